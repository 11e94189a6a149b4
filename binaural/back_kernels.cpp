// Scalar reference of the back-filter shift.
#include "binaural/back_kernels.h"

#include "fixedpoint/primitives.h"

namespace ambifix::binaural::ref {

void shl_sat(int32_t *data, uint32_t n, uint32_t s) {
  for (uint32_t i = 0; i < n; ++i) data[i] = fx::ARM_s32_shl_s32_sat(data[i], static_cast<int32_t>(s));
}

extern constinit const BackKernels kBackKernels{shl_sat};

}  // namespace ambifix::binaural::ref
