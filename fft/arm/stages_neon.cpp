// NEON form of the 32-bit transform stages: four lanes; the same bits as stages_ref.cpp.
// VQRDMULH is the Q31 rounding product, VQADD/VQSUB/VQNEG the saturating steps and
// VHADD/VHSUB the floor-halving ones, so every step is one instruction.
#include <arm_neon.h>

#include <cstdint>

#include "fft/kernels.h"
#include "fft/mode.h"
#include "fft/stages_ref.h"

namespace ambifix::fft::neon {
namespace {

using V = int32x4_t;

template <Mode M>
inline V bf_add(V a, V b) {
  if constexpr (M == Mode::forward) return vqaddq_s32(a, b);
  else if constexpr (M == Mode::inverse_scaled) return vhaddq_s32(a, b);
  else return vaddq_s32(a, b);
}
template <Mode M>
inline V bf_sub(V a, V b) {
  if constexpr (M == Mode::forward) return vqsubq_s32(a, b);
  else if constexpr (M == Mode::inverse_scaled) return vhsubq_s32(a, b);
  else return vsubq_s32(a, b);
}

// A factor per lane, or one factor for all lanes.
struct Lanes {
  V re, im;
};
struct Scalar {
  int32_t re, im;
};

inline void cmul(V &xr, V &xi, const Lanes &t) {
  const V r = vqsubq_s32(vqrdmulhq_s32(xr, t.re), vqrdmulhq_s32(xi, t.im));
  xi = vqaddq_s32(vqrdmulhq_s32(xi, t.re), vqrdmulhq_s32(xr, t.im));
  xr = r;
}
inline void cmul(V &xr, V &xi, const Scalar &t) {
  const V r = vqsubq_s32(vqrdmulhq_n_s32(xr, t.re), vqrdmulhq_n_s32(xi, t.im));
  xi = vqaddq_s32(vqrdmulhq_n_s32(xi, t.re), vqrdmulhq_n_s32(xr, t.im));
  xr = r;
}

inline int32_t conj_im(int32_t im) { return im == INT32_MIN ? INT32_MAX : -im; }

// Re and im of the four points of four butterflies (one per lane); named members rather than
// an array so that they stay in registers.
struct Pts {
  V r0, i0, r1, i1, r2, i2, r3, i3;
};

// Four radix-4 butterflies (one per lane).
template <Mode M, class F>
inline void radix4(Pts &p, const F &ta, const F &tb, const F &tc) {
  const V s01r = bf_add<M>(p.r0, p.r1), s01i = bf_add<M>(p.i0, p.i1);
  const V s23r = bf_add<M>(p.r2, p.r3), s23i = bf_add<M>(p.i2, p.i3);
  const V ar = bf_sub<M>(p.r0, p.r1), ai = bf_sub<M>(p.i0, p.i1);
  const V br = bf_sub<M>(p.r2, p.r3), bi = bf_sub<M>(p.i2, p.i3);
  p.r0 = bf_add<M>(s01r, s23r);
  p.i0 = bf_add<M>(s01i, s23i);
  p.r2 = bf_sub<M>(s01r, s23r);
  p.i2 = bf_sub<M>(s01i, s23i);
  cmul(p.r2, p.i2, tb);
  if constexpr (M == Mode::forward) {
    const V nai = vqnegq_s32(ai);
    p.r1 = bf_add<M>(nai, br);
    p.i1 = bf_add<M>(ar, bi);
    p.r3 = bf_sub<M>(nai, br);
    p.i3 = bf_sub<M>(ar, bi);
  } else {
    const V nar = vqnegq_s32(ar);
    p.r1 = bf_add<M>(ai, br);
    p.i1 = bf_add<M>(nar, bi);
    p.r3 = bf_sub<M>(ai, br);
    p.i3 = bf_sub<M>(nar, bi);
  }
  cmul(p.r1, p.i1, ta);
  cmul(p.r3, p.i3, tc);
}

// Points 0 .. 3 (four butterflies each) de-interleaved into p[2q], p[2q + 1]; written out
// without a loop so that p stays in registers.
inline Pts load4(const int32_t *a, const int32_t *b, const int32_t *c, const int32_t *d) {
  const int32x4x2_t va = vld2q_s32(a), vb = vld2q_s32(b), vc = vld2q_s32(c), vd = vld2q_s32(d);
  return {va.val[0], va.val[1], vb.val[0], vb.val[1], vc.val[0], vc.val[1], vd.val[0], vd.val[1]};
}
// Interleaving stores by VZIP and plain stores: building the register list of a VST2 from
// separate registers costs a round trip through the stack with this compiler.
inline void store2(int32_t *b, V re, V im) {
  const int32x4x2_t z = vzipq_s32(re, im);
  vst1q_s32(b, z.val[0]);
  vst1q_s32(b + 4, z.val[1]);
}
inline void store4(const Pts &p, int32_t *b, int32_t d) {
  store2(b, p.r0, p.i0);
  store2(b + d, p.r1, p.i1);
  store2(b + 2 * d, p.r2, p.i2);
  store2(b + 3 * d, p.r3, p.i3);
}
// Lane l of (a, b, c, d) as one vector, for l = 0 .. 3 (a 4 x 4 transpose).
inline void transpose4(V a, V b, V c, V d, V *rows) {
  const int32x4x2_t ab = vtrnq_s32(a, b), cd = vtrnq_s32(c, d);
  rows[0] = vcombine_s32(vget_low_s32(ab.val[0]), vget_low_s32(cd.val[0]));
  rows[1] = vcombine_s32(vget_low_s32(ab.val[1]), vget_low_s32(cd.val[1]));
  rows[2] = vcombine_s32(vget_high_s32(ab.val[0]), vget_high_s32(cd.val[0]));
  rows[3] = vcombine_s32(vget_high_s32(ab.val[1]), vget_high_s32(cd.val[1]));
}

template <Mode M>
inline Scalar scalar_factor(const int32_t *t) {
  return {t[0], M == Mode::forward ? t[1] : conj_im(t[1])};
}

template <Mode M>
void stage(int32_t *data, const int32_t *tw, int32_t span, int32_t groups) {
  if (span % 4 != 0) {
    for (int32_t j = 0; j < groups; ++j) ref::stage_group_range<M>(data, tw, span, j, 0, span);
    return;
  }
  const int32_t d = 2 * span;
  for (int32_t j = 0; j < groups; ++j) {
    const int32_t *g = tw + 6 * j;
    const Scalar ta = scalar_factor<M>(g), tb = scalar_factor<M>(g + 2), tc = scalar_factor<M>(g + 4);
    int32_t *base = data + 8 * span * j;
    for (int32_t o = 0; o < span; o += 4) {
      int32_t *b = base + 2 * o;
      Pts p = load4(b, b + d, b + 2 * d, b + 3 * d);
      radix4<M>(p, ta, tb, tc);
      store4(p, b, d);
    }
  }
}

constexpr uint8_t bitrev8(unsigned v) {
  unsigned r = 0;
  for (int b = 0; b < 8; ++b) r |= ((v >> b) & 1u) << (7 - b);
  return static_cast<uint8_t>(r);
}
struct Bitrev8 {
  uint8_t v[256];
};
constexpr Bitrev8 make_bitrev8() {
  Bitrev8 t{};
  for (unsigned i = 0; i < 256; ++i) t.v[i] = bitrev8(i);
  return t;
}
constexpr Bitrev8 kBitrev8 = make_bitrev8();

template <Mode M>
void first_stage(const int32_t *in, int32_t n, const int32_t *tw, int32_t *out, int32_t log2n) {
  const int32_t q = n / 4;
  if (q % 4 != 0 || log2n > 10) return ref::first_stage<M>(in, n, tw, out, log2n);
  for (int32_t i0 = 0; i0 < q; i0 += 4) {
    // i < 256 has at most 8 bits: its log2n-bit reversal is its 8-bit reversal moved into place.
    int32_t r[4];
    for (int l = 0; l < 4; ++l) r[l] = static_cast<int32_t>((uint32_t{kBitrev8.v[i0 + l]} << 2) >> (10 - log2n));
    // Lane l of each factor vector from group r[l] >> 2 (single-lane loads keep each vector in
    // a register of its own).
    V f[6] = {vdupq_n_s32(0), vdupq_n_s32(0), vdupq_n_s32(0), vdupq_n_s32(0), vdupq_n_s32(0), vdupq_n_s32(0)};
#define AMBIFIX_FFT_LANE(l)                          \
  {                                                  \
    const int32_t *g = tw + 6 * (r[l] >> 2);         \
    f[0] = vld1q_lane_s32(g, f[0], l);               \
    f[1] = vld1q_lane_s32(g + 1, f[1], l);           \
    f[2] = vld1q_lane_s32(g + 2, f[2], l);           \
    f[3] = vld1q_lane_s32(g + 3, f[3], l);           \
    f[4] = vld1q_lane_s32(g + 4, f[4], l);           \
    f[5] = vld1q_lane_s32(g + 5, f[5], l);           \
  }
    AMBIFIX_FFT_LANE(0)
    AMBIFIX_FFT_LANE(1)
    AMBIFIX_FFT_LANE(2)
    AMBIFIX_FFT_LANE(3)
#undef AMBIFIX_FFT_LANE
    if constexpr (M != Mode::forward) {
      f[1] = vqnegq_s32(f[1]);
      f[3] = vqnegq_s32(f[3]);
      f[5] = vqnegq_s32(f[5]);
    }
    Pts p = load4(in + 2 * i0, in + 2 * (i0 + 2 * q), in + 2 * (i0 + q), in + 2 * (i0 + 3 * q));
    radix4<M>(p, Lanes{f[0], f[1]}, Lanes{f[2], f[3]}, Lanes{f[4], f[5]});
    // Butterfly l's four results are eight consecutive int32 at out + 2 r[l].
    V lo[4], hi[4];
    transpose4(p.r0, p.i0, p.r1, p.i1, lo);
    transpose4(p.r2, p.i2, p.r3, p.i3, hi);
    vst1q_s32(out + 2 * r[0], lo[0]);
    vst1q_s32(out + 2 * r[0] + 4, hi[0]);
    vst1q_s32(out + 2 * r[1], lo[1]);
    vst1q_s32(out + 2 * r[1] + 4, hi[1]);
    vst1q_s32(out + 2 * r[2], lo[2]);
    vst1q_s32(out + 2 * r[2] + 4, hi[2]);
    vst1q_s32(out + 2 * r[3], lo[3]);
    vst1q_s32(out + 2 * r[3] + 4, hi[3]);
  }
}

template <Mode M>
void radix2(int32_t *data, int32_t n) {
  const int32_t pairs = n / 2;
  int32_t *hi = data + 2 * pairs;
  int32_t i = 0;
  for (; i + 4 <= 2 * pairs; i += 4) {
    const V a = vld1q_s32(data + i), b = vld1q_s32(hi + i);
    vst1q_s32(data + i, bf_add<M>(a, b));
    vst1q_s32(hi + i, bf_sub<M>(a, b));
  }
  if (i < 2 * pairs) ref::radix2_range<M>(data, n, i / 2, pairs);
}

// Lane order reversed.
inline V rev4(V v) {
  const V r = vrev64q_s32(v);
  return vcombine_s32(vget_high_s32(r), vget_low_s32(r));
}

// Bins k0 .. k0 + 3 and N / 2 - k0 - 3 .. N / 2 - k0; as ref::real_pair for each.
template <Mode M>
inline void real_block(int32_t *buf, int32_t N, const int32_t *rtw, int32_t stride, int32_t k0) {
  int32_t *lo = buf + 2 * k0;
  int32_t *hi = buf + 2 * (N / 2 - k0 - 3);
  const int32x4x2_t z = vld2q_s32(lo);
  const int32x4x2_t h = vld2q_s32(hi);
  const V hr = rev4(h.val[0]), mi = vqnegq_s32(rev4(h.val[1]));
  V fer, fei, forr, foi;
  if constexpr (M == Mode::inverse_wrap) {
    fer = vaddq_s32(z.val[0], hr);
    fei = vaddq_s32(z.val[1], mi);
    forr = vsubq_s32(z.val[0], hr);
    foi = vsubq_s32(z.val[1], mi);
  } else {
    fer = vhaddq_s32(z.val[0], hr);
    fei = vhaddq_s32(z.val[1], mi);
    forr = vhsubq_s32(z.val[0], hr);
    foi = vhsubq_s32(z.val[1], mi);
  }
  int32x4x2_t w{};
  w = vld2q_lane_s32(rtw + 2 * (k0 * stride - 1), w, 0);
  w = vld2q_lane_s32(rtw + 2 * ((k0 + 1) * stride - 1), w, 1);
  w = vld2q_lane_s32(rtw + 2 * ((k0 + 2) * stride - 1), w, 2);
  w = vld2q_lane_s32(rtw + 2 * ((k0 + 3) * stride - 1), w, 3);
  if constexpr (M != Mode::forward) w.val[1] = vqnegq_s32(w.val[1]);
  cmul(forr, foi, Lanes{w.val[0], w.val[1]});
  const V yr = vqaddq_s32(fer, forr), yi = vqnegq_s32(vqaddq_s32(fei, foi));
  const V xr = vqsubq_s32(fer, forr), xi = vqsubq_s32(fei, foi);
  // High half first: where the two halves meet at bin N / 4 the low-end value remains.
  store2(hi, rev4(yr), rev4(yi));
  store2(lo, xr, xi);
}

template <Mode M>
void real_step(int32_t *buf, int32_t N, const int32_t *rtw, int32_t stride) {
  // Bins 0 and N / 2 first: the blocks read neither.
  if constexpr (M == Mode::forward) ref::split_ends(buf, N);
  else ref::merge_ends<M>(buf, N);
  const int32_t quarter = N / 4;
  const int32_t blocks = quarter / 4;
  for (int32_t b = 0; b < blocks; ++b) real_block<M>(buf, N, rtw, stride, 1 + 4 * b);
  if constexpr (M == Mode::forward) ref::split_range(buf, N, rtw, stride, 1 + 4 * blocks, quarter + 1);
  else ref::merge_range<M>(buf, N, rtw, stride, 1 + 4 * blocks, quarter + 1);
}

void split(int32_t *buf, int32_t N, const int32_t *rtw, int32_t stride) {
  real_step<Mode::forward>(buf, N, rtw, stride);
}
template <Mode M>
void merge(int32_t *buf, int32_t N, const int32_t *rtw, int32_t stride) {
  real_step<M>(buf, N, rtw, stride);
}

// The stages in order, as ref::complex_transform.
template <Mode M>
void complex_transform(const int32_t *in, int32_t n, const int32_t *tw, int32_t *out) {
  const int32_t m = __builtin_ctz(static_cast<uint32_t>(n));
  first_stage<M>(in, n, tw, out, m);
  int32_t span = 4, groups = n / 16;
  for (int32_t s = 0; s < m / 2 - 1; ++s, span *= 4, groups /= 4) stage<M>(out, tw, span, groups);
  if (m & 1) radix2<M>(out, n);
}

constexpr Kernels make_kernels() {
  using enum Mode;
  return {{complex_transform<forward>, complex_transform<inverse_scaled>, complex_transform<inverse_wrap>},
          {first_stage<forward>, first_stage<inverse_scaled>, first_stage<inverse_wrap>},
          {stage<forward>, stage<inverse_scaled>, stage<inverse_wrap>},
          {radix2<forward>, radix2<inverse_scaled>, radix2<inverse_wrap>},
          split,
          {merge<inverse_scaled>, merge<inverse_wrap>}};
}

}  // namespace

extern constinit const Kernels kKernels = make_kernels();

}  // namespace ambifix::fft::neon
