// Profiles one frame of processing with the Native Profiler and prints its report.
//   profile_frame [iterations (default 1000)] [printed iterations (default 3)]
// The frame is the 256-point real transform that the binaural front filter runs per channel;
// once the engine is in place it becomes a whole ksa_amb_process frame.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "ambifix/fft.h"
#include "ambifix/support.h"

namespace {

constexpr int32_t kN = 256;
constexpr int16_t kStride = 1024 / kN;
constexpr float kFramesPerSecond = 48000.0f / 96.0f;  // one 96-sample frame every 2 ms

}  // namespace

int main(int argc, char **argv) {
  const long iterations = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000;
  const long printed = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 3;
  if (iterations < 1) {
    std::fprintf(stderr, "usage: %s [iterations >= 1] [printed iterations]\n", argv[0]);
    return 2;
  }
  static int32_t window[kN];
  static int32_t spectrum[kN + 2];
  uint32_t seed = 12345;
  for (int32_t &x : window) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<int32_t>(seed) >> 3;  // headroom as the front filter leaves it
  }
  NpProfiler *profiler = NpCreate();
  if (profiler == nullptr) {
    std::fprintf(stderr, "no memory for the profiler\n");
    return 1;
  }
  NpInitialize(profiler, "rfft 256", kFramesPerSecond);
  int64_t checksum = 0;
  for (long i = 0; i < iterations; ++i) {
    NpStart(profiler);
    Tulvek_rfft_32x32(window, kN, FFT32X32_TWIDDLES, RFFT32X32_TWIDDLES, kStride, spectrum);
    NpStop(profiler, i < printed ? 1 : 0);
    checksum += spectrum[2 * (i % (kN / 2))];
  }
  NpReportSummary(profiler);
  NpDestroy(profiler);
  std::printf("checksum %lld\n", static_cast<long long>(checksum));
  return 0;
}
