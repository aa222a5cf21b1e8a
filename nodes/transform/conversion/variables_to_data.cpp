/*
 * Turns a set of variables into a derived table whose cells are looked up only when a reader asks
 * for them. Columns are declared from the connected input, while cells need a run: PrepareExecute
 * holds the input's variables, ExecuteEngine collects their value objects, Cell serves the typed
 * reads from those, and ReleaseResults drops them. A change of the input or of the table form
 * invalidates the output. fLock guards the form, the held variables and the results. It is a plain
 * mutex, so methods call into one another only after letting go of it. The vendors at the end
 * define the sockets and couplers and register the node.
 */
#include "nodes/transform/conversion/variables_to_data.h"

#include <utility>

#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "core/events/delegates.h"
#include "core/registry/vendors.h"
#include "core/threads/progress_process.h"
#include "model/ports/port_defs.h"
#include "model/vendors/model_vendors.h"

namespace qz {

namespace {

// The engine's port item, the vendor's socket definition and the coupler all use this one name, so
// the three stay matched.
constexpr std::string_view kVariablesPortName = "Variables";
TQZRegisteredSingletonRegistration gVariablesToDataVendorReg;
// Passed to RegisterEnumDescriptions without the enum values, so position alone ties a caption to
// its form; keep the order in step with the enum.
constexpr std::string_view kResultTableKindCaptions[] = {"To columns", "To rows"};

// The data kind of a variable's column in the columns form.
TQZDataKind KindOf(TQZDataType type) {
  // Dates count as continuous, like numbers. A type not listed, such as dtVariant, gives
  // dkUndefined, the same kind the rows form declares for its "Value" column.
  switch (type) {
    case dtBoolean:
    case dtString:
      return dkDiscrete;
    case dtDateTime:
    case dtFloat:
    case dtInteger:
      return dkContinuous;
    default:
      return dkUndefined;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The engine base

TQZVariablesToDataModelComponentEngine::TQZVariablesToDataModelComponentEngine(
    IQZModelComponentEngineVendor* vendor)
    : TQZDerivedOutputEngineOf(vendor) {
  fInputPort = NewPort<TQZTuneVariablesEngineInputPort>();
  fOutputPort = NewPort<TQZDerivedDataSourceMappingEngineOutputPort>();
  InputPortItems()->AddPortItem(
      kVariablesPortName, "Input variables",
      static_cast<IQZModelEngineInputPort*>(static_cast<IQZTuneVariablesEnginePort*>(fInputPort)));
  CreateControlVariablesPort(true);
  OutputPortItems()->AddPortItem(
      kDataSourcePortName, kOutputDataSetCaption,
      static_cast<IQZDerivedDataSourceMappingEngineOutputPort*>(fOutputPort));
}

// Nil also after DoDispose, which clears fInputPort; callers have to test the result.
Ref<IQZTuneVariables> TQZVariablesToDataModelComponentEngine::get_TuneVariables() {
  return fInputPort ? fInputPort->get_TuneVariables() : nullptr;
}

void TQZVariablesToDataModelComponentEngine::SyncPorts() {
  TQZControlVariablesModelComponentEngine::SyncPorts();
  // The inherited step comes first, and a disposed engine stops here so that it doesn't subscribe
  // again after DoDispose has dropped its subscriptions.
  if (IsDisposed()) return;
  Ref<IQZDerivedDataSource> view = fOutputPort ? fOutputPort->get_DerivedDataSource() : nullptr;
  fOutputLink.Connect(view.get(), OutputEvents(), 0);
  // The old subscription goes before the new one is made, otherwise repeated syncs would leave
  // several on the input and one change would invalidate the output several times. The sink itself
  // is made once and reused; without an input the cookie simply stays nil.
  UnadviseCookie(fInputChangeCookie, true);
  fInputChangeCookie = nullptr;
  Ref<IQZTuneVariables> input = get_TuneVariables();
  if (input) {
    if (!fInputChangeSink) fInputChangeSink = Make<TInputChangeSink>(this);
    fInputChangeCookie = input->get_OnChange()->Advise(fInputChangeSink.get());
  }
}

void TQZVariablesToDataModelComponentEngine::InvalidateOutput() {
  if (fOutputPort) fOutputPort->Invalidate();
}

// The reference is copied under the lock, so a caller can go on using the variables even if
// ReleaseResults clears fPrepared meanwhile.
Ref<IQZTuneVariables> TQZVariablesToDataModelComponentEngine::PreparedVariables() {
  std::lock_guard guard(fLock);
  return fPrepared;
}

// With three prepared variables this gives 1, with an empty set or outside a run 0.
// TQZVariablesToDataEngine replaces this rule with its own.
void TQZVariablesToDataModelComponentEngine::AdjustRowCount(int64_t& rowCount) {
  Ref<IQZTuneVariables> v = PreparedVariables();
  rowCount = v && v->get_Count() > 0 ? 1 : 0;
}

void TQZVariablesToDataModelComponentEngine::PrepareExecute() {
  TQZControlVariablesModelComponentEngine::PrepareExecute();
  // The port is asked before the lock is taken, so fLock covers just the assignment.
  Ref<IQZTuneVariables> input = get_TuneVariables();
  std::lock_guard guard(fLock);
  fPrepared = std::move(input);
}

void TQZVariablesToDataModelComponentEngine::FinishExecute() {
  CompleteUnlessEnded(GetExecutionContext().get());
}

void TQZVariablesToDataModelComponentEngine::ReleaseResults() {
  TQZControlVariablesModelComponentEngine::ReleaseResults();
  std::lock_guard guard(fLock);
  fPrepared = nullptr;
}

// Subscriptions are ended while the ports still exist, and the sink, made with a plain pointer to
// this engine, is detached before its reference is dropped. The port pointers are cleared last
// because the inherited step frees the ports; the null tests elsewhere rely on that.
void TQZVariablesToDataModelComponentEngine::DoDispose() {
  fOutputLink.Disconnect();
  UnadviseCookie(fInputChangeCookie, true);
  fInputChangeCookie = nullptr;
  if (fInputChangeSink) fInputChangeSink->Detach();
  fInputChangeSink = nullptr;
  ReleaseDerivedOutput();
  TQZDerivedOutputEngineOf::DoDispose();  // releases the results, frees the ports
  fInputPort = nullptr;
  fOutputPort = nullptr;
}

// ---------------------------------------------------------------------------------------
// The node's engine

TQZVariablesToDataResultTableKind TQZVariablesToDataEngine::GetResultTableKind() {
  std::lock_guard guard(fLock);
  return fKind;
}

void TQZVariablesToDataEngine::SetResultTableKind(TQZVariablesToDataResultTableKind value) {
  {
    // The inner block frees fLock before the notifications. Rebuilding the columns calls
    // GetResultTableKind, which takes the same non-recursive mutex, so notifying under the lock
    // could deadlock.
    std::lock_guard guard(fLock);
    if (fKind == value) return;
    fKind = value;
  }
  Changed();
  InvalidateOutput();
}

void TQZVariablesToDataEngine::DoAddProxyColumns(IQZDeriveProxyColumnInfosBuilder* builder,
                                                 IProxyColumnInfoListBuilder* /*list*/) {
  if (GetResultTableKind() == vdtrRows) {
    // The numbers 0, 1 and 2 are the tokens Cell tells apart; change them only together. "Value"
    // is a variant because each row may hold a variable of another type.
    builder->AddColumnTypeKind(0, "Name", "Name", dtString, dkDiscrete, prtOptional);
    builder->AddColumnTypeKind(1, "DisplayName", "Caption", dtString, dkDiscrete, prtOptional);
    builder->AddColumnTypeKind(2, "Value", "Value", dtVariant, dkUndefined, prtOptional);
    return;
  }
  // The connected input is read, not the prepared variables, since columns can be needed before a
  // run. Variable i becomes token i, the index Cell uses in fValues: a string variable followed by
  // a float one gives token 0 discrete and token 1 continuous.
  Ref<IQZTuneVariables> variables = get_TuneVariables();
  const int32_t n = variables ? variables->get_Count() : 0;
  for (int32_t i = 0; i < n; ++i) {
    Ref<IQZVariable> v = variables->VariableItemAt(i);
    const TQZDataType type = v->get_DataType();
    builder->AddColumnTypeKindUsage(i, v->get_Name(), v->get_DisplayName(), type, KindOf(type),
                                    v->get_DefaultUsageType(), prtOptional);
  }
}

// Everything is gathered into local vectors without the lock, then stored in one locked step, so
// Cell never meets a half-filled result. Without prepared variables the run still counts as having
// results, with no values.
void TQZVariablesToDataEngine::ExecuteEngine(TQZDerivedProxyColumnInfoListReader* /*columns*/) {
  Ref<IQZTuneVariables> variables = PreparedVariables();
  Ref<IQZVariableItems> elements = variables ? variables->get_Elements() : nullptr;
  const int32_t n = elements ? elements->get_Count() : 0;
  const TQZVariablesToDataResultTableKind kind = GetResultTableKind();
  std::vector<Ref<IQZValue>> values(static_cast<size_t>(n));
  std::vector<Ref<IQZVariable>> items(kind == vdtrRows ? static_cast<size_t>(n) : 0);
  for (int32_t i = 0; i < n; ++i) {
    Ref<IQZVariable> v = elements->VariableItemAt(i);
    values[static_cast<size_t>(i)] = v->get_Value();
    // The variables are kept just for the rows form, which needs their names. The move has to
    // follow get_Value, as it empties v.
    if (kind == vdtrRows) items[static_cast<size_t>(i)] = std::move(v);
  }
  std::lock_guard guard(fLock);
  // The form is stored with the values it was used for. Cell goes by this one, so a later
  // SetResultTableKind can't make it index fVariables, which is empty after a run in the columns
  // form.
  fRunKind = kind;
  fValues = std::move(values);
  fVariables = std::move(items);
  fHasResults = true;
}

void TQZVariablesToDataEngine::AdjustRowCount(int64_t& rowCount) {
  // The columns form has its single row even when the input holds no variables, unlike the
  // inherited rule.
  if (GetResultTableKind() == vdtrColumns) {
    rowCount = 1;
    return;
  }
  // Before the run (the output is opened first) the input's variables are counted; their
  // cells stay null until the run.
  Ref<IQZTuneVariables> v = PreparedVariables();
  if (!v) v = get_TuneVariables();
  rowCount = v ? v->get_Count() : 0;
}

void TQZVariablesToDataEngine::ReleaseResults() {
  // The inherited call takes fLock itself, so it must finish before the guard below is made; the
  // other order would deadlock.
  TQZVariablesToDataModelComponentEngine::ReleaseResults();
  std::lock_guard guard(fLock);
  fValues.clear();
  fVariables.clear();
  fHasResults = false;
}

// In the rows form with three variables, row 1 token 2 gives fValues[1], row 1 token 0 the name of
// fVariables[1], and row 3 gives false. In the columns form row 0 token 2 gives fValues[2], and
// any other row false. True with isText unset guarantees a non-nil value, which the callers
// dereference untested.
bool TQZVariablesToDataEngine::Cell(int64_t row, int32_t token, Ref<IQZValue>& value,
                                    std::string& text, bool& isText) {
  Ref<IQZVariable> variable;
  {
    std::lock_guard guard(fLock);
    isText = false;
    // Negative numbers are refused before the casts to unsigned types below, where they would turn
    // into huge indexes.
    if (!fHasResults || row < 0 || token < 0) return false;
    if (fRunKind == vdtrColumns) {
      if (row != 0 || static_cast<size_t>(token) >= fValues.size()) return false;
      value = fValues[static_cast<size_t>(token)];
      return static_cast<bool>(value);
    }
    if (static_cast<uint64_t>(row) >= fValues.size() || token > 2) return false;
    if (token == 2) {
      value = fValues[static_cast<size_t>(row)];
      return static_cast<bool>(value);
    }
    variable = fVariables[static_cast<size_t>(row)];
  }
  // The name is read after the lock is released; the local reference keeps the variable alive if
  // the results are dropped meanwhile.
  if (!variable) return false;
  isText = true;
  text = token == 0 ? variable->get_Name() : variable->get_DisplayName();
  return true;
}

// The typed reads of the value cells; the text columns of the rows form have no such value.
#define QZ_VARIABLES_TO_DATA_READ(Method, Type)                                  \
  bool TQZVariablesToDataEngine::Method(int64_t row, int32_t token, Type& out) { \
    Ref<IQZValue> value;                                                         \
    std::string text;                                                            \
    bool isText = false;                                                         \
    if (!Cell(row, token, value, text, isText) || isText) return false;          \
    return value->Method(out);                                                   \
  }
// Each name serves both as the engine's method and as the IQZValue method it forwards to, so
// conversion is left to the value. When there is no value cell, the result is false and the output
// argument stays untouched.
QZ_VARIABLES_TO_DATA_READ(GetValueAsBoolean, bool)
QZ_VARIABLES_TO_DATA_READ(GetValueAsDateTime, double)
QZ_VARIABLES_TO_DATA_READ(GetValueAsFloat, double)
QZ_VARIABLES_TO_DATA_READ(GetValueAsInteger, int64_t)
#undef QZ_VARIABLES_TO_DATA_READ

bool TQZVariablesToDataEngine::GetValueAsString(int64_t row, int32_t token, std::string& out) {
  // Cell writes a name straight into out; clearing first leaves it empty when there is no such
  // cell.
  out.clear();
  Ref<IQZValue> value;
  bool isText = false;
  if (!Cell(row, token, value, out, isText)) return false;
  if (isText) return true;
  return value->GetValueAsString(out);
}

Variant TQZVariablesToDataEngine::GetValueAsVariant(int64_t row, int32_t token) {
  Ref<IQZValue> value;
  std::string text;
  bool isText = false;
  if (!Cell(row, token, value, text, isText)) return Variant::Null();
  if (isText) return Variant(text);
  return value->get_IsNull() ? Variant::Null() : value->get_AsVariant();
}

bool TQZVariablesToDataEngine::IsValueNull(int64_t row, int32_t token) {
  Ref<IQZValue> value;
  std::string text;
  bool isText = false;
  if (!Cell(row, token, value, text, isText)) return true;
  // A text cell is never null, even when the name or caption is empty.
  return !isText && value->get_IsNull();
}

// The declared default repeats the initial value of fKind; change both together.
QZ_PUBLISHED_PROPERTIES(
    TQZVariablesToDataEngine,
    QZ_PROP(ResultTableKind).Default(vdtrColumns).Caption("Записать переменные"))

// ---------------------------------------------------------------------------------------
// Vendors

void TQZVariablesToDataModelComponentEngineVendor::BuildDefinitions(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder* outputs,
    IQZModelElementCouplerDefItemsBuilder* couplers,
    IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) {
  // The inherited step builds the sockets through BuildSocketDefs, so "Variables" is already among
  // the inputs when the coupler refers to it by name.
  TQZControlVariablesModelComponentEngineVendor::BuildDefinitions(inputs, outputs, couplers,
                                                                  socketCouplers);
  engines::AddVendorCouplerDef(couplers, IQZTuneVariablesVendorCouplerDefVendor::IID,
                               static_cast<IQZModelComponentEngineVendor*>(this), inputs,
                               kVariablesPortName);
  AddControlVariablesCouplerDef(inputs, couplers);
}

void TQZVariablesToDataModelComponentEngineVendor::BuildSocketDefs(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder* outputs,
    IQZModelComponentSocketCouplerDefItemsBuilder* /*socketCouplers*/) {
  Ref<IQZModelInputSocketDefVendorsLocator> locator = ModelInputSocketDefVendorsLocator();
  Ref<IQZModelInputSocketDefVendor> found;
  locator->GetObject(IQZTuneVariablesSocketDefVendor::IID, found);
  Ref<IQZTuneVariablesSocketDefBuilder> input =
      QueryInterfaceOrRaise<IQZTuneVariablesSocketDefVendor>(found)
          ->GetTuneVariablesSocketDefFactory()
          ->CreateTuneVariablesSocketDef();
  input->set_VariablesVendor(GetVariablesVendor().get());
  input->set_Minor(false);
  Ref<IQZModelInputSocketDefItemBuilder> item = inputs->AddInputSocketDefItem();
  item->set_Name(kVariablesPortName);
  item->set_DisplayName("Input variables");
  item->set_SocketDef(input.As<IQZModelSocketDef>().get());
  AddControlVariablesSocketDef(inputs, locator.get());
  Ref<IQZModelOutputSocketDef> output;
  engines::AddDerivedDataSourceOutputDef(
      outputs,
      [this](IQZDerivedDataSourceOutputSocketDefBuilder* made) {
        engines::SetupDerivedDataSourceOutputDef(made, *this);
      },
      output);
}

void TQZVariablesToDataEngineVendor::GetGroupTypes(std::vector<const TQZTypeInfo*>& types) {
  types.push_back(TypeInfoOf<IQZVariableModelComponentVendorGroup>());
}

// The vendor is registered last, once the enum captions and the published class it depends on are
// in place; FinalizeVariablesToDataNode undoes the steps in reverse.
void RegisterVariablesToDataNode() {
  RegisterEnumDescriptions(EnumInfoOf<TQZVariablesToDataResultTableKind>(),
                           "Type of Variables Conversion to Table", kResultTableKindCaptions);
  RegisterPublishedClasses<TQZVariablesToDataEngine>();
  RegisterVendorClass<TQZVariablesToDataEngineVendor>(ModelComponentEngineVendors(),
                                                      gVariablesToDataVendorReg);
}

void FinalizeVariablesToDataNode() noexcept {
  WithdrawRegistrations(ModelComponentEngineVendors(), {&gVariablesToDataVendorReg});
  // The function is noexcept, so an exception leaving it would end the program; errors while
  // unregistering are swallowed instead.
  try {
    ReleasePublishedClassTypes<TQZVariablesToDataEngine>();
    UnregisterEnumDescriptions(EnumInfoOf<TQZVariablesToDataResultTableKind>());
  } catch (...) {
  }
}

}  // namespace qz
