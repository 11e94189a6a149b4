// ambifix-render: renders AmbiX (or FuMa) files, or a built-in demo scene, to binaural or
// stereo WAV through the ambifix engine.
#include <fcntl.h>
#include <sys/stat.h>
#include <sndfile.h>
#include <soxr.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ambifix/ambifix.h"
#include "scene.h"

namespace fs = std::filesystem;
using namespace ambifix_render;

namespace {

constexpr int kFrame = 96;
constexpr int kRate = 48000;
constexpr int kFade = 10;  // frames of every engine fade
constexpr int kBinauralDelay = 32;

// A one-line error for the user; exit code 2.
struct UserError {
  std::string message;
};

[[noreturn]] void fail(const std::string& what) { throw UserError{what}; }

// A source of 48 kHz AmbiX frames.
class Source {
 public:
  virtual ~Source() = default;
  virtual int channels() const = 0;
  // Frames (at 48 kHz) the source delivers; an estimate for resampled files.
  virtual int64_t length() const = 0;
  // Fills kFrame x channels() samples; zeros once the source has ended.
  virtual void next(int32_t* out) = 0;
};

class FileSource : public Source {
 public:
  FileSource(const std::string& path, bool fuma) : path_(path) {
    SF_INFO info{};
    file_ = sf_open(path.c_str(), SFM_READ, &info);
    if (file_ == nullptr) fail(path + ": cannot read (" + sf_strerror(nullptr) + ")");
    file_channels_ = info.channels;
    rate_ = info.samplerate;
    frames_ = info.frames;
    if (fuma) {
      if (!fuma_to_ambix(file_channels_, &fuma_map_))
        fail(path + ": FuMa input needs 4, 9 or 16 channels, the file has " +
             std::to_string(file_channels_));
    } else if (file_channels_ != 4 && file_channels_ != 9 && file_channels_ != 16 &&
               file_channels_ != 25) {
      fail(path + ": an ambisonic input needs 4, 9, 16 or 25 channels, the file has " +
           std::to_string(file_channels_));
    }
    if (rate_ <= 0) fail(path + ": invalid sample rate");
    if (rate_ != kRate) {
      soxr_error_t err = nullptr;
      const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
      const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
      soxr_ = soxr_create(rate_, kRate, file_channels_, &err, &io, &q, nullptr);
      if (soxr_ == nullptr || err != nullptr) fail(path + ": cannot convert the sample rate");
    }
  }
  ~FileSource() override {
    if (soxr_ != nullptr) soxr_delete(soxr_);
    if (file_ != nullptr) sf_close(file_);
  }
  int channels() const override { return file_channels_; }
  int64_t length() const override {
    return rate_ == kRate ? frames_ : static_cast<int64_t>(std::llround(frames_ * double(kRate) / rate_));
  }
  int rate() const { return rate_; }

  void next(int32_t* out) override {
    const int nc = file_channels_;
    std::vector<double> frame(static_cast<size_t>(kFrame) * nc, 0.0);
    size_t have = 0;
    while (have < kFrame && !(ended_ && pending_.empty())) {
      if (pending_.empty()) refill();
      const size_t take = std::min<size_t>(kFrame - have, pending_.size() / nc);
      std::copy_n(pending_.begin(), take * nc, frame.begin() + have * nc);
      pending_.erase(pending_.begin(), pending_.begin() + take * nc);
      have += take;
    }
    for (int n = 0; n < kFrame; ++n)
      for (int c = 0; c < nc; ++c) {
        const double v = fuma_map_.empty()
                             ? frame[n * nc + c]
                             : frame[n * nc + fuma_map_[c].fuma_index] * fuma_map_[c].factor;
        out[n * nc + c] = to_s32(v);
      }
  }

 private:
  void refill() {
    const int nc = file_channels_;
    constexpr sf_count_t kChunk = 4096;
    std::vector<double> raw(static_cast<size_t>(kChunk) * nc);
    const sf_count_t got = eof_ ? 0 : sf_readf_double(file_, raw.data(), kChunk);
    if (got <= 0) eof_ = true;
    if (soxr_ == nullptr) {
      pending_.insert(pending_.end(), raw.begin(), raw.begin() + std::max<sf_count_t>(got, 0) * nc);
      ended_ = eof_;
      return;
    }
    const size_t room = static_cast<size_t>(kChunk * (double(kRate) / rate_)) + 1024;
    std::vector<double> conv(room * nc);
    if (got > 0) {
      size_t used = 0;
      while (used < static_cast<size_t>(got)) {
        size_t idone = 0, odone = 0;
        soxr_process(soxr_, raw.data() + used * nc, got - used, &idone, conv.data(), room, &odone);
        pending_.insert(pending_.end(), conv.begin(), conv.begin() + odone * nc);
        used += idone;
        if (idone == 0 && odone == 0) break;
      }
      return;
    }
    // End of file: drain the converter.
    size_t odone = 0;
    soxr_process(soxr_, nullptr, 0, nullptr, conv.data(), room, &odone);
    pending_.insert(pending_.end(), conv.begin(), conv.begin() + odone * nc);
    if (odone == 0) ended_ = true;
  }

  std::string path_;
  SNDFILE* file_ = nullptr;
  int file_channels_ = 0;
  int rate_ = 0;
  sf_count_t frames_ = 0;
  soxr_t soxr_ = nullptr;
  std::vector<FumaMap> fuma_map_;
  std::vector<double> pending_;
  bool eof_ = false;
  bool ended_ = false;
};

// The built-in demo: a broadband source circling the listener at order 4 and a steady
// harmonic source in front at order 1, 12 seconds.
class DemoSource : public Source {
 public:
  DemoSource(int which, double seconds) : which_(which), total_(static_cast<int64_t>(seconds * kRate)) {}
  int channels() const override { return which_ == 0 ? 25 : 4; }
  int64_t length() const override { return total_; }
  void next(int32_t* out) override {
    const int nc = channels();
    // The direction moves 0.36 degrees a frame: one set of harmonics per frame is plenty.
    const double t0 = double(pos_) / kRate;
    const std::vector<double> y =
        which_ == 0 ? sn3d_harmonics(4, 2 * M_PI * t0 / 4.0, 0.0) : sn3d_harmonics(1, 0.0, 0.0);
    for (int n = 0; n < kFrame; ++n, ++pos_) {
      const double t = double(pos_) / kRate;
      double s = 0;
      if (pos_ < total_) {
        if (which_ == 0) {
          // Noise shaped into soft bursts, circling once every four seconds to the left.
          state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
          const double white = (static_cast<int64_t>(state_ >> 11) * 0x1.0p-52) - 1.0;
          lp_ += 0.35 * (white - lp_);
          const double env = 0.55 + 0.45 * std::sin(2 * M_PI * 2.0 * t);
          s = 0.6 * env * (white - lp_ * 0.6);
        } else {
          const double f0 = 220.0;
          for (int h = 1; h <= 6; ++h) s += std::sin(2 * M_PI * f0 * h * t) / (h * h);
          s *= 0.3 * (0.8 + 0.2 * std::sin(2 * M_PI * 0.5 * t));
        }
      }
      for (int c = 0; c < nc; ++c) out[n * nc + c] = to_s32(s * y[c]);
    }
  }

 private:
  int which_;
  int64_t total_;
  int64_t pos_ = 0;
  uint64_t state_ = 0x2545F4914F6CDD1Dull;
  double lp_ = 0;
};

// Writes 48 kHz stereo to a temporary file beside the target and renames it at the end.
class OutputFile {
 public:
  OutputFile(const std::string& path, const std::string& bits) : path_(path) {
    const fs::path target(path);
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) fail(path + ": the folder does not exist");
    std::string tmpl = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    fd_ = mkstemp(buf.data());
    if (fd_ < 0) fail(path + ": cannot create a file in its folder (" + std::strerror(errno) + ")");
    tmp_ = buf.data();
    // mkstemp makes the file private; the result gets the mode of any new file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | (bits == "16" ? SF_FORMAT_PCM_16 : bits == "24" ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT);
    float_ = bits == "32f";
    clip_ = bits == "16" ? 0x7FFF0000 : bits == "24" ? 0x7FFFFF00 : 0x7FFFFFFF;
    file_ = sf_open_fd(fd_, SFM_WRITE, &info, SF_TRUE);
    if (file_ == nullptr) {
      ::close(fd_);
      ::unlink(tmp_.c_str());
      fail(path + ": cannot write (" + sf_strerror(nullptr) + ")");
    }
  }
  ~OutputFile() {
    if (file_ != nullptr) sf_close(file_);
    if (!committed_ && !tmp_.empty()) ::unlink(tmp_.c_str());
  }
  void write(const int32_t* lr, int frames) {
    for (int i = 0; i < 2 * frames; ++i) {
      const int64_t a = std::llabs(int64_t{lr[i]});
      peak_ = std::max(peak_, a);
      if (a >= clip_) ++clipped_;
    }
    sf_count_t done;
    if (float_) {
      std::vector<float> f(2 * frames);
      for (int i = 0; i < 2 * frames; ++i) f[i] = static_cast<float>(lr[i] * 0x1.0p-31);
      done = sf_writef_float(file_, f.data(), frames);
    } else {
      done = sf_writef_int(file_, lr, frames);
    }
    if (done != frames) fail(path_ + ": write failed (" + sf_strerror(file_) + ")");
    written_ += frames;
  }
  void commit() {
    if (sf_close(file_) != 0) fail(path_ + ": write failed");
    file_ = nullptr;
    if (std::rename(tmp_.c_str(), path_.c_str()) != 0)
      fail(path_ + ": cannot rename the finished file (" + std::strerror(errno) + ")");
    committed_ = true;
  }
  int64_t written() const { return written_; }
  double peak_dbfs() const { return peak_ == 0 ? -INFINITY : 20 * std::log10(peak_ * 0x1.0p-31); }
  int64_t clipped() const { return clipped_; }

 private:
  std::string path_, tmp_;
  int fd_ = -1;
  SNDFILE* file_ = nullptr;
  bool float_ = false, committed_ = false;
  int64_t clip_ = 0, peak_ = 0, clipped_ = 0, written_ = 0;
};

// The engine in memory owned here.
class Renderer {
 public:
  explicit Renderer(const std::vector<Source*>& sources) : sources_(sources) {
    cfg_ = ksa_amb_engine_cfg{40, static_cast<uint32_t>(sources.size()), kFrame, kRate, 4, 0, 1, 0, 0, 0};
    ksa_amb_mem_req req{sizeof req, 0, 0, 0};
    check(ksa_amb_get_req(0, &req, 1, &cfg_), "size the engine");
    static_.resize(req.static_size / 8 + 1);
    scratch_.resize(req.scratch_size / 8 + 1);
    check(ksa_amb_init(&engine_, 1, &cfg_, static_.data(), req.static_size), "initialise the engine");
    ksa_amb_mem_block sb{sizeof sb, req.scratch_size, scratch_.data()};
    check(ksa_amb_set(engine_, KSA_AMB_PARAM_SCRATCH, &sb), "hand over scratch");
    uint32_t input_scratch = 0;
    inputs_.resize(sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
      ksa_amb_input_cfg icfg{36, 0, static_cast<uint32_t>(sources[i]->channels()), 0, 0, kRate, 4, 0, 1};
      ksa_amb_mem_req ireq{sizeof ireq, 0, 0, 0};
      check(ksa_amb_input_get_req(engine_, 0, &ireq, 2, &icfg), "size an input");
      inputs_[i].mem.resize(ireq.static_size / 8 + 1);
      inputs_[i].buf.resize(static_cast<size_t>(kFrame) * sources[i]->channels());
      check(ksa_amb_input_add(engine_, static_cast<uint32_t>(i), 2, &icfg, inputs_[i].mem.data(), ireq.static_size),
            "add an input");
      input_scratch = std::max(input_scratch, ireq.scratch_size);
    }
    // Inputs run one after another, so they share one scratch block.
    input_scratch_.resize(input_scratch / 8 + 1);
    for (size_t i = 0; i < sources.size(); ++i) {
      ksa_amb_mem_block b{sizeof b, input_scratch, input_scratch_.data()};
      check(ksa_amb_input_set(engine_, static_cast<uint32_t>(i), KSA_AMB_INPUT_PARAM_SCRATCH, &b), "hand over input scratch");
      desc_in_.buffers[i] = inputs_[i].buf.data();
    }
  }
  void set_gain(size_t i, int32_t q28) { check(ksa_amb_input_gain(engine_, static_cast<uint32_t>(i), q28), "set a gain"); }
  void pause(size_t i) { check(ksa_amb_input_pause(engine_, static_cast<uint32_t>(i)), "pause an input"); }
  void orient_input(size_t i, const Quat& q) {
    auto w = engine_words(q);
    Words o{20, {w[0], w[1], w[2], w[3]}};
    check(ksa_amb_input_set(engine_, static_cast<uint32_t>(i), KSA_AMB_INPUT_PARAM_ROTATION, &o), "orient an input");
  }
  void set_head(const Quat& q) {
    auto w = engine_words(q);
    Words o{20, {w[0], w[1], w[2], w[3]}};
    check(ksa_amb_set(engine_, KSA_AMB_PARAM_HEAD_ROTATION, &o), "set the head orientation");
  }
  void use_per_order_filters(bool per_order) {
    check(ambifix_amb_use_filters(engine_, per_order ? AMBIFIX_AMB_FILTERS_PER_ORDER : AMBIFIX_AMB_FILTERS_ORDER4),
          "choose the filter sets");
  }
  void set_mode(bool binaural) {
    Words m{8, {binaural ? 1 : 0, 0, 0, 0}};
    check(ksa_amb_set(engine_, KSA_AMB_PARAM_RENDER_MODE, &m), "switch the rendering path");
  }
  // One frame into out (2 x kFrame); silence when nothing plays.
  void frame(int32_t* out) {
    for (size_t i = 0; i < sources_.size(); ++i) sources_[i]->next(inputs_[i].buf.data());
    ksa_amb_out_desc od{{0, 0}, out};
    const uint32_t r = ksa_amb_process(engine_, 4, &od, 3, &desc_in_);
    if (r == 1) std::fill(out, out + 2 * kFrame, 0);
    else check(r, "render a frame");
  }

 private:
  struct Words {
    uint32_t size;
    int32_t w[4];
  };
  struct Input {
    std::vector<uint64_t> mem;
    std::vector<int32_t> buf;
  };
  static void check(uint32_t r, const char* what) {
    if (r != 0) throw std::runtime_error(std::string("engine refused to ") + what + " (code " + std::to_string(r) + ")");
  }
  std::vector<Source*> sources_;
  ksa_amb_engine_cfg cfg_{};
  std::vector<uint64_t> static_, scratch_, input_scratch_;
  ksa_amb_handle engine_ = nullptr;
  std::vector<Input> inputs_;
  ksa_amb_in_desc desc_in_{};
};

Quat parse_ypr(const std::string& what, const std::string& s) {
  std::vector<double> v;
  if (!parse_numbers(s, 3, &v)) fail(what + ": expected YAW,PITCH,ROLL in degrees, got '" + s + "'");
  return from_ypr_degrees(v[0], v[1], v[2]);
}

Quat parse_quat(const std::string& what, const std::string& s) {
  std::vector<double> v;
  if (!parse_numbers(s, 4, &v)) fail(what + ": expected W,X,Y,Z, got '" + s + "'");
  Quat q{v[0], v[1], v[2], v[3]};
  bool warned = false;
  std::string why;
  if (!normalise_checked(&q, &warned, &why)) fail(what + ": " + why);
  if (warned) std::fprintf(stderr, "ambifix-render: warning: %s: quaternion normalised\n", what.c_str());
  return q;
}

class Progress {
 public:
  explicit Progress(int64_t total) : total_(total), start_(std::chrono::steady_clock::now()), tty_(isatty(2) != 0) {}
  void update(int64_t done) {
    if (!tty_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    shown_ = true;
    const int width = 40;
    const int fill = static_cast<int>(width * done / std::max<int64_t>(total_, 1));
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", fill, "########################################", width - fill, "",
                 static_cast<int>(100 * done / std::max<int64_t>(total_, 1)));
    std::fflush(stderr);
  }
  void finish() {
    if (shown_) std::fprintf(stderr, "\r%*s\r", 60, "");
  }
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  int64_t total_;
  std::chrono::steady_clock::time_point start_, last_{};
  bool tty_, shown_ = false;
};

const char* kConventions =
    "\nConventions: inputs are AmbiX (ACN channel order, SN3D) unless --format fuma.\n"
    "Angles in degrees. Positive yaw turns to the left (counter-clockwise seen from above),\n"
    "positive pitch raises the nose, positive roll lowers the right ear. --head turns the\n"
    "listener (--head 90,0,0 looks left, so a source in front is heard on the right);\n"
    "--orientation turns an input's sound field (a front source moves to the left for yaw 90).\n"
    "Negative values need the = form: --orientation=-90,0,0.\n"
    "Head-track files have rows 't,w,x,y,z' (seconds, unit quaternion); an optional header\n"
    "line starting with a letter is skipped.\n";

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Renders ambisonic recordings for headphones (binaural) or speakers (stereo) with ambifix."};
  app.footer(kConventions);
  std::vector<std::string> in_paths;
  std::string out_path, format = "ambix", bits = "24", mode = "binaural", head, head_track, filters = "per-order";
  std::vector<double> gains;
  std::vector<std::string> orients, orient_quats;
  std::optional<double> head_turn, switch_at;
  bool no_comp = false, demo = false;
  app.add_option("inputs", in_paths, "input files, up to 8 (AmbiX order 1 to 4: 4, 9, 16 or 25 channels)");
  app.add_option("-o,--output", out_path, "output WAV file (48 kHz stereo)");
  app.add_option("--format", format, "input format")->check(CLI::IsMember({"ambix", "fuma"}));
  app.add_option("--bits", bits, "output sample format")->check(CLI::IsMember({"16", "24", "32f"}));
  app.add_option("--gain", gains, "gain in dB of each input, in input order");
  app.add_option("--orientation", orients, "YAW,PITCH,ROLL of each input's sound field, in input order");
  app.add_option("--orientation-quat", orient_quats, "W,X,Y,Z of each input's sound field, in input order");
  app.add_option("--head", head, "listener orientation YAW,PITCH,ROLL");
  app.add_option("--head-track", head_track, "CSV of 't,w,x,y,z' rows: listener orientation over time");
  app.add_option("--head-turn", head_turn, "steady listener turn in degrees per second (positive: to the left)");
  app.add_option("--mode", mode, "rendering path")->check(CLI::IsMember({"binaural", "stereo"}));
  app.add_option("--filters", filters, "binaural filter sets: made for each order, or the order-4 set for every order")
      ->check(CLI::IsMember({"per-order", "order4"}));
  app.add_option("--switch-at", switch_at, "switch to the other path at this time in seconds (the engine fades)");
  app.add_flag("--no-latency-compensation", no_comp, "keep the binaural path's 32-sample delay in the output");
  app.add_flag("--demo", demo, "render the built-in 12-second demo scene (no input files)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "ambifix-render: %s\n", e.what());
    return 2;
  }

  try {
    if (demo && !in_paths.empty()) fail("--demo takes no input files");
    if (!demo && in_paths.empty()) fail("no input files (see --help)");
    if (in_paths.size() > 8) fail("more than 8 inputs (" + std::to_string(in_paths.size()) + ")");
    if (out_path.empty()) {
      if (!demo) fail("no output file (-o OUT.wav)");
      out_path = "demo-binaural.wav";
    }
    const size_t n = demo ? 2 : in_paths.size();
    auto count_ok = [&](size_t c, const char* opt) {
      if (c != 0 && c != n)
        fail(std::string(opt) + " is given " + std::to_string(c) + " times for " + std::to_string(n) + " inputs");
    };
    count_ok(gains.size(), "--gain");
    count_ok(orients.size(), "--orientation");
    count_ok(orient_quats.size(), "--orientation-quat");
    if (!orients.empty() && !orient_quats.empty()) fail("--orientation and --orientation-quat exclude each other");
    if (int(!head.empty()) + int(!head_track.empty()) + int(head_turn.has_value()) > 1)
      fail("choose one of --head, --head-track and --head-turn");
    if (switch_at && *switch_at < 0) fail("--switch-at must not be negative");

    std::vector<Quat> in_orient(n);
    for (size_t i = 0; i < orients.size(); ++i) in_orient[i] = parse_ypr("--orientation", orients[i]);
    for (size_t i = 0; i < orient_quats.size(); ++i) in_orient[i] = parse_quat("--orientation-quat", orient_quats[i]);
    std::optional<Quat> head_fixed;
    if (!head.empty()) head_fixed = parse_ypr("--head", head);
    std::vector<TrackPoint> track;
    if (!head_track.empty()) {
      std::ifstream f(head_track);
      if (!f) fail(head_track + ": cannot read");
      std::stringstream ss;
      ss << f.rdbuf();
      std::string err;
      std::vector<std::string> warnings;
      if (!parse_head_track(ss.str(), &track, &err, &warnings)) fail(head_track + ": " + err);
      for (const auto& w : warnings) std::fprintf(stderr, "ambifix-render: warning: %s: %s\n", head_track.c_str(), w.c_str());
    }

    std::vector<std::unique_ptr<Source>> owned;
    if (demo) {
      owned.push_back(std::make_unique<DemoSource>(0, 12.0));
      owned.push_back(std::make_unique<DemoSource>(1, 12.0));
    } else {
      for (const auto& p : in_paths) owned.push_back(std::make_unique<FileSource>(p, format == "fuma"));
    }
    std::vector<Source*> sources;
    int64_t longest = 0;
    double in_seconds = 0;
    for (auto& s : owned) {
      sources.push_back(s.get());
      longest = std::max(longest, s->length());
    }
    in_seconds = double(longest) / kRate;

    OutputFile out(out_path, bits);
    Renderer engine(sources);
    engine.use_per_order_filters(filters == "per-order");
    bool binaural = mode == "binaural";
    for (size_t i = 0; i < n; ++i) {
      engine.set_gain(i, gain_q28(gains.empty() ? 0.0 : gains[i]));
      if (!orients.empty() || !orient_quats.empty()) engine.orient_input(i, in_orient[i]);
    }
    if (!binaural) engine.set_mode(false);

    const int delay = (!no_comp && binaural) ? kBinauralDelay : 0;
    const int64_t total_frames = (longest + delay + kFrame - 1) / kFrame;
    std::vector<int64_t> pause_at(n, -1);
    for (size_t i = 0; i < n; ++i) {
      const int64_t end_frame = (sources[i]->length() + kFrame - 1) / kFrame;
      if (sources[i]->length() < longest) pause_at[i] = std::max<int64_t>(0, end_frame - kFade);
    }
    bool switched = false;
    Progress progress(total_frames);
    std::vector<int32_t> buf(2 * kFrame);
    int64_t skip = delay, left = longest;
    for (int64_t f = 0; f < total_frames; ++f) {
      const double t = double(f * kFrame) / kRate;
      for (size_t i = 0; i < n; ++i)
        if (f == pause_at[i]) engine.pause(i);
      if (demo && f == 4 * kRate / kFrame) engine.set_gain(1, gain_q28(-8.0));
      if (demo && f == 6 * kRate / kFrame) engine.set_mode(false);
      if (demo && f == 9 * kRate / kFrame) engine.set_mode(true);
      if (switch_at && !switched && t >= *switch_at) {
        binaural = !binaural;
        engine.set_mode(binaural);
        switched = true;
      }
      if (head_fixed) engine.set_head(*head_fixed);
      else if (!track.empty()) engine.set_head(track_at(track, t));
      else if (head_turn) engine.set_head(from_ypr_degrees(*head_turn * t, 0, 0));
      engine.frame(buf.data());
      const int from = static_cast<int>(std::min<int64_t>(skip, kFrame));
      skip -= from;
      const int frames = static_cast<int>(std::min<int64_t>(kFrame - from, left));
      if (frames > 0) {
        out.write(buf.data() + 2 * from, frames);
        left -= frames;
      }
      progress.update(f + 1);
    }
    progress.finish();
    out.commit();
    const double secs = progress.seconds();
    std::printf("%s: %.3f s in, %.3f s out, %lld frames, %.1fx real time, peak %.1f dBFS, %lld clipped samples\n",
                out_path.c_str(), in_seconds, double(out.written()) / kRate, static_cast<long long>(total_frames),
                secs > 0 ? (double(out.written()) / kRate) / secs : 0.0, out.peak_dbfs(),
                static_cast<long long>(out.clipped()));
    return 0;
  } catch (const UserError& e) {
    std::fprintf(stderr, "ambifix-render: %s\n", e.message.c_str());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ambifix-render: %s\n", e.what());
    return 1;
  }
}
