// Runs a fixed number of engine frames of one scene so that an instruction counter (callgrind,
// qemu) can take the cost of a frame as the difference of two runs. No benchmark library: this
// also builds for ARM32.
//   frame_count FRAMES ORDER INPUTS BINAURAL MOVING
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ambifix/engine.h"

namespace {

struct Rotation {
  uint32_t size;
  int32_t q[4];
};

}  // namespace

int main(int argc, char **argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s FRAMES ORDER INPUTS BINAURAL MOVING\n", argv[0]);
    return 2;
  }
  const int frames = std::atoi(argv[1]);
  const uint32_t order = static_cast<uint32_t>(std::atoi(argv[2]));
  const uint32_t inputs = static_cast<uint32_t>(std::atoi(argv[3]));
  const bool binaural = std::atoi(argv[4]) != 0;
  const bool moving = std::atoi(argv[5]) != 0;
  const uint32_t channels = (order + 1) * (order + 1);
  if (order < 1 || order > 4 || inputs < 1 || inputs > 8) return 2;

  ksa_amb_engine_cfg cfg{40, inputs, 96, 48000, 4, 0, 1, 0, 0, 0};
  ksa_amb_mem_req req{16, 0, 0, 0};
  if (ksa_amb_get_req(0, &req, 1, &cfg) != 0) return 1;
  std::vector<uint64_t> stat(req.static_size / 8 + 1), scratch(req.scratch_size / 8 + 1);
  ksa_amb_handle h = nullptr;
  if (ksa_amb_init(&h, 1, &cfg, stat.data(), req.static_size) != 0) return 1;
  ksa_amb_mem_block sb{sizeof sb, req.scratch_size, scratch.data()};
  ksa_amb_set(h, KSA_AMB_PARAM_SCRATCH, &sb);
  ksa_amb_input_cfg icfg{36, 0, channels, 0, 0, 48000, 4, 0, 1};
  ksa_amb_mem_req ireq{16, 0, 0, 0};
  ksa_amb_input_get_req(h, 0, &ireq, 2, &icfg);
  std::vector<uint64_t> in_scratch(ireq.scratch_size / 8 + 1);
  std::vector<std::vector<uint64_t>> mems(inputs);
  std::vector<std::vector<int32_t>> bufs(inputs);
  ksa_amb_in_desc desc{};
  ksa_amb_out_desc od{};
  int32_t out[192];
  for (uint32_t i = 0; i < inputs; ++i) {
    mems[i].resize(ireq.static_size / 8 + 1);
    bufs[i].resize(96 * channels);
    uint32_t x = 12345 + i;
    for (auto &v : bufs[i]) v = static_cast<int32_t>(x = x * 1664525u + 1013904223u) >> 6;
    ksa_amb_input_add(h, i, 2, &icfg, mems[i].data(), ireq.static_size);
    ksa_amb_mem_block b{sizeof b, ireq.scratch_size, in_scratch.data()};
    ksa_amb_input_set(h, i, KSA_AMB_INPUT_PARAM_SCRATCH, &b);
    ksa_amb_input_resume(h, i);
    if (inputs > 1) {
      Rotation o{20, {0x10000000 * static_cast<int32_t>(i + 1), 0x02000000, 0, 0x70000000}};
      ksa_amb_input_set(h, i, KSA_AMB_INPUT_PARAM_ROTATION, &o);
    }
    desc.buffers[i] = bufs[i].data();
  }
  od.buffer = out;
  if (!binaural) {
    ksa_amb_payload p{8, {0, 0, 0, 0}};
    ksa_amb_set(h, KSA_AMB_PARAM_RENDER_MODE, &p);
    for (int f = 0; f < 25; ++f) ksa_amb_process(h, 4, &od, 3, &desc);
  }
  Rotation head{20, {0x00100000, 0x01000000, 0, 0x7F000000}};
  ksa_amb_set(h, KSA_AMB_PARAM_HEAD_ROTATION, &head);
  for (int f = 0; f < 3; ++f) ksa_amb_process(h, 4, &od, 3, &desc);
  uint32_t digest = 0;
  for (int f = 0; f < frames; ++f) {
    if (moving) {
      head.q[0] = 0x00100000 * ((f + 3) & 1023);
      ksa_amb_set(h, KSA_AMB_PARAM_HEAD_ROTATION, &head);
    }
    if (ksa_amb_process(h, 4, &od, 3, &desc) != 0) return 1;
    for (int i = 0; i < 192; ++i) digest = digest * 31u + static_cast<uint32_t>(out[i]);
  }
  std::printf("%08x\n", digest);
  return 0;
}
