// Division and reciprocal: bit-serial restoring division on normalised operands and fixed-point
// Newton-Raphson reciprocals. No divide instruction is used. The exported C functions
// (division.cpp) wrap these; each has the name of its exported counterpart.
#pragma once

#include <bit>
#include <cstdint>

#include "fixedpoint/primitives.h"

// 32768 / (1 + i/8), lowered slightly for linear interpolation (defined in division.cpp).
extern "C" {
extern const int16_t invTable[9];
}

namespace ambifix::fx {

namespace detail {

// |v| without overflow: -2147483648 gives 2^31.
constexpr uint32_t magnitude(int32_t v) {
  return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}

// Normalisation of a non-zero magnitude up to 2^31 into [2^30, 2^31): the count is that of
// ARM_s16_norm_s32, and -1 (one right shift) for 2^31.
constexpr int32_t norm_magnitude(uint32_t m) { return std::countl_zero(m) - 1; }
constexpr uint32_t normalise_magnitude(uint32_t m, int32_t n) { return n >= 0 ? m << n : m >> 1; }

// min(floor(a * 2^qx / b), 0x7FFFFFFF) for non-zero magnitudes a and b, one restoring step
// per quotient bit. The bit count is taken as an s16. Past 33 bits the quotient is saturated
// whatever follows, so the loop stops there.
constexpr int32_t restoring_quotient(uint32_t a, uint32_t b, int64_t qx) {
  const int32_t na = norm_magnitude(a);
  const int32_t nb = norm_magnitude(b);
  const int64_t big_b = normalise_magnitude(b, nb);
  const int16_t k = static_cast<int16_t>(qx + 1 - na + nb);
  if (k < 1) return 0;
  const int steps = k < 33 ? k : 33;
  int64_t r = normalise_magnitude(a, na);
  int32_t q = 0;
  for (int i = 0; i < steps; ++i) {
    q = ARM_s32_shl_s32_sat(q, 1);
    if (r - big_b >= 0) {
      r -= big_b;
      q = ARM_s32_add_s32_s32_sat(q, 1);
    }
    r *= 2;
  }
  return q;
}

// sat32(v * 2^sh) for sh >= 0 (exact, then saturated), sat32(v >> -sh) otherwise.
constexpr int32_t sat32_shifted(int64_t v, int64_t sh) {
  if (sh < 0) return sh <= -64 ? (v < 0 ? -1 : 0) : sat32(v >> -sh);
  if (v == 0) return 0;
  if (sh >= 63) return v > 0 ? INT32_MAX : INT32_MIN;
  if (v > (INT64_MAX >> sh)) return INT32_MAX;
  if (v < (INT64_MIN >> sh)) return INT32_MIN;
  return sat32(static_cast<int64_t>(static_cast<uint64_t>(v) << sh));
}

// Rounded product of two words scaled by 2^-32 from their 16-bit halves (the low-by-low
// product is left out), and its negated eightfold form, both in 64 bits.
constexpr int64_t dp_product(int32_t u, int32_t v) {
  return int64_t{hi16(u)} * hi16(v) +
         ((int64_t{hi16(u)} * lo16(v) + int64_t{hi16(v)} * lo16(u) + 32768) >> 16);
}
constexpr int64_t dp_neg8_product(int32_t u, int32_t v) {
  return ((-32768 - 8 * (int64_t{hi16(u)} * lo16(v)) - 8 * (int64_t{hi16(v)} * lo16(u))) >> 16) -
         8 * (int64_t{hi16(u)} * hi16(v));
}

constexpr int64_t pack_words(int32_t low, int32_t high) {
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) |
                              static_cast<uint32_t>(low));
}

}  // namespace detail

// Q15 fraction num / den for 0 <= num <= den, den > 0. Outside that domain the restoring loop
// still runs without overflow: num >= den > 0 gives 0x7FFF, a negative num or den gives 0 or
// the loop's 15-bit outcome.
constexpr int16_t ARM_s16_div_s16_s16_sat(int16_t num, int16_t den) {
  if (num == 0) return 0;
  if (num == den) return 0x7FFF;
  int64_t r = num;
  int32_t q = 0;
  for (int i = 0; i < 15; ++i) {
    r *= 2;
    q *= 2;
    if (r >= den) {
      r -= den;
      q += 1;
    }
  }
  return static_cast<int16_t>(q);
}

// num / den in Qqx, truncated towards zero, magnitude saturated at 0x7FFFFFFF; -1 for a zero
// divisor. -2147483648 is taken at its true magnitude 2^31.
constexpr int32_t divide_int32_qx(int32_t num, int32_t den, int32_t qx) {
  const uint32_t a = detail::magnitude(num);
  if (a == 0) return 0;
  if (den == 0) return -1;
  const int32_t q = detail::restoring_quotient(a, detail::magnitude(den), qx);
  return (num < 0) != (den < 0) ? -q : q;
}

// As divide_int32_qx, but equal magnitudes give exactly one unit of Qqx (0x7FFFFFFF from
// qx = 31 on, 0 for negative qx), and a zero divisor gives -1 whatever the dividend's sign.
constexpr int32_t divide_qx(int32_t num, int32_t den, int32_t qx) {
  if (num == 0) return 0;
  if (den == 0) return -1;
  const uint32_t a = detail::magnitude(num);
  const uint32_t b = detail::magnitude(den);
  const bool negative = (num < 0) != (den < 0);
  int32_t q = 0;
  if (a == b) {
    q = qx < 0 ? 0 : qx >= 31 ? INT32_MAX : static_cast<int32_t>(uint32_t{1} << qx);
  } else {
    q = detail::restoring_quotient(a, b, qx);
  }
  return negative ? -q : q;
}

// Integer num / den truncated towards zero (2^31 saturates to 0x7FFFFFFF); a zero divisor gives
// 0x7FFFFFFF with the dividend's sign (0 for 0).
constexpr int32_t divide_int32(int32_t num, int32_t den) {
  const bool negative = (num < 0) != (den < 0);
  if (den == 0) return num == 0 ? 0 : num < 0 ? -INT32_MAX : INT32_MAX;
  const uint32_t a = detail::magnitude(num);
  const uint32_t b = detail::magnitude(den);
  if (a < b) return 0;
  const int32_t q = detail::restoring_quotient(a, b, 0);
  return negative ? -q : q;
}

// Q15 mantissa m and exponent e with num / den = m * 2^(e - 15); m is 8192..32767 in magnitude.
// A zero divisor gives +-65535 with exponent 15. A null exponent pointer is not written.
constexpr int32_t s32_div_s32_s32_normalized(int32_t num, int32_t den, int16_t *exponent) {
  if (num == 0) {
    if (exponent) *exponent = 0;
    return 0;
  }
  const int32_t a = num == INT32_MIN ? INT32_MAX : (num < 0 ? -num : num);
  const int32_t b = den == INT32_MIN ? INT32_MAX : (den < 0 ? -den : den);
  const bool negative = (num < 0) != (den < 0);
  if (den == 0) {
    if (exponent) *exponent = 15;
    return negative ? -65535 : 65535;
  }
  const int16_t na = ARM_s16_norm_s32(a);
  const int16_t nb = ARM_s16_norm_s32(b);
  const int32_t a_n = ARM_s32_shl_s32_sat(a, na - 1);  // one short, so that a_n < b_n
  const int32_t b_n = ARM_s32_shl_s32_sat(b, nb);
  const int16_t m = ARM_s16_div_s16_s16_sat(static_cast<int16_t>(a_n >> 16), static_cast<int16_t>(b_n >> 16));
  if (exponent) *exponent = static_cast<int16_t>(1 - na + nb);
  return negative ? -m : m;
}

// num / den in Q(31 - q), saturated. A zero divisor gives one unit 2^(31 - q) for q in 1..15,
// 0 from q = 16 on and 0x7FFF0000 for q <= 0.
constexpr int32_t s32_div_s32_s32_sat(int32_t num, int32_t den, int32_t q) {
  if (num == 0) return 0;
  if (den == 0) {
    if (q <= 0) return 0x7FFF0000;
    return q >= 16 ? 0 : (0x8000 >> q) << 16;
  }
  int16_t e = 0;
  const int32_t m = s32_div_s32_s32_normalized(num, den, &e);
  const int32_t v = ARM_s32_shl_s32_sat(m, 16);
  return ARM_s32_shl_s32_sat(v, static_cast<int16_t>(int64_t{e} - q));
}

// num / den in Q(31 - q), saturated, from a Q30 reciprocal refined by four Newton steps with
// 32-bit products. A zero divisor gives 0x7FFFFFFF, or 0x80000000 for a negative dividend.
// A divisor of -2147483648 is taken at its true magnitude 2^31.
constexpr int32_t audio_divide_sp(int32_t num, int32_t den, int32_t q) {
  if (den == 0) return num >= 0 ? INT32_MAX : INT32_MIN;
  const int32_t na = ARM_s16_norm_s32(num);
  const int64_t a = static_cast<int32_t>(static_cast<uint32_t>(num) << na);
  const uint32_t b = detail::magnitude(den);
  const int32_t nb = detail::norm_magnitude(b);
  const int64_t d = detail::normalise_magnitude(b, nb);  // d / 2^31 in [0.5, 1)
  // 8/3 - (16/9) d, the tangent of 1/d at d = 3/4, in Q30.
  const int64_t t = (d * -0x55555555LL) >> 32;
  const int64_t x1 = t + 0x40000000;
  int32_t x = static_cast<int32_t>(((x1 * 0xAAAAAAA8LL) >> 32) + 2 * x1);
  for (int i = 0; i < 4; ++i) {
    const int64_t e = ((int64_t{1} << 62) - x * d) >> 32;  // 2 - d x, Q29
    x = static_cast<int32_t>((x * e) >> 29);               // x (2 - d x), Q30
  }
  if (den < 0) x = detail::sat32(-int64_t{x});
  const int64_t p = x * a;
  const int16_t s = static_cast<int16_t>(1 - int64_t{q} - na + nb);
  if (s <= -33) return p >= 0 ? 0 : -1;
  return detail::sat32_shifted(p, int64_t{s} - 31);
}

// num / den * 2^(q + 29), saturated to s32 and sign-extended, from a Q30 reciprocal refined by
// four Newton steps with rounded 16-bit-half products. A zero divisor gives 0. Operands of
// magnitude 2^31 or more are normalised by right shifts (their low bits are dropped).
constexpr int64_t divide_dp(int64_t num, int64_t den, int32_t q) {
  if (den == 0) return 0;
  const int16_t nn = s16_norm_s64(num);
  const int32_t nm = nn >= 0 ? detail::sat32(static_cast<int64_t>(static_cast<uint64_t>(num) << nn))
                             : static_cast<int32_t>(num >> -nn);
  int32_t nd = 0;
  int32_t d = 0;
  if (den == INT64_MIN) {
    nd = -33;
    d = 0x40000000;
  } else {
    const int64_t b = den < 0 ? -den : den;
    nd = s16_norm_s64(b);
    d = nd >= 0 ? detail::sat32(static_cast<int64_t>(static_cast<uint64_t>(b) << nd))
                : static_cast<int32_t>(b >> -nd);
  }
  constexpr int32_t k = 0x55555555;
  int32_t e = detail::sat32(detail::dp_product(k, d) - 0x40000000);
  int32_t x = detail::sat32(detail::dp_neg8_product(k, e));
  for (int i = 0; i < 4; ++i) {
    e = detail::sat32(detail::dp_product(x, d) - 0x40000000);
    const int64_t next = detail::dp_neg8_product(x, e);
    x = detail::sat32(i == 3 && den < 0 ? -next : next);
  }
  const int64_t y = detail::dp_product(x, nm);
  const int16_t sh = static_cast<int16_t>(int64_t{nd} + q - nn);
  return detail::sat32_shifted(y, sh);
}

// Mantissa m (low word) and exponent e (high word) with 1 / x = m * 2^(e - 30), m interpolated
// in invTable in Q31; x below 1 gives -1 in both words.
inline int64_t dsplib_approx_invert(int32_t x) {
  if (x < 1) return -1;
  const int16_t n = ARM_s16_norm_s32(x);
  const int32_t xn = ARM_s32_shl_s32_sat(x, n);
  const int i = (xn >> 27) - 8;
  const int32_t f = (xn >> 11) & 0xFFFF;
  const int32_t m = (invTable[i + 1] - invTable[i]) * f + invTable[i] * 65536;
  return detail::pack_words(m, n - 31);
}

// Mantissa m (low word) and exponent e (high word) with num / den = m * 2^e; den below 1 gives
// -1 in both words.
inline int64_t dsplib_approx_divide(int32_t num, int32_t den) {
  if (den < 1) return -1;
  const int16_t nd = ARM_s16_norm_s32(den);
  const int32_t dn = ARM_s32_shl_s32_sat(den, nd);
  const int i = (dn >> 27) - 8;
  const int32_t f = (dn >> 11) & 0xFFFF;
  const int32_t m = (invTable[i + 1] - invTable[i]) * f + invTable[i] * 65536;
  const int16_t nn = ARM_s16_norm_s32(num);
  const int32_t low = ARM_s32_mult_s32_s16_rnd_sat(ARM_s32_shl_s32_sat(num, nn), ARM_s16_round_s32_sat(m));
  return detail::pack_words(low, nd - 30 - nn);
}

// Q14 reciprocal y in 1..2 (low word) and exponent n (high word) with 1 / x = y * 2^(n - 45),
// from four Newton steps on the Q15 mantissa; x <= 0 gives -1 in both words.
constexpr int64_t dsplib_newtons_invert(int32_t x) {
  if (x <= 0) return -1;
  const int16_t n = ARM_s16_norm_s32(x);
  const int32_t h = ARM_s32_shl_s32_sat(x, n) >> 16;  // Q15, 0.5 to 1
  int32_t t = 0x40008000 - 21845 * h;
  int32_t v = static_cast<int32_t>(32768 + 8 * int64_t{t >> 16} * 21845);
  for (int i = 0; i < 4; ++i) {
    const int32_t y = v >> 16;
    t = static_cast<int32_t>(0x40008000 - int64_t{y} * h);
    v = static_cast<int32_t>(32768 + 8 * int64_t{y} * (t >> 16));
  }
  return detail::pack_words(v >> 16, n);
}

}  // namespace ambifix::fx
