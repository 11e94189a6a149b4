/* Compiled as C99: every rotation and geometry name links from the shared library. */
#include <string.h>

#include "ambifix/ambifix.h"

int main(void) {
  static int32_t planes[2][25][96];
  static int32_t par[24][96];
  int32_t *dst[25], *src[25], *p[24];
  int i;
  for (i = 0; i < 25; ++i) {
    dst[i] = planes[0][i];
    src[i] = planes[1][i];
  }
  for (i = 0; i < 24; ++i) p[i] = par[i];
  if (high_precision_calculate_interpolation_2048(1024, 0, 3) != 2) return 1;
  if (high_precision_acos(0) != 3373259426LL) return 2;
  if (high_precision_sin(3373259426LL) != 0x7FFFFFFF) return 3;
  if (high_precision_atan2(3, 1) != 2682305372LL) return 4;
  if (ACOS_TABLE[0] != 0xC90FDAA2u || ACOS_TABLE_HIGH_RES[0] != 0x1BBEB2DEu || SIN_TABLE[4096] != 0x7FFFFFFFu)
    return 5;
  if (ATAN_TABLE[4096] != 0xA9B464A9u || ATAN_TABLE_LOW_RES[4096] != 0xC5102FEBu || INTERP_TABLE[1] != 0x100000u)
    return 6;
  if (INTERP_FRACTIONS[1] != 341 || ORDER2CHANNEL[4] != 25 || DEFAULT_ROT_PARAM[0].param[1] != 0x7FFFFFFF)
    return 7;
  if (ROT_Y_PARAM_CASE2[1] != 0x6ED9EB98 || ROT_Y_PARAM_CASE3[0] != 0x20000000 || ROT_Y_PARAM_CASE4[8] != 0x10000000)
    return 8;
  for (i = 0; i < 24; ++i) memcpy(par[i], &DEFAULT_ROT_PARAM[3].param[i], sizeof(int32_t));
  src[1][0] = 1000;
  ksa_amb_rotate_z(dst, p, src, 1);
  ksa_amb_rotate_y(dst, src, 1);
  ksa_amb_rotate_frame(dst, src, p, 1);
  return 0;
}
