#include "rate_filters.h"

#include <fftw3.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <map>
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
      : time_(fftw_alloc_real(kSize)), freq_(fftw_alloc_complex(kSize / 2 + 1)),
        inverse_(fftw_plan_dft_c2r_1d(kSize, freq_, time_, FFTW_ESTIMATE)),
        forward_(fftw_plan_dft_r2c_1d(kSize, time_, freq_, FFTW_ESTIMATE)) {
    if (time_ == nullptr || freq_ == nullptr || inverse_ == nullptr || forward_ == nullptr) {
      release();
      throw std::runtime_error("cannot plan the filter transforms");
    }
  }
  ~Transforms() { release(); }
  Transforms(const Transforms&) = delete;
  Transforms& operator=(const Transforms&) = delete;

  // One packed Q29 filter (128 complex values) to its 256 taps.
  void to_taps(const int32_t* f, double* taps) {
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
  void to_filter(const double* taps, int32_t* f) {
    std::copy(taps, taps + kTaps, time_);
    std::fill(time_ + kTaps, time_ + kSize, 0.0);
    fftw_execute(forward_);
    auto q = [](double v) { return static_cast<int32_t>(std::llround(std::clamp(v * kQ29, -kLimit, kLimit))); };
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
  double* time_;
  fftw_complex* freq_;
  fftw_plan inverse_, forward_;
};

}  // namespace

std::vector<int32_t> convert_filter_set(const int32_t* set, int pairs, int rate) {
  if (rate < 8000 || rate > kFilterRate || pairs < 1 || pairs > 25)
    throw std::invalid_argument("filter sets convert to rates from 8000 to 48000 Hz");
  const int nf = 2 * pairs;
  std::vector<int32_t> out(static_cast<size_t>(pairs) * kPairWords);
  if (rate == kFilterRate) {
    std::copy(set, set + out.size(), out.begin());
    return out;
  }
  Transforms t;
  // Every filter is one channel of a single conversion. The responses are followed by zeros
  // that make the result at least 128 taps long, so the converter's own ringing past their end
  // is kept up to the cut.
  const size_t in_len = std::max<size_t>(kSize, (kTaps + 16) * kFilterRate / rate);
  std::vector<double> in(in_len * nf), taps(kSize);
  for (int f = 0; f < nf; ++f) {
    t.to_taps(set + static_cast<size_t>(f) * kPairWords / 2, taps.data());
    for (int n = 0; n < kTaps; ++n) in[static_cast<size_t>(n) * nf + f] = taps[n];
  }
  const size_t room = in_len;
  std::vector<double> conv(room * nf);
  size_t done = 0;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_32_BITQ, 0);
  const soxr_error_t err = soxr_oneshot(kFilterRate, rate, static_cast<unsigned>(nf), in.data(), in_len, nullptr,
                                        conv.data(), room, &done, &io, &quality, nullptr);
  if (err != nullptr) throw std::runtime_error(std::string("cannot convert the filters: ") + err);
  // A converted signal keeps its amplitude; a response sampled less often must weigh each
  // sample more to keep its gains.
  const double scale = double(kFilterRate) / rate;
  for (int f = 0; f < nf; ++f) {
    for (int n = 0; n < kTaps; ++n)
      taps[n] = static_cast<size_t>(n) < done ? conv[static_cast<size_t>(n) * nf + f] * scale : 0.0;
    t.to_filter(taps.data(), out.data() + static_cast<size_t>(f) * kPairWords / 2);
  }
  return out;
}

RateFilterSets::RateFilterSets(const ambifix_amb_filter_sets& from, int rate) {
  record_.size = sizeof record_;
  std::map<std::pair<const int32_t*, int>, size_t> made;
  data_.reserve(4);
  for (int n = 0; n < 4; ++n) {
    const int32_t* set = from.set[n];
    const int pairs = static_cast<int>(from.pair_count[n]);
    auto it = made.find({set, pairs});
    if (it == made.end()) {
      data_.push_back(convert_filter_set(set, pairs, rate));
      it = made.emplace(std::make_pair(set, pairs), data_.size() - 1).first;
    }
    record_.pair_count[n] = from.pair_count[n];
    record_.set[n] = data_[it->second].data();
  }
}

}  // namespace ambifix_render
