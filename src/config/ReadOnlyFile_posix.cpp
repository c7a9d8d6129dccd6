#include "config/DirectoryHandle.h"
#include "config/PathForms.h"
#include "config/PosixPath.h"
#include "config/ReadOnlyFile.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

namespace {

constexpr off_t kSequentialFrom = off_t{256} << 10;

} // namespace

struct CReadOnlyFile::Handle
{
    CUniqueFd fd;
    std::int64_t size = 0;       // as the open file said
    std::int64_t modifiedNs = 0; // likewise
    std::int64_t position = 0;   // bytes read so far
};

namespace {

std::int64_t ModifiedNs(const struct stat &st)
{
    return std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
}

} // namespace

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
    m_handle->modifiedNs = ModifiedNs(st);
    m_handle->position = 0;
    return true;
}

std::int64_t CReadOnlyFile::ReadFull(void *buffer, std::int64_t size)
{
    Handle &handle = *m_handle;
    if (!handle.fd.IsOpen()) {
        return -1;
    }
    auto *out = static_cast<char *>(buffer);
    std::int64_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(handle.fd.Get(), out + done, static_cast<size_t>(size - done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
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

namespace {

// The kernel's question "how much of this range is in memory" (Linux 6.5), numbered here
// for older headers; -1 where there is none.
#if defined(__linux__) && defined(__NR_cachestat)
constexpr long kCacheStat = __NR_cachestat;
#elif defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
constexpr long kCacheStat = 451;
#else
constexpr long kCacheStat = -1;
#endif
struct CacheRange
{
    std::uint64_t offset;
    std::uint64_t length;
};
struct CacheState
{
    std::uint64_t cached;
    std::uint64_t dirty;
    std::uint64_t writeback;
    std::uint64_t evicted;
    std::uint64_t recentlyEvicted;
};
// Cleared at the first kernel that does not know the question.
std::atomic<bool> g_cacheStates{kCacheStat >= 0};

} // namespace

CReadOnlyFile::Cache CReadOnlyFile::InMemory() const
{
#ifdef __linux__
    const Handle &handle = *m_handle;
    if (!g_cacheStates || !handle.fd.IsOpen()) {
        return Cache::Unknown;
    }
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::int64_t pages = (handle.size + page - 1) / page;
    CacheRange range{0, static_cast<std::uint64_t>(pages * page)};
    CacheState state{};
    if (::syscall(kCacheStat, handle.fd.Get(), &range, &state, 0) != 0) {
        if (errno == ENOSYS) {
            g_cacheStates = false;
        }
        return Cache::Unknown;
    }
    return state.cached >= static_cast<std::uint64_t>(pages) ? Cache::All : Cache::NotAll;
#else
    return Cache::Unknown;
#endif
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

std::int64_t CReadOnlyFile::SizeAtOpen() const
{
    return m_handle->size;
}

bool CReadOnlyFile::ChangedSinceOpen() const
{
    struct stat st
    {};
    return !m_handle->fd.IsOpen() || ::fstat(m_handle->fd.Get(), &st) != 0 ||
           st.st_size != m_handle->size || ModifiedNs(st) != m_handle->modifiedNs;
}

void CReadOnlyFile::Close()
{
    m_handle->fd.Reset();
}
