#include "config/CodePage.h"

#include <algorithm>

extern const CCodePage::BestFit kBestFit1252[];
extern const std::size_t kBestFit1252Size;

namespace {

// Bytes 0x80 to 0xFF of Windows-1252. The five bytes the code page leaves undefined map
// to the C1 control of the same number, as the platform's own conversion does, so that
// every byte survives a round trip.
constexpr std::array<char16_t, 128> kCp1252UpperHalf = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, // 98
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7, // A0
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF, // A8
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7, // B0
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF, // B8
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7, // C0
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, // C8
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7, // D0
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF, // D8
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7, // E0
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, // E8
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7, // F0
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF, // F8
};

// Upper-case letters of Windows-1252: A-Z, Š Œ Ž Ÿ and À-Þ without ×.
constexpr std::array<std::uint8_t, 256> MakeCp1252Lower()
{
    std::array<std::uint8_t, 256> lower{};
    for (int b = 0; b < 256; ++b) {
        lower[b] = static_cast<std::uint8_t>(b);
    }
    for (int b = 'A'; b <= 'Z'; ++b) {
        lower[b] = static_cast<std::uint8_t>(b + 0x20);
    }
    lower[0x8A] = 0x9A; // Š
    lower[0x8C] = 0x9C; // Œ
    lower[0x8E] = 0x9E; // Ž
    lower[0x9F] = 0xFF; // Ÿ
    for (int b = 0xC0; b <= 0xDE; ++b) {
        if (b != 0xD7) { // ×
            lower[b] = static_cast<std::uint8_t>(b + 0x20);
        }
    }
    return lower;
}

} // namespace

CCodePage::CCodePage(int id, const std::array<char16_t, 128> &upperHalf,
                     const std::array<std::uint8_t, 256> &lower, std::span<const BestFit> bestFit)
    : m_id(id), m_bestFit(bestFit), m_lower(lower)
{
    for (int b = 0; b < 128; ++b) {
        m_toUnicode[b] = static_cast<char16_t>(b);
    }
    std::copy(upperHalf.begin(), upperHalf.end(), m_toUnicode.begin() + 128);
}

const CCodePage &CCodePage::Windows1252()
{
    static const CCodePage cp(1252, kCp1252UpperHalf, MakeCp1252Lower(),
                              std::span(kBestFit1252, kBestFit1252Size));
    return cp;
}

const CCodePage *CCodePage::ForId(int id)
{
    return id == 1252 ? &Windows1252() : nullptr;
}

QByteArray CCodePage::FromUnicode(QStringView text) const
{
    // One byte per character at most (a surrogate pair gives one '?'): written in place,
    // as this runs for every file's key.
    QByteArray out(text.size(), Qt::Uninitialized);
    char *next = out.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t ch = text[i].unicode();
        if (ch < 0x80) {
            *next++ = static_cast<char>(ch);
            continue;
        }
        if (QChar::isHighSurrogate(ch) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            ++i; // one character outside the code page, one '?'
            *next++ = '?';
            continue;
        }
        const auto found =
            std::lower_bound(m_bestFit.begin(), m_bestFit.end(), ch,
                             [](const BestFit &entry, char16_t c) { return entry.unicode < c; });
        *next++ =
            found != m_bestFit.end() && found->unicode == ch ? static_cast<char>(found->byte) : '?';
    }
    out.truncate(next - out.constData());
    return out;
}

QString CCodePage::ToUnicode(QByteArrayView bytes) const
{
    QString out;
    out.reserve(bytes.size());
    for (const char b : bytes) {
        out.append(QChar(m_toUnicode[static_cast<std::uint8_t>(b)]));
    }
    return out;
}

void CCodePage::ToLowerInPlace(QByteArray &bytes) const
{
    for (char &b : bytes) {
        b = static_cast<char>(m_lower[static_cast<std::uint8_t>(b)]);
    }
}
