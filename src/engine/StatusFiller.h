#pragma once

#include "engine/CChecksumEngine.h"
#include "engine/LatestWorker.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <vector>

// Works out the sizes and times and then the statuses of a listed directory in the
// background (a look at each file, then a read and a checksum per guarded file) and hands
// them over in batches, so that a list shows its names at once and the rest as it comes. A new fill
// replaces the one in progress, which stops at its next file.
class CStatusFiller
{
public:
    // What a look at a listed file found: its size and time come before the statuses.
    struct Facts
    {
        qsizetype index;
        NativeFs::Info info;
    };
    struct Batch
    {
        std::vector<Facts> facts;
        std::vector<CChecksumEngine::StatusResult> statuses;
        bool empty() const { return facts.empty() && statuses.empty(); }
    };
    // Called on the worker: the fill's number, statuses known since the last call, and
    // whether this is the fill's last batch. Post it on; never touch a widget here.
    using Sink = std::function<void(quint64 fill, Batch &&batch, bool last)>;

    explicit CStatusFiller(Sink sink);
    CStatusFiller(const CStatusFiller &) = delete;
    CStatusFiller &operator=(const CStatusFiller &) = delete;
    CStatusFiller(CStatusFiller &&) = delete;
    CStatusFiller &operator=(CStatusFiller &&) = delete;

    // Starts the statuses of `names` (files of `directory`, native); the number of this
    // fill. What `context` points to must outlive the fill. `indices`: the index each name
    // is handed over with (its row in the whole list); empty: its place in `names`.
    quint64 Start(const CEngineContext &context, const QString &directory, const QStringList &names,
                  std::vector<qsizetype> indices = {});
    // The fill in progress ends at its next file and hands over nothing more.
    void Cancel();

    // How long a batch collects statuses before it is handed over.
    static constexpr int kBatchMs = 50;

private:
    struct Fill
    {
        CEngineContext context;
        QString directory;
        QStringList names;
        std::vector<qsizetype> indices;
    };
    void RunFill(quint64 number, Fill &&fill, const std::atomic<bool> &cancel);

    const Sink m_sink;
    CLatestWorker<Fill> m_worker; // last: it stops before the rest goes
};
