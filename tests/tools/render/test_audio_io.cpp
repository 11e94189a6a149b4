// File samples to engine samples: rounding, clipping and non-finite values against a plain
// double model; output codes against the same.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "audio_io.h"

using namespace ambifix_render;

namespace {

// x * scale rounded half away from zero, within [-2^31, 2^31 - 1]; NaN and infinities are 0.
template <typename T>
int32_t model(T x, double scale) {
  if (!std::isfinite(x)) return 0;
  const long double v = std::round(static_cast<long double>(x) * scale);
  return static_cast<int32_t>(std::clamp(v, -2147483648.0L, 2147483647.0L));
}

TEST(AudioIo, FloatSamplesRoundHalfAwayClipAndSilenceNonFinite) {
  std::vector<float> in;
  const float lsb = 0x1.0p-31f;
  for (float e : {0.0f,
                  -0.0f,
                  0.5f * lsb,
                  -0.5f * lsb,
                  1.5f * lsb,
                  -2.5f * lsb,
                  0x1.fffffep-33f,
                  -0x1.fffffep-33f,
                  1e-40f,
                  0x1.000002p-8f,
                  -0x1.000002p-8f,
                  0x1.000006p-8f,
                  0.99999994f,
                  -0.99999994f,
                  1.0f,
                  -1.0f,
                  1.5f,
                  -7.0f,
                  std::numeric_limits<float>::quiet_NaN(),
                  std::numeric_limits<float>::infinity(),
                  -std::numeric_limits<float>::infinity(),
                  std::numeric_limits<float>::max()})
    in.push_back(e);
  std::mt19937 g(3);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  while (in.size() % 25 != 0 || in.size() < 2500) in.push_back(d(g) * (in.size() % 3 == 0 ? 0.001f : 1.0f));
  for (double scale : {2147483648.0, 1073741824.0}) {
    std::vector<int32_t> out(in.size());
    InputStats st;
    double peak = 0;
    to_engine(in.data(), 25, 25, static_cast<int>(in.size() / 25), nullptr, &scale, out.data(), &st, &peak);
    int64_t want_bad = 0, want_over = 0;
    double want_peak = 0;
    for (size_t i = 0; i < in.size(); ++i) {
      EXPECT_EQ(out[i], model(in[i], scale)) << "x = " << in[i] << " scale " << scale;
      want_bad += !std::isfinite(in[i]);
      want_over += std::isfinite(in[i]) && std::fabs(in[i] * scale) > 2147483648.0;
      want_peak = std::max(want_peak, std::fabs(static_cast<double>(model(in[i], scale))) / 2147483648.0);
    }
    EXPECT_EQ(st.nonfinite, want_bad);
    EXPECT_EQ(st.over, want_over);
    EXPECT_EQ(peak, want_peak);
  }
}

TEST(AudioIo, DoubleSamplesRoundExactlyAtEveryEdge) {
  const double lsb = 0x1.0p-31;
  std::vector<double> in = {0.5 * lsb,
                            -0.5 * lsb,
                            0x1.fffffffffffffp-33,
                            -0x1.fffffffffffffp-33,
                            2.5 * lsb,
                            1.0,
                            -1.0,
                            1.0 - 0.5 * lsb,
                            1.0 - 0.75 * lsb,
                            -1.0 - 0.25 * lsb,
                            -1.0 - 0.75 * lsb,
                            3.0,
                            std::numeric_limits<double>::quiet_NaN(),
                            -std::numeric_limits<double>::infinity()};
  std::mt19937 g(5);
  std::uniform_real_distribution<double> d(-1.2, 1.2);
  while (in.size() < 1000) in.push_back(d(g));
  std::vector<int32_t> out(in.size());
  InputStats st;
  double peak = 0;
  const double scale = 2147483648.0;
  to_engine(in.data(), 1, 1, static_cast<int>(in.size()), nullptr, &scale, out.data(), &st, &peak);
  for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(out[i], model(in[i], scale)) << "x = " << in[i];
  EXPECT_EQ(st.nonfinite, 2);
  EXPECT_EQ(peak, 1.0) << "-1.0 reaches -2^31";
}

TEST(AudioIo, ChannelMapAndScalePerChannel) {
  // Two frames of 4 file channels taken in the order 2, 0, 3, 1 with factors 1, 2, 0.5, -1.
  const float in[8] = {0.1f, 0.2f, 0.3f, 0.4f, -0.1f, -0.2f, -0.3f, -0.4f};
  const int index[4] = {2, 0, 3, 1};
  const double scale[4] = {2147483648.0, 2 * 2147483648.0, 0.5 * 2147483648.0, -2147483648.0};
  int32_t out[8];
  InputStats st;
  double peak = 0;
  to_engine(in, 4, 4, 2, index, scale, out, &st, &peak);
  for (int f = 0; f < 2; ++f)
    for (int c = 0; c < 4; ++c)
      EXPECT_EQ(out[f * 4 + c], model(in[f * 4 + index[c]], scale[c])) << f << " " << c;
}

TEST(AudioIo, CodesRoundAndClipAndDitherStaysWithinACode) {
  const std::vector<double> v = {0.0, 0.5 / 32768, -0.5 / 32768, 1.49 / 32768,   0.999,
                                 1.2, -1.0,        -1.5,         32767.5 / 32768};
  Quantiser plain(16, false);
  std::vector<int32_t> codes(v.size());
  plain.to_codes(v.data(), static_cast<int>(v.size()), codes.data());
  const int32_t want[] = {0, 1, 0, 1, 32735, 32767, -32768, -32768, 32767};  // floor(x + 0.5)
  for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(codes[i], want[i] * 65536) << v[i];
  EXPECT_EQ(plain.clipped(), 3) << "1.2, -1.5 and the half code past the top";
  Quantiser dithered(16, true);
  std::vector<double> ramp(20000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = (static_cast<double>(i) - 10000) / 3e6;
  std::vector<int32_t> dc(ramp.size());
  dithered.to_codes(ramp.data(), static_cast<int>(ramp.size()), dc.data());
  for (size_t i = 0; i < ramp.size(); ++i) EXPECT_LE(std::fabs(dc[i] / 65536.0 - ramp[i] * 32768), 1.5) << i;
  EXPECT_EQ(dithered.clipped(), 0);
}

}  // namespace
