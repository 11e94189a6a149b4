/*
 * Compares the kernels of each tested instruction set with the scalar ones, bit for bit, and then
 * checks some scalar results against numbers worked out by hand. Sizes on both sides of multiples
 * of eight exercise block loops and their remainders. Spare elements behind the buffers take part
 * in the comparisons, so a write past the end shows up as a difference.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/kernels.h"
#include "testkit/isa_test.h"
#include "testkit/values.h"

using ambifix::engine::kernels_for;
using namespace ambifix_test;

namespace {

// Sample planes in one block, each followed by 8 spare samples. The pointers lead into data, so a
// copied Planes would still point at the original's storage.
struct Planes {
  explicit Planes(int nc, int n, Rng *rng = nullptr) : data(static_cast<size_t>(nc) * (n + 8)) {
    for (int c = 0; c < nc; ++c) ptr.push_back(data.data() + c * (n + 8));
    if (rng != nullptr)
      for (auto &v : data) v = rng->boundary_heavy<int32_t>();
  }
  std::vector<int32_t> data;
  std::vector<int32_t *> ptr;
};

class EngineKernels : public IsaTest {};

TEST_P(EngineKernels, DeinterleaveEqualsTheReference) {
  Rng rng(test_seed() ^ 1);
  for (int nc : {1, 2, 3, 4, 5, 6, 7, 9, 16, 25})
    for (int n : {1, 3, 7, 8, 95, 96}) {
      auto buf = edge_then_random<int32_t>(static_cast<size_t>(nc) * n, rng.next());
      Planes got(nc, n), want(nc, n);
      kernels_for(isa()).deinterleave(got.ptr.data(), buf.data(), nc, n);
      kernels_for(ambifix::Isa::scalar).deinterleave(want.ptr.data(), buf.data(), nc, n);
      ASSERT_EQ(got.data, want.data) << "nc=" << nc << " n=" << n << " seed=" << test_seed();
    }
}

TEST_P(EngineKernels, AccumulateEqualsTheReferenceWithAndWithoutTheOrderOneFactor) {
  Rng rng(test_seed() ^ 2);
  for (int nc : {4, 9, 25})
    for (int n : {1, 5, 8, 45, 96})
      for (bool order1 : {false, true}) {
        Planes src(nc, n, &rng), got(nc, n, &rng);
        Planes want(nc, n);
        // Copies just the samples; want keeps its own pointers. Both start from the same random
        // values, so a kernel that overwrites instead of adding is caught.
        want.data = got.data;
        kernels_for(isa()).accumulate(got.ptr.data(), src.ptr.data(), nc, n, order1);
        kernels_for(ambifix::Isa::scalar).accumulate(want.ptr.data(), src.ptr.data(), nc, n, order1);
        ASSERT_EQ(got.data, want.data) << "nc=" << nc << " n=" << n << " order1=" << order1;
      }
}

TEST_P(EngineKernels, StereoMatrixEqualsTheReferenceAtFullScale) {
  Rng rng(test_seed() ^ 3);
  for (int k : {1, 4, 9, 16, 25})
    for (int n : {1, 6, 8, 96}) {
      // All 25 planes hold data even when k is smaller, so a kernel that reads past k planes gets
      // a different sum.
      Planes rot(25, n, &rng);
      if (k == 25)  // alternating extremes
        for (size_t i = 0; i < rot.data.size(); ++i) rot.data[i] = i % 2 ? INT32_MIN : INT32_MAX;
      std::vector<int32_t> got(2 * n + 4, 7), want(2 * n + 4, 7);
      kernels_for(isa()).stereo(got.data(), rot.ptr.data(), k, n);
      kernels_for(ambifix::Isa::scalar).stereo(want.data(), rot.ptr.data(), k, n);
      ASSERT_EQ(got, want) << "k=" << k << " n=" << n;
    }
}

// Both ears interleaved into the output and cleared behind, against the plain loop written out.
TEST_P(EngineKernels, EarsInterleaveAndClear) {
  Rng rng(test_seed() ^ 4);
  for (int n : {0, 1, 7, 8, 9, 95, 96}) {
    std::vector<int32_t> ear0(n + 4), ear1(n + 4), out(2 * n + 4, 7);
    for (auto *e : {&ear0, &ear1})
      for (auto &v : *e) v = rng.boundary_heavy<int32_t>();
    // Saved first, because the kernel zeroes the ears as it interleaves them.
    const std::vector<int32_t> in0 = ear0, in1 = ear1;
    kernels_for(isa()).ears(out.data(), ear0.data(), ear1.data(), n);
    for (int i = 0; i < n + 4; ++i) {
      ASSERT_EQ(ear0[i], i < n ? 0 : in0[i]) << "n=" << n << " i=" << i;
      ASSERT_EQ(ear1[i], i < n ? 0 : in1[i]) << "n=" << n << " i=" << i;
    }
    for (int i = 0; i < 2 * n + 4; ++i) {
      // Even places take ear0 and odd ones ear1; from 2 * n on, the filler 7 must survive, which
      // for n = 0 means the whole buffer.
      const int32_t want = i >= 2 * n ? 7 : i % 2 ? in1[i / 2] : in0[i / 2];
      ASSERT_EQ(out[i], want) << "n=" << n << " i=" << i;
    }
  }
}

// The reference itself against the arithmetic written out in 64 bits.
TEST(EngineKernelReference, MatchesTheWrittenOutArithmetic) {
  int32_t in[8] = {INT32_MIN, INT32_MAX, -1, 1, 0x10000000, -0x10000000, 3, -3};
  int32_t plane[2][4];
  int32_t *planes[2] = {plane[0], plane[1]};
  kernels_for(ambifix::Isa::scalar).deinterleave(planes, in, 2, 4);
  EXPECT_EQ(plane[0][0], INT32_MIN / 4);
  EXPECT_EQ(plane[0][1], -1) << "-1 >> 2 stays -1";
  EXPECT_EQ(plane[1][1], 0);
  EXPECT_EQ(plane[1][0], INT32_MAX >> 2);
  EXPECT_EQ(plane[0][3], 0);
  // -3 >> 2 rounds down to -1, where a division by 4 would give 0.
  EXPECT_EQ(plane[1][3], -1);
  int32_t bus_v[1] = {0}, src_v[1] = {0x03FFF800};
  int32_t *bus[1] = {bus_v};
  const int32_t *src[1] = {src_v};
  kernels_for(ambifix::Isa::scalar).accumulate(bus, src, 1, 1, true);
  // 0x03FFF800 times 0x5022680A / 2^30, the same figure the frame tests expect on the bus.
  EXPECT_EQ(bus_v[0], 0x05021C7C);
}

// The TEST_P bodies run through this instantiation; the plain reference test does not depend on
// it.
AMBIFIX_INSTANTIATE_ISA(EngineKernels);

}  // namespace
