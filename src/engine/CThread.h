#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// A worker thread that sleeps until it is signalled and then calls Run() once. The
// wake-up is an auto-reset event: signals that arrive during a run are folded into one
// further run.
//
// A class that overrides Run() must call Stop() first thing in its own destructor.
// Otherwise Run() may still be executing on the worker while the derived part is
// already destroyed. The Stop() in ~CThread() is only a safety net for classes that do
// not override Run().
class CThread
{
public:
    CThread() = default;
    virtual ~CThread();
    CThread(const CThread &) = delete;
    CThread &operator=(const CThread &) = delete;
    CThread(CThread &&) = delete;
    CThread &operator=(CThread &&) = delete;

    // Starts the worker; false when it is already running or could not be started.
    virtual bool Start();
    // Sets the event; the worker runs once more for any number of signals.
    virtual bool Signal();
    // One job, on the worker thread.
    virtual int Run();

    // True between a successful Start() and the end of the worker.
    bool IsStarted() const;

    // Ends the worker and waits for it without a time limit: a run in progress is
    // finished, no pending job is started after it. Returns at once when no worker runs.
    void Stop();

protected:
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bFinished{false};

private:
    void Loop();
    void WaitForEvent();

    std::mutex m_control; // Start() against Stop()
    std::thread m_thread;
    std::atomic<std::thread::id> m_workerId{};
    std::atomic<bool> m_bStarted{false};

    std::mutex m_eventMutex;
    std::condition_variable m_event;
    bool m_bSignalled = false;
};
