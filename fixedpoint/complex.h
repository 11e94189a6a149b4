// Packed complex (c32: two s16 in a word, c64: two s32 in 64 bits) and packed 16-bit-lane
// operations: the inline forms the library calls; the exported functions wrap them.
#pragma once

#include <cstdint>

#include "fixedpoint/primitives.h"

namespace ambifix::fx {

// Packing. c32: real part in bits 0-15, imaginary in bits 16-31. c64: real part in the low word.
constexpr int16_t c32_re(int32_t c) { return static_cast<int16_t>(static_cast<uint32_t>(c) & 0xFFFFu); }
constexpr int16_t c32_im(int32_t c) { return static_cast<int16_t>(static_cast<uint32_t>(c) >> 16); }
constexpr int32_t c32_pack(int32_t re, int32_t im) {
  return static_cast<int32_t>((static_cast<uint32_t>(re) & 0xFFFFu) | (static_cast<uint32_t>(im) << 16));
}
constexpr int32_t c64_re(int64_t c) { return static_cast<int32_t>(static_cast<uint64_t>(c) & 0xFFFFFFFFu); }
constexpr int32_t c64_im(int64_t c) { return static_cast<int32_t>(static_cast<uint64_t>(c) >> 32); }
constexpr int64_t c64_pack(int32_t re, int32_t im) {
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(re)) |
                              (static_cast<uint64_t>(static_cast<uint32_t>(im)) << 32));
}
// Lane k (0 to 3) of a v64.
constexpr int16_t v64_lane(int64_t v, int k) {
  return static_cast<int16_t>(static_cast<uint64_t>(v) >> (16 * k));
}
constexpr int64_t v64_pack(int32_t l0, int32_t l1, int32_t l2, int32_t l3) {
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(c32_pack(l0, l1))) |
                              (static_cast<uint64_t>(static_cast<uint32_t>(c32_pack(l2, l3))) << 32));
}

// Halving with round half to even of an exact sum or difference: an odd s goes to the even
// neighbour of s / 2.
constexpr int64_t halve_even(int64_t s) { return (s + ((s >> 1) & 1)) >> 1; }

// Saturating negation of an s16: -32768 gives 32767.
constexpr int16_t neg16_sat(int16_t v) { return s16_sub_s16_s16_sat(0, v); }

constexpr int32_t c32_complex_s16_s16(int16_t re, int16_t im) { return c32_pack(re, im); }

// Q15 parts in and out; saturates per part.
constexpr int32_t c32_add_c32_c32_sat(int32_t a, int32_t b) { return ARM_s16_add_s16_s16_sat(a, b); }
constexpr int32_t c32_sub_c32_c32_sat(int32_t a, int32_t b) { return ARM_s16_sub_s16_s16_sat(a, b); }

// Q15 parts in and out; (a + b) / 2 per part, ties to even (always fits).
constexpr int32_t c32_avrg_c32_c32_rnd(int32_t a, int32_t b) {
  return c32_pack(static_cast<int32_t>(halve_even(int64_t{c32_re(a)} + c32_re(b))),
                  static_cast<int32_t>(halve_even(int64_t{c32_im(a)} + c32_im(b))));
}

// Q15 parts in and out; (a - b) / 2 per part, ties to even, saturated.
constexpr int32_t c32_avrg_c32_c32neg_rnd(int32_t a, int32_t b) {
  return c32_pack(ARM_s16_saturate_s32(static_cast<int32_t>(halve_even(int64_t{c32_re(a)} - c32_re(b)))),
                  ARM_s16_saturate_s32(static_cast<int32_t>(halve_even(int64_t{c32_im(a)} - c32_im(b)))));
}

constexpr int32_t s32_complex_conjugate_sat_s32(int32_t a) {
  return c32_pack(c32_re(a), neg16_sat(c32_im(a)));
}

namespace detail {

// The Q31 parts of a Q15 complex product whose second factor is (br, bi): each sum saturated,
// then doubled with saturation.
struct Q31Pair {
  int32_t re, im;
};

constexpr Q31Pair c32_product_q31(int16_t ar, int16_t ai, int16_t br, int16_t bi) {
  const int32_t re = ARM_s32_sub_s32_s32_sat(ARM_s32_mult_s16_s16(ar, br), ARM_s32_mult_s16_s16(ai, bi));
  const int32_t im = ARM_s32_add_s32_s32_sat(ARM_s32_mult_s16_s16(ar, bi), ARM_s32_mult_s16_s16(ai, br));
  return {ARM_s32_shl_s32_sat(re, 1), ARM_s32_shl_s32_sat(im, 1)};
}

}  // namespace detail

// Q15 in, Q15 out; saturates the sum, the doubling and the rounding in that order.
constexpr int32_t c32_mult_c32_c32(int32_t a, int32_t b) {
  const detail::Q31Pair p = detail::c32_product_q31(c32_re(a), c32_im(a), c32_re(b), c32_im(b));
  return c32_pack(ARM_s16_round_s32_sat(p.re), ARM_s16_round_s32_sat(p.im));
}

// a times the conjugate of b; Q15 in, Q15 out.
constexpr int32_t c32_mult_c32_c32conj(int32_t a, int32_t b) {
  const int16_t t = neg16_sat(c32_im(b));
  const detail::Q31Pair p = detail::c32_product_q31(c32_re(a), c32_im(a), c32_re(b), t);
  return c32_pack(ARM_s16_round_s32_sat(p.re), ARM_s16_round_s32_sat(p.im));
}

// Q15 in, Q15 out; exact sums, one saturation and one rounding.
constexpr int32_t s32_complex_mult_rnd_sat_s32_s32(int32_t a, int32_t b) {
  const int64_t ar = c32_re(a), ai = c32_im(a), br = c32_re(b), bi = c32_im(b);
  const int32_t re = ARM_s32_saturate_s64(2 * (ar * br - ai * bi) + 32768);
  const int32_t im = ARM_s32_saturate_s64(2 * (ar * bi + ai * br) + 32768);
  return c32_pack(re >> 16, im >> 16);
}

// Q15 in, Q31 out.
constexpr int64_t c64_mult_c32_c32(int32_t a, int32_t b) {
  const detail::Q31Pair p = detail::c32_product_q31(c32_re(a), c32_im(a), c32_re(b), c32_im(b));
  return c64_pack(p.re, p.im);
}

// Q15 parts by s (Q15) into Q31, shifted left by n with saturation (right for negative n),
// rounded back to Q15.
constexpr int32_t c32_mult_c32_s16_shift_sat(int32_t a, int16_t s, int32_t n) {
  auto part = [s, n](int16_t p) {
    return ARM_s16_round_s32_sat(ARM_s32_shl_s32_sat(ARM_s32_mult_s16_s16_shift_sat(p, s), n));
  };
  return c32_pack(part(c32_re(a)), part(c32_im(a)));
}

// Q15 parts by an s32 s: M(s, part), shifted by n, rounded to 16 bits.
constexpr int32_t c32_mult_c32_s32_shift_sat(int32_t a, int32_t s, int32_t n) {
  auto part = [s, n](int16_t p) {
    return ARM_s16_round_s32_sat(ARM_s32_shl_s32_sat(ARM_s32_mult_s32_s16_rnd_sat(s, p), n));
  };
  return c32_pack(part(c32_re(a)), part(c32_im(a)));
}

// Q15 parts by Q15 s into Q31 parts; saturates.
constexpr int64_t c64_mult_c32_s16_sat(int32_t a, int16_t s) {
  return c64_pack(ARM_s32_mult_s16_s16_shift_sat(c32_re(a), s), ARM_s32_mult_s16_s16_shift_sat(c32_im(a), s));
}

// Q31 parts by Q15 s, rounded, then shifted by n with saturation.
constexpr int64_t c64_mult_c64_s16_shift_sat(int64_t x, int16_t s, int32_t n) {
  auto part = [s, n](int32_t p) { return ARM_s32_shl_s32_sat(ARM_s32_mult_s32_s16_rnd_sat(p, s), n); };
  return c64_pack(part(c64_re(x)), part(c64_im(x)));
}

// Q31 by a Q15 twiddle, Q31 out; each product rounded, the sums saturated.
constexpr int64_t c64_mult_c64_c32_rnd_sat(int64_t x, int32_t w) {
  const int32_t xr = c64_re(x), xi = c64_im(x);
  const int16_t wr = c32_re(w), wi = c32_im(w);
  return c64_pack(
      ARM_s32_sub_s32_s32_sat(ARM_s32_mult_s32_s16_rnd_sat(xr, wr), ARM_s32_mult_s32_s16_rnd_sat(xi, wi)),
      ARM_s32_add_s32_s32_sat(ARM_s32_mult_s32_s16_rnd_sat(xr, wi), ARM_s32_mult_s32_s16_rnd_sat(xi, wr)));
}

namespace detail {

// The products of the negated-imaginary form: re adds M(N(x.im), w.im); im adds M(x.re, w.im),
// which counts as exactly 2^31 for -2^31 by -32768. `wrap` selects wrapping sums.
constexpr int64_t mult_c64_c32_negim(int64_t x, int32_t w, bool wrap) {
  const int32_t xr = c64_re(x), xi = c64_im(x);
  const int16_t wr = c32_re(w), wi = c32_im(w);
  const int32_t rr = ARM_s32_mult_s32_s16_rnd_sat(xr, wr);
  const int32_t ri = ARM_s32_mult_s32_s16_rnd_sat(ARM_s32_neg_s32_sat(xi), wi);
  const int32_t ir = ARM_s32_mult_s32_s16_rnd_sat(xi, wr);
  auto add = [wrap](int32_t a, int32_t b) {
    return wrap ? static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b))
                : ARM_s32_add_s32_s32_sat(a, b);
  };
  const int32_t re = add(rr, ri);
  const int32_t im = (xr == INT32_MIN && wi == -32768)
                         ? ARM_s32_saturate_s64(int64_t{ir} + (int64_t{1} << 31))
                         : add(ir, ARM_s32_mult_s32_s16_rnd_sat(xr, wi));
  return c64_pack(re, im);
}

}  // namespace detail

// Q31 by a Q15 twiddle, Q31 out; rounds -x.im w.im upward in a tie; saturates.
constexpr int64_t c64_mult_c64_c32_rnd_sat_q6(int64_t x, int32_t w) {
  return detail::mult_c64_c32_negim(x, w, false);
}

// As c64_mult_c64_c32_rnd_sat_q6 with wrapping sums.
constexpr int64_t s64_complex_mult_rnd_sat_s64_s32(int64_t x, int32_t w) {
  return detail::mult_c64_c32_negim(x, w, true);
}

// Q31 parts in and out; (a + b) / 2 per part, ties to even.
constexpr int64_t s64_complex_average_s64_s64(int64_t a, int64_t b) {
  return c64_pack(static_cast<int32_t>(halve_even(int64_t{c64_re(a)} + c64_re(b))),
                  static_cast<int32_t>(halve_even(int64_t{c64_im(a)} + c64_im(b))));
}

// Q31 parts in and out; (a - b) / 2 per part, ties to even, saturated.
constexpr int64_t s64_complex_neg_average_s64_s64_sat(int64_t a, int64_t b) {
  return c64_pack(ARM_s32_saturate_s64(halve_even(int64_t{c64_re(a)} - c64_re(b))),
                  ARM_s32_saturate_s64(halve_even(int64_t{c64_im(a)} - c64_im(b))));
}

// Four s16 lanes; saturating per lane.
constexpr int64_t v64_vaddh_v64_v64_sat(int64_t a, int64_t b) {
  return c64_pack(ARM_s16_add_s16_s16_sat(c64_re(a), c64_re(b)),
                  ARM_s16_add_s16_s16_sat(c64_im(a), c64_im(b)));
}
constexpr int64_t v64_vsubh_v64_v64_sat(int64_t a, int64_t b) {
  return c64_pack(ARM_s16_sub_s16_s16_sat(c64_re(a), c64_re(b)),
                  ARM_s16_sub_s16_s16_sat(c64_im(a), c64_im(b)));
}

// Four s16 lanes shifted right by n (arithmetic), or left by -n cut to 16 bits.
constexpr int64_t v64_vasrh_v64(int64_t v, int32_t n) {
  auto lane = [n](int16_t x) -> int32_t {
    if (n >= 0) return x >> (n < 15 ? n : 15);
    const int64_t left = -int64_t{n};
    return left >= 16 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(x) << left);
  };
  return v64_pack(lane(v64_lane(v, 0)), lane(v64_lane(v, 1)), lane(v64_lane(v, 2)), lane(v64_lane(v, 3)));
}

constexpr int64_t v64_vsplath_s32(int32_t x) { return v64_pack(x, x, x, x); }

// Two s16 lanes by two: the exact 32-bit products, lane 0 in the low word.
constexpr int64_t v64_vmpyh_v32_v32_sat(int32_t a, int32_t b) {
  return c64_pack(ARM_s32_mult_s16_s16(c32_re(a), c32_re(b)), ARM_s32_mult_s16_s16(c32_im(a), c32_im(b)));
}

// acc plus the four lane products, exact (wrapping only past 64 bits).
constexpr int64_t s64_vrmpyhacc_v64_v64(int64_t acc, int64_t a, int64_t b) {
  uint64_t s = static_cast<uint64_t>(acc);
  for (int k = 0; k < 4; ++k)
    s += static_cast<uint64_t>(int64_t{ARM_s32_mult_s16_s16(v64_lane(a, k), v64_lane(b, k))});
  return static_cast<int64_t>(s);
}

namespace detail {

// acc + low32(a.lo * b lane l) + low32(a.hi * b lane l + 2), each sign-extended.
constexpr int64_t vrmpyw_acc(int64_t acc, int64_t a, int64_t b, int l) {
  auto low_product = [](int32_t w, int16_t h) {
    return static_cast<int64_t>(
        static_cast<int32_t>(static_cast<uint32_t>(w) * static_cast<uint32_t>(int32_t{h})));
  };
  const uint64_t s = static_cast<uint64_t>(acc) +
                     static_cast<uint64_t>(low_product(c64_re(a), v64_lane(b, l))) +
                     static_cast<uint64_t>(low_product(c64_im(a), v64_lane(b, l + 2)));
  return static_cast<int64_t>(s);
}

}  // namespace detail

constexpr int64_t s64_vrmpywehacc_v64_v64(int64_t acc, int64_t a, int64_t b) {
  return detail::vrmpyw_acc(acc, a, b, 0);
}
constexpr int64_t s64_vrmpywohacc_v64_v64(int64_t acc, int64_t a, int64_t b) {
  return detail::vrmpyw_acc(acc, a, b, 1);
}

}  // namespace ambifix::fx
