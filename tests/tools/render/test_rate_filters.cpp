// Filter sets converted to the input's rate: the same responses, sampled at that rate.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "ambifix/ambifix.h"
#include "rate_filters.h"

namespace {

using ambifix_render::convert_filter_set;
using ambifix_render::RateFilterSets;
using cd = std::complex<double>;

// Taps of one packed Q29 filter by the inverse DFT written out (256 points).
std::vector<double> taps_of(const int32_t *f) {
  std::vector<double> h(256);
  for (int n = 0; n < 256; ++n) {
    double v = f[0] + ((n & 1) ? -1.0 : 1.0) * f[1];
    for (int k = 1; k < 128; ++k) {
      const double a = 2 * M_PI * k * n / 256;
      v += 2 * (f[2 * k] * std::cos(a) - f[2 * k + 1] * std::sin(a));
    }
    h[n] = v / (256 * 536870912.0);
  }
  return h;
}

// Response of taps h at `rate` to frequency hz.
cd response(const std::vector<double> &h, double hz, double rate) {
  cd s = 0;
  for (size_t n = 0; n < h.size(); ++n) s += h[n] * std::polar(1.0, -2 * M_PI * hz * double(n) / rate);
  return s;
}

struct Fit {
  double error_db;  // summed |converted - original|^2 over summed |original|^2, up to the top
  double worst_db;  // largest magnitude difference where the original is within 10 dB of its peak
};

// How well every filter of a set, converted to rate, keeps the original responses from 50 Hz up
// to top.
Fit fit(const int32_t *set, int pairs, int rate, double top) {
  const std::vector<int32_t> conv = convert_filter_set(set, pairs, rate);
  Fit r{-HUGE_VAL, 0};
  double err = 0, sig = 0;
  for (int f = 0; f < 2 * pairs; ++f) {
    const auto h = taps_of(set + 256 * f), g = taps_of(conv.data() + 256 * f);
    std::vector<cd> a, b;
    double peak = 0;
    for (double hz = 50; hz <= top; hz += 97) {
      a.push_back(response(h, hz, 48000));
      b.push_back(response(g, hz, rate));
      peak = std::max(peak, std::abs(a.back()));
    }
    for (size_t i = 0; i < a.size(); ++i) {
      err += std::norm(b[i] - a[i]);
      sig += std::norm(a[i]);
      if (std::abs(a[i]) > peak * 0.316)
        r.worst_db = std::max(r.worst_db, std::fabs(20 * std::log10(std::abs(b[i]) / std::abs(a[i]))));
    }
  }
  r.error_db = 10 * std::log10(err / sig);
  return r;
}

TEST(RateFilters, ConvertedSetsKeepEveryResponseBelowTheNewBandEdge) {
  struct Case {
    int rate;
    double top;       // Hz: the band the converted filters must keep
    double error_db;  // most summed error there
    double worst_db;  // most magnitude difference there
  };
  const Case cases[] = {{44100, 19800, -70, 0.03}, {46000, 19800, -70, 0.03}};
  for (const Case &c : cases)
    for (int n = 0; n < 4; ++n) {
      const ambifix_amb_filter_sets &s = ambifix_amb_kemar_filter_sets;
      const Fit r = fit(s.set[n], static_cast<int>(s.pair_count[n]), c.rate, c.top);
      EXPECT_LT(r.error_db, c.error_db) << c.rate << " Hz to " << c.top << " Hz, order " << n + 1;
      EXPECT_LT(r.worst_db, c.worst_db) << c.rate << " Hz to " << c.top << " Hz, order " << n + 1;
    }
}

TEST(RateFilters, PairSymmetriesAndTheEngineLimitsHold) {
  const ambifix_amb_filter_sets &s = ambifix_amb_kemar_filter_sets;
  const std::vector<int32_t> conv = convert_filter_set(s.set[3], 25, 44100);
  for (int j = 0; j < 25; ++j) {
    const int l = static_cast<int>(std::floor(std::sqrt(double(j))));
    const bool antisymmetric = j - l * l - l < 0;  // m < 0
    for (int i = 0; i < 256; ++i) {
      const int32_t p = conv[512 * j + i], q = conv[512 * j + 256 + i];
      const int32_t p0 = s.set[3][512 * j + i], q0 = s.set[3][512 * j + 256 + i];
      // The converted pair is as symmetric as the original one.
      if (antisymmetric) {
        EXPECT_LE(std::abs(int64_t{p} + q), std::abs(int64_t{p0} + q0) + 1) << j << " " << i;
      } else if (p0 == q0) {
        EXPECT_EQ(p, q) << j << " " << i;
      }
      EXPECT_LE(std::abs(int64_t{p}), int64_t{1} << 30);
    }
  }
  // At the sets' own rate nothing changes.
  const std::vector<int32_t> same = convert_filter_set(s.set[0], 4, 48000);
  EXPECT_TRUE(std::equal(same.begin(), same.end(), s.set[0]));
  EXPECT_THROW(convert_filter_set(s.set[0], 4, 96000), std::invalid_argument);
}

TEST(RateFilters, ConvertedRecordIsTakenByTheEngineAndSharesRepeatedSets) {
  const ambifix_amb_filter_sets order4 = {
      sizeof order4,
      {25, 25, 25, 25},
      {hrtf_kemar_amb_rfft256, hrtf_kemar_amb_rfft256, hrtf_kemar_amb_rfft256, hrtf_kemar_amb_rfft256}};
  const RateFilterSets one(order4, 32000);
  for (int n = 1; n < 4; ++n) EXPECT_EQ(one.sets()->set[n], one.sets()->set[0]);
  const RateFilterSets per(ambifix_amb_kemar_filter_sets, 32000);
  for (int n = 0; n < 4; ++n)
    EXPECT_EQ(per.sets()->pair_count[n], ambifix_amb_kemar_filter_sets.pair_count[n]);
  EXPECT_NE(per.sets()->set[0], per.sets()->set[3]);

  ksa_amb_engine_cfg cfg{40, 1, 96, 48000, 4, 0, 1, 0, 0, 0};
  ksa_amb_mem_req req{sizeof req, 0, 0, 0};
  ASSERT_EQ(ksa_amb_get_req(0, &req, 1, &cfg), 0u);
  std::vector<uint64_t> mem(req.static_size / 8 + 1);
  ksa_amb_handle e = nullptr;
  ASSERT_EQ(ksa_amb_init(&e, 1, &cfg, mem.data(), req.static_size), 0u);
  EXPECT_EQ(ambifix_amb_use_filter_sets(e, per.sets()), 0u);
  EXPECT_EQ(ambifix_amb_use_filter_sets(e, one.sets()), 0u);
}

}  // namespace
