/*
 * Computes reference values in double precision from direct formulas. Both spherical-harmonic
 * entry points reduce their direction to the sine and cosine of elevation plus an azimuth and
 * share one evaluator. The B-format function has its own trigonometric expressions, so the two can
 * check each other.
 */
#include "testkit/oracle.h"

#include <cmath>
#include <utility>

namespace ambifix_test::oracle {

namespace {

// Harmonics from the sine and cosine of the elevation and the azimuth. p[n][m] is the
// associated Legendre function P_n^m without the (-1)^m phase, by the standard recurrences.
std::array<double, kHarmonics> harmonics(double sin_el, double cos_el, double azimuth) {
  double p[kMaxOrder + 1][kMaxOrder + 1] = {};
  p[0][0] = 1.0;
  // The diagonal comes first, then the next degree up, because the recurrence below needs two
  // lower degrees at the same m. For example, p[1][1] = cos_el and p[2][2] = 3 cos_el^2.
  for (int m = 1; m <= kMaxOrder; ++m) p[m][m] = (2 * m - 1) * cos_el * p[m - 1][m - 1];
  for (int m = 0; m < kMaxOrder; ++m) p[m + 1][m] = (2 * m + 1) * sin_el * p[m][m];
  for (int m = 0; m <= kMaxOrder; ++m)
    for (int n = m + 2; n <= kMaxOrder; ++n)
      p[n][m] = ((2 * n - 1) * sin_el * p[n - 1][m] - (n + m - 1) * p[n - 2][m]) / (n - m);
  std::array<double, kHarmonics> y{};
  for (int n = 0; n <= kMaxOrder; ++n) {
    for (int m = -n; m <= n; ++m) {
      const int am = m < 0 ? -m : m;
      double ratio = 1.0;  // (n - |m|)! / (n + |m|)!
      // Divides by just the factors the two factorials do not share: n = 2, |m| = 1 gives 1 / (2 *
      // 3) = 1!/3!. For m = 0 the loop is empty.
      for (int k = n - am + 1; k <= n + am; ++k) ratio /= k;
      const double norm = std::sqrt((am == 0 ? 1.0 : 2.0) * ratio);
      const double trig = m > 0 ? std::cos(m * azimuth) : m < 0 ? std::sin(am * azimuth) : 1.0;
      y[n * n + n + m] = norm * p[n][am] * trig;
    }
  }
  return y;
}

}  // namespace

std::array<double, kHarmonics> sn3d(double azimuth, double elevation) {
  return harmonics(std::sin(elevation), std::cos(elevation), azimuth);
}

std::array<double, kHarmonics> sn3d_at(double x, double y, double z) {
  // Clamping keeps the sine in range when rounding leaves z just past 1. The cosine comes from z
  // alone, so x and y supply only the azimuth.
  const double s = std::fmax(-1.0, std::fmin(1.0, z));
  return harmonics(s, std::sqrt(std::fmax(0.0, 1.0 - s * s)), std::atan2(y, x));
}

std::vector<double> fuma(int order, double azimuth, double elevation) {
  const double ca = std::cos(azimuth), sa = std::sin(azimuth);
  const double ce = std::cos(elevation), se = std::sin(elevation);
  std::vector<double> v = {1 / std::sqrt(2.0), ca * ce, sa * ce, se};
  if (order >= 2) {
    for (double x : {1.5 * se * se - 0.5, ca * std::sin(2 * elevation), sa * std::sin(2 * elevation),
                     std::cos(2 * azimuth) * ce * ce, std::sin(2 * azimuth) * ce * ce})
      v.push_back(x);
  }
  if (order >= 3) {
    const double lm = std::sqrt(135.0 / 256.0) * ce * (5 * se * se - 1),
                 no = std::sqrt(27.0 / 4.0) * se * ce * ce;
    for (double x : {se * (5 * se * se - 3) / 2, lm * ca, lm * sa, no * std::cos(2 * azimuth),
                     no * std::sin(2 * azimuth), std::cos(3 * azimuth) * ce * ce * ce,
                     std::sin(3 * azimuth) * ce * ce * ce})
      v.push_back(x);
  }
  return v;
}

std::vector<cplx> dft(const std::vector<cplx> &x, int sign) {
  const size_t n = x.size();
  std::vector<cplx> turn(n);
  // One turn is enough because the factor repeats every n: with n = 8, t = 3 and k = 5 use entry
  // 15 % 8 = 7.
  for (size_t i = 0; i < n; ++i)
    turn[i] = std::polar(1.0, sign * 2.0 * kPi * static_cast<double>(i) / static_cast<double>(n));
  std::vector<cplx> out(n);
  for (size_t k = 0; k < n; ++k) {
    cplx acc = 0;
    for (size_t t = 0; t < n; ++t) acc += x[t] * turn[(t * k) % n];
    out[k] = acc;
  }
  return out;
}

void fft(std::vector<cplx> &a, bool inverse) {
  const size_t n = a.size();
  // Bit-reversal order: j counts with its carry running from the top bit down, so for n = 8 index
  // 1 pairs with 4 and 3 with 6. The i < j test keeps a pair from being swapped back.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double ang = 2 * kPi / static_cast<double>(len) * (inverse ? 1 : -1);
    const cplx wl(std::cos(ang), std::sin(ang));
    for (size_t i = 0; i < n; i += len) {
      cplx w(1);
      for (size_t k = 0; k < len / 2; ++k) {
        const cplx u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= wl;
      }
    }
  }
}

std::vector<double> packed_inverse(const int32_t *packed, int n, double scale) {
  const int half = n / 2;
  std::vector<double> c(n), s(n);
  for (int i = 0; i < n; ++i) {
    c[i] = std::cos(2.0 * kPi * i / n);
    s[i] = std::sin(2.0 * kPi * i / n);
  }
  std::vector<double> h(n);
  for (int t = 0; t < n; ++t) {
    double v = packed[0] + packed[1] * ((t & 1) ? -1.0 : 1.0);
    // Bin n - k is the conjugate of bin k, so each pair adds twice a real part. Bins 0 and n/2
    // have no such partner and were counted once above.
    for (int k = 1; k < half; ++k) {
      const int i = (k * t) % n;
      v += 2.0 * (packed[2 * k] * c[i] - packed[2 * k + 1] * s[i]);
    }
    h[t] = v * scale / n;
  }
  return h;
}

}  // namespace ambifix_test::oracle
