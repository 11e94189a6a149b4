// Spherical-harmonic rotation kernels: the scalar reference, the vector forms and the one place
// that picks between them.
#pragma once

#include <cstdint>

#include "ambifix/rotation.h"

namespace ambifix::rotation {

constexpr int kFrame = 96;

using RotateZFn = void (*)(int32_t **dst, int32_t **param, int32_t **src, uint32_t order);
using RotateYFn = void (*)(int32_t **dst, int32_t **src, uint32_t order);
// rotate_z with every sample's parameters equal: param[k] is the value of buffer k.
using RotateZConstFn = void (*)(int32_t **dst, const int32_t *param, int32_t **src, uint32_t order);
// bufs[i][t] = low32((o_i * wo(t) + n_i * wn(t)) >> 15) for t < num_samples - 1 with the Q15
// weights wo(t) = INTERP_FRACTIONS[95 - t], wn(t) = INTERP_FRACTIONS[t + 1]; the last sample is
// n_i. 1 <= num_samples <= 96.
using InterpFn = void (*)(int32_t **bufs, const int32_t *old_params, const int32_t *new_params,
                          int32_t num_params, int32_t num_samples);

struct Kernels {
  RotateZFn rotate_z;
  RotateYFn rotate_y;
  InterpFn interp;
  RotateZConstFn rotate_z_const;
};

// ksa_amb_rotate_frame with constant parameters: param holds the 6 * order values that the
// buffers would carry. The same output bits; no parameter buffers are read or written.
void rotate_frame_const(int32_t **dst, int32_t **src, const int32_t *param, uint32_t order);

// ksa_amb_rotate_wrapper; with constant_buffers false, a frame with constant parameters leaves
// the parameter buffers unwritten (for callers that never read them).
void rotate_wrapper(int32_t **dst, int32_t **src, int32_t **bufs, ksa_amb_rotation_cfg *cfg,
                    int32_t num_samples, bool constant_buffers);

// The kernels of the active instruction-set tier.
const Kernels &kernels();

namespace ref {
void rotate_z(int32_t **dst, int32_t **param, int32_t **src, uint32_t order);
void rotate_y(int32_t **dst, int32_t **src, uint32_t order);
void rotate_z_const(int32_t **dst, const int32_t *param, int32_t **src, uint32_t order);
void interp(int32_t **bufs, const int32_t *old_params, const int32_t *new_params,
            int32_t num_params, int32_t num_samples);
}  // namespace ref

#if defined(AMBIFIX_HAVE_SIMD) && (defined(__x86_64__) || defined(__i386__))
namespace sse41 {
void rotate_z(int32_t **dst, int32_t **param, int32_t **src, uint32_t order);
void rotate_y(int32_t **dst, int32_t **src, uint32_t order);
void rotate_z_const(int32_t **dst, const int32_t *param, int32_t **src, uint32_t order);
}  // namespace sse41
namespace avx2 {
void rotate_z(int32_t **dst, int32_t **param, int32_t **src, uint32_t order);
void rotate_y(int32_t **dst, int32_t **src, uint32_t order);
void rotate_z_const(int32_t **dst, const int32_t *param, int32_t **src, uint32_t order);
void interp(int32_t **bufs, const int32_t *old_params, const int32_t *new_params,
            int32_t num_params, int32_t num_samples);
}  // namespace avx2
#endif
#if defined(AMBIFIX_HAVE_SIMD) && defined(__ARM_NEON)
namespace neon {
void rotate_z(int32_t **dst, int32_t **param, int32_t **src, uint32_t order);
void rotate_y(int32_t **dst, int32_t **src, uint32_t order);
void rotate_z_const(int32_t **dst, const int32_t *param, int32_t **src, uint32_t order);
void interp(int32_t **bufs, const int32_t *old_params, const int32_t *new_params,
            int32_t num_params, int32_t num_samples);
}  // namespace neon
#endif

}  // namespace ambifix::rotation
