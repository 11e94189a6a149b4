// The test support library itself: the guard blocks, the boundary values and the double-precision
// oracles, each against closed forms or identities of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "testkit/guarded.h"
#include "testkit/oracle.h"
#include "testkit/values.h"

namespace {

namespace oracle = ambifix_test::oracle;
using oracle::cplx;
using oracle::kPi;

TEST(TestSupport, GuardNamesTheBlockAndOffsetOfDamage) {
  ambifix_test::Guarded<int32_t> g(8, "probe");
  EXPECT_TRUE(g.intact());
  reinterpret_cast<uint8_t *>(g.data())[32] ^= 1;  // first byte past the end
  auto r = g.intact();
  EXPECT_FALSE(r);
  EXPECT_NE(std::string(r.message()).find("'probe'"), std::string::npos);
  EXPECT_NE(std::string(r.message()).find("offset 32"), std::string::npos);
  reinterpret_cast<uint8_t *>(g.data())[32] ^= 1;
  reinterpret_cast<uint8_t *>(g.data())[-3] ^= 1;
  EXPECT_NE(std::string(g.intact().message()).find("offset -3"), std::string::npos);
}

TEST(TestSupport, BoundaryValuesComeFirstAndIncludeTheExtremes) {
  auto v = ambifix_test::edge_then_random<int32_t>(1000);
  ASSERT_EQ(v.size(), 1000u);
  EXPECT_EQ(v[0], 0);
  bool has_min = false, has_max = false, has_neg_pow = false;
  for (auto x : v) {
    has_min |= x == INT32_MIN;
    has_max |= x == INT32_MAX;
    has_neg_pow |= x == -65536;
  }
  EXPECT_TRUE(has_min && has_max && has_neg_pow);
  auto s = ambifix_test::edge_then_random<int16_t>(10);
  EXPECT_EQ(s.size(), 10u);
}

// Orders 0 to 2 in closed form (ACN W Y Z X V T R S U, SN3D).
TEST(Oracle, HarmonicsOfTheFirstOrdersMatchTheirClosedForms) {
  const double r3 = std::sqrt(3.0) / 2;
  for (double az : {0.0, 0.3, 1.2, -2.0, kPi}) {
    for (double el : {0.0, 0.4, -0.9, kPi / 2}) {
      const double ce = std::cos(el), se = std::sin(el);
      const double want[9] = {1,
                              std::sin(az) * ce,
                              se,
                              std::cos(az) * ce,
                              r3 * ce * ce * std::sin(2 * az),
                              r3 * std::sin(2 * el) * std::sin(az),
                              (3 * se * se - 1) / 2,
                              r3 * std::sin(2 * el) * std::cos(az),
                              r3 * ce * ce * std::cos(2 * az)};
      const auto y = oracle::sn3d(az, el);
      for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(y[i], want[i], 1e-12) << "acn " << i << " az " << az << " el " << el;
      const auto v = oracle::sn3d_at(ce * std::cos(az), ce * std::sin(az), se);
      for (int i = 0; i < oracle::kHarmonics; ++i) EXPECT_NEAR(v[i], y[i], 1e-12) << "acn " << i;
    }
  }
}

// The two independent forms agree through the published FuMa-to-SN3D factors: each FuMa channel
// is its ACN channel times its factor.
TEST(Oracle, FumaIsTheSn3dFieldWithThePublishedWeights) {
  struct Channel {
    int acn;
    double factor;
  };
  const double s2 = std::sqrt(2.0), t3 = 2 / std::sqrt(3.0), lm = std::sqrt(45.0 / 32),
               no = 3 / std::sqrt(5.0), pq = std::sqrt(8.0 / 5);
  // W X Y Z R S T U V K L M N O P Q
  const Channel fuma_channels[16] = {{0, 1 / s2}, {3, 1},   {1, 1},   {2, 1},  {6, 1},   {7, t3},
                                     {5, t3},     {8, t3},  {4, t3},  {12, 1}, {13, lm}, {11, lm},
                                     {14, no},    {10, no}, {15, pq}, {9, pq}};
  for (double az : {0.0, 0.7, -1.9, 3.0}) {
    for (double el : {0.0, 0.5, -1.1, 1.4}) {
      const auto y = oracle::sn3d(az, el);
      for (int order = 1; order <= 3; ++order) {
        const auto f = oracle::fuma(order, az, el);
        ASSERT_EQ(f.size(), static_cast<size_t>((order + 1) * (order + 1)));
        for (size_t c = 0; c < f.size(); ++c)
          EXPECT_NEAR(f[c], fuma_channels[c].factor * y[fuma_channels[c].acn], 1e-12)
              << "order " << order << " channel " << c << " az " << az << " el " << el;
      }
    }
  }
}

// Over the sphere SN3D harmonics are orthogonal with integral 4 pi / (2n + 1): every pair to
// order 4, by a midpoint rule in sin(elevation) and azimuth.
TEST(Oracle, HarmonicsAreOrthogonalWithTheSn3dNorm) {
  constexpr int kZ = 1000, kAz = 24, kH = oracle::kHarmonics;
  std::vector<double> gram(kH * kH, 0.0);
  for (int i = 0; i < kZ; ++i) {
    const double z = -1 + (i + 0.5) * 2.0 / kZ;
    for (int j = 0; j < kAz; ++j) {
      const auto y = oracle::sn3d(2 * kPi * j / kAz, std::asin(z));
      for (int a = 0; a < kH; ++a)
        for (int b = 0; b < kH; ++b) gram[a * kH + b] += y[a] * y[b] * (2.0 / kZ) * (2 * kPi / kAz);
    }
  }
  for (int a = 0; a < kH; ++a) {
    const int n = static_cast<int>(std::sqrt(static_cast<double>(a)));
    for (int b = 0; b < kH; ++b) {
      const double want = a == b ? 4 * kPi / (2 * n + 1) : 0.0;
      EXPECT_NEAR(gram[a * kH + b], want, 1e-4) << "acn " << a << " with acn " << b;
    }
  }
}

// The DFT of a unit impulse at t0 is e^(sign 2 pi i k t0 / n); forward then inverse gives n
// times the input; the radix-2 FFT equals the DFT.
TEST(Oracle, DftAndFftAgreeWithTheDefinition) {
  ambifix_test::Rng rng(ambifix_test::test_seed());
  for (size_t n : {1u, 2u, 8u, 64u, 256u, 1024u}) {
    for (size_t t0 : {size_t{0}, n / 3, n - 1}) {
      std::vector<cplx> d(n);
      d[t0] = 1;
      const auto f = oracle::dft(d, -1);
      for (size_t k = 0; k < n; ++k) {
        const cplx want = std::polar(1.0, -2 * kPi * static_cast<double>(k * t0) / static_cast<double>(n));
        ASSERT_NEAR(std::abs(f[k] - want), 0.0, 1e-12) << "n=" << n << " t0=" << t0 << " k=" << k;
      }
    }
    std::vector<cplx> x(n);
    for (auto &v : x) v = cplx(2 * rng.uniform() - 1, 2 * rng.uniform() - 1);
    const auto back = oracle::dft(oracle::dft(x, -1), +1);
    auto fast = x;
    oracle::fft(fast);
    const auto slow = oracle::dft(x, -1);
    auto round = fast;
    oracle::fft(round, true);
    for (size_t i = 0; i < n; ++i) {
      const double tol = 1e-10 * static_cast<double>(n);
      EXPECT_NEAR(std::abs(back[i] / static_cast<double>(n) - x[i]), 0.0, tol) << "n=" << n;
      EXPECT_NEAR(std::abs(fast[i] - slow[i]), 0.0, tol) << "n=" << n << " k=" << i;
      EXPECT_NEAR(std::abs(round[i] / static_cast<double>(n) - x[i]), 0.0, tol) << "n=" << n;
    }
  }
}

// A packed half spectrum gives the same samples as the DFT of the whole Hermitian spectrum.
TEST(Oracle, PackedInverseIsTheInverseOfTheHermitianSpectrum) {
  ambifix_test::Rng rng(ambifix_test::test_seed() + 1);
  for (int n : {4, 16, 256}) {
    std::vector<int32_t> packed(n);
    for (auto &v : packed) v = static_cast<int32_t>(rng.range(-(1 << 20), 1 << 20));
    std::vector<cplx> full(n);
    full[0] = packed[0];
    full[n / 2] = packed[1];
    for (int k = 1; k < n / 2; ++k) {
      full[k] = cplx(packed[2 * k], packed[2 * k + 1]);
      full[n - k] = std::conj(full[k]);
    }
    const auto want = oracle::dft(full, +1);
    const double scale = 0.25;
    const auto got = oracle::packed_inverse(packed.data(), n, scale);
    ASSERT_EQ(got.size(), static_cast<size_t>(n));
    for (int t = 0; t < n; ++t) {
      EXPECT_NEAR(want[t].imag(), 0.0, 1e-6);
      EXPECT_NEAR(got[t], want[t].real() * scale / n, 1e-6) << "n=" << n << " t=" << t;
    }
  }
}

}  // namespace
