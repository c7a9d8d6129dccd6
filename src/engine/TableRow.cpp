#include "engine/TableRow.h"

#include "checksum/FileChecksum.h"

CStoredChecksum::CStoredChecksum(QStringView text) : m_valid(ChecksumBytes(text, m_bytes, true)) {}

bool CStoredChecksum::Matches(QStringView computed) const
{
    std::array<std::uint8_t, 16> bytes{};
    return m_valid && ChecksumBytes(computed, bytes, true) && bytes == m_bytes;
}
