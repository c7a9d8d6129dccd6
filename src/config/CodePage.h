#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <span>

// The single-byte code page in which the product hashes paths, stores INI values and
// compares password hashes. Conversion and case mapping are our own tables, so the
// bytes are the same on every platform and under every locale.
class CCodePage
{
public:
    // Supported code pages (setting "CodePage"); nullptr for any other number.
    static const CCodePage *ForId(int id);
    static const CCodePage &Windows1252();

    int Id() const { return m_id; }

    // One entry of the platform's best-fit conversion: the byte a character becomes.
    struct BestFit
    {
        char16_t unicode;
        std::uint8_t byte;
    };

    // As Windows converts with its default flags: a character without a byte of its own
    // becomes a similar one by the best-fit table ("Ł" -> "L"), else '?'.
    QByteArray FromUnicode(QStringView text) const;
    QString ToUnicode(QByteArrayView bytes) const;

    // Upper-case letters of the code page become their lower-case partners; all other
    // bytes stay as they are.
    std::uint8_t ToLower(std::uint8_t byte) const { return m_lower[byte]; }
    void ToLowerInPlace(QByteArray &bytes) const;

private:
    CCodePage(int id, const std::array<char16_t, 128> &upperHalf,
              const std::array<std::uint8_t, 256> &lower, std::span<const BestFit> bestFit);

    int m_id;
    std::span<const BestFit> m_bestFit; // sorted by character, from U+0080 on
    std::array<char16_t, 256> m_toUnicode{};
    std::array<std::uint8_t, 256> m_lower{};
};
