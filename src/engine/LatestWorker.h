#pragma once

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

// A thread that works on the newest request only: a request given while another waits
// replaces it, and the one in progress is told that it was overtaken (it may stop early).
// Requests are numbered, so an answer can be matched to the newest one.
template<typename Request>
class CLatestWorker
{
public:
    // Called on the worker for each request it takes: its number, the request, and a flag
    // that turns true once a newer request came or the worker is going away.
    using Work =
        std::function<void(quint64 number, Request &&request, const std::atomic<bool> &overtaken)>;

    // `onStart` runs first on the worker's thread (its priority, say).
    explicit CLatestWorker(Work work, std::function<void()> onStart = {})
        : m_work(std::move(work)), m_onStart(std::move(onStart)), m_thread([this] { Loop(); })
    {}
    // Tells the request in progress to give way and waits for it.
    ~CLatestWorker()
    {
        {
            std::lock_guard lock(m_mutex);
            m_bQuit = true;
            m_next.reset();
            m_overtaken = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    CLatestWorker(const CLatestWorker &) = delete;
    CLatestWorker &operator=(const CLatestWorker &) = delete;
    CLatestWorker(CLatestWorker &&) = delete;
    CLatestWorker &operator=(CLatestWorker &&) = delete;

    // The number of this request; it overtakes every earlier one.
    quint64 Give(Request request)
    {
        quint64 number = 0;
        {
            std::lock_guard lock(m_mutex);
            number = ++m_nRequests;
            m_next.emplace(number, std::move(request));
            m_overtaken = true;
        }
        m_wake.notify_all();
        return number;
    }
    // A waiting request is dropped, the one in progress told to give way.
    void Cancel()
    {
        std::lock_guard lock(m_mutex);
        m_next.reset();
        ++m_nRequests; // nothing given so far is the newest any more
        m_overtaken = true;
    }
    // True while `number` is the newest request: its answer may be handed over.
    bool IsLatest(quint64 number) const
    {
        std::lock_guard lock(m_mutex);
        return !m_bQuit && number == m_nRequests;
    }

private:
    void Loop()
    {
        if (m_onStart) {
            m_onStart();
        }
        for (;;) {
            std::optional<std::pair<quint64, Request>> taken;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_bQuit || m_next.has_value(); });
                if (m_bQuit) {
                    return;
                }
                taken = std::move(m_next);
                m_next.reset();
                m_overtaken = false;
            }
            m_work(taken->first, std::move(taken->second), m_overtaken);
        }
    }

    const Work m_work;
    const std::function<void()> m_onStart;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<std::pair<quint64, Request>> m_next;
    quint64 m_nRequests = 0;
    bool m_bQuit = false;
    std::atomic<bool> m_overtaken{false};
    std::thread m_thread; // last: started when all else is there
};
