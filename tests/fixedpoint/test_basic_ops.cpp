// The basic operations against references written here from their definitions: exact 64-bit
// arithmetic, floor division for right shifts, saturation by explicit comparison. Inputs are
// every pair of boundary values plus boundary-heavy random ones, and every value of a 16-bit
// domain. None of these functions may touch the overflow flag.
#include <gtest/gtest.h>

#include <cstdint>

#include "ambifix/fixedpoint.h"
#include "fixedpoint/primitives.h"
#include "fx_reference.h"

using namespace fxref;
using ambifix_test::boundary_values;
using ambifix_test::edge_then_random;
using ambifix_test::Rng;

namespace {

class BasicRef : public ::testing::Test {
 protected:
  void SetUp() override {
    giOverflow = 0;
    giOldOverflow = 0;
  }
  void TearDown() override {
    EXPECT_EQ(giOverflow, 0) << "the overflow flag was raised";
    EXPECT_EQ(giOldOverflow, 0);
  }
};

// Bit k of x (k in 0..31).
int64_t bit(int64_t x, int k) { return floor_pow2(x, k) & 1; }

// ---- saturation, rounding, extraction, deposit ----

TEST_F(BasicRef, SaturateRoundExtract32) {
  for (int32_t x : edge_then_random<int32_t>(kRandomCases)) {
    FX_EXPECT_SAME(ARM_s16_saturate_s32(x), clamp16(x), x);
    FX_EXPECT_SAME(ARM_s16_round_s32_sat(x), floor_div(clamp32(int64_t{x} + 32768), 65536), x);
    FX_EXPECT_SAME(ARM_s16_extract_s32_l(x), wrap16(x), x);
    FX_EXPECT_SAME(ARM_s16_extract_s32_h(x), floor_div(x, 65536), x);
  }
}

TEST_F(BasicRef, SaturateExtract64) {
  for (int64_t x : edge_then_random<int64_t>(kRandomCases)) {
    FX_EXPECT_SAME(ARM_s32_saturate_s64(x), clamp32(x), x);
    FX_EXPECT_SAME(s16_extract_s64_h_sat(x), floor_div(clamp32(x), 65536), x);
    // The low word plus a half unit, modulo 2^32, then its high half.
    const int32_t w = wrap32(int64_t{wrap32(x)} + 32768);
    FX_EXPECT_SAME(s16_extract_s64_h_rnd(x), floor_div(w, 65536), x);
  }
}

TEST_F(BasicRef, Exhaustive16BitUnary) {
  for (int32_t v = INT16_MIN; v <= INT16_MAX; ++v) {
    const int16_t x = static_cast<int16_t>(v);
    FX_EXPECT_SAME(s32_deposit_s16_l(x), v, v);
    FX_EXPECT_SAME(s32_deposit_s16_h(x), int64_t{v} * 65536, v);
    FX_EXPECT_SAME(ARM_u16_abs_s16_sat(x), clamp16(v < 0 ? -v : v), v);
    // Redundant sign bits: the largest k with x * 2^k still in the s16 range.
    int k = 0;
    while (v != 0 && k < 15 && clamp16(int64_t{v} << (k + 1)) == (int64_t{v} << (k + 1))) ++k;
    FX_EXPECT_SAME(ARM_s16_norm_s16(x), k, v);
  }
}

// ---- addition, subtraction, negation ----

TEST_F(BasicRef, AddSubNeg32) {
  for (const auto &ab : pairs<int32_t, int32_t>(kRandomCases)) {
    const auto a = ab.first;
    const auto b = ab.second;
    FX_EXPECT_SAME(ARM_s32_add_s32_s32_sat(a, b), clamp32(int64_t{a} + b), a << " " << b);
    FX_EXPECT_SAME(ARM_s32_sub_s32_s32_sat(a, b), clamp32(int64_t{a} - b), a << " " << b);
  }
  for (int32_t x : edge_then_random<int32_t>(kRandomCases))
    FX_EXPECT_SAME(ARM_s32_neg_s32_sat(x), clamp32(-int64_t{x}), x);
}

TEST_F(BasicRef, AddSub16AndLanes) {
  for (const auto &ab : pairs<int16_t, int16_t>(kRandomCases)) {
    const auto a = ab.first;
    const auto b = ab.second;
    FX_EXPECT_SAME(s16_add_s16_s16_sat(a, b), clamp16(a + b), a << " " << b);
    FX_EXPECT_SAME(s16_sub_s16_s16_sat(a, b), clamp16(a - b), a << " " << b);
  }
  // Lane 0 and lane 1 from the words by floor division; the result word rebuilt by arithmetic.
  for (const auto &ab : pairs<int32_t, int32_t>(kRandomCases)) {
    const auto a = ab.first;
    const auto b = ab.second;
    const int64_t a0 = wrap16(a), a1 = floor_div(a, 65536), b0 = wrap16(b), b1 = floor_div(b, 65536);
    const auto word = [](int64_t lo, int64_t hi) { return wrap32(hi * 65536 + (lo & 0xFFFF)); };
    FX_EXPECT_SAME(ARM_s16_add_s16_s16_sat(a, b), word(clamp16(a0 + b0), clamp16(a1 + b1)), a << " " << b);
    FX_EXPECT_SAME(ARM_s16_sub_s16_s16_sat(a, b), word(clamp16(a0 - b0), clamp16(a1 - b1)), a << " " << b);
  }
  // A single s16 operand pair lands in the low lane.
  EXPECT_EQ(static_cast<int16_t>(ARM_s16_add_s16_s16_sat(30000, 10000)), 32767);
  EXPECT_EQ(static_cast<int16_t>(ARM_s16_sub_s16_s16_sat(-30000, 10000)), -32768);
}

// ---- shifts ----

// x * 2^m saturated to the s32 bounds (any non-zero x saturates once m reaches 32).
int64_t shl_sat_ref(int64_t x, int64_t m) {
  if (x == 0) return 0;
  if (m >= 32) return x < 0 ? INT32_MIN : INT32_MAX;
  return clamp32(x * (int64_t{1} << m));
}
int64_t shl32_ref(int64_t x, int64_t n) { return n >= 0 ? shl_sat_ref(x, n) : floor_pow2(x, -n); }
// The 16-bit form: bounds -32768 and 32767.
int64_t shl16_ref(int64_t x, int64_t n) {
  if (n < 0) return floor_pow2(x, -n);
  if (x == 0) return 0;
  if (n >= 16) return x < 0 ? INT16_MIN : INT16_MAX;
  return clamp16(x * (int64_t{1} << n));
}

TEST_F(BasicRef, Shifts32) {
  Rng rng;
  for (int32_t x : edge_then_random<int32_t>(kRandomCases)) {
    const int32_t n = shift_count(rng);
    if (n > 255 || n < -255) continue;  // only the low 8 bits of a count are defined
    const int64_t n64 = n;
    FX_EXPECT_SAME(ARM_s32_shl_s32_sat(x, n), shl32_ref(x, n64), x << " " << n);
    FX_EXPECT_SAME(ARM_s32_shr_s32_sat(x, n), shl32_ref(x, -n64), x << " " << n);
    const int64_t rnd = n >= 0    ? shl32_ref(x, n64)
                        : n < -31 ? 0
                                  : clamp32(floor_pow2(x, -n64) + bit(x, -n - 1));
    FX_EXPECT_SAME(s32_shl_s32_rnd_sat(x, n), rnd, x << " " << n);
    FX_EXPECT_SAME(L_shift_r(x, static_cast<int16_t>(n)), rnd, x << " " << n);
  }
}

TEST_F(BasicRef, RoundingShiftFor16BitCounts) {
  // Every 16-bit count, on a few values of each kind.
  for (int32_t x : {0, 1, -1, 5, -5, INT32_MAX, INT32_MIN, 0x12345678, -0x12345678}) {
    for (int32_t n = INT16_MIN; n <= INT16_MAX; ++n) {
      const int64_t want = n >= 0    ? shl_sat_ref(x, n)
                           : n < -31 ? 0
                                     : clamp32(floor_pow2(x, -int64_t{n}) + bit(x, -n - 1));
      if (n > 255) continue;
      FX_EXPECT_SAME(L_shift_r(x, static_cast<int16_t>(n)), want, x << " " << n);
    }
  }
}

TEST_F(BasicRef, Shifts16Exhaustive) {
  for (int32_t n : {-255, -40, -17, -16, -15, -14, -9, -8, -3, -2, -1, 0,  1,
                    2,    3,   7,   8,   14,  15,  16, 17, 31, 32, 40, 255}) {
    for (int32_t v = INT16_MIN; v <= INT16_MAX; ++v) {
      const int16_t x = static_cast<int16_t>(v);
      FX_EXPECT_SAME(ARM_s16_shl_s16_sat(x, n), shl16_ref(v, n), v << " " << n);
      FX_EXPECT_SAME(ARM_s16_shr_s16_sat(x, n), shl16_ref(v, -int64_t{n}), v << " " << n);
      const int64_t rnd = n >= 0    ? shl16_ref(v, n)
                          : n < -15 ? 0
                                    : clamp16(floor_pow2(v, -int64_t{n}) + bit(v, -n - 1));
      FX_EXPECT_SAME(s16_shl_s16_sat_rnd(x, n), rnd, v << " " << n);
    }
  }
}

TEST_F(BasicRef, AccumulatingShifts) {
  Rng rng;
  for (const auto &ab : pairs<int32_t, int32_t>(kRandomCases)) {
    const auto acc = ab.first;
    const auto x = ab.second;
    // Counts 0..31 mostly; sometimes any u32 (negative counts read as large unsigned ones).
    const uint32_t n =
        rng.below(4) == 0 ? rng.boundary_heavy<uint32_t>() : static_cast<uint32_t>(rng.below(32));
    const int64_t asr = n <= 31 ? wrap32(acc + floor_pow2(x, n)) : acc;
    FX_EXPECT_SAME(s32_accu_asr_s32_imm5(acc, x, n), asr, acc << " " << x << " " << n);
    int64_t asl = acc;
    if (n <= 31)
      asl = wrap32(acc + int64_t{wrap32(int64_t{x} * (int64_t{1} << n))});
    else if (x > 0)
      asl = clamp32(int64_t{acc} + INT32_MAX);
    else if (x < 0)
      asl = clamp32(int64_t{acc} + INT32_MIN);
    FX_EXPECT_SAME(s32_accu_asl_s32_imm5(acc, x, n), asl, acc << " " << x << " " << n);
  }
}

// ---- normalisation and bit counting ----

TEST_F(BasicRef, Normalisation) {
  for (int32_t x : edge_then_random<int32_t>(kRandomCases)) {
    int k = 0;
    while (x != 0 && k < 31 &&
           clamp32(int64_t{x} * (int64_t{1} << (k + 1))) == int64_t{x} * (int64_t{1} << (k + 1)))
      ++k;
    FX_EXPECT_SAME(ARM_s16_norm_s32(x), k, x);
    int zeros = 0;
    while (zeros < 32 && bit(static_cast<uint32_t>(x), 31 - zeros) == 0) ++zeros;
    int ones = 0;
    while (ones < 32 && bit(static_cast<uint32_t>(x), 31 - ones) == 1) ++ones;
    FX_EXPECT_SAME(cl0(x), zeros, x);
    FX_EXPECT_SAME(s32_cl0_s32(static_cast<uint32_t>(x)), zeros, x);
    FX_EXPECT_SAME(s32_cl1_s32(x), ones, x);
    if (x > 0) FX_EXPECT_SAME(cl0(x), k + 1, x);
  }
}

// The 64-bit normalisation, literally as a loop of single shifts.
int64_t norm64_ref(int64_t x) {
  if (x == 0) return 0;
  int64_t k = 0;
  while (x >= -0x7FFFFFFF && x <= 0x7FFFFFFE) {
    x *= 2;
    ++k;
  }
  while (x < INT32_MIN || x > INT32_MAX) {
    x = floor_div(x, 2);
    --k;
  }
  return k;
}

TEST_F(BasicRef, Normalisation64AndCounts64) {
  for (int64_t x : edge_then_random<int64_t>(kRandomCases)) {
    FX_EXPECT_SAME(s16_norm_s64(x), norm64_ref(x), x);
    const uint64_t u = static_cast<uint64_t>(x);
    int zeros = 0;
    while (zeros < 64 && ((u >> (63 - zeros)) & 1) == 0) ++zeros;
    int ones = 0;
    while (ones < 64 && ((u >> (63 - ones)) & 1) == 1) ++ones;
    FX_EXPECT_SAME(s32_cl0_s64(u), zeros, x);
    FX_EXPECT_SAME(s32_cl1_s64(x), ones, x);
  }
}

TEST_F(BasicRef, BitReversal) {
  Rng rng;
  for (uint32_t x : edge_then_random<uint32_t>(kRandomCases)) {
    const int32_t n =
        rng.below(8) == 0 ? rng.boundary_heavy<int32_t>() : static_cast<int32_t>(rng.range(-3, 70));
    // Produce n bits, most significant first: bit i of x for i < 32, the sign bit above,
    // keeping the last 32 produced.
    uint64_t r = 0;
    if (n >= 1) {
      const int64_t first = n > 64 ? n - 64 : 0;  // earlier bits leave the 32-bit result anyway
      for (int64_t i = first; i < n; ++i) {
        const uint64_t b = i < 32 ? (x >> i) & 1u : x >> 31;
        r = ((r << 1) | b) & 0xFFFFFFFFu;
      }
    }
    FX_EXPECT_SAME(s32_bitrev_s32(x, n), r, x << " " << n);
  }
}

// ---- 32-bit products ----

TEST_F(BasicRef, Products16x16) {
  for (const auto &ab : pairs<int16_t, int16_t>(kRandomCases)) {
    const auto a = ab.first;
    const auto b = ab.second;
    const int64_t p = int64_t{a} * b;
    FX_EXPECT_SAME(ARM_s32_mult_s16_s16(a, b), p, a << " " << b);
    FX_EXPECT_SAME(ARM_s32_mult_s16_s16_shift_sat(a, b), clamp32(2 * p), a << " " << b);
    FX_EXPECT_SAME(s16_mult_s16_s16_shift_sat(a, b), floor_div(clamp32(2 * p), 65536), a << " " << b);
    const uint16_t ub = static_cast<uint16_t>(b);
    FX_EXPECT_SAME(ARM_s32_mult_s16_u16(a, ub), int64_t{a} * ub, a << " " << ub);
    const uint16_t ua = static_cast<uint16_t>(a);
    FX_EXPECT_SAME(ARM_u32_mult_u16_u16(ua, ub), int64_t{ua} * ub, ua << " " << ub);
  }
}

// The split-halves products: H = 2 x_hi y, saturated (only upwards: x_hi = y = -32768), plus
// the low half's product scaled by 2^-15 (with a half unit for the rounded form).
int64_t split_product_ref(int32_t x, int16_t y, bool rounded) {
  const int64_t x_hi = floor_div(x, 65536), x_lo = x - x_hi * 65536;
  const int64_t h = clamp32(2 * x_hi * y);
  const int64_t l = floor_div(x_lo * y + (rounded ? 16384 : 0), 32768);
  return clamp32(h + l);
}

TEST_F(BasicRef, Products32x16) {
  int quirks = 0;
  for (const auto &ab : pairs<int32_t, int16_t>(kRandomCases)) {
    const auto x = ab.first;
    const auto y = ab.second;
    const int64_t rnd = split_product_ref(x, y, true);
    const int64_t trunc = split_product_ref(x, y, false);
    FX_EXPECT_SAME(ARM_s32_mult_s32_s16_rnd_sat(x, y), rnd, x << " " << y);
    FX_EXPECT_SAME(s32_mls_s32_s16_sat(x, y), trunc, x << " " << y);
    // Away from x_hi = y = -32768 both are the exactly scaled product.
    const int64_t p = int64_t{x} * y;
    if (floor_div(x, 65536) == -32768 && y == -32768) {
      ++quirks;
      EXPECT_EQ(rnd, x == INT32_MIN ? INT32_MAX : INT32_MAX - (x - INT32_MIN)) << x;
    } else {
      ASSERT_EQ(rnd, clamp32(floor_div(p + 16384, 32768))) << x << " " << y;
      ASSERT_EQ(trunc, clamp32(floor_div(p, 32768))) << x << " " << y;
    }
  }
  EXPECT_GT(quirks, 0);  // the boundary pairs reach the doubled-saturation corner
}

TEST_F(BasicRef, RoundedProduct32x32) {
  for (const auto &ab : pairs<int32_t, int32_t>(kRandomCases)) {
    const auto a = ab.first;
    const auto b = ab.second;
    const int64_t p = int64_t{a} * b;
    // The low 16 bits of the product (those of a_lo * b_lo) are dropped before rounding.
    const int64_t want = floor_div(p - (p & 0xFFFF) + (int64_t{1} << 31), int64_t{1} << 32);
    FX_EXPECT_SAME(s32_mult_s32_s32_rnd_sat(a, b), want, a << " " << b);
    const int64_t exact = floor_div(p + (int64_t{1} << 31), int64_t{1} << 32);
    ASSERT_TRUE(want == exact || want == exact - 1) << a << " " << b;
  }
}

// ---- 64-bit products ----

TEST_F(BasicRef, Products64) {
  Rng rng;
  for (const auto &ab : pairs<int32_t, int32_t>(kRandomCases)) {
    const auto x = ab.first;
    const auto y = ab.second;
    const int32_t n = shift_count(rng);
    const int64_t n64 = n;
    const uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
    const int16_t y16 = static_cast<int16_t>(y);
    const uint16_t uy16 = static_cast<uint16_t>(y), x16 = static_cast<uint16_t>(x);
    const int16_t sx16 = static_cast<int16_t>(x);
    FX_EXPECT_SAME(ARM_s64_mult_s32_s32(x, y), int64_t{x} * y, x << " " << y);
    FX_EXPECT_SAME(ARM_s64_mult_s32_s16(x, y16), int64_t{x} * y16, x << " " << y16);
    // The unsigned product as two 32-bit halves of an exact 64-bit value.
    const uint64_t up = u64_mult_u32_u32(ux, uy);
    const uint64_t xl = ux & 0xFFFF, xh = ux >> 16, yl = uy & 0xFFFF, yh = uy >> 16;
    const uint64_t want_up = (xh * yh << 32) + (xh * yl << 16) + (xl * yh << 16) + xl * yl;
    ASSERT_EQ(up, want_up) << ux << " " << uy;
    const auto in = [&] { return testing::Message() << x << " " << y << " n=" << n; };
    if (n > 255 || n < -255) continue;
    FX_EXPECT_SAME(s64_mult_s16_s16_shift(sx16, y16, n), shifted(int64_t{sx16} * y16, n64), in());
    FX_EXPECT_SAME(s64_mult_s16_u16_shift(sx16, uy16, n), shifted(int64_t{sx16} * uy16, n64), in());
    {
      const uint64_t p = uint64_t{x16} * uy16;
      const uint64_t want = n >= 0 ? (n >= 64 ? 0 : p << n) : (-n64 >= 64 ? 0 : p >> -n64);
      ASSERT_EQ(s64_mult_u16_u16_shift(x16, uy16, static_cast<uint32_t>(n)), want) << in();
    }
    FX_EXPECT_SAME(s64_mult_s32_s16_shift(x, y16, n), shifted(int64_t{x} * y16, n64 - 16), in());
    FX_EXPECT_SAME(s64_mult_s32_u16_shift(x, uy16, n), shifted(int64_t{x} * uy16, n64 - 16), in());
    FX_EXPECT_SAME(s64_mult_u32_s16_shift(ux, y16, n), shifted(int64_t{ux} * y16, n64 - 16), in());
    // s32 x u32 reaches 2^63 in magnitude: split y to keep the reference exact in 64 bits.
    {
      const int64_t hi = int64_t{x} * static_cast<int64_t>(uy >> 1);
      const int64_t p =
          static_cast<int64_t>(static_cast<uint64_t>(hi) * 2u + static_cast<uint64_t>(int64_t{x} * (uy & 1)));
      FX_EXPECT_SAME(s64_mult_s32_u32_shift(x, uy, n), shifted(p, n64 - 32), in());
    }
    FX_EXPECT_SAME(s64_mult_s32_s32_shift(x, y, n), shifted(int64_t{x} * y, n64 - 32), in());
  }
}

// The low-precision products from their definition: HH shifted by n plus MID shifted by n and
// then scaled by 2^-16, the low-by-low product left out.
int64_t lp_ref(int64_t x_hi, int64_t x_lo, int64_t y_hi, int64_t y_lo, int64_t n) {
  const int64_t hh = x_hi * y_hi;
  const int64_t mid = x_hi * y_lo + x_lo * y_hi;
  return static_cast<int64_t>(static_cast<uint64_t>(floor_pow2(shifted(mid, n), 16)) +
                              static_cast<uint64_t>(shifted(hh, n)));
}

TEST_F(BasicRef, LowPrecisionProducts) {
  Rng rng;
  for (const auto &ab : pairs<int32_t, int32_t>(kRandomCases)) {
    const auto x = ab.first;
    const auto y = ab.second;
    const int32_t n = shift_count(rng);
    if (n > 255 || n < -255) continue;
    const uint32_t uy = static_cast<uint32_t>(y);
    const int64_t x_hi = floor_div(x, 65536), x_lo = x - x_hi * 65536;
    const int64_t y_hi = floor_div(y, 65536), y_lo = y - y_hi * 65536;
    const auto in = [&] { return testing::Message() << x << " " << y << " n=" << n; };
    FX_EXPECT_SAME(s64_mult_lp_s32_s32_shift(x, y, n), lp_ref(x_hi, x_lo, y_hi, y_lo, n), in());
    FX_EXPECT_SAME(s64_mult_lp_s32_u32_shift(x, uy, n), lp_ref(x_hi, x_lo, uy >> 16, uy & 0xFFFF, n), in());
    // At n = 16 the shortfall against the exact product scaled by 2^-16 is exactly the
    // low-by-low product's share.
    ASSERT_EQ(floor_div(int64_t{x} * y, 65536) - s64_mult_lp_s32_s32_shift(x, y, 16),
              floor_div(x_lo * y_lo, 65536))
        << x << " " << y;
  }
}

// ---- multiply-accumulate ----

int64_t wrap64_add(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

TEST_F(BasicRef, MultiplyAccumulate64) {
  Rng rng;
  for (const auto &ab : pairs<int32_t, int32_t>(kRandomCases)) {
    const auto a = ab.first;
    const auto b = ab.second;
    const int64_t acc = rng.boundary_heavy<int64_t>();
    const int32_t n = shift_count(rng);
    const int16_t a16 = static_cast<int16_t>(a), b16 = static_cast<int16_t>(b);
    const auto in = [&] { return testing::Message() << acc << " " << a << " " << b << " n=" << n; };
    FX_EXPECT_SAME(s64_mac_s32_s32(acc, a, b), wrap64_add(acc, int64_t{a} * b), in());
    FX_EXPECT_SAME(s64_mac_s64_s16_s16_s1(acc, a16, b16), wrap64_add(acc, 2 * int64_t{a16} * b16), in());
    if (n > 255 || n < -255) continue;
    const int64_t sum = wrap64_add(acc, shifted(int64_t{a16} * b16, n));
    FX_EXPECT_SAME(s64_mac_s64_s16_s16_shift(acc, a16, b16, n), sum, in());
    FX_EXPECT_SAME(s64_mac_s64_s16_s16_shift_sat(acc, a16, b16, n), clamp32(sum), in());
  }
}

TEST_F(BasicRef, MultiplyAccumulate32) {
  Rng rng;
  for (const auto &ab : pairs<int32_t, int32_t>(kRandomCases)) {
    const auto a = ab.first;
    const auto b = ab.second;
    const int32_t acc = rng.boundary_heavy<int32_t>();
    const int16_t a16 = static_cast<int16_t>(a), b16 = static_cast<int16_t>(b);
    const int64_t p = int64_t{a} * b, p16 = int64_t{a16} * b16;
    const auto in = [&] { return testing::Message() << acc << " " << a << " " << b; };
    FX_EXPECT_SAME(s32_mac_s32_s32_s1_sat(acc, a, b), clamp32(acc + floor_pow2(p, 31)), in());
    FX_EXPECT_SAME(s32_mac_s32_s32_s1_rnd_sat(acc, a, b),
                   clamp32(acc + floor_pow2(p + (int64_t{1} << 30), 31)), in());
    FX_EXPECT_SAME(s32_mac_s32_s16_s16_sat(acc, a16, b16), clamp32(acc + p16), in());
    FX_EXPECT_SAME(s32_msu_s32_s16_s16_sat(acc, a16, b16), clamp32(acc - 2 * p16), in());
    FX_EXPECT_SAME(s16_mac_s32_s16_s16_sat_rnd(acc, a16, b16),
                   floor_div(clamp32(clamp32(acc + p16) + 32768), 65536), in());
    FX_EXPECT_SAME(s16_msu_s32_s16_s16_sat_rnd(acc, a16, b16),
                   floor_div(clamp32(clamp32(acc - 2 * p16) + 32768), 65536), in());
  }
}

TEST_F(BasicRef, ChangeDetection) {
  for (const auto &ab : pairs<int32_t, int32_t>(kRandomCases)) {
    const auto a = ab.first;
    const auto b = ab.second;
    const uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
    FX_EXPECT_SAME(changed(ua, ub), ua == ub ? 0 : 1, a << " " << b);
    FX_EXPECT_SAME(change_if_valid(a, b), b == -1 ? a : b, a << " " << b);
  }
}

// ---- the overflow flag ----

class OverflowFlag : public ::testing::Test {
 protected:
  void SetUp() override {
    giOverflow = 0;
    giOldOverflow = 0;
  }
  void TearDown() override {
    giOverflow = 0;
    giOldOverflow = 0;
  }
};

TEST_F(OverflowFlag, OnlyTheMostNegativeAbsoluteValueRaisesIt) {
  for (int32_t x : edge_then_random<int32_t>(kRandomCases)) {
    giOverflow = 0;
    const int64_t want = x < 0 ? -int64_t{x} : x;
    FX_EXPECT_SAME(u32_abs_s32_sat(x), clamp32(want), x);
    FX_EXPECT_SAME(giOverflow, x == INT32_MIN ? 1 : 0, x);
    FX_EXPECT_SAME(giOldOverflow, 0, x);
  }
  // A raised flag stays raised; a later ordinary input does not clear it.
  giOverflow = 0;
  EXPECT_EQ(u32_abs_s32_sat(INT32_MIN), INT32_MAX);
  EXPECT_EQ(isOverflow(), 1);
  EXPECT_EQ(u32_abs_s32_sat(-5), 5);
  EXPECT_EQ(isOverflow(), 1);
  // The inline form raises the same flag.
  giOverflow = 0;
  EXPECT_EQ(ambifix::fx::u32_abs_s32_sat(-5), 5);
  EXPECT_EQ(isOverflow(), 0);
  EXPECT_EQ(ambifix::fx::u32_abs_s32_sat(INT32_MIN), INT32_MAX);
  EXPECT_EQ(isOverflow(), 1);
}

TEST_F(OverflowFlag, SaturatingOperationsLeaveItAlone) {
  for (int32_t a : boundary_values<int32_t>()) {
    for (int32_t b : boundary_values<int32_t>()) {
      const int16_t a16 = static_cast<int16_t>(a), b16 = static_cast<int16_t>(b);
      (void)ARM_s32_add_s32_s32_sat(a, b);
      (void)ARM_s32_sub_s32_s32_sat(a, b);
      (void)ARM_s32_neg_s32_sat(a);
      (void)ARM_u16_abs_s16_sat(a16);
      (void)ARM_s32_shl_s32_sat(a, b & 63);
      (void)s32_shl_s32_rnd_sat(a, -(b & 63));
      (void)ARM_s32_mult_s32_s16_rnd_sat(a, b16);
      (void)ARM_s32_mult_s16_s16_shift_sat(a16, b16);
      (void)s32_mac_s32_s32_s1_sat(a, a, b);
      (void)s32_msu_s32_s16_s16_sat(a, a16, b16);
    }
  }
  EXPECT_EQ(isOverflow(), 0);
}

TEST_F(OverflowFlag, SaveAndRestoreIsOneDeep) {
  struct Step {
    int32_t (*op)();
    int32_t returns, flag, saved;
  };
  // Each step: the operation, what it returns, the flag and the save slot after it.
  const Step script[] = {
      {setOverflow, 0, 1, 0},   {popOverflow, 1, 0, 0},    // set, pop: back to 0
      {setOverflow, 0, 1, 0},   {setOverflow, 1, 1, 1},    // the second set overwrites the slot
      {popOverflow, 1, 1, 1},                              // so the pop restores 1, not 0
      {clearOverflow, 1, 0, 1}, {clearOverflow, 0, 0, 0},  // clear twice
      {popOverflow, 0, 0, 0},                              // one pop leaves 0
      {isOverflow, 0, 0, 0},    {setOverflow, 0, 1, 0},   {clearOverflow, 1, 0, 1},
      {popOverflow, 0, 1, 1},   {popOverflow, 1, 1, 1},  // the slot keeps its value
  };
  int i = 0;
  for (const Step &s : script) {
    EXPECT_EQ(s.op(), s.returns) << "step " << i;
    EXPECT_EQ(giOverflow, s.flag) << "step " << i;
    EXPECT_EQ(giOldOverflow, s.saved) << "step " << i;
    ++i;
  }
  // The flag survives a save, an overflow and a restore in the expected order.
  giOverflow = 0;
  EXPECT_EQ(clearOverflow(), 0);
  (void)u32_abs_s32_sat(INT32_MIN);
  EXPECT_EQ(popOverflow(), 1);
  EXPECT_EQ(isOverflow(), 0);
}

}  // namespace
