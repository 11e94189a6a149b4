/* Compiled as C99: the filter and profiler declarations are plain C and their names link. */
#include <stddef.h>

#include "ambifix/ambifix.h"

/* Runs each filter with coefficients whose output is easy to predict, then times two filter runs
   with the profiler. A wrong result ends the program with its own code. */
int main(void) {
  int32_t x[8] = {1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000}, y[8];
  int16_t xs[8] = {100, 200, 300, 400, 500, 600, 700, 800}, ys[8];
  int32_t ap_coef[2] = {0, 0}, ap_state[4] = {0, 0, 0, 0};
  /* Both gains are 1.0: 30 fractional bits pair with shift 2, and 15 with shift 17. */
  int32_t b[3] = {1 << 30, 0, 0}, a[2] = {0, 0}, b16[3] = {1 << 15, 0, 0};
  int64_t bq_state[2] = {0, 0};
  int32_t xh[2], yh[2];
  int16_t r = 0;
  dc_block_state st;
  NpProfiler *p;
  int i;

  iirDF1_32_ap(x, y, 8, ap_coef, ap_state, 30);
  /* With zero coefficients the all-pass is a two-sample delay, so y[2] equals x[0]. */
  if (y[0] != 0 || y[2] != 1000) return 1;
  iirTDF2_32(x, y, 8, b, a, bq_state, 2, 2);
  if (y[7] != 8000) return 2;
  bq_state[0] = bq_state[1] = 0;
  iirTDF2_16(xs, ys, 8, b16, a, bq_state, 17, 17);
  if (ys[7] != 800) return 3;
  dc_block_init(&r, &st, 48000, xh, yh);
  if (r != 32638 || st.x_hist != xh || st.y_hist != yh) return 4;
  dc_block(x, y, r, st.x_hist, st.y_hist, 2, 8);
  if (y[0] != 1000) return 5;

  p = NpCreate();
  if (p == NULL) return 6;
  (void)NpInitialize(p, "c api", 500.0f);
  for (i = 0; i < 2; ++i) {
    NpStart(p);
    dc_block(x, y, r, xh, yh, 1, 8);
    NpStop(p, i);
  }
  NpReportSummary(p);
  NpDestroy(p);
  /* Destroying a null profiler must return normally. */
  NpDestroy(NULL);
  return 0;
}
