// Profiles ksa_amb_process frames with the Native Profiler and prints its report.
//   profile_frame [iterations (default 1000)] [printed iterations (default 3)] [inputs (default 1)]
// The frame: fourth-order inputs, binaural, the head turning a little every frame.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ambifix/ambifix.h"

namespace {

constexpr float kFramesPerSecond = 48000.0f / 96.0f;  // one 96-sample frame every 2 ms
constexpr uint32_t kChannels = 25;

// The leading size counts the whole struct: 4 + 4 * 4 = 20 bytes, the value given when head is
// filled below.
struct Words {
  uint32_t size;
  int32_t p[4];
};

// Reports a failed step by name and code but leaves the exit to the caller. Zero is the one result
// taken as success.
bool ok(uint32_t r, const char *what) {
  if (r != 0) std::fprintf(stderr, "profile_frame: %s failed with %u\n", what, static_cast<unsigned>(r));
  return r == 0;
}

}  // namespace

int main(int argc, char **argv) {
  const long iterations = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000;
  const long printed = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 3;
  const long inputs = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 1;
  if (iterations < 1 || inputs < 1 || inputs > 8) {
    std::fprintf(stderr, "usage: %s [iterations >= 1] [printed iterations] [inputs 1..8]\n", argv[0]);
    return 2;
  }
  ksa_amb_engine_cfg cfg{40, static_cast<uint32_t>(inputs), 96, 48000, 4, 0, 1, 0, 0, 0};
  ksa_amb_mem_req req{sizeof req, 0, 0, 0};
  if (!ok(ksa_amb_get_req(0, &req, 1, &cfg), "sizing")) return 1;
  // The engine states its needs in bytes. Vectors of 64-bit words give it 8-byte alignment, and
  // the extra word covers the remainder: 100 bytes become 100 / 8 + 1 = 13 words.
  std::vector<uint64_t> stat(req.static_size / 8 + 1), scratch(req.scratch_size / 8 + 1);
  ksa_amb_handle engine = nullptr;
  if (!ok(ksa_amb_init(&engine, 1, &cfg, stat.data(), req.static_size), "init")) return 1;
  ksa_amb_mem_block sb{sizeof sb, req.scratch_size, scratch.data()};
  if (!ok(ksa_amb_set(engine, KSA_AMB_PARAM_SCRATCH, &sb), "scratch")) return 1;
  ksa_amb_input_cfg icfg{36, 0, kChannels, 0, 0, 48000, 4, 0, 1};
  ksa_amb_mem_req ireq{sizeof ireq, 0, 0, 0};
  if (!ok(ksa_amb_input_get_req(engine, 0, &ireq, 2, &icfg), "input sizing")) return 1;
  std::vector<std::vector<uint64_t>> mem(inputs, std::vector<uint64_t>(ireq.static_size / 8 + 1));
  // One scratch block serves all the inputs, while each has its own static memory in mem.
  std::vector<uint64_t> in_scratch(ireq.scratch_size / 8 + 1);
  std::vector<std::vector<int32_t>> buf(inputs, std::vector<int32_t>(96 * kChannels));
  ksa_amb_in_desc in{};
  for (long i = 0; i < inputs; ++i) {
    const auto slot = static_cast<uint32_t>(i);
    if (!ok(ksa_amb_input_add(engine, slot, 2, &icfg, mem[i].data(), ireq.static_size), "input add"))
      return 1;
    ksa_amb_mem_block b{sizeof b, ireq.scratch_size, in_scratch.data()};
    if (!ok(ksa_amb_input_set(engine, slot, KSA_AMB_INPUT_PARAM_SCRATCH, &b), "input scratch")) return 1;
    if (!ok(ksa_amb_input_resume(engine, slot), "resume")) return 1;
    in.buffers[i] = buf[i].data();
  }
  int32_t out[192];
  ksa_amb_out_desc od{{0, 0}, out};
  NpProfiler *profiler = NpCreate();
  if (profiler == nullptr) {
    std::fprintf(stderr, "no memory for the profiler\n");
    return 1;
  }
  NpInitialize(profiler, "ksa_amb_process", kFramesPerSecond);
  uint32_t seed = 12345;
  int64_t checksum = 0;
  for (long f = 0; f < iterations; ++f) {
    // A linear congruential generator with a fixed seed gives each run the same noise. The cast
    // comes before the shift, so the shift keeps the sign and leaves samples within 2^26, a 32nd
    // of full scale.
    for (auto &b : buf)
      for (int32_t &x : b) x = static_cast<int32_t>(seed = seed * 1664525u + 1013904223u) >> 5;
    // The second word grows by 2^20 a frame and starts over after 512 frames. Its largest value,
    // 511 * 2^20 = 0x1FF00000, fits an int32_t.
    Words head{20, {0, static_cast<int32_t>(0x00100000 * (f % 512)), 0, 0x7FFF0000}};
    ksa_amb_set(engine, KSA_AMB_PARAM_HEAD_ROTATION, &head);
    // Filling the inputs and turning the head stay outside the timed span, so the profile holds
    // the process call alone.
    NpStart(profiler);
    const uint32_t r = ksa_amb_process(engine, 4, &od, 3, &in);
    NpStop(profiler, f < printed ? 1 : 0);
    if (!ok(r, "ksa_amb_process")) return 1;
    // Reads a different output sample each frame. With the fixed seed, the printed sum lets two
    // runs with the same arguments be compared.
    checksum += out[f % 192];
  }
  NpReportSummary(profiler);
  NpDestroy(profiler);
  std::printf("checksum %lld\n", static_cast<long long>(checksum));
  return 0;
}
