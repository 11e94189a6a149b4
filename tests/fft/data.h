// Test signals for the 32-bit transforms.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "testkit/values.h"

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
  // Just inside and just outside the magnitudes below which the vector forms may drop their
  // saturation handling (2^28, 2^29, 2^30): extremes of either sign mixed with random values.
  for (int bits : {28, 29, 30}) {
    const int32_t lim = int32_t{1} << bits;
    for (int32_t edge : {lim - 1, lim}) {
      std::vector<int32_t> v(count);
      for (auto &x : v) {
        const uint64_t r = rng.next();
        const int32_t mag =
            (r & 3) != 0 ? edge : static_cast<int32_t>((r >> 8) % static_cast<uint64_t>(edge));
        x = (r & 4) != 0 ? -mag : mag;
      }
      out.emplace_back("edge_2^" + std::to_string(bits) + (edge == lim ? "" : "-1"), std::move(v));
    }
  }
  return out;
}

}  // namespace fft_test
