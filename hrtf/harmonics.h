// Real spherical harmonics for the front ends: SN3D, ACN order, no Condon-Shortley phase.
#pragma once

#include <vector>

namespace ambifix::hrtf {

// (order + 1)^2 values for a direction given by azimuth (counter-clockwise from the front,
// toward +y) and elevation (up positive), radians.
std::vector<double> sn3d_harmonics(int order, double azimuth, double elevation);

// +1 for the channels that are the same for a direction and its mirror image across the median
// plane (m >= 0), -1 for those that change sign (m < 0): the right ear's filter of ACN channel c
// is the left ear's times mirror_sign(c).
double mirror_sign(int acn);

}  // namespace ambifix::hrtf
