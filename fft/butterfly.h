// Scalar arithmetic of the 32-bit transforms: the meaning every vector form must reproduce.
#pragma once

#include <cstdint>

#include "fft/mode.h"
#include "fixedpoint/primitives.h"

namespace ambifix::fft {

struct Cpx {
  int32_t re, im;
};

inline Cpx load(const int32_t *p) { return {p[0], p[1]}; }
inline void store(int32_t *p, Cpx v) {
  p[0] = v.re;
  p[1] = v.im;
}

// (a + b) >> 1 and (a - b) >> 1 of the exact 33-bit value, rounding toward minus infinity.
constexpr int32_t half_add(int32_t a, int32_t b) { return static_cast<int32_t>((int64_t{a} + b) >> 1); }
constexpr int32_t half_sub(int32_t a, int32_t b) { return static_cast<int32_t>((int64_t{a} - b) >> 1); }
constexpr int32_t wrap_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t wrap_sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

template <Mode M>
constexpr int32_t bf_add(int32_t a, int32_t b) {
  if constexpr (M == Mode::forward)
    return fx::ARM_s32_add_s32_s32_sat(a, b);
  else if constexpr (M == Mode::inverse_scaled)
    return half_add(a, b);
  else
    return wrap_add(a, b);
}
template <Mode M>
constexpr int32_t bf_sub(int32_t a, int32_t b) {
  if constexpr (M == Mode::forward)
    return fx::ARM_s32_sub_s32_s32_sat(a, b);
  else if constexpr (M == Mode::inverse_scaled)
    return half_sub(a, b);
  else
    return wrap_sub(a, b);
}

// Q31 product sat((2 a t + 2^31) >> 32): the same bits as VQRDMULH.
constexpr int32_t qmul(int32_t a, int32_t t) { return fx::s32_mac_s32_s32_s1_rnd_sat(0, a, t); }

// x times the table factor t (conjugated for the inverse transforms); the sums saturate.
template <bool Conj>
constexpr Cpx twiddle(Cpx x, Cpx t) {
  if constexpr (Conj) t.im = fx::ARM_s32_neg_s32_sat(t.im);
  return {fx::ARM_s32_sub_s32_s32_sat(qmul(x.re, t.re), qmul(x.im, t.im)),
          fx::ARM_s32_add_s32_s32_sat(qmul(x.im, t.re), qmul(x.re, t.im))};
}

// One radix-4 butterfly on p0..p3 with the twiddle group at g (TA, TB, TC as six int32).
template <Mode M>
inline void radix4(Cpx &p0, Cpx &p1, Cpx &p2, Cpx &p3, const int32_t *g) {
  constexpr bool inv = M != Mode::forward;
  const Cpx s01{bf_add<M>(p0.re, p1.re), bf_add<M>(p0.im, p1.im)};
  const Cpx s23{bf_add<M>(p2.re, p3.re), bf_add<M>(p2.im, p3.im)};
  const Cpx a{bf_sub<M>(p0.re, p1.re), bf_sub<M>(p0.im, p1.im)};
  const Cpx b{bf_sub<M>(p2.re, p3.re), bf_sub<M>(p2.im, p3.im)};
  p0 = {bf_add<M>(s01.re, s23.re), bf_add<M>(s01.im, s23.im)};
  p2 = twiddle<inv>({bf_sub<M>(s01.re, s23.re), bf_sub<M>(s01.im, s23.im)}, load(g + 2));
  if constexpr (!inv) {
    const int32_t nai = fx::ARM_s32_neg_s32_sat(a.im);
    p1 = twiddle<false>({bf_add<M>(nai, b.re), bf_add<M>(a.re, b.im)}, load(g));
    p3 = twiddle<false>({bf_sub<M>(nai, b.re), bf_sub<M>(a.re, b.im)}, load(g + 4));
  } else {
    const int32_t nar = fx::ARM_s32_neg_s32_sat(a.re);
    p1 = twiddle<true>({bf_add<M>(a.im, b.re), bf_add<M>(nar, b.im)}, load(g));
    p3 = twiddle<true>({bf_sub<M>(a.im, b.re), bf_sub<M>(nar, b.im)}, load(g + 4));
  }
}

// The lowest `bits` bits of i in reverse order.
constexpr uint32_t reverse_bits(uint32_t i, int bits) { return fx::s32_bitrev_s32(i, bits); }

}  // namespace ambifix::fft
