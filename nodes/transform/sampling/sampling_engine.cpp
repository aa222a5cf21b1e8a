/*
 * Draws a sample of the input's rows by the configured method and shows it downstream as a mapping
 * of row numbers. SelectSamplingRows makes the choice, and ExecuteEngine turns its list into a
 * cached integer array and also gives the list to the settings object. AdjustRowCount later hands
 * that array to the output port's derived source and reports its length. The array, fRows, is
 * shared state read and replaced under fLock; it is null until a run has finished, and again once
 * results are released or the engine is disposed. The registration functions at the end bring the
 * node into the vendor registry and take it out again.
 */
#include "nodes/transform/sampling/sampling_engine.h"

#include <algorithm>

#include "config/persist_helpers.h"
#include "core/errors/except_utils.h"
#include "core/registry/vendors.h"
#include "core/threads/progress_process.h"
#include "core/threads/progress_types.h"
#include "data/table/data_source.h"
#include "model/vendors/model_vendors.h"
#include "nodes/mining/sampling_grouping.h"
#include "nodes/mining/sampling_unique_values_data.h"
#include "nodes/transform/row_mapping.h"

namespace qz {

namespace {

TQZRegisteredSingletonRegistration gSamplingVendorReg;

constexpr std::string_view kMethodCaptions[] = {"Random", "Random uniform", "Stratified",
                                                "Sequence", "Biased sampling"};
constexpr std::string_view kTypeCaptions[] = {"Absolute", "Relative"};
constexpr std::string_view kPlaceCaptions[] = {"Data set start", "Data set end"};
// The progress captions of the methods.
constexpr std::string_view kMethodProcesses[] = {"Random sampling", "Group sampling",
                                                 "Stratified sampling", "Sequence sampling",
                                                 "Biased sampling"};

void RaiseNoStratum(TQZSampling* settings) {
  CreateSenderError(settings, SNoStratumFields)->Raise();
}

}  // namespace

// Returns false only on cancellation, with rows emptied; an input without rows, or a null source,
// gives true and an empty list. Each return goes through done or cancelled, so the child progress
// process is closed on either path.
bool SelectSamplingRows(TQZSampling* settings, IQZDataSource* source,
                        const std::vector<int32_t>& usedColumns, IQZRandom* random,
                        IQZProgressTrackerProcess* context, TQZRowList& rows) {
  using namespace QZ_SamplingBuilder;
  rows.clear();
  const int64_t n = source ? source->get_RowCount() : 0;
  const TQZSamplingMethod method = settings->get_SamplingMethod();
  const TQZSamplingType type = settings->get_SamplingType();
  const double value = settings->get_SamplingRecordCount();
  Ref<IQZProgressTrackerProcess> step;
  if (context) {
    // The caption table is indexed by the enum value, so its order must follow TQZSamplingMethod.
    // A value past smBiased takes the first caption instead of reading beyond the table.
    context->CreateChildProcess(step, kMethodProcesses[method <= smBiased ? method : 0], 0,
                                nullptr);
    step->StartInfiniteProcess(0);
  }
  auto done = [&] {
    if (step) step->Complete(kNoStatuses);
    return true;
  };
  auto cancelled = [&] {
    if (step) step->CancelProcess(kNoStatuses);
    rows.clear();
    return false;
  };
  // Tested before the row count, so a missing column is reported even for an empty input. The
  // biased branch relies on it when it calls usedColumns.front().
  if ((method == smStratified || method == smBiased) && usedColumns.empty())
    RaiseNoStratum(settings);
  if (n < 1) return done();
  const TQZRowList all = AllRows(n);
  switch (method) {
    case smRandom:
      BuildRandomSampling(type, value, n, all, rows, nullptr, random);
      break;
    case smRandomUniform: {
      double block = settings->get_GroupSize();
      const TQZSamplingType blockType = settings->get_GroupSamplingType();
      // An absolute group size is capped at the row count: with 50 rows, a size of 80 becomes 50.
      // A relative size is passed on unchanged.
      if (blockType == stAbsolute && block > static_cast<double>(n)) block = static_cast<double>(n);
      BuildRandomUniformSampling(type, value, n, block, blockType, n, all, rows, nullptr, random);
      break;
    }
    case smStratified: {
      std::vector<int64_t> groups, sizes;
      if (!GroupRowsByColumns(source, usedColumns, step.get(), groups, sizes)) return cancelled();
      BuildStratifiedSampling(type, value, n, settings->get_CompleteUniqueValues(), groups, sizes,
                              all, rows, random);
      break;
    }
    case smSequence: {
      // The run never starts before the first row nor passes the last.
      const int64_t s = std::clamp<int64_t>(CountToTake(type, value, n), 0, n);
      // With n = 100 and s = 30, a run at the end starts at row 70 and covers rows 70 to 99. The
      // builder gets stAbsolute because s is already a count of rows, even when the setting was
      // relative.
      const int64_t first =
          settings->get_SamplingPlace() == spBegin ? 0 : std::max<int64_t>(0, n - s);
      BuildSequenceSampling(stAbsolute, static_cast<double>(s), n, first, rows, nullptr);
      break;
    }
    case smBiased: {
      // Only the first used column counts here, while the stratified method groups by all of them:
      // with columns 2 and 5 used, the bias follows column 2.
      const std::vector<int32_t> column = {usedColumns.front()};
      const std::vector<double> factors = SourceBiasFactors(source, usedColumns.front());
      std::vector<int64_t> groups, sizes;
      if (!GroupRowsByColumns(source, column, step.get(), groups, sizes)) return cancelled();
      // When the request covers the whole input, such as 100 percent or an absolute 200 of 200
      // rows, one biased pass over all rows is enough. Other requests take two passes: a
      // stratified draw, then the bias within that draw.
      const bool whole = (type == stRelative && value == 100.0) ||
                         (type == stAbsolute && value == static_cast<double>(n));
      if (whole) {
        const std::vector<double> byGroup =
            factors.empty() ? factors
                            : SourceGroupBiasFactors(source, column.front(), groups,
                                                     static_cast<int64_t>(sizes.size()));
        BuildBiasedSampling(type, value, n, groups, sizes, all, rows, nullptr, byGroup, random);
        break;
      }
      TQZRowList stratified;
      BuildStratifiedSampling(type, value, n, settings->get_CompleteUniqueValues(), groups, sizes,
                              all, stratified, random);
      const int64_t m = static_cast<int64_t>(stratified.size());
      // The second grouping covers only the drawn rows and overwrites groups and sizes. The
      // factors per group must therefore be worked out after it, from the new group numbers.
      if (!GroupRowsByColumns(source, column, step.get(), groups, sizes, &stratified))
        return cancelled();
      const std::vector<double> byGroup =
          factors.empty() ? factors
                          : SourceGroupBiasFactors(source, column.front(), groups,
                                                   static_cast<int64_t>(sizes.size()), &stratified);
      TQZRowList positions;
      // The bias runs over positions 0 to m - 1 in the stratified draw, not over source rows. The
      // loop below translates them: with stratified = {4, 9, 17} and positions = {0, 2}, rows
      // becomes {4, 17}.
      BuildBiasedSampling(stRelative, 100, m, groups, sizes, AllRows(m), positions, nullptr,
                          byGroup, random);
      rows.reserve(positions.size());
      for (int64_t q : positions) rows.push_back(stratified[static_cast<size_t>(q)]);
      break;
    }
  }
  // The builders are not given the progress step, so a cancellation that arrives while they work
  // is noticed here and their result is dropped.
  if (ProcessCancelled(step.get())) return cancelled();
  return done();
}

// ---------------------------------------------------------------------------------------
// TQZSamplingEngine

TQZSamplingEngine::TQZSamplingEngine(IQZModelComponentEngineVendor* vendor)
    : TQZForward(vendor),
      fSampling(New<TQZSampling>(static_cast<IQZSamplingEngine*>(this),
                                 static_cast<TQZSamplingOwner*>(this))) {}

Ref<IQZSampling> TQZSamplingEngine::get_Sampling() {
  return fSampling ? Ref<IQZSampling>(static_cast<IQZSampling*>(fSampling)) : nullptr;
}

// Indexes come out in ascending column order, which decides the column the biased method uses.
// Without column definitions the list is empty.
std::vector<int32_t> TQZSamplingEngine::GetColumnsByUsage() {
  std::vector<int32_t> used;
  Ref<IQZTuneColumnDefs> defs = get_ColumnDefs();
  if (!defs) return used;
  for (int32_t i = 0; i < defs->get_Count(); ++i)
    if (defs->TuneColumnDefAt(i)->get_UsageType() == utActive) used.push_back(i);
  return used;
}

int32_t TQZSamplingEngine::GetFirstColumnByUsage() {
  std::vector<int32_t> used = GetColumnsByUsage();
  return used.empty() ? -1 : used.front();
}

// Returns -1 when no row count can be had, as distinct from 0 for an open input without rows.
int64_t TQZSamplingEngine::GetInputRowCount() {
  Ref<IQZTuneDataSource> input = get_TuneDataSource();
  if (!input) return -1;
  if (input->get_Active()) return static_cast<IQZDataSource*>(input.get())->get_RowCount();
  // Outside a run the tuned view is closed while the table linked to it may be open (its
  // source run for the node's editor): the view has that table's rows.
  Ref<IQZDataSource> linked = input->get_InputDataSource();
  return linked && linked->get_Active() ? linked->get_RowCount() : -1;
}

Ref<IQZTuneColumnDefsVendor> TQZSamplingEngine::ColumnDefsVendorOfKind() {
  return SamplingColumnDefsVendor();
}

bool TQZSamplingEngine::SamplingBiased() const {
  return fSampling && fSampling->get_SamplingMethod() == smBiased;
}

// After disposal the request goes straight to the base, so fPlug is not used again once DoDispose
// has freed it.
HRESULT TQZSamplingEngine::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  if (iid == IQZTuneColumnDefsVendorCouplerPlug::IID && !IsDisposed())
    return QueryUsageColumnsPlug(this, fPlug, iid, obj);
  return TQZImplements::DoQueryInterface(iid, obj);
}

void TQZSamplingEngine::ExecuteEngine(TQZDerivedProxyColumnInfoListReader*) {
  Ref<IQZProgressTrackerProcess> run = GetExecutionContext();
  if (run) run->StartProcess(100);
  IQZDataSource* source = static_cast<IQZDataSource*>(InputDataSource().get());
  // Earlier results are dropped before the selection starts, so a run that is cancelled or raises
  // leaves no old sample behind.
  fSampling->ClearRows();
  {
    std::lock_guard guard(fLock);
    fRows = nullptr;  // a cancelled run shows no rows
  }
  TQZRowList rows;
  Ref<IQZRandom> random = GetRandom();
  if (!SelectSamplingRows(fSampling, source, GetColumnsByUsage(), random.get(), run.get(), rows)) {
    if (run) run->CancelProcess(kNoStatuses);
    return;  // cancelled: the output keeps no rows of this run
  }
  // The mapping is filled as a local and stored in fRows only when complete, so a reader under the
  // lock finds either null or the full sample. The copy must precede SetRows, which moves rows
  // away.
  Ref<TQZBaseIntCachedArray> mapping;
  NewBaseIntArray(mapping);
  mapping->set_Capacity(static_cast<int64_t>(rows.size()));
  for (int64_t r : rows) mapping->Add(r);
  fSampling->SetRows(std::move(rows));
  {
    std::lock_guard guard(fLock);
    fRows = mapping;
  }
  if (run) run->Complete(kNoStatuses);
}

void TQZSamplingEngine::AdjustRowCount(int64_t& rowCount) {
  TQZImplements::AdjustRowCount(rowCount);
  // The reference is copied under the lock and used outside it; it keeps the array alive even if
  // ReleaseResults clears fRows meanwhile.
  Ref<TQZBaseIntCachedArray> rows;
  {
    std::lock_guard guard(fLock);
    rows = fRows;
  }
  if (!rows) {
    // Not run (or cancelled): no rows.
    if (OutputPort()) {
      Ref<TQZBaseIntCachedArray> none;
      NewBaseIntArray(none);
      // An empty mapping is handed over so that the output shows no rows. The count changes only
      // if the hand-over succeeds; otherwise the base's value stands, as it does below for a real
      // sample.
      if (HandRowMapping(OutputPort()->get_DerivedDataSource().get(), none.get())) rowCount = 0;
    }
    return;
  }
  if (OutputPort() && HandRowMapping(OutputPort()->get_DerivedDataSource().get(), rows.get()))
    rowCount = rows->Count();
}

void TQZSamplingEngine::ReleaseResults() {
  {
    std::lock_guard guard(fLock);
    fRows = nullptr;
  }
  if (fSampling) fSampling->ClearRows();
  TQZImplements::ReleaseResults();
}

void TQZSamplingEngine::DoDispose() {
  FreeUsageColumnsPlug(fPlug);
  // fSampling is nulled first, so methods that test it already see it gone. The settings object
  // was built with pointers to this engine, hence DetachOwner before Free.
  if (TQZSampling* s = std::exchange(fSampling, nullptr)) {
    s->DetachOwner();
    s->Free();
  }
  TQZImplements::DoDispose();
  std::lock_guard guard(fLock);
  fRows = nullptr;
}

void TQZSamplingEngine::LoadSampling(IQZConfigReaderElement* parent) {
  if (!fSampling) return;
  // A configuration without this element leaves the settings as they are. The name must match the
  // one SaveSampling writes.
  if (Ref<IQZConfigReaderElement> child = parent->get_Elements()->FindItem("Sampling"))
    fSampling->LoadConfig(child.get());
}

void TQZSamplingEngine::SaveSampling(IQZConfigWriterElement* parent) {
  if (!fSampling) return;
  SaveObject(parent, static_cast<IQZConfigPersistEx*>(fSampling), "Sampling");
}

QZ_PUBLISHED_PROPERTIES(
    TQZSamplingEngine,
    ChildElement<&TQZSamplingEngine::LoadSampling, &TQZSamplingEngine::SaveSampling>(
        "Sampling", &TQZSampling::PublishedSchemeType, false, true)
        .Caption("Сэмплинг"))

// ---------------------------------------------------------------------------------------
// TQZSamplingEngineVendor

void TQZSamplingEngineVendor::GetGroupTypes(std::vector<const TQZTypeInfo*>& types) {
  types.push_back(TypeInfoOf<IQZPreprocessingModelComponentVendorGroup>());
}

Ref<IQZTuneColumnDefsVendor> SamplingColumnDefsVendor() { return SamplingKindColumnDefsVendor(); }

void RegisterSamplingNode() {
  RegisterSamplingUniqueValuesData();
  RegisterEnumDescriptions(EnumInfoOf<TQZSamplingMethod>(), "Sampling Method", kMethodCaptions);
  RegisterEnumDescriptions(EnumInfoOf<TQZSamplingType>(), "Sampling Type", kTypeCaptions);
  RegisterEnumDescriptions(EnumInfoOf<TQZSamplingPlace>(), "Data Sampling Location",
                           kPlaceCaptions);
  RegisterSamplingSettings();
  RegisterPublishedClass<TQZSamplingEngine>();
  // The vendor is registered last, once the settings, enum captions and published class it depends
  // on are in place; FinalizeSamplingNode withdraws it first.
  RegisterVendorClass<TQZSamplingEngineVendor>(ModelComponentEngineVendors(), gSamplingVendorReg);
}

void FinalizeSamplingNode() noexcept {
  WithdrawRegistrations(ModelComponentEngineVendors(), {&gSamplingVendorReg});
  // The function is noexcept, so an exception escaping from here would end the program. Catching
  // it also lets the two finalizers below run.
  try {
    ReleasePublishedClassTypes<TQZSamplingEngine>();
    UnregisterEnumDescriptions(EnumInfoOf<TQZSamplingPlace>());
    UnregisterEnumDescriptions(EnumInfoOf<TQZSamplingType>());
    UnregisterEnumDescriptions(EnumInfoOf<TQZSamplingMethod>());
  } catch (...) {
  }
  FinalizeSamplingSettings();
  FinalizeSamplingUniqueValuesData();
}

}  // namespace qz
