// Native Profiler: hardware counters through the performance-event interface, time from the
// monotonic clock, reports on standard output.
#include "support/profiler.h"

#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace ambifix::np {
namespace {

// A fixed size, not sizeof, keeps what the kernel is told independent of how large the header's
// struct is.
constexpr uint32_t kAttrSize = 112;
constexpr const char *kStars =
    "****************************************************************************************************";

// The name may be null, and passing null to %s is undefined, so reports print an empty string
// instead.
const char *label(const NpProfiler *p) { return p->name != nullptr ? p->name : ""; }

double now_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Microseconds as a double: 2 s and 500000 ns give 2000500.0.
  return static_cast<double>(ts.tv_nsec) / 1000.0 + static_cast<double>(ts.tv_sec) * 1e6;
}

// Float to s64 as a cast would do, without the undefined cases (NaN, out of range).
int64_t to_s64(float v) {
  // NaN is the one value that does not equal itself.
  if (!(v == v)) return 0;
  // The bound is 2^63, which a float holds exactly; INT64_MAX itself has no float representation.
  // Anything from 2^63 up would overflow the cast, so it saturates here.
  if (v >= 9.2233720368547758e18f) return INT64_MAX;
  if (v <= -9.2233720368547758e18f) return INT64_MIN;
  return static_cast<int64_t>(v);
}

void close_fd(int32_t *fd) {
  // Resetting to -1 afterwards makes a second call a no-op, so a descriptor number the system has
  // since reused is not closed by mistake.
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Counter for the calling process on any CPU, user space only, created disabled.
int32_t open_counter(perf_event_attr *attr, uint64_t config) {
  // Options not set below must be zero, since the kernel reads them as part of the request.
  std::memset(attr, 0, sizeof *attr);
  attr->type = PERF_TYPE_HARDWARE;
  attr->size = kAttrSize;
  attr->config = config;
  // Counting begins when restart() enables the descriptor, so the setup work in NpInitialize is
  // not counted.
  attr->disabled = 1;
  attr->exclude_kernel = 1;
  attr->exclude_hv = 1;
  // The C library offers no wrapper for this call. A group of -1 makes the counter its own leader,
  // so cycles and instructions are opened, enabled and read independently.
  const long fd = syscall(SYS_perf_event_open, attr, 0, -1, -1, 0);
  return fd >= 0 ? static_cast<int32_t>(fd) : -1;
}

// A refused descriptor (-1) makes these fail quietly; the last counts then stay in place.
void read_count(int32_t fd, uint64_t *count) {
  // Reads into a local first, so a failed or short read cannot leave a partial value in the
  // record.
  uint64_t v = 0;
  if (fd >= 0 && read(fd, &v, sizeof v) == static_cast<ssize_t>(sizeof v)) *count = v;
}

void restart(int32_t fd) {
  if (fd < 0) return;
  // The reset comes first so that the count covers one interval; without it, the value read by
  // NpStop would include the earlier iterations.
  ioctl(fd, PERF_EVENT_IOC_RESET, 0);
  ioctl(fd, PERF_EVENT_IOC_ENABLE, 0);
}

}  // namespace

int32_t read_cpu_freq_khz(const char *path) {
  FILE *f = std::fopen(path, "r");
  if (f == nullptr) {
    std::printf("getCpuFreq failed\n");
    return 0;
  }
  // Room for 100 characters and the terminator.
  char line[101] = {};
  int32_t khz = 0;
  if (std::fgets(line, sizeof line, f) == nullptr) {
    std::printf("Stream read failed.\n");
  } else {
    char *end = nullptr;
    const long long v = std::strtoll(line, &end, 10);
    // strtoll returns 0 both for the text 0 and for no number at all; an end pointer that has not
    // moved tells them apart.
    if (end == line)
      std::printf("No digits were found\n");
    else
      khz = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
  }
  if (std::fclose(f) != 0) std::printf("Could not close pipe.\n");
  return khz;
}

void fold_iteration(NpProfiler *p, int32_t print) {
  // Zero-based index of the iteration being folded. It is what the it_ fields record, and it is
  // also the number of iterations already in the mean.
  const int32_t k = p->iterations;
  p->elapsed_us = p->stop_us - p->start_us;
  // The sum is formed in unsigned arithmetic because signed overflow would be undefined.
  p->cycles_sum = static_cast<int64_t>(static_cast<uint64_t>(p->cycles_sum) + p->cycles_last);
  p->instructions_sum =
      static_cast<int64_t>(static_cast<uint64_t>(p->instructions_sum) + p->instructions_last);
  // The extremes are signed fields, so the counts are converted once and compared as signed
  // values.
  const auto cycles = static_cast<int64_t>(p->cycles_last);
  const auto instructions = static_cast<int64_t>(p->instructions_last);
  // Strict comparisons: the first iteration to reach an extreme keeps it.
  if (p->elapsed_us > p->max_time_us) {
    p->max_time_us = p->elapsed_us;
    p->it_max_time = k;
  }
  if (cycles > p->cycles_max) {
    p->cycles_max = cycles;
    p->it_max_cycles = k;
  }
  if (instructions > p->instructions_max) {
    p->instructions_max = instructions;
    p->it_max_instructions = k;
  }
  if (p->elapsed_us < p->min_time_us) {
    p->min_time_us = p->elapsed_us;
    p->it_min_time = k;
  }
  if (cycles < p->cycles_min) {
    p->cycles_min = cycles;
    p->it_min_cycles = k;
  }
  if (instructions < p->instructions_min) {
    p->instructions_min = instructions;
    p->it_min_instructions = k;
  }
  // Running mean without a stored sum. With k = 2, a mean of 10 and a new time of 16, it becomes
  // (16 + 10 * 2) / 3 = 12. It needs the old count, so iterations is advanced afterwards.
  p->mean_time_us = (p->elapsed_us + p->mean_time_us * k) / (k + 1.0);
  p->iterations = k + 1;
  if (print != 0) {
    const double ms = p->elapsed_us / 1000.0;
    // Share of the real-time budget: 5 ms at 100 iterations per second is 5 * 100 / 1000 * 100 =
    // 50 percent.
    const double percent = ms * p->iterations_per_second / 1000.0 * 100.0;
    // Cycles per iteration times iterations per second, in millions: 2000000 cycles at 100 per
    // second give 200. The product is cut to a whole number before the division.
    const double mcps =
        static_cast<double>(to_s64(p->iterations_per_second * static_cast<float>(p->cycles_last))) / 1e6;
    std::printf(
        "\nProfile %s: Frame: %ld, Single elapsed time: %0.3f ms, percent ref: %0.1f, MCPS: %0.3f, "
        "hw cpu cycles: %lld, hw inst: %lld\n",
        label(p), static_cast<long>(k), ms, percent, mcps, static_cast<long long>(p->cycles_last),
        static_cast<long long>(p->instructions_last));
  }
}

}  // namespace ambifix::np

using namespace ambifix::np;

extern "C" {

AMBIFIX_API NpProfiler *NpCreate(void) {
  auto *p = static_cast<NpProfiler *>(std::calloc(1, sizeof(NpProfiler)));
  // Zero is a valid descriptor, so the cleared record needs -1 here; otherwise NpDestroy or
  // NpInitialize would close standard input.
  if (p != nullptr) p->cycles_fd = p->instructions_fd = -1;
  return p;
}

AMBIFIX_API void NpDestroy(NpProfiler *p) {
  if (p == nullptr) return;
  close_fd(&p->cycles_fd);
  close_fd(&p->instructions_fd);
  std::free(p);
}

// Resets all statistics and opens both counters; returns 1 when both opened and 0 otherwise. The
// record must come from NpCreate, because the old descriptors are read and closed here. After a 0,
// NpStart and NpStop still measure time and skip the counters that are not open.
AMBIFIX_API int32_t NpInitialize(NpProfiler *p, const char *name, float iterations_per_second) {
  std::printf("\nNative Profiler initializing: %s\n", name != nullptr ? name : "");
  p->cycles_last = 0;
  p->cycles_min = 0x7FFFFFFF;
  p->cycles_max = 0;
  p->cycles_sum = 0;
  p->instructions_last = 0;
  p->instructions_min = 0x7FFFFFFF;
  p->instructions_max = 0;
  p->instructions_sum = 0;
  p->start_us = p->stop_us = p->elapsed_us = 0;
  // Larger than any real interval, so the first iteration replaces it.
  p->min_time_us = 1e100;
  p->max_time_us = 0;
  p->mean_time_us = 0;
  p->it_min_time = p->it_max_time = 0;
  p->it_min_cycles = p->it_min_instructions = 0;
  p->it_max_cycles = p->it_max_instructions = 0;
  p->iterations = 0;
  p->cpu_freq_khz = read_cpu_freq_khz(kCpuFreqPath);
  p->iterations_per_second = iterations_per_second;
  // The pointer is kept, not the text: the caller's string must stay valid for as long as reports
  // are printed.
  p->name = name;
  // Counters of an earlier initialisation would otherwise stay open for good.
  close_fd(&p->cycles_fd);
  close_fd(&p->instructions_fd);
  p->cycles_fd = open_counter(&p->cycles_attr, PERF_COUNT_HW_CPU_CYCLES);
  if (p->cycles_fd < 0) {
    std::printf("Error opening perf %llx\n", static_cast<unsigned long long>(p->cycles_attr.config));
    return 0;
  }
  // Reached when the cycle counter opened; if that failed, this descriptor stays at -1 from the
  // close above.
  p->instructions_fd = open_counter(&p->instructions_attr, PERF_COUNT_HW_INSTRUCTIONS);
  if (p->instructions_fd < 0) {
    std::printf("Error opening %llx\n", static_cast<unsigned long long>(p->instructions_attr.config));
    return 0;
  }
  return 1;
}

AMBIFIX_API void NpStart(NpProfiler *p) {
  p->start_us = now_us();
  restart(p->instructions_fd);
  // Cycles are enabled last and NpStop disables them first, so the cycle window lies inside the
  // instruction window.
  restart(p->cycles_fd);
}

AMBIFIX_API void NpStop(NpProfiler *p, int32_t print) {
  // The clock is read before the counter calls so that their cost stays out of the elapsed time.
  p->stop_us = now_us();
  if (p->cycles_fd >= 0) ioctl(p->cycles_fd, PERF_EVENT_IOC_DISABLE, 0);
  if (p->instructions_fd >= 0) ioctl(p->instructions_fd, PERF_EVENT_IOC_DISABLE, 0);
  // Read after disabling, when the counts no longer move.
  read_count(p->cycles_fd, &p->cycles_last);
  read_count(p->instructions_fd, &p->instructions_last);
  fold_iteration(p, print);
}

AMBIFIX_API void NpReportSummary(NpProfiler *p) {
  const int64_t n = p->iterations;
  // No completed iteration: zero averages instead of a division by zero.
  const int64_t cycles_avg = n > 0 ? p->cycles_sum / n : 0;
  const int64_t instructions_avg = n > 0 ? p->instructions_sum / n : 0;
  const float rate = p->iterations_per_second;
  // Multiplies before dividing by n, so it keeps the fraction that the integer cycles_avg drops.
  const float mcps_avg =
      n > 0 ? rate * static_cast<float>(p->cycles_sum) / static_cast<float>(n) / 1e6f : 0.0f;
  const float mcps_min = rate * static_cast<float>(p->cycles_min) / 1e6f;
  const float mcps_max = rate * static_cast<float>(p->cycles_max) / 1e6f;
  // Ratio of the totals, not a mean of per-iteration ratios: 3000000 cycles over 2000000
  // instructions give 1.50.
  const double cpi = p->instructions_sum != 0
                         ? static_cast<double>(p->cycles_sum) / static_cast<double>(p->instructions_sum)
                         : 0.0;
  std::printf("\n%s\n", kStars);
  std::printf("Native Profiler Summary for: %s (%ld iterations)\n\n", label(p), static_cast<long>(n));
  std::printf("                          Average         Min     (it. #)         Max     (it. #)\n");
  std::printf("Time(ms)               %10.3f  %10.3f  %10ld  %10.3f  %10ld\n", p->mean_time_us / 1000.0,
              p->min_time_us / 1000.0, static_cast<long>(p->it_min_time), p->max_time_us / 1000.0,
              static_cast<long>(p->it_max_time));
  std::printf("hw cpu cycles          %10lld  %10lld  %10ld  %10lld  %10ld\n",
              static_cast<long long>(cycles_avg), static_cast<long long>(p->cycles_min),
              static_cast<long>(p->it_min_cycles), static_cast<long long>(p->cycles_max),
              static_cast<long>(p->it_max_cycles));
  std::printf("hw instructions        %10lld  %10lld  %10ld  %10lld  %10ld\n",
              static_cast<long long>(instructions_avg), static_cast<long long>(p->instructions_min),
              static_cast<long>(p->it_min_instructions), static_cast<long long>(p->instructions_max),
              static_cast<long>(p->it_max_instructions));
  // The rate is a constant factor, so the MCPS extremes fall on the same iterations as the cycle
  // extremes and reuse their indices.
  std::printf("MCPS                   %10.3f  %10.3f  %10ld  %10.3f  %10ld\n", static_cast<double>(mcps_avg),
              static_cast<double>(mcps_min), static_cast<long>(p->it_min_cycles),
              static_cast<double>(mcps_max), static_cast<long>(p->it_max_cycles));
  std::printf("\n");
  std::printf("CPU0 freq = %ld kHz\n", static_cast<long>(p->cpu_freq_khz));
  std::printf("Iterations per second = %0.2f\n", static_cast<double>(rate));
  std::printf("CPI ratio = %0.2f\n", cpi);
  std::printf("%s\n\n", kStars);
}

}  // extern "C"
