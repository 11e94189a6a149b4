// End-to-end checks of ambifix-render on short generated files: what a listener would check.
#include <ebur128.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ambifix/binaural.h"
#include "scene.h"
#include "testkit/oracle.h"
#include "tool_run.h"

namespace fs = std::filesystem;
using namespace ambifix_render;

namespace {

using render_test::exe;
using render_test::read_stereo;
using render_test::run;
using render_test::RunResult;
using render_test::Stereo;
using RenderTool = render_test::ToolDir;

// Interleaved samples into a file of the given libsndfile format.
void write_audio(const std::string &file, int nc, const std::vector<double> &data, int rate = 48000,
                 int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = nc;
  info.format = format;
  SNDFILE *f = sf_open(file.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  const sf_count_t frames = static_cast<sf_count_t>(data.size() / nc);
  ASSERT_EQ(sf_writef_double(f, data.data(), frames), frames);
  sf_close(f);
}

// A plane wave of the given samples from (azimuth, elevation) in degrees, AmbiX or FuMa.
void write_plane_wave(const std::string &file, const std::vector<double> &s, int order, double az, double el,
                      int rate = 48000, bool fuma = false) {
  const auto y = fuma ? ambifix_test::oracle::fuma(order, az * M_PI / 180, el * M_PI / 180)
                      : sn3d_harmonics(order, az * M_PI / 180, el * M_PI / 180);
  const int nc = static_cast<int>(y.size());
  std::vector<double> data(s.size() * nc);
  for (size_t n = 0; n < s.size(); ++n)
    for (int c = 0; c < nc; ++c) data[n * nc + c] = s[n] * y[c];
  write_audio(file, nc, data, rate);
}

std::vector<double> noise(size_t n, double level, unsigned seed = 7) {
  std::mt19937 g(seed);
  std::normal_distribution<double> d(0, level);
  std::vector<double> v(n);
  for (auto &x : v) x = std::clamp(d(g), -0.9, 0.9);
  return v;
}

// Energy of x in a frequency band, from 4096-sample blocks after the first.
double band_energy(const std::vector<double> &x, double lo, double hi, int rate = 48000) {
  const size_t n = 4096;
  double e = 0;
  for (size_t start = 4096; start + n <= x.size(); start += n) {
    std::vector<std::complex<double>> a(x.begin() + start, x.begin() + start + n);
    ambifix_test::oracle::fft(a);
    for (size_t k = static_cast<size_t>(lo * n / rate); k <= static_cast<size_t>(hi * n / rate); ++k)
      e += std::norm(a[k]);
  }
  return e;
}

// Lag (samples) by which r trails l, from the cross-correlation of low-passed signals.
int lag_of_right(const std::vector<double> &l, const std::vector<double> &r) {
  auto lowpass = [](const std::vector<double> &x) {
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
      const int32_t *p = hrtf_kemar_amb_rfft256 + 2 * 256 * c;
      hl += y[c] * std::complex<double>(p[2 * k], p[2 * k + 1]);
      hr += y[c] * std::complex<double>(p[256 + 2 * k], p[256 + 2 * k + 1]);
    }
    el += std::norm(hl);
    er += std::norm(hr);
  }
  return 10 * std::log10(el / er);
}

TEST_F(RenderTool, HelpStatesTheRotationConventions) {
  const RunResult r = run("--help");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.output.find("Positive yaw turns to the left"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("--head-track"), std::string::npos);
}

TEST_F(RenderTool, SourceAtTheLeftIsLouderAndEarlierInTheLeftEar) {
  write_plane_wave(path("left.wav"), noise(48000, 0.05), 4, 90, 0);
  const RunResult r = run(path("left.wav") + " -o " + path("out.wav"));
  ASSERT_EQ(r.code, 0) << r.output;
  const Stereo s = read_stereo(path("out.wav"));
  ASSERT_EQ(s.rate, 48000);
  ASSERT_EQ(s.l.size(), 48000u + 128u) << "latency compensated; the input length plus the filters' tail";
  const double ild = 10 * std::log10(band_energy(s.l, 1000, 16000) / band_energy(s.r, 1000, 16000));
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
  EXPECT_GT(10 * std::log10(band_energy(s.r, 1000, 16000) / band_energy(s.l, 1000, 16000)), 6.0);
  // The input's own yaw of 90 degrees moves it to the left instead.
  ASSERT_EQ(run(path("front.wav") + " --orientation 90,0,0 -o " + path("out2.wav")).code, 0);
  s = read_stereo(path("out2.wav"));
  EXPECT_GT(10 * std::log10(band_energy(s.l, 1000, 16000) / band_energy(s.r, 1000, 16000)), 6.0);
  // A steady turn to the left moves the source to the right ear within a quarter second.
  ASSERT_EQ(run(path("front.wav") + " --head-turn 360 -o " + path("out3.wav")).code, 0);
  s = read_stereo(path("out3.wav"));
  double el = 0, er = 0;
  for (size_t i = 9000; i < 15000; ++i) el += s.l[i] * s.l[i], er += s.r[i] * s.r[i];
  EXPECT_GT(er, 2 * el) << "a quarter turn after 0.25 s";
}

// The FuMa file is encoded in the test from the Furse-Malham definitions, not from the
// renderer's table, so a wrong factor or letter shows at every order.
TEST_F(RenderTool, FumaAndAmbixOfTheSameSceneRenderAlikeAtOrders1To3) {
  const auto sig = noise(12000, 0.05, 3);
  for (int order = 1; order <= 3; ++order) {
    const std::string o = std::to_string(order);
    write_plane_wave(path("a" + o + ".wav"), sig, order, 40, 20);
    write_plane_wave(path("f" + o + ".wav"), sig, order, 40, 20, 48000, true);
    ASSERT_EQ(run(path("a" + o + ".wav") + " --bits 32f -o " + path("a_out.wav")).code, 0);
    ASSERT_EQ(run("--format fuma " + path("f" + o + ".wav") + " --bits 32f -o " + path("f_out.wav")).code, 0);
    const Stereo a = read_stereo(path("a_out.wav")), f = read_stereo(path("f_out.wav"));
    ASSERT_EQ(a.l.size(), f.l.size());
    double err = 0, sig_e = 0;
    for (size_t i = 0; i < a.l.size(); ++i) {
      err += std::pow(a.l[i] - f.l[i], 2) + std::pow(a.r[i] - f.r[i], 2);
      sig_e += a.l[i] * a.l[i] + a.r[i] * a.r[i];
    }
    EXPECT_LT(10 * std::log10(err / sig_e), -80.0) << "order " << order;
  }
}

TEST_F(RenderTool, InputAt441kHzRendersAt48kHzWithTheRightDuration) {
  write_plane_wave(path("in.wav"), noise(44100, 0.05), 1, 0, 0, 44100);
  const RunResult r = run(path("in.wav") + " --bits 16 -o " + path("out.wav"));
  ASSERT_EQ(r.code, 0) << r.output;
  const Stereo s = read_stereo(path("out.wav"));
  EXPECT_EQ(s.rate, 48000);
  EXPECT_EQ(s.l.size(), 48000u + 128u);
  EXPECT_GT(band_energy(s.l, 500, 4000), 0.0);
  // The same lengths whether the engine runs at the input's rate or, for inputs of two rates
  // (and for rates below 44.1 kHz), at 48 kHz.
  write_plane_wave(path("in48.wav"), noise(24000, 0.05), 4, 90, 0, 48000);
  write_plane_wave(path("in32.wav"), noise(16000, 0.05), 4, 90, 0, 32000);
  struct Case {
    std::string args;
    size_t frames;
  };
  const Case cases[] = {{path("in.wav") + " --trim", 48000},
                        {path("in.wav") + " --mode stereo", 48000},
                        {path("in.wav") + " " + path("in48.wav"), 48128},
                        {path("in32.wav"), 24128}};
  for (const Case &c : cases) {
    const RunResult m = run(c.args + " -o " + path("m.wav"));
    ASSERT_EQ(m.code, 0) << c.args << "\n" << m.output;
    const Stereo o = read_stereo(path("m.wav"));
    EXPECT_EQ(o.l.size(), c.frames) << c.args;
    EXPECT_GT(band_energy(o.r, 500, 4000), 0.0) << c.args;
  }
}

// Complex amplitude of the tone at hz in x[from, from + n), n a whole number of its periods.
std::complex<double> tone_at(const std::vector<double> &x, double hz, size_t from, size_t n) {
  std::complex<double> s = 0;
  for (size_t i = from; i < from + n; ++i) s += x[i] * std::polar(1.0, -2 * M_PI * hz * double(i) / 48000);
  return s * (2.0 / double(n));
}

TEST_F(RenderTool, InputAt441kHzRendersAsTheSameSceneAt48kHz) {
  // Two inputs of tones up to 19.5 kHz, written at both rates from the same functions of time,
  // with the head turning: the 44.1 kHz render must match the 48 kHz one tone by tone.
  std::vector<double> freqs;
  for (double f = 100; f < 19600; f *= 1.1) freqs.push_back(10 * std::round(f / 10));
  const double dur = 1.0;
  auto tones = [&](int rate, int which) {
    std::vector<double> v(static_cast<size_t>(dur * rate));
    for (size_t i = 0; i < v.size(); ++i)
      for (size_t k = which; k < freqs.size(); k += 2)
        v[i] += 0.05 * std::sin(2 * M_PI * freqs[k] * double(i) / rate + 0.7 * double(k * k));
    return v;
  };
  for (int rate : {48000, 44100}) {
    const std::string r = std::to_string(rate);
    write_plane_wave(path("a" + r + ".wav"), tones(rate, 0), 4, 60, 20, rate);
    write_plane_wave(path("b" + r + ".wav"), tones(rate, 1), 1, -120, 0, rate);
    const RunResult res = run(path("a" + r + ".wav") + " " + path("b" + r + ".wav") +
                              " --head-turn 30 --bits 32f -o " + path("out" + r + ".wav"));
    ASSERT_EQ(res.code, 0) << res.output;
  }
  const Stereo ref = read_stereo(path("out48000.wav")), got = read_stereo(path("out44100.wav"));
  ASSERT_EQ(got.rate, 48000);
  ASSERT_EQ(got.l.size(), ref.l.size());
  // Steady 0.1 s stretches, after the fade-in: every tone's amplitude and phase in both ears.
  double err = 0, sig = 0, worst = -HUGE_VAL;
  for (size_t from : {4800u, 24000u, 38400u})
    for (double hz : freqs)
      for (int ear = 0; ear < 2; ++ear) {
        const auto &a = ear == 0 ? ref.l : ref.r;
        const auto &b = ear == 0 ? got.l : got.r;
        const auto ta = tone_at(a, hz, from, 4800), tb = tone_at(b, hz, from, 4800);
        err += std::norm(tb - ta);
        sig += std::norm(ta);
        worst = std::max(worst, 20 * std::log10(std::abs(tb - ta) / std::abs(ta)));
      }
  EXPECT_LT(10 * std::log10(err / sig), -72.0);
  EXPECT_LT(worst, -48.0) << "the worst tone";
  // The whole output agrees too once the fades are done (they last 48000/44100 longer), tail
  // included.
  double e = 0, t = 0;
  for (size_t i = 2400; i < ref.l.size(); ++i) {
    e += std::pow(got.l[i] - ref.l[i], 2) + std::pow(got.r[i] - ref.r[i], 2);
    t += ref.l[i] * ref.l[i] + ref.r[i] * ref.r[i];
  }
  EXPECT_LT(10 * std::log10(e / t), -70.0);
}

TEST_F(RenderTool, StereoModeSwitchAndRawLatency) {
  std::vector<double> click(9600, 0.0);
  click[1000] = 0.5;
  write_plane_wave(path("c.wav"), click, 1, 0, 0);
  ASSERT_EQ(run(path("c.wav") + " --mode stereo --bits 32f -o " + path("st.wav")).code, 0);
  ASSERT_EQ(run(path("c.wav") + " --no-latency-compensation -o " + path("raw.wav")).code, 0);
  ASSERT_EQ(run(path("c.wav") + " --switch-at 0.05 -o " + path("sw.wav")).code, 0);
  const Stereo st = read_stereo(path("st.wav")), raw = read_stereo(path("raw.wav"));
  auto peak_at = [](const std::vector<double> &x) {
    return std::distance(x.begin(), std::max_element(x.begin(), x.end(), [](double a, double b) {
                           return std::fabs(a) < std::fabs(b);
                         }));
  };
  EXPECT_EQ(peak_at(st.l), 1000) << "the matrix path adds no delay";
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
    SNDFILE *f = sf_open(path("five.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    std::vector<short> z(5 * 96);
    sf_writef_short(f, z.data(), 96);
    sf_close(f);
  }
  std::ofstream(path("bad.csv")) << "0,1,0,0,0\n0.5,1,0,zz,0\n";
  std::ofstream(path("zero.csv")) << "0,0,0,0,0\n";
  std::ofstream(path("notwav.wav")) << "this is not audio";
  ASSERT_EQ(::mkfifo(path("pipe.wav").c_str(), 0600), 0);
  std::string many;
  for (int i = 0; i < 9; ++i) many += path("ok.wav") + " ";
  const std::string out = " -o " + path("out.wav");
  struct Case {
    std::string args, message;
  } cases[] = {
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
      {path("ok.wav") + " --head-track-time ms" + out, "--head-track-time needs --head-track"},
      {path("pipe.wav") + " --normalize peak" + out, "pipe.wav is not a regular file"},
      {path("ok.wav") + " --head-track " + path("bad.csv") + " --head-track-rate 100" + out,
       "--head-track-rate needs --head-track-time samples"},
      {out, "no input files"},
  };
  const size_t before = files();
  for (const auto &c : cases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.code, 2) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << "one line: " << r.output;
    EXPECT_FALSE(fs::exists(path("out.wav"))) << c.args;
    EXPECT_EQ(files(), before) << "no temporary file left by " << c.args;
  }
}

TEST_F(RenderTool, ShorterInputEndsWithAFadeAndTheDemoRuns) {
  write_plane_wave(path("long.wav"), noise(19200, 0.05), 1, 0, 0);
  write_plane_wave(path("short.wav"), noise(4800, 0.2), 4, 90, 0);
  ASSERT_EQ(run(path("long.wav") + " " + path("short.wav") + " --gain=-3 --gain 0 -o " + path("o.wav")).code,
            0);
  EXPECT_EQ(read_stereo(path("o.wav")).l.size(), 19200u + 128u);
  const RunResult d = run("--demo -o " + path("demo.wav"));
  ASSERT_EQ(d.code, 0) << d.output;
  const Stereo s = read_stereo(path("demo.wav"));
  EXPECT_EQ(s.l.size(), 12u * 48000u + 128u);
  EXPECT_GT(band_energy(s.l, 200, 8000), 0.0);
}

double rms_db(const std::vector<double> &x, size_t from = 4800) {
  double e = 0;
  for (size_t i = from; i < x.size(); ++i) e += x[i] * x[i];
  return 10 * std::log10(e / static_cast<double>(x.size() - from));
}

// --- Files and where the output goes -------------------------------------------------------

std::string slurp(const std::string &file) {
  std::ifstream f(file, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Temporary files the renderer would leave beside an output.
size_t temporaries(const fs::path &dir) {
  size_t n = 0;
  for (const auto &e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind(".out", 0) == 0) ++n;
  return n;
}

TEST_F(RenderTool, OutputNamingAnInputIsRefusedUnlessAskedFor) {
  write_plane_wave(path("in.wav"), noise(4800, 0.05), 1, 0, 0);
  fs::create_directories(path("sub"));
  fs::create_symlink(path("in.wav"), path("link.wav"));
  std::ofstream(path("head.csv")) << "0,1,0,0,0\n";
  const std::string original = slurp(path("in.wav"));
  for (const std::string &out : {path("in.wav"), path("sub/../in.wav"), path("link.wav")}) {
    const RunResult r = run(path("in.wav") + " -o " + out);
    EXPECT_EQ(r.code, 2) << out << "\n" << r.output;
    EXPECT_NE(r.output.find("is the input"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("--overwrite-input"), std::string::npos) << r.output;
    EXPECT_EQ(slurp(path("in.wav")), original) << "the input is untouched";
  }
  const RunResult h =
      run(path("in.wav") + " --head-track " + path("head.csv") + " --overwrite-input -o " + path("head.csv"));
  EXPECT_EQ(h.code, 2) << "the head track is never replaced: " << h.output;
  const RunResult r = run(path("in.wav") + " --overwrite-input -o " + path("link.wav"));
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(fs::is_symlink(path("link.wav"))) << "the link stays a link";
  EXPECT_EQ(read_stereo(path("in.wav")).l.size(), 4800u + 128u) << "asked for: the input holds the render";
  EXPECT_EQ(temporaries(dir_), 0u);
}

TEST_F(RenderTool, OutputsThatAreNotRegularFilesAreWrittenInPlace) {
  ::signal(SIGPIPE, SIG_IGN);
  write_plane_wave(path("in.wav"), noise(4800, 0.05), 1, 0, 0);
  const size_t want = 4800 + 128;
  // A FIFO stays a FIFO and carries a complete WAV stream.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  // Held open for reading, so the renderer's open does not wait; the render (under 64 KiB) fits
  // in the pipe, and a renderer that replaces the FIFO leaves nothing to read instead of a hang.
  const int rd = ::open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(rd, 0);
  const RunResult r = run(path("in.wav") + " --bits 16 -o " + path("fifo"));
  std::string got;
  char chunk[4096];
  for (ssize_t k; (k = ::read(rd, chunk, sizeof chunk)) > 0;) got.append(chunk, static_cast<size_t>(k));
  ::close(rd);
  struct stat st {};
  ASSERT_EQ(::lstat(path("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
  std::ofstream(path("from_fifo.wav"), std::ios::binary) << got;
  Stereo s = read_stereo(path("from_fifo.wav"));
  EXPECT_EQ(s.l.size(), want);
  EXPECT_GT(rms_db(s.l), -60.0);
  // A symbolic link to a regular file stays a link; the file it names gets the render.
  write_plane_wave(path("old.wav"), noise(96, 0.05), 1, 0, 0);
  fs::create_symlink(path("old.wav"), path("link.wav"));
  ASSERT_EQ(run(path("in.wav") + " -o " + path("link.wav")).code, 0);
  EXPECT_TRUE(fs::is_symlink(path("link.wav")));
  EXPECT_EQ(read_stereo(path("old.wav")).l.size(), want);
  // Standard output, usable in a pipe; the summary goes to standard error.
  FILE *p = popen((exe() + " " + path("in.wav") + " --bits 32f -o - 2>" + path("err.txt")).c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string piped;
  char buf[4096];
  for (size_t k; (k = fread(buf, 1, sizeof buf, p)) > 0;) piped.append(buf, k);
  EXPECT_EQ(pclose(p), 0);
  std::ofstream(path("from_pipe.wav"), std::ios::binary) << piped;
  s = read_stereo(path("from_pipe.wav"));
  EXPECT_EQ(s.l.size(), want);
  EXPECT_NE(slurp(path("err.txt")).find("standard output:"), std::string::npos);
  EXPECT_EQ(temporaries(dir_), 0u);
}

// A float WAV header for a stream of `frames` frames of `nc` channels.
std::string float_wav_header(int nc, uint32_t frames) {
  std::string h;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) h += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto u16 = [&](uint32_t v) {
    for (int i = 0; i < 2; ++i) h += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const uint32_t data = frames * nc * 4;
  h += "RIFF";
  u32(36 + data);
  h += "WAVEfmt ";
  u32(16);
  u16(3);
  u16(nc);
  u32(48000);
  u32(48000 * nc * 4);
  u16(nc * 4);
  u16(32);
  h += "data";
  u32(data);
  return h;
}

// The input stalls mid-file (a FIFO fed in part), the signal arrives, the temporary file goes.
TEST_F(RenderTool, InterruptRemovesTheTemporaryFileAndSaysSoInOneLine) {
  ::signal(SIGPIPE, SIG_IGN);
  const std::string out = path("out.wav");
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    const std::string fifo = path("in" + std::to_string(sig) + ".wav"),
                      err = path("err" + std::to_string(sig));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 2);
      ::execl(exe().c_str(), "ambifix-render", fifo.c_str(), "-o", out.c_str(), static_cast<char *>(nullptr));
      ::_exit(127);
    }
    const int fd = ::open(fifo.c_str(), O_WRONLY);  // waits for the renderer to open it
    ASSERT_GE(fd, 0);
    std::string bytes = float_wav_header(4, 48000);
    const auto sig_noise = noise(4 * 9600, 0.05, 11);
    for (double v : sig_noise) {
      const float f = static_cast<float>(v);
      bytes.append(reinterpret_cast<const char *>(&f), 4);
    }
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    for (int i = 0; i < 1000 && temporaries(dir_) == 0; ++i) ::usleep(5000);
    EXPECT_EQ(temporaries(dir_), 1u) << "the render is under way";
    ::kill(pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(fd);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + sig)
        << "signal " << sig << " status " << status;
    EXPECT_EQ(temporaries(dir_), 0u) << "signal " << sig;
    EXPECT_FALSE(fs::exists(out));
    const std::string msg = slurp(err);
    EXPECT_EQ(std::count(msg.begin(), msg.end(), '\n'), 1) << msg;
    EXPECT_NE(msg.find("interrupted by SIG"), std::string::npos) << msg;
    EXPECT_NE(msg.find("out.wav was not written"), std::string::npos) << msg;
  }
}

// --- Levels ------------------------------------------------------------------------------------

// A line of the output holding `what`, or "".
std::string line_with(const std::string &out, const std::string &what) {
  std::stringstream ss(out);
  for (std::string l; std::getline(ss, l);)
    if (l.find(what) != std::string::npos) return l;
  return "";
}

long long clipped_in_summary(const std::string &out) {
  const std::string l = line_with(out, "clipped samples");
  const size_t at = l.rfind(", ");
  return at == std::string::npos ? -1 : std::atoll(l.c_str() + at + 2);
}

TEST_F(RenderTool, GainsAboveZeroWorkAndNonNumbersAreRefused) {
  write_plane_wave(path("in.wav"), noise(24000, 0.02), 4, 30, 0);
  ASSERT_EQ(run(path("in.wav") + " --bits 32f -o " + path("g0.wav")).code, 0);
  ASSERT_EQ(run(path("in.wav") + " --gain 6 --bits 32f -o " + path("g6.wav")).code, 0);
  ASSERT_EQ(run(path("in.wav") + " --gain=-6 --bits 32f -o " + path("gm6.wav")).code, 0);
  const Stereo g0 = read_stereo(path("g0.wav")), g6 = read_stereo(path("g6.wav")),
               gm6 = read_stereo(path("gm6.wav"));
  EXPECT_NEAR(rms_db(g6.l) - rms_db(g0.l), 6.0, 0.05);
  EXPECT_NEAR(rms_db(g6.r) - rms_db(g0.r), 6.0, 0.05);
  EXPECT_NEAR(rms_db(gm6.l) - rms_db(g0.l), -6.0, 0.05);
  for (const char *g : {"inf", "nan", "-inf", "100"}) {
    const RunResult r = run(path("in.wav") + " --gain " + g + " -o " + path("bad.wav"));
    EXPECT_EQ(r.code, 2) << g << ": " << r.output;
    EXPECT_NE(r.output.find("--gain"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(path("bad.wav")));
  }
}

TEST_F(RenderTool, NonFiniteInputIsSilenceAndOversAreCounted) {
  const auto sig = noise(9600, 0.05, 5);
  const auto y = sn3d_harmonics(1, 0, 0);
  std::vector<double> clean(sig.size() * 4), dirty;
  for (size_t n = 0; n < sig.size(); ++n)
    for (int c = 0; c < 4; ++c) clean[n * 4 + c] = sig[n] * y[c];
  // Zeros where the dirty file has NaN and infinities: the two must render the same.
  for (size_t i = 1000; i < 1400; i += 4) clean[i] = 0;
  dirty = clean;
  for (size_t i = 1000; i < 1400; i += 4)
    dirty[i] = (i / 4) % 3 == 0 ? NAN : (i / 4) % 3 == 1 ? INFINITY : -INFINITY;
  write_audio(path("clean.wav"), 4, clean);
  write_audio(path("dirty.wav"), 4, dirty);
  ASSERT_EQ(run(path("clean.wav") + " --bits 32f -o " + path("c.wav")).code, 0);
  const RunResult r = run(path("dirty.wav") + " --bits 32f -o " + path("d.wav"));
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(slurp(path("c.wav")), slurp(path("d.wav"))) << "NaN and Inf render as silence";
  const std::string w = line_with(r.output, "NaN or infinite");
  EXPECT_NE(w.find("100 NaN or infinite samples"), std::string::npos) << r.output;
  EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 2)
      << "one warning and the summary: " << r.output;
  // Samples past full scale in a float file are clipped and counted.
  std::vector<double> loud = clean;
  for (size_t i = 0; i < 50; ++i) loud[4 * (2000 + i)] = 1.5;
  write_audio(path("loud.wav"), 4, loud);
  const RunResult o = run(path("loud.wav") + " -o " + path("l.wav"));
  ASSERT_EQ(o.code, 0);
  EXPECT_NE(line_with(o.output, "50 samples beyond full scale").find("--gain"), std::string::npos)
      << o.output;
}

// Full-scale square waves from the front at order 2; four of them fill the mix bus, eight wrap it.
TEST_F(RenderTool, ClippingIsCountedAtTheOutputAndABusThatCanWrapIsWarned) {
  std::vector<double> square(9600);
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 48) % 2 ? 1.0 : -1.0;
  write_plane_wave(path("sq.wav"), square, 2, 0, 0);
  write_plane_wave(path("quiet.wav"), noise(9600, 0.01), 2, 0, 0);
  std::string four, eight;
  for (int i = 0; i < 4; ++i) four += path("sq.wav") + " ";
  eight = four + four;
  const RunResult q = run(path("quiet.wav") + " -o " + path("q.wav"));
  ASSERT_EQ(q.code, 0);
  EXPECT_EQ(clipped_in_summary(q.output), 0) << q.output;
  EXPECT_EQ(q.output.find("warning"), std::string::npos) << q.output;
  const RunResult r4 = run(four + "-o " + path("o4.wav"));
  ASSERT_EQ(r4.code, 0) << r4.output;
  const Stereo s4 = read_stereo(path("o4.wav"));
  long long at_full = 0;
  for (size_t i = 0; i < s4.l.size(); ++i)
    at_full += (std::fabs(s4.l[i]) >= 0.9999) + (std::fabs(s4.r[i]) >= 0.9999);
  EXPECT_GT(at_full, 1000);
  EXPECT_EQ(clipped_in_summary(r4.output), at_full) << r4.output;
  EXPECT_NE(line_with(r4.output, "warning").find("clipped"), std::string::npos) << r4.output;
  const RunResult r8 = run(eight + "-o " + path("o8.wav"));
  ASSERT_EQ(r8.code, 0) << r8.output;
  EXPECT_NE(line_with(r8.output, "mix bus").find("wraps"), std::string::npos) << r8.output;
  EXPECT_EQ(line_with(r4.output, "mix bus"), "") << "four full-scale inputs just fit: " << r4.output;
}

TEST_F(RenderTool, DefaultLevelFollowsTheInputAndNormalizeMeetsItsTarget) {
  // White noise from the front at W = -30 dBFS: each ear about 3 dB below it (the binaural path
  // is diffuse-field equalised; the head's own response takes the rest), not 14 to 20 dB below.
  write_plane_wave(path("front.wav"), noise(48000, std::pow(10, -30 / 20.0), 9), 4, 0, 0);
  ASSERT_EQ(run(path("front.wav") + " --bits 32f -o " + path("d.wav")).code, 0);
  const Stereo d = read_stereo(path("d.wav"));
  EXPECT_NEAR(rms_db(d.l), -33, 2.0);
  EXPECT_NEAR(rms_db(d.r), -33, 2.0);
  // Peak: the largest sample sits just below the true-peak target.
  RunResult r = run(path("front.wav") + " --normalize peak --normalize-to -3 --bits 32f -o " + path("p.wav"));
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("normalised: true peak"), std::string::npos) << r.output;
  const Stereo p = read_stereo(path("p.wav"));
  double peak = 0;
  for (size_t i = 0; i < p.l.size(); ++i) peak = std::max({peak, std::fabs(p.l[i]), std::fabs(p.r[i])});
  EXPECT_LE(20 * std::log10(peak), -3.0);
  EXPECT_GE(20 * std::log10(peak), -3.6);
  // Loudness, measured here with the EBU R128 reference library.
  r = run(path("front.wav") + " --normalize loudness --bits 32f -o " + path("l.wav"));
  ASSERT_EQ(r.code, 0) << r.output;
  const Stereo l = read_stereo(path("l.wav"));
  ebur128_state *m = ebur128_init(2, 48000, EBUR128_MODE_I);
  std::vector<double> lr;
  for (size_t i = 0; i < l.l.size(); ++i) lr.push_back(l.l[i]), lr.push_back(l.r[i]);
  ebur128_add_frames_double(m, lr.data(), l.l.size());
  double lufs = 0;
  ebur128_loudness_global(m, &lufs);
  ebur128_destroy(&m);
  EXPECT_NEAR(lufs, -23.0, 0.1);
  EXPECT_EQ(run(path("front.wav") + " --normalize-to -1 -o " + path("x.wav")).code, 2) << "a target alone";
}

// --- Smaller things ----------------------------------------------------------------------------

TEST_F(RenderTool, EmptyAndTruncatedInputsAreWarned) {
  write_audio(path("empty.wav"), 4, {});
  write_plane_wave(path("full.wav"), noise(9600, 0.05), 1, 0, 0);
  const std::string full = slurp(path("full.wav"));
  std::ofstream(path("cut.wav"), std::ios::binary) << full.substr(0, full.size() / 2);
  RunResult r = run(path("empty.wav") + " -o " + path("e.wav"));
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(line_with(r.output, "warning").find("no audio"), std::string::npos) << r.output;
  r = run(path("cut.wav") + " -o " + path("c.wav"));
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(line_with(r.output, "warning").find("truncated"), std::string::npos) << r.output;
  const RunResult ok = run(path("full.wav") + " -o " + path("f.wav"));
  EXPECT_EQ(ok.output.find("warning"), std::string::npos) << ok.output;
}

TEST_F(RenderTool, IntegerOutputIsRoundedAndSixteenBitsDithered) {
  write_plane_wave(path("in.wav"), noise(24000, 0.003, 4), 4, 60, 10);
  ASSERT_EQ(run(path("in.wav") + " --bits 32f -o " + path("f.wav")).code, 0);
  ASSERT_EQ(run(path("in.wav") + " --bits 24 -o " + path("i24.wav")).code, 0);
  ASSERT_EQ(run(path("in.wav") + " --bits 16 --no-dither -o " + path("i16.wav")).code, 0);
  ASSERT_EQ(run(path("in.wav") + " --bits 16 -o " + path("d16.wav")).code, 0);
  const Stereo f = read_stereo(path("f.wav")), i24 = read_stereo(path("i24.wav")),
               i16 = read_stereo(path("i16.wav")), d16 = read_stereo(path("d16.wav"));
  ASSERT_EQ(f.l.size(), i24.l.size());
  double worst24 = 0, worst16 = 0, worst_d = 0, mean_d = 0, var_d = 0;
  for (size_t i = 0; i < f.l.size(); ++i) {
    worst24 = std::max(worst24, std::fabs(i24.l[i] * 8388608 - f.l[i] * 8388608));
    worst16 = std::max(worst16, std::fabs(i16.l[i] * 32768 - f.l[i] * 32768));
    const double e = d16.l[i] * 32768 - f.l[i] * 32768;
    worst_d = std::max(worst_d, std::fabs(e));
    mean_d += e;
    var_d += e * e;
  }
  mean_d /= static_cast<double>(f.l.size());
  var_d /= static_cast<double>(f.l.size());
  EXPECT_LE(worst24, 0.5 + 1e-3) << "24 bits: rounded, not truncated";
  EXPECT_LE(worst16, 0.5 + 1e-6) << "16 bits without dither: rounded";
  EXPECT_LT(worst_d, 1.5 + 1e-6) << "TPDF dither spans one code either side";
  EXPECT_NEAR(mean_d, 0.0, 0.02);
  EXPECT_NEAR(var_d, 0.25, 0.03) << "rounding (1/12) plus triangular dither (1/6)";
}

TEST_F(RenderTool, OutputFormatFollowsTheName) {
  write_plane_wave(path("in.wav"), noise(4800, 0.05), 1, 0, 0);
  ASSERT_EQ(run(path("in.wav") + " --bits 16 -o " + path("out.flac")).code, 0);
  SF_INFO info{};
  SNDFILE *f = sf_open(path("out.flac").c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
  EXPECT_EQ(info.frames, 4800 + 128);
  sf_close(f);
  ASSERT_EQ(::mkfifo(path("fifo.flac").c_str(), 0600), 0);
  struct Case {
    std::string args, message;
  } cases[] = {
      {" -o " + path("out.mp3"), "cannot write '.mp3' files"},
      {" -o " + path("fifo.flac"), "FLAC is written to regular files only"},
      {" --bits 32f -o " + path("out2.flac"), "FLAC holds 16 or 24 bits"},
  };
  for (const auto &c : cases) {
    const RunResult r = run(path("in.wav") + c.args);
    EXPECT_EQ(r.code, 2) << c.args;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
  EXPECT_FALSE(fs::exists(path("out.mp3")));
}

TEST_F(RenderTool, RatesSwitchesTailVersionAndHelp) {
  write_plane_wave(path("low.wav"), noise(4000, 0.05), 1, 0, 0, 4000);
  RunResult r = run(path("low.wav") + " -o " + path("o.wav"));
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.output.find("too low"), std::string::npos) << r.output;
  // A click at the input's last sample: its response runs on into the tail.
  std::vector<double> click(9600, 0.0);
  click.back() = 0.5;
  write_plane_wave(path("c.wav"), click, 4, 0, 0);
  ASSERT_EQ(run(path("c.wav") + " -o " + path("tail.wav")).code, 0);
  ASSERT_EQ(run(path("c.wav") + " --trim -o " + path("trim.wav")).code, 0);
  const Stereo tail = read_stereo(path("tail.wav")), trim = read_stereo(path("trim.wav"));
  EXPECT_EQ(tail.l.size(), 9600u + 128u);
  EXPECT_EQ(trim.l.size(), 9600u);
  double after = 0;
  for (size_t i = 9600; i < tail.l.size(); ++i) after += tail.l[i] * tail.l[i];
  EXPECT_GT(after, 0.0) << "the tail carries the filters' response";
  // Several switches; one past the end is warned.
  write_plane_wave(path("n.wav"), noise(14400, 0.05), 4, 90, 0);
  ASSERT_EQ(run(path("n.wav") + " --switch-at 0.05 -o " + path("s1.wav")).code, 0);
  r = run(path("n.wav") + " --switch-at 0.05 --switch-at 0.15 -o " + path("s2.wav"));
  ASSERT_EQ(r.code, 0) << r.output;
  const Stereo s1 = read_stereo(path("s1.wav")), s2 = read_stereo(path("s2.wav"));
  double diff_before = 0, diff_after = 0;
  for (size_t i = 0; i < 7000; ++i) diff_before += std::fabs(s1.l[i] - s2.l[i]);
  for (size_t i = 9000; i < 14400; ++i) diff_after += std::fabs(s1.l[i] - s2.l[i]);
  EXPECT_EQ(diff_before, 0.0) << "the same until the second switch";
  EXPECT_GT(diff_after, 0.0) << "the second switch is taken";
  r = run(path("n.wav") + " --switch-at 5 -o " + path("s3.wav"));
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(line_with(r.output, "warning").find("past the end"), std::string::npos) << r.output;
  r = run("--version");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.output.find("ambifix-render 0.1"), std::string::npos) << r.output;
  r = run("--help");
  for (const char *s :
       {"=24", "=binaural", "=ambix", "=wxyz", "{s,ms,samples}=s", "=48000", "(default 0", "intrinsic z-y-x",
        "--normalize", "--trim", "--no-dither", "--overwrite-input", "--head-track-format", "Level:"})
    EXPECT_NE(r.output.find(s), std::string::npos) << s;
  EXPECT_EQ(r.output.find("= form"), std::string::npos) << "negative values work without '='";
}

TEST_F(RenderTool, HeadTrackExportInYawPitchRollWithHeaderTurnsTheHead) {
  write_plane_wave(path("front.wav"), noise(24000, 0.05), 4, 0, 0);
  std::ofstream(path("ypr.csv"))
      << "\xEF\xBB\xBF# tracker export\ntime_ms;yaw;pitch;roll;quality\n0;90;0;0;1\n500;90,0;0;0;1\n";
  const RunResult r = run(path("front.wav") + " --head-track " + path("ypr.csv") +
                          " --head-track-format ypr --head-track-time ms -o " + path("out.wav"));
  ASSERT_EQ(r.code, 0) << r.output;
  const Stereo s = read_stereo(path("out.wav"));
  EXPECT_GT(10 * std::log10(band_energy(s.r, 1000, 16000) / band_energy(s.l, 1000, 16000)), 6.0)
      << "looking left puts the front source on the right";
}

}  // namespace
