// The table of stage kernels of the 32-bit transforms, one per instruction-set tier.
#pragma once

#include <cstdint>

#include "support/isa.h"

namespace ambifix::fft {

using ComplexFn = void (*)(const int32_t *in, int32_t n, const int32_t *tw, int32_t *out);
using FirstStageFn = void (*)(const int32_t *in, int32_t n, const int32_t *tw, int32_t *out,
                              int32_t log2n);
using StageFn = void (*)(int32_t *data, const int32_t *tw, int32_t span, int32_t groups);
using Radix2Fn = void (*)(int32_t *data, int32_t n);
using RealStepFn = void (*)(int32_t *buf, int32_t N, const int32_t *rtw, int32_t stride);

// Indexed by Mode (forward, inverse_scaled, inverse_wrap); merge by Mode - 1.
struct Kernels {
  ComplexFn complex[3];  // the whole transform of n = 2^m points, 4 <= n <= 1024
  FirstStageFn first[3];
  StageFn stage[3];
  Radix2Fn radix2[3];
  RealStepFn split;
  RealStepFn merge[2];
};

// The kernels of active_isa(); read on every call so that tests may lower the tier.
const Kernels &kernels();
// The kernels of one tier (the scalar reference for a tier this build lacks).
const Kernels &kernels_for(Isa isa);

}  // namespace ambifix::fft
