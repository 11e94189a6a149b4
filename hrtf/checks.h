// Checks every loader applies to the responses it hands to the method.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "hrtf/hrtf.h"

namespace ambifix::hrtf {

// An order-4 fit needs at least as many directions as it has channels.
constexpr size_t kMinDirections = 25;
// What of a response the method can use: the filters keep 128 taps at 48 kHz after the earliest
// onset, and the equalisation reads 1024 (21.3 ms); later samples are dropped.
constexpr double kUsableSeconds = 1024.0 / 48000.0;
constexpr double kMinRate = 8000, kMaxRate = 768000;

// Refuses (Error, one line starting with `what`) a sample rate out of range, sizes that do not
// match, non-finite values, an all-zero response or fewer than kMinDirections directions; cuts
// responses longer than the method can use, with a note saying what was cut.
void check_responses(Hrirs *h, const std::string &what, std::vector<std::string> *notes);

// Sample index of the earliest onset (first sample reaching a tenth of its response's peak) over
// all responses.
size_t earliest_onset(const Hrirs &h);

}  // namespace ambifix::hrtf
