// SSE4.1 form of the 32-bit transform stages: four lanes; the same bits as stages_ref.cpp.
#include <immintrin.h>

#include <cstdint>

#include "fft/x86/stages_simd.h"

namespace ambifix::fft::sse41 {
namespace {

// The lane vocabulary of the stages.
struct Ops {
  using V = __m128i;
  static constexpr int W = 4;
  static constexpr int kPerm[W] = {0, 1, 2, 3};

  static V ld(const int32_t *p) { return _mm_loadu_si128(reinterpret_cast<const V *>(p)); }
  static void st(int32_t *p, V v) { _mm_storeu_si128(reinterpret_cast<V *>(p), v); }
  static V set1(int32_t x) { return _mm_set1_epi32(x); }
  static V set1_64(int64_t x) { return _mm_set1_epi64x(x); }
  static V add(V a, V b) { return _mm_add_epi32(a, b); }
  static V add64(V a, V b) { return _mm_add_epi64(a, b); }
  static V high_to_low(V a) { return _mm_srli_epi64(a, 32); }
  // Factors (re, im) at t0 and t1 spread over the lanes of a de-interleaved pair of two groups:
  // lanes 0, 1 take t0, lanes 2, 3 take t1.
  static void pair_factor(const int32_t *t0, const int32_t *t1, V &re, V &im) {
    const V q = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const V *>(t0)),
                                   _mm_loadl_epi64(reinterpret_cast<const V *>(t1)));
    re = _mm_shuffle_epi32(q, _MM_SHUFFLE(2, 2, 0, 0));
    im = _mm_shuffle_epi32(q, _MM_SHUFFLE(3, 3, 1, 1));
  }
  static V sub(V a, V b) { return _mm_sub_epi32(a, b); }
  static V and_(V a, V b) { return _mm_and_si128(a, b); }
  static V or_(V a, V b) { return _mm_or_si128(a, b); }
  static V xor_(V a, V b) { return _mm_xor_si128(a, b); }
  static V srai1(V a) { return _mm_srai_epi32(a, 1); }
  static V srai31(V a) { return _mm_srai_epi32(a, 31); }
  // Arithmetic shift by the count in the low 64 bits of c.
  static V sra(V a, __m128i c) { return _mm_sra_epi32(a, c); }
  static V cmpeq(V a, V b) { return _mm_cmpeq_epi32(a, b); }
  // Picks b where the sign bit of m is set.
  static V blendv(V a, V b, V m) {
    return _mm_castps_si128(_mm_blendv_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _mm_castsi128_ps(m)));
  }
  static V mul_even(V a, V b) { return _mm_mul_epi32(a, b); }
  static V odd_to_even(V a) { return _mm_shuffle_epi32(a, _MM_SHUFFLE(3, 3, 1, 1)); }
  // Bits 31 .. 62 of p + 2^30 into the low word (even lanes) or the high word (odd lanes).
  static V rnd_even(V p) { return _mm_srli_epi64(_mm_add_epi64(p, _mm_set1_epi64x(1 << 30)), 31); }
  static V rnd_odd(V p) { return _mm_slli_epi64(_mm_add_epi64(p, _mm_set1_epi64x(1 << 30)), 1); }
  static V blend_odd(V e, V o) { return _mm_blend_epi16(e, o, 0xCC); }
  static V vmin(V a, V b) { return _mm_min_epi32(a, b); }
  static V vmax(V a, V b) { return _mm_max_epi32(a, b); }
  static int32_t hmin(V v) {
    v = _mm_min_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_min_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(v);
  }
  static int32_t hmax(V v) {
    v = _mm_max_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_max_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(v);
  }
  // Two vectors of two complex values each into real parts and imaginary parts.
  static void deinterleave(V a, V b, V &re, V &im) {
    const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
    re = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
    im = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
  }
  static void interleave_v(V re, V im, V &a, V &b) {
    a = _mm_unpacklo_epi32(re, im);
    b = _mm_unpackhi_epi32(re, im);
  }
  static void interleave(V re, V im, int32_t *a, int32_t *b) {
    st(a, _mm_unpacklo_epi32(re, im));
    st(b, _mm_unpackhi_epi32(re, im));
  }
  // Reverses the order of the four complex values held by (h0, h1).
  static void reverse_pairs(V &h0, V &h1) {
    const V t = _mm_shuffle_epi32(h0, _MM_SHUFFLE(1, 0, 3, 2));
    h0 = _mm_shuffle_epi32(h1, _MM_SHUFFLE(1, 0, 3, 2));
    h1 = t;
  }
  // W consecutive factors (a, b) at p, p + step, ... de-interleaved.
  static void load_real_factors(const int32_t *p, int32_t step, V &a, V &b) {
    auto pair = [&](int k) { return _mm_loadl_epi64(reinterpret_cast<const V *>(p + k * step)); };
    deinterleave(_mm_unpacklo_epi64(pair(0), pair(1)), _mm_unpacklo_epi64(pair(2), pair(3)), a, b);
  }
  static void transpose4(V &a, V &b, V &c, V &d) {
    const V t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpackhi_epi32(a, b);
    const V t2 = _mm_unpacklo_epi32(c, d), t3 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(t0, t2);
    b = _mm_unpackhi_epi64(t0, t2);
    c = _mm_unpacklo_epi64(t1, t3);
    d = _mm_unpackhi_epi64(t1, t3);
  }
  // The six factor words (TA, TB, TC) of group r[l] >> 2 into lane l of f[0 .. 5].
  static void load_first_factors(const int32_t *tw, const int32_t *r, V *f) {
    const int32_t *g[W];
#pragma GCC unroll 8
    for (int l = 0; l < W; ++l) g[l] = tw + 6 * (r[l] >> 2);
    V a = ld(g[0]), b = ld(g[1]), c = ld(g[2]), d = ld(g[3]);
    transpose4(a, b, c, d);
    f[0] = a;
    f[1] = b;
    f[2] = c;
    f[3] = d;
    auto pair = [](const int32_t *p) { return _mm_loadl_epi64(reinterpret_cast<const V *>(p)); };
    deinterleave(_mm_unpacklo_epi64(pair(g[0] + 4), pair(g[1] + 4)),
                 _mm_unpacklo_epi64(pair(g[2] + 4), pair(g[3] + 4)), f[4], f[5]);
  }
  // Lane l's four results (eight int32) to out + 2 r[l].
  static void store_first_rows(V *p, int32_t *out, const int32_t *r) {
    transpose4(p[0], p[1], p[2], p[3]);
    transpose4(p[4], p[5], p[6], p[7]);
#pragma GCC unroll 8
    for (int l = 0; l < W; ++l) {
      st(out + 2 * r[l], p[l]);
      st(out + 2 * r[l] + 4, p[4 + l]);
    }
  }
};

}  // namespace

extern constinit const Kernels kKernels = simd::Stages<Ops>::make_kernels();

}  // namespace ambifix::fft::sse41
