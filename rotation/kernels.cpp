// The exported rotation kernels and the engine's whole-frame rotation.
#include "rotation/kernels.h"

#include <cstdint>

#include "ambifix/rotation.h"
#include "ambifix/support.h"

namespace ambifix::rotation {

void rotate_frame_scratch(int32_t **dst, int32_t **src, int32_t *const *param, uint32_t order) {
  // Rotation leaves channel 0 unchanged and the kernel starts at channel 1, so the copy is made
  // here, ahead of the order check: an order of 0 or above 4 still delivers channel 0.
  memscpy(dst[0], kFrame * sizeof(int32_t), src[0], kFrame * sizeof(int32_t));
  if (order < 1 || order > 4) return;
  kernels().rotate_frame(dst, src, param, order);
}

void rotate_frame_scratch_const(int32_t **dst, int32_t **src, const int32_t *param, uint32_t order) {
  memscpy(dst[0], kFrame * sizeof(int32_t), src[0], kFrame * sizeof(int32_t));
  if (order < 1 || order > 4) return;
  kernels().rotate_frame_const(dst, src, param, order);
}

}  // namespace ambifix::rotation

namespace rot = ambifix::rotation;

extern "C" AMBIFIX_API void ksa_amb_rotate_z(int32_t **dst, int32_t **param, int32_t **src, uint32_t order) {
  rot::kernels().rotate_z(dst, param, src, order);
}

extern "C" AMBIFIX_API void ksa_amb_rotate_y(int32_t **dst, int32_t **src, uint32_t order) {
  rot::kernels().rotate_y(dst, src, order);
}

extern "C" AMBIFIX_API void ksa_amb_rotate_frame(int32_t **dst, int32_t **src, int32_t **param,
                                                 uint32_t order) {
  memscpy(dst[0], rot::kFrame * sizeof(int32_t), src[0], rot::kFrame * sizeof(int32_t));
  if (order < 1 || order > 4) return;
  const rot::Kernels &k = rot::kernels();
  // Each z turn takes one pair of buffers per m, hence 2 * order. For order 3 the three turns
  // start at param 0, 6 and 12, out of 18.
  const uint32_t n = 2 * order;
  // Two buffer sets in turn: A0 into dst, quarter turn back into src, and so on.
  k.rotate_z(dst, param, src, order);
  // The quarter turn writes into src, so the caller's input from channel 1 on is lost; src[0]
  // survives.
  k.rotate_y(src, dst, order);
  k.rotate_z(dst, param + n, src, order);
  k.rotate_y(src, dst, order);
  k.rotate_z(dst, param + 2 * n, src, order);
}
