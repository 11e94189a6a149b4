// Stage building blocks with the caller's twiddles read in order, Q15 or Q31. The radix-4
// groups follow the rule of the 32-bit table from group 0, so that table's stage kernels serve
// the Q31 forms unchanged; a Q15 factor t acts as the Q31 factor t * 65536 and runs through the
// same butterflies.
#include "ambifix/fft.h"
#include "fft/butterfly.h"
#include "fft/kernels.h"
#include "fft/stages_ref.h"

namespace ambifix::fft::seq {
namespace {

using enum Mode;

constexpr int idx(Mode m) { return static_cast<int>(m); }

constexpr bool power_of_two(int32_t n) { return n > 0 && (n & (n - 1)) == 0; }
constexpr int32_t log2_of(int32_t n) { return 31 - static_cast<int32_t>(fx::cl0(n)); }

// The step widths: eight points per first-stage step, two butterflies per radix-4 step, two
// pairs per radix-2 step, two bins from each end per real step. The upper bounds keep every
// int32 index in range.
constexpr bool first_ok(int32_t n) { return power_of_two(n) && n >= 8 && n <= (1 << 28); }
constexpr bool stage_ok(int32_t span, int32_t groups) {
  return span >= 2 && span % 2 == 0 && groups >= 1 && int64_t{span} * groups <= (1 << 26);
}
constexpr bool radix2_ok(int32_t n) { return n >= 4 && n % 4 == 0 && n <= (1 << 29); }
constexpr bool real_ok(int32_t N) { return N >= 16 && N % 8 == 0 && N <= (1 << 29); }

constexpr int32_t widen(int16_t t) { return fx::s32_deposit_s16_h(t); }

// Group g reads the points whose indices are 4g .. 4g + 3 with their log2 n bits reversed:
// i, i + n/2, i + n/4, i + 3n/4 for i the reversal of 4g.
template <Mode M>
void first_q15(const int32_t *in, int32_t n, const int16_t *tw, int32_t *out) {
  const int32_t m = log2_of(n), q = n / 4;
  for (int32_t g = 0; g < n / 4; ++g) {
    const int32_t i = static_cast<int32_t>(reverse_bits(4u * static_cast<uint32_t>(g), m));
    Cpx p[4] = {load(in + 2 * i), load(in + 2 * (i + 2 * q)), load(in + 2 * (i + q)),
                load(in + 2 * (i + 3 * q))};
    int32_t w[6];
    for (int k = 0; k < 6; ++k) w[k] = widen(tw[6 * g + k]);
    radix4<M>(p[0], p[1], p[2], p[3], w);
    for (int k = 0; k < 4; ++k) store(out + 8 * g + 2 * k, p[k]);
  }
}

// Groups are widened a block at a time; the block's groups are groups 0, 1, ... of the stage
// on the data from its first group on.
template <Mode M>
void stage_q15(int32_t *data, const int16_t *tw, int32_t span, int32_t groups) {
  const StageFn stage = kernels().stage[idx(M)];
  constexpr int32_t kBlock = 32;
  int32_t w[6 * kBlock];
  for (int32_t j0 = 0; j0 < groups; j0 += kBlock) {
    const int32_t count = groups - j0 < kBlock ? groups - j0 : kBlock;
    for (int32_t c = 0; c < 6 * count; ++c) w[c] = widen(tw[6 * j0 + c]);
    stage(data + 8 * span * j0, w, span, count);
  }
}

// The pair (k, N/2 - k) of an N-point split is the pair (1, N'/2 - 1) of the N' = N - 4(k - 1)
// point split that starts at bin k - 1; so a block of widened factors W_k0 .. serves as the
// factors 1, 2, ... of the split of that sub-buffer.
template <bool Merge>
void real_q15(int32_t *buf, int32_t N, const int16_t *tw) {
  if constexpr (Merge)
    ref::merge_ends<inverse_scaled>(buf, N);
  else
    ref::split_ends(buf, N);
  constexpr int32_t kBlock = 32;
  int32_t w[2 * kBlock];
  for (int32_t k0 = 1; k0 <= N / 4; k0 += kBlock) {
    const int32_t count = N / 4 - k0 + 1 < kBlock ? N / 4 - k0 + 1 : kBlock;
    for (int32_t c = 0; c < 2 * count; ++c) w[c] = widen(tw[2 * (k0 - 1) + c]);
    int32_t *sub = buf + 2 * (k0 - 1);
    const int32_t sub_n = N - 4 * (k0 - 1);
    if constexpr (Merge)
      ref::merge_range<inverse_scaled>(sub, sub_n, w, 1, 1, count + 1);
    else
      ref::split_range(sub, sub_n, w, 1, 1, count + 1);
  }
}

template <Mode M>
void first_q31(const int32_t *in, int32_t n, const int32_t *tw, int32_t *out) {
  if (first_ok(n)) kernels().first[idx(M)](in, n, tw, out, log2_of(n));
}

template <Mode M>
void stage_q31(int32_t *data, const int32_t *tw, int32_t span, int32_t groups) {
  if (stage_ok(span, groups)) kernels().stage[idx(M)](data, tw, span, groups);
}

}  // namespace
}  // namespace ambifix::fft::seq

using namespace ambifix::fft;
using namespace ambifix::fft::seq;

extern "C" AMBIFIX_API void fftRadix4Stage1(const int32_t *input, int32_t n, const int16_t *twiddles,
                                            int32_t *output) {
  if (first_ok(n)) first_q15<Mode::forward>(input, n, twiddles, output);
}

extern "C" AMBIFIX_API void fftRadix4Stage1_32x32(const int32_t *input, int32_t n, const int32_t *twiddles,
                                                  int32_t *output) {
  first_q31<Mode::forward>(input, n, twiddles, output);
}

extern "C" AMBIFIX_API void fftRadix4Stage(int32_t *data, const int16_t *twiddles, int32_t span,
                                           int32_t groups) {
  if (stage_ok(span, groups)) stage_q15<Mode::forward>(data, twiddles, span, groups);
}

extern "C" AMBIFIX_API void fftRadix4Stage_32x32(int32_t *data, const int32_t *twiddles, int32_t span,
                                                 int32_t groups) {
  stage_q31<Mode::forward>(data, twiddles, span, groups);
}

extern "C" AMBIFIX_API void fftRadix2Stage(int32_t *data, int32_t n) {
  if (radix2_ok(n)) kernels().radix2[idx(Mode::forward)](data, n);
}

extern "C" AMBIFIX_API void ifftRadix4Stage1(const int32_t *input, int32_t n, const int16_t *twiddles,
                                             int32_t *output) {
  if (first_ok(n)) first_q15<Mode::inverse_scaled>(input, n, twiddles, output);
}

extern "C" AMBIFIX_API void ifftRadix4Stage1_32x32(const int32_t *input, int32_t n, const int32_t *twiddles,
                                                   int32_t *output) {
  first_q31<Mode::inverse_scaled>(input, n, twiddles, output);
}

extern "C" AMBIFIX_API void ifftRadix4Stage(int32_t *data, const int16_t *twiddles, int32_t span,
                                            int32_t groups) {
  if (stage_ok(span, groups)) stage_q15<Mode::inverse_scaled>(data, twiddles, span, groups);
}

extern "C" AMBIFIX_API void ifftRadix4Stage_32x32(int32_t *data, const int32_t *twiddles, int32_t span,
                                                  int32_t groups) {
  stage_q31<Mode::inverse_scaled>(data, twiddles, span, groups);
}

extern "C" AMBIFIX_API void ifftRadix2Stage(int32_t *data, int32_t n) {
  if (radix2_ok(n)) kernels().radix2[idx(Mode::inverse_scaled)](data, n);
}

extern "C" AMBIFIX_API void rfftStage(int32_t *buffer, int32_t N, const int16_t *twiddles) {
  if (real_ok(N)) real_q15<false>(buffer, N, twiddles);
}

extern "C" AMBIFIX_API void rfftStage_32x32(int32_t *buffer, int32_t N, const int32_t *twiddles) {
  if (real_ok(N)) kernels().split(buffer, N, twiddles, 1);
}

extern "C" AMBIFIX_API void rifftStage(int32_t *buffer, int32_t N, const int16_t *twiddles) {
  if (real_ok(N)) real_q15<true>(buffer, N, twiddles);
}

extern "C" AMBIFIX_API void rifftStage_32x32(int32_t *buffer, int32_t N, const int32_t *twiddles) {
  if (real_ok(N)) kernels().merge[0](buffer, N, twiddles, 1);
}
