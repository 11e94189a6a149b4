// Scalar reference of the engine's per-frame kernels.
#include <cstring>

#include "ambifix/engine.h"
#include "engine/kernels.h"

namespace ambifix::engine::ref {
namespace {

// Plain loops that fix, bit for bit, what the per-frame kernels produce. They are reached through
// the kKernels table, while the vector forms call the tail functions for samples left after their
// last full vector. Those tails offset the pointers and rerun the same loops, so the arithmetic is
// defined once.
void deinterleave(int32_t *const *planes, const int32_t *buf, int nc, int n) {
  for (int c = 0; c < nc; ++c)
    for (int i = 0; i < n; ++i) planes[c][i] = buf[i * nc + c] >> 2;
}

// Adds as unsigned because signed overflow is undefined: 0x7FFFFFFF + 1 wraps to -2^31.
int32_t wrap_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

void accumulate(int32_t *const *bus, const int32_t *const *src, int nc, int n, bool order1) {
  for (int c = 0; c < nc; ++c)
    for (int i = 0; i < n; ++i) {
      // The 64-bit product is exact and the shift rounds down: 1000 gives 1252, -1000 gives -1253.
      const int32_t v = order1 ? static_cast<int32_t>((int64_t{src[c][i]} * kOrder1Factor) >> 30) : src[c][i];
      bus[c][i] = wrap_add(bus[c][i], v);
    }
}

void stereo(int32_t *out, const int32_t *const *rot, int k, int n) {
  for (int i = 0; i < n; ++i) {
    int32_t l = 0, r = 0;
    for (int c = 0; c < k; ++c) {
      l = wrap_add(l, static_cast<int32_t>((int64_t{STEREO_RENDER_MATRIX_Q31[c]} * rot[c][i]) >> 31));
      r = wrap_add(r, static_cast<int32_t>((int64_t{STEREO_RENDER_MATRIX_Q31[25 + c]} * rot[c][i]) >> 31));
    }
    out[2 * i] = l;
    out[2 * i + 1] = r;
  }
}

}  // namespace

void ears(int32_t *out, int32_t *ear0, int32_t *ear1, int n) {
  for (int i = 0; i < n; ++i) {
    out[2 * i] = ear0[i];
    out[2 * i + 1] = ear1[i];
    ear0[i] = 0;
    ear1[i] = 0;
  }
}

void update_windows(int32_t (*w)[256], const int32_t *const *frame, int count, int f) {
  for (int c = 0; c < count; ++c) {
    // The ranges overlap for small f, hence memmove: with f = 64, 192 samples move down and 64 new
    // ones follow.
    std::memmove(w[c], w[c] + f, sizeof(int32_t) * (256 - f));
    std::memcpy(w[c] + 256 - f, frame[c], sizeof(int32_t) * f);
  }
}

void clear(void *p, size_t n) { std::memset(p, 0, n); }

void accumulate_tail(int32_t *bus, const int32_t *src, int from, int n, bool order1) {
  int32_t *b = bus + from;
  const int32_t *s = src + from;
  accumulate(&b, &s, 1, n - from, order1);
}

void stereo_tail(int32_t *out, const int32_t *const *rot, int k, int from, int n) {
  const int32_t *tail[KSA_AMB_MAX_CHANNELS];
  for (int c = 0; c < k; ++c) tail[c] = rot[c] + from;
  stereo(out + 2 * from, tail, k, n - from);
}

// Entries must follow the field order of Kernels.
extern constinit const Kernels kKernels{deinterleave, accumulate, stereo, ears, update_windows, clear};

}  // namespace ambifix::engine::ref
