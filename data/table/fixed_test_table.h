// A read-only test table over fixed rows of Variants, the input of the tables that read
// through another one (referenced and filtered tables). Rows are kept across Close.
#pragma once

#include <string>
#include <vector>

#include "data/table/test_table.h"

namespace qz::testing {

class TFixedInputTable : public TQZDataSource {
  QZ_CLASS(TFixedInputTable, TQZDataSource)

 public:
  using TQZDataSource::TQZDataSource;

  TTestRows Rows;

  TQZColumnDef* AddDef(TQZDataType type, const std::string& name = {}) {
    auto* def = static_cast<TQZColumnDef*>(ColumnDefs()->Add());
    def->set_DataType(type);
    if (!name.empty()) def->set_Name(name);
    return def;
  }
  // A change of the table's description (OnChange).
  void Touch() { Changed(); }

 protected:
  Ref<IQZValuesReader> CreateColumnReader(int32_t column, TQZDataType type) override {
    return Ref<IQZValuesReader>(Make<TTestReader>(&Rows, &fNoRow, column, type).get());
  }
  void GetRowCount(int64_t& n) override { n = static_cast<int64_t>(Rows.size()); }

 private:
  std::vector<Variant> fNoRow;
};

// Integer "Id" and String "Name", rows (i, "row i") for i in 0..count-1.
inline Owned<TFixedInputTable> MakeInputTable(int count) {
  Owned<TFixedInputTable> t = NewOwned<TFixedInputTable>();
  t->AddDef(dtInteger, "Id");
  t->AddDef(dtString, "Name");
  for (int i = 0; i < count; ++i)
    t->Rows.push_back({Variant(int64_t{i}), Variant("row " + std::to_string(i))});
  t->UpdateConfigState(false);
  return t;
}

}  // namespace qz::testing
