// What the sort editor's last preview showed (nodes/transform/sort/sorting_engine.h).
#pragma once

#include <string>
#include <vector>

#include "core/values/variant.h"

namespace qz {

struct TQZSortingPreview {
  // The input's column names.
  std::vector<std::string> Columns;
  // The rows' values one after the other, Columns.size() a row.
  std::vector<Variant> Data;
};

}  // namespace qz
