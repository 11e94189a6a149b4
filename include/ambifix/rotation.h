/* ambifix: Rotation and spatial geometry: rotation parameters, SH rotation kernels, trigonometry, quaternions. */
#ifndef AMBIFIX_ROTATION_H
#define AMBIFIX_ROTATION_H

#include "ambifix/api.h"

AMBIFIX_BEGIN_C

AMBIFIX_END_C

#endif
