// The arc-cosine and arc-tangent of the rotation parameters without the overflow flag: the
// same values as high_precision_acos and high_precision_atan2, but an input of -2^31 leaves
// the flag alone, so engines on different threads write no shared state.
#pragma once

#include <cstdint>

namespace ambifix::rotation {

int64_t acos_quiet(int32_t x);              // Q31 in, Q31 radians out
int64_t atan2_quiet(int32_t y, int32_t x);  // Q31 in, Q31 radians out

}  // namespace ambifix::rotation
