/* Compiled as C99: every name of the 16-bit transforms, the sequential-twiddle stages and the
   packed butterflies links from the shared library. */
#include "ambifix/ambifix.h"

/* Calls the 16-bit transforms, then the separate stages on a 64-point buffer, then the butterflies
   on packed values, and returns a distinct non-zero code for the first result that differs. Most
   stage and butterfly calls have no result check, so for them the program shows only that they
   link and return. The buffers are static, so the twiddle arrays, which are not filled here, hold
   zeros. */
int main(void) {
  static int16_t d16[256];
  /* Room for 65 complex values: 64 points plus the one extra bin that a real spectrum needs. */
  static int32_t in[2 * 64 + 2], out[2 * 64 + 2];
  /* A radix-4 pass over 64 points has 16 butterflies, each with three complex twiddles, hence 6 *
     16 words. */
  static int16_t tw16[6 * 16];
  static int32_t tw32[6 * 16];
  int32_t c32[4] = {0, 0, 0, 0};
  int64_t c64[4] = {0, 0, 0, 0};
  int16_t e = 1;
  int i;
  for (i = 0; i < 256; ++i) d16[i] = (int16_t)((i % 5 - 2) * 100);
  for (i = 0; i < 2 * 64; ++i) in[i] = (i % 7 - 3) * 1000;

  c_fft(d16, 16, 3, 1);
  r_fft(d16, 16, 3, 1);
  fft1(d16, 256, 1, &e);
  /* e went in as 1, so -7 shows that the call wrote it. */
  if (e != -7) return 1;
  fft1r(d16, 256, 1, &e);
  if (e != -8) return 2;
  if (FFT16_COS_TABLE[0] != 32767 || FFT16_COS_TABLE[256] != -32767) return 3;

  fftRadix4Stage1(in, 64, tw16, out);
  fftRadix4Stage1_32x32(in, 64, tw32, out);
  fftRadix4Stage(out, tw16, 4, 4);
  fftRadix4Stage_32x32(out, tw32, 4, 4);
  fftRadix2Stage(out, 64);
  ifftRadix4Stage1(in, 64, tw16, out);
  ifftRadix4Stage1_32x32(in, 64, tw32, out);
  ifftRadix4Stage(out, tw16, 4, 4);
  ifftRadix4Stage_32x32(out, tw32, 4, 4);
  ifftRadix2Stage(out, 64);
  rfftStage(out, 64, tw16);
  rfftStage_32x32(out, 64, tw32);
  rifftStage(out, 64, tw16);
  rifftStage_32x32(out, 64, tw32);

  ButterflyRadix2Scaled(c32);
  ButterflyRadix4Scaled(c32);
  ifftButterflyRadix2(c32);
  ifftButterflyRadix4(c32);
  ButterflyRadix2_32x16(c64);
  ifftButterflyRadix2_32x16(c64);
  ButterflyRadix4_32x16(c64);
  ButterflyRadix2Scaled_32x16(c64);
  ifftButterflyRadix2Scaled_32x16(c64);
  ButterflyRadix4Scaled_32x16(c64);
  ifftButterflyRadix4_32x16(c64);
  ifftButterflyRadix4Scaled_32x16(c64);
  ifftButterflyRadix4Scaled_32x16_asm(c64);
  ifftButterflyRadix2Scaled_32x16_asm(c64);

  /* (3, -3) and (0, 0): the half-even butterfly gives (2, -2) twice, the truncating one (1, -2). */
  c64[0] = (int64_t)(((uint64_t)(uint32_t)-3 << 32) | 3u);
  c64[1] = 0;
  ifftButterflyRadix2Scaled_32x16_asm(c64);
  /* The low word is one lane and the high word the other. Halving by arithmetic shift rounds down:
     3 becomes 1 and -3 becomes -2. */
  if ((int32_t)(uint32_t)c64[0] != 1 || (int32_t)(c64[0] >> 32) != -2) return 4;

  if (L_cmult32x16(0, 0) != 0 || L_mac_cmult32x16(0, 0, 0) != 0 || L_cmult32x32r_asm(0, 0) != 0) return 5;
  /* The first averages, (2 + 4) / 2 = 3, and the second halves the difference, (6 - 2) / 2 = 2. */
  if (L_Vavg_asm(2, 4) != 3 || L_Vnavg_asm(6, 2) != 2) return 6;
  return 0;
}
