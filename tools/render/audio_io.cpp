#include "audio_io.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace ambifix_render {

namespace {

constexpr double kFull = 2147483648.0;

// One sample to s32: non-finite values become silence, values beyond full scale clip. Written
// without branches so the loops below vectorise.
inline int32_t engine_sample(double v, int64_t& bad, int64_t& over, double& peak) {
  const double a = std::fabs(v);
  const bool finite = a <= 1.7976931348623157e308;  // false for NaN and infinities
  bad += !finite;
  over += finite && a > kFull;
  v = finite ? v : 0.0;
  peak = std::max(peak, finite ? a : 0.0);
  v = std::min(std::max(v, -kFull), kFull - 1);
  return static_cast<int32_t>(v + std::copysign(0.5, v));
}

template <typename T>
void convert(const T* in, int fc, int nc, int frames, const int* index, const double* scale, int32_t* out,
             InputStats* stats, double* peak_out) {
  int64_t bad = 0, over = 0;
  double peak = 0;
  if (index == nullptr) {
    const double k = scale[0];
    const int n = frames * nc;
    for (int i = 0; i < n; ++i) out[i] = engine_sample(static_cast<double>(in[i]) * k, bad, over, peak);
  } else {
    for (int f = 0; f < frames; ++f)
      for (int c = 0; c < nc; ++c)
        out[f * nc + c] = engine_sample(static_cast<double>(in[f * fc + index[c]]) * scale[c], bad, over, peak);
  }
  stats->nonfinite += bad;
  stats->over += over;
  *peak_out = std::max(*peak_out, std::min(peak, kFull) / kFull);
}

}  // namespace

void to_engine(const float* in, int file_channels, int channels, int frames, const int* index,
               const double* scale, int32_t* out, InputStats* stats, double* peak) {
  convert(in, file_channels, channels, frames, index, scale, out, stats, peak);
}

void to_engine(const double* in, int file_channels, int channels, int frames, const int* index,
               const double* scale, int32_t* out, InputStats* stats, double* peak) {
  convert(in, file_channels, channels, frames, index, scale, out, stats, peak);
}

double peak_of(const int32_t* s, int n) {
  int64_t lo = 0, hi = 0;
  for (int i = 0; i < n; ++i) {
    lo = std::min<int64_t>(lo, s[i]);
    hi = std::max<int64_t>(hi, s[i]);
  }
  return static_cast<double>(std::max(-lo, hi)) / kFull;
}

double rotated_peak_of(const int32_t* s, int order, int frames) {
  const int nc = (order + 1) * (order + 1);
  double worst = 0;
  for (int f = 0; f < frames; ++f)
    for (int l = 0; l <= order; ++l) {
      double e = 0;
      for (int c = l * l; c < (l + 1) * (l + 1); ++c) e += static_cast<double>(s[f * nc + c]) * s[f * nc + c];
      worst = std::max(worst, e);
    }
  return std::sqrt(worst) / kFull;
}

Quantiser::Quantiser(int bits, bool dither) : bits_(bits), dither_(dither && bits > 0) {}

double Quantiser::dither_value() {
  // xorshift64*: two uniform values in [0, 1) whose difference is triangular over (-1, 1).
  auto uniform = [this] {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return static_cast<double>((state_ * 0x2545F4914F6CDD1Dull) >> 11) * 0x1.0p-53;
  };
  const double a = uniform();
  return a - uniform();
}

void Quantiser::to_codes(const double* v, int n, int32_t* out) {
  const double scale = std::ldexp(1.0, bits_ - 1);
  const double top = scale - 1, bottom = -scale;
  for (int i = 0; i < n; ++i) {
    const double x = v[i] * scale;
    // Only the signal counts as clipping, not dither pushed past the last code.
    if (x >= top + 0.5 || x < bottom - 0.5) ++clipped_;
    const double q = std::floor((dither_ ? x + dither_value() : x) + 0.5);
    out[i] = static_cast<int32_t>(std::min(std::max(q, bottom), top)) * (int32_t{1} << (32 - bits_));
  }
}

void Quantiser::to_float(const double* v, int n, float* out) {
  for (int i = 0; i < n; ++i) {
    double x = v[i];
    if (!(x <= 1.0)) {
      x = 1.0;
      ++clipped_;
    } else if (x < -1.0) {
      x = -1.0;
      ++clipped_;
    }
    out[i] = static_cast<float>(x);
  }
}

}  // namespace ambifix_render
