// What the filters do: the published edge cases, the DC blocker's poles, and the frequency
// response of designed sections against their double-precision transfer functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <vector>

#include "ambifix/filters.h"
#include "testkit/guarded.h"
#include "testkit/values.h"

using ambifix_test::Guarded;

namespace {

// Feeds the filters chosen inputs and judges them by exact output, by decay rate, or by measured
// gain and phase. For the response tests, a section is designed in double precision, quantised to
// the filter's coefficient format and run by measure() over a sine in consecutive blocks, with the
// filter state carried between them. The complex ratio that comes back is compared with the
// transfer function, within bounds worked out from rounding and coefficient error.
constexpr double kPi = 3.14159265358979323846;

// Format 2 means Q30, so 1 << 30 is 1.0 and 1 << 29 is 0.5. With the other coefficients zero
// nothing is carried to the next sample, so both state words must end at 0.
TEST(Biquad32, UnitAndHalfNumeratorPassAndHalveTheInput) {
  const auto x = ambifix_test::edge_then_random<int32_t>(4000);
  const int32_t a[2] = {0, 0};
  struct Case {
    int32_t b0;
    std::function<int32_t(int32_t)> want;
  };
  // The sum is widened because INT32_MAX + 1 does not fit in 32 bits. An input of 3 gives 4 >> 1 =
  // 2, and -3 gives -2 >> 1 = -1.
  const Case cases[] = {
      {1 << 30, [](int32_t v) { return v; }},
      // Half of the input, rounding half up.
      {1 << 29, [](int32_t v) { return static_cast<int32_t>((int64_t{v} + 1) >> 1); }},
  };
  for (const auto &c : cases) {
    const int32_t b[3] = {c.b0, 0, 0};
    Guarded<int32_t> y(x.size(), "out");
    Guarded<int64_t> state(2, "state");
    iirTDF2_32(x.data(), y.data(), static_cast<int32_t>(x.size()), b, a, state.data(), 2, 2);
    for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(y[i], c.want(x[i])) << "b0 " << c.b0 << " x " << x[i];
    EXPECT_EQ(state[0], 0);
    EXPECT_EQ(state[1], 0);
    EXPECT_TRUE(y.intact());
    EXPECT_TRUE(state.intact());
  }
}

TEST(Biquad16, UnitAndHalfNumeratorPassAndHalveEverySample) {
  std::vector<int16_t> x;
  // The counter is an int so that it can pass INT16_MAX and end the loop; an int16_t could never
  // exceed that bound.
  for (int v = INT16_MIN; v <= INT16_MAX; ++v) x.push_back(static_cast<int16_t>(v));
  const int32_t a[2] = {0, 0};
  for (const int32_t b0 : {1 << 15, 1 << 14}) {
    const int32_t b[3] = {b0, 0, 0};
    Guarded<int16_t> y(x.size(), "out");
    Guarded<int64_t> state(2, "state");
    iirTDF2_16(x.data(), y.data(), static_cast<int32_t>(x.size()), b, a, state.data(), 17, 17);
    for (size_t i = 0; i < x.size(); ++i) {
      const int32_t want = b0 == (1 << 15) ? x[i] : (x[i] + 1) >> 1;
      ASSERT_EQ(y[i], want) << "b0 " << b0 << " x " << x[i];
    }
    EXPECT_TRUE(y.intact());
  }
}

// With both coefficients zero, (c0 + c1/z + 1/z^2) / (1 + c1/z + c0/z^2) reduces to 1/z^2. No
// product contributes, so the result must not depend on q.
TEST(Allpass, ZeroCoefficientsDelayByTwoSamples) {
  const auto x = ambifix_test::edge_then_random<int32_t>(500);
  const int32_t coef[2] = {0, 0};
  for (const int32_t q : {0, 1, 15, 30, 31}) {
    Guarded<int32_t> y(x.size(), "out"), state(4, "state");
    // A state left by earlier samples: x1 = 11, x2 = 22 come out first.
    state[0] = 11;
    state[1] = 22;
    state[2] = -7;
    state[3] = 9;
    iirDF1_32_ap(x.data(), y.data(), static_cast<int32_t>(x.size()), coef, state.data(), q);
    EXPECT_EQ(y[0], 22) << "q " << q;
    EXPECT_EQ(y[1], 11) << "q " << q;
    for (size_t i = 2; i < x.size(); ++i) ASSERT_EQ(y[i], x[i - 2]) << "q " << q << " i " << i;
    EXPECT_EQ(state[0], x[x.size() - 1]);
    EXPECT_EQ(state[1], x[x.size() - 2]);
    EXPECT_EQ(state[2], y[x.size() - 1]);
    EXPECT_EQ(state[3], y[x.size() - 2]);
    EXPECT_TRUE(y.intact());
    EXPECT_TRUE(state.intact());
  }
}

TEST(DcBlockInit, PicksThePoleRadiusFromTheSampleRate) {
  struct Case {
    int32_t fs;
    int16_t r;
  };
  // Each band includes its upper limit, so pairs such as 8000 and 8001 stand on either side of a
  // change. The radius is in Q15: 29490 / 32768 is about 0.9. Zero and negative rates take the
  // lowest band.
  const Case cases[] = {{INT32_MIN, 29490}, {0, 29490},        {8000, 29490},  {8001, 31456},  {16000, 31456},
                        {16001, 32440},     {22050, 32440},    {22051, 32570}, {32000, 32570}, {32001, 32638},
                        {44100, 32638},     {48000, 32638},    {48001, 32670}, {64000, 32670}, {64001, 32702},
                        {192000, 32702},    {INT32_MAX, 32702}};
  for (const auto &c : cases) {
    Guarded<int32_t> xh(3, "xh"), yh(3, "yh");
    xh.fill(-1);
    yh.fill(-1);
    int16_t r = 0;
    dc_block_state st{nullptr, nullptr};
    dc_block_init(&r, &st, c.fs, xh.data(), yh.data());
    EXPECT_EQ(r, c.r) << "fs " << c.fs;
    EXPECT_EQ(st.x_hist, xh.data());
    EXPECT_EQ(st.y_hist, yh.data());
    // Two entries of each history are cleared; the rest is the caller's.
    EXPECT_EQ(xh[0], 0);
    EXPECT_EQ(xh[1], 0);
    EXPECT_EQ(xh[2], -1);
    EXPECT_EQ(yh[0], 0);
    EXPECT_EQ(yh[1], 0);
    EXPECT_EQ(yh[2], -1);
    EXPECT_TRUE(xh.intact());
    EXPECT_TRUE(yh.intact());
  }
}

TEST(DcBlock, SectionsDecayAtThePoleRadiusOfTheirRate) {
  for (const int32_t fs : {8000, 16000, 22050, 32000, 48000, 64000, 96000}) {
    int16_t r = 0;
    dc_block_state st;
    int32_t xh[2], yh[2];
    dc_block_init(&r, &st, fs, xh, yh);
    // A step of 1000: after the first sample the section only feeds back, y[n] = R y[n-1].
    const int n = 60;
    std::vector<int32_t> x(n, 1000), y(n);
    std::vector<int32_t> w(n);
    for (int i = 0; i < n; ++i) {
      dc_block(&x[i], &y[i], r, st.x_hist, st.y_hist, 1, 1);
      w[i] = st.y_hist[0];
    }
    // The history holds the section's output scaled by 2^14, so the first sample of the step
    // leaves 1000 * 16384 = 16384000.
    EXPECT_EQ(w[0], 1000 << 14);
    // R is applied n - 1 = 59 times between w[0] and w[59], so the 59th root of their ratio is the
    // average factor per sample.
    const double radius = std::pow(static_cast<double>(w[n - 1]) / w[0], 1.0 / (n - 1));
    EXPECT_NEAR(radius, r / 32768.0, 2e-5) << "fs " << fs;
  }
}

TEST(DcBlock, ConstantInputDecaysToZero) {
  int16_t r = 0;
  dc_block_state st;
  for (const int sections : {1, 2, 3}) {
    // The last two values are the widest that still fit an int32_t after scaling by 2^14: -131072
    // * 16384 is exactly -2^31.
    for (const int32_t c : {10000, -10000, 131071, -131072}) {
      // The init clears two entries of each history, so they hold at least two; the caller
      // clears the rest.
      std::vector<int32_t> xh(std::max(sections, 2), -1), yh(xh.size(), -1);
      dc_block_init(&r, &st, 48000, xh.data(), yh.data());
      std::fill(xh.begin(), xh.end(), 0);
      std::fill(yh.begin(), yh.end(), 0);
      const int n = 20000;
      std::vector<int32_t> x(n, c);
      Guarded<int32_t> y(n, "out");
      dc_block(x.data(), y.data(), r, xh.data(), yh.data(), sections, n);
      if (sections == 1) {
        EXPECT_EQ(y[0], c);
      }
      double peak_late = 0;
      // After 10000 samples at R = 32638 / 32768 one section's ideal response has shrunk by a
      // factor of about 5e-18. Demanding exactly zero also shows that rounding leaves no residue
      // in the output.
      for (int i = n / 2; i < n; ++i) peak_late = std::max(peak_late, std::fabs(static_cast<double>(y[i])));
      EXPECT_EQ(peak_late, 0.0) << "K " << sections << " c " << c;
      EXPECT_TRUE(y.intact());
    }
  }
}

TEST(DcBlock, NoSectionsCopiesAndAnEmptyBlockWritesNothing) {
  const auto x = ambifix_test::edge_then_random<int32_t>(300);
  for (const int32_t k : {0, -1, INT32_MIN}) {
    Guarded<int32_t> y(x.size(), "out");
    int32_t xh[2] = {5, 6}, yh[2] = {7, 8};
    dc_block(x.data(), y.data(), 32638, xh, yh, k, static_cast<int32_t>(x.size()));
    EXPECT_EQ(y.vec(), x);
    EXPECT_EQ(xh[0], 5);
    EXPECT_EQ(yh[1], 8);
    EXPECT_TRUE(y.intact());
  }
  Guarded<int32_t> y(4, "out");
  y.fill(42);
  int32_t xh[2] = {5, 6}, yh[2] = {7, 8};
  for (const int32_t n : {0, -1}) {
    dc_block(x.data(), y.data(), 32638, xh, yh, 2, n);
    // The copying path has to respect n < 1 too, so both section counts are tried.
    dc_block(x.data(), y.data(), 32638, xh, yh, 0, n);
  }
  EXPECT_EQ(y.vec(), std::vector<int32_t>(4, 42));
  EXPECT_EQ(xh[0], 5);
  EXPECT_EQ(yh[0], 7);
}

TEST(DcBlock, PassesAudioFrequencies) {
  int16_t r = 0;
  dc_block_state st;
  int32_t xh[2], yh[2];
  dc_block_init(&r, &st, 48000, xh, yh);
  // 1 kHz at 48 kHz, amplitude 2^16 (sections take inputs up to about 2^17).
  const int n = 48000;
  std::vector<int32_t> x(n), y(n);
  for (int i = 0; i < n; ++i)
    x[i] = static_cast<int32_t>(std::lround(65536.0 * std::sin(2 * kPi * 1000 * i / 48000)));
  dc_block(x.data(), y.data(), r, xh, yh, 1, n);
  double px = 0, py = 0;
  // The second half is 24000 samples, or 500 whole periods of 48, so the energy sums do not depend
  // on the sine's phase.
  for (int i = n / 2; i < n; ++i) {
    px += static_cast<double>(x[i]) * x[i];
    py += static_cast<double>(y[i]) * y[i];
  }
  const double r_d = r / 32768.0, w = 2 * kPi * 1000 / 48000;
  const double want = std::abs((1.0 - std::polar(1.0, -w)) / (1.0 - r_d * std::polar(1.0, -w)));
  EXPECT_NEAR(std::sqrt(py / px), want, 1e-3);
}

// ---- frequency response of designed sections ------------------------------------------------

using cd = std::complex<double>;

// Normalised section (a0 = 1): H(z) = (b0 + b1/z + b2/z^2) / (1 + a1/z + a2/z^2).
struct Section {
  double b[3], a[2];
};

// Audio EQ cookbook designs.
Section lowpass(double fc, double q, double fs) {
  // The gain at zero frequency is 1: the b sum and 1 + a1 + a2 both come to 2 (1 - cw) / a0.
  const double w0 = 2 * kPi * fc / fs, al = std::sin(w0) / (2 * q), cw = std::cos(w0), a0 = 1 + al;
  return {{(1 - cw) / 2 / a0, (1 - cw) / a0, (1 - cw) / 2 / a0}, {-2 * cw / a0, (1 - al) / a0}};
}
// The gain at f0 is A squared, hence the division by 40: +6 dB gives A = 1.4125 and a peak of
// 1.995.
Section peaking(double f0, double q, double db, double fs) {
  const double A = std::pow(10.0, db / 40), w0 = 2 * kPi * f0 / fs, al = std::sin(w0) / (2 * q);
  const double cw = std::cos(w0), a0 = 1 + al / A;
  return {{(1 + al * A) / a0, -2 * cw / a0, (1 - al * A) / a0}, {-2 * cw / a0, (1 - al / A) / a0}};
}

cd poly(double c0, double c1, double c2, double w) {
  const cd z1 = std::polar(1.0, -w);
  return c0 + c1 * z1 + c2 * z1 * z1;
}

// Sum of |g| of the impulse response of 1/A(z): how far one rounding error in the fed-back
// output can spread.
double feedback_gain(double a1, double a2) {
  // Runs the recursion on a unit impulse for a fixed number of samples, so the poles must lie
  // inside the unit circle for the sum to settle. With a1 = -0.5 and a2 = 0 it adds 1 + 0.5 + 0.25
  // + ... = 2, so errors of at most e per sample build up to at most 2e.
  double g1 = 0, y1 = 0, y2 = 0;
  for (int n = 0; n < 200000; ++n) {
    const double y = (n == 0 ? 1.0 : 0.0) - a1 * y1 - a2 * y2;
    g1 += std::fabs(y);
    y2 = y1;
    y1 = y;
  }
  return g1;
}

// Nothing is clamped, so v must fit the format: with 30 fraction bits, from -2 to just under 2.
// The error is at most half a unit, which the response bounds rely on.
int32_t quantise(double v, int frac_bits) {
  return static_cast<int32_t>(std::nearbyint(std::ldexp(v, frac_bits)));
}

// Response at bin m of n: a sine that is periodic in the window, run until the start-up has
// died away, then the ratio of output to input at that bin. `run` filters a block of samples.
cd measure(const std::function<void(const int32_t *, int32_t *, int32_t)> &run, double amp, int m, int n,
           int settle, double *x_bin_magnitude) {
  // The phase below uses i % n, so a window of n consecutive samples holds m whole cycles wherever
  // it starts.
  const int total = settle + n;
  std::vector<int32_t> x(total), y(total);
  for (int i = 0; i < total; ++i)
    x[i] = static_cast<int32_t>(std::lround(amp * std::sin(2 * kPi * m * (i % n) / n)));
  // Short blocks make the filter carry its state across calls, and 96 is the length that callers
  // size their scratch arrays for.
  for (int at = 0; at < total; at += 96) run(&x[at], &y[at], std::min(96, total - at));
  // Dividing the two correlation sums cancels the sine's amplitude and phase. The magnitude of X
  // is about amp * n / 2, which callers need to scale their error bounds.
  cd X = 0, Y = 0;
  for (int i = settle; i < total; ++i) {
    const cd e = std::polar(1.0, -2 * kPi * m * (i % n) / n);
    X += static_cast<double>(x[i]) * e;
    Y += static_cast<double>(y[i]) * e;
  }
  *x_bin_magnitude = std::abs(X);
  return Y / X;
}

struct ResponseCase {
  const char *name;
  Section design;
  int qb, qa;  // coefficient formats Q(32 - qb), Q(32 - qa)
  bool s16;
};

class BiquadResponse : public ::testing::TestWithParam<ResponseCase> {};

// The response is checked twice: against the quantised coefficients, where only arithmetic noise
// is allowed, and against the design, where coefficient rounding is added.
TEST_P(BiquadResponse, FollowsTheTransferFunctionWithinQuantisation) {
  const ResponseCase c = GetParam();
  const int fb = 32 - c.qb, fa = 32 - c.qa;
  const int32_t b[3] = {quantise(c.design.b[0], fb), quantise(c.design.b[1], fb),
                        quantise(c.design.b[2], fb)};
  const int32_t a[2] = {quantise(c.design.a[0], fa), quantise(c.design.a[1], fa)};
  const double bq[3] = {std::ldexp(b[0], -fb), std::ldexp(b[1], -fb), std::ldexp(b[2], -fb)};
  const double aq[2] = {std::ldexp(a[0], -fa), std::ldexp(a[1], -fa)};
  // Worst-case error of an output sample: rounding of the fed-back value spread by 1/A, the
  // product truncations, and for the 16-bit form the final rounding to s16.
  const double g1 = feedback_gain(aq[0], aq[1]);
  // In the 16-bit form the final half unit stands outside the g1 term because it is not fed back.
  // In the 32-bit form the rounded output is fed back, so its half unit is multiplied by g1.
  const double max_err = c.s16 ? 0.5 + 21.0 * g1 / 8192 : 0.5 * g1 + 0.01;
  // 2^28 is an eighth of the s32 limit and 8192 a quarter of the s16 one, so a +6 dB peak, about a
  // doubling, stays clear of saturation.
  const double amp = c.s16 ? 8192.0 : 268435456.0;
  const int n = 2048;
  for (const int m : {4, 43, 85, 213, 512, 853}) {
    // Declared outside the lambda so that it lasts over one bin's blocks, and inside the loop so
    // that each bin starts from rest.
    int64_t state[2] = {0, 0};
    const auto run = [&](const int32_t *in, int32_t *out, int32_t len) {
      if (c.s16) {
        int16_t i16[96] = {}, o16[96] = {};
        for (int i = 0; i < len; ++i) i16[i] = static_cast<int16_t>(in[i]);
        iirTDF2_16(i16, o16, len, b, a, state, c.qb, c.qa);
        for (int i = 0; i < len; ++i) out[i] = o16[i];
      } else {
        iirTDF2_32(in, out, len, b, a, state, c.qb, c.qa);
      }
    };
    double x_mag = 0;
    const cd got = measure(run, amp, m, n, 16384, &x_mag);
    const double w = 2 * kPi * m / n;
    const cd Bq = poly(bq[0], bq[1], bq[2], w), Aq = poly(1, aq[0], aq[1], w);
    const cd Bd = poly(c.design.b[0], c.design.b[1], c.design.b[2], w);
    const cd Ad = poly(1, c.design.a[0], c.design.a[1], w);
    // |H_quantised - H_design| <= (|dB||A| + |B||dA|) / (|A| (|A| - |dA|)), |dB| <= 3 half-units.
    const double db = 3 * std::ldexp(0.5, -fb), da = 2 * std::ldexp(0.5, -fa);
    const double quant = (db * std::abs(Ad) + std::abs(Bd) * da) / (std::abs(Ad) * (std::abs(Ad) - da));
    // Output errors of at most max_err can move the bin sum by n * max_err. With x_mag near amp *
    // n / 2 this comes to about 2 * max_err / amp.
    const double noise = n * max_err / x_mag;
    EXPECT_LE(std::abs(got - Bq / Aq), noise) << c.name << " bin " << m;
    EXPECT_LE(std::abs(got - Bd / Ad), noise + quant)
        << c.name << " bin " << m << ": measured " << 20 * std::log10(std::abs(got)) << " dB, designed "
        << 20 * std::log10(std::abs(Bd / Ad)) << " dB";
  }
}

// The 200 Hz low-pass has b values below 0.001, which fit Q31, while its a1 is about -1.99 and
// needs the wider range of Q30.
INSTANTIATE_TEST_SUITE_P(
    Designs, BiquadResponse,
    ::testing::Values(ResponseCase{"lowpass 1 kHz Q30", lowpass(1000, 0.7071, 48000), 2, 2, false},
                      ResponseCase{"lowpass 200 Hz Q2, b Q31", lowpass(200, 2.0, 48000), 1, 2, false},
                      ResponseCase{"peaking 2 kHz +6 dB", peaking(2000, 1.4, 6.0, 48000), 2, 2, false},
                      ResponseCase{"peaking 500 Hz -9 dB", peaking(500, 0.8, -9.0, 48000), 2, 2, false},
                      ResponseCase{"16-bit lowpass 4 kHz Q15", lowpass(4000, 0.7071, 48000), 17, 17, true},
                      ResponseCase{"16-bit peaking 1 kHz +4 dB", peaking(1000, 1.0, 4.0, 48000), 17, 17,
                                   true}));

// The numerator is the denominator with its coefficients reversed, which gives unit gain at each
// frequency and leaves only the phase to vary.
TEST(AllpassResponse, DesignedSectionHasUnitGainAndItsPhase) {
  // Poles at radius 0.95, angle of 3 kHz at 48 kHz; coefficients in Q30.
  const double rr = 0.95, th = 2 * kPi * 3000 / 48000;
  const double c0d = rr * rr, c1d = -2 * rr * std::cos(th);
  // coef[0] is the 1/z^2 term of the denominator and coef[1] the 1/z term, so feedback_gain below
  // takes them in swapped order.
  const int32_t coef[2] = {quantise(c0d, 30), quantise(c1d, 30)};
  const double c0 = std::ldexp(coef[0], -30), c1 = std::ldexp(coef[1], -30);
  const double max_err = 0.5 * feedback_gain(c1, c0) + 0.01;
  const int n = 2048;
  for (const int m : {4, 85, 128, 200, 853}) {
    int32_t state[4] = {0, 0, 0, 0};
    const auto run = [&](const int32_t *in, int32_t *out, int32_t len) {
      iirDF1_32_ap(in, out, len, coef, state, 30);
    };
    double x_mag = 0;
    const cd got = measure(run, 268435456.0, m, n, 16384, &x_mag);
    const double w = 2 * kPi * m / n;
    const cd hq = poly(c0, c1, 1, w) / poly(1, c1, c0, w);
    const cd hd = poly(c0d, c1d, 1, w) / poly(1, c1d, c0d, w);
    const double noise = n * max_err / x_mag;
    // The coefficient 1 is exact, so numerator and denominator each have two rounded coefficients
    // and the same bound d serves both.
    const double d = 2 * std::ldexp(0.5, -30), ad = std::abs(poly(1, c1d, c0d, w));
    const double quant = (d * ad + std::abs(poly(c0d, c1d, 1, w)) * d) / (ad * (ad - d));
    EXPECT_LE(std::abs(got - hq), noise) << "bin " << m;
    EXPECT_LE(std::abs(got - hd), noise + quant) << "bin " << m;
    EXPECT_NEAR(std::abs(got), 1.0, noise + quant) << "bin " << m;
  }
}

}  // namespace
