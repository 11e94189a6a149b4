/* Compiled as C99: the filter-set extension links from C, and its calls refuse a null engine. */
#include "ambifix/ambifix.h"

int main(void) {
  ambifix_amb_filter_sets sets = ambifix_amb_kemar_filter_sets;
  if (sizeof ambifix_kemar_amb_order1_rfft256 != 8192u) return 1;
  if (sizeof ambifix_kemar_amb_order2_rfft256 != 18432u) return 2;
  if (sizeof ambifix_kemar_amb_order3_rfft256 != 32768u) return 3;
  if (sets.set[0] != ambifix_kemar_amb_order1_rfft256 || sets.set[3] != hrtf_kemar_amb_rfft256) return 4;
  if (sets.pair_count[1] != 9u || sets.size != sizeof sets) return 5;
  if (ambifix_amb_use_filters(NULL, AMBIFIX_AMB_FILTERS_PER_ORDER) != KSA_AMB_NULL_OR_SMALL) return 6;
  if (ambifix_amb_use_filter_sets(NULL, &sets) != KSA_AMB_NULL_OR_SMALL) return 7;
  if (AMBIFIX_AMB_FILTERS_ORDER4 != 0u || AMBIFIX_AMB_FILTERS_PER_ORDER != 1u) return 8;
  return 0;
}
