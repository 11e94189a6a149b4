// The front-filter loops written once over a small vector vocabulary. Each vector file
// instantiates them with its own Ops type (defined in that file's ISA namespace), so nothing
// compiled with ISA flags is shared with baseline code. Ops provides:
//   V, W (32-bit lanes; W / 2 interleaved bins), load, acc (e += v, wrapping), zero, sra(v, c)
//     (arithmetic shift by the count in c), is_zero_or(acc, f0, f1) (acc | (f0 + f1) |
//     (f0 == -2^31)), all_zero;
//   splat64, add64, sub64, add32, sub32 (wrapping), srl64(v, q) (logical, by the count in q), pack(lo, hi) (the low
//     halves of the 64-bit lanes of lo, then of hi, per bin), neg32;
//   sums(x, f, re, im) (the 64-bit sums of the real and imaginary parts of X * F, one bin per
//     64-bit lane) and round_pack(re, im, half, q, up) = pack(srl64(re + half, q),
//     srl64(im + half, q)) (up = 32 - q, for a tier that shifts the imaginary parts up instead);
//   Half: the Ops of the narrower step after the whole steps (void where the tier has none);
//   load1 and acc1: one bin in the low lanes (the narrowest Ops only).
#pragma once

#include <cstdint>
#include <type_traits>

#include "binaural/front_kernels.h"

namespace ambifix::binaural::simd {

// The counts and constants of the rounding by q, in the forms the shifts take; a narrower
// tier's from the low lanes of a wider one's.
template <class Ops>
struct Rounding {
  typename Ops::V half, down;
  typename Ops::Count q, up;
  explicit Rounding(uint32_t qq)
      : half(Ops::splat64(int64_t{1} << (qq - 1))),
        down(Ops::splat64((int64_t{1} << (qq - 1)) - 1)),
        q(Ops::count(qq)),
        up(Ops::count(32 - qq)) {}
  template <class Wide>
  explicit Rounding(const Rounding<Wide> &w)
      : half(Wide::low(w.half)), down(Wide::low(w.down)), q(w.q), up(w.up) {}
};

template <class Ops>
void shift(int32_t *dst, const int32_t *src, uint32_t n, uint32_t s) {
  const auto c = Ops::count(s);
  uint32_t i = 0;
  for (; i + Ops::W <= n; i += Ops::W) Ops::store(dst + i, Ops::sra(Ops::load(src + i), c));
  ref::shift(dst + i, src + i, n - i, s);
}

// f0 + f1 is zero in every lane, and no lane of f0 is -2^31.
template <class Ops>
bool is_negation(const int32_t *f0, const int32_t *f1, uint32_t n) {
  auto acc = Ops::zero();
  uint32_t i = 0;
  for (; i + Ops::W <= n; i += Ops::W) acc = Ops::is_zero_or(acc, Ops::load(f0 + i), Ops::load(f1 + i));
  return Ops::all_zero(acc) && ref::is_negation(f0 + i, f1 + i, n - i);
}

// One step of W / 2 bins of each two-ear kernel at bin k.
template <class Ops>
[[gnu::always_inline]] inline void pair_step(const int32_t *x, const int32_t *f0, const int32_t *f1,
                                             int32_t *e0, int32_t *e1, uint32_t k, const Rounding<Ops> &r) {
  const auto xv = Ops::load(x + 2 * k);
  typename Ops::V re, im;
  Ops::sums(xv, Ops::load(f0 + 2 * k), re, im);
  Ops::acc(e0 + 2 * k, Ops::round_pack(re, im, r.half, r.q, r.up));
  Ops::sums(xv, Ops::load(f1 + 2 * k), re, im);
  Ops::acc(e1 + 2 * k, Ops::round_pack(re, im, r.half, r.q, r.up));
}
template <class Ops>
[[gnu::always_inline]] inline void same_step(const int32_t *x, const int32_t *f0, int32_t *e0, int32_t *e1,
                                             uint32_t k, const Rounding<Ops> &r) {
  typename Ops::V re, im;
  Ops::sums(Ops::load(x + 2 * k), Ops::load(f0 + 2 * k), re, im);
  const auto p = Ops::round_pack(re, im, r.half, r.q, r.up);
  Ops::acc(e0 + 2 * k, p);
  Ops::acc(e1 + 2 * k, p);
}
template <class Ops>
[[gnu::always_inline]] inline void neg_step(const int32_t *x, const int32_t *f0, int32_t *e0, int32_t *e1,
                                            uint32_t k, const Rounding<Ops> &r) {
  const auto zero = Ops::zero();
  typename Ops::V re, im;
  Ops::sums(Ops::load(x + 2 * k), Ops::load(f0 + 2 * k), re, im);
  Ops::acc(e0 + 2 * k, Ops::round_pack(re, im, r.half, r.q, r.up));
  Ops::acc(e1 + 2 * k, Ops::round_pack(Ops::sub64(zero, re), Ops::sub64(zero, im), r.half, r.q, r.up));
}

// Whole steps, then one narrower step where the tier has one, then rest(k, r) with the bins
// done and the narrowest rounding.
template <class Ops, class Step, class HalfStep, class Rest>
[[gnu::always_inline]] inline void steps(uint32_t n, uint32_t q, Step step, HalfStep half_step, Rest rest) {
  constexpr uint32_t B = Ops::W / 2;
  const Rounding<Ops> r(q);
  uint32_t k = 0;
  for (; k + B <= n; k += B) step(k, r);
  if constexpr (!std::is_void_v<typename Ops::Half>) {
    using H = typename Ops::Half;
    const Rounding<H> h(r);
    if (k + H::W / 2 <= n) {
      half_step(k, h);
      k += H::W / 2;
    }
    rest(k, h);
  } else {
    rest(k, r);
  }
}

template <class Ops>
void mac_pair(const int32_t *x, const int32_t *f0, const int32_t *f1, int32_t *e0, int32_t *e1, uint32_t n,
              uint32_t q) {
  steps<Ops>(
      n, q, [&](uint32_t k, const auto &r) { pair_step<Ops>(x, f0, f1, e0, e1, k, r); },
      [&](uint32_t k, const auto &r) { pair_step<typename Ops::Half>(x, f0, f1, e0, e1, k, r); },
      [&](uint32_t k, const auto &) {
        ref::mac_pair(x + 2 * k, f0 + 2 * k, f1 + 2 * k, e0 + 2 * k, e1 + 2 * k, n - k, q);
      });
}

template <class Ops>
void mac_same(const int32_t *x, const int32_t *f0, const int32_t *f1, int32_t *e0, int32_t *e1, uint32_t n,
              uint32_t q) {
  steps<Ops>(
      n, q, [&](uint32_t k, const auto &r) { same_step<Ops>(x, f0, e0, e1, k, r); },
      [&](uint32_t k, const auto &r) { same_step<typename Ops::Half>(x, f0, e0, e1, k, r); },
      [&](uint32_t k, const auto &) {
        ref::mac_same(x + 2 * k, f0 + 2 * k, f1 + 2 * k, e0 + 2 * k, e1 + 2 * k, n - k, q);
      });
}

template <class Ops>
void mac_neg(const int32_t *x, const int32_t *f0, const int32_t *f1, int32_t *e0, int32_t *e1, uint32_t n,
             uint32_t q) {
  steps<Ops>(
      n, q, [&](uint32_t k, const auto &r) { neg_step<Ops>(x, f0, e0, e1, k, r); },
      [&](uint32_t k, const auto &r) { neg_step<typename Ops::Half>(x, f0, e0, e1, k, r); },
      [&](uint32_t k, const auto &) {
        ref::mac_neg(x + 2 * k, f0 + 2 * k, f1 + 2 * k, e0 + 2 * k, e1 + 2 * k, n - k, q);
      });
}

// W / 2 bins (one with One) through every channel with the ear sums in registers: equal pairs
// add one rounding for both ears, negated pairs their rounding to ear 0 and take the rounding
// of the negated sum, -((s + 2^(q-1) - 1) >> q), from ear 1. The roundings of the real and
// imaginary parts add up in the low halves of 64-bit lanes and are packed once per step.
template <class Ops, bool One = false>
[[gnu::always_inline]] inline void multi_step(const MacSet &set, int32_t *e0, int32_t *e1, uint32_t k,
                                              const Rounding<Ops> &r) {
  const auto load = [](const int32_t *p) {
    if constexpr (One)
      return Ops::load1(p);
    else
      return Ops::load(p);
  };
  const auto acc = [](int32_t *e, typename Ops::V v) {
    if constexpr (One)
      Ops::acc1(e, v);
    else
      Ops::acc(e, v);
  };
  const uint32_t same = set.same, neg = set.neg, stride = set.stride;
  const int32_t *const *fs = set.f_same;
  const int32_t *const *fn = set.f_neg;
  auto sr = Ops::zero(), si = sr, dr = sr, di = sr;
  const int32_t *px = set.x_same + 2 * k;
  for (uint32_t c = 0; c < same; ++c, px += stride) {
    typename Ops::V re, im;
    Ops::sums(load(px), load(fs[c] + 2 * k), re, im);
    sr = Ops::add64(sr, Ops::srl64(Ops::add64(re, r.half), r.q));
    si = Ops::add64(si, Ops::srl64(Ops::add64(im, r.half), r.q));
  }
  dr = Ops::sub64(dr, sr);
  di = Ops::sub64(di, si);
  px = set.x_neg + 2 * k;
  for (uint32_t c = 0; c < neg; ++c, px += stride) {
    typename Ops::V re, im;
    Ops::sums(load(px), load(fn[c] + 2 * k), re, im);
    sr = Ops::add64(sr, Ops::srl64(Ops::add64(re, r.half), r.q));
    si = Ops::add64(si, Ops::srl64(Ops::add64(im, r.half), r.q));
    dr = Ops::add64(dr, Ops::srl64(Ops::add64(re, r.down), r.q));
    di = Ops::add64(di, Ops::srl64(Ops::add64(im, r.down), r.q));
  }
  // Ear 0 adds S + N; ear 1 started from -S and takes away the negated pairs' part.
  acc(e0 + 2 * k, Ops::pack(sr, si));
  acc(e1 + 2 * k, Ops::neg32(Ops::pack(dr, di)));
}

// The same for the narrower steps after the whole ones (W / 2 bins, one with One): each
// channel's rounding is packed on its own and the ears' parts add up in 32 bits, which with
// so few bins costs less than carrying the 64-bit sums.
template <class Ops, bool One = false>
[[gnu::always_inline]] inline void multi_tail(const MacSet &set, int32_t *e0, int32_t *e1, uint32_t k,
                                              const Rounding<Ops> &r) {
  const auto load = [](const int32_t *p) {
    if constexpr (One)
      return Ops::load1(p);
    else
      return Ops::load(p);
  };
  auto s = Ops::zero(), a = s, d = s;
  const int32_t *px = set.x_same + 2 * k;
  for (uint32_t c = 0; c < set.same; ++c, px += set.stride) {
    typename Ops::V re, im;
    Ops::sums(load(px), load(set.f_same[c] + 2 * k), re, im);
    s = Ops::add32(s, Ops::round_pack(re, im, r.half, r.q, r.up));
  }
  px = set.x_neg + 2 * k;
  for (uint32_t c = 0; c < set.neg; ++c, px += set.stride) {
    typename Ops::V re, im;
    Ops::sums(load(px), load(set.f_neg[c] + 2 * k), re, im);
    a = Ops::add32(a, Ops::round_pack(re, im, r.half, r.q, r.up));
    d = Ops::add32(d, Ops::round_pack(re, im, r.down, r.q, r.up));
  }
  if constexpr (One) {
    Ops::acc1(e0 + 2 * k, Ops::add32(s, a));
    Ops::acc1(e1 + 2 * k, Ops::sub32(s, d));
  } else {
    Ops::acc(e0 + 2 * k, Ops::add32(s, a));
    Ops::acc(e1 + 2 * k, Ops::sub32(s, d));
  }
}

template <class Ops>
void mac_multi(const MacSet &in, int32_t *e0, int32_t *e1, uint32_t n, uint32_t q) {
  // A copy the ears' stores cannot alias, so its fields stay in registers across the steps.
  const MacSet set = in;
  steps<Ops>(
      n, q, [&](uint32_t k, const auto &r) { multi_step<Ops>(set, e0, e1, k, r); },
      [&](uint32_t k, const auto &r) { multi_tail<typename Ops::Half>(set, e0, e1, k, r); },
      // The last odd bin in the narrowest vectors.
      [&](uint32_t k, const auto &r) {
        if (k == n) return;
        if constexpr (std::is_void_v<typename Ops::Half>)
          multi_step<Ops, true>(set, e0, e1, k, r);
        else
          multi_tail<typename Ops::Half, true>(set, e0, e1, k, r);
      });
}

}  // namespace ambifix::binaural::simd
