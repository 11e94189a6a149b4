// NEON blend of rotation parameters across a frame; must equal ref::interp bit for bit.
#include <arm_neon.h>

#include <cstdint>

#include "ambifix/rotation.h"
#include "rotation/kernels.h"

namespace ambifix::rotation::neon {

// Four samples at a time, all parameters per block, so the weights are read once per block
// and nothing but registers is needed (this sits at the bottom of the engine's call chain).
void interp(int32_t **bufs, const int32_t *old_params, const int32_t *new_params,
            int32_t num_params, int32_t num_samples) {
  const int32_t blended = num_samples - 1;
  const int32_t whole = blended / 4 * 4;
  const auto *frac = reinterpret_cast<const int16_t *>(INTERP_FRACTIONS);
  int32_t t = 0;
  // Eight samples per parameter visit where they fit, four for the rest.
  for (; t + 8 <= whole; t += 8) {
    const int32x4_t wn0 = vmovl_s16(vld1_s16(frac + t + 1)), wn1 = vmovl_s16(vld1_s16(frac + t + 5));
    const int32x4_t wo0 = vmovl_s16(vrev64_s16(vld1_s16(frac + 92 - t)));
    const int32x4_t wo1 = vmovl_s16(vrev64_s16(vld1_s16(frac + 88 - t)));
    for (int32_t i = 0; i < num_params; ++i) {
      const int32x2_t o = vdup_n_s32(old_params[i]), n = vdup_n_s32(new_params[i]);
      const int64x2_t a = vmlal_s32(vmull_s32(o, vget_low_s32(wo0)), n, vget_low_s32(wn0));
      const int64x2_t b = vmlal_s32(vmull_s32(o, vget_high_s32(wo0)), n, vget_high_s32(wn0));
      const int64x2_t c = vmlal_s32(vmull_s32(o, vget_low_s32(wo1)), n, vget_low_s32(wn1));
      const int64x2_t d = vmlal_s32(vmull_s32(o, vget_high_s32(wo1)), n, vget_high_s32(wn1));
      int32_t *out = bufs[i] + t;
      vst1q_s32(out, vcombine_s32(vshrn_n_s64(a, 15), vshrn_n_s64(b, 15)));  // low 32 bits
      vst1q_s32(out + 4, vcombine_s32(vshrn_n_s64(c, 15), vshrn_n_s64(d, 15)));
    }
  }
  for (; t < whole; t += 4) {
    // wn(t .. t + 3) = F[t + 1 .. t + 4]; wo(t .. t + 3) = F[95 - t .. 92 - t], reversed.
    // The products are exact in 64 bits (2^31 * 2^15).
    const int32x4_t wn = vmovl_s16(vld1_s16(frac + t + 1));
    const int32x4_t wo = vmovl_s16(vrev64_s16(vld1_s16(frac + 92 - t)));
    for (int32_t i = 0; i < num_params; ++i) {
      const int32x2_t o = vdup_n_s32(old_params[i]), n = vdup_n_s32(new_params[i]);
      const int64x2_t lo = vmlal_s32(vmull_s32(o, vget_low_s32(wo)), n, vget_low_s32(wn));
      const int64x2_t hi = vmlal_s32(vmull_s32(o, vget_high_s32(wo)), n, vget_high_s32(wn));
      vst1q_s32(bufs[i] + t, vcombine_s32(vshrn_n_s64(lo, 15), vshrn_n_s64(hi, 15)));  // low 32 bits
    }
  }
  for (int32_t i = 0; i < num_params; ++i) {
    const int64_t ov = old_params[i], nv = new_params[i];
    for (int32_t t = whole; t < blended; ++t)
      bufs[i][t] = static_cast<int32_t>((ov * frac[95 - t] + nv * frac[t + 1]) >> 15);
    bufs[i][blended] = new_params[i];
  }
}

}  // namespace ambifix::rotation::neon
