// High-precision arc-cosine, sine and arc-tangent: published values, accuracy against long
// double, clamp zones and the overflow flag.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "ambifix/fixedpoint.h"
#include "ambifix/rotation.h"
#include "testkit/values.h"

namespace {

// Pi and pi / 2 in Q31, cut to integers. Pi needs more than 32 bits, so angles are int64_t.
// kHalfPi is exactly half of kPi, which lets the tests below demand equality, not closeness, after
// a reduction by half turns.
constexpr int64_t kPi = 6746518852;
constexpr int64_t kHalfPi = 3373259426;
constexpr long double kQ31 = 2147483648.0L;

TEST(Interpolation, RoundsHalfUpBetweenNeighbours) {
  EXPECT_EQ(high_precision_calculate_interpolation_2048(0, 17, 99), 17u);
  EXPECT_EQ(high_precision_calculate_interpolation_2048(2048, 17, 99), 99u);
  EXPECT_EQ(high_precision_calculate_interpolation_2048(3000, 17, 99), 99u);
  // The exact mean is 1.5: (1024 * 0 + 1024 * 3 + 1024) >> 11 = 4096 >> 11 = 2. Truncation would
  // give 1. The call before it shows that a fraction beyond 2048 still gives the second neighbour.
  EXPECT_EQ(high_precision_calculate_interpolation_2048(1024, 0, 3), 2u);
  ambifix_test::Rng rng;
  for (int n = 0; n < 20000; ++n) {
    const uint32_t f = static_cast<uint32_t>(rng.below(2048));
    const uint32_t y0 = static_cast<uint32_t>(rng.next());
    // Every third round pins y1 to the largest value, where a sum kept in 32 bits would wrap.
    const uint32_t y1 = n % 3 == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(rng.next());
    // The weighted mean ((2048 - f) y0 + f y1) / 2048, rounded half up.
    const uint64_t want = (uint64_t{2048 - f} * y0 + uint64_t{f} * y1 + 1024) >> 11;
    ASSERT_EQ(high_precision_calculate_interpolation_2048(f, y0, y1), static_cast<uint32_t>(want))
        << f << " " << y0 << " " << y1;
  }
}

TEST(Acos, PublishedValues) {
  EXPECT_EQ(high_precision_acos(0), 0xC90FDAA2);
  EXPECT_EQ(high_precision_acos(0x7FFFFFFF), 0);
  EXPECT_EQ(high_precision_acos(0x7D080000), 463414568);
  // The flag is a global that outlives a call, so it is cleared before each call whose effect on
  // it is checked.
  giOverflow = 0;
  // INT32_MIN has no positive int32_t counterpart, so it raises the flag while the result is still
  // pi. One unit higher, -0x7FFFFFFF gives the same angle with the flag left at 0.
  EXPECT_EQ(high_precision_acos(INT32_MIN), 6746518852);
  EXPECT_EQ(giOverflow, 1);
  giOverflow = 0;
  EXPECT_EQ(high_precision_acos(-0x7FFFFFFF), kPi);
  EXPECT_EQ(giOverflow, 0);
}

TEST(Acos, AccuracyOddSymmetryAndMonotony) {
  // Linear interpolation over 1/4096 steps costs up to ~2200 units just below 4001/4096, where
  // the curvature of acos is largest before the high-resolution table takes over.
  int64_t worst_coarse = 0, worst_fine = 0, prev = high_precision_acos(INT32_MIN + 1);
  // The 64-bit counter can step past INT32_MAX without overflow. Starting at INT32_MIN + 1 keeps
  // -x representable for the symmetry check.
  for (int64_t x = INT32_MIN + 1; x <= INT32_MAX; x += 4093) {
    const int64_t got = high_precision_acos(static_cast<int32_t>(x));
    ASSERT_LE(got, prev) << x;  // non-increasing
    prev = got;
    ASSERT_EQ(got + high_precision_acos(static_cast<int32_t>(-x)), kPi) << x;
    // 0x7FF80000 is 4095/4096 in Q31. Inputs at or beyond it are left to the second loop, which
    // has a far wider bound.
    if (std::llabs(x) < 0x7FF80000) {
      const int64_t err = std::llabs(got - std::llround(std::acos(x / kQ31) * kQ31));
      // 0x7D080000 is 4001/4096, the switch to the high-resolution table, so each side of it keeps
      // its own worst error.
      int64_t &worst = std::llabs(x) < 0x7D080000 ? worst_coarse : worst_fine;
      if (err > worst) worst = err;
    }
  }
  EXPECT_LE(worst_coarse, 2200);
  EXPECT_LE(worst_fine, 1300);
  // The last interval next to 1 is clamped to acos 1 = 0: a square-root-shaped error.
  for (int64_t x = 0x7FF80000; x <= INT32_MAX; x += 997) {
    const long double exact = std::acos(x / kQ31) * kQ31;
    EXPECT_LE(std::fabs(high_precision_acos(static_cast<int32_t>(x)) - exact), 2.1e6L) << x;
  }
}

TEST(Sin, PublishedValues) {
  EXPECT_EQ(high_precision_sin(kHalfPi), 0x7FFFFFFF);
  EXPECT_EQ(high_precision_sin(kHalfPi + 2 * kPi), 0x7FFFFFFF);
  // The negative peak is -0x7FFFFFFF and not INT32_MIN, which keeps the sine exactly odd. +1
  // itself does not fit in Q31.
  EXPECT_EQ(high_precision_sin(-kHalfPi), -0x7FFFFFFF);
  EXPECT_EQ(high_precision_sin(kPi), 0);
  EXPECT_EQ(high_precision_sin(0), 0);
}

// The half-turn reduction as written: subtract pi once per half turn.
int32_t sin_by_half_turn_loop(int64_t angle) {
  // Keeps the sign apart and folds the magnitude into [0, pi / 2], so the function under test is
  // asked only for a first-quadrant angle. For -(kPi + 5) the sign starts at -1, one subtraction
  // leaves 5 and flips it to +1, and the result is sin 5. INT64_MIN must not be passed, as it
  // cannot be negated.
  int sign = angle < 0 ? -1 : 1;
  int64_t v = angle < 0 ? -angle : angle;
  while (v >= kPi) {
    v -= kPi;
    sign = -sign;
  }
  // Mirrors the second quadrant onto the first: sin(pi - v) = sin v.
  if (v > kHalfPi) v = kPi - v;
  const int32_t r = high_precision_sin(v);
  return sign < 0 ? -r : r;
}

TEST(Sin, AccuracyOverSeveralTurnsAndOddness) {
  ambifix_test::Rng rng;
  int64_t worst = 0;
  for (int n = 0; n < 100000; ++n) {
    const int64_t angle = rng.range(-(9 * kPi), 9 * kPi);
    const int32_t got = high_precision_sin(angle);
    ASSERT_EQ(high_precision_sin(-angle), -got) << angle;
    const int64_t err = std::llabs(got - std::llround(std::sin(angle / kQ31) * kQ31));
    if (err > worst) worst = err;
    if (n < 2000) {
      ASSERT_EQ(got, sin_by_half_turn_loop(angle)) << angle;
    }
  }
  EXPECT_LE(worst, 230);
  // Exact multiples of pi and odd multiples of pi / 2, far out.
  for (int64_t k = -40; k <= 40; ++k) {
    EXPECT_EQ(high_precision_sin(k * kPi), 0) << k;
    // k & 1 also picks out odd negative k in two's complement: k = -1 gives -pi / 2 and so the
    // negative peak.
    EXPECT_EQ(high_precision_sin(k * kPi + kHalfPi), (k & 1) ? -0x7FFFFFFF : 0x7FFFFFFF) << k;
  }
  // Huge angles finish (no per-half-turn loop) and stay within the result range.
  EXPECT_LE(std::llabs(high_precision_sin(INT64_MAX)), 0x7FFFFFFF);
  EXPECT_LE(std::llabs(high_precision_sin(INT64_MIN)), 0x7FFFFFFF);
}

TEST(Atan2, PublishedValues) {
  struct Case {
    int32_t y, x;
    int64_t want;
  };
  // A zero x gives plus or minus pi / 2 by the sign of y, and 0, 0 gives 0. Ratios of 32 and above
  // share one value, atan 32; 1000000 / 31250 is exactly 32 and sits on that edge. With x negative
  // the angle is taken from pi: 6746518852 - 2682305372 = 4064213480.
  const Case cases[] = {
      {1, 0, kHalfPi},
      {-5, 0, -kHalfPi},
      {0, 0, 0},
      {0, -5, kPi},
      {0, 5, 0},
      {3, 1, 2682305372},
      {3, -1, 4064213480},
      {-3, -1, -4064213480},
      {4, 1, 2847171753},
      {32, 1, 3306172395},
      {INT32_MAX, 1, 3306172395},
      {1000000, 31250, 3306172395},
      {-3, 1, -2682305372},
  };
  for (const Case &c : cases) EXPECT_EQ(high_precision_atan2(c.y, c.x), c.want) << c.y << "," << c.x;
}

TEST(Atan2, AccuracyQuadrantsAndClampZone) {
  ambifix_test::Rng rng;
  int64_t worst = 0;
  for (int n = 0; n < 100000; ++n) {
    // Drawing the bit width first spreads the magnitudes over all scales, so that large and small
    // ratios both occur. With at most 31 bits the values stay non-negative and can be negated
    // safely.
    const int bits_y = static_cast<int>(rng.below(31)) + 1, bits_x = static_cast<int>(rng.below(31)) + 1;
    int32_t y = static_cast<int32_t>(rng.next() >> (64 - bits_y));
    int32_t x = static_cast<int32_t>(rng.next() >> (64 - bits_x));
    // A zero x would make the ratio below a division by zero; that axis is covered by the fixed
    // cases.
    if (x == 0) x = 1;
    if (rng.below(2)) y = -y;
    if (rng.below(2)) x = -x;
    const int64_t got = high_precision_atan2(y, x);
    const long double ratio = std::fabs(static_cast<long double>(y) / x);
    if (ratio >= 32) {
      // Clamped to atan 32 in the quadrant of (x, y).
      const int64_t t = 3306172395;
      // For example y > 0 and x < 0 gives 6746518852 - 3306172395 = 3440346457.
      const int64_t want = y < 0 ? (x < 0 ? t - kPi : -t) : (x < 0 ? kPi - t : t);
      ASSERT_EQ(got, want) << y << "," << x;
      continue;
    }
    const int64_t err = std::llabs(got - std::llround(std::atan2(static_cast<long double>(y), x) * kQ31));
    if (err > worst) worst = err;
  }
  EXPECT_LE(worst, 720);
}

TEST(Atan2, SaturatedMagnitudeSetsOverflow) {
  giOverflow = 0;
  // INT32_MIN is treated as -INT32_MAX in both arguments, so the two angles must agree exactly.
  EXPECT_EQ(high_precision_atan2(INT32_MIN, INT32_MIN), high_precision_atan2(-INT32_MAX, -INT32_MAX));
  EXPECT_EQ(giOverflow, 1);
  giOverflow = 0;
  EXPECT_EQ(high_precision_atan2(-7, 7), -high_precision_atan2(7, 7));
  EXPECT_EQ(giOverflow, 0);
}

}  // namespace
