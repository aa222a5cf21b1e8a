// The row mapping of an engine's derived output: a view takes a mapping only while it opens
// or counts its rows, so the transformation engines hand theirs over from the count request.
#pragma once

#include "data/table/cached_array.h"
#include "data/table/derived_data_set.h"

namespace qz {

// Sets rows (nil: every input row) as the view's mapping when the view is opening or counting
// its rows; answers whether it did.
inline bool HandRowMapping(IQZDerivedDataSource* view, TQZBaseIntCachedArray* rows) {
  TQZObject* object = nullptr;
  if (!view || !TryGetInterfaceObject(view, object)) return false;
  auto* derived = dynamic_cast<TQZDerivedDataSource*>(object);
  if (!derived || !(derived->InRowCount() || derived->State() == dssOpening)) return false;
  derived->SetRowIndexes(rows ? static_cast<IArray<int64_t>*>(rows) : nullptr);
  return true;
}

}  // namespace qz
