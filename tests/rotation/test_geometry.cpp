// Quaternion and coordinate conversions: published values, saturation, and accuracy against
// double precision.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "ambifix/rotation.h"
#include "testkit/values.h"

namespace {

constexpr int32_t kDeg = 0x10000;  // one degree in Q16

TEST(Geometry, ConjugateAndDifference) {
  // The scalar part q[0] stays as it is and the other three are negated. INT32_MIN has no positive
  // counterpart, so its negation saturates to INT32_MAX.
  int32_t q[4] = {5, INT32_MIN, 7, -9};
  EXPECT_EQ(quat_conjugate(q), 0);
  EXPECT_EQ(q[0], 5);
  EXPECT_EQ(q[1], INT32_MAX);
  EXPECT_EQ(q[2], -7);
  EXPECT_EQ(q[3], 9);
  // Together with the next case this pins down two different overflow rules. 0 - INT32_MIN must
  // give INT32_MAX, as if b were negated with saturation, whereas INT32_MAX - (-1) must wrap to
  // INT32_MIN, as a plain addition does. Neither an entirely wrapping nor an entirely saturating
  // subtraction passes both.
  int32_t out[3], a[3] = {0, 0, 0}, b[3] = {INT32_MIN, 1, 0};
  EXPECT_EQ(carta_minus_cartb(out, a, b), 0);
  EXPECT_EQ(out[0], INT32_MAX);
  EXPECT_EQ(out[1], -1);
  EXPECT_EQ(out[2], 0);
  int32_t a2[3] = {INT32_MAX, 10, -10}, b2[3] = {-1, 3, -3};
  carta_minus_cartb(out, a2, b2);
  EXPECT_EQ(out[0], INT32_MIN);  // wraps
  EXPECT_EQ(out[1], 7);
  EXPECT_EQ(out[2], -7);
}

TEST(Geometry, DotProductMatchesExactSplitSum) {
  ambifix_test::Rng rng(ambifix_test::test_seed() + 21);
  for (int n = 0; n < 20000; ++n) {
    int32_t a[4], b[4];
    for (int i = 0; i < 4; ++i) {
      // The first round is the worst case: each halved product is 2^61, and four of them reach
      // 2^63, which no longer fits int64_t. The expected result is 2^33 cut to 32 bits, that is 0.
      a[i] = n == 0 ? INT32_MIN : rng.boundary_heavy<int32_t>();
      b[i] = n == 0 ? INT32_MIN : rng.boundary_heavy<int32_t>();
    }
    // Sum of (a b) >> 1, shifted by 30: high and low parts summed separately, exactly.
    int64_t hi = 0, lo = 0;
    for (int i = 0; i < 4; ++i) {
      // The lowest bit of each product is dropped before the sum, so halving the finished sum
      // instead could differ by a unit. The split is exact for negative values too, because the
      // arithmetic shift floors and the masked part is never negative.
      const int64_t m = (int64_t{a[i]} * b[i]) >> 1;
      hi += m >> 30;
      lo += m & ((int64_t{1} << 30) - 1);
    }
    const int32_t want = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(hi + (lo >> 30))));
    int32_t out = 12345;
    EXPECT_EQ(s32q16_mac_4x4_s32q16_s32q31(&out, a, b), 0);
    ASSERT_EQ(out, want) << n;
  }
  int32_t a[4] = {0x10000, 0x20000, 0, 0}, b[4] = {0x40000000, 0x40000000, 0, 0};
  int32_t out;
  s32q16_mac_4x4_s32q16_s32q31(&out, a, b);
  EXPECT_EQ(out, 0x18000);  // 0.5 + 1.0 in Q16
}

TEST(Geometry, RotateIdentityTruncatesPositiveComponents) {
  // The largest Q31 value is one step short of 1.0, so the products fall slightly short. Rounding
  // down then costs the positive component two units, while the negative one lands back on its own
  // value.
  int32_t q[4] = {0x7FFFFFFF, 0, 0, 0};
  int32_t p[3] = {0x10000, 0, -0x10000};
  cart_rotate_quat(q, p);
  EXPECT_EQ(p[0], 0x10000 - 2);
  EXPECT_EQ(p[1], 0);
  EXPECT_EQ(p[2], -0x10000);
}

struct V3 {
  double x, y, z;
};
// The rotation matrix of a quaternion stored as w, x, y, z. It holds for unit length only, so
// callers normalise first; negating x, y and z gives the inverse rotation. The vector may be in
// any unit, here raw Q16 counts.
V3 rotate(const double q[4], V3 v) {
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  return {(1 - 2 * (y * y + z * z)) * v.x + 2 * (x * y - w * z) * v.y + 2 * (x * z + w * y) * v.z,
          2 * (x * y + w * z) * v.x + (1 - 2 * (x * x + z * z)) * v.y + 2 * (y * z - w * x) * v.z,
          2 * (x * z - w * y) * v.x + 2 * (y * z + w * x) * v.y + (1 - 2 * (x * x + y * y)) * v.z};
}

void random_unit_quat(ambifix_test::Rng &rng, double q[4], int32_t qi[4]) {
  double n;
  // Points of the cube are redrawn until they fall inside the unit ball, which keeps the
  // directions even. The lower bound of 0.1 avoids dividing by a tiny length.
  do {
    for (int i = 0; i < 4; ++i) q[i] = rng.uniform() * 2 - 1;
    n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  } while (n < 0.1 || n > 1);
  for (int i = 0; i < 4; ++i) {
    q[i] /= n;
    // Scaling by 2^31 - 1 instead of 2^31 lets a component of exactly 1.0 fit int32_t.
    qi[i] = static_cast<int32_t>(std::lround(q[i] * 2147483647.0));
  }
}

TEST(Geometry, RotatePointMatchesDouble) {
  ambifix_test::Rng rng(ambifix_test::test_seed() + 22);
  for (int n = 0; n < 5000; ++n) {
    double q[4];
    int32_t qi[4];
    random_unit_quat(rng, q, qi);
    int32_t p[3];
    for (int i = 0; i < 3; ++i) p[i] = static_cast<int32_t>(rng.range(-(100 << 16), 100 << 16));
    // The reference has to be taken before the call, because cart_rotate_quat overwrites p with
    // its result.
    const V3 want = rotate(q, {double(p[0]), double(p[1]), double(p[2])});
    ASSERT_EQ(cart_rotate_quat(qi, p), 0);
    ASSERT_NEAR(p[0], want.x, 8) << n;
    ASSERT_NEAR(p[1], want.y, 8) << n;
    ASSERT_NEAR(p[2], want.z, 8) << n;
  }
}

TEST(Geometry, CartToSpherPublishedValues) {
  struct Case {
    int32_t x, y, z, offset;
    int32_t r, az, el;
  };
  // Angles are degrees in Q16 and are compared exactly, so the expected values include the
  // fixed-point error: 45 degrees would be 2949120 but 2949119 is required, and the radius for (1,
  // 1, 1) is 113363 where the true root of three gives about 113512. The zero vector yields zeros
  // throughout.
  const Case cases[] = {
      {0x10000, 0x10000, 0x10000, 0, 113363, 2949119, 2311066},
      {0x10000, 0, 0, 0, 0x10000, 0, 0},
      {0, 0x10000, 0, 0, 0x10000, 5898239, 0},
      {-0x10000, 0, 0, 0, 0x10000, 11796479, 0},
      {0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    int32_t p[3] = {c.x, c.y, c.z}, out[3];
    EXPECT_EQ(cart_to_spher(p, out, c.offset), 0);
    EXPECT_EQ(out[0], c.r) << c.x << "," << c.y << "," << c.z;
    EXPECT_EQ(out[1], c.az) << c.x << "," << c.y << "," << c.z;
    EXPECT_EQ(out[2], c.el) << c.x << "," << c.y << "," << c.z;
  }
  int32_t up[3] = {0, 0, 0x10000}, down[3] = {0, 0, -0x10000}, out[3];
  cart_to_spher(up, out, 77);  // the z axis ignores the offset
  EXPECT_EQ(out[1], 0);
  EXPECT_NEAR(out[2], 90 * kDeg, 1);
  cart_to_spher(down, out, 0);
  EXPECT_EQ(out[2], -5898240);
}

TEST(Geometry, AzimuthOffsetWrapsOnce) {
  int32_t p[3] = {0x10000, 0x10000, 0}, out[3];
  // The offset is in whole degrees and is added to the azimuth: 45 + 170 = 215 becomes -145 after
  // subtracting 360, and in the next call 45 - 300 = -255 becomes 105 after adding 360.
  cart_to_spher(p, out, 170);
  EXPECT_NEAR(out[1], -145 * kDeg, 2);
  cart_to_spher(p, out, -300);
  EXPECT_NEAR(out[1], 105 * kDeg, 2);
  // Each correction applies once: exactly 180 stays 180, exactly -540 becomes -180, and
  // 180 less one unit with -360 comes back to itself.
  struct Case {
    int32_t x, y, offset, want;
  };
  // The bounds are strict, so 180 and -180 themselves are left alone. In the fourth case 11796479
  // less 360 degrees is one unit below -180, which brings the 360 back.
  const Case cases[] = {{0x10000, 0, 180, 180 * kDeg},
                        {0x10000, 0, -540, -180 * kDeg},
                        {0x10000, 0, 181, -179 * kDeg},
                        {-0x10000, 0, -360, 11796479},
                        {0x10000, 0, 540, 180 * kDeg}};
  for (const Case &c : cases) {
    int32_t q[3] = {c.x, c.y, 0};
    cart_to_spher(q, out, c.offset);
    EXPECT_EQ(out[1], c.want) << c.offset;
  }
}

TEST(Geometry, SaturatedRadii) {
  int32_t p[3] = {INT32_MAX, INT32_MAX, 0}, out[3];
  cart_to_spher(p, out, 0);
  EXPECT_EQ(out[0], 0x7FFFFFFF);
  EXPECT_NEAR(out[1], 45 * kDeg, 2);
  // Without saturation the elevation would be about 35.26 degrees. Here the horizontal radius is
  // cut to INT32_MAX, equal to z, and the angle becomes 45.
  int32_t p3[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
  cart_to_spher(p3, out, 0);
  EXPECT_NEAR(out[2], 45 * kDeg, 2);  // the saturated horizontal radius enters the elevation
  int32_t pm[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
  cart_to_spher(pm, out, 0);
  EXPECT_EQ(out[0], 0x7FFFFFFF);
}

TEST(Geometry, CartToSpherMatchesDouble) {
  ambifix_test::Rng rng(ambifix_test::test_seed() + 23);
  double worst_r = 0;
  for (int n = 0; n < 20000; ++n) {
    int32_t p[3];
    for (int i = 0; i < 3; ++i) p[i] = static_cast<int32_t>(rng.range(-(1000 << 16), 1000 << 16));
    int32_t out[3];
    cart_to_spher(p, out, 0);
    // The coordinates stay as raw Q16 counts, so r can be compared with out[0] without scaling;
    // angles do not depend on the unit.
    const double x = p[0], y = p[1], z = p[2], rxy = std::hypot(x, y);
    const double r = std::sqrt(x * x + y * y + z * z);
    // Two chained roots, each within about 2e-3 relative (the horizontal one enters squared).
    ASSERT_NEAR(out[0], r, r * 4.5e-3 + 2) << n;
    // The worst error is only printed. The lower bound of 1 on the divisor covers a zero vector.
    worst_r = std::max(worst_r, std::fabs(out[0] - r) / std::max(r, 1.0));
    // Arc-tangent ratios of 32 and more are clamped to atan 32 (about 1.8 degrees short).
    if (std::fabs(y) < 31.5 * std::fabs(x) && std::fabs(x) > 0) {
      ASSERT_NEAR(out[1] / 65536.0, std::atan2(y, x) * 180 / M_PI, 1e-3) << n;
    }
    const double el = std::atan2(z, rxy) * 180 / M_PI;
    // 31.5 stays a little under the ratio of 32 where the arc tangent is clamped; beyond it the
    // result can be far outside the tolerance.
    if (std::fabs(z) < 31.5 * rxy) {
      ASSERT_NEAR(out[2] / 65536.0, el, 0.12) << n;  // the horizontal radius is ~1e-3 relative
    }
  }
  std::printf("cart_to_spher: worst relative radius error %.2e\n", worst_r);
}

TEST(Geometry, QuatCartToSpher) {
  int32_t q[4] = {0x7FFFFFFF, 0, 0, 0};
  // With an identity rotation the second coordinate alone must come out as elevation 90, and the
  // third alone as azimuth 90 on the horizon.
  int32_t p[3] = {0, 0x10000, 0}, out[3];
  EXPECT_EQ(quat_cart_to_spher(q, p, out, 0), 0);
  EXPECT_NEAR(out[2], 90 * kDeg, 2);
  int32_t p2[3] = {0, 0, 0x10000};
  quat_cart_to_spher(q, p2, out, 0);
  EXPECT_NEAR(out[1], 90 * kDeg, 2);
  EXPECT_NEAR(out[2], 0, 2);
  EXPECT_EQ(q[0], 0x7FFFFFFF);
  EXPECT_EQ(p2[2], 0x10000);  // arguments unchanged

  ambifix_test::Rng rng(ambifix_test::test_seed() + 24);
  for (int n = 0; n < 2000; ++n) {
    double qd[4];
    int32_t qi[4], pi[3];
    random_unit_quat(rng, qd, qi);
    for (int i = 0; i < 3; ++i) pi[i] = static_cast<int32_t>(rng.range(-(50 << 16), 50 << 16));
    // Unlike cart_rotate_quat, the combined call must leave both inputs intact, so copies are kept
    // for comparison.
    const int32_t q_before[4] = {qi[0], qi[1], qi[2], qi[3]}, p_before[3] = {pi[0], pi[1], pi[2]};
    quat_cart_to_spher(qi, pi, out, 0);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(qi[i], q_before[i]);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(pi[i], p_before[i]);
    // Expected: rotate by the inverse of q, then the frame's second axis is vertical.
    const double inv[4] = {qd[0], -qd[1], -qd[2], -qd[3]};
    const V3 v = rotate(inv, {double(pi[0]), double(pi[1]), double(pi[2])});
    // The second and third axes change places, which makes the frame's second axis the elevation
    // axis.
    const double x = v.x, y = v.z, z = v.y;
    // Vectors close to the vertical axis are left out, since a few units of rotation error would
    // swing their azimuth widely.
    if (std::fabs(y) < 31.5 * std::fabs(x) && std::hypot(x, y) > 1000) {
      ASSERT_NEAR(out[1] / 65536.0, std::atan2(y, x) * 180 / M_PI, 2e-3) << n;
    }
    if (std::fabs(z) < 31.5 * std::hypot(x, y) && std::hypot(x, y) > 1000) {
      ASSERT_NEAR(out[2] / 65536.0, std::atan2(z, std::hypot(x, y)) * 180 / M_PI, 0.12) << n;
    }
  }
}

}  // namespace
