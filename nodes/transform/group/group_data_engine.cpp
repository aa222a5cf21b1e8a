/*
 * Groups the rows of an input source by its key columns and computes the chosen aggregates of its
 * value columns. BuildPlan turns the column settings into ordered keys and facts; the output
 * columns and ExecuteEngine both start from such a plan, so they agree on the numbering. A
 * finished run publishes its groups together with their plan under fLock, and cell reads use the
 * pair: tokens below the number of keys pick a key, the following ones a fact. The settings live
 * in an extension of each column definition, with a lock of its own.
 */
#include "nodes/transform/group/group_data_engine.h"

#include <algorithm>
#include <atomic>
#include <type_traits>

#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "core/registry/vendors.h"
#include "core/text/locale_format.h"
#include "core/threads/execution_context.h"
#include "core/threads/progress_process.h"
#include "core/threads/progress_types.h"
#include "core/values/batch_read.h"
#include "core/values/null_float.h"
#include "core/values/value_convert.h"
#include "model/ports/tune_data_source.h"
#include "model/vendors/model_vendors.h"

namespace qz {

namespace {

// Inputs with fewer rows are grouped on the running thread.
constexpr int64_t kParallelGroupRows = 65536;
// The threads of the grouping: 0 the pool's processors for large inputs (tests fix it).
std::atomic<int32_t> gGroupThreads{0};

// These two hold the vendors' registrations: RegisterGroupDataNode fills them, the extension
// vendor is looked up through the first, and FinalizeGroupDataNode withdraws both.
TQZRegisteredSingletonRegistration gGroupExtensionVendorReg;
TQZRegisteredSingletonRegistration gGroupVendorReg;

// Makes the grouping extension of a column definition. The column definitions vendor below hands
// out its registered instance.
class TQZGroupDataColumnDefExtensionVendor
    : public TQZFactoryExtensionVendorOf<
          IQZGroupDataColumnDefExtensionVendor, IQZTuneColumnDefExtensionFactory,
          IQZGroupDataColumnDefExtension, TQZGroupDataColumnDefExtension> {
  QZ_CLASS(TQZGroupDataColumnDefExtensionVendor, TQZExtensionVendor)
};

// Indexed by the function's ordinal, so the order must follow the enumeration. The postfix becomes
// part of the output column's name: Price summed is Price_Sum, and changing an entry renames the
// columns that later nodes refer to.
constexpr std::string_view kPostfixes[kGroupDataFunctionCount] = {
    "_Sum", "_Count", "_Min",  "_Max",   "_Avg",  "_Median", "_Mode",
    "_Std", "_Uniq",  "_Null", "_First", "_Last", "_Only",   "_Concat"};

}  // namespace

// A value outside the enumeration gets an empty postfix instead of a read past the table.
std::string_view GroupDataFunctionPostfix(TQZGroupDataFunction function) noexcept {
  const auto k = static_cast<size_t>(function);
  return k < std::size(kPostfixes) ? kPostfixes[k] : std::string_view();
}

// Starts from the source's type and kind and changes only what the function cannot keep. The sum
// of an Integer column is a continuous Float, while its maximum stays an Integer of the source's
// kind.
void GroupDataOutputType(TQZGroupDataFunction f, TQZDataType type, TQZDataKind kind,
                         TQZDataType& outType, TQZDataKind& outKind) {
  outType = type;
  outKind = kind;
  switch (f) {
    case gdSum:
    case gdAvg:
    case gdMedian:
      // The mean of 1 and 2 is 1.5, so integers widen to Float. A date-time keeps its type here:
      // the average of dates is again a date.
      if (type == dtInteger) {
        outType = dtFloat;
        outKind = dkContinuous;
      }
      break;
    case gdStdDev:
      // The spread of dates is a number of days and not a date, so date-times become Float here,
      // unlike in the average above.
      if (type == dtInteger || type == dtDateTime) {
        outType = dtFloat;
        outKind = dkContinuous;
      }
      break;
    case gdCount:
    case gdUniqueCount:
    // A count is a continuous Integer even for a text or discrete source.
    case gdNullCount:
      outType = dtInteger;
      outKind = dkContinuous;
      break;
    case gdMode:
      // The most frequent value keeps its type but is treated as a category, even when the source
      // is continuous.
      outKind = dkDiscrete;
      break;
    case gdConcat:
      // The joined values are texts whatever the source's type.
      outType = dtString;
      outKind = dkDiscrete;
      break;
    default:
      break;
  }
}

// The aggregates hold a date-time as a plain number of days; the output column's type is what
// turns it back into a date. A group without a value gives Null and not zero.
Variant GroupDataResultVariant(const TQZGroupDataValue& value, TQZDataType type) {
  if (!value.HasValue()) return Variant::Null();
  Variant v = GroupValueGetAsVariant(value);
  if (type == dtDateTime && v.ValueType() == varDouble) return Variant::Date(VarToFloatDef(v));
  return v;
}

// Prefers the scope's shared reference, then its plain settings, then the process defaults. A null
// scope is allowed and leads straight to the defaults.
TQZSharedLocaleSettingsRef ScopeFormatSettings(TQZInterfacesScope* scope) {
  Ref<IQZLocaleSettingsRef> shared;
  Ref<IQZLocaleSettings> settings;
  if (scope && ScopeFindObject(scope, shared)) return GetFormatSettings(shared.get());
  if (scope && ScopeFindObject(scope, settings)) return GetFormatSettings(settings.get());
  return GetSharedDefaultSettings();
}

// ---------------------------------------------------------------------------------------
// The column settings

template <class T>
void TQZGroupDataColumnDefExtension::Store(T& field, T value) {
  {
    // The comparison and the assignment share one lock, so two writers cannot both see the old
    // value. An equal value returns early and notifies nobody.
    std::lock_guard guard(fLock);
    if (field == value) return;
    field = std::move(value);
  }
  // The owner is told after the lock is released: a listener may read the settings back, and each
  // getter takes fLock.
  NotifyOwner();
}

TQZGroupDataFunctions TQZGroupDataColumnDefExtension::GetGroupFunctions() const {
  std::lock_guard guard(fLock);
  return fFunctions;
}
int32_t TQZGroupDataColumnDefExtension::GetOrder() const {
  std::lock_guard guard(fLock);
  return fOrder;
}
// Returns a copy, since a reference would be read after the lock is gone, while a setter may be
// replacing the text.
std::string TQZGroupDataColumnDefExtension::GetSeparator() const {
  std::lock_guard guard(fLock);
  return fSeparator;
}
bool TQZGroupDataColumnDefExtension::GetUniqueOnly() const {
  std::lock_guard guard(fLock);
  return fUniqueOnly;
}
bool TQZGroupDataColumnDefExtension::GetSort() const {
  std::lock_guard guard(fLock);
  return fSort;
}
TQZSortDirection TQZGroupDataColumnDefExtension::GetSortDirection() const {
  std::lock_guard guard(fLock);
  return fSortDirection;
}
std::string TQZGroupDataColumnDefExtension::GetWrapper() const {
  std::lock_guard guard(fLock);
  return fWrapper;
}
void TQZGroupDataColumnDefExtension::SetGroupFunctions(TQZGroupDataFunctions value) {
  Store(fFunctions, value);
}
void TQZGroupDataColumnDefExtension::SetOrder(int32_t value) { Store(fOrder, value); }
void TQZGroupDataColumnDefExtension::SetSeparator(std::string value) {
  Store(fSeparator, std::move(value));
}
void TQZGroupDataColumnDefExtension::SetUniqueOnly(bool value) { Store(fUniqueOnly, value); }
void TQZGroupDataColumnDefExtension::SetSort(bool value) { Store(fSort, value); }
void TQZGroupDataColumnDefExtension::SetSortDirection(TQZSortDirection value) {
  Store(fSortDirection, value);
}
void TQZGroupDataColumnDefExtension::SetWrapper(std::string value) {
  Store(fWrapper, std::move(value));
}

// Takes the five settings under one lock, so a run never joins texts with the new separator and
// the old wrapper, as separate getter calls might.
TQZGroupDataConcatInfo TQZGroupDataColumnDefExtension::ConcatInfo() const {
  std::lock_guard guard(fLock);
  return {fSeparator, fUniqueOnly, fSort, fSortDirection, fWrapper};
}

// An Order of -1 means none was set, and BuildPlan then uses the column's position. The settings
// of the joined text are stored only while StoresConcat holds.
QZ_PUBLISHED_PROPERTIES(
    TQZGroupDataColumnDefExtension, QZ_PROP(GroupFunctions).Caption("Функции агрегации"),
    QZ_PROP(Order).Default(-1).Caption("Порядковый номер"),
    QZ_PROP(Separator)
        .Default(",")
        .StoredIf<&TQZGroupDataColumnDefExtension::StoresConcat>()
        .Caption("Разделитель"),
    QZ_PROP(UniqueOnly)
        .Default(true)
        .StoredIf<&TQZGroupDataColumnDefExtension::StoresConcat>()
        .Caption("Только уникальные"),
    QZ_PROP(Sort).Default(false).StoredIf<&TQZGroupDataColumnDefExtension::StoresConcat>().Caption(
        "Сортировать"),
    QZ_PROP(SortDirection)
        .Default(sdAsc)
        .StoredIf<&TQZGroupDataColumnDefExtension::StoresConcat>()
        .Caption("Направление сортировки"),
    QZ_PROP(Wrapper).Default("").StoredIf<&TQZGroupDataColumnDefExtension::StoresConcat>().Caption(
        "Ограничитель строк"))

TQZGroupDataColumnDefExtension* GroupDataExtensionOf(IQZColumnInfo* column) {
  // Null when the column has no such extension or another class implements it. The result is a
  // plain pointer that keeps nothing alive: hold the column while using it, as BuildPlan does by
  // storing the definition next to it.
  Ref<IQZGroupDataColumnDefExtension> e =
      FindColumnInfoExtension<IQZGroupDataColumnDefExtension>(column);
  return e ? dynamic_cast<TQZGroupDataColumnDefExtension*>(InterfaceToObject(e.get())) : nullptr;
}

Ref<IQZTuneColumnDefExtensionVendor> TQZGroupDataColumnDefsVendor::get_ExtensionVendor() {
  // Works only between the registration and the withdrawal of the node, as it reads the registered
  // instance.
  return RegisteredInstanceAs<IQZTuneColumnDefExtensionVendor>(gGroupExtensionVendorReg);
}

Ref<IQZTuneColumnDefsVendor> GroupDataColumnDefsVendor() {
  // One bit per usage a column may take here, at the position of the usage's ordinal: unspecified,
  // key or value.
  constexpr uint64_t bits =
      (uint64_t{1} << cutUnspecified) | (uint64_t{1} << cutGroup) | (uint64_t{1} << cutValue);
  Ref<IQZCommonTuneColumnDefsVendor> v = FindColumnDefsVendor<TQZGroupDataColumnDefsVendor>(
      TQZContextUsageTypes::FromBits(bits), true);
  return Ref<IQZTuneColumnDefsVendor>(static_cast<IQZTuneColumnDefsVendor*>(v.get()));
}

// ---------------------------------------------------------------------------------------
// The engine

struct TQZGroupDataEngine::TPlan {
  // A key column. Source is the index its definition reports, used to read the input, and not the
  // key's place in the output.
  struct TDim {
    int32_t Source;
    std::string Name, DisplayName;
    TQZDataType Type;
    TQZDataKind Kind;
  };
  // One function over one column: a column with Sum and Max gives two facts with the same Source.
  // Type and Kind are those of the result, not of the input.
  struct TFact {
    int32_t Source;
    TQZGroupDataFunction Function;
    // Filled for gdConcat alone; for the other functions it keeps its defaults and just holds the
    // place in the list given to the grouping.
    TQZGroupDataConcatInfo Concat;
    std::string Name, DisplayName;
    TQZDataType Type;
    TQZDataKind Kind;
  };
  // The order of both lists is the order of the output columns, keys first. A token is a position
  // in the two taken as one.
  std::vector<TDim> Dims;
  std::vector<TFact> Facts;
};

TQZGroupDataEngine::TQZGroupDataEngine(IQZModelComponentEngineVendor* vendor)
    : TQZForward(vendor) {}

bool TQZGroupDataEngine::GetDimValuesCached() const {
  std::lock_guard guard(fLock);
  return fDimValuesCached;
}
void TQZGroupDataEngine::SetDimValuesCached(bool value) {
  {
    std::lock_guard guard(fLock);
    if (fDimValuesCached == value) return;
    fDimValuesCached = value;
  }
  // Called outside the lock, and only when the value really changed, so setting the same value
  // again does not mark the node as changed.
  Changed();
}
bool TQZGroupDataEngine::GetSortedResult() const {
  std::lock_guard guard(fLock);
  return fSortedResult;
}
void TQZGroupDataEngine::SetSortedResult(bool value) {
  {
    std::lock_guard guard(fLock);
    if (fSortedResult == value) return;
    fSortedResult = value;
  }
  Changed();
}

// Zero before the first run, during a run, and after a cancelled or released one.
int64_t TQZGroupDataEngine::GroupCount() const {
  std::lock_guard guard(fLock);
  return fGroups ? fGroups->Count() : 0;
}

// Reads the current settings on each call and shares nothing with earlier plans, so an edit after
// a run does not alter the plan its results are read by.
std::shared_ptr<TQZGroupDataEngine::TPlan> TQZGroupDataEngine::BuildPlan() {
  auto plan = std::make_shared<TPlan>();
  Ref<IQZTuneColumnDefs> defs = get_ColumnDefs();
  if (!defs) return plan;
  struct TEntry {
    int32_t Order, Position;
    Ref<IQZTuneColumnDef> Def;
    TQZGroupDataColumnDefExtension* Ext;
  };
  std::vector<TEntry> dims, facts;
  for (int32_t i = 0; i < defs->get_Count(); ++i) {
    Ref<IQZTuneColumnDef> def = defs->TuneColumnDefAt(i);
    const TQZUsageType usage = def->get_UsageType();
    // Columns of another usage take no part and produce no output.
    if (usage != utGroup && usage != utValue) continue;
    TQZGroupDataColumnDefExtension* ext = GroupDataExtensionOf(def.get());
    // An explicit order competes with the plain positions of the other columns. With A, B and C
    // where only C is given order 0, the keys are 0, 1, 0, and the result is A, C, B.
    const int32_t order = ext && ext->GetOrder() >= 0 ? ext->GetOrder() : i;
    (usage == utGroup ? dims : facts).push_back({order, i, def, ext});
  }
  auto byOrder = [](const TEntry& a, const TEntry& b) { return a.Order < b.Order; };
  // The sort has to be stable: columns of equal order keep their order in the definitions, as A
  // and C do in that case.
  std::stable_sort(dims.begin(), dims.end(), byOrder);
  std::stable_sort(facts.begin(), facts.end(), byOrder);
  for (const TEntry& d : dims)
    plan->Dims.push_back({d.Def->get_Index(), d.Def->get_Name(), d.Def->get_DisplayName(),
                          d.Def->get_DataType(), d.Def->get_DataKind()});
  for (const TEntry& f : facts) {
    // Passed over without an error, because the output columns can be asked for while the settings
    // are incomplete; Verify is what refuses such a column.
    if (!f.Ext) continue;
    const TQZGroupDataFunctions functions = f.Ext->GetGroupFunctions();
    // Walks the functions by ordinal, so one column's facts come out in the same order however
    // they were ticked.
    for (int32_t k = 0; k < kGroupDataFunctionCount; ++k) {
      const auto fn = static_cast<TQZGroupDataFunction>(k);
      if (!functions.Contains(fn)) continue;
      TPlan::TFact fact{f.Def->get_Index(),
                        fn,
                        {},
                        f.Def->get_Name() + std::string(kPostfixes[k]),
                        f.Def->get_DisplayName() + "|" + std::string(GroupDataFunctionCaption(fn)),
                        dtNone,
                        dkUndefined};
      if (fn == gdConcat) fact.Concat = f.Ext->ConcatInfo();
      GroupDataOutputType(fn, f.Def->get_DataType(), f.Def->get_DataKind(), fact.Type, fact.Kind);
      plan->Facts.push_back(std::move(fact));
    }
  }
  return plan;
}

// Runs the base checks first, then asks for at least one key or value column, then for a function
// on each value column. Keys without values are accepted and give the distinct combinations of the
// keys.
void TQZGroupDataEngine::Verify() {
  TQZDataSourceModelComponentEngine::Verify();
  Ref<IQZTuneColumnDefs> defs = get_ColumnDefs();
  if (!defs) return;
  bool any = false;
  for (int32_t i = 0; i < defs->get_Count(); ++i) {
    const TQZUsageType u = defs->TuneColumnDefAt(i)->get_UsageType();
    any = any || u == utGroup || u == utValue;
  }
  if (!any) CreateSenderError(this, SNoColumnsForProcessing)->Raise();
  for (int32_t i = 0; i < defs->get_Count(); ++i) {
    Ref<IQZTuneColumnDef> def = defs->TuneColumnDefAt(i);
    if (def->get_UsageType() != utValue) continue;
    TQZGroupDataColumnDefExtension* ext = GroupDataExtensionOf(def.get());
    if (!ext || ext->GetGroupFunctions().IsEmpty())
      CreateSenderErrorFmt(this, SNoFactFunctions, {def->get_DisplayName()})->Raise();
  }
}

// The tokens given out here are what the cell reads later receive. With two keys and three facts,
// 0 and 1 are the keys and 2 to 4 the facts; the numbering must stay the same as in FactValue.
void TQZGroupDataEngine::DoAddProxyColumns(IQZDeriveProxyColumnInfosBuilder* builder,
                                           IProxyColumnInfoListBuilder*) {
  std::shared_ptr<TPlan> plan = BuildPlan();
  int32_t token = 0;
  for (const TPlan::TDim& d : plan->Dims)
    builder->AddColumnTypeKind(token++, d.Name, d.DisplayName, d.Type, d.Kind, prtOptional);
  for (const TPlan::TFact& f : plan->Facts)
    builder->AddColumnTypeKind(token++, f.Name, f.DisplayName, f.Type, f.Kind, prtOptional);
}

// The settings are looked up on the first call and kept, which also keeps the returned address
// valid. A disposed engine no longer asks for its scope and takes the defaults.
const TQZLocaleSettings* TQZGroupDataEngine::FormatSettings() {
  std::lock_guard guard(fLock);
  if (!fFormatSettings) fFormatSettings = ScopeFormatSettings(IsDisposed() ? nullptr : GetScope());
  return &fFormatSettings->Settings;
}

void TQZGroupDataEngine::ExecuteEngine(TQZDerivedProxyColumnInfoListReader*) {
  // The tracker may be absent; the run then goes on without progress steps, so each use of it
  // below is guarded.
  Ref<IQZProgressTrackerProcess> run = GetExecutionContext();
  if (run) run->StartProcess(100);
  std::shared_ptr<TPlan> plan = BuildPlan();
  {
    // The old results go before the work starts, so a run that fails or is cancelled leaves no
    // groups behind instead of outdated ones.
    std::lock_guard guard(fLock);
    fGroups.reset();
    fPlan = nullptr;
  }
  // The three fact lists run in parallel: entry j of each describes the fact j of the plan, and
  // aggregate j of the groups is read back by the same number.
  std::vector<int32_t> dims, facts;
  std::vector<TQZGroupDataFunction> functions;
  std::vector<TQZGroupDataConcatInfo> concat;
  bool medians = false;
  for (const TPlan::TDim& d : plan->Dims) dims.push_back(d.Source);
  for (const TPlan::TFact& f : plan->Facts) {
    facts.push_back(f.Source);
    functions.push_back(f.Function);
    concat.push_back(f.Concat);
    medians = medians || f.Function == gdMedian;
  }
  const TQZLocaleSettings* settings = FormatSettings();
  const bool sorted = GetSortedResult();
  // Group keys are equal only when their bytes are; the locale only orders the groups.
  const TQZLocaleSettings* keys = &InvariantLocaleSettings();
  Ref<IQZProgressTrackerProcess> step;
  if (run) {
    run->CreateChildProcess(step, "Data grouping", 0, nullptr);
    step->StartProcess(100);
  }
  int32_t last = 0;
  // The grouping reports the total percentage while the tracker wants the increase: reports of 10,
  // 10 and 25 become steps of 10 and 15. Answering false asks the grouping to stop.
  TQZGroupProgress progress = [&](int32_t percent, int64_t) {
    if (!step) return true;
    bool go = true;
    if (percent > last) go = step->Step(percent - last);
    last = std::max(last, percent);
    return go && !ProcessCancelled(step.get());
  };
  Ref<IQZDataSource> source(static_cast<IQZDataSource*>(InputDataSource().get()));
  // Large inputs are grouped on the pool's threads (the groups, their order and values are
  // those of one thread); progress then comes from the workers one call at a time.
  int32_t threads = gGroupThreads.load(std::memory_order_relaxed);
  // An input of 65535 rows runs on one thread; from 65536 on the 0 goes through and leaves the
  // number to the pool. A number fixed by a test is used for any size.
  if (threads == 0 && source->get_RowCount() < kParallelGroupRows) threads = 1;
  auto groups = std::make_unique<TQZParallelGroupDataSet>(source, dims, facts, functions, concat,
                                                          settings, keys, false, threads,
                                                          GetDimValuesCached(), progress);
  // A cancelled run publishes nothing: the views opened before count their rows again, none.
  auto cancelled = [&] {
    InvalidateOutput();
    if (run) run->CancelProcess(kNoStatuses);
  };
  // The constructor has already done the whole grouping by now, so its stop is checked here,
  // before the partial groups can be used.
  if (groups->Stopped() || ProcessCancelled(step.get())) return cancelled();
  if (step) step->Complete(kNoStatuses);
  // Gives each later phase a child process of its own, or null when the run has no tracker.
  auto stepper = [&](const char* caption) {
    Ref<IQZProgressTrackerProcess> s;
    if (run) {
      run->CreateChildProcess(s, caption, 0, nullptr);
      s->StartProcess(100);
    }
    return s;
  };
  // A median needs all the values of its group, so it cannot be finished while rows are still
  // coming in and gets a pass of its own.
  if (medians) {
    Ref<IQZProgressTrackerProcess> s = stepper("Median calculating");
    int32_t done = 0;
    const bool complete = groups->CalculateMedians([&](int32_t percent) {
      if (!s) return true;
      bool go = true;
      if (percent > done) go = s->Step(percent - done);
      done = std::max(done, percent);
      return go;
    });
    if (!complete) return cancelled();
    if (s) s->Complete(kNoStatuses);
  }
  if (sorted) {
    Ref<IQZProgressTrackerProcess> s = stepper("Grouped data sorting");
    int32_t done = 0;
    try {
      groups->SortGroups(
          [&](int32_t percent) {
            if (!s) return true;
            bool go = true;
            if (percent > done) go = s->Step(percent - done);
            done = std::max(done, percent);
            return go;
          },
          settings);
    } catch (const EAbort&) {
      // The sort stops by aborting once its progress answers the cancel.
      if (!ProcessCancelled(s.get()) && !ProcessCancelled(run.get())) throw;
      return cancelled();
    }
    if (s) s->Complete(kNoStatuses);
  }
  {
    // Groups and plan are replaced under one lock, because a token is decoded by the plan's number
    // of keys: groups read with another plan would answer from the wrong column. The long work
    // above ran without the lock.
    std::lock_guard guard(fLock);
    fPlan = plan;
    fGroups = std::move(groups);
  }
  if (run) run->Complete(kNoStatuses);
}

void TQZGroupDataEngine::SetGroupThreadsForTesting(int32_t threads) noexcept {
  gGroupThreads.store(threads, std::memory_order_relaxed);
}

// The output has one row per group, so the count passed in is replaced and not adjusted.
void TQZGroupDataEngine::AdjustRowCount(int64_t& rowCount) {
  std::lock_guard guard(fLock);
  rowCount = fGroups ? fGroups->Count() : 0;
}

// Takes no lock itself: the caller must hold fLock, also for as long as it uses the returned
// pointer. With two keys, token 3 is fact 1. A key's token gives a negative index and so null, and
// type is set only on success.
const TQZGroupDataValue* TQZGroupDataEngine::FactValue(int64_t row, int32_t token,
                                                       TQZDataType& type) const {
  if (!fGroups || !fPlan || row < 0 || row >= fGroups->Count() || token < 0) return nullptr;
  const int32_t j = token - static_cast<int32_t>(fPlan->Dims.size());
  if (j < 0 || j >= fGroups->AggregateCount()) return nullptr;
  type = fPlan->Facts[static_cast<size_t>(j)].Type;
  return &fGroups->Value(row, j);
}

// Answers a key or a fact as a Variant. A row or token out of range, or no results at all, gives
// Null instead of an error.
Variant TQZGroupDataEngine::CellValue(int64_t row, int32_t token) {
  std::lock_guard guard(fLock);
  if (!fGroups || !fPlan || row < 0 || row >= fGroups->Count() || token < 0) return Variant::Null();
  if (token < static_cast<int32_t>(fPlan->Dims.size())) return fGroups->KeyValue(row, token);
  TQZDataType type = dtNone;
  const TQZGroupDataValue* value = FactValue(row, token, type);
  return value ? GroupDataResultVariant(*value, type) : Variant::Null();
}

Variant TQZGroupDataEngine::GetValueAsVariant(int64_t row, int32_t token) {
  return CellValue(row, token);
}
bool TQZGroupDataEngine::IsValueNull(int64_t row, int32_t token) {
  return CellValue(row, token).IsNullOrEmpty();
}
bool TQZGroupDataEngine::GetValueAsBoolean(int64_t row, int32_t token, bool& value) {
  const Variant v = CellValue(row, token);
  // False covers both a null cell and a value that does not convert, so the caller cannot tell the
  // two apart by the result.
  return !v.IsNullOrEmpty() && TryVarToBoolean(v, value);
}
bool TQZGroupDataEngine::GetValueAsDateTime(int64_t row, int32_t token, double& value) {
  const Variant v = CellValue(row, token);
  return !v.IsNullOrEmpty() && TryVarToDateTime(v, value);
}
// A fact's Float value read as a Float and an Integer one as an Integer answer from the value
// itself, as their Variants would (no Variant made per cell); every other read goes through the
// cell's Variant.
template <class T>
const TQZGroupDataValue* TQZGroupDataEngine::OwnKindValue(int64_t row, int32_t token) const {
  // To be called under fLock, like FactValue. Date-times are turned away although they are held as
  // numbers, because their reads must see a date Variant.
  constexpr bool kFloat = std::is_same_v<T, double>;
  TQZDataType type = dtNone;
  const TQZGroupDataValue* fact = FactValue(row, token, type);
  if (!fact || fact->Kind != (kFloat ? gvkFloat : gvkInteger) || type == dtDateTime) return nullptr;
  return fact;
}

template <class T>
std::optional<bool> TQZGroupDataEngine::OwnKindRead(int64_t row, int32_t token, T& value) {
  // Has three answers: no value means the cell is of another kind and needs the Variant path,
  // false means a null, true a value read. The lock ends with this call, so the caller can go on
  // to CellValue, which takes it again.
  std::lock_guard guard(fLock);
  const TQZGroupDataValue* fact = OwnKindValue<T>(row, token);
  if (!fact) return std::nullopt;
  if (!fact->HasValue()) return false;
  if constexpr (std::is_same_v<T, double>)
    value = fact->Value.Float;
  else
    value = fact->Value.Integer;
  return true;
}

// One lock for the block, and no lock between the cells: a cell read locks on its own, which
// makes each group's value wait for the one before (the groups lie apart in memory), where
// this loop has many of them on their way at once.
template <class T>
int64_t TQZGroupDataEngine::ReadOwnKindBlock(int32_t token, int64_t start, std::span<T> values,
                                             TQZNullsBatch nulls) {
  constexpr bool kFloat = std::is_same_v<T, double>;
  // What a null cell leaves in the batch. For integers that is 0, the same as a real zero, so only
  // the nulls batch tells them apart.
  const T nullValue = [] {
    if constexpr (kFloat)
      return kNullFloat;
    else
      return int64_t{0};
  }();
  CheckNullsBatch(values.size(), nulls.size());
  // Their reads take fLock themselves, so the positions are collected here and read after the
  // block below has released it.
  std::vector<size_t> others;  // cells not answered from their values
  int64_t nullCount = 0;
  {
    std::lock_guard guard(fLock);
    // OwnKindValue's checks of the column, once for the block; of the row and the value's
    // kind, per cell.
    const int32_t j = fPlan ? token - static_cast<int32_t>(fPlan->Dims.size()) : -1;
    // When the column is a key, a date-time or unknown, the count below becomes 0 and all the
    // cells go to the slower path.
    const bool own = fGroups && token >= 0 && j >= 0 && j < fGroups->AggregateCount() &&
                     fPlan->Facts[static_cast<size_t>(j)].Type != dtDateTime;
    const int64_t count = own ? fGroups->Count() : 0;
    std::span<TQZGroupDataSetItem* const> items =
        own ? fGroups->Items() : std::span<TQZGroupDataSetItem* const>();
    constexpr int64_t kAhead = 16;  // groups whose memory is asked for ahead of their read
    const uint8_t kind = kFloat ? gvkFloat : gvkInteger;
    for (size_t i = 0; i < values.size(); ++i) {
      const int64_t row = start + static_cast<int64_t>(i);
      if (row < 0 || row >= count) {
        others.push_back(i);
        continue;
      }
      // The group's block kAhead * 2 rows on, and the value itself once its group's pointer to
      // it is near.
      if (row + 2 * kAhead < count)
        __builtin_prefetch(items[static_cast<size_t>(row + 2 * kAhead)]);
      // This group's pointer was asked for 16 rows earlier: row 100 requests the value of group
      // 116, whose block row 84 had requested. The bound keeps the index inside the items.
      if (row + kAhead < count)
        __builtin_prefetch(&items[static_cast<size_t>(row + kAhead)]->Values[j]);
      const TQZGroupDataValue& value = items[static_cast<size_t>(row)]->Values[j];
      // The kind is checked for each cell, as the column's type alone does not prove it for the
      // value of each group.
      if (value.Kind != kind) {
        others.push_back(i);
        continue;
      }
      const bool has = value.HasValue();
      if constexpr (kFloat)
        values[i] = has ? value.Value.Float : nullValue;
      else
        values[i] = has ? value.Value.Integer : nullValue;
      if (!has) ++nullCount;
      if (!nulls.empty()) nulls[i] = has ? 0 : 1;
    }
  }
  // The remaining cells go through the single reads, outside the lock, with their conversions.
  for (const size_t i : others) {
    const int64_t row = start + static_cast<int64_t>(i);
    bool has = false;
    if constexpr (kFloat)
      has = GetValueAsFloat(row, token, values[i]);
    else
      has = GetValueAsInteger(row, token, values[i]);
    if (!has) {
      // A cell that is null or does not convert gets the null value, so the batch keeps nothing
      // from its previous use there. Both cases count as nulls in the result.
      values[i] = nullValue;
      ++nullCount;
    }
    if (!nulls.empty()) nulls[i] = has ? 0 : 1;
  }
  return nullCount;
}

int64_t TQZGroupDataEngine::ReadFloatValues(int32_t token, int64_t start, TQZFloatBatch values,
                                            TQZNullsBatch nulls) {
  return ReadOwnKindBlock(token, start, values, nulls);
}
int64_t TQZGroupDataEngine::ReadIntegerValues(int32_t token, int64_t start, TQZIntegerBatch values,
                                              TQZNullsBatch nulls) {
  return ReadOwnKindBlock(token, start, values, nulls);
}

bool TQZGroupDataEngine::GetValueAsFloat(int64_t row, int32_t token, double& value) {
  // A Float fact is answered at once, its nulls included. An Integer fact read as Float has no
  // answer here and is converted from its Variant below.
  if (const std::optional<bool> own = OwnKindRead(row, token, value)) return *own;
  const Variant v = CellValue(row, token);
  return !v.IsNullOrEmpty() && TryVarToFloat(v, value);
}
bool TQZGroupDataEngine::GetValueAsInteger(int64_t row, int32_t token, int64_t& value) {
  if (const std::optional<bool> own = OwnKindRead(row, token, value)) return *own;
  const Variant v = CellValue(row, token);
  return !v.IsNullOrEmpty() && TryVarToInt64(v, value);
}
bool TQZGroupDataEngine::GetValueAsString(int64_t row, int32_t token, std::string& value) {
  // Cleared first, so a null cell leaves an empty text and not the one from the caller's last
  // read.
  value.clear();
  const Variant v = CellValue(row, token);
  return !v.IsNullOrEmpty() && TryVarToStr(v, value);
}

// Later reads answer Null and the row count is 0 until the next run. The base's release is called
// with the lock already free.
void TQZGroupDataEngine::ReleaseResults() {
  {
    std::lock_guard guard(fLock);
    fGroups.reset();
    fPlan = nullptr;
  }
  TQZImplements::ReleaseResults();
}

// Dropping the groups is enough to end the reads, as each of them checks for groups first. The
// settings go too, and with them the address FormatSettings gave out.
void TQZGroupDataEngine::DoDispose() {
  TQZImplements::DoDispose();
  std::lock_guard guard(fLock);
  fGroups.reset();
  fFormatSettings = nullptr;
}

QZ_PUBLISHED_PROPERTIES(
    TQZGroupDataEngine, QZ_PROP(DimValuesCached).Default(true).Caption("Кэшировать значения групп"),
    QZ_PROP(SortedResult).Default(false).Caption("Сортировать результирующие данные"))

void TQZGroupDataEngineVendor::GetGroupTypes(std::vector<const TQZTypeInfo*>& types) {
  types.push_back(TypeInfoOf<IQZReformModelComponentVendorGroup>());
}

// The types come first, then the published classes, and last the vendors that create objects of
// them, so a vendor is never found before its classes are known.
void RegisterGroupDataNode() {
  RegisterGroupDataTypes();
  RegisterPublishedClasses<TQZGroupDataColumnDefExtension, TQZGroupDataEngine>();
  RegisterVendorClass<TQZGroupDataColumnDefExtensionVendor>(ExtensionVendors(),
                                                            gGroupExtensionVendorReg);
  RegisterVendorClass<TQZGroupDataEngineVendor>(ModelComponentEngineVendors(), gGroupVendorReg);
}

// Undoes the registration in reverse: the engine's vendor goes before the extension's, so no new
// engine can be made while its column settings are already gone.
void FinalizeGroupDataNode() noexcept {
  WithdrawRegistrations(ModelComponentEngineVendors(), {&gGroupVendorReg});
  WithdrawRegistrations(ExtensionVendors(), {&gGroupExtensionVendorReg});
  // The function is noexcept, so an exception escaping from the release would end the process; it
  // is dropped here instead.
  try {
    ReleasePublishedClassTypes<TQZGroupDataColumnDefExtension, TQZGroupDataEngine>();
  } catch (...) {
  }
}

}  // namespace qz
