// The table of stage kernels of the 32-bit transforms, one per instruction-set tier.
#pragma once

#include <cstdint>

#include "support/isa.h"

namespace ambifix::fft {

using ComplexFn = void (*)(const int32_t *in, int32_t n, const int32_t *tw, int32_t *out);
using FirstStageFn = void (*)(const int32_t *in, int32_t n, const int32_t *tw, int32_t *out, int32_t log2n);
using StageFn = void (*)(int32_t *data, const int32_t *tw, int32_t span, int32_t groups);
using Radix2Fn = void (*)(int32_t *data, int32_t n);
using RealStepFn = void (*)(int32_t *buf, int32_t N, const int32_t *rtw, int32_t stride);
// The 256-point real forward transform of in[k] >> shift (arithmetic, 0 <= shift <= 31) with
// the library's own tables and stride 4: the shift happens as the first stage reads, so the
// shifted copy is never written. Null where a tier has none.
using ShiftedRealFn = void (*)(const int32_t *in, int32_t shift, int32_t *out);

// Indexed by Mode (forward, inverse_scaled, inverse_wrap); merge by Mode - 1.
struct Kernels {
  ComplexFn complex[3];  // the whole transform of n = 2^m points, 4 <= n <= 1024
  FirstStageFn first[3];
  StageFn stage[3];
  Radix2Fn radix2[3];
  RealStepFn split;
  RealStepFn merge[2];
  ShiftedRealFn rfft256_shifted;
};

// The table of a tier (the scalar one where the tier has none), and the active tier's, read on
// every call so that tests may lower the tier (fft/dispatch.cpp picks).
const Kernels &kernels_for(Isa isa);
const Kernels &kernels();

// Tulvek_rfft_32x32(in >> shift, 256, FFT32X32_TWIDDLES, RFFT32X32_TWIDDLES, 4, out) without the
// shifted copy, on the active tier; false (nothing written) where the tier has no such kernel.
bool rfft256_shifted(const int32_t *in, int32_t shift, int32_t *out);

// The tables, each defined in the file built for its tier.
namespace ref {
AMBIFIX_TIER_TABLE Kernels kKernels;
}
#if defined(AMBIFIX_TIER_X86)
namespace sse41 {
AMBIFIX_TIER_TABLE Kernels kKernels;
}
namespace avx2 {
AMBIFIX_TIER_TABLE Kernels kKernels;
}
#endif
#if defined(AMBIFIX_TIER_NEON)
namespace neon {
AMBIFIX_TIER_TABLE Kernels kKernels;
}
#endif

}  // namespace ambifix::fft
