// NEON rotation kernels; must equal rotation/kernels_ref.cpp bit for bit.
#include <arm_neon.h>

#include "rotation/kernels_simd.h"

namespace ambifix::rotation::neon {
namespace {

struct Ops {
  using V = int32x4_t;
  static constexpr int W = 4;
  static V load(const int32_t *p) { return vld1q_s32(p); }
  static void store(int32_t *p, V v) { vst1q_s32(p, v); }
  static V splat(int32_t x) { return vdupq_n_s32(x); }
  static V neg(V v) { return vsubq_s32(vdupq_n_s32(0), v); }  // wraps, unlike vqnegq
  static V mix_add(V a, V ka, V b, V kb) {
    const int64x2_t lo = vmlal_s32(vmull_s32(vget_low_s32(a), vget_low_s32(ka)), vget_low_s32(b), vget_low_s32(kb));
    const int64x2_t hi = vmlal_s32(vmull_s32(vget_high_s32(a), vget_high_s32(ka)), vget_high_s32(b), vget_high_s32(kb));
    return vcombine_s32(vshrn_n_s64(lo, 31), vshrn_n_s64(hi, 31));  // truncating narrow
  }
  static V mix_sub(V a, V ka, V b, V kb) {
    const int64x2_t lo = vmlsl_s32(vmull_s32(vget_low_s32(a), vget_low_s32(ka)), vget_low_s32(b), vget_low_s32(kb));
    const int64x2_t hi = vmlsl_s32(vmull_s32(vget_high_s32(a), vget_high_s32(ka)), vget_high_s32(b), vget_high_s32(kb));
    return vcombine_s32(vshrn_n_s64(lo, 31), vshrn_n_s64(hi, 31));
  }
  static V mix3_sat(V a, V ka, V b, V kb, V c, V kc) {
    int64x2_t lo = vmull_s32(vget_low_s32(a), vget_low_s32(ka));
    lo = vmlal_s32(lo, vget_low_s32(b), vget_low_s32(kb));
    lo = vmlal_s32(lo, vget_low_s32(c), vget_low_s32(kc));
    int64x2_t hi = vmull_s32(vget_high_s32(a), vget_high_s32(ka));
    hi = vmlal_s32(hi, vget_high_s32(b), vget_high_s32(kb));
    hi = vmlal_s32(hi, vget_high_s32(c), vget_high_s32(kc));
    return vcombine_s32(vqshrn_n_s64(lo, 31), vqshrn_n_s64(hi, 31));  // saturating narrow
  }
};

// The one-pass frame keeps each vector as two D halves: the narrowing steps write halves, and
// joining them into Q registers after every step would cost moves. A shared coefficient sits in
// both lanes of one D register.
struct FusedOps {
  struct V {
    int32x2_t lo, hi;
  };
  using K = int32x2_t;
  static constexpr int W = 4;
  static V load(const int32_t *p) {
    const int32x4_t v = vld1q_s32(p);
    return {vget_low_s32(v), vget_high_s32(v)};
  }
  static void store(int32_t *p, V v) { vst1q_s32(p, vcombine_s32(v.lo, v.hi)); }
  static V neg(V v) { return {vneg_s32(v.lo), vneg_s32(v.hi)}; }  // wraps, unlike vqneg
  static K kload(const int32_t *p) { return vld1_dup_s32(p); }
  static K kneg(K k) { return vneg_s32(k); }  // coefficients are never -2^31
  static V mix_add(V a, V ka, V b, V kb) {
    return {vshrn_n_s64(vmlal_s32(vmull_s32(a.lo, ka.lo), b.lo, kb.lo), 31),
            vshrn_n_s64(vmlal_s32(vmull_s32(a.hi, ka.hi), b.hi, kb.hi), 31)};
  }
  static V mix_sub(V a, V ka, V b, V kb) {
    return {vshrn_n_s64(vmlsl_s32(vmull_s32(a.lo, ka.lo), b.lo, kb.lo), 31),
            vshrn_n_s64(vmlsl_s32(vmull_s32(a.hi, ka.hi), b.hi, kb.hi), 31)};
  }
  static V mix_add(V a, K ka, V b, K kb) {
    return {vshrn_n_s64(vmlal_s32(vmull_s32(a.lo, ka), b.lo, kb), 31),
            vshrn_n_s64(vmlal_s32(vmull_s32(a.hi, ka), b.hi, kb), 31)};
  }
  static V mix_sub(V a, K ka, V b, K kb) {
    return {vshrn_n_s64(vmlsl_s32(vmull_s32(a.lo, ka), b.lo, kb), 31),
            vshrn_n_s64(vmlsl_s32(vmull_s32(a.hi, ka), b.hi, kb), 31)};
  }
  static V mix3_sat(V a, K ka, V b, K kb, V c, K kc) {
    return {vqshrn_n_s64(vmlal_s32(vmlal_s32(vmull_s32(a.lo, ka), b.lo, kb), c.lo, kc), 31),
            vqshrn_n_s64(vmlal_s32(vmlal_s32(vmull_s32(a.hi, ka), b.hi, kb), c.hi, kc), 31)};
  }
};

}  // namespace

void rotate_z(int32_t **dst, int32_t **param, int32_t **src, uint32_t order) {
  simd::rotate_z<Ops>(dst, param, src, order);
}
void rotate_y(int32_t **dst, int32_t **src, uint32_t order) { simd::rotate_y<Ops>(dst, src, order); }
void rotate_frame(int32_t **dst, int32_t **src, int32_t *const *param, uint32_t order) {
  simd::rotate_frame<FusedOps>(dst, src, param, order);
}
void rotate_frame_const(int32_t **dst, int32_t **src, const int32_t *param, uint32_t order) {
  simd::rotate_frame_const<FusedOps>(dst, src, param, order);
}

}  // namespace ambifix::rotation::neon
