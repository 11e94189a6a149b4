// SSE4.1 kernels of the Q15 ramp fill; each must equal ramps::fill_panner_ref bit for bit.
#include <immintrin.h>

#include "ramps/fill.h"

namespace ambifix::sse41 {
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

inline __m128i load(const int32_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void store(int32_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

inline void one(int32_t *dst, const int32_t *src, __m128i g) {
  *dst = _mm_cvtsi128_si32(mul_q15(_mm_cvtsi32_si128(*src), g, g));
}

// Channels [0, nc) of one frame at one gain.
[[gnu::always_inline]] inline void frame(int32_t *dst, const int32_t *src, __m128i g, size_t nc) {
  size_t c = 0;
  for (; c + 8 <= nc; c += 8) {
    const __m128i a = load(src + c), b = load(src + c + 4);
    store(dst + c, mul_q15(a, g, g));
    store(dst + c + 4, mul_q15(b, g, g));
  }
  for (; c + 4 <= nc; c += 4) store(dst + c, mul_q15(load(src + c), g, g));
  for (; c < nc; ++c) one(dst + c, src + c, g);
}

// Fixed channel counts let the compiler lay out each frame's vectors and tail once.
template <size_t NC>
void ramp_frames(int32_t *dst, const int32_t *src, const int32_t *gains, size_t i, size_t samples) {
  for (; i < samples; ++i) frame(dst + i * NC, src + i * NC, _mm_set1_epi32(gains[i]), NC);
}

void ramp(int32_t *dst, const int32_t *src, const int32_t *gains, size_t samples, size_t nc) {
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
  switch (nc) {
    case 2: return ramp_frames<2>(dst, src, gains, i, samples);
    case 4: return ramp_frames<4>(dst, src, gains, i, samples);
    case 9: return ramp_frames<9>(dst, src, gains, i, samples);
    case 16: return ramp_frames<16>(dst, src, gains, i, samples);
    case 25: return ramp_frames<25>(dst, src, gains, i, samples);
    default:
      for (; i < samples; ++i) frame(dst + i * nc, src + i * nc, _mm_set1_epi32(gains[i]), nc);
  }
}

void steady(int32_t *dst, const int32_t *src, int32_t gain, size_t count) {
  const __m128i g = _mm_set1_epi32(gain);
  frame(dst, src, g, count);
}

}  // namespace

const ramps::FillKernels kRampFill{&ramp, &steady, nullptr};

}  // namespace ambifix::sse41
