// Sixteen messages side by side in the 32-bit lanes of AVX-512 registers. As in the AVX2
// kernel the target is set per function, never for the file. A round function is one
// ternary-logic instruction and a rotation one instruction, so a step is about half the
// instructions of the AVX2 one.
#include "checksum/Md5MultiKernels.h"
#include "checksum/Md5MultiSteps.h"

#if SKRIPTABLAGE_MD5_X86

#include <immintrin.h>
#include <utility>

// GCC 12's AVX-512 intrinsics fill their unused source operand with a self-initialised
// variable, which -Wuninitialized and -Wmaybe-uninitialized report where they are inlined
// (GCC bug 105593).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

using V = __m512i;
constexpr std::size_t kLanes = 16;

#define MD5_AVX512 [[gnu::target("avx512f"), gnu::always_inline]] inline

MD5_AVX512 V Add(V x, V y)
{
    return _mm512_add_epi32(x, y);
}

// Truth tables over (b, c, d) with b = 0xf0, c = 0xcc, d = 0xaa.
template<std::size_t Step>
MD5_AVX512 V Mix(V b, V c, V d)
{
    if constexpr (Step < 16) {
        return _mm512_ternarylogic_epi32(b, c, d, 0xca); // b ? c : d
    } else if constexpr (Step < 32) {
        return _mm512_ternarylogic_epi32(b, c, d, 0xe4); // d ? b : c
    } else if constexpr (Step < 48) {
        return _mm512_ternarylogic_epi32(b, c, d, 0x96); // b ^ c ^ d
    } else {
        return _mm512_ternarylogic_epi32(b, c, d, 0x39); // c ^ (b | ~d)
    }
}

template<std::size_t Step>
MD5_AVX512 void DoStep(V (&v)[4], const V (&w)[16])
{
    using namespace md5steps;
    constexpr std::size_t word = Word(Step);
    constexpr auto constant = static_cast<int>(kConstant[Step]);
    constexpr int rotation = Rotation(Step);
    V &a = v[Role(Step, 0)];
    const V b = v[Role(Step, 1)];
    const V c = v[Role(Step, 2)];
    const V d = v[Role(Step, 3)];
    // Word and constant first: they do not wait for b.
    a = Add(a, Add(w[word], _mm512_set1_epi32(constant)));
    a = Add(a, Mix<Step>(b, c, d));
    a = Add(_mm512_rol_epi32(a, rotation), b);
}

template<std::size_t... Steps>
MD5_AVX512 void AllSteps(V (&v)[4], const V (&w)[16], std::index_sequence<Steps...> /*steps*/)
{
    (DoStep<Steps>(v, w), ...);
}

// rows[l] holds the 16 words of lane l; afterwards rows[j] holds word j of every lane.
MD5_AVX512 void Transpose16(V (&rows)[16])
{
    V t[16];
    for (std::size_t i = 0; i < 8; ++i) {
        t[2 * i] = _mm512_unpacklo_epi32(rows[2 * i], rows[2 * i + 1]);
        t[2 * i + 1] = _mm512_unpackhi_epi32(rows[2 * i], rows[2 * i + 1]);
    }
    // u[4g + k], 128-bit quarter q: word 4q + k of lanes 4g to 4g + 3.
    V u[16];
    for (std::size_t g = 0; g < 4; ++g) {
        u[4 * g + 0] = _mm512_unpacklo_epi64(t[4 * g], t[4 * g + 2]);
        u[4 * g + 1] = _mm512_unpackhi_epi64(t[4 * g], t[4 * g + 2]);
        u[4 * g + 2] = _mm512_unpacklo_epi64(t[4 * g + 1], t[4 * g + 3]);
        u[4 * g + 3] = _mm512_unpackhi_epi64(t[4 * g + 1], t[4 * g + 3]);
    }
    // Word 4q + k wants quarter q of u[k], u[4 + k], u[8 + k], u[12 + k]: a 4 x 4 transpose
    // of 128-bit quarters.
    for (std::size_t k = 0; k < 4; ++k) {
        const V ab01 = _mm512_shuffle_i32x4(u[k], u[4 + k], 0x44);
        const V ab23 = _mm512_shuffle_i32x4(u[k], u[4 + k], 0xee);
        const V cd01 = _mm512_shuffle_i32x4(u[8 + k], u[12 + k], 0x44);
        const V cd23 = _mm512_shuffle_i32x4(u[8 + k], u[12 + k], 0xee);
        rows[k] = _mm512_shuffle_i32x4(ab01, cd01, 0x88);
        rows[4 + k] = _mm512_shuffle_i32x4(ab01, cd01, 0xdd);
        rows[8 + k] = _mm512_shuffle_i32x4(ab23, cd23, 0x88);
        rows[12 + k] = _mm512_shuffle_i32x4(ab23, cd23, 0xdd);
    }
}

} // namespace

[[gnu::target("avx512f")]] void Md5BlockAvx512(std::uint32_t *state,
                                               const std::uint8_t *const *blocks)
{
    V w[16];
    for (std::size_t l = 0; l < kLanes; ++l) {
        w[l] = _mm512_loadu_si512(blocks[l]);
    }
    Transpose16(w);

    V v[4];
    for (std::size_t r = 0; r < 4; ++r) {
        v[r] = _mm512_loadu_si512(state + r * kLanes);
    }
    const V start[4] = {v[0], v[1], v[2], v[3]};
    AllSteps(v, w, std::make_index_sequence<64>{});
    for (std::size_t r = 0; r < 4; ++r) {
        _mm512_storeu_si512(state + r * kLanes, Add(v[r], start[r]));
    }
}

#undef MD5_AVX512

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif
