#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// A worker thread that sleeps until it is signalled and then runs its job once. The
// wake-up is an auto-reset event: signals that arrive during a run are folded into one
// further run. The job is handed over at construction, so nothing virtual is called and
// nothing has to be stopped by hand: the destructor stops the worker. An owner whose
// job uses its other members declares the CThread last, so it stops first.
class CThread
{
public:
    using Job = std::function<int()>;

    explicit CThread(Job job);
    ~CThread();
    CThread(const CThread &) = delete;
    CThread &operator=(const CThread &) = delete;
    CThread(CThread &&) = delete;
    CThread &operator=(CThread &&) = delete;

    // Starts the worker; false when it is already running or could not be started.
    bool Start();
    // Sets the event; the worker runs once more for any number of signals.
    bool Signal();

    // True between a successful Start() and the end of the worker.
    bool IsStarted() const;

    // Asks the worker to end after the run in progress, without waiting; no pending job
    // is started any more.
    void RequestStop();
    // Ends the worker and waits for it without a time limit: a run in progress is
    // finished, no pending job is started after it. Returns at once when no worker runs.
    // Called from the job itself, it ends the worker after this run.
    void Stop();

private:
    void Loop();
    void WaitForEvent();

    const Job m_job;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bFinished{false};

    std::mutex m_control; // Start() against Stop()
    std::thread m_thread;
    std::atomic<std::thread::id> m_workerId{};
    std::atomic<bool> m_bStarted{false};

    std::mutex m_eventMutex;
    std::condition_variable m_event;
    bool m_bSignalled = false;
};
