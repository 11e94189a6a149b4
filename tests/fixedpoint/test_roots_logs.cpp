// Roots, logarithms, exponentials and clipping: published values, accuracy against double
// precision over each input range, and bit-exact integer models of the table functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <utility>

#include "ambifix/fixedpoint.h"
#include "fixedpoint/math_tables.h"
#include "testkit/values.h"

namespace {

using ambifix_test::Rng;

// Worst errors are printed so that a run documents the accuracy it measured.
void report(const char *what, double worst, double at) {
  std::printf("[ accuracy ] %-44s worst %.6g at %.17g\n", what, worst, at);
}

TEST(RootsPublished, SquareRoots) {
  struct Case {
    int32_t x, qin, qout, sqrt, nth;
  };
  // x stands for x * 2^(qin - 31) and the root is returned in Q(31 - qout). 262144 at qin = 15 is
  // 4.0, so the root 2.0 is 131072 in Q16. In the last column -1 means that no value is checked
  // for sqrt_compute_Nth; zero and negative inputs give 0.
  const Case cases[] = {
      {65536, 15, 15, 65536, -1},
      {262144, 15, 15, 131072, -1},
      {131072, 15, 15, 92683, 92679},
      {16, 31, 15, 262144, -1},
      {0, 15, 15, 0, 0},
      {0, 0, 0, 0, 0},
      {-1, 15, 15, 0, 0},
      {INT32_MIN, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(sqrt_compute(c.x, c.qin, c.qout), c.sqrt) << c.x;
    EXPECT_EQ(ARM_sqrt_compute(c.x, c.qin, c.qout), c.sqrt) << c.x;
    if (c.nth >= 0) {
      EXPECT_EQ(sqrt_compute_Nth(c.x, c.qin, c.qout), c.nth) << c.x;
    }
  }
}

TEST(RootsPublished, LogAndExp) {
  // The mantissa polynomial sits 2^-11 below log2 at 1.0 (its constants sum to -2^18 in Q29),
  // so the integer powers of two land 32 units (Q16) below the exact 196602 and 0.
  EXPECT_EQ(log_compute(8, 31, 16, 32767), 196602 - 32);
  EXPECT_EQ(log_compute(1, 31, 16, 32767), -32);
  EXPECT_EQ(log_compute(1 << 16, 15, 16, 32767), -32);
  EXPECT_EQ(log_compute(2, 31, 16, 32767), 65534 - 32);
  EXPECT_EQ(log_compute(0, 31, 16, 32767), INT32_MIN);
  EXPECT_EQ(log_compute(-7, 31, 16, 32767), INT32_MIN);
  EXPECT_EQ(ARM_log_compute(8, 31, 16, 32767), 196602 - 32);
  EXPECT_EQ(ARM_log_compute(0, 31, 16, 32767), INT32_MIN);
  // The input is in Q(29 - qin), so 8192 at qin = 16 is 1.0, and the output is in Q(31 - qout),
  // here Q15.
  EXPECT_EQ(exp_compute(0, 16, 16, 32767), 32768);
  EXPECT_EQ(exp_compute(8192, 16, 16, 32767), 65531);
  EXPECT_EQ(exp_compute(-8192, 16, 16, 32767), 16384);
  int16_t e = 99;
  // This form returns a Q29 mantissa in [1, 2) and a separate exponent; 0x20000000 with e = 0 is
  // 1.0.
  EXPECT_EQ(exp_compute_variable_q(0, 16, &e, 32767), 0x20000000);
  EXPECT_EQ(e, 0);
  // Small negative arguments keep their fraction: 2^(-2^-13) is just below 1, not 0.5.
  for (int32_t x : {-1, -2, -100}) {
    const int32_t m = exp_compute_variable_q(x, 16, &e, 32767);
    // A value just below 1 must appear as a mantissa near 2 with exponent -1, since the integer
    // part of the argument is floored.
    EXPECT_EQ(e, -1) << x;
    EXPECT_NEAR(std::ldexp(m, e - 29), std::exp2(std::ldexp(x, -13) * 32767 / 32768), 2e-4) << x;
  }
  // The same for exp_compute once the format leaves few integer bits (Q29 in): 2^(-2^-29) is
  // 1.0 in Q15 up to the polynomial's error just below 2, not one half.
  EXPECT_NEAR(exp_compute(-1, 0, 16, 32767), 32768, 4);
  EXPECT_NEAR(exp_compute(-100, 0, 16, 32767), 32768, 4);
}

TEST(RootsPublished, TableFunctions) {
  // The result is 2^30 / sqrt(x). For 1 it is capped at 32767 * 32768, for 2^28 it gives 65534
  // against an exact 65536, and from 2^30 on it is 0.
  EXPECT_EQ(inv_sqrt_65(1), 0x3FFF8000);
  EXPECT_EQ(inv_sqrt_65(1 << 28), 65534);
  EXPECT_EQ(inv_sqrt_65(0), 0x3FFFFFFF);
  EXPECT_EQ(inv_sqrt_65(-5), 0x3FFFFFFF);
  EXPECT_EQ(inv_sqrt_65(1 << 30), 0);
  EXPECT_EQ(inv_sqrt_65(INT32_MAX), 0);
  // One octave is 2^26, so the s32 result is full at 32 octaves, and 2^40 saturates.
  EXPECT_EQ(log2_lut(1), 0);
  EXPECT_EQ(log2_lut(int64_t{1} << 20), 20 << 26);
  EXPECT_EQ(log2_lut(int64_t{1} << 40), INT32_MAX);
  EXPECT_EQ(log2_lut(0), INT32_MIN);
  EXPECT_EQ(log2_lut(-1), INT32_MIN);
  // Decibels in Q23: 10 dB is 83886080 exactly, and the expected value lies about 0.0009 dB above
  // it.
  EXPECT_EQ(dsplib_log10(10), 83893320);
  EXPECT_EQ(log10_fixed(10), 83893320);
  EXPECT_EQ(dsplib_log10(1), 0);
  EXPECT_EQ(log10_fixed(1), 0);
  EXPECT_EQ(dsplib_log10(0), -1);
  EXPECT_EQ(dsplib_log10(INT32_MIN), -1);
  // The argument is in Q26 and the result in Q15. 32890 against an exact 32768 is the 0.4 % error
  // of the approximation. At 10^5 the result no longer fits: exp10_fixed saturates while
  // dsplib_exp10 wraps.
  EXPECT_EQ(exp10_fixed(0), 32890);
  EXPECT_EQ(exp10_fixed(1 << 26), 327237);
  EXPECT_EQ(exp10_fixed(-(1 << 26)), 3280);
  EXPECT_EQ(exp10_fixed(5 << 26), INT32_MAX);
  EXPECT_EQ(dsplib_exp10(0), 32890);
  EXPECT_EQ(dsplib_exp10(1 << 26), 327237);
  EXPECT_EQ(dsplib_exp10(-(1 << 26)), 3280);
  EXPECT_LT(dsplib_exp10(5 << 26), 0);  // wraps past 2^31
}

TEST(RootsPublished, Clipping) {
  struct Case {
    int32_t v, lo, hi, want, flag;
  };
  // The flag tells whether the value was replaced; a value equal to a bound is inside and leaves
  // it at 0.
  const Case cases[] = {
      {300, -100, 200, 200, 1},   {-300, -100, 200, -100, 1},
      {50, -100, 200, 50, 0},     {200, -100, 200, 200, 0},
      {-100, -100, 200, -100, 0}, {5, 10, 0, 10, 1}};  // an empty range: the lower bound wins
  for (const Case &c : cases) {
    int16_t v16 = static_cast<int16_t>(c.v);
    int32_t v32 = c.v;
    EXPECT_EQ(clip_16(&v16, c.lo, c.hi), c.flag) << c.v;
    EXPECT_EQ(v16, c.want) << c.v;
    EXPECT_EQ(clip_32(&v32, c.lo, c.hi), c.flag) << c.v;
    EXPECT_EQ(v32, c.want) << c.v;
  }
  // clip_16 stores the low 16 bits of a bound outside the s16 range.
  int16_t v = 5;
  // The comparison uses the full 32-bit bound: 5 is below 0x12340010, so the flag is 1, although
  // only 0x0010 is stored.
  EXPECT_EQ(clip_16(&v, 0x12340010, 0x7FFFFFFF), 1);
  EXPECT_EQ(v, 0x0010);
  int32_t w = INT32_MIN;
  EXPECT_EQ(clip_32(&w, INT32_MIN, INT32_MAX), 0);
  EXPECT_EQ(w, INT32_MIN);
}

// Relative error of a square root over every positive input size and several formats.
template <class F>
double sqrt_worst(F f, uint64_t seed, double *at) {
  Rng rng(seed);
  double worst = 0;
  for (int i = 0; i < 200000; ++i) {
    // Draws the bit length first, so that small inputs come up as often as large ones; bits = 3
    // gives x in 4..7. A uniform draw over the whole range would hardly touch the short ones.
    const int bits = static_cast<int>(rng.below(31)) + 1;
    const int32_t x = static_cast<int32_t>(rng.range(int64_t{1} << (bits - 1), (int64_t{1} << bits) - 1));
    const int32_t qin = static_cast<int32_t>(rng.range(0, 31));
    const int32_t qout = static_cast<int32_t>(rng.range(0, 31));
    const double exact = std::sqrt(std::ldexp(x, qin - 31)) * std::ldexp(1.0, 31 - qout);
    if (exact >= 0x1p31 || exact < 0x1p14) continue;  // outside the result word, or rounding dominates
    const double err = std::fabs(f(x, qin, qout) - exact) / exact;
    if (err > worst) worst = err, *at = std::ldexp(x, qin - 31);
  }
  return worst;
}

TEST(RootsAccuracy, SquareRootsWithinStatedError) {
  double at = 0;
  const double w1 = sqrt_worst(sqrt_compute, 1, &at);
  report("sqrt_compute relative", w1, at);
  EXPECT_LT(w1, 2.2e-3);
  const double w2 = sqrt_worst(sqrt_compute_Nth, 2, &at);
  report("sqrt_compute_Nth relative", w2, at);
  EXPECT_LT(w2, 7e-4);
}

TEST(RootsAccuracy, SquareRootMantissaRange) {
  // Q31 mantissa [0.25, 1) in, Q30 out: x in [2^29, 2^31) with qin = 0, qout = 1. The stated
  // maximum errors are absolute on this range (the polynomials lie below the root).
  double worst1 = 0, worst2 = 0, at1 = 0, at2 = 0;
  // The loop variable is 64 bits wide because the end value 2^31 is not an int32_t; the stride
  // gives some 390,000 points.
  for (int64_t x = int64_t{1} << 29; x < (int64_t{1} << 31); x += 4099) {
    const double exact = std::sqrt(std::ldexp(static_cast<double>(x), -31)) * 0x1p30;
    const double e1 = std::fabs(sqrt_compute(static_cast<int32_t>(x), 0, 1) - exact) / 0x1p30;
    const double e2 = std::fabs(sqrt_compute_Nth(static_cast<int32_t>(x), 0, 1) - exact) / 0x1p30;
    if (e1 > worst1) worst1 = e1, at1 = std::ldexp(static_cast<double>(x), -31);
    if (e2 > worst2) worst2 = e2, at2 = std::ldexp(static_cast<double>(x), -31);
  }
  report("sqrt_compute absolute, mantissa [0.25, 1)", worst1, at1);
  report("sqrt_compute_Nth absolute, mantissa [0.25, 1)", worst2, at2);
  EXPECT_LT(worst1, 1.8e-3);
  EXPECT_LT(worst2, 6e-4);
}

TEST(RootsAccuracy, LogComputeAcrossFormats) {
  Rng rng(3);
  double worst = 0, at = 0;
  const int16_t scales[] = {32767, 22713, 9864};
  for (int i = 0; i < 200000; ++i) {
    const int bits = static_cast<int>(rng.below(31)) + 1;
    const int32_t x = static_cast<int32_t>(rng.range(int64_t{1} << (bits - 1), (int64_t{1} << bits) - 1));
    const int32_t qin = static_cast<int32_t>(rng.range(0, 31));
    const int32_t qout = static_cast<int32_t>(rng.range(6, 16));
    const int16_t scale = scales[rng.below(3)];
    const double exact = scale / 32768.0 * std::log2(std::ldexp(x, qin - 31));
    // Logarithms come back in Q(32 - qout), which holds magnitudes below 2^(qout - 1): 32 for qout
    // = 6. One unit is kept free so that no compared result saturates.
    if (std::fabs(exact) >= std::ldexp(1.0, qout - 1) - 1) continue;  // integer part must fit
    const double got = std::ldexp(log_compute(x, qin, qout, scale), qout - 32);
    const double err = std::fabs(got - exact);
    if (err > worst) worst = err, at = std::ldexp(x, qin - 31);
  }
  report("log_compute absolute (log units)", worst, at);
  EXPECT_LT(worst, 3.6e-3);
}

TEST(RootsAccuracy, ExpComputeAcrossFormats) {
  Rng rng(4);
  double worst = 0, at = 0;
  for (int i = 0; i < 200000; ++i) {
    // qin starts at 2 because x is in Q(29 - qin): 12 * 2^27 still fits in an s32, 12 * 2^28 does
    // not.
    const int32_t qin = static_cast<int32_t>(rng.range(2, 16));
    const double real = (rng.uniform() * 2 - 1) * 12;  // 2^-12 to 2^12
    const int32_t x = static_cast<int32_t>(std::lround(std::ldexp(real, 29 - qin)));
    if (x == 0) continue;
    // The argument is taken back from the rounded x, so the rounding of the test input is not
    // charged to the function.
    const double arg = std::ldexp(x, qin - 29) * 32767.0 / 32768.0;
    const int32_t qout = 16;
    const double exact = std::exp2(arg) * std::ldexp(1.0, 31 - qout);
    if (exact < 0x1p12 || exact >= 0x1p31) continue;
    const double err = std::fabs(exp_compute(x, qin, qout, 32767) - exact) / exact;
    if (err > worst) worst = err, at = arg;
    int16_t e = 0;
    const int32_t m = exp_compute_variable_q(x, qin, &e, 32767);
    const double errv = std::fabs(std::ldexp(m, e - 29) - std::exp2(arg)) / std::exp2(arg);
    ASSERT_LT(errv, 2.5e-4) << x << " " << qin;
    ASSERT_GE(m, 1 << 29);
    ASSERT_LT(m, 1 << 30);
  }
  report("exp_compute relative", worst, at);
  EXPECT_LT(worst, 3.5e-4);  // 2.5e-4 of the polynomial plus half a unit of results from 2^12
}

TEST(RootsAccuracy, InvSqrt65) {
  double worst = 0, at = 0;
  Rng rng(5);
  for (int i = 0; i < 100000; ++i) {
    // At most 30 bits, since inputs from 2^30 on return 0 and have no meaningful relative error.
    const int bits = static_cast<int>(rng.below(30)) + 1;
    const int32_t x = static_cast<int32_t>(rng.range(int64_t{1} << (bits - 1), (int64_t{1} << bits) - 1));
    const double exact = std::min(0x1p30 / std::sqrt(static_cast<double>(x)), 32767.0 * 32768.0);
    const double err = std::fabs(inv_sqrt_65(x) - exact) / exact;
    if (err > worst) worst = err, at = x;
  }
  report("inv_sqrt_65 relative", worst, at);
  EXPECT_LT(worst, 4e-4);
}

TEST(RootsAccuracy, Log2LutOverS64) {
  double worst = 0, at = 0;
  Rng rng(6);
  for (int i = 0; i < 100000; ++i) {
    const int bits = static_cast<int>(rng.below(63)) + 1;
    const uint64_t hi = bits == 63 ? uint64_t{INT64_MAX} : (uint64_t{1} << bits) - 1;
    const int64_t x =
        static_cast<int64_t>((uint64_t{1} << (bits - 1)) + rng.below(hi - (uint64_t{1} << (bits - 1)) + 1));
    const double exact = std::log2(static_cast<long double>(x));
    // From 2^32 on the exact value exceeds the s32 range, so the target is capped in the same way
    // as the result.
    const double want = std::min(exact * 0x1p26, 2147483647.0);
    const double err = std::fabs(log2_lut(x) - want) / 0x1p26;
    if (err > worst) worst = err, at = static_cast<double>(x);
  }
  report("log2_lut absolute (octaves)", worst, at);
  EXPECT_LT(worst, 7e-4);
}

TEST(RootsAccuracy, Decibels) {
  double worst_i = 0, worst_s = 0, at_i = 0, at_s = 0;
  Rng rng(7);
  for (int i = 0; i < 100000; ++i) {
    const int bits = static_cast<int>(rng.below(31)) + 1;
    const int32_t x = static_cast<int32_t>(rng.range(int64_t{1} << (bits - 1), (int64_t{1} << bits) - 1));
    const double exact = 10 * std::log10(static_cast<double>(x));
    const double ei = std::fabs(std::ldexp(dsplib_log10(x), -23) - exact);
    const double es = std::fabs(std::ldexp(log10_fixed(x), -23) - exact);
    if (ei > worst_i) worst_i = ei, at_i = x;
    if (es > worst_s) worst_s = es, at_s = x;
    // The step table never lies above the value and at most one step (1/32 octave) below.
    ASSERT_LE(std::ldexp(log10_fixed(x), -23), exact + 0.07) << x;
  }
  report("dsplib_log10 absolute (dB)", worst_i, at_i);
  report("log10_fixed absolute (dB)", worst_s, at_s);
  EXPECT_LT(worst_i, 0.01);
  EXPECT_LT(worst_s, 0.14);
}

TEST(RootsAccuracy, PowersOfTen) {
  // Over the range whose result fits: 10^x below 65536 in Q15, x below about 4.8.
  double worst = 0, at = 0;
  // At the upper end 10^4.8 * 32768 is about 2.07e9, still below 2^31. Nothing overflows in this
  // range, which is why the saturating and the wrapping form must agree exactly.
  for (int64_t x = -(int64_t{3} << 26); x < (int64_t{48} << 26) / 10; x += 997) {
    const double exact = std::pow(10.0, std::ldexp(static_cast<double>(x), -26)) * 32768.0;
    if (exact < 1024) continue;  // below that the Q15 rounding step dominates
    const int32_t got = exp10_fixed(static_cast<int32_t>(x));
    const double err = std::fabs(got - exact) / exact;
    if (err > worst) worst = err, at = std::ldexp(static_cast<double>(x), -26);
    ASSERT_EQ(dsplib_exp10(static_cast<int32_t>(x)), got) << x;
  }
  report("exp10_fixed relative", worst, at);
  EXPECT_LT(worst, 4.5e-3);
}

// ---- Bit-exact models of the table functions in plain 64-bit arithmetic (tables are checked
// entry by entry elsewhere).
int64_t sat32(int64_t v) { return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v; }
// Needs x >= 1, because zero would loop forever; the models return for smaller inputs before they
// call it.
int norm32(int64_t x) {  // left shift that brings a positive x into [2^30, 2^31)
  int n = 0;
  while (x < (int64_t{1} << 30)) x *= 2, ++n;
  return n;
}
// Rounds toward minus infinity without shifting a negative number: -5 by 1 becomes -((5 + 1) >> 1)
// = -3.
int64_t floor_shift(int64_t v, int k) { return v >= 0 ? v >> k : -((-v + (int64_t{1} << k) - 1) >> k); }

int64_t model_inv_sqrt(int64_t x) {
  if (x < 1) return 0x3FFFFFFF;
  const int nx = norm32(x);
  if (nx == 0) return 0;
  // The shift is made odd so that the remaining exponent halves evenly. y then lies in [2^29,
  // 2^31) and j in 16..63, which keeps j + 1 within the 65 entries.
  const int64_t y = x << (nx % 2 ? nx : nx - 1);  // even exponent left
  const int64_t j = y / (int64_t{1} << 25), f = (y / 512) % 65536 / 2 * 2;
  const int64_t d = static_cast<int16_t>(inv_sqrt_table_65[j] - inv_sqrt_table_65[j + 1]);
  // Interpolates downward, as the table falls, then takes out half of the exponent. For x = 2^28:
  // nx = 2, j = 16, f = 0, and the entry 32767 gives 32767 * 65536 / 2^15 = 65534.
  return (inv_sqrt_table_65[j] * 65536 - f * d) / (int64_t{1} << (16 - (nx + 1) / 2));
}

int64_t model_log2_lut(int64_t x, const int16_t *t) {
  if (x < 1) return INT32_MIN;
  int nx = 0;
  int64_t v = x;
  while (v < (int64_t{1} << 30)) v *= 2, ++nx;
  while (v >= (int64_t{1} << 31)) v /= 2, --nx;  // floor for positive values
  // y / 65536 is 32..63, so i0 is 0..31 and the model reads up to entry 32 of the 33.
  const int64_t y = static_cast<int64_t>(v) / 512;
  const int64_t i0 = y / 65536 - 32, g = y % 65536;
  // The two interpolation terms are added one after the other, each with its own clamp, so the
  // order is part of the bit-exact result.
  const int64_t sum = sat32(sat32(t[i0] * 65536 - g * t[i0]) + g * t[i0 + 1]);
  // Takes off nx octaves of 2^26. nx is negative for inputs from 2^31 on, so the term is then
  // added: 2^40 has nx = -10, and the sum passes the s32 limit and saturates.
  return sat32(sum - int64_t{1024} * nx * 65536);
}

int64_t model_dsplib_log10(int64_t x) {
  if (x < 1) return -1;
  const int nx = norm32(x);
  // The leading one at bit 30 makes xn >> 25 run from 32 to 63, and the mask removes that 32. g
  // holds the next 16 bits as the fraction.
  const int64_t xn = x << nx, i = (xn >> 25) & 31, g = (xn >> 9) & 0xFFFF;
  const int64_t v = log2table[i] * 65536 + 32768 + (log2table[i + 1] - log2table[i]) * g;
  // v / 65536 is a base 2 logarithm with 1024 steps per octave, and 25251840 is 24660 * 1024, one
  // octave of the output. For x = 10 the steps come to 3402, and 3402 * 24660 = 83893320.
  return 24660 * (v / 65536) - 25251840 * int64_t{nx};
}

int64_t model_exp10(int64_t x, bool wrap) {
  // Turns the decimal exponent into a binary one: 27213 / 8192 is log2(10) to about four decimals,
  // and p has 23 fraction bits.
  const int64_t p = floor_shift(x * 27213, 16);
  // g is the complement of the fraction, and a then approximates 2^30 * 2^fraction. For x = 0: g =
  // 65535, a = 1077750161 and e = -15, so a >> 15 is 32890.
  const int64_t g = 65535 - ((p >> 7) & 0xFFFF);
  const int64_t a = 0x7FBD0000 - 21871 * g + 5615 * ((g * g) >> 16);
  const int64_t e = static_cast<int16_t>(static_cast<uint16_t>((p >> 23) & 0xFFFF)) - 15;
  // Shift counts of 63 or more are answered directly, which keeps the shift within the width of
  // int64_t.
  if (e < 0) return -e >= 63 ? 0 : a >> -e;
  if (wrap) return e >= 32 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(a << e));
  return e >= 32 ? INT32_MAX : sat32(a << e);
}

TEST(RootsModels, TableFunctionsMatchIntegerModels) {
  Rng rng(9);
  for (int i = 0; i < 100000; ++i) {
    const int32_t x = rng.boundary_heavy<int32_t>();
    ASSERT_EQ(inv_sqrt_65(x), model_inv_sqrt(x)) << x;
    ASSERT_EQ(dsplib_log10(x), model_dsplib_log10(x)) << x;
    ASSERT_EQ(exp10_fixed(x), model_exp10(x, false)) << x;
    ASSERT_EQ(dsplib_exp10(x), model_exp10(x, true)) << x;
    // Entries are picked by the top six bits of the normalised x less 32; the lower bits are
    // dropped, so the result moves in steps.
    if (x >= 1) {  // log10_fixed: the step table without interpolation, from the same model
      const int nx = norm32(x);
      ASSERT_EQ(log10_fixed(x),
                (ambifix::fx::kLog2Q10Exact32[((int64_t{x} << nx) >> 25) - 32] - 1024 * nx) * 24660)
          << x;
    }
    const int64_t x64 = rng.boundary_heavy<int64_t>();
    ASSERT_EQ(log2_lut(x64), model_log2_lut(x64, ambifix::fx::kLog2Q10Exact33)) << x64;
  }
}

// ---- Bit-exact model of the polynomial family: every step in 64-bit integers with explicit
// clamps (shift counts of magnitude 32 or more shift everything out).
namespace poly_model {

int64_t add(int64_t a, int64_t b) { return sat32(a + b); }
int64_t shl(int64_t x, int64_t n) {
  if (n >= 0) {
    // Zero has to be answered before the large counts, or it would be taken for a positive
    // overflow.
    if (x == 0) return 0;
    if (n >= 32) return x < 0 ? INT32_MIN : INT32_MAX;
    return sat32(x * (int64_t{1} << n));
  }
  // A right shift floors, so a negative value shifted out completely leaves -1, not 0.
  return -n >= 32 ? (x < 0 ? -1 : 0) : floor_shift(x, static_cast<int>(-n));
}
// The rounded 32-by-16 product by halves: low term rounded, high term saturated, then summed.
int64_t mul(int64_t x, int64_t y) {
  // lo is in 0..65535 and hi carries the sign. The sum is x * y / 2^15; the clamp on the high term
  // takes effect for INT32_MIN times -32768, where it would reach 2^31.
  const int64_t hi = floor_shift(x, 16), lo = x - hi * 65536;
  return sat32(floor_shift(lo * y + 16384, 15) + sat32(2 * hi * y));
}
// Saturating before the shift keeps the result in 16 bits: 0x7FFFFFFF gives 32767, where plain
// rounding would give 32768.
int64_t r16(int64_t x) { return floor_shift(sat32(x + 32768), 16); }
int64_t norm(int64_t x) {
  if (x == 0) return 0;
  int n = 0;
  while (x * 2 >= INT32_MIN && x * 2 <= INT32_MAX && n < 31) x *= 2, ++n;
  return n;
}
// Shift counts are cut to 16 bits, so extreme formats wrap here in the same way as in the
// functions under test.
int64_t s16(int64_t n) { return static_cast<int16_t>(static_cast<uint16_t>(n & 0xFFFF)); }

int64_t poly(int64_t m, int64_t c0, int pre, std::initializer_list<int64_t> k) {
  // Horner's scheme from the highest power down. The first product uses the full 32-bit mantissa,
  // the later ones its rounded upper half r, which is Q13 for a Q29 mantissa; the shift by 2 after
  // each product restores Q29.
  const int64_t r = r16(m);
  auto it = k.begin();
  int64_t t = add(shl(mul(m, c0), -pre), *it++);
  for (; it != k.end(); ++it) t = add(shl(mul(t, r), 2), *it);
  return t;
}

int64_t sqrt_any(int64_t x, int64_t qin, int64_t qout, bool nth) {
  if (x < 1) return 0;
  const int64_t k = qin - 1 - norm(x);
  // Clearing the low bit of k leaves an even exponent and a Q29 mantissa in [1, 4), whose root is
  // in [1, 2). For x = 131072 at qin = 15: norm = 13, k = 1, and m = 2^30 stands for 2.0.
  const int64_t m = shl(x, s16(qin - 2 - (k & ~int64_t{1})));
  const int64_t t = nth ? poly(m, -20234, 8, {17131329, -96397849, 411055888, 206376491})
                        : poly(m, 293, 0, {-55290762, 354655825, 232705337});
  // The arithmetic shift floors negative exponents, in step with the cleared low bit above. For an
  // input of 1.0, t = 2^29 and sh = 13, so adding 2^12 and shifting gives 65536.
  const int64_t sh = qout - 2 - (s16(k) >> 1);
  return shl(add(t, shl(1, s16(sh - 1))), s16(-sh));
}

int64_t log(int64_t x, int64_t qin, int64_t qout, int64_t scale) {
  if (x < 1) return INT32_MIN;
  const int64_t k = qin - 1 - norm(x);
  const int64_t m = shl(x, s16(qin - 2 - k));
  const int64_t t = poly(m, 6030, 0, {-627740142, 1728033536, -1199351058});
  // The exponent is normalised before the multiplication so that a small integer keeps its
  // precision. For x = 8 at qin = 31: k = 3, nk = 29, and v shifted right by 13 gives 196602; the
  // mantissa part u adds -32.
  const int64_t nk = norm(s16(k));
  const int64_t u = mul(t, scale), v = mul(shl(s16(k), nk), scale);
  return add(shl(add(u, shl(1, qout - 4)), 3 - qout), shl(v, 32 - qout - nk));
}

// Mantissa and exponent; the fraction of a small negative argument is taken exactly.
std::pair<int64_t, int64_t> exp_parts(int64_t x, int64_t qin, int64_t scale, int64_t nx) {
  const int64_t w = shl(mul(shl(x, nx - 2), scale), 2);
  // w has sh = 29 - qin + nx fraction bits, so this shift floors it to the integer part. The
  // exponent is then limited to int16_t.
  const int64_t i = std::clamp<int64_t>(shl(w, s16(qin - 29 - nx)), INT16_MIN, INT16_MAX);
  const int64_t sh = s16(29 - qin + nx);
  // From 32 fraction bits on, i << sh would saturate, so for i = -1 the fraction w + 2^sh is
  // formed in 64 bits. Otherwise the integer part is subtracted and the rest is brought to Q29.
  const int64_t f = (sh >= 32 && i == -1)
                        ? (w + (int64_t{1} << std::min<int64_t>(sh, 62))) >> (std::min<int64_t>(sh, 62) - 29)
                        : shl(sat32(w - shl(i, sh)), s16(qin - nx));
  return {poly(f, 2550, 0, {121266074, 373751471, 536870912}), i};
}

int64_t exp(int64_t x, int64_t qin, int64_t qout, int64_t scale) {
  // exp caps the normalising shift at 11, whereas the model check of exp_compute_variable_q passes
  // the full norm. The two can therefore differ in the low bits of the fraction and must not share
  // one value.
  const auto [t, i] = exp_parts(x, qin, scale, std::min<int64_t>(norm(x), 11));
  const int64_t sh = qout - 2 - i;
  return shl(add(t, shl(1, s16(sh - 1))), s16(-sh));
}

}  // namespace poly_model

TEST(RootsModels, PolynomialFamilyMatchesIntegerModel) {
  Rng rng(10);
  for (int i = 0; i < 100000; ++i) {
    const int32_t x = rng.boundary_heavy<int32_t>();
    // Mostly sensible formats; every eighth case any s32 (the counts must not overflow).
    const bool wild = i % 8 == 0;
    const int32_t qin = wild ? rng.boundary_heavy<int32_t>() : static_cast<int32_t>(rng.range(-2, 33));
    const int32_t qout = wild ? rng.boundary_heavy<int32_t>() : static_cast<int32_t>(rng.range(-2, 33));
    const int16_t scale = i % 2 ? rng.boundary_heavy<int16_t>() : int16_t{32767};
    ASSERT_EQ(sqrt_compute(x, qin, qout), poly_model::sqrt_any(x, qin, qout, false))
        << x << " " << qin << " " << qout;
    ASSERT_EQ(sqrt_compute_Nth(x, qin, qout), poly_model::sqrt_any(x, qin, qout, true))
        << x << " " << qin << " " << qout;
    ASSERT_EQ(log_compute(x, qin, qout, scale), poly_model::log(x, qin, qout, scale))
        << x << " " << qin << " " << qout;
    ASSERT_EQ(exp_compute(x, qin, qout, scale), poly_model::exp(x, qin, qout, scale))
        << x << " " << qin << " " << qout;
    int16_t e = 0;
    const auto [m, ei] = poly_model::exp_parts(x, qin, scale, poly_model::norm(x));
    ASSERT_EQ(exp_compute_variable_q(x, qin, &e, scale), m) << x << " " << qin;
    ASSERT_EQ(e, ei) << x << " " << qin;
  }
}

TEST(RootsArm, VectorFormsMatchScalarOverDenseSweeps) {
  Rng rng(8);
  for (int i = 0; i < 300000; ++i) {
    const int32_t x = rng.boundary_heavy<int32_t>();
    const bool wild = i % 8 == 0;
    const int32_t qin = wild ? rng.boundary_heavy<int32_t>() : static_cast<int32_t>(rng.range(-4, 35));
    const int32_t qout = wild ? rng.boundary_heavy<int32_t>() : static_cast<int32_t>(rng.range(-4, 35));
    const int16_t scale = rng.boundary_heavy<int16_t>();
    ASSERT_EQ(ARM_sqrt_compute(x, qin, qout), sqrt_compute(x, qin, qout)) << x << " " << qin << " " << qout;
    ASSERT_EQ(ARM_log_compute(x, qin, qout, scale), log_compute(x, qin, qout, scale))
        << x << " " << qin << " " << qout << " " << scale;
  }
  // The whole positive range on a prime stride, in the formats the library uses.
  for (int64_t x = 1; x <= INT32_MAX; x += 65521) {
    const int32_t v = static_cast<int32_t>(x);
    ASSERT_EQ(ARM_sqrt_compute(v, 15, 15), sqrt_compute(v, 15, 15)) << v;
    ASSERT_EQ(ARM_sqrt_compute(v, 0, 1), sqrt_compute(v, 0, 1)) << v;
    ASSERT_EQ(ARM_log_compute(v, 15, 16, 22713), log_compute(v, 15, 16, 22713)) << v;
    ASSERT_EQ(ARM_log_compute(v, 0, 6, 9864), log_compute(v, 0, 6, 9864)) << v;
  }
  // Every 16-bit input in the usual formats.
  for (int32_t x = 0; x < 65536; ++x) {
    ASSERT_EQ(ARM_sqrt_compute(x, 15, 15), sqrt_compute(x, 15, 15)) << x;
    ASSERT_EQ(ARM_log_compute(x, 31, 16, 32767), log_compute(x, 31, 16, 32767)) << x;
  }
}

}  // namespace
