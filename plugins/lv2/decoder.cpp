// ambifix.lv2: binaural decoders for ambisonic orders 1 to 4 in LV2 hosts. The host's blocks
// of any length are buffered into the engine's 96-sample frames; everything the engine needs is
// allocated in instantiate, and run() only converts, copies and calls the engine.
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "ambifix/ambifix.h"
#include "scene.h"
#include "to_fixed.h"

namespace {

constexpr int kFrame = 96;
constexpr int kRate = 48000;
constexpr int kFadeSamples = 960;  // the engine's fades; output gain changes ramp as long
// The engine mixes with 12 dB of headroom (inputs shifted right by 2); the output gets it back
// in floating point, so that at 0 dB a plane wave reaches each ear at about its W level, as in
// ambifix-render. A power of two: it moves no bit of a sample.
constexpr double kMakeUp = 4.0;
// A frame is rendered as its last sample arrives and starts playing out in that same call, so
// buffering delays by one frame less one sample.
constexpr int kBufferLatency = kFrame - 1;

// Port indices after the (order + 1)^2 audio inputs.
enum ControlPort : uint32_t {
  kOutLeft,
  kOutRight,
  kYaw,
  kPitch,
  kRoll,
  kMode,
  kGain,
  kLatency,
  kFilters,
  kControlPorts
};

const char *const kUris[4] = {"urn:ambifix:binaural-o1", "urn:ambifix:binaural-o2", "urn:ambifix:binaural-o3",
                              "urn:ambifix:binaural-o4"};

// A port value, or fallback when it is missing or not a number; clamped to [lo, hi].
float port_value(const float *p, float fallback, float lo, float hi) {
  const float v = p != nullptr && std::isfinite(*p) ? *p : fallback;
  return v < lo ? lo : v > hi ? hi : v;
}

struct Decoder {
  int channels = 0;
  LV2_Log_Logger logger{};

  const float *in[KSA_AMB_MAX_CHANNELS] = {};
  float *out[2] = {};
  const float *control[kControlPorts] = {};
  float *latency = nullptr;

  // Engine memory, all of it sized and allocated in instantiate.
  std::vector<uint64_t> static_mem, scratch, input_mem, input_scratch;
  uint32_t static_bytes = 0, scratch_bytes = 0, input_bytes = 0, input_scratch_bytes = 0;
  ksa_amb_engine_cfg cfg{};
  ksa_amb_input_cfg icfg{};
  ksa_amb_handle engine = nullptr;
  ksa_amb_in_desc in_desc{};

  std::vector<int32_t> frame_in;  // kFrame x channels, interleaved
  int32_t frame_out[2 * kFrame] = {};
  float ears[2][kFrame] = {};  // the latest frame, gain applied
  int pos = 0;                 // samples of the current frame taken in

  // What the engine was last told.
  uint32_t mode = 1;
  bool filters_set = false;
  uint32_t filters = AMBIFIX_AMB_FILTERS_ORDER4;
  bool head_set = false;
  float yaw = 0, pitch = 0, roll = 0;
  // Output gain: linear, ramping toward target over kFadeSamples.
  bool gain_set = false;
  float gain_db = 0;
  double gain = kMakeUp, gain_target = kMakeUp, gain_step = 0;
  int gain_left = 0;

  bool reset();
  void apply_controls();
  void render_frame();
  void run(uint32_t n);
};

struct Words {
  uint32_t size;
  int32_t w[4];
};

bool Decoder::reset() {
  if (ksa_amb_init(&engine, KSA_AMB_CFG_KIND_ENGINE, &cfg, static_mem.data(), static_bytes) != KSA_AMB_OK)
    return false;
  ksa_amb_mem_block sb{sizeof sb, scratch_bytes, scratch.data()};
  if (ksa_amb_set(engine, KSA_AMB_PARAM_SCRATCH, &sb) != KSA_AMB_OK) return false;
  if (ksa_amb_input_add(engine, 0, KSA_AMB_CFG_KIND_INPUT, &icfg, input_mem.data(), input_bytes) !=
      KSA_AMB_OK)
    return false;
  ksa_amb_mem_block ib{sizeof ib, input_scratch_bytes, input_scratch.data()};
  if (ksa_amb_input_set(engine, 0, KSA_AMB_INPUT_PARAM_SCRATCH, &ib) != KSA_AMB_OK) return false;
  // Unity input gain: the engine fades the output in over its first ten frames.
  if (ksa_amb_input_gain(engine, 0, 0x10000000) != KSA_AMB_OK) return false;
  in_desc = ksa_amb_in_desc{};
  in_desc.buffers[0] = frame_in.data();
  std::memset(frame_out, 0, sizeof frame_out);
  std::memset(ears, 0, sizeof ears);
  pos = 0;
  mode = 1;
  filters_set = false;
  filters = AMBIFIX_AMB_FILTERS_ORDER4;
  head_set = false;
  gain_set = false;
  gain = gain_target = kMakeUp;
  gain_step = 0;
  gain_left = 0;
  return true;
}

// Latches the control ports for the frame about to be rendered; the engine smooths what it is
// given (orientation blended across the frame, mode changes faded, a change of filter set
// crossfaded over a frame), the output gain ramps here.
void Decoder::apply_controls() {
  // Sets made for each order unless the host asks for the order-4 set everywhere.
  const uint32_t want_filters = port_value(control[kFilters], 1, 0, 1) >= 0.5f ? AMBIFIX_AMB_FILTERS_PER_ORDER
                                                                               : AMBIFIX_AMB_FILTERS_ORDER4;
  if (!filters_set || want_filters != filters) {
    if (ambifix_amb_use_filters(engine, want_filters) == KSA_AMB_OK) {
      filters = want_filters;
      filters_set = true;
    }
  }
  const uint32_t want_mode = port_value(control[kMode], 1, 0, 1) >= 0.5f ? 1u : 0u;
  if (want_mode != mode) {
    Words m{8, {static_cast<int32_t>(want_mode), 0, 0, 0}};
    if (ksa_amb_set(engine, KSA_AMB_PARAM_RENDER_MODE, &m) == KSA_AMB_OK) mode = want_mode;
  }
  const float y = port_value(control[kYaw], 0, -180, 180);
  const float p = port_value(control[kPitch], 0, -90, 90);
  const float r = port_value(control[kRoll], 0, -180, 180);
  if (!head_set || y != yaw || p != pitch || r != roll) {
    const auto w = ambifix_render::engine_words(ambifix_render::from_ypr_degrees(y, p, r));
    Words o{20, {w[0], w[1], w[2], w[3]}};
    if (ksa_amb_set(engine, KSA_AMB_PARAM_HEAD_ROTATION, &o) == KSA_AMB_OK) {
      yaw = y;
      pitch = p;
      roll = r;
      head_set = true;
    }
  }
  const float db = port_value(control[kGain], 0, -60, 12);
  if (!gain_set || db != gain_db) {
    gain_target = kMakeUp * std::pow(10.0, db / 20.0);
    if (!gain_set) {
      gain = gain_target;  // the engine's own fade-in covers the start
      gain_left = 0;
    } else {
      gain_step = (gain_target - gain) / kFadeSamples;
      gain_left = kFadeSamples;
    }
    gain_db = db;
    gain_set = true;
  }
}

void Decoder::render_frame() {
  apply_controls();
  ksa_amb_out_desc od{{0, 0}, frame_out};
  const uint32_t r = ksa_amb_process(engine, KSA_AMB_OUT_KIND, &od, KSA_AMB_IN_KIND, &in_desc);
  if (r != KSA_AMB_OK) std::memset(frame_out, 0, sizeof frame_out);
  for (int k = 0; k < kFrame; ++k) {
    if (gain_left > 0) {
      gain = --gain_left == 0 ? gain_target : gain + gain_step;
    }
    for (int e = 0; e < 2; ++e) ears[e][k] = static_cast<float>(frame_out[2 * k + e] * 0x1.0p-31 * gain);
  }
}

void Decoder::run(uint32_t n) {
  const int nc = channels;
  uint32_t i = 0;
  while (i < n) {
    const int take = static_cast<int>(n - i < static_cast<uint32_t>(kFrame - pos) ? n - i : kFrame - pos);
    // Every input of the stretch is read before any output is written: hosts may run in place.
    for (int c = 0; c < nc; ++c) {
      int32_t *dst = frame_in.data() + pos * nc + c;
      if (in[c] == nullptr) {
        for (int k = 0; k < take; ++k) dst[k * nc] = 0;
        continue;
      }
      int32_t row[kFrame];
      ambifix_render::to_fixed_row(in[c] + i, take, 2147483648.0f, row);
#pragma GCC unroll 8
      for (int k = 0; k < take; ++k) dst[k * nc] = row[k];
    }
    const bool complete = pos + take == kFrame;
    // Positions before the last of the frame play out the previous frame, one sample ahead.
    const int early = complete ? take - 1 : take;
    for (int e = 0; e < 2; ++e)
      if (out[e] != nullptr && early > 0) std::memcpy(out[e] + i, &ears[e][pos + 1], early * sizeof(float));
    if (complete) {
      render_frame();
      for (int e = 0; e < 2; ++e)
        if (out[e] != nullptr) out[e][i + take - 1] = ears[e][0];
      pos = 0;
    } else {
      pos += take;
    }
    i += take;
  }
  if (latency != nullptr) *latency = static_cast<float>(kBufferLatency + (mode == 1 ? 32 : 0));
}

LV2_Handle instantiate(const LV2_Descriptor *descriptor, double rate, const char *,
                       const LV2_Feature *const *features) {
  int order = 0;
  for (int o = 0; o < 4; ++o)
    if (std::strcmp(descriptor->URI, kUris[o]) == 0) order = o + 1;
  if (order == 0) return nullptr;
  LV2_Log_Logger logger{};
  const LV2_URID_Map *map = nullptr;
  const LV2_Log_Log *log = nullptr;
  for (int f = 0; features != nullptr && features[f] != nullptr; ++f) {
    if (std::strcmp(features[f]->URI, LV2_URID__map) == 0)
      map = static_cast<const LV2_URID_Map *>(features[f]->data);
    if (std::strcmp(features[f]->URI, LV2_LOG__log) == 0)
      log = static_cast<const LV2_Log_Log *>(features[f]->data);
  }
  // Without the host's log (or its URID map) the logger writes to standard error.
  if (log != nullptr && map != nullptr) {
    logger.log = const_cast<LV2_Log_Log *>(log);
    lv2_log_logger_set_map(&logger, const_cast<LV2_URID_Map *>(map));
  }
  if (std::fabs(rate - kRate) > 0.5) {
    lv2_log_error(&logger,
                  "ambifix: the binaural decoder runs at 48000 Hz only, not at %.0f Hz; set the "
                  "session to 48 kHz, or render the file with ambifix-render, which converts the rate\n",
                  rate);
    return nullptr;
  }
  Decoder *d = new (std::nothrow) Decoder;
  if (d == nullptr) return nullptr;
  try {
    d->logger = logger;
    d->channels = (order + 1) * (order + 1);
    d->cfg = ksa_amb_engine_cfg{40, 1, kFrame, kRate, 4, 0, 1, 0, 0, 0};
    d->icfg = ksa_amb_input_cfg{36, 0, static_cast<uint32_t>(d->channels), 0, 0, kRate, 4, 0, 1};
    ksa_amb_mem_req req{sizeof req, 0, 0, 0};
    bool ok = ksa_amb_get_req(0, &req, KSA_AMB_CFG_KIND_ENGINE, &d->cfg) == KSA_AMB_OK;
    d->static_bytes = req.static_size;
    d->scratch_bytes = req.scratch_size;
    d->static_mem.resize(req.static_size / 8 + 1);
    d->scratch.resize(req.scratch_size / 8 + 1);
    d->frame_in.assign(static_cast<size_t>(kFrame) * d->channels, 0);
    // The input's size is asked of an engine, so one is initialised first.
    ok = ok && ksa_amb_init(&d->engine, KSA_AMB_CFG_KIND_ENGINE, &d->cfg, d->static_mem.data(),
                            d->static_bytes) == KSA_AMB_OK;
    ksa_amb_mem_req ireq{sizeof ireq, 0, 0, 0};
    ok = ok && ksa_amb_input_get_req(d->engine, 0, &ireq, KSA_AMB_CFG_KIND_INPUT, &d->icfg) == KSA_AMB_OK;
    d->input_bytes = ireq.static_size;
    d->input_scratch_bytes = ireq.scratch_size;
    d->input_mem.resize(ireq.static_size / 8 + 1);
    d->input_scratch.resize(ireq.scratch_size / 8 + 1);
    if (!ok || !d->reset()) {
      lv2_log_error(&logger, "ambifix: the engine refused its configuration\n");
      delete d;
      return nullptr;
    }
  } catch (const std::bad_alloc &) {
    lv2_log_error(&logger, "ambifix: out of memory\n");
    delete d;
    return nullptr;
  }
  return d;
}

void connect_port(LV2_Handle h, uint32_t port, void *data) {
  Decoder *d = static_cast<Decoder *>(h);
  const uint32_t nc = static_cast<uint32_t>(d->channels);
  if (port < nc) {
    d->in[port] = static_cast<const float *>(data);
    return;
  }
  switch (port - nc) {
    case kOutLeft:
    case kOutRight: d->out[port - nc - kOutLeft] = static_cast<float *>(data); break;
    case kLatency: d->latency = static_cast<float *>(data); break;
    default:
      if (port - nc < kControlPorts) d->control[port - nc] = static_cast<const float *>(data);
      break;
  }
}

// The engine starts again from silence, as after instantiate; reset cannot fail on memory it
// accepted before.
void activate(LV2_Handle h) { static_cast<Decoder *>(h)->reset(); }

void run(LV2_Handle h, uint32_t n) { static_cast<Decoder *>(h)->run(n); }

void cleanup(LV2_Handle h) { delete static_cast<Decoder *>(h); }

const void *extension_data(const char *) { return nullptr; }

const LV2_Descriptor kDescriptors[4] = {
    {kUris[0], instantiate, connect_port, activate, run, nullptr, cleanup, extension_data},
    {kUris[1], instantiate, connect_port, activate, run, nullptr, cleanup, extension_data},
    {kUris[2], instantiate, connect_port, activate, run, nullptr, cleanup, extension_data},
    {kUris[3], instantiate, connect_port, activate, run, nullptr, cleanup, extension_data},
};

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor *lv2_descriptor(uint32_t index) {
  return index < 4 ? &kDescriptors[index] : nullptr;
}
