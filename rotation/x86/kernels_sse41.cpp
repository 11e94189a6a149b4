// SSE4.1 rotation kernels; must equal rotation/kernels_ref.cpp bit for bit.
#include <smmintrin.h>

#include "rotation/kernels_simd.h"

namespace ambifix::rotation::sse41 {
namespace {

struct Ops {
  using V = __m128i;
  static constexpr int W = 4;
  static V load(const int32_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
  static void store(int32_t *p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
  static V splat(int32_t x) { return _mm_set1_epi32(x); }
  static V add(V a, V b) { return _mm_add_epi32(a, b); }  // wraps
  static V neg(V v) { return _mm_sub_epi32(_mm_setzero_si128(), v); }
  static V odd(V v) { return _mm_srli_epi64(v, 32); }
  // Bits 31..62 of the 64-bit sums are the low 32 bits of sum >> 31: a logical shift serves.
  // Even lanes land in the low dword, odd lanes (shifted left by one) in the high dword.
  static V join(V even, V odd_sum) {
    return _mm_blend_epi16(_mm_srli_epi64(even, 31), _mm_slli_epi64(odd_sum, 1), 0xCC);
  }
  static V mix_add(V a, V ka, V b, V kb) {
    const V e = _mm_add_epi64(_mm_mul_epi32(a, ka), _mm_mul_epi32(b, kb));
    const V o = _mm_add_epi64(_mm_mul_epi32(odd(a), odd(ka)), _mm_mul_epi32(odd(b), odd(kb)));
    return join(e, o);
  }
  static V mix_sub(V a, V ka, V b, V kb) {
    const V e = _mm_sub_epi64(_mm_mul_epi32(a, ka), _mm_mul_epi32(b, kb));
    const V o = _mm_sub_epi64(_mm_mul_epi32(odd(a), odd(ka)), _mm_mul_epi32(odd(b), odd(kb)));
    return join(e, o);
  }
  static V join_sat(V e, V o) {
    V r = join(e, o);
    // sum >> 31 leaves the s32 range exactly when the sum's high dword is outside
    // [-2^30, 2^30): compare those dwords, one per sample.
    const V hi = _mm_blend_epi16(_mm_srli_epi64(e, 32), o, 0xCC);
    const V over = _mm_cmpgt_epi32(hi, _mm_set1_epi32(0x3FFFFFFF));
    const V under = _mm_cmplt_epi32(hi, _mm_set1_epi32(-0x40000000));
    r = _mm_blendv_epi8(r, _mm_set1_epi32(INT32_MAX), over);
    return _mm_blendv_epi8(r, _mm_set1_epi32(INT32_MIN), under);
  }
  static V mix3_sat(V a, V ka, V b, V kb, V c, V kc) {
    const V e =
        _mm_add_epi64(_mm_add_epi64(_mm_mul_epi32(a, ka), _mm_mul_epi32(b, kb)), _mm_mul_epi32(c, kc));
    const V o = _mm_add_epi64(_mm_add_epi64(_mm_mul_epi32(odd(a), odd(ka)), _mm_mul_epi32(odd(b), odd(kb))),
                              _mm_mul_epi32(odd(c), odd(kc)));
    return join_sat(e, o);
  }
  // A shared coefficient: both dwords of each 64-bit lane hold it, so the odd products
  // need no shift of the coefficient.
  struct K {
    V v;
  };
  static K kload(const int32_t *p) { return {_mm_set1_epi32(*p)}; }
  static K kneg(K k) { return {_mm_sub_epi32(_mm_setzero_si128(), k.v)}; }
  static V mix_add(V a, K ka, V b, K kb) {
    const V e = _mm_add_epi64(_mm_mul_epi32(a, ka.v), _mm_mul_epi32(b, kb.v));
    const V o = _mm_add_epi64(_mm_mul_epi32(odd(a), ka.v), _mm_mul_epi32(odd(b), kb.v));
    return join(e, o);
  }
  static V mix_sub(V a, K ka, V b, K kb) {
    const V e = _mm_sub_epi64(_mm_mul_epi32(a, ka.v), _mm_mul_epi32(b, kb.v));
    const V o = _mm_sub_epi64(_mm_mul_epi32(odd(a), ka.v), _mm_mul_epi32(odd(b), kb.v));
    return join(e, o);
  }
  static V mix3_sat(V a, K ka, V b, K kb, V c, K kc) {
    const V e =
        _mm_add_epi64(_mm_add_epi64(_mm_mul_epi32(a, ka.v), _mm_mul_epi32(b, kb.v)), _mm_mul_epi32(c, kc.v));
    const V o = _mm_add_epi64(_mm_add_epi64(_mm_mul_epi32(odd(a), ka.v), _mm_mul_epi32(odd(b), kb.v)),
                              _mm_mul_epi32(odd(c), kc.v));
    return join_sat(e, o);
  }
};

void rotate_z(int32_t **dst, int32_t **param, int32_t **src, uint32_t order) {
  simd::rotate_z<Ops>(dst, param, src, order);
}
void rotate_y(int32_t **dst, int32_t **src, uint32_t order) { simd::rotate_y<Ops>(dst, src, order); }
void rotate_frame(int32_t **dst, int32_t **src, int32_t *const *param, uint32_t order) {
  simd::rotate_frame<Ops>(dst, src, param, order);
}
void rotate_frame_const(int32_t **dst, int32_t **src, const int32_t *param, uint32_t order) {
  simd::rotate_frame_const<Ops>(dst, src, param, order);
}
void rotate_frame_const_acc(int32_t **bus, int32_t **src, const int32_t *param, uint32_t order) {
  simd::rotate_frame_const_acc<Ops>(bus, src, param, order);
}

}  // namespace

// No SSE4.1 parameter blend: the reference serves.
extern constinit const Kernels kKernels{rotate_z,     rotate_y,           ref::interp,
                                        rotate_frame, rotate_frame_const, rotate_frame_const_acc};

}  // namespace ambifix::rotation::sse41
