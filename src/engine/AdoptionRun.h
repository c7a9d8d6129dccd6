#pragma once

#include "engine/CChecksumEngine.h"
#include "engine/CThread.h"

#include <QString>

#include <functional>
#include <mutex>

// Takes over the versions of an installation recorded before the store existed, in the
// background on a connection of its own: the content of every file that is "Ok".
class CAdoptionRun
{
public:
    // Called on the run's thread: post it on.
    using Sink = std::function<void(const AdoptionStats &stats, bool ok)>;

    explicit CAdoptionRun(Sink sink);
    ~CAdoptionRun();
    CAdoptionRun(const CAdoptionRun &) = delete;
    CAdoptionRun &operator=(const CAdoptionRun &) = delete;
    CAdoptionRun(CAdoptionRun &&) = delete;
    CAdoptionRun &operator=(CAdoptionRun &&) = delete;

    // Starts a run over `directory`; what `context` points to must outlive the run.
    bool Start(const CEngineContext &context, const QString &directory);

private:
    int Run();

    const Sink m_sink;
    std::mutex m_mutex;
    CEngineContext m_context;
    QString m_directory;
    CThread m_thread; // last: it stops before what its runs use goes
};
