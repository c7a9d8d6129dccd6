/*
 * Writes to a temporary name in the target's own folder and renames it over the target at the end.
 * Open() and OpenIn() both get a descriptor of the folder and go on in OpenPartial(); then come
 * any number of Write() calls and one Commit() or Cancel(). Later steps go through that
 * descriptor, so a folder renamed meanwhile does not lead them elsewhere. A non-empty `partial`
 * means there is a file left to remove, which is why the destructor can call Cancel() even after a
 * commit.
 */
#include "config/AtomicFile.h"
#include "config/DirectoryHandle.h"
#include "config/PathForms.h"
#include "config/PosixPath.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

struct CAtomicFile::Private
{
    CUniqueFd directory;
    CUniqueFd file;
    QByteArray name;    // the target's name in `directory`
    QByteArray partial; // the name written to until the commit
};

namespace {

bool Failed(int *error)
{
    if (error != nullptr) {
        *error = errno;
    }
    return false;
}

} // namespace

CAtomicFile::CAtomicFile() : d(std::make_unique<Private>()) {}

CAtomicFile::~CAtomicFile()
{
    Cancel();
}

bool CAtomicFile::Open(const QString &target, int *error, int newPermissions)
{
    Cancel();
    const qsizetype slash = target.lastIndexOf(PathForms::kNativeSeparator);
    // "dir/a.js" gives "dir", "/a.js" gives "/", and "a.js" gives ".".
    const QString folder =
        slash < 0 ? QStringLiteral(".") : target.left(std::max<qsizetype>(slash, 1));
    const CPosixPath path(folder);
    if (path.Error() != 0) {
        errno = path.Error();
        return Failed(error);
    }
    d->directory.Reset(::openat(path.Dir(), path.Name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d->directory.IsOpen()) {
        return Failed(error);
    }
    return OpenPartial(target.mid(slash + 1), error, newPermissions);
}

bool CAtomicFile::OpenIn(const CDirectoryHandle &folder, const QString &name, int *error,
                         int newPermissions)
{
    Cancel();
    // A duplicate, so that closing it here leaves the caller's folder open.
    d->directory.Reset(::fcntl(folder.Descriptor(), F_DUPFD_CLOEXEC, 0));
    if (!d->directory.IsOpen()) {
        return Failed(error);
    }
    return OpenPartial(name, error, newPermissions);
}

bool CAtomicFile::OpenPartial(const QString &name, int *error, int newPermissions)
{
    d->name = PathForms::ToNativeBytes(name);
    // A replaced file keeps its own mode; a link is looked at, not what it leads to, so a
    // link to a setuid program passes nothing on.
    struct stat existing
    {};
    const bool replacing =
        ::fstatat(d->directory.Get(), d->name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(existing.st_mode);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // At most 1 + 200 + 1 + 7 + 5 = 214 bytes, below the usual limit of 255 for a name.
        QByteArray partial = '.' + d->name.left(200) + '.' +
                             QByteArray::number(QRandomGenerator::global()->generate(), 36) +
                             ".part";
        // O_EXCL refuses a name that exists, even as a link, and the loop tries another. For -1
        // this mode stays: 0666 under umask 022 becomes 0644.
        const int fd = ::openat(d->directory.Get(), partial.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0) {
            d->file.Reset(fd);
            d->partial = std::move(partial);
            if (replacing) {
                // Its owner too where this user may give it (root may); else the writer's.
                if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
                    [[maybe_unused]] const int kept =
                        ::fchown(fd, existing.st_uid, existing.st_gid);
                }
                ::fchmod(fd, existing.st_mode & 0777);
            } else if (newPermissions >= 0) {
                ::fchmod(fd, static_cast<mode_t>(newPermissions) & 0777);
            }
            return true;
        }
        if (errno != EEXIST) {
            return Failed(error);
        }
    }
    return Failed(error);
}

bool CAtomicFile::Write(const char *data, std::int64_t size, int *error)
{
    std::int64_t done = 0;
    // write() may take fewer bytes than asked, so the rest is offered again.
    while (done < size) {
        const ssize_t n = ::write(d->file.Get(), data + done, static_cast<size_t>(size - done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Failed(error);
        }
        done += n;
    }
    return true;
}

bool CAtomicFile::Commit(std::int64_t modifiedMs, int *error)
{
    if (!d->file.IsOpen()) {
        errno = EBADF;
        return Failed(error);
    }
    std::int64_t seconds = modifiedMs / 1000;
    std::int64_t rest = modifiedMs % 1000;
    // Division rounds towards zero, but tv_nsec must not be negative: -1500 ms gives -1 and -500,
    // corrected to -2 s and 500 ms.
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    struct timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = static_cast<long>(rest * 1000000);
    // The time is set after the last write, which would change it. fsync() comes before the
    // rename, so that after a crash the target's name does not lead to missing data.
    if (::futimens(d->file.Get(), times) != 0 || ::fsync(d->file.Get()) != 0) {
        return Failed(error);
    }
    // Release() gives the descriptor up, so it is not closed a second time later; close() can
    // still report a write error.
    if (::close(d->file.Release()) != 0) {
        return Failed(error);
    }
    if (::renameat(d->directory.Get(), d->partial.constData(), d->directory.Get(),
                   d->name.constData()) != 0) {
        return Failed(error);
    }
    // The partial name is gone after the rename, and Cancel() must not delete a file that took it
    // since.
    d->partial.clear();
    d->directory.Reset();
    return true;
}

void CAtomicFile::Cancel()
{
    d->file.Reset();
    if (!d->partial.isEmpty() && d->directory.IsOpen()) {
        ::unlinkat(d->directory.Get(), d->partial.constData(), 0);
    }
    d->partial.clear();
    d->directory.Reset();
}
