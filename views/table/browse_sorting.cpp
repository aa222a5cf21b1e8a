/*
 * Orders the view's rows by its grouping and sorting keys, and loads and stores both key lists.
 * Sort copies the grouping keys and then its own keys into one temporary list, passes that to the
 * sorting kernel under a child process, and hands back a permutation of the source's rows. Each
 * engine owns its key collection until its destructor. The property tables connect the switches
 * and lists to their stored names.
 */
#include "views/table/browse_sorting.h"

#include <utility>

#include "config/published_props.h"
#include "core/errors/exceptions.h"
#include "core/registry/service_wrappers.h"
#include "core/text/locale_format.h"
#include "core/threads/progress_process.h"
#include "core/threads/progress_types.h"
#include "nodes/transform/sort/sorting.h"

namespace qz {

namespace {

// SaveKeys writes no element for an empty list, so a missing element has to clear the keys;
// otherwise those from before the load would stay.
void LoadKeys(TQZSortingColumnCollection* columns, IQZConfigReaderElement* parent,
              std::string_view name) {
  if (!columns) return;
  if (Ref<IQZConfigReaderElement> child = parent->get_Elements()->FindItem(name))
    columns->LoadConfig(child.get());
  else
    columns->Clear();
}

void SaveKeys(TQZSortingColumnCollection* columns, IQZConfigWriterElement* parent,
              std::string_view name) {
  if (!columns || columns->GetCount() == 0) return;
  Ref<IQZConfigSchemeType> type = TQZSortingColumnCollection::PublishedSchemeType();
  columns->SaveConfig(parent->get_Elements()->Add(name, type.get()).get());
}

Ref<IQZConfigSchemeType> KeysType() { return TQZSortingColumnCollection::PublishedSchemeType(); }

// A key on a column that already leads (a sort key on a grouping column) adds nothing: the
// rows it would order are equal on it already.
void CopyKeys(TQZSortingColumnCollection* from, TQZSortingColumnCollection* into) {
  for (int32_t i = 0; from && i < from->GetCount(); ++i) {
    TQZSortingColumnItem* key = from->SortItem(i);
    // The first key of a name wins, with its direction: grouping by City ascending and sorting by
    // City descending, then Name, gives City ascending, then Name.
    if (into->FindSortItem(key->Name())) continue;
    TQZSortingColumnItem* copy = into->AddSortItem();
    copy->SetName(key->Name());
    copy->SetSortDirection(key->GetSortDirection());
    copy->SetCaseSensitive(key->GetCaseSensitive());
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZBrowseViewGroupingEngine

TQZBrowseViewGroupingEngine::TQZBrowseViewGroupingEngine(IUnknown* controller)
    : TQZConfigPersistImplements(controller), fColumns(New<TQZSortingColumnCollection>()) {}

TQZBrowseViewGroupingEngine::~TQZBrowseViewGroupingEngine() {
  // The field is cleared before the collection is freed, so get_GroupingColumns answers nil from
  // then on.
  if (TQZSortingColumnCollection* c = std::exchange(fColumns, nullptr)) c->Free();
}

Ref<IQZSortingColumnCollection> TQZBrowseViewGroupingEngine::get_GroupingColumns() {
  return fColumns
             ? Ref<IQZSortingColumnCollection>(static_cast<IQZSortingColumnCollection*>(fColumns))
             : nullptr;
}

void TQZBrowseViewGroupingEngine::LoadColumns(IQZConfigReaderElement* parent) {
  LoadKeys(fColumns, parent, "GroupingColumns");
}

void TQZBrowseViewGroupingEngine::SaveColumns(IQZConfigWriterElement* parent) {
  SaveKeys(fColumns, parent, "GroupingColumns");
}

// The element's name stands here and in LoadColumns and SaveColumns; the three have to agree.
QZ_PUBLISHED_PROPERTIES(TQZBrowseViewGroupingEngine,
                        QZ_PROP(Enabled).Default(false).Caption("Включено"),
                        ChildElement<&TQZBrowseViewGroupingEngine::LoadColumns,
                                     &TQZBrowseViewGroupingEngine::SaveColumns>("GroupingColumns",
                                                                                &KeysType, false,
                                                                                true)
                            .Caption("Список полей"))

// ---------------------------------------------------------------------------------------
// TQZBrowseViewSortingEngine

TQZBrowseViewSortingEngine::TQZBrowseViewSortingEngine(IUnknown* controller)
    : TQZConfigPersistImplements(controller), fColumns(New<TQZSortingColumnCollection>()) {}

TQZBrowseViewSortingEngine::~TQZBrowseViewSortingEngine() {
  if (TQZSortingColumnCollection* c = std::exchange(fColumns, nullptr)) c->Free();
}

Ref<IQZSortingColumnCollection> TQZBrowseViewSortingEngine::get_SortingColumns() {
  return fColumns
             ? Ref<IQZSortingColumnCollection>(static_cast<IQZSortingColumnCollection*>(fColumns))
             : nullptr;
}

// The early return matters for false: a buffering type that is not sbtWhole stays as it is and is
// not reset to sbtDefault.
void TQZBrowseViewSortingEngine::set_BufferWhole(bool value) {
  if (value == get_BufferWhole()) return;
  SetBufferingType(value ? sbtWhole : sbtDefault);
}

void TQZBrowseViewSortingEngine::LoadColumns(IQZConfigReaderElement* parent) {
  LoadKeys(fColumns, parent, "SortingColumns");
}

void TQZBrowseViewSortingEngine::SaveColumns(IQZConfigWriterElement* parent) {
  SaveKeys(fColumns, parent, "SortingColumns");
}

// The grouping keys count whether or not this engine is enabled, so a caller with grouping
// switched off has to pass nil. After false or an error rows holds nothing to rely on.
bool TQZBrowseViewSortingEngine::Sort(IQZDataSource* source, TQZSortingColumnCollection* grouping,
                                      const TQZLocaleSettings* localeSettings,
                                      IQZProgressTrackerProcess* parent,
                                      Ref<TQZBaseIntCachedArray>& rows) {
  Ref<IQZProgressTrackerProcess> process =
      parent ? CreateChildProcess(parent, std::string(kDataSortingCaption)) : nullptr;
  if (process) process->StartProcess(100);
  TQZSortingColumnCollection* keys = New<TQZSortingColumnCollection>();
  // Frees the temporary keys on every way out, the kernel's errors and a cancel included.
  struct Free {
    TQZSortingColumnCollection* keys;
    ~Free() { keys->Free(); }
  } free{keys};
  CopyKeys(grouping, keys);
  if (GetEnabled()) CopyKeys(fColumns, keys);
  if (keys->GetCount() == 0) {
    // No key means no permutation: nil tells the caller to keep the source's own order, and the
    // kernel is not called.
    rows = nullptr;
  } else {
    // Without the locale rule strings compare by bytes.
    const TQZLocaleSettings* settings =
        GetLocaleAware() && localeSettings ? localeSettings : &InvariantLocaleSettings();
    try {
      SortDataSource(source, keys, rows, settings, GetBufferingType(), -1, process.get());
    } catch (...) {
      // An error of the kernel, or its abort error at a cancel during the merge sort, ends
      // "Data sorting" and passes on to the caller of the view's computation.
      if (process) process->Complete(kNoStatuses);
      throw;
    }
    // The kernel can return normally although a cancel came in; the order is then not to be used.
    if (ProcessCancelled(process.get())) {
      // The process ends all the same: the session waits for its processes before it closes.
      process->Complete(kNoStatuses);
      return false;
    }
  }
  if (process) process->Complete(kNoStatuses);
  return true;
}

// The defaults repeat the fields' initial values and those that the view's LoadSorting sets when
// the element is missing. Change them together, or a setting left out of the configuration loads
// as something else.
QZ_PUBLISHED_PROPERTIES(
    TQZBrowseViewSortingEngine,
    ::qz::Prop<&TQZBrowseViewSortingEngine::GetBufferingType,
               &TQZBrowseViewSortingEngine::SetBufferingType>("SortingBufferingType")
        .Default(sbtDefault)
        .Caption("Тип буфера данных"),
    QZ_PROP(LocaleAware).Default(true).Caption("Сравнивать с учётом локали"),
    QZ_PROP(Enabled).Default(false).Caption("Включено"),
    ChildElement<&TQZBrowseViewSortingEngine::LoadColumns,
                 &TQZBrowseViewSortingEngine::SaveColumns>("SortingColumns", &KeysType, false, true)
        .Caption("Список полей"))

void RegisterBrowseSorting() {
  RegisterPublishedClasses<TQZBrowseViewGroupingEngine, TQZBrowseViewSortingEngine>();
}

// The function is noexcept, so an error let out of here would end the program; it is dropped
// instead.
void FinalizeBrowseSorting() noexcept {
  try {
    ReleasePublishedClassTypes<TQZBrowseViewGroupingEngine, TQZBrowseViewSortingEngine>();
  } catch (...) {
  }
}

}  // namespace qz
