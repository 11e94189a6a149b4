// An engine in guarded host memory, with inputs, for the engine's tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "ambifix/engine.h"
#include "testkit/guarded.h"

namespace ambifix_test {

// The stack bytes every requirement reports: 2000 on the 32-bit target, 3072 with 8-byte
// pointers.
constexpr uint32_t kReportedStack = sizeof(void *) == 4 ? 2000u : 3072u;

// Only max_inputs varies. The 96 is also the factor that sizes the input and output buffers below,
// so these places must change together.
inline ksa_amb_engine_cfg engine_cfg(uint32_t max_inputs = 8) {
  return ksa_amb_engine_cfg{40, max_inputs, 96, 48000, 4, 0, 1, 0, 0, 0};
}

inline ksa_amb_input_cfg input_cfg(uint32_t num_channels) {
  return ksa_amb_input_cfg{36, 0, num_channels, 0, 0, 48000, 4, 0, 1};
}

// Inverts channels = (order + 1)^2, so 16 gives 3. Every count other than 25, 16 and 9, not just
// 4, falls through to order 1.
inline uint32_t order_of(uint32_t channels) {
  return channels == 25 ? 4 : channels == 16 ? 3 : channels == 9 ? 2 : 1;
}

// Parameter block passed by address: a 4-byte size and four 32-bit values, so size is 4 + 16 = 20.
struct Orientation {
  uint32_t size = 20;
  int32_t p[4];
};

// Owns an engine together with the memory handed to it. Construction asks for the sizes, allocates
// that much between guard bytes and initialises the engine there; a test then adds inputs, fills
// their buffers through in_buf and runs process. Guard damage shows up only when the test calls
// guards_intact.
class Engine {
 public:
  explicit Engine(uint32_t max_inputs = 8, bool with_scratch = true) : cfg_(engine_cfg(max_inputs)) {
    ksa_amb_mem_req req{16, 0, 0, 0};
    EXPECT_EQ(ksa_amb_get_req(0, &req, 1, &cfg_), 0u);
    static_size_ = req.static_size;
    scratch_size_ = req.scratch_size;
    static_ = std::make_unique<Guarded<uint8_t>>(static_size_, "engine static");
    scratch_ = std::make_unique<Guarded<uint8_t>>(scratch_size_, "engine scratch");
    EXPECT_EQ(ksa_amb_init(&handle_, 1, &cfg_, static_->data(), static_size_), 0u);
    // Without this step the scratch block still exists, so a test can call hand_over_scratch
    // later.
    if (with_scratch) {
      EXPECT_EQ(hand_over_scratch(scratch_size_), 0u);
    }
    out_ = std::make_unique<Guarded<int32_t>>(2 * 96, "output");
  }

  // The byte count is only what the engine is told; the block itself keeps scratch_size_ bytes, so
  // a test can announce another size and look at the returned code.
  uint32_t hand_over_scratch(uint32_t bytes) {
    ksa_amb_mem_block b{sizeof(ksa_amb_mem_block), bytes, scratch_->data()};
    return ksa_amb_set(handle_, KSA_AMB_PARAM_SCRATCH, &b);
  }

  // Adds an input with its static memory and scratch; it stays Idle.
  void add_input(uint32_t index, uint32_t channels) {
    auto cfg = input_cfg(channels);
    ksa_amb_mem_req req{16, 0, 0, 0};
    ASSERT_EQ(ksa_amb_input_get_req(handle_, 0, &req, 2, &cfg), 0u);
    // index must be below 8, the length of inputs_. All three blocks are created before the next
    // assertion can return, so a slot with mem set also has scratch and buf, which guards_intact
    // relies on.
    auto &in = inputs_[index];
    in.channels = channels;
    in.mem = std::make_unique<Guarded<uint8_t>>(req.static_size, "input static");
    in.scratch = std::make_unique<Guarded<uint8_t>>(req.scratch_size, "input scratch");
    in.buf = std::make_unique<Guarded<int32_t>>(96 * channels, "input buffer");
    ASSERT_EQ(ksa_amb_input_add(handle_, index, 2, &cfg, in.mem->data(), req.static_size), 0u);
    ksa_amb_mem_block b{sizeof(ksa_amb_mem_block), req.scratch_size, in.scratch->data()};
    ASSERT_EQ(ksa_amb_input_set(handle_, index, KSA_AMB_INPUT_PARAM_SCRATCH, &b), 0u);
    // process passes desc_in_ on every call, so samples written through in_buf need no further
    // step here.
    desc_in_.buffers[index] = in.buf->data();
  }

  uint32_t process() {
    ksa_amb_out_desc out{{0, 0}, out_->data()};
    const uint32_t r = ksa_amb_process(handle_, 4, &out, 3, &desc_in_);
    return r;
  }

  uint32_t set_head(int32_t p1, int32_t p2, int32_t p3, int32_t p4) {
    Orientation o{20, {p1, p2, p3, p4}};
    return ksa_amb_set(handle_, KSA_AMB_PARAM_HEAD_ROTATION, &o);
  }
  uint32_t set_input_orientation(uint32_t i, int32_t p1, int32_t p2, int32_t p3, int32_t p4) {
    Orientation o{20, {p1, p2, p3, p4}};
    return ksa_amb_input_set(handle_, i, KSA_AMB_INPUT_PARAM_ROTATION, &o);
  }
  uint32_t set_mode(uint32_t mode) {
    ksa_amb_payload p{8, {mode, 0, 0, 0}};
    return ksa_amb_set(handle_, KSA_AMB_PARAM_RENDER_MODE, &p);
  }

  ::testing::AssertionResult guards_intact() const {
    for (const auto *g : {static_.get(), scratch_.get()})
      if (auto r = g->intact(); !r) return r;
    if (auto r = out_->intact(); !r) return r;
    for (const auto &in : inputs_) {
      // Slots that were never added hold null pointers.
      if (!in.mem) continue;
      for (const auto *g : {in.mem.get(), in.scratch.get()})
        if (auto r = g->intact(); !r) return r;
      if (auto r = in.buf->intact(); !r) return r;
    }
    return ::testing::AssertionSuccess();
  }

  ksa_amb_handle handle() const { return handle_; }
  ksa_amb_engine_rec *rec() const { return static_cast<ksa_amb_engine_rec *>(handle_); }
  ksa_amb_input_rec *input(uint32_t i) const { return rec()->input_table[i]; }
  int32_t *in_buf(uint32_t i) { return inputs_[i].buf->data(); }
  int32_t *out() { return out_->data(); }
  const ksa_amb_engine_cfg &cfg() const { return cfg_; }
  uint32_t static_size() const { return static_size_; }
  uint32_t scratch_size() const { return scratch_size_; }
  uint8_t *scratch_mem() { return scratch_->data(); }
  ksa_amb_in_desc &in_desc() { return desc_in_; }
  // This and the next two read just the first word of their mask.
  uint32_t active() const { return rec()->active_mask[0]; }
  uint32_t pausing() const { return rec()->pausing_mask[0]; }
  uint32_t present() const { return rec()->present_mask[0]; }

 private:
  struct Input {
    uint32_t channels = 0;
    std::unique_ptr<Guarded<uint8_t>> mem, scratch;
    std::unique_ptr<Guarded<int32_t>> buf;
  };
  ksa_amb_engine_cfg cfg_;
  uint32_t static_size_ = 0, scratch_size_ = 0;
  // Held by pointer because a Guarded can be neither copied nor moved and its size is known only
  // after the requirement query.
  std::unique_ptr<Guarded<uint8_t>> static_, scratch_;
  std::unique_ptr<Guarded<int32_t>> out_;
  ksa_amb_handle handle_ = nullptr;
  std::array<Input, 8> inputs_;
  ksa_amb_in_desc desc_in_{};
};

}  // namespace ambifix_test
