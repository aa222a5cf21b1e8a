// An in-memory matrix of variants filled through the table writer interfaces: the previews of
// the file imports collect their first rows in one instead of a table.
//
//     Ref<TQZMatrixDataWriter> matrix = Make<TQZMatrixDataWriter>(128);
//     matrix->SetColumnCount(3);
//     matrix->Append(); matrix->SetAsInteger(0, 7); matrix->Post();
//     matrix->Finish();    // matrix->Rows() holds the posted rows
#pragma once

#include <cstdint>
#include <vector>

#include "core/values/variant.h"
#include "data/data_intf.h"

namespace qz {

class TQZMatrixDataWriter : public TQZImplements<TQZInterfacedObject, IQZDataSetWriter> {
  QZ_CLASS(TQZMatrixDataWriter, TQZInterfacedObject)

 public:
  explicit TQZMatrixDataWriter(int64_t initialCapacity = 128)
      : fInitialCapacity(initialCapacity > 0 ? initialCapacity : 1) {}

  // IQZTupleWriter: the cell of the current row; cells never written stay Unassigned.
  void SetAsBoolean(int32_t column, bool value) override { Cell(column) = Variant(value); }
  void SetAsDateTime(int32_t column, TDateTime value) override {
    Cell(column) = Variant::Date(value);
  }
  void SetAsFloat(int32_t column, double value) override { Cell(column) = Variant(value); }
  void SetAsInteger(int32_t column, int64_t value) override { Cell(column) = Variant(value); }
  void SetAsString(int32_t column, std::string_view value) override {
    Cell(column) = Variant(value);
  }
  void SetAsVariant(int32_t column, const Variant& value) override { Cell(column) = value; }
  void ClearValue(int32_t column) override { Cell(column) = Variant::Null(); }
  // IQZDataSetWriter
  void Append() override;
  void Post() override;
  void PrepareRowsCapacity(int64_t count) override;

  // Posts a current row and keeps the posted rows only.
  void Finish();
  const std::vector<std::vector<Variant>>& Rows() const noexcept { return fRows; }
  std::vector<std::vector<Variant>> TakeRows() { return std::move(fRows); }
  int32_t ColumnCount() const noexcept { return fColumnCount; }
  void SetColumnCount(int32_t value) noexcept { fColumnCount = value > 0 ? value : 0; }
  int64_t RowCount() const noexcept { return fRowCount; }

 private:
  // Raises the range error for a column outside 0..ColumnCount-1 or without a current row.
  Variant& Cell(int32_t column);

  int32_t fColumnCount = 0;
  std::vector<std::vector<Variant>> fRows;
  int64_t fRowCount = 0;
  int64_t fInitialCapacity;
  bool fCurrent = false;
};

}  // namespace qz
