// The LV2 bundle in real hosts: lilv loads and runs it here, lv2info describes it, lv2apply
// renders files through it (compared with ambifix-render), lv2bench times it.
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/log/log.h>
#include <lv2/urid/urid.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ambifix/ambifix.h"
#include "rt_watch.h"
#include "scene.h"
#include "testkit/oracle.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kLatencyBinaural = 127;
constexpr int kLatencyStereo = 95;

std::string uri(int order) { return "urn:ambifix:binaural-o" + std::to_string(order); }
int channels(int order) { return (order + 1) * (order + 1); }

// ---- host features: a URID map and a log that keeps the messages ---------------------------

int log_vprintf(LV2_Log_Handle h, LV2_URID, const char *fmt, va_list ap);
int log_printf(LV2_Log_Handle h, LV2_URID t, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = log_vprintf(h, t, fmt, ap);
  va_end(ap);
  return n;
}

struct Features {
  std::map<std::string, LV2_URID> ids;
  std::string log;
  LV2_URID_Map map{this, [](LV2_URID_Map_Handle h, const char *u) -> LV2_URID {
                     auto *f = static_cast<Features *>(h);
                     auto it = f->ids.find(u);
                     if (it != f->ids.end()) return it->second;
                     const LV2_URID id = static_cast<LV2_URID>(f->ids.size() + 1);
                     f->ids.emplace(u, id);
                     return id;
                   }};
  LV2_Log_Log log_if{this, log_printf, log_vprintf};
  LV2_Feature map_feature{LV2_URID__map, &map};
  LV2_Feature log_feature{LV2_LOG__log, &log_if};
  const LV2_Feature *list[3] = {&map_feature, &log_feature, nullptr};
};

int log_vprintf(LV2_Log_Handle h, LV2_URID, const char *fmt, va_list ap) {
  char buf[1024];
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  static_cast<Features *>(h)->log += buf;
  return n;
}

// One lilv world over the build tree's bundle folder, found through LV2_PATH as a host finds it.
LilvWorld *world() {
  static LilvWorld *w = [] {
    setenv("LV2_PATH", AMBIFIX_LV2_PATH, 1);
    LilvWorld *v = lilv_world_new();
    lilv_world_load_all(v);
    return v;
  }();
  return w;
}

const LilvPlugin *find_plugin(int order) {
  LilvNode *u = lilv_new_uri(world(), uri(order).c_str());
  const LilvPlugin *p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world()), u);
  lilv_node_free(u);
  return p;
}

// ---- a small host: ports connected by symbol, runs in blocks of chosen lengths ---------------

class Host {
 public:
  // in_place: the outputs share the buffers of the first two inputs, as hosts may arrange.
  Host(int order, double rate = 48000, bool in_place = false) : nc_(channels(order)) {
    plugin_ = find_plugin(order);
    if (plugin_ == nullptr) return;
    const uint32_t n = lilv_plugin_get_num_ports(plugin_);
    controls_.assign(n, 0.0f);
    std::vector<float> defaults(n);
    lilv_plugin_get_port_ranges_float(plugin_, nullptr, nullptr, defaults.data());
    for (uint32_t i = 0; i < n; ++i) {
      const LilvPort *port = lilv_plugin_get_port_by_index(plugin_, i);
      index_[lilv_node_as_string(lilv_port_get_symbol(plugin_, port))] = i;
      if (!std::isnan(defaults[i])) controls_[i] = defaults[i];
    }
    instance_ = lilv_plugin_instantiate(plugin_, rate, features_.list);
    if (instance_ == nullptr) return;
    in_.assign(nc_, std::vector<float>(8192));
    out_.assign(2, std::vector<float>(8192));
    for (uint32_t i = 0; i < n; ++i) lilv_instance_connect_port(instance_, i, &controls_[i]);
    for (int c = 0; c < nc_; ++c)
      lilv_instance_connect_port(instance_, port("acn" + std::to_string(c)), in_[c].data());
    out_ptr_[0] = in_place ? in_[0].data() : out_[0].data();
    out_ptr_[1] = in_place ? in_[1].data() : out_[1].data();
    lilv_instance_connect_port(instance_, port("left"), out_ptr_[0]);
    lilv_instance_connect_port(instance_, port("right"), out_ptr_[1]);
    lilv_instance_activate(instance_);
  }
  ~Host() {
    if (instance_ != nullptr) {
      lilv_instance_deactivate(instance_);
      lilv_instance_free(instance_);
    }
  }
  bool ok() const { return instance_ != nullptr; }
  void reactivate() {
    lilv_instance_deactivate(instance_);
    lilv_instance_activate(instance_);
  }
  const std::string &log() const { return features_.log; }
  uint32_t port(const std::string &symbol) const { return index_.at(symbol); }
  void set(const std::string &symbol, float v) { controls_[port(symbol)] = v; }
  float get(const std::string &symbol) const { return controls_[port(symbol)]; }

  // Runs input (frames x channels, interleaved) in blocks of the given lengths, repeated as
  // needed; before sample t of changes the control is set, splitting the block there as a host
  // does for automation. Returns frames x 2, interleaved.
  struct Change {
    size_t at;
    std::string symbol;
    float value;
  };
  std::vector<float> run(const std::vector<float> &input, const std::vector<uint32_t> &blocks,
                         std::vector<Change> changes = {}, bool watch = false) {
    const size_t frames = input.size() / nc_;
    std::vector<float> result(frames * 2);
    size_t t = 0, b = 0, next_change = 0;
    while (t < frames) {
      while (next_change < changes.size() && changes[next_change].at <= t) {
        set(changes[next_change].symbol, changes[next_change].value);
        ++next_change;
      }
      size_t n = std::min<size_t>(blocks[b++ % blocks.size()], frames - t);
      if (next_change < changes.size()) n = std::min(n, changes[next_change].at - t);
      for (size_t k = 0; k < n; ++k)
        for (int c = 0; c < nc_; ++c) in_[c][k] = input[(t + k) * nc_ + c];
      if (watch) rt_watch_open();
      lilv_instance_run(instance_, static_cast<uint32_t>(n));
      if (watch) rt_watch_close();
      for (size_t k = 0; k < n; ++k)
        for (int e = 0; e < 2; ++e) result[(t + k) * 2 + e] = out_ptr_[e][k];
      t += n;
    }
    return result;
  }

 private:
  int nc_;
  Features features_;
  const LilvPlugin *plugin_ = nullptr;
  LilvInstance *instance_ = nullptr;
  std::map<std::string, uint32_t> index_;
  std::vector<float> controls_;
  std::vector<std::vector<float>> in_, out_;
  float *out_ptr_[2] = {};
};

// Independent noise on every channel, a little louder on the low orders, -20 dBFS or so.
std::vector<float> noise_field(int order, size_t frames, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> g(0.0f, 1.0f);
  const int nc = channels(order);
  std::vector<float> v(frames * nc);
  for (size_t n = 0; n < frames; ++n)
    for (int c = 0; c < nc; ++c) v[n * nc + c] = 0.1f * g(rng) / (1.0f + 0.3f * std::sqrt(float(c)));
  return v;
}

// A sine from one direction, encoded with real SN3D harmonics up to order 2; higher channels
// stay silent, which the decoder of any order accepts.
std::vector<float> plane_wave(int order, size_t frames, double hz, double az, double el, double amp) {
  const int nc = channels(order);
  const auto sh = ambifix_test::oracle::sn3d(az, el);
  std::vector<float> v(frames * nc, 0.0f);
  for (size_t n = 0; n < frames; ++n) {
    const double s = amp * std::sin(2 * kPi * hz * double(n) / 48000.0);
    for (int c = 0; c < std::min(nc, 9); ++c) v[n * nc + c] = static_cast<float>(s * sh[c]);
  }
  return v;
}

// ---- files and commands ----------------------------------------------------------------------

struct TempDir {
  std::string path;
  TempDir() {
    char t[] = "/tmp/ambifix-lv2-XXXXXX";
    path = mkdtemp(t);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

void write_wav(const std::string &path, const std::vector<float> &v, int nc, int rate = 48000) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = nc;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << path;
  ASSERT_EQ(sf_writef_float(f, v.data(), static_cast<sf_count_t>(v.size() / nc)),
            static_cast<sf_count_t>(v.size() / nc));
  sf_close(f);
}

std::vector<float> read_wav(const std::string &path, int *nc) {
  SF_INFO info{};
  SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return {};
  std::vector<float> v(static_cast<size_t>(info.frames) * info.channels);
  sf_readf_float(f, v.data(), info.frames);
  sf_close(f);
  *nc = info.channels;
  return v;
}

// Runs a shell command; returns its exit status and fills out with stdout and stderr.
int run_command(const std::string &cmd, std::string *out) {
  FILE *p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  size_t n;
  out->clear();
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  const int st = pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

void require_tool(const char *path, const char *package) {
  ASSERT_TRUE(path[0] != '\0' && access(path, X_OK) == 0)
      << "needs " << package << " (scripts/test installs it); not found: '" << path << "'";
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---- the bundle ------------------------------------------------------------------------------

TEST(Lv2Bundle, LilvLoadsFourPluginsWithTheDescribedPorts) {
  for (int order = 1; order <= 4; ++order) {
    SCOPED_TRACE("order " + std::to_string(order));
    const LilvPlugin *p = find_plugin(order);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(lilv_plugin_verify(p));
    const int nc = channels(order);
    ASSERT_EQ(lilv_plugin_get_num_ports(p), static_cast<uint32_t>(nc + 9));
    LilvNode *audio = lilv_new_uri(world(), LILV_URI_AUDIO_PORT);
    LilvNode *input = lilv_new_uri(world(), LILV_URI_INPUT_PORT);
    LilvNode *output = lilv_new_uri(world(), LILV_URI_OUTPUT_PORT);
    LilvNode *control = lilv_new_uri(world(), LILV_URI_CONTROL_PORT);
    EXPECT_EQ(lilv_plugin_get_num_ports_of_class(p, audio, input, nullptr), static_cast<uint32_t>(nc));
    EXPECT_EQ(lilv_plugin_get_num_ports_of_class(p, audio, output, nullptr), 2u);
    EXPECT_EQ(lilv_plugin_get_num_ports_of_class(p, control, input, nullptr), 6u);
    lilv_node_free(audio);
    lilv_node_free(input);
    lilv_node_free(output);
    lilv_node_free(control);
    ASSERT_TRUE(lilv_plugin_has_latency(p));
    Host h(order);
    ASSERT_TRUE(h.ok()) << h.log();
    EXPECT_EQ(lilv_plugin_get_latency_port_index(p), h.port("latency"));
    for (const char *s : {"yaw", "pitch", "roll", "mode", "gain", "filters"}) EXPECT_NO_THROW(h.port(s)) << s;
    EXPECT_EQ(h.get("mode"), 1.0f);     // binaural by default
    EXPECT_EQ(h.get("filters"), 1.0f);  // per-order sets by default
    h.run(std::vector<float>(96 * nc, 0.0f), {96});
    EXPECT_EQ(h.get("latency"), float(kLatencyBinaural));
    h.set("mode", 0);
    h.run(std::vector<float>(96 * nc, 0.0f), {96});
    EXPECT_EQ(h.get("latency"), float(kLatencyStereo));
  }
}

TEST(Lv2Bundle, RefusesRatesOtherThan48kHzWithAMessageForTheHost) {
  for (double rate : {44100.0, 88200.0, 96000.0, 32000.0}) {
    Host h(2, rate);
    EXPECT_FALSE(h.ok()) << rate;
    EXPECT_NE(h.log().find("48000 Hz only"), std::string::npos) << rate << ": '" << h.log() << "'";
  }
  Host h(2, 48000.0);
  EXPECT_TRUE(h.ok());
  EXPECT_EQ(h.log(), "");
}

TEST(Lv2Bundle, Lv2infoDescribesEveryPlugin) {
  require_tool(AMBIFIX_LV2INFO, "lilv-utils");
  for (int order = 1; order <= 4; ++order) {
    std::string out;
    ASSERT_EQ(
        run_command(
            std::string("LV2_PATH='") + AMBIFIX_LV2_PATH + "' '" + AMBIFIX_LV2INFO + "' " + uri(order), &out),
        0)
        << out;
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
    EXPECT_EQ(out.find("warning"), std::string::npos) << out;
    EXPECT_NE(out.find("ambifix binaural decoder, order " + std::to_string(order)), std::string::npos) << out;
    EXPECT_NE(out.find("Has latency:       yes, reported by port " + std::to_string(channels(order) + 7)),
              std::string::npos)
        << out;
    for (const char *s :
         {"acn0", "left", "right", "yaw", "pitch", "roll", "mode", "gain", "latency", "filters"})
      EXPECT_NE(out.find(std::string("Symbol:      ") + s + "\n"), std::string::npos) << s;
    EXPECT_NE(out.find("Symbol:      acn" + std::to_string(channels(order) - 1) + "\n"), std::string::npos);
  }
}

// ---- lv2apply against ambifix-render ---------------------------------------------------------

struct ApplyCase {
  int order;
  std::vector<std::pair<std::string, std::string>> controls;  // lv2apply -c
  std::string render_args;                                    // the same settings
  int latency;
};

// lv2apply runs the plugin one sample per call and keeps the input's length and format (float
// WAV here). ambifix-render takes out the binaural path's 32 samples and writes 32-bit float;
// the plugin's output at n + latency is the renderer's at n, bit for bit. Both give back the
// engine's 12 dB of headroom at 0 dB (x4 after the engine, exact), and both use the per-order
// filter sets by default; where the plugin is told to use the order-4 set at every order, so is
// the renderer.
TEST(Lv2Apply, EveryOrderMatchesAmbifixRenderAfterTheLatency) {
  require_tool(AMBIFIX_LV2APPLY, "lilv-utils");
  require_tool(AMBIFIX_RENDER_EXE, "ambifix-render (libsndfile, libsoxr, CLI11)");
  const std::vector<ApplyCase> cases = {
      {1, {{"yaw", "30"}, {"pitch", "-10"}, {"roll", "5"}}, "--head=30,-10,5", kLatencyBinaural},
      {2, {{"filters", "0"}}, "--filters order4", kLatencyBinaural},
      {3,
       {{"filters", "0"}, {"mode", "0"}, {"pitch", "20"}},
       "--filters order4 --mode stereo --head=0,20,0",
       kLatencyStereo},
      {4, {{"yaw", "-120"}, {"pitch", "45"}, {"roll", "-30"}}, "--head=-120,45,-30", kLatencyBinaural},
  };
  TempDir dir;
  for (const auto &c : cases) {
    SCOPED_TRACE("order " + std::to_string(c.order));
    const int nc = channels(c.order);
    const size_t frames = 9000 + 37 * c.order;  // not whole frames
    const std::string in = dir.path + "/in" + std::to_string(c.order) + ".wav";
    const std::string plug = dir.path + "/plugin" + std::to_string(c.order) + ".wav";
    const std::string rend = dir.path + "/render" + std::to_string(c.order) + ".wav";
    // Noise with edge cases of the conversion sprinkled in: full scale and beyond, the largest
    // float below full scale, exact halves of the last bit and the float just below one half
    // of it, subnormals. Both front ends convert by the same rule; only infinities differ (the
    // renderer renders them as silence, the plugin saturates them).
    std::vector<float> input = noise_field(c.order, frames, 7 + c.order);
    const float lsb = 0x1.0p-31f;
    const float edges[] = {
        1.0f,       -1.0f,       1.5f,           -3.0f,       0.99999994f,     -0.99999994f,
        0.5f * lsb, -0.5f * lsb, 1.5f * lsb,     -2.5f * lsb, 0x1.fffffep-33f, -0x1.fffffep-33f,
        1e-40f,     -1e-40f,     0x1.000002p-8f, -0.0f};
    for (size_t i = 0; i < input.size(); i += 101) input[i] = edges[(i / 101) % std::size(edges)];
    write_wav(in, input, nc);
    std::string cmd = std::string("LV2_PATH='") + AMBIFIX_LV2_PATH + "' '" + AMBIFIX_LV2APPLY + "' -i '" +
                      in + "' -o '" + plug + "'";
    for (const auto &[sym, val] : c.controls) cmd += " -c " + sym + " " + val;
    std::string out;
    ASSERT_EQ(run_command(cmd + " " + uri(c.order), &out), 0) << cmd << "\n" << out;
    ASSERT_EQ(run_command(std::string("'") + AMBIFIX_RENDER_EXE + "' '" + in + "' " + c.render_args +
                              " --bits 32f -o '" + rend + "'",
                          &out),
              0)
        << out;
    int pc = 0, rc = 0;
    const std::vector<float> p = read_wav(plug, &pc), r = read_wav(rend, &rc);
    ASSERT_EQ(pc, 2);
    ASSERT_EQ(rc, 2);
    ASSERT_EQ(p.size(), frames * 2);
    ASSERT_GE(r.size(), frames * 2);  // the renderer may add the filters' tail
    const auto matches = [&](int shift) {
      for (size_t i = 0; i + 2 * shift < p.size(); ++i)
        if (!same_bits(p[i + 2 * shift], r[i])) return false;
      return true;
    };
    // The buffering into frames comes first: the engine's own first samples follow it.
    for (int i = 0; i < 2 * kLatencyStereo; ++i) ASSERT_EQ(p[i], 0.0f) << "sample " << i / 2;
    double energy = 0;
    for (float v : r) energy += double(v) * v;
    EXPECT_GT(energy, 1.0);
    EXPECT_TRUE(matches(c.latency));
    EXPECT_FALSE(matches(c.latency - 1));
    EXPECT_FALSE(matches(c.latency + 1));
  }
}

// ---- block sizes and control changes -----------------------------------------------------

TEST(Lv2Run, OutputIsBitIdenticalWhateverTheBlockSizes) {
  std::mt19937 rng(25);
  std::vector<uint32_t> random_blocks;
  // Now and then an empty call, which hosts make too.
  for (int i = 0; i < 400; ++i) random_blocks.push_back(i % 50 == 7 ? 0 : 1 + rng() % 8192);
  // The last run repeats the random sequence with the outputs written over two inputs.
  const std::vector<std::vector<uint32_t>> sequences = {{1},    {37},          {96},         {512},
                                                        {4096}, random_blocks, random_blocks};
  for (int order : {1, 4}) {
    SCOPED_TRACE("order " + std::to_string(order));
    const size_t frames = 96000 + 11;
    const std::vector<float> input = noise_field(order, frames, 3);
    // Automation in the middle of frames and blocks: the head jumps, the gain moves, the path
    // changes and comes back.
    const std::vector<Host::Change> changes = {
        {20001, "yaw", 75},  {20001, "pitch", -30}, {33333, "gain", -6},  {40007, "mode", 0},
        {61001, "roll", 40}, {70013, "mode", 1},    {80021, "filters", 0}};
    std::vector<float> first;
    for (size_t q = 0; q < sequences.size(); ++q) {
      const auto &blocks = sequences[q];
      const bool in_place = q + 1 == sequences.size();
      SCOPED_TRACE("blocks starting " + std::to_string(blocks[0]) + (in_place ? ", in place" : ""));
      Host h(order, 48000, in_place);
      ASSERT_TRUE(h.ok());
      const std::vector<float> out = h.run(input, blocks, changes);
      if (first.empty()) {
        first = out;
        double energy = 0;
        for (float v : out) energy += double(v) * v;
        ASSERT_GT(energy, 1.0);
        continue;
      }
      ASSERT_EQ(out.size(), first.size());
      size_t differ = 0;
      for (size_t i = 0; i < out.size(); ++i) differ += !same_bits(out[i], first[i]);
      EXPECT_EQ(differ, 0u);
    }
  }
}

// A host deactivates and activates again to start over (a new take, a relocated transport):
// nothing of the earlier run may be heard.
TEST(Lv2Run, ActivatingAgainStartsFromScratch) {
  const int order = 3;
  const std::vector<float> a = noise_field(order, 30011, 4), b = noise_field(order, 20000, 6);
  Host fresh(order), reused(order);
  fresh.set("yaw", 40);
  reused.set("yaw", 40);
  const auto want = fresh.run(b, {256});
  reused.set("mode", 0);
  reused.run(a, {77});
  reused.set("mode", 1);
  reused.reactivate();
  const auto got = reused.run(b, {256});
  ASSERT_EQ(got.size(), want.size());
  size_t differ = 0;
  for (size_t i = 0; i < got.size(); ++i) differ += !same_bits(got[i], want[i]);
  EXPECT_EQ(differ, 0u);
}

// The largest sample-to-sample step of either ear in [from, to).
double max_step(const std::vector<float> &v, size_t from, size_t to) {
  double m = 0;
  for (size_t n = std::max<size_t>(from, 1); n < to; ++n)
    for (int e = 0; e < 2; ++e) m = std::max(m, std::fabs(double(v[2 * n + e]) - v[2 * n - 2 + e]));
  return m;
}

struct JumpCase {
  const char *symbol;
  float from, to;
};

// A control that jumps must not step the output: the largest step around the change stays
// within that of the steady output at either setting. A hard switch between the two steady
// outputs, which is what a zipper is, fails the same check.
TEST(Lv2Run, ControlJumpsChangeTheOutputSmoothly) {
  const int order = 2;
  const size_t frames = 48000, jump = 24000 + 13;
  const std::vector<float> input = plane_wave(order, frames, 1000.0, kPi / 6, 0.1, 0.25);
  const std::vector<JumpCase> cases = {{"yaw", 0, 150},   {"yaw", -90, 90}, {"pitch", 0, 80},
                                       {"roll", 0, -120}, {"gain", -20, 6}, {"mode", 1, 0},
                                       {"filters", 1, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.symbol) + " " + std::to_string(c.from) + " to " + std::to_string(c.to));
    Host a(order), b(order), j(order);
    a.set(c.symbol, c.from);
    b.set(c.symbol, c.to);
    j.set(c.symbol, c.from);
    const auto ya = a.run(input, {96}), yb = b.run(input, {96});
    const auto yj = j.run(input, {512}, {{jump, c.symbol, c.to}});
    const size_t settle = 12000;  // past the start-up fade
    const double steady = std::max(max_step(ya, settle, frames), max_step(yb, settle, frames));
    ASSERT_GT(steady, 1e-3);
    const double moving = max_step(yj, jump - 200, jump + 3000);
    EXPECT_LE(moving, 1.25 * steady) << "steady " << steady;
    // The worst hard switch in the same stretch.
    double hard = 0;
    for (size_t n = jump; n < jump + 3000; ++n)
      for (int e = 0; e < 2; ++e) hard = std::max(hard, std::fabs(double(yb[2 * n + e]) - ya[2 * n - 2 + e]));
    // The engine fades between paths through silence, and the two filter sets differ too
    // little for a hard switch between them to stand out.
    if (std::string(c.symbol) != "mode" && std::string(c.symbol) != "filters") {
      EXPECT_GT(hard, 1.25 * steady) << "the check would not see a zipper";
    }
  }
}

// The engine driven directly through its C interface, frame by frame, as a host of its own
// would: inputs converted by the renderer's rule, the head set before the first frame, the
// ears scaled by the make-up of 4. Returns frames x 2 (whole frames, the last one padded).
std::vector<float> engine_reference(int order, const std::vector<float> &input, uint32_t filters,
                                    double yaw) {
  const int nc = channels(order);
  ksa_amb_engine_cfg cfg{40, 1, 96, 48000, 4, 0, 1, 0, 0, 0};
  ksa_amb_mem_req req{sizeof req, 0, 0, 0};
  EXPECT_EQ(ksa_amb_get_req(0, &req, KSA_AMB_CFG_KIND_ENGINE, &cfg), 0u);
  std::vector<uint64_t> st(req.static_size / 8 + 1), sc(req.scratch_size / 8 + 1);
  ksa_amb_handle e = nullptr;
  EXPECT_EQ(ksa_amb_init(&e, KSA_AMB_CFG_KIND_ENGINE, &cfg, st.data(), req.static_size), 0u);
  ksa_amb_mem_block sb{sizeof sb, req.scratch_size, sc.data()};
  EXPECT_EQ(ksa_amb_set(e, KSA_AMB_PARAM_SCRATCH, &sb), 0u);
  ksa_amb_input_cfg icfg{36, 0, static_cast<uint32_t>(nc), 0, 0, 48000, 4, 0, 1};
  ksa_amb_mem_req ireq{sizeof ireq, 0, 0, 0};
  EXPECT_EQ(ksa_amb_input_get_req(e, 0, &ireq, KSA_AMB_CFG_KIND_INPUT, &icfg), 0u);
  std::vector<uint64_t> im(ireq.static_size / 8 + 1), is(ireq.scratch_size / 8 + 1);
  EXPECT_EQ(ksa_amb_input_add(e, 0, KSA_AMB_CFG_KIND_INPUT, &icfg, im.data(), ireq.static_size), 0u);
  ksa_amb_mem_block ib{sizeof ib, ireq.scratch_size, is.data()};
  EXPECT_EQ(ksa_amb_input_set(e, 0, KSA_AMB_INPUT_PARAM_SCRATCH, &ib), 0u);
  EXPECT_EQ(ksa_amb_input_gain(e, 0, 0x10000000), 0u);
  EXPECT_EQ(ambifix_amb_use_filters(e, filters), 0u);
  const auto w = ambifix_render::engine_words(ambifix_render::from_ypr_degrees(yaw, 0, 0));
  struct {
    uint32_t size;
    int32_t w[4];
  } head{20, {w[0], w[1], w[2], w[3]}};
  EXPECT_EQ(ksa_amb_set(e, KSA_AMB_PARAM_HEAD_ROTATION, &head), 0u);
  const size_t frames = input.size() / nc, whole = (frames + 95) / 96;
  std::vector<int32_t> buf(96 * nc), lr(192);
  std::vector<float> out(whole * 96 * 2);
  ksa_amb_in_desc in{};
  in.buffers[0] = buf.data();
  ksa_amb_out_desc od{{0, 0}, lr.data()};
  for (size_t f = 0; f < whole; ++f) {
    for (size_t i = 0; i < buf.size(); ++i) {
      const size_t at = f * 96 * nc + i;
      buf[i] = at < input.size() ? ambifix_render::to_s32(input[at]) : 0;
    }
    EXPECT_EQ(ksa_amb_process(e, KSA_AMB_OUT_KIND, &od, KSA_AMB_IN_KIND, &in), 0u);
    for (int i = 0; i < 192; ++i) out[f * 192 + i] = static_cast<float>(lr[i] * 0x1.0p-31 * 4.0);
  }
  return out;
}

// Each filter choice gives, bit for bit, what the engine gives with that choice, 95 samples
// (the buffering) later, from inputs converted by the renderer's rule. Below order 4 the two choices differ; at order 4 the per-order choice
// is the order-4 set.
TEST(Lv2Run, FilterSetPortChoosesTheSet) {
  for (int order = 1; order <= 4; ++order) {
    SCOPED_TRACE("order " + std::to_string(order));
    // Noise with edge cases of the conversion: full scale and beyond (saturating at 2^31 - 1
    // and -2^31), exact halves of the last bit and the float just below one (rounded half away
    // from zero), subnormals.
    std::vector<float> input = noise_field(order, 9600, 12);
    const float lsb = 0x1.0p-31f;
    const float edges[] = {
        1.0f,         -1.0f,      1.5f,        -3.0f,      INFINITY,    -INFINITY,       0.99999994f,
        -0.99999994f, 0.5f * lsb, -0.5f * lsb, 1.5f * lsb, -2.5f * lsb, 0x1.fffffep-33f, -0x1.fffffep-33f,
        1e-40f,       -0.0f};
    for (size_t i = 0; i < input.size(); i += 97) input[i] = edges[(i / 97) % std::size(edges)];
    Host per_order(order), order4(order);
    per_order.set("yaw", -50);
    order4.set("yaw", -50);
    order4.set("filters", 0);
    const auto a = per_order.run(input, {480}), b = order4.run(input, {480});
    const auto ra = engine_reference(order, input, AMBIFIX_AMB_FILTERS_PER_ORDER, -50);
    const auto rb = engine_reference(order, input, AMBIFIX_AMB_FILTERS_ORDER4, -50);
    size_t differ = 0;
    for (size_t i = 2 * kLatencyStereo; i < a.size(); ++i) {
      differ += !same_bits(a[i], ra[i - 2 * kLatencyStereo]);
      differ += !same_bits(b[i], rb[i - 2 * kLatencyStereo]);
    }
    EXPECT_EQ(differ, 0u);
    double diff = 0, energy = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      diff += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
      energy += double(b[i]) * b[i];
    }
    ASSERT_GT(energy, 1.0);
    if (order < 4) {
      EXPECT_GT(diff, 1e-3 * energy);
    } else {
      EXPECT_EQ(diff, 0.0);
    }
  }
}

// At 0 dB the engine's headroom is given back: a plane wave from the front reaches each ear
// within a few dB of its W level (the filter sets sit 2.9 dB low so that a diffuse field plays
// as loud as through the stereo matrix; the head shapes the rest). Without the make-up the
// ears would sit 12 dB lower still.
TEST(Lv2Run, PlaneWaveReachesTheEarsAtAboutItsLevel) {
  for (int order : {1, 4}) {
    const double amp = 0.25;
    const auto y = Host(order).run(plane_wave(order, 48000, 500.0, 0.0, 0.0, amp), {512});
    for (int e = 0; e < 2; ++e) {
      double sum = 0;
      for (size_t n = 24000; n < 48000; ++n) sum += double(y[2 * n + e]) * y[2 * n + e];
      const double db = 10 * std::log10(sum / 24000) - 20 * std::log10(amp / std::sqrt(2.0));
      EXPECT_GT(db, -6.0) << "order " << order << " ear " << e;
      EXPECT_LT(db, 3.0) << "order " << order << " ear " << e;
    }
  }
}

TEST(Lv2Run, OutputGainScalesTheOutput) {
  const int order = 1;
  const std::vector<float> input = noise_field(order, 20000, 9);
  Host unity(order);
  const auto y0 = unity.run(input, {256});
  for (float db : {-6.0f, 9.0f, -60.0f}) {
    Host h(order);
    h.set("gain", db);
    const auto y = h.run(input, {256});
    const double g = std::pow(10.0, db / 20.0);
    double worst = 0, energy = 0;
    for (size_t i = 0; i < y.size(); ++i) {
      worst = std::max(worst, std::fabs(y[i] - g * y0[i]) / std::max(1e-30, g * std::fabs(double(y0[i]))));
      energy += double(y0[i]) * y0[i];
    }
    EXPECT_GT(energy, 1.0);
    EXPECT_LT(worst, 2e-7) << db;  // the two roundings to float
  }
}

TEST(Lv2Run, NonFiniteInputsAndControlsGiveFiniteOutput) {
  const int order = 3;
  std::vector<float> input = noise_field(order, 9600, 5);
  for (size_t i = 0; i < input.size(); i += 7)
    input[i] = i % 3 == 0 ? NAN : i % 3 == 1 ? INFINITY : -INFINITY;
  Host h(order);
  for (const char *s : {"yaw", "pitch", "roll", "gain", "mode", "filters"}) h.set(s, NAN);
  const auto y = h.run(input, {100});
  for (float v : y) ASSERT_TRUE(std::isfinite(v));
  h.set("gain", INFINITY);
  for (float v : h.run(input, {100})) {
    ASSERT_TRUE(std::isfinite(v));
  }
}

// ---- real-time safety ------------------------------------------------------------------------

TEST(Lv2Realtime, RunNeitherAllocatesNorLocksNorDoesIo) {
  // The watch sees what it is meant to see.
  rt_watch_reset();
  rt_watch_open();
  void *volatile p = std::malloc(16);
  std::free(p);
  rt_watch_close();
  ASSERT_EQ(rt_watch_count(RtCall::kAlloc), 2);

  for (int order = 1; order <= 4; ++order) {
    SCOPED_TRACE("order " + std::to_string(order));
    Host h(order);
    ASSERT_TRUE(h.ok());
    std::mt19937 rng(order);
    std::vector<uint32_t> blocks;
    for (int i = 0; i < 64; ++i) blocks.push_back(1 + rng() % 8192);
    std::vector<Host::Change> changes;
    const char *syms[] = {"yaw", "pitch", "roll", "gain", "mode", "filters"};
    for (size_t t = 100; t < 96000; t += 1000 + rng() % 3000) {
      const std::string s = syms[rng() % 6];
      const float v = s == "mode" || s == "filters" ? float(rng() % 2) : float(int(rng() % 120) - 60);
      changes.push_back({t, s, v});
    }
    const std::vector<float> input = noise_field(order, 96000, 1);
    rt_watch_reset();
    h.run(input, blocks, changes, true);
    EXPECT_EQ(rt_watch_count(RtCall::kAlloc), 0);
    EXPECT_EQ(rt_watch_count(RtCall::kLock), 0);
    EXPECT_EQ(rt_watch_count(RtCall::kIo), 0);
  }
}

// ---- lv2bench --------------------------------------------------------------------------------

TEST(Lv2Bench, Lv2benchTimesEveryPlugin) {
  require_tool(AMBIFIX_LV2BENCH, "lilv-utils");
  for (int order = 1; order <= 4; ++order) {
    std::string out;
    const std::string cmd = std::string("LV2_PATH='") + AMBIFIX_LV2_PATH + "' '" + AMBIFIX_LV2BENCH +
                            "' -b 96 -n 48000 " + uri(order);
    ASSERT_EQ(run_command(cmd, &out), 0) << out;
    double seconds = 0;
    char got[128] = {};
    ASSERT_EQ(std::sscanf(out.c_str(), "%lf %127s", &seconds, got), 2) << out;
    EXPECT_EQ(uri(order), got);
    EXPECT_GT(seconds, 0.0);
  }
}

}  // namespace
