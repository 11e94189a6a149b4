// The engine scene every frame measurement uses: the benchmarks and the instruction counter
// (which also builds for ARM32, so this uses the public API and the standard library only).
#pragma once

#include <cstdint>
#include <vector>

#include "ambifix/engine.h"

namespace ambifix_bench {

// An engine with `inputs` Playing inputs of `channels` channels, filled with fixed noise, each
// with its own orientation when `oriented`.
struct BenchEngine {
  BenchEngine(uint32_t inputs, uint32_t channels, bool oriented) {
    cfg = ksa_amb_engine_cfg{40, inputs, 96, 48000, 4, 0, 1, 0, 0, 0};
    ksa_amb_mem_req req{16, 0, 0, 0};
    ksa_amb_get_req(0, &req, 1, &cfg);
    stat.resize(req.static_size / 8 + 1);
    scratch.resize(req.scratch_size / 8 + 1);
    ksa_amb_init(&h, 1, &cfg, stat.data(), req.static_size);
    ksa_amb_mem_block sb{sizeof sb, req.scratch_size, scratch.data()};
    ksa_amb_set(h, KSA_AMB_PARAM_SCRATCH, &sb);
    ksa_amb_input_cfg icfg{36, 0, channels, 0, 0, 48000, 4, 0, 1};
    ksa_amb_mem_req ireq{16, 0, 0, 0};
    ksa_amb_input_get_req(h, 0, &ireq, 2, &icfg);
    in_scratch.resize(ireq.scratch_size / 8 + 1);
    mems.resize(inputs);
    bufs.resize(inputs);
    for (uint32_t i = 0; i < inputs; ++i) {
      mems[i].resize(ireq.static_size / 8 + 1);
      bufs[i].resize(96 * channels);
      uint32_t x = 12345 + i;
      for (auto& v : bufs[i]) v = static_cast<int32_t>(x = x * 1664525u + 1013904223u) >> 6;
      ksa_amb_input_add(h, i, 2, &icfg, mems[i].data(), ireq.static_size);
      ksa_amb_mem_block b{sizeof b, ireq.scratch_size, in_scratch.data()};
      ksa_amb_input_set(h, i, KSA_AMB_INPUT_PARAM_SCRATCH, &b);
      ksa_amb_input_resume(h, i);
      if (oriented) {
        struct { uint32_t size; int32_t p[4]; } o{20, {0x10000000 * static_cast<int32_t>(i + 1), 0x02000000, 0, 0x70000000}};
        ksa_amb_input_set(h, i, KSA_AMB_INPUT_PARAM_ROTATION, &o);
      }
      desc.buffers[i] = bufs[i].data();
    }
    od.buffer = out;
  }
  void set_mode(uint32_t m) {
    ksa_amb_payload p{8, {m, 0, 0, 0}};
    ksa_amb_set(h, KSA_AMB_PARAM_RENDER_MODE, &p);
    for (int f = 0; f < 25; ++f) frame();  // past the fade-out, switch and fade-in
  }
  void head(int f) {
    struct { uint32_t size; int32_t p[4]; } o{20, {0x00100000 * (f & 1023), 0x01000000, 0, 0x7F000000}};
    ksa_amb_set(h, KSA_AMB_PARAM_HEAD_ROTATION, &o);
  }
  uint32_t frame() { return ksa_amb_process(h, 4, &od, 3, &desc); }

  ksa_amb_engine_cfg cfg{};
  ksa_amb_handle h = nullptr;
  std::vector<uint64_t> stat, scratch, in_scratch;
  std::vector<std::vector<uint64_t>> mems;
  std::vector<std::vector<int32_t>> bufs;
  ksa_amb_in_desc desc{};
  ksa_amb_out_desc od{};
  int32_t out[192];
};

}  // namespace ambifix_bench
