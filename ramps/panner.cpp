// Linear gain ramps: the Q15 ramp the engine uses and the exported Q28 mono variant.
#include "ambifix/ramps.h"
#include "fixedpoint/division.h"
#include "fixedpoint/primitives.h"
#include "ramps/fill.h"
#include "ramps/ramp_math.h"

namespace ambifix::ramps {

namespace {

// A ramp record stores no gain: the present one is rebuilt from what is left of the ramp.
int32_t q28_current(const ksa_panner32q28 &p) {
  if (p.remaining == 0) return p.target;
  // Multiplied as unsigned so that an overflow wraps instead of being undefined.
  const int32_t done =
      static_cast<int32_t>(static_cast<uint32_t>(p.step) * static_cast<uint32_t>(p.remaining));
  return fx::ARM_s32_sub_s32_s32_sat(p.target, done);
}

}  // namespace

// Counts back from the target, so division error in the step shows at the start of a ramp, not at
// its end. With target 1000, step 250 << 16 and 3 samples left, r is 750 and the gain 250.
int32_t panner_current(const ksa_panner &p) {
  if (p.remaining == 0) return p.target;
  // The step carries 16 fraction bits; 0x8000 rounds the product to nearest.
  const int32_t r = low32((int64_t{p.step} * p.remaining + 0x8000) >> 16);
  return fx::ARM_s16_saturate_s32(int32_t{p.target} - fx::ARM_s16_saturate_s32(r));
}

}  // namespace ambifix::ramps

using namespace ambifix;

extern "C" {

// With duration below 1 the old record is never read, so that call can initialise one; any other
// duration needs valid fields already.
AMBIFIX_API void ksa_panner_setup(ksa_panner *p, int16_t target, int32_t duration, uint32_t user_data) {
  if (duration < 1) {
    p->target = target;
    p->step = 0;
    p->remaining = 0;
    p->user_data = 0;
    return;
  }
  // Must precede the writes below: the present gain comes from the old target, step and remaining.
  const int32_t diff = fx::ARM_s16_saturate_s32(int32_t{target} - ramps::panner_current(*p));
  p->target = target;
  p->user_data = user_data;
  // Already at the target: the ramp ends at once, whatever the duration, but user_data is kept.
  if (diff == 0) {
    p->step = 0;
    p->remaining = 0;
  } else {
    p->step = fx::divide_qx(diff, duration, 16);
    p->remaining = duration;
  }
}

AMBIFIX_API int32_t ksa_panner_get_status(const ksa_panner *p) { return p->remaining; }

AMBIFIX_API int32_t ksa_panner_get_current(ksa_panner p) { return ramps::panner_current(p); }

// Returns the per-sample step, or 0 when no ramp starts.
AMBIFIX_API int32_t ksa_panner32q28_setup(ksa_panner32q28 *p, int32_t target, int32_t duration,
                                          uint32_t user_data) {
  if (duration < 1) {
    *p = ksa_panner32q28{target, 0, 0, 0};
    return 0;
  }
  const int32_t diff = fx::ARM_s32_sub_s32_s32_sat(target, ramps::q28_current(*p));
  if (diff == 0) {
    *p = ksa_panner32q28{target, 0, 0, user_data};
    return 0;
  }
  // Whole Q28 units per sample, without the extra fraction bits of the Q15 step.
  const int32_t step = fx::divide_qx(diff, duration, 0);
  *p = ksa_panner32q28{target, step, duration, user_data};
  return step;
}

AMBIFIX_API int32_t ksa_panner32q28_get_status(const ksa_panner32q28 *p) { return p->remaining; }

AMBIFIX_API int32_t ksa_panner32q28_get_current(ksa_panner32q28 p) { return ramps::q28_current(p); }

AMBIFIX_API void ksa_buffer32_fill_panner32q28(int32_t *dst, const int32_t *src, ksa_panner32q28 *p,
                                               int32_t num_samples) {
  const int32_t m = ramps::ramp_samples(p->remaining, num_samples);
  int32_t gain = ramps::q28_current(*p);
  int32_t i = 0;
  // Each sample is scaled before the gain moves: target 400, step 100 and 4 left give 0, 100, 200,
  // 300, and the next sample gets 400.
  for (; i < m; ++i) {
    dst[i] = ramps::s32_mult_s32_s32_shr28(src[i], gain);
    gain = fx::ARM_s32_add_s32_s32_sat(gain, p->step);
  }
  for (; i < num_samples; ++i) dst[i] = ramps::s32_mult_s32_s32_shr28(src[i], p->target);
  // The next call rebuilds its gain from this count, so blocks join up.
  p->remaining -= m;
}

// The ramps:: qualifier matters: unqualified, the name would mean this function and recurse.
AMBIFIX_API int32_t ksa_local_mult(int32_t a, int32_t b) { return ramps::ksa_local_mult(a, b); }

AMBIFIX_API int32_t s32_mult_s32_s32_shr28(int32_t a, int32_t b) {
  return ramps::s32_mult_s32_s32_shr28(a, b);
}

}  // extern "C"
