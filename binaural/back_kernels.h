// Back-filter inner loop: the saturating left shift that restores the input scale.
#pragma once

#include <cstdint>

namespace ambifix::binaural {

// data[i] = ARM_s32_shl_s32_sat(data[i], s) for i < n; 0 <= s <= 31.
using ShlSatFn = void (*)(int32_t *data, uint32_t n, uint32_t s);

// The one selection point: the form of the active instruction-set tier.
ShlSatFn back_shl_sat();

namespace ref {
void shl_sat(int32_t *data, uint32_t n, uint32_t s);
}

#if defined(AMBIFIX_HAVE_SIMD) && defined(__x86_64__)
namespace avx2 {
void shl_sat(int32_t *data, uint32_t n, uint32_t s);
}
#elif defined(AMBIFIX_HAVE_SIMD) && defined(__ARM_NEON)
namespace neon {
void shl_sat(int32_t *data, uint32_t n, uint32_t s);
}
#endif

}  // namespace ambifix::binaural
