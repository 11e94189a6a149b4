// Calls that would reach past what the host gave them are refused and change nothing: payloads
// are read and written only as far as their size word allows, and the building blocks refuse
// the configurations the validating entry points refuse. Payloads sit in blocks of exactly the
// size their word states, so the sanitizer build also catches any read beyond them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "testkit/engine_fixture.h"

namespace {

using ambifix_test::Engine;
using ambifix_test::engine_cfg;
using ambifix_test::Guarded;
using ambifix_test::input_cfg;

// A payload of exactly `bytes` bytes (at least the size word), whose size word says `bytes`.
class ExactPayload {
 public:
  explicit ExactPayload(uint32_t bytes, uint32_t fill = 0xEEEEEEEE) : mem_(bytes < 4 ? 4 : bytes) {
    for (size_t i = 0; i < mem_.size(); ++i) mem_[i] = static_cast<uint8_t>(fill >> (8 * (i % 4)));
    std::memcpy(mem_.data(), &bytes, 4);
    keep_ = mem_;
  }
  void *get() { return mem_.data(); }
  bool unchanged() const { return keep_ == mem_; }

 private:
  std::vector<uint8_t> mem_, keep_;
};

std::vector<uint8_t> bytes_of(const void *p, size_t n) {
  const auto *b = static_cast<const uint8_t *>(p);
  return std::vector<uint8_t>(b, b + n);
}

// Case: an input placed by the building block with 36 channels indexed past the 25-channel
// tables in every frame; one with a single channel stored through a null plane pointer once
// it had an orientation. Both counts, and every other the check refuses, are now refused.
TEST(EngineBounds, InputBuildingBlocksRefuseChannelCountsTheCheckRefuses) {
  struct Case {
    uint32_t channels, want;
  };
  const Case cases[] = {{4, 0}, {9, 0},  {16, 0}, {25, 0}, {0, 3},         {1, 3},
                        {5, 3}, {24, 3}, {26, 3}, {36, 3}, {0xFFFFFFFF, 3}};
  for (const Case &c : cases) {
    Engine eng(2);
    const ksa_amb_input_cfg cfg = input_cfg(c.channels);
    Guarded<uint8_t> mem(sizeof(ksa_amb_input_rec), "input static");
    EXPECT_EQ(ksa_amb_input_static_req_or_init(eng.handle(), 1, &cfg, nullptr, mem.data(),
                                               sizeof(ksa_amb_input_rec), 1),
              c.want)
        << c.channels;
    EXPECT_TRUE(mem.intact());
    if (c.want != 0) {
      EXPECT_EQ(eng.input(1), nullptr) << c.channels;
      EXPECT_EQ(eng.present(), 0u);
      for (uint8_t b : mem) ASSERT_EQ(b, 0) << "record written for " << c.channels;
    }
    Guarded<ksa_amb_input_rec> loose(1, "loose record");
    EXPECT_EQ(ksa_amb_input_default_init_static(loose.data(), &cfg), c.want) << c.channels;
    if (c.want != 0) {
      EXPECT_EQ(loose[0].cfg.num_channels, 0u) << "nothing copied";
    }
    ksa_amb_mem_block b{sizeof(ksa_amb_mem_block), 0xAAAA, nullptr};
    EXPECT_EQ(ksa_amb_input_scratch_req_or_init(eng.handle(), nullptr, &cfg, &b, 0), c.want);
    const uint32_t want_size = c.want == 0 ? 384u * (150u + 2u * c.channels) : 0xAAAAu;
    EXPECT_EQ(b.block_size, want_size) << c.channels;
  }

  // The other fields of the check are refused as the validating call refuses them.
  Engine eng(1);
  ksa_amb_input_cfg cfg = input_cfg(4);
  cfg.reserved_8 = 0;
  std::vector<uint8_t> mem(sizeof(ksa_amb_input_rec));
  EXPECT_EQ(ksa_amb_input_static_req_or_init(eng.handle(), 0, &cfg, nullptr, mem.data(),
                                             static_cast<uint32_t>(mem.size()), 1),
            3u);
  cfg = input_cfg(4);
  cfg.size = 35;
  EXPECT_EQ(ksa_amb_input_static_req_or_init(eng.handle(), 0, &cfg, nullptr, mem.data(),
                                             static_cast<uint32_t>(mem.size()), 1),
            4u);
  EXPECT_EQ(eng.present(), 0u);
}

// The frame's accumulation step, called on its own with a record that names a channel count,
// an order or a scratch block that does not fit: refused, nothing written.
TEST(EngineBounds, SoundfieldStepRefusesRecordsItCannotCarry) {
  Engine eng(1);
  eng.add_input(0, 4);
  ksa_amb_input_rec *rec = eng.input(0);
  Guarded<int32_t> buf(96 * 25, "input frame"), planes(25 * 96, "bus");
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<int32_t>(i * 7919u);
  int32_t *bus[25];
  for (int c = 0; c < 25; ++c) bus[c] = planes.data() + 96 * c;
  const std::vector<int32_t> buf_before = buf.vec();
  const auto rec_before = bytes_of(rec, sizeof *rec);
  const ksa_amb_input_rec good = *rec;

  struct Case {
    const char *what;
    void (*poke)(ksa_amb_input_rec &);
    uint32_t want;
  };
  const Case cases[] = {
      {"one channel", [](ksa_amb_input_rec &r) { r.cfg.num_channels = 1; }, 3},
      {"36 channels", [](ksa_amb_input_rec &r) { r.cfg.num_channels = 36; }, 3},
      {"order above the channels", [](ksa_amb_input_rec &r) { r.rotation.order = 4; }, 3},
      {"order far beyond", [](ksa_amb_input_rec &r) { r.rotation.order = 0x80000001u; }, 3},
      {"rotation channel count", [](ksa_amb_input_rec &r) { r.rotation.num_channels = 25; }, 3},
      {"no scratch", [](ksa_amb_input_rec &r) { r.scratch_base = nullptr; }, 4},
      {"scratch one byte short", [](ksa_amb_input_rec &r) { r.scratch_size = 384u * 158u - 1u; }, 4},
      {"25 channels on 4-channel scratch",
       [](ksa_amb_input_rec &r) {
         r.cfg.num_channels = 25;
         r.rotation.order = 4;
         r.rotation.num_channels = 25;
       },
       4},
  };
  for (const Case &c : cases) {
    *rec = good;
    c.poke(*rec);
    const auto poked = bytes_of(rec, sizeof *rec);
    const uint32_t pending = eng.rec()->rotation.pending_order;
    EXPECT_EQ(ksa_amb_process_soundfield(eng.rec(), rec, buf.data(), bus), c.want) << c.what;
    EXPECT_EQ(bytes_of(rec, sizeof *rec), poked) << c.what;
    EXPECT_EQ(buf.vec(), buf_before) << c.what;
    for (int32_t v : planes) ASSERT_EQ(v, 0) << c.what;
    EXPECT_EQ(eng.rec()->rotation.pending_order, pending) << c.what;
  }
  *rec = good;
  EXPECT_EQ(ksa_amb_process_soundfield(nullptr, rec, buf.data(), bus), 4u);
  EXPECT_EQ(ksa_amb_process_soundfield(eng.rec(), nullptr, buf.data(), bus), 4u);
  EXPECT_EQ(ksa_amb_process_soundfield(eng.rec(), rec, nullptr, bus), 4u);
  EXPECT_EQ(ksa_amb_process_soundfield(eng.rec(), rec, buf.data(), nullptr), 4u);
  EXPECT_EQ(bytes_of(rec, sizeof *rec), rec_before);
  // The record as the engine made it is still taken.
  EXPECT_EQ(ksa_amb_process_soundfield(eng.rec(), rec, buf.data(), bus), 0u);
  EXPECT_TRUE(buf.intact() && planes.intact() && eng.guards_intact());
}

// Case: the engine building block took max_inputs 40, and adding input 35 then shifted a mask
// word by 35 and wrote past the input table.
TEST(EngineBounds, EngineBuildingBlocksRefuseConfigurationsTheCheckRefuses) {
  struct Case {
    const char *what;
    void (*poke)(ksa_amb_engine_cfg &);
    uint32_t want;
  };
  const Case cases[] = {
      {"40 inputs", [](ksa_amb_engine_cfg &c) { c.max_inputs = 40; }, 3},
      {"9 inputs", [](ksa_amb_engine_cfg &c) { c.max_inputs = 9; }, 3},
      {"any word of inputs", [](ksa_amb_engine_cfg &c) { c.max_inputs = 0xFFFFFFFF; }, 3},
      {"frame of 128", [](ksa_amb_engine_cfg &c) { c.frame_size = 128; }, 3},
      {"sample width 1", [](ksa_amb_engine_cfg &c) { c.sample_width = 1; }, 3},
      {"sample width 2^30", [](ksa_amb_engine_cfg &c) { c.sample_width = 1u << 30; }, 3},
      {"reserved_6 0", [](ksa_amb_engine_cfg &c) { c.reserved_6 = 0; }, 3},
      {"record of 39 bytes", [](ksa_amb_engine_cfg &c) { c.size = 39; }, 4},
  };
  const ksa_amb_engine_cfg good = engine_cfg(8);
  ksa_amb_mem_req req{16, 0, 0, 0};
  ASSERT_EQ(ksa_amb_get_req(0, &req, 1, &good), 0u);
  for (const Case &c : cases) {
    ksa_amb_engine_cfg cfg = good;
    c.poke(cfg);
    ksa_amb_mem_req r{16, 0xA, 0xB, 0xC};
    EXPECT_EQ(ksa_amb_engine_static_req_or_init(nullptr, &cfg, &r, nullptr, 0, 0), c.want) << c.what;
    EXPECT_TRUE(r.static_size == 0xA && r.stack_size == 0xC) << c.what;
    Guarded<uint8_t> mem(req.static_size + 4096, "engine static");
    ksa_amb_handle h = reinterpret_cast<ksa_amb_handle>(0x1234);
    EXPECT_EQ(ksa_amb_engine_static_req_or_init(&h, &cfg, nullptr, mem.data(),
                                                static_cast<uint32_t>(mem.size()), 1),
              c.want)
        << c.what;
    EXPECT_EQ(h, reinterpret_cast<ksa_amb_handle>(0x1234)) << c.what;
    for (uint8_t b : mem) ASSERT_EQ(b, 0) << "static block written: " << c.what;
    EXPECT_TRUE(mem.intact());
  }

  // An engine that holds two inputs: its default initialisation refuses a configuration its
  // recorded table and masks cannot hold, and a refused one, before anything changes.
  Engine eng(2);
  eng.add_input(1, 4);
  const auto before = bytes_of(eng.rec(), eng.static_size());
  for (const Case &c : cases) {
    ksa_amb_engine_cfg cfg = good;
    c.poke(cfg);
    EXPECT_EQ(ksa_amb_engine_default_init_static(eng.rec(), &cfg), c.want) << c.what;
    ksa_amb_mem_block b{sizeof b, 0x5555, eng.scratch_mem()};
    EXPECT_EQ(ksa_amb_engine_scratch_req_or_init(eng.rec(), &cfg, &b, 0), c.want) << c.what;
    EXPECT_EQ(ksa_amb_engine_scratch_req_or_init(eng.rec(), &cfg, &b, 1), c.want) << c.what;
    EXPECT_EQ(b.block_size, 0x5555u) << c.what;
  }
  ksa_amb_engine_cfg three = good;
  three.max_inputs = 3;
  EXPECT_EQ(ksa_amb_engine_default_init_static(eng.rec(), &three), 4u) << "table holds 2 slots";
  EXPECT_EQ(bytes_of(eng.rec(), eng.static_size()), before);
  EXPECT_EQ(ksa_amb_input_add(eng.handle(), 2, 2, nullptr, nullptr, 0), 3u) << "slot 2 stays out of range";

  // A record whose sub-blocks were never recorded is refused, not written through.
  Guarded<ksa_amb_engine_rec> blank(1, "blank record");
  EXPECT_EQ(ksa_amb_engine_default_init_static(blank.data(), &good), 4u);
  for (uint8_t b : bytes_of(blank.data(), sizeof(ksa_amb_engine_rec))) ASSERT_EQ(b, 0);
  EXPECT_TRUE(blank.intact());

  // The configuration the check admits, with fewer inputs than recorded, is still taken.
  ksa_amb_engine_cfg one = good;
  one.max_inputs = 1;
  EXPECT_EQ(ksa_amb_engine_default_init_static(eng.rec(), &one), 0u);
  EXPECT_EQ(eng.rec()->cfg.max_inputs, 1u);
  EXPECT_TRUE(eng.guards_intact());
}

// Case: engine parameter 12 read three words from a payload whose size word said 4, and input
// get 14 wrote four words into one of 4 bytes; the same for every id that reads or writes.
TEST(EngineBounds, PayloadsAreReadAndWrittenOnlyAsFarAsTheirSizeWord) {
  Engine eng(1);
  eng.add_input(0, 9);
  const auto engine_before = bytes_of(eng.rec(), eng.static_size());
  const auto input_before = bytes_of(eng.input(0), sizeof(ksa_amb_input_rec));
  const uint32_t block = sizeof(ksa_amb_mem_block);

  struct SetCase {
    uint32_t id, size;
  };
  for (SetCase c : {SetCase{12, 4}, SetCase{12, 15}, SetCase{13, 19}, SetCase{16, 7}, SetCase{6, 4},
                    SetCase{6, block - 1}}) {
    ExactPayload p(c.size, 0x01010101);
    EXPECT_EQ(ksa_amb_set(eng.handle(), c.id, p.get()), 4u) << "set " << c.id << " size " << c.size;
    EXPECT_TRUE(p.unchanged());
  }
  for (SetCase c : {SetCase{6, 4}, SetCase{6, block - 1}, SetCase{7, 7}, SetCase{14, 19}, SetCase{14, 4}}) {
    ExactPayload p(c.size, 0x01010101);
    EXPECT_EQ(ksa_amb_input_set(eng.handle(), 0, c.id, p.get()), 4u)
        << "input set " << c.id << " size " << c.size;
  }
  for (SetCase c : {SetCase{6, block - 1}, SetCase{7, 7}, SetCase{14, 4}, SetCase{14, 19}}) {
    ExactPayload p(c.size);
    EXPECT_EQ(ksa_amb_input_get(eng.handle(), 0, c.id, p.get()), 4u)
        << "input get " << c.id << " size " << c.size;
    EXPECT_TRUE(p.unchanged()) << "input get " << c.id << " wrote into a payload of " << c.size;
  }
  // The building blocks behind parameter 6 read the same record.
  for (uint32_t size : {4u, 7u, block - 1}) {
    ExactPayload p(size);
    const uint32_t want = size < 8 ? 4u : 0u;
    EXPECT_EQ(ksa_amb_engine_scratch_req_or_init(eng.rec(), &eng.cfg(),
                                                 static_cast<ksa_amb_mem_block *>(p.get()), 0),
              want);
    EXPECT_EQ(ksa_amb_engine_scratch_req_or_init(eng.rec(), &eng.cfg(),
                                                 static_cast<ksa_amb_mem_block *>(p.get()), 1),
              4u);
    const ksa_amb_input_cfg ic = input_cfg(9);
    EXPECT_EQ(ksa_amb_input_scratch_req_or_init(eng.handle(), eng.input(0), &ic,
                                                static_cast<ksa_amb_mem_block *>(p.get()), 0),
              want);
    EXPECT_EQ(ksa_amb_input_scratch_req_or_init(eng.handle(), eng.input(0), &ic,
                                                static_cast<ksa_amb_mem_block *>(p.get()), 1),
              4u);
  }
  EXPECT_EQ(bytes_of(eng.rec(), eng.static_size()), engine_before);
  EXPECT_EQ(bytes_of(eng.input(0), sizeof(ksa_amb_input_rec)), input_before);

  // Exactly the bytes each id needs are enough.
  ExactPayload triple(16, 0x02020202);
  EXPECT_EQ(ksa_amb_set(eng.handle(), KSA_AMB_PARAM_TRIPLE, triple.get()), 0u);
  EXPECT_EQ(eng.rec()->param_triple[2], 0x02020202u);
  ExactPayload rot(20);
  EXPECT_EQ(ksa_amb_input_get(eng.handle(), 0, 14, rot.get()), 0u);
  int32_t words[5];
  std::memcpy(words, rot.get(), sizeof words);
  EXPECT_EQ(words[4], 0x7FFFFFFF);
  ExactPayload gain(8);
  EXPECT_EQ(ksa_amb_input_get(eng.handle(), 0, 7, gain.get()), 0u);
  std::memcpy(words, gain.get(), 8);
  EXPECT_EQ(words[1], 0x0FFFFFFF);
  ksa_amb_mem_block got{block, 1, nullptr};
  EXPECT_EQ(ksa_amb_input_get(eng.handle(), 0, 6, &got), 0u);
  EXPECT_EQ(got.block_size, 384u * (150u + 18u));
  EXPECT_TRUE(eng.guards_intact());
}

// Found by fuzzing the extension: after a host's sets were replaced (by other sets or a
// built-in choice), the next binaural frame still read them to crossfade from, though the host
// may free them once another choice is made. Two engines play the same input through the same
// host sets and switch away at the same frame; one host then spoils its old sets. Neither
// engine reads them again, so their outputs stay equal.
TEST(EngineBounds, ReplacedHostSetsAreNotReadAgain) {
  struct Sets {
    std::vector<int32_t> data[4];
    ambifix_amb_filter_sets rec{};
    explicit Sets(int32_t value) {
      rec.size = sizeof rec;
      for (uint32_t n = 1; n <= 4; ++n) {
        data[n - 1].assign((n + 1) * (n + 1) * 512, value);
        rec.pair_count[n - 1] = (n + 1) * (n + 1);
        rec.set[n - 1] = data[n - 1].data();
      }
    }
  };
  enum class Then { built_in_per_order, order_four, other_host_sets };
  for (Then then : {Then::built_in_per_order, Then::order_four, Then::other_host_sets}) {
    Sets kept(1 << 27), spoilt(1 << 27), next(1 << 26);
    Engine a(1), b(1);
    for (Engine *e : {&a, &b}) {
      e->add_input(0, 9);
      ASSERT_EQ(ksa_amb_input_gain(e->handle(), 0, 0x10000000), 0u);
    }
    ASSERT_EQ(ambifix_amb_use_filter_sets(a.handle(), &kept.rec), 0u);
    ASSERT_EQ(ambifix_amb_use_filter_sets(b.handle(), &spoilt.rec), 0u);
    uint32_t seed = 1;
    for (int f = 0; f < 16; ++f) {
      for (int n = 0; n < 96 * 9; ++n) {
        seed = seed * 1664525u + 1013904223u;
        a.in_buf(0)[n] = b.in_buf(0)[n] = static_cast<int32_t>(seed) >> 4;
      }
      if (f == 12) {
        for (Engine *e : {&a, &b}) {
          const uint32_t r = then == Then::other_host_sets
                                 ? ambifix_amb_use_filter_sets(e->handle(), &next.rec)
                             : then == Then::order_four
                                 ? ambifix_amb_use_filters(e->handle(), AMBIFIX_AMB_FILTERS_ORDER4)
                                 : ambifix_amb_use_filters(e->handle(), AMBIFIX_AMB_FILTERS_PER_ORDER);
          ASSERT_EQ(r, 0u);
        }
        for (auto &set : spoilt.data) std::fill(set.begin(), set.end(), -(1 << 30));
      }
      ASSERT_EQ(a.process(), 0u);
      ASSERT_EQ(b.process(), 0u);
      ASSERT_EQ(std::memcmp(a.out(), b.out(), 192 * sizeof(int32_t)), 0)
          << "frame " << f << ", switch " << static_cast<int>(then);
    }
  }
}

}  // namespace
