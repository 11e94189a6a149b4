// Filter sets from the test files, measured through the engine against each file's own
// responses: the KEMAR file gives the committed sets' figures, and every other file gives
// figures within bounds that follow from what it holds. Each case prints its row of the table.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <string>

#include "ambifix/engine.h"
#include "files.h"
#include "hrtf/hrtf.h"
#include "hrtf/sh_hrir.h"
#include "hrtf/sofa.h"

using namespace ambifix::hrtf;
using ambifix_test::hrtf_file;

namespace {

// The loudness gain that a committed table's comment states on the line starting with
// line_start, after `before` ("// Order 1: ... gain -3.00 dB.", "// Gain: -3.07 dB ...").
double stated_gain(const std::string &source, const std::string &line_start, const std::string &before) {
  std::ifstream f(std::string(AMBIFIX_SOURCE_DIR) + "/binaural/" + source);
  for (std::string line; std::getline(f, line);)
    if (line.rfind(line_start, 0) == 0) {
      const size_t at = line.find(before);
      if (at != std::string::npos) return std::stod(line.substr(at + before.size()));
    }
  ADD_FAILURE() << source << " states no gain for '" << line_start << "'";
  return 0;
}

// The committed per-order sets, as the component's type, with the loudness gains their tables
// state.
Sets committed() {
  Sets s;
  const double gain_db[4] = {stated_gain("hrtf_kemar_amb_orders_rfft256.cpp", "// Order 1:", "gain "),
                             stated_gain("hrtf_kemar_amb_orders_rfft256.cpp", "// Order 2:", "gain "),
                             stated_gain("hrtf_kemar_amb_orders_rfft256.cpp", "// Order 3:", "gain "),
                             stated_gain("hrtf_kemar_amb_rfft256.cpp", "// Gain: ", "Gain: ")};
  for (int n = 0; n < 4; ++n) {
    s.order[n].gain_db = gain_db[n];
    const uint32_t pairs = ambifix_amb_kemar_filter_sets.pair_count[n];
    s.order[n].order = n + 1;
    s.order[n].pair_count = pairs;
    s.order[n].q29.assign(ambifix_amb_kemar_filter_sets.set[n],
                          ambifix_amb_kemar_filter_sets.set[n] + pairs * 512);
  }
  return s;
}

Hrirs load(const std::string &name) {
  if (name.size() > 4 && name.substr(name.size() - 4) == ".wav")
    return render_sh_hrirs(load_sh_hrir(hrtf_file(name)), name);
  return load_sofa(hrtf_file(name));
}

std::array<OrderFigures, 4> figures_of(const std::string &name, const Hrirs &h) {
  const Sets sets = build_sets(h);
  const auto f = measure(sets, h);
  for (int n = 0; n < 4; ++n)
    std::printf("accuracy %-20s %5zu directions  order %d  LSD %5.2f dB  ILD %5.2f dB  ITD %6.1f us\n",
                name.c_str(), h.azimuth_deg.size(), n + 1, f[n].lsd_db, f[n].ild_db, f[n].itd_us);
  return f;
}

// Interaural delay (s, left leading positive) of one direction's pair below 1.5 kHz: the peak of
// the cross-correlation of the low-passed spectra, on a 1/16-sample grid.
double itd_of(const Hrirs &h, size_t d) {
  const size_t n = h.taps;
  const double *l = h.ir.data() + d * 2 * n, *r = l + n;
  double best = 0, top = -1e300;
  for (double lag = -48; lag <= 48; lag += 1.0 / 16) {
    // sum over bins below 1.5 kHz of Re(R conj(L) e^{+i w lag}): the low band's correlation
    double s = 0;
    for (double f = 20; f < 1500; f += 20) {
      const double w = 2 * M_PI * f / h.rate;
      std::complex<double> L = 0, R = 0;
      for (size_t t = 0; t < n; ++t) {
        L += l[t] * std::polar(1.0, -w * t);
        R += r[t] * std::polar(1.0, -w * t);
      }
      s += (R * std::conj(L) * std::polar(1.0, w * lag)).real();
    }
    if (s > top) top = s, best = lag;
  }
  return best / h.rate;
}

// |p| of Duda and Martens' rigid sphere for a distant source at theta from the ear, ka = x.
double sphere_gain(double theta, double x) {
  std::complex<double> sum = 0;
  double p0 = 1, p1 = std::cos(theta);
  for (int m = 0; m < static_cast<int>(x) + 30; ++m) {
    const double pm = m == 0 ? p0 : p1;
    const auto h = [&](int k) { return std::complex<double>(std::sph_bessel(k, x), std::sph_neumann(k, x)); };
    const std::complex<double> dh = m == 0 ? -h(1) : h(m - 1) - double(m + 1) / x * h(m);
    sum += double(2 * m + 1) * std::pow(std::complex<double>(0, -1), m) * pm / dh;
    if (m >= 1) {
      const double next = ((2 * m + 1) * std::cos(theta) * p1 - m * p0) / (m + 1);
      p0 = p1;
      p1 = next;
    }
  }
  return std::abs(sum) / (x * x);
}

double gain_at(const Hrirs &h, size_t d, int ear, double f) {
  std::complex<double> s = 0;
  const double *x = h.ir.data() + (d * 2 + ear) * h.taps;
  for (size_t t = 0; t < h.taps; ++t) s += x[t] * std::polar(1.0, -2 * M_PI * f * t / h.rate);
  return std::abs(s);
}

size_t nearest(const Hrirs &h, double az, double el) {
  size_t best = 0;
  double top = -2;
  for (size_t d = 0; d < h.azimuth_deg.size(); ++d) {
    const double a = h.azimuth_deg[d] * M_PI / 180, e = h.elevation_deg[d] * M_PI / 180;
    const double c = std::cos(e) * std::cos(a) * std::cos(el) * std::cos(az) +
                     std::cos(e) * std::sin(a) * std::cos(el) * std::sin(az) + std::sin(e) * std::sin(el);
    if (c > top) top = c, best = d;
  }
  return best;
}

}  // namespace

TEST(HrtfAccuracy, KemarFileGivesTheCommittedSetsFigures) {
  const Hrirs h = load_sofa(hrtf_file("kemar44.sofa"));
  const auto got = figures_of("kemar44.sofa", h);
  const auto want = measure(committed(), h);
  for (int n = 0; n < 4; ++n) {
    std::printf("accuracy %-20s %5zu directions  order %d  LSD %5.2f dB  ILD %5.2f dB  ITD %6.1f us\n",
                "committed sets", h.azimuth_deg.size(), n + 1, want[n].lsd_db, want[n].ild_db,
                want[n].itd_us);
    EXPECT_NEAR(got[n].lsd_db, want[n].lsd_db, 0.05) << "order " << n + 1;
    EXPECT_NEAR(got[n].ild_db, want[n].ild_db, 0.05) << "order " << n + 1;
    EXPECT_NEAR(got[n].itd_us, want[n].itd_us, 2.0) << "order " << n + 1;
  }
}

// Bounds per file: each file's own measurements are the reference, so errors must fall with the
// order and stay within what the order can hold. Order 1 cannot carry an ITD above about 700 Hz,
// hence its wide ITD bound; an SH-HRIR set of order N is matched closely from order N on, and
// below N the fit loses what the file's higher degrees hold.
struct Case {
  const char *file;
  double lsd4, ild4, itd4;  // order-4 bounds
  double lsd1 = 3.0, ild1 = 1.0;
};

class HrtfFileAccuracy : public ::testing::TestWithParam<Case> {};

TEST_P(HrtfFileAccuracy, FiguresFallWithTheOrderWithinBounds) {
  const Case c = GetParam();
  const Hrirs h = load(c.file);
  const auto f = figures_of(c.file, h);
  for (int n = 0; n < 4; ++n) {
    EXPECT_GT(f[n].lsd_db, 0.0);
    EXPECT_LT(f[n].lsd_db, c.lsd1) << "order " << n + 1;
    EXPECT_LT(f[n].ild_db, c.ild1) << "order " << n + 1;
    EXPECT_LT(f[n].itd_us, 150.0) << "order " << n + 1;
  }
  EXPECT_LT(f[3].lsd_db, f[0].lsd_db);
  EXPECT_LT(f[3].itd_us, f[0].itd_us);
  EXPECT_LT(f[3].lsd_db, c.lsd4);
  EXPECT_LT(f[3].ild_db, c.ild4);
  EXPECT_LT(f[3].itd_us, c.itd4);
}

INSTANTIATE_TEST_SUITE_P(Files, HrtfFileAccuracy,
                         ::testing::Values(Case{"kemar96.sofa", 0.85, 0.25, 12},
                                           Case{"sparse.sofa", 1.1, 0.4, 20},
                                           Case{"incomplete.sofa", 0.4, 0.1, 5},
                                           Case{"sphere.sofa", 0.4, 0.1, 5},
                                           Case{"sphere_sh3.wav", 0.4, 0.5, 10, 4.0, 2.5},
                                           Case{"sphere_sh2_both.wav", 0.4, 0.5, 10, 4.0, 2.5}),
                         [](const auto &info) {
                           std::string n = info.param.file;
                           for (char &ch : n)
                             if (ch == '.') ch = '_';
                           return n;
                         });

TEST(HrtfAccuracy, RigidSphereFileMeetsItsClosedForms) {
  const Hrirs h = load_sofa(hrtf_file("sphere.sofa"));
  const double a = 0.0875, c = 343.0;
  // A source on the left: the low-frequency delay lies between Woodworth's high-frequency
  // a/c (pi/2 + 1) and Kuhn's low-frequency 3 a/c.
  const size_t left = nearest(h, M_PI / 2, 0);
  const double itd = itd_of(h, left);
  EXPECT_GT(itd, a / c * (M_PI / 2 + 1));
  EXPECT_LT(itd, 3 * a / c);
  // The ear's gains follow the series at angle 0 (near ear) and pi (far ear).
  for (double f : {500.0, 2000.0, 6000.0}) {
    const double x = 2 * M_PI * f * a / c;
    const double ild = 20 * std::log10(sphere_gain(0, x) / sphere_gain(M_PI, x));
    const double file_ild = 20 * std::log10(gain_at(h, left, 0, f) / gain_at(h, left, 1, f));
    EXPECT_NEAR(file_ild, ild, 0.5 + 0.1 * std::fabs(ild))
        << f << " Hz";  // the grid is 4 degrees off axis at most
  }
  // The sets hold the sphere's delay: order 4 within 5 us of the file over all directions.
  const auto figures = measure(build_sets(h), h);
  EXPECT_LT(figures[3].itd_us, 5.0);
}
