#pragma once

#include <QString>

#include <cstdint>
#include <memory>

class CDirectoryHandle;

// A file written beside its target and renamed over it at the end: readers see the old
// file or the whole new one, never half a script. The target's name is taken by its
// native bytes, like every path of NativeFs.
class CAtomicFile
{
public:
    CAtomicFile();
    ~CAtomicFile(); // without Commit() the partial file is removed
    CAtomicFile(const CAtomicFile &) = delete;
    CAtomicFile &operator=(const CAtomicFile &) = delete;
    CAtomicFile(CAtomicFile &&) = delete;
    CAtomicFile &operator=(CAtomicFile &&) = delete;

    // False with `error` (errno) set when nothing can be written beside the target. A
    // replaced file keeps its own permissions (and its owner, where the writer may give
    // it), a link replaced gives none of its target's;
    // a new file gets `newPermissions`, or the usual mode through the umask for -1. Never
    // setuid, setgid or sticky.
    bool Open(const QString &target, int *error = nullptr, int newPermissions = -1);
    // The same for `name` inside an open folder: written and renamed there, never through
    // a link.
    bool OpenIn(const CDirectoryHandle &folder, const QString &name, int *error = nullptr,
                int newPermissions = -1);
    bool Write(const char *data, std::int64_t size, int *error = nullptr);
    // Sets the last-write time, writes the data through and replaces the target.
    bool Commit(std::int64_t modifiedMs, int *error = nullptr);
    void Cancel();

private:
    // Opens the partial file beside `name` in the open directory.
    bool OpenPartial(const QString &name, int *error, int newPermissions);

    struct Private;
    std::unique_ptr<Private> d;
};
