// Exact 128-bit two's-complement arithmetic for the reference models (ARM32 has no __int128).
#pragma once

#include <cstdint>

namespace binaural_test {

// Holds a 128-bit two's-complement number as two unsigned 64-bit halves, so sums and negations
// wrap without signed overflow. Values enter by sign extension from 64 bits, are combined and
// shifted, and leave either truncated or clamped to 32 bits.
struct Wide {
  uint64_t lo = 0, hi = 0;

  static Wide of(int64_t v) { return {static_cast<uint64_t>(v), v < 0 ? ~uint64_t{0} : 0}; }
  static Wide product(int32_t a, int32_t b) { return of(int64_t{a} * int64_t{b}); }
  Wide operator+(Wide b) const {
    Wide r{lo + b.lo, hi + b.hi};
    // A wrapped low sum is smaller than its addend: 2^64 - 1 plus 1 gives 0, so one carries into
    // hi.
    if (r.lo < lo) ++r.hi;
    return r;
  }
  Wide operator-() const { return Wide{~lo, ~hi} + of(1); }
  Wide operator-(Wide b) const { return *this + -b; }
  bool negative() const { return (hi >> 63) != 0; }
  // Arithmetic shift right by 0 .. 127.
  Wide sar(int k) const {
    // Without this return, k = 0 would shift hi left by 64 below, which is undefined.
    if (k == 0) return *this;
    const uint64_t fill = negative() ? ~uint64_t{0} : 0;
    if (k >= 64) return {k == 64 ? hi : static_cast<uint64_t>(static_cast<int64_t>(hi) >> (k - 64)), fill};
    return {(lo >> k) | (hi << (64 - k)), static_cast<uint64_t>(static_cast<int64_t>(hi) >> k)};
  }
  // Shift left by 0 .. 63 (the tests keep values far below 2^127).
  Wide shl(int k) const {
    if (k == 0) return *this;
    return {lo << k, (hi << k) | (lo >> (64 - k))};
  }
  int32_t low32() const { return static_cast<int32_t>(static_cast<uint32_t>(lo)); }
  int32_t sat32() const {
    // The value fits in 64 bits only when hi repeats the sign bit of lo.
    const bool fits_hi = hi == (static_cast<int64_t>(lo) < 0 ? ~uint64_t{0} : 0);
    const auto v = static_cast<int64_t>(lo);
    if (!fits_hi) return negative() ? INT32_MIN : INT32_MAX;
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
  }
};

}  // namespace binaural_test
