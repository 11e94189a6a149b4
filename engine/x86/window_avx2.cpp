// AVX2 window update: the history and the frame move in 32-byte vectors, without the calls.
#include <immintrin.h>

#include <cstdint>

#include "engine/window.h"

namespace ambifix::engine::avx2 {
namespace {

// dst[0 .. n) = src[0 .. n) in ascending order, safe for dst below src even when they overlap:
// every block is loaded before it is stored and later blocks lie beyond it.
void copy_up(int32_t *dst, const int32_t *src, int n) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + i + 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + i), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + i + 8), b);
  }
  for (; i < n; ++i) dst[i] = src[i];
}

}  // namespace

void update_windows(int32_t (*w)[256], const int32_t *const *frame, int count, int f) {
  for (int c = 0; c < count; ++c) {
    copy_up(w[c], w[c] + f, 256 - f);
    copy_up(w[c] + 256 - f, frame[c], f);
  }
}

}  // namespace ambifix::engine::avx2
