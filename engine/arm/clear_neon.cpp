// NEON scratch clear: 32 bytes per store instruction, 128 bytes per loop turn.
#include <cstdint>
#include <cstring>

#include "engine/clear.h"

namespace ambifix::engine::neon {

void clear_block(void *p, size_t n) {
  auto *b = static_cast<uint8_t *>(p);
  size_t turns = n / 128;
  if (turns != 0) {
    // Written out because the compiler re-materialises the zero registers on every turn.
    asm volatile(
        "vmov.i8 q8, #0\n\t"
        "vmov.i8 q9, #0\n"
        "1:\n\t"
        "vst1.8 {d16-d19}, [%0]!\n\t"
        "vst1.8 {d16-d19}, [%0]!\n\t"
        "vst1.8 {d16-d19}, [%0]!\n\t"
        "vst1.8 {d16-d19}, [%0]!\n\t"
        "subs %1, %1, #1\n\t"
        "bne 1b"
        : "+r"(b), "+r"(turns)
        :
        : "d16", "d17", "d18", "d19", "memory", "cc");
  }
  std::memset(b, 0, n % 128);
}

}  // namespace ambifix::engine::neon
