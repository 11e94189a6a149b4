/*
 * Validates a set of measured responses in place and trims them to the length the later processing
 * can use. check_responses tests rate and dimensions first, because the loops after them index by
 * those sizes, then the values, and only then asks earliest_onset where to cut. Failures throw
 * with the caller's label in front; a cut is not a failure and is reported as a note if the caller
 * passed a list.
 */
#include "hrtf/checks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ambifix::hrtf {

namespace {

std::string fmt(const char *f, double a, double b = 0, double c = 0) {
  char buf[256];
  std::snprintf(buf, sizeof buf, f, a, b, c);
  return buf;
}

}  // namespace

size_t earliest_onset(const Hrirs &h) {
  size_t first = h.taps;
  // Zero taps gives a count of 0, which avoids the division and makes the function return 0.
  const size_t count = h.taps == 0 ? 0 : h.ir.size() / h.taps;
  for (size_t r = 0; r < count; ++r) {
    const double *x = h.ir.data() + r * h.taps;
    double peak = 0;
    for (size_t t = 0; t < h.taps; ++t) peak = std::max(peak, std::fabs(x[t]));
    // The threshold follows each response's own peak, so quiet ones count too, and the search
    // stops at the earliest onset so far. An all-zero response would match at sample 0, which is
    // why check_responses rejects those before it calls this.
    for (size_t t = 0; t < h.taps && t < first; ++t)
      if (std::fabs(x[t]) >= 0.1 * peak) {
        first = t;
        break;
      }
  }
  return first == h.taps ? 0 : first;
}

void check_responses(Hrirs *h, const std::string &what, std::vector<std::string> *notes) {
  const std::string at = what + ": ";
  if (!std::isfinite(h->rate) || h->rate < kMinRate || h->rate > kMaxRate)
    throw Error(at + fmt("a sample rate of %g Hz is outside %g Hz .. %g Hz", h->rate, kMinRate, kMaxRate));
  const size_t dirs = h->azimuth_deg.size();
  // taps is tested before it divides. The division drops remainders, so the last test is needed:
  // 45 samples for 2 directions of 10 taps pass the division but leave 5 over.
  if (h->elevation_deg.size() != dirs || h->taps == 0 || h->ir.size() / 2 / h->taps != dirs ||
      h->ir.size() % (2 * h->taps) != 0)
    throw Error(at + "inconsistent dimensions: " + std::to_string(h->ir.size()) + " samples for " +
                std::to_string(dirs) + " directions of 2 ears and " + std::to_string(h->taps) + " taps");
  for (size_t d = 0; d < dirs; ++d)
    if (!std::isfinite(h->azimuth_deg[d]) || !std::isfinite(h->elevation_deg[d]))
      throw Error(at + "NaN or infinite value in the position of direction " + std::to_string(d));
  for (size_t r = 0; r < 2 * dirs; ++r) {
    const double *x = h->ir.data() + r * h->taps;
    bool any = false;
    for (size_t t = 0; t < h->taps; ++t) {
      if (!std::isfinite(x[t]))
        throw Error(at + "NaN or infinite value in the response of direction " + std::to_string(r / 2) +
                    (r % 2 == 0 ? ", left ear" : ", right ear") + ", sample " + std::to_string(t));
      any = any || x[t] != 0;
    }
    if (!any)
      throw Error(at + "the response of direction " + std::to_string(r / 2) +
                  fmt(" (azimuth %g, elevation %g)", h->azimuth_deg[r / 2], h->elevation_deg[r / 2]) +
                  (r % 2 == 0 ? ", left ear," : ", right ear,") + " is all zero");
  }
  if (dirs < kMinDirections)
    throw Error(at + std::to_string(dirs) + " directions; the order-4 fit needs at least " +
                std::to_string(kMinDirections));
  // At 44100 Hz the usable part is 940.8 samples, rounded up to 941 and counted from the earliest
  // onset. One length for all responses keeps their relative delays.
  const size_t keep = earliest_onset(*h) + static_cast<size_t>(std::ceil(kUsableSeconds * h->rate));
  if (h->taps > keep) {
    double total = 0, cut = 0;
    for (size_t r = 0; r < 2 * dirs; ++r)
      for (size_t t = 0; t < h->taps; ++t) {
        const double e = h->ir[r * h->taps + t] * h->ir[r * h->taps + t];
        total += e;
        if (t >= keep) cut += e;
      }
    std::vector<double> ir(2 * dirs * keep);
    for (size_t r = 0; r < 2 * dirs; ++r)
      std::copy_n(h->ir.begin() + static_cast<std::ptrdiff_t>(r * h->taps), keep,
                  ir.begin() + static_cast<std::ptrdiff_t>(r * keep));
    if (notes != nullptr)
      notes->push_back(
          at + fmt("responses of %.0f samples (%.1f ms); ", double(h->taps), 1e3 * h->taps / h->rate) +
          fmt("the method uses 21.3 ms after the earliest onset, so the last %.0f samples are cut "
              "(%.2g%% of the energy)",
              double(h->taps - keep), total > 0 ? 100 * cut / total : 0.0));
    // Samples and taps must change together, and only after the note, which still reads the old
    // length.
    h->ir.swap(ir);
    h->taps = keep;
  }
}

}  // namespace ambifix::hrtf
