// SSE4.1 forms of the engine's per-frame kernels; each equals kernels_ref bit for bit.
#include <smmintrin.h>

#include "ambifix/engine.h"
#include "engine/kernels.h"

namespace ambifix::engine::sse41 {
namespace {

// Channels c .. c + 3 of n samples; the plane pointers live in locals, since the stores could
// alias the pointer table and reloading it would tie each step to the store before it.
void group4(int32_t *const *planes, const int32_t *buf, int nc, int n, int c) {
  int32_t *p0 = planes[c], *p1 = planes[c + 1], *p2 = planes[c + 2], *p3 = planes[c + 3];
  const int32_t *row = buf + c;
  int i = 0;
  for (; i + 4 <= n; i += 4, row += 4 * nc) {
    __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row));
    __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + nc));
    __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 2 * nc));
    __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 3 * nc));
    // 4x4 transpose: rows are samples, columns channels.
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpackhi_epi32(r0, r1);
    const __m128i t2 = _mm_unpacklo_epi32(r2, r3), t3 = _mm_unpackhi_epi32(r2, r3);
    r0 = _mm_unpacklo_epi64(t0, t2);
    r1 = _mm_unpackhi_epi64(t0, t2);
    r2 = _mm_unpacklo_epi64(t1, t3);
    r3 = _mm_unpackhi_epi64(t1, t3);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p0 + i), _mm_srai_epi32(r0, 2));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p1 + i), _mm_srai_epi32(r1, 2));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p2 + i), _mm_srai_epi32(r2, 2));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p3 + i), _mm_srai_epi32(r3, 2));
  }
  for (; i < n; ++i, row += nc) {
    p0[i] = row[0] >> 2;
    p1[i] = row[1] >> 2;
    p2[i] = row[2] >> 2;
    p3[i] = row[3] >> 2;
  }
}

void deinterleave(int32_t *const *planes, const int32_t *buf, int nc, int n) {
  int c = 0;
  for (; c + 4 <= nc; c += 4) group4(planes, buf, nc, n, c);
  // With channels left over, a last group ends at nc and writes a few planes twice with the
  // same values.
  if (c < nc && nc >= 4) return group4(planes, buf, nc, n, nc - 4);
  for (; c < nc; ++c) {
    int32_t *p = planes[c];
    for (int i = 0; i < n; ++i) p[i] = buf[i * nc + c] >> 2;
  }
}

// low32((x * k) >> shift) per lane, the products exact: the logical 64-bit shift leaves the same
// low 32 bits as the arithmetic one for shifts up to 32.
template <int kShift>
__m128i mul_shift(__m128i x, __m128i k) {
  const __m128i even = _mm_srli_epi64(_mm_mul_epi32(x, k), kShift);
  const __m128i odd = _mm_srli_epi64(_mm_mul_epi32(_mm_srli_epi64(x, 32), k), kShift);
  return _mm_blend_epi16(even, _mm_slli_epi64(odd, 32), 0xCC);
}

void accumulate(int32_t *const *bus, const int32_t *const *src, int nc, int n, bool order1) {
  const __m128i k = _mm_set1_epi32(kOrder1Factor);
  for (int c = 0; c < nc; ++c) {
    // Plane pointers in locals: the stores could alias the pointer tables, and reloading them
    // each step ties every step to the store before it.
    const int32_t *s = src[c];
    int32_t *b = bus[c];
    int i = 0;
    if (order1) {
      for (; i + 4 <= n; i += 4) {
        const __m128i v = mul_shift<30>(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i)), k);
        auto *p = reinterpret_cast<__m128i *>(b + i);
        _mm_storeu_si128(p, _mm_add_epi32(_mm_loadu_si128(p), v));
      }
    } else {
      for (; i + 8 <= n; i += 8) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i + 4));
        auto *p = reinterpret_cast<__m128i *>(b + i);
        const __m128i b0 = _mm_loadu_si128(p), b1 = _mm_loadu_si128(p + 1);
        _mm_storeu_si128(p, _mm_add_epi32(b0, v0));
        _mm_storeu_si128(p + 1, _mm_add_epi32(b1, v1));
      }
      for (; i + 4 <= n; i += 4) {
        auto *p = reinterpret_cast<__m128i *>(b + i);
        _mm_storeu_si128(p, _mm_add_epi32(_mm_loadu_si128(p),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i))));
      }
    }
    if (i < n) accumulate_tail(b, s, i, n, order1);
  }
}

void stereo(int32_t *out, const int32_t *const *rot, int k, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i l = _mm_setzero_si128(), r = _mm_setzero_si128();
    for (int c = 0; c < k; ++c) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rot[c] + i));
      l = _mm_add_epi32(l, mul_shift<31>(x, _mm_set1_epi32(STEREO_RENDER_MATRIX_Q31[c])));
      r = _mm_add_epi32(r, mul_shift<31>(x, _mm_set1_epi32(STEREO_RENDER_MATRIX_Q31[25 + c])));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * i), _mm_unpacklo_epi32(l, r));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * i + 4), _mm_unpackhi_epi32(l, r));
  }
  if (i < n) stereo_tail(out, rot, k, i, n);
}

constexpr Kernels kTable{deinterleave, accumulate, stereo, ears_ref};

}  // namespace

const Kernels *table() { return &kTable; }

}  // namespace ambifix::engine::sse41
