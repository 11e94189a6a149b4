// SSE4.1 forms of the engine's per-frame kernels; each equals the reference bit for bit.
#include <smmintrin.h>

#include "engine/kernels_simd.h"

namespace ambifix::engine::sse41 {
namespace {

struct Ops {
  using V = __m128i;
  static constexpr int W = 4;
  static V load(const int32_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
  static void store(int32_t *p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
  static V splat(int32_t x) { return _mm_set1_epi32(x); }
  static V add(V a, V b) { return _mm_add_epi32(a, b); }
  static V sra2(V v) { return _mm_srai_epi32(v, 2); }
  // The products exact: the logical 64-bit shift leaves the same low 32 bits as the arithmetic
  // one for shifts up to 32.
  template <int kShift>
  static V mul_shift(V x, V k) {
    const V even = _mm_srli_epi64(_mm_mul_epi32(x, k), kShift);
    const V odd = _mm_srli_epi64(_mm_mul_epi32(_mm_srli_epi64(x, 32), k), kShift);
    return _mm_blend_epi16(even, _mm_slli_epi64(odd, 32), 0xCC);
  }
  static V rows(const int32_t *p, int stride, int j) { return load(p + j * stride); }
  static V zip_lo32(V a, V b) { return _mm_unpacklo_epi32(a, b); }
  static V zip_hi32(V a, V b) { return _mm_unpackhi_epi32(a, b); }
  static V zip_lo64(V a, V b) { return _mm_unpacklo_epi64(a, b); }
  static V zip_hi64(V a, V b) { return _mm_unpackhi_epi64(a, b); }
  static void store_pairs(int32_t *out, V l, V r) {
    store(out, _mm_unpacklo_epi32(l, r));
    store(out + 4, _mm_unpackhi_epi32(l, r));
  }
};

}  // namespace

// No SSE4.1 window update or clear: the C library's copies serve.
extern constinit const Kernels kKernels{simd::deinterleave<Ops>, simd::accumulate<Ops>,
                                        simd::stereo<Ops>,       ref::ears,
                                        ref::update_windows,     ref::clear};

}  // namespace ambifix::engine::sse41
