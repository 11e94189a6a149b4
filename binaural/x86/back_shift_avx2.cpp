// AVX2 form of the back-filter shift; equal bit for bit to ref::shl_sat.
#include <immintrin.h>

#include "binaural/back_kernels.h"

namespace ambifix::binaural::avx2 {

// x << s where shifting back gives x again, else the bound of x's sign.
void shl_sat(int32_t *data, uint32_t n, uint32_t s) {
  if (s > 31) return ref::shl_sat(data, n, s);
  const __m128i c = _mm_cvtsi32_si128(static_cast<int>(s));
  const __m256i max = _mm256_set1_epi32(INT32_MAX);
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    auto *p = reinterpret_cast<__m256i *>(data + i);
    const __m256i x = _mm256_loadu_si256(p);
    const __m256i y = _mm256_sll_epi32(x, c);
    const __m256i kept = _mm256_cmpeq_epi32(_mm256_sra_epi32(y, c), x);
    const __m256i bound = _mm256_xor_si256(_mm256_srai_epi32(x, 31), max);
    _mm256_storeu_si256(p, _mm256_blendv_epi8(bound, y, kept));
  }
  ref::shl_sat(data + i, n - i, s);
}

extern constinit const BackKernels kBackKernels{shl_sat};

}  // namespace ambifix::binaural::avx2
