// The engine scene every frame measurement uses: the benchmarks and the instruction counter
// (which also builds for ARM32, so this uses the public API and the standard library only).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ambifix/engine.h"

namespace ambifix_bench {

// A host block on cache lines of its own: engines on different threads never write to a line
// another engine uses.
class Block {
 public:
  void resize(uint32_t bytes) {
    const uint32_t lines = (bytes + 63) / 64 + 1;
    raw_.reset(new uint8_t[64u * lines + 64]);
    const auto at = reinterpret_cast<uintptr_t>(raw_.get());
    data_ = reinterpret_cast<uint8_t *>((at + 63) & ~uintptr_t{63});
  }
  uint8_t *data() { return data_; }

 private:
  std::unique_ptr<uint8_t[]> raw_;
  uint8_t *data_ = nullptr;
};

// An engine with `inputs` Playing inputs of `channels` channels, filled with fixed noise, each
// with its own orientation when `oriented`.
struct BenchEngine {
  BenchEngine(uint32_t inputs, uint32_t channels, bool oriented) {
    cfg = ksa_amb_engine_cfg{40, inputs, 96, 48000, 4, 0, 1, 0, 0, 0};
    ksa_amb_mem_req req{16, 0, 0, 0};
    ksa_amb_get_req(0, &req, 1, &cfg);
    stat.resize(req.static_size);
    scratch.resize(req.scratch_size);
    ksa_amb_init(&h, 1, &cfg, stat.data(), req.static_size);
    ksa_amb_mem_block sb{sizeof sb, req.scratch_size, scratch.data()};
    ksa_amb_set(h, KSA_AMB_PARAM_SCRATCH, &sb);
    ksa_amb_input_cfg icfg{36, 0, channels, 0, 0, 48000, 4, 0, 1};
    ksa_amb_mem_req ireq{16, 0, 0, 0};
    ksa_amb_input_get_req(h, 0, &ireq, 2, &icfg);
    in_scratch.resize(ireq.scratch_size);
    mems.resize(inputs);
    bufs.resize(inputs);
    for (uint32_t i = 0; i < inputs; ++i) {
      mems[i].resize(ireq.static_size);
      bufs[i].resize(4 * 96 * channels);
      uint32_t x = 12345 + i;
      auto *samples = reinterpret_cast<int32_t *>(bufs[i].data());
      for (uint32_t k = 0; k < 96 * channels; ++k)
        samples[k] = static_cast<int32_t>(x = x * 1664525u + 1013904223u) >> 6;
      ksa_amb_input_add(h, i, 2, &icfg, mems[i].data(), ireq.static_size);
      ksa_amb_mem_block b{sizeof b, ireq.scratch_size, in_scratch.data()};
      ksa_amb_input_set(h, i, KSA_AMB_INPUT_PARAM_SCRATCH, &b);
      ksa_amb_input_resume(h, i);
      if (oriented) {
        struct {
          uint32_t size;
          int32_t p[4];
        } o{20, {0x10000000 * static_cast<int32_t>(i + 1), 0x02000000, 0, 0x70000000}};
        ksa_amb_input_set(h, i, KSA_AMB_INPUT_PARAM_ROTATION, &o);
      }
      desc.buffers[i] = reinterpret_cast<int32_t *>(bufs[i].data());
    }
    out.resize(4 * 192);
    od.buffer = reinterpret_cast<int32_t *>(out.data());
  }
  void set_mode(uint32_t m) {
    ksa_amb_payload p{8, {m, 0, 0, 0}};
    ksa_amb_set(h, KSA_AMB_PARAM_RENDER_MODE, &p);
    for (int f = 0; f < 25; ++f) frame();  // past the fade-out, switch and fade-in
  }
  void head(int f) {
    struct {
      uint32_t size;
      int32_t p[4];
    } o{20, {0x00100000 * (f & 1023), 0x01000000, 0, 0x7F000000}};
    ksa_amb_set(h, KSA_AMB_PARAM_HEAD_ROTATION, &o);
  }
  uint32_t frame() { return ksa_amb_process(h, 4, &od, 3, &desc); }

  ksa_amb_engine_cfg cfg{};
  ksa_amb_handle h = nullptr;
  Block stat, scratch, in_scratch, out;
  std::vector<Block> mems, bufs;
  ksa_amb_in_desc desc{};
  ksa_amb_out_desc od{};
  const int32_t *output() const { return od.buffer; }
};

}  // namespace ambifix_bench
