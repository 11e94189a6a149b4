// The files make_files.py writes for these tests.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ambifix_test {

inline std::string hrtf_file(const std::string &name) {
  return std::string(AMBIFIX_HRTF_TEST_FILES) + "/" + name;
}

inline std::vector<char> file_bytes(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace ambifix_test
