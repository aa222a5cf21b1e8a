/*
 * Links column objects to their table and moves cell values between a column's own data type and
 * the type a caller asks for. Typed getters meet in ReadAs, which fetches the own-type value and
 * hands it to a reader object; typed setters meet in StoreConverted, which does the reverse
 * through small value structs. The table pointers are uncounted: the collections' Notify methods
 * set them when a column is added and clear them when it is extracted. So a column must be in a
 * collection before it can read or write, and its index is searched again whenever the cached one
 * no longer matches the list.
 */
#include "data/table/columns.h"

#include <cmath>
#include <limits>

#include "core/base/remembered_cast.h"
#include "core/errors/except_utils.h"
#include "core/platform/sysutils.h"
#include "core/text/number_text.h"
#include "core/values/null_float.h"
#include "core/values/value_convert.h"
#include "data/table/typed_reads.h"

namespace qz {

namespace {

// The reads of one type from a cell of each own type (data/table/typed_reads.h).
using namespace reads;

// Lets the TQZColumns constructor pass its base an owner object even without a data source: a null
// interface gives a null owner.
TQZObject* ObjectOfIntf(IUnknown* intf) noexcept {
  return intf ? RememberedCast<TQZObject>(intf) : nullptr;
}

// The column class of a data type: one class each for dtBoolean, dtDateTime, dtFloat,
// dtInteger, dtString and dtVariant, and None for any other type.
template <class Boolean, class DateTime, class Float, class Integer, class String, class Var,
          class None>
TQZColumnClass ColumnClassOfType(TQZDataType dataType) {
  // dtNone has no case of its own and ends in default with unknown types, so a class is returned
  // for whatever value comes in.
  switch (dataType) {
    case dtBoolean:
      return ItemClassOf<Boolean>();
    case dtDateTime:
      return ItemClassOf<DateTime>();
    case dtFloat:
      return ItemClassOf<Float>();
    case dtInteger:
      return ItemClassOf<Integer>();
    case dtString:
      return ItemClassOf<String>();
    case dtVariant:
      return ItemClassOf<Var>();
    default:
      return ItemClassOf<None>();
  }
}

// v converted by read.FromVariant and stored through set; the cell cleared instead when v does
// not convert (a text that does not parse, a number out of range, an impossible cast).
template <class Read, class Arg>
void StoreOrClear(IQZCustomDataSet* ds, int32_t col, const Variant& v, const Read& read,
                  void (IQZCustomDataSet::*set)(int32_t, Arg)) {
  // Only the conversion runs inside TryConvert. The setter is called outside it, so an error
  // raised by the data set reaches the caller and is not mistaken for a value that does not
  // convert.
  typename Read::Value x{};
  if (TryConvert([&] { return read.FromVariant(v, x); }))
    (ds->*set)(col, x);
  else
    ds->ClearValue(col);
}

// A value of one type converted into each own type (the setters of data columns); a value that
// does not convert raises.
struct BooleanValue {
  // Each of these structs offers the same six As methods, which is what lets the StoreConverted
  // template take them all. True becomes 1 as a date, real or integer, and False 0; only the text
  // form uses the locale settings.
  bool value;
  const TQZLocaleSettings* ls;
  bool AsBoolean() const { return value; }
  double AsDateTime() const { return value ? 1 : 0; }
  double AsFloat() const { return value ? 1 : 0; }
  int64_t AsInteger() const { return value ? 1 : 0; }
  std::string AsString() const { return BoolToStr(value, ls); }
  Variant AsVariant() const { return Variant(value); }
};

// Date and real share the double representation, so AsFloat passes the number on unchanged.
// AsVariant builds a Date variant, which keeps the value distinguishable from the plain real that
// FloatValue stores.
struct DateTimeValue {
  double value;
  const TQZLocaleSettings* ls;
  bool AsBoolean() const { return DateTimeToBoolean(value); }
  double AsDateTime() const { return value; }
  double AsFloat() const { return value; }
  int64_t AsInteger() const { return DateTimeToInt64(value); }
  std::string AsString() const { return DateTimeToStr(value, FormatPart(ls)); }
  Variant AsVariant() const { return Variant::Date(value); }
};

struct FloatValue {
  double value;
  const TQZLocaleSettings* ls;
  bool AsBoolean() const { return FloatToBoolean(value); }
  double AsDateTime() const { return FloatToDateTime(value); }
  double AsFloat() const { return value; }
  int64_t AsInteger() const { return FloatToInt64(value); }
  std::string AsString() const { return FloatToStr(value, FormatPart(ls)); }
  Variant AsVariant() const { return Variant(value); }
};

// Carries no locale settings, unlike its siblings, because none of its conversions uses them. Any
// nonzero number counts as True, so -1 and 5 both store True in a Boolean column.
struct IntegerValue {
  int64_t value;
  bool AsBoolean() const { return value != 0; }
  double AsDateTime() const { return Int64ToDateTime(value); }
  double AsFloat() const { return Int64ToFloat(value, true); }
  int64_t AsInteger() const { return value; }
  std::string AsString() const { return IntToStr(value); }
  Variant AsVariant() const { return Variant(value); }
};

struct StringValue {
  // A borrowed view: the text must outlive the struct, which holds in SetAsString because the
  // struct is a temporary of that call. AsString hands the view on without copying, while
  // AsVariant makes its own string.
  std::string_view value;
  const TQZLocaleSettings* ls;
  bool AsBoolean() const { return StrToBool(value, ls); }
  double AsDateTime() const { return StrToDateTimeFmt(value, FormatPart(ls)); }
  double AsFloat() const { return StrToFloatFmt(value, FormatPart(ls)); }
  // The whole 64-bit range, as the integer read of a string and SetAsVariant take it.
  int64_t AsInteger() const { return StrToInt64(value); }
  std::string_view AsString() const { return value; }
  Variant AsVariant() const { return Variant(std::string(value)); }
};

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZColumn

int32_t TQZColumn::Index() const noexcept {
  // The cached index is trusted only if the list still holds this column there. If the cache says
  // 3 and the column has moved to 2, items[3] is another column or past the end, so the search
  // runs and stores 2. Changes to the list therefore need not update the other columns.
  if (!fColumns) return -1;
  const auto& items = fColumns->Items();
  // Relaxed order is enough: the number publishes no other data, and a stale one fails the check
  // below and costs only a search.
  const int32_t i = fIndex.load(std::memory_order_relaxed);
  if (i >= 0 && i < static_cast<int32_t>(items.size()) && items[static_cast<size_t>(i)] == this)
    return i;
  RefreshIndex();
  return fIndex.load(std::memory_order_relaxed);
}

void TQZColumn::RefreshIndex() const noexcept {
  // The qualified name calls the search of TQZBaseCollection directly, without virtual dispatch.
  // Outside a collection the cache becomes -1.
  fIndex.store(fColumns ? fColumns->TQZBaseCollection::IndexOfItem(this) : -1,
               std::memory_order_relaxed);
}

// Expects a column already in its collection, since the index refresh at the end searches there. A
// null definition leaves the name and types as they are but still replaces the locale settings.
void TQZColumn::SetupColumn(IQZColumnInfo* definition,
                            const TQZSharedLocaleSettingsRef& localeSettings) {
  if (definition) {
    const std::string name = definition->get_Name();
    // An unnamed definition leaves the current name in place instead of blanking it.
    if (!name.empty()) SetName(name);
    SetDisplayName(definition->get_DisplayName());
    // This changes the described type only. fColumnDataType, which selects how cells are read and
    // stored, stays as the constructor set it, so the two can differ when AddColumn is given an
    // explicit class.
    StoreDataType(definition->get_DataType());
    StoreDataKind(definition->get_DataKind());
    StoreDefaultUsageType(definition->get_DefaultUsageType());
    StoreUsageType(definition->get_UsageType());
  }
  // Assigned even when null; Settings() then answers nil for the text conversions.
  fLocaleSettings = localeSettings;
  RefreshIndex();
}

// Answers in two stages: first from the types alone, without touching the cell or needing a data
// source, then by a trial read. A null cell can therefore give either answer: an integer column
// says True for dtString whatever the cell holds, while a string column with a null cell says
// False for dtInteger.
bool TQZColumn::CanConvertValue(int64_t row, TQZDataType dataType) {
  const TQZDataType own = ColumnDataType();
  switch (own) {
    case dtBoolean:
      return true;
    case dtDateTime:
    case dtFloat:
      if (dataType == own || dataType == dtString) return true;
      // Leaving the switch means undecided, not refused: a real column asked for dtInteger goes on
      // to the trial read below.
      break;
    case dtInteger:
      if (dataType != dtDateTime) return true;
      break;
    default:
      break;
  }
  if (dataType == dtNone || dataType == dtVariant) return true;
  // The value read is thrown away; only the answer counts. Errors other than EConvertError pass
  // through to the caller.
  try {
    switch (dataType) {
      case dtBoolean: {
        bool v;
        return GetValueAsBoolean(row, v);
      }
      case dtDateTime: {
        double v;
        return GetValueAsDateTime(row, v);
      }
      case dtFloat: {
        double v;
        return GetValueAsFloat(row, v);
      }
      case dtInteger: {
        int64_t v;
        return GetValueAsInteger(row, v);
      }
      case dtString: {
        std::string v;
        return GetValueAsString(row, v);
      }
      default:
        return true;
    }
  } catch (const EConvertError&) {
    return false;  // text a strict column refuses
  }
}

template <class F>
bool TQZColumn::ReadVariant(const Variant& v, F&& convert) const {
  // In a strict column convert runs unguarded so that its exception reaches the caller; otherwise
  // TryConvert turns the failure into False, which ReadAs reports as null.
  if (ParsesStrictly()) return convert(v);
  return TryConvert([&] { return convert(v); });
}

IQZDataSource* TQZColumn::CheckedDataSource() const {
  if (!fDataSource) CreateSenderError(this, SNoDataSetReference)->Raise();
  return fDataSource;
}

// Drops the uncounted pointers before the base class disposes. Afterwards Index() gives -1 and
// cell reads raise instead of following a pointer to a table that may be gone.
void TQZColumn::DoDispose() {
  fDataSource = nullptr;
  fColumns = nullptr;
  fLocaleSettings = nullptr;
  fIndex.store(-1, std::memory_order_relaxed);
  TQZImplements::DoDispose();
}

Ref<IQZColumns> TQZColumn::GetColumns() {
  return fColumns ? Ref<IQZColumns>(static_cast<IQZColumns*>(fColumns)) : nullptr;
}

int64_t TQZColumn::get_RowCount() { return CheckedDataSource()->get_RowCount(); }

// The plain getters fold failure into a default value, so a null cell and a stored False look the
// same here. Callers that must tell them apart use IsNull or the answer of the GetValueAs methods.
bool TQZColumn::AsBoolean(int64_t row) {
  bool v = false;
  return GetValueAsBoolean(row, v) && v;
}

double TQZColumn::AsDateTime(int64_t row) {
  double v = kNullFloat;
  return GetValueAsDateTime(row, v) ? v : kNullFloat;
}

double TQZColumn::AsFloat(int64_t row) {
  double v = kNullFloat;
  return GetValueAsFloat(row, v) ? v : kNullFloat;
}

int64_t TQZColumn::AsInteger(int64_t row) {
  int64_t v = 0;
  return GetValueAsInteger(row, v) ? v : 0;
}

std::string TQZColumn::AsString(int64_t row) {
  std::string v;
  return GetValueAsString(row, v) ? v : std::string();
}

Variant TQZColumn::AsVariant(int64_t row) {
  Variant v;
  // The answer can be ignored because ReadAs leaves Variant::Null() in v whenever it is False.
  ReadAs(row, v, Variant::Null(), VariantRead{});
  return v;
}

// Judges the stored cell, not a conversion: a string cell holding "abc" is not null although it
// fails to read as an integer. The data source is fetched first, so a detached column raises even
// when its type is dtNone.
bool TQZColumn::IsNull(int64_t row) {
  IQZDataSource* ds = CheckedDataSource();
  return ColumnDataType() == dtNone || ds->IsNull(row, Index());
}

// The getters: the own type from the data source; other types converted from it. Every path
// that answers false leaves the null value of its type in value.

template <class T, class Read>
bool TQZColumn::ReadAs(int64_t row, T& value, const T& null, const Read& read) {
  IQZDataSource* ds = CheckedDataSource();
  const int32_t col = Index();
  // Set before the data source is asked, so value already holds null if that call raises.
  value = null;
  bool ok = false;
  switch (ColumnDataType()) {
    case dtBoolean: {
      // Left uninitialized on purpose of the && below: b is used only after the data source has
      // answered True. The other cases work the same way.
      bool b;
      ok = ds->GetValueAsBoolean(row, col, b) && read.FromBoolean(b, value);
      break;
    }
    case dtDateTime: {
      double d;
      ok = ds->GetValueAsDateTime(row, col, d) && read.FromDateTime(d, value);
      break;
    }
    case dtFloat: {
      double d;
      ok = ds->GetValueAsFloat(row, col, d) && read.FromFloat(d, value);
      break;
    }
    case dtInteger: {
      int64_t i;
      ok = ds->GetValueAsInteger(row, col, i) && read.FromInteger(i, value);
      break;
    }
    case dtString: {
      std::string s;
      ok = ds->GetValueAsString(row, col, s) && read.FromString(std::move(s), value);
      break;
    }
    // A Variant cell has no separate null answer here; a null Variant goes to read.FromVariant
    // like any other value.
    case dtVariant:
      ok = ReadVariant(ds->AsVariant(row, col),
                       [&](const Variant& v) { return read.FromVariant(v, value); });
      break;
    default:
      break;
  }
  // A reader may have written to value before answering False, so null is put back.
  if (!ok) value = null;
  return ok;
}

// Settings and strictness are collected anew at each read. As ParsesStrictly is virtual, the same
// bad text raises in a TQZStringDataColumn and reads as null in a TQZStringColumn.
bool TQZColumn::GetValueAsBoolean(int64_t row, bool& value) {
  return ReadAs(row, value, false, BooleanRead{{Settings(), ParsesStrictly()}});
}

// Test the answer rather than comparing value with kNullFloat: a NaN is unequal even to itself.
bool TQZColumn::GetValueAsDateTime(int64_t row, double& value) {
  return ReadAs(row, value, kNullFloat, DateTimeRead{{Settings(), ParsesStrictly()}});
}

bool TQZColumn::GetValueAsFloat(int64_t row, double& value) {
  return ReadAs(row, value, kNullFloat, FloatRead{{Settings(), ParsesStrictly()}});
}

bool TQZColumn::GetValueAsInteger(int64_t row, int64_t& value) {
  return ReadAs(row, value, int64_t{0}, IntegerRead{{Settings(), ParsesStrictly()}});
}

bool TQZColumn::GetValueAsString(int64_t row, std::string& value) {
  return ReadAs(row, value, std::string(), StringRead{{Settings(), ParsesStrictly()}});
}

// ---------------------------------------------------------------------------------------
// TQZDataColumn

TQZDataColumns* TQZDataColumn::DataColumns() const noexcept {
  // Null both outside a collection and inside one that is not a TQZDataColumns.
  return dynamic_cast<TQZDataColumns*>(Columns());
}

// fDataSet is separate from the fDataSource used for reading and is set only by TQZDataColumns. A
// data column placed in a plain TQZColumns can read cells, but its setters raise here.
IQZCustomDataSet* TQZDataColumn::CheckedDataSet() const {
  if (!fDataSet) CreateSenderError(this, SNoDataSetReference)->Raise();
  return fDataSet;
}

void TQZDataColumn::DoDispose() {
  fDataSet = nullptr;
  TQZImplements::DoDispose();
}

Ref<IQZDataColumns> TQZDataColumn::GetDataColumns() {
  TQZDataColumns* c = DataColumns();
  return c ? Ref<IQZDataColumns>(static_cast<IQZDataColumns*>(c)) : nullptr;
}

// The setters: a value of the own type goes to the data set; any other is converted into the
// own type first (a failure raises before anything is stored).

void TQZDataColumn::RaiseNoConversionTarget(TQZDataType from) const {
  RaiseVarCastError(DataTypeToVarType(from), varNull);
}

// value.As...() is evaluated as an argument, hence completely before the data set's setter is
// entered. SetAsInteger(5) thus stores True in a Boolean column and "5" in a string column. A
// missing data set is reported before the missing target type of a dtNone column.
template <class Value>
void TQZDataColumn::StoreConverted(TQZDataType from, const Value& value) {
  IQZCustomDataSet* ds = CheckedDataSet();
  const int32_t col = Index();
  switch (ColumnDataType()) {
    case dtBoolean:
      ds->SetAsBoolean(col, value.AsBoolean());
      break;
    case dtDateTime:
      ds->SetAsDateTime(col, value.AsDateTime());
      break;
    case dtFloat:
      ds->SetAsFloat(col, value.AsFloat());
      break;
    case dtInteger:
      ds->SetAsInteger(col, value.AsInteger());
      break;
    case dtString:
      // AsString may return a temporary string; it lives until the call ends, so a setter that
      // wants the text longer must copy it.
      ds->SetAsString(col, value.AsString());
      break;
    case dtVariant:
      ds->SetAsVariant(col, value.AsVariant());
      break;
    default:
      RaiseNoConversionTarget(from);
  }
}

void TQZDataColumn::SetAsBoolean(bool value) {
  StoreConverted(dtBoolean, BooleanValue{value, Settings()});
}

void TQZDataColumn::SetAsDateTime(double value) {
  StoreConverted(dtDateTime, DateTimeValue{value, Settings()});
}

void TQZDataColumn::SetAsFloat(double value) {
  StoreConverted(dtFloat, FloatValue{value, Settings()});
}

void TQZDataColumn::SetAsInteger(int64_t value) { StoreConverted(dtInteger, IntegerValue{value}); }

void TQZDataColumn::SetAsString(std::string_view value) {
  StoreConverted(dtString, StringValue{value, Settings()});
}

// More lenient than the typed setters: on an integer column SetAsString("abc") raises, while a
// Variant holding "abc" clears the cell.
void TQZDataColumn::SetAsVariant(const Variant& value) {
  IQZCustomDataSet* ds = CheckedDataSet();
  const int32_t col = Index();
  const Variant& v = value.Deref();
  // Tested on the dereferenced value and before the type switch, so Null clears the cell whatever
  // the column's type, dtNone included.
  if (v.IsNullOrEmpty()) {
    ds->ClearValue(col);
    return;
  }
  // A value that does not convert into the own type clears the cell, as Null does; it converts
  // as a Variant cell reads.
  const TextRead text{Settings(), false};
  // The reader objects are the ones the getters use, but with strictness fixed to false, so even a
  // column that parses strictly clears the cell here.
  switch (ColumnDataType()) {
    case dtBoolean:
      StoreOrClear(ds, col, v, BooleanRead{text}, &IQZCustomDataSet::SetAsBoolean);
      break;
    case dtDateTime:
      StoreOrClear(ds, col, v, DateTimeRead{text}, &IQZCustomDataSet::SetAsDateTime);
      break;
    case dtFloat:
      StoreOrClear(ds, col, v, FloatRead{text}, &IQZCustomDataSet::SetAsFloat);
      break;
    case dtInteger:
      StoreOrClear(ds, col, v, IntegerRead{text}, &IQZCustomDataSet::SetAsInteger);
      break;
    case dtString:
      StoreOrClear(ds, col, v, StringRead{text}, &IQZCustomDataSet::SetAsString);
      break;
    case dtVariant:
      // Stores the dereferenced value, so the data set is not handed a reference to the caller's
      // variable.
      ds->SetAsVariant(col, v);
      break;
    default:
      RaiseVarCastError(v.ValueType(), varNull);
  }
}

// Does not look at the column's type, so it works for a dtNone column too.
void TQZDataColumn::ClearValue() { CheckedDataSet()->ClearValue(Index()); }

// ---------------------------------------------------------------------------------------
// TQZColumns

TQZColumns::TQZColumns(IQZDataSource* dataSource, TQZItemClass itemClass) noexcept
    : TQZForward(ObjectOfIntf(dataSource), itemClass), fDataSource(dataSource) {}

TQZColumnClass TQZColumns::ColumnClassFor(TQZDataType dataType) const {
  return ColumnClassOfType<TQZBooleanColumn, TQZDateTimeColumn, TQZFloatColumn, TQZIntegerColumn,
                           TQZStringColumn, TQZVariantColumn, TQZNoneColumn>(dataType);
}

// The new object is built with this collection as its argument, after the class check, so a
// refused class creates nothing. ItemBaseClass is virtual: a TQZDataColumns refuses
// TQZFloatColumn, while a plain TQZColumns accepts TQZFloatDataColumn.
TQZColumn* TQZColumns::AddColumn(TQZDataType dataType, TQZColumnClass columnClass) {
  if (!columnClass) columnClass = ColumnClassFor(dataType);
  if (!columnClass.InheritsFrom(ItemBaseClass().Class()))
    CreateSenderError(this, SInvalidItemClass)->Raise();
  return static_cast<TQZColumn*>(columnClass.Create(this));
}

// Adds first and sets up second, because SetupColumn looks up the index in the collection. Without
// a definition the column is asked for as dtNone.
TQZColumn* TQZColumns::AddColumnFromDef(IQZColumnInfo* definition,
                                        const TQZSharedLocaleSettingsRef& localeSettings,
                                        TQZColumnClass columnClass) {
  TQZColumn* column = AddColumn(definition ? definition->get_DataType() : dtNone, columnClass);
  column->SetupColumn(definition, localeSettings);
  return column;
}

Ref<IQZDataSource> TQZColumns::get_DataSource() { return Ref<IQZDataSource>(fDataSource); }

Ref<IQZColumn> TQZColumns::ColumnAt(int32_t index) {
  return Ref<IQZColumn>(static_cast<IQZColumn*>(Column(index)));
}

Ref<IQZColumn> TQZColumns::FindColumn(std::string_view name) {
  // The cast also accepts the null of a name that is not found, so both cases end in a nil result.
  auto* c = dynamic_cast<TQZColumn*>(FindItemByNameInternal(name));
  return c ? Ref<IQZColumn>(static_cast<IQZColumn*>(c)) : nullptr;
}

Ref<IQZColumn> TQZColumns::ColumnByName(std::string_view name) {
  // Needs no null test because GetItemByName raises for an unknown name.
  return Ref<IQZColumn>(static_cast<IQZColumn*>(static_cast<TQZColumn*>(GetItemByName(name))));
}

int64_t TQZColumns::get_RowCount() {
  if (!fDataSource) CreateSenderError(this, SNoDataSetReference)->Raise();
  return fDataSource->get_RowCount();
}

// The one place where a column gains or loses its table. Other actions are only passed on, and so
// are items that are not a TQZColumn.
void TQZColumns::Notify(TQZBaseCollectionItem* item, TCollectionNotification action) {
  if (auto* c = RememberedCast<TQZColumn>(item)) {
    if (action == cnAdded) {
      // Must come before RefreshIndex, which searches fColumns and would store -1 without it.
      c->fColumns = this;
      c->fDataSource = fDataSource;
      c->RefreshIndex();
    } else if (action == cnExtracting) {
      c->fColumns = nullptr;
      c->fDataSource = nullptr;
      // The settings go as well, so a column moved to another collection needs SetupColumn again
      // to get them back.
      c->fLocaleSettings = nullptr;
      c->fIndex.store(-1, std::memory_order_relaxed);
    }
  }
  TQZImplements::Notify(item, action);
}

// The table pointer is cleared only after the base class has disposed, so code run by that step
// still finds it.
void TQZColumns::DoDispose() {
  TQZImplements::DoDispose();
  fDataSource = nullptr;
}

// ---------------------------------------------------------------------------------------
// TQZDataColumns

TQZDataColumns::TQZDataColumns(IQZCustomDataSet* dataSet, TQZItemClass itemClass) noexcept
    : TQZForward(dataSet, itemClass), fDataSet(dataSet) {}

TQZColumnClass TQZDataColumns::ColumnClassFor(TQZDataType dataType) const {
  return DataColumnClassFor(dataType);
}

// Static, so the class for a type can be had without a collection; the virtual ColumnClassFor
// forwards here, which is how the inherited AddColumn comes to create data columns.
TQZColumnClass TQZDataColumns::DataColumnClassFor(TQZDataType dataType) {
  return ColumnClassOfType<TQZBooleanDataColumn, TQZDateTimeDataColumn, TQZFloatDataColumn,
                           TQZIntegerDataColumn, TQZStringDataColumn, TQZVariantDataColumn,
                           TQZNoneDataColumn>(dataType);
}

Ref<IQZDataColumn> TQZDataColumns::DataColumnAt(int32_t index) {
  return Ref<IQZDataColumn>(static_cast<IQZDataColumn*>(DataColumn(index)));
}

// Also nil when the item found is not a data column.
Ref<IQZDataColumn> TQZDataColumns::FindDataColumn(std::string_view name) {
  auto* c = dynamic_cast<TQZDataColumn*>(FindItemByNameInternal(name));
  return c ? Ref<IQZDataColumn>(static_cast<IQZDataColumn*>(c)) : nullptr;
}

Ref<IQZDataColumn> TQZDataColumns::DataColumnByName(std::string_view name) {
  return Ref<IQZDataColumn>(
      static_cast<IQZDataColumn*>(static_cast<TQZDataColumn*>(GetItemByName(name))));
}

Ref<IQZCustomDataSet> TQZDataColumns::get_DataSet() { return Ref<IQZCustomDataSet>(fDataSet); }

// Handles only the writable table's pointer. The collection, data source, index and locale
// settings are left to TQZColumns::Notify, so the call at the end must stay or the column could
// not read.
void TQZDataColumns::Notify(TQZBaseCollectionItem* item, TCollectionNotification action) {
  if (auto* c = RememberedCast<TQZDataColumn>(item)) {
    if (action == cnAdded)
      c->fDataSet = fDataSet;
    else if (action == cnExtracting)
      c->fDataSet = nullptr;
  }
  TQZImplements::Notify(item, action);
}

// As in TQZColumns, the base class disposes while the data set pointer is still set.
void TQZDataColumns::DoDispose() {
  TQZImplements::DoDispose();
  fDataSet = nullptr;
}

}  // namespace qz
