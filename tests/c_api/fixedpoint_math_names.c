/* Compiled as C99: every root, logarithm, exponential, table-trigonometry, complex and lane
   operation and their tables link from C, and a few calls give their published results. */
#include "ambifix/ambifix.h"

/* Lists the address of each mathematical operation in an externally visible table, then compares
   table entries and a few calls with exact expected numbers. The expected values include the
   approximation error of the routines, so a more accurate implementation would fail here too. */
typedef void (*any_fn)(void);

/* The names are the check: the table has external linkage, so the program links only when the
   shared library defines every one of them. */
extern const any_fn ambifix_c_math_ops[];

const any_fn ambifix_c_math_ops[] = {
    (any_fn)sqrt_compute,
    (any_fn)ARM_sqrt_compute,
    (any_fn)sqrt_compute_Nth,
    (any_fn)log_compute,
    (any_fn)ARM_log_compute,
    (any_fn)exp_compute,
    (any_fn)exp_compute_variable_q,
    (any_fn)inv_sqrt_65,
    (any_fn)log2_lut,
    (any_fn)log10_fixed,
    (any_fn)dsplib_log10,
    (any_fn)exp10_fixed,
    (any_fn)dsplib_exp10,
    (any_fn)clip_16,
    (any_fn)clip_32,
    (any_fn)dsplib_sin,
    (any_fn)dsplib_cos,
    (any_fn)dsplib_atan,
    (any_fn)c32_complex_s16_s16,
    (any_fn)s32_complex_s16_s16,
    (any_fn)c32_add_c32_c32_sat,
    (any_fn)c32_sub_c32_c32_sat,
    (any_fn)c32_avrg_c32_c32_rnd,
    (any_fn)c32_avrg_c32_c32neg_rnd,
    (any_fn)s32_complex_conjugate_sat_s32,
    (any_fn)c32_mult_c32_c32,
    (any_fn)c32_mult_c32_c32conj,
    (any_fn)s32_complex_mult_rnd_sat_s32_s32,
    (any_fn)c64_mult_c32_c32,
    (any_fn)c32_mult_c32_s16_shift_sat,
    (any_fn)c32_mult_c32_s32_shift_sat,
    (any_fn)c64_mult_c32_s16_sat,
    (any_fn)c64_mult_c64_s16_shift_sat,
    (any_fn)c64_mult_c64_c32_rnd_sat,
    (any_fn)c64_mult_c64_c32_rnd_sat_q6,
    (any_fn)s64_complex_mult_rnd_sat_s64_s32,
    (any_fn)s64_complex_average_s64_s64,
    (any_fn)s64_complex_neg_average_s64_s64_sat,
    (any_fn)v64_vaddh_v64_v64_sat,
    (any_fn)v64_vsubh_v64_v64_sat,
    (any_fn)v64_vasrh_v64,
    (any_fn)v64_vsplath_s32,
    (any_fn)v64_vmpyh_v32_v32_sat,
    (any_fn)s64_vrmpyhacc_v64_v64,
    (any_fn)s64_vrmpywehacc_v64_v64,
    (any_fn)s64_vrmpywohacc_v64_v64,
};

/* The exit code, 2 to 14, identifies the first group of checks that failed. */
int main(void) {
  int16_t e = 1, v16 = 300;
  int32_t v32 = -300;
  if (inv_sqrt_table_65[16] != 32767 || exp_l[0] != 0xFFFF || exp_r[30] != 1) return 2;
  if (log2table[32] != 31744 || COSSINTAB[1] != 0 || COSSINTAB[512] != -32768) return 3;
  /* Four times the input gives twice the root: 65536 to 262144 moves the result from 65536 to
     131072. */
  if (sqrt_compute(65536, 15, 15) != 65536 || ARM_sqrt_compute(262144, 15, 15) != 131072) return 4;
  if (sqrt_compute_Nth(131072, 15, 15) != 92679) return 5;
  /* 1 << 26 stands for an exponent of 1. The results are near 10 * 32768 and 1 * 32768 but not
     equal to them. */
  if (exp10_fixed(1 << 26) != 327237 || dsplib_exp10(0) != 32890) return 6;
  /* e starts at 1, so reading 0 afterwards proves that the call stored an exponent. The test of e
     must stay to the right of the call. */
  if (exp_compute(0, 16, 16, 32767) != 32768 || exp_compute_variable_q(0, 16, &e, 32767) != 0x20000000 ||
      e != 0)
    return 7;
  /* Zero and negative inputs have no logarithm and give INT32_MIN. */
  if (log_compute(0, 31, 16, 32767) != INT32_MIN || ARM_log_compute(-1, 31, 16, 32767) != INT32_MIN) return 8;
  if (inv_sqrt_65(1) != 0x3FFF8000 || log2_lut(1) != 0 || dsplib_log10(10) != 83893320 ||
      log10_fixed(10) != 83893320)
    return 9;
  /* Clipping works in place and returns 1 when it changed the value: 300 drops to 200 and -300
     rises to -100. */
  if (clip_16(&v16, -100, 200) != 1 || v16 != 200 || clip_32(&v32, -100, 200) != 1 || v32 != -100) return 10;
  /* 1 << 22 is a quarter turn and 1 << 23 a half turn, so a full turn is 1 << 24. The peak is
     32767 in the upper 16 bits. */
  if (dsplib_sin(1 << 22) != 0x7FFF0000 || dsplib_cos(1 << 23) != -0x7FFF0000 || dsplib_atan(0) != 0)
    return 11;
  /* The first argument fills the low half and the second the high half, so -1 appears as 0xFFFF on
     top. */
  if ((uint32_t)c32_complex_s16_s16(1, -1) != 0xFFFF0001u) return 12;
  /* The low halves are -1.0 with 15 fractional bits. Their product, +1.0, is not representable and
     saturates to 0x7FFF. */
  if (c32_mult_c32_c32(0x8000, 0x8000) != 0x7FFF) return 13;
  /* A negative count shifts left: 0x4000 becomes 0x8000 without saturating. */
  if (v64_vasrh_v64(0x4000, -1) != 0x8000) return 14;
  return 0;
}
