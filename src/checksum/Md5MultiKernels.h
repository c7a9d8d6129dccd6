#pragma once

#include <cstdint>

// The block functions behind Md5Many; each hashes one 64-byte block in every lane.
// state holds A, B, C and D as four rows of one word per lane (lane l of row r at
// state[r * lanes + l]); blocks[l] is lane l's block, any alignment.
// The vector ones exist only on x86 and may be called only when the CPU has the instructions.

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define SKRIPTABLAGE_MD5_X86 1
#else
#define SKRIPTABLAGE_MD5_X86 0
#endif

#if SKRIPTABLAGE_MD5_X86
void Md5BlockAvx2(std::uint32_t *state, const std::uint8_t *const *blocks);
void Md5BlockAvx512(std::uint32_t *state, const std::uint8_t *const *blocks);
#endif
