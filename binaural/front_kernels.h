// Front-filter inner loops: the input shift and the bin products with their accumulation.
#pragma once

#include <cstdint>

#include "ambifix/binaural.h"
#include "support/isa.h"

namespace ambifix::binaural {

// Bins 1 .. n of a spectrum (x, f0, f1, e0, e1 point at bin 1, interleaved re/im int32):
// e0[k] += X[k] * F0[k] and e1[k] += X[k] * F1[k], each part (exact 64-bit sum of products +
// 2^(q-1)) >> q truncated to 32 bits; the additions wrap. 1 <= q <= 32.
using BinMacFn = void (*)(const int32_t *x, const int32_t *f0, const int32_t *f1, int32_t *e0, int32_t *e1,
                          uint32_t n, uint32_t q);
// Several spectra at once into the same two ears: channels c < same of the set weigh by f_same[c]
// for both ears; channels c < neg by f_neg[c] for ear 0 and by its exact negation for ear 1.
// Spectrum c of each kind starts at x_same + c * stride (x_neg + c * stride); every pointer
// is at bin 1. Per bin and ear the result equals the one-channel kernels run in turn.
struct MacSet {
  const int32_t *x_same, *x_neg;
  const int32_t *const *f_same;
  const int32_t *const *f_neg;
  uint32_t same, neg, stride;
};
using MultiMacFn = void (*)(const MacSet &set, int32_t *e0, int32_t *e1, uint32_t n, uint32_t q);
// The real gains of DC and Nyquist (x[0] and x[ny], filter elements 0 and 1), truncated and
// saturated: acc[0] += sat((x[0] f0[0]) >> q), acc[1] += sat((x[ny] f0[1]) >> q), acc[2] and
// acc[3] the same with f1; the additions wrap. q <= 63.
using EndsFn = void (*)(const int32_t *x, uint32_t ny, const int32_t *f0, const int32_t *f1, uint32_t q,
                        uint32_t *acc);
// dst[i] = src[i] >> s (arithmetic), i < n.
using ShiftFn = void (*)(int32_t *dst, const int32_t *src, uint32_t n, uint32_t s);
// Whether f1[i] = -f0[i] exactly for i < n (false where f0 holds -2^31, which has no negation).
using NegationFn = bool (*)(const int32_t *f0, const int32_t *f1, uint32_t n);

struct FrontKernels {
  ShiftFn shift;
  BinMacFn mac_pair;  // any two filters
  BinMacFn mac_same;  // f1 holds the same values as f0
  BinMacFn mac_neg;   // f1 is the exact negation of f0 (no -2^31 in f0)
  NegationFn is_negation;
  MultiMacFn mac_multi;  // many same and negated channels, the ears read and written once
  EndsFn ends;
};

// The table of a tier (the scalar one where the tier has none), and the active tier's
// (binaural/dispatch.cpp picks).
const FrontKernels &front_kernels_for(Isa isa);
const FrontKernels &front_kernels();

// How the second filter of a pair relates to the first, over count int32 values.
enum class PairRelation { distinct, same, negated };
PairRelation pair_relation(const int32_t *f0, const int32_t *f1, uint32_t count,
                           const FrontKernels &kernels = front_kernels());
// The relation of a pair of the built-in ambisonic set, known without a scan: true with *rel
// set when f0 and f1 are filters P and Q of one pair of hrtf_kemar_amb_rfft256 (constant data,
// Q = P for m >= 0 and Q = -P for m < 0 over elements 1 .. 127), false for any other pointers.
inline bool builtin_pair_relation(const int32_t *f0, const int32_t *f1, PairRelation *rel) {
  constexpr uintptr_t kPairBytes = 512 * sizeof(int32_t), kPairs = 25;
  // Bit j set where pair j has m >= 0 (j = l^2 + l + m).
  constexpr uint32_t kSame = [] {
    uint32_t mask = 0;
    for (uint32_t l = 0; l * l < kPairs; ++l)
      for (uint32_t j = l * l + l; j <= l * l + 2 * l && j < kPairs; ++j) mask |= 1u << j;
    return mask;
  }();
  const uintptr_t offset =
      reinterpret_cast<uintptr_t>(f0) - reinterpret_cast<uintptr_t>(hrtf_kemar_amb_rfft256);
  // One unsigned compare covers both ends of the table.
  if (offset >= kPairs * kPairBytes || offset % kPairBytes != 0 || f1 != f0 + 256) return false;
  *rel = (kSame >> (offset / kPairBytes)) & 1 ? PairRelation::same : PairRelation::negated;
  return true;
}

// Scalar steps, shared by the vector forms for their tails.
namespace ref {
AMBIFIX_TIER_TABLE FrontKernels kFrontKernels;
void shift(int32_t *dst, const int32_t *src, uint32_t n, uint32_t s);
bool is_negation(const int32_t *f0, const int32_t *f1, uint32_t n);
void mac_pair(const int32_t *x, const int32_t *f0, const int32_t *f1, int32_t *e0, int32_t *e1, uint32_t n,
              uint32_t q);
void mac_same(const int32_t *x, const int32_t *f0, const int32_t *f1, int32_t *e0, int32_t *e1, uint32_t n,
              uint32_t q);
void mac_neg(const int32_t *x, const int32_t *f0, const int32_t *f1, int32_t *e0, int32_t *e1, uint32_t n,
             uint32_t q);
void mac_multi(const MacSet &set, int32_t *e0, int32_t *e1, uint32_t n, uint32_t q);
void ends(const int32_t *x, uint32_t ny, const int32_t *f0, const int32_t *f1, uint32_t q, uint32_t *acc);
}  // namespace ref

// The vector tables, each defined in the file built for its tier.
#if defined(AMBIFIX_TIER_X86)
namespace sse41 {
AMBIFIX_TIER_TABLE FrontKernels kFrontKernels;
}
namespace avx2 {
AMBIFIX_TIER_TABLE FrontKernels kFrontKernels;
}
#endif
#if defined(AMBIFIX_TIER_NEON)
namespace neon {
AMBIFIX_TIER_TABLE FrontKernels kFrontKernels;
}
#endif

}  // namespace ambifix::binaural
