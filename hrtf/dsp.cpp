#include "dsp.h"

#include <fftw3.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "hrtf.h"

namespace ambifix::hrtf::detail {

namespace {

struct Plans {
  fftw_plan r2c, c2r;
};

// FFTW's planner is not thread-safe; plans are made once per size and kept.
Plans plans_for(int n) {
  static std::mutex lock;
  static std::map<int, Plans> cache;
  std::lock_guard<std::mutex> hold(lock);
  auto it = cache.find(n);
  if (it != cache.end()) return it->second;
  std::vector<double> x(static_cast<size_t>(n));
  std::vector<fftw_complex> X(static_cast<size_t>(n / 2 + 1));
  const unsigned flags = FFTW_ESTIMATE | FFTW_NO_SIMD | FFTW_UNALIGNED;
  Plans p{fftw_plan_dft_r2c_1d(n, x.data(), X.data(), flags),
          fftw_plan_dft_c2r_1d(n, X.data(), x.data(), flags | FFTW_DESTROY_INPUT)};
  if (!p.r2c || !p.c2r) throw Error("FFTW could not plan a transform of " + std::to_string(n) + " points");
  cache.emplace(n, p);
  return p;
}

}  // namespace

Fft::Fft(int n) : n_(n) {
  const Plans p = plans_for(n);
  r2c_ = p.r2c;
  c2r_ = p.c2r;
}

void Fft::forward(const double *x, size_t len, cplx *X) const {
  thread_local std::vector<double> buf;
  buf.assign(static_cast<size_t>(n_), 0.0);
  std::copy(x, x + std::min(len, static_cast<size_t>(n_)), buf.begin());
  fftw_execute_dft_r2c(static_cast<fftw_plan>(r2c_), buf.data(), reinterpret_cast<fftw_complex *>(X));
}

void Fft::inverse(const cplx *X, double *x) const {
  thread_local std::vector<cplx> buf;
  buf.assign(X, X + n_ / 2 + 1);
  buf.front() = buf.front().real();
  buf.back() = buf.back().real();
  fftw_execute_dft_c2r(static_cast<fftw_plan>(c2r_), reinterpret_cast<fftw_complex *>(buf.data()), x);
  const double s = 1.0 / n_;
  for (int i = 0; i < n_; ++i) x[i] *= s;
}

std::vector<double> resample_to_48k(const std::vector<double> &x, size_t rows, size_t len,
                                    double rate, size_t *out_len) {
  const size_t olen = static_cast<size_t>(std::ceil(static_cast<double>(len) * kFs / rate - 1e-9));
  *out_len = olen;
  std::vector<double> out(rows * olen, 0.0);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
  const soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, SOXR_LINEAR_PHASE);
  soxr_error_t err = nullptr;
  std::unique_ptr<soxr, void (*)(soxr_t)> r(soxr_create(rate, kFs, 1, &err, &io, &q, nullptr), soxr_delete);
  if (err || !r) throw Error(std::string("the resampler refused the rate: ") + (err ? err : "?"));
  for (size_t row = 0; row < rows; ++row) {
    soxr_clear(r.get());
    double *o = out.data() + row * olen;
    size_t done = 0, got = 0;
    err = soxr_process(r.get(), x.data() + row * len, len, &done, o, olen, &got);
    size_t total = got;
    while (!err && total < olen) {   // flush the filter's tail
      err = soxr_process(r.get(), nullptr, 0, nullptr, o + total, olen - total, &got);
      if (got == 0) break;
      total += got;
    }
    if (err) throw Error(std::string("resampling failed: ") + err);
  }
  return out;
}

void third_octave_smooth(const double *power, int nfft, double *out) {
  struct Edges {
    std::vector<int> lo, hi;
  };
  static std::mutex lock;
  static std::map<int, Edges> cache;
  const Edges *e;
  {
    std::lock_guard<std::mutex> hold(lock);
    auto it = cache.find(nfft);
    if (it == cache.end()) {
      const int nb = nfft / 2 + 1;
      Edges ed{std::vector<int>(nb), std::vector<int>(nb)};
      std::vector<double> f(nb);
      for (int k = 0; k < nb; ++k) f[k] = k * kFs / nfft;
      const double down = std::pow(2.0, -1.0 / 6), up = std::pow(2.0, 1.0 / 6);
      for (int k = 0; k < nb; ++k) {
        ed.lo[k] = static_cast<int>(std::lower_bound(f.begin(), f.end(), f[k] * down) - f.begin());
        ed.hi[k] = static_cast<int>(std::upper_bound(f.begin(), f.end(), f[k] * up) - f.begin());
      }
      ed.lo[0] = 0;
      ed.hi[0] = 1;
      it = cache.emplace(nfft, std::move(ed)).first;
    }
    e = &it->second;
  }
  const int nb = nfft / 2 + 1;
  thread_local std::vector<double> c;
  c.assign(static_cast<size_t>(nb) + 1, 0.0);
  for (int k = 0; k < nb; ++k) c[k + 1] = c[k] + power[k];
  for (int k = 0; k < nb; ++k) out[k] = (c[e->hi[k]] - c[e->lo[k]]) / (e->hi[k] - e->lo[k]);
}

std::vector<cplx> minimum_phase(const std::vector<double> &mag, int nfft) {
  const Fft fft(nfft);
  const int nb = nfft / 2 + 1;
  std::vector<cplx> L(nb);
  for (int k = 0; k < nb; ++k) L[k] = std::log(mag[k]);
  std::vector<double> c(nfft), fold(nfft, 0.0);
  fft.inverse(L.data(), c.data());
  fold[0] = c[0];
  for (int i = 1; i < nfft / 2; ++i) fold[i] = 2 * c[i];
  fold[nfft / 2] = c[nfft / 2];
  std::vector<cplx> out(nb);
  fft.forward(fold.data(), fold.size(), out.data());
  for (auto &v : out) v = std::exp(v);
  return out;
}

const std::vector<double> &fade_window() {
  static const std::vector<double> w = [] {
    std::vector<double> v(kTaps, 1.0);
    for (int i = 0; i < kFade; ++i) v[kTaps - kFade + i] = 0.5 * (1 + std::cos(kPi * (i + 1) / (kFade + 1)));
    return v;
  }();
  return w;
}

double onset(const double *x, size_t len) {
  constexpr int kUp = 16;
  int n = 1;
  while (static_cast<size_t>(n) < 2 * len) n *= 2;
  const Fft fft(n), fine(n * kUp);
  std::vector<cplx> X(static_cast<size_t>(n * kUp / 2 + 1), 0.0);
  fft.forward(x, len, X.data());
  X[n / 2] = 0.0;  // the Nyquist bin has no unique interpolation
  std::vector<double> y(static_cast<size_t>(n * kUp));
  fine.inverse(X.data(), y.data());
  const size_t m = len * kUp;
  double peak = 0;
  for (size_t i = 0; i < m; ++i) peak = std::max(peak, std::fabs(y[i]));
  const double thr = 0.2 * peak;
  for (size_t i = 0; i < m; ++i)
    if (std::fabs(y[i]) >= thr) return static_cast<double>(i) / kUp;
  return 0.0;
}

}  // namespace ambifix::hrtf::detail
