// AVX2 form of the front-filter loops; equal bit for bit to ref:: in front_kernels.cpp.
#include <immintrin.h>

#include "binaural/front_kernels.h"

namespace ambifix::binaural::avx2 {
namespace {

// Four bins (re, im, ...) times four filter bins: the 64-bit sums of the real parts and of
// the imaginary parts, one bin per 64-bit lane.
inline void sums(__m256i x, __m256i f, __m256i &re, __m256i &im) {
  // Imaginary parts into the low halves by a shuffle, which leaves the shift and multiply
  // ports to the products.
  const __m256i xs = _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1));
  const __m256i fs = _mm256_shuffle_epi32(f, _MM_SHUFFLE(2, 3, 0, 1));
  re = _mm256_sub_epi64(_mm256_mul_epi32(x, f), _mm256_mul_epi32(xs, fs));
  im = _mm256_add_epi64(_mm256_mul_epi32(x, fs), _mm256_mul_epi32(xs, f));
}

// (sum + 2^(q-1)) >> q, low 32 bits, i.e. bits q .. q + 31 of the rounded sum: shifted down
// into the low half for the real parts, up into the high half (by 32 - q) for the imaginary ones.
inline __m256i round_pack(__m256i re, __m256i im, __m256i half, __m128i q, __m128i up) {
  re = _mm256_srl_epi64(_mm256_add_epi64(re, half), q);
  im = _mm256_sll_epi64(_mm256_add_epi64(im, half), up);
  return _mm256_blend_epi32(re, im, 0xAA);
}

// The same for two bins in 128 bits: the step after the last whole group of four.
inline void sums2(__m128i x, __m128i f, __m128i &re, __m128i &im) {
  const __m128i xs = _mm_srli_epi64(x, 32), fs = _mm_srli_epi64(f, 32);
  re = _mm_sub_epi64(_mm_mul_epi32(x, f), _mm_mul_epi32(xs, fs));
  im = _mm_add_epi64(_mm_mul_epi32(x, fs), _mm_mul_epi32(xs, f));
}
inline __m128i round_pack2(__m128i re, __m128i im, __m256i half, __m128i q) {
  const __m128i h = _mm256_castsi256_si128(half);
  re = _mm_srl_epi64(_mm_add_epi64(re, h), q);
  im = _mm_srl_epi64(_mm_add_epi64(im, h), q);
  return _mm_blend_epi32(re, _mm_slli_epi64(im, 32), 0xA);
}
inline void acc2(int32_t *e, __m128i v) {
  auto *p = reinterpret_cast<__m128i *>(e);
  _mm_storeu_si128(p, _mm_add_epi32(_mm_loadu_si128(p), v));
}
inline __m128i load2(const int32_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

inline void acc(int32_t *e, __m256i v) {
  auto *p = reinterpret_cast<__m256i *>(e);
  _mm256_storeu_si256(p, _mm256_add_epi32(_mm256_loadu_si256(p), v));
}

inline __m256i load(const int32_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }

void shift(int32_t *dst, const int32_t *src, uint32_t n, uint32_t s) {
  const __m128i c = _mm_cvtsi32_si128(static_cast<int>(s));
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + i), _mm256_sra_epi32(load(src + i), c));
  ref::shift(dst + i, src + i, n - i, s);
}

// f0 + f1 is zero in every lane, and no lane of f0 is -2^31.
bool is_negation(const int32_t *f0, const int32_t *f1, uint32_t n) {
  const __m256i lowest = _mm256_set1_epi32(INT32_MIN);
  __m256i acc = _mm256_setzero_si256();
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i a = load(f0 + i);
    acc = _mm256_or_si256(acc, _mm256_or_si256(_mm256_add_epi32(a, load(f1 + i)), _mm256_cmpeq_epi32(a, lowest)));
  }
  return _mm256_testz_si256(acc, acc) && ref::is_negation(f0 + i, f1 + i, n - i);
}

void mac_pair(const int32_t *x, const int32_t *f0, const int32_t *f1, int32_t *e0, int32_t *e1,
              uint32_t n, uint32_t q) {
  const __m256i half = _mm256_set1_epi64x(int64_t{1} << (q - 1));
  const __m128i qv = _mm_cvtsi32_si128(static_cast<int>(q));
  const __m128i up = _mm_cvtsi32_si128(32 - static_cast<int>(q));
  uint32_t k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m256i xv = load(x + 2 * k);
    __m256i re, im;
    sums(xv, load(f0 + 2 * k), re, im);
    acc(e0 + 2 * k, round_pack(re, im, half, qv, up));
    sums(xv, load(f1 + 2 * k), re, im);
    acc(e1 + 2 * k, round_pack(re, im, half, qv, up));
  }
  if (k + 2 <= n) {
    const __m128i xv = load2(x + 2 * k);
    __m128i re, im;
    sums2(xv, load2(f0 + 2 * k), re, im);
    acc2(e0 + 2 * k, round_pack2(re, im, half, qv));
    sums2(xv, load2(f1 + 2 * k), re, im);
    acc2(e1 + 2 * k, round_pack2(re, im, half, qv));
    k += 2;
  }
  ref::mac_pair(x + 2 * k, f0 + 2 * k, f1 + 2 * k, e0 + 2 * k, e1 + 2 * k, n - k, q);
}

void mac_same(const int32_t *x, const int32_t *f0, const int32_t *f1, int32_t *e0, int32_t *e1,
              uint32_t n, uint32_t q) {
  const __m256i half = _mm256_set1_epi64x(int64_t{1} << (q - 1));
  const __m128i qv = _mm_cvtsi32_si128(static_cast<int>(q));
  const __m128i up = _mm_cvtsi32_si128(32 - static_cast<int>(q));
  uint32_t k = 0;
  for (; k + 4 <= n; k += 4) {
    __m256i re, im;
    sums(load(x + 2 * k), load(f0 + 2 * k), re, im);
    const __m256i p = round_pack(re, im, half, qv, up);
    acc(e0 + 2 * k, p);
    acc(e1 + 2 * k, p);
  }
  if (k + 2 <= n) {
    __m128i re, im;
    sums2(load2(x + 2 * k), load2(f0 + 2 * k), re, im);
    const __m128i p = round_pack2(re, im, half, qv);
    acc2(e0 + 2 * k, p);
    acc2(e1 + 2 * k, p);
    k += 2;
  }
  ref::mac_same(x + 2 * k, f0 + 2 * k, f1 + 2 * k, e0 + 2 * k, e1 + 2 * k, n - k, q);
}

void mac_neg(const int32_t *x, const int32_t *f0, const int32_t *f1, int32_t *e0, int32_t *e1,
             uint32_t n, uint32_t q) {
  const __m256i half = _mm256_set1_epi64x(int64_t{1} << (q - 1));
  const __m128i qv = _mm_cvtsi32_si128(static_cast<int>(q));
  const __m128i up = _mm_cvtsi32_si128(32 - static_cast<int>(q));
  const __m256i zero = _mm256_setzero_si256();
  uint32_t k = 0;
  for (; k + 4 <= n; k += 4) {
    __m256i re, im;
    sums(load(x + 2 * k), load(f0 + 2 * k), re, im);
    acc(e0 + 2 * k, round_pack(re, im, half, qv, up));
    acc(e1 + 2 * k, round_pack(_mm256_sub_epi64(zero, re), _mm256_sub_epi64(zero, im), half, qv, up));
  }
  if (k + 2 <= n) {
    const __m128i z = _mm_setzero_si128();
    __m128i re, im;
    sums2(load2(x + 2 * k), load2(f0 + 2 * k), re, im);
    acc2(e0 + 2 * k, round_pack2(re, im, half, qv));
    acc2(e1 + 2 * k, round_pack2(_mm_sub_epi64(z, re), _mm_sub_epi64(z, im), half, qv));
    k += 2;
  }
  ref::mac_neg(x + 2 * k, f0 + 2 * k, f1 + 2 * k, e0 + 2 * k, e1 + 2 * k, n - k, q);
}

// The last one or two bins of the multi-channel kernel, 128 bits wide (one bin: 64 bits).
template <bool One>
inline __m128i load_tail(const int32_t *p) {
  if constexpr (One)
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
  else
    return load2(p);
}
template <bool One>
inline void acc_tail(int32_t *e, __m128i v) {
  auto *p = reinterpret_cast<__m128i *>(e);
  if constexpr (One)
    _mm_storel_epi64(p, _mm_add_epi32(_mm_loadl_epi64(p), v));
  else
    _mm_storeu_si128(p, _mm_add_epi32(_mm_loadu_si128(p), v));
}
template <bool One>
void multi_tail(const MacSet &set, int32_t *e0, int32_t *e1, uint32_t k, __m256i half, __m256i down, __m128i qv) {
  __m128i s = _mm_setzero_si128(), a = s, d = s;
  const int32_t *px = set.x_same + 2 * k;
  for (uint32_t c = 0; c < set.same; ++c, px += set.stride) {
    __m128i re, im;
    sums2(load_tail<One>(px), load_tail<One>(set.f_same[c] + 2 * k), re, im);
    s = _mm_add_epi32(s, round_pack2(re, im, half, qv));
  }
  px = set.x_neg + 2 * k;
  for (uint32_t c = 0; c < set.neg; ++c, px += set.stride) {
    __m128i re, im;
    sums2(load_tail<One>(px), load_tail<One>(set.f_neg[c] + 2 * k), re, im);
    a = _mm_add_epi32(a, round_pack2(re, im, half, qv));
    d = _mm_add_epi32(d, round_pack2(re, im, down, qv));
  }
  acc_tail<One>(e0 + 2 * k, _mm_add_epi32(s, a));
  acc_tail<One>(e1 + 2 * k, _mm_sub_epi32(s, d));
}

// Four bins at a time through every channel with the ear sums in registers: equal pairs add
// one rounding for both ears, negated pairs their rounding to ear 0 and take the rounding of
// the negated sum, -((s + 2^(q-1) - 1) >> q), from ear 1.
void mac_multi(const MacSet &set, int32_t *e0, int32_t *e1, uint32_t n, uint32_t q) {
  const __m256i half = _mm256_set1_epi64x(int64_t{1} << (q - 1));
  const __m256i down = _mm256_set1_epi64x((int64_t{1} << (q - 1)) - 1);
  const __m128i qv = _mm_cvtsi32_si128(static_cast<int>(q));
  const uint32_t same = set.same, neg = set.neg, stride = set.stride;
  const int32_t *const *fs = set.f_same;
  const int32_t *const *fn = set.f_neg;
  uint32_t k = 0;
  for (; k + 4 <= n; k += 4) {
    // 64-bit lanes whose low halves sum the roundings; packed once per step.
    __m256i sr = _mm256_setzero_si256(), si = sr, dr = sr, di = sr;
    const int32_t *px = set.x_same + 2 * k;
    for (uint32_t c = 0; c < same; ++c, px += stride) {
      __m256i re, im;
      sums(load(px), load(fs[c] + 2 * k), re, im);
      sr = _mm256_add_epi64(sr, _mm256_srl_epi64(_mm256_add_epi64(re, half), qv));
      si = _mm256_add_epi64(si, _mm256_srl_epi64(_mm256_add_epi64(im, half), qv));
    }
    dr = _mm256_sub_epi64(dr, sr);
    di = _mm256_sub_epi64(di, si);
    px = set.x_neg + 2 * k;
    for (uint32_t c = 0; c < neg; ++c, px += stride) {
      __m256i re, im;
      sums(load(px), load(fn[c] + 2 * k), re, im);
      sr = _mm256_add_epi64(sr, _mm256_srl_epi64(_mm256_add_epi64(re, half), qv));
      si = _mm256_add_epi64(si, _mm256_srl_epi64(_mm256_add_epi64(im, half), qv));
      dr = _mm256_add_epi64(dr, _mm256_srl_epi64(_mm256_add_epi64(re, down), qv));
      di = _mm256_add_epi64(di, _mm256_srl_epi64(_mm256_add_epi64(im, down), qv));
    }
    // Ear 1 started from -S and took away the negated pairs' part.
    acc(e0 + 2 * k, _mm256_blend_epi32(sr, _mm256_slli_epi64(si, 32), 0xAA));
    acc(e1 + 2 * k, _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_blend_epi32(dr, _mm256_slli_epi64(di, 32), 0xAA)));
  }
  if (k + 2 <= n) {
    multi_tail<false>(set, e0, e1, k, half, down, qv);
    k += 2;
  }
  if (k < n) multi_tail<true>(set, e0, e1, k, half, down, qv);
}

}  // namespace

const FrontKernels kFrontKernels{shift, mac_pair, mac_same, mac_neg, is_negation, mac_multi, ref::ends};

}  // namespace ambifix::binaural::avx2
