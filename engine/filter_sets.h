// The filter sets the binaural path renders each order with.
#pragma once

#include <cstdint>

#include "ambifix/engine.h"

namespace ambifix::engine {

// Start of the set that renders a mix of the given order (1 to 4): the order-4 set unless
// per-order sets are in force.
inline const int32_t *filter_set(const ksa_amb_engine_rec &e, uint32_t order) {
  const ambifix_amb_filter_sets *sets = e.ambifix_filter_sets;
  if (sets == nullptr || order < 1 || order > 4) return hrtf_kemar_amb_rfft256;
  return sets->set[order - 1];
}
// Points front-filter objects 0 .. channels - 1 at the pairs of set.
void point_objects(ksa_amb_engine_rec *e, const int32_t *set, uint32_t channels);

}  // namespace ambifix::engine
