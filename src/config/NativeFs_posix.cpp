#include "config/NativeFs.h"
#include "config/PathForms.h"
#include "config/PosixPath.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace NativeFs {

namespace {

NativeFs::Kind KindOf(mode_t mode)
{
    if (S_ISREG(mode)) {
        return Kind::File;
    }
    if (S_ISDIR(mode)) {
        return Kind::Directory;
    }
    return Kind::Special;
}

} // namespace
} // namespace NativeFs

// The devices of /proc, /sys and /dev, looked at once.
bool OnKernelDevice(dev_t device)
{
    static const std::array<dev_t, 3> devices = [] {
        std::array<dev_t, 3> out{};
        const char *paths[] = {"/proc", "/sys", "/dev"};
        for (std::size_t i = 0; i < out.size(); ++i) {
            struct stat st
            {};
            out[i] = ::stat(paths[i], &st) == 0 ? st.st_dev : static_cast<dev_t>(-1);
        }
        return out;
    }();
    return std::find(devices.cbegin(), devices.cend(), device) != devices.cend();
}

namespace {

// The kernel's own file systems by their type, where /proc, /sys or /dev mount them
// (cgroups, debugfs, pstore, ...), or anywhere else they were mounted.
bool IsKernelFileSystem(int fd)
{
    struct statfs fs
    {};
    if (::fstatfs(fd, &fs) != 0) {
        return false;
    }
    static constexpr std::array<unsigned long, 14> kTypes = {
        0x9fa0,     // proc
        0x62656572, // sysfs
        0x1cd1,     // devpts
        0x64626720, // debugfs
        0x74726163, // tracefs
        0x73636673, // securityfs
        0x27e0eb,   // cgroup
        0x63677270, // cgroup2
        0xcafe4a11, // bpf
        0x6165676c, // pstore
        0xde5e81e4, // efivarfs
        0x62656570, // configfs
        0x42494e4d, // binfmt_misc
        0x65735543, // fusectl
    };
    const auto type = static_cast<unsigned long>(fs.f_type);
    return std::find(kTypes.cbegin(), kTypes.cend(), type) != kTypes.cend();
}

} // namespace

bool OnKernelFileSystem(int fd)
{
    struct stat st
    {};
    return ::fstat(fd, &st) != 0 || OnKernelDevice(st.st_dev) || IsKernelFileSystem(fd);
}

namespace NativeFs {

Info InfoOf(const struct stat &st)
{
    Info info;
    info.kind = KindOf(st.st_mode);
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.modifiedMs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 +
                      static_cast<std::int64_t>(st.st_mtim.tv_nsec / 1000000);
    info.device = static_cast<std::uint64_t>(st.st_dev);
    info.inode = static_cast<std::uint64_t>(st.st_ino);
    info.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
    info.kernelFs = OnKernelDevice(st.st_dev);
    return info;
}

namespace {

// What `name` in `dir` is, following links. `listedAsFile`: the listing's own type said
// regular file, so a regular file found now is no link (no second look for each file of a
// big folder); whether a directory is a link is always looked at.
Info StatAt(int dir, const char *name, bool listedAsFile = false)
{
    struct stat st
    {};
    if (::fstatat(dir, name, &st, 0) == 0) {
        Info info = InfoOf(st);
        if (listedAsFile && info.kind == Kind::File) {
            return info;
        }
        struct stat link
        {};
        info.isLink =
            ::fstatat(dir, name, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode);
        return info;
    }
    const int error = errno;
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        Info info = InfoOf(st); // a link that leads nowhere, or into a loop
        info.kind = Kind::Special;
        info.isLink = S_ISLNK(st.st_mode);
        info.error = error;
        return info;
    }
    Info none;
    none.error = errno == ENOENT ? 0 : errno;
    return none;
}

bool Done(int rc, int *error)
{
    if (rc == 0) {
        return true;
    }
    if (error != nullptr) {
        *error = errno;
    }
    return false;
}

bool Unreachable(const CPosixPath &path, int *error)
{
    if (path.Error() == 0) {
        return false;
    }
    if (error != nullptr) {
        *error = path.Error();
    }
    return true;
}

} // namespace

Info Stat(const QString &path)
{
    const CPosixPath p(path);
    if (p.Error() != 0) {
        Info none;
        none.error = p.Error();
        return none;
    }
    return StatAt(p.Dir(), p.Name());
}

bool Exists(const QString &path)
{
    const CPosixPath p(path);
    struct stat st
    {};
    return p.Error() == 0 && ::fstatat(p.Dir(), p.Name(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

namespace {

bool IsDotOrDotDot(const char *name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// The kind an entry's type in the listing gives, or None when only a look tells (a link,
// or a file system that does not say).
Kind KindOfType(unsigned char type)
{
    switch (type) {
    case DT_REG:
        return Kind::File;
    case DT_DIR:
        return Kind::Directory;
    case DT_FIFO:
    case DT_SOCK:
    case DT_CHR:
    case DT_BLK:
        return Kind::Special;
    default:
        return Kind::None;
    }
}

// A descriptor of the directory, or -1 with errno.
int OpenDirectory(const CPosixPath &path)
{
    int fd = -1;
    do {
        fd = ::openat(path.Dir(), path.Name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Reads the open listing to its end; the errno that stopped it, or 0.
int ReadEntries(DIR *dir, std::vector<Entry> &entries, bool withInfo, std::uint64_t device)
{
    const int dirFd = ::dirfd(dir);
    for (;;) {
        errno = 0;
        // Each call has its own DIR, so readdir's shared state is not shared here.
        const struct dirent *d = ::readdir(dir); // NOLINT(concurrency-mt-unsafe)
        if (d == nullptr) {
            return errno;
        }
        if (IsDotOrDotDot(d->d_name)) {
            continue;
        }
        Entry entry;
        entry.name = PathForms::FromNativeBytes(d->d_name);
        entry.info.kind = KindOfType(d->d_type);
        entry.info.device = device;
        entry.info.inode = static_cast<std::uint64_t>(d->d_ino);
        if (withInfo || entry.info.kind == Kind::None) {
            entry.info = StatAt(dirFd, d->d_name, d->d_type == DT_REG);
            if (entry.info.kind == Kind::None) {
                continue; // gone since the listing named it
            }
        }
        entries.push_back(std::move(entry));
    }
}

} // namespace

bool List(const QString &directory, std::vector<Entry> &entries, bool withInfo, int *error,
          Info *self)
{
    const CPosixPath p(directory);
    if (Unreachable(p, error)) {
        return false;
    }
    const int fd = OpenDirectory(p);
    if (fd < 0) {
        return Done(-1, error);
    }
    struct stat st
    {};
    const Info own = ::fstat(fd, &st) == 0 ? InfoOf(st) : Info();
    if (self != nullptr) {
        *self = own;
        self->kernelFs = self->kernelFs || IsKernelFileSystem(fd);
    }
    DIR *dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int openError = errno;
        ::close(fd);
        errno = openError;
        return Done(-1, error);
    }
    const int readError = ReadEntries(dir, entries, withInfo, own.device);
    ::closedir(dir);
    errno = readError;
    return Done(readError == 0 ? 0 : -1, error);
}

void StatEach(const QString &directory, const QStringList &names,
              const std::function<bool(qsizetype index, const Info &info)> &each)
{
    const CPosixPath p(directory);
    const int fd = p.Error() == 0 ? OpenDirectory(p) : -1;
    const int openError = fd >= 0 ? 0 : (p.Error() != 0 ? p.Error() : errno);
    const CUniqueFd dir(fd);
    for (qsizetype i = 0; i < names.size(); ++i) {
        Info info;
        if (fd >= 0) {
            info = StatAt(fd, PathForms::ToNativeBytes(names[i]).constData());
        } else {
            info.error = openError;
        }
        if (!each(i, info)) {
            return;
        }
    }
}

QString AbsolutePath(const QString &path)
{
    if (path.startsWith(PathForms::kNativeSeparator)) {
        return path;
    }
    QByteArray cwd(4096, 0);
    while (::getcwd(cwd.data(), static_cast<size_t>(cwd.size())) == nullptr) {
        if (errno != ERANGE) {
            return path; // no working directory to name: left as it is
        }
        cwd.resize(cwd.size() * 2);
    }
    QString out = PathForms::FromNativeBytes(cwd.constData());
    for (const QStringView name : QStringView(path).split(PathForms::kNativeSeparator)) {
        if (name.isEmpty() || name == u".") {
            continue;
        }
        if (!out.endsWith(PathForms::kNativeSeparator)) {
            out += PathForms::kNativeSeparator;
        }
        out += name;
    }
    return out;
}

QString CanonicalPath(const QString &path)
{
    const QByteArray bytes = PathForms::ToNativeBytes(path);
    char *resolved = ::realpath(bytes.constData(), nullptr);
    if (resolved == nullptr) {
        return {};
    }
    QString out = PathForms::FromNativeBytes(resolved);
    ::free(resolved); // NOLINT(cppcoreguidelines-no-malloc): realpath's own allocation
    return out;
}

bool MakeDirectory(const QString &path, int *error)
{
    const CPosixPath p(path);
    return !Unreachable(p, error) && Done(::mkdirat(p.Dir(), p.Name(), 0777), error);
}

bool RemoveFile(const QString &path, int *error)
{
    const CPosixPath p(path);
    return !Unreachable(p, error) && Done(::unlinkat(p.Dir(), p.Name(), 0), error);
}

bool RemoveDirectory(const QString &path, int *error)
{
    const CPosixPath p(path);
    return !Unreachable(p, error) && Done(::unlinkat(p.Dir(), p.Name(), AT_REMOVEDIR), error);
}

QString ErrorText(int error)
{
    return qt_error_string(error);
}

} // namespace NativeFs
