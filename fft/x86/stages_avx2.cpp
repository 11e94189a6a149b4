// AVX2 form of the 32-bit transform stages: eight lanes; the same bits as stages_ref.cpp.
#include <immintrin.h>

#include <cstdint>

#include "fft/x86/stages_simd.h"

namespace ambifix::fft::avx2 {
namespace {

// The lane vocabulary of the stages.
struct Ops {
  using V = __m256i;
  static constexpr int W = 8;
  // De-interleaving works per 128-bit half, so lane l holds complex value kPerm[l] of the pair.
  static constexpr int kPerm[W] = {0, 1, 4, 5, 2, 3, 6, 7};

  static V ld(const int32_t *p) { return _mm256_loadu_si256(reinterpret_cast<const V *>(p)); }
  static void st(int32_t *p, V v) { _mm256_storeu_si256(reinterpret_cast<V *>(p), v); }
  static V set1(int32_t x) { return _mm256_set1_epi32(x); }
  static V set1_64(int64_t x) { return _mm256_set1_epi64x(x); }
  static V add(V a, V b) { return _mm256_add_epi32(a, b); }
  static V add64(V a, V b) { return _mm256_add_epi64(a, b); }
  static V high_to_low(V a) { return _mm256_srli_epi64(a, 32); }
  // Factors (re, im) at t0 and t1 spread over the lanes of a de-interleaved pair of two groups:
  // lanes 0, 1, 4, 5 (complex values of the first vector) take t0, the others t1.
  static void pair_factor(const int32_t *t0, const int32_t *t1, V &re, V &im) {
    const __m128i q = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(t0)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i *>(t1)));
    re = _mm256_broadcastsi128_si256(_mm_shuffle_epi32(q, _MM_SHUFFLE(2, 2, 0, 0)));
    im = _mm256_broadcastsi128_si256(_mm_shuffle_epi32(q, _MM_SHUFFLE(3, 3, 1, 1)));
  }
  static V sub(V a, V b) { return _mm256_sub_epi32(a, b); }
  static V and_(V a, V b) { return _mm256_and_si256(a, b); }
  static V or_(V a, V b) { return _mm256_or_si256(a, b); }
  static V xor_(V a, V b) { return _mm256_xor_si256(a, b); }
  static V srai1(V a) { return _mm256_srai_epi32(a, 1); }
  static V srai31(V a) { return _mm256_srai_epi32(a, 31); }
  // Arithmetic shift by the count in the low 64 bits of c.
  static V sra(V a, __m128i c) { return _mm256_sra_epi32(a, c); }
  static V cmpeq(V a, V b) { return _mm256_cmpeq_epi32(a, b); }
  // Picks b where the sign bit of m is set.
  static V blendv(V a, V b, V m) {
    return _mm256_castps_si256(
        _mm256_blendv_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _mm256_castsi256_ps(m)));
  }
  static V mul_even(V a, V b) { return _mm256_mul_epi32(a, b); }
  static V odd_to_even(V a) { return _mm256_shuffle_epi32(a, _MM_SHUFFLE(3, 3, 1, 1)); }
  // Bits 31 .. 62 of p + 2^30 into the low word (even lanes) or the high word (odd lanes).
  static V rnd_even(V p) { return _mm256_srli_epi64(_mm256_add_epi64(p, _mm256_set1_epi64x(1 << 30)), 31); }
  static V rnd_odd(V p) { return _mm256_slli_epi64(_mm256_add_epi64(p, _mm256_set1_epi64x(1 << 30)), 1); }
  static V blend_odd(V e, V o) { return _mm256_blend_epi32(e, o, 0xAA); }
  static V vmin(V a, V b) { return _mm256_min_epi32(a, b); }
  static V vmax(V a, V b) { return _mm256_max_epi32(a, b); }
  static int32_t hmin(V v) {
    __m128i x = _mm_min_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    x = _mm_min_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2)));
    x = _mm_min_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(x);
  }
  static int32_t hmax(V v) {
    __m128i x = _mm_max_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    x = _mm_max_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2)));
    x = _mm_max_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(x);
  }
  // Two vectors of four complex values each into real parts and imaginary parts (lane order kPerm).
  static void deinterleave(V a, V b, V &re, V &im) {
    const __m256 fa = _mm256_castsi256_ps(a), fb = _mm256_castsi256_ps(b);
    re = _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
    im = _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
  }
  static void interleave_v(V re, V im, V &a, V &b) {
    a = _mm256_unpacklo_epi32(re, im);
    b = _mm256_unpackhi_epi32(re, im);
  }
  static void interleave(V re, V im, int32_t *a, int32_t *b) {
    st(a, _mm256_unpacklo_epi32(re, im));
    st(b, _mm256_unpackhi_epi32(re, im));
  }
  // Reverses the order of the eight complex values held by (h0, h1).
  static void reverse_pairs(V &h0, V &h1) {
    const V t = _mm256_permute4x64_epi64(h0, _MM_SHUFFLE(0, 1, 2, 3));
    h0 = _mm256_permute4x64_epi64(h1, _MM_SHUFFLE(0, 1, 2, 3));
    h1 = t;
  }
  // W consecutive factors (a, b) at p, p + step, ... de-interleaved into lane order kPerm.
  static void load_real_factors(const int32_t *p, int32_t step, V &a, V &b) {
    auto pair = [&](int k) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + k * step)); };
    const __m128i q01 = _mm_unpacklo_epi64(pair(0), pair(1)), q23 = _mm_unpacklo_epi64(pair(2), pair(3));
    const __m128i q45 = _mm_unpacklo_epi64(pair(4), pair(5)), q67 = _mm_unpacklo_epi64(pair(6), pair(7));
    deinterleave(_mm256_set_m128i(q23, q01), _mm256_set_m128i(q67, q45), a, b);
  }
  static void transpose8(V *p) {
    const V t0 = _mm256_unpacklo_epi32(p[0], p[1]), t1 = _mm256_unpackhi_epi32(p[0], p[1]);
    const V t2 = _mm256_unpacklo_epi32(p[2], p[3]), t3 = _mm256_unpackhi_epi32(p[2], p[3]);
    const V t4 = _mm256_unpacklo_epi32(p[4], p[5]), t5 = _mm256_unpackhi_epi32(p[4], p[5]);
    const V t6 = _mm256_unpacklo_epi32(p[6], p[7]), t7 = _mm256_unpackhi_epi32(p[6], p[7]);
    const V u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const V u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const V v0 = _mm256_unpacklo_epi64(t4, t6), v1 = _mm256_unpackhi_epi64(t4, t6);
    const V v2 = _mm256_unpacklo_epi64(t5, t7), v3 = _mm256_unpackhi_epi64(t5, t7);
    p[0] = _mm256_permute2x128_si256(u0, v0, 0x20);
    p[1] = _mm256_permute2x128_si256(u1, v1, 0x20);
    p[2] = _mm256_permute2x128_si256(u2, v2, 0x20);
    p[3] = _mm256_permute2x128_si256(u3, v3, 0x20);
    p[4] = _mm256_permute2x128_si256(u0, v0, 0x31);
    p[5] = _mm256_permute2x128_si256(u1, v1, 0x31);
    p[6] = _mm256_permute2x128_si256(u2, v2, 0x31);
    p[7] = _mm256_permute2x128_si256(u3, v3, 0x31);
  }
  // The six factor words (TA, TB, TC) of group r[l] >> 2 into lane l of f[0 .. 5]: one masked
  // row load per lane (the mask keeps the last group from reading past the table), transposed.
  static void load_first_factors(const int32_t *tw, const int32_t *r, V *f) {
    const V mask = _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, 0, 0);
    V rows[8];
#pragma GCC unroll 8
    for (int l = 0; l < W; ++l)
      rows[l] = _mm256_maskload_epi32(reinterpret_cast<const int *>(tw + 6 * (r[l] >> 2)), mask);
    transpose8(rows);
    for (int c = 0; c < 6; ++c) f[c] = rows[c];
  }
  // Lane l's four results (eight int32) to out + 2 r[l].
  static void store_first_rows(V *p, int32_t *out, const int32_t *r) {
    transpose8(p);
#pragma GCC unroll 8
    for (int l = 0; l < W; ++l) st(out + 2 * r[l], p[l]);
  }
};

}  // namespace

extern constinit const Kernels kKernels = simd::Stages<Ops>::make_kernels();

}  // namespace ambifix::fft::avx2
