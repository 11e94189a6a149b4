// Per-frame kernels of the engine: de-interleave, accumulate, stereo matrix, ear output, window
// update and scratch clear. One table per instruction-set tier (engine/dispatch.cpp picks);
// every form gives the bits of the scalar reference.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/isa.h"

namespace ambifix::engine {

struct Kernels {
  // planes[c][n] = buf[n * nc + c] >> 2.
  void (*deinterleave)(int32_t *const *planes, const int32_t *buf, int nc, int n);
  // bus[c][n] += src[c][n] (wrapping), or the order-1 scaled value when order1.
  void (*accumulate)(int32_t *const *bus, const int32_t *const *src, int nc, int n, bool order1);
  // out[2i], out[2i+1] = wrapping sums over c < k of low32((M[c] * rot[c][i]) >> 31).
  void (*stereo)(int32_t *out, const int32_t *const *rot, int k, int n);
  // out[2i] = ear0[i], out[2i+1] = ear1[i], then ear0[i] = ear1[i] = 0, for i < n.
  void (*ears)(int32_t *out, int32_t *ear0, int32_t *ear1, int n);
  // The binaural path's sliding windows: for c < count, w[c][0 .. 256 - f) = w[c][f .. 256),
  // then w[c][256 - f .. 256) = frame[c][0 .. f); 0 <= f <= 256.
  void (*update_windows)(int32_t (*w)[256], const int32_t *const *frame, int count, int f);
  // n bytes from p set to zero (the scratch blocks at the start of every frame).
  void (*clear)(void *p, size_t n);
};

// The order-1 factor 1.2521 in Q30.
constexpr int32_t kOrder1Factor = 0x5022680A;

// The table of a tier (the scalar one where the tier has none), and the active tier's.
const Kernels &kernels_for(Isa isa);
const Kernels &kernels();

// The window update and the scratch clear on the active tier.
inline void update_windows(int32_t (*w)[256], const int32_t *const *frame, int count, int f) {
  kernels().update_windows(w, frame, count, f);
}
inline void clear_block(void *p, size_t n) { kernels().clear(p, n); }

// The tables, each defined in the file built for its tier.
namespace ref {
AMBIFIX_TIER_TABLE Kernels kKernels;
// The reference over samples [from, n): the tails the vector forms leave.
void accumulate_tail(int32_t *bus, const int32_t *src, int from, int n, bool order1);
void stereo_tail(int32_t *out, const int32_t *const *rot, int k, int from, int n);
void ears(int32_t *out, int32_t *ear0, int32_t *ear1, int n);
void update_windows(int32_t (*w)[256], const int32_t *const *frame, int count, int f);
void clear(void *p, size_t n);
}  // namespace ref
#if defined(AMBIFIX_TIER_X86)
namespace sse41 {
AMBIFIX_TIER_TABLE Kernels kKernels;
}
namespace avx2 {
AMBIFIX_TIER_TABLE Kernels kKernels;
}
#endif
#if defined(AMBIFIX_TIER_NEON)
namespace neon {
AMBIFIX_TIER_TABLE Kernels kKernels;
}
#endif

}  // namespace ambifix::engine
