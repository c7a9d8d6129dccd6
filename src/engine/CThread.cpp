#include "engine/CThread.h"

#include "engine/BackgroundPriority.h"

#include <system_error>

CThread::CThread(Job job) : m_job(std::move(job)) {}

CThread::~CThread()
{
    Stop();
}

bool CThread::Start()
{
    std::lock_guard control(m_control);
    if (m_thread.joinable()) {
        if (!m_bFinished) {
            return false;
        }
        m_thread.join(); // ended by its own Run()
        m_workerId = std::thread::id();
    }
    m_bStop = false;
    m_bFinished = false;
    {
        // Jobs signalled before the start (or left over from a stopped worker) are dropped.
        std::lock_guard lock(m_eventMutex);
        m_bSignalled = false;
    }
    m_bStarted = true;
    try {
        m_thread = std::thread([this] { Loop(); });
    } catch (const std::system_error &) {
        m_bStarted = false;
        return false;
    }
    return true;
}

bool CThread::Signal()
{
    std::lock_guard lock(m_eventMutex);
    m_bSignalled = true;
    // Notified under the lock: the worker cannot end and be joined in between.
    m_event.notify_one();
    return true;
}

bool CThread::IsStarted() const
{
    return m_bStarted && !m_bFinished;
}

void CThread::RequestStop()
{
    m_bStop = true;
    Signal();
}

void CThread::Stop()
{
    if (std::this_thread::get_id() == m_workerId.load()) {
        // Called from Run(): the loop ends after this run; the owner joins.
        m_bStop = true;
        return;
    }
    std::lock_guard control(m_control);
    if (!m_thread.joinable()) {
        return;
    }
    if (!m_bFinished) {
        m_bStop = true;
        Signal();
    }
    m_thread.join();
    // Ids are reused once a thread is joined.
    m_workerId = std::thread::id();
    m_bStarted = false;
}

void CThread::WaitForEvent()
{
    std::unique_lock lock(m_eventMutex);
    m_event.wait(lock, [this] { return m_bSignalled; });
    m_bSignalled = false;
}

void CThread::Loop()
{
    m_workerId = std::this_thread::get_id();
    LowerThreadPriority();
    for (;;) {
        WaitForEvent();
        if (m_bStop) {
            m_bStop = true;
            m_bFinished = true;
            return;
        }
        if (m_job) {
            m_job();
        }
        if (m_bStop) {
            m_bFinished = true;
            return;
        }
    }
}
