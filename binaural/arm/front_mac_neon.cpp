// NEON form of the front-filter loops; equal bit for bit to ref:: in front_kernels.cpp.
#include <arm_neon.h>

#include <cstddef>

#include "binaural/front_kernels.h"

// Blocks of four bins at byte offsets koff, koff + 32, ... up to the plan's end; the whole
// form for a set in whole groups of five (front_mac_neon.S).
extern "C" {
void ambifix_front_plan_q29(void *plan, uint32_t koff, uint32_t stride_bytes);
void ambifix_front_plan_q29_whole(void *plan, uint32_t koff, uint32_t stride_bytes);
}

namespace ambifix::binaural::neon {
namespace {

// Four bins, de-interleaved: the 64-bit sums of the real and imaginary parts, two bins per
// vector (lo = bins 0, 1; hi = bins 2, 3). The multiply-accumulates wrap, which the rounding
// below tolerates: it keeps bits q .. q + 31 only.
struct Sums {
  int64x2_t re_lo, re_hi, im_lo, im_hi;
};

inline Sums sums(const int32x4x2_t &x, const int32x4x2_t &f) {
  const int32x2_t xr0 = vget_low_s32(x.val[0]), xr1 = vget_high_s32(x.val[0]);
  const int32x2_t xi0 = vget_low_s32(x.val[1]), xi1 = vget_high_s32(x.val[1]);
  const int32x2_t fr0 = vget_low_s32(f.val[0]), fr1 = vget_high_s32(f.val[0]);
  const int32x2_t fi0 = vget_low_s32(f.val[1]), fi1 = vget_high_s32(f.val[1]);
  Sums s;
  s.re_lo = vmlsl_s32(vmull_s32(xr0, fr0), xi0, fi0);
  s.re_hi = vmlsl_s32(vmull_s32(xr1, fr1), xi1, fi1);
  s.im_lo = vmlal_s32(vmull_s32(xr0, fi0), xi0, fr0);
  s.im_hi = vmlal_s32(vmull_s32(xr1, fi1), xi1, fr1);
  return s;
}

// VRSHL by -q is (v + 2^(q-1)) >> q; the narrowing keeps the low 32 bits.
inline int32x4_t round_narrow(int64x2_t lo, int64x2_t hi, int64x2_t shift) {
  return vcombine_s32(vmovn_s64(vrshlq_s64(lo, shift)), vmovn_s64(vrshlq_s64(hi, shift)));
}

inline void acc(int32_t *e, int32x4_t re, int32x4_t im) {
  int32x4x2_t v = vld2q_s32(e);
  v.val[0] = vaddq_s32(v.val[0], re);
  v.val[1] = vaddq_s32(v.val[1], im);
  vst2q_s32(e, v);
}

// Four bins further on: stepping pointers (rather than one index) let the loads and stores
// post-increment.
inline void step4(const int32_t *&p) { p += 8; }
inline void step4(int32_t *&p) { p += 8; }

// Eight values a step.
void shift(int32_t *dst, const int32_t *src, uint32_t n, uint32_t s) {
  const int32x4_t c = vdupq_n_s32(-static_cast<int32_t>(s));
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    vst1q_s32(dst + i, vshlq_s32(vld1q_s32(src + i), c));
    vst1q_s32(dst + i + 4, vshlq_s32(vld1q_s32(src + i + 4), c));
  }
  for (; i + 4 <= n; i += 4) vst1q_s32(dst + i, vshlq_s32(vld1q_s32(src + i), c));
  ref::shift(dst + i, src + i, n - i, s);
}

// f0 + f1 is zero in every lane, and no lane of f0 is -2^31.
bool is_negation(const int32_t *f0, const int32_t *f1, uint32_t n) {
  const int32x4_t lowest = vdupq_n_s32(INT32_MIN);
  uint32x4_t acc = vdupq_n_u32(0);
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const int32x4_t a = vld1q_s32(f0 + i);
    acc = vorrq_u32(acc, vreinterpretq_u32_s32(vaddq_s32(a, vld1q_s32(f1 + i))));
    acc = vorrq_u32(acc, vceqq_s32(a, lowest));
  }
  const uint32x2_t folded = vorr_u32(vget_low_u32(acc), vget_high_u32(acc));
  if ((vget_lane_u32(folded, 0) | vget_lane_u32(folded, 1)) != 0) return false;
  return ref::is_negation(f0 + i, f1 + i, n - i);
}

// The rounding of the sums: (s + 2^(q-1)) >> q, low 32 bits. With q fixed at compile time one
// rounding narrow does it; otherwise a rounding shift and a narrow.
template <int Q>
struct Round {
  explicit Round(uint32_t) {}
  int32x4_t up(int64x2_t lo, int64x2_t hi) const {
    return vcombine_s32(vrshrn_n_s64(lo, Q), vrshrn_n_s64(hi, Q));
  }
  // Low 32 bits of (-s + 2^(q-1)) >> q, which is -((s + 2^(q-1) - 1) >> q): no 64-bit negation
  // (the compiler takes that through core registers).
  int32x4_t negated(int64x2_t lo, int64x2_t hi) const {
    const int64x2_t h = vdupq_n_s64((int64_t{1} << (Q - 1)) - 1);
    return vnegq_s32(vcombine_s32(vshrn_n_s64(vaddq_s64(lo, h), Q), vshrn_n_s64(vaddq_s64(hi, h), Q)));
  }
  int32x2_t up2(int64x2_t v) const { return vrshrn_n_s64(v, Q); }
  // a + ((s + 2^(q-1)) >> q) and a + ((s + 2^(q-1) - 1) >> q) in 64-bit lanes, whose low
  // halves are the sums of the 32-bit roundings.
  int64x2_t acc_up(int64x2_t a, int64x2_t v) const { return vrsraq_n_s64(a, v, Q); }
  int64x2_t acc_down(int64x2_t a, int64x2_t v) const {
    return vsraq_n_s64(a, vaddq_s64(v, vdupq_n_s64((int64_t{1} << (Q - 1)) - 1)), Q);
  }
  int32x2_t negated2(int64x2_t v) const {
    return vneg_s32(vshrn_n_s64(vaddq_s64(v, vdupq_n_s64((int64_t{1} << (Q - 1)) - 1)), Q));
  }
};
template <>
struct Round<0> {
  int64x2_t sh, h;
  explicit Round(uint32_t q)
      : sh(vdupq_n_s64(-static_cast<int64_t>(q))), h(vdupq_n_s64((int64_t{1} << (q - 1)) - 1)) {}
  int32x4_t up(int64x2_t lo, int64x2_t hi) const { return round_narrow(lo, hi, sh); }
  int32x4_t negated(int64x2_t lo, int64x2_t hi) const {
    return vnegq_s32(
        vcombine_s32(vmovn_s64(vshlq_s64(vaddq_s64(lo, h), sh)), vmovn_s64(vshlq_s64(vaddq_s64(hi, h), sh))));
  }
  int32x2_t up2(int64x2_t v) const { return vmovn_s64(vrshlq_s64(v, sh)); }
  int64x2_t acc_up(int64x2_t a, int64x2_t v) const { return vaddq_s64(a, vrshlq_s64(v, sh)); }
  int64x2_t acc_down(int64x2_t a, int64x2_t v) const { return vaddq_s64(a, vshlq_s64(vaddq_s64(v, h), sh)); }
  int32x2_t negated2(int64x2_t v) const { return vneg_s32(vmovn_s64(vshlq_s64(vaddq_s64(v, h), sh))); }
};

// Two bins (the step after the last whole group of four): the sums of their real and
// imaginary parts, and the accumulation.
struct Sums2 {
  int64x2_t re, im;
};
inline Sums2 sums2(const int32x2x2_t &x, const int32x2x2_t &f) {
  return {vmlsl_s32(vmull_s32(x.val[0], f.val[0]), x.val[1], f.val[1]),
          vmlal_s32(vmull_s32(x.val[0], f.val[1]), x.val[1], f.val[0])};
}
inline void acc2(int32_t *e, int32x2_t re, int32x2_t im) {
  int32x2x2_t v = vld2_s32(e);
  v.val[0] = vadd_s32(v.val[0], re);
  v.val[1] = vadd_s32(v.val[1], im);
  vst2_s32(e, v);
}

template <int Q>
void mac_pair_q(const int32_t *x, const int32_t *f0, const int32_t *f1, int32_t *e0, int32_t *e1, uint32_t n,
                uint32_t q) {
  const Round<Q> r(q);
  uint32_t k = 0;
  {
    const int32_t *px = x, *pf0 = f0, *pf1 = f1;
    int32_t *pe0 = e0, *pe1 = e1;
    for (; k + 4 <= n; k += 4) {
      const int32x4x2_t xv = vld2q_s32(px);
      Sums s = sums(xv, vld2q_s32(pf0));
      acc(pe0, r.up(s.re_lo, s.re_hi), r.up(s.im_lo, s.im_hi));
      s = sums(xv, vld2q_s32(pf1));
      acc(pe1, r.up(s.re_lo, s.re_hi), r.up(s.im_lo, s.im_hi));
      step4(px), step4(pf0), step4(pf1), step4(pe0), step4(pe1);
    }
  }
  if (k + 2 <= n) {
    const int32x2x2_t xv = vld2_s32(x + 2 * k);
    Sums2 s = sums2(xv, vld2_s32(f0 + 2 * k));
    acc2(e0 + 2 * k, r.up2(s.re), r.up2(s.im));
    s = sums2(xv, vld2_s32(f1 + 2 * k));
    acc2(e1 + 2 * k, r.up2(s.re), r.up2(s.im));
    k += 2;
  }
  ref::mac_pair(x + 2 * k, f0 + 2 * k, f1 + 2 * k, e0 + 2 * k, e1 + 2 * k, n - k, q);
}

template <int Q>
void mac_same_q(const int32_t *x, const int32_t *f0, const int32_t *f1, int32_t *e0, int32_t *e1, uint32_t n,
                uint32_t q) {
  const Round<Q> r(q);
  uint32_t k = 0;
  {
    const int32_t *px = x, *pf0 = f0;
    int32_t *pe0 = e0, *pe1 = e1;
    for (; k + 4 <= n; k += 4) {
      const Sums s = sums(vld2q_s32(px), vld2q_s32(pf0));
      const int32x4_t re = r.up(s.re_lo, s.re_hi);
      const int32x4_t im = r.up(s.im_lo, s.im_hi);
      acc(pe0, re, im);
      acc(pe1, re, im);
      step4(px), step4(pf0), step4(pe0), step4(pe1);
    }
  }
  if (k + 2 <= n) {
    const Sums2 s = sums2(vld2_s32(x + 2 * k), vld2_s32(f0 + 2 * k));
    const int32x2_t re = r.up2(s.re), im = r.up2(s.im);
    acc2(e0 + 2 * k, re, im);
    acc2(e1 + 2 * k, re, im);
    k += 2;
  }
  ref::mac_same(x + 2 * k, f0 + 2 * k, f1 + 2 * k, e0 + 2 * k, e1 + 2 * k, n - k, q);
}

template <int Q>
void mac_neg_q(const int32_t *x, const int32_t *f0, const int32_t *f1, int32_t *e0, int32_t *e1, uint32_t n,
               uint32_t q) {
  const Round<Q> r(q);
  uint32_t k = 0;
  {
    const int32_t *px = x, *pf0 = f0;
    int32_t *pe0 = e0, *pe1 = e1;
    for (; k + 4 <= n; k += 4) {
      const Sums s = sums(vld2q_s32(px), vld2q_s32(pf0));
      acc(pe0, r.up(s.re_lo, s.re_hi), r.up(s.im_lo, s.im_hi));
      acc(pe1, r.negated(s.re_lo, s.re_hi), r.negated(s.im_lo, s.im_hi));
      step4(px), step4(pf0), step4(pe0), step4(pe1);
    }
  }
  if (k + 2 <= n) {
    const Sums2 s = sums2(vld2_s32(x + 2 * k), vld2_s32(f0 + 2 * k));
    acc2(e0 + 2 * k, r.up2(s.re), r.up2(s.im));
    acc2(e1 + 2 * k, r.negated2(s.re), r.negated2(s.im));
    k += 2;
  }
  ref::mac_neg(x + 2 * k, f0 + 2 * k, f1 + 2 * k, e0 + 2 * k, e1 + 2 * k, n - k, q);
}

// -v in 64-bit lanes as ~(v - 1): written as 0 - v, gcc negates each lane in core registers.
inline int64x2_t negate64(int64x2_t v) {
  return vreinterpretq_s64_s32(vmvnq_s32(vreinterpretq_s32_s64(vsubq_s64(v, vdupq_n_s64(1)))));
}

// The last one or two bins of the multi-channel kernel: lane loads and stores for one bin.
template <bool One>
inline int32x2x2_t load_tail(const int32_t *p) {
  if constexpr (One) {
    int32x2x2_t z{{vdup_n_s32(0), vdup_n_s32(0)}};
    return vld2_lane_s32(p, z, 0);
  } else {
    return vld2_s32(p);
  }
}
template <bool One>
inline void store_tail(int32_t *p, int32x2x2_t v) {
  if constexpr (One)
    vst2_lane_s32(p, v, 0);
  else
    vst2_s32(p, v);
}

template <int Q, bool One>
inline void multi_tail(const MacSet &set, const Round<Q> &r, int32_t *e0, int32_t *e1, uint32_t k) {
  int64x2_t re = vdupq_n_s64(0), im = re;
  const int32_t *px = set.x_same + 2 * k;
  for (uint32_t c = 0; c < set.same; ++c, px += set.stride) {
    const Sums2 s = sums2(load_tail<One>(px), load_tail<One>(set.f_same[c] + 2 * k));
    re = r.acc_up(re, s.re);
    im = r.acc_up(im, s.im);
  }
  int64x2_t dre = negate64(re), dim = negate64(im);
  px = set.x_neg + 2 * k;
  for (uint32_t c = 0; c < set.neg; ++c, px += set.stride) {
    const Sums2 s = sums2(load_tail<One>(px), load_tail<One>(set.f_neg[c] + 2 * k));
    re = r.acc_up(re, s.re);
    im = r.acc_up(im, s.im);
    dre = r.acc_down(dre, s.re);
    dim = r.acc_down(dim, s.im);
  }
  int32x2x2_t v = load_tail<One>(e0 + 2 * k);
  v.val[0] = vadd_s32(v.val[0], vmovn_s64(re));
  v.val[1] = vadd_s32(v.val[1], vmovn_s64(im));
  store_tail<One>(e0 + 2 * k, v);
  v = load_tail<One>(e1 + 2 * k);
  v.val[0] = vsub_s32(v.val[0], vmovn_s64(dre));
  v.val[1] = vsub_s32(v.val[1], vmovn_s64(dim));
  store_tail<One>(e1 + 2 * k, v);
}

// The whole Q29 pass over blocks of four bins in one piece of code (front_mac_neon.S): the
// filter pointers of all channels (equal pairs first) sit in one table that the block loop
// walks and advances. The ears and the spectra are reached by one byte offset from the bases
// in the plan; its layout is the assembly's.
constexpr uint32_t kPlanChannels = 64;
struct Plan {
  const int32_t *xs, *xn;  // spectra of the equal and negated pairs
  int32_t *e0, *e1;
  uint32_t same5, same1, neg5, neg1;  // groups of five and the channels left over
  uint32_t end;                       // byte offset after the last block
  const int32_t *f[kPlanChannels];    // advanced by four bins a block
};
static_assert(offsetof(Plan, xn) == 4 && offsetof(Plan, e0) == 8 && offsetof(Plan, e1) == 12 &&
              offsetof(Plan, same5) == 16 && offsetof(Plan, same1) == 20 && offsetof(Plan, neg5) == 24 &&
              offsetof(Plan, neg1) == 28 && offsetof(Plan, end) == 32 && offsetof(Plan, f) == 36);

static_assert(sizeof(const int32_t *) == sizeof(uint32_t));
inline void copy_pointers(const int32_t **dst, const int32_t *const *src, uint32_t m) {
  uint32_t c = 0;
  for (; c + 4 <= m; c += 4)
    vst1q_u32(reinterpret_cast<uint32_t *>(dst + c), vld1q_u32(reinterpret_cast<const uint32_t *>(src + c)));
  for (; c < m; ++c) dst[c] = src[c];
}

// The Q29 kernel through the plan: whole blocks of four bins, then the last one to three bins
// as the block that ends at bin n.
bool mac_multi_planned(const MacSet &set, int32_t *e0, int32_t *e1, uint32_t n) {
  const uint32_t count = set.same + set.neg;
  if (n < 4 || count == 0 || count > kPlanChannels) return false;
  Plan plan;
  plan.xs = set.x_same;
  plan.xn = set.x_neg;
  plan.e0 = e0;
  plan.e1 = e1;
  plan.same5 = set.same / 5;
  plan.same1 = set.same % 5;
  plan.neg5 = set.neg / 5;
  plan.neg1 = set.neg % 5;
  plan.end = 32 * (n / 4);
  copy_pointers(plan.f, set.f_same, set.same);
  copy_pointers(plan.f + set.same, set.f_neg, set.neg);
  const uint32_t stride_bytes = 4 * set.stride;
  const bool whole = plan.same5 != 0 && plan.neg5 != 0 && plan.same1 == 0 && plan.neg1 == 0 &&
                     set.x_neg == set.x_same + set.same * set.stride;
  const auto run = whole ? ambifix_front_plan_q29_whole : ambifix_front_plan_q29;
  run(&plan, 0, stride_bytes);
  if (const uint32_t rest = n % 4; rest != 0) {
    // The last block ends at bin n and runs on the ears themselves; the bins it shares with
    // the block before get their values back afterwards.
    const uint32_t k = n - 4, shared = 2 * (4 - rest);
    int32_t keep0[6], keep1[6];
    for (uint32_t i = 0; i < shared; ++i) keep0[i] = e0[2 * k + i], keep1[i] = e1[2 * k + i];
    plan.xs = set.x_same + 2 * k;
    plan.xn = set.x_neg + 2 * k;
    plan.e0 = e0 + 2 * k;
    plan.e1 = e1 + 2 * k;
    plan.end = 32;
    // The table stands at bin 4 * (n / 4): back by the shared bins.
    uint32_t *f = reinterpret_cast<uint32_t *>(plan.f);
    const uint32x4_t back = vdupq_n_u32(4 * shared);
    uint32_t c = 0;
    for (; c + 4 <= count; c += 4) vst1q_u32(f + c, vsubq_u32(vld1q_u32(f + c), back));
    for (; c < count; ++c) plan.f[c] -= shared;
    run(&plan, 0, stride_bytes);
    for (uint32_t i = 0; i < shared; ++i) e0[2 * k + i] = keep0[i], e1[2 * k + i] = keep1[i];
  }
  return true;
}

// Four bins at a time through every channel with the ear sums in registers, as 64-bit lanes
// whose low halves are the sums of the 32-bit roundings (a rounding shift and accumulate per
// product sum). Equal pairs add one rounding for both ears. Ear 1 then continues from minus
// that sum, taking away -((s + 2^(q-1) - 1) >> q), the rounding of the negated sum, for each
// negated pair, while ear 0 adds the rounding of s.
template <int Q>
void mac_multi_q(const MacSet &set, int32_t *e0, int32_t *e1, uint32_t n, uint32_t q) {
  if constexpr (Q == 29) {
    if (mac_multi_planned(set, e0, e1, n)) return;
  }
  const Round<Q> r(q);
  const uint32_t same = set.same, neg = set.neg, stride = set.stride;
  const int32_t *const *fs = set.f_same;
  const int32_t *const *fn = set.f_neg;
  uint32_t k = 0;
  for (; k + 4 <= n; k += 4) {
    // Real parts of bins 0-1 and 2-3, imaginary parts of bins 0-1 and 2-3.
    int64x2_t r0 = vdupq_n_s64(0), r1 = r0, i0 = r0, i1 = r0;
    const auto add_same = [&](const int32_t *&px, const int32_t *pf) {
      const Sums s = sums(vld2q_s32(px), vld2q_s32(pf));
      px += stride;
      r0 = r.acc_up(r0, s.re_lo);
      r1 = r.acc_up(r1, s.re_hi);
      i0 = r.acc_up(i0, s.im_lo);
      i1 = r.acc_up(i1, s.im_hi);
    };
    const int32_t *px = set.x_same + 2 * k;
    for (uint32_t c = 0; c < same; ++c) add_same(px, fs[c] + 2 * k);
    int64x2_t dr0 = negate64(r0), dr1 = negate64(r1);
    int64x2_t di0 = negate64(i0), di1 = negate64(i1);
    const auto add_neg = [&](const int32_t *&px, const int32_t *pf) {
      const Sums s = sums(vld2q_s32(px), vld2q_s32(pf));
      px += stride;
      r0 = r.acc_up(r0, s.re_lo);
      dr0 = r.acc_down(dr0, s.re_lo);
      r1 = r.acc_up(r1, s.re_hi);
      dr1 = r.acc_down(dr1, s.re_hi);
      i0 = r.acc_up(i0, s.im_lo);
      di0 = r.acc_down(di0, s.im_lo);
      i1 = r.acc_up(i1, s.im_hi);
      di1 = r.acc_down(di1, s.im_hi);
    };
    px = set.x_neg + 2 * k;
    for (uint32_t c = 0; c < neg; ++c) add_neg(px, fn[c] + 2 * k);
    int32x4x2_t v = vld2q_s32(e0 + 2 * k);
    v.val[0] = vaddq_s32(v.val[0], vcombine_s32(vmovn_s64(r0), vmovn_s64(r1)));
    v.val[1] = vaddq_s32(v.val[1], vcombine_s32(vmovn_s64(i0), vmovn_s64(i1)));
    vst2q_s32(e0 + 2 * k, v);
    v = vld2q_s32(e1 + 2 * k);
    v.val[0] = vsubq_s32(v.val[0], vcombine_s32(vmovn_s64(dr0), vmovn_s64(dr1)));
    v.val[1] = vsubq_s32(v.val[1], vcombine_s32(vmovn_s64(di0), vmovn_s64(di1)));
    vst2q_s32(e1 + 2 * k, v);
  }
  if (k + 2 <= n) {
    multi_tail<Q, false>(set, r, e0, e1, k);
    k += 2;
  }
  if (k < n) multi_tail<Q, true>(set, r, e0, e1, k);
}

// The filter sets are Q29; other formats take the general rounding.
void mac_pair(const int32_t *x, const int32_t *f0, const int32_t *f1, int32_t *e0, int32_t *e1, uint32_t n,
              uint32_t q) {
  (q == 29 ? mac_pair_q<29> : mac_pair_q<0>)(x, f0, f1, e0, e1, n, q);
}
void mac_same(const int32_t *x, const int32_t *f0, const int32_t *f1, int32_t *e0, int32_t *e1, uint32_t n,
              uint32_t q) {
  (q == 29 ? mac_same_q<29> : mac_same_q<0>)(x, f0, f1, e0, e1, n, q);
}
void mac_neg(const int32_t *x, const int32_t *f0, const int32_t *f1, int32_t *e0, int32_t *e1, uint32_t n,
             uint32_t q) {
  (q == 29 ? mac_neg_q<29> : mac_neg_q<0>)(x, f0, f1, e0, e1, n, q);
}
void mac_multi(const MacSet &set, int32_t *e0, int32_t *e1, uint32_t n, uint32_t q) {
  (q == 29 ? mac_multi_q<29> : mac_multi_q<0>)(set, e0, e1, n, q);
}

// The four products in one vector multiply; the saturating narrow of the shifted 64-bit
// products is the truncation and saturation.
void ends(const int32_t *x, uint32_t ny, const int32_t *f0, const int32_t *f1, uint32_t q, uint32_t *acc) {
  const int32x2_t xv = vld1_lane_s32(x + ny, vld1_dup_s32(x), 1);
  const int64x2_t sh = vdupq_n_s64(-static_cast<int64_t>(q));
  const int32x2_t g0 = vqmovn_s64(vshlq_s64(vmull_s32(xv, vld1_s32(f0)), sh));
  const int32x2_t g1 = vqmovn_s64(vshlq_s64(vmull_s32(xv, vld1_s32(f1)), sh));
  vst1q_u32(acc, vaddq_u32(vld1q_u32(acc), vreinterpretq_u32_s32(vcombine_s32(g0, g1))));
}

}  // namespace

const FrontKernels kFrontKernels{shift, mac_pair, mac_same, mac_neg, is_negation, mac_multi, ends};

}  // namespace ambifix::binaural::neon
