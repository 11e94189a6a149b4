// A fixed scene for the determinism, stack and soak checks: several inputs, orientation and gain
// changes and a path switch, driven frame by frame.
#pragma once

#include <cmath>
#include <cstdint>

#include "testkit/engine_fixture.h"
#include "testkit/values.h"

namespace ambifix_test {

// FNV-1a over 32-bit words.
inline uint64_t fnv1a(uint64_t h, const int32_t *p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint32_t v = static_cast<uint32_t>(p[i]);
    for (int b = 0; b < 4; ++b) {
      h ^= v & 0xFF;
      h *= 0x100000001B3ull;
      v >>= 8;
    }
  }
  return h;
}

// Four inputs (orders 1, 2, 3 and 4); frame f's events are a pure function of f.
class Scene {
 public:
  static constexpr uint32_t kChannels[4] = {4, 9, 16, 25};

  // per_order: the engine renders each order with the filter set made for it.
  explicit Scene(bool per_order = false) : eng_(4) {
    if (per_order) ok(ambifix_amb_use_filters(eng_.handle(), AMBIFIX_AMB_FILTERS_PER_ORDER));
    for (uint32_t i = 0; i < 4; ++i) {
      eng_.add_input(i, kChannels[i]);
      EXPECT_EQ(ksa_amb_input_gain(eng_.handle(), i, 0x08000000 >> i), 0u);
    }
  }

  // Runs frame f; returns the result code.
  uint32_t frame(int f) {
    Rng rng(0xC0FFEEull + static_cast<uint64_t>(f));
    for (uint32_t i = 0; i < 4; ++i) {
      int32_t *b = eng_.in_buf(i);
      for (uint32_t k = 0; k < 96 * kChannels[i]; ++k) {
        // Mostly moderate noise; now and then a full-scale sample.
        const uint64_t r = rng.next();
        b[k] = (r & 0xFF) == 0 ? static_cast<int32_t>(r >> 32) : static_cast<int32_t>(r >> 32) >> 5;
      }
    }
    const auto h = static_cast<uint32_t>(f);
    if (f % 3 == 0)
      ok(eng_.set_head(static_cast<int32_t>(std::lround(0x7FFFFFFF * std::sin(0.02 * f))), 0x01000000,
                       static_cast<int32_t>(h * 0x00100000u), 0x70000000));
    if (f == 20) ok(eng_.set_input_orientation(3, 0x40000000, 0, 0, 0x5A82799A));
    if (f == 40) ok(ksa_amb_input_pause(eng_.handle(), 1));
    if (f == 90) ok(ksa_amb_input_resume(eng_.handle(), 1));
    if (f == 60) ok(eng_.set_mode(0));
    if (f == 150) ok(eng_.set_mode(1));
    if (f == 120) ok(ksa_amb_input_gain(eng_.handle(), 0, -0x10000000));
    if (f == 200) ok(ksa_amb_input_update_status(eng_.handle(), 3, 0));
    if (f == 230) ok(ksa_amb_input_resume(eng_.handle(), 3));
    return eng_.process();
  }

  Engine &engine() { return eng_; }

 private:
  static void ok(uint32_t r) { EXPECT_EQ(r, 0u); }
  Engine eng_;
};

}  // namespace ambifix_test
