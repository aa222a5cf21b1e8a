#include "views/table/browse_columns.h"

#include <utility>

#include "config/published_props.h"
#include "core/text/locale_format.h"
#include "core/text/number_text.h"
#include "data/extensions/display_format_extension.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZBrowseColumnItem

TQZBrowseColumnCollection* TQZBrowseColumnItem::Columns() const {
  return dynamic_cast<TQZBrowseColumnCollection*>(CustomCollection());
}

void TQZBrowseColumnItem::SetDataType(TQZDataType value) {
  if (fDataType == value) return;
  fDataType = value;
  Changed();
}

void TQZBrowseColumnItem::SetDisplayFormat(std::string_view value) {
  fFormatFromColumnDef = false;
  if (fDisplayFormat == value) return;
  fDisplayFormat = std::string(value);
  Changed();
}

void TQZBrowseColumnItem::SetInDetail(bool value) {
  if (fInDetail == value) return;
  fInDetail = value;
  Changed();
}

void TQZBrowseColumnItem::SetInGrid(bool value) {
  if (fInGrid == value) return;
  fInGrid = value;
  Changed();
}

void TQZBrowseColumnItem::SetUseCustomFormat(bool value) {
  if (fUseCustomFormat == value) return;
  fUseCustomFormat = value;
  Changed();
}

void TQZBrowseColumnItem::SetWidth(int32_t value) {
  if (fWidth == value) return;
  fWidth = value;
  Changed();
}

void TQZBrowseColumnItem::SetLocked(bool value) {
  if (fLocked == value) return;
  fLocked = value;
  Changed();
}

void TQZBrowseColumnItem::SetSourceColumnIndex(int32_t value) {
  if (fSourceColumnIndex == value) return;
  fSourceColumnIndex = value;
  if (TQZBrowseColumnCollection* owner = Columns()) owner->MarkSourceIndexMapStale();
}

void TQZBrowseColumnItem::TakeColumnFormat(IQZColumnInfo* column) {
  Ref<IQZExtensions> extensions = column ? column->get_Extensions() : nullptr;
  const std::string format = DisplayFormatOf(extensions.get());
  SetDisplayFormat(format);
  fFormatFromColumnDef = !format.empty();
}

void TQZBrowseColumnItem::AssignFromColumn(IQZColumnInfo* column) {
  TQZCustomCollection* owner = CustomCollection();
  if (owner) owner->BeginUpdate();
  try {
    SetName(column->get_Name());
    SetDisplayName(column->get_DisplayName());
    SetDataType(column->get_DataType());
    // A format of the user's stays; one that came from the definition follows it.
    if (fDisplayFormat.empty() || fFormatFromColumnDef) TakeColumnFormat(column);
    SetSourceColumnIndex(column->get_Index());
  } catch (...) {
    if (owner) owner->EndUpdate();
    throw;
  }
  if (owner) owner->EndUpdate();
}

void TQZBrowseColumnItem::Assign(TQZObject* source) {
  TQZCustomCollection* owner = CustomCollection();
  if (owner) owner->BeginUpdate();
  try {
    TQZCollectionItem::Assign(source);
    if (auto* s = dynamic_cast<TQZBrowseColumnItem*>(source)) {
      SetDataType(s->fDataType);
      SetWidth(s->fWidth);
      SetInDetail(s->fInDetail);
      SetInGrid(s->fInGrid);
      SetLocked(s->fLocked);
      SetDisplayFormat(s->fDisplayFormat);
      fFormatFromColumnDef = s->fFormatFromColumnDef;
      SetUseCustomFormat(s->fUseCustomFormat);
    }
  } catch (...) {
    if (owner) owner->EndUpdate();
    throw;
  }
  if (owner) owner->EndUpdate();
}

void TQZBrowseColumnItem::AssignFrom(IUnknown* source) {
  TQZCustomCollection* owner = CustomCollection();
  if (owner) owner->BeginUpdate();
  try {
    TQZCollectionItem::AssignFrom(source);
    Ref<IQZBrowseColumnItem> item;
    Ref<IQZColumnInfo> column;
    if (source && Supports(source, item)) {
      SetWidth(item->get_Width());
      SetInDetail(item->get_InDetail());
      SetInGrid(item->get_InGrid());
      SetLocked(item->get_Locked());
      SetDisplayFormat(item->get_DisplayFormat());
      // An item of this process tells where its format came from.
      if (auto* s = dynamic_cast<TQZBrowseColumnItem*>(InterfaceToObject(item.get())))
        fFormatFromColumnDef = s->fFormatFromColumnDef;
      SetUseCustomFormat(item->get_UseCustomFormat());
      SetSourceColumnIndex(item->get_SourceColumnIndex());
    } else if (source && Supports(source, column)) {
      SetDataType(column->get_DataType());
      TakeColumnFormat(column.get());
      SetSourceColumnIndex(column->get_Index());
    }
  } catch (...) {
    if (owner) owner->EndUpdate();
    throw;
  }
  if (owner) owner->EndUpdate();
}

QZ_PUBLISHED_PROPERTIES(TQZBrowseColumnItem,
                        QZ_PROP(DataType).Default(dtNone).Caption("Тип данных"),
                        QZ_PROP(InGrid).Default(true).Caption("В таблице"),
                        QZ_PROP(InDetail).Default(true).Caption("В деталях"),
                        QZ_PROP(Locked).Default(false).Caption("Закреплено"),
                        QZ_PROP(UseCustomFormat).Default(false).Caption("Свой формат"),
                        QZ_PROP(Width).Default(0).Caption("Ширина"),
                        ::qz::Prop<&TQZBrowseColumnItem::GetStoredDisplayFormat,
                                   &TQZBrowseColumnItem::SetDisplayFormat>("DisplayFormat")
                            .Default("")
                            .Caption("Формат"))

// ---------------------------------------------------------------------------------------
// TQZBrowseColumnCollection

TQZBrowseColumnCollection::TQZBrowseColumnCollection(TQZObject* owner) noexcept
    : TQZImplements(owner, ItemClassOf<TQZBrowseColumnItem>()) {}

TQZItemClass TQZBrowseColumnCollection::ItemBaseClass() const {
  return ItemClassOf<TQZBrowseColumnItem>();
}

void TQZBrowseColumnCollection::Update(TQZBaseCollectionItem* item) {
  if (!item) MarkSourceIndexMapStale();
  TQZCollection::Update(item);
}

Ref<IQZBrowseColumnItem> TQZBrowseColumnCollection::AddBrowseItem() {
  MarkSourceIndexMapStale();
  return Ref<IQZBrowseColumnItem>(static_cast<IQZBrowseColumnItem*>(AddColumn()));
}

Ref<IQZBrowseColumnItem> TQZBrowseColumnCollection::BrowseItemAt(int32_t index) {
  return Ref<IQZBrowseColumnItem>(
      static_cast<IQZBrowseColumnItem*>(static_cast<TQZBrowseColumnItem*>(GetItem(index))));
}

TQZBrowseColumnItem* TQZBrowseColumnCollection::FindBySourceIndex(int32_t sourceIndex) {
  std::lock_guard guard(fMapLock);
  const int32_t count = GetCount();
  if (fSourceIndexMapStale || static_cast<int32_t>(fSourceIndexMap.size()) != count) {
    fSourceIndexMap.assign(static_cast<size_t>(count), -1);
    for (int32_t i = 0; i < count; ++i) {
      int32_t source = Column(i)->SourceColumnIndex();
      if (source >= 0 && source < count) fSourceIndexMap[static_cast<size_t>(source)] = i;
    }
    fSourceIndexMapStale = false;
  }
  if (sourceIndex < 0 || sourceIndex >= count) return nullptr;
  int32_t at = fSourceIndexMap[static_cast<size_t>(sourceIndex)];
  return at < 0 ? nullptr : Column(at);
}

void TQZBrowseColumnCollection::AssignFromColumnInfos(IQZColumnInfos* columns) {
  BeginUpdate();
  try {
    TQZCollection::Clear();
    for (int32_t i = 0; columns && i < columns->get_Count(); ++i)
      AddColumn()->AssignFromColumn(columns->ColumnInfoAt(i).get());
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TQZBrowseColumnCollection::SetFormatSettings(TQZSharedLocaleSettingsRef settings) {
  std::lock_guard guard(fMapLock);
  fFormatSettings = std::move(settings);
}

const TQZFormatSettings* TQZBrowseColumnCollection::FormatSettings() const {
  std::lock_guard guard(fMapLock);
  return fFormatSettings ? &fFormatSettings->Settings.FormatSettings : &DefaultFormatSettings();
}

TQZFormatSamples TQZBrowseColumnCollection::get_FormatSamples() {
  const TQZFormatSettings* fs = FormatSettings();
  return {FloatToStr(kFormatSampleFloat, fs), DateTimeToStr(kFormatSampleMoment, fs)};
}

std::vector<std::string> TQZBrowseColumnCollection::GetDateTimeFormatSamples(
    const std::vector<std::string>& formats) {
  const TQZFormatSettings* fs = FormatSettings();
  std::vector<std::string> out;
  out.reserve(formats.size());
  for (const std::string& f : formats) out.push_back(FormatDateTime(f, kFormatSampleMoment, fs));
  return out;
}

std::string TQZBrowseColumnCollection::TestDisplayFormat(std::string_view sample,
                                                         std::string_view format,
                                                         TQZDataType dataType) {
  const TQZFormatSettings* fs = FormatSettings();
  try {
    switch (dataType) {
      case dtDateTime: {
        TDateTime moment;
        if (!TryStrToDateTimeFmt(sample, moment, fs)) return {};
        return FormatDateTime(format, moment, fs);
      }
      case dtFloat: {
        double value;
        if (!TryStrToFloatEx(sample, value, fs)) return {};
        return FormatFloat(format, value, fs);
      }
      case dtInteger: {
        int64_t value;
        if (!TryStrToInt64(sample, value)) return {};
        return FormatInt(value, format, fs);
      }
      default:
        return {};
    }
  } catch (...) {
    // A format that does not fit the value shows nothing.
    return {};
  }
}

namespace {
void DefineBrowseColumns(IQZPublishedConfigSchemeTypeBuilder* b) {
  DefineCollectionItems(b, TQZBrowseColumnItem::StaticClass());
}
}  // namespace

const TQZPublishedClass& TQZBrowseColumnCollection::PublishedClass() {
  static const TQZPublishedClass cls(&TQZBrowseColumnCollection::StaticClass, {},
                                     &DefineBrowseColumns);
  return cls;
}

void RegisterBrowseColumns() {
  RegisterPublishedClasses<TQZBrowseColumnItem, TQZBrowseColumnCollection>();
}

void FinalizeBrowseColumns() noexcept {
  try {
    ReleasePublishedClassTypes<TQZBrowseColumnItem, TQZBrowseColumnCollection>();
  } catch (...) {
  }
}

}  // namespace qz
