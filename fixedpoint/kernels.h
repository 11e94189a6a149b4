// The toolkit's functions with vector forms: ARM_sqrt_compute and ARM_log_compute. One table
// per instruction-set tier (fixedpoint/dispatch.cpp picks); every form gives the results of
// sqrt_compute and log_compute.
#pragma once

#include <cstdint>

#include "support/isa.h"

namespace ambifix::fx {

struct Kernels {
  int32_t (*sqrt_compute)(int32_t x, int32_t qin, int32_t qout);
  int32_t (*log_compute)(int32_t x, int32_t qin, int32_t qout, int16_t scale);
};

// The table of a tier (the scalar one where the tier has none), and the active tier's.
const Kernels &kernels_for(Isa isa);
const Kernels &kernels();

// The tables, each defined in the file built for its tier.
namespace ref {
AMBIFIX_TIER_TABLE Kernels kKernels;
}
#if defined(AMBIFIX_TIER_NEON)
namespace neon {
AMBIFIX_TIER_TABLE Kernels kKernels;
}
#endif

}  // namespace ambifix::fx
