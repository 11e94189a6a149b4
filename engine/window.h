// The binaural path's sliding windows: each frame the history moves towards the start and the
// frame's rotated samples follow it.
#pragma once

#include <cstdint>

namespace ambifix::engine {

// For c < count: w[c][0 .. 256 - f) = w[c][f .. 256), then w[c][256 - f .. 256) = frame[c][0 .. f);
// 0 <= f <= 256.
void update_windows(int32_t (*w)[256], const int32_t *const *frame, int count, int f);

#if defined(AMBIFIX_HAVE_SIMD) && defined(__x86_64__)
namespace avx2 {
void update_windows(int32_t (*w)[256], const int32_t *const *frame, int count, int f);
}
#endif
#if defined(AMBIFIX_HAVE_SIMD) && defined(__ARM_NEON)
namespace neon {
void update_windows(int32_t (*w)[256], const int32_t *const *frame, int count, int f);
}
#endif

}  // namespace ambifix::engine
