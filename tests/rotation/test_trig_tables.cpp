// Every table entry against its rule, evaluated in long double, plus the published anchors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "ambifix/rotation.h"

namespace {

// True when `entry` is the rule value rounded half up. Values within 1e-6 of a half are accepted
// either way: long double cannot decide them (none are expected, since the values are irrational).
::testing::AssertionResult rounds_to(long double exact, int64_t entry) {
  // Floor plus a fraction in [0, 1) rounds half up: 2.5 splits into 2 and 0.5 and gives 3. The
  // entry comes in as int64_t so that unsigned table values above INT32_MAX keep their value.
  const long double lo = std::floor(exact);
  const long double frac = exact - lo;
  const int64_t want = static_cast<int64_t>(lo) + (frac >= 0.5L ? 1 : 0);
  if (entry == want) return ::testing::AssertionSuccess();
  if (std::fabs(frac - 0.5L) < 1e-6L && (entry == static_cast<int64_t>(lo) || entry == want))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "entry " << entry << " exact " << static_cast<double>(exact);
}

constexpr long double kQ31 = 2147483648.0L;
const long double kPiL = std::acos(-1.0L);

TEST(TrigTables, EveryEntryFollowsItsRule) {
  for (int i = 0; i <= 4096; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(rounds_to(std::acos(i / 4096.0L) * kQ31, ACOS_TABLE[i]));
    // The fine table starts at 0.9766, just below 4001/4096, and ends at 1. fmin guards the last
    // step: a sum rounded to slightly above 1 would make acos return NaN.
    const long double arg = std::fmin(0.9766L + i * 0.0234L / 4096.0L, 1.0L);
    EXPECT_TRUE(rounds_to(std::acos(arg) * kQ31, ACOS_TABLE_HIGH_RES[i]));
    const long double s = std::sin(i * kPiL / 8192.0L) * kQ31;
    // The last sine entry is left out because the rule gives 2^31 for sin(pi / 2), while the table
    // holds 0x7FFFFFFF. The anchors below check it.
    if (i < 4096) {
      EXPECT_TRUE(rounds_to(s, SIN_TABLE[i]));
    }
    // Both arc-tangent tables have 4097 entries: this one covers ratios 0 to 4 in steps of 1/1024,
    // the next one 0 to 32 in steps of 1/128.
    EXPECT_TRUE(rounds_to(std::atan(i / 1024.0L) * kQ31, ATAN_TABLE[i]));
    EXPECT_TRUE(rounds_to(std::atan(i / 128.0L) * kQ31, ATAN_TABLE_LOW_RES[i]));
  }
  for (uint32_t i = 0; i <= 2048; ++i) {
    const uint64_t w = uint64_t{i} << 20;
    // Only i = 2048 reaches the cap: 2048 << 20 is 2^31, one more than INT32_MAX, while 2047 << 20
    // is 0x7FF00000.
    EXPECT_EQ(INTERP_TABLE[i], w > 0x7FFFFFFFu ? 0x7FFFFFFFu : w) << i;
  }
}

TEST(TrigTables, PublishedAnchors) {
  EXPECT_EQ(ACOS_TABLE[0], 0xC90FDAA2u);
  EXPECT_EQ(ACOS_TABLE[4096], 0u);
  EXPECT_EQ(ACOS_TABLE_HIGH_RES[0], 0x1BBEB2DEu);
  EXPECT_EQ(ACOS_TABLE_HIGH_RES[4096], 0u);
  EXPECT_EQ(SIN_TABLE[0], 0u);
  EXPECT_EQ(SIN_TABLE[4096], 0x7FFFFFFFu);
  // This is atan 4 and the next anchor atan 32, the same numbers as 2847171753 and 3306172395 in
  // the Atan2 tests.
  EXPECT_EQ(ATAN_TABLE[4096], 0xA9B464A9u);
  EXPECT_EQ(ATAN_TABLE_LOW_RES[4096], 0xC5102FEBu);
  EXPECT_EQ(INTERP_TABLE[2048], 0x7FFFFFFFu);
  EXPECT_EQ(INTERP_TABLE[1], 0x100000u);
}

TEST(RotationTables, InterpFractions) {
  for (int i = 0; i < 96; ++i) {
    // i * 32768 / 96 rounded half up, in exact integers.
    EXPECT_EQ(INTERP_FRACTIONS[i], (i * 32768 * 2 + 96) / 192) << i;
  }
  // The rule would give 32768, which does not fit in 16 signed bits, so the last entry is one
  // lower.
  EXPECT_EQ(INTERP_FRACTIONS[96], 32767);
  EXPECT_EQ(INTERP_FRACTIONS[1], 341);
  EXPECT_EQ(INTERP_FRACTIONS[2], 683);
  EXPECT_EQ(INTERP_FRACTIONS[3], 1024);
  // Weights k and 96 - k must add up to exactly one, for example 341 + 32427 = 32768. No entry
  // falls on a half, so rounding cannot disturb this. The ends are left out: 0 + 32767 misses by
  // one.
  for (int k = 1; k <= 95; ++k) EXPECT_EQ(INTERP_FRACTIONS[k] + INTERP_FRACTIONS[96 - k], 32768) << k;
}

TEST(RotationTables, DefaultParametersAreExactIdentityAngles) {
  const long double angles[3] = {kPiL / 2, kPiL, kPiL / 2};
  // Cosines and sines of quarter-turn multiples come out as tiny residues instead of 0, so they
  // are rounded first. -1 maps to INT32_MIN, which Q31 holds exactly; +1 saturates to INT32_MAX.
  auto unit = [](long double v) -> int32_t {
    const long double r = std::nearbyint(v);
    return r > 0.5L ? INT32_MAX : r < -0.5L ? INT32_MIN : 0;
  };
  for (int order = 1; order <= 4; ++order) {
    const int32_t *rec = DEFAULT_ROT_PARAM[order - 1].param;
    for (int k = 0; k < 3; ++k) {
      for (int m = 1; m <= order; ++m) {
        // Each angle has a run of order cosine and sine pairs. With order 2, the second angle (k =
        // 1) and m = 2 give e = 6, so its cosine is at 6 and its sine at 7.
        const int e = 2 * (k * order + m - 1);
        EXPECT_EQ(rec[e], unit(std::cos(m * angles[k]))) << order << " " << e;
        EXPECT_EQ(rec[e + 1], unit(std::sin(m * angles[k]))) << order << " " << e + 1;
      }
    }
    // Three angles take 6 * order words and the rest of the 24 must be zero. At order 4 the record
    // is full and this loop does not run.
    for (int e = 6 * order; e < 24; ++e) EXPECT_EQ(rec[e], 0) << order << " " << e;
  }
  const int32_t first[6] = {0, INT32_MAX, INT32_MIN, 0, 0, INT32_MAX};
  for (int e = 0; e < 6; ++e) EXPECT_EQ(DEFAULT_ROT_PARAM[0].param[e], first[e]);
}

TEST(RotationTables, QuarterTurnCoefficients) {
  struct Case {
    const int32_t *table;
    int index;
    int32_t published;
    long double exact;
  };
  const Case cases[] = {
      {ROT_Y_PARAM_CASE2, 0, 0x40000000, 0.5L},
      {ROT_Y_PARAM_CASE2, 1, 0x6ED9EB98, std::sqrt(3.0L) / 2},
      {ROT_Y_PARAM_CASE3, 0, 0x20000000, 0.25L},
      {ROT_Y_PARAM_CASE3, 1, 0x7BEF7ACC, std::sqrt(15.0L) / 4},
      {ROT_Y_PARAM_CASE3, 2, 0x4E623859, std::sqrt(6.0L) / 4},
      {ROT_Y_PARAM_CASE3, 3, 0x653160F5, std::sqrt(10.0L) / 4},
      {ROT_Y_PARAM_CASE4, 0, 0x2D413CCB, std::sqrt(2.0L) / 4},
      {ROT_Y_PARAM_CASE4, 1, 0x77BBA84C, std::sqrt(14.0L) / 4},
      {ROT_Y_PARAM_CASE4, 2, 0x30000000, 3.0L / 8},
      {ROT_Y_PARAM_CASE4, 3, 0x478DDE64, std::sqrt(5.0L) / 4},
      {ROT_Y_PARAM_CASE4, 4, 0x5EA8433F, std::sqrt(35.0L) / 8},
      {ROT_Y_PARAM_CASE4, 5, 0x5FFFFFFF, 3.0L / 4},
      {ROT_Y_PARAM_CASE4, 6, 0x54A9FEAB, std::sqrt(7.0L) / 4},
      {ROT_Y_PARAM_CASE4, 7, 0x40000000, 0.5L},
      {ROT_Y_PARAM_CASE4, 8, 0x10000000, 1.0L / 8},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.table[c.index], c.published);
    // The published words are not all correctly rounded: 0x5FFFFFFF is one unit below 3/4. Hence
    // an exact match with the word, but only a tolerance against the formula.
    EXPECT_LE(std::fabs(c.table[c.index] - c.exact * kQ31), 10.5L) << c.published;
  }
}

TEST(RotationTables, OrderToChannel) {
  for (uint32_t n = 0; n <= 4; ++n) EXPECT_EQ(ORDER2CHANNEL[n], (n + 1) * (n + 1));
}

}  // namespace
