// An independent model of the 16-bit transforms, written from their arithmetic rules with
// plain 64-bit intermediates: point-index bit reversal and butterflies indexed by point.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace model16 {

inline int32_t sat32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}
// Wraps instead of saturating: 40000 becomes -25536.
inline int16_t w16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }
// For 16-bit operands only -32768 * -32768 saturates, as the doubled product is 2^31.
inline int32_t L(int32_t a, int32_t b) { return sat32(2 * int64_t{a} * b); }
inline int16_t R(int32_t v) { return static_cast<int16_t>(sat32(int64_t{v} + 32768) >> 16); }
inline int32_t A(int32_t a, int32_t b) { return sat32(int64_t{a} + b); }
inline int32_t S(int32_t a, int32_t b) { return sat32(int64_t{a} - b); }
inline int32_t Neg(int32_t v) { return sat32(-int64_t{v}); }
inline int32_t h(int32_t v) { return v >> 1; }
// Wraps to 16 bits and places the result in the upper half; the shift is done unsigned so that
// negative values are well defined.
inline int32_t D(int64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(w16(v))) << 16);
}
// The wrap comes before the halving, so 40000 gives -12768 and not 20000.
inline int16_t half(int64_t v) { return static_cast<int16_t>(w16(v) >> 1); }

// The cosine table from its rule.
inline std::vector<int16_t> cos_table() {
  std::vector<int16_t> t(512);
  const long double pi = 3.141592653589793238462643383279502884L;
  for (int i = 0; i < 512; ++i) {
    long double v = std::floor(32768.0L * std::cos(2.0L * pi * i / 512.0L) + 0.5L);
    if (v > 32767) v = 32767;
    t[i] = static_cast<int16_t>(v);
  }
  // The rule alone gives -32768 for cos(pi); the table holds -32767 there, mirroring the clamped
  // entry 0.
  t[256] = -32767;
  return t;
}

inline const std::vector<int16_t> &table() {
  static const std::vector<int16_t> t = cos_table();
  return t;
}

inline int log2i(int n) {
  int m = 0;
  while ((1 << m) < n) ++m;
  return m;
}

// Complex transform of size words (P = size / 2 points) with `stages` radix-2 stages.
inline void c_fft(std::vector<int16_t> &d, int stages, bool forward) {
  const int size = static_cast<int>(d.size()), P = size / 2, bits = log2i(P);
  std::vector<int16_t> r(size);
  for (int p = 0; p < P; ++p) {
    int q = 0;
    for (int b = 0; b < bits; ++b) q |= ((p >> b) & 1) << (bits - 1 - b);
    // Real and imaginary words move together, since the reversal works on point indices and not on
    // words.
    r[2 * q] = d[2 * p];
    r[2 * q + 1] = d[2 * p + 1];
  }
  d = r;
  const auto &T = table();
  for (int s = 0; s < stages; ++s) {
    const int h2 = 1 << s;  // points per half block
    for (int base = 0; base < P; base += 2 * h2)
      for (int p = 0; p < h2; ++p) {
        // The table spans one full turn in 512 steps. At s = 2, p = 1 gives t = 64, an eighth of a
        // turn.
        const int t = p * (256 >> s);
        // Three quarters of a turn further along, the cosine equals the sine of t.
        const int cs = T[t], sn = T[(t + 384) % 512];
        const int y = 2 * (base + p), x = 2 * (base + p + h2);
        const int yr = d[y], yi = d[y + 1], xr = d[x], xi = d[x + 1];
        // Forward halves each output at every stage; the inverse uses the conjugate twiddle and
        // wraps without halving.
        if (forward) {
          const int ur = R(S(L(xr, cs), L(xi, sn))), ui = R(A(L(xi, cs), L(xr, sn)));
          d[x] = half(yr - ur);
          d[x + 1] = half(yi - ui);
          d[y] = half(yr + ur);
          d[y + 1] = half(yi + ui);
        } else {
          const int32_t sr = A(L(xr, cs), L(xi, sn)), si = S(L(xi, cs), L(xr, sn));
          // Negating before rounding changes how ties fall. With xr = 16384 and xi = 0, sr is 2^30
          // - 2^15: R(sr) is 16384, but nr is -16383, so 16383 is added to yr.
          if (t == 0) {
            const int nr = R(static_cast<int32_t>(-static_cast<uint32_t>(sr)));
            const int ni = R(static_cast<int32_t>(-static_cast<uint32_t>(si)));
            d[x] = w16(yr + nr);
            d[x + 1] = w16(yi + ni);
            d[y] = w16(yr - nr);
            d[y + 1] = w16(yi - ni);
          } else {
            const int ur = R(sr), ui = R(si);
            d[x] = w16(yr - ur);
            d[x + 1] = w16(yi - ui);
            d[y] = w16(yr + ur);
            d[y + 1] = w16(yi + ui);
          }
        }
      }
  }
}

// Real transform of N samples, packed spectrum; bins k and N/2 - k at words 2k and N - 2k.
inline void r_fft(std::vector<int16_t> &d, int stages, bool forward) {
  // Word w = 2k maps to table index k * 512 / N, an angle of k / N turns. N must be a power of two
  // no larger than 256, or the step is wrong.
  const int N = static_cast<int>(d.size()), step = 256 / N;
  const auto &T = table();
  auto c = [&](int w) { return int{T[w * step]}; };
  auto s = [&](int w) { return int{T[(w * step + 384) % 512]}; };
  if (forward) {
    // The forward split needs the finished complex spectrum, while the inverse merges first and
    // transforms last. Words 0 and 1 hold the two real bins, 0 and N / 2.
    c_fft(d, stages, true);
    const int d0 = d[0], d1 = d[1];
    d[0] = w16(d0 + d1);
    d[1] = w16(d0 - d1);
  } else {
    const int d0 = d[0], d1 = d[1];
    d[0] = half(d0 + d1);
    d[1] = half(d0 - d1);
  }
  for (int k = 1; k <= N / 4; ++k) {
    const int i = 2 * k, j = N - 2 * k;
    // All four words are read before any is written, because both bins of the pair are updated in
    // place.
    const int ri = d[i], ii = d[i + 1], rj = d[j], ij = d[j + 1];
    const int32_t a0 = D(rj + ri), b0 = D(ii - ij);
    const int p = w16(ij + ii), q = w16(rj - ri);
    if (forward) {
      const int16_t o0 = R(h(A(a0, S(L(p, c(i)), L(q, s(i))))));
      const int16_t o1 = R(h(A(b0, A(L(q, c(i)), L(p, s(i))))));
      const int16_t o2 = R(h(A(a0, A(L(p, c(j)), L(q, s(j))))));
      // At k = N / 4 the indices i and j coincide, so o2 and o3 overwrite o0 and o1.
      const int16_t o3 = R(h(A(Neg(b0), A(Neg(L(q, c(j))), L(p, s(j))))));
      d[i] = o0;
      d[i + 1] = o1;
      d[j] = o2;
      d[j + 1] = o3;
    } else {
      // Here the terms are halved before they are combined, whereas forward halves the finished
      // sum; swapping the two changes low bits and saturation.
      d[i] = R(S(h(a0), A(h(L(p, c(i))), h(L(q, s(i))))));
      d[i + 1] = R(S(h(b0), S(h(L(q, c(i))), h(L(p, s(i))))));
      if (i != j) {
        // Not the same as Neg(b0): when ii - ij is -32768, this wraps back to INT32_MIN, while Neg
        // would give INT32_MAX.
        const int32_t c0 = D(ij - ii);
        const int q2 = w16(ri - rj);
        d[j] = R(S(h(a0), A(h(L(p, c(j))), h(L(q2, s(j))))));
        d[j + 1] = R(S(h(c0), S(h(L(q2, c(j))), h(L(p, s(j))))));
      }
    }
  }
  if (!forward) c_fft(d, stages, false);
}

}  // namespace model16
