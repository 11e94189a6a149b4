// SH-HRIR sets: channel layouts, the right ear by symmetry, the rendering on the dense grid
// against numpy's, the harmonics against their closed forms, and the refusals.
#include <gtest/gtest.h>
#include <mysofa.h>
#include <sndfile.h>

#include <cmath>
#include <string>

#include "files.h"
#include "hrtf/harmonics.h"
#include "hrtf/sh_hrir.h"
#include "hrtf/sofa.h"

using namespace ambifix::hrtf;
using ambifix_test::file_bytes;
using ambifix_test::hrtf_file;

namespace {

// A file's samples as libsndfile reads them: [frame][channel].
std::vector<float> samples(const std::string &path, SF_INFO *info) {
  // sf_open fills info from the file's header, so the buffer can be sized only after this call.
  SNDFILE *f = sf_open(path.c_str(), SFM_READ, info);
  EXPECT_NE(f, nullptr) << path;
  std::vector<float> v(static_cast<size_t>(info->frames * info->channels));
  // The count is in frames, not floats: a 16-channel file delivers 16 values per frame, stored
  // next to each other.
  sf_readf_float(f, v.data(), info->frames);
  sf_close(f);
  return v;
}

}  // namespace

// Checks the harmonics twice: pointwise against formulas up to degree 2, then by integrating their
// products over the sphere up to degree 4, which would show a wrong scale or a mixed-up channel in
// the higher degrees as well.
TEST(ShHarmonics, MatchTheClosedFormsAndAreSn3dOrthogonal) {
  const double r3 = std::sqrt(3.0) / 2;
  for (double az : {0.0, 0.7, -2.1, 3.0})
    for (double el : {0.0, 0.4, -1.2, 1.5707}) {
      const auto y = sn3d_harmonics(2, az, el);
      const double ce = std::cos(el), se = std::sin(el);
      // Channel l*l + l + m holds degree l and order m, so the sine terms (m < 0) come before the
      // zonal one and the cosine terms after it: 4 and 5 are sines, 6 is zonal, 7 and 8 are
      // cosines.
      const double want[9] = {1,
                              std::sin(az) * ce,
                              se,
                              std::cos(az) * ce,
                              r3 * std::sin(2 * az) * ce * ce,
                              r3 * std::sin(az) * std::sin(2 * el),
                              0.5 * (3 * se * se - 1),
                              r3 * std::cos(az) * std::sin(2 * el),
                              r3 * std::cos(2 * az) * ce * ce};
      for (int c = 0; c < 9; ++c) EXPECT_NEAR(y[c], want[c], 1e-12) << c << " " << az << " " << el;
    }
  // Over the sphere SN3D harmonics of degree l have power 1 / (2l + 1) and are orthogonal
  // (midpoint rule in elevation, 2 x 64 points in azimuth: exact for these degrees).
  const int n = 25, ne = 400, na = 128;
  // A flat 25 x 25 matrix, one row and column for each of the (4+1)^2 channels.
  std::vector<double> gram(n * n, 0.0);
  double area = 0;
  for (int i = 0; i < ne; ++i) {
    const double el = -M_PI / 2 + (i + 0.5) * M_PI / ne;
    // The solid angle of one grid cell. The cosine shrinks the cells towards the poles, without
    // which the rings there would count far too much.
    const double w = std::cos(el) * (M_PI / ne) * (2 * M_PI / na);
    for (int j = 0; j < na; ++j) {
      const auto y = sn3d_harmonics(4, j * 2 * M_PI / na, el);
      // The summed weights stand in for 4 pi, so the small error of the midpoint rule largely
      // cancels in the division below.
      area += w;
      for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) gram[a * n + b] += w * y[a] * y[b];
    }
  }
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) {
      // Channel to degree. The added half keeps perfect squares from rounding down: 4 gives
      // sqrt(4.5) = 2.12, so 2, while 3 gives 1.87, so 1.
      const int l = static_cast<int>(std::sqrt(a + 0.5));
      EXPECT_NEAR(gram[a * n + b] / area, a == b ? 1.0 / (2 * l + 1) : 0.0, 2e-5) << a << " " << b;
    }
  // Mirroring left and right negates the azimuth, which flips just the sine channels: 1, 4 and 5
  // up to degree 2.
  const double signs[9] = {1, -1, 1, 1, -1, -1, 1, 1, 1};
  for (int c = 0; c < 9; ++c) EXPECT_EQ(mirror_sign(c), signs[c]) << c;
}

TEST(ShHrirLoad, LeftEarFileAndItsMirror) {
  SF_INFO info{};
  const auto raw = samples(hrtf_file("sphere_sh3.wav"), &info);
  const ShHrirs s = load_sh_hrir(hrtf_file("sphere_sh3.wav"));
  EXPECT_EQ(s.order, 3);
  EXPECT_FALSE(s.both_ears);
  EXPECT_EQ(s.rate, 48000.0);
  // Must hold before the loops, since taps is both the stride into filters and the bound for
  // indexing raw.
  ASSERT_EQ(s.taps, static_cast<size_t>(info.frames));
  for (int c = 0; c < 16; ++c)
    for (size_t t = 0; t < s.taps; ++t) {
      // The file interleaves channels while filters keeps each channel's taps together. Float to
      // double loses nothing, so exact equality is right.
      ASSERT_EQ(s.filters[c * s.taps + t], double(raw[t * 16 + c]));
      // The zonal channel of degree l sits at l*l + l. Channel 4 has l = 2 and 4 < 6, so it flips;
      // channel 6 does not.
      const int l = static_cast<int>(std::sqrt(c + 0.5));
      const double sign = c < l * l + l ? -1.0 : 1.0;  // sin(m az) channels flip for the right ear
      ASSERT_EQ(s.filters[(16 + c) * s.taps + t], sign * raw[t * 16 + c]);
    }
}

// 18 channels are two sets of (2+1)^2 = 9, so both halves must come straight from the file with no
// mirroring, and the rate stays at 44100.
TEST(ShHrirLoad, BothEarsFileAtItsOwnRate) {
  SF_INFO info{};
  const auto raw = samples(hrtf_file("sphere_sh2_both.wav"), &info);
  const auto bytes = file_bytes(hrtf_file("sphere_sh2_both.wav"));
  const ShHrirs s = load_sh_hrir_data(bytes.data(), bytes.size(), "both");
  EXPECT_EQ(s.order, 2);
  EXPECT_TRUE(s.both_ears);
  EXPECT_EQ(s.rate, 44100.0);
  for (int c = 0; c < 18; ++c)
    for (size_t t = 0; t < s.taps; ++t) ASSERT_EQ(s.filters[c * s.taps + t], double(raw[t * 18 + c]));
}

TEST(ShHrirLoad, RenderingOnTheDenseGridMatchesNumpys) {
  const Hrirs got = render_sh_hrirs(load_sh_hrir(hrtf_file("sphere_sh3.wav")), "sh3");
  const Hrirs want = load_sofa(hrtf_file("sphere_sh3_grid.sofa"));
  ASSERT_EQ(got.azimuth_deg.size(), kDenseDirections);
  ASSERT_EQ(want.azimuth_deg.size(), kDenseDirections);
  // The responses are compared by flat index below, which lines up only if both sets have the same
  // length and direction order.
  ASSERT_EQ(got.taps, want.taps);
  for (size_t d = 0; d < kDenseDirections; ++d) {
    // remainder brings the difference into -180 to 180, so 359.99999 against 0.00001 counts as
    // 0.00002 degrees apart and not almost 360.
    EXPECT_NEAR(std::remainder(got.azimuth_deg[d] - want.azimuth_deg[d], 360.0), 0.0, 1e-4) << d;
    EXPECT_NEAR(got.elevation_deg[d], want.elevation_deg[d], 1e-4) << d;
  }
  // The error is measured against the peak of the whole set, as a ratio per sample would blow up
  // where the reference is close to zero.
  double worst = 0, peak = 0;
  for (size_t i = 0; i < got.ir.size(); ++i) {
    worst = std::max(worst, std::fabs(got.ir[i] - want.ir[i]));
    peak = std::max(peak, std::fabs(want.ir[i]));
  }
  EXPECT_LT(worst, 1e-6 * peak);  // the file's filters are float
  EXPECT_GT(peak, 0.5);
}

TEST(ShHrirLoad, UnusableFilesAreRefusedWithOneLine) {
  const struct {
    const char *file, *says;
  } cases[] = {
      {"bad_text.wav", "cannot read as a sound file"},
      {"bad_channels.wav", "5 channels; an SH-HRIR set has (N+1)^2 channels"},
      {"bad_silent_w.wav", "the omnidirectional filter (channel 0) is all zero"},
      {"bad_nan.wav", "NaN or infinite value in channel 4, sample 7"},
      {"kemar44.sofa", "cannot read as a sound file"},
  };
  // Each message must start with the path, contain the expected reason and hold no line break.
  // Five channels fail because 5 is not a square.
  for (const auto &c : cases) {
    const std::string path = hrtf_file(c.file);
    try {
      load_sh_hrir(path);
      ADD_FAILURE() << c.file << " was accepted";
    } catch (const Error &e) {
      const std::string what = e.what();
      // rfind with position 0 can match only at the very start, which makes it a prefix test.
      EXPECT_EQ(what.rfind(path + ": ", 0), 0u) << what;
      EXPECT_NE(what.find(c.says), std::string::npos) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
  const auto junk = file_bytes(hrtf_file("bad_text.wav"));
  EXPECT_THROW(load_sh_hrir_data(junk.data(), junk.size(), "junk"), Error);
}
