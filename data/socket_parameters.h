// The parameter set of a workflow node's port, apart from the port interfaces that use it.
#pragma once

#include <cstdint>

#include "core/values/sets.h"

namespace qz {

// A port's parameters: bit n for the element of ordinal n (two bytes).
enum TQZSocketParameter : uint8_t {
  spOptional = 0,
  spMinor = 1,
  spAllowInactiveInput = 2,
  spDynamic = 3,
  spInside = 4,
  spOutside = 5,
  spIndependent = 6,
  spService = 7,
  spHidden = 8,
  spLinkReadOnly = 9,
  spDependenceLink = 10,
  spMultiple = 11,
};
using TQZSocketParameters = TQZSet<TQZSocketParameter, uint16_t>;

}  // namespace qz
