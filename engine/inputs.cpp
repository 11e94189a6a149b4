// Sound-field inputs: configuration, slots, gain, pause and resume, orientation.
#include <cstddef>
#include <cstring>

#include "ambifix/support.h"
#include "engine/engine_internal.h"

namespace ambifix::engine {
namespace {

// Manages the inputs of an engine: checks configurations, reports memory needs, places records in
// slots and controls gain, pausing and orientation. Entry points that take an index resolve it to
// a Slot through find or find_input, then change the record or the engine's masks. The active mask
// selects what a frame mixes, and the pausing mask marks inputs that leave once their ramp ends.
// An input is placed in caller-supplied memory, given scratch and then started, for instance by
// setting a gain; ksa_amb_process refuses an active input without scratch.
struct Slot {
  ksa_amb_engine_rec *engine;
  ksa_amb_input_rec *input;  // null for a free slot
};

// The engine and the input at index, or the index/engine error.
uint32_t find(ksa_amb_handle h, uint32_t index, Slot *slot) {
  if (h == nullptr) return KSA_AMB_NULL_OR_SMALL;
  ksa_amb_engine_rec *e = record(h);
  if (index >= e->cfg.max_inputs) return KSA_AMB_OUT_OF_RANGE;
  slot->engine = e;
  // A free slot is no error here: adding needs one, and removal accepts one.
  slot->input = e->input_table[index];
  return KSA_AMB_OK;
}

// As find, and 4 for a free slot.
uint32_t find_input(ksa_amb_handle h, uint32_t index, Slot *slot) {
  if (const uint32_t r = find(h, index, slot); r != 0) return r;
  return slot->input == nullptr ? KSA_AMB_NULL_OR_SMALL : KSA_AMB_OK;
}

// Ramps to the stored gain, which pause leaves alone, so resuming returns to the level set before.
// Dropping the pausing bit keeps mix_inputs from retiring the input when the ramp ends.
void play(const Slot &s, uint32_t index) {
  ksa_amb_engine_rec *e = s.engine;
  ksa_panner_setup(&s.input->ramp, ramp_target(s.input->gain), kRampSamples, 0);
  clear_bit(e->pausing_mask, e->pausing_mask_size, index);
  set_bit(e->active_mask, e->active_mask_size, index);
}

// The gain is stored first because play derives the ramp target from it. Going through play, a
// gain change also starts a new input and resumes a paused one.
void set_gain(const Slot &s, uint32_t index, int32_t gain) {
  s.input->gain = gain;
  play(s, index);
}

// Only begins the fade: the active bit stays as it is, so frames keep mixing a playing input while
// it falls to zero. mix_inputs or ksa_amb_input_pause_update clears both bits once the ramp has
// arrived.
void pause(const Slot &s, uint32_t index) {
  ksa_panner_setup(&s.input->ramp, 0, kRampSamples, 0);
  set_bit(s.engine->pausing_mask, s.engine->pausing_mask_size, index);
}

uint32_t set_scratch(const Slot &s, uint32_t num_channels, const ksa_amb_mem_block *p) {
  if (p == nullptr || p->size < kMemBlockBytes) return KSA_AMB_NULL_OR_SMALL;
  const uint32_t need = input_scratch_requirement(*s.engine, num_channels);
  // A null block would be cleared and written every frame: refuse it like a short one.
  if (p->block == nullptr || p->block_size < need) return KSA_AMB_NULL_OR_SMALL;
  // Records the computed need, not the size offered, so a larger block reads back as the smaller
  // figure. Only the pointer is kept, so the block must stay valid while frames use it.
  s.input->scratch_size = need;
  s.input->scratch_base = p->block;
  return KSA_AMB_OK;
}

// The payload is a size word and four 32-bit words, 4 + 16 = 20 bytes. Sending the orientation
// already held returns early and leaves the rotation configuration undisturbed.
uint32_t set_orientation(const Slot &s, const ksa_amb_payload *p) {
  if (p == nullptr || p->size < 20) return KSA_AMB_NULL_OR_SMALL;
  int32_t v[4];
  std::memcpy(v, p->words, sizeof v);
  if (std::memcmp(v, s.input->last_rotation, sizeof v) == 0) return KSA_AMB_OK;
  std::memcpy(s.input->last_rotation, v, sizeof v);
  ksa_amb_set_rotation_cfg(&s.input->rotation,
                           reinterpret_cast<ksa_amb_orientation *>(const_cast<ksa_amb_payload *>(p)), 1);
  return KSA_AMB_OK;
}

// Turns the caller's memory into the record of a free slot. The table keeps the pointer, so mem
// must stay valid until the input is removed. The slot ends up present but not active.
uint32_t place(ksa_amb_engine_rec *e, uint32_t index, const ksa_amb_input_cfg *cfg, void *mem,
               uint32_t mem_bytes) {
  if (mem_bytes < kInputStaticBytes) return KSA_AMB_NULL_OR_SMALL;
  // An occupied slot is refused before mem is touched, so a repeated add leaves the existing input
  // as it was.
  if (e->input_table[index] != nullptr) return KSA_AMB_SLOT_OR_FILTER;
  auto *rec = static_cast<ksa_amb_input_rec *>(mem);
  rec->ramp_size = sizeof(ksa_panner);
  rec->ramp_ptr = &rec->ramp;
  // The result can be dropped: both callers have already checked mem and cfg at least as strictly.
  ksa_amb_input_default_init_static(rec, cfg);
  e->input_table[index] = rec;
  set_bit(e->present_mask, e->present_mask_size, index);
  return KSA_AMB_OK;
}

}  // namespace

uint32_t input_config_check(uint32_t engine_sample_rate, const ksa_amb_input_cfg &cfg) {
  // Comes first because the fields below may be read only if the caller's structure is large
  // enough to hold them.
  if (cfg.size < sizeof(ksa_amb_input_cfg)) return KSA_AMB_NULL_OR_SMALL;
  const uint32_t n = cfg.num_channels;
  if (!field_channels(n) || cfg.reserved_3 != 0 || cfg.reserved_4 != 0 || cfg.sample_rate != 48000 ||
      engine_sample_rate != 48000 || cfg.sample_width != 4 || cfg.reserved_7 != 0 || cfg.reserved_8 != 1)
    return KSA_AMB_OUT_OF_RANGE;
  return KSA_AMB_OK;
}

}  // namespace ambifix::engine

using namespace ambifix::engine;

extern "C" {

AMBIFIX_API uint32_t ksa_amb_check_input_config_ranges(const ksa_amb_engine_cfg *engine_cfg,
                                                       const ksa_amb_input_cfg *cfg) {
  if (engine_cfg == nullptr || cfg == nullptr) return KSA_AMB_NULL_OR_SMALL;
  return input_config_check(engine_cfg->sample_rate, *cfg);
}

// Writes req only after the checks have passed. A null pointer counts as out of range here, unlike
// in ksa_amb_input_scratch_req_or_init. Scratch depends on both the engine and the channel count.
AMBIFIX_API uint32_t ksa_amb_input_get_req(ksa_amb_handle engine, uint32_t reserved, ksa_amb_mem_req *req,
                                           uint32_t cfg_kind, const ksa_amb_input_cfg *cfg) {
  if (cfg == nullptr || req == nullptr || engine == nullptr || reserved != 0 ||
      cfg_kind != KSA_AMB_CFG_KIND_INPUT)
    return KSA_AMB_OUT_OF_RANGE;
  const ksa_amb_engine_rec *e = record(engine);
  if (const uint32_t r = ksa_amb_check_input_config_ranges(&e->cfg, cfg); r != 0) return r;
  req->static_size = kInputStaticBytes;
  req->scratch_size = input_scratch_requirement(*e, cfg->num_channels);
  req->stack_size = kStackBytes;
  return KSA_AMB_OK;
}

// Handle and index are checked first, so their error wins when several arguments are bad. Scratch
// is not attached here and must follow before a frame mixes the input.
AMBIFIX_API uint32_t ksa_amb_input_add(ksa_amb_handle engine, uint32_t index, uint32_t cfg_kind,
                                       const ksa_amb_input_cfg *cfg, void *mem, uint32_t mem_bytes) {
  Slot s{};
  if (const uint32_t r = find(engine, index, &s); r != 0) return r;
  if (cfg == nullptr || cfg_kind != KSA_AMB_CFG_KIND_INPUT || mem == nullptr) return KSA_AMB_OUT_OF_RANGE;
  if (const uint32_t r = ksa_amb_check_input_config_ranges(&s.engine->cfg, cfg); r != 0) return r;
  return place(s.engine, index, cfg, mem, mem_bytes);
}

// Mode 0 reports sizes and needs no cfg, mode 1 places the input, and other modes do nothing and
// succeed. The index must be in range whatever the mode.
AMBIFIX_API uint32_t ksa_amb_input_static_req_or_init(ksa_amb_handle engine, uint32_t index,
                                                      const ksa_amb_input_cfg *cfg, ksa_amb_mem_req *req,
                                                      void *mem, uint32_t mem_bytes, uint32_t mode) {
  Slot s{};
  if (const uint32_t r = find(engine, index, &s); r != 0) return r;
  if (mode == 0) {
    if (req == nullptr) return KSA_AMB_NULL_OR_SMALL;
    req->static_size = kInputStaticBytes;
    req->stack_size = kStackBytes;
    return KSA_AMB_OK;
  }
  if (mode != 1) return KSA_AMB_OK;
  if (cfg == nullptr || mem == nullptr) return KSA_AMB_NULL_OR_SMALL;
  // Without the check, a channel count the tables do not cover would reach every frame.
  if (const uint32_t r = input_config_check(s.engine->cfg.sample_rate, *cfg); r != 0) return r;
  return place(s.engine, index, cfg, mem, mem_bytes);
}

AMBIFIX_API uint32_t ksa_amb_input_scratch_req_or_init(ksa_amb_handle engine, ksa_amb_input_rec *rec,
                                                       const ksa_amb_input_cfg *cfg, ksa_amb_mem_block *p,
                                                       uint32_t mode) {
  if (engine == nullptr || cfg == nullptr || p == nullptr) return KSA_AMB_NULL_OR_SMALL;
  if (mode > 1) return KSA_AMB_OK;
  if (const uint32_t r = input_config_check(record(engine)->cfg.sample_rate, *cfg); r != 0) return r;
  if (mode == 0) {
    // The query writes nothing but block_size, so p need only reach the end of that field, not
    // hold a whole block description.
    if (p->size < offsetof(ksa_amb_mem_block, block_size) + sizeof p->block_size)
      return KSA_AMB_NULL_OR_SMALL;
    p->block_size = input_scratch_requirement(*record(engine), cfg->num_channels);
    return KSA_AMB_OK;
  }
  if (rec == nullptr) return KSA_AMB_NULL_OR_SMALL;
  return set_scratch(Slot{record(engine), rec}, cfg->num_channels, p);
}

AMBIFIX_API uint32_t ksa_amb_input_default_init_static(ksa_amb_input_rec *rec, const ksa_amb_input_cfg *cfg) {
  if (rec == nullptr || cfg == nullptr) return KSA_AMB_NULL_OR_SMALL;
  // The record has no engine: only the input's own fields are checked.
  if (const uint32_t r = input_config_check(48000, *cfg); r != 0) return r;
  memscpy(&rec->cfg, sizeof rec->cfg, cfg, sizeof(ksa_amb_input_cfg));
  rec->scratch_size = 0;
  rec->scratch_base = nullptr;
  rec->ramp_size = sizeof(ksa_panner);
  rec->ramp_ptr = &rec->ramp;
  std::memset(&rec->ramp, 0, sizeof rec->ramp);
  rec->gain = 0x0FFFFFFF;
  // Zero target over zero samples puts the ramp at silence; the second setup then heads for the
  // gain, so a new input fades in.
  ksa_panner_setup(&rec->ramp, 0, 0, 0);
  ksa_panner_setup(&rec->ramp, ramp_target(rec->gain), kRampSamples, 0);
  ksa_amb_default_rotation_cfg_init(&rec->rotation, cfg->num_channels);
  rec->last_rotation[0] = rec->last_rotation[1] = rec->last_rotation[2] = 0;
  // Seeds the comparison in set_orientation: 0, 0, 0, 0x7FFFFFFF sent first counts as unchanged
  // and keeps the default rotation.
  rec->last_rotation[3] = 0x7FFFFFFF;
  return KSA_AMB_OK;
}

// Takes effect at once, without a fade. The active bit has to go with the record, since
// ksa_amb_process fails the whole frame when an active slot is empty. Removing a free slot
// succeeds.
AMBIFIX_API uint32_t ksa_amb_input_remove(ksa_amb_handle engine, uint32_t index) {
  Slot s{};
  if (const uint32_t r = find(engine, index, &s); r != 0) return r;
  ksa_amb_engine_rec *e = s.engine;
  clear_bit(e->active_mask, e->active_mask_size, index);
  clear_bit(e->pausing_mask, e->pausing_mask_size, index);
  e->input_table[index] = nullptr;
  clear_bit(e->present_mask, e->present_mask_size, index);
  return KSA_AMB_OK;
}

AMBIFIX_API uint32_t ksa_amb_input_set(ksa_amb_handle engine, uint32_t index, uint32_t param_id,
                                       void *payload) {
  Slot s{};
  if (const uint32_t r = find_input(engine, index, &s); r != 0) return r;
  auto *p = static_cast<ksa_amb_payload *>(payload);
  switch (param_id) {
    case KSA_AMB_INPUT_PARAM_SCRATCH:
      return set_scratch(s, s.input->cfg.num_channels, static_cast<ksa_amb_mem_block *>(payload));
    case KSA_AMB_INPUT_PARAM_GAIN: {
      if (p == nullptr || p->size < 8) return KSA_AMB_NULL_OR_SMALL;
      int32_t g;
      std::memcpy(&g, &p->words[0], sizeof g);
      set_gain(s, index, g);
      return KSA_AMB_OK;
    }
    case KSA_AMB_INPUT_PARAM_PAUSE:
    // Pause and resume carry no data, so payload may be null.
    case KSA_AMB_INPUT_PARAM_PAUSE_2: pause(s, index); return KSA_AMB_OK;
    case KSA_AMB_INPUT_PARAM_RESUME:
    case KSA_AMB_INPUT_PARAM_RESUME_2: play(s, index); return KSA_AMB_OK;
    case KSA_AMB_INPUT_PARAM_ROTATION: return set_orientation(s, p);
    default: return KSA_AMB_OUT_OF_RANGE;
  }
}

AMBIFIX_API uint32_t ksa_amb_input_get(ksa_amb_handle engine, uint32_t index, uint32_t param_id,
                                       void *payload) {
  Slot s{};
  if (const uint32_t r = find_input(engine, index, &s); r != 0) return r;
  if (payload == nullptr) return KSA_AMB_NULL_OR_SMALL;
  auto *p = static_cast<ksa_amb_payload *>(payload);
  // Each id writes only as far as the payload's size word allows.
  switch (param_id) {
    case KSA_AMB_INPUT_PARAM_SCRATCH: {
      if (p->size < kMemBlockBytes) return KSA_AMB_NULL_OR_SMALL;
      auto *m = static_cast<ksa_amb_mem_block *>(payload);
      // Zero and null until scratch has been set, as the initialisation leaves them.
      m->block_size = s.input->scratch_size;
      m->block = s.input->scratch_base;
      return KSA_AMB_OK;
    }
    case KSA_AMB_INPUT_PARAM_GAIN:
      if (p->size < 8) return KSA_AMB_NULL_OR_SMALL;
      // Gives the gain last set, not the ramp's present level, so a paused input still reports its
      // gain.
      std::memcpy(&p->words[0], &s.input->gain, sizeof(int32_t));
      return KSA_AMB_OK;
    case KSA_AMB_INPUT_PARAM_ROTATION:
      if (p->size < 4 + sizeof s.input->last_rotation) return KSA_AMB_NULL_OR_SMALL;
      std::memcpy(p->words, s.input->last_rotation, sizeof s.input->last_rotation);
      return KSA_AMB_OK;
    default: return KSA_AMB_OUT_OF_RANGE;
  }
}

AMBIFIX_API uint32_t ksa_amb_input_gain(ksa_amb_handle engine, uint32_t index, int32_t gain) {
  Slot s{};
  if (const uint32_t r = find_input(engine, index, &s); r != 0) return r;
  set_gain(s, index, gain);
  return KSA_AMB_OK;
}

AMBIFIX_API uint32_t ksa_amb_input_pause(ksa_amb_handle engine, uint32_t index) {
  Slot s{};
  if (const uint32_t r = find_input(engine, index, &s); r != 0) return r;
  pause(s, index);
  return KSA_AMB_OK;
}

AMBIFIX_API uint32_t ksa_amb_input_resume(ksa_amb_handle engine, uint32_t index) {
  Slot s{};
  if (const uint32_t r = find_input(engine, index, &s); r != 0) return r;
  play(s, index);
  return KSA_AMB_OK;
}

// Ends a pause without processing a frame, much as mix_inputs does after mixing one. Status 0
// means the ramp has arrived; until then nothing changes and the call still succeeds, so it can be
// repeated.
AMBIFIX_API uint32_t ksa_amb_input_pause_update(ksa_amb_handle engine, uint32_t index) {
  Slot s{};
  if (const uint32_t r = find_input(engine, index, &s); r != 0) return r;
  if (ksa_panner_get_status(&s.input->ramp) == 0) {
    clear_bit(s.engine->pausing_mask, s.engine->pausing_mask_size, index);
    clear_bit(s.engine->active_mask, s.engine->active_mask_size, index);
  }
  return KSA_AMB_OK;
}

// Changes only mask bits and leaves the ramp alone, so 0 and 3 stop the input without a fade.
AMBIFIX_API uint32_t ksa_amb_input_update_status(ksa_amb_handle engine, uint32_t index, uint32_t status) {
  Slot s{};
  if (const uint32_t r = find(engine, index, &s); r != 0) return r;
  if (status > 3) return KSA_AMB_OUT_OF_RANGE;
  if (s.input == nullptr) return KSA_AMB_NULL_OR_SMALL;
  ksa_amb_engine_rec *e = s.engine;
  switch (status) {
    case 0:
    case 3:
      clear_bit(e->pausing_mask, e->pausing_mask_size, index);
      clear_bit(e->active_mask, e->active_mask_size, index);
      break;
    case 1:
      clear_bit(e->pausing_mask, e->pausing_mask_size, index);
      set_bit(e->active_mask, e->active_mask_size, index);
      break;
    // Status 2 starts no fade: an active input whose ramp is already at rest is mixed for one more
    // frame, then mix_inputs retires it.
    default: set_bit(e->pausing_mask, e->pausing_mask_size, index); break;
  }
  return KSA_AMB_OK;
}

}  // extern "C"
