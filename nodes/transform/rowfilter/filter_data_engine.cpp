/*
 * Splits the input rows by a set of filter conditions into two outputs, the rows that pass and the
 * rows that don't. A run prepares the conditions, scans the input in slices and stores the passing
 * row numbers under fLock; no row data is copied. Each output asks for its row count later, and
 * AdjustRowCount then hands its view the matching row list, deriving the second list from the
 * first. Preview uses the same conditions row by row and returns values without touching the run's
 * results. Conditions that count periods from the data also make the engine request column
 * statistics from its input.
 */
#include "nodes/transform/rowfilter/filter_data_engine.h"

#include <algorithm>

#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"
#include "core/errors/queued_exceptions.h"
#include "core/platform/sysutils.h"
#include "core/registry/vendors.h"
#include "core/text/locale_format.h"
#include "core/text/strutils.h"
#include "core/threads/progress_types.h"
#include "data/table/data_source.h"
#include "model/vendors/column_vendors.h"
#include "model/vendors/model_vendors.h"
#include "nodes/transform/filter/filter_prepare.h"
#include "nodes/transform/row_mapping.h"

namespace qz {

namespace {

TQZRegisteredSingletonRegistration gFilterDataVendorReg;
// These indexes follow the order of the names in OutputLayout; AdjustRowCount chooses its row list
// by them, so both must change together.
constexpr int32_t kOutFiltered = 0;
constexpr int32_t kOutFilteredOut = 1;

// True for a period condition on a date column whose reference date comes from the data. The range
// test relies on the period relations standing together in the enumeration, from frtFirstPeriod to
// frtNotLastPeriod.
bool IsDataPeriod(TQZFilterColumnItem* item) {
  const TQZFilterRelationType r = item->get_RelationType();
  return r >= frtFirstPeriod && r <= frtNotLastPeriod && item->get_DataType() == dtDateTime &&
         item->get_CompareValuePeriodDateSourceType() == dstData;
}

}  // namespace

TQZOutputLayout TQZFilterDataEngine::OutputLayout() {
  TQZOutputLayout layout;
  layout.Names = {"DataSource", "DataSourceElse"};
  layout.Captions = {"Filtered", "Filtered Out"};
  return layout;
}

TQZFilterDataEngine::TQZFilterDataEngine(IQZModelComponentEngineVendor* vendor)
    : TQZForward(vendor), fFilter(New<TQZFilterColumnCollection>(this)) {
  fFilter->SetRowNumberSupport(true);
  fFilter->SetDatePeriodFromDataSupport(true);
  fFilter->SetDataDatesFromSource(true);
  // The filter gets the address of the field, not its present value, so the settings that
  // FormatSettings fills in later reach it without another call.
  fFilter->SetLocaleSettingsRef(&fFormatSettings);
  fFilter->OnGetColumnInfos = [this](TQZFilterColumnCollection*) -> Ref<IQZColumnInfos> {
    Ref<IQZTuneColumnDefs> defs = get_ColumnDefs();
    return defs ? Ref<IQZColumnInfos>(static_cast<IQZColumnInfos*>(defs.get())) : nullptr;
  };
  // The periods counted from the data take the column's minimum or maximum from the
  // statistics of the tuned input (made and computed for them as it opens), else from the
  // input's column itself.
  fFilter->OnGetStatistics = [this](TQZFilterColumnCollection*) -> Ref<IQZStatistics> {
    Ref<IQZStatistics> statistics;
    if (Ref<IQZTuneDataSource> input = IsDisposed() ? nullptr : GetInputTuneDataSource())
      TryGetStatistics(input.get(), statistics);
    return statistics;
  };
  // Every callback set here captures this, which is why DoDispose clears them before it frees the
  // filter.
  fFilter->OnUpdate = [this](TQZCustomCollection*, TQZCustomCollectionItem*) { FilterChanged(); };
}

void TQZFilterDataEngine::SyncPorts() {
  TQZDataSourceMultiOutputModelComponentEngine::SyncPorts();
  FormatSettings();  // the conditions compare under the node's locale
}

Ref<IQZFilterColumnCollection> TQZFilterDataEngine::get_Filter() {
  return fFilter ? Ref<IQZFilterColumnCollection>(static_cast<IQZFilterColumnCollection*>(fFilter))
                 : nullptr;
}

// Tells whether the conditions can take their dates from computed statistics. With no condition of
// that kind the answer is true and the statistics aren't even looked up; if one exists, missing
// statistics or a column without a computed minimum gives false.
bool TQZFilterDataEngine::get_StatReady() {
  if (!fFilter) return true;
  Ref<IQZStatInfoItems> infos;
  bool looked = false;
  for (int32_t i = 0; i < fFilter->GetCount(); ++i) {
    TQZFilterColumnItem* item = fFilter->Condition(i);
    if (!IsDataPeriod(item)) continue;
    if (!looked) {
      // The statistics the conditions take their dates from as they are prepared.
      looked = true;
      Ref<IQZStatistics> statistics = fFilter->GetStatisticsValue();
      if (!statistics) return false;
      infos = statistics->get_StatInfos();
    }
    // Ready once the column's least value is computed: the mark the dates are placed by.
    Ref<IQZStatInfoItem> info = infos ? infos->FindItemByName(item->Name()) : nullptr;
    if (!info || !info->get_Computed().Contains(sitMin)) return false;
  }
  return true;
}

std::string TQZFilterDataEngine::get_StatRequestColName() {
  std::lock_guard guard(fLock);
  return fStatRequestColName;
}

// A name given while no change is pending is dropped without an error, and the earlier one stays.
void TQZFilterDataEngine::set_StatRequestColName(std::string_view value) {
  if (!GetChangePending()) return;
  std::lock_guard guard(fLock);
  fStatRequestColName = std::string(value);
}

int64_t TQZFilterDataEngine::PassingCount() const {
  std::lock_guard guard(fLock);
  return fPassingCount;
}

TQZUsageType TQZFilterDataEngine::ColumnUsage(const std::string& name) {
  if (!fFilter) return utUnspecified;
  for (int32_t k = 0; k < fFilter->GetCount(); ++k)
    if (fFilter->Condition(k)->Name() == name) return utActive;
  return utUnspecified;
}

// A column is computed for one of two reasons: it is an active date column that a period condition
// reads, or it is the column asked for by name while a change is pending. Names are compared with
// SameText in both cases.
bool TQZFilterDataEngine::ComputeStatisticsOf(IQZTuneColumnDef* def) {
  if (!fFilter || !def) return false;
  const std::string name = def->get_Name();
  if (def->get_UsageType() == utActive && def->get_DataType() == dtDateTime)
    for (int32_t k = 0; k < fFilter->GetCount(); ++k) {
      TQZFilterColumnItem* item = fFilter->Condition(k);
      if (IsDataPeriod(item) && SameText(item->Name(), name)) return true;
    }
  const std::string asked = get_StatRequestColName();
  return GetChangePending() && !asked.empty() && SameText(name, asked);
}

// Statistics are created and computed automatically only when ComputeStatisticsOf could have a
// reason to accept a column; otherwise the empty options spare the input that work. The loop ends
// at the first condition that needs them.
TQZStatContainerOptions TQZFilterDataEngine::StatContainerOptions() {
  bool needs = false;
  for (int32_t k = 0; fFilter && k < fFilter->GetCount() && !needs; ++k)
    needs = IsDataPeriod(fFilter->Condition(k));
  if (needs || (GetChangePending() && !get_StatRequestColName().empty()))
    return {scoAutoCreate, scoAutoCompute};
  return {};
}

Ref<IQZTuneColumnDefsVendor> TQZFilterDataEngine::ColumnDefsVendorOfKind() {
  return FilterDataColumnDefsVendor();
}

// The coupler plug is handed out only while the engine is alive; after disposal the request falls
// through to the base like any other interface.
HRESULT TQZFilterDataEngine::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  if (iid == IQZTuneColumnDefsVendorCouplerPlug::IID && !IsDisposed())
    return QueryUsageColumnsPlug(this, fPlug, iid, obj);
  return TQZImplements::DoQueryInterface(iid, obj);
}

// Brings the usage of each input column in line with the conditions: a column named by at least
// one condition becomes active, the others unspecified. A usage that is already right isn't set
// again.
void TQZFilterDataEngine::FilterChanged() {
  Changed();
  Ref<IQZTuneColumnDefs> defs = get_ColumnDefs();
  if (!defs || !fFilter) return;
  for (int32_t i = 0; i < defs->get_Count(); ++i) {
    Ref<IQZTuneColumnDef> def = defs->TuneColumnDefAt(i);
    const TQZUsageType usage = ColumnUsage(def->get_Name());
    if (def->get_UsageType() != usage) def->set_UsageType(usage);
  }
}

// Found on first use and then kept. A shared settings reference in the scope wins over plain
// locale settings, and the process defaults serve when the scope is missing or has neither.
const TQZSharedLocaleSettingsRef& TQZFilterDataEngine::FormatSettings() {
  std::lock_guard guard(fLock);
  if (!fFormatSettings) {
    TQZInterfacesScope* scope = IsDisposed() ? nullptr : GetScope();
    Ref<IQZLocaleSettingsRef> shared;
    Ref<IQZLocaleSettings> settings;
    if (scope && ScopeFindObject(scope, shared))
      fFormatSettings = GetFormatSettings(shared.get());
    else if (scope && ScopeFindObject(scope, settings))
      fFormatSettings = GetFormatSettings(settings.get());
    else
      fFormatSettings = GetSharedDefaultSettings();
  }
  return fFormatSettings;
}

// Finds the passing rows and publishes them only after the whole scan has succeeded. A cancel or
// an error leaves the result fields as they were, and each such exit after the preparation begins
// unprepares the filter first.
void TQZFilterDataEngine::ExecuteEngine(TQZDerivedProxyColumnInfoListReader*) {
  Ref<IQZProgressTrackerProcess> run = GetExecutionContext();
  IQZDataSource* source = static_cast<IQZDataSource*>(InputDataSource().get());
  const int64_t n = source->get_RowCount();
  Ref<IQZProgressTrackerProcess> step;
  if (run) {
    run->StartProcess(100);
    run->CreateChildProcess(step, "Data filtering", 0, nullptr);
    step->StartProcess(n);
  }
  const bool any = fFilter->GetCount() > 0;
  // The check stands outside the try blocks: if it raises, nothing has been prepared yet that
  // would need undoing.
  fFilter->Verify();
  FormatSettings();
  if (any) {
    try {
      // A column a period from the data reads itself is read under the run's progress.
      fFilter->Prepare(source, {.Progress = run});
    } catch (const EAbort& abort) {
      fFilter->Unprepare();
      // Raises again unless the run was cancelled, so the lines after it are reached only for a
      // real cancel.
      RaiseUnlessCancelled(run.get(), abort);
      if (run) run->CancelProcess(kNoStatuses);
      return;  // cancelled: nothing is published
    }
  }
  Ref<TQZBaseIntCachedArray> passing;
  NewBaseIntArray(passing);
  // The rows are scanned in slices (in blocks on the threads of the filter's scan), a progress
  // step and a check for a cancel after each. Every row passes until a slice says otherwise:
  // no list is made for them.
  bool identity = true;
  try {
    for (int64_t first = 0; any && first < n; first += fScanSliceRows) {
      const int64_t end = std::min(n, first + fScanSliceRows);
      TQZFilterRowSelection slice = fFilter->SelectRowSelection({.First = first, .End = end});
      // The first slice that drops a row ends the shortcut, and the rows of the earlier slices
      // must be added before its own. With slices of 1000 rows, if the first passes whole and the
      // second keeps 400, the list gets room for 1400 and rows 0 to 999 are added, then the 400.
      if (identity && !slice.AllRows) {
        passing->set_Capacity(std::max<int64_t>(first + slice.Count(), 16));
        for (int64_t k = 0; k < first; ++k) passing->Add(k);
        identity = false;
      }
      if (!identity) {
        // Once a list exists, a slice that passes whole must still be written out row by row, or
        // its rows would be missing from the output.
        if (slice.AllRows)
          for (int64_t k = first; k < end; ++k) passing->Add(k);
        else
          for (int64_t r : slice.Rows) passing->Add(r);
      }
      if (step && !step->Step(static_cast<int32_t>(end - first))) {
        fFilter->Unprepare();
        if (run) run->CancelProcess(kNoStatuses);
        return;  // cancelled: nothing is published
      }
    }
  } catch (const EAbort& abort) {
    // An abort of a read on the scan's threads: a cancel ends the run cancelled, anything else
    // fails it.
    fFilter->Unprepare();
    RaiseUnlessCancelled(run.get(), abort);
    if (run) run->CancelProcess(kNoStatuses);
    return;
  } catch (...) {
    fFilter->Unprepare();
    throw;
  }
  fFilter->Unprepare();
  {
    // The fields change together under one lock, so a count request never pairs the list of one
    // run with the count of another. The failing list is dropped because it belongs to the
    // previous run.
    std::lock_guard guard(fLock);
    fRan = true;
    fIdentity = identity;
    fRowCount = n;
    fPassingCount = identity ? n : passing->Count();
    // A null list stands for every input row, which HandRowMapping passes on as no mapping.
    fPassing = identity ? nullptr : passing;
    fFailing = nullptr;
  }
  if (step) step->Complete(kNoStatuses);
  if (run) run->Complete(kNoStatuses);
}

// Replaces the base's row count with that of the asked output, but only after a run and only if
// the view accepts the row list at this moment.
void TQZFilterDataEngine::AdjustRowCount(int32_t output, int64_t& rowCount) {
  TQZDataSourceMultiOutputModelComponentEngine::AdjustRowCount(output, rowCount);
  Ref<TQZBaseIntCachedArray> rows;
  int64_t count = 0;
  {
    std::lock_guard guard(fLock);
    if (!fRan) return;
    if (output == kOutFiltered) {
      rows = fPassing;
      count = fPassingCount;
    } else {
      // Built on the first request: the rows not in the passing list, ascending (all rows,
      // without a mapping, when none passed).
      if (!fFailing && fRowCount > 0 && fPassingCount > 0) {
        // The list is created even when all rows passed and then stays empty, because a null one
        // would show every row in the second output. When none passed it stays null on purpose,
        // and the count below equals the full row count.
        NewBaseIntArray(fFailing);
        fFailing->set_Capacity(fRowCount - fPassingCount);
        if (!fIdentity) {
          // Walks both sequences once, which works because the passing rows are in ascending
          // order. With 5 rows and the passing list 1, 3, the rows 0, 2 and 4 are added.
          int64_t k = 0;
          const int64_t* p = fPassing->Data();
          const int64_t pc = fPassing->Count();
          for (int64_t r = 0; r < fRowCount; ++r) {
            if (k < pc && p[k] == r)
              ++k;
            else
              fFailing->Add(r);
          }
        }
      }
      rows = fFailing;
      count = fRowCount - fPassingCount;
    }
  }
  // The view is reached after fLock is released; the local reference keeps the list alive even if
  // ReleaseResults drops it meanwhile.
  Ref<IQZDerivedDataSource> view;
  GetOutputDerivedDataSource(output, view);
  if (HandRowMapping(view.get(), rows.get())) rowCount = count;
}

// Returns the first passing rows as an array of row arrays and keeps a copy, with column names and
// any message, for get_LastPreview. A negative maxScannedRowCount means no scan limit; a negative
// maxRowCount never equals the number found, so it doesn't limit either, while 0 returns no rows.
Variant TQZFilterDataEngine::Preview(int32_t maxRowCount, int64_t maxScannedRowCount) {
  {
    std::lock_guard guard(fLock);
    fLastPreview = {};
  }
  Ref<IQZTuneDataSource> tuned = GetInputTuneDataSource();
  // The earlier preview is already cleared here, so after this error get_LastPreview gives an
  // empty one.
  if (!tuned || !tuned->get_Active()) CreateSenderError(this, SFilterInputNotActive)->Raise();
  IQZDataSource* source = static_cast<IQZDataSource*>(tuned.get());
  Ref<IQZProgressTrackerProcess> process;
  StartProcess(process, "Data filtering preview");
  const int64_t n = source->get_RowCount();
  if (process)
    process->StartProcess(maxScannedRowCount >= 0 && maxScannedRowCount < n ? maxScannedRowCount
                                                                            : n);
  const bool any = fFilter->GetCount() > 0;
  fFilter->Verify();
  FormatSettings();
  Ref<IQZColumnInfos> defs = source->get_ColumnDefs();
  const int32_t columns = defs->get_Count();
  if (any) {
    try {
      // The dates of a period from the data are the whole column's, as in a run.
      fFilter->Prepare(source, {.Progress = process});
    } catch (const EAbort& abort) {
      fFilter->Unprepare();
      RaiseUnlessCancelled(process.get(), abort);
      if (process) process->CancelProcess(kNoStatuses);
      // A cancel during the preparation still leaves the column names in the stored preview, with
      // no data.
      TQZFilterDataPreview last;
      for (int32_t c = 0; c < columns; ++c)
        last.Columns.push_back(defs->ColumnInfoAt(c)->get_Name());
      std::lock_guard guard(fLock);
      fLastPreview = std::move(last);
      return Variant::Array(varVariant, std::vector<Variant>{});
    }
  }
  std::vector<Variant> found;
  int64_t scanned = 0;
  bool limitReached = false;
  try {
    // The rows the row-number conditions exclude are never visited nor counted as scanned.
    TQZFilterRowRanges candidates;
    candidates.Init(any ? fFilter : nullptr, n);
    for (int64_t r = 0; static_cast<int32_t>(found.size()) != maxRowCount && candidates.Next(r);) {
      // Tested only once another candidate row has turned up. With a limit of 10 and exactly 10
      // candidates the scan simply ends, and no message is made; an eleventh candidate sets
      // limitReached, unless enough rows were found before.
      if (maxScannedRowCount >= 0 && scanned >= maxScannedRowCount) {
        limitReached = true;
        break;
      }
      if (!any || fFilter->Evaluate(r)) {
        std::vector<Variant> row(static_cast<size_t>(columns));
        for (int32_t c = 0; c < columns; ++c) {
          Variant v = source->AsVariant(r, c);
          if (IsStringVarType(v.ValueType())) {
            std::string text = VarToStr(v);
            // The length is counted in bytes, and only the preview's copy of the text is cut.
            if (static_cast<int32_t>(text.size()) > kPreviewMaxTextLength) {
              TruncateTextInPlace(text, kPreviewMaxTextLength);
              v = Variant(text);
            }
          }
          row[static_cast<size_t>(c)] = std::move(v);
        }
        found.push_back(Variant::Array(varVariant, std::move(row)));
      }
      // The row just evaluated is already in the result when a cancel is noticed, so it is kept.
      if (process && !process->Step(1)) {
        process->CancelProcess(kNoStatuses);
        break;
      }
      ++scanned;
    }
  } catch (const EAbort& abort) {
    // A cancel ends the scan with the rows found; an abort no cancel caused fails it.
    try {
      RaiseUnlessCancelled(process.get(), abort);
    } catch (...) {
      fFilter->Unprepare();
      throw;
    }
    if (process) process->CancelProcess(kNoStatuses);
  } catch (...) {
    fFilter->Unprepare();
    throw;
  }
  fFilter->Unprepare();
  TQZFilterDataPreview last;
  for (int32_t c = 0; c < columns; ++c) last.Columns.push_back(defs->ColumnInfoAt(c)->get_Name());
  // The cells are stored flat, row after row: with 3 columns, row 2 and column 1 (both from 0) are
  // at index 2 * 3 + 1 = 7. This must come before found is moved into the result.
  for (const Variant& row : found)
    for (const Variant& v : row.ArrayData()->Elements) last.Data.push_back(v);
  Variant result = Variant::Array(varVariant, std::move(found));
  OwnedException limit;
  if (limitReached) {
    limit = CreateSenderErrorFmt(this, SMaxScannedRowCountReached, {maxScannedRowCount});
    last.Message = limit->Message();
  }
  {
    std::lock_guard guard(fLock);
    fLastPreview = std::move(last);
  }
  // The preview is stored before this call, so its rows and message can be read even if the call
  // raises.
  if (limit) QueueOrRaise(*limit, true);
  if (process) process->Complete(kNoStatuses);
  return result;
}

TQZFilterDataPreview TQZFilterDataEngine::get_LastPreview() {
  std::lock_guard guard(fLock);
  return fLastPreview;
}

// Clearing fRan is what makes AdjustRowCount keep the base's count again. The row count and the
// identity mark may keep old values, as they are read there only after fRan has been tested.
void TQZFilterDataEngine::ReleaseResults() {
  {
    std::lock_guard guard(fLock);
    fRan = false;
    fPassing = nullptr;
    fFailing = nullptr;
    fPassingCount = 0;
  }
  TQZImplements::ReleaseResults();
}

void TQZFilterDataEngine::DoDispose() {
  FreeUsageColumnsPlug(fPlug);
  // The member becomes null before the filter is freed, so methods that test fFilter already see
  // none during the teardown. The callbacks are cleared first, so freeing the collection can't
  // call back into this engine.
  if (TQZFilterColumnCollection* f = std::exchange(fFilter, nullptr)) {
    f->OnUpdate = nullptr;
    f->OnGetColumnInfos = nullptr;
    f->OnGetStatistics = nullptr;
    f->Free();
  }
  TQZImplements::DoDispose();
  // The lock is taken only after the base's disposal, so it isn't held while the base's code runs.
  // The locale settings go after the filter, which holds their address.
  std::lock_guard guard(fLock);
  fFormatSettings = nullptr;
  fPassing = nullptr;
  fFailing = nullptr;
}

// A configuration without the element clears the conditions, so none from an earlier load survive.
void TQZFilterDataEngine::LoadFilter(IQZConfigReaderElement* parent) {
  if (!fFilter) return;
  if (Ref<IQZConfigReaderElement> child = parent->get_Elements()->FindItem("Filter"))
    fFilter->LoadConfig(child.get());
  else
    fFilter->Clear();
}

// The element is written even when there are no conditions.
void TQZFilterDataEngine::SaveFilter(IQZConfigWriterElement* parent) {
  if (!fFilter) return;
  Ref<IQZConfigSchemeType> type = TQZFilterColumnCollection::PublishedSchemeType();
  fFilter->SaveConfig(parent->get_Elements()->Add("Filter", type.get()).get());
}

namespace {
Ref<IQZConfigSchemeType> FilterType() { return TQZFilterColumnCollection::PublishedSchemeType(); }
}  // namespace

QZ_PUBLISHED_PROPERTIES(
    TQZFilterDataEngine,
    ChildElement<&TQZFilterDataEngine::LoadFilter, &TQZFilterDataEngine::SaveFilter>("Filter",
                                                                                     &FilterType,
                                                                                     false, true)
        .Caption("Фильтр"))

// ---------------------------------------------------------------------------------------
// TQZFilterDataEngineVendor

void TQZFilterDataEngineVendor::GetGroupTypes(std::vector<const TQZTypeInfo*>& types) {
  types.push_back(TypeInfoOf<IQZReformModelComponentVendorGroup>());
}

Ref<IQZTuneColumnDefsVendor> FilterDataColumnDefsVendor() {
  return AnyTypeUnspecifiedOrUsedColumnDefsVendor();
}

// The published class is registered before the vendor through which such engines are created;
// finalizing withdraws the vendor first.
void RegisterFilterDataNode() {
  RegisterPublishedClass<TQZFilterDataEngine>();
  RegisterVendorClass<TQZFilterDataEngineVendor>(ModelComponentEngineVendors(),
                                                 gFilterDataVendorReg);
}

void FinalizeFilterDataNode() noexcept {
  WithdrawRegistrations(ModelComponentEngineVendors(), {&gFilterDataVendorReg});
  // An exception leaving a noexcept function would end the process, so a failed release is
  // swallowed here.
  try {
    ReleasePublishedClassTypes<TQZFilterDataEngine>();
  } catch (...) {
  }
}

}  // namespace qz
