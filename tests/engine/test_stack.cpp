#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "testkit/isa_test.h"
#include "testkit/scene.h"

using namespace ambifix_test;

namespace {

// The reported figure (kReportedStack) is the deepest use measured with gcc and clang at -O2
// and -Os on every kernel tier, plus a margin of at least this much.
constexpr size_t kMarginPercent = 15;

constexpr size_t kStack = 64 * 1024;
constexpr uint8_t kPaint = 0xA5;

struct Probe {
  Engine *eng = nullptr;
  uint8_t *stack = nullptr;
  size_t used = 0;
  uint32_t result = 99;
};

// Paints the unused part of this thread's stack below the current frame, runs one frame and
// reports how deep below that frame the call wrote.
__attribute__((noinline)) void *measure(void *arg) {
  auto *p = static_cast<Probe *>(arg);
  // Leave this frame and the callee frames of the paint loop alone.
  const uintptr_t top = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) - 512;
  const uintptr_t base = reinterpret_cast<uintptr_t>(p->stack) + 4096;
  for (uintptr_t q = base; q < top; ++q) *reinterpret_cast<volatile uint8_t *>(q) = kPaint;
  p->result = p->eng->process();
  uintptr_t low = base;
  while (low < top && *reinterpret_cast<volatile uint8_t *>(low) == kPaint) ++low;
  p->used = static_cast<size_t>(top + 512 - low);
  return nullptr;
}

// Stack bytes of one ksa_amb_process on a fresh, painted thread stack.
size_t frame_stack(Engine &eng, std::vector<uint8_t> &stack) {
  Probe probe;
  probe.eng = &eng;
  probe.stack = stack.data();
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  EXPECT_EQ(pthread_attr_setstack(&attr, stack.data(), stack.size()), 0);
  pthread_t t;
  EXPECT_EQ(pthread_create(&t, &attr, measure, &probe), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(probe.result, 0u);
  return probe.used;
}

struct StackCase {
  const char *name;
  uint32_t channels;  // of every input
  uint32_t inputs;
  bool head_moving;         // a new head orientation every frame
  int switch_at;            // frame of a path switch (binaural to stereo), -1 for none
  uint32_t mode;            // starting path: 1 binaural, 0 stereo
  bool set_change = false;  // per-order filter sets, changed every other frame (both rendered)
};

// The heaviest configurations of each path: eight oriented order-4 inputs, the head moving or
// at rest, binaural, stereo (from the second frame on) and a switch between them (both fades,
// stereo from frame 12), and a lone order-1 input.
constexpr StackCase kCases[] = {
    {"8 x order 4, head moving, binaural", 25, 8, true, -1, 1},
    {"8 x order 4, head at rest, binaural", 25, 8, false, -1, 1},
    {"8 x order 4, head moving, stereo", 25, 8, true, -1, 0},
    {"8 x order 4, head moving, binaural to stereo", 25, 8, true, 2, 1},
    {"1 x order 1, head moving, binaural", 4, 1, true, -1, 1},
    {"8 x order 4, head moving, binaural, filter set changing", 25, 8, true, -1, 1, true},
};

class EngineStack : public IsaTest {};

// Stack use of ksa_amb_process measured on a painted thread stack, frame by frame.
TEST_P(EngineStack, ProcessStaysWithinTheReportedStackSizeWithItsMargin) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer changes stack frames";
#endif
  std::vector<uint8_t> stack(kStack);
  size_t worst = 0;
  for (const StackCase &c : kCases) {
    Engine eng;
    for (uint32_t i = 0; i < c.inputs; ++i) {
      eng.add_input(i, c.channels);
      ASSERT_EQ(ksa_amb_input_resume(eng.handle(), i), 0u);
      ASSERT_EQ(
          eng.set_input_orientation(i, 0x11000000 * static_cast<int32_t>(i + 1), 0x02000000, 0, 0x70000000),
          0u);
    }
    ASSERT_EQ(eng.set_mode(c.mode), 0u);
    // Host sets whose order-4 set is a copy of the built-in one: choosing them or the built-in
    // ones changes the set of an order-4 mix.
    std::vector<int32_t> copy(hrtf_kemar_amb_rfft256, hrtf_kemar_amb_rfft256 + 12800);
    ambifix_amb_filter_sets sets = ambifix_amb_kemar_filter_sets;
    sets.set[3] = copy.data();
    size_t deepest = 0;
    for (int f = 0; f < 16; ++f) {
      Rng rng(static_cast<uint64_t>(f));
      for (uint32_t i = 0; i < c.inputs; ++i)
        for (uint32_t k = 0; k < 96 * c.channels; ++k)
          eng.in_buf(i)[k] = static_cast<int32_t>(rng.next()) >> 4;
      if (c.head_moving || f == 0) {
        ASSERT_EQ(eng.set_head(0x01000000 * (f + 1), 0x00800000, 0x00400000 * f, 0x7F000000), 0u);
      }
      if (f == c.switch_at) {
        ASSERT_EQ(eng.set_mode(1 - c.mode), 0u);
      }
      if (c.set_change) {
        ASSERT_EQ(f % 2 ? ambifix_amb_use_filters(eng.handle(), AMBIFIX_AMB_FILTERS_PER_ORDER)
                        : ambifix_amb_use_filter_sets(eng.handle(), &sets),
                  0u);
      }
      deepest = std::max(deepest, frame_stack(eng, stack));
    }
    EXPECT_GT(deepest, 64u) << "the probe saw the call: " << c.name;
    std::printf("ksa_amb_process stack use on %s: %zu bytes, %s\n", ambifix::isa_name(isa()), deepest,
                c.name);
    worst = std::max(worst, deepest);
  }
  ksa_amb_mem_req req{16, 0, 0, 0};
  auto cfg = engine_cfg();
  ASSERT_EQ(ksa_amb_get_req(0, &req, 1, &cfg), 0u);
  ASSERT_EQ(req.stack_size, kReportedStack);
  RecordProperty("stack_bytes", static_cast<int>(worst));
  std::printf("ksa_amb_process stack use on %s: %zu bytes at most (reported bound %u)\n",
              ambifix::isa_name(isa()), worst, req.stack_size);
#if !defined(__OPTIMIZE__)
  GTEST_SKIP() << "an unoptimised build is outside the reported bound (" << worst << " bytes)";
#endif
  EXPECT_LE(worst * (100 + kMarginPercent), size_t{req.stack_size} * 100)
      << worst << " bytes leave less than " << kMarginPercent << "% below the reported " << req.stack_size;
}

AMBIFIX_INSTANTIATE_ISA(EngineStack);

}  // namespace
