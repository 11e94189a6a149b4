// Exported packed complex and lane operations: thin wrappers of fixedpoint/complex.h.
#include "fixedpoint/complex.h"

#include "ambifix/fixedpoint.h"

namespace fx = ambifix::fx;

extern "C" {

// Exports packed complex and lane arithmetic with C linkage, passing pairs and vectors as plain
// integers. The real part or lane 0 sits in the lowest bits, so re = 1 and im = -1 pack to
// 0xFFFF0001. The compiler cannot tell a c32 from an ordinary int32_t; callers must keep the
// formats apart.
AMBIFIX_API int32_t c32_complex_s16_s16(int16_t re, int16_t im) { return fx::c32_complex_s16_s16(re, im); }
// A second exported name for the same packing; changing fx::c32_complex_s16_s16 alters both.
AMBIFIX_API int32_t s32_complex_s16_s16(int16_t re, int16_t im) { return fx::c32_complex_s16_s16(re, im); }
AMBIFIX_API int32_t c32_add_c32_c32_sat(int32_t a, int32_t b) { return fx::c32_add_c32_c32_sat(a, b); }
AMBIFIX_API int32_t c32_sub_c32_c32_sat(int32_t a, int32_t b) { return fx::c32_sub_c32_c32_sat(a, b); }
AMBIFIX_API int32_t c32_avrg_c32_c32_rnd(int32_t a, int32_t b) { return fx::c32_avrg_c32_c32_rnd(a, b); }
AMBIFIX_API int32_t c32_avrg_c32_c32neg_rnd(int32_t a, int32_t b) {
  return fx::c32_avrg_c32_c32neg_rnd(a, b);
}
AMBIFIX_API int32_t s32_complex_conjugate_sat_s32(int32_t a) { return fx::s32_complex_conjugate_sat_s32(a); }
AMBIFIX_API int32_t c32_mult_c32_c32(int32_t a, int32_t b) { return fx::c32_mult_c32_c32(a, b); }
// Negates b's imaginary part first, with saturation, so -32768 becomes 32767: a = (32767, 0) by b
// = (0, -32768) gives an imaginary part of 32766.
AMBIFIX_API int32_t c32_mult_c32_c32conj(int32_t a, int32_t b) { return fx::c32_mult_c32_c32conj(a, b); }
AMBIFIX_API int32_t s32_complex_mult_rnd_sat_s32_s32(int32_t a, int32_t b) {
  return fx::s32_complex_mult_rnd_sat_s32_s32(a, b);
}
AMBIFIX_API int64_t c64_mult_c32_c32(int32_t a, int32_t b) { return fx::c64_mult_c32_c32(a, b); }
AMBIFIX_API int32_t c32_mult_c32_s16_shift_sat(int32_t a, int16_t s, int32_t n) {
  return fx::c32_mult_c32_s16_shift_sat(a, s, n);
}
AMBIFIX_API int32_t c32_mult_c32_s32_shift_sat(int32_t a, int32_t s, int32_t n) {
  return fx::c32_mult_c32_s32_shift_sat(a, s, n);
}
AMBIFIX_API int64_t c64_mult_c32_s16_sat(int32_t a, int16_t s) { return fx::c64_mult_c32_s16_sat(a, s); }
AMBIFIX_API int64_t c64_mult_c64_s16_shift_sat(int64_t x, int16_t s, int32_t n) {
  return fx::c64_mult_c64_s16_shift_sat(x, s, n);
}
AMBIFIX_API int64_t c64_mult_c64_c32_rnd_sat(int64_t x, int32_t w) {
  return fx::c64_mult_c64_c32_rnd_sat(x, w);
}
// Negates x.im before rounding, where c64_mult_c64_c32_rnd_sat subtracts the rounded product. Ties
// differ: x = (0, 3) and w = (0, 16384) give a real part of -1 here and -2 there.
AMBIFIX_API int64_t c64_mult_c64_c32_rnd_sat_q6(int64_t x, int32_t w) {
  return fx::c64_mult_c64_c32_rnd_sat_q6(x, w);
}
AMBIFIX_API int64_t s64_complex_mult_rnd_sat_s64_s32(int64_t x, int32_t w) {
  return fx::s64_complex_mult_rnd_sat_s64_s32(x, w);
}
AMBIFIX_API int64_t s64_complex_average_s64_s64(int64_t a, int64_t b) {
  return fx::s64_complex_average_s64_s64(a, b);
}
AMBIFIX_API int64_t s64_complex_neg_average_s64_s64_sat(int64_t a, int64_t b) {
  return fx::s64_complex_neg_average_s64_s64_sat(a, b);
}
AMBIFIX_API int64_t v64_vaddh_v64_v64_sat(int64_t a, int64_t b) { return fx::v64_vaddh_v64_v64_sat(a, b); }
AMBIFIX_API int64_t v64_vsubh_v64_v64_sat(int64_t a, int64_t b) { return fx::v64_vsubh_v64_v64_sat(a, b); }
// A negative n shifts left without saturating: a lane of 0x4000 with n = -1 becomes -32768.
AMBIFIX_API int64_t v64_vasrh_v64(int64_t v, int32_t n) { return fx::v64_vasrh_v64(v, n); }
AMBIFIX_API int64_t v64_vsplath_s32(int32_t x) { return fx::v64_vsplath_s32(x); }
AMBIFIX_API int64_t v64_vmpyh_v32_v32_sat(int32_t a, int32_t b) { return fx::v64_vmpyh_v32_v32_sat(a, b); }
AMBIFIX_API int64_t s64_vrmpyhacc_v64_v64(int64_t acc, int64_t a, int64_t b) {
  return fx::s64_vrmpyhacc_v64_v64(acc, a, b);
}
// Uses lanes 0 and 2 of b and keeps only the low 32 bits of each product: 131072 by 16384 adds
// -2147483648.
AMBIFIX_API int64_t s64_vrmpywehacc_v64_v64(int64_t acc, int64_t a, int64_t b) {
  return fx::s64_vrmpywehacc_v64_v64(acc, a, b);
}
AMBIFIX_API int64_t s64_vrmpywohacc_v64_v64(int64_t acc, int64_t a, int64_t b) {
  return fx::s64_vrmpywohacc_v64_v64(acc, a, b);
}

}  // extern "C"
