// Scalar reference of the rotation kernels: the meaning every vector form must equal.
#include <cstdint>
#include <cstring>

#include "ambifix/rotation.h"
#include "fixedpoint/primitives.h"
#include "rotation/kernels.h"

namespace ambifix::rotation::ref {
namespace {

// (a * ka + b * kb) >> 31, low 32 bits kept (wraps). The coefficient pairs of the quarter turn
// sum to less than 2^32, so the 64-bit sum is exact.
inline int32_t mix2(int32_t a, int32_t ka, int32_t b, int32_t kb) {
  // The shift rounds towards minus infinity. With a = ka = 2^30 and b = 0 the product 2^60 gives
  // 2^29, that is 0.5 * 0.5 = 0.25 in Q31.
  return static_cast<int32_t>((int64_t{a} * ka + int64_t{b} * kb) >> 31);
}

// Three products summed exactly, shifted and saturated.
inline int32_t mix3_sat(int32_t a, int32_t ka, int32_t b, int32_t kb, int32_t c, int32_t kc) {
  // Clamping comes after the shift, so only the final value is limited and the partial sums are
  // not.
  return fx::ARM_s32_saturate_s64((int64_t{a} * ka + int64_t{b} * kb + int64_t{c} * kc) >> 31);
}

// Unsigned subtraction keeps -2^31 defined: it maps to itself, where a signed negation would
// overflow.
inline int32_t neg_wrap(int32_t x) { return static_cast<int32_t>(0u - static_cast<uint32_t>(x)); }

}  // namespace

// Turns each channel pair (zonal - m, zonal + m) as a plane rotation by that sample's coefficients
// c and s. Channel 0 is not touched, and an order outside 1 to 4 writes nothing.
void rotate_z(int32_t **dst, int32_t **param, int32_t **src, uint32_t order) {
  if (order < 1 || order > 4) return;
  for (uint32_t l = 1; l <= order; ++l) {
    // Index of the m = 0 channel of order l. For l = 2 it is 6, so m = 1 pairs channels 5 and 7,
    // and m = 2 pairs 4 and 8.
    const uint32_t zonal = l * l + l;
    for (uint32_t m = 1; m <= l; ++m) {
      const int32_t *a = src[zonal - m], *b = src[zonal + m];
      // The index depends on m alone, so all orders l share the same pair: m = 2 reads param[2]
      // and param[3] for l = 2, 3 and 4.
      const int32_t *c = param[2 * (m - 1)], *s = param[2 * (m - 1) + 1];
      int32_t *da = dst[zonal - m], *db = dst[zonal + m];
      for (int t = 0; t < kFrame; ++t) {
        // The sums can reach 2^63 (all four at -2^31); bits 31..62, the ones kept, are the
        // same in wrapping unsigned arithmetic.
        const uint64_t pa =
            static_cast<uint64_t>(int64_t{a[t]} * c[t]) - static_cast<uint64_t>(int64_t{b[t]} * s[t]);
        const uint64_t pb =
            static_cast<uint64_t>(int64_t{b[t]} * c[t]) + static_cast<uint64_t>(int64_t{a[t]} * s[t]);
        // Truncation wraps rather than saturates. With all four inputs at -2^31, pb is 2^63, the
        // shift gives 2^32 and db[t] becomes 0.
        da[t] = static_cast<int32_t>(static_cast<uint32_t>(pa >> 31));
        db[t] = static_cast<int32_t>(static_cast<uint32_t>(pb >> 31));
      }
    }
    // The m = 0 channel is unaffected by this turn but must still be copied, because the next step
    // reads it from dst.
    std::memcpy(dst[zonal], src[zonal], kFrame * sizeof(int32_t));
  }
}

void rotate_z_const(int32_t **dst, const int32_t *param, int32_t **src, uint32_t order) {
  if (order < 1 || order > 4) return;
  for (uint32_t l = 1; l <= order; ++l) {
    const uint32_t zonal = l * l + l;
    for (uint32_t m = 1; m <= l; ++m) {
      const int32_t *a = src[zonal - m], *b = src[zonal + m];
      // Widening to 64 bits here makes the products below exact, so the results equal those of
      // rotate_z given buffers filled with these values.
      const int64_t c = param[2 * (m - 1)], s = param[2 * (m - 1) + 1];
      int32_t *da = dst[zonal - m], *db = dst[zonal + m];
      for (int t = 0; t < kFrame; ++t) {
        const uint64_t pa = static_cast<uint64_t>(a[t] * c) - static_cast<uint64_t>(b[t] * s);
        const uint64_t pb = static_cast<uint64_t>(b[t] * c) + static_cast<uint64_t>(a[t] * s);
        da[t] = static_cast<int32_t>(static_cast<uint32_t>(pa >> 31));
        db[t] = static_cast<int32_t>(static_cast<uint32_t>(pb >> 31));
      }
    }
    std::memcpy(dst[zonal], src[zonal], kFrame * sizeof(int32_t));
  }
}

// Applies a fixed quarter turn one sample at a time. Outputs of an order l depend only on inputs
// of the same l, so each early continue leaves the higher channels of dst unwritten.
void rotate_y(int32_t **dst, int32_t **src, uint32_t order) {
  if (order < 1 || order > 4) return;
  const int32_t c20 = ROT_Y_PARAM_CASE2[0], c21 = ROT_Y_PARAM_CASE2[1];
  const int32_t c30 = ROT_Y_PARAM_CASE3[0], c31 = ROT_Y_PARAM_CASE3[1];
  const int32_t c32 = ROT_Y_PARAM_CASE3[2], c33 = ROT_Y_PARAM_CASE3[3];
  const int32_t *k4 = ROT_Y_PARAM_CASE4;
  for (int t = 0; t < kFrame; ++t) {
    const int32_t i1 = src[1][t], i2 = src[2][t], i3 = src[3][t];
    dst[1][t] = i1;
    dst[2][t] = i3;
    dst[3][t] = neg_wrap(i2);
    if (order < 2) continue;
    const int32_t i4 = src[4][t], i5 = src[5][t], i6 = src[6][t], i7 = src[7][t], i8 = src[8][t];
    dst[4][t] = neg_wrap(i5);
    dst[5][t] = i4;
    dst[6][t] = mix2(i6, -c20, i8, c21);
    dst[7][t] = neg_wrap(i7);
    dst[8][t] = mix2(i6, c21, i8, c20);
    if (order < 3) continue;
    const int32_t i9 = src[9][t], i10 = src[10][t], i11 = src[11][t], i12 = src[12][t];
    const int32_t i13 = src[13][t], i14 = src[14][t], i15 = src[15][t];
    dst[9][t] = mix2(i9, c30, i11, c31);
    dst[10][t] = neg_wrap(i10);
    dst[11][t] = mix2(i9, c31, i11, -c30);
    // From here outputs 12 and 14 draw on inputs 13 and 15, and outputs 13 and 15 on inputs 12 and
    // 14.
    dst[12][t] = mix2(i13, -c32, i15, c33);
    dst[13][t] = mix2(i12, c32, i14, -c33);
    dst[14][t] = mix2(i13, c33, i15, c32);
    dst[15][t] = mix2(i12, -c33, i14, -c32);
    if (order < 4) continue;
    const int32_t i16 = src[16][t], i17 = src[17][t], i18 = src[18][t], i19 = src[19][t];
    const int32_t i20 = src[20][t], i21 = src[21][t], i22 = src[22][t], i23 = src[23][t], i24 = src[24][t];
    dst[16][t] = mix2(i17, -k4[0], i19, -k4[1]);
    dst[17][t] = mix2(i16, k4[0], i18, k4[1]);
    dst[18][t] = mix2(i17, -k4[1], i19, k4[0]);
    dst[19][t] = mix2(i16, k4[1], i18, -k4[0]);
    // The coefficients of 20, 22 and 24 form a symmetric matrix, so k4[3], k4[4] and k4[6] each
    // appear twice; k4[6] also serves channels 21 and 23 below.
    dst[20][t] = mix3_sat(i20, k4[2], i22, -k4[3], i24, k4[4]);
    dst[22][t] = mix3_sat(i20, -k4[3], i22, k4[7], i24, k4[6]);
    dst[24][t] = mix3_sat(i20, k4[4], i22, k4[6], i24, k4[8]);
    dst[21][t] = mix2(i21, k4[5], i23, -k4[6]);
    dst[23][t] = mix2(i21, -k4[6], i23, -k4[5]);
  }
}

void interp(int32_t **bufs, const int32_t *old_params, const int32_t *new_params, int32_t num_params,
            int32_t num_samples) {
  for (int32_t i = 0; i < num_params; ++i) {
    int32_t *b = bufs[i];
    const int64_t o = old_params[i], n = new_params[i];
    // The weights are tied to a 96-sample frame. At 96 samples, t = 0 uses entries 95 and 1 and t
    // = 94 uses 1 and 95; a shorter run stops partway through the blend and then jumps to the new
    // value. With one sample the loop is skipped.
    for (int32_t t = 0; t + 1 < num_samples; ++t) {
      const int64_t wo = static_cast<int16_t>(INTERP_FRACTIONS[95 - t]);
      const int64_t wn = static_cast<int16_t>(INTERP_FRACTIONS[t + 1]);
      b[t] = static_cast<int32_t>((o * wo + n * wn) >> 15);
    }
    // Stored directly so that the run ends on the exact new value, free of rounding. The write is
    // unconditional, so num_samples must be at least 1.
    b[num_samples - 1] = new_params[i];
  }
}

// The five steps, two buffer sets in turn; 1 <= order <= 4.
void rotate_frame(int32_t **dst, int32_t **src, int32_t *const *param, uint32_t order) {
  // The cast only fits rotate_z's signature; rotate_z writes neither the pointer array nor the
  // parameter buffers.
  int32_t **p = const_cast<int32_t **>(param);
  const uint32_t n = 2 * order;
  rotate_z(dst, p, src, order);
  // The arguments swap roles at each step. As the number of steps is odd, the last result lands in
  // dst.
  rotate_y(src, dst, order);
  rotate_z(dst, p + n, src, order);
  rotate_y(src, dst, order);
  rotate_z(dst, p + 2 * n, src, order);
}

void rotate_frame_const(int32_t **dst, int32_t **src, const int32_t *param, uint32_t order) {
  const uint32_t n = 2 * order;
  rotate_z_const(dst, param, src, order);
  rotate_y(src, dst, order);
  rotate_z_const(dst, param + n, src, order);
  rotate_y(src, dst, order);
  rotate_z_const(dst, param + 2 * n, src, order);
}

// A namespace-scope const would have internal linkage without extern. The initialisers are
// positional and must follow the field order of Kernels.
extern constinit const Kernels kKernels{rotate_z,     rotate_y,           interp,
                                        rotate_frame, rotate_frame_const, nullptr};

}  // namespace ambifix::rotation::ref
