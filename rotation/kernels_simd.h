// Rotation kernels written once over a small vector vocabulary. Each vector file instantiates
// them with its own Ops type (defined in that file's ISA namespace), so nothing compiled with
// ISA flags is shared with baseline code. Ops provides: V, W (lanes), load, store, splat,
// mix_add(a, ka, b, kb) = low32((a ka + b kb) >> 31), mix_sub (the difference), neg (wrapping)
// and mix3_sat (three products, shifted and saturated).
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
      for (int t = 0; t < kFrame; t += Ops::W) {
        const auto va = Ops::load(a + t), vb = Ops::load(b + t);
        const auto vc = Ops::load(c + t), vs = Ops::load(s + t);
        Ops::store(da + t, Ops::mix_sub(va, vc, vb, vs));
        Ops::store(db + t, Ops::mix_add(vb, vc, va, vs));
      }
    }
    std::memcpy(dst[zonal], src[zonal], kFrame * sizeof(int32_t));
  }
}

template <class Ops>
void rotate_y(int32_t **dst, int32_t **src, uint32_t order) {
  if (order < 1 || order > 4) return;
  using V = typename Ops::V;
  const V c20 = Ops::splat(ROT_Y_PARAM_CASE2[0]), c21 = Ops::splat(ROT_Y_PARAM_CASE2[1]);
  const V n20 = Ops::splat(-ROT_Y_PARAM_CASE2[0]);
  const V c30 = Ops::splat(ROT_Y_PARAM_CASE3[0]), c31 = Ops::splat(ROT_Y_PARAM_CASE3[1]);
  const V c32 = Ops::splat(ROT_Y_PARAM_CASE3[2]), c33 = Ops::splat(ROT_Y_PARAM_CASE3[3]);
  const V n30 = Ops::splat(-ROT_Y_PARAM_CASE3[0]), n32 = Ops::splat(-ROT_Y_PARAM_CASE3[2]);
  const V n33 = Ops::splat(-ROT_Y_PARAM_CASE3[3]);
  V k[9], nk[9];
  for (int i = 0; i < 9; ++i) {
    k[i] = Ops::splat(ROT_Y_PARAM_CASE4[i]);
    nk[i] = Ops::splat(-ROT_Y_PARAM_CASE4[i]);
  }
  for (int t = 0; t < kFrame; t += Ops::W) {
    auto in = [&](int c) { return Ops::load(src[c] + t); };
    auto out = [&](int c, V v) { Ops::store(dst[c] + t, v); };
    const V i2 = in(2);
    out(1, in(1));
    out(2, in(3));
    out(3, Ops::neg(i2));
    if (order < 2) continue;
    const V i4 = in(4), i5 = in(5), i6 = in(6), i8 = in(8);
    out(4, Ops::neg(i5));
    out(5, i4);
    out(6, Ops::mix_add(i6, n20, i8, c21));
    out(7, Ops::neg(in(7)));
    out(8, Ops::mix_add(i6, c21, i8, c20));
    if (order < 3) continue;
    const V i9 = in(9), i11 = in(11), i12 = in(12), i13 = in(13), i14 = in(14), i15 = in(15);
    out(9, Ops::mix_add(i9, c30, i11, c31));
    out(10, Ops::neg(in(10)));
    out(11, Ops::mix_add(i9, c31, i11, n30));
    out(12, Ops::mix_add(i13, n32, i15, c33));
    out(13, Ops::mix_add(i12, c32, i14, n33));
    out(14, Ops::mix_add(i13, c33, i15, c32));
    out(15, Ops::mix_add(i12, n33, i14, n32));
    if (order < 4) continue;
    const V i16 = in(16), i17 = in(17), i18 = in(18), i19 = in(19);
    const V i20 = in(20), i21 = in(21), i22 = in(22), i23 = in(23), i24 = in(24);
    out(16, Ops::mix_add(i17, nk[0], i19, nk[1]));
    out(17, Ops::mix_add(i16, k[0], i18, k[1]));
    out(18, Ops::mix_add(i17, nk[1], i19, k[0]));
    out(19, Ops::mix_add(i16, k[1], i18, nk[0]));
    out(20, Ops::mix3_sat(i20, k[2], i22, nk[3], i24, k[4]));
    out(22, Ops::mix3_sat(i20, nk[3], i22, k[7], i24, k[6]));
    out(24, Ops::mix3_sat(i20, k[4], i22, k[6], i24, k[8]));
    out(21, Ops::mix_add(i21, k[5], i23, nk[6]));
    out(23, Ops::mix_add(i21, nk[6], i23, nk[5]));
  }
}

}  // namespace ambifix::rotation::simd
