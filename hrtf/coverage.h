// Where a set of measurements deviates from what the method needs: the directions it covers,
// its sample rate and its ears.
#pragma once

#include <string>
#include <vector>

#include "hrtf/hrtf.h"

namespace ambifix::hrtf {

struct Coverage {
  size_t directions = 0;
  double lowest_deg = 0, highest_deg = 0;             // elevations
  double gap_deg = 0;                                 // farthest any direction is from a measured one
  double gap_azimuth_deg = 0, gap_elevation_deg = 0;  // where that is
};

Coverage coverage(const Hrirs &h);

// One line per aspect: grid, sample rate, ears. `right_by_symmetry` says the right ear is the
// left one mirrored rather than measured.
std::vector<std::string> deviations(const Hrirs &h, bool right_by_symmetry);

}  // namespace ambifix::hrtf
