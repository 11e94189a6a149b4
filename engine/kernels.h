// Per-frame kernels of the engine: de-interleave, accumulate, stereo matrix. One table per
// instruction-set tier; every form gives the bits of the scalar reference.
#pragma once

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
};

// The order-1 factor 1.2521 in Q30.
constexpr int32_t kOrder1Factor = 0x5022680A;

const Kernels &kernels_ref();
// The reference over samples [from, n): the tails the vector forms leave.
void accumulate_tail(int32_t *bus, const int32_t *src, int from, int n, bool order1);
void stereo_tail(int32_t *out, const int32_t *const *rot, int k, int from, int n);
void ears_ref(int32_t *out, int32_t *ear0, int32_t *ear1, int n);
// The table for a tier (the reference where the tier has no form of its own).
const Kernels &kernels_for(Isa isa);
// The table the library uses: kernels_for(active_isa()).
const Kernels &kernels();

#if defined(AMBIFIX_HAVE_SIMD) && defined(__x86_64__)
namespace sse41 { const Kernels *table(); }
namespace avx2 { const Kernels *table(); }
#endif
#if defined(AMBIFIX_HAVE_SIMD) && defined(__ARM_NEON)
namespace neon { const Kernels *table(); }
#endif

}  // namespace ambifix::engine
