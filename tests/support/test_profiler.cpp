/*
 * Exercises the profiler record's whole life, from creation and initialisation through timed or
 * hand-fed iterations and the printed reports to destruction. Most tests build a record with
 * make_profiler(), push known figures through feed(), then compare the record's fields or the
 * exact text sent to standard output. Captured text is the main evidence, so a capture is finished
 * before its text is compared, and gtest's own failure messages then reach the real output. Tests
 * that touch the system's counters accept both outcomes, opened or refused, while the arithmetic
 * tests use fixed figures and do not depend on the machine.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "ambifix/support.h"
#include "support/profiler.h"

namespace {

// Redirects the process's standard output into a temporary file until finish().
class StdoutCapture {
 public:
  // The flush sends text that is already buffered to the real output; otherwise it would land in
  // the capture. Swapping the descriptor, not the stream, catches printf output and direct writes
  // to descriptor 1 alike.
  StdoutCapture() {
    std::fflush(stdout);
    file_ = std::tmpfile();
    saved_ = dup(STDOUT_FILENO);
    dup2(fileno(file_), STDOUT_FILENO);
  }
  ~StdoutCapture() { finish(); }
  // Restores the real output and returns the captured text. Calling it again returns the same
  // text, so the destructor can call it after a test already has.
  std::string finish() {
    if (file_ == nullptr) return text_;
    // Text still in the stdio buffer has to reach the temporary file before descriptor 1 points
    // back to the real output.
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    // Descriptor 1 was a duplicate of the file's own descriptor and shared its offset, which now
    // stands at the end of the written text.
    std::rewind(file_);
    char buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, file_)) > 0) text_.append(buf, got);
    std::fclose(file_);
    file_ = nullptr;
    return text_;
  }

 private:
  // Null once finish() has run, which marks the redirection as undone.
  FILE *file_ = nullptr;
  // Duplicate of the original standard output, held so that finish() can put it back.
  int saved_ = -1;
  std::string text_;
};

// Lets unique_ptr release a record through NpDestroy, also when a failed ASSERT leaves the test
// early.
struct Destroy {
  void operator()(NpProfiler *p) const { NpDestroy(p); }
};
using Profiler = std::unique_ptr<NpProfiler, Destroy>;

// A record initialised with the given rate; the initialisation report is swallowed.
Profiler make_profiler(const char *name, float rate) {
  Profiler p(NpCreate());
  // Checked before the capture starts, so that a failure message is not swallowed with the report.
  EXPECT_NE(p, nullptr);
  StdoutCapture quiet;
  NpInitialize(p.get(), name, rate);
  return p;
}

// One iteration with known figures, fed through the record as NpStop would leave it.
std::string feed(NpProfiler *p, double elapsed_us, uint64_t cycles, uint64_t instructions,
                 int32_t print = 1) {
  // Only the difference of the two times carries the figure; the start is an arbitrary nonzero
  // base.
  p->start_us = 1.0e6;
  p->stop_us = 1.0e6 + elapsed_us;
  p->cycles_last = cycles;
  p->instructions_last = instructions;
  StdoutCapture out;
  ambifix::np::fold_iteration(p, print);
  return out.finish();
}

const std::string kStars(100, '*');

TEST(NpStop, PrintsThePublishedExampleLine) {
  auto p = make_profiler("frame", 500.0f);
  // At 500 Hz a period lasts 2 ms, so 1 ms is 50.0 percent of it, and 2000000 cycles * 500 / 1e6
  // gives 1000.000 MCPS.
  EXPECT_EQ(feed(p.get(), 1000.0, 2000000, 1500000),
            "\nProfile frame: Frame: 0, Single elapsed time: 1.000 ms, percent ref: 50.0, "
            "MCPS: 1000.000, hw cpu cycles: 2000000, hw inst: 1500000\n");
  // The frame number is the iteration number before the call.
  EXPECT_EQ(feed(p.get(), 250.0, 7000, 3),
            "\nProfile frame: Frame: 1, Single elapsed time: 0.250 ms, percent ref: 12.5, "
            "MCPS: 3.500, hw cpu cycles: 7000, hw inst: 3\n");
}

// Inputs of one iteration and the three derived figures as they must appear in print, rounding
// included.
struct LineCase {
  float rate;
  double elapsed_us;
  uint64_t cycles;
  const char *time, *percent, *mcps;
};

// The first case also shows the rounding of the times: 1234.5678 us prints as 1.235 ms, and at
// 1000 Hz that is 123.45678 percent, printed as 123.5.
TEST(NpStop, FiguresFollowTheirRules) {
  const LineCase cases[] = {
      // 2^24 + 1 cycles: the product is formed in single precision, so the odd cycle is lost.
      {1000.0f, 1234.5678, 16777217, "1.235", "123.5", "16777.216"},
      // rate 500 and 1234567 cycles: 617283500 rounds to the float 617283520.
      {500.0f, 2000.0, 1234567, "2.000", "100.0", "617.284"},
      // A rate below 1 Hz and a counter of 0.
      {0.5f, 3.0, 0, "0.003", "0.0", "0.000"},
  };
  for (const auto &c : cases) {
    auto p = make_profiler("x", c.rate);
    const std::string line = feed(p.get(), c.elapsed_us, c.cycles, 1);
    EXPECT_EQ(line, std::string("\nProfile x: Frame: 0, Single elapsed time: ") + c.time +
                        " ms, percent ref: " + c.percent + ", MCPS: " + c.mcps +
                        ", hw cpu cycles: " + std::to_string(c.cycles) + ", hw inst: 1\n");
  }
}

TEST(NpStop, PrintFlagZeroFoldsWithoutPrinting) {
  auto p = make_profiler("quiet", 500.0f);
  // The empty text proves that nothing was printed; the fields below prove that the iteration was
  // still counted.
  EXPECT_EQ(feed(p.get(), 800.0, 100, 50, 0), "");
  EXPECT_EQ(p->iterations, 1);
  EXPECT_EQ(p->cycles_sum, 100);
  EXPECT_EQ(p->instructions_sum, 50);
  EXPECT_DOUBLE_EQ(p->mean_time_us, 800.0);
}

TEST(NpStop, FirstIterationSetsEveryExtremeAtIterationZero) {
  auto p = make_profiler("first", 500.0f);
  // Start the iteration numbers away from 0 so that a missing update shows.
  p->it_min_time = p->it_max_time = p->it_min_cycles = p->it_max_cycles = 9;
  // Iteration 0 must write its own number into all six fields, so a 9 left in one of them fails
  // the loop below.
  p->it_min_instructions = p->it_max_instructions = 9;
  feed(p.get(), 321.0, 4000, 3000, 0);
  EXPECT_DOUBLE_EQ(p->elapsed_us, 321.0);
  EXPECT_DOUBLE_EQ(p->min_time_us, 321.0);
  EXPECT_DOUBLE_EQ(p->max_time_us, 321.0);
  EXPECT_DOUBLE_EQ(p->mean_time_us, 321.0);
  EXPECT_EQ(p->cycles_min, 4000);
  EXPECT_EQ(p->cycles_max, 4000);
  EXPECT_EQ(p->instructions_min, 3000);
  EXPECT_EQ(p->instructions_max, 3000);
  for (int32_t it : {p->it_min_time, p->it_max_time, p->it_min_cycles, p->it_max_cycles,
                     p->it_min_instructions, p->it_max_instructions})
    EXPECT_EQ(it, 0);
}

TEST(NpStop, ExtremesUseStrictComparisons) {
  struct Iteration {
    double us;
    uint64_t cycles, instructions;
  };
  // Ties repeat the extremes later; the first iteration that reached each one keeps it.
  const std::vector<Iteration> run = {{500, 900, 40},  {500, 900, 40}, {200, 1500, 10}, {700, 300, 90},
                                      {200, 1500, 10}, {700, 300, 90}, {600, 1000, 50}};
  auto p = make_profiler("ties", 500.0f);
  double sum_us = 0;
  for (const auto &it : run) {
    feed(p.get(), it.us, it.cycles, it.instructions, 0);
    sum_us += it.us;
  }
  EXPECT_DOUBLE_EQ(p->min_time_us, 200.0);
  // The 200 us minimum occurs at iterations 2 and 4, and the 700 us maximum at 3 and 5. A
  // comparison that let ties through would report 4 and 5.
  EXPECT_EQ(p->it_min_time, 2);
  EXPECT_DOUBLE_EQ(p->max_time_us, 700.0);
  EXPECT_EQ(p->it_max_time, 3);
  EXPECT_EQ(p->cycles_min, 300);
  EXPECT_EQ(p->it_min_cycles, 3);
  EXPECT_EQ(p->cycles_max, 1500);
  EXPECT_EQ(p->it_max_cycles, 2);
  EXPECT_EQ(p->instructions_min, 10);
  EXPECT_EQ(p->it_min_instructions, 2);
  EXPECT_EQ(p->instructions_max, 90);
  EXPECT_EQ(p->it_max_instructions, 3);
  EXPECT_EQ(p->iterations, 7);
  // The tolerance leaves room for rounding, since a mean need not be formed in the same order as
  // this sum.
  EXPECT_NEAR(p->mean_time_us, sum_us / 7, 1e-9);

  // Two iterations of equal time: iteration 0 is both the minimum and the maximum.
  auto q = make_profiler("equal", 500.0f);
  feed(q.get(), 400.0, 10, 10, 0);
  feed(q.get(), 400.0, 10, 10, 0);
  EXPECT_EQ(q->it_min_time, 0);
  EXPECT_EQ(q->it_max_time, 0);
  EXPECT_EQ(q->it_min_cycles, 0);
  EXPECT_EQ(q->it_max_cycles, 0);
}

TEST(NpReportSummary, PrintsTheTableOfAveragesAndExtremes) {
  auto p = make_profiler("frame", 500.0f);
  // The figures average evenly: 6000000 / 3 cycles and 3000000 / 3 instructions, hence a CPI of
  // 2.00. The extremes fall in iterations 1 and 2, so a number left at its initial 0 would show.
  feed(p.get(), 1000.0, 2000000, 1000000, 0);
  feed(p.get(), 500.0, 1000000, 800000, 0);
  feed(p.get(), 1500.0, 3000000, 1200000, 0);
  // Replaces the frequency found on the machine, which would make the expected text vary.
  p->cpu_freq_khz = 1800000;
  StdoutCapture out;
  NpReportSummary(p.get());
  const std::string expect =
      "\n" + kStars + "\n" +
      "Native Profiler Summary for: frame (3 iterations)\n"
      "\n"
      "                          Average         Min     (it. #)         Max     (it. #)\n"
      "Time(ms)                    1.000       0.500           1       1.500           2\n"
      "hw cpu cycles             2000000     1000000           1     3000000           2\n"
      "hw instructions           1000000      800000           1     1200000           2\n"
      "MCPS                     1000.000     500.000           1    1500.000           2\n"
      "\n"
      "CPU0 freq = 1800000 kHz\n"
      "Iterations per second = 500.00\n"
      "CPI ratio = 2.00\n" +
      kStars + "\n\n";
  EXPECT_EQ(out.finish(), expect);
}

TEST(NpReportSummary, AveragesUseIntegerDivisionOfTheSums) {
  auto p = make_profiler("avg", 100000.0f);
  feed(p.get(), 1.0, 10, 3, 0);
  feed(p.get(), 2.0, 13, 4, 0);
  StdoutCapture out;
  NpReportSummary(p.get());
  const std::string text = out.finish();
  // 23 / 2 and 7 / 2 truncate; the MCPS average comes from the sum, not from the truncated mean.
  EXPECT_NE(
      text.find("\nhw cpu cycles                  11          10           0          13           1\n"),
      std::string::npos)
      << text;
  // The row's columns are average, minimum, its iteration, maximum and its iteration, so 7 / 2
  // appears as 3.
  EXPECT_NE(
      text.find("\nhw instructions                 3           3           0           4           1\n"),
      std::string::npos)
      << text;
  // The rate of 100000 makes the difference visible: 11.5 * 100000 / 1e6 is 1.150, while the
  // truncated mean 11 would give 1.100.
  EXPECT_NE(
      text.find("\nMCPS                        1.150       1.000           0       1.300           1\n"),
      std::string::npos)
      << text;
  // The ratio also comes from the sums: 23 / 7 is 3.29, while the truncated means 11 / 3 would
  // give 3.67.
  EXPECT_NE(text.find("\nCPI ratio = 3.29\n"), std::string::npos) << text;
}

TEST(NpReportSummary, NoCompletedIterationPrintsZeroAverages) {
  auto p = make_profiler("empty", 500.0f);
  StdoutCapture out;
  NpReportSummary(p.get());
  const std::string text = out.finish();
  EXPECT_NE(text.find("Native Profiler Summary for: empty (0 iterations)\n"), std::string::npos);
  // The match stops after the average because the minimum still holds its huge starting value of
  // 1e100 us.
  EXPECT_NE(text.find("\nTime(ms)                    0.000  "), std::string::npos) << text;
  EXPECT_NE(
      text.find("\nhw cpu cycles                   0  2147483647           0           0           0\n"),
      std::string::npos)
      << text;
  EXPECT_NE(
      text.find("\nhw instructions                 0  2147483647           0           0           0\n"),
      std::string::npos)
      << text;
  // The starting minimum 2147483647 becomes 2147483648 in single precision; times 500 / 1e6 that
  // is 1073741.824, and the nearest float, in steps of 0.125, is 1073741.875.
  EXPECT_NE(
      text.find("\nMCPS                        0.000  1073741.875           0       0.000           0\n"),
      std::string::npos)
      << text;
  // With both sums at 0 the ratio must print as zero and not as the result of 0 / 0.
  EXPECT_NE(text.find("\nCPI ratio = 0.00\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("nan"), std::string::npos) << text;
}

// A file with the given contents, removed at the end of the test.
class TempFile {
 public:
  explicit TempFile(const std::string &contents) {
    // mkstemp overwrites the X characters in place, so the name has to be a writable array and is
    // copied to path_ only afterwards.
    char name[] = "/tmp/ambifix_freq_XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    path_ = name;
    if (fd >= 0) {
      EXPECT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
      close(fd);
    }
  }
  ~TempFile() { unlink(path_.c_str()); }
  const char *path() const { return path_.c_str(); }

 private:
  std::string path_;
};

TEST(CpuFrequency, ParsesTheFirstLineAndReportsEachFailure) {
  struct Case {
    const char *contents;
    int32_t khz;
    const char *message;
  };
  // Leading blanks and text after the digits are accepted. A line without digits and an empty file
  // both give 0 but print different messages.
  const Case cases[] = {
      {"1800000\n", 1800000, ""},       {"  408000\nsecond line\n", 408000, ""},
      {"2400000 kHz\n", 2400000, ""},   {"unknown\n", 0, "No digits were found\n"},
      {"", 0, "Stream read failed.\n"},
  };
  for (const auto &c : cases) {
    TempFile f(c.contents);
    StdoutCapture out;
    const int32_t khz = ambifix::np::read_cpu_freq_khz(f.path());
    EXPECT_EQ(out.finish(), c.message) << "contents: " << c.contents;
    EXPECT_EQ(khz, c.khz) << "contents: " << c.contents;
  }
  StdoutCapture out;
  EXPECT_EQ(ambifix::np::read_cpu_freq_khz("/nonexistent/cpuinfo_cur_freq"), 0);
  EXPECT_EQ(out.finish(), "getCpuFreq failed\n");
}

// Busy-waits instead of sleeping, so that the thread keeps executing and open counters advance. A
// negative nanosecond difference is balanced by the seconds: one second forward and 999998000 ns
// back is 2 us.
void spin_us(double us) {
  timespec a{}, b{};
  clock_gettime(CLOCK_MONOTONIC, &a);
  do clock_gettime(CLOCK_MONOTONIC, &b);
  while ((b.tv_sec - a.tv_sec) * 1e6 + (b.tv_nsec - a.tv_nsec) / 1e3 < us);
}

TEST(NpInitialize, SetsTheInitialStatisticsAndReportsTheCounters) {
  Profiler p(NpCreate());
  ASSERT_NE(p, nullptr);
  StdoutCapture out;
  const int32_t opened = NpInitialize(p.get(), "init", 500.0f);
  const std::string text = out.finish();
  const std::string head = "\nNative Profiler initializing: init\n";
  ASSERT_EQ(text.substr(0, head.size()), head) << text;
  // A return of 1 means that both counters opened. Which outcome occurs depends on the system, so
  // each has its own checks.
  if (opened == 1) {
    EXPECT_GE(p->cycles_fd, 0);
    EXPECT_GE(p->instructions_fd, 0);
    EXPECT_EQ(text.find("Error opening"), std::string::npos) << text;
  } else {
    // Refused (containers, emulators): the message of the counter that failed ends the report.
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(p->instructions_fd, -1);
    // A negative cycles_fd shows that the first counter was refused; otherwise the second one was.
    const std::string tail = p->cycles_fd < 0 ? "Error opening perf 0\n" : "Error opening 1\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  }
  EXPECT_EQ(p->cycles_attr.type, 0u);
  EXPECT_EQ(p->cycles_attr.size, 112u);
  EXPECT_EQ(p->cycles_attr.config, 0u);
  EXPECT_TRUE(p->cycles_attr.disabled && p->cycles_attr.exclude_kernel && p->cycles_attr.exclude_hv);
  EXPECT_FALSE(p->cycles_attr.inherit || p->cycles_attr.pinned || p->cycles_attr.exclusive ||
               p->cycles_attr.exclude_user);
  // The instruction counter's settings are compared only when the cycle counter opened.
  if (p->cycles_fd >= 0) {
    EXPECT_EQ(p->instructions_attr.config, 1u);
    EXPECT_EQ(p->instructions_attr.size, 112u);
  }
  EXPECT_EQ(p->cycles_last, 0u);
  // Minima start at the top of the int32 range and maxima at 0, so that the first ordinary count
  // replaces both.
  EXPECT_EQ(p->cycles_min, 0x7FFFFFFF);
  EXPECT_EQ(p->cycles_max, 0);
  EXPECT_EQ(p->cycles_sum, 0);
  EXPECT_EQ(p->instructions_min, 0x7FFFFFFF);
  EXPECT_EQ(p->instructions_sum, 0);
  EXPECT_EQ(p->min_time_us, 1e100);
  EXPECT_EQ(p->max_time_us, 0.0);
  EXPECT_EQ(p->mean_time_us, 0.0);
  EXPECT_EQ(p->iterations, 0);
  EXPECT_EQ(p->iterations_per_second, 500.0f);
  EXPECT_STREQ(p->name, "init");
  EXPECT_GE(p->cpu_freq_khz, 0);
}

TEST(NpInitialize, StartsTheStatisticsAfresh) {
  auto p = make_profiler("again", 500.0f);
  feed(p.get(), 100.0, 5, 5, 0);
  feed(p.get(), 300.0, 9, 9, 0);
  {
    StdoutCapture quiet;
    NpInitialize(p.get(), "again", 250.0f);
  }
  EXPECT_EQ(p->iterations, 0);
  EXPECT_EQ(p->cycles_sum, 0);
  // The 300 us iteration had moved this to 1, so 0 shows that the iteration numbers are reset
  // along with the sums.
  EXPECT_EQ(p->it_max_time, 0);
  EXPECT_EQ(p->min_time_us, 1e100);
  EXPECT_EQ(p->iterations_per_second, 250.0f);
}

TEST(NpStartStop, TimeStatisticsWorkWithOrWithoutCounters) {
  auto p = make_profiler("timed", 500.0f);
  // Marker counts: a refused counter leaves the previous count in place.
  p->cycles_last = 77;
  p->instructions_last = 66;
  // Noted before the loop, because the checks after it depend on which counters were open while it
  // ran.
  const bool cycles_open = p->cycles_fd >= 0, instructions_open = p->instructions_fd >= 0;
  for (int i = 0; i < 3; ++i) {
    StdoutCapture out;
    NpStart(p.get());
    spin_us(2000.0);
    NpStop(p.get(), 1);
    const std::string line = out.finish();
    // Only the start of the line is fixed; rfind with position 0 tests for a prefix, and the
    // measured figures after it vary.
    EXPECT_EQ(line.rfind("\nProfile timed: Frame: " + std::to_string(i) + ", Single elapsed time: ", 0), 0u)
        << line;
  }
  EXPECT_EQ(p->iterations, 3);
  EXPECT_GE(p->elapsed_us, 2000.0);
  // A wide upper bound of 60 s, which tolerates a slow machine but catches a wrong time unit or
  // base.
  EXPECT_LT(p->elapsed_us, 60e6);
  EXPECT_GE(p->min_time_us, 2000.0);
  EXPECT_GE(p->max_time_us, p->min_time_us);
  EXPECT_GE(p->mean_time_us, p->min_time_us);
  EXPECT_LE(p->mean_time_us, p->max_time_us);
  if (cycles_open) {
    EXPECT_GT(p->cycles_last, 0u);
  } else {
    EXPECT_EQ(p->cycles_last, 77u);
    // Each of the three folds adds the untouched marker again, which gives 231.
    EXPECT_EQ(p->cycles_sum, 3 * 77);
  }
  if (instructions_open) {
    EXPECT_GT(p->instructions_last, 0u);
  } else {
    EXPECT_EQ(p->instructions_last, 66u);
  }
}

// Only EBADF means that the descriptor is closed; errno is read just when fcntl has failed.
bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST(NpDestroy, ClosesTheCountersAndAcceptsNull) {
  NpDestroy(nullptr);
  // Descriptors the record holds stand for its counters; both must be closed with it.
  NpProfiler *p = NpCreate();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->cycles_fd, -1);
  EXPECT_EQ(p->instructions_fd, -1);
  const int a = open("/dev/null", O_RDONLY), b = open("/dev/null", O_RDONLY);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // Both fields were -1, so no real counter is lost here, and from now on the record owns the
  // descriptors.
  p->cycles_fd = a;
  p->instructions_fd = b;
  NpDestroy(p);
  EXPECT_FALSE(is_open(a));
  EXPECT_FALSE(is_open(b));
}

TEST(NpInitialize, ClosesTheCountersOfAnEarlierInitialisation) {
  auto p = make_profiler("reinit", 500.0f);
  const int a = open("/dev/null", O_RDONLY);
  ASSERT_GE(a, 0);
  // Closes the real counter, if one was opened, before its number is overwritten; it would
  // otherwise leak.
  if (p->cycles_fd >= 0) close(p->cycles_fd);
  p->cycles_fd = a;
  {
    StdoutCapture quiet;
    NpInitialize(p.get(), "reinit", 500.0f);
  }
  // The number may be handed out again, but only to the record's new counters.
  EXPECT_TRUE(!is_open(a) || a == p->cycles_fd || a == p->instructions_fd);
}

}  // namespace
