// Table-driven arc-cosine, sine and arc-tangent with 11-bit linear interpolation.
#include <cstdint>

#include "ambifix/rotation.h"
#include "fixedpoint/division.h"
#include "fixedpoint/primitives.h"
#include "rotation/trig.h"

namespace {

namespace fx = ambifix::fx;

constexpr int64_t kPi = 6746518852;      // pi in Q31
constexpr int64_t kHalfPi = 3373259426;  // pi / 2 in Q31

// Rounds the k fraction bits below a table index half up to eleven bits (0 to 2048).
constexpr uint32_t fraction11(uint64_t bits, int k) {
  return static_cast<uint32_t>((bits + (uint64_t{1} << (k - 12))) >> (k - 11));
}

uint32_t interpolate(uint32_t f, uint32_t y0, uint32_t y1) {
  if (f == 0) return y0;
  if (f >= 2048) return y1;
  const uint64_t sum =
      uint64_t{INTERP_TABLE[2048 - f]} * y0 + uint64_t{INTERP_TABLE[f]} * y1 + (uint64_t{1} << 30);
  return static_cast<uint32_t>(sum >> 31);
}

uint32_t lookup(const uint32_t *table, uint64_t index, uint64_t bits, int k) {
  if (index >= 4096) return table[4096];
  return interpolate(fraction11(bits, k), table[index], table[index + 1]);
}

// kFlag: an input of -2^31 raises the overflow flag, as the exported functions do.
template <bool kFlag>
int64_t acos_q31(int32_t x) {
  const uint32_t a = static_cast<uint32_t>(kFlag ? fx::u32_abs_s32_sat(x) : fx::abs_s32_sat_quiet(x));
  uint32_t r;
  if (a <= 0x7D07FFFFu) {
    r = lookup(ACOS_TABLE, a >> 19, a & 0x7FFFF, 19);
  } else {
    // Offset from 0.9766 in Q31, scaled to the span of the high-resolution table.
    const uint32_t d = a - 0x7D013A93u;
    const uint64_t p = static_cast<uint64_t>(fx::s64_mult_s32_u32_shift(0x55785785, d, 7));
    r = lookup(ACOS_TABLE_HIGH_RES, p >> 19, p & 0x7FFFF, 19);
  }
  return x >= 0 ? int64_t{r} : kPi - int64_t{r};
}

template <bool kFlag>
int64_t atan2_q31(int32_t y, int32_t x) {
  if (x == 0) return y > 0 ? kHalfPi : y == 0 ? 0 : -kHalfPi;
  const int64_t a = kFlag ? fx::u32_abs_s32_sat(y) : fx::abs_s32_sat_quiet(y);
  const int64_t b = kFlag ? fx::u32_abs_s32_sat(x) : fx::abs_s32_sat_quiet(x);
  const int ny = fx::s16_norm_s64(a);
  const int nx = fx::s16_norm_s64(b);
  const int64_t num = ny >= 1 ? a << (ny - 1) : a >> 1;
  const int64_t den = b << nx;
  const int64_t q = fx::divide_dp(num, den, 2);
  const int sh = nx - ny + 1;
  const int64_t ratio = sh >= 0 ? q << sh : q >> -sh;  // Q31, non-negative
  const uint64_t r = static_cast<uint64_t>(ratio);
  uint32_t theta;
  if (ratio < (int64_t{1} << 33)) {
    theta = lookup(ATAN_TABLE, r >> 21, r & 0x1FFFFF, 21);
  } else {
    theta = lookup(ATAN_TABLE_LOW_RES, r >> 24, r & 0xFFFFFF, 24);
  }
  const int64_t t = theta;
  if (y < 0) return x < 0 ? t - kPi : -t;
  return x < 0 ? kPi - t : t;
}

}  // namespace

extern "C" AMBIFIX_API uint32_t high_precision_calculate_interpolation_2048(uint32_t f, uint32_t y0,
                                                                            uint32_t y1) {
  return interpolate(f, y0, y1);
}

extern "C" AMBIFIX_API int32_t high_precision_sin(int64_t angle) {
  bool negative = angle < 0;
  uint64_t v = negative ? uint64_t{0} - static_cast<uint64_t>(angle) : static_cast<uint64_t>(angle);
  // Same as subtracting pi once per half turn (each flips the sign), without the long loop.
  if (v >= static_cast<uint64_t>(kPi)) {
    uint64_t turns = 0;
    if (v < 16 * static_cast<uint64_t>(kPi)) {
      // The rotation angles stay within a few turns: subtracting beats a 64-bit division on
      // 32-bit targets, and gives the same quotient and remainder.
      for (; v >= static_cast<uint64_t>(kPi); ++turns) v -= static_cast<uint64_t>(kPi);
    } else {
      turns = v / static_cast<uint64_t>(kPi);
      v -= turns * static_cast<uint64_t>(kPi);
    }
    if (turns & 1) negative = !negative;
  }
  if (v > static_cast<uint64_t>(kHalfPi)) v = static_cast<uint64_t>(kPi) - v;
  const uint64_t p =
      static_cast<uint64_t>(fx::s64_mult_s32_u32_shift(0x28BE60DC, static_cast<uint32_t>(v >> 1), 2));
  const int32_t r = fx::ARM_s32_saturate_s64(lookup(SIN_TABLE, p >> 18, p & 0x3FFFF, 18));
  return negative ? -r : r;
}

extern "C" AMBIFIX_API int64_t high_precision_acos(int32_t x) { return acos_q31<true>(x); }

extern "C" AMBIFIX_API int64_t high_precision_atan2(int32_t y, int32_t x) { return atan2_q31<true>(y, x); }

namespace ambifix::rotation {

int64_t acos_quiet(int32_t x) { return acos_q31<false>(x); }
int64_t atan2_quiet(int32_t y, int32_t x) { return atan2_q31<false>(y, x); }

}  // namespace ambifix::rotation
