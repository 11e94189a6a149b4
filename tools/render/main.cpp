// ambifix-render: renders AmbiX (or FuMa) files, or a built-in demo scene, to binaural or
// stereo WAV or FLAC through the ambifix engine.
#include <ebur128.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ambifix/ambifix.h"
#include "audio_io.h"
#include "feed.h"
#include "hrtf/coverage.h"
#include "hrtf/hrtf.h"
#include "hrtf/sh_hrir.h"
#include "hrtf/sofa.h"
#include "rate_filters.h"
#include "scene.h"

namespace fs = std::filesystem;
using namespace ambifix_render;

namespace {

constexpr int kFrame = kFeedFrame;
constexpr int kRate = 48000;
// At 96 samples a frame this is 960 samples, 20 ms at 48 kHz. The render loop pauses a short input
// this many frames before its end, so that its fade runs over its last samples.
constexpr int kFade = 10;  // frames of every engine fade
// Samples the render loop drops from the start when it begins on the binaural path. It renders as
// many more at the end, so the output keeps its length.
constexpr int kBinauralDelay = 32;
constexpr int kFilterTail = 128;  // taps of the ambisonic filters: the convolution's tail
// Weight of a 4-channel input in the bound on the mix bus in Renderer::frame. 20 * log10(1.2521)
// is about 1.95 dB, the 2 dB that the help text gives for order-1 inputs.
constexpr double kOrder1Factor = 1.2521;
// The engine mixes inputs shifted right by 2 (12 dB of headroom); the output gets it back.
constexpr double kMakeUp = 4.0;

// A one-line error for the user; exit code 2.
struct UserError {
  std::string message;
};

// Throws instead of exiting, so destructors run on the way to main's handler. That is how an
// unfinished output file gets removed after an error.
[[noreturn]] void fail(const std::string &what) { throw UserError{what}; }

// Goes to stderr, so a warning cannot end up in audio written to standard output.
void warn(const std::string &what) { std::fprintf(stderr, "ambifix-render: warning: %s\n", what.c_str()); }

// Interruption: the handler removes the unfinished temporary file and says so in one line.
// Both buffers are filled before the handler can need them and read only by it.
char g_tmp_path[4096];
// One finished line for each signal, since formatting text inside a signal handler is not allowed.
// A tail too long for its row is cut by snprintf.
char g_interrupted_msg[3][4200];

// The order here must match the names in set_interrupt_message. Whatever is neither SIGINT nor
// SIGTERM lands in slot 2, which is right only while SIGHUP is the one other signal installed.
int signal_slot(int sig) { return sig == SIGINT ? 0 : sig == SIGTERM ? 1 : 2; }

// Restricted to calls that are allowed in a signal handler. _exit runs no destructors, so the
// temporary file has to be unlinked here. The exit code follows the shell's custom: SIGINT, number
// 2, gives 130.
void on_signal(int sig) {
  if (g_tmp_path[0] != '\0') ::unlink(g_tmp_path);
  const char *msg = g_interrupted_msg[signal_slot(sig)];
  ssize_t ignored = ::write(2, msg, std::strlen(msg));
  (void)ignored;
  ::_exit(128 + sig);
}

// Rewrites all three lines with the same ending. OutputFile calls it again once it is known what
// an interruption would leave behind: an incomplete stream or no file.
void set_interrupt_message(const std::string &tail) {
  const char *names[3] = {"SIGINT", "SIGTERM", "SIGHUP"};
  for (int i = 0; i < 3; ++i)
    std::snprintf(g_interrupted_msg[i], sizeof g_interrupted_msg[i], "ambifix-render: interrupted by %s%s\n",
                  names[i], tail.c_str());
}

void install_signal_handlers() {
  // The messages are made before the handlers are installed, so the first signal already finds a
  // line to print.
  set_interrupt_message("");
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

// Blocks the interrupting signals for its lifetime.
class SignalsHeld {
 public:
  // Keeps the mask found on entry, and the destructor puts back that mask instead of simply
  // unblocking. A signal that arrives meanwhile stays pending and is delivered after the restore.
  SignalsHeld() {
    sigset_t s;
    sigemptyset(&s);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&s, sig);
    sigprocmask(SIG_BLOCK, &s, &old_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

// Cores this process may run on (its affinity, not the machine's count).
int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Without an answer from the system, one core is assumed. The frame feed then runs without a
  // thread.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

// This pair lets FileSource<T> call one name and get the libsndfile function for its sample type.
// Counts are in frames, not samples.
inline sf_count_t read_frames(SNDFILE *f, float *p, sf_count_t n) { return sf_readf_float(f, p, n); }
inline sf_count_t read_frames(SNDFILE *f, double *p, sf_count_t n) { return sf_readf_double(f, p, n); }

// A plain handle that closes nothing by itself. OpenedFile owns the file first, then the
// FileSource made from it.
struct FileInfo {
  SNDFILE *file;
  SF_INFO info;
};

// Reads a file in chunks of its own samples (float, or double where float would lose bits),
// converts the rate when it is not the engine's, and hands out engine frames in ACN order.
template <typename T>
class FileSource : public Source {
 public:
  // Takes the file over only if construction succeeds. If it throws, this destructor does not run
  // and the caller's OpenedFile still closes the file.
  FileSource(const std::string &path, const FileInfo &fi, bool fuma, double gain, int engine_rate)
      : path_(path),
        file_(fi.file),
        nc_(fi.info.channels),
        rate_(fi.info.samplerate),
        engine_rate_(engine_rate),
        frames_(fi.info.frames) {
    // Entry c of the map names the file channel that feeds engine channel c and its weight.
    // open_file has already refused channel counts without a map, so the result is not tested
    // again.
    if (fuma) {
      std::vector<FumaMap> map;
      fuma_to_ambix(nc_, &map);
      for (const auto &m : map) {
        index_.push_back(m.fuma_index);
        // The factor 2^31 is folded in here, so a single multiplication in to_engine takes a
        // sample from 1.0 full scale to s32 units.
        scale_.push_back(m.factor * gain * 2147483648.0);
      }
    } else {
      // One factor and an empty index_ mean that channels keep their order and share the gain.
      // next() then passes a null index.
      scale_.push_back(gain * 2147483648.0);
    }
    raw_.resize(static_cast<size_t>(kChunk) * nc_);
    if (rate_ != engine_rate_) {
      soxr_error_t err = nullptr;
      // The converter works in the type the file is read in, so raw_ goes in and conv_ comes out
      // without another conversion.
      const soxr_datatype_t type = sizeof(T) == 4 ? SOXR_FLOAT32_I : SOXR_FLOAT64_I;
      const soxr_io_spec_t io = soxr_io_spec(type, type);
      const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
      // Conversion costs about as much as the engine: where cores are left beside the engine's
      // and the reading thread's, it shares out the channels among up to four.
      const soxr_runtime_spec_t rt = soxr_runtime_spec(std::clamp(usable_cores() - 2, 1, 4));
      soxr_ = soxr_create(rate_, engine_rate_, nc_, &err, &io, &q, &rt);
      if (soxr_ == nullptr || err != nullptr) fail(path + ": cannot convert the sample rate");
      // Room for what a full chunk turns into, plus a margin. From 96 kHz to 48 kHz that is 2048 +
      // 64 = 2112 frames, from 8 kHz 24576 + 64 = 24640.
      room_ = static_cast<size_t>(std::ceil(kChunk * (double(engine_rate_) / rate_))) + 64;
      conv_.resize(room_ * nc_);
    }
  }
  ~FileSource() override {
    if (soxr_ != nullptr) soxr_delete(soxr_);
    sf_close(file_);
  }
  int channels() const override { return nc_; }
  // 44100 frames at 44.1 kHz count as 48000 when the engine runs at 48 kHz. The converter may
  // deliver slightly more or fewer, and next() fills a shortfall with zeros.
  int64_t length() const override {
    return rate_ == engine_rate_ ? frames_
                                 : static_cast<int64_t>(std::llround(frames_ * double(engine_rate_) / rate_));
  }
  double peak() const override { return peak_; }

  // Builds one engine frame from as many ready blocks as it takes. Blocks of 4096 frames do not
  // divide by 96: after 42 engine frames 64 are left, so the 43rd takes those 64, refills and
  // takes 32 more.
  void next(int32_t *out) override {
    int have = 0;
    // to_engine only ever raises the peak, so it has to start from zero for each frame.
    peak_ = 0;
    while (have < kFrame) {
      // Refills only when the ready block is used up. When nothing more comes, the loop ends and
      // what is missing becomes silence.
      if (pos_ == count_ && !refill()) break;
      const int take = static_cast<int>(std::min<size_t>(kFrame - have, count_ - pos_));
      to_engine(ready_ + pos_ * nc_, nc_, nc_, take, index_.empty() ? nullptr : index_.data(), scale_.data(),
                out + have * nc_, &stats_, &peak_);
      pos_ += take;
      have += take;
    }
    // At the end of the file this clears the rest of a partly filled frame, and whole frames after
    // that. The feed keeps asking for as long as the longest input and the tail last.
    std::fill(out + have * nc_, out + kFrame * nc_, 0);
  }

  std::vector<std::string> report() const override {
    std::vector<std::string> lines;
    if (stats_.nonfinite > 0)
      lines.push_back(path_ + ": " + std::to_string(stats_.nonfinite) +
                      " NaN or infinite samples rendered as silence");
    if (stats_.over > 0)
      lines.push_back(path_ + ": " + std::to_string(stats_.over) +
                      " samples beyond full scale were clipped (lower the input with --gain)");
    // Both counts are frames at the file's own rate, so a rate conversion does not disturb the
    // comparison.
    if (read_ < frames_)
      lines.push_back(path_ + ": the file ends after " + std::to_string(read_) + " of the " +
                      std::to_string(frames_) + " frames its header promises (truncated?)");
    return lines;
  }

 private:
  static constexpr sf_count_t kChunk = 4096;

  // Makes the next block of 48 kHz frames ready; false once the file and converter are done.
  bool refill() {
    // Empties the block first. If the function then returns false, pos_ equals count_ and the next
    // call to next() comes back here.
    pos_ = count_ = 0;
    // The converter can take input and give nothing back while its filter fills, so the loop goes
    // on until there is output or nothing is left to drain.
    while (count_ == 0) {
      // At equal rates the chunk just read is handed out directly from raw_, with no copy.
      if (soxr_ == nullptr) {
        if (eof_) return false;
        const sf_count_t got = read_frames(file_, raw_.data(), kChunk);
        if (got <= 0) {
          eof_ = true;
          return false;
        }
        read_ += got;
        ready_ = raw_.data();
        count_ = static_cast<size_t>(got);
        return true;
      }
      // Reads on only when the converter has taken the whole previous chunk. Overwriting raw_
      // earlier would lose the frames it left behind.
      if (raw_pos_ == raw_count_ && !eof_) {
        const sf_count_t got = read_frames(file_, raw_.data(), kChunk);
        raw_pos_ = 0;
        raw_count_ = got > 0 ? static_cast<size_t>(got) : 0;
        // A read of zero or less ends the file for good. Later rounds skip the read and go on to
        // drain the converter.
        if (got <= 0)
          eof_ = true;
        else
          read_ += got;
      }
      size_t idone = 0, odone = 0;
      if (raw_pos_ < raw_count_) {
        soxr_process(soxr_, raw_.data() + raw_pos_ * nc_, raw_count_ - raw_pos_, &idone, conv_.data(), room_,
                     &odone);
        // The converter may accept only part of what it is offered. The rest stays in raw_ and is
        // offered again on the next round.
        raw_pos_ += idone;
      } else {
        soxr_process(soxr_, nullptr, 0, nullptr, conv_.data(), room_, &odone);  // drains the converter
        // An empty answer to a call without input means that the converter holds nothing more,
        // which ends the source.
        if (odone == 0) return false;
      }
      ready_ = conv_.data();
      count_ = odone;
    }
    return true;
  }

  std::string path_;
  SNDFILE *file_;
  int nc_;
  int rate_;
  int engine_rate_;
  sf_count_t frames_;
  // Frames read from the file at its own rate. report() sets it against the header's count in
  // frames_.
  sf_count_t read_ = 0;
  std::vector<int> index_;
  std::vector<double> scale_;
  soxr_t soxr_ = nullptr;
  size_t room_ = 0;
  std::vector<T> raw_, conv_;
  // Both count frames of raw_, so each use as an offset multiplies by nc_.
  size_t raw_pos_ = 0, raw_count_ = 0;
  // Points into raw_ or conv_ and owns nothing. The next refill() overwrites what it points to.
  const T *ready_ = nullptr;
  size_t pos_ = 0, count_ = 0;
  bool eof_ = false;
  InputStats stats_;
  double peak_ = 0;
};

// An input opened and checked, closed unless a source takes it over.
struct OpenedFile {
  std::string path;
  // A null file means there is nothing to close, either because the open failed or because a
  // source has taken over.
  FileInfo fi{nullptr, {}};
  OpenedFile() = default;
  OpenedFile(const OpenedFile &) = delete;
  OpenedFile &operator=(const OpenedFile &) = delete;
  // Clearing the other handle keeps one owner. Files sit in a growing vector in main, and without
  // this each move would close a file still in use.
  OpenedFile(OpenedFile &&o) noexcept : path(std::move(o.path)), fi(o.fi) { o.fi.file = nullptr; }
  ~OpenedFile() {
    if (fi.file != nullptr) sf_close(fi.file);
  }
};

// Opens an input and checks what the renderer can take from it.
OpenedFile open_file(const std::string &path, bool fuma, std::vector<std::string> *notes) {
  OpenedFile o;
  o.path = path;
  FileInfo &fi = o.fi;
  fi.file = sf_open(path.c_str(), SFM_READ, &fi.info);
  // libsndfile keeps the reason for a failed open apart from any file, so it is asked for with a
  // null handle.
  if (fi.file == nullptr) fail(path + ": cannot read (" + sf_strerror(nullptr) + ")");
  const int nc = fi.info.channels;
  if (fuma) {
    std::vector<FumaMap> map;
    // The map itself is thrown away. The call only tells whether the channel count is one FuMa
    // allows, and FileSource builds the map again for its own use.
    if (!fuma_to_ambix(nc, &map))
      fail(path + ": FuMa input needs 4, 9 or 16 channels, the file has " + std::to_string(nc));
  } else if (nc != 4 && nc != 9 && nc != 16 && nc != 25) {
    fail(path + ": an ambisonic input needs 4, 9, 16 or 25 channels, the file has " + std::to_string(nc));
  }
  if (fi.info.samplerate < 8000)
    fail(path + ": a sample rate of " + std::to_string(fi.info.samplerate) +
         " Hz is too low (8000 Hz at least)");
  if (fi.info.frames == 0) notes->push_back(path + ": the file holds no audio (0 frames)");
  // libsndfile shortens a WAV file's data to what is there and logs it.
  char log[8192] = {};
  // The log is plain text. A line that begins with "data" and contains "should be" is taken as the
  // sign of a shortened file. By then frames already holds the corrected count, so FileSource's
  // own check would not notice.
  sf_command(fi.file, SFC_GET_LOG_INFO, log, sizeof log);
  std::stringstream ls(log);
  for (std::string line; std::getline(ls, line);)
    if (line.rfind("data", 0) == 0 && line.find("should be") != std::string::npos)
      notes->push_back(path + ": the file is shorter than its header says (truncated?); rendering the " +
                       std::to_string(fi.info.frames) + " frames it holds");
  return o;
}

// The source of an opened input, which owns the file from then on.
std::unique_ptr<Source> make_source(OpenedFile &o, bool fuma, double gain, int engine_rate) {
  // 32-bit integers and doubles carry more than the 24 significant bits of a float, so they are
  // read as double. 24-bit and smaller integer samples fit a float exactly.
  const int sub = o.fi.info.format & SF_FORMAT_SUBMASK;
  std::unique_ptr<Source> s;
  if (sub == SF_FORMAT_PCM_32 || sub == SF_FORMAT_DOUBLE)
    s = std::make_unique<FileSource<double>>(o.path, o.fi, fuma, gain, engine_rate);
  else
    s = std::make_unique<FileSource<float>>(o.path, o.fi, fuma, gain, engine_rate);
  // Given up only after the source exists. Had its constructor thrown, the file would still belong
  // to o and be closed there.
  o.fi.file = nullptr;
  return s;
}

// The rate the engine runs at. Inputs that share a rate a little below 48 kHz are rendered at it
// with the filter sets converted to it, and only the two ears are converted to 48 kHz: far less
// work than converting every input channel. Further below, 128 taps hold the converted
// responses less faithfully, so other inputs are converted to 48 kHz as they are read.
constexpr int kLowestEngineRate = 44100;

// A single file at 44100 Hz gives 44100, at 32000 Hz it gives 48000, and a 44100 Hz file beside a
// 48000 Hz one gives 48000. With no files the answer is 48 kHz.
int engine_rate_for(const std::vector<OpenedFile> &files) {
  if (files.empty()) return kRate;
  const int r = files[0].fi.info.samplerate;
  for (const auto &f : files)
    if (f.fi.info.samplerate != r) return kRate;
  return r >= kLowestEngineRate && r < kRate ? r : kRate;
}

// The built-in demo: a broadband source circling the listener at order 4 and a steady
// harmonic source in front at order 1, 12 seconds.
class DemoSource : public Source {
 public:
  // which 0 makes the circling source with 25 channels, and any other value the steady one with 4.
  // Twelve seconds are 576000 samples.
  DemoSource(int which, double seconds, double gain)
      : which_(which), total_(static_cast<int64_t>(seconds * kRate)), gain_(gain) {}
  int channels() const override { return which_ == 0 ? 25 : 4; }
  int64_t length() const override { return total_; }
  double peak() const override { return peak_; }
  void next(int32_t *out) override {
    const int nc = channels();
    // The direction moves 0.36 degrees a frame: one set of harmonics per frame is plenty.
    const double t0 = double(pos_) / kRate;
    // The angle is a full turn in four seconds: at t0 = 1 s it is pi / 2, a quarter of the circle.
    // The steady source has fixed coefficients.
    const std::vector<double> y =
        which_ == 0 ? sn3d_harmonics(4, 2 * M_PI * t0 / 4.0, 0.0) : sn3d_harmonics(1, 0.0, 0.0);
    for (int n = 0; n < kFrame; ++n, ++pos_) {
      const double t = double(pos_) / kRate;
      double s = 0;
      // Past the end only zeros are written. pos_ runs on, so a later call stays silent too.
      if (pos_ < total_) {
        if (which_ == 0) {
          // Noise shaped into soft bursts, circling once every four seconds to the left.
          state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
          // The top 53 bits of the state times 2^-52 lie in [0, 2), and subtracting 1 centres them
          // on zero. The generator starts from a fixed state, so each render of the demo has the
          // same noise.
          const double white = (static_cast<int64_t>(state_ >> 11) * 0x1.0p-52) - 1.0;
          // lp_ follows the noise slowly. Taking away 0.6 of it further down weakens the low
          // frequencies and keeps the high ones.
          lp_ += 0.35 * (white - lp_);
          // Swings between 0.1 and 1.0 twice a second, so a burst never fades out completely.
          const double env = 0.55 + 0.45 * std::sin(2 * M_PI * 2.0 * t);
          s = 0.6 * env * (white - lp_ * 0.6);
        } else {
          const double f0 = 220.0;
          // Six partials from 220 to 1320 Hz, each weaker by the square of its number: the second
          // has a quarter of the first one's amplitude, the third a ninth.
          for (int h = 1; h <= 6; ++h) s += std::sin(2 * M_PI * f0 * h * t) / (h * h);
          // The level sways between 0.6 and 1.0 of its top over two seconds.
          s *= 0.3 * (0.8 + 0.2 * std::sin(2 * M_PI * 0.5 * t));
        }
      }
      // The sources peak about 3 dB below full scale at the output's level.
      for (int c = 0; c < nc; ++c) out[n * nc + c] = to_s32(0.6 * gain_ * s * y[c]);
    }
    // Measured on the finished integers. Renderer::frame uses it to judge whether the mix bus can
    // wrap.
    peak_ = peak_of(out, kFrame * nc);
  }

 private:
  int which_;
  int64_t total_;
  double gain_;
  // In samples, carried from call to call so that phases and the circling run on smoothly across
  // frames.
  int64_t pos_ = 0;
  uint64_t state_ = 0x2545F4914F6CDD1Dull;
  double lp_ = 0;
  double peak_ = 0;
};

enum class Container { wav, flac };

// Where and how the output goes. A regular file (or a name that does not exist yet) is written
// to a temporary file beside it and renamed at the end; anything else (standard output, a pipe,
// a device) is written in place, as a WAV stream whose header states the length up front.
struct OutputTarget {
  std::string shown;  // the name the user gave
  fs::path file;      // what gets replaced: symbolic links resolved
  bool in_place = false;
  int fd = -1;  // in place: the descriptor to write
};

// These names all mean descriptor 1. Recognising them by text lets the output go to the descriptor
// the process already has, without opening anything.
bool is_stdout_name(const std::string &p) {
  return p == "-" || p == "/dev/stdout" || p == "/dev/fd/1" || p == "/proc/self/fd/1";
}

OutputTarget resolve_output(const std::string &path, Container container) {
  OutputTarget t;
  t.shown = path == "-" ? "standard output" : path;
  if (is_stdout_name(path)) {
    t.in_place = true;
    // Descriptor 1 is borrowed. discard() closes only descriptors above 2, so standard output
    // stays open.
    t.fd = 1;
    return t;
  }
  std::error_code ec;
  fs::path p(path);
  // A rename onto a link would replace the link and leave the file behind it untouched. The link
  // is therefore followed first, and the file it names is what gets replaced.
  if (fs::is_symlink(fs::symlink_status(p, ec))) {
    if (fs::exists(p, ec)) {
      p = fs::canonical(p, ec);
    } else {  // a dangling link: the file it names is created
      const fs::path to = fs::read_symlink(p, ec);
      // A relative link counts from the folder that holds it: out/a.wav pointing to b.wav names
      // out/b.wav.
      p = to.is_absolute() ? to : p.parent_path() / to;
    }
  }
  struct stat st {};
  // A stat that fails, as for a name that does not exist yet, falls through to the temporary file
  // and rename. Only something that exists and is not a regular file is written in place.
  if (::stat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) fail(path + ": is a folder");
    if (container == Container::flac)
      fail(path + ": FLAC is written to regular files only; a stream gets WAV (name it .wav)");
    t.in_place = true;
    // For a named pipe this open waits until another process opens it for reading.
    t.fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
    if (t.fd < 0) fail(path + ": cannot write (" + std::strerror(errno) + ")");
  }
  t.file = p;
  return t;
}

// The output: `bits` 16, 24 or 0 (32-bit float), samples at 1.0 full scale.
class OutputFile {
 public:
  OutputFile(const OutputTarget &target, Container container, int bits, bool dither, int64_t frames)
      : target_(target), bits_(bits), quant_(bits, dither) {
    if (target_.in_place) {
      // The header only goes into bytes_ here and leaves with the first flush. It promises exactly
      // `frames`, so the caller has to write that many, which main's render sees to by cutting or
      // padding.
      stream_header(frames);
      set_interrupt_message("; " + target_.shown + " is incomplete");
      return;
    }
    // A bare file name has no parent path, and its folder is the current one.
    const fs::path dir = target_.file.has_parent_path() ? target_.file.parent_path() : fs::path(".");
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) fail(target_.shown + ": the folder does not exist");
    // The temporary file sits in the target's own folder because a rename works only within one
    // file system. mkstemp needs the name to end in six X and replaces them.
    std::string tmpl = (dir / ("." + target_.file.filename().string() + ".XXXXXX")).string();
    // Strictly shorter than the buffer, so the name and its closing zero fit when they are copied
    // to g_tmp_path.
    if (tmpl.size() >= sizeof g_tmp_path) fail(target_.shown + ": the path is too long");
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    set_interrupt_message("; " + target_.shown + " was not written");
    {
      SignalsHeld held;  // the handler must see the name as soon as the file exists
      fd_ = mkstemp(buf.data());
      // buf includes the closing zero, so the handler gets a complete string.
      if (fd_ >= 0) std::memcpy(g_tmp_path, buf.data(), buf.size());
    }
    if (fd_ < 0) fail(target_.shown + ": cannot create a file in its folder (" + std::strerror(errno) + ")");
    // Set only once the file exists. discard() takes an empty tmp_ to mean that there is nothing
    // to remove.
    tmp_ = buf.data();
    // mkstemp makes the file private; the result gets the mode of any new file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    const int sub = bits == 16 ? SF_FORMAT_PCM_16 : bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT;
    info.format = (container == Container::flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | sub;
    // SF_TRUE hands the descriptor over to libsndfile, and closing file_ closes fd_ as well.
    // commit() and discard() rely on this to avoid closing it twice.
    file_ = sf_open_fd(fd_, SFM_WRITE, &info, SF_TRUE);
    if (file_ == nullptr) {
      // The reason is copied before discard(), so the clean-up cannot change the text.
      const std::string why = sf_strerror(nullptr);
      discard();  // no destructor runs for a constructor that throws
      fail(target_.shown + ": cannot write (" + why + ")");
    }
  }
  // After a successful commit() this removes nothing. On any earlier way out, such as an exception
  // during the render, it removes the temporary file.
  ~OutputFile() { discard(); }
  // Writes interleaved stereo frames, 1.0 full scale.
  void write(const double *lr, int frames) {
    // Samples, two for each frame. The quantiser works on samples while the libsndfile calls below
    // count frames.
    const int n = 2 * frames;
    if (bits_ == 0) {
      floats_.resize(n);
      quant_.to_float(lr, n, floats_.data());
    } else {
      codes_.resize(n);
      // The codes come back aligned to the top of 32 bits. sf_writef_int expects that scaling, and
      // stream_samples shifts them down again itself.
      quant_.to_codes(lr, n, codes_.data());
    }
    if (target_.in_place) {
      stream_samples(n);
    } else {
      const sf_count_t done = bits_ == 0 ? sf_writef_float(file_, floats_.data(), frames)
                                         : sf_writef_int(file_, codes_.data(), frames);
      // A count below what was asked for means the data did not get out, for example on a full
      // disk.
      if (done != frames) fail(target_.shown + ": write failed (" + sf_strerror(file_) + ")");
    }
    written_ += frames;
  }
  // Makes the output final and must be called once after the last write(). Without it a regular
  // file is thrown away by the destructor, and a stream loses the bytes still waiting in bytes_.
  void commit() {
    if (target_.in_place) {
      flush();
      return;
    }
    // Closing writes out what libsndfile still holds and completes the header. Its result has to
    // be checked before the rename, or a damaged file could replace a good one.
    const int r = sf_close(file_);
    file_ = nullptr;
    fd_ = -1;  // closed with the file
    if (r != 0) fail(target_.shown + ": write failed");
    // Signals stay blocked until the path is cleared, so the handler acts either before the
    // rename, with the file there to remove, or afterwards with nothing to remove.
    SignalsHeld held;
    if (std::rename(tmp_.c_str(), target_.file.c_str()) != 0)
      fail(target_.shown + ": cannot rename the finished file (" + std::strerror(errno) + ")");
    // If the rename failed, this line is not reached, and the destructor still removes the
    // temporary file.
    committed_ = true;
    g_tmp_path[0] = '\0';
  }
  int64_t written() const { return written_; }
  int64_t clipped() const { return quant_.clipped(); }

 private:
  // Closes what is open and removes an unfinished temporary file.
  void discard() {
    // Once file_ exists it owns the descriptor, so only one of the two is closed. The descriptor
    // is closed directly only if libsndfile did not take it.
    if (file_ != nullptr)
      sf_close(file_);
    else if (fd_ >= 0 && !committed_)
      ::close(fd_);
    file_ = nullptr;
    fd_ = -1;
    // The path is cleared after the unlink and with signals blocked, so the handler cannot find a
    // name that is half dealt with. Clearing tmp_ makes a second call harmless.
    if (!committed_ && !tmp_.empty()) {
      SignalsHeld held;
      ::unlink(tmp_.c_str());
      g_tmp_path[0] = '\0';
      tmp_.clear();
    }
    // Closes a pipe or device that resolve_output opened and leaves the standard streams alone.
    if (target_.in_place && target_.fd > 2) ::close(target_.fd);
    target_.fd = -1;
  }
  // RIFF/WAVE header for a stream of known length; sizes past 4 GiB read as "unknown".
  void stream_header(int64_t frames) {
    const bool fl = bits_ == 0;
    const uint32_t bytes_per_sample = fl ? 4 : bits_ / 8;
    // Computed in 64 bits, since long renders pass 32: one second of 24-bit stereo is 48000 * 2 *
    // 3 = 288000 bytes.
    const uint64_t data = static_cast<uint64_t>(frames) * 2 * bytes_per_sample;
    const uint32_t fmt_size = fl ? 18 : 16;
    // Counts what follows the RIFF size field. For 24-bit samples that is 4 + 24 + 8 = 36 bytes
    // more than the data, for float 4 + 26 + 12 + 8 = 50. A chunk added or removed below has to be
    // counted here too.
    const uint64_t riff = 4 + (8 + fmt_size) + (fl ? 12 : 0) + 8 + data;
    // Writes byte by byte, lowest first, as WAV requires whatever the machine's own order. Sizes
    // that do not fit become 0xFFFFFFFF instead of wrapping to a small and misleading number.
    auto u32 = [this](uint64_t v) {
      const uint32_t w = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
      for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<char>((w >> (8 * i)) & 0xFF));
    };
    auto u16 = [this](uint32_t v) {
      bytes_.push_back(static_cast<char>(v & 0xFF));
      bytes_.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    auto tag = [this](const char *t) { bytes_.insert(bytes_.end(), t, t + 4); };
    tag("RIFF");
    u32(riff);
    tag("WAVE");
    tag("fmt ");
    u32(fmt_size);
    // WAV's format code: 3 for IEEE float and 1 for integer PCM.
    u16(fl ? 3 : 1);
    u16(2);
    u32(kRate);
    u32(kRate * 2 * bytes_per_sample);
    u16(2 * bytes_per_sample);
    u16(fl ? 32 : bits_);
    if (fl) {
      // The size of the format extension, zero bytes. It is the field that makes the float chunk
      // 18 bytes long instead of 16.
      u16(0);
      tag("fact");
      u32(4);
      u32(static_cast<uint64_t>(frames) * 2);
    }
    tag("data");
    u32(data);
  }
  void stream_samples(int n) {
    for (int i = 0; i < n; ++i) {
      uint32_t w;
      int nb;
      if (bits_ == 0) {
        // Copies the float's bit pattern unchanged, so the loop below can send it out like an
        // integer.
        std::memcpy(&w, &floats_[i], 4);
        nb = 4;
      } else {
        // Moves the code down from the top of the word: for 24 bits 0x12345600 becomes 0x123456
        // and goes out as 56 34 12. The cast to unsigned makes zeros come in from above.
        w = static_cast<uint32_t>(codes_[i]) >> (32 - bits_);
        nb = bits_ / 8;
      }
      for (int b = 0; b < nb; ++b) bytes_.push_back(static_cast<char>((w >> (8 * b)) & 0xFF));
    }
    // Collects at least 64 KiB before writing, so that a frame of 96 samples does not cost a
    // system call of its own. commit() sends the rest.
    if (bytes_.size() >= (1 << 16)) flush();
  }
  void flush() {
    size_t done = 0;
    while (done < bytes_.size()) {
      // A pipe may take only part of the data, so the loop goes on from where the last write
      // stopped. A call that a signal interrupted is repeated.
      const ssize_t r = ::write(target_.fd, bytes_.data() + done, bytes_.size() - done);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) fail(target_.shown + ": write failed (" + std::strerror(errno) + ")");
      done += static_cast<size_t>(r);
    }
    bytes_.clear();
  }

  OutputTarget target_;
  int bits_;
  Quantiser quant_;
  std::string tmp_;
  int fd_ = -1;
  SNDFILE *file_ = nullptr;
  bool committed_ = false;
  int64_t written_ = 0;
  // The buffers for codes and floats are kept between calls, so after the first frames resizing
  // them seldom needs new memory.
  std::vector<int32_t> codes_;
  std::vector<float> floats_;
  std::vector<char> bytes_;
};

// Converts the two ears from the engine's rate to the output's.
class RateConverter {
 public:
  // Room for twice the output of one engine frame plus a margin. From 44.1 kHz that is ceil(192 *
  // 48000 / 44100) + 64 = 209 + 64 = 273 frames.
  RateConverter(int from, int to)
      : room_(static_cast<size_t>(std::ceil(2 * kFrame * double(to) / from)) + 64) {
    soxr_error_t err = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
    soxr_ = soxr_create(from, to, 2, &err, &io, &q, &rt);
    if (soxr_ == nullptr || err != nullptr)
      throw std::runtime_error("cannot convert the output's sample rate");
    buf_.resize(2 * room_);
  }
  ~RateConverter() { soxr_delete(soxr_); }
  // The converter handle has one owner. A copy would delete it a second time.
  RateConverter(const RateConverter &) = delete;
  RateConverter &operator=(const RateConverter &) = delete;
  // Takes `frames` stereo frames and hands what is ready to out(samples, frames).
  template <typename Out>
  void process(const double *lr, int frames, Out &&out) {
    // The converter may take only part of the input in one call, so the loop offers the rest
    // again. out can be called several times or not at all for one frame.
    size_t used = 0;
    while (used < static_cast<size_t>(frames)) {
      size_t idone = 0, odone = 0;
      soxr_process(soxr_, lr + 2 * used, frames - used, &idone, buf_.data(), room_, &odone);
      used += idone;
      // The samples are in buf_, which the next call overwrites, so out must use or copy them
      // before it returns.
      if (odone > 0) out(buf_.data(), static_cast<int>(odone));
      // Without this a converter that neither takes nor gives anything would keep the loop running
      // for ever.
      if (idone == 0 && odone == 0) break;
    }
  }
  // Drains what the converter still holds.
  template <typename Out>
  void finish(Out &&out) {
    // A null input tells the converter that the signal has ended, so process() must not be called
    // after this. It is asked again until it returns nothing.
    for (;;) {
      size_t odone = 0;
      soxr_process(soxr_, nullptr, 0, nullptr, buf_.data(), room_, &odone);
      if (odone == 0) return;
      out(buf_.data(), static_cast<int>(odone));
    }
  }

 private:
  size_t room_;
  soxr_t soxr_ = nullptr;
  std::vector<double> buf_;
};

// The engine in memory owned here.
class Renderer {
 public:
  // Follows the engine's order of calls: ask for sizes, allocate, initialise, hand over scratch,
  // then add the inputs. The engine works in the vectors owned here, so they must not be resized
  // afterwards.
  explicit Renderer(const std::vector<Source *> &sources) : sources_(sources) {
    cfg_ = ksa_amb_engine_cfg{40, static_cast<uint32_t>(sources.size()), kFrame, kRate, 4, 0, 1, 0, 0, 0};
    ksa_amb_mem_req req{sizeof req, 0, 0, 0};
    check(ksa_amb_get_req(0, &req, 1, &cfg_), "size the engine");
    // Bytes become 64-bit words for alignment, with one more word for the remainder.
    static_.resize(req.static_size / 8 + 1);
    scratch_.resize(req.scratch_size / 8 + 1);
    check(ksa_amb_init(&engine_, 1, &cfg_, static_.data(), req.static_size), "initialise the engine");
    ksa_amb_mem_block sb{sizeof sb, req.scratch_size, scratch_.data()};
    check(ksa_amb_set(engine_, KSA_AMB_PARAM_SCRATCH, &sb), "hand over scratch");
    uint32_t input_scratch = 0;
    // Sized before the loop, so the elements stay put while the inputs are set up.
    inputs_.resize(sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
      ksa_amb_input_cfg icfg{36, 0, static_cast<uint32_t>(sources[i]->channels()), 0, 0, kRate, 4, 0, 1};
      ksa_amb_mem_req ireq{sizeof ireq, 0, 0, 0};
      check(ksa_amb_input_get_req(engine_, 0, &ireq, 2, &icfg), "size an input");
      inputs_[i].mem.resize(ireq.static_size / 8 + 1);
      inputs_[i].buf.resize(static_cast<size_t>(kFrame) * sources[i]->channels());
      check(ksa_amb_input_add(engine_, static_cast<uint32_t>(i), 2, &icfg, inputs_[i].mem.data(),
                              ireq.static_size),
            "add an input");
      // Inputs can need different amounts, depending on their channels. The shared block is sized
      // for the largest, which is known only after this loop, so a second loop hands it over.
      input_scratch = std::max(input_scratch, ireq.scratch_size);
    }
    // Inputs run one after another, so they share one scratch block.
    input_scratch_.resize(input_scratch / 8 + 1);
    for (size_t i = 0; i < sources.size(); ++i) {
      ksa_amb_mem_block b{sizeof b, input_scratch, input_scratch_.data()};
      check(ksa_amb_input_set(engine_, static_cast<uint32_t>(i), KSA_AMB_INPUT_PARAM_SCRATCH, &b),
            "hand over input scratch");
      // Only a starting value: frame() points each entry at the feed's own samples before it calls
      // the engine.
      desc_in_.buffers[i] = inputs_[i].buf.data();
    }
  }
  void set_gain(size_t i, int32_t q28) {
    check(ksa_amb_input_gain(engine_, static_cast<uint32_t>(i), q28), "set a gain");
  }
  void pause(size_t i) { check(ksa_amb_input_pause(engine_, static_cast<uint32_t>(i)), "pause an input"); }
  void orient_input(size_t i, const Quat &q) {
    auto w = engine_words(q);
    // The size is 4 + 4 * 4 = 20 bytes, the length word and the four components.
    Words o{20, {w[0], w[1], w[2], w[3]}};
    check(ksa_amb_input_set(engine_, static_cast<uint32_t>(i), KSA_AMB_INPUT_PARAM_ROTATION, &o),
          "orient an input");
    // From now on frame() bounds this input by rotated_peak_of. A rotation can gather the energy
    // of one degree's channels in a single channel, so the plain sample peak would be too low.
    inputs_[i].rotated = true;
  }
  // May be called before each frame, and the render loop does so when a fixed head, a track or a
  // steady turn is given.
  void set_head(const Quat &q) {
    auto w = engine_words(q);
    Words o{20, {w[0], w[1], w[2], w[3]}};
    check(ksa_amb_set(engine_, KSA_AMB_PARAM_HEAD_ROTATION, &o), "set the head orientation");
  }
  // Sets the engine reads while it renders: they outlive it.
  void use_filter_sets(const ambifix_amb_filter_sets *sets) {
    check(ambifix_amb_use_filter_sets(engine_, sets), "take the filter sets");
  }
  void use_per_order_filters(bool per_order) {
    check(ambifix_amb_use_filters(engine_,
                                  per_order ? AMBIFIX_AMB_FILTERS_PER_ORDER : AMBIFIX_AMB_FILTERS_ORDER4),
          "choose the filter sets");
  }
  void set_mode(bool binaural) {
    // This parameter has a single value, so the size is 4 + 4 = 8 bytes and the other three words
    // are not counted.
    Words m{8, {binaural ? 1 : 0, 0, 0, 0}};
    check(ksa_amb_set(engine_, KSA_AMB_PARAM_RENDER_MODE, &m), "switch the rendering path");
  }
  // One frame of the feed into out (2 x kFrame); silence when nothing plays.
  void frame(FrameFeed &feed, int32_t *out) {
    // Has to come first: feed.frame() and feed.peak() refer to the frame that next() has just
    // selected.
    feed.next();
    // The mix bus adds every input shifted right by 2 and wraps: bound what it can reach.
    double bus = 0;
    for (size_t i = 0; i < sources_.size(); ++i) {
      const int nc = sources_[i]->channels();
      // An order N has (N + 1)^2 channels, so 25 channels give 5 - 1 = 4.
      const int order = static_cast<int>(std::lround(std::sqrt(nc))) - 1;
      int32_t *buf = feed.frame(i);
      // The engine reads straight from the feed's block, which saves a copy. The pointer changes
      // with each frame and has to be set again.
      desc_in_.buffers[i] = buf;
      const double p = inputs_[i].rotated ? rotated_peak_of(buf, order, kFrame) : feed.peak(i);
      // Division by 4 is the shift right by 2. One full-scale order-1 input reaches 1.2521 / 4 =
      // 0.313. Five higher-order inputs at full scale reach 1.25 and count as a frame that may
      // wrap.
      bus += p * (nc == 4 ? kOrder1Factor : 1.0) / 4;
    }
    if (bus > 1.0) {
      ++wrap_frames_;
      wrap_worst_ = std::max(wrap_worst_, bus);
    }
    ksa_amb_out_desc od{{0, 0}, out};
    const uint32_t r = ksa_amb_process(engine_, 4, &od, 3, &desc_in_);
    // Code 1 is taken as nothing to play, so the frame becomes silence. Any other code but zero
    // ends the render with an error.
    if (r == 1)
      std::fill(out, out + 2 * kFrame, 0);
    else
      check(r, "render a frame");
  }
  int64_t wrap_frames() const { return wrap_frames_; }
  double wrap_worst() const { return wrap_worst_; }

 private:
  struct Words {
    // Counts the bytes in use, itself included. set_mode passes 8 and the orientations pass 20.
    uint32_t size;
    int32_t w[4];
  };
  struct Input {
    std::vector<uint64_t> mem;
    std::vector<int32_t> buf;
    bool rotated = false;
  };
  // Throws a runtime_error, not a UserError, so main ends with exit code 1 instead of 2.
  static void check(uint32_t r, const char *what) {
    if (r != 0)
      throw std::runtime_error(std::string("engine refused to ") + what + " (code " + std::to_string(r) +
                               ")");
  }
  std::vector<Source *> sources_;
  ksa_amb_engine_cfg cfg_{};
  std::vector<uint64_t> static_, scratch_, input_scratch_;
  ksa_amb_handle engine_ = nullptr;
  std::vector<Input> inputs_;
  // Holds the buffer pointers between frames, and frame() updates the entries of the inputs in
  // use.
  ksa_amb_in_desc desc_in_{};
  int64_t wrap_frames_ = 0;
  double wrap_worst_ = 0;
};

Quat parse_ypr(const std::string &what, const std::string &s) {
  std::vector<double> v;
  // Exactly three numbers are wanted, and `what` names the option at fault in the message.
  if (!parse_numbers(s, 3, &v)) fail(what + ": expected YAW,PITCH,ROLL in degrees, got '" + s + "'");
  return from_ypr_degrees(v[0], v[1], v[2]);
}

Quat parse_quat(const std::string &what, const std::string &s) {
  std::vector<double> v;
  if (!parse_numbers(s, 4, &v)) fail(what + ": expected W,X,Y,Z, got '" + s + "'");
  Quat q{v[0], v[1], v[2], v[3]};
  bool warned = false;
  std::string why;
  // Rejects what cannot be made a unit quaternion and otherwise scales q in place. `warned` tells
  // whether the change is worth reporting to the user.
  if (!normalise_checked(&q, &warned, &why)) fail(what + ": " + why);
  if (warned) warn(what + ": quaternion normalised");
  return q;
}

class Progress {
 public:
  // Nothing is drawn unless stderr is a terminal, so logs and redirected output stay free of bars.
  // The clock for seconds() starts here as well.
  explicit Progress(int64_t total)
      : total_(total), start_(std::chrono::steady_clock::now()), tty_(isatty(2) != 0) {}
  void update(int64_t done) {
    if (!tty_) return;
    const auto now = std::chrono::steady_clock::now();
    // Renders shorter than a second show no bar at all, and longer ones redraw at most ten times a
    // second.
    if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    shown_ = true;
    const int width = 40;
    // At frame 150 of 600 this is 40 * 150 / 600 = 10 marks, and 25% is shown beside them. The
    // lower limit of 1 avoids dividing by zero.
    const int fill = static_cast<int>(width * done / std::max<int64_t>(total_, 1));
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", fill, "########################################", width - fill,
                 "", static_cast<int>(100 * done / std::max<int64_t>(total_, 1)));
    std::fflush(stderr);
  }
  void finish() {
    // Sixty blanks cover the bar's 47 characters, and the last return puts the cursor at the start
    // of the line for whatever comes next.
    if (shown_) std::fprintf(stderr, "\r%*s\r", 60, "");
    shown_ = false;
  }
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  int64_t total_;
  std::chrono::steady_clock::time_point start_, last_{};
  bool tty_, shown_ = false;
};

// Filter sets made from a SOFA or SH-HRIR file, with what the report needs.
struct FileSets {
  std::string path;
  ambifix::hrtf::Hrirs measured;  // the file's own responses (an SH-HRIR set's on a dense grid)
  bool right_by_symmetry = false;
  ambifix::hrtf::Sets sets;
  ambifix_amb_filter_sets record{};
  ambifix_amb_filter_sets order4{};  // --filters order4: the order-4 set for every order
  double seconds = 0;                // to read the file and build the sets
};

std::unique_ptr<FileSets> load_file_sets(const std::string &sofa, const std::string &sh_hrir,
                                         std::vector<std::string> *notes) {
  // Kept on the heap because main hands the engine the address of record or order4, which has to
  // stay valid through both passes.
  auto out = std::make_unique<FileSets>();
  const auto start = std::chrono::steady_clock::now();
  try {
    // Main has already refused to take both options together, so an empty sofa path means that the
    // SH-HRIR path is set.
    if (!sofa.empty()) {
      out->path = sofa;
      out->measured = ambifix::hrtf::load_sofa(sofa, notes);
    } else {
      out->path = sh_hrir;
      const ambifix::hrtf::ShHrirs sh = ambifix::hrtf::load_sh_hrir(sh_hrir, notes);
      // A set with the left ear alone has its right ear mirrored. print_report needs to know, so
      // that the deviations can mention it.
      out->right_by_symmetry = !sh.both_ears;
      out->measured = ambifix::hrtf::render_sh_hrirs(sh, sh_hrir, notes);
    }
    std::vector<std::string> method_notes;
    out->sets = ambifix::hrtf::build_sets(out->measured, &method_notes);
    // These notes do not name the file, so its path is put in front of each. The loaders above
    // receive the shared list directly.
    for (const auto &n : method_notes) notes->push_back(out->path + ": " + n);
  } catch (const ambifix::hrtf::Error &e) {
    // Turns a problem with the filter file into a user error, so it ends with exit code 2 like
    // other bad input.
    fail(e.what());
  }
  out->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out->record = out->sets.record();
  // Starts as a copy of the record, so fields other than the sets and their counts stay right.
  // Then the entry of order 4, index 3, replaces each of the four.
  out->order4 = out->record;
  for (int i = 0; i < 4; ++i) {
    out->order4.pair_count[i] = out->record.pair_count[3];
    out->order4.set[i] = out->record.set[3];
  }
  return out;
}

// The accuracy of the sets through the engine against the file's own responses, and where the
// file deviates from what the method needs.
void print_report(FILE *to, const FileSets &f) {
  std::fprintf(to, "HRTF report for %s\n", f.path.c_str());
  for (const auto &line : ambifix::hrtf::deviations(f.measured, f.right_by_symmetry))
    std::fprintf(to, "  %s\n", line.c_str());
  std::fprintf(to, "  file read and filter sets built in %.2f s\n", f.seconds);
  // The accuracy is measured only when the report is asked for, and its cost is not part of the
  // time printed above.
  const auto figures = ambifix::hrtf::measure(f.sets, f.measured);
  std::fprintf(to, "  errors through the engine against the file's %zu directions:\n",
               f.measured.azimuth_deg.size());
  std::fprintf(to, "  order   LSD (dB)   ILD (dB)   ITD (us)\n");
  for (int i = 0; i < 4; ++i)
    std::fprintf(to, "  %5d   %8.2f   %8.2f   %8.1f\n", i + 1, figures[i].lsd_db, figures[i].ild_db,
                 figures[i].itd_us);
}

const char *kConventions =
    "\nConventions: inputs are AmbiX (ACN channel order, SN3D) unless --format fuma (orders 1 to 3,\n"
    "Furse-Malham order and weights). Angles in degrees. Positive yaw turns to the left\n"
    "(counter-clockwise seen from above), positive pitch raises the nose, positive roll lowers the\n"
    "right ear; YAW,PITCH,ROLL apply in that order: yaw about the vertical, then pitch about the\n"
    "turned left-right axis, then roll about the turned front axis (intrinsic z-y-x).\n"
    "--head turns the listener (--head 90,0,0 looks left, so a source in front is heard on the\n"
    "right); --orientation turns an input's sound field (a front source moves to the left for yaw 90).\n"
    "\nHead-track files: rows of a time and an orientation, separated by commas, semicolons (then\n"
    "decimal commas are fine) or tabs; '#' starts a comment. Without a header row the columns are\n"
    "t,w,x,y,z (--head-track-format wxyz), t,x,y,z,w (xyzw) or t,yaw,pitch,roll (ypr, degrees).\n"
    "A header row picks the columns by name (t or time...; w,x,y,z or qw,qx,...; yaw,pitch,roll)\n"
    "and other columns are ignored. Times are seconds unless --head-track-time says ms or samples\n"
    "(at --head-track-rate). Between rows the orientation is interpolated; before the first row and\n"
    "after the last it holds.\n"
    "\nLevel: the engine mixes with 12 dB of headroom, which the output gets back (x4, in floating\n"
    "point after the engine). White noise as an AmbiX plane wave from the front renders to each ear\n"
    "about 3 dB below its W level (from the left: +1 dB left, -15 dB right); a diffuse field about\n"
    "4 dB below W (stereo path: 3 dB); order-1 inputs 2 dB louder (the engine's order-1 factor).\n"
    "Samples past full scale clip and are counted. Gains above 0 dB are applied after the engine.\n"
    "--normalize peak sets the true peak (dBTP, default -1) and --normalize loudness the EBU R128\n"
    "integrated loudness (LUFS, default -23), by rendering twice.\n"
    "\nHead-related filters: --sofa reads an AES69 SimpleFreeFieldHRIR file (both ears, any rate,\n"
    "cartesian or spherical positions); --sh-hrir a WAV file of spherical-harmonic filters, ACN/SN3D:\n"
    "(N+1)^2 channels for the left ear (the right ear by symmetry) or 2(N+1)^2 channels (the left\n"
    "ear's, then the right ear's). The file's responses become filter sets for each order the way\n"
    "the built-in KEMAR sets are made; --hrtf-report prints their accuracy (log-spectral distance,\n"
    "ILD and ITD errors against the file's own responses, per order) and how the file deviates from\n"
    "what the method needs (grid coverage, sample rate, ears). Without inputs it only reports.\n"
    "\nRates: the output is 48 kHz. Inputs that share one rate from 44.1 kHz up to 48 kHz are\n"
    "rendered at that rate with the filters fitted to it, and only the two ears are converted to\n"
    "48 kHz; the engine's fades (960 samples) then last 48000/rate longer (21.8 ms instead of 20 ms\n"
    "at 44.1 kHz). Other rates (8 kHz and up, or inputs of different rates) are converted to 48 kHz\n"
    "as they are read. Times (--switch-at, head tracks, --head-turn) are seconds of the input.\n"
    "\nOutput: WAV (.wav, no extension, standard output with -o -, pipes and devices) or FLAC\n"
    "(.flac, 16 or 24 bits, regular files). 16-bit output is dithered (TPDF) unless --no-dither,\n"
    "24-bit is rounded.\n"
    "The output runs for the longest input plus the filters' 128-sample tail unless --trim.\n";

std::string version_string() {
  return "ambifix-render " + std::to_string(AMBIFIX_VERSION_MAJOR) + "." +
         std::to_string(AMBIFIX_VERSION_MINOR) + "." + std::to_string(AMBIFIX_VERSION_PATCH);
}

}  // namespace

int main(int argc, char **argv) {
  // Comes before all other work, so an interruption at any later point prints its one line.
  install_signal_handlers();
  CLI::App app{"Renders ambisonic recordings for headphones (binaural) or speakers (stereo) with ambifix."};
  app.footer(kConventions);
  app.set_version_flag("--version", version_string());
  std::vector<std::string> in_paths;
  // These starting values are the defaults, and capture_default_str shows them in the help.
  // Changing one here changes both.
  std::string out_path, format = "ambix", bits = "24", mode = "binaural", head, head_track,
                        filters = "per-order";
  std::string track_format = "wxyz", track_time = "s", normalize;
  double track_rate = kRate;
  std::vector<double> gains, switch_at;
  std::vector<std::string> orients, orient_quats;
  // Optional values tell an option that was not given from one given as 0.
  std::optional<double> head_turn, normalize_to;
  bool no_comp = false, demo = false, overwrite_input = false, no_dither = false, trim = false;
  std::string sofa_path, sh_hrir_path;
  bool hrtf_report = false;
  app.add_option("inputs", in_paths, "input files, up to 8 (AmbiX order 1 to 4: 4, 9, 16 or 25 channels)");
  app.add_option("-o,--output", out_path,
                 "output file, 48 kHz stereo: .wav, .flac or - (standard output); --demo: demo-binaural.wav");
  app.add_option("--format", format, "input format")
      ->capture_default_str()
      ->check(CLI::IsMember({"ambix", "fuma"}));
  app.add_option("--bits", bits, "output sample format")
      ->capture_default_str()
      ->check(CLI::IsMember({"16", "24", "32f"}));
  app.add_option("--gain", gains, "gain in dB of each input, in input order (default 0)");
  app.add_option("--orientation", orients,
                 "YAW,PITCH,ROLL of each input's sound field, in input order (default 0,0,0)");
  app.add_option("--orientation-quat", orient_quats, "W,X,Y,Z of each input's sound field, in input order");
  app.add_option("--head", head, "listener orientation YAW,PITCH,ROLL (default 0,0,0: looking to the front)");
  app.add_option("--head-track", head_track, "CSV of the listener orientation over time (see below)");
  app.add_option("--head-track-format", track_format, "orientation columns of the head-track file")
      ->capture_default_str()
      ->check(CLI::IsMember({"wxyz", "xyzw", "ypr"}));
  app.add_option("--head-track-time", track_time, "unit of the head-track times")
      ->capture_default_str()
      ->check(CLI::IsMember({"s", "ms", "samples"}));
  app.add_option("--head-track-rate", track_rate, "sample rate of head-track times given in samples")
      ->capture_default_str()
      ->check(CLI::Range(1.0, 1e7));
  app.add_option("--head-turn", head_turn,
                 "steady listener turn in degrees per second (positive: to the left)");
  app.add_option("--mode", mode, "rendering path")
      ->capture_default_str()
      ->check(CLI::IsMember({"binaural", "stereo"}));
  app.add_option("--filters", filters,
                 "binaural filter sets: made for each order, or the order-4 set for every order")
      ->capture_default_str()
      ->check(CLI::IsMember({"per-order", "order4"}));
  app.add_option("--sofa", sofa_path, "binaural filters made from this SOFA file (SimpleFreeFieldHRIR)");
  app.add_option("--sh-hrir", sh_hrir_path, "binaural filters made from this SH-HRIR WAV file (ACN/SN3D)");
  app.add_flag("--hrtf-report", hrtf_report,
               "print the accuracy of the filters made from --sofa or --sh-hrir");
  app.add_option("--switch-at", switch_at,
                 "switch to the other path at these times in seconds (the engine fades)");
  app.add_flag("--no-latency-compensation", no_comp,
               "keep the binaural path's 32-sample delay in the output");
  app.add_option("--normalize", normalize,
                 "render twice and set the output's true peak or loudness (default: off)")
      ->check(CLI::IsMember({"peak", "loudness"}));
  app.add_option("--normalize-to", normalize_to,
                 "target of --normalize: dBTP for peak (-1), LUFS for loudness (-23)");
  app.add_flag("--no-dither", no_dither, "round 16-bit output without dither");
  app.add_flag("--trim", trim, "end the output with the longest input (no filter tail)");
  app.add_flag("--overwrite-input", overwrite_input, "allow -o to name an input file and replace it");
  app.add_flag("--demo", demo, "render the built-in 12-second demo scene (no input files)");

  try {
    // Requests for help and the version also arrive as exceptions. Their handlers must stand
    // before the one for ParseError, their base class, or they would be reported as errors.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion &e) {
    return app.exit(e);
  } catch (const CLI::ParseError &e) {
    std::fprintf(stderr, "ambifix-render: %s\n", e.what());
    return 2;
  }

  try {
    if (!sofa_path.empty() && !sh_hrir_path.empty()) fail("--sofa and --sh-hrir exclude each other");
    if (hrtf_report && sofa_path.empty() && sh_hrir_path.empty())
      fail("--hrtf-report needs --sofa or --sh-hrir");
    if (demo && !in_paths.empty()) fail("--demo takes no input files");
    // With a filter file and neither inputs nor an output, the accuracy report is the whole job,
    // and the program ends after printing it.
    const bool report_only = hrtf_report && !demo && in_paths.empty() && out_path.empty();
    if (!demo && in_paths.empty() && !report_only) fail("no input files (see --help)");
    std::unique_ptr<FileSets> file_sets;
    if (!sofa_path.empty() || !sh_hrir_path.empty()) {
      std::vector<std::string> hrtf_notes;
      file_sets = load_file_sets(sofa_path, sh_hrir_path, &hrtf_notes);
      for (const auto &s : hrtf_notes) warn(s);
      if (report_only) {
        print_report(stdout, *file_sets);
        return 0;
      }
    }
    if (in_paths.size() > 8) fail("more than 8 inputs (" + std::to_string(in_paths.size()) + ")");
    if (out_path.empty()) {
      if (!demo) fail("no output file (-o OUT.wav)");
      out_path = "demo-binaural.wav";
    }
    // The demo counts as two inputs, so --gain and the orientation options then take two values.
    const size_t n = demo ? 2 : in_paths.size();
    // An option for the inputs is given either not at all or once for each input. That makes it
    // safe to index the lists by input further down.
    auto count_ok = [&](size_t c, const char *opt) {
      if (c != 0 && c != n)
        fail(std::string(opt) + " is given " + std::to_string(c) + " times for " + std::to_string(n) +
             " inputs");
    };
    count_ok(gains.size(), "--gain");
    count_ok(orients.size(), "--orientation");
    count_ok(orient_quats.size(), "--orientation-quat");
    if (!orients.empty() && !orient_quats.empty())
      fail("--orientation and --orientation-quat exclude each other");
    if (int(!head.empty()) + int(!head_track.empty()) + int(head_turn.has_value()) > 1)
      fail("choose one of --head, --head-track and --head-turn");
    for (double s : switch_at)
      if (!std::isfinite(s) || s < 0) fail("--switch-at must be a time of 0 s or more");
    // The render loop walks through the times once from front to back, so they must be in rising
    // order whatever order they were given in.
    std::sort(switch_at.begin(), switch_at.end());
    for (double g : gains) {
      if (!std::isfinite(g)) fail("--gain must be a number of dB");
      if (g > 60) fail("--gain of " + std::to_string(g) + " dB is more than the 60 dB the renderer allows");
    }
    if (head_turn && !std::isfinite(*head_turn)) fail("--head-turn must be a number of degrees per second");
    if (normalize_to && normalize.empty()) fail("--normalize-to needs --normalize");
    // Asks the parser whether an option was really given, since its variable holds a valid default
    // either way.
    if (head_track.empty())
      for (const char *opt : {"--head-track-format", "--head-track-time", "--head-track-rate"})
        if (app.count(opt) > 0) fail(std::string(opt) + " needs --head-track");
    if (app.count("--head-track-rate") > 0 && track_time != "samples")
      fail("--head-track-rate needs --head-track-time samples");
    if (no_dither && bits != "16") warn("--no-dither: only 16-bit output is dithered");
    if (!normalize.empty())
      for (const auto &p : in_paths) {
        std::error_code ec;
        // Normalising opens the inputs a second time, and a pipe would have nothing left to give.
        if (!fs::is_regular_file(p, ec))
          fail("--normalize reads every input twice, and " + p + " is not a regular file");
      }
    if (normalize_to && !std::isfinite(*normalize_to)) fail("--normalize-to must be a number");
    // 0 stands for 32-bit float, as in Quantiser and OutputFile.
    const int out_bits = bits == "16" ? 16 : bits == "24" ? 24 : 0;

    // The output's container follows its name; a name that promises another format is refused.
    Container container = Container::wav;
    if (!is_stdout_name(out_path)) {
      std::string ext = fs::path(out_path).extension().string();
      // Upper-case extensions count too, so OUT.FLAC gives FLAC. The parameter is an unsigned char
      // because tolower is undefined for negative values, which a plain char could hold.
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
      if (ext == ".flac")
        container = Container::flac;
      else if (!ext.empty() && ext != ".wav" && ext != ".wave")
        fail(out_path + ": cannot write '" + ext + "' files (use .wav or .flac)");
    }
    if (container == Container::flac && out_bits == 0)
      fail(out_path + ": FLAC holds 16 or 24 bits, not --bits 32f");

    // Nothing the render reads may be replaced by its output unless asked for.
    {
      std::error_code ec;
      std::vector<std::string> read_paths = in_paths;
      if (!head_track.empty()) read_paths.push_back(head_track);
      // A name that does not exist yet cannot be an input. fs::equivalent compares the files
      // themselves, so another spelling or a link to an input is caught too. --overwrite-input
      // covers inputs but not the head track.
      if (!is_stdout_name(out_path) && fs::exists(out_path, ec))
        for (const auto &p : read_paths)
          if (fs::equivalent(out_path, p, ec) && !(overwrite_input && p != head_track))
            fail("-o " + out_path + " is the input " + p +
                 (p == head_track ? "" : "; give --overwrite-input to replace it with the render"));
    }

    std::vector<Quat> in_orient(n);
    // The two lists exclude each other, so at most one of these loops runs. An empty list leaves
    // the orientations untouched.
    for (size_t i = 0; i < orients.size(); ++i) in_orient[i] = parse_ypr("--orientation", orients[i]);
    for (size_t i = 0; i < orient_quats.size(); ++i)
      in_orient[i] = parse_quat("--orientation-quat", orient_quats[i]);
    std::optional<Quat> head_fixed;
    if (!head.empty()) head_fixed = parse_ypr("--head", head);
    std::vector<TrackPoint> track;
    if (!head_track.empty()) {
      std::ifstream f(head_track);
      if (!f) fail(head_track + ": cannot read");
      std::stringstream ss;
      // The whole track is read at once, because the parser works on a complete text.
      ss << f.rdbuf();
      std::string err;
      std::vector<std::string> warnings;
      TrackFormat tf;
      tf.kind = track_format == "xyzw"  ? TrackKind::xyzw
                : track_format == "ypr" ? TrackKind::ypr
                                        : TrackKind::wxyz;
      tf.time = track_time == "ms"        ? TrackTime::milliseconds
                : track_time == "samples" ? TrackTime::samples
                                          : TrackTime::seconds;
      tf.rate = track_rate;
      if (!parse_head_track(ss.str(), &track, &err, &warnings, tf)) fail(head_track + ": " + err);
      for (const auto &w : warnings) warn(head_track + ": " + w);
    }

    // Gains above 0 dB are taken after the engine, so the inputs keep their range.
    double common_gain = 1.0;
    std::vector<double> in_gain(n, 1.0);
    for (size_t i = 0; i < gains.size(); ++i) {
      // Decibels to a factor: +6 dB gives 1.995. common_gain starts at 1, so gains below 0 dB do
      // not lower it and are applied to the inputs alone.
      in_gain[i] = std::pow(10.0, gains[i] / 20);
      common_gain = std::max(common_gain, in_gain[i]);
    }
    // With gains of +6 and 0 dB the inputs get 1 and 0.501, and the output is raised by 1.995. The
    // balance is kept and no input is pushed past full scale by its gain.
    for (auto &g : in_gain) g /= common_gain;

    std::vector<std::string> notes;
    int engine_rate = kRate;
    // A function because normalising opens the inputs twice. It also sets engine_rate, which the
    // filter sets and all lengths below depend on.
    auto open_sources = [&](std::vector<std::string> *open_notes) {
      std::vector<std::unique_ptr<Source>> owned;
      if (demo) {
        owned.push_back(std::make_unique<DemoSource>(0, 12.0, in_gain[0]));
        owned.push_back(std::make_unique<DemoSource>(1, 12.0, in_gain[1]));
      } else {
        // All files are opened before any source is made, since the engine's rate depends on every
        // one of them. If one fails, the files already open are closed with the vector.
        std::vector<OpenedFile> files;
        for (size_t i = 0; i < n; ++i) files.push_back(open_file(in_paths[i], format == "fuma", open_notes));
        engine_rate = engine_rate_for(files);
        for (size_t i = 0; i < n; ++i)
          owned.push_back(make_source(files[i], format == "fuma", in_gain[i], engine_rate));
      }
      return owned;
    };
    std::vector<std::unique_ptr<Source>> owned = open_sources(&notes);
    for (const auto &s : notes) warn(s);
    // The engine only counts samples: fed at another rate, it renders at that rate with filter
    // sets converted to it, made once for every pass.
    std::unique_ptr<RateFilterSets> rate_sets;
    if (engine_rate != kRate) {
      const int32_t *o4 = hrtf_kemar_amb_rfft256;
      // The one order-4 set stands in for all four orders, with the same count of 25 each.
      const ambifix_amb_filter_sets order4{sizeof order4, {25, 25, 25, 25}, {o4, o4, o4, o4}};
      const ambifix_amb_filter_sets &from =
          file_sets ? (filters == "per-order" ? file_sets->record : file_sets->order4)
                    : (filters == "per-order" ? ambifix_amb_kemar_filter_sets : order4);
      rate_sets = std::make_unique<RateFilterSets>(from, engine_rate);
    }
    int64_t longest = 0;  // at the engine's rate
    // Lengths are compared after conversion, so inputs of different rates are measured on the same
    // scale.
    for (auto &s : owned) longest = std::max(longest, s->length());
    const double in_seconds = double(longest) / engine_rate;

    const bool binaural_at_start = mode == "binaural";
    // One switch is enough for the binaural path to run at some point, and then the output needs
    // the tail.
    const bool binaural_ever = binaural_at_start || !switch_at.empty();
    // The output's tail is the filters' 128 taps at 48 kHz. At a lower rate the engine renders
    // its own 128 (a little longer), and the converted output is cut to the length promised.
    const bool with_tail = !(trim || longest == 0 || !binaural_ever);
    // One second at 44.1 kHz, 44100 frames, becomes 48000, and the tail makes it 48128. This is
    // the length the file or stream header promises.
    const int64_t out_frames =
        (engine_rate == kRate ? longest : std::llround(double(longest) * kRate / engine_rate)) +
        (with_tail ? kFilterTail : 0);
    // In samples of the engine's rate: 44100 + 128 = 44228 in the same example. 128 samples at
    // 44.1 kHz last as long as 139 at 48 kHz, so the converted tail reaches past the promised end.
    const int64_t engine_out = longest + (with_tail ? kFilterTail : 0);
    const double out_seconds = double(out_frames) / kRate;
    for (double s : switch_at)
      if (s >= out_seconds)
        warn("--switch-at " + std::to_string(s) + " is past the end of the render (" +
             std::to_string(out_seconds) + " s)");
    // A track more than ten times as long as the render suggests the wrong unit, such as
    // milliseconds read as seconds. The extra 10 s keep short renders from raising the warning
    // easily.
    if (!track.empty() && out_seconds > 0 && track.back().t > 10 * out_seconds + 10)
      warn(head_track + ": the head track runs to " + std::to_string(track.back().t) +
           " s but the render lasts " + std::to_string(out_seconds) + " s (see --head-track-time)");

    const OutputTarget target = resolve_output(out_path, container);
    // When the audio itself goes to standard output, the closing report must go to stderr or it
    // would land inside the WAV data.
    const bool report_to_stderr = target.fd == 1;
    const int delay = (!no_comp && binaural_at_start) ? kBinauralDelay : 0;
    // Rounded up to whole frames. One second at 48 kHz with tail and delay is 48160 samples, which
    // takes 502 frames of 96, or 48192 samples.
    const int64_t total_frames = (engine_out + delay + kFrame - 1) / kFrame;

    struct PassResult {
      double peak = 0;  // sample peak, full-scale units
      int64_t wrap_frames = 0;
      double wrap_worst = 0;
    };
    // One render of the scene: every frame's output, scaled by `level`, goes to sink.
    auto render = [&](std::vector<std::unique_ptr<Source>> &srcs, double level, Progress &progress,
                      int64_t done_before, auto &&sink) {
      std::vector<Source *> sources;
      for (auto &s : srcs) sources.push_back(s.get());
      // Each pass gets an engine of its own, so no filter state or fade is carried from the
      // measuring pass into the final one.
      Renderer engine(sources);
      // The converted sets come first because the choice between file and built-in sets, and of
      // --filters, already went into them.
      if (rate_sets)
        engine.use_filter_sets(rate_sets->sets());
      else if (file_sets)
        engine.use_filter_sets(filters == "per-order" ? &file_sets->record : &file_sets->order4);
      else
        engine.use_per_order_filters(filters == "per-order");
      // Made after the engine, so it is destroyed first, and its destructor stops the reading
      // thread. The thread uses the sources, which srcs keeps alive beyond this call.
      FrameFeed feed(sources, total_frames, usable_cores() > 1);
      bool binaural = binaural_at_start;
      for (size_t i = 0; i < n; ++i) {
        // All inputs run at 0 dB in the engine, as the sources have already applied the user's
        // gains.
        engine.set_gain(i, gain_q28(0.0));
        if (!orients.empty() || !orient_quats.empty()) engine.orient_input(i, in_orient[i]);
      }
      if (!binaural) engine.set_mode(false);
      // -1 means no pause, since f starts at 0.
      std::vector<int64_t> pause_at(n, -1);
      for (size_t i = 0; i < n; ++i) {
        // An input of 48000 samples ends after frame 499 and is paused at frame 490, so the ten
        // frames of fade finish with it. The longest inputs are not paused, and one shorter than
        // the fade is paused from frame 0.
        const int64_t end_frame = (sources[i]->length() + kFrame - 1) / kFrame;
        if (sources[i]->length() < longest) pause_at[i] = std::max<int64_t>(0, end_frame - kFade);
      }
      size_t next_switch = 0;
      std::vector<int32_t> buf(2 * kFrame);
      std::vector<double> lr(2 * kFrame);
      // 2^-31 brings the engine's integers back to 1.0 full scale, and the level is applied in the
      // same multiplication, in double, where nothing can clip yet.
      const double k = level * 0x1.0p-31;
      PassResult res;
      // The engine's output, at 48 kHz: converted when the engine runs at another rate.
      std::optional<RateConverter> to48;
      if (engine_rate != kRate) to48.emplace(engine_rate, kRate);
      int64_t to_write = out_frames;
      // The one way out for samples in this pass. It cuts at the promised length, so the sink
      // receives exactly out_frames in all, and the peak covers only what is written.
      auto emit = [&](const double *v, int frames) {
        frames = static_cast<int>(std::min<int64_t>(frames, to_write));
        if (frames <= 0) return;
        for (int i = 0; i < 2 * frames; ++i) res.peak = std::max(res.peak, std::fabs(v[i]));
        sink(v, frames);
        to_write -= frames;
      };
      // skip counts the samples of delay still to drop, and left those still to keep, both at the
      // engine's rate.
      int64_t skip = delay, left = engine_out;
      for (int64_t f = 0; f < total_frames; ++f) {
        // The time of the frame's first sample, in seconds of the input also when the engine runs
        // below 48 kHz. Switches and head positions take effect at frame starts, 2 ms apart at 48
        // kHz.
        const double t = double(f * kFrame) / engine_rate;
        for (size_t i = 0; i < n; ++i)
          if (f == pause_at[i]) engine.pause(i);
        // The demo's events fall on frames 2000, 3000 and 4500, that is 4, 6 and 9 seconds: the
        // steady source gets quieter, then the path goes to stereo and back.
        if (demo && f == 4 * kRate / kFrame) engine.set_gain(1, gain_q28(-8.0));
        if (demo && f == 6 * kRate / kFrame) engine.set_mode(false);
        if (demo && f == 9 * kRate / kFrame) engine.set_mode(true);
        // Several switch times can fall in one frame. An even number cancels out, and the engine
        // is asked to change at most once.
        bool toggle = false;
        while (next_switch < switch_at.size() && t >= switch_at[next_switch]) toggle = !toggle, ++next_switch;
        if (toggle) {
          binaural = !binaural;
          engine.set_mode(binaural);
        }
        // A single source of head movement, as the options exclude each other. With none of them
        // the engine is left at its initial orientation.
        if (head_fixed)
          engine.set_head(*head_fixed);
        else if (!track.empty())
          engine.set_head(track_at(track, t));
        else if (head_turn)
          engine.set_head(from_ypr_degrees(*head_turn * t, 0, 0));
        engine.frame(feed, buf.data());
        // With a delay of 32 the first frame gives up its first 32 samples and keeps 64. From the
        // second frame on nothing is dropped.
        const int from = static_cast<int>(std::min<int64_t>(skip, kFrame));
        skip -= from;
        // The last frame usually holds more than is needed, and `left` cuts it at the end of the
        // render.
        const int frames = static_cast<int>(std::min<int64_t>(kFrame - from, left));
        if (frames > 0) {
          for (int i = 0; i < 2 * frames; ++i) lr[i] = buf[2 * from + i] * k;
          if (to48)
            to48->process(lr.data(), frames, emit);
          else
            emit(lr.data(), frames);
          left -= frames;
        }
        progress.update(done_before + f + 1);
      }
      // The converter holds back some samples until it is told that the signal is over. They have
      // to be fetched before the padding below, or the silence would come before them.
      if (to48) to48->finish(emit);
      // A converter that ends a few samples short is made up with silence.
      for (std::vector<double> zeros(2 * kFrame, 0.0); to_write > 0;) emit(zeros.data(), kFrame);
      res.wrap_frames = engine.wrap_frames();
      res.wrap_worst = engine.wrap_worst();
      return res;
    };

    // Joins the engine's headroom with the part of the gains kept back from the inputs.
    // Normalising multiplies this same value.
    double level = kMakeUp * common_gain;
    Progress progress(normalize.empty() ? total_frames : 2 * total_frames);
    int64_t done_before = 0;
    if (!normalize.empty()) {
      // First pass: measure what the default level gives.
      const bool loud = normalize == "loudness";
      // A target given by the user wins. Without one it is -23 LUFS for loudness or -1 dBTP for
      // true peak.
      const double target_db = normalize_to.value_or(loud ? -23.0 : -1.0);
      ebur128_state *meter = ebur128_init(2, kRate, loud ? EBUR128_MODE_I : EBUR128_MODE_TRUE_PEAK);
      if (meter == nullptr) throw std::runtime_error("cannot start the loudness meter");
      // The same render as the final one, with the meter in place of the file. The output file is
      // not created until this pass is over.
      render(owned, level, progress, 0, [&](const double *lr, int frames) {
        ebur128_add_frames_double(meter, lr, static_cast<size_t>(frames));
      });
      // Minus infinity stands for no result. A silent render leaves it or yields it from the
      // meter, and the finiteness check below catches both cases.
      double measured = -HUGE_VAL;
      if (loud) {
        double lufs = 0;
        if (ebur128_loudness_global(meter, &lufs) == EBUR128_SUCCESS) measured = lufs;
      } else {
        double tp0 = 0, tp1 = 0;
        ebur128_true_peak(meter, 0, &tp0);
        ebur128_true_peak(meter, 1, &tp1);
        const double tp = std::max(tp0, tp1);
        // The logarithm of zero is avoided, so silence keeps the value for no result.
        if (tp > 0) measured = 20 * std::log10(tp);
      }
      ebur128_destroy(&meter);
      if (!std::isfinite(measured)) {
        warn(loud ? "no loudness to measure (the render is silent or shorter than 0.4 s); not normalised"
                  : "the render is silent; not normalised");
      } else {
        // A measured -29 LUFS with a target of -23 is short by 6 dB, so the level is multiplied by
        // 1.995. One step is enough, since the level is a plain factor applied after the engine.
        level *= std::pow(10.0, (target_db - measured) / 20);
        char line[200];
        std::snprintf(line, sizeof line, "normalised: %s %.1f %s measured, %+.1f dB to %.1f %s",
                      loud ? "loudness" : "true peak", measured, loud ? "LUFS" : "dBTP", target_db - measured,
                      target_db, loud ? "LUFS" : "dBTP");
        // Replaces the notes from opening the files, which were already printed as warnings, so
        // the final report shows only this line.
        notes.assign(1, line);
      }
      done_before = total_frames;
      // The sources have been read to their end, so they are closed and opened anew for the second
      // pass. Notes from this opening go to a list that is dropped, as they would repeat the first
      // ones.
      owned.clear();
      std::vector<std::string> again;
      owned = open_sources(&again);
    } else {
      notes.clear();
    }

    // The file is created only now, after the options, inputs and any measuring pass have gone
    // through. Only 16-bit output is dithered.
    OutputFile out(target, container, out_bits, !no_dither && out_bits == 16, out_frames);
    const PassResult res = render(owned, level, progress, done_before,
                                  [&](const double *lr, int frames) { out.write(lr, frames); });
    progress.finish();
    // The reports below come after the file is in place. If this throws, the destructor removes
    // the temporary file and main prints the reason.
    out.commit();

    // Asked for only now, since the counts of clipped and missing samples are complete once the
    // feed has run.
    for (const auto &s : owned)
      for (const auto &line : s->report()) warn(line);
    if (res.wrap_frames > 0) {
      char line[240];
      std::snprintf(
          line, sizeof line,
          "the inputs' summed peak reaches %.2fx the mix bus's range in %lld frames, where the mix wraps "
          "(lower the inputs with --gain)",
          res.wrap_worst, static_cast<long long>(res.wrap_frames));
      warn(line);
    }
    if (out.clipped() > 0) {
      char line[200];
      std::snprintf(
          line, sizeof line,
          "%lld samples clipped at full scale (peak %+.1f dBFS); lower the level with --gain or use "
          "--normalize peak",
          static_cast<long long>(out.clipped()), 20 * std::log10(res.peak));
      warn(line);
    }
    const double secs = progress.seconds();
    FILE *report = report_to_stderr ? stderr : stdout;
    if (hrtf_report) print_report(report, *file_sets);
    for (const auto &line : notes) std::fprintf(report, "%s: %s\n", target.shown.c_str(), line.c_str());
    // The speed sets the seconds of output against the time since Progress was made, both passes
    // included when normalising. A silent render has no peak in decibels and prints as minus
    // infinity.
    std::fprintf(
        report,
        "%s: %.3f s in, %.3f s out, %lld frames, %.1fx real time, peak %.1f dBFS, %lld clipped samples\n",
        target.shown.c_str(), in_seconds, double(out.written()) / kRate, static_cast<long long>(total_frames),
        secs > 0 ? (double(out.written()) / kRate) / secs : 0.0,
        res.peak > 0 ? 20 * std::log10(res.peak) : -HUGE_VAL, static_cast<long long>(out.clipped()));
    return 0;
  } catch (const UserError &e) {
    // Locals of the try block are already destroyed here, so an unfinished temporary file is gone
    // before the message appears. Exit code 2 marks a mistake in the options or files, and 1 below
    // a failure of the program's own work.
    std::fprintf(stderr, "ambifix-render: %s\n", e.message.c_str());
    return 2;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "ambifix-render: %s\n", e.what());
    return 1;
  }
}
