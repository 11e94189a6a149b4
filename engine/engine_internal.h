// Shared layout arithmetic and helpers of the engine's translation units.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ambifix/engine.h"
#include "engine/scratch_layout.h"

namespace ambifix::engine {

constexpr uint32_t kRampSamples = 960;
// The deepest stack of ksa_amb_process measured with gcc and clang at -O2 and -Os on every
// kernel tier, plus at least 15%: 2000 on the 32-bit target, more with 8-byte pointers (the
// x86-64 vector code keeps more in its frames).
constexpr uint32_t kStackBytes = sizeof(void *) == 4 ? 2000 : 3072;
constexpr uint32_t kBinauralDelay = 32;
constexpr uint32_t kBins = 129;
constexpr uint32_t kFftSize = KSA_AMB_WINDOW;
// Frames of f samples that pass through a whole window.
constexpr uint32_t window_frames(uint32_t f) { return (kFftSize + f - 1) / f; }
constexpr uint32_t kInputStaticBytes = sizeof(ksa_amb_input_rec);
constexpr uint32_t kInputSlotBytes = 8;  // a pointer-sized word in 8 bytes on every target
static_assert(sizeof(void *) <= kInputSlotBytes);
constexpr int32_t kFullGain = 0x7FFF;

// Channels of a sound field of the given order; the tables and kernels cover orders 1 to 4.
constexpr uint32_t channels_of_order(uint32_t order) { return (order + 1) * (order + 1); }
constexpr bool field_channels(uint32_t n) { return n == 4 || n == 9 || n == 16 || n == 25; }
// Bytes of one of the three input bitmasks.
constexpr uint32_t mask_bytes(uint32_t max_inputs) { return 8u * ((max_inputs + 31u) / 32u); }
constexpr uint32_t engine_record_bytes() { return round8(sizeof(ksa_amb_engine_rec)); }

inline ksa_amb_engine_rec *record(ksa_amb_handle h) { return static_cast<ksa_amb_engine_rec *>(h); }

// The first word of a mask; an engine without input slots has no mask words at all.
inline uint32_t mask_word(const uint32_t *mask, uint32_t mask_size) { return mask_size == 0 ? 0u : mask[0]; }
inline void set_bit(uint32_t *mask, uint32_t mask_size, uint32_t i) {
  if (mask_size != 0) mask[0] |= 1u << i;
}
inline void clear_bit(uint32_t *mask, uint32_t mask_size, uint32_t i) {
  if (mask_size != 0) mask[0] &= ~(1u << i);
}
inline bool test_bit(const uint32_t *mask, uint32_t mask_size, uint32_t i) {
  return (mask_word(mask, mask_size) >> i & 1u) != 0;
}

// The filter configurations the engine gives its two binaural modules.
hrtf_filt_front_cfg front_cfg_for(const ksa_amb_engine_cfg &cfg);
hrtf_filt_back_cfg back_cfg_for(const ksa_amb_engine_cfg &cfg);

// The two filters' requirements; false if a module rejects its configuration.
bool filter_requirements(const ksa_amb_engine_cfg &cfg, hrtf_mem_req *front, hrtf_mem_req *back);

uint32_t static_requirement(const ksa_amb_engine_cfg &cfg, const hrtf_mem_req &front,
                            const hrtf_mem_req &back);
// The engine's scratch for cfg with the two filters' requirements.
EngineScratch engine_scratch_for(const ksa_amb_engine_cfg &cfg, const hrtf_mem_req &front,
                                 const hrtf_mem_req &back);
inline uint32_t scratch_requirement(const ksa_amb_engine_cfg &cfg, const hrtf_mem_req &front,
                                    const hrtf_mem_req &back) {
  return engine_scratch_for(cfg, front, back).total;
}
// The scratch layout of an initialised engine, as its frames use it.
inline EngineScratch frame_scratch(const ksa_amb_engine_rec &e) {
  return engine_scratch(e.cfg.frame_size, e.sample_width, e.front->header.scratch_size,
                        e.back->header.scratch_size);
}
// The scratch of an input of num_channels with the engine's frame size.
inline InputScratch input_scratch_for(const ksa_amb_engine_rec &engine, uint32_t num_channels) {
  return input_scratch(engine.cfg.frame_size, num_channels);
}
inline uint32_t input_scratch_requirement(const ksa_amb_engine_rec &engine, uint32_t num_channels) {
  return input_scratch_for(engine, num_channels).total;
}

// Q28 gain to the Q15 ramp target: sat16(gain >> 13).
int16_t ramp_target(int32_t gain_q28);

// The input configuration check against an engine sample rate; 0, 3 or 4.
uint32_t input_config_check(uint32_t engine_sample_rate, const ksa_amb_input_cfg &cfg);

// Bytes of a scratch payload up to the end of its block pointer.
constexpr uint32_t kMemBlockBytes = sizeof(ksa_amb_mem_block);

}  // namespace ambifix::engine
