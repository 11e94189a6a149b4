// The rule-based tables entry by entry, the published ones literally, and the table
// trigonometry against double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "ambifix/fixedpoint.h"
#include "fixedpoint/math_tables.h"
#include "testkit/values.h"

namespace {

using ambifix_test::Rng;

// Checks the fixed-point tables against formulas evaluated in long double, then the sine, cosine
// and arctangent built on tables. The Tables tests recompute each entry and also pin some literal
// values, so an error in the formula can't hide an error in the table. The TableTrig tests go from
// exact values at special phases, through symmetry and period, to worst-case error bounds. Ties
// round towards positive infinity here, so -0.5 becomes 0.
long double round_half_up(long double v) { return std::floor(v + 0.5L); }

TEST(Tables, InvSqrtTableFollowsItsRule) {
  for (int i = 0; i < 65; ++i) {
    // Entries below 16 are zero by rule. At i = 16 the formula gives 131072 / 4 = 32768, one more
    // than int16_t holds, hence the clamp to 32767.
    const long double want =
        i < 16 ? 0 : std::min(32767.0L, round_half_up(131072.0L / std::sqrt(static_cast<long double>(i))));
    EXPECT_EQ(inv_sqrt_table_65[i], want) << i;
  }
  EXPECT_EQ(inv_sqrt_table_65[17], 31790);
  EXPECT_EQ(inv_sqrt_table_65[18], 30894);
  EXPECT_EQ(inv_sqrt_table_65[63], 16514);
  EXPECT_EQ(inv_sqrt_table_65[64], 16384);
}

TEST(Tables, ShiftTablesFollowTheirRules) {
  // Entry 0 breaks the odd-number rule, so the loop starts at 1.
  EXPECT_EQ(exp_l[0], 0xFFFF);
  for (int n = 1; n < 31; ++n) {
    EXPECT_EQ(exp_l[n], n % 2 == 1 ? n : n - 1) << n;
    EXPECT_EQ(exp_l[n] % 2, 1) << n;
  }
  // The two tables are tied by exp_l = 31 - 2 * exp_r: n = 3 gives 14 and 3, n = 30 gives 1 and
  // 29.
  for (int n = 0; n < 31; ++n) EXPECT_EQ(exp_r[n], 16 - (n + 1) / 2) << n;
}

TEST(Tables, Log2TablesLiteralAndExact) {
  const int16_t published[33] = {30720, 30766, 30810, 30852, 30894, 30935, 30974, 31012, 31050, 31086, 31122,
                                 31157, 31191, 31224, 31256, 31288, 31319, 31350, 31379, 31409, 31437, 31465,
                                 31493, 31520, 31547, 31573, 31599, 31624, 31649, 31673, 31697, 31721, 31744};
  for (int i = 0; i < 33; ++i) {
    // The rule is 30 plus log2 of a mantissa from 1 to 2, scaled by 1024: i = 0 gives 30720 and i
    // = 32 gives 31744.
    const long double exact = round_half_up(1024.0L * (30.0L + std::log2(1.0L + i / 32.0L)));
    EXPECT_EQ(log2table[i], published[i]) << i;
    EXPECT_EQ(ambifix::fx::kLog2Q10Exact33[i], exact) << i;
    if (i < 32) {
      EXPECT_EQ(ambifix::fx::kLog2Q10Exact32[i], exact) << i;
    }
    // The published list sits one above the rule in exactly five places.
    const bool high = i == 1 || i == 5 || i == 11 || i == 12 || i == 17;
    EXPECT_EQ(log2table[i] - exact, high ? 1 : 0) << i;
  }
}

TEST(Tables, CosSinTableFollowsItsRule) {
  const long double pi = 3.141592653589793238462643383279502884L;
  for (int k = 0; k <= 256; ++k) {
    // Cosine sits at the even index and sine at the odd one, over half a turn in 256 steps. Only
    // +32768 needs the clamp; -32768 at k = 256 fits.
    const long double c = round_half_up(32768.0L * std::cos(k * pi / 256));
    const long double s = round_half_up(32768.0L * std::sin(k * pi / 256));
    EXPECT_EQ(COSSINTAB[2 * k], std::min(32767.0L, c)) << k;
    EXPECT_EQ(COSSINTAB[2 * k + 1], std::min(32767.0L, s)) << k;
  }
  const int16_t first[] = {32767, 0, 32766, 402, 32758, 804, 32746, 1206};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(COSSINTAB[i], first[i]) << i;
  EXPECT_EQ(COSSINTAB[256], 0);
  EXPECT_EQ(COSSINTAB[257], 32767);
  EXPECT_EQ(COSSINTAB[512], -32768);
  EXPECT_EQ(COSSINTAB[513], 0);
}

TEST(TableTrig, PublishedValues) {
  EXPECT_EQ(dsplib_sin(0), 0);
  // A full turn is 1 << 24, so 1 << 22 is a quarter turn. The peak is the table's 32767 shifted up
  // 16 bits, not full scale.
  EXPECT_EQ(dsplib_sin(1 << 22), 0x7FFF0000);
  EXPECT_EQ(dsplib_sin(1 << 23), 0);
  EXPECT_EQ(dsplib_sin(3 << 22), -0x7FFF0000);
  EXPECT_EQ(dsplib_sin(INT32_MIN), 0);
  EXPECT_EQ(dsplib_cos(0), 0x7FFF0000);
  EXPECT_EQ(dsplib_cos(1 << 22), 0);
  EXPECT_EQ(dsplib_cos(1 << 23), -0x7FFF0000);
  EXPECT_EQ(dsplib_atan(0), 0);
  EXPECT_NEAR(dsplib_atan(32767), 0x10000000, 0x10000000 * 0.002);
  // Near full scale the result is the input times 8201, about 0.1% above the ideal 0x10000000.
  EXPECT_EQ(dsplib_atan(32767), 8201 * 32767);
  EXPECT_EQ(dsplib_atan(-32768), 8201 * -32768);
}

TEST(TableTrig, SymmetryAndPeriod) {
  Rng rng(11);
  for (int i = 0; i < 100000; ++i) {
    // The upper limit leaves room for x + (1 << 24) without signed overflow.
    const int32_t x = static_cast<int32_t>(rng.range(0, INT32_MAX - (1 << 24)));
    ASSERT_EQ(dsplib_sin(-x), -dsplib_sin(x)) << x;
    ASSERT_EQ(dsplib_cos(-x), dsplib_cos(x)) << x;
    ASSERT_EQ(dsplib_sin(x + (1 << 24)), dsplib_sin(x)) << x;
    ASSERT_EQ(dsplib_cos(x + (1 << 24)), dsplib_cos(x)) << x;
  }
  // Starts at -32767 because +32768 has no int16_t value.
  for (int32_t v = -32767; v <= 32767; ++v) {
    ASSERT_EQ(dsplib_atan(static_cast<int16_t>(-v)), -dsplib_atan(static_cast<int16_t>(v))) << v;
  }
}

TEST(TableTrig, AccuracyAgainstDouble) {
  const double pi = 3.14159265358979323846;
  double ws = 0, wc = 0, at_s = 0, at_c = 0;
  // The step is odd and table points lie 32768 apart, so samples fall at shifting places between
  // them.
  for (int32_t x = 0; x < (1 << 24); x += 61) {
    const double angle = 2 * pi * x / (1 << 24);
    const double es = std::fabs(dsplib_sin(x) / 0x1p31 - std::sin(angle));
    const double ec = std::fabs(dsplib_cos(x) / 0x1p31 - std::cos(angle));
    if (es > ws) ws = es, at_s = x;
    if (ec > wc) wc = ec, at_c = x;
  }
  std::printf("[ accuracy ] dsplib_sin absolute worst %.6g at phase %.0f\n", ws, at_s);
  std::printf("[ accuracy ] dsplib_cos absolute worst %.6g at phase %.0f\n", wc, at_c);
  // Half a Q15 unit of the table plus the chord error (pi/256)^2 / 8 of the interpolation.
  EXPECT_LT(ws, 0.5 / 32768 + 2e-5 + 1e-6);
  // The clamped peak is off by 1/32768, about 3.05e-5, which still fits under this limit of about
  // 3.63e-5.
  EXPECT_LT(wc, 0.5 / 32768 + 2e-5 + 1e-6);

  double wa = 0, at_a = 0;
  for (int32_t v = -32768; v <= 32767; ++v) {
    // The result counts half turns in units of 2^-30, hence the division by pi.
    const double e = std::fabs(dsplib_atan(static_cast<int16_t>(v)) / 0x1p30 - std::atan(v / 32768.0) / pi);
    if (e > wa) wa = e, at_a = v / 32768.0;
  }
  std::printf("[ accuracy ] dsplib_atan absolute worst %.6g at %.6f\n", wa, at_a);
  EXPECT_LT(wa, 3.2e-4);
}

}  // namespace
