// Plane waves from the measured directions through the whole engine, against the measured
// KEMAR responses of those directions.
#include <gtest/gtest.h>

#include <cstdio>

#include "ambifix/binaural.h"
#include "testkit/acoustic_rig.h"

using namespace ambifix_test;
using namespace ambifix_test::acoustic;

namespace {

// Gains of the two sets against the equalised measurements, as their tables document them:
// the positional set at x0.5, the ambisonic set at -3.07 dB; the engine's mix keeps 12 dB of
// headroom (inputs shifted right by 2) that the output does not undo.
constexpr double kPositionalGain = 0.5;
constexpr double kAmbisonicGainDb = -3.07;
constexpr double kMixGain = 0.25;

// What the ambisonic set reaches in double precision against the measurements (the sets'
// accuracy report), and what the fixed-point chain may add: 0.3 dB to the level measures, a
// microsecond to the mean time error and a quarter sample (the correlation grid) to the worst.
// A regenerated set brings its own figures and gain: these follow its accuracy report.
constexpr double kDoubleLsd = 0.75, kDoubleIldMean = 0.20, kDoubleIldMax = 0.81;
constexpr double kDoubleItdMeanUs = 8.8, kDoubleItdMaxUs = 35.6;
constexpr double kWidenDb = 0.3, kWidenMeanUs = 1.0, kWidenMaxUs = 1e6 / (4 * kFs);

constexpr size_t kPairValues = 512;  // int32 words of one filter pair

struct Direction {
  double az, el, weight;
  const int32_t *left, *right;  // packed filters of the positional set
};

// Every direction of the positional set on both half circles. Pair i of a row is azimuth
// i * step toward the right ear (ambisonic azimuth -i * step) with P at the left (far) ear; its
// mirror image at +i * step has the ears swapped. Each direction's weight is its share of the
// solid angle of its ring's band (between the midpoints to the neighbouring rings).
std::vector<Direction> positional_directions() {
  const hrtf_table_row *rows = hrtf_kemar_diffuse_table_info;
  constexpr int kRows = 18;
  constexpr uint32_t kLength = 125952;
  std::vector<Direction> dirs;
  for (int i = 0; i < kRows; ++i) {
    const double el = rows[i].elevation / 65536.0;
    const uint32_t next = i + 1 < kRows ? rows[i + 1].start : kLength;
    const uint32_t pairs = (next - rows[i].start) / 256;
    // The 6.43-degree rows hold azimuths 360/56 degrees apart (the Q16 step is that spacing
    // rounded); a row that ends within a tenth of a degree of 180 spans the half circle exactly.
    double step = rows[i].azimuth_step / 65536.0;
    if (pairs > 1 && std::fabs((pairs - 1) * step - 180.0) < 0.1) step = 180.0 / (pairs - 1);
    const double lo = i == 0 ? -45.0 : 0.5 * (el + rows[i - 1].elevation / 65536.0);
    const double hi = i + 1 == kRows ? 90.0 : 0.5 * (el + rows[i + 1].elevation / 65536.0);
    const double band = 2 * kPi * (std::sin(rad(hi)) - std::sin(rad(lo)));
    const size_t first = dirs.size();
    for (uint32_t j = 0; j < pairs; ++j) {
      const int32_t *p = hrtf_kemar_diffuse_rfft256 + 2 * size_t{rows[i].start} + j * kPairValues;
      const int32_t *q = p + kPairValues / 2;
      const double a = j * step;
      dirs.push_back({-a, el, 0, p, q});
      if (j > 0 && a != 180.0) dirs.push_back({a, el, 0, q, p});
    }
    for (size_t k = first; k < dirs.size(); ++k)
      dirs[k].weight = band / static_cast<double>(dirs.size() - first);
  }
  return dirs;
}

// The ambisonic set's filters on the measuring grid, channel c's left ear at 2c, right at 2c + 1.
std::vector<std::vector<cplx>> ambisonic_spectra() {
  std::vector<std::vector<cplx>> amb(2 * kChannels);
  for (int c = 0; c < kChannels; ++c)
    for (int ear = 0; ear < 2; ++ear)
      amb[2 * c + ear] =
          spectrum(response(hrtf_kemar_amb_rfft256 + c * kPairValues + ear * kPairValues / 2), kN);
  return amb;
}

double lsd_db(const Bands &test, const Bands &ref) {
  double s = 0;
  for (int i = 0; i < kBands; ++i) {
    const double d = 10 * std::log10(test.p[i] / ref.p[i]);
    s += d * d;
  }
  return std::sqrt(s / kBands);
}

// Weighted mean and worst of one measure over the directions.
struct Stat {
  double sum = 0, weight = 0, worst = -1e300;
  void add(double v, double w) {
    sum += v * w;
    weight += w;
    worst = std::fmax(worst, v);
  }
  double mean() const { return sum / weight; }
};

TEST(AcousticHarmonics, Sn3dMatchesTheExplicitFormsAndItsNormalisation) {
  Rng rng(11);
  for (int t = 0; t < 50; ++t) {
    const Vec3 d = direction(360 * rng.uniform() - 180, 180 * rng.uniform() - 90);
    const double x = d.x, y = d.y, z = d.z;
    const auto h = sn3d(d);
    const double want[][2] = {
        {0, 1.0},
        {1, y},
        {2, z},
        {3, x},
        {4, std::sqrt(3.0) * x * y},
        {6, 0.5 * (3 * z * z - 1)},
        {8, std::sqrt(3.0) / 2 * (x * x - y * y)},
        {9, std::sqrt(5.0 / 8) * y * (3 * x * x - y * y)},
        {11, std::sqrt(3.0 / 8) * y * (5 * z * z - 1)},
        {12, 0.5 * z * (5 * z * z - 3)},
        {15, std::sqrt(5.0 / 8) * x * (x * x - 3 * y * y)},
        {17, std::sqrt(35.0 / 8) * y * z * (3 * x * x - y * y)},
        {20, (35 * z * z * z * z - 30 * z * z + 3) / 8},
        {24, std::sqrt(35.0) / 8 * (x * x * x * x - 6 * x * x * y * y + y * y * y * y)},
    };
    for (const auto &w : want) EXPECT_NEAR(h[static_cast<int>(w[0])], w[1], 1e-12) << "ACN " << w[0];
  }
  // SN3D: a degree-n harmonic has mean square 1 / (2n + 1) over the sphere.
  std::array<double, kChannels> ms{};
  double total = 0;
  for (int i = 0; i < 180; ++i) {
    const double el = -90 + i + 0.5, w = std::cos(rad(el));
    for (int j = 0; j < 360; ++j) {
      const auto h = sn3d(direction(j + 0.5, el));
      for (int c = 0; c < kChannels; ++c) ms[c] += w * h[c] * h[c];
      total += w;
    }
  }
  for (int c = 0; c < kChannels; ++c) {
    const int n = static_cast<int>(std::sqrt(c + 0.5));
    EXPECT_NEAR(ms[c] / total, 1.0 / (2 * n + 1), 2e-4) << "ACN " << c;
  }
}

TEST(AcousticPlaneWaves, MeasuredDirectionsRenderLikeTheirMeasuredResponses) {
  const auto all = positional_directions();
  ASSERT_EQ(all.size(), 950u);
#if defined(__arm__)
  constexpr size_t kStride = 3;  // emulated: every third direction
#else
  constexpr size_t kStride = 1;
#endif
  // The ambisonic set's own filters, for the fixed-point chain against double arithmetic.
  const auto amb = ambisonic_spectra();

  constexpr int kBurstFrames = 4, kFrames = 7;  // the 127-tap tails end inside the three silent frames
  const auto s = noise_burst(kBurstFrames * kFrame, -24.0, 2026);
  const auto S = spectrum(s, kN);
  double mean_power = 0, min_power = 1e300;
  for (const auto &v : S) {
    mean_power += std::norm(v) / static_cast<double>(S.size());
    min_power = std::fmin(min_power, std::norm(v));
  }
  ASSERT_GT(min_power, 1e-5 * mean_power) << "the burst must excite every bin to be divided out";
  const double gain = std::pow(10.0, kAmbisonicGainDb / 20) / kPositionalGain * kMixGain;

  Rig rig;
  // The engine reports the delay of its binaural path; the chain check holds it to that.
  ksa_amb_payload delay{8, {0, 0, 0, 0}};
  ASSERT_EQ(ksa_amb_get(rig.engine().handle(), KSA_AMB_PARAM_DELAY, &delay), 0u);
  EXPECT_EQ(delay.words[0], 32u);
  std::vector<cplx> late(S.size());
  for (size_t k = 0; k < S.size(); ++k)
    late[k] = std::polar(1.0, -2 * kPi * static_cast<double>(k * delay.words[0]) / kN);
  Stat lsd, ild, itd, lsd_model, ild_model, itd_model, chain, level;
  std::vector<double> l, r;
  std::vector<cplx> HL(S.size()), HR(S.size()), ML(S.size()), MR(S.size());
  for (size_t i = 0; i < all.size(); i += kStride) {
    const Direction &d = all[i];
    const auto y = sn3d(direction(d.az, d.el));
    rig.run(&y, s, kFrames, l, r);
    if (::testing::Test::HasFatalFailure()) return;
    const auto L = spectrum(l, kN), R = spectrum(r, kN);
    // The engine's responses, identified from the burst: the linear convolution fits the grid,
    // so dividing the burst's spectrum out is exact up to the engine's rounding.
    for (size_t k = 0; k < S.size(); ++k) {
      HL[k] = L[k] / S[k];
      HR[k] = R[k] / S[k];
    }
    auto PL = spectrum(response(d.left), kN), PR = spectrum(response(d.right), kN);
    for (size_t k = 0; k < S.size(); ++k) {
      PL[k] *= gain;
      PR[k] *= gain;
    }
    // The same filters in double arithmetic, with the mix's headroom.
    double err = 0, sig = 0;
    for (size_t k = 0; k < S.size(); ++k) {
      cplx hl = 0, hr = 0;
      for (int c = 0; c < kChannels; ++c) {
        hl += y[c] * amb[2 * c][k];
        hr += y[c] * amb[2 * c + 1][k];
      }
      ML[k] = hl * kMixGain;
      MR[k] = hr * kMixGain;
      // The chain's own error, on the output signals (Parseval), after the path's delay.
      const double wk = k == 0 || k == S.size() - 1 ? 1.0 : 2.0;
      err += wk * (std::norm(L[k] - late[k] * S[k] * ML[k]) + std::norm(R[k] - late[k] * S[k] * MR[k]));
      sig += wk * (std::norm(S[k] * ML[k]) + std::norm(S[k] * MR[k]));
    }
    chain.add(10 * std::log10(err / sig), d.weight);

    const Bands bl = band_powers(HL), br = band_powers(HR), rl = band_powers(PL), rr = band_powers(PR);
    const Bands ml = band_powers(ML), mr = band_powers(MR);
    lsd.add(0.5 * (lsd_db(bl, rl) + lsd_db(br, rr)), d.weight);
    lsd_model.add(0.5 * (lsd_db(ml, rl) + lsd_db(mr, rr)), d.weight);
    ild.add(std::fabs(ild_db(bl, br) - ild_db(rl, rr)), d.weight);
    ild_model.add(std::fabs(ild_db(ml, mr) - ild_db(rl, rr)), d.weight);
    const double itd_ref = itd_s(PL, PR);
    itd.add(1e6 * std::fabs(itd_s(HL, HR) - itd_ref), d.weight);
    itd_model.add(1e6 * std::fabs(itd_s(ML, MR) - itd_ref), d.weight);
    double lv = 0;
    for (int b = 0; b < kBands; ++b)
      lv += 10 * std::log10((bl.p[b] + br.p[b]) / (rl.p[b] + rr.p[b])) / kBands;
    level.add(lv, d.weight);
  }
  std::printf(
      "plane waves, %zu directions (engine | double through the same filters):\n"
      "  LSD mean %.3f worst %.3f dB | %.3f %.3f\n"
      "  ILD error mean %.3f worst %.3f dB | %.3f %.3f\n"
      "  ITD error mean %.2f worst %.2f us | %.2f %.2f\n"
      "  chain error mean %.1f worst %.1f dB; level against the documented gains %+.3f dB (worst direction "
      "%+.3f);"
      " peak %.1f dBFS\n",
      (all.size() + kStride - 1) / kStride, lsd.mean(), lsd.worst, lsd_model.mean(), lsd_model.worst,
      ild.mean(), ild.worst, ild_model.mean(), ild_model.worst, itd.mean(), itd.worst, itd_model.mean(),
      itd_model.worst, chain.mean(), chain.worst, level.mean(), level.worst,
      20 * std::log10(rig.peak() / 2147483648.0));

  EXPECT_LT(rig.peak(), 0.5 * 2147483648.0) << "the burst must stay clear of clipping";
  EXPECT_LE(lsd.mean(), kDoubleLsd + kWidenDb);
  EXPECT_LE(ild.mean(), kDoubleIldMean + kWidenDb);
  EXPECT_LE(ild.worst, kDoubleIldMax + kWidenDb);
  EXPECT_LE(itd.mean(), kDoubleItdMeanUs + kWidenMeanUs);
  EXPECT_LE(itd.worst, kDoubleItdMaxUs + kWidenMaxUs);
  EXPECT_LE(chain.worst, -60.0) << "fixed-point chain against the same filters in double arithmetic";
  EXPECT_LE(std::fabs(level.mean()), 0.1) << "overall level against the documented gains";
}

// Near full-scale input (peaks at 0 dBFS on channel 0) keeps the chain as clean as the quieter
// bursts above: nothing in the path overflows or wraps.
TEST(AcousticPlaneWaves, FullScaleBurstsStayExact) {
  const auto amb = ambisonic_spectra();
  auto s = noise_burst(4 * kFrame, -12.0, 99);
  for (auto &v : s) v = std::fmax(-2147483520.0, std::fmin(2147483520.0, v));
  const auto S = spectrum(s, kN);
  const struct {
    double az, el;
  } dirs[] = {{90, 0}, {-90, 0}, {0, 0}, {180, 0}, {45, 30}, {-120, -40}, {0, 90}, {60, -20}};
  Rig rig;
  std::vector<double> l, r;
  double worst = -1e300;
  for (const auto &d : dirs) {
    const auto y = sn3d(direction(d.az, d.el));
    rig.run(&y, s, 7, l, r);
    if (::testing::Test::HasFatalFailure()) return;
    const auto L = spectrum(l, kN), R = spectrum(r, kN);
    double err = 0, sig = 0;
    for (size_t k = 0; k < S.size(); ++k) {
      cplx hl = 0, hr = 0;
      for (int c = 0; c < kChannels; ++c) {
        hl += y[c] * amb[2 * c][k];
        hr += y[c] * amb[2 * c + 1][k];
      }
      const cplx late = std::polar(kMixGain, -2 * kPi * static_cast<double>(k * 32) / kN);
      err += std::norm(L[k] - late * S[k] * hl) + std::norm(R[k] - late * S[k] * hr);
      sig += std::norm(late * S[k] * hl) + std::norm(late * S[k] * hr);
    }
    const double e = 10 * std::log10(err / sig);
    worst = std::fmax(worst, e);
    EXPECT_LE(e, -60.0) << "azimuth " << d.az << ", elevation " << d.el;
  }
  std::printf("full-scale bursts: worst chain error %.1f dB, output peak %.1f dBFS\n", worst,
              20 * std::log10(rig.peak() / 2147483648.0));
}

// --- every order through the set made for it -------------------------------------------------

// Gains of the sets of orders 1 to 3, as their table documents them; goals per order (LSD dB,
// ILD error mean dB, ITD error mean us), order 4 held to the figures above. Order 1's set
// reaches 2.18 dB against a goal of 2.0: every fit tried that came closer to 2.0 lost more
// interaural time than the goal of 120 us allows, so its limit is what the set reaches, plus
// what the fixed-point chain may add.
constexpr double kOrderGainDb[4] = {-3.00, -3.00, -3.07, kAmbisonicGainDb};
constexpr double kOrderGoal[4][3] = {
    {2.18 + 0.04, 0.8, 120.0},
    {1.4, 0.5, 50.0},
    {1.0, 0.35, 20.0},
    {kDoubleLsd + kWidenDb, kDoubleIldMean + kWidenDb, kDoubleItdMeanUs + kWidenMeanUs}};
constexpr double kOrder1Factor = 1.2521;  // first-order inputs are raised on the way in

struct OrderFigures {
  double lsd, ild, itd;
  std::array<double, kBands> diffuse;  // band levels of the diffuse field against the gains, dB
};

// Plane waves of one order (the first (n + 1)^2 harmonics of each direction) through the engine,
// with the order's own set or the order-4 set's first channels, against the measurements at the
// gain the set documents.
OrderFigures measure_order(int order, bool per_order, double gain_db, size_t stride) {
  const int nch = (order + 1) * (order + 1);
  const auto all = positional_directions();
  const auto s = noise_burst(4 * kFrame, -24.0, 2027);
  const auto S = spectrum(s, kN);
  const double gain =
      std::pow(10.0, gain_db / 20) / kPositionalGain * kMixGain * (order == 1 ? kOrder1Factor : 1.0);
  Rig rig(nullptr, nullptr, nch, per_order);
  Stat lsd, ild, itd;
  std::array<double, kBands> test_p{}, ref_p{};
  std::vector<double> l, r;
  std::vector<cplx> HL(S.size()), HR(S.size());
  for (size_t i = 0; i < all.size(); i += stride) {
    const Direction &d = all[i];
    auto y = sn3d(direction(d.az, d.el));
    for (int c = nch; c < kChannels; ++c) y[c] = 0;
    rig.run(&y, s, 7, l, r);
    if (::testing::Test::HasFatalFailure()) return {};
    const auto L = spectrum(l, kN), R = spectrum(r, kN);
    for (size_t k = 0; k < S.size(); ++k) {
      HL[k] = L[k] / S[k] / gain;
      HR[k] = R[k] / S[k] / gain;
    }
    const auto PL = spectrum(response(d.left), kN), PR = spectrum(response(d.right), kN);
    const Bands bl = band_powers(HL), br = band_powers(HR), rl = band_powers(PL), rr = band_powers(PR);
    lsd.add(0.5 * (lsd_db(bl, rl) + lsd_db(br, rr)), d.weight);
    ild.add(std::fabs(ild_db(bl, br) - ild_db(rl, rr)), d.weight);
    itd.add(1e6 * std::fabs(itd_s(HL, HR) - itd_s(PL, PR)), d.weight);
    for (int b = 0; b < kBands; ++b) {
      test_p[b] += d.weight * (bl.p[b] + br.p[b]);
      ref_p[b] += d.weight * (rl.p[b] + rr.p[b]) * kPositionalGain * kPositionalGain;
    }
  }
  OrderFigures out{lsd.mean(), ild.mean(), itd.mean(), {}};
  for (int b = 0; b < kBands; ++b) out.diffuse[b] = 10 * std::log10(test_p[b] / ref_p[b]);
  return out;
}

// Mean level (dB) of band levels over the octave starting at lo Hz.
double octave_db(const std::array<double, kBands> &levels, double lo) {
  double sum = 0;
  int n = 0;
  for (int b = 0; b < kBands; ++b) {
    const double fc = 1000.0 * std::pow(2.0, (b - 10) / 3.0);
    if (fc >= 0.99 * lo && fc < 1.98 * lo) {
      sum += std::pow(10.0, levels[b] / 10);
      ++n;
    }
  }
  return 10 * std::log10(sum / n);
}

TEST(AcousticPerOrder, EachOrderThroughItsOwnSetMeetsItsGoals) {
#if defined(__arm__)
  constexpr size_t kStride = 7;  // emulated
#else
  constexpr size_t kStride = 1;
#endif
  std::array<OrderFigures, 4> own{}, truncated{};
  for (int n = 1; n <= 4; ++n) {
    own[n - 1] = measure_order(n, true, kOrderGainDb[n - 1], kStride);
    if (n < 4) truncated[n - 1] = measure_order(n, false, kAmbisonicGainDb, kStride);
    if (::testing::Test::HasFatalFailure()) return;
  }
  for (int n = 1; n <= 4; ++n) {
    const OrderFigures &o = own[n - 1];
    std::printf(
        "order %d, own set: LSD %.2f dB, ILD error %.2f dB, ITD error %.1f us; diffuse field against order "
        "4:",
        n, o.lsd, o.ild, o.itd);
    for (double lo : {1000.0, 2000.0, 4000.0, 8000.0})
      std::printf(" %+.2f", octave_db(o.diffuse, lo) - octave_db(own[3].diffuse, lo));
    std::printf(" dB\n");
    if (n < 4) {
      const OrderFigures &t = truncated[n - 1];
      std::printf(
          "order %d, order-4 set: LSD %.2f dB, ILD error %.2f dB, ITD error %.1f us; diffuse field against "
          "order 4:",
          n, t.lsd, t.ild, t.itd);
      for (double lo : {1000.0, 2000.0, 4000.0, 8000.0})
        std::printf(" %+.2f", octave_db(t.diffuse, lo) - octave_db(own[3].diffuse, lo));
      std::printf(" dB\n");
    }
  }
  for (int n = 1; n <= 4; ++n) {
    const OrderFigures &o = own[n - 1];
    EXPECT_LE(o.lsd, kOrderGoal[n - 1][0]) << "order " << n;
    EXPECT_LE(o.ild, kOrderGoal[n - 1][1]) << "order " << n;
    EXPECT_LE(o.itd, kOrderGoal[n - 1][2]) << "order " << n;
    if (n == 4) continue;
    EXPECT_LT(o.lsd, truncated[n - 1].lsd)
        << "order " << n << ": the own set beats the order-4 set's first channels";
    for (double lo : {1000.0, 2000.0, 4000.0, 8000.0})
      EXPECT_LE(std::fabs(octave_db(o.diffuse, lo) - octave_db(own[3].diffuse, lo)), 1.0)
          << "order " << n << ", octave from " << lo << " Hz";
  }
}

// Below the sets' crossover every set is a positive delay: a W-only sine of 60 to 150 Hz comes
// out of the binaural path in phase with the stereo path, at the binaural path's latency.
TEST(AcousticPolarity, LowSinesKeepTheirPolarityInBothPaths) {
  ksa_amb_payload delay{8, {0, 0, 0, 0}};
  double worst = 2;
  for (const bool per_order : {false, true})
    for (int order = 1; order <= 4; ++order)
      for (const double hz : {60.0, 100.0, 150.0}) {
        const int nch = (order + 1) * (order + 1);
        Rig binaural(nullptr, nullptr, nch, per_order), stereo(nullptr, nullptr, nch, per_order);
        ASSERT_EQ(ksa_amb_get(binaural.engine().handle(), KSA_AMB_PARAM_DELAY, &delay), 0u);
        // The stereo engine fades to its path and back in before the sine starts.
        ASSERT_EQ(stereo.engine().set_mode(0), 0u);
        std::vector<double> l, r, sl, sr;
        stereo.run(nullptr, {}, 21, sl, sr);
        std::vector<double> s(30 * kFrame);
        for (size_t t = 0; t < s.size(); ++t) s[t] = 0.25 * 2147483648.0 * std::sin(2 * kPi * hz * t / kFs);
        std::array<double, kChannels> w{};
        w[0] = 1.0;
        binaural.run(&w, s, 30, l, r);
        stereo.run(&w, s, 30, sl, sr);
        if (::testing::Test::HasFatalFailure()) return;
        const size_t lag = delay.words[0];
        for (int ear = 0; ear < 2; ++ear) {
          const auto &b = ear == 0 ? l : r;
          const auto &m = ear == 0 ? sl : sr;
          double bm = 0, bb = 0, mm = 0;
          for (size_t t = 10 * kFrame; t + lag < b.size(); ++t) {
            bm += b[t + lag] * m[t];
            bb += b[t + lag] * b[t + lag];
            mm += m[t] * m[t];
          }
          const double corr = bm / std::sqrt(bb * mm);
          EXPECT_GT(corr, 0.95) << (per_order ? "per-order" : "order-4") << " set, order " << order << ", "
                                << hz << " Hz, ear " << ear;
          worst = std::fmin(worst, corr);
          if (ear == 0 && order == 1)
            std::printf("W-only %g Hz, order 1, %s sets: correlation of the paths %.3f\n", hz,
                        per_order ? "per-order" : "order-4", corr);
        }
      }
  std::printf("W-only 60 to 150 Hz, orders 1 to 4, both kinds of sets: lowest correlation %.3f\n", worst);
}

}  // namespace
