/* ambifix: fixed-point ambisonic-to-binaural rendering. Umbrella header: the whole C API. */
#ifndef AMBIFIX_AMBIFIX_H
#define AMBIFIX_AMBIFIX_H

#include "ambifix/api.h"
#include "ambifix/binaural.h"
#include "ambifix/engine.h"
#include "ambifix/fft.h"
#include "ambifix/filters.h"
#include "ambifix/fixedpoint.h"
#include "ambifix/ramps.h"
#include "ambifix/rotation.h"
#include "ambifix/support.h"

#endif
