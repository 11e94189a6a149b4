// AVX2 kernels of the Q15 ramp fill; each must equal ramps::fill_panner_ref bit for bit.
#include <immintrin.h>

#include "ramps/fill_simd.h"

namespace ambifix::ramps::avx2 {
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

inline __m128i load4(const int32_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void store4(int32_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
inline __m128i load2(const int32_t *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }
inline void store2(int32_t *p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v); }

struct Ops {
  using V = __m256i;
  using G = __m256i;
  static constexpr size_t W = 8;
  static G gain(int32_t g) { return _mm256_set1_epi32(g); }
  static V load(const int32_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
  static void store(int32_t *p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }
  static V mul(V x, G g) { return mul_q15(x, g, g); }
  // Four, two and one element in the low half.
  static void tail(int32_t *dst, const int32_t *src, G g, size_t n) {
    const __m128i g4 = _mm256_castsi256_si128(g);
    size_t c = 0;
    if (c + 4 <= n) {
      store4(dst + c, mul_q15(load4(src + c), g4));
      c += 4;
    }
    if (c + 2 <= n) {
      store2(dst + c, mul_q15(load2(src + c), g4));
      c += 2;
    }
    if (c < n) dst[c] = _mm_cvtsi128_si32(mul_q15(_mm_cvtsi32_si128(src[c]), g4));
  }
  static size_t packed(int32_t *dst, const int32_t *src, const int32_t *gains, size_t samples, size_t nc) {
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
    return i;
  }
};

}  // namespace

extern constinit const FillKernels kKernels{simd::ramp<Ops>, simd::steady<Ops>, nullptr};

}  // namespace ambifix::ramps::avx2
