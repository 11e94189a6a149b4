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

/* ==== Roots, logarithms and exponentials ==== */
/* Square root: Q(31 - qin) in, Q(31 - qout) out; about 2.1e-3 relative; 0 for x < 1. */
AMBIFIX_API int32_t sqrt_compute(int32_t x, int32_t qin, int32_t qout);
/* Same results as sqrt_compute: Q(31 - qin) in, Q(31 - qout) out. */
AMBIFIX_API int32_t ARM_sqrt_compute(int32_t x, int32_t qin, int32_t qout);
/* Square root by a quartic: Q(31 - qin) in, Q(31 - qout) out; about 6.7e-4 relative; 0 for x < 1. */
AMBIFIX_API int32_t sqrt_compute_Nth(int32_t x, int32_t qin, int32_t qout);
/* (scale / 32768) log2(x): Q(31 - qin) in, Q(32 - qout) out, scale Q15; 0x80000000 for x < 1. */
AMBIFIX_API int32_t log_compute(int32_t x, int32_t qin, int32_t qout, int16_t scale);
/* Same results as log_compute: Q(31 - qin) in, Q(32 - qout) out, scale Q15. */
AMBIFIX_API int32_t ARM_log_compute(int32_t x, int32_t qin, int32_t qout, int16_t scale);
/* 2^(x scale / 32768): Q(29 - qin) in, Q(31 - qout) out, scale Q15; saturates. */
AMBIFIX_API int32_t exp_compute(int32_t x, int32_t qin, int32_t qout, int16_t scale);
/* 2^(x scale / 32768) = m 2^(e - 29): Q(29 - qin) in, Q29 mantissa m out, e stored in *exponent. */
AMBIFIX_API int32_t exp_compute_variable_q(int32_t x, int32_t qin, int16_t *exponent, int16_t scale);
/* About 2^30 / sqrt(x): integer 1 <= x < 2^30 in, Q30 out; 0x3FFFFFFF for x < 1, 0 from 2^30. */
AMBIFIX_API int32_t inv_sqrt_65(int32_t x);
/* log2(x): integer x >= 1 in, Q26 out; saturates; 0x80000000 for x < 1. */
AMBIFIX_API int32_t log2_lut(int64_t x);
/* 10 log10(x) in steps of 1/32 octave: integer x >= 1 in, Q23 (dB) out. */
AMBIFIX_API int32_t log10_fixed(int32_t x);
/* 10 log10(x), interpolated: integer x >= 1 in, Q23 (dB) out; -1 for x < 1. */
AMBIFIX_API int32_t dsplib_log10(int32_t x);
/* 10^x: Q26 in, Q15 out; saturates. */
AMBIFIX_API int32_t exp10_fixed(int32_t x);
/* 10^x: Q26 in, Q15 out; wraps past 2^31 instead of saturating. */
AMBIFIX_API int32_t dsplib_exp10(int32_t x);
/* Clamps *v to [lo, hi] (lower bound tested first), storing the bound's low 16 bits: 1 if clamped. */
AMBIFIX_API int32_t clip_16(int16_t *v, int32_t lo, int32_t hi);
/* Clamps *v to [lo, hi] (lower bound tested first): 1 if clamped, else 0. */
AMBIFIX_API int32_t clip_32(int32_t *v, int32_t lo, int32_t hi);
/* Entry i: 0 for i < 16, else min(32767, round(131072 / sqrt(i))); Q14 interpolation table. */
AMBIFIX_API extern const uint16_t inv_sqrt_table_65[65];
/* Left shift per normalisation count leaving an even exponent; 0xFFFF at 0. */
AMBIFIX_API extern const uint16_t exp_l[31];
/* Right shift per normalisation count: 16 - floor((n + 1) / 2). */
AMBIFIX_API extern const uint16_t exp_r[31];
/* About 1024 (30 + log2(1 + i/32)), Q10. */
AMBIFIX_API extern const int16_t log2table[33];

/* ==== Table trigonometry ==== */
/* Sine: phase with 2^24 units per turn in, Q31 out; interpolated from COSSINTAB. */
AMBIFIX_API int32_t dsplib_sin(int32_t x);
/* Cosine: phase with 2^24 units per turn in, Q31 out; interpolated from COSSINTAB. */
AMBIFIX_API int32_t dsplib_cos(int32_t x);
/* atan(x) / pi: Q15 ratio in [-1, 1] in, Q30 out; within about 3e-4. */
AMBIFIX_API int32_t dsplib_atan(int16_t x);
/* Pair k: cos(k pi / 256), sin(k pi / 256), Q15 (1.0 stored as 32767), k = 0 to 256. */
AMBIFIX_API extern const int16_t COSSINTAB[514];

/* ==== Complex and vector operations ==== */
/* c32: s16 real part in bits 0-15, s16 imaginary part in bits 16-31. c64: s32 real part in the
   low word, s32 imaginary part in the high word. v64: four s16 lanes, lane 0 lowest. */
/* Packs re and im into a c32. */
AMBIFIX_API int32_t c32_complex_s16_s16(int16_t re, int16_t im);
/* Packs re and im into a c32 (same as c32_complex_s16_s16). */
AMBIFIX_API int32_t s32_complex_s16_s16(int16_t re, int16_t im);
/* a + b: Q15 parts in and out; saturates per part. */
AMBIFIX_API int32_t c32_add_c32_c32_sat(int32_t a, int32_t b);
/* a - b: Q15 parts in and out; saturates per part. */
AMBIFIX_API int32_t c32_sub_c32_c32_sat(int32_t a, int32_t b);
/* (a + b) / 2: Q15 parts in and out; rounds half to even. */
AMBIFIX_API int32_t c32_avrg_c32_c32_rnd(int32_t a, int32_t b);
/* (a - b) / 2: Q15 parts in and out; rounds half to even; saturates. */
AMBIFIX_API int32_t c32_avrg_c32_c32neg_rnd(int32_t a, int32_t b);
/* Conjugate: Q15 parts in and out; saturates (-32768 gives 32767). */
AMBIFIX_API int32_t s32_complex_conjugate_sat_s32(int32_t a);
/* a b: Q15 in, Q15 out; saturates the sum, the doubling and the rounding in turn. */
AMBIFIX_API int32_t c32_mult_c32_c32(int32_t a, int32_t b);
/* a conj(b): Q15 in, Q15 out; saturates the sum, the doubling and the rounding in turn. */
AMBIFIX_API int32_t c32_mult_c32_c32conj(int32_t a, int32_t b);
/* a b: Q15 in, Q15 out; exact sums, rounds half up once, saturates. */
AMBIFIX_API int32_t s32_complex_mult_rnd_sat_s32_s32(int32_t a, int32_t b);
/* a b: Q15 in, Q31 out; saturates. */
AMBIFIX_API int64_t c64_mult_c32_c32(int32_t a, int32_t b);
/* a s shifted left by n: Q15 parts and Q15 s in, Q15 out; saturates, rounds half up. */
AMBIFIX_API int32_t c32_mult_c32_s16_shift_sat(int32_t a, int16_t s, int32_t n);
/* s a shifted left by n: Q15 parts and Q31 s in, Q31 product rounded to Q15 out; saturates. */
AMBIFIX_API int32_t c32_mult_c32_s32_shift_sat(int32_t a, int32_t s, int32_t n);
/* a s: Q15 parts and Q15 s in, Q31 parts out; saturates. */
AMBIFIX_API int64_t c64_mult_c32_s16_sat(int32_t a, int16_t s);
/* x s shifted left by n: Q31 parts and Q15 s in, Q31 out; rounds half up; saturates. */
AMBIFIX_API int64_t c64_mult_c64_s16_shift_sat(int64_t x, int16_t s, int32_t n);
/* x w: Q31 x and Q15 w in, Q31 out; rounds each product half up; saturates. */
AMBIFIX_API int64_t c64_mult_c64_c32_rnd_sat(int64_t x, int32_t w);
/* x w with -x.im rounded: Q31 x and Q15 w in, Q31 out; rounds half up; saturates. */
AMBIFIX_API int64_t c64_mult_c64_c32_rnd_sat_q6(int64_t x, int32_t w);
/* As c64_mult_c64_c32_rnd_sat_q6 with wrapping sums: Q31 x and Q15 w in, Q31 out. */
AMBIFIX_API int64_t s64_complex_mult_rnd_sat_s64_s32(int64_t x, int32_t w);
/* (a + b) / 2: Q31 parts in and out; rounds half to even. */
AMBIFIX_API int64_t s64_complex_average_s64_s64(int64_t a, int64_t b);
/* (a - b) / 2: Q31 parts in and out; rounds half to even; saturates. */
AMBIFIX_API int64_t s64_complex_neg_average_s64_s64_sat(int64_t a, int64_t b);
/* a + b: four s16 lanes in and out; saturates per lane. */
AMBIFIX_API int64_t v64_vaddh_v64_v64_sat(int64_t a, int64_t b);
/* a - b: four s16 lanes in and out; saturates per lane. */
AMBIFIX_API int64_t v64_vsubh_v64_v64_sat(int64_t a, int64_t b);
/* Four s16 lanes shifted right by n, or left by -n without saturation. */
AMBIFIX_API int64_t v64_vasrh_v64(int64_t v, int32_t n);
/* The low 16 bits of x in all four lanes. */
AMBIFIX_API int64_t v64_vsplath_s32(int32_t x);
/* Lane products of two s16 pairs: exact s32 products, lane 0 in the low word. */
AMBIFIX_API int64_t v64_vmpyh_v32_v32_sat(int32_t a, int32_t b);
/* acc + the four s16 lane products of a and b: exact 64-bit sum. */
AMBIFIX_API int64_t s64_vrmpyhacc_v64_v64(int64_t acc, int64_t a, int64_t b);
/* acc + low32(a.lo b lane 0) + low32(a.hi b lane 2): two s32 words by s16 lanes, 64-bit sum. */
AMBIFIX_API int64_t s64_vrmpywehacc_v64_v64(int64_t acc, int64_t a, int64_t b);
/* acc + low32(a.lo b lane 1) + low32(a.hi b lane 3): two s32 words by s16 lanes, 64-bit sum. */
AMBIFIX_API int64_t s64_vrmpywohacc_v64_v64(int64_t acc, int64_t a, int64_t b);

/* ==== End of complex and vector operations ==== */

AMBIFIX_END_C

#endif
