// Instruction-set tiers and the one place that decides which one runs.
#pragma once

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

}  // namespace ambifix
