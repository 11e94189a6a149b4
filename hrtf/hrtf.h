// Measured head-related impulse responses to the engine's per-order ambisonic filter sets.
//
// A front-end component: double precision, allocates, throws. The method: resampling to 48 kHz,
// diffuse-field equalisation with one common 128-tap equaliser, one common trim, a physical low
// end (a pure delay with unit gain below 250 Hz), magnitude least squares per order refined by
// Gauss-Newton on the dB errors of 1/3-octave band powers, a loudness match to the stereo
// matrix, Q29 packing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ambifix/engine.h"

namespace ambifix::hrtf {

// Measured responses, as a loader hands them over.
struct Hrirs {
  double rate = 0;                    // Hz
  std::vector<double> azimuth_deg;    // per direction, counter-clockwise from the front (SOFA)
  std::vector<double> elevation_deg;  // per direction, up positive
  size_t taps = 0;                    // samples per response
  std::vector<double> ir;             // [direction][ear 0 = left, 1 = right][tap]

  size_t directions() const { return azimuth_deg.size(); }
};

// One order's set in the engine's layout.
struct OrderSet {
  int order = 0;
  uint32_t pair_count = 0;   // (order + 1)^2
  std::vector<int32_t> q29;  // pair_count * 512 values, as ambifix_amb_filter_sets wants
  double gain_db = 0;        // loudness match to the stereo matrix, applied in q29
};

struct Sets {
  std::array<OrderSet, 4> order;  // order[n - 1] renders a mix of order n
  // A record for ambifix_amb_use_filter_sets; it points into this object, which must outlive it.
  ambifix_amb_filter_sets record() const;
};

// Errors against the measurements (equalised and trimmed like the sets), solid-angle weighted
// means over directions: log-spectral distance of 1/3-octave band powers 100 Hz .. 16 kHz, ILD
// error, ITD error (cross-correlation below 1.5 kHz).
struct OrderFigures {
  double lsd_db = 0, ild_db = 0, itd_us = 0;
};

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The four sets. notes, when given, receives what the method changed or found doubtful about the
// measurements (resampling, cut taps, uncovered parts of the sphere). Throws Error for
// measurements the method cannot use.
Sets build_sets(const Hrirs &hrirs, std::vector<std::string> *notes = nullptr);

// Plane waves from every measured direction rendered through an engine with the sets, against
// the measurements processed like the sets' targets.
std::array<OrderFigures, 4> measure(const Sets &sets, const Hrirs &hrirs);

// ---- the built-in tables ----------------------------------------------------------------------

// Everything the table generator writes: the four sets and the positional set (492 pairs on the
// 18 rings of the built-in table, P then Q, Q29 at half gain), with the figures its comments
// state. Only for measurements on the MIT KEMAR grid (the rings at every 10 degrees from -40 to
// 90 with their azimuth steps); Error otherwise.
struct Tables {
  Sets sets;
  std::vector<int32_t> positional;                     // 492 * 512 values
  double flat_lo_db = 0, flat_hi_db = 0;               // diffuse field of the cut set, 100 Hz .. 16 kHz
  std::vector<std::pair<std::string, double>> stages;  // what each stage took, seconds
};
Tables build_tables(const Hrirs &hrirs);

}  // namespace ambifix::hrtf
