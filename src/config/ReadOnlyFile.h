#pragma once

#include <QString>

#include <cstdint>
#include <memory>

// A regular file opened for reading, closed when the object goes away. Anything that
// is not a regular file (directory, pipe, device) does not open, so a checksum never
// blocks on a FIFO that happens to sit in the tree.
class CReadOnlyFile
{
public:
    CReadOnlyFile();
    ~CReadOnlyFile();
    CReadOnlyFile(const CReadOnlyFile &) = delete;
    CReadOnlyFile &operator=(const CReadOnlyFile &) = delete;
    CReadOnlyFile(CReadOnlyFile &&) = delete;
    CReadOnlyFile &operator=(CReadOnlyFile &&) = delete;

    bool Open(const QString &nativePath);
    // Fills `buffer` as far as the file allows, like fread: fewer bytes only at the end
    // of the file. -1 on a read error.
    std::int64_t ReadFull(void *buffer, std::int64_t size);
    void Close();

private:
    struct Handle; // the platform's: a descriptor, or a Qt file
    std::unique_ptr<Handle> m_handle;
};
