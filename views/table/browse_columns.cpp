/*
 * Holds the editable settings of the shown columns and copies them into a snapshot that readers
 * use instead of the live items. A setter that changes a value notifies the collection, whose
 * Update rebuilds and publishes the snapshot. The copying methods wrap their setters in the
 * owner's BeginUpdate and EndUpdate, so a whole copy is published once, when the outermost bracket
 * closes. Each item also tracks whether its format came from the column definition, which decides
 * what is stored and what a later take-over may replace. The remaining code formats samples, tries
 * out user formats and registers both classes for storage.
 */
#include "views/table/browse_columns.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

#include "config/published_props.h"
#include "core/text/locale_format.h"
#include "core/text/number_text.h"
#include "data/extensions/display_format_extension.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZBrowseColumnItem

TQZBrowseColumnCollection* TQZBrowseColumnItem::Columns() const {
  // Null when the item has no owner or sits in a collection of another class, so callers must
  // check the result.
  return dynamic_cast<TQZBrowseColumnCollection*>(CustomCollection());
}

void TQZBrowseColumnItem::SetDataType(TQZDataType value) {
  if (fDataType == value) return;
  fDataType = value;
  Changed();
}

void TQZBrowseColumnItem::SetDisplayFormat(std::string_view value) {
  // The mark is cleared before the comparison on purpose: if the definition gave "0.00" and the
  // user sets "0.00", the text is unchanged and nothing is reported, yet the format is now the
  // user's and is stored.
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
  // Inside an update bracket this call returns at once, and the collection's EndUpdate publishes
  // the new index instead.
  if (TQZBrowseColumnCollection* owner = Columns()) owner->Republish();
}

void TQZBrowseColumnItem::TakeColumnFormat(IQZColumnInfo* column) {
  Ref<IQZExtensions> extensions = column ? column->get_Extensions() : nullptr;
  const std::string format = DisplayFormatOf(extensions.get());
  SetDisplayFormat(format);
  // Must follow SetDisplayFormat, which clears the mark. An empty format leaves it cleared, which
  // loses nothing: AssignFromColumn takes the definition's format for an empty one too.
  fFormatFromColumnDef = !format.empty();
}

// The column must not be null, unlike in TakeColumnFormat. An item without an owner is filled in
// the same way, just without a bracket.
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
    // The bracket has to close on failure too, or the update count would stay above zero and
    // Republish would return early from then on. Values set before the exception remain.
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
      // Copied after SetDisplayFormat, which has just cleared it; in the other order a
      // definition's format would arrive as the user's and be stored.
      fFormatFromColumnDef = s->fFormatFromColumnDef;
      SetUseCustomFormat(s->fUseCustomFormat);
    }
  } catch (...) {
    if (owner) owner->EndUpdate();
    throw;
  }
  if (owner) owner->EndUpdate();
}

// A source that is null or supports neither interface gets only the inherited copy.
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
      // This clears the mark, so a format from an item that is not an object of this process
      // counts as the user's.
      SetDisplayFormat(item->get_DisplayFormat());
      // An item of this process tells where its format came from.
      if (auto* s = dynamic_cast<TQZBrowseColumnItem*>(InterfaceToObject(item.get())))
        fFormatFromColumnDef = s->fFormatFromColumnDef;
      SetUseCustomFormat(item->get_UseCustomFormat());
      SetSourceColumnIndex(item->get_SourceColumnIndex());
    } else if (source && Supports(source, column)) {
      SetDataType(column->get_DataType());
      // Replaces the present format unconditionally, even one set by the user, whereas
      // AssignFromColumn would keep that. Width and the visibility flags stay as they are.
      TakeColumnFormat(column.get());
      SetSourceColumnIndex(column->get_Index());
    }
  } catch (...) {
    if (owner) owner->EndUpdate();
    throw;
  }
  if (owner) owner->EndUpdate();
}

// DisplayFormat is read through GetStoredDisplayFormat but written through SetDisplayFormat, so a
// definition's format is saved as empty and loads as empty and unmarked; the next AssignFromColumn
// then fills it in. The source index is not listed, so a loaded item has -1 until it is matched to
// an input column. The defaults repeat the field initializers in the header; keep the two in step.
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
    : TQZForward(owner, ItemClassOf<TQZBrowseColumnItem>()) {}

TQZItemClass TQZBrowseColumnCollection::ItemBaseClass() const {
  return ItemClassOf<TQZBrowseColumnItem>();
}

void TQZBrowseColumnCollection::Update(TQZBaseCollectionItem* item) {
  // Published before the inherited handling, so code notified from there already finds the new
  // settings in State().
  Republish();
  TQZCollection::Update(item);
}

void TQZBrowseColumnCollection::EndUpdate() {
  // The inherited call comes first because Republish does nothing while the update count is above
  // zero; closing an inner bracket therefore publishes nothing. A source index changed inside the
  // bracket makes no change report and relies on the Republish below.
  TQZCollection::EndUpdate();
  // Also when the bracket closed without its notification.
  Republish();
}

// Builds a fresh state and swaps it in whole, so a reader holding the previous one is undisturbed.
// During destruction it returns before touching the items.
void TQZBrowseColumnCollection::Republish() {
  if (UpdateCount() > 0 || IsDestroying()) return;
  auto state = std::make_shared<TQZBrowseColumnsState>();
  const int32_t count = GetCount();
  state->Items.reserve(static_cast<size_t>(count));
  int32_t sources = 0;
  for (int32_t i = 0; i < count; ++i) {
    const TQZBrowseColumnItem* item = Column(i);
    TQZBrowseColumnState& s = state->Items.emplace_back();
    s.Name = item->Name();
    s.DisplayName = item->GetDisplayName();
    s.DisplayFormat = item->GetDisplayFormat();
    s.DataType = item->GetDataType();
    s.Width = item->GetWidth();
    s.SourceColumnIndex = item->SourceColumnIndex();
    s.InGrid = item->GetInGrid();
    s.InDetail = item->GetInDetail();
    // Sizes BySource to the highest source index plus one; an item with index -1 adds nothing.
    sources = std::max(sources, s.SourceColumnIndex + 1);
  }
  state->BySource.assign(static_cast<size_t>(sources), -1);
  // The first item showing a column wins.
  for (int32_t i = count - 1; i >= 0; --i) {
    const int32_t source = state->Items[static_cast<size_t>(i)].SourceColumnIndex;
    if (source >= 0) state->BySource[static_cast<size_t>(source)] = i;
  }
  fPublication->Store(std::move(state));
}

// The result points into Items, so the caller must keep its reference to the state for as long as
// it uses the pointer.
const TQZBrowseColumnState* TQZBrowseColumnsState::FindBySourceIndex(
    int32_t sourceIndex) const noexcept {
  if (sourceIndex < 0 || sourceIndex >= static_cast<int32_t>(BySource.size())) return nullptr;
  const int32_t at = BySource[static_cast<size_t>(sourceIndex)];
  return at < 0 ? nullptr : &Items[static_cast<size_t>(at)];
}

Ref<IQZBrowseColumnItem> TQZBrowseColumnCollection::AddBrowseItem() {
  return Ref<IQZBrowseColumnItem>(static_cast<IQZBrowseColumnItem*>(AddColumn()));
}

Ref<IQZBrowseColumnItem> TQZBrowseColumnCollection::BrowseItemAt(int32_t index) {
  // Two casts are needed: down to the item class first, then to the interface, which the
  // collection's base item type does not know.
  return Ref<IQZBrowseColumnItem>(
      static_cast<IQZBrowseColumnItem*>(static_cast<TQZBrowseColumnItem*>(GetItem(index))));
}

TQZBrowseColumnItem* TQZBrowseColumnCollection::FindBySourceIndex(int32_t sourceIndex) const {
  // Items not yet matched to an input hold -1, so without this check a search for -1 would find
  // one of them. The scan runs in display order, so the first item wins, as in the published
  // state.
  if (sourceIndex < 0) return nullptr;
  for (int32_t i = 0; i < GetCount(); ++i)
    if (Column(i)->SourceColumnIndex() == sourceIndex) return Column(i);
  return nullptr;
}

// The bracket keeps the emptied and half-filled stages out of the published state. Null columns
// leave the collection empty. The items are new, so earlier widths and user formats are gone.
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
  std::lock_guard guard(fSettingsLock);
  fFormatSettings = std::move(settings);
}

const TQZFormatSettings* TQZBrowseColumnCollection::FormatSettings() const {
  std::lock_guard guard(fSettingsLock);
  return fFormatSettings ? &fFormatSettings->Settings.FormatSettings : &DefaultFormatSettings();
}

TQZFormatSamples TQZBrowseColumnCollection::get_FormatSamples() {
  const TQZFormatSettings* fs = FormatSettings();
  return {FloatToStr(kFormatSampleFloat, fs), DateTimeToStr(kFormatSampleMoment, fs)};
}

// Returns one text per format, in the same order: "yyyy" and "hh:nn" give "2001" and "13:30".
// Unlike in TestDisplayFormat, an exception from a format reaches the caller.
std::vector<std::string> TQZBrowseColumnCollection::GetDateTimeFormatSamples(
    const std::vector<std::string>& formats) {
  const TQZFormatSettings* fs = FormatSettings();
  std::vector<std::string> out;
  out.reserve(formats.size());
  for (const std::string& f : formats) out.push_back(FormatDateTime(f, kFormatSampleMoment, fs));
  return out;
}

namespace {

// A 32-bit integer written with the format settings: blanks around it, and the thousands
// separator of the settings between its digits (not before them).
bool TryStrToIntWithSettings(std::string_view text, int32_t& value,
                             const TQZFormatSettings* fs) noexcept {
  const char thousands = fs ? fs->ThousandSeparator : TQZFormatSettings().ThousandSeparator;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  std::string cleaned;
  cleaned.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A separator is dropped only between two digits, so "1,234" becomes "1234", while both commas
    // in "1,,234" stay and the conversion fails. Group length is not checked: "1,2" reads as 12.
    // The casts matter because isdigit is undefined for negative char values.
    const bool grouping = thousands != '\0' && text[i] == thousands && i > 0 &&
                          std::isdigit(static_cast<unsigned char>(text[i - 1])) &&
                          i + 1 < text.size() &&
                          std::isdigit(static_cast<unsigned char>(text[i + 1]));
    if (!grouping) cleaned.push_back(text[i]);
  }
  return !cleaned.empty() && TryStrToInt(cleaned, value);
}

}  // namespace

// Parses the sample as the given type, then formats the value: "1234.5678" with "0.00" as dtFloat
// gives "1234.57". An empty result stands for an unreadable sample, a type without a case here or
// a format that throws.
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
        // A 32-bit integer with the format settings, else a plain integer text.
        int32_t value;
        if (!TryStrToIntWithSettings(sample, value, fs) && !TryStrToInt(sample, value)) return {};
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
  // Built on the first call and shared afterwards; C++ makes the initialization of a local static
  // thread-safe.
  static const TQZPublishedClass cls(&TQZBrowseColumnCollection::StaticClass, {},
                                     &DefineBrowseColumns);
  return cls;
}

void RegisterBrowseColumns() {
  RegisterPublishedClasses<TQZBrowseColumnItem, TQZBrowseColumnCollection>();
}

void FinalizeBrowseColumns() noexcept {
  // The function is noexcept, so an exception leaving it would terminate the program; it is
  // swallowed here instead.
  try {
    ReleasePublishedClassTypes<TQZBrowseColumnItem, TQZBrowseColumnCollection>();
  } catch (...) {
  }
}

}  // namespace qz
