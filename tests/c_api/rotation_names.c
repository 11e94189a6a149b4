/* Compiled as C99: every rotation and geometry name links from the shared library. */
#include <string.h>

#include "ambifix/ambifix.h"

/* Checks the fixed-point maths and table entries against known values, then runs the rotations on
   zeroed static planes and takes one configuration from init to a rotated frame. Most rotation
   calls are only made, not checked for their output; a failed check returns its own code. */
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
  /* 1024/2048 of the way from 0 to 3 is 1.5, which rounds up to 2. */
  if (high_precision_calculate_interpolation_2048(1024, 0, 3) != 2) return 1;
  /* Angles are radians scaled by 2^31, so pi/2 is 3373259426, too large for int32_t. */
  if (high_precision_acos(0) != 3373259426LL) return 2;
  if (high_precision_sin(3373259426LL) != 0x7FFFFFFF) return 3;
  if (high_precision_atan2(3, 1) != 2682305372LL) return 4;
  if (ACOS_TABLE[0] != 0xC90FDAA2u || ACOS_TABLE_HIGH_RES[0] != 0x1BBEB2DEu || SIN_TABLE[4096] != 0x7FFFFFFFu)
    return 5;
  if (ATAN_TABLE[4096] != 0xA9B464A9u || ATAN_TABLE_LOW_RES[4096] != 0xC5102FEBu ||
      INTERP_TABLE[1] != 0x100000u)
    return 6;
  if (INTERP_FRACTIONS[1] != 341 || ORDER2CHANNEL[4] != 25 || DEFAULT_ROT_PARAM[0].param[1] != 0x7FFFFFFF)
    return 7;
  if (ROT_Y_PARAM_CASE2[1] != 0x6ED9EB98 || ROT_Y_PARAM_CASE3[0] != 0x20000000 ||
      ROT_Y_PARAM_CASE4[8] != 0x10000000)
    return 8;
  /* The three calls below process one sample, so only element 0 of each parameter row needs a
     value. */
  for (i = 0; i < 24; ++i) memcpy(par[i], &DEFAULT_ROT_PARAM[3].param[i], sizeof(int32_t));
  src[1][0] = 1000;
  ksa_amb_rotate_z(dst, p, src, 1);
  ksa_amb_rotate_y(dst, src, 1);
  ksa_amb_rotate_frame(dst, src, p, 1);
  {
    ksa_amb_rotation_cfg cfg;
    ksa_amb_orientation o;
    ksa_amb_rot_param rp;
    int32_t q[4] = {0x7FFFFFFF, 0, 0, 0};
    int32_t pt[3] = {0x10000, 0, 0}, out[3], a4[4] = {0x10000, 0, 0, 0};
    o.size = 20;
    o.p1 = 0;
    o.p2 = 0;
    o.p3 = 0;
    o.p4 = 0x7FFFFFFF;
    if (ksa_amb_default_rotation_cfg_init(&cfg, 25) != 0 || cfg.order != 4) return 9;
    if (ksa_amb_default_rotation_cfg_init(NULL, 25) != 4) return 10;
    ksa_amb_set_rotation_cfg(&cfg, &o, 0);
    ksa_amb_update_head_rotation_cfg(&cfg);
    ksa_amb_calculate_rotation_parameters(q, &rp, 4);
    ksa_amb_copy_rot_param(p, rp.param, 24, 96);
    ksa_amb_get_interp_rot_param(p, rp.param, rp.param, 24, 96);
    /* Sets a pending order by hand so that the second update runs with one waiting. */
    cfg.pending_order = 4;
    ksa_amb_update_head_rotation_cfg(&cfg);
    ksa_amb_rotate_wrapper(dst, src, p, &cfg, 96);
    if (cfg.first_frame != 0) return 11;
    quat_conjugate(q);
    s32q16_mac_4x4_s32q16_s32q31(out, a4, q);
    cart_rotate_quat(q, pt);
    carta_minus_cartb(out, pt, pt);
    cart_to_spher(pt, out, 0);
    quat_cart_to_spher(q, pt, out, 0);
    /* A unit quaternion keeps the point's length near 0x10000; the limit of half that leaves room
       for rounding. */
    if (out[0] < 0x8000) return 12;
  }
  return 0;
}
