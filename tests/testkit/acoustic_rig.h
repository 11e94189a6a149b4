// Plane waves through the whole engine, and the measures to judge what comes out: quaternions,
// 1/3-octave band powers, interaural level and time differences (harmonics and transforms from
// the oracle module). Everything here is plain double arithmetic, independent of the
// library.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "ambifix/engine.h"
#include "testkit/engine_fixture.h"
#include "testkit/oracle.h"
#include "testkit/values.h"

namespace ambifix_test::acoustic {

using oracle::kPi;
constexpr double kFs = 48000.0;
constexpr int kFrame = 96;
constexpr int kChannels = 25;

using oracle::cplx;

struct Vec3 {
  double x, y, z;
};

inline double rad(double deg) { return deg * kPi / 180.0; }

// Unit vector of a direction in the AmbiX frame (x front, y left, z up; azimuth from x toward y).
inline Vec3 direction(double az_deg, double el_deg) {
  return {std::cos(rad(el_deg)) * std::cos(rad(az_deg)), std::cos(rad(el_deg)) * std::sin(rad(az_deg)),
          std::sin(rad(el_deg))};
}

// Real SN3D harmonics to order 4 (ACN, no Condon-Shortley phase) at a unit vector.
inline std::array<double, kChannels> sn3d(const Vec3 &d) { return oracle::sn3d_at(d.x, d.y, d.z); }

// Quaternion (w, x, y, z), Hamilton product, rotations v -> q v q*.
struct Quat {
  double w, x, y, z;
};
inline Quat mul(const Quat &a, const Quat &b) {
  return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
          a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}
inline Quat conj(const Quat &q) { return {q.w, -q.x, -q.y, -q.z}; }
inline Quat axis_angle(Vec3 axis, double deg) {
  const double s = std::sin(rad(deg) / 2);
  return {std::cos(rad(deg) / 2), axis.x * s, axis.y * s, axis.z * s};
}
inline Quat yaw(double deg) { return axis_angle({0, 0, 1}, deg); }    // about z: front toward left
inline Quat pitch(double deg) { return axis_angle({0, 1, 0}, deg); }  // about y: front toward down
inline Quat roll(double deg) { return axis_angle({1, 0, 0}, deg); }   // about x: left toward up
inline Vec3 rotate(const Quat &q, const Vec3 &v) {
  const Quat r = mul(mul(q, Quat{0, v.x, v.y, v.z}), conj(q));
  return {r.x, r.y, r.z};
}

inline int32_t q31(double v) {
  const double s = std::nearbyint(v * 2147483648.0);
  return s >= 2147483647.0 ? 2147483647 : s <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(s);
}

// The documented payload words of a rotation: (p1, p2, p3, p4) = (-y, z, -x, w).
inline std::array<int32_t, 4> words(const Quat &q) { return {q31(-q.y), q31(q.z), q31(-q.x), q31(q.w)}; }

using oracle::fft;

// Spectrum (bins 0 .. n/2) of a real signal zero-padded to n.
inline std::vector<cplx> spectrum(const std::vector<double> &x, size_t n) {
  std::vector<cplx> a(n);
  for (size_t i = 0; i < x.size() && i < n; ++i) a[i] = x[i];
  fft(a);
  a.resize(n / 2 + 1);
  return a;
}

// 128-tap response of a packed Q29 filter (element 0 = (H[0], H[128]), elements 1 .. 127 =
// H[k]), by the inverse 256-point DFT.
inline std::vector<double> response(const int32_t *packed) {
  std::vector<double> t = oracle::packed_inverse(packed, 256, 1.0 / 536870912.0);
  t.resize(128);
  return t;
}

// --- measures, on spectra of an n-point grid ---------------------------------------------------

constexpr size_t kN = 4096;
constexpr int kBands = 23;  // 1/3 octaves centred 1000 * 2^(k/3), k = -10 .. 12 (99 Hz .. 16 kHz)

struct Bands {
  std::array<double, kBands> p{};
};

// Bins [first, last) of each band on the kN grid.
inline const std::array<std::array<size_t, 2>, kBands> &band_bins() {
  static const auto bins = [] {
    std::array<std::array<size_t, 2>, kBands> b{};
    for (int i = 0; i < kBands; ++i) {
      const double fc = 1000.0 * std::pow(2.0, (i - 10) / 3.0);
      const double lo = fc * std::pow(2.0, -1.0 / 6), hi = fc * std::pow(2.0, 1.0 / 6);
      b[i] = {static_cast<size_t>(std::ceil(lo * kN / kFs)), static_cast<size_t>(std::ceil(hi * kN / kFs))};
    }
    return b;
  }();
  return bins;
}

inline Bands band_powers(const std::vector<cplx> &X) {
  Bands b;
  for (int i = 0; i < kBands; ++i) {
    const auto [first, last] = band_bins()[i];
    double sum = 0;
    for (size_t k = first; k < last; ++k) sum += std::norm(X[k]);
    b.p[i] = sum / static_cast<double>(last - first);
  }
  return b;
}

// Level difference left over right, dB, of the band powers averaged over the bands from
// first_band on.
inline double ild_db(const Bands &l, const Bands &r, int first_band = 0) {
  double sl = 0, sr = 0;
  for (int i = first_band; i < kBands; ++i) {
    sl += l.p[i];
    sr += r.p[i];
  }
  return 10 * std::log10(sl / sr);
}

// Interaural time difference in seconds, positive when the left ear leads: lag of the peak of
// the ears' cross-correlation below 1.5 kHz (1.3 .. 1.5 kHz raised-cosine taper), on a 4x finer
// grid within +-1 ms, refined by a parabola through the peak.
inline double itd_s(const std::vector<cplx> &L, const std::vector<cplx> &R) {
  constexpr int kUp = 4, kLag = 192;
  std::vector<cplx> X;
  for (size_t k = 0; k < L.size(); ++k) {
    const double f = static_cast<double>(k) * kFs / kN;
    double lp = std::fmin(1.0, std::fmax(0.0, (1500.0 - f) / 200.0));
    lp = 0.5 - 0.5 * std::cos(kPi * lp);
    if (lp == 0) break;
    X.push_back(R[k] * std::conj(L[k]) * lp * (k == 0 ? 1.0 : 2.0));
  }
  constexpr size_t kGrid = kUp * kN;
  static const std::vector<cplx> turn = [] {
    std::vector<cplx> t(kGrid);
    for (size_t i = 0; i < kGrid; ++i) t[i] = std::polar(1.0, 2 * kPi * static_cast<double>(i) / kGrid);
    return t;
  }();
  std::vector<double> xc(2 * kLag + 1);
  for (int j = -kLag; j <= kLag; ++j) {
    const size_t step = static_cast<size_t>(j + static_cast<int>(kGrid)) % kGrid;
    double s = 0;
    for (size_t k = 0, at = 0; k < X.size(); ++k, at = (at + step) % kGrid) s += (X[k] * turn[at]).real();
    xc[j + kLag] = s;
  }
  int i = 0;
  for (int j = 1; j < static_cast<int>(xc.size()); ++j)
    if (xc[j] > xc[i]) i = j;
  if (i < 1) i = 1;
  if (i > static_cast<int>(xc.size()) - 2) i = static_cast<int>(xc.size()) - 2;
  const double a = xc[i - 1], b = xc[i], c = xc[i + 1], den = a - 2 * b + c;
  const double frac = den != 0 ? 0.5 * (a - c) / den : 0.0;
  return (i - kLag + frac) / (kFs * kUp);
}

// --- the engine as a binaural renderer of one fourth-order input ------------------------------

class Rig {
 public:
  // One input of `channels` (25 unless given) at unit gain; the head and the input orientation
  // are set before the fade-ins run, so every rendered frame is in the steady state. per_order:
  // the engine renders with the filter set made for the input's order.
  explicit Rig(const Quat *head = nullptr, const Quat *input = nullptr, int channels = kChannels,
               bool per_order = false)
      : channels_(channels) {
    eng_.add_input(0, static_cast<uint32_t>(channels));
    if (per_order) {
      EXPECT_EQ(ambifix_amb_use_filters(eng_.handle(), AMBIFIX_AMB_FILTERS_PER_ORDER), 0u);
    }
    if (head) {
      const auto w = words(*head);
      EXPECT_EQ(eng_.set_head(w[0], w[1], w[2], w[3]), 0u);
    }
    if (input) {
      const auto w = words(*input);
      EXPECT_EQ(eng_.set_input_orientation(0, w[0], w[1], w[2], w[3]), 0u);
    }
    EXPECT_EQ(ksa_amb_input_gain(eng_.handle(), 0, 0x10000000), 0u);
    std::vector<double> l, r;
    run(nullptr, {}, 12, l, r);  // output and input fade-ins (10 frames each), orientation blend
  }

  // Renders the plane wave s from the direction with harmonics y, followed by silence: frames
  // frames in all, left and right ear in l and r (full-scale units).
  void run(const std::array<double, kChannels> *y, const std::vector<double> &s, int frames,
           std::vector<double> &l, std::vector<double> &r) {
    l.assign(static_cast<size_t>(frames) * kFrame, 0.0);
    r.assign(l.size(), 0.0);
    for (int f = 0; f < frames; ++f) {
      int32_t *buf = eng_.in_buf(0);
      for (int n = 0; n < kFrame; ++n) {
        const size_t t = static_cast<size_t>(f) * kFrame + n;
        const double v = t < s.size() ? s[t] : 0.0;
        for (int c = 0; c < channels_; ++c)
          buf[n * channels_ + c] = y ? static_cast<int32_t>(std::lround(v * (*y)[c])) : 0;
      }
      ASSERT_EQ(eng_.process(), 0u) << "frame " << f;
      for (int n = 0; n < kFrame; ++n) {
        const size_t t = static_cast<size_t>(f) * kFrame + n;
        l[t] = eng_.out()[2 * n];
        r[t] = eng_.out()[2 * n + 1];
        peak_ = std::fmax(peak_, std::fmax(std::fabs(l[t]), std::fabs(r[t])));
      }
    }
  }

  Engine &engine() { return eng_; }
  double peak() const { return peak_; }

 private:
  int channels_;
  Engine eng_;
  double peak_ = 0;
};

// A burst of Gaussian noise at rms_dbfs, clipped at 4 sigma, in full-scale s32 units.
inline std::vector<double> noise_burst(size_t samples, double rms_dbfs, uint64_t seed) {
  Rng rng(seed);
  const double sigma = 2147483648.0 * std::pow(10.0, rms_dbfs / 20);
  std::vector<double> s(samples);
  for (auto &v : s) {
    const double u1 = 1.0 - rng.uniform(), u2 = rng.uniform();
    const double g = std::sqrt(-2 * std::log(u1)) * std::cos(2 * kPi * u2);
    v = sigma * std::fmax(-4.0, std::fmin(4.0, g));
  }
  return s;
}

inline double energy(const std::vector<double> &x) {
  double e = 0;
  for (double v : x) e += v * v;
  return e;
}

}  // namespace ambifix_test::acoustic
