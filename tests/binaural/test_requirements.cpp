// Record layouts, requirement queries and initialisation results of the three modules.
#include <cstddef>
#include <cstring>

#include "harness.h"

using namespace binaural_test;

namespace {

// Rounds up to a multiple of 8 by adding 7 and clearing the low three bits: 20 becomes 27, then
// 24, while 64 becomes 71 and drops back to 64.
constexpr size_t round8(size_t n) { return (n + 7) & ~size_t{7}; }

// Asks the modules for their sizes and compares them with the record layout. The second front
// query has no objects, so the fixed part of the block can be told apart from the part that grows
// with the object count.
TEST(BinauralRecords, SizesFollowTheLayout) {
  hrtf_mem_req sel{}, front{}, back{};
  const hrtf_cfg cfg{2};
  ASSERT_EQ(hrtf_get_req(0, &sel, 1, &cfg), 0u);
  ASSERT_EQ(hrtf_filt_front_get_req(0, &front, 1, &kEngineFrontCfg), 0u);
  ASSERT_EQ(hrtf_filt_back_get_req(0, &back, 1, &kEngineBackCfg), 0u);
  hrtf_filt_front_cfg none = kEngineFrontCfg;
  none.object_count = 0;
  hrtf_mem_req front0{};
  ASSERT_EQ(hrtf_filt_front_get_req(0, &front0, 1, &none), 0u);

#if defined(__arm__)
  // Published figures with 4-byte pointers.
  EXPECT_EQ(sizeof(hrtf_table_row), 12u);
  EXPECT_EQ(sizeof(hrtf_filter_info), 32u);
  EXPECT_EQ(sizeof(hrtf_module), 48u);
  EXPECT_EQ(sel.static_size, 48u);
  // The front block contains a whole selection block behind its own record: 64 + 48 = 112.
  EXPECT_EQ(front0.static_size, 112u);
  // Each 20-byte object is charged as 24 bytes after rounding, so 25 of them add 600 to the fixed
  // 112.
  EXPECT_EQ(front.static_size, 712u);
  EXPECT_EQ(back.static_size, 312u);
  EXPECT_EQ(sizeof(hrtf_filt_front_object), 20u);
  EXPECT_EQ(sizeof(hrtf_filt_front_module), 64u);
#else
  // 8-byte pointers: the same records, naturally aligned, sizes from the real layout.
  EXPECT_EQ(sel.static_size, round8(sizeof(hrtf_module)));
  EXPECT_EQ(front0.static_size, round8(sizeof(hrtf_filt_front_module)) + sel.static_size);
  // Rounding applies to each object, not to the array as a whole, so the two roundings must not be
  // swapped for one around the product.
  EXPECT_EQ(front.static_size, front0.static_size + 25 * round8(sizeof(hrtf_filt_front_object)));
  EXPECT_EQ(back.static_size, round8(sizeof(hrtf_filt_back_module)));
#endif
  // These offsets are checked outside the platform branches because they hold for both pointer
  // sizes; the fields in front of them must not come to depend on the pointer width.
  EXPECT_EQ(offsetof(hrtf_param, data), 8u);
  EXPECT_EQ(offsetof(hrtf_filter_info, row_table), 24u);
  EXPECT_EQ(offsetof(hrtf_filt_back_state, lookahead), 36u);
  EXPECT_EQ(sel.aux_size, 200u);
  EXPECT_EQ(sel.scratch_size, 0u);
  EXPECT_EQ(front.aux_size, 1024u);
  EXPECT_EQ(front.scratch_size, 3088u);
  EXPECT_EQ(back.aux_size, 1024u);
  EXPECT_EQ(back.scratch_size, 2048u);
}

// One table row for both requirement tests. The field number counts 32-bit words from the first
// member of the configuration, so reordering or resizing those members silently changes what a row
// tests.
struct ReqCase {
  const char *what;
  uint32_t instance, count;
  bool null_cfg;
  uint32_t field;  // which field to change (front: 0 type, 1 rate, 2 objects; back: 1 frame, 2 N)
  uint32_t value;
  uint32_t want;
};

// Each row changes one word of a good configuration or one call argument. In the last row
// 0xFFFFFFFF objects at 24 bytes or more need over 100 billion bytes, which a 32-bit size cannot
// hold, so the query must refuse instead of wrapping to a small number.
TEST(BinauralRecords, FrontRequirementResults) {
  const ReqCase cases[] = {
      {"engine", 0, 1, false, 0, 2, 0},
      {"instance 1", 1, 1, false, 0, 2, 2},
      {"count 2", 0, 2, false, 0, 2, 2},
      {"no cfg", 0, 1, true, 0, 2, 1},
      {"44100 Hz", 0, 1, false, 1, 44100, 1},
      {"type 3", 0, 1, false, 0, 3, 2},
      {"type 4", 0, 1, false, 0, 4, 2},
      {"type 0", 0, 1, false, 0, 0, 0},
      {"objects overflow the size", 0, 1, false, 2, 0xFFFFFFFFu, 2},
  };
  for (const auto &c : cases) {
    // A fresh copy per row keeps one row's change out of the next. Field 1 with 44100, for
    // example, overwrites the sample rate and leaves the type and object count alone.
    hrtf_filt_front_cfg cfg = kEngineFrontCfg;
    (&cfg.hrtf_type)[c.field] = c.value;
    // The sevens are sentinels: a refused query has to leave them in place, so a caller never sees
    // half-filled sizes.
    hrtf_mem_req req{7, 7, 7};
    EXPECT_EQ(hrtf_filt_front_get_req(c.instance, &req, c.count, c.null_cfg ? nullptr : &cfg), c.want)
        << c.what;
    if (c.want != 0) {
      EXPECT_TRUE(req.static_size == 7 && req.aux_size == 7 && req.scratch_size == 7) << c.what;
    }
  }
}

// Here the field number counts from the crossfade flag, so 1 is the frame length and 2 the
// transform size. Frame lengths 96 and 128 both pass, while 64 is refused.
TEST(BinauralRecords, BackAndSelectionRequirementResults) {
  const ReqCase cases[] = {
      {"engine", 0, 1, false, 1, 96, 0},     {"frame 128", 0, 1, false, 1, 128, 0},
      {"frame 64", 0, 1, false, 1, 64, 2},   {"N 512", 0, 1, false, 2, 512, 2},
      {"instance 1", 1, 1, false, 1, 96, 2}, {"count 0", 0, 0, false, 1, 96, 2},
      {"no cfg", 0, 1, true, 1, 96, 1},
  };
  for (const auto &c : cases) {
    hrtf_filt_back_cfg cfg = kEngineBackCfg;
    (&cfg.crossfade_enable)[c.field] = c.value;
    hrtf_mem_req req{7, 7, 7};
    EXPECT_EQ(hrtf_filt_back_get_req(c.instance, &req, c.count, c.null_cfg ? nullptr : &cfg), c.want)
        << c.what;
    if (c.want != 0) {
      EXPECT_EQ(req.static_size, 7u) << c.what;
    }
  }
  hrtf_mem_req req{7, 7, 7};
  const hrtf_cfg type3{3};
  EXPECT_EQ(hrtf_get_req(0, &req, 1, &type3), 0u);  // the selection module accepts any type
  // The same type 3 was accepted one line earlier, so the 2 comes from the instance number alone.
  EXPECT_EQ(hrtf_get_req(1, &req, 1, &type3), 2u);
  EXPECT_EQ(hrtf_get_req(0, &req, 1, nullptr), 1u);
}

TEST(BinauralRecords, SelectionInitResults) {
  Guarded<uint8_t> mem(sizeof(hrtf_module), "selection");
  hrtf_module *h = nullptr;
  const hrtf_cfg amb{2}, bad{3}, pos{7};
  const auto bytes = static_cast<uint32_t>(mem.size());
  EXPECT_EQ(hrtf_init(&h, 2, &amb, mem.data(), bytes), 2u);
  // A null configuration gives 2 from init, whereas the requirement query answers 1 for it.
  EXPECT_EQ(hrtf_init(&h, 1, nullptr, mem.data(), bytes), 2u);
  EXPECT_EQ(hrtf_init(&h, 1, &amb, nullptr, bytes), 2u);
  // Type 3 is refused here although the requirement query takes it, so a successful size query
  // does not promise a successful init.
  EXPECT_EQ(hrtf_init(&h, 1, &bad, mem.data(), bytes), 2u);
  EXPECT_EQ(h, nullptr);
  // A failed init leaves a block that every call refuses.
  hrtf_param p = param(sizeof p);
  EXPECT_EQ(hrtf_get(reinterpret_cast<hrtf_module *>(mem.data()), 7, &p), 3u);
  // Filling the block with a nonzero pattern proves that the null pointers found after the failed
  // init were written by it and were not there before.
  std::memset(mem.data(), 0x5A, mem.size());
  EXPECT_EQ(hrtf_init(&h, 1, &amb, mem.data(), bytes - 1), 3u);
  auto *blk = reinterpret_cast<hrtf_module *>(mem.data());
  EXPECT_EQ(blk->header.filter_info, nullptr);
  EXPECT_EQ(blk->header.scratch, nullptr);
  EXPECT_EQ(h, nullptr);

  ASSERT_EQ(hrtf_init(&h, 1, &pos, mem.data(), bytes), 0u);
  EXPECT_EQ(static_cast<void *>(h), mem.data());
  // The header points into its own block, so a byte copy of the block to another address would
  // still refer to the old one.
  EXPECT_EQ(h->header.filter_info, &h->info);
  EXPECT_EQ(h->header.static_size, bytes);
  EXPECT_EQ(h->header.scratch_size, 0u);
  EXPECT_EQ(h->info.type, 7u);
  EXPECT_EQ(h->info.num_elevations, 18u);
  // The length counts complex values: 492 pairs of 256 make 125952. The ambisonic set below has 25
  // pairs, hence 6400.
  EXPECT_EQ(h->info.length, 125952u);
  EXPECT_EQ(h->info.row_table, hrtf_kemar_diffuse_table_info);
  EXPECT_EQ(h->info.filter_table, hrtf_kemar_diffuse_rfft256);
  EXPECT_EQ(hrtf_fft_filter[0], hrtf_kemar_diffuse_rfft256);
  // Init runs again on a block already in use and must replace the whole description, including
  // the row count, which falls from 18 to 1.
  ASSERT_EQ(hrtf_init(&h, 1, &amb, mem.data(), bytes), 0u);
  EXPECT_EQ(h->info.type, 2u);
  EXPECT_EQ(h->info.num_elevations, 1u);
  EXPECT_EQ(h->info.length, 6400u);
  EXPECT_EQ(h->info.filter_table, hrtf_kemar_amb_rfft256);
  EXPECT_EQ(hrtf_fft_filter[1], hrtf_kemar_amb_rfft256);
  EXPECT_EQ(h->info.q_format, 29u);
  EXPECT_EQ(h->info.fft_size, 256u);
  EXPECT_EQ(h->info.azimuth_offset, 256u);

  // get_filter_info with type 3 leaves the record as it was.
  const hrtf_filter_info before = h->info;
  h->info.type = 3;
  EXPECT_EQ(get_filter_info(h), 2u);
  EXPECT_EQ(hrtf_initialize(h), 2u);
  // The type was altered by the test itself, so it is put back before the comparison; any
  // remaining difference would come from the refused calls.
  h->info.type = 2;
  EXPECT_EQ(std::memcmp(&h->info, &before, sizeof before), 0);
  EXPECT_TRUE(mem.intact());

  hrtf_module_header hdr{};
  // With mode 0 neither a handle nor memory is needed: the call just reports the block size
  // through the header.
  EXPECT_EQ(hrtf_static_get_init(nullptr, &hdr, nullptr, nullptr, 0, 0), 0u);
  EXPECT_EQ(hdr.static_size, bytes);
  // The last argument is the mode: 0 writes the scratch size into the header, 1 stores the given
  // pointer, and 2 is refused.
  EXPECT_EQ(hrtf_scratch_get_init(h, nullptr, 2), 2u);
  EXPECT_EQ(hrtf_scratch_get_init(h, mem.data(), 1), 0u);
  EXPECT_EQ(h->header.scratch, mem.data());
  // A stale value is planted so that the zero read afterwards shows that mode 0 really stores the
  // size.
  h->header.scratch_size = 9;
  EXPECT_EQ(hrtf_scratch_get_init(h, nullptr, 0), 0u);
  EXPECT_EQ(h->header.scratch_size, 0u);
}

// Set and get treat short payloads differently: get returns 0 and writes nothing, while set
// returns 2. A caller of get therefore cannot tell from the result whether a value arrived.
TEST(BinauralRecords, SelectionParameters) {
  Guarded<uint8_t> mem(sizeof(hrtf_module), "selection");
  hrtf_module *h = nullptr;
  const hrtf_cfg amb{2};
  ASSERT_EQ(hrtf_init(&h, 1, &amb, mem.data(), static_cast<uint32_t>(mem.size())), 0u);
  int marker = 0;
  hrtf_param p = param(sizeof p, 44);
  p.data.pointer = &marker;
  EXPECT_EQ(hrtf_set(h, 4, &p), 0u);
  EXPECT_EQ(h->header.scratch, &marker);
  EXPECT_EQ(hrtf_set(h, 5, &p), 2u);
  EXPECT_EQ(hrtf_set(h, 4, nullptr), 3u);
  EXPECT_EQ(hrtf_set(nullptr, 4, &p), 3u);

  hrtf_param g = param(sizeof g);
  EXPECT_EQ(hrtf_get(h, 4, &g), 0u);
  EXPECT_EQ(g.data.pointer, &marker);
  EXPECT_EQ(hrtf_get(h, 5, &g), 0u);
  EXPECT_EQ(g.data.words.word2, 0x1000000u);
  EXPECT_EQ(g.data.words.word3, 0x1000200u);
  EXPECT_EQ(hrtf_get(h, 6, &g), 0u);
  EXPECT_EQ(g.word1, 29u);
  EXPECT_EQ(hrtf_get(h, 7, &g), 0u);
  EXPECT_EQ(g.word1, 256u);
  for (uint32_t id : {3u, 8u, 0u}) EXPECT_EQ(hrtf_get(h, id, &g), 2u) << id;
  EXPECT_EQ(hrtf_get(h, 6, nullptr), 3u);
  // Too small a payload: success, nothing written.
  hrtf_param small = param(4, 0xABCD);
  EXPECT_EQ(hrtf_get(h, 6, &small), 0u);
  EXPECT_EQ(small.word1, 0xABCDu);
  // 15 bytes is one short of the 16 needed for two words at offset 8, so the last word must stay
  // zero.
  hrtf_param ver = param(15);
  EXPECT_EQ(hrtf_get(h, 5, &ver), 0u);
  EXPECT_EQ(ver.data.words.word3, 0u);
  // One byte less than the end of the pointer: 11 with 4-byte pointers, 15 with 8-byte ones.
  hrtf_param ptr = param(offsetof(hrtf_param, data) + sizeof(void *) - 1);
  EXPECT_EQ(hrtf_get(h, 4, &ptr), 0u);
  EXPECT_EQ(ptr.data.pointer, nullptr);
  EXPECT_TRUE(mem.intact());
}

TEST(BinauralRecords, FrontInitResults) {
  const uint32_t need = static_cast<uint32_t>(Front::size_for(kEngineFrontCfg));
  Guarded<uint8_t> mem(need, "front");
  hrtf_filt_front_module *h = nullptr;
  hrtf_filt_front_cfg cfg = kEngineFrontCfg;
  EXPECT_EQ(hrtf_filt_front_init(&h, 0, &cfg, mem.data(), need), 2u);
  EXPECT_EQ(hrtf_filt_front_init(&h, 1, nullptr, mem.data(), need), 2u);
  EXPECT_EQ(hrtf_filt_front_init(&h, 1, &cfg, nullptr, need), 2u);
  cfg.sample_rate = 44100;
  EXPECT_EQ(hrtf_filt_front_init(&h, 1, &cfg, mem.data(), need), 1u);
  cfg = kEngineFrontCfg;
  cfg.hrtf_type = 3;
  EXPECT_EQ(hrtf_filt_front_init(&h, 1, &cfg, mem.data(), need), 2u);
  EXPECT_EQ(h, nullptr);
  std::memset(mem.data(), 0x5A, need);
  cfg = kEngineFrontCfg;
  EXPECT_EQ(hrtf_filt_front_init(&h, 1, &cfg, mem.data(), need - 1), 3u);
  auto *blk = reinterpret_cast<hrtf_filt_front_module *>(mem.data());
  EXPECT_EQ(blk->header.state, nullptr);
  EXPECT_EQ(blk->header.scratch, nullptr);
  // Init clears two pointers on a short block and leaves the size field as it found it, so that
  // field means nothing after a failure.
  EXPECT_EQ(blk->header.static_size, 0x5A5A5A5Au);  // nothing else written
  EXPECT_EQ(h, nullptr);

  // Type 4 passes the selection module; the front filter writes its handle and reports 2.
  cfg.hrtf_type = 4;
  // The handle is set even though the result is 2, so callers must go by the result and not by a
  // non-null handle.
  EXPECT_EQ(hrtf_filt_front_init(&h, 1, &cfg, mem.data(), need), 2u);
  EXPECT_EQ(static_cast<void *>(h), mem.data());
  // Cleared so that the next check shows the successful init writing the handle, not a leftover
  // from the refused one.
  h = nullptr;

  cfg = kEngineFrontCfg;
  ASSERT_EQ(hrtf_filt_front_init(&h, 1, &cfg, mem.data(), need), 0u);
  EXPECT_EQ(static_cast<void *>(h), mem.data());
  const hrtf_filt_front_state &st = *h->header.state;
  EXPECT_EQ(h->header.static_size, need);
  EXPECT_EQ(h->header.scratch_size, 3088u);
  EXPECT_EQ(h->header.scratch, nullptr);
  EXPECT_EQ(std::memcmp(&st.cfg, &cfg, sizeof cfg), 0);
  EXPECT_EQ(st.active_count, 25u);
  EXPECT_EQ(st.fft_size, 256u);
  EXPECT_EQ(st.input_shift, 9u);
  EXPECT_EQ(st.twiddle_stride, 4u);
  EXPECT_EQ(st.q_format, 29u);
  // The parts lie back to back: front record, selection block, then objects. With 4-byte pointers
  // they start at 0, 64 and 112, matching the size query.
  EXPECT_EQ(static_cast<void *>(st.selection), mem.data() + round8(sizeof(hrtf_filt_front_module)));
  EXPECT_EQ(reinterpret_cast<uint8_t *>(st.objects),
            mem.data() + round8(sizeof(hrtf_filt_front_module)) + round8(sizeof(hrtf_module)));
  for (uint32_t j = 0; j < 25; ++j) {
    EXPECT_EQ(st.objects[j].filter[0], nullptr);
    EXPECT_EQ(st.objects[j].position.radius, 0x10000);
  }
  EXPECT_TRUE(mem.intact());

  hrtf_filt_front_header hdr{};
  cfg.object_count = 0;
  EXPECT_EQ(hrtf_filt_front_static_get_init(nullptr, &hdr, &cfg, nullptr, 0, 0), 0u);
  EXPECT_EQ(hdr.static_size, Front::size_for(cfg));
  EXPECT_EQ(hrtf_filt_front_scratch_get_init(h, &cfg, nullptr, 3), 2u);
  // Zeroed first so that the 3088 found below must come from the accepted mode 0 call; the type 3
  // call before it is refused because the type is checked in this mode too.
  h->header.scratch_size = 0;
  cfg.hrtf_type = 3;
  EXPECT_EQ(hrtf_filt_front_scratch_get_init(h, &cfg, nullptr, 0), 2u);
  cfg.hrtf_type = 2;
  EXPECT_EQ(hrtf_filt_front_scratch_get_init(h, &cfg, nullptr, 0), 0u);
  EXPECT_EQ(h->header.scratch_size, 3088u);
  EXPECT_EQ(hrtf_filt_front_scratch_get_init(h, &cfg, mem.data(), 1), 0u);
  EXPECT_EQ(h->header.scratch, mem.data());
}

TEST(BinauralRecords, BackInitResults) {
  const uint32_t need = static_cast<uint32_t>(Back::size_for(kEngineBackCfg));
  Guarded<uint8_t> mem(need, "back");
  hrtf_filt_back_module *h = nullptr;
  hrtf_filt_back_cfg cfg = kEngineBackCfg;
  EXPECT_EQ(hrtf_filt_back_init(&h, 2, &cfg, mem.data(), need), 2u);
  EXPECT_EQ(hrtf_filt_back_init(&h, 1, nullptr, mem.data(), need), 2u);
  EXPECT_EQ(hrtf_filt_back_init(&h, 1, &cfg, nullptr, need), 2u);
  // Init refuses 512, yet the static call in mode 1 accepts it further down, because the
  // configuration check belongs to init.
  cfg.fft_size = 512;
  EXPECT_EQ(hrtf_filt_back_init(&h, 1, &cfg, mem.data(), need), 2u);
  cfg = kEngineBackCfg;
  cfg.frame_length = 64;
  EXPECT_EQ(hrtf_filt_back_init(&h, 1, &cfg, mem.data(), need), 2u);
  cfg = kEngineBackCfg;
  std::memset(mem.data(), 0x5A, need);
  EXPECT_EQ(hrtf_filt_back_init(&h, 1, &cfg, mem.data(), need - 1), 3u);
  auto *blk = reinterpret_cast<hrtf_filt_back_module *>(mem.data());
  EXPECT_EQ(blk->header.state, nullptr);
  EXPECT_EQ(blk->header.scratch, nullptr);
  EXPECT_EQ(h, nullptr);

  ASSERT_EQ(hrtf_filt_back_init(&h, 1, &cfg, mem.data(), need), 0u);
  EXPECT_EQ(static_cast<void *>(h), mem.data());
  const hrtf_filt_back_state &st = *h->header.state;
  EXPECT_EQ(h->header.static_size, need);
  EXPECT_EQ(h->header.scratch_size, 2048u);
  EXPECT_EQ(std::memcmp(&st.cfg, &cfg, sizeof cfg), 0);
  EXPECT_EQ(st.output_shift, 9u);
  EXPECT_EQ(st.twiddle_stride, 4u);
  EXPECT_EQ(st.crossfade_request, 0u);
  // The block was filled with 0x5A beforehand, so these zeros show that init clears the lookahead
  // of both ears.
  for (int e = 0; e < 2; ++e)
    for (int i = 0; i < 32; ++i) EXPECT_EQ(st.lookahead[e][i], 0);
  EXPECT_TRUE(mem.intact());

  // Mode 1 without the configuration checks takes the larger transforms.
  struct {
    // Doubling the transform adds one to the shift, halves the stride (1024 / N) and doubles the
    // scratch, which is 8 bytes per point: 512 gives 10, 2 and 4096.
    uint32_t n, shift, stride, scratch;
  } sizes[] = {{512, 10, 2, 4096}, {1024, 11, 1, 8192}};
  // The block sized for 256 points is reused here, since the static size does not grow with the
  // transform; only the scratch does.
  for (const auto &s : sizes) {
    cfg.fft_size = s.n;
    ASSERT_EQ(hrtf_filt_back_static_get_init(&h, nullptr, &cfg, mem.data(), need, 1), 0u);
    EXPECT_EQ(h->header.state->output_shift, s.shift);
    EXPECT_EQ(h->header.state->twiddle_stride, s.stride);
    EXPECT_EQ(h->header.scratch_size, s.scratch);
  }
  cfg.fft_size = 300;
  EXPECT_EQ(hrtf_filt_back_static_get_init(&h, nullptr, &cfg, mem.data(), need, 1), 2u);
  cfg = kEngineBackCfg;
  ASSERT_EQ(hrtf_filt_back_init(&h, 1, &cfg, mem.data(), need), 0u);
  cfg.fft_size = 1024;
  h->header.scratch_size = 0;
  // The scratch size follows the configuration passed in, not the one stored at init: the module
  // was set up for 256 points, but 1024 is passed and 8192 bytes come back.
  EXPECT_EQ(hrtf_filt_back_scratch_get_init(h, &cfg, nullptr, 0), 0u);
  EXPECT_EQ(h->header.scratch_size, 8192u);
  EXPECT_EQ(hrtf_filt_back_scratch_get_init(h, &cfg, nullptr, 2), 2u);
  EXPECT_EQ(hrtf_filt_back_scratch_get_init(h, &cfg, mem.data(), 1), 0u);
  EXPECT_EQ(h->header.scratch, mem.data());
}

}  // namespace
