// NEON rotation kernels; must equal rotation/kernels_ref.cpp bit for bit.
#include <arm_neon.h>

#include <cstdint>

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

// The engine's planes lie a fixed distance apart. Then one pointer per kind walks from plane to
// plane, so every load and store is one post-incrementing instruction, instead of a pointer
// fetched from its table and offset for every block.
bool uniform(int32_t *const *p, int first, int count, int32_t *step) {
  const auto *a = reinterpret_cast<const uintptr_t *>(p + first);
  const uintptr_t d = a[1] - a[0];
  if (d % sizeof(int32_t) != 0 || d / sizeof(int32_t) > 0x7FFFFFFF) return false;
  // Differences folded into one word: zero only if every step is d.
  uintptr_t off = 0;
  for (int i = 2; i < count; ++i) off |= a[i] - a[i - 1] - d;
  if (off != 0) return false;
  *step = static_cast<int32_t>(d / sizeof(int32_t));
  return true;
}

// A load or store that steps its pointer by `bytes`, written out: from the intrinsics the
// compiler derives one address per plane and keeps them on the stack.
[[gnu::always_inline]] inline FusedOps::V load_step(const int32_t *&p, int32_t bytes) {
  int32x4_t v;
  asm volatile("vld1.32 {%e0-%f0}, [%1], %2" : "=w"(v), "+r"(p) : "r"(bytes) : "memory");
  return {vget_low_s32(v), vget_high_s32(v)};
}
[[gnu::always_inline]] inline void store_step(int32_t *&p, FusedOps::V v, int32_t bytes) {
  asm volatile("vst1.32 {%e1-%f1}, [%0], %2" : "+r"(p) : "w"(vcombine_s32(v.lo, v.hi)), "r"(bytes) : "memory");
}

// One z step: its parameters are buffers ps apart from par (the step asks for them in order
// 0, 1, .. 2 L - 1, so one pointer steps), or shared values (par null).
template <int L>
[[gnu::always_inline]] inline void strided_z(FusedOps::V *x, const int32_t *par, int32_t ps,
                                             const int32_t *shared) {
  if (par != nullptr) {
    const int32_t bytes = ps * static_cast<int32_t>(sizeof(int32_t));
    simd::fused_z<FusedOps, L>(x, [&](int) [[gnu::always_inline]] { return load_step(par, bytes); });
  } else {
    simd::fused_z<FusedOps, L>(x, [&](int i) [[gnu::always_inline]] { return FusedOps::kload(shared + i); });
  }
}

// Order L at sample t: the channels from in (step s) to out (step d).
template <int L>
[[gnu::always_inline]] inline void strided_block(const int32_t *in, int32_t *out, int32_t s, int32_t d,
                                                 const int32_t *par, int32_t ps, const int32_t *shared,
                                                 int n) {
  using V = FusedOps::V;
  constexpr int N = 2 * L + 1;
  V x[N];
#pragma GCC unroll 9
  for (int j = 0; j < N; ++j) x[j] = load_step(in, s * static_cast<int32_t>(sizeof(int32_t)));
  const int32_t nps = n * ps;
  strided_z<L>(x, par, ps, shared);
  simd::fused_y<FusedOps, L>(x);
  strided_z<L>(x, par != nullptr ? par + nps : nullptr, ps, shared + n);
  simd::fused_y<FusedOps, L>(x);
  strided_z<L>(x, par != nullptr ? par + 2 * nps : nullptr, ps, shared + 2 * n);
#pragma GCC unroll 9
  for (int j = 0; j < N; ++j) store_step(out, x[j], d * static_cast<int32_t>(sizeof(int32_t)));
}

template <int L>
void strided_order(int32_t **dst, int32_t **src, int32_t s, int32_t d, int32_t *const *param,
                   int32_t ps, const int32_t *shared, uint32_t order) {
  const int n = static_cast<int>(2 * order);
  const int32_t *in = src[L * L];
  int32_t *out = dst[L * L];
  const int32_t *par = param != nullptr ? param[0] : nullptr;
  for (int t = 0; t < kFrame; t += 4)
    strided_block<L>(in + t, out + t, s, d, par != nullptr ? par + t : nullptr, ps, shared, n);
}

// False (nothing written) unless the planes are evenly spaced.
bool strided_frame(int32_t **dst, int32_t **src, int32_t *const *param, const int32_t *shared,
                   uint32_t order) {
  if (order < 1 || order > 4) return false;
  const int channels = static_cast<int>((order + 1) * (order + 1)) - 1;
  int32_t s = 0, d = 0, ps = 0;
  if (!uniform(src, 1, channels, &s) || !uniform(dst, 1, channels, &d)) return false;
  if (param != nullptr && !uniform(param, 0, static_cast<int>(6 * order), &ps)) return false;
  strided_order<1>(dst, src, s, d, param, ps, shared, order);
  if (order >= 2) strided_order<2>(dst, src, s, d, param, ps, shared, order);
  if (order >= 3) strided_order<3>(dst, src, s, d, param, ps, shared, order);
  if (order >= 4) strided_order<4>(dst, src, s, d, param, ps, shared, order);
  return true;
}

}  // namespace

void rotate_z(int32_t **dst, int32_t **param, int32_t **src, uint32_t order) {
  simd::rotate_z<Ops>(dst, param, src, order);
}
void rotate_y(int32_t **dst, int32_t **src, uint32_t order) { simd::rotate_y<Ops>(dst, src, order); }
void rotate_frame(int32_t **dst, int32_t **src, int32_t *const *param, uint32_t order) {
  if (!strided_frame(dst, src, param, nullptr, order)) simd::rotate_frame<FusedOps>(dst, src, param, order);
}
void rotate_frame_const(int32_t **dst, int32_t **src, const int32_t *param, uint32_t order) {
  if (!strided_frame(dst, src, nullptr, param, order)) simd::rotate_frame_const<FusedOps>(dst, src, param, order);
}

}  // namespace ambifix::rotation::neon
