// NEON kernels of the Q15 ramp fill; each must equal ramps::fill_panner_ref bit for bit.
#include <arm_neon.h>

#include "ramps/fill_simd.h"

// Whole-block loops in fill_neon.S.
extern "C" {
void ambifix_ramp_stereo(int32_t *dst, const int32_t *src, const int32_t *gains, size_t turns);
void ambifix_ramp_pairs25(int32_t *dst, const int32_t *src, const int32_t *gains, size_t pairs);
void ambifix_ramp_steady(int32_t *dst, const int32_t *src, size_t blocks, int32_t gain16);
}

namespace ambifix::ramps::neon {
namespace {

// VQRDMULH by g << 16 is sat((2 * x * g * 2^16 + 2^31) >> 32) = sat((x * g + 0x4000) >> 15):
// the fill's rounding in one instruction per four lanes. Only x = -2^31 with g = -32768 leaves
// the s32 range, where VQRDMULH saturates and the fill wraps; blocks with that gain take
// mul_q15 below.
inline int32x4_t gain16(int32_t g) {
  return vdupq_n_s32(static_cast<int32_t>(static_cast<uint32_t>(g) << 16));
}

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
  const int32_t *g = gains;
  for (size_t turns = samples / 8; turns != 0; --turns, g += 8) {
    lo = vminq_s32(vminq_s32(lo, vld1q_s32(g)), vld1q_s32(g + 4));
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
  if (samples < 8) return 0;
  ambifix_ramp_stereo(dst, src, gains, samples / 8);
  return samples & ~size_t{7};
}

// Pairs of 25-channel frames, one load and store of 50 samples each. Returns the frames done.
size_t ramp_pairs25(int32_t *dst, const int32_t *src, const int32_t *gains, size_t samples) {
  if (samples < 2) return 0;
  ambifix_ramp_pairs25(dst, src, gains, samples / 2);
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
  // 32 samples per turn in fill_neon.S, the rest here.
  const size_t done = count & ~size_t{31};
  if (done != 0)
    ambifix_ramp_steady(dst, src, count / 32, static_cast<int32_t>(static_cast<uint32_t>(gain) << 16));
  simd::steady<Ops>(dst + done, src + done, gain, count % 32);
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
    int32_t *o = out;
    for (size_t turns = n / 8; turns != 0; --turns, o += 8) {
      vst1q_s32(o, vshrq_n_s32(v0, 16));
      vst1q_s32(o + 4, vshrq_n_s32(v1, 16));
      v0 = vqaddq_s32(v0, step8);
      v1 = vqaddq_s32(v1, step8);
    }
    i = n & ~size_t{7};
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
