/*
 * Makes directory trees for tests and removes them again. A TestDir takes a fresh folder below
 * baseDirectory(), its create methods fill that folder and hand back full paths, and the
 * destructor deletes it with removeTree. For tests of missing rights, openToOthers first opens the
 * way to the tree, then RunUnprivileged runs the check without root's powers.
 */
#include "TestDir.h"

#include "config/AtomicFile.h"
#include "config/NativeFs.h"
#include "config/PathForms.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool IsUsable(const QString &dir)
{
    if (dir.isEmpty() || !QFileInfo(dir).isDir() || !QFileInfo(dir).isWritable()) {
        return false;
    }
    // The added slash lets a folder match by its own name: /var/Tmp becomes /var/tmp/ and is
    // refused, while /var/tmpfiles/ contains no /tmp/ and passes.
    const QString lower = QDir::cleanPath(dir).toLower() + u'/';
    for (const char *fragment : {"/tmp/", "/temp/", "/log/", "/.svn/"}) {
        if (lower.contains(QLatin1String(fragment))) {
            return false;
        }
    }
    return true;
}

} // namespace

QString TestDir::baseDirectory()
{
    // Worked out once, so the answer stays the same for the whole run. With tempPath() at /tmp,
    // that candidate is refused and /dev/shm is tried next.
    static const QString base = [] {
        const QStringList candidates = {qEnvironmentVariable("SKRIPTABLAGE_TEST_TMP"),
                                        QDir::tempPath(), QStringLiteral("/dev/shm"),
                                        QDir::homePath(), QDir::currentPath()};
        for (const QString &candidate : candidates) {
            if (IsUsable(candidate)) {
                return QDir::cleanPath(candidate);
            }
        }
        return QDir::tempPath();
    }();
    return base;
}

TestDir::TestDir() : m_dir(baseDirectory() + QStringLiteral("/skriptablage-test-XXXXXX"))
{
    m_dir.setAutoRemove(false);
}

TestDir::~TestDir()
{
    if (m_dir.isValid()) {
        removeTree(m_dir.path());
    }
}

void TestDir::removeTree(const QString &path)
{
    const NativeFs::Info info = NativeFs::Stat(path);
    // A link to a folder is removed as a file; descending into it would delete what it points to,
    // or run in circles on a link to an ancestor.
    if (info.kind == NativeFs::Kind::Directory && !info.isLink) {
        std::vector<NativeFs::Entry> entries;
        NativeFs::List(path, entries, false);
        for (const NativeFs::Entry &entry : entries) {
            removeTree(path + u'/' + entry.name);
        }
        NativeFs::RemoveDirectory(path);
    } else {
        NativeFs::RemoveFile(path);
    }
}

QString TestDir::createNativeFile(const QByteArray &relative, const QByteArray &contents)
{
    QString current = m_dir.path();
    const QList<QByteArray> parts = relative.split('/');
    // The last part is the file: for a/b/c.php the loop makes a and then a/b, one level at a time.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        current += u'/' + PathForms::FromNativeBytes(parts[i]);
        NativeFs::MakeDirectory(current);
    }
    current += u'/' + PathForms::FromNativeBytes(parts.back());
    CAtomicFile file;
    if (file.Open(current)) {
        file.Write(contents.constData(), contents.size());
        file.Commit(QDateTime::currentMSecsSinceEpoch());
    }
    return current;
}

QString TestDir::filePath(const QString &relative) const
{
    QString rel = relative;
    rel.replace(u'\\', u'/');
    return m_dir.path() + u'/' + rel;
}

QString TestDir::createDir(const QString &relative)
{
    const QString full = filePath(relative);
    QDir().mkpath(full);
    return full;
}

QString TestDir::createFile(const QString &relative, const QByteArray &contents,
                            const QDateTime &lastWrite)
{
    const QString full = filePath(relative);
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile file(full);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(contents);
        file.flush(); // a write at the close would move the time again
        if (lastWrite.isValid()) {
            file.setFileTime(lastWrite, QFileDevice::FileModificationTime);
        }
    }
    return full;
}

QString TestDir::createInstallation(const QByteArray &ini)
{
    createFile(QStringLiteral("htdocs/MORVELANE/files/MORVELANE.INI"), ini);
    createDir(QStringLiteral("htdocs/MORVELANE/morvelane_php"));
    return path();
}

bool RunUnprivileged(const std::function<bool()> &check)
{
    // Without root the check runs in this process and its changes to captured variables stay; in
    // the forked child they are lost and only the bool comes back, as the exit code.
    if (::geteuid() != 0) {
        return check();
    }
    const pid_t child = ::fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        // The group goes first, since after setuid the process may no longer change it. _exit
        // leaves the parent's exit handlers and copied output buffers alone.
        const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
        ::_exit(dropped && check() ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void openToOthers(const TestDir &dir)
{
    // Every folder on the way down, the test tree itself included.
    for (QString path = dir.path(); path.size() > 1; path = QFileInfo(path).path()) {
        struct stat st
        {};
        if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
            ::chmod(QFile::encodeName(path).constData(), st.st_mode | 0555);
        }
        // Tested after the chmod, so the base directory is opened as well but nothing above it.
        if (path == TestDir::baseDirectory()) {
            break;
        }
    }
}
