// The Q15 ramp fill: reference loops and the vector driver.
#include "ramps/fill.h"

#include "fixedpoint/primitives.h"
#include "ramps/ramp_math.h"

namespace ambifix::ramps {

namespace {

// Gains are handed to the kernels in runs of this many samples (a frame of 96 is one run).
constexpr int32_t kGainRun = 128;

// Whether [dst, dst + count) and [src, src + count) share memory without being the same block.
bool partly_overlaps(const int32_t *dst, const int32_t *src, size_t count) {
  if (dst == src) return false;
  const auto d = reinterpret_cast<uintptr_t>(dst), s = reinterpret_cast<uintptr_t>(src);
  const uintptr_t bytes = count * sizeof(int32_t);
  return d < s + bytes && s < d + bytes;
}

}  // namespace

void fill_panner_ref(int32_t *dst, const int32_t *src, ksa_panner *p, int32_t n, int32_t nc) {
  const int32_t m = ramp_samples(p->remaining, n);
  const size_t stride = nc > 0 ? static_cast<size_t>(nc) : 0;
  // Q15 gain in the upper half of a 32-bit accumulator.
  int32_t acc = static_cast<int32_t>(static_cast<uint32_t>(panner_current(*p)) << 16);
  int32_t i = 0;
  for (; i < m; ++i) {
    const int32_t g = acc >> 16;
    const size_t at = static_cast<size_t>(i) * stride;
    for (size_t c = 0; c < stride; ++c) dst[at + c] = apply_gain_q15(src[at + c], g);
    acc = fx::ARM_s32_add_s32_s32_sat(acc, p->step);
  }
  const int32_t g = p->target;
  for (; i < n; ++i) {
    const size_t at = static_cast<size_t>(i) * stride;
    for (size_t c = 0; c < stride; ++c) dst[at + c] = apply_gain_q15(src[at + c], g);
  }
  p->remaining -= m;
}

void fill_panner_with(const FillKernels &k, int32_t *dst, const int32_t *src, ksa_panner *p, int32_t n,
                      int32_t nc) {
  const int32_t m = ramp_samples(p->remaining, n);
  if (nc > 0 && n > 0) {
    const size_t stride = static_cast<size_t>(nc);
    int32_t acc = static_cast<int32_t>(static_cast<uint32_t>(panner_current(*p)) << 16);
    int32_t gains[kGainRun];
    for (int32_t i = 0; i < m;) {
      const int32_t run = m - i < kGainRun ? m - i : kGainRun;
      const int32_t step = p->step;
      int32_t j = 0;
      if (k.gains != nullptr) {
        acc = k.gains(gains, acc, step, static_cast<size_t>(run));
        j = run;
      }
      for (; j + 4 <= run; j += 4) {  // four per turn: the loop control is most of the cost
        gains[j] = acc >> 16;
        acc = fx::ARM_s32_add_s32_s32_sat(acc, step);
        gains[j + 1] = acc >> 16;
        acc = fx::ARM_s32_add_s32_s32_sat(acc, step);
        gains[j + 2] = acc >> 16;
        acc = fx::ARM_s32_add_s32_s32_sat(acc, step);
        gains[j + 3] = acc >> 16;
        acc = fx::ARM_s32_add_s32_s32_sat(acc, step);
      }
      for (; j < run; ++j) {
        gains[j] = acc >> 16;
        acc = fx::ARM_s32_add_s32_s32_sat(acc, step);
      }
      const size_t at = static_cast<size_t>(i) * stride;
      k.ramp(dst + at, src + at, gains, static_cast<size_t>(run), stride);
      i += run;
    }
    const size_t at = static_cast<size_t>(m) * stride;
    k.steady(dst + at, src + at, p->target, static_cast<size_t>(n - m) * stride);
  }
  p->remaining -= m;
}

namespace ref {
extern constinit const FillKernels kKernels{nullptr, nullptr, nullptr};
}

}  // namespace ambifix::ramps

extern "C" AMBIFIX_API void ksa_buffer32_fill_panner(int32_t *dst, const int32_t *src, ksa_panner *p,
                                                     int32_t num_samples, int32_t num_channels) {
  using namespace ambifix::ramps;
  const FillKernels &k = kernels();
  // Partly overlapping blocks keep the element order of the plain loop.
  if (k.ramp != nullptr && num_samples > 0 && num_channels > 0 &&
      !partly_overlaps(dst, src, static_cast<size_t>(num_samples) * static_cast<size_t>(num_channels)))
    fill_panner_with(k, dst, src, p, num_samples, num_channels);
  else
    fill_panner_ref(dst, src, p, num_samples, num_channels);
}
