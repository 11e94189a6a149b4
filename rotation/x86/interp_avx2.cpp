// AVX2 blend of rotation parameters across a frame; must equal ref::interp bit for bit.
#include <immintrin.h>

#include <cstdint>

#include "ambifix/rotation.h"
#include "rotation/kernels.h"

namespace ambifix::rotation::avx2 {

void interp(int32_t **bufs, const int32_t *old_params, const int32_t *new_params,
            int32_t num_params, int32_t num_samples) {
  // The weights of sample t, in lanes; the products are exact in 64 bits (2^31 * 2^15).
  alignas(32) int32_t wo[kFrame], wn[kFrame];
  const int32_t blended = num_samples - 1;
  for (int32_t t = 0; t < blended; ++t) {
    wo[t] = static_cast<int16_t>(INTERP_FRACTIONS[95 - t]);
    wn[t] = static_cast<int16_t>(INTERP_FRACTIONS[t + 1]);
  }
  const int32_t whole = blended / 8 * 8;
  for (int32_t i = 0; i < num_params; ++i) {
    int32_t *b = bufs[i];
    const __m256i o = _mm256_set1_epi32(old_params[i]), n = _mm256_set1_epi32(new_params[i]);
    for (int32_t t = 0; t < whole; t += 8) {
      const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i *>(wo + t));
      const __m256i c = _mm256_load_si256(reinterpret_cast<const __m256i *>(wn + t));
      const __m256i even = _mm256_add_epi64(_mm256_mul_epi32(o, a), _mm256_mul_epi32(n, c));
      const __m256i odd = _mm256_add_epi64(_mm256_mul_epi32(o, _mm256_srli_epi64(a, 32)),
                                           _mm256_mul_epi32(n, _mm256_srli_epi64(c, 32)));
      // Bits 15 .. 46 of each sum: down into the even lanes, up into the odd ones.
      const __m256i r = _mm256_blend_epi32(_mm256_srli_epi64(even, 15), _mm256_slli_epi64(odd, 17), 0xAA);
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(b + t), r);
    }
    const int64_t ov = old_params[i], nv = new_params[i];
    for (int32_t t = whole; t < blended; ++t) b[t] = static_cast<int32_t>((ov * wo[t] + nv * wn[t]) >> 15);
    b[blended] = new_params[i];
  }
}

}  // namespace ambifix::rotation::avx2
