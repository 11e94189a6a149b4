// AVX2 kernels of the Q15 ramp fill; each must equal ramps::fill_panner_ref bit for bit.
#include <immintrin.h>

#include "ramps/fill.h"

namespace ambifix::avx2 {
namespace {

// Per lane low32((x * g + 0x4000) >> 15); ge holds the gains of the even lanes, go those of the
// odd lanes, both read from the even lanes (as vpmuldq reads them).
inline __m256i mul_q15(__m256i x, __m256i ge, __m256i go) {
  const __m256i half = _mm256_set1_epi64x(0x4000);
  __m256i even = _mm256_add_epi64(_mm256_mul_epi32(x, ge), half);
  __m256i odd = _mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(x, 32), go), half);
  // Bits 15..46 of each sum: low half for the even lanes, high half for the odd ones.
  even = _mm256_srli_epi64(even, 15);
  odd = _mm256_slli_epi64(odd, 17);
  return _mm256_blend_epi32(even, odd, 0xAA);
}

inline __m128i mul_q15(__m128i x, __m128i g) {
  const __m128i half = _mm_set1_epi64x(0x4000);
  __m128i even = _mm_add_epi64(_mm_mul_epi32(x, g), half);
  __m128i odd = _mm_add_epi64(_mm_mul_epi32(_mm_srli_epi64(x, 32), g), half);
  return _mm_blend_epi32(_mm_srli_epi64(even, 15), _mm_slli_epi64(odd, 17), 0xA);
}

inline __m256i load(const int32_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
inline void store(int32_t *p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }
inline __m128i load4(const int32_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void store4(int32_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
inline __m128i load2(const int32_t *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }
inline void store2(int32_t *p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v); }

// Channels [0, nc) of one frame at one gain.
[[gnu::always_inline]] inline void frame(int32_t *dst, const int32_t *src, __m256i g, size_t nc) {
  size_t c = 0;
  for (; c + 16 <= nc; c += 16) {
    const __m256i a = load(src + c), b = load(src + c + 8);
    store(dst + c, mul_q15(a, g, g));
    store(dst + c + 8, mul_q15(b, g, g));
  }
  for (; c + 8 <= nc; c += 8) store(dst + c, mul_q15(load(src + c), g, g));
  const __m128i g4 = _mm256_castsi256_si128(g);
  if (c + 4 <= nc) {
    store4(dst + c, mul_q15(load4(src + c), g4));
    c += 4;
  }
  if (c + 2 <= nc) {
    store2(dst + c, mul_q15(load2(src + c), g4));
    c += 2;
  }
  if (c < nc) dst[c] = _mm_cvtsi128_si32(mul_q15(_mm_cvtsi32_si128(src[c]), g4));
}

// Fixed channel counts let the compiler lay out each frame's vectors and tail once.
template <size_t NC>
void ramp_frames(int32_t *dst, const int32_t *src, const int32_t *gains, size_t i, size_t samples) {
  for (; i < samples; ++i) frame(dst + i * NC, src + i * NC, _mm256_set1_epi32(gains[i]), NC);
}

void ramp(int32_t *dst, const int32_t *src, const int32_t *gains, size_t samples, size_t nc) {
  size_t i = 0;
  if (nc == 1) {
    for (; i + 8 <= samples; i += 8) {
      const __m256i g = load(gains + i);
      store(dst + i, mul_q15(load(src + i), g, _mm256_srli_epi64(g, 32)));
    }
  } else if (nc == 2) {
    // Four frames per vector: lanes (g0, g0, g1, g1, g2, g2, g3, g3).
    const __m256i spread = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    for (; i + 4 <= samples; i += 4) {
      const __m256i g = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(load4(gains + i)), spread);
      store(dst + 2 * i, mul_q15(load(src + 2 * i), g, g));
    }
  } else if (nc == 4) {
    // Two frames per vector: lanes (g0 x4, g1 x4).
    const __m256i spread = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    for (; i + 2 <= samples; i += 2) {
      const __m256i g = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(load2(gains + i)), spread);
      store(dst + 4 * i, mul_q15(load(src + 4 * i), g, g));
    }
  }
  switch (nc) {
    case 2: return ramp_frames<2>(dst, src, gains, i, samples);
    case 4: return ramp_frames<4>(dst, src, gains, i, samples);
    case 9: return ramp_frames<9>(dst, src, gains, i, samples);
    case 16: return ramp_frames<16>(dst, src, gains, i, samples);
    case 25: return ramp_frames<25>(dst, src, gains, i, samples);
    default:
      for (; i < samples; ++i) frame(dst + i * nc, src + i * nc, _mm256_set1_epi32(gains[i]), nc);
  }
}

void steady(int32_t *dst, const int32_t *src, int32_t gain, size_t count) {
  frame(dst, src, _mm256_set1_epi32(gain), count);
}

}  // namespace

const ramps::FillKernels kRampFill{&ramp, &steady, nullptr};

}  // namespace ambifix::avx2
