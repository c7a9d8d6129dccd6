/*
 * Splits a native path into an open directory and a remaining name short enough for one *at()
 * call. The constructor opens leading pieces in turn, each relative to the one before, and holds
 * only the newest descriptor. The destructor closes it.
 */
#include "config/PosixPath.h"

#include "config/PathForms.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace {

#ifdef O_PATH
constexpr int kDirectoryLookup = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kDirectoryLookup = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

} // namespace

void CUniqueFd::Reset(int fd)
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = fd;
}

CPosixPath::CPosixPath(const QString &nativePath) : m_name(PathForms::ToNativeBytes(nativePath))
{
    qsizetype start = 0;
    while (m_name.size() - start >= PATH_MAX) {
        // The longest leading piece that ends before a separator and fits in one call.
        const qsizetype cut = m_name.lastIndexOf('/', start + PATH_MAX - 2);
        // No separator beyond the start of the window: a single name fills it, so there is nowhere
        // to split.
        if (cut <= start) {
            m_error = ENAMETOOLONG;
            break;
        }
        const QByteArray piece = m_name.mid(start, cut - start);
        int next = -1;
        do {
            next = ::openat(m_dir, piece.constData(), kDirectoryLookup);
        } while (next < 0 && errno == EINTR);
        // Saved first, because close() may overwrite errno.
        const int openError = errno;
        if (m_dir != AT_FDCWD) {
            ::close(m_dir);
        }
        m_dir = next;
        if (next < 0) {
            // Back to the value that the destructor does not close.
            m_dir = AT_FDCWD;
            m_error = openError;
            break;
        }
        start = cut + 1;
    }
    if (m_error != 0) {
        m_name = QByteArray(); // nothing is opened by a path that could not be reached
        return;
    }
    m_name = m_name.mid(start);
}

CPosixPath::~CPosixPath()
{
    if (m_dir != AT_FDCWD) {
        ::close(m_dir);
    }
}
