// Test fixtures of the table tests: a writable table that keeps its rows as vectors of
// Variants (not the product's row store), a read-only table over fixed rows of Variants (the
// input of the tables that read through another one), their readers, and a recorder of a
// table's events.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "core/events/delegates.h"
#include "core/values/value_convert.h"
#include "data/table/data_set.h"

namespace qz::testing {

using TTestRows = std::vector<std::vector<Variant>>;

// Reads one column of rows kept as Variants: the rows, then the row being appended.
class TTestReader : public TImplements<TCustomInterfacedObject, IQZValuesReader> {
  QZ_CLASS(TTestReader, TCustomInterfacedObject)

 public:
  TTestReader(const TTestRows* rows, const std::vector<Variant>* current, int32_t column,
              TQZDataType type) noexcept
      : fRows(rows), fCurrent(current), fColumn(column), fType(type) {}
  int64_t get_Count() override { return static_cast<int64_t>(fRows->size()); }
  TQZDataType get_DataType() override { return fType; }
  bool GetValueAsBoolean(int64_t i, bool& v) override {
    return Read(i, [&](const Variant& x) { return TryVarToBoolean(x, v); });
  }
  bool GetValueAsDateTime(int64_t i, double& v) override {
    return Read(i, [&](const Variant& x) { return TryVarToDateTime(x, v); });
  }
  bool GetValueAsFloat(int64_t i, double& v) override {
    return Read(i, [&](const Variant& x) { return TryVarToFloat(x, v); });
  }
  bool GetValueAsInteger(int64_t i, int64_t& v) override {
    return Read(i, [&](const Variant& x) { return TryVarToInt64(x, v); });
  }
  bool GetValueAsString(int64_t i, std::string& v) override {
    return Read(i, [&](const Variant& x) { return TryVarToStr(x, v); });
  }
  Variant AsVariant(int64_t i) override;
  bool IsNull(int64_t i) override { return Cell(i).IsNullOrEmpty(); }

 private:
  const Variant& Cell(int64_t i);
  template <class F>
  bool Read(int64_t i, F f) {
    const Variant& x = Cell(i);
    return !x.IsNullOrEmpty() && f(x);
  }
  const TTestRows* fRows;
  const std::vector<Variant>* fCurrent;
  int32_t fColumn;
  TQZDataType fType;
};

// The table as the data source interface (the input of the tables that read through another).
inline IQZDataSource* AsSource(TQZCustomDataSource* table) { return table; }

// Appends a definition of type to defs, named name when one is given.
inline TQZColumnDef* AddTestDef(TQZColumnDefs* defs, TQZDataType type,
                                const std::string& name = {}) {
  auto* def = static_cast<TQZColumnDef*>(defs->Add());
  def->set_DataType(type);
  if (!name.empty()) def->set_Name(name);
  return def;
}

class TTestTable : public TQZCustomDataSet {
  QZ_CLASS(TTestTable, TQZCustomDataSet)

 public:
  using TQZCustomDataSet::TQZCustomDataSet;

  TTestRows Rows;
  std::vector<Variant> Current;
  // Knobs.
  bool FailOpenWork = false;     // the open work raises "open work failed"
  bool UnknownRowCount = false;  // the count is not known at open (-2); CountRows counts
  bool ReadersAtEnd = false;
  bool CountEditedRow = false;  // the row being appended counts in PendingRows
  bool FailWriteRow = false;    // WriteRow raises "row refused"
  // What happened.
  int AbortCalls = 0;
  int CountPasses = 0;
  int FinalizedReaders = 0;
  int64_t CapacityAsked = -1;
  std::vector<std::string> Writes;

  TQZColumnDef* AddDef(TQZDataType type, const std::string& name = {}) {
    return AddTestDef(ColumnDefs(), type, name);
  }
  void Touch() { Changed(); }
  void SetPendingRows(int32_t n) { fPendingRows = n; }
  // The write bracket around fill (the begin, the open work, the rows, the end).
  template <class F>
  void Write(F fill) {
    Ref<IQZBracketedActivatable> brackets = GetOperationBrackets();
    Ref<IQZOperationBracketsCookie> cookie;
    brackets->BeginOperation(cookie);
    brackets->ExecuteEx(nullptr);
    fill();
    brackets->EndOperation(cookie);
  }

 protected:
  Ref<IQZValuesReader> CreateColumnReader(int32_t column, TQZDataType type) override {
    return Ref<IQZValuesReader>(Make<TTestReader>(&Rows, &Current, column, type).get());
  }
  bool CreateReadersAtEnd() override { return ReadersAtEnd; }
  bool HasReaderFinalization() const override { return true; }
  void FinalizeColumnReader(int32_t, IQZValuesReader*) override { ++FinalizedReaders; }
  void InternalOpen(IUnknown*) override {
    if (FailOpenWork) throw std::runtime_error("open work failed");
  }
  void InternalClose() override {
    Rows.clear();
    TQZCustomDataSet::InternalClose();
  }
  void GetRowCount(int64_t& n) override {
    n = UnknownRowCount ? -2 : static_cast<int64_t>(Rows.size());
  }
  void CountRows(int64_t& n) override {
    ++CountPasses;
    n = static_cast<int64_t>(Rows.size());
  }
  void GetKnownRowCountInternal(int64_t& n) override {
    if (!UnknownRowCount || CountPasses > 0) n = static_cast<int64_t>(Rows.size());
  }
  void AbortOpen() override {
    ++AbortCalls;
    TQZCustomDataSet::AbortOpen();
  }
  void SetEditing(bool value) override {
    TQZCustomDataSet::SetEditing(value);
    if (CountEditedRow) fPendingRows = value ? 1 : 0;
  }
  void WriteBoolean(int32_t c, bool v) override { Put(c, Variant(v), "Boolean"); }
  void WriteDateTime(int32_t c, double v) override { Put(c, Variant::Date(v), "DateTime"); }
  void WriteFloat(int32_t c, double v) override { Put(c, Variant(v), "Float"); }
  void WriteInteger(int32_t c, int64_t v) override { Put(c, Variant(v), "Integer"); }
  void WriteString(int32_t c, std::string_view v) override { Put(c, Variant(v), "String"); }
  void WriteVariant(int32_t c, const Variant& v) override { Put(c, v, "Variant"); }
  void WriteNull(int32_t c) override { Put(c, Variant::Null(), "Null"); }
  void BeginRow() override { Current.assign(static_cast<size_t>(ColumnCount()), Variant::Null()); }
  void WriteRow() override {
    if (FailWriteRow) throw std::runtime_error("row refused");
    Rows.push_back(Current);
  }
  void DoPrepareRowsCapacity(int64_t count) override { CapacityAsked = count; }

 private:
  void Put(int32_t c, Variant v, const char* kind) {
    Writes.push_back(std::string(kind) + " " + std::to_string(c) + " " + VarToStr(v));
    Current[static_cast<size_t>(c)] = std::move(v);
  }
};

inline const Variant& TTestReader::Cell(int64_t i) {
  const auto row = static_cast<size_t>(i);
  const auto& cells = row < fRows->size() ? (*fRows)[row] : *fCurrent;
  return cells.at(static_cast<size_t>(fColumn));
}

inline Variant TTestReader::AsVariant(int64_t i) {
  const Variant& x = Cell(i);
  return x.IsNullOrEmpty() ? Variant::Null() : x;
}

// A read-only table over fixed rows of Variants, the input of the tables that read through
// another one (referenced and filtered tables). Rows are kept across Close.
class TFixedInputTable : public TQZDataSource {
  QZ_CLASS(TFixedInputTable, TQZDataSource)

 public:
  using TQZDataSource::TQZDataSource;

  TTestRows Rows;
  std::vector<Variant> PendingRow;  // read for rows beyond Rows

  TQZColumnDef* AddDef(TQZDataType type, const std::string& name = {}) {
    return AddTestDef(ColumnDefs(), type, name);
  }
  // A change of the table's description (OnChange).
  void Touch() { Changed(); }

 protected:
  Ref<IQZValuesReader> CreateColumnReader(int32_t column, TQZDataType type) override {
    return Ref<IQZValuesReader>(Make<TTestReader>(&Rows, &PendingRow, column, type).get());
  }
  void GetRowCount(int64_t& n) override { n = static_cast<int64_t>(Rows.size()); }
};

// A fixed table that offers no statistics (it answers no IQZStatisticsContainer), as an input
// built outside the table classes may.
class TNoStatisticsTable : public TFixedInputTable {
  QZ_CLASS(TNoStatisticsTable, TFixedInputTable)

 public:
  using TFixedInputTable::TFixedInputTable;

 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override {
    if (iid == IQZStatisticsContainer::IID) {
      *obj = nullptr;
      return E_NOINTERFACE;
    }
    return TFixedInputTable::DoQueryInterface(iid, obj);
  }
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

// Records the six events of a table as "Event state" (the state when the event fired).
class TEventRecorder {
 public:
  explicit TEventRecorder(TQZCustomDataSource* table) : fTable(table) {
    Subscribe(table->get_AfterOpen(), MakeNotifyMethod<&TEventRecorder::AfterOpen>(this));
    Subscribe(table->get_BeforeClose(), MakeNotifyMethod<&TEventRecorder::BeforeClose>(this));
    Subscribe(table->get_OnStateChange(), MakeNotifyMethod<&TEventRecorder::StateChange>(this));
    Subscribe(table->get_OnDataChange(), MakeNotifyMethod<&TEventRecorder::DataChange>(this));
    Subscribe(table->get_OnChange(), MakeNotifyMethod<&TEventRecorder::Change>(this));
    Subscribe(table->get_OnItemCountChange(),
              MakeNotifyMethod<&TEventRecorder::ItemCountChange>(this));
  }
  ~TEventRecorder() {
    for (auto& c : fCookies) UnadviseCookie(c, true);
  }
  // The events since the last call.
  std::vector<std::string> Take() { return std::exchange(fLog, {}); }

 private:
  void Subscribe(const Ref<IQZNotifyDelegateConnectionPoint>& point, TQZNotifyMethod method) {
    fCookies.emplace_back();
    AdviseMethod(point.get(), method, fCookies.back());
  }
  void Note(const char* event) {
    fLog.push_back(std::string(event) + " " +
                   std::string(EnumInfoOf<TQZDataSourceState>()->IdentifierOf(fTable->State())));
  }
  void AfterOpen() { Note("AfterOpen"); }
  void BeforeClose() { Note("BeforeClose"); }
  void StateChange() { Note("StateChange"); }
  void DataChange() { Note("DataChange"); }
  void Change() { Note("Change"); }
  void ItemCountChange() { Note("ItemCountChange"); }

  TQZCustomDataSource* fTable;
  std::vector<Ref<IQZDelegateConnectionCookie>> fCookies;
  std::vector<std::string> fLog;
};

}  // namespace qz::testing
