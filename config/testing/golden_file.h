// Golden files: reference bytes kept in the source tree and compared byte for byte.
//
//     ExpectGolden("config/testdata/golden/x.xml", WrittenBytes());
//
// A missing golden file fails the comparison (it never reads as empty). With the environment
// variable TAVRELO_UPDATE_GOLDENS=1 the bytes are written into the file instead (the test then
// passes); run the test program that way only to change a stored format deliberately, and
// review the difference before committing it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/testing/source_dir.h"

namespace qz::testing {

inline constexpr const char* kUpdateGoldensVariable = "TAVRELO_UPDATE_GOLDENS";

inline bool UpdatingGoldens() {
  const char* v = std::getenv(kUpdateGoldensVariable);
  return v && std::string_view(v) == "1";
}

// The bytes of a golden file (a path relative to the source tree); nullopt when it cannot be
// opened.
inline std::optional<std::string> ReadGolden(const std::filesystem::path& relative) {
  std::ifstream in(SourceDir() / relative, std::ios::binary);
  if (!in.is_open()) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where two byte strings first differ, with some context, for the failure message.
inline std::string GoldenDifference(std::string_view expected, std::string_view actual) {
  size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  const size_t from = at < 40 ? 0 : at - 40;
  auto show = [&](std::string_view s) {
    std::string out;
    for (size_t i = from; i < s.size() && i < at + 40; ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x20 && c < 0x7F) {
        out += static_cast<char>(c);
      } else {
        static const char kHex[] = "0123456789ABCDEF";
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
    return out;
  };
  return "first difference at byte " + std::to_string(at) + " (sizes " +
         std::to_string(expected.size()) + " expected, " + std::to_string(actual.size()) +
         " written)\n  expected: ..." + show(expected) + "\n  written:  ..." + show(actual);
}

// Compares bytes with the golden file, or writes them there when goldens are being updated.
inline ::testing::AssertionResult MatchesGolden(const std::filesystem::path& relative,
                                                std::string_view bytes) {
  if (UpdatingGoldens()) {
    const std::filesystem::path path = SourceDir() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return ::testing::AssertionFailure() << "cannot write golden " << path;
    return ::testing::AssertionSuccess();
  }
  const std::optional<std::string> golden = ReadGolden(relative);
  if (!golden)
    return ::testing::AssertionFailure() << "golden file " << relative << " is missing ("
                                         << kUpdateGoldensVariable << "=1 writes it)";
  if (*golden == bytes) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "differs from golden " << relative << ": " << GoldenDifference(*golden, bytes);
}

inline std::string BytesText(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace qz::testing
