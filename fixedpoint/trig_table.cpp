// Low-cost sine, cosine (interpolated in the 257-point half-turn COSSINTAB) and arctangent.
#include "ambifix/fixedpoint.h"
#include "fixedpoint/primitives.h"

namespace fx = ambifix::fx;

namespace {

// Interpolated table column (0 cosine, 1 sine) at the magnitude a of a 2^24-per-turn phase.
int32_t interpolate(uint32_t a, int column) {
  const uint32_t k = (a >> 15) & 0xFFu;
  const int16_t f = static_cast<int16_t>(a & 0x7FFFu);
  const int16_t s0 = COSSINTAB[2 * k + column];
  const int16_t s1 = COSSINTAB[2 * (k + 1) + column];
  const int16_t d = static_cast<int16_t>(s1 - s0);
  return static_cast<int32_t>(fx::s64_mac_s64_s16_s16_shift_sat(int64_t{s0} * 65536, d, f, 1));
}

// |x| by wrapping negation: -2^31 keeps its bit pattern.
uint32_t magnitude(int32_t x) { return x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x); }

}  // namespace

extern "C" {

AMBIFIX_API int32_t dsplib_sin(int32_t x) {
  const uint32_t a = magnitude(x);
  const int32_t v = interpolate(a, 1);
  const bool half_turn = (a >> 23) & 1u;
  return half_turn != (x < 0) ? fx::ARM_s32_neg_s32_sat(v) : v;
}

AMBIFIX_API int32_t dsplib_cos(int32_t x) {
  const uint32_t a = magnitude(x);
  const int32_t v = interpolate(a, 0);
  return ((a >> 23) & 1u) ? fx::ARM_s32_neg_s32_sat(v) : v;
}

// x (0.31702 - 0.09305 x^2 + 0.02634 x^4) by Horner in x^2.
AMBIFIX_API int32_t dsplib_atan(int16_t x) {
  const int16_t q = fx::s16_mult_s16_s16_shift_sat(x, x);
  const int64_t t = fx::s64_mac_s64_s16_s16_shift_sat(-199819264, 863, q, 1);
  const int16_t h = static_cast<int16_t>(t >> 16);
  const int64_t u = fx::s64_mac_s64_s16_s16_shift_sat(680787968, h, q, 1);
  return static_cast<int32_t>(u >> 16) * x;
}

}  // extern "C"
