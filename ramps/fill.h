// The Q15 ramp fill: the plain reference and one kernel table per instruction-set tier
// (ramps/dispatch.cpp picks).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ambifix/ramps.h"
#include "support/isa.h"

namespace ambifix::ramps {

// Vector kernels see only precomputed gains, so that no saturating primitive is compiled
// with vector ISA flags. Every element becomes low32((x * g + 0x4000) >> 15); dst may equal src.
// The scalar tier has no kernels (all null): the plain loops of fill_panner_ref run there.
struct FillKernels {
  // samples interleaved frames of nc >= 1 channels, frame i scaled by gains[i] (s16 values).
  void (*ramp)(int32_t *dst, const int32_t *src, const int32_t *gains, size_t samples, size_t nc);
  // count elements, all scaled by gain (an s16 value).
  void (*steady)(int32_t *dst, const int32_t *src, int32_t gain, size_t count);
  // Optional: gains[j] = acc >> 16 with acc += step saturating after each, for j < n; returns
  // the accumulator after the n additions. Null where the tier has no saturating vector add.
  int32_t (*gains)(int32_t *gains, int32_t acc, int32_t step, size_t n);
};

// The meaning of ksa_buffer32_fill_panner, as plain loops.
void fill_panner_ref(int32_t *dst, const int32_t *src, ksa_panner *p, int32_t n, int32_t nc);

// The same fill through a kernel table.
void fill_panner_with(const FillKernels &k, int32_t *dst, const int32_t *src, ksa_panner *p, int32_t n,
                      int32_t nc);

// The table of a tier (the scalar one where the tier has none), and the active tier's.
const FillKernels &kernels_for(Isa isa);
const FillKernels &kernels();

// The present Q15 gain of a record (sign-extended s16).
int32_t panner_current(const ksa_panner &p);

// Samples of the ramp part a fill of n samples runs: min(remaining, n), never below 0, so that a
// negative count changes nothing and a negative remaining writes no element outside the block.
constexpr int32_t ramp_samples(int32_t remaining, int32_t n) {
  const int32_t m = remaining < n ? remaining : n;
  return m > 0 ? m : 0;
}

// The tables, each defined in the file built for its tier.
namespace ref {
AMBIFIX_TIER_TABLE FillKernels kKernels;
}
#if defined(AMBIFIX_TIER_X86)
namespace sse41 {
AMBIFIX_TIER_TABLE FillKernels kKernels;
}
namespace avx2 {
AMBIFIX_TIER_TABLE FillKernels kKernels;
}
#endif
#if defined(AMBIFIX_TIER_NEON)
namespace neon {
AMBIFIX_TIER_TABLE FillKernels kKernels;
}
#endif

}  // namespace ambifix::ramps
