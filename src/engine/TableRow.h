#pragma once

#include <QString>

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

private:
    std::array<std::uint8_t, 16> m_bytes{};
    bool m_valid = false;
};

// A row of a full read of the checksum table, as a check needs it.
struct CTableRow
{
    QString key;
    CStoredChecksum checksum;
    int status = 0;
    bool wholeKey = true; // false: the stored key goes on behind a NUL, so `key` is not it
};

// In blocks: a big table is never held twice while the list grows.
using TableRows = std::deque<CTableRow>;
