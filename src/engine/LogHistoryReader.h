#pragma once

#include "db/LogHistory.h"
#include "engine/CChecksumEngine.h"
#include "engine/LatestWorker.h"

#include <QString>
#include <QStringList>

#include <functional>

class CChecksumEngine;
class CDBNpp;

// The log rows of native paths (files, or folders for every file below them) under the
// installation of `engine`, with the time column of the settings. Paths outside the
// installation and files without a key of their own are left out; the installation
// directory itself stands for the whole table.
CLogQuery LogHistoryQuery(const CChecksumEngine &engine, const QStringList &nativePaths);

// Reads log history on a thread of its own, so a window stays responsive while the
// database answers. A new request replaces one not yet begun; the result of a request
// that a newer one overtook is not handed over.
class CLogHistoryReader
{
public:
    // Called on the reader's thread with the request's number: post it on, never touch a
    // widget here.
    using Sink = std::function<void(quint64 request, CLogHistory &&history)>;

    explicit CLogHistoryReader(Sink sink);
    CLogHistoryReader(const CLogHistoryReader &) = delete;
    CLogHistoryReader &operator=(const CLogHistoryReader &) = delete;
    CLogHistoryReader(CLogHistoryReader &&) = delete;
    CLogHistoryReader &operator=(CLogHistoryReader &&) = delete;

    // The number of this request. What `context` points to must outlive the reader; the
    // read runs on a connection of its own where the context has a pool.
    quint64 Start(const CEngineContext &context, CLogQuery query);
    // The same on `db` itself.
    quint64 Start(CDBNpp *db, CLogQuery query);
    // No answer to any request given so far is handed over.
    void Cancel() { m_worker.Cancel(); }

private:
    struct Request
    {
        CEngineContext context;
        CLogQuery query;
    };
    // Each row named as the error list names its file, on this thread: names are looked
    // up on disk.
    void Read(quint64 number, Request &&request, const std::atomic<bool> &overtaken);

    const Sink m_sink;
    // Waits for a read in progress (one statement at most) when it goes.
    CLatestWorker<Request> m_worker; // last: it stops before the rest goes
};
