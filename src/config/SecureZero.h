#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

// Clears memory in a way the optimiser may not drop, for key material.
inline void SecureZero(void *data, std::size_t size)
{
    auto *p = static_cast<volatile unsigned char *>(data);
    while (size-- > 0) {
        *p++ = 0;
    }
}

// Clears a password or key held in a Qt string (its own copy, not a shared one) and
// empties it.
inline void SecureWipe(QString &text)
{
    text.detach();
    SecureZero(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
    text.clear();
}

inline void SecureWipe(QByteArray &bytes)
{
    bytes.detach();
    SecureZero(bytes.data(), static_cast<std::size_t>(bytes.size()));
    bytes.clear();
}
