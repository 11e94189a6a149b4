// Packed complex and lane operations against plain 64-bit reference models on boundary-heavy
// inputs, plus the published cases.
#include <gtest/gtest.h>

#include <cstdint>

#include "ambifix/fixedpoint.h"
#include "testkit/values.h"

namespace {

using ambifix_test::Rng;

// ---- Reference model: exact integers, saturation by comparison.
int64_t sat(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }
// The result stays 64 bits wide after clamping, so later sums in the model cannot overflow a
// narrow type.
int64_t s16(int64_t v) { return sat(v, INT16_MIN, INT16_MAX); }
int64_t s32(int64_t v) { return sat(v, INT32_MIN, INT32_MAX); }
// C++ division truncates toward zero, so one is taken off when there is a remainder and the signs
// differ: -5 / 2 is -2, corrected to -3.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
// The rounded 32-by-16 product by halves: x y / 32768 rounded half up, except that the high
// term saturates on its own first (x_hi = y = -32768 lands one below the exact value).
int64_t m(int64_t x, int64_t y) {
  // Flooring keeps lo in 0..65535 and leaves the sign in hi. For x = 65537, y = 16384, both hi and
  // lo are 1: the low term rounds to 1, the high term is 32768, and the sum 32769 is 32768.5
  // rounded up.
  const int64_t hi = floor_div(x, 65536), lo = x - hi * 65536;
  return s32(floor_div(lo * y + 16384, 32768) + s32(2 * hi * y));
}
// High half of sat32(v + 32768).
int64_t r16(int64_t v) { return floor_div(s32(v + 32768), 65536); }
int64_t neg16(int64_t v) { return s16(-v); }
int64_t neg32(int64_t v) { return s32(-v); }
// Saturating shift: left by n (saturating) or right by -n (flooring); |n| <= 40 here.
int64_t shl(int64_t x, int64_t n) {
  if (n >= 0) {
    // Large counts are settled by sign because the multiplication below would overflow 64 bits;
    // with n at most 31 it stays within 2^62.
    if (n >= 32) return x == 0 ? 0 : x < 0 ? INT32_MIN : INT32_MAX;
    return s32(x * (int64_t{1} << n));
  }
  return -n >= 32 ? (x < 0 ? -1 : 0) : floor_div(x, int64_t{1} << -n);
}
// Ties to even: the even one of the two neighbours of an odd s / 2.
int64_t half_even(int64_t s) {
  // The floor is the lower neighbour, so an odd one moves up: 3 gives 1, then 2; 5 gives 2 and
  // stays; -5 gives -3, then -2.
  const int64_t q = floor_div(s, 2);
  return (s % 2 != 0 && q % 2 != 0) ? q + 1 : q;
}

// Both parts are widened to 64 bits so that products and their sums are exact before the model
// clamps them.
struct C {
  int64_t re, im;
};
// The real part is the low half and the imaginary part the high half. The 16-bit casts restore the
// signs: 0xFFFF0001 splits into 1 and -1.
C split32(int32_t w) {
  return {static_cast<int16_t>(w & 0xFFFF), static_cast<int16_t>(static_cast<uint32_t>(w) >> 16)};
}
C split64(int64_t w) {
  return {static_cast<int32_t>(static_cast<uint64_t>(w) & 0xFFFFFFFFu),
          static_cast<int32_t>(static_cast<uint64_t>(w) >> 32)};
}
// The mask stops a negative real part from spreading its sign bits over the imaginary half. Values
// are cut, not clamped, so callers must saturate first wherever the operation does.
int32_t join32(int64_t re, int64_t im) {
  return static_cast<int32_t>((static_cast<uint32_t>(re) & 0xFFFFu) | (static_cast<uint32_t>(im) << 16));
}
int64_t join64(int64_t re, int64_t im) {
  return static_cast<int64_t>((static_cast<uint64_t>(re) & 0xFFFFFFFFu) | (static_cast<uint64_t>(im) << 32));
}
// Keeps the low 32 bits as a signed value, the model for operations that wrap.
int64_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

int32_t rand_c32(Rng &rng) { return join32(rng.boundary_heavy<int16_t>(), rng.boundary_heavy<int16_t>()); }
int64_t rand_c64(Rng &rng) { return join64(rng.boundary_heavy<int32_t>(), rng.boundary_heavy<int32_t>()); }

constexpr int kCases = 100000;

TEST(ComplexOps, PublishedCases) {
  EXPECT_EQ(static_cast<uint32_t>(c32_complex_s16_s16(1, -1)), 0xFFFF0001u);
  EXPECT_EQ(static_cast<uint32_t>(s32_complex_s16_s16(1, -1)), 0xFFFF0001u);
  EXPECT_EQ(c32_add_c32_c32_sat(join32(32767, -32768), join32(1, -1)), join32(32767, -32768));
  // Ties go to the even neighbour for both signs: 1.5 gives 2, 0.5 gives 0 and 2.5 gives 2.
  EXPECT_EQ(c32_avrg_c32_c32_rnd(join32(3, -3), 0), join32(2, -2));
  EXPECT_EQ(c32_avrg_c32_c32_rnd(join32(1, -1), 0), join32(0, 0));
  EXPECT_EQ(c32_avrg_c32_c32_rnd(join32(5, -5), 0), join32(2, -2));
  EXPECT_EQ(c32_avrg_c32_c32_rnd(join32(32767, -32768), join32(32767, -32768)), join32(32767, -32768));
  // Half of 32767 + 32768 is 32767.5, which rounds to the even 32768 and then has to clamp.
  EXPECT_EQ(c32_avrg_c32_c32neg_rnd(join32(32767, 0), join32(-32768, 0)), join32(32767, 0));
  EXPECT_EQ(s32_complex_conjugate_sat_s32(join32(5, -32768)), join32(5, 32767));
  EXPECT_EQ(c32_mult_c32_c32(join32(-32768, 0), join32(-32768, 0)), join32(32767, 0));
  EXPECT_EQ(c32_mult_c32_c32(join32(16384, 0), join32(0, 16384)), join32(0, 8192));
  const int64_t x = join64(INT32_MIN, -1);
  const int32_t w = join32(32767, -32768);
  // The imaginary part is 2^31 from the first product plus -1 from the second. This form and the
  // next keep 2^31 exact and reach 2147483647; the plain form clamps the product first and ends
  // one lower.
  EXPECT_EQ(split64(c64_mult_c64_c32_rnd_sat_q6(x, w)).im, 2147483647);
  EXPECT_EQ(split64(s64_complex_mult_rnd_sat_s64_s32(x, w)).im, 2147483647);
  EXPECT_EQ(split64(c64_mult_c64_c32_rnd_sat(x, w)).im, 2147483646);
  EXPECT_EQ(s64_complex_neg_average_s64_s64_sat(join64(2147483647, 0), join64(INT32_MIN, 0)),
            join64(2147483647, 0));
  EXPECT_EQ(s64_complex_average_s64_s64(join64(3, -3), 0), join64(2, -2));
  EXPECT_EQ(s64_complex_average_s64_s64(join64(-1, 1), 0), 0);
  // A negative count shifts left, and the lane wraps to 0x8000 instead of saturating.
  EXPECT_EQ(v64_vasrh_v64(0x4000, -1), 0x8000);
  EXPECT_EQ(static_cast<uint64_t>(v64_vsplath_s32(0x12345678)), 0x5678567856785678u);
}

TEST(ComplexOps, Q15AddSubAverageConjugate) {
  // Each test seeds its own generator, so its inputs do not depend on which other tests run.
  Rng rng(21);
  for (int i = 0; i < kCases; ++i) {
    const int32_t a = rand_c32(rng), b = rand_c32(rng);
    const C x = split32(a), y = split32(b);
    ASSERT_EQ(c32_add_c32_c32_sat(a, b), join32(s16(x.re + y.re), s16(x.im + y.im))) << a << " " << b;
    ASSERT_EQ(c32_sub_c32_c32_sat(a, b), join32(s16(x.re - y.re), s16(x.im - y.im))) << a << " " << b;
    ASSERT_EQ(c32_avrg_c32_c32_rnd(a, b), join32(half_even(x.re + y.re), half_even(x.im + y.im)))
        << a << " " << b;
    // The average of a sum fits 16 bits by itself, but half of a difference can round to 32768, so
    // just this form needs the clamp.
    ASSERT_EQ(c32_avrg_c32_c32neg_rnd(a, b), join32(s16(half_even(x.re - y.re)), s16(half_even(x.im - y.im))))
        << a << " " << b;
    ASSERT_EQ(s32_complex_conjugate_sat_s32(a), join32(x.re, neg16(x.im))) << a;
    ASSERT_EQ(c32_complex_s16_s16(static_cast<int16_t>(x.re), static_cast<int16_t>(x.im)), a);
  }
}

TEST(ComplexOps, Q15Products) {
  Rng rng(22);
  for (int i = 0; i < kCases; ++i) {
    const int32_t a = rand_c32(rng), b = rand_c32(rng);
    const C x = split32(a), y = split32(b);
    // Sum saturated, then doubled with saturation, then rounded.
    const int64_t re = s32(2 * s32(x.re * y.re - x.im * y.im)), im = s32(2 * s32(x.re * y.im + x.im * y.re));
    // The 64-bit form returns the doubled parts as they are; the 32-bit form rounds the same
    // values to their high halves.
    ASSERT_EQ(c32_mult_c32_c32(a, b), join32(r16(re), r16(im))) << a << " " << b;
    ASSERT_EQ(c64_mult_c32_c32(a, b), join64(re, im)) << a << " " << b;
    // The conjugate is formed first, with saturation, so an imaginary part of -32768 enters the
    // products as 32767, not 32768.
    const int64_t t = neg16(y.im);
    ASSERT_EQ(c32_mult_c32_c32conj(a, b),
              join32(r16(s32(2 * s32(x.re * y.re - x.im * t))), r16(s32(2 * s32(x.re * t + x.im * y.re)))))
        << a << " " << b;
    // One saturation of the exact doubled sum plus the rounding half.
    ASSERT_EQ(s32_complex_mult_rnd_sat_s32_s32(a, b),
              join32(floor_div(s32(2 * (x.re * y.re - x.im * y.im) + 32768), 65536),
                     floor_div(s32(2 * (x.re * y.im + x.im * y.re) + 32768), 65536)))
        << a << " " << b;
  }
}

TEST(ComplexOps, ScaledProducts) {
  Rng rng(23);
  for (int i = 0; i < kCases; ++i) {
    const int32_t a = rand_c32(rng);
    const int64_t x64 = rand_c64(rng);
    const C x = split32(a), X = split64(x64);
    const int16_t s = rng.boundary_heavy<int16_t>();
    const int32_t s32v = rng.boundary_heavy<int32_t>();
    const int32_t n = static_cast<int32_t>(rng.range(-40, 40));
    // The product clamps before the shift, and the order shows: -32768 by -32768 with n = -16
    // clamps to 2147483647, shifts to 32767 and rounds to 0, while an unclamped 2^31 would round
    // to 1.
    ASSERT_EQ(c32_mult_c32_s16_shift_sat(a, s, n),
              join32(r16(shl(s32(2 * x.re * s), n)), r16(shl(s32(2 * x.im * s), n))))
        << a << " " << s << " " << n;
    ASSERT_EQ(c32_mult_c32_s32_shift_sat(a, s32v, n),
              join32(r16(shl(m(s32v, x.re), n)), r16(shl(m(s32v, x.im), n))))
        << a << " " << s32v << " " << n;
    ASSERT_EQ(c64_mult_c32_s16_sat(a, s), join64(s32(2 * x.re * s), s32(2 * x.im * s))) << a << " " << s;
    // Both parts keep 32 bits here, so nothing is rounded to a high half after the shift.
    ASSERT_EQ(c64_mult_c64_s16_shift_sat(x64, s, n), join64(shl(m(X.re, s), n), shl(m(X.im, s), n)))
        << x64 << " " << s << " " << n;
  }
}

TEST(ComplexOps, Q31ByTwiddle) {
  Rng rng(24);
  for (int i = 0; i < kCases; ++i) {
    int64_t x64 = rand_c64(rng);
    int32_t w = rand_c32(rng);
    // Every sixteenth case sets just the two halves that matter; the other two stay random so that
    // the sums around the special product still vary.
    if (i % 16 == 0) {  // force the one product that only the negated forms count exactly
      x64 = join64(INT32_MIN, split64(x64).im);
      w = join32(split32(w).re, -32768);
    }
    const C X = split64(x64), W = split32(w);
    // The plain form subtracts the rounded product in the real part and clamps once per sum.
    ASSERT_EQ(c64_mult_c64_c32_rnd_sat(x64, w),
              join64(s32(m(X.re, W.re) - m(X.im, W.im)), s32(m(X.re, W.im) + m(X.im, W.re))))
        << x64 << " " << w;
    // The exact product of the real part by the imaginary twiddle: 2^31 for -2^31 by -32768.
    const bool special = X.re == INT32_MIN && W.im == -32768;
    const int64_t p_re_wim = special ? (int64_t{1} << 31) : m(X.re, W.im);
    // Negating before the product is not the same as subtracting after it, because ties round up:
    // for 1 by 16384, subtracting gives -1, but -1 by 16384 gives 0. Negation also turns -2^31
    // into 2^31 - 1.
    const int64_t re_sum = m(X.re, W.re) + m(neg32(X.im), W.im);
    const int64_t im_sum = m(X.im, W.re) + p_re_wim;
    ASSERT_EQ(c64_mult_c64_c32_rnd_sat_q6(x64, w), join64(s32(re_sum), s32(im_sum))) << x64 << " " << w;
    // The sums match the form above, but here they wrap to 32 bits; the imaginary sum clamps just
    // in the special case.
    ASSERT_EQ(s64_complex_mult_rnd_sat_s64_s32(x64, w),
              join64(wrap32(re_sum), special ? s32(im_sum) : wrap32(im_sum)))
        << x64 << " " << w;
  }
}

TEST(ComplexOps, Q31Averages) {
  Rng rng(25);
  for (int i = 0; i < kCases; ++i) {
    const int64_t a = rand_c64(rng), b = rand_c64(rng);
    const C x = split64(a), y = split64(b);
    ASSERT_EQ(s64_complex_average_s64_s64(a, b), join64(half_even(x.re + y.re), half_even(x.im + y.im)));
    ASSERT_EQ(s64_complex_neg_average_s64_s64_sat(a, b),
              join64(s32(half_even(x.re - y.re)), s32(half_even(x.im - y.im))));
  }
}

int64_t lane(int64_t v, int k) { return static_cast<int16_t>(static_cast<uint64_t>(v) >> (16 * k)); }
// Lane 0 is the lowest 16 bits. Each value is masked so that a negative lane leaves the higher
// ones alone.
int64_t join_lanes(const int64_t (&l)[4]) {
  uint64_t v = 0;
  for (int k = 0; k < 4; ++k) v |= (static_cast<uint64_t>(l[k]) & 0xFFFFu) << (16 * k);
  return static_cast<int64_t>(v);
}
int64_t rand_v64(Rng &rng) {
  // A braced list is evaluated left to right, so the lanes are drawn in order from 0 to 3.
  const int64_t l[4] = {rng.boundary_heavy<int16_t>(), rng.boundary_heavy<int16_t>(),
                        rng.boundary_heavy<int16_t>(), rng.boundary_heavy<int16_t>()};
  return join_lanes(l);
}

TEST(LaneOps, AgainstReference) {
  Rng rng(26);
  for (int i = 0; i < kCases; ++i) {
    // Dividing by 4 leaves headroom: the four lane products add at most 2^32, so the 64-bit sums
    // below cannot overflow.
    const int64_t a = rand_v64(rng), b = rand_v64(rng), acc = rng.boundary_heavy<int64_t>() / 4;
    const int32_t n = static_cast<int32_t>(rng.range(-40, 40));
    int64_t add[4], sub[4], sh[4];
    for (int k = 0; k < 4; ++k) {
      add[k] = s16(lane(a, k) + lane(b, k));
      sub[k] = s16(lane(a, k) - lane(b, k));
      // Positive counts shift right, rounding down, and from 16 on leave just the sign. Negative
      // counts shift left and drop the bits pushed out of the lane, which leaves 0 from 16 on.
      sh[k] =
          n >= 0
              ? (n >= 16 ? (lane(a, k) < 0 ? -1 : 0) : floor_div(lane(a, k), int64_t{1} << n))
              : (-n >= 16 ? 0 : static_cast<int16_t>(static_cast<uint16_t>(lane(a, k) * (int64_t{1} << -n))));
    }
    ASSERT_EQ(v64_vaddh_v64_v64_sat(a, b), join_lanes(add));
    ASSERT_EQ(v64_vsubh_v64_v64_sat(a, b), join_lanes(sub));
    ASSERT_EQ(v64_vasrh_v64(a, n), join_lanes(sh)) << a << " " << n;
    const int32_t x32 = static_cast<int32_t>(a);
    const int64_t splat[4] = {lane(a, 0), lane(a, 0), lane(a, 0), lane(a, 0)};
    ASSERT_EQ(v64_vsplath_s32(x32), join_lanes(splat));
    const int32_t b32 = static_cast<int32_t>(b);
    // The products are not doubled, so even -32768 by -32768 is 2^30 and fits its 32-bit half.
    ASSERT_EQ(v64_vmpyh_v32_v32_sat(x32, b32), join64(lane(a, 0) * lane(b, 0), lane(a, 1) * lane(b, 1)));
    int64_t dot = acc;
    for (int k = 0; k < 4; ++k) dot += lane(a, k) * lane(b, k);
    ASSERT_EQ(s64_vrmpyhacc_v64_v64(acc, a, b), dot);
    // Two s32 words by lanes 0 and 2 (even) or 1 and 3 (odd), each product cut to 32 bits.
    const int64_t w = rand_c64(rng);
    const C wp = split64(w);
    // Each product is cut before it is added, so the cut cannot be moved to the sum: 2^30 by 4 is
    // 2^32 and adds 0 to the accumulator.
    ASSERT_EQ(s64_vrmpywehacc_v64_v64(acc, w, b),
              acc + wrap32(wp.re * lane(b, 0)) + wrap32(wp.im * lane(b, 2)));
    ASSERT_EQ(s64_vrmpywohacc_v64_v64(acc, w, b),
              acc + wrap32(wp.re * lane(b, 1)) + wrap32(wp.im * lane(b, 3)));
  }
  // -2^31 by -32768 wraps to -2^31 * -32768 mod 2^32 = 0 in the word products.
  EXPECT_EQ(s64_vrmpywehacc_v64_v64(5, join64(INT32_MIN, INT32_MIN), join_lanes({-32768, 0, -32768, 0})), 5);
  EXPECT_EQ(v64_vmpyh_v32_v32_sat(join32(-32768, -32768), join32(-32768, 32767)),
            join64(1 << 30, -32768 * 32767));
}

}  // namespace
