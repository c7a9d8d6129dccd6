/*
 * Reads and writes files whose owner and mode matter, using POSIX calls. ReadFile() opens first
 * and then judges the open descriptor: its type, then owner and mode through GuardProblem(), then
 * size, and only then are bytes read. CreatePrivate() makes a new file and removes it again when
 * writing fails, while Replace() hands the work to CAtomicFile. Paths are opened relative to the
 * folder descriptor and last name that CPosixPath gives. Failures leave a German sentence in
 * `problem`, except a missing file, which ReadFile() reports as Missing with `problem` empty.
 */
#include "config/AtomicFile.h"
#include "config/PathForms.h"
#include "config/PosixPath.h"
#include "signing/ProtectedFile.h"

#include <QDateTime>
#include <QDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ProtectedFile {
namespace {

QString ErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString FolderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(PathForms::kNativeSeparator);
    // "/etc/keys" gives "/etc". For "/keys" the slash is at 0, and the minimum of 1 keeps "/"
    // instead of an empty name. A bare "keys" has no slash and gives ".".
    return slash < 0 ? QStringLiteral(".") : path.left(std::max<qsizetype>(slash, 1));
}

// Whose file may shape what the program trusts: root's, or that of the user who runs
// (a user cannot be kept from deceiving himself); when root runs, root's alone.
bool TrustedOwner(uid_t owner)
{
    // The effective user counts, since the kernel checks file access by it. For user 1000, files
    // of 0 and 1000 pass; for root, only those of 0.
    const uid_t self = ::geteuid();
    return owner == 0 || (self != 0 && owner == self);
}

// Why the folder of an anchor lets others change it, or "".
QString FolderProblem(const QString &folder)
{
    struct stat st
    {};
    // The stat below has no flag against links, so a folder that is a link is judged by the owner
    // and mode of the folder it leads to.
    const CPosixPath path(folder);
    if (path.Error() != 0 || ::fstatat(path.Dir(), path.Name(), &st, 0) != 0) {
        return {};
    }
    // A sticky folder (/tmp) keeps others from replacing a file they do not own.
    const bool othersMayWrite =
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0;
    // Mode 0755 passes and 0775 does not; 1777 passes the mode test because of its sticky bit. The
    // owner must fit in each case, as he can change the mode at will.
    if (!TrustedOwner(st.st_uid) || othersMayWrite) {
        return QStringLiteral("Der Ordner %1 darf auch von anderen geändert werden (Eigentümer %2, "
                              "Rechte %3); er muss root gehören und darf nur für ihn beschreibbar "
                              "sein.")
            .arg(folder)
            .arg(st.st_uid)
            .arg(QString::number(st.st_mode & 07777, 8));
    }
    return {};
}

} // namespace

namespace {

// Why the open file may not be trusted as `guard` asks, or "".
QString GuardProblem(const QString &path, Guard guard, const struct stat &st)
{
    // Drops the file type bits and prints the rest in octal, as chmod takes it: 0100640 becomes
    // "640".
    const auto mode = QString::number(st.st_mode & 07777, 8);
    if (guard == Guard::Secret) {
        // Stricter than for an anchor: root's file does not pass for another user, and a single
        // group or other bit refuses it. 0600 and 0400 pass, 0640 does not.
        if (st.st_uid != ::geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
            return QStringLiteral("Der Schlüssel %1 ist auch für andere zugänglich (Rechte %2, "
                                  "Eigentümer %3); er wird nicht benutzt. chmod 600 und der "
                                  "eigene Benutzer als Eigentümer schützen ihn.")
                .arg(path, mode)
                .arg(st.st_uid);
        }
        return {};
    }
    // Others may read an anchor, so 0644 passes; 0664 fails on the group's write bit.
    if (!TrustedOwner(st.st_uid) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return QStringLiteral("%1 darf auch von anderen geändert werden (Eigentümer %2, Rechte "
                              "%3); die Datei muss root gehören und darf nur für ihn "
                              "beschreibbar sein.")
            .arg(path)
            .arg(st.st_uid)
            .arg(mode);
    }
    // The file's own mode is not enough: whoever may write its folder could put another file under
    // the same name.
    return FolderProblem(FolderOf(path));
}

// The whole of the open file of `size` bytes; false with `problem`.
bool ReadWhole(int fd, const QString &path, qint64 size, QByteArray &bytes, QString &problem)
{
    // The size comes from the earlier fstat, so bytes appended since then are not read.
    bytes.resize(static_cast<qsizetype>(size));
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::read(fd, bytes.data() + done, static_cast<std::size_t>(bytes.size() - done));
        // A signal came before any byte was read; the call is simply repeated.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A return of 0 means that the file ended before its expected size, for instance because
        // it was shortened meanwhile. read() sets no errno then, so EIO stands in for the message.
        if (n <= 0) {
            problem = QStringLiteral("%1 kann nicht gelesen werden: %2")
                          .arg(path, ErrorText(n < 0 ? errno : EIO));
            bytes.clear();
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

Read ReadFile(const QString &path, Guard guard, QByteArray &bytes, QString &problem,
              qint64 maxBytes)
{
    bytes.clear();
    problem.clear();
    const CPosixPath posix(path);
    // O_NOFOLLOW makes a link in the last place fail with ELOOP. O_NONBLOCK keeps the open of a
    // FIFO without a writer from hanging before the type check can refuse it, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const CUniqueFd fd(posix.Error() != 0
                           ? -1
                           : ::openat(posix.Dir(), posix.Name(),
                                      O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.IsOpen()) {
        // When the path itself failed, openat was not called and errno says nothing about it.
        const int error = posix.Error() != 0 ? posix.Error() : errno;
        if (error == ENOENT) {
            return Read::Missing;
        }
        problem =
            error == ELOOP
                ? QStringLiteral("%1 ist ein symbolischer Link; erwartet wird die Datei "
                                 "selbst.")
                      .arg(path)
                : QStringLiteral("%1 kann nicht geöffnet werden: %2").arg(path, ErrorText(error));
        return Read::Refused;
    }
    struct stat st
    {};
    // Asks the descriptor, not the path, so the file judged is the very one read afterwards, even
    // if the name is given to another file in between.
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        problem = QStringLiteral("%1 ist keine gewöhnliche Datei.").arg(path);
        return Read::Refused;
    }
    if (problem = GuardProblem(path, guard, st); !problem.isEmpty()) {
        return Read::Refused;
    }
    // Must come before ReadWhole(), which allocates the full size at once. A file of exactly
    // `maxBytes` still passes.
    if (st.st_size > maxBytes) {
        problem = QStringLiteral("%1 ist mit %2 Bytes zu groß.").arg(path).arg(st.st_size);
        return Read::Refused;
    }
    return ReadWhole(fd.Get(), path, st.st_size, bytes, problem) ? Read::Ok : Read::Refused;
}

bool CreatePrivate(const QString &path, const QByteArray &bytes, QString &problem)
{
    const CPosixPath posix(path);
    // O_CREAT with O_EXCL makes the test for an existing name and the creation one step, so no
    // other process can slip a file in between.
    const CUniqueFd fd(posix.Error() != 0
                           ? -1
                           : ::openat(posix.Dir(), posix.Name(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.IsOpen()) {
        const int error = posix.Error() != 0 ? posix.Error() : errno;
        problem =
            error == EEXIST
                ? QStringLiteral("%1 gibt es schon; ein Schlüssel wird nie "
                                 "überschrieben.")
                      .arg(path)
                : QStringLiteral("%1 kann nicht angelegt werden: %2").arg(path, ErrorText(error));
        return false;
    }
    // The umask may have taken more; never less than private.
    ::fchmod(fd.Get(), 0600);
    qsizetype done = 0;
    // write() may take fewer bytes than offered, so the loop goes on from `done` until all are
    // written.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.Get(), bytes.constData() + done,
                                  static_cast<std::size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // The partial file is removed; left behind, it would look like a key and make the next
        // attempt fail with EEXIST.
        if (n <= 0) {
            problem = QStringLiteral("%1 kann nicht geschrieben werden: %2")
                          .arg(path, ErrorText(n < 0 ? errno : EIO));
            ::unlinkat(posix.Dir(), posix.Name(), 0);
            return false;
        }
        done += n;
    }
    // Delayed write errors can show up only here. The message is built before the unlink, which
    // may overwrite errno.
    if (::fsync(fd.Get()) != 0) {
        problem =
            QStringLiteral("%1 kann nicht geschrieben werden: %2").arg(path, ErrorText(errno));
        ::unlinkat(posix.Dir(), posix.Name(), 0);
        return false;
    }
    return true;
}

bool Replace(const QString &path, const QByteArray &bytes, QString &problem)
{
    const QString folder = FolderOf(path);
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder)) {
        problem = QStringLiteral("Der Ordner %1 kann nicht angelegt werden.").arg(folder);
        return false;
    }
    CAtomicFile file;
    int error = 0;
    // The steps stop at the first failure, so Commit() is not reached after a failed Open() or
    // Write(), and `error` is that of the failing step.
    if (!file.Open(path, &error, 0644) || !file.Write(bytes.constData(), bytes.size(), &error) ||
        !file.Commit(QDateTime::currentMSecsSinceEpoch(), &error)) {
        problem =
            QStringLiteral("%1 kann nicht geschrieben werden: %2").arg(path, ErrorText(error));
        return false;
    }
    return true;
}

bool RunsAsRoot()
{
    // Uses the effective user, as TrustedOwner() does, so both give the same answer about root.
    return ::geteuid() == 0;
}

} // namespace ProtectedFile
