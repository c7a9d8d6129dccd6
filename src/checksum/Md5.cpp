/*
 * Computes an MD5 digest over input that may arrive in pieces. Md5Init sets the start state,
 * Md5Update counts the bits and passes full 64-byte blocks to Md5Blocks, and Md5Final pads the
 * rest and writes the state out as 16 bytes. Between calls the context holds everything. How many
 * buffered bytes are valid is not stored but derived from the bit count, so count and buffer must
 * change together.
 */
#include "checksum/Md5.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace {

// Little-endian word load; memcpy keeps it legal for unaligned input and compiles to one mov.
inline std::uint32_t LoadLe32(const std::uint8_t *p)
{
    std::uint32_t v = 0;
    std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

inline void StoreLe32(std::uint8_t *p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// The word and the constant are added before the round function, so that addition is off the
// critical path through b.
inline void StepF(std::uint32_t &a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t w, std::uint32_t k, int s)
{
    a += k + w;
    // Per bit this picks c where b is set and d elsewhere: with b = 1, d ^ (c ^ d) leaves c; with
    // b = 0 the and gives 0 and d stays.
    a += d ^ (b & (c ^ d));
    a = std::rotl(a, s) + b;
}

inline void StepG(std::uint32_t &a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t w, std::uint32_t k, int s)
{
    a += k + w;
    // The two terms never share a set bit, so they add as independent parts.
    a += ~d & c;
    a += d & b;
    a = std::rotl(a, s) + b;
}

inline void StepH(std::uint32_t &a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t w, std::uint32_t k, int s)
{
    a += k + w;
    a += b ^ c ^ d;
    a = std::rotl(a, s) + b;
}

inline void StepI(std::uint32_t &a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t w, std::uint32_t k, int s)
{
    a += k + w;
    // b | ~d is 0 only where b is 0 and d is 1; there the term equals c, elsewhere the inverse of
    // c.
    a += c ^ (b | ~d);
    a = std::rotl(a, s) + b;
}

// Processes whole 64-byte blocks, keeping the state in locals across them.
void Md5Blocks(Md5Context &context, const std::uint8_t *data, std::size_t blocks)
{
    std::uint32_t a = context.state[0];
    std::uint32_t b = context.state[1];
    std::uint32_t c = context.state[2];
    std::uint32_t d = context.state[3];

    for (; blocks != 0; --blocks, data += 64) {
        const std::uint32_t x0 = LoadLe32(data + 0);
        const std::uint32_t x1 = LoadLe32(data + 4);
        const std::uint32_t x2 = LoadLe32(data + 8);
        const std::uint32_t x3 = LoadLe32(data + 12);
        const std::uint32_t x4 = LoadLe32(data + 16);
        const std::uint32_t x5 = LoadLe32(data + 20);
        const std::uint32_t x6 = LoadLe32(data + 24);
        const std::uint32_t x7 = LoadLe32(data + 28);
        const std::uint32_t x8 = LoadLe32(data + 32);
        const std::uint32_t x9 = LoadLe32(data + 36);
        const std::uint32_t x10 = LoadLe32(data + 40);
        const std::uint32_t x11 = LoadLe32(data + 44);
        const std::uint32_t x12 = LoadLe32(data + 48);
        const std::uint32_t x13 = LoadLe32(data + 52);
        const std::uint32_t x14 = LoadLe32(data + 56);
        const std::uint32_t x15 = LoadLe32(data + 60);

        // The state before the block is added back after the 64 steps, which chains this block to
        // those before it.
        const std::uint32_t aa = a;
        const std::uint32_t bb = b;
        const std::uint32_t cc = c;
        const std::uint32_t dd = d;

        // Each step changes one variable, and the next call passes the four shifted by one place,
        // so the roles rotate without moving a value. The order is fixed: every step reads the
        // result of the one before as its b.
        StepF(a, b, c, d, x0, 0xd76aa478U, 7);
        StepF(d, a, b, c, x1, 0xe8c7b756U, 12);
        StepF(c, d, a, b, x2, 0x242070dbU, 17);
        StepF(b, c, d, a, x3, 0xc1bdceeeU, 22);
        StepF(a, b, c, d, x4, 0xf57c0fafU, 7);
        StepF(d, a, b, c, x5, 0x4787c62aU, 12);
        StepF(c, d, a, b, x6, 0xa8304613U, 17);
        StepF(b, c, d, a, x7, 0xfd469501U, 22);
        StepF(a, b, c, d, x8, 0x698098d8U, 7);
        StepF(d, a, b, c, x9, 0x8b44f7afU, 12);
        StepF(c, d, a, b, x10, 0xffff5bb1U, 17);
        StepF(b, c, d, a, x11, 0x895cd7beU, 22);
        StepF(a, b, c, d, x12, 0x6b901122U, 7);
        StepF(d, a, b, c, x13, 0xfd987193U, 12);
        StepF(c, d, a, b, x14, 0xa679438eU, 17);
        StepF(b, c, d, a, x15, 0x49b40821U, 22);

        // The word order differs per round, modulo 16: here steps of five from x1 (1, 6, 11, then
        // 16 gives 0), next steps of three from x5, last steps of seven from x0.
        StepG(a, b, c, d, x1, 0xf61e2562U, 5);
        StepG(d, a, b, c, x6, 0xc040b340U, 9);
        StepG(c, d, a, b, x11, 0x265e5a51U, 14);
        StepG(b, c, d, a, x0, 0xe9b6c7aaU, 20);
        StepG(a, b, c, d, x5, 0xd62f105dU, 5);
        StepG(d, a, b, c, x10, 0x02441453U, 9);
        StepG(c, d, a, b, x15, 0xd8a1e681U, 14);
        StepG(b, c, d, a, x4, 0xe7d3fbc8U, 20);
        StepG(a, b, c, d, x9, 0x21e1cde6U, 5);
        StepG(d, a, b, c, x14, 0xc33707d6U, 9);
        StepG(c, d, a, b, x3, 0xf4d50d87U, 14);
        StepG(b, c, d, a, x8, 0x455a14edU, 20);
        StepG(a, b, c, d, x13, 0xa9e3e905U, 5);
        StepG(d, a, b, c, x2, 0xfcefa3f8U, 9);
        StepG(c, d, a, b, x7, 0x676f02d9U, 14);
        StepG(b, c, d, a, x12, 0x8d2a4c8aU, 20);

        StepH(a, b, c, d, x5, 0xfffa3942U, 4);
        StepH(d, a, b, c, x8, 0x8771f681U, 11);
        StepH(c, d, a, b, x11, 0x6d9d6122U, 16);
        StepH(b, c, d, a, x14, 0xfde5380cU, 23);
        StepH(a, b, c, d, x1, 0xa4beea44U, 4);
        StepH(d, a, b, c, x4, 0x4bdecfa9U, 11);
        StepH(c, d, a, b, x7, 0xf6bb4b60U, 16);
        StepH(b, c, d, a, x10, 0xbebfbc70U, 23);
        StepH(a, b, c, d, x13, 0x289b7ec6U, 4);
        StepH(d, a, b, c, x0, 0xeaa127faU, 11);
        StepH(c, d, a, b, x3, 0xd4ef3085U, 16);
        StepH(b, c, d, a, x6, 0x04881d05U, 23);
        StepH(a, b, c, d, x9, 0xd9d4d039U, 4);
        StepH(d, a, b, c, x12, 0xe6db99e5U, 11);
        StepH(c, d, a, b, x15, 0x1fa27cf8U, 16);
        StepH(b, c, d, a, x2, 0xc4ac5665U, 23);

        StepI(a, b, c, d, x0, 0xf4292244U, 6);
        StepI(d, a, b, c, x7, 0x432aff97U, 10);
        StepI(c, d, a, b, x14, 0xab9423a7U, 15);
        StepI(b, c, d, a, x5, 0xfc93a039U, 21);
        StepI(a, b, c, d, x12, 0x655b59c3U, 6);
        StepI(d, a, b, c, x3, 0x8f0ccc92U, 10);
        StepI(c, d, a, b, x10, 0xffeff47dU, 15);
        StepI(b, c, d, a, x1, 0x85845dd1U, 21);
        StepI(a, b, c, d, x8, 0x6fa87e4fU, 6);
        StepI(d, a, b, c, x15, 0xfe2ce6e0U, 10);
        StepI(c, d, a, b, x6, 0xa3014314U, 15);
        StepI(b, c, d, a, x13, 0x4e0811a1U, 21);
        StepI(a, b, c, d, x4, 0xf7537e82U, 6);
        StepI(d, a, b, c, x11, 0xbd3af235U, 10);
        StepI(c, d, a, b, x2, 0x2ad7d2bbU, 15);
        StepI(b, c, d, a, x9, 0xeb86d391U, 21);

        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }

    context.state[0] = a;
    context.state[1] = b;
    context.state[2] = c;
    context.state[3] = d;
}

} // namespace

// Clearing the count also empties the buffer, whose fill level is taken from it; the buffer's
// bytes need no reset.
void Md5Init(Md5Context &context)
{
    context.state[0] = 0x67452301U;
    context.state[1] = 0xefcdab89U;
    context.state[2] = 0x98badcfeU;
    context.state[3] = 0x10325476U;
    context.count[0] = 0;
    context.count[1] = 0;
}

// Tops up a partly filled buffer, then hashes whole blocks, then keeps the tail. With 10 bytes
// buffered and 150 arriving, 54 complete the buffer, 64 are hashed as one block and 32 are kept.
void Md5Update(Md5Context &context, const void *input, std::uint32_t length)
{
    // An empty container may hand over a null pointer, which memcpy must not see.
    if (length == 0) {
        return;
    }
    const auto *data = static_cast<const std::uint8_t *>(input);
    // The low six bits of the byte count are the fill level: 560 bits are 70 bytes, so 6 are
    // buffered. This must be read before count changes below.
    const std::uint32_t used = (context.count[0] >> 3) & 63U;

    // The shift drops the top three bits of length, which reach the high word as length >> 29. For
    // 0x20000000 bytes, bits is 0 and the high word grows by 1.
    const std::uint32_t bits = length << 3;
    context.count[0] += bits;
    if (context.count[0] < bits) {
        ++context.count[1];
    }
    context.count[1] += length >> 29;

    if (used != 0) {
        const std::uint32_t room = 64U - used;
        // Strictly less: input that exactly fills the buffer must be hashed now, since a fill
        // level of 64 would read back as 0 at the next call.
        if (length < room) {
            std::memcpy(context.buffer + used, data, length);
            return;
        }
        std::memcpy(context.buffer + used, data, room);
        Md5Blocks(context, context.buffer, 1);
        data += room;
        length -= room;
    }

    // Whole blocks go straight from the caller's memory; only the tail is copied.
    Md5Blocks(context, data, length / 64U);
    data += length & ~63U;
    length &= 63U;
    std::memcpy(context.buffer, data, length);
}

void Md5Final(Md5Context &context, Md5Digest &digest)
{
    // The count is saved first because the padding also passes through Md5Update, which adds to
    // it; the digest must carry the message length alone.
    std::array<std::uint8_t, 8> bitCount{};
    StoreLe32(bitCount.data(), context.count[0]);
    StoreLe32(bitCount.data() + 4, context.count[1]);

    // 0x80 then zeros up to 56 mod 64, so the count ends the last block.
    static constexpr std::array<std::uint8_t, 64> padding = {0x80};
    const std::uint32_t used = (context.count[0] >> 3) & 63U;
    // With 55 bytes used, one padding byte is enough; with 56 the count no longer fits, so 64
    // bytes run on into a further block. The result lies between 1 and 64, so the 0x80 is always
    // written and the array is never overrun.
    const std::uint32_t padLength = used < 56U ? 56U - used : 120U - used;
    Md5Update(context, padding.data(), padLength);
    // These 8 bytes fill the buffer to exactly 64, so this call hashes the last block and the
    // state is final.
    Md5Update(context, bitCount.data(), bitCount.size());

    for (std::size_t i = 0; i < 4; ++i) {
        StoreLe32(digest.data() + 4 * i, context.state[i]);
    }
    std::memset(&context, 0, sizeof context);
}

// Each byte gives two digits, high half first: 0xd4 becomes d, then 4.
char *Md5ToHex(const Md5Digest &digest, char *text)
{
    static constexpr std::string_view digits = "0123456789abcdef";
    for (std::size_t i = 0; i < digest.size(); ++i) {
        text[2 * i] = digits[digest[i] >> 4];
        text[2 * i + 1] = digits[digest[i] & 15U];
    }
    text[2 * digest.size()] = '\0';
    return text;
}
