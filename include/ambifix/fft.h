/* ambifix: Fast Fourier transforms: 32-bit and 16-bit real and complex transforms and their stages. */
#ifndef AMBIFIX_FFT_H
#define AMBIFIX_FFT_H

#include "ambifix/api.h"

AMBIFIX_BEGIN_C

/* 32-bit transforms. Complex data are interleaved (re, im) int32 pairs; n counts complex points
   (16 to 1024, powers of two), N real samples (32 to 1024) used with stride 1024 / N. Input and
   output buffers are distinct. A real spectrum is N / 2 + 1 bins (N + 2 int32). */

/* Twiddle groups (TA, TB, TC) of the radix-4 stages, 256 groups of three complex values; Q31. */
AMBIFIX_API extern const int32_t FFT32X32_TWIDDLES[1536];
/* Real split and merge factors (sin, cos)(2 pi (j + 1) / 1024), j = 0 .. 255; Q31. */
AMBIFIX_API extern const int32_t RFFT32X32_TWIDDLES[512];

/* Forward complex DFT, unnormalised; Qn in, Qn out; Q31 twiddles rounded to nearest; saturates. */
AMBIFIX_API void cmplxfft32x32(const int32_t *input, int32_t n, const int32_t *twiddles, int32_t *output);
/* Inverse complex DFT scaled by 1/n; Qn in, Qn out; every butterfly addition halves (floor). */
AMBIFIX_API void cmplxifft32x32_scaled(const int32_t *input, int32_t n, const int32_t *twiddles, int32_t *output);
/* Inverse complex DFT, unnormalised; Qn in, Qn out; butterfly additions wrap modulo 2^32. */
AMBIFIX_API void cmplxifft32x32(const int32_t *input, int32_t n, const int32_t *twiddles, int32_t *output);
/* Forward real DFT of N samples into N/2 + 1 bins, unnormalised; Qn in, Qn out; saturates. */
AMBIFIX_API void Tulvek_rfft_32x32(const int32_t *input, int32_t N, const int32_t *fft_twiddles, const int32_t *rfft_twiddles, int16_t stride, int32_t *output);
/* Inverse real DFT scaled by 1/N; overwrites the input spectrum; Qn in, Qn out; halving. */
AMBIFIX_API void Tulvek_rifft_32x32_scaled(int32_t *input, int32_t N, const int32_t *fft_twiddles, const int32_t *rfft_twiddles, int16_t stride, int32_t *output);
/* Inverse real DFT times N (unscaled); overwrites the input spectrum; Qn in, Qn out; wraps. */
AMBIFIX_API void Tulvek_rifft_32x32(int32_t *input, int32_t N, const int32_t *fft_twiddles, const int32_t *rfft_twiddles, int16_t stride, int32_t *output);

/* Stages. Radix-4 stages do nothing for span or group count below 1 (or groups above 256), the
   first stage for n below 4 (or n not 2^log2n, or above 1024), the radix-2 stage for n below 2,
   the real steps for N below 2 or a stride that leaves the table. */

/* First forward radix-4 stage, input to output (bit-reversed groups); Qn in, Qn out; saturates. */
AMBIFIX_API void fftRadix4Stage1_32x32_neon(const int32_t *input, int32_t n, const int32_t *twiddles, int32_t *output, int32_t log2n);
/* Forward radix-4 stage in place, span L, G groups; Qn in, Qn out; saturates. */
AMBIFIX_API void fftRadix4Stage_32x32_neon(int32_t *data, const int32_t *twiddles, int32_t span, int32_t groups);
/* Final forward radix-2 stage in place on n points; Qn in, Qn out; saturates. */
AMBIFIX_API void fftRadix2Stage_neon(int32_t *data, int32_t n);
/* First inverse radix-4 stage, conjugate twiddles; Qn in, Qn out times 1/4; butterfly additions halve (floor). */
AMBIFIX_API void ifftRadix4Stage1_32x32_neon(const int32_t *input, int32_t n, const int32_t *twiddles, int32_t *output, int32_t log2n);
/* Inverse radix-4 stage in place; Qn in, Qn out times 1/4; butterfly additions halve (floor). */
AMBIFIX_API void ifftRadix4Stage_32x32_neon(int32_t *data, const int32_t *twiddles, int32_t span, int32_t groups);
/* Final inverse radix-2 stage in place; Qn in, Qn out times 1/2; halving (floor). */
AMBIFIX_API void ifftRadix2Stage_neon(int32_t *data, int32_t n);
/* First inverse radix-4 stage without scaling; Qn in, Qn out; butterfly additions wrap. */
AMBIFIX_API void ifftRadix4Stage1_32x32_neon_noscale(const int32_t *input, int32_t n, const int32_t *twiddles, int32_t *output, int32_t log2n);
/* Inverse radix-4 stage in place without scaling; Qn in, Qn out; butterfly additions wrap. */
AMBIFIX_API void ifftRadix4Stage_32x32_neon_noscale(int32_t *data, const int32_t *twiddles, int32_t span, int32_t groups);
/* Final inverse radix-2 stage in place without scaling; Qn in, Qn out; wraps. */
AMBIFIX_API void ifftRadix2Stage_neon_noscale(int32_t *data, int32_t n);
/* Real split in place: N/2-point spectrum of the packed signal to bins 0 .. N/2; Qn in, Qn out; saturates. */
AMBIFIX_API void rfftStage_32x32_neon(int32_t *buffer, int32_t N, const int32_t *twiddles, int16_t stride);
/* Real merge in place, inverse of the split; Qn in, Qn out times 1/2; halving (floor); saturates. */
AMBIFIX_API void rifftStage_32x32_neon(int32_t *buffer, int32_t N, const int32_t *twiddles, int16_t stride);
/* Real merge in place without the halving; Qn in, Qn out; the sums of the pair wrap. */
AMBIFIX_API void rifftStage_32x32_neon_noscale(int32_t *buffer, int32_t N, const int32_t *twiddles, int16_t stride);

AMBIFIX_END_C

#endif
