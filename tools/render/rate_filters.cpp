#include "rate_filters.h"

#include <fftw3.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace ambifix_render {

namespace {

constexpr int kTaps = 128;       // taps of every response
constexpr int kSize = 256;       // transform size the spectra belong to
constexpr int kPairWords = 512;  // int32 of one pair: two filters of 128 complex values
constexpr double kQ29 = 536870912.0;
constexpr double kLimit = 1073741824.0;  // the engine takes values within +-2.0

// The two real transforms of size 256, planned once per conversion.
class Transforms {
 public:
  Transforms()
      : time_(fftw_alloc_real(kSize)),
        freq_(fftw_alloc_complex(kSize / 2 + 1)),
        inverse_(fftw_plan_dft_c2r_1d(kSize, freq_, time_, FFTW_ESTIMATE)),
        forward_(fftw_plan_dft_r2c_1d(kSize, time_, freq_, FFTW_ESTIMATE)) {
    if (time_ == nullptr || freq_ == nullptr || inverse_ == nullptr || forward_ == nullptr) {
      release();
      throw std::runtime_error("cannot plan the filter transforms");
    }
  }
  ~Transforms() { release(); }
  Transforms(const Transforms &) = delete;
  Transforms &operator=(const Transforms &) = delete;

  // One packed Q29 filter (128 complex values) to its 256 taps.
  void to_taps(const int32_t *f, double *taps) {
    freq_[0][0] = f[0] / kQ29;
    freq_[0][1] = 0;
    freq_[kSize / 2][0] = f[1] / kQ29;
    freq_[kSize / 2][1] = 0;
    for (int k = 1; k < kSize / 2; ++k) {
      freq_[k][0] = f[2 * k] / kQ29;
      freq_[k][1] = f[2 * k + 1] / kQ29;
    }
    fftw_execute(inverse_);
    for (int n = 0; n < kSize; ++n) taps[n] = time_[n] / kSize;
  }
  // 128 taps (zero after them) to one packed Q29 filter, rounded to the nearest value.
  void to_filter(const double *taps, int32_t *f) {
    std::copy(taps, taps + kTaps, time_);
    std::fill(time_ + kTaps, time_ + kSize, 0.0);
    fftw_execute(forward_);
    auto q = [](double v) {
      return static_cast<int32_t>(std::llround(std::clamp(v * kQ29, -kLimit, kLimit)));
    };
    f[0] = q(freq_[0][0]);
    f[1] = q(freq_[kSize / 2][0]);
    for (int k = 1; k < kSize / 2; ++k) {
      f[2 * k] = q(freq_[k][0]);
      f[2 * k + 1] = q(freq_[k][1]);
    }
  }

 private:
  void release() {
    if (forward_ != nullptr) fftw_destroy_plan(forward_);
    if (inverse_ != nullptr) fftw_destroy_plan(inverse_);
    fftw_free(freq_);
    fftw_free(time_);
  }
  double *time_;
  fftw_complex *freq_;
  fftw_plan inverse_, forward_;
};

// The 128 taps at `rate` whose response is closest, in least squares over a dense grid, to the
// 48 kHz response up to 0.907 of the new Nyquist frequency (20 kHz at 44.1 kHz), and weighted
// 40 dB less above, where only a converter's transition band would be. Resampling each response
// instead loses the resampling filter's ringing before the first tap and misses by about -45 dB
// below 20 kHz; the fit misses by about -75 dB. One factorisation serves every filter.
class RateFit {
 public:
  explicit RateFit(int rate) : at48_(2 * kGrid, kTaps) {
    Eigen::MatrixXd a(2 * kGrid, kTaps);
    const double nyquist = rate / 2.0, top = nyquist * (20000.0 / 22050.0), stop_weight = 0.01;
    for (int i = 0; i < kGrid; ++i) {
      const double hz = nyquist * i / (kGrid - 1), w = hz <= top ? 1.0 : stop_weight;
      for (int n = 0; n < kTaps; ++n) {
        const double p = -2 * M_PI * hz * n / rate, p48 = -2 * M_PI * hz * n / kFilterRate;
        a(i, n) = w * std::cos(p);
        a(kGrid + i, n) = w * std::sin(p);
        at48_(i, n) = w * std::cos(p48);
        at48_(kGrid + i, n) = w * std::sin(p48);
      }
    }
    qr_.compute(a);
  }
  std::vector<int32_t> convert(const int32_t *set, int pairs) const {
    const int nf = 2 * pairs;
    std::vector<int32_t> out(static_cast<size_t>(pairs) * kPairWords);
    Transforms t;
    Eigen::MatrixXd h48(kTaps, nf);
    std::vector<double> taps(kSize);
    for (int f = 0; f < nf; ++f) {
      t.to_taps(set + static_cast<size_t>(f) * kPairWords / 2, taps.data());
      for (int n = 0; n < kTaps; ++n) h48(n, f) = taps[n];  // the taps past 128 are zero
    }
    // Frequency responses are matched as they are: the gains need no scaling for the rate.
    const Eigen::MatrixXd fit = qr_.solve(at48_ * h48);
    for (int f = 0; f < nf; ++f) {
      for (int n = 0; n < kTaps; ++n) taps[n] = fit(n, f);
      t.to_filter(taps.data(), out.data() + static_cast<size_t>(f) * kPairWords / 2);
    }
    return out;
  }

 private:
  static constexpr int kGrid =
      513;  // frequencies from 0 to the new Nyquist frequency, 43 Hz apart at 44.1 kHz
  Eigen::MatrixXd at48_;
  Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr_;
};

void check_rate(int rate, int pairs) {
  if (rate < 8000 || rate > kFilterRate || pairs < 1 || pairs > 25)
    throw std::invalid_argument("filter sets convert to rates from 8000 to 48000 Hz");
}

std::vector<int32_t> convert_with(const RateFit *fit, const int32_t *set, int pairs, int rate) {
  check_rate(rate, pairs);
  if (rate == kFilterRate) return std::vector<int32_t>(set, set + static_cast<size_t>(pairs) * kPairWords);
  return fit != nullptr ? fit->convert(set, pairs) : RateFit(rate).convert(set, pairs);
}

}  // namespace

std::vector<int32_t> convert_filter_set(const int32_t *set, int pairs, int rate) {
  return convert_with(nullptr, set, pairs, rate);
}

RateFilterSets::RateFilterSets(const ambifix_amb_filter_sets &from, int rate) {
  record_.size = sizeof record_;
  check_rate(rate, 1);
  std::optional<RateFit> fit;
  if (rate != kFilterRate) fit.emplace(rate);
  std::map<std::pair<const int32_t *, int>, size_t> made;
  data_.reserve(4);
  for (int n = 0; n < 4; ++n) {
    const int32_t *set = from.set[n];
    const int pairs = static_cast<int>(from.pair_count[n]);
    auto it = made.find({set, pairs});
    if (it == made.end()) {
      data_.push_back(convert_with(fit ? &*fit : nullptr, set, pairs, rate));
      it = made.emplace(std::make_pair(set, pairs), data_.size() - 1).first;
    }
    record_.pair_count[n] = from.pair_count[n];
    record_.set[n] = data_[it->second].data();
  }
}

}  // namespace ambifix_render
