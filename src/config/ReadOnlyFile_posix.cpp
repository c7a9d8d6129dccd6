#include "config/DirectoryHandle.h"
#include "config/PathForms.h"
#include "config/PosixPath.h"
#include "config/ReadOnlyFile.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr off_t kSequentialFrom = off_t{256} << 10;

} // namespace

struct CReadOnlyFile::Handle
{
    CUniqueFd fd;
    std::int64_t size = 0;     // as the open file said
    std::int64_t position = 0; // bytes read so far
};

CReadOnlyFile::CReadOnlyFile() : m_handle(std::make_unique<Handle>()) {}

CReadOnlyFile::~CReadOnlyFile() = default;

namespace {

constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

int OpenAt(int dir, const char *name, int flags)
{
    int fd = -1;
    do {
        fd = ::openat(dir, name, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A regular file outside the kernel's file systems; by type too where a link may have led
// to one mounted anywhere.
bool IsReadable(int fd, struct stat &st, bool byType)
{
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !OnKernelDevice(st.st_dev) &&
           !(byType && OnKernelFileSystem(fd));
}

// The target of a name that may be a link, without opening anything but that: the name
// is resolved once into a path descriptor (which opens no device), judged by it, and the
// very same file reopened for reading through /proc.
int OpenThroughLink(const CPosixPath &path)
{
    const CUniqueFd located(OpenAt(path.Dir(), path.Name(), O_PATH | O_CLOEXEC));
    struct stat st
    {};
    if (!located.IsOpen() || !IsReadable(located.Get(), st, true)) {
        return -1;
    }
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(located.Get());
    int fd = OpenAt(AT_FDCWD, self.constData(), kReadFlags);
    if (fd < 0 && errno == ENOENT) {
        // No /proc: the name once more, held to the file judged above.
        fd = OpenAt(path.Dir(), path.Name(), kReadFlags);
    }
    struct stat opened
    {};
    if (fd >= 0 && (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev ||
                    opened.st_ino != st.st_ino || !S_ISREG(opened.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool CReadOnlyFile::Open(const QString &nativePath, Links links)
{
    Close();
    const CPosixPath path(nativePath);
    if (path.Error() != 0) {
        return false;
    }
    int fd = -1;
    if (links == Links::NoFollow) {
        // O_NONBLOCK: a FIFO put here since does not wait for a writer; O_NOCTTY: a
        // terminal does not become ours.
        fd = OpenAt(path.Dir(), path.Name(), kReadFlags | O_NOFOLLOW);
    } else {
        fd = OpenThroughLink(path);
    }
    return Take(fd);
}

bool CReadOnlyFile::OpenIn(const CDirectoryHandle &folder, const QString &name)
{
    Close();
    return Take(OpenAt(folder.Descriptor(), PathForms::ToNativeBytes(name).constData(),
                       kReadFlags | O_NOFOLLOW));
}

bool CReadOnlyFile::Take(int fd)
{
    if (fd < 0) {
        return false;
    }
    struct stat st
    {};
    if (!IsReadable(fd, st, false)) {
        ::close(fd);
        return false;
    }
#ifdef POSIX_FADV_SEQUENTIAL
    // A small file is read in one go whatever the advice: the call would only cost time.
    if (st.st_size > kSequentialFrom) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
#endif
    m_handle->fd.Reset(fd);
    m_handle->size = st.st_size;
    m_handle->position = 0;
    return true;
}

namespace {

// A read that may not wait for the disk: bytes, or -1 with errno (EAGAIN: not cached).
ssize_t ReadNow(int fd, char *out, std::int64_t size, bool cachedOnly)
{
#ifdef RWF_NOWAIT
    if (cachedOnly) {
        iovec part{out, static_cast<size_t>(size)};
        return ::preadv2(fd, &part, 1, -1, RWF_NOWAIT);
    }
#else
    if (cachedOnly) {
        errno = EOPNOTSUPP;
        return -1;
    }
#endif
    return ::read(fd, out, static_cast<size_t>(size));
}

// Whether reads that never wait are worth trying: cleared at the first system that
// refuses them.
std::atomic<bool> g_readsWithoutWait{true};

} // namespace

std::int64_t CReadOnlyFile::Read(void *buffer, std::int64_t size, bool cachedOnly, bool *waits)
{
    Handle &handle = *m_handle;
    if (!handle.fd.IsOpen()) {
        return -1;
    }
    auto *out = static_cast<char *>(buffer);
    std::int64_t done = 0;
    while (done < size) {
        const ssize_t n = ReadNow(handle.fd.Get(), out + done, size - done, cachedOnly);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (cachedOnly && errno != EIO) {
                // Not in the cache, or a file system that cannot tell (EOPNOTSUPP): the
                // rest is for a read that waits. A system without such reads is not asked
                // again.
                if (errno == ENOSYS || errno == EINVAL) {
                    g_readsWithoutWait = false;
                }
                *waits = true;
                return done;
            }
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += n;
        handle.position += n;
        // A short read that ends where the file ended when it was opened is its end: no
        // further read needed to be told so. Anywhere else (the file grew, a file system
        // that reads in pieces) the next read decides.
        if (done < size && handle.position == handle.size) {
            break;
        }
    }
    return done;
}

std::int64_t CReadOnlyFile::ReadFull(void *buffer, std::int64_t size)
{
    return Read(buffer, size, false, nullptr);
}

std::int64_t CReadOnlyFile::ReadCached(void *buffer, std::int64_t size, bool &waits)
{
    waits = false;
    if (!g_readsWithoutWait) {
        waits = m_handle->fd.IsOpen();
        return m_handle->fd.IsOpen() ? 0 : -1;
    }
    return Read(buffer, size, true, &waits);
}

void CReadOnlyFile::ReadSoon(std::int64_t bytes)
{
#ifdef POSIX_FADV_WILLNEED
    if (m_handle->fd.IsOpen()) {
        ::posix_fadvise(m_handle->fd.Get(), 0, static_cast<off_t>(bytes), POSIX_FADV_WILLNEED);
    }
#else
    (void)bytes;
#endif
}

NativeFs::Info CReadOnlyFile::Info() const
{
    struct stat st
    {};
    if (!m_handle->fd.IsOpen() || ::fstat(m_handle->fd.Get(), &st) != 0) {
        return {};
    }
    return NativeFs::InfoOf(st);
}

void CReadOnlyFile::Close()
{
    m_handle->fd.Reset();
}
