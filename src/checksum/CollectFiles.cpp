#include "CollectFiles.h"

#include "GuardedFileRule.h"
#include "PathForms.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QSet>

namespace {

bool IsExcludedDirectory(const QString &name)
{
    for (const QString &excluded : g_arrExcludedDirs) {
        if (PathForms::AsciiEqualsIgnoreCase(name, excluded)) {
            return true;
        }
    }
    return false;
}

void Collect(const QString &directory, QStringList &files, QSet<QString> &visited)
{
    const QString canonical = QFileInfo(directory).canonicalFilePath();
    if (canonical.isEmpty() || visited.contains(canonical)) {
        return;
    }
    visited.insert(canonical);

    const QString base = directory.endsWith(PathForms::kNativeSeparator)
                             ? directory
                             : directory + PathForms::kNativeSeparator;
    // Files include links to files; pipes, sockets and dangling links are no files.
    QDirIterator it(directory, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString name = it.fileName();
        if (info.isDir()) {
            if (!IsExcludedDirectory(name)) {
                Collect(base + name, files, visited);
            }
        } else {
            files.append(base + name);
        }
    }
}

} // namespace

void CollectFiles(const QString &directory, QStringList &files)
{
    QSet<QString> visited;
    Collect(directory, files, visited);
}
