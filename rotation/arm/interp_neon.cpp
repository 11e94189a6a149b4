// NEON blend of rotation parameters across a frame; must equal ref::interp bit for bit.
#include <arm_neon.h>

#include <cstdint>

#include "ambifix/rotation.h"
#include "rotation/kernels.h"

namespace ambifix::rotation::neon {

// Four samples at a time, all parameters per block, so the weights are read once per block
// and nothing but registers is needed (this sits at the bottom of the engine's call chain).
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

// One parameter whose change leaves 32 bits: the two exact products, four samples at a time.
void blend_wide(int32_t *out, int32_t o, int32_t n) {
  const auto *frac = reinterpret_cast<const int16_t *>(INTERP_FRACTIONS);
  const int32x2_t ov = vdup_n_s32(o), nv = vdup_n_s32(n);
  for (int t = 0; t < kFrame; t += 4, out += 4) {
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
      blend_wide(out, o, n);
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
