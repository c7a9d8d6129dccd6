// Where there are no descriptors: the path stands in for the open folder. A swap between
// a look and a change is not caught here; the checks by identity still are.
#include "config/DirectoryHandle.h"
#include "config/PathForms.h"

#include <QFile>

#include <algorithm>
#include <cerrno>

// m_fd is a marker here, 0 for open and -1 for closed, so there is nothing to release.
CDirectoryHandle::~CDirectoryHandle() = default;

CDirectoryHandle::CDirectoryHandle(CDirectoryHandle &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path))
{}

// Needs no self-move check: exchange stores -1 but returns the old value, which is then assigned
// back.
CDirectoryHandle &CDirectoryHandle::operator=(CDirectoryHandle &&other) noexcept
{
    m_fd = std::exchange(other.m_fd, -1);
    m_path = std::move(other.m_path);
    return *this;
}

CDirectoryHandle CDirectoryHandle::Open(const QString &path, int *error)
{
    CDirectoryHandle handle;
    const NativeFs::Info info = NativeFs::Stat(path);
    const bool ok = info.kind == NativeFs::Kind::Directory;
    // When Stat gives no errno, ENOTDIR stands for whatever is not a directory, an absent path
    // included.
    if (error != nullptr) {
        *error = ok ? 0 : (info.error != 0 ? info.error : ENOTDIR);
    }
    if (ok) {
        handle.m_fd = 0;
        handle.m_path = path;
    }
    return handle;
}

CDirectoryHandle CDirectoryHandle::OpenChild(const QString &name, int *error) const
{
    const QString path = PathForms::Join(m_path, name);
    // Open follows links, so a link has to be refused before it is called. ELOOP says why.
    if (NativeFs::Stat(path).isLink) {
        if (error != nullptr) {
            *error = ELOOP;
        }
        return {};
    }
    return Open(path, error);
}

bool CDirectoryHandle::IsOpen() const
{
    return m_fd >= 0;
}

// Looks the path up anew on each call, so it describes what is there now.
NativeFs::Info CDirectoryHandle::Info() const
{
    return NativeFs::Stat(m_path);
}

NativeFs::Info CDirectoryHandle::ChildInfo(const QString &name) const
{
    NativeFs::Info info = NativeFs::Stat(PathForms::Join(m_path, name));
    // Stat gives the kind of the link's target. Special keeps a caller from taking a link to a
    // folder for a folder.
    if (info.isLink) {
        info.kind = NativeFs::Kind::Special;
    }
    return info;
}

bool CDirectoryHandle::Names(QStringList &names, int *error) const
{
    names.clear();
    std::vector<NativeFs::Entry> entries;
    if (!NativeFs::List(m_path, entries, false, error)) {
        return false;
    }
    for (const NativeFs::Entry &entry : entries) {
        names.append(entry.name);
    }
    // Sorted by native bytes because QString compares UTF-16 units: U+1F4C1 starts with the unit
    // D83D and would come before U+FF5E, while its bytes (F0...) come after (EF...).
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return PathForms::ToNativeBytes(a) < PathForms::ToNativeBytes(b);
    });
    return true;
}

bool CDirectoryHandle::RemoveChild(const QString &name, bool folder, int *error) const
{
    // The caller chooses the call by `folder`; the entry's own kind is not looked at.
    const QString path = PathForms::Join(m_path, name);
    return folder ? NativeFs::RemoveDirectory(path, error) : NativeFs::RemoveFile(path, error);
}

bool CDirectoryHandle::MakeChild(const QString &name, int *error) const
{
    return NativeFs::MakeDirectory(PathForms::Join(m_path, name), error);
}

bool CDirectoryHandle::PlaceLink(const QString &name, const QString &text, int *error) const
{
    const QString path = PathForms::Join(m_path, name);
    // QFile::link does not overwrite, so an existing entry is removed first. Exists also sees a
    // dangling link, which would block the new one as well.
    const bool ok =
        (!NativeFs::Exists(path) || NativeFs::RemoveFile(path, error)) && QFile::link(text, path);
    // QFile::link leaves no errno, so EIO stands in, while an error from RemoveFile is kept. The
    // value is read here but not set on success: callers must pass it in as 0.
    if (error != nullptr && !ok && *error == 0) {
        *error = EIO;
    }
    return ok;
}
