#include "desktop/testing/test_table_node.h"

#include <chrono>

#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "core/registry/registries.h"
#include "core/threads/progress_tracker.h"
#include "model/dataset_ports.h"
#include "model/model_vendors.h"

namespace qz::desktop::testing {

namespace {

TQZRegisteredSingletonRegistration gVendorReg;

}  // namespace

// ---------------------------------------------------------------------------------------
// TTestTableEngine

TTestTableEngine::TTestTableEngine(IQZModelComponentEngineVendor* vendor) : TQZImplements(vendor) {
  CreateControlVariablesPort(true);
  fOutput = NewPort<TQZModelEngineOutputPort>();
  OutputPortItems()->AddPortItem(kTestTableOutputName, "",
                                 static_cast<IQZModelEngineOutputPort*>(fOutput));
  fTable = NewOwned<TTestRowsTable>(fRows, 0);
  fTable->UpdateConfigState(false);
}

void TTestTableEngine::SyncPorts() {
  TQZControlVariablesModelComponentEngine::SyncPorts();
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
  if (value < 0) CreateErrorFmt("Invalid row count: %d", {int64_t{value}})->Raise();
  {
    std::lock_guard guard(fLock);
    if (fRows == value) return;
    fRows = value;
  }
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

void TTestTableEngine::Execute() {
  const int64_t rows = GetRows();
  // The seed zero-extended, as the engines' seeds are.
  const uint64_t seed = static_cast<uint32_t>(GetSeed());
  const std::chrono::milliseconds delay(GetRowDelay());
  if (delay.count() > 0) {
    Ref<IQZProgressTrackerProcess> process = GetExecutionContext();
    const bool completed =
        PaceRows(rows, delay, [&](int64_t) { return !process || process->Step(1); });
    if (!completed) {
      if (process) process->CancelProcess(kNoStatuses);
      return;
    }
  }
  fTable->Reconfigure(rows, seed);
  fTable->Open();
}

void TTestTableEngine::ReleaseResults() {
  TQZControlVariablesModelComponentEngine::ReleaseResults();
  if (fTable) fTable->Close();
}

void TTestTableEngine::DoDispose() {
  SetOutput(nullptr);
  fTable.reset();
  TQZControlVariablesModelComponentEngine::DoDispose();
}

void TTestTableEngine::SetOutput(TTestRowsTable* table) {
  Ref<IQZModelOutputSocket> socket = fOutput ? fOutput->GetOutputSocket() : nullptr;
  auto slot = socket ? socket.As<IQZModelComponentSocketCouplerSlot>()
                     : Ref<IQZModelComponentSocketCouplerSlot>();
  if (slot) slot->set_Input(table ? static_cast<IQZDataSource*>(table) : nullptr);
}

QZ_PUBLISHED_PROPERTIES(TTestTableEngine, QZ_PROP(Rows).Default(1000).Caption("Rows"),
                        QZ_PROP(Seed).Default(0).Caption("Seed"),
                        QZ_PROP(RowDelay).Default(0).Caption("Row delay (ms)"))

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
  Ref<IQZOutputDataSourceSocketDefVendor> defVendor =
      QueryInterfaceOrRaise<IQZOutputDataSourceSocketDefVendor>(found);
  Ref<IQZOutputDataSourceSocketDefBuilder> def =
      defVendor->GetOutputDataSourceSocketDefFactory()->CreateOutputDataSourceSocketDef();
  Ref<IQZModelOutputSocketDefItemBuilder> item = outputs->get_Add();
  item->set_Name(kTestTableOutputName);
  item->set_DisplayName(kTestTableOutputName);
  item->set_SocketDef(def.As<IQZModelSocketDef>().get());
}

void RegisterTestTableNode() {
  RegisterTesttablePropMetadata();
  RegisterPublishedClass<TTestTableEngine>();
  RegisterVendorClass<TTestTableEngineVendor>(ModelComponentEngineVendors(), gVendorReg);
}

void FinalizeTestTableNode() noexcept {
  try {
    ModelComponentEngineVendors().RemoveRegistration(&gVendorReg);
  } catch (...) {
  }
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
