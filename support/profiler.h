// The Native Profiler's record, and the two steps that tests drive with known numbers.
#pragma once

#include <linux/perf_event.h>

#include <cstdint>

#include "ambifix/support.h"

struct NpProfiler {
  perf_event_attr cycles_attr;  // size field 112: the kernel reads that much of it
  perf_event_attr instructions_attr;
  int32_t cycles_fd;  // -1 when not open
  int32_t instructions_fd;
  uint64_t cycles_last;
  int64_t cycles_min;
  int64_t cycles_max;
  int64_t cycles_sum;
  uint64_t instructions_last;
  int64_t instructions_min;
  int64_t instructions_max;
  int64_t instructions_sum;
  double start_us;
  double stop_us;
  double elapsed_us;
  double min_time_us;
  double max_time_us;
  double mean_time_us;
  int32_t it_min_time, it_max_time;
  int32_t it_min_cycles, it_min_instructions;
  int32_t it_max_cycles, it_max_instructions;
  float iterations_per_second;
  int32_t iterations;
  int32_t cpu_freq_khz;
  const char *name;
};

namespace ambifix::np {

// Where the CPU frequency (kHz, one decimal line) is read from.
inline constexpr const char *kCpuFreqPath = "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_cur_freq";

// Frequency in kHz from the first line of the file at path; 0 (after a message) on failure.
int32_t read_cpu_freq_khz(const char *path);

// Folds one finished iteration into the statistics: the elapsed time from start_us and
// stop_us, the counts from cycles_last and instructions_last. NpStop ends with this.
void fold_iteration(NpProfiler *p, int32_t print);

}  // namespace ambifix::np
