#include "nodes/transform/conversion/data_to_variables.h"

#include <algorithm>
#include <utility>

#include "core/errors/except_utils.h"
#include "core/platform/sysutils.h"
#include "core/registry/vendors.h"
#include "core/threads/progress_process.h"
#include "core/values/value_convert.h"
#include "model/column_vendors.h"
#include "model/engines/dataset_engine.h"
#include "model/model_vendors.h"
#include "model/port_defs.h"
#include "nodes/transform/conversion/variables_multi_input_engine.h"
#include "nodes/transform/group/group_data_engine.h"

namespace qz {

namespace {

TQZRegisteredSingletonRegistration gDataToVariablesVendorReg;

bool ProcessCancelled(IQZProgressTrackerProcess* p) {
  if (!p) return false;
  if (!p->Step(0)) return true;
  const TQZProgressTrackerProcessStatus s = p->GetStatus();
  return s == ptpsExplicitCanceled || s == ptpsParentCanceled;
}

// A child process of run with caption and a total of 100 (nil without a run).
Ref<IQZProgressTrackerProcess> ChildProcess(IQZProgressTrackerProcess* run, const char* caption) {
  Ref<IQZProgressTrackerProcess> step;
  if (!run) return step;
  run->CreateChildProcess(step, caption, 0, nullptr);
  step->StartProcess(100);
  return step;
}

// Advances step to percent (never backwards); false once it was cancelled.
bool Advance(IQZProgressTrackerProcess* step, int32_t& done, int32_t percent) {
  if (!step) return true;
  bool go = true;
  if (percent > done) go = step->Step(percent - done);
  done = std::max(done, percent);
  return go && !ProcessCancelled(step);
}

}  // namespace

TQZGroupDataFunctions DataToVariablesFunctionsFor(TQZDataType type) noexcept {
  TQZGroupDataFunctions all;
  for (int32_t k = 0; k < kGroupDataFunctionCount; ++k)
    all.Include(static_cast<TQZGroupDataFunction>(k));
  const TQZGroupDataFunctions numeric{gdSum, gdAvg, gdMedian, gdStdDev};
  switch (type) {
    case dtFloat:
    case dtInteger:
      all.Exclude(gdConcat);
      return all;
    case dtString:
      return all - numeric;
    default:
      all.Exclude(gdConcat);
      return all - numeric;
  }
}

// ---------------------------------------------------------------------------------------
// The aggregation

namespace {

// Unique count and Mode are counted over sorted values for these types.
bool CountsSorted(TQZGroupDataFunction function, TQZDataType type) noexcept {
  if (function != gdUniqueCount && function != gdMode) return false;
  return type == dtFloat || type == dtDateTime || type == dtInteger || type == dtBoolean;
}

// The number of runs of equal values and the first value of the longest run (the first such
// run on ties) of sorted values.
template <class T, class Equal>
std::pair<int64_t, const T*> Runs(const std::vector<T>& values, Equal equal) {
  int64_t runs = 0, best = 0;
  const T* mode = nullptr;
  for (size_t i = 0; i < values.size();) {
    size_t j = i + 1;
    while (j < values.size() && equal(values[i], values[j])) ++j;
    ++runs;
    if (static_cast<int64_t>(j - i) > best) {
      best = static_cast<int64_t>(j - i);
      mode = &values[i];
    }
    i = j;
  }
  return {runs, mode};
}

}  // namespace

TQZDataToVariables::TQZDataToVariables(Ref<IQZDataSource> source, std::span<const int32_t> columns,
                                       std::span<const TQZGroupDataFunction> functions,
                                       std::span<const TQZGroupDataConcatInfo> concatInfos,
                                       const TQZLocaleSettings* formatSettings,
                                       const TQZGroupProgress& progress)
    : fFunctions(functions.begin(), functions.end()) {
  Ref<IQZColumnInfos> infos = source->get_ColumnDefs();
  std::vector<int32_t> groupColumns;
  std::vector<TQZGroupDataFunction> groupFunctions;
  std::vector<TQZGroupDataConcatInfo> groupConcat;
  // The sorted slots by column: (slot, function).
  std::vector<std::pair<int32_t, std::vector<std::pair<size_t, TQZGroupDataFunction>>>> sorted;
  for (size_t k = 0; k < functions.size(); ++k) {
    const TQZDataType type = infos->ColumnInfoAt(columns[k])->get_DataType();
    if (CountsSorted(functions[k], type)) {
      auto it = std::find_if(sorted.begin(), sorted.end(),
                             [&](const auto& c) { return c.first == columns[k]; });
      if (it == sorted.end()) it = sorted.insert(sorted.end(), {columns[k], {}});
      it->second.emplace_back(k, functions[k]);
      fSlots.push_back({true, 0});
      continue;
    }
    fSlots.push_back({false, static_cast<int32_t>(groupColumns.size())});
    groupColumns.push_back(columns[k]);
    groupFunctions.push_back(functions[k]);
    groupConcat.push_back(k < concatInfos.size() ? concatInfos[k] : TQZGroupDataConcatInfo{});
  }
  fGroups.reset(New<TQZGroupDataSet>(source, std::span<const int32_t>(), groupColumns,
                                     groupFunctions, groupConcat, formatSettings, formatSettings,
                                     true, progress, false));
  if (fGroups->Stopped()) return;
  for (const auto& [column, slots] : sorted) {
    if (progress && !progress(100, 0)) {
      fStopped = true;
      return;
    }
    CountSorted(source.get(), column, infos->ColumnInfoAt(column)->get_DataType(), slots);
  }
}

void TQZDataToVariables::CountSorted(
    IQZDataSource* source, int32_t column, TQZDataType type,
    std::span<const std::pair<size_t, TQZGroupDataFunction>> slots) {
  const int64_t rows = source->get_RowCount();
  int64_t unique = 0;
  Variant mode = Variant::Null();
  if (type == dtInteger || type == dtBoolean) {
    std::vector<int64_t> values;
    values.reserve(static_cast<size_t>(rows));
    int64_t v = 0;
    for (int64_t r = 0; r < rows; ++r)
      if (source->GetValueAsInteger(r, column, v)) values.push_back(v);
    std::sort(values.begin(), values.end());
    const auto [runs, first] = Runs(values, [](int64_t a, int64_t b) { return a == b; });
    unique = runs;
    if (first) mode = Variant(*first);
  } else {
    std::vector<double> values;
    values.reserve(static_cast<size_t>(rows));
    double v = 0;
    for (int64_t r = 0; r < rows; ++r)
      if (source->GetValueAsFloat(r, column, v)) values.push_back(v);
    // Stable: the first of equal values (-0 and 0, NaNs) stays first, as a value tree keeps it.
    std::stable_sort(values.begin(), values.end(),
                     [](double a, double b) { return CompareFloatNaN(a, b) < 0; });
    const auto [runs, first] =
        Runs(values, [](double a, double b) { return CompareFloatNaN(a, b) == 0; });
    unique = runs;
    if (first) mode = Variant(*first);
  }
  for (const auto& [slot, function] : slots) {
    fSlots[slot].Index = static_cast<int32_t>(fSorted.size());
    fSorted.push_back(function == gdUniqueCount ? Variant(unique) : mode);
  }
}

bool TQZDataToVariables::HasMedian(std::span<const TQZGroupDataFunction> functions) noexcept {
  return std::find(functions.begin(), functions.end(), gdMedian) != functions.end();
}

bool TQZDataToVariables::CalculateMedians(const TQZGroupStepProgress& progress) {
  return fGroups->CalculateMedians(progress);
}

Variant TQZDataToVariables::Result(int32_t slot, TQZDataType type) const {
  if (slot < 0 || slot >= Count() || fGroups->Count() < 1) return Variant::Null();
  const TSlot& at = fSlots[static_cast<size_t>(slot)];
  if (at.Sorted) {
    const Variant& v = fSorted[static_cast<size_t>(at.Index)];
    if (type == dtDateTime && v.ValueType() == varDouble) return Variant::Date(VarToFloatDef(v));
    return v;
  }
  const TQZGroupDataValue& value = fGroups->Value(0, at.Index);
  // A List without values is the empty text, not null.
  if (!value.HasValue() && fFunctions[static_cast<size_t>(slot)] == gdConcat)
    return Variant(std::string());
  return GroupDataResultVariant(value, type);
}

// ---------------------------------------------------------------------------------------
// The engine base

TQZDataToVariablesModelComponentEngine::TQZDataToVariablesModelComponentEngine(
    IQZModelComponentEngineVendor* vendor)
    : TQZImplements(vendor) {
  fInputPort = NewPort<TQZTuneDataSourceEngineInputPort>();
  fOutputPort = NewPort<TQZDerivedVariablesMappingEngineOutputPort>();
  InputPortItems()->AddPortItem(kDataSourcePortName, kInputDataSourceCaption,
                                static_cast<IQZTuneDataSourceEngineInputPort*>(fInputPort));
  OutputPortItems()->AddPortItem(
      "Variables", "Output variables",
      static_cast<IQZModelEngineOutputPort*>(
          static_cast<IQZDerivedVariablesMappingEngineOutputPort*>(fOutputPort)));
}

Ref<IQZTuneColumnDefs> TQZDataToVariablesModelComponentEngine::get_ColumnDefs() {
  Ref<IQZTuneDataSource> source = get_TuneDataSource();
  return source ? source->GetTuneColumnDefs() : nullptr;
}

Ref<IQZTuneDataSource> TQZDataToVariablesModelComponentEngine::get_TuneDataSource() {
  return fInputPort ? fInputPort->get_TuneDataSource() : nullptr;
}

Ref<IQZDerivedVariables> TQZDataToVariablesModelComponentEngine::OutputVariables() const {
  return fOutputPort ? fOutputPort->get_DerivedVariables() : nullptr;
}

void TQZDataToVariablesModelComponentEngine::SyncPorts() {
  TQZControlVariablesModelComponentEngine::SyncPorts();
  if (IsDisposed()) return;
  fOutputLink.Connect(this, OutputVariables().get());
  UnadviseCookie(fInputChangeCookie, true);
  fInputChangeCookie = nullptr;
  Ref<IQZTuneDataSource> input = get_TuneDataSource();
  if (input) {
    if (!fInputChangeSink) fInputChangeSink = Make<TInputChangeSink>(this);
    fInputChangeCookie = input->get_OnChange()->Advise(fInputChangeSink.get());
  }
}

void TQZDataToVariablesModelComponentEngine::InvalidateOutput() {
  if (fOutputPort) fOutputPort->Invalidate();
}

void TQZDataToVariablesModelComponentEngine::GetOutputValue(IQZVariable* /*target*/,
                                                            uint32_t /*key*/) {
  CreateAbstractError(this, "GetOutputValue")->Raise();
}

void TQZDataToVariablesModelComponentEngine::PrepareExecute() {
  TQZControlVariablesModelComponentEngine::PrepareExecute();
  fPrepared = get_TuneDataSource();
}

void TQZDataToVariablesModelComponentEngine::FinishExecute() {
  CompleteUnlessEnded(GetExecutionContext().get());
}

void TQZDataToVariablesModelComponentEngine::ReleaseResults() {
  TQZControlVariablesModelComponentEngine::ReleaseResults();
  fPrepared = nullptr;
}

void TQZDataToVariablesModelComponentEngine::DoDispose() {
  fOutputLink.Disconnect();
  UnadviseCookie(fInputChangeCookie, true);
  fInputChangeCookie = nullptr;
  if (fInputChangeSink) fInputChangeSink->Detach();
  fInputChangeSink = nullptr;
  TQZImplements::DoDispose();  // releases the results, frees the ports
  fPrepared = nullptr;
  fInputPort = nullptr;
  fOutputPort = nullptr;
}

// ---------------------------------------------------------------------------------------
// The node's engine

std::vector<TQZDataToVariablesEngine::TSlot> TQZDataToVariablesEngine::BuildSlots() {
  std::vector<TSlot> slots;
  Ref<IQZTuneColumnDefs> defs = get_ColumnDefs();
  if (!defs) return slots;
  struct TEntry {
    int32_t Order;
    Ref<IQZTuneColumnDef> Def;
    TQZGroupDataColumnDefExtension* Ext;
  };
  std::vector<TEntry> used;
  for (int32_t i = 0; i < defs->get_Count(); ++i) {
    Ref<IQZTuneColumnDef> def = defs->TuneColumnDefAt(i);
    if (def->get_UsageType() != utActive) continue;
    TQZGroupDataColumnDefExtension* ext = GroupDataExtensionOf(def.get());
    used.push_back({ext ? ext->GetOrder() : -1, def, ext});
  }
  std::stable_sort(used.begin(), used.end(),
                   [](const TEntry& a, const TEntry& b) { return a.Order < b.Order; });
  for (const TEntry& u : used) {
    if (!u.Ext) continue;
    const TQZGroupDataFunctions functions = u.Ext->GetGroupFunctions();
    for (int32_t k = 0; k < kGroupDataFunctionCount; ++k) {
      const auto fn = static_cast<TQZGroupDataFunction>(k);
      if (!functions.Contains(fn)) continue;
      TSlot slot{u.Def->get_Index(),
                 fn,
                 {},
                 u.Def->get_Name() + std::string(GroupDataFunctionPostfix(fn)),
                 u.Def->get_DisplayName() + "|" + std::string(GroupDataFunctionCaption(fn)),
                 dtNone,
                 u.Def->get_DefaultUsageType()};
      if (fn == gdConcat) slot.Concat = u.Ext->ConcatInfo();
      TQZDataKind kind = dkUndefined;
      GroupDataOutputType(fn, u.Def->get_DataType(), u.Def->get_DataKind(), slot.Type, kind);
      if (fn == gdConcat) slot.Type = u.Def->get_DataType();
      slots.push_back(std::move(slot));
    }
  }
  return slots;
}

void TQZDataToVariablesEngine::Verify() {
  TQZDataToVariablesModelComponentEngine::Verify();
  Ref<IQZTuneColumnDefs> defs = get_ColumnDefs();
  bool any = false;
  for (int32_t i = 0; defs && i < defs->get_Count(); ++i)
    any = any || defs->TuneColumnDefAt(i)->get_UsageType() == utActive;
  if (!any) CreateSenderError(this, SNoColumnsForProcessing)->Raise();
  for (int32_t i = 0; i < defs->get_Count(); ++i) {
    Ref<IQZTuneColumnDef> def = defs->TuneColumnDefAt(i);
    if (def->get_UsageType() != utActive) continue;
    TQZGroupDataColumnDefExtension* ext = GroupDataExtensionOf(def.get());
    const TQZGroupDataFunctions functions =
        ext ? ext->GetGroupFunctions() : TQZGroupDataFunctions{};
    if (functions.IsEmpty())
      CreateSenderErrorFmt(this, SNoFieldFunctions, {def->get_DisplayName()})->Raise();
    const TQZGroupDataFunctions offered = DataToVariablesFunctionsFor(def->get_DataType());
    for (int32_t k = 0; k < kGroupDataFunctionCount; ++k) {
      const auto fn = static_cast<TQZGroupDataFunction>(k);
      if (functions.Contains(fn) && !offered.Contains(fn))
        CreateSenderErrorFmt(this, SFunctionNotForField,
                             {std::string(GroupDataFunctionCaption(fn)), def->get_DisplayName()})
            ->Raise();
    }
  }
}

void TQZDataToVariablesEngine::BuildOutputVariables(IQZDeriveProxyVariableInfosBuilder* builder) {
  const std::vector<TSlot> slots = BuildSlots();
  for (size_t k = 0; k < slots.size(); ++k) {
    const TSlot& s = slots[k];
    builder->AddVariableUsage(static_cast<int32_t>(k), s.Name, s.DisplayName, s.Type, s.Usage,
                              prtRequired);
  }
}

const TQZLocaleSettings* TQZDataToVariablesEngine::FormatSettings() {
  std::lock_guard guard(fLock);
  if (!fFormatSettings) fFormatSettings = ScopeFormatSettings(IsDisposed() ? nullptr : GetScope());
  return &fFormatSettings->Settings;
}

void TQZDataToVariablesEngine::ExecuteEngine() {
  Ref<IQZProgressTrackerProcess> run = GetExecutionContext();
  if (run) run->StartProcess(100);
  {
    std::lock_guard guard(fLock);
    fResults.reset();
    fSlots.clear();
  }
  std::vector<TSlot> slots = BuildSlots();
  std::vector<int32_t> columns;
  std::vector<TQZGroupDataFunction> functions;
  std::vector<TQZGroupDataConcatInfo> concat;
  for (const TSlot& s : slots) {
    columns.push_back(s.Column);
    functions.push_back(s.Function);
    concat.push_back(s.Concat);
  }
  const TQZLocaleSettings* settings = FormatSettings();
  Ref<IQZProgressTrackerProcess> step = ChildProcess(run.get(), "Variable calculating");
  int32_t done = 0;
  Ref<IQZDataSource> source(static_cast<IQZDataSource*>(PreparedSource().get()));
  auto results = std::make_unique<TQZDataToVariables>(
      source, columns, functions, concat, settings,
      [&](int32_t percent, int64_t) { return Advance(step.get(), done, percent); });
  // A cancelled pass or median step publishes nothing.
  if (results->Stopped() || ProcessCancelled(step.get()) || ProcessCancelled(run.get())) {
    if (run) run->CancelProcess(kNoStatuses);
    return;
  }
  if (step) step->Complete(kNoStatuses);
  if (TQZDataToVariables::HasMedian(functions)) {
    Ref<IQZProgressTrackerProcess> medians = ChildProcess(run.get(), "Median calculating");
    int32_t m = 0;
    if (!results->CalculateMedians(
            [&](int32_t percent) { return Advance(medians.get(), m, percent); }) ||
        ProcessCancelled(medians.get()) || ProcessCancelled(run.get())) {
      if (run) run->CancelProcess(kNoStatuses);
      return;
    }
    if (medians) medians->Complete(kNoStatuses);
  }
  {
    std::lock_guard guard(fLock);
    fSlots = std::move(slots);
    fResults = std::move(results);
  }
  if (run) run->Complete(kNoStatuses);
}

void TQZDataToVariablesEngine::GetOutputValue(IQZVariable* target, uint32_t key) {
  Ref<IQZEditableValue> value =
      Ref<IQZVariable>(target).As<IQZEditableVariable>()->GetEditableValue();
  Variant result = Variant::Null();
  {
    std::lock_guard guard(fLock);
    if (fResults && key < fSlots.size())
      result = fResults->Result(static_cast<int32_t>(key), fSlots[key].Type);
  }
  if (result.IsNullOrEmpty())
    value->Clear();
  else
    value->set_AsVariant(result);
}

void TQZDataToVariablesEngine::ReleaseResults() {
  TQZDataToVariablesModelComponentEngine::ReleaseResults();
  std::lock_guard guard(fLock);
  fResults.reset();
  fSlots.clear();
}

void TQZDataToVariablesEngine::DoDispose() {
  TQZDataToVariablesModelComponentEngine::DoDispose();
  std::lock_guard guard(fLock);
  fResults.reset();
  fFormatSettings = nullptr;
}

// ---------------------------------------------------------------------------------------
// Vendors

Ref<IQZTuneColumnDefsVendor> GetDataToVariablesColumnDefsVendor() {
  constexpr uint64_t bits = (uint64_t{1} << cutUnspecified) | (uint64_t{1} << cutUsed);
  Ref<IQZCommonTuneColumnDefsVendor> v = FindColumnDefsVendor<TQZGroupDataColumnDefsVendor>(
      TQZContextUsageTypes::FromBits(bits), false);
  return Ref<IQZTuneColumnDefsVendor>(static_cast<IQZTuneColumnDefsVendor*>(v.get()));
}

void TQZDataToVariablesModelComponentEngineVendor::BuildDefinitions(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder* outputs,
    IQZModelElementCouplerDefItemsBuilder* couplers,
    IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) {
  TQZControlVariablesModelComponentEngineVendor::BuildDefinitions(inputs, outputs, couplers,
                                                                  socketCouplers);
  engines::AddVendorCouplerDef(couplers, IQZTuneColumnDefsVendorCouplerDefVendor::IID,
                               static_cast<IQZModelComponentEngineVendor*>(this), inputs,
                               kDataSourcePortName);
  AddControlVariablesCouplerDef(inputs, couplers);
}

void TQZDataToVariablesModelComponentEngineVendor::BuildSocketDefs(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder* outputs,
    IQZModelComponentSocketCouplerDefItemsBuilder* /*socketCouplers*/) {
  Ref<IQZTuneDataSourceSocketDefBuilder> made = engines::TuneDataSourceSocketDefVendor()
                                                    ->GetTuneDataSourceSocketDefFactory()
                                                    ->CreateTuneDataSourceSocketDef();
  made->set_ColumnDefsVendor(GetColumnDefsVendor().get());
  Ref<IQZModelInputSocketDef> input = made.As<IQZModelInputSocketDef>();
  engines::AddInputDef(inputs, kDataSourcePortName, kInputDataSourceCaption, input.get());
  AddControlVariablesSocketDef(inputs, ModelInputSocketDefVendorsLocator().get());
  Ref<IQZModelOutputSocketDef> output;
  AddDerivedVariablesOutputDef(outputs, GetValidUsageTypes(), GetDefaultProduceType(), output);
}

void TQZDataToVariablesEngineVendor::GetGroupTypes(std::vector<const TQZTypeInfo*>& types) {
  types.push_back(TypeInfoOf<IQZVariableModelComponentVendorGroup>());
}

void RegisterDataToVariablesNode() {
  RegisterVendorClass<TQZDataToVariablesEngineVendor>(ModelComponentEngineVendors(),
                                                      gDataToVariablesVendorReg);
}

void FinalizeDataToVariablesNode() noexcept {
  WithdrawRegistrations(ModelComponentEngineVendors(), {&gDataToVariablesVendorReg});
}

}  // namespace qz
