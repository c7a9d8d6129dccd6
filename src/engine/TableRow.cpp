#include "engine/TableRow.h"

namespace {

// The value of an ASCII hex digit, or -1.
int HexValue(QChar ch)
{
    const char16_t c = ch.unicode();
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

// The 16 bytes of 32 hex digits; false for any other text.
bool ParseHex(QStringView text, std::array<std::uint8_t, 16> &bytes)
{
    if (text.size() != 32) {
        return false;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = HexValue(text[static_cast<qsizetype>(2 * i)]);
        const int low = HexValue(text[static_cast<qsizetype>(2 * i + 1)]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

} // namespace

CStoredChecksum::CStoredChecksum(QStringView text) : m_valid(ParseHex(text, m_bytes)) {}

bool CStoredChecksum::Matches(QStringView computed) const
{
    std::array<std::uint8_t, 16> bytes{};
    return m_valid && ParseHex(computed, bytes) && bytes == m_bytes;
}
