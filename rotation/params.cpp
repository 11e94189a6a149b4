// Rotation state, orientation setter, order update, quaternion to Z-Y-Z parameters, per-sample
// spreading and blending, and the per-frame wrapper.
#include <cstdint>
#include <cstring>

#include "ambifix/rotation.h"
#include "ambifix/support.h"
#include "fixedpoint/primitives.h"
#include "rotation/kernels.h"
#include "rotation/trig.h"

namespace {

namespace fx = ambifix::fx;
namespace rot = ambifix::rotation;

constexpr int64_t kPi = 6746518852;      // pi in Q31
constexpr int64_t kHalfPi = 3373259426;  // pi / 2 in Q31
constexpr int kFrame = 96;

void load_identity(ksa_amb_rotation_cfg *cfg) {
  memscpy(cfg->params.param, sizeof cfg->params.param, DEFAULT_ROT_PARAM[cfg->order - 1].param,
          24 * cfg->order);
}

// Low 32 bits of an exact 64-bit value shifted arithmetically by 31.
inline int32_t q31(int64_t v) { return static_cast<int32_t>(v >> 31); }
inline int64_t P(int32_t a, int32_t b) { return int64_t{a} * b; }
// Rounded square in Q30; sums of these are plain (wrapping) 32-bit sums.
inline uint32_t sq(int32_t a) { return static_cast<uint32_t>(fx::s32_mult_s32_s32_rnd_sat(a, a)); }

}  // namespace

extern "C" AMBIFIX_API uint32_t ksa_amb_default_rotation_cfg_init(ksa_amb_rotation_cfg *cfg,
                                                                  uint32_t num_channels) {
  if (cfg == nullptr) return 4;
  const uint32_t order = num_channels == 25 ? 4 : num_channels == 16 ? 3 : num_channels == 9 ? 2 : 1;
  cfg->quat_x = 0;
  cfg->quat_y = 0;
  cfg->quat_z = 0;
  cfg->quat_w = 0x7FFFFFFF;
  cfg->orientation_changed = 0;
  cfg->order = order;
  load_identity(cfg);
  cfg->num_params = 6 * order;
  cfg->bypass = 1;
  cfg->first_frame = 1;
  cfg->pending_order = 1;
  cfg->order_changed = 0;
  cfg->num_channels = num_channels;
  return 0;
}

extern "C" AMBIFIX_API uint32_t ksa_amb_set_rotation_cfg(ksa_amb_rotation_cfg *cfg,
                                                         ksa_amb_orientation *payload, uint32_t invert) {
  const int32_t p1 = payload->p1, p2 = payload->p2, p3 = payload->p3, p4 = payload->p4;
  if (invert == 0) {
    cfg->quat_x = p3;
    cfg->quat_y = fx::ARM_s32_neg_s32_sat(p1);
    cfg->quat_z = p2;
  } else {
    // The conjugate; the double negation turns -2^31 into -(2^31 - 1).
    cfg->quat_x = fx::ARM_s32_neg_s32_sat(p3);
    cfg->quat_y = fx::ARM_s32_neg_s32_sat(fx::ARM_s32_neg_s32_sat(p1));
    cfg->quat_z = fx::ARM_s32_neg_s32_sat(p2);
  }
  cfg->quat_w = p4;
  cfg->orientation_changed = 1;
  cfg->bypass = 0;
  return 0;
}

extern "C" AMBIFIX_API uint32_t ksa_amb_update_head_rotation_cfg(ksa_amb_rotation_cfg *cfg) {
  if (cfg->pending_order != cfg->order) {
    cfg->order = cfg->pending_order;
    cfg->num_params = 6 * cfg->order;
    if (cfg->first_frame == 0) cfg->order_changed = 1;
    if (cfg->first_frame == 1) load_identity(cfg);
  } else if (cfg->first_frame == 1) {
    load_identity(cfg);
  }
  cfg->pending_order = 1;
  cfg->num_channels = ORDER2CHANNEL[cfg->order];
  return 0;
}

extern "C" AMBIFIX_API uint32_t ksa_amb_calculate_rotation_parameters(int32_t *q, ksa_amb_rot_param *out,
                                                                      uint32_t order) {
  // The record holds the parameters of order 4 at most: a larger order writes nothing.
  if (order > 4) return 0;
  const int32_t w = q[0], x = q[1], y = q[2], z = q[3];
  int64_t angle[3];
  if ((x == 0 && y == 0) || (w == 0 && z == 0)) {
    // A pure turn about z, or a half turn about a horizontal axis: sin(beta) = 0 there.
    const int32_t y0 = q31(P(x, y) + P(w, z));
    const int32_t x0 = static_cast<int32_t>(sq(w) - sq(x) + sq(y) - sq(z));
    const int64_t theta = rot::atan2_quiet(y0, x0);
    angle[0] = kHalfPi;
    angle[1] = kPi;
    angle[2] = (x == 0 && y == 0) ? theta + kHalfPi : kHalfPi - theta;
  } else {
    const uint32_t cos_beta_q30 = sq(w) - sq(x) + sq(z) - sq(y);
    const int64_t beta = rot::acos_quiet(static_cast<int32_t>(cos_beta_q30 << 1));
    const int64_t alpha = rot::atan2_quiet(q31(P(z, y) - P(x, w)), q31(P(y, w) + P(z, x)));
    const uint32_t gx = 0u - static_cast<uint32_t>(q31(P(z, x) - P(y, w)));
    const int64_t gamma = rot::atan2_quiet(q31(P(x, w) + P(z, y)), static_cast<int32_t>(gx));
    angle[0] = gamma + kHalfPi;
    angle[1] = beta + kPi;
    angle[2] = alpha + kHalfPi;
  }
  for (uint32_t k = 0; k < 3; ++k) {
    for (uint32_t m = 1; m <= order; ++m) {
      const int64_t a = static_cast<int64_t>(m) * angle[k];
      out->param[2 * (k * order + m - 1)] = high_precision_sin(a + kHalfPi);
      out->param[2 * (k * order + m - 1) + 1] = high_precision_sin(a);
    }
  }
  return 0;
}

extern "C" AMBIFIX_API void ksa_amb_get_interp_rot_param(int32_t **bufs, int32_t *old_params,
                                                         int32_t *new_params, int32_t num_params,
                                                         int32_t num_samples) {
  // The weights cover one 96-sample frame; other lengths would index outside them.
  if (num_samples < 1 || num_samples > kFrame) return;
  ambifix::rotation::kernels().interp(bufs, old_params, new_params, num_params, num_samples);
}

extern "C" AMBIFIX_API void ksa_amb_copy_rot_param(int32_t **bufs, int32_t *params, uint32_t num_params,
                                                   int32_t num_samples) {
  for (uint32_t i = 0; i < num_params; ++i)
    for (int32_t t = 0; t < num_samples; ++t) bufs[i][t] = params[i];
}

namespace ambifix::rotation {
namespace {

// Orientation and order as in the last frame: the parameters in force still hold.
bool steady(const ksa_amb_rotation_cfg *cfg) {
  return cfg->bypass != 1 && cfg->orientation_changed != 1 && cfg->order_changed != 1;
}
// A whole frame with all 6 * order parameters: the one-pass rotation applies.
bool whole_frame(const ksa_amb_rotation_cfg *cfg, int32_t num_samples) {
  return num_samples == kFrame && cfg->num_params == 6 * cfg->order;
}

}  // namespace

void rotate_wrapper(int32_t **dst, int32_t **src, int32_t **bufs, ksa_amb_rotation_cfg *cfg,
                    int32_t num_samples, bool constant_buffers) {
  // A caller that reads only dst afterwards gets the one-pass rotation for a whole frame: with
  // constant parameters broadcast (no buffers written), with moving ones from the blend.
  const bool scratch = !constant_buffers && whole_frame(cfg, num_samples);
  const auto constant = [&](const int32_t *params) {
    if (scratch) {
      rotate_frame_scratch_const(dst, src, params, cfg->order);
    } else {
      ksa_amb_copy_rot_param(bufs, const_cast<int32_t *>(params), cfg->num_params, num_samples);
      ksa_amb_rotate_frame(dst, src, bufs, cfg->order);
    }
  };
  if (cfg->bypass == 1) {
    for (uint32_t c = 0; c < cfg->num_channels; ++c) dst[c] = src[c];
  } else if (steady(cfg)) {
    constant(cfg->params.param);
  } else {
    int32_t q[4] = {cfg->quat_w, cfg->quat_x, cfg->quat_y, cfg->quat_z};
    ksa_amb_rot_param local;
    std::memset(&local, 0, sizeof local);
    ksa_amb_calculate_rotation_parameters(q, &local, cfg->order);
    if (cfg->first_frame == 1 || cfg->order_changed == 1) {
      constant(local.param);
      cfg->order_changed = 0;
    } else {
      ksa_amb_get_interp_rot_param(bufs, cfg->params.param, local.param,
                                   static_cast<int32_t>(cfg->num_params), num_samples);
      if (scratch) {
        rotate_frame_scratch(dst, src, bufs, cfg->order);
      } else {
        ksa_amb_rotate_frame(dst, src, bufs, cfg->order);
      }
    }
    memscpy(cfg->params.param, sizeof cfg->params.param, local.param, 4 * cfg->num_params);
    cfg->orientation_changed = 0;
  }
  cfg->first_frame = 0;
}

namespace {
// b[t] += s[t] (wrapping) over a frame; distinct planes, so the compiler adds them in vectors
// without a run-time overlap check.
void add_frame(int32_t *__restrict b, const int32_t *__restrict s) {
  for (int t = 0; t < kFrame; ++t)
    b[t] = static_cast<int32_t>(static_cast<uint32_t>(b[t]) + static_cast<uint32_t>(s[t]));
}
}  // namespace

bool rotate_accumulate_steady(int32_t **bus, int32_t **src, ksa_amb_rotation_cfg *cfg, int32_t num_samples) {
  const Kernels &k = kernels();
  if (k.rotate_frame_const_acc == nullptr || !steady(cfg) || !whole_frame(cfg, num_samples)) return false;
  if (cfg->order < 2 || cfg->order > 4) return false;
  add_frame(bus[0], src[0]);
  k.rotate_frame_const_acc(bus, src, cfg->params.param, cfg->order);
  cfg->first_frame = 0;
  return true;
}

}  // namespace ambifix::rotation

extern "C" AMBIFIX_API void ksa_amb_rotate_wrapper(int32_t **dst, int32_t **src, int32_t **bufs,
                                                   ksa_amb_rotation_cfg *cfg, int32_t num_samples) {
  ambifix::rotation::rotate_wrapper(dst, src, bufs, cfg, num_samples, true);
}
