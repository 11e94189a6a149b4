/*
 * Turns measured ear responses into short equalised ones in a chain that prepare() drives.
 * make_grid() checks the input, brings it to 48 kHz and weighs the directions; those weights enter
 * each later average. prepare() then alternates between a least-squares equaliser and a new target
 * magnitude derived from the diffuse field that its cut responses leave. LowEnd takes the
 * equalised cut, replaces its bass and is applied repeatedly with growing corrections until the
 * last result is stored. diffuse_power() with third-octave smoothing is the yardstick at each of
 * these stages.
 */
#include "prepare.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace ambifix::hrtf::detail {

namespace {

constexpr int kPreOnset = 4;  // samples kept before the earliest onset
constexpr int kEqIterations = 10;
constexpr int kDesign = 2048;           // grid of the equaliser's design
constexpr double kPhaseBelow = 1000.0;  // below this the equaliser matches magnitudes only
// Share of the remaining error in dB that one equaliser pass takes out: a smoothed field 4 dB too
// high lowers the target magnitude by 2 dB.
constexpr double kDamping = 0.5;
constexpr double kRidge = 1e-3;
constexpr double kLowBelow = 250.0, kLowAbove = 900.0;
constexpr double kLowWeight = 20.0;
constexpr int kLowPasses = 3;

// Formats may use floating-point conversions only, since the arguments arrive as doubles;
// arguments the format does not use are ignored. Text beyond 255 characters is cut.
std::string fmt(const char *f, double a, double b = 0, double c = 0) {
  char buf[256];
  std::snprintf(buf, sizeof buf, f, a, b, c);
  return buf;
}

// Magnitudes held constant below kEqLo and above kEqHi.
void hold(std::vector<double> &m, int nfft) {
  const int nb = nfft / 2 + 1;
  // lo becomes the first bin at or above kEqLo and hi the last at or below kEqHi. On 8192 points
  // they are 18 (105 Hz) and 2730 (15996 Hz), and the bins outside copy their values.
  int lo = 0, hi = nb - 1;
  while (lo < nb && lo * kFs / nfft < kEqLo) ++lo;
  while (hi > 0 && hi * kFs / nfft > kEqHi) --hi;
  for (int k = 0; k < lo; ++k) m[k] = m[lo];
  for (int k = hi + 1; k < nb; ++k) m[k] = m[hi];
}

// Removes jumps of 2 pi by summing corrections along the sequence; the input must not be empty.
// From 3.0 to -3.0 the step of -6 becomes 0.283, so the second value comes out as 3.283. A step of
// exactly +pi keeps its sign.
std::vector<double> unwrap(const std::vector<double> &p) {
  std::vector<double> out(p.size());
  double corr = 0;
  out[0] = p[0];
  for (size_t i = 1; i < p.size(); ++i) {
    const double d = p[i] - p[i - 1];
    double dd = std::fmod(d + kPi, 2 * kPi);
    if (dd < 0) dd += 2 * kPi;
    dd -= kPi;
    if (dd == -kPi && d > 0) dd = kPi;
    if (std::fabs(d) >= kPi) corr += dd - d;
    out[i] = p[i] + corr;
  }
  return out;
}

}  // namespace

std::vector<double> solid_angle_weights(const std::vector<double> &az, const std::vector<double> &el) {
  const size_t n = az.size();
  std::map<long long, std::vector<size_t>> rings;
  // Keys are rounded to a millionth of a degree so that rounding noise in the elevations does not
  // split a ring. The map keeps the rings in rising elevation, which the band edges below rely on.
  for (size_t i = 0; i < n; ++i) rings[std::llround(el[i] * 1e6)].push_back(i);
  bool even = rings.size() >= 2;
  for (auto &[key, idx] : rings) {
    const double e = key * 1e-6;
    // A ring with a single direction counts as regular only at a pole; anywhere else the grid goes
    // to the lattice method.
    if (idx.size() == 1) {
      if (std::fabs(std::fabs(e) - 90.0) > 1e-6) even = false;
      continue;
    }
    std::vector<double> a;
    for (size_t i : idx) a.push_back(az[i]);
    std::sort(a.begin(), a.end());
    const double step = 360.0 / static_cast<double>(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
      // The last gap wraps round to the first azimuth plus 360. Two directions at the same azimuth
      // leave a zero gap, so duplicates also make the grid uneven.
      const double gap = (i + 1 < a.size() ? a[i + 1] : a[0] + 360.0) - a[i];
      if (std::fabs(gap - step) > 0.01) even = false;
    }
  }
  std::vector<double> w(n, 0.0);
  if (even) {
    std::vector<double> e;
    for (auto &[key, idx] : rings) e.push_back(key * 1e-6);
    size_t r = 0;
    for (auto &[key, idx] : rings) {
      // Band edges lie halfway to the neighbouring rings; the outer rings reach out by half their
      // only spacing, clamped at the poles. Rings at -90, 0 and 90 get 1.84, 8.89 and 1.84
      // steradians, which add up to 4 pi.
      const double below = r > 0 ? 0.5 * (e[r] - e[r - 1]) : 0.5 * (e[1] - e[0]);
      const double above = r + 1 < e.size() ? 0.5 * (e[r + 1] - e[r]) : 0.5 * (e[r] - e[r - 1]);
      const double top = std::min(e[r] + above, 90.0), bottom = std::max(e[r] - below, -90.0);
      const double band = 2 * kPi * (std::sin(top * kPi / 180) - std::sin(bottom * kPi / 180));
      for (size_t i : idx) w[i] = band / static_cast<double>(idx.size());
      ++r;
    }
    return w;
  }
  // A fine Fibonacci lattice; each point goes to the nearest direction within reach.
  std::vector<std::array<double, 3>> u(n);
  for (size_t i = 0; i < n; ++i) {
    const double a = az[i] * kPi / 180, b = el[i] * kPi / 180;
    u[i] = {std::cos(b) * std::cos(a), std::cos(b) * std::sin(a), std::sin(b)};
  }
  double reach = 0;  // the widest gap from a direction to its nearest neighbour
  for (size_t i = 0; i < n; ++i) {
    double best = -1;
    for (size_t j = 0; j < n; ++j)
      if (j != i) best = std::max(best, u[i][0] * u[j][0] + u[i][1] * u[j][1] + u[i][2] * u[j][2]);
    reach = std::max(reach, std::acos(std::min(1.0, best)));
  }
  // Lattice points farther than 1.5 times the widest nearest-neighbour gap from every direction
  // are dropped. Without this, the directions bordering a hole, such as a missing region below the
  // lowest ring, would collect the hole's whole area.
  const double cos_reach = std::cos(std::min(kPi, 1.5 * reach));
  constexpr int kLattice = 20000;
  const double golden = kPi * (3.0 - std::sqrt(5.0));
  for (int k = 0; k < kLattice; ++k) {
    // z takes the centres of 20000 equal slices, which have equal area on a sphere, so each point
    // stands for the same 4 pi / 20000 steradians.
    const double z = 1.0 - (2.0 * k + 1.0) / kLattice, r = std::sqrt(1 - z * z), phi = golden * k;
    const double x = r * std::cos(phi), y = r * std::sin(phi);
    double best = -2;
    size_t at = 0;
    for (size_t i = 0; i < n; ++i) {
      const double d = x * u[i][0] + y * u[i][1] + z * u[i][2];
      // Only a strictly larger cosine wins, so of two identical directions the first takes the
      // whole weight and the second gets zero.
      if (d > best) best = d, at = i;
    }
    if (best >= cos_reach) w[at] += 4 * kPi / kLattice;
  }
  return w;
}

Grid make_grid(const Hrirs &h, std::vector<std::string> *notes) {
  const size_t dirs = h.azimuth_deg.size();
  // Written as a negation so that a NaN rate fails too.
  if (!(h.rate > 0) || !std::isfinite(h.rate)) throw Error("the sample rate is not a positive number");
  if (h.elevation_deg.size() != dirs) throw Error("azimuths and elevations differ in count");
  if (h.taps == 0 || h.ir.size() != dirs * 2 * h.taps)
    throw Error("the responses do not match directions x 2 ears x taps");
  if (dirs < 25)
    throw Error("the method needs at least 25 directions for order 4; the set has " + std::to_string(dirs));
  for (size_t i = 0; i < dirs; ++i)
    if (!std::isfinite(h.azimuth_deg[i]) || !std::isfinite(h.elevation_deg[i]) ||
        std::fabs(h.elevation_deg[i]) > 90.0 + 1e-9)
      throw Error("direction " + std::to_string(i) + " is not a valid azimuth and elevation");
  for (double v : h.ir)
    if (!std::isfinite(v)) throw Error("the responses hold NaN or infinite values");
  // Rows alternate left and right ears, so r / 2 is the direction and an odd r the right ear. A
  // silent row is refused here because later steps measure its onset and take logarithms of its
  // level.
  for (size_t r = 0; r < 2 * dirs; ++r) {
    bool zero = true;
    for (size_t t = 0; t < h.taps && zero; ++t) zero = h.ir[r * h.taps + t] == 0.0;
    if (zero)
      throw Error("the " + std::string(r % 2 ? "right" : "left") + "-ear response of direction " +
                  std::to_string(r / 2) + " is all zero");
  }
  Grid g;
  g.dirs = dirs;
  g.az.resize(dirs);
  g.el = h.elevation_deg;
  for (size_t i = 0; i < dirs; ++i) {
    // Azimuths are rounded to a millionth of a degree and wrapped into [0, 360), so -30 becomes
    // 330. The ring test needs one common range to sort them and measure gaps.
    double a = std::fmod(std::round(h.azimuth_deg[i] * 1e6) * 1e-6, 360.0);
    if (a < 0) a += 360.0;
    if (a >= 360.0) a -= 360.0;
    g.az[i] = a;
  }
  std::vector<double> ir = h.ir;
  size_t len = h.taps;
  if (h.rate != kFs) {
    // Resampling can change the number of taps, so len is taken from the call and the matrix below
    // is shaped by it.
    ir = resample_to_48k(h.ir, 2 * dirs, h.taps, h.rate, &len);
    if (notes) notes->push_back(fmt("resampled from %.0f Hz to 48 kHz", h.rate));
  }
  g.len = len;
  g.ir =
      Eigen::Map<const Rows>(ir.data(), static_cast<Eigen::Index>(2 * dirs), static_cast<Eigen::Index>(len));
  g.weight = solid_angle_weights(g.az, g.el);
  double best = -2;
  for (size_t i = 0; i < dirs; ++i) {
    // Cosine of the angle to azimuth 0, elevation 0; the largest is the nearest, and the first
    // direction wins a tie.
    const double c = std::cos(g.el[i] * kPi / 180) * std::cos(g.az[i] * kPi / 180);
    if (c > best) best = c, g.front = i;
  }
  if (best < std::cos(5 * kPi / 180) && notes)
    notes->push_back(
        fmt("no direction at the front: the nearest is %.1f degrees away", std::acos(best) * 180 / kPi));
  return g;
}

std::vector<double> diffuse_power(const Rows &resp, const std::vector<double> &weight, int nfft) {
  const Fft fft(nfft);
  const int nb = nfft / 2 + 1;
  const Eigen::Index n = resp.cols();
  // Taken when all 2 n - 1 autocorrelation lags fit on the grid, otherwise they would wrap. For
  // 128 taps on 8192 points each row then costs one 256-point transform instead of a full one.
  if (2 * n - 1 <= nfft) {
    // The power spectrum of each row is the transform of its autocorrelation: one transform of
    // the weighted sum of them gives the whole.
    double wsum = 0;
    for (double w : weight) wsum += w;
    int na = 1;
    while (na < 2 * n) na *= 2;
    const Fft small(na);
    std::vector<cplx> S(static_cast<size_t>(na / 2 + 1)), Psum(S.size(), 0.0);
    for (Eigen::Index r = 0; r < resp.rows(); ++r) {
      // Each weight serves two rows, one per ear, hence the 2: the weights over all rows add up to
      // 1, and a field of unit power gives 1.
      const double w = weight[static_cast<size_t>(r / 2)] / (2 * wsum);
      small.forward(&resp(r, 0), static_cast<size_t>(n), S.data());
      for (size_t k = 0; k < S.size(); ++k) Psum[k] += w * std::norm(S[k]);
    }
    std::vector<double> lags(static_cast<size_t>(na));
    small.inverse(Psum.data(), lags.data());
    std::vector<double> ac(static_cast<size_t>(nfft), 0.0);
    for (Eigen::Index l = 0; l < n; ++l) ac[static_cast<size_t>(l)] = lags[static_cast<size_t>(l)];
    // Negative lags go to the end of the buffer. The sequence is then symmetric, so its transform
    // is real and the real part is the power.
    for (Eigen::Index l = 1; l < n; ++l) ac[static_cast<size_t>(nfft - l)] = ac[static_cast<size_t>(l)];
    std::vector<cplx> X(nb);
    fft.forward(ac.data(), ac.size(), X.data());
    std::vector<double> p(nb);
    for (int k = 0; k < nb; ++k) p[k] = X[k].real();
    return p;
  }
  std::vector<double> p(nb, 0.0);
  std::vector<cplx> X(nb);
  double wsum = 0;
  for (double w : weight) wsum += w;
  for (Eigen::Index r = 0; r < resp.rows(); ++r) {
    fft.forward(resp.row(r).data(), static_cast<size_t>(resp.cols()), X.data());
    const double w = weight[static_cast<size_t>(r / 2)];
    for (int k = 0; k < nb; ++k) p[k] += w * std::norm(X[k]);
  }
  for (auto &v : p) v /= 2 * wsum;
  return p;
}

// ---- low end ----------------------------------------------------------------------------------

struct LowEnd::Row {
  std::vector<cplx> delay;          // e^{-j w tau}
  std::vector<double> absR, phase;  // the measurement relative to that delay
  std::vector<double> ww;           // fit weights per bin
  // Cholesky factor of the normal matrix. It depends on the weights and the window but not on the
  // correction, so apply() only solves.
  Eigen::LLT<Eigen::MatrixXd> fit;
};

LowEnd::LowEnd(const Rows &cut, double centre) {
  const int m = kGrid, nb = m / 2 + 1;
  const auto &fw = fade_window();
  const Fft fft(m);
  const size_t n = static_cast<size_t>(cut.rows());
  std::vector<double> on(n);
  for (size_t r = 0; r < n; ++r)
    on[r] = onset(cut.row(static_cast<Eigen::Index>(r)).data(), static_cast<size_t>(cut.cols()));
  rows_.resize(n);
  std::vector<cplx> H(nb), W(nb);
  std::vector<double> p(nb), sm(nb), c(m);
  for (size_t r = 0; r < n; ++r) {
    Row &row = rows_[r];
    const size_t pair = r / 2;
    // The ears' arrivals sit symmetrically about the centre: onsets 30 and 20 with centre 24 give
    // delays of 29 and 19 samples. The interaural difference of 10 is kept while the common part
    // is replaced.
    const double half = 0.5 * (on[2 * pair] - on[2 * pair + 1]);
    const double tau = centre + (r % 2 == 0 ? half : -half);
    fft.forward(cut.row(static_cast<Eigen::Index>(r)).data(), static_cast<size_t>(cut.cols()), H.data());
    row.delay.resize(nb);
    row.absR.resize(nb);
    std::vector<double> ang(nb);
    for (int k = 0; k < nb; ++k) {
      row.delay[k] = std::polar(1.0, -2 * kPi * tau * k / m);
      // Taking the delay out leaves a slowly turning phase, which unwrap() can follow from bin to
      // bin.
      const cplx R = H[k] / row.delay[k];
      row.absR[k] = std::abs(R);
      ang[k] = std::arg(R);
      p[k] = std::norm(H[k]);
    }
    row.phase = unwrap(ang);
    third_octave_smooth(p.data(), m, sm.data());
    double mean = 0;
    for (double v : sm) mean += v;
    mean /= nb;
    row.ww.resize(nb);
    // Weighting by the inverse of the smoothed power makes errors count relative to the local
    // level; the floor of 1e-3 caps that part at 1000. Bins below 250 Hz, 0 to 10 on this grid,
    // get 20 more so that the short fit holds the bass.
    for (int k = 0; k < nb; ++k)
      row.ww[k] = 1.0 / std::max(sm[k] / mean, 1e-3) + (k * kFs / m < kLowBelow ? kLowWeight : 0.0);
    row.ww[0] *= 0.5;
    // The normal matrix fw_t fw_s sum_k ww_k cos(w_k (t - s)), a weighted Toeplitz form.
    for (int k = 0; k < nb; ++k) W[k] = row.ww[k];
    fft.inverse(W.data(), c.data());
    Eigen::MatrixXd g(kTaps, kTaps);
    for (int t = 0; t < kTaps; ++t)
      for (int s = 0; s < kTaps; ++s) {
        const int l = std::abs(t - s);
        // The inverse transform counts inner bins twice and the first and last once. Adding those
        // two again and halving gives each bin's weighted cosine exactly once; the last one
        // alternates in sign with the lag.
        const double cl = 0.5 * (m * c[l] + row.ww[0] + row.ww[nb - 1] * (l % 2 ? -1.0 : 1.0));
        g(t, s) = fw[t] * fw[s] * cl;
      }
    // A tiny load relative to the trace keeps the matrix positive definite for the factorisation.
    g.diagonal().array() += 1e-9 * g.trace();
    row.fit.compute(g);
  }
}

LowEnd::~LowEnd() = default;

// Takes kGrid / 2 + 1 = 1025 magnitudes, one per bin, and returns a row for each response given to
// the constructor.
Rows LowEnd::apply(const std::vector<double> &correction) const {
  const int m = kGrid, nb = m / 2 + 1;
  const auto &fw = fade_window();
  const Fft fft(m);
  std::vector<double> wgt(nb);
  for (int k = 0; k < nb; ++k) {
    const double f = k * kFs / m;
    // Position between the two limits on a logarithmic frequency scale, so the raised cosine gives
    // 1 up to 250 Hz, one half at 474 Hz and 0 from 900 Hz. Frequencies under 1 Hz count as 1 Hz
    // to keep the logarithm finite.
    const double x =
        std::clamp(std::log(std::max(f, 1.0) / kLowBelow) / std::log(kLowAbove / kLowBelow), 0.0, 1.0);
    wgt[k] = 0.5 + 0.5 * std::cos(kPi * x);
  }
  Rows out(static_cast<Eigen::Index>(rows_.size()), kTaps);
  std::vector<cplx> X(nb);
  std::vector<double> y(m);
  Eigen::VectorXd rhs(kTaps);
  for (size_t r = 0; r < rows_.size(); ++r) {
    const Row &row = rows_[r];
    for (int k = 0; k < nb; ++k) {
      const double mag = row.absR[k] * correction[k];
      // Blends in the logarithm, so magnitude goes geometrically and phase linearly to the pure
      // delay: at weight 0.5, magnitude 4 and phase 0.6 become 2 and 0.3. This needs the unwrapped
      // phase, because a scaled 2 pi jump would no longer be invisible. 1e-12 keeps a zero
      // magnitude finite.
      const cplx target = std::exp((1 - wgt[k]) * cplx(std::log(mag + 1e-12), row.phase[k])) * row.delay[k];
      X[k] = row.ww[k] * target;
    }
    fft.inverse(X.data(), y.data());
    for (int t = 0; t < kTaps; ++t)
      rhs[t] = fw[t] * 0.5 * (m * y[t] + X[0].real() + X[nb - 1].real() * (t % 2 ? -1.0 : 1.0));
    const Eigen::VectorXd x = row.fit.solve(rhs);
    // The unknowns are the taps before the window, as the normal matrix carries it on both sides,
    // so the window is applied to the solution.
    for (int t = 0; t < kTaps; ++t) out(static_cast<Eigen::Index>(r), t) = x[t] * fw[t];
  }
  return out;
}

// ---- equalisation -----------------------------------------------------------------------------

Prepared prepare(const Hrirs &h, std::vector<std::string> *notes) {
  Prepared P;
  P.grid = make_grid(h, notes);
  const Grid &g = P.grid;
  const Rows &raw = g.ir;
  const Eigen::Index R = raw.rows(), L = raw.cols();
  const auto &fw = fade_window();
  const std::vector<double> &w = g.weight;
  // Common start: a few samples before the earliest onset over all responses.
  int first = static_cast<int>(L);
  for (Eigen::Index r = 0; r < R; ++r) {
    // The threshold is a tenth of the response's own peak, so a quiet far ear has its onset found
    // as reliably as a loud near one.
    const double thr = 0.1 * raw.row(r).cwiseAbs().maxCoeff();
    for (Eigen::Index t = 0; t < L; ++t)
      if (std::fabs(raw(r, t)) >= thr) {
        first = std::min(first, static_cast<int>(t));
        break;
      }
  }
  P.start = first - kPreOnset;
  const int s0 = P.start;
  if (L - s0 < kTaps) throw Error("the responses end less than 128 samples after their onset");
  if (notes && L > s0 + kFull) {
    double all = 0, beyond = 0;
    for (Eigen::Index r = 0; r < R; ++r)
      for (Eigen::Index t = 0; t < L; ++t) {
        all += raw(r, t) * raw(r, t);
        if (t >= s0 + kFull) beyond += raw(r, t) * raw(r, t);
      }
    notes->push_back(
        fmt("responses of %.0f taps at 48 kHz: the method uses %.0f from the onset; %.2g of the energy lies "
            "beyond",
            static_cast<double>(L), kFull, beyond / all));
  }
  // The cut of a response through equaliser e is A_r e, A_r[t][j] = fw[t] raw_r[s0 + t - j].
  auto at = [&](Eigen::Index r, int idx) {
    // Indices before the recording read as silence, since the shifted responses reach back up to
    // 127 samples before the start.
    return idx < 0 ? 0.0 : raw(r, std::min<Eigen::Index>(idx, L - 1));
  };
  const int m = kDesign, nbm = m / 2 + 1;
  std::vector<double> fm(nbm), v(nbm);
  for (int k = 0; k < nbm; ++k) {
    fm[k] = k * kFs / m;
    // A weight of 1/f makes each octave count alike: 0.001 at 1 kHz, 0.0000625 at 16 kHz. Above
    // that it falls to a tenth, and below 90 Hz the fit ignores the target, as LowEnd rebuilds
    // that region.
    v[k] = 1.0 / std::clamp(fm[k], kEqLo, kEqHi);
    if (fm[k] > kEqHi) v[k] *= 0.1;
    if (fm[k] < 0.9 * kEqLo) v[k] = 0.0;
  }
  const Fft fft_m(m), fft_fine(kFine);
  std::vector<double> rlag(m);
  {
    std::vector<cplx> V(v.begin(), v.end());
    fft_m.inverse(V.data(), rlag.data());
  }
  // Gram matrix sum_r w_r A_r^T Rv A_r, Rv[t][s] = rlag[t - s]: from the weighted products of
  // the shifted responses, M[p][q] = sum_r w_r u_r[p] u_r[q], u_r[p] = raw_r[s0 + p - 127].
  constexpr int kSpan = 2 * kTaps - 1;
  Rows U(R, kSpan);
  for (Eigen::Index r = 0; r < R; ++r)
    for (int p = 0; p < kSpan; ++p) U(r, p) = at(r, s0 + p - (kTaps - 1));
  Eigen::VectorXd wd(R);
  for (Eigen::Index r = 0; r < R; ++r) wd[r] = w[static_cast<size_t>(r / 2)];
  const Rows M = U.transpose() * wd.asDiagonal() * U;
  Rows Q(kTaps, kTaps);
  for (int t = 0; t < kTaps; ++t)
    for (int s = 0; s < kTaps; ++s) Q(t, s) = fw[t] * fw[s] * rlag[static_cast<size_t>((t - s + m) % m)];
  Eigen::MatrixXd gram = Eigen::MatrixXd::Zero(kTaps, kTaps);
  // Adds Q[t][s] M[t - j + 127][s - k + 127] over t and s; the offset 127 keeps the indices within
  // 0 to 254. The directions are already folded into M, so the cost of 128^4 steps does not grow
  // with their number.
  for (int t = 0; t < kTaps; ++t)
    for (int j = 0; j < kTaps; ++j) {
      const double *mrow = &M(t - j + kTaps - 1, 0);
      const double *qrow = &Q(t, 0);
      for (int k = 0; k < kTaps; ++k) {
        const double *mk = mrow + (kTaps - 1) - k;  // M[t - j][s - k] at s = 0
        double acc = 0;
        for (int s = 0; s < kTaps; ++s) acc += qrow[s] * mk[s];
        gram(j, k) += acc;
      }
    }
  // The ridge is relative to the mean diagonal, so its effect does not depend on the level of the
  // responses.
  gram.diagonal().array() += kRidge * gram.trace() / kTaps;
  const Eigen::LLT<Eigen::MatrixXd> gram_llt(gram);

  const int nbf = kFine / 2 + 1;
  std::vector<double> fine_f(nbf);
  for (int k = 0; k < nbf; ++k) fine_f[k] = k * kFs / kFine;
  // Spectra of the raw responses on the fine grid.
  std::vector<cplx> freq(static_cast<size_t>(R) * nbf);
  for (Eigen::Index r = 0; r < R; ++r)
    fft_fine.forward(raw.row(r).data(), static_cast<size_t>(L), &freq[static_cast<size_t>(r) * nbf]);
  std::vector<double> mag(nbf), sm(nbf);
  {
    std::vector<double> p = diffuse_power(raw, w, kFine);
    third_octave_smooth(p.data(), kFine, sm.data());
    // Start from the inverse of the diffuse-field amplitude; sm is a power, hence the square root.
    for (int k = 0; k < nbf; ++k) mag[k] = 1.0 / std::sqrt(sm[k]);
    hold(mag, kFine);
  }
  Rows cut;
  Eigen::VectorXd e(kTaps);
  std::vector<double> ideal(kFine), y(m);
  std::vector<cplx> X(nbf), T(nbm), G(nbm);
  // A_r^T y and A_r e as correlation and convolution with the shifted response u_r, on a
  // 512-point grid (255 + 128 - 1 samples fit without wrapping).
  constexpr int kConv = 512, nbc = kConv / 2 + 1;
  const Fft fft_c(kConv);
  std::vector<cplx> Uf(static_cast<size_t>(R) * nbc), Zf(nbc), acc(nbc), Ef(nbc);
  for (Eigen::Index r = 0; r < R; ++r) fft_c.forward(&U(r, 0), kSpan, &Uf[static_cast<size_t>(r) * nbc]);
  std::vector<double> conv(kConv);
  // Each pass builds targets from mag, solves for the equaliser e, forms the cut responses and
  // corrects mag by what they leave. The Gram matrix does not depend on the targets, so its one
  // factor serves all passes.
  for (int it = 0; it < kEqIterations; ++it) {
    const std::vector<cplx> mp = minimum_phase(mag, kFine);
    std::fill(acc.begin(), acc.end(), cplx(0));
    for (Eigen::Index r = 0; r < R; ++r) {
      const cplx *F = &freq[static_cast<size_t>(r) * nbf];
      for (int k = 0; k < nbf; ++k) X[k] = F[k] * mp[k];
      fft_fine.inverse(X.data(), ideal.data());
      fft_m.forward(ideal.data() + s0, static_cast<size_t>(m), T.data());
      if (it > 0) {
        fft_m.forward(cut.row(r).data(), kTaps, G.data());
        // Below 1 kHz the target keeps its magnitude but borrows the phase of the previous cut, so
        // the fit spends no effort on phase there. The first pass has no cut yet and uses the full
        // target.
        for (int k = 0; k < nbm && fm[k] < kPhaseBelow; ++k)
          T[k] = std::abs(T[k]) * std::exp(cplx(0, std::arg(G[k])));
      }
      for (int k = 0; k < nbm; ++k) T[k] *= v[k];
      fft_m.inverse(T.data(), y.data());
      for (int t = 0; t < kTaps; ++t) y[static_cast<size_t>(t)] *= fw[t] * wd[r];
      fft_c.forward(y.data(), kTaps, Zf.data());
      const cplx *u = &Uf[static_cast<size_t>(r) * nbc];
      // Correlations of all responses add up in the frequency domain, so a single inverse
      // transform after the loop serves them all.
      for (int k = 0; k < nbc; ++k) acc[k] += u[k] * std::conj(Zf[k]);
    }
    fft_c.inverse(acc.data(), conv.data());
    Eigen::VectorXd rhs(kTaps);
    // Tap j needs the sum over t of y[t] u[t - j + 127], which is the correlation at shift 127 -
    // j.
    for (int j = 0; j < kTaps; ++j) rhs[j] = conv[static_cast<size_t>(kTaps - 1 - j)];
    e = gram_llt.solve(rhs);
    cut.resize(R, kTaps);
    fft_c.forward(e.data(), kTaps, Ef.data());
    for (Eigen::Index r = 0; r < R; ++r) {
      const cplx *u = &Uf[static_cast<size_t>(r) * nbc];
      for (int k = 0; k < nbc; ++k) Zf[k] = u[k] * Ef[k];
      fft_c.inverse(Zf.data(), conv.data());
      // u starts 127 samples before the common start, so output sample t sits at t + 127 of the
      // convolution.
      for (int t = 0; t < kTaps; ++t) cut(r, t) = fw[t] * conv[static_cast<size_t>(t + kTaps - 1)];
    }
    const std::vector<double> p = diffuse_power(cut, w, kFine);
    third_octave_smooth(p.data(), kFine, sm.data());
    for (int k = 0; k < nbf; ++k) mag[k] /= std::pow(sm[k], 0.5 * kDamping);
    // The division also moved the bins outside the band, so they are tied to its edges again
    // before the next minimum-phase design.
    hold(mag, kFine);
  }
  P.eq.assign(e.data(), e.data() + kTaps);
  // The equalised responses before the cut.
  {
    std::vector<cplx> E(nbf);
    fft_fine.forward(e.data(), kTaps, E.data());
    P.full.resize(R, kFull);
    for (Eigen::Index r = 0; r < R; ++r) {
      const cplx *F = &freq[static_cast<size_t>(r) * nbf];
      for (int k = 0; k < nbf; ++k) X[k] = F[k] * E[k];
      fft_fine.inverse(X.data(), ideal.data());
      // Taken from the common start without the fade, so these rows still hold what the 128-tap
      // cut drops.
      for (int t = 0; t < kFull; ++t) P.full(r, t) = ideal[static_cast<size_t>(s0 + t)];
    }
  }
  Rows raw_cut = P.full.leftCols(kTaps);
  for (int t = 0; t < kTaps; ++t) raw_cut.col(t) *= fw[t];
  // The head centre's arrival: the onset of the frontal direction, where both ears meet it.
  P.centre = onset(raw_cut.row(static_cast<Eigen::Index>(2 * g.front)).data(), kTaps);
  // The low end, then the diffuse field flattened again above it (the blend moves it).
  const LowEnd low(raw_cut, P.centre);
  // Bin k of the 2048-point grid is bin 4 k of the fine one.
  const int nbl = LowEnd::kGrid / 2 + 1, step = kFine / LowEnd::kGrid;
  P.low_correction.assign(nbl, 1.0);
  int last_in = 0;
  for (int k = 0; k < nbl; ++k)
    if (fine_f[static_cast<size_t>(k * step)] <= kEqHi) last_in = k;
  // Corrections multiply up over the passes, each measured on responses already refitted with the
  // earlier ones. Below 250 Hz they stay 1; the target is a pure delay there and would ignore
  // them.
  for (int pass = 0; pass < kLowPasses; ++pass) {
    const Rows fixed = low.apply(P.low_correction);
    const std::vector<double> p = diffuse_power(fixed, w, kFine);
    third_octave_smooth(p.data(), kFine, sm.data());
    std::vector<double> c(nbl, 1.0);
    for (int k = 0; k < nbl; ++k) {
      const double f = fine_f[static_cast<size_t>(k * step)];
      if (f >= kLowBelow && f <= kEqHi) c[k] = 1.0 / std::sqrt(sm[static_cast<size_t>(k * step)]);
    }
    // Above 16 kHz the factor of the last bin inside, 682, carries on, so the correction has no
    // step at the limit.
    for (int k = last_in + 1; k < nbl; ++k) c[k] = c[last_in];
    for (int k = 0; k < nbl; ++k) P.low_correction[k] *= c[k];
  }
  // One more application is needed, because the last pass changed the correction after its own
  // responses were made.
  P.cut = low.apply(P.low_correction);
  const std::vector<double> p = diffuse_power(P.cut, w, kFine);
  third_octave_smooth(p.data(), kFine, sm.data());
  P.flat_lo = 1e300;
  P.flat_hi = -1e300;
  for (int k = 0; k < nbf; ++k)
    if (fine_f[k] >= kEqLo && fine_f[k] <= kEqHi) {
      // 0 dB is a perfectly flat field; a smoothed power of 1.05 reads as 0.21 dB.
      const double d = 10 * std::log10(sm[k]);
      P.flat_lo = std::min(P.flat_lo, d);
      P.flat_hi = std::max(P.flat_hi, d);
    }
  return P;
}

}  // namespace ambifix::hrtf::detail
