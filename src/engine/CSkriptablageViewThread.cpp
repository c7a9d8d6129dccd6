#include "engine/CSkriptablageViewThread.h"

#include "db/CDBNpp.h"
#include "engine/ConnectionPool.h"

#include <algorithm>
#include <utility>

CSkriptablageViewThread::CSkriptablageViewThread() : m_thread([this] { return Run(); }) {}

CSkriptablageViewThread::~CSkriptablageViewThread() = default;

bool CSkriptablageViewThread::Start()
{
    return m_thread.Start();
}

bool CSkriptablageViewThread::StartJob(const QString &directory, const QString &user,
                                       const CEngineContext &context)
{
    return Give({directory, {}, LOG_CHECKSUM_CREATED, user, context, {}});
}

bool CSkriptablageViewThread::StartRecording(const QStringList &files, int logAction,
                                             const QString &user, const CEngineContext &context,
                                             const WrittenFiles &written)
{
    return Give({{}, files, logAction, user, context, written});
}

bool CSkriptablageViewThread::Give(Job job)
{
    if (!m_thread.IsStarted()) {
        return false;
    }
    {
        std::lock_guard lock(m_jobMutex);
        if (!job.directory.isEmpty()) {
            // A tree job waiting already stands for this one: only the last one's
            // parameters count.
            const auto waiting = std::find_if(m_jobs.begin(), m_jobs.end(),
                                              [](const Job &j) { return !j.directory.isEmpty(); });
            if (waiting != m_jobs.end()) {
                *waiting = std::move(job);
                return m_thread.Signal();
            }
        }
        m_jobs.push_back(std::move(job));
        ++m_nWaiting;
    }
    return m_thread.Signal();
}

void CSkriptablageViewThread::SetProgress(ProgressCallback progress)
{
    std::lock_guard lock(m_jobMutex);
    m_progress = std::move(progress);
}

void CSkriptablageViewThread::SetFileProgress(FileCallback file)
{
    std::lock_guard lock(m_jobMutex);
    m_fileProgress = std::move(file);
}

RecordingStats CSkriptablageViewThread::TakeUnreported()
{
    std::lock_guard lock(m_jobMutex);
    return std::exchange(m_unreported, RecordingStats{});
}

RecordingStats CSkriptablageViewThread::LastRun() const
{
    std::lock_guard lock(m_jobMutex);
    return m_lastRun;
}

int CSkriptablageViewThread::Run()
{
    std::vector<Job> jobs;
    ProgressCallback progress;
    FileCallback file;
    {
        // The run takes its jobs here, not in StartJob(): a job given during a run must
        // not change the engine under the run.
        std::lock_guard lock(m_jobMutex);
        jobs.swap(m_jobs);
        progress = m_progress;
        file = m_fileProgress;
    }
    RecordingStats done;
    for (const Job &job : jobs) {
        // Its own connection: nothing another thread does to its connection (a reconnect
        // at a login, a commit, a rollback) reaches this run's unit of work.
        const COwnConnection own(job.context);
        CChecksumEngine engine(own.Context());
        engine.SetProgress(progress);
        engine.SetFileProgress(file);
        if (job.directory.isEmpty()) {
            engine.CreateChecksums(job.user, job.files, job.logAction, job.written);
        } else {
            engine.CreateChecksumsForTree(job.user, job.directory);
        }
        done.Add(engine.LastRun());
    }
    {
        std::lock_guard lock(m_jobMutex);
        m_lastRun = done;
        m_unreported.Add(done);
        m_nWaiting -= static_cast<int>(jobs.size());
    }
    emit RunDone();
    return 0;
}
