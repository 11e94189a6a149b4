// NEON blend of rotation parameters across a frame; must equal ref::interp bit for bit.
#include <arm_neon.h>

#include <cstdint>

#include "ambifix/rotation.h"
#include "rotation/kernels.h"

namespace ambifix::rotation::neon {

namespace {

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
    for (int i = 0; i < kFrame - 1; ++i) t.q[i] = static_cast<int32_t>(uint32_t{INTERP_FRACTIONS[i + 1]} << 16);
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
      // Written-out post-incrementing transfers: the intrinsics give an address per access.
#pragma GCC unroll 4
      for (int t = 0; t < kFrame; t += 4) {
        int32x4_t wv;
        asm volatile("vld1.32 {%e0-%f0}, [%1]!" : "=w"(wv), "+r"(w) : : "memory");
        const int32x4_t v = vaddq_s32(ov, vqdmulhq_s32(dv, wv));  // wraps, as the low 32 bits do
        asm volatile("vst1.32 {%e1-%f1}, [%0]!" : "+r"(p) : "w"(v) : "memory");
      }
    } else {
      blend_wide(out, o, n, kFrame);
    }
    out[kFrame - 1] = n;
  }
}

}  // namespace

void interp(int32_t **bufs, const int32_t *old_params, const int32_t *new_params,
            int32_t num_params, int32_t num_samples) {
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

}  // namespace ambifix::rotation::neon
