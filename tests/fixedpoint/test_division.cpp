// Division and reciprocal: published values, exact rational references for the restoring
// divisions, and the stated accuracy of the Newton and table reciprocals.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <cmath>

#include "ambifix/fixedpoint.h"
#include "fx_reference.h"
#include "testkit/values.h"

using namespace fxref;
using ambifix_test::edge_then_random;
using ambifix_test::Rng;

namespace {

// Cuts the lower half out of a packed reciprocal and reads it as signed; high_word shifts
// arithmetically, so the upper half keeps its sign too. A result of -1 therefore splits into -1
// and -1.
int32_t low_word(int64_t v) { return static_cast<int32_t>(v); }
int32_t high_word(int64_t v) { return static_cast<int32_t>(v >> 32); }

TEST(DivisionPublished, FractionDivision) {
  struct Case {
    int16_t num, den, want;
  };
  // Results are in Q15 and truncated: 32768 / 3 = 10922.67 gives 10922. 5/5 would be 32768, one
  // more than int16_t holds, hence 32767.
  for (const Case &c : {Case{1, 2, 16384}, Case{1, 3, 10922}, Case{5, 5, 32767}, Case{0, 7, 0}})
    EXPECT_EQ(ARM_s16_div_s16_s16_sat(c.num, c.den), c.want) << c.num << "/" << c.den;
}

TEST(DivisionPublished, RestoringDivisions) {
  struct Case {
    int32_t num, den, qx, want;
  };
  // The quotient num * 2^qx / den is truncated toward zero, so -7/2 at q0 is -3, not the floor -4.
  // Saturation acts on the magnitude before the sign: -3/3 at q31 is 2^31, cut to 0x7FFFFFFF and
  // then negated, so the result is not INT32_MIN.
  const Case qx_cases[] = {
      {1, 2, 15, 16384}, {-1, 2, 15, -16384}, {3, 3, 16, 65536}, {-3, 3, 31, -0x7FFFFFFF},
      {1, 3, 0, 0},      {7, 2, 0, 3},        {-7, 2, 0, -3},    {0x40000000, 1, 4, 0x7FFFFFFF}};
  for (const Case &c : qx_cases)
    EXPECT_EQ(divide_qx(c.num, c.den, c.qx), c.want) << c.num << "/" << c.den << " q" << c.qx;
  EXPECT_EQ(divide_int32_qx(5, 0, 10), -1);
  EXPECT_EQ(divide_int32(100, 7), 14);
  EXPECT_EQ(divide_int32(-100, 7), -14);
  EXPECT_EQ(divide_int32(6, 7), 0);
}

TEST(DivisionPublished, NormalisedAndSaturated) {
  // Starts at a value that no case expects, so a call that left the exponent unwritten would fail.
  int16_t e = -99;
  EXPECT_EQ(s32_div_s32_s32_normalized(1, 3, &e), 10922);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(s32_div_s32_s32_normalized(-1, 3, &e), -10922);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(s32_div_s32_s32_normalized(1, 0, &e), 65535);
  EXPECT_EQ(e, 15);
  EXPECT_EQ(s32_div_s32_s32_sat(1, 2, 0), 0x40000000);
  // With a zero divisor the dividend drops out and only the format counts: 0x8000 >> q lands in
  // the upper half of the word. At q = 15 that leaves 65536, at q = 16 nothing, and at q = 0 the
  // half is limited to 0x7FFF.
  for (int32_t x : {1, -1, 12345, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(s32_div_s32_s32_sat(x, 0, 15), 65536) << x;
    EXPECT_EQ(s32_div_s32_s32_sat(x, 0, 16), 0) << x;
    EXPECT_EQ(s32_div_s32_s32_sat(x, 0, 0), 0x7FFF0000) << x;
  }
}

TEST(DivisionPublished, NewtonDivisions) {
  // The result is in Q(31 - q). 1/4 in Q31 is 0x20000000, but the reciprocal ends just under 2.0
  // and the last shift floors, which costs one unit.
  EXPECT_EQ(audio_divide_sp(1, 4, 0), 0x1FFFFFFF);
  EXPECT_EQ(audio_divide_sp(1, 3, 0), 0x2AAAAAAA);
  EXPECT_EQ(audio_divide_sp(100, 7, 31), 14);
  EXPECT_EQ(audio_divide_sp(5, 0, 0), 0x7FFFFFFF);
  EXPECT_EQ(audio_divide_sp(-5, 0, 0), INT32_MIN);
  // Here the scale is 2^(q + 29), so q = 2 means Q31. A zero divisor yields 0, not a saturated
  // value as in audio_divide_sp.
  EXPECT_EQ(divide_dp(1, 3, 2), 0x2AAAAAAC);
  EXPECT_EQ(divide_dp(1, 4, 2), 0x20000000);
  EXPECT_EQ(divide_dp(1, 0, 2), 0);
}

TEST(DivisionPublished, TableReciprocal) {
  // The low word is the mantissa m, the high word the exponent e, and 1/x is about m * 2^(e - 30):
  // 32690 * 65536 * 2^-31 = 0.9976. The exponent of 1 is itself -1, so only the whole 64-bit value
  // tells the error marker -1 from a result.
  const int64_t one = dsplib_approx_invert(1);
  EXPECT_EQ(low_word(one), 32690 * 65536);
  EXPECT_EQ(high_word(one), -1);
  EXPECT_EQ(dsplib_approx_invert(0), -1);
  EXPECT_EQ(dsplib_approx_invert(-4), -1);
  const int16_t want[9] = {32690, 29066, 26171, 23798, 21820, 20145, 18709, 17463, 16373};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(invTable[i], want[i]) << i;
}

// ---- exact references ----

// floor(a * 2^k / b) for magnitudes a, b in 1..2^31, saturated at 2^31 - 1: long division in
// chunks of 30 bits with the hardware divide.
int64_t ratio_ref(uint64_t a, uint64_t b, int64_t k) {
  // Shifting before dividing gives the same floor as dividing by b * 2^-k. Magnitudes are at most
  // 2^31, so 40 places leave nothing, and returning early keeps the shift count below the word
  // width.
  if (k < 0) return -k >= 40 ? 0 : static_cast<int64_t>((a >> -k) / b);
  uint64_t value = 0, r = a;
  // The integer part first, then k fraction bits in chunks.
  value = r / b;
  r %= b;
  while (k > 0) {
    // The value can only grow from here, so saturation is already certain. Stopping also keeps
    // value << c below 2^61.
    if (value >= (uint64_t{1} << 31)) break;
    const int64_t c = k < 30 ? k : 30;
    // The remainder is below b, at most 2^31, so 30 more bits still fit in 64. For 1/3 with k =
    // 15: r = 1, t = 32768, value = 10922, and the remainder 2 would feed the next chunk.
    const uint64_t t = r << c;
    value = (value << c) + t / b;
    r = t % b;
    k -= c;
  }
  return value >= (uint64_t{1} << 31) ? INT32_MAX : static_cast<int64_t>(value);
}
// Negates in unsigned arithmetic, which is defined for INT64_MIN as well and gives 2^63.
uint64_t mag(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

// Redundant sign bits of an s32 by repeated doubling.
int norm32_ref(int64_t x) {
  // Counts the doublings that still fit in 32 bits: 30 for 1, 31 for -1 where the bound on k ends
  // the loop, and 0 for zero and for INT32_MIN.
  int k = 0;
  while (x != 0 && k < 31 && clamp32(x * (int64_t{2} << k)) == x * (int64_t{2} << k)) ++k;
  return k;
}
int64_t norm64_loop(int64_t x) {
  // Zero never leaves the doubling loop below, so it has to return first.
  if (x == 0) return 0;
  int64_t k = 0;
  // Doubles until the value reaches the end of the s32 range, then the second loop halves it back
  // inside. 1 becomes 2^31 with k = 31, then 2^30 with k = 30; wide inputs end with a negative
  // count, -1 for 2^31.
  while (x >= -0x7FFFFFFF && x <= 0x7FFFFFFE) {
    x *= 2;
    ++k;
  }
  while (x < INT32_MIN || x > INT32_MAX) {
    x = floor_div(x, 2);
    --k;
  }
  return k;
}

int64_t shl32_sat_ref(int64_t x, int64_t n) {
  if (n < 0) return floor_pow2(x, -n);
  if (x == 0) return 0;
  // A nonzero s32 moved 32 places is out of range whatever its size; deciding it here keeps the
  // multiplication below within 64 bits.
  if (n >= 32) return x < 0 ? INT32_MIN : INT32_MAX;
  return clamp32(x * (int64_t{1} << n));
}

// A quotient format: mostly 0..31, sometimes outside.
int32_t q_format(Rng &rng) {
  return rng.below(4) == 0 ? static_cast<int32_t>(rng.range(-40, 64)) : static_cast<int32_t>(rng.below(32));
}

TEST(DivisionRef, FractionDivisionAgainstFloor) {
  // Every numerator for a spread of denominators, then random pairs across the whole domain.
  for (int32_t den : {1, 2, 3, 5, 7, 255, 256, 1000, 16383, 16384, 16385, 32766, 32767}) {
    for (int32_t num = 0; num <= den; ++num) {
      const int64_t want = num == den ? 32767 : floor_div(int64_t{num} * 32768, den);
      FX_EXPECT_SAME(ARM_s16_div_s16_s16_sat(static_cast<int16_t>(num), static_cast<int16_t>(den)), want,
                     num << "/" << den);
    }
  }
  Rng rng;
  for (size_t i = 0; i < kRandomCases; ++i) {
    const int64_t den = rng.range(1, 32767), num = rng.range(0, den);
    FX_EXPECT_SAME(ARM_s16_div_s16_s16_sat(static_cast<int16_t>(num), static_cast<int16_t>(den)),
                   num == den ? 32767 : floor_div(num * 32768, den), num << "/" << den);
  }
}

TEST(DivisionRef, FractionDivisionOutsideItsDomain) {
  // A numerator above the denominator saturates; negative operands stay in 0..32767.
  Rng rng;
  for (size_t i = 0; i < kRandomCases; ++i) {
    const int16_t num = rng.boundary_heavy<int16_t>(), den = rng.boundary_heavy<int16_t>();
    const int16_t got = ARM_s16_div_s16_s16_sat(num, den);
    // Only a positive denominator fixes the value. For zero or negative ones the test asks just
    // for a result that is not negative; the upper bound follows from int16_t.
    if (den > 0 && num >= den) FX_EXPECT_SAME(got, 32767, num << "/" << den);
    ASSERT_GE(got, 0) << num << "/" << den;
  }
}

TEST(DivisionRef, RestoringDivisionsAgainstExactQuotient) {
  Rng rng;
  for (const auto &ab : pairs<int32_t, int32_t>(kRandomCases)) {
    const auto num = ab.first;
    const auto den = ab.second;
    const int32_t qx = q_format(rng);
    const bool negative = (num < 0) != (den < 0);
    const auto in = [&] { return testing::Message() << num << "/" << den << " q" << qx; };
    int64_t want = 0;
    if (num != 0 && den != 0) want = ratio_ref(mag(num), mag(den), qx);
    // The sign goes on after ratio_ref has saturated, so the expected value stays within
    // +-0x7FFFFFFF. The marker for a zero divisor replaces it in the two checks below, except for
    // 0/0, which is 0.
    if (negative) want = -want;
    FX_EXPECT_SAME(divide_int32_qx(num, den, qx), den == 0 && num != 0 ? -1 : want, in());
    FX_EXPECT_SAME(divide_qx(num, den, qx), den == 0 && num != 0 ? -1 : want, in());
    // divide_int32 has no -1 marker: a zero divisor saturates by the sign of the dividend.
    int64_t whole = 0;
    if (den == 0)
      whole = num == 0 ? 0 : num < 0 ? -INT32_MAX : INT32_MAX;
    else if (num != 0)
      whole = (negative ? -1 : 1) * ratio_ref(mag(num), mag(den), 0);
    FX_EXPECT_SAME(divide_int32(num, den), whole, num << "/" << den);
  }
}

TEST(DivisionRef, EqualMagnitudesGiveOneUnit) {
  for (int32_t v : {1, 3, 0x40000000, INT32_MAX, INT32_MIN}) {
    for (int32_t qx = -3; qx <= 40; ++qx) {
      const int64_t unit = qx < 0 ? 0 : qx >= 31 ? INT32_MAX : int64_t{1} << qx;
      FX_EXPECT_SAME(divide_qx(v, v, qx), unit, v << " q" << qx);
      // INT32_MIN is left out because -v would overflow int32_t.
      if (v != INT32_MIN) FX_EXPECT_SAME(divide_qx(v, -v, qx), -unit, v << " q" << qx);
      FX_EXPECT_SAME(divide_int32_qx(v, v, qx), unit, v << " q" << qx);
    }
  }
}

TEST(DivisionRef, ZeroDivisors) {
  for (int32_t num : {1, -1, 7, -7, INT32_MAX, INT32_MIN}) {
    for (int32_t qx : {0, 15, 31}) {
      EXPECT_EQ(divide_int32_qx(num, 0, qx), -1) << num;
      EXPECT_EQ(divide_qx(num, 0, qx), -1) << num;  // the marker, whatever the sign
    }
    EXPECT_EQ(divide_int32(num, 0), num < 0 ? -INT32_MAX : INT32_MAX) << num;
  }
  EXPECT_EQ(divide_int32_qx(0, 0, 5), 0);
  EXPECT_EQ(divide_qx(0, 0, 5), 0);
  EXPECT_EQ(divide_int32(0, 0), 0);
  // -2147483648 counts at its true magnitude.
  EXPECT_EQ(divide_int32(INT32_MIN, 2), -0x40000000);
  EXPECT_EQ(divide_int32(INT32_MIN, -1), INT32_MAX);
  EXPECT_EQ(divide_qx(INT32_MIN, 0x40000000, 0), -2);
  EXPECT_EQ(divide_qx(1, INT32_MIN, 31), -1);
}

// The normalised division from its definition, with the loop normalisation above.
int64_t normalised_ref(int32_t num, int32_t den, int64_t *e) {
  // Tested before the divisor, so 0/0 gives mantissa 0 and exponent 0, not the 65535 of a division
  // by zero.
  if (num == 0) {
    *e = 0;
    return 0;
  }
  const int64_t a = num == INT32_MIN ? INT32_MAX : (num < 0 ? -int64_t{num} : num);
  const int64_t b = den == INT32_MIN ? INT32_MAX : (den < 0 ? -int64_t{den} : den);
  const int64_t sign = (num < 0) != (den < 0) ? -1 : 1;
  if (den == 0) {
    *e = 15;
    return sign * 65535;
  }
  // The dividend is placed one bit lower than the divisor, so n16 lies in 8192..16383 and d16 in
  // 16384..32767, and the Q15 quotient stays below 1. For 1/3: na = 30, nb = 29, n16 = 8192, d16 =
  // 24576, quotient 10922, e = 1 - 30 + 29 = 0.
  const int na = norm32_ref(a), nb = norm32_ref(b);
  const int64_t an = na >= 1 ? a << (na - 1) : floor_div(a, 2);
  const int64_t bn = b << nb;
  const int64_t n16 = floor_div(an, 65536), d16 = floor_div(bn, 65536);
  *e = 1 - na + nb;
  return sign * (n16 == d16 ? 32767 : floor_div(n16 * 32768, d16));
}

TEST(DivisionRef, NormalisedAndSaturatedDivision) {
  Rng rng;
  for (const auto &ab : pairs<int32_t, int32_t>(kRandomCases)) {
    const auto num = ab.first;
    const auto den = ab.second;
    int64_t e_want = 0;
    const int64_t m_want = normalised_ref(num, den, &e_want);
    int16_t e = -999;
    FX_EXPECT_SAME(s32_div_s32_s32_normalized(num, den, &e), m_want, num << "/" << den);
    FX_EXPECT_SAME(e, e_want, num << "/" << den);
    FX_EXPECT_SAME(s32_div_s32_s32_normalized(num, den, nullptr), m_want, num << "/" << den);
    // INT32_MIN is excluded because the reference replaces its magnitude with INT32_MAX, and the
    // zeros because they have no ratio to compare.
    if (num != 0 && den != 0 && num != INT32_MIN && den != INT32_MIN) {
      // m * 2^(e - 15) is |num / den| less at most 2^-12 of it.
      const double exact = std::fabs(static_cast<double>(num) / den);
      const double got = std::ldexp(std::fabs(static_cast<double>(m_want)), static_cast<int>(e_want) - 15);
      // The dividend keeps 14 significant bits, the divisor 15, the quotient is truncated.
      ASSERT_LE(got, exact * (1 + 0x1p-14)) << num << "/" << den;
      ASSERT_GE(got, exact * (1 - 0x1p-12)) << num << "/" << den;
    }
    const int32_t q = q_format(rng);
    // The mantissa moves to the upper half of the word and is then shifted by e - q. 1/2 at q = 0
    // has m = 16384 and e = 0, which gives 0x40000000; a negative count floors.
    int64_t want = 0;
    if (num == 0)
      want = 0;
    else if (den == 0)
      want = q <= 0 ? 0x7FFF0000 : q >= 16 ? 0 : (int64_t{0x8000} >> q) << 16;
    else
      want = shl32_sat_ref(clamp32(m_want * 65536), wrap16(e_want - q));
    FX_EXPECT_SAME(s32_div_s32_s32_sat(num, den, q), want, num << "/" << den << " q" << q);
  }
}

// ---- Newton reciprocals ----

// audio_divide_sp from its definition: the tangent estimate, four Q30 Newton steps with 32-bit
// products, the scaled product with the dividend. A divisor of -2^31 counts as 2^31.
int64_t audio_divide_model(int32_t num, int32_t den, int32_t q) {
  if (den == 0) return num >= 0 ? INT32_MAX : INT32_MIN;
  const int na = norm32_ref(num);
  const int64_t a = int64_t{num} << na;
  const int64_t b = mag(den);
  // 2^31 does not fit in an s32, so it is halved and counted as shifted by -1. Either way d ends
  // in [2^30, 2^31), that is D in [0.5, 1) in Q31.
  const int nb = b == (int64_t{1} << 31) ? -1 : norm32_ref(b);
  const int64_t d = nb < 0 ? b / 2 : b << nb;
  // The two lines give 8/3 - 16/9 * D in Q30, the tangent to 1/D at D = 3/4. At D = 0.5 it yields
  // 1.778 instead of 2, an error of 1/9, which each Newton step squares.
  int64_t x = floor_div(d * -0x55555555LL, int64_t{1} << 32) + 0x40000000;
  x = floor_div(x * 0xAAAAAAA8LL, int64_t{1} << 32) + 2 * x;
  for (int i = 0; i < 4; ++i) {
    // e is 2 - x * D in Q29, and x * e returns to Q30. From 1.778 at D = 0.5: e = 1.111 and the
    // next x is 1.975.
    const int64_t e = floor_div((int64_t{1} << 62) - x * d, int64_t{1} << 32);
    x = wrap32(floor_div(x * e, int64_t{1} << 29));
  }
  if (den < 0) x = clamp32(-x);
  const int64_t p = x * a;
  // Undoes both normalisations. For 1/4 at q = 0: na = 30, nb = 28, s = -1, so p, just under 2^61,
  // is shifted right by 32 and floors to 0x1FFFFFFF.
  const int64_t s = wrap16(1 - int64_t{q} - na + nb);
  // A right shift of 64 or more leaves only the sign, and flooring turns any negative product into
  // -1.
  if (s <= -33) return p >= 0 ? 0 : -1;
  if (s - 31 > 0) return p == 0 ? 0 : p > 0 ? INT32_MAX : INT32_MIN;  // |p| >= 2^59 here
  return clamp32(floor_pow2(p, 31 - s));
}

TEST(DivisionRef, AudioDivideMatchesItsDefinitionAndTheQuotient) {
  Rng rng;
  double worst = 0;
  for (const auto &ab : pairs<int32_t, int32_t>(kRandomCases)) {
    const auto num = ab.first;
    const auto den = ab.second;
    const int32_t q = q_format(rng);
    const int32_t got = audio_divide_sp(num, den, q);
    FX_EXPECT_SAME(got, audio_divide_model(num, den, q), num << "/" << den << " q" << q);
    if (den == 0) continue;
    // num / den in Q(31 - q): within a few units (and a few parts in 2^28) of the exact value.
    const double exact = std::ldexp(static_cast<double>(num) / den, 31 - q);
    const double target = std::fmax(-2147483648.0, std::fmin(2147483647.0, exact));
    const double err = std::fabs(got - target);
    ASSERT_LE(err, 2 + std::fabs(target) * 0x1p-28) << num << "/" << den << " q" << q << " exact " << exact;
    worst = std::fmax(worst, err / (1 + std::fabs(target)));
  }
  RecordProperty("worst_relative_error", std::to_string(worst));
}

// divide_dp from its definition: rounded products of 16-bit halves, the eightfold negated
// product, four Newton steps, the signed reciprocal times the normalised dividend. Operands of
// 2^31 or more are normalised by right shifts; |den| = 2^63 counts as 2^30 shifted by -33.
int64_t dp_hi(int64_t u) { return floor_div(u, 65536); }
// The low half is unsigned, 0..65535, because dp_hi floors: -1 splits into -1 and 65535.
int64_t dp_lo(int64_t u) { return u - dp_hi(u) * 65536; }
// Gives u * v / 2^32 from the halves. The two cross products are rounded together and the product
// of the low halves is left out, so the result can differ from a full 64-bit product.
int64_t dp_p(int64_t u, int64_t v) {
  return dp_hi(u) * dp_hi(v) + floor_div(dp_hi(u) * dp_lo(v) + dp_hi(v) * dp_lo(u) + 32768, 65536);
}
// Gives -8 * u * v / 2^32 with the same omission. The factor 8 brings a Q30 by Q29 product back to
// Q30.
int64_t dp_n8(int64_t u, int64_t v) {
  return floor_div(-32768 - 8 * dp_hi(u) * dp_lo(v) - 8 * dp_hi(v) * dp_lo(u), 65536) -
         8 * dp_hi(u) * dp_hi(v);
}
int64_t divide_dp_model(int64_t num, int64_t den, int32_t q) {
  if (den == 0) return 0;
  const int64_t nn = norm64_loop(num);
  const int64_t nm = nn >= 0 ? clamp32(num * (int64_t{1} << nn)) : floor_pow2(num, -nn);
  int64_t nd = 0, d = 0;
  if (den == INT64_MIN) {
    // -den would overflow for this value, so the normalised form is written out: 2^63 / 2^33 =
    // 2^30.
    nd = -33;
    d = 0x40000000;
  } else {
    const int64_t b = den < 0 ? -den : den;
    nd = norm64_loop(b);
    d = nd >= 0 ? clamp32(b * (int64_t{1} << nd)) : floor_pow2(b, -nd);
  }
  // 0x55555555 is 4/3 in Q30 and e is x * D - 2 in Q29; the negated product then makes x * (2 - x
  // * D). This first step from a constant gives the same tangent line as in audio_divide_model,
  // before the four steps of the loop.
  int64_t e = clamp32(dp_p(0x55555555, d) - 0x40000000);
  int64_t x = clamp32(dp_n8(0x55555555, e));
  for (int i = 0; i < 4; ++i) {
    e = clamp32(dp_p(x, d) - 0x40000000);
    const int64_t next = dp_n8(x, e);
    // Only the last step takes the sign, since the earlier ones need a positive x for e to be the
    // Newton error term.
    x = clamp32(i == 3 && den < 0 ? -next : next);
  }
  const int64_t y = dp_p(x, nm);
  // For 1/4 with q = 2: nd = 28, nn = 30, so the shift is 0 and y = 2^29 is already the Q31 result
  // 0x20000000.
  const int64_t sh = wrap16(nd + q - nn);
  if (sh < 0) return clamp32(floor_pow2(y, -sh));
  if (y == 0) return 0;
  if (sh >= 32) return y > 0 ? INT32_MAX : INT32_MIN;  // |y| >= 1 shifted 32 places saturates
  return clamp32(y * (int64_t{1} << sh));              // |y| < 2^31 here
}

TEST(DivisionRef, DivideDpMatchesItsDefinitionAndTheQuotient) {
  Rng rng;
  for (size_t i = 0; i < kRandomCases; ++i) {
    // Mostly operands below 2^31 in magnitude, as its callers pass them; sometimes any s64.
    const bool wide = rng.below(8) == 0;
    const int64_t num = wide ? rng.boundary_heavy<int64_t>() : rng.boundary_heavy<int32_t>();
    const int64_t den = wide && rng.below(2) ? rng.boundary_heavy<int64_t>() : rng.boundary_heavy<int32_t>();
    const int32_t q = static_cast<int32_t>(rng.range(-34, 34));
    const int64_t got = divide_dp(num, den, q);
    FX_EXPECT_SAME(got, divide_dp_model(num, den, q), num << "/" << den << " q" << q);
    if (den == 0) continue;
    // num / den * 2^(q + 29): close to the exact value, saturated beyond the s32 range.
    const double exact = std::ldexp(static_cast<double>(num) / static_cast<double>(den), q + 29);
    const double target = std::fmax(-2147483648.0, std::fmin(2147483647.0, exact));
    ASSERT_LE(std::fabs(static_cast<double>(got) - target), 4 + std::fabs(target) * 0x1p-26)
        << num << "/" << den << " q" << q << " exact " << exact;
  }
}

TEST(DivisionRef, DivideDpArcTangentUse) {
  // The high-precision arctangent divides a numerator below 2^30 by a larger denominator below
  // 2^31 with q = 2: a Q31 quotient within a few units.
  Rng rng;
  double worst = 0;
  for (size_t i = 0; i < kRandomCases; ++i) {
    const int64_t den = rng.range(1, INT32_MAX);
    // The numerator is limited by the denominator as well as by 2^30, so the quotient stays in
    // -1..1 and only the exact value 1 needs the clamp in target.
    const int64_t num =
        rng.range(-(den < 0x3FFFFFFF ? den : 0x3FFFFFFF), den < 0x3FFFFFFF ? den : 0x3FFFFFFF);
    const double exact = std::ldexp(static_cast<double>(num) / static_cast<double>(den), 31);
    const double target = std::fmax(-2147483648.0, std::fmin(2147483647.0, exact));
    const double err = std::fabs(static_cast<double>(divide_dp(num, den, 2)) - target);
    worst = std::fmax(worst, err);
    ASSERT_LE(err, 32.0) << num << "/" << den;
  }
  RecordProperty("worst_error_units", std::to_string(worst));
}

// ---- table and Q14 reciprocals ----

int64_t interpolated_reciprocal(int64_t xn) {
  static const int64_t table[9] = {32690, 29066, 26171, 23798, 21820, 20145, 18709, 17463, 16373};
  // A normalised x has xn >> 27 in 8..15, so i is 0..7 and table[i + 1] stays inside the nine
  // entries. f is the position within the interval in 1/65536: at its middle f = 32768, and the
  // first interval gives 30878 * 65536, the mean of 32690 and 29066.
  const int64_t i = floor_div(xn, int64_t{1} << 27) - 8;
  const int64_t f = floor_div(xn, 2048) % 65536;
  return (table[i + 1] - table[i]) * f + table[i] * 65536;
}

TEST(DivisionRef, TableReciprocalEveryMantissa) {
  // The result depends on the normalised x through its bits 11 to 30 only: all of them.
  for (int64_t top = int64_t{1} << 19; top < (int64_t{1} << 20); ++top) {
    const int32_t x = static_cast<int32_t>(top << 11);
    const int64_t got = dsplib_approx_invert(x);
    const int64_t m = interpolated_reciprocal(x);
    FX_EXPECT_SAME(low_word(got), m, x);
    FX_EXPECT_SAME(high_word(got), -31, x);
    // 1/x = m * 2^(e - 30) to within 0.3 %.
    const double value = std::ldexp(static_cast<double>(m), -61);
    ASSERT_NEAR(value * x, 1.0, 3e-3) << x;
  }
}

TEST(DivisionRef, TableReciprocalAndDivision) {
  for (const auto &ab : pairs<int32_t, int32_t>(kRandomCases)) {
    const auto num = ab.first;
    const auto den = ab.second;
    const int64_t inv = dsplib_approx_invert(den);
    const int64_t div = dsplib_approx_divide(num, den);
    if (den < 1) {
      FX_EXPECT_SAME(inv, -1, den);
      FX_EXPECT_SAME(div, -1, num << "/" << den);
      continue;
    }
    const int nd = norm32_ref(den);
    const int64_t m = interpolated_reciprocal(int64_t{den} << nd);
    FX_EXPECT_SAME(low_word(inv), m, den);
    FX_EXPECT_SAME(high_word(inv), nd - 31, den);
    // The dividend normalised, times the Q15-rounded mantissa, rounded; exponent nd - 30 - nn.
    const int nn = norm32_ref(num);
    // The mantissa is rounded to 16 bits before the multiplication, and the product is formed from
    // the halves of xn with only the low part rounded. For 1/1, m16 = 32690 and low = 2 * 16384 *
    // 32690, which with exponent -30 is 0.9976.
    const int64_t m16 = floor_div(clamp32(m + 32768), 65536);
    const int64_t xn = int64_t{num} << nn;
    const int64_t x_hi = floor_div(xn, 65536), x_lo = xn - x_hi * 65536;
    const int64_t low = clamp32(clamp32(2 * x_hi * m16) + floor_div(x_lo * m16 + 16384, 32768));
    FX_EXPECT_SAME(low_word(div), low, num << "/" << den);
    FX_EXPECT_SAME(high_word(div), nd - 30 - nn, num << "/" << den);
    if (num != 0) {
      const double value = std::ldexp(static_cast<double>(low), nd - 30 - nn);
      ASSERT_NEAR(value / (static_cast<double>(num) / den), 1.0, 4e-3) << num << "/" << den;
    }
  }
}

int64_t newtons_model(int32_t x, int64_t *n_out) {
  const int n = norm32_ref(x);
  const int64_t h = floor_div(int64_t{x} << n, 65536);
  // The start 21845 is 4/3 in Q14. 0x40008000 holds 2.0 in Q29 plus half a unit of the following
  // division by 65536. For h = 16384: t / 65536 = 10923 and v / 65536 = 29128, or 1.778, on the
  // way to 2.0.
  int64_t t = 0x40008000 - 21845 * h;
  int64_t v = 32768 + 8 * floor_div(t, 65536) * 21845;
  for (int i = 0; i < 4; ++i) {
    const int64_t y = floor_div(v, 65536);
    t = 0x40008000 - y * h;
    v = 32768 + 8 * y * floor_div(t, 65536);
  }
  *n_out = n;
  return floor_div(v, 65536);
}

TEST(DivisionRef, NewtonsInvertEveryMantissaAndRandom) {
  // The result depends on the Q15 mantissa h only (and the exponent): every h, then random x.
  std::vector<int32_t> xs;
  for (int32_t h = 16384; h <= 32767; ++h) xs.push_back(h << 16);
  for (int32_t x : edge_then_random<int32_t>(kRandomCases)) xs.push_back(x);
  for (int32_t x : xs) {
    const int64_t got = dsplib_newtons_invert(x);
    if (x <= 0) {
      FX_EXPECT_SAME(got, -1, x);
      continue;
    }
    int64_t n = 0;
    const int64_t y = newtons_model(x, &n);
    FX_EXPECT_SAME(low_word(got), y, x);
    FX_EXPECT_SAME(high_word(got), n, x);
    // y in Q14 between 1 and 2, and 1/x = y * 2^(n - 45) within 2^-12.
    ASSERT_GE(y, 16384) << x;
    ASSERT_LE(y, 32768) << x;
    ASSERT_NEAR(std::ldexp(static_cast<double>(y), static_cast<int>(n) - 45) * x, 1.0, 0x1p-12) << x;
  }
}

}  // namespace
