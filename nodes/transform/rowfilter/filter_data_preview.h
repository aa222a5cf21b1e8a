// What the row filter's last preview found, as the node editor reads it
// (nodes/transform/rowfilter/filter_data_engine.h).
#pragma once

#include <string>
#include <vector>

#include "core/values/variant.h"

namespace qz {

struct TQZFilterDataPreview {
  // The input's column names.
  std::vector<std::string> Columns;
  // The rows' values one after the other, Columns.size() a row (a Variant array does not cross
  // the wire).
  std::vector<Variant> Data;
  // The scan limit's message when the limit ended the scan, else empty.
  std::string Message;
};

}  // namespace qz
