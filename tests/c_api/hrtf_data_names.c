/* Compiled as C99: both filter sets link from C with their declared sizes. */
#include "ambifix/ambifix.h"

int main(void) {
  int i;
  if (sizeof hrtf_kemar_diffuse_rfft256 != 1007616u) return 1;
  if (sizeof hrtf_kemar_amb_rfft256 != 51200u) return 2;
  /* Channel 1 (the left-right dipole): the right ear is the left ear negated. */
  for (i = 0; i < 256; ++i)
    if (hrtf_kemar_amb_rfft256[512 + 256 + i] != -hrtf_kemar_amb_rfft256[512 + i]) return 3;
  /* Elevation 0, azimuth 0 (pair 134): both ears alike. */
  for (i = 0; i < 256; ++i)
    if (hrtf_kemar_diffuse_rfft256[2 * 34304 + i] != hrtf_kemar_diffuse_rfft256[2 * 34304 + 256 + i])
      return 4;
  return 0;
}
