/*
 * Drives the engine one 96-sample frame at a time and checks what a frame returns, writes and
 * changes. A typical test puts an input into a slot, starts it with a gain or a resume, calls
 * process, and then reads the output buffer, the ramps and the status bits. A fade lasts 960
 * samples, so ten rendered frames settle it, and tests that compare exact steady values run that
 * many first. The sound field step is also called directly, and the stereo path is compared with a
 * separate integer model.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ambifix/engine.h"
#include "testkit/alloc_counter.h"
#include "testkit/engine_fixture.h"
#include "testkit/values.h"

using namespace ambifix_test;

namespace {

// Independent model of the steady stereo path for one order-1 input (both ramps at 0x7FFF, no
// rotation): ramp, headroom shift, order-1 factor, matrix, output ramp.
std::vector<int32_t> stereo_model(const std::vector<int32_t> &in) {
  std::vector<int32_t> out(192);
  // Rounded Q15 multiply. 0x7FFF is just under one, so even a settled ramp changes samples:
  // 0x10000000 becomes 0x0FFFE000.
  auto gain = [](int32_t x) { return static_cast<int32_t>((int64_t{x} * 0x7FFF + 0x4000) >> 15); };
  for (int i = 0; i < 96; ++i) {
    // Unsigned sums wrap modulo 2^32 as the engine's bus does; signed overflow would be undefined
    // behaviour.
    uint32_t l = 0, r = 0;
    for (int c = 0; c < 4; ++c) {
      // Headroom comes off before the order-1 factor, 0x5022680A / 2^30 or about 1.252. Each shift
      // drops low bits, so merging or swapping the steps would break the exact match.
      const int32_t b = static_cast<int32_t>((int64_t{gain(in[i * 4 + c]) >> 2} * 0x5022680A) >> 30);
      l += static_cast<uint32_t>(static_cast<int32_t>((int64_t{STEREO_RENDER_MATRIX_Q31[c]} * b) >> 31));
      // The right ear's row starts 25 entries in, since a row has room for 25 channels even though
      // four are used here.
      r += static_cast<uint32_t>(static_cast<int32_t>((int64_t{STEREO_RENDER_MATRIX_Q31[25 + c]} * b) >> 31));
    }
    out[2 * i] = gain(static_cast<int32_t>(l));
    out[2 * i + 1] = gain(static_cast<int32_t>(r));
  }
  return out;
}

// Equal seeds give equal frames. The arithmetic shift sets the level: shift 4 keeps samples within
// 2^27 in magnitude, while shift 0 spans the full 32-bit range.
void fill_input(Engine &eng, uint32_t i, uint32_t channels, uint64_t seed, int shift = 4) {
  Rng rng(seed);
  for (uint32_t k = 0; k < 96 * channels; ++k) eng.in_buf(i)[k] = static_cast<int32_t>(rng.next()) >> shift;
}

TEST(EngineFrames, NothingToRenderWritesNothingAndKeepsTheFade) {
  Engine eng;
  std::fill(eng.out(), eng.out() + 192, 0x55);
  EXPECT_EQ(eng.process(), 1u) << "no input present";
  eng.add_input(0, 4);
  EXPECT_EQ(eng.process(), 1u) << "present but idle";
  // The filler value is still there, so a refused frame does not even write silence; the caller
  // must handle result 1 itself.
  EXPECT_EQ(eng.out()[0], 0x55);
  EXPECT_EQ(eng.rec()->output_ramp->remaining, 960) << "refused frames do not advance the fade";
  EXPECT_TRUE(eng.guards_intact());
}

TEST(EngineFrames, NoInputSlotsAtAllRendersNothing) {
  Engine eng(0);
  EXPECT_EQ(eng.process(), 1u);
  ksa_amb_mem_req req{16, 0, 0, 0};
  auto cfg = input_cfg(4);
  std::vector<uint8_t> mem(512);
  EXPECT_EQ(ksa_amb_input_add(eng.handle(), 0, 2, &cfg, mem.data(), 512), 3u);
  // The size query succeeds for a slot that the add just refused with 3, so a successful query
  // does not mean that the slot exists.
  EXPECT_EQ(ksa_amb_input_get_req(eng.handle(), 0, &req, 2, &cfg), 0u);
  EXPECT_TRUE(eng.guards_intact());
}

TEST(EngineFrames, DescriptorKindsAreCheckedAfterTheMasks) {
  Engine eng;
  eng.add_input(0, 4);
  // The input has to be playing, or process would return 1 and the descriptor kinds would not
  // decide the result.
  ASSERT_EQ(ksa_amb_input_gain(eng.handle(), 0, 0x10000000), 0u);
  ksa_amb_out_desc out{{0, 0}, eng.out()};
  struct {
    // Output kind 4 together with input kind 3 is the accepted pair. It comes last, because a
    // rendered frame changes the record that the refused rows are compared with.
    uint32_t ok, ik, want;
  } cases[] = {{4, 0, 3}, {0, 3, 3}, {0, 0, 3}, {4, 3, 0}};
  std::vector<uint8_t> before(sizeof(ksa_amb_engine_rec));
  for (auto c : cases) {
    std::memcpy(before.data(), eng.rec(), before.size());
    EXPECT_EQ(ksa_amb_process(eng.handle(), c.ok, &out, c.ik, &eng.in_desc()), c.want);
    if (c.want != 0) {
      EXPECT_EQ(0, std::memcmp(before.data(), eng.rec(), before.size())) << "refusal changed state";
    }
  }
  EXPECT_EQ(ksa_amb_process(nullptr, 4, &out, 3, &eng.in_desc()), 4u);
  EXPECT_EQ(ksa_amb_process(eng.handle(), 4, nullptr, 3, &eng.in_desc()), 4u);
  EXPECT_EQ(ksa_amb_process(eng.handle(), 4, &out, 3, nullptr), 4u);
}

TEST(EngineFrames, PlayingInputWithoutScratchOrBufferIsRefusedBeforeAnyChange) {
  Engine eng;
  eng.add_input(0, 4);
  ASSERT_EQ(ksa_amb_input_gain(eng.handle(), 0, 0x10000000), 0u);
  eng.input(0)->scratch_base = nullptr;
  // The ramp is noted before the refused frame: a frame that fails with 4 must not have advanced
  // the input's fade or the output's, so it can be repeated after the cause is removed.
  const int32_t ramp_before = eng.input(0)->ramp.remaining;
  EXPECT_EQ(eng.process(), 4u);
  EXPECT_EQ(eng.input(0)->ramp.remaining, ramp_before);
  EXPECT_EQ(eng.rec()->output_ramp->remaining, 960);
  eng.add_input(1, 4);
  ASSERT_EQ(ksa_amb_input_resume(eng.handle(), 1), 0u);
  eng.in_desc().buffers[1] = nullptr;
  EXPECT_EQ(eng.process(), 4u);
}

TEST(EngineFrames, OutputFadesInOverTenFramesThenCarriesFullGain) {
  for (uint32_t mode : {0u, 1u}) {
    Engine eng;
    eng.add_input(2, 4);
    ASSERT_EQ(ksa_amb_input_gain(eng.handle(), 2, 0x10000000), 0u);
    if (mode == 0) {
      // Setting the field directly skips the fade-out that a mode request through set_mode would
      // run first.
      eng.rec()->binaural_active = 0;  // render through the matrix from the start
    }
    for (int f = 0; f < 11; ++f) {
      fill_input(eng, 2, 4, 100 + f);
      ASSERT_EQ(eng.process(), 0u) << "frame " << f;
      // Each frame takes 96 off the count: 864 after the first, 0 after the tenth. The eleventh
      // frame shows that it stays at 0.
      EXPECT_EQ(eng.rec()->output_ramp->remaining, f < 10 ? 960 - 96 * (f + 1) : 0);
    }
    EXPECT_EQ(ksa_panner_get_current(*eng.rec()->output_ramp), 0x7FFF);
    EXPECT_TRUE(eng.guards_intact());
  }
}

TEST(EngineFrames, StereoPathOfOneFirstOrderInputEqualsTheModel) {
  Engine eng;
  eng.add_input(0, 4);
  ASSERT_EQ(ksa_amb_input_gain(eng.handle(), 0, 0x10000000), 0u);
  eng.rec()->binaural_active = 0;
  // Ten frames bring both the input ramp and the output ramp to 0x7FFF, which the model takes for
  // granted.
  for (int f = 0; f < 10; ++f) {
    fill_input(eng, 0, 4, f);
    ASSERT_EQ(eng.process(), 0u);
  }
  for (int f = 0; f < 3; ++f) {
    fill_input(eng, 0, 4, 50 + f, f == 2 ? 0 : 2);  // the last frame at full scale
    // The copy must be taken before process, which overwrites the host's buffer with the ramped
    // samples.
    std::vector<int32_t> in(eng.in_buf(0), eng.in_buf(0) + 384);
    const auto want = stereo_model(in);
    ASSERT_EQ(eng.process(), 0u);
    for (int i = 0; i < 192; ++i) ASSERT_EQ(eng.out()[i], want[i]) << "frame " << f << " i " << i;
    // The host's buffer now holds the ramped samples.
    EXPECT_EQ(eng.in_buf(0)[5], static_cast<int32_t>((int64_t{in[5]} * 0x7FFF + 0x4000) >> 15));
  }
}

TEST(EngineFrames, AccumulationOfAFirstOrderSampleAndWrappingSums) {
  Engine eng;
  eng.add_input(0, 4);
  eng.add_input(1, 9);
  for (uint32_t i : {0u, 1u}) {
    // A settled ramp at 0x7FFF makes every sample of the block get the same gain, so one expected
    // value serves for the whole channel.
    eng.input(i)->ramp = ksa_panner{0, 0, 0, 0x7FFF, 0};
  }
  std::vector<int32_t> bus_storage(25 * 96, 0);
  int32_t *bus[25];
  for (int c = 0; c < 25; ++c) bus[c] = bus_storage.data() + 96 * c;
  std::fill(eng.in_buf(0), eng.in_buf(0) + 384, 0x10000000);
  ASSERT_EQ(ksa_amb_process_soundfield(eng.rec(), eng.input(0), eng.in_buf(0), bus), 0u);
  EXPECT_EQ(eng.in_buf(0)[0], 0x0FFFE000);
  // Traced: 0x10000000 ramps to 0x0FFFE000, the headroom shift gives 0x03FFF800, and the order-1
  // factor raises that to 0x05021C7C.
  EXPECT_EQ(bus[0][0], 0x05021C7C);
  EXPECT_EQ(bus[3][95], 0x05021C7C);
  EXPECT_EQ(bus[4][0], 0) << "an order-1 field adds to channels 0..3 only";
  std::fill(eng.in_buf(1), eng.in_buf(1) + 9 * 96, 0x10000000);
  ASSERT_EQ(ksa_amb_process_soundfield(eng.rec(), eng.input(1), eng.in_buf(1), bus), 0u);
  // A nine-channel field skips the order-1 factor, so the shifted sample 0x03FFF800 arrives
  // unchanged and adds to what channel 0 already holds.
  EXPECT_EQ(bus[4][0], 0x03FFF800);
  EXPECT_EQ(bus[0][0], 0x05021C7C + 0x03FFF800);
  EXPECT_EQ(eng.rec()->rotation.pending_order, 2u);
  bus[0][0] = 0x7FFFFFF0;
  // Refilled because the previous call ramped this buffer in place; a second ramp over the old
  // samples would miss the expected 0x03FFF800.
  std::fill(eng.in_buf(1), eng.in_buf(1) + 9 * 96, 0x10000000);
  ASSERT_EQ(ksa_amb_process_soundfield(eng.rec(), eng.input(1), eng.in_buf(1), bus), 0u);
  EXPECT_EQ(bus[0][0], static_cast<int32_t>(0x7FFFFFF0u + 0x03FFF800u)) << "wraps, no saturation";
}

TEST(EngineFrames, InputFadesInAfterGainAndPauseEndsAfterExactlyTenFrames) {
  Engine eng;
  eng.add_input(0, 4);
  EXPECT_EQ(eng.present(), 1u);
  EXPECT_EQ(eng.active(), 0u) << "a new input is not mixed";
  ASSERT_EQ(ksa_amb_input_gain(eng.handle(), 0, 0x10000000), 0u);
  EXPECT_EQ(eng.input(0)->ramp.target, 0x7FFF);
  EXPECT_EQ(eng.input(0)->ramp.remaining, 960);
  for (int f = 0; f < 10; ++f) ASSERT_EQ(eng.process(), 0u);
  EXPECT_EQ(eng.input(0)->ramp.remaining, 0);
  ASSERT_EQ(ksa_amb_input_pause(eng.handle(), 0), 0u);
  EXPECT_EQ(eng.pausing(), 1u);
  for (int f = 0; f < 10; ++f) {
    // Checked before each frame, so the tenth is still mixed and the input goes idle at the end of
    // that frame, not one frame later.
    EXPECT_EQ(eng.active(), 1u) << "mixed in pause frame " << f;
    ASSERT_EQ(eng.process(), 0u);
  }
  EXPECT_EQ(eng.active(), 0u) << "Idle after the tenth frame";
  EXPECT_EQ(eng.pausing(), 0u);
  EXPECT_EQ(eng.process(), 1u);
}

TEST(EngineFrames, ResumeDuringAFadeOutReversesItWithoutAJump) {
  Engine eng;
  eng.add_input(0, 4);
  ASSERT_EQ(ksa_amb_input_gain(eng.handle(), 0, 0x10000000), 0u);
  for (int f = 0; f < 10; ++f) ASSERT_EQ(eng.process(), 0u);
  ASSERT_EQ(ksa_amb_input_pause(eng.handle(), 0), 0u);
  for (int f = 0; f < 4; ++f) ASSERT_EQ(eng.process(), 0u);
  const int32_t reached = ksa_panner_get_current(eng.input(0)->ramp);
  EXPECT_GT(reached, 0);
  EXPECT_LT(reached, 0x7FFF);
  ASSERT_EQ(ksa_amb_input_resume(eng.handle(), 0), 0u);
  EXPECT_EQ(eng.pausing(), 0u);
  EXPECT_EQ(ksa_panner_get_current(eng.input(0)->ramp), reached) << "starts where the fade was";
  EXPECT_EQ(eng.input(0)->ramp.target, 0x7FFF);
  // Twelve frames outlast a full fade, so a pause left pending by the resume would have ended by
  // now and cleared the active bit.
  for (int f = 0; f < 12; ++f) ASSERT_EQ(eng.process(), 0u);
  EXPECT_EQ(eng.active(), 1u);
}

TEST(EngineFrames, RenderModeSwitchFadesOutSwitchesAndFadesIn) {
  Engine eng;
  eng.add_input(0, 4);
  ASSERT_EQ(ksa_amb_input_gain(eng.handle(), 0, 0x10000000), 0u);
  for (int f = 0; f < 10; ++f) ASSERT_EQ(eng.process(), 0u);
  ASSERT_EQ(eng.set_mode(0), 0u);
  // If the repeat restarted the fade or queued another, the switch would not fall exactly after
  // the tenth frame below.
  ASSERT_EQ(eng.set_mode(0), 0u) << "the same request twice starts one fade";
  for (int f = 0; f < 10; ++f) {
    EXPECT_EQ(eng.rec()->binaural_active, 1u) << "old path during fade-out frame " << f;
    ASSERT_EQ(eng.process(), 0u);
  }
  EXPECT_EQ(eng.rec()->binaural_active, 0u);
  EXPECT_EQ(eng.rec()->to_stereo_pending, 0u);
  EXPECT_EQ(eng.rec()->output_ramp->remaining, 960) << "fade-in on the new path";
  EXPECT_EQ(ksa_panner_get_current(*eng.rec()->output_ramp), 0);
  for (int f = 0; f < 10; ++f) ASSERT_EQ(eng.process(), 0u);
  EXPECT_EQ(ksa_panner_get_current(*eng.rec()->output_ramp), 0x7FFF);
  // The mode in force requested again still fades out and back in.
  ASSERT_EQ(eng.set_mode(0), 0u);
  EXPECT_EQ(eng.rec()->to_stereo_pending, 1u);
  EXPECT_EQ(ksa_amb_stereo_panning_transition_update(eng.handle()), 0u);
  EXPECT_EQ(eng.rec()->to_stereo_pending, 1u) << "nothing happens while the fade runs";
}

TEST(EngineFrames, MixOrderFollowsTheHighestInputOrderEachFrame) {
  Engine eng;
  eng.add_input(0, 4);
  eng.add_input(1, 16);
  ASSERT_EQ(ksa_amb_input_resume(eng.handle(), 0), 0u);
  ASSERT_EQ(ksa_amb_input_resume(eng.handle(), 1), 0u);
  ASSERT_EQ(eng.set_head(0, 0, 0x5A82799A, 0x5A82799A), 0u);  // a quarter turn
  ASSERT_EQ(eng.process(), 0u);
  EXPECT_EQ(eng.rec()->rotation.order, 3u);
  EXPECT_EQ(eng.rec()->rotation.num_channels, 16u);
  // Status 0 takes the 16-channel input out of the mix at once, so the next frame drops from order
  // 3 to order 1, that is from 16 to 4 channels.
  ASSERT_EQ(ksa_amb_input_update_status(eng.handle(), 1, 0), 0u);
  ASSERT_EQ(eng.process(), 0u);
  EXPECT_EQ(eng.rec()->rotation.order, 1u);
  EXPECT_EQ(eng.rec()->rotation.num_channels, 4u);
  EXPECT_EQ(eng.rec()->rotation.order_changed, 0u) << "recomputed without blending";
  EXPECT_TRUE(eng.guards_intact());
}

TEST(EngineFrames, ProcessAllocatesNothingAndKeepsGuards) {
  Engine eng;
  for (uint32_t i = 0; i < 8; ++i) {
    eng.add_input(i, 25);
    ASSERT_EQ(ksa_amb_input_resume(eng.handle(), i), 0u);
    // With i up to 7 the product reaches 0x70000000 and still fits in 32 bits; a ninth input would
    // overflow it.
    ASSERT_EQ(eng.set_input_orientation(i, 0x10000000 * static_cast<int32_t>(i), 0, 0, 0x70000000), 0u);
  }
  for (int f = 0; f < 12; ++f) {
    for (uint32_t i = 0; i < 8; ++i) fill_input(eng, i, 25, f * 8 + i, 3);
    ASSERT_EQ(eng.set_head(0x01000000 * f, 0, 0, 0x7F000000), 0u);
    // Six frames in, the opening fade still has 384 samples left, so the mode request meets a
    // running ramp.
    if (f == 6) {
      ASSERT_EQ(eng.set_mode(0), 0u);
    }
    uint32_t r = 0;
    // The setters and buffer fills stay outside the counted statement, and the result is kept in r
    // so that the assertion runs outside it too.
    AMBIFIX_EXPECT_NO_ALLOCATION(r = eng.process());
    ASSERT_EQ(r, 0u);
    ASSERT_TRUE(eng.guards_intact());
  }
}

}  // namespace
