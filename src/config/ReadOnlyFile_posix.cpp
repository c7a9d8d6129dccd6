#include "config/PosixPath.h"
#include "config/ReadOnlyFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr off_t kSequentialFrom = off_t{256} << 10;

} // namespace

struct CReadOnlyFile::Handle
{
    CUniqueFd fd;
};

CReadOnlyFile::CReadOnlyFile() : m_handle(std::make_unique<Handle>()) {}

CReadOnlyFile::~CReadOnlyFile() = default;

bool CReadOnlyFile::Open(const QString &nativePath)
{
    Close();
    const CPosixPath path(nativePath);
    if (path.Error() != 0) {
        return false;
    }
    // A device is never opened: opening one alone can start something (a tape, a watchdog).
    struct stat before
    {};
    if (::fstatat(path.Dir(), path.Name(), &before, 0) != 0 || !S_ISREG(before.st_mode)) {
        return false;
    }
    // O_NONBLOCK keeps open() from waiting for a writer when the name is a FIFO.
    int fd = -1;
    do {
        fd = ::openat(path.Dir(), path.Name(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return false;
    }
    struct stat st
    {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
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
    return true;
}

std::int64_t CReadOnlyFile::ReadFull(void *buffer, std::int64_t size)
{
    const int fd = m_handle->fd.Get();
    if (fd < 0) {
        return -1;
    }
    auto *out = static_cast<char *>(buffer);
    std::int64_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, out + done, static_cast<size_t>(size - done));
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
    }
    return done;
}

void CReadOnlyFile::Close()
{
    m_handle->fd.Reset();
}
