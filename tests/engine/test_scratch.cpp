#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ambifix/engine.h"
#include "testkit/engine_fixture.h"
#include "testkit/scene.h"
#include "testkit/values.h"

using namespace ambifix_test;

namespace {

void scribble(void *p, uint32_t bytes, Rng &rng) {
  auto *b = static_cast<uint8_t *>(p);
  for (uint32_t i = 0; i < bytes; ++i) b[i] = static_cast<uint8_t>(rng.next());
}

// Scratch carries nothing into a frame: the scene (orders 1 to 4, head and input turns, a pause,
// a path switch and back, the order-4 input leaving and returning) renders the same bits when
// every byte of the engine's and the inputs' scratch is overwritten with noise before each frame.
TEST(EngineScratch, ContentsLeftInScratchNeverReachTheOutput) {
  Scene clean, dirty;
  Rng rng(test_seed() ^ 0x5C7A);
  for (int f = 0; f < 260; ++f) {
    Engine &d = dirty.engine();
    scribble(d.scratch_mem(), d.scratch_size(), rng);
    for (uint32_t i = 0; i < 4; ++i) scribble(d.input(i)->scratch_base, d.input(i)->scratch_size, rng);
    const uint32_t want = clean.frame(f);
    ASSERT_EQ(dirty.frame(f), want) << "frame " << f;
    ASSERT_EQ(std::memcmp(dirty.engine().out(), clean.engine().out(), 192 * sizeof(int32_t)), 0)
        << "frame " << f;
  }
  EXPECT_TRUE(dirty.engine().guards_intact());
}

// When the mix drops from order 4 to order 1, the windows of channels 4 to 24 keep moving: each
// binaural frame shifts them down by 96 and fills the end with zeros, until they hold only zeros.
TEST(EngineScratch, WindowsAboveTheMixOrderTakeInZerosFrameByFrame) {
  Engine e(2);
  e.add_input(0, 25);
  e.add_input(1, 4);
  Rng rng(test_seed() ^ 0x3D1);
  const auto fill = [&] {
    for (uint32_t i = 0; i < 2; ++i)
      for (uint32_t k = 0; k < 96 * (i == 0 ? 25u : 4u); ++k)
        e.in_buf(i)[k] = static_cast<int32_t>(rng.next()) >> 4;
  };
  ASSERT_EQ(ksa_amb_input_resume(e.handle(), 0), 0u);
  ASSERT_EQ(ksa_amb_input_resume(e.handle(), 1), 0u);
  for (int f = 0; f < 4; ++f) {
    fill();
    ASSERT_EQ(e.process(), 0u);
  }
  ASSERT_EQ(ksa_amb_input_update_status(e.handle(), 0, 0), 0u);  // idle at once: order 1
  std::vector<int32_t> before(&e.rec()->history[0][0], &e.rec()->history[0][0] + 25 * 256);
  for (int j = 1; j <= 4; ++j) {
    fill();
    ASSERT_EQ(e.process(), 0u);
    for (int c = 4; c < 25; ++c)
      for (int i = 0; i < 256; ++i) {
        const int from = i + 96 * j;
        ASSERT_EQ(e.rec()->history[c][i], from < 256 ? before[256 * c + from] : 0)
            << "frame " << j << " channel " << c << " sample " << i;
      }
  }
  // Some of the history was not zero, so the frames above did move something.
  bool any = false;
  for (int c = 4; c < 25; ++c)
    for (int i = 96; i < 256; ++i) any = any || before[256 * c + i] != 0;
  EXPECT_TRUE(any);
}

// An order-4 input that leaves the mix for four frames and comes back renders, from its return
// on, what the same input delivering silence in those frames renders (no head turn: the mix is
// not rotated, and the ramps have arrived), though the mix order dropped to 1 in the one engine
// only. (While it is away the outputs differ: the silent one's old history is still heard.)
TEST(EngineScratch, LeavingAndReturningEqualsSilenceInTheHigherChannels) {
  Engine gone(2), silent(2);
  for (Engine *e : {&gone, &silent}) {
    e->add_input(0, 25);
    e->add_input(1, 4);
    ASSERT_EQ(ksa_amb_input_resume(e->handle(), 0), 0u);
    ASSERT_EQ(ksa_amb_input_resume(e->handle(), 1), 0u);
  }
  Rng rng(test_seed() ^ 0x6A1);
  for (int f = 0; f < 24; ++f) {
    if (f == 12 || f == 16) {
      ASSERT_EQ(ksa_amb_input_update_status(gone.handle(), 0, f == 12 ? 0 : 1), 0u);
    }
    for (uint32_t k = 0; k < 96 * 25; ++k) {
      const int32_t v = static_cast<int32_t>(rng.next()) >> 4;
      gone.in_buf(0)[k] = v;
      silent.in_buf(0)[k] = f >= 12 && f < 16 ? 0 : v;
    }
    for (uint32_t k = 0; k < 96 * 4; ++k)
      gone.in_buf(1)[k] = silent.in_buf(1)[k] = static_cast<int32_t>(rng.next()) >> 4;
    ASSERT_EQ(gone.process(), 0u);
    ASSERT_EQ(silent.process(), 0u);
    ASSERT_EQ(gone.rec()->rotation.order, f >= 12 && f < 16 ? 1u : 4u) << "frame " << f;
    if (f < 12 || f >= 16) {
      ASSERT_EQ(std::memcmp(gone.out(), silent.out(), 192 * sizeof(int32_t)), 0) << "frame " << f;
    }
  }
}

}  // namespace
