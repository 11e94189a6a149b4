// The filter sets the binaural path renders each order with.
#pragma once

#include <cstdint>

#include "ambifix/engine.h"

namespace ambifix::engine {

// Start of the set that renders a mix of the given order: the order-4 set unless per-order
// sets are in force.
const int32_t *filter_set(const ksa_amb_engine_rec &e, uint32_t order);
// Points front-filter objects 0 .. channels - 1 at the pairs of set.
void point_objects(ksa_amb_engine_rec *e, const int32_t *set, uint32_t channels);

}  // namespace ambifix::engine
