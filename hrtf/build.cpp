/*
 * Turns prepared head responses into integer filter tables: one set of packed spectra for each
 * ambisonic order from 1 to 4, and a positional set with a pair of ear spectra per direction. For
 * each order a magnitude least squares fit is refined, scaled to the level of the stereo matrix
 * and packed. The positional set takes its responses from the prepared grid through KemarGrid,
 * which throws unless the layout is the expected one, so build_tables has that requirement and
 * build_sets does not. Both paths end in to_q29, which throws rather than store a value beyond its
 * limit.
 */
#include <chrono>
#include <cmath>
#include <map>
#include <utility>

#include "fit.h"
#include "hrtf.h"

namespace ambifix::hrtf {

using namespace detail;

namespace {

// The stereo render matrix (Q31): left-ear weights then right-ear weights, ACN order.
constexpr uint32_t kStereoMatrixQ31[50] = {
    0x52CE464A, 0x3A1CAC08, 0xFFFF693D, 0x009B2738, 0x1FAB2181, 0xFFF84622, 0x0319DECE, 0x0000E371,
    0x000B5675, 0x05C6C11A, 0xFFFFB37F, 0xFC1BE2B5, 0xFFFF4BB6, 0xFFBB7663, 0xFFFFF567, 0xFFFC281A,
    0x003E0BD4, 0xFFFF5F3B, 0xFFD41FA7, 0x00009AB2, 0xFFFB42C1, 0x00008D01, 0xFFFF0CA8, 0x000116A7,
    0x0001D017, 0x52CE9A2C, 0xC5E44FA0, 0x0001B026, 0x0094D438, 0xE05AC472, 0xFFFBE1A3, 0x03167664,
    0x000550B7, 0x0006245C, 0xFA38A7E7, 0x000486CD, 0x03E9EA14, 0xFFFB40E9, 0xFFBA1611, 0x0001E18C,
    0xFFF5688D, 0xFFC0D116, 0xFFFFF4E8, 0x002E8046, 0x00011A70, 0xFFFC573F, 0x0000918D, 0x00015D0D,
    0x0002E314, 0xFFFF6C40,
};

// The cast restores the sign of the stored bits: entry 26, 0xC5E44FA0, gives about -0.454, where
// the unsigned value would give +1.546. Indices 0 to 24 are the left ear, 25 to 49 the right.
double matrix_weight(int i) { return static_cast<int32_t>(kStereoMatrixQ31[i]) / 2147483648.0; }

// Mean over the 1/3-octave bands (100 Hz .. 16 kHz, 8192-point grid) of the level of a diffuse
// field through left-ear filters and their mirror; a degree-n channel carries 1/(2n+1) of it.
double diffuse_level_db(const Rows &left) {
  const Fft fft(8192);
  const int nb = 4097;
  std::vector<cplx> X(nb);
  std::vector<double> p(23, 0.0);
  for (Eigen::Index c = 0; c < left.rows(); ++c) {
    // In ACN order the degree is the whole part of the root: channel 0 is degree 0, 1 to 3 degree
    // 1, 4 to 8 degree 2. The small addend keeps a perfect square from dropping a degree through
    // rounding.
    const int n = static_cast<int>(std::floor(std::sqrt(static_cast<double>(c)) + 1e-9));
    fft.forward(left.row(c).data(), static_cast<size_t>(left.cols()), X.data());
    for (int b = 0; b < 23; ++b) {
      const double fc = 1000.0 * std::pow(2.0, (b - 10) / 3.0);
      const double lo = fc * std::pow(2.0, -1.0 / 6), hi = fc * std::pow(2.0, 1.0 / 6);
      double s = 0;
      int cnt = 0;
      for (int k = 0; k < nb; ++k) {
        const double f = k * kFs / 8192;
        // The half-open range keeps a bin out of two bands at once. cnt must not be zero for the
        // division below: at 48 kHz the bins lie 5.86 Hz apart, and the lowest band, about 88 to
        // 111 Hz, still holds four.
        if (f >= lo && f < hi) s += std::norm(X[k]), ++cnt;
      }
      p[b] += s / cnt / (2 * n + 1);  // both ears alike: the mirror keeps each band's power
    }
  }
  // The mean is taken over decibels, so each band counts alike whatever its power; a band with no
  // power at all would make the result minus infinity.
  double sum = 0;
  for (double v : p) sum += 10 * std::log10(v);
  return sum / 23;
}

double matrix_level_db(int nch) {
  double s = 0;
  for (int c = 0; c < nch; ++c) {
    const int n = static_cast<int>(std::floor(std::sqrt(static_cast<double>(c)) + 1e-9));
    s += (matrix_weight(c) * matrix_weight(c) + matrix_weight(25 + c) * matrix_weight(25 + c)) / (2 * n + 1);
  }
  // The factor 0.5 averages the two ears. Channel 0 alone, with a weight near 0.647 in each ear,
  // would give 0.4185, or about -3.8 dB.
  return 10 * std::log10(0.5 * s);
}

// Packed 256-point spectrum of a 128-tap response in Q29: (H[0], H[128]), then H[1 .. 127].
void to_q29(const double *h, double gain, int32_t *out, double limit) {
  const Fft fft(256);
  std::vector<cplx> H(129);
  fft.forward(h, kTaps, H.data());
  auto q = [&](double v) {
    const double r = std::floor(v * gain * 536870912.0 + 0.5);
    // The test must come before the cast, since converting an out-of-range double to int32_t is
    // undefined. Written as a negation, it also catches NaN, for which every ordered comparison is
    // false.
    if (!(std::fabs(r) <= limit)) throw Error("a filter value lies beyond what Q29 holds for the engine");
    return static_cast<int32_t>(r);
  };
  // Bins 0 and 128 of a real signal have no imaginary part, so their real parts share the first
  // pair and the whole spectrum fits in 256 integers.
  out[0] = q(H[0].real());
  out[1] = q(H[128].real());
  for (int k = 1; k < 128; ++k) {
    out[2 * k] = q(H[k].real());
    out[2 * k + 1] = q(H[k].imag());
  }
}

OrderSet pack(const Rows &left, int order) {
  OrderSet s;
  s.order = order;
  const int nch = (order + 1) * (order + 1);
  s.pair_count = static_cast<uint32_t>(nch);
  // The gain is rounded to 0.01 dB before the linear factor is derived from it, so the stored
  // gain_db describes exactly the gain applied: 3.14159 becomes 3.14, a factor of about 1.4355.
  s.gain_db = std::nearbyint((matrix_level_db(nch) - diffuse_level_db(left)) * 100) / 100;
  const double gain = std::pow(10.0, s.gain_db / 20);
  s.q29.resize(static_cast<size_t>(nch) * 512);
  for (int c = 0; c < nch; ++c) {
    int32_t *p = &s.q29[static_cast<size_t>(c) * 512];
    // The limit of 2^30 is a magnitude of 2.0 in Q29. It also keeps the negation for the right ear
    // below from overflowing.
    to_q29(left.row(c).data(), gain, p, 1073741824.0);
    // The right ear is not fitted separately: its 256 values are the left ear's, negated for
    // channels whose mirror sign is negative. Each channel thus fills 512 integers, left half
    // first.
    const int32_t sign = mirror_sign(c) < 0 ? -1 : 1;
    for (int i = 0; i < 256; ++i) p[256 + i] = sign * p[i];
  }
  return s;
}

// Per order: the fit, then the refinement with the balance of spectrum against interaural
// time found best at that order.
struct OrderMethod {
  FitParams fit;
  RefineParams refine;
};
OrderMethod method_for(int order) {
  OrderMethod m;
  switch (order) {
    case 1:
      m.fit.cutoff = 1200.0;
      m.refine.iterations = 12;
      m.refine.lf_cutoff = 1200.0;
      break;
    case 2:
      m.refine.iterations = 12;
      m.refine.lf_weight = 4.0;
      m.refine.diffuse_weight = 2.0;
      break;
    case 3: m.refine.lf_weight = 5.0; break;
    // Order 4 runs with both parameter structs as constructed.
    default: break;
  }
  return m;
}

// Moves t to the present as it reads it, so successive calls time adjacent stages with no gap
// between them.
double seconds_since(std::chrono::steady_clock::time_point &t) {
  const auto now = std::chrono::steady_clock::now();
  const double s = std::chrono::duration<double>(now - t).count();
  t = now;
  return s;
}

Sets fit_sets(const Prepared &p, std::vector<std::pair<std::string, double>> *stages = nullptr) {
  Sets sets;
  auto t = std::chrono::steady_clock::now();
  for (int n = 1; n <= 4; ++n) {
    const OrderMethod m = method_for(n);
    const Rows fit = magls_fit(p, n, m.fit);
    if (stages)
      stages->emplace_back("order " + std::to_string(n) + " magnitude least squares", seconds_since(t));
    const Rows h = refine(fit, p, n, m.refine);
    sets.order[static_cast<size_t>(n - 1)] = pack(h, n);
    if (stages)
      stages->emplace_back("order " + std::to_string(n) + " refinement and packing", seconds_since(t));
  }
  return sets;
}

}  // namespace

// The record borrows its pointers from the q29 vectors, so it is valid only while this Sets lives
// and those vectors are not reallocated.
ambifix_amb_filter_sets Sets::record() const {
  ambifix_amb_filter_sets r{};
  r.size = sizeof r;
  for (size_t i = 0; i < 4; ++i) {
    r.pair_count[i] = order[i].pair_count;
    r.set[i] = order[i].q29.data();
  }
  return r;
}

Sets build_sets(const Hrirs &hrirs, std::vector<std::string> *notes) {
  const Prepared p = prepare(hrirs, notes);
  return fit_sets(p);
}

// ---- the positional set -----------------------------------------------------------------------

namespace {

// A ring covers azimuths from 0 up to at most 180 degrees: a step of 5 needs 37 pairs. At
// elevation 50 the 23 pairs end at 176, because 45 points a turn leave none at 180.
struct Ring {
  int elevation;
  double step;
  int pairs;
};
constexpr Ring kRings[18] = {
    {-40, 360.0 / 56, 29}, {-30, 6, 31}, {-20, 5, 37}, {-10, 5, 37}, {0, 5, 37},  {10, 5, 37},
    {20, 5, 37},           {30, 6, 31},  {32, 6, 31},  {34, 6, 31},  {36, 6, 31}, {38, 6, 31},
    {40, 360.0 / 56, 29},  {50, 8, 23},  {60, 10, 19}, {70, 15, 13}, {80, 30, 7}, {90, 360, 1}};
// Elevation and number of evenly spaced azimuths in each measured ring; the counts add up to the
// 710 directions KemarGrid insists on.
constexpr int kMeasured[14][2] = {{-40, 56}, {-30, 60}, {-20, 72}, {-10, 72}, {0, 72},  {10, 72}, {20, 72},
                                  {30, 60},  {40, 56},  {50, 45},  {60, 36},  {70, 24}, {80, 12}, {90, 1}};
constexpr double kPositionalGain = 0.5;  // the natural peak (about 4.1) does not fit Q29

bool measured(int elevation) {
  for (const auto &m : kMeasured)
    if (m[0] == elevation) return true;
  return false;
}

// Band-limited circular delay of x by `delay` samples on an n-point grid (n outputs).
std::vector<double> shift(const double *x, size_t len, double delay, int n) {
  const Fft fft(n);
  std::vector<cplx> X(static_cast<size_t>(n / 2 + 1));
  fft.forward(x, len, X.data());
  // A delay is a phase that grows with frequency; a negative one advances the signal. What passes
  // one end of the grid comes back at the other.
  for (size_t k = 0; k < X.size(); ++k)
    X[k] *= std::polar(1.0, -2 * kPi * static_cast<double>(k) * delay / n);
  std::vector<double> y(static_cast<size_t>(n));
  fft.inverse(X.data(), y.data());
  return y;
}

// Two responses mixed with each one's onset removed before and the mixed onset restored after.
std::vector<double> aligned_mix(const std::vector<double> &a, const std::vector<double> &b, double wa,
                                double wb) {
  constexpr int kGrid = 2048;
  // Mixing without alignment would leave two separate onsets. With weights 0.75 and 0.25 and
  // onsets at 30 and 34, both are moved to 0, mixed, then delayed by 31. Each input must hold at
  // least the 256 samples searched here.
  const double ta = onset(a.data(), 256), tb = onset(b.data(), 256);
  const auto sa = shift(a.data(), a.size(), -ta, kGrid), sb = shift(b.data(), b.size(), -tb, kGrid);
  std::vector<double> mix(kGrid);
  for (int i = 0; i < kGrid; ++i)
    mix[static_cast<size_t>(i)] = wa * sa[static_cast<size_t>(i)] + wb * sb[static_cast<size_t>(i)];
  auto out = shift(mix.data(), mix.size(), wa * ta + wb * tb, kGrid);
  out.resize(a.size());
  return out;
}

// Looks up directions by elevation and azimuth. It keeps a reference to the Prepared it was built
// from, which must outlive it.
class KemarGrid {
 public:
  explicit KemarGrid(const Prepared &p) : p_(p) {
    for (size_t d = 0; d < p.grid.dirs; ++d) {
      const double e = p.grid.el[d];
      if (std::fabs(e - std::round(e)) > 1e-6)
        throw Error("not the MIT KEMAR grid: elevation " + std::to_string(e));
      index_[key(static_cast<int>(std::round(e)), p.grid.az[d])] = d;
    }
    // The lookups throw if an expected direction is missing, and the size test then rules out
    // extra ones. Repeated directions share a key, so they count once and the last one wins.
    for (const auto &m : kMeasured)
      for (int j = 0; j < m[1]; ++j) find(m[0], j * 360.0 / m[1]);
    if (index_.size() != 710)
      throw Error("not the MIT KEMAR grid: " + std::to_string(index_.size()) + " directions");
  }
  size_t find(int elevation, double azimuth) const {
    const auto it = index_.find(key(elevation, azimuth));
    if (it == index_.end())
      throw Error("not the MIT KEMAR grid: no direction at elevation " + std::to_string(elevation) +
                  ", azimuth " + std::to_string(azimuth));
    return it->second;
  }
  // Full-length left-ear response at an azimuth of a measured ring; between measured
  // azimuths, the aligned mix of the two neighbours.
  std::vector<double> ring_response(int elevation, double azimuth) const {
    // The elevation must be one of kMeasured, or count stays 0 and the step is infinite.
    int count = 0;
    for (const auto &m : kMeasured)
      if (m[0] == elevation) count = m[1];
    const double step = 360.0 / count;
    double az = std::fmod(azimuth, 360.0);
    if (az < 0) az += 360.0;
    const double pos = az / step;
    // The addend lets a position just short of a measured point count as that point; frac is then
    // slightly negative and the response is returned unmixed. At elevation 40, azimuth 6 is
    // position 0.933, so the neighbours at 0 and 6.43 degrees weigh 0.067 and 0.933.
    const int i0 = static_cast<int>(std::floor(pos + 1e-9));
    const double frac = pos - i0;
    const auto a = left(find(elevation, (i0 % count) * step));
    if (frac < 1e-9) return a;
    return aligned_mix(a, left(find(elevation, ((i0 + 1) % count) * step)), 1 - frac, frac);
  }

 private:
  static long long key(int elevation, double azimuth) {
    double a = std::fmod(azimuth, 360.0);
    if (a < 0) a += 360.0;
    // Rounding to 1e-4 degree lets computed azimuths match those read from the data, and an angle
    // that rounds up to 360 becomes 0. Elevation -40 with azimuth 6.428571 gives 6000064286; q
    // stays below 1e8, so elevations cannot collide.
    long long q = std::llround(a * 1e4);
    if (q == 3600000) q = 0;
    return static_cast<long long>(elevation + 100) * 100000000LL + q;
  }
  std::vector<double> left(size_t d) const {
    const auto row = p_.full.row(static_cast<Eigen::Index>(2 * d));
    return std::vector<double>(row.data(), row.data() + row.size());
  }
  const Prepared &p_;
  std::map<long long, size_t> index_;
};

std::vector<int32_t> positional_set(const Prepared &p) {
  const KemarGrid grid(p);
  const auto &fw = fade_window();
  std::vector<int32_t> out;
  out.reserve(492 * 512);
  std::vector<double> P(kTaps), Q(kTaps);
  for (const Ring &ring : kRings)
    for (int i = 0; i < ring.pairs; ++i) {
      const double a = i * ring.step;
      if (measured(ring.elevation)) {
        const auto q = p.cut.row(static_cast<Eigen::Index>(2 * grid.find(ring.elevation, a)));
        const auto pp = p.cut.row(static_cast<Eigen::Index>(2 * grid.find(ring.elevation, 360.0 - a)));
        Q.assign(q.data(), q.data() + kTaps);
        P.assign(pp.data(), pp.data() + kTaps);
      } else {
        // The left ear at a and at 360 - a (the two ears of the direction at a), mixed from the
        // 30 and 40 degree rings, with the low end of a measured pair.
        const double w_hi = (ring.elevation - 30) / 10.0;
        Rows pair(2, kTaps);
        for (int e = 0; e < 2; ++e) {
          const double az = e == 0 ? a : 360.0 - a;
          const auto m = aligned_mix(grid.ring_response(30, az), grid.ring_response(40, az), 1 - w_hi, w_hi);
          for (int t = 0; t < kTaps; ++t) pair(e, t) = m[static_cast<size_t>(t)] * fw[static_cast<size_t>(t)];
        }
        const Rows fixed = LowEnd(pair, p.centre).apply(p.low_correction);
        for (int t = 0; t < kTaps; ++t)
          Q[static_cast<size_t>(t)] = fixed(0, t), P[static_cast<size_t>(t)] = fixed(1, t);
      }
      // Here a and 360 - a are the same direction, so both ears must be identical. The tolerance
      // is there because a is a product of a possibly inexact step.
      if (i == 0 || std::fabs(a - 180.0) < 1e-6 || ring.elevation == 90) P = Q;  // the median plane
      const size_t at = out.size();
      out.resize(at + 512);
      // P, the response at 360 - a, comes first and Q second. The limit allows nearly the full Q29
      // range, just under 4.0, since nothing is negated afterwards.
      to_q29(P.data(), kPositionalGain, &out[at], 2147483647.0);
      to_q29(Q.data(), kPositionalGain, &out[at + 256], 2147483647.0);
    }
  return out;
}

}  // namespace

// The positional set is built before the slower-to-reach order fits, so an unsuitable grid throws
// before any fitting. Notes from prepare are dropped here, and fit_sets times its own stages with
// a fresh clock.
Tables build_tables(const Hrirs &hrirs) {
  Tables t;
  auto clock = std::chrono::steady_clock::now();
  const Prepared p = prepare(hrirs, nullptr);
  t.stages.emplace_back("resampling, equalisation, trim, low end", seconds_since(clock));
  t.positional = positional_set(p);
  t.stages.emplace_back("positional set", seconds_since(clock));
  t.sets = fit_sets(p, &t.stages);
  t.flat_lo_db = p.flat_lo;
  t.flat_hi_db = p.flat_hi;
  return t;
}

}  // namespace ambifix::hrtf
