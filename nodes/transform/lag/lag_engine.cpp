/*
 * Adds shifted columns to a data set and answers their cells by reading the input at another row.
 * Depth and horizon are kept per column in an extension, and BuildMap flattens them into one list
 * of output columns. A position in that list is the token under which DoDeriveProxyColumn declares
 * a column and the readers look it up, so both depend on the same order. ExecuteEngine stores the
 * map, row shift and row counts under fLock, and SourceRow finds the input cell from them. Before
 * that run and after ReleaseResults, cells read as null.
 */
#include "nodes/transform/lag/lag_engine.h"

#include <algorithm>
#include <limits>

#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "core/registry/vendors.h"
#include "core/threads/execution_context.h"
#include "core/threads/progress_types.h"
#include "model/vendors/model_vendors.h"

namespace qz {

namespace {

TQZRegisteredSingletonRegistration gLagExtensionVendorReg;
TQZRegisteredSingletonRegistration gLagVendorReg;

class TQZSlidingWindowColumnDefExtensionVendor
    : public TQZFactoryExtensionVendorOf<
          IQZSlidingWindowColumnDefExtensionVendor, IQZTuneColumnDefExtensionFactory,
          IQZSlidingWindowColumnDefExtension, TQZSlidingWindowColumnDefExtension> {
  QZ_CLASS(TQZSlidingWindowColumnDefExtensionVendor, TQZExtensionVendor)
};

// The order follows the enum: irpLeave, irpCutPadded, irpCutAll. A new value needs its caption at
// the same position.
constexpr std::string_view kProcessingCaptions[] = {
    "Leave incomplete records", "Delete added incomplete records", "Delete all incomplete records"};

}  // namespace

// ---------------------------------------------------------------------------------------
// The column settings

int32_t TQZSlidingWindowColumnDefExtension::GetHistory() const {
  std::lock_guard guard(fLock);
  return fHistory;
}
int32_t TQZSlidingWindowColumnDefExtension::GetForecast() const {
  std::lock_guard guard(fLock);
  return fForecast;
}

// The field must be fHistory or fForecast of this object. The comparison uses the raw value:
// setting -3 on a stored 0 gets past it, stores 0 again and still notifies the owner.
void TQZSlidingWindowColumnDefExtension::Set(int32_t& field, int32_t value) {
  bool usable = false;
  {
    std::lock_guard guard(fLock);
    if (field == value) return;
    field = std::max(value, 0);
    usable = fHistory != 0 || fForecast != 0;
  }
  // Called after the lock is released, because the mutex is not recursive: a getter of this object
  // reached from here or from NotifyOwner would otherwise deadlock.
  if (Ref<IQZColumnDef> def = GetColumnDefValue()) def->set_Usable(usable);
  NotifyOwner();
}

void TQZSlidingWindowColumnDefExtension::SetHistory(int32_t value) { Set(fHistory, value); }
void TQZSlidingWindowColumnDefExtension::SetForecast(int32_t value) { Set(fForecast, value); }

QZ_PUBLISHED_PROPERTIES(TQZSlidingWindowColumnDefExtension,
                        QZ_PROP(History).Default(0).Caption("Глубина истории"),
                        QZ_PROP(Forecast).Default(0).Caption("Горизонт прогноза"))

TQZSlidingWindowColumnDefExtension* LagExtensionOf(IQZColumnInfo* column) {
  // The result is a plain pointer and the local reference ends with the call, so the column must
  // keep its extension alive meanwhile. Null when the column has no such extension or another
  // class implements it.
  Ref<IQZSlidingWindowColumnDefExtension> e =
      FindColumnInfoExtension<IQZSlidingWindowColumnDefExtension>(column);
  return e ? dynamic_cast<TQZSlidingWindowColumnDefExtension*>(InterfaceToObject(e.get()))
           : nullptr;
}

Ref<IQZTuneColumnDefExtensionVendor> TQZSlidingWindowColumnDefsVendor::get_ExtensionVendor() {
  return RegisteredInstanceAs<IQZTuneColumnDefExtensionVendor>(gLagExtensionVendorReg);
}

Ref<IQZTuneColumnDefsVendor> SlidingWindowColumnDefsVendor() {
  constexpr uint64_t bits = (uint64_t{1} << cutInfo) | (uint64_t{1} << cutUsed);
  Ref<IQZCommonTuneColumnDefsVendor> v = FindColumnDefsVendor<TQZSlidingWindowColumnDefsVendor>(
      TQZContextUsageTypes::FromBits(bits), false);
  return Ref<IQZTuneColumnDefsVendor>(static_cast<IQZTuneColumnDefsVendor*>(v.get()));
}

// ---------------------------------------------------------------------------------------
// The engine

TQZSlidingWindowIncompleteRecordsProcessing TQZSlidingWindowEngine::GetIncompleteRecordsProcessing()
    const {
  std::lock_guard guard(fLock);
  return fProcessing;
}

void TQZSlidingWindowEngine::SetIncompleteRecordsProcessing(
    TQZSlidingWindowIncompleteRecordsProcessing value) {
  {
    std::lock_guard guard(fLock);
    if (fProcessing == value) return;
    fProcessing = value;
  }
  Changed();
}

// Lays out the tokens column by column, each from its oldest row to its latest. With x at depth 2
// and horizon 1 and y without lag, Source is {0,0,0,0,1}, Offset {-2,-1,0,1,0}, First {0,4},
// MaxHistory 2 and MaxForecast 1. No definitions give an empty map.
TQZSlidingWindowEngine::TMap TQZSlidingWindowEngine::BuildMap() {
  TMap map;
  Ref<IQZTuneColumnDefs> defs = get_ColumnDefs();
  if (!defs) return map;
  int64_t total = 0;
  for (int32_t j = 0; j < defs->get_Count(); ++j) {
    TQZSlidingWindowColumnDefExtension* e = LagExtensionOf(defs->TuneColumnDefAt(j).get());
    const int64_t h = e ? e->GetHistory() : 0, f = e ? e->GetForecast() : 0;
    total += h + f + 1;
    // Checked before the entries of the column are added, so a huge depth raises the error instead
    // of filling memory. The sum is 64-bit: a depth of 2147483647 alone already gives 2147483648,
    // one above the limit.
    if (total > std::numeric_limits<int32_t>::max()) CreateSenderError(this, SLagTooHigh)->Raise();
    map.First.push_back(static_cast<int32_t>(map.Source.size()));
    for (int64_t n = h; n >= 1; --n) {
      map.Source.push_back(j);
      map.Offset.push_back(-n);
    }
    map.Source.push_back(j);
    map.Offset.push_back(0);
    for (int64_t n = 1; n <= f; ++n) {
      map.Source.push_back(j);
      map.Offset.push_back(n);
    }
    map.MaxHistory = std::max(map.MaxHistory, h);
    map.MaxForecast = std::max(map.MaxForecast, f);
  }
  return map;
}

void TQZSlidingWindowEngine::DoDeriveProxyColumn(IQZDeriveProxyColumnInfoBuilder* builder,
                                                 IProxyColumnInfoListBuilder*) {
  Ref<IQZColumnInfo> source = builder->get_Source();
  if (!source) return;
  const TMap map = BuildMap();
  const int32_t j = source->get_Index();
  if (j < 0 || static_cast<size_t>(j) >= map.First.size()) return;
  const TQZDataType type = source->get_DataType();
  // A first pass over the column's run of tokens, because the unshifted entry comes before the
  // forecast ones and has to know already whether any exist. With shifts the column itself is
  // required too.
  bool lagged = false;
  for (size_t k = static_cast<size_t>(map.First[static_cast<size_t>(j)]);
       k < map.Source.size() && map.Source[k] == j; ++k)
    lagged = lagged || map.Offset[k] != 0;
  for (size_t k = static_cast<size_t>(map.First[static_cast<size_t>(j)]);
       k < map.Source.size() && map.Source[k] == j; ++k) {
    const int64_t offset = map.Offset[k];
    const auto token = static_cast<int32_t>(k);
    Ref<IQZDeriveProxyColumnDef> made;
    if (offset == 0) {
      made = builder->AddChildTypeDisplay(token, type, "", "");
      made->set_ProduceType(dptReplace);
      made->set_RequiredType(lagged ? prtRequired : prtOptional);
      made->set_Priority(1);
    } else {
      const std::string n = std::to_string(offset < 0 ? -offset : offset);
      made = offset < 0 ? builder->AddChildTypeDisplay(token, type, "_H_" + n, "[-" + n + "]")
                        : builder->AddChildTypeDisplay(token, type, "_F_" + n, "[+" + n + "]");
      made->set_ProduceType(dptSupplement);
      made->set_RequiredType(prtRequired);
      made->set_Priority(0);
    }
  }
}

void TQZSlidingWindowEngine::ExecuteEngine(TQZDerivedProxyColumnInfoListReader*) {
  Ref<IQZProgressTrackerProcess> run = GetExecutionContext();
  if (run) run->StartProcess(1000);
  TMap map = BuildMap();
  const int64_t n = static_cast<IQZDataSource*>(InputDataSource().get())->get_RowCount();
  // Rows added at each end, negative when rows are cut. For 5 input rows, depth 1 and horizon 1,
  // irpLeave gives 5+1+1 = 7 rows, irpCutPadded 5 and irpCutAll 5-1-1 = 3.
  int64_t top = 0, bottom = 0;
  switch (GetIncompleteRecordsProcessing()) {
    case irpLeave:
      // Rows above the input are reached only by forecast columns and rows below it only by
      // history columns, so the horizon sizes the top and the depth the bottom. Cutting swaps the
      // two.
      top = map.MaxForecast;
      bottom = map.MaxHistory;
      break;
    case irpCutPadded:
      break;
    default:
      top = -map.MaxHistory;
      bottom = -map.MaxForecast;
      break;
  }
  {
    // The map, shift and counts change in one step, so a reader never pairs a new map with old
    // bounds.
    std::lock_guard guard(fLock);
    fMap = std::move(map);
    fTopShift = top;
    fInputRows = n;
    // Under irpCutAll depth and horizon can exceed the row count; the clamp turns 3-2-2 = -1 into
    // 0.
    fOutputRows = std::max<int64_t>(0, n + top + bottom);
  }
  if (run) run->Complete(kNoStatuses);
}

void TQZSlidingWindowEngine::AdjustRowCount(int64_t& rowCount) {
  TQZImplements::AdjustRowCount(rowCount);
  std::lock_guard guard(fLock);
  // An empty map means no stored result, so the base count stands.
  if (!fMap.Source.empty()) rowCount = fOutputRows;
}

void TQZSlidingWindowEngine::ReleaseResults() {
  TQZImplements::ReleaseResults();
  std::lock_guard guard(fLock);
  // fTopShift may keep its old value: with no entries in the map SourceRow returns before using
  // it.
  fMap = {};
  fInputRows = 0;
  fOutputRows = 0;
}

bool TQZSlidingWindowEngine::SourceRow(int64_t row, int32_t token, int64_t& sourceRow,
                                       int32_t& column) {
  std::lock_guard guard(fLock);
  if (token < 0 || static_cast<size_t>(token) >= fMap.Source.size()) return false;
  // With fTopShift 1, output row 0 of a +1 column reads input row 0, while a -1 column gets row
  // -2, which is outside and counts as null.
  sourceRow = row + fMap.Offset[static_cast<size_t>(token)] - fTopShift;
  column = fMap.Source[static_cast<size_t>(token)];
  return sourceRow >= 0 && sourceRow < fInputRows;
}

// Outside the input these readers return false and leave value as it was; GetValueAsString differs
// by clearing it first.
#define QZ_LAG_READ(Method, Type)                                                     \
  bool TQZSlidingWindowEngine::Method(int64_t row, int32_t token, Type& value) {      \
    int64_t s = 0;                                                                    \
    int32_t c = 0;                                                                    \
    if (!SourceRow(row, token, s, c)) return false;                                   \
    return static_cast<IQZDataSource*>(InputDataSource().get())->Method(s, c, value); \
  }
QZ_LAG_READ(GetValueAsBoolean, bool)
QZ_LAG_READ(GetValueAsDateTime, double)
QZ_LAG_READ(GetValueAsFloat, double)
QZ_LAG_READ(GetValueAsInteger, int64_t)
#undef QZ_LAG_READ

bool TQZSlidingWindowEngine::GetValueAsString(int64_t row, int32_t token, std::string& value) {
  value.clear();
  int64_t s = 0;
  int32_t c = 0;
  if (!SourceRow(row, token, s, c)) return false;
  return static_cast<IQZDataSource*>(InputDataSource().get())->GetValueAsString(s, c, value);
}

Variant TQZSlidingWindowEngine::GetValueAsVariant(int64_t row, int32_t token) {
  int64_t s = 0;
  int32_t c = 0;
  if (!SourceRow(row, token, s, c)) return Variant::Null();
  return static_cast<IQZDataSource*>(InputDataSource().get())->AsVariant(s, c);
}

bool TQZSlidingWindowEngine::IsValueNull(int64_t row, int32_t token) {
  int64_t s = 0;
  int32_t c = 0;
  if (!SourceRow(row, token, s, c)) return true;
  return static_cast<IQZDataSource*>(InputDataSource().get())->IsNull(s, c);
}

QZ_PUBLISHED_PROPERTIES(TQZSlidingWindowEngine, QZ_PROP(IncompleteRecordsProcessing)
                                                    .Default(irpCutAll)
                                                    .Caption("Способ обработки неполных записей"))

void TQZSlidingWindowEngineVendor::GetGroupTypes(std::vector<const TQZTypeInfo*>& types) {
  types.push_back(TypeInfoOf<IQZReformModelComponentVendorGroup>());
}

void RegisterLagNode() {
  RegisterEnumDescriptions(EnumInfoOf<TQZSlidingWindowIncompleteRecordsProcessing>(),
                           "Incomplete records processing method", kProcessingCaptions);
  RegisterPublishedClasses<TQZSlidingWindowColumnDefExtension, TQZSlidingWindowEngine>();
  RegisterVendorClass<TQZSlidingWindowColumnDefExtensionVendor>(ExtensionVendors(),
                                                                gLagExtensionVendorReg);
  RegisterVendorClass<TQZSlidingWindowEngineVendor>(ModelComponentEngineVendors(), gLagVendorReg);
}

// Undoes the registration in reverse order, vendors first. The function is noexcept, so an
// exception from the last two steps is swallowed instead of ending the program; if releasing the
// types throws, the enum captions stay registered.
void FinalizeLagNode() noexcept {
  WithdrawRegistrations(ModelComponentEngineVendors(), {&gLagVendorReg});
  WithdrawRegistrations(ExtensionVendors(), {&gLagExtensionVendorReg});
  try {
    ReleasePublishedClassTypes<TQZSlidingWindowColumnDefExtension, TQZSlidingWindowEngine>();
    UnregisterEnumDescriptions(EnumInfoOf<TQZSlidingWindowIncompleteRecordsProcessing>());
  } catch (...) {
  }
}

}  // namespace qz
