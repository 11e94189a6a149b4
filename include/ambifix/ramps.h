/* ambifix: Gain ramps and distance roll-off. */
#ifndef AMBIFIX_RAMPS_H
#define AMBIFIX_RAMPS_H

#include "ambifix/api.h"

AMBIFIX_BEGIN_C

AMBIFIX_END_C

#endif
