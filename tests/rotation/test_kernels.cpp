// Rotation kernels: every instruction-set tier against an independent sparse-matrix model, with
// wrapping and saturating cases, plus the published values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ambifix/rotation.h"
#include "rotation/kernels.h"
#include "testkit/isa_test.h"
#include "testkit/values.h"

namespace {

constexpr int F = 96;

// A field of 25 channels (plus one sentinel channel behind them) and its pointer array.
struct Field {
  // Untouched samples keep the fill value, so comparing whole buffers also reveals writes to
  // channels a kernel should leave alone.
  std::vector<int32_t> data = std::vector<int32_t>(26 * F, 0x5A5A5A5A);
  // The pointers aim into this object's own data. Copying a Field copies them as they are, so the
  // copy's ch still points at the source's samples; code that uses a copy through ch or at() must
  // aim them again first, as the tests below do. Copies read only through data need no such step.
  int32_t *ch[26];
  Field() {
    for (int c = 0; c < 26; ++c) ch[c] = data.data() + c * F;
  }
  int32_t &at(int c, int t) { return ch[c][t]; }
};

void fill_random(Field &f, ambifix_test::Rng &rng, int channels, bool extremes) {
  // With extremes set, about a third of the samples come from this table. INT32_MIN matters most,
  // as its negation and its square reach the limits of the arithmetic.
  static const int32_t edge[] = {INT32_MIN, INT32_MAX, INT32_MIN + 1, -1, 0, 1, 0x40000000, -0x40000000};
  for (int c = 0; c < channels; ++c)
    for (int t = 0; t < F; ++t)
      f.at(c, t) = extremes && rng.below(3) == 0 ? edge[rng.below(8)] : static_cast<int32_t>(rng.next());
}

// Model of the vertical-axis step: (a c - b s) >> 31 and (b c + a s) >> 31. The kept bits 31..62
// depend only on the sum modulo 2^64, so wrapping unsigned sums of the exact products serve.
uint32_t kept_bits(uint64_t sum) { return static_cast<uint32_t>(sum >> 31); }
// Each product is exact in 64 bits, but a sum of two may not be: INT32_MIN squared is 2^62 and two
// of those make 2^63. Converting to unsigned before adding makes the wrap well defined.
uint64_t prod(int32_t a, int32_t b) { return static_cast<uint64_t>(int64_t{a} * b); }
void model_z(Field &dst, Field &par, Field &src, int order) {
  for (int l = 1; l <= order; ++l) {
    // Degree l occupies channels l * l to l * l + 2 * l, with z in the middle. The middle channel
    // is copied and the channels at equal distance m on both sides turn as a pair. For l = 2 and m
    // = 1, channels 5 and 7 turn together.
    const int z = l * l + l;
    for (int t = 0; t < F; ++t) dst.at(z, t) = src.at(z, t);
    for (int m = 1; m <= l; ++m) {
      for (int t = 0; t < F; ++t) {
        const int32_t a = src.at(z - m, t), b = src.at(z + m, t);
        // Cosine and sine planes alternate and depend on m only, so all degrees share them: m = 1
        // uses planes 0 and 1, m = 4 uses planes 6 and 7.
        const int32_t c = par.at(2 * m - 2, t), s = par.at(2 * m - 1, t);
        dst.at(z - m, t) = static_cast<int32_t>(kept_bits(prod(a, c) - prod(b, s)));
        dst.at(z + m, t) = static_cast<int32_t>(kept_bits(prod(b, c) + prod(a, s)));
      }
    }
  }
}

// The quarter turn as a sparse matrix: coefficient 2^31 stands for exactly 1.
struct Term {
  int in;
  // Held in 64 bits because the coefficient 2^31 for exactly 1 does not fit int32_t.
  int64_t k;
};
struct Row {
  int out;
  std::vector<Term> terms;
  // Tells the two overflow rules apart: the three-term rows clamp, and the others wrap.
  bool saturate;
};
const std::vector<Row> &quarter_turn() {
  // The model has to agree with the kernels bit for bit, so the constants must stay exactly as
  // written, including 0x5FFFFFFF, which is one below 0.75. As ratios to 2^31, c20 is 0.5 and c21
  // about 0.866.
  const int64_t one = int64_t{1} << 31;
  const int64_t c20 = 0x40000000, c21 = 0x6ED9EB98, c30 = 0x20000000, c31 = 0x7BEF7ACC, c32 = 0x4E623859,
                c33 = 0x653160F5, c40 = 0x2D413CCB, c41 = 0x77BBA84C, c42 = 0x30000000, c43 = 0x478DDE64,
                c44 = 0x5EA8433F, c45 = 0x5FFFFFFF, c46 = 0x54A9FEAB, c47 = 0x40000000, c48 = 0x10000000;
  static const std::vector<Row> rows = {
      {1, {{1, one}}, false},
      {2, {{3, one}}, false},
      {3, {{2, -one}}, false},
      {4, {{5, -one}}, false},
      {5, {{4, one}}, false},
      {6, {{6, -c20}, {8, c21}}, false},
      {7, {{7, -one}}, false},
      {8, {{6, c21}, {8, c20}}, false},
      {9, {{9, c30}, {11, c31}}, false},
      {10, {{10, -one}}, false},
      {11, {{9, c31}, {11, -c30}}, false},
      {12, {{13, -c32}, {15, c33}}, false},
      {13, {{12, c32}, {14, -c33}}, false},
      {14, {{13, c33}, {15, c32}}, false},
      {15, {{12, -c33}, {14, -c32}}, false},
      {16, {{17, -c40}, {19, -c41}}, false},
      {17, {{16, c40}, {18, c41}}, false},
      {18, {{17, -c41}, {19, c40}}, false},
      {19, {{16, c41}, {18, -c40}}, false},
      {20, {{20, c42}, {22, -c43}, {24, c44}}, true},
      {22, {{20, -c43}, {22, c47}, {24, c46}}, true},
      {24, {{20, c44}, {22, c46}, {24, c48}}, true},
      {21, {{21, c45}, {23, -c46}}, false},
      {23, {{21, -c46}, {23, -c45}}, false},
  };
  return rows;
}

void model_y(Field &dst, Field &src, int order) {
  const int channels = (order + 1) * (order + 1);
  for (const Row &r : quarter_turn()) {
    // A row reads only channels of its own degree, so testing the output index also keeps the
    // inputs within the order. Channel 0 has no row and is not written.
    if (r.out >= channels) continue;
    for (int t = 0; t < F; ++t) {
      // |coefficients| of a row sum to at most 2^32, so the sum is exact in 64 bits.
      int64_t sum = 0;
      for (const Term &term : r.terms) sum += src.at(term.in, t) * term.k;
      // v can need more than 32 bits. Row 20 has coefficients of about 0.375, 0.559 and 0.740, so
      // full-scale inputs of matching sign reach 1.67 times full scale and clamp. Row 6 reaches
      // 0.5 + 0.866 = 1.366 times full scale, and wrapping flips its sign.
      const int64_t v = sum >> 31;
      if (r.saturate) {
        dst.at(r.out, t) = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
      } else {
        dst.at(r.out, t) = static_cast<int32_t>(static_cast<uint32_t>(v));  // wraps
      }
    }
  }
}

// The instruction-set tier is the test parameter, so each test of this class repeats for the tiers
// instantiated further down.
class RotationKernels : public ambifix_test::IsaTest {};

TEST_P(RotationKernels, RotateZMatchesModel) {
  ambifix_test::Rng rng(ambifix_test::test_seed() + 1);
  // Orders 0 and 5 lie outside the supported range. For them want keeps its fill, which requires
  // the kernel to write nothing at all.
  for (int order = 0; order <= 5; ++order) {
    for (int rep = 0; rep < 4; ++rep) {
      Field src, par, got, want;
      // The two low bits of rep choose boundary values for the samples and the parameters
      // independently, giving all four combinations.
      fill_random(src, rng, 25, rep & 1);
      fill_random(par, rng, 10, rep & 2);
      want.data = got.data;
      ksa_amb_rotate_z(got.ch, par.ch, src.ch, static_cast<uint32_t>(order));
      if (order >= 1 && order <= 4) model_z(want, par, src, order);
      // The whole buffer is compared, so channel 0, the channels above the order and the sentinel
      // plane are checked as well.
      ASSERT_EQ(got.data, want.data) << "order " << order << " rep " << rep;
    }
  }
}

TEST_P(RotationKernels, RotateYMatchesModelIncludingWrapAndSaturation) {
  ambifix_test::Rng rng(ambifix_test::test_seed() + 2);
  for (int order = 0; order <= 5; ++order) {
    for (int rep = 0; rep < 6; ++rep) {
      Field src, got, want;
      fill_random(src, rng, 25, rep & 1);
      if (rep >= 4) {
        // Full-scale inputs with signs that drive every two- and three-term output out of range.
        for (int t = 0; t < F; ++t) {
          // The direction alternates from sample to sample, so neighbouring samples of one vector
          // overflow towards opposite ends.
          const bool up = (t & 1) != 0;
          for (const Row &r : quarter_turn())
            for (const Term &term : r.terms)
              if (r.out == 20 || r.out == 6 || r.out == 12 || r.out == 16 || r.out == 21)
                src.at(term.in, t) = (term.k > 0) == up ? INT32_MAX : INT32_MIN;
          // Channel 3 receives the negated channel 2. The negation of INT32_MIN does not fit, and
          // the wrapping rule returns INT32_MIN itself.
          src.at(2, t) = INT32_MIN;
        }
      }
      want.data = got.data;
      ksa_amb_rotate_y(got.ch, src.ch, static_cast<uint32_t>(order));
      if (order >= 1 && order <= 4) model_y(want, src, order);
      ASSERT_EQ(got.data, want.data) << "order " << order << " rep " << rep;
    }
  }
}

TEST_P(RotationKernels, RotateFrameIsTheFiveSteps) {
  ambifix_test::Rng rng(ambifix_test::test_seed() + 3);
  for (int order = 0; order <= 5; ++order) {
    Field src, par, got, a, b;
    fill_random(src, rng, 25, order & 1);
    fill_random(par, rng, 24, false);
    // The kernel uses src as working space, so the input is saved before the call for the model to
    // start from.
    Field src_copy = src;
    for (int c = 0; c < 26; ++c) src_copy.ch[c] = src_copy.data.data() + c * F;
    ksa_amb_rotate_frame(got.ch, src.ch, par.ch, static_cast<uint32_t>(order));
    Field want;
    // Channel 0 is copied for every order, including the unsupported 0 and 5.
    for (int t = 0; t < F; ++t) want.at(0, t) = src_copy.at(0, t);
    if (order >= 1 && order <= 4) {
      // Each of the three vertical-axis turns takes 2 * order parameter planes, stored one turn
      // after another. At order 4 these are planes 0 to 7, 8 to 15 and 16 to 23.
      const int n = 2 * order;
      Field p1, p2;
      for (int i = 0; i < n; ++i)
        for (int t = 0; t < F; ++t) {
          // model_z reads its parameters from plane 0 upwards, so those of the second and third
          // turn are moved down into Fields of their own.
          p1.at(i, t) = par.at(n + i, t);
          p2.at(i, t) = par.at(2 * n + i, t);
        }
      Field s = src_copy;
      for (int c = 0; c < 26; ++c) s.ch[c] = s.data.data() + c * F;
      model_z(want, par, s, order);
      model_y(s, want, order);
      model_z(want, p1, s, order);
      model_y(s, want, order);
      model_z(want, p2, s, order);
      const int channels = (order + 1) * (order + 1);
      // After the call src must hold the result of the second quarter turn, the fourth step. The
      // contents left in src are thus part of what the exported function guarantees.
      for (int c = 1; c < channels; ++c)
        for (int t = 0; t < F; ++t) ASSERT_EQ(src.at(c, t), s.at(c, t)) << "src after, ch " << c;
    }
    ASSERT_EQ(got.data, want.data) << "order " << order;
  }
}

// The five steps of the model; par holds the 6 * order parameter planes. src is consumed.
void model_frame(Field &want, Field &src, Field &par, int order) {
  for (int t = 0; t < F; ++t) want.at(0, t) = src.at(0, t);
  if (order < 1 || order > 4) return;
  const int n = 2 * order;
  Field p1, p2;
  for (int i = 0; i < n; ++i)
    for (int t = 0; t < F; ++t) {
      p1.at(i, t) = par.at(n + i, t);
      p2.at(i, t) = par.at(2 * n + i, t);
    }
  // want and src take turns as output and input. With five steps the last one writes want, and src
  // is left with the result of step four.
  model_z(want, par, src, order);
  model_y(src, want, order);
  model_z(want, p1, src, order);
  model_y(src, want, order);
  model_z(want, p2, src, order);
}

// Inputs at full scale with the signs that take the three-term outputs of order 4 (and the
// largest two-term ones) out of range in the quarter turn.
void fill_saturating(Field &f, int t, bool up) {
  // Each input takes the sign of its coefficient when up is true and the opposite sign otherwise,
  // so the terms of a row add up instead of cancelling.
  for (const Row &r : quarter_turn())
    if (r.out == 20 || r.out == 22 || r.out == 24 || r.out == 6 || r.out == 12 || r.out == 16 || r.out == 21)
      for (const Term &term : r.terms) f.at(term.in, t) = (term.k > 0) == up ? INT32_MAX : INT32_MIN;
  f.at(2, t) = INT32_MIN;
}

// The one-pass frame for callers that keep only dst: every order, per-sample and constant
// parameters, random, boundary and saturating data, against the model's five steps. Nothing
// but dst's channels of the order is written.
TEST_P(RotationKernels, ScratchFrameEqualsTheFiveSteps) {
  ambifix_test::Rng rng(ambifix_test::test_seed() + 5);
  static const int32_t edge[] = {INT32_MIN, INT32_MAX, INT32_MIN + 1, -1, 0, 1};
  for (int order = 0; order <= 5; ++order) {
    for (int rep = 0; rep < 8; ++rep) {
      // The lowest bit of rep chooses constant or per-sample parameters and the remaining bits one
      // of four kinds of data, so the eight rounds cover every pairing.
      const bool constant = (rep & 1) != 0;
      const int data =
          rep >> 1;  // 0 random, 1 boundary-heavy, 2 saturating, 3 saturating, near-identity first turn
      Field src, par, got;
      fill_random(src, rng, 25, data == 1);
      if (data >= 2)
        for (int t = 0; t < F; ++t) fill_saturating(src, t, ((t + rep) & 1) != 0);
      fill_random(par, rng, 24, data == 1);
      int32_t shared[24];
      for (int k = 0; k < 24; ++k)
        shared[k] = k < 6 && data == 1 ? edge[k] : static_cast<int32_t>(rng.next());
      if (data == 3) {
        // A first turn of (almost) nothing hands the saturating inputs to the quarter turn.
        for (int m = 0; m < 4; ++m) {
          // Cosines just below 1 with sines of 0 or -1 units. At order 4 the eight planes written
          // here are exactly the first turn; at lower orders they reach into the later turns too.
          shared[2 * m] = INT32_MAX;
          shared[2 * m + 1] = 0;
          for (int t = 0; t < F; ++t) {
            par.at(2 * m, t) = INT32_MAX - (t & 3);
            par.at(2 * m + 1, t) = (t & 1) - 1;
          }
        }
      }
      // The model knows only per-sample planes, so in the constant case each shared value is
      // spread over its plane and both functions get equal parameters.
      if (constant)
        for (int k = 0; k < 24; ++k)
          for (int t = 0; t < F; ++t) par.at(k, t) = shared[k];
      // The model consumes its input, so it works on s while the kernel gets src. The pointers of
      // s must be aimed again before use, or the model would overwrite src.
      Field s = src, par_before = par;
      const std::vector<int32_t> src_before = src.data;
      for (int c = 0; c < 26; ++c) s.ch[c] = s.data.data() + c * F;
      Field want;
      model_frame(want, s, par, order);
      if (constant) {
        ambifix::rotation::rotate_frame_scratch_const(got.ch, src.ch, shared, static_cast<uint32_t>(order));
      } else {
        ambifix::rotation::rotate_frame_scratch(got.ch, src.ch, par.ch, static_cast<uint32_t>(order));
      }
      ASSERT_EQ(got.data, want.data) << "order " << order << " rep " << rep;
      ASSERT_EQ(par.data, par_before.data) << "parameter buffers are read only";
      // Evenly spaced planes (as above) and planes in no regular order take different paths
      // on some tiers: the same result from planes in reverse order.
      {
        Field rs, rp, rg;
        for (int c = 0; c < 26; ++c) {
          // Channel c lies in storage plane 25 - c, so the distance between successive channels is
          // negative. The results are compared through at() below, because the storage order no
          // longer matches want.
          rs.ch[c] = rs.data.data() + (25 - c) * F;
          rp.ch[c] = rp.data.data() + (25 - c) * F;
          rg.ch[c] = rg.data.data() + (25 - c) * F;
          for (int t = 0; t < F; ++t) {
            // Read from the saved input, since the first call may already have changed src.
            rs.at(c, t) = src_before[c * F + t];
            rp.at(c, t) = par.at(c, t);
          }
        }
        if (constant) {
          ambifix::rotation::rotate_frame_scratch_const(rg.ch, rs.ch, shared, static_cast<uint32_t>(order));
        } else {
          ambifix::rotation::rotate_frame_scratch(rg.ch, rs.ch, rp.ch, static_cast<uint32_t>(order));
        }
        for (int c = 0; c < 26; ++c)
          for (int t = 0; t < F; ++t)
            ASSERT_EQ(rg.at(c, t), want.at(c, t))
                << "planes in reverse order: order " << order << " channel " << c;
      }
      const int channels = order >= 1 && order <= 4 ? (order + 1) * (order + 1) : 1;
      for (int c = 0; c < 26; ++c) {
        // Channels 1 up to the order's last may serve as working space and are not checked.
        // Channel 0 and everything above the order must be intact; for orders 0 and 5 that means
        // every channel.
        if (c != 0 && c < channels) continue;
        for (int t = 0; t < F; ++t) ASSERT_EQ(src.at(c, t), src_before[c * F + t]) << "src channel " << c;
      }
    }
  }
}

// The engine's call (dst only kept) against the exported wrapper over a run of frames: bypass,
// first orientation, steady, moving, and order changes; the same dst and the same
// configuration after every frame.
// The steady step that adds into the bus: the bus plus the model's rotation (wrapping) on the
// tiers that have it, for orders 2 to 4 and full-scale data; every other state and the tiers
// without it change nothing and say so.
TEST_P(RotationKernels, SteadyStepAddsTheRotationToTheBus) {
  ambifix_test::Rng rng(ambifix_test::test_seed() + 12);
  // Only these two tiers have the adding step, and only from order 2. Elsewhere the function must
  // return false and leave the bus as it was.
  const bool available = GetParam() == ambifix::Isa::avx2 || GetParam() == ambifix::Isa::sse41;
  for (int order = 1; order <= 4; ++order)
    for (int rep = 0; rep < 4; ++rep) {
      Field src, bus, par;
      fill_random(src, rng, 25, rep == 1);
      if (rep >= 2)
        for (int t = 0; t < F; ++t) fill_saturating(src, t, ((t + rep) & 1) != 0);
      fill_random(bus, rng, 25, rep == 1);
      // Zeroed flags describe the steady state: no bypass, no change of orientation or order, and
      // no first frame pending.
      ksa_amb_rotation_cfg cfg{};
      cfg.order = static_cast<uint32_t>(order);
      cfg.num_params = 6 * cfg.order;
      for (int k = 0; k < 24; ++k) cfg.params.param[k] = static_cast<int32_t>(rng.next());
      // The configuration holds one value per parameter, and the model needs a plane of each.
      for (int k = 0; k < 24; ++k)
        for (int t = 0; t < F; ++t) par.at(k, t) = cfg.params.param[k];
      Field s = src, want;
      for (int c = 0; c < 26; ++c) s.ch[c] = s.data.data() + c * F;
      model_frame(want, s, par, order);
      const Field bus_before = bus;
      const bool done = ambifix::rotation::rotate_accumulate_steady(bus.ch, src.ch, &cfg, F);
      ASSERT_EQ(done, available && order >= 2) << "order " << order;
      const int channels = (order + 1) * (order + 1);
      for (int c = 0; c < 26; ++c)
        for (int t = 0; t < F; ++t) {
          // Nothing is added when the step declines, nor above the order, so there the comparison
          // requires an unchanged bus.
          const uint32_t add = done && c < channels ? static_cast<uint32_t>(want.at(c, t)) : 0u;
          // The sum is taken in unsigned arithmetic, where overflow wraps as the bus is expected
          // to.
          ASSERT_EQ(bus.data[c * F + t],
                    static_cast<int32_t>(static_cast<uint32_t>(bus_before.data[c * F + t]) + add))
              << "order " << order << " rep " << rep << " channel " << c << " t " << t;
        }
      if (done) {
        EXPECT_EQ(cfg.first_frame, 0u);
      }
    }
  // States the step leaves to the wrapper, and a partial frame.
  Field src, bus;
  fill_random(src, rng, 25, false);
  const Field bus_before = bus;
  for (int k = 0; k < 5; ++k) {
    ksa_amb_rotation_cfg cfg{};
    cfg.order = 4;
    cfg.num_params = 24;
    // Set to 1 so that a call which declines and still clears the flag is noticed.
    cfg.first_frame = 1;
    int32_t samples = F;
    if (k == 0) cfg.bypass = 1;
    if (k == 1) cfg.orientation_changed = 1;
    if (k == 2) cfg.order_changed = 1;
    if (k == 3) samples = F - 1;
    // An order of 4 goes with 6 * 4 = 24 parameters, so a count of 12 does not match it.
    if (k == 4) cfg.num_params = 12;
    EXPECT_FALSE(ambifix::rotation::rotate_accumulate_steady(bus.ch, src.ch, &cfg, samples)) << k;
    EXPECT_EQ(cfg.first_frame, 1u) << k;
  }
  EXPECT_EQ(bus.data, bus_before.data);
}

TEST_P(RotationKernels, EngineWrapperCallMatchesTheExportedWrapper) {
  ambifix_test::Rng rng(ambifix_test::test_seed() + 6);
  // Two configurations receive the same calls throughout, so a difference between them can come
  // only from the two wrappers.
  ksa_amb_rotation_cfg a, b;
  ksa_amb_default_rotation_cfg_init(&a, 25);
  ksa_amb_default_rotation_cfg_init(&b, 25);
  struct Step {
    uint32_t order;
    bool turn;
  };
  const Step steps[] = {{4, false}, {4, true}, {4, false}, {4, true},  {4, true}, {2, true},
                        {2, false}, {3, true}, {1, true},  {4, false}, {4, true}};
  for (size_t f = 0; f < std::size(steps); ++f) {
    if (steps[f].turn) {
      // The shift keeps the three random values within 2^29 either way, so the fixed 0x60000000,
      // three times that, stays the largest.
      ksa_amb_orientation o{20, static_cast<int32_t>(rng.next()) >> 2, static_cast<int32_t>(rng.next()) >> 2,
                            static_cast<int32_t>(rng.next()) >> 2, 0x60000000};
      ksa_amb_set_rotation_cfg(&a, &o, 0);
      ksa_amb_set_rotation_cfg(&b, &o, 0);
    }
    // The new order is only requested here. The update call has to follow before the frame is
    // rotated, and both configurations take the same path.
    a.pending_order = b.pending_order = steps[f].order;
    ksa_amb_update_head_rotation_cfg(&a);
    ksa_amb_update_head_rotation_cfg(&b);
    Field src_a, src_b, dst_a, dst_b, par_a, par_b;
    fill_random(src_a, rng, 25, (f & 1) != 0);
    // Each wrapper gets its own copy of the input, as a call may use src as working space.
    src_b.data = src_a.data;
    ksa_amb_rotate_wrapper(dst_a.ch, src_a.ch, par_a.ch, &a, F);
    ambifix::rotation::rotate_wrapper(dst_b.ch, src_b.ch, par_b.ch, &b, F, false);
    // Only dst is compared, over the channels the configuration reports; what the engine's call
    // leaves in src and the parameter planes is not promised to match.
    for (uint32_t c = 0; c < a.num_channels; ++c)
      for (int t = 0; t < F; ++t) ASSERT_EQ(dst_b.ch[c][t], dst_a.ch[c][t]) << "frame " << f << " ch " << c;
    // State carried from frame to frame must match too, or a difference could stay hidden until a
    // later step.
    ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "frame " << f;
  }
}

AMBIFIX_INSTANTIATE_ISA(RotationKernels);

// Published values, run on the active tier.
TEST(RotationKernelValues, NearUnitCosineTruncates) {
  // The largest cosine is 2^31 - 1, so 2^30 times it, shifted by 31, is 2^30 - 0.5 and floors to
  // 0x3FFFFFFF. The middle channel of each degree is copied and keeps 0x40000000.
  Field src, par, dst;
  for (int c = 0; c < 25; ++c)
    for (int t = 0; t < F; ++t) src.at(c, t) = 0x40000000;
  for (int i = 0; i < 8; i += 2)
    for (int t = 0; t < F; ++t) {
      par.at(i, t) = INT32_MAX;
      par.at(i + 1, t) = 0;
    }
  ksa_amb_rotate_z(dst.ch, par.ch, src.ch, 4);
  for (int l = 1; l <= 4; ++l)
    for (int m = -l; m <= l; ++m) EXPECT_EQ(dst.at(l * l + l + m, 5), m == 0 ? 0x40000000 : 0x3FFFFFFF);
  EXPECT_EQ(dst.at(0, 5), 0x5A5A5A5A);  // channel 0 untouched
}

TEST(RotationKernelValues, OrderOneZeroPointThree) {
  Field src, par, dst;
  for (int t = 0; t < F; ++t) {
    src.at(1, t) = 0x1000000;
    src.at(2, t) = 12345;
    src.at(3, t) = 0x3000000;
    // The cosine and sine of 0.3 in Q31. Channel 1 becomes 16777216 * 0.955336 - 50331648 *
    // 0.295520, about 1153867.6, which truncates to 1153867; channel 3 is the matching sum,
    // 53041666.
    par.at(0, t) = 0x7A487751;
    par.at(1, t) = 0x25D39B2B;
  }
  ksa_amb_rotate_z(dst.ch, par.ch, src.ch, 1);
  EXPECT_EQ(dst.at(1, 0), 1153867);
  EXPECT_EQ(dst.at(3, 95), 53041666);
  EXPECT_EQ(dst.at(2, 40), 12345);
}

TEST(RotationKernelValues, QuarterTurnImpulseAndNegation) {
  Field src, dst;
  for (int c = 0; c < 25; ++c)
    for (int t = 0; t < F; ++t) src.at(c, t) = 0;
  for (int t = 0; t < F; ++t) {
    // An input of 2^29 scales each coefficient by a quarter, so the outputs show the table's
    // column for channel 20: 0x30000000 becomes 0x0C000000, and 0x5EA8433F becomes 0x17AA10CF
    // after flooring.
    src.at(20, t) = 0x20000000;
    src.at(2, t) = INT32_MIN;
  }
  ksa_amb_rotate_y(dst.ch, src.ch, 4);
  EXPECT_EQ(dst.at(20, 7), 0x0C000000);
  EXPECT_EQ(dst.at(22, 7), -0x11E37799);
  EXPECT_EQ(dst.at(24, 7), 0x17AA10CF);
  EXPECT_EQ(dst.at(3, 7), INT32_MIN);
}

TEST(RotationKernelValues, IdentityFrameWithinPublishedUnits) {
  ambifix_test::Rng rng(ambifix_test::test_seed() + 4);
  for (int order = 1; order <= 4; ++order) {
    Field src, par, dst;
    for (int i = 0; i < 6 * order; ++i)
      for (int t = 0; t < F; ++t) par.at(i, t) = DEFAULT_ROT_PARAM[order - 1].param[i];
    // Inputs up to 2^29 leave two bits of headroom, so the quarter turns neither wrap nor clamp
    // and only rounding error remains.
    for (int c = 0; c < 25; ++c)
      for (int t = 0; t < F; ++t) src.at(c, t) = static_cast<int32_t>(rng.range(-(1 << 29), 1 << 29));
    // orig is read through data alone, because its pointers still aim at src, which the call
    // changes.
    const Field orig = src;
    ksa_amb_rotate_frame(dst.ch, src.ch, par.ch, static_cast<uint32_t>(order));
    int64_t worst = 0;
    for (int c = 0; c < (order + 1) * (order + 1); ++c)
      for (int t = 0; t < F; ++t)
        worst = std::max<int64_t>(worst, std::llabs(int64_t{dst.at(c, t)} - orig.data[c * F + t]));
    EXPECT_LE(worst, order == 1 ? 2 : 9) << "order " << order;
  }
}

TEST(RotationKernelValues, OutOfRangeOrderCopiesChannelZeroOnly) {
  for (uint32_t order : {0u, 5u}) {
    Field src, par, dst;
    // The values encode channel and sample, so a copy from the wrong channel or position would
    // show in channel 0.
    for (int c = 0; c < 25; ++c)
      for (int t = 0; t < F; ++t) src.at(c, t) = c * 1000 + t;
    ksa_amb_rotate_frame(dst.ch, src.ch, par.ch, order);
    for (int t = 0; t < F; ++t) EXPECT_EQ(dst.at(0, t), t);
    for (int c = 1; c < 26; ++c) EXPECT_EQ(dst.at(c, 3), 0x5A5A5A5A);
  }
}

}  // namespace

namespace {

class RotationBlend : public ambifix_test::IsaTest {};

// The blend of every tier against the weighted sum with weights rounded to Q15 from their rule,
// for every frame length, over boundary and random parameters; nothing outside is written.
TEST_P(RotationBlend, EveryTierEqualsTheWeightedSum) {
  ambifix_test::Rng rng(ambifix_test::test_seed() + 11);
  for (int n = 1; n <= F; ++n) {
    // Each parameter has a row of F + 2 samples, with one spare before and one after the longest
    // frame. The pointers start at the second sample, which makes index -1 a valid guard.
    std::vector<int32_t> store(24 * (F + 2), 0x33333333), olds(24), news(24);
    int32_t *bufs[24];
    for (int i = 0; i < 24; ++i) {
      bufs[i] = store.data() + i * (F + 2) + 1;
      olds[i] = rng.boundary_heavy<int32_t>();
      news[i] = rng.boundary_heavy<int32_t>();
    }
    // The first two parameters sweep the full range in opposite directions, the largest difference
    // a blend can meet.
    olds[0] = news[1] = INT32_MIN;
    olds[1] = news[0] = INT32_MAX;
    ksa_amb_get_interp_rot_param(bufs, olds.data(), news.data(), 24, n);
    for (int i = 0; i < 24; ++i) {
      ASSERT_EQ(bufs[i][-1], 0x33333333);
      for (int t = 0; t + 1 < n; ++t) {
        // The weights follow a ramp of 96 samples whatever n is. At t = 0 they are 95 / 96 and 1 /
        // 96 in Q15, rounded to 32427 and 341, which sum to 32768; with n below 96 the ramp is cut
        // off before its end.
        const int64_t wo = ((95 - t) * 32768 * 2 + 96) / 192, wn = ((t + 1) * 32768 * 2 + 96) / 192;
        ASSERT_EQ(bufs[i][t], static_cast<int32_t>((olds[i] * wo + news[i] * wn) >> 15))
            << "n=" << n << " t=" << t << " i=" << i;
      }
      // The last sample is the new value itself, not a blend, so even a short frame ends exactly
      // on it. With n = 1 it is the only sample written.
      ASSERT_EQ(bufs[i][n - 1], news[i]);
      ASSERT_EQ(bufs[i][n], n < F ? 0x33333333 : bufs[i][n]);
    }
  }
}

AMBIFIX_INSTANTIATE_ISA(RotationBlend);

}  // namespace
