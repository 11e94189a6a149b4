// Test-side helpers for the fixed-point reference models: exact floor division, clamping,
// modular wrapping and value generators. Nothing here calls the library.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "testkit/values.h"

namespace fxref {

// floor(a / b) for b > 0.
inline int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}
// floor(a / 2^k) for any k >= 0 (k >= 63 leaves the sign).
inline int64_t floor_pow2(int64_t a, int64_t k) {
  if (k >= 63) return a < 0 ? -1 : 0;
  return floor_div(a, int64_t{1} << k);
}
inline int64_t clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }
inline int64_t clamp32(int64_t v) { return clamp(v, INT32_MIN, INT32_MAX); }
inline int64_t clamp16(int64_t v) { return clamp(v, INT16_MIN, INT16_MAX); }
// v modulo 2^32 read as a signed word.
inline int32_t wrap32(int64_t v) {
  int64_t m = v % 4294967296LL;
  if (m < 0) m += 4294967296LL;
  return m >= 2147483648LL ? static_cast<int32_t>(m - 4294967296LL) : static_cast<int32_t>(m);
}
// v modulo 2^16 read as a signed halfword.
inline int16_t wrap16(int64_t v) {
  int64_t m = v % 65536;
  if (m < 0) m += 65536;
  return static_cast<int16_t>(m >= 32768 ? m - 65536 : m);
}
// The 64-bit value v times 2^k modulo 2^64 (k >= 0), by repeated doubling in unsigned arithmetic.
inline int64_t mul_pow2_mod64(int64_t v, int64_t k) {
  if (k >= 64) return 0;
  uint64_t u = static_cast<uint64_t>(v);
  for (int64_t i = 0; i < k; ++i) u += u;
  return static_cast<int64_t>(u);
}
// v shifted by k as the products define it: left modulo 2^64, or floor division by 2^-k.
inline int64_t shifted(int64_t v, int64_t k) { return k >= 0 ? mul_pow2_mod64(v, k) : floor_pow2(v, -k); }

// Every pair of boundary values, then boundary-heavy random pairs, n pairs at least.
template <class A, class B>
std::vector<std::pair<A, B>> pairs(size_t n, uint64_t seed = ambifix_test::test_seed()) {
  std::vector<std::pair<A, B>> out;
  for (A a : ambifix_test::boundary_values<A>())
    for (B b : ambifix_test::boundary_values<B>()) out.emplace_back(a, b);
  ambifix_test::Rng rng(seed);
  while (out.size() < n) {
    const A a = rng.boundary_heavy<A>();
    out.emplace_back(a, rng.boundary_heavy<B>());
  }
  return out;
}

// A signed shift count: mostly -70..70, sometimes an extreme s32 value.
inline int32_t shift_count(ambifix_test::Rng &rng) {
  if (rng.below(16) == 0) return rng.boundary_heavy<int32_t>();
  return static_cast<int32_t>(rng.range(-70, 70));
}

constexpr size_t kRandomCases = 100000;

}  // namespace fxref

// Stops the current test at the first mismatch, printing the inputs and the seed.
#define FX_EXPECT_SAME(got, want, inputs)                                                             \
  do {                                                                                                \
    const auto fx_got_ = (got);                                                                       \
    const auto fx_want_ = (want);                                                                     \
    if (static_cast<int64_t>(fx_got_) != static_cast<int64_t>(fx_want_)) {                            \
      FAIL() << #got << " = " << +fx_got_ << ", want " << +fx_want_ << " for " << inputs << " (seed " \
             << ambifix_test::test_seed() << ")";                                                     \
    }                                                                                                 \
  } while (0)
