// Roots, logarithms and exponentials: the inline forms the library calls; the exported
// functions of the same names wrap them. Everything saturates through the basic primitives.
#pragma once

#include <cstdint>

#include "fixedpoint/math_tables.h"
#include "fixedpoint/primitives.h"

namespace ambifix::fx {

namespace detail {

// Horner evaluation on a mantissa m: the first product uses the full m, every later one the
// 16-bit rounded r; each later step rescales by 4 before adding the next constant.
template <int N>
constexpr int32_t poly_on_mantissa(int32_t m, int16_t c0, int32_t pre_shift, const int32_t (&k)[N]) {
  const int16_t r = ARM_s16_round_s32_sat(m);
  int32_t t = ARM_s32_mult_s32_s16_rnd_sat(m, c0);
  if (pre_shift != 0) t = ARM_s32_shl_s32_sat(t, pre_shift);
  t = ARM_s32_add_s32_s32_sat(t, k[0]);
  for (int j = 1; j < N; ++j) {
    t = ARM_s32_add_s32_s32_sat(ARM_s32_shl_s32_sat(ARM_s32_mult_s32_s16_rnd_sat(t, r), 2), k[j]);
  }
  return t;
}

inline constexpr int32_t kSqrtK[3] = {-55290762, 354655825, 232705337};
inline constexpr int32_t kSqrtNthK[4] = {17131329, -96397849, 411055888, 206376491};
inline constexpr int32_t kLogK[3] = {-627740142, 1728033536, -1199351058};
inline constexpr int32_t kExpK[3] = {121266074, 373751471, 536870912};

// Shift counts are formed in 64 bits so that no format argument can overflow them. A count
// marked as an s16 is cut to 16 bits; any other is clamped (every magnitude from 32 on shifts
// everything out).
constexpr int32_t s16_count(int64_t n) { return static_cast<int16_t>(static_cast<uint64_t>(n) & 0xFFFFu); }
constexpr int32_t count(int64_t n) { return static_cast<int32_t>(n < -64 ? -64 : n > 64 ? 64 : n); }

// Shared frame of the two square roots: even exponent split, mantissa polynomial, rescale.
template <class Poly>
constexpr int32_t sqrt_frame(int32_t x, int32_t qin, int32_t qout, Poly poly) {
  if (x < 1) return 0;
  const int64_t k = int64_t{qin} - 1 - ARM_s16_norm_s32(x);
  const int64_t ke = k & ~int64_t{1};
  const int32_t m = ARM_s32_shl_s32_sat(x, s16_count(int64_t{qin} - 2 - ke));
  const int32_t t = poly(m);
  const int64_t s = int64_t{qout} - 2 - (s16_count(k) >> 1);
  const int32_t half = ARM_s32_shl_s32_sat(1, s16_count(s - 1));
  return ARM_s32_shl_s32_sat(ARM_s32_add_s32_s32_sat(t, half), s16_count(-s));
}

// Steps shared by exp_compute and exp_compute_variable_q: the Q29 power of the fraction and
// the integer exponent of x times scale.
struct ExpParts {
  int32_t mantissa;
  int16_t exponent;
};

constexpr ExpParts exp_parts(int32_t x, int32_t qin, int16_t scale, int32_t nx) {
  const int32_t w =
      ARM_s32_shl_s32_sat(ARM_s32_mult_s32_s16_rnd_sat(ARM_s32_shl_s32_sat(x, nx - 2), scale), 2);
  const int16_t i = ARM_s16_saturate_s32(ARM_s32_shl_s32_sat(w, s16_count(int64_t{qin} - 29 - nx)));
  const int32_t s = s16_count(29 - int64_t{qin} + nx);
  int32_t f;
  if (s >= 32 && i == -1) {
    // A small negative x: i * 2^s does not fit 32 bits, so the fraction w + 2^s is formed
    // exactly (the 32-bit form would saturate and lose the whole fraction).
    f = static_cast<int32_t>((int64_t{w} + (int64_t{1} << (s < 62 ? s : 62))) >> (s < 62 ? s - 29 : 33));
  } else {
    f = ARM_s32_shl_s32_sat(ARM_s32_sub_s32_s32_sat(w, ARM_s32_shl_s32_sat(i, s)),
                            s16_count(int64_t{qin} - nx));
  }
  return {poly_on_mantissa(f, 2550, 0, kExpK), i};
}

}  // namespace detail

// Q(31 - qin) in, Q(31 - qout) out; mantissa root within 1.8e-3 (2.1e-3 relative); 0 for x < 1.
constexpr int32_t sqrt_compute(int32_t x, int32_t qin, int32_t qout) {
  return detail::sqrt_frame(x, qin, qout,
                            [](int32_t m) { return detail::poly_on_mantissa(m, 293, 0, detail::kSqrtK); });
}

// As sqrt_compute with a quartic mantissa polynomial: within 6e-4 (6.7e-4 relative).
constexpr int32_t sqrt_compute_Nth(int32_t x, int32_t qin, int32_t qout) {
  return detail::sqrt_frame(
      x, qin, qout, [](int32_t m) { return detail::poly_on_mantissa(m, -20234, -8, detail::kSqrtNthK); });
}

// Q(31 - qin) in; (scale / 32768) log2(x) in Q(32 - qout) out; 0x80000000 for x < 1.
constexpr int32_t log_compute(int32_t x, int32_t qin, int32_t qout, int16_t scale) {
  if (x < 1) return INT32_MIN;
  const int64_t k = int64_t{qin} - 1 - ARM_s16_norm_s32(x);
  const int32_t m = ARM_s32_shl_s32_sat(x, detail::s16_count(int64_t{qin} - 2 - k));
  const int32_t t = detail::poly_on_mantissa(m, 6030, 0, detail::kLogK);
  const int32_t k16 = detail::s16_count(k);
  const int32_t nk = ARM_s16_norm_s32(k16);
  const int32_t kn = ARM_s32_shl_s32_sat(k16, nk);
  const int32_t u = ARM_s32_mult_s32_s16_rnd_sat(t, scale);
  const int32_t v = ARM_s32_mult_s32_s16_rnd_sat(kn, scale);
  const int32_t frac = ARM_s32_shl_s32_sat(
      ARM_s32_add_s32_s32_sat(u, ARM_s32_shl_s32_sat(1, detail::count(int64_t{qout} - 4))),
      detail::count(3 - int64_t{qout}));
  return ARM_s32_add_s32_s32_sat(frac, ARM_s32_shl_s32_sat(v, detail::count(32 - int64_t{qout} - nk)));
}

// Q(29 - qin) in; 2^(x scale / 32768) in Q(31 - qout) out; saturates.
constexpr int32_t exp_compute(int32_t x, int32_t qin, int32_t qout, int16_t scale) {
  const int32_t n = ARM_s16_norm_s32(x);
  const detail::ExpParts p = detail::exp_parts(x, qin, scale, n < 11 ? n : 11);
  const int64_t s = int64_t{qout} - 2 - p.exponent;
  const int32_t half = ARM_s32_shl_s32_sat(1, detail::s16_count(s - 1));
  return ARM_s32_shl_s32_sat(ARM_s32_add_s32_s32_sat(p.mantissa, half), detail::s16_count(-s));
}

// Q(29 - qin) in; Q29 mantissa in [1, 2) out, exponent through *exponent.
constexpr int32_t exp_compute_variable_q(int32_t x, int32_t qin, int16_t *exponent, int16_t scale) {
  const detail::ExpParts p = detail::exp_parts(x, qin, scale, ARM_s16_norm_s32(x));
  *exponent = p.exponent;
  return p.mantissa;
}

// Integer in [1, 2^30); about 2^30 / sqrt(x) out; 0x3FFFFFFF for x < 1, 0 from 2^30.
inline int32_t inv_sqrt_65(int32_t x) {
  if (x < 1) return 0x3FFFFFFF;
  const int32_t nx = ARM_s16_norm_s32(x);
  // A count of 32 or more (0xFFFF at nx = 0) shifts everything out.
  const uint32_t shift = exp_l[nx] & 0xFFu;
  const int32_t y = shift < 32 ? static_cast<int32_t>(static_cast<uint32_t>(x) << shift) : 0;
  const int32_t j = y >> 25;
  const int32_t f = (y >> 9) & 0xFFFE;
  const int32_t t0 = inv_sqrt_table_65[j];
  const int16_t d = static_cast<int16_t>(t0 - inv_sqrt_table_65[j + 1]);
  const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(t0) * 65536u - static_cast<uint32_t>(f * d));
  return v >> exp_r[nx];
}

// Integer x >= 1 in; log2(x) in Q26 out, saturated; 0x80000000 for x < 1.
inline int32_t log2_lut(int64_t x) {
  if (x < 1) return INT32_MIN;
  const int32_t nx = s16_norm_s64(x);
  const int32_t xn =
      static_cast<int32_t>(nx >= 0 ? static_cast<int64_t>(static_cast<uint64_t>(x) << nx) : x >> -nx);
  const int32_t y = xn >> 9;
  auto clamp = [](int32_t i) { return i < 0 ? 0 : i > 32 ? 32 : i; };
  const int32_t i0 = clamp((y >> 16) - 32);
  const int32_t i1 = clamp((y >> 16) - 31);
  const int32_t g = y & 0xFFFF;
  const int32_t t0 = kLog2Q10Exact33[i0];
  const int32_t t1 = kLog2Q10Exact33[i1];
  const int32_t v = ARM_s32_add_s32_s32_sat(ARM_s32_sub_s32_s32_sat(t0 * 65536, g * t0), g * t1);
  const int32_t e = ARM_s32_saturate_s64(int64_t{2} * nx * 512);
  return ARM_s32_sub_s32_s32_sat(v, ARM_s32_shl_s32_sat(e, 16));
}

// Integer x >= 1 in; 10 log10(x) in Q23 out, interpolated; -1 for x < 1.
inline int32_t dsplib_log10(int32_t x) {
  if (x < 1) return -1;
  const int32_t nx = ARM_s16_norm_s32(x);
  const int32_t xn = ARM_s32_shl_s32_sat(x, nx);
  const int32_t i = (xn >> 25) & 31;
  const int32_t g = (xn >> 9) & 0xFFFF;
  const int32_t v = (0x8000 | log2table[i] * 65536) + (log2table[i + 1] - log2table[i]) * g;
  return 24660 * (v >> 16) - 25251840 * nx;
}

// Integer x >= 1 in; 10 log10(x) in Q23 out, in steps of 1/32 octave; x < 1 unchecked.
inline int32_t log10_fixed(int32_t x) {
  const int32_t nx = ARM_s16_norm_s32(x);
  const int32_t xn = ARM_s32_shl_s32_sat(x, nx);
  const int32_t idx = (xn >> 25) - 32;
  const int32_t entry = kLog2Q10Exact32[idx > 0 ? idx : 0];
  return (entry - ARM_s16_saturate_s32(1024 * nx)) * 24660;
}

namespace detail {

// 2^frac in Q30 by a quadratic and the integer exponent minus 15, from x log2(10) (Q26 in).
struct Exp10Parts {
  int32_t a;
  int32_t e;
};

constexpr Exp10Parts exp10_parts(int32_t x) {
  const int64_t p = s64_mult_s32_s16_shift(x, 27213, 0);
  const int32_t g = 65535 - static_cast<int32_t>((p >> 7) & 0xFFFF);
  const int64_t gg = (static_cast<int64_t>(g) * g) >> 16;
  const int32_t a = static_cast<int32_t>(int64_t{0x7FBD0000} - int64_t{21871} * g + 5615 * gg);
  const int32_t e = static_cast<int16_t>(p >> 23) - 15;
  return {a, e};
}

}  // namespace detail

// Q26 in; 10^x in Q15 out; saturates.
constexpr int32_t exp10_fixed(int32_t x) {
  const detail::Exp10Parts p = detail::exp10_parts(x);
  return ARM_s32_shl_s32_sat(p.a, p.e);
}

// As exp10_fixed, but the final shift wraps instead of saturating.
constexpr int32_t dsplib_exp10(int32_t x) {
  const detail::Exp10Parts p = detail::exp10_parts(x);
  if (p.e >= 32) return 0;
  if (p.e >= 0) return static_cast<int32_t>(static_cast<uint32_t>(p.a) << p.e);
  // a is positive, so a right shift by 31 or more leaves 0.
  return p.e <= -31 ? 0 : p.a >> -p.e;
}

// Clamps *v to [lo, hi], lower bound first; 1 if it stored a bound, else 0.
constexpr int32_t clip_16(int16_t *v, int32_t lo, int32_t hi) {
  const int32_t x = *v;
  if (x < lo) {
    *v = static_cast<int16_t>(lo);
    return 1;
  }
  if (x > hi) {
    *v = static_cast<int16_t>(hi);
    return 1;
  }
  return 0;
}

constexpr int32_t clip_32(int32_t *v, int32_t lo, int32_t hi) {
  const int32_t x = *v;
  if (x < lo) {
    *v = lo;
    return 1;
  }
  if (x > hi) {
    *v = hi;
    return 1;
  }
  return 0;
}

}  // namespace ambifix::fx
