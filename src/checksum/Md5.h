#pragma once

#include <array>
#include <cstdint>

// MD5 message digest (RFC 1321).
struct Md5Context
{
    std::uint32_t state[4];  // A, B, C, D
    std::uint32_t count[2];  // bits processed, low word first
    std::uint8_t buffer[64]; // input that does not yet fill a block
};

using Md5Digest = std::array<std::uint8_t, 16>;

void Md5Init(Md5Context &context);
void Md5Update(Md5Context &context, const void *input, std::uint32_t length);
// Spends the context; a new computation starts with Md5Init.
void Md5Final(Md5Context &context, Md5Digest &digest);
// Writes 32 lower-case hex digits and a terminating NUL into text (at least 33 bytes).
char *Md5ToHex(const Md5Digest &digest, char *text);
