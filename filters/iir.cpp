// All-pass section, transposed direct-form II biquads and the DC-blocker cascade.
#include <cstring>

#include "ambifix/filters.h"
#include "fixedpoint/primitives.h"

namespace fx = ambifix::fx;

namespace {

using fx::detail::shift64;  // left wrapping for k >= 0, arithmetic right for k < 0

// Sums that wrap modulo 2^64, as the state words do.
constexpr int64_t wrap_add(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
constexpr int64_t wrap_sub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

// Scaling shared by the two biquads; counts are formed in 64 bits so no argument overflows them.
struct BiquadShifts {
  int64_t b;      // right shift of the numerator products
  int64_t a;      // right shift of the denominator products
  int64_t out;    // left shift (right when negative) from the state to the output
  int64_t round;  // half a unit of the output for a right shift, else 0
};

constexpr BiquadShifts biquad_shifts(int32_t qb, int32_t qa, int32_t a_extra, int32_t out_bias) {
  const int64_t qm = qb > qa ? qb : qa;
  const auto sh = static_cast<int16_t>(qm - out_bias);  // the count is a 16-bit value
  return {4 + qm - qb, a_extra + qm - qa, sh, sh < 0 ? shift64(1, -int64_t{sh} - 1) : 0};
}

}  // namespace

extern "C" {

AMBIFIX_API void iirDF1_32_ap(const int32_t *in, int32_t *out, int32_t n, const int32_t *coef, int32_t *state,
                              int32_t q) {
  if (n < 1) return;
  const int64_t c0 = coef[0], c1 = coef[1];
  int32_t x1 = state[0], x2 = state[1], y1 = state[2], y2 = state[3];
  // For q > 0 the shift right by q rounds half up; for q <= 0 nothing is rounded.
  const int64_t round = q > 0 ? shift64(1, int64_t{q} - 1) : 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t x = in[i];
    int64_t t = wrap_add(shift64(x2, q), round);
    t = wrap_add(t, c1 * (int64_t{x1} - y1));
    t = wrap_add(t, c0 * (int64_t{x} - y2));
    const int32_t y = fx::ARM_s32_saturate_s64(shift64(t, -int64_t{q}));
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    out[i] = y;
  }
  state[0] = x1;
  state[1] = x2;
  state[2] = y1;
  state[3] = y2;
}

AMBIFIX_API void iirTDF2_32(const int32_t *in, int32_t *out, int32_t n, const int32_t *b, const int32_t *a,
                            int64_t *state, int32_t qb, int32_t qa) {
  if (n < 1) return;
  // The state sits 2^(28 - qm) above the samples, with 4 guard bits below the coefficients.
  const BiquadShifts s = biquad_shifts(qb, qa, 4, 28);
  const int32_t b0 = b[0], b1 = b[1], b2 = b[2], a1 = a[0], a2 = a[1];
  int64_t s1 = state[0], s2 = state[1];
  for (int32_t i = 0; i < n; ++i) {
    const int64_t x = in[i];
    const int32_t y =
        fx::ARM_s32_saturate_s64(shift64(wrap_add(wrap_add(s1, s.round), shift64(x * b0, -s.b)), s.out));
    const int64_t yw = y;
    s1 = wrap_add(wrap_sub(s2, shift64(yw * a1, -s.a)), shift64(x * b1, -s.b));
    s2 = wrap_sub(shift64(x * b2, -s.b), shift64(yw * a2, -s.a));
    out[i] = y;
  }
  state[0] = s1;
  state[1] = s2;
}

AMBIFIX_API void iirTDF2_16(const int16_t *in, int16_t *out, int32_t n, const int32_t *b, const int32_t *a,
                            int64_t *state, int32_t qb, int32_t qa) {
  if (n < 1) return;
  // The internal output v carries 13 fraction bits below the s16 sample.
  const BiquadShifts s = biquad_shifts(qb, qa, 17, 15);
  const int32_t b0 = b[0], b1 = b[1], b2 = b[2], a1 = a[0], a2 = a[1];
  int64_t s1 = state[0], s2 = state[1];
  for (int32_t i = 0; i < n; ++i) {
    const int32_t x = in[i];
    // Numerator products are formed in 32 bits (they wrap if x * b does not fit).
    const auto pb = [&](int32_t w) {
      const auto p = static_cast<int32_t>(static_cast<uint32_t>(x) * static_cast<uint32_t>(w));
      return shift64(p, -s.b);
    };
    const int32_t v = fx::ARM_s32_saturate_s64(shift64(wrap_add(wrap_add(s1, s.round), pb(b0)), s.out));
    const int64_t vw = v;
    s1 = wrap_add(wrap_sub(s2, shift64(vw * a1, -s.a)), pb(b1));
    s2 = wrap_sub(pb(b2), shift64(vw * a2, -s.a));
    out[i] = fx::ARM_s16_saturate_s32(fx::ARM_s32_add_s32_s32_sat(v, 4096) >> 13);
  }
  state[0] = s1;
  state[1] = s2;
}

AMBIFIX_API void dc_block_init(int16_t *r, dc_block_state *state, int32_t fs, int32_t *x_hist,
                               int32_t *y_hist) {
  // Pole radius in Q15 by sample rate: closer to 1 as the rate rises, keeping the corner low.
  struct Band {
    int32_t fs_max;
    int16_t r;
  };
  constexpr Band kBands[] = {{8000, 29490},  {16000, 31456}, {22050, 32440},
                             {32000, 32570}, {48000, 32638}, {64000, 32670}};
  int16_t radius = 32702;
  for (const Band &band : kBands) {
    if (fs <= band.fs_max) {
      radius = band.r;
      break;
    }
  }
  *r = radius;
  state->x_hist = x_hist;
  state->y_hist = y_hist;
  std::memset(x_hist, 0, 2 * sizeof(int32_t));
  std::memset(y_hist, 0, 2 * sizeof(int32_t));
}

AMBIFIX_API void dc_block(const int32_t *in, int32_t *out, int16_t r, int32_t *x_hist, int32_t *y_hist,
                          int32_t sections, int32_t n) {
  if (n < 1) return;
  if (sections < 1) {
    if (out != in) std::memmove(out, in, static_cast<size_t>(n) * sizeof(int32_t));
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    int32_t v = in[i];
    for (int32_t k = 0; k < sections; ++k) {
      const int32_t d = fx::ARM_s32_shl_s32_sat(fx::ARM_s32_sub_s32_s32_sat(v, x_hist[k]), 14);
      const int32_t w = fx::ARM_s32_add_s32_s32_sat(d, fx::ARM_s32_mult_s32_s16_rnd_sat(y_hist[k], r));
      y_hist[k] = w;
      x_hist[k] = v;
      // A quarter of the output unit, then the truncating shift back to the sample scale.
      v = fx::ARM_s32_shl_s32_sat(fx::ARM_s32_add_s32_s32_sat(w, 4096), -14);
    }
    out[i] = v;
  }
}

}  // extern "C"
