// Signal helpers of the method: real FFTs (FFTW), resampling (libsoxr), 1/3-octave smoothing,
// minimum phase, fades, onsets.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace ambifix::hrtf::detail {

using cplx = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;
constexpr double kFs = 48000.0;
constexpr int kTaps = 128;  // filter length of the sets
constexpr int kFade = 16;   // half-Hann fade-out over the last taps of every filter

// Real transforms of n points. FFTW's scalar codelets and estimated plans keep the results the
// same on every x86-64 CPU, so the tables regenerate bit for bit.
class Fft {
 public:
  explicit Fft(int n);
  int size() const { return n_; }
  // X[0 .. n/2] of x[0 .. len) zero-padded (or cut) to n.
  void forward(const double *x, size_t len, cplx *X) const;
  // x[0 .. n) from X[0 .. n/2] (the imaginary parts of X[0] and X[n/2] ignored), scaled by 1/n.
  void inverse(const cplx *X, double *x) const;

 private:
  int n_;
  void *r2c_, *c2r_;
};

// Resamples each of `rows` signals of `len` samples from rate to 48 kHz (linear phase, very high
// quality), ceil(len * 48000 / rate) samples each.
std::vector<double> resample_to_48k(const std::vector<double> &x, size_t rows, size_t len, double rate,
                                    size_t *out_len);

// Power averaged over +-1/6 octave around every bin of an rfft grid of nfft points.
void third_octave_smooth(const double *power, int nfft, double *out);

// Minimum-phase spectrum (nfft/2 + 1 bins) with the given magnitude, by the folded cepstrum.
std::vector<cplx> minimum_phase(const std::vector<double> &mag, int nfft);

// 1 over the first kTaps - kFade taps, then a half-Hann fade to (not including) zero.
const std::vector<double> &fade_window();

// Fractional onset (samples) of x: the first crossing of 20% of the peak, band-limited
// interpolation 16 times finer.
double onset(const double *x, size_t len);

}  // namespace ambifix::hrtf::detail
