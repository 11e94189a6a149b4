// Division and reciprocal: published values, exact rational references for the restoring
// divisions, and the stated accuracy of the Newton and table reciprocals.
#include <gtest/gtest.h>

#include <cstdint>

#include "ambifix/fixedpoint.h"
#include "support/values.h"

namespace {

int32_t low_word(int64_t v) { return static_cast<int32_t>(v); }
int32_t high_word(int64_t v) { return static_cast<int32_t>(v >> 32); }

TEST(DivisionPublished, FractionDivision) {
  struct Case { int16_t num, den, want; };
  for (const Case& c : {Case{1, 2, 16384}, Case{1, 3, 10922}, Case{5, 5, 32767}, Case{0, 7, 0}})
    EXPECT_EQ(ARM_s16_div_s16_s16_sat(c.num, c.den), c.want) << c.num << "/" << c.den;
}

TEST(DivisionPublished, RestoringDivisions) {
  struct Case { int32_t num, den, qx, want; };
  const Case qx_cases[] = {{1, 2, 15, 16384}, {-1, 2, 15, -16384}, {3, 3, 16, 65536},
                           {-3, 3, 31, -0x7FFFFFFF}, {1, 3, 0, 0}, {7, 2, 0, 3},
                           {-7, 2, 0, -3}, {0x40000000, 1, 4, 0x7FFFFFFF}};
  for (const Case& c : qx_cases)
    EXPECT_EQ(divide_qx(c.num, c.den, c.qx), c.want) << c.num << "/" << c.den << " q" << c.qx;
  EXPECT_EQ(divide_int32_qx(5, 0, 10), -1);
  EXPECT_EQ(divide_int32(100, 7), 14);
  EXPECT_EQ(divide_int32(-100, 7), -14);
  EXPECT_EQ(divide_int32(6, 7), 0);
}

TEST(DivisionPublished, NormalisedAndSaturated) {
  int16_t e = -99;
  EXPECT_EQ(s32_div_s32_s32_normalized(1, 3, &e), 10922);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(s32_div_s32_s32_normalized(-1, 3, &e), -10922);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(s32_div_s32_s32_normalized(1, 0, &e), 65535);
  EXPECT_EQ(e, 15);
  EXPECT_EQ(s32_div_s32_s32_sat(1, 2, 0), 0x40000000);
  for (int32_t x : {1, -1, 12345, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(s32_div_s32_s32_sat(x, 0, 15), 65536) << x;
    EXPECT_EQ(s32_div_s32_s32_sat(x, 0, 16), 0) << x;
    EXPECT_EQ(s32_div_s32_s32_sat(x, 0, 0), 0x7FFF0000) << x;
  }
}

TEST(DivisionPublished, NewtonDivisions) {
  EXPECT_EQ(audio_divide_sp(1, 4, 0), 0x1FFFFFFF);
  EXPECT_EQ(audio_divide_sp(1, 3, 0), 0x2AAAAAAA);
  EXPECT_EQ(audio_divide_sp(100, 7, 31), 14);
  EXPECT_EQ(audio_divide_sp(5, 0, 0), 0x7FFFFFFF);
  EXPECT_EQ(audio_divide_sp(-5, 0, 0), INT32_MIN);
  EXPECT_EQ(divide_dp(1, 3, 2), 0x2AAAAAAC);
  EXPECT_EQ(divide_dp(1, 4, 2), 0x20000000);
  EXPECT_EQ(divide_dp(1, 0, 2), 0);
}

TEST(DivisionPublished, TableReciprocal) {
  const int64_t one = dsplib_approx_invert(1);
  EXPECT_EQ(low_word(one), 32690 * 65536);
  EXPECT_EQ(high_word(one), -1);
  EXPECT_EQ(dsplib_approx_invert(0), -1);
  EXPECT_EQ(dsplib_approx_invert(-4), -1);
  const int16_t want[9] = {32690, 29066, 26171, 23798, 21820, 20145, 18709, 17463, 16373};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(invTable[i], want[i]) << i;
}

}  // namespace
