// Binaural filter sets for an engine that runs at another sample rate than the one they were
// made for: the renderer feeds the engine at the input's own rate and converts only the two ears.
#pragma once

#include <cstdint>
#include <vector>

#include "ambifix/engine.h"

namespace ambifix_render {

constexpr int kFilterRate = 48000;  // rate of the built-in filter sets

// One set of `pairs` filter pairs (Q29 spectra of 128-tap responses at 48 kHz, laid out as the
// engine reads them) as 128-tap responses at `rate` with the same frequency responses: fitted in
// least squares up to 0.907 of the new Nyquist frequency (20 kHz at 44.1 kHz), then transformed
// back and rounded to Q29 within the engine's +-2.0. rate lies from 8000 to 48000 Hz.
std::vector<int32_t> convert_filter_set(const int32_t *set, int pairs, int rate);

// Per-order sets converted to `rate`, owned here; sets that the record names more than once are
// converted once.
class RateFilterSets {
 public:
  RateFilterSets(const ambifix_amb_filter_sets &from, int rate);
  RateFilterSets(const RateFilterSets &) = delete;
  RateFilterSets &operator=(const RateFilterSets &) = delete;
  const ambifix_amb_filter_sets *sets() const { return &record_; }

 private:
  std::vector<std::vector<int32_t>> data_;
  ambifix_amb_filter_sets record_{};
};

}  // namespace ambifix_render
