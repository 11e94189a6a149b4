// NEON form of the back-filter shift; equal bit for bit to ref::shl_sat.
#include <arm_neon.h>

#include "binaural/back_kernels.h"

extern "C" void ambifix_back_shl_sat_blocks(int32_t *data, uint32_t blocks, int32_t s);

namespace ambifix::binaural::neon {

// VQSHL saturates to the bound of the sign exactly where a significant bit would be lost.
void shl_sat(int32_t *data, uint32_t n, uint32_t s) {
  if (s > 31) return ref::shl_sat(data, n, s);
  const int32x4_t c = vdupq_n_s32(static_cast<int32_t>(s));
  // Whole blocks of 32 in assembly (back_shift_neon.S), the rest four at a time.
  if (n >= 32) ambifix_back_shl_sat_blocks(data, n / 32, static_cast<int32_t>(s));
  uint32_t i = n & ~31u;
  for (; i + 4 <= n; i += 4) vst1q_s32(data + i, vqshlq_s32(vld1q_s32(data + i), c));
  ref::shl_sat(data + i, n - i, s);
}

extern constinit const BackKernels kBackKernels{shl_sat};

}  // namespace ambifix::binaural::neon
