// NEON forms of the engine's per-frame kernels; each equals the reference bit for bit.
#include <arm_neon.h>

#include <cstdint>
#include <cstring>

#include "ambifix/engine.h"
#include "engine/kernels_simd.h"

namespace ambifix::engine::neon {
namespace {

// Four channels of n4 groups of four samples: each VLD4 lane load takes one sample's four
// channels into one lane of four registers, so the transpose comes with the loads.
void deinterleave4(int32_t *p0, int32_t *p1, int32_t *p2, int32_t *p3, const int32_t *src,
                   int stride, int n4) {
  asm volatile(
      "1:\n\t"
      "vld4.32 {d16[0], d18[0], d20[0], d22[0]}, [%4], %5\n\t"
      "vld4.32 {d16[1], d18[1], d20[1], d22[1]}, [%4], %5\n\t"
      "vld4.32 {d17[0], d19[0], d21[0], d23[0]}, [%4], %5\n\t"
      "vld4.32 {d17[1], d19[1], d21[1], d23[1]}, [%4], %5\n\t"
      "vshr.s32 q8, q8, #2\n\t"
      "vshr.s32 q9, q9, #2\n\t"
      "vshr.s32 q10, q10, #2\n\t"
      "vshr.s32 q11, q11, #2\n\t"
      "vst1.32 {d16, d17}, [%0]!\n\t"
      "vst1.32 {d18, d19}, [%1]!\n\t"
      "vst1.32 {d20, d21}, [%2]!\n\t"
      "vst1.32 {d22, d23}, [%3]!\n\t"
      "subs %6, %6, #1\n\t"
      "bne 1b"
      : "+r"(p0), "+r"(p1), "+r"(p2), "+r"(p3), "+r"(src), "+r"(stride), "+r"(n4)
      :
      : "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "memory", "cc");
}

// The same, eight samples per turn (q8-q11 the first four, q12-q15 the next).
void deinterleave4x8(int32_t *p0, int32_t *p1, int32_t *p2, int32_t *p3, const int32_t *src,
                     int stride, int n8) {
  asm volatile(
      "1:\n\t"
      "vld4.32 {d16[0], d18[0], d20[0], d22[0]}, [%4], %5\n\t"
      "vld4.32 {d16[1], d18[1], d20[1], d22[1]}, [%4], %5\n\t"
      "vld4.32 {d17[0], d19[0], d21[0], d23[0]}, [%4], %5\n\t"
      "vld4.32 {d17[1], d19[1], d21[1], d23[1]}, [%4], %5\n\t"
      "vld4.32 {d24[0], d26[0], d28[0], d30[0]}, [%4], %5\n\t"
      "vld4.32 {d24[1], d26[1], d28[1], d30[1]}, [%4], %5\n\t"
      "vld4.32 {d25[0], d27[0], d29[0], d31[0]}, [%4], %5\n\t"
      "vld4.32 {d25[1], d27[1], d29[1], d31[1]}, [%4], %5\n\t"
      "vshr.s32 q8, q8, #2\n\t"
      "vshr.s32 q9, q9, #2\n\t"
      "vshr.s32 q10, q10, #2\n\t"
      "vshr.s32 q11, q11, #2\n\t"
      "vshr.s32 q12, q12, #2\n\t"
      "vshr.s32 q13, q13, #2\n\t"
      "vshr.s32 q14, q14, #2\n\t"
      "vshr.s32 q15, q15, #2\n\t"
      "vst1.32 {d16, d17}, [%0]!\n\t"
      "vst1.32 {d18, d19}, [%1]!\n\t"
      "vst1.32 {d20, d21}, [%2]!\n\t"
      "vst1.32 {d22, d23}, [%3]!\n\t"
      "vst1.32 {d24, d25}, [%0]!\n\t"
      "vst1.32 {d26, d27}, [%1]!\n\t"
      "vst1.32 {d28, d29}, [%2]!\n\t"
      "vst1.32 {d30, d31}, [%3]!\n\t"
      "subs %6, %6, #1\n\t"
      "bne 1b"
      : "+r"(p0), "+r"(p1), "+r"(p2), "+r"(p3), "+r"(src), "+r"(stride), "+r"(n8)
      :
      : "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25", "d26", "d27",
        "d28", "d29", "d30", "d31", "memory", "cc");
}

// Four channels of n4 groups of four samples, in turns of eight while they last.
void group4(int32_t *const *planes, const int32_t *src, int stride, int n4) {
  int32_t *p0 = planes[0], *p1 = planes[1], *p2 = planes[2], *p3 = planes[3];
  if (n4 >= 2) deinterleave4x8(p0, p1, p2, p3, src, stride, n4 / 2);
  if (n4 % 2 != 0) {
    const int done = 8 * (n4 / 2);
    deinterleave4(p0 + done, p1 + done, p2 + done, p3 + done, src + done * (stride / 4), stride, 1);
  }
}

// One channel, four samples per turn.
void deinterleave1(int32_t *p, const int32_t *src, int stride, int n4) {
  asm volatile(
      "1:\n\t"
      "vld1.32 {d16[0]}, [%1], %2\n\t"
      "vld1.32 {d16[1]}, [%1], %2\n\t"
      "vld1.32 {d17[0]}, [%1], %2\n\t"
      "vld1.32 {d17[1]}, [%1], %2\n\t"
      "vshr.s32 q8, q8, #2\n\t"
      "vst1.32 {d16, d17}, [%0]!\n\t"
      "subs %3, %3, #1\n\t"
      "bne 1b"
      : "+r"(p), "+r"(src), "+r"(stride), "+r"(n4)
      :
      : "d16", "d17", "memory", "cc");
}

void deinterleave(int32_t *const *planes, const int32_t *buf, int nc, int n) {
  const int n4 = n / 4, stride = 4 * nc;
  if (nc >= 4 && n4 != 0) {
    // Groups of four channels; with two or three left over, the last group starts at nc - 4
    // and writes a few planes twice with the same values.
    const int groups = nc / 4, left = nc % 4;
    for (int g = 0; g < groups; ++g) group4(planes + 4 * g, buf + 4 * g, stride, n4);
    if (left == 1)
      deinterleave1(planes[nc - 1], buf + nc - 1, stride, n4);
    else if (left != 0)
      group4(planes + nc - 4, buf + nc - 4, stride, n4);
  } else {
    for (int c = 0; c < nc && n4 != 0; ++c) deinterleave1(planes[c], buf + c, stride, n4);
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

// bus[c][0 .. 32 * blocks) += src[c][0 .. 32 * blocks) for c < nc: 128 bytes per bus load and
// store, the plane pointers taken in the same loop.
void add_blocks(int32_t *const *bus, const int32_t *const *src, int nc, int blocks) {
  int32_t *b;
  const int32_t *s;
  int k;
  asm volatile(
      "0:\n\t"
      "ldr %3, [%0], #4\n\t"
      "ldr %4, [%1], #4\n\t"
      "mov %5, %6\n"
      "1:\n\t"
      "vldmia %3, {d16-d31}\n\t"
      "vldmia %4!, {d0-d7}\n\t"
      "vadd.i32 q8, q8, q0\n\t"
      "vadd.i32 q9, q9, q1\n\t"
      "vadd.i32 q10, q10, q2\n\t"
      "vadd.i32 q11, q11, q3\n\t"
      "vldmia %4!, {d0-d7}\n\t"
      "vadd.i32 q12, q12, q0\n\t"
      "vadd.i32 q13, q13, q1\n\t"
      "vadd.i32 q14, q14, q2\n\t"
      "vadd.i32 q15, q15, q3\n\t"
      "vstmia %3!, {d16-d31}\n\t"
      "subs %5, %5, #1\n\t"
      "bne 1b\n\t"
      "subs %2, %2, #1\n\t"
      "bne 0b"
      : "+r"(bus), "+r"(src), "+r"(nc), "=&r"(b), "=&r"(s), "=&r"(k)
      : "r"(blocks)
      : "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d16", "d17", "d18", "d19", "d20",
        "d21", "d22", "d23", "d24", "d25", "d26", "d27", "d28", "d29", "d30", "d31", "memory",
        "cc");
}

void accumulate(int32_t *const *bus, const int32_t *const *src, int nc, int n, bool order1) {
  const int32x2_t k = vdup_n_s32(kOrder1Factor);
  const int from = order1 ? 0 : n & ~31;
  if (from != 0 && nc > 0) add_blocks(bus, src, nc, n / 32);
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
  static V mul_shift(V x, V k) { return neon::mul_shift<kShift>(x, vget_low_s32(k)); }
  static void store_pairs(int32_t *out, V l, V r) {
    const int32x4x2_t lr{{l, r}};
    vst2q_s32(out, lr);
  }
};

// Eight samples per turn: the two ears' vectors are paired for the interleaving stores and
// the ears are cleared behind the loads.
void ears(int32_t *out, int32_t *ear0, int32_t *ear1, int n) {
  if (int turns = n / 8; turns != 0) {
    asm volatile(
        "vmov.i8 q0, #0\n\t"
        "vmov.i8 q1, #0\n"
        "1:\n\t"
        "vld1.32 {d16-d19}, [%1]\n\t"
        "vld1.32 {d20-d23}, [%2]\n\t"
        "vswp q9, q10\n\t"
        "vst2.32 {d16-d19}, [%0]!\n\t"
        "vst2.32 {d20-d23}, [%0]!\n\t"
        "vst1.32 {d0-d3}, [%1]!\n\t"
        "vst1.32 {d0-d3}, [%2]!\n\t"
        "subs %3, %3, #1\n\t"
        "bne 1b"
        : "+r"(out), "+r"(ear0), "+r"(ear1), "+r"(turns)
        :
        : "d0", "d1", "d2", "d3", "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23",
          "memory", "cc");
  }
  ref::ears(out, ear0, ear1, n % 8);
}

// The window update: VLDM/VSTM of sixteen registers move 128 bytes per instruction.
// dst[0 .. n) = src[0 .. n) in ascending order, which is safe for dst below src even when the
// two overlap: every block is loaded before it is stored and later blocks lie beyond it.
[[gnu::always_inline]] inline void copy_up(int32_t *dst, const int32_t *src, int n) {
  if (int blocks = n / 32; blocks != 0) {
    // Written out: the compiler emits no multi-register transfers for a copy loop.
    asm volatile(
        "1:\n\t"
        "vldmia %1!, {d16-d31}\n\t"
        "vstmia %0!, {d16-d31}\n\t"
        "subs %2, %2, #1\n\t"
        "bne 1b"
        : "+r"(dst), "+r"(src), "+r"(blocks)
        :
        : "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25", "d26", "d27",
          "d28", "d29", "d30", "d31", "memory", "cc");
  }
  int i = 0;
  const int rest = n % 32;
  for (; i + 4 <= rest; i += 4) vst1q_s32(dst + i, vld1q_s32(src + i));
  for (; i < rest; ++i) dst[i] = src[i];
}

void update_windows(int32_t (*w)[256], const int32_t *const *frame, int count, int f) {
  if (count > 0 && f >= 32 && f <= 224 && f % 32 == 0) {
    // Whole 128-byte blocks on both sides: one loop over the windows with nothing between the
    // transfers but the pointer steps.
    int32_t *row = w[0];
    const int32_t *from;
    int k;
    asm volatile(
        "0:\n\t"
        "add %3, %0, %5\n\t"
        "mov %4, %6\n"
        "1:\n\t"
        "vldmia %3!, {d16-d31}\n\t"
        "vstmia %0!, {d16-d31}\n\t"
        "subs %4, %4, #1\n\t"
        "bne 1b\n\t"
        "ldr %3, [%1], #4\n\t"
        "mov %4, %7\n"
        "2:\n\t"
        "vldmia %3!, {d16-d31}\n\t"
        "vstmia %0!, {d16-d31}\n\t"
        "subs %4, %4, #1\n\t"
        "bne 2b\n\t"
        "subs %2, %2, #1\n\t"
        "bne 0b"
        : "+r"(row), "+r"(frame), "+r"(count), "=&r"(from), "=&r"(k)
        : "r"(4 * f), "r"((256 - f) / 32), "r"(f / 32)
        : "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25", "d26", "d27",
          "d28", "d29", "d30", "d31", "memory", "cc");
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
    // Written out: the compiler neither keeps sixteen zero registers nor emits VSTM for a clear.
    asm volatile(
        "vmov.i8 q8, #0\n\t"
        "vmov.i8 q9, #0\n\t"
        "vmov q10, q8\n\t"
        "vmov q11, q8\n\t"
        "vmov q12, q8\n\t"
        "vmov q13, q8\n\t"
        "vmov q14, q8\n\t"
        "vmov q15, q8\n\t"
        "cmp %1, #0\n\t"
        "beq 2f\n"
        "1:\n\t"
        "vstmia %0!, {d16-d31}\n\t"
        "vstmia %0!, {d16-d31}\n\t"
        "vstmia %0!, {d16-d31}\n\t"
        "vstmia %0!, {d16-d31}\n\t"
        "vstmia %0!, {d16-d31}\n\t"
        "vstmia %0!, {d16-d31}\n\t"
        "vstmia %0!, {d16-d31}\n\t"
        "vstmia %0!, {d16-d31}\n\t"
        "subs %1, %1, #1\n\t"
        "bne 1b\n"
        "2:\n\t"
        "cmp %2, #0\n\t"
        "beq 4f\n"
        "3:\n\t"
        "vstmia %0!, {d16-d31}\n\t"
        "subs %2, %2, #1\n\t"
        "bne 3b\n"
        "4:"
        : "+r"(b), "+r"(big), "+r"(small)
        :
        : "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25", "d26", "d27",
          "d28", "d29", "d30", "d31", "memory", "cc");
  }
  if (n % 128 != 0) std::memset(b, 0, n % 128);
}

}  // namespace

extern constinit const Kernels kKernels{deinterleave, accumulate, simd::stereo<Ops>, ears, update_windows, clear};

}  // namespace ambifix::engine::neon
