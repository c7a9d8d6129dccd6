#pragma once

#include "db/LogHistory.h"
#include "engine/CChecksumEngine.h"

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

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
    // Waits for a read in progress (one statement at most), then ends the thread.
    ~CLogHistoryReader();
    CLogHistoryReader(const CLogHistoryReader &) = delete;
    CLogHistoryReader &operator=(const CLogHistoryReader &) = delete;
    CLogHistoryReader(CLogHistoryReader &&) = delete;
    CLogHistoryReader &operator=(CLogHistoryReader &&) = delete;

    // The number of this request. What `context` points to must outlive the reader; the
    // read runs on a connection of its own where the context has a pool.
    quint64 Start(const CEngineContext &context, CLogQuery query);
    // The same on `db` itself.
    quint64 Start(CDBNpp *db, CLogQuery query);

private:
    struct Request
    {
        quint64 number = 0;
        CEngineContext context;
        CLogQuery query;
    };
    void Loop();

    const Sink m_sink;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<Request> m_next;
    quint64 m_nRequests = 0;
    bool m_bQuit = false;
    std::thread m_thread; // last: started when all else is there
};
