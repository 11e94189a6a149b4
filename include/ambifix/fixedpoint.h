/* ambifix: Fixed-point toolkit: saturating arithmetic, division, roots, logarithms, trigonometry, complex and vector operations. */
#ifndef AMBIFIX_FIXEDPOINT_H
#define AMBIFIX_FIXEDPOINT_H

#include "ambifix/api.h"

AMBIFIX_BEGIN_C

/* ==== Basic operations ==== */

/* The overflow flag (0 clear, 1 set) and its one-deep save slot; zero at load. Only
   u32_abs_s32_sat raises the flag; setOverflow/clearOverflow save it, popOverflow restores it. */
AMBIFIX_API extern int32_t giOverflow;
AMBIFIX_API extern int32_t giOldOverflow;

/* -- Saturation, rounding, extraction and deposit -- */
/* Clamps x to the s16 range; any Q in, same Q out. */
AMBIFIX_API int16_t ARM_s16_saturate_s32(int32_t x);
/* Clamps x to the s32 range; any Q in, same Q out. */
AMBIFIX_API int32_t ARM_s32_saturate_s64(int64_t x);
/* High half of sat32(x + 32768); Q31 in, Q15 out; rounds half up; saturates. */
AMBIFIX_API int16_t ARM_s16_round_s32_sat(int32_t x);
/* Low 16 bits of x; raw bits. */
AMBIFIX_API int16_t ARM_s16_extract_s32_l(int32_t x);
/* High 16 bits of x; Q31 in, Q15 out; truncates. */
AMBIFIX_API int16_t ARM_s16_extract_s32_h(int32_t x);
/* (low word of x + 32768) >> 16, the addition wrapping; Q31 in, Q15 out; rounds half up, no saturation. */
AMBIFIX_API int16_t s16_extract_s64_h_rnd(int64_t x);
/* sat32(x) >> 16; Q31 in, Q15 out; truncates; saturates. */
AMBIFIX_API int16_t s16_extract_s64_h_sat(int64_t x);
/* x sign-extended; same Q in and out. */
AMBIFIX_API int32_t s32_deposit_s16_l(int16_t x);
/* x << 16; Q15 in, Q31 out. */
AMBIFIX_API int32_t s32_deposit_s16_h(int16_t x);

/* -- Addition, subtraction, negation, absolute value -- */
/* a + b; Qn in, Qn out; saturates. */
AMBIFIX_API int32_t ARM_s32_add_s32_s32_sat(int32_t a, int32_t b);
/* a - b; Qn in, Qn out; saturates. */
AMBIFIX_API int32_t ARM_s32_sub_s32_s32_sat(int32_t a, int32_t b);
/* Lane-wise a + b of two packed s16 lanes (lane 0 in bits 0-15); Qn lanes in and out; saturates per lane. */
AMBIFIX_API int32_t ARM_s16_add_s16_s16_sat(int32_t a, int32_t b);
/* Lane-wise a - b of two packed s16 lanes; Qn lanes in and out; saturates per lane. */
AMBIFIX_API int32_t ARM_s16_sub_s16_s16_sat(int32_t a, int32_t b);
/* a + b; Qn in, Qn out; saturates. */
AMBIFIX_API int16_t s16_add_s16_s16_sat(int16_t a, int16_t b);
/* a - b; Qn in, Qn out; saturates. */
AMBIFIX_API int16_t s16_sub_s16_s16_sat(int16_t a, int16_t b);
/* -x; Qn in, Qn out; saturates (-2147483648 gives 2147483647). */
AMBIFIX_API int32_t ARM_s32_neg_s32_sat(int32_t x);
/* |x|; Qn in, Qn out; saturates (-32768 gives 32767). */
AMBIFIX_API int16_t ARM_u16_abs_s16_sat(int16_t x);
/* |x|; Qn in, Qn out; saturates, and sets the overflow flag for -2147483648. */
AMBIFIX_API int32_t u32_abs_s32_sat(int32_t x);

/* -- Shifts (negative counts shift the other way; 32 or more positions shift every bit out) -- */
/* x << n, or x >> -n for negative n; Q changes by n; saturates. */
AMBIFIX_API int32_t ARM_s32_shl_s32_sat(int32_t x, int32_t n);
/* x >> n, or the saturating x << -n for negative n; Q changes by -n; truncates. */
AMBIFIX_API int32_t ARM_s32_shr_s32_sat(int32_t x, int32_t n);
/* 16-bit x << n, or x >> -n for negative n; Q changes by n; saturates. */
AMBIFIX_API int16_t ARM_s16_shl_s16_sat(int16_t x, int32_t n);
/* 16-bit x >> n, or the saturating x << -n for negative n; Q changes by -n; truncates. */
AMBIFIX_API int16_t ARM_s16_shr_s16_sat(int16_t x, int32_t n);
/* x << n saturating; negative n shifts right rounding half up (0 below -31); Q changes by n. */
AMBIFIX_API int32_t s32_shl_s32_rnd_sat(int32_t x, int32_t n);
/* As s32_shl_s32_rnd_sat for a 16-bit count; Q changes by n; rounds half up; saturates. */
AMBIFIX_API int32_t L_shift_r(int32_t x, int16_t n);
/* 16-bit x << n saturating; negative n shifts right rounding half up (0 below -15); Q changes by n. */
AMBIFIX_API int16_t s16_shl_s16_sat_rnd(int16_t x, int32_t n);
/* acc + (x >> n) wrapping for n in 0-31, else acc; Q of acc. */
AMBIFIX_API int32_t s32_accu_asr_s32_imm5(int32_t acc, int32_t x, uint32_t n);
/* acc + (x << n) wrapping for n in 0-31, else acc plus the bound of x's sign, saturated; Q of acc. */
AMBIFIX_API int32_t s32_accu_asl_s32_imm5(int32_t acc, int32_t x, uint32_t n);

/* -- Normalisation and bit counting -- */
/* Redundant sign bits of x (0 for 0, 31 for -1); integer count. */
AMBIFIX_API int16_t ARM_s16_norm_s32(int32_t x);
/* Redundant sign bits of the 16-bit x (0 for 0, 15 for -1); integer count. */
AMBIFIX_API int16_t ARM_s16_norm_s16(int16_t x);
/* Largest k for which x shifted by k fits the s32 range (0 for 0); integer count. */
AMBIFIX_API int16_t s16_norm_s64(int64_t x);
/* Leading zero bits of x (32 for 0, 0 for negative x); integer count. */
AMBIFIX_API uint32_t cl0(int32_t x);
/* Leading zero bits of the word (0-32); integer count. */
AMBIFIX_API uint32_t s32_cl0_s32(uint32_t x);
/* Leading one bits of the word (0-32); integer count. */
AMBIFIX_API uint32_t s32_cl1_s32(int32_t x);
/* Leading zero bits of the 64-bit value (0-64); integer count. */
AMBIFIX_API uint32_t s32_cl0_s64(uint64_t x);
/* Leading one bits of the 64-bit value (0-64); integer count. */
AMBIFIX_API uint32_t s32_cl1_s64(int64_t x);
/* The lowest n bits of x reversed (0 for n < 1; sign copies above bit 31); raw bits. */
AMBIFIX_API uint32_t s32_bitrev_s32(uint32_t x, int32_t n);

/* -- 32-bit products -- */
/* a * b exactly; Qm x Qn in, Q(m+n) out. */
AMBIFIX_API int32_t ARM_s32_mult_s16_s16(int16_t a, int16_t b);
/* a * b exactly; Qm x Qn in, Q(m+n) out. */
AMBIFIX_API int32_t ARM_s32_mult_s16_u16(int16_t a, uint16_t b);
/* a * b exactly; Qm x Qn in, Q(m+n) out. */
AMBIFIX_API uint32_t ARM_u32_mult_u16_u16(uint16_t a, uint16_t b);
/* 2 * a * b; Q15 x Q15 in, Q31 out; saturates. */
AMBIFIX_API int32_t ARM_s32_mult_s16_s16_shift_sat(int16_t a, int16_t b);
/* (2 * a * b) >> 16; Q15 x Q15 in, Q15 out; truncates; saturates. */
AMBIFIX_API int16_t s16_mult_s16_s16_shift_sat(int16_t a, int16_t b);
/* x * y / 32768 from split halves; Q31 x Q15 in, Q31 out; rounds half up; saturates. */
AMBIFIX_API int32_t ARM_s32_mult_s32_s16_rnd_sat(int32_t x, int16_t y);
/* x * y / 32768 from split halves; Q31 x Q15 in, Q31 out; truncates; saturates. */
AMBIFIX_API int32_t s32_mls_s32_s16_sat(int32_t x, int16_t y);
/* a * b / 2^32 from 16-bit partial products; Q31 x Q31 in, Q30 out; rounds (may be one unit low); saturates. */
AMBIFIX_API int32_t s32_mult_s32_s32_rnd_sat(int32_t a, int32_t b);

/* -- 64-bit products (bits shifted out of 64 bits are lost) -- */
/* a * b exactly; Qm x Qn in, Q(m+n) out. */
AMBIFIX_API int64_t ARM_s64_mult_s32_s32(int32_t a, int32_t b);
/* a * b exactly; Qm x Qn in, Q(m+n) out. */
AMBIFIX_API int64_t ARM_s64_mult_s32_s16(int32_t a, int16_t b);
/* a * b exactly; Qm x Qn in, Q(m+n) out. */
AMBIFIX_API uint64_t u64_mult_u32_u32(uint32_t a, uint32_t b);
/* a * b shifted by n; Q15 x Q15 in, Q(30+n) out. */
AMBIFIX_API int64_t s64_mult_s16_s16_shift(int16_t a, int16_t b, int32_t n);
/* a * b shifted by n; Qm x Qk in, Q(m+k+n) out. */
AMBIFIX_API int64_t s64_mult_s16_u16_shift(int16_t a, uint16_t b, int32_t n);
/* a * b shifted logically by n (read as signed); Qm x Qk in, Q(m+k+n) out. */
AMBIFIX_API uint64_t s64_mult_u16_u16_shift(uint16_t a, uint16_t b, uint32_t n);
/* x * y shifted by n - 16; Q31 x Q15 in, Q(30+n) out. */
AMBIFIX_API int64_t s64_mult_s32_s16_shift(int32_t x, int16_t y, int32_t n);
/* x * y shifted by n - 16; Q31 x Q16 in, Q(31+n) out. */
AMBIFIX_API int64_t s64_mult_s32_u16_shift(int32_t x, uint16_t y, int32_t n);
/* x * y shifted by n - 16; Q32 x Q15 in, Q(31+n) out. */
AMBIFIX_API int64_t s64_mult_u32_s16_shift(uint32_t x, int16_t y, int32_t n);
/* x * y shifted by n - 32; Q31 x Q32 in, Q(31+n) out. */
AMBIFIX_API int64_t s64_mult_s32_u32_shift(int32_t x, uint32_t y, int32_t n);
/* x * y shifted by n - 32; Q31 x Q31 in, Q(30+n) out. */
AMBIFIX_API int64_t s64_mult_s32_s32_shift(int32_t x, int32_t y, int32_t n);
/* x * y shifted by n - 32 without the low-by-low partial product; Q31 x Q31 in, Q(30+n) out. */
AMBIFIX_API int64_t s64_mult_lp_s32_s32_shift(int32_t x, int32_t y, int32_t n);
/* As s64_mult_lp_s32_s32_shift with y unsigned; Q31 x Q32 in, Q(31+n) out. */
AMBIFIX_API int64_t s64_mult_lp_s32_u32_shift(int32_t x, uint32_t y, int32_t n);

/* -- Multiply-accumulate -- */
/* acc + a * b wrapping; Q(m+n) acc, Qm x Qn in. */
AMBIFIX_API int64_t s64_mac_s32_s32(int64_t acc, int32_t a, int32_t b);
/* acc + 2 * a * b wrapping; Q31 acc, Q15 x Q15 in. */
AMBIFIX_API int64_t s64_mac_s64_s16_s16_s1(int64_t acc, int16_t a, int16_t b);
/* acc + (a * b shifted by n) wrapping; Q(30+n) acc, Q15 x Q15 in. */
AMBIFIX_API int64_t s64_mac_s64_s16_s16_shift(int64_t acc, int16_t a, int16_t b, int32_t n);
/* sat32(acc + (a * b shifted by n)) sign-extended; Q(30+n) acc, Q15 x Q15 in; saturates. */
AMBIFIX_API int64_t s64_mac_s64_s16_s16_shift_sat(int64_t acc, int16_t a, int16_t b, int32_t n);
/* acc + (a * b) >> 31; Q31 acc, Q31 x Q31 in; truncates; saturates. */
AMBIFIX_API int32_t s32_mac_s32_s32_s1_sat(int32_t acc, int32_t a, int32_t b);
/* acc + (a * b + 2^30) >> 31; Q31 acc, Q31 x Q31 in; rounds half up; saturates. */
AMBIFIX_API int32_t s32_mac_s32_s32_s1_rnd_sat(int32_t acc, int32_t a, int32_t b);
/* acc + a * b; Q30 acc, Q15 x Q15 in; saturates. */
AMBIFIX_API int32_t s32_mac_s32_s16_s16_sat(int32_t acc, int16_t a, int16_t b);
/* acc - 2 * a * b; Q31 acc, Q15 x Q15 in; saturates. */
AMBIFIX_API int32_t s32_msu_s32_s16_s16_sat(int32_t acc, int16_t a, int16_t b);
/* High half of acc + a * b; Q30 acc, Q15 x Q15 in, Q14 out; rounds half up; saturates. */
AMBIFIX_API int16_t s16_mac_s32_s16_s16_sat_rnd(int32_t acc, int16_t a, int16_t b);
/* High half of acc - 2 * a * b; Q31 acc, Q15 x Q15 in, Q15 out; rounds half up; saturates. */
AMBIFIX_API int16_t s16_msu_s32_s16_s16_sat_rnd(int32_t acc, int16_t a, int16_t b);

/* -- Overflow flag and change detection -- */
/* The overflow flag (0 or 1). */
AMBIFIX_API int32_t isOverflow(void);
/* Returns the flag, saves it in giOldOverflow, then sets it to 1. */
AMBIFIX_API int32_t setOverflow(void);
/* Returns the flag, saves it in the save slot, then clears it. */
AMBIFIX_API int32_t clearOverflow(void);
/* Returns the flag, then restores it from the save slot. */
AMBIFIX_API int32_t popOverflow(void);
/* 1 if a differs from b, else 0. */
AMBIFIX_API uint32_t changed(uint32_t a, uint32_t b);
/* new_value unless it is -1, then old_value. */
AMBIFIX_API int32_t change_if_valid(int32_t old_value, int32_t new_value);

/* ==== End of basic operations ==== */

/* ==== Division and reciprocal ==== */

/* 32768 / (1 + i/8) for i = 0..8, slightly lowered for interpolation; Q15. */
AMBIFIX_API extern const int16_t invTable[9];
/* num / den for 0 <= num <= den, den > 0 (num >= den > 0 gives 32767); Q15 out. */
AMBIFIX_API int16_t ARM_s16_div_s16_s16_sat(int16_t num, int16_t den);
/* num / den truncated towards zero, magnitude saturated at 0x7FFFFFFF; -1 for den = 0; integers in, Qqx out. */
AMBIFIX_API int32_t divide_int32_qx(int32_t num, int32_t den, int32_t qx);
/* As divide_int32_qx; equal magnitudes give exactly +-2^qx (0x7FFFFFFF from qx = 31); -1 for den = 0; Qqx out. */
AMBIFIX_API int32_t divide_qx(int32_t num, int32_t den, int32_t qx);
/* num / den truncated towards zero; den = 0 gives +-0x7FFFFFFF by num's sign (0 for 0); Q0 out. */
AMBIFIX_API int32_t divide_int32(int32_t num, int32_t den);
/* Mantissa m with num / den = m * 2^(e - 15), e stored in *exponent (if not null); den = 0 gives +-65535, e = 15; Q15 mantissa out. */
AMBIFIX_API int32_t s32_div_s32_s32_normalized(int32_t num, int32_t den, int16_t *exponent);
/* num / den; den = 0 gives 2^(31 - q) for q in 1..15, 0 for q >= 16, 0x7FFF0000 for q <= 0; Q(31 - q) out; saturates. */
AMBIFIX_API int32_t s32_div_s32_s32_sat(int32_t num, int32_t den, int32_t q);
/* num / den by a Newton reciprocal; den = 0 gives 0x7FFFFFFF, or 0x80000000 for num < 0; Q(31 - q) out; saturates. */
AMBIFIX_API int32_t audio_divide_sp(int32_t num, int32_t den, int32_t q);
/* num / den * 2^(q + 29) by a Newton reciprocal, saturated to s32 and sign-extended; 0 for den = 0; Q(q + 29) out. */
AMBIFIX_API int64_t divide_dp(int64_t num, int64_t den, int32_t q);
/* 1 / x = m * 2^(e - 30), m in the low word, e in the high word; x < 1 gives -1; Q31 mantissa out. */
AMBIFIX_API int64_t dsplib_approx_invert(int32_t x);
/* num / den = m * 2^e, m in the low word, e in the high word; den < 1 gives -1; mantissa and exponent out. */
AMBIFIX_API int64_t dsplib_approx_divide(int32_t num, int32_t den);
/* 1 / x = y * 2^(n - 45), y (1 to 2) in the low word, n in the high word; x <= 0 gives -1; Q14 mantissa out. */
AMBIFIX_API int64_t dsplib_newtons_invert(int32_t x);

/* ==== End of division and reciprocal ==== */

AMBIFIX_END_C

#endif
