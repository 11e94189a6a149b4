#include "audio_io.h"

#include "to_fixed.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace ambifix_render {

namespace {

constexpr double kFull = kFullScale;

// One sample, already scaled to s32 units, counted as it is converted: non-finite values become
// silence, values beyond full scale saturate. Written without branches so the loops vectorise.
template <typename T>
[[gnu::always_inline]] inline int32_t engine_sample(T v, bool finite, int32_t &bad, int32_t &over,
                                                    uint32_t &peak) {
  bad += static_cast<int32_t>(!finite);
  over += static_cast<int32_t>(finite & (std::fabs(v) > static_cast<T>(kFull)));
  const int32_t s = to_fixed_number(finite ? v : T{0});
  const uint32_t u = static_cast<uint32_t>(s);
  const uint32_t m = s < 0 ? 0u - u : u;
  peak = peak < m ? m : peak;
  return s;
}

inline bool is_finite(double x) {
  return std::fabs(x) <= 1.7976931348623157e308;
}  // false for NaN and infinities
inline bool is_finite(float x) { return std::fabs(x) <= 3.4028234663852886e38f; }

// Samples of either type, multiplied by the channel's factor in their own type: float input in
// float lanes (the product keeps float's 24 bits, as many as the file has), so the loop
// vectorises over all lanes of one width. Inlined into each clone of the callers below.
template <typename T>
[[gnu::always_inline]] inline void convert(const T *in, int fc, int nc, int frames, const int *index,
                                           const double *scale, int32_t *out, InputStats *stats,
                                           double *peak_out) {
  int32_t bad = 0, over = 0;  // a call covers at most a few thousand frames
  uint32_t peak = 0;
  if (index == nullptr) {
    const T k = static_cast<T>(scale[0]);
    const int n = frames * nc;
    for (int i = 0; i < n; ++i) out[i] = engine_sample(in[i] * k, is_finite(in[i]), bad, over, peak);
  } else {
    T k[25];
    for (int c = 0; c < nc; ++c) k[c] = static_cast<T>(scale[c]);
    for (int f = 0; f < frames; ++f)
      for (int c = 0; c < nc; ++c) {
        const T x = in[f * fc + index[c]];
        out[f * nc + c] = engine_sample(x * k[c], is_finite(x), bad, over, peak);
      }
  }
  stats->nonfinite += bad;
  stats->over += over;
  *peak_out = std::max(*peak_out, peak / kFull);
}

}  // namespace

// The loop runs over every input sample: an AVX2 clone where the processor has it.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target_clones("avx2", "default")))
#endif
void to_engine(const float* in, int file_channels, int channels, int frames, const int* index,
               const double* scale, int32_t* out, InputStats* stats, double* peak) {
  convert(in, file_channels, channels, frames, index, scale, out, stats, peak);
}

void to_engine(const double *in, int file_channels, int channels, int frames, const int *index,
               const double *scale, int32_t *out, InputStats *stats, double *peak) {
  convert(in, file_channels, channels, frames, index, scale, out, stats, peak);
}

double peak_of(const int32_t *s, int n) {
  int64_t lo = 0, hi = 0;
  for (int i = 0; i < n; ++i) {
    lo = std::min<int64_t>(lo, s[i]);
    hi = std::max<int64_t>(hi, s[i]);
  }
  return static_cast<double>(std::max(-lo, hi)) / kFull;
}

double rotated_peak_of(const int32_t *s, int order, int frames) {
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

void Quantiser::to_codes(const double *v, int n, int32_t *out) {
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

void Quantiser::to_float(const double *v, int n, float *out) {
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
