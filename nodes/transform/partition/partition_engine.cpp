/*
 * Splits the input rows into sets and shows the result as three views of the input. ExecuteEngine
 * has the partition held by the settings object draw the sets, copies its row lists into cached
 * arrays and stores them with the set flags under fLock. AdjustRowCount later hands those arrays
 * to the output views, while the value getters answer the one computed column from the flags. In
 * the other direction the settings object calls back into the engine for strata, bias column, row
 * count and change notices. A cancelled run and ReleaseResults both drop the stored rows and
 * invalidate the outputs.
 */
#include "nodes/transform/partition/partition_engine.h"

#include <utility>

#include "config/persist_helpers.h"
#include "core/registry/vendors.h"
#include "core/threads/progress_process.h"
#include "core/threads/progress_types.h"
#include "data/table/data_source.h"
#include "model/vendors/model_vendors.h"
#include "nodes/transform/row_mapping.h"

namespace qz {

namespace {

TQZRegisteredSingletonRegistration gPartitionVendorReg;

constexpr std::string_view kPositionCaptions[] = {"Defined by algorithm", "Start of set",
                                                  "End of set"};
constexpr std::string_view kSetCaptions[] = {"Train", "Test", "Unused"};

// Copies the row numbers, so a published mapping stays as it is when the partition later clears or
// rebuilds its own lists.
Ref<TQZBaseIntCachedArray> MappingOf(const TQZRowList& rows) {
  Ref<TQZBaseIntCachedArray> mapping;
  NewBaseIntArray(mapping);
  mapping->set_Capacity(static_cast<int64_t>(rows.size()));
  for (int64_t r : rows) mapping->Add(r);
  return mapping;
}

}  // namespace

TQZOutputLayout TQZPartitionEngine::OutputLayout() {
  TQZOutputLayout layout;
  layout.Names = {"OutDataSetCommon", "OutDataSetTeach", "OutDataSetTest"};
  layout.Captions = {"Common output data set", "Training output data set", "Test output data set"};
  return layout;
}

// The settings get this engine in two roles: as controlling object and as the owner they call
// back. DoDispose ends both.
TQZPartitionEngine::TQZPartitionEngine(IQZModelComponentEngineVendor* vendor)
    : TQZForward(vendor),
      fSettings(New<TQZPartitionSettings>(static_cast<IQZPartitionEngine*>(this),
                                          static_cast<TQZPartitionOwner*>(this))) {}

// Null once DoDispose has taken the settings away.
Ref<IQZPartition> TQZPartitionEngine::get_Partition() {
  return fSettings ? Ref<IQZPartition>(static_cast<IQZPartition*>(fSettings)) : nullptr;
}

// Returns positions among the column definitions in ascending order: with "x" unused and "g"
// active, {1}. Without definitions the list is empty.
std::vector<int32_t> TQZPartitionEngine::GetStratColumns() {
  std::vector<int32_t> used;
  Ref<IQZTuneColumnDefs> defs = get_ColumnDefs();
  if (!defs) return used;
  for (int32_t i = 0; i < defs->get_Count(); ++i)
    if (defs->TuneColumnDefAt(i)->get_UsageType() == utActive) used.push_back(i);
  return used;
}

// Only the first used column counts: {1, 3} gives 1. With none used the result is -1.
int32_t TQZPartitionEngine::GetBiasColumn() {
  const std::vector<int32_t> used = GetStratColumns();
  return used.empty() ? -1 : used.front();
}

// -1 stands for an input that is missing or closed, as distinct from 0 for an open input without
// rows.
int64_t TQZPartitionEngine::GetPartitionRowCount() {
  Ref<IQZTuneDataSource> input = get_TuneDataSource();
  if (!input || !input->get_Active()) return -1;
  return static_cast<IQZDataSource*>(input.get())->get_RowCount();
}

// The getters below recognise this column by output kCommon and index 0, so the index given here
// and their tests must change together.
void TQZPartitionEngine::DoProxyColumnsBorn(int32_t output,
                                            IQZDeriveProxyColumnInfosBuilder* builder,
                                            TQZGenerateProxyMode) {
  if (output == kCommon) builder->AddColumnType(0, "IsTestSet", "Test set", dtBoolean, prtRequired);
}

void TQZPartitionEngine::ExecuteEngine(TQZDerivedProxyColumnInfoListReader*) {
  Ref<IQZProgressTrackerProcess> run = GetExecutionContext();
  if (run) run->StartProcess(100);
  {
    // The old rows go before Build starts, so a Build that throws cannot leave the previous run's
    // rows on show. The lock ends with this block: readers find no rows during a long build
    // instead of waiting for it.
    std::lock_guard guard(fLock);
    fRan = false;  // a cancelled run shows no rows
    for (auto& rows : fRows) rows = nullptr;
    fTypes.clear();
  }
  IQZDataSource* source = static_cast<IQZDataSource*>(InputDataSource().get());
  TQZPartition& partition = fSettings->Partition();
  Ref<IQZRandom> random = GetRandom();
  partition.Build(source, random.get(), run.get());
  // Build can return normally after a cancel with rows already drawn, so the state is checked
  // here, before anything is published.
  if (ProcessCancelled(run.get())) {
    // The sets drawn before the cancel are not published: every output stays empty.
    partition.Clear();
    InvalidateOutputs();  // views opened before count their rows again: none
    if (run) run->CancelProcess(kNoStatuses);
    return;
  }
  Ref<TQZBaseIntCachedArray> common = MappingOf(partition.RowIndexes());
  Ref<TQZBaseIntCachedArray> teach = MappingOf(partition.TeachRows());
  Ref<TQZBaseIntCachedArray> test = MappingOf(partition.TestRows());
  {
    // Rows and flags are stored under one lock, so a reader that takes it finds either nothing or
    // the complete lists. The copying was done before, outside the lock.
    std::lock_guard guard(fLock);
    fRows[kCommon] = common;
    fRows[kTeach] = teach;
    fRows[kTest] = test;
    fTypes = partition.RowTypes();
    fRan = true;
  }
  if (run) run->Complete(kNoStatuses);
}

// With 70 training and 30 test rows the three outputs count 100, 70 and 30. The count from the
// base stays when the view does not take the mapping.
void TQZPartitionEngine::AdjustRowCount(int32_t output, int64_t& rowCount) {
  TQZImplements::AdjustRowCount(output, rowCount);
  if (output < kCommon || output > kTest) return;
  Ref<TQZBaseIntCachedArray> rows;
  {
    std::lock_guard guard(fLock);
    // The local reference keeps the array alive if a new run or a release resets fRows after the
    // lock is gone.
    rows = fRows[output];
  }
  if (!rows) NewBaseIntArray(rows);  // not run (or cancelled): no rows
  Ref<IQZDerivedDataSource> view;
  GetOutputDerivedDataSource(output, view);
  if (HandRowMapping(view.get(), rows.get())) rowCount = rows->Count();
}

// The index is a position in the common output, not an input row. For 70 training and 30 test
// rows, row 69 gives 0, row 70 gives 1 and row 100 gives -1. After a release fTypes is empty, so
// every row gives -1.
int TQZPartitionEngine::Flag(int64_t row) const {
  std::lock_guard guard(fLock);
  if (row < 0 || row >= static_cast<int64_t>(fTypes.size())) return -1;
  const uint8_t flag = fTypes[static_cast<size_t>(row)];
  return flag <= 1 ? flag : -1;
}

bool TQZPartitionEngine::GetValueAsBoolean(int32_t output, int64_t row, int32_t column,
                                           bool& value) {
  if (output != kCommon || column != 0)
    return TQZImplements::GetValueAsBoolean(output, row, column, value);
  const int flag = Flag(row);
  value = flag == 1;
  // A row without a flag returns false and also sets value to false; only the return value tells
  // it from a training row.
  return flag >= 0;
}

bool TQZPartitionEngine::IsValueNull(int32_t output, int64_t row, int32_t column) {
  if (output != kCommon || column != 0) return TQZImplements::IsValueNull(output, row, column);
  return Flag(row) < 0;
}

bool TQZPartitionEngine::GetValueAsInteger(int32_t output, int64_t row, int32_t column,
                                           int64_t& value) {
  if (output != kCommon || column != 0)
    return TQZImplements::GetValueAsInteger(output, row, column, value);
  const int flag = Flag(row);
  value = flag == 1 ? 1 : 0;
  return flag >= 0;
}

bool TQZPartitionEngine::GetValueAsString(int32_t output, int64_t row, int32_t column,
                                          std::string& value) {
  if (output != kCommon || column != 0)
    return TQZImplements::GetValueAsString(output, row, column, value);
  const int flag = Flag(row);
  value = flag < 0 ? "" : flag == 1 ? "True" : "False";
  return flag >= 0;
}

Variant TQZPartitionEngine::GetValueAsVariant(int32_t output, int64_t row, int32_t column) {
  if (output != kCommon || column != 0)
    return TQZImplements::GetValueAsVariant(output, row, column);
  const int flag = Flag(row);
  // There is no success result here, so a row without a flag comes back as Null.
  return flag < 0 ? Variant::Null() : Variant(flag == 1);
}

void TQZPartitionEngine::ReleaseResults() {
  bool published = false;
  {
    std::lock_guard guard(fLock);
    // Remembered before the reset, so that outputs are invalidated only if a run had published
    // rows. That call comes after the lock is released: fLock is not recursive and AdjustRowCount
    // takes it.
    published = fRan;
    fRan = false;
    for (auto& rows : fRows) rows = nullptr;
    fTypes.clear();
  }
  if (fSettings) fSettings->Partition().Clear();
  TQZImplements::ReleaseResults();
  // Views opened on the released rows count theirs again (none until the next run).
  if (published) InvalidateOutputs();
}

Ref<IQZTuneColumnDefsVendor> TQZPartitionEngine::ColumnDefsVendorOfKind() {
  return PartitionColumnDefsVendor();
}

bool TQZPartitionEngine::SamplingBiased() const {
  return fSettings && fSettings->get_PartitionMethod() == smBiased;
}

HRESULT TQZPartitionEngine::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  // After disposal the request goes to the base, and the plug helper is no longer called.
  if (iid == IQZTuneColumnDefsVendorCouplerPlug::IID && !IsDisposed())
    return QueryUsageColumnsPlug(this, fPlug, iid, obj);
  return TQZImplements::DoQueryInterface(iid, obj);
}

void TQZPartitionEngine::DoDispose() {
  FreeUsageColumnsPlug(fPlug);
  // fSettings becomes null first, because other methods test it to see whether the settings still
  // exist. The owner is detached before Free, so settings that are still referenced elsewhere no
  // longer call this engine.
  if (TQZPartitionSettings* s = std::exchange(fSettings, nullptr)) {
    s->DetachOwner();
    s->Free();
  }
  TQZImplements::DoDispose();
  // Locked only after the base has finished: overrides such as ReleaseResults take the same
  // non-recursive lock.
  std::lock_guard guard(fLock);
  for (auto& rows : fRows) rows = nullptr;
}

// A missing "Partition" element leaves the settings unchanged. The name must match the one in
// SavePartition and in the published child element.
void TQZPartitionEngine::LoadPartition(IQZConfigReaderElement* parent) {
  if (!fSettings) return;
  if (Ref<IQZConfigReaderElement> child = parent->get_Elements()->FindItem("Partition"))
    fSettings->LoadConfig(child.get());
}

void TQZPartitionEngine::SavePartition(IQZConfigWriterElement* parent) {
  if (!fSettings) return;
  SaveObject(parent, static_cast<IQZConfigPersistEx*>(fSettings), "Partition");
}

QZ_PUBLISHED_PROPERTIES(
    TQZPartitionEngine,
    ChildElement<&TQZPartitionEngine::LoadPartition, &TQZPartitionEngine::SavePartition>(
        "Partition", &TQZPartitionSettings::PublishedSchemeType, false, true)
        .Caption("Разбиение на множества"))

// ---------------------------------------------------------------------------------------
// TQZPartitionEngineVendor

void TQZPartitionEngineVendor::GetGroupTypes(std::vector<const TQZTypeInfo*>& types) {
  types.push_back(TypeInfoOf<IQZPreprocessingModelComponentVendorGroup>());
}

Ref<IQZTuneColumnDefsVendor> PartitionColumnDefsVendor() { return SamplingKindColumnDefsVendor(); }

void RegisterPartitionNode() {
  RegisterEnumDescriptions(EnumInfoOf<TQZTestPriorityPosition>(), "Test Set Priority",
                           kPositionCaptions);
  RegisterEnumDescriptions(EnumInfoOf<TQZPartitionType>(), "Set Type", kSetCaptions);
  RegisterPartitionSettings();
  RegisterPublishedClass<TQZPartitionEngine>();
  RegisterVendorClass<TQZPartitionEngineVendor>(ModelComponentEngineVendors(), gPartitionVendorReg);
}

// Withdraws the vendor first and releases the settings class last, the reverse of registration. An
// exception skips the remaining releases inside the try block, but FinalizePartitionSettings still
// runs.
void FinalizePartitionNode() noexcept {
  WithdrawRegistrations(ModelComponentEngineVendors(), {&gPartitionVendorReg});
  try {
    ReleasePublishedClassTypes<TQZPartitionEngine>();
    UnregisterEnumDescriptions(EnumInfoOf<TQZPartitionType>());
    UnregisterEnumDescriptions(EnumInfoOf<TQZTestPriorityPosition>());
  } catch (...) {
  }
  FinalizePartitionSettings();
}

}  // namespace qz
