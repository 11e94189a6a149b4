// The one selection point of the binaural filters' kernels.
#include "binaural/back_kernels.h"
#include "binaural/front_kernels.h"

namespace ambifix::binaural {
namespace {

constexpr TierTables<FrontKernels> kFront {
  .scalar = &ref::kFrontKernels,
#if defined(AMBIFIX_TIER_X86)
  .sse41 = &sse41::kFrontKernels, .avx2 = &avx2::kFrontKernels,
#endif
#if defined(AMBIFIX_TIER_NEON)
  .neon = &neon::kFrontKernels,
#endif
};

// SSE4.1 has no back-filter shift of its own.
constexpr TierTables<BackKernels> kBack {
  .scalar = &ref::kBackKernels,
#if defined(AMBIFIX_TIER_X86)
  .avx2 = &avx2::kBackKernels,
#endif
#if defined(AMBIFIX_TIER_NEON)
  .neon = &neon::kBackKernels,
#endif
};

}  // namespace

const FrontKernels &front_kernels_for(Isa isa) { return kFront[isa]; }
const FrontKernels &front_kernels() { return kFront[active_isa()]; }
const BackKernels &back_kernels_for(Isa isa) { return kBack[isa]; }
const BackKernels &back_kernels() { return kBack[active_isa()]; }

}  // namespace ambifix::binaural
