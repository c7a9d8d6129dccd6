/*
 * Packs rows of the checksum table into few bytes and compares them in that form: checksums as 16
 * binary bytes, keys as Latin-1 or raw UTF-16. m_wideKey, set in the constructor, tells how m_key
 * is to be read, so each key method asks it first.
 */
#include "engine/TableRow.h"

#include "checksum/FileChecksum.h"

#include <algorithm>
#include <cstring>

// m_bytes is declared before m_valid, so it is zeroed before ChecksumBytes fills it; the other
// order would wipe the result.
CStoredChecksum::CStoredChecksum(QStringView text) : m_valid(ChecksumBytes(text, m_bytes, true)) {}

bool CStoredChecksum::Matches(QStringView computed) const
{
    std::array<std::uint8_t, 16> bytes{};
    return m_valid && ChecksumBytes(computed, bytes, true) && bytes == m_bytes;
}

CTableRow::CTableRow(const QString &key, CStoredChecksum stored, int storedStatus, bool whole)
    : checksum(stored), status(storedStatus), wholeKey(whole),
      m_wideKey(std::any_of(key.cbegin(), key.cend(), [](QChar ch) { return ch.unicode() > 0xFF; }))
{
    // One character above 0xFF widens the whole key: "a€" takes 4 bytes, "aé" 2.
    if (m_wideKey) {
        m_key = QByteArray(reinterpret_cast<const char *>(key.utf16()),
                           key.size() * static_cast<qsizetype>(sizeof(char16_t)));
    } else {
        m_key = key.toLatin1();
    }
}

QString CTableRow::Key() const
{
    if (!m_wideKey) {
        return QString::fromLatin1(m_key);
    }
    QString key(m_key.size() / static_cast<qsizetype>(sizeof(char16_t)), Qt::Uninitialized);
    std::memcpy(key.data(), m_key.constData(), static_cast<std::size_t>(m_key.size()));
    return key;
}

bool CTableRow::KeyIs(QStringView key) const
{
    if (!m_wideKey) {
        return key == QLatin1StringView(m_key);
    }
    return m_key.size() == key.size() * static_cast<qsizetype>(sizeof(char16_t)) &&
           std::memcmp(m_key.constData(), key.utf16(), static_cast<std::size_t>(m_key.size())) == 0;
}

QLatin1StringView CTableRow::NarrowKey() const
{
    // The view points into m_key, so it must not outlive the row.
    return m_wideKey ? QLatin1StringView() : QLatin1StringView(m_key);
}
