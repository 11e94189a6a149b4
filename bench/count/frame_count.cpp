// Runs a fixed number of engine frames of one scene so that an instruction counter (callgrind,
// qemu) can take the cost of a frame as the difference of two runs. No benchmark library: this
// also builds for ARM32.
//   frame_count FRAMES ORDER INPUTS BINAURAL MOVING
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "../bench_scene.h"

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

  // The benchmarks' scene, so the count and the times describe the same frame.
  ambifix_bench::BenchEngine e(inputs, channels, inputs > 1);
  if (!binaural) e.set_mode(0);
  e.head(1);
  for (int f = 0; f < 3; ++f) e.frame();
  for (int f = 0; f < frames; ++f) {
    if (moving) e.head(f + 3);
    if (e.frame() != 0) return 1;
  }
  // The last frame only: a per-frame digest would count as frame cost, and the last output
  // depends on every frame before it.
  uint32_t digest = 0;
  for (int i = 0; i < 192; ++i) digest = digest * 31u + static_cast<uint32_t>(e.output()[i]);
  std::printf("%08x\n", digest);
  return 0;
}
