// Spherical-harmonic rotation kernels: the scalar reference, the vector forms and the one place
// that picks between them.
#pragma once

#include <cstdint>

namespace ambifix::rotation {

constexpr int kFrame = 96;

using RotateZFn = void (*)(int32_t **dst, int32_t **param, int32_t **src, uint32_t order);
using RotateYFn = void (*)(int32_t **dst, int32_t **src, uint32_t order);

struct Kernels {
  RotateZFn rotate_z;
  RotateYFn rotate_y;
};

// The kernels of the active instruction-set tier.
const Kernels &kernels();

namespace ref {
void rotate_z(int32_t **dst, int32_t **param, int32_t **src, uint32_t order);
void rotate_y(int32_t **dst, int32_t **src, uint32_t order);
}  // namespace ref

#if defined(AMBIFIX_HAVE_SIMD) && (defined(__x86_64__) || defined(__i386__))
namespace sse41 {
void rotate_z(int32_t **dst, int32_t **param, int32_t **src, uint32_t order);
void rotate_y(int32_t **dst, int32_t **src, uint32_t order);
}  // namespace sse41
namespace avx2 {
void rotate_z(int32_t **dst, int32_t **param, int32_t **src, uint32_t order);
void rotate_y(int32_t **dst, int32_t **src, uint32_t order);
}  // namespace avx2
#endif
#if defined(AMBIFIX_HAVE_SIMD) && defined(__ARM_NEON)
namespace neon {
void rotate_z(int32_t **dst, int32_t **param, int32_t **src, uint32_t order);
void rotate_y(int32_t **dst, int32_t **src, uint32_t order);
}  // namespace neon
#endif

}  // namespace ambifix::rotation
