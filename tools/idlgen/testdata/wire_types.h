// C++ types named by the test description wire.idl.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/object.h"
#include "core/values/variant.h"

namespace qz {

struct IQZSampleItem;

enum TWireColor : uint8_t { wcNone = 0, wcRed = 1, wcGreen = 2, wcBlue = 3 };
// Four bytes wide, unlike the one-byte TWireColor, and with a gap: no enumerator stands for 1 to
// 99.
enum TWireLevel : uint32_t { wlLow = 0, wlHigh = 100 };
using TWireSet = uint8_t;
using TWireFlags16 = uint16_t;
using TWireFlags32 = uint32_t;

struct TWireFuncDesc {
  uint8_t Category = 0;
  std::string Name, Caption, Description, Params, Syntax;
  TWireColor ReturnType = wcNone;
};

struct TWireItemInfo {
  std::string Name, Caption;
  bool Visible = false, ReadOnly = false;
  TWireColor Kind = wcNone;
  int32_t Size = 0;
  double Created = 0, Modified = 0, Accessed = 0;
};

struct TWireNested {
  // The braces zero the id here and both doubles in Point, where a plain declaration could leave a
  // default-initialized object with indeterminate values.
  TGUID Id{};
  TWireItemInfo Info;
  std::vector<std::string> Tags;
  Ref<IQZSampleItem> Target;
  Variant Value;
  std::array<double, 2> Point{};
};

// A single plain integer that starts at 0.
struct TWireOpaque {
  int32_t Handle = 0;
};

}  // namespace qz
