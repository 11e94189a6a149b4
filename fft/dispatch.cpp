// The one place that picks the stage kernels of the 32-bit transforms.
#include "fft/kernels.h"

namespace ambifix::fft {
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

bool rfft256_shifted(const int32_t *in, int32_t shift, int32_t *out) {
  const Kernels &k = kernels();
  if (k.rfft256_shifted == nullptr || shift < 0 || shift > 31) return false;
  k.rfft256_shifted(in, shift, out);
  return true;
}

}  // namespace ambifix::fft
