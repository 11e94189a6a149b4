/* ambifix: IIR filters and DC blocker. */
#ifndef AMBIFIX_FILTERS_H
#define AMBIFIX_FILTERS_H

#include "ambifix/api.h"

AMBIFIX_BEGIN_C

AMBIFIX_END_C

#endif
