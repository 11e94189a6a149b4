// The 32-bit complex and real transforms and their exported stages.
#include "ambifix/fft.h"
#include "fft/kernels.h"
#include "fft/mode.h"
#include "fixedpoint/primitives.h"

namespace ambifix::fft {
namespace {

using enum Mode;

// Exports the 32-bit complex and real transforms and their single stages as thin wrappers that
// check the sizes and then call a kernel from the table that kernels() returns on that call. The
// mode is a template argument, so saturating, halving and wrapping variants share one body and
// differ only in the table slot they index. A real forward transform runs a complex one of N / 2
// points and then splits its output in place; a real inverse merges its input in place first, so
// it overwrites the caller's input. A refused size returns with nothing written and no error.
constexpr int idx(Mode m) { return static_cast<int>(m); }

// n & (n - 1) clears the lowest set bit: 8 & 7 is 0, while 12 & 11 leaves 8. The test n > 0 comes
// first because 0 would pass the mask and n - 1 would overflow for INT32_MIN.
constexpr bool power_of_two(int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

// Sizes whose butterflies stay inside the buffers and the 256 twiddle groups.
constexpr bool complex_size_ok(int32_t n) { return power_of_two(n) && n >= 4 && n <= 1024; }
// The split reads factor k * stride - 1 for k up to N / 4, which must stay below 256.
constexpr bool real_size_ok(int32_t N, int32_t stride) {
  // At N = 256 and stride 4 the last factor read is 64 * 4 - 1 = 255, the highest allowed. N >= 8
  // matters as well, since the complex transform inside runs on N / 2 points and needs at least 4.
  return power_of_two(N) && N >= 8 && N <= 1024 && stride >= 1 && stride * N <= 1024;
}

// Exact only for a power of two, which callers establish first: 256 has 23 leading zeros, giving
// 8.
constexpr int32_t log2_of(int32_t n) { return 31 - static_cast<int32_t>(fx::cl0(n)); }

// Makes no size check of its own, so n must already have passed complex_size_ok, or be N / 2 for
// an N that passed real_size_ok.
template <Mode M>
void complex_transform(const Kernels &k, const int32_t *in, int32_t n, const int32_t *tw, int32_t *out) {
  k.complex[idx(M)](in, n, tw, out);
}

template <Mode M>
void complex_entry(const int32_t *in, int32_t n, const int32_t *tw, int32_t *out) {
  if (!complex_size_ok(n)) return;
  complex_transform<M>(kernels(), in, n, tw, out);
}

template <Mode M>
void real_inverse(int32_t *in, int32_t N, const int32_t *tw, const int32_t *rtw, int16_t stride,
                  int32_t *out) {
  if (!real_size_ok(N, stride)) return;
  const Kernels &k = kernels();
  // The merge table has no forward entry, hence the - 1: inverse_scaled (1) uses slot 0 and
  // inverse_wrap (2) slot 1. A forward instantiation would index slot -1.
  k.merge[idx(M) - 1](in, N, rtw, stride);
  // Must follow the merge, which turns the bins in the input buffer into the N / 2 complex points
  // read here.
  complex_transform<M>(k, in, N / 2, tw, out);
}

template <Mode M>
void first_entry(const int32_t *in, int32_t n, const int32_t *tw, int32_t *out, int32_t log2n) {
  // log2n could be derived from n but comes from the caller, so it has to agree: the stage
  // reverses log2n bits to place its output. With n = 16 and log2n = 5, butterfly 1 would land at
  // point 16, just past the buffer.
  if (!complex_size_ok(n) || log2n != log2_of(n)) return;
  kernels().first[idx(M)](in, n, tw, out, log2n);
}

template <Mode M>
void stage_entry(int32_t *data, const int32_t *tw, int32_t span, int32_t groups) {
  // 4 L G complex values must be addressable (and their count must fit the index arithmetic).
  if (span < 1 || groups < 1 || groups > 256 || int64_t{span} * groups > (int64_t{1} << 26)) return;
  kernels().stage[idx(M)](data, tw, span, groups);
}

template <Mode M>
void radix2_entry(int32_t *data, int32_t n) {
  // Looser than the transform checks: n need not be a power of two, because this stage only pairs
  // the two halves of the data and reads no twiddles.
  if (n < 2) return;
  kernels().radix2[idx(M)](data, n);
}

// The real steps read factors up to k * stride - 1 for k <= N / 4.
constexpr bool real_step_ok(int32_t N, int32_t stride) {
  // Does not ask for a power of two, unlike real_size_ok. For N = 2 or 3 the quotient N / 4 is 0,
  // so any positive stride passes and the scalar kernels handle just the two end bins.
  return N >= 2 && N <= 2048 && stride >= 1 && int64_t{stride} * (N / 4) <= 256;
}

}  // namespace
}  // namespace ambifix::fft

using namespace ambifix::fft;

extern "C" AMBIFIX_API void cmplxfft32x32(const int32_t *input, int32_t n, const int32_t *twiddles,
                                          int32_t *output) {
  complex_entry<forward>(input, n, twiddles, output);
}

extern "C" AMBIFIX_API void cmplxifft32x32_scaled(const int32_t *input, int32_t n, const int32_t *twiddles,
                                                  int32_t *output) {
  complex_entry<inverse_scaled>(input, n, twiddles, output);
}

// Nothing is halved here and the butterfly additions wrap modulo 2^32, so the caller has to leave
// enough headroom in the input.
extern "C" AMBIFIX_API void cmplxifft32x32(const int32_t *input, int32_t n, const int32_t *twiddles,
                                           int32_t *output) {
  complex_entry<inverse_wrap>(input, n, twiddles, output);
}

extern "C" AMBIFIX_API void Tulvek_rfft_32x32(const int32_t *input, int32_t N, const int32_t *fft_twiddles,
                                              const int32_t *rfft_twiddles, int16_t stride, int32_t *output) {
  if (!real_size_ok(N, stride)) return;
  const Kernels &k = kernels();
  // The input stays const because the split works in the output buffer. That buffer needs N + 2
  // words, not N, since the split adds bin N / 2 behind the N / 2 complex points.
  complex_transform<forward>(k, input, N / 2, fft_twiddles, output);
  k.split(output, N, rfft_twiddles, stride);
}

extern "C" AMBIFIX_API void Tulvek_rifft_32x32_scaled(int32_t *input, int32_t N, const int32_t *fft_twiddles,
                                                      const int32_t *rfft_twiddles, int16_t stride,
                                                      int32_t *output) {
  real_inverse<inverse_scaled>(input, N, fft_twiddles, rfft_twiddles, stride, output);
}

extern "C" AMBIFIX_API void Tulvek_rifft_32x32(int32_t *input, int32_t N, const int32_t *fft_twiddles,
                                               const int32_t *rfft_twiddles, int16_t stride,
                                               int32_t *output) {
  real_inverse<inverse_wrap>(input, N, fft_twiddles, rfft_twiddles, stride, output);
}

// Writes its results in the order the later stages expect, so those can run in place on output:
// the radix-4 stages from span 4 upwards, then the radix-2 stage if log2n is odd.
extern "C" AMBIFIX_API void fftRadix4Stage1_32x32_neon(const int32_t *input, int32_t n,
                                                       const int32_t *twiddles, int32_t *output,
                                                       int32_t log2n) {
  first_entry<forward>(input, n, twiddles, output, log2n);
}

extern "C" AMBIFIX_API void fftRadix4Stage_32x32_neon(int32_t *data, const int32_t *twiddles, int32_t span,
                                                      int32_t groups) {
  stage_entry<forward>(data, twiddles, span, groups);
}

extern "C" AMBIFIX_API void fftRadix2Stage_neon(int32_t *data, int32_t n) { radix2_entry<forward>(data, n); }

extern "C" AMBIFIX_API void ifftRadix4Stage1_32x32_neon(const int32_t *input, int32_t n,
                                                        const int32_t *twiddles, int32_t *output,
                                                        int32_t log2n) {
  first_entry<inverse_scaled>(input, n, twiddles, output, log2n);
}

extern "C" AMBIFIX_API void ifftRadix4Stage_32x32_neon(int32_t *data, const int32_t *twiddles, int32_t span,
                                                       int32_t groups) {
  stage_entry<inverse_scaled>(data, twiddles, span, groups);
}

extern "C" AMBIFIX_API void ifftRadix2Stage_neon(int32_t *data, int32_t n) {
  radix2_entry<inverse_scaled>(data, n);
}

extern "C" AMBIFIX_API void ifftRadix4Stage1_32x32_neon_noscale(const int32_t *input, int32_t n,
                                                                const int32_t *twiddles, int32_t *output,
                                                                int32_t log2n) {
  first_entry<inverse_wrap>(input, n, twiddles, output, log2n);
}

extern "C" AMBIFIX_API void ifftRadix4Stage_32x32_neon_noscale(int32_t *data, const int32_t *twiddles,
                                                               int32_t span, int32_t groups) {
  stage_entry<inverse_wrap>(data, twiddles, span, groups);
}

extern "C" AMBIFIX_API void ifftRadix2Stage_neon_noscale(int32_t *data, int32_t n) {
  radix2_entry<inverse_wrap>(data, n);
}

extern "C" AMBIFIX_API void rfftStage_32x32_neon(int32_t *buffer, int32_t N, const int32_t *twiddles,
                                                 int16_t stride) {
  if (!real_step_ok(N, stride)) return;
  kernels().split(buffer, N, twiddles, stride);
}

extern "C" AMBIFIX_API void rifftStage_32x32_neon(int32_t *buffer, int32_t N, const int32_t *twiddles,
                                                  int16_t stride) {
  if (!real_step_ok(N, stride)) return;
  // Slot 0 is the halving merge and slot 1 the wrapping one, so this entry pairs with the scaled
  // inverse stages and the noscale entry with the wrapping ones.
  kernels().merge[0](buffer, N, twiddles, stride);
}

extern "C" AMBIFIX_API void rifftStage_32x32_neon_noscale(int32_t *buffer, int32_t N, const int32_t *twiddles,
                                                          int16_t stride) {
  if (!real_step_ok(N, stride)) return;
  kernels().merge[1](buffer, N, twiddles, stride);
}
