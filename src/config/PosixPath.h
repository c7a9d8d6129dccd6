#pragma once

#include "config/NativeFs.h"

#include <QByteArray>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

// POSIX only: a path as the *at() calls take it. A path of PATH_MAX bytes or more is
// opened piece by piece, each piece relative to the directory opened before it, so a
// deep tree is walked instead of failing with ENAMETOOLONG.
class CPosixPath
{
public:
    explicit CPosixPath(const QString &nativePath);
    ~CPosixPath();
    CPosixPath(const CPosixPath &) = delete;
    CPosixPath &operator=(const CPosixPath &) = delete;
    CPosixPath(CPosixPath &&) = delete;
    CPosixPath &operator=(CPosixPath &&) = delete;

    // 0, or the errno of opening the leading pieces.
    int Error() const { return m_error; }
    // AT_FDCWD or the open directory that Name() is relative to.
    int Dir() const { return m_dir; }
    const char *Name() const { return m_name.constData(); }

private:
    int m_dir = AT_FDCWD;
    int m_error = 0;
    QByteArray m_name;
};

// An open file descriptor, closed when it goes.
class CUniqueFd
{
public:
    CUniqueFd() = default;
    explicit CUniqueFd(int fd) : m_fd(fd) {}
    ~CUniqueFd() { Reset(); }
    CUniqueFd(const CUniqueFd &) = delete;
    CUniqueFd &operator=(const CUniqueFd &) = delete;
    CUniqueFd(CUniqueFd &&other) noexcept : m_fd(other.Release()) {}
    CUniqueFd &operator=(CUniqueFd &&other) noexcept
    {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }

    int Get() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void Reset(int fd = -1);

private:
    int m_fd = -1;
};

// True for the device of /proc, /sys or /dev.
bool OnKernelDevice(dev_t device);
// True when the open `fd` lies in one of the kernel's own file systems (/proc, /sys, /dev
// or one of their kind mounted elsewhere), or when that cannot be told.
bool OnKernelFileSystem(int fd);

namespace NativeFs {
// What a stat() of an entry says, as Info (its `isLink` left to the caller).
Info InfoOf(const struct stat &st);
} // namespace NativeFs
