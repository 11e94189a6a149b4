// The modules' set calls read (and write back) only as much of a payload as its size word
// allows: a payload too small for the id gets 2 and changes nothing. Payloads sit in blocks of
// exactly the stated size, so the sanitizer build also catches a read beyond them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "harness.h"

namespace {

using namespace binaural_test;

// A payload of exactly `bytes` bytes (at least the size word) whose size word says so, word 1
// holding `word1` when it fits.
struct ExactParam {
  explicit ExactParam(uint32_t bytes, uint32_t word1 = 0) : mem(bytes < 4 ? 4 : bytes, 0x3C) {
    std::memcpy(mem.data(), &bytes, 4);
    for (size_t i = 4; i < 8 && i < mem.size(); ++i) mem[i] = static_cast<uint8_t>(word1 >> (8 * (i - 4)));
    keep = mem;
  }
  hrtf_param *get() { return reinterpret_cast<hrtf_param *>(mem.data()); }
  bool unchanged() const { return keep == mem; }
  std::vector<uint8_t> mem, keep;
};

constexpr uint32_t kPointerEnd = offsetof(hrtf_param, data) + sizeof(void *);          // 12 on ARM32
constexpr uint32_t kPositionEnd = offsetof(hrtf_param, data) + sizeof(hrtf_position);  // 20

std::vector<uint8_t> bytes_of(const void *p, size_t n) {
  const auto *b = static_cast<const uint8_t *>(p);
  return std::vector<uint8_t>(b, b + n);
}

// Case: front set ids 7 and 8 took an 8-byte payload as a 20-byte position, reading past it
// and writing the clamped elevation back beyond it; set ids 4 and 10 read without checking.
TEST(PayloadBounds, FrontFilterSetRefusesShortPayloads) {
  hrtf_filt_front_cfg cfg = kEngineFrontCfg;
  cfg.hrtf_type = 0;
  cfg.object_count = 3;
  Front front(cfg);
  hrtf_param selected = position_param(1, 0x10000, 90 << 16, 0);
  ASSERT_EQ(hrtf_filt_front_set(front.h, 8, &selected), 0u);
  const size_t bytes = front.mem_.size();
  const auto before = bytes_of(front.mem_.data(), bytes);
  struct Case {
    uint32_t id, size;
  };
  const Case cases[] = {{7, 4}, {7, 8}, {7, kPositionEnd - 1}, {8, 8},  {8, kPositionEnd - 1},
                        {4, 4}, {4, 8}, {4, kPointerEnd - 1},  {10, 4}, {10, 7}};
  for (const Case &c : cases) {
    ExactParam p(c.size, 1);
    EXPECT_EQ(hrtf_filt_front_set(front.h, c.id, p.get()), 2u) << "id " << c.id << " size " << c.size;
    EXPECT_TRUE(p.unchanged()) << "id " << c.id << " size " << c.size;
    EXPECT_EQ(bytes_of(front.mem_.data(), bytes), before) << "id " << c.id << " size " << c.size;
  }
  // Exactly enough: taken, and the clamped elevation comes back inside the payload.
  ExactParam pos(kPositionEnd, 2);
  const hrtf_position high{0x10000, 0, 120 << 16};
  std::memcpy(pos.mem.data() + 8, &high, sizeof high);
  EXPECT_EQ(hrtf_filt_front_set(front.h, 8, pos.get()), 0u);
  int32_t elevation;
  std::memcpy(&elevation, pos.mem.data() + 16, 4);
  EXPECT_EQ(elevation, 0x5A0000);
  ExactParam count(8, 2);
  EXPECT_EQ(hrtf_filt_front_set(front.h, 10, count.get()), 0u);
  EXPECT_EQ(front.h->header.state->active_count, 2u);
  ExactParam scratch(kPointerEnd);
  EXPECT_EQ(hrtf_filt_front_set(front.h, 4, scratch.get()), 0u);
  EXPECT_TRUE(front.intact());
}

// Case: the selection module's and the back filter's set id 4 read the pointer of any payload.
TEST(PayloadBounds, SelectionAndBackSetRefuseShortPayloads) {
  Guarded<uint8_t> mem(sizeof(hrtf_module), "selection");
  hrtf_module *sel = nullptr;
  const hrtf_cfg amb{2};
  ASSERT_EQ(hrtf_init(&sel, 1, &amb, mem.data(), static_cast<uint32_t>(mem.size())), 0u);
  Back back;
  const auto sel_before = bytes_of(mem.data(), mem.size());
  const auto back_before = bytes_of(back.mem_.data(), back.mem_.size());
  for (uint32_t size : {0u, 4u, 8u, kPointerEnd - 1}) {
    ExactParam p(size);
    EXPECT_EQ(hrtf_set(sel, 4, p.get()), 2u) << size;
    EXPECT_EQ(hrtf_filt_back_set(back.h, 4, p.get()), 2u) << size;
    EXPECT_TRUE(p.unchanged());
  }
  EXPECT_EQ(bytes_of(mem.data(), mem.size()), sel_before);
  EXPECT_EQ(bytes_of(back.mem_.data(), back.mem_.size()), back_before);
  // Back set id 8 keeps its published rule: a short payload returns 0 and changes nothing.
  ExactParam small(4);
  EXPECT_EQ(hrtf_filt_back_set(back.h, 8, small.get()), 0u);
  EXPECT_EQ(bytes_of(back.mem_.data(), back.mem_.size()), back_before);

  ExactParam p(kPointerEnd);
  void *marker = mem.data();
  std::memcpy(p.mem.data() + 8, &marker, sizeof marker);
  EXPECT_EQ(hrtf_set(sel, 4, p.get()), 0u);
  EXPECT_EQ(sel->header.scratch, marker);
  EXPECT_EQ(hrtf_filt_back_set(back.h, 4, p.get()), 0u);
  EXPECT_EQ(back.h->header.scratch, marker);
  EXPECT_TRUE(mem.intact());
}

}  // namespace
