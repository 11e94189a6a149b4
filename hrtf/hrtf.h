// Measured head-related responses to per-order filter sets in the engine's layout (double
// precision, allocates; outside the fixed-point core).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "ambifix/engine.h"

namespace ambifix::hrtf {

struct Hrirs {                        // measured responses, as a loader hands them over
  double rate = 0;                    // Hz
  std::vector<double> azimuth_deg;    // per direction, counter-clockwise from the front (SOFA)
  std::vector<double> elevation_deg;  // per direction, up positive
  size_t taps = 0;                    // samples per response
  std::vector<double> ir;             // [direction][ear 0 = left, 1 = right][tap]
};

struct OrderSet {             // one order's set in the engine's layout
  int order = 0;
  uint32_t pair_count = 0;    // (order + 1)^2
  std::vector<int32_t> q29;   // pair_count * 512 values, as ambifix_amb_filter_sets wants
  double gain_db = 0;         // loudness match to the stereo matrix
};

struct Sets {
  std::array<OrderSet, 4> order;
  ambifix_amb_filter_sets record() const;
};

struct OrderFigures {  // errors against the measurements
  double lsd_db, ild_db, itd_us;
};

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

Sets build_sets(const Hrirs &, std::vector<std::string> *notes = nullptr);  // throws Error
std::array<OrderFigures, 4> measure(const Sets &, const Hrirs &);            // through the engine

}  // namespace ambifix::hrtf
