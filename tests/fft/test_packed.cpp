// The packed butterflies and the c64 products and averages against a wide-integer model, on
// boundary-heavy values, plus the published cases.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ambifix/fft.h"
#include "testkit/values.h"

namespace {

using ambifix_test::Rng;

// Clamps v to the signed range of `bits` bits, for example -32768 .. 32767 for 16. The caller
// computes v in 64 bits, so nothing wraps before the clamp.
int64_t sat(int64_t v, int bits) {
  const int64_t hi = (int64_t{1} << (bits - 1)) - 1, lo = -hi - 1;
  return v > hi ? hi : v < lo ? lo : v;
}
// Halving with ties to even: floor(s / 2), moved up by one when s is odd and the floor odd.
int64_t half_even(int64_t s) {
  // Division truncates toward zero, so negatives go through -((-s + 1) / 2) to get the floor: s =
  // -3 gives -2, s = -4 also gives -2.
  int64_t q = s >= 0 ? s / 2 : -((-s + 1) / 2);
  // Only an odd s is a tie. 3 has floor 1, which is odd and moves to 2; -3 has floor -2, which is
  // even and stays.
  if ((s & 1) && (q & 1)) ++q;
  return q;
}
int64_t half_floor(int64_t s) { return s >= 0 ? s / 2 : -((-s + 1) / 2); }

// The parts are held in 64 bits so that sums, differences and negations of 32-bit parts are exact
// until an operation saturates them.
struct Z {
  int64_t re, im;
  bool operator==(const Z &) const = default;
};
std::ostream &operator<<(std::ostream &o, const Z &z) { return o << "(" << z.re << ", " << z.im << ")"; }

// The real part is the low half and the imaginary part the high half; the cast to int16_t restores
// each sign.
Z from32(int32_t w) { return {int16_t(uint16_t(uint32_t(w))), int16_t(uint16_t(uint32_t(w) >> 16))}; }
// The unsigned casts drop the sign extension, so a negative real part can't spill into the
// imaginary half: (3, -3) packs to 0xFFFD0003.
int32_t to32(Z z) { return int32_t(uint32_t(uint16_t(z.re)) | (uint32_t(uint16_t(z.im)) << 16)); }
Z from64(int64_t w) { return {int32_t(uint32_t(uint64_t(w))), int32_t(uint32_t(uint64_t(w) >> 32))}; }
int64_t to64(Z z) { return int64_t(uint64_t(uint32_t(z.re)) | (uint64_t(uint32_t(z.im)) << 32)); }

// Per-part operations of a given width; `bits` is 16 for c32 and 32 for c64.
struct Ops {
  int bits;
  Z add(Z a, Z b) const { return {sat(a.re + b.re, bits), sat(a.im + b.im, bits)}; }
  Z sub(Z a, Z b) const { return {sat(a.re - b.re, bits), sat(a.im - b.im, bits)}; }
  Z havg(Z a, Z b) const { return {sat(half_even(a.re + b.re), bits), sat(half_even(a.im + b.im), bits)}; }
  // The clamp matters here: at 16 bits, 32767 - (-32768) = 65535 halves to 32767.5, the tie goes
  // to 32768, and saturation brings it back to 32767.
  Z hdif(Z a, Z b) const { return {sat(half_even(a.re - b.re), bits), sat(half_even(a.im - b.im), bits)}; }
  Z favg(Z a, Z b) const { return {sat(half_floor(a.re + b.re), bits), sat(half_floor(a.im + b.im), bits)}; }
  // With floor the same extreme, 65535, gives 32767, so the clamp never changes a result for
  // in-range parts.
  Z fdif(Z a, Z b) const { return {sat(half_floor(a.re - b.re), bits), sat(half_floor(a.im - b.im), bits)}; }
  // i(re + i im) = -im + i re. Only the negated part can leave the range, when it is the most
  // negative value.
  Z times_i(Z a) const { return {sat(-a.im, bits), a.re}; }
  Z times_minus_i(Z a) const { return {a.im, sat(-a.re, bits)}; }
};

// How each butterfly level treats its sums: saturated at full scale, or halved with ties to even
// or toward the floor. Halving at both levels of a radix-4 scales it by 1/4.
enum class Level { sat, even, floor };
enum class Dir { fwd, inv };

// x0 .. x3 through the two-level butterfly; the first-level difference is turned by i or -i.
std::vector<Z> radix4(const Ops &o, Level lv, Dir dir, std::vector<Z> x) {
  auto S = [&](Z a, Z b) {
    return lv == Level::sat ? o.add(a, b) : lv == Level::even ? o.havg(a, b) : o.favg(a, b);
  };
  auto D = [&](Z a, Z b) {
    return lv == Level::sat ? o.sub(a, b) : lv == Level::even ? o.hdif(a, b) : o.fdif(a, b);
  };
  // Each level rounds or saturates by itself, so the result can differ from one exact four-term
  // sum. With `even`, real parts 1, 0, 1, 1 give s01 = 0 and s23 = 1, and then 0, although 3/4
  // would round to 1.
  const Z s01 = S(x[0], x[1]), a = D(x[0], x[1]), s23 = S(x[2], x[3]), d = D(x[2], x[3]);
  const Z ja = dir == Dir::fwd ? o.times_i(a) : o.times_minus_i(a);
  return {S(s01, s23), S(ja, d), D(s01, s23), D(ja, d)};
}
// Takes no direction, since a two-point transform has no factor i; the `dir` of a two-point case
// is therefore not used.
std::vector<Z> radix2(const Ops &o, Level lv, std::vector<Z> x) {
  if (lv == Level::sat) return {o.add(x[0], x[1]), o.sub(x[0], x[1])};
  if (lv == Level::even) return {o.havg(x[0], x[1]), o.hdif(x[0], x[1])};
  return {o.favg(x[0], x[1]), o.fdif(x[0], x[1])};
}

// `fn` works in place on `count` packed words; `lv` and `dir` select the model that it must equal.
struct C32Case {
  const char *name;
  void (*fn)(int32_t *);
  int count;
  Level lv;
  Dir dir;
};
struct C64Case {
  const char *name;
  void (*fn)(int64_t *);
  int count;
  Level lv;
  Dir dir;
};

const C32Case kC32[] = {
    {"ButterflyRadix2Scaled", ButterflyRadix2Scaled, 2, Level::even, Dir::fwd},
    {"ButterflyRadix4Scaled", ButterflyRadix4Scaled, 4, Level::even, Dir::fwd},
    {"ifftButterflyRadix2", ifftButterflyRadix2, 2, Level::sat, Dir::inv},
    {"ifftButterflyRadix4", ifftButterflyRadix4, 4, Level::sat, Dir::inv},
};
const C64Case kC64[] = {
    {"ButterflyRadix2_32x16", ButterflyRadix2_32x16, 2, Level::sat, Dir::fwd},
    {"ifftButterflyRadix2_32x16", ifftButterflyRadix2_32x16, 2, Level::sat, Dir::inv},
    {"ButterflyRadix4_32x16", ButterflyRadix4_32x16, 4, Level::sat, Dir::fwd},
    {"ButterflyRadix2Scaled_32x16", ButterflyRadix2Scaled_32x16, 2, Level::even, Dir::fwd},
    {"ifftButterflyRadix2Scaled_32x16", ifftButterflyRadix2Scaled_32x16, 2, Level::even, Dir::inv},
    {"ButterflyRadix4Scaled_32x16", ButterflyRadix4Scaled_32x16, 4, Level::even, Dir::fwd},
    {"ifftButterflyRadix4_32x16", ifftButterflyRadix4_32x16, 4, Level::sat, Dir::inv},
    {"ifftButterflyRadix4Scaled_32x16", ifftButterflyRadix4Scaled_32x16, 4, Level::even, Dir::inv},
    {"ifftButterflyRadix4Scaled_32x16_asm", ifftButterflyRadix4Scaled_32x16_asm, 4, Level::floor, Dir::inv},
    {"ifftButterflyRadix2Scaled_32x16_asm", ifftButterflyRadix2Scaled_32x16_asm, 2, Level::floor, Dir::inv},
};

TEST(PackedButterflies, C32FormsMatchTheModel) {
  Rng rng;
  const Ops o{16};
  for (const auto &c : kC32)
    for (int rep = 0; rep < 20000; ++rep) {
      // Room for the largest case, four words, and one sentinel after the last word in use.
      int32_t x[5];
      std::vector<Z> in;
      for (int q = 0; q < c.count; ++q) {
        x[q] = to32({rng.boundary_heavy<int16_t>(), rng.boundary_heavy<int16_t>()});
        // The inputs are saved unpacked because `fn` overwrites x.
        in.push_back(from32(x[q]));
      }
      // The sentinel sits right behind the case's own words, at x[2] for a radix-2, so a write one
      // word too far shows up in the last assertion.
      x[c.count] = 0x5A5A5A5A;
      c.fn(x);
      const auto want = c.count == 2 ? radix2(o, c.lv, in) : radix4(o, c.lv, c.dir, in);
      for (int q = 0; q < c.count; ++q) ASSERT_EQ(from32(x[q]), want[q]) << c.name << " x" << q;
      ASSERT_EQ(x[c.count], 0x5A5A5A5A) << c.name;
    }
}

TEST(PackedButterflies, C64FormsMatchTheModel) {
  Rng rng;
  // Sums of two 32-bit parts need 33 bits, which the 64-bit parts of Z hold exactly.
  const Ops o{32};
  for (const auto &c : kC64)
    for (int rep = 0; rep < 20000; ++rep) {
      int64_t x[5];
      std::vector<Z> in;
      for (int q = 0; q < c.count; ++q) {
        x[q] = to64({rng.boundary_heavy<int32_t>(), rng.boundary_heavy<int32_t>()});
        in.push_back(from64(x[q]));
      }
      x[c.count] = 0x5A5A5A5A5A5A5A5A;
      c.fn(x);
      const auto want = c.count == 2 ? radix2(o, c.lv, in) : radix4(o, c.lv, c.dir, in);
      for (int q = 0; q < c.count; ++q) ASSERT_EQ(from64(x[q]), want[q]) << c.name << " x" << q;
      ASSERT_EQ(x[c.count], 0x5A5A5A5A5A5A5A5A) << c.name;
    }
}

TEST(PackedButterflies, PublishedValues) {
  int64_t a[2] = {to64({3, -3}), to64({0, 0})};
  // The halves are 1.5 and -1.5, and ties to even give 2 and -2. The second input is zero, so sum
  // and difference agree.
  ButterflyRadix2Scaled_32x16(a);
  EXPECT_EQ(from64(a[0]), (Z{2, -2}));
  EXPECT_EQ(from64(a[1]), (Z{2, -2}));
  int64_t b[2] = {to64({3, -3}), to64({0, 0})};
  // The same input with floor halving: 1.5 becomes 1 and -1.5 becomes -2.
  ifftButterflyRadix2Scaled_32x16_asm(b);
  EXPECT_EQ(from64(b[0]), (Z{1, -2}));
  EXPECT_EQ(from64(b[1]), (Z{1, -2}));
  // -i of (-2^31, ...) saturates the negation in the inverse radix-4.
  int64_t c[4] = {to64({INT32_MIN, 0}), to64({0, 0}), to64({0, 0}), to64({0, 0})};
  ifftButterflyRadix4_32x16(c);
  EXPECT_EQ(from64(c[1]), (Z{0, INT32_MAX}));
}

// M(x, y): the low half's product rounded, the high half's doubled, both saturated, summed.
int64_t M(int64_t x, int64_t y) {
  // x = hi * 65536 + lo with lo unsigned and hi signed, so lo * y / 2^15 + 2 * hi * y is x * y /
  // 2^15.
  const int64_t lo = uint32_t(x) & 0xFFFF, hi = int32_t(x) >> 16;
  // The doubled product exceeds 32 bits only for hi = y = -32768, where 2^31 becomes 2^31 - 1
  // before the low part is added. The low product always fits.
  return sat((sat(lo * y + 0x4000, 32) >> 15) + sat(2 * hi * y, 32), 32);
}

TEST(PackedProducts, MatchTheModel) {
  Rng rng;
  for (int rep = 0; rep < 100000; ++rep) {
    const Z a{rng.boundary_heavy<int32_t>(), rng.boundary_heavy<int32_t>()};
    const Z b{rng.boundary_heavy<int32_t>(), rng.boundary_heavy<int32_t>()};
    const Z acc{rng.boundary_heavy<int32_t>(), rng.boundary_heavy<int32_t>()};
    const Z w{rng.boundary_heavy<int16_t>(), rng.boundary_heavy<int16_t>()};
    const int64_t A = to64(a), B = to64(b);

    // Both products are summed exactly and rounded once, unlike the multiply-accumulate below,
    // which rounds each product in M and saturates after each addition.
    const Z cm{sat((a.re * w.re - a.im * w.im + 16384) >> 15, 32),
               sat((a.re * w.im + a.im * w.re + 16384) >> 15, 32)};
    ASSERT_EQ(from64(L_cmult32x16(A, to32(w))), cm) << a << w;

    const int64_t t0 = sat(acc.re + M(a.re, w.re), 32), t1 = sat(acc.im + M(a.im, w.re), 32);
    // -a.im is saturated before it is multiplied, so INT32_MIN enters M as INT32_MAX. In the
    // imaginary part the corner product counts as the full 2^31, not M's 2^31 - 1: t1 = -1 gives
    // 2^31 - 1 rather than 2^31 - 2.
    const Z mac{sat(t0 + M(sat(-a.im, 32), w.im), 32), a.re == INT32_MIN && w.im == -32768
                                                           ? sat(t1 + (int64_t{1} << 31), 32)
                                                           : sat(t1 + M(a.re, w.im), 32)};
    ASSERT_EQ(from64(L_mac_cmult32x16(to64(acc), A, to32(w))), mac) << acc << a << w;

    // The floor of the average of two 32-bit values always fits in 32 bits, so no saturation is
    // modelled.
    ASSERT_EQ(from64(L_Vavg_asm(A, B)), (Z{half_floor(a.re + b.re), half_floor(a.im + b.im)}));
    ASSERT_EQ(from64(L_Vnavg_asm(A, B)),
              (Z{sat(half_floor(a.re - b.re), 32), sat(half_floor(a.im - b.im), 32)}));

    // Specified for parts of a below 2^30 in magnitude.
    const Z s{a.re >> 2, a.im >> 2};
    // The rounded high word of the doubled product, taken for each product before they are
    // combined.
    auto r = [](int64_t x, int64_t y) {
      return (2 * x * y + (int64_t{1} << 31)) >> 32;  // |2 x y| < 2^62 here
    };
    // Reduces modulo 2^32. The parts of s are at most 2^29 in magnitude, so each r is too, and
    // their sums stay within 2^30.
    auto wrap = [](int64_t v) { return int64_t(int32_t(uint32_t(uint64_t(v)))); };
    const Z cr{wrap(r(s.re, b.re) - r(s.im, b.im)), wrap(r(s.re, b.im) + r(s.im, b.re))};
    ASSERT_EQ(from64(L_cmult32x32r_asm(to64(s), B)), cr) << s << b;
  }
}

TEST(PackedProducts, PublishedValues) {
  // (-2^31, 0) by (0, -32768): the exact product 2^31 saturates.
  const int64_t r = L_mac_cmult32x16(0, to64({INT32_MIN, 0}), to32({0, -32768}));
  EXPECT_EQ(from64(r), (Z{0, INT32_MAX}));
  // The difference is 2^32 - 1, whose floored half is exactly INT32_MAX.
  EXPECT_EQ(from64(L_Vnavg_asm(to64({INT32_MAX, INT32_MAX}), to64({INT32_MIN, INT32_MIN}))),
            (Z{INT32_MAX, INT32_MAX}));
  // (0.25 + 0.25i)(0.5 - 0.5i) = 0.25 in Q31.
  EXPECT_EQ(from64(L_cmult32x32r_asm(to64({1 << 29, 1 << 29}), to64({1 << 30, -(1 << 30)}))),
            (Z{1 << 29, 0}));
}

}  // namespace
