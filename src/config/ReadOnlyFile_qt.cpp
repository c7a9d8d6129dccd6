/*
 * Reads regular files through an unbuffered QFile, with file details looked up by name. Open
 * checks the name first, then stores the file and a snapshot of its details, with which
 * ChangedSinceOpen compares a later lookup. OpenIn goes through Open with links refused.
 */
#include "config/DirectoryHandle.h"
#include "config/PathForms.h"
#include "config/ReadOnlyFile.h"

#include <QFile>
#include <QFileInfo>

// Platforms without POSIX calls: Qt's own file access.
struct CReadOnlyFile::Handle
{
    std::unique_ptr<QFile> file;
    NativeFs::Info opened; // as it was when opened
};

CReadOnlyFile::CReadOnlyFile() : m_handle(std::make_unique<Handle>()) {}

CReadOnlyFile::~CReadOnlyFile() = default;

bool CReadOnlyFile::Open(const QString &nativePath, Links links)
{
    Close();
    const QFileInfo info(nativePath);
    // isFile() follows links and is true for a link to a regular file, so NoFollow needs the
    // second test.
    if (!info.isFile() || (links == Links::NoFollow && info.isSymLink())) {
        return false;
    }
    auto file = std::make_unique<QFile>(nativePath);
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        return false;
    }
    m_handle->file = std::move(file);
    // Info() takes the name from m_handle->file, so the file has to be stored before this.
    m_handle->opened = Info();
    return true;
}

bool CReadOnlyFile::OpenIn(const CDirectoryHandle &folder, const QString &name)
{
    return Open(PathForms::Join(folder.Path(), name), Links::NoFollow);
}

bool CReadOnlyFile::Take(int /*fd*/)
{
    return false; // no descriptors here
}

NativeFs::Info CReadOnlyFile::Info() const
{
    return m_handle->file ? NativeFs::Stat(m_handle->file->fileName()) : NativeFs::Info();
}

std::int64_t CReadOnlyFile::SizeAtOpen() const
{
    return static_cast<std::int64_t>(m_handle->opened.size);
}

bool CReadOnlyFile::ChangedSinceOpen() const
{
    const NativeFs::Info now = Info();
    return now.size != m_handle->opened.size || now.modifiedMs != m_handle->opened.modifiedMs;
}

std::int64_t CReadOnlyFile::ReadFull(void *buffer, std::int64_t size)
{
    QFile *file = m_handle->file.get();
    if (file == nullptr) {
        return -1;
    }
    auto *out = static_cast<char *>(buffer);
    std::int64_t done = 0;
    // One read may deliver less than asked, so only 0 counts as the end: 100 bytes wanted from a
    // 60-byte file gives 60.
    while (done < size) {
        const qint64 n = file->read(out + done, size - done);
        if (n < 0) {
            // An error after some bytes still gives -1, not the partial count.
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += n;
    }
    return done;
}

CReadOnlyFile::Cache CReadOnlyFile::InMemory() const
{
    return Cache::Unknown;
}

void CReadOnlyFile::ReadSoon(std::int64_t /*bytes*/)
{
    // No portable way to ask: the read itself fetches.
}

void CReadOnlyFile::Close()
{
    m_handle->file.reset();
}
