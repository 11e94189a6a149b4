// Every tier of the Q15 ramp fill against the wide-integer model, bit for bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ambifix/ramps.h"
#include "ramp_model.h"
#include "testkit/alloc_counter.h"
#include "testkit/guarded.h"
#include "testkit/isa_test.h"
#include "testkit/values.h"

using ambifix_test::Guarded;
using ambifix_test::IsaTest;

namespace {

struct Record {
  int32_t step, remaining, target;
};

ksa_panner to_panner(const Record &r) {
  ksa_panner p{};
  p.step = r.step;
  p.remaining = r.remaining;
  p.user_data = 0xC0FFEE;
  p.target = static_cast<int16_t>(r.target);
  p.unused = 0x5A5A;
  return p;
}

ramp_model::Q15 to_model(const Record &r) { return {r.step, r.remaining, r.target}; }

// Runs one fill through the library (active tier) and the model and compares everything.
::testing::AssertionResult same_as_model(const Record &rec, const std::vector<int32_t> &input, int32_t n,
                                         int32_t nc, bool in_place, size_t misalign) {
  const size_t count = static_cast<size_t>(n) * static_cast<size_t>(nc > 0 ? nc : 0);
  Guarded<int32_t> src(count, "src", misalign), dst(count, "dst", misalign);
  src.assign(input);
  dst.fill(0x13579BDF);
  std::vector<int32_t> want(input.begin(), input.begin() + static_cast<ptrdiff_t>(count));
  if (!in_place) want.assign(count, 0x13579BDF);
  ramp_model::Q15 model = to_model(rec);
  ramp_model::q15_fill(want.data(), in_place ? want.data() : input.data(), model, n, nc);

  ksa_panner p = to_panner(rec);
  int32_t *out = in_place ? src.data() : dst.data();
  AMBIFIX_EXPECT_NO_ALLOCATION(ksa_buffer32_fill_panner(out, src.data(), &p, n, nc));
  for (size_t i = 0; i < count; ++i)
    if (out[i] != want[i])
      return ::testing::AssertionFailure()
             << "element " << i << " (frame " << i / nc << ", channel " << i % nc << "): got " << out[i]
             << ", want " << want[i] << ", input " << input[i];
  if (p.remaining != model.remaining || p.step != rec.step || p.target != rec.target ||
      p.user_data != 0xC0FFEE || p.unused != 0x5A5A)
    return ::testing::AssertionFailure()
           << "record: remaining " << p.remaining << " want " << model.remaining;
  if (!src.intact()) return src.intact();
  if (!dst.intact()) return dst.intact();
  if (!in_place)
    for (size_t i = 0; i < count; ++i)
      if (src[i] != input[i]) return ::testing::AssertionFailure() << "src changed at " << i;
  return ::testing::AssertionSuccess();
}

class RampFillForms : public IsaTest {};

// Records covering steady, ramping throughout, ending inside the block, saturating accumulators
// and a remaining count below zero.
const Record kRecords[] = {
    {0, 0, -32768},               // steady at the most negative gain
    {0, 0, 32767},                // steady at full scale
    {2236893, 960, 0x7FFF},       // fade-in from 0, ramping through the block
    {2236893, 40, 0x7FFF},        // fade-in near its end: arrives inside most blocks
    {-2236893, 500, 0},           // fade-out
    {-0x7FFFFFFF, 1000, -32768},  // accumulator saturates low: gain -32768 from frame 1
    {0x7FFFFFFF, 1000, 32767},    // accumulator saturates high
    {0x1400000, 1000, 32767},     // moderate step: saturates high inside the first run
    {-0x1400000, 1000, -32767},   // and low
    {123457, 3, -200},            // short ramp, n > remaining
    {5, -7, 1234},                // remaining below 0: the whole block is steady
};

TEST_P(RampFillForms, EqualModelOverChannelCountsLengthsAndRecords) {
  for (int32_t nc : {0, 1, 2, 3, 4, 5, 7, 8, 9, 12, 16, 25})
    for (int32_t n : {0, 1, 2, 3, 5, 8, 95, 96, 97, 300})
      for (const Record &rec : kRecords)
        for (bool in_place : {false, true}) {
          const auto input = ambifix_test::edge_then_random<int32_t>(
              static_cast<size_t>(n) * static_cast<size_t>(nc) + 1,
              ambifix_test::test_seed() + static_cast<uint64_t>(n * 31 + nc));
          ASSERT_TRUE(same_as_model(rec, input, n, nc, in_place, 0))
              << "nc=" << nc << " n=" << n << " step=" << rec.step << " remaining=" << rec.remaining
              << " target=" << rec.target << " in_place=" << in_place
              << " seed=" << ambifix_test::test_seed();
        }
}

TEST_P(RampFillForms, MostNegativeSampleTimesMostNegativeGainWraps) {
  // -2^31 * -32768 / 32768 is 2^31, which wraps to -2^31; in both the ramping and steady parts.
  for (int32_t nc : {1, 2, 4, 9, 16, 25}) {
    const int32_t n = 40;
    const std::vector<int32_t> input(static_cast<size_t>(n * nc), INT32_MIN);
    for (const Record &rec : {Record{0, 0, -32768}, Record{-0x7FFFFFFF, 20, -32768}})
      for (bool in_place : {false, true})
        ASSERT_TRUE(same_as_model(rec, input, n, nc, in_place, 0)) << "nc=" << nc;
    ksa_panner p = to_panner({0, 0, -32768});
    std::vector<int32_t> buf(input);
    ksa_buffer32_fill_panner(buf.data(), buf.data(), &p, n, nc);
    for (int32_t v : buf) ASSERT_EQ(v, INT32_MIN);
  }
}

// Samples whose product with the frame's gain sits exactly on, or one step below, a rounding
// half: the rounding constant and the shift must be exact in every lane.
std::vector<int32_t> halfway_samples(const Record &rec, int32_t n, int32_t nc, ambifix_test::Rng &rng) {
  const auto gains = ramp_model::q15_frame_gains({rec.step, rec.remaining, rec.target}, n);
  std::vector<int32_t> out;
  for (int32_t i = 0; i < n; ++i)
    for (int32_t c = 0; c < nc; ++c) {
      const int32_t g = gains[static_cast<size_t>(i)];
      uint32_t x = static_cast<uint32_t>(rng.next());
      if (g != 0) {
        int k = 0;  // g = 2^k * odd; products reach only multiples of 2^k
        while (((g >> k) & 1) == 0) ++k;
        const uint32_t odd = static_cast<uint32_t>(g >> k), mod = 1u << (15 - k);
        uint32_t inv = 1;  // inverse of odd modulo 2^15 by Newton steps
        for (int s = 0; s < 5; ++s) inv *= 2 - odd * inv;
        const uint32_t r = (rng.below(2) ? 0x4000u : 0x4000u - (1u << k)) >> k;
        x = (x & ~(mod - 1)) | ((r * inv) & (mod - 1));
      }
      out.push_back(static_cast<int32_t>(x));
    }
  return out;
}

TEST_P(RampFillForms, ProductsOnTheRoundingHalf) {
  ambifix_test::Rng rng(ambifix_test::test_seed() ^ 0x4A1F);
  for (int32_t nc : {1, 2, 3, 4, 9, 16, 25})
    for (const Record &rec : kRecords)
      for (bool in_place : {false, true}) {
        const int32_t n = 37;
        const auto input = halfway_samples(rec, n, nc, rng);
        ASSERT_TRUE(same_as_model(rec, input, n, nc, in_place, 0))
            << "nc=" << nc << " step=" << rec.step << " target=" << rec.target;
      }
}

TEST_P(RampFillForms, UnalignedBlocks) {
  for (int32_t nc : {1, 2, 4, 9, 25})
    for (size_t misalign : {4u, 8u, 12u}) {
      const int32_t n = 33;
      const auto input = ambifix_test::edge_then_random<int32_t>(static_cast<size_t>(n * nc));
      for (bool in_place : {false, true})
        ASSERT_TRUE(same_as_model({2236893, 17, 0x7FFF}, input, n, nc, in_place, misalign))
            << "nc=" << nc << " misalign=" << misalign;
    }
}

TEST_P(RampFillForms, RandomRecordsAndShapes) {
  ambifix_test::Rng rng(ambifix_test::test_seed() ^ 0x7A3F);
  for (int k = 0; k < 1500; ++k) {
    const int32_t nc = static_cast<int32_t>(rng.range(1, 25));
    const int32_t n = static_cast<int32_t>(rng.range(0, 200));
    Record rec{rng.boundary_heavy<int32_t>(), static_cast<int32_t>(rng.range(-2, 400)),
               rng.boundary_heavy<int16_t>()};
    if (rng.below(4) == 0) rec.remaining = 0;
    std::vector<int32_t> input(static_cast<size_t>(n * nc));
    for (auto &v : input) v = rng.boundary_heavy<int32_t>();
    ASSERT_TRUE(same_as_model(rec, input, n, nc, rng.below(2) == 0, 4 * rng.below(4)))
        << "case " << k << " nc=" << nc << " n=" << n << " seed=" << ambifix_test::test_seed();
  }
}

TEST_P(RampFillForms, PartlyOverlappingBlocksFollowThePlainLoopOrder) {
  // Not a supported use, but every tier must give the plain loop's result and stay in bounds.
  const int32_t nc = 4, n = 24;
  for (ptrdiff_t shift : {-5, -1, 1, 3, 8}) {
    const size_t count = n * nc;
    std::vector<int32_t> base = ambifix_test::edge_then_random<int32_t>(count + 16);
    std::vector<int32_t> want(base);
    Guarded<int32_t> got(count + 16);
    got.assign(base);
    int32_t *src = got.data() + 8, *dst = src + shift;
    ramp_model::Q15 model{2236893, 10, 0x7FFF};
    ramp_model::q15_fill(want.data() + 8 + shift, want.data() + 8, model, n, nc);
    ksa_panner p = to_panner({2236893, 10, 0x7FFF});
    ksa_buffer32_fill_panner(dst, src, &p, n, nc);
    for (size_t i = 0; i < base.size(); ++i) ASSERT_EQ(got[i], want[i]) << "shift " << shift << " at " << i;
    EXPECT_TRUE(got.intact());
    EXPECT_EQ(p.remaining, model.remaining);
  }
}

AMBIFIX_INSTANTIATE_ISA(RampFillForms);

}  // namespace
