// NEON forms of the engine's per-frame kernels; each equals kernels_ref bit for bit.
#include <arm_neon.h>

#include "ambifix/engine.h"
#include "engine/kernels.h"

namespace ambifix::engine::neon {
namespace {

void deinterleave(int32_t *const *planes, const int32_t *buf, int nc, int n) {
  int c = 0;
  for (; c + 4 <= nc; c += 4) {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
      const int32x4_t r0 = vld1q_s32(buf + (i + 0) * nc + c), r1 = vld1q_s32(buf + (i + 1) * nc + c);
      const int32x4_t r2 = vld1q_s32(buf + (i + 2) * nc + c), r3 = vld1q_s32(buf + (i + 3) * nc + c);
      // 4x4 transpose: rows are samples, columns channels.
      const int32x4x2_t a = vtrnq_s32(r0, r1), b = vtrnq_s32(r2, r3);
      const int32x4_t c0 = vcombine_s32(vget_low_s32(a.val[0]), vget_low_s32(b.val[0]));
      const int32x4_t c1 = vcombine_s32(vget_low_s32(a.val[1]), vget_low_s32(b.val[1]));
      const int32x4_t c2 = vcombine_s32(vget_high_s32(a.val[0]), vget_high_s32(b.val[0]));
      const int32x4_t c3 = vcombine_s32(vget_high_s32(a.val[1]), vget_high_s32(b.val[1]));
      vst1q_s32(planes[c] + i, vshrq_n_s32(c0, 2));
      vst1q_s32(planes[c + 1] + i, vshrq_n_s32(c1, 2));
      vst1q_s32(planes[c + 2] + i, vshrq_n_s32(c2, 2));
      vst1q_s32(planes[c + 3] + i, vshrq_n_s32(c3, 2));
    }
    for (; i < n; ++i)
      for (int k = 0; k < 4; ++k) planes[c + k][i] = buf[i * nc + c + k] >> 2;
  }
  for (; c < nc; ++c)
    for (int i = 0; i < n; ++i) planes[c][i] = buf[i * nc + c] >> 2;
}

// low32((x * k) >> shift) per lane: exact 64-bit products narrowed after the shift.
template <int kShift>
int32x4_t mul_shift(int32x4_t x, int32x2_t k) {
  return vcombine_s32(vshrn_n_s64(vmull_s32(vget_low_s32(x), k), kShift),
                      vshrn_n_s64(vmull_s32(vget_high_s32(x), k), kShift));
}

void accumulate(int32_t *const *bus, const int32_t *const *src, int nc, int n, bool order1) {
  const int32x2_t k = vdup_n_s32(kOrder1Factor);
  for (int c = 0; c < nc; ++c) {
    int i = 0;
    if (!order1) {
      // The additions are lane-wise: pair loads and stores move 32 bytes per instruction.
      const int32_t *s = src[c];
      int32_t *b = bus[c];
      for (; i + 8 <= n; i += 8) {
        int32x4x2_t x = vld2q_s32(b + i);
        const int32x4x2_t y = vld2q_s32(s + i);
        x.val[0] = vaddq_s32(x.val[0], y.val[0]);
        x.val[1] = vaddq_s32(x.val[1], y.val[1]);
        vst2q_s32(b + i, x);
      }
    }
    for (; i + 4 <= n; i += 4) {
      int32x4_t v = vld1q_s32(src[c] + i);
      if (order1) v = mul_shift<30>(v, k);
      vst1q_s32(bus[c] + i, vaddq_s32(vld1q_s32(bus[c] + i), v));
    }
    if (i < n) accumulate_tail(bus[c], src[c], i, n, order1);
  }
}

void stereo(int32_t *out, const int32_t *const *rot, int k, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    int32x4_t l = vdupq_n_s32(0), r = vdupq_n_s32(0);
    for (int c = 0; c < k; ++c) {
      const int32x4_t x = vld1q_s32(rot[c] + i);
      l = vaddq_s32(l, mul_shift<31>(x, vdup_n_s32(STEREO_RENDER_MATRIX_Q31[c])));
      r = vaddq_s32(r, mul_shift<31>(x, vdup_n_s32(STEREO_RENDER_MATRIX_Q31[25 + c])));
    }
    int32x4x2_t lr{{l, r}};
    vst2q_s32(out + 2 * i, lr);
  }
  if (i < n) stereo_tail(out, rot, k, i, n);
}

constexpr Kernels kTable{deinterleave, accumulate, stereo};

}  // namespace

const Kernels *table() { return &kTable; }

}  // namespace ambifix::engine::neon
