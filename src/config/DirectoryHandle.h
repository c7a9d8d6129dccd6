#pragma once

#include "config/NativeFs.h"

#include <QString>
#include <QStringList>

// A folder held open, so that what is done inside it happens there and nowhere else: a
// name swapped for a link between a look and a change is never followed, and a folder
// replaced by another is told by its identity. POSIX keeps the descriptor; elsewhere the
// path stands in for it.
class CDirectoryHandle
{
public:
    CDirectoryHandle() = default;
    ~CDirectoryHandle();
    CDirectoryHandle(const CDirectoryHandle &) = delete;
    CDirectoryHandle &operator=(const CDirectoryHandle &) = delete;
    CDirectoryHandle(CDirectoryHandle &&other) noexcept;
    CDirectoryHandle &operator=(CDirectoryHandle &&other) noexcept;

    // The folder at `path`, links on the way followed as the user named it.
    static CDirectoryHandle Open(const QString &path, int *error = nullptr);
    // The folder `name` inside this one; never through a link.
    CDirectoryHandle OpenChild(const QString &name, int *error = nullptr) const;
    bool IsOpen() const;

    // The folder itself.
    NativeFs::Info Info() const;
    // The entry `name` itself, a link as the link (isLink, kind Special); Kind::None when
    // it is gone.
    NativeFs::Info ChildInfo(const QString &name) const;
    // The names in the folder but "." and "..", sorted by their bytes; false when it
    // cannot be read to its end.
    bool Names(QStringList &names, int *error = nullptr) const;
    // Removes the entry `name` itself: a file or a link (never what it leads to), or an
    // empty folder.
    bool RemoveChild(const QString &name, bool folder, int *error = nullptr) const;
    // Creates the folder `name` inside this one.
    bool MakeChild(const QString &name, int *error = nullptr) const;
    // Puts a link `name` leading to `text` here, in place of a file or link of that name
    // (made beside it and renamed over it).
    bool PlaceLink(const QString &name, const QString &text, int *error = nullptr) const;

    // The path it was opened by (for messages, and where there are no descriptors).
    const QString &Path() const { return m_path; }
    // The descriptor where there is one, else -1.
    int Descriptor() const { return m_fd; }

private:
    int m_fd = -1;
    QString m_path;
};
