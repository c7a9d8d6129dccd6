// Eight messages side by side in the 32-bit lanes of AVX2 registers. The AVX2 target is set
// per function, not for the file, so no inline function shared with other files (whose one
// copy the linker keeps) can come out compiled for AVX2.
#include "checksum/Md5MultiKernels.h"
#include "checksum/Md5MultiSteps.h"

#if SKRIPTABLAGE_MD5_X86

#include <immintrin.h>
#include <utility>

namespace {

using V = __m256i;
constexpr std::size_t kLanes = 8;

#define MD5_AVX2 [[gnu::target("avx2"), gnu::always_inline]] inline

MD5_AVX2 V Add(V x, V y)
{
    return _mm256_add_epi32(x, y);
}

template<int S>
MD5_AVX2 V Rotl(V x)
{
    return _mm256_or_si256(_mm256_slli_epi32(x, S), _mm256_srli_epi32(x, 32 - S));
}

template<std::size_t Step>
MD5_AVX2 V Mix(V b, V c, V d)
{
    if constexpr (Step < 16) {
        return _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d)));
    } else if constexpr (Step < 32) {
        // The two terms never share a set bit, so or is their sum.
        return _mm256_or_si256(_mm256_and_si256(d, b), _mm256_andnot_si256(d, c));
    } else if constexpr (Step < 48) {
        return _mm256_xor_si256(_mm256_xor_si256(b, c), d);
    } else {
        return _mm256_xor_si256(c, _mm256_or_si256(b, _mm256_xor_si256(d, _mm256_set1_epi32(-1))));
    }
}

template<std::size_t Step>
MD5_AVX2 void DoStep(V (&v)[4], const V (&w)[16])
{
    using namespace md5steps;
    constexpr std::size_t word = Word(Step);
    constexpr auto constant = static_cast<int>(kConstant[Step]);
    V &a = v[Role(Step, 0)];
    const V b = v[Role(Step, 1)];
    const V c = v[Role(Step, 2)];
    const V d = v[Role(Step, 3)];
    // Word and constant first: they do not wait for b.
    a = Add(a, Add(w[word], _mm256_set1_epi32(constant)));
    a = Add(a, Mix<Step>(b, c, d));
    a = Add(Rotl<Rotation(Step)>(a), b);
}

template<std::size_t... Steps>
MD5_AVX2 void AllSteps(V (&v)[4], const V (&w)[16], std::index_sequence<Steps...> /*steps*/)
{
    (DoStep<Steps>(v, w), ...);
}

// rows[l] holds eight consecutive words of lane l; afterwards rows[j] holds word j of every
// lane.
MD5_AVX2 void Transpose8(V (&rows)[8])
{
    V t[8];
    for (std::size_t i = 0; i < 4; ++i) {
        t[2 * i] = _mm256_unpacklo_epi32(rows[2 * i], rows[2 * i + 1]);
        t[2 * i + 1] = _mm256_unpackhi_epi32(rows[2 * i], rows[2 * i + 1]);
    }
    // u[4g + k], 128-bit half q: word 4q + k of lanes 4g to 4g + 3.
    V u[8];
    for (std::size_t g = 0; g < 2; ++g) {
        u[4 * g + 0] = _mm256_unpacklo_epi64(t[4 * g], t[4 * g + 2]);
        u[4 * g + 1] = _mm256_unpackhi_epi64(t[4 * g], t[4 * g + 2]);
        u[4 * g + 2] = _mm256_unpacklo_epi64(t[4 * g + 1], t[4 * g + 3]);
        u[4 * g + 3] = _mm256_unpackhi_epi64(t[4 * g + 1], t[4 * g + 3]);
    }
    for (std::size_t k = 0; k < 4; ++k) {
        rows[k] = _mm256_permute2x128_si256(u[k], u[4 + k], 0x20);
        rows[4 + k] = _mm256_permute2x128_si256(u[k], u[4 + k], 0x31);
    }
}

MD5_AVX2 V Load(const void *p)
{
    return _mm256_loadu_si256(static_cast<const V *>(p));
}

} // namespace

[[gnu::target("avx2")]] void Md5BlockAvx2(std::uint32_t *state, const std::uint8_t *const *blocks)
{
    V low[8];
    V high[8];
    for (std::size_t l = 0; l < kLanes; ++l) {
        low[l] = Load(blocks[l]);
        high[l] = Load(blocks[l] + 32);
    }
    Transpose8(low);
    Transpose8(high);
    V w[16];
    for (std::size_t j = 0; j < 8; ++j) {
        w[j] = low[j];
        w[8 + j] = high[j];
    }

    V v[4];
    for (std::size_t r = 0; r < 4; ++r) {
        v[r] = Load(state + r * kLanes);
    }
    const V start[4] = {v[0], v[1], v[2], v[3]};
    AllSteps(v, w, std::make_index_sequence<64>{});
    for (std::size_t r = 0; r < 4; ++r) {
        _mm256_storeu_si256(reinterpret_cast<V *>(state + r * kLanes), Add(v[r], start[r]));
    }
}

#undef MD5_AVX2

#endif
