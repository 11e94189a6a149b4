#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <vector>

#include "scene.h"

using namespace ambifix_test;

namespace {

constexpr size_t kStack = 256 * 1024;
constexpr uint8_t kPaint = 0xA5;

struct Probe {
  Engine* eng = nullptr;
  uint8_t* stack = nullptr;
  size_t used = 0;
  uint32_t result = 99;
};

// Paints the unused part of this thread's stack below the current frame, runs one frame and
// reports how deep below that frame the call wrote.
__attribute__((noinline)) void* measure(void* arg) {
  auto* p = static_cast<Probe*>(arg);
  // Leave this frame and the callee frames of the paint loop alone.
  const uintptr_t top = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) - 512;
  const uintptr_t base = reinterpret_cast<uintptr_t>(p->stack) + 4096;
  for (uintptr_t q = base; q < top; ++q) *reinterpret_cast<volatile uint8_t*>(q) = kPaint;
  p->result = p->eng->process();
  uintptr_t low = base;
  while (low < top && *reinterpret_cast<volatile uint8_t*>(low) == kPaint) ++low;
  p->used = static_cast<size_t>(top + 512 - low);
  return nullptr;
}

// Stack use of ksa_amb_process on a painted thread stack, with the heaviest configuration: 8
// oriented order-4 inputs, the head moving, binaural.
TEST(EngineStack, ProcessStaysBelowTheReportedStackSize) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer changes stack frames";
#endif
  Engine eng;
  for (uint32_t i = 0; i < 8; ++i) {
    eng.add_input(i, 25);
    ASSERT_EQ(ksa_amb_input_resume(eng.handle(), i), 0u);
    ASSERT_EQ(eng.set_input_orientation(i, 0x11000000 * static_cast<int32_t>(i + 1), 0x02000000, 0, 0x70000000), 0u);
  }
  std::vector<uint8_t> stack(kStack);
  size_t worst = 0;
  for (int f = 0; f < 4; ++f) {
    Rng rng(static_cast<uint64_t>(f));
    for (uint32_t i = 0; i < 8; ++i)
      for (int k = 0; k < 96 * 25; ++k) eng.in_buf(i)[k] = static_cast<int32_t>(rng.next()) >> 4;
    ASSERT_EQ(eng.set_head(0x01000000 * (f + 1), 0x00800000, 0x00400000 * f, 0x7F000000), 0u);
    Probe probe;
    probe.eng = &eng;
    probe.stack = stack.data();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    ASSERT_EQ(pthread_attr_setstack(&attr, stack.data(), stack.size()), 0);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &attr, measure, &probe), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    ASSERT_EQ(probe.result, 0u);
    worst = std::max(worst, probe.used);
  }
  ksa_amb_mem_req req{16, 0, 0, 0};
  auto cfg = engine_cfg();
  ASSERT_EQ(ksa_amb_get_req(0, &req, 1, &cfg), 0u);
  RecordProperty("stack_bytes", static_cast<int>(worst));
  std::printf("ksa_amb_process stack use: %zu bytes (reported bound %u)\n", worst, req.stack_size);
  EXPECT_LT(worst, req.stack_size);
  EXPECT_GT(worst, 64u) << "the probe saw the call";
}

}  // namespace
