/* ambifix: Binaural HRTF filtering: filter sets and selection, front filter, back filter. */
#ifndef AMBIFIX_BINAURAL_H
#define AMBIFIX_BINAURAL_H

#include "ambifix/api.h"

AMBIFIX_BEGIN_C

/* ---- Records shared by the three modules ----
   Result codes of every module function: 0 success, 1 missing configuration (front filter: also
   a sample rate other than 48000), 2 invalid argument, count, parameter id, set type or size,
   3 missing handle, state, payload or output pointer, or a static block smaller than required.
   Pointer fields are pointer-sized; every size the modules report follows from these records. */

/* Memory requirement of a module. */
typedef struct hrtf_mem_req {
  uint32_t static_size;  /* bytes of the caller-owned static block */
  uint32_t aux_size;     /* reported, read by no caller */
  uint32_t scratch_size; /* bytes of scratch one process call needs */
} hrtf_mem_req;

/* A direction, Q16: radius (carried along), azimuth and elevation in degrees. */
typedef struct hrtf_position {
  int32_t radius;
  int32_t azimuth;
  int32_t elevation;
} hrtf_position;

/* Payload of every set and get call. Words are numbered from the size word (word 0); a pointer
   in word 2 (parameter 4) is a pointer-sized field at offset 8. */
typedef struct hrtf_param {
  uint32_t size;  /* word 0: payload bytes, this word included */
  uint32_t word1; /* word 1 */
  union {
    void *pointer;          /* word 2 of parameter 4: the scratch pointer */
    hrtf_position position; /* words 2 .. 4 of front-filter parameters 7 and 8 */
    struct {
      uint32_t word2, word3, word4;
    } words;
  } data;
} hrtf_param;

/* Selection module configuration: 2 the ambisonic set, 3 invalid, any other value the positional set. */
typedef struct hrtf_cfg {
  uint32_t type;
} hrtf_cfg;

typedef struct hrtf_filt_front_cfg {
  uint32_t hrtf_type;    /* set type of the selection module: 0 .. 2 */
  uint32_t sample_rate;  /* 48000 */
  uint32_t object_count; /* objects in the table */
  uint32_t sample_width; /* stored, not used */
  uint32_t spare;        /* stored, not used */
} hrtf_filt_front_cfg;

typedef struct hrtf_filt_back_cfg {
  uint32_t crossfade_enable; /* 1 keeps the look-ahead and allows crossfades */
  uint32_t frame_length;     /* output samples per call: 96 or 128 */
  uint32_t fft_size;         /* 256 */
  uint32_t spare;            /* stored, not used */
  uint32_t sample_width;     /* 2: 16-bit output; any other value 32-bit */
  uint32_t interleaved;      /* 0: two planar buffers; any other value interleaved in buffer 0 */
} hrtf_filt_back_cfg;

/* ---- Filter sets and the selection module ---- */

/* One elevation ring of a filter set: pair i is azimuth i * azimuth_step (0 .. 180 degrees). */
typedef struct hrtf_table_row {
  int32_t elevation;    /* Q16 degrees */
  uint32_t start;       /* index in complex values of the ring's first pair */
  int32_t azimuth_step; /* Q16 degrees */
} hrtf_table_row;

/* The selection module's description of its filter set. */
typedef struct hrtf_filter_info {
  uint32_t type;
  uint32_t q_format;       /* of the filter values: 29 */
  uint32_t fft_size;       /* 256 */
  uint32_t azimuth_offset; /* complex values per filter pair: 256 */
  uint32_t length;         /* complex values in the set */
  uint32_t num_elevations; /* rows of the row table */
  const hrtf_table_row *row_table;
  const int32_t *filter_table; /* first complex value of the set (pairs of int32, real first) */
} hrtf_filter_info;

/* Start of a selection module block; also the header record of hrtf_static_get_init. */
typedef struct hrtf_module_header {
  hrtf_filter_info *filter_info;
  uint32_t static_size;
  void *scratch; /* stored by parameter 4, never read */
  uint32_t scratch_size;
} hrtf_module_header;

/* Selection module static block; its address is the module's handle. */
typedef struct hrtf_module {
  hrtf_module_header header;
  hrtf_filter_info info;
} hrtf_module;

/* Group tables: index 0 the positional set, index 1 the ambisonic set. */
AMBIFIX_API extern const uint32_t hrtf_len_grp[2];
AMBIFIX_API extern const uint32_t hrtf_num_elevation_grp[2];
AMBIFIX_API extern const uint32_t hrtf_fft_size_grp[2];
AMBIFIX_API extern const uint32_t hrtf_azimuth_offset_grp[2];
AMBIFIX_API extern const uint32_t hrtf_q_format_grp[2];
AMBIFIX_API extern const hrtf_table_row *const hrtf_table_info[2];
AMBIFIX_API extern const int32_t *const hrtf_fft_filter[2];
/* Row tables of the two sets. */
AMBIFIX_API extern const hrtf_table_row hrtf_kemar_diffuse_table_info[18];
AMBIFIX_API extern const hrtf_table_row hrtf_kemar_amb_table_info[1];

/* Fills {48, 200, 0} (static size from the block's layout); instance 0 and count 1 only; no sample data. */
AMBIFIX_API uint32_t hrtf_get_req(uint32_t instance, hrtf_mem_req *req, uint32_t count, const hrtf_cfg *cfg);
/* Initialises a selection module in static_mem and writes its handle; filters of the set are Q29. */
AMBIFIX_API uint32_t hrtf_init(hrtf_module **handle, uint32_t count, const hrtf_cfg *cfg, void *static_mem,
                               uint32_t static_bytes);
/* Mode 1: as hrtf_init; any other mode stores the static size in header->static_size; no sample data. */
AMBIFIX_API uint32_t hrtf_static_get_init(hrtf_module **handle, hrtf_module_header *header,
                                          const hrtf_cfg *cfg, void *static_mem, uint32_t static_bytes,
                                          uint32_t mode);
/* Mode 1 stores the scratch pointer, mode 0 sets the scratch size (0); other modes 2; no sample data. */
AMBIFIX_API uint32_t hrtf_scratch_get_init(hrtf_module *module, void *scratch, uint32_t mode);
/* Runs get_filter_info; no sample data. */
AMBIFIX_API uint32_t hrtf_initialize(hrtf_module *module);
/* Fills the module's hrtf_filter_info from the group tables for its type; type 3 gives 2; Q29 filters. */
AMBIFIX_API uint32_t get_filter_info(hrtf_module *module);
/* Parameter 4: word 2 is the scratch pointer; no sample data. */
AMBIFIX_API uint32_t hrtf_set(hrtf_module *module, uint32_t param_id, hrtf_param *param);
/* Parameters 4 (scratch), 5 (version), 6 (Q format: 29), 7 (transform size: 256). */
AMBIFIX_API uint32_t hrtf_get(hrtf_module *module, uint32_t param_id, hrtf_param *param);
/* Selects the Q29 filter pair of a direction into output[0] (left) and output[1] (right); Q16 degrees in. */
AMBIFIX_API uint32_t hrtf_process(hrtf_module *module, uint32_t input_count, const int32_t **output,
                                  uint32_t output_count, hrtf_position *position);
/* Clamps the elevation (written back), picks the nearest ring and the pair for the azimuth; Q16 degrees. */
AMBIFIX_API uint32_t hrtf_selection(hrtf_module *module, hrtf_position *position, const int32_t **output);
/* Index of the row nearest to an elevation (ties to the lower row); 0 for no rows; Q16 degrees. */
AMBIFIX_API uint32_t find_nearest_elevation(int32_t elevation, uint32_t row_count,
                                            const hrtf_table_row *rows);
/* Pair for the position's azimuth (wrapped and mirrored) on the given row; Q16 degrees in, Q29 filters out. */
AMBIFIX_API uint32_t find_nearest_filt(hrtf_module *module, const hrtf_position *position, uint32_t row,
                                       const int32_t **output);

/* ---- Front filter ---- */

/* Object: two filters (128 complex Q29 values each) and the object's direction. */
typedef struct hrtf_filt_front_object {
  const int32_t *filter[2]; /* feeding output 0 and output 1 */
  hrtf_position position;
} hrtf_filt_front_object;

typedef struct hrtf_filt_front_header {
  uint32_t static_size;
  struct hrtf_filt_front_state *state;
  void *scratch;
  uint32_t scratch_size;
} hrtf_filt_front_header;

typedef struct hrtf_filt_front_state {
  hrtf_filt_front_cfg cfg;
  uint32_t active_count;   /* objects processed per frame */
  uint32_t fft_size;       /* N, from the selection module */
  uint32_t input_shift;    /* log2 N + 1 */
  uint32_t twiddle_stride; /* 1024 / N */
  uint32_t q_format;       /* of the filters */
  hrtf_module *selection;
  hrtf_filt_front_object *objects;
} hrtf_filt_front_state;

/* Front filter static block: this record, the selection module's block, then the object table. */
typedef struct hrtf_filt_front_module {
  hrtf_filt_front_header header;
  hrtf_filt_front_state state;
} hrtf_filt_front_module;

/* Fills {112 + 24 * object_count, 1024, 3088} (sizes from the block's layout); no sample data. */
AMBIFIX_API uint32_t hrtf_filt_front_get_req(uint32_t instance, hrtf_mem_req *req, uint32_t count,
                                             const hrtf_filt_front_cfg *cfg);
/* Checks count and configuration, then hrtf_filt_front_static_get_init in mode 1; no sample data. */
AMBIFIX_API uint32_t hrtf_filt_front_init(hrtf_filt_front_module **handle, uint32_t count,
                                          const hrtf_filt_front_cfg *cfg, void *static_mem,
                                          uint32_t static_bytes);
/* Mode 1 initialises the filter in static_mem; any other mode stores the static size in header; no sample data. */
AMBIFIX_API uint32_t hrtf_filt_front_static_get_init(hrtf_filt_front_module **handle,
                                                     hrtf_filt_front_header *header,
                                                     const hrtf_filt_front_cfg *cfg, void *static_mem,
                                                     uint32_t static_bytes, uint32_t mode);
/* Mode 1 stores the scratch pointer, mode 0 sets the scratch size; other modes 2; no sample data. */
AMBIFIX_API uint32_t hrtf_filt_front_scratch_get_init(hrtf_filt_front_module *module,
                                                      const hrtf_filt_front_cfg *cfg, void *scratch,
                                                      uint32_t mode);
/* Takes N and the filters' Q format (29) from the selection module, activates and resets every object. */
AMBIFIX_API uint32_t hrtf_filt_front_initialize(hrtf_filt_front_module *module);
/* Every object gets the default record: no filters, radius 1.0, azimuth and elevation 0 (Q16). */
AMBIFIX_API uint32_t hrtf_filt_front_reset(hrtf_filt_front_module *module);
/* Parameters 4 (scratch), 6 (reset), 7 (position), 8 (position and filter selection), 10 (active count); positions Q16. */
AMBIFIX_API uint32_t hrtf_filt_front_set(hrtf_filt_front_module *module, uint32_t param_id,
                                         hrtf_param *param);
/* Parameters 4 (scratch), 5 (version), 7 (position), 9, 10 (active count); positions Q16. */
AMBIFIX_API uint32_t hrtf_filt_front_get(hrtf_filt_front_module *module, uint32_t param_id,
                                         hrtf_param *param);
/* Adds X_j * F_e,j into ear spectrum e (N/2 + 1 complex bins); window samples in Qx, spectra in Qx - log2 N - 1; Q29 filters; bins 1 .. N/2 - 1 round half up and wrap, DC and Nyquist truncate and saturate. */
AMBIFIX_API uint32_t hrtf_filt_front_process(hrtf_filt_front_module *module, uint32_t bin_count,
                                             int32_t *ear0, int32_t *ear1, uint32_t fft_size,
                                             const int32_t *const *windows);
/* Complex product of a and b as a c64 (real low word): Qa by Qb into Q(a + b + s - 32); rounds half up; saturates. */
AMBIFIX_API int64_t c64_mult_c64_c64_shift(int32_t a_re, int32_t a_im, int32_t b_re, int32_t b_im, int32_t s);

/* ---- Back filter ---- */

typedef struct hrtf_filt_back_header {
  uint32_t static_size;
  struct hrtf_filt_back_state *state;
  void *scratch;
  uint32_t scratch_size;
} hrtf_filt_back_header;

typedef struct hrtf_filt_back_state {
  hrtf_filt_back_cfg cfg;
  uint32_t output_shift;      /* log2 N + 1 */
  uint32_t twiddle_stride;    /* 1024 / N */
  uint32_t crossfade_request; /* set by parameter 8 */
  int32_t lookahead[2][32];   /* the 32 samples after the last frame, per ear */
} hrtf_filt_back_state;

/* Back filter static block; its address is the filter's handle. */
typedef struct hrtf_filt_back_module {
  hrtf_filt_back_header header;
  hrtf_filt_back_state state;
} hrtf_filt_back_module;

/* Output buffers of one call: int16_t or int32_t samples; interleaved output uses buffer[0] only. */
typedef struct hrtf_filt_back_output {
  void *buffer[2];
} hrtf_filt_back_output;

/* Fills {312, 1024, 2048} (static size from the block's layout) for 96 or 128 samples, N = 256; no sample data. */
AMBIFIX_API uint32_t hrtf_filt_back_get_req(uint32_t instance, hrtf_mem_req *req, uint32_t count,
                                            const hrtf_filt_back_cfg *cfg);
/* Checks count and configuration and initialises the filter in static_mem; no sample data. */
AMBIFIX_API uint32_t hrtf_filt_back_init(hrtf_filt_back_module **handle, uint32_t count,
                                         const hrtf_filt_back_cfg *cfg, void *static_mem,
                                         uint32_t static_bytes);
/* Mode 1: as hrtf_filt_back_init without the count and configuration checks; any other mode stores the static size; no sample data. */
AMBIFIX_API uint32_t hrtf_filt_back_static_get_init(hrtf_filt_back_module **handle,
                                                    hrtf_filt_back_header *header,
                                                    const hrtf_filt_back_cfg *cfg, void *static_mem,
                                                    uint32_t static_bytes, uint32_t mode);
/* Mode 1 stores the scratch pointer, mode 0 sets the scratch size from fft_size; other modes 2; no sample data. */
AMBIFIX_API uint32_t hrtf_filt_back_scratch_get_init(hrtf_filt_back_module *module,
                                                     const hrtf_filt_back_cfg *cfg, void *scratch,
                                                     uint32_t mode);
/* Derives the output shift (log2 N + 1) and twiddle stride from fft_size (256, 512, 1024), clears request and look-ahead. */
AMBIFIX_API uint32_t hrtf_filt_back_initialize(hrtf_filt_back_module *module);
/* Clears the saved look-ahead; no sample data. */
AMBIFIX_API uint32_t hrtf_filt_back_reset(hrtf_filt_back_module *module);
/* Parameters 4 (scratch), 6 (clear look-ahead), 8 (crossfade request); no sample data. */
AMBIFIX_API uint32_t hrtf_filt_back_set(hrtf_filt_back_module *module, uint32_t param_id, hrtf_param *param);
/* Parameters 4 (scratch), 5 (version), 7; no sample data. */
AMBIFIX_API uint32_t hrtf_filt_back_get(hrtf_filt_back_module *module, uint32_t param_id, hrtf_param *param);
/* Inverse-transforms both ear spectra (consumed) and writes block samples N/2 .. N/2 + frame_length - 1; spectra in Qx - log2 N - 1, output Qx, saturated (16-bit: saturated to 16 bits, no shift). */
AMBIFIX_API uint32_t hrtf_filt_back_process(hrtf_filt_back_module *module, uint32_t frame_length,
                                            hrtf_filt_back_output *output, uint32_t bin_count,
                                            int32_t *const *spectra);
/* 32-sample linear crossfade from old_samples to new_samples; out may be new_samples; any Qx in, Qx out, unsigned Q31 weights, products round down, saturates. */
AMBIFIX_API void ksa_crossfade(int32_t *out, const int32_t *old_samples, const int32_t *new_samples);

/* ---- filter data ----------------------------------------------------------------------------
 * The built-in KEMAR filter sets. A filter is 128 complex values (re, im interleaved): element 0
 * holds the real gains at DC and Nyquist, elements 1 .. 127 bins 1 .. 127 of the 256-point DFT
 * of a 128-tap response. A pair is filter P then filter Q (256 complex values). */

/* Positional set: 492 pairs on 18 elevation rings, P far ear, Q near ear; Q29, gain 0.5. */
AMBIFIX_API extern const int32_t hrtf_kemar_diffuse_rfft256[251904];
/* Ambisonic set: pair j for ACN channel j of an SN3D order-4 field, P left ear, Q right; Q29. */
AMBIFIX_API extern const int32_t hrtf_kemar_amb_rfft256[12800];

/* ---- ambifix extensions: filter data ------------------------------------------------------
 * Ambisonic sets fitted for orders 1, 2 and 3, laid out like hrtf_kemar_amb_rfft256: pair j for
 * ACN channel j of an SN3D field of that order, P left ear, Q right ear (Q = P for m >= 0, Q = -P
 * for m < 0); Q29. */
AMBIFIX_API extern const int32_t ambifix_kemar_amb_order1_rfft256[2048];
AMBIFIX_API extern const int32_t ambifix_kemar_amb_order2_rfft256[4608];
AMBIFIX_API extern const int32_t ambifix_kemar_amb_order3_rfft256[8192];

AMBIFIX_END_C

#endif
