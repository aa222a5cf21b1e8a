// Test-only statistics lists of unique values filled by the builder, as a column's statistics
// fill them.
#pragma once

#include <cstdint>
#include <vector>

#include "core/values/variant.h"
#include "data/table/stat_unique_values.h"

namespace qz::testing {

inline Variant I(int64_t v) { return Variant(v); }

// A list of the class filled by the builder from data.
template <class T>
Ref<T> Built(const std::vector<Variant>& data, TQZDataType dt = dtInteger) {
  Ref<T> list = Make<T>();
  list->SetDataType(dt, true);
  TQZStatUniqueValuesBuilder builder(list.get());
  builder.BeginBuild();
  for (const Variant& v : data) {
    bool existed = false;
    builder.Add(v, existed);
  }
  builder.Finish();
  builder.EndBuild();
  return list;
}

}  // namespace qz::testing
