// ambifix-render with a head of its own: --sofa and --sh-hrir render through the sets made from
// the file, --hrtf-report prints their figures, and every unusable file ends the run with one
// line and exit code 2 before any output exists.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "scene.h"
#include "tool_run.h"

namespace fs = std::filesystem;

namespace {

using render_test::read_stereo;
using render_test::run;
using ToolRun = render_test::RunResult;

std::string file(const std::string &name) { return std::string(AMBIFIX_HRTF_TEST_FILES) + "/" + name; }

class HrtfFiles : public render_test::ToolDir {
 protected:
  void SetUp() override {
    ToolDir::SetUp();
    // Noise as an order-4 plane wave from the left (azimuth 90), 0.25 s, at 48 and 44.1 kHz.
    write_left("left.wav", 48000);
    write_left("left44.wav", 44100);
  }
  void write_left(const std::string &name, int rate) {
    const auto y = ambifix_render::sn3d_harmonics(4, M_PI / 2, 0);
    std::mt19937 g(3);
    std::normal_distribution<double> d(0, 0.1);
    const size_t frames = static_cast<size_t>(rate / 4);
    std::vector<double> data(frames * 25);
    for (size_t n = 0; n < frames; ++n) {
      const double s = d(g);
      for (int c = 0; c < 25; ++c) data[n * 25 + c] = s * y[c];
    }
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 25;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *f = sf_open(path(name).c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_writef_double(f, data.data(), static_cast<sf_count_t>(frames));
    sf_close(f);
  }
};

using Ears = render_test::Stereo;

Ears read_ears(const std::string &name) { return read_stereo(name); }

double energy(const std::vector<double> &x) {
  double s = 0;
  for (double v : x) s += v * v;
  return s;
}

// Below 1.5 kHz (a windowed-sinc low-pass of 129 taps), where the interaural delay is defined.
std::vector<double> low_pass(const std::vector<double> &x) {
  const int half = 64;
  const double fc = 1500.0 / 48000.0;
  std::vector<double> h(2 * half + 1);
  for (int k = -half; k <= half; ++k) {
    const double sinc = k == 0 ? 2 * fc : std::sin(2 * M_PI * fc * k) / (M_PI * k);
    h[k + half] = sinc * (0.54 + 0.46 * std::cos(M_PI * k / half));
  }
  std::vector<double> y(x.size(), 0.0);
  for (size_t n = 0; n < x.size(); ++n)
    for (int k = -half; k <= half; ++k) {
      const long i = static_cast<long>(n) - k;
      if (i >= 0 && i < static_cast<long>(x.size())) y[n] += h[k + half] * x[static_cast<size_t>(i)];
    }
  return y;
}

// Lag (samples) at which the right ear's low band best matches the left's, within +-48:
// positive when the left ear leads.
int lag_of_right(const Ears &e) {
  const auto l = low_pass(e.l), r = low_pass(e.r);
  int best = 0;
  double top = -1e300;
  for (int lag = -48; lag <= 48; ++lag) {
    double s = 0;
    for (size_t n = 100; n + 100 < l.size(); ++n) s += l[n] * r[n + lag];
    if (s > top) top = s, best = lag;
  }
  return best;
}

}  // namespace

TEST_F(HrtfFiles, SofaAndShHrirSetsRenderASourceOnTheLeft) {
  const ToolRun plain = run(path("left.wav") + " -o " + path("plain.wav") + " --bits 32f");
  ASSERT_EQ(plain.code, 0) << plain.output;
  const Ears base = read_ears(path("plain.wav"));
  for (const std::string &opt : {"--sofa " + file("sparse.sofa"), "--sh-hrir " + file("sphere_sh3.wav")}) {
    const ToolRun r = run(path("left.wav") + " -o " + path("own.wav") + " --bits 32f " + opt);
    ASSERT_EQ(r.code, 0) << opt << "\n" << r.output;
    const Ears e = read_ears(path("own.wav"));
    ASSERT_EQ(e.l.size(), base.l.size()) << opt;
    // The near ear is louder and earlier (KEMAR and the rigid sphere alike).
    EXPECT_GT(10 * std::log10(energy(e.l) / energy(e.r)), 3.0) << opt;
    const int lag = lag_of_right(e);
    EXPECT_GE(lag, 26) << opt;  // 0.54 .. 0.83 ms: KEMAR's 0.65 ms and the sphere's 0.7 ms
    EXPECT_LE(lag, 40) << opt;
    // The file's sets are used, not the built-in ones.
    double diff = 0;
    for (size_t n = 0; n < e.l.size(); ++n) diff += std::pow(e.l[n] - base.l[n], 2);
    EXPECT_GT(diff, 1e-4 * energy(base.l)) << opt;
  }
}

// At 44.1 kHz the engine runs at the input's rate with the file's sets converted to it.
TEST_F(HrtfFiles, SofaSetsRenderA441kHzInputToo) {
  const ToolRun r =
      run(path("left44.wav") + " -o " + path("own44.wav") + " --bits 32f --sofa " + file("sparse.sofa"));
  ASSERT_EQ(r.code, 0) << r.output;
  const Ears e = read_ears(path("own44.wav"));
  ASSERT_GT(e.l.size(), 11000u);
  EXPECT_GT(10 * std::log10(energy(e.l) / energy(e.r)), 3.0);
  const int lag = lag_of_right(e);  // at 48 kHz
  EXPECT_GE(lag, 26);
  EXPECT_LE(lag, 40);
}

TEST_F(HrtfFiles, ReportPrintsFourOrdersAndTheDeviations) {
  const ToolRun r = run("--sofa " + file("sparse.sofa") + " --hrtf-report");
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("grid: 50 directions"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("sample rate: 44100 Hz, resampled to 48000 Hz"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("ears: both measured"), std::string::npos) << r.output;
  std::istringstream lines(r.output);
  int rows = 0;
  for (std::string line; std::getline(lines, line);) {
    int order;
    double lsd, ild, itd;
    if (std::sscanf(line.c_str(), " %d %lf %lf %lf", &order, &lsd, &ild, &itd) == 4) {
      ++rows;
      EXPECT_EQ(order, rows);
      EXPECT_GT(lsd, 0.0);
      EXPECT_LT(lsd, 4.0) << line;
      EXPECT_LT(ild, 2.0) << line;
      EXPECT_LT(itd, 200.0) << line;
    }
  }
  EXPECT_EQ(rows, 4) << r.output;
  // With a render the report follows the summary; long responses are cut with a warning.
  const ToolRun cut =
      run(path("left.wav") + " -o " + path("cut.wav") + " --hrtf-report --sofa " + file("bad_long.sofa"));
  ASSERT_EQ(cut.code, 0) << cut.output;
  EXPECT_NE(cut.output.find("warning: " + file("bad_long.sofa") + ": responses of 8192 samples"),
            std::string::npos)
      << cut.output;
  EXPECT_NE(cut.output.find("samples are cut"), std::string::npos) << cut.output;
  EXPECT_NE(cut.output.find("HRTF report for"), std::string::npos) << cut.output;
  const ToolRun sh = run("--sh-hrir " + file("sphere_sh2_both.wav") + " --hrtf-report");
  ASSERT_EQ(sh.code, 0) << sh.output;
  EXPECT_NE(sh.output.find("grid: 600 directions"), std::string::npos) << sh.output;
  EXPECT_NE(sh.output.find("ears: both measured"), std::string::npos) << sh.output;
}

TEST_F(HrtfFiles, UnusableFilesEndTheRunWithOneLineAndCode2) {
  const struct {
    std::string option, says;
  } cases[] = {
      {"--sofa " + file("bad_text.sofa"), "not a SOFA file"},
      {"--sofa " + file("bad_convention.sofa"), "SOFA convention 'GeneralFIR' is not supported"},
      {"--sofa " + file("bad_one_receiver.sofa"), "one receiver"},
      {"--sofa " + file("bad_nan.sofa"), "NaN or infinite value"},
      {"--sofa " + file("bad_inf.sofa"), "NaN or infinite value"},
      {"--sofa " + file("bad_few.sofa"), "20 directions; the order-4 fit needs at least 25"},
      {"--sofa " + file("bad_zero.sofa"), "is all zero"},
      {"--sofa " + file("bad_dims.sofa"), "inconsistent dimensions"},
      {"--sofa " + std::string(AMBIFIX_HRTF_TEST_SOURCE) + "/damaged.sofa", "not a readable SOFA file"},
      {"--sofa " + file("missing.sofa"), "cannot read"},
      {"--sh-hrir " + file("bad_channels.wav"), "5 channels"},
      {"--sh-hrir " + file("bad_silent_w.wav"), "is all zero"},
      {"--sh-hrir " + file("kemar44.sofa"), "cannot read as a sound file"},
      {"--sofa " + file("sparse.sofa") + " --sh-hrir " + file("sphere_sh3.wav"), "exclude each other"},
      {"--hrtf-report", "--hrtf-report needs --sofa or --sh-hrir"},
  };
  for (const auto &c : cases) {
    const ToolRun r = run(path("left.wav") + " -o " + path("out.wav") + " " + c.option);
    EXPECT_EQ(r.code, 2) << c.option << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.option << "\n" << r.output;
    EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << c.option << "\n" << r.output;
    EXPECT_EQ(r.output.rfind("ambifix-render: ", 0), 0u) << r.output;
    EXPECT_FALSE(fs::exists(path("out.wav"))) << c.option;
  }
}
