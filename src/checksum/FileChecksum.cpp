#include "checksum/FileChecksum.h"

#include "checksum/Md5.h"
#include "checksum/Md5Multi.h"
#include "config/CodePage.h"
#include "config/PathForms.h"
#include "config/ReadOnlyFile.h"

#include <array>
#include <span>
#include <vector>

QByteArray ChecksumKeyBytes(const QString &fullNativePath, const QString &installDir,
                            const CCodePage &codePage)
{
    QByteArray key =
        codePage.FromUnicode(PathForms::RelativeProductPath(fullNativePath, installDir, codePage));
    codePage.ToLowerInPlace(key);
    return key;
}

QString FileChecksum(const QString &fullNativePath, const QString &installDir,
                     const CCodePage &codePage)
{
    const QByteArray key = ChecksumKeyBytes(fullNativePath, installDir, codePage);
    Md5Context context{};
    Md5Init(context);
    Md5Update(context, key.constData(), static_cast<std::uint32_t>(key.size()));

    CReadOnlyFile file;
    if (!file.Open(fullNativePath)) {
        return {};
    }
    std::array<char, kChecksumChunkSize> chunk; // NOLINT(cppcoreguidelines-pro-type-member-init)
    for (;;) {
        const std::int64_t n = file.ReadFull(chunk.data(), kChecksumChunkSize);
        if (n < 0) {
            // A checksum of half a file would be recorded or compared as if it were the
            // file's; a read error means the file could not be read.
            return {};
        }
        Md5Update(context, chunk.data(), static_cast<std::uint32_t>(n));
        if (n < kChecksumChunkSize) {
            break;
        }
    }
    return ChecksumText(context);
}

QStringList FileChecksums(const QStringList &paths, const QString &installDir,
                          const CCodePage &codePage)
{
    QStringList checksums(paths.size());
    std::vector<QByteArray> messages;
    std::vector<qsizetype> owners;
    messages.reserve(static_cast<std::size_t>(paths.size()));
    std::vector<char> chunk(static_cast<std::size_t>(kChecksumChunkSize));
    for (qsizetype i = 0; i < paths.size(); ++i) {
        QByteArray message = ChecksumKeyBytes(paths[i], installDir, codePage);
        CReadOnlyFile file;
        if (!file.Open(paths[i])) {
            continue; // stays ""
        }
        bool failed = false;
        bool alone = false;
        for (;;) {
            const std::int64_t n = file.ReadFull(chunk.data(), kChecksumChunkSize);
            if (n < 0) {
                failed = true; // no checksum of half a file
                break;
            }
            message.append(chunk.data(), static_cast<qsizetype>(n));
            if (n < kChecksumChunkSize) {
                break;
            }
            if (message.size() > kChecksumInMemory) {
                alone = true;
                break;
            }
        }
        if (failed) {
            continue;
        }
        if (!alone) {
            messages.push_back(std::move(message));
            owners.push_back(i);
            continue;
        }
        // Too large to keep: what was read goes first, the rest follows chunk by chunk.
        Md5Context context{};
        Md5Init(context);
        Md5Update(context, message.constData(), static_cast<std::uint32_t>(message.size()));
        message = QByteArray();
        for (;;) {
            const std::int64_t n = file.ReadFull(chunk.data(), kChecksumChunkSize);
            if (n < 0) {
                failed = true;
                break;
            }
            Md5Update(context, chunk.data(), static_cast<std::uint32_t>(n));
            if (n < kChecksumChunkSize) {
                break;
            }
        }
        if (!failed) {
            checksums[i] = ChecksumText(context);
        }
    }
    std::vector<std::span<const std::uint8_t>> spans;
    spans.reserve(messages.size());
    for (const QByteArray &message : messages) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): bytes as bytes
        spans.emplace_back(reinterpret_cast<const std::uint8_t *>(message.constData()),
                           static_cast<std::size_t>(message.size()));
    }
    std::vector<Md5Digest> digests(messages.size());
    Md5Many(spans, digests);
    char text[33];
    for (std::size_t m = 0; m < digests.size(); ++m) {
        checksums[owners[m]] = QString::fromLatin1(Md5ToHex(digests[m], text), 32);
    }
    return checksums;
}

QString ChecksumText(Md5Context &context)
{
    Md5Digest digest{};
    Md5Final(context, digest);
    char text[33];
    return QString::fromLatin1(Md5ToHex(digest, text), 32);
}
