/*
 * Measures how well a set of directions covers the sphere and describes the data in lines of text.
 * coverage compares a dense set of probe points with the measured directions and keeps the probe
 * whose nearest measurement is farthest away. deviations formats that result, then adds a line on
 * the sample rate and one on the ears.
 */
#include "hrtf/coverage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "hrtf/sh_hrir.h"

namespace ambifix::hrtf {

namespace {

// Beyond this gap the fit has no measurement near a part of the sphere: a 5-degree grid's
// largest gap is about 4 degrees, a 50-point spread grid's about 17.
constexpr double kGapWarnDeg = 20.0;

std::array<double, 3> unit(double az_deg, double el_deg) {
  const double a = az_deg * M_PI / 180, e = el_deg * M_PI / 180;
  return {std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e)};
}

}  // namespace

Coverage coverage(const Hrirs &h) {
  Coverage c;
  c.directions = h.azimuth_deg.size();
  if (c.directions == 0) return c;
  c.lowest_deg = *std::min_element(h.elevation_deg.begin(), h.elevation_deg.end());
  c.highest_deg = *std::max_element(h.elevation_deg.begin(), h.elevation_deg.end());
  std::vector<std::array<double, 3>> m(c.directions);
  for (size_t i = 0; i < c.directions; ++i) m[i] = unit(h.azimuth_deg[i], h.elevation_deg[i]);
  std::vector<double> az, el;
  dense_grid(4000, &az, &el);
  // Closeness is compared as the cosine between unit vectors, so the largest gap is the smallest
  // of the best cosines; 0.94 is about 20 degrees. Starting at 1 lets any probe away from a
  // measurement replace it.
  double worst = 1;
  for (size_t p = 0; p < az.size(); ++p) {
    const auto u = unit(az[p], el[p]);
    double best = -1;
    for (const auto &v : m) best = std::max(best, u[0] * v[0] + u[1] * v[1] + u[2] * v[2]);
    if (best < worst) {
      worst = best;
      c.gap_azimuth_deg = az[p];
      c.gap_elevation_deg = el[p];
    }
  }
  // Rounding can push a dot product slightly past 1, where acos would return NaN.
  c.gap_deg = std::acos(std::clamp(worst, -1.0, 1.0)) * 180 / M_PI;
  return c;
}

// Whether the right ear was mirrored cannot be seen from the responses here, so the caller has to
// say so.
std::vector<std::string> deviations(const Hrirs &h, bool right_by_symmetry) {
  std::vector<std::string> out;
  const Coverage c = coverage(h);
  char buf[400];
  std::snprintf(
      buf, sizeof buf,
      "grid: %zu directions, elevations %.1f to %.1f degrees; the farthest point of the sphere from a "
      "measurement is %.1f degrees away (azimuth %.0f, elevation %.0f)%s",
      c.directions, c.lowest_deg, c.highest_deg, c.gap_deg, c.gap_azimuth_deg, c.gap_elevation_deg,
      c.gap_deg > kGapWarnDeg ? ": the fit is unconstrained there" : "");
  out.push_back(buf);
  if (h.rate == 48000) {
    out.push_back("sample rate: 48000 Hz, as the engine renders");
  } else {
    std::snprintf(buf, sizeof buf, "sample rate: %g Hz, resampled to 48000 Hz%s", h.rate,
                  h.rate < 32000 ? "; nothing above half the file's rate, so the top bands are missing" : "");
    out.push_back(buf);
  }
  out.push_back(right_by_symmetry ? "ears: the right ear is the left one mirrored (not measured)"
                                  : "ears: both measured");
  return out;
}

}  // namespace ambifix::hrtf
