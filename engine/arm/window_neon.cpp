// NEON window update: 32 bytes per load and store instruction.
#include <arm_neon.h>

#include <cstdint>

#include "engine/window.h"

namespace ambifix::engine::neon {
namespace {

// dst[0 .. n) = src[0 .. n) in ascending order, which is safe for dst below src even when the
// two overlap: every block is loaded before it is stored and later blocks lie beyond it. The pair
// loads de-interleave and the pair stores undo it.
void copy_up(int32_t *dst, const int32_t *src, int n) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const int32x4x2_t a = vld2q_s32(src + i), b = vld2q_s32(src + i + 8);
    vst2q_s32(dst + i, a);
    vst2q_s32(dst + i + 8, b);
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

}  // namespace ambifix::engine::neon
