/*
 * Checks the MD5 routines against the RFC 1321 cases and against OpenSSL's results for the same
 * bytes. A message passes from Md5Init through one or more Md5Update calls to Md5Final, and the
 * digests are compared as hex text, which a failing test can print. Other tests set the bit
 * counter by hand to reach its carry, and check what the hex writer leaves in its buffer.
 */
#include "checksum/Md5.h"

#include "Md5Rfc1321.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <openssl/md5.h>
#include <random>
#include <string>
#include <vector>

namespace {

std::string DigestHex(const Md5Digest &digest)
{
    // 16 bytes give 32 hex digits, plus one place for the closing NUL. The returned pointer points
    // into this local array, so the text is copied into the std::string before the array goes.
    std::array<char, 33> text{};
    return Md5ToHex(digest, text.data());
}

std::string OpenSslHex(const std::uint8_t *data, std::size_t length)
{
    Md5Digest digest{};
    MD5(data, length, digest.data());
    return DigestHex(digest);
}

std::vector<std::uint8_t> RandomBytes(std::mt19937 &rng, std::size_t length)
{
    std::vector<std::uint8_t> bytes(length);
    for (auto &b : bytes) {
        b = static_cast<std::uint8_t>(rng());
    }
    return bytes;
}

// Feeds data in random-sized pieces, zero-length ones and ones spanning several blocks included.
void UpdateInPieces(Md5Context &context, const std::vector<std::uint8_t> &data, std::mt19937 &rng)
{
    std::size_t offset = 0;
    while (offset < data.size()) {
        // A piece has 0 to 149 bytes, cut to what is left. A block has 64, so 149 can cover two
        // whole ones; a piece of 0 leaves the offset as it is and the loop draws again.
        const std::size_t piece = std::min<std::size_t>(rng() % 150, data.size() - offset);
        Md5Update(context, data.data() + offset, static_cast<std::uint32_t>(piece));
        offset += piece;
    }
    // With empty data the loop does not run, and this is the one update the context gets.
    Md5Update(context, data.data() + offset, 0);
}

TEST(Md5, MatchesRfc1321TestSuite)
{
    const auto &cases = kMd5Rfc1321Cases;
    for (const Md5Rfc1321Case &c : cases) {
        SCOPED_TRACE(c.message);
        Md5Context context{};
        Md5Init(context);
        Md5Update(context, c.message, static_cast<std::uint32_t>(std::strlen(c.message)));
        Md5Digest digest{};
        Md5Final(context, digest);
        EXPECT_EQ(DigestHex(digest), c.digest);
    }
}

TEST(Md5, MatchesOpenSslForEveryLengthAndSplit)
{
    // Fixed seeds keep a failure reproducible.
    std::mt19937 rng(20240611U); // NOLINT(cert-msc32-c,cert-msc51-cpp)
    // One generator runs through all lengths, so the bytes and splits of length 500 depend on the
    // draws before it. To repeat a failure, start the loop at 0 again.
    for (std::size_t length = 0; length <= 1000; ++length) {
        const std::vector<std::uint8_t> data = RandomBytes(rng, length);
        Md5Context context{};
        Md5Init(context);
        UpdateInPieces(context, data, rng);
        Md5Digest digest{};
        Md5Final(context, digest);
        ASSERT_EQ(DigestHex(digest), OpenSslHex(data.data(), data.size())) << "length " << length;
    }
}

TEST(Md5, CarriesBitCountIntoHighWord)
{
    // Both start just below 2^32 bits, so the input below crosses into the high word.
    std::mt19937 rng(7U); // NOLINT(cert-msc32-c,cert-msc51-cpp)
    const std::vector<std::uint8_t> data = RandomBytes(rng, 1000);
    Md5Context context{};
    Md5Init(context);
    // 0xfffffe00 is 2^32 - 512, a whole number of 64-byte blocks, so the context still stands at a
    // block's start. The 8000 bits that follow leave 8000 - 512 = 7488 in the low word and carry 1
    // into the high one.
    context.count[0] = 0xfffffe00U;
    UpdateInPieces(context, data, rng);
    EXPECT_EQ(context.count[1], 1U);
    EXPECT_EQ(context.count[0], 1000U * 8U - 0x200U);

    MD5_CTX reference;
    MD5_Init(&reference);
    // MD5_Init clears the counter, so the same start value has to be set after it.
    reference.Nl = 0xfffffe00U;
    MD5_Update(&reference, data.data(), data.size());
    Md5Digest expected{};
    MD5_Final(expected.data(), &reference);

    Md5Digest digest{};
    Md5Final(context, digest);
    EXPECT_EQ(DigestHex(digest), DigestHex(expected));
}

TEST(Md5, EmptyUpdateAcceptsNullPointer)
{
    Md5Context context{};
    Md5Init(context);
    Md5Update(context, "ab", 2);
    // The null call sits between two real ones, so it must also leave the buffered "ab" alone: the
    // expected digest is that of "abc".
    Md5Update(context, nullptr, 0);
    Md5Update(context, "c", 1);
    Md5Digest digest{};
    Md5Final(context, digest);
    EXPECT_EQ(DigestHex(digest), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, ToHexKeepsLeadingZerosInLowerCase)
{
    const Md5Digest digest = {0x00, 0x01, 0x0a, 0x10, 0x9f, 0xa0, 0xff, 0x0f,
                              0xf0, 0x00, 0x5c, 0xc5, 0x07, 0x70, 0xde, 0xad};
    // One char more than the 33 that are written: the digits take 0 to 31, the NUL 32, and the '#'
    // at 33 shows a write past the end.
    std::array<char, 34> text{};
    text.fill('#');
    EXPECT_EQ(Md5ToHex(digest, text.data()), text.data());
    EXPECT_STREQ(text.data(), "00010a109fa0ff0ff0005cc50770dead");
    EXPECT_EQ(text[33], '#');
}

} // namespace
