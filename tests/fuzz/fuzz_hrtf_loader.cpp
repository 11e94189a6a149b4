// Feeds any bytes to both HRTF loaders, as a SOFA file and as an SH-HRIR WAV file. A file is
// either refused with an Error of one line that names it, or it yields responses the method can
// take: a rate in range, sizes that agree, finite samples, no silent response, enough
// directions, directions on the sphere.
#include <pthread.h>
#include <sanitizer/common_interface_defs.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hrtf/checks.h"
#include "hrtf/sh_hrir.h"
#include "hrtf/sofa.h"
#include "testkit/fuzz_check.h"

using namespace ambifix::hrtf;

namespace {

constexpr const char *kFuzzTarget = "fuzz_hrtf_loader";

int g_step = -1;

void check_refusal(const Error &e) {
  const std::string what = e.what();
  FUZZ_CHECK(what.rfind("input: ", 0) == 0);
  FUZZ_CHECK(what.find('\n') == std::string::npos);
}

void check_usable(const Hrirs &h) {
  FUZZ_CHECK(h.rate >= kMinRate && h.rate <= kMaxRate);
  const size_t dirs = h.azimuth_deg.size();
  FUZZ_CHECK(dirs >= kMinDirections && h.elevation_deg.size() == dirs);
  FUZZ_CHECK(h.taps > 0 && h.ir.size() == dirs * 2 * h.taps);
  FUZZ_CHECK(h.taps <= earliest_onset(h) + static_cast<size_t>(std::ceil(kUsableSeconds * h.rate)));
  for (size_t d = 0; d < dirs; ++d) {
    FUZZ_CHECK(h.azimuth_deg[d] >= 0 && h.azimuth_deg[d] < 360);
    FUZZ_CHECK(std::fabs(h.elevation_deg[d]) <= 90.0 + 1e-6);
  }
  for (size_t r = 0; r < 2 * dirs; ++r) {
    bool any = false;
    for (size_t t = 0; t < h.taps; ++t) {
      const double v = h.ir[r * h.taps + t];
      FUZZ_CHECK(std::isfinite(v));
      any = any || v != 0;
    }
    FUZZ_CHECK(any);
  }
}

}  // namespace

// libmysofa (Debian's, not instrumented) leaks some of what it read from a file it then refuses;
// leaks through it are its own, every other leak still fails the run.
extern "C" const char *__lsan_default_suppressions() { return "leak:libmysofa.so"; }

// The SOFA loader reads with libmysofa in a child process, where a damaged file may crash it;
// the loader then refuses the file. The child must not report that as the fuzzer's crash.
void quiet_child() { __sanitizer_set_death_callback(nullptr); }

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  pthread_atfork(nullptr, nullptr, quiet_child);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> notes;
  g_step = 0;
  try {
    check_usable(load_sofa_data(data, size, "input", &notes));
  } catch (const Error &e) {
    check_refusal(e);
  }
  g_step = 1;
  try {
    const ShHrirs s = load_sh_hrir_data(data, size, "input", &notes);
    FUZZ_CHECK(s.order >= 1 && s.order <= kMaxShOrder);
    FUZZ_CHECK(s.filters.size() == size_t{2} * (s.order + 1) * (s.order + 1) * s.taps);
    g_step = 2;
    check_usable(render_sh_hrirs(s, "input", &notes, kMinDirections));
  } catch (const Error &e) {
    check_refusal(e);
  }
  for (const auto &n : notes) FUZZ_CHECK(n.rfind("input: ", 0) == 0 && n.find('\n') == std::string::npos);
  return 0;
}
