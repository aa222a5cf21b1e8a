/*
 * Computes per-column statistics of a table into the records of a TQZStatistics, either by
 * scanning the table in one call or by letting the caller feed rows between a begin call and
 * EndBuild. Both ways share the same steps: Prepare takes the locks, sets earlier results aside,
 * lines the records up with the columns and creates accumulators; AddRow feeds them; Finish
 * completes the records and merges the earlier results back. The locks taken by Prepare stay held
 * until ReleaseBuild, so each path out of a prepared build has to reach it. fSelected, fRequested
 * and fAccumulators run in parallel, as do fPrevious and fBehaviors. The last part ties a
 * statistics object and its builder to a data source and registers the factory for that pair.
 */
#include "nodes/mining/statistics_builder.h"

#include <algorithm>
#include <map>
#include <utility>

#include "core/errors/except_utils.h"
#include "core/errors/queued_exceptions.h"
#include "core/log/log.h"
#include "core/registry/service_wrappers.h"
#include "data/extensions/extensions.h"
#include "data/table/data_source.h"
#include "data/table/stat_unique_values.h"
#include "data/table/sys_heap.h"
#include "model/ports/tune_data_source.h"
#include "nodes/mining/statistics.h"

namespace qz {

namespace {

// Every indicator group that a set touches, in whole.
TQZStatIndicatorTypes WidenToGroups(TQZStatIndicatorTypes set) {
  // One indicator is enough to bring in its whole group, so a request for a single basic indicator
  // yields kStatBasicGroup. Indicators outside the three groups drop out, because the result
  // starts empty and takes whole groups.
  TQZStatIndicatorTypes wide;
  if (!(set & kStatBasicGroup).IsEmpty()) wide |= kStatBasicGroup;
  if (!(set & kStatUniqueGroup).IsEmpty()) wide |= kStatUniqueGroup;
  if (!(set & kStatDifferencesGroup).IsEmpty()) wide |= kStatDifferencesGroup;
  return wide;
}

// Whether the extensions of a list hold settings of their own (the factors of a biased
// sampling, say).
bool ExtensionsHoldSettings(TQZStatUniqueValues* list) {
  Ref<IQZExtensions> extensions = list->get_Extensions();
  // The cast gives null for extensions of another class, and those count as having no settings.
  auto* own = dynamic_cast<TQZExtensions*>(InterfaceToObject(extensions.get()));
  return own && own->HasStoredData();
}

// The unique values of a record that carry what a user set up: the stored setup of a
// synchronised list, or settings of their extensions.
bool HasUserSettings(TQZStatInfo* record) {
  TQZStatUniqueValues* list = record->ExistingUniqueValues();
  if (!list) return false;
  // User tuning decides at once; a synchronised list without it can still qualify through its
  // extensions below.
  if (auto* sync = dynamic_cast<TQZSyncEditableStatUniqueValues*>(list))
    if (sync->HasUserTuning()) return true;
  return ExtensionsHoldSettings(list);
}

// What a user set up on the earlier list of a record follows the values into the new list of
// the record: the setup of a synchronised list, and the settings of the extensions when they
// hold some.
void FollowUserSettings(TQZStatInfo* previous, TQZStatInfo* current) {
  TQZStatUniqueValues* fresh = current->ExistingUniqueValues();
  TQZStatUniqueValues* old = previous->ExistingUniqueValues();
  // A dynamic_cast of null gives null, so a record without a list, on either side, passes through
  // both steps untouched.
  auto* freshSync = dynamic_cast<TQZSyncEditableStatUniqueValues*>(fresh);
  auto* oldSync = dynamic_cast<TQZSyncEditableStatUniqueValues*>(old);
  if (freshSync && oldSync) freshSync->SynchroniseWith(oldSync);
  // An old list without stored settings is skipped, which leaves the extensions of the new list as
  // they are.
  if (fresh && old && ExtensionsHoldSettings(old)) fresh->SyncExtensions(old);
}

// The object that owns the statistics (the table of a table's statistics).
IUnknown* OwnerOf(TQZStatistics* statistics) {
  TQZIntfComponent* owner = statistics ? statistics->Owner() : nullptr;
  return owner ? owner->GetUnknownEntry() : nullptr;
}

// The statistics policy of the owner (nil when it has none).
Ref<IQZDataStatisticsSource> OwnerPolicyOf(TQZStatistics* statistics) {
  return Ref<IQZDataStatisticsSource>(statistics ? statistics->OwnerPolicy() : nullptr);
}

// What a build does with the earlier results of a record: a tuned source answers it by the
// usage type of the record's column (its vendor's behaviours); any other owner keeps what was
// computed when GetItemKeepExisting says so, else rebuilds.
TQZStatisticsBuilderBehavior BehaviorOf(IQZDataStatisticsSource* owner, TQZStatInfo* record,
                                        uint8_t mode) {
  // The owner must not be null here, as the last line calls it directly; SetAside returns early
  // when the request has no owner.
  auto* item = static_cast<IQZStatInfoItem*>(record);
  if (auto* tuned = dynamic_cast<TQZTuneDataSource*>(InterfaceToObject(owner))) {
    TQZDataStatisticsController* controller = tuned->StatisticsController();
    // Without a controller the usage is utUnspecified, and the tuned source still chooses the
    // behavior from that and the mode.
    const TQZUsageType usage = controller ? controller->GetItemUsage(item) : utUnspecified;
    return tuned->GetStatisticsBuilderBehavior(usage, mode);
  }
  return owner->GetItemKeepExisting(item) ? sbbKeepExisting : sbbRebuild;
}

// A new record at position index.
TQZStatInfo* InsertRecord(TQZStatInfos* infos, int32_t index) {
  auto* record = static_cast<TQZStatInfo*>(infos->CreateItem());
  record->SetIndex(index);
  return record;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZStatisticsBuilder

TQZStatisticsBuilder::TQZStatisticsBuilder(TQZStatistics* statistics)
    : fStatistics(statistics), fPrevious(NewOwned<TQZStatInfos>()) {}

TQZStatisticsBuilder::~TQZStatisticsBuilder() { ReleaseBuild(); }

Ref<IQZStatistics> TQZStatisticsBuilder::get_Statistics() {
  return fStatistics ? Ref<IQZStatistics>(static_cast<IQZStatistics*>(fStatistics)) : nullptr;
}

// A table passed in wins over the data source of the statistics. The callers evaluate this as an
// argument, so a missing table raises before progress starts or a lock is taken.
IQZDataSource* TQZStatisticsBuilder::TableOf(IQZDataSource* given) {
  IQZDataSource* table = given ? given : (fStatistics ? fStatistics->DataSource().get() : nullptr);
  if (!table) CreateSenderError(this, SNoDataSetReference)->Raise();
  return table;
}

// Gives one position per item, in the same order, so that a parallel list of indicator sets still
// lines up. A null or unknown item becomes -1, which SelectRecords later rejects with
// SListIndexError instead of silently dropping it.
std::vector<int32_t> TQZStatisticsBuilder::PositionsOf(
    const std::vector<Ref<IQZStatInfoItem>>& items) {
  std::vector<int32_t> positions;
  positions.reserve(items.size());
  for (const Ref<IQZStatInfoItem>& item : items) {
    int32_t position = -1;
    for (int32_t i = 0, n = fStatistics->Count(); i < n && item; ++i)
      if (SameInstance(static_cast<IQZStatInfoItem*>(fStatistics->StatInfoAt(i)), item.get())) {
        position = i;
        break;
      }
    positions.push_back(position);
  }
  return positions;
}

// Leaving Columns unset in the request means each column of the table. When an Owner is given, its
// own choice per record replaces Indicators in SelectRecords.
void TQZStatisticsBuilder::Build(IQZProgressTrackerProcess* Progress,
                                 TQZStatIndicatorTypes Indicators, IQZDataStatisticsSource* Owner) {
  RunBuild(Progress, TableOf(nullptr), {.Indicators = Indicators, .Owner = Owner});
}

void TQZStatisticsBuilder::BuildColumns(IQZProgressTrackerProcess* Progress,
                                        const std::vector<int32_t>& Columns,
                                        TQZStatIndicatorTypes Indicators,
                                        IQZDataStatisticsSource* Owner) {
  RunBuild(Progress, TableOf(nullptr),
           {.Columns = &Columns, .Indicators = Indicators, .Owner = Owner});
}

// Sets belong to Columns by position. No owner is passed, so nothing is set aside and no earlier
// results are merged into the new ones.
void TQZStatisticsBuilder::BuildColumnsEx(IQZProgressTrackerProcess* Progress,
                                          const std::vector<int32_t>& Columns,
                                          const std::vector<TQZStatIndicatorTypes>& IndicatorSets) {
  RunBuild(Progress, TableOf(nullptr), {.Columns = &Columns, .Sets = &IndicatorSets});
}

void TQZStatisticsBuilder::BuildItems(IQZProgressTrackerProcess* Progress,
                                      const std::vector<Ref<IQZStatInfoItem>>& Items,
                                      TQZStatIndicatorTypes Indicators) {
  const std::vector<int32_t> columns = PositionsOf(Items);
  BuildColumns(Progress, columns, Indicators, nullptr);
}

void TQZStatisticsBuilder::BuildItemsEx(IQZProgressTrackerProcess* Progress,
                                        const std::vector<Ref<IQZStatInfoItem>>& Items,
                                        const std::vector<TQZStatIndicatorTypes>& IndicatorSets) {
  const std::vector<int32_t> columns = PositionsOf(Items);
  BuildColumnsEx(Progress, columns, IndicatorSets);
}

// The default indicators count only when Owner is null; otherwise SelectRecords asks the owner for
// the set of each record.
void TQZStatisticsBuilder::BuildByOwner(IQZProgressTrackerProcess* Progress,
                                        IQZDataStatisticsSource* Owner) {
  Build(Progress, kDefaultBuildIndicators, Owner);
}

void TQZStatisticsBuilder::BuildColumnsByOwner(IQZProgressTrackerProcess* Progress,
                                               const std::vector<int32_t>& Columns,
                                               IQZDataStatisticsSource* Owner) {
  BuildColumns(Progress, Columns, kDefaultBuildIndicators, Owner);
}

// A null DataSet falls back to the data source of the statistics. The results go into the same
// records either way: MatchRecords reshapes them to the columns of the table used and deletes
// those left over.
void TQZStatisticsBuilder::BuildDataSetColumns(IQZProgressTrackerProcess* Progress,
                                               IQZDataSource* DataSet,
                                               const std::vector<int32_t>& Columns,
                                               TQZStatIndicatorTypes Indicators) {
  RunBuild(Progress, TableOf(DataSet), {.Columns = &Columns, .Indicators = Indicators});
}

void TQZStatisticsBuilder::BuildDataSetColumnsEx(
    IQZProgressTrackerProcess* Progress, IQZDataSource* DataSet,
    const std::vector<int32_t>& Columns, const std::vector<TQZStatIndicatorTypes>& IndicatorSets) {
  RunBuild(Progress, TableOf(DataSet), {.Columns = &Columns, .Sets = &IndicatorSets});
}

void TQZStatisticsBuilder::BuildDataSetItems(IQZProgressTrackerProcess* Progress,
                                             IQZDataSource* DataSet,
                                             const std::vector<Ref<IQZStatInfoItem>>& Items,
                                             TQZStatIndicatorTypes Indicators) {
  const std::vector<int32_t> columns = PositionsOf(Items);
  BuildDataSetColumns(Progress, DataSet, columns, Indicators);
}

void TQZStatisticsBuilder::BuildDataSetItemsEx(
    IQZProgressTrackerProcess* Progress, IQZDataSource* DataSet,
    const std::vector<Ref<IQZStatInfoItem>>& Items,
    const std::vector<TQZStatIndicatorTypes>& IndicatorSets) {
  const std::vector<int32_t> columns = PositionsOf(Items);
  BuildDataSetColumnsEx(Progress, DataSet, columns, IndicatorSets);
}

// Only prepares the build and hands out a cookie. The caller then passes rows to AddRow and closes
// with EndBuild; the table lock and the builder's lock remain held in between.
void TQZStatisticsBuilder::BeginBuild(Ref<IQZCookie>& Cookie, TQZStatIndicatorTypes Indicators) {
  BeginFed(Cookie, TableOf(nullptr), {.Indicators = Indicators});
}

void TQZStatisticsBuilder::BeginBuildColumns(Ref<IQZCookie>& Cookie,
                                             const std::vector<int32_t>& Columns,
                                             TQZStatIndicatorTypes Indicators) {
  BeginFed(Cookie, TableOf(nullptr), {.Columns = &Columns, .Indicators = Indicators});
}

void TQZStatisticsBuilder::BeginBuildColumnsEx(
    Ref<IQZCookie>& Cookie, const std::vector<int32_t>& Columns,
    const std::vector<TQZStatIndicatorTypes>& IndicatorSets) {
  BeginFed(Cookie, TableOf(nullptr), {.Columns = &Columns, .Sets = &IndicatorSets});
}

void TQZStatisticsBuilder::BeginBuildDataSetColumns(Ref<IQZCookie>& Cookie, IQZDataSource* DataSet,
                                                    const std::vector<int32_t>& Columns,
                                                    TQZStatIndicatorTypes Indicators) {
  BeginFed(Cookie, TableOf(DataSet), {.Columns = &Columns, .Indicators = Indicators});
}

void TQZStatisticsBuilder::BeginBuildDataSetColumnsEx(
    Ref<IQZCookie>& Cookie, IQZDataSource* DataSet, const std::vector<int32_t>& Columns,
    const std::vector<TQZStatIndicatorTypes>& IndicatorSets) {
  BeginFed(Cookie, TableOf(DataSet), {.Columns = &Columns, .Sets = &IndicatorSets});
}

void TQZStatisticsBuilder::Clear() {
  // A build holds this lock from Prepare to ReleaseBuild, so clearing from another thread waits
  // until the records are no longer being filled.
  std::lock_guard guard(fLock);
  if (TQZStatInfos* infos = fStatistics ? fStatistics->StatInfos() : nullptr) infos->Clear();
}

// ---- the steps ----

void TQZStatisticsBuilder::RunBuild(IQZProgressTrackerProcess* progress, IQZDataSource* table,
                                    const TRequest& request) {
  ProcessBeginNamed(progress, SCalculateStatistics.Text(), table->get_RowCount());
  try {
    Prepare(table, request);
    // Finish runs only after a complete pass. It needs the accumulators, so they are freed after
    // it and before completion is reported.
    if (Run(progress)) {
      Finish();
      FreeAccumulators();
      ProcessComplete(progress);
    } else {
      // Cancelled: nothing is finished or merged; the records hold none of the request.
      FreeAccumulators();
      // fRequested holds the sets as narrowed by CreateAccumulators, so this resets the same
      // indicators that were reset for the build.
      for (size_t i = 0; i < fSelected.size(); ++i) fSelected[i]->Reset(fRequested[i]);
    }
  } catch (...) {
    ReleaseBuild();
    throw;
  }
  ReleaseBuild();
}

void TQZStatisticsBuilder::BeginFed(Ref<IQZCookie>& cookie, IQZDataSource* table,
                                    const TRequest& request) {
  Prepare(table, request);  // a failed preparation is released by it
  // The cookie now stands for the open build: either EndBuild closes it, or the helper's
  // destructor releases it if the cookie is dropped while still pending.
  Ref<TQZStatisticsBuildCookieHelper> made = Make<TQZStatisticsBuildCookieHelper>(this);
  cookie = Ref<IQZCookie>(static_cast<IQZCookie*>(made.get()));
}

// Closes a fed build. A null cookie, or one made by another builder, raises before any state is
// touched, so a wrong call leaves an open build as it was.
void TQZStatisticsBuilder::EndBuild(Ref<IQZCookie>& Cookie) {
  if (!Cookie) CreateSenderError(this, SStatBuilderNullCookie)->Raise();
  auto* helper = dynamic_cast<TQZStatisticsBuildCookieHelper*>(InterfaceToObject(Cookie.get()));
  if (!helper || helper->Builder() != this)
    CreateSenderError(this, SStatBuilderCookieOfAnotherObject)->Raise();
  if (!helper->Pending()) {  // its build is done already
    Cookie = nullptr;
    return;
  }
  try {
    // The row count used here is the one AddRow kept while the caller was feeding rows.
    Finish();
  } catch (...) {
    ReleaseBuild();
    // The caller's cookie is cleared once Complete returns zero or less; with a positive result
    // the caller keeps it. The error is then passed on, with the locks already released.
    if (helper->Complete() <= 0) Cookie = nullptr;
    throw;
  }
  ReleaseBuild();
  if (helper->Complete() <= 0) Cookie = nullptr;
}

void TQZStatisticsBuilder::Prepare(IQZDataSource* table, const TRequest& request) {
  // A table that can be locked is, before the builder's lock is entered; the lock is handed
  // back after that one is left (ReleaseBuild).
  Ref<IQZLockCookie> tableLock;
  TryLock(static_cast<IUnknown*>(table), tableLock);
  // Locked by hand rather than with a guard, because the lock has to outlast this method. fLocked
  // tells ReleaseBuild that there is something to unlock.
  fLock.lock();
  fLocked = true;
  fTableLock = std::move(tableLock);
  // From here on a failure must give back both locks, hence the release before the rethrow.
  try {
    fRowCount = 0;
    fTable = Ref<IQZDataSource>(table);
    // The processing state is read once and serves the whole build: it is the mode for the choice
    // of behaviors and the argument when the owner picks indicators.
    fState = static_cast<uint8_t>(GetProcessingState(OwnerOf(fStatistics)));
    fPolicy = OwnerPolicyOf(fStatistics);
    // Nulls are allowed when the owner has no policy.
    fAllowNulls = fPolicy ? fPolicy->get_AllowNulls() : true;
    TQZStatInfos* infos = fStatistics->StatInfos();
    // The update bracket covers the changes to the record list, and EndUpdate is called on the
    // failing path too, so the bracket never stays open.
    infos->BeginUpdate();
    try {
      // The order matters: the earlier results must be copied before MatchRecords reassigns or
      // deletes records, and SelectRecords relies on record i standing for column i, which
      // MatchRecords establishes.
      SetAside(table, request);
      MatchRecords(table);
      SelectRecords(table, request);
    } catch (...) {
      infos->EndUpdate();
      throw;
    }
    infos->EndUpdate();
    CreateAccumulators();
  } catch (...) {
    ReleaseBuild();
    throw;
  }
}

// Copies into fPrevious the records whose results or user settings have to survive the build, and
// notes in fBehaviors, at the same position, how Merge should treat each of them.
void TQZStatisticsBuilder::SetAside(IQZDataSource* table, const TRequest& request) {
  // ReleaseBuild leaves both lists filled, so they are emptied here. Without this, a build with no
  // owner would merge leftovers of the build before it.
  fPrevious->Clear();
  fBehaviors.clear();
  IQZDataStatisticsSource* owner = request.Owner;
  if (!owner || fStatistics->Count() == 0) return;
  std::vector<TQZStatInfo*> entries;
  if (request.Columns) {
    Ref<IQZColumnInfos> columns = table->get_ColumnDefs();
    for (int32_t c : *request.Columns) {
      // A column number out of range is passed over here; SelectRecords raises the error for it.
      Ref<IQZColumnInfo> column =
          columns && c >= 0 && c < columns->get_Count() ? columns->ColumnInfoAt(c) : nullptr;
      if (!column) continue;
      TQZStatInfo* record = fStatistics->StatInfos()->FindStatInfo(column->get_Name());
      // Results computed for another data type or kind do not fit the column any more and are not
      // carried over.
      if (!record || record->DataType() != column->get_DataType() ||
          record->DataKind() != column->get_DataKind())
        continue;
      entries.push_back(record);
    }
  } else {
    for (int32_t i = 0, n = fStatistics->Count(); i < n; ++i)
      entries.push_back(fStatistics->StatInfoAt(i));
  }
  for (TQZStatInfo* record : entries) {
    // A list that is no longer computed (new data, another kind) still carries what a user set
    // up for its values: it is set aside so that the settings follow the values again.
    const bool tuned = record->DataKind() == dkDiscrete && HasUserSettings(record);
    if (record->Computed().IsEmpty() && !tuned) continue;
    const TQZStatisticsBuilderBehavior behavior = BehaviorOf(owner, record, fState);
    // A tuned record is set aside even when its behavior is sbbRebuild; Merge then takes over its
    // settings but not its results.
    const bool aside = behavior == sbbKeepExisting || behavior == sbbCompareUnique || tuned;
    if (!aside) continue;
    // The copy must be separate from the live record, because CreateAccumulators resets that one
    // before Merge reads the earlier results.
    static_cast<TQZStatInfo*>(fPrevious->CreateItem())->Assign(record);
    fBehaviors.push_back(static_cast<uint8_t>(behavior));
  }
}

// Makes record i describe column i, keeping existing records by name. With records A, B, C and
// columns C, A: C is moved to position 0, giving C, A, B; A already fits at 1; then B is deleted
// from the end because the table has two columns.
void TQZStatisticsBuilder::MatchRecords(IQZDataSource* table) {
  TQZStatInfos* infos = fStatistics->StatInfos();
  Ref<IQZColumnInfos> columns = table->get_ColumnDefs();
  const int32_t count = columns ? columns->get_Count() : 0;
  for (int32_t i = 0; i < count; ++i) {
    Ref<IQZColumnInfo> column = columns->ColumnInfoAt(i);
    const std::string name = column->get_Name();
    TQZStatInfo* record = i < infos->GetCount() ? infos->StatInfoAt(i) : nullptr;
    if (!record || record->Name() != name) {
      record = fStatistics->StatInfos()->FindStatInfo(name);
      if (record) {
        record->SetIndex(i);
      } else {
        // A new record takes its description straight from the column, so the comparison of types
        // below is skipped for it.
        record = InsertRecord(infos, i);
        record->AssignColumnInfo(column.get(), false);
        continue;
      }
    }
    // While type and kind are unchanged, refreshing the display name is enough; otherwise the
    // record is assigned from the column again.
    if (record->DataType() == column->get_DataType() &&
        record->DataKind() == column->get_DataKind())
      record->SetDisplayName(column->get_DisplayName());
    else
      record->AssignColumnInfo(column.get(), false);
  }
  while (infos->GetCount() > count) infos->Delete(infos->GetCount() - 1);
}

// Fills fSelected and fRequested with the records to compute and their indicator sets. The map is
// ordered by column number, so the records come in ascending order however they were listed:
// columns 2, 0, 2 with sets x, y, z select column 0 with y and then column 2 with z.
void TQZStatisticsBuilder::SelectRecords(IQZDataSource* table, const TRequest& request) {
  fSelected.clear();
  fRequested.clear();
  Ref<IQZColumnInfos> columns = table->get_ColumnDefs();
  const int32_t count = columns ? columns->get_Count() : 0;
  // The set of each column; a column listed twice takes the set of its last listing.
  std::map<int32_t, TQZStatIndicatorTypes> chosen;
  if (request.Columns) {
    const std::vector<int32_t>& list = *request.Columns;
    // Sets are used by position only when their number equals that of the columns; on a mismatch
    // each column gets kDefaultBuildIndicators.
    const bool perColumn = request.Sets && request.Sets->size() == list.size();
    for (size_t k = 0; k < list.size(); ++k)
      chosen[list[k]] = request.Sets ? (perColumn ? (*request.Sets)[k] : kDefaultBuildIndicators)
                                     : request.Indicators;
  } else {
    const bool perColumn = request.Sets && request.Sets->size() == static_cast<size_t>(count);
    for (int32_t c = 0; c < count; ++c)
      chosen[c] = request.Sets ? (perColumn ? (*request.Sets)[static_cast<size_t>(c)]
                                            : kDefaultBuildIndicators)
                               : request.Indicators;
  }
  TQZStatInfos* infos = fStatistics->StatInfos();
  for (auto& [c, set] : chosen) {
    // Also catches the -1 that PositionsOf gives for an unknown item. The error leaves through
    // Prepare, which releases the locks.
    if (c < 0 || c >= infos->GetCount()) CreateErrorFmt(SListIndexError, {c})->Raise();
    TQZStatInfo* record = infos->StatInfoAt(c);
    record->AssignColumnInfo(columns->ColumnInfoAt(c).get(), false);
    // Explicit sets take precedence over the owner. The owner is asked after the record was
    // assigned from its column, so it judges the current column.
    if (request.Owner && !request.Sets)
      set = request.Owner->GetItemIndicators(static_cast<IQZStatInfoItem*>(record), fState);
    fSelected.push_back(record);
    fRequested.push_back(set);
  }
}

// Reduces each request to what really has to be computed, resets those indicators and creates one
// accumulator per selected record.
void TQZStatisticsBuilder::CreateAccumulators() {
  // The heap comes first because each accumulator receives a pointer to it.
  fHeap = std::make_unique<TQZLinearHeap>();
  IQZDataStatisticsSource* own = fPolicy.get();
  for (size_t i = 0; i < fSelected.size(); ++i) {
    TQZStatInfo* record = fSelected[i];
    TQZStatIndicatorTypes set = WidenToGroups(fRequested[i]);
    for (size_t p = 0; p < fBehaviors.size(); ++p) {
      TQZStatInfo* previous = fPrevious->StatInfoAt(static_cast<int32_t>(p));
      if (previous->Name() != record->Name()) continue;
      // Indicators that are kept need no new computation. If basic and unique were asked for and
      // both computed before, nothing is left for this record.
      if (fBehaviors[p] == sbbKeepExisting) set -= previous->Computed();
      // The unique group stays in the request even if it was computed before, since CompareUnique
      // needs freshly gathered values. In the same example, the unique group is left.
      if (fBehaviors[p] == sbbCompareUnique) set -= previous->Computed() - kStatUniqueGroup;
    }
    // The narrowed set is written back because Run uses it to decide whether to scan, and a
    // cancelled build uses it for its reset.
    fRequested[i] = set;
    record->Reset(set);
    // The null setting goes onto the list before the accumulator that will work on the record is
    // created.
    if (own && record->ExistingUniqueValues())
      record->ExistingUniqueValues()->SetNullAsValue(own->get_NullAsValue());
    fAccumulators.push_back(
        CreateStatInfoBuilder(fTable.get(), record, fHeap.get(), set, fAllowNulls));
  }
}

// Feeds the whole table to the accumulators and returns false when the user cancels, in which case
// RunBuild skips Finish.
bool TQZStatisticsBuilder::Run(IQZProgressTrackerProcess* process) {
  TQZStatIndicatorTypes all;
  for (TQZStatIndicatorTypes set : fRequested) all |= set;
  fRowCount = 0;
  // With nothing left to compute, for instance when earlier results are all kept, the scan is
  // saved and the row count comes from the table, so Finish still stores a proper count.
  if (fSelected.empty() || all.IsEmpty()) {
    fRowCount = fTable->get_RowCount();
    return true;
  }
  const int64_t rows = fTable->get_RowCount();
  for (int64_t r = 0; r < rows; ++r) {
    AddRow(r);
    if (!ProcessStepOrCancel(process)) return false;
  }
  return true;
}

// Row is the row in the table, while fRowCount is its position among the rows fed so far. Feeding
// rows 5 and 9 gives positions 0 and 1 and a final count of 2. The count moves on after the loop,
// so the accumulators see the same position for a row.
void TQZStatisticsBuilder::AddRow(int64_t Row) {
  for (Owned<TQZStatInfoBuilder>& a : fAccumulators) a->ProcessRow(Row, fRowCount);
  ++fRowCount;
}

// The accumulators must finish before Merge, which reads the computed sets and unique values of
// the new records.
void TQZStatisticsBuilder::Finish() {
  fStatistics->SetRowCount(fRowCount);
  for (Owned<TQZStatInfoBuilder>& a : fAccumulators) a->Finish(fRowCount, true, fRowCount);
  Merge();
}

// Warns about values in the new data that the earlier list does not have. Values that have
// disappeared are not reported, as the loop runs over the new list alone.
void TQZStatisticsBuilder::CompareUnique(TQZStatInfo* previous, TQZStatInfo* current,
                                         int32_t& warnings) {
  TQZStatUniqueValues* fresh = current->ExistingUniqueValues();
  TQZStatUniqueValues* old = previous->ExistingUniqueValues();
  if (!fresh || !old) return;
  // Where a synchronised list has a stored copy, the comparison is made against that copy rather
  // than the list itself.
  if (auto* sync = dynamic_cast<TQZSyncEditableStatUniqueValues*>(old))
    if (TQZSyncEditableStatUniqueValues* stored = sync->StoredCopy()) old = stored;
  const std::string name = previous->DisplayName();
  auto warn = [&](OwnedException e) {
    QueueOrRaise(*e, true);
    ++warnings;
  };
  // Null is checked apart from the other values: it is reported when the new data has nulls and
  // the earlier list does not take null as a value.
  if (fresh->get_NullExists() && !old->get_NullAsValue())
    warn(CreateSenderErrorFmt(this, SStatMissingNullValue, {name}));
  const int64_t shift = fresh->NullShift();
  // Starting at the null shift keeps null, handled above, out of the lookup. The counter is the
  // caller's, so the limit applies to the whole merge and not to each record.
  for (int64_t i = shift, n = fresh->get_Count(); i < n && warnings < kStatMergeWarningLimit; ++i) {
    if (old->IndexOfVariant(fresh->AsVariant(i)) >= 0) continue;
    warn(CreateSenderErrorFmt(this, SStatMissingValue, {name, fresh->AsString(i)}));
  }
}

void TQZStatisticsBuilder::Merge() {
  if (fPrevious->GetCount() == 0) return;
  // Gathers the warnings of CompareUnique, so that they are dealt with when the block ends, after
  // the records have been merged.
  TQZQueuedExceptionsBlock block;
  try {
    TQZStatInfos* infos = fStatistics->StatInfos();
    infos->BeginUpdate();
    try {
      int32_t warnings = 0;
      for (int32_t p = 0; p < fPrevious->GetCount(); ++p) {
        TQZStatInfo* previous = fPrevious->StatInfoAt(p);
        // Found by name, since MatchRecords may have moved the record; one whose column is gone
        // has no counterpart and is skipped.
        TQZStatInfo* current = fStatistics->StatInfos()->FindStatInfo(previous->Name());
        if (!current) continue;
        const uint8_t behavior = fBehaviors[static_cast<size_t>(p)];
        if (behavior != sbbRebuild) {
          // Comparing comes before MergeByGroups, while the current record still holds just the
          // fresh values.
          if (behavior == sbbCompareUnique && current->Computed().Contains(sitUniqueValues) &&
              warnings < kStatMergeWarningLimit)
            CompareUnique(previous, current, warnings);
          // A record set aside for the settings of its list alone computed none of the unique
          // group: the merge by groups leaves the new list, which takes the settings as in a
          // rebuild.
          const bool settingsOnly = (previous->Computed() & kStatUniqueGroup).IsEmpty();
          current->MergeByGroups(*previous);
          if (settingsOnly && current->Computed().Contains(sitUniqueValues))
            FollowUserSettings(previous, current);
        } else if (current->Computed().Contains(sitUniqueValues)) {
          // In a rebuild the new results stand and only the user's settings are carried over.
          FollowUserSettings(previous, current);
        }
      }
    } catch (...) {
      infos->EndUpdate();
      throw;
    }
    infos->EndUpdate();
  } catch (...) {
    // The block is closed together with the exception in flight, and EndUpdate has already run if
    // the update had begun.
    block.EndWithCurrent(qeaQueueRaise, SStatUniqueValuesErrors.Text());
    throw;
  }
  block.End(qeaQueueRaise, SStatUniqueValuesErrors.Text());
}

void TQZStatisticsBuilder::FreeAccumulators() noexcept {
  // The accumulators go before the heap they were given.
  fAccumulators.clear();
  fHeap.reset();
}

// Ends a build on success, failure or abandonment: drops the references, frees the accumulators
// and leaves the locks in the reverse of the order in which Prepare took them.
void TQZStatisticsBuilder::ReleaseBuild() noexcept {
  fTable = nullptr;
  fPolicy = nullptr;
  FreeAccumulators();
  fSelected.clear();
  Ref<IQZLockCookie> tableLock;
  if (fLocked) {
    // Moved to a local while the builder's lock is still held, because after the unlock another
    // build may store its own table lock in the field.
    tableLock = std::move(fTableLock);
    fLocked = false;
    fLock.unlock();
  }
  // The method is noexcept, so an exception escaping from here would terminate the program.
  try {
    EndCookie(tableLock);
  } catch (...) {
    LogCurrentException();  // a release step reports and goes on
  }
}

// ---------------------------------------------------------------------------------------
// TQZStatisticsBuildCookieHelper

TQZStatisticsBuildCookieHelper::TQZStatisticsBuildCookieHelper(TQZStatisticsBuilder* builder)
    : fBuilder(builder) {}

Ref<IUnknown> TQZStatisticsBuildCookieHelper::get_Owner() {
  // The builder is reported as owner only while the build is pending; afterwards the result is
  // null.
  if (fPending.load(std::memory_order_acquire) <= 0 || !fBuilder) return nullptr;
  return Ref<IUnknown>(static_cast<IQZStatisticsBuilder*>(fBuilder.get()));
}

TQZStatisticsBuildCookieHelper::~TQZStatisticsBuildCookieHelper() {
  // A cookie dropped without EndBuild abandons its build: the locks are released, but Finish is
  // not run, so no row count is stored and nothing is merged.
  if (fPending.load(std::memory_order_acquire) > 0 && fBuilder) {
    fBuilder->ReleaseBuild();
    Complete();
  }
}

// ---------------------------------------------------------------------------------------
// The tables' statistics

TQZContainedStatisticsImp::TQZContainedStatisticsImp(TQZStatistics* statistics)
    : fStatistics(statistics),
      fHold(static_cast<IQZStatistics*>(statistics)),
      fBuilder(Make<TQZStatisticsBuilder>(statistics)) {
  InitStatistics(static_cast<IQZStatistics*>(fStatistics),
                 static_cast<IQZStatisticsBuilder*>(fBuilder.get()));
}

TQZContainedStatisticsImp::~TQZContainedStatisticsImp() {
  // The teardown order matters: first the base loses its pointers, then the builder that works on
  // the statistics goes, then the statistics are freed. fHold is given up last, so the object
  // still exists when IsDisposed is asked, even if the owner has freed it already.
  InitStatistics(nullptr, nullptr);
  fBuilder = nullptr;
  // The owner's reference: still held unless the owner already freed its components.
  if (TQZStatistics* s = std::exchange(fStatistics, nullptr); s && !s->IsDisposed()) s->Free();
  fHold = nullptr;
}

void TQZContainedStatisticsImp::BindSource(TQZCustomDataSource* source, int32_t argument,
                                           TQZNotifyMethod notify) {
  // Weakness is set before the source, so that the source is attached in the intended way from the
  // start. A nonzero argument means weak.
  fStatistics->SetWeakDataSource(argument != 0);
  fStatistics->SetDataSource(static_cast<IQZDataSource*>(source));
  // The handler is captured by value, so its Data must stay valid while the callback is set. An
  // empty handler removes an earlier callback.
  if (notify)
    fStatistics->SetItemChanged([notify](int32_t) { notify.Code(notify.Data); });
  else
    fStatistics->SetItemChanged({});
}

void TQZContainedStatisticsImp::ComputeColumns(IQZProgressTrackerProcess* process,
                                               const std::vector<int32_t>* columns) {
  // The local reference keeps the policy alive during the build, as the request carries only a raw
  // pointer. If there is none, the build uses the default indicators and keeps no earlier results.
  Ref<IQZDataStatisticsSource> owner = OwnerPolicyOf(fStatistics);
  if (columns)
    fBuilder->BuildColumnsByOwner(process, *columns, owner.get());
  else
    fBuilder->BuildByOwner(process, owner.get());
}

std::unique_ptr<TQZContainedDataStatistics> CreateContainedStatistics(TQZCustomDataSource* source) {
  // The source is passed as the owner of the statistics, which is how OwnerOf and OwnerPolicyOf
  // later get back to the table.
  TQZStatistics* statistics = New<TQZStatistics>(static_cast<TQZIntfComponent*>(source));
  auto contained = std::make_unique<TQZContainedStatisticsImp>(statistics);
  // Held weakly: the table owns its statistics.
  contained->BindSource(source, 1, TQZNotifyMethod{});
  return contained;
}

void RegisterStatisticsFactory() { SetDataStatisticsFactory(&CreateContainedStatistics); }

void FinalizeStatisticsFactory() noexcept {
  // The factory is removed only if it is still this one, so a factory set by someone else in the
  // meantime stays in place.
  if (GetDataStatisticsFactory() == &CreateContainedStatistics) SetDataStatisticsFactory(nullptr);
}

}  // namespace qz
