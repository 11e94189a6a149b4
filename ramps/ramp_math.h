// Wrapping products of the gain ramps. Inline forms of the exported multiplies and of the
// per-element step of the Q15 fill; the exported functions and the fills use these.
#pragma once

#include <cstdint>

namespace ambifix::ramps {

// Low 32 bits of an exact 64-bit value (two's complement, no UB on narrowing).
constexpr int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// Low 32 bits of (a * b + 0x8000) >> 16; no saturation.
constexpr int32_t ksa_local_mult(int32_t a, int32_t b) { return low32((int64_t{a} * b + 0x8000) >> 16); }

// Low 32 bits of (a * b + 2^27) >> 28; no saturation.
constexpr int32_t s32_mult_s32_s32_shr28(int32_t a, int32_t b) {
  return low32((int64_t{a} * b + (int64_t{1} << 27)) >> 28);
}

// One sample of the Q15 fill: low 32 bits of (x * g + 0x4000) >> 15. Only x = -2^31 with
// g = -32768 leaves the s32 range, and it wraps.
constexpr int32_t apply_gain_q15(int32_t x, int32_t g) { return low32((int64_t{x} * g + 0x4000) >> 15); }

}  // namespace ambifix::ramps
