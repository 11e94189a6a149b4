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

namespace ambifix::fft::neon {
namespace {

using V = int32x4_t;
using Block8 = int32_t[8];  // memory operands of the stores written with named registers

// The kernels are built from many small steps; inlining all of them keeps the vectors in
// registers (a step left out of line passes its vectors through memory).
#define AMBIFIX_FFT_INLINE [[gnu::always_inline]] inline

// gcc passes the multi-register values of the interleaving loads through the stack, so for
// gcc they are written as inline asm on named registers. clang allocates them well from the
// intrinsics, and the fixed registers cost it moves and spills; it keeps the inline asm for
// the interleaving stores, where its own code is slower still, and takes the forward
// transform's busiest blocks written out as gcc schedules them (below).
#if defined(__clang__)
#define AMBIFIX_FFT_NAMED_LOADS 0
#else
#define AMBIFIX_FFT_NAMED_LOADS 1
#endif

constexpr int32_t kMin = INT32_MIN;
constexpr int32_t kMax = INT32_MAX;

template <Mode M>
AMBIFIX_FFT_INLINE V bf_add(V a, V b) {
  if constexpr (M == Mode::forward) return vqaddq_s32(a, b);
  else if constexpr (M == Mode::inverse_scaled) return vhaddq_s32(a, b);
  else return vaddq_s32(a, b);
}
template <Mode M>
AMBIFIX_FFT_INLINE V bf_sub(V a, V b) {
  if constexpr (M == Mode::forward) return vqsubq_s32(a, b);
  else if constexpr (M == Mode::inverse_scaled) return vhsubq_s32(a, b);
  else return vsubq_s32(a, b);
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
// A factor per lane read (re, im interleaved) only where it is used: a volatile load stays
// after the stores before it, so the compiler cannot hoist it and spill it.
struct LateLanes {
  const int32_t *p;
};
AMBIFIX_FFT_INLINE void cmul(V &xr, V &xi, const LateLanes &t) {
#if AMBIFIX_FFT_NAMED_LOADS
  register V re asm("q0");
  register V im asm("q1");
  asm volatile("vld2.32 {d0-d3}, [%2]"
               : "=w"(re), "=w"(im)
               : "r"(t.p), "m"(*reinterpret_cast<const Block8 *>(t.p)));
  cmul(xr, xi, Lanes{re, im});
#else
  const int32x4x2_t f = vld2q_s32(t.p);
  cmul(xr, xi, Lanes{f.val[0], f.val[1]});
#endif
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
// Interleaving stores by VST2/VST4 need their registers consecutive; built from separate
// registers with the intrinsics this compiler goes through the stack, so the stores are written
// with the registers named.
AMBIFIX_FFT_INLINE void store2(int32_t *b, V re, V im) {
  register V r asm("q14") = re;
  register V i asm("q15") = im;
  asm volatile("vst2.32 {d28-d31}, [%2]"
               : "=m"(*reinterpret_cast<Block8 *>(b))
               : "w"(r), "r"(b), "w"(i));
}
// The same with another pair of registers, for a second store whose values are ready early.
AMBIFIX_FFT_INLINE void store2_alt(int32_t *b, V re, V im) {
  register V r asm("q12") = re;
  register V i asm("q13") = im;
  asm volatile("vst2.32 {d24-d27}, [%2]"
               : "=m"(*reinterpret_cast<Block8 *>(b))
               : "w"(r), "r"(b), "w"(i));
}
// Lane l of (a, b, c, d) as four consecutive int32 at o + l' step, for l = 0, 2, 1, 3 and
// l' = 0, 1, 2, 3 (the order in which the first stage's outputs of one block follow each
// other); two register sets so that both halves of a butterfly's results can be in flight.
// They write memory the compiler does not see named.
AMBIFIX_FFT_INLINE void store_lanes_lo(V a, V b, V c, V d, int32_t *o, int32_t step) {
  register V ra asm("q8") = a;
  register V rb asm("q9") = b;
  register V rc asm("q10") = c;
  register V rd asm("q11") = d;
  asm volatile(
      "vst4.32 {d16[0], d18[0], d20[0], d22[0]}, [%[o]], %[s]\n\t"
      "vst4.32 {d17[0], d19[0], d21[0], d23[0]}, [%[o]], %[s]\n\t"
      "vst4.32 {d16[1], d18[1], d20[1], d22[1]}, [%[o]], %[s]\n\t"
      "vst4.32 {d17[1], d19[1], d21[1], d23[1]}, [%[o]]"
      : [o] "+&r"(o)
      : [s] "r"(4 * step), "w"(ra), "w"(rb), "w"(rc), "w"(rd)
      : "memory");
}
AMBIFIX_FFT_INLINE void store_lanes_hi(V a, V b, V c, V d, int32_t *o, int32_t step) {
  register V ra asm("q12") = a;
  register V rb asm("q13") = b;
  register V rc asm("q14") = c;
  register V rd asm("q15") = d;
  asm volatile(
      "vst4.32 {d24[0], d26[0], d28[0], d30[0]}, [%[o]], %[s]\n\t"
      "vst4.32 {d25[0], d27[0], d29[0], d31[0]}, [%[o]], %[s]\n\t"
      "vst4.32 {d24[1], d26[1], d28[1], d30[1]}, [%[o]], %[s]\n\t"
      "vst4.32 {d25[1], d27[1], d29[1], d31[1]}, [%[o]]"
      : [o] "+&r"(o)
      : [s] "r"(4 * step), "w"(ra), "w"(rb), "w"(rc), "w"(rd)
      : "memory");
}

// ---- radix-4 stage ---------------------------------------------------------------------------

// A group's (TA, TB, TC) by one VLD3: d0 = (TA.re, TB.im), d1 = (TA.im, TC.re),
// d2 = (TB.re, TC.im); the inverse transforms take the imaginary parts negated (saturating).
// (The registers are named: the intrinsic's three-register value goes through the stack with
// this compiler; by-lane products take D0 .. D15 only.)
template <Mode M>
AMBIFIX_FFT_INLINE void group_factors(const int32_t *g, int32x2_t &a_re, int32x2_t &a_im,
                                      int32x2_t &b_re, int32x2_t &b_im, int32x2_t &c_re,
                                      int32x2_t &c_im) {
#if AMBIFIX_FFT_NAMED_LOADS
  register int32x2_t d0 asm("d4");
  register int32x2_t d1 asm("d5");
  register int32x2_t d2 asm("d6");
  asm("vld3.32 {d4, d5, d6}, [%3]"
      : "=w"(d0), "=w"(d1), "=w"(d2)
      : "r"(g), "m"(*reinterpret_cast<const int32_t(*)[6]>(g)));
#else
  const int32x2x3_t f = vld3_s32(g);
  const int32x2_t d0 = f.val[0], d1 = f.val[1], d2 = f.val[2];
#endif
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
#define AMBIFIX_FFT_GROUP(M, tw)                         \
  int32x2_t are, aim, bre, bim, cre, cim;                \
  group_factors<M>(tw, are, aim, bre, bim, cre, cim);    \
  const Sc<0, 0> ga{are, aim};                           \
  [[maybe_unused]] const Sc<0, 1> gb{bre, bim};          \
  const Sc<1, 1> gc{cre, cim}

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
      store2_alt(o, bf_sub<M>(a.val[0], re), bf_sub<M>(a.val[1], im));
    } else {
      store2(o, re, im);
    }
  });
}
// stage_block<forward, false> with the factors (-i, 1, -i) (the first group of the library's
// table), written out for clang in the order and registers gcc gives it; from the steps above
// clang moves the results into the store registers and reloads its constants from the stack.
// kmax holds 2^31 - 1 and nkmax -(2^31 - 1) in every lane.
AMBIFIX_FFT_INLINE void quarter_one_block(int32_t *b, int32_t d, V kmax, V nkmax) {
  register V k1 asm("q1") = kmax;
  register V k5 asm("q5") = nkmax;
  int32_t *b1 = b + d, *b2 = b + 2 * d, *b3 = b + 3 * d;
  asm volatile(
      "vld2.32 {d12-d15}, [%[b0]]\n\t"
      "vld2.32 {d28-d31}, [%[b3]]\n\t"
      "vld2.32 {d6-d9}, [%[b1]]\n\t"
      "vld2.32 {d24-d27}, [%[b2]]\n\t"
      "vqadd.s32 q11, q6, q3\n\t"
      "vqadd.s32 q10, q7, q4\n\t"
      "vqadd.s32 q0, q12, q14\n\t"
      "vqadd.s32 q2, q13, q15\n\t"
      "vqsub.s32 q9, q6, q3\n\t"
      "vqsub.s32 q8, q7, q4\n\t"
      "vqsub.s32 q3, q12, q14\n\t"
      "vqsub.s32 q12, q13, q15\n\t"
      "vqadd.s32 q14, q11, q0\n\t"
      "vqadd.s32 q15, q10, q2\n\t"
      "vst2.32 {d28-d31}, [%[b0]]\n\t"
      "vqsub.s32 q14, q11, q0\n\t"
      "vqsub.s32 q15, q10, q2\n\t"
      "vqrdmulh.s32 q14, q14, q1\n\t"
      "vqrdmulh.s32 q15, q15, q1\n\t"
      "vst2.32 {d28-d31}, [%[b2]]\n\t"
      "vqneg.s32 q8, q8\n\t"
      "vqadd.s32 q14, q9, q12\n\t"
      "vqsub.s32 q9, q9, q12\n\t"
      "vqadd.s32 q15, q8, q3\n\t"
      "vmax.s32 q14, q14, q5\n\t"
      "vqsub.s32 q8, q8, q3\n\t"
      "vqneg.s32 q15, q15\n\t"
      "vst2.32 {d28-d31}, [%[b1]]\n\t"
      "vmax.s32 q14, q9, q5\n\t"
      "vqneg.s32 q15, q8\n\t"
      "vst2.32 {d28-d31}, [%[b3]]"
      :
      : [b0] "r"(b), [b1] "r"(b1), [b2] "r"(b2), [b3] "r"(b3), "w"(k1), "w"(k5)
      : "d0", "d1", "d4", "d5", "d6", "d7", "d8", "d9", "d12", "d13", "d14", "d15", "d16", "d17",
        "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25", "d26", "d27", "d28", "d29", "d30",
        "d31", "memory");
}

// stage_block<forward, false> with a group's factors read from the table at tw (as
// group_factors), written out for clang in the order and registers gcc gives it.
AMBIFIX_FFT_INLINE void table_block(int32_t *b, int32_t d, const int32_t *tw) {
  int32_t *b1 = b + d, *b2 = b + 2 * d, *b3 = b + 3 * d;
  asm volatile(
      "vld2.32 {d0-d3}, [%[b0]]\n\t"
      "vld3.32 {d4-d6}, [%[tw]]\n\t"
      "vld2.32 {d28-d31}, [%[b3]]\n\t"
      "vld2.32 {d12-d15}, [%[b1]]\n\t"
      "vld2.32 {d24-d27}, [%[b2]]\n\t"
      "vqadd.s32 q10, q0, q6\n\t"
      "vqadd.s32 q9, q1, q7\n\t"
      "vqadd.s32 q4, q12, q14\n\t"
      "vqadd.s32 q11, q13, q15\n\t"
      "vqsub.s32 q8, q0, q6\n\t"
      "vqsub.s32 q1, q1, q7\n\t"
      "vqsub.s32 q0, q12, q14\n\t"
      "vqsub.s32 q12, q13, q15\n\t"
      "vqadd.s32 q14, q10, q4\n\t"
      "vqadd.s32 q15, q9, q11\n\t"
      "vst2.32 {d28-d31}, [%[b0]]\n\t"
      "vqsub.s32 q10, q10, q4\n\t"
      "vqsub.s32 q9, q9, q11\n\t"
      "vqrdmulh.s32 q11, q10, d6[0]\n\t"
      "vqrdmulh.s32 q14, q9, d4[1]\n\t"
      "vqrdmulh.s32 q10, q10, d4[1]\n\t"
      "vqrdmulh.s32 q9, q9, d6[0]\n\t"
      "vqsub.s32 q14, q11, q14\n\t"
      "vqadd.s32 q15, q9, q10\n\t"
      "vst2.32 {d28-d31}, [%[b2]]\n\t"
      "vqneg.s32 q9, q1\n\t"
      "vqadd.s32 q10, q8, q12\n\t"
      "vqsub.s32 q8, q8, q12\n\t"
      "vqadd.s32 q15, q9, q0\n\t"
      "vqrdmulh.s32 q11, q10, d5[0]\n\t"
      "vqrdmulh.s32 q10, q10, d4[0]\n\t"
      "vqsub.s32 q9, q9, q0\n\t"
      "vqrdmulh.s32 q14, q15, d4[0]\n\t"
      "vqrdmulh.s32 q15, q15, d5[0]\n\t"
      "vqsub.s32 q14, q14, q11\n\t"
      "vqadd.s32 q15, q10, q15\n\t"
      "vst2.32 {d28-d31}, [%[b1]]\n\t"
      "vqrdmulh.s32 q10, q9, d5[1]\n\t"
      "vqrdmulh.s32 q14, q8, d6[1]\n\t"
      "vqrdmulh.s32 q9, q9, d6[1]\n\t"
      "vqrdmulh.s32 q8, q8, d5[1]\n\t"
      "vqsub.s32 q14, q10, q14\n\t"
      "vqadd.s32 q15, q8, q9\n\t"
      "vst2.32 {d28-d31}, [%[b3]]"
      :
      : [b0] "r"(b), [b1] "r"(b1), [b2] "r"(b2), [b3] "r"(b3), [tw] "r"(tw)
      : "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d8", "d9", "d12", "d13", "d14", "d15", "d16",
        "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25", "d26", "d27", "d28", "d29",
        "d30", "d31", "memory");
}

// stage_block<forward, true> with the factors (TA, -i, TC) read from the table at tw (the
// upper group of an odd-sized transform's last stage, the radix-2 stage fused), written out
// for clang in the order and registers gcc gives it.
AMBIFIX_FFT_INLINE void fused_quarter_block(int32_t *b, int32_t d, const int32_t *tw) {
  int32_t *t1, *t2, *t3, *t4;
  int32_t k;
  asm volatile(
      "vld3.32 {d4-d6}, [%[tw]]\n\t"
      "add %[t1], %[b0], %[db]\n\t"
      "add %[t2], %[b0], %[db], lsl #1\n\t"
      "add %[t3], %[t1], %[db], lsl #1\n\t"
      "sub %[t4], %[b0], %[db], lsl #2\n\t"
      "vld2.32 {d0-d3}, [%[b0]]\n\t"
      "vld2.32 {d24-d27}, [%[t2]]\n\t"
      "vld2.32 {d28-d31}, [%[t3]]\n\t"
      "vld2.32 {d8-d11}, [%[t1]]\n\t"
      "vqadd.s32 q7, q12, q14\n\t"
      "vqadd.s32 q6, q13, q15\n\t"
      "vqadd.s32 q10, q0, q4\n\t"
      "vqadd.s32 q11, q1, q5\n\t"
      "vqsub.s32 q8, q0, q4\n\t"
      "vqsub.s32 q9, q1, q5\n\t"
      "vqsub.s32 q0, q13, q15\n\t"
      "vqsub.s32 q1, q12, q14\n\t"
      "vld2.32 {d8-d11}, [%[t4]]\n\t"
      "vqadd.s32 q12, q10, q7\n\t"
      "vqadd.s32 q13, q11, q6\n\t"
      "vqadd.s32 q14, q4, q12\n\t"
      "vqadd.s32 q15, q5, q13\n\t"
      "vst2.32 {d28-d31}, [%[t4]]\n\t"
      "vqsub.s32 q12, q4, q12\n\t"
      "vqsub.s32 q13, q5, q13\n\t"
      "vst2.32 {d24-d27}, [%[b0]]\n\t"
      "movw %[k], #1\n\t"
      "movt %[k], #32768\n\t"
      "vqsub.s32 q10, q10, q7\n\t"
      "sub %[t4], %[b0], %[db], lsl #1\n\t"
      "vqsub.s32 q11, q11, q6\n\t"
      "vdup.32 q12, %[k]\n\t"
      "vld2.32 {d8-d11}, [%[t4]]\n\t"
      "vqneg.s32 q13, q10\n\t"
      "vmax.s32 q12, q11, q12\n\t"
      "vqadd.s32 q15, q5, q13\n\t"
      "vqadd.s32 q14, q4, q12\n\t"
      "vst2.32 {d28-d31}, [%[t4]]\n\t"
      "vqsub.s32 q12, q4, q12\n\t"
      "vqsub.s32 q13, q5, q13\n\t"
      "vst2.32 {d24-d27}, [%[t2]]\n\t"
      "vqneg.s32 q9, q9\n\t"
      "sub %[t2], %[t1], %[db], lsl #2\n\t"
      "vqadd.s32 q13, q8, q0\n\t"
      "vqsub.s32 q8, q8, q0\n\t"
      "vld2.32 {d20-d23}, [%[t2]]\n\t"
      "vqadd.s32 q14, q9, q1\n\t"
      "vqrdmulh.s32 q15, q13, d5[0]\n\t"
      "vqrdmulh.s32 q13, q13, d4[0]\n\t"
      "vqsub.s32 q9, q9, q1\n\t"
      "vqrdmulh.s32 q12, q14, d4[0]\n\t"
      "vqrdmulh.s32 q14, q14, d5[0]\n\t"
      "vqsub.s32 q12, q12, q15\n\t"
      "vqadd.s32 q13, q13, q14\n\t"
      "vqadd.s32 q14, q10, q12\n\t"
      "vqadd.s32 q15, q11, q13\n\t"
      "vst2.32 {d28-d31}, [%[t2]]\n\t"
      "vqsub.s32 q12, q10, q12\n\t"
      "vqsub.s32 q13, q11, q13\n\t"
      "vst2.32 {d24-d27}, [%[t1]]\n\t"
      "vqrdmulh.s32 q10, q8, d6[1]\n\t"
      "sub %[t1], %[b0], %[db]\n\t"
      "vqrdmulh.s32 q12, q9, d5[1]\n\t"
      "vqrdmulh.s32 q8, q8, d5[1]\n\t"
      "vqrdmulh.s32 q9, q9, d6[1]\n\t"
      "vqsub.s32 q12, q12, q10\n\t"
      "vld2.32 {d20-d23}, [%[t1]]\n\t"
      "vqadd.s32 q13, q8, q9\n\t"
      "vqadd.s32 q14, q10, q12\n\t"
      "vqadd.s32 q15, q11, q13\n\t"
      "vst2.32 {d28-d31}, [%[t1]]\n\t"
      "vqsub.s32 q12, q10, q12\n\t"
      "vqsub.s32 q13, q11, q13\n\t"
      "vst2.32 {d24-d27}, [%[t3]]"
      : [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [k] "=&r"(k)
      : [b0] "r"(b), [db] "r"(4 * d), [tw] "r"(tw)
      : "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d8", "d9", "d10", "d11", "d12", "d13", "d14",
        "d15", "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25", "d26", "d27",
        "d28", "d29", "d30", "d31", "memory");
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
// quarter turn. clang keeps a group's factors on the stack across its blocks (two
// instructions to bring back each pair of registers), so for clang each block reads them
// again from the table (one VLD3).
template <Mode M, bool Fused, bool QuarterB>
AMBIFIX_FFT_INLINE void stage_group_tw(int32_t *b, int32_t span, const int32_t *tw) {
  if constexpr (AMBIFIX_FFT_NAMED_LOADS) {
    AMBIFIX_FFT_GROUP(M, tw);
    if constexpr (QuarterB) stage_group<M, Fused>(b, span, ga, QuarterTurn<M>{}, gc);
    else stage_group<M, Fused>(b, span, ga, gb, gc);
  } else if constexpr (M == Mode::forward && !Fused && !QuarterB) {
    for (int32_t o = 0; o < span; o += 4, b += 8) table_block(b, 2 * span, tw);
  } else if constexpr (M == Mode::forward && Fused && QuarterB) {
    for (int32_t o = 0; o < span; o += 4, b += 8) fused_quarter_block(b, 2 * span, tw);
  } else {
    const int32_t d = 2 * span;
    for (int32_t o = 0; o < span; o += 4, b += 8) {
      AMBIFIX_FFT_GROUP(M, tw);
      if constexpr (QuarterB) stage_block<M, Fused>(b, d, ga, QuarterTurn<M>{}, gc);
      else stage_block<M, Fused>(b, d, ga, gb, gc);
    }
  }
}

// One group whose factors may be trivial. (-i, 1, -i) and (., -i, .) are the first two groups
// of the library's table; the products by them are moves and negations. Decided by value (any
// table holding them gains).
template <Mode M, bool Fused>
void stage_group_checked(int32_t *data, const int32_t *tw, int32_t span) {
  using Q = QuarterTurn<M>;
  const bool qa = is_factor(tw, 0, kMin), qc = is_factor(tw + 4, 0, kMin);
  const bool qb = is_factor(tw + 2, 0, kMin), one_b = is_factor(tw + 2, kMax, 0);
  if (qa && one_b && qc) {
    stage_group<M, Fused>(data, span, Q{}, One{}, Q{});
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
  using Q = QuarterTurn<M>;
  if constexpr (J == 0 && !Fused && M == Mode::forward && !AMBIFIX_FFT_NAMED_LOADS) {
    const V kmax = vdupq_n_s32(kMax), nkmax = vdupq_n_s32(-kMax);
    for (int32_t o = 0; o < span; o += 4, data += 8) quarter_one_block(data, 2 * span, kmax, nkmax);
  } else if constexpr (J == 0) {
    stage_group<M, Fused>(data, span, Q{}, One{}, Q{});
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
    for (; j < groups; ++j, tw += 6, data += 32) {
      if constexpr (M == Mode::forward && !AMBIFIX_FFT_NAMED_LOADS) {
        table_block(data, 8, tw);
      } else {
        AMBIFIX_FFT_GROUP(M, tw);
        stage_block<M, false>(data, 8, ga, gb, gc);
      }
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

// One block of first_body<forward, true, true> (the shifted first stage of rfft256_shifted),
// written out for clang in the order and registers gcc gives it: from the steps above clang
// keeps three vectors on the stack in every block. count is in q2; p0 .. p3 point at the
// block's four points, lanes at its three factors, o at its first output; step is the byte
// distance of the lane stores.
AMBIFIX_FFT_INLINE void first_block_shifted(const int32_t *p0, const int32_t *p1, const int32_t *p2,
                                            const int32_t *p3, const int32_t *lanes, int32_t *o,
                                            int32_t step, V count) {
  register V cnt asm("q2") = count;
  int32_t *o2;
  const int32_t *l = lanes, *l2;
  asm volatile(
      "vld2.32 {d24-d27}, [%[p0]]\n\t"
      "vld2.32 {d16-d19}, [%[p3]]\n\t"
      "vld2.32 {d20-d23}, [%[p1]]\n\t"
      "add %[l2], %[l], #64\n\t"
      "vld2.32 {d0-d3}, [%[p2]]\n\t"
      "vshl.s32 q3, q13, q2\n\t"
      "vshl.s32 q13, q8, q2\n\t"
      "vshl.s32 q15, q12, q2\n\t"
      "vshl.s32 q10, q10, q2\n\t"
      "vshl.s32 q12, q11, q2\n\t"
      "vshl.s32 q11, q9, q2\n\t"
      "vshl.s32 q14, q0, q2\n\t"
      "vshl.s32 q6, q1, q2\n\t"
      "vld2.32 {d8-d11}, [%[l]]!\n\t"
      "vqadd.s32 q8, q15, q10\n\t"
      "vqadd.s32 q9, q3, q12\n\t"
      "vqadd.s32 q1, q14, q13\n\t"
      "vqsub.s32 q3, q3, q12\n\t"
      "vqadd.s32 q12, q6, q11\n\t"
      "vqsub.s32 q14, q14, q13\n\t"
      "vqsub.s32 q6, q6, q11\n\t"
      "vqsub.s32 q13, q8, q1\n\t"
      "vqsub.s32 q15, q15, q10\n\t"
      "vqneg.s32 q3, q3\n\t"
      "vld2.32 {d20-d23}, [%[l]]\n\t"
      "vqadd.s32 q8, q8, q1\n\t"
      "vqsub.s32 q1, q9, q12\n\t"
      "vqrdmulh.s32 q0, q13, q10\n\t"
      "vqadd.s32 q9, q9, q12\n\t"
      "vqrdmulh.s32 q13, q13, q11\n\t"
      "vqrdmulh.s32 q12, q1, q11\n\t"
      "vqrdmulh.s32 q10, q1, q10\n\t"
      "vqadd.s32 q11, q15, q6\n\t"
      "vqadd.s32 q1, q3, q14\n\t"
      "vqsub.s32 q3, q3, q14\n\t"
      "vqadd.s32 q13, q10, q13\n\t"
      "vqrdmulh.s32 q14, q11, q5\n\t"
      "vqrdmulh.s32 q10, q1, q4\n\t"
      "vqrdmulh.s32 q11, q11, q4\n\t"
      "vqrdmulh.s32 q1, q1, q5\n\t"
      "vqsub.s32 q15, q15, q6\n\t"
      "vqsub.s32 q12, q0, q12\n\t"
      "vqsub.s32 q10, q10, q14\n\t"
      "vqadd.s32 q11, q11, q1\n\t"
      "add %[o2], %[o], #16\n\t"
      "vst4.32 {d16[0], d18[0], d20[0], d22[0]}, [%[o]], %[s]\n\t"
      "vst4.32 {d17[0], d19[0], d21[0], d23[0]}, [%[o]], %[s]\n\t"
      "vst4.32 {d16[1], d18[1], d20[1], d22[1]}, [%[o]], %[s]\n\t"
      "vst4.32 {d17[1], d19[1], d21[1], d23[1]}, [%[o]]\n\t"
      "vld2.32 {d0-d3}, [%[l2]]\n\t"
      "vqrdmulh.s32 q8, q3, q0\n\t"
      "vqrdmulh.s32 q14, q15, q1\n\t"
      "vqrdmulh.s32 q3, q3, q1\n\t"
      "vqrdmulh.s32 q15, q15, q0\n\t"
      "vqsub.s32 q14, q8, q14\n\t"
      "vqadd.s32 q15, q15, q3\n\t"
      "vst4.32 {d24[0], d26[0], d28[0], d30[0]}, [%[o2]], %[s]\n\t"
      "vst4.32 {d25[0], d27[0], d29[0], d31[0]}, [%[o2]], %[s]\n\t"
      "vst4.32 {d24[1], d26[1], d28[1], d30[1]}, [%[o2]], %[s]\n\t"
      "vst4.32 {d25[1], d27[1], d29[1], d31[1]}, [%[o2]]"
      : [o] "+&r"(o), [o2] "=&r"(o2), [l] "+&r"(l), [l2] "=&r"(l2)
      : [p0] "r"(p0), [p1] "r"(p1), [p2] "r"(p2), [p3] "r"(p3), [s] "r"(step), "w"(cnt)
      : "d0", "d1", "d2", "d3", "d6", "d7", "d8", "d9", "d10", "d11", "d12", "d13", "d14", "d15",
        "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25", "d26", "d27", "d28",
        "d29", "d30", "d31", "memory");
}

// Butterfly i0 + l reads points i0 + l + {0, 2, 1, 3} q and writes its four results as eight
// consecutive int32 at out + 2 bitrev(i0 + l); with i0 a multiple of 4 that is
// out + 2 bitrev(i0) + {0, n, n / 2, 3 n / 2}.
// With Shifted, every input value is read as in[k] >> shift.
template <Mode M, bool Own, bool Shifted = false>
AMBIFIX_FFT_INLINE void first_body(const int32_t *in, int32_t n, const int32_t *tw, int32_t *out, int32_t log2n,
                                   int32_t shift = 0) {
  const V count = vdupq_n_s32(-shift);
  constexpr bool inv = M != Mode::forward;
  const int32_t q = n / 4;
  const int32_t *lanes = Own ? kLaneTables.first + first_offset(log2n) + (inv ? 6 * q : 0) : nullptr;
  const int32_t *in1 = in + 4 * q, *in2 = in + 2 * q, *in3 = in + 6 * q;
  const int16_t *rows = kFirstRows.v + q / 4 - 1;
  for (int32_t i0 = 0; i0 < q; i0 += 4) {
    if constexpr (!AMBIFIX_FFT_NAMED_LOADS && M == Mode::forward && Own && Shifted) {
      first_block_shifted(in + 2 * i0, in1 + 2 * i0, in2 + 2 * i0, in3 + 2 * i0, lanes, out + *rows++,
                          4 * (n / 2), count);
      lanes += 24;
      continue;
    }
    Pts p = load4(in + 2 * i0, in1 + 2 * i0, in2 + 2 * i0, in3 + 2 * i0);
    if constexpr (Shifted) {
      p.r0 = vshlq_s32(p.r0, count);
      p.i0 = vshlq_s32(p.i0, count);
      p.r1 = vshlq_s32(p.r1, count);
      p.i1 = vshlq_s32(p.i1, count);
      p.r2 = vshlq_s32(p.r2, count);
      p.i2 = vshlq_s32(p.i2, count);
      p.r3 = vshlq_s32(p.r3, count);
      p.i3 = vshlq_s32(p.i3, count);
    }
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
        store_lanes_lo(r0, i0v, re, im, o, n / 2);
      } else {
        store_lanes_hi(r2, i2, re, im, o + 4, n / 2);
      }
    };
    if constexpr (Own) {
      radix4<M>(p, lanes_factor(lanes), lanes_factor(lanes + 8), LateLanes{lanes + 16}, keep);
      lanes += 24;
    } else {
      // Lane l's group (TA, TB, TC as six int32) in pairs of lanes of three factor pairs.
      int32x4x2_t fa{}, fb{}, fc{};
#define AMBIFIX_FFT_LANE(l, r)                       \
  {                                                  \
    const int32_t *g = tw + 6 * ((r) >> 2);          \
    fa = vld2q_lane_s32(g, fa, l);                   \
    fb = vld2q_lane_s32(g + 2, fb, l);               \
    fc = vld2q_lane_s32(g + 4, fc, l);               \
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
      radix4<M>(p, Lanes{fa.val[0], fa.val[1]}, Lanes{fb.val[0], fb.val[1]}, Lanes{fc.val[0], fc.val[1]}, keep);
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
  register V zr asm("q8");
  register V zi asm("q9");
  asm("vld2.32 {d16, d18}, [%2]\n\t"
      "vld2.32 {d17, d19}, [%3]"
      : "=w"(zr), "=w"(zi)
      : "r"(lo + 4), "r"(lo), "m"(*reinterpret_cast<const Block8 *>(lo)));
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
  register V xr asm("q12") = vqsubq_s32(fer, forr);
  register V xi asm("q13") = vqsubq_s32(fei, foi);
  asm volatile(
      "vst2.32 {d24, d26}, [%2]\n\t"
      "vst2.32 {d25, d27}, [%3]"
      : "=m"(*reinterpret_cast<Block8 *>(lo))
      : "w"(xr), "r"(lo + 4), "r"(lo), "w"(xi));
}

template <Mode M>
void ref_real_range(int32_t *buf, int32_t N, const int32_t *rtw, int32_t stride, int32_t begin,
                    int32_t end) {
  if constexpr (M == Mode::forward) ref::split_range(buf, N, rtw, stride, begin, end);
  else ref::merge_range<M>(buf, N, rtw, stride, begin, end);
}

template <Mode M>
void real_step(int32_t *buf, int32_t N, const int32_t *rtw, int32_t stride) {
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
    // Two blocks per turn of the loop: its counting is a tenth of a block's work.
#pragma GCC unroll 2
    for (int32_t b = 0; b < blocks; ++b, lo += 8, hi -= 8, w += 8) real_block<M>(lo, hi, lanes_factor(w));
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
  if constexpr (Own) first_body<M, true, Shifted>(in, n, tw, out, m, shift);
  else first_stage<M>(in, n, tw, out, m);
  int32_t span = 4, groups = n / 16;
  const int32_t stages = m / 2 - 1;
  const bool fused = (m & 1) != 0 && stages > 0;  // then the last stage has two groups
  for (int32_t s = 0; s < stages - (fused ? 1 : 0); ++s, span *= 4, groups /= 4) {
    if constexpr (Own) stage_body<M, true>(out, tw, span, groups);
    else stage<M>(out, tw, span, groups);
  }
  if (fused) last_stages<M, Own>(out, tw, span);
  else if (m & 1) radix2<M>(out, n);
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
  split(out, 256, RFFT32X32_TWIDDLES, 4);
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
