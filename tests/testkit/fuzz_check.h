// A fuzz target's checks abort, so that libFuzzer keeps the input that broke one; the message
// names the target, the line and the step being fuzzed. The including file defines kFuzzTarget
// (its name) and g_step (the step it is in).
#ifndef AMBIFIX_TEST_FUZZ_CHECK_H
#define AMBIFIX_TEST_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                                                \
  do {                                                                                                  \
    if (!(cond)) {                                                                                      \
      std::fprintf(stderr, "%s: check failed at line %d: %s (step %d)\n", kFuzzTarget, __LINE__, #cond, \
                   g_step);                                                                             \
      std::abort();                                                                                     \
    }                                                                                                   \
  } while (0)

#endif
