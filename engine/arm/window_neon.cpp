// NEON window update: VLDM/VSTM of sixteen registers move 128 bytes per instruction.
#include <arm_neon.h>

#include <cstdint>

#include "engine/window.h"

namespace ambifix::engine::neon {
namespace {

// dst[0 .. n) = src[0 .. n) in ascending order, which is safe for dst below src even when the
// two overlap: every block is loaded before it is stored and later blocks lie beyond it.
[[gnu::always_inline]] inline void copy_up(int32_t *dst, const int32_t *src, int n) {
  if (int blocks = n / 32; blocks != 0) {
    // Written out: the compiler emits no multi-register transfers for a copy loop.
    asm volatile(
        "1:\n\t"
        "vldmia %1!, {d16-d31}\n\t"
        "vstmia %0!, {d16-d31}\n\t"
        "subs %2, %2, #1\n\t"
        "bne 1b"
        : "+r"(dst), "+r"(src), "+r"(blocks)
        :
        : "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25", "d26", "d27",
          "d28", "d29", "d30", "d31", "memory", "cc");
  }
  int i = 0;
  const int rest = n % 32;
  for (; i + 4 <= rest; i += 4) vst1q_s32(dst + i, vld1q_s32(src + i));
  for (; i < rest; ++i) dst[i] = src[i];
}

}  // namespace

void update_windows(int32_t (*w)[256], const int32_t *const *frame, int count, int f) {
  if (count > 0 && f >= 32 && f <= 224 && f % 32 == 0) {
    // Whole 128-byte blocks on both sides: one loop over the windows with nothing between the
    // transfers but the pointer steps.
    int32_t *row = w[0];
    const int32_t *from;
    int k;
    asm volatile(
        "0:\n\t"
        "add %3, %0, %5\n\t"
        "mov %4, %6\n"
        "1:\n\t"
        "vldmia %3!, {d16-d31}\n\t"
        "vstmia %0!, {d16-d31}\n\t"
        "subs %4, %4, #1\n\t"
        "bne 1b\n\t"
        "ldr %3, [%1], #4\n\t"
        "mov %4, %7\n"
        "2:\n\t"
        "vldmia %3!, {d16-d31}\n\t"
        "vstmia %0!, {d16-d31}\n\t"
        "subs %4, %4, #1\n\t"
        "bne 2b\n\t"
        "subs %2, %2, #1\n\t"
        "bne 0b"
        : "+r"(row), "+r"(frame), "+r"(count), "=&r"(from), "=&r"(k)
        : "r"(4 * f), "r"((256 - f) / 32), "r"(f / 32)
        : "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25", "d26", "d27",
          "d28", "d29", "d30", "d31", "memory", "cc");
    return;
  }
  for (int c = 0; c < count; ++c) {
    copy_up(w[c], w[c] + f, 256 - f);
    copy_up(w[c] + 256 - f, frame[c], f);
  }
}

}  // namespace ambifix::engine::neon
