/*
 * Replaces values of the first input's columns by per-column tables and derives from each the new
 * value, a replaced flag, a deviation and the info columns of a substitution table. The table sits
 * in an extension of the column's settings; the engine gathers the tables that have a mode into
 * one run state, built by Verify, ExecuteEngine or the first read and dropped when results are
 * released. DoDeriveProxyColumn packs what a derived column answers into a token. The getters
 * unpack it and go through Compute, which works out a column once a row in a cache of the reading
 * thread. Text columns can bypass that cache and be read in blocks.
 */
#include "nodes/transform/replace/replace_columns.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "config/persist_helpers.h"
#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "core/platform/sysutils.h"
#include "core/registry/vendors.h"
#include "core/threads/execution_context.h"
#include "core/values/value_convert.h"
#include "model/ports/socket_items.h"
#include "model/ports/tune_data_source.h"
#include "nodes/transform/table_sockets.h"

namespace qz {

namespace {

// Filled by RegisterReplaceColumns, read by get_ExtensionVendor and withdrawn by
// FinalizeReplaceColumns, so the vendor can be had only between those two calls.
TQZRegisteredSingletonRegistration gExtensionVendorReg;

class TQZReplaceTuneColumnExtensionVendor
    : public TQZFactoryExtensionVendorOf<
          IQZReplaceTuneColumnExtensionVendor, IQZTuneColumnDefExtensionFactory,
          IQZReplaceTuneColumnExtension, TQZReplaceTuneColumnExtension> {
  QZ_CLASS(TQZReplaceTuneColumnExtensionVendor, TQZExtensionVendor)
};

// The kind of a token and the input position it names.
int32_t KindOf(int32_t token) { return static_cast<int32_t>(static_cast<uint32_t>(token) >> 29); }
// The low bits hold the position. A token of (2 << 29) + 5 gives kind 2 and position 5; kind 0
// leaves the token equal to the position. KindOf shifts the token as unsigned because a kind of 4
// or more sets the sign bit, and a signed shift would make it negative.
int32_t PositionOf(int32_t token) { return token & ((1 << kReplaceInfoShift) - 1); }
// Ten bits above the position, so 0 to 1023; the mask also drops the sign bits that the signed
// shift brings in.
int32_t InfoColumnOf(int32_t token) { return (token >> kReplaceInfoShift) & 1023; }

// Starts at 1 because a run id of 0 marks a row cache that belongs to no run.
std::atomic<uint64_t> gRunIds{1};

}  // namespace

// ---------------------------------------------------------------------------------------
// The column extension

TQZReplaceTuneColumnExtension::TQZReplaceTuneColumnExtension()
    : fTable(New<TQZReplaceTable>(GetUnknownEntry(), static_cast<IQZReplaceTableOwner*>(this))) {}

void TQZReplaceTuneColumnExtension::DoDispose() {
  // The field is emptied before the table is freed, so calls that arrive during or after the free
  // find null; that is why the other methods test fTable first.
  if (TQZReplaceTable* t = std::exchange(fTable, nullptr)) t->Free();
  TQZImplements::DoDispose();
}

Ref<IQZReplaceTable> TQZReplaceTuneColumnExtension::get_ReplaceTable() {
  return fTable ? Ref<IQZReplaceTable>(static_cast<IQZReplaceTable*>(fTable)) : nullptr;
}

// Leaves type untouched and returns false while the extension has no column.
bool TQZReplaceTuneColumnExtension::GetInputDataType(TQZDataType& type) {
  Ref<IQZTuneColumnDef> column = GetTuneColumnDefValue();
  if (!column) return false;
  type = column->get_DataType();
  return true;
}

bool TQZReplaceTuneColumnExtension::GetOutputDataType(TQZDataType& type) {
  if (!GetInputDataType(type)) return false;
  // The table's own output type wins; dtNone means it sets none and the input type stands. An
  // integer column whose table gives dtString therefore comes out as string.
  if (fTable && fTable->get_OutputDataType() != dtNone) type = fTable->get_OutputDataType();
  return true;
}

std::string TQZReplaceTuneColumnExtension::GetOwnerName() {
  Ref<IQZTuneColumnDef> column = GetTuneColumnDefValue();
  return column ? column->get_DisplayName() : std::string();
}

void TQZReplaceTuneColumnExtension::OwnerChanged() {
  if (!fTable) return;
  fTable->SetDataTypeChanged(false);
  Ref<IQZColumnInfoAccessReference> column = OwnerAccessAs<IQZColumnInfoAccessReference>();
  // The locale follows the column's scope, or none when the owner gives no scope access. It is
  // renewed before ApplyLocaleSettings and before the conversion below, so both run under the new
  // settings.
  fLocale.Renew(column ? column->GetScope().get() : nullptr);
  fTable->ApplyLocaleSettings();
  TQZDataType type = dtNone;
  if (!GetOutputDataType(type)) return;
  // A column without a definite type has its table's other value converted to string: a variant
  // input with no output type set ends here as dtString, a float input stays dtFloat.
  if (type == dtVariant || type == dtNone) type = dtString;
  fTable->ConvertOtherTo(type);
}

uint8_t TQZReplaceTuneColumnExtension::DoGetTuneState() {
  return fTable && fTable->get_ReplaceMode() != rmNone ? 3 : 0;
}

void TQZReplaceTuneColumnExtension::LoadTable(IQZConfigReaderElement* parent) {
  if (!fTable) return;
  // A missing element clears the table; without that, loading over used settings would keep the
  // previous replacements.
  if (parent->GetReaderElements()->FindReader("ReplaceTable"))
    parent->ReadObject("ReplaceTable", static_cast<IQZConfigPersist*>(fTable));
  else
    fTable->Clear();
}

void TQZReplaceTuneColumnExtension::SaveTable(IQZConfigWriterElement* parent) {
  if (fTable) SaveObjectEx(parent, static_cast<IQZConfigPersistEx*>(fTable), "ReplaceTable");
}

QZ_PUBLISHED_PROPERTIES(TQZReplaceTuneColumnExtension,
                        ChildElement<&TQZReplaceTuneColumnExtension::LoadTable,
                                     &TQZReplaceTuneColumnExtension::SaveTable>(
                            "ReplaceTable", &TQZReplaceTable::PublishedSchemeType, false, true)
                            .Caption("Таблица замен"))

TQZReplaceTable* ReplaceTableOfColumn(IQZColumnInfo* column) {
  // The extension is found by interface, then turned into its class to reach the table itself; a
  // column without the extension, or with another class behind the interface, gives null.
  Ref<IQZReplaceTuneColumnExtension> e =
      FindColumnInfoExtension<IQZReplaceTuneColumnExtension>(column);
  if (!e) return nullptr;
  auto* ext = dynamic_cast<TQZReplaceTuneColumnExtension*>(InterfaceToObject(e.get()));
  // The pointer is borrowed: the reference taken above ends here, so a caller that keeps the table
  // must hold its interface too, as TRunColumn::Handle does.
  return ext ? ext->Table() : nullptr;
}

Ref<IQZTuneColumnDefExtensionVendor> TQZReplaceTuneColumnsVendor::get_ExtensionVendor() {
  return RegisteredInstanceAs<IQZTuneColumnDefExtensionVendor>(gExtensionVendorReg);
}

Ref<IQZTuneColumnDefsVendor> ReplaceTuneColumnsVendor() {
  constexpr uint64_t bits = (uint64_t{1} << cutUnspecified) | (uint64_t{1} << cutUsed);
  return FindColumnDefsVendor<TQZReplaceTuneColumnsVendor>(TQZContextUsageTypes::FromBits(bits),
                                                           false);
}

// ---------------------------------------------------------------------------------------
// The controller of the first input's column settings

bool TQZReplaceTuneColumnsControllerVendor::EngineActive() {
  // Keeps the engine alive while the plain object pointer is used below.
  Ref<IUnknown> hold;
  TQZObject* object = nullptr;
  GetEngine(hold, object);
  auto* engine = dynamic_cast<TQZReplaceColumnsEngine*>(object);
  return engine && engine->IsActive();
}

TQZStatContainerOptions TQZReplaceTuneColumnsControllerVendor::GetStatContainerOptions() {
  // Statistics are created and computed by themselves only while the engine is active; merely
  // editing the settings does not start a pass over the input.
  return EngineActive() ? TQZStatContainerOptions{scoAutoCreate, scoAutoCompute}
                        : TQZStatContainerOptions{};
}

TQZStatIndicatorTypes TQZReplaceTuneColumnsControllerVendor::DoGetStatComputedIndicators(
    TQZUsageType usage, uint8_t /*mode*/) {
  // Unique values are the only indicator asked for, and only for active columns of an active
  // engine.
  return usage == utActive && EngineActive() ? TQZStatIndicatorTypes{sitUniqueValues}
                                             : TQZStatIndicatorTypes{};
}

// ---------------------------------------------------------------------------------------
// The engine's run state

struct TQZReplaceColumnsEngine::TRunColumn {
  // The column's index in the first input, which is also the position in its tokens.
  int32_t Position = -1;
  Ref<IQZReplaceTable> Handle;  // keeps the table's extension
  TQZReplaceTable* Table = nullptr;
  TQZDataType InputType = dtNone;
  // The type the table yields for InputType; getters of other types convert from it.
  TQZDataType ResultType = dtNone;
  // Null unless the mode is rmSource and the port was bound. Outside a run it may be a closed
  // table that was only checked.
  Ref<IQZDataSource> Substitution;
};

struct TQZReplaceColumnsEngine::TRunState {
  // Taken from gRunIds for each build, so a thread's cached rows of an earlier state never match a
  // later one.
  uint64_t Id = 0;
  Ref<IQZDataSource> Input;
  std::vector<int32_t> ColumnMap;  // per input column: the replaced column, or -1
  // Only the replaced columns, in input order. With four input columns of which 1 and 3 are
  // replaced, ColumnMap is {-1, 0, -1, 1} and this holds two entries.
  std::vector<TRunColumn> Columns;
};

// One replaced column's computation of the cached row.
struct TQZReplaceColumnsEngine::TComputed {
  bool Computed = false;
  bool NotNull = false;
  uint8_t Found = 0;
  // The row of the substitution table that the info columns are read from; a negative one makes
  // them null.
  int64_t SourceRow = -1;
  // NaN means there is no deviation, and the deviation column then reads as null.
  double Distance = 0;
  // The replaced value in the thread's cache of the run (valid until the thread's next read).
  const TQZReplaceCell* Result = nullptr;
};

namespace {

// A reading thread's one-row cache of one run.
struct TThreadRowCache {
  uint64_t RunId = 0;
  int64_t Row = -1;
  uint64_t Used = 0;   // when last taken (the thread's clock)
  bool InUse = false;  // a computation of its run is under way on the thread
  std::vector<TQZReplaceCell> Keys;
  // One flag for each replaced column; the other arrays hold this row's values only where the flag
  // is set.
  std::vector<uint8_t> Computed;
  std::vector<TQZReplaceCell> Results;
  std::vector<uint8_t> NotNull, Found;
  std::vector<int64_t> SourceRows;
  std::vector<double> Distances;
};
// Each reading thread's row caches, one a run it reads lately: a Replace reading the cells of
// another Replace on the same thread (a chain of them) computes in a cache of its own, and a
// cache stays where it is while its computation reads the input.
struct TThreadRowCaches {
  // The number from which idle caches are reused, not a limit: if all of them are in use, a
  // further one is added.
  static constexpr size_t kKept = 8;
  // Held by pointer so that a cache keeps its address when the vector grows. Compute keeps a
  // reference to its cache while reading the input, and a nested Replace may add an entry
  // meanwhile.
  std::vector<std::unique_ptr<TThreadRowCache>> Entries;
  uint64_t Clock = 0;

  // Returns the run's cache if the thread has one. Otherwise it returns an emptied one, and the
  // caller has to write the run id into it.
  TThreadRowCache& Of(uint64_t runId) {
    TThreadRowCache* idle = nullptr;
    for (const std::unique_ptr<TThreadRowCache>& e : Entries) {
      if (e->RunId == runId) {
        e->Used = ++Clock;
        return *e;
      }
      // Remembers the least recently taken cache that is not in use; one in use belongs to a
      // computation further up this thread's stack and must not be overwritten.
      if (!e->InUse && (!idle || e->Used < idle->Used)) idle = e.get();
    }
    // With three caches a new run gets a fourth, even if some are idle. With eight, the idle one
    // with the lowest Used is taken over, and with eight all in use a ninth is made.
    if (!idle || Entries.size() < kKept) {
      Entries.push_back(std::make_unique<TThreadRowCache>());
      idle = Entries.back().get();
    }
    // No run has id 0, so Compute sees a mismatch and resets the arrays before it uses them.
    idle->RunId = 0;
    idle->Row = -1;
    idle->Used = ++Clock;
    return *idle;
  }
};
thread_local TThreadRowCaches tRowCaches;

// Reads one input cell in its own type into the matching member and returns whether it holds a
// value.
bool ReadInput(IQZDataSource* input, int64_t row, int32_t column, TQZDataType type,
               TQZReplaceCell& cell) {
  bool has = false;
  switch (type) {
    case dtBoolean:
      has = input->GetValueAsBoolean(row, column, cell.Boolean);
      break;
    case dtDateTime:
      has = input->GetValueAsDateTime(row, column, cell.Double);
      break;
    case dtFloat:
      has = input->GetValueAsFloat(row, column, cell.Double);
      break;
    case dtInteger:
      has = input->GetValueAsInteger(row, column, cell.Integer);
      break;
    case dtString:
      has = input->GetValueAsString(row, column, cell.String);
      break;
    default:
      // A variant carries its own null, so this branch reports a value even for a null cell.
      cell.SetVariant(input->AsVariant(row, column));
      return true;
  }
  cell.Null = !has;
  return has;
}

}  // namespace

TQZReplaceColumnsEngine::TQZReplaceColumnsEngine(IQZModelComponentEngineVendor* vendor)
    : TQZForward(vendor) {}

TQZReplaceColumnsEngine::~TQZReplaceColumnsEngine() = default;

// The number appears from the third port on: 0 gives DataSource, 1 gives ReplaceDataSource, 2
// gives ReplaceDataSource_2.
std::string TQZReplaceColumnsEngine::GetInputPortName(int32_t index) {
  if (index == 0) return "DataSource";
  if (index == 1) return "ReplaceDataSource";
  return "ReplaceDataSource_" + std::to_string(index);
}

std::string TQZReplaceColumnsEngine::GetInputPortCaption(int32_t index) {
  if (index == 0) return "Input data source";
  if (index == 1) return "Substitution table";
  return "Substitution table " + std::to_string(index);
}

void TQZReplaceColumnsEngine::NameInputSockets(IQZModelInputSocketItems* sockets) {
  // The GUID stays: the replacement tables name the port by it.
  NameTableSocketsByPlace(sockets, &GetInputPortName, &GetInputPortCaption);
}

Ref<IQZDataSource> TQZReplaceColumnsEngine::InputSource(int32_t index) {
  const auto& sources = InputDataSources();
  // A source that is already among the input sources comes first. An empty place, or one past
  // their end, falls through to the tuning source of the same port.
  if (index >= 0 && static_cast<size_t>(index) < sources.size() &&
      sources[static_cast<size_t>(index)])
    return Ref<IQZDataSource>(sources[static_cast<size_t>(index)].get());
  // An index outside the ports is answered with null, not an error.
  if (index < 0 || index >= InputDataSourceCount()) return nullptr;
  Ref<IQZTuneDataSource> tuned = TuneDataSource(index);
  return tuned ? Ref<IQZDataSource>(tuned.get()) : nullptr;
}

Ref<IQZTuneColumnDefs> TQZReplaceColumnsEngine::get_ColumnDefs() {
  return InputDataSourceCount() > 0 ? ColumnDefs(0) : nullptr;
}

int32_t TQZReplaceColumnsEngine::get_ReplaceSourcesCount() {
  // The first input is the data to be replaced; without any input the difference would be -1.
  return std::max(0, InputDataSourceCount() - 1);
}

TGUID TQZReplaceColumnsEngine::ReplaceSourceGuids(int32_t index) {
  const auto& ports = InputDataSourcePorts();
  // Index 0 is the second port, hence the shift by one here and below. The sum is made after the
  // test for a negative index, so the cast cannot wrap.
  if (index < 0 || static_cast<size_t>(index) + 1 >= ports.size())
    CreateIndexError(this, "ReplaceSourceGuids", index, 0, get_ReplaceSourcesCount() - 1)->Raise();
  // Ports are matched by object identity, since the list of sources and the list of port items are
  // separate and only the items carry the GUID.
  IUnknown* wanted = ports[static_cast<size_t>(index) + 1]->GetUnknownEntry();
  Ref<IQZModelEngineInputPortItems> items = get_InputPorts();
  for (int32_t i = 0; items && i < items->get_Count(); ++i) {
    Ref<IQZModelEngineInputPortItem> item = items->InputPortItemAt(i);
    Ref<IQZModelEngineInputPort> port = item->GetInputPort();
    if (port && SameInterfaceInstance(port.get(), wanted)) return item->get_Guid();
  }
  return TGUID{};
}

void TQZReplaceColumnsEngine::UpdateDataTypes() {
  Ref<IQZTuneColumnDefs> defs = get_ColumnDefs();
  for (int32_t i = 0; defs && i < defs->get_Count(); ++i)
    if (TQZReplaceTable* table = ReplaceTableOfColumn(defs->ColumnDefAt(i).get()))
      table->UpdateDataTypes(false);
}

Ref<IQZDataSource> TQZReplaceColumnsEngine::BindReplaceSource(const TGUID& guid,
                                                              TQZDataType keyType,
                                                              TQZDataType resultType,
                                                              const TQZObject* sender) {
  // An empty GUID means that no substitution table is chosen, which is no error even when a sender
  // is given.
  if (guid == TGUID{}) return nullptr;
  int32_t found = -1;
  // Starts at 1 because the first input cannot be its own substitution table; port j has the GUID
  // at j - 1.
  for (int32_t j = 1; j < InputDataSourceCount(); ++j)
    if (ReplaceSourceGuids(j - 1) == guid) {
      found = j;
      break;
    }
  if (found < 0) {
    // The sender decides how a missing port is reported: with one an error is raised in its name,
    // without one the caller gets null. Check is given the same sender.
    if (sender)
      CreatePropertyErrorFmt(sender, "ReplaceSourceID",
                             Format(SNoInputReplacementTable, {GuidToString(guid)}))
          ->Raise();
    return nullptr;
  }
  Ref<IQZDataSource> data = InputSource(found);
  if (!data) return nullptr;
  if (!TQZReplacementsSource::Check(data.get(), keyType, resultType, sender)) return nullptr;
  return data;
}

// Collects the columns to replace and prepares their live tables. The preparation outlasts this
// call, so each built state must be followed by Unprepare, either through FreeState or as Verify
// does after a check.
std::shared_ptr<const TQZReplaceColumnsEngine::TRunState> TQZReplaceColumnsEngine::BuildState() {
  auto state = std::make_shared<TRunState>();
  state->Id = gRunIds.fetch_add(1, std::memory_order_relaxed);
  state->Input = InputSource(0);
  Ref<IQZTuneColumnDefs> defs = get_ColumnDefs();
  // An execution context marks a real run; without one the call serves a check or a view opened by
  // hand.
  const bool running = GetExecutionContext() != nullptr;
  const int32_t n = defs ? defs->get_Count() : 0;
  state->ColumnMap.assign(static_cast<size_t>(n), -1);
  for (int32_t i = 0; i < n; ++i) {
    Ref<IQZColumnDef> def = defs->ColumnDefAt(i);
    TQZReplaceTable* table = ReplaceTableOfColumn(def.get());
    // Columns left out here keep -1 in the map, and Compute answers nothing for them.
    if (!table || table->get_ReplaceMode() == rmNone) continue;
    table->UpdateDataTypes(true);
    TRunColumn column;
    column.Position = i;
    column.Handle = Ref<IQZReplaceTable>(static_cast<IQZReplaceTable*>(table));
    column.Table = table;
    column.InputType = def->get_DataType();
    column.ResultType = table->GetResultDataType(column.InputType);
    Ref<TQZReplacementsSource> source;
    if (table->get_ReplaceMode() == rmSource) {
      column.Substitution = BindReplaceSource(table->get_ReplaceSourceID(), column.InputType,
                                              column.ResultType, table);
      // Outside a run a closed substitution table is only checked.
      if (column.Substitution && (running || column.Substitution->get_Active()))
        source =
            Make<TQZReplacementsSource>(column.Substitution, column.InputType, column.ResultType);
    }
    // The source is null for tables with their own replacements and for a closed substitution
    // table outside a run.
    table->Prepare(source);
    // The size before the push is the index the new entry is about to get.
    state->ColumnMap[static_cast<size_t>(i)] = static_cast<int32_t>(state->Columns.size());
    state->Columns.push_back(std::move(column));
  }
  return state;
}

void TQZReplaceColumnsEngine::FreeState() noexcept {
  std::shared_ptr<const TRunState> state;
  {
    std::lock_guard guard(fStateLock);
    // The state is taken out under the lock and its tables are unprepared after the lock is
    // released, so readers calling State wait only for the move. A second call finds null and does
    // nothing.
    state = std::move(fState);
  }
  if (!state) return;
  for (const TRunColumn& c : state->Columns)
    if (c.Table) c.Table->Unprepare();
}

std::shared_ptr<const TQZReplaceColumnsEngine::TRunState> TQZReplaceColumnsEngine::State() {
  // Held just long enough to copy the pointer; EnsureState and FreeState take the same lock, so
  // callers must not hold it.
  std::lock_guard guard(fStateLock);
  return fState;
}

// Checks the settings on copies, because the live tables are prepared for results that are still
// being read.
void TQZReplaceColumnsEngine::CheckTablesAside() {
  Ref<IQZTuneColumnDefs> defs = get_ColumnDefs();
  for (int32_t i = 0; defs && i < defs->get_Count(); ++i) {
    Ref<IQZColumnDef> def = defs->ColumnDefAt(i);
    TQZReplaceTable* table = ReplaceTableOfColumn(def.get());
    if (!table || table->get_ReplaceMode() == rmNone || !table->Owner()) continue;
    // Declared before the copy, so it is destroyed after it; the copy keeps a pointer to this
    // owner.
    TQZReplaceTableCopyOwner owner(table->Owner());
    Owned<TQZReplaceTable> copy = NewOwned<TQZReplaceTable>(nullptr, &owner);
    copy->CopySettingsOf(*table);
    try {
      copy->UpdateDataTypes(true);
      const TQZDataType input = def->get_DataType();
      const TQZDataType result = copy->GetResultDataType(input);
      Ref<TQZReplacementsSource> source;
      if (copy->get_ReplaceMode() == rmSource) {
        // The live table is the sender, so an error names the object the user edits and not the
        // temporary copy.
        Ref<IQZDataSource> data =
            BindReplaceSource(copy->get_ReplaceSourceID(), input, result, table);
        if (data && data->get_Active()) source = Make<TQZReplacementsSource>(data, input, result);
      }
      copy->Prepare(source);
    } catch (...) {
      // The marks are carried back to the live table before the exception goes on; the copy that
      // found them is gone afterwards.
      table->SetDuplicates(copy->GetDuplicates());
      throw;
    }
    // A check that passes clears the marks an earlier one left.
    table->SetDuplicates(copy->GetDuplicates());
  }
}

void TQZReplaceColumnsEngine::Verify() {
  TQZDataSourceMultiInputModelComponentEngine::Verify();
  // A run replaces the state and keeps the new one; a check leaves no state behind.
  const bool running = GetExecutionContext() != nullptr;
  // Results being read (an earlier run's) stay as they are when the node is only checked: the
  // tables are checked as copies.
  if (!running && State()) {
    CheckTablesAside();
    return;
  }
  // fBuildLock is taken first and fStateLock inside it, here as in EnsureState; the opposite order
  // could deadlock.
  std::lock_guard build(fBuildLock);
  // The old state goes before the new one is built, since both prepare the same live tables and a
  // later Unprepare would undo the new preparation.
  FreeState();
  std::shared_ptr<const TRunState> state = BuildState();
  if (!running) {
    // A check needed only the errors BuildState can raise, so its preparation is undone and
    // nothing is published.
    for (const TRunColumn& c : state->Columns) c.Table->Unprepare();
    return;
  }
  std::lock_guard guard(fStateLock);
  fState = std::move(state);
}

void TQZReplaceColumnsEngine::EnsureState() {
  std::lock_guard build(fBuildLock);
  // Tested again under the build lock: of several threads that found no state, the first builds it
  // and the others leave here.
  if (State()) return;
  std::shared_ptr<const TRunState> state = BuildState();
  std::lock_guard guard(fStateLock);
  fState = std::move(state);
}

void TQZReplaceColumnsEngine::ExecuteEngine(TQZDerivedProxyColumnInfoListReader* /*columns*/) {
  fActive.store(true, std::memory_order_release);
  // Returns at once when Verify has already built the run's state.
  EnsureState();
}

bool TQZReplaceColumnsEngine::IsActive() {
  // The flag is set only in ExecuteEngine, so the processing state below covers the time before
  // it, when the inputs are being opened and statistics may already be asked for.
  if (fActive.load(std::memory_order_acquire)) return true;
  // The node's activation sets its processing state before it opens the inputs and clears it
  // on every way out, a cancelled one too.
  TQZInterfacesScope* scope = IsDisposed() ? nullptr : GetScope();
  Ref<IQZProcessingContext> context;
  if (!scope ||
      !scope->FindTypedObject(IQZProcessingContext::IID, reinterpret_cast<void**>(&context)))
    return false;
  return context && context->get_ProcessingState() != psNone;
}

void TQZReplaceColumnsEngine::ReleaseResults() {
  // The flag drops first, so IsActive no longer answers from it while the results are being
  // released.
  fActive.store(false, std::memory_order_release);
  TQZDataSourceMultiInputModelComponentEngine::ReleaseResults();
  FreeState();
}

HRESULT TQZReplaceColumnsEngine::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  // After disposal the plug is no longer handed out, and the request goes to the base class like
  // any other.
  if (iid == IQZTuneColumnDefsVendorCouplerPlug::IID && !IsDisposed())
    return QueryUsageColumnsPlug(this, fPlug, iid, obj);
  return TQZImplements::DoQueryInterface(iid, obj);
}

void TQZReplaceColumnsEngine::DoDispose() {
  FreeUsageColumnsPlug(fPlug);
  fActive.store(false, std::memory_order_release);
  // The tables are unprepared while the engine is still whole, before the base class disposes of
  // the rest.
  FreeState();
  TQZImplements::DoDispose();
}

// Adds the derived columns of one source column: the new value and the flag for each table with a
// mode, the deviation only with a precision, and the info columns only with a bound substitution
// table.
void TQZReplaceColumnsEngine::DoDeriveProxyColumn(IQZDeriveProxyColumnInfoBuilder* builder,
                                                  IProxyColumnInfoListBuilder* /*list*/) {
  Ref<IQZColumnInfo> source = builder->get_Source();
  if (!source) return;
  TQZReplaceTable* table = ReplaceTableOfColumn(source.get());
  // The source may be a column of a view that lacks the extension; its settings are then looked up
  // by name.
  if (!table) {
    // The view's input column by name among the first input's settings.
    Ref<IQZTuneColumnDefs> defs = get_ColumnDefs();
    Ref<IQZColumnDef> def = defs ? defs->FindColumnDef(source->get_Name()) : nullptr;
    table = ReplaceTableOfColumn(def.get());
  }
  if (!table || table->get_ReplaceMode() == rmNone) return;
  const int32_t p = source->get_Index();
  const TQZDataType type = source->get_DataType();
  const TQZDataType result = table->GetResultDataType(type);
  // The bare position is a token of kind 0, the replaced value.
  builder->AddChildTypeDisplay(p, result, "_Replace", " Replace");
  Ref<IQZDeriveProxyColumnDef> flag =
      builder->AddChildTypeDisplay(p + kReplaceTokenFlag, dtBoolean, "_Replaced", " Replaced");
  // The added columns are supplements and not required, unlike the replaced value itself.
  flag->set_ProduceType(dptSupplement);
  flag->set_Required(false);
  if (table->get_Precision() != 0) {  // a NaN counts as not 0
    Ref<IQZDeriveProxyColumnDef> delta =
        builder->AddChildTypeDisplay(p + kReplaceTokenDelta, dtFloat, "_Delta", " Deviation");
    delta->set_ProduceType(dptSupplement);
    delta->set_Required(false);
  }
  if (table->get_ReplaceSourceID() == TGUID{}) return;
  // Without a sender a missing or unsuitable substitution table only leaves the info columns out;
  // deriving the column list raises no error for it.
  Ref<IQZDataSource> data = BindReplaceSource(table->get_ReplaceSourceID(), type, result, nullptr);
  Ref<IQZColumnInfos> infos = data ? data->get_ColumnDefs() : nullptr;
  // The index has to fit the ten bits that InfoColumnOf reads back.
  const int32_t count = infos ? std::min(infos->get_Count(), kReplaceMaxInfoColumns) : 0;
  for (int32_t i = 0; i < count; ++i) {
    Ref<IQZColumnInfo> info = infos->ColumnInfoAt(i);
    // Skipped columns still count in i, because the token must carry the column's real index in
    // the substitution table: if only column 3 is an info column, its token holds 3, not 0.
    if (info->get_UsageType() != utReplaceInfo) continue;
    Ref<IQZDeriveProxyColumnDef> made = builder->AddChildTypeKindDisplay(
        p + kReplaceTokenInfo + (i << kReplaceInfoShift), info->get_DataType(),
        info->get_DataKind(), info->get_Name(), info->get_DisplayName());
    made->set_ProduceType(dptSupplement);
    made->set_Required(false);
  }
}

// ---------------------------------------------------------------------------------------
// Reading

const TQZReplaceColumnsEngine::TComputed* TQZReplaceColumnsEngine::Compute(
    int64_t row, int32_t position, const TRunState*& stateOut) {
  // Returns null when the position lies outside the input or its column is not replaced; the
  // readers turn that into a null value.
  std::shared_ptr<const TRunState> state = State();
  if (!state) {
    // A read before the run's state was built (a view opened by hand): build it now.
    EnsureState();
    state = State();
  }
  stateOut = state.get();
  if (!state || position < 0 || static_cast<size_t>(position) >= state->ColumnMap.size())
    return nullptr;
  const int32_t k = state->ColumnMap[static_cast<size_t>(position)];
  if (k < 0) return nullptr;
  TThreadRowCache& cache = tRowCaches.Of(state->Id);
  const size_t columns = state->Columns.size();
  // Another row, or a cache just taken over, clears all flags. Reading value, flag and deviation
  // of row 10 calls the table once; moving to row 11 starts afresh.
  if (cache.RunId != state->Id || cache.Row != row || cache.Computed.size() != columns) {
    cache.RunId = state->Id;
    cache.Row = row;
    // Keys and results are only resized, which keeps their string buffers for reuse; what they
    // still hold from an earlier row is hidden by the cleared flags.
    cache.Keys.resize(columns);
    cache.Results.resize(columns);
    cache.Computed.assign(columns, 0);
    cache.NotNull.assign(columns, 0);
    cache.Found.assign(columns, 0);
    cache.SourceRows.assign(columns, -1);
    cache.Distances.assign(columns, std::nan(""));
  }
  // One result for each thread: the next Compute on the thread overwrites it, so a reader must
  // finish with it first.
  static thread_local TComputed out;
  const size_t at = static_cast<size_t>(k);
  if (!cache.Computed[at]) {
    // Marks the cache for as long as the computation lasts, an exception included, so that a
    // nested Replace reached through the input cannot take it over.
    struct TInUse {
      TThreadRowCache& Cache;
      explicit TInUse(TThreadRowCache& c) : Cache(c) { Cache.InUse = true; }
      ~TInUse() { Cache.InUse = false; }
    } inUse(cache);
    const TRunColumn& column = state->Columns[at];
    TQZReplaceCell& key = cache.Keys[at];
    // The input may be another Replace, which enters Compute again on this thread with its own run
    // id and so its own cache.
    const bool has = ReadInput(state->Input.get(), row, column.Position, column.InputType, key);
    TQZReplaceRequest request{has || column.Table->KeyType() == dtVariant ? &key : nullptr,
                              &cache.Results[at]};
    // The request already points at the key, so the table sees this conversion. An integer 7
    // becomes a variant 7 and a null input becomes a null variant; tables with typed keys get a
    // null pointer for a null input instead.
    if (column.Table->KeyType() == dtVariant && column.InputType != dtVariant)
      key.SetVariant(has ? key.ToVariant(column.InputType) : Variant::Null());
    cache.NotNull[at] = column.Table->Replace(request) ? 1 : 0;
    cache.Found[at] = request.Found;
    cache.SourceRows[at] = request.SourceRow;
    cache.Distances[at] = request.Distance;
    // Set last: if the read or the replacement throws, the flag stays 0 and the next read computes
    // the column again.
    cache.Computed[at] = 1;
  }
  out.Computed = true;
  out.NotNull = cache.NotNull[at] != 0;
  out.Found = cache.Found[at];
  out.SourceRow = cache.SourceRows[at];
  out.Distance = cache.Distances[at];
  out.Result = &cache.Results[at];
  return &out;
}

namespace {

// The computed result as a Variant of its result type.
Variant ResultVariant(const TQZReplaceCell& cell, TQZDataType type) { return cell.ToVariant(type); }

}  // namespace

// What a derived column answers for row: value in its variant form (or read by the typed
// getters from the substitution table).
#define QZ_REPLACE_READ(Getter, TypeTag, Native)                                    \
  const TRunState* state = nullptr;                                                 \
  const int32_t kind = KindOf(token);                                               \
  const TComputed* c = Compute(row, PositionOf(token), state);                      \
  if (!c) return false;                                                             \
  const int32_t k = state->ColumnMap[static_cast<size_t>(PositionOf(token))];       \
  const TRunColumn& column = state->Columns[static_cast<size_t>(k)];                \
  Variant v;                                                                        \
  switch (kind) {                                                                   \
    case 0:                                                                         \
      if (!c->NotNull) return false;                                                \
      if (column.ResultType == TypeTag) {                                           \
        Native;                                                                     \
        return true;                                                                \
      }                                                                             \
      v = ResultVariant(*c->Result, column.ResultType);                             \
      break;                                                                        \
    case 1:                                                                         \
      v = Variant(c->Found != 0);                                                   \
      break;                                                                        \
    case 2:                                                                         \
      if (std::isnan(c->Distance)) return false;                                    \
      v = Variant(c->Distance);                                                     \
      break;                                                                        \
    default:                                                                        \
      if (c->SourceRow < 0 || !column.Substitution) return false;                   \
      return column.Substitution->Getter(c->SourceRow, InfoColumnOf(token), value); \
  }                                                                                 \
  try {                                                                             \
    return Convert(v, value);                                                       \
  } catch (const std::exception&) {                                                 \
    return false;                                                                   \
  }

namespace {
// The read macro picks among these overloads by the type of its value; date and float reads share
// the double one. A conversion that fails gives false, which the getter passes on as no value.
bool Convert(const Variant& v, bool& out) { return TryVarToBoolean(v, out); }
bool Convert(const Variant& v, double& out) { return TryVarToFloat(v, out); }
bool Convert(const Variant& v, int64_t& out) { return TryVarToInt64(v, out); }
bool Convert(const Variant& v, std::string& out) { return TryVarToStr(v, out); }
}  // namespace

bool TQZReplaceColumnsEngine::GetValueAsBoolean(int64_t row, int32_t token, bool& value) {
  // Set before the read, so that the early exits without a value leave a defined result; the other
  // getters do the same with NaN, 0 or an empty string.
  value = false;
  // A boolean result is copied straight from the cell. Any other result type goes through a
  // variant and Convert, and an info column is read by the same getter of the substitution table.
  QZ_REPLACE_READ(GetValueAsBoolean, dtBoolean, value = c->Result->Boolean)
}

bool TQZReplaceColumnsEngine::GetValueAsDateTime(int64_t row, int32_t token, double& value) {
  value = std::nan("");
  QZ_REPLACE_READ(GetValueAsDateTime, dtDateTime, value = c->Result->Double)
}

bool TQZReplaceColumnsEngine::GetValueAsFloat(int64_t row, int32_t token, double& value) {
  value = std::nan("");
  QZ_REPLACE_READ(GetValueAsFloat, dtFloat, value = c->Result->Double)
}

bool TQZReplaceColumnsEngine::GetValueAsInteger(int64_t row, int32_t token, int64_t& value) {
  value = 0;
  QZ_REPLACE_READ(GetValueAsInteger, dtInteger, value = c->Result->Integer)
}

bool TQZReplaceColumnsEngine::GetValueAsString(int64_t row, int32_t token, std::string& value) {
  value.clear();
  QZ_REPLACE_READ(GetValueAsString, dtString, value = c->Result->String)
}

#undef QZ_REPLACE_READ

// Reads a block of texts straight through the replacement table when no conversion is involved,
// and leaves everything else to the base class.
int64_t TQZReplaceColumnsEngine::ReadStringValues(int32_t token, int64_t start,
                                                  TQZStringBatch values, TQZNullsBatch nulls,
                                                  TQZStringBatchStore& store) {
  if (KindOf(token) == 0) {
    // The shared pointer keeps the state's columns in place for the whole block. A state not yet
    // built is not built here; the call falls through to the base class.
    std::shared_ptr<const TRunState> state = State();
    const auto position = static_cast<size_t>(PositionOf(token));
    const int32_t k = state && state->Input && position < state->ColumnMap.size()
                          ? state->ColumnMap[position]
                          : -1;
    if (k >= 0) {
      const TRunColumn& column = state->Columns[static_cast<size_t>(k)];
      // Input, result and keys must all be strings, because the block replacement works on text
      // alone; a string column with variant keys takes the general way.
      if (column.InputType == dtString && column.ResultType == dtString && column.Table &&
          column.Table->KeyType() == dtString) {
        Ref<IQZValuesReader> reader;
        state->Input->GetColumnReader(column.Position, reader);
        // An input that gives no column reader also falls through to the base class.
        if (reader) return column.Table->ReplaceTextBlock(*reader, start, values, nulls, store);
      }
    }
  }
  return TQZImplements::ReadStringValues(token, start, values, nulls, store);
}

// Answers the four kinds as the typed getters do, but in the column's own type, and with a null
// variant where they return false.
Variant TQZReplaceColumnsEngine::GetValueAsVariant(int64_t row, int32_t token) {
  const TRunState* state = nullptr;
  const TComputed* c = Compute(row, PositionOf(token), state);
  if (!c) return Variant::Null();
  // Compute gave a result, so the position is inside the map and its entry is not -1; no further
  // check is needed.
  const int32_t k = state->ColumnMap[static_cast<size_t>(PositionOf(token))];
  const TRunColumn& column = state->Columns[static_cast<size_t>(k)];
  switch (KindOf(token)) {
    case 0:
      return c->NotNull ? ResultVariant(*c->Result, column.ResultType) : Variant::Null();
    case 1:
      return Variant(c->Found != 0);
    case 2:
      return std::isnan(c->Distance) ? Variant::Null() : Variant(c->Distance);
    default:
      if (c->SourceRow < 0 || !column.Substitution) return Variant::Null();
      return column.Substitution->AsVariant(c->SourceRow, InfoColumnOf(token));
  }
}

bool TQZReplaceColumnsEngine::IsValueNull(int64_t row, int32_t token) {
  const TRunState* state = nullptr;
  const TComputed* c = Compute(row, PositionOf(token), state);
  if (!c) return true;
  const int32_t k = state->ColumnMap[static_cast<size_t>(PositionOf(token))];
  const TRunColumn& column = state->Columns[static_cast<size_t>(k)];
  switch (KindOf(token)) {
    case 0:
      return !c->NotNull;
    case 1:
      // The flag has a value for every row of a replaced column: false says that nothing was
      // found.
      return false;
    case 2:
      return std::isnan(c->Distance);
    default:
      // An info column is null without a matched row, without a substitution table, or where the
      // table's own cell is null.
      return c->SourceRow < 0 || !column.Substitution ||
             column.Substitution->IsNull(c->SourceRow, InfoColumnOf(token));
  }
}

// ---------------------------------------------------------------------------------------

void RegisterReplaceColumns() {
  RegisterPublishedClasses<TQZReplaceTuneColumnExtension>();
  RegisterVendorClass<TQZReplaceTuneColumnExtensionVendor>(ExtensionVendors(), gExtensionVendorReg);
}

void FinalizeReplaceColumns() noexcept {
  // The vendor is withdrawn first, so that no new extension can be asked for through it while the
  // published types are released.
  WithdrawRegistrations(ExtensionVendors(), {&gExtensionVendorReg});
  // The function is noexcept, so an exception leaving it would end the program; a failed release
  // is swallowed here.
  try {
    ReleasePublishedClassTypes<TQZReplaceTuneColumnExtension>();
  } catch (...) {
  }
}

}  // namespace qz
