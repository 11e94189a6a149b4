// Front + back filter against a double-precision overlap-save convolution of the same windows
// with the same Q29 filters, for plane waves encoded at -20 .. 0 dBFS.
#include <cmath>
#include <cstdio>
#include <vector>

#include "binaural/front_kernels.h"
#include "harness.h"
#include "testkit/oracle.h"
#include "testkit/values.h"

using namespace binaural_test;
using ambifix_test::Rng;

namespace {

using ambifix_test::oracle::cplx;
using ambifix_test::oracle::kPi;

struct Result {
  double error_db;  // error energy relative to the output's energy
  double peak;      // output peak relative to full scale
  double rms;       // root-mean-square error in units of 2^9, the input shift's step
};

// 25 windows, two Q29 filters per object, through the fixed-point chain and in double.
Result compare(const std::vector<std::vector<int32_t>> &win, const int32_t *const *filters, Front &front) {
  // Fixed point.
  for (uint32_t j = 0; j < 25; ++j) front.set_filters(j, filters[2 * j], filters[2 * j + 1]);
  EXPECT_EQ(front.set_active(25), 0u);
  Back back;
  std::vector<int32_t> s0(2 * kBins), s1(2 * kBins), o0(96), o1(96);
  const int32_t *wp[25];
  for (int j = 0; j < 25; ++j) wp[j] = win[j].data();
  EXPECT_EQ(hrtf_filt_front_process(front.h, kBins, s0.data(), s1.data(), kN, wp), 0u);
  int32_t *sp[2] = {s0.data(), s1.data()};
  hrtf_filt_back_output out{{o0.data(), o1.data()}};
  EXPECT_EQ(hrtf_filt_back_process(back.h, 96, &out, kBins, sp), 0u);

  // Double: Y_e[k] = sum_j W_j[k] H_je[k], y_e = IDFT(Y_e), samples 128 .. 223.
  std::vector<cplx> y[2] = {std::vector<cplx>(kN), std::vector<cplx>(kN)};
  for (int j = 0; j < 25; ++j) {
    std::vector<cplx> w(win[j].begin(), win[j].end());
    ambifix_test::oracle::fft(w);
    for (int k = 0; k < kBins; ++k) {
      for (int e = 0; e < 2; ++e) {
        const int32_t *f = filters[2 * j + e];
        const cplx h = k == 0 ? cplx(f[0]) : k == kN / 2 ? cplx(f[1]) : cplx(f[2 * k], f[2 * k + 1]);
        y[e][k] += w[k] * h / 536870912.0;
      }
    }
  }
  for (int e = 0; e < 2; ++e) {
    for (int k = 1; k < kN / 2; ++k) y[e][kN - k] = std::conj(y[e][k]);
    ambifix_test::oracle::fft(y[e], true);
  }
  double err = 0, sig = 0, peak = 0;
  for (int e = 0; e < 2; ++e) {
    const std::vector<int32_t> &o = e ? o1 : o0;
    for (int i = 0; i < 96; ++i) {
      const double v = y[e][128 + i].real() / kN;
      err += (o[i] - v) * (o[i] - v);
      sig += v * v;
      peak = std::max(peak, std::fabs(v));
    }
  }
  return {10 * std::log10(err / sig), peak / 2147483648.0, std::sqrt(err / 192) / 512};
}

// Plane waves of white noise from a few directions at each level; the worst error per level.
std::vector<std::pair<double, Result>> sweep(const int32_t *const *filters, Front &front) {
  Rng rng(ambifix_test::test_seed() + 99);
  const double dirs[][2] = {{0, 0}, {90, 0}, {-90, 0}, {180, 0}, {45, 30}, {-120, -30}, {10, 80}};
  std::vector<std::pair<double, Result>> worst;
  for (double level : {-32.0, -26.0, -20.0, -16.0, -12.0, -9.0, -6.0, -3.0, 0.0}) {
    Result w{-1000, 0, 0};
    for (const auto &d : dirs) {
      const auto y = ambifix_test::oracle::sn3d(d[0] * kPi / 180, d[1] * kPi / 180);
      const double amp = std::pow(10.0, level / 20) * 2147483647.0;
      std::vector<double> s(kN);
      for (auto &v : s) v = (2 * rng.uniform() - 1) * amp;
      std::vector<std::vector<int32_t>> win(25, std::vector<int32_t>(kN));
      for (int j = 0; j < 25; ++j)
        for (int t = 0; t < kN; ++t) win[j][t] = static_cast<int32_t>(std::lround(y[j] * s[t]));
      const Result r = compare(win, filters, front);
      if (r.error_db > w.error_db) w.error_db = r.error_db;
      w.peak = std::max(w.peak, r.peak);
      w.rms = std::max(w.rms, r.rms);
    }
    worst.push_back({level, w});
  }
  return worst;
}

// 128-tap responses with a decaying random tail, their 256-point DFT in Q29, magnitude < 2.
std::vector<std::vector<int32_t>> synthetic_set(Rng &rng) {
  std::vector<std::vector<int32_t>> set;
  for (int f = 0; f < 50; ++f) {
    std::vector<double> h(128);
    for (int t = 0; t < 128; ++t) h[t] = (2 * rng.uniform() - 1) * std::exp(-t / 20.0) * 0.08;
    std::vector<cplx> x(h.begin(), h.end());
    x.resize(256);
    ambifix_test::oracle::fft(x);
    const auto q29 = [](double v) { return static_cast<int32_t>(std::lround(v * 536870912.0)); };
    std::vector<int32_t> q(256);
    q[0] = q29(x[0].real());
    q[1] = q29(x[128].real());
    for (int k = 1; k < 128; ++k) q[2 * k] = q29(x[k].real()), q[2 * k + 1] = q29(x[k].imag());
    set.push_back(q);
  }
  return set;
}

void report(const char *what, const std::vector<std::pair<double, Result>> &worst) {
  for (const auto &[level, r] : worst)
    std::printf(
        "[ figures  ] %s: input %5.1f dBFS: error %7.1f dB of the output, rms %.2f x 2^9 "
        "(output peak %.2f of full scale)\n",
        what, level, r.error_db, r.rms, r.peak);
}

TEST(BinauralAccuracy, SyntheticFiltersAgainstDoublePrecision) {
  Rng rng(ambifix_test::test_seed() + 3);
  const auto set = synthetic_set(rng);
  const int32_t *filters[50];
  for (int i = 0; i < 50; ++i) filters[i] = set[i].data();
  Front front;
  const auto worst = sweep(filters, front);
  report("synthetic 128-tap filters", worst);
  // The chain's error does not grow with the level: a few steps of the input shift.
  for (const auto &[level, r] : worst) EXPECT_LT(r.rms, 2.0) << level << " dBFS";
  EXPECT_LT(worst.back().second.error_db, -115.0);
}

TEST(BinauralAccuracy, AmbisonicSetAgainstDoublePrecision) {
  double energy = 0;
  for (int i = 2; i < 12800; ++i) energy += std::fabs(static_cast<double>(hrtf_fft_filter[1][i]));
  if (energy == 0) GTEST_SKIP() << "ambisonic filter set is empty";
  // The engine's objects: object j at azimuth j degrees selects pair j.
  Front front;
  const int32_t *filters[50];
  for (uint32_t j = 0; j < 25; ++j) {
    hrtf_param p = position_param(j, 0x10000, static_cast<int32_t>(j) * 0x10000, 0);
    ASSERT_EQ(hrtf_filt_front_set(front.h, 8, &p), 0u);
    filters[2 * j] = front.h->state.objects[j].filter[0];
    filters[2 * j + 1] = front.h->state.objects[j].filter[1];
  }
  const auto worst = sweep(filters, front);
  report("ambisonic set", worst);
  for (const auto &[level, r] : worst) {
    // Louder windows drive the plane-wave output past full scale, where it saturates.
    if (r.peak >= 1.0) continue;
    EXPECT_LT(r.rms, 1.5) << level << " dBFS";
    if (level >= -20.0) {
      EXPECT_LT(r.error_db, -100.0) << level << " dBFS";
    }
  }
  EXPECT_LT(worst[4].second.peak, 1.0) << "a window at -12 dBFS (the engine's full-scale input) fits";
}

}  // namespace

namespace {

// The ambisonic set's ear symmetry is exact, so every pair takes a shared-sum path.
TEST(BinauralAccuracy, AmbisonicPairsShareTheirSums) {
  using ambifix::binaural::PairRelation;
  for (int j = 0; j < 25; ++j) {
    int n = 0;
    while ((n + 1) * (n + 1) <= j) ++n;
    const int m = j - n * n - n;
    const int32_t *p = hrtf_kemar_amb_rfft256 + 512 * j;
    EXPECT_EQ(ambifix::binaural::pair_relation(p + 2, p + 256 + 2, 254),
              m >= 0 ? PairRelation::same : PairRelation::negated)
        << "channel " << j;
  }
}

}  // namespace

namespace {

// The relation taken without a scan agrees with the scan on every pair of the built-in set and
// is claimed for nothing else (copies, crossed pairs, pointers inside a filter).
TEST(BinauralAccuracy, BuiltinPairRelationMatchesTheScan) {
  using ambifix::binaural::PairRelation;
  const auto &ref = ambifix::binaural::front_kernels_for(ambifix::Isa::scalar);
  for (int j = 0; j < 25; ++j) {
    const int32_t *p = hrtf_kemar_amb_rfft256 + 512 * j;
    PairRelation rel = PairRelation::distinct;
    ASSERT_TRUE(ambifix::binaural::builtin_pair_relation(p, p + 256, &rel)) << j;
    EXPECT_EQ(rel, ambifix::binaural::pair_relation(p + 2, p + 256 + 2, 254, ref)) << j;
  }
  const std::vector<int32_t> copy(hrtf_kemar_amb_rfft256, hrtf_kemar_amb_rfft256 + 512);
  const int32_t *t = hrtf_kemar_amb_rfft256;
  struct Case {
    const int32_t *f0, *f1;
  } const rejected[] = {
      {copy.data(), copy.data() + 256},  // same values, not the table
      {t, t + 512 + 256},                // P of pair 0 with Q of pair 1
      {t + 256, t + 512},                // Q of pair 0 taken as a first filter
      {t + 2, t + 258},                  // inside a filter
      {t + 12800, t + 12800},            // one past the table
  };
  for (const auto &c : rejected) {
    PairRelation rel = PairRelation::distinct;
    EXPECT_FALSE(ambifix::binaural::builtin_pair_relation(c.f0, c.f1, &rel));
  }
}

}  // namespace
