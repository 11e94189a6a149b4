// Scalar reference of the back-filter shift and the selection of its vector forms.
#include "binaural/back_kernels.h"

#include "fixedpoint/primitives.h"
#include "support/isa.h"

namespace ambifix::binaural {

void ref::shl_sat(int32_t *data, uint32_t n, uint32_t s) {
  for (uint32_t i = 0; i < n; ++i) data[i] = fx::ARM_s32_shl_s32_sat(data[i], static_cast<int32_t>(s));
}

ShlSatFn back_shl_sat() {
#if defined(AMBIFIX_HAVE_SIMD) && defined(__x86_64__)
  if (active_isa() == Isa::avx2) return avx2::shl_sat;
#elif defined(AMBIFIX_HAVE_SIMD) && defined(__ARM_NEON)
  if (active_isa() == Isa::neon) return neon::shl_sat;
#endif
  return ref::shl_sat;
}

}  // namespace ambifix::binaural
