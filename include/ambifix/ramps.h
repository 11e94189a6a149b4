/* ambifix: Gain ramps and distance roll-off. */
#ifndef AMBIFIX_RAMPS_H
#define AMBIFIX_RAMPS_H

#include "ambifix/api.h"

AMBIFIX_BEGIN_C

/* Q15 gain ramp. The present gain is derived from target, step and remaining:
   target when remaining is 0, else sat16(target - sat16((step * remaining + 0x8000) >> 16)). */
typedef struct ksa_panner {
  int32_t step;       /* per-sample increment of the gain seen as Q31 (units of 2^-16 of a Q15 LSB) */
  int32_t remaining;  /* ramp samples still to run; 0 once the ramp has arrived */
  uint32_t user_data; /* last argument of ksa_panner_setup; stored, never read */
  int16_t target;     /* target gain, Q15 */
  int16_t unused;     /* rest of the word; never read or written */
} ksa_panner;

/* Q28 mono gain ramp; present gain: target when remaining is 0, else
   sat32(target - low32(step * remaining)). */
typedef struct ksa_panner32q28 {
  int32_t target;     /* target gain, Q28 (0x10000000 is 1.0) */
  int32_t step;       /* per-sample increment, Q28 */
  int32_t remaining;  /* ramp samples still to run */
  uint32_t user_data; /* last argument of ksa_panner32q28_setup; stored, never read */
} ksa_panner32q28;

/* Starts a ramp from the present gain to target over duration samples (below 1: jumps at once); Q15. */
AMBIFIX_API void ksa_panner_setup(ksa_panner *p, int16_t target, int32_t duration, uint32_t user_data);
/* Ramp samples still to run, 0 once arrived; plain count. */
AMBIFIX_API int32_t ksa_panner_get_status(const ksa_panner *p);
/* The present gain, an s16 value sign-extended; Q15 out. */
AMBIFIX_API int32_t ksa_panner_get_current(ksa_panner p);
/* Applies and advances the ramp over num_samples interleaved frames (dst may equal src); s32 in, Q15 gain, s32 out; rounds half up; wraps. */
AMBIFIX_API void ksa_buffer32_fill_panner(int32_t *dst, const int32_t *src, ksa_panner *p,
                                          int32_t num_samples, int32_t num_channels);
/* Starts a Q28 ramp as ksa_panner_setup and returns the new step (0 when none starts); Q28 in, Q28 out. */
AMBIFIX_API int32_t ksa_panner32q28_setup(ksa_panner32q28 *p, int32_t target, int32_t duration,
                                          uint32_t user_data);
/* Ramp samples still to run, 0 once arrived; plain count. */
AMBIFIX_API int32_t ksa_panner32q28_get_status(const ksa_panner32q28 *p);
/* The present gain; Q28 out. */
AMBIFIX_API int32_t ksa_panner32q28_get_current(ksa_panner32q28 p);
/* Applies the Q28 ramp to num_samples mono samples and advances it; s32 in, s32 out; (x * g + 2^27) >> 28, wraps. */
AMBIFIX_API void ksa_buffer32_fill_panner32q28(int32_t *dst, const int32_t *src, ksa_panner32q28 *p,
                                               int32_t num_samples);
/* Low 32 bits of (a * b + 0x8000) >> 16; s32 by Q16 in, s32 out; rounds half up; wraps. */
AMBIFIX_API int32_t ksa_local_mult(int32_t a, int32_t b);
/* Low 32 bits of (a * b + 2^27) >> 28; s32 by Q28 in, s32 out; rounds half up; wraps. */
AMBIFIX_API int32_t s32_mult_s32_s32_shr28(int32_t a, int32_t b);
/* Roll-off gain, mode 0 inverse, 1 linear, 2 none; -1 (gain_out untouched) if min > max or mode > 2; Q16 in, Q28 out. */
AMBIFIX_API int32_t rolloff_gain(int32_t *gain_out, int32_t distance, int32_t min_distance,
                                 int32_t max_distance, uint32_t mode);

AMBIFIX_END_C

#endif
