// NEON form of the back-filter shift; equal bit for bit to ref::shl_sat.
#include <arm_neon.h>

#include "binaural/back_kernels.h"

namespace ambifix::binaural::neon {

// VQSHL saturates to the bound of the sign exactly where a significant bit would be lost.
void shl_sat(int32_t *data, uint32_t n, uint32_t s) {
  if (s > 31) return ref::shl_sat(data, n, s);
  const int32x4_t c = vdupq_n_s32(static_cast<int32_t>(s));
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    int32x4x2_t v = vld2q_s32(data + i);  // lane-wise, so the pair load's order does not matter
    v.val[0] = vqshlq_s32(v.val[0], c);
    v.val[1] = vqshlq_s32(v.val[1], c);
    vst2q_s32(data + i, v);
  }
  ref::shl_sat(data + i, n - i, s);
}

}  // namespace ambifix::binaural::neon
