#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <utility>

// The one way an answer goes from a worker thread to an object of the interface thread:
// `fn(receiver)` runs there later, and only while the receiver is still there. The
// pointer is made on the receiver's thread (when the worker is set up) and copied along.
template<typename Receiver, typename Fn>
void PostTo(const QPointer<Receiver> &receiver, Fn &&fn)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [receiver, fn = std::forward<Fn>(fn)]() mutable {
            if (receiver != nullptr) {
                fn(receiver.data());
            }
        },
        Qt::QueuedConnection);
}

// PostTo for a worker that cannot go on without the answer (a question to the user):
// waits for `fn(receiver)`'s result. `whenGone` when the receiver went first, or once
// `stop` is set while the question is still open.
template<typename R, typename Receiver, typename Fn>
R PostAndWait(const QPointer<Receiver> &receiver, Fn fn, R whenGone, const std::atomic<bool> &stop)
{
    auto answer = std::make_shared<std::promise<R>>();
    std::future<R> future = answer->get_future();
    // A receiver that is gone never runs fn: the promise dies unset and the wait ends.
    PostTo(receiver, [answer, fn = std::move(fn)](Receiver *r) { answer->set_value(fn(r)); });
    while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (stop) {
            return whenGone;
        }
    }
    try {
        return future.get();
    } catch (const std::future_error &) {
        return whenGone;
    }
}
