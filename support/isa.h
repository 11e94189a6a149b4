// Instruction-set tiers: the guards that say which tiers a build has, the tiers themselves and
// the one place that decides which one runs. Every other file asks these macros, never the
// compiler's own target macros.
#pragma once

// AMBIFIX_TIER_X86: the SSE4.1 and AVX2 tiers are built (chosen at run time from the CPU).
// AMBIFIX_TIER_NEON: the NEON tier is built (chosen at compile time). At most one is defined;
// with neither, or with AMBIFIX_HAVE_SIMD unset, the scalar reference runs everywhere.
#if defined(AMBIFIX_HAVE_SIMD) && defined(__x86_64__)
#define AMBIFIX_TIER_X86 1
#elif defined(AMBIFIX_HAVE_SIMD) && defined(__ARM_NEON)
#define AMBIFIX_TIER_NEON 1
#endif

// AMBIFIX_ARM32: the target is 32-bit ARM, whatever the tiers (record layouts, scalar
// instruction choices). AMBIFIX_ARM32_SAT: it also has the DSP, SIMD32 and saturation
// extensions (QADD, QSUB, QADD16, QSUB16 and SSAT in the scalar code).
#if defined(__arm__)
#define AMBIFIX_ARM32 1
#if defined(__ARM_FEATURE_DSP) && defined(__ARM_FEATURE_SIMD32) && defined(__ARM_FEATURE_SAT)
#define AMBIFIX_ARM32_SAT 1
#endif
#endif

// Declares a tier's kernel table (defined in the file built for that tier). Hidden on the
// declaration as well as the definition, so that position-independent code reads the table
// directly instead of through the global offset table.
#define AMBIFIX_TIER_TABLE [[gnu::visibility("hidden")]] extern const

namespace ambifix {

// Ordered: a tier includes everything below it on its architecture.
enum class Isa : int { scalar = 0, sse41 = 1, avx2 = 2, neon = 3 };

// The best tier this build and this CPU support (scalar when built without vector code).
Isa best_isa();
// The tier the library's kernels use: best_isa() unless lowered for testing.
Isa active_isa();
// Lowers (or restores) the tier; clamps to best_isa(). For tests and benchmarks only.
void set_active_isa(Isa isa);
// Whether a tier can run here (scalar always can).
bool isa_available(Isa isa);
const char *isa_name(Isa isa);

// A subsystem's kernel tables, one per tier. Each subsystem's dispatch file lists the tables
// its build has; a tier without a table of its own gets the scalar one.
template <class Table>
struct TierTables {
  const Table *scalar;
  const Table *sse41 = nullptr;
  const Table *avx2 = nullptr;
  const Table *neon = nullptr;

  constexpr const Table &operator[](Isa isa) const {
    const Table *t = isa == Isa::avx2 ? avx2 : isa == Isa::sse41 ? sse41 : isa == Isa::neon ? neon : nullptr;
    return t != nullptr ? *t : *scalar;
  }
};

}  // namespace ambifix
