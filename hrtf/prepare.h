// The measurements made ready for the fits: at 48 kHz, with solid-angle weights, diffuse-field
// equalised by one common 128-tap equaliser, trimmed at one common start, cut to 128 taps, with
// the physical low end.
#pragma once

#include <Eigen/Dense>
#include <string>
#include <vector>

#include "dsp.h"
#include "hrtf.h"

namespace ambifix::hrtf::detail {

using Rows = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

constexpr double kEqLo = 100.0, kEqHi = 16000.0;
constexpr int kFine = 8192;  // grid of the equalisation and the smoothing
constexpr int kFull = 1024;  // equalised responses kept before the cut

// Measurements at 48 kHz; row 2 d + e of ir is ear e of direction d.
struct Grid {
  size_t dirs = 0, len = 0;
  std::vector<double> az, el;  // degrees, azimuth in [0, 360)
  std::vector<double> weight;  // solid angle of each direction (steradians)
  Rows ir;
  size_t front = 0;  // the direction nearest the front
};

Grid make_grid(const Hrirs &h, std::vector<std::string> *notes);

// Solid-angle weights: the elevation band of each ring split evenly between its directions on a
// grid of evenly spaced rings; otherwise the share of a fine even lattice nearest each direction,
// within reach of the grid's spacing.
std::vector<double> solid_angle_weights(const std::vector<double> &az, const std::vector<double> &el);

// The low end of ear pairs: below 250 Hz a pure delay with unit gain at the head centre's
// arrival plus or minus half the pair's interaural delay, blended into the measurement up to
// 900 Hz; the measured part is multiplied by a correction on the 2048-point grid. Each response
// is the 128-tap weighted least-squares fit of that target. The fit's factors are kept, so the
// same responses take new corrections cheaply.
class LowEnd {
 public:
  static constexpr int kGrid = 2048;
  LowEnd(const Rows &cut, double centre);  // rows 2 p + e: ear e of pair p
  ~LowEnd();
  Rows apply(const std::vector<double> &correction) const;

 private:
  struct Row;
  std::vector<Row> rows_;
};

struct Prepared {
  Grid grid;
  int start = 0;                       // common trim of the 48 kHz responses
  std::vector<double> eq;              // the common equaliser, 128 taps
  Rows full;                           // equalised responses from start, kFull taps
  double centre = 0;                   // the head centre's arrival (samples from start)
  std::vector<double> low_correction;  // LowEnd::kGrid / 2 + 1 magnitudes
  Rows cut;                            // the 128-tap responses with their low end
  double flat_lo = 0, flat_hi = 0;     // diffuse field of cut, dB, 100 Hz .. 16 kHz
};

Prepared prepare(const Hrirs &h, std::vector<std::string> *notes);

// Solid-angle-weighted power over directions and both ears of rows (2 per direction) on an
// rfft grid of nfft points.
std::vector<double> diffuse_power(const Rows &resp, const std::vector<double> &weight, int nfft);

}  // namespace ambifix::hrtf::detail
