// Peer in the same run: Debian's libspatialaudio binaural decoder (float, FFT convolution) at
// orders 1 to 3, one 96-sample block per iteration, with the MIT KEMAR set that libmysofa ships.
#include <benchmark/benchmark.h>

#if defined(AMBIFIX_HAVE_SPATIALAUDIO)
#include <spatialaudio/Ambisonics.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Measures a float binaural decoder as a yardstick for the fixed-point one. The decoder is
// configured from the SOFA file, the field is filled once with noise, and each iteration decodes
// that same field into two ear buffers. A file that cannot be opened or a refused configuration
// ends the benchmark with an error message before the loop starts.
constexpr const char *kSofa = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";
constexpr unsigned kBlock = 96;

void BM_libspatialaudio_binaural(benchmark::State &state) {
  const unsigned order = static_cast<unsigned>(state.range(0));
  if (!std::ifstream(kSofa).good()) {
    state.SkipWithError("SOFA file missing");
    return;
  }
  CAmbisonicBinauralizer dec;
  unsigned tail = 0;
  if (!dec.Configure(order, true, 48000, kBlock, tail, kSofa)) {
    state.SkipWithError("libspatialaudio refused the configuration");
    return;
  }
  CBFormat field;
  field.Configure(order, true, kBlock);
  std::vector<float> ch(kBlock);
  uint32_t s = 12345;
  for (unsigned c = 0; c < field.GetChannelCount(); ++c) {
    // The factor 2^-33 brings the 32-bit noise to -0.25 to 0.25: -2^31 becomes -0.25. The seed
    // runs on across channels, so their signals differ.
    for (auto &v : ch)
      v = static_cast<float>(static_cast<int32_t>(s = s * 1664525u + 1013904223u)) * 0x1p-33f;
    field.InsertStream(ch.data(), c, kBlock);
  }
  std::vector<float> left(kBlock), right(kBlock);
  float *out[2] = {left.data(), right.data()};
  for (auto _ : state) {
    dec.Process(&field, out);
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel("taps " + std::to_string(tail));
}
BENCHMARK(BM_libspatialaudio_binaural)->DenseRange(1, 3)->ArgName("order");

}  // namespace
#endif
