// Plane waves through a real engine with the sets, against the prepared measurements.
#include <cmath>
#include <cstring>

#include "fit.h"
#include "hrtf.h"

namespace ambifix::hrtf {

using namespace detail;

namespace {

constexpr int kFrame = 96;
constexpr int kN = 4096;  // grid of the measures
// The burst lasts 384 samples and the run 672, so 288 samples of silence let the filters ring out
// before the next direction uses the same engine. A run also fits in kN, so its spectrum does not
// wrap.
constexpr int kBurstFrames = 4, kRunFrames = 7;
constexpr double kMixGain = 0.25;         // the engine's binaural mix headroom
constexpr double kOrder1Factor = 1.2521;  // first-order inputs are raised on the way in

struct Bands {
  double p[23];
};

// Mean power per bin in third-octave bands centred from about 99 Hz (i = 0) to 16 kHz (i = 22). A
// band ends where the next begins and last is exclusive, so no bin counts twice. The lowest band
// has edges at 7.54 and 9.50 bins of 11.72 Hz, so it holds bins 8 and 9.
Bands band_powers(const std::vector<cplx> &X) {
  Bands b{};
  for (int i = 0; i < 23; ++i) {
    const double fc = 1000.0 * std::pow(2.0, (i - 10) / 3.0);
    const int first = static_cast<int>(std::ceil(fc * std::pow(2.0, -1.0 / 6) * kN / kFs));
    const int last = static_cast<int>(std::ceil(fc * std::pow(2.0, 1.0 / 6) * kN / kFs));
    double s = 0;
    for (int k = first; k < last; ++k) s += std::norm(X[static_cast<size_t>(k)]);
    b.p[i] = s / (last - first);
  }
  return b;
}

// Root mean square over the bands of the level difference in dB. A uniform offset of 1 dB gives 1,
// so known gains must be divided out before the call.
double lsd(const Bands &a, const Bands &b) {
  double s = 0;
  for (int i = 0; i < 23; ++i) {
    const double d = 10 * std::log10(a.p[i] / b.p[i]);
    s += d * d;
  }
  return std::sqrt(s / 23);
}

// Level difference in dB, positive when the left ear is louder. Adding band means gives each third
// octave the same say whatever its bin count; four times the power gives 6.02 dB.
double ild(const Bands &l, const Bands &r) {
  double sl = 0, sr = 0;
  for (int i = 0; i < 23; ++i) sl += l.p[i], sr += r.p[i];
  return 10 * std::log10(sl / sr);
}

// Interaural time difference (seconds, positive when the left ear leads): the peak of the
// ears' cross-correlation below 1.5 kHz (1.3 .. 1.5 kHz taper), 4 times finer, within +-1 ms,
// refined by a parabola.
double itd(const std::vector<cplx> &L, const std::vector<cplx> &R) {
  // 192 lags at 4 * 48 kHz are 1 ms.
  constexpr int kUp = 4, kLag = 192;
  std::vector<cplx> X;
  for (size_t k = 0; k < L.size(); ++k) {
    const double f = static_cast<double>(k) * kFs / kN;
    double lp = std::fmin(1.0, std::fmax(0.0, (1500.0 - f) / 200.0));
    lp = 0.5 - 0.5 * std::cos(kPi * lp);
    // The taper reaches exactly zero at bin 128 (1500 Hz), so X keeps 128 bins and the lag loop
    // stays short.
    if (lp == 0) break;
    // A right ear late by T has phase -wT here, which the turn by +j in the lag sum cancels at
    // positive j. The factor 2 stands for the negative frequencies.
    X.push_back(R[k] * std::conj(L[k]) * lp * (k == 0 ? 1.0 : 2.0));
  }
  constexpr size_t kGrid = kUp * kN;
  static const std::vector<cplx> turn = [] {
    std::vector<cplx> t(kGrid);
    for (size_t i = 0; i < kGrid; ++i) t[i] = std::polar(1.0, 2 * kPi * static_cast<double>(i) / kGrid);
    return t;
  }();
  std::vector<double> xc(2 * kLag + 1);
  for (int j = -kLag; j <= kLag; ++j) {
    // Adding kGrid before the modulo turns a negative lag into a valid table index.
    const size_t step = static_cast<size_t>(j + static_cast<int>(kGrid)) % kGrid;
    double s = 0;
    for (size_t k = 0, at = 0; k < X.size(); ++k, at = (at + step) % kGrid) s += (X[k] * turn[at]).real();
    xc[static_cast<size_t>(j + kLag)] = s;
  }
  int i = 0;
  for (int j = 1; j < static_cast<int>(xc.size()); ++j)
    if (xc[static_cast<size_t>(j)] > xc[static_cast<size_t>(i)]) i = j;
  // A peak on either end of the range moves one step inward, so both neighbours exist.
  i = std::max(1, std::min(i, static_cast<int>(xc.size()) - 2));
  const double a = xc[static_cast<size_t>(i - 1)], b = xc[static_cast<size_t>(i)],
               c = xc[static_cast<size_t>(i + 1)];
  const double den = a - 2 * b + c;
  // The parabola's vertex relative to i: for 3, 4, 3.5 it lies 1/6 of a step towards the larger
  // neighbour.
  return (i - kLag + (den != 0 ? 0.5 * (a - c) / den : 0.0)) / (kFs * kUp);
}

void check(uint32_t r, const char *what) {
  if (r != 0) throw Error(std::string("the engine refused ") + what + " (" + std::to_string(r) + ")");
}

// An engine with one input of an order, rendering with the given sets.
class Rig {
 public:
  Rig(int order, const ambifix_amb_filter_sets *sets) : nch_((order + 1) * (order + 1)) {
    cfg_ = ksa_amb_engine_cfg{40, 1, kFrame, 48000, 4, 0, 1, 0, 0, 0};
    ksa_amb_mem_req req{16, 0, 0, 0};
    check(ksa_amb_get_req(0, &req, 1, &cfg_), "its configuration");
    // Sizes come from the request just made. Storage in uint64_t gives 8-byte alignment, and the +
    // 1 covers the remainder of the division.
    static_.resize(req.static_size / 8 + 1);
    scratch_.resize(req.scratch_size / 8 + 1);
    check(ksa_amb_init(&handle_, 1, &cfg_, static_.data(), req.static_size), "init");
    ksa_amb_mem_block b{sizeof(ksa_amb_mem_block), req.scratch_size, scratch_.data()};
    check(ksa_amb_set(handle_, KSA_AMB_PARAM_SCRATCH, &b), "its scratch");
    ksa_amb_input_cfg icfg{36, 0, static_cast<uint32_t>(nch_), 0, 0, 48000, 4, 0, 1};
    ksa_amb_mem_req ireq{16, 0, 0, 0};
    check(ksa_amb_input_get_req(handle_, 0, &ireq, 2, &icfg), "the input's configuration");
    in_static_.resize(ireq.static_size / 8 + 1);
    in_scratch_.resize(ireq.scratch_size / 8 + 1);
    buf_.resize(static_cast<size_t>(kFrame * nch_));
    check(ksa_amb_input_add(handle_, 0, 2, &icfg, in_static_.data(), ireq.static_size), "the input");
    ksa_amb_mem_block ib{sizeof(ksa_amb_mem_block), ireq.scratch_size, in_scratch_.data()};
    check(ksa_amb_input_set(handle_, 0, KSA_AMB_INPUT_PARAM_SCRATCH, &ib), "the input's scratch");
    check(ambifix_amb_use_filter_sets(handle_, sets), "the filter sets");
    check(ksa_amb_input_gain(handle_, 0, 0x10000000), "the input gain");
    std::vector<double> l, r;
    // A null y feeds silence, here 1152 samples whose output is dropped.
    run(nullptr, {}, 12, l, r);  // fade-ins
  }

  // Feeds s as a plane wave with the channel gains y, silence once s has ended, and splits the
  // interleaved output into l and r. The engine's state carries over between calls, so frames must
  // outlast s by the filters' tail.
  void run(const double *y, const std::vector<double> &s, int frames, std::vector<double> &l,
           std::vector<double> &r) {
    l.assign(static_cast<size_t>(frames * kFrame), 0.0);
    r.assign(l.size(), 0.0);
    ksa_amb_in_desc in{};
    in.buffers[0] = buf_.data();
    int32_t out[2 * kFrame];
    for (int f = 0; f < frames; ++f) {
      for (int n = 0; n < kFrame; ++n) {
        const size_t t = static_cast<size_t>(f * kFrame + n);
        const double v = t < s.size() ? s[t] : 0.0;
        for (int c = 0; c < nch_; ++c)
          buf_[static_cast<size_t>(n * nch_ + c)] = y ? static_cast<int32_t>(std::lround(v * y[c])) : 0;
      }
      ksa_amb_out_desc od{{0, 0}, out};
      check(ksa_amb_process(handle_, 4, &od, 3, &in), "a frame");
      for (int n = 0; n < kFrame; ++n) {
        l[static_cast<size_t>(f * kFrame + n)] = out[2 * n];
        r[static_cast<size_t>(f * kFrame + n)] = out[2 * n + 1];
      }
    }
  }

 private:
  int nch_;
  ksa_amb_engine_cfg cfg_{};
  ksa_amb_handle handle_ = nullptr;
  std::vector<uint64_t> static_, scratch_, in_static_, in_scratch_;
  std::vector<int32_t> buf_;
};

}  // namespace

std::array<OrderFigures, 4> measure(const Sets &sets, const Hrirs &hrirs) {
  const Prepared p = prepare(hrirs, nullptr);
  const ambifix_amb_filter_sets rec = sets.record();
  const Fft fft(kN);
  // A burst of Gaussian noise at -24 dBFS, clipped at 4 sigma.
  std::vector<double> s(kBurstFrames * kFrame);
  uint64_t state = 2027;
  // A fixed seed repeats the same burst on each call. The top 53 bits over 2^53 give [0, 1), so 1
  // - uniform() below never hands the logarithm a zero.
  auto uniform = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  // Sigma is 0.063 of full scale and the clip 0.25, which leaves headroom for the rounding to
  // int32_t in run().
  const double sigma = 2147483648.0 * std::pow(10.0, -24.0 / 20);
  for (auto &v : s) {
    const double u1 = 1.0 - uniform(), u2 = uniform();
    v = sigma * std::fmax(-4.0, std::fmin(4.0, std::sqrt(-2 * std::log(u1)) * std::cos(2 * kPi * u2)));
  }
  std::vector<cplx> S(kN / 2 + 1), L(S.size()), R(S.size()), PL(S.size()), PR(S.size());
  fft.forward(s.data(), s.size(), S.data());
  std::array<OrderFigures, 4> out{};
  const Rows Y = sn3d(4, p.grid.az, p.grid.el);
  for (int n = 1; n <= 4; ++n) {
    const OrderSet &set = sets.order[static_cast<size_t>(n - 1)];
    const double gain = std::pow(10.0, set.gain_db / 20) * kMixGain * (n == 1 ? kOrder1Factor : 1.0);
    Rig rig(n, &rec);
    double wsum = 0, a = 0, b = 0, c = 0;
    std::vector<double> l, r;
    for (size_t d = 0; d < p.grid.dirs; ++d) {
      // Y is computed once for order 4; a rig of order n reads only the first (n + 1)^2 values of
      // the row, 4 for order 1.
      rig.run(&Y(static_cast<Eigen::Index>(d), 0), s, kRunFrames, l, r);
      fft.forward(l.data(), l.size(), L.data());
      fft.forward(r.data(), r.size(), R.data());
      // Dividing by the burst's spectrum and the known gain leaves the response of the rendering.
      // A delay common to both ears may remain: band powers and interaural differences do not see
      // it.
      for (size_t k = 0; k < S.size(); ++k) {
        L[k] = L[k] / S[k] / gain;
        R[k] = R[k] / S[k] / gain;
      }
      fft.forward(p.cut.row(static_cast<Eigen::Index>(2 * d)).data(), kTaps, PL.data());
      fft.forward(p.cut.row(static_cast<Eigen::Index>(2 * d + 1)).data(), kTaps, PR.data());
      const Bands bl = band_powers(L), br = band_powers(R), rl = band_powers(PL), rr = band_powers(PR);
      const double w = p.grid.weight[d];
      wsum += w;
      a += w * 0.5 * (lsd(bl, rl) + lsd(br, rr));
      b += w * std::fabs(ild(bl, br) - ild(rl, rr));
      c += w * 1e6 * std::fabs(itd(L, R) - itd(PL, PR));
    }
    // Solid-angle-weighted means: spectral distance in dB, level difference error in dB, time
    // difference error in microseconds.
    out[static_cast<size_t>(n - 1)] = {a / wsum, b / wsum, c / wsum};
  }
  return out;
}

}  // namespace ambifix::hrtf
