// SH-HRIR sets (the spherical-harmonic filters web and game renderers ship as multichannel
// WAV files) read with libsndfile, and rendered to measured-like responses on a dense grid so
// that they go through the same method as a SOFA file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "hrtf/hrtf.h"

namespace ambifix::hrtf {

struct ShHrirs {
  double rate = 0;
  int order = 0;           // N: (N + 1)^2 filters per ear
  bool both_ears = false;  // false: the right ear is the left ear's mirror image
  size_t taps = 0;
  std::vector<double> filters;  // [ear][ACN channel][tap]; with !both_ears ear 1 is the mirror
};

constexpr int kMaxShOrder = 7;
// A file of more samples than this is refused before it is read (21.8 s at 48 kHz).
constexpr size_t kMaxShTaps = size_t{1} << 20;

// Reads (N + 1)^2 channels of left-ear filters (ACN, SN3D; the right ear by symmetry) or
// 2 (N + 1)^2 channels (the left ear's (N + 1)^2, then the right ear's), N = 1 .. kMaxShOrder,
// at any rate. Filters longer than the method can use are cut (with a note). Throws Error with
// one line naming the file.
ShHrirs load_sh_hrir(const std::string &path, std::vector<std::string> *notes = nullptr);
ShHrirs load_sh_hrir_data(const void *data, size_t size, const std::string &name,
                          std::vector<std::string> *notes = nullptr);

// Directions of the dense grid: a spiral of near-equal areas over the whole sphere.
constexpr size_t kDenseDirections = 600;
void dense_grid(size_t count, std::vector<double> *azimuth_deg, std::vector<double> *elevation_deg);

// Plane-wave responses of the set at the grid's directions (both ears), checked like any
// loader's.
Hrirs render_sh_hrirs(const ShHrirs &set, const std::string &name, std::vector<std::string> *notes = nullptr,
                      size_t directions = kDenseDirections);

}  // namespace ambifix::hrtf
