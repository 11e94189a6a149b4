/* ambifix: IIR filters and DC blocker. */
#ifndef AMBIFIX_FILTERS_H
#define AMBIFIX_FILTERS_H

#include "ambifix/api.h"

AMBIFIX_BEGIN_C

/* DC-blocker state: the caller's history arrays, one s32 per section each and never fewer than
   two (dc_block_init clears two entries; entries past the second are the caller's to clear). */
typedef struct dc_block_state {
  int32_t *x_hist; /* previous section inputs */
  int32_t *y_hist; /* previous section outputs, 14 extra fraction bits */
} dc_block_state;

/* Block filters; the state lives in caller memory, starts zeroed and carries over between calls,
   so a signal split into blocks of any length gives the same output. n < 1 does nothing.
   In-place processing (out == in) is allowed. */

/* All-pass (c0 + c1/z + 1/z^2) / (1 + c1/z + c0/z^2), state {x1, x2, y1, y2}; coef Q(q), s32 in, s32 out; rounds half up; saturates. */
AMBIFIX_API void iirDF1_32_ap(const int32_t *in, int32_t *out, int32_t n, const int32_t *coef, int32_t *state,
                              int32_t q);
/* Biquad (b0 + b1/z + b2/z^2) / (1 + a1/z + a2/z^2), state two s64; b Q(32-qb), a Q(32-qa), s32 in, s32 out; rounds half up; saturates. */
AMBIFIX_API void iirTDF2_32(const int32_t *in, int32_t *out, int32_t n, const int32_t *b, const int32_t *a,
                            int64_t *state, int32_t qb, int32_t qa);
/* As iirTDF2_32 with 13 extra internal fraction bits (x * b must fit 32 bits); b Q(32-qb), a Q(32-qa), s16 in, s16 out; rounds; saturates. */
AMBIFIX_API void iirTDF2_16(const int16_t *in, int16_t *out, int32_t n, const int32_t *b, const int32_t *a,
                            int64_t *state, int32_t qb, int32_t qa);
/* Stores the pole radius for fs (Hz) in *r and the buffers in *state, zeroing entries 0 and 1 of each; R Q15. */
AMBIFIX_API void dc_block_init(int16_t *r, dc_block_state *state, int32_t fs, int32_t *x_hist,
                               int32_t *y_hist);
/* Cascade of `sections` stages y = x - x[-1] + r y[-1] (count < 1: copies); r Q15, histories one s32 per section, s32 in, s32 out; saturates. */
AMBIFIX_API void dc_block(const int32_t *in, int32_t *out, int16_t r, int32_t *x_hist, int32_t *y_hist,
                          int32_t sections, int32_t n);

AMBIFIX_END_C

#endif
