/*
 * Turns a text into the hex form of its encrypted code page bytes. The bytes are zero-padded to
 * whole blocks, each block is read as two 32-bit halves, encrypted in place and written out in the
 * same byte order.
 */
#include "IniValueEncrypt.h"

#include "config/Blowfish.h"
#include "config/CodePage.h"
#include "config/SecureZero.h"

#include <cstdint>
#include <span>

namespace {

constexpr qsizetype kBytesPerBlock = 8;

std::uint32_t ReadLittleEndian(const std::uint8_t *p)
{
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

void AppendHexLittleEndian(std::uint32_t value, QString &out)
{
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    // Lowest byte first, matching ReadLittleEndian: 0x12345678 becomes "78563412".
    for (int i = 0; i < 4; ++i) {
        const auto byte = static_cast<std::uint8_t>(value >> (8 * i));
        out.append(QChar(kDigits[byte >> 4]));
        out.append(QChar(kDigits[byte & 0x0F]));
    }
}

} // namespace

QString EncryptValue(const QString &plain, const QByteArray &key, const CCodePage &codePage)
{
    QByteArray bytes = codePage.FromUnicode(plain);
    // Rounds up to a multiple of 8: 5 bytes give 12 / 8 * 8 = 8, 8 stay 8, and 0 stay 0, so the
    // loop is skipped.
    const qsizetype padded = (bytes.size() + kBytesPerBlock - 1) / kBytesPerBlock * kBytesPerBlock;
    bytes.append(padded - bytes.size(), '\0');

    const CBlowfish cipher(std::span(reinterpret_cast<const std::uint8_t *>(key.constData()),
                                     static_cast<std::size_t>(key.size())));
    const auto *in = reinterpret_cast<const std::uint8_t *>(bytes.constData());

    QString hex;
    hex.reserve(padded * 2);
    for (qsizetype offset = 0; offset < padded; offset += kBytesPerBlock) {
        std::uint32_t left = ReadLittleEndian(in + offset);
        std::uint32_t right = ReadLittleEndian(in + offset + 4);
        cipher.EncryptBlock(left, right);
        AppendHexLittleEndian(left, hex);
        AppendHexLittleEndian(right, hex);
    }

    // Must follow the loop, because in points into this buffer.
    SecureZero(bytes.data(), static_cast<std::size_t>(bytes.size()));
    return hex;
}
