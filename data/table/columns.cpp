#include "data/table/columns.h"

#include <cmath>
#include <limits>

#include "core/errors/except_utils.h"
#include "core/platform/sysutils.h"
#include "core/text/number_text.h"
#include "core/values/value_convert.h"

namespace qz {

namespace {

TQZObject* ObjectOfIntf(IUnknown* intf) noexcept {
  return intf ? dynamic_cast<TQZObject*>(intf) : nullptr;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// convert(), with a value it cannot convert (a text that does not parse, a number out of
// range, an impossible cast) answering false instead of raising.
template <class F>
bool TryConvert(F&& convert) {
  try {
    return convert();
  } catch (const EConvertError&) {
    return false;
  } catch (const EVariantError&) {
    return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZColumn

int32_t TQZColumn::Index() const noexcept {
  if (!fColumns) return -1;
  const auto& items = fColumns->Items();
  const int32_t i = fIndex.load(std::memory_order_relaxed);
  if (i >= 0 && i < static_cast<int32_t>(items.size()) && items[static_cast<size_t>(i)] == this)
    return i;
  RefreshIndex();
  return fIndex.load(std::memory_order_relaxed);
}

void TQZColumn::RefreshIndex() const noexcept {
  fIndex.store(fColumns ? fColumns->TQZBaseCollection::IndexOfItem(this) : -1,
               std::memory_order_relaxed);
}

void TQZColumn::SetupColumn(IQZColumnInfo* definition,
                            const TQZSharedLocaleSettingsRef& localeSettings) {
  if (definition) {
    const std::string name = definition->get_Name();
    if (!name.empty()) SetName(name);
    SetDisplayName(definition->get_DisplayName());
    StoreDataType(definition->get_DataType());
    StoreDataKind(definition->get_DataKind());
    StoreDefaultUsageType(definition->get_DefaultUsageType());
    StoreUsageType(definition->get_UsageType());
  }
  fLocaleSettings = localeSettings;
  RefreshIndex();
}

bool TQZColumn::CanConvertValue(int64_t row, TQZDataType dataType) {
  const TQZDataType own = ColumnDataType();
  switch (own) {
    case dtBoolean:
      return true;
    case dtDateTime:
    case dtFloat:
      if (dataType == own || dataType == dtString) return true;
      break;
    case dtInteger:
      if (dataType != dtDateTime) return true;
      break;
    default:
      break;
  }
  if (dataType == dtNone || dataType == dtVariant) return true;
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
  if (ParsesStrictly()) return convert(v);
  return TryConvert([&] { return convert(v); });
}

IQZDataSource* TQZColumn::CheckedDataSource() const {
  if (!fDataSource) CreateSenderError(this, SNoDataSetReference)->Raise();
  return fDataSource;
}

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

bool TQZColumn::AsBoolean(int64_t row) {
  bool v = false;
  return GetValueAsBoolean(row, v) && v;
}

double TQZColumn::AsDateTime(int64_t row) {
  double v = kNaN;
  return GetValueAsDateTime(row, v) ? v : kNaN;
}

double TQZColumn::AsFloat(int64_t row) {
  double v = kNaN;
  return GetValueAsFloat(row, v) ? v : kNaN;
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
  IQZDataSource* ds = CheckedDataSource();
  const int32_t col = Index();
  switch (ColumnDataType()) {
    case dtBoolean: {
      bool v;
      return ds->GetValueAsBoolean(row, col, v) ? Variant(v) : Variant::Null();
    }
    case dtDateTime: {
      double v;
      return ds->GetValueAsDateTime(row, col, v) ? Variant::Date(v) : Variant::Null();
    }
    case dtFloat: {
      double v;
      return ds->GetValueAsFloat(row, col, v) ? Variant(v) : Variant::Null();
    }
    case dtInteger: {
      int64_t v;
      return ds->GetValueAsInteger(row, col, v) ? Variant(v) : Variant::Null();
    }
    case dtString: {
      std::string v;
      return ds->GetValueAsString(row, col, v) ? Variant(std::move(v)) : Variant::Null();
    }
    case dtVariant:
      return ds->AsVariant(row, col);
    default:
      return Variant::Null();
  }
}

bool TQZColumn::IsNull(int64_t row) {
  IQZDataSource* ds = CheckedDataSource();
  return ColumnDataType() == dtNone || ds->IsNull(row, Index());
}

// The getters: the own type from the data source; other types converted from it. Every path
// that answers false leaves the null value of its type in value.

bool TQZColumn::GetValueAsBoolean(int64_t row, bool& value) {
  IQZDataSource* ds = CheckedDataSource();
  const int32_t col = Index();
  value = false;
  bool ok = false;
  switch (ColumnDataType()) {
    case dtBoolean:
      ok = ds->GetValueAsBoolean(row, col, value);
      break;
    case dtDateTime: {
      double d;
      ok = ds->GetValueAsDateTime(row, col, d) && TryDateTimeToBoolean(d, value);
      break;
    }
    case dtFloat: {
      double d;
      ok = ds->GetValueAsFloat(row, col, d) && TryFloatToBoolean(d, value);
      break;
    }
    case dtInteger: {
      int64_t i;
      ok = ds->GetValueAsInteger(row, col, i);
      if (ok) value = i != 0;
      break;
    }
    case dtString: {
      std::string s;
      if (!ds->GetValueAsString(row, col, s)) break;
      if (ParsesStrictly()) {
        value = StrToBool(s, Settings());
        ok = true;
      } else {
        ok = TryStrToBool(s, value, Settings());
      }
      break;
    }
    case dtVariant:
      ok = ReadVariant(ds->AsVariant(row, col),
                       [&](const Variant& v) { return TryVarToBoolean(v, value, Settings()); });
      break;
    default:
      break;
  }
  if (!ok) value = false;
  return ok;
}

bool TQZColumn::GetValueAsDateTime(int64_t row, double& value) {
  IQZDataSource* ds = CheckedDataSource();
  const int32_t col = Index();
  value = kNaN;
  bool ok = false;
  switch (ColumnDataType()) {
    case dtBoolean: {
      bool b;
      ok = ds->GetValueAsBoolean(row, col, b);
      if (ok) value = b ? 1 : 0;
      break;
    }
    case dtDateTime:
      ok = ds->GetValueAsDateTime(row, col, value);
      break;
    case dtFloat: {
      double d;
      ok = ds->GetValueAsFloat(row, col, d) && !std::isnan(d) && TryFloatToDateTime(d, value);
      break;
    }
    case dtInteger: {
      int64_t i;
      // Every integer outside the date range stays outside it as a real.
      ok = ds->GetValueAsInteger(row, col, i) && TryFloatToDateTime(static_cast<double>(i), value);
      break;
    }
    case dtString: {
      std::string s;
      if (!ds->GetValueAsString(row, col, s)) break;
      if (ParsesStrictly()) {
        value = StrToDateTimeFmt(s, FormatPart(Settings()));
        ok = true;
      } else {
        ok = TryStrToDateTimeFmt(s, value, FormatPart(Settings()));
      }
      break;
    }
    case dtVariant:
      // A number outside the date range reads as null, as from a real column.
      ok = ReadVariant(ds->AsVariant(row, col), [&](const Variant& v) {
        return TryVarToDateTime(v, value, Settings()) && TryFloatToDateTime(value, value);
      });
      break;
    default:
      break;
  }
  if (!ok) value = kNaN;
  return ok;
}

bool TQZColumn::GetValueAsFloat(int64_t row, double& value) {
  IQZDataSource* ds = CheckedDataSource();
  const int32_t col = Index();
  value = kNaN;
  bool ok = false;
  switch (ColumnDataType()) {
    case dtBoolean: {
      bool b;
      ok = ds->GetValueAsBoolean(row, col, b);
      if (ok) value = b ? 1 : 0;
      break;
    }
    case dtDateTime:
      ok = ds->GetValueAsDateTime(row, col, value);
      break;
    case dtFloat:
      ok = ds->GetValueAsFloat(row, col, value);
      break;
    case dtInteger: {
      int64_t i;
      ok = ds->GetValueAsInteger(row, col, i);
      if (ok) value = Int64ToFloat(i, true);
      break;
    }
    case dtString: {
      std::string s;
      if (!ds->GetValueAsString(row, col, s)) break;
      if (ParsesStrictly()) {
        value = StrToFloatFmt(s, FormatPart(Settings()));
        ok = true;
      } else {
        ok = TryStrToFloatFmt(s, value, FormatPart(Settings()));
      }
      break;
    }
    case dtVariant:
      ok = ReadVariant(ds->AsVariant(row, col),
                       [&](const Variant& v) { return TryVarToFloat(v, value, Settings()); });
      break;
    default:
      break;
  }
  if (!ok) value = kNaN;
  return ok;
}

bool TQZColumn::GetValueAsInteger(int64_t row, int64_t& value) {
  IQZDataSource* ds = CheckedDataSource();
  const int32_t col = Index();
  value = 0;
  bool ok = false;
  switch (ColumnDataType()) {
    case dtBoolean: {
      bool b;
      ok = ds->GetValueAsBoolean(row, col, b);
      if (ok) value = b ? 1 : 0;
      break;
    }
    case dtDateTime: {
      double d;
      ok = ds->GetValueAsDateTime(row, col, d) && TryFloatToInt64(d, value);
      break;
    }
    case dtFloat: {
      double d;
      ok = ds->GetValueAsFloat(row, col, d) && TryFloatToInt64(d, value);
      break;
    }
    case dtInteger:
      ok = ds->GetValueAsInteger(row, col, value);
      break;
    case dtString: {
      std::string s;
      if (!ds->GetValueAsString(row, col, s)) break;
      // The whole 64-bit range, strict or not.
      if (ParsesStrictly()) {
        value = StrToInt64(s);
        ok = true;
      } else {
        ok = TryStrToInt64(s, value);
      }
      break;
    }
    case dtVariant:
      ok = ReadVariant(ds->AsVariant(row, col),
                       [&](const Variant& v) { return TryVarToInt64(v, value, Settings()); });
      break;
    default:
      break;
  }
  if (!ok) value = 0;
  return ok;
}

bool TQZColumn::GetValueAsString(int64_t row, std::string& value) {
  IQZDataSource* ds = CheckedDataSource();
  const int32_t col = Index();
  value.clear();
  bool ok = false;
  switch (ColumnDataType()) {
    case dtBoolean: {
      bool b;
      ok = ds->GetValueAsBoolean(row, col, b);
      if (ok) value = BoolToStr(b, Settings());
      break;
    }
    case dtDateTime: {
      double d;
      ok = ds->GetValueAsDateTime(row, col, d);
      if (ok) value = DateTimeToStr(d, FormatPart(Settings()));
      break;
    }
    case dtFloat: {
      double d;
      ok = ds->GetValueAsFloat(row, col, d);
      if (ok) value = FloatToStr(d, FormatPart(Settings()));
      break;
    }
    case dtInteger: {
      int64_t i;
      ok = ds->GetValueAsInteger(row, col, i);
      if (ok) value = IntToStr(i);
      break;
    }
    case dtString:
      ok = ds->GetValueAsString(row, col, value);
      break;
    case dtVariant:
      ok = ReadVariant(ds->AsVariant(row, col),
                       [&](const Variant& v) { return TryVarToStr(v, value, Settings()); });
      break;
    default:
      break;
  }
  if (!ok) value.clear();
  return ok;
}

// ---------------------------------------------------------------------------------------
// TQZDataColumn

TQZDataColumns* TQZDataColumn::DataColumns() const noexcept {
  return dynamic_cast<TQZDataColumns*>(Columns());
}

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

void TQZDataColumn::SetAsBoolean(bool value) {
  IQZCustomDataSet* ds = CheckedDataSet();
  const int32_t col = Index();
  switch (ColumnDataType()) {
    case dtBoolean:
      ds->SetAsBoolean(col, value);
      break;
    case dtDateTime:
      ds->SetAsDateTime(col, value ? 1 : 0);
      break;
    case dtFloat:
      ds->SetAsFloat(col, value ? 1 : 0);
      break;
    case dtInteger:
      ds->SetAsInteger(col, value ? 1 : 0);
      break;
    case dtString:
      ds->SetAsString(col, BoolToStr(value, Settings()));
      break;
    case dtVariant:
      ds->SetAsVariant(col, Variant(value));
      break;
    default:
      RaiseNoConversionTarget(dtBoolean);
  }
}

void TQZDataColumn::SetAsDateTime(double value) {
  IQZCustomDataSet* ds = CheckedDataSet();
  const int32_t col = Index();
  switch (ColumnDataType()) {
    case dtBoolean:
      ds->SetAsBoolean(col, DateTimeToBoolean(value));
      break;
    case dtDateTime:
      ds->SetAsDateTime(col, value);
      break;
    case dtFloat:
      ds->SetAsFloat(col, value);
      break;
    case dtInteger:
      ds->SetAsInteger(col, DateTimeToInt64(value));
      break;
    case dtString:
      ds->SetAsString(col, DateTimeToStr(value, FormatPart(Settings())));
      break;
    case dtVariant:
      ds->SetAsVariant(col, Variant::Date(value));
      break;
    default:
      RaiseNoConversionTarget(dtDateTime);
  }
}

void TQZDataColumn::SetAsFloat(double value) {
  IQZCustomDataSet* ds = CheckedDataSet();
  const int32_t col = Index();
  switch (ColumnDataType()) {
    case dtBoolean:
      ds->SetAsBoolean(col, FloatToBoolean(value));
      break;
    case dtDateTime:
      ds->SetAsDateTime(col, FloatToDateTime(value));
      break;
    case dtFloat:
      ds->SetAsFloat(col, value);
      break;
    case dtInteger:
      ds->SetAsInteger(col, FloatToInt64(value));
      break;
    case dtString:
      ds->SetAsString(col, FloatToStr(value, FormatPart(Settings())));
      break;
    case dtVariant:
      ds->SetAsVariant(col, Variant(value));
      break;
    default:
      RaiseNoConversionTarget(dtFloat);
  }
}

void TQZDataColumn::SetAsInteger(int64_t value) {
  IQZCustomDataSet* ds = CheckedDataSet();
  const int32_t col = Index();
  switch (ColumnDataType()) {
    case dtBoolean:
      ds->SetAsBoolean(col, value != 0);
      break;
    case dtDateTime:
      ds->SetAsDateTime(col, Int64ToDateTime(value));
      break;
    case dtFloat:
      ds->SetAsFloat(col, Int64ToFloat(value, true));
      break;
    case dtInteger:
      ds->SetAsInteger(col, value);
      break;
    case dtString:
      ds->SetAsString(col, IntToStr(value));
      break;
    case dtVariant:
      ds->SetAsVariant(col, Variant(value));
      break;
    default:
      RaiseNoConversionTarget(dtInteger);
  }
}

void TQZDataColumn::SetAsString(std::string_view value) {
  IQZCustomDataSet* ds = CheckedDataSet();
  const int32_t col = Index();
  switch (ColumnDataType()) {
    case dtBoolean:
      ds->SetAsBoolean(col, StrToBool(value, Settings()));
      break;
    case dtDateTime:
      ds->SetAsDateTime(col, StrToDateTimeFmt(value, FormatPart(Settings())));
      break;
    case dtFloat:
      ds->SetAsFloat(col, StrToFloatFmt(value, FormatPart(Settings())));
      break;
    // The whole 64-bit range, as the integer read of a string and SetAsVariant take it.
    case dtInteger:
      ds->SetAsInteger(col, StrToInt64(value));
      break;
    case dtString:
      ds->SetAsString(col, value);
      break;
    case dtVariant:
      ds->SetAsVariant(col, Variant(std::string(value)));
      break;
    default:
      RaiseNoConversionTarget(dtString);
  }
}

void TQZDataColumn::SetAsVariant(const Variant& value) {
  IQZCustomDataSet* ds = CheckedDataSet();
  const int32_t col = Index();
  const Variant& v = value.Deref();
  if (v.IsNullOrEmpty()) {
    ds->ClearValue(col);
    return;
  }
  // A value that does not convert into the own type clears the cell, as Null does.
  const TQZLocaleSettings* ls = Settings();
  switch (ColumnDataType()) {
    case dtBoolean: {
      bool b;
      if (TryConvert([&] { return TryVarToBoolean(v, b, ls); }))
        ds->SetAsBoolean(col, b);
      else
        ds->ClearValue(col);
      break;
    }
    case dtDateTime: {
      // A number outside the date range is no date.
      double d;
      if (TryConvert([&] { return TryVarToDateTime(v, d, ls) && TryFloatToDateTime(d, d); }))
        ds->SetAsDateTime(col, d);
      else
        ds->ClearValue(col);
      break;
    }
    case dtFloat: {
      double d;
      if (TryConvert([&] { return TryVarToFloat(v, d, ls); }))
        ds->SetAsFloat(col, d);
      else
        ds->ClearValue(col);
      break;
    }
    case dtInteger: {
      int64_t i;
      if (TryConvert([&] { return TryVarToInt64(v, i, ls); }))
        ds->SetAsInteger(col, i);
      else
        ds->ClearValue(col);
      break;
    }
    case dtString: {
      std::string s;
      if (TryConvert([&] { return TryVarToStr(v, s, ls); }))
        ds->SetAsString(col, s);
      else
        ds->ClearValue(col);
      break;
    }
    case dtVariant:
      ds->SetAsVariant(col, v);
      break;
    default:
      RaiseVarCastError(v.ValueType(), varNull);
  }
}

void TQZDataColumn::ClearValue() { CheckedDataSet()->ClearValue(Index()); }

// ---------------------------------------------------------------------------------------
// TQZColumns

TQZColumns::TQZColumns(IQZDataSource* dataSource, TQZItemClass itemClass) noexcept
    : TQZImplements(ObjectOfIntf(dataSource), itemClass), fDataSource(dataSource) {}

TQZColumnClass TQZColumns::ColumnClassFor(TQZDataType dataType) const {
  switch (dataType) {
    case dtBoolean:
      return ItemClassOf<TQZBooleanColumn>();
    case dtDateTime:
      return ItemClassOf<TQZDateTimeColumn>();
    case dtFloat:
      return ItemClassOf<TQZFloatColumn>();
    case dtInteger:
      return ItemClassOf<TQZIntegerColumn>();
    case dtString:
      return ItemClassOf<TQZStringColumn>();
    case dtVariant:
      return ItemClassOf<TQZVariantColumn>();
    default:
      return ItemClassOf<TQZNoneColumn>();
  }
}

TQZColumn* TQZColumns::AddColumn(TQZDataType dataType, TQZColumnClass columnClass) {
  if (!columnClass) columnClass = ColumnClassFor(dataType);
  if (!columnClass.InheritsFrom(ItemBaseClass().Class()))
    CreateSenderError(this, SInvalidItemClass)->Raise();
  return static_cast<TQZColumn*>(columnClass.Create(this));
}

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
  auto* c = dynamic_cast<TQZColumn*>(FindItemByNameInternal(name));
  return c ? Ref<IQZColumn>(static_cast<IQZColumn*>(c)) : nullptr;
}

Ref<IQZColumn> TQZColumns::ColumnByName(std::string_view name) {
  return Ref<IQZColumn>(static_cast<IQZColumn*>(static_cast<TQZColumn*>(GetItemByName(name))));
}

int64_t TQZColumns::get_RowCount() {
  if (!fDataSource) CreateSenderError(this, SNoDataSetReference)->Raise();
  return fDataSource->get_RowCount();
}

void TQZColumns::Notify(TQZBaseCollectionItem* item, TCollectionNotification action) {
  if (auto* c = dynamic_cast<TQZColumn*>(item)) {
    if (action == cnAdded) {
      c->fColumns = this;
      c->fDataSource = fDataSource;
      c->RefreshIndex();
    } else if (action == cnExtracting) {
      c->fColumns = nullptr;
      c->fDataSource = nullptr;
      c->fLocaleSettings = nullptr;
      c->fIndex.store(-1, std::memory_order_relaxed);
    }
  }
  TQZImplements::Notify(item, action);
}

void TQZColumns::DoDispose() {
  TQZImplements::DoDispose();
  fDataSource = nullptr;
}

// ---------------------------------------------------------------------------------------
// TQZDataColumns

TQZDataColumns::TQZDataColumns(IQZCustomDataSet* dataSet, TQZItemClass itemClass) noexcept
    : TQZImplements(dataSet, itemClass), fDataSet(dataSet) {}

TQZColumnClass TQZDataColumns::ColumnClassFor(TQZDataType dataType) const {
  switch (dataType) {
    case dtBoolean:
      return ItemClassOf<TQZBooleanDataColumn>();
    case dtDateTime:
      return ItemClassOf<TQZDateTimeDataColumn>();
    case dtFloat:
      return ItemClassOf<TQZFloatDataColumn>();
    case dtInteger:
      return ItemClassOf<TQZIntegerDataColumn>();
    case dtString:
      return ItemClassOf<TQZStringDataColumn>();
    case dtVariant:
      return ItemClassOf<TQZVariantDataColumn>();
    default:
      return ItemClassOf<TQZNoneDataColumn>();
  }
}

Ref<IQZDataColumn> TQZDataColumns::DataColumnAt(int32_t index) {
  return Ref<IQZDataColumn>(static_cast<IQZDataColumn*>(DataColumn(index)));
}

Ref<IQZDataColumn> TQZDataColumns::FindDataColumn(std::string_view name) {
  auto* c = dynamic_cast<TQZDataColumn*>(FindItemByNameInternal(name));
  return c ? Ref<IQZDataColumn>(static_cast<IQZDataColumn*>(c)) : nullptr;
}

Ref<IQZDataColumn> TQZDataColumns::DataColumnByName(std::string_view name) {
  return Ref<IQZDataColumn>(
      static_cast<IQZDataColumn*>(static_cast<TQZDataColumn*>(GetItemByName(name))));
}

Ref<IQZCustomDataSet> TQZDataColumns::get_DataSet() { return Ref<IQZCustomDataSet>(fDataSet); }

void TQZDataColumns::Notify(TQZBaseCollectionItem* item, TCollectionNotification action) {
  if (auto* c = dynamic_cast<TQZDataColumn*>(item)) {
    if (action == cnAdded)
      c->fDataSet = fDataSet;
    else if (action == cnExtracting)
      c->fDataSet = nullptr;
  }
  TQZImplements::Notify(item, action);
}

void TQZDataColumns::DoDispose() {
  TQZImplements::DoDispose();
  fDataSet = nullptr;
}

}  // namespace qz
