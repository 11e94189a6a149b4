// An independent integer model of the 32-bit transforms, written from their arithmetic rules
// with exact 64-bit intermediates, for bit-exact comparison with the library.
#pragma once

#include <cstdint>
#include <vector>

namespace fft_model {

// Selects both direction and overflow rule. Forward saturates its sums; scaled and wrap are
// inverse kinds, the first halving each sum and the second keeping it modulo 2^32.
enum class Kind { forward, scaled, wrap };

inline int32_t sat(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}
// Negates in 64 bits because -INT32_MIN does not fit in 32; it becomes INT32_MAX, whatever the
// kind.
inline int32_t neg(int32_t a) { return sat(-static_cast<int64_t>(a)); }
// Round to nearest Q31 product of the exact value 2 a t / 2^32.
// (2 a t + 2^31) / 2^32 = (a t + 2^30) / 2^31, which fits 64 bits even for a = t = -2^31.
inline int32_t rm(int32_t a, int32_t t) {
  // Halves round upwards: with t = 2^30, a = 3 gives 2 and a = -3 gives -1. Saturation matters
  // only for a = t = -2^31, where the shifted value is 2^31.
  return sat((static_cast<int64_t>(a) * t + (int64_t{1} << 30)) >> 31);
}
inline int32_t add(Kind k, int32_t a, int32_t b) {
  const int64_t s = static_cast<int64_t>(a) + b;
  if (k == Kind::forward) return sat(s);
  // The shift floors, so 3 + 4 gives 3 and -3 - 4 gives -4. The halved sum always fits in 32 bits.
  if (k == Kind::scaled) return static_cast<int32_t>(s >> 1);
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(s)));
}
inline int32_t sub(Kind k, int32_t a, int32_t b) {
  const int64_t s = static_cast<int64_t>(a) - b;
  if (k == Kind::forward) return sat(s);
  if (k == Kind::scaled) return static_cast<int32_t>(s >> 1);
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(s)));
}

struct C {
  int32_t re, im;
  bool operator==(const C &) const = default;
};

// Each of the four products is rounded before the pairs are combined, so rounding once after the
// sum would not be bit-exact. The combination saturates even for the wrap kind.
inline C mul(C x, C t, bool conj) {
  if (conj) t.im = neg(t.im);
  return {sat(static_cast<int64_t>(rm(x.re, t.re)) - rm(x.im, t.im)),
          sat(static_cast<int64_t>(rm(x.im, t.re)) + rm(x.re, t.im))};
}

inline void butterfly(Kind k, C *p[4], const int32_t *tw, int group) {
  const bool inv = k != Kind::forward;
  // The inputs are copied first because the results go back through the same pointers.
  const C p0 = *p[0], p1 = *p[1], p2 = *p[2], p3 = *p[3];
  const C s01{add(k, p0.re, p1.re), add(k, p0.im, p1.im)};
  const C s23{add(k, p2.re, p3.re), add(k, p2.im, p3.im)};
  const C a{sub(k, p0.re, p1.re), sub(k, p0.im, p1.im)};
  const C b{sub(k, p2.re, p3.re), sub(k, p2.im, p3.im)};
  // Each group owns three complex twiddles, six words, which are applied to outputs 1, 2 and 3 in
  // that order.
  const int32_t *g = tw + 6 * group;
  const C ta{g[0], g[1]}, tb{g[2], g[3]}, tc{g[4], g[5]};
  C vA_uA, vC_uC;
  if (!inv) {
    // This is i * a + b and the next line i * a - b; the inverse branch uses -i * a instead. The
    // negation saturates before the sum is formed, which shows when the component is INT32_MIN.
    vA_uA = {add(k, neg(a.im), b.re), add(k, a.re, b.im)};
    vC_uC = {sub(k, neg(a.im), b.re), sub(k, a.re, b.im)};
  } else {
    vA_uA = {add(k, a.im, b.re), add(k, neg(a.re), b.im)};
    vC_uC = {sub(k, a.im, b.re), sub(k, neg(a.re), b.im)};
  }
  *p[0] = {add(k, s01.re, s23.re), add(k, s01.im, s23.im)};
  *p[2] = mul({sub(k, s01.re, s23.re), sub(k, s01.im, s23.im)}, tb, inv);
  *p[1] = mul(vA_uA, ta, inv);
  *p[3] = mul(vC_uC, tc, inv);
}

inline uint32_t reverse(uint32_t v, int bits) {
  uint32_t r = 0;
  for (int b = 0; b < bits; ++b) r |= ((v >> b) & 1u) << (bits - 1 - b);
  return r;
}

inline int log2i(int n) {
  int m = 0;
  while ((1 << m) < n) ++m;
  return m;
}

// Stage functions on vectors of complex values.
inline void first_stage(Kind k, const std::vector<C> &in, const int32_t *tw, std::vector<C> &out, int m) {
  const int n = static_cast<int>(in.size());
  for (int i = 0; i < n / 4; ++i) {
    // Taking the quarters in the order 0, 2, 1, 3 completes the bit reversal within each output
    // block of four.
    C v[4] = {in[i], in[i + n / 2], in[i + n / 4], in[i + 3 * n / 4]};
    C *p[4] = {&v[0], &v[1], &v[2], &v[3]};
    // Since i < n / 4, its top two bits are zero and r is a multiple of 4. For n = 16 and i = 1, r
    // is 8: points 1, 9, 5 and 13 go to 8 to 11 with twiddle group 2.
    const uint32_t r = reverse(static_cast<uint32_t>(i), m);
    butterfly(k, p, tw, static_cast<int>(r >> 2));
    for (int q = 0; q < 4; ++q) out[r + q] = v[q];
  }
}

// Requires 4 * span * groups to equal the vector length. All butterflies of one group share its
// twiddles.
inline void radix4_stage(Kind k, std::vector<C> &d, const int32_t *tw, int span, int groups) {
  for (int j = 0; j < groups; ++j)
    for (int o = 0; o < span; ++o) {
      const int base = 4 * span * j + o;
      C *p[4] = {&d[base], &d[base + span], &d[base + 2 * span], &d[base + 3 * span]};
      butterfly(k, p, tw, j);
    }
}

inline void radix2_stage(Kind k, std::vector<C> &d, int n) {
  for (int i = 0; i < n / 2; ++i) {
    const C a = d[i], b = d[i + n / 2];
    d[i] = {add(k, a.re, b.re), add(k, a.im, b.im)};
    d[i + n / 2] = {sub(k, a.re, b.re), sub(k, a.im, b.im)};
  }
}

inline std::vector<C> complex_fft(Kind k, const std::vector<C> &in, const int32_t *tw) {
  const int n = static_cast<int>(in.size());
  const int m = log2i(n);
  std::vector<C> out(n);
  first_stage(k, in, tw, out, m);
  // For n = 128, m is 7: the first stage is followed by span 4 with 8 groups and span 16 with 2,
  // and the radix-2 stage joins the remaining two halves of 64.
  for (int s = 0, span = 4, g = n / 16; s < m / 2 - 1; ++s, span *= 4, g /= 4)
    radix4_stage(k, out, tw, span, g);
  if (m & 1) radix2_stage(k, out, n);
  return out;
}

// Split (forward) or merge (inverse) of a buffer of N / 2 + 1 bins, in place.
inline void real_step(Kind k, std::vector<C> &b, int N, const int32_t *rtw, int s) {
  const int h = N / 2;
  // Bins 0 and N / 2 are purely real, so both come out of, or go back into, the single complex
  // value b[0].
  if (k == Kind::forward) {
    const C z = b[0];
    b[0] = {sat(static_cast<int64_t>(z.re) + z.im), 0};
    b[h] = {sat(static_cast<int64_t>(z.re) - z.im), 0};
  } else {
    const int32_t x0 = b[0].re, xn = b[h].re;
    b[0] = {add(k, x0, xn), sub(k, x0, xn)};
  }
  // The forward kind also halves here, although its butterflies saturate without halving.
  const Kind half = k == Kind::wrap ? Kind::wrap : Kind::scaled;
  // At kk = N / 4 both indices name the same bin, and the later write to b[kk] is the one that
  // stays.
  for (int kk = 1; kk <= N / 4; ++kk) {
    const C z = b[kk], mm{b[h - kk].re, neg(b[h - kk].im)};
    const C fe{add(half, z.re, mm.re), add(half, z.im, mm.im)};
    const C fo{sub(half, z.re, mm.re), sub(half, z.im, mm.im)};
    // The table starts at the entry for bin 1, hence the -1; with stride s = 2, bin 1 reads entry
    // 1.
    const int e = kk * s - 1;
    const C t = mul(fo, {rtw[2 * e], rtw[2 * e + 1]}, k != Kind::forward);
    b[h - kk] = {sat(static_cast<int64_t>(fe.re) + t.re), neg(sat(static_cast<int64_t>(fe.im) + t.im))};
    b[kk] = {sat(static_cast<int64_t>(fe.re) - t.re), sat(static_cast<int64_t>(fe.im) - t.im)};
  }
}

inline std::vector<C> to_complex(const int32_t *p, int n) {
  std::vector<C> v(n);
  for (int i = 0; i < n; ++i) v[i] = {p[2 * i], p[2 * i + 1]};
  return v;
}
inline std::vector<int32_t> to_ints(const std::vector<C> &v) {
  std::vector<int32_t> o;
  for (const C &c : v) {
    o.push_back(c.re);
    o.push_back(c.im);
  }
  return o;
}

// Forward real transform: N samples to N / 2 + 1 bins (N + 2 int32).
inline std::vector<int32_t> real_fft(const std::vector<int32_t> &x, const int32_t *tw, const int32_t *rtw,
                                     int s) {
  const int N = static_cast<int>(x.size());
  std::vector<C> z = complex_fft(Kind::forward, to_complex(x.data(), N / 2), tw);
  // Makes room for bin N / 2, which the split fills from b[0].
  z.resize(N / 2 + 1);
  real_step(Kind::forward, z, N, rtw, s);
  return to_ints(z);
}

// Inverse real transform: N / 2 + 1 bins to N samples.
inline std::vector<int32_t> real_ifft(Kind k, const std::vector<int32_t> &freq, const int32_t *tw,
                                      const int32_t *rtw, int s) {
  const int N = static_cast<int>(freq.size()) - 2;
  std::vector<C> b = to_complex(freq.data(), N / 2 + 1);
  real_step(k, b, N, rtw, s);
  // The top bin has already been folded into b[0], so it is dropped before the complex transform.
  b.resize(N / 2);
  return to_ints(complex_fft(k, b, tw));
}

}  // namespace fft_model
