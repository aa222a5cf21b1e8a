/*
 * Joins tables and variables inputs side by side without copying a cell. DoAddProxyColumns gives
 * each output column a token and records which input and column it stands for; ExecuteEngine then
 * fixes the row count and captures the inputs in an immutable result. Every cell read goes through
 * Locate, which turns a row and token into a table cell or a variable under the inputs' read lock.
 * The columns and the result are replaced with both that lock and fLock held, so a holder of
 * either sees a stable pointer. The vendor class describes the sockets, and the last two functions
 * register and withdraw the node.
 */
#include "nodes/transform/colunion/colunion_engine.h"

#include <algorithm>
#include <utility>

#include "config/persist_helpers.h"
#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "core/registry/vendors.h"
#include "core/threads/execution_context.h"
#include "core/threads/progress_types.h"
#include "model/vendors/column_vendors.h"
#include "model/vendors/model_vendors.h"
#include "model/vendors/variable_vendors.h"
#include "nodes/transform/table_sockets.h"

namespace qz {

namespace {

// Filled by RegisterColUnionNode and handed to WithdrawRegistrations by FinalizeColUnionNode, so
// it has to outlive both calls.
TQZRegisteredSingletonRegistration gColUnionVendorReg;

constexpr std::string_view kAlignCaptions[] = {"With minimum data set", "With maximum data set",
                                               "Data set defined"};
constexpr std::string_view kPaddingCaptions[] = {"Leave empty", "Repeat all rows",
                                                 "Repeat the last row"};

// The column settings of the table inputs and the variables' of the variables inputs: info and
// used, the usage configurable.
constexpr uint64_t kInfoOrUsed = (uint64_t{1} << cutInfo) | (uint64_t{1} << cutUsed);

}  // namespace

// ---------------------------------------------------------------------------------------
// Settings

#define QZ_COLUNION_SETTING(Type, Get, Set, field) \
  Type TQZColUnionDataEngine::Get() {              \
    std::lock_guard guard(fLock);                  \
    return field;                                  \
  }                                                \
  void TQZColUnionDataEngine::Set(Type value) {    \
    {                                              \
      std::lock_guard guard(fLock);                \
      if (field == value) return;                  \
      field = value;                               \
    }                                              \
    Changed();                                     \
  }
// Each setter releases fLock before calling Changed(). The mutex is not recursive and the getters
// take it too, so anything run by Changed() that reads a setting on this thread would otherwise
// block forever. Setting the value already held returns early and signals no change.
QZ_COLUNION_SETTING(TQZColUnionDataTailsAlignType, get_TailsAlignType, set_TailsAlignType,
                    fTailsAlignType)
QZ_COLUNION_SETTING(TQZColUnionRowsPaddingType, get_RowsPaddingType, set_RowsPaddingType,
                    fRowsPaddingType)
#undef QZ_COLUNION_SETTING

TGUID TQZColUnionDataEngine::get_TailsAlignToDataSource() {
  std::lock_guard guard(fLock);
  return fTailsAlignToDataSource;
}

void TQZColUnionDataEngine::set_TailsAlignToDataSource(const TGUID& Value) {
  {
    // The inner block ends the lock before Changed(), as in the setters generated above.
    std::lock_guard guard(fLock);
    if (fTailsAlignToDataSource == Value) return;
    fTailsAlignToDataSource = Value;
  }
  Changed();
}

// ---------------------------------------------------------------------------------------
// Ports

void TQZColUnionDataEngine::NameInputSockets(IQZModelInputSocketItems* sockets) {
  // Both kinds of socket are named by place, using the static name functions that BuildDefinitions
  // also uses to look up the definitions.
  NameTableSocketsByPlace(sockets, &GetInputPortName, &GetInputPortCaption);
  NameVariablesSocketsByPlace(sockets, &GetVariablesPortName, &GetVariablesPortCaption);
}

int32_t TQZColUnionDataEngine::get_JoinedCount() {
  // The two subtracted inputs are the main table and the control variables, which
  // InputVariablesCount() includes. Three tables and one joined variables input give 3 + 2 - 2 =
  // 3. The clamp keeps the count from going negative while the ports are not there yet.
  return std::max(InputDataSourceCount() + InputVariablesCount() - 2, 0);
}

// The index runs over all input ports, tables before variables, with the main table at 0;
// JoinedDisplayNames therefore adds 1 to its own index. An index out of range gives an empty
// string.
std::string TQZColUnionDataEngine::PortDisplayName(int32_t index) {
  Ref<IQZModelEngineInputPortItems> items = get_InputPorts();
  if (!items || index < 0 || index >= items->get_Count()) return {};
  Ref<IQZModelEngineInputPortItem> item = items->InputPortItemAt(index);
  return item ? item->get_DisplayName() : std::string();
}

// The position is among all input ports, variables inputs included, and not among the tables
// alone. Verify relies on -1 to detect a GUID that names no port.
int32_t TQZColUnionDataEngine::InputPortsIndexOf(const TGUID& Guid) {
  Ref<IQZModelEngineInputPortItems> items = get_InputPorts();
  for (int32_t i = 0; items && i < items->get_Count(); ++i)
    if (Ref<IQZModelEngineInputPortItem> item = items->InputPortItemAt(i);
        item && item->get_Guid() == Guid)
      return i;
  return -1;
}

namespace {

// The GUID of the item that holds port; the null GUID for none.
TGUID GuidOfPort(TQZModelEnginePortItems* objects, IQZModelEngineInputPortItems* items,
                 TQZObject* port) {
  // Walks the port objects and their interface items in step, relying on both lists having the
  // same order: the object is matched by identity in one and the GUID is taken from the other. The
  // loop stops at the shorter list, and a null port matches nothing.
  for (int32_t i = 0; port && objects && items && i < objects->GetCount() && i < items->get_Count();
       ++i)
    if (objects->PortItemObjectAt(i)->PortObject() == port)
      return items->InputPortItemAt(i)->get_Guid();
  return TGUID{};
}

}  // namespace

// The index counts table ports only, so the port object is found first and then looked up among
// all the input ports for its GUID.
TGUID TQZColUnionDataEngine::TablePortGuid(int32_t index) {
  const auto& ports = InputDataSourcePorts();
  if (index < 0 || static_cast<size_t>(index) >= ports.size()) return TGUID{};
  return GuidOfPort(InputPortItems(), get_InputPorts().get(), ports[static_cast<size_t>(index)]);
}

// Same lookup with an index that counts variables inputs only.
TGUID TQZColUnionDataEngine::VariablesPortGuid(int32_t index) {
  const auto& ports = VariablesPorts();
  if (index < 0 || static_cast<size_t>(index) >= ports.size()) return TGUID{};
  return GuidOfPort(InputPortItems(), get_InputPorts().get(), ports[static_cast<size_t>(index)]);
}

void TQZColUnionDataEngine::Verify() {
  TQZDataSourceVariablesMultiInputModelComponentEngine::Verify();
  // The chosen input matters only for atUserSpecified; under the other alignments a stale or null
  // GUID is accepted.
  if (get_TailsAlignType() != atUserSpecified) return;
  const TGUID chosen = get_TailsAlignToDataSource();
  // The null GUID is refused on its own, whatever the ports hold, because it means that nothing
  // was chosen.
  if (chosen == TGUID{} || InputPortsIndexOf(chosen) < 0)
    CreateSenderError(this, SColUnionNoDataSource)->Raise();
}

// ---------------------------------------------------------------------------------------
// Columns and the run

void TQZColUnionDataEngine::DoAddProxyColumns(IQZDeriveProxyColumnInfosBuilder* builder,
                                              IProxyColumnInfoListBuilder*) {
  // A column's token is its position in this vector, so each AddColumnTypeKindUsage call must be
  // paired with one push_back. With tables of 2 and 1 columns and one variable, tokens 0 to 3 map
  // to {0, 0}, {0, 1}, {1, 0} and {-1, 0}. The vector is filled before any lock is taken and does
  // not change once published.
  auto columns = std::make_shared<std::vector<TColumn>>();
  int32_t token = 0;
  for (int32_t t = 0; t < InputDataSourceCount(); ++t) {
    Ref<IQZTuneDataSource> tuned = TuneDataSource(t);
    Ref<IQZColumnInfos> list =
        tuned ? static_cast<IQZDataSource*>(tuned.get())->get_ColumnDefs() : nullptr;
    // A table without column definitions adds no columns, yet t still advances, so Source stays
    // the table's port index.
    for (int32_t c = 0; list && c < list->get_Count(); ++c) {
      Ref<IQZColumnInfo> column = list->ColumnInfoAt(c);
      builder->AddColumnTypeKindUsage(token++, column->get_Name(), column->get_DisplayName(),
                                      column->get_DataType(), column->get_DataKind(),
                                      column->get_DefaultUsageType(), prtDefault);
      columns->push_back({t, c});
    }
  }
  // The variables inputs but the control variables (the last).
  const int32_t inputs = static_cast<int32_t>(VariablesPorts().size());
  for (int32_t j = 0; j < inputs; ++j) {
    Ref<IQZTuneVariables> variables = TuneVariables(j);
    for (int32_t v = 0; variables && v < variables->get_Count(); ++v) {
      Ref<IQZVariable> variable = variables->VariableItemAt(v);
      builder->AddColumnTypeKindUsage(token++, variable->get_Name(), variable->get_DisplayName(),
                                      variable->get_DataType(), dkUndefined,
                                      variable->get_DefaultUsageType(), prtDefault);
      // The complement keeps variables inputs apart from tables: input 0 becomes -1 and input 1
      // becomes -2. Plain negation would make input 0 look like table 0.
      columns->push_back({~j, v});
    }
  }
  // Cell reads hold only the inputs' read lock, while ExecuteEngine takes only fLock to copy the
  // pointer, so the swap needs both. fLock is taken inside the change, and the other places that
  // change this state keep the same order.
  fInputReads.Change([&] {
    std::lock_guard guard(fLock);
    fColumns = std::move(columns);
  });
}

void TQZColUnionDataEngine::ExecuteEngine(TQZDerivedProxyColumnInfoListReader*) {
  Ref<IQZProgressTrackerProcess> run = GetExecutionContext();
  if (run) run->StartProcess(1000);
  std::shared_ptr<const std::vector<TColumn>> columns;
  TQZColUnionDataTailsAlignType align;
  TGUID chosen;
  {
    // One snapshot serves the whole run: a setter called meanwhile does not alter the alignment
    // halfway, and the shared pointer keeps this column list alive even if it is replaced.
    std::lock_guard guard(fLock);
    columns = fColumns;
    align = fTailsAlignType;
    chosen = fTailsAlignToDataSource;
  }
  auto result = std::make_shared<TResult>();
  // The padding is stored with the result, so cell reads follow the run's value and not a later
  // setting.
  result->Padding = get_RowsPaddingType();
  bool anyActive = false;
  bool matched = false;
  // One active input of n rows whose port has guid.
  auto take = [&](int64_t n, const TGUID& guid) {
    // For active inputs of 3 and then 5 rows, the shortest gives 3 and the longest 5. A chosen
    // input sets the count alone; if it is inactive it never gets here and Rows stays 0.
    switch (align) {
      case atCutToShortest:
        // Rows starts at 0, so taking the minimum from the outset would always give 0; the first
        // active input sets the count instead.
        result->Rows = anyActive ? std::min(result->Rows, n) : n;
        break;
      case atExtendToLongest:
        result->Rows = std::max(result->Rows, n);
        break;
      case atUserSpecified:
        if (!matched && guid == chosen) {
          result->Rows = n;
          matched = true;
        }
        break;
    }
    // Set after the switch, because the shortest case needs to know whether an earlier input was
    // active.
    anyActive = true;
  };
  for (int32_t t = 0; t < InputDataSourceCount(); ++t) {
    Ref<IQZDataSource> source =
        static_cast<size_t>(t) < InputDataSources().size() ? InputDataSources()[t] : nullptr;
    int64_t n = 0;
    if (source && source->get_Active()) {
      n = source->get_RowCount();
      take(n, TablePortGuid(t));
    }
    // Inactive and missing tables are stored too, with 0 rows, so that both vectors stay indexed
    // by table port. Zero rows make SourceRow answer -1, which shows their columns as null.
    result->Tables.push_back(source);
    result->TableRows.push_back(n);
  }
  const int32_t inputs = static_cast<int32_t>(VariablesPorts().size());
  for (int32_t j = 0; j < inputs; ++j) {
    Ref<IQZTuneVariables> variables =
        static_cast<size_t>(j) < InputVariables().size() ? InputVariables()[j] : nullptr;
    int64_t n = 0;
    if (variables && variables->get_Active()) {
      // An active variables input counts as one row however many variables it holds, so cutting to
      // the shortest leaves at most one row.
      n = 1;
      take(n, VariablesPortGuid(j));
    }
    result->VariablesRows.push_back(n);
  }
  if (columns) {
    // Indexed by token like the column list; the entries of table columns stay null.
    result->Variables.resize(columns->size());
    for (size_t k = 0; k < columns->size(); ++k) {
      const TColumn& c = (*columns)[k];
      if (c.Source >= 0) continue;
      const size_t j = static_cast<size_t>(~c.Source);
      Ref<IQZTuneVariables> variables = j < InputVariables().size() ? InputVariables()[j] : nullptr;
      // The input may hold fewer variables now than when the columns were built. The entry then
      // stays null and the column reads as null.
      if (variables && c.Column < variables->get_Count())
        result->Variables[k] = variables->VariableItemAt(c.Column);
    }
  }
  // Raised before anything is published, so a run that fails here leaves fResult as it was.
  if (!anyActive) CreateSenderError(this, SColUnionNoActiveInputs)->Raise();
  // One entry per table port, null ones included. They are handed over together with the result
  // that reads them; ReleaseResults hands over an empty list in the same way.
  const std::vector<Ref<IQZDataSource>> sources = result->Tables;
  fInputReads.Change(sources, [&] {
    std::lock_guard guard(fLock);
    fResult = std::move(result);
  });
  if (run) run->Complete(kNoStatuses);
}

void TQZColUnionDataEngine::AdjustRowCount(int64_t& rowCount) {
  std::lock_guard guard(fLock);
  // Replaces whatever count came in; without a result the output has 0 rows.
  rowCount = fResult ? fResult->Rows : 0;
}

void TQZColUnionDataEngine::ReleaseResults() {
  TQZDataSourceVariablesMultiInputModelComponentEngine::ReleaseResults();
  // Once the result is gone Locate finds no cell and every read gives null until the next run. The
  // column list is kept, as it belongs to the column definitions and not to the run.
  fInputReads.Change({}, [&] {
    std::lock_guard guard(fLock);
    fResult = nullptr;
  });
}

// ---------------------------------------------------------------------------------------
// Cells

int64_t TQZColUnionDataEngine::SourceRow(int64_t row, int64_t outputRows, int64_t rows,
                                         TQZColUnionRowsPaddingType padding) {
  // Rows outside the output are refused first, even if the input has them: row 5 of a 5-row output
  // is -1 for an input of 9 rows. For an input of 3 rows, output row 4 gives 4 % 3 = 1 when
  // repeating, 2 with the last row and -1 without padding.
  if (row < 0 || row >= outputRows) return -1;
  if (row < rows) return row;
  // An empty input has nothing to repeat; this test also keeps the remainder below from dividing
  // by zero.
  if (rows <= 0) return -1;
  switch (padding) {
    case rptRepeat:
      return row % rows;
    case rptLastRow:
      return rows - 1;
    case rptNone:
      break;
  }
  return -1;
}

// On true either variable is set, or source, sourceRow and column are; callers test variable
// first. On false the outputs may be partly filled and must not be used. The caller has to keep
// the shared lock until it has read the cell, since source is a plain pointer into the result.
bool TQZColUnionDataEngine::Locate(int64_t row, int32_t token, IQZDataSource*& source,
                                   int64_t& sourceRow, int32_t& column,
                                   Ref<IQZVariable>& variable) {
  // The columns and the result change under the lock held exclusively: read here as they are.
  const std::vector<TColumn>* columns = fColumns.get();
  const TResult* result = fResult.get();
  if (!columns || !result || token < 0 || static_cast<size_t>(token) >= columns->size())
    return false;
  const TColumn& c = (*columns)[static_cast<size_t>(token)];
  if (c.Source >= 0) {
    const size_t t = static_cast<size_t>(c.Source);
    if (t >= result->Tables.size() || !result->Tables[t]) return false;
    // TableRows holds the count taken by the run, and the row is mapped with that, not with the
    // table's present count.
    sourceRow = SourceRow(row, result->Rows, result->TableRows[t], result->Padding);
    source = result->Tables[t].get();
    column = c.Column;
    // Comes before the open check, so a padded row or an input that was inactive in the run is a
    // null cell and not an error about a closed table.
    if (sourceRow < 0) return false;
    fInputReads.CheckOpen(source, this);
    return true;
  }
  const size_t j = static_cast<size_t>(~c.Source);
  // Only the sign of the mapped row matters: a variables input has the single row 0, so the
  // variable's value is the same wherever the row exists. Without padding that is output row 0
  // alone.
  if (j >= result->VariablesRows.size() ||
      SourceRow(row, result->Rows, result->VariablesRows[j], result->Padding) < 0)
    return false;
  variable = result->Variables[static_cast<size_t>(token)];
  return variable != nullptr;
}

// The shared lock covers the read as well as the lookup, so the table found open cannot finish
// closing in between. For a null cell the reader returns false and leaves value untouched.
#define QZ_COLUNION_READ(Name, Type)                                          \
  bool TQZColUnionDataEngine::Name(int64_t row, int32_t token, Type& value) { \
    IQZDataSource* s = nullptr;                                               \
    int64_t r = 0;                                                            \
    int32_t c = 0;                                                            \
    Ref<IQZVariable> v;                                                       \
    std::shared_lock pass(fInputReads.Lock());                                \
    if (!Locate(row, token, s, r, c, v)) return false;                        \
    if (v) return v->get_Value()->Name(value);                                \
    return s->Name(r, c, value);                                              \
  }
QZ_COLUNION_READ(GetValueAsBoolean, bool)
QZ_COLUNION_READ(GetValueAsDateTime, double)
QZ_COLUNION_READ(GetValueAsFloat, double)
QZ_COLUNION_READ(GetValueAsInteger, int64_t)
#undef QZ_COLUNION_READ

bool TQZColUnionDataEngine::GetValueAsString(int64_t row, int32_t token, std::string& value) {
  // Unlike the other typed readers, this one empties value first, so a null cell does not leave
  // the caller's previous text in place.
  value.clear();
  IQZDataSource* s = nullptr;
  int64_t r = 0;
  int32_t c = 0;
  Ref<IQZVariable> v;
  std::shared_lock pass(fInputReads.Lock());
  if (!Locate(row, token, s, r, c, v)) return false;
  if (v) return v->get_Value()->GetValueAsString(value);
  return s->GetValueAsString(r, c, value);
}

Variant TQZColUnionDataEngine::GetValueAsVariant(int64_t row, int32_t token) {
  IQZDataSource* s = nullptr;
  int64_t r = 0;
  int32_t c = 0;
  Ref<IQZVariable> v;
  std::shared_lock pass(fInputReads.Lock());
  if (!Locate(row, token, s, r, c, v)) return Variant::Null();
  if (v) {
    Ref<IQZValue> value = v->get_Value();
    // A null variable is turned into the null variant here, so it looks the same as a cell with no
    // source row.
    return value->get_IsNull() ? Variant::Null() : value->get_AsVariant();
  }
  return s->AsVariant(r, c);
}

bool TQZColUnionDataEngine::IsValueNull(int64_t row, int32_t token) {
  IQZDataSource* s = nullptr;
  int64_t r = 0;
  int32_t c = 0;
  Ref<IQZVariable> v;
  std::shared_lock pass(fInputReads.Lock());
  // No cell found means null: a padded row, an inactive input, an unknown token or no result yet.
  if (!Locate(row, token, s, r, c, v)) return true;
  if (v) return v->get_Value()->get_IsNull();
  return s->IsNull(r, c);
}

// ---------------------------------------------------------------------------------------
// The vendor

void TQZColUnionDataEngineVendor::GetGroupTypes(std::vector<const TQZTypeInfo*>& types) {
  types.push_back(TypeInfoOf<IQZReformModelComponentVendorGroup>());
}

Ref<IQZTuneColumnDefsVendor> TQZColUnionDataEngineVendor::GetColumnDefsVendor() {
  Ref<IQZCommonTuneColumnDefsVendor> common =
      FindColumnDefsVendor(TQZContextUsageTypes::FromBits(kInfoOrUsed), true);
  return Ref<IQZTuneColumnDefsVendor>(static_cast<IQZTuneColumnDefsVendor*>(common.get()));
}

Ref<IQZTuneVariablesVendor> TQZColUnionDataEngineVendor::GetVariablesVendor() {
  Ref<IQZCommonTuneVariablesVendor> common =
      FindTuneVariablesVendor(TQZContextUsageTypes::FromBits(kInfoOrUsed), true);
  return Ref<IQZTuneVariablesVendor>(static_cast<IQZTuneVariablesVendor*>(common.get()));
}

void TQZColUnionDataEngineVendor::SetupInputSocketDef(IQZTuneDataSourceSocketDefBuilder* def,
                                                      int32_t index) {
  // The base sets its defaults first, so the settings below win.
  TQZImplements::SetupInputSocketDef(def, index);
  // Applies to the main table too: the run shows an inactive input as null columns and fails only
  // when no input is active.
  def->set_AllowInactiveInput(true);
  // Index 0 is the main table, which stays a single socket; the optional, repeatable settings are
  // for joined tables only.
  if (index < 1) return;
  // Joined tables are optional: a new node has none until the user adds one.
  def->set_Multiple(true);
  if (Ref<IQZModelMultipleSocketDefBuilder> counts =
          Ref<IQZTuneDataSourceSocketDefBuilder>(def).As<IQZModelMultipleSocketDefBuilder>())
    counts->set_MinOccurs(0);
}

void TQZColUnionDataEngineVendor::SetupVariablesSocketDef(IQZTuneVariablesSocketDefBuilder* def,
                                                          int32_t index) {
  TQZImplements::SetupVariablesSocketDef(def, index);
  def->set_AllowInactiveInput(true);
  def->set_Multiple(true);
  def->set_Minor(true);
  // No variables input until the user adds one: an unlinked one would count as one row.
  if (Ref<IQZModelMultipleSocketDefBuilder> counts =
          Ref<IQZTuneVariablesSocketDefBuilder>(def).As<IQZModelMultipleSocketDefBuilder>())
    counts->set_MinOccurs(0);
}

void TQZColUnionDataEngineVendor::BuildDefinitions(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder* outputs,
    IQZModelElementCouplerDefItemsBuilder* couplers,
    IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) {
  // The base fills inputs, which the lookups below search by name, so it has to run first.
  TQZImplements::BuildDefinitions(inputs, outputs, couplers, socketCouplers);
  if (!inputs || !couplers) return;
  auto defOf = [&](const std::string& name) -> Ref<IQZModelSocketDef> {
    Ref<IQZModelInputSocketDefItem> item = inputs->FindInputSocketDefItemByName(name);
    return item ? item->get_SocketDef() : nullptr;
  };
  // The two table definitions are the main and the joined one; further joined tables are added
  // from the second. A definition that is not found is skipped.
  for (int32_t i = 0; i < 2; ++i)
    if (Ref<IQZModelSocketDef> def = defOf(TQZColUnionDataEngine::GetInputPortName(i)))
      AddColumnDefsCouplerDef(couplers, def.get());
  if (Ref<IQZModelSocketDef> def = defOf(TQZColUnionDataEngine::GetVariablesPortName(0)))
    AddVariablesCouplerDef(couplers, def.get());
}

void TQZColUnionDataEngineVendor::BuildSocketCouplerDefs(
    IQZModelComponentSocketCouplerDefItemsBuilder* couplers, IQZModelInputSocketDefItems* inputs,
    IQZModelOutputSocketDef* output) {
  AddSocketCouplerDef(couplers, inputs, TQZColUnionDataEngine::GetInputPortName(0), output);
}

// ---------------------------------------------------------------------------------------
// Stored form and registration

QZ_PUBLISHED_PROPERTIES(
    TQZColUnionDataEngine,
    Prop<&TQZColUnionDataEngine::get_TailsAlignType, &TQZColUnionDataEngine::set_TailsAlignType>(
        "TailsAlignType")
        .Default(atExtendToLongest)
        .Caption("Способ выравнивания концов входных наборов данных"),
    Prop<&TQZColUnionDataEngine::get_TailsAlignToDataSource,
         &TQZColUnionDataEngine::set_TailsAlignToDataSource>("TailsAlignToDataSource")
        .Caption("Номер ведущего входного набора для выравнивания"),
    Prop<&TQZColUnionDataEngine::get_RowsPaddingType, &TQZColUnionDataEngine::set_RowsPaddingType>(
        "RowsPaddingType")
        .Default(rptNone)
        .Caption("Способ дополнения строк наборов данных до наибольшего"))

void RegisterColUnionNode() {
  RegisterEnumDescriptions(EnumInfoOf<TQZColUnionDataTailsAlignType>(),
                           "Compliance of Output Data Set Row Count", kAlignCaptions);
  RegisterEnumDescriptions(EnumInfoOf<TQZColUnionRowsPaddingType>(),
                           "Missing Terminal Rows Filling", kPaddingCaptions);
  RegisterPublishedClass<TQZColUnionDataEngine>();
  RegisterVendorClass<TQZColUnionDataEngineVendor>(ModelComponentEngineVendors(),
                                                   gColUnionVendorReg);
}

void FinalizeColUnionNode() noexcept {
  // Undoes the registration in reverse order: the vendor goes first, so the node is no longer
  // offered by the time its class and enum descriptions are removed. The catch keeps exceptions
  // inside this noexcept function, where an escaping one would terminate the program.
  WithdrawRegistrations(ModelComponentEngineVendors(), {&gColUnionVendorReg});
  try {
    ReleasePublishedClassTypes<TQZColUnionDataEngine>();
    UnregisterEnumDescriptions(EnumInfoOf<TQZColUnionRowsPaddingType>());
    UnregisterEnumDescriptions(EnumInfoOf<TQZColUnionDataTailsAlignType>());
  } catch (...) {
  }
}

}  // namespace qz
