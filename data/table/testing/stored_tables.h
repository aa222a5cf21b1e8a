// A row store (TQZVariantCachedDataSet) filled with rows of Variants, for the tests that read
// the product's own store: each non-null cell is set through the table's SetAsVariant (so it is
// stored in the column's own type), a Null cell left null.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "data/table/cached_data_set.h"
#include "data/table/column_defs.h"

namespace qz::testing {

using TStoredColumns = std::vector<std::pair<TQZDataType, std::string>>;

// Opens the closed row store t with rows (its columns as they are): a store's close drops its
// rows, so a test reopens it with them.
inline void FillStoredTable(TQZVariantCachedDataSet* t,
                            const std::vector<std::vector<Variant>>& rows) {
  Ref<IQZBracketedActivatable> brackets = t->GetOperationBrackets();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  for (const std::vector<Variant>& row : rows) {
    t->Append();
    for (size_t c = 0; c < row.size(); ++c)
      if (!row[c].IsNull()) t->SetAsVariant(static_cast<int32_t>(c), row[c]);
    t->Post();
  }
  brackets->EndOperation(cookie);
}

inline Owned<TQZVariantCachedDataSet> StoredTable(const TStoredColumns& columns,
                                                  const std::vector<std::vector<Variant>>& rows) {
  Owned<TQZVariantCachedDataSet> t = NewOwned<TQZVariantCachedDataSet>();
  for (const auto& [type, name] : columns) {
    auto* def = static_cast<TQZColumnDef*>(t->ColumnDefs()->Add());
    def->set_Name(name);
    def->set_DataType(type);
  }
  FillStoredTable(t.get(), rows);
  return t;
}

}  // namespace qz::testing
