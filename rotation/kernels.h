// Spherical-harmonic rotation kernels: one table per instruction-set tier.
#pragma once

#include <cstdint>

#include "ambifix/rotation.h"
#include "support/isa.h"

namespace ambifix::rotation {

constexpr int kFrame = 96;

using RotateZFn = void (*)(int32_t **dst, int32_t **param, int32_t **src, uint32_t order);
using RotateYFn = void (*)(int32_t **dst, int32_t **src, uint32_t order);
// bufs[i][t] = low32((o_i * wo(t) + n_i * wn(t)) >> 15) for t < num_samples - 1 with the Q15
// weights wo(t) = INTERP_FRACTIONS[95 - t], wn(t) = INTERP_FRACTIONS[t + 1]; the last sample is
// n_i. 1 <= num_samples <= 96.
using InterpFn = void (*)(int32_t **bufs, const int32_t *old_params, const int32_t *new_params,
                          int32_t num_params, int32_t num_samples);
// Channels 1 .. (order + 1)^2 - 1 of the whole frame rotation, 1 <= order <= 4 (see
// rotate_frame_scratch). RotateFrameFn reads the 6 * order parameter buffers; RotateFrameConstFn
// takes the 6 * order values every sample shares.
using RotateFrameFn = void (*)(int32_t **dst, int32_t **src, int32_t *const *param, uint32_t order);
using RotateFrameConstFn = void (*)(int32_t **dst, int32_t **src, const int32_t *param, uint32_t order);

struct Kernels {
  RotateZFn rotate_z;
  RotateYFn rotate_y;
  InterpFn interp;
  RotateFrameFn rotate_frame;
  RotateFrameConstFn rotate_frame_const;
  // rotate_frame_const with each result added (wrapping) to dst instead of stored; null where
  // a tier has none.
  RotateFrameConstFn rotate_frame_const_acc;
};

// ksa_amb_rotate_frame for callers that read nothing but dst afterwards: dst's channels
// 0 .. (order + 1)^2 - 1 get the same bits; src's channels from 1 on are undefined afterwards
// (the vector tiers leave them as they were, the reference overwrites them with its
// intermediate steps); the parameter buffers are only read. param is the 6 * order buffers, or
// (rotate_frame_scratch_const) the 6 * order values every sample shares. The vector tiers take
// each order's channels through all five steps in registers, one block of samples at a time,
// so each plane is read and written once.
void rotate_frame_scratch(int32_t **dst, int32_t **src, int32_t *const *param, uint32_t order);
void rotate_frame_scratch_const(int32_t **dst, int32_t **src, const int32_t *param, uint32_t order);

// ksa_amb_rotate_wrapper (constant_buffers true). With constant_buffers false (the engine's
// calls, which read nothing but dst afterwards), a whole 96-sample frame goes through
// rotate_frame_scratch(_const): dst gets the same bits, src's channels from 1 on are undefined
// afterwards, and the parameter buffers are left unwritten when the parameters are constant
// over the frame, or hold the blend (as ksa_amb_get_interp_rot_param writes it) when the head
// moves. The configuration is updated exactly as ksa_amb_rotate_wrapper updates it.
void rotate_wrapper(int32_t **dst, int32_t **src, int32_t **bufs, ksa_amb_rotation_cfg *cfg,
                    int32_t num_samples, bool constant_buffers);

// The wrapper's steady step (orientation and order unchanged, whole frame, order 2 to 4) with
// each rotated channel 0 .. (order + 1)^2 - 1 added (wrapping) to bus instead of stored: what
// rotate_wrapper(dst, ..., false) and a plain accumulation of dst into bus give, without dst.
// False, with nothing changed, where that does not apply or the tier has no such kernel; src's
// channels from 1 on are undefined afterwards.
bool rotate_accumulate_steady(int32_t **bus, int32_t **src, ksa_amb_rotation_cfg *cfg, int32_t num_samples);

// The table of a tier (the scalar one where the tier has none), and the active tier's
// (rotation/dispatch.cpp picks).
const Kernels &kernels_for(Isa isa);
const Kernels &kernels();

namespace ref {
AMBIFIX_TIER_TABLE Kernels kKernels;
void rotate_z(int32_t **dst, int32_t **param, int32_t **src, uint32_t order);
void rotate_y(int32_t **dst, int32_t **src, uint32_t order);
void rotate_z_const(int32_t **dst, const int32_t *param, int32_t **src, uint32_t order);
void interp(int32_t **bufs, const int32_t *old_params, const int32_t *new_params, int32_t num_params,
            int32_t num_samples);
void rotate_frame(int32_t **dst, int32_t **src, int32_t *const *param, uint32_t order);
void rotate_frame_const(int32_t **dst, int32_t **src, const int32_t *param, uint32_t order);
}  // namespace ref

// The vector tables, each defined in the file built for its tier.
#if defined(AMBIFIX_TIER_X86)
namespace sse41 {
AMBIFIX_TIER_TABLE Kernels kKernels;
}
namespace avx2 {
AMBIFIX_TIER_TABLE Kernels kKernels;
}
#endif
#if defined(AMBIFIX_TIER_NEON)
namespace neon {
AMBIFIX_TIER_TABLE Kernels kKernels;
}
#endif

}  // namespace ambifix::rotation
