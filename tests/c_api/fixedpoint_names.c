/* Compiled as C99: every basic fixed-point operation, division routine and their globals link
   from C. */
#include "ambifix/ambifix.h"

/* Gathers the addresses of the basic operations and of the division routines in two externally
   visible tables, which main does not read. The link step therefore tests the names, and main
   tests a sample of values: first saturation and rounding, then the overflow flag, then division.
   The flag checks form a sequence through two globals, giOverflow and giOldOverflow, so they can't
   be reordered or split up. */
typedef void (*any_fn)(void);

/* The names are the check: the table has external linkage, so the program links only when the
   shared library defines every one of them. */
extern const any_fn ambifix_c_basic_ops[];
/* Declared before its definition like the table above, so each external table has a prior
   declaration. */
extern const any_fn ambifix_c_division_ops[];

/* A const object at file scope has external linkage in C, so the compiler must emit this table
   although nothing here reads it. Making it static would let the compiler drop it, and with it the
   references that the linker has to resolve. The casts only store addresses; a call through any_fn
   would need a cast back to the real signature. */
const any_fn ambifix_c_basic_ops[] = {(any_fn)ARM_s16_saturate_s32,
                                      (any_fn)ARM_s32_saturate_s64,
                                      (any_fn)ARM_s16_round_s32_sat,
                                      (any_fn)ARM_s16_extract_s32_l,
                                      (any_fn)ARM_s16_extract_s32_h,
                                      (any_fn)s16_extract_s64_h_rnd,
                                      (any_fn)s16_extract_s64_h_sat,
                                      (any_fn)s32_deposit_s16_l,
                                      (any_fn)s32_deposit_s16_h,
                                      (any_fn)ARM_s32_add_s32_s32_sat,
                                      (any_fn)ARM_s32_sub_s32_s32_sat,
                                      (any_fn)ARM_s16_add_s16_s16_sat,
                                      (any_fn)ARM_s16_sub_s16_s16_sat,
                                      (any_fn)s16_add_s16_s16_sat,
                                      (any_fn)s16_sub_s16_s16_sat,
                                      (any_fn)ARM_s32_neg_s32_sat,
                                      (any_fn)ARM_u16_abs_s16_sat,
                                      (any_fn)u32_abs_s32_sat,
                                      (any_fn)ARM_s32_shl_s32_sat,
                                      (any_fn)ARM_s32_shr_s32_sat,
                                      (any_fn)ARM_s16_shl_s16_sat,
                                      (any_fn)ARM_s16_shr_s16_sat,
                                      (any_fn)s32_shl_s32_rnd_sat,
                                      (any_fn)L_shift_r,
                                      (any_fn)s16_shl_s16_sat_rnd,
                                      (any_fn)s32_accu_asr_s32_imm5,
                                      (any_fn)s32_accu_asl_s32_imm5,
                                      (any_fn)ARM_s16_norm_s32,
                                      (any_fn)ARM_s16_norm_s16,
                                      (any_fn)s16_norm_s64,
                                      (any_fn)cl0,
                                      (any_fn)s32_cl0_s32,
                                      (any_fn)s32_cl1_s32,
                                      (any_fn)s32_cl0_s64,
                                      (any_fn)s32_cl1_s64,
                                      (any_fn)s32_bitrev_s32,
                                      (any_fn)ARM_s32_mult_s16_s16,
                                      (any_fn)ARM_s32_mult_s16_u16,
                                      (any_fn)ARM_u32_mult_u16_u16,
                                      (any_fn)ARM_s32_mult_s16_s16_shift_sat,
                                      (any_fn)s16_mult_s16_s16_shift_sat,
                                      (any_fn)ARM_s32_mult_s32_s16_rnd_sat,
                                      (any_fn)s32_mls_s32_s16_sat,
                                      (any_fn)s32_mult_s32_s32_rnd_sat,
                                      (any_fn)ARM_s64_mult_s32_s32,
                                      (any_fn)ARM_s64_mult_s32_s16,
                                      (any_fn)u64_mult_u32_u32,
                                      (any_fn)s64_mult_s16_s16_shift,
                                      (any_fn)s64_mult_s16_u16_shift,
                                      (any_fn)s64_mult_u16_u16_shift,
                                      (any_fn)s64_mult_s32_s16_shift,
                                      (any_fn)s64_mult_s32_u16_shift,
                                      (any_fn)s64_mult_u32_s16_shift,
                                      (any_fn)s64_mult_s32_u32_shift,
                                      (any_fn)s64_mult_s32_s32_shift,
                                      (any_fn)s64_mult_lp_s32_s32_shift,
                                      (any_fn)s64_mult_lp_s32_u32_shift,
                                      (any_fn)s64_mac_s32_s32,
                                      (any_fn)s64_mac_s64_s16_s16_s1,
                                      (any_fn)s64_mac_s64_s16_s16_shift,
                                      (any_fn)s64_mac_s64_s16_s16_shift_sat,
                                      (any_fn)s32_mac_s32_s32_s1_sat,
                                      (any_fn)s32_mac_s32_s32_s1_rnd_sat,
                                      (any_fn)s32_mac_s32_s16_s16_sat,
                                      (any_fn)s32_msu_s32_s16_s16_sat,
                                      (any_fn)s16_mac_s32_s16_s16_sat_rnd,
                                      (any_fn)s16_msu_s32_s16_s16_sat_rnd,
                                      (any_fn)isOverflow,
                                      (any_fn)setOverflow,
                                      (any_fn)clearOverflow,
                                      (any_fn)popOverflow,
                                      (any_fn)changed,
                                      (any_fn)change_if_valid};

/* The division routines have their own table, kept by the same external linkage. A routine added
   here is checked for linking only, until main also compares a result. */
const any_fn ambifix_c_division_ops[] = {(any_fn)ARM_s16_div_s16_s16_sat,
                                         (any_fn)divide_int32_qx,
                                         (any_fn)divide_qx,
                                         (any_fn)divide_int32,
                                         (any_fn)s32_div_s32_s32_normalized,
                                         (any_fn)s32_div_s32_s32_sat,
                                         (any_fn)audio_divide_sp,
                                         (any_fn)divide_dp,
                                         (any_fn)dsplib_approx_invert,
                                         (any_fn)dsplib_approx_divide,
                                         (any_fn)dsplib_newtons_invert};

/* Exit codes run from 2 to 13, one for each line of checks, and the first failure ends the
   program. */
int main(void) {
  int16_t e = 0;
  /* The true sum, 2^31, is one above the largest int32_t, so the result stays at the maximum
     instead of wrapping to a negative number. */
  if (ARM_s32_add_s32_s32_sat(0x7FFFFFFF, 1) != 0x7FFFFFFF) return 2;
  /* The product 16384 is half of 2^15, and half rounds up, giving 1; plain truncation would give
     0. */
  if (ARM_s32_mult_s32_s16_rnd_sat(1, 16384) != 1) return 3;
  if (s16_norm_s64(-1) != 31) return 4;
  /* The whole product comes back when the shift is 32, with its sign kept. */
  if (s64_mult_s32_s32_shift(-2, 3, 32) != -6) return 5;
  /* The saturating calls above may have raised the flag, so it is cleared before the flag sequence
     begins. */
  giOverflow = 0;
  /* Negating INT32_MIN would need 2^31. The call returns INT32_MAX and sets the flag, which is
     read both through isOverflow and directly. */
  if (u32_abs_s32_sat(INT32_MIN) != INT32_MAX || isOverflow() != 1 || giOverflow != 1) return 6;
  /* The saved copy must be 1 and the live flag 0 at this point, since the next line swaps in the
     saved value. */
  if (clearOverflow() != 1 || giOldOverflow != 1 || isOverflow() != 0) return 7;
  /* popOverflow reports the live 0 before restoring the saved 1, so the second call sees 1 again. */
  if (popOverflow() != 0 || isOverflow() != 1) return 8;
  /* The restore left giOverflow at 1, so both globals are put back to 0 before the division
     checks. */
  giOverflow = 0;
  giOldOverflow = 0;
  /* With 15 fractional bits, 1 / 2 is 16384. The integer division truncates toward zero: -100 / 7
     is about -14.29 and gives -14, where rounding down would give -15. */
  if (divide_qx(1, 2, 15) != 16384 || divide_int32(-100, 7) != -14) return 9;
  /* 32768 / 3 is 10922.67, and the fraction is dropped. */
  if (s32_div_s32_s32_normalized(1, 3, &e) != 10922 || e != 0) return 10;
  /* Both quotients are fractions of 2^31: a third is 715827882.67, cut to 0x2AAAAAAA, and a
     quarter is 2^29, or 0x20000000. */
  if (audio_divide_sp(1, 3, 0) != 0x2AAAAAAA || divide_dp(1, 4, 2) != 0x20000000) return 11;
  if (invTable[0] != 32690 || invTable[8] != 16373) return 12;
  /* The inverse of 1 carries the first table entry, 32690, in its upper 16 bits. The cast limits
     the comparison to the low 32 bits, and 32690 * 65536 = 2142371840 still fits in int32_t. */
  if ((int32_t)dsplib_approx_invert(1) != 32690 * 65536) return 13;
  return 0;
}
