/*
 * Drives the engine's C interface from outside and then reads the engine record to see what each
 * call changed. A caller asks for the memory size, initialises the engine in its own block, hands
 * over scratch and only then can process a frame; the tests follow that order and check the
 * refusals along the way. Return values are compared as plain numbers: 0 for success, 3 or 4 for
 * refusals. Output buffers and fields are preset to recognisable values, so that a write, or the
 * lack of one, is visible.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ambifix/engine.h"
#include "testkit/alloc_counter.h"
#include "testkit/engine_fixture.h"

using namespace ambifix_test;

namespace {

// The handle holds a marker value, so one comparison after the five refused calls shows that none
// of them wrote it. A block one byte too small gives 4; the bad count, null pointers and bad frame
// size give 3.
TEST(EngineInit, RefusesWithoutWritingTheHandle) {
  auto cfg = engine_cfg();
  ksa_amb_mem_req req{16, 0, 0, 0};
  ASSERT_EQ(ksa_amb_get_req(0, &req, 1, &cfg), 0u);
  std::vector<uint8_t> mem(req.static_size + 8);
  ksa_amb_handle h = reinterpret_cast<ksa_amb_handle>(0x1234);
  EXPECT_EQ(ksa_amb_init(&h, 1, &cfg, mem.data(), req.static_size - 1), 4u);
  EXPECT_EQ(ksa_amb_init(&h, 2, &cfg, mem.data(), req.static_size), 3u);
  EXPECT_EQ(ksa_amb_init(&h, 1, nullptr, mem.data(), req.static_size), 3u);
  EXPECT_EQ(ksa_amb_init(&h, 1, &cfg, nullptr, req.static_size), 3u);
  auto bad = cfg;
  bad.frame_size = 128;
  EXPECT_EQ(ksa_amb_init(&h, 1, &bad, mem.data(), req.static_size), 3u);
  EXPECT_EQ(h, reinterpret_cast<ksa_amb_handle>(0x1234));
  EXPECT_EQ(ksa_amb_init(&h, 1, &cfg, mem.data(), req.static_size), 0u);
  // The handle is the address of the caller's block, so that block has to outlive the engine.
  // Other tests rely on this when they cast the handle to the engine record.
  EXPECT_EQ(h, static_cast<ksa_amb_handle>(mem.data()));
}

TEST(EngineInit, InitialStateAndNoAllocation) {
  auto cfg = engine_cfg();
  ksa_amb_mem_req req{16, 0, 0, 0};
  ASSERT_EQ(ksa_amb_get_req(0, &req, 1, &cfg), 0u);
  Guarded<uint8_t> mem(req.static_size, "static");
  // A non-zero fill means that the zeros and null pointers found below were written by the init
  // call and were not there by luck.
  mem.fill(0xA5);
  ksa_amb_handle h = nullptr;
  AMBIFIX_EXPECT_NO_ALLOCATION(ksa_amb_init(&h, 1, &cfg, mem.data(), req.static_size));
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(mem.intact());
  auto *e = static_cast<ksa_amb_engine_rec *>(h);
  EXPECT_EQ(e->binaural_active, 1u);
  EXPECT_EQ(e->render_mode, 1u);
  EXPECT_EQ(e->scratch_base, nullptr);
  EXPECT_EQ(e->present_mask[0] | e->active_mask[0] | e->pausing_mask[0], 0u);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(e->input_table[i], nullptr);
  EXPECT_EQ(e->output_ramp->remaining, 960);
  EXPECT_EQ(ksa_panner_get_current(*e->output_ramp), 0);
  EXPECT_EQ(e->rotation.order, 1u);
  EXPECT_EQ(e->rotation.bypass, 1u);
  // 0x7FFFFFFF is the Q31 value nearest to 1.0, so as the fourth component it makes the stored
  // head rotation the identity.
  EXPECT_EQ(e->last_head_rotation[3], 0x7FFFFFFF);
  for (const auto &w : e->history)
    for (int32_t v : w) ASSERT_EQ(v, 0);
}

TEST(EngineParams, ScratchHandOver) {
  Engine eng(8, false);
  // The 7 and the self-pointer must both be overwritten: the get has to report an empty block as
  // size 0 and null, not just return success.
  ksa_amb_mem_block got{sizeof(ksa_amb_mem_block), 7, &got};
  ASSERT_EQ(ksa_amb_get(eng.handle(), KSA_AMB_PARAM_SCRATCH, &got), 0u);
  EXPECT_EQ(got.block_size, 0u);
  EXPECT_EQ(got.block, nullptr);
  EXPECT_EQ(eng.process(), 4u) << "no scratch yet";
  EXPECT_EQ(eng.hand_over_scratch(eng.scratch_size() - 1), 4u);
  ksa_amb_mem_block null_block{sizeof(ksa_amb_mem_block), eng.scratch_size(), nullptr};
  EXPECT_EQ(ksa_amb_set(eng.handle(), KSA_AMB_PARAM_SCRATCH, &null_block), 4u);
  ASSERT_EQ(ksa_amb_get(eng.handle(), KSA_AMB_PARAM_SCRATCH, &got), 0u);
  EXPECT_EQ(got.block, nullptr) << "a refused hand-over records nothing";
  EXPECT_EQ(eng.hand_over_scratch(eng.scratch_size()), 0u);
  ASSERT_EQ(ksa_amb_get(eng.handle(), KSA_AMB_PARAM_SCRATCH, &got), 0u);
  EXPECT_EQ(got.block_size, eng.scratch_size());
  EXPECT_EQ(got.block, eng.scratch_mem());
  ksa_amb_mem_block small{sizeof(ksa_amb_mem_block) - 1, 0, nullptr};
  EXPECT_EQ(ksa_amb_get(eng.handle(), KSA_AMB_PARAM_SCRATCH, &small), 4u);
  EXPECT_EQ(small.block, nullptr);
}

TEST(EngineParams, IdsAndPayloadSizes) {
  Engine eng;
  // The size field counts itself: 4 bytes plus four words of 4 gives 20, and a three-word
  // parameter needs 16.
  ksa_amb_payload p{20, {0, 0, 0, 0}};
  for (uint32_t id : {0u, 5u, 7u, 8u, 9u, 10u, 11u, 14u, 15u, 17u, 99u})
    EXPECT_EQ(ksa_amb_set(eng.handle(), id, &p), 3u) << id;
  EXPECT_EQ(ksa_amb_set(nullptr, 13, &p), 4u);
  EXPECT_EQ(ksa_amb_set(eng.handle(), 13, nullptr), 4u);
  EXPECT_EQ(ksa_amb_get(eng.handle(), 13, nullptr), 4u);

  ksa_amb_payload triple{15, {1, 2, 3, 0}};
  EXPECT_EQ(ksa_amb_set(eng.handle(), KSA_AMB_PARAM_TRIPLE, &triple), 4u) << "three words need 16 bytes";
  triple.size = 16;
  EXPECT_EQ(ksa_amb_set(eng.handle(), KSA_AMB_PARAM_TRIPLE, &triple), 0u);
  ksa_amb_payload r{16, {0, 0, 0, 0}};
  ASSERT_EQ(ksa_amb_get(eng.handle(), KSA_AMB_PARAM_TRIPLE, &r), 0u);
  EXPECT_EQ(r.words[0], 1u);
  EXPECT_EQ(r.words[2], 3u);

  constexpr uint32_t E = 0xEE;  // untouched
  struct GetCase {
    uint32_t id, size, ret;
    uint32_t words[4];
  };
  // Words still at E after the call were not written. Id 5, for instance, leaves the first word
  // alone and fills the next two, while ids 7 and 99 succeed without writing anything.
  const GetCase cases[] = {{15, 8, 0, {32, E, E, E}},         {15, 7, 4, {E, E, E, E}},
                           {16, 8, 0, {1, E, E, E}},          {5, 16, 0, {E, 0x01000000, 0x01000200, E}},
                           {5, 15, 4, {E, E, E, E}},          {7, 20, 0, {E, E, E, E}},
                           {99, 20, 0, {E, E, E, E}},         {17, 20, 3, {E, E, E, E}},
                           {13, 19, 4, {E, E, E, E}},         {12, 15, 4, {E, E, E, E}},
                           {13, 20, 0, {0, 0, 0, 0x7FFFFFFF}}};
  for (const auto &c : cases) {
    ksa_amb_payload g{c.size, {E, E, E, E}};
    EXPECT_EQ(ksa_amb_get(eng.handle(), c.id, &g), c.ret) << c.id;
    // Refused calls are compared too, so a partial write before the size check would fail here.
    // The printed word number counts the size field as word 0.
    for (int w = 0; w < 4; ++w) EXPECT_EQ(g.words[w], c.words[w]) << "id " << c.id << " word " << w + 1;
  }
}

// The host's components are reordered on the way in: x takes the third, y the negated first, z the
// second, and w stays. With INT32_MIN, 2, 3, 4 that gives 3, INT32_MAX, 2, 4.
TEST(EngineParams, HeadRotationStoresOnceAndKeepsTheHostValues) {
  Engine eng;
  Orientation short_o{19, {1, 2, 3, 4}};
  EXPECT_EQ(ksa_amb_set(eng.handle(), 13, &short_o), 4u);
  EXPECT_EQ(eng.rec()->rotation.bypass, 1u);
  ASSERT_EQ(eng.set_head(INT32_MIN, 2, 3, 4), 0u);
  const auto &rot = eng.rec()->rotation;
  EXPECT_EQ(rot.quat_x, 3);
  EXPECT_EQ(rot.quat_y, INT32_MAX) << "saturated negation";
  EXPECT_EQ(rot.quat_z, 2);
  EXPECT_EQ(rot.quat_w, 4);
  EXPECT_EQ(rot.orientation_changed, 1u);
  EXPECT_EQ(rot.bypass, 0u);
  // Cleared by hand so that the second, identical call has a flag it could wrongly raise again.
  eng.rec()->rotation.orientation_changed = 0;
  ASSERT_EQ(eng.set_head(INT32_MIN, 2, 3, 4), 0u);
  EXPECT_EQ(rot.orientation_changed, 0u) << "the same values twice change nothing";
  ksa_amb_payload g{20, {0, 0, 0, 0}};
  ASSERT_EQ(ksa_amb_get(eng.handle(), 13, &g), 0u);
  // This value cannot be derived from quat_y, since negating INT32_MAX gives INT32_MIN + 1; the
  // host's own words have to be stored separately.
  EXPECT_EQ(static_cast<int32_t>(g.words[0]), INT32_MIN);
  EXPECT_EQ(g.words[3], 4u);
}

TEST(EngineParams, RenderModeStartsOneFadePerRequest) {
  Engine eng;
  ksa_amb_payload small{4, {0, 0, 0, 0}};
  EXPECT_EQ(ksa_amb_set(eng.handle(), 16, &small), 4u);
  EXPECT_EQ(eng.set_mode(2), 3u);
  EXPECT_EQ(eng.rec()->to_stereo_pending, 0u);
  eng.rec()->output_ramp->remaining = 0;  // as if the fade-in had arrived
  eng.rec()->output_ramp->target = 0x7FFF;
  ASSERT_EQ(eng.set_mode(0), 0u);
  EXPECT_EQ(eng.rec()->to_stereo_pending, 1u);
  EXPECT_EQ(eng.rec()->output_ramp->remaining, 960);
  // Any value other than 960 works here: a restarted fade would put the count back to 960.
  eng.rec()->output_ramp->remaining = 500;
  ASSERT_EQ(eng.set_mode(0), 0u);
  EXPECT_EQ(eng.rec()->output_ramp->remaining, 500) << "the running fade is left alone";
  // Asking for the other path while a fade is running replaces the pending request, so the two
  // pending flags are not left set together.
  ASSERT_EQ(eng.set_mode(1), 0u);
  EXPECT_EQ(eng.rec()->to_stereo_pending, 0u);
  EXPECT_EQ(eng.rec()->to_binaural_pending, 1u);
  EXPECT_EQ(eng.rec()->output_ramp->remaining, 960) << "fade-out restarted";
  EXPECT_EQ(eng.rec()->render_mode, 1u);
}

}  // namespace
