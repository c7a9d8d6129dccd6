#pragma once

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>

// A stored checksum as a check compares it: its 16 bytes where it is 32 hex digits, and
// nothing else (no other text ever matches a file). A big table's rows would otherwise
// hold each as 32 characters.
class CStoredChecksum
{
public:
    CStoredChecksum() = default;
    explicit CStoredChecksum(QStringView text);

    // Whether `computed` is 32 hex digits that give these bytes, in either letter case.
    bool Matches(QStringView computed) const;
    // Whether the stored checksum begins with these bytes.
    bool StartsWith(const std::array<std::uint8_t, 4> &head) const
    {
        return m_valid && std::equal(head.begin(), head.end(), m_bytes.begin());
    }

private:
    std::array<std::uint8_t, 16> m_bytes{};
    bool m_valid = false;
};

// A row of a full read of the checksum table, as a check needs it.
class CTableRow
{
public:
    CTableRow() = default;
    CTableRow(const QString &key, CStoredChecksum stored, int storedStatus, bool whole = true);

    // The key as read.
    QString Key() const;
    // Whether `key` is the key as read, character for character.
    bool KeyIs(QStringView key) const;
    // The key's characters where each is one byte (Latin-1); null where one is not.
    QLatin1StringView NarrowKey() const;

    CStoredChecksum checksum;
    int status = 0;
    bool wholeKey = true; // false: the stored key goes on behind a NUL, so the key is not it

private:
    // A byte a character where every character fits in one (paths in a Western code page,
    // the usual), else the UTF-16 units' bytes: half the memory of a big table's keys,
    // nothing lost.
    QByteArray m_key;
    bool m_wideKey = false;
};

// In blocks: a big table is never held twice while the list grows.
using TableRows = std::deque<CTableRow>;
