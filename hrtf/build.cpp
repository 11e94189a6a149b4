#include <cmath>
#include <map>

#include "fit.h"
#include "hrtf.h"

namespace ambifix::hrtf {

using namespace detail;

namespace {

// The stereo render matrix (Q31): left-ear weights then right-ear weights, ACN order.
constexpr uint32_t kStereoMatrixQ31[50] = {
    0x52CE464A, 0x3A1CAC08, 0xFFFF693D, 0x009B2738, 0x1FAB2181, 0xFFF84622, 0x0319DECE,
    0x0000E371, 0x000B5675, 0x05C6C11A, 0xFFFFB37F, 0xFC1BE2B5, 0xFFFF4BB6, 0xFFBB7663,
    0xFFFFF567, 0xFFFC281A, 0x003E0BD4, 0xFFFF5F3B, 0xFFD41FA7, 0x00009AB2, 0xFFFB42C1,
    0x00008D01, 0xFFFF0CA8, 0x000116A7, 0x0001D017,
    0x52CE9A2C, 0xC5E44FA0, 0x0001B026, 0x0094D438, 0xE05AC472, 0xFFFBE1A3, 0x03167664,
    0x000550B7, 0x0006245C, 0xFA38A7E7, 0x000486CD, 0x03E9EA14, 0xFFFB40E9, 0xFFBA1611,
    0x0001E18C, 0xFFF5688D, 0xFFC0D116, 0xFFFFF4E8, 0x002E8046, 0x00011A70, 0xFFFC573F,
    0x0000918D, 0x00015D0D, 0x0002E314, 0xFFFF6C40,
};

double matrix_weight(int i) { return static_cast<int32_t>(kStereoMatrixQ31[i]) / 2147483648.0; }

// Mean over the 1/3-octave bands (100 Hz .. 16 kHz, 8192-point grid) of the level of a diffuse
// field through left-ear filters and their mirror; a degree-n channel carries 1/(2n+1) of it.
double diffuse_level_db(const Rows &left) {
  const Fft fft(8192);
  const int nb = 4097;
  std::vector<cplx> X(nb);
  std::vector<double> p(23, 0.0);
  for (Eigen::Index c = 0; c < left.rows(); ++c) {
    const int n = static_cast<int>(std::floor(std::sqrt(static_cast<double>(c)) + 1e-9));
    fft.forward(left.row(c).data(), static_cast<size_t>(left.cols()), X.data());
    for (int b = 0; b < 23; ++b) {
      const double fc = 1000.0 * std::pow(2.0, (b - 10) / 3.0);
      const double lo = fc * std::pow(2.0, -1.0 / 6), hi = fc * std::pow(2.0, 1.0 / 6);
      double s = 0;
      int cnt = 0;
      for (int k = 0; k < nb; ++k) {
        const double f = k * kFs / 8192;
        if (f >= lo && f < hi) s += std::norm(X[k]), ++cnt;
      }
      p[b] += s / cnt / (2 * n + 1);   // both ears alike: the mirror keeps each band's power
    }
  }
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
  return 10 * std::log10(0.5 * s);
}

// Packed 256-point spectrum of a 128-tap response in Q29: (H[0], H[128]), then H[1 .. 127].
void to_q29(const double *h, double gain, int32_t *out, double limit) {
  const Fft fft(256);
  std::vector<cplx> H(129);
  fft.forward(h, kTaps, H.data());
  auto q = [&](double v) {
    const double r = std::floor(v * gain * 536870912.0 + 0.5);
    if (!(std::fabs(r) <= limit)) throw Error("a filter value lies beyond what Q29 holds for the engine");
    return static_cast<int32_t>(r);
  };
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
  s.gain_db = std::nearbyint((matrix_level_db(nch) - diffuse_level_db(left)) * 100) / 100;
  const double gain = std::pow(10.0, s.gain_db / 20);
  s.q29.resize(static_cast<size_t>(nch) * 512);
  for (int c = 0; c < nch; ++c) {
    int32_t *p = &s.q29[static_cast<size_t>(c) * 512];
    to_q29(left.row(c).data(), gain, p, 1073741824.0);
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
    case 3:
      m.refine.lf_weight = 5.0;
      break;
    default:
      break;
  }
  return m;
}

Sets fit_sets(const Prepared &p) {
  Sets sets;
  for (int n = 1; n <= 4; ++n) {
    const OrderMethod m = method_for(n);
    const Rows h = refine(magls_fit(p, n, m.fit), p, n, m.refine);
    sets.order[static_cast<size_t>(n - 1)] = pack(h, n);
  }
  return sets;
}

}  // namespace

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

}  // namespace ambifix::hrtf
