#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

// What a signed record names of a file's bytes beside the MD5: their SHA-256 and their
// count. An MD5 twin crafted to collide shares the MD5, not these.
struct ContentDigest
{
    using Sha256 = std::array<std::uint8_t, 32>;

    Sha256 sha256{};
    std::int64_t size = -1; // -1: not made (not asked for, or the file was not read)

    bool Known() const { return size >= 0; }
    bool operator==(const ContentDigest &) const = default;

    // 64 lower-case hex digits.
    QString HexSha256() const;
    static std::optional<Sha256> ParseSha256(QStringView hex);

    static ContentDigest Of(std::span<const char> bytes);
};

// SHA-256 over bytes given piece by piece, with their count.
class CContentHasher
{
public:
    CContentHasher();
    ~CContentHasher();
    CContentHasher(const CContentHasher &) = delete;
    CContentHasher &operator=(const CContentHasher &) = delete;
    CContentHasher(CContentHasher &&) noexcept;
    CContentHasher &operator=(CContentHasher &&) noexcept;

    void Add(std::span<const char> bytes);
    // Spends the hasher.
    ContentDigest Finish();

private:
    struct Context;
    std::unique_ptr<Context> d;
    std::int64_t m_size = 0;
};

// 2 hex digits per byte, lower case.
QString HexOf(std::span<const std::uint8_t> bytes);
// The bytes of `hex` (lower-case digits only) into `out`; false for another length or digit.
bool BytesOfHex(QStringView hex, std::span<std::uint8_t> out);
