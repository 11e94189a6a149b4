/* ambifix: Fast Fourier transforms: 32-bit and 16-bit real and complex transforms and their stages. */
#ifndef AMBIFIX_FFT_H
#define AMBIFIX_FFT_H

#include "ambifix/api.h"

AMBIFIX_BEGIN_C

AMBIFIX_END_C

#endif
