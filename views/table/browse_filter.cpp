/*
 * Holds the view's filter conditions and runs them over a data source, giving either a flag that
 * every row passes or an ascending list of the rows that do. Filter verifies and prepares the
 * conditions, evaluates the candidate rows, unprepares, and only then replaces the previous
 * result, so a cancelled or failed run leaves the old one in place. The conditions can be copied
 * aside and brought back, and are loaded from and saved to the configuration as a child element.
 */
#include "views/table/browse_filter.h"

#include <utility>

#include "config/published_props.h"
#include "core/errors/exceptions.h"
#include "core/registry/service_wrappers.h"
#include "core/threads/progress_process.h"
#include "core/threads/progress_types.h"
#include "nodes/transform/filter/filter_prepare.h"

namespace qz {

namespace {
// Rows between two steps of the run's process.
constexpr int64_t kStepRows = 4096;

Ref<IQZConfigSchemeType> ConditionsType() {
  return TQZFilterColumnCollection::PublishedSchemeType();
}
}  // namespace

TQZBrowseViewFilterEngine::TQZBrowseViewFilterEngine(IUnknown* controller,
                                                     std::function<Ref<IQZColumnInfos>()> columns,
                                                     const TQZSharedLocaleSettingsRef* locale)
    : TQZConfigPersistImplements(controller), fColumnInfos(std::move(columns)), fLocale(locale) {
  // NewColumns uses fLocale, so this has to follow the member initialisers. The row list exists
  // from the start, empty.
  fColumns = NewColumns();
  NewBaseIntArray(fFilterRows);
}

// Each pointer is cleared before its collection is freed, so methods that test the pointer find
// null during the release.
TQZBrowseViewFilterEngine::~TQZBrowseViewFilterEngine() {
  if (TQZFilterColumnCollection* c = std::exchange(fColumns, nullptr)) c->Free();
  if (TQZFilterColumnCollection* c = std::exchange(fStash, nullptr)) c->Free();
}

// Both the live conditions and the stash are made here, so they share the same settings. The
// callback captures this and asks for the column infos when called, not now; without a supplier it
// returns null.
TQZFilterColumnCollection* TQZBrowseViewFilterEngine::NewColumns() {
  // The row filter node's options: row numbers and periods from the data.
  TQZFilterColumnCollection* c = New<TQZFilterColumnCollection>();
  c->SetRowNumberSupport(true);
  c->SetDatePeriodFromDataSupport(true);
  // The view keeps no statistics: a period from the data reads its column's dates itself.
  c->SetDataDatesFromSource(true);
  c->SetLocaleSettingsRef(fLocale);
  c->OnGetColumnInfos = [this](TQZFilterColumnCollection*) -> Ref<IQZColumnInfos> {
    return fColumnInfos ? fColumnInfos() : nullptr;
  };
  return c;
}

Ref<IQZFilterColumnCollection> TQZBrowseViewFilterEngine::get_FilterColumns() {
  return fColumns
             ? Ref<IQZFilterColumnCollection>(static_cast<IQZFilterColumnCollection*>(fColumns))
             : nullptr;
}

// Replaces any earlier stash with a separate copy, so later edits to the live conditions don't
// reach it. Restoring keeps the stash, so it can be done repeatedly.
void TQZBrowseViewFilterEngine::StashFilterCollection() {
  if (TQZFilterColumnCollection* old = std::exchange(fStash, nullptr)) old->Free();
  fStash = NewColumns();
  fStash->Assign(fColumns);
}

void TQZBrowseViewFilterEngine::RestoreFilterCollection() {
  if (fStash && fColumns) fColumns->Assign(fStash);
}

// Sorts an abort into two cases. If the parent was asked to cancel, the process is marked
// cancelled and the false goes back through Filter to its caller; otherwise the process is
// completed and the abort is passed on as a failure.
bool TQZBrowseViewFilterEngine::AbortedFiltering(IQZProgressTrackerProcess* parent,
                                                 IQZProgressTrackerProcess* process,
                                                 const EAbort& abort) {
  fColumns->Unprepare();
  // Asked once: a cancel arriving later does not turn a completed step into a cancelled one.
  if (!CancelAsked(parent)) {
    if (process) process->Complete(kNoStatuses);
    RaiseAbortAsFailure(abort);
  }
  if (process) process->CancelProcess(kNoStatuses);
  return false;
}

// Returns true with a new result, or false when cancelled. Other errors are thrown on. A null
// source counts as 0 rows, and without conditions every row passes and nothing is evaluated.
bool TQZBrowseViewFilterEngine::Filter(IQZDataSource* source, IQZProgressTrackerProcess* parent) {
  const int64_t n = source ? source->get_RowCount() : 0;
  Ref<IQZProgressTrackerProcess> process =
      parent ? CreateChildProcess(parent, std::string(kDataFilteringCaption)) : nullptr;
  if (process) process->StartProcess(n);
  const bool any = fColumns->GetCount() > 0;
  try {
    fColumns->Verify();
    if (any) fColumns->Prepare(source, {.Progress = Ref<IQZProgressTrackerProcess>(parent)});
  } catch (const EAbort& abort) {
    // Cancelled while a period's column was read: the step is not left started.
    return AbortedFiltering(parent, process.get(), abort);
  } catch (...) {
    if (process) process->Complete(kNoStatuses);
    throw;
  }
  Ref<TQZBaseIntCachedArray> rows;
  NewBaseIntArray(rows);
  // While this holds, rows 0 to last have all passed and the list stays empty, so a filter that
  // lets everything through never builds one.
  bool all = true;
  int64_t last = -1, reported = -1;
  try {
    // The candidate rows, ascending: every row, or only the ranges the row-number conditions
    // fix.
    TQZFilterRowRanges candidates;
    if (any) candidates.Init(fColumns, n);
    for (int64_t r = 0; any && candidates.Next(r);) {
      bool passed = false;
      fColumns->Evaluate(r, passed);
      // The unbroken run from row 0 ends at a failed row or at a gap between candidate ranges. If
      // rows 0 to 4 passed and row 5 fails, 0 to 4 are copied and 5 is left out; if the first
      // candidate is row 10, last is still -1 and nothing is copied.
      if (all && (!passed || r != last + 1)) {
        // Every row before passed: they start the list.
        all = false;
        rows->set_Capacity(std::max<int64_t>(last + 1, 16));
        for (int64_t k = 0; k <= last; ++k) rows->Add(k);
      }
      if (!all && passed) rows->Add(r);
      // With reported starting at -1, the first step comes at row 4095 and counts 4096 rows. Rows
      // skipped between ranges are counted too. A refused step ends the run with the old result
      // kept.
      if (r - reported >= kStepRows) {
        if (process && !process->Step(static_cast<int32_t>(r - reported))) {
          fColumns->Unprepare();
          return false;
        }
        reported = r;
      }
      last = r;
    }
  } catch (const EAbort& abort) {
    return AbortedFiltering(parent, process.get(), abort);
  } catch (...) {
    fColumns->Unprepare();
    if (process) process->Complete(kNoStatuses);
    throw;
  }
  if (any) fColumns->Unprepare();
  // The candidates passed but stopped short of the last row, so the rest are excluded. With 10
  // rows and candidates 0 to 4, last is 4 and not 9, and the list becomes 0 to 4. For an empty
  // source both sides are -1 and the flag stays set.
  if (any && all && last != n - 1) {
    all = false;
    for (int64_t k = 0; k <= last; ++k) rows->Add(k);
  }
  // The two belong together: with the flag set the list is empty and means every row, not none.
  fAllRowsPass = all;
  fFilterRows = rows;
  if (process) process->Complete(kNoStatuses);
  return true;
}

// A missing element clears the conditions rather than keeping the old ones, which matches
// SaveColumns writing nothing for an empty collection.
void TQZBrowseViewFilterEngine::LoadColumns(IQZConfigReaderElement* parent) {
  if (!fColumns) return;
  if (Ref<IQZConfigReaderElement> child = parent->get_Elements()->FindItem("FilterColumns"))
    fColumns->LoadConfig(child.get());
  else
    fColumns->Clear();
}

void TQZBrowseViewFilterEngine::SaveColumns(IQZConfigWriterElement* parent) {
  if (!fColumns || fColumns->GetCount() == 0) return;
  Ref<IQZConfigSchemeType> type = TQZFilterColumnCollection::PublishedSchemeType();
  fColumns->SaveConfig(parent->get_Elements()->Add("FilterColumns", type.get()).get());
}

// Enabled is only stored here; Filter does not test it.
QZ_PUBLISHED_PROPERTIES(
    TQZBrowseViewFilterEngine, QZ_PROP(Enabled).Default(false).Caption("Включено"),
    ChildElement<&TQZBrowseViewFilterEngine::LoadColumns, &TQZBrowseViewFilterEngine::SaveColumns>(
        "FilterColumns", &ConditionsType, false, true)
        .Caption("Столбцы фильтра"))

void RegisterBrowseFilter() { RegisterPublishedClass<TQZBrowseViewFilterEngine>(); }

// Exceptions are swallowed because one leaving a noexcept function would terminate the program.
void FinalizeBrowseFilter() noexcept {
  try {
    ReleasePublishedClassTypes<TQZBrowseViewFilterEngine>();
  } catch (...) {
  }
}

}  // namespace qz
