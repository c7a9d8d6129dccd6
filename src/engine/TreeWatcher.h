#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// Watches every folder below a root, on a thread of its own, for changes of the files in
// them: contents, attributes, names that come, go or move. Folders made later are
// watched as they appear, removed ones dropped; a link to a folder is watched where it
// leads. Events are gathered per file and told once they have been quiet for a moment.
// Where the events cannot be trusted (the kernel's queue overflowed, a folder could not
// be watched) it asks for a check of that part instead. Linux only; elsewhere Start()
// fails and says so.
class CTreeWatcher : public QObject
{
    Q_OBJECT
public:
    // Which files count (native path); events of others are dropped as they come.
    using Filter = std::function<bool(const QString &file)>;

    explicit CTreeWatcher(QObject *parent = nullptr);
    ~CTreeWatcher() override;
    CTreeWatcher(const CTreeWatcher &) = delete;
    CTreeWatcher &operator=(const CTreeWatcher &) = delete;
    CTreeWatcher(CTreeWatcher &&) = delete;
    CTreeWatcher &operator=(CTreeWatcher &&) = delete;

    // Watches `root` and everything below it until Stop(); a running watch is replaced.
    // False, with Problem() told, when nothing can be watched. The folders are all
    // watched when it returns.
    bool Start(const QString &root, Filter filter = {});
    void Stop();
    bool IsWatching() const;
    // How many folders are watched now.
    int WatchedFolders() const;

    // How long the events of a file are gathered; events that keep coming are told
    // after kLongestWaitMs at the latest.
    void SetQuietMs(int ms);
    static constexpr int kQuietMs = 150;
    static constexpr int kLongestWaitMs = 500;

    // For tests: the events waiting now are dropped and an overflow is told, as the
    // kernel does when its queue is full; and no more than `limit` folders can be watched
    // (-1: as the system allows). Set before Start().
    void SimulateOverflow();
    void SetWatchLimit(int limit);

signals:
    // Every folder is watched (or named as not watched); events from here on are told.
    void Ready();
    // Paths below the root that changed: files whose contents or names changed, and
    // folders made, removed or moved. Sorted, each once.
    void Changed(const QStringList &paths);
    // Files of which only the attributes changed (mode, owner, times): their contents are
    // what they were unless their size, time or identity says otherwise. Never also in
    // the Changed() of the same moment.
    void AttributesChanged(const QStringList &paths);
    // What is below `folder` may have changed unseen: check it whole.
    void CheckNeeded(const QString &folder);
    // Why part of the tree is not watched; each cause told once.
    void Problem(const QString &text);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
