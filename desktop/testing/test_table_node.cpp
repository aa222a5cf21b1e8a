/*
 * Puts the generated table into a model as an engine with one data output, and registers the
 * engine and its vendor. The setters keep each setting under one lock and announce real changes.
 * Execute reads the settings, takes the paced steps if a delay is set, and only then reconfigures
 * and opens the table that the output socket shows. ReleaseResults closes the table, and DoDispose
 * detaches it before freeing it. The published properties expose the settings by name.
 */
#include "desktop/testing/test_table_node.h"

#include <chrono>

#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "core/registry/registries.h"
#include "core/threads/progress_tracker.h"
#include "model/ports/dataset_ports.h"
#include "model/vendors/model_vendors.h"

namespace qz::desktop::testing {

namespace {

// Lives as long as the program because registration fills it and finalization removes it by its
// address.
TQZRegisteredSingletonRegistration gVendorReg;

}  // namespace

// ---------------------------------------------------------------------------------------
// TTestTableEngine

TTestTableEngine::TTestTableEngine(IQZModelComponentEngineVendor* vendor) : TQZForward(vendor) {
  CreateControlVariablesPort(true);
  fOutput = NewPort<TQZModelEngineOutputPort>();
  // BuildDefinitions gives its output socket the same name, so the constant has to serve both
  // places.
  OutputPortItems()->AddPortItem(kTestTableOutputName, "",
                                 static_cast<IQZModelEngineOutputPort*>(fOutput));
  // The seed 0 is only a start: Execute sets rows, seed and shape anew before it opens the table.
  fTable = NewOwned<TTestRowsTable>(fRows, 0);
  fTable->UpdateConfigState(false);
}

void TTestTableEngine::SyncPorts() {
  TQZControlVariablesModelComponentEngine::SyncPorts();
  // Sets the table as the input of the current socket again. A disposed engine must not do so,
  // since its table is gone.
  if (!IsDisposed()) SetOutput(fTable.get());
}

int32_t TTestTableEngine::GetRows() const {
  std::lock_guard guard(fLock);
  return fRows;
}
int32_t TTestTableEngine::GetSeed() const {
  std::lock_guard guard(fLock);
  return fSeed;
}
int32_t TTestTableEngine::GetRowDelay() const {
  std::lock_guard guard(fLock);
  return fRowDelay;
}

void TTestTableEngine::SetRows(int32_t value) {
  // Checked before the lock is taken, so a refused value changes nothing and announces nothing.
  if (value < 0) CreateErrorFmt("Invalid row count: %d", {int64_t{value}})->Raise();
  {
    std::lock_guard guard(fLock);
    // Setting the same value again is no change and is not announced.
    if (fRows == value) return;
    fRows = value;
  }
  // Called after the block has released fLock. The getters take the same lock, which is not
  // recursive, so code that reads a setting in answer to the change would otherwise block.
  Changed();
}
void TTestTableEngine::SetSeed(int32_t value) {
  {
    std::lock_guard guard(fLock);
    if (fSeed == value) return;
    fSeed = value;
  }
  Changed();
}
void TTestTableEngine::SetRowDelay(int32_t value) {
  if (value < 0) CreateErrorFmt("Invalid row delay: %d", {int64_t{value}})->Raise();
  {
    std::lock_guard guard(fLock);
    if (fRowDelay == value) return;
    fRowDelay = value;
  }
  Changed();
}

// Sets a kept setting under the lock; a change is announced.
template <typename T, typename V>
static void SetKept(std::mutex& lock, T& field, V value, TTestTableEngine& engine) {
  {
    std::lock_guard guard(lock);
    if (field == value) return;
    // Builds the field's own type from the argument, such as a std::string from a
    // std::string_view.
    field = T(value);
  }
  engine.Changed();
}

std::string TTestTableEngine::get_Label() {
  std::lock_guard guard(fLock);
  return fLabel;
}
void TTestTableEngine::set_Label(std::string_view value) { SetKept(fLock, fLabel, value, *this); }
Ref<IUnknown> TTestTableEngine::get_Details() {
  // The label works as a switch: one special text makes reading the details fail, any other gives
  // null. get_Label locks by itself, so fLock must not be held here.
  if (get_Label() == kUnreadableLabel) CreateSenderError(this, SUnreadableSettings)->Raise();
  return nullptr;
}
double TTestTableEngine::get_Scale() {
  std::lock_guard guard(fLock);
  return fScale;
}
void TTestTableEngine::set_Scale(double value) {
  // Written as a negation so that NaN is refused too; value < 0 would let it pass.
  if (!(value >= 0)) CreateErrorFmt("Invalid scale: %g", {value})->Raise();
  SetKept(fLock, fScale, value, *this);
}
bool TTestTableEngine::get_Shuffled() {
  std::lock_guard guard(fLock);
  return fShuffled;
}
void TTestTableEngine::set_Shuffled(bool value) { SetKept(fLock, fShuffled, value, *this); }
bool TTestTableEngine::get_Retyped() {
  std::lock_guard guard(fLock);
  return fRetyped;
}
void TTestTableEngine::set_Retyped(bool value) { SetKept(fLock, fRetyped, value, *this); }
TQZSortDirection TTestTableEngine::get_Order() {
  std::lock_guard guard(fLock);
  return fOrder;
}
void TTestTableEngine::set_Order(TQZSortDirection value) { SetKept(fLock, fOrder, value, *this); }
double TTestTableEngine::get_Stamp() {
  std::lock_guard guard(fLock);
  return fStamp;
}
void TTestTableEngine::set_Stamp(double value) { SetKept(fLock, fStamp, value, *this); }
std::string TTestTableEngine::GetStoredPassword() const {
  std::lock_guard guard(fLock);
  return fPassword;
}
void TTestTableEngine::SetStoredPassword(std::string_view value) {
  SetKept(fLock, fPassword, value, *this);
}
std::string TTestTableEngine::get_Password() {
  // The mask has one fixed length, so it shows only that a password is set.
  return GetStoredPassword().empty() ? std::string() : std::string("********");
}
void TTestTableEngine::set_Password(std::string_view value) { SetStoredPassword(value); }
bool TTestTableEngine::get_PasswordGiven() { return !GetStoredPassword().empty(); }

void TTestTableEngine::Execute() {
  // Each setting is copied under its own short lock, so the setters are not blocked while a slow
  // run is pacing.
  const int64_t rows = GetRows();
  // The seed zero-extended, as the engines' seeds are.
  const uint64_t seed = static_cast<uint32_t>(GetSeed());
  const std::chrono::milliseconds delay(GetRowDelay());
  // Without a delay no process is started and the table is opened at once.
  if (delay.count() > 0) {
    Ref<IQZProgressTrackerProcess> process = GetExecutionContext();
    // A row a step of the rows' total: the run's percentage follows the rows made.
    if (process) process->StartProcess(rows);
    // A refused Step ends the run. Without an execution context there is nobody to refuse, and all
    // the rows are stepped.
    const bool completed =
        PaceRows(rows, delay, [&](int64_t) { return !process || process->Step(1); });
    // A cancelled run returns before Reconfigure, so it neither changes nor opens the table.
    if (!completed) {
      if (process) process->CancelProcess(kNoStatuses);
      return;
    }
  }
  // Must come before Open, as the new rows, seed and columns apply to the next open.
  fTable->Reconfigure(rows, seed, get_Retyped());
  fTable->Open();
}

void TTestTableEngine::ReleaseResults() {
  TQZControlVariablesModelComponentEngine::ReleaseResults();
  // The table is null once DoDispose has run, hence the check.
  if (fTable) fTable->Close();
}

void TTestTableEngine::DoDispose() {
  // The socket has to let go of the table before it is freed, and the base class comes last
  // because SetOutput still needs the port.
  SetOutput(nullptr);
  fTable.reset();
  TQZControlVariablesModelComponentEngine::DoDispose();
}

void TTestTableEngine::SetOutput(TTestRowsTable* table) {
  // A port without a socket, or a socket without this slot, is passed over quietly. SyncPorts sets
  // the table again whenever it runs.
  Ref<IQZModelOutputSocket> socket = fOutput ? fOutput->GetOutputSocket() : nullptr;
  auto slot = socket ? socket.As<IQZModelComponentSocketCouplerSlot>()
                     : Ref<IQZModelComponentSocketCouplerSlot>();
  if (slot) slot->set_Input(table ? static_cast<IQZDataSource*>(table) : nullptr);
}

// Password is published through the stored pair, not through get_Password, so the property carries
// the text itself and not the mask. Scale and Stamp are the two that declare no default.
QZ_PUBLISHED_PROPERTIES(
    TTestTableEngine, QZ_PROP(Rows).Default(1000).Caption("Rows"),
    QZ_PROP(Seed).Default(0).Caption("Seed"),
    QZ_PROP(RowDelay).Default(0).Caption("Row delay (ms)"),
    QZ_PROP_INTF(Label).Default("").Caption("Label"),
    ::qz::Prop<&TTestTableEngine::get_Scale, &TTestTableEngine::set_Scale, pk::Float>("Scale")
        .Caption("Scale"),
    QZ_PROP_INTF(Shuffled).Default(false).Caption("Shuffled"),
    QZ_PROP_INTF(Order).Default(sdAsc).Caption("Order"),
    QZ_PROP_INTF(Retyped).Default(false).Caption("Retyped"),
    ::qz::Prop<&TTestTableEngine::get_Stamp, &TTestTableEngine::set_Stamp, pk::DateTime>("Stamp")
        .Caption("Time stamp"),
    ::qz::Prop<&TTestTableEngine::GetStoredPassword, &TTestTableEngine::SetStoredPassword>(
        "Password")
        .Default("")
        .Caption("Password"))

// ---------------------------------------------------------------------------------------
// TTestTableEngineVendor

void TTestTableEngineVendor::GetGroupTypes(std::vector<const TQZTypeInfo*>& types) {
  types.push_back(TypeInfoOf<IQZImportModelComponentVendorGroup>());
}

void TTestTableEngineVendor::BuildDefinitions(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder* outputs,
    IQZModelElementCouplerDefItemsBuilder* couplers,
    IQZModelComponentSocketCouplerDefItemsBuilder* /*socketCouplers*/) {
  AddControlVariablesSocketDef(inputs, nullptr);
  AddControlVariablesCouplerDef(inputs, couplers);
  Ref<IQZModelOutputSocketDefVendor> found;
  ModelOutputSocketDefVendorsLocator()->GetObject(IQZOutputDataSourceSocketDefVendor::IID, found);
  // The locator hands out the general interface; the one with the factory is asked for here, and
  // its absence raises an error instead of giving null.
  Ref<IQZOutputDataSourceSocketDefVendor> defVendor =
      QueryInterfaceOrRaise<IQZOutputDataSourceSocketDefVendor>(found);
  Ref<IQZOutputDataSourceSocketDefBuilder> def =
      defVendor->GetOutputDataSourceSocketDefFactory()->CreateOutputDataSourceSocketDef();
  Ref<IQZModelOutputSocketDefItemBuilder> item = outputs->get_Add();
  item->set_Name(kTestTableOutputName);
  item->set_DisplayName(kTestTableOutputName);
  item->set_SocketDef(def.As<IQZModelSocketDef>().get());
}

// The order is metadata, then class, then vendor. FinalizeTestTableNode undoes it in reverse, so
// that the vendor goes before the class it offers.
void RegisterTestTableNode() {
  RegisterTesttablePropMetadata();
  RegisterPublishedClass<TTestTableEngine>();
  RegisterVendorClass<TTestTableEngineVendor>(ModelComponentEngineVendors(), gVendorReg);
}

// An exception leaving a noexcept function would end the program. Each step that may throw has its
// own try, so a failure in one does not skip those after it.
void FinalizeTestTableNode() noexcept {
  try {
    ModelComponentEngineVendors().RemoveRegistration(&gVendorReg);
  } catch (...) {
  }
  // Comes after the removal above, which still uses the registration by its address.
  gVendorReg.Finalize();
  try {
    ReleasePublishedClassTypes<TTestTableEngine>();
  } catch (...) {
  }
  try {
    FinalizeTesttablePropMetadata();
  } catch (...) {
  }
}

}  // namespace qz::desktop::testing
