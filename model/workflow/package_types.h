// Types of the package interfaces, apart from the classes so that the generated interface
// declarations can use them.
#pragma once

#include <string>

#include "core/values/sets.h"
#include "core/values/variant.h"
#include "model/workflow/workflow_types.h"

namespace qz {

using TQZMemberVisibilities = TQZSet<TQZMemberVisibility, uint8_t>;

// One input variable of a node as the package's node metadata answers it: the port name and
// the variable name joined by ".", the display name and the data type.
struct TQZPackageInputVariable {
  std::string Name;
  std::string DisplayName;
  TQZDataType DataType = dtNone;
};

}  // namespace qz
