#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>
#include <span>

// A file's bytes as the version store keeps them: compressed, and named by a hash of
// the bytes alone, so that equal contents under any path are kept once.
struct PackedContent
{
    std::array<std::uint8_t, 16> hash{}; // 128-bit hash of the plain bytes
    std::int64_t size = 0;               // plain bytes
    QByteArray packed;
};

// Hashes and compresses `bytes`; safe on any thread.
PackedContent PackContent(std::span<const char> bytes);
// The plain bytes of `packed`, which must be `size` bytes long; false for damaged data.
bool UnpackContent(const QByteArray &packed, std::int64_t size, QByteArray &plain);
// The hash of `bytes` alone, as PackContent names them.
std::array<std::uint8_t, 16> ContentHash(std::span<const char> bytes);
