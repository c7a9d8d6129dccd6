/*
 * Gathers change reports from QFileSystemWatcher in a set and sends them as one Changed signal
 * when the timer runs out. Each report restarts the timer: changes at 0 and 200 ms give one signal
 * at about 500 ms.
 */
#include "ui/DirectoryWatcher.h"

#include "config/PathForms.h"

CDirectoryWatcher::CDirectoryWatcher(QObject *parent) : QObject(parent)
{
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(kQuietMs);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &CDirectoryWatcher::Note);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &CDirectoryWatcher::Note);
    connect(&m_quiet, &QTimer::timeout, this, [this] {
        // The set is copied and emptied before the signal, so changes noted while receivers run
        // belong to the next notice.
        const QStringList changed(m_changed.cbegin(), m_changed.cend());
        m_changed.clear();
        emit Changed(changed);
    });
}

void CDirectoryWatcher::Discard()
{
    m_quiet.stop();
    m_changed.clear();
}

void CDirectoryWatcher::Note(const QString &path)
{
    m_changed.insert(path);
    m_quiet.start(); // once things are quiet again
}

void CDirectoryWatcher::Watch(const QStringList &directories, const QStringList &files)
{
    QStringList wanted;
    for (const QString &path : directories) {
        if (!PathForms::HasRawBytes(path)) {
            wanted.append(path);
        }
    }
    // With 4001 files none of them is watched, only the folders.
    if (files.size() <= kMaxFiles) {
        for (const QString &path : files) {
            if (!PathForms::HasRawBytes(path)) {
                wanted.append(path);
            }
        }
    }
    wanted.removeDuplicates();
    const QSet<QString> want(wanted.cbegin(), wanted.cend());
    QStringList gone;
    for (const QString &path : m_watched) {
        if (!want.contains(path)) {
            gone.append(path);
        }
    }
    if (!gone.isEmpty()) {
        m_watcher.removePaths(gone);
    }
    const QSet<QString> have(m_watched.cbegin(), m_watched.cend());
    QStringList added;
    for (const QString &path : wanted) {
        if (!have.contains(path)) {
            added.append(path);
        }
    }
    if (!added.isEmpty()) {
        m_watcher.addPaths(added);
    }
    // Read back from the watcher, so a path it refused is missing here and is tried again by the
    // next Watch.
    m_watched = m_watcher.directories() + m_watcher.files();
}
