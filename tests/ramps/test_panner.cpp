// Ramp records: setup, present gain, arrival, the Q28 variant and the two scalar multiplies.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ambifix/ramps.h"
#include "ramp_model.h"
#include "testkit/values.h"

namespace {

using ramp_model::quotient;
using ramp_model::wrap32;

// Builds a record in an arbitrary state without going through setup, so a test can begin mid-ramp
// or with a step that setup would not produce; fields not named here stay zero.
ksa_panner record(int32_t step, int32_t remaining, int16_t target, uint32_t user = 0) {
  ksa_panner p{};
  p.step = step;
  p.remaining = remaining;
  p.user_data = user;
  p.target = target;
  return p;
}

// A duration of 0 takes setup's jump path, which leaves remaining at 0, so the gain is g at once
// and a following setup ramps from g.
ksa_panner at_gain(int16_t g) {
  ksa_panner p{};
  ksa_panner_setup(&p, g, 0, 0);
  return p;
}

// The gain in force is not stored but derived from target, step and remaining, so expected values
// must be taken before a setup or fill changes those fields.
int32_t gain_of(const ksa_panner &p) { return ramp_model::q15_gain({p.step, p.remaining, p.target}); }

TEST(PannerSetup, PublishedFadeInStepAndGainAfterOneFrame) {
  ksa_panner p = at_gain(0);
  ksa_panner_setup(&p, 0x7FFF, 960, 0);
  // 32767 * 65536 / 960 is 2236893.87, truncated to 2236893.
  EXPECT_EQ(p.step, 2236893);
  EXPECT_EQ(p.remaining, 960);
  EXPECT_EQ(p.target, 0x7FFF);
  EXPECT_EQ(ksa_panner_get_current(p), 0);  // the ramp starts where the gain was
  std::vector<int32_t> buf(96 * 4, 0x10000);
  ksa_buffer32_fill_panner(buf.data(), buf.data(), &p, 96, 4);
  EXPECT_EQ(ksa_panner_get_status(&p), 864);
  // With 864 frames left, (2236893 * 864 + 0x8000) >> 16 is 29490, and 32767 - 29490 gives 3277.
  EXPECT_EQ(ksa_panner_get_current(p), 3277);
}

TEST(PannerSetup, StepIsTheTruncatedQuotientOfTheGainDifference) {
  ambifix_test::Rng rng;
  for (int k = 0; k < 20000; ++k) {
    ksa_panner p = record(rng.boundary_heavy<int32_t>(), static_cast<int32_t>(rng.range(0, 3000)),
                          rng.boundary_heavy<int16_t>(), 9);
    const int32_t cur = gain_of(p);
    const int16_t target = rng.boundary_heavy<int16_t>();
    // Long durations reach steps that truncate to zero: a difference of 1 over 70000 frames gives
    // 65536 / 70000 = 0, yet the record must still count down the full duration.
    const int32_t duration =
        static_cast<int32_t>(rng.below(3) ? rng.range(1, 5000) : rng.range(1, INT32_MAX));
    ksa_panner_setup(&p, target, duration, 77);
    // The difference saturates to 16 bits before the division: going from -32768 to 32767 is 65535
    // apart but is treated as 32767, so that ramp does not start at the old gain.
    const int32_t diff = static_cast<int32_t>(ramp_model::sat16(int64_t{target} - cur));
    ASSERT_EQ(p.target, target);
    ASSERT_EQ(p.user_data, 77u);
    if (diff == 0) {
      ASSERT_EQ(p.step, 0);
      ASSERT_EQ(p.remaining, 0);
    } else {
      ASSERT_EQ(p.step, quotient(diff, duration, 16)) << "diff " << diff << " duration " << duration;
      ASSERT_EQ(p.remaining, duration);
    }
  }
}

TEST(PannerSetup, DurationBelowOneJumpsAndClearsUserData) {
  // Jumping stores 0 as user data and drops the 99 passed in, unlike a setup whose target equals
  // the present gain, which stores the new value.
  for (int32_t duration : {0, -1, INT32_MIN}) {
    ksa_panner p = record(2236893, 500, 0x7FFF, 42);
    p.unused = 0x1234;
    ksa_panner_setup(&p, -300, duration, 99);
    EXPECT_EQ(p.target, -300);
    EXPECT_EQ(p.step, 0);
    EXPECT_EQ(p.remaining, 0);
    EXPECT_EQ(p.user_data, 0u);
    EXPECT_EQ(p.unused, 0x1234);  // the spare half-word is not the ramp's
    EXPECT_EQ(ksa_panner_get_current(p), -300);
  }
}

TEST(PannerSetup, TowardsTheGainInForceStopsTheRampAndKeepsUserData) {
  ksa_panner p = at_gain(0);
  ksa_panner_setup(&p, 0x7FFF, 960, 0);
  std::vector<int32_t> buf(300);
  // Only 300 of the 960 frames are consumed, so the gain stops partway at 10240 and the next setup
  // finds a zero difference while a ramp is still running.
  ksa_buffer32_fill_panner(buf.data(), buf.data(), &p, 300, 1);
  const int32_t reached = ksa_panner_get_current(p);
  ASSERT_GT(reached, 0);
  ASSERT_LT(reached, 0x7FFF);
  ksa_panner_setup(&p, static_cast<int16_t>(reached), 960, 5);
  EXPECT_EQ(p.remaining, 0);
  EXPECT_EQ(p.step, 0);
  EXPECT_EQ(p.user_data, 5u);
  EXPECT_EQ(ksa_panner_get_current(p), reached);
}

TEST(PannerSetup, RestartMidRampStartsFromTheGainReached) {
  ksa_panner p = at_gain(0);
  ksa_panner_setup(&p, 0x7FFF, 960, 0);
  std::vector<int32_t> buf(96 * 9);
  // Five blocks of 96 frames use 480 of the 960, whatever the channel count, because remaining
  // counts frames and not samples.
  for (int frame = 0; frame < 5; ++frame) ksa_buffer32_fill_panner(buf.data(), buf.data(), &p, 96, 9);
  const int32_t reached = ksa_panner_get_current(p);
  EXPECT_NEAR(reached, 0x7FFF / 2, 2);
  ksa_panner_setup(&p, 0, 960, 0);  // fade out from the middle of the fade-in
  EXPECT_EQ(p.step, quotient(-reached, 960, 16));
  EXPECT_EQ(p.remaining, 960);
  // The derived gain is rebuilt with rounding; it starts at the reached gain within one unit.
  EXPECT_NEAR(ksa_panner_get_current(p), reached, 1);
  // The next block starts from there, not from the old target.
  std::vector<int32_t> one(1, 0x7FFFFFFF);
  // Read before the fill, which lowers remaining and so moves the derived gain; the first frame is
  // scaled by this value before any step is added.
  const int32_t start = ksa_panner_get_current(p);
  ksa_buffer32_fill_panner(one.data(), one.data(), &p, 1, 1);
  EXPECT_EQ(one[0], wrap32((int64_t{0x7FFFFFFF} * start + 0x4000) >> 15));
}

TEST(PannerFill, TenFramesOfFadeInFollowTheModelAndArriveAtTheTarget) {
  ksa_panner p = at_gain(0);
  ksa_panner_setup(&p, 0x7FFF, 960, 0);
  // The model copies the record after setup, so this test checks the fills alone and takes the
  // step and duration as given.
  ramp_model::Q15 model{p.step, p.remaining, p.target};
  const auto input = ambifix_test::edge_then_random<int32_t>(96 * 2);
  for (int frame = 0; frame < 11; ++frame) {
    // Both buffers are reloaded for each block, since an in-place fill would otherwise feed
    // already scaled samples into the next one.
    std::vector<int32_t> got(input), want(input);
    ksa_buffer32_fill_panner(got.data(), got.data(), &p, 96, 2);
    ramp_model::q15_fill(want.data(), want.data(), model, 96, 2);
    ASSERT_EQ(got, want) << "frame " << frame;
    ASSERT_EQ(p.remaining, model.remaining);
  }
  // Ten blocks use up all 960 frames, so the eleventh runs wholly at the target and must leave
  // remaining at 0.
  EXPECT_EQ(ksa_panner_get_status(&p), 0);
  EXPECT_EQ(ksa_panner_get_current(p), 0x7FFF);
}

TEST(PannerFill, BlockLongerThanTheRampEndsItAndUsesTheTargetExactly) {
  ksa_panner p = record(-2236893, 10, 1000);
  const int32_t n = 30, nc = 3;
  std::vector<int32_t> buf(n * nc, 0x40000000);
  ksa_buffer32_fill_panner(buf.data(), buf.data(), &p, n, nc);
  EXPECT_EQ(p.remaining, 0);
  // Dividing first keeps the expression within int: 0x40000000 / 32768 is exactly 32768, times
  // 1000 is 32768000. Frames 0 to 9 belong to the ramp, so the steady part starts at 10.
  for (int32_t i = 10; i < n; ++i)
    for (int32_t c = 0; c < nc; ++c) ASSERT_EQ(buf[i * nc + c], 0x40000000 / 32768 * 1000) << i;
  // The ramp part moves the gain sample by sample.
  EXPECT_GT(buf[0], buf[9 * nc]);
}

TEST(PannerFill, NoChannelsWritesNothingButAdvancesTheRamp) {
  ksa_panner p = record(2236893, 100, 0x7FFF);
  int32_t sentinel = 0x55;
  ksa_buffer32_fill_panner(&sentinel, &sentinel, &p, 40, 0);
  EXPECT_EQ(p.remaining, 60);
  // Only 60 frames are left for a block of 96, so the count stops at 0 instead of going negative.
  ksa_buffer32_fill_panner(&sentinel, &sentinel, &p, 96, 0);
  EXPECT_EQ(p.remaining, 0);
  EXPECT_EQ(sentinel, 0x55);
}

TEST(PannerFill, NoSamplesOrANegativeCountChangesNothing) {
  // Subtracting a negative count would lengthen the ramp, 100 - (-96) being 196, so remaining has
  // to stay at 100.
  for (int32_t n : {0, -1, -96, INT32_MIN}) {
    ksa_panner p = record(2236893, 100, 0x7FFF, 3);
    int32_t sentinel = 0x55;
    ksa_buffer32_fill_panner(&sentinel, &sentinel, &p, n, 4);
    EXPECT_EQ(p.remaining, 100) << n;
    EXPECT_EQ(p.step, 2236893);
    EXPECT_EQ(sentinel, 0x55);
  }
}

TEST(PannerCurrent, ArrivedRecordGivesTheTargetSignExtended) {
  // The step of 999 must have no effect once remaining is 0.
  EXPECT_EQ(ksa_panner_get_current(record(999, 0, static_cast<int16_t>(0x8000))), -32768);
  EXPECT_EQ(ksa_panner_get_current(record(999, 0, 0x7FFF)), 32767);
  const ksa_panner arrived = record(1, 0, 1);
  EXPECT_EQ(ksa_panner_get_status(&arrived), 0);
}

TEST(PannerCurrent, RunningRecordMatchesTheFormulaIncludingSaturation) {
  ambifix_test::Rng rng;
  for (int k = 0; k < 50000; ++k) {
    // Remaining spans the whole 32-bit range here, negatives included. The shifted product wraps
    // to 32 bits before it saturates to 16: 2^30 * 2^18 >> 16 is 2^32, which wraps to 0 and leaves
    // the target.
    const ksa_panner p =
        record(rng.boundary_heavy<int32_t>(), rng.boundary_heavy<int32_t>(), rng.boundary_heavy<int16_t>());
    ASSERT_EQ(ksa_panner_get_current(p), gain_of(p)) << p.step << " " << p.remaining << " " << p.target;
  }
}

// Q28 mono ramp.

ksa_panner32q28 q28(int32_t target, int32_t step, int32_t remaining, uint32_t user = 0) {
  // Target comes first in this record, whereas record() above takes the step first.
  return ksa_panner32q28{target, step, remaining, user};
}

// Step and gain share the same 28 fraction bits, so no rounding shift is needed; the product wraps
// to 32 bits and only the subtraction saturates.
int32_t q28_gain(const ksa_panner32q28 &p) {
  if (p.remaining == 0) return p.target;
  return static_cast<int32_t>(ramp_model::sat32(int64_t{p.target} - wrap32(int64_t{p.step} * p.remaining)));
}

TEST(Panner32q28, PublishedStepIsReturned) {
  ksa_panner32q28 p = q28(0, 0, 0);
  EXPECT_EQ(ksa_panner32q28_setup(&p, 0x10000000, 16, 8), 0x01000000);
  EXPECT_EQ(p.target, 0x10000000);
  EXPECT_EQ(p.step, 0x01000000);
  EXPECT_EQ(ksa_panner32q28_get_status(&p), 16);
  EXPECT_EQ(p.user_data, 8u);
  EXPECT_EQ(ksa_panner32q28_get_current(p), 0);
}

TEST(Panner32q28, SetupCases) {
  ambifix_test::Rng rng;
  for (int k = 0; k < 20000; ++k) {
    ksa_panner32q28 p = q28(rng.boundary_heavy<int32_t>(), rng.boundary_heavy<int32_t>(),
                            static_cast<int32_t>(rng.range(0, 100)), 1);
    const int32_t cur = q28_gain(p);
    // Keep the difference away from -2^31, whose quotient is left open.
    const int32_t target =
        static_cast<int32_t>(rng.range(cur > 0 ? INT32_MIN + cur + 1 : INT32_MIN + 1, INT32_MAX));
    const int32_t duration =
        static_cast<int32_t>(rng.below(8) == 0 ? rng.range(-3, 0) : rng.range(1, 100000));
    const int32_t step = ksa_panner32q28_setup(&p, target, duration, 2);
    // Upward differences can still pass the 32-bit range and clamp: target 2147483647 from gain -1
    // gives 2147483647, not 2^31.
    const int64_t diff = ramp_model::sat32(int64_t{target} - cur);
    ASSERT_EQ(p.target, target);
    // The duration is tested before the difference, because a jump clears user data even when the
    // target equals the present gain.
    if (duration < 1) {
      ASSERT_EQ(step, 0);
      ASSERT_EQ(p.step, 0);
      ASSERT_EQ(p.remaining, 0);
      ASSERT_EQ(p.user_data, 0u);
    } else if (diff == 0) {
      ASSERT_EQ(step, 0);
      ASSERT_EQ(p.step, 0);
      ASSERT_EQ(p.remaining, 0);
      ASSERT_EQ(p.user_data, 2u);
    } else {
      // No scaling shift is applied, and a small difference over a long duration returns 0 while
      // the ramp still runs.
      ASSERT_EQ(step, quotient(diff, duration, 0));
      ASSERT_EQ(p.step, step);
      ASSERT_EQ(p.remaining, duration);
      ASSERT_EQ(p.user_data, 2u);
    }
  }
}

TEST(Panner32q28, FillFollowsTheModelAcrossRampAndSteadyParts) {
  ambifix_test::Rng rng;
  for (int k = 0; k < 400; ++k) {
    ksa_panner32q28 p = q28(rng.boundary_heavy<int32_t>(), rng.boundary_heavy<int32_t>(),
                            static_cast<int32_t>(rng.range(-2, 150)), 6);
    const int32_t n = static_cast<int32_t>(rng.range(-1, 120));
    const auto input = ambifix_test::edge_then_random<int32_t>(n > 0 ? n : 0, rng.next());
    std::vector<int32_t> want(input.size());
    int64_t m = p.remaining < n ? p.remaining : n;
    // A negative remaining or n leaves no ramp frames, so the block is steady and remaining keeps
    // its value.
    if (m < 0) m = 0;
    int64_t gain = q28_gain(p);
    for (int32_t i = 0; i < n; ++i) {
      const int64_t g = i < m ? gain : p.target;
      want[i] = wrap32((int64_t{input[i]} * g + (1 << 27)) >> 28);
      // Clamped after each frame, so a ramp that hits the limit stays there until the target takes
      // over.
      if (i < m) gain = ramp_model::sat32(gain + p.step);
    }
    std::vector<int32_t> got(input);
    const int32_t remaining = p.remaining, step = p.step, target = p.target;
    ksa_buffer32_fill_panner32q28(got.data(), got.data(), &p, n);
    ASSERT_EQ(got, want) << "case " << k;
    ASSERT_EQ(p.remaining, remaining - m);
    ASSERT_EQ(p.step, step);
    ASSERT_EQ(p.target, target);
    ASSERT_EQ(p.user_data, 6u);
  }
}

TEST(Panner32q28, FadeArrivesAtTheTarget) {
  ksa_panner32q28 p = q28(0, 0, 0);
  ksa_panner32q28_setup(&p, 0x10000000, 16, 0);
  std::vector<int32_t> src(20, 1000), dst(20);
  ksa_buffer32_fill_panner32q28(dst.data(), src.data(), &p, 20);
  // The gain is used before it is stepped, so frame 0 is silent; frame 1 gives 1008 / 16 = 63,
  // which is 62.5 rounded up.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(dst[i], (1000 * i + 8) / 16) << i;  // gain i/16
  for (int i = 16; i < 20; ++i) EXPECT_EQ(dst[i], 1000);
  EXPECT_EQ(ksa_panner32q28_get_status(&p), 0);
  EXPECT_EQ(ksa_panner32q28_get_current(p), 0x10000000);
}

// Scalar multiplies.

TEST(RampMultiplies, PublishedValues) {
  EXPECT_EQ(ksa_local_mult(0x10000, 3), 3);
  EXPECT_EQ(s32_mult_s32_s32_shr28(0x10000000, 5), 5);
  EXPECT_EQ(ksa_local_mult(1, 0x8000), 1);  // a half rounds up
  // Halves round towards plus infinity: -32768 + 32768 is 0, so the result is 0 and not -1.
  EXPECT_EQ(ksa_local_mult(-1, 0x8000), 0);
  EXPECT_EQ(s32_mult_s32_s32_shr28(INT32_MIN, INT32_MIN), 0);  // 2^34 keeps no low bits
}

TEST(RampMultiplies, MatchWideProductsWithoutSaturation) {
  ambifix_test::Rng rng;
  for (int k = 0; k < 100000; ++k) {
    const int32_t a = rng.boundary_heavy<int32_t>(), b = rng.boundary_heavy<int32_t>();
    // The product is at most 2^62, so adding the rounding constant cannot overflow 64 bits; bits
    // above the low 32 are then dropped, not clamped.
    ASSERT_EQ(ksa_local_mult(a, b), wrap32((int64_t{a} * b + 0x8000) >> 16)) << a << " " << b;
    ASSERT_EQ(s32_mult_s32_s32_shr28(a, b), wrap32((int64_t{a} * b + (1 << 27)) >> 28)) << a << " " << b;
  }
}

}  // namespace
