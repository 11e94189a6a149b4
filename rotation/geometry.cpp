// Quaternion and coordinate conversions for the host: conjugate, dot product, rotation of a
// point, difference of points, Cartesian to (r, azimuth, elevation) in Q16 degrees.
#include <cstdint>

#include "ambifix/rotation.h"
#include "ambifix/support.h"
#include "fixedpoint/math.h"
#include "fixedpoint/primitives.h"

namespace {

namespace fx = ambifix::fx;

inline int32_t neg(int32_t v) { return fx::ARM_s32_neg_s32_sat(v); }
// Exact product shifted right by 1.
inline int64_t M(int32_t a, int32_t b) { return fx::s64_mult_s32_s32_shift(a, b, 31); }
// Four M terms summed and shifted by 30; only bits 30..61 are kept, so a wrapping sum serves
// (four products of -2^31 reach 2^63).
inline int32_t G(int64_t a, int64_t b, int64_t c, int64_t d) {
  const uint64_t s = static_cast<uint64_t>(a) + static_cast<uint64_t>(b) + static_cast<uint64_t>(c) +
                     static_cast<uint64_t>(d);
  return static_cast<int32_t>(static_cast<uint32_t>(s >> 30));
}

// Square root of an exact non-negative 64-bit value, in its units.
int32_t root_of(uint64_t s) {
  const int b = 64 - static_cast<int>(fx::s32_cl0_s64(s));
  int32_t m, e;
  if (b > 31) {
    m = static_cast<int32_t>(s >> (b - 31));
    e = b - 32;
  } else {
    m = static_cast<int32_t>(s >> 1);
    e = 0;
  }
  return fx::sqrt_compute(m, e, 15);
}

uint64_t square(int32_t v) { return static_cast<uint64_t>(int64_t{v} * v); }

// Q31 radians to Q16 degrees.
int32_t degrees(int64_t theta) {
  const int32_t q29 = static_cast<int32_t>(theta >> 2);
  return static_cast<int32_t>((int64_t{q29} * 3754936) >> 29);
}

constexpr int32_t k180 = 0xB40000;
constexpr int32_t k360 = 0x1680000;

}  // namespace

extern "C" AMBIFIX_API int32_t quat_conjugate(int32_t *q) {
  q[1] = neg(q[1]);
  q[2] = neg(q[2]);
  q[3] = neg(q[3]);
  return 0;
}

extern "C" AMBIFIX_API int32_t s32q16_mac_4x4_s32q16_s32q31(int32_t *out, int32_t *a, int32_t *b) {
  out[0] = G(M(a[0], b[0]), M(a[1], b[1]), M(a[2], b[2]), M(a[3], b[3]));
  return 0;
}

extern "C" AMBIFIX_API int32_t cart_rotate_quat(int32_t *q, int32_t *p) {
  const int32_t w = q[0], x = q[1], y = q[2], z = q[3];
  const int32_t px = p[0], py = p[1], pz = p[2];
  // t = (0, p) * conj(q)
  const int32_t t0 = G(M(0, w), M(neg(px), neg(x)), M(neg(py), neg(y)), M(neg(pz), neg(z)));
  const int32_t tx = G(M(0, neg(x)), M(px, w), M(neg(pz), neg(y)), M(py, neg(z)));
  const int32_t ty = G(M(py, w), M(pz, neg(x)), M(0, neg(y)), M(neg(px), neg(z)));
  const int32_t tz = G(M(pz, w), M(neg(py), neg(x)), M(px, neg(y)), M(0, neg(z)));
  // p = vector part of q * t
  p[0] = G(M(x, t0), M(w, tx), M(neg(z), ty), M(y, tz));
  p[1] = G(M(y, t0), M(z, tx), M(w, ty), M(neg(x), tz));
  p[2] = G(M(z, t0), M(neg(y), tx), M(x, ty), M(w, tz));
  return 0;
}

extern "C" AMBIFIX_API int32_t carta_minus_cartb(int32_t *out, int32_t *a, int32_t *b) {
  for (int i = 0; i < 3; ++i)
    out[i] = static_cast<int32_t>(static_cast<uint32_t>(a[i]) + static_cast<uint32_t>(neg(b[i])));
  return 0;
}

extern "C" AMBIFIX_API int32_t cart_to_spher(int32_t *p, int32_t *out, int32_t azimuth_offset) {
  const int32_t x = p[0], y = p[1], z = p[2];
  const int32_t r_xy = root_of(square(x) + square(y));
  out[0] = root_of(square(r_xy) + square(z));
  const int64_t elevation = high_precision_atan2(z, r_xy);
  const int64_t azimuth = high_precision_atan2(y, x);
  int32_t az = degrees(azimuth);
  out[2] = degrees(elevation);
  if (x != 0 || y != 0)
    az = static_cast<int32_t>(static_cast<uint32_t>(az) +
                              static_cast<uint32_t>(fx::ARM_s32_shl_s32_sat(azimuth_offset, 16)));
  if (az > k180) az = fx::ARM_s32_add_s32_s32_sat(az, -k360);
  if (az < -k180) az = fx::ARM_s32_add_s32_s32_sat(az, k360);
  out[1] = az;
  return 0;
}

extern "C" AMBIFIX_API int32_t quat_cart_to_spher(int32_t *q, int32_t *p, int32_t *out,
                                                  int32_t azimuth_offset) {
  int32_t lq[4], lp[3];
  memscpy(lq, sizeof lq, q, 16);
  memscpy(lp, sizeof lp, p, 12);
  quat_conjugate(lq);
  cart_rotate_quat(lq, lp);
  // The point's frame has its second axis vertical; cart_to_spher takes the third.
  const int32_t t = lp[1];
  lp[1] = lp[2];
  lp[2] = t;
  return cart_to_spher(lp, out, azimuth_offset);
}
