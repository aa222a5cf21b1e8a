/*
 * Provides a model node with fixed rows and group numbers computed from the row number alone. The
 * vendor declares the "Table" output; the engine adds a port of that name and, in SyncPorts, puts
 * its table into the port's slot. Execute opens the table and ReleaseResults closes it, while the
 * group queries depend on neither. gVendorReg ties registration to withdrawal: what
 * RegisterTestDuplicatesNode enters, FinalizeTestDuplicatesNode takes back.
 */
#include "desktop/testing/test_duplicates_node.h"

#include "core/errors/except_utils.h"
#include "core/registry/registries.h"
#include "model/ports/dataset_ports.h"
#include "model/vendors/model_vendors.h"

namespace qz::desktop::testing {

namespace {
TQZRegisteredSingletonRegistration gVendorReg;
}  // namespace

// Rows 4 and 5 give group 2; rows 6 and 7 give 0, which means no group.
int64_t TestDuplicateGroup(int64_t r) { return r % 4 < 2 ? r / 4 + 1 : 0; }

// Row 6 gives 2, row 9 gives 109 and row 5 gives 0. The 20 rows reach only groups 1 to 5 by the
// first rule, so the numbers from 100 on cannot meet them.
int64_t TestContradictionGroup(int64_t r) {
  if (r % 4 >= 2) return r / 4 + 1;
  return r % 8 == 1 ? 100 + r : 0;
}

TTestDuplicatesEngine::TTestDuplicatesEngine(IQZModelComponentEngineVendor* vendor)
    : TQZImplements(vendor) {
  CreateControlVariablesPort(true);
  fOutput = NewPort<TQZModelEngineOutputPort>();
  OutputPortItems()->AddPortItem("Table", "", static_cast<IQZModelEngineOutputPort*>(fOutput));
  fTable = NewOwned<TTestRowsTable>(kTestDuplicatesRows, 0);
  fTable->UpdateConfigState(false);
}

void TTestDuplicatesEngine::SyncPorts() {
  TQZControlVariablesModelComponentEngine::SyncPorts();
  // A sync after disposal must leave the output as DoDispose cleared it.
  if (!IsDisposed()) SetOutput(fTable.get());
}

Ref<IQZDataSource> TTestDuplicatesEngine::GetOutputDataSource() {
  return fTable ? Ref<IQZDataSource>(static_cast<IQZDataSource*>(fTable.get())) : nullptr;
}

int64_t TTestDuplicatesEngine::GetContradictionGroupIndex(int64_t Row) {
  if (Row < 0 || Row >= kTestDuplicatesRows)
    CreateRangeError64(this, "ContradictionGroupIndex", Row, 0, kTestDuplicatesRows - 1)->Raise();
  return TestContradictionGroup(Row);
}

int64_t TTestDuplicatesEngine::GetDuplicateGroupIndex(int64_t Row) {
  // The bare function answers for any row: row 20 would be put in duplicate group 6, which no row
  // of the table has.
  if (Row < 0 || Row >= kTestDuplicatesRows)
    CreateRangeError64(this, "DuplicateGroupIndex", Row, 0, kTestDuplicatesRows - 1)->Raise();
  return TestDuplicateGroup(Row);
}

void TTestDuplicatesEngine::Execute() { fTable->Open(); }

void TTestDuplicatesEngine::ReleaseResults() {
  TQZControlVariablesModelComponentEngine::ReleaseResults();
  // DoDispose resets fTable, so a release that comes later finds none to close.
  if (fTable) fTable->Close();
}

void TTestDuplicatesEngine::DoDispose() {
  // The slot lets go of the table before the engine does, and the base class is disposed last,
  // since SetOutput still works through the port.
  SetOutput(nullptr);
  fTable.reset();
  TQZControlVariablesModelComponentEngine::DoDispose();
}

void TTestDuplicatesEngine::SetOutput(TTestRowsTable* table) {
  // A port without a socket, or a socket without a coupler slot, is passed over silently; the next
  // SyncPorts tries again.
  Ref<IQZModelOutputSocket> socket = fOutput ? fOutput->GetOutputSocket() : nullptr;
  auto slot = socket ? socket.As<IQZModelComponentSocketCouplerSlot>()
                     : Ref<IQZModelComponentSocketCouplerSlot>();
  if (slot) slot->set_Input(table ? static_cast<IQZDataSource*>(table) : nullptr);
}

void TTestDuplicatesEngineVendor::GetGroupTypes(std::vector<const TQZTypeInfo*>& types) {
  types.push_back(TypeInfoOf<IQZImportModelComponentVendorGroup>());
}

void TTestDuplicatesEngineVendor::BuildDefinitions(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder* outputs,
    IQZModelElementCouplerDefItemsBuilder* couplers,
    IQZModelComponentSocketCouplerDefItemsBuilder* /*socketCouplers*/) {
  AddControlVariablesSocketDef(inputs, nullptr);
  AddControlVariablesCouplerDef(inputs, couplers);
  // The vendor of output data source sockets must be registered before the definitions are built;
  // QueryInterfaceOrRaise raises if the lookup did not yield one.
  Ref<IQZModelOutputSocketDefVendor> found;
  ModelOutputSocketDefVendorsLocator()->GetObject(IQZOutputDataSourceSocketDefVendor::IID, found);
  Ref<IQZOutputDataSourceSocketDefBuilder> def =
      QueryInterfaceOrRaise<IQZOutputDataSourceSocketDefVendor>(found)
          ->GetOutputDataSourceSocketDefFactory()
          ->CreateOutputDataSourceSocketDef();
  Ref<IQZModelOutputSocketDefItemBuilder> item = outputs->get_Add();
  item->set_Name("Table");
  item->set_DisplayName("Table");
  item->set_SocketDef(def.As<IQZModelSocketDef>().get());
}

void RegisterTestDuplicatesNode() {
  RegisterVendorClass<TTestDuplicatesEngineVendor>(ModelComponentEngineVendors(), gVendorReg);
}

void FinalizeTestDuplicatesNode() noexcept {
  WithdrawRegistrations(ModelComponentEngineVendors(), {&gVendorReg});
}

}  // namespace qz::desktop::testing
