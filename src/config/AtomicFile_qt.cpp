/*
 * Writes a file through a QSaveFile, so the target is replaced only when Commit succeeds. Open
 * creates the QSaveFile, Write appends to it, and Commit publishes it; the pointer in Private is
 * set only while a write is pending. Failures that reach the caller's error are reported as EIO.
 */
#include "config/AtomicFile.h"
#include "config/DirectoryHandle.h"
#include "config/PathForms.h"

#include <QDateTime>
#include <QSaveFile>

#include <cerrno>

// Platforms without POSIX calls: Qt's QSaveFile does the same.
struct CAtomicFile::Private
{
    std::unique_ptr<QSaveFile> file;
};

namespace {

bool Failed(int *error)
{
    if (error != nullptr) {
        *error = EIO;
    }
    return false;
}

} // namespace

CAtomicFile::CAtomicFile() : d(std::make_unique<Private>()) {}

CAtomicFile::~CAtomicFile()
{
    Cancel();
}

bool CAtomicFile::Open(const QString &target, int *error, int /*newPermissions*/)
{
    // A write still pending is dropped first, so its bytes never reach its target.
    Cancel();
    d->file = std::make_unique<QSaveFile>(target);
    if (!d->file->open(QIODevice::WriteOnly)) {
        d->file.reset();
        return Failed(error);
    }
    return true;
}

bool CAtomicFile::Write(const char *data, std::int64_t size, int *error)
{
    return (d->file && d->file->write(data, size) == size) || Failed(error);
}

bool CAtomicFile::Commit(std::int64_t modifiedMs, int *error)
{
    // Buffered bytes go out before the time is set, because a later write would change the
    // modification time again.
    if (!d->file || !d->file->flush()) {
        return Failed(error);
    }
    d->file->setFileTime(QDateTime::fromMSecsSinceEpoch(modifiedMs, Qt::UTC),
                         QFileDevice::FileModificationTime);
    const bool ok = d->file->commit();
    d->file.reset();
    return ok || Failed(error);
}

void CAtomicFile::Cancel()
{
    if (d->file) {
        d->file->cancelWriting();
        d->file.reset();
    }
}

bool CAtomicFile::OpenIn(const CDirectoryHandle &folder, const QString &name, int *error,
                         int newPermissions)
{
    return Open(PathForms::Join(folder.Path(), name), error, newPermissions);
}

bool CAtomicFile::OpenPartial(const QString &, int *error, int)
{
    errno = ENOSYS;
    return Failed(error);
}
