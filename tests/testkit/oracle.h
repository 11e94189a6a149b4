// Double-precision references for the tests: real SN3D spherical harmonics, Furse-Malham
// B-format, a plain DFT, a radix-2 FFT and the impulse response of a packed half spectrum. Plain double arithmetic,
// independent of the library.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <vector>

namespace ambifix_test::oracle {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMaxOrder = 4;
constexpr int kHarmonics = (kMaxOrder + 1) * (kMaxOrder + 1);

using cplx = std::complex<double>;

// Real spherical harmonics to order 4 in ACN order (n^2 + n + m), SN3D, without the
// Condon-Shortley phase, of the direction at azimuth and elevation in radians (azimuth from the
// front toward the left, elevation up).
std::array<double, kHarmonics> sn3d(double azimuth, double elevation);

// The same at a unit vector (x front, y left, z up).
std::array<double, kHarmonics> sn3d_at(double x, double y, double z);

// Furse-Malham B-format to order 3 (at most), from its published definitions rather than from
// the harmonics above: W X Y Z, then R S T U V, then K L M N O P Q, each at most 1 in magnitude
// (W: 1/sqrt 2). Azimuth and elevation in radians, as for sn3d.
std::vector<double> fuma(int order, double azimuth, double elevation);

// sum_t x[t] e^(sign 2 pi i t k / n) for every k: the O(n^2) definition, each angle reduced
// to t k mod n before it is evaluated.
std::vector<cplx> dft(const std::vector<cplx> &x, int sign);

// In-place radix-2 FFT of a power-of-two length with the forward sign -1; the inverse (sign +1)
// leaves out the 1/n factor.
void fft(std::vector<cplx> &a, bool inverse = false);

// The n real samples of a spectrum held as a packed half (element 0: the real parts of bins 0
// and n/2; element k: bin k), each value multiplied by scale: the inverse DFT with its 1/n.
std::vector<double> packed_inverse(const int32_t *packed, int n, double scale);

}  // namespace ambifix_test::oracle
