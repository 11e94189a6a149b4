// Rotation kernels written once over a small vector vocabulary. Each vector file instantiates
// them with its own Ops type (defined in that file's ISA namespace), so nothing compiled with
// ISA flags is shared with baseline code. Ops provides: V, W (lanes), load, store, splat,
// mix_add(a, ka, b, kb) = low32((a ka + b kb) >> 31), mix_sub (the difference), neg (wrapping)
// and mix3_sat (three products, shifted and saturated). For the one-pass frame it also
// provides K (a coefficient every lane shares), kload (from memory), kneg, and the mixes with
// K coefficients.
#pragma once

#include <cstdint>
#include <cstring>

#include "ambifix/rotation.h"
#include "rotation/kernels.h"

namespace ambifix::rotation::simd {

template <class Ops>
void rotate_z(int32_t **dst, int32_t **param, int32_t **src, uint32_t order) {
  if (order < 1 || order > 4) return;
  for (uint32_t l = 1; l <= order; ++l) {
    const uint32_t zonal = l * l + l;
    for (uint32_t m = 1; m <= l; ++m) {
      const int32_t *a = src[zonal - m], *b = src[zonal + m];
      const int32_t *c = param[2 * (m - 1)], *s = param[2 * (m - 1) + 1];
      int32_t *da = dst[zonal - m], *db = dst[zonal + m];
      // Pointers that step (rather than one index) let 32-bit ARM use post-incrementing loads.
      for (int t = 0; t < kFrame; t += Ops::W, a += Ops::W, b += Ops::W, c += Ops::W, s += Ops::W) {
        const auto va = Ops::load(a), vb = Ops::load(b);
        const auto vc = Ops::load(c), vs = Ops::load(s);
        Ops::store(da, Ops::mix_sub(va, vc, vb, vs));
        Ops::store(db, Ops::mix_add(vb, vc, va, vs));
        da += Ops::W;
        db += Ops::W;
      }
    }
    std::memcpy(dst[zonal], src[zonal], kFrame * sizeof(int32_t));
  }
}

template <class Ops>
void rotate_y(int32_t **dst, int32_t **src, uint32_t order) {
  if (order < 1 || order > 4) return;
  using V = typename Ops::V;
  // One pass per group of outputs that share inputs: few vectors are live at a time, so nothing
  // spills and the frame stays small (this kernel sits at the bottom of the engine's deepest
  // call chain).
  auto k2 = [](int i) { return Ops::splat(ROT_Y_PARAM_CASE2[i]); };
  auto k3 = [](int i) { return Ops::splat(ROT_Y_PARAM_CASE3[i]); };
  auto k4 = [](int i) { return Ops::splat(ROT_Y_PARAM_CASE4[i]); };
  auto n2 = [](int i) { return Ops::splat(-ROT_Y_PARAM_CASE2[i]); };
  auto n3 = [](int i) { return Ops::splat(-ROT_Y_PARAM_CASE3[i]); };
  auto n4 = [](int i) { return Ops::splat(-ROT_Y_PARAM_CASE4[i]); };
  auto pass = [&](auto body) {
    for (int t = 0; t < kFrame; t += Ops::W)
      body([&](int c) { return Ops::load(src[c] + t); }, [&](int c, V v) { Ops::store(dst[c] + t, v); });
  };
  pass([&](auto in, auto out) {
    const V i2 = in(2);
    out(1, in(1));
    out(2, in(3));
    out(3, Ops::neg(i2));
  });
  if (order < 2) return;
  pass([&](auto in, auto out) {
    const V i4 = in(4), i5 = in(5);
    out(4, Ops::neg(i5));
    out(5, i4);
    out(7, Ops::neg(in(7)));
  });
  {
    const V a = n2(0), b = k2(1), c = k2(0);
    pass([&](auto in, auto out) {
      const V i6 = in(6), i8 = in(8);
      out(6, Ops::mix_add(i6, a, i8, b));
      out(8, Ops::mix_add(i6, b, i8, c));
    });
  }
  if (order < 3) return;
  {
    const V c0 = k3(0), c1 = k3(1), m0 = n3(0);
    pass([&](auto in, auto out) {
      const V i9 = in(9), i11 = in(11);
      out(9, Ops::mix_add(i9, c0, i11, c1));
      out(10, Ops::neg(in(10)));
      out(11, Ops::mix_add(i9, c1, i11, m0));
    });
  }
  {
    const V c2 = k3(2), c3 = k3(3), m2 = n3(2), m3 = n3(3);
    pass([&](auto in, auto out) {
      const V i12 = in(12), i13 = in(13), i14 = in(14), i15 = in(15);
      out(12, Ops::mix_add(i13, m2, i15, c3));
      out(13, Ops::mix_add(i12, c2, i14, m3));
      out(14, Ops::mix_add(i13, c3, i15, c2));
      out(15, Ops::mix_add(i12, m3, i14, m2));
    });
  }
  if (order < 4) return;
  {
    const V c0 = k4(0), c1 = k4(1), m0 = n4(0), m1 = n4(1);
    pass([&](auto in, auto out) {
      const V i16 = in(16), i17 = in(17), i18 = in(18), i19 = in(19);
      out(16, Ops::mix_add(i17, m0, i19, m1));
      out(17, Ops::mix_add(i16, c0, i18, c1));
      out(18, Ops::mix_add(i17, m1, i19, c0));
      out(19, Ops::mix_add(i16, c1, i18, m0));
    });
  }
  {
    const V c2 = k4(2), m3 = n4(3), c4 = k4(4), c6 = k4(6), c7 = k4(7), c8 = k4(8);
    pass([&](auto in, auto out) {
      const V i20 = in(20), i22 = in(22), i24 = in(24);
      out(20, Ops::mix3_sat(i20, c2, i22, m3, i24, c4));
      out(22, Ops::mix3_sat(i20, m3, i22, c7, i24, c6));
      out(24, Ops::mix3_sat(i20, c4, i22, c6, i24, c8));
    });
  }
  {
    const V c5 = k4(5), m5 = n4(5), m6 = n4(6);
    pass([&](auto in, auto out) {
      const V i21 = in(21), i23 = in(23);
      out(21, Ops::mix_add(i21, c5, i23, m6));
      out(23, Ops::mix_add(i21, m6, i23, m5));
    });
  }
}

// The one-pass frame. The rotation keeps each order l within its channels l^2 .. l^2 + 2l, so
// per order and block of W samples those 2l + 1 vectors are loaded once, taken through the five
// steps in registers and stored once. Every step computes, sample by sample, exactly what its
// pass computes (each narrowing is per sample), so the bits are those of the five passes.

// The pointer, opaque to the optimiser: loads through it stay in the loop instead of being
// hoisted out and spilled (the planes and coefficients outnumber the registers).
template <class T>
[[gnu::always_inline]] inline T *opaque(T *p) {
  asm volatile("" : "+r"(p));
  return p;
}

// The vertical-axis step; coef(i) is the coefficient of parameter i of this step.
template <class Ops, int L, class Coef>
[[gnu::always_inline]] inline void fused_z(typename Ops::V *x, const Coef &coef) {
#pragma GCC unroll 4
  for (int m = 1; m <= L; ++m) {
    const auto c = coef(2 * (m - 1)), s = coef(2 * m - 1);
    const auto a = x[L - m], b = x[L + m];
    x[L - m] = Ops::mix_sub(a, c, b, s);
    x[L + m] = Ops::mix_add(b, c, a, s);
  }
}

// The quarter turn of order L; x[j] is channel L^2 + j. The coefficients are read where they are
// used: held across the loop they would not fit the registers with the field and the
// parameters.
template <class Ops, int L>
[[gnu::always_inline]] inline void fused_y(typename Ops::V *x) {
  using V = typename Ops::V;
  if constexpr (L == 1) {
    const V i2 = x[1];
    x[1] = x[2];
    x[2] = Ops::neg(i2);
  } else if constexpr (L == 2) {
    const int32_t *k = opaque(ROT_Y_PARAM_CASE2);
    const auto c0 = Ops::kload(k), c1 = Ops::kload(k + 1);
    const V i4 = x[0], i6 = x[2], i8 = x[4];
    x[0] = Ops::neg(x[1]);
    x[1] = i4;
    x[2] = Ops::mix_sub(i8, c1, i6, c0);
    x[3] = Ops::neg(x[3]);
    x[4] = Ops::mix_add(i6, c1, i8, c0);
  } else if constexpr (L == 3) {
    const int32_t *k = opaque(ROT_Y_PARAM_CASE3);
    const V i9 = x[0], i11 = x[2], i12 = x[3], i13 = x[4], i14 = x[5], i15 = x[6];
    x[0] = Ops::mix_add(i9, Ops::kload(k), i11, Ops::kload(k + 1));
    x[1] = Ops::neg(x[1]);
    x[2] = Ops::mix_sub(i9, Ops::kload(k + 1), i11, Ops::kload(k));
    x[3] = Ops::mix_sub(i15, Ops::kload(k + 3), i13, Ops::kload(k + 2));
    x[4] = Ops::mix_sub(i12, Ops::kload(k + 2), i14, Ops::kload(k + 3));
    x[5] = Ops::mix_add(i13, Ops::kload(k + 3), i15, Ops::kload(k + 2));
    x[6] = Ops::mix_add(i12, Ops::kneg(Ops::kload(k + 3)), i14, Ops::kneg(Ops::kload(k + 2)));
  } else {
    const int32_t *k = opaque(ROT_Y_PARAM_CASE4);
    const V i16 = x[0], i17 = x[1], i18 = x[2], i19 = x[3];
    x[0] = Ops::mix_add(i17, Ops::kneg(Ops::kload(k)), i19, Ops::kneg(Ops::kload(k + 1)));
    x[1] = Ops::mix_add(i16, Ops::kload(k), i18, Ops::kload(k + 1));
    x[2] = Ops::mix_sub(i19, Ops::kload(k), i17, Ops::kload(k + 1));
    x[3] = Ops::mix_sub(i16, Ops::kload(k + 1), i18, Ops::kload(k));
    const V i20 = x[4], i22 = x[6], i24 = x[8];
    const auto m3 = Ops::kneg(Ops::kload(k + 3));
    x[4] = Ops::mix3_sat(i20, Ops::kload(k + 2), i22, m3, i24, Ops::kload(k + 4));
    x[6] = Ops::mix3_sat(i20, m3, i22, Ops::kload(k + 7), i24, Ops::kload(k + 6));
    x[8] = Ops::mix3_sat(i20, Ops::kload(k + 4), i22, Ops::kload(k + 6), i24, Ops::kload(k + 8));
    const V i21 = x[5], i23 = x[7];
    x[5] = Ops::mix_sub(i21, Ops::kload(k + 5), i23, Ops::kload(k + 6));
    x[7] = Ops::mix_add(i21, Ops::kneg(Ops::kload(k + 6)), i23, Ops::kneg(Ops::kload(k + 5)));
  }
}

// The coefficient of parameter i for the block at t: broadcast from shared values, or a vector
// of a parameter buffer.
template <class Ops>
[[gnu::always_inline]] inline auto coef(const int32_t *p, int i, int) {
  return Ops::kload(p + i);
}
template <class Ops>
[[gnu::always_inline]] inline auto coef(int32_t *const *p, int i, int t) {
  return Ops::load(p[i] + t);
}

// One block of order L at sample t: in and out point at the order's first channel (L^2);
// coef(i) is the coefficient of parameter i (0 .. 6 order) for this block.
// With Acc, the results are added (wrapping) to out instead of stored.
template <class Ops, int L, bool Acc, class Coef>
[[gnu::always_inline]] inline void fused_block(int32_t *const *in, int32_t *const *out, int t,
                                               const Coef &coef, int n) {
  using V = typename Ops::V;
  constexpr int N = 2 * L + 1;
  V x[N];
#pragma GCC unroll 9
  for (int j = 0; j < N; ++j) x[j] = Ops::load(in[j] + t);
  fused_z<Ops, L>(x, [&](int i) { return coef(i); });
  fused_y<Ops, L>(x);
  fused_z<Ops, L>(x, [&](int i) { return coef(n + i); });
  fused_y<Ops, L>(x);
  fused_z<Ops, L>(x, [&](int i) { return coef(2 * n + i); });
#pragma GCC unroll 9
  for (int j = 0; j < N; ++j) {
    if constexpr (Acc)
      Ops::store(out[j] + t, Ops::add(Ops::load(out[j] + t), x[j]));
    else
      Ops::store(out[j] + t, x[j]);
  }
}

// Order L of the frame; param is the 6 * order shared values or buffers.
template <class Ops, int L, class P, bool Acc = false>
void fused_order(int32_t **dst, int32_t **src, P param, uint32_t order) {
  const int n = static_cast<int>(2 * order);
  for (int t = 0; t < kFrame; t += Ops::W) {
    const P p = opaque(param);
    fused_block<Ops, L, Acc>(
        opaque(src + L * L), opaque(dst + L * L), t, [&](int i) { return coef<Ops>(p, i, t); }, n);
  }
}

template <class Ops, class P, bool Acc = false>
void fused_frame(int32_t **dst, int32_t **src, P param, uint32_t order) {
  if (order < 1 || order > 4) return;
  fused_order<Ops, 1, P, Acc>(dst, src, param, order);
  if (order >= 2) fused_order<Ops, 2, P, Acc>(dst, src, param, order);
  if (order >= 3) fused_order<Ops, 3, P, Acc>(dst, src, param, order);
  if (order >= 4) fused_order<Ops, 4, P, Acc>(dst, src, param, order);
}

// Parameters from the buffers, one vector per block.
template <class Ops>
void rotate_frame(int32_t **dst, int32_t **src, int32_t *const *param, uint32_t order) {
  fused_frame<Ops>(dst, src, param, order);
}

// Parameters shared by every sample, broadcast.
template <class Ops>
void rotate_frame_const(int32_t **dst, int32_t **src, const int32_t *param, uint32_t order) {
  fused_frame<Ops>(dst, src, param, order);
}

// The same, added (wrapping) to bus instead of stored: the results never pass through memory.
template <class Ops>
void rotate_frame_const_acc(int32_t **bus, int32_t **src, const int32_t *param, uint32_t order) {
  fused_frame<Ops, const int32_t *, true>(bus, src, param, order);
}

}  // namespace ambifix::rotation::simd
