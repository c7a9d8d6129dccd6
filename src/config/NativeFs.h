#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

// The file system by the native bytes of each name. Qt's own directory iteration drops
// entries whose names are not valid UTF-8, and a path of PATH_MAX bytes or more cannot
// be opened in one call; both would hide a file from the guard. Paths are native
// QStrings as PathForms::FromNativeBytes makes them, so every name round-trips.
namespace NativeFs {

enum class Kind
{
    None,      // nothing there
    File,      // a regular file (also through a link)
    Directory, // a directory (also through a link)
    Special,   // a pipe, socket or device, or a link that leads nowhere
};

struct Info
{
    Kind kind = Kind::None;
    bool isLink = false;         // the entry itself is a symbolic link
    std::uint64_t size = 0;      // bytes
    std::int64_t modifiedMs = 0; // last write, milliseconds since 1970 (UTC)
    std::uint64_t device = 0;    // with `inode`: which directory this is
    std::uint64_t inode = 0;
    std::uint32_t permissions = 0; // the mode's permission bits (07777); 0 where unknown
    int error = 0;                 // why `kind` is None (errno), 0 when it is simply absent
    // It lies in one of the kernel's own file systems (/proc, /sys, /dev and those mounted
    // below them): what is read there describes the machine, not the tree, and reading may
    // act or never end.
    bool kernelFs = false;
};

struct Entry
{
    QString name;
    Info info; // with `withInfo` false only `kind` is known for most entries
};

// What is at `path`, following links; a link that leads nowhere is Special with isLink.
Info Stat(const QString &path);
// True when there is an entry of that name, a dangling link too.
bool Exists(const QString &path);

// Every entry of `directory` but "." and "..", in the order of the file system. An entry
// that vanishes while it is read is left out. False, with `error` (errno) set, when the
// directory cannot be opened or read to its end; `self` receives the directory's own
// identity (device and inode) when it opened.
bool List(const QString &directory, std::vector<Entry> &entries, bool withInfo,
          int *error = nullptr, Info *self = nullptr);
// Stat of each of `names` in `directory`, in order, through one opening of the directory;
// stops when `each` returns false. A name that is gone gives Kind::None.
void StatEach(const QString &directory, const QStringList &names,
              const std::function<bool(qsizetype index, const Info &info)> &each);

// An absolute path for `path`: a relative one below the working directory (as the
// system names it, by its bytes), without "." names or doubled separators.
QString AbsolutePath(const QString &path);

// The path with every link and "." or ".." resolved; "" when it does not exist.
QString CanonicalPath(const QString &path);

bool MakeDirectory(const QString &path, int *error = nullptr);
// Removes a file or a link (never what the link points to).
bool RemoveFile(const QString &path, int *error = nullptr);
bool RemoveDirectory(const QString &path, int *error = nullptr);

// The system's text for an errno value.
QString ErrorText(int error);

} // namespace NativeFs
