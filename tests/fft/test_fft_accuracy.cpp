// The transforms against a double-precision DFT, their round trip, and their edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ambifix/fft.h"
#include "testkit/alloc_counter.h"
#include "testkit/guarded.h"
#include "testkit/oracle.h"
#include "testkit/values.h"

namespace {

using ambifix_test::Guarded;
using ambifix_test::Rng;
using CD = std::complex<double>;

// One pair of tables serves each size up to 1024 points. The real transforms are told how far to
// step through them with s = 1024 / N, which is 1 for N = 1024, 4 for N = 256 and 32 for N = 32;
// the complex ones take only n.
const int32_t *const TW = FFT32X32_TWIDDLES;
const int32_t *const RTW = RFFT32X32_TWIDDLES;

using ambifix_test::oracle::dft;

// Error energy below signal energy, in dB.
double snr_db(const std::vector<CD> &want, const std::vector<CD> &got) {
  // Both energies are summed over the whole vector before the ratio is taken, so the result is one
  // figure for the transform and not a worst bin. The loop follows want, so got must be at least
  // as long.
  double s = 0, e = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    s += std::norm(want[i]);
    e += std::norm(want[i] - got[i]);
  }
  // An exact match has no error energy to divide by, so it gets 400 dB, which passes the bounds
  // used here. An error amplitude of one millionth of the signal gives 120 dB.
  return e == 0 ? 400.0 : 10.0 * std::log10(s / e);
}

// The random word is read as signed and then shifted arithmetically, so shift 9 leaves values from
// -2^22 to 2^22 - 1. The same seed gives the same data, and callers add a multiple of the size to
// vary it per size.
std::vector<int32_t> random_scaled(int count, int shift, uint64_t seed) {
  Rng rng(seed);
  std::vector<int32_t> v(count);
  for (auto &x : v) x = static_cast<int32_t>(rng.next()) >> shift;
  return v;
}

// Reads 2 n integers, real part first, so p must hold n interleaved pairs.
std::vector<CD> as_complex(const int32_t *p, int n) {
  std::vector<CD> v(n);
  for (int i = 0; i < n; ++i) v[i] = CD(p[2 * i], p[2 * i + 1]);
  return v;
}

// The figure goes to the test record and to the console whether or not the bound holds, so a loss
// of accuracy that still passes can be seen.
void report(const std::string &key, double value) {
  ::testing::Test::RecordProperty(key, std::to_string(value));
  std::printf("  %-48s %8.2f\n", key.c_str(), value);
}

// Random input at the front filter's scale (full-scale int32 >> 9).
TEST(FftAccuracy, RealForwardAgainstDoubleDft) {
  for (int N = 32; N <= 1024; N *= 2) {
    const auto x = random_scaled(N, 9, ambifix_test::test_seed() + N);
    std::vector<CD> xc(x.begin(), x.end());
    const std::vector<CD> want = dft(xc, -1);
    // A real signal of N samples has N / 2 + 1 distinct bins, hence N + 2 integers.
    std::vector<int32_t> freq(N + 2);
    Tulvek_rfft_32x32(x.data(), N, TW, RTW, static_cast<int16_t>(1024 / N), freq.data());
    const std::vector<CD> got = as_complex(freq.data(), N / 2 + 1);
    // The reference has all N bins; only bins 0 to N / 2 are compared, because for real input the
    // others are their conjugates.
    const double db = snr_db(std::vector<CD>(want.begin(), want.begin() + N / 2 + 1), got);
    report("rfft N=" + std::to_string(N) + " error below signal, dB", db);
    EXPECT_GE(db, N == 256 ? 120.0 : 110.0) << "N=" << N;
  }
}

TEST(FftAccuracy, ComplexForwardAndScaledInverseAgainstDoubleDft) {
  for (int n = 16; n <= 1024; n *= 2) {
    const auto x = random_scaled(2 * n, 9, ambifix_test::test_seed() + 3 * n);
    const std::vector<CD> xc = as_complex(x.data(), n);
    std::vector<int32_t> out(2 * n);
    // The forward result is compared without any division, so it must carry the full gain of the
    // sum. Its figure is taken before the next call reuses out.
    cmplxfft32x32(x.data(), n, TW, out.data());
    const double fwd = snr_db(dft(xc, -1), as_complex(out.data(), n));
    cmplxifft32x32_scaled(x.data(), n, TW, out.data());
    std::vector<CD> want = dft(xc, +1);
    // The double DFT is unnormalised while the scaled inverse includes the factor 1 / n, so the
    // reference is divided before the comparison.
    for (auto &v : want) v /= n;
    const double inv = snr_db(want, as_complex(out.data(), n));
    report("cfft n=" + std::to_string(n) + " error below signal, dB", fwd);
    report("cifft_scaled n=" + std::to_string(n) + " error below signal, dB", inv);
    EXPECT_GE(fwd, 110.0) << "n=" << n;
    // The scaled inverse halves at every stage, so its output is n times smaller than the
    // forward's and loses about log2(n) bits against it; 60 dB is far from a wrong result.
    EXPECT_GE(inv, 60.0) << "n=" << n;
  }
}

// The scaled inverse of the forward transform gives the input back within a few LSB.
TEST(FftAccuracy, RealRoundTripWithinAFewLsb) {
  for (int N = 32; N <= 1024; N *= 2) {
    const int16_t s = static_cast<int16_t>(1024 / N);
    int worst = 0;
    for (int rep = 0; rep < 4; ++rep) {
      const auto x = random_scaled(N, 9, ambifix_test::test_seed() + 17 * N + rep);
      std::vector<int32_t> freq(N + 2), back(N);
      Tulvek_rfft_32x32(x.data(), N, TW, RTW, s, freq.data());
      // The spectrum is passed as writable memory that the inverse may use as work space, so freq
      // is computed afresh in each repetition.
      Tulvek_rifft_32x32_scaled(freq.data(), N, TW, RTW, s, back.data());
      for (int i = 0; i < N; ++i) worst = std::max(worst, std::abs(back[i] - x[i]));
    }
    report("rfft then rifft_scaled N=" + std::to_string(N) + " max error, LSB", worst);
    EXPECT_LE(worst, 4) << "N=" << N;
  }
}

TEST(FftAccuracy, UnscaledInverseIsNTimesTheScaledOne) {
  for (int N = 32; N <= 1024; N *= 2) {
    const int16_t s = static_cast<int16_t>(1024 / N);
    // A small spectrum so that N times the inverse does not wrap.
    const auto x = random_scaled(N, 12, ambifix_test::test_seed() + 5 * N);
    // With shift 12 the samples stay within 2^19 in magnitude, so the largest expected output is
    // 2^19 * 1024 = 2^29, which fits in 32 bits.
    std::vector<int32_t> freq(N + 2), back(N);
    Tulvek_rfft_32x32(x.data(), N, TW, RTW, s, freq.data());
    Tulvek_rifft_32x32(freq.data(), N, TW, RTW, s, back.data());
    double worst = 0;
    for (int i = 0; i < N; ++i)
      worst = std::max(worst, std::abs(static_cast<double>(back[i]) - static_cast<double>(N) * x[i]));
    report("rfft then rifft N=" + std::to_string(N) + " max error / N, LSB", worst / N);
    // Dividing by N expresses the error in units of the input: at N = 1024 an output may be off by
    // 4096.
    EXPECT_LE(worst / N, 4.0) << "N=" << N;
  }
}

TEST(FftEdges, ZeroInGivesZeroOut) {
  for (int n = 16; n <= 1024; n *= 2) {
    std::vector<int32_t> zero(2 * n + 2, 0), out(2 * n + 2, 7);
    for (auto f : {cmplxfft32x32, cmplxifft32x32_scaled, cmplxifft32x32}) {
      // The sevens are written again before each call. Otherwise the zeros of the previous
      // transform would let one that writes nothing pass.
      std::fill(out.begin(), out.end(), 7);
      f(zero.data(), n, TW, out.data());
      EXPECT_EQ(std::vector<int32_t>(out.begin(), out.begin() + 2 * n), std::vector<int32_t>(2 * n, 0));
    }
    // The real transforms are tried from 32 points, whose half-size complex transform has 16
    // points, the smallest complex size in this loop.
    if (n < 32) continue;
    const int16_t s = static_cast<int16_t>(1024 / n);
    std::fill(out.begin(), out.end(), 7);
    Tulvek_rfft_32x32(zero.data(), n, TW, RTW, s, out.data());
    EXPECT_EQ(std::vector<int32_t>(out.begin(), out.begin() + n + 2), std::vector<int32_t>(n + 2, 0));
    for (auto f : {Tulvek_rifft_32x32_scaled, Tulvek_rifft_32x32}) {
      std::vector<int32_t> freq(n + 2, 0);
      std::fill(out.begin(), out.end(), 7);
      f(freq.data(), n, TW, RTW, s, out.data());
      EXPECT_EQ(std::vector<int32_t>(out.begin(), out.begin() + n), std::vector<int32_t>(n, 0));
    }
  }
}

TEST(FftEdges, ImpulseGivesAFlatSpectrum) {
  for (int32_t a : {1, 1000, 123456789, (1 << 29) - 1}) {
    std::vector<int32_t> x(256, 0), freq(258);
    // With a single nonzero sample at t = 0 the sum for each bin has one term, so the exact
    // spectrum is a + 0i everywhere and only rounding may move it, by at most 1.
    x[0] = a;
    Tulvek_rfft_32x32(x.data(), 256, TW, RTW, 4, freq.data());
    for (int k = 0; k <= 128; ++k) {
      EXPECT_LE(std::abs(freq[2 * k] - a), 1) << "A=" << a << " bin " << k;
      EXPECT_LE(std::abs(freq[2 * k + 1]), 1) << "A=" << a << " bin " << k;
    }
  }
}

TEST(FftEdges, EndBinsHaveNoImaginaryPartAndTheInverseIgnoresIt) {
  for (int N = 32; N <= 1024; N *= 2) {
    const int16_t s = static_cast<int16_t>(1024 / N);
    const auto x = random_scaled(N, 9, ambifix_test::test_seed() + 23 * N);
    // Filling with 99 proves that the two zeros checked below are written by the transform.
    std::vector<int32_t> freq(N + 2, 99);
    Tulvek_rfft_32x32(x.data(), N, TW, RTW, s, freq.data());
    EXPECT_EQ(freq[1], 0);
    EXPECT_EQ(freq[N + 1], 0);
    for (auto f : {Tulvek_rifft_32x32_scaled, Tulvek_rifft_32x32}) {
      std::vector<int32_t> a = freq, b = freq, out_a(N), out_b(N);
      // Integers 1 and N + 1 are the imaginary parts of bins 0 and N / 2. Only b gets garbage
      // there, so equal outputs show that neither inverse lets them in.
      b[1] = INT32_MIN;
      b[N + 1] = 0x12345678;
      f(a.data(), N, TW, RTW, s, out_a.data());
      f(b.data(), N, TW, RTW, s, out_b.data());
      EXPECT_EQ(out_a, out_b) << "N=" << N;
    }
  }
}

// Full-scale input saturates in the forward transforms; the unscaled inverse wraps.
TEST(FftEdges, ForwardSaturatesAndUnscaledInverseWraps) {
  std::vector<int32_t> x(256, INT32_MAX), freq(258);
  Tulvek_rfft_32x32(x.data(), 256, TW, RTW, 4, freq.data());
  EXPECT_EQ(freq[0], INT32_MAX);  // 256 (2^31 - 1) clamps; wrapping would give -256
  // Bin 0 is 16 * -2^31 = -2^35 in both parts. Clamping gives INT32_MIN, while wrapping modulo
  // 2^32 would give 0.
  std::vector<int32_t> c(32, INT32_MIN), out(32);
  cmplxfft32x32(c.data(), 16, TW, out.data());
  EXPECT_EQ(out[0], INT32_MIN);
  EXPECT_EQ(out[1], INT32_MIN);

  // A constant spectrum c inverts to n c at t = 0 and 0 elsewhere; n c wraps modulo 2^32.
  const int32_t k = 3 * (1 << 28) + 5;
  for (int n = 16; n <= 1024; n *= 2) {
    std::vector<int32_t> in(2 * n), o(2 * n, 1);
    for (int i = 0; i < n; ++i) in[2 * i] = k;
    cmplxifft32x32(in.data(), n, TW, o.data());
    std::vector<int32_t> want(2 * n, 0);
    // The product is formed unsigned because signed overflow is undefined. For n = 16 it is 3 *
    // 2^32 + 80, which wraps to 80; from 16 points up the large term always vanishes and 5 n
    // remains.
    want[0] = static_cast<int32_t>(static_cast<uint32_t>(k) * static_cast<uint32_t>(n));
    EXPECT_EQ(o, want) << "n=" << n;
  }
}

TEST(FftEdges, NothingIsAllocated) {
  const auto x = random_scaled(256, 9, ambifix_test::test_seed());
  // All buffers are made before the counted lambda, so their own allocations stay out of the
  // count. The values computed inside it do not matter.
  std::vector<int32_t> freq(258), out(256), c(256);
  EXPECT_EQ(ambifix_test::allocations_during([&] {
              Tulvek_rfft_32x32(x.data(), 256, TW, RTW, 4, freq.data());
              Tulvek_rifft_32x32_scaled(freq.data(), 256, TW, RTW, 4, out.data());
              Tulvek_rifft_32x32(freq.data(), 256, TW, RTW, 4, out.data());
              cmplxfft32x32(x.data(), 128, TW, c.data());
              cmplxifft32x32_scaled(x.data(), 128, TW, c.data());
              cmplxifft32x32(x.data(), 128, TW, c.data());
            }),
            0u);
}

// Sizes outside the supported set leave the output alone instead of reading past the tables.
TEST(FftEdges, UnsupportedSizesDoNothing) {
  // 4096 integers hold even a complex transform of 2048 points, so a size that is wrongly accepted
  // shows up as changed output.
  Guarded<int32_t> in(4096, "input"), out(4096, "output");
  for (auto &v : in) v = 1;
  for (int n : {0, 1, 2, 3, 12, 24, 2048, -16}) {
    out.fill(5);
    cmplxfft32x32(in.data(), n, TW, out.data());
    Tulvek_rfft_32x32(in.data(), n, TW, RTW, 1, out.data());
    EXPECT_EQ(out.vec(), std::vector<int32_t>(4096, 5)) << "n=" << n;
  }
  out.fill(5);
  // The step has to satisfy s * N <= 1024, and 8 * 256 = 2048 does not.
  Tulvek_rfft_32x32(in.data(), 256, TW, RTW, 8, out.data());     // would read factor 511
  fftRadix4Stage1_32x32_neon(in.data(), 64, TW, out.data(), 8);  // log2 n mismatch
  fftRadix4Stage1_32x32_neon(in.data(), 2, TW, out.data(), 1);
  // From here the stages get a zero span, a zero or too large group count, sizes too small to
  // pair, and steps of 5 * 256 = 1280 and 0. The output is not refilled between calls, so the one
  // comparison at the end covers them all.
  fftRadix4Stage_32x32_neon(out.data(), TW, 0, 4);
  fftRadix4Stage_32x32_neon(out.data(), TW, 1, 0);
  fftRadix4Stage_32x32_neon(out.data(), TW, 1, 257);  // past the 256 groups
  fftRadix2Stage_neon(out.data(), 1);
  rfftStage_32x32_neon(out.data(), 1, RTW, 1);
  rfftStage_32x32_neon(out.data(), 256, RTW, 5);
  rifftStage_32x32_neon(out.data(), 64, RTW, 0);
  EXPECT_EQ(out.vec(), std::vector<int32_t>(4096, 5));
  EXPECT_TRUE(out.intact());
  EXPECT_TRUE(in.intact());
}

}  // namespace
