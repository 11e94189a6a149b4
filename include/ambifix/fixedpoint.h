/* ambifix: Fixed-point toolkit: saturating arithmetic, division, roots, logarithms, trigonometry, complex and vector operations. */
#ifndef AMBIFIX_FIXEDPOINT_H
#define AMBIFIX_FIXEDPOINT_H

#include "ambifix/api.h"

AMBIFIX_BEGIN_C

AMBIFIX_END_C

#endif
