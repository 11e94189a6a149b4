// Exported forms of the division and reciprocal routines, and the reciprocal table.
#include "fixedpoint/division.h"
#include "ambifix/fixedpoint.h"

namespace fx = ambifix::fx;

// 32768 / (1 + i/8) for i = 0..8, lowered slightly so that linear interpolation between entries
// stays close to the curve. Exported through its declaration in the public header.
const int16_t invTable[9] = {32690, 29066, 26171, 23798, 21820, 20145, 18709, 17463, 16373};

// clang-format off
extern "C" AMBIFIX_API int16_t ARM_s16_div_s16_s16_sat(int16_t num, int16_t den) { return fx::ARM_s16_div_s16_s16_sat(num, den); }
extern "C" AMBIFIX_API int32_t divide_int32_qx(int32_t num, int32_t den, int32_t qx) { return fx::divide_int32_qx(num, den, qx); }
extern "C" AMBIFIX_API int32_t divide_qx(int32_t num, int32_t den, int32_t qx) { return fx::divide_qx(num, den, qx); }
extern "C" AMBIFIX_API int32_t divide_int32(int32_t num, int32_t den) { return fx::divide_int32(num, den); }
extern "C" AMBIFIX_API int32_t s32_div_s32_s32_normalized(int32_t num, int32_t den, int16_t *exponent) { return fx::s32_div_s32_s32_normalized(num, den, exponent); }
extern "C" AMBIFIX_API int32_t s32_div_s32_s32_sat(int32_t num, int32_t den, int32_t q) { return fx::s32_div_s32_s32_sat(num, den, q); }
extern "C" AMBIFIX_API int32_t audio_divide_sp(int32_t num, int32_t den, int32_t q) { return fx::audio_divide_sp(num, den, q); }
extern "C" AMBIFIX_API int64_t divide_dp(int64_t num, int64_t den, int32_t q) { return fx::divide_dp(num, den, q); }
extern "C" AMBIFIX_API int64_t dsplib_approx_invert(int32_t x) { return fx::dsplib_approx_invert(x); }
extern "C" AMBIFIX_API int64_t dsplib_approx_divide(int32_t num, int32_t den) { return fx::dsplib_approx_divide(num, den); }
extern "C" AMBIFIX_API int64_t dsplib_newtons_invert(int32_t x) { return fx::dsplib_newtons_invert(x); }
// clang-format on
