#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Blowfish block cipher: 16 rounds, key schedule from the digits of pi.
// The state is wiped when the object goes away, so no key material outlives it.
class CBlowfish
{
public:
    explicit CBlowfish(std::span<const std::uint8_t> key);
    ~CBlowfish();
    CBlowfish(const CBlowfish &) = delete;
    CBlowfish &operator=(const CBlowfish &) = delete;
    CBlowfish(CBlowfish &&) = delete;
    CBlowfish &operator=(CBlowfish &&) = delete;

    void EncryptBlock(std::uint32_t &left, std::uint32_t &right) const;
    void DecryptBlock(std::uint32_t &left, std::uint32_t &right) const;

private:
    std::uint32_t F(std::uint32_t x) const;

    std::uint32_t m_p[18]{};
    std::uint32_t m_s[4][256]{};
};

// Initial P-array and S-boxes (fractional hex digits of pi).
extern const std::uint32_t kBlowfishInitP[18];
extern const std::uint32_t kBlowfishInitS[4][256];
