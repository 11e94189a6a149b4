/* ambifix: Rotation and spatial geometry: rotation parameters, SH rotation kernels, trigonometry, quaternions. */
#ifndef AMBIFIX_ROTATION_H
#define AMBIFIX_ROTATION_H

#include "ambifix/api.h"

AMBIFIX_BEGIN_C

/* Cosines and sines of m * A_k (Q31): entry 2 * (k * order + m - 1) is the cosine, the next the
   sine; the first 6 * order entries are used. */
typedef struct ksa_amb_rot_param {
  int32_t param[24];
} ksa_amb_rot_param;

/* Rotation state of one sound field (the listener's mix or one input). */
typedef struct ksa_amb_rotation_cfg {
  int32_t quat_x; /* Q31 vector part, in the field's axes */
  int32_t quat_y;
  int32_t quat_z;
  int32_t quat_w; /* Q31 scalar part; identity is 0x7FFFFFFF */
  uint32_t orientation_changed;
  ksa_amb_rot_param params; /* in force at the end of the last rotated frame */
  uint32_t order;
  uint32_t num_params;
  uint32_t bypass;
  uint32_t first_frame;
  uint32_t pending_order;
  uint32_t order_changed;
  uint32_t num_channels;
} ksa_amb_rotation_cfg;

/* Orientation payload as the host passes it: size in bytes, then p1..p3 (vector), p4 (scalar), Q31. */
typedef struct ksa_amb_orientation {
  uint32_t size;
  int32_t p1;
  int32_t p2;
  int32_t p3;
  int32_t p4;
} ksa_amb_orientation;

/* Channel count of an order (0 to 4): (order + 1)^2. */
AMBIFIX_API extern const uint32_t ORDER2CHANNEL[5];
/* Frame blending weights, Q15: i * 32768 / 96 rounded for i < 96, entry 96 is 32767. */
AMBIFIX_API extern const uint16_t INTERP_FRACTIONS[97];
/* Identity parameters (A0 = pi/2, A1 = pi, A2 = pi/2), Q31; record N - 1 for order N. */
AMBIFIX_API extern const ksa_amb_rot_param DEFAULT_ROT_PARAM[4];
/* Quarter-turn coefficients per degree, Q31. */
AMBIFIX_API extern const int32_t ROT_Y_PARAM_CASE2[2];
AMBIFIX_API extern const int32_t ROT_Y_PARAM_CASE3[4];
AMBIFIX_API extern const int32_t ROT_Y_PARAM_CASE4[9];

/* Trigonometry tables: 4097 entries (interpolation weights 2049), exact values rounded half up. */
AMBIFIX_API extern const uint32_t ACOS_TABLE[4097];
AMBIFIX_API extern const uint32_t ACOS_TABLE_HIGH_RES[4097];
AMBIFIX_API extern const uint32_t SIN_TABLE[4097];
AMBIFIX_API extern const uint32_t ATAN_TABLE[4097];
AMBIFIX_API extern const uint32_t ATAN_TABLE_LOW_RES[4097];
AMBIFIX_API extern const uint32_t INTERP_TABLE[2049];

/* Blend of y0 and y1 at f / 2048 (f above 2048 gives y1); rounds half up. */
AMBIFIX_API uint32_t high_precision_calculate_interpolation_2048(uint32_t f, uint32_t y0, uint32_t y1);
/* Q31 in, Q31 radians out in [0, pi]; -2^31 sets the overflow flag. */
AMBIFIX_API int64_t high_precision_acos(int32_t x);
/* Q31 radians in (any value), Q31 out within +-0x7FFFFFFF. */
AMBIFIX_API int32_t high_precision_sin(int64_t angle);
/* Any common scale in, Q31 radians out in [-pi, pi]; ratios of 32 and more give atan 32. */
AMBIFIX_API int64_t high_precision_atan2(int32_t y, int32_t x);

/* Rotation state: order from the channel count (25/16/9, else 1), identity, bypass; 4 for a null cfg. */
AMBIFIX_API uint32_t ksa_amb_default_rotation_cfg_init(ksa_amb_rotation_cfg *cfg, uint32_t num_channels);
/* Stores the payload's Q31 quaternion in field axes (invert != 0: its conjugate); negations saturate. */
AMBIFIX_API uint32_t ksa_amb_set_rotation_cfg(ksa_amb_rotation_cfg *cfg, ksa_amb_orientation *payload,
                                              uint32_t invert);
/* Commits pending_order for the coming frame and resets it to 1; returns 0. */
AMBIFIX_API uint32_t ksa_amb_update_head_rotation_cfg(ksa_amb_rotation_cfg *cfg);
/* Q31 quaternion (w, x, y, z) in, Q31 cos/sin of m * A0, A1, A2 out for m = 1..order; orders
   above 4 write nothing; returns 0. */
AMBIFIX_API uint32_t ksa_amb_calculate_rotation_parameters(int32_t *q, ksa_amb_rot_param *out,
                                                           uint32_t order);
/* Q31 parameters blended from old to new with the Q15 INTERP_FRACTIONS; truncates; last sample = new;
   num_samples 1 to 96 (others write nothing). */
AMBIFIX_API void ksa_amb_get_interp_rot_param(int32_t **bufs, int32_t *old_params, int32_t *new_params,
                                              int32_t num_params, int32_t num_samples);
/* Every sample of buffer i = params[i] (Q31). */
AMBIFIX_API void ksa_amb_copy_rot_param(int32_t **bufs, int32_t *params, uint32_t num_params,
                                        int32_t num_samples);
/* One frame: bypass (pointers copied), steady, recomputed or blended rotation of src into dst (Q31 parameters). */
AMBIFIX_API void ksa_amb_rotate_wrapper(int32_t **dst, int32_t **src, int32_t **bufs,
                                        ksa_amb_rotation_cfg *cfg, int32_t num_samples);

/* Rotation kernels: one 96-sample frame, channel-pointer arrays in ACN order, src and dst distinct. */
/* dst channels 1.. = src turned about the vertical axis by per-sample cos/sin (Q31); truncates, wraps. */
AMBIFIX_API void ksa_amb_rotate_z(int32_t **dst, int32_t **param, int32_t **src, uint32_t order);
/* dst channels 1.. = src turned by the fixed quarter turn; Q31 coefficients, truncates, wraps
   (three-term outputs saturate). */
AMBIFIX_API void ksa_amb_rotate_y(int32_t **dst, int32_t **src, uint32_t order);
/* dst = src rotated by the 6 * order per-sample parameters (Q31); src channels 1.. are overwritten. */
AMBIFIX_API void ksa_amb_rotate_frame(int32_t **dst, int32_t **src, int32_t **param, uint32_t order);

/* Geometry: quaternions are (w, x, y, z) Q31; points any common Q format; angles Q16 degrees. All return 0. */
/* q = (w, -x, -y, -z) in place; negations saturate. */
AMBIFIX_API int32_t quat_conjugate(int32_t *q);
/* out[0] = Q16 dot product of a (Q16) and b (Q31); each product truncated by 1, the sum by 30. */
AMBIFIX_API int32_t s32q16_mac_4x4_s32q16_s32q31(int32_t *out, int32_t *a, int32_t *b);
/* p = vector part of q (0, p) q*, in place; Q31 quaternion, p in its own units; truncates. */
AMBIFIX_API int32_t cart_rotate_quat(int32_t *q, int32_t *p);
/* out = a + (-b) per component, the negation saturating, the addition wrapping. */
AMBIFIX_API int32_t carta_minus_cartb(int32_t *out, int32_t *a, int32_t *b);
/* out = (r, azimuth + offset, elevation) of p: r in p's units, angles Q16 degrees; offset in whole degrees. */
AMBIFIX_API int32_t cart_to_spher(int32_t *p, int32_t *out, int32_t azimuth_offset);
/* As cart_to_spher for p seen from the frame of q (Q31), second axis of p vertical; q and p unchanged. */
AMBIFIX_API int32_t quat_cart_to_spher(int32_t *q, int32_t *p, int32_t *out, int32_t azimuth_offset);

AMBIFIX_END_C

#endif
