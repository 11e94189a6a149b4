// SSE4.1 form of the front-filter loops; equal bit for bit to ref:: in front_kernels.cpp.
#include <immintrin.h>

#include "binaural/front_kernels_simd.h"

namespace ambifix::binaural::sse41 {
namespace {

// Two bins (re, im, re, im) per vector.
struct Ops {
  using V = __m128i;
  using Count = __m128i;
  using Half = void;
  // Counted in int32 values, so one vector holds two bins.
  static constexpr uint32_t W = 4;
  static V load(const int32_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
  static void store(int32_t *p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
  static void acc(int32_t *e, V v) { store(e, _mm_add_epi32(load(e), v)); }
  // Loads a single bin and zeroes the upper half. Together with acc1 it touches 8 bytes only, so
  // an odd last bin doesn't reach past the end of the arrays.
  static V load1(const int32_t *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }
  static void acc1(int32_t *e, V v) {
    auto *p = reinterpret_cast<__m128i *>(e);
    _mm_storel_epi64(p, _mm_add_epi32(_mm_loadl_epi64(p), v));
  }
  static V zero() { return _mm_setzero_si128(); }
  static Count count(uint32_t s) { return _mm_cvtsi32_si128(static_cast<int>(s)); }
  static V sra(V v, Count c) { return _mm_sra_epi32(v, c); }
  // Collects evidence against f1 being -f0: a lane stays zero only while the sums are zero. The
  // lowest value needs its own test, because INT32_MIN + INT32_MIN wraps to zero although
  // INT32_MIN has no 32-bit negation.
  static V is_zero_or(V acc, V f0, V f1) {
    return _mm_or_si128(acc,
                        _mm_or_si128(_mm_add_epi32(f0, f1), _mm_cmpeq_epi32(f0, _mm_set1_epi32(INT32_MIN))));
  }
  static bool all_zero(V v) { return _mm_testz_si128(v, v); }
  static V splat64(int64_t v) { return _mm_set1_epi64x(v); }
  static V add64(V a, V b) { return _mm_add_epi64(a, b); }
  static V sub64(V a, V b) { return _mm_sub_epi64(a, b); }
  static V srl64(V v, Count q) { return _mm_srl_epi64(v, q); }
  // The mask takes 16-bit words 2, 3, 6 and 7 from the shifted hi, which are the upper halves of
  // both 64-bit lanes. The result is re, im, re, im again.
  static V pack(V lo, V hi) { return _mm_blend_epi16(lo, _mm_slli_epi64(hi, 32), 0xCC); }
  static V neg32(V v) { return _mm_sub_epi32(_mm_setzero_si128(), v); }
  static void sums(V x, V f, V &re, V &im) {
    const V xs = _mm_srli_epi64(x, 32);  // imaginary parts in the low halves
    const V fs = _mm_srli_epi64(f, 32);
    // The multiply reads only the signed low half of each lane, so the zeros shifted in above
    // don't matter. For x = 3 + 2i and f = 5 + 4i: re = 15 - 8 = 7, im = 12 + 10 = 22.
    re = _mm_sub_epi64(_mm_mul_epi32(x, f), _mm_mul_epi32(xs, fs));
    im = _mm_add_epi64(_mm_mul_epi32(x, fs), _mm_mul_epi32(xs, f));
  }
  // A logical shift gives the same low bits as an arithmetic one.
  static V round_pack(V re, V im, V half, Count q, Count) {
    return pack(srl64(add64(re, half), q), srl64(add64(im, half), q));
  }
};

}  // namespace

// The entries are positional and must keep the order of the FrontKernels members.
const FrontKernels kFrontKernels{simd::shift<Ops>,   simd::mac_pair<Ops>,    simd::mac_same<Ops>,
                                 simd::mac_neg<Ops>, simd::is_negation<Ops>, simd::mac_multi<Ops>,
                                 ref::ends};

}  // namespace ambifix::binaural::sse41
