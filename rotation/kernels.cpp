// The one selection point of the rotation kernels, and the exported kernel entry points.
#include "rotation/kernels.h"

#include <cstdint>

#include "ambifix/rotation.h"
#include "ambifix/support.h"
#include "support/isa.h"

namespace ambifix::rotation {
namespace {

constexpr Kernels kRef{ref::rotate_z, ref::rotate_y, ref::interp, ref::rotate_frame, ref::rotate_frame_const, nullptr};
#if defined(AMBIFIX_HAVE_SIMD) && defined(__x86_64__)
constexpr Kernels kSse41{sse41::rotate_z, sse41::rotate_y, ref::interp, sse41::rotate_frame,
                         sse41::rotate_frame_const, sse41::rotate_frame_const_acc};
constexpr Kernels kAvx2{avx2::rotate_z, avx2::rotate_y, avx2::interp, avx2::rotate_frame,
                        avx2::rotate_frame_const, avx2::rotate_frame_const_acc};
#endif
#if defined(AMBIFIX_HAVE_SIMD) && defined(__ARM_NEON)
constexpr Kernels kNeon{neon::rotate_z, neon::rotate_y, neon::interp, neon::rotate_frame,
                        neon::rotate_frame_const, nullptr};
#endif

}  // namespace

const Kernels &kernels() {
  switch (active_isa()) {
#if defined(AMBIFIX_HAVE_SIMD) && defined(__x86_64__)
    case Isa::avx2: return kAvx2;
    case Isa::sse41: return kSse41;
#endif
#if defined(AMBIFIX_HAVE_SIMD) && defined(__ARM_NEON)
    case Isa::neon: return kNeon;
#endif
    default: return kRef;
  }
}

void rotate_frame_scratch(int32_t **dst, int32_t **src, int32_t *const *param, uint32_t order) {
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

extern "C" AMBIFIX_API void ksa_amb_rotate_z(int32_t **dst, int32_t **param, int32_t **src,
                                             uint32_t order) {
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
  const uint32_t n = 2 * order;
  // Two buffer sets in turn: A0 into dst, quarter turn back into src, and so on.
  k.rotate_z(dst, param, src, order);
  k.rotate_y(src, dst, order);
  k.rotate_z(dst, param + n, src, order);
  k.rotate_y(src, dst, order);
  k.rotate_z(dst, param + 2 * n, src, order);
}
