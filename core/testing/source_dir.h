// The source tree the tests were built from, for test data kept beside the tests.
// (__FILE__ is no help: the compiler cache hashes sources by relative paths, so it can be
// relative to the build folder.)
#pragma once

#include <filesystem>

namespace qz::testing {

// Defined by the shared test main.
const std::filesystem::path& SourceDir();

}  // namespace qz::testing
