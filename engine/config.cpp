// Engine configuration check and memory requirements.
#include "engine/engine_internal.h"
#include "fixedpoint/primitives.h"

namespace ambifix::engine {

// The object count is the channel maximum, not that of the order in use, so the front filter's
// memory does not change with the order. Sizing and initialisation both build their configuration
// here, which keeps the two in agreement.
hrtf_filt_front_cfg front_cfg_for(const ksa_amb_engine_cfg &cfg) {
  hrtf_filt_front_cfg f{};
  f.hrtf_type = 2;
  f.sample_rate = cfg.sample_rate;
  f.object_count = KSA_AMB_MAX_CHANNELS;
  f.sample_width = cfg.sample_width;
  f.spare = 15;
  return f;
}

hrtf_filt_back_cfg back_cfg_for(const ksa_amb_engine_cfg &cfg) {
  hrtf_filt_back_cfg b{};
  b.crossfade_enable = 0;
  b.frame_length = cfg.frame_size;
  b.fft_size = kFftSize;
  b.spare = 31;
  b.sample_width = cfg.sample_width;
  b.interleaved = 0;
  return b;
}

// The front filter is asked first; if it refuses, the back filter is not queried and *back keeps
// what the caller put there.
bool filter_requirements(const ksa_amb_engine_cfg &cfg, hrtf_mem_req *front, hrtf_mem_req *back) {
  hrtf_filt_front_cfg fc = front_cfg_for(cfg);
  hrtf_filt_back_cfg bc = back_cfg_for(cfg);
  return hrtf_filt_front_get_req(0, front, 1, &fc) == 0 && hrtf_filt_back_get_req(0, back, 1, &bc) == 0;
}

// The terms must match the offsets ksa_amb_engine_static_req_or_init computes, or the last blocks
// run past the memory. With 8 inputs the pointer table takes 64 bytes and the three masks 24
// together.
uint32_t static_requirement(const ksa_amb_engine_cfg &cfg, const hrtf_mem_req &front,
                            const hrtf_mem_req &back) {
  return engine_record_bytes() + static_cast<uint32_t>(sizeof(ksa_panner)) +
         kInputSlotBytes * cfg.max_inputs + round8(front.static_size) + round8(back.static_size) +
         3u * mask_bytes(cfg.max_inputs);
}

EngineScratch engine_scratch_for(const ksa_amb_engine_cfg &cfg, const hrtf_mem_req &front,
                                 const hrtf_mem_req &back) {
  return engine_scratch(cfg.frame_size, cfg.sample_width, front.scratch_size, back.scratch_size);
}

// Full gain 1 << 28 shifts to 32768, one more than int16_t holds, and saturates to 32767, which is
// kFullGain; 1 << 27 gives 16384.
int16_t ramp_target(int32_t gain_q28) { return fx::ARM_s16_saturate_s32(gain_q28 >> 13); }

}  // namespace ambifix::engine

using namespace ambifix::engine;

extern "C" {

AMBIFIX_API uint32_t ksa_amb_check_engine_config_ranges(const ksa_amb_engine_cfg *cfg) {
  if (cfg == nullptr || cfg->size < sizeof(ksa_amb_engine_cfg)) return KSA_AMB_NULL_OR_SMALL;
  // Zero inputs pass, and the table and masks then take no bytes. Frame size, width and rate each
  // admit one value, so max_inputs is the only field here that can vary the memory layout.
  if (cfg->max_inputs > KSA_AMB_MAX_INPUTS || cfg->frame_size != 96 || cfg->reserved_5 != 0 ||
      cfg->reserved_7 != 0 || cfg->reserved_8 != 0 || cfg->reserved_9 > 1 || cfg->sample_width != 4 ||
      cfg->sample_rate != 48000 || cfg->reserved_6 != 1)
    return KSA_AMB_OUT_OF_RANGE;
  return KSA_AMB_OK;
}

AMBIFIX_API uint32_t ksa_amb_get_req(uint32_t reserved, ksa_amb_mem_req *req, uint32_t cfg_kind,
                                     const ksa_amb_engine_cfg *cfg) {
  if (reserved != 0 || cfg_kind != KSA_AMB_CFG_KIND_ENGINE) return KSA_AMB_OUT_OF_RANGE;
  if (req == nullptr || cfg == nullptr) return KSA_AMB_NULL_OR_SMALL;
  if (const uint32_t r = ksa_amb_check_engine_config_ranges(cfg); r != 0) return r;
  hrtf_mem_req front{}, back{};
  if (!filter_requirements(*cfg, &front, &back)) return KSA_AMB_NULL_OR_SMALL;
  // Written only once both filters have accepted, so a failed call leaves *req as it was.
  req->static_size = static_requirement(*cfg, front, back);
  req->scratch_size = scratch_requirement(*cfg, front, back);
  req->stack_size = kStackBytes;
  return KSA_AMB_OK;
}

// The configuration is not range-checked here: its rate and width are copied as given.
AMBIFIX_API uint32_t ksa_amb_default_hrft_front_cfg_init(hrtf_filt_front_cfg *out,
                                                         const ksa_amb_engine_cfg *cfg) {
  if (out == nullptr || cfg == nullptr) return KSA_AMB_NULL_OR_SMALL;
  *out = front_cfg_for(*cfg);
  return KSA_AMB_OK;
}

AMBIFIX_API uint32_t ksa_amb_default_hrft_back_cfg_init(hrtf_filt_back_cfg *out,
                                                        const ksa_amb_engine_cfg *cfg) {
  if (out == nullptr || cfg == nullptr) return KSA_AMB_NULL_OR_SMALL;
  *out = back_cfg_for(*cfg);
  return KSA_AMB_OK;
}

// Zero is answered apart because __builtin_clz is undefined for it. For 0x28 there are 26 leading
// zeros, so the result is 31 - 26 = 5.
AMBIFIX_API uint32_t ksa_amb_get_lead_bit_index(uint32_t v) {
  return v == 0 ? 0xFFFFFFFFu : 31u - static_cast<uint32_t>(__builtin_clz(v));
}

}  // extern "C"
