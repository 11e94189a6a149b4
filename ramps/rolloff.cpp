// Distance roll-off: a Q28 gain for a Q16 distance under an inverse, linear or flat law.
#include "ambifix/ramps.h"
#include "fixedpoint/division.h"
#include "fixedpoint/math.h"
#include "fixedpoint/primitives.h"
#include "ramps/ramp_math.h"

namespace {

namespace fx = ambifix::fx;

constexpr int32_t kUnit = 0x10000;           // one distance unit, Q16
constexpr int32_t kFull = 0x10000000;        // 1.0, Q28
constexpr int32_t kHalf = 0x08000000;        // 0.5, Q28: both curves start here
constexpr int32_t kOnePercent = 0x0147AE14;  // 0.01, Q31

// E * m / x in Q28 for x >= m >= 1.0 (E = 0x8000 gives 0.5 at x = m).
int32_t inverse_curve(int32_t e, int32_t x, int32_t m) {
  const int32_t ratio =
      fx::ARM_s32_add_s32_s32_sat(fx::divide_qx(fx::ARM_s32_sub_s32_s32_sat(x, m), m, 16), kUnit);
  return fx::divide_qx(e, ratio, 28);
}

}  // namespace

extern "C" AMBIFIX_API int32_t rolloff_gain(int32_t *gain_out, int32_t distance, int32_t min_distance,
                                            int32_t max_distance, uint32_t mode) {
  using ambifix::ramps::low32;
  if (min_distance > max_distance || mode > 2) return -1;
  const int32_t d = distance;
  int32_t gain;
  if (d < kUnit) {
    gain = kFull;
  } else if (d < min_distance) {
    gain = kHalf;
  } else {
    // The curves reach 0 a little before max: at 99 % of it.
    const int32_t limit =
        fx::ARM_s32_sub_s32_s32_sat(max_distance, low32((int64_t{max_distance} * kOnePercent) >> 31));
    const int32_t m = min_distance > kUnit ? min_distance : kUnit;
    if (d > limit) {
      gain = 0;
    } else if (mode == 0) {
      // About -2 dB per unit of m above 1.0.
      const int32_t e =
          m == kUnit ? 0x8000 : fx::exp10_fixed(fx::ARM_s32_saturate_s64(int64_t{m - kUnit} * -102));
      gain = fx::ARM_s32_sub_s32_s32_sat(inverse_curve(e, d, m), inverse_curve(e, max_distance, m));
    } else if (mode == 1) {
      const int32_t k = fx::divide_qx(0x8000, fx::ARM_s32_sub_s32_s32_sat(max_distance, m), 12);
      const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(k) *
                                             static_cast<uint32_t>(fx::ARM_s32_sub_s32_s32_sat(d, m)));
      gain = fx::ARM_s32_sub_s32_s32_sat(kHalf, t);
    } else {
      gain = kFull;
    }
    if (gain < 0) gain = 0;
  }
  *gain_out = gain;
  return 0;
}
