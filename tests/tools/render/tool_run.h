// What the renderer's end-to-end tests share: running the tool, a folder of its own per test,
// and reading a stereo file back.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace render_test {

struct RunResult {
  int code;
  std::string output;
};

// The renderer under test; AMBIFIX_RENDER_UNDER_TEST points the suite at another build.
inline std::string exe() {
  const char *e = std::getenv("AMBIFIX_RENDER_UNDER_TEST");
  return e != nullptr ? e : AMBIFIX_RENDER_EXE;
}

inline RunResult run(const std::string &args) {
  const std::string cmd = exe() + " " + args + " 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr) out += buf;
  const int status = p == nullptr ? -1 : pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// A test with a temporary folder of its own, removed afterwards.
class ToolDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("ambifix-render-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const std::string &name) const { return (dir_ / name).string(); }
  // Files left in the folder (temporary files included).
  size_t files() const {
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()));
  }
  std::filesystem::path dir_;
};

struct Stereo {
  int rate = 0;
  std::vector<double> l, r;
};

// The first two channels of a file; empty if it cannot be read.
inline Stereo read_stereo(const std::string &file) {
  SF_INFO info{};
  SNDFILE *f = sf_open(file.c_str(), SFM_READ, &info);
  Stereo s;
  if (f == nullptr) return s;
  s.rate = info.samplerate;
  std::vector<double> d(static_cast<size_t>(info.frames) * info.channels);
  sf_readf_double(f, d.data(), info.frames);
  sf_close(f);
  for (sf_count_t i = 0; i < info.frames; ++i) {
    s.l.push_back(d[i * info.channels]);
    s.r.push_back(d[i * info.channels + 1]);
  }
  return s;
}

}  // namespace render_test
