// Test helpers: a whole file's bytes as text, and a file written with given bytes.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace qz {

// The file's content; "" when it cannot be opened.
inline std::string ReadFileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates or truncates the file and writes text into it.
inline void WriteFileText(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A path in the temporary folder that no other test process uses at the same time: ctest runs
// the tests of one fixture side by side, so a fixed name would be written by two of them.
inline std::string ProcessTempPath(std::string_view name) {
  return (std::filesystem::temp_directory_path() /
          (std::to_string(::getpid()) + "-" + std::string(name)))
      .string();
}

}  // namespace qz
