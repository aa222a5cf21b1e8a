// Test helper: the bytes a client sent with each compressed chunk of the native protocol in
// place by its uncompressed bytes, so that two connections that sent the same blocks compare
// equal however their blocks were cut into chunks (the library packs a column's chunks as it
// fills or when the block goes, as its inserts' timing asks).
#pragma once

#include <string>
#include <string_view>

namespace qz::chbridge::testing {

// A chunk is told by its method byte (LZ4 or none), sizes that fit and the CityHash128 of its
// bytes after the sum; every other byte stays as it is.
std::string UnpackChunks(std::string_view bytes);

}  // namespace qz::chbridge::testing
