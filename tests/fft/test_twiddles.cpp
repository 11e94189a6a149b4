// Every entry of the two twiddle tables against its rule, recomputed in long double.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>

#include "ambifix/fft.h"

namespace {

using CL = std::complex<long double>;
constexpr long double kTwoPi = 6.283185307179586476925286766559005768L;

// Negative values scale by 2^31, the others by 2^31 - 1; both round half up.
int32_t q31(long double v) {
  const long double s = v < 0 ? 2147483648.0L : 2147483647.0L;
  return static_cast<int32_t>(std::floor(v * s + 0.5L));
}

CL e(long double turns) { return {std::cos(kTwoPi * turns), -std::sin(kTwoPi * turns)}; }

// Base-2 radical inverse: the bits of g mirrored behind the binary point.
long double radical_inverse(unsigned g) {
  long double r = 0, f = 0.5L;
  for (; g != 0; g >>= 1, f /= 2)
    if (g & 1u) r += f;
  return r;
}

TEST(FftTwiddles, RadixFourGroupsFollowTheirRule) {
  const CL minus_i{0, -1};
  for (unsigned g = 0; g < 256; ++g) {
    const long double t = radical_inverse(g) / 4;
    const CL want[3] = {minus_i * e(t), e(2 * t), minus_i * e(3 * t)};
    for (int q = 0; q < 3; ++q) {
      EXPECT_EQ(FFT32X32_TWIDDLES[6 * g + 2 * q], q31(want[q].real()))
          << "group " << g << " factor " << q << " re";
      EXPECT_EQ(FFT32X32_TWIDDLES[6 * g + 2 * q + 1], q31(want[q].imag()))
          << "group " << g << " factor " << q << " im";
    }
  }
}

TEST(FftTwiddles, RealFactorsFollowTheirRule) {
  for (int j = 0; j < 256; ++j) {
    const long double a = kTwoPi * (j + 1) / 1024;
    EXPECT_EQ(RFFT32X32_TWIDDLES[2 * j], q31(std::sin(a))) << "entry " << j;
    EXPECT_EQ(RFFT32X32_TWIDDLES[2 * j + 1], q31(std::cos(a))) << "entry " << j;
  }
}

TEST(FftTwiddles, PublishedAnchors) {
  // Group 0 is (-i, 1, -i); group 1 is (-i e(1/8), -i, -i e(3/8)); the last real factor is (1, 0).
  const int32_t g0[6] = {0, INT32_MIN, INT32_MAX, 0, 0, INT32_MIN};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(FFT32X32_TWIDDLES[i], g0[i]) << i;
  const int32_t h = 1518500250;  // 2^31 / sqrt 2, rounded: -h for negatives, h - 1 for positives
  const int32_t g1[6] = {-h, -h, 0, INT32_MIN, -h, h - 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(FFT32X32_TWIDDLES[6 + i], g1[i]) << i;
  EXPECT_EQ(RFFT32X32_TWIDDLES[510], INT32_MAX);
  EXPECT_EQ(RFFT32X32_TWIDDLES[511], 0);
  EXPECT_EQ(RFFT32X32_TWIDDLES[2 * 127], q31(std::sqrt(0.5L)));  // 45 degrees
}

}  // namespace
