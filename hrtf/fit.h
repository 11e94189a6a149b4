// Spherical-harmonic filters fitted to the prepared measurements: magnitude least squares per
// order, then Gauss-Newton (Levenberg-Marquardt) on the dB errors of 1/3-octave band powers.
#pragma once

#include "prepare.h"

namespace ambifix::hrtf::detail {

// Real SN3D spherical harmonics, ACN order, no Condon-Shortley phase: (directions, (order+1)^2).
Rows sn3d(int order, const std::vector<double> &az_deg, const std::vector<double> &el_deg);

// +1 for the channels symmetric between the ears (m >= 0), -1 for the others.
double mirror_sign(int channel);

struct FitParams {
  int bulk_delay = 32;
  double reg = 3e-5, cutoff = 1500.0;
  int inner = 6;
  double rel = 0.5;
  int debias = 2, nfit = 1024;
};
struct RefineParams {
  int iterations = 8;
  double lf_weight = 10.0, lf_cutoff = 1500.0, ridge = 1e-6, diffuse_weight = 10.0;
};

// Left-ear filters (channels, 128 taps), right ear by the mirror.
Rows magls_fit(const Prepared &p, int order, const FitParams &f);

struct RefineStats {
  int steps = 0, rejected = 0, cg_iterations = 0;
  double cost_before = 0, cost_after = 0;
};
Rows refine(const Rows &h, const Prepared &p, int order, const RefineParams &r, RefineStats *stats = nullptr);

}  // namespace ambifix::hrtf::detail
