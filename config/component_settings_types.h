// The element of a component settings list, apart from the settings classes so that the
// generated interface declarations can use it.
#pragma once

#include <string>

#include "core/values/variant.h"

namespace qz {

// One setting as the client's settings form shows it (an element of a remoted array).
struct TQZComponentSettingInfo {
  std::string Name;               // the key of GetValue / SetValue and of the stored attribute
  std::string DisplayName;        // the caption
  TQZDataType DataType = dtNone;  // the editor kind
  Variant Value;
};

}  // namespace qz
