/* ambifix: Binaural HRTF filtering: filter sets and selection, front filter, back filter. */
#ifndef AMBIFIX_BINAURAL_H
#define AMBIFIX_BINAURAL_H

#include "ambifix/api.h"

AMBIFIX_BEGIN_C

/* ---- filter data ----------------------------------------------------------------------------
 * The built-in KEMAR filter sets. A filter is 128 complex values (re, im interleaved): element 0
 * holds the real gains at DC and Nyquist, elements 1 .. 127 bins 1 .. 127 of the 256-point DFT
 * of a 128-tap response. A pair is filter P then filter Q (256 complex values). */

/* Positional set: 492 pairs on 18 elevation rings, P far ear, Q near ear; Q29, gain 0.5. */
AMBIFIX_API extern const int32_t hrtf_kemar_diffuse_rfft256[251904];
/* Ambisonic set: pair j for ACN channel j of an SN3D order-4 field, P left ear, Q right; Q29. */
AMBIFIX_API extern const int32_t hrtf_kemar_amb_rfft256[12800];

AMBIFIX_END_C

#endif
