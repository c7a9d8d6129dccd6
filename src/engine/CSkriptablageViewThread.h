#pragma once

#include "engine/CChecksumEngine.h"
#include "engine/CThread.h"
#include "engine/EngineTypes.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <mutex>
#include <vector>

// Records checksums in the background: of a whole directory tree, or of a list of files
// (a selection, the files a transfer wrote or removed). Tree jobs given while a run is in
// progress are folded into one further run with the last tree job's parameters; list
// jobs are all done, in order. Destroying the object stops the worker and waits for a
// run in progress.
class CSkriptablageViewThread : public QObject
{
    Q_OBJECT
public:
    CSkriptablageViewThread();
    ~CSkriptablageViewThread() override;
    CSkriptablageViewThread(const CSkriptablageViewThread &) = delete;
    CSkriptablageViewThread &operator=(const CSkriptablageViewThread &) = delete;
    CSkriptablageViewThread(CSkriptablageViewThread &&) = delete;
    CSkriptablageViewThread &operator=(CSkriptablageViewThread &&) = delete;

    // Starts the worker; RunDone comes after every run.
    bool Start();
    bool IsStarted() const { return m_thread.IsStarted(); }
    void Stop() { m_thread.Stop(); }

    // Records the tree below `directory` (native path) for `user`. False, and nothing
    // stored, when the worker is not running. What `context` points to is borrowed and
    // must stay valid until the run has ended.
    bool StartJob(const QString &directory, const QString &user, const CEngineContext &context);
    // Records the files of the list (native paths) with the log action for files found;
    // `written` as for CChecksumEngine::CreateChecksums.
    bool StartRecording(const QStringList &files, int logAction, const QString &user,
                        const CEngineContext &context, const WrittenFiles &written = {});

    // Progress of the next runs. Called on the worker thread, so the callback must be
    // thread-safe: post an event rather than touch a widget.
    void SetProgress(ProgressCallback progress);
    // The file a run has just recorded; on the worker thread as well.
    void SetFileProgress(FileCallback file);

    // What the last finished run did (all the jobs it stood for together).
    RecordingStats LastRun() const;
    // What the runs finished since the last call did, together; each run is handed out
    // once, however many notices were posted meanwhile.
    RecordingStats TakeUnreported();
    // True when no run is in progress and none is waiting.
    bool IsIdle() const { return m_nWaiting == 0; }

signals:
    // A run has ended. Emitted on the worker: connect it queued.
    void RunDone();

private:
    int Run();

    struct Job
    {
        QString directory; // a tree job; empty for a list job
        QStringList files;
        int logAction = 0;
        QString user;
        CEngineContext context;
        WrittenFiles written;
    };
    bool Give(Job job);

    mutable std::mutex m_jobMutex; // the jobs, between StartJob() and Run()
    std::vector<Job> m_jobs;
    ProgressCallback m_progress;
    FileCallback m_fileProgress;
    RecordingStats m_lastRun;
    RecordingStats m_unreported;
    std::atomic<int> m_nWaiting{0}; // jobs given and not yet finished by a run

    CThread m_thread; // last: it stops before what its runs use goes
};
