// One frame of the full rotation (orders 1 to 4, reference and best vector tier) and the
// quaternion-to-parameter computation.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ambifix/rotation.h"
#include "rotation/kernels.h"
#include "support/isa.h"

namespace {

// Planes of noise, and the parameters of one fixed turn spread into buffers.
struct Frame {
  // Sized for order 4; a lower order needs only (order + 1)^2 planes, such as 4 at order 1.
  std::vector<int32_t> a = std::vector<int32_t>(25 * 96), b = std::vector<int32_t>(25 * 96),
                       p = std::vector<int32_t>(24 * 96);
  int32_t *dst[25], *src[25], *par[24];
  // Kept beside the spread buffers because the constant variant reads its parameters directly from
  // here.
  ksa_amb_rot_param rp;
  explicit Frame(uint32_t order) {
    for (int c = 0; c < 25; ++c) {
      dst[c] = a.data() + c * 96;
      src[c] = b.data() + c * 96;
    }
    for (int i = 0; i < 24; ++i) par[i] = p.data() + i * 96;
    // The cast comes before the shift, so the noise stays signed and within -2^28 to 2^28 - 1.
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<int32_t>(i * 2654435761u) >> 3;
    // Read as Q31 these are about 0.707, 0.354, -0.354 and 0.5, whose squares add up to 1: a unit
    // quaternion.
    int32_t q[4] = {0x5A82799A, 0x2D413CCD, -0x2D413CCD, 0x40000000};
    ksa_amb_calculate_rotation_parameters(q, &rp, order);
    // Each parameter fills a row of 96 samples. Order 4 fills all 24 rows; order 1 fills 6 and
    // leaves the others zero.
    ksa_amb_copy_rot_param(par, rp.param, 6 * order, 96);
  }
};

void BM_RotateFrame(benchmark::State &state) {
  const uint32_t order = static_cast<uint32_t>(state.range(0));
  const ambifix::Isa isa = state.range(1) ? ambifix::best_isa() : ambifix::Isa::scalar;
  ambifix::set_active_isa(isa);
  Frame fr(order);
  for (auto _ : state) {
    ksa_amb_rotate_frame(fr.dst, fr.src, fr.par, order);
    benchmark::DoNotOptimize(fr.a.data());
    benchmark::ClobberMemory();
  }
  // The label names the tier that ran, since vector = 1 means whichever is best on this CPU.
  state.SetLabel(ambifix::isa_name(isa));
  ambifix::set_active_isa(ambifix::best_isa());
}
BENCHMARK(BM_RotateFrame)->ArgsProduct({{1, 2, 3, 4}, {0, 1}})->ArgNames({"order", "vector"});

// The engine's one-pass frame (dst only kept): per-sample parameters from the buffers, or
// constant ones broadcast.
void BM_RotateFrameScratch(benchmark::State &state) {
  const uint32_t order = static_cast<uint32_t>(state.range(0));
  const bool constant = state.range(1) != 0;
  const ambifix::Isa isa = state.range(2) ? ambifix::best_isa() : ambifix::Isa::scalar;
  ambifix::set_active_isa(isa);
  Frame fr(order);
  for (auto _ : state) {
    // Both branches apply the same turn, so their difference in time comes from how the parameters
    // are supplied.
    if (constant) {
      ambifix::rotation::rotate_frame_scratch_const(fr.dst, fr.src, fr.rp.param, order);
    } else {
      ambifix::rotation::rotate_frame_scratch(fr.dst, fr.src, fr.par, order);
    }
    benchmark::DoNotOptimize(fr.a.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(ambifix::isa_name(isa));
  ambifix::set_active_isa(ambifix::best_isa());
}
BENCHMARK(BM_RotateFrameScratch)
    ->ArgsProduct({{1, 2, 3, 4}, {0, 1}, {0, 1}})
    ->ArgNames({"order", "constant", "vector"});

void BM_CalculateRotationParameters(benchmark::State &state) {
  int32_t q[4] = {0x5A82799A, 0x2D413CCD, -0x2D413CCD, 0x40000000};
  ksa_amb_rot_param rp;
  for (auto _ : state) {
    ksa_amb_calculate_rotation_parameters(q, &rp, 4);
    benchmark::DoNotOptimize(rp);
    // Toggling the lowest bit changes the input between calls, so no result can be reused. It
    // alternates between two values, so the quaternion does not drift from unit length.
    q[1] ^= 1;
  }
}
BENCHMARK(BM_CalculateRotationParameters);

}  // namespace
