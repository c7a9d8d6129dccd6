#pragma once

#include <cstddef>

// Clears memory in a way the optimiser may not drop, for key material.
inline void SecureZero(void *data, std::size_t size)
{
    auto *p = static_cast<volatile unsigned char *>(data);
    while (size-- > 0) {
        *p++ = 0;
    }
}
