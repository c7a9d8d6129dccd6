/*
 * Turns the hexadecimal text of an encrypted value back into readable text. The digits become
 * bytes through the code page, each 16 of them form one block, and each block is decrypted on its
 * own as two 32-bit halves. The joined output is cut at the first zero byte and decoded with the
 * same code page. Bad input is not reported, it only gives other text. The working buffers are
 * wiped before returning, but the returned string is the caller's to look after.
 */
#include "config/IniValueCipher.h"

#include "config/Blowfish.h"
#include "config/CodePage.h"
#include "config/SecureZero.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace {

// Two digits make a byte, and Blowfish works on blocks of 64 bits.
constexpr qsizetype kDigitsPerBlock = 16;
constexpr qsizetype kBytesPerBlock = 8;

// Any character is accepted: the writer only produces upper-case hex digits, and
// anything else just yields a meaningless byte instead of an error.
std::uint8_t DigitValue(std::uint8_t c)
{
    // 'A' is 65, so 65 - 55 = 10; '7' is 55, so 55 - 48 = 7.
    return (c >= 'A' && c <= 'F') ? static_cast<std::uint8_t>(c - 55)
                                  : static_cast<std::uint8_t>(c - '0');
}

std::uint32_t ReadLittleEndian(const std::uint8_t *p)
{
    // Bytes 01 02 00 00 give 0x0201. Widening before the shift keeps the top byte out of a signed
    // int's sign bit.
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

void WriteLittleEndian(std::uint32_t value, std::uint8_t *p)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

} // namespace

QString DecryptValue(const QString &hex, const QByteArray &key, const CCodePage &codePage)
{
    QByteArray digits = codePage.FromUnicode(hex);
    const qsizetype n = digits.size();
    // The plain text needs only n / 2 bytes; the extra one leaves room for the final zero even
    // when n is 0.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(n) + 1, 0);
    const auto *in = reinterpret_cast<const std::uint8_t *>(digits.constData());

    // The Blowfish key schedule is costly, so one cipher object serves all blocks.
    const CBlowfish cipher(std::span(reinterpret_cast<const std::uint8_t *>(key.constData()),
                                     static_cast<std::size_t>(key.size())));

    // Only whole blocks are defined; the writer always writes whole blocks, so trailing
    // digits of a partial block are dropped.
    const qsizetype blocks = n / kDigitsPerBlock;
    std::array<std::uint8_t, kBytesPerBlock> block{};
    for (qsizetype b = 0; b < blocks; ++b) {
        const std::uint8_t *src = in + b * kDigitsPerBlock;
        for (qsizetype i = 0; i < kBytesPerBlock; ++i) {
            // The digits '4' and '1' give 4 * 16 + 1 = 0x41. The cast drops whatever an odd
            // character carries above 8 bits.
            block[i] = static_cast<std::uint8_t>((DigitValue(src[2 * i]) << 4) +
                                                 DigitValue(src[2 * i + 1]));
        }
        std::uint32_t left = ReadLittleEndian(block.data());
        std::uint32_t right = ReadLittleEndian(block.data() + 4);
        cipher.DecryptBlock(left, right);
        WriteLittleEndian(left, out.data() + b * kBytesPerBlock);
        WriteLittleEndian(right, out.data() + b * kBytesPerBlock + 4);
        SecureZero(&left, sizeof left);
        SecureZero(&right, sizeof right);
    }
    out[static_cast<std::size_t>(blocks * kBytesPerBlock)] = 0;

    // The zero stored behind the last block ends the search at the latest there; with no whole
    // block the result is empty.
    const auto textEnd = std::find(out.begin(), out.end(), std::uint8_t{0});
    QString result = codePage.ToUnicode(QByteArrayView(out.data(), textEnd - out.begin()));

    // Must come after ToUnicode, which still reads from `out`.
    SecureZero(block.data(), block.size());
    SecureZero(out.data(), out.size());
    SecureZero(digits.data(), static_cast<std::size_t>(digits.size()));
    return result;
}
