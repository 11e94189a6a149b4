/* ambifix: Ambisonic engine: configuration, inputs, parameters and frame processing.
 *
 * Calling order: ksa_amb_get_req -> ksa_amb_init in a static block of the reported size ->
 * ksa_amb_set(KSA_AMB_PARAM_SCRATCH) with a scratch block of the reported size -> inputs
 * (ksa_amb_input_get_req, ksa_amb_input_add, input scratch, gain or resume) -> ksa_amb_process
 * once per 96-sample frame. All memory belongs to the host; nothing is allocated.
 *
 * Result codes of every ksa_amb_* function: 0 success; 1 nothing to render (process only);
 * 2 slot occupied or a binaural filter failed during a frame; 3 value out of range (field, kind,
 * parameter id, mode, index); 4 null pointer, record or memory too small, or a filter module
 * refused to initialise or to take a setting.
 *
 * Samples are full-scale s32 in ACN channel order with SN3D normalisation; gains are Q28
 * (inputs); orientations are Q31 quaternions. */
#ifndef AMBIFIX_ENGINE_H
#define AMBIFIX_ENGINE_H

#include "ambifix/api.h"
#include "ambifix/binaural.h"
#include "ambifix/ramps.h"
#include "ambifix/rotation.h"

AMBIFIX_BEGIN_C

#define KSA_AMB_MAX_INPUTS 8
#define KSA_AMB_MAX_CHANNELS 25
#define KSA_AMB_WINDOW 256

/* Result codes. */
#define KSA_AMB_OK 0u
#define KSA_AMB_NOTHING_TO_RENDER 1u
#define KSA_AMB_SLOT_OR_FILTER 2u
#define KSA_AMB_OUT_OF_RANGE 3u
#define KSA_AMB_NULL_OR_SMALL 4u

/* Record kinds. */
#define KSA_AMB_CFG_KIND_ENGINE 1u
#define KSA_AMB_CFG_KIND_INPUT 2u
#define KSA_AMB_IN_KIND 3u
#define KSA_AMB_OUT_KIND 4u

/* Engine parameters (ksa_amb_set / ksa_amb_get). */
#define KSA_AMB_PARAM_VERSION 5u
#define KSA_AMB_PARAM_SCRATCH 6u
#define KSA_AMB_PARAM_TRIPLE 12u
#define KSA_AMB_PARAM_HEAD_ROTATION 13u
#define KSA_AMB_PARAM_DELAY 15u
#define KSA_AMB_PARAM_RENDER_MODE 16u

/* Input parameters (ksa_amb_input_set / ksa_amb_input_get). */
#define KSA_AMB_INPUT_PARAM_SCRATCH 6u
#define KSA_AMB_INPUT_PARAM_GAIN 7u
#define KSA_AMB_INPUT_PARAM_PAUSE 8u
#define KSA_AMB_INPUT_PARAM_RESUME 9u
#define KSA_AMB_INPUT_PARAM_PAUSE_2 10u
#define KSA_AMB_INPUT_PARAM_RESUME_2 11u
#define KSA_AMB_INPUT_PARAM_ROTATION 14u

/* Engine configuration (40 bytes). Required values: max_inputs 0..8, frame_size 96,
 * sample_rate 48000, sample_width 4, reserved_5/7/8 0, reserved_6 1, reserved_9 0 or 1. */
typedef struct ksa_amb_engine_cfg {
  uint32_t size;
  uint32_t max_inputs;
  uint32_t frame_size;
  uint32_t sample_rate;
  uint32_t sample_width;
  uint32_t reserved_5;
  uint32_t reserved_6;
  uint32_t reserved_7;
  uint32_t reserved_8;
  uint32_t reserved_9;
} ksa_amb_engine_cfg;

/* Memory requirement reply; size is the host's and is never written. */
typedef struct ksa_amb_mem_req {
  uint32_t size;
  uint32_t static_size;
  uint32_t scratch_size;
  uint32_t stack_size;
} ksa_amb_mem_req;

/* Scratch hand-over payload (parameter 6) and its get reply: block at offset 8 on every target. */
typedef struct ksa_amb_mem_block {
  uint32_t size;
  uint32_t block_size;
  void *block;
} ksa_amb_mem_block;

/* Input configuration (36 bytes). Required: num_channels 4, 9, 16 or 25; sample_rate 48000;
 * sample_width 4; reserved_3/4/7 0; reserved_8 1; reserved_1 is not examined. */
typedef struct ksa_amb_input_cfg {
  uint32_t size;
  uint32_t reserved_1;
  uint32_t num_channels;
  uint32_t reserved_3;
  uint32_t reserved_4;
  uint32_t sample_rate;
  uint32_t sample_width;
  uint32_t reserved_7;
  uint32_t reserved_8;
} ksa_amb_input_cfg;

/* A parameter payload: the size word followed by the parameter's words. Payloads that carry a
 * pointer use ksa_amb_mem_block; orientations use ksa_amb_orientation. */
typedef struct ksa_amb_payload {
  uint32_t size;
  uint32_t words[4];
} ksa_amb_payload;

/* Input descriptor (in_kind 3): header words the engine never reads, then one interleaved
 * buffer per slot: buffers[i] holds frame_size x num_channels s32 samples of input i, channel c
 * of sample n at n * num_channels + c. Only active inputs' entries are read; their buffers are
 * overwritten with the gain-ramped samples. */
typedef struct ksa_amb_in_desc {
  uint32_t header[4];
  int32_t *buffers[KSA_AMB_MAX_INPUTS];
} ksa_amb_in_desc;

/* Output descriptor (out_kind 4): header words the engine never reads, then the output,
 * 2 x frame_size s32 samples, left ear at even and right ear at odd positions. */
typedef struct ksa_amb_out_desc {
  uint32_t header[2];
  int32_t *buffer;
} ksa_amb_out_desc;

/* The input record, in the input's static memory (232 bytes with 4-byte pointers). */
typedef struct ksa_amb_input_rec {
  ksa_amb_input_cfg cfg;
  ksa_amb_rotation_cfg rotation;
  int32_t last_rotation[4];
  uint32_t ramp_size;
  ksa_panner *ramp_ptr;
  int32_t gain; /* Q28 */
  uint32_t scratch_size;
  void *scratch_base;
  ksa_panner ramp;
} ksa_amb_input_rec;

/* One of the engine's own scratch blocks. */
typedef struct ksa_amb_block_ref {
  uint32_t size;
  void *addr;
} ksa_amb_block_ref;

/* The engine record, at the start of the engine's static block (25976 bytes with 4-byte
 * pointers). The history windows are 8-byte aligned for wide copies. */
typedef struct ksa_amb_engine_rec {
  ksa_amb_engine_cfg cfg;
  ksa_amb_rotation_cfg rotation;
  uint32_t scratch_size;
  void *scratch_base;
  uint32_t input_table_size;
  ksa_amb_input_rec **input_table;
  uint32_t present_mask_size;
  uint32_t *present_mask;
  uint32_t active_mask_size;
  uint32_t *active_mask;
  uint32_t pausing_mask_size;
  uint32_t *pausing_mask;
  uint32_t frame_bytes;
  uint32_t sample_width;
  uint32_t binaural_active;
  uint32_t render_mode;
  uint32_t to_binaural_pending;
  uint32_t to_stereo_pending;
  uint32_t output_ramp_size;
  ksa_panner *output_ramp;
  uint32_t param_triple[3];
  int32_t last_head_rotation[4];
  hrtf_filt_front_cfg front_cfg;
  hrtf_filt_front_module *front;
  /* Extension: entry l - 1 counts the binaural frames in a row (up to 3, when the windows hold
   * only zeros) in which the windows of the order-l channels took in zeros because the mix was
   * of a lower order. In the padding before the windows with 4-byte pointers, so the record
   * stays 25976 bytes. */
  uint8_t ambifix_silent_frames[4];
  int32_t history[KSA_AMB_MAX_CHANNELS][KSA_AMB_WINDOW] AMBIFIX_ALIGNED(8);
  hrtf_filt_back_cfg back_cfg;
  hrtf_filt_back_module *back;
  ksa_amb_block_ref scratch_blocks[4];
  /* Extension (below): the per-order filter sets in force; null renders every order with the
   * order-4 set. In the record's tail padding with 4-byte pointers, so the size stays. */
  const struct ambifix_amb_filter_sets *ambifix_filter_sets;
} ksa_amb_engine_rec;

/* The engine handle: the address of the engine's static block. */
typedef void *ksa_amb_handle;

/* Left-ear (0..24) then right-ear (25..49) Q31 weights of the 25 ACN channels. */
AMBIFIX_API extern const int32_t STEREO_RENDER_MATRIX_Q31[50];

/* --- configuration and requirements --- */
/* Checks an engine configuration in the documented order; 0, 3 or 4. */
AMBIFIX_API uint32_t ksa_amb_check_engine_config_ranges(const ksa_amb_engine_cfg *cfg);
/* Static, scratch and stack bytes of an engine; reserved 0, cfg_kind 1. */
AMBIFIX_API uint32_t ksa_amb_get_req(uint32_t reserved, ksa_amb_mem_req *req, uint32_t cfg_kind,
                                     const ksa_amb_engine_cfg *cfg);
/* The engine's front-filter configuration (2, sample_rate, 25, sample_width, 15). */
AMBIFIX_API uint32_t ksa_amb_default_hrft_front_cfg_init(hrtf_filt_front_cfg *out,
                                                         const ksa_amb_engine_cfg *cfg);
/* The engine's back-filter configuration (0, frame_size, 256, 31, sample_width, 0). */
AMBIFIX_API uint32_t ksa_amb_default_hrft_back_cfg_init(hrtf_filt_back_cfg *out,
                                                        const ksa_amb_engine_cfg *cfg);

/* --- initialisation and engine parameters --- */
/* Initialises an engine in static_mem; writes the handle on success. */
AMBIFIX_API uint32_t ksa_amb_init(ksa_amb_handle *handle_out, uint32_t cfg_kind,
                                  const ksa_amb_engine_cfg *cfg, void *static_mem, uint32_t static_bytes);
/* Mode 0: static requirement into req; mode 1: initialise without the range check. */
AMBIFIX_API uint32_t ksa_amb_engine_static_req_or_init(ksa_amb_handle *handle_out,
                                                       const ksa_amb_engine_cfg *cfg, ksa_amb_mem_req *req,
                                                       void *static_mem, uint32_t static_bytes,
                                                       uint32_t mode);
/* Default state of an engine record whose sub-blocks are recorded. */
AMBIFIX_API uint32_t ksa_amb_engine_default_init_static(ksa_amb_engine_rec *engine,
                                                        const ksa_amb_engine_cfg *cfg);
/* Mode 0: scratch requirement into p->block_size; mode 1: take over p->block. */
AMBIFIX_API uint32_t ksa_amb_engine_scratch_req_or_init(ksa_amb_engine_rec *engine,
                                                        const ksa_amb_engine_cfg *cfg, ksa_amb_mem_block *p,
                                                        uint32_t mode);
/* Sets engine parameter 6 (ksa_amb_mem_block), 12 (three words), 13 (ksa_amb_orientation,
 * Q31) or 16 (u32 mode: 1 binaural, 0 stereo matrix). */
AMBIFIX_API uint32_t ksa_amb_set(ksa_amb_handle engine, uint32_t param_id, void *payload);
/* Reads engine parameter 5, 6, 12, 13, 15 or 16 into the payload. */
AMBIFIX_API uint32_t ksa_amb_get(ksa_amb_handle engine, uint32_t param_id, void *payload);

/* --- inputs --- */
/* Checks an input configuration against the engine's; 0, 3 or 4. */
AMBIFIX_API uint32_t ksa_amb_check_input_config_ranges(const ksa_amb_engine_cfg *engine_cfg,
                                                       const ksa_amb_input_cfg *cfg);
/* Static and scratch bytes of an input; reserved 0, cfg_kind 2. */
AMBIFIX_API uint32_t ksa_amb_input_get_req(ksa_amb_handle engine, uint32_t reserved, ksa_amb_mem_req *req,
                                           uint32_t cfg_kind, const ksa_amb_input_cfg *cfg);
/* Places an input record in mem (at least 232 bytes with 4-byte pointers) at slot index. */
AMBIFIX_API uint32_t ksa_amb_input_add(ksa_amb_handle engine, uint32_t index, uint32_t cfg_kind,
                                       const ksa_amb_input_cfg *cfg, void *mem, uint32_t mem_bytes);
/* Frees slot index whatever its state; always 0 for a valid index. */
AMBIFIX_API uint32_t ksa_amb_input_remove(ksa_amb_handle engine, uint32_t index);
/* Sets input parameter 6, 7 (s32 Q28 gain), 8 to 11 or 14 (ksa_amb_orientation, Q31). */
AMBIFIX_API uint32_t ksa_amb_input_set(ksa_amb_handle engine, uint32_t index, uint32_t param_id,
                                       void *payload);
/* Reads input parameter 6, 7 or 14. */
AMBIFIX_API uint32_t ksa_amb_input_get(ksa_amb_handle engine, uint32_t index, uint32_t param_id,
                                       void *payload);
/* Sets the input's gain (Q28) with a 960-sample ramp and makes it Playing. */
AMBIFIX_API uint32_t ksa_amb_input_gain(ksa_amb_handle engine, uint32_t index, int32_t gain);
/* Fades the input out over 960 samples; it turns Idle when the fade has arrived. */
AMBIFIX_API uint32_t ksa_amb_input_pause(ksa_amb_handle engine, uint32_t index);
/* Fades the input back to its gain over 960 samples and makes it Playing. */
AMBIFIX_API uint32_t ksa_amb_input_resume(ksa_amb_handle engine, uint32_t index);
/* Completes a pause whose fade has arrived. */
AMBIFIX_API uint32_t ksa_amb_input_pause_update(ksa_amb_handle engine, uint32_t index);
/* Status bits: 0 or 3 Idle, 1 Playing, 2 pausing bit; the ramp is left alone. */
AMBIFIX_API uint32_t ksa_amb_input_update_status(ksa_amb_handle engine, uint32_t index, uint32_t status);
/* Mode 0: static requirement; mode 1: add without the configuration check. */
AMBIFIX_API uint32_t ksa_amb_input_static_req_or_init(ksa_amb_handle engine, uint32_t index,
                                                      const ksa_amb_input_cfg *cfg, ksa_amb_mem_req *req,
                                                      void *mem, uint32_t mem_bytes, uint32_t mode);
/* Mode 0: input scratch requirement into p->block_size; mode 1: as input parameter 6. */
AMBIFIX_API uint32_t ksa_amb_input_scratch_req_or_init(ksa_amb_handle engine, ksa_amb_input_rec *rec,
                                                       const ksa_amb_input_cfg *cfg, ksa_amb_mem_block *p,
                                                       uint32_t mode);
/* Default state of an input record: Idle, gain just below 1.0, fade-in prepared. */
AMBIFIX_API uint32_t ksa_amb_input_default_init_static(ksa_amb_input_rec *rec, const ksa_amb_input_cfg *cfg);

/* --- frame processing --- */
/* Ramps, rotates and adds one input's frame into the mix bus (25 planes); 0, or 3. */
AMBIFIX_API uint32_t ksa_amb_process_soundfield(ksa_amb_engine_rec *engine, ksa_amb_input_rec *input,
                                                int32_t *buf, int32_t **bus);
/* Renders one frame; out_kind 4, in_kind 3. Full-scale s32 in and out. */
AMBIFIX_API uint32_t ksa_amb_process(ksa_amb_handle engine, uint32_t out_kind, ksa_amb_out_desc *out,
                                     uint32_t in_kind, const ksa_amb_in_desc *in);
/* Completes a pending path change whose fade-out has arrived; always 0. */
AMBIFIX_API uint32_t ksa_amb_stereo_panning_transition_update(ksa_amb_handle engine);
/* Index of the highest set bit of v, or 0xFFFFFFFF for 0. */
AMBIFIX_API uint32_t ksa_amb_get_lead_bit_index(uint32_t v);

/* ---- ambifix extensions --------------------------------------------------------------------
 * This library's own additions. Every ksa_amb_* behaviour above stays the default; an engine
 * changes only when the host calls one of these. */

/* Filter sets of the binaural path (ambifix_amb_use_filters). */
#define AMBIFIX_AMB_FILTERS_ORDER4 0u    /* default: order-4 set for every order */
#define AMBIFIX_AMB_FILTERS_PER_ORDER 1u /* the built-in set made for each order */

/* Filter sets per rendering order: set[n - 1] renders a mix of order n and holds
 * pair_count[n - 1] pairs, at least (n + 1)^2 and at most 25. A pair is laid out like a pair of
 * hrtf_kemar_amb_rfft256: filter P (left ear) then filter Q (right ear), 128 complex Q29 values
 * each, 512 int32 in all; pair j filters ACN channel j. Sets are 4-byte aligned and every value
 * lies within +-2.0 (|v| <= 2^30), 6 dB inside Q29. The record and the sets are read while the
 * engine uses them: they must outlive that use. */
typedef struct ambifix_amb_filter_sets {
  uint32_t size; /* bytes of this record */
  uint32_t pair_count[4];
  const int32_t *set[4];
} ambifix_amb_filter_sets;

/* The built-in per-order sets: KEMAR fits for orders 1, 2 and 3, and hrtf_kemar_amb_rfft256. */
AMBIFIX_API extern const ambifix_amb_filter_sets ambifix_amb_kemar_filter_sets;

/* Chooses the binaural filter sets: AMBIFIX_AMB_FILTERS_ORDER4 or AMBIFIX_AMB_FILTERS_PER_ORDER.
 * The sets follow the order committed in each binaural frame; a change of set is crossfaded over
 * that frame. 0; 3 for another choice; 4 for a null engine. */
AMBIFIX_API uint32_t ambifix_amb_use_filters(ksa_amb_handle engine, uint32_t choice);
/* Chooses a host's own per-order sets (Q29), as AMBIFIX_AMB_FILTERS_PER_ORDER does the built-in
 * ones. 0; 3 for a misaligned record or set, a pair count out of range or a value beyond +-2.0;
 * 4 for a null engine, record or set or a record whose size is too small. A refused call
 * changes nothing. */
AMBIFIX_API uint32_t ambifix_amb_use_filter_sets(ksa_amb_handle engine, const ambifix_amb_filter_sets *sets);

AMBIFIX_END_C

#endif
