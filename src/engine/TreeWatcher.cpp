/*
 * Watches a folder tree with inotify on a worker thread and reports changes as signals; on systems
 * other than Linux, Start tells a problem and returns false. The worker sets its watches, then
 * sleeps in poll until events or a wake-up through an eventfd arrive. Changed paths gather in a
 * set that goes out as one batch after a quiet spell or a longest wait. Where events were lost or
 * a folder cannot be watched, a check of that path is asked for instead. The worker uses its maps
 * without a lock, so Stop clears them after the join.
 */
#include "engine/TreeWatcher.h"

#include "config/NativeFs.h"
#include "config/PathForms.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#ifdef __linux__
#include "config/PosixPath.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>
#endif

#ifdef __linux__

namespace {

using Clock = std::chrono::steady_clock;

// IN_ONLYDIR makes a watch on anything but a folder fail with ENOTDIR, which AddTree passes over.
// IN_EXCL_UNLINK ends the events of files that are deleted but still held open.
constexpr std::uint32_t kMask = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF |
                                IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

int SystemWatchLimit()
{
    QFile file(QStringLiteral("/proc/sys/fs/inotify/max_user_watches"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : -1;
}

// Every folder below `root`, links to folders included, each once.
int CountFolders(const QString &root)
{
    // Device and inode mark a folder as counted, so links that form a loop come to an end. Folders
    // that cannot be listed are not counted, hence the "mindestens" in the message.
    QSet<QPair<std::uint64_t, std::uint64_t>> seen;
    std::vector<QString> todo{root};
    while (!todo.empty()) {
        const QString path = todo.back();
        todo.pop_back();
        std::vector<NativeFs::Entry> entries;
        NativeFs::Info self;
        if (!NativeFs::List(path, entries, false, nullptr, &self)) {
            continue;
        }
        if (seen.contains({self.device, self.inode})) {
            continue;
        }
        seen.insert({self.device, self.inode});
        for (const NativeFs::Entry &entry : entries) {
            if (entry.info.kind == NativeFs::Kind::Directory) {
                todo.push_back(PathForms::Join(path, entry.name));
            }
        }
    }
    return static_cast<int>(seen.size());
}

} // namespace

struct CTreeWatcher::Private
{
    explicit Private(CTreeWatcher &owner) : q(owner) {}

    CTreeWatcher &q;
    std::thread thread;
    CUniqueFd inotify;
    CUniqueFd wake;
    std::atomic<bool> stop{false};
    std::atomic<bool> overflow{false};
    std::atomic<int> watched{0};
    int quietMs = kQuietMs;
    int limit = -1;
    QString root;
    Filter filter;

    // The worker's own from here on.
    QHash<int, QStringList> folders; // watch → the paths it is reached by
    QSet<QString> pending;
    QSet<QString> attributesOnly; // of `pending`: no event but an attribute change
    Clock::time_point first;
    Clock::time_point last;
    bool toldLimit = false;

    void Wake()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake.Get(), &one, sizeof one);
    }

    // A path stays in `attributesOnly` while attribute changes are its sole events. An attribute
    // change and then a write take it out; a write and then an attribute change do not put it in,
    // because `pending` has it already. `first` and `last` mean something just while `pending`
    // holds a path.
    void Note(const QString &path, bool attributes = false)
    {
        const Clock::time_point now = Clock::now();
        if (pending.isEmpty()) {
            first = now;
        }
        last = now;
        if (attributes && !pending.contains(path)) {
            attributesOnly.insert(path);
        } else if (!attributes) {
            attributesOnly.remove(path);
        }
        pending.insert(path);
    }

    bool Keep(const QString &file) const { return !filter || filter(file); }

    // The problem is told once per Start, as counting the folders walks the whole tree; the check
    // is asked for at every folder left without a watch.
    void TellLimit(const QString &path)
    {
        if (!toldLimit) {
            toldLimit = true;
            const int allowed = limit >= 0 ? limit : SystemWatchLimit();
            emit q.Problem(QStringLiteral("Nicht jeder Ordner wird in Echtzeit überwacht: "
                                          "fs.inotify.max_user_watches erlaubt %1, nötig sind "
                                          "mindestens %2.")
                               .arg(allowed)
                               .arg(CountFolders(root)));
        }
        emit q.CheckNeeded(path);
    }

    // Watches `top` and every folder below it, each read once per call; `report`: the
    // files found count as changed (a folder made or moved in brings them).
    void AddTree(const QString &top, bool report)
    {
        // inotify gives one folder the same number however it is reached, so a loop of links is
        // noticed here. The set belongs to the call, not to `folders`: a later call reads known
        // folders again and finds what is new in them.
        QSet<int> visited;
        std::vector<QString> todo{top};
        while (!todo.empty()) {
            const QString path = todo.back();
            todo.pop_back();
            int wd = -1;
            if (limit >= 0 && watched >= limit) {
                // The own limit is made to look like the kernel's, so both take the same way
                // below.
                errno = ENOSPC;
            } else {
                // Follows a link: a linked folder is watched where it leads.
                wd = ::inotify_add_watch(inotify.Get(), PathForms::ToNativeBytes(path).constData(),
                                         kMask);
            }
            if (wd < 0) {
                if (errno == ENOSPC) {
                    TellLimit(path);
                } else if (errno != ENOENT && errno != ENOTDIR) {
                    emit q.CheckNeeded(path); // unreadable, or a name too long to watch
                }
                continue;
            }
            QStringList &paths = folders[wd];
            if (paths.isEmpty()) {
                ++watched;
            }
            if (!paths.contains(path)) {
                paths.append(path);
            }
            if (visited.contains(wd)) {
                continue; // a loop, or a second way into a folder read already
            }
            visited.insert(wd);
            // Listed after the watch is set: a file made in between shows up in the listing, as an
            // event or as both, and `pending` holds it once. The other way round it could be
            // missed.
            std::vector<NativeFs::Entry> entries;
            NativeFs::List(path, entries, false);
            for (const NativeFs::Entry &entry : entries) {
                const QString full = PathForms::Join(path, entry.name);
                if (entry.info.kind == NativeFs::Kind::Directory) {
                    todo.push_back(full);
                } else if (report && Keep(full)) {
                    Note(full);
                }
            }
        }
    }

    // Forgets `top` and the paths below it; a folder reached no other way is no longer
    // watched.
    void RemoveTree(const QString &top)
    {
        for (auto it = folders.begin(); it != folders.end();) {
            // With "/r/a" also reached through a link "/r/l", removing "/r/l" leaves "/r/a" in the
            // list, and the watch stays.
            it->removeIf([&](const QString &path) { return PathForms::IsSameOrBelow(path, top); });
            if (it->isEmpty()) {
                ::inotify_rm_watch(inotify.Get(), it.key());
                // Counted down and erased here; the IN_IGNORED the kernel sends for the removed
                // watch then finds no entry in Handle and does not count a second time.
                --watched;
                it = folders.erase(it);
            } else {
                ++it;
            }
        }
    }

    bool IsWatchedPath(const QString &path) const
    {
        return std::any_of(folders.cbegin(), folders.cend(),
                           [&](const QStringList &paths) { return paths.contains(path); });
    }

    void Handle(const inotify_event &event)
    {
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
            Overflowed();
            return;
        }
        const auto found = folders.constFind(event.wd);
        if (found == folders.constEnd()) {
            return;
        }
        // The kernel gave up the watch by itself, for instance because the folder was deleted, so
        // the count is put right here.
        if ((event.mask & IN_IGNORED) != 0) {
            folders.remove(event.wd);
            --watched;
            return;
        }
        const QStringList bases = *found; // the handling may change the map
        // The name field is padded with zero bytes, and QByteArray stops at the first. A length of
        // 0 means the event is about the watched folder itself.
        const QString name =
            event.len > 0 ? PathForms::FromNativeBytes(QByteArray(event.name)) : QString();
        for (const QString &base : bases) {
            if (name.isEmpty()) {
                // The folder itself was removed or moved: whatever it held is gone from here.
                if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
                    Note(base);
                }
                continue;
            }
            HandleEntry(PathForms::Join(base, name), event.mask);
        }
    }

    // An event about the entry `full` of a watched folder.
    void HandleEntry(const QString &full, std::uint32_t mask)
    {
        const bool gone = (mask & (IN_DELETE | IN_MOVED_FROM)) != 0;
        const bool came = (mask & (IN_CREATE | IN_MOVED_TO)) != 0;
        // A name that led to a watched folder and now leads elsewhere (gone, or a link
        // or folder put in its place) no longer names what lies there.
        if ((gone || came) && IsWatchedPath(full)) {
            RemoveTree(full);
            if (gone) {
                Note(full);
                return;
            }
        }
        if ((mask & IN_ISDIR) != 0) {
            if (came) {
                // Files put into the folder before its watch was set gave no event, so those found
                // now are reported.
                AddTree(full, true);
            }
            Note(full);
            return;
        }
        // The event for a link carries no IN_ISDIR even when it leads to a folder, so the file
        // system is asked, and just for names that are new.
        if (came && NativeFs::Stat(full).kind == NativeFs::Kind::Directory) {
            AddTree(full, true); // a link to a folder
            Note(full);
            return;
        }
        if (Keep(full)) {
            Note(full, (mask & ~(IN_ATTRIB | IN_ISDIR)) == 0);
        }
    }

    // The kernel dropped events: nothing below the root can be trusted. Folders made
    // meanwhile are watched from now on.
    void Overflowed()
    {
        emit q.CheckNeeded(root);
        AddTree(root, false);
    }

    // A path goes out in one of the two signals, not in both. A QSet has no order of its own, so
    // the lists are sorted.
    void Flush()
    {
        QStringList paths;
        QStringList attributes;
        for (const QString &path : std::as_const(pending)) {
            (attributesOnly.contains(path) ? attributes : paths).append(path);
        }
        pending.clear();
        attributesOnly.clear();
        paths.sort();
        attributes.sort();
        if (!paths.isEmpty()) {
            emit q.Changed(paths);
        }
        if (!attributes.isEmpty()) {
            emit q.AttributesChanged(attributes);
        }
    }

    void ReadEvents()
    {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(inotify.Get(), buffer, sizeof buffer);
            if (n <= 0) {
                return; // EAGAIN: all read
            }
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                Handle(*event);
                // Events follow each other with lengths that vary: one with a name field of 16
                // bytes takes 16 + 16 = 32.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    void DropEvents()
    {
        alignas(inotify_event) char buffer[64 * 1024];
        while (::read(inotify.Get(), buffer, sizeof buffer) > 0) {
        }
    }

    void Run()
    {
        AddTree(root, false);
        emit q.Ready();
        pollfd fds[2] = {{inotify.Get(), POLLIN, 0}, {wake.Get(), POLLIN, 0}};
        while (!stop) {
            int timeout = -1;
            Clock::time_point due;
            if (!pending.isEmpty()) {
                // Each event moves the end of the quiet spell; the second bound keeps a steady
                // stream from holding the batch back. If quietMs were 500, events at 0 and 300 ms
                // would be due at 800 ms, or at kLongestWaitMs if that is sooner.
                due = std::min(last + std::chrono::milliseconds(quietMs),
                               first + std::chrono::milliseconds(kLongestWaitMs));
                // Rounded up: with 0.4 ms left a timeout of 0 would make the loop spin until the
                // time is reached.
                timeout = static_cast<int>(std::max<std::int64_t>(
                    0, std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count()));
            }
            if (::poll(fds, 2, timeout) < 0 && errno != EINTR) {
                emit q.Problem(QStringLiteral("Die Echtzeitüberwachung ist ausgefallen: %1")
                                   .arg(NativeFs::ErrorText(errno)));
                emit q.CheckNeeded(root);
                return;
            }
            if ((fds[1].revents & POLLIN) != 0) {
                // Reading sets the eventfd back to 0; otherwise poll would return at once from
                // then on.
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t n = ::read(wake.Get(), &count, sizeof count);
            }
            if (stop) {
                return;
            }
            if (overflow.exchange(false)) {
                DropEvents();
                Overflowed();
            }
            if ((fds[0].revents & POLLIN) != 0) {
                ReadEvents();
            }
            if (!pending.isEmpty() &&
                Clock::now() >= std::min(last + std::chrono::milliseconds(quietMs),
                                         first + std::chrono::milliseconds(kLongestWaitMs))) {
                Flush();
            }
        }
    }
};

bool CTreeWatcher::Start(const QString &root, Filter filter)
{
    Stop();
    d->root = root;
    while (d->root.size() > 1 && d->root.endsWith(PathForms::kNativeSeparator)) {
        d->root.chop(1);
    }
    d->filter = std::move(filter);
    d->inotify.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    d->wake.Reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!d->inotify.IsOpen() || !d->wake.IsOpen()) {
        emit Problem(QStringLiteral("Die Echtzeitüberwachung kann nicht beginnen: %1")
                         .arg(NativeFs::ErrorText(errno)));
        d->inotify.Reset();
        d->wake.Reset();
        return false;
    }
    d->stop = false;
    d->thread = std::thread([this] { d->Run(); });
    return true;
}

// The order matters: `stop` is set before the wake-up so the worker sees it, and the join comes
// before the descriptors and maps the worker uses are cleared. Paths still pending are dropped
// without a signal. The worker emits the signals, so a directly connected slot must not call this:
// a thread cannot join itself.
void CTreeWatcher::Stop()
{
    if (d->thread.joinable()) {
        d->stop = true;
        d->Wake();
        d->thread.join();
    }
    d->inotify.Reset();
    d->wake.Reset();
    d->folders.clear();
    d->pending.clear();
    d->attributesOnly.clear();
    d->watched = 0;
    d->toldLimit = false;
}

bool CTreeWatcher::IsWatching() const
{
    return d->thread.joinable();
}

void CTreeWatcher::SimulateOverflow()
{
    d->overflow = true;
    if (d->wake.IsOpen()) {
        d->Wake();
    }
}

#else

// Holds just the fields that the methods shared by both systems use.
struct CTreeWatcher::Private
{
    explicit Private(CTreeWatcher & /*owner*/) {}
    std::atomic<int> watched{0};
    int quietMs = kQuietMs;
    int limit = -1;
};

bool CTreeWatcher::Start(const QString & /*root*/, Filter /*filter*/)
{
    emit Problem(QStringLiteral("Die Echtzeitüberwachung gibt es auf diesem System nicht."));
    return false;
}

void CTreeWatcher::Stop() {}

bool CTreeWatcher::IsWatching() const
{
    return false;
}

void CTreeWatcher::SimulateOverflow() {}

#endif

CTreeWatcher::CTreeWatcher(QObject *parent) : QObject(parent), d(std::make_unique<Private>(*this))
{}

// Has to come before `d` is destroyed: a std::thread that is still joinable then would end the
// program.
CTreeWatcher::~CTreeWatcher()
{
    Stop();
}

int CTreeWatcher::WatchedFolders() const
{
    return d->watched;
}

// The worker reads this value without a lock, so it is to be set while no worker runs.
void CTreeWatcher::SetQuietMs(int ms)
{
    d->quietMs = ms;
}

void CTreeWatcher::SetWatchLimit(int limit)
{
    d->limit = limit;
}
