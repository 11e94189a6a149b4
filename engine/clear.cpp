// The one selection point of the scratch clear.
#include "engine/clear.h"

#include <cstring>

#include "support/isa.h"

namespace ambifix::engine {

void clear_block(void *p, size_t n) {
#if defined(AMBIFIX_HAVE_SIMD) && defined(__ARM_NEON)
  // The C library's clear on 32-bit ARM stores eight bytes per instruction pair.
  if (active_isa() == Isa::neon) return neon::clear_block(p, n);
#endif
  std::memset(p, 0, n);
}

}  // namespace ambifix::engine
