// Distance roll-off against a wide-integer model of its three laws and a double-precision check
// of the curves' shape.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "ambifix/ramps.h"
#include "ramp_model.h"
#include "testkit/values.h"

namespace {

using ramp_model::quotient;
using ramp_model::sat32;
using ramp_model::wrap32;

// Distances are Q16 and gains Q28, both held in plain int32_t: kUnit is a distance of one, kFull
// below is a gain of 1.0 and kHalf a gain of 0.5.
constexpr int32_t kUnit = 0x10000;
constexpr int32_t kFull = 0x10000000, kHalf = 0x08000000;

// 10^(x / 2^26) in Q15 by the published quadratic in 2^fraction, saturated.
int32_t model_exp10(int32_t x) {
  // p is x times log2(10) in Q23, since 27213 / 65536 * 8 is about 3.3219. Its top 16 fraction
  // bits feed the quadratic through g, and its integer part becomes the shift. For x = 0: g =
  // 65535, a = 1077750161, e = -15, and a >> 15 is 32890, 0.37 % above the ideal 32768.
  const int64_t p = (int64_t{x} * 27213) >> 16;
  const int64_t g = 65535 - ((p >> 7) & 0xFFFF);
  const int64_t a = 0x7FBD0000 - 21871 * g + 5615 * ((g * g) >> 16);
  const int64_t e = static_cast<int16_t>(static_cast<uint16_t>((p >> 23) & 0xFFFF)) - 15;
  // a stays below 2^31, so long right shifts leave nothing. Returning 0 early also keeps the shift
  // count legal, because e can fall to -122.
  if (e < 0) return -e >= 32 ? 0 : static_cast<int32_t>(a >> -e);
  if (e >= 32) return INT32_MAX;
  return static_cast<int32_t>(sat32(a << e));
}

TEST(RolloffModel, PowerOfTenMatchesPublishedValues) {
  // The ideal values are 32768, 327680 and about 3277. The expected ones carry the quadratic's own
  // error, below 0.4 %, and have to match exactly.
  EXPECT_EQ(model_exp10(0), 32890);
  EXPECT_EQ(model_exp10(1 << 26), 327237);
  EXPECT_EQ(model_exp10(-(1 << 26)), 3280);
}

struct Law {
  int32_t e = 0, m = 0;
  int64_t curve(int64_t x) const {  // E * m / x, Q28
    // The ratio x / m in Q16, built as 1 + (x - m) / m with saturation at each stage. With E =
    // 0x8000 and x = 2m it is 0x20000, and the curve gives 0x04000000, a quarter in Q28.
    const int64_t ratio = sat32(quotient(sat32(x - m), m, 16) + kUnit);
    return quotient(e, ratio, 28);
  }
};

// The gain, or -1 for a refusal.
int64_t model(int32_t d, int32_t min, int32_t max, uint32_t mode) {
  // The order of these tests is part of the contract: a refusal beats everything, then a distance
  // under one unit gives full gain even when min is larger, and then a distance under min gives
  // half gain in all three modes.
  if (min > max || mode > 2) return -1;
  if (d < kUnit) return kFull;
  if (d < min) return kHalf;
  // 0x0147AE14 / 2^31 is 0.01, so limit is 99 % of max. For max = 0x100000 one percent is 10485
  // and limit is 1038091, which is why d = 0xFE000 (1040384) is silent.
  const int64_t limit = sat32(int64_t{max} - wrap32((int64_t{max} * 0x0147AE14) >> 31));
  const int32_t m = min > kUnit ? min : kUnit;
  // Past this return d is at least m and below max, so max - m is positive and can serve as the
  // divisor of the linear slope. Moving the return below the laws would let a zero divisor
  // through.
  if (d > limit) return 0;
  int64_t gain;
  if (mode == 0) {
    Law law;
    law.m = m;
    // At exactly one unit E is the exact half 0x8000, not the 32890 the quadratic would give.
    // Above that each unit adds -102 * 65536 to a Q26 exponent, about -0.0996, or -2 dB.
    law.e = m == kUnit ? 0x8000 : model_exp10(static_cast<int32_t>(sat32(int64_t{m - kUnit} * -102)));
    // Subtracting the curve's value at max brings the gain down to zero there. For d = 2, max = 17
    // and m = 1 that is 0x04000000 - kHalf / 17.
    gain = sat32(law.curve(d) - law.curve(max));
  } else if (mode == 1) {
    // k is the gain lost per Q16 step of distance. With m = 0x10000 and max = 0x110000 it is 2^27
    // / 2^20 = 128, so d - m = 0x80000 costs 0x04000000 and half of kHalf remains.
    const int64_t k = quotient(0x8000, sat32(int64_t{max} - m), 12);
    const int64_t t = wrap32(int64_t{k} * sat32(int64_t{d} - m));
    gain = sat32(kHalf - t);
  } else {
    gain = kFull;
  }
  return gain < 0 ? 0 : gain;
}

struct Case {
  int32_t d, min, max;
  uint32_t mode;
  int64_t want;
};

TEST(Rolloff, PublishedCases) {
  const Case cases[] = {
      {0x40000, 0x20000, 0x10000, 0, -1},
      {0x40000, 0x10000, 0x100000, 3, -1},
      {0x40000, 0x10000, 0x100000, 0xFFFFFFFFu, -1},
      {0x8000, 0x20000, 0x100000, 0, kFull},
      {0x8000, 0x20000, 0x100000, 1, kFull},
      {0x8000, 0x20000, 0x100000, 2, kFull},
      {0x18000, 0x20000, 0x100000, 0, kHalf},
      {0x18000, 0x20000, 0x100000, 1, kHalf},
      {0x18000, 0x20000, 0x100000, 2, kHalf},
      {0xFE000, 0x20000, 0x100000, 0, 0},  // above 99 % of max
      {0xFE000, 0x20000, 0x100000, 1, 0},
      {0xFE000, 0x20000, 0x100000, 2, 0},
      {0x80000, 0x20000, 0x100000, 2, kFull},
      {0x90000, 0x10000, 0x110000, 1, 0x04000000},
      {0x20000, 0x10000, 0x110000, 0, 0x04000000 - kHalf / 17},
  };
  for (const Case &c : cases) {
    // An arbitrary marker value: a refused call must leave it in place.
    int32_t out = 0x5EED;
    const int32_t rc = rolloff_gain(&out, c.d, c.min, c.max, c.mode);
    if (c.want < 0) {
      EXPECT_EQ(rc, -1) << c.d << " " << c.min << " " << c.max << " " << c.mode;
      EXPECT_EQ(out, 0x5EED) << "gain_out written on refusal";
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(out, c.want) << c.d << " " << c.min << " " << c.max << " " << c.mode;
    }
  }
}

TEST(Rolloff, AllModesMatchTheModelOverBoundaryHeavyArguments) {
  ambifix_test::Rng rng;
  for (int k = 0; k < 60000; ++k) {
    int32_t min, max, d;
    if (rng.below(2)) {  // realistic distances, up to 1000 units
      min = static_cast<int32_t>(rng.range(-kUnit, 50 * kUnit));
      max = static_cast<int32_t>(rng.range(min - 5, 1000 * kUnit));
      d = static_cast<int32_t>(rng.range(-kUnit, 1100 * kUnit));
    } else {
      min = rng.boundary_heavy<int32_t>();
      max = rng.boundary_heavy<int32_t>();
      d = rng.boundary_heavy<int32_t>();
    }
    // About one draw in eight takes an arbitrary mode, so refusals for mode > 2 are met along with
    // the valid modes.
    const uint32_t mode =
        rng.below(8) == 0 ? rng.boundary_heavy<uint32_t>() : static_cast<uint32_t>(rng.below(3));
    const int64_t want = model(d, min, max, mode);
    int32_t out = 0x5EED;
    const int32_t rc = rolloff_gain(&out, d, min, max, mode);
    ASSERT_EQ(rc, want < 0 ? -1 : 0) << d << " " << min << " " << max << " " << mode;
    ASSERT_EQ(out, want < 0 ? 0x5EED : want) << d << " " << min << " " << max << " " << mode;
    ASSERT_GE(out, 0);
    ASSERT_LE(out, kFull);
  }
}

TEST(Rolloff, CurvesFollowTheirLawsInDoublePrecision) {
  ambifix_test::Rng rng;
  for (int k = 0; k < 20000; ++k) {
    const int32_t min = static_cast<int32_t>(rng.range(kUnit, 20 * kUnit));
    const int32_t max = static_cast<int32_t>(rng.range(min + 2 * kUnit, 500 * kUnit));
    // d is kept between min and the 99 % cut-off, where the smooth laws apply without the early
    // returns.
    const int32_t d = static_cast<int32_t>(rng.range(min, max - max / 100 - 1));
    int32_t inv = -1, lin = -1, none = -1;
    ASSERT_EQ(rolloff_gain(&inv, d, min, max, 0), 0);
    ASSERT_EQ(rolloff_gain(&lin, d, min, max, 1), 0);
    ASSERT_EQ(rolloff_gain(&none, d, min, max, 2), 0);
    EXPECT_EQ(none, kFull);
    // Linear: 0.5 (max - d) / (max - m); the Q12 slope is truncated, costing below d - m units.
    const double lin_exact = 0.5 * (max - static_cast<double>(d)) / (max - static_cast<double>(min)) * kFull;
    ASSERT_NEAR(lin, lin_exact, (d - min) + 1.0) << d << " " << min << " " << max;
    // Inverse: E * 0.5 * (m/d - m/max), E about 10^(-0.0996 (m - 1)) with -2 dB per unit.
    const double units = min / double{kUnit};
    const double e = min == kUnit ? 1.0 : std::pow(10.0, -(units - 1.0) * 102.0 / 1024.0);
    const double inv_exact =
        e * 0.5 * (min / static_cast<double>(d) - min / static_cast<double>(max)) * kFull;
    // The half percent leaves room for the quadratic's error in E; the 4 units are for rounding.
    ASSERT_NEAR(inv, inv_exact, 0.005 * e * kHalf + 4) << d << " " << min << " " << max;
  }
}

TEST(Rolloff, InverseCurveFallsAndLinearCurveIsStraight) {
  const int32_t min = 2 * kUnit, max = 100 * kUnit;
  int32_t prev = INT32_MAX;
  for (int32_t d = min; d < max - max / 100; d += kUnit / 4) {
    int32_t g = 0;
    ASSERT_EQ(rolloff_gain(&g, d, min, max, 0), 0);
    // Equal neighbours are allowed, since rounding can flatten a step.
    ASSERT_LE(g, prev) << d;
    prev = g;
  }
  int32_t a = 0, b = 0, c = 0;
  rolloff_gain(&a, 10 * kUnit, min, max, 1);
  rolloff_gain(&b, 20 * kUnit, min, max, 1);
  rolloff_gain(&c, 30 * kUnit, min, max, 1);
  // Exact equality holds because one truncated slope serves all three calls: 2^27 / (98 * 65536)
  // truncates to 20, so each ten units cost 20 * 655360 = 13107200.
  EXPECT_EQ(a - b, b - c);  // equal steps of distance, equal steps of gain
}

}  // namespace
