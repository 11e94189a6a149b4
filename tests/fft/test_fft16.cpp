// The 16-bit transforms: the cosine table against its rule, bit for bit against the model,
// against a double-precision DFT with the scaling and sign they promise, round trips, the
// exponents of the wrappers, and the sizes they refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "ambifix/fft.h"
#include "model16.h"
#include "testkit/guarded.h"
#include "testkit/oracle.h"
#include "testkit/values.h"

namespace {

using ambifix_test::Guarded;
using ambifix_test::Rng;
using cd = std::complex<double>;

constexpr int kSizes[] = {4, 8, 16, 32, 64, 128, 256};

std::vector<int16_t> random16(Rng &rng, int n, int amp) {
  std::vector<int16_t> v(n);
  for (auto &x : v) x = static_cast<int16_t>(rng.range(-amp, amp));
  return v;
}

std::vector<int16_t> run(void (*fn)(int16_t *, int32_t, int32_t, int32_t), std::vector<int16_t> d, int stages,
                         int direction) {
  Guarded<int16_t> g(d.size());
  g.assign(d);
  fn(g.data(), static_cast<int32_t>(d.size()), stages, direction);
  EXPECT_TRUE(g.intact());
  return {g.begin(), g.end()};
}

using ambifix_test::oracle::dft;

std::vector<cd> points(const std::vector<int16_t> &d) {
  std::vector<cd> p(d.size() / 2);
  for (size_t i = 0; i < p.size(); ++i) p[i] = {double(d[2 * i]), double(d[2 * i + 1])};
  return p;
}

double max_error(const std::vector<int16_t> &got, const std::vector<cd> &want) {
  double e = 0;
  for (size_t i = 0; i < want.size(); ++i)
    e = std::max({e, std::abs(got[2 * i] - want[i].real()), std::abs(got[2 * i + 1] - want[i].imag())});
  return e;
}

TEST(Fft16Table, EveryEntryFollowsItsRule) {
  const auto &want = model16::table();
  for (int i = 0; i < 512; ++i) ASSERT_EQ(FFT16_COS_TABLE[i], want[i]) << "entry " << i;
  EXPECT_EQ(FFT16_COS_TABLE[0], 32767);
  EXPECT_EQ(FFT16_COS_TABLE[128], 0);
  EXPECT_EQ(FFT16_COS_TABLE[256], -32767);
  EXPECT_EQ(FFT16_COS_TABLE[384], 0);
}

// Full-scale data exercises the saturations and the 16-bit wrap-around of every butterfly.
TEST(Fft16Exact, ComplexAndRealMatchTheModelForEverySizeStageCountAndDirection) {
  Rng rng;
  for (int size : kSizes) {
    const int m = model16::log2i(size) - 1;
    for (int amp : {300, 12000, 32767})
      for (int rep = 0; rep < 20; ++rep) {
        std::vector<int16_t> d = random16(rng, size, amp);
        if (rep == 0)
          for (auto &x : d) x = (&x - d.data()) % 2 ? INT16_MIN : INT16_MAX;
        for (int stages : {m, m / 2})
          for (int dir : {1, 0, -1}) {
            auto want = d;
            model16::c_fft(want, stages, dir == 1);
            ASSERT_EQ(run(c_fft, d, stages, dir), want)
                << "c_fft size=" << size << " stages=" << stages << " dir=" << dir;
          }
        for (int dir : {1, 0}) {
          auto want = d;
          model16::r_fft(want, m, dir == 1);
          ASSERT_EQ(run(r_fft, d, m, dir), want) << "r_fft size=" << size << " dir=" << dir;
        }
      }
  }
}

TEST(Fft16Dft, ForwardComplexIsConjugateSignedDftScaledByOneOverP) {
  Rng rng;
  for (int size : kSizes) {
    const int P = size / 2, m = model16::log2i(size) - 1;
    for (int rep = 0; rep < 10; ++rep) {
      const auto d = random16(rng, size, 16000);
      auto want = dft(points(d), +1);
      for (auto &w : want) w /= P;
      EXPECT_LE(max_error(run(c_fft, d, m, 1), want), 1.0 + 0.5 * m) << "size=" << size;
    }
  }
}

TEST(Fft16Dft, InverseComplexIsUnnormalisedDftWithNegativeSign) {
  Rng rng;
  for (int size : kSizes) {
    const int P = size / 2, m = model16::log2i(size) - 1;
    for (int rep = 0; rep < 10; ++rep) {
      const auto d = random16(rng, size, 16000 / P);  // no wrap-around at the last stage
      EXPECT_LE(max_error(run(c_fft, d, m, 0), dft(points(d), -1)), 1.0 + m) << "size=" << size;
    }
  }
}

// Bin k = (2/N) sum_t x[t] e^(+2 pi i t k / N); word 0 bin 0, word 1 bin N/2.
TEST(Fft16Dft, ForwardRealIsConjugateSignedDftScaledByTwoOverN) {
  Rng rng;
  for (int N : kSizes) {
    const int m = model16::log2i(N) - 1;
    for (int rep = 0; rep < 10; ++rep) {
      const auto x = random16(rng, N, 8000);
      std::vector<cd> xs(N);
      for (int t = 0; t < N; ++t) xs[t] = x[t];
      auto X = dft(xs, +1);
      for (auto &v : X) v *= 2.0 / N;
      std::vector<cd> packed(N / 2);
      packed[0] = {X[0].real(), X[N / 2].real()};
      for (int k = 1; k < N / 2; ++k) packed[k] = X[k];
      EXPECT_LE(max_error(run(r_fft, x, m, 1), packed), 2.0 + 0.5 * m) << "N=" << N;
    }
  }
}

// The forward result keeps log2 P bits fewer than its input (it is scaled by 1/P and every
// stage halves toward minus infinity), so the unnormalised inverse returns the input within a
// bound that grows with P: a few units for small sizes, 4 + P for every size (P = N / 2 for
// the real transform).
TEST(Fft16RoundTrip, ComplexForwardThenInverseReturnsTheInput) {
  Rng rng;
  for (int size : kSizes) {
    const int m = model16::log2i(size) - 1;
    for (int rep = 0; rep < 50; ++rep) {
      const auto d = random16(rng, size, 16000);
      const auto back = run(c_fft, run(c_fft, d, m, 1), m, 0);
      for (int i = 0; i < size; ++i) ASSERT_NEAR(back[i], d[i], 4 + size / 2) << "size=" << size;
    }
  }
}

TEST(Fft16RoundTrip, RealInverseOfForwardReturnsTheSignal) {
  Rng rng;
  for (int N : kSizes) {
    const int m = model16::log2i(N) - 1;
    for (int rep = 0; rep < 50; ++rep) {
      const auto x = random16(rng, N, 8000);
      const auto back = run(r_fft, run(r_fft, x, m, 1), m, 0);
      for (int i = 0; i < N; ++i) ASSERT_NEAR(back[i], x[i], 4 + N / 2) << "N=" << N << " i=" << i;
    }
  }
}

TEST(Fft16Dft, ImpulseOf8000In16WordsGives1000Everywhere) {
  std::vector<int16_t> d(16, 0);
  d[0] = 8000;
  const auto out = run(c_fft, d, 3, 1);
  for (int p = 0; p < 8; ++p) {
    EXPECT_NEAR(out[2 * p], 1000, 1) << p;
    EXPECT_NEAR(out[2 * p + 1], 0, 1) << p;
  }
}

TEST(Fft16Wrappers, ExponentsAndTheTransformsTheyRun) {
  Rng rng;
  for (int size : kSizes) {
    const int m = model16::log2i(size) - 1;
    const auto d = random16(rng, size, 30000);
    for (int dir : {1, 0}) {
      Guarded<int16_t> g(size);
      g.assign(d);
      int16_t e = 99;
      fft1(g.data(), size, dir, &e);
      EXPECT_EQ(e, dir == 1 ? -m : 0) << "fft1 size=" << size;
      EXPECT_EQ(std::vector<int16_t>(g.begin(), g.end()), run(c_fft, d, m, dir));

      std::vector<int16_t> halved = d;
      if (dir == 1)
        for (auto &x : halved) x = static_cast<int16_t>(x >> 1);
      g.assign(d);
      e = 99;
      fft1r(g.data(), size, dir, &e);
      EXPECT_EQ(e, dir == 1 ? -m - 1 : 0) << "fft1r size=" << size;
      EXPECT_EQ(std::vector<int16_t>(g.begin(), g.end()), run(r_fft, halved, m, dir));
      EXPECT_TRUE(g.intact());
    }
  }
  std::vector<int16_t> d(256, 100);
  int16_t e = 0;
  fft1(d.data(), 256, 1, &e);
  EXPECT_EQ(e, -7);
  fft1(d.data(), 256, 0, &e);
  EXPECT_EQ(e, 0);
  fft1r(d.data(), 256, 1, &e);
  EXPECT_EQ(e, -8);
}

// Sizes that are not powers of two from 4 to 256, and stage counts that would pair points
// beyond the buffer, leave data and exponent untouched.
TEST(Fft16Sizes, OutOfRangeCallsChangeNothing) {
  for (int size : {-4, 0, 2, 3, 6, 12, 100, 512}) {
    Guarded<int16_t> g(600);
    for (size_t i = 0; i < g.size(); ++i) g[i] = static_cast<int16_t>(i * 7);
    const std::vector<int16_t> before(g.begin(), g.end());
    int16_t e = 99;
    c_fft(g.data(), size, 1, 1);
    r_fft(g.data(), size, 1, 0);
    fft1(g.data(), size, 1, &e);
    fft1r(g.data(), size, 1, &e);
    EXPECT_EQ(e, 99) << size;
    EXPECT_EQ(std::vector<int16_t>(g.begin(), g.end()), before) << size;
    EXPECT_TRUE(g.intact());
  }
  for (int stages : {-1, 8}) {
    Guarded<int16_t> g(256);
    for (size_t i = 0; i < g.size(); ++i) g[i] = static_cast<int16_t>(i * 7);
    const std::vector<int16_t> before(g.begin(), g.end());
    c_fft(g.data(), 256, stages, 1);
    r_fft(g.data(), 256, stages, 1);
    EXPECT_EQ(std::vector<int16_t>(g.begin(), g.end()), before) << stages;
  }
}

}  // namespace
