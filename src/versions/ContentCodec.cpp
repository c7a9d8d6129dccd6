/*
 * Packs bytes into a zstd frame with their length and an XXH3 128-bit hash, and unpacks such a
 * frame again when its length is the expected one.
 */
#include "versions/ContentCodec.h"

#define XXH_INLINE_ALL
#include <cstring>
#include <xxhash.h>
#include <zstd.h>

namespace {
// Fast enough to keep a first recording near the speed of the check (see bench/).
constexpr int kLevel = 1;
} // namespace

std::array<std::uint8_t, 16> ContentHash(std::span<const char> bytes)
{
    const XXH128_hash_t hash = XXH3_128bits(bytes.data(), bytes.size());
    // The canonical form has a fixed byte order, so equal bytes get the same hash on any machine.
    XXH128_canonical_t canonical{};
    XXH128_canonicalFromHash(&canonical, hash);
    std::array<std::uint8_t, 16> out{};
    std::memcpy(out.data(), canonical.digest, out.size());
    return out;
}

PackedContent PackContent(std::span<const char> bytes)
{
    PackedContent content;
    content.hash = ContentHash(bytes);
    content.size = static_cast<std::int64_t>(bytes.size());
    content.packed.resize(static_cast<qsizetype>(ZSTD_compressBound(bytes.size())));
    // Each thread creates its context on first use, reuses it for later calls and frees it when
    // the thread ends.
    thread_local struct Context
    {
        ZSTD_CCtx *cctx = ZSTD_createCCtx();
        ~Context() { ZSTD_freeCCtx(cctx); }
    } context;
    const std::size_t n = ZSTD_compressCCtx(context.cctx, content.packed.data(),
                                            static_cast<std::size_t>(content.packed.size()),
                                            bytes.data(), bytes.size(), kLevel);
    if (ZSTD_isError(n) != 0U) {
        // Hash and size stay set, so an empty `packed` is the sign of failure; a valid frame has a
        // header even for zero bytes.
        content.packed.clear(); // cannot happen with a bound-sized buffer; kept as "not kept"
        return content;
    }
    content.packed.resize(static_cast<qsizetype>(n));
    content.packed.squeeze();
    return content;
}

bool UnpackContent(const QByteArray &packed, std::int64_t size, QByteArray &plain)
{
    // zstd reports an unknown size or a bad header as huge unsigned values, which no non-negative
    // `size` equals. Checking first means `plain` is not resized for a frame that disagrees.
    if (size < 0 ||
        static_cast<unsigned long long>(size) !=
            ZSTD_getFrameContentSize(packed.constData(), static_cast<std::size_t>(packed.size()))) {
        return false;
    }
    plain.resize(static_cast<qsizetype>(size));
    const std::size_t n =
        ZSTD_decompress(plain.data(), static_cast<std::size_t>(size), packed.constData(),
                        static_cast<std::size_t>(packed.size()));
    return ZSTD_isError(n) == 0U && n == static_cast<std::size_t>(size);
}
