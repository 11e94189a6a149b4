/* ambifix: Ambisonic engine: configuration, inputs, parameters and frame processing. */
#ifndef AMBIFIX_ENGINE_H
#define AMBIFIX_ENGINE_H

#include "ambifix/api.h"

AMBIFIX_BEGIN_C

AMBIFIX_END_C

#endif
