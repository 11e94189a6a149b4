// Back-filter inner loop: the saturating left shift that restores the input scale.
#pragma once

#include <cstdint>

#include "support/isa.h"

namespace ambifix::binaural {

// data[i] = ARM_s32_shl_s32_sat(data[i], s) for i < n; 0 <= s <= 31.
using ShlSatFn = void (*)(int32_t *data, uint32_t n, uint32_t s);

struct BackKernels {
  ShlSatFn shl_sat;
};

// The table of a tier (the scalar one where the tier has none), and the active tier's
// (binaural/dispatch.cpp picks).
const BackKernels &back_kernels_for(Isa isa);
const BackKernels &back_kernels();

namespace ref {
void shl_sat(int32_t *data, uint32_t n, uint32_t s);
AMBIFIX_TIER_TABLE BackKernels kBackKernels;
}  // namespace ref

// The vector tables, each defined in the file built for its tier.
#if defined(AMBIFIX_TIER_X86)
namespace avx2 {
AMBIFIX_TIER_TABLE BackKernels kBackKernels;
}
#endif
#if defined(AMBIFIX_TIER_NEON)
namespace neon {
AMBIFIX_TIER_TABLE BackKernels kBackKernels;
}
#endif

}  // namespace ambifix::binaural
