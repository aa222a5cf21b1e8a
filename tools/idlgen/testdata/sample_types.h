// C++ types named by the test description sample.idl.
#pragma once

#include <cstdint>

namespace qz {

enum TSampleKind : uint8_t { skNone = 0, skSmall = 1, skLarge = 2 };
enum TSampleFlag : uint8_t { sfRead = 0, sfWrite = 1 };
using TSampleFlags = uint16_t;

}  // namespace qz
