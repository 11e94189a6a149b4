// AVX2 blend of rotation parameters across a frame; must equal ref::interp bit for bit.
#include <immintrin.h>

#include <cstdint>

#include "ambifix/rotation.h"
#include "rotation/kernels.h"

namespace ambifix::rotation::avx2 {

// Eight samples at a time, all parameters per block, so the weights are read once per block
// and nothing but registers is needed (this sits at the bottom of the engine's call chain).
void interp(int32_t **bufs, const int32_t *old_params, const int32_t *new_params,
            int32_t num_params, int32_t num_samples) {
  const int32_t blended = num_samples - 1;
  // A whole frame takes its last block in vectors too (the weights run to F[96]); its last
  // sample is set to the new value below.
  const int32_t whole = num_samples == kFrame ? kFrame : blended / 8 * 8;
  const auto *frac = reinterpret_cast<const int16_t *>(INTERP_FRACTIONS);
  const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  for (int32_t t = 0; t < whole; t += 8) {
    // wn(t .. t + 7) = F[t + 1 .. t + 8]; wo(t .. t + 7) = F[95 - t .. 88 - t], reversed.
    // The products are exact in 64 bits (2^31 * 2^15).
    const __m256i wn = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(frac + t + 1)));
    const __m256i wo = _mm256_permutevar8x32_epi32(
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(frac + 88 - t))), reverse);
    const __m256i wn_odd = _mm256_srli_epi64(wn, 32), wo_odd = _mm256_srli_epi64(wo, 32);
    for (int32_t i = 0; i < num_params; ++i) {
      const __m256i o = _mm256_set1_epi32(old_params[i]), n = _mm256_set1_epi32(new_params[i]);
      const __m256i even = _mm256_add_epi64(_mm256_mul_epi32(o, wo), _mm256_mul_epi32(n, wn));
      const __m256i odd = _mm256_add_epi64(_mm256_mul_epi32(o, wo_odd), _mm256_mul_epi32(n, wn_odd));
      // Bits 15 .. 46 of each sum: down into the even lanes, up into the odd ones.
      const __m256i r = _mm256_blend_epi32(_mm256_srli_epi64(even, 15), _mm256_slli_epi64(odd, 17), 0xAA);
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(bufs[i] + t), r);
    }
  }
  for (int32_t i = 0; i < num_params; ++i) {
    const int64_t ov = old_params[i], nv = new_params[i];
    for (int32_t t = whole; t < blended; ++t)
      bufs[i][t] = static_cast<int32_t>((ov * frac[95 - t] + nv * frac[t + 1]) >> 15);
    bufs[i][blended] = new_params[i];
  }
}

}  // namespace ambifix::rotation::avx2
