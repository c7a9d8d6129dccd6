#pragma once

#include "checksum/ContentDigest.h"

#include <QString>
#include <QStringList>

#include <array>
#include <climits>
#include <cstdint>
#include <vector>

class CCodePage;
class IContentKeeper;
struct Md5Context;

// Bytes per read; the product reads 0x20004, not 0x20000, and so do we.
inline constexpr qint64 kChecksumChunkSize = 131076;

// MD5 of the lower-cased product-form path relative to the installation directory (in
// the code page), followed by the file's bytes; 32 lower-case hex digits. "" when the
// file cannot be opened or read.
QString FileChecksum(const QString &fullNativePath, const QString &installDir,
                     const CCodePage &codePage);

// FileChecksum of each file, the small ones read into memory and hashed side by side
// (several files per vector lane set); the results in the order of `paths`.
// `keeper`, when given, is offered each file's bytes.
QStringList FileChecksums(const QStringList &paths, const QString &installDir,
                          const CCodePage &codePage, IContentKeeper *keeper = nullptr);
// A file to hash, and the paths whose checksums its bytes give: one read, one digest per
// key path (the path is part of what is hashed).
struct ChecksumSource
{
    QString path;         // what is opened
    bool regular = false; // a walk saw a regular file there: a link now does not open
    QStringList keyPaths; // empty: `path` alone
};
// The checksums of each source's key paths, 32 digits each, one after the other; "" for
// a source that cannot be read.
QStringList FileChecksums(const std::vector<ChecksumSource> &sources, const QString &installDir,
                          const CCodePage &codePage, IContentKeeper *keeper = nullptr);
// What one read of a source gives: its checksum under each key path (32 digits each, one
// after the other; "" for a source that cannot be read) and, where asked for, the digest
// of its bytes.
struct HashedFile
{
    // What keeps the checksums from standing for the file.
    enum class Note : std::uint8_t
    {
        None,
        TooLarge,          // larger than the limit: not read at all
        ChangedDuringRead, // its size or time changed while it was read
    };

    QString checksums;
    ContentDigest content;
    Note note = Note::None;
};
inline constexpr std::int64_t kNoSizeLimit = INT64_MAX;
// FileChecksums of `sources` with, when `withContent`, each source's ContentDigest made
// from the same read. A file is read no further than its size when it was opened, and not
// at all when that is above `maxBytes`.
std::vector<HashedFile> HashFiles(const std::vector<ChecksumSource> &sources,
                                  const QString &installDir, const CCodePage &codePage,
                                  IContentKeeper *keeper, bool withContent,
                                  std::int64_t maxBytes = kNoSizeLimit);
// One file, as FileChecksum reads it, with the digest of its bytes.
HashedFile HashFile(const QString &fullNativePath, const QString &installDir,
                    const CCodePage &codePage, std::int64_t maxBytes = kNoSizeLimit);
// Files up to this size are hashed in memory with the others; larger ones alone.
inline constexpr qint64 kChecksumInMemory = qint64{1} << 20;

// Finishes the digest and returns it as the checksum text (32 lower-case hex digits).
QString ChecksumText(Md5Context &context);

// The 16 bytes of a checksum text; false for a text that is not 32 ASCII hex digits
// (lower case only unless `eitherCase`).
bool ChecksumBytes(QStringView text, std::array<std::uint8_t, 16> &bytes, bool eitherCase);

// The bytes that go into the digest before the file's contents.
QByteArray ChecksumKeyBytes(const QString &fullNativePath, const QString &installDir,
                            const CCodePage &codePage);
