// ARM_sqrt_compute and ARM_log_compute: on ARM a formulation in NEON saturating arithmetic,
// elsewhere the scalar forms. Both give the results of sqrt_compute and log_compute.
#pragma once

#include <cstdint>

#include "fixedpoint/math.h"

#if defined(AMBIFIX_HAVE_SIMD) && defined(__ARM_NEON)
#define AMBIFIX_NEON_ROOTS 1
namespace ambifix::neon {
int32_t sqrt_compute(int32_t x, int32_t qin, int32_t qout);
int32_t log_compute(int32_t x, int32_t qin, int32_t qout, int16_t scale);
}  // namespace ambifix::neon
#endif

namespace ambifix::fx {

inline int32_t simd_sqrt_compute(int32_t x, int32_t qin, int32_t qout) {
#if defined(AMBIFIX_NEON_ROOTS)
  return neon::sqrt_compute(x, qin, qout);
#else
  return sqrt_compute(x, qin, qout);
#endif
}

inline int32_t simd_log_compute(int32_t x, int32_t qin, int32_t qout, int16_t scale) {
#if defined(AMBIFIX_NEON_ROOTS)
  return neon::log_compute(x, qin, qout, scale);
#else
  return log_compute(x, qin, qout, scale);
#endif
}

}  // namespace ambifix::fx
