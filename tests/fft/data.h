// Test signals for the 32-bit transforms.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/values.h"

namespace fft_test {

using Signal = std::pair<std::string, std::vector<int32_t>>;

// Random full-range, random at the front filter's scale, small, boundary-heavy, and the
// saturating patterns: alternating full scale, -2^31 everywhere, +max everywhere.
inline std::vector<Signal> signals(size_t count, uint64_t seed) {
  ambifix_test::Rng rng(seed);
  std::vector<Signal> out;
  auto make = [&](const char *name, auto f) {
    std::vector<int32_t> v(count);
    for (size_t i = 0; i < count; ++i) v[i] = f(i);
    out.emplace_back(name, std::move(v));
  };
  make("random", [&](size_t) { return static_cast<int32_t>(rng.next()); });
  make("scaled", [&](size_t) { return static_cast<int32_t>(rng.next()) >> 9; });
  make("small", [&](size_t) { return static_cast<int32_t>(rng.range(-8, 8)); });
  make("alternating", [](size_t i) { return (i / 2 + i) % 2 ? INT32_MIN : INT32_MAX; });
  make("alternating_re_im", [](size_t i) { return i % 2 ? INT32_MIN : INT32_MAX; });
  make("min", [](size_t) { return INT32_MIN; });
  make("max", [](size_t) { return INT32_MAX; });
  out.emplace_back("boundary", ambifix_test::edge_then_random<int32_t>(count, seed + 1));
  return out;
}

}  // namespace fft_test
