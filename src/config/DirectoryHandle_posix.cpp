/*
 * Keeps a folder open by its descriptor and works relative to that, so looks and changes stay with
 * the same folder even if its path is renamed or replaced meanwhile. Open starts from a path,
 * OpenChild goes one level down, and the child methods expect a single name. Failures travel
 * through errno, which Done copies out for the caller.
 */
#include "config/DirectoryHandle.h"
#include "config/PathForms.h"
#include "config/PosixPath.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads errno, so nothing that may change it can stand between the failing call and this one.
bool Done(bool ok, int *error)
{
    if (error != nullptr) {
        *error = ok ? 0 : errno;
    }
    return ok;
}

} // namespace

CDirectoryHandle::~CDirectoryHandle()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

CDirectoryHandle::CDirectoryHandle(CDirectoryHandle &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path))
{}

CDirectoryHandle &CDirectoryHandle::operator=(CDirectoryHandle &&other) noexcept
{
    // Without this check a self-move would close the descriptor it is about to keep.
    if (this != &other) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

CDirectoryHandle CDirectoryHandle::Open(const QString &path, int *error)
{
    CDirectoryHandle handle;
    const CPosixPath p(path);
    if (p.Error() != 0) {
        errno = p.Error();
        Done(false, error);
        return handle;
    }
    handle.m_fd = ::openat(p.Dir(), p.Name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Done(handle.m_fd >= 0, error);
    handle.m_path = path;
    return handle;
}

CDirectoryHandle CDirectoryHandle::OpenChild(const QString &name, int *error) const
{
    CDirectoryHandle handle;
    // O_NOFOLLOW makes the open fail when the name is a symbolic link. It covers the last
    // component only.
    handle.m_fd = ::openat(m_fd, PathForms::ToNativeBytes(name).constData(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    Done(handle.m_fd >= 0, error);
    handle.m_path = PathForms::Join(m_path, name);
    return handle;
}

bool CDirectoryHandle::IsOpen() const
{
    return m_fd >= 0;
}

NativeFs::Info CDirectoryHandle::Info() const
{
    struct stat st
    {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
        NativeFs::Info none;
        none.error = m_fd < 0 ? EBADF : errno;
        return none;
    }
    return NativeFs::InfoOf(st);
}

NativeFs::Info CDirectoryHandle::ChildInfo(const QString &name) const
{
    struct stat st
    {};
    if (::fstatat(m_fd, PathForms::ToNativeBytes(name).constData(), &st, AT_SYMLINK_NOFOLLOW) !=
        0) {
        NativeFs::Info none;
        // An absent child is no failure: kind None with error 0.
        none.error = errno == ENOENT ? 0 : errno;
        return none;
    }
    NativeFs::Info info = NativeFs::InfoOf(st);
    // The look did not follow the link, so even a link to a folder is Special here.
    info.isLink = S_ISLNK(st.st_mode);
    return info;
}

bool CDirectoryHandle::Names(QStringList &names, int *error) const
{
    names.clear();
    // closedir closes the descriptor it was given, so the listing gets a duplicate. The duplicate
    // shares its read position with m_fd, hence the rewind: a second call would otherwise start at
    // the end.
    const int fd = ::dup(m_fd);
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        if (fd >= 0) {
            ::close(fd);
        }
        return Done(false, error);
    }
    ::rewinddir(dir);
    std::vector<QByteArray> bytes;
    // readdir returns null both at the end and on failure; only errno tells them apart.
    errno = 0;
    while (const dirent *d = ::readdir(dir)) {
        const QByteArray name(d->d_name);
        if (name != "." && name != "..") {
            bytes.push_back(name);
        }
    }
    const int readError = errno;
    ::closedir(dir);
    std::sort(bytes.begin(), bytes.end());
    for (const QByteArray &name : bytes) {
        names.append(PathForms::FromNativeBytes(name));
    }
    errno = readError;
    return Done(readError == 0, error);
}

bool CDirectoryHandle::RemoveChild(const QString &name, bool folder, int *error) const
{
    return Done(::unlinkat(m_fd, PathForms::ToNativeBytes(name).constData(),
                           folder ? AT_REMOVEDIR : 0) == 0,
                error);
}

bool CDirectoryHandle::MakeChild(const QString &name, int *error) const
{
    return Done(::mkdirat(m_fd, PathForms::ToNativeBytes(name).constData(), 0777) == 0, error);
}

// The link is made under a temporary name and renamed over the final one, so an existing file or
// link is replaced in one step.
bool CDirectoryHandle::PlaceLink(const QString &name, const QString &text, int *error) const
{
    const QByteArray target = PathForms::ToNativeBytes(text);
    const QByteArray final = PathForms::ToNativeBytes(name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // At most 1 + 200 + 1 + 7 + 5 = 214 bytes, below the usual limit of 255 for a name.
        const QByteArray partial = '.' + final.left(200) + '.' +
                                   QByteArray::number(QRandomGenerator::global()->generate(), 36) +
                                   ".link";
        if (::symlinkat(target.constData(), m_fd, partial.constData()) != 0) {
            if (errno == EEXIST) {
                continue;
            }
            return Done(false, error);
        }
        if (::renameat(m_fd, partial.constData(), m_fd, final.constData()) != 0) {
            // The cleanup may overwrite errno, and the caller needs the reason the rename failed.
            const int failed = errno;
            ::unlinkat(m_fd, partial.constData(), 0);
            errno = failed;
            return Done(false, error);
        }
        return Done(true, error);
    }
    return Done(false, error);
}
