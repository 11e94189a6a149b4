// Published values of the basic operations, through the exported functions.
#include <gtest/gtest.h>

#include <cstdint>

#include "ambifix/fixedpoint.h"

namespace {

TEST(BasicPublished, AddSubNegAbs) {
  // Results past either end of the range clamp instead of wrapping.
  EXPECT_EQ(ARM_s32_add_s32_s32_sat(0x7FFFFFFF, 1), 0x7FFFFFFF);
  EXPECT_EQ(ARM_s32_sub_s32_s32_sat(INT32_MIN, 1), INT32_MIN);
  // Each 16-bit half is a separate lane: the high one, 0x7FFF + 1, clamps to 0x7FFF, and the low
  // one gives 1 + 1 = 2 with no carry between them.
  EXPECT_EQ(ARM_s16_add_s16_s16_sat(0x7FFF0001, 0x00010001), 0x7FFF0002);
  EXPECT_EQ(ARM_s32_neg_s32_sat(INT32_MIN), INT32_MAX);
  EXPECT_EQ(ARM_u16_abs_s16_sat(INT16_MIN), INT16_MAX);
}

TEST(BasicPublished, Shifts) {
  struct Case {
    int32_t x, n, want;
  };
  // Negative counts shift right and round down, so -5 by -1 gives -3, and a count past the word
  // width leaves just the sign, 0 or -1. Going left, -0x40000000 reaches INT32_MIN exactly while
  // -0x40000001 has to clamp to it.
  const Case shl[] = {{0x40000000, 1, 0x7FFFFFFF},
                      {-0x40000000, 1, INT32_MIN},
                      {-0x40000001, 1, INT32_MIN},
                      {0, 40, 0},
                      {5, -1, 2},
                      {-5, -1, -3},
                      {12345, -40, 0},
                      {-12345, -40, -1}};
  for (const Case &c : shl) EXPECT_EQ(ARM_s32_shl_s32_sat(c.x, c.n), c.want) << c.x << " " << c.n;
  EXPECT_EQ(ARM_s16_shl_s16_sat(0x4000, 1), 0x7FFF);
  EXPECT_EQ(ARM_s16_shr_s16_sat(0x4000, -2), 0x7FFF);
  // The rounding form adds half of the divisor before shifting right: (5 + 1) >> 1 = 3 and (-5 +
  // 1) >> 1 = -2. By 32, even INT32_MAX + 2^31 stays below 2^32 and gives 0.
  EXPECT_EQ(s32_shl_s32_rnd_sat(5, -1), 3);
  EXPECT_EQ(s32_shl_s32_rnd_sat(-5, -1), -2);
  EXPECT_EQ(s32_shl_s32_rnd_sat(-5, -32), 0);
  EXPECT_EQ(s32_shl_s32_rnd_sat(INT32_MAX, -32), 0);
}

TEST(BasicPublished, RoundAndExtract) {
  EXPECT_EQ(ARM_s16_round_s32_sat(0x7FFF8000), 0x7FFF);
  // Unlike the saturating round above, this one lets the carry wrap: 0x7FFF8000 + 0x8000 =
  // 0x80000000, whose high half reads as -32768.
  EXPECT_EQ(s16_extract_s64_h_rnd(0x7FFF8000), -32768);
}

TEST(BasicPublished, NormAndCounts) {
  // The result is the left shift that brings a value to full scale without overflow, with zero
  // defined as 0. A negative result means a right shift: 2^40 needs 10 places down to reach 2^30.
  EXPECT_EQ(ARM_s16_norm_s32(0), 0);
  EXPECT_EQ(ARM_s16_norm_s32(1), 30);
  EXPECT_EQ(ARM_s16_norm_s32(-1), 31);
  EXPECT_EQ(ARM_s16_norm_s32(0x40000000), 0);
  EXPECT_EQ(ARM_s16_norm_s32(static_cast<int32_t>(0xC0000000u)), 1);
  EXPECT_EQ(ARM_s16_norm_s16(0), 0);
  EXPECT_EQ(ARM_s16_norm_s16(-1), 15);
  EXPECT_EQ(s16_norm_s64(1), 30);
  EXPECT_EQ(s16_norm_s64(-1), 31);
  EXPECT_EQ(s16_norm_s64(0x7FFFFFFF), 0);
  EXPECT_EQ(s16_norm_s64(INT32_MIN), 0);
  EXPECT_EQ(s16_norm_s64(-0x40000000), 1);
  EXPECT_EQ(s16_norm_s64(int64_t{1} << 40), -10);
  EXPECT_EQ(s16_norm_s64(0), 0);
  for (int32_t v : {0, 1, -1, -7, INT32_MIN}) {
    // The last branch is not reached by the listed values; another positive value in the list
    // would need its own count here.
    const uint32_t want = v == 0 ? 32u : v < 0 ? 0u : v == 1 ? 31u : 0u;
    EXPECT_EQ(cl0(v), want) << v;
    EXPECT_EQ(s32_cl0_s32(static_cast<uint32_t>(v)), want) << v;
  }
  EXPECT_EQ(s32_cl1_s32(-1), 32u);
  EXPECT_EQ(s32_cl0_s64(0), 64u);
  EXPECT_EQ(s32_cl1_s64(-1), 64u);
  EXPECT_EQ(s32_bitrev_s32(1, 4), 8u);
  // Just the low 4 bits are reversed: 1011 becomes 1101. A width of zero gives 0.
  EXPECT_EQ(s32_bitrev_s32(0xB, 4), 0xDu);
  EXPECT_EQ(s32_bitrev_s32(0xB, 0), 0u);
}

TEST(BasicPublished, Products) {
  EXPECT_EQ(ARM_s32_mult_s16_s16_shift_sat(-32768, -32768), 0x7FFFFFFF);
  EXPECT_EQ(ARM_s32_mult_s16_s16_shift_sat(16384, 16384), 0x20000000);
  EXPECT_EQ(ARM_s32_mult_s32_s16_rnd_sat(0x40000000, 0x4000), 0x20000000);
  EXPECT_EQ(ARM_s32_mult_s32_s16_rnd_sat(1, 16384), 1);
  // Half is added before the shift, so ties go up: (-16384 + 16384) >> 15 = 0, while +1 by 16384
  // gives 1.
  EXPECT_EQ(ARM_s32_mult_s32_s16_rnd_sat(-1, 16384), 0);
  EXPECT_EQ(ARM_s32_mult_s32_s16_rnd_sat(INT32_MIN, -32768), 0x7FFFFFFF);
  EXPECT_EQ(s32_mac_s32_s32_s1_sat(0, INT32_MIN, INT32_MIN), 0x7FFFFFFF);
  EXPECT_EQ(s32_msu_s32_s16_s16_sat(0, -32768, -32768), INT32_MIN);
  // The doubled product is subtracted as the exact 2^31: 2^31 - 1 - 2^31 = -1. Clamping the
  // product first would give 0.
  EXPECT_EQ(s32_msu_s32_s16_s16_sat(0x7FFFFFFF, -32768, -32768), -1);
  // Count 0 keeps the high word of the 64-bit product and count 32 keeps the whole product.
  EXPECT_EQ(s64_mult_s32_s32_shift(0x12345678, -0x7654321, 0), (int64_t{0x12345678} * -0x7654321) >> 32);
  EXPECT_EQ(s64_mult_s32_s32_shift(0x12345678, -0x7654321, 32), int64_t{0x12345678} * -0x7654321);
  EXPECT_EQ(s64_mult_u16_u16_shift(0xFFFF, 0xFFFF, static_cast<uint32_t>(-16)), 0xFFFEu);
}

TEST(BasicPublished, ChangeDetection) {
  // A negative second argument keeps the old value; zero is accepted as a new one.
  EXPECT_EQ(change_if_valid(7, -1), 7);
  EXPECT_EQ(change_if_valid(7, 0), 0);
  EXPECT_EQ(changed(3, 3), 0u);
  EXPECT_EQ(changed(3, 4), 1u);
}

}  // namespace

// The inline forms are usable in constant expressions (the flag-raising path of u32_abs_s32_sat
// is not).
#include "fixedpoint/primitives.h"
// These run at compile time, so a wrong value stops the build.
static_assert(ambifix::fx::ARM_s32_add_s32_s32_sat(INT32_MAX, 1) == INT32_MAX);
static_assert(ambifix::fx::u32_abs_s32_sat(-5) == 5);
static_assert(ambifix::fx::ARM_s32_mult_s32_s16_rnd_sat(1, 16384) == 1);
static_assert(ambifix::fx::s16_norm_s64(int64_t{1} << 40) == -10);
