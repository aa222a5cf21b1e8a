// Value proxies: "the value of column C in the current row" as one IQZValue, for row-by-row
// code (grouping, joins, exports, expressions) that hands values to code expecting an
// IQZValue. A proxy forwards every read to its column, or to its data source, for its current
// row; it never checks the row itself (the column or the source reports rows out of range).
// A proxy list moves all its proxies to a new row at once, so a whole row is exposed without
// copying it.
//
//     TQZColumnValueProxies row;
//     CreateAllValueProxies(row, source);
//     for (int64_t r = 0; r < n; ++r) {
//       SetValueProxiesRow(row, r);
//       Use(row.Proxies[0].get());                       // an IQZValue on (r, column 0)
//     }
//     ClearValueProxies(row);
//
// A proxy keeps its column or data source alive. Columns as arrays of reals for numeric code:
// data/table/proxy_data_source.h.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "data/data_intf.h"

namespace qz {

// The common part of the proxies: the current row and the searches in value lists.
class TQZCustomValueProxy : public TImplements<TCustomInterfacedObject, IQZColumnValueProxy> {
  QZ_CLASS(TQZCustomValueProxy, TCustomInterfacedObject)

 public:
  TQZDataType get_DataType() override { return fDataType; }
  int64_t get_Row() override { return fRow; }
  void set_Row(int64_t row) override { fRow = row; }

  // Whether values holds this proxy's value (its ExistsValue); false for no list.
  bool ExistsIn(IQZValuesEx* values) override { return ExistsIn<IQZValuesEx>(values); }
  // The position of this proxy's value in values (its IndexOfValue); -1 for no list.
  int64_t IndexIn(IQZValuesEx* values) override { return IndexIn<IQZValuesEx>(values); }
  // The same over any value list with ExistsValue / IndexOfValue of an IQZValue (typed lists).
  template <class Values>
  bool ExistsIn(Values* values) {
    return values != nullptr && values->ExistsValue(static_cast<IQZValue*>(this));
  }
  template <class Values>
  int64_t IndexIn(Values* values) {
    return values == nullptr ? -1 : values->IndexOfValue(static_cast<IQZValue*>(this));
  }

 protected:
  explicit TQZCustomValueProxy(TQZDataType dataType) noexcept : fDataType(dataType) {}

  int64_t fRow = 0;

 private:
  TQZDataType fDataType;
};

// A proxy over a column of an open table.
class TQZColumnValueProxy : public TQZCustomValueProxy {
  QZ_CLASS(TQZColumnValueProxy, TQZCustomValueProxy)

 public:
  explicit TQZColumnValueProxy(Ref<IQZColumn> column);

  bool get_AsBoolean() override { return fColumn->AsBoolean(fRow); }
  double get_AsDateTime() override { return fColumn->AsDateTime(fRow); }
  double get_AsFloat() override { return fColumn->AsFloat(fRow); }
  int64_t get_AsInteger() override { return fColumn->AsInteger(fRow); }
  std::string get_AsString() override { return fColumn->AsString(fRow); }
  Variant get_AsVariant() override { return fColumn->AsVariant(fRow); }
  bool get_IsNull() override { return fColumn->IsNull(fRow); }
  bool GetValueAsBoolean(bool& v) override { return fColumn->GetValueAsBoolean(fRow, v); }
  bool GetValueAsDateTime(double& v) override { return fColumn->GetValueAsDateTime(fRow, v); }
  bool GetValueAsFloat(double& v) override { return fColumn->GetValueAsFloat(fRow, v); }
  bool GetValueAsInteger(int64_t& v) override { return fColumn->GetValueAsInteger(fRow, v); }
  bool GetValueAsString(std::string& v) override;
  // The column's index in its table, asked once and kept.
  int32_t get_ColumnIndex() override;

 private:
  Ref<IQZColumn> fColumn;
  int32_t fColumnIndex = -1;
};

// A proxy over one column of a data source, by column index.
class TQZCustomDataSourceValueProxy : public TQZCustomValueProxy {
  QZ_CLASS(TQZCustomDataSourceValueProxy, TQZCustomValueProxy)

 public:
  // The data type is read from the source's column definition at columnIndex.
  TQZCustomDataSourceValueProxy(Ref<IQZDataSource> source, int32_t columnIndex);

  bool get_AsBoolean() override { return fSource->AsBoolean(fRow, fColumn); }
  double get_AsDateTime() override { return fSource->AsDateTime(fRow, fColumn); }
  double get_AsFloat() override { return fSource->AsFloat(fRow, fColumn); }
  int64_t get_AsInteger() override { return fSource->AsInteger(fRow, fColumn); }
  std::string get_AsString() override { return fSource->AsString(fRow, fColumn); }
  Variant get_AsVariant() override { return fSource->AsVariant(fRow, fColumn); }
  bool get_IsNull() override { return fSource->IsNull(fRow, fColumn); }
  bool GetValueAsBoolean(bool& v) override { return fSource->GetValueAsBoolean(fRow, fColumn, v); }
  bool GetValueAsDateTime(double& v) override {
    return fSource->GetValueAsDateTime(fRow, fColumn, v);
  }
  bool GetValueAsFloat(double& v) override { return fSource->GetValueAsFloat(fRow, fColumn, v); }
  bool GetValueAsInteger(int64_t& v) override {
    return fSource->GetValueAsInteger(fRow, fColumn, v);
  }
  bool GetValueAsString(std::string& v) override;
  int32_t get_ColumnIndex() override { return fColumn; }

 private:
  Ref<IQZDataSource> fSource;
  int32_t fColumn;
};

// A row of proxies and the row they all stand on.
struct TQZColumnValueProxies {
  std::vector<Ref<TQZCustomValueProxy>> Proxies;
  int64_t Row = 0;
};

// One data source proxy per column of source, in column order (none for no source); row 0.
void CreateAllValueProxies(TQZColumnValueProxies& list, IQZDataSource* source);
// One data source proxy per listed column index, in list order (none for no source); row 0.
void CreateValueProxies(TQZColumnValueProxies& list, IQZDataSource* source,
                        std::span<const int32_t> columnIndexes);
// One data source proxy per listed column, on that column's index (none for no source); row 0.
void CreateColumnValueProxies(TQZColumnValueProxies& list, IQZDataSource* source,
                              std::span<IQZColumn* const> columns);
// Releases the proxies; row 0.
void ClearValueProxies(TQZColumnValueProxies& list);
// Moves every proxy to row; nothing when the list already stands on row.
void SetValueProxiesRow(TQZColumnValueProxies& list, int64_t row);

}  // namespace qz
