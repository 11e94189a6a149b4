// NEON scratch clear: VSTM of sixteen zero registers stores 128 bytes per instruction.
#include <cstdint>
#include <cstring>

#include "engine/clear.h"

namespace ambifix::engine::neon {

void clear_block(void *p, size_t n) {
  auto *b = static_cast<uint8_t *>(p);
  // VSTM needs a word-aligned address; the scratch blocks always are.
  if ((reinterpret_cast<uintptr_t>(b) & 3) != 0) return (void)std::memset(b, 0, n);
  size_t big = n / 1024, small = (n / 128) % 8;
  if (big != 0 || small != 0) {
    // Written out: the compiler neither keeps sixteen zero registers nor emits VSTM for a clear.
    asm volatile(
        "vmov.i8 q8, #0\n\t"
        "vmov.i8 q9, #0\n\t"
        "vmov q10, q8\n\t"
        "vmov q11, q8\n\t"
        "vmov q12, q8\n\t"
        "vmov q13, q8\n\t"
        "vmov q14, q8\n\t"
        "vmov q15, q8\n\t"
        "cmp %1, #0\n\t"
        "beq 2f\n"
        "1:\n\t"
        "vstmia %0!, {d16-d31}\n\t"
        "vstmia %0!, {d16-d31}\n\t"
        "vstmia %0!, {d16-d31}\n\t"
        "vstmia %0!, {d16-d31}\n\t"
        "vstmia %0!, {d16-d31}\n\t"
        "vstmia %0!, {d16-d31}\n\t"
        "vstmia %0!, {d16-d31}\n\t"
        "vstmia %0!, {d16-d31}\n\t"
        "subs %1, %1, #1\n\t"
        "bne 1b\n"
        "2:\n\t"
        "cmp %2, #0\n\t"
        "beq 4f\n"
        "3:\n\t"
        "vstmia %0!, {d16-d31}\n\t"
        "subs %2, %2, #1\n\t"
        "bne 3b\n"
        "4:"
        : "+r"(b), "+r"(big), "+r"(small)
        :
        : "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25", "d26", "d27",
          "d28", "d29", "d30", "d31", "memory", "cc");
  }
  if (n % 128 != 0) std::memset(b, 0, n % 128);
}

}  // namespace ambifix::engine::neon
