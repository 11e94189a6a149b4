// The engine's per-frame kernels written once over a small vector vocabulary. Each vector file
// instantiates them with its own Ops type (defined in that file's ISA namespace), so nothing
// compiled with ISA flags is shared with baseline code. Ops provides: V, W (lanes), load, store,
// splat, add (wrapping), sra2 (arithmetic shift by 2), mul_shift<s>(x, k) = low32((x k) >> s)
// with exact products, rows(p, stride, j) (the four 32-bit words at p + j * stride in each
// 128-bit lane, lane l taking sample j + 4 l), zip_lo/hi32 and zip_lo/hi64 (interleave within
// each 128-bit lane) and store_pairs(out, l, r) (out[2 i] = l[i], out[2 i + 1] = r[i]).
#pragma once

#include <cstdint>

#include "ambifix/engine.h"
#include "engine/kernels.h"

namespace ambifix::engine::simd {

// Channels c .. c + 3 of n samples; the plane pointers live in locals, since the stores could
// alias the pointer table and reloading it would tie each step to the store before it.
template <class Ops>
void group4(int32_t *const *planes, const int32_t *buf, int nc, int n, int c) {
  using V = typename Ops::V;
  constexpr int W = Ops::W;
  int32_t *p0 = planes[c], *p1 = planes[c + 1], *p2 = planes[c + 2], *p3 = planes[c + 3];
  const int32_t *row = buf + c;
  int i = 0;
  for (; i + W <= n; i += W, row += W * nc) {
    // A 4x4 transpose per 128-bit lane: rows are samples, columns channels.
    V r0 = Ops::rows(row, nc, 0), r1 = Ops::rows(row, nc, 1);
    V r2 = Ops::rows(row, nc, 2), r3 = Ops::rows(row, nc, 3);
    const V t0 = Ops::zip_lo32(r0, r1), t1 = Ops::zip_hi32(r0, r1);
    const V t2 = Ops::zip_lo32(r2, r3), t3 = Ops::zip_hi32(r2, r3);
    r0 = Ops::zip_lo64(t0, t2);
    r1 = Ops::zip_hi64(t0, t2);
    r2 = Ops::zip_lo64(t1, t3);
    r3 = Ops::zip_hi64(t1, t3);
    Ops::store(p0 + i, Ops::sra2(r0));
    Ops::store(p1 + i, Ops::sra2(r1));
    Ops::store(p2 + i, Ops::sra2(r2));
    Ops::store(p3 + i, Ops::sra2(r3));
  }
  for (; i < n; ++i, row += nc) {
    p0[i] = row[0] >> 2;
    p1[i] = row[1] >> 2;
    p2[i] = row[2] >> 2;
    p3[i] = row[3] >> 2;
  }
}

template <class Ops>
void deinterleave(int32_t *const *planes, const int32_t *buf, int nc, int n) {
  int c = 0;
  for (; c + 4 <= nc; c += 4) group4<Ops>(planes, buf, nc, n, c);
  // With channels left over, a last group ends at nc and writes a few planes twice with the
  // same values.
  if (c < nc && nc >= 4) return group4<Ops>(planes, buf, nc, n, nc - 4);
  for (; c < nc; ++c) {
    int32_t *p = planes[c];
    for (int i = 0; i < n; ++i) p[i] = buf[i * nc + c] >> 2;
  }
}

template <class Ops>
void accumulate(int32_t *const *bus, const int32_t *const *src, int nc, int n, bool order1) {
  using V = typename Ops::V;
  constexpr int W = Ops::W;
  const V k = Ops::splat(kOrder1Factor);
  for (int c = 0; c < nc; ++c) {
    // Plane pointers in locals: the stores could alias the pointer tables, and reloading them
    // each step ties every step to the store before it.
    const int32_t *s = src[c];
    int32_t *b = bus[c];
    int i = 0;
    if (order1) {
      for (; i + W <= n; i += W)
        Ops::store(b + i, Ops::add(Ops::load(b + i), Ops::template mul_shift<30>(Ops::load(s + i), k)));
    } else {
      for (; i + 2 * W <= n; i += 2 * W) {
        const V v0 = Ops::load(s + i), v1 = Ops::load(s + i + W);
        const V b0 = Ops::load(b + i), b1 = Ops::load(b + i + W);
        Ops::store(b + i, Ops::add(b0, v0));
        Ops::store(b + i + W, Ops::add(b1, v1));
      }
      for (; i + W <= n; i += W) Ops::store(b + i, Ops::add(Ops::load(b + i), Ops::load(s + i)));
    }
    if (i < n) ref::accumulate_tail(b, s, i, n, order1);
  }
}

template <class Ops>
void stereo(int32_t *out, const int32_t *const *rot, int k, int n) {
  using V = typename Ops::V;
  constexpr int W = Ops::W;
  int i = 0;
  for (; i + W <= n; i += W) {
    V l = Ops::splat(0), r = Ops::splat(0);
    for (int c = 0; c < k; ++c) {
      const V x = Ops::load(rot[c] + i);
      l = Ops::add(l, Ops::template mul_shift<31>(x, Ops::splat(STEREO_RENDER_MATRIX_Q31[c])));
      r = Ops::add(r, Ops::template mul_shift<31>(x, Ops::splat(STEREO_RENDER_MATRIX_Q31[25 + c])));
    }
    Ops::store_pairs(out + 2 * i, l, r);
  }
  if (i < n) ref::stereo_tail(out, rot, k, i, n);
}

// dst[0 .. n) = src[0 .. n) in ascending order, safe for dst below src even when they overlap:
// every block is loaded before it is stored and later blocks lie beyond it.
template <class Ops>
void copy_up(int32_t *dst, const int32_t *src, int n) {
  constexpr int W = Ops::W;
  int i = 0;
  for (; i + 2 * W <= n; i += 2 * W) {
    const auto a = Ops::load(src + i), b = Ops::load(src + i + W);
    Ops::store(dst + i, a);
    Ops::store(dst + i + W, b);
  }
  for (; i < n; ++i) dst[i] = src[i];
}

// The window update in vectors, without the calls of the C library's copies.
template <class Ops>
void update_windows(int32_t (*w)[256], const int32_t *const *frame, int count, int f) {
  for (int c = 0; c < count; ++c) {
    copy_up<Ops>(w[c], w[c] + f, 256 - f);
    copy_up<Ops>(w[c] + 256 - f, frame[c], f);
  }
}

}  // namespace ambifix::engine::simd
