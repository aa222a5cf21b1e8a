// C++ types named by the test description proxy.idl.
#pragma once

#include <cstdint>

namespace qz {

enum TProxyColor : uint8_t { pcNone = 0, pcRed = 1, pcGreen = 2, pcBlue = 3 };
using TProxySet = uint16_t;

}  // namespace qz
