// Scalar reference of the front-filter loops.
#include "binaural/front_kernels.h"

#include <cstdint>
#include <cstring>

#include "ambifix/binaural.h"
#include "fixedpoint/primitives.h"

namespace ambifix::binaural {
namespace ref {
namespace {

// Low 32 bits of (s + 2^(q-1)) >> q on the 64-bit sum taken modulo 2^64: they are bits q ..
// q + 31 of the exact sum, so wrapping the sum loses nothing.
inline int32_t round_bits(uint64_t s, uint32_t q) {
  // The shift is logical, but with q at most 32 the zeros it brings in land above bit 31 of the
  // result and the cast drops them. With s = -3 and q = 1, (2^64 - 2) >> 1 ends in 32 one bits,
  // which is -1. q = 0 would make the shift count q - 1 wrap.
  return static_cast<int32_t>(static_cast<uint32_t>((s + (uint64_t{1} << (q - 1))) >> q));
}
// Unsigned because two products of 2^62 add up to 2^63, which overflows int64_t.
inline uint64_t prod(int32_t a, int32_t b) { return static_cast<uint64_t>(int64_t{a} * int64_t{b}); }
inline void acc(int32_t *e, int32_t v) {
  *e = static_cast<int32_t>(static_cast<uint32_t>(*e) + static_cast<uint32_t>(v));
}

}  // namespace

void shift(int32_t *dst, const int32_t *src, uint32_t n, uint32_t s) {
  for (uint32_t i = 0; i < n; ++i) dst[i] = src[i] >> s;
}

bool is_negation(const int32_t *f0, const int32_t *f1, uint32_t n) {
  // The INT32_MIN test must come first, since negating that value overflows.
  for (uint32_t i = 0; i < n; ++i)
    if (f0[i] == INT32_MIN || f1[i] != -f0[i]) return false;
  return true;
}

void mac_pair(const int32_t *x, const int32_t *f0, const int32_t *f1, int32_t *e0, int32_t *e1, uint32_t n,
              uint32_t q) {
  for (uint32_t k = 0; k < 2 * n; k += 2) {
    const int32_t xr = x[k], xi = x[k + 1];
    // Both products are summed before the one rounding; rounding each product on its own could
    // change the last bit.
    acc(&e0[k], round_bits(prod(xr, f0[k]) - prod(xi, f0[k + 1]), q));
    acc(&e0[k + 1], round_bits(prod(xr, f0[k + 1]) + prod(xi, f0[k]), q));
    acc(&e1[k], round_bits(prod(xr, f1[k]) - prod(xi, f1[k + 1]), q));
    acc(&e1[k + 1], round_bits(prod(xr, f1[k + 1]) + prod(xi, f1[k]), q));
  }
}

// The second filter is ignored, so the caller must already know that it equals f0.
void mac_same(const int32_t *x, const int32_t *f0, const int32_t *, int32_t *e0, int32_t *e1, uint32_t n,
              uint32_t q) {
  for (uint32_t k = 0; k < 2 * n; k += 2) {
    const int32_t xr = x[k], xi = x[k + 1];
    const int32_t re = round_bits(prod(xr, f0[k]) - prod(xi, f0[k + 1]), q);
    const int32_t im = round_bits(prod(xr, f0[k + 1]) + prod(xi, f0[k]), q);
    acc(&e0[k], re);
    acc(&e0[k + 1], im);
    acc(&e1[k], re);
    acc(&e1[k + 1], im);
  }
}

// X * (-F) is the negated 64-bit sum; only the rounding differs between the ears.
void mac_neg(const int32_t *x, const int32_t *f0, const int32_t *, int32_t *e0, int32_t *e1, uint32_t n,
             uint32_t q) {
  for (uint32_t k = 0; k < 2 * n; k += 2) {
    const int32_t xr = x[k], xi = x[k + 1];
    const uint64_t re = prod(xr, f0[k]) - prod(xi, f0[k + 1]);
    const uint64_t im = prod(xr, f0[k + 1]) + prod(xi, f0[k]);
    acc(&e0[k], round_bits(re, q));
    acc(&e0[k + 1], round_bits(im, q));
    // Subtracting ear 0's rounded value would differ on ties: with q = 1 and re = 1, ear 0 adds (1
    // + 1) >> 1 = 1, while ear 1 adds (-1 + 1) >> 1 = 0.
    acc(&e1[k], round_bits(0 - re, q));
    acc(&e1[k + 1], round_bits(0 - im, q));
  }
}

void mac_multi(const MacSet &set, int32_t *e0, int32_t *e1, uint32_t n, uint32_t q) {
  for (uint32_t c = 0; c < set.same; ++c)
    mac_same(set.x_same + c * set.stride, set.f_same[c], set.f_same[c], e0, e1, n, q);
  for (uint32_t c = 0; c < set.neg; ++c)
    mac_neg(set.x_neg + c * set.stride, set.f_neg[c], set.f_neg[c], e0, e1, n, q);
}

void ends(const int32_t *x, uint32_t ny, const int32_t *f0, const int32_t *f1, uint32_t q, uint32_t *acc) {
  const auto gain = [q](int64_t v, int32_t f) {
    // With q = 29, 2^30 * 2^30 shifts down to 2^31, one past the int32 range, and is held at 2^31
    // - 1.
    return static_cast<uint32_t>(fx::ARM_s32_saturate_s64((v * f) >> q));
  };
  acc[0] += gain(x[0], f0[0]);
  acc[1] += gain(x[ny], f0[1]);
  acc[2] += gain(x[0], f1[0]);
  acc[3] += gain(x[ny], f1[1]);
}

}  // namespace ref

// The entries are positional, and the three mac kernels before is_negation share one type, so
// swapping them would still compile.
extern constinit const FrontKernels ref::kFrontKernels{
    ref::shift, ref::mac_pair, ref::mac_same, ref::mac_neg, ref::is_negation, ref::mac_multi, ref::ends};

PairRelation pair_relation(const int32_t *f0, const int32_t *f1, uint32_t count,
                           const FrontKernels &kernels) {
  // Equality is tested first, so two all-zero filters count as same although they also negate each
  // other. A count of 0 returns here too, before f0[0] is read.
  if (f0 == f1 || std::memcmp(f0, f1, size_t{count} * sizeof(int32_t)) == 0) return PairRelation::same;
  // The first word decides most distinct pairs before any vector work.
  if (f0[0] == INT32_MIN || f1[0] != -f0[0]) return PairRelation::distinct;
  return kernels.is_negation(f0, f1, count) ? PairRelation::negated : PairRelation::distinct;
}

}  // namespace ambifix::binaural
