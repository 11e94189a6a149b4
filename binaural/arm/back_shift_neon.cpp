// NEON form of the back-filter shift; equal bit for bit to ref::shl_sat.
#include <arm_neon.h>

#include "binaural/back_kernels.h"

namespace ambifix::binaural::neon {

// VQSHL saturates to the bound of the sign exactly where a significant bit would be lost.
void shl_sat(int32_t *data, uint32_t n, uint32_t s) {
  if (s > 31) return ref::shl_sat(data, n, s);
  const int32x4_t c = vdupq_n_s32(static_cast<int32_t>(s));
  if (uint32_t blocks = n / 32; blocks != 0) {
    // 128 bytes per load and store instruction.
    int32_t *p = data;
    asm volatile(
        "1:\n\t"
        "vldmia %0, {d16-d31}\n\t"
        "vqshl.s32 q8, q8, %q2\n\t"
        "vqshl.s32 q9, q9, %q2\n\t"
        "vqshl.s32 q10, q10, %q2\n\t"
        "vqshl.s32 q11, q11, %q2\n\t"
        "vqshl.s32 q12, q12, %q2\n\t"
        "vqshl.s32 q13, q13, %q2\n\t"
        "vqshl.s32 q14, q14, %q2\n\t"
        "vqshl.s32 q15, q15, %q2\n\t"
        "vstmia %0!, {d16-d31}\n\t"
        "subs %1, %1, #1\n\t"
        "bne 1b"
        : "+r"(p), "+r"(blocks)
        : "w"(c)
        : "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25", "d26", "d27",
          "d28", "d29", "d30", "d31", "memory", "cc");
  }
  uint32_t i = n & ~31u;
  for (; i + 4 <= n; i += 4) vst1q_s32(data + i, vqshlq_s32(vld1q_s32(data + i), c));
  ref::shl_sat(data + i, n - i, s);
}

extern constinit const BackKernels kBackKernels{shl_sat};

}  // namespace ambifix::binaural::neon
