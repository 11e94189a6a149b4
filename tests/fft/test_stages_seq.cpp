// The sequential-twiddle stages: with twiddle tables the test builds from their rule they
// assemble into transforms equal to the 32-bit transforms (Q31) or close to the DFT (Q15);
// with arbitrary tables every stage matches the independent model bit for bit, on every tier.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "ambifix/fft.h"
#include "model.h"
#include "testkit/guarded.h"
#include "testkit/isa_test.h"
#include "testkit/oracle.h"
#include "testkit/values.h"

namespace {

using ambifix_test::Guarded;
using ambifix_test::Rng;
using fft_model::C;
using fft_model::Kind;

const long double kPi = 3.141592653589793238462643383279502884L;

// Q31 or Q15 by the table rule: negatives scaled by 2^b, others by 2^b - 1, rounded half up.
int64_t quantise(long double v, int bits) {
  const long double scale = v < 0 ? std::ldexp(1.0L, bits) : std::ldexp(1.0L, bits) - 1;
  return static_cast<int64_t>(std::floor(v * scale + 0.5L));
}

long double radical_inverse(uint32_t g) {
  long double r = 0, f = 0.5L;
  for (; g; g >>= 1, f /= 2)
    if (g & 1) r += f;
  return r;
}

// Groups (TA, TB, TC) = (-i e(t), e(2t), -i e(3t)), t = radical_inverse(g) / 4 turns,
// e(t) = cos 2 pi t - i sin 2 pi t, for groups 0 .. count - 1.
template <class T>
std::vector<T> radix4_table(int count) {
  constexpr int bits = sizeof(T) == 2 ? 15 : 31;
  std::vector<T> out;
  for (int g = 0; g < count; ++g) {
    const long double t = radical_inverse(g) / 4;
    for (int q = 1; q <= 3; ++q) {
      const long double a = 2 * kPi * q * t;
      long double re = std::cos(a), im = -std::sin(a);
      if (q != 2) {
        const long double r = re;
        re = im;
        im = -r;
      }  // times -i
      out.push_back(static_cast<T>(quantise(re, bits)));
      out.push_back(static_cast<T>(quantise(im, bits)));
    }
  }
  return out;
}

// W_k = (sin 2 pi k / N, cos 2 pi k / N), k = 1 .. N / 4.
template <class T>
std::vector<T> real_table(int N) {
  constexpr int bits = sizeof(T) == 2 ? 15 : 31;
  std::vector<T> out;
  for (int k = 1; k <= N / 4; ++k) {
    const long double a = 2 * kPi * k / N;
    out.push_back(static_cast<T>(quantise(std::sin(a), bits)));
    out.push_back(static_cast<T>(quantise(std::cos(a), bits)));
  }
  return out;
}

// A Q15 factor acts as the Q31 factor t * 65536.
std::vector<int32_t> widened(const std::vector<int16_t> &t) {
  std::vector<int32_t> w;
  for (int16_t v : t)
    w.push_back(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(v)) << 16));
  return w;
}

std::vector<int32_t> random_data(Rng &rng, int count, int bits) {
  std::vector<int32_t> v(count);
  for (auto &x : v)
    x = bits == 32 ? rng.boundary_heavy<int32_t>()
                   : static_cast<int32_t>(rng.range(-(int64_t{1} << bits), int64_t{1} << bits));
  return v;
}

template <class T>
std::vector<T> random_table(Rng &rng, int count) {
  std::vector<T> v(count);
  for (auto &x : v) x = rng.boundary_heavy<T>();
  return v;
}

int log2i(int n) { return fft_model::log2i(n); }

// A full complex transform assembled from the stages: first stage, radix-4 stages with span
// 4, 16, ..., radix-2 stage when log2 n is odd; each stage takes the table from group 0.
template <class T>
std::vector<int32_t> assembled(bool forward, const std::vector<int32_t> &in, int n,
                               const std::vector<T> &tw) {
  Guarded<int32_t> out(2 * n);
  const T *t = tw.data();
  if constexpr (sizeof(T) == 2) {
    (forward ? fftRadix4Stage1 : ifftRadix4Stage1)(in.data(), n, t, out.data());
    for (int span = 4, g = n / 16; g >= 1; span *= 4, g /= 4)
      (forward ? fftRadix4Stage : ifftRadix4Stage)(out.data(), t, span, g);
  } else {
    (forward ? fftRadix4Stage1_32x32 : ifftRadix4Stage1_32x32)(in.data(), n, t, out.data());
    for (int span = 4, g = n / 16; g >= 1; span *= 4, g /= 4)
      (forward ? fftRadix4Stage_32x32 : ifftRadix4Stage_32x32)(out.data(), t, span, g);
  }
  if (log2i(n) & 1) (forward ? fftRadix2Stage : ifftRadix2Stage)(out.data(), n);
  EXPECT_TRUE(out.intact());
  return {out.begin(), out.end()};
}

class SeqStages : public ambifix_test::IsaTest {};

TEST(SeqTables, TestTablesFollowThePublishedOnes) {
  EXPECT_EQ(radix4_table<int32_t>(256), std::vector<int32_t>(FFT32X32_TWIDDLES, FFT32X32_TWIDDLES + 1536));
  EXPECT_EQ(real_table<int32_t>(1024), std::vector<int32_t>(RFFT32X32_TWIDDLES, RFFT32X32_TWIDDLES + 512));
  const auto q15 = radix4_table<int16_t>(2);
  EXPECT_EQ(std::vector<int16_t>(q15.begin(), q15.begin() + 6),
            (std::vector<int16_t>{0, -32768, 32767, 0, 0, -32768}));  // (-i, 1, -i)
}

// With the table of its rule the Q31 assembly is the 32-bit complex transform, bit for bit.
TEST_P(SeqStages, Q31AssemblyEqualsTheComplexTransforms) {
  Rng rng;
  for (int n = 16; n <= 1024; n *= 2) {
    const auto tw = radix4_table<int32_t>(n / 4);
    for (int rep = 0; rep < 3; ++rep) {
      const auto in = random_data(rng, 2 * n, 32);
      std::vector<int32_t> fwd(2 * n), inv(2 * n);
      cmplxfft32x32(in.data(), n, FFT32X32_TWIDDLES, fwd.data());
      cmplxifft32x32_scaled(in.data(), n, FFT32X32_TWIDDLES, inv.data());
      ASSERT_EQ(assembled(true, in, n, tw), fwd) << "n=" << n;
      ASSERT_EQ(assembled(false, in, n, tw), inv) << "n=" << n;
    }
  }
}

// First the complex stages on the packed signal, then the split; the inverse in reverse order.
TEST_P(SeqStages, Q31AssemblyWithRealStepsEqualsTheRealTransforms) {
  Rng rng;
  for (int N = 32; N <= 1024; N *= 2) {
    const auto tw = radix4_table<int32_t>(N / 8);
    const auto wk = real_table<int32_t>(N);
    const int16_t stride = static_cast<int16_t>(1024 / N);
    for (int rep = 0; rep < 3; ++rep) {
      const auto x = random_data(rng, N, 20);
      std::vector<int32_t> want(N + 2);
      Tulvek_rfft_32x32(x.data(), N, FFT32X32_TWIDDLES, RFFT32X32_TWIDDLES, stride, want.data());
      auto got = assembled(true, x, N / 2, tw);
      got.resize(N + 2);
      rfftStage_32x32(got.data(), N, wk.data());
      ASSERT_EQ(got, want) << "N=" << N;

      std::vector<int32_t> freq = want, back(N);
      Tulvek_rifft_32x32_scaled(freq.data(), N, FFT32X32_TWIDDLES, RFFT32X32_TWIDDLES, stride, back.data());
      freq = want;
      rifftStage_32x32(freq.data(), N, wk.data());
      freq.resize(N);
      ASSERT_EQ(assembled(false, freq, N / 2, tw), back) << "N=" << N;
    }
  }
}

std::vector<int32_t> model_transform(Kind k, const std::vector<int32_t> &in, int n,
                                     const std::vector<int32_t> &tw) {
  return fft_model::to_ints(fft_model::complex_fft(k, fft_model::to_complex(in.data(), n), tw.data()));
}

// Q15 factors: bit for bit the model with the widened table, and within the precision of Q15
// twiddles of the DFT (forward) and of the DFT / n (inverse).
TEST_P(SeqStages, Q15AssemblyMatchesTheModelAndTheDft) {
  Rng rng;
  for (int n = 16; n <= 1024; n *= 2) {
    const auto tw = radix4_table<int16_t>(n / 4);
    const auto wide = widened(tw);
    for (int rep = 0; rep < 3; ++rep) {
      const auto in = random_data(rng, 2 * n, 20);
      const auto fwd = assembled(true, in, n, tw), inv = assembled(false, in, n, tw);
      ASSERT_EQ(fwd, model_transform(Kind::forward, in, n, wide)) << "n=" << n;
      ASSERT_EQ(inv, model_transform(Kind::scaled, in, n, wide)) << "n=" << n;
      std::vector<std::complex<double>> x(n);
      for (int t = 0; t < n; ++t) x[t] = {double(in[2 * t]), double(in[2 * t + 1])};
      const auto want_f = ambifix_test::oracle::dft(x, -1), want_b = ambifix_test::oracle::dft(x, +1);
      double peak = 0, err_f = 0, err_i = 0;
      for (int k = 0; k < n; ++k) {
        const std::complex<double> f = want_f[k], b = want_b[k] / double(n);
        peak = std::max({peak, std::abs(f.real()), std::abs(f.imag())});
        err_f = std::max({err_f, std::abs(fwd[2 * k] - f.real()), std::abs(fwd[2 * k + 1] - f.imag())});
        err_i = std::max({err_i, std::abs(inv[2 * k] - b.real()), std::abs(inv[2 * k + 1] - b.imag())});
      }
      EXPECT_LE(err_f, peak * 0x1p-13 + 4) << "n=" << n;
      EXPECT_LE(err_i, peak / n * 0x1p-13 + 2 * log2i(n)) << "n=" << n;
    }
  }
}

// Q15 real transform from the stages: the real DFT within the precision of Q15 factors, and the
// scaled inverse assembly returns the signal.
TEST_P(SeqStages, Q15RealAssemblyIsTheRealDftAndInvertsBack) {
  Rng rng;
  for (int N = 32; N <= 1024; N *= 2) {
    const auto tw = radix4_table<int16_t>(N / 8);
    const auto wk = real_table<int16_t>(N);
    const auto x = random_data(rng, N, 20);
    auto freq = assembled(true, x, N / 2, tw);
    freq.resize(N + 2);
    rfftStage(freq.data(), N, wk.data());
    const auto want = ambifix_test::oracle::dft(std::vector<std::complex<double>>(x.begin(), x.end()), -1);
    double peak = 0, err = 0;
    for (int k = 0; k <= N / 2; ++k) {
      const std::complex<double> X = want[k];
      peak = std::max({peak, std::abs(X.real()), std::abs(X.imag())});
      err = std::max({err, std::abs(freq[2 * k] - X.real()), std::abs(freq[2 * k + 1] - X.imag())});
    }
    EXPECT_LE(err, peak * 0x1p-13 + 4) << "N=" << N;
    rifftStage(freq.data(), N, wk.data());
    freq.resize(N);
    const auto back = assembled(false, freq, N / 2, tw);
    double back_err = 0;
    for (int t = 0; t < N; ++t) back_err = std::max(back_err, std::abs(double(back[t]) - x[t]));
    EXPECT_LE(back_err, std::ldexp(1.0, 20) * 0x1p-11 + 8) << "N=" << N;
  }
}

// Arbitrary tables, spans and counts that are not powers of two: each stage against the model.
TEST_P(SeqStages, EveryStageMatchesTheModelWithArbitraryTables) {
  Rng rng;
  for (int n : {8, 16, 32, 128, 512}) {
    const auto in = random_data(rng, 2 * n, 32);
    const auto t16 = random_table<int16_t>(rng, 6 * (n / 4));
    const auto t32 = random_table<int32_t>(rng, 6 * (n / 4));
    for (bool fwd : {true, false}) {
      const Kind k = fwd ? Kind::forward : Kind::scaled;
      for (int w = 0; w < 2; ++w) {
        const auto wide = w ? t32 : widened(t16);
        std::vector<C> want(n);
        fft_model::first_stage(k, fft_model::to_complex(in.data(), n), wide.data(), want, log2i(n));
        Guarded<int32_t> out(2 * n);
        if (w)
          (fwd ? fftRadix4Stage1_32x32 : ifftRadix4Stage1_32x32)(in.data(), n, t32.data(), out.data());
        else
          (fwd ? fftRadix4Stage1 : ifftRadix4Stage1)(in.data(), n, t16.data(), out.data());
        ASSERT_EQ(std::vector<int32_t>(out.begin(), out.end()), fft_model::to_ints(want))
            << "first stage n=" << n << " fwd=" << fwd << " q31=" << w;
        EXPECT_TRUE(out.intact());
      }
    }
  }
  struct StageCase {
    int span, groups;
  };
  for (StageCase c : {StageCase{2, 1}, {4, 4}, {6, 3}, {16, 2}, {64, 4}, {2, 40}}) {
    const int n = 4 * c.span * c.groups;
    const auto in = random_data(rng, 2 * n, 32);
    const auto t16 = random_table<int16_t>(rng, 6 * c.groups);
    const auto t32 = random_table<int32_t>(rng, 6 * c.groups);
    for (bool fwd : {true, false})
      for (int w = 0; w < 2; ++w) {
        auto want = fft_model::to_complex(in.data(), n);
        fft_model::radix4_stage(fwd ? Kind::forward : Kind::scaled, want, (w ? t32 : widened(t16)).data(),
                                c.span, c.groups);
        Guarded<int32_t> d(2 * n);
        d.assign(in);
        if (w)
          (fwd ? fftRadix4Stage_32x32 : ifftRadix4Stage_32x32)(d.data(), t32.data(), c.span, c.groups);
        else
          (fwd ? fftRadix4Stage : ifftRadix4Stage)(d.data(), t16.data(), c.span, c.groups);
        ASSERT_EQ(std::vector<int32_t>(d.begin(), d.end()), fft_model::to_ints(want))
            << "stage L=" << c.span << " G=" << c.groups << " fwd=" << fwd << " q31=" << w;
        EXPECT_TRUE(d.intact());
      }
  }
  for (int n : {4, 12, 64, 100}) {
    const auto in = random_data(rng, 2 * n, 32);
    for (bool fwd : {true, false}) {
      auto want = fft_model::to_complex(in.data(), n);
      fft_model::radix2_stage(fwd ? Kind::forward : Kind::scaled, want, n);
      Guarded<int32_t> d(2 * n);
      d.assign(in);
      (fwd ? fftRadix2Stage : ifftRadix2Stage)(d.data(), n);
      ASSERT_EQ(std::vector<int32_t>(d.begin(), d.end()), fft_model::to_ints(want)) << "radix-2 n=" << n;
    }
  }
  // N / 4 above and below the blocks in which Q15 factors are widened, and not a power of two.
  for (int N : {16, 24, 128, 200, 264, 1024}) {
    const auto in = random_data(rng, N + 2, 32);
    const auto t16 = random_table<int16_t>(rng, 2 * (N / 4));
    const auto t32 = random_table<int32_t>(rng, 2 * (N / 4));
    for (bool fwd : {true, false})
      for (int w = 0; w < 2; ++w) {
        auto want = fft_model::to_complex(in.data(), N / 2 + 1);
        fft_model::real_step(fwd ? Kind::forward : Kind::scaled, want, N, (w ? t32 : widened(t16)).data(), 1);
        Guarded<int32_t> d(N + 2);
        d.assign(in);
        if (w)
          (fwd ? rfftStage_32x32 : rifftStage_32x32)(d.data(), N, t32.data());
        else
          (fwd ? rfftStage : rifftStage)(d.data(), N, t16.data());
        ASSERT_EQ(std::vector<int32_t>(d.begin(), d.end()), fft_model::to_ints(want))
            << "real step N=" << N << " fwd=" << fwd << " q31=" << w;
        EXPECT_TRUE(d.intact());
      }
  }
}

// Counts that are not multiples of the step widths, or too small, change nothing.
TEST_P(SeqStages, OutOfRangeCountsChangeNothing) {
  Rng rng;
  const auto t16 = random_table<int16_t>(rng, 6 * 64);
  const auto t32 = random_table<int32_t>(rng, 6 * 64);
  const auto in = random_data(rng, 512, 32);
  auto check = [&](const char *what, auto call) {
    Guarded<int32_t> d(512);
    d.assign(in);
    call(d.data());
    EXPECT_EQ(std::vector<int32_t>(d.begin(), d.end()), in) << what;
    EXPECT_TRUE(d.intact()) << what;
  };
  for (int n : {0, 4, 12, 24, -8}) {
    check("first", [&](int32_t *o) { fftRadix4Stage1(in.data(), n, t16.data(), o); });
    check("first32", [&](int32_t *o) { fftRadix4Stage1_32x32(in.data(), n, t32.data(), o); });
    check("ifirst", [&](int32_t *o) { ifftRadix4Stage1(in.data(), n, t16.data(), o); });
    check("ifirst32", [&](int32_t *o) { ifftRadix4Stage1_32x32(in.data(), n, t32.data(), o); });
  }
  for (auto sg : {std::pair{0, 1}, {1, 4}, {3, 2}, {4, 0}, {-2, 1}}) {
    const int span = sg.first, groups = sg.second;  // plain names: lambdas may capture them
    check("stage", [&](int32_t *d) { fftRadix4Stage(d, t16.data(), span, groups); });
    check("stage32", [&](int32_t *d) { fftRadix4Stage_32x32(d, t32.data(), span, groups); });
    check("istage", [&](int32_t *d) { ifftRadix4Stage(d, t16.data(), span, groups); });
    check("istage32", [&](int32_t *d) { ifftRadix4Stage_32x32(d, t32.data(), span, groups); });
  }
  for (int n : {0, 2, 6, 10, -4}) {
    check("radix2", [&](int32_t *d) { fftRadix2Stage(d, n); });
    check("iradix2", [&](int32_t *d) { ifftRadix2Stage(d, n); });
  }
  for (int N : {0, 8, 12, 20, 100, -16}) {
    check("split", [&](int32_t *d) { rfftStage(d, N, t16.data()); });
    check("split32", [&](int32_t *d) { rfftStage_32x32(d, N, t32.data()); });
    check("merge", [&](int32_t *d) { rifftStage(d, N, t16.data()); });
    check("merge32", [&](int32_t *d) { rifftStage_32x32(d, N, t32.data()); });
  }
}

AMBIFIX_INSTANTIATE_ISA(SeqStages);

}  // namespace
