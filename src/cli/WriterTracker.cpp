/*
 * Remembers for each path which program and user last closed the file after writing it. Start()
 * opens the fanotify queue and a notifier on it; Read() then turns each event's descriptor and
 * process ID into names through /proc and stores them in m_writers, from where Take() hands each
 * entry out once. An entry exists only after the event loop has run Read().
 */
#include "cli/WriterTracker.h"

#include "config/PathForms.h"

#include <QFile>
#include <QSocketNotifier>

#ifdef __linux__
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/fanotify.h>
#include <unistd.h>
#endif

namespace {

// Keeps the table small when files are written that never reach a report.
constexpr qsizetype kMostWriters = 10'000;

#ifdef __linux__
QString LinkText(const QByteArray &link)
{
    QByteArray buffer(4096, Qt::Uninitialized);
    // readlink() writes no terminating zero, so the returned length sets the end.
    const ssize_t n =
        ::readlink(link.constData(), buffer.data(), static_cast<size_t>(buffer.size()));
    return n > 0 ? PathForms::FromNativeBytes(buffer.left(n)) : QString();
}

QString UserOf(int pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return {};
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("Uid:")) {
            // The first number is the real user ID: "Uid:\t33\t33\t33\t33" gives 33.
            const uid_t uid = line.mid(4).simplified().split(' ').value(0).toUInt();
            const passwd *entry = ::getpwuid(uid);
            return entry != nullptr ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
        }
    }
    return {};
}
#endif

} // namespace

CWriterTracker::CWriterTracker(QObject *parent) : QObject(parent) {}

CWriterTracker::~CWriterTracker()
{
#ifdef __linux__
    if (m_fd >= 0) {
        ::close(m_fd);
    }
#endif
}

bool CWriterTracker::Start(const QString &folder, QString &why)
{
#ifdef __linux__
    m_fd = ::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE);
    // The mark covers the whole mount, so files outside `folder` reach m_writers too. FAN_NONBLOCK
    // lets Read() empty the queue without hanging.
    if (m_fd < 0 || ::fanotify_mark(m_fd, FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_CLOSE_WRITE, AT_FDCWD,
                                    PathForms::ToNativeBytes(folder).constData()) != 0) {
        why = QStringLiteral("Wer eine Datei geschrieben hat, kann nicht genannt werden: %1 "
                             "(fanotify braucht Root-Rechte).")
                  .arg(QString::fromLocal8Bit(std::strerror(errno)));
        // Closed only after the message is built, since close() may change errno.
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        return false;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &CWriterTracker::Read);
    return true;
#else
    Q_UNUSED(folder)
    why = QStringLiteral("Wer eine Datei geschrieben hat, kann hier nicht genannt werden.");
    return false;
#endif
}

CWriterTracker::Writer CWriterTracker::Take(const QString &path)
{
    // The path must be spelled as the kernel gives it, with links resolved.
    return m_writers.take(path);
}

void CWriterTracker::Read()
{
#ifdef __linux__
    alignas(fanotify_event_metadata) char buffer[16 * 1024];
    for (;;) {
        ssize_t n = ::read(m_fd, buffer, sizeof buffer); // counted down by FAN_EVENT_NEXT
        if (n <= 0) {
            return;
        }
        for (auto *event = reinterpret_cast<fanotify_event_metadata *>(buffer);
             FAN_EVENT_OK(event, n); event = FAN_EVENT_NEXT(event, n)) {
            // Each other event brings an open descriptor of its own, which must be closed or the
            // process runs out of them.
            if (event->fd < 0) {
                continue; // the queue overflowed: those writers stay unknown
            }
            const QString path = LinkText("/proc/self/fd/" + QByteArray::number(event->fd));
            ::close(event->fd);
            if (path.isEmpty()) {
                continue;
            }
            if (m_writers.size() >= kMostWriters) {
                m_writers.clear();
            }
            // A process that has already ended leaves both fields empty. A later writer of the
            // same path replaces the earlier one.
            m_writers.insert(path, {LinkText("/proc/" + QByteArray::number(event->pid) + "/exe"),
                                    UserOf(event->pid)});
        }
    }
#endif
}
