// Sample conversion for the command-line renderer: file samples to engine samples, and the
// rendered level to the output's integer codes.
#pragma once

#include <cstdint>
#include <vector>

namespace ambifix_render {

// What the conversion to engine samples had to change.
struct InputStats {
  int64_t nonfinite = 0;  // NaN or infinite samples, made silent
  int64_t over = 0;       // samples beyond full scale, clipped
};

// Converts `frames` frames of `file_channels` interleaved samples (1.0 is full scale) to
// full-scale s32 frames of `channels` channels: out channel c takes file channel index[c]
// times scale[c] (index null: channel c, one scale[0] for all), converted by to_fixed (rounded
// half away from zero, full scale and beyond saturating at 2^31 - 1 and -2^31); NaN and
// infinite samples become 0.
// *peak becomes the larger of itself and the largest |result|, in full-scale units.
void to_engine(const float *in, int file_channels, int channels, int frames, const int *index,
               const double *scale, int32_t *out, InputStats *stats, double *peak);
void to_engine(const double *in, int file_channels, int channels, int frames, const int *index,
               const double *scale, int32_t *out, InputStats *stats, double *peak);

// Largest |sample| of n samples, in full-scale units.
double peak_of(const int32_t *s, int n);

// Largest length of one degree's channels over the frame: what any rotation of the field can put
// into one channel (frames x (order + 1)^2 interleaved samples), in full-scale units.
double rotated_peak_of(const int32_t *s, int order, int frames);

// Turns samples (1.0 is full scale) into the output's codes: 16 or 24 bits rounded to the nearest
// code, with triangular (TPDF) dither of one code's width either side when asked; 0 bits means
// float (codes are not used). Values beyond full scale clip and are counted.
class Quantiser {
 public:
  Quantiser(int bits, bool dither);
  // Integer codes scaled to full-scale s32 (code << (32 - bits)), n samples.
  void to_codes(const double *v, int n, int32_t *out);
  // Float samples clipped to [-1, 1].
  void to_float(const double *v, int n, float *out);
  int64_t clipped() const { return clipped_; }

 private:
  double dither_value();
  int bits_;
  bool dither_;
  uint64_t state_ = 0x9E3779B97F4A7C15ull;
  int64_t clipped_ = 0;
};

}  // namespace ambifix_render
