// Extension: filter sets made for each rendering order, built in or the host's own.
#include <cstdint>

#include "engine/engine_internal.h"
#include "engine/filter_sets.h"

namespace ambifix::engine {
namespace {

constexpr uint32_t kPairValues = 512;     // int32 words of one filter pair
constexpr int32_t kValueLimit = 1 << 30;  // 2.0 in Q29

bool aligned(const void *p, uintptr_t to) { return reinterpret_cast<uintptr_t>(p) % to == 0; }

// Whether every value of n pairs lies within +-2.0.
bool within_headroom(const int32_t *set, uint32_t pairs) {
  for (uint32_t i = 0; i < pairs * kPairValues; ++i)
    if (set[i] > kValueLimit || set[i] < -kValueLimit) return false;
  return true;
}

// Whether a filter lies in one of the built-in sets, which live as long as the library.
bool built_in(const int32_t *f) {
  const auto at = reinterpret_cast<uintptr_t>(f);
  const auto within = [at](const int32_t *set, uint32_t pairs) {
    const auto lo = reinterpret_cast<uintptr_t>(set);
    return at >= lo && at < lo + pairs * kPairValues * sizeof(int32_t);
  };
  return within(ambifix_kemar_amb_order1_rfft256, 4) || within(ambifix_kemar_amb_order2_rfft256, 9) ||
         within(ambifix_kemar_amb_order3_rfft256, 16) || within(hrtf_kemar_amb_rfft256, 25);
}

// Puts sets in force. The next binaural frame crossfades from the set the front filter holds;
// a host's set may be freed as soon as another choice is made, so the filter leaves it now
// (that change is heard without the crossfade).
void choose(ksa_amb_engine_rec *e, const ambifix_amb_filter_sets *sets) {
  e->ambifix_filter_sets = sets;
  const hrtf_filt_front_state *st = e->front != nullptr ? e->front->header.state : nullptr;
  if (st == nullptr || st->objects[0].filter[0] == nullptr || built_in(st->objects[0].filter[0])) return;
  point_objects(e, filter_set(*e, e->rotation.order), st->active_count);
}

}  // namespace

void point_objects(ksa_amb_engine_rec *e, const int32_t *set, uint32_t channels) {
  hrtf_filt_front_object *objects = e->front->header.state->objects;
  for (uint32_t j = 0; j < channels; ++j) {
    objects[j].filter[0] = set + j * kPairValues;
    objects[j].filter[1] = set + j * kPairValues + kPairValues / 2;
  }
}

}  // namespace ambifix::engine

using namespace ambifix::engine;

extern "C" AMBIFIX_API const ambifix_amb_filter_sets ambifix_amb_kemar_filter_sets = {
    sizeof(ambifix_amb_filter_sets),
    {4, 9, 16, 25},
    {ambifix_kemar_amb_order1_rfft256, ambifix_kemar_amb_order2_rfft256, ambifix_kemar_amb_order3_rfft256,
     hrtf_kemar_amb_rfft256}};

extern "C" {

AMBIFIX_API uint32_t ambifix_amb_use_filters(ksa_amb_handle engine, uint32_t choice) {
  if (engine == nullptr) return KSA_AMB_NULL_OR_SMALL;
  if (choice > AMBIFIX_AMB_FILTERS_PER_ORDER) return KSA_AMB_OUT_OF_RANGE;
  choose(record(engine), choice == AMBIFIX_AMB_FILTERS_PER_ORDER ? &ambifix_amb_kemar_filter_sets : nullptr);
  return KSA_AMB_OK;
}

AMBIFIX_API uint32_t ambifix_amb_use_filter_sets(ksa_amb_handle engine, const ambifix_amb_filter_sets *sets) {
  if (engine == nullptr || sets == nullptr) return KSA_AMB_NULL_OR_SMALL;
  if (!aligned(sets, alignof(ambifix_amb_filter_sets))) return KSA_AMB_OUT_OF_RANGE;
  if (sets->size < sizeof(ambifix_amb_filter_sets)) return KSA_AMB_NULL_OR_SMALL;
  // Every set is checked before anything changes.
  for (uint32_t n = 1; n <= 4; ++n) {
    const int32_t *set = sets->set[n - 1];
    const uint32_t pairs = sets->pair_count[n - 1];
    if (set == nullptr) return KSA_AMB_NULL_OR_SMALL;
    if (!aligned(set, alignof(int32_t)) || pairs < channels_of_order(n) || pairs > KSA_AMB_MAX_CHANNELS)
      return KSA_AMB_OUT_OF_RANGE;
  }
  for (uint32_t n = 1; n <= 4; ++n)
    if (!within_headroom(sets->set[n - 1], sets->pair_count[n - 1])) return KSA_AMB_OUT_OF_RANGE;
  choose(record(engine), sets);
  return KSA_AMB_OK;
}

}  // extern "C"
