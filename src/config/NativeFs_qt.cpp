/*
 * Answers questions about files and changes them through Qt's file classes alone. Looks at single
 * entries and at listings both end in InfoOf, which turns a QFileInfo into an Info, and changes
 * end in Result, which turns Qt's plain true or false into an error number. Qt gives no errno on
 * these paths, so any failure is EIO and an Info never carries an error. No state is kept between
 * calls.
 */
#include "config/NativeFs.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

// Platforms without POSIX calls: names are Unicode there, so Qt's own file access sees
// every entry.
namespace NativeFs {

namespace {

// QFileInfo follows links, so a link to a folder is a Directory with isLink set. Device,
// permissions and kernelFs keep their defaults. An absent entry has an empty canonical path, so
// all of them share one inode value: compare it only when kind is not None.
Info InfoOf(const QFileInfo &fi)
{
    Info info;
    if (fi.isDir()) {
        info.kind = Kind::Directory;
    } else if (fi.isFile()) {
        info.kind = Kind::File;
    } else if (fi.exists() || fi.isSymLink()) {
        // A dangling link does not count as existing, so isSymLink has to be asked too.
        info.kind = Kind::Special;
    }
    info.isLink = fi.isSymLink();
    info.size = static_cast<std::uint64_t>(std::max<qint64>(fi.size(), 0));
    info.modifiedMs = fi.lastModified().toMSecsSinceEpoch();
    // No inode here: the canonical path stands for the directory's identity.
    info.inode = qHash(fi.canonicalFilePath());
    return info;
}

// Leaves the error untouched on success, so callers must not read it then unless they set it
// before.
bool Result(bool ok, int *error)
{
    if (!ok && error != nullptr) {
        *error = EIO;
    }
    return ok;
}

} // namespace

Info Stat(const QString &path)
{
    return InfoOf(QFileInfo(path));
}

bool Exists(const QString &path)
{
    const QFileInfo fi(path);
    return fi.exists() || fi.isSymLink();
}

// A missing directory is not reported apart: each name then simply gives Kind::None.
void StatEach(const QString &directory, const QStringList &names,
              const std::function<bool(qsizetype index, const Info &info)> &each)
{
    const QDir dir(directory);
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (!each(i, InfoOf(QFileInfo(dir, names[i])))) {
            return;
        }
    }
}

// Appends to `entries` without clearing it, and fills in the full Info whatever withInfo says.
bool List(const QString &directory, std::vector<Entry> &entries, bool /*withInfo*/, int *error,
          Info *self)
{
    const QFileInfo dir(directory);
    // QDirIterator does not report a folder it cannot read, it just yields nothing; without this
    // check that would pass for an empty folder.
    if (!dir.isDir() || !dir.isReadable()) {
        return Result(false, error);
    }
    if (self != nullptr) {
        *self = InfoOf(dir);
    }
    // Hidden and System are needed because the iterator would otherwise skip hidden files and
    // dangling links.
    QDirIterator it(directory,
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        Entry entry{it.fileName(), InfoOf(it.fileInfo())};
        // An entry that vanished after the iterator named it has kind None and is left out.
        if (entry.info.kind != Kind::None) {
            entries.push_back(std::move(entry));
        }
    }
    return true;
}

QString AbsolutePath(const QString &path)
{
    return QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path);
}

QString CanonicalPath(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

bool MakeDirectory(const QString &path, int *error)
{
    // Creates the last level only; the parent must exist.
    return Result(QDir().mkdir(path), error);
}

bool RemoveFile(const QString &path, int *error)
{
    return Result(QFile::remove(path), error);
}

bool RemoveDirectory(const QString &path, int *error)
{
    return Result(QDir().rmdir(path), error);
}

QString ErrorText(int error)
{
    return qt_error_string(error);
}

} // namespace NativeFs
