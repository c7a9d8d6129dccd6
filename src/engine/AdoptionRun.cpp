/*
 * Hands a context and a directory from the caller to a worker thread, which adopts the versions
 * there and reports the outcome through the sink.
 */
#include "engine/AdoptionRun.h"

#include "engine/ConnectionPool.h"

CAdoptionRun::CAdoptionRun(Sink sink) : m_sink(std::move(sink)), m_thread([this] { return Run(); })
{}

CAdoptionRun::~CAdoptionRun()
{
    m_thread.Stop();
}

bool CAdoptionRun::Start(const CEngineContext &context, const QString &directory)
{
    {
        std::lock_guard lock(m_mutex);
        m_context = context;
        m_directory = directory;
    }
    // The thread is started on first use only; later calls just signal it.
    if (!m_thread.IsStarted() && !m_thread.Start()) {
        return false;
    }
    return m_thread.Signal();
}

int CAdoptionRun::Run()
{
    CEngineContext context;
    QString directory;
    {
        // Copied under the lock, so a later Start can set new values while this run keeps its own.
        std::lock_guard lock(m_mutex);
        context = m_context;
        directory = m_directory;
    }
    const COwnConnection own(context);
    CChecksumEngine engine(own.Context());
    AdoptionStats stats;
    const bool ok = engine.AdoptVersions(directory, stats);
    m_sink(stats, ok);
    return 0;
}
