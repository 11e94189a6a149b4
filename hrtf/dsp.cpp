/*
 * Real transforms and the signal helpers built on them. An Fft object borrows a pair of plans from
 * a process-wide cache filled under a mutex, and each transform runs in aligned buffers owned by
 * the calling thread, so caller arrays need no alignment. Smoothing keeps its own locked cache of
 * bin ranges per transform size. Minimum phase and onset detection go through Fft, while
 * resampling hands all rows to libsoxr in one call.
 */
#include "dsp.h"

#include <fftw3.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "hrtf.h"

namespace ambifix::hrtf::detail {

namespace {

struct Plans {
  fftw_plan r2c, c2r;
  int n;
};

// Aligned buffers for one size, one set per thread.
struct Buffers {
  double *x = nullptr;
  fftw_complex *X = nullptr;
  int n = 0;
  ~Buffers() {
    fftw_free(x);
    fftw_free(X);
  }
};
Buffers &buffers(int n) {
  thread_local std::map<int, Buffers> all;
  // A new entry starts with a null x, which triggers the allocation below. Map nodes don't move,
  // so the returned reference survives later insertions for other sizes.
  Buffers &b = all[n];
  if (!b.x) {
    b.n = n;
    b.x = fftw_alloc_real(static_cast<size_t>(n));
    b.X = fftw_alloc_complex(static_cast<size_t>(n / 2 + 1));
  }
  return b;
}

// FFTW's planner is not thread-safe; plans are made once per size and kept until exit.
struct PlanCache {
  std::mutex lock;
  std::map<int, Plans> plans;
  ~PlanCache() {
    for (auto &[n, p] : plans) {
      fftw_destroy_plan(p.r2c);
      fftw_destroy_plan(p.c2r);
    }
  }
};

Plans plans_for(int n) {
  static PlanCache cache_holder;
  std::lock_guard<std::mutex> hold(cache_holder.lock);
  auto &cache = cache_holder.plans;
  auto it = cache.find(n);
  if (it != cache.end()) return it->second;
  // Scratch arrays for planning. The transforms run on other arrays, which FFTW permits if their
  // alignment matches; both come from its allocator.
  double *x = fftw_alloc_real(static_cast<size_t>(n));
  fftw_complex *X = fftw_alloc_complex(static_cast<size_t>(n / 2 + 1));
  const unsigned flags = FFTW_ESTIMATE;
  Plans p{fftw_plan_dft_r2c_1d(n, x, X, flags), fftw_plan_dft_c2r_1d(n, X, x, flags | FFTW_DESTROY_INPUT), n};
  fftw_free(x);
  fftw_free(X);
  if (!p.r2c || !p.c2r) throw Error("FFTW could not plan a transform of " + std::to_string(n) + " points");
  cache.emplace(n, p);
  return p;
}

}  // namespace

Fft::Fft(int n) : n_(n) {
  const Plans p = plans_for(n);
  // Borrowed handles: the cache destroys the plans at exit, so copying an Fft is cheap and it
  // needs no destructor.
  r2c_ = p.r2c;
  c2r_ = p.c2r;
}

void Fft::forward(const double *x, size_t len, cplx *X) const {
  Buffers &b = buffers(n_);
  const size_t m = std::min(len, static_cast<size_t>(n_));
  std::copy(x, x + m, b.x);
  std::fill(b.x + m, b.x + n_, 0.0);
  fftw_execute_dft_r2c(static_cast<fftw_plan>(r2c_), b.x, b.X);
  std::memcpy(static_cast<void *>(X), b.X, sizeof(fftw_complex) * static_cast<size_t>(n_ / 2 + 1));
}

void Fft::inverse(const cplx *X, double *x) const {
  Buffers &b = buffers(n_);
  // The complex-to-real plan may overwrite its input, so it runs on a copy and the caller's const
  // spectrum stays intact.
  std::memcpy(b.X, static_cast<const void *>(X), sizeof(fftw_complex) * static_cast<size_t>(n_ / 2 + 1));
  b.X[0][1] = 0;
  b.X[n_ / 2][1] = 0;
  fftw_execute_dft_c2r(static_cast<fftw_plan>(c2r_), b.X, b.x);
  const double s = 1.0 / n_;
  for (int i = 0; i < n_; ++i) x[i] = b.x[i] * s;
}

std::vector<double> resample_to_48k(const std::vector<double> &x, size_t rows, size_t len, double rate,
                                    size_t *out_len) {
  // The small offset stops rounding error from adding a sample when the ratio is exact: 441
  // samples at 44100 Hz give 480, not 481.
  const size_t olen = static_cast<size_t>(std::ceil(static_cast<double>(len) * kFs / rate - 1e-9));
  *out_len = olen;
  std::vector<double> out(rows * olen, 0.0);
  // All rows as the channels of one stream (split buffers): the filter is designed once.
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_S, SOXR_FLOAT64_S);
  const soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, SOXR_LINEAR_PHASE);
  std::vector<const double *> in(rows);
  std::vector<double *> o(rows);
  for (size_t r = 0; r < rows; ++r) in[r] = x.data() + r * len, o[r] = out.data() + r * olen;
  size_t done = 0;
  const soxr_error_t err = soxr_oneshot(rate, kFs, static_cast<unsigned>(rows), in.data(), len, nullptr,
                                        o.data(), olen, &done, &io, &q, nullptr);
  if (err) throw Error(std::string("resampling failed: ") + err);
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
    // The lock covers lookup and insertion. The pointer taken from the entry stays valid after
    // release, because entries are never erased and map nodes don't move.
    std::lock_guard<std::mutex> hold(lock);
    auto it = cache.find(nfft);
    if (it == cache.end()) {
      const int nb = nfft / 2 + 1;
      Edges ed{std::vector<int>(nb), std::vector<int>(nb)};
      std::vector<double> f(nb);
      for (int k = 0; k < nb; ++k) f[k] = k * kFs / nfft;
      const double down = std::pow(2.0, -1.0 / 6), up = std::pow(2.0, 1.0 / 6);
      for (int k = 0; k < nb; ++k) {
        // Bins lo up to but excluding hi fall within a sixth of an octave. With nfft 1024, bin 10
        // spans 8.91 to 11.22 bins, so lo is 9 and hi is 12. Near Nyquist the range is cut short
        // and the divisor shrinks with it.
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
  // Running sums, c[k] holding the power of bins below k, make each average one subtraction
  // however wide its range.
  c.assign(static_cast<size_t>(nb) + 1, 0.0);
  for (int k = 0; k < nb; ++k) c[k + 1] = c[k] + power[k];
  for (int k = 0; k < nb; ++k) out[k] = (c[e->hi[k]] - c[e->lo[k]]) / (e->hi[k] - e->lo[k]);
}

std::vector<cplx> minimum_phase(const std::vector<double> &mag, int nfft) {
  const Fft fft(nfft);
  const int nb = nfft / 2 + 1;
  std::vector<cplx> L(nb);
  // Every magnitude must be above zero, since an infinite logarithm would spread through the whole
  // cepstrum.
  for (int k = 0; k < nb; ++k) L[k] = std::log(mag[k]);
  std::vector<double> c(nfft), fold(nfft, 0.0);
  fft.inverse(L.data(), c.data());
  fold[0] = c[0];
  // Doubling the positive-time half and leaving the negative half zero keeps the log magnitude as
  // the real part and makes the imaginary part the minimum phase. Entries 0 and nfft/2 are their
  // own mirror images, so they aren't doubled.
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
    // Runs from about 0.991 at tap 112 to 0.009 at tap 127.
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
  // Bins above n/2 stay zero, which is what interpolates. The inverse's scaling leaves y 16 times
  // too small, harmless because the threshold is relative to the peak.
  std::vector<cplx> X(static_cast<size_t>(n * kUp / 2 + 1), 0.0);
  fft.forward(x, len, X.data());
  X[n / 2] = 0.0;  // the Nyquist bin has no unique interpolation
  std::vector<double> y(static_cast<size_t>(n * kUp));
  fine.inverse(X.data(), y.data());
  const size_t m = len * kUp;
  double peak = 0;
  for (size_t i = 0; i < m; ++i) peak = std::max(peak, std::fabs(y[i]));
  // For silent input the threshold is zero, so the first sample meets it and the onset is 0.
  const double thr = 0.2 * peak;
  for (size_t i = 0; i < m; ++i)
    if (std::fabs(y[i]) >= thr) return static_cast<double>(i) / kUp;
  return 0.0;
}

}  // namespace ambifix::hrtf::detail
