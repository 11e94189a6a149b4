/* ambifix: Binaural HRTF filtering: filter sets and selection, front filter, back filter. */
#ifndef AMBIFIX_BINAURAL_H
#define AMBIFIX_BINAURAL_H

#include "ambifix/api.h"

AMBIFIX_BEGIN_C

AMBIFIX_END_C

#endif
