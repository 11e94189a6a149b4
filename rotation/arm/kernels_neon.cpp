// NEON rotation kernels and parameter blend; must equal rotation/kernels_ref.cpp bit for bit.
#include <arm_neon.h>

#include <cstdint>

#include "ambifix/rotation.h"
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
    const int64x2_t lo =
        vmlal_s32(vmull_s32(vget_low_s32(a), vget_low_s32(ka)), vget_low_s32(b), vget_low_s32(kb));
    const int64x2_t hi =
        vmlal_s32(vmull_s32(vget_high_s32(a), vget_high_s32(ka)), vget_high_s32(b), vget_high_s32(kb));
    return vcombine_s32(vshrn_n_s64(lo, 31), vshrn_n_s64(hi, 31));  // truncating narrow
  }
  static V mix_sub(V a, V ka, V b, V kb) {
    const int64x2_t lo =
        vmlsl_s32(vmull_s32(vget_low_s32(a), vget_low_s32(ka)), vget_low_s32(b), vget_low_s32(kb));
    const int64x2_t hi =
        vmlsl_s32(vmull_s32(vget_high_s32(a), vget_high_s32(ka)), vget_high_s32(b), vget_high_s32(kb));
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

// Two lanes of the mixes: products exact in 64 bits, narrowed after the shift.
using D = int32x2_t;

[[gnu::always_inline]] inline D mix_add(D a, D ka, D b, D kb) {
  return vshrn_n_s64(vmlal_s32(vmull_s32(a, ka), b, kb), 31);  // truncating narrow
}
[[gnu::always_inline]] inline D mix_sub(D a, D ka, D b, D kb) {
  return vshrn_n_s64(vmlsl_s32(vmull_s32(a, ka), b, kb), 31);
}
// -(a ka + b kb) >> 31: the products taken away from zero, so no negated coefficient is held.
[[gnu::always_inline]] inline D mix_neg(D a, D ka, D b, D kb) {
  return vshrn_n_s64(vmlsl_s32(vmlsl_s32(vdupq_n_s64(0), a, ka), b, kb), 31);
}
// (a ka - b kb + c kc) >> 31, saturated (the 64-bit sum is the same in any order).
[[gnu::always_inline]] inline D mix3_sub_sat(D a, D ka, D b, D kb, D c, D kc) {
  return vqshrn_n_s64(vmlal_s32(vmlsl_s32(vmull_s32(a, ka), b, kb), c, kc), 31);
}
[[gnu::always_inline]] inline D mix3_sat(D a, D ka, D b, D kb, D c, D kc) {
  return vqshrn_n_s64(vmlal_s32(vmlal_s32(vmull_s32(a, ka), b, kb), c, kc), 31);  // saturating
}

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
    return {neon::mix_add(a.lo, ka.lo, b.lo, kb.lo), neon::mix_add(a.hi, ka.hi, b.hi, kb.hi)};
  }
  static V mix_sub(V a, V ka, V b, V kb) {
    return {neon::mix_sub(a.lo, ka.lo, b.lo, kb.lo), neon::mix_sub(a.hi, ka.hi, b.hi, kb.hi)};
  }
  static V mix_add(V a, K ka, V b, K kb) {
    return {neon::mix_add(a.lo, ka, b.lo, kb), neon::mix_add(a.hi, ka, b.hi, kb)};
  }
  static V mix_sub(V a, K ka, V b, K kb) {
    return {neon::mix_sub(a.lo, ka, b.lo, kb), neon::mix_sub(a.hi, ka, b.hi, kb)};
  }
  static V mix3_sat(V a, K ka, V b, K kb, V c, K kc) {
    return {neon::mix3_sat(a.lo, ka, b.lo, kb, c.lo, kc), neon::mix3_sat(a.hi, ka, b.hi, kb, c.hi, kc)};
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

// Two samples per block, one D register per channel: with the quarter-turn coefficients held
// in registers for the whole frame, the field, the products and the coefficients fit the
// register file (no spills), and no coefficient is loaded or negated per block.
struct DOps {
  using V = D;
  using K = D;
  static V mix_add(V a, K ka, V b, K kb) { return neon::mix_add(a, ka, b, kb); }
  static V mix_sub(V a, K ka, V b, K kb) { return neon::mix_sub(a, ka, b, kb); }
};

// A load or store that steps its pointer by `bytes`, written out: from the intrinsics the
// compiler derives one address per plane and keeps them on the stack.
[[gnu::always_inline]] inline D load_step(const int32_t *&p, int32_t bytes) {
  D v;
  asm volatile("vld1.32 {%P0}, [%1], %2" : "=w"(v), "+r"(p) : "r"(bytes) : "memory");
  return v;
}
[[gnu::always_inline]] inline void store_step(int32_t *&p, D v, int32_t bytes) {
  asm volatile("vst1.32 {%P1}, [%0], %2" : "+r"(p) : "w"(v), "r"(bytes) : "memory");
}

// The quarter-turn coefficients of order L (and the negations the turn uses), both lanes each.
template <int L>
struct Quarter {
  D k[L == 4 ? 9 : L == 3 ? 4 : L == 2 ? 2 : 1];
  Quarter() {
    if constexpr (L == 2) {
      k[0] = vld1_dup_s32(ROT_Y_PARAM_CASE2);
      k[1] = vld1_dup_s32(ROT_Y_PARAM_CASE2 + 1);
    } else if constexpr (L == 3) {
      for (int i = 0; i < 4; ++i) k[i] = vld1_dup_s32(ROT_Y_PARAM_CASE3 + i);
    } else if constexpr (L == 4) {
      for (int i = 0; i < 9; ++i) k[i] = vld1_dup_s32(ROT_Y_PARAM_CASE4 + i);
    }
  }
};

// The quarter turn of order L, as simd::fused_y; x[j] is channel L^2 + j.
template <int L>
[[gnu::always_inline]] inline void quarter_turn(D *x, const Quarter<L> &q) {
  const D *k = q.k;
  if constexpr (L == 1) {
    const D i2 = x[1];
    x[1] = x[2];
    x[2] = vneg_s32(i2);  // wraps, unlike vqneg
  } else if constexpr (L == 2) {
    const D i4 = x[0], i6 = x[2], i8 = x[4];
    x[0] = vneg_s32(x[1]);
    x[1] = i4;
    x[2] = mix_sub(i8, k[1], i6, k[0]);
    x[3] = vneg_s32(x[3]);
    x[4] = mix_add(i6, k[1], i8, k[0]);
  } else if constexpr (L == 3) {
    const D i9 = x[0], i11 = x[2], i12 = x[3], i13 = x[4], i14 = x[5], i15 = x[6];
    x[0] = mix_add(i9, k[0], i11, k[1]);
    x[1] = vneg_s32(x[1]);
    x[2] = mix_sub(i9, k[1], i11, k[0]);
    x[3] = mix_sub(i15, k[3], i13, k[2]);
    x[4] = mix_sub(i12, k[2], i14, k[3]);
    x[5] = mix_add(i13, k[3], i15, k[2]);
    x[6] = mix_neg(i12, k[3], i14, k[2]);
  } else {
    const D i16 = x[0], i17 = x[1], i18 = x[2], i19 = x[3];
    x[0] = mix_neg(i17, k[0], i19, k[1]);
    x[1] = mix_add(i16, k[0], i18, k[1]);
    x[2] = mix_sub(i19, k[0], i17, k[1]);
    x[3] = mix_sub(i16, k[1], i18, k[0]);
    const D i20 = x[4], i22 = x[6], i24 = x[8];
    x[4] = mix3_sub_sat(i20, k[2], i22, k[3], i24, k[4]);
    x[6] = mix3_sub_sat(i22, k[7], i20, k[3], i24, k[6]);
    x[8] = mix3_sat(i20, k[4], i22, k[6], i24, k[8]);
    const D i21 = x[5], i23 = x[7];
    x[5] = mix_sub(i21, k[5], i23, k[6]);
    x[7] = mix_neg(i21, k[6], i23, k[5]);
  }
}

// The z turn of order L. Moving: its parameters are buffers ps apart from par, which the step
// asks for in order 0, 1, .. 2 L - 1, so one pointer steps; otherwise shared values.
template <int L, bool Moving>
[[gnu::always_inline]] inline void z_turn(D *x, const int32_t *par, int32_t ps_bytes, const int32_t *shared) {
  if constexpr (Moving)
    simd::fused_z<DOps, L>(
        x, [&](int) __attribute__((always_inline)) { return load_step(par, ps_bytes); });
  else
    simd::fused_z<DOps, L>(
        x, [&](int i) __attribute__((always_inline)) { return vld1_dup_s32(shared + i); });
}

template <int L, bool Moving>
void strided_order(int32_t **dst, int32_t **src, int32_t s, int32_t d, int32_t *const *param, int32_t ps,
                   const int32_t *shared, uint32_t order) {
  constexpr int N = 2 * L + 1;
  const int n = static_cast<int>(2 * order);
  const int32_t sb = s * 4, db = d * 4, pb = ps * 4, step_b = n * ps * 4;
  const Quarter<L> q;
  const int32_t *in0 = src[L * L];
  int32_t *out0 = dst[L * L];
  const int32_t *par0 = Moving ? param[0] : nullptr;
  for (int t = 0; t < kFrame; t += 2) {
    const int32_t *in = in0 + t;
    int32_t *out = out0 + t;
    D x[N];
#pragma GCC unroll 9
    for (int j = 0; j < N; ++j) x[j] = load_step(in, sb);
    const int32_t *par = Moving ? par0 + t : nullptr;
    const auto at = [&](int k) {
      return reinterpret_cast<const int32_t *>(reinterpret_cast<const char *>(par) + k * step_b);
    };
    z_turn<L, Moving>(x, Moving ? par : nullptr, pb, shared);
    quarter_turn<L>(x, q);
    z_turn<L, Moving>(x, Moving ? at(1) : nullptr, pb, shared + n);
    quarter_turn<L>(x, q);
    z_turn<L, Moving>(x, Moving ? at(2) : nullptr, pb, shared + 2 * n);
#pragma GCC unroll 9
    for (int j = 0; j < N; ++j) store_step(out, x[j], db);
  }
}

template <bool Moving>
void strided_orders(int32_t **dst, int32_t **src, int32_t s, int32_t d, int32_t *const *param, int32_t ps,
                    const int32_t *shared, uint32_t order) {
  strided_order<1, Moving>(dst, src, s, d, param, ps, shared, order);
  if (order >= 2) strided_order<2, Moving>(dst, src, s, d, param, ps, shared, order);
  if (order >= 3) strided_order<3, Moving>(dst, src, s, d, param, ps, shared, order);
  if (order >= 4) strided_order<4, Moving>(dst, src, s, d, param, ps, shared, order);
}

// False (nothing written) unless the planes are evenly spaced.
bool strided_frame(int32_t **dst, int32_t **src, int32_t *const *param, const int32_t *shared,
                   uint32_t order) {
  if (order < 1 || order > 4) return false;
  const int channels = static_cast<int>((order + 1) * (order + 1)) - 1;
  int32_t s = 0, d = 0, ps = 0;
  if (!uniform(src, 1, channels, &s) || !uniform(dst, 1, channels, &d)) return false;
  if (param != nullptr && !uniform(param, 0, static_cast<int>(6 * order), &ps)) return false;
  if (param != nullptr)
    strided_orders<true>(dst, src, s, d, param, ps, shared, order);
  else
    strided_orders<false>(dst, src, s, d, param, ps, shared, order);
  return true;
}

// The general forms, for planes that are not evenly spaced. Out of line: inlined, clang gives
// the entry points their frame (about 1 KB on ARM) even when the strided form runs.
[[gnu::noinline]] void fused_frame(int32_t **dst, int32_t **src, int32_t *const *param, uint32_t order) {
  simd::rotate_frame<FusedOps>(dst, src, param, order);
}
[[gnu::noinline]] void fused_frame_const(int32_t **dst, int32_t **src, const int32_t *param, uint32_t order) {
  simd::rotate_frame_const<FusedOps>(dst, src, param, order);
}

void rotate_z(int32_t **dst, int32_t **param, int32_t **src, uint32_t order) {
  simd::rotate_z<Ops>(dst, param, src, order);
}
void rotate_y(int32_t **dst, int32_t **src, uint32_t order) { simd::rotate_y<Ops>(dst, src, order); }
void rotate_frame(int32_t **dst, int32_t **src, int32_t *const *param, uint32_t order) {
  if (!strided_frame(dst, src, param, nullptr, order)) fused_frame(dst, src, param, order);
}
void rotate_frame_const(int32_t **dst, int32_t **src, const int32_t *param, uint32_t order) {
  if (!strided_frame(dst, src, nullptr, param, order)) fused_frame_const(dst, src, param, order);
}

// The parameter blend.
// For t < 95 the weights sum to 2^15 (F[96 - k] = 2^15 - F[k] for 0 < k < 96), so
// (o wo + n wn) >> 15 = o + ((n - o) wn >> 15) exactly; with n - o inside 32 bits, VQDMULH by
// wn << 16 is that product shifted, in one instruction (wn << 16 < 2^31: it never saturates).
// The doubled weights of a frame, and 0 for sample 95, which is the new value itself.
struct BlendWeights {
  int32_t q[kFrame];
};
const BlendWeights &blend_weights() {
  static const BlendWeights w = [] {
    BlendWeights t{};
    for (int i = 0; i < kFrame - 1; ++i)
      t.q[i] = static_cast<int32_t>(uint32_t{INTERP_FRACTIONS[i + 1]} << 16);
    return t;
  }();
  return w;
}

// Samples 0 .. count - 1 (a multiple of four, at most 96) of one parameter by the two exact
// products, four at a time: for changes that leave 32 bits, and for frames that are not whole.
void blend_wide(int32_t *out, int32_t o, int32_t n, int32_t count) {
  const auto *frac = reinterpret_cast<const int16_t *>(INTERP_FRACTIONS);
  const int32x2_t ov = vdup_n_s32(o), nv = vdup_n_s32(n);
  for (int t = 0; t < count; t += 4, out += 4) {
    const int32x4_t wn = vmovl_s16(vld1_s16(frac + t + 1));
    const int32x4_t wo = vmovl_s16(vrev64_s16(vld1_s16(frac + 92 - t)));
    const int64x2_t lo = vmlal_s32(vmull_s32(vget_low_s32(wo), ov), vget_low_s32(wn), nv);
    const int64x2_t hi = vmlal_s32(vmull_s32(vget_high_s32(wo), ov), vget_high_s32(wn), nv);
    vst1q_s32(out, vcombine_s32(vshrn_n_s64(lo, 15), vshrn_n_s64(hi, 15)));  // low 32 bits
  }
}

// A whole frame, one parameter at a time: a load, a multiply, an add and a store per four
// samples. The last sample is the new value.
[[gnu::noinline]] void interp_frame(int32_t **bufs, const int32_t *old_params, const int32_t *new_params,
                                    int32_t num_params) {
  const int32_t *weights = blend_weights().q;
  for (int32_t i = 0; i < num_params; ++i) {
    int32_t *out = bufs[i];
    const int32_t o = old_params[i], n = new_params[i];
    const int64_t d = int64_t{n} - o;
    if (d == static_cast<int32_t>(d)) {
      const int32x4_t ov = vdupq_n_s32(o), dv = vdupq_n_s32(static_cast<int32_t>(d));
      const int32_t *w = weights;
      int32_t *p = out;
      // Four blocks per turn, counted: from a pointer bound gcc also builds a remainder loop.
      for (int turns = kFrame / 16; turns != 0; --turns) {
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
          const int32x4_t v = vaddq_s32(ov, vqdmulhq_s32(dv, vld1q_s32(w)));  // wraps, as the low 32 bits do
          w += 4;
          vst1q_s32(p, v);
          p += 4;
        }
      }
    } else {
      blend_wide(out, o, n, kFrame);
    }
    out[kFrame - 1] = n;
  }
}

void interp(int32_t **bufs, const int32_t *old_params, const int32_t *new_params, int32_t num_params,
            int32_t num_samples) {
  if (num_samples == kFrame) return interp_frame(bufs, old_params, new_params, num_params);
  const int32_t blended = num_samples - 1;
  const int32_t whole = blended / 4 * 4;
  const auto *frac = reinterpret_cast<const int16_t *>(INTERP_FRACTIONS);
  for (int32_t i = 0; i < num_params; ++i) blend_wide(bufs[i], old_params[i], new_params[i], whole);
  for (int32_t i = 0; i < num_params; ++i) {
    const int64_t ov = old_params[i], nv = new_params[i];
    for (int32_t t = whole; t < blended; ++t)
      bufs[i][t] = static_cast<int32_t>((ov * frac[95 - t] + nv * frac[t + 1]) >> 15);
    bufs[i][blended] = new_params[i];
  }
}

}  // namespace

extern constinit const Kernels kKernels{rotate_z,     rotate_y,           interp,
                                        rotate_frame, rotate_frame_const, nullptr};

}  // namespace ambifix::rotation::neon
