// NEON forms of the engine's per-frame kernels; each equals the reference bit for bit.
#include <arm_neon.h>

#include <cstdint>
#include <cstring>

#include "ambifix/engine.h"
#include "engine/kernels_simd.h"

// The transfer loops in kernels_neon.S.
extern "C" {
void ambifix_engine_deinterleave4(int32_t *p0, int32_t *p1, int32_t *p2, int32_t *p3, const int32_t *src,
                                  int stride_bytes, int turns);
void ambifix_engine_deinterleave4x8(int32_t *p0, int32_t *p1, int32_t *p2, int32_t *p3, const int32_t *src,
                                    int stride_bytes, int turns);
void ambifix_engine_deinterleave1(int32_t *p, const int32_t *src, int stride_bytes, int turns);
void ambifix_engine_add_blocks(int32_t *const *bus, const int32_t *const *src, int nc, int blocks);
void ambifix_engine_ears(int32_t *out, int32_t *ear0, int32_t *ear1, int turns);
void ambifix_engine_copy_blocks(int32_t *dst, const int32_t *src, int blocks);
void ambifix_engine_windows(int32_t (*w)[256], const int32_t *const *frame, int count, int f_bytes);
void ambifix_engine_clear(void *p, size_t big, size_t small);
}

namespace ambifix::engine::neon {
namespace {

// Four channels of n4 groups of four samples, in turns of eight while they last.
void group4(int32_t *const *planes, const int32_t *src, int stride, int n4) {
  int32_t *p0 = planes[0], *p1 = planes[1], *p2 = planes[2], *p3 = planes[3];
  if (n4 >= 2) ambifix_engine_deinterleave4x8(p0, p1, p2, p3, src, stride, n4 / 2);
  if (n4 % 2 != 0) {
    const int done = 8 * (n4 / 2);
    ambifix_engine_deinterleave4(p0 + done, p1 + done, p2 + done, p3 + done, src + done * (stride / 4),
                                 stride, 1);
  }
}

void deinterleave(int32_t *const *planes, const int32_t *buf, int nc, int n) {
  const int n4 = n / 4, stride = 4 * nc;
  if (nc >= 4 && n4 != 0) {
    // Groups of four channels; with two or three left over, the last group starts at nc - 4
    // and writes a few planes twice with the same values.
    const int groups = nc / 4, left = nc % 4;
    for (int g = 0; g < groups; ++g) group4(planes + 4 * g, buf + 4 * g, stride, n4);
    if (left == 1)
      ambifix_engine_deinterleave1(planes[nc - 1], buf + nc - 1, stride, n4);
    else if (left != 0)
      group4(planes + nc - 4, buf + nc - 4, stride, n4);
  } else {
    for (int c = 0; c < nc && n4 != 0; ++c) ambifix_engine_deinterleave1(planes[c], buf + c, stride, n4);
  }
  if (4 * n4 == n) return;
  for (int c = 0; c < nc; ++c)
    for (int i = 4 * n4; i < n; ++i) planes[c][i] = buf[i * nc + c] >> 2;
}

// low32((x * k) >> shift) per lane: exact 64-bit products narrowed after the shift.
template <int kShift>
int32x4_t mul_shift(int32x4_t x, int32x2_t k) {
  return vcombine_s32(vshrn_n_s64(vmull_s32(vget_low_s32(x), k), kShift),
                      vshrn_n_s64(vmull_s32(vget_high_s32(x), k), kShift));
}

void accumulate(int32_t *const *bus, const int32_t *const *src, int nc, int n, bool order1) {
  const int32x2_t k = vdup_n_s32(kOrder1Factor);
  const int from = order1 ? 0 : n & ~31;
  if (from != 0 && nc > 0) ambifix_engine_add_blocks(bus, src, nc, n / 32);
  if (from == n) return;
  for (int c = 0; c < nc; ++c) {
    int i = from;
    for (; i + 4 <= n; i += 4) {
      int32x4_t v = vld1q_s32(src[c] + i);
      if (order1) v = mul_shift<30>(v, k);
      vst1q_s32(bus[c] + i, vaddq_s32(vld1q_s32(bus[c] + i), v));
    }
    if (i < n) ref::accumulate_tail(bus[c], src[c], i, n, order1);
  }
}

// The part of the vocabulary of engine/kernels_simd.h the stereo matrix uses.
struct Ops {
  using V = int32x4_t;
  static constexpr int W = 4;
  static V load(const int32_t *p) { return vld1q_s32(p); }
  static V splat(int32_t x) { return vdupq_n_s32(x); }
  static V add(V a, V b) { return vaddq_s32(a, b); }
  template <int kShift>
  static V mul_shift(V x, V k) {
    return neon::mul_shift<kShift>(x, vget_low_s32(k));
  }
  static void store_pairs(int32_t *out, V l, V r) {
    const int32x4x2_t lr{{l, r}};
    vst2q_s32(out, lr);
  }
};

// Eight samples per turn: the two ears' vectors are paired for the interleaving stores and
// the ears are cleared behind the loads.
void ears(int32_t *out, int32_t *ear0, int32_t *ear1, int n) {
  // Whole turns of eight in kernels_neon.S, the rest by the reference.
  if (const int turns = n / 8; turns != 0) {
    ambifix_engine_ears(out, ear0, ear1, turns);
    out += 16 * turns, ear0 += 8 * turns, ear1 += 8 * turns;
  }
  ref::ears(out, ear0, ear1, n % 8);
}

// The window update: VLDM/VSTM of sixteen registers move 128 bytes per instruction.
// dst[0 .. n) = src[0 .. n) in ascending order, which is safe for dst below src even when the
// two overlap: every block is loaded before it is stored and later blocks lie beyond it.
[[gnu::always_inline]] inline void copy_up(int32_t *dst, const int32_t *src, int n) {
  if (const int blocks = n / 32; blocks != 0) {
    ambifix_engine_copy_blocks(dst, src, blocks);
    dst += 32 * blocks, src += 32 * blocks;
  }
  int i = 0;
  const int rest = n % 32;
  for (; i + 4 <= rest; i += 4) vst1q_s32(dst + i, vld1q_s32(src + i));
  for (; i < rest; ++i) dst[i] = src[i];
}

void update_windows(int32_t (*w)[256], const int32_t *const *frame, int count, int f) {
  if (count > 0 && f >= 32 && f <= 224 && f % 32 == 0) {
    // Whole 128-byte blocks on both sides: one loop over the windows.
    ambifix_engine_windows(w, frame, count, 4 * f);
    return;
  }
  for (int c = 0; c < count; ++c) {
    copy_up(w[c], w[c] + f, 256 - f);
    copy_up(w[c] + 256 - f, frame[c], f);
  }
}

// The scratch clear: VSTM of sixteen zero registers stores 128 bytes per instruction.
void clear(void *p, size_t n) {
  auto *b = static_cast<uint8_t *>(p);
  // VSTM needs a word-aligned address; the scratch blocks always are.
  if ((reinterpret_cast<uintptr_t>(b) & 3) != 0) return (void)std::memset(b, 0, n);
  size_t big = n / 1024, small = (n / 128) % 8;
  if (big != 0 || small != 0) {
    ambifix_engine_clear(b, big, small);
    b += 128 * (n / 128);
  }
  if (n % 128 != 0) std::memset(b, 0, n % 128);
}

}  // namespace

extern constinit const Kernels kKernels{deinterleave, accumulate,     simd::stereo<Ops>,
                                        ears,         update_windows, clear};

}  // namespace ambifix::engine::neon
