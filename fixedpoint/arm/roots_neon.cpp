// ARM_sqrt_compute and ARM_log_compute in NEON saturating arithmetic (lane 0 of 64-bit
// vectors). Must equal sqrt_compute and log_compute of fixedpoint/math.h bit for bit.
#include <arm_neon.h>

#include <cstdint>

#include "fixedpoint/kernels.h"
#include "fixedpoint/math.h"

namespace ambifix::fx::neon {
namespace {

int32x2_t dup(int32_t v) { return vdup_n_s32(v); }
int32_t get(int32x2_t v) { return vget_lane_s32(v, 0); }

// Saturating shift by a signed count as ARM_s32_shl_s32_sat takes it: a magnitude of 32 or more
// shifts everything out. VQSHL reads only a signed byte, so the count is clamped to [-32, 32].
int32x2_t qshl(int32x2_t x, int32_t n) {
  const uint32_t mag = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
  const int32_t c = static_cast<int32_t>(mag > 32 ? 32 : mag);
  return vqshl_s32(x, dup(n < 0 ? -c : c));
}

// x y / 32768 rounded half up: VQRDMULH by y in the high half is (2 x y 2^16 + 2^31) >> 32.
int32x2_t qmul(int32x2_t x, int16_t y) {
  return vqrdmulh_s32(x, dup(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16)));
}

// The high half of sat32(x + 32768).
int16_t round16(int32x2_t x) { return static_cast<int16_t>(get(vshr_n_s32(vqadd_s32(x, dup(0x8000)), 16))); }

// Redundant sign bits; 0 for 0 (VCLS gives 31 there).
int32_t norm(int32_t x) { return x == 0 ? 0 : get(vcls_s32(dup(x))); }

template <int N>
int32x2_t poly(int32x2_t m, int16_t c0, int32_t pre, const int32_t (&k)[N]) {
  const int16_t r = round16(m);
  int32x2_t t = qmul(m, c0);
  if (pre != 0) t = qshl(t, pre);
  t = vqadd_s32(t, dup(k[0]));
  for (int j = 1; j < N; ++j) t = vqadd_s32(qshl(qmul(t, r), 2), dup(k[j]));
  return t;
}

int32_t s16(int64_t n) { return static_cast<int16_t>(static_cast<uint64_t>(n) & 0xFFFFu); }
int32_t clamp64(int64_t n) { return static_cast<int32_t>(n < -64 ? -64 : n > 64 ? 64 : n); }

}  // namespace

int32_t sqrt_compute(int32_t x, int32_t qin, int32_t qout) {
  if (x < 1) return 0;
  const int64_t k = int64_t{qin} - 1 - norm(x);
  const int64_t ke = k & ~int64_t{1};
  const int32x2_t m = qshl(dup(x), s16(int64_t{qin} - 2 - ke));
  const int32x2_t t = poly(m, 293, 0, fx::detail::kSqrtK);
  const int64_t s = int64_t{qout} - 2 - (s16(k) >> 1);
  const int32x2_t half = qshl(dup(1), s16(s - 1));
  return get(qshl(vqadd_s32(t, half), s16(-s)));
}

int32_t log_compute(int32_t x, int32_t qin, int32_t qout, int16_t scale) {
  if (x < 1) return INT32_MIN;
  const int64_t k = int64_t{qin} - 1 - norm(x);
  const int32x2_t m = qshl(dup(x), s16(int64_t{qin} - 2 - k));
  const int32x2_t t = poly(m, 6030, 0, fx::detail::kLogK);
  const int32_t nk = norm(s16(k));
  const int32x2_t kn = qshl(dup(s16(k)), nk);
  const int32x2_t u = qmul(t, scale);
  const int32x2_t v = qmul(kn, scale);
  const int32x2_t frac =
      qshl(vqadd_s32(u, qshl(dup(1), clamp64(int64_t{qout} - 4))), clamp64(3 - int64_t{qout}));
  return get(vqadd_s32(frac, qshl(v, clamp64(32 - int64_t{qout} - nk))));
}

extern constinit const Kernels kKernels{sqrt_compute, log_compute};

}  // namespace ambifix::fx::neon
