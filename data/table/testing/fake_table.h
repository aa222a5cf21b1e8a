// Test-only table over Variant vectors for the tests of columns and column readers: one
// vector of cells per column (each holding the column's own type or Null), the cells read and
// written the way a table does it (the own type directly, any other type through the column
// object), and a reader per column that delivers the own type.
#pragma once

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/errors/except_utils.h"
#include "core/text/locale_format.h"
#include "core/values/variant.h"
#include "data/data_intf.h"
#include "data/table/column_defs.h"
#include "data/table/columns.h"

namespace qz::testing {

// Keeps a small table in memory and serves each cell by comparing the type asked for with the type
// recorded for the column. A match is read straight from Cells; any other type goes to the column
// object built over this table. A reader holds no data: it adds its column number and calls the
// table. Build has to run before anything else, since it sizes Cells, Types and the readers
// together, all indexed by column. Writes go to the last row, so a row is appended before the
// setters are called.
class TFakeTable;

// The own-type reader of one column of a TFakeTable.
class TFakeReader : public TQZImplements<TQZInterfacedObject, IQZValuesReader> {
  QZ_CLASS(TFakeReader, TQZInterfacedObject)

 public:
  TFakeReader(IQZDataSource* table, int32_t column, TQZDataType type)
      : fTable(table), fColumn(column), fType(type) {}
  int64_t get_Count() override { return fTable->get_RowCount(); }
  TQZDataType get_DataType() override { return fType; }
  bool GetValueAsBoolean(int64_t i, bool& v) override {
    return fTable->GetValueAsBoolean(i, fColumn, v);
  }
  bool GetValueAsDateTime(int64_t i, double& v) override {
    return fTable->GetValueAsDateTime(i, fColumn, v);
  }
  bool GetValueAsFloat(int64_t i, double& v) override {
    return fTable->GetValueAsFloat(i, fColumn, v);
  }
  bool GetValueAsInteger(int64_t i, int64_t& v) override {
    return fTable->GetValueAsInteger(i, fColumn, v);
  }
  bool GetValueAsString(int64_t i, std::string& v) override {
    return fTable->GetValueAsString(i, fColumn, v);
  }
  Variant AsVariant(int64_t i) override { return fTable->AsVariant(i, fColumn); }
  bool IsNull(int64_t i) override { return fTable->IsNull(i, fColumn); }

 private:
  // Not a Ref: the table holds Refs to its readers, and a counted reference back would keep both
  // alive forever. A reader is therefore used only while its table lives.
  IQZDataSource* fTable;  // the table keeps its readers
  int32_t fColumn;
  TQZDataType fType;
};

class TFakeTable : public TQZImplements<TQZInterfacedObject, IQZCustomDataSet> {
  QZ_CLASS(TFakeTable, TQZInterfacedObject)

 public:
  // A table with one column per type (named by the definitions: COL1, COL2 ...), data
  // columns when writable, and the settings given to every column (nil: none).
  static Ref<TFakeTable> Create(const std::vector<TQZDataType>& types, bool writable,
                                TQZSharedLocaleSettingsRef settings = {}) {
    // Build passes the table's own pointer to the columns, so it runs on a fully constructed
    // object that a Ref already holds.
    Ref<TFakeTable> t = Make<TFakeTable>();
    t->Build(types, writable, std::move(settings));
    return t;
  }

  TQZColumns* Columns() const noexcept { return fColumns.get(); }
  TQZColumn* Column(int32_t i) const { return fColumns->Column(i); }
  TQZDataColumn* DataColumn(int32_t i) const {
    // The cast is unchecked, so this is for tables built writable; GetDataColumns tests the kind
    // and answers nil for a read-only one.
    return static_cast<TQZDataColumns*>(fColumns.get())->DataColumn(i);
  }
  TQZColumnDefs* Defs() const noexcept { return fDefs.get(); }
  // Cells[column][row].
  std::vector<std::vector<Variant>> Cells;

  // A row whose cells hold the values (Null: a null cell).
  void AddRow(const std::vector<Variant>& values) {
    // Values are stored unconverted, so each must already be Null or of its column's own type,
    // which the Raw reads rely on. A row with too few values throws from at; extra values are
    // ignored.
    for (size_t c = 0; c < Cells.size(); ++c) Cells[c].push_back(values.at(c));
  }
  Variant& Cell(int64_t row, int32_t col) {
    return Cells.at(static_cast<size_t>(col)).at(static_cast<size_t>(row));
  }
  // Drops the columns collection (as a table that is gone).
  void DropColumns() { fColumns.reset(); }

  // IQZDataSource.
  bool get_Active() override { return true; }
  TQZDataSourceState get_State() override { return dssActive; }
  Ref<IQZColumnInfos> get_ColumnDefs() override {
    return Ref<IQZColumnInfos>(
        static_cast<IQZColumnInfos*>(static_cast<TQZColumnInfos*>(fDefs.get())));
  }
  Ref<IQZColumns> get_Columns() override {
    return Ref<IQZColumns>(static_cast<IQZColumns*>(fColumns.get()));
  }
  int64_t get_RowCount() override {
    // The first column speaks for all, which holds as long as every column vector has the same
    // length; code that fills Cells directly must keep them equal.
    return Cells.empty() ? 0 : static_cast<int64_t>(Cells[0].size());
  }
  void GetColumnReader(int32_t col, Ref<IQZValuesReader>& reader) override {
    // With three columns, column 3 raises "Column number 3 is out of [0; 2] range". The check
    // comes first because fReaders is indexed below without one.
    if (col < 0 || col >= static_cast<int32_t>(Cells.size()))
      CreateErrorFmt("Column number %d is out of [%d; %d] range",
                     {col, 0, static_cast<int32_t>(Cells.size()) - 1})
          ->Raise();
    // Taken by reference so that a reader made on the first request stays in its slot and later
    // requests get the same one.
    auto& r = fReaders[static_cast<size_t>(col)];
    if (!r) r = Ref<IQZValuesReader>(Make<TFakeReader>(this, col, TypeOf(col)));
    reader = r;
  }
  Ref<IQZNotifyDelegateConnectionPoint> get_AfterOpen() override { return nullptr; }
  Ref<IQZNotifyDelegateConnectionPoint> get_BeforeClose() override { return nullptr; }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnStateChange() override { return nullptr; }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnDataChange() override { return nullptr; }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnChange() override { return nullptr; }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnItemCountChange() override { return nullptr; }

  bool GetValueAsBoolean(int64_t row, int32_t col, bool& v) override {
    if (TypeOf(col) != dtBoolean) return Column(col)->GetValueAsBoolean(row, v);
    const Variant& c = Cell(row, col);
    // The null test comes first so that RawBoolean is not called on a null cell; v is then false
    // and the result false.
    v = !c.IsNull() && c.RawBoolean();
    return !c.IsNull();
  }
  bool GetValueAsDateTime(int64_t row, int32_t col, double& v) override {
    if (TypeOf(col) != dtDateTime) return Column(col)->GetValueAsDateTime(row, v);
    return OwnReal(row, col, v);
  }
  bool GetValueAsFloat(int64_t row, int32_t col, double& v) override {
    if (TypeOf(col) != dtFloat) return Column(col)->GetValueAsFloat(row, v);
    return OwnReal(row, col, v);
  }
  bool GetValueAsInteger(int64_t row, int32_t col, int64_t& v) override {
    if (TypeOf(col) != dtInteger) return Column(col)->GetValueAsInteger(row, v);
    const Variant& c = Cell(row, col);
    v = c.IsNull() ? 0 : c.RawInt64();
    return !c.IsNull();
  }
  bool GetValueAsString(int64_t row, int32_t col, std::string& v) override {
    if (TypeOf(col) != dtString) return Column(col)->GetValueAsString(row, v);
    const Variant& c = Cell(row, col);
    // A null cell and a stored empty string both give an empty v; only the result tells them
    // apart.
    v = c.IsNull() ? std::string() : c.RawString();
    return !c.IsNull();
  }
  Variant AsVariant(int64_t row, int32_t col) override {
    // Only a dtVariant column answers from the cell here; an Integer column, say, goes through its
    // column object although its cell is a Variant too.
    if (TypeOf(col) != dtVariant) return Column(col)->AsVariant(row);
    return Cell(row, col);
  }
  bool IsNull(int64_t row, int32_t col) override { return Cell(row, col).IsNullOrEmpty(); }
  // The As forms go through the column object even for the column's own type, unlike the
  // GetValueAs forms.
  bool AsBoolean(int64_t row, int32_t col) override { return Column(col)->AsBoolean(row); }
  double AsDateTime(int64_t row, int32_t col) override { return Column(col)->AsDateTime(row); }
  double AsFloat(int64_t row, int32_t col) override { return Column(col)->AsFloat(row); }
  int64_t AsInteger(int64_t row, int32_t col) override { return Column(col)->AsInteger(row); }
  std::string AsString(int64_t row, int32_t col) override { return Column(col)->AsString(row); }
  TQZConfigurableObjectState GetConfigurableState() override { return cosConfigured; }
  int64_t GetKnownRowCount() override { return get_RowCount(); }
  bool IsRowCountKnown() override { return true; }

  // IQZCustomDataSet: the setters write the last row.
  Ref<IQZDataColumns> GetDataColumns() override {
    auto* d = dynamic_cast<TQZDataColumns*>(fColumns.get());
    return d ? Ref<IQZDataColumns>(static_cast<IQZDataColumns*>(d)) : nullptr;
  }
  void SetAsBoolean(int32_t col, bool v) override {
    if (TypeOf(col) != dtBoolean) return DataColumn(col)->SetAsBoolean(v);
    Last(col) = Variant(v);
  }
  void SetAsDateTime(int32_t col, double v) override {
    if (TypeOf(col) != dtDateTime) return DataColumn(col)->SetAsDateTime(v);
    // Date marks the cell as a date; Variant(v) would store a plain float, as SetAsFloat does.
    Last(col) = Variant::Date(v);
  }
  void SetAsFloat(int32_t col, double v) override {
    if (TypeOf(col) != dtFloat) return DataColumn(col)->SetAsFloat(v);
    Last(col) = Variant(v);
  }
  void SetAsInteger(int32_t col, int64_t v) override {
    if (TypeOf(col) != dtInteger) return DataColumn(col)->SetAsInteger(v);
    Last(col) = Variant(v);
  }
  void SetAsString(int32_t col, std::string_view v) override {
    if (TypeOf(col) != dtString) return DataColumn(col)->SetAsString(v);
    Last(col) = Variant(std::string(v));
  }
  void SetAsVariant(int32_t col, const Variant& v) override {
    // Tested before the type, so a null clears a cell of any column type without reaching the data
    // column.
    if (v.IsNullOrEmpty()) return ClearValue(col);
    if (TypeOf(col) != dtVariant) return DataColumn(col)->SetAsVariant(v);
    Last(col) = v.Deref();
  }
  void ClearValue(int32_t col) override { Last(col) = Variant::Null(); }
  void Append() override {
    // Every column grows by one null cell, which keeps the lengths equal; cells that no setter
    // touches stay null.
    for (auto& c : Cells) c.push_back(Variant::Null());
  }
  // Nothing is left to do, as the setters have already written into Cells.
  void Post() override {}
  void PrepareRowsCapacity(int64_t) override {}

  // Data types of the columns as the table fixed them at open.
  std::vector<TQZDataType> Types;

 protected:
  void DoDispose() override {
    // Takes things down in the reverse of the order they were made: readers, columns, then the
    // definitions the columns came from.
    fReaders.clear();
    DropColumns();
    fDefs.reset();
    TQZImplements::DoDispose();
  }

 public:
  // Makes the columns (Create does it; a subclass calls it once after its construction).
  void Build(const std::vector<TQZDataType>& types, bool writable,
             TQZSharedLocaleSettingsRef settings = {}) {
    // Runs once per table: Types is appended to and never cleared, so a second run would leave it
    // longer than Cells.
    fDefs = NewOwned<TQZColumnDefs>();
    if (writable)
      fColumns = NewOwned<TQZDataColumns>(static_cast<IQZCustomDataSet*>(this));
    else
      fColumns = NewOwned<TQZColumns>(static_cast<IQZDataSource*>(this));
    for (TQZDataType t : types) {
      Ref<IQZColumnDef> def = fDefs->AddColumnDef();
      // The type is set before the column is made from the definition. For {dtInteger, dtString}
      // the loop leaves two columns and two Types, and the resizes below add two empty cell
      // vectors, so the row count is 0.
      def->set_DataType(t);
      fColumns->AddColumnFromDef(def.get(), settings);
      Types.push_back(t);
    }
    Cells.resize(types.size());
    fReaders.resize(types.size());
  }

 private:
  // Reads the type recorded by Build, so a later change to a definition does not alter which reads
  // are direct.
  TQZDataType TypeOf(int32_t col) const { return Types.at(static_cast<size_t>(col)); }
  bool OwnReal(int64_t row, int32_t col, double& v) {
    const Variant& c = Cell(row, col);
    // Null gives NaN and false, where an integer column gives 0 and false; a cell of 2.5 gives 2.5
    // and true.
    v = c.IsNull() ? std::numeric_limits<double>::quiet_NaN() : c.RawDouble();
    return !c.IsNull();
  }
  // With three rows this is row 2. With none the row is -1, which Cell turns into a huge index,
  // and at throws.
  Variant& Last(int32_t col) { return Cell(get_RowCount() - 1, col); }

  Owned<TQZColumnDefs> fDefs;
  Owned<TQZColumns> fColumns;
  // One slot per column, empty until GetColumnReader is first asked for that column.
  std::vector<Ref<IQZValuesReader>> fReaders;
};

}  // namespace qz::testing
