// The ramp fill's kernels written once over a small vector vocabulary. Each vector file
// instantiates them with its own Ops type (defined in that file's ISA namespace), so nothing
// compiled with ISA flags is shared with baseline code. Ops provides: V, W (lanes), G (a frame's
// gain as the multiply takes it), gain(g) (from an s16 value), load, store, mul(x, g) =
// low32((x * g + 0x4000) >> 15) per lane (see the file for the one case a tier may not take),
// tail(dst, src, g, n) (the same for n < W elements) and packed(dst, src, gains, samples, nc)
// (the tier's loops that put several frames of few channels in one vector; returns the frames
// done, 0 where it has none).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ramps/fill.h"

namespace ambifix::ramps::simd {

// Channels [0, nc) of one frame at one gain.
template <class Ops>
[[gnu::always_inline]] inline void frame(int32_t *dst, const int32_t *src, typename Ops::G g, size_t nc) {
  constexpr size_t W = Ops::W;
  size_t c = 0;
  for (; c + 2 * W <= nc; c += 2 * W) {
    const auto a = Ops::load(src + c), b = Ops::load(src + c + W);
    Ops::store(dst + c, Ops::mul(a, g));
    Ops::store(dst + c + W, Ops::mul(b, g));
  }
  if (c + W <= nc) {
    Ops::store(dst + c, Ops::mul(Ops::load(src + c), g));
    c += W;
  }
  Ops::tail(dst + c, src + c, g, nc - c);
}

// Frames [i, samples) of nc channels, each at its own gain.
template <class Ops>
void frames(int32_t *dst, const int32_t *src, const int32_t *gains, size_t i, size_t samples, size_t nc) {
  for (; i < samples; ++i) frame<Ops>(dst + i * nc, src + i * nc, Ops::gain(gains[i]), nc);
}

// Fixed channel counts (the orders' and stereo) let the compiler lay out each frame's vectors
// and tail once.
template <class Ops, size_t NC>
void frames_of(int32_t *dst, const int32_t *src, const int32_t *gains, size_t i, size_t samples) {
  for (; i < samples; ++i) frame<Ops>(dst + i * NC, src + i * NC, Ops::gain(gains[i]), NC);
}

template <class Ops>
void ramp(int32_t *dst, const int32_t *src, const int32_t *gains, size_t samples, size_t nc) {
  const size_t i = Ops::packed(dst, src, gains, samples, nc);
  switch (nc) {
    case 2: return frames_of<Ops, 2>(dst, src, gains, i, samples);
    case 4: return frames_of<Ops, 4>(dst, src, gains, i, samples);
    case 9: return frames_of<Ops, 9>(dst, src, gains, i, samples);
    case 16: return frames_of<Ops, 16>(dst, src, gains, i, samples);
    case 25: return frames_of<Ops, 25>(dst, src, gains, i, samples);
    default: return frames<Ops>(dst, src, gains, i, samples, nc);
  }
}

template <class Ops>
void steady(int32_t *dst, const int32_t *src, int32_t gain, size_t count) {
  frame<Ops>(dst, src, Ops::gain(gain), count);
}

}  // namespace ambifix::ramps::simd
