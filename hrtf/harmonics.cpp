/*
 * Evaluates real spherical harmonics for one direction, and the sign each channel takes under
 * left-right mirroring. Both rely on the same numbering, channel = l * l + l + m.
 */
#include "hrtf/harmonics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace ambifix::hrtf {

std::vector<double> sn3d_harmonics(int order, double azimuth, double elevation) {
  std::vector<double> out(static_cast<size_t>((order + 1) * (order + 1)));
  const double x = std::sin(elevation);  // Legendre argument
  const double somx2 = std::sqrt(std::max(0.0, 1 - x * x));
  for (int l = 0; l <= order; ++l) {
    for (int m = -l; m <= l; ++m) {
      const int am = std::abs(m);
      // Associated Legendre P_l^|m|(x) without the Condon-Shortley phase, by the upward
      // recurrence in l from P_|m|^|m|.
      double pmm = 1.0;
      for (int i = 1; i <= am; ++i) pmm *= (2 * i - 1) * somx2;
      double plm = pmm;
      if (l > am) {
        // Starts from degrees |m| and |m| + 1; each pass then raises the degree by one from the
        // previous two.
        double prev = pmm, cur = x * (2 * am + 1) * pmm;
        for (int ll = am + 2; ll <= l; ++ll) {
          const double next = (x * (2 * ll - 1) * cur - (ll + am - 1) * prev) / (ll - am);
          prev = cur;
          cur = next;
        }
        plm = cur;
      }
      double f = 1;
      // For l = 2, |m| = 1 this divides by 2 and 3, giving 1!/3! = 1/6.
      for (int i = l - am + 1; i <= l + am; ++i) f /= i;  // (l-|m|)!/(l+|m|)!
      const double norm = std::sqrt((m == 0 ? 1.0 : 2.0) * f);
      const double trig = m > 0 ? std::cos(m * azimuth) : m < 0 ? std::sin(am * azimuth) : 1.0;
      out[static_cast<size_t>(l * l + l + m)] = norm * plm * trig;
    }
  }
  return out;
}

double mirror_sign(int acn) {
  // The offset guards the truncation at perfect squares: channel 4 must give l = 2, hence m = -2
  // and sign -1.
  const int l = static_cast<int>(std::sqrt(static_cast<double>(acn)) + 1e-9);
  return acn - l * l - l < 0 ? -1.0 : 1.0;
}

}  // namespace ambifix::hrtf
