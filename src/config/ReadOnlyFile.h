#pragma once

#include "config/NativeFs.h"

#include <QString>

#include <cstdint>
#include <memory>

class CDirectoryHandle;

// A regular file opened for reading, closed when the object goes away. Anything that
// is not a regular file (directory, pipe, device), and anything in the kernel's own file
// systems, does not open: a checksum never blocks on a FIFO that happens to sit in the
// tree, and never starts a device. What is opened is decided by the open descriptor, not
// by an earlier look at the name, which could since lead elsewhere.
class CReadOnlyFile
{
public:
    CReadOnlyFile();
    ~CReadOnlyFile();
    CReadOnlyFile(const CReadOnlyFile &) = delete;
    CReadOnlyFile &operator=(const CReadOnlyFile &) = delete;
    CReadOnlyFile(CReadOnlyFile &&) = delete;
    CReadOnlyFile &operator=(CReadOnlyFile &&) = delete;

    enum class Links
    {
        Follow,   // the name may be a link: its target is opened
        NoFollow, // a walk saw a regular file here: a link there now does not open
    };
    bool Open(const QString &nativePath, Links links = Links::Follow);
    // The regular file `name` in an open folder, never through a link.
    bool OpenIn(const CDirectoryHandle &folder, const QString &name);
    // The open file itself (which file it is, its size and time now); kind None when
    // nothing is open.
    NativeFs::Info Info() const;
    // Its size when it was opened: what a bounded read takes at most.
    std::int64_t SizeAtOpen() const;
    // Whether its size or last-write time now differ from when it was opened: what was
    // read may not be the file as it is.
    bool ChangedSinceOpen() const;
    // Fills `buffer` as far as the file allows, like fread: fewer bytes only at the end
    // of the file. -1 on a read error.
    std::int64_t ReadFull(void *buffer, std::int64_t size);
    // Whether the system holds the whole file in memory, so that reading it does not wait
    // for a disk; Unknown where it cannot be told.
    enum class Cache
    {
        All,
        NotAll,
        Unknown,
    };
    Cache InMemory() const;
    // Asks the system to start reading the first `bytes` now, for a read soon after: a
    // cold disk then fetches many files at once instead of one after the other.
    void ReadSoon(std::int64_t bytes);
    void Close();

private:
    // Keeps an opened descriptor when it is a readable regular file.
    bool Take(int fd);

    struct Handle; // the platform's: a descriptor, or a Qt file
    std::unique_ptr<Handle> m_handle;
};
