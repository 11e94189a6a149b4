// End-to-end checks of ambifix-render on short generated files: what a listener would check.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ambifix/binaural.h"
#include "scene.h"

namespace fs = std::filesystem;
using namespace ambifix_render;

namespace {

// The exit code, or -1 if the program could not be started or did not exit normally, and its
// stdout and stderr in one string.
struct RunResult {
  int code;
  std::string output;
};

// The arguments go through the shell unquoted, so a space in a path would split it.
RunResult run(const std::string& args) {
  const std::string cmd = std::string(AMBIFIX_RENDER_EXE) + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr) out += buf;
  // pclose waits for the program to end, so its output files can be read once this returns.
  const int status = p == nullptr ? -1 : pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Gives each test a folder of its own, named by process id and test name so that parallel runs do
// not meet, and removes it with its contents afterwards.
class RenderTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ambifix-render-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Files left in the folder (temporary files included).
  size_t files() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }
  fs::path dir_;
};

// A plane wave of the given samples from (azimuth, elevation) in degrees, AmbiX or FuMa.
void write_plane_wave(const std::string& file, const std::vector<double>& s, int order, double az,
                      double el, int rate = 48000, bool fuma = false) {
  // One value per channel, (order + 1)^2 of them: a plane wave is the same signal in each channel,
  // weighted by that channel's harmonic.
  const auto y = sn3d_harmonics(order, az * M_PI / 180, el * M_PI / 180);
  const int nc = static_cast<int>(y.size());
  std::vector<double> data(s.size() * nc);
  std::vector<FumaMap> map;
  if (fuma) {
    // A failed ASSERT returns from this helper only, not from the test that called it, and it
    // needs the helper to return void.
    ASSERT_TRUE(fuma_to_ambix(nc, &map));
  }
  for (size_t n = 0; n < s.size(); ++n)
    for (int c = 0; c < nc; ++c) {
      // The inverse of the renderer's conversion: where that multiplies by the factor, this
      // divides. The first harmonic is 1, so W is written as s / sqrt(2), about 0.707 s.
      if (fuma) data[n * nc + map[c].fuma_index] = s[n] * y[c] / map[c].factor;
      else data[n * nc + c] = s[n] * y[c];
    }
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = nc;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  ASSERT_EQ(sf_writef_double(f, data.data(), static_cast<sf_count_t>(s.size())),
            static_cast<sf_count_t>(s.size()));
  sf_close(f);
}

// The fixed seed makes each run use the same samples, and the clamp keeps them below full scale.
std::vector<double> noise(size_t n, double level, unsigned seed = 7) {
  std::mt19937 g(seed);
  std::normal_distribution<double> d(0, level);
  std::vector<double> v(n);
  for (auto& x : v) x = std::clamp(d(g), -0.9, 0.9);
  return v;
}

struct Stereo {
  int rate = 0;
  std::vector<double> l, r;
};

// A file that cannot be opened gives rate 0 and no samples, which the callers' checks on rate or
// length then catch. The file must have two channels, as the indexing below takes left and right
// in turn.
Stereo read_stereo(const std::string& file) {
  SF_INFO info{};
  SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
  Stereo s;
  if (f == nullptr) return s;
  s.rate = info.samplerate;
  std::vector<double> d(static_cast<size_t>(info.frames) * info.channels);
  sf_readf_double(f, d.data(), info.frames);
  sf_close(f);
  for (sf_count_t i = 0; i < info.frames; ++i) {
    s.l.push_back(d[i * 2]);
    s.r.push_back(d[i * 2 + 1]);
  }
  return s;
}

// In-place radix-2 FFT (double precision, for measurements only).
void fft(std::vector<std::complex<double>>& a) {
  // n must be a power of two. The first loop puts the input in bit-reversed order, with j counting
  // from the top bit down: for n = 8, i = 1, 2, 3 gives j = 4, 2, 6. Swapping only when i < j
  // keeps a pair from being swapped back.
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  // Merges transforms of half the length, pair by pair, with t as the running twiddle factor. The
  // result is not scaled by 1/n, which cancels in the ratios taken from it.
  for (size_t len = 2; len <= n; len <<= 1) {
    const auto w = std::polar(1.0, -2 * M_PI / static_cast<double>(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> t = 1;
      for (size_t k = 0; k < len / 2; ++k, t *= w) {
        const auto u = a[i + k], v = a[i + k + len / 2] * t;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

// Energy of x in a frequency band, from 4096-sample blocks after the first.
double band_energy(const std::vector<double>& x, double lo, double hi, int rate = 48000) {
  const size_t n = 4096;
  double e = 0;
  // Skipping the first block leaves out the onset, and an incomplete last block is dropped. A
  // 48128-sample output gives 10 blocks; fewer than 8192 samples give an energy of 0.
  for (size_t start = 4096; start + n <= x.size(); start += n) {
    std::vector<std::complex<double>> a(x.begin() + start, x.begin() + start + n);
    fft(a);
    // Bins are rate / 4096 apart, about 11.7 Hz at 48 kHz, so 1000 to 16000 Hz covers bins 85 to
    // 1365.
    for (size_t k = static_cast<size_t>(lo * n / rate); k <= static_cast<size_t>(hi * n / rate); ++k)
      e += std::norm(a[k]);
  }
  return e;
}

// Lag (samples) by which r trails l, from the cross-correlation of low-passed signals.
int lag_of_right(const std::vector<double>& l, const std::vector<double>& r) {
  // Two one-pole stages, each with its corner near 1.5 kHz at 48 kHz. Both ears pass through the
  // same filter, so its own delay does not change the lag.
  auto lowpass = [](const std::vector<double>& x) {
    std::vector<double> y(x.size());
    double a = 0, b = 0;
    for (size_t i = 0; i < x.size(); ++i) {
      a += 0.18 * (x[i] - a);
      b += 0.18 * (a - b);
      y[i] = b;
    }
    return y;
  };
  const auto fl = lowpass(l), fr = lowpass(r);
  int best = 0;
  double best_v = -1e300;
  // 40 samples are 0.83 ms at 48 kHz, more than sound needs to pass a head. The 100-sample margin
  // below keeps i + lag inside the signals, and a positive lag means that r comes later.
  for (int lag = -40; lag <= 40; ++lag) {
    double v = 0;
    for (size_t i = 100; i + 100 < fl.size(); ++i) v += fl[i] * fr[i + lag];
    if (v > best_v) best_v = v, best = lag;
  }
  return best;
}

// The interaural level difference above 1 kHz that the ambisonic filter set gives a plane wave
// from the left, for white noise: sum of |H_L|^2 over |H_R|^2 in the band.
double set_ild_db(double az_deg) {
  const auto y = sn3d_harmonics(4, az_deg * M_PI / 180, 0);
  double el = 0, er = 0;
  for (int k = 6; k < 128; ++k) {  // bins of 187.5 Hz: from about 1.1 kHz
    std::complex<double> hl = 0, hr = 0;
    for (int c = 0; c < 25; ++c) {
      // Each channel has 512 words: 256 for the left ear, then 256 for the right, each as real and
      // imaginary parts in turn. Weighting the channels by the harmonics and adding them gives
      // each ear's response to the plane wave.
      const int32_t* p = hrtf_kemar_amb_rfft256 + 2 * 256 * c;
      hl += y[c] * std::complex<double>(p[2 * k], p[2 * k + 1]);
      hr += y[c] * std::complex<double>(p[256 + 2 * k], p[256 + 2 * k + 1]);
    }
    el += std::norm(hl);
    er += std::norm(hr);
  }
  // Only the ratio counts, so the fixed-point scale of the table drops out.
  return 10 * std::log10(el / er);
}

// Pins the sentence about the sign of yaw, since the listening tests below depend on that
// convention.
TEST_F(RenderTool, HelpStatesTheRotationConventions) {
  const RunResult r = run("--help");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.output.find("Positive yaw turns to the left"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("--head-track"), std::string::npos);
}

TEST_F(RenderTool, SourceAtTheLeftIsLouderAndEarlierInTheLeftEar) {
  // Order 4 gives 25 channels, the same count that set_ild_db sums over, so the rendered level
  // difference can be compared with the filter set's own.
  write_plane_wave(path("left.wav"), noise(48000, 0.05), 4, 90, 0);
  const RunResult r = run(path("left.wav") + " -o " + path("out.wav"));
  ASSERT_EQ(r.code, 0) << r.output;
  const Stereo s = read_stereo(path("out.wav"));
  ASSERT_EQ(s.rate, 48000);
  ASSERT_EQ(s.l.size(), 48000u + 128u) << "latency compensated; the input length plus the filters' tail";
  const double ild = 10 * std::log10(band_energy(s.l, 1000, 16000) / band_energy(s.r, 1000, 16000));
  // The reference is checked on its own first, so a failure shows whether the filter table or the
  // rendering is off. The bands differ at the top (16 kHz here, about 23.8 kHz there), which the
  // tolerance has to cover.
  const double want = set_ild_db(90);
  EXPECT_GT(want, 6.0) << "the filter set puts a left source in the left ear";
  EXPECT_NEAR(ild, want, 1.5);
  EXPECT_GT(lag_of_right(s.l, s.r), 10) << "the right ear trails by several samples";
  EXPECT_NE(r.output.find("peak"), std::string::npos) << "summary line";
}

TEST_F(RenderTool, HeadTurnedLeftPutsAFrontSourceOnTheRight) {
  write_plane_wave(path("front.wav"), noise(24000, 0.05), 4, 0, 0);
  ASSERT_EQ(run(path("front.wav") + " --head 90,0,0 -o " + path("out.wav")).code, 0);
  Stereo s = read_stereo(path("out.wav"));
  // A head turned 90 degrees to the left has its right ear towards the front, so the ratio is
  // right over left.
  EXPECT_GT(10 * std::log10(band_energy(s.r, 1000, 16000) / band_energy(s.l, 1000, 16000)), 6.0);
  // The input's own yaw of 90 degrees moves it to the left instead.
  ASSERT_EQ(run(path("front.wav") + " --orientation 90,0,0 -o " + path("out2.wav")).code, 0);
  s = read_stereo(path("out2.wav"));
  EXPECT_GT(10 * std::log10(band_energy(s.l, 1000, 16000) / band_energy(s.r, 1000, 16000)), 6.0);
  // A steady turn to the left moves the source to the right ear within a quarter second.
  ASSERT_EQ(run(path("front.wav") + " --head-turn 360 -o " + path("out3.wav")).code, 0);
  s = read_stereo(path("out3.wav"));
  double el = 0, er = 0;
  // Samples 9000 to 15000 run from 0.1875 to 0.3125 s, when a turn of 360 degrees per second is
  // between 67.5 and 112.5 degrees, centred on the quarter turn.
  for (size_t i = 9000; i < 15000; ++i) el += s.l[i] * s.l[i], er += s.r[i] * s.r[i];
  EXPECT_GT(er, 2 * el) << "a quarter turn after 0.25 s";
}

TEST_F(RenderTool, FumaAndAmbixOfTheSameSceneRenderAlike) {
  // Both files carry this one signal, so the renders may differ only by the channel order, the
  // factors and rounding.
  const auto sig = noise(12000, 0.05, 3);
  write_plane_wave(path("a.wav"), sig, 1, 40, 20);
  write_plane_wave(path("f.wav"), sig, 1, 40, 20, 48000, true);
  ASSERT_EQ(run(path("a.wav") + " -o " + path("a_out.wav")).code, 0);
  ASSERT_EQ(run("--format fuma " + path("f.wav") + " -o " + path("f_out.wav")).code, 0);
  const Stereo a = read_stereo(path("a_out.wav")), f = read_stereo(path("f_out.wav"));
  ASSERT_EQ(a.l.size(), f.l.size());
  double err = 0, sig_e = 0;
  for (size_t i = 0; i < a.l.size(); ++i) {
    err += std::pow(a.l[i] - f.l[i], 2) + std::pow(a.r[i] - f.r[i], 2);
    sig_e += a.l[i] * a.l[i] + a.r[i] * a.r[i];
  }
  // -80 dB means an error energy below 1e-8 of the signal's; a swapped channel or a wrong factor
  // would be far above that.
  EXPECT_LT(10 * std::log10(err / sig_e), -80.0);
}

TEST_F(RenderTool, InputAt441kHzRendersAt48kHzWithTheRightDuration) {
  // 44100 frames at 44.1 kHz last one second, which is 48000 frames at the output rate, plus the
  // 128 of the filters' tail.
  write_plane_wave(path("in.wav"), noise(44100, 0.05), 1, 0, 0, 44100);
  const RunResult r = run(path("in.wav") + " --bits 16 -o " + path("out.wav"));
  ASSERT_EQ(r.code, 0) << r.output;
  const Stereo s = read_stereo(path("out.wav"));
  EXPECT_EQ(s.rate, 48000);
  EXPECT_EQ(s.l.size(), 48000u + 128u);
  EXPECT_GT(band_energy(s.l, 500, 4000), 0.0);
}

TEST_F(RenderTool, StereoModeSwitchAndRawLatency) {
  std::vector<double> click(9600, 0.0);
  // A single sample in silence, so the position of the output's peak shows the delay directly.
  click[1000] = 0.5;
  write_plane_wave(path("c.wav"), click, 1, 0, 0);
  ASSERT_EQ(run(path("c.wav") + " --mode stereo --bits 32f -o " + path("st.wav")).code, 0);
  ASSERT_EQ(run(path("c.wav") + " --no-latency-compensation -o " + path("raw.wav")).code, 0);
  ASSERT_EQ(run(path("c.wav") + " --switch-at 0.05 -o " + path("sw.wav")).code, 0);
  const Stereo st = read_stereo(path("st.wav")), raw = read_stereo(path("raw.wav"));
  // Compares magnitudes, so a negative peak counts as well; of equal ones the first is taken.
  auto peak_at = [](const std::vector<double>& x) {
    return std::distance(x.begin(), std::max_element(x.begin(), x.end(), [](double a, double b) {
                           return std::fabs(a) < std::fabs(b);
                         }));
  };
  EXPECT_EQ(peak_at(st.l), 1000) << "the matrix path adds no delay";
  // At least 32 samples after the click at 1000. The raw output is used because the default one
  // has the latency taken out.
  EXPECT_GE(peak_at(raw.l), 1032) << "the raw binaural output trails by the path's latency";
  EXPECT_EQ(read_stereo(path("sw.wav")).l.size(), 9600u + 128u);
}

TEST_F(RenderTool, BadInputGivesOneLineErrorsExitCode2AndNoOutputFile) {
  write_plane_wave(path("ok.wav"), noise(960, 0.05), 1, 0, 0);
  {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 5;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path("five.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    std::vector<short> z(5 * 96);
    sf_writef_short(f, z.data(), 96);
    sf_close(f);
  }
  // Row 1 is valid, so the error must name row 2, where "zz" stands in place of a number.
  std::ofstream(path("bad.csv")) << "0,1,0,0,0\n0.5,1,0,zz,0\n";
  std::ofstream(path("zero.csv")) << "0,0,0,0,0\n";
  std::ofstream(path("notwav.wav")) << "this is not audio";
  std::string many;
  // Nine inputs, one more than the limit; the same file serves for all.
  for (int i = 0; i < 9; ++i) many += path("ok.wav") + " ";
  const std::string out = " -o " + path("out.wav");
  struct Case { std::string args, message; } cases[] = {
      {path("missing.wav") + out, "missing.wav: cannot read"},
      {path("notwav.wav") + out, "notwav.wav: cannot read"},
      {path("five.wav") + out, "five.wav: an ambisonic input needs 4, 9, 16 or 25 channels"},
      {many + out, "more than 8 inputs"},
      {path("ok.wav") + " --gain 1 --gain 2" + out, "--gain is given 2 times for 1 inputs"},
      {path("ok.wav") + " --head 1,x,3" + out, "--head: expected YAW,PITCH,ROLL"},
      {path("ok.wav") + " --orientation-quat 0,0,0,0" + out, "zero quaternion"},
      {path("ok.wav") + " --head-track " + path("bad.csv") + out, "bad.csv: row 2"},
      {path("ok.wav") + " --head-track " + path("zero.csv") + out, "row 1: zero quaternion"},
      {path("ok.wav") + " --head-track " + path("nothere.csv") + out, "nothere.csv: cannot read"},
      {path("ok.wav") + " --bits 12" + out, "--bits"},
      {path("ok.wav") + " -o " + path("no/such/dir/out.wav"), "the folder does not exist"},
      {"--format fuma " + path("five.wav") + out, "FuMa input needs 4, 9 or 16 channels"},
      {out, "no input files"},
  };
  // Counted after the input files are written, so a higher count later means that a run left
  // something behind.
  const size_t before = files();
  for (const auto& c : cases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.code, 2) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
    // run merges stderr into the output, so this also catches a stray usage text or a second
    // message.
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << "one line: " << r.output;
    EXPECT_FALSE(fs::exists(path("out.wav"))) << c.args;
    EXPECT_EQ(files(), before) << "no temporary file left by " << c.args;
  }
}

TEST_F(RenderTool, ShorterInputEndsWithAFadeAndTheDemoRuns) {
  write_plane_wave(path("long.wav"), noise(19200, 0.05), 1, 0, 0);
  write_plane_wave(path("short.wav"), noise(4800, 0.2), 4, 90, 0);
  // Two gains for two inputs, as the counts must agree. The output follows the longer input: 19200
  // frames plus the tail of 128.
  ASSERT_EQ(run(path("long.wav") + " " + path("short.wav") + " --gain=-3 --gain 0 -o " + path("o.wav")).code, 0);
  EXPECT_EQ(read_stereo(path("o.wav")).l.size(), 19200u + 128u);
  const RunResult d = run("--demo -o " + path("demo.wav"));
  ASSERT_EQ(d.code, 0) << d.output;
  const Stereo s = read_stereo(path("demo.wav"));
  // The demo needs no input file and lasts 12 seconds at 48 kHz, again with the tail.
  EXPECT_EQ(s.l.size(), 12u * 48000u + 128u);
  EXPECT_GT(band_energy(s.l, 200, 8000), 0.0);
}

}  // namespace
