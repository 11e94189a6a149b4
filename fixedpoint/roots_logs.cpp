// Exported roots, logarithms, exponentials and clipping: thin wrappers of fixedpoint/math.h.
#include "ambifix/fixedpoint.h"
#include "fixedpoint/kernels.h"
#include "fixedpoint/math.h"

namespace fx = ambifix::fx;

extern "C" {

// The fx:: qualifier is essential: an unqualified sqrt_compute would name this exported function
// and recurse without end. The same holds for the other wrappers that share a name with their
// target.
AMBIFIX_API int32_t sqrt_compute(int32_t x, int32_t qin, int32_t qout) {
  return fx::sqrt_compute(x, qin, qout);
}

// Fetches its function from the table fx::kernels() returns at each call, whereas sqrt_compute
// above names its target directly.
AMBIFIX_API int32_t ARM_sqrt_compute(int32_t x, int32_t qin, int32_t qout) {
  return fx::kernels().sqrt_compute(x, qin, qout);
}

AMBIFIX_API int32_t sqrt_compute_Nth(int32_t x, int32_t qin, int32_t qout) {
  return fx::sqrt_compute_Nth(x, qin, qout);
}

AMBIFIX_API int32_t log_compute(int32_t x, int32_t qin, int32_t qout, int16_t scale) {
  return fx::log_compute(x, qin, qout, scale);
}

AMBIFIX_API int32_t ARM_log_compute(int32_t x, int32_t qin, int32_t qout, int16_t scale) {
  return fx::kernels().log_compute(x, qin, qout, scale);
}

AMBIFIX_API int32_t exp_compute(int32_t x, int32_t qin, int32_t qout, int16_t scale) {
  return fx::exp_compute(x, qin, qout, scale);
}

// There is no qout here: the exponent pointer goes on as given, with no null check at this level.
AMBIFIX_API int32_t exp_compute_variable_q(int32_t x, int32_t qin, int16_t *exponent, int16_t scale) {
  return fx::exp_compute_variable_q(x, qin, exponent, scale);
}

AMBIFIX_API int32_t inv_sqrt_65(int32_t x) { return fx::inv_sqrt_65(x); }
AMBIFIX_API int32_t log2_lut(int64_t x) { return fx::log2_lut(x); }
AMBIFIX_API int32_t log10_fixed(int32_t x) { return fx::log10_fixed(x); }
AMBIFIX_API int32_t dsplib_log10(int32_t x) { return fx::dsplib_log10(x); }
AMBIFIX_API int32_t exp10_fixed(int32_t x) { return fx::exp10_fixed(x); }
AMBIFIX_API int32_t dsplib_exp10(int32_t x) { return fx::dsplib_exp10(x); }
// Neither the pointer nor the order of lo and hi is tested here; both clip wrappers pass them on
// unchanged.
AMBIFIX_API int32_t clip_16(int16_t *v, int32_t lo, int32_t hi) { return fx::clip_16(v, lo, hi); }
AMBIFIX_API int32_t clip_32(int32_t *v, int32_t lo, int32_t hi) { return fx::clip_32(v, lo, hi); }

}  // extern "C"
