// Engine initialisation, scratch hand-over and engine parameters.
#include <cstddef>
#include <cstring>

#include "ambifix/support.h"
#include "engine/engine_internal.h"
#include "fixedpoint/primitives.h"

namespace ambifix::engine {
namespace {

uint8_t *at(void *base, uint32_t offset) { return static_cast<uint8_t *>(base) + offset; }

// Wraps a block's size and address in the form both filters take for parameter 4. The size counts
// only up to the end of the pointer, since the union may have larger members.
hrtf_param pointer_param(uint32_t bytes, void *ptr) {
  hrtf_param p{};
  p.size = offsetof(hrtf_param, data) + sizeof(void *);  // 12 with 4-byte pointers
  p.word1 = bytes;
  p.data.pointer = ptr;
  return p;
}

// Whether the record's sub-blocks are in place and large enough for cfg's inputs.
bool sub_blocks_hold(const ksa_amb_engine_rec &e, const ksa_amb_engine_cfg &cfg) {
  const uint32_t mask = mask_bytes(cfg.max_inputs);
  const auto holds = [](const void *ptr, uint32_t have, uint32_t need) {
    // A null pointer passes only when nothing is needed, as for the table and masks of an engine
    // with no inputs.
    return have >= need && (ptr != nullptr || need == 0);
  };
  return holds(e.input_table, e.input_table_size, kInputSlotBytes * cfg.max_inputs) &&
         holds(e.present_mask, e.present_mask_size, mask) && holds(e.active_mask, e.active_mask_size, mask) &&
         holds(e.pausing_mask, e.pausing_mask_size, mask) &&
         holds(e.output_ramp, e.output_ramp_size, sizeof(ksa_panner)) && e.front != nullptr;
}

// The 20 bytes are the size word and four 32-bit words. The new rotation is stored before the
// matrix setup, so ksa_amb_get reports it from then on.
uint32_t set_head_rotation(ksa_amb_engine_rec *e, const ksa_amb_payload *p) {
  if (p->size < 20) return KSA_AMB_NULL_OR_SMALL;
  int32_t v[4];
  std::memcpy(v, p->words, sizeof v);
  // An unchanged rotation returns early and leaves e->rotation alone, so a host may send its
  // orientation every frame without the setup being redone.
  if (std::memcmp(v, e->last_head_rotation, sizeof v) == 0) return KSA_AMB_OK;
  std::memcpy(e->last_head_rotation, v, sizeof v);
  ksa_amb_set_rotation_cfg(&e->rotation,
                           reinterpret_cast<ksa_amb_orientation *>(const_cast<ksa_amb_payload *>(p)), 0);
  return KSA_AMB_OK;
}

// Only records the request and starts the fade; binaural_active is not touched here. The two
// pending flags exclude each other: asking for one mode withdraws a waiting request for the other.
uint32_t set_render_mode(ksa_amb_engine_rec *e, const ksa_amb_payload *p) {
  if (p->size < 8) return KSA_AMB_NULL_OR_SMALL;
  const uint32_t mode = p->words[0];
  if (mode > 1) return KSA_AMB_OUT_OF_RANGE;
  uint32_t &wanted = mode == 0 ? e->to_stereo_pending : e->to_binaural_pending;
  uint32_t &other = mode == 0 ? e->to_binaural_pending : e->to_stereo_pending;
  // A repeat of a request that is still pending must not set up the ramp again, or frequent calls
  // would keep restarting the fade. The 960 samples are ten frames of 96, or 20 ms at 48000 Hz.
  if (wanted == 0) {
    other = 0;
    wanted = 1;
    ksa_panner_setup(e->output_ramp, 0, kRampSamples, 0);
  }
  e->render_mode = mode;
  return KSA_AMB_OK;
}

}  // namespace
}  // namespace ambifix::engine

using namespace ambifix::engine;

extern "C" {

AMBIFIX_API uint32_t ksa_amb_init(ksa_amb_handle *handle_out, uint32_t cfg_kind,
                                  const ksa_amb_engine_cfg *cfg, void *static_mem, uint32_t static_bytes) {
  // A null cfg or static_mem answers KSA_AMB_OUT_OF_RANGE here, while a null handle_out is caught
  // by the next function as KSA_AMB_NULL_OR_SMALL.
  if (cfg == nullptr || cfg_kind != KSA_AMB_CFG_KIND_ENGINE || static_mem == nullptr)
    return KSA_AMB_OUT_OF_RANGE;
  if (const uint32_t r = ksa_amb_check_engine_config_ranges(cfg); r != 0) return r;
  return ksa_amb_engine_static_req_or_init(handle_out, cfg, nullptr, static_mem, static_bytes, 1);
}

// Mode 0 reports the memory needed, mode 1 builds the engine in static_mem, and a higher mode
// returns KSA_AMB_OK without doing anything.
AMBIFIX_API uint32_t ksa_amb_engine_static_req_or_init(ksa_amb_handle *handle_out,
                                                       const ksa_amb_engine_cfg *cfg, ksa_amb_mem_req *req,
                                                       void *static_mem, uint32_t static_bytes,
                                                       uint32_t mode) {
  if (mode > 1) return KSA_AMB_OK;
  if (cfg == nullptr) return KSA_AMB_NULL_OR_SMALL;
  // The layout holds only what the check admits (at most 8 inputs, one mask word).
  if (const uint32_t r = ksa_amb_check_engine_config_ranges(cfg); r != 0) return r;
  hrtf_mem_req front{}, back{};
  if (!filter_requirements(*cfg, &front, &back)) return KSA_AMB_NULL_OR_SMALL;
  const uint32_t need = static_requirement(*cfg, front, back);
  if (mode == 0) {
    if (req == nullptr) return KSA_AMB_NULL_OR_SMALL;
    // Only the static and stack sizes are filled in; scratch_size keeps the caller's value, and
    // ksa_amb_get_req is the call that sets all three.
    req->static_size = need;
    req->stack_size = kStackBytes;
    return KSA_AMB_OK;
  }
  if (handle_out == nullptr || static_mem == nullptr || static_bytes < need) return KSA_AMB_NULL_OR_SMALL;

  // The memory is cut in the order record, input table, front filter, back filter, three masks,
  // output ramp. The ramp ends exactly at need, so a block added here must also be added to
  // static_requirement.
  auto *e = static_cast<ksa_amb_engine_rec *>(static_mem);
  const uint32_t table_at = engine_record_bytes();
  const uint32_t front_at = table_at + kInputSlotBytes * cfg->max_inputs;
  const uint32_t back_at = front_at + round8(front.static_size);
  const uint32_t masks_at = back_at + round8(back.static_size);
  const uint32_t mask = mask_bytes(cfg->max_inputs);
  const uint32_t ramp_at = masks_at + 3u * mask;

  // Pointers and sizes go in before ksa_amb_engine_default_init_static runs, because it checks
  // them and clears the blocks through them.
  e->input_table_size = kInputSlotBytes * cfg->max_inputs;
  e->input_table = reinterpret_cast<ksa_amb_input_rec **>(at(static_mem, table_at));
  e->present_mask_size = mask;
  e->present_mask = reinterpret_cast<uint32_t *>(at(static_mem, masks_at));
  e->active_mask_size = mask;
  e->active_mask = reinterpret_cast<uint32_t *>(at(static_mem, masks_at + mask));
  e->pausing_mask_size = mask;
  e->pausing_mask = reinterpret_cast<uint32_t *>(at(static_mem, masks_at + 2u * mask));
  e->output_ramp_size = sizeof(ksa_panner);
  e->output_ramp = reinterpret_cast<ksa_panner *>(at(static_mem, ramp_at));

  e->front_cfg = front_cfg_for(*cfg);
  if (hrtf_filt_front_init(&e->front, 1, &e->front_cfg, at(static_mem, front_at),
                           round8(front.static_size)) != 0)
    return KSA_AMB_NULL_OR_SMALL;
  e->back_cfg = back_cfg_for(*cfg);
  if (hrtf_filt_back_init(&e->back, 1, &e->back_cfg, at(static_mem, back_at), round8(back.static_size)) != 0)
    return KSA_AMB_NULL_OR_SMALL;
  const uint32_t r = ksa_amb_engine_default_init_static(e, cfg);
  // The handle is handed out only after the defaults are in place; on failure the caller's
  // variable is unchanged.
  if (r == KSA_AMB_OK) *handle_out = static_mem;
  return r;
}

// Sets the defaults on a record whose sub-blocks and front filter already exist; it does not place
// them itself. The scratch is forgotten, so ksa_amb_get reports size 0 and a null block until
// KSA_AMB_PARAM_SCRATCH is set again.
AMBIFIX_API uint32_t ksa_amb_engine_default_init_static(ksa_amb_engine_rec *e,
                                                        const ksa_amb_engine_cfg *cfg) {
  if (e == nullptr || cfg == nullptr) return KSA_AMB_NULL_OR_SMALL;
  if (const uint32_t r = ksa_amb_check_engine_config_ranges(cfg); r != 0) return r;
  // Slots beyond the recorded table and masks would be written by every input call.
  if (!sub_blocks_hold(*e, *cfg)) return KSA_AMB_NULL_OR_SMALL;
  // The caller's size field may exceed this structure, so the copy is bounded by the known type
  // and not by cfg->size.
  memscpy(&e->cfg, sizeof e->cfg, cfg, sizeof(ksa_amb_engine_cfg));
  std::memset(e->input_table, 0, e->input_table_size);
  std::memset(e->present_mask, 0, e->present_mask_size);
  std::memset(e->active_mask, 0, e->active_mask_size);
  std::memset(e->pausing_mask, 0, e->pausing_mask_size);
  e->scratch_size = 0;
  e->scratch_base = nullptr;
  e->binaural_active = 1;
  e->render_mode = 1;
  e->to_binaural_pending = 0;
  e->to_stereo_pending = 0;
  e->frame_bytes = cfg->frame_size * cfg->sample_width;
  e->sample_width = cfg->sample_width;
  std::memset(e->output_ramp, 0, sizeof(ksa_panner));
  // Gain 0 is set with no ramp first, so that the second setup climbs from silence to full gain
  // over 960 samples.
  ksa_panner_setup(e->output_ramp, 0, 0, 0);
  ksa_panner_setup(e->output_ramp, kFullGain, kRampSamples, 0);
  ksa_amb_default_rotation_cfg_init(&e->rotation, 4);
  e->front_cfg = front_cfg_for(*cfg);
  std::memset(e->history, 0, sizeof e->history);
  // The history was just zeroed, so each counter starts as if a whole window of silence had
  // passed: (256 + 96 - 1) / 96 = 3 frames.
  for (uint8_t &n : e->ambifix_silent_frames) n = static_cast<uint8_t>(window_frames(cfg->frame_size));
  e->back_cfg = back_cfg_for(*cfg);
  std::memset(e->param_triple, 0, sizeof e->param_triple);
  // These four words are the value later rotations are compared with. Sending exactly 0, 0, 0,
  // 0x7FFFFFFF first therefore changes nothing, and the default rotation set up above stays.
  e->last_head_rotation[0] = e->last_head_rotation[1] = e->last_head_rotation[2] = 0;
  e->last_head_rotation[3] = 0x7FFFFFFF;
  // Null selects the order-4 set for mixes of every order.
  e->ambifix_filter_sets = nullptr;
  // Each front-filter object gets its own position, told apart by the second coordinate: object 3
  // gets 0x30000. The 20 bytes are the size, the index and three position words.
  for (uint32_t j = 0; j < KSA_AMB_MAX_CHANNELS; ++j) {
    hrtf_param pos{};
    pos.size = 20;
    pos.word1 = j;
    pos.data.position = hrtf_position{0x10000, static_cast<int32_t>(j * 0x10000u), 0};
    if (hrtf_filt_front_set(e->front, 8, &pos) != 0) return KSA_AMB_NULL_OR_SMALL;
  }
  return KSA_AMB_OK;
}

// Mode 0 writes the needed size into p->block_size; mode 1 takes the block over and shares it out
// between the two filters and the engine. The engine keeps the pointer, so the block must outlive
// its use by later frames.
AMBIFIX_API uint32_t ksa_amb_engine_scratch_req_or_init(ksa_amb_engine_rec *e, const ksa_amb_engine_cfg *cfg,
                                                        ksa_amb_mem_block *p, uint32_t mode) {
  if (mode > 1) return KSA_AMB_OK;
  if (cfg == nullptr || p == nullptr) return KSA_AMB_NULL_OR_SMALL;
  // Frames lay out the scratch from the engine's own configuration: only the one the check
  // admits matches it.
  if (const uint32_t r = ksa_amb_check_engine_config_ranges(cfg); r != 0) return r;
  hrtf_mem_req front{}, back{};
  if (!filter_requirements(*cfg, &front, &back)) return KSA_AMB_NULL_OR_SMALL;
  const uint32_t need = scratch_requirement(*cfg, front, back);
  if (mode == 0) {
    // A size query has to reach only as far as block_size; the block pointer is neither read nor
    // required.
    if (p->size < offsetof(ksa_amb_mem_block, block_size) + sizeof p->block_size)
      return KSA_AMB_NULL_OR_SMALL;
    p->block_size = need;
    return KSA_AMB_OK;
  }
  // A null block would make every frame write through a null pointer: refuse it.
  if (e == nullptr || p->size < kMemBlockBytes || p->block == nullptr || p->block_size < need)
    return KSA_AMB_NULL_OR_SMALL;
  const EngineScratch s = engine_scratch_for(*cfg, front, back);
  // Both filters get their parts before the engine's own fields change, so a refusal leaves
  // scratch_base and scratch_blocks as they were.
  hrtf_param fp = pointer_param(s.front.bytes, s.front.in<uint8_t>(p->block));
  if (hrtf_filt_front_set(e->front, 4, &fp) != 0) return KSA_AMB_NULL_OR_SMALL;
  hrtf_param bp = pointer_param(s.back.bytes, s.back.in<uint8_t>(p->block));
  if (hrtf_filt_back_set(e->back, 4, &bp) != 0) return KSA_AMB_NULL_OR_SMALL;
  static_assert(sizeof e->scratch_blocks / sizeof e->scratch_blocks[0] == kScratchBlocks);
  // One region covers everything from the start of the bus to the end of the rotated channels.
  // This relies on the layout placing rotated after bus.
  const Region mix{s.bus.offset, s.rotated.end() - s.bus.offset};
  const auto ref = [&](const Region &r) { return ksa_amb_block_ref{r.bytes, r.in<uint8_t>(p->block)}; };
  e->scratch_blocks[kBlockMix] = ref(mix);
  e->scratch_blocks[kBlockParams] = ref(s.params);
  e->scratch_blocks[kBlockSpectra] = ref(s.spectra);
  e->scratch_blocks[kBlockEars] = ref(s.ears);
  // Records the size needed, not the size given, so a larger block is reported back as need.
  e->scratch_size = need;
  e->scratch_base = p->block;
  return KSA_AMB_OK;
}

// The first word of a payload is its size in bytes, and each case checks it before reading
// further. An unknown id is refused.
AMBIFIX_API uint32_t ksa_amb_set(ksa_amb_handle engine, uint32_t param_id, void *payload) {
  if (engine == nullptr || payload == nullptr) return KSA_AMB_NULL_OR_SMALL;
  ksa_amb_engine_rec *e = record(engine);
  auto *p = static_cast<ksa_amb_payload *>(payload);
  switch (param_id) {
    case KSA_AMB_PARAM_SCRATCH:
      // The engine's stored configuration is passed, so the sizes match those its frames lay out.
      return ksa_amb_engine_scratch_req_or_init(e, &e->cfg, static_cast<ksa_amb_mem_block *>(payload), 1);
    case KSA_AMB_PARAM_TRIPLE:
      if (p->size < 16) return KSA_AMB_NULL_OR_SMALL;
      std::memcpy(e->param_triple, p->words, sizeof e->param_triple);
      return KSA_AMB_OK;
    case KSA_AMB_PARAM_HEAD_ROTATION: return set_head_rotation(e, p);
    case KSA_AMB_PARAM_RENDER_MODE: return set_render_mode(e, p);
    default: return KSA_AMB_OUT_OF_RANGE;
  }
}

// Each known id checks the payload size before writing. The size word itself is left as the caller
// set it.
AMBIFIX_API uint32_t ksa_amb_get(ksa_amb_handle engine, uint32_t param_id, void *payload) {
  if (engine == nullptr || payload == nullptr) return KSA_AMB_NULL_OR_SMALL;
  const ksa_amb_engine_rec *e = record(engine);
  auto *p = static_cast<ksa_amb_payload *>(payload);
  auto needs = [&](uint32_t n) { return p->size >= n; };
  switch (param_id) {
    case KSA_AMB_PARAM_VERSION:
      if (!needs(16)) return KSA_AMB_NULL_OR_SMALL;
      // words[0] is not written; the two version numbers go to the second and third words after
      // the size.
      p->words[1] = 0x01000000u;
      p->words[2] = 0x01000200u;
      return KSA_AMB_OK;
    case KSA_AMB_PARAM_SCRATCH: {
      if (!needs(sizeof(ksa_amb_mem_block))) return KSA_AMB_NULL_OR_SMALL;
      auto *m = static_cast<ksa_amb_mem_block *>(payload);
      m->block_size = e->scratch_size;
      m->block = e->scratch_base;
      return KSA_AMB_OK;
    }
    case KSA_AMB_PARAM_TRIPLE:
      if (!needs(16)) return KSA_AMB_NULL_OR_SMALL;
      std::memcpy(p->words, e->param_triple, sizeof e->param_triple);
      return KSA_AMB_OK;
    case KSA_AMB_PARAM_HEAD_ROTATION:
      if (!needs(20)) return KSA_AMB_NULL_OR_SMALL;
      std::memcpy(p->words, e->last_head_rotation, sizeof e->last_head_rotation);
      return KSA_AMB_OK;
    case KSA_AMB_PARAM_DELAY:
      if (!needs(8)) return KSA_AMB_NULL_OR_SMALL;
      // A constant, reported whichever render mode is set.
      p->words[0] = kBinauralDelay;
      return KSA_AMB_OK;
    case KSA_AMB_PARAM_RENDER_MODE:
      if (!needs(8)) return KSA_AMB_NULL_OR_SMALL;
      // The mode last asked for, which may still be waiting for its fade.
      p->words[0] = e->render_mode;
      return KSA_AMB_OK;
    // Id 17 is refused, but other unknown ids return KSA_AMB_OK with the payload untouched, unlike
    // in ksa_amb_set. KSA_AMB_OK alone therefore does not prove that a value was written.
    case 17: return KSA_AMB_OUT_OF_RANGE;
    default: return KSA_AMB_OK;
  }
}

}  // extern "C"
