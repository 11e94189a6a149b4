// Scalar fixed-point primitives: one definition of every saturating, rounding and widening rule.
// The exported C functions (basic.cpp) wrap these; library code calls them directly. Each
// function has the name of its exported counterpart.
#pragma once

#include <bit>
#include <cstdint>
#include <type_traits>

#include "support/isa.h"

// On 32-bit ARM the word and halfword-pair saturating forms map to QADD, QSUB, QADD16, QSUB16
// and SSAT (outside constant evaluation); elsewhere the portable forms below are the code.
#if defined(AMBIFIX_ARM32_SAT)
#include <arm_acle.h>
#endif

// The process-wide overflow flag and its one-deep save slot (defined in basic.cpp).
extern "C" {
extern int32_t giOverflow;
extern int32_t giOldOverflow;
}

namespace ambifix::fx {

// ---- building blocks ------------------------------------------------------------------------

namespace detail {

constexpr int32_t sat32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}
constexpr int16_t sat16(int64_t v) {
  return v > INT16_MAX ? INT16_MAX : v < INT16_MIN ? INT16_MIN : static_cast<int16_t>(v);
}

// Magnitude of a signed shift count, without overflow for INT32_MIN.
constexpr uint32_t count_magnitude(int32_t n) {
  return n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
}

// x >> m for any m; 32 or more leaves only the sign.
constexpr int32_t asr32(int32_t x, uint32_t m) { return m >= 32 ? (x < 0 ? -1 : 0) : x >> m; }

// x << m saturating to the bound of x's sign when a significant bit would be lost.
constexpr int32_t shl_sat32(int32_t x, uint32_t m) {
  if (x == 0) return 0;
  const int32_t bound = x < 0 ? INT32_MIN : INT32_MAX;
  if (m >= 32) return bound;
  const int32_t y = static_cast<int32_t>(static_cast<uint32_t>(x) << m);
  return (y >> m) == x ? y : bound;
}

// A 64-bit value shifted by k: left (bits leaving the word are lost) for k >= 0, arithmetic
// right for k < 0; 64 or more positions leave 0 or the sign.
constexpr int64_t shift64(int64_t v, int64_t k) {
  if (k >= 0) return k >= 64 ? 0 : static_cast<int64_t>(static_cast<uint64_t>(v) << k);
  return k <= -64 ? (v < 0 ? -1 : 0) : v >> -k;
}
constexpr uint64_t shift64_logical(uint64_t v, int64_t k) {
  if (k >= 0) return k >= 64 ? 0 : v << k;
  return k <= -64 ? 0 : v >> -k;
}

constexpr int32_t hi16(int32_t x) { return x >> 16; }
constexpr uint32_t lo16(int32_t x) { return static_cast<uint32_t>(x) & 0xFFFFu; }

// One word by one word into 64 bits: the entry point shared by the s16 x u16 and s32 x s16
// products and by the s32 x s16/u16 shifted products.
constexpr int64_t mul_words(int32_t a, int32_t b) { return int64_t{a} * b; }
constexpr int64_t mult_s32_x16_shift(int32_t x, int32_t y, int32_t n) {
  return shift64(mul_words(x, y), int64_t{n} - 16);
}

constexpr uint32_t bitrev32(uint32_t x) {
  x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
  x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
  x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
  x = ((x >> 8) & 0x00FF00FFu) | ((x & 0x00FF00FFu) << 8);
  return (x >> 16) | (x << 16);
}

}  // namespace detail

// ---- saturation, rounding, extraction and deposit -------------------------------------------

constexpr int16_t ARM_s16_saturate_s32(int32_t x) {
#if defined(AMBIFIX_ARM32_SAT)
  if (!std::is_constant_evaluated()) return static_cast<int16_t>(__ssat(x, 16));
#endif
  return detail::sat16(x);
}
constexpr int32_t ARM_s32_saturate_s64(int64_t x) { return detail::sat32(x); }
// High half of sat32(x + 0.5 unit): Q31 to Q15, rounding half up.
constexpr int16_t ARM_s16_round_s32_sat(int32_t x) {
  return static_cast<int16_t>(detail::sat32(int64_t{x} + 32768) >> 16);
}
constexpr int16_t ARM_s16_extract_s32_l(int32_t x) { return static_cast<int16_t>(x); }
constexpr int16_t ARM_s16_extract_s32_h(int32_t x) { return static_cast<int16_t>(x >> 16); }
// Rounds the low word without saturating: 0x7FFF8000 wraps to -32768.
constexpr int16_t s16_extract_s64_h_rnd(int64_t x) {
  const uint32_t w = static_cast<uint32_t>(x) + 32768u;
  return static_cast<int16_t>(static_cast<int32_t>(w) >> 16);
}
constexpr int16_t s16_extract_s64_h_sat(int64_t x) { return static_cast<int16_t>(detail::sat32(x) >> 16); }
constexpr int32_t s32_deposit_s16_l(int16_t x) { return x; }
constexpr int32_t s32_deposit_s16_h(int16_t x) {
  return static_cast<int32_t>(static_cast<uint32_t>(x) << 16);
}

// ---- addition, subtraction, negation, absolute value ----------------------------------------

constexpr int32_t ARM_s32_add_s32_s32_sat(int32_t a, int32_t b) {
#if defined(AMBIFIX_ARM32_SAT)
  if (!std::is_constant_evaluated()) return __qadd(a, b);
#endif
  return detail::sat32(int64_t{a} + b);
}
constexpr int32_t ARM_s32_sub_s32_s32_sat(int32_t a, int32_t b) {
#if defined(AMBIFIX_ARM32_SAT)
  if (!std::is_constant_evaluated()) return __qsub(a, b);
#endif
  return detail::sat32(int64_t{a} - b);
}
// Two independent 16-bit lanes, lane 0 in bits 0 to 15.
constexpr int32_t ARM_s16_add_s16_s16_sat(int32_t a, int32_t b) {
#if defined(AMBIFIX_ARM32_SAT)
  if (!std::is_constant_evaluated()) return __qadd16(a, b);
#endif
  const int16_t lo = detail::sat16(int32_t{static_cast<int16_t>(a)} + static_cast<int16_t>(b));
  const int16_t hi = detail::sat16(int32_t{a >> 16} + (b >> 16));
  return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16) |
                              static_cast<uint16_t>(lo));
}
constexpr int32_t ARM_s16_sub_s16_s16_sat(int32_t a, int32_t b) {
#if defined(AMBIFIX_ARM32_SAT)
  if (!std::is_constant_evaluated()) return __qsub16(a, b);
#endif
  const int16_t lo = detail::sat16(int32_t{static_cast<int16_t>(a)} - static_cast<int16_t>(b));
  const int16_t hi = detail::sat16(int32_t{a >> 16} - (b >> 16));
  return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16) |
                              static_cast<uint16_t>(lo));
}
constexpr int16_t s16_add_s16_s16_sat(int16_t a, int16_t b) { return detail::sat16(a + b); }
constexpr int16_t s16_sub_s16_s16_sat(int16_t a, int16_t b) { return detail::sat16(a - b); }
constexpr int32_t ARM_s32_neg_s32_sat(int32_t x) { return x == INT32_MIN ? INT32_MAX : -x; }
constexpr int16_t ARM_u16_abs_s16_sat(int16_t x) {
  return x == INT16_MIN ? INT16_MAX : static_cast<int16_t>(x < 0 ? -x : x);
}
// The same value as u32_abs_s32_sat without touching the overflow flag: for the engine's
// path, so that engines on different threads share no written state.
constexpr int32_t abs_s32_sat_quiet(int32_t x) { return x == INT32_MIN ? INT32_MAX : x < 0 ? -x : x; }
// The one primitive that raises the overflow flag (for -2147483648 only).
constexpr int32_t u32_abs_s32_sat(int32_t x) {
  if (x == INT32_MIN) giOverflow = 1;
  return abs_s32_sat_quiet(x);
}

// ---- shifts ----------------------------------------------------------------------------------
// Counts are signed; a negative count shifts the other way. Any magnitude of 32 or more
// (16 or more for the 16-bit forms) shifts every bit out.

constexpr int32_t ARM_s32_shl_s32_sat(int32_t x, int32_t n) {
  const uint32_t m = detail::count_magnitude(n);
  return n >= 0 ? detail::shl_sat32(x, m) : detail::asr32(x, m);
}
constexpr int32_t ARM_s32_shr_s32_sat(int32_t x, int32_t n) {
  const uint32_t m = detail::count_magnitude(n);
  return n >= 0 ? detail::asr32(x, m) : detail::shl_sat32(x, m);
}
// The 16-bit forms shift x in the top half of a word and return the top half.
constexpr int16_t ARM_s16_shl_s16_sat(int16_t x, int32_t n) {
  return static_cast<int16_t>(ARM_s32_shl_s32_sat(s32_deposit_s16_h(x), n) >> 16);
}
constexpr int16_t ARM_s16_shr_s16_sat(int16_t x, int32_t n) {
  return static_cast<int16_t>(ARM_s32_shr_s32_sat(s32_deposit_s16_h(x), n) >> 16);
}
// Right shifts (negative n) round half up; below -31 the result is 0.
constexpr int32_t s32_shl_s32_rnd_sat(int32_t x, int32_t n) {
  if (n >= 0) return ARM_s32_shl_s32_sat(x, n);
  if (n < -31) return 0;
  const int k = -n;
  return detail::sat32(int64_t{x >> k} + ((x >> (k - 1)) & 1));
}
constexpr int32_t L_shift_r(int32_t x, int16_t n) { return s32_shl_s32_rnd_sat(x, n); }
constexpr int16_t s16_shl_s16_sat_rnd(int16_t x, int32_t n) {
  if (n >= 0) return ARM_s16_shl_s16_sat(x, n);
  if (n < -15) return 0;
  const int k = -n;
  return detail::sat16(int32_t{x >> k} + ((x >> (k - 1)) & 1));
}
// Counts outside 0 to 31 (compared unsigned) leave acc unchanged.
constexpr int32_t s32_accu_asr_s32_imm5(int32_t acc, int32_t x, uint32_t n) {
  if (n > 31) return acc;
  return static_cast<int32_t>(static_cast<uint32_t>(acc) + static_cast<uint32_t>(x >> n));
}
// Counts outside 0 to 31 add the saturation bound of x's sign, saturating.
constexpr int32_t s32_accu_asl_s32_imm5(int32_t acc, int32_t x, uint32_t n) {
  if (n <= 31) return static_cast<int32_t>(static_cast<uint32_t>(acc) + (static_cast<uint32_t>(x) << n));
  if (x > 0) return detail::sat32(int64_t{acc} + INT32_MAX);
  if (x < 0) return detail::sat32(int64_t{acc} + INT32_MIN);
  return acc;
}

// ---- normalisation and bit counting ---------------------------------------------------------

// Redundant sign bits: the left shift that brings x into 0x40000000..0x7FFFFFFF or
// 0x80000000..0xBFFFFFFF; 0 for 0.
constexpr int16_t ARM_s16_norm_s32(int32_t x) {
  if (x == 0) return 0;
  const uint32_t u = static_cast<uint32_t>(x < 0 ? ~x : x);
  return static_cast<int16_t>(std::countl_zero(u) - 1);
}
constexpr int16_t ARM_s16_norm_s16(int16_t x) {
  if (x == 0) return 0;
  const uint16_t u = static_cast<uint16_t>(x < 0 ? ~x : x);
  return static_cast<int16_t>(std::countl_zero(u) - 1);
}
// The largest k for which x shifted by k (right for negative k) fits the s32 range; 0 for 0.
constexpr int16_t s16_norm_s64(int64_t x) {
  if (x == 0) return 0;
  const uint64_t u = static_cast<uint64_t>(x < 0 ? ~x : x);
  return static_cast<int16_t>(std::countl_zero(u) - 33);
}
constexpr uint32_t cl0(int32_t x) {
  return static_cast<uint32_t>(std::countl_zero(static_cast<uint32_t>(x)));
}
constexpr uint32_t s32_cl0_s32(uint32_t x) { return static_cast<uint32_t>(std::countl_zero(x)); }
constexpr uint32_t s32_cl1_s32(int32_t x) {
  return static_cast<uint32_t>(std::countl_one(static_cast<uint32_t>(x)));
}
constexpr uint32_t s32_cl0_s64(uint64_t x) { return static_cast<uint32_t>(std::countl_zero(x)); }
constexpr uint32_t s32_cl1_s64(int64_t x) {
  return static_cast<uint32_t>(std::countl_one(static_cast<uint64_t>(x)));
}
// The lowest n bits of x reversed; bits taken above bit 31 are copies of the sign bit and only
// the last 32 bits produced are kept.
constexpr uint32_t s32_bitrev_s32(uint32_t x, int32_t n) {
  if (n < 1) return 0;
  const uint32_t r = detail::bitrev32(x);
  if (n <= 32) return r >> (32 - n);
  const uint32_t sign = (x >> 31) ? 0xFFFFFFFFu : 0u;
  if (n >= 64) return sign;
  const int k = n - 32;
  return (r << k) | (sign & ((1u << k) - 1u));
}

// ---- 32-bit products ------------------------------------------------------------------------

constexpr int32_t ARM_s32_mult_s16_s16(int16_t a, int16_t b) { return int32_t{a} * b; }
constexpr int32_t ARM_s32_mult_s16_u16(int16_t a, uint16_t b) {
  return static_cast<int32_t>(detail::mul_words(a, b));
}
constexpr uint32_t ARM_u32_mult_u16_u16(uint16_t a, uint16_t b) { return uint32_t{a} * b; }
// Q15 x Q15 into Q31; -32768 x -32768 saturates.
constexpr int32_t ARM_s32_mult_s16_s16_shift_sat(int16_t a, int16_t b) {
#if defined(AMBIFIX_ARM32_SAT)
  if (!std::is_constant_evaluated()) return __qdbl(int32_t{a} * b);
#endif
  return detail::sat32(2 * int64_t{a} * b);
}
constexpr int16_t s16_mult_s16_s16_shift_sat(int16_t a, int16_t b) {
  return static_cast<int16_t>(ARM_s32_mult_s16_s16_shift_sat(a, b) >> 16);
}
// Q31 x Q15 into Q31, rounding half up: the low half's product is rounded, the high half's
// doubled with saturation, and the two summed with saturation.
constexpr int32_t ARM_s32_mult_s32_s16_rnd_sat(int32_t x, int16_t y) {
#if defined(AMBIFIX_ARM32_SAT)
  if (!std::is_constant_evaluated()) {
    // |x_lo * y| + 0x4000 and |x_hi * y| fit a word; QADD saturates the doubling and the sum.
    const int32_t lo = (static_cast<int32_t>(detail::lo16(x)) * y + 0x4000) >> 15;
    return __qadd(lo, __qdbl(detail::hi16(x) * y));
  }
#endif
  const int32_t lo = detail::sat32(int64_t{detail::lo16(x)} * y + 0x4000) >> 15;
  const int32_t hi = detail::sat32(2 * int64_t{detail::hi16(x)} * y);
  return detail::sat32(int64_t{lo} + hi);
}
// The truncating counterpart.
constexpr int32_t s32_mls_s32_s16_sat(int32_t x, int16_t y) {
#if defined(AMBIFIX_ARM32_SAT)
  if (!std::is_constant_evaluated()) {
    const int32_t lo = (static_cast<int32_t>(detail::lo16(x)) * y) >> 15;
    return __qadd(lo, __qdbl(detail::hi16(x) * y));
  }
#endif
  const int64_t lo = (int64_t{detail::lo16(x)} * y) >> 15;
  const int32_t hi = detail::sat32(2 * int64_t{detail::hi16(x)} * y);
  return detail::sat32(lo + hi);
}
// a x b / 2^32 from 16-bit partial products; the low 16 bits of lo x lo are dropped before
// rounding, so the result can be one unit below the exactly rounded one.
constexpr int32_t s32_mult_s32_s32_rnd_sat(int32_t a, int32_t b) {
  const int64_t hh = int64_t{detail::hi16(a)} * detail::hi16(b);
  const int64_t mid = int64_t{detail::hi16(a)} * detail::lo16(b) + int64_t{detail::hi16(b)} * detail::lo16(a);
  const uint32_t ll = detail::lo16(a) * detail::lo16(b);
  const int64_t t = (mid + (ll >> 16) + 32768) >> 16;
  return detail::sat32(hh + t);
}

// ---- 64-bit products (no saturation) --------------------------------------------------------

constexpr int64_t ARM_s64_mult_s32_s32(int32_t a, int32_t b) { return detail::mul_words(a, b); }
constexpr int64_t ARM_s64_mult_s32_s16(int32_t a, int16_t b) { return detail::mul_words(a, b); }
constexpr uint64_t u64_mult_u32_u32(uint32_t a, uint32_t b) { return uint64_t{a} * b; }
constexpr int64_t s64_mult_s16_s16_shift(int16_t a, int16_t b, int32_t n) {
  return detail::shift64(int64_t{a} * b, n);
}
constexpr int64_t s64_mult_s16_u16_shift(int16_t a, uint16_t b, int32_t n) {
  return detail::shift64(int64_t{a} * b, n);
}
// The count is read as signed: negative counts shift right (logically).
constexpr uint64_t s64_mult_u16_u16_shift(uint16_t a, uint16_t b, uint32_t n) {
  return detail::shift64_logical(uint64_t{a} * b, static_cast<int32_t>(n));
}
constexpr int64_t s64_mult_s32_s16_shift(int32_t x, int16_t y, int32_t n) {
  return detail::mult_s32_x16_shift(x, y, n);
}
constexpr int64_t s64_mult_s32_u16_shift(int32_t x, uint16_t y, int32_t n) {
  return detail::mult_s32_x16_shift(x, y, n);
}
constexpr int64_t s64_mult_u32_s16_shift(uint32_t x, int16_t y, int32_t n) {
  return detail::shift64(static_cast<int64_t>(x) * y, int64_t{n} - 16);
}
constexpr int64_t s64_mult_s32_u32_shift(int32_t x, uint32_t y, int32_t n) {
  return detail::shift64(int64_t{x} * static_cast<int64_t>(y), int64_t{n} - 32);
}
constexpr int64_t s64_mult_s32_s32_shift(int32_t x, int32_t y, int32_t n) {
  return detail::shift64(int64_t{x} * y, int64_t{n} - 32);
}
// Low-precision: the product of the two low halves is never formed.
constexpr int64_t s64_mult_lp_s32_s32_shift(int32_t x, int32_t y, int32_t n) {
  const int32_t hh = detail::hi16(x) * detail::hi16(y);
  const int64_t mid = int64_t{detail::hi16(x)} * detail::lo16(y) + int64_t{detail::lo16(x)} * detail::hi16(y);
  return static_cast<int64_t>(static_cast<uint64_t>(detail::shift64(mid, n) >> 16) +
                              static_cast<uint64_t>(detail::shift64(hh, n)));
}
constexpr int64_t s64_mult_lp_s32_u32_shift(int32_t x, uint32_t y, int32_t n) {
  const int32_t yh = static_cast<int32_t>(y >> 16);
  const int32_t yl = static_cast<int32_t>(y & 0xFFFFu);
  const int32_t hh = detail::hi16(x) * yh;
  const int64_t mid = int64_t{detail::hi16(x)} * yl + int64_t{detail::lo16(x)} * yh;
  return static_cast<int64_t>(static_cast<uint64_t>(detail::shift64(mid, n) >> 16) +
                              static_cast<uint64_t>(detail::shift64(hh, n)));
}

// ---- multiply-accumulate ---------------------------------------------------------------------

constexpr int64_t s64_mac_s32_s32(int64_t acc, int32_t a, int32_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(acc) + static_cast<uint64_t>(int64_t{a} * b));
}
constexpr int64_t s64_mac_s64_s16_s16_s1(int64_t acc, int16_t a, int16_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(acc) + static_cast<uint64_t>(2 * int64_t{a} * b));
}
constexpr int64_t s64_mac_s64_s16_s16_shift(int64_t acc, int16_t a, int16_t b, int32_t n) {
  return static_cast<int64_t>(static_cast<uint64_t>(acc) +
                              static_cast<uint64_t>(detail::shift64(int64_t{a} * b, n)));
}
constexpr int64_t s64_mac_s64_s16_s16_shift_sat(int64_t acc, int16_t a, int16_t b, int32_t n) {
  return detail::sat32(s64_mac_s64_s16_s16_shift(acc, a, b, n));
}
// acc + Q31 product, truncated.
constexpr int32_t s32_mac_s32_s32_s1_sat(int32_t acc, int32_t a, int32_t b) {
  return detail::sat32(int64_t{acc} + ((int64_t{a} * b) >> 31));
}
// acc + Q31 product, rounded half up.
constexpr int32_t s32_mac_s32_s32_s1_rnd_sat(int32_t acc, int32_t a, int32_t b) {
  return detail::sat32(int64_t{acc} + ((int64_t{a} * b + (int64_t{1} << 30)) >> 31));
}
constexpr int32_t s32_mac_s32_s16_s16_sat(int32_t acc, int16_t a, int16_t b) {
  return detail::sat32(int64_t{acc} + int32_t{a} * b);
}
constexpr int32_t s32_msu_s32_s16_s16_sat(int32_t acc, int16_t a, int16_t b) {
  return detail::sat32(int64_t{acc} - 2 * int64_t{a} * b);
}
constexpr int16_t s16_mac_s32_s16_s16_sat_rnd(int32_t acc, int16_t a, int16_t b) {
  return ARM_s16_round_s32_sat(s32_mac_s32_s16_s16_sat(acc, a, b));
}
constexpr int16_t s16_msu_s32_s16_s16_sat_rnd(int32_t acc, int16_t a, int16_t b) {
  return ARM_s16_round_s32_sat(s32_msu_s32_s16_s16_sat(acc, a, b));
}

// ---- overflow flag and change detection -----------------------------------------------------

inline int32_t isOverflow() { return giOverflow; }
inline int32_t setOverflow() {
  const int32_t current = giOverflow;
  giOldOverflow = current;
  giOverflow = 1;
  return current;
}
inline int32_t clearOverflow() {
  const int32_t current = giOverflow;
  giOldOverflow = current;
  giOverflow = 0;
  return current;
}
inline int32_t popOverflow() {
  const int32_t current = giOverflow;
  giOverflow = giOldOverflow;
  return current;
}
constexpr uint32_t changed(uint32_t a, uint32_t b) { return a != b ? 1u : 0u; }
constexpr int32_t change_if_valid(int32_t old_value, int32_t new_value) {
  return new_value == -1 ? old_value : new_value;
}

}  // namespace ambifix::fx
