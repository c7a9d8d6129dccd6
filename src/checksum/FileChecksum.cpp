#include "checksum/FileChecksum.h"

#include "checksum/Md5.h"
#include "config/CodePage.h"
#include "config/PathForms.h"
#include "config/ReadOnlyFile.h"

#include <array>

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

QString ChecksumText(Md5Context &context)
{
    Md5Digest digest{};
    Md5Final(context, digest);
    char text[33];
    return QString::fromLatin1(Md5ToHex(digest, text), 32);
}
