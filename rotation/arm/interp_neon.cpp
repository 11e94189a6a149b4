// NEON blend of rotation parameters across a frame; must equal ref::interp bit for bit.
#include <arm_neon.h>

#include <cstdint>

#include "ambifix/rotation.h"
#include "rotation/kernels.h"

namespace ambifix::rotation::neon {

void interp(int32_t **bufs, const int32_t *old_params, const int32_t *new_params,
            int32_t num_params, int32_t num_samples) {
  // The weights of sample t, in lanes; the products are exact in 64 bits (2^31 * 2^15).
  int32_t wo[kFrame], wn[kFrame];
  const int32_t blended = num_samples - 1;
  for (int32_t t = 0; t < blended; ++t) {
    wo[t] = static_cast<int16_t>(INTERP_FRACTIONS[95 - t]);
    wn[t] = static_cast<int16_t>(INTERP_FRACTIONS[t + 1]);
  }
  const int32_t whole = blended / 4 * 4;
  for (int32_t i = 0; i < num_params; ++i) {
    int32_t *b = bufs[i];
    const int32x2_t o = vdup_n_s32(old_params[i]), n = vdup_n_s32(new_params[i]);
    for (int32_t t = 0; t < whole; t += 4) {
      const int32x4_t a = vld1q_s32(wo + t), c = vld1q_s32(wn + t);
      const int64x2_t lo = vmlal_s32(vmull_s32(o, vget_low_s32(a)), n, vget_low_s32(c));
      const int64x2_t hi = vmlal_s32(vmull_s32(o, vget_high_s32(a)), n, vget_high_s32(c));
      vst1q_s32(b + t, vcombine_s32(vshrn_n_s64(lo, 15), vshrn_n_s64(hi, 15)));  // low 32 bits
    }
    const int64_t ov = old_params[i], nv = new_params[i];
    for (int32_t t = whole; t < blended; ++t) b[t] = static_cast<int32_t>((ov * wo[t] + nv * wn[t]) >> 15);
    b[blended] = new_params[i];
  }
}

}  // namespace ambifix::rotation::neon
