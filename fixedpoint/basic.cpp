// Exported forms of the basic fixed-point operations and the overflow flag.
#include "ambifix/fixedpoint.h"
#include "fixedpoint/primitives.h"

namespace fx = ambifix::fx;

// Gives the fixed-point primitives C linkage and defines the two global overflow integers. Each
// function hands its arguments to the function of the same name in ambifix::fx and returns the
// result, so exported and inline callers share one implementation. The fx:: qualifier is
// essential: without it the name inside the body would find the exported function itself and
// recurse without end. C symbols carry no parameter types, so a changed signature here would still
// link with callers built against the old one and misread their arguments.
AMBIFIX_API int32_t giOverflow = 0;
// Both integers start at zero and are plain int32_t, with no atomicity or ordering between
// threads, so code that reads or writes them from several threads has to serialise its access.
AMBIFIX_API int32_t giOldOverflow = 0;

// clang-format off
extern "C" AMBIFIX_API int16_t ARM_s16_saturate_s32(int32_t x) { return fx::ARM_s16_saturate_s32(x); }
extern "C" AMBIFIX_API int32_t ARM_s32_saturate_s64(int64_t x) { return fx::ARM_s32_saturate_s64(x); }
// Adds 32768 and keeps the high half. The addition must saturate: 0x7FFFFFFF gives 0x7FFF, where a
// wrapping sum would turn the largest positive input into -32768.
extern "C" AMBIFIX_API int16_t ARM_s16_round_s32_sat(int32_t x) { return fx::ARM_s16_round_s32_sat(x); }
extern "C" AMBIFIX_API int16_t ARM_s16_extract_s32_l(int32_t x) { return fx::ARM_s16_extract_s32_l(x); }
extern "C" AMBIFIX_API int16_t ARM_s16_extract_s32_h(int32_t x) { return fx::ARM_s16_extract_s32_h(x); }
extern "C" AMBIFIX_API int16_t s16_extract_s64_h_rnd(int64_t x) { return fx::s16_extract_s64_h_rnd(x); }
extern "C" AMBIFIX_API int16_t s16_extract_s64_h_sat(int64_t x) { return fx::s16_extract_s64_h_sat(x); }
extern "C" AMBIFIX_API int32_t s32_deposit_s16_l(int16_t x) { return fx::s32_deposit_s16_l(x); }
extern "C" AMBIFIX_API int32_t s32_deposit_s16_h(int16_t x) { return fx::s32_deposit_s16_h(x); }
extern "C" AMBIFIX_API int32_t ARM_s32_add_s32_s32_sat(int32_t a, int32_t b) { return fx::ARM_s32_add_s32_s32_sat(a, b); }
extern "C" AMBIFIX_API int32_t ARM_s32_sub_s32_s32_sat(int32_t a, int32_t b) { return fx::ARM_s32_sub_s32_s32_sat(a, b); }
// Despite the s16 in the name, each word holds two independent 16-bit lanes, which is why
// c32_add_c32_c32_sat can use it directly. No carry crosses the lanes: 0x00017FFF plus 0x00010001
// gives 0x00027FFF, the low lane held at 32767.
extern "C" AMBIFIX_API int32_t ARM_s16_add_s16_s16_sat(int32_t a, int32_t b) { return fx::ARM_s16_add_s16_s16_sat(a, b); }
extern "C" AMBIFIX_API int32_t ARM_s16_sub_s16_s16_sat(int32_t a, int32_t b) { return fx::ARM_s16_sub_s16_s16_sat(a, b); }
extern "C" AMBIFIX_API int16_t s16_add_s16_s16_sat(int16_t a, int16_t b) { return fx::s16_add_s16_s16_sat(a, b); }
extern "C" AMBIFIX_API int16_t s16_sub_s16_s16_sat(int16_t a, int16_t b) { return fx::s16_sub_s16_s16_sat(a, b); }
extern "C" AMBIFIX_API int32_t ARM_s32_neg_s32_sat(int32_t x) { return fx::ARM_s32_neg_s32_sat(x); }
extern "C" AMBIFIX_API int16_t ARM_u16_abs_s16_sat(int16_t x) { return fx::ARM_u16_abs_s16_sat(x); }
extern "C" AMBIFIX_API int32_t u32_abs_s32_sat(int32_t x) { return fx::u32_abs_s32_sat(x); }
// The count is signed: a negative n shifts right, and a magnitude of 32 or more shifts everything
// out. Left shifts saturate, so 0x40000000 by 1 gives 0x7FFFFFFF. The restoring division relies on
// this to hold an oversized quotient at its limit.
extern "C" AMBIFIX_API int32_t ARM_s32_shl_s32_sat(int32_t x, int32_t n) { return fx::ARM_s32_shl_s32_sat(x, n); }
extern "C" AMBIFIX_API int32_t ARM_s32_shr_s32_sat(int32_t x, int32_t n) { return fx::ARM_s32_shr_s32_sat(x, n); }
extern "C" AMBIFIX_API int16_t ARM_s16_shl_s16_sat(int16_t x, int32_t n) { return fx::ARM_s16_shl_s16_sat(x, n); }
extern "C" AMBIFIX_API int16_t ARM_s16_shr_s16_sat(int16_t x, int32_t n) { return fx::ARM_s16_shr_s16_sat(x, n); }
extern "C" AMBIFIX_API int32_t s32_shl_s32_rnd_sat(int32_t x, int32_t n) { return fx::s32_shl_s32_rnd_sat(x, n); }
// The count is an int16_t, unlike that of s32_shl_s32_rnd_sat, so a wider value is cut to 16 bits
// before the call: 65537 arrives as 1.
extern "C" AMBIFIX_API int32_t L_shift_r(int32_t x, int16_t n) { return fx::L_shift_r(x, n); }
extern "C" AMBIFIX_API int16_t s16_shl_s16_sat_rnd(int16_t x, int32_t n) { return fx::s16_shl_s16_sat_rnd(x, n); }
extern "C" AMBIFIX_API int32_t s32_accu_asr_s32_imm5(int32_t acc, int32_t x, uint32_t n) { return fx::s32_accu_asr_s32_imm5(acc, x, n); }
extern "C" AMBIFIX_API int32_t s32_accu_asl_s32_imm5(int32_t acc, int32_t x, uint32_t n) { return fx::s32_accu_asl_s32_imm5(acc, x, n); }
// For a positive x this is the left shift that brings it into [2^30, 2^31): 1 gives 30. The
// reciprocal routines index invTable with the top bits of the shifted value, so a count that is
// too small would make the index negative.
extern "C" AMBIFIX_API int16_t ARM_s16_norm_s32(int32_t x) { return fx::ARM_s16_norm_s32(x); }
extern "C" AMBIFIX_API int16_t ARM_s16_norm_s16(int16_t x) { return fx::ARM_s16_norm_s16(x); }
// Counts relative to 32 bits, not 64, so the result is negative for values that need a right shift
// to fit: 2^31 gives -1. divide_dp tests the sign to choose the shift direction.
extern "C" AMBIFIX_API int16_t s16_norm_s64(int64_t x) { return fx::s16_norm_s64(x); }
extern "C" AMBIFIX_API uint32_t cl0(int32_t x) { return fx::cl0(x); }
extern "C" AMBIFIX_API uint32_t s32_cl0_s32(uint32_t x) { return fx::s32_cl0_s32(x); }
extern "C" AMBIFIX_API uint32_t s32_cl1_s32(int32_t x) { return fx::s32_cl1_s32(x); }
extern "C" AMBIFIX_API uint32_t s32_cl0_s64(uint64_t x) { return fx::s32_cl0_s64(x); }
extern "C" AMBIFIX_API uint32_t s32_cl1_s64(int64_t x) { return fx::s32_cl1_s64(x); }
extern "C" AMBIFIX_API uint32_t s32_bitrev_s32(uint32_t x, int32_t n) { return fx::s32_bitrev_s32(x, n); }
extern "C" AMBIFIX_API int32_t ARM_s32_mult_s16_s16(int16_t a, int16_t b) { return fx::ARM_s32_mult_s16_s16(a, b); }
// The product fits an s32 at both extremes: 32767 by 65535 is 2147385345 and -32768 by 65535 is
// -2147450880. Two u16 operands can reach 4294836225, hence the unsigned result of the next
// function.
extern "C" AMBIFIX_API int32_t ARM_s32_mult_s16_u16(int16_t a, uint16_t b) { return fx::ARM_s32_mult_s16_u16(a, b); }
extern "C" AMBIFIX_API uint32_t ARM_u32_mult_u16_u16(uint16_t a, uint16_t b) { return fx::ARM_u32_mult_u16_u16(a, b); }
// Doubles the product, so Q15 by Q15 gives Q31: 16384 by 16384 becomes 536870912. Only -32768 by
// -32768 overflows, reaching 2^31, and is held at 2147483647.
extern "C" AMBIFIX_API int32_t ARM_s32_mult_s16_s16_shift_sat(int16_t a, int16_t b) { return fx::ARM_s32_mult_s16_s16_shift_sat(a, b); }
extern "C" AMBIFIX_API int16_t s16_mult_s16_s16_shift_sat(int16_t a, int16_t b) { return fx::s16_mult_s16_s16_shift_sat(a, b); }
// Computes x * y / 32768 with ties rounded upward, so negating an operand is not the same as
// negating the result: 3 by 16384 gives 2, but -3 by 16384 gives -1.
extern "C" AMBIFIX_API int32_t ARM_s32_mult_s32_s16_rnd_sat(int32_t x, int16_t y) { return fx::ARM_s32_mult_s32_s16_rnd_sat(x, y); }
extern "C" AMBIFIX_API int32_t s32_mls_s32_s16_sat(int32_t x, int16_t y) { return fx::s32_mls_s32_s16_sat(x, y); }
extern "C" AMBIFIX_API int32_t s32_mult_s32_s32_rnd_sat(int32_t a, int32_t b) { return fx::s32_mult_s32_s32_rnd_sat(a, b); }
extern "C" AMBIFIX_API int64_t ARM_s64_mult_s32_s32(int32_t a, int32_t b) { return fx::ARM_s64_mult_s32_s32(a, b); }
extern "C" AMBIFIX_API int64_t ARM_s64_mult_s32_s16(int32_t a, int16_t b) { return fx::ARM_s64_mult_s32_s16(a, b); }
extern "C" AMBIFIX_API uint64_t u64_mult_u32_u32(uint32_t a, uint32_t b) { return fx::u64_mult_u32_u32(a, b); }
extern "C" AMBIFIX_API int64_t s64_mult_s16_s16_shift(int16_t a, int16_t b, int32_t n) { return fx::s64_mult_s16_s16_shift(a, b, n); }
extern "C" AMBIFIX_API int64_t s64_mult_s16_u16_shift(int16_t a, uint16_t b, int32_t n) { return fx::s64_mult_s16_u16_shift(a, b, n); }
// The count is unsigned here, while the neighbouring shift forms take a signed one. A caller's -1
// would arrive as 4294967295 and not as a shift the other way.
extern "C" AMBIFIX_API uint64_t s64_mult_u16_u16_shift(uint16_t a, uint16_t b, uint32_t n) { return fx::s64_mult_u16_u16_shift(a, b, n); }
extern "C" AMBIFIX_API int64_t s64_mult_s32_s16_shift(int32_t x, int16_t y, int32_t n) { return fx::s64_mult_s32_s16_shift(x, y, n); }
// The signedness of y is part of the choice of function: the bits 0xFFFF mean 65535 here and -1 in
// s64_mult_s32_s16_shift.
extern "C" AMBIFIX_API int64_t s64_mult_s32_u16_shift(int32_t x, uint16_t y, int32_t n) { return fx::s64_mult_s32_u16_shift(x, y, n); }
extern "C" AMBIFIX_API int64_t s64_mult_u32_s16_shift(uint32_t x, int16_t y, int32_t n) { return fx::s64_mult_u32_s16_shift(x, y, n); }
extern "C" AMBIFIX_API int64_t s64_mult_s32_u32_shift(int32_t x, uint32_t y, int32_t n) { return fx::s64_mult_s32_u32_shift(x, y, n); }
extern "C" AMBIFIX_API int64_t s64_mult_s32_s32_shift(int32_t x, int32_t y, int32_t n) { return fx::s64_mult_s32_s32_shift(x, y, n); }
extern "C" AMBIFIX_API int64_t s64_mult_lp_s32_s32_shift(int32_t x, int32_t y, int32_t n) { return fx::s64_mult_lp_s32_s32_shift(x, y, n); }
extern "C" AMBIFIX_API int64_t s64_mult_lp_s32_u32_shift(int32_t x, uint32_t y, int32_t n) { return fx::s64_mult_lp_s32_u32_shift(x, y, n); }
// The accumulator is passed by value in this and the following accumulate forms, so the caller
// must store the returned value to carry the sum into the next step.
extern "C" AMBIFIX_API int64_t s64_mac_s32_s32(int64_t acc, int32_t a, int32_t b) { return fx::s64_mac_s32_s32(acc, a, b); }
extern "C" AMBIFIX_API int64_t s64_mac_s64_s16_s16_s1(int64_t acc, int16_t a, int16_t b) { return fx::s64_mac_s64_s16_s16_s1(acc, a, b); }
extern "C" AMBIFIX_API int64_t s64_mac_s64_s16_s16_shift(int64_t acc, int16_t a, int16_t b, int32_t n) { return fx::s64_mac_s64_s16_s16_shift(acc, a, b, n); }
extern "C" AMBIFIX_API int64_t s64_mac_s64_s16_s16_shift_sat(int64_t acc, int16_t a, int16_t b, int32_t n) { return fx::s64_mac_s64_s16_s16_shift_sat(acc, a, b, n); }
extern "C" AMBIFIX_API int32_t s32_mac_s32_s32_s1_sat(int32_t acc, int32_t a, int32_t b) { return fx::s32_mac_s32_s32_s1_sat(acc, a, b); }
extern "C" AMBIFIX_API int32_t s32_mac_s32_s32_s1_rnd_sat(int32_t acc, int32_t a, int32_t b) { return fx::s32_mac_s32_s32_s1_rnd_sat(acc, a, b); }
extern "C" AMBIFIX_API int32_t s32_mac_s32_s16_s16_sat(int32_t acc, int16_t a, int16_t b) { return fx::s32_mac_s32_s16_s16_sat(acc, a, b); }
extern "C" AMBIFIX_API int32_t s32_msu_s32_s16_s16_sat(int32_t acc, int16_t a, int16_t b) { return fx::s32_msu_s32_s16_s16_sat(acc, a, b); }
extern "C" AMBIFIX_API int16_t s16_mac_s32_s16_s16_sat_rnd(int32_t acc, int16_t a, int16_t b) { return fx::s16_mac_s32_s16_s16_sat_rnd(acc, a, b); }
extern "C" AMBIFIX_API int16_t s16_msu_s32_s16_s16_sat_rnd(int32_t acc, int16_t a, int16_t b) { return fx::s16_msu_s32_s16_s16_sat_rnd(acc, a, b); }
extern "C" AMBIFIX_API int32_t isOverflow(void) { return fx::isOverflow(); }
extern "C" AMBIFIX_API int32_t setOverflow(void) { return fx::setOverflow(); }
extern "C" AMBIFIX_API int32_t clearOverflow(void) { return fx::clearOverflow(); }
extern "C" AMBIFIX_API int32_t popOverflow(void) { return fx::popOverflow(); }
extern "C" AMBIFIX_API uint32_t changed(uint32_t a, uint32_t b) { return fx::changed(a, b); }
// Both arguments have the same type, so exchanging the old and new values compiles silently.
extern "C" AMBIFIX_API int32_t change_if_valid(int32_t old_value, int32_t new_value) { return fx::change_if_valid(old_value, new_value); }
// clang-format on
