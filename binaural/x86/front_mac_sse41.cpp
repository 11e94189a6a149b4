// SSE4.1 form of the front-filter loops; equal bit for bit to ref:: in front_kernels.cpp.
#include <immintrin.h>

#include "binaural/front_kernels.h"

namespace ambifix::binaural::sse41 {
namespace {

// Two bins (re, im, re, im) times two filter bins: the 64-bit sums of the real parts and of
// the imaginary parts, one bin per 64-bit lane.
inline void sums(__m128i x, __m128i f, __m128i &re, __m128i &im) {
  const __m128i xs = _mm_srli_epi64(x, 32);  // imaginary parts in the low halves
  const __m128i fs = _mm_srli_epi64(f, 32);
  re = _mm_sub_epi64(_mm_mul_epi32(x, f), _mm_mul_epi32(xs, fs));
  im = _mm_add_epi64(_mm_mul_epi32(x, fs), _mm_mul_epi32(xs, f));
}

// (sum + 2^(q-1)) >> q, low 32 bits: a logical shift gives the same low bits as an arithmetic one.
inline __m128i round_pack(__m128i re, __m128i im, __m128i half, __m128i q) {
  re = _mm_srl_epi64(_mm_add_epi64(re, half), q);
  im = _mm_srl_epi64(_mm_add_epi64(im, half), q);
  return _mm_blend_epi16(re, _mm_slli_epi64(im, 32), 0xCC);
}

inline void acc(int32_t *e, __m128i v) {
  auto *p = reinterpret_cast<__m128i *>(e);
  _mm_storeu_si128(p, _mm_add_epi32(_mm_loadu_si128(p), v));
}

inline __m128i load(const int32_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

void shift(int32_t *dst, const int32_t *src, uint32_t n, uint32_t s) {
  const __m128i c = _mm_cvtsi32_si128(static_cast<int>(s));
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_sra_epi32(load(src + i), c));
  ref::shift(dst + i, src + i, n - i, s);
}

// f0 + f1 is zero in every lane, and no lane of f0 is -2^31.
bool is_negation(const int32_t *f0, const int32_t *f1, uint32_t n) {
  const __m128i lowest = _mm_set1_epi32(INT32_MIN);
  __m128i acc = _mm_setzero_si128();
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i a = load(f0 + i);
    acc = _mm_or_si128(acc, _mm_or_si128(_mm_add_epi32(a, load(f1 + i)), _mm_cmpeq_epi32(a, lowest)));
  }
  return _mm_testz_si128(acc, acc) && ref::is_negation(f0 + i, f1 + i, n - i);
}

void mac_pair(const int32_t *x, const int32_t *f0, const int32_t *f1, int32_t *e0, int32_t *e1,
              uint32_t n, uint32_t q) {
  const __m128i half = _mm_set1_epi64x(int64_t{1} << (q - 1));
  const __m128i qv = _mm_cvtsi32_si128(static_cast<int>(q));
  uint32_t k = 0;
  for (; k + 2 <= n; k += 2) {
    const __m128i xv = load(x + 2 * k);
    __m128i re, im;
    sums(xv, load(f0 + 2 * k), re, im);
    acc(e0 + 2 * k, round_pack(re, im, half, qv));
    sums(xv, load(f1 + 2 * k), re, im);
    acc(e1 + 2 * k, round_pack(re, im, half, qv));
  }
  ref::mac_pair(x + 2 * k, f0 + 2 * k, f1 + 2 * k, e0 + 2 * k, e1 + 2 * k, n - k, q);
}

void mac_same(const int32_t *x, const int32_t *f0, const int32_t *f1, int32_t *e0, int32_t *e1,
              uint32_t n, uint32_t q) {
  const __m128i half = _mm_set1_epi64x(int64_t{1} << (q - 1));
  const __m128i qv = _mm_cvtsi32_si128(static_cast<int>(q));
  uint32_t k = 0;
  for (; k + 2 <= n; k += 2) {
    __m128i re, im;
    sums(load(x + 2 * k), load(f0 + 2 * k), re, im);
    const __m128i p = round_pack(re, im, half, qv);
    acc(e0 + 2 * k, p);
    acc(e1 + 2 * k, p);
  }
  ref::mac_same(x + 2 * k, f0 + 2 * k, f1 + 2 * k, e0 + 2 * k, e1 + 2 * k, n - k, q);
}

void mac_neg(const int32_t *x, const int32_t *f0, const int32_t *f1, int32_t *e0, int32_t *e1,
             uint32_t n, uint32_t q) {
  const __m128i half = _mm_set1_epi64x(int64_t{1} << (q - 1));
  const __m128i qv = _mm_cvtsi32_si128(static_cast<int>(q));
  const __m128i zero = _mm_setzero_si128();
  uint32_t k = 0;
  for (; k + 2 <= n; k += 2) {
    __m128i re, im;
    sums(load(x + 2 * k), load(f0 + 2 * k), re, im);
    acc(e0 + 2 * k, round_pack(re, im, half, qv));
    acc(e1 + 2 * k, round_pack(_mm_sub_epi64(zero, re), _mm_sub_epi64(zero, im), half, qv));
  }
  ref::mac_neg(x + 2 * k, f0 + 2 * k, f1 + 2 * k, e0 + 2 * k, e1 + 2 * k, n - k, q);
}

// Two bins at a time through every channel with the ear sums in registers: equal pairs add
// one rounding for both ears, negated pairs their rounding to ear 0 and take the rounding of
// the negated sum, -((s + 2^(q-1) - 1) >> q), from ear 1. The last odd bin goes in 64 bits.
template <bool One>
inline __m128i load_step(const int32_t *p) {
  if constexpr (One)
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
  else
    return load(p);
}
template <bool One>
inline void acc_step(int32_t *e, __m128i v) {
  auto *p = reinterpret_cast<__m128i *>(e);
  if constexpr (One)
    _mm_storel_epi64(p, _mm_add_epi32(_mm_loadl_epi64(p), v));
  else
    acc(e, v);
}
// The roundings of the real and imaginary parts add up in the low halves of 64-bit lanes;
// they are packed once per step.
template <bool One>
inline void multi_step(const MacSet &set, int32_t *e0, int32_t *e1, uint32_t k, __m128i half, __m128i down, __m128i qv) {
  __m128i sr = _mm_setzero_si128(), si = sr, dr = sr, di = sr;
  const int32_t *px = set.x_same + 2 * k;
  for (uint32_t c = 0; c < set.same; ++c, px += set.stride) {
    __m128i re, im;
    sums(load_step<One>(px), load_step<One>(set.f_same[c] + 2 * k), re, im);
    sr = _mm_add_epi64(sr, _mm_srl_epi64(_mm_add_epi64(re, half), qv));
    si = _mm_add_epi64(si, _mm_srl_epi64(_mm_add_epi64(im, half), qv));
  }
  dr = _mm_sub_epi64(dr, sr);
  di = _mm_sub_epi64(di, si);
  px = set.x_neg + 2 * k;
  for (uint32_t c = 0; c < set.neg; ++c, px += set.stride) {
    __m128i re, im;
    sums(load_step<One>(px), load_step<One>(set.f_neg[c] + 2 * k), re, im);
    sr = _mm_add_epi64(sr, _mm_srl_epi64(_mm_add_epi64(re, half), qv));
    si = _mm_add_epi64(si, _mm_srl_epi64(_mm_add_epi64(im, half), qv));
    dr = _mm_add_epi64(dr, _mm_srl_epi64(_mm_add_epi64(re, down), qv));
    di = _mm_add_epi64(di, _mm_srl_epi64(_mm_add_epi64(im, down), qv));
  }
  // Ear 0 adds S + N; ear 1 started from -S and takes away the negated pairs' part.
  acc_step<One>(e0 + 2 * k, _mm_blend_epi16(sr, _mm_slli_epi64(si, 32), 0xCC));
  acc_step<One>(e1 + 2 * k, _mm_sub_epi32(_mm_setzero_si128(), _mm_blend_epi16(dr, _mm_slli_epi64(di, 32), 0xCC)));
}

void mac_multi(const MacSet &set, int32_t *e0, int32_t *e1, uint32_t n, uint32_t q) {
  const __m128i half = _mm_set1_epi64x(int64_t{1} << (q - 1));
  const __m128i down = _mm_set1_epi64x((int64_t{1} << (q - 1)) - 1);
  const __m128i qv = _mm_cvtsi32_si128(static_cast<int>(q));
  uint32_t k = 0;
  for (; k + 2 <= n; k += 2) multi_step<false>(set, e0, e1, k, half, down, qv);
  if (k < n) multi_step<true>(set, e0, e1, k, half, down, qv);
}

}  // namespace

const FrontKernels kFrontKernels{shift, mac_pair, mac_same, mac_neg, is_negation, mac_multi, ref::ends};

}  // namespace ambifix::binaural::sse41
