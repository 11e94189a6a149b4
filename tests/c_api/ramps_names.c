/* Compiled as C99: the ramps header is plain C and every one of its names links from the shared library. */
#include "ambifix/ambifix.h"

/* Takes both ramp types through setup, one fill and the status reads, then checks the multiplies
   and the rolloff; each failed check returns its own code. */
int main(void) {
  ksa_panner p = {0, 0, 0, 0, 0};
  ksa_panner32q28 q = {0, 0, 0, 0};
  int32_t buf[8] = {0x10000, 0x10000, 0x10000, 0x10000, 0x10000, 0x10000, 0x10000, 0x10000};
  int32_t gain = -1;
  if (sizeof(ksa_panner) != 16 || sizeof(ksa_panner32q28) != 16) return 1;
  ksa_panner_setup(&p, 0x7FFF, 960, 0);
  /* The step is the target scaled by 65536 over the length, truncated: 32767 * 65536 / 960 =
     2236893.87. */
  if (p.step != 2236893 || ksa_panner_get_status(&p) != 960 || ksa_panner_get_current(p) != 0) return 2;
  ksa_buffer32_fill_panner(buf, buf, &p, 4, 2);
  /* Four frames of two channels lower the count by 4, not 8. */
  if (ksa_panner_get_status(&p) != 956) return 3;
  if (ksa_panner32q28_setup(&q, 0x10000000, 16, 0) != 0x01000000) return 4;
  if (ksa_panner32q28_get_status(&q) != 16 || ksa_panner32q28_get_current(q) != 0) return 5;
  ksa_buffer32_fill_panner32q28(buf, buf, &q, 8);
  if (ksa_panner32q28_get_status(&q) != 8) return 6;
  if (ksa_local_mult(0x10000, 3) != 3 || s32_mult_s32_s32_shr28(0x10000000, 5) != 5) return 7;
  if (rolloff_gain(&gain, 0x90000, 0x10000, 0x110000, 1) != 0 || gain != 0x04000000) return 8;
  /* Limits in the wrong order give -1 and leave gain as the previous call set it. */
  if (rolloff_gain(&gain, 0x90000, 0x20000, 0x10000, 1) != -1 || gain != 0x04000000) return 9;
  return 0;
}
