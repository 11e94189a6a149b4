// Reference models of the filters, written from their definitions in plain 64-bit modular
// integer arithmetic (the state words and the sums wrap modulo 2^64; products of two 32-bit
// words are exact). Nothing here calls the library.
#pragma once

#include <cstdint>
#include <vector>

namespace filters_model {

using u64 = uint64_t;

inline int64_t s64(u64 v) { return static_cast<int64_t>(v); }  // modular reading
inline u64 m(int64_t v) { return static_cast<u64>(v); }

inline int32_t sat32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}
inline int16_t sat16(int64_t v) {
  if (v > INT16_MAX) return INT16_MAX;
  if (v < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(v);
}
// v times 2^k modulo 2^64 (0 <= k < 64).
inline int64_t times_pow2(int64_t v, int k) { return s64(m(v) << k); }
// floor(v / 2^k) (0 <= k < 64).
inline int64_t floor_div_pow2(int64_t v, int k) {
  const int64_t d = int64_t{1} << k;  // k < 63 in every use
  int64_t q = v / d;
  if (v % d != 0 && v < 0) --q;
  return q;
}

struct Allpass {
  int32_t x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  int32_t step(int32_t x, int32_t c0, int32_t c1, int q) {
    u64 t;
    if (q > 0)
      t = m(times_pow2(x2, q)) + (u64{1} << (q - 1));
    else if (q == 0)
      t = m(x2);
    else
      t = m(floor_div_pow2(x2, -q));
    t += m(int64_t{c1} * (int64_t{x1} - y1));
    t += m(int64_t{c0} * (int64_t{x} - y2));
    int32_t y;
    if (q > 0)
      y = sat32(floor_div_pow2(s64(t), q));
    else if (q == 0)
      y = sat32(s64(t));
    else
      y = sat32(times_pow2(s64(t), -q));
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// Transposed direct form II; `wide16` selects the 16-bit form's scaling.
struct Biquad {
  int64_t s1 = 0, s2 = 0;
  // One sample of the 32-bit form.
  int32_t step32(int32_t x, const int32_t b[3], const int32_t a[2], int qb, int qa) {
    const int qm = qb > qa ? qb : qa;
    auto pb = [&](int32_t w) { return floor_div_pow2(int64_t{x} * w, 4 + qm - qb); };
    const int sh = qm - 28;
    int32_t y;
    if (sh < 0)
      y = sat32(floor_div_pow2(s64(m(s1) + (u64{1} << (-sh - 1)) + m(pb(b[0]))), -sh));
    else
      y = sat32(times_pow2(s64(m(s1) + m(pb(b[0]))), sh));
    auto pa = [&](int32_t w) { return floor_div_pow2(int64_t{y} * w, 4 + qm - qa); };
    s1 = s64(m(s2) - m(pa(a[0])) + m(pb(b[1])));
    s2 = s64(m(pb(b[2])) - m(pa(a[1])));
    return y;
  }
  // One sample of the 16-bit form.
  int16_t step16(int16_t x, const int32_t b[3], const int32_t a[2], int qb, int qa) {
    const int qm = qb > qa ? qb : qa;
    auto pb = [&](int32_t w) {
      // Low 32 bits of the product, sign-extended.
      int64_t p = (int64_t{x} * w) & 0xFFFFFFFFll;
      if (p >= 0x80000000ll) p -= 0x100000000ll;
      return floor_div_pow2(p, 4 + qm - qb);
    };
    const int sh = qm - 15;
    int32_t v;
    if (sh < 0)
      v = sat32(floor_div_pow2(s64(m(s1) + (u64{1} << (-sh - 1)) + m(pb(b[0]))), -sh));
    else
      v = sat32(times_pow2(s64(m(s1) + m(pb(b[0]))), sh));
    auto pa = [&](int32_t w) { return floor_div_pow2(int64_t{v} * w, 17 + qm - qa); };
    s1 = s64(m(s2) - m(pa(a[0])) + m(pb(b[1])));
    s2 = s64(m(pb(b[2])) - m(pa(a[1])));
    return sat16(floor_div_pow2(sat32(int64_t{v} + 4096), 13));
  }
};

// The cascade of DC-blocking sections; the histories are the model's own.
struct DcBlock {
  std::vector<int32_t> xh, yh;
  explicit DcBlock(int sections) : xh(sections > 0 ? sections : 0), yh(xh.size()) {}
  int32_t step(int32_t x, int16_t r) {
    int32_t v = x;
    for (size_t k = 0; k < xh.size(); ++k) {
      const int32_t d = sat32((int64_t{sat32(int64_t{v} - xh[k])}) * 16384);
      // yh * r / 32768, rounded half up and saturated.
      const int32_t fb = sat32(floor_div_pow2(int64_t{yh[k]} * r + 16384, 15));
      const int32_t w = sat32(int64_t{d} + fb);
      yh[k] = w;
      xh[k] = v;
      v = static_cast<int32_t>(floor_div_pow2(sat32(int64_t{w} + 4096), 14));
    }
    return v;
  }
};

}  // namespace filters_model
