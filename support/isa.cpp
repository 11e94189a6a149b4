/*
 * Settles which instruction-set tier the kernels run with. The probed tier and an optional
 * override sit in two atomics where a negative value means unset; an override is clamped to what
 * can run before it is stored, and while there is none the probed tier is used.
 */
#include "support/isa.h"

#include <atomic>

namespace ambifix {
namespace {

Isa detect() {
#if defined(AMBIFIX_TIER_NEON)
  return Isa::neon;
#elif defined(AMBIFIX_TIER_X86)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return Isa::avx2;
  if (__builtin_cpu_supports("sse4.1")) return Isa::sse41;
  return Isa::scalar;
#else
  return Isa::scalar;
#endif
}

// -1 until first use; no static constructor runs at load.
std::atomic<int> g_best{-1};
std::atomic<int> g_active{-1};

}  // namespace

Isa best_isa() {
  int v = g_best.load(std::memory_order_relaxed);
  if (v < 0) {
    v = static_cast<int>(detect());
    // Threads racing through the first call compute the same value, so a repeated relaxed store
    // changes nothing.
    g_best.store(v, std::memory_order_relaxed);
  }
  return static_cast<Isa>(v);
}

Isa active_isa() {
  const int v = g_active.load(std::memory_order_relaxed);
  return v < 0 ? best_isa() : static_cast<Isa>(v);
}

bool isa_available(Isa isa) {
  const Isa best = best_isa();
  if (isa == Isa::scalar) return true;
  if (best == Isa::neon) return isa == Isa::neon;
  if (isa == Isa::neon) return false;
  // Among the x86 tiers the enum order is the capability order: with avx2 (2) as best, sse41 (1)
  // passes.
  return static_cast<int>(isa) <= static_cast<int>(best);
}

void set_active_isa(Isa isa) {
  g_active.store(static_cast<int>(isa_available(isa) ? isa : best_isa()), std::memory_order_relaxed);
}

const char *isa_name(Isa isa) {
  switch (isa) {
    case Isa::scalar: return "scalar";
    case Isa::sse41: return "sse41";
    case Isa::avx2: return "avx2";
    case Isa::neon: return "neon";
  }
  return "unknown";
}

}  // namespace ambifix
