// Engines are independent: several engines rendering on several threads at once give the bits
// they give one after another, and the engine path writes no shared state (the toolkit's
// overflow flag included). Under ThreadSanitizer (the host-clang preset) any write that two
// engines share is reported as a race.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "ambifix/fixedpoint.h"
#include "testkit/engine_fixture.h"
#include "testkit/scene.h"
#include "testkit/values.h"

using namespace ambifix_test;

namespace {

constexpr int kFrames = 80;

struct Job {
  const char *name;
  std::vector<uint32_t> channels;  // one input per entry
  uint32_t mode;                   // 1 binaural, 0 stereo
  int switch_at;                   // frame of a path switch, -1 for none
  uint64_t seed;
};

// Jobs that take different paths: orders 1 to 4, one to eight inputs, both rendering paths and
// a switch between them, the head moving every frame or every few frames.
const std::vector<Job> &jobs() {
  static const std::vector<Job> j = {
      {"eight order-4 inputs, binaural", {25, 25, 25, 25, 25, 25, 25, 25}, 1, -1, 1},
      {"orders 1 to 4, binaural to stereo", {4, 9, 16, 25}, 1, 30, 2},
      {"order 2, stereo", {9}, 0, -1, 3},
      {"order 3 and order 1, stereo to binaural", {16, 4}, 0, 20, 4},
  };
  return j;
}

// The head orientation of frame f: a slow turn, with now and then a quaternion whose arc-tangent
// meets -2^31 (the exported trigonometry raises the overflow flag for it).
void set_head(Engine &e, int f, uint64_t seed) {
  if (f % 8 == 5) {
    EXPECT_EQ(e.set_head(1, INT32_MIN, 0, 0), 0u);
    return;
  }
  const auto t = static_cast<int32_t>(static_cast<uint32_t>(f) * 0x00300000u * static_cast<uint32_t>(seed));
  EXPECT_EQ(e.set_head(0x7E000000, t, 0x01000000 * static_cast<int32_t>(seed), -t / 2), 0u);
}

// Renders one job and returns the digest of its output. Runs on whichever thread calls it.
uint64_t render(const Job &job) {
  Engine e(8);
  const auto n = static_cast<uint32_t>(job.channels.size());
  for (uint32_t i = 0; i < n; ++i) {
    e.add_input(i, job.channels[i]);
    EXPECT_EQ(ksa_amb_input_gain(e.handle(), i, 0x10000000 >> (i % 3)), 0u);
    EXPECT_EQ(e.set_input_orientation(i, 0x20000000 * static_cast<int32_t>(i % 4), 0x08000000, 0, 0x70000000),
              0u);
  }
  EXPECT_EQ(e.set_mode(job.mode), 0u);
  Rng rng(job.seed);
  uint64_t h = 0xCBF29CE484222325ull;
  for (int f = 0; f < kFrames; ++f) {
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t k = 0; k < 96 * job.channels[i]; ++k)
        e.in_buf(i)[k] = static_cast<int32_t>(rng.next()) >> 3;
    if (job.seed == 1 || f % 2 == 1) set_head(e, f, job.seed);
    if (f == job.switch_at) {
      EXPECT_EQ(e.set_mode(1 - job.mode), 0u);
    }
    EXPECT_EQ(e.process(), 0u) << job.name << ", frame " << f;
    h = fnv1a(h, e.out(), 192);
  }
  EXPECT_TRUE(e.guards_intact()) << job.name;
  return h;
}

TEST(EngineThreads, FourEnginesOnFourThreadsGiveTheBitsOfOneAfterAnother) {
  clearOverflow();
  std::vector<uint64_t> alone;
  for (const Job &j : jobs()) alone.push_back(render(j));
  // The jobs differ, so equal digests below cannot come from one scene rendered four times.
  for (size_t a = 0; a < alone.size(); ++a)
    for (size_t b = a + 1; b < alone.size(); ++b) ASSERT_NE(alone[a], alone[b]);

  std::vector<uint64_t> together(jobs().size(), 0);
  std::atomic<int> waiting{static_cast<int>(jobs().size())};
  std::vector<std::thread> threads;
  for (size_t k = 0; k < jobs().size(); ++k) {
    threads.emplace_back([&, k] {
      // Start together, so the frames of the four engines overlap.
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      together[k] = render(jobs()[k]);
    });
  }
  for (auto &t : threads) t.join();
  for (size_t k = 0; k < jobs().size(); ++k)
    EXPECT_EQ(together[k], alone[k]) << jobs()[k].name << std::hex << ": 0x" << together[k]
                                     << " on its own thread, 0x" << alone[k] << " alone";
  EXPECT_EQ(isOverflow(), 0) << "the engine path wrote the shared overflow flag";
}

}  // namespace
