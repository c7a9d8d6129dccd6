#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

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
