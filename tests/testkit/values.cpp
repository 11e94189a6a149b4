/*
 * Parses the seed once, on first use; base 0 also accepts 0x hexadecimal.
 */
#include "testkit/values.h"

namespace ambifix_test {

uint64_t test_seed() {
  static const uint64_t seed = [] {
    const char *s = std::getenv("AMBIFIX_TEST_SEED");
    return s != nullptr ? std::strtoull(s, nullptr, 0) : 0x5EED0F0A7B1Full;
  }();
  return seed;
}

}  // namespace ambifix_test
