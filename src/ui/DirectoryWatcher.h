#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

// Watches folders (for entries that come and go) and files (for changes of their
// contents), and tells about them once things have been quiet for a moment, so that a
// copy of many files gives one refresh, not thousands.
class CDirectoryWatcher : public QObject
{
    Q_OBJECT
public:
    explicit CDirectoryWatcher(QObject *parent = nullptr);

    // Watches exactly these (native paths); names that are not UTF-8 cannot be watched
    // and are left out.
    void Watch(const QStringList &directories, const QStringList &files);
    const QStringList &Watched() const { return m_watched; }
    // Forgets the changes not told yet: whoever calls it has just read everything again.
    void Discard();

    static constexpr int kQuietMs = 300;
    // More files than this in the listed folder are not watched one by one.
    static constexpr int kMaxFiles = 4000;

signals:
    // The paths that changed since the last notice.
    void Changed(const QStringList &paths);

private:
    void Note(const QString &path);

    QFileSystemWatcher m_watcher;
    QTimer m_quiet;
    QSet<QString> m_changed;
    QStringList m_watched;
};
