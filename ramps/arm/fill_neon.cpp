// NEON kernels of the Q15 ramp fill; each must equal ramps::fill_panner_ref bit for bit.
#include <arm_neon.h>

#include "ramps/fill.h"

namespace ambifix::neon {
namespace {

// VRSHRN adds 2^14 to the exact 64-bit product, shifts by 15 and keeps the low 32 bits:
// low32((x * g + 0x4000) >> 15) per lane.
inline int32x4_t mul_q15(int32x4_t x, int32x2_t g_lo, int32x2_t g_hi) {
  return vcombine_s32(vrshrn_n_s64(vmull_s32(vget_low_s32(x), g_lo), 15),
                      vrshrn_n_s64(vmull_s32(vget_high_s32(x), g_hi), 15));
}
inline int32x2_t mul_q15(int32x2_t x, int32x2_t g) { return vrshrn_n_s64(vmull_s32(x, g), 15); }

// Channels [0, nc) of one frame at one gain.
[[gnu::always_inline]] inline void frame(int32_t *dst, const int32_t *src, int32x2_t g, size_t nc) {
  size_t c = 0;
  for (; c + 8 <= nc; c += 8) {
    const int32x4_t a = vld1q_s32(src + c), b = vld1q_s32(src + c + 4);
    vst1q_s32(dst + c, mul_q15(a, g, g));
    vst1q_s32(dst + c + 4, mul_q15(b, g, g));
  }
  if (c + 4 <= nc) {
    vst1q_s32(dst + c, mul_q15(vld1q_s32(src + c), g, g));
    c += 4;
  }
  if (c + 2 <= nc) {
    vst1_s32(dst + c, mul_q15(vld1_s32(src + c), g));
    c += 2;
  }
  if (c < nc) dst[c] = vget_lane_s32(mul_q15(vdup_n_s32(src[c]), g), 0);
}

// Fixed channel counts let the compiler lay out each frame's vectors and tail once.
template <size_t NC>
void ramp_frames(int32_t *dst, const int32_t *src, const int32_t *gains, size_t i, size_t samples) {
  for (; i < samples; ++i) frame(dst + i * NC, src + i * NC, vdup_n_s32(gains[i]), NC);
}

void ramp(int32_t *dst, const int32_t *src, const int32_t *gains, size_t samples, size_t nc) {
  size_t i = 0;
  if (nc == 1) {
    for (; i + 4 <= samples; i += 4) {
      const int32x4_t g = vld1q_s32(gains + i);
      vst1q_s32(dst + i, mul_q15(vld1q_s32(src + i), vget_low_s32(g), vget_high_s32(g)));
    }
  } else if (nc == 2) {
    // Two frames per vector: frame i in the low half, frame i + 1 in the high half.
    for (; i + 2 <= samples; i += 2)
      vst1q_s32(dst + 2 * i, mul_q15(vld1q_s32(src + 2 * i), vdup_n_s32(gains[i]), vdup_n_s32(gains[i + 1])));
  }
  switch (nc) {
    case 2: return ramp_frames<2>(dst, src, gains, i, samples);
    case 4: return ramp_frames<4>(dst, src, gains, i, samples);
    case 9: return ramp_frames<9>(dst, src, gains, i, samples);
    case 16: return ramp_frames<16>(dst, src, gains, i, samples);
    case 25: return ramp_frames<25>(dst, src, gains, i, samples);
    default:
      for (; i < samples; ++i) frame(dst + i * nc, src + i * nc, vdup_n_s32(gains[i]), nc);
  }
}

void steady(int32_t *dst, const int32_t *src, int32_t gain, size_t count) {
  frame(dst, src, vdup_n_s32(gain), count);
}

}  // namespace

const ramps::FillKernels kRampFill{&ramp, &steady};

}  // namespace ambifix::neon
