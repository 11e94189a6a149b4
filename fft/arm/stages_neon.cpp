// NEON form of the 32-bit transform stages: four lanes; the same bits as stages_ref.cpp.
// VQRDMULH is the Q31 rounding product, VQADD/VQSUB/VQNEG the saturating steps and
// VHADD/VHSUB the floor-halving ones, so every step is one instruction.
#include <arm_neon.h>

#include <cstdint>
#include <type_traits>

#include "ambifix/fft.h"
#include "fft/kernels.h"
#include "fft/mode.h"
#include "fft/stages_ref.h"
#include "fft/twiddle_values.h"

// The stages' blocks as whole loops (stages_neon.S); byte offsets and counts as described
// there, d in int32.
extern "C" {
void ambifix_fft_first_shifted(const int32_t *in, int32_t *out, int32_t n, int32_t shift,
                               const int32_t *lanes, const int16_t *rows);
void ambifix_fft_quarter_one(int32_t *b, int32_t d, int32_t blocks);
void ambifix_fft_table_group(int32_t *b, int32_t d, const int32_t *tw, int32_t blocks);
void ambifix_fft_table_groups(int32_t *b, const int32_t *tw, int32_t groups);
void ambifix_fft_fused_quarter(int32_t *b, int32_t d, const int32_t *tw, int32_t blocks);
void ambifix_fft_group_quarter(int32_t *b, int32_t d, const int32_t *tw, int32_t blocks);
void ambifix_fft_real_blocks(int32_t *lo, int32_t *hi, const int32_t *w, int32_t blocks);
#define AMBIFIX_FFT_INVERSE(mode)                                                                        \
  void ambifix_fft_inv_##mode##_first(const int32_t *in, int32_t *out, int32_t n, const int32_t *lanes,  \
                                      const int16_t *rows);                                              \
  void ambifix_fft_inv_##mode##_group0(int32_t *b, int32_t d, int32_t blocks);                           \
  void ambifix_fft_inv_##mode##_group(int32_t *b, int32_t d, const int32_t *tw, int32_t blocks);         \
  void ambifix_fft_inv_##mode##_group_quarter(int32_t *b, int32_t d, const int32_t *tw, int32_t blocks); \
  void ambifix_fft_inv_##mode##_groups(int32_t *b, const int32_t *tw, int32_t groups);                   \
  void ambifix_fft_inv_##mode##_fused_quarter(int32_t *b, int32_t d, const int32_t *tw, int32_t blocks);
AMBIFIX_FFT_INVERSE(scaled)
AMBIFIX_FFT_INVERSE(wrap)
#undef AMBIFIX_FFT_INVERSE
}

namespace ambifix::fft::neon {
namespace {

using V = int32x4_t;

// The kernels are built from many small steps; inlining all of them keeps the vectors in
// registers (a step left out of line passes its vectors through memory).
#define AMBIFIX_FFT_INLINE [[gnu::always_inline]] inline

// The assembly loops of the inverse transforms, by mode.
template <Mode M>
struct InverseLoops {
  static_assert(M != Mode::forward);
  static constexpr bool scaled = M == Mode::inverse_scaled;
  static constexpr auto first = scaled ? ambifix_fft_inv_scaled_first : ambifix_fft_inv_wrap_first;
  static constexpr auto group0 = scaled ? ambifix_fft_inv_scaled_group0 : ambifix_fft_inv_wrap_group0;
  static constexpr auto group = scaled ? ambifix_fft_inv_scaled_group : ambifix_fft_inv_wrap_group;
  static constexpr auto group_quarter =
      scaled ? ambifix_fft_inv_scaled_group_quarter : ambifix_fft_inv_wrap_group_quarter;
  static constexpr auto groups = scaled ? ambifix_fft_inv_scaled_groups : ambifix_fft_inv_wrap_groups;
  static constexpr auto fused_quarter =
      scaled ? ambifix_fft_inv_scaled_fused_quarter : ambifix_fft_inv_wrap_fused_quarter;
};

constexpr int32_t kMin = INT32_MIN;
constexpr int32_t kMax = INT32_MAX;

template <Mode M>
AMBIFIX_FFT_INLINE V bf_add(V a, V b) {
  if constexpr (M == Mode::forward)
    return vqaddq_s32(a, b);
  else if constexpr (M == Mode::inverse_scaled)
    return vhaddq_s32(a, b);
  else
    return vaddq_s32(a, b);
}
template <Mode M>
AMBIFIX_FFT_INLINE V bf_sub(V a, V b) {
  if constexpr (M == Mode::forward)
    return vqsubq_s32(a, b);
  else if constexpr (M == Mode::inverse_scaled)
    return vhsubq_s32(a, b);
  else
    return vsubq_s32(a, b);
}

// ---- factors ---------------------------------------------------------------------------------

// A factor per lane.
struct Lanes {
  V re, im;
};
// One factor for all lanes: re and im in lanes LR and LI of two D registers, for the by-lane
// products.
template <int LR, int LI>
struct Sc {
  int32x2_t re, im;
};
// Factors the products need not be computed for: rm(x, 0) = 0 and rm(x, -2^31) = sat(-x)
// exactly, so x (x) (2^31 - 1, 0) is two products, x (x) (0, -2^31) = (sat(-sat(-x.im)),
// sat(-x.re)) and x (x) (0, 2^31 - 1) = (sat(-rm(x.im, 2^31 - 1)), rm(x.re, 2^31 - 1)).
struct One {};
struct NegI {};
struct PosI {};

AMBIFIX_FFT_INLINE void cmul(V &xr, V &xi, const Lanes &t) {
  const V r = vqsubq_s32(vqrdmulhq_s32(xr, t.re), vqrdmulhq_s32(xi, t.im));
  xi = vqaddq_s32(vqrdmulhq_s32(xi, t.re), vqrdmulhq_s32(xr, t.im));
  xr = r;
}
// A factor per lane read (re, im interleaved) where it is used rather than with the others.
struct LateLanes {
  const int32_t *p;
};
AMBIFIX_FFT_INLINE void cmul(V &xr, V &xi, const LateLanes &t) {
  const int32x4x2_t f = vld2q_s32(t.p);
  cmul(xr, xi, Lanes{f.val[0], f.val[1]});
}
template <int LR, int LI>
AMBIFIX_FFT_INLINE void cmul(V &xr, V &xi, const Sc<LR, LI> &t) {
  const V r = vqsubq_s32(vqrdmulhq_lane_s32(xr, t.re, LR), vqrdmulhq_lane_s32(xi, t.im, LI));
  xi = vqaddq_s32(vqrdmulhq_lane_s32(xi, t.re, LR), vqrdmulhq_lane_s32(xr, t.im, LI));
  xr = r;
}
AMBIFIX_FFT_INLINE void cmul(V &xr, V &xi, One) {
  const V one = vdupq_n_s32(kMax);
  xr = vqrdmulhq_s32(xr, one);
  xi = vqrdmulhq_s32(xi, one);
}
AMBIFIX_FFT_INLINE void cmul(V &xr, V &xi, NegI) {
  const V r = vmaxq_s32(xi, vdupq_n_s32(-kMax));  // sat(-sat(-x)): -2^31 becomes -(2^31 - 1)
  xi = vqnegq_s32(xr);
  xr = r;
}
AMBIFIX_FFT_INLINE void cmul(V &xr, V &xi, PosI) {
  const V one = vdupq_n_s32(kMax);
  const V r = vqnegq_s32(vqrdmulhq_s32(xi, one));
  xi = vqrdmulhq_s32(xr, one);
  xr = r;
}

constexpr int32_t sat_negate(int32_t v) { return v == kMin ? kMax : -v; }

// ---- butterflies -----------------------------------------------------------------------------

// Re and im of the four points of four butterflies (one per lane); named members rather than
// an array so that they stay in registers.
struct Pts {
  V r0, i0, r1, i1, r2, i2, r3, i3;
};

// Four radix-4 butterflies (one per lane); each result goes to out(q, re, im) as soon as it is
// done, which keeps the register pressure (and the compiler's spills) low.
template <Mode M, class FA, class FB, class FC, class Out>
AMBIFIX_FFT_INLINE void radix4(const Pts &p, const FA &ta, const FB &tb, const FC &tc, Out out) {
  const V s01r = bf_add<M>(p.r0, p.r1), s01i = bf_add<M>(p.i0, p.i1);
  const V s23r = bf_add<M>(p.r2, p.r3), s23i = bf_add<M>(p.i2, p.i3);
  const V ar = bf_sub<M>(p.r0, p.r1), ai = bf_sub<M>(p.i0, p.i1);
  const V br = bf_sub<M>(p.r2, p.r3), bi = bf_sub<M>(p.i2, p.i3);
  out(0, bf_add<M>(s01r, s23r), bf_add<M>(s01i, s23i));
  V yr = bf_sub<M>(s01r, s23r), yi = bf_sub<M>(s01i, s23i);
  cmul(yr, yi, tb);
  out(2, yr, yi);
  V ur, ui, vr, vi;
  if constexpr (M == Mode::forward) {
    const V nai = vqnegq_s32(ai);
    ur = bf_add<M>(nai, br);
    ui = bf_add<M>(ar, bi);
    vr = bf_sub<M>(nai, br);
    vi = bf_sub<M>(ar, bi);
  } else {
    const V nar = vqnegq_s32(ar);
    ur = bf_add<M>(ai, br);
    ui = bf_add<M>(nar, bi);
    vr = bf_sub<M>(ai, br);
    vi = bf_sub<M>(nar, bi);
  }
  cmul(ur, ui, ta);
  out(1, ur, ui);
  cmul(vr, vi, tc);
  out(3, vr, vi);
}

// Points 0 .. 3 (four butterflies each) de-interleaved; written out without a loop so that p
// stays in registers.
AMBIFIX_FFT_INLINE Pts load4(const int32_t *a, const int32_t *b, const int32_t *c, const int32_t *d) {
  const int32x4x2_t va = vld2q_s32(a), vb = vld2q_s32(b), vc = vld2q_s32(c), vd = vld2q_s32(d);
  return {va.val[0], va.val[1], vb.val[0], vb.val[1], vc.val[0], vc.val[1], vd.val[0], vd.val[1]};
}
// Re and im interleaved, four points: a zip and two plain stores, as gcc builds the register
// pair of a VST2 from two vectors on the stack.
AMBIFIX_FFT_INLINE void store2(int32_t *b, V re, V im) {
  const int32x4x2_t z = vzipq_s32(re, im);
  vst1q_s32(b, z.val[0]);
  vst1q_s32(b + 4, z.val[1]);
}
// Lane l of (a, b, c, d) as four consecutive int32 at o + l' step, for l = 0, 2, 1, 3 and
// l' = 0, 1, 2, 3 (the order in which the first stage's outputs of one block follow each
// other).
AMBIFIX_FFT_INLINE void store_lanes(V a, V b, V c, V d, int32_t *o, int32_t step) {
  const int32x4x4_t v{{a, b, c, d}};
  vst4q_lane_s32(o, v, 0);
  vst4q_lane_s32(o + step, v, 2);
  vst4q_lane_s32(o + 2 * step, v, 1);
  vst4q_lane_s32(o + 3 * step, v, 3);
}

// ---- radix-4 stage ---------------------------------------------------------------------------

// A group's (TA, TB, TC) by one VLD3: d0 = (TA.re, TB.im), d1 = (TA.im, TC.re),
// d2 = (TB.re, TC.im); the inverse transforms take the imaginary parts negated (saturating).
template <Mode M>
AMBIFIX_FFT_INLINE void group_factors(const int32_t *g, int32x2_t &a_re, int32x2_t &a_im, int32x2_t &b_re,
                                      int32x2_t &b_im, int32x2_t &c_re, int32x2_t &c_im) {
  const int32x2x3_t f = vld3_s32(g);
  const int32x2_t d0 = f.val[0], d1 = f.val[1], d2 = f.val[2];
  a_re = d0;
  b_re = d2;
  c_re = d1;
  if constexpr (M == Mode::forward) {
    a_im = d1;
    b_im = d0;
    c_im = d2;
  } else {
    a_im = vqneg_s32(d1);
    b_im = vqneg_s32(d0);
    c_im = vqneg_s32(d2);
  }
}
#define AMBIFIX_FFT_GROUP(M, tw)                      \
  int32x2_t are, aim, bre, bim, cre, cim;             \
  group_factors<M>(tw, are, aim, bre, bim, cre, cim); \
  const Sc<0, 0> ga{are, aim};                        \
  [[maybe_unused]] const Sc<0, 1> gb{bre, bim};       \
  const Sc<1, 1> gc { cre, cim }

inline bool is_factor(const int32_t *t, int32_t re, int32_t im) { return t[0] == re && t[1] == im; }

// Butterflies o .. o + 3 of one group, point q at b + q d. Fused, the group is the upper one
// of the last stage of an odd-sized transform and the radix-2 stage follows at once: each
// result meets its partner 4 d int32 lower (the lower group's same point).
template <Mode M, bool Fused, class FA, class FB, class FC>
AMBIFIX_FFT_INLINE void stage_block(int32_t *b, int32_t d, FA ta, FB tb, FC tc) {
  const Pts p = load4(b, b + d, b + 2 * d, b + 3 * d);
  radix4<M>(p, ta, tb, tc, [&](int k, V re, V im) {
    int32_t *o = b + k * d;
    if constexpr (Fused) {
      int32_t *lo = o - 4 * d;
      const int32x4x2_t a = vld2q_s32(lo);
      store2(lo, bf_add<M>(a.val[0], re), bf_add<M>(a.val[1], im));
      store2(o, bf_sub<M>(a.val[0], re), bf_sub<M>(a.val[1], im));
    } else {
      store2(o, re, im);
    }
  });
}
// The butterflies of one group at offsets 0 .. span - 1 (span a multiple of 4).
template <Mode M, bool Fused, class FA, class FB, class FC>
AMBIFIX_FFT_INLINE void stage_group(int32_t *b, int32_t span, FA ta, FB tb, FC tc) {
  const int32_t d = 2 * span;
  for (int32_t o = 0; o < span; o += 4, b += 8) stage_block<M, Fused>(b, d, ta, tb, tc);
}

// The factor -i of the table, conjugated to +i for the inverse transforms.
template <Mode M>
using QuarterTurn = std::conditional_t<M == Mode::forward, NegI, PosI>;

// The same for a group whose factors are read from the table at tw; QuarterB: TB is the
// quarter turn. Most kinds are loops in stages_neon.S; in the others each block reads the
// factors again (one VLD3): held across the blocks they go to the stack.
template <Mode M, bool Fused, bool QuarterB>
AMBIFIX_FFT_INLINE void stage_group_tw(int32_t *b, int32_t span, const int32_t *tw) {
  if constexpr (M == Mode::forward && !Fused) {
    (QuarterB ? ambifix_fft_group_quarter : ambifix_fft_table_group)(b, 2 * span, tw, span / 4);
  } else if constexpr (M == Mode::forward && Fused && QuarterB) {
    ambifix_fft_fused_quarter(b, 2 * span, tw, span / 4);
  } else if constexpr (M != Mode::forward && !Fused) {
    (QuarterB ? InverseLoops<M>::group_quarter : InverseLoops<M>::group)(b, 2 * span, tw, span / 4);
  } else if constexpr (M != Mode::forward && QuarterB) {
    InverseLoops<M>::fused_quarter(b, 2 * span, tw, span / 4);
  } else {
    const int32_t d = 2 * span;
    for (int32_t o = 0; o < span; o += 4, b += 8) {
      AMBIFIX_FFT_GROUP(M, tw);
      if constexpr (QuarterB)
        stage_block<M, Fused>(b, d, ga, QuarterTurn<M>{}, gc);
      else
        stage_block<M, Fused>(b, d, ga, gb, gc);
    }
  }
}

// A group with the factors (-i, 1, -i) (conjugated for the inverse transforms).
template <Mode M, bool Fused>
AMBIFIX_FFT_INLINE void trivial_group(int32_t *data, int32_t span) {
  if constexpr (Fused) {
    using Q = QuarterTurn<M>;
    stage_group<M, Fused>(data, span, Q{}, One{}, Q{});
  } else if constexpr (M == Mode::forward) {
    ambifix_fft_quarter_one(data, 2 * span, span / 4);
  } else {
    InverseLoops<M>::group0(data, 2 * span, span / 4);
  }
}

// One group whose factors may be trivial. (-i, 1, -i) and (., -i, .) are the first two groups
// of the library's table; the products by them are moves and negations. Decided by value (any
// table holding them gains).
template <Mode M, bool Fused>
void stage_group_checked(int32_t *data, const int32_t *tw, int32_t span) {
  const bool qa = is_factor(tw, 0, kMin), qc = is_factor(tw + 4, 0, kMin);
  const bool qb = is_factor(tw + 2, 0, kMin), one_b = is_factor(tw + 2, kMax, 0);
  if (qa && one_b && qc) {
    trivial_group<M, Fused>(data, span);
  } else if (qb) {
    stage_group_tw<M, Fused, true>(data, span, tw);
  } else {
    stage_group_tw<M, Fused, false>(data, span, tw);
  }
}

// The first two groups of the library's table, known without looking.
static_assert(kFftTwiddles[0] == 0 && kFftTwiddles[1] == kMin && kFftTwiddles[2] == kMax &&
              kFftTwiddles[3] == 0 && kFftTwiddles[4] == 0 && kFftTwiddles[5] == kMin &&
              kFftTwiddles[8] == 0 && kFftTwiddles[9] == kMin);
template <Mode M, bool Fused, int J>
AMBIFIX_FFT_INLINE void own_group(int32_t *data, const int32_t *tw, int32_t span) {
  if constexpr (J == 0) {
    trivial_group<M, Fused>(data, span);
  } else {
    stage_group_tw<M, Fused, true>(data, span, tw);
  }
}

// A whole stage (span a multiple of 4); Own: the table is the library's.
template <Mode M, bool Own>
AMBIFIX_FFT_INLINE void stage_body(int32_t *data, const int32_t *tw, int32_t span, int32_t groups) {
  int32_t j = 0;
  if constexpr (Own) {
    own_group<M, false, 0>(data, tw, span);
    if (groups > 1) own_group<M, false, 1>(data + 8 * span, tw + 6, span);
    j = groups > 1 ? 2 : 1;
    tw += 6 * j;
    data += 8 * span * j;
  } else {
    // Later groups of the library's table hold no trivial factor.
    for (; j < groups && j < 2; ++j, tw += 6, data += 8 * span) stage_group_checked<M, false>(data, tw, span);
  }
  if (span == 4) {
    // One block per group.
    if (j < groups) {
      if constexpr (M == Mode::forward)
        ambifix_fft_table_groups(data, tw, groups - j);
      else
        InverseLoops<M>::groups(data, tw, groups - j);
    }
  } else {
    for (; j < groups; ++j, tw += 6, data += 8 * span) stage_group_tw<M, false, false>(data, span, tw);
  }
}

template <Mode M>
void stage(int32_t *data, const int32_t *tw, int32_t span, int32_t groups) {
  if (span % 4 != 0) {
    for (int32_t j = 0; j < groups; ++j) ref::stage_group_range<M>(data, tw, span, j, 0, span);
    return;
  }
  stage_body<M, false>(data, tw, span, groups);
}

// The last radix-4 stage of an odd-sized transform (two groups, span a multiple of 4) and the
// radix-2 stage, as stage() then radix2().
template <Mode M, bool Own>
AMBIFIX_FFT_INLINE void last_stages(int32_t *data, const int32_t *tw, int32_t span) {
  if constexpr (Own) {
    own_group<M, false, 0>(data, tw, span);
    own_group<M, true, 1>(data + 8 * span, tw + 6, span);
  } else {
    stage_group_checked<M, false>(data, tw, span);
    stage_group_checked<M, true>(data + 8 * span, tw + 6, span);
  }
}

// ---- lane-ordered tables ---------------------------------------------------------------------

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

// The log2n-bit reversal of i < 256 (log2n <= 10): its 8-bit reversal moved into place.
inline int32_t reversed(int32_t i, int32_t log2n) {
  return static_cast<int32_t>((uint32_t{kBitrev8.v[i]} << 2) >> (10 - log2n));
}

// Lane-ordered copies of the library's own tables, derived at compile time, interleaved so
// that one VLD2 gives a factor's re and im vectors.
//   First stage of n = 2^m points (m = 4 .. 8): forward, then conjugated; per block of four
//   butterflies i = 4 b + l, TA, TB, TC of group bitrev_m(i) >> 2 for lanes l = 0 .. 3.
//   Real split of N = 2^m points (m = 4 .. 10) with stride 1024 / N: forward, then
//   conjugated; the factor of bin k = 1 .. N / 4 at (k - 1) ^ 2 (real_block's lane order).
constexpr int32_t kFirstMinLog2 = 4;
constexpr int32_t kFirstMaxLog2 = 8;
// Size m takes 2 dirs x 3 factors x 2 int32 per butterfly, n / 4 of them: 3 n int32, so the
// sizes below m take 3 (2^m - 2^kFirstMinLog2).
constexpr int32_t first_offset(int32_t m) { return 3 * ((1 << m) - (1 << kFirstMinLog2)); }
constexpr int32_t kRealMinLog2 = 4;
constexpr int32_t kRealMaxLog2 = 10;
// Size m takes 2 dirs x 2 int32 per bin, N / 4 of them: N int32.
constexpr int32_t real_offset(int32_t m) { return (1 << m) - (1 << kRealMinLog2); }
struct LaneTables {
  int32_t first[first_offset(kFirstMaxLog2 + 1)];
  int32_t real[real_offset(kRealMaxLog2 + 1)];
};
constexpr LaneTables make_lane_tables() {
  LaneTables t{};
  for (int32_t m = kFirstMinLog2; m <= kFirstMaxLog2; ++m) {
    const int32_t q = (1 << m) / 4;
    for (int32_t i = 0; i < q; ++i) {
      const int32_t group = static_cast<int32_t>((uint32_t{kBitrev8.v[i]} << 2) >> (10 - m)) >> 2;
      const int32_t b = i / 4, l = i % 4;
      for (int dir = 0; dir < 2; ++dir)
        for (int c = 0; c < 3; ++c) {
          const int32_t *f = kFftTwiddles + 6 * group + 2 * c;
          int32_t *o = t.first + first_offset(m) + dir * 6 * q + 24 * b + 8 * c + 2 * l;
          o[0] = f[0];
          o[1] = dir ? sat_negate(f[1]) : f[1];
        }
    }
  }
  for (int32_t m = kRealMinLog2; m <= kRealMaxLog2; ++m) {
    const int32_t quarter = (1 << m) / 4, stride = 1024 >> m;
    for (int32_t k = 1; k <= quarter; ++k)
      for (int dir = 0; dir < 2; ++dir) {
        const int32_t *w = kRfftTwiddles + 2 * (k * stride - 1);
        int32_t *o = t.real + real_offset(m) + dir * 2 * quarter + 2 * ((k - 1) ^ 2);
        o[0] = w[0];
        o[1] = dir ? sat_negate(w[1]) : w[1];
      }
  }
  return t;
}
alignas(16) constexpr LaneTables kLaneTables = make_lane_tables();

// ---- first stage -----------------------------------------------------------------------------

// 2 bitrev_m(4 b) for n = 2^m points (m = 4 .. 10) at n / 16 - 1 + b: where block b's outputs
// start.
struct FirstRows {
  int16_t v[1024 / 16 * 2];
};
constexpr FirstRows make_first_rows() {
  FirstRows t{};
  for (int32_t m = 4; m <= 10; ++m)
    for (int32_t b = 0; b < (1 << m) / 16; ++b)
      t.v[(1 << m) / 16 - 1 + b] = static_cast<int16_t>(2 * ((uint32_t{kBitrev8.v[4 * b]} << 2) >> (10 - m)));
  return t;
}
constexpr FirstRows kFirstRows = make_first_rows();

AMBIFIX_FFT_INLINE Lanes lanes_factor(const int32_t *p) {
  const int32x4x2_t f = vld2q_s32(p);
  return {f.val[0], f.val[1]};
}

// Butterfly i0 + l reads points i0 + l + {0, 2, 1, 3} q and writes its four results as eight
// consecutive int32 at out + 2 bitrev(i0 + l); with i0 a multiple of 4 that is
// out + 2 bitrev(i0) + {0, n, n / 2, 3 n / 2}.
// With Shifted (the forward transform with the library's table only), every input value is
// read as in[k] >> shift.
template <Mode M, bool Own, bool Shifted = false>
AMBIFIX_FFT_INLINE void first_body(const int32_t *in, int32_t n, const int32_t *tw, int32_t *out,
                                   int32_t log2n, [[maybe_unused]] int32_t shift = 0) {
  static_assert(!Shifted || (M == Mode::forward && Own));
  constexpr bool inv = M != Mode::forward;
  const int32_t q = n / 4;
  const int32_t *lanes = Own ? kLaneTables.first + first_offset(log2n) + (inv ? 6 * q : 0) : nullptr;
  const int32_t *in1 = in + 4 * q, *in2 = in + 2 * q, *in3 = in + 6 * q;
  const int16_t *rows = kFirstRows.v + q / 4 - 1;
  if constexpr (Shifted) return ambifix_fft_first_shifted(in, out, n, shift, lanes, rows);
  if constexpr (Own && inv) return InverseLoops<M>::first(in, out, n, lanes, rows);
  for (int32_t i0 = 0; i0 < q; i0 += 4) {
    const Pts p = load4(in + 2 * i0, in1 + 2 * i0, in2 + 2 * i0, in3 + 2 * i0);
    int32_t *o = out + *rows++;
    // Results come in the order 0, 2, 1, 3: (p0, p1) go out as soon as p1 is done.
    V r0 = p.r0, i0v = p.i0, r2 = p.r0, i2 = p.i0;
    auto keep = [&](int k, V re, V im) {
      if (k == 0) {
        r0 = re;
        i0v = im;
      } else if (k == 2) {
        r2 = re;
        i2 = im;
      } else if (k == 1) {
        store_lanes(r0, i0v, re, im, o, n / 2);
      } else {
        store_lanes(r2, i2, re, im, o + 4, n / 2);
      }
    };
    if constexpr (Own) {
      radix4<M>(p, lanes_factor(lanes), lanes_factor(lanes + 8), LateLanes{lanes + 16}, keep);
      lanes += 24;
    } else {
      // Lane l's group (TA, TB, TC as six int32) in pairs of lanes of three factor pairs.
      int32x4x2_t fa{}, fb{}, fc{};
#define AMBIFIX_FFT_LANE(l, r)              \
  {                                         \
    const int32_t *g = tw + 6 * ((r) >> 2); \
    fa = vld2q_lane_s32(g, fa, l);          \
    fb = vld2q_lane_s32(g + 2, fb, l);      \
    fc = vld2q_lane_s32(g + 4, fc, l);      \
  }
      const int32_t r0 = reversed(i0, log2n);
      AMBIFIX_FFT_LANE(0, r0)
      AMBIFIX_FFT_LANE(1, r0 + 2 * q)
      AMBIFIX_FFT_LANE(2, r0 + q)
      AMBIFIX_FFT_LANE(3, r0 + 3 * q)
#undef AMBIFIX_FFT_LANE
      if constexpr (inv) {
        fa.val[1] = vqnegq_s32(fa.val[1]);
        fb.val[1] = vqnegq_s32(fb.val[1]);
        fc.val[1] = vqnegq_s32(fc.val[1]);
      }
      radix4<M>(p, Lanes{fa.val[0], fa.val[1]}, Lanes{fb.val[0], fb.val[1]}, Lanes{fc.val[0], fc.val[1]},
                keep);
    }
  }
}

template <Mode M>
void first_stage(const int32_t *in, int32_t n, const int32_t *tw, int32_t *out, int32_t log2n) {
  if ((n / 4) % 4 != 0 || log2n > 10) return ref::first_stage<M>(in, n, tw, out, log2n);
  if (tw == FFT32X32_TWIDDLES && log2n >= kFirstMinLog2 && log2n <= kFirstMaxLog2)
    first_body<M, true>(in, n, tw, out, log2n);
  else
    first_body<M, false>(in, n, tw, out, log2n);
}

// ---- radix-2 stage ---------------------------------------------------------------------------

template <Mode M>
void radix2(int32_t *data, int32_t n) {
  const int32_t pairs = n / 2;
  int32_t *hi = data + 2 * pairs;
  int32_t i = 0;
  // Element-wise, so the de-interleaving loads and interleaving stores cancel out: eight
  // int32 per instruction.
  for (; i + 8 <= 2 * pairs; i += 8) {
    const int32x4x2_t a = vld2q_s32(data + i), b = vld2q_s32(hi + i);
    store2(data + i, bf_add<M>(a.val[0], b.val[0]), bf_add<M>(a.val[1], b.val[1]));
    store2(hi + i, bf_sub<M>(a.val[0], b.val[0]), bf_sub<M>(a.val[1], b.val[1]));
  }
  for (; i + 4 <= 2 * pairs; i += 4) {
    const V a = vld1q_s32(data + i), b = vld1q_s32(hi + i);
    vst1q_s32(data + i, bf_add<M>(a, b));
    vst1q_s32(hi + i, bf_sub<M>(a, b));
  }
  if (i < 2 * pairs) ref::radix2_range<M>(data, n, i / 2, pairs);
}

// ---- real split and merge --------------------------------------------------------------------

// Bins k0 .. k0 + 3 and N / 2 - k0 - 3 .. N / 2 - k0; as ref::real_pair for each. The lanes
// hold bins k0 + 2, k0 + 3, k0, k0 + 1: the low bins load and store as two pairs into swapped
// halves, so the high bins (in memory N / 2 - k for k = k0 + 3 .. k0) need only a swap within
// each pair. w holds the factors in that order, already conjugated for the inverse.
template <Mode M>
AMBIFIX_FFT_INLINE void real_block(int32_t *lo, int32_t *hi, const Lanes &w) {
  const int32x2x2_t za = vld2_s32(lo + 4), zb = vld2_s32(lo);
  const V zr = vcombine_s32(za.val[0], zb.val[0]), zi = vcombine_s32(za.val[1], zb.val[1]);
  const int32x4x2_t h = vld2q_s32(hi);
  const V hr = vrev64q_s32(h.val[0]), mi = vqnegq_s32(vrev64q_s32(h.val[1]));
  V fer, fei, forr, foi;
  if constexpr (M == Mode::inverse_wrap) {
    fer = vaddq_s32(zr, hr);
    fei = vaddq_s32(zi, mi);
    forr = vsubq_s32(zr, hr);
    foi = vsubq_s32(zi, mi);
  } else {
    fer = vhaddq_s32(zr, hr);
    fei = vhaddq_s32(zi, mi);
    forr = vhsubq_s32(zr, hr);
    foi = vhsubq_s32(zi, mi);
  }
  cmul(forr, foi, w);
  const V yr = vqaddq_s32(fer, forr), yi = vqnegq_s32(vqaddq_s32(fei, foi));
  // High half first: where the two halves meet at bin N / 4 the low-end value remains.
  store2(hi, vrev64q_s32(yr), vrev64q_s32(yi));
  const V xr = vqsubq_s32(fer, forr), xi = vqsubq_s32(fei, foi);
  vst2_s32(lo + 4, (int32x2x2_t{{vget_low_s32(xr), vget_low_s32(xi)}}));
  vst2_s32(lo, (int32x2x2_t{{vget_high_s32(xr), vget_high_s32(xi)}}));
}

template <Mode M>
void ref_real_range(int32_t *buf, int32_t N, const int32_t *rtw, int32_t stride, int32_t begin, int32_t end) {
  if constexpr (M == Mode::forward)
    ref::split_range(buf, N, rtw, stride, begin, end);
  else
    ref::merge_range<M>(buf, N, rtw, stride, begin, end);
}

template <Mode M>
AMBIFIX_FFT_INLINE void real_step(int32_t *buf, int32_t N, const int32_t *rtw, int32_t stride) {
  // Bins 0 and N / 2 first: the blocks read neither.
  if constexpr (M == Mode::forward) {
    // (sat(re + im), 0) and (sat(re - im), 0) from Z[0] = (re, im), as ref::split_ends: lane 1
    // of each sum moved next to a zero.
    const int32x2_t z = vld1_s32(buf), w = vrev64_s32(z);
    const int32x2_t zero = vdup_n_s32(0);
    vst1_s32(buf, vext_s32(vqadd_s32(z, w), zero, 1));
    vst1_s32(buf + N, vext_s32(vqsub_s32(w, z), zero, 1));  // lane 1: re - im
  } else {
    ref::merge_ends<M>(buf, N);
  }
  const int32_t quarter = N / 4;
  const int32_t blocks = quarter / 4;
  if (blocks == 0) return ref_real_range<M>(buf, N, rtw, stride, 1, quarter + 1);
  int32_t *lo = buf + 2, *hi = buf + N - 8;  // bins 1 and N / 2 - 4
  const int32_t m = 31 - __builtin_clz(static_cast<uint32_t>(N));
  if (rtw == RFFT32X32_TWIDDLES && (N & (N - 1)) == 0 && m >= kRealMinLog2 && m <= kRealMaxLog2 &&
      stride == (1024 >> m)) {
    const int32_t *w = kLaneTables.real + real_offset(m) + (M == Mode::forward ? 0 : 2 * quarter);
    // The split and the scaled merge halve alike: one loop in stages_neon.S for both.
    if constexpr (M == Mode::inverse_wrap) {
      for (int32_t b = 0; b < blocks; ++b, lo += 8, hi -= 8, w += 8) real_block<M>(lo, hi, lanes_factor(w));
    } else {
      ambifix_fft_real_blocks(lo, hi, w, blocks);
    }
  } else {
    for (int32_t b = 0; b < blocks; ++b, lo += 8, hi -= 8) {
      const int32_t k0 = 1 + 4 * b;
      int32x4x2_t w{};
      w = vld2q_lane_s32(rtw + 2 * ((k0 + 2) * stride - 1), w, 0);
      w = vld2q_lane_s32(rtw + 2 * ((k0 + 3) * stride - 1), w, 1);
      w = vld2q_lane_s32(rtw + 2 * (k0 * stride - 1), w, 2);
      w = vld2q_lane_s32(rtw + 2 * ((k0 + 1) * stride - 1), w, 3);
      if constexpr (M != Mode::forward) w.val[1] = vqnegq_s32(w.val[1]);
      real_block<M>(lo, hi, Lanes{w.val[0], w.val[1]});
    }
  }
  if (4 * blocks < quarter) ref_real_range<M>(buf, N, rtw, stride, 1 + 4 * blocks, quarter + 1);
}

void split(int32_t *buf, int32_t N, const int32_t *rtw, int32_t stride) {
  real_step<Mode::forward>(buf, N, rtw, stride);
}
template <Mode M>
void merge(int32_t *buf, int32_t N, const int32_t *rtw, int32_t stride) {
  real_step<M>(buf, N, rtw, stride);
}

// The stages in order, as ref::complex_transform.
// The stages in order, as ref::complex_transform; the last radix-4 stage of an odd size takes
// the radix-2 stage with it.
template <Mode M, bool Own, bool Shifted = false>
AMBIFIX_FFT_INLINE void transform_body(const int32_t *in, int32_t n, const int32_t *tw, int32_t *out,
                                       int32_t m, int32_t shift = 0) {
  static_assert(Own || !Shifted);
  if constexpr (Own)
    first_body<M, true, Shifted>(in, n, tw, out, m, shift);
  else
    first_stage<M>(in, n, tw, out, m);
  int32_t span = 4, groups = n / 16;
  const int32_t stages = m / 2 - 1;
  const bool fused = (m & 1) != 0 && stages > 0;  // then the last stage has two groups
  for (int32_t s = 0; s < stages - (fused ? 1 : 0); ++s, span *= 4, groups /= 4) {
    if constexpr (Own)
      stage_body<M, true>(out, tw, span, groups);
    else
      stage<M>(out, tw, span, groups);
  }
  if (fused)
    last_stages<M, Own>(out, tw, span);
  else if (m & 1)
    radix2<M>(out, n);
}

template <Mode M>
void complex_transform(const int32_t *in, int32_t n, const int32_t *tw, int32_t *out) {
  const int32_t m = __builtin_ctz(static_cast<uint32_t>(n));
  if (tw == FFT32X32_TWIDDLES && m >= kFirstMinLog2 && m <= kFirstMaxLog2)
    transform_body<M, true>(in, n, tw, out, m);
  else
    transform_body<M, false>(in, n, tw, out, m);
}

void rfft256_shifted(const int32_t *in, int32_t shift, int32_t *out) {
  static_assert(7 >= kFirstMinLog2 && 7 <= kFirstMaxLog2);
  transform_body<Mode::forward, true, true>(in, 128, FFT32X32_TWIDDLES, out, 7, shift);
  real_step<Mode::forward>(out, 256, RFFT32X32_TWIDDLES, 4);  // the checks fold
}

constexpr Kernels make_kernels() {
  using enum Mode;
  return {{complex_transform<forward>, complex_transform<inverse_scaled>, complex_transform<inverse_wrap>},
          {first_stage<forward>, first_stage<inverse_scaled>, first_stage<inverse_wrap>},
          {stage<forward>, stage<inverse_scaled>, stage<inverse_wrap>},
          {radix2<forward>, radix2<inverse_scaled>, radix2<inverse_wrap>},
          split,
          {merge<inverse_scaled>, merge<inverse_wrap>},
          rfft256_shifted};
}

}  // namespace

extern constinit const Kernels kKernels = make_kernels();

}  // namespace ambifix::fft::neon
