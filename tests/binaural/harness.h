// Front and back filters in guarded caller memory, configured as the engine configures them
// unless a test says otherwise.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ambifix/binaural.h"
#include "testkit/guarded.h"

namespace binaural_test {

using ambifix_test::Guarded;

constexpr hrtf_filt_front_cfg kEngineFrontCfg{2, 48000, 25, 4, 15};
constexpr hrtf_filt_back_cfg kEngineBackCfg{0, 96, 256, 31, 4, 0};
constexpr int kN = 256;
// A real 256-point transform has 129 distinct bins, DC to Nyquist inclusive, so a spectrum buffer
// takes 2 * 129 = 258 values.
constexpr int kBins = kN / 2 + 1;

// The size is an argument rather than sizeof, so that tests can present a record that is too short
// for the parameter.
inline hrtf_param param(uint32_t size, uint32_t word1 = 0) {
  hrtf_param p{};
  p.size = size;
  p.word1 = word1;
  return p;
}
inline hrtf_param position_param(uint32_t index, int32_t radius, int32_t azimuth, int32_t elevation) {
  hrtf_param p = param(sizeof(hrtf_param), index);
  p.data.position = {radius, azimuth, elevation};
  return p;
}

struct Front {
  explicit Front(hrtf_filt_front_cfg cfg = kEngineFrontCfg)
      : cfg_(cfg), mem_(size_for(cfg), "front static"), scratch_(3088, "front scratch") {
    // Non-fatal checks, because gtest's ASSERT macros return from the function and cannot be used
    // in a constructor or in size_for, which returns a value.
    EXPECT_EQ(hrtf_filt_front_init(&h, 1, &cfg_, mem_.data(), static_cast<uint32_t>(mem_.size())), 0u);
    // Parameter 4 hands over the scratch block: its byte count goes in word1 and its address in
    // the pointer. The count must match the size given to scratch_.
    hrtf_param p = param(sizeof(hrtf_param), 3088);
    p.data.pointer = scratch_.data();
    EXPECT_EQ(hrtf_filt_front_set(h, 4, &p), 0u);
  }
  static size_t size_for(const hrtf_filt_front_cfg &cfg) {
    hrtf_mem_req req{};
    EXPECT_EQ(hrtf_filt_front_get_req(0, &req, 1, &cfg), 0u);
    return req.static_size;
  }
  // Points object j straight at two filters (white-box: the object table is caller memory).
  void set_filters(uint32_t j, const int32_t *f0, const int32_t *f1) {
    // Bare pointers are stored, so the filter arrays must outlive the processing calls that use
    // them.
    h->state.objects[j].filter[0] = f0;
    h->state.objects[j].filter[1] = f1;
  }
  uint32_t set_active(uint32_t n) {
    // Eight bytes cover the size field and word1, which is all this parameter carries.
    hrtf_param p = param(8, n);
    return hrtf_filt_front_set(h, 10, &p);
  }
  ::testing::AssertionResult intact() const {
    // A damaged static block is reported first; scratch is checked when that one is intact.
    auto r = mem_.intact();
    return r ? scratch_.intact() : r;
  }

  hrtf_filt_front_cfg cfg_;
  Guarded<uint8_t> mem_;
  Guarded<uint8_t> scratch_;
  hrtf_filt_front_module *h = nullptr;
};

struct Back {
  // Scratch takes 8 bytes per transform point, which is 2048 for the engine's 256.
  explicit Back(hrtf_filt_back_cfg cfg = kEngineBackCfg)
      : cfg_(cfg), mem_(size_for(cfg), "back static"), scratch_(8 * cfg.fft_size, "back scratch") {
    EXPECT_EQ(hrtf_filt_back_init(&h, 1, &cfg_, mem_.data(), static_cast<uint32_t>(mem_.size())), 0u);
    hrtf_param p = param(sizeof(hrtf_param), 8 * cfg.fft_size);
    p.data.pointer = scratch_.data();
    EXPECT_EQ(hrtf_filt_back_set(h, 4, &p), 0u);
  }
  // The configuration is unused: the size comes from a header query made without one.
  static size_t size_for(const hrtf_filt_back_cfg &) {
    hrtf_filt_back_header hdr{};
    EXPECT_EQ(hrtf_filt_back_static_get_init(nullptr, &hdr, nullptr, nullptr, 0, 0), 0u);
    return hdr.static_size;
  }
  ::testing::AssertionResult intact() const {
    auto r = mem_.intact();
    return r ? scratch_.intact() : r;
  }

  hrtf_filt_back_cfg cfg_;
  Guarded<uint8_t> mem_;
  Guarded<uint8_t> scratch_;
  hrtf_filt_back_module *h = nullptr;
};

// A filter of 128 complex Q29 values with every bin (re, im) and DC/Nyquist gains dc, ny.
inline std::vector<int32_t> flat_filter(int32_t re, int32_t im, int32_t dc, int32_t ny) {
  // Packed layout: DC and Nyquist are purely real and share the first pair, so 128 pairs hold 129
  // bins. Bin k sits at 2k and 2k + 1.
  std::vector<int32_t> f(256);
  f[0] = dc;
  f[1] = ny;
  for (int k = 1; k < 128; ++k) {
    f[2 * k] = re;
    f[2 * k + 1] = im;
  }
  return f;
}
// 1 << 29 is 1.0 in Q29, so this filter passes a window through with unchanged gain and phase.
inline std::vector<int32_t> unit_filter() { return flat_filter(1 << 29, 0, 1 << 29, 1 << 29); }

}  // namespace binaural_test
