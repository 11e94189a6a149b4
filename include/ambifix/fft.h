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
AMBIFIX_API void cmplxifft32x32_scaled(const int32_t *input, int32_t n, const int32_t *twiddles,
                                       int32_t *output);
/* Inverse complex DFT, unnormalised; Qn in, Qn out; butterfly additions wrap modulo 2^32. */
AMBIFIX_API void cmplxifft32x32(const int32_t *input, int32_t n, const int32_t *twiddles, int32_t *output);
/* Forward real DFT of N samples into N/2 + 1 bins, unnormalised; Qn in, Qn out; saturates. */
AMBIFIX_API void Tulvek_rfft_32x32(const int32_t *input, int32_t N, const int32_t *fft_twiddles,
                                   const int32_t *rfft_twiddles, int16_t stride, int32_t *output);
/* Inverse real DFT scaled by 1/N; overwrites the input spectrum; Qn in, Qn out; halving. */
AMBIFIX_API void Tulvek_rifft_32x32_scaled(int32_t *input, int32_t N, const int32_t *fft_twiddles,
                                           const int32_t *rfft_twiddles, int16_t stride, int32_t *output);
/* Inverse real DFT times N (unscaled); overwrites the input spectrum; Qn in, Qn out; wraps. */
AMBIFIX_API void Tulvek_rifft_32x32(int32_t *input, int32_t N, const int32_t *fft_twiddles,
                                    const int32_t *rfft_twiddles, int16_t stride, int32_t *output);

/* Stages. Radix-4 stages do nothing for span or group count below 1 (or groups above 256, or
   span times groups above 2^26), the first stage for n below 4 (or n not 2^log2n, or above
   1024), the radix-2 stage for n below 2, the real steps for N below 2 or a stride that leaves
   the table. The transforms do nothing for sizes outside the supported set. */

/* First forward radix-4 stage, input to output (bit-reversed groups); Qn in, Qn out; saturates. */
AMBIFIX_API void fftRadix4Stage1_32x32_neon(const int32_t *input, int32_t n, const int32_t *twiddles,
                                            int32_t *output, int32_t log2n);
/* Forward radix-4 stage in place, span L, G groups; Qn in, Qn out; saturates. */
AMBIFIX_API void fftRadix4Stage_32x32_neon(int32_t *data, const int32_t *twiddles, int32_t span,
                                           int32_t groups);
/* Final forward radix-2 stage in place on n points; Qn in, Qn out; saturates. */
AMBIFIX_API void fftRadix2Stage_neon(int32_t *data, int32_t n);
/* First inverse radix-4 stage, conjugate twiddles; Qn in, Qn out times 1/4; butterfly additions halve (floor). */
AMBIFIX_API void ifftRadix4Stage1_32x32_neon(const int32_t *input, int32_t n, const int32_t *twiddles,
                                             int32_t *output, int32_t log2n);
/* Inverse radix-4 stage in place; Qn in, Qn out times 1/4; butterfly additions halve (floor). */
AMBIFIX_API void ifftRadix4Stage_32x32_neon(int32_t *data, const int32_t *twiddles, int32_t span,
                                            int32_t groups);
/* Final inverse radix-2 stage in place; Qn in, Qn out times 1/2; halving (floor). */
AMBIFIX_API void ifftRadix2Stage_neon(int32_t *data, int32_t n);
/* First inverse radix-4 stage without scaling; Qn in, Qn out; butterfly additions wrap. */
AMBIFIX_API void ifftRadix4Stage1_32x32_neon_noscale(const int32_t *input, int32_t n, const int32_t *twiddles,
                                                     int32_t *output, int32_t log2n);
/* Inverse radix-4 stage in place without scaling; Qn in, Qn out; butterfly additions wrap. */
AMBIFIX_API void ifftRadix4Stage_32x32_neon_noscale(int32_t *data, const int32_t *twiddles, int32_t span,
                                                    int32_t groups);
/* Final inverse radix-2 stage in place without scaling; Qn in, Qn out; wraps. */
AMBIFIX_API void ifftRadix2Stage_neon_noscale(int32_t *data, int32_t n);
/* Real split in place: N/2-point spectrum of the packed signal to bins 0 .. N/2; Qn in, Qn out; saturates. */
AMBIFIX_API void rfftStage_32x32_neon(int32_t *buffer, int32_t N, const int32_t *twiddles, int16_t stride);
/* Real merge in place, inverse of the split; Qn in, Qn out times 1/2; halving (floor); saturates. */
AMBIFIX_API void rifftStage_32x32_neon(int32_t *buffer, int32_t N, const int32_t *twiddles, int16_t stride);
/* Real merge in place without the halving; Qn in, Qn out; the sums of the pair wrap. */
AMBIFIX_API void rifftStage_32x32_neon_noscale(int32_t *buffer, int32_t N, const int32_t *twiddles,
                                               int16_t stride);

/* ---- 16-bit transforms, sequential-twiddle stages, packed butterflies ----------------------- */

/* 16-bit family: interleaved int16 (re, im) data transformed in place; size counts int16 words,
   powers of two from 4 to 256; the stage count is log2(size) - 1. Other sizes, and stage counts
   outside 0 .. log2(size) - 1, leave the data (and the exponent) untouched. */

/* Cosine table of the 16-bit family: entry i = cos(2 pi i / 512); Q15 (entry 256 is -32767). */
AMBIFIX_API extern const int16_t FFT16_COS_TABLE[512];

/* Complex DFT in place, bit-reversed reordering then radix-2 stages; forward (direction 1) is e^+ scaled by 1/P, inverse e^- unnormalised; Q15 in, Q15 out; wraps. */
AMBIFIX_API void c_fft(int16_t *data, int32_t size, int32_t stages, int32_t direction);
/* Real DFT in place of size samples, packed spectrum (word 0 bin 0, word 1 bin N/2); forward is e^+ scaled by 2/N; Q15 in, Q15 out; rounds half up. */
AMBIFIX_API void r_fft(int16_t *data, int32_t size, int32_t stages, int32_t direction);
/* c_fft with the stage count from size; exponent -stages forward, 0 inverse; Q15 in, Q15 out times 2^exponent. */
AMBIFIX_API void fft1(int16_t *data, int32_t size, int32_t direction, int16_t *exponent);
/* r_fft with the stage count from size; forward halves the input first, exponent -stages - 1; Q15 in, Q15 out times 2^exponent. */
AMBIFIX_API void fft1r(int16_t *data, int32_t size, int32_t direction, int16_t *exponent);

/* Stage building blocks on 32-bit complex data with the caller's twiddles read in order: Q15
   (int16 pairs, acting as t * 65536) or Q31 (_32x32). Radix-4 groups (TA, TB, TC) follow the
   rule of FFT32X32_TWIDDLES from group 0; the real steps read W_k = (sin, cos)(2 pi k / N),
   k = 1 .. N/4. Calls outside these sizes do nothing: first stages n a power of two >= 8,
   radix-4 stages span even >= 2 and group count >= 1, radix-2 stages n a multiple of 4 >= 4,
   real steps N a multiple of 8 >= 16. */

/* First forward radix-4 stage, bit-reversed input to output; Qn in, Qn out; Q15 twiddles; saturates. */
AMBIFIX_API void fftRadix4Stage1(const int32_t *input, int32_t n, const int16_t *twiddles, int32_t *output);
/* First forward radix-4 stage, bit-reversed input to output; Qn in, Qn out; Q31 twiddles; saturates. */
AMBIFIX_API void fftRadix4Stage1_32x32(const int32_t *input, int32_t n, const int32_t *twiddles,
                                       int32_t *output);
/* Forward radix-4 stage in place, span L, G groups; Qn in, Qn out; Q15 twiddles; saturates. */
AMBIFIX_API void fftRadix4Stage(int32_t *data, const int16_t *twiddles, int32_t span, int32_t groups);
/* Forward radix-4 stage in place, span L, G groups; Qn in, Qn out; Q31 twiddles; saturates. */
AMBIFIX_API void fftRadix4Stage_32x32(int32_t *data, const int32_t *twiddles, int32_t span, int32_t groups);
/* Forward radix-2 stage in place on n points; Qn in, Qn out; saturates. */
AMBIFIX_API void fftRadix2Stage(int32_t *data, int32_t n);
/* First inverse radix-4 stage, conjugate Q15 twiddles; Qn in, Qn out times 1/4; halving (floor). */
AMBIFIX_API void ifftRadix4Stage1(const int32_t *input, int32_t n, const int16_t *twiddles, int32_t *output);
/* First inverse radix-4 stage, conjugate Q31 twiddles; Qn in, Qn out times 1/4; halving (floor). */
AMBIFIX_API void ifftRadix4Stage1_32x32(const int32_t *input, int32_t n, const int32_t *twiddles,
                                        int32_t *output);
/* Inverse radix-4 stage in place, conjugate Q15 twiddles; Qn in, Qn out times 1/4; halving (floor). */
AMBIFIX_API void ifftRadix4Stage(int32_t *data, const int16_t *twiddles, int32_t span, int32_t groups);
/* Inverse radix-4 stage in place, conjugate Q31 twiddles; Qn in, Qn out times 1/4; halving (floor). */
AMBIFIX_API void ifftRadix4Stage_32x32(int32_t *data, const int32_t *twiddles, int32_t span, int32_t groups);
/* Inverse radix-2 stage in place on n points; Qn in, Qn out times 1/2; halving (floor). */
AMBIFIX_API void ifftRadix2Stage(int32_t *data, int32_t n);
/* Real split in place with Q15 factors W_k in order; Qn in, Qn out; saturates. */
AMBIFIX_API void rfftStage(int32_t *buffer, int32_t N, const int16_t *twiddles);
/* Real split in place with Q31 factors W_k in order; Qn in, Qn out; saturates. */
AMBIFIX_API void rfftStage_32x32(int32_t *buffer, int32_t N, const int32_t *twiddles);
/* Real merge in place with Q15 factors W_k in order; Qn in, Qn out times 1/2; halving (floor); saturates. */
AMBIFIX_API void rifftStage(int32_t *buffer, int32_t N, const int16_t *twiddles);
/* Real merge in place with Q31 factors W_k in order; Qn in, Qn out times 1/2; halving (floor); saturates. */
AMBIFIX_API void rifftStage_32x32(int32_t *buffer, int32_t N, const int32_t *twiddles);

/* Butterflies without twiddles, in place on two or four packed complex values (c32: int32
   words, c64: int64 values). */

/* Radix-2 on two c32: average and halved difference; Q15 in, Q15 out times 1/2; halves ties to even; saturates. */
AMBIFIX_API void ButterflyRadix2Scaled(int32_t *x);
/* Radix-4 on four c32, both levels averaged; Q15 in, Q15 out times 1/4; halves ties to even; saturates. */
AMBIFIX_API void ButterflyRadix4Scaled(int32_t *x);
/* Radix-2 on two c32: sum and difference; Q15 in, Q15 out; saturates. */
AMBIFIX_API void ifftButterflyRadix2(int32_t *x);
/* Inverse radix-4 on four c32; Q15 in, Q15 out; saturates. */
AMBIFIX_API void ifftButterflyRadix4(int32_t *x);
/* Radix-2 on two c64: sum and difference; Q31 in, Q31 out; saturates. */
AMBIFIX_API void ButterflyRadix2_32x16(int64_t *x);
/* Radix-2 on two c64 (same as ButterflyRadix2_32x16); Q31 in, Q31 out; saturates. */
AMBIFIX_API void ifftButterflyRadix2_32x16(int64_t *x);
/* Forward radix-4 on four c64; Q31 in, Q31 out; saturates. */
AMBIFIX_API void ButterflyRadix4_32x16(int64_t *x);
/* Radix-2 on two c64, halved sum and difference; Q31 in, Q31 out times 1/2; halves ties to even; saturates. */
AMBIFIX_API void ButterflyRadix2Scaled_32x16(int64_t *x);
/* Radix-2 on two c64 (same as ButterflyRadix2Scaled_32x16); Q31 in, Q31 out times 1/2; halves ties to even; saturates. */
AMBIFIX_API void ifftButterflyRadix2Scaled_32x16(int64_t *x);
/* Forward radix-4 on four c64, both levels halved; Q31 in, Q31 out times 1/4; halves ties to even; saturates. */
AMBIFIX_API void ButterflyRadix4Scaled_32x16(int64_t *x);
/* Inverse radix-4 on four c64; Q31 in, Q31 out; saturates. */
AMBIFIX_API void ifftButterflyRadix4_32x16(int64_t *x);
/* Inverse radix-4 on four c64, both levels halved; Q31 in, Q31 out times 1/4; halves ties to even; saturates. */
AMBIFIX_API void ifftButterflyRadix4Scaled_32x16(int64_t *x);
/* Inverse radix-4 on four c64, both levels halved; Q31 in, Q31 out times 1/4; halving truncates (floor); saturates. */
AMBIFIX_API void ifftButterflyRadix4Scaled_32x16_asm(int64_t *x);
/* Radix-2 on two c64, halved sum and difference; Q31 in, Q31 out times 1/2; halving truncates (floor); saturates. */
AMBIFIX_API void ifftButterflyRadix2Scaled_32x16_asm(int64_t *x);

/* Complex products and averages of c64 values (w a c32). */

/* a times w from exact products and sums; Q31 a, Q15 w in, Q31 out; rounds half up; saturates. */
AMBIFIX_API int64_t L_cmult32x16(int64_t a, int32_t w);
/* acc plus a times w, each product rounded and each sum saturated; Q31 a, acc, Q15 w in, Q31 out; rounds half up. */
AMBIFIX_API int64_t L_mac_cmult32x16(int64_t acc, int64_t a, int32_t w);
/* a times b with rounded products, final sums wrapping; Q31 in (|a| parts below 2^30), Q31 out; rounds half up. */
AMBIFIX_API int64_t L_cmult32x32r_asm(int64_t a, int64_t b);
/* (a + b) / 2 per part; Q31 in, Q31 out; truncates (floor). */
AMBIFIX_API int64_t L_Vavg_asm(int64_t a, int64_t b);
/* (a - b) / 2 per part; Q31 in, Q31 out; truncates (floor); saturates. */
AMBIFIX_API int64_t L_Vnavg_asm(int64_t a, int64_t b);

AMBIFIX_END_C

#endif
