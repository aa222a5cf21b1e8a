/*
 * Provides a workflow engine whose single output shows a cached data tree filled with generated
 * records. The tree is created and given its shape once, in the constructor, and stays the same
 * object until disposal; runs only change its records and whether it is open. Synchronizing the
 * ports puts the tree on the output socket, a run refills it inside an operation bracket, and
 * releasing the results closes it. The vendor declares matching sockets and is registered and
 * withdrawn through one shared registration handle.
 */
#include "desktop/testing/test_tree_node.h"

#include <string>

#include "core/registry/registries.h"
#include "data/tree/output_node_defs.h"
#include "data/tree/testing/tree_fixtures.h"
#include "data/tree/testing/writable_fixtures.h"
#include "model/ports/datatree_ports.h"
#include "model/vendors/model_vendors.h"

namespace qz::desktop::testing {

namespace {

TQZRegisteredSingletonRegistration gVendorReg;

}  // namespace

TTestTreeEngine::TTestTreeEngine(IQZModelComponentEngineVendor* vendor)
    : TQZControlVariablesModelComponentEngine(vendor) {
  CreateControlVariablesPort(true);
  fOutput = NewPort<TQZModelEngineOutputPort>();
  OutputPortItems()->AddPortItem(kTestTreeOutputName, "",
                                 static_cast<IQZModelEngineOutputPort*>(fOutput));
  fTree = NewOwned<TQZVariantCachedDataTree>();
  // The nodes as a producing node describes them; the definitions follow.
  fTree->NodeDefTree()->SetVendor(
      GetOutputDataTreeNodeDefsVendor(TQZUsageTypes{utUnspecified, utActive}, false).get());
  auto born = Make<qz::testing::TBornShape>();
  born->Nodes = {{"Name", dtString},
                 {"Count", dtInteger},
                 {"Items", dtNone, true, prtRequired, {{"V", dtFloat}, {"Tag", dtString}}}};
  // The shape is handed over by a delegate called while the proxy nodes are generated, so it is
  // connected before that and disconnected once the definitions have been synchronized from the
  // nodes. Execute later finds these nodes by path under "Root".
  Ref<IQZDelegateConnectionCookie> cookie = fTree->get_OnProxyNodesBorn()->Advise(
      static_cast<IQZProxyDataTreeNodesBornDelegate*>(born.get()));
  bool changed = false;
  fTree->GenerateProxyNodeInfos(gpmGenerate, changed);
  fTree->SyncNodeDefs({roCanRaiseError}, false, changed);
  UnadviseCookie(cookie, true);
}

void TTestTreeEngine::SyncPorts() {
  TQZControlVariablesModelComponentEngine::SyncPorts();
  // After disposal the output must stay empty, so a late synchronization does not touch it.
  if (!IsDisposed()) SetOutput(fTree.get());
}

void TTestTreeEngine::Execute() {
  TQZVariantCachedDataTree* tree = fTree.get();
  if (!tree) return;
  if (tree->DataTreeIntf()->get_Active()) tree->Close();
  auto node = [&](std::string_view path) { return qz::testing::NodeAt(tree, path); };
  Ref<IQZDataTreeNodeInfo> root = node("Root"), name = node("Root/Name"),
                           count = node("Root/Count"), items = node("Root/Items"),
                           v = node("Root/Items/V"), tag = node("Root/Items/Tag");
  auto info = [](const Ref<IQZDataTreeNodeInfo>& n) { return n.get(); };
  Ref<IQZBracketedActivatable> brackets = tree->GetOperationBrackets();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  bool failed = true;
  try {
    brackets->ExecuteEx(nullptr);
    Ref<IQZDataTreeWriter> writer = tree->GetWriter();
    // Record r gets r + 1 items, so the records differ in length and none is empty. For r = 2:
    // Name "n2", Count 2, and items with V 2.0, 2.1, 2.2 and Tag "t2.0", "t2.1", "t2.2". Items are
    // appended and posted before their Root record is posted, which makes them its children.
    for (int32_t r = 0; r < kTestTreeRecords; ++r) {
      writer->Append(info(root));
      writer->SetAsString(info(name), "n" + std::to_string(r));
      writer->SetAsInteger(info(count), r);
      for (int32_t i = 0; i <= r; ++i) {
        writer->Append(info(items));
        writer->SetAsFloat(info(v), r + i / 10.0);
        writer->SetAsString(info(tag), "t" + std::to_string(r) + "." + std::to_string(i));
        writer->Post(info(items));
      }
      writer->Post(info(root));
    }
    failed = false;
  } catch (...) {
    // The bracket is ended as failed before the error goes on to the caller, so it is not left
    // open.
    brackets->EndOperation(cookie, true);
    throw;
  }
  brackets->EndOperation(cookie, failed);
}

void TTestTreeEngine::ReleaseResults() {
  TQZControlVariablesModelComponentEngine::ReleaseResults();
  if (fTree && fTree->DataTreeIntf()->get_Active()) fTree->Close();
}

// The output lets go of the tree while the tree still exists; the inherited disposal comes last.
void TTestTreeEngine::DoDispose() {
  SetOutput(nullptr);
  fTree.reset();
  TQZControlVariablesModelComponentEngine::DoDispose();
}

// A null tree clears the output. Without a socket, or with one that has no coupler slot, nothing
// happens.
void TTestTreeEngine::SetOutput(TQZVariantCachedDataTree* tree) {
  Ref<IQZModelOutputSocket> socket = fOutput ? fOutput->GetOutputSocket() : nullptr;
  auto slot = socket ? socket.As<IQZModelComponentSocketCouplerSlot>()
                     : Ref<IQZModelComponentSocketCouplerSlot>();
  if (slot) slot->set_Input(tree ? tree->DataTreeIntf() : nullptr);
}

void TTestTreeEngineVendor::GetGroupTypes(std::vector<const TQZTypeInfo*>& types) {
  types.push_back(TypeInfoOf<IQZImportModelComponentVendorGroup>());
}

void TTestTreeEngineVendor::BuildDefinitions(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder* outputs,
    IQZModelElementCouplerDefItemsBuilder* couplers,
    IQZModelComponentSocketCouplerDefItemsBuilder* /*socketCouplers*/) {
  AddControlVariablesSocketDef(inputs, nullptr);
  AddControlVariablesCouplerDef(inputs, couplers);
  Ref<IQZModelOutputSocketDefVendor> found;
  ModelOutputSocketDefVendorsLocator()->GetObject(IQZOutputDataTreeSocketDefVendor::IID, found);
  Ref<IQZOutputDataTreeSocketDefBuilder> def =
      QueryInterfaceOrRaise<IQZOutputDataTreeSocketDefVendor>(found)
          ->GetOutputDataTreeSocketDefFactory()
          ->CreateOutputDataTreeSocketDef();
  Ref<IQZModelOutputSocketDefItemBuilder> item = outputs->get_Add();
  // Uses the same constant as the port added in the constructor, which keeps the declared socket
  // and the engine's port under one name.
  item->set_Name(kTestTreeOutputName);
  item->set_DisplayName(kTestTreeOutputName);
  item->set_SocketDef(def.As<IQZModelSocketDef>().get());
}

void RegisterTestTreeNode() {
  RegisterVendorClass<TTestTreeEngineVendor>(ModelComponentEngineVendors(), gVendorReg);
}

void FinalizeTestTreeNode() noexcept {
  WithdrawRegistrations(ModelComponentEngineVendors(), {&gVendorReg});
}

}  // namespace qz::desktop::testing
