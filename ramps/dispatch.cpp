// The one selection point of the ramp fill's kernels.
#include "ramps/fill.h"

namespace ambifix::ramps {
namespace {

constexpr TierTables<FillKernels> kTables {
  .scalar = &ref::kKernels,
#if defined(AMBIFIX_TIER_X86)
  .sse41 = &sse41::kKernels, .avx2 = &avx2::kKernels,
#endif
#if defined(AMBIFIX_TIER_NEON)
  .neon = &neon::kKernels,
#endif
};

}  // namespace

const FillKernels &kernels_for(Isa isa) { return kTables[isa]; }
const FillKernels &kernels() { return kTables[active_isa()]; }

}  // namespace ambifix::ramps
