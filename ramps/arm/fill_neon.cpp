// NEON kernels of the Q15 ramp fill; each must equal ramps::fill_panner_ref bit for bit.
#include <arm_neon.h>

#include "ramps/fill_simd.h"

namespace ambifix::ramps::neon {
namespace {

// VQRDMULH by g << 16 is sat((2 * x * g * 2^16 + 2^31) >> 32) = sat((x * g + 0x4000) >> 15):
// the fill's rounding in one instruction per four lanes. Only x = -2^31 with g = -32768 leaves
// the s32 range, where VQRDMULH saturates and the fill wraps; blocks with that gain take
// mul_q15 below.
inline int32x4_t gain16(int32_t g) { return vdupq_n_s32(static_cast<int32_t>(static_cast<uint32_t>(g) << 16)); }

// VRSHRN adds 2^14 to the exact 64-bit product, shifts by 15 and keeps the low 32 bits:
// low32((x * g + 0x4000) >> 15) per lane, for every gain.
inline int32x4_t mul_q15(int32x4_t x, int32x2_t g_lo, int32x2_t g_hi) {
  return vcombine_s32(vrshrn_n_s64(vmull_s32(vget_low_s32(x), g_lo), 15),
                      vrshrn_n_s64(vmull_s32(vget_high_s32(x), g_hi), 15));
}
inline int32x2_t mul_q15(int32x2_t x, int32x2_t g) { return vrshrn_n_s64(vmull_s32(x, g), 15); }

// Frames through the exact 64-bit products: every gain.
struct WideOps {
  using V = int32x4_t;
  using G = int32x2_t;
  static constexpr size_t W = 4;
  static G gain(int32_t g) { return vdup_n_s32(g); }
  static V load(const int32_t *p) { return vld1q_s32(p); }
  static void store(int32_t *p, V v) { vst1q_s32(p, v); }
  static V mul(V x, G g) { return mul_q15(x, g, g); }
  static void tail(int32_t *dst, const int32_t *src, G g, size_t n) {
    size_t c = 0;
    if (c + 2 <= n) {
      vst1_s32(dst + c, mul_q15(vld1_s32(src + c), g));
      c += 2;
    }
    if (c < n) dst[c] = vget_lane_s32(mul_q15(vdup_n_s32(src[c]), g), 0);
  }
};

// Whether any gain is -32768, the one gain VQRDMULH cannot take (gains are s16 values, so
// the smallest one decides).
bool has_lowest_gain(const int32_t *gains, size_t samples) {
  int32x4_t lo = vdupq_n_s32(0);
  if (size_t turns = samples / 8; turns != 0) {
    const int32_t *g = gains;
    asm volatile(
        "1:\n\t"
        "vld1.32 {d16-d19}, [%1]!\n\t"
        "vmin.s32 %q0, %q0, q8\n\t"
        "vmin.s32 %q0, %q0, q9\n\t"
        "subs %2, %2, #1\n\t"
        "bne 1b"
        : "+w"(lo), "+r"(g), "+r"(turns)
        :
        : "d16", "d17", "d18", "d19", "memory", "cc");
  }
  size_t i = samples & ~size_t{7};
  for (; i + 4 <= samples; i += 4) lo = vminq_s32(lo, vld1q_s32(gains + i));
  const int32x2_t m = vpmin_s32(vget_low_s32(lo), vget_high_s32(lo));
  int32_t low = vget_lane_s32(vpmin_s32(m, m), 0);
  for (; i < samples; ++i) low = gains[i] < low ? gains[i] : low;
  return low <= -32768;
}

// Eight stereo frames per turn: each gain in two neighbouring lanes. Returns the frames done.
size_t ramp_stereo(int32_t *dst, const int32_t *src, const int32_t *gains, size_t samples) {
  size_t turns = samples / 8;
  if (turns == 0) return 0;
  asm volatile(
      "1:\n\t"
      "vld1.32 {d0-d3}, [%2]!\n\t"
      "vldmia %1!, {d16-d23}\n\t"
      "vshl.i32 q0, q0, #16\n\t"
      "vshl.i32 q1, q1, #16\n\t"
      "vmov q2, q0\n\t"
      "vmov q3, q1\n\t"
      "vzip.32 q0, q2\n\t"
      "vzip.32 q1, q3\n\t"
      "vqrdmulh.s32 q8, q8, q0\n\t"
      "vqrdmulh.s32 q9, q9, q2\n\t"
      "vqrdmulh.s32 q10, q10, q1\n\t"
      "vqrdmulh.s32 q11, q11, q3\n\t"
      "vstmia %0!, {d16-d23}\n\t"
      "subs %3, %3, #1\n\t"
      "bne 1b"
      : "+r"(dst), "+r"(src), "+r"(gains), "+r"(turns)
      :
      : "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d16", "d17", "d18", "d19", "d20", "d21",
        "d22", "d23", "memory", "cc");
  return samples & ~size_t{7};
}

// Pairs of 25-channel frames, 50 samples in two loads and two stores: d16-d27 hold samples
// 0-23 (first gain), d28 samples 24 and 25 (one gain each), d29-d31 and d1-d9 samples 26-49
// (second gain); the gains sit in d0, where a scalar operand must lie. Returns the frames done.
size_t ramp_pairs25(int32_t *dst, const int32_t *src, const int32_t *gains, size_t samples) {
  size_t pairs = samples / 2;
  if (pairs == 0) return 0;
  asm volatile(
      "1:\n\t"
      "vld1.32 {d0}, [%2]!\n\t"
      "vldmia %1!, {d16-d31}\n\t"
      "vshl.i32 d0, d0, #16\n\t"
      "vldmia %1!, {d1-d9}\n\t"
      "vqrdmulh.s32 q8, q8, d0[0]\n\t"
      "vqrdmulh.s32 q9, q9, d0[0]\n\t"
      "vqrdmulh.s32 q10, q10, d0[0]\n\t"
      "vqrdmulh.s32 q11, q11, d0[0]\n\t"
      "vqrdmulh.s32 q12, q12, d0[0]\n\t"
      "vqrdmulh.s32 q13, q13, d0[0]\n\t"
      "vqrdmulh.s32 d28, d28, d0\n\t"
      "vqrdmulh.s32 d29, d29, d0[1]\n\t"
      "vqrdmulh.s32 q15, q15, d0[1]\n\t"
      "vqrdmulh.s32 d1, d1, d0[1]\n\t"
      "vqrdmulh.s32 q1, q1, d0[1]\n\t"
      "vqrdmulh.s32 q2, q2, d0[1]\n\t"
      "vqrdmulh.s32 q3, q3, d0[1]\n\t"
      "vqrdmulh.s32 q4, q4, d0[1]\n\t"
      "vstmia %0!, {d16-d31}\n\t"
      "vstmia %0!, {d1-d9}\n\t"
      "subs %3, %3, #1\n\t"
      "bne 1b"
      : "+r"(dst), "+r"(src), "+r"(gains), "+r"(pairs)
      :
      : "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d16", "d17", "d18", "d19",
        "d20", "d21", "d22", "d23", "d24", "d25", "d26", "d27", "d28", "d29", "d30", "d31",
        "memory", "cc");
  return samples & ~size_t{1};
}

// Several frames per vector for one and two channels; pairs of frames for 25.
size_t packed_frames(int32_t *dst, const int32_t *src, const int32_t *gains, size_t samples, size_t nc) {
  size_t i = 0;
  if (nc == 1) {
    for (; i + 4 <= samples; i += 4)
      vst1q_s32(dst + i, vqrdmulhq_s32(vld1q_s32(src + i), vshlq_n_s32(vld1q_s32(gains + i), 16)));
  } else if (nc == 2) {
    i = ramp_stereo(dst, src, gains, samples);
    // Four frames per two vectors: each gain in two neighbouring lanes.
    for (; i + 4 <= samples; i += 4) {
      const int32x4_t g = vshlq_n_s32(vld1q_s32(gains + i), 16);
      const int32x4x2_t gg = vzipq_s32(g, g);
      const int32x4_t a = vld1q_s32(src + 2 * i), b = vld1q_s32(src + 2 * i + 4);
      vst1q_s32(dst + 2 * i, vqrdmulhq_s32(a, gg.val[0]));
      vst1q_s32(dst + 2 * i + 4, vqrdmulhq_s32(b, gg.val[1]));
    }
  } else if (nc == 25) {
    i = ramp_pairs25(dst, src, gains, samples);
  }
  return i;
}

// Frames through VQRDMULH; G holds the gain shifted up by 16 in every lane (not -2^31).
struct Ops : WideOps {
  using G = int32x4_t;
  static G gain(int32_t g) { return gain16(g); }
  static V mul(V x, G g16) { return vqrdmulhq_s32(x, g16); }
  static void tail(int32_t *dst, const int32_t *src, G g16, size_t n) {
    size_t c = 0;
    if (c + 2 <= n) {
      vst1_s32(dst + c, vqrdmulh_s32(vld1_s32(src + c), vget_low_s32(g16)));
      c += 2;
    }
    if (c < n) dst[c] = vget_lane_s32(vqrdmulh_s32(vdup_n_s32(src[c]), vget_low_s32(g16)), 0);
  }
  static size_t packed(int32_t *dst, const int32_t *src, const int32_t *gains, size_t samples, size_t nc) {
    return packed_frames(dst, src, gains, samples, nc);
  }
};

void ramp(int32_t *dst, const int32_t *src, const int32_t *gains, size_t samples, size_t nc) {
  if (has_lowest_gain(gains, samples)) return simd::frames<WideOps>(dst, src, gains, 0, samples, nc);
  simd::ramp<Ops>(dst, src, gains, samples, nc);
}

void steady(int32_t *dst, const int32_t *src, int32_t gain, size_t count) {
  if (gain <= -32768) return simd::steady<WideOps>(dst, src, gain, count);
  size_t blocks = count / 32;
  if (blocks != 0) {
    // 128 bytes per load and store instruction.
    asm volatile(
        "vdup.32 d0, %3\n"
        "1:\n\t"
        "vldmia %1!, {d16-d31}\n\t"
        "vqrdmulh.s32 q8, q8, d0[0]\n\t"
        "vqrdmulh.s32 q9, q9, d0[0]\n\t"
        "vqrdmulh.s32 q10, q10, d0[0]\n\t"
        "vqrdmulh.s32 q11, q11, d0[0]\n\t"
        "vqrdmulh.s32 q12, q12, d0[0]\n\t"
        "vqrdmulh.s32 q13, q13, d0[0]\n\t"
        "vqrdmulh.s32 q14, q14, d0[0]\n\t"
        "vqrdmulh.s32 q15, q15, d0[0]\n\t"
        "vstmia %0!, {d16-d31}\n\t"
        "subs %2, %2, #1\n\t"
        "bne 1b"
        : "+r"(dst), "+r"(src), "+r"(blocks)
        : "r"(static_cast<int32_t>(static_cast<uint32_t>(gain) << 16))
        : "d0", "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25", "d26",
          "d27", "d28", "d29", "d30", "d31", "memory", "cc");
  }
  simd::steady<Ops>(dst, src, gain, count % 32);
}

// With a constant step the saturating accumulator is acc + j * step clamped to the s32 range
// (once it reaches a bound it stays there), so lane k may start at the clamped acc + k * step
// and step by 8 * step with VQADD: every lane stays the clamped value of its own index.
int32_t gains(int32_t *out, int32_t acc, int32_t step, size_t n) {
  size_t i = 0;
  if (n >= 4 && step > -(1 << 28) && step < (1 << 28)) {
    static constexpr int32_t kIndex[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    const int32x4_t s4 = vdupq_n_s32(step), a4 = vdupq_n_s32(acc);
    int32x4_t v0 = vqaddq_s32(a4, vmulq_s32(vld1q_s32(kIndex), s4));
    int32x4_t v1 = vqaddq_s32(a4, vmulq_s32(vld1q_s32(kIndex + 4), s4));
    const int32x4_t step8 = vdupq_n_s32(8 * step);
    if (size_t turns = n / 8; turns != 0) {
      // Written out: the compiler spends twice the instructions on this loop.
      int32_t *o = out;
      asm volatile(
          "1:\n\t"
          "vshr.s32 q12, %q1, #16\n\t"
          "vshr.s32 q13, %q2, #16\n\t"
          "vqadd.s32 %q1, %q1, %q4\n\t"
          "vqadd.s32 %q2, %q2, %q4\n\t"
          "vst1.32 {d24-d27}, [%0]!\n\t"
          "subs %3, %3, #1\n\t"
          "bne 1b"
          : "+r"(o), "+w"(v0), "+w"(v1), "+r"(turns)
          : "w"(step8)
          : "d24", "d25", "d26", "d27", "memory", "cc");
      i = n & ~size_t{7};
    }
    if (i + 4 <= n) {
      vst1q_s32(out + i, vshrq_n_s32(v0, 16));
      i += 4;
      v0 = v1;
    }
    acc = vgetq_lane_s32(v0, 0);
  }
  int32x2_t a = vdup_n_s32(acc);
  const int32x2_t s = vdup_n_s32(step);
  for (; i < n; ++i) {
    out[i] = vget_lane_s32(a, 0) >> 16;
    a = vqadd_s32(a, s);
  }
  return vget_lane_s32(a, 0);
}

}  // namespace

extern constinit const FillKernels kKernels{ramp, steady, gains};

}  // namespace ambifix::ramps::neon
