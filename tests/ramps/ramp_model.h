// Independent 64-bit integer models of the ramp arithmetic, written from the published rules.
#pragma once

#include <cstdint>
#include <vector>

namespace ramp_model {

inline int64_t clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }
inline int64_t sat16(int64_t v) { return clamp(v, -32768, 32767); }
inline int64_t sat32(int64_t v) { return clamp(v, INT32_MIN, INT32_MAX); }
// Two's-complement low 32 bits.
inline int32_t wrap32(int64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// Quotient num * 2^q / den truncated towards zero, magnitude capped at 0x7FFFFFFF.
inline int32_t quotient(int64_t num, int64_t den, int q) {
  const int64_t a = num < 0 ? -int64_t{num} : num, b = den < 0 ? -int64_t{den} : den;
  int64_t v = (a << q) / b;
  if (v > INT32_MAX) v = INT32_MAX;
  return static_cast<int32_t>(((num < 0) != (den < 0)) ? -v : v);
}

struct Q15 {
  int32_t step = 0;
  int32_t remaining = 0;
  int32_t target = 0;
};

inline int32_t q15_gain(const Q15 &r) {
  if (r.remaining == 0) return r.target;
  const int32_t v = wrap32((int64_t{r.step} * r.remaining + 0x8000) >> 16);
  return static_cast<int32_t>(sat16(r.target - sat16(v)));
}

// The gain each of n frames gets from a fill (ramp part, then target).
inline std::vector<int32_t> q15_frame_gains(const Q15 &r, int32_t n) {
  std::vector<int32_t> out;
  int64_t m = r.remaining < n ? r.remaining : n;
  int64_t acc = int64_t{q15_gain(r)} * 65536;
  for (int64_t i = 0; i < n; ++i) {
    out.push_back(static_cast<int32_t>(i < m ? (acc >> 16) : r.target));
    if (i < m) acc = sat32(acc + r.step);
  }
  return out;
}

// In place on one buffer when dst == src; element order as the plain loop.
inline void q15_fill(int32_t *dst, const int32_t *src, Q15 &r, int32_t n, int32_t nc) {
  int64_t m = r.remaining < n ? r.remaining : n;
  if (m < 0) m = 0;
  int64_t acc = int64_t{q15_gain(r)} * 65536;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t g = i < m ? (acc >> 16) : r.target;
    for (int64_t c = 0; c < nc; ++c) dst[i * nc + c] = wrap32((int64_t{src[i * nc + c]} * g + 0x4000) >> 15);
    if (i < m) acc = sat32(acc + r.step);
  }
  r.remaining -= static_cast<int32_t>(m);
}

}  // namespace ramp_model
