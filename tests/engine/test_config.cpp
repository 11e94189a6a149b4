/*
 * Pins the configuration side of the engine's C interface: which settings are accepted, which
 * result code a refusal gives, and how many bytes an engine or an input asks for. The refusal
 * tables start from a valid configuration, apply one small change per row and pass the result to
 * both the range check and the matching requirement query, which must agree. Code 4 stands for a
 * record that is too short and, in the engine and filter calls, for a null pointer; code 3 covers
 * values out of range. The size tests rebuild the expected totals from the record sizes and the
 * filters' own requirement queries, so a layout change shows up here.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include "ambifix/engine.h"
#include "testkit/engine_fixture.h"

using namespace ambifix_test;

namespace {

struct CfgCase {
  const char *what;
  // The lambdas in the table capture nothing, so they convert to this plain function pointer.
  void (*mutate)(ksa_amb_engine_cfg &);
  uint32_t want;
};

// Rows are independent, because each mutation gets a fresh configuration. The size is a minimum,
// not an exact match: 39 is refused with 4, while 40 and 64 pass. Reserved words are not all
// alike: reserved_6 may not be 0, and reserved_9 accepts 1 but not 2.
const CfgCase kEngineCfgCases[] = {
    {"valid", [](ksa_amb_engine_cfg &) {}, 0},
    {"size 39 beats every other fault", [](ksa_amb_engine_cfg &c) { c = {39, 99, 1, 2, 3, 4, 5, 6, 7, 8}; },
     4},
    {"size 40 frame 128", [](ksa_amb_engine_cfg &c) { c.frame_size = 128; }, 3},
    {"max_inputs 9", [](ksa_amb_engine_cfg &c) { c.max_inputs = 9; }, 3},
    {"max_inputs 0", [](ksa_amb_engine_cfg &c) { c.max_inputs = 0; }, 0},
    {"reserved_5", [](ksa_amb_engine_cfg &c) { c.reserved_5 = 1; }, 3},
    {"reserved_6 0", [](ksa_amb_engine_cfg &c) { c.reserved_6 = 0; }, 3},
    {"reserved_7", [](ksa_amb_engine_cfg &c) { c.reserved_7 = 1; }, 3},
    {"reserved_8", [](ksa_amb_engine_cfg &c) { c.reserved_8 = 1; }, 3},
    {"reserved_9 1", [](ksa_amb_engine_cfg &c) { c.reserved_9 = 1; }, 0},
    {"reserved_9 2", [](ksa_amb_engine_cfg &c) { c.reserved_9 = 2; }, 3},
    {"sample width 2", [](ksa_amb_engine_cfg &c) { c.sample_width = 2; }, 3},
    {"sample rate 44100", [](ksa_amb_engine_cfg &c) { c.sample_rate = 44100; }, 3},
    {"larger record", [](ksa_amb_engine_cfg &c) { c.size = 64; }, 0},
};

TEST(EngineConfig, CheckRejectsEachFieldWithItsCode) {
  for (const auto &c : kEngineCfgCases) {
    auto cfg = engine_cfg();
    c.mutate(cfg);
    EXPECT_EQ(ksa_amb_check_engine_config_ranges(&cfg), c.want) << c.what;
    // Distinct nonzero fill values, so that a write by a failed query is visible.
    ksa_amb_mem_req req{16, 0xAA, 0xBB, 0xCC};
    EXPECT_EQ(ksa_amb_get_req(0, &req, 1, &cfg), c.want) << c.what;
    if (c.want != 0) {
      EXPECT_EQ(req.static_size, 0xAAu) << c.what << ": a failed query writes nothing";
      EXPECT_EQ(req.stack_size, 0xCCu);
    }
  }
}

TEST(EngineConfig, GetReqChecksKindAndPointersFirstAndNeverWritesTheSizeWord) {
  auto cfg = engine_cfg();
  ksa_amb_mem_req req{0x1234, 7, 7, 7};
  EXPECT_EQ(ksa_amb_get_req(1, &req, 1, &cfg), 3u);
  EXPECT_EQ(ksa_amb_get_req(0, &req, 2, &cfg), 3u);
  // With a bad kind and two null pointers the answer is still 3, so the kind is tested before the
  // pointers.
  EXPECT_EQ(ksa_amb_get_req(1, nullptr, 1, nullptr), 3u);
  EXPECT_EQ(ksa_amb_get_req(0, nullptr, 1, &cfg), 4u);
  EXPECT_EQ(ksa_amb_get_req(0, &req, 1, nullptr), 4u);
  // Still the initial 7 after five refused calls.
  EXPECT_EQ(req.static_size, 7u);
  EXPECT_EQ(ksa_amb_get_req(0, &req, 1, &cfg), 0u);
  // The odd size value is neither rejected nor replaced by the successful query.
  EXPECT_EQ(req.size, 0x1234u);
  EXPECT_EQ(req.stack_size, kReportedStack);
}

// Requirement figures from the layout: engine record and output ramp, 8 bytes per slot, the two
// filters' static blocks, three masks; scratch: 74 planes, ear spectra, ear outputs, filters.
TEST(EngineConfig, RequirementsFollowTheLayout) {
  hrtf_filt_front_cfg fc{};
  hrtf_filt_back_cfg bc{};
  auto cfg = engine_cfg();
  ASSERT_EQ(ksa_amb_default_hrft_front_cfg_init(&fc, &cfg), 0u);
  ASSERT_EQ(ksa_amb_default_hrft_back_cfg_init(&bc, &cfg), 0u);
  hrtf_mem_req front{}, back{};
  ASSERT_EQ(hrtf_filt_front_get_req(0, &front, 1, &fc), 0u);
  ASSERT_EQ(hrtf_filt_back_get_req(0, &back, 1, &bc), 0u);
  // Rounds up to a multiple of 8: 13 gives (13 + 7) & ~7 = 16, and 16 stays 16.
  auto r8 = [](uint32_t n) { return (n + 7u) & ~7u; };
  const uint32_t rec = r8(sizeof(ksa_amb_engine_rec)) + 16;
  for (uint32_t max_inputs : {0u, 1u, 8u}) {
    cfg.max_inputs = max_inputs;
    ksa_amb_mem_req req{16, 0, 0, 0};
    ASSERT_EQ(ksa_amb_get_req(0, &req, 1, &cfg), 0u);
    // Three masks of 8 bytes each, which an engine without input slots does not need.
    const uint32_t masks = max_inputs == 0 ? 0 : 24;
    EXPECT_EQ(req.static_size, rec + 8 * max_inputs + r8(front.static_size) + r8(back.static_size) + masks)
        << max_inputs;
    // No term depends on max_inputs: the scratch need is the same for 0, 1 and 8 slots.
    EXPECT_EQ(req.scratch_size, 1536u + 74u * 384u + 4096u + front.scratch_size + back.scratch_size);
  }
#if defined(__arm__)
  // The published figures for 4-byte pointers.
  EXPECT_EQ(sizeof(ksa_amb_engine_rec), 25976u);
  EXPECT_EQ(sizeof(ksa_amb_input_rec), 232u);
  EXPECT_EQ(sizeof(ksa_amb_mem_block), 12u);
  EXPECT_EQ(front.static_size, 712u);
  EXPECT_EQ(back.static_size, 312u);
  cfg.max_inputs = 8;
  ksa_amb_mem_req req{16, 0, 0, 0};
  ASSERT_EQ(ksa_amb_get_req(0, &req, 1, &cfg), 0u);
  EXPECT_EQ(req.static_size, 25992u + 64u + 24u + 712u + 312u);
  // The first term is the engine's own share from the sum above: 1536 + 74 * 384 + 4096 = 34048.
  // The other two are the filters' scratch sizes.
  EXPECT_EQ(req.scratch_size, 34048u + 3088u + 2048u);
#else
  EXPECT_EQ(offsetof(ksa_amb_mem_block, block), 8u);
  // With a record size that is already a multiple of 8, rounding adds nothing, and the ramp
  // follows the record directly.
  EXPECT_EQ(sizeof(ksa_amb_engine_rec) % 8, 0u);
  EXPECT_EQ(offsetof(ksa_amb_engine_rec, history) % 8, 0u);
#endif
  // These two hold on both sides of the pointer-size split, and they are the smallest size values
  // the checks accept.
  EXPECT_EQ(sizeof(ksa_amb_engine_cfg), 40u);
  EXPECT_EQ(sizeof(ksa_amb_input_cfg), 36u);
}

TEST(EngineConfig, DefaultFilterConfigurations) {
  auto cfg = engine_cfg();
  hrtf_filt_front_cfg fc{};
  hrtf_filt_back_cfg bc{};
  EXPECT_EQ(ksa_amb_default_hrft_front_cfg_init(nullptr, &cfg), 4u);
  EXPECT_EQ(ksa_amb_default_hrft_front_cfg_init(&fc, nullptr), 4u);
  EXPECT_EQ(ksa_amb_default_hrft_back_cfg_init(nullptr, &cfg), 4u);
  EXPECT_EQ(ksa_amb_default_hrft_back_cfg_init(&bc, nullptr), 4u);
  ASSERT_EQ(ksa_amb_default_hrft_front_cfg_init(&fc, &cfg), 0u);
  ASSERT_EQ(ksa_amb_default_hrft_back_cfg_init(&bc, &cfg), 0u);
  const uint32_t front_want[5] = {2, 48000, 25, 4, 15};
  const uint32_t back_want[6] = {0, 96, 256, 31, 4, 0};
  // Compares the leading words in memory order, so a reordered field fails as well as a wrong
  // value.
  EXPECT_EQ(0, std::memcmp(&fc, front_want, sizeof front_want));
  EXPECT_EQ(0, std::memcmp(&bc, back_want, sizeof back_want));
}

TEST(EngineConfig, LeadBitIndex) {
  EXPECT_EQ(ksa_amb_get_lead_bit_index(0), 0xFFFFFFFFu);
  for (uint32_t b = 0; b < 32; ++b) {
    EXPECT_EQ(ksa_amb_get_lead_bit_index(1u << b), b);
    // A low bit set as well must not change the answer: for b = 5 the input is 33 and the result
    // stays 5.
    EXPECT_EQ(ksa_amb_get_lead_bit_index((1u << b) | 1u), b);
  }
  EXPECT_EQ(ksa_amb_get_lead_bit_index(0xFFFFFFFFu), 31u);
}

struct InCase {
  const char *what;
  void (*mutate)(ksa_amb_input_cfg &);
  uint32_t want;
};

// The accepted channel counts here are squares, (n + 1)^2 for order n: 4 for order 1 and 25 for
// order 4. The neighbours 5 and 26 are refused. Unlike the other reserved words, reserved_1 is
// ignored.
const InCase kInputCfgCases[] = {
    {"4 channels", [](ksa_amb_input_cfg &) {}, 0},
    {"25 channels", [](ksa_amb_input_cfg &c) { c.num_channels = 25; }, 0},
    {"5 channels", [](ksa_amb_input_cfg &c) { c.num_channels = 5; }, 3},
    {"26 channels", [](ksa_amb_input_cfg &c) { c.num_channels = 26; }, 3},
    {"0 channels", [](ksa_amb_input_cfg &c) { c.num_channels = 0; }, 3},
    {"size 35",
     [](ksa_amb_input_cfg &c) {
       // Two faults at once: the expected 4 shows that the size is judged before the channel
       // count.
       c.size = 35;
       c.num_channels = 5;
     },
     4},
    {"reserved_1 anything", [](ksa_amb_input_cfg &c) { c.reserved_1 = 0xDEAD; }, 0},
    {"reserved_3", [](ksa_amb_input_cfg &c) { c.reserved_3 = 1; }, 3},
    {"reserved_4", [](ksa_amb_input_cfg &c) { c.reserved_4 = 1; }, 3},
    {"rate", [](ksa_amb_input_cfg &c) { c.sample_rate = 44100; }, 3},
    {"width", [](ksa_amb_input_cfg &c) { c.sample_width = 2; }, 3},
    {"reserved_7", [](ksa_amb_input_cfg &c) { c.reserved_7 = 1; }, 3},
    {"reserved_8", [](ksa_amb_input_cfg &c) { c.reserved_8 = 0; }, 3},
};

TEST(InputConfig, CheckAndRequirement) {
  Engine eng(2);
  for (const auto &c : kInputCfgCases) {
    auto cfg = input_cfg(4);
    c.mutate(cfg);
    auto ecfg = engine_cfg();
    EXPECT_EQ(ksa_amb_check_input_config_ranges(&ecfg, &cfg), c.want) << c.what;
    ksa_amb_mem_req req{16, 1, 1, 1};
    EXPECT_EQ(ksa_amb_input_get_req(eng.handle(), 0, &req, 2, &cfg), c.want) << c.what;
    if (c.want == 0) {
      EXPECT_EQ(req.static_size, sizeof(ksa_amb_input_rec));
      // Scratch grows by two 384-byte planes per channel: 4 channels need 384 * 158 = 60672 bytes.
      // The static part is the same for every accepted count.
      EXPECT_EQ(req.scratch_size, 384u * (150u + 2u * cfg.num_channels)) << c.what;
      EXPECT_EQ(req.stack_size, kReportedStack);
    }
  }
  auto cfg = input_cfg(25);
  ksa_amb_mem_req req{16, 1, 1, 1};
  // Differs from the engine query, which answers 4 for a null requirement record.
  EXPECT_EQ(ksa_amb_input_get_req(eng.handle(), 0, nullptr, 2, &cfg), 3u) << "null req gives 3";
  EXPECT_EQ(ksa_amb_input_get_req(nullptr, 0, &req, 2, &cfg), 3u);
  EXPECT_EQ(ksa_amb_input_get_req(eng.handle(), 1, &req, 2, &cfg), 3u);
  // The fourth argument must be 2 here, whereas the engine query takes 1 in that position.
  EXPECT_EQ(ksa_amb_input_get_req(eng.handle(), 0, &req, 1, &cfg), 3u);
  ASSERT_EQ(ksa_amb_input_get_req(eng.handle(), 0, &req, 2, &cfg), 0u);
  // 384 * (150 + 2 * 25) = 384 * 200.
  EXPECT_EQ(req.scratch_size, 76800u);
}

}  // namespace
