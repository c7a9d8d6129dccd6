/*
 * Expands a key into the P-array and S-boxes, then encrypts or decrypts 64-bit blocks held as two
 * 32-bit halves. The constructor runs EncryptBlock over the tables it is still replacing, so the
 * order of its steps is part of the result. Afterwards both block methods only read the tables,
 * until the destructor wipes them.
 */
#include "config/Blowfish.h"

#include "config/SecureZero.h"

#include <algorithm>

CBlowfish::CBlowfish(std::span<const std::uint8_t> key)
{
    std::copy(std::begin(kBlowfishInitP), std::end(kBlowfishInitP), std::begin(m_p));
    for (int box = 0; box < 4; ++box) {
        std::copy(std::begin(kBlowfishInitS[box]), std::end(kBlowfishInitS[box]),
                  std::begin(m_s[box]));
    }

    // An empty key leaves the tables as they are rather than dividing by zero.
    if (!key.empty()) {
        // The key repeats over 72 bytes, high byte first: a 5-byte key k0 to k4 gives k0k1k2k3,
        // then k4k0k1k2. Key bytes past the 72nd have no effect.
        std::size_t k = 0;
        for (std::uint32_t &p : m_p) {
            std::uint32_t word = 0;
            for (int i = 0; i < 4; ++i) {
                word = (word << 8) | key[k];
                k = (k + 1) % key.size();
            }
            p ^= word;
        }
    }

    // Each output is the next input, across m_p and all boxes: 9 + 512 encryptions.
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    for (int i = 0; i < 18; i += 2) {
        EncryptBlock(left, right);
        m_p[i] = left;
        m_p[i + 1] = right;
    }
    for (auto &box : m_s) {
        for (int i = 0; i < 256; i += 2) {
            EncryptBlock(left, right);
            box[i] = left;
            box[i + 1] = right;
        }
    }
    SecureZero(&left, sizeof left);
    SecureZero(&right, sizeof right);
}

CBlowfish::~CBlowfish()
{
    SecureZero(m_p, sizeof m_p);
    SecureZero(m_s, sizeof m_s);
}

std::uint32_t CBlowfish::F(std::uint32_t x) const
{
    const std::uint32_t a = m_s[0][x >> 24];
    const std::uint32_t b = m_s[1][(x >> 16) & 0xFF];
    const std::uint32_t c = m_s[2][(x >> 8) & 0xFF];
    const std::uint32_t d = m_s[3][x & 0xFF];
    return ((a + b) ^ c) + d;
}

void CBlowfish::EncryptBlock(std::uint32_t &left, std::uint32_t &right) const
{
    std::uint32_t l = left;
    std::uint32_t r = right;
    for (int i = 0; i < 16; ++i) {
        l ^= m_p[i];
        r ^= F(l);
        std::swap(l, r);
    }
    // Undoes the swap of the last round.
    std::swap(l, r);
    r ^= m_p[16];
    l ^= m_p[17];
    left = l;
    right = r;
}

void CBlowfish::DecryptBlock(std::uint32_t &left, std::uint32_t &right) const
{
    std::uint32_t l = left;
    std::uint32_t r = right;
    // Same rounds with m_p taken backwards, so F needs no inverse.
    for (int i = 17; i > 1; --i) {
        l ^= m_p[i];
        r ^= F(l);
        std::swap(l, r);
    }
    std::swap(l, r);
    r ^= m_p[1];
    l ^= m_p[0];
    left = l;
    right = r;
}
