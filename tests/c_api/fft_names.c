/* Compiled as C99: every name of the 32-bit transform family links from the shared library. */
#include <string.h>

#include "ambifix/ambifix.h"

int main(void) {
  static int32_t in[2 * 64 + 2], out[2 * 64 + 2], freq[66];
  const int32_t *tw = FFT32X32_TWIDDLES, *rtw = RFFT32X32_TWIDDLES;
  int i;
  for (i = 0; i < 2 * 64; ++i) in[i] = (i % 7 - 3) * 1000;
  cmplxfft32x32(in, 64, tw, out);
  cmplxifft32x32_scaled(in, 64, tw, out);
  cmplxifft32x32(in, 64, tw, out);
  Tulvek_rfft_32x32(in, 64, tw, rtw, 16, freq);
  Tulvek_rifft_32x32_scaled(freq, 64, tw, rtw, 16, out);
  Tulvek_rifft_32x32(freq, 64, tw, rtw, 16, out);
  fftRadix4Stage1_32x32_neon(in, 64, tw, out, 6);
  fftRadix4Stage_32x32_neon(out, tw, 4, 4);
  fftRadix2Stage_neon(out, 64);
  ifftRadix4Stage1_32x32_neon(in, 64, tw, out, 6);
  ifftRadix4Stage_32x32_neon(out, tw, 4, 4);
  ifftRadix2Stage_neon(out, 64);
  ifftRadix4Stage1_32x32_neon_noscale(in, 64, tw, out, 6);
  ifftRadix4Stage_32x32_neon_noscale(out, tw, 4, 4);
  ifftRadix2Stage_neon_noscale(out, 64);
  rfftStage_32x32_neon(out, 64, rtw, 16);
  rifftStage_32x32_neon(out, 64, rtw, 16);
  rifftStage_32x32_neon_noscale(out, 64, rtw, 16);

  /* A round trip through the real transforms returns the signal within a few units. */
  Tulvek_rfft_32x32(in, 64, tw, rtw, 16, freq);
  Tulvek_rifft_32x32_scaled(freq, 64, tw, rtw, 16, out);
  for (i = 0; i < 64; ++i)
    if (out[i] - in[i] > 4 || in[i] - out[i] > 4) return 1;
  if (FFT32X32_TWIDDLES[2] != 2147483647 || RFFT32X32_TWIDDLES[510] != 2147483647) return 2;
  return 0;
}
