#include "data/table/columns.h"

#include <cmath>
#include <limits>

#include "core/errors/except_utils.h"

namespace qz {

namespace {

TQZObject* ObjectOfIntf(IUnknown* intf) noexcept {
  return intf ? dynamic_cast<TQZObject*>(intf) : nullptr;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZColumn

int32_t TQZColumn::Index() const noexcept {
  if (!fColumns) return -1;
  const auto& items = fColumns->Items();
  if (fIndex < 0 || fIndex >= static_cast<int32_t>(items.size()) ||
      items[static_cast<size_t>(fIndex)] != this)
    RefreshIndex();
  return fIndex;
}

void TQZColumn::RefreshIndex() const noexcept {
  fIndex = fColumns ? fColumns->TQZBaseCollection::IndexOfItem(this) : -1;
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

bool TQZColumn::CanConvertValue(int64_t /*row*/, TQZDataType /*dataType*/) { return true; }

IQZDataSource* TQZColumn::CheckedDataSource() const {
  if (!fDataSource) CreateSenderError(this, SNoDataSetReference)->Raise();
  return fDataSource;
}

void TQZColumn::DoDispose() {
  fDataSource = nullptr;
  fColumns = nullptr;
  fLocaleSettings = nullptr;
  fIndex = -1;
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

Variant TQZColumn::AsVariant(int64_t row) { return CheckedDataSource()->AsVariant(row, Index()); }

bool TQZColumn::IsNull(int64_t row) { return CheckedDataSource()->IsNull(row, Index()); }

bool TQZColumn::GetValueAsBoolean(int64_t row, bool& value) {
  return CheckedDataSource()->GetValueAsBoolean(row, Index(), value);
}

bool TQZColumn::GetValueAsDateTime(int64_t row, double& value) {
  return CheckedDataSource()->GetValueAsDateTime(row, Index(), value);
}

bool TQZColumn::GetValueAsFloat(int64_t row, double& value) {
  return CheckedDataSource()->GetValueAsFloat(row, Index(), value);
}

bool TQZColumn::GetValueAsInteger(int64_t row, int64_t& value) {
  return CheckedDataSource()->GetValueAsInteger(row, Index(), value);
}

bool TQZColumn::GetValueAsString(int64_t row, std::string& value) {
  return CheckedDataSource()->GetValueAsString(row, Index(), value);
}

bool TQZNoneColumn::IsNull(int64_t /*row*/) { return true; }
bool TQZBooleanColumn::CanConvertValue(int64_t /*row*/, TQZDataType /*dataType*/) { return true; }
bool TQZDateTimeColumn::CanConvertValue(int64_t row, TQZDataType dataType) {
  return TQZColumn::CanConvertValue(row, dataType);
}
bool TQZFloatColumn::CanConvertValue(int64_t row, TQZDataType dataType) {
  return TQZColumn::CanConvertValue(row, dataType);
}
bool TQZIntegerColumn::CanConvertValue(int64_t row, TQZDataType dataType) {
  return TQZColumn::CanConvertValue(row, dataType);
}
bool TQZNoneDataColumn::IsNull(int64_t /*row*/) { return true; }
bool TQZBooleanDataColumn::CanConvertValue(int64_t /*row*/, TQZDataType /*dataType*/) {
  return true;
}
bool TQZDateTimeDataColumn::CanConvertValue(int64_t row, TQZDataType dataType) {
  return TQZColumn::CanConvertValue(row, dataType);
}
bool TQZFloatDataColumn::CanConvertValue(int64_t row, TQZDataType dataType) {
  return TQZColumn::CanConvertValue(row, dataType);
}
bool TQZIntegerDataColumn::CanConvertValue(int64_t row, TQZDataType dataType) {
  return TQZColumn::CanConvertValue(row, dataType);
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

void TQZDataColumn::SetAsBoolean(bool value) { CheckedDataSet()->SetAsBoolean(Index(), value); }
void TQZDataColumn::SetAsDateTime(double value) { CheckedDataSet()->SetAsDateTime(Index(), value); }
void TQZDataColumn::SetAsFloat(double value) { CheckedDataSet()->SetAsFloat(Index(), value); }
void TQZDataColumn::SetAsInteger(int64_t value) { CheckedDataSet()->SetAsInteger(Index(), value); }
void TQZDataColumn::SetAsString(std::string_view value) {
  CheckedDataSet()->SetAsString(Index(), value);
}
void TQZDataColumn::SetAsVariant(const Variant& value) {
  CheckedDataSet()->SetAsVariant(Index(), value);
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
      c->fIndex = -1;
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

void RegisterColumns() {}

}  // namespace qz
