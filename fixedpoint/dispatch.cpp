// The one selection point of the toolkit's vector forms.
#include "fixedpoint/kernels.h"

#include "fixedpoint/math.h"

namespace ambifix::fx {
namespace {

int32_t sqrt_ref(int32_t x, int32_t qin, int32_t qout) { return sqrt_compute(x, qin, qout); }
int32_t log_ref(int32_t x, int32_t qin, int32_t qout, int16_t scale) {
  return log_compute(x, qin, qout, scale);
}

// The x86 tiers have no forms of their own.
constexpr TierTables<Kernels> kTables {
  .scalar = &ref::kKernels,
#if defined(AMBIFIX_TIER_NEON)
  .neon = &neon::kKernels,
#endif
};

}  // namespace

namespace ref {
extern constinit const Kernels kKernels{sqrt_ref, log_ref};
}

const Kernels &kernels_for(Isa isa) { return kTables[isa]; }
const Kernels &kernels() { return kTables[active_isa()]; }

}  // namespace ambifix::fx
