// Kernel tables of the vector forms; each is defined in the file built with its ISA flags.
#pragma once

#include "fft/kernels.h"

#if defined(AMBIFIX_HAVE_SIMD) && (defined(__ARM_NEON) || defined(__ARM_NEON__))
#define AMBIFIX_FFT_HAVE_NEON 1
namespace ambifix::fft::neon {
extern const Kernels kKernels;
}
#elif defined(AMBIFIX_HAVE_SIMD) && defined(__x86_64__)
#define AMBIFIX_FFT_HAVE_X86 1
namespace ambifix::fft::sse41 {
extern const Kernels kKernels;
}
namespace ambifix::fft::avx2 {
extern const Kernels kKernels;
}
#endif
