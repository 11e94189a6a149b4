// Clearing of the engine's and the inputs' scratch blocks at the start of every frame.
#pragma once

#include <cstddef>

namespace ambifix::engine {

// n bytes from p set to zero: the active tier's wide stores, the C library's clear otherwise.
void clear_block(void *p, size_t n);

#if defined(AMBIFIX_HAVE_SIMD) && defined(__ARM_NEON)
namespace neon {
void clear_block(void *p, size_t n);
}
#endif

}  // namespace ambifix::engine
