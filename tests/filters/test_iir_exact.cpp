// Every filter against its reference model, bit for bit, and the block-splitting invariance.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ambifix/filters.h"
#include "model.h"
#include "testkit/alloc_counter.h"
#include "testkit/guarded.h"
#include "testkit/values.h"

using ambifix_test::Guarded;
using ambifix_test::Rng;

namespace {

// Runs a filter over a whole block, then steps a reference model through the same input and
// requires equal outputs and equal final state. Coefficients and signals are random, mixing stable
// designs and quiet signals with extreme words. A second group reaches the filters through a table
// of adapters with one signature and an untyped state, to compare one call with split calls and
// with in-place processing. The last test checks that the filter calls allocate nothing.
constexpr double kPi = 3.14159265358979323846;

// Clamping comes before the cast, which is undefined for a double outside the int32_t range. With
// 30 fraction bits, 2.0 scales to 2147483648 and becomes INT32_MAX.
int32_t to_q(double v, int frac_bits) {
  const double s = std::nearbyint(std::ldexp(v, frac_bits));
  return s >= 2147483647.0 ? INT32_MAX : s <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(s);
}

// Coefficients of one random biquad: a stable design a third of the time (so the output is
// not saturated all along), else boundary-heavy words.
struct BiquadCoefs {
  int32_t b[3], a[2];
  int qb, qa;
};

BiquadCoefs random_biquad(Rng &rng, int q_lo, int q_hi) {
  BiquadCoefs c{};
  c.qb = static_cast<int>(rng.range(q_lo, q_hi));
  c.qa = static_cast<int>(rng.range(q_lo, q_hi));
  if (rng.below(3) == 0) {
    // The poles sit at radius r, from 0.5 to below 1, with a1 = -2 r cos(th) and a2 = r^2. The
    // design holds only where the drawn format can represent these values; elsewhere to_q
    // saturates them.
    const double r = 0.5 + 0.499 * rng.uniform(), th = kPi * rng.uniform();
    const double g = 0.25 * rng.uniform();
    c.a[0] = to_q(-2 * r * std::cos(th), 32 - c.qa);
    c.a[1] = to_q(r * r, 32 - c.qa);
    for (int k = 0; k < 3; ++k) c.b[k] = to_q(g * (2 * rng.uniform() - 1), 32 - c.qb);
  } else {
    for (auto &w : c.b) w = rng.boundary_heavy<int32_t>();
    for (auto &w : c.a) w = rng.boundary_heavy<int32_t>();
  }
  return c;
}

// Loud or quiet is chosen once for the whole signal. Dividing by 256 leaves s16 samples within
// -128..127 and s32 samples within 2^23 in magnitude.
template <class T>
std::vector<T> signal(Rng &rng, size_t n) {
  std::vector<T> v(n);
  const bool small = rng.below(2) == 0;  // quiet signals keep the saturation out of the way
  for (auto &x : v) {
    x = rng.boundary_heavy<T>();
    if (small) x = static_cast<T>(x / 256);
  }
  return v;
}

TEST(AllpassExact, MatchesTheModel) {
  Rng rng;
  for (int trial = 0; trial < 300; ++trial) {
    const int q = static_cast<int>(rng.range(-20, 32));
    int32_t coef[2];
    // The magnitude of coef[1] stays below 1.998, which Q30 still holds; with 31 fraction bits it
    // could saturate, so larger q takes random words only.
    if (q >= 1 && q <= 30 && rng.below(2) == 0) {  // a stable all-pass
      const double r = 0.999 * rng.uniform(), th = kPi * rng.uniform();
      coef[0] = to_q(r * r, q);
      coef[1] = to_q(-2 * r * std::cos(th), q);
    } else {
      coef[0] = rng.boundary_heavy<int32_t>();
      coef[1] = rng.boundary_heavy<int32_t>();
    }
    const auto x = signal<int32_t>(rng, 200);
    Guarded<int32_t> y(x.size(), "out"), state(4, "state");
    filters_model::Allpass ref;
    if (rng.below(2)) {  // a state left by earlier samples
      // The inner assignment stores the drawn word in the filter's state and the model takes the
      // same value, so both start equal.
      ref.x1 = state[0] = rng.boundary_heavy<int32_t>();
      ref.x2 = state[1] = rng.boundary_heavy<int32_t>();
      ref.y1 = state[2] = rng.boundary_heavy<int32_t>();
      ref.y2 = state[3] = rng.boundary_heavy<int32_t>();
    }
    iirDF1_32_ap(x.data(), y.data(), static_cast<int32_t>(x.size()), coef, state.data(), q);
    for (size_t i = 0; i < x.size(); ++i) {
      // step() advances the model's own history, so it must be called exactly once per sample and
      // in order.
      const int32_t want = ref.step(x[i], coef[0], coef[1], q);
      ASSERT_EQ(y[i], want) << "trial " << trial << " i " << i << " q " << q << " c " << coef[0] << ","
                            << coef[1] << " seed " << ambifix_test::test_seed();
    }
    // Comparing the final state catches a difference that has not yet reached an output sample.
    EXPECT_EQ(state[0], ref.x1);
    EXPECT_EQ(state[1], ref.x2);
    EXPECT_EQ(state[2], ref.y1);
    EXPECT_EQ(state[3], ref.y2);
    ASSERT_TRUE(y.intact());
    ASSERT_TRUE(state.intact());
  }
}

TEST(BiquadExact, ThirtyTwoBitFormMatchesTheModel) {
  Rng rng;
  for (int trial = 0; trial < 300; ++trial) {
    // Up to qm = 40: both the rounding right shift (qm < 28) and the left shift of the state.
    const BiquadCoefs c = random_biquad(rng, -8, 40);
    const auto x = signal<int32_t>(rng, 200);
    Guarded<int32_t> y(x.size(), "out");
    Guarded<int64_t> state(2, "state");
    filters_model::Biquad ref;
    if (rng.below(2)) {
      ref.s1 = state[0] = rng.boundary_heavy<int64_t>();
      ref.s2 = state[1] = rng.boundary_heavy<int64_t>();
    }
    iirTDF2_32(x.data(), y.data(), static_cast<int32_t>(x.size()), c.b, c.a, state.data(), c.qb, c.qa);
    // ASSERT_EQ evaluates its arguments once, so the model can be advanced inside it.
    for (size_t i = 0; i < x.size(); ++i)
      ASSERT_EQ(y[i], ref.step32(x[i], c.b, c.a, c.qb, c.qa))
          << "trial " << trial << " i " << i << " qb " << c.qb << " qa " << c.qa << " seed "
          << ambifix_test::test_seed();
    EXPECT_EQ(state[0], ref.s1);
    EXPECT_EQ(state[1], ref.s2);
    ASSERT_TRUE(y.intact());
    ASSERT_TRUE(state.intact());
  }
}

TEST(BiquadExact, SixteenBitFormMatchesTheModel) {
  Rng rng;
  for (int trial = 0; trial < 300; ++trial) {
    // qm around 15 takes both output paths; large coefficients make the 32-bit products wrap.
    const BiquadCoefs c = random_biquad(rng, 4, 30);
    const auto x = signal<int16_t>(rng, 200);
    Guarded<int16_t> y(x.size(), "out");
    Guarded<int64_t> state(2, "state");
    filters_model::Biquad ref;
    if (rng.below(2)) {
      ref.s1 = state[0] = rng.boundary_heavy<int64_t>();
      ref.s2 = state[1] = rng.boundary_heavy<int64_t>();
    }
    iirTDF2_16(x.data(), y.data(), static_cast<int32_t>(x.size()), c.b, c.a, state.data(), c.qb, c.qa);
    for (size_t i = 0; i < x.size(); ++i)
      ASSERT_EQ(y[i], ref.step16(x[i], c.b, c.a, c.qb, c.qa))
          << "trial " << trial << " i " << i << " qb " << c.qb << " qa " << c.qa << " seed "
          << ambifix_test::test_seed();
    EXPECT_EQ(state[0], ref.s1);
    EXPECT_EQ(state[1], ref.s2);
    ASSERT_TRUE(y.intact());
    ASSERT_TRUE(state.intact());
  }
}

TEST(DcBlockExact, MatchesTheModel) {
  Rng rng;
  for (int trial = 0; trial < 200; ++trial) {
    const int sections = static_cast<int>(rng.range(1, 5));
    // Half the trials take R between about 0.885 and just under 1 in Q15; the others take a
    // boundary-heavy 16-bit word.
    const int16_t r =
        rng.below(2) ? static_cast<int16_t>(rng.range(29000, 32767)) : rng.boundary_heavy<int16_t>();
    const auto x = signal<int32_t>(rng, 150);
    // The histories have exactly one entry per section. dc_block_init clears two entries, which
    // would overrun them when there is one section, so they are set here directly.
    Guarded<int32_t> y(x.size(), "out"), xh(sections, "xh"), yh(sections, "yh");
    filters_model::DcBlock ref(sections);
    if (rng.below(2)) {
      for (int k = 0; k < sections; ++k) {
        ref.xh[k] = xh[k] = rng.boundary_heavy<int32_t>();
        ref.yh[k] = yh[k] = rng.boundary_heavy<int32_t>();
      }
    }
    dc_block(x.data(), y.data(), r, xh.data(), yh.data(), sections, static_cast<int32_t>(x.size()));
    for (size_t i = 0; i < x.size(); ++i)
      ASSERT_EQ(y[i], ref.step(x[i], r)) << "trial " << trial << " i " << i << " K " << sections << " R " << r
                                         << " seed " << ambifix_test::test_seed();
    for (int k = 0; k < sections; ++k) {
      EXPECT_EQ(xh[k], ref.xh[k]);
      EXPECT_EQ(yh[k], ref.yh[k]);
    }
    ASSERT_TRUE(y.intact());
    ASSERT_TRUE(xh.intact());
    ASSERT_TRUE(yh.intact());
  }
}

TEST(BiquadExact, OutputShiftIsASixteenBitCount) {
  // qm - 28 (qm - 15 for the 16-bit form) is taken modulo 2^16: 65536 more integer bits in both
  // coefficient formats leave every product shift, and so the output, unchanged.
  Rng rng(5);
  // Both formats are fixed at 2 for the 32-bit calls; the 16-bit calls below read the same words
  // as format 17.
  const BiquadCoefs c = random_biquad(rng, 2, 2);
  const auto x32 = signal<int32_t>(rng, 64);
  const auto x16 = signal<int16_t>(rng, 64);
  int32_t y32[64], z32[64];
  int16_t y16[64], z16[64];
  int64_t s[2] = {0, 0}, t[2] = {0, 0};
  iirTDF2_32(x32.data(), y32, 64, c.b, c.a, s, 2, 2);
  // 2 - 28 is -26 and 65538 - 28 is 65510, which is 65536 - 26, so both give the same count modulo
  // 2^16.
  iirTDF2_32(x32.data(), z32, 64, c.b, c.a, t, 2 + 65536, 2 + 65536);
  EXPECT_EQ(std::vector<int32_t>(y32, y32 + 64), std::vector<int32_t>(z32, z32 + 64));
  int64_t u[2] = {0, 0}, v[2] = {0, 0};
  iirTDF2_16(x16.data(), y16, 64, c.b, c.a, u, 17, 17);
  iirTDF2_16(x16.data(), z16, 64, c.b, c.a, v, 17 + 65536, 17 + 65536);
  EXPECT_EQ(std::vector<int16_t>(y16, y16 + 64), std::vector<int16_t>(z16, z16 + 64));
}

// One filter behind a common face: process a block with the filter's own state.
struct Filter {
  const char *name;
  // state must point to state_bytes bytes, zeroed for a fresh start; each adapter casts them to
  // its own struct.
  void (*run)(const int32_t *in, int32_t *out, int32_t n, void *state);
  size_t state_bytes;
  bool s16;  // samples are s16 (values kept in the s16 range)
};

struct ApState {
  int32_t s[4];
};
struct BqState {
  int64_t s[2];
};
struct DcState {
  // Three entries each, to match the section count that the dc_block adapter passes.
  int32_t xh[3], yh[3];
};

// A pole pair at radius 0.9 and angle 0.7 radians, with the squared radius first.
const int32_t kApCoef[2] = {to_q(0.81, 30), to_q(-2 * 0.9 * std::cos(0.7), 30)};
const int32_t kBqB[3] = {to_q(0.2, 30), to_q(0.4, 30), to_q(0.2, 30)};
const int32_t kBqA[2] = {to_q(-0.6, 30), to_q(0.3, 30)};
const int32_t kBq16B[3] = {to_q(0.2, 15), to_q(0.4, 15), to_q(0.2, 15)};
const int32_t kBq16A[2] = {to_q(-0.6, 15), to_q(0.3, 15)};

// The lambdas capture nothing, which lets them convert to plain function pointers, so their
// coefficients have to come from the constants above.
const Filter kFilters[] = {
    {"iirDF1_32_ap",
     [](const int32_t *in, int32_t *out, int32_t n, void *st) {
       iirDF1_32_ap(in, out, n, kApCoef, static_cast<ApState *>(st)->s, 30);
     },
     sizeof(ApState), false},
    {"iirTDF2_32",
     [](const int32_t *in, int32_t *out, int32_t n, void *st) {
       iirTDF2_32(in, out, n, kBqB, kBqA, static_cast<BqState *>(st)->s, 2, 2);
     },
     sizeof(BqState), false},
    {"iirTDF2_16",
     [](const int32_t *in, int32_t *out, int32_t n, void *st) {
       // A negative n gives empty buffers but is passed on unchanged, so the filter itself has to
       // handle it.
       std::vector<int16_t> a(n > 0 ? n : 0), b(a.size());
       for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<int16_t>(in[i]);
       iirTDF2_16(a.data(), b.data(), n, kBq16B, kBq16A, static_cast<BqState *>(st)->s, 17, 17);
       for (size_t i = 0; i < b.size(); ++i) out[i] = b[i];
     },
     sizeof(BqState), true},
    {"dc_block",
     [](const int32_t *in, int32_t *out, int32_t n, void *st) {
       auto *s = static_cast<DcState *>(st);
       dc_block(in, out, 32638, s->xh, s->yh, 3, n);
     },
     sizeof(DcState), false},
};

std::vector<int32_t> test_signal(size_t n, bool s16, uint64_t seed) {
  Rng rng(seed);
  std::vector<int32_t> v(n);
  // Dividing by 8192 keeps the 32-bit samples within -262144..262143, while s16 samples use their
  // full range.
  for (auto &x : v) x = s16 ? rng.boundary_heavy<int16_t>() : rng.boundary_heavy<int32_t>() / 8192;
  return v;
}

TEST(BlockSplitting, AnySplitGivesTheOutputOfOneCall) {
  for (const Filter &f : kFilters) {
    SCOPED_TRACE(f.name);
    // The published split 10 = 4 + 6, then random splits of a longer signal with empty and
    // negative-length calls between the pieces.
    struct Split {
      size_t total;
      uint64_t seed;
    };
    for (const Split sp : {Split{10, 1}, Split{600, 2}, Split{600, 3}}) {
      const auto x = test_signal(sp.total, f.s16, sp.seed);
      // All-zero bytes are the starting state for each filter. The state structs hold arrays of
      // one integer type without padding, so the byte vectors can be compared directly.
      std::vector<unsigned char> whole_state(f.state_bytes, 0), part_state(f.state_bytes, 0);
      // The filler makes a sample that no piece wrote stand out against whole.
      std::vector<int32_t> whole(x.size()), parts(x.size(), 0x5A5A5A5A);
      f.run(x.data(), whole.data(), static_cast<int32_t>(x.size()), whole_state.data());
      Rng rng(sp.seed * 77);
      size_t at = 0;
      while (at < x.size()) {
        size_t len = sp.total == 10 ? (at == 0 ? 4 : 6) : static_cast<size_t>(rng.range(1, 97));
        // Trims the last piece so that at ends exactly at the signal's length.
        if (len > x.size() - at) len = x.size() - at;
        f.run(x.data() + at, parts.data() + at, static_cast<int32_t>(len), part_state.data());
        const auto before = part_state;
        // The call points at samples already written, so a stray write would show when parts is
        // compared with whole.
        f.run(x.data() + at, parts.data() + at, rng.below(2) ? 0 : -3, part_state.data());
        ASSERT_EQ(part_state, before) << "a call of n < 1 changed the state";
        at += len;
      }
      EXPECT_EQ(parts, whole) << "total " << sp.total;
      EXPECT_EQ(part_state, whole_state) << "total " << sp.total;
    }
  }
}

TEST(BlockSplitting, InPlaceEqualsSeparateBuffers) {
  for (const Filter &f : kFilters) {
    SCOPED_TRACE(f.name);
    const auto x = test_signal(300, f.s16, 9);
    std::vector<unsigned char> s1(f.state_bytes, 0), s2(f.state_bytes, 0);
    std::vector<int32_t> out(x.size()), inplace = x;
    f.run(x.data(), out.data(), static_cast<int32_t>(x.size()), s1.data());
    // Input and output are the same buffer, so a sample has to be read before its place is
    // overwritten.
    f.run(inplace.data(), inplace.data(), static_cast<int32_t>(x.size()), s2.data());
    EXPECT_EQ(inplace, out);
  }
}

// The filters are called directly because the 16-bit adapter above builds vectors of its own.
// dc_block_init has to come before dc_block, since it sets r.
TEST(NoAllocation, FiltersAllocateNothing) {
  int32_t x[16] = {1, 2, 3}, y[16];
  int16_t xs[16] = {1, 2, 3}, ys[16];
  int32_t ap[4] = {}, xh[2] = {}, yh[2] = {};
  int64_t bq[2] = {};
  int16_t r = 0;
  dc_block_state st;
  AMBIFIX_EXPECT_NO_ALLOCATION(iirDF1_32_ap(x, y, 16, kApCoef, ap, 30));
  AMBIFIX_EXPECT_NO_ALLOCATION(iirTDF2_32(x, y, 16, kBqB, kBqA, bq, 2, 2));
  AMBIFIX_EXPECT_NO_ALLOCATION(iirTDF2_16(xs, ys, 16, kBq16B, kBq16A, bq, 17, 17));
  AMBIFIX_EXPECT_NO_ALLOCATION(dc_block_init(&r, &st, 48000, xh, yh));
  AMBIFIX_EXPECT_NO_ALLOCATION(dc_block(x, y, r, xh, yh, 2, 16));
}

}  // namespace
