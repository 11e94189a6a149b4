// Rotation state functions, parameter computation, spreading, blending and the wrapper's state
// machine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ambifix/fixedpoint.h"
#include "ambifix/rotation.h"
#include "rotation/trig.h"
#include "testkit/values.h"

namespace {

// Samples per frame. The planes below are laid out F apart, and the blend weights are fractions of
// 96 whatever length is passed.
constexpr int F = 96;
constexpr double kQ31 = 2147483648.0;

// Every byte is 0xA5, so a field the initialiser skips shows up as garbage instead of passing by
// luck as zero.
ksa_amb_rotation_cfg filled_cfg() {
  ksa_amb_rotation_cfg cfg;
  std::memset(&cfg, 0xA5, sizeof cfg);
  return cfg;
}

// Channel counts 4, 9, 16 and 25 give orders 1 to 4. The other counts tried (7, 0, 36) fall back
// to order 1, yet num_channels still holds the count as passed, so the two fields need not agree.
TEST(RotationState, DefaultInitByChannelCount) {
  struct Case {
    uint32_t channels, order;
  };
  for (const Case c :
       {Case{25, 4}, Case{16, 3}, Case{9, 2}, Case{4, 1}, Case{7, 1}, Case{0, 1}, Case{36, 1}}) {
    ksa_amb_rotation_cfg cfg = filled_cfg();
    const int32_t untouched = cfg.params.param[23];
    ASSERT_EQ(ksa_amb_default_rotation_cfg_init(&cfg, c.channels), 0u);
    EXPECT_EQ(cfg.order, c.order);
    EXPECT_EQ(cfg.num_params, 6 * c.order);
    EXPECT_EQ(cfg.num_channels, c.channels);
    EXPECT_EQ(cfg.bypass, 1u);
    EXPECT_EQ(cfg.first_frame, 1u);
    EXPECT_EQ(cfg.pending_order, 1u);
    EXPECT_EQ(cfg.order_changed, 0u);
    EXPECT_EQ(cfg.orientation_changed, 0u);
    EXPECT_EQ(cfg.quat_x, 0);
    EXPECT_EQ(cfg.quat_y, 0);
    EXPECT_EQ(cfg.quat_z, 0);
    // The identity rotation: 1.0 does not fit in Q31, so w takes the largest positive value.
    EXPECT_EQ(cfg.quat_w, 0x7FFFFFFF);
    for (uint32_t i = 0; i < 6 * c.order; ++i)
      EXPECT_EQ(cfg.params.param[i], DEFAULT_ROT_PARAM[c.order - 1].param[i]);
    if (c.order < 4) {
      EXPECT_EQ(cfg.params.param[23], untouched);  // later entries keep their contents
    }
  }
  EXPECT_EQ(ksa_amb_default_rotation_cfg_init(nullptr, 25), 4u);
}

// The payload's vector part (a, b, c) is stored as (c, -a, b). A nonzero last argument negates all
// three for the inverse rotation, while the scalar d is kept in both cases.
TEST(RotationState, SetOrientationMapping) {
  const int32_t a = 11, b = -22, c = 33, d = 0x40000000;
  ksa_amb_orientation p{20, a, b, c, d};
  ksa_amb_rotation_cfg cfg;
  ksa_amb_default_rotation_cfg_init(&cfg, 4);
  ASSERT_EQ(ksa_amb_set_rotation_cfg(&cfg, &p, 0), 0u);
  EXPECT_EQ(cfg.quat_x, c);
  EXPECT_EQ(cfg.quat_y, -a);
  EXPECT_EQ(cfg.quat_z, b);
  EXPECT_EQ(cfg.quat_w, d);
  EXPECT_EQ(cfg.orientation_changed, 1u);
  EXPECT_EQ(cfg.bypass, 0u);
  ksa_amb_set_rotation_cfg(&cfg, &p, 1);
  EXPECT_EQ(cfg.quat_x, -c);
  EXPECT_EQ(cfg.quat_y, a);
  EXPECT_EQ(cfg.quat_z, -b);
  EXPECT_EQ(cfg.quat_w, d);
  // Saturating negations.
  ksa_amb_orientation m{0, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN};
  ksa_amb_set_rotation_cfg(&cfg, &m, 0);
  EXPECT_EQ(cfg.quat_x, INT32_MIN);
  EXPECT_EQ(cfg.quat_y, INT32_MAX);
  EXPECT_EQ(cfg.quat_z, INT32_MIN);
  // Any set bit selects the inverse, here 7. quat_y is negated twice: INT32_MIN saturates to
  // INT32_MAX, which then becomes -INT32_MAX, one above the starting value. x and z are negated
  // once and end at INT32_MAX.
  ksa_amb_set_rotation_cfg(&cfg, &m, 7);
  EXPECT_EQ(cfg.quat_x, INT32_MAX);
  EXPECT_EQ(cfg.quat_y, -INT32_MAX);
  EXPECT_EQ(cfg.quat_z, INT32_MAX);
  EXPECT_EQ(cfg.quat_w, INT32_MIN);
}

// The pending order becomes the current one and then drops back to 1, so it has to be set again
// before each update that should keep a higher order. During the first frame the default
// parameters are reloaded and no change is flagged; later the stored parameters stay and
// order_changed reports a difference.
TEST(RotationState, OrderUpdate) {
  struct Case {
    uint32_t order, pending, first_frame;
    uint32_t want_order, want_changed;
    bool reload;
  };
  // Row one: order 1 with 3 pending after the first frame gives order 3, 18 parameters, 16
  // channels and order_changed 1, parameters untouched. Row two differs only in first_frame, which
  // swaps the flag for a reload.
  const Case cases[] = {
      {1, 3, 0, 3, 1, false}, {1, 3, 1, 3, 0, true},  {2, 2, 1, 2, 0, true},
      {2, 2, 0, 2, 0, false}, {4, 1, 0, 1, 1, false}, {4, 1, 1, 1, 0, true},
  };
  for (const Case &c : cases) {
    ksa_amb_rotation_cfg cfg;
    ksa_amb_default_rotation_cfg_init(&cfg, 25);
    cfg.order = c.order;
    cfg.num_params = 6 * c.order;
    cfg.pending_order = c.pending;
    cfg.first_frame = c.first_frame;
    // Recognisable markers, to tell kept entries from reloaded ones.
    for (int i = 0; i < 24; ++i) cfg.params.param[i] = 1000 + i;
    ASSERT_EQ(ksa_amb_update_head_rotation_cfg(&cfg), 0u);
    EXPECT_EQ(cfg.order, c.want_order);
    EXPECT_EQ(cfg.num_params, 6 * c.want_order);
    EXPECT_EQ(cfg.order_changed, c.want_changed);
    EXPECT_EQ(cfg.pending_order, 1u);
    EXPECT_EQ(cfg.num_channels, (c.want_order + 1) * (c.want_order + 1));
    for (uint32_t i = 0; i < 6 * c.want_order; ++i)
      EXPECT_EQ(cfg.params.param[i],
                c.reload ? DEFAULT_ROT_PARAM[c.want_order - 1].param[i] : int32_t(1000 + i))
          << c.order << "->" << c.pending << " entry " << i;
  }
}

// 1.0 would scale to 2^31, which overflows int32_t, so the upper end is capped. -1.0 maps exactly
// to INT32_MIN and needs no cap.
int32_t q31(double v) { return static_cast<int32_t>(std::lround(std::fmin(v * kQ31, 2147483647.0))); }

// Parameters of the angles (A0, A1, A2) in double: cos and sin of m * A_k.
std::vector<double> params_of(const double a[3], int order) {
  // Layout is angle by angle, then by multiple m, each as a cos, sin pair. The position of an
  // angle therefore depends on the order: cos(A1) is entry 2 at order 1 but entry 8 at order 4.
  std::vector<double> p;
  for (int k = 0; k < 3; ++k)
    for (int m = 1; m <= order; ++m) {
      p.push_back(std::cos(m * a[k]));
      p.push_back(std::sin(m * a[k]));
    }
  return p;
}

TEST(RotationParameters, IdentityIsTheDefaultWithinUnits) {
  int32_t q[4] = {0x7FFFFFFF, 0, 0, 0};
  for (uint32_t order = 1; order <= 4; ++order) {
    ksa_amb_rot_param out;
    std::memset(&out, 0x11, sizeof out);
    ASSERT_EQ(ksa_amb_calculate_rotation_parameters(q, &out, order), 0u);
    // The difference is taken in 64 bits because two Q31 values of opposite sign can lie further
    // apart than int32_t can hold.
    for (uint32_t i = 0; i < 6 * order; ++i)
      EXPECT_LE(std::llabs(int64_t{out.param[i]} - DEFAULT_ROT_PARAM[order - 1].param[i]), 4)
          << order << " " << i;
    if (order < 4) {
      EXPECT_EQ(out.param[6 * order], 0x11111111);  // nothing written past 6 * order
    }
  }
  ksa_amb_rot_param out;
  ksa_amb_calculate_rotation_parameters(q, &out, 1);
  // At order 1 each angle has a single pair, so entry 2 is cos(A1). It stops at -0x7FFFFFFF and
  // does not reach INT32_MIN.
  EXPECT_EQ(out.param[2], -0x7FFFFFFF);  // cos(pi)
}

// The record holds order 4 at most; an order of 5 wrote the six entries after it.
TEST(RotationParameters, OrdersBeyondTheRecordWriteNothing) {
  int32_t q[4] = {0x5A82799A, 0x2D413CCD, -0x2D413CCD, 0x2D413CCD};
  // The guard words follow the record directly, so a write past param lands in them and is seen.
  struct Guarded {
    ksa_amb_rot_param p;
    int32_t after[8];
  } g;
  // The two large orders are negative when read as signed, and 6 * 0x80000000 wraps to 0 in 32
  // bits, so a limit on the product alone would let that one through.
  for (uint32_t order : {5u, 6u, 0x80000000u, 0xFFFFFFFFu}) {
    std::memset(&g, 0x11, sizeof g);
    // An order that is too large still returns 0; the caller learns of it only from the unchanged
    // record.
    EXPECT_EQ(ksa_amb_calculate_rotation_parameters(q, &g.p, order), 0u);
    for (int32_t v : g.p.param) ASSERT_EQ(v, 0x11111111) << order;
    for (int32_t v : g.after) ASSERT_EQ(v, 0x11111111) << order;
  }
}

// With x = y = 0 or w = z = 0 the first two angles are fixed and the whole turn goes into A2. The
// first case turns by 0.8 rad, so A2 is 0.8 + pi/2, about 2.371.
TEST(RotationParameters, SpecialBranchesAndClamp) {
  struct Case {
    double w, x, y, z;
    double a2;  // expected A2 (A0 = pi/2, A1 = pi)
  };
  const double half_pi = std::acos(-1.0) / 2;
  // The last two cases belong together. At 89.5 degrees the ratio is about 115, so the angle is
  // held at atan 32, about 88.2 degrees. At exactly 90 degrees w equals z, the denominator is zero
  // and the full pi/2 comes back.
  const Case cases[] = {
      {std::cos(0.4), 0, 0, std::sin(0.4), 0.8 + half_pi},
      // Half turn about a horizontal axis: A2 = pi/2 - atan2(2xy, y^2 - x^2).
      {0, 0.6, 0.8, 0, half_pi - std::atan2(2 * 0.6 * 0.8, 0.8 * 0.8 - 0.6 * 0.6)},
      // 89.5 degrees about z: ratio above 32, clamped to atan 32.
      {std::cos(89.5 * M_PI / 360), 0, 0, std::sin(89.5 * M_PI / 360), std::atan(32.0) + half_pi},
      {std::cos(M_PI / 4), 0, 0, std::sin(M_PI / 4), M_PI},
  };
  for (const Case &c : cases) {
    int32_t q[4] = {q31(c.w), q31(c.x), q31(c.y), q31(c.z)};
    ksa_amb_rot_param out;
    ksa_amb_calculate_rotation_parameters(q, &out, 4);
    const double a[3] = {half_pi, 2 * half_pi, c.a2};
    const std::vector<double> want = params_of(a, 4);
    // 3000 units of Q31 are about 1.4e-6.
    for (int i = 0; i < 24; ++i) EXPECT_NEAR(out.param[i], want[i] * kQ31, 3000.0) << c.a2 << " entry " << i;
  }
}

// The engine's path leaves the process-wide overflow flag alone (engines on other threads share
// it): the quiet arc-cosine and arc-tangent give the exported functions' values, and quaternions
// whose terms reach -2^31 neither set nor clear the flag.
TEST(RotationParameters, LeaveTheOverflowFlagAlone) {
  const std::vector<int32_t> v = ambifix_test::boundary_values<int32_t>();
  for (const int32_t x : v) {
    EXPECT_EQ(ambifix::rotation::acos_quiet(x), high_precision_acos(x)) << x;
    for (const int32_t y : {INT32_MIN, -1, 0, 1, INT32_MAX, x})
      EXPECT_EQ(ambifix::rotation::atan2_quiet(y, x), high_precision_atan2(y, x)) << y << ", " << x;
  }
  // The loop above may have left the flag set, so it is cleared first; otherwise the check for 1
  // would prove nothing.
  clearOverflow();
  EXPECT_EQ(ambifix::rotation::acos_quiet(INT32_MIN), high_precision_acos(INT32_MIN));
  EXPECT_EQ(isOverflow(), 1) << "the exported form raises it";
  const int32_t quats[][4] = {
      {1, INT32_MIN, 0, 0}, {INT32_MIN, 1, 0, 0}, {1, 0, INT32_MIN, 0}, {INT32_MIN, INT32_MIN, 1, 0}};
  // Both starting values are needed: from 0 only a stray set is visible, from 1 only a stray
  // clear.
  for (const int32_t flag : {0, 1}) {
    giOverflow = flag;
    for (const auto &c : quats) {
      int32_t q[4] = {c[0], c[1], c[2], c[3]};
      ksa_amb_rot_param out;
      ksa_amb_calculate_rotation_parameters(q, &out, 4);
      EXPECT_EQ(isOverflow(), flag) << q[0] << " " << q[1] << " " << q[2] << " " << q[3];
    }
  }
  // The loop ends with the flag at 1, and it is shared by the whole process, so later tests must
  // not inherit it.
  giOverflow = 0;
}

// Going from 0 to 2^30, sample 0 has the new weight 1/96, which is 341 in Q15, and 2^30 * 341 >>
// 15 = 11173888. Sample 47 has 48/96, exactly half, and the last sample is the target itself.
TEST(RotationParameters, BlendPublishedSamples) {
  std::vector<int32_t> buf(F, 0x77777777);
  int32_t *bufs[1] = {buf.data()};
  int32_t old_p = 0, new_p = 0x40000000;
  ksa_amb_get_interp_rot_param(bufs, &old_p, &new_p, 1, F);
  EXPECT_EQ(buf[0], 11173888);
  EXPECT_EQ(buf[47], 0x20000000);
  EXPECT_EQ(buf[95], 0x40000000);
}

TEST(RotationParameters, BlendMatchesWeightedSumAndShortFrames) {
  ambifix_test::Rng rng(ambifix_test::test_seed() + 7);
  for (int n : {1, 2, 50, 95, 96}) {
    std::vector<int32_t> store(24 * (F + 1), 0x33333333), olds(24), news(24);
    int32_t *bufs[24];
    for (int i = 0; i < 24; ++i) {
      // Each buffer gets one guard word in front of its F samples, hence the stride of F + 1.
      bufs[i] = store.data() + i * (F + 1) + 1;
      olds[i] = rng.boundary_heavy<int32_t>();
      news[i] = rng.boundary_heavy<int32_t>();
    }
    ksa_amb_get_interp_rot_param(bufs, olds.data(), news.data(), 24, n);
    for (int i = 0; i < 24; ++i) {
      EXPECT_EQ(bufs[i][-1], 0x33333333);
      for (int t = 0; t + 1 < n; ++t) {
        // Weights (96 - (t + 1)) / 96 and (t + 1) / 96 rounded to Q15.
        const int64_t wo = ((95 - t) * 32768 * 2 + 96) / 192, wn = ((t + 1) * 32768 * 2 + 96) / 192;
        ASSERT_EQ(bufs[i][t], static_cast<int32_t>((olds[i] * wo + news[i] * wn) >> 15)) << n << " " << t;
      }
      // The last sample is the new value itself. In a short frame this is a jump: with n = 50,
      // sample 48 is only 49/96 of the way there.
      EXPECT_EQ(bufs[i][n - 1], news[i]);
      // At n = 96 there is no spare sample: index 96 is the next buffer's guard word and, for the
      // last buffer, lies outside the vector.
      if (n < F) {
        EXPECT_EQ(bufs[i][n], 0x33333333);
      }
    }
  }
  // An empty frame writes nothing (in particular not the sample before the buffer).
  std::vector<int32_t> store(F + 1, 0x33333333);
  // Starting one element in keeps a write at index n - 1 = -1 inside the vector, where the loop
  // below can see it.
  int32_t *bufs[1] = {store.data() + 1};
  int32_t o = 5, nw = 6;
  ksa_amb_get_interp_rot_param(bufs, &o, &nw, 1, 0);
  for (int32_t v : store) EXPECT_EQ(v, 0x33333333);
}

// A count of 2 must leave the third buffer alone, and a length of 40 must leave the tail at zero.
// The two calls at the end check that a zero count or a zero length writes nothing.
TEST(RotationParameters, CopySpreadsConstants) {
  std::vector<int32_t> store(3 * F, 0);
  int32_t *bufs[3] = {store.data(), store.data() + F, store.data() + 2 * F};
  int32_t params[3] = {INT32_MIN, 7, INT32_MAX};
  ksa_amb_copy_rot_param(bufs, params, 2, 40);
  for (int t = 0; t < F; ++t) {
    EXPECT_EQ(bufs[0][t], t < 40 ? INT32_MIN : 0);
    EXPECT_EQ(bufs[1][t], t < 40 ? 7 : 0);
    EXPECT_EQ(bufs[2][t], 0);
  }
  ksa_amb_copy_rot_param(bufs, params, 0, F);
  ksa_amb_copy_rot_param(bufs, params, 3, 0);
  EXPECT_EQ(bufs[2][0], 0);
}

// A wrapper fixture: source and destination planes, parameter buffers and a rotation state.
struct Frame {
  std::vector<int32_t> src_data = std::vector<int32_t>(25 * F), dst_data = std::vector<int32_t>(25 * F, 0);
  std::vector<int32_t> par_data = std::vector<int32_t>(24 * F, 0);
  // These point into the vectors of the same object, so a copied Frame would still refer to the
  // original's storage.
  int32_t *src[25], *dst[25], *par[24];
  Frame() { reset(); }
  // Bypass replaces the destination pointers, so they are rebuilt before a frame is reused. The
  // contents of dst_data and par_data are not cleared.
  void reset() {
    for (int c = 0; c < 25; ++c) {
      src[c] = src_data.data() + c * F;
      dst[c] = dst_data.data() + c * F;
      // The value identifies channel and time: t * 17 stays below 100000, so no two samples are
      // equal.
      for (int t = 0; t < F; ++t) src[c][t] = (c + 1) * 100000 + t * 17;
    }
    for (int i = 0; i < 24; ++i) par[i] = par_data.data() + i * F;
  }
};

// Expected values come from the same calculation the library exports, so the wrapper tests check
// when parameters are computed, blended and stored, not the maths. Call it after the orientation
// is set, since it reads the quaternion from cfg, scalar first.
ksa_amb_rot_param params_for(const ksa_amb_rotation_cfg &cfg, uint32_t order) {
  int32_t q[4] = {cfg.quat_w, cfg.quat_x, cfg.quat_y, cfg.quat_z};
  ksa_amb_rot_param p;
  std::memset(&p, 0, sizeof p);
  ksa_amb_calculate_rotation_parameters(q, &p, order);
  return p;
}

// ASSERT leaves only this helper on failure; the calling test carries on.
void expect_constant(const Frame &f, const int32_t *params, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    for (int t = 0; t < F; ++t) ASSERT_EQ(f.par[i][t], params[i]) << "buffer " << i << " sample " << t;
}

// The default state is in bypass: output pointers are redirected to the source planes and no
// samples are copied. Only the first num_channels pointers change, so dst[9] keeps its own plane.
TEST(RotationWrapper, BypassPassesPointers) {
  Frame f;
  ksa_amb_rotation_cfg cfg;
  ksa_amb_default_rotation_cfg_init(&cfg, 9);
  ksa_amb_rotate_wrapper(f.dst, f.src, f.par, &cfg, F);
  for (int c = 0; c < 9; ++c) EXPECT_EQ(f.dst[c], f.src[c]);
  EXPECT_NE(f.dst[9], f.src[9]);
  EXPECT_EQ(cfg.first_frame, 0u);
  EXPECT_EQ(cfg.bypass, 1u);
  EXPECT_EQ(f.src[4][3], 5 * 100000 + 3 * 17);
}

TEST(RotationWrapper, FirstFrameUnblendedThenSteadyThenBlend) {
  Frame f;
  ksa_amb_rotation_cfg cfg;
  ksa_amb_default_rotation_cfg_init(&cfg, 16);
  ksa_amb_orientation first{20, 0x10000000, -0x20000000, 0x30000000, 0x60000000};
  ksa_amb_orientation ignored{20, 1, 2, 3, 4};
  ksa_amb_set_rotation_cfg(&cfg, &ignored, 0);
  ksa_amb_set_rotation_cfg(&cfg, &first, 0);  // only the second is used
  const ksa_amb_rot_param p1 = params_for(cfg, 3);

  // First frame: recomputed, constant, stored.
  ksa_amb_rotate_wrapper(f.dst, f.src, f.par, &cfg, F);
  expect_constant(f, p1.param, 18);
  EXPECT_EQ(std::memcmp(cfg.params.param, p1.param, 18 * 4), 0);
  EXPECT_EQ(cfg.orientation_changed, 0u);
  EXPECT_EQ(cfg.first_frame, 0u);
  {
    // A fresh frame with the same source pattern, rotated directly with the buffers the wrapper
    // just filled, must match byte for byte over the 16 channels. This has to run before par_data
    // is zeroed below.
    Frame g;
    ksa_amb_rotate_frame(g.dst, g.src, f.par, 3);
    EXPECT_EQ(std::memcmp(f.dst_data.data(), g.dst_data.data(), 16 * F * 4), 0);
  }

  // Steady frame: stored parameters reused.
  f.reset();
  // Without this, buffers left over from the previous frame would pass even if the wrapper filled
  // nothing.
  for (auto &v : f.par_data) v = 0;
  ksa_amb_rotate_wrapper(f.dst, f.src, f.par, &cfg, F);
  expect_constant(f, p1.param, 18);

  // New orientation: blended from p1 to p2 over the frame, then p2 stored.
  ksa_amb_orientation second{20, -0x30000000, 0x08000000, 0x50000000, 0x40000000};
  ksa_amb_set_rotation_cfg(&cfg, &second, 1);
  const ksa_amb_rot_param p2 = params_for(cfg, 3);
  f.reset();
  ksa_amb_rotate_wrapper(f.dst, f.src, f.par, &cfg, F);
  // Sample 0 is 95/96 old and 1/96 new (32427 and 341 in Q15), sample 47 is half of each, and
  // sample 95 is exactly the new value.
  for (int i = 0; i < 18; ++i) {
    const int64_t o = p1.param[i], n = p2.param[i];
    EXPECT_EQ(f.par[i][0], static_cast<int32_t>((o * 32427 + n * 341) >> 15)) << i;
    EXPECT_EQ(f.par[i][47], static_cast<int32_t>((o * 16384 + n * 16384) >> 15)) << i;
    EXPECT_EQ(f.par[i][95], p2.param[i]) << i;
  }
  EXPECT_EQ(std::memcmp(cfg.params.param, p2.param, 18 * 4), 0);
  EXPECT_EQ(cfg.orientation_changed, 0u);
}

// The bypassed frame uses up first_frame, so the first real orientation is no longer applied at
// once. The blend starts from the defaults stored at initialisation.
TEST(RotationWrapper, OrientationAfterBypassFramesBlendsFromIdentity) {
  Frame f;
  ksa_amb_rotation_cfg cfg;
  ksa_amb_default_rotation_cfg_init(&cfg, 4);
  ksa_amb_rotate_wrapper(f.dst, f.src, f.par, &cfg, F);  // bypass, clears first_frame
  ksa_amb_orientation o{20, 0x20000000, 0x20000000, 0x20000000, 0x60000000};
  ksa_amb_set_rotation_cfg(&cfg, &o, 0);
  const ksa_amb_rot_param p = params_for(cfg, 1);
  f.reset();
  ksa_amb_rotate_wrapper(f.dst, f.src, f.par, &cfg, F);
  for (int i = 0; i < 6; ++i) {
    const int64_t id = DEFAULT_ROT_PARAM[0].param[i];
    EXPECT_EQ(f.par[i][0], static_cast<int32_t>((id * 32427 + int64_t{p.param[i]} * 341) >> 15)) << i;
    EXPECT_EQ(f.par[i][95], p.param[i]);
  }
}

TEST(RotationWrapper, OrderChangeRecomputesWithoutBlend) {
  Frame f;
  ksa_amb_rotation_cfg cfg;
  ksa_amb_default_rotation_cfg_init(&cfg, 4);
  ksa_amb_orientation o{20, 0x18000000, -0x28000000, 0x10000000, 0x68000000};
  ksa_amb_set_rotation_cfg(&cfg, &o, 0);
  // The pending order is still 1 here, so the order stays at 1. The wrapper call that follows
  // clears first_frame, without which the next update would not raise order_changed.
  ksa_amb_update_head_rotation_cfg(&cfg);
  ksa_amb_rotate_wrapper(f.dst, f.src, f.par, &cfg, F);
  ASSERT_EQ(cfg.order, 1u);
  cfg.pending_order = 3;
  ksa_amb_update_head_rotation_cfg(&cfg);
  EXPECT_EQ(cfg.order_changed, 1u);
  EXPECT_EQ(cfg.num_channels, 16u);
  // Old and new parameters cannot be blended across orders, as the same index means different
  // things: entry 2 is cos(A1) at order 1 and cos(2 * A0) at order 3. The set is recomputed from
  // the stored quaternion and held constant over the frame.
  const ksa_amb_rot_param p3 = params_for(cfg, 3);
  f.reset();
  ksa_amb_rotate_wrapper(f.dst, f.src, f.par, &cfg, F);
  expect_constant(f, p3.param, 18);
  EXPECT_EQ(cfg.order_changed, 0u);
  EXPECT_EQ(std::memcmp(cfg.params.param, p3.param, 18 * 4), 0);
}

}  // namespace
