// SSE4.1 kernels of the Q15 ramp fill; each must equal ramps::fill_panner_ref bit for bit.
#include <immintrin.h>

#include "ramps/fill_simd.h"

namespace ambifix::ramps::sse41 {
namespace {

// Per lane low32((x * g + 0x4000) >> 15). ge supplies the gains of lanes 0 and 2 (in its lanes 0
// and 2), go those of lanes 1 and 3 (also in its lanes 0 and 2).
inline __m128i mul_q15(__m128i x, __m128i ge, __m128i go) {
  const __m128i half = _mm_set1_epi64x(0x4000);
  __m128i even = _mm_add_epi64(_mm_mul_epi32(x, ge), half);
  __m128i odd = _mm_add_epi64(_mm_mul_epi32(_mm_srli_epi64(x, 32), go), half);
  // Bits 15..46 of each 64-bit sum: a logical shift gives the same low 32 bits as an
  // arithmetic one; the odd sums are shifted up so that those bits land in the high half.
  even = _mm_srli_epi64(even, 15);
  odd = _mm_slli_epi64(odd, 17);
  return _mm_blend_epi16(even, odd, 0xCC);
}

struct Ops {
  using V = __m128i;
  using G = __m128i;
  static constexpr size_t W = 4;
  static G gain(int32_t g) { return _mm_set1_epi32(g); }
  static V load(const int32_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
  static void store(int32_t *p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
  static V mul(V x, G g) { return mul_q15(x, g, g); }
  static void tail(int32_t *dst, const int32_t *src, G g, size_t n) {
    for (size_t c = 0; c < n; ++c) dst[c] = _mm_cvtsi128_si32(mul_q15(_mm_cvtsi32_si128(src[c]), g, g));
  }
  static size_t packed(int32_t *dst, const int32_t *src, const int32_t *gains, size_t samples, size_t nc) {
    size_t i = 0;
    if (nc == 1) {
      for (; i + 4 <= samples; i += 4) {
        const __m128i g = load(gains + i);
        store(dst + i, mul_q15(load(src + i), g, _mm_srli_epi64(g, 32)));
      }
    } else if (nc == 2) {
      // Two frames per vector: lanes (g0, g0, g1, g1).
      for (; i + 2 <= samples; i += 2) {
        const __m128i g2 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(gains + i));
        const __m128i g = _mm_unpacklo_epi32(g2, g2);
        store(dst + 2 * i, mul_q15(load(src + 2 * i), g, g));
      }
    }
    return i;
  }
};

}  // namespace

extern constinit const FillKernels kKernels{simd::ramp<Ops>, simd::steady<Ops>, nullptr};

}  // namespace ambifix::ramps::sse41
