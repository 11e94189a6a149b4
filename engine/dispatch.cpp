// The one selection point of the engine's per-frame kernels.
#include "engine/kernels.h"

namespace ambifix::engine {
namespace {

constexpr TierTables<Kernels> kTables {
  .scalar = &ref::kKernels,
#if defined(AMBIFIX_TIER_X86)
  .sse41 = &sse41::kKernels, .avx2 = &avx2::kKernels,
#endif
#if defined(AMBIFIX_TIER_NEON)
  .neon = &neon::kKernels,
#endif
};

}  // namespace

const Kernels &kernels_for(Isa isa) { return kTables[isa]; }
const Kernels &kernels() { return kTables[active_isa()]; }

}  // namespace ambifix::engine
