// Physical check of the whole rotation path against an independent double-precision model:
// real spherical harmonics (ACN, SN3D, no Condon-Shortley phase) to order 4. A frame carries 96
// plane waves from 96 directions d; after rotation it must equal the plane waves from M d.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ambifix/rotation.h"
#include "testkit/values.h"

namespace {

constexpr int F = 96;
constexpr double kAmp = 536870912.0;  // 2^29: the engine's planes carry 2 bits of headroom

struct Vec3 {
  double x, y, z;
};
struct Quat {
  double w, x, y, z;
};

// Rotation matrix of a unit quaternion, applied to v.
Vec3 rotate(const Quat &q, const Vec3 &v) {
  const double w = q.w, x = q.x, y = q.y, z = q.z;
  return {(1 - 2 * (y * y + z * z)) * v.x + 2 * (x * y - w * z) * v.y + 2 * (x * z + w * y) * v.z,
          2 * (x * y + w * z) * v.x + (1 - 2 * (x * x + z * z)) * v.y + 2 * (y * z - w * x) * v.z,
          2 * (x * z - w * y) * v.x + 2 * (y * z + w * x) * v.y + (1 - 2 * (x * x + y * y)) * v.z};
}

// Real SH of degree <= 4 for a unit direction, ACN order, SN3D, no Condon-Shortley phase.
void encode(const Vec3 &d, double out[25]) {
  const double az = std::atan2(d.y, d.x);
  const double s = std::clamp(d.z, -1.0, 1.0);  // sine of the elevation
  const double c = std::sqrt(std::max(0.0, 1 - s * s));
  double P[5][5] = {};  // associated Legendre P_l^m(s), without the (-1)^m
  P[0][0] = 1;
  for (int m = 1; m <= 4; ++m) P[m][m] = P[m - 1][m - 1] * (2 * m - 1) * c;
  for (int m = 0; m < 4; ++m) P[m + 1][m] = s * (2 * m + 1) * P[m][m];
  for (int m = 0; m <= 4; ++m)
    for (int l = m + 2; l <= 4; ++l)
      P[l][m] = ((2 * l - 1) * s * P[l - 1][m] - (l + m - 1) * P[l - 2][m]) / (l - m);
  for (int l = 0; l <= 4; ++l) {
    for (int m = -l; m <= l; ++m) {
      const int am = std::abs(m);
      double ratio = 1;  // (l - |m|)! / (l + |m|)!
      for (int k = l - am + 1; k <= l + am; ++k) ratio /= k;
      const double n = std::sqrt((am == 0 ? 1.0 : 2.0) * ratio);
      const double ang = m > 0 ? std::cos(m * az) : m < 0 ? std::sin(am * az) : 1.0;
      out[l * l + l + m] = n * P[l][am] * ang;
    }
  }
}

int32_t q31(double v) { return static_cast<int32_t>(std::lround(std::clamp(v, -1.0, 1.0) * 2147483647.0)); }

// Fixed set of test directions: a spiral over the sphere.
std::vector<Vec3> directions() {
  std::vector<Vec3> d;
  for (int i = 0; i < F; ++i) {
    const double z = 1 - (2 * i + 1) / double(F), r = std::sqrt(1 - z * z), a = i * 2.399963229728653;
    d.push_back({r * std::cos(a), r * std::sin(a), z});
  }
  return d;
}

struct Planes {
  std::vector<int32_t> data = std::vector<int32_t>(25 * F);
  int32_t *ch[25];
  Planes() {
    for (int c = 0; c < 25; ++c) ch[c] = data.data() + c * F;
  }
};

// Error energy (dB re the signal) of a rotated frame against the plane waves from M d.
double error_db(const Planes &got, const Quat &M, int order) {
  const std::vector<Vec3> dirs = directions();
  const int channels = (order + 1) * (order + 1);
  double err = 0, sig = 0;
  for (int t = 0; t < F; ++t) {
    double want[25];
    encode(rotate(M, dirs[t]), want);
    for (int c = 0; c < channels; ++c) {
      const double w = want[c] * kAmp, e = got.ch[c][t] - w;
      err += e * e;
      sig += w * w;
    }
  }
  return 10 * std::log10(std::max(err, 1e-30) / sig);
}

void fill_plane_waves(Planes &src) {
  const std::vector<Vec3> dirs = directions();
  for (int t = 0; t < F; ++t) {
    double y[25];
    encode(dirs[t], y);
    for (int c = 0; c < 25; ++c) src.ch[c][t] = static_cast<int32_t>(std::lround(y[c] * kAmp));
  }
}

// Whether the fixed-point angles pass through a documented clamp zone: an arc-tangent ratio of
// 32 or more (slightly widened for rounding of the arguments) or the arc-cosine's last
// high-resolution interval next to +-1.
bool in_clamp_zone(const Quat &q) {
  const double w = q.w, x = q.x, y = q.y, z = q.z;
  auto steep = [](double num, double den) { return std::fabs(num) >= 31.5 * std::fabs(den); };
  const bool pure_z = std::fabs(x) < 1e-9 && std::fabs(y) < 1e-9;
  const bool half = std::fabs(w) < 1e-9 && std::fabs(z) < 1e-9;
  if (pure_z || half) return steep(x * y + w * z, 0.5 * (w * w - x * x + y * y - z * z));
  const double cb = w * w - x * x + z * z - y * y;
  return steep(z * y - x * w, y * w + z * x) || steep(x * w + z * y, -(z * x - y * w)) ||
         std::fabs(cb) > 1 - 0.0234 / 4096 * 1.01;
}

Quat random_unit(ambifix_test::Rng &rng) {
  for (;;) {
    Quat q{rng.uniform() * 2 - 1, rng.uniform() * 2 - 1, rng.uniform() * 2 - 1, rng.uniform() * 2 - 1};
    const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    if (n > 0.1 && n <= 1) return {q.w / n, q.x / n, q.y / n, q.z / n};
  }
}

struct Worst {
  double outside = -400, inside = -400;
  int outside_count = 0, inside_count = 0;
  void add(bool zone, double db) {
    (zone ? inside : outside) = std::max(zone ? inside : outside, db);
    ++(zone ? inside_count : outside_count);
  }
};

// Quaternions near the clamp zones: turns about z near 90 degrees, tilts near 0 and near pi.
std::vector<Quat> zone_probes(ambifix_test::Rng &rng) {
  std::vector<Quat> v;
  for (int i = 0; i < 40; ++i) {
    const double a = (87.0 + 6.0 * rng.uniform()) * M_PI / 180 / 2;
    v.push_back({std::cos(a), 0, 0, std::sin(a) * (i & 1 ? 1 : -1)});
    const double tilt = 1e-3 * rng.uniform(), spin = rng.uniform() * M_PI;
    v.push_back({std::cos(spin) * std::cos(tilt), std::sin(tilt), 0, std::sin(spin) * std::cos(tilt)});
  }
  return v;
}

TEST(RotationPhysics, CalculatedParametersRotatePlaneWaves) {
  ambifix_test::Rng rng(ambifix_test::test_seed() + 11);
  std::vector<Quat> quats;
  for (int i = 0; i < 1000; ++i) quats.push_back(random_unit(rng));
  for (const Quat &q : zone_probes(rng)) quats.push_back(q);
  Worst worst[5];
  Planes par;
  int32_t *p[24];
  for (int i = 0; i < 24; ++i) p[i] = par.ch[i];
  for (const Quat &q : quats) {
    int32_t qi[4] = {q31(q.w), q31(q.x), q31(q.y), q31(q.z)};
    const Quat M{q.w, q.x, -q.y, -q.z};  // R(w, x, y, z) conjugated by a half turn about x
    const bool zone = in_clamp_zone(q);
    for (uint32_t order = 1; order <= 4; ++order) {
      ksa_amb_rot_param rp;
      ksa_amb_calculate_rotation_parameters(qi, &rp, order);
      ksa_amb_copy_rot_param(p, rp.param, 6 * order, F);
      Planes src, dst;
      fill_plane_waves(src);
      ksa_amb_rotate_frame(dst.ch, src.ch, p, order);
      const double db = error_db(dst, M, static_cast<int>(order));
      worst[order].add(zone, db);
      if (!zone) {
        ASSERT_LT(db, -90.0) << "order " << order << " q " << q.w << " " << q.x << " " << q.y << " " << q.z;
      }
    }
  }
  for (int order = 1; order <= 4; ++order) {
    std::printf("order %d: worst error outside clamp zones %.1f dB (%d), inside %.1f dB (%d)\n", order,
                worst[order].outside, worst[order].outside_count, worst[order].inside,
                worst[order].inside_count);
  }
  EXPECT_GT(worst[1].inside_count, 40);  // the probes reached the zones
}

TEST(RotationPhysics, OrientationSetterMapping) {
  ambifix_test::Rng rng(ambifix_test::test_seed() + 12);
  double worst = -400;
  int checked = 0;
  for (int i = 0; i < 300; ++i) {
    const Quat h = random_unit(rng);  // host quaternion: scalar h.w, vector (p1, p2, p3)
    ksa_amb_orientation payload{20, q31(h.x), q31(h.y), q31(h.z), q31(h.w)};
    for (uint32_t invert : {0u, 1u}) {
      // invert 0 applies the rotation of (p4; p3, p1, -p2) to the field, invert 1 its inverse.
      Quat M{h.w, h.z, h.x, -h.y};
      if (invert) M = {M.w, -M.x, -M.y, -M.z};
      // The stored quaternion (w, x, y, z) as the wrapper forms it, for the zone test.
      const Quat stored = invert ? Quat{h.w, -h.z, h.x, -h.y} : Quat{h.w, h.z, -h.x, h.y};
      if (in_clamp_zone(stored)) continue;
      ksa_amb_rotation_cfg cfg;
      ksa_amb_default_rotation_cfg_init(&cfg, 25);
      ksa_amb_set_rotation_cfg(&cfg, &payload, invert);
      Planes src, dst, par;
      int32_t *p[24], *out[25];
      for (int k = 0; k < 24; ++k) p[k] = par.ch[k];
      for (int c = 0; c < 25; ++c) out[c] = dst.ch[c];
      fill_plane_waves(src);
      ksa_amb_rotate_wrapper(out, src.ch, p, &cfg, F);
      const double db = error_db(dst, M, 4);
      worst = std::max(worst, db);
      ++checked;
      ASSERT_LT(db, -90.0) << "invert " << invert << " i " << i;
    }
  }
  std::printf("orientation setter: worst error %.1f dB over %d frames\n", worst, checked);
  EXPECT_GT(checked, 500);
}

TEST(RotationPhysics, PublishedTurnAboutZ) {
  // (cos 0.4, 0, 0, sin 0.4) turns a plane wave by -0.8 rad about z.
  int32_t q[4] = {q31(std::cos(0.4)), 0, 0, q31(std::sin(0.4))};
  ksa_amb_rot_param rp;
  ksa_amb_calculate_rotation_parameters(q, &rp, 1);
  Planes par, src, dst;
  int32_t *p[24];
  for (int i = 0; i < 24; ++i) p[i] = par.ch[i];
  ksa_amb_copy_rot_param(p, rp.param, 6, F);
  fill_plane_waves(src);
  ksa_amb_rotate_frame(dst.ch, src.ch, p, 1);
  EXPECT_LT(error_db(dst, Quat{std::cos(-0.4), 0, 0, std::sin(-0.4)}, 1), -90.0);
  EXPECT_GT(error_db(dst, Quat{std::cos(0.4), 0, 0, std::sin(0.4)}, 1), -10.0);
}

}  // namespace
