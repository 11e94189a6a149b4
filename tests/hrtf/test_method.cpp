// The method against cases with known answers. A synthetic head of two free-field microphones
// (each ear a band-limited delay; interaural time 2 a / c times the source's lateral component,
// no level difference) goes through build_sets; the sets are read back from their Q29 values by
// a plain inverse DFT and rendered with the tests' own spherical harmonics.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "hrtf.h"
#include "prepare.h"
#include "testkit/acoustic_rig.h"

namespace {

namespace ac = ambifix_test::acoustic;
using ambifix::hrtf::Hrirs;

constexpr double kRadius = 0.0875, kSound = 343.0;
constexpr size_t kTaps = 256;

double sinc(double x) { return x == 0 ? 1.0 : std::sin(ac::kPi * x) / (ac::kPi * x); }

// Rings every 20 degrees from -80 to 80 with azimuths about 20 degrees apart, and the poles.
Hrirs two_microphones(double rate) {
  Hrirs h;
  h.rate = rate;
  h.taps = kTaps;
  auto add = [&](double az, double el) {
    h.azimuth_deg.push_back(az);
    h.elevation_deg.push_back(el);
    const auto u = ac::direction(az, el);
    for (int ear = 0; ear < 2; ++ear) {
      // Ears at +-a on the y axis; the wave reaches the left ear (y > 0) first for u.y > 0.
      const double delay =
          (40.0 + (ear == 0 ? -1.0 : 1.0) * kRadius / kSound * u.y * 48000.0) * rate / 48000.0;
      for (size_t t = 0; t < kTaps; ++t) {
        const double x = static_cast<double>(t) - delay;
        const double win = std::fabs(x) < 32 ? 0.5 + 0.5 * std::cos(ac::kPi * x / 32) : 0.0;
        h.ir.push_back(sinc(x * std::min(1.0, 48000.0 / rate)) * win);
      }
    }
  };
  add(0, 90);
  add(0, -90);
  for (int el = -80; el <= 80; el += 20) {
    const int n = static_cast<int>(std::round(18 * std::cos(ac::rad(el))));
    for (int i = 0; i < n; ++i) add(360.0 * i / n, el);
  }
  return h;
}

struct Dir2 {
  double az, el;
};

struct Built {
  Hrirs hrirs;
  ambifix::hrtf::Sets sets;
  std::vector<std::string> notes;
};

const Built &built() {
  static const Built b = [] {
    Built x;
    x.hrirs = two_microphones(48000);
    x.sets = ambifix::hrtf::build_sets(x.hrirs, &x.notes);
    return x;
  }();
  return b;
}

// ITD (s, left ear leading positive) of a plane wave from (az, el) through one order's set.
double rendered_itd(const ambifix::hrtf::OrderSet &s, double az, double el) {
  const auto y = ac::sn3d(ac::direction(az, el));
  std::vector<double> l(128, 0.0), r(128, 0.0);
  for (uint32_t c = 0; c < s.pair_count; ++c) {
    const auto p = ac::response(&s.q29[c * 512]), q = ac::response(&s.q29[c * 512 + 256]);
    for (int t = 0; t < 128; ++t) {
      l[t] += y[c] * p[t];
      r[t] += y[c] * q[t];
    }
  }
  return ac::itd_s(ac::spectrum(l, ac::kN), ac::spectrum(r, ac::kN));
}

TEST(HrtfMethod, SetsHaveTheEngineLayoutAndMirrorExactly) {
  const auto &sets = built().sets;
  for (int n = 1; n <= 4; ++n) {
    const auto &s = sets.order[n - 1];
    ASSERT_EQ(s.order, n);
    ASSERT_EQ(s.pair_count, static_cast<uint32_t>((n + 1) * (n + 1)));
    ASSERT_EQ(s.q29.size(), s.pair_count * 512u);
    for (uint32_t c = 0; c < s.pair_count; ++c) {
      const int deg = static_cast<int>(std::sqrt(static_cast<double>(c)) + 1e-9);
      const int sign = static_cast<int>(c) - deg * deg - deg < 0 ? -1 : 1;
      for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(s.q29[c * 512 + 256 + i], sign * s.q29[c * 512 + i]) << "order " << n << " channel " << c;
        ASSERT_LE(std::abs(static_cast<int64_t>(s.q29[c * 512 + i])), int64_t{1} << 30);
      }
    }
  }
  const ambifix_amb_filter_sets rec = sets.record();
  EXPECT_EQ(rec.size, sizeof rec);
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(rec.pair_count[n], sets.order[n].pair_count);
    EXPECT_EQ(rec.set[n], sets.order[n].q29.data());
  }
}

// Every filter is the packed spectrum of a 128-tap response: the 256-point inverse DFT of what
// is stored has nothing in its second half, and the packing of H[0] and H[128] into element 0
// puts the response's sum and alternating sum there.
TEST(HrtfMethod, Q29ValuesAreSpectraOf128TapResponses) {
  for (const auto &s : built().sets.order)
    for (uint32_t f = 0; f < 2 * s.pair_count; ++f) {
      const int32_t *v = &s.q29[f * 256];
      std::vector<double> re(256), im(256);
      for (int k = 0; k < 256; ++k) {
        const int kk = k <= 128 ? k : 256 - k;
        const double a = kk == 0 ? v[0] : kk == 128 ? v[1] : v[2 * kk];
        const double b = kk == 0 || kk == 128 ? 0.0 : (k <= 128 ? 1 : -1) * v[2 * kk + 1];
        re[k] = a / 536870912.0;
        im[k] = b / 536870912.0;
      }
      double head = 0, tail = 0, sum = 0, alt = 0;
      for (int t = 0; t < 256; ++t) {
        double x = 0;
        for (int k = 0; k < 256; ++k) {
          const double ph = 2 * ac::kPi * k * t / 256;
          x += re[k] * std::cos(ph) - im[k] * std::sin(ph);
        }
        x /= 256;
        (t < 128 ? head : tail) += x * x;
        if (t < 128) sum += x, alt += (t % 2 ? -x : x);
      }
      ASSERT_LE(tail, 1e-12 * head) << "order " << s.order << " filter " << f;
      EXPECT_NEAR(sum, v[0] / 536870912.0, 1e-6);
      EXPECT_NEAR(alt, v[1] / 536870912.0, 1e-6);
    }
}

// The microphones' interaural time is 2 a / c times the lateral component: the sets of orders 2
// to 4 keep it within the accuracy each order has; order 1 keeps its sign and at least half of
// it (a first-order field cannot hold the whole delay of a source at the side); every order keeps
// the mirror symmetry.
TEST(HrtfMethod, TwoMicrophonesKeepTheirInterauralTime) {
  const double tolerance_us[4] = {0, 50, 25, 15};
  struct Dir {
    double az, el;
  };
  const Dir dirs[] = {{90, 0}, {30, 0}, {-60, 0}, {135, 20}, {-100, -40}, {20, 60}};
  for (int n = 1; n <= 4; ++n)
    for (const Dir &d : dirs) {
      const double want = 2 * kRadius / kSound * ac::direction(d.az, d.el).y;
      const double got = rendered_itd(built().sets.order[n - 1], d.az, d.el);
      if (n == 1) {
        EXPECT_GE(got / want, 0.5) << "azimuth " << d.az << " elevation " << d.el;
        EXPECT_LE(got / want, 1.1) << "azimuth " << d.az << " elevation " << d.el;
      } else {
        EXPECT_NEAR(got * 1e6, want * 1e6, tolerance_us[n - 1])
            << "order " << n << " azimuth " << d.az << " elevation " << d.el;
      }
      // Mirror image: the same time with the ears swapped.
      EXPECT_NEAR(rendered_itd(built().sets.order[n - 1], -d.az, d.el), -got, 1e-6);
    }
}

// Through the engine, against the equalised microphones: both ears have the same spectrum, so
// the level difference is small, and the errors fall with the order.
TEST(HrtfMethod, FiguresThroughTheEngineFallWithTheOrder) {
  const auto f = ambifix::hrtf::measure(built().sets, built().hrirs);
  for (int n = 0; n < 4; ++n)
    std::printf("two microphones, order %d: LSD %.2f dB, ILD error %.2f dB, ITD error %.1f us\n", n + 1,
                f[n].lsd_db, f[n].ild_db, f[n].itd_us);
  for (int n = 1; n < 4; ++n) {
    EXPECT_LT(f[n].lsd_db, f[n - 1].lsd_db) << "order " << n + 1;
    EXPECT_LT(f[n].itd_us, f[n - 1].itd_us) << "order " << n + 1;
  }
  EXPECT_LT(f[3].lsd_db, 1.5);
  EXPECT_LT(f[3].ild_db, 0.5);
  EXPECT_LT(f[3].itd_us, 15.0);
}

// The same head measured at 44.1 kHz gives nearly the same sets: the resampling is the only
// difference, and it says so.
TEST(HrtfMethod, AnotherRateGivesTheSameHead) {
  std::vector<std::string> notes;
  const auto sets = ambifix::hrtf::build_sets(two_microphones(44100), &notes);
  bool said = false;
  for (const auto &n : notes) said |= n.find("resampled from 44100 Hz") != std::string::npos;
  EXPECT_TRUE(said);
  for (const Dir2 &d : {Dir2{90, 0}, Dir2{-45, 30}})
    EXPECT_NEAR(rendered_itd(sets.order[3], d.az, d.el) * 1e6,
                rendered_itd(built().sets.order[3], d.az, d.el) * 1e6, 5.0);
}

// Measurements the method cannot use are refused with a reason, before any work.
TEST(HrtfMethod, RefusesWhatItCannotUse) {
  const Hrirs good = two_microphones(48000);
  struct Case {
    const char *what;
    void (*spoil)(Hrirs &);
  };
  const Case cases[] = {
      {"NaN", [](Hrirs &h) { h.ir[1000] = std::nan(""); }},
      {"infinite", [](Hrirs &h) { h.ir[7] = -HUGE_VAL; }},
      {"all zero", [](Hrirs &h) { std::fill(h.ir.begin() + 3 * kTaps, h.ir.begin() + 4 * kTaps, 0.0); }},
      {"25 directions",
       [](Hrirs &h) {
         h.azimuth_deg.resize(24);
         h.elevation_deg.resize(24);
         h.ir.resize(24 * 2 * kTaps);
       }},
      {"differ in count", [](Hrirs &h) { h.elevation_deg.pop_back(); }},
      {"ears x taps", [](Hrirs &h) { h.ir.resize(h.ir.size() - kTaps); }},
      {"sample rate", [](Hrirs &h) { h.rate = 0; }},
      {"valid azimuth", [](Hrirs &h) { h.elevation_deg[3] = 91; }},
      {"128 samples",
       [](Hrirs &h) {
         std::vector<double> cut;
         for (size_t r = 0; r < h.ir.size() / kTaps; ++r)
           cut.insert(cut.end(), h.ir.begin() + r * kTaps, h.ir.begin() + r * kTaps + 100);
         h.ir = cut;
         h.taps = 100;
       }},
  };
  for (const Case &c : cases) {
    Hrirs h = good;
    c.spoil(h);
    try {
      ambifix::hrtf::build_sets(h);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const ambifix::hrtf::Error &e) {
      EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

// Solid angles: rings split their elevation band evenly, a grid of other shape shares a fine
// lattice by nearest direction.
TEST(HrtfWeights, RingsAndScatteredGrids) {
  using ambifix::hrtf::detail::solid_angle_weights;
  {
    const Hrirs h = two_microphones(48000);
    const auto w = solid_angle_weights(h.azimuth_deg, h.elevation_deg);
    double sum = 0;
    for (double v : w) sum += v;
    EXPECT_NEAR(sum, 4 * ac::kPi, 1e-9);
    // A direction of the 0-degree ring (18 of them): the band from -10 to 10 degrees.
    for (size_t i = 0; i < w.size(); ++i) {
      if (h.elevation_deg[i] == 0) {
        EXPECT_NEAR(w[i], 2 * ac::kPi * 2 * std::sin(ac::rad(10)) / 18, 1e-12);
      }
    }
  }
  {
    // Rings every 10 degrees from -40 up (nothing below, as in many measurements).
    std::vector<double> az, el;
    for (int e = -40; e <= 90; e += 10) {
      const int n = e == 90 ? 1 : static_cast<int>(std::round(72 * std::cos(ac::rad(e))));
      for (int i = 0; i < n; ++i) az.push_back(360.0 * i / n), el.push_back(e);
    }
    const auto w = solid_angle_weights(az, el);
    double sum = 0;
    for (double v : w) sum += v;
    EXPECT_NEAR(sum, 2 * ac::kPi * (1 + std::sin(ac::rad(45))), 1e-9);
  }
  {
    // 50 directions of a spiral: each gets close to an even share.
    std::vector<double> az, el;
    for (int k = 0; k < 50; ++k) {
      const double z = 1 - (2 * k + 1) / 50.0;
      el.push_back(std::asin(z) * 180 / ac::kPi);
      az.push_back(std::fmod(k * 137.50776405, 360.0));
    }
    const auto w = solid_angle_weights(az, el);
    double sum = 0;
    for (double v : w) {
      sum += v;
      EXPECT_NEAR(v, 4 * ac::kPi / 50, 0.3 * 4 * ac::kPi / 50);
    }
    EXPECT_NEAR(sum, 4 * ac::kPi, 1e-9);
  }
}

}  // namespace
