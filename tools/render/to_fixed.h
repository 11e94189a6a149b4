// Float samples to the engine's s32 samples: the one conversion of every front end (the
// renderer and the plugins), for samples held in float or in double.
#pragma once

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ambifix_render {

constexpr double kFullScale = 2147483648.0;  // 1.0 in s32 units

// v (s32 units) to the nearest s32, halves away from zero, limited to the s32 range: full scale
// (1.0 times 2^31) and above give 2^31 - 1, -1.0 and below -2^31. Exact for every value: adding
// the number just below one half and truncating rounds every half up and nothing else (adding
// 0.5 itself would take the number just below one half to 1). Written without branches so that
// loops over it vectorise. v must not be NaN; to_fixed below takes any value.
inline int32_t to_fixed_number(double v) {
  v = v < -kFullScale ? -kFullScale : v;
  v = v > kFullScale - 1 ? kFullScale - 1 : v;
  return static_cast<int32_t>(v + std::copysign(0x1.fffffffffffffp-2, v));
}

// The same rule in float lanes, twice as many per vector. The largest float below 2^31 is
// 2^31 - 128, so full scale is told apart before the limit and made up after it.
inline int32_t to_fixed_number(float v) {
  const int32_t high = v >= 2147483648.0f ? 127 : 0;
  v = v < -2147483648.0f ? -2147483648.0f : v;
  v = v > 2147483520.0f ? 2147483520.0f : v;
  return static_cast<int32_t>(v + std::copysign(0x1.fffffep-2f, v)) + high;
}

// Any value: NaN gives 0.
inline int32_t to_fixed(double v) { return to_fixed_number(v == v ? v : 0.0); }
inline int32_t to_fixed(float v) { return to_fixed_number(v == v ? v : 0.0f); }

// n float samples (1.0 full scale) times k, the product rounded to float, to s32: to_fixed of
// each product. For k = 2^31 (plain full scale) the product is exact. On x86-64 four samples at
// a time, the same steps in the same order (compilers vectorise the plain loop less well).
inline void to_fixed_row(const float *in, int n, float k, int32_t *out) {
  int i = 0;
#if defined(__SSE2__)
  const __m128 kk = _mm_set1_ps(k), full = _mm_set1_ps(2147483648.0f), lo = _mm_set1_ps(-2147483648.0f),
               hi = _mm_set1_ps(2147483520.0f), sign = _mm_set1_ps(-0.0f), half = _mm_set1_ps(0x1.fffffep-2f);
  const __m128i top = _mm_set1_epi32(127);  // 2^31 - 128 + 127 = 2^31 - 1
  for (; i + 4 <= n; i += 4) {
    __m128 v = _mm_mul_ps(_mm_loadu_ps(in + i), kk);
    const __m128i high = _mm_castps_si128(_mm_cmpge_ps(v, full));
    v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
    v = _mm_min_ps(_mm_max_ps(v, lo), hi);
    v = _mm_add_ps(v, _mm_or_ps(_mm_and_ps(v, sign), half));
    const __m128i r = _mm_add_epi32(_mm_cvttps_epi32(v), _mm_and_si128(high, top));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), r);
  }
#endif
  for (; i < n; ++i) out[i] = to_fixed(in[i] * k);
}

}  // namespace ambifix_render
