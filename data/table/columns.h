// The columns of a table: one typed column object per column definition, rebuilt by the data
// source at every open. A column reads the cells of its column through its data source and
// converts between data types on demand (a string column read as a real parses the text; a
// real column read as an integer takes the nearest integer). Data columns, in the columns of a
// writable table, add setters that convert a value into the column's own type and store it
// through the table's writer. The class of a column is chosen by its data type; the
// conversion tables are in docs/data.md ("Columns and column readers").
//
//     auto* columns = New<TQZColumns>(dataSource);         // owned by the data source
//     TQZColumn* c = columns->AddColumnFromDef(def, settings);
//     int64_t n;
//     if (c->GetValueAsInteger(row, n)) ...                // false for a null cell
//
// Columns, collections and data columns hold their table without a reference count; a column
// outside a collection (or whose table is gone) raises "No data set reference".
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text/format.h"
#include "core/text/locale_settings.h"
#include "core/values/variant.h"
#include "data/data_intf.h"
#include "data/data_intf_forward.h"
#include "data/table/column_defs.h"

namespace qz {

class TQZColumns;
class TQZDataColumns;

inline constexpr TQZMessage<0> SNoDataSetReference = "No data set reference";

// The class of a column that AddColumn creates: class information and virtual constructor
// (ItemClassOf<TQZFloatColumn>()); an empty class selects the collection's class for the type.
using TQZColumnClass = TQZItemClass;

// One column of a table. The own type is read through the data source (whose reader delivers
// it); every other type is the own-type value converted. Getters answer false for a null cell
// and for a value that does not convert; the plain getters then give False, kNullFloat (the NaN
// FFF8000000000000, core/values/null_float.h) for dates and reals, 0 or "".
class TQZColumn
    : public TQZImplementsForwarding<TQZColumnInfo, TQZForwards<IQZColumnInfo>, IQZColumn> {
  QZ_CLASS(TQZColumn, TQZColumnInfo)

 public:
  TQZColumn() noexcept : TQZColumn(dtNone) {}
  explicit TQZColumn(TQZDataType columnDataType) noexcept : fColumnDataType(columnDataType) {}

  // The data type the class stands for: the type the column reads from its table, which must
  // serve it without asking the column (its reader).
  TQZDataType ColumnDataType() const noexcept { return fColumnDataType; }
  // The owning table; nil outside a collection or once the table is gone.
  IQZDataSource* DataSource() const noexcept { return fDataSource; }
  TQZColumns* Columns() const noexcept { return fColumns; }
  // The position in the collection (cached, checked against the list); -1 outside one.
  int32_t Index() const noexcept;
  void RefreshIndex() const noexcept;
  const TQZSharedLocaleSettingsRef& LocaleSettings() const noexcept { return fLocaleSettings; }
  // The settings record of the text conversions; nil (the run-time defaults) without one.
  const TQZLocaleSettings* Settings() const noexcept {
    return fLocaleSettings ? &fLocaleSettings->Settings : nullptr;
  }

  // Takes the definition's name (when it has one), display name, data type, data kind, default
  // usage type and usage type, and the locale settings; then refreshes the index.
  virtual void SetupColumn(IQZColumnInfo* definition,
                           const TQZSharedLocaleSettingsRef& localeSettings);
  // Whether the cell reads as dataType: True for dtNone and dtVariant; a Boolean column for
  // every type; date/time and real columns for their own type and dtString; an integer column
  // for every type but dtDateTime; otherwise whether the cell reads as that type and is not
  // null (text that does not parse answers False, also in a strict column).
  virtual bool CanConvertValue(int64_t row, TQZDataType dataType);
  // Whether text that does not parse raises when read as another type (else it reads as null);
  // the block reads of a converting column reader convert as the cell reads do.
  bool ReadsTextStrictly() const noexcept { return ParsesStrictly(); }

  // Interfaces. Raise "No data set reference" without a data source.
  Ref<IQZColumns> GetColumns() override;
  int64_t get_RowCount() override;
  bool AsBoolean(int64_t row) override;
  double AsDateTime(int64_t row) override;
  double AsFloat(int64_t row) override;
  int64_t AsInteger(int64_t row) override;
  std::string AsString(int64_t row) override;
  Variant AsVariant(int64_t row) override;
  bool IsNull(int64_t row) override;
  bool GetValueAsBoolean(int64_t row, bool& value) override;
  bool GetValueAsDateTime(int64_t row, double& value) override;
  bool GetValueAsFloat(int64_t row, double& value) override;
  bool GetValueAsInteger(int64_t row, int64_t& value) override;
  bool GetValueAsString(int64_t row, std::string& value) override;

 protected:
  // The data source; raises "No data set reference" without one.
  IQZDataSource* CheckedDataSource() const;
  // Text that does not parse raises the conversion error instead of reading as null.
  virtual bool ParsesStrictly() const noexcept { return false; }
  // convert(v) of a Variant cell; a value it cannot convert (a text that does not parse, a
  // number out of range, an impossible cast) reads as null unless the column parses strictly.
  template <class F>
  bool ReadVariant(const Variant& v, F&& convert) const;
  void DoDispose() override;

 private:
  // Reads the own-type cell of row and converts it with read.From<OwnType>(cell, value); value
  // is null (and the answer false) for a null cell and for a value that does not convert.
  template <class T, class Read>
  bool ReadAs(int64_t row, T& value, const T& null, const Read& read);

  friend class TQZColumns;
  friend class TQZDataColumns;
  IQZDataSource* fDataSource = nullptr;  // not counted
  TQZColumns* fColumns = nullptr;
  TQZSharedLocaleSettingsRef fLocaleSettings;
  // Cached; readers on several threads may refresh it at once.
  mutable std::atomic<int32_t> fIndex{-1};
  TQZDataType fColumnDataType;
};

// A column of a writable table: a value of another type is converted into the column's own
// type and stored through the own-type setter of the table (its writer).
class TQZDataColumn
    : public TQZImplementsForwarding<TQZColumn, TQZForwards<IQZColumn>, IQZDataColumn> {
  QZ_CLASS(TQZDataColumn, TQZColumn)

 public:
  TQZDataColumn() noexcept : TQZDataColumn(dtNone) {}
  explicit TQZDataColumn(TQZDataType columnDataType) noexcept : TQZForward(columnDataType) {}

  // The owning table; nil outside a collection or once the table is gone.
  IQZCustomDataSet* DataSet() const noexcept { return fDataSet; }
  TQZDataColumns* DataColumns() const noexcept;

  // Interfaces. Raise "No data set reference" without a data set; a failed conversion of a
  // typed setter raises and leaves the cell unchanged. A column of type dtNone has no conversion
  // target: every setter but ClearValue raises the variant cast error.
  Ref<IQZDataColumns> GetDataColumns() override;
  void SetAsBoolean(bool value) override;
  void SetAsDateTime(double value) override;
  void SetAsFloat(double value) override;
  void SetAsInteger(int64_t value) override;
  void SetAsString(std::string_view value) override;
  // Null and Empty (also by reference) clear the cell, and so does a value that does not
  // convert into the own type (text that does not parse, a number out of range, an
  // impossible cast); the table's own errors still raise.
  void SetAsVariant(const Variant& value) override;
  void ClearValue() override;

 protected:
  // The data set; raises "No data set reference" without one.
  IQZCustomDataSet* CheckedDataSet() const;
  // The variant cast error from the type of a value into Null: a dtNone column has no type
  // to convert into.
  [[noreturn]] void RaiseNoConversionTarget(TQZDataType from) const;
  void DoDispose() override;

 private:
  // Stores value.As<OwnType>() through the own-type setter of the data set; from is the type of
  // the value (for the error of a dtNone column).
  template <class Value>
  void StoreConverted(TQZDataType from, const Value& value);

  friend class TQZDataColumns;
  IQZCustomDataSet* fDataSet = nullptr;  // not counted
};

// The column classes, one per data type (AddColumn chooses them by the data type).
class TQZNoneColumn : public TQZColumn {
  QZ_CLASS(TQZNoneColumn, TQZColumn)

 public:
  TQZNoneColumn() noexcept : TQZColumn(dtNone) {}
};

class TQZBooleanColumn : public TQZColumn {
  QZ_CLASS(TQZBooleanColumn, TQZColumn)

 public:
  TQZBooleanColumn() noexcept : TQZColumn(dtBoolean) {}
};

class TQZDateTimeColumn : public TQZColumn {
  QZ_CLASS(TQZDateTimeColumn, TQZColumn)

 public:
  TQZDateTimeColumn() noexcept : TQZColumn(dtDateTime) {}
};

class TQZFloatColumn : public TQZColumn {
  QZ_CLASS(TQZFloatColumn, TQZColumn)

 public:
  TQZFloatColumn() noexcept : TQZColumn(dtFloat) {}
};

class TQZIntegerColumn : public TQZColumn {
  QZ_CLASS(TQZIntegerColumn, TQZColumn)

 public:
  TQZIntegerColumn() noexcept : TQZColumn(dtInteger) {}
};

class TQZStringColumn : public TQZColumn {
  QZ_CLASS(TQZStringColumn, TQZColumn)

 public:
  TQZStringColumn() noexcept : TQZColumn(dtString) {}
};

class TQZVariantColumn : public TQZColumn {
  QZ_CLASS(TQZVariantColumn, TQZColumn)

 public:
  TQZVariantColumn() noexcept : TQZColumn(dtVariant) {}
};

class TQZNoneDataColumn : public TQZDataColumn {
  QZ_CLASS(TQZNoneDataColumn, TQZDataColumn)

 public:
  TQZNoneDataColumn() noexcept : TQZDataColumn(dtNone) {}
};

class TQZBooleanDataColumn : public TQZDataColumn {
  QZ_CLASS(TQZBooleanDataColumn, TQZDataColumn)

 public:
  TQZBooleanDataColumn() noexcept : TQZDataColumn(dtBoolean) {}
};

class TQZDateTimeDataColumn : public TQZDataColumn {
  QZ_CLASS(TQZDateTimeDataColumn, TQZDataColumn)

 public:
  TQZDateTimeDataColumn() noexcept : TQZDataColumn(dtDateTime) {}
};

class TQZFloatDataColumn : public TQZDataColumn {
  QZ_CLASS(TQZFloatDataColumn, TQZDataColumn)

 public:
  TQZFloatDataColumn() noexcept : TQZDataColumn(dtFloat) {}
};

class TQZIntegerDataColumn : public TQZDataColumn {
  QZ_CLASS(TQZIntegerDataColumn, TQZDataColumn)

 public:
  TQZIntegerDataColumn() noexcept : TQZDataColumn(dtInteger) {}
};

class TQZStringDataColumn : public TQZDataColumn {
  QZ_CLASS(TQZStringDataColumn, TQZDataColumn)

 public:
  TQZStringDataColumn() noexcept : TQZDataColumn(dtString) {}

 protected:
  // Text that does not parse raises instead of reading as null.
  bool ParsesStrictly() const noexcept override { return true; }
};

class TQZVariantDataColumn : public TQZDataColumn {
  QZ_CLASS(TQZVariantDataColumn, TQZDataColumn)

 public:
  TQZVariantDataColumn() noexcept : TQZDataColumn(dtVariant) {}
};

// The columns of a table, owned by it (its owner object; the table held without a count).
class TQZColumns
    : public TQZImplementsForwarding<TQZColumnInfos, TQZForwards<IQZColumnInfos>, IQZColumns> {
  QZ_CLASS(TQZColumns, TQZColumnInfos)

 public:
  explicit TQZColumns(IQZDataSource* dataSource = nullptr, TQZItemClass itemClass = {}) noexcept;

  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZColumn>(); }
  // The table; nil once it is gone.
  IQZDataSource* DataSource() const noexcept { return fDataSource; }
  // The column at index, typed ("List index (%d) out of bounds" outside the list).
  TQZColumn* Column(int32_t index) const { return static_cast<TQZColumn*>(GetItem(index)); }
  // The column class of this collection for a data type (TQZFloatColumn for dtFloat ...).
  virtual TQZColumnClass ColumnClassFor(TQZDataType dataType) const;
  // Appends a column of columnClass, or, when it is empty, of ColumnClassFor(dataType). A class
  // that is not a column class of this collection raises "Invalid property value".
  virtual TQZColumn* AddColumn(TQZDataType dataType, TQZColumnClass columnClass = {});
  // AddColumn with the definition's data type, then SetupColumn with the settings.
  TQZColumn* AddColumnFromDef(IQZColumnInfo* definition,
                              const TQZSharedLocaleSettingsRef& localeSettings,
                              TQZColumnClass columnClass = {});

  // Interfaces.
  Ref<IQZDataSource> get_DataSource() override;
  Ref<IQZColumn> ColumnAt(int32_t index) override;
  Ref<IQZColumn> FindColumn(std::string_view name) override;
  // Raises "Column with "%s" name not found".
  Ref<IQZColumn> ColumnByName(std::string_view name) override;
  // Raises "No data set reference" without a table.
  int64_t get_RowCount() override;

 protected:
  // An added column receives the collection, the table and its index; a leaving one loses
  // them and its locale settings.
  void Notify(TQZBaseCollectionItem* item, TCollectionNotification action) override;
  void DoDispose() override;

 private:
  IQZDataSource* fDataSource = nullptr;  // not counted
};

// The columns of a writable table: data columns.
class TQZDataColumns
    : public TQZImplementsForwarding<TQZColumns, TQZForwards<IQZColumns>, IQZDataColumns> {
  QZ_CLASS(TQZDataColumns, TQZColumns)

 public:
  explicit TQZDataColumns(IQZCustomDataSet* dataSet = nullptr,
                          TQZItemClass itemClass = {}) noexcept;

  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZDataColumn>(); }
  // The table; nil once it is gone.
  IQZCustomDataSet* DataSet() const noexcept { return fDataSet; }
  TQZDataColumn* DataColumn(int32_t index) const {
    return static_cast<TQZDataColumn*>(GetItem(index));
  }
  // TQZFloatDataColumn for dtFloat ... (DataColumnClassFor).
  TQZColumnClass ColumnClassFor(TQZDataType dataType) const override;
  // The data column class for a data type: TQZFloatDataColumn for dtFloat ..., TQZNoneDataColumn
  // for any other.
  static TQZColumnClass DataColumnClassFor(TQZDataType dataType);

  // Interfaces.
  Ref<IQZDataColumn> DataColumnAt(int32_t index) override;
  Ref<IQZDataColumn> FindDataColumn(std::string_view name) override;
  Ref<IQZDataColumn> DataColumnByName(std::string_view name) override;
  Ref<IQZCustomDataSet> get_DataSet() override;

 protected:
  void Notify(TQZBaseCollectionItem* item, TCollectionNotification action) override;
  void DoDispose() override;

 private:
  IQZCustomDataSet* fDataSet = nullptr;  // not counted
};

}  // namespace qz
