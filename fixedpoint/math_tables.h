// Tables of the roots, logarithms and table trigonometry: the exported ones (declared in the
// public header) and the two exact log2 tables the library keeps to itself.
#pragma once

#include <cstdint>

#include "ambifix/fixedpoint.h"

namespace ambifix::fx {

// round(1024 (30 + log2(1 + i/32))), i = 0 to 32: the interpolation table of log2_lut.
extern const int16_t kLog2Q10Exact33[33];
// Its first 32 entries: the step table of log10_fixed.
extern const int16_t kLog2Q10Exact32[32];

}  // namespace ambifix::fx
