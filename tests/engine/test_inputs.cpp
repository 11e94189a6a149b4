/*
 * Checks how inputs are added, configured, paused and removed through the C interface, mostly
 * without rendering a frame. Calls are judged by their result code and by what they leave in the
 * slot's record and in the present, active and pausing bits. In these tests 3 answers an index,
 * kind, id or configuration that is not accepted, 4 a null engine, a free slot or an unusable
 * payload or block, and 2 an occupied slot. Several tests write the ramp or a flag in the record
 * directly to reach a state without running frames.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ambifix/engine.h"
#include "testkit/engine_fixture.h"

using namespace ambifix_test;

namespace {

// One call to add, with the result it should give. The rows share an engine and run in order:
// "occupied" depends on "fits" having filled slot 0 just before.
struct AddCase {
  const char *what;
  uint32_t index, kind, bytes;
  bool null_cfg, null_mem;
  uint32_t want;
};

TEST(EngineInputs, AddChecksItsArgumentsInOrderAndLeavesTheSlotAlone) {
  Engine eng(2);
  auto cfg = input_cfg(4);
  std::vector<uint8_t> mem(sizeof(ksa_amb_input_rec) + 8), other(sizeof(ksa_amb_input_rec) + 8);
  const uint32_t full = sizeof(ksa_amb_input_rec);
  const AddCase cases[] = {
      {"index max_inputs", 2, 2, full, false, false, 3},
      {"kind 1", 0, 1, full, false, false, 3},
      {"null cfg", 0, 2, full, true, false, 3},
      {"null mem", 0, 2, full, false, true, 3},
      {"one byte short", 0, 2, full - 1, false, false, 4},
      {"fits", 0, 2, full, false, false, 0},
      {"occupied", 0, 2, full, false, false, 2},
  };
  for (const auto &c : cases) {
    // The occupied row offers different memory, so the pointer check after the loop can tell
    // whether the first record was replaced.
    void *m = c.null_mem ? nullptr : (c.want == 2 ? other.data() : mem.data());
    EXPECT_EQ(ksa_amb_input_add(eng.handle(), c.index, c.kind, c.null_cfg ? nullptr : &cfg, m, c.bytes),
              c.want)
        << c.what;
  }
  EXPECT_EQ(eng.input(0), reinterpret_cast<ksa_amb_input_rec *>(mem.data())) << "the occupant stays";
  EXPECT_EQ(ksa_amb_input_add(nullptr, 0, 2, &cfg, mem.data(), full), 4u);
  // Accepted channel counts in these tests are squares, (order + 1)^2, such as 4, 9, 16 and 25; 5
  // belongs to no order.
  auto bad = input_cfg(5);
  EXPECT_EQ(ksa_amb_input_add(eng.handle(), 1, 2, &bad, other.data(), full), 3u);
  EXPECT_EQ(eng.input(1), nullptr);
  EXPECT_EQ(eng.present(), 1u);
  EXPECT_EQ(eng.active(), 0u);
  EXPECT_TRUE(eng.guards_intact());
}

TEST(EngineInputs, DefaultStateOfANewInput) {
  Engine eng(1);
  eng.add_input(0, 9);
  const ksa_amb_input_rec *in = eng.input(0);
  // One below 0x10000000, yet it still gives the full ramp target: 0x0FFFFFFF >> 13 is 0x7FFF.
  EXPECT_EQ(in->gain, 0x0FFFFFFF);
  EXPECT_EQ(in->ramp_size, 16u);
  // The record points into itself, so copying or moving its bytes elsewhere would leave ramp_ptr
  // aimed at the old place.
  EXPECT_EQ(in->ramp_ptr, &in->ramp);
  EXPECT_EQ(in->ramp.target, 0x7FFF);
  EXPECT_EQ(in->ramp.remaining, 960);
  EXPECT_EQ(ksa_panner_get_current(in->ramp), 0) << "fades in from silence";
  EXPECT_EQ(in->rotation.order, 2u);
  EXPECT_EQ(in->rotation.num_params, 12u);
  EXPECT_EQ(in->rotation.bypass, 1u);
  // The last word is the quaternion's w. Near one in Q31, it stands for no rotation, which agrees
  // with the bypass flag.
  EXPECT_EQ(in->last_rotation[3], 0x7FFFFFFF);
  EXPECT_EQ(in->cfg.num_channels, 9u);
}

TEST(EngineInputs, GainTargetsAndPayloads) {
  Engine eng(1);
  eng.add_input(0, 4);
  struct {
    int32_t gain;
    // The targets match gain >> 13 saturated to 16 bits: 0x08000000 gives 0x4000, while 0x10000000
    // would give 0x8000 and is held at 0x7FFF. The negative side reaches -32768 exactly.
    int16_t target;
  } cases[] = {
      {0x10000000, 0x7FFF}, {0x20000000, 0x7FFF}, {-0x10000000, -32768}, {0x08000000, 0x4000}, {0, 0}};
  for (auto c : cases) {
    ksa_amb_payload p{8, {static_cast<uint32_t>(c.gain), 0, 0, 0}};
    ASSERT_EQ(ksa_amb_input_set(eng.handle(), 0, KSA_AMB_INPUT_PARAM_GAIN, &p), 0u);
    EXPECT_EQ(eng.input(0)->ramp.target, c.target) << c.gain;
    ksa_amb_payload g{8, {0, 0, 0, 0}};
    ASSERT_EQ(ksa_amb_input_get(eng.handle(), 0, KSA_AMB_INPUT_PARAM_GAIN, &g), 0u);
    // The getter returns the gain as the host set it, not the saturated target: 0x20000000 comes
    // back whole.
    EXPECT_EQ(static_cast<int32_t>(g.words[0]), c.gain);
  }
  EXPECT_EQ(eng.active(), 1u);
  // One byte below the size 8 used above, which is enough for the payload to be refused.
  ksa_amb_payload small{7, {0x10000000, 0, 0, 0}};
  EXPECT_EQ(ksa_amb_input_set(eng.handle(), 0, KSA_AMB_INPUT_PARAM_GAIN, &small), 4u);
  EXPECT_EQ(ksa_amb_input_set(eng.handle(), 0, KSA_AMB_INPUT_PARAM_GAIN, nullptr), 4u);
  for (uint32_t id : {8u, 9u, 10u, 11u})
    EXPECT_EQ(ksa_amb_input_set(eng.handle(), 0, id, nullptr), 0u) << "id " << id << " reads no payload";
  // The undersized payload would earn a 4, so the 3 shows that the id is judged first.
  for (uint32_t id : {0u, 5u, 12u, 13u, 15u})
    EXPECT_EQ(ksa_amb_input_set(eng.handle(), 0, id, &small), 3u) << id;
  EXPECT_EQ(ksa_amb_input_get(eng.handle(), 0, 8, &small), 3u);
  EXPECT_EQ(ksa_amb_input_get(eng.handle(), 0, 7, nullptr), 4u);
}

TEST(EngineInputs, FreeSlotsRefuseEverythingButRemove) {
  Engine eng(3);
  ksa_amb_payload p{8, {0x10000000, 0, 0, 0}};
  EXPECT_EQ(ksa_amb_input_set(eng.handle(), 1, 7, &p), 4u);
  EXPECT_EQ(ksa_amb_input_get(eng.handle(), 1, 7, &p), 4u);
  EXPECT_EQ(ksa_amb_input_gain(eng.handle(), 1, 0x10000000), 4u);
  EXPECT_EQ(ksa_amb_input_pause(eng.handle(), 1), 4u);
  EXPECT_EQ(ksa_amb_input_resume(eng.handle(), 1), 4u);
  EXPECT_EQ(ksa_amb_input_pause_update(eng.handle(), 1), 4u);
  EXPECT_EQ(ksa_amb_input_update_status(eng.handle(), 1, 1), 4u);
  EXPECT_EQ(eng.active() | eng.pausing(), 0u) << "no bit marks a free slot";
  // Removing from a free slot succeeds, so a host may remove twice; an index past the last slot is
  // still an error.
  EXPECT_EQ(ksa_amb_input_remove(eng.handle(), 1), 0u);
  EXPECT_EQ(ksa_amb_input_remove(eng.handle(), 3), 3u);
  EXPECT_EQ(ksa_amb_input_remove(nullptr, 0), 4u);
  for (auto fn : {&ksa_amb_input_pause, &ksa_amb_input_resume, &ksa_amb_input_pause_update}) {
    EXPECT_EQ(fn(eng.handle(), 3), 3u);
    EXPECT_EQ(fn(nullptr, 0), 4u);
  }
}

TEST(EngineInputs, StatusValuesChangeOnlyBits) {
  Engine eng(1);
  eng.add_input(0, 4);
  const ksa_panner ramp = eng.input(0)->ramp;
  struct {
    uint32_t status, active, pausing;
  } seq[] = {{2, 0, 1}, {1, 1, 0}, {2, 1, 1}, {0, 0, 0}, {1, 1, 0}, {3, 0, 0}};
  for (auto s : seq) {
    ASSERT_EQ(ksa_amb_input_update_status(eng.handle(), 0, s.status), 0u);
    EXPECT_EQ(eng.active(), s.active) << "status " << s.status;
    EXPECT_EQ(eng.pausing(), s.pausing) << "status " << s.status;
  }
  EXPECT_EQ(ksa_amb_input_update_status(eng.handle(), 0, 4), 3u);
  EXPECT_EQ(0, std::memcmp(&ramp, &eng.input(0)->ramp, sizeof ramp)) << "the ramp is left alone";
  EXPECT_EQ(eng.present(), 1u);
  ASSERT_EQ(ksa_amb_input_remove(eng.handle(), 0), 0u);
  EXPECT_EQ(eng.present() | eng.active(), 0u);
  EXPECT_EQ(eng.input(0), nullptr);
}

TEST(EngineInputs, PauseUpdateCompletesOnlyAnArrivedPause) {
  Engine eng(1);
  eng.add_input(0, 4);
  eng.input(0)->ramp = ksa_panner{0, 0, 0, 0x7FFF, 0};  // at full gain
  ASSERT_EQ(ksa_amb_input_pause(eng.handle(), 0), 0u);
  EXPECT_EQ(eng.input(0)->ramp.remaining, 960);
  // Status 1 and then 2 clears and sets the pausing bit again without touching the ramp, so the
  // fade begun by the pause is still running.
  ASSERT_EQ(ksa_amb_input_update_status(eng.handle(), 0, 1), 0u);
  ASSERT_EQ(ksa_amb_input_update_status(eng.handle(), 0, 2), 0u);
  EXPECT_EQ(ksa_amb_input_pause_update(eng.handle(), 0), 0u);
  EXPECT_EQ(eng.active(), 1u) << "the fade is still running";
  // Ends the fade by hand instead of rendering ten frames; the update then has an arrived ramp to
  // act on.
  eng.input(0)->ramp.remaining = 0;
  EXPECT_EQ(ksa_amb_input_pause_update(eng.handle(), 0), 0u);
  EXPECT_EQ(eng.active() | eng.pausing(), 0u);
}

TEST(EngineInputs, OrientationStoresTheInverseOnceAndKeepsTheHostValues) {
  Engine eng(1);
  eng.add_input(0, 16);
  // One byte short of the 20 that a size word and four value words take.
  Orientation short_o{19, {1, 2, 3, 4}};
  EXPECT_EQ(ksa_amb_input_set(eng.handle(), 0, 14, &short_o), 4u);
  EXPECT_EQ(ksa_amb_input_set(eng.handle(), 0, 14, nullptr), 4u);
  ASSERT_EQ(eng.set_input_orientation(0, INT32_MIN, 2, 3, 4), 0u);
  const auto &rot = eng.input(0)->rotation;
  EXPECT_EQ(rot.quat_x, -3);
  // The words are reordered as well as negated: x is -p3, z is -p2 and w is p4. For y, -INT32_MIN
  // saturates to INT32_MAX, and the second negation gives -INT32_MAX.
  EXPECT_EQ(rot.quat_y, -INT32_MAX) << "-(-p1) with a saturating negation";
  EXPECT_EQ(rot.quat_z, -2);
  EXPECT_EQ(rot.quat_w, 4);
  EXPECT_EQ(rot.bypass, 0u);
  // Cleared by hand so that a repeat which raised the flag again would show.
  eng.input(0)->rotation.orientation_changed = 0;
  ASSERT_EQ(eng.set_input_orientation(0, INT32_MIN, 2, 3, 4), 0u);
  EXPECT_EQ(rot.orientation_changed, 0u) << "the same values twice change nothing";
  ksa_amb_payload g{20, {0, 0, 0, 0}};
  ASSERT_EQ(ksa_amb_input_get(eng.handle(), 0, 14, &g), 0u);
  // The untouched host value is returned; undoing the stored inverse could not recover INT32_MIN
  // after the saturation.
  EXPECT_EQ(static_cast<int32_t>(g.words[0]), INT32_MIN);
  EXPECT_EQ(g.words[2], 3u);
}

TEST(EngineInputs, ScratchHandOverAndTheReqOrInitBuildingBlocks) {
  Engine eng(2);
  auto cfg = input_cfg(25);
  std::vector<uint8_t> mem(sizeof(ksa_amb_input_rec));
  ksa_amb_mem_req req{16, 0, 0, 0};
  // The last argument picks the mode: 0 reports sizes and needs no memory, 1 builds the record in
  // the given memory, and 7 returns 0 without doing anything.
  EXPECT_EQ(ksa_amb_input_static_req_or_init(eng.handle(), 0, &cfg, &req, nullptr, 0, 0), 0u);
  EXPECT_EQ(req.static_size, sizeof(ksa_amb_input_rec));
  EXPECT_EQ(req.stack_size, kReportedStack);
  EXPECT_EQ(ksa_amb_input_static_req_or_init(eng.handle(), 0, &cfg, &req, mem.data(), 8, 7), 0u);
  EXPECT_EQ(eng.input(0), nullptr) << "other modes do nothing";
  ASSERT_EQ(ksa_amb_input_static_req_or_init(eng.handle(), 0, &cfg, &req, mem.data(),
                                             static_cast<uint32_t>(mem.size()), 1),
            0u);
  EXPECT_EQ(eng.present(), 1u);
  ksa_amb_mem_block b{sizeof(ksa_amb_mem_block), 0, nullptr};
  ASSERT_EQ(ksa_amb_input_scratch_req_or_init(eng.handle(), eng.input(0), &cfg, &b, 0), 0u);
  EXPECT_EQ(b.block_size, 76800u);
  std::vector<uint8_t> scratch(76800);
  b.block = scratch.data();
  b.block_size = 76799;
  EXPECT_EQ(ksa_amb_input_set(eng.handle(), 0, 6, &b), 4u);
  b.block_size = 76800;
  b.block = nullptr;
  EXPECT_EQ(ksa_amb_input_set(eng.handle(), 0, 6, &b), 4u) << "a null block is refused";
  b.block = scratch.data();
  ASSERT_EQ(ksa_amb_input_scratch_req_or_init(eng.handle(), eng.input(0), &cfg, &b, 1), 0u);
  ksa_amb_mem_block g{sizeof(ksa_amb_mem_block), 0, nullptr};
  ASSERT_EQ(ksa_amb_input_get(eng.handle(), 0, 6, &g), 0u);
  EXPECT_EQ(g.block_size, 76800u);
  // The same pointer comes back, so the input works in the host's block, which has to stay alive
  // as long as the input uses it.
  EXPECT_EQ(g.block, scratch.data());
}

}  // namespace
