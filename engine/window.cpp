// The one selection point of the window update.
#include "engine/window.h"

#include <cstring>

#include "support/isa.h"

namespace ambifix::engine {

// Drops the oldest f samples of each channel's window and appends its new frame, through the
// vector form built in for the active instruction set, otherwise through the C library loop.
void update_windows(int32_t (*w)[256], const int32_t *const *frame, int count, int f) {
#if defined(AMBIFIX_HAVE_SIMD) && defined(__x86_64__)
  if (active_isa() == Isa::avx2) return avx2::update_windows(w, frame, count, f);
#endif
#if defined(AMBIFIX_HAVE_SIMD) && defined(__ARM_NEON)
  if (active_isa() == Isa::neon) return neon::update_windows(w, frame, count, f);
#endif
  for (int c = 0; c < count; ++c) {
    // Must precede the append, which overwrites the tail: for f = 96, samples 96..255 move to
    // 0..159, an overlap that needs memmove.
    std::memmove(w[c], w[c] + f, sizeof(int32_t) * (256 - f));
    std::memcpy(w[c] + 256 - f, frame[c], sizeof(int32_t) * f);
  }
}

}  // namespace ambifix::engine
