/*
 * Runs the undo and redo service on small modules built in memory and checks the result against
 * their saved bytes. The fixture puts a kinds locator, a derived-vendor factory, the backup
 * service and a package into one owner scope, and the modules' child scopes hang from it. A
 * typical test saves the module, makes a point through the service, edits, then undoes and redoes,
 * saving again after the steps. Points for additions are made once the object exists, while points
 * for deletions, moves and configurations are made before the change, because they must capture
 * the earlier state.
 */
#include "model/control/backup_managers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "config/config_backup.h"
#include "config/load_config_context.h"
#include "core/base/reference.h"
#include "core/threads/progress_tracker.h"
#include "model/control/control_module.h"
#include "model/control/derived_vendor.h"
#include "model/control/supernode.h"
#include "model/control/testing/backup_messages.h"
#include "model/control/testing/backup_package.h"
#include "model/testing/engine_fixtures.h"
#include "model/vendors/common_component_vendor.h"
#include "model/workflow/connection_workflow.h"
#include "model/workflow/model_views.h"
#include "model/workflow/module_vendors.h"
#include "model/workflow/node_locking.h"
#include "model/workflow/package_variables.h"
#include "model/workflow/testing/derived_vendor_fixtures.h"
#include "model/workflow/testing/workflow_fixtures.h"

namespace qz {
namespace {

using testing::TScriptedEngineVendor;

// The key under which the fixture lists its plain one-input, one-output kind. AddNode stores it as
// the node's vendor GUID, so it has to stay in fKinds for a restored node to find its vendor
// again.
const TGUID kPassKind = Guid("{5E0B7D52-1C43-4F8A-9E2B-7A61C0D3B9F4}");

// The package around the test's modules.
using TTestPackage = testing::TTestBackupPackage;

// Empty when equal; else the first line that differs in each, with its number.
std::string FirstDifference(const std::string& a, const std::string& b) {
  if (a == b) return {};
  size_t line = 1, start = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] != b[i]) break;
    if (a[i] == '\n') {
      ++line;
      start = i + 1;
    }
  }
  // start moves only past characters that both texts share, so it is at most the size of either,
  // and substr cannot throw. When start equals the size, as for "x\n" against "x\ny", the shorter
  // text shows an empty line.
  auto lineAt = [start](const std::string& s) {
    const size_t end = s.find('\n', start);
    return s.substr(start, end == std::string::npos ? std::string::npos : end - start);
  };
  return "line " + std::to_string(line) + ": " + lineAt(a) + " | " + lineAt(b);
}

// A derived vendor that lets go of its base node and takes a new one, as the real one does.
class TRebindingDerivedVendor : public testing::TTestDerivedVendor {
  QZ_CLASS(TRebindingDerivedVendor, testing::TTestDerivedVendor)

 public:
  using TTestDerivedVendor::TTestDerivedVendor;
  // Drops the rebound component and raises the flag. Clearing fRebound alone would not be enough,
  // because get_BaseComponent would then fall through to the inherited answer, which is the
  // component the vendor started with.
  void ReleaseBaseNode() override {
    fReleased = true;
    fRebound = nullptr;
  }
  // Takes the component the node has at this moment, so it has to be called once the node is
  // initialised. With a null node both members end up cleared, and the vendor answers with the
  // inherited base component again.
  void ReplaceBaseNode(IQZModelNode* Node) override {
    fRebound = Node ? Node->get_Component() : nullptr;
    fReleased = false;
  }
  // The order of the checks gives three states: a rebound component wins, a released vendor
  // answers null, and an untouched one gives the inherited answer. Release followed by Replace
  // with a node therefore goes from inherited to null to that node's component.
  Ref<IQZModelComponent> get_BaseComponent() override {
    if (fRebound) return fRebound;
    return fReleased ? nullptr : TTestDerivedVendor::get_BaseComponent();
  }

 private:
  // Tells a vendor that let go of its base from one that was never rebound; fRebound is null in
  // both cases.
  bool fReleased = false;
  // A counted reference, so the component stays alive until the next release or replacement, even
  // if its node goes earlier.
  Ref<IQZModelComponent> fRebound;
};

// Makes the inherited test vendors by default and rebinding ones on request, so that a single test
// can follow how a vendor moves from one base node to another while the others keep the simpler
// vendor.
class TRebindingDerivedVendorFactory : public testing::TTestDerivedVendorFactory {
  QZ_CLASS(TRebindingDerivedVendorFactory, testing::TTestDerivedVendorFactory)

 public:
  explicit TRebindingDerivedVendorFactory(IQZModelComponentEngineVendor* engine)
      : TTestDerivedVendorFactory(engine), fOwnEngine(engine) {}
  Ref<IQZDerivedModelComponentVendor> CreateDerivedVendor(IQZModelComponent* Component, bool Sealed,
                                                          bool Generated,
                                                          const TGUID& VendorGuid) override {
    if (!Rebinding)
      return TTestDerivedVendorFactory::CreateDerivedVendor(Component, Sealed, Generated,
                                                            VendorGuid);
    // An all-zero VendorGuid means the caller has no identity to keep, and a random one is made.
    // Any other value is passed on, so a vendor made again during an undo can have the GUID by
    // which its item is looked up. Sealed and Generated play no part on this path.
    auto vendor =
        Make<TRebindingDerivedVendor>(fOwnEngine, Ref<IQZModelComponent>(Component),
                                      VendorGuid == TGUID{} ? NewRandomGuid() : VendorGuid);
    // The inherited CreateDerivedVendor is not called on this path, so the vendor is entered in
    // the Made list here.
    Made.emplace_back(vendor.get());
    return Ref<IQZDerivedModelComponentVendor>(
        static_cast<IQZDerivedModelComponentVendor*>(vendor.get()));
  }
  // Read at the moment a vendor is created, so it must be set before CreateReferringVendor is
  // called; vendors made earlier keep their behaviour. SetUp makes a new factory for each test, so
  // the setting does not carry over.
  bool Rebinding = false;

 private:
  // A plain pointer without ownership. The fixture's fEngine keeps the engine alive, and TearDown
  // lets go of the factory before the engine.
  IQZModelComponentEngineVendor* fOwnEngine;
};

// Holds everything a test needs to edit a module and take the edit back. Tests work on the current
// module, fUnit, and reach its nodes by name; many of them swap in a new module for each table row
// while the scope, the service and the package stay the same.
class BackupManagers : public testing::ComponentFixture {
 protected:
  // Runs once, before the first test's SetUp. The backup managers and the supernode kinds that the
  // tests look up in global registries have to be there before any point is made.
  static void SetUpTestSuite() { RegisterModelControlModule(); }
  // The order matters at the end: the scope must hold the locator, the factory, the service and
  // the package before NewUnit runs, because the module's child scope is initialised from it and
  // the module is entered in the package.
  void SetUp() override {
    ComponentFixture::SetUp();
    // One input shown as "Input" and one output shown as "Output". The tests rely on both: port 0
    // exists on either side of a node, and captions such as "A.Output" - "B.Input" are built from
    // these display names.
    fEngine = EngineVendor({{"In", "Input"}}, {{"Out", "Output"}});
    fKind = Make<TQZModelCommonComponentVendor>(
        static_cast<testing::IQZItemsTestEngineVendor*>(fEngine.get()));
    fKinds = Make<testing::TTestComponentVendors>();
    fKinds->Vendors[kPassKind] =
        Ref<IQZModelComponentVendor>(static_cast<IQZModelCommonComponentVendor*>(fKind.get()));
    // Connection nodes record the kind's own identity.
    fKinds->Vendors[Ref<IQZModelComponentVendor>(fKinds->Vendors.at(kPassKind))
                        .As<IQZModelComponentVendorInfo>()
                        ->get_Guid()] = fKinds->Vendors.at(kPassKind);
    fFactory = Make<TRebindingDerivedVendorFactory>(
        static_cast<testing::IQZItemsTestEngineVendor*>(fEngine.get()));
    fService = Make<TQZConfigBackupService>();
    fPackage = Make<TTestPackage>();
    fOwnerScope.reset(TQZInterfacesScope::Create(nullptr));
    fRoot->Place(fOwnerScope->AsScope());
    // Objects are entered under a particular interface, and tests that exchange one must remove it
    // with the same cast they would add it with. The factory is exchanged this way in two tests,
    // and the package after it has been closed.
    fOwnerScope->Add(static_cast<IQZModelComponentVendorsLocator*>(fKinds.get()));
    fOwnerScope->Add(static_cast<IQZDerivedModelComponentVendorFactory*>(fFactory.get()));
    fOwnerScope->Add(static_cast<IQZConfigBackupService*>(fService.get()));
    fOwnerScope->Add(static_cast<IQZBackupPackage*>(fPackage.get()));
    fUnit = NewUnit();
  }
  // Takes things down from the users to the used: modules first, then the scope they hang from,
  // then the package, and the kinds and engines last, since modules hold nodes made from those
  // kinds. googletest calls this even after a fatal failure in SetUp, hence the check of fPackage.
  void TearDown() override {
    fUnits.clear();
    fOwnerScope.reset();
    if (fPackage) fPackage->Dispose();
    fPackage = nullptr;
    fOtherKinds.clear();
    fKindEngines.clear();
    fService = nullptr;
    fFactory = nullptr;
    fKinds = nullptr;
    fKind = nullptr;
    fEngine = nullptr;
    ComponentFixture::TearDown();
  }

  // Makes an empty module, gives it the services of the owner scope and lists it in the package
  // under a random GUID. fUnits owns it and the caller gets a plain pointer. fUnit is not changed
  // here, so callers assign the result when they want it current. Modules of earlier rows stay in
  // the package until TearDown, so an undo has several to choose from.
  TQZModelUnit* NewUnit() {
    auto* unit = New<TQZModelUnit>();
    InitializeChildScope(fOwnerScope.get(), unit->GetScope()->AsScope());
    fUnits.emplace_back(unit);
    fPackage->Units.emplace_back(NewRandomGuid(), unit);
    return unit;
  }
  // Builds a node complete enough to be saved, deleted and restored: Initialize gives it a
  // component and with it the ports that Link uses. Without a flow the node goes into the current
  // module's main workflow; views and inner workflows of supernodes are passed explicitly.
  TQZModelNode* AddNode(std::string_view name, TQZModelWorkFlow* flow = nullptr) {
    if (!flow) flow = fUnit->WorkFlow();
    TQZModelNode* node = flow->ModelNodes()->AddModelNode();
    node->SetName(name);
    node->Initialize(fKinds->Vendors.at(kPassKind).get());
    node->SetVendorGuid(kPassKind);
    node->SetDisplayName(name);
    // Random for each node, so two nodes of one name still differ by it. The tests on vendor users
    // compare recorded users by this ID.
    node->SetGlobalNodeID(NewRandomGuid());
    return node;
  }
  // A derived vendor of a new node "A" and, as its users, one node in the module's workflow and
  // one inside a supernode, both listed by the vendor (the generic kind must be registered).
  struct TVendorUsers {
    TQZModelComponentVendorItem* Item = nullptr;
    // Not owned. It is used to fill and clear the vendor's DerivedNodes by hand.
    testing::TTestDerivedVendor* Vendor = nullptr;
    std::vector<TQZModelNode*> Users;  // the outer one first
  };
  // Gives up early with what it has: Item is null if no vendor item could be made, and Vendor is
  // null if the scope's factory made something other than the test vendor. Users is empty in both
  // cases, so callers must assert both pointers before they index Users.
  TVendorUsers AddVendorUsedInsideAndOut(TQZMemberVisibility visibility) {
    TVendorUsers made;
    // The closing false asks for no undo point. Preparation done this way leaves the history
    // untouched, so the tests can count exactly the point they are about.
    made.Item = CreateReferringVendor(fUnit, AddNode("A"), visibility, false);
    if (!made.Item) return made;
    made.Vendor = dynamic_cast<testing::TTestDerivedVendor*>(
        static_cast<IQZDerivedModelComponentVendor*>(DerivedVendorOf(made.Item).get()));
    if (!made.Vendor) return made;
    TQZModelNode* s = fUnit->WorkFlow()->ModelNodes()->AddModelNode();
    s->Initialize(fKinds->Vendors.at(IQZModelGenericComponentVendor::IID).get());
    TQZModelWorkFlow* inner =
        dynamic_cast<TQZModelGenericComponent*>(s->GetComponent().get())->InnerWorkFlow();
    // The order of the two workflows fixes the order of Users: index 0 is the node in the module's
    // workflow, index 1 the one inside the supernode.
    for (TQZModelWorkFlow* flow : {fUnit->WorkFlow(), inner}) {
      TQZModelNode* d = flow->ModelNodes()->AddModelNode();
      d->Initialize(made.Item->Vendor().get());
      d->SetVendorGuid(made.Item->VendorGuid());
      d->SetGlobalNodeID(NewRandomGuid());
      // The node is entered in the vendor's list by hand. That list is what the recording of a
      // vendor's users reads, so without this line no user would be recorded.
      made.Vendor->DerivedNodes.emplace_back(static_cast<IQZModelNode*>(d));
      made.Users.push_back(d);
    }
    return made;
  }
  // Joins the first output of one node to the first input of the other, in the main workflow of
  // the current module. Both nodes need to be initialised, or port 0 does not exist. No undo point
  // is made.
  TQZModelNodeLink* Link(TQZModelNode* from, TQZModelNode* to) {
    TQZModelNodeLink* link = fUnit->WorkFlow()->ModelLinks()->AddLinkWithGuid(NewRandomGuid());
    link->SetSourcePort(from->ModelOutputPorts()->ModelPortAt(0));
    link->SetTargetPort(to->ModelInputPorts()->ModelPortAt(0));
    return link;
  }
  TQZModelConnectionWorkFlow* Connections() {
    return dynamic_cast<TQZModelConnectionWorkFlow*>(fUnit->Connections());
  }
  IQZModelComponentVendor* PassKind() { return fKinds->Vendors.at(kPassKind).get(); }
  // Searches the main workflow of the current module and answers null for an unknown name. Tests
  // look nodes up again after an undo instead of keeping pointers, because undoing a deletion
  // builds a new node object.
  TQZModelNode* Node(std::string_view name) {
    return dynamic_cast<TQZModelNode*>(fUnit->WorkFlow()->ModelNodes()->GetItemByName(name));
  }
  // The module's stored form, and the package's variables when it has some.
  std::string Saved() {
    // The text on which the before and after comparisons rest. It covers fUnit and the package
    // variables but no other module, so a test that edits two modules needs its own version. The
    // separator puts the variables on lines of their own, which keeps the line shown by
    // FirstDifference readable.
    std::string saved = testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fUnit), false);
    if (fPackage && fPackage->Variables)
      saved += "\n--\n" + testing::SaveObjectBytes(
                              static_cast<IQZConfigPersistEx*>(fPackage->Variables.get()), false);
    return saved;
  }
  void Point(IUnknown* object, const TGUID& kind) { fService->CreateBackupPoint(object, kind); }
  // The newest point is at the end of the stack, so three points put it at index 2. An empty stack
  // gives an empty caption instead of a read at index -1.
  std::string TopCaption() {
    const int32_t n = fService->get_UndoPointsCount();
    return n > 0 ? fService->get_UndoStack()->getItem(n - 1)->get_DisplayName() : std::string();
  }
  // Going through one named interface settles which IUnknown is handed over, and callers can pass
  // nodes and links alike.
  static IUnknown* Unknown(TQZModelNode* node) { return static_cast<IQZModelNode*>(node); }
  static IUnknown* Unknown(TQZModelNodeLink* link) { return static_cast<IQZModelNodeLink*>(link); }

  Ref<TScriptedEngineVendor> fEngine;
  Ref<TQZModelCommonComponentVendor> fKind;
  Ref<testing::TTestComponentVendors> fKinds;
  Ref<TRebindingDerivedVendorFactory> fFactory;
  Ref<TQZConfigBackupService> fService;
  Ref<TTestPackage> fPackage;
  Owned<TQZInterfacesScope> fOwnerScope;
  // The module that the helpers work on, owned by fUnits. Assign it before calling AddNode, Link
  // or Saved, since these read it on every call.
  TQZModelUnit* fUnit = nullptr;
  std::vector<Owned<TQZModelUnit>> fUnits;
  // Set by the tests that link A to B on each row. The pointer is good until the link is deleted,
  // and an undo that brings the link back does not update it.
  TQZModelNodeLink* fLinkAB = nullptr;
  // Kinds a test makes besides the pass kind (released at the end, after the modules).
  std::vector<Ref<TScriptedEngineVendor>> fKindEngines;
  std::vector<Ref<TQZModelCommonComponentVendor>> fOtherKinds;
};

// Pins the registry entry by entry: position, interface name, GUID and class. The GUID is what
// callers pass to CreateBackupPoint, so a changed value would leave their requests without a
// manager.
TEST_F(BackupManagers, TheKindsAreRegisteredByTheirInterfaceGuidsInOrder) {
  const char* const names[] = {"IQZConfigureComponentBackupManager",
                               "IQZConfigureComponentAddLinksBackupManager",
                               "IQZConfigureComponentDeleteLinksBackupManager",
                               "IQZConfigureSocketBackupManager",
                               "IQZMoveLinkBackupManager",
                               "IQZAddLinkBackupManager",
                               "IQZDeleteLinkBackupManager",
                               "IQZConfigureNodeBackupManager",
                               "IQZAddNodeBackupManager",
                               "IQZDeleteNodeBackupManager",
                               "IQZAddViewBackupManager",
                               "IQZDeleteViewBackupManager",
                               "IQZAddVendorBackupManager",
                               "IQZDeleteVendorBackupManager",
                               "IQZAddConnectionBackupManager",
                               "IQZDeleteConnectionBackupManager",
                               "IQZComposeGenericModelBackupManager",
                               "IQZExplodeGenericModelBackupManager",
                               "IQZConfigurePackageVariablesBackupManager",
                               "IQZAddAnnotationBackupManager",
                               "IQZDeleteAnnotationBackupManager"};
  const char* const guids[] = {
      "{61286C65-3508-4767-AD76-F604287C7931}", "{D2A5075E-B680-4650-BEB4-9CE7CE7F3C56}",
      "{F9A182D2-E7B4-4FE0-9057-220092F89B5D}", "{54DBC61B-A4A1-4C6D-8DF8-0AEC49132E64}",
      "{02195E6F-8D05-4C15-A0C9-1A72AE7A65E9}", "{883B68D7-92B7-4540-81F1-C423E6A47BBC}",
      "{C8D7AEC8-27A3-4E36-AABB-3A01799DE573}", "{D3B591DD-DC48-4951-B1F4-E7D10074E25F}",
      "{BE3C06D3-A065-41FA-9E25-C3D864C1D673}", "{804FC71D-0433-4CEF-AE46-65B778A8A72B}",
      "{61FA0768-657A-467A-B858-7325EADD92F9}", "{5C1038E7-5E49-4B24-8874-67802E8ED772}",
      "{6EF7E86E-C4FA-48DB-B828-F7C264F27887}", "{80A1B6C8-41E3-4CA7-B139-2A4E8D02DC8F}",
      "{0E299EC9-8864-46CC-A73E-24F16391F574}", "{D1ACFD55-EA53-46C2-87F8-5A441A92B52C}",
      "{A249D906-8428-4D07-BCD1-62214415DEE9}", "{F03B0CF6-9BFE-49FF-8F1D-13398685CBBA}",
      "{20717DFB-5951-4266-BF7F-C6BCF67EA211}", "{37A7CC73-C1D4-49FD-82E1-E3C3CE3E9774}",
      "{6139D180-6AA1-481E-8B9B-173F20955688}"};
  std::vector<TQZBackupManagerClassEntry> registered;
  // Keeps just the entries named after an interface, so other entries in the registry affect
  // neither the count nor the positions.
  for (const TQZBackupManagerClassEntry& e : BackupManagerClasses())
    if (std::string_view(e.Name).starts_with("IQZ")) registered.push_back(e);
  // Must stop the test on a mismatch, because the loop below uses the same index for the registry
  // and for both tables.
  ASSERT_EQ(registered.size(), std::size(names));
  for (size_t i = 0; i < registered.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(registered[i].Name, names[i]);
    EXPECT_EQ(GuidToString(registered[i].ClassId), guids[i]);
    // The class is the one of the same name, and it answers its own interface.
    std::string className(names[i]);
    // "IQZMoveLinkBackupManager" becomes "TQZMoveLinkBackupManager": the first three characters
    // are exchanged and the rest must match as it stands.
    className.replace(0, 3, "TQZ");
    EXPECT_EQ(std::string(registered[i].Class.Class->Name), className);
    Ref<TQZCustomBackupManager> made = registered[i].Class.Create();
    void* answer = nullptr;
    EXPECT_EQ(made->QueryInterface(registered[i].ClassId, &answer), S_OK);
    // A successful QueryInterface hands out a counted reference, which has to be given back or the
    // manager would outlive the loop.
    if (answer) static_cast<IUnknown*>(answer)->Release();
  }
}

// Every kind: the edit, its undo and its redo; the module's saved configuration after the undo
// is the one before the edit and after the redo the one after it, byte for byte.
Ref<IQZModelComponentVendor> RegisteredKind(const TGUID& iid) {
  // Fetches a built-in kind from the global locator. The modules under test see the fixture's own
  // locator instead, so a test that needs supernodes copies the kinds it wants into fKinds before
  // building any.
  Ref<IQZModelComponentVendor> vendor;
  ModelComponentVendorsLocator()->GetObject(iid, vendor);
  return vendor;
}

// Each row is one edit with exactly one undo point. With S0 saved before and S1 after the edit,
// undo must give S0, redo S1 and a second undo S0 again; the last step shows that the redo left a
// point that still works.
TEST_F(BackupManagers, EveryEditIsUndoneAndRedoneToTheSameSavedConfiguration) {
  struct Row {
    const char* name;
    // Runs between the two saves and must add exactly one point, either by calling Point or by
    // asking the edited object to make one.
    std::function<void()> edit;
    const char* caption;
    // What the module holds besides the common start, made before the first save.
    std::function<void()> setup = nullptr;
  };
  // The compose and expand rows build supernodes, and their kinds have to be found through the
  // locator the modules use.
  for (const TGUID& iid : {IQZModelGenericComponentVendor::IID, IQZModelInputComponentVendor::IID,
                           IQZModelOutputComponentVendor::IID})
    fKinds->Vendors[iid] = RegisteredKind(iid);
  // Resolves the names when it is called, inside a row, so the nodes are those of the row's own
  // module.
  auto nodeRefs = [this](std::initializer_list<const char*> names) {
    std::vector<Ref<IQZModelNode>> nodes;
    for (const char* name : names) nodes.emplace_back(static_cast<IQZModelNode*>(Node(name)));
    return nodes;
  };
  // Follows a configuration's order: lock, point, change, release. A point asked for before the
  // lock would be refused. The lock has to be gone by the end, because a later undo refuses a
  // locked node.
  auto configure = [this](TQZModelNode* node, IUnknown* object, const TGUID& kind,
                          const std::function<void()>& change) {
    TQZModelLockGuard lock = LockModelNode(node, lkConfigure);
    Point(object, kind);
    change();
    lock.Release();
  };
  // As the configuration dialog runs it: inside the node's configuring bracket (or the bracket
  // of one of its sockets), whose end marks the sockets configured.
  auto configureInBracket = [this](Ref<IQZOperationBracketsEx> assist, IUnknown* object,
                                   const TGUID& kind, const std::function<void()>& change) {
    // BeginOperationEx fills the cookie that EndOperationEx needs to close the same bracket. The
    // point is made in between, so what the end of the bracket does to the sockets belongs to the
    // edit as well: the undo has to take it back and the redo has to repeat it.
    Ref<IQZOperationBracketsExCookie> cookie;
    assist->BeginOperationEx(cookie);
    Point(object, kind);
    change();
    assist->EndOperationEx(cookie, false);
  };
  // A small change that shows in the component's saved form and is easy to recognise afterwards:
  // output 0 goes from "Output" to the new name.
  auto renameOutput = [](TQZModelNode* node, std::string_view name) {
    Ref<IQZModelSocketItem> item = node->GetComponent()->get_OutputSockets()->SocketItemAt(0);
    dynamic_cast<TQZCustomCollectionItem*>(item.get())->SetDisplayName(name);
  };
  auto componentOf = [](TQZModelNode* node) -> IUnknown* { return node->GetComponent().get(); };
  const Row rows[] = {
      {"add node",
       [&] {
         // Undoing an addition means removing the object, so the point is made when the node is
         // already there and can be named in the caption.
         TQZModelNode* d = AddNode("D");
         Point(Unknown(d), IQZAddNodeBackupManager::IID);
       },
       "\"D\" Node Added"},
      {"delete node",
       [&] {
         // The point comes first, because it needs the living node for its snapshot and caption.
         // DeleteItems is called without its last argument and makes no point itself, so the
         // history grows by one and not by two.
         TQZModelNode* c = Node("C");
         Point(Unknown(c), IQZDeleteNodeBackupManager::IID);
         fUnit->WorkFlow()->DeleteItems({Ref<IQZModelNode>(static_cast<IQZModelNode*>(c))}, {});
       },
       "\"C\" Node Deleted"},
      {"delete a linked node with a point of its own",
       [&] {
         // Unlike C, node B is the target of the link from A. Deleting it takes the link along,
         // and the byte comparison after the undo requires both to be back.
         TQZModelNode* b = Node("B");
         Point(Unknown(b), IQZDeleteNodeBackupManager::IID);
         fUnit->WorkFlow()->DeleteItems({Ref<IQZModelNode>(static_cast<IQZModelNode*>(b))}, {});
       },
       "\"B\" Node Deleted"},
      {"delete a linked node through the workflow",
       [&] {
         // With the closing true the workflow makes the point itself, and the caption is the
         // general one for a group of items instead of naming the node.
         fUnit->WorkFlow()->DeleteItems({Ref<IQZModelNode>(static_cast<IQZModelNode*>(Node("B")))},
                                        {}, true);
       },
       "Elements deleted"},
      {"clone a linked node through the workflow",
       [&] { fUnit->WorkFlow()->CloneModelNode(static_cast<IQZModelNode*>(Node("B")), true); },
       "\"B\" Element Copied"},
      {"add a visualiser through its collection",
       [&] { fUnit->Views()->ModelNodes()->AddModelNodeOf(PassKind(), true); },
       "\"TScriptedEngineVendor\" Visualizer Added"},
      {"delete a visualiser through its workflow",
       [&] {
         fUnit->Views()->DeleteItems(
             {Ref<IQZModelNode>(static_cast<IQZModelNode*>(dynamic_cast<TQZModelNode*>(
                 fUnit->Views()->ModelNodes()->GetItemByName("Table"))))},
             {}, true);
       },
       "Elements deleted"},
      {"configure node",
       [&] {
         configure(Node("A"), Unknown(Node("A")), IQZConfigureNodeBackupManager::IID,
                   [&] { Node("A")->SetDescription("the first node"); });
       },
       "Configured \"A\" Node"},
      {"configure component",
       [&] {
         TQZModelNode* a = Node("A");
         configure(a, componentOf(a), IQZConfigureComponentBackupManager::IID,
                   [&] { renameOutput(a, "Renamed"); });
       },
       "Configured \"A\" Node"},
      {"configure component and delete its links",
       [&] {
         TQZModelNode* a = Node("A");
         configure(a, componentOf(a), IQZConfigureComponentDeleteLinksBackupManager::IID, [&] {
           renameOutput(a, "Renamed");
           // The link goes while the node is still locked and after the point was made, so the one
           // point has to restore two things: the name of the output and the link from A to B.
           fUnit->WorkFlow()->ModelLinks()->DeleteItemIntf(fLinkAB->GetUnknownEntry());
         });
       },
       "Configured \"A\" Node"},
      {"configure component and add links",
       [&] {
         TQZModelNode* a = Node("A");
         configure(a, componentOf(a), IQZConfigureComponentAddLinksBackupManager::IID, [&] {
           renameOutput(a, "Renamed");
           // The reverse of the row before: the undo has to remove the link to C that was made
           // after the point, and the redo has to make it again.
           Link(a, Node("C"));
         });
       },
       "Configured \"A\" Node"},
      {"configure component in its bracket",
       [&] {
         TQZModelNode* a = Node("A");
         configureInBracket(a->GetConfigureAssist(), componentOf(a),
                            IQZConfigureComponentBackupManager::IID,
                            [&] { renameOutput(a, "Renamed"); });
       },
       "Configured \"A\" Node"},
      {"configure component and delete its links in its bracket",
       [&] {
         TQZModelNode* a = Node("A");
         configureInBracket(
             a->GetConfigureAssist(), componentOf(a),
             IQZConfigureComponentDeleteLinksBackupManager::IID, [&] {
               renameOutput(a, "Renamed");
               fUnit->WorkFlow()->ModelLinks()->DeleteItemIntf(fLinkAB->GetUnknownEntry());
             });
       },
       "Configured \"A\" Node"},
      {"configure component and add links in its bracket",
       [&] {
         TQZModelNode* a = Node("A");
         configureInBracket(a->GetConfigureAssist(), componentOf(a),
                            IQZConfigureComponentAddLinksBackupManager::IID, [&] {
                              renameOutput(a, "Renamed");
                              Link(a, Node("C"));
                            });
       },
       "Configured \"A\" Node"},
      {"add link",
       [&] {
         TQZModelNodeLink* link = Link(Node("B"), Node("C"));
         Point(Unknown(link), IQZAddLinkBackupManager::IID);
       },
       "\"B.Output\" - \"C.Input\" Link Added"},
      {"delete link",
       [&] {
         Point(Unknown(fLinkAB), IQZDeleteLinkBackupManager::IID);
         fUnit->WorkFlow()->ModelLinks()->DeleteItemIntf(fLinkAB->GetUnknownEntry());
       },
       "\"A.Output\" - \"B.Input\" Link Deleted"},
      {"move link",
       [&] {
         // The caption is taken when the point is made, so it names the ends the link had before
         // the move: B's input, although the link ends at C afterwards.
         Point(Unknown(fLinkAB), IQZMoveLinkBackupManager::IID);
         fLinkAB->SetTargetPort(Node("C")->ModelInputPorts()->ModelPortAt(0));
       },
       "\"A.Output\" - \"B.Input\" Link Moved"},
      {"add annotation",
       [&] {
         Ref<IQZModelAnnotation> note = fUnit->WorkFlow()->AnnotationsObject()->AddAnnotation();
         Point(note.get(), IQZAddAnnotationBackupManager::IID);
       },
       "Annotation Added"},
      {"delete annotation",
       [&] {
         Ref<IQZModelAnnotation> note = fUnit->WorkFlow()->AnnotationsObject()->AnnotationAt(0);
         Point(note.get(), IQZDeleteAnnotationBackupManager::IID);
         fUnit->WorkFlow()->DeleteAnnotations({note}, false);
       },
       "Annotation Deleted"},
      {"add view",
       [&] {
         TQZModelNode* v = AddNode("Chart", fUnit->Views());
         Point(Unknown(v), IQZAddViewBackupManager::IID);
       },
       "\"Chart\" Visualizer Added"},
      {"delete view",
       [&] {
         TQZModelNode* v =
             dynamic_cast<TQZModelNode*>(fUnit->Views()->ModelNodes()->GetItemByName("Table"));
         Point(Unknown(v), IQZDeleteViewBackupManager::IID);
         fUnit->Views()->DeleteItems({Ref<IQZModelNode>(static_cast<IQZModelNode*>(v))}, {});
       },
       "\"Table\" Visualizer Deleted"},
      {"add vendor", [&] { CreateReferringVendor(fUnit, Node("B"), mvPublic, true); },
       "Component Added"},
      {"delete vendor",
       [&] {
         // The component derived from A in the common start. It was given no display name, which
         // is why the caption has an empty pair of quotes.
         TQZModelComponentVendorItem* item = FindReferringVendor(fUnit, Node("A"));
         DeleteReferringVendor(fUnit, item, false, true);
       },
       "Delete \"\" Derived Component"},
      {"add connection",
       [&] {
         TQZModelConnectionNode* c = Connections()->AddConnectionNodeObject(PassKind());
         c->SetName("Db");
         c->SetDisplayName("Db");
         Point(Unknown(c), IQZAddConnectionBackupManager::IID);
       },
       "\"Db\" Connection Added"},
      {"delete connection",
       [&] {
         auto* c = dynamic_cast<TQZModelNode*>(Connections()->ModelNodes()->GetItemByName("Store"));
         // The point needs the connection locked, while the deletion does not. The empty change
         // lets the helper make the point under the lock and release it, and the connection is
         // deleted afterwards.
         configure(c, Unknown(c), IQZDeleteConnectionBackupManager::IID, [] {});
         fUnit->Connections()->DeleteItems({Ref<IQZModelNode>(static_cast<IQZModelNode*>(c))}, {});
       },
       "Delete \"Store\" connection"},
      {"configure port",
       [&] {
         TQZModelNode* a = Node("A");
         Ref<IQZModelSocketItem> item = a->GetComponent()->get_InputSockets()->SocketItemAt(0);
         configure(a, item.get(), IQZConfigureSocketBackupManager::IID, [&] {
           // Changes one flag of the socket and nothing that can be seen in a name, so the row
           // passes only if the flag is part of what is saved and restored.
           dynamic_cast<TQZModelSocket*>(item->get_Socket().get())->SetVirgin(false);
         });
       },
       "Configured \"Input\" port of \"A\" node"},
      {"configure an output port in its bracket",
       [&] {
         TQZModelNode* a = Node("A");
         Ref<IQZModelSocketItem> item = a->GetComponent()->get_OutputSockets()->SocketItemAt(0);
         // The change is empty: whatever differs between the two saves comes from opening and
         // closing the socket's bracket. The check that the saves differ would fail if the bracket
         // had no lasting effect.
         configureInBracket(a->GetSocketConfigureAssist(item->get_Socket().get()), item.get(),
                            IQZConfigureSocketBackupManager::IID, [] {});
       },
       "Configured \"Output\" port of \"A\" node"},
      {"set package variables",
       [&] {
         // Any object of the package finds it.
         Point(static_cast<IQZConfigPersistEx*>(fUnit),
               IQZConfigurePackageVariablesBackupManager::IID);
         // The variables are changed between Edit and Post, so the point made above holds the
         // package without "Limit".
         fPackage->Variables->Edit();
         fPackage->Variables->PackageItems()->AddPackageVariableInternal()->SetName("Limit");
         fPackage->Variables->Post();
       },
       "\"Sales\" Package Variables Set",
       [&] { fPackage->Variables = NewOwned<TQZPackageEditableVariables>(); }},
      {"compose", [&] { fUnit->WorkFlow()->ComposeGenericModel(nodeRefs({"C"}), {}, true); },
       "Nodes Composed in \"Supernode\" Supernode"},
      {"expand",
       [&] { fUnit->WorkFlow()->ExplodeGenericModel(static_cast<IQZModelNode*>(Node("S")), true); },
       "Expanded \"S\" supernode",
       [&] {
         // The supernode is composed without a point, so the expansion's point is the one the row
         // counts. It is then renamed to "S", which lets the edit find it by name and makes the
         // expected caption fixed.
         Ref<IQZModelNode> s = fUnit->WorkFlow()->ComposeGenericModel(nodeRefs({"C"}), {}, false);
         dynamic_cast<TQZModelNode*>(s.get())->SetName("S");
         dynamic_cast<TQZModelNode*>(s.get())->SetDisplayName("S");
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Variables made by an earlier row would otherwise be saved along with the modules of all
    // later rows.
    fPackage->Variables = nullptr;
    fUnit = NewUnit();
    TQZModelNode* a = AddNode("A");
    TQZModelNode* b = AddNode("B");
    AddNode("C");
    fLinkAB = Link(a, b);
    fUnit->WorkFlow()->AnnotationsObject()->AddAnnotation();
    AddNode("Table", fUnit->Views());
    CreateReferringVendor(fUnit, a, mvPublic, false);
    TQZModelConnectionNode* store = Connections()->AddConnectionNodeObject(PassKind());
    store->SetName("Store");
    store->SetDisplayName("Store");
    if (row.setup) row.setup();
    // Taken after the row's setup, so what the setup adds belongs to the state that the undo must
    // give back.
    const std::string before = Saved();
    const int32_t points = fService->get_UndoPointsCount();
    row.edit();
    const std::string after = Saved();
    // Without a real difference the comparisons below would pass for an undo that does nothing.
    ASSERT_NE(before, after);
    // The history is not cleared between rows, so the count is compared with the one taken just
    // before the edit.
    ASSERT_EQ(fService->get_UndoPointsCount(), points + 1);
    EXPECT_EQ(TopCaption(), row.caption);
    std::vector<std::string> errors = testing::Reported([&] { fService->UndoBackupHistory(); });
    EXPECT_EQ(errors, std::vector<std::string>{});
    EXPECT_EQ(FirstDifference(Saved(), before), "") << "undo";
    errors = testing::Reported([&] { fService->RedoBackupHistory(); });
    EXPECT_EQ(errors, std::vector<std::string>{});
    EXPECT_EQ(FirstDifference(Saved(), after), "") << "redo";
    errors = testing::Reported([&] { fService->UndoBackupHistory(); });
    EXPECT_EQ(errors, std::vector<std::string>{});
    EXPECT_EQ(FirstDifference(Saved(), before), "") << "undo of the redo";
  }
}

// An engine vendor whose components are of a kind of their own: its vendor identity is that of
// the interface given.
class TKindEngineVendor : public TScriptedEngineVendor {
  QZ_CLASS(TKindEngineVendor, TScriptedEngineVendor)

 public:
  TKindEngineVendor(const TQZTypeInfo* kind, std::vector<testing::TPortSpec> inputs,
                    std::vector<testing::TPortSpec> outputs)
      : TScriptedEngineVendor(std::move(inputs), std::move(outputs)), fKind(kind) {}
  // The vendor built on this engine takes its GUID from this type, so two engines with the same
  // ports become two different kinds when their types differ.
  const TQZTypeInfo* ComponentVendorType() const override { return fKind; }

 private:
  // Not owned; the type information has to outlive the vendor.
  const TQZTypeInfo* fKind;
};

// The node's own edits with backup, undone and redone by the managers registered at start-up:
// the module's saved configuration after the undo is the one before the edit and after the
// redo the one after it, byte for byte.
TEST_F(BackupManagers, TheNodesOwnEditsWithBackupAreUndoneAndRedoneToTheSameSavedConfiguration) {
  const TGUID kRepeatedKind = Guid("{4B7E1D2A-9C3F-4A58-B6E0-2D1C3B4A5E6F}");
  // Both kinds describe their input by this one definition GUID, so they differ in identity but
  // not in their sockets.
  const TGUID inputDef = Guid("{AF635C0A-67B1-4432-951C-0FE18B267D8A}");
  // A kind whose input repeats, and another kind of the same sockets (its own identity).
  auto kindOf = [&](const TQZTypeInfo* type) {
    auto engine = Make<TKindEngineVendor>(
        type, std::vector<testing::TPortSpec>{{"Data", "Data", true, 1, -1, inputDef}},
        std::vector<testing::TPortSpec>{{"Out", "Output"}});
    // The vendor is made from a plain engine pointer, so engine and vendor are both kept in the
    // fixture until TearDown, after the modules with nodes of these kinds have gone.
    fKindEngines.push_back(engine);
    auto vendor = Make<TQZModelCommonComponentVendor>(
        static_cast<testing::IQZItemsTestEngineVendor*>(engine.get()));
    fOtherKinds.push_back(vendor);
    return Ref<IQZModelComponentVendor>(static_cast<IQZModelCommonComponentVendor*>(vendor.get()));
  };
  Ref<IQZModelComponentVendor> repeated = kindOf(TypeInfoOf<IQZModelBaseComponentVendor>());
  Ref<IQZModelComponentVendor> twin = kindOf(TypeInfoOf<IQZModelCommonComponentVendor>());
  const TGUID twinGuid = twin.As<IQZModelComponentVendorInfo>()->get_Guid();
  // With equal GUIDs the second entry below would replace the first in the map, and changing the
  // vendor to the other kind would change nothing.
  ASSERT_NE(twinGuid, kRepeatedKind);
  fKinds->Vendors[kRepeatedKind] = repeated;
  fKinds->Vendors[twinGuid] = twin;

  // The node under test, captured by reference in the rows. It is set anew for every row, and once
  // more after the undo, when the old object may have been replaced.
  TQZModelNode* r = nullptr;
  auto inputs = [&] {
    return dynamic_cast<TQZModelInputSocketItems*>(r->GetComponent()->get_InputSockets().get());
  };
  // Reads the definition from the component that the node has at the time of the call, since
  // changing the vendor gives the node another component.
  auto def = [&] { return Ref<IQZModelSocketDef>(inputs()->InputItemAt(0)->SocketDef().get()); };
  // Filled in by the running edit, because the name of an added or deleted input is known only
  // then.
  std::string caption;
  const struct {
    const char* Name;
    std::function<void()> Edit;
    // What the module holds besides the common start, made before the first save.
    std::function<void()> Setup;
  } rows[] = {
      {"an input added",
       [&] {
         Ref<IQZModelInputSocketItem> added = r->AddInputSocket(def().get(), true);
         // A fatal assertion inside a lambda leaves only the lambda. The row then goes on and
         // stops at the check that the saved states differ.
         ASSERT_TRUE(added);
         caption = "\"" + added->get_DisplayName() + "\" input added to \"R\" node";
       },
       nullptr},
      {"a linked input deleted",
       [&] {
         Ref<IQZModelInputSocketItem> second =
             QueryItemInterface<IQZModelInputSocketItem>(inputs()->InputItemAt(1));
         // The caption is put together before the deletion, while the input still has a name to
         // read.
         caption = "\"" + second->get_DisplayName() + "\" Input of \"R\" Node Deleted";
         r->DeleteInputSocket(second.get(), true);
       },
       [&] {
         // Adds the second input without a point and links A to it. Deleting that input has to
         // take its link along, and the undo has to bring back both, while the link to input 0
         // stays as it was.
         ASSERT_TRUE(r->AddInputSocket(def().get()));
         TQZModelNodeLink* link = fUnit->WorkFlow()->ModelLinks()->AddLinkWithGuid(NewRandomGuid());
         link->SetSourcePort(Node("A")->ModelOutputPorts()->ModelPortAt(0));
         link->SetTargetPort(r->ModelInputPorts()->ModelPortAt(1));
       }},
      {"the vendor changed to another kind",
       [&] {
         r->ChangeVendor(twin.get(), true);
         caption = "Configured \"R\" Node";
       },
       nullptr},
      {"the vendor replaced by another kind",
       [&] {
         // The vendor is replaced inside a load frame. Finish is called before the row saves the
         // module again, so the state after the edit is the one with the loading completed.
         TQZLoadConfigFrame frame;
         r->ReplaceVendor(twin.get(), true);
         frame.Finish();
         caption = "Configured \"R\" Node";
       },
       nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    fUnit = NewUnit();
    TQZModelNode* a = AddNode("A");
    r = fUnit->WorkFlow()->ModelNodes()->AddModelNode();
    r->SetName("R");
    r->Initialize(repeated.get());
    r->SetVendorGuid(kRepeatedKind);
    r->SetDisplayName("R");
    r->SetGlobalNodeID(NewRandomGuid());
    TQZModelNodeLink* link = fUnit->WorkFlow()->ModelLinks()->AddLinkWithGuid(NewRandomGuid());
    link->SetSourcePort(a->ModelOutputPorts()->ModelPortAt(0));
    link->SetTargetPort(r->ModelInputPorts()->ModelPortAt(0));
    if (row.Setup) row.Setup();
    const std::string before = Saved();
    const int32_t points = fService->get_UndoPointsCount();
    row.Edit();
    const std::string after = Saved();
    ASSERT_NE(before, after);
    ASSERT_EQ(fService->get_UndoPointsCount(), points + 1);
    EXPECT_EQ(TopCaption(), caption);
    std::vector<std::string> errors = testing::Reported([&] { fService->UndoBackupHistory(); });
    EXPECT_EQ(errors, std::vector<std::string>{});
    EXPECT_EQ(FirstDifference(Saved(), before), "") << "undo";
    // Beyond equal bytes, the restored node must be usable: it has its vendor, shown by the
    // inactive status, and it is recorded under the key of the first kind and not that of the
    // other.
    r = Node("R");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Status(), mnsInactive);
    EXPECT_EQ(r->GetVendorGuid(), kRepeatedKind);
    errors = testing::Reported([&] { fService->RedoBackupHistory(); });
    EXPECT_EQ(errors, std::vector<std::string>{});
    EXPECT_EQ(FirstDifference(Saved(), after), "") << "redo";
    errors = testing::Reported([&] { fService->UndoBackupHistory(); });
    EXPECT_EQ(errors, std::vector<std::string>{});
    EXPECT_EQ(FirstDifference(Saved(), before), "") << "undo of the redo";
  }
}

// Undos that cannot be done: each reports why, changes nothing and leaves no redo point.
TEST_F(BackupManagers, AnUndoThatCannotRestoreReportsWhyAndChangesNothing) {
  struct Row {
    // The returned guard stays in force until the undo has been tried. Rows that spoil the undo in
    // some other way return an empty guard, which holds nothing.
    const char* name;
    // Makes the point and then spoils the undo; answers a lock to hold during the undo.
    std::function<TQZModelLockGuard()> prepare;
    // The full list in order: first the reason or reasons from the manager, and at the end the
    // service's own line with the caption of the point.
    std::vector<std::string> messages;
  };
  const Row rows[] = {
      {"a locked node",
       [&] {
         // The undo would have to delete D, which is locked. The lock is handed out by the row,
         // since one released here would let the undo succeed.
         TQZModelNode* d = AddNode("D");
         Point(Unknown(d), IQZAddNodeBackupManager::IID);
         return LockModelNode(d, lkConfigure);
       },
       {"\"D\" node is locked", "Failed to restore point: \"\"D\" Node Added\""}},
      {"a deleted node",
       [&] {
         TQZModelNode* d = AddNode("D");
         Point(Unknown(d), IQZAddNodeBackupManager::IID);
         fUnit->WorkFlow()->DeleteItems({Ref<IQZModelNode>(static_cast<IQZModelNode*>(d))}, {});
         return TQZModelLockGuard();
       },
       {"Failed to undo the change: node \"D\" not found",
        "Failed to restore point: \"\"D\" Node Added\""}},
      {"a deleted link",
       [&] {
         // The point is for a move, but the link itself is gone, so the undo has nothing whose
         // ends it could set back.
         Point(Unknown(fLinkAB), IQZMoveLinkBackupManager::IID);
         fUnit->WorkFlow()->ModelLinks()->DeleteItemIntf(fLinkAB->GetUnknownEntry());
         return TQZModelLockGuard();
       },
       {"Failed to undo the change: link \"A.Output - B.Input\" not found", "No link set",
        "Failed to restore point: \"\"A.Output\" - \"B.Input\" Link Moved\""}},
      {"a deleted end of a link",
       [&] {
         // The link is not deleted on its own here. Removing A takes away one end, and the undo
         // can no longer attach the link there.
         Point(Unknown(fLinkAB), IQZDeleteLinkBackupManager::IID);
         fUnit->WorkFlow()->DeleteItems({Ref<IQZModelNode>(static_cast<IQZModelNode*>(Node("A")))},
                                        {});
         return TQZModelLockGuard();
       },
       {"Failed to undo the change: node \"A\" not found", "No node specified",
        "Failed to restore point: \"\"A.Output\" - \"B.Input\" Link Deleted\""}},
      {"a deleted annotation",
       [&] {
         Ref<IQZModelAnnotation> note = fUnit->WorkFlow()->AnnotationsObject()->AddAnnotation();
         // Named so that the error can say which annotation is missing. The caption of the point
         // has no place for the name and stays "Annotation Added".
         dynamic_cast<TQZModelAnnotation*>(note.get())->SetDisplayName("Note");
         Point(note.get(), IQZAddAnnotationBackupManager::IID);
         fUnit->WorkFlow()->DeleteAnnotations({note}, false);
         return TQZModelLockGuard();
       },
       {"Failed to undo the change: annotation \"Note\" not found",
        "Failed to restore point: \"Annotation Added\""}},
      {"a deleted vendor",
       [&] {
         TQZModelComponentVendorItem* item =
             CreateReferringVendor(fUnit, Node("A"), mvPublic, false);
         // With a display name the caption becomes "Derived A" Component Added; the unnamed item
         // in the table of edits gives plain "Component Added".
         item->SetDisplayName("Derived A");
         Point(static_cast<IQZModelComponentVendorItem*>(item), IQZAddVendorBackupManager::IID);
         DeleteReferringVendor(fUnit, item, false, false);
         return TQZModelLockGuard();
       },
       {"Failed to undo the change: vendor \"Derived A\" not found",
        "Failed to restore point: \"\"Derived A\" Component Added\""}},
      {"the node of a configured port deleted",
       [&] {
         TQZModelNode* b = Node("B");
         Ref<IQZModelSocketItem> item = b->GetComponent()->get_InputSockets()->SocketItemAt(0);
         {
           // The lock covers the making of the point and nothing more. It is released before B is
           // deleted, so the undo fails on the missing port and not on a lock.
           TQZModelLockGuard lock = LockModelNode(b, lkConfigure);
           Point(item.get(), IQZConfigureSocketBackupManager::IID);
           lock.Release();
         }
         fUnit->WorkFlow()->DeleteItems({Ref<IQZModelNode>(static_cast<IQZModelNode*>(b))}, {});
         return TQZModelLockGuard();
       },
       {"Failed to undo the change: port \"Input\" not found",
        "Failed to restore point: \"Configured \"Input\" port of \"B\" node\""}},
      {"a node without a component",
       [&] {
         // Made without Initialize, so it has no component. The point for the addition is accepted
         // all the same, and it is the undo that refuses.
         TQZModelNode* d = fUnit->WorkFlow()->ModelNodes()->AddModelNode();
         d->SetName("D");
         d->SetDisplayName("D");
         Point(Unknown(d), IQZAddNodeBackupManager::IID);
         return TQZModelLockGuard();
       },
       {"Failed to undo the change: node \"D\" cannot be restored",
        "Failed to restore point: \"\"D\" Node Added\""}},
      {"a node of that identity made again",
       [&] {
         TQZModelNode* d = AddNode("D");
         Point(Unknown(d), IQZDeleteNodeBackupManager::IID);
         fUnit->WorkFlow()->DeleteItems({Ref<IQZModelNode>(static_cast<IQZModelNode*>(d))}, {});
         // This D has the same name but a fresh GlobalNodeID from AddNode. The undo still counts
         // it as the deleted node and does not put a second one beside it.
         AddNode("D");
         return TQZModelLockGuard();
       },
       {"Failed to undo the change: node \"D\" already exists",
        "Failed to restore point: \"\"D\" Node Deleted\""}},
      {"a package whose variables are gone",
       [&] {
         fPackage->Variables = NewOwned<TQZPackageEditableVariables>();
         // Any object of the package finds it.
         Point(static_cast<IQZConfigPersistEx*>(fUnit),
               IQZConfigurePackageVariablesBackupManager::IID);
         // The point was made while the variables existed; taking them away afterwards leaves the
         // undo without an object to restore into.
         fPackage->Variables = nullptr;
         return TQZModelLockGuard();
       },
       {"Failed to undo the change: variables of package \"Sales\" not found",
        "Failed to restore point: \"\"Sales\" Package Variables Set\""}},
      // The second added link cannot go: the first one, already removed, comes back.
      {"a configuration's added link whose end is locked",
       [&] {
         TQZModelNode* a = Node("A");
         TQZModelNode* c = AddNode("C");
         TQZModelNode* d = AddNode("D");
         {
           TQZModelLockGuard lock = LockModelNode(a, lkConfigure);
           Point(a->GetComponent().get(), IQZConfigureComponentAddLinksBackupManager::IID);
           // The undo has to remove both links. The one to C can go, the one to D cannot, and the
           // module must end with both links, as if nothing had been tried.
           Link(a, c);
           Link(a, d);
         }
         return LockModelNode(d, lkConfigure);
       },
       {"\"D\" node is locked", "Failed to restore point: \"Configured \"A\" Node\""}},
      {"a closed package",
       [&] {
         Ref<IQZModelAnnotation> note = fUnit->WorkFlow()->AnnotationsObject()->AddAnnotation();
         Point(note.get(), IQZAddAnnotationBackupManager::IID);
         // Closes the package while the module and its annotation still exist, so the undo fails
         // on the package before any search for the annotation.
         fPackage->Dispose();
         return TQZModelLockGuard();
       },
       {"The package to which the object belonged was closed",
        "Failed to restore point: \"Annotation Added\""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fUnit = NewUnit();
    TQZModelNode* a = AddNode("A");
    fLinkAB = Link(a, AddNode("B"));
    TQZModelLockGuard held = row.prepare();
    // Saved after the row has spoiled the undo: the failed undo must leave this state, not the one
    // before the row.
    const std::string before = Saved();
    // The history is emptied after each row, so the one point is the row's own, and preparations
    // such as deleting a node must not have made another.
    ASSERT_EQ(fService->get_UndoPointsCount(), 1);
    EXPECT_EQ(testing::Reported([&] { fService->UndoBackupHistory(); }), row.messages);
    held.Release();
    EXPECT_EQ(FirstDifference(Saved(), before), "");
    // A redo point would claim that something had been undone.
    EXPECT_EQ(fService->get_RedoPointsCount(), 0);
    fService->UndoTree()->Clear();
    // A closed package cannot serve the next row. The new one has to be in the scope before the
    // next NewUnit, which lists its module in fPackage.
    if (fPackage->IsDisposed()) {
      fOwnerScope->Remove(static_cast<IQZBackupPackage*>(fPackage.get()));
      fPackage = Make<TTestPackage>();
      fOwnerScope->Add(static_cast<IQZBackupPackage*>(fPackage.get()));
    }
  }
}

// A configuration kind takes only a node whose configuration holds it locked.
TEST_F(BackupManagers, AConfigurationPointNeedsTheNodeLockedForItsConfiguration) {
  TQZModelNode* a = AddNode("A");
  std::vector<std::string> messages =
      testing::Reported([&] { Point(Unknown(a), IQZConfigureNodeBackupManager::IID); });
  // Stops here on an empty list, because front() has no defined result on an empty vector.
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), "\"A\" node is not locked for its configuration");
  EXPECT_EQ(fService->get_UndoPointsCount(), 0);
  // The same call on the same node now succeeds, which shows that the missing lock was the only
  // obstacle.
  TQZModelLockGuard lock = LockModelNode(a, lkConfigure);
  EXPECT_EQ(testing::Reported([&] { Point(Unknown(a), IQZConfigureNodeBackupManager::IID); }),
            std::vector<std::string>{});
  EXPECT_EQ(fService->get_UndoPointsCount(), 1);
}

// A node two supernodes deep is found again by its module and the inner supernode's
// GlobalNodeID.
TEST_F(BackupManagers, ANodeInNestedSupernodesIsRestoredWhereItWas) {
  for (const TGUID& iid : {IQZModelGenericComponentVendor::IID, IQZModelInputComponentVendor::IID,
                           IQZModelOutputComponentVendor::IID})
    fKinds->Vendors[iid] = RegisteredKind(iid);
  // Answers the inner workflow of the new supernode, so calls can be nested: S goes into the
  // module, T into the workflow of S, and X and Y into that of T.
  auto addSupernode = [&](TQZModelWorkFlow* flow, std::string_view name) {
    TQZModelNode* node = flow->ModelNodes()->AddModelNode();
    node->SetName(name);
    node->Initialize(fKinds->Vendors.at(IQZModelGenericComponentVendor::IID).get());
    node->SetVendorGuid(IQZModelGenericComponentVendor::IID);
    node->SetDisplayName(name);
    node->SetGlobalNodeID(NewRandomGuid());
    auto* super = dynamic_cast<TQZModelGenericComponent*>(node->GetComponent().get());
    EXPECT_TRUE(super);
    return super->InnerWorkFlow();
  };
  AddNode("Outside");
  TQZModelWorkFlow* outer = addSupernode(fUnit->WorkFlow(), "S");
  TQZModelWorkFlow* inner = addSupernode(outer, "T");
  TQZModelNode* x = AddNode("X", inner);
  AddNode("Y", inner);
  const std::string before = Saved();
  Point(Unknown(x), IQZDeleteNodeBackupManager::IID);
  inner->DeleteItems({Ref<IQZModelNode>(static_cast<IQZModelNode*>(x))}, {});
  const std::string after = Saved();
  ASSERT_NE(before, after);
  EXPECT_EQ(testing::Reported([&] { fService->UndoBackupHistory(); }), std::vector<std::string>{});
  // The pointer to the inner workflow is still good, because S and T were not touched: only X was
  // deleted, and it must come back in this workflow beside Y.
  EXPECT_TRUE(inner->ModelNodes()->GetItemByName("X"));
  EXPECT_EQ(FirstDifference(Saved(), before), "");
  EXPECT_EQ(testing::Reported([&] { fService->RedoBackupHistory(); }), std::vector<std::string>{});
  EXPECT_EQ(FirstDifference(Saved(), after), "");
}

// A deleted service link comes back among the service links.
TEST_F(BackupManagers, ADeletedServiceLinkComesBackAmongTheServiceLinks) {
  TQZModelNode* a = AddNode("A");
  TQZModelNode* b = AddNode("B");
  TQZModelWorkFlow* flow = fUnit->WorkFlow();
  // Service links live in a collection of their own and join service ports, not the model ports
  // that the Link helper uses.
  TQZModelNodeLink* link = flow->ServiceLinksObject()->AddLinkWithGuid(NewRandomGuid());
  link->SetSourcePort(a->ServiceOutputPorts()->ModelPortAt(0));
  link->SetTargetPort(b->ServiceInputPorts()->ModelPortAt(0));
  // Copied now, since the link object is gone after the deletion and the restored link is a
  // different object with the same GUID.
  const TGUID guid = link->Guid();
  const std::string before = Saved();
  Point(Unknown(link), IQZDeleteLinkBackupManager::IID);
  flow->ServiceLinksObject()->DeleteItemIntf(link->GetUnknownEntry());
  ASSERT_EQ(flow->ServiceLinksObject()->GetCount(), 0);
  EXPECT_EQ(testing::Reported([&] { fService->UndoBackupHistory(); }), std::vector<std::string>{});
  EXPECT_EQ(flow->ServiceLinksObject()->GetCount(), 1);
  // A link restored into the wrong collection would still give one link in total, so both
  // collections are counted.
  EXPECT_EQ(flow->ModelLinks()->GetCount(), 0);
  EXPECT_EQ(dynamic_cast<TQZModelNodeLink*>(flow->ServiceLinksObject()->GetItem(0))->Guid(), guid);
  EXPECT_EQ(FirstDifference(Saved(), before), "");
}

// The derived vendors made from a deleted node refer to the node again once it is restored.
TEST_F(BackupManagers, ARestoredNodeIsTheBaseOfItsDerivedVendorsAgain) {
  // Declared before the factory that keeps a pointer to it, so it is destroyed after the factory.
  // The real factory stands in for the test one here, because the test is about how real vendors
  // find their base again.
  TQZDelayedTaskQueue queue;
  Ref<TQZDerivedModelComponentVendorFactory> factory =
      Make<TQZDerivedModelComponentVendorFactory>(&queue);
  fOwnerScope->Remove(static_cast<IQZDerivedModelComponentVendorFactory*>(fFactory.get()));
  fOwnerScope->Add(static_cast<IQZDerivedModelComponentVendorFactory*>(factory.get()));
  TQZModelNode* a = AddNode("A");
  TQZModelComponentVendorItem* item = CreateReferringVendor(fUnit, a, mvPublic, false);
  ASSERT_TRUE(item);
  ASSERT_EQ(DerivedVendorOf(item)->get_BaseComponent().get(), a->GetComponent().get());
  Point(Unknown(a), IQZDeleteNodeBackupManager::IID);
  // Looks into the manager of the newest point: the vendors derived from A have to be recorded
  // while A still exists, or the undo would not know which ones to attach to the restored node.
  auto* manager = dynamic_cast<TQZDeleteNodeBackupManager*>(
      fService->UndoTree()->Points()->Last()->Manager().get());
  ASSERT_TRUE(manager);
  EXPECT_EQ(manager->DerivedVendors(), std::vector<TGUID>{item->VendorGuid()});
  fUnit->WorkFlow()->DeleteItems({Ref<IQZModelNode>(static_cast<IQZModelNode*>(a))}, {});
  EXPECT_EQ(testing::Reported([&] { fService->UndoBackupHistory(); }), std::vector<std::string>{});
  TQZModelNode* restored = Node("A");
  ASSERT_TRUE(restored);
  // The restored node has a new component, so the vendor answers this one only if the undo has
  // attached it again.
  EXPECT_EQ(DerivedVendorOf(item)->get_BaseComponent().get(), restored->GetComponent().get());
  // The factory and its queue are locals and end with this test, while the scope lives on until
  // TearDown.
  fOwnerScope->Remove(static_cast<IQZDerivedModelComponentVendorFactory*>(factory.get()));
}

// A deleted derived component comes back with what it was derived from: its base node's
// GUID and base configuration while the base node lived, the base vendor (its type's parent)
// when it had none; also when the base node has gone by the time of the undo.
TEST_F(BackupManagers, ADeletedDerivedComponentComesBackWithItsBaseAfterTheBaseNodeHasGone) {
  TQZDelayedTaskQueue queue;
  Ref<TQZDerivedModelComponentVendorFactory> factory =
      Make<TQZDerivedModelComponentVendorFactory>(&queue);
  fOwnerScope->Remove(static_cast<IQZDerivedModelComponentVendorFactory*>(fFactory.get()));
  fOwnerScope->Add(static_cast<IQZDerivedModelComponentVendorFactory*>(factory.get()));
  // The saved bytes of the configuration the vendor derives from, or an empty text when it has
  // none, which lets both rows compare with plain equality.
  auto baseBytes = [](TQZModelComponentVendorItem* item) {
    bool current = true;
    Ref<IQZObjectConfigWrapper> base = DerivedVendorOf(item)->GetBaseConfiguration(current);
    return base ? testing::SaveObjectBytes(base.As<IQZConfigPersistEx>().get(), false)
                : std::string();
  };
  // The GUID of the parent of the vendor's type, or an empty text without a parent. It shows
  // whether a restored vendor has the type ancestry it had before.
  auto parentOf = [](TQZModelComponentVendorItem* item) {
    Ref<IQZInterfaceInfo> info =
        item->Vendor().As<IQZModelComponentVendorInfo>().As<IQZInterfaceInfo>();
    Ref<IQZInterfaceInfo> parent = info ? info->get_Parent() : nullptr;
    return parent ? GuidToString(parent->get_Guid()) : std::string();
  };
  auto deleteNode = [this](TQZModelNode* node) {
    fUnit->WorkFlow()->DeleteItems({Ref<IQZModelNode>(static_cast<IQZModelNode*>(node))}, {});
  };
  const std::string kindGuid = GuidToString(
      Ref<IQZModelComponentVendor>(PassKind()).As<IQZModelComponentVendorInfo>()->get_Guid());
  struct Row {
    const char* name;
    bool baseGoneFirst;  // the base node goes before the component is deleted, else after
  };
  for (const Row row : {Row{"the base node gone after the deletion", false},
                        Row{"the base node gone before the deletion", true}}) {
    SCOPED_TRACE(row.name);
    fUnit = NewUnit();
    TQZModelNode* a = AddNode("A");
    {
      Ref<IQZModelSocketItem> out = a->GetComponent()->get_OutputSockets()->SocketItemAt(0);
      // Renamed before the component is derived, so the base configuration differs from that of a
      // fresh node. At the end, an output called "Renamed" on a new node proves that the recorded
      // configuration was used, since the plain kind would give "Output".
      dynamic_cast<TQZCustomCollectionItem*>(out.get())->SetDisplayName("Renamed");
    }
    TQZModelComponentVendorItem* item = CreateReferringVendor(fUnit, a, mvPublic, false);
    ASSERT_TRUE(item);
    item->SetDisplayName("Derived A");
    DerivedVendorOf(item)->set_Targets(3);  // execute nodes and derived nodes
    const TGUID vendorGuid = item->VendorGuid();
    const std::string base = baseBytes(item);
    ASSERT_NE(base, "");
    EXPECT_EQ(parentOf(item), kindGuid);
    if (row.baseGoneFirst) deleteNode(a);
    const std::string before = Saved();
    Point(static_cast<IQZModelComponentVendorItem*>(item), IQZDeleteVendorBackupManager::IID);
    auto* manager = dynamic_cast<TQZDeleteVendorBackupManager*>(
        fService->UndoTree()->Points()->Last()->Manager().get());
    ASSERT_TRUE(manager);
    // The manager records one origin or the other. With A alive it has A's GUID and an all-zero
    // parent; with A gone the node GUID is all zero and the parent is the kind's own GUID.
    EXPECT_EQ(manager->BaseNodeGuid() == TGUID{}, row.baseGoneFirst);
    EXPECT_EQ(GuidToString(manager->ParentGuid()), row.baseGoneFirst ? kindGuid : GuidToString({}));
    ASSERT_TRUE(manager->BaseConfiguration() || row.baseGoneFirst);
    if (!row.baseGoneFirst) {
      EXPECT_EQ(testing::SaveObjectBytes(
                    manager->BaseConfiguration().As<IQZConfigPersistEx>().get(), false),
                base);
    }
    DeleteReferringVendor(fUnit, item, false, false);
    // Removes A after the component and before the undo, so that the undo has just the recorded
    // base configuration to work from.
    if (!row.baseGoneFirst) deleteNode(Node("A"));
    EXPECT_EQ(testing::Reported([&] { fService->UndoBackupHistory(); }),
              std::vector<std::string>{});
    TQZModelComponentVendorItem* back = fUnit->FindItemByVendorGuid(vendorGuid);
    ASSERT_TRUE(back);
    ASSERT_TRUE(DerivedVendorOf(back));
    EXPECT_EQ(baseBytes(back), base) << "its base configuration";
    EXPECT_EQ(parentOf(back), kindGuid) << "its type's parent";
    // In the other row the earlier save still contained A, which has been deleted since, so the
    // whole modules cannot be equal there.
    if (row.baseGoneFirst) {
      EXPECT_EQ(FirstDifference(Saved(), before), "");
    }
    // A node made from the component that came back is made of the base configuration.
    TQZModelNode* d = fUnit->WorkFlow()->ModelNodes()->AddModelNode();
    d->SetName("D");
    d->Initialize(back->Vendor().get());
    ASSERT_TRUE(d->GetComponent());
    EXPECT_EQ(d->GetComponent()->get_OutputSockets()->SocketItemAt(0)->get_DisplayName(),
              "Renamed");
    // D is made from the component that the redo is about to delete, so it goes first, and without
    // a point that would disturb the history.
    fUnit->WorkFlow()->DeleteItems({Ref<IQZModelNode>(static_cast<IQZModelNode*>(d))}, {});
    EXPECT_EQ(testing::Reported([&] { fService->RedoBackupHistory(); }),
              std::vector<std::string>{});
    EXPECT_FALSE(fUnit->FindItemByVendorGuid(vendorGuid)) << "deleted again";
    fService->UndoTree()->Clear();
  }
  fOwnerScope->Remove(static_cast<IQZDerivedModelComponentVendorFactory*>(factory.get()));
}

// Composing records the supernode, expanding its inner nodes; an expansion whose nodes are no
// longer in the module is not composed again.
TEST_F(BackupManagers, SupernodeKindsRecordTheirNodesAndRefuseWhatIsGone) {
  fKinds->Vendors[IQZModelGenericComponentVendor::IID] =
      RegisteredKind(IQZModelGenericComponentVendor::IID);
  TQZModelNode* plain = AddNode("Plain");
  // The compose kind checks its object: a plain node is refused with one message, and no point
  // enters the history.
  EXPECT_EQ(testing::Reported([&] {
              Point(Unknown(plain), IQZComposeGenericModelBackupManager::IID);
            }).size(),
            1u);
  EXPECT_EQ(fService->get_UndoPointsCount(), 0) << "a node that is no supernode";
  TQZModelNode* s = fUnit->WorkFlow()->ModelNodes()->AddModelNode();
  s->SetName("S");
  s->Initialize(fKinds->Vendors.at(IQZModelGenericComponentVendor::IID).get());
  s->SetDisplayName("S");
  auto* super = dynamic_cast<TQZModelGenericComponent*>(s->GetComponent().get());
  ASSERT_TRUE(super);
  AddNode("X", super->InnerWorkFlow());
  AddNode("Y", super->InnerWorkFlow());
  // Makes the point without carrying out the expansion. This gives an undo whose recorded inner
  // nodes are not in the module's workflow, which is the refusal being tested.
  Point(Unknown(s), IQZExplodeGenericModelBackupManager::IID);
  ASSERT_EQ(fService->get_UndoPointsCount(), 1);
  EXPECT_EQ(TopCaption(), "Expanded \"S\" supernode");
  auto* manager = dynamic_cast<TQZExplodeGenericModelBackupManager*>(
      fService->UndoTree()->Points()->Last()->Manager().get());
  ASSERT_TRUE(manager);
  EXPECT_EQ(manager->InnerNodes().size(), 2u);
  const std::string before = Saved();
  // X and Y are still inside S: nothing to compose.
  EXPECT_EQ(testing::Reported([&] { fService->UndoBackupHistory(); }),
            (std::vector<std::string>{"Failed to undo the change: node \"X\" not found",
                                      "No node specified",
                                      "Failed to restore point: \"Expanded \"S\" supernode\""}));
  EXPECT_EQ(FirstDifference(Saved(), before), "");
  Point(Unknown(s), IQZComposeGenericModelBackupManager::IID);
  EXPECT_EQ(TopCaption(), "Nodes Composed in \"S\" Supernode");
}

// Undoing a configuration of a supernode's component that added an input port takes the port
// away again: from the component, from its node and from the inner node mirroring it; the redo
// brings it back on all three.
TEST_F(BackupManagers, UndoingASupernodesNewInputPortTakesItAwayOutsideAndInside) {
  for (const TGUID& iid : {IQZModelGenericComponentVendor::IID, IQZModelInputComponentVendor::IID,
                           IQZModelOutputComponentVendor::IID})
    fKinds->Vendors[iid] = RegisteredKind(iid);
  TQZModelNode* s = fUnit->WorkFlow()->ModelNodes()->AddModelNode();
  s->SetName("S");
  s->Initialize(fKinds->Vendors.at(IQZModelGenericComponentVendor::IID).get());
  s->SetDisplayName("S");
  auto* super = dynamic_cast<TQZModelGenericComponent*>(s->GetComponent().get());
  ASSERT_TRUE(super);
  // Counts the same port in three places: on the supernode, in its component and on the inner
  // input node, where an input appears as an output. -1 stands for a missing inner node, so that
  // case cannot be taken for a node with no ports.
  auto counts = [&] {
    TQZModelNode* in = super->InnerWorkFlow()->InputNode();
    return std::vector<int32_t>{s->ModelInputPorts()->GetCount(),
                                super->get_InputSockets()->get_Count(),
                                in ? in->ModelOutputPorts()->GetCount() : -1};
  };
  const std::vector<int32_t> before = counts();
  const std::string saved = Saved();
  {
    TQZModelLockGuard lock = LockModelNode(s, lkConfigure);
    Point(s->GetComponent().get(), IQZConfigureComponentBackupManager::IID);
    // The new input needs a kind of socket, which is set together with its name before Apply. The
    // counts afterwards show that the port has reached the supernode and its inner node.
    Ref<IQZModelInputSocketDefVendor> kind;
    ModelInputSocketDefVendorsLocator()->GetObject(IQZInputDataSourceSocketDefVendor::IID, kind);
    TQZModelGenericInputSocketItem* item = super->Inputs()->AddGenericInputItem();
    item->SetItemName("B");
    item->SetSocketDefVendor(kind.get());
    super->Apply();
  }
  ASSERT_EQ(fService->get_UndoPointsCount(), 1);
  const std::vector<int32_t> after = counts();
  // Each of the three counts must grow by exactly one. If the inner node were left out, the later
  // comparison after the undo would prove nothing about it.
  ASSERT_EQ(after, (std::vector<int32_t>{before[0] + 1, before[1] + 1, before[2] + 1}));
  const std::string changed = Saved();
  EXPECT_EQ(testing::Reported([&] { fService->UndoBackupHistory(); }), std::vector<std::string>{});
  EXPECT_EQ(counts(), before);
  EXPECT_EQ(FirstDifference(Saved(), saved), "");
  EXPECT_EQ(testing::Reported([&] { fService->RedoBackupHistory(); }), std::vector<std::string>{});
  EXPECT_EQ(counts(), after);
  EXPECT_EQ(FirstDifference(Saved(), changed), "");
}

// A configuration that deleted links is undone as far as it can be: the component and the links
// that can come back do, a link whose other end is gone is reported, and the redo point holds
// what was done, so the redo gives the configured state again.
TEST_F(BackupManagers, UndoingAConfigurationThatDeletedLinksKeepsARedoPointForWhatCameBack) {
  TQZModelNode* a = AddNode("A");
  TQZModelNode* b = AddNode("B");
  TQZModelNode* c = AddNode("C");
  TQZModelNodeLink* ab = Link(a, b);
  TQZModelNodeLink* ac = Link(a, c);
  const TGUID abGuid = ab->Guid();
  {
    TQZModelLockGuard lock = LockModelNode(a, lkConfigure);
    Point(a->GetComponent().get(), IQZConfigureComponentDeleteLinksBackupManager::IID);
    Ref<IQZModelSocketItem> item = a->GetComponent()->get_OutputSockets()->SocketItemAt(0);
    dynamic_cast<TQZCustomCollectionItem*>(item.get())->SetDisplayName("Renamed");
    fUnit->WorkFlow()->ModelLinks()->DeleteItemIntf(ab->GetUnknownEntry());
    fUnit->WorkFlow()->ModelLinks()->DeleteItemIntf(ac->GetUnknownEntry());
  }
  // C goes after the configuration and without a point. The undo therefore finds two links to
  // bring back, of which the one from A to C has lost its end.
  fUnit->WorkFlow()->DeleteItems({Ref<IQZModelNode>(static_cast<IQZModelNode*>(c))}, {});
  const std::string configured = Saved();
  const std::vector<std::string> messages =
      testing::Reported([&] { fService->UndoBackupHistory(); });
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), "Failed to undo the change: node \"C\" not found");
  EXPECT_EQ(a->GetComponent()->get_OutputSockets()->SocketItemAt(0)->get_DisplayName(), "Output");
  // Of the two deleted links one can return, so the count is 1 and its GUID is that of the link
  // from A to B.
  ASSERT_EQ(fUnit->WorkFlow()->ModelLinks()->GetCount(), 1);
  EXPECT_EQ(fUnit->WorkFlow()->ModelLinks()->ModelLinkAt(0)->Guid(), abGuid) << "the link to B";
  // Here a partly failed undo does leave a redo point, unlike the undos that change nothing. The
  // redo renames the output and removes the link to B again, which is the state saved in
  // configured.
  ASSERT_EQ(fService->get_RedoPointsCount(), 1);
  EXPECT_EQ(testing::Reported([&] { fService->RedoBackupHistory(); }), std::vector<std::string>{});
  EXPECT_EQ(FirstDifference(Saved(), configured), "");
}

// A node or port without a display name gives each kind's caption without a name.
TEST_F(BackupManagers, AnUnnamedObjectGivesTheCaptionWithoutAName) {
  // The display name falls back on the name: both are empty.
  TQZModelNode* a = AddNode("A");
  a->SetName("");
  a->SetDisplayName("");
  Ref<IQZModelSocketItem> item = a->GetComponent()->get_InputSockets()->SocketItemAt(0);
  // These references keep the three objects alive for the table, whose rows store plain pointers.
  Ref<IQZConfigPersistEx> component = a->GetComponent().As<IQZConfigPersistEx>();
  Ref<IQZConfigPersistEx> port = Ref<IUnknown>(item.get()).As<IQZConfigPersistEx>();
  Ref<IQZConfigPersistEx> node = Ref<IUnknown>(Unknown(a)).As<IQZConfigPersistEx>();
  struct Row {
    TQZBackupManagerClass Kind;
    IQZConfigPersistEx* Object;
    const char* Caption;
  };
  using C = TQZBackupManagerClass;
  const Row rows[] = {
      {C::Of<TQZConfigureNodeBackupManager>(), node.get(), "Node Configured"},
      {C::Of<TQZConfigureComponentBackupManager>(), component.get(), "Node Configured"},
      {C::Of<TQZConfigureComponentDeleteLinksBackupManager>(), component.get(), "Node Configured"},
      {C::Of<TQZConfigureComponentAddLinksBackupManager>(), component.get(), "Node Configured"},
      {C::Of<TQZConfigureSocketBackupManager>(), port.get(), "Node Port Configured"},
      {C::Of<TQZAddNodeBackupManager>(), node.get(), "Node Added"},
      {C::Of<TQZDeleteNodeBackupManager>(), node.get(), "Node Deleted"},
  };
  for (const Row& row : rows) {
    // The manager is created but not initialised: the default caption is worked out from the
    // object alone, so neither a lock nor a snapshot is needed.
    Ref<TQZCustomBackupManager> manager = row.Kind.Create();
    SCOPED_TRACE(row.Kind.Class->Name);
    EXPECT_EQ(manager->GetDefaultCaption(row.Object), row.Caption);
  }
  // A named node with an unnamed port: the port's caption cannot name it either.
  a->SetName("A");
  a->SetDisplayName("A");
  dynamic_cast<TQZNamedGuidedCollectionItem*>(item.get())->SetName("");
  dynamic_cast<TQZCustomCollectionItem*>(item.get())->SetDisplayName("");
  EXPECT_EQ(C::Of<TQZConfigureSocketBackupManager>().Create()->GetDefaultCaption(port.get()),
            "Node Port Configured");
  // The component kinds take their caption from the node, so the empty port name does not affect
  // them, and the node's new name appears.
  EXPECT_EQ(
      C::Of<TQZConfigureComponentBackupManager>().Create()->GetDefaultCaption(component.get()),
      "Configured \"A\" Node");
}

// A component restored only when it changed: an equal state is not loaded again.
TEST_F(BackupManagers, AnUnchangedComponentIsNotLoadedAgain) {
  TQZModelNode* a = AddNode("A");
  TQZModelLockGuard lock = LockModelNode(a, lkConfigure);
  Ref<IQZConfigPersistEx> component = a->GetComponent().As<IQZConfigPersistEx>();
  Ref<TQZConfigureComponentBackupManager> manager = Make<TQZConfigureComponentBackupManager>();
  ASSERT_TRUE(manager->Init(component.get()));
  EXPECT_EQ(manager->GetCaption(component.get()), "Configured \"A\" Node");
  // With true the snapshot is loaded only if the component differs from it, and the answer tells
  // whether it was loaded. Nothing has changed yet, so the answer is false; after the rename below
  // it is true and the output is called "Output" again.
  EXPECT_FALSE(manager->RestoreSnapshot(component.get(), true));
  Ref<IQZModelSocketItem> item = a->GetComponent()->get_OutputSockets()->SocketItemAt(0);
  dynamic_cast<TQZCustomCollectionItem*>(item.get())->SetDisplayName("Renamed");
  EXPECT_TRUE(manager->RestoreSnapshot(component.get(), true));
  EXPECT_EQ(a->GetComponent()->get_OutputSockets()->SocketItemAt(0)->get_DisplayName(), "Output");
  // The component equals the snapshot again at this point, so the comparison would skip it; false
  // leaves the comparison out and loads it anyway.
  EXPECT_TRUE(manager->RestoreSnapshot(component.get(), false)) << "unconditionally";
  // This manager was made directly and belongs to no undo tree, so the test ends its use itself.
  manager->Dispose();
}

// The nodes made from a deleted vendor item get its vendor back when the item is restored, as
// far as the item's visibility reaches: a private item's users in the module's own workflow,
// not those inside its supernodes.
TEST_F(BackupManagers, ARestoredVendorItemIsGivenBackToTheNodesMadeFromIt) {
  fKinds->Vendors[IQZModelGenericComponentVendor::IID] =
      RegisteredKind(IQZModelGenericComponentVendor::IID);
  for (const TQZMemberVisibility visibility : {mvPrivate, mvProtected}) {
    SCOPED_TRACE(static_cast<int>(visibility));
    fUnit = NewUnit();
    const TVendorUsers made = AddVendorUsedInsideAndOut(visibility);
    ASSERT_TRUE(made.Item);
    ASSERT_TRUE(made.Vendor);
    TQZModelComponentVendorItem* item = made.Item;
    testing::TTestDerivedVendor* vendor = made.Vendor;
    const std::vector<TQZModelNode*>& users = made.Users;
    Point(static_cast<IQZModelComponentVendorItem*>(item), IQZDeleteVendorBackupManager::IID);
    ASSERT_EQ(TopCaption(), "Component Deleted");
    DeleteReferringVendor(fUnit, item, false, false);
    // Emptied after the point was made. The undo cannot find the users through this list any more
    // and has to use what the point recorded.
    vendor->DerivedNodes.clear();
    for (TQZModelNode* d : users) {
      // Takes the vendor from the node, which drops its status below inactive. Reaching that
      // status again is the sign that the undo gave the vendor back.
      d->ReleaseVendor();
      ASSERT_LT(d->Status(), mnsInactive);
    }
    EXPECT_EQ(testing::Reported([&] { fService->UndoBackupHistory(); }),
              std::vector<std::string>{});
    EXPECT_GE(users[0]->Status(), mnsInactive) << "in the module's workflow";
    // With mvPrivate the left side must be false and with mvProtected true, so the check covers
    // both directions: the inner node is given its vendor, or left alone.
    EXPECT_EQ(users[1]->Status() >= mnsInactive, visibility == mvProtected) << "in a supernode";
    fService->UndoTree()->Clear();
    fService->RedoTree()->Clear();
  }
}

// The users of a vendor are recorded as far as its visibility reaches: a private vendor's in
// the module's own workflow, a protected one's also inside its supernodes, a published one's
// nowhere (nothing of the module uses it).
TEST_F(BackupManagers, TheUsersOfAVendorAreRecordedInTheScopeOfItsVisibility) {
  fKinds->Vendors[IQZModelGenericComponentVendor::IID] =
      RegisteredKind(IQZModelGenericComponentVendor::IID);
  const TVendorUsers made = AddVendorUsedInsideAndOut(mvPrivate);
  ASSERT_TRUE(made.Item);
  ASSERT_TRUE(made.Vendor);
  TQZModelComponentVendorItem* item = made.Item;
  testing::TTestDerivedVendor* vendor = made.Vendor;
  std::vector<TGUID> users;
  for (TQZModelNode* d : made.Users) users.push_back(d->GetGlobalNodeID());
  struct TCase {
    TQZMemberVisibility Visibility;
    std::vector<TGUID> Recorded;
  };
  // The visibility is passed to Record by each case, so one private item serves all three. The
  // expected lists are the outer node, both nodes, and none.
  for (const TCase& c :
       {TCase{mvPrivate, {users[0]}}, TCase{mvProtected, users}, TCase{mvPublished, {}}}) {
    SCOPED_TRACE(static_cast<int>(c.Visibility));
    TQZBackupVendorUsers recorded;
    recorded.Record(DerivedVendorOf(item).get(), fUnit, c.Visibility);
    EXPECT_EQ(recorded.Nodes, c.Recorded);
    EXPECT_TRUE(recorded.Packages.empty()) << "only a public vendor keeps packages";
  }
  // The list refers to nodes of the module, so it is emptied before TearDown takes the module
  // down.
  vendor->DerivedNodes.clear();
}

// Restoring a configuration deactivates an active node first (it runs again from the restored
// configuration); an undo that changes nothing leaves it active.
TEST_F(BackupManagers, ARestoredConfigurationDeactivatesTheNode) {
  TQZProgressTrackerOptions options;
  options.ManualNotifier = true;
  auto tracker = NewOwned<TQZProgressTracker>(options);
  // Activating the workflow needs a progress tracker, which the fixture does not supply. It is a
  // local of this test and is taken out of the scope at the end for that reason.
  fOwnerScope->Add(static_cast<IQZProgressTracker*>(tracker.get()));
  TQZModelNode* a = AddNode("A");
  // The pass without a change comes first and must leave the node active. The second pass renames
  // the output, so the undo really loads the component and the node has to be stopped.
  for (const bool change : {false, true}) {
    SCOPED_TRACE(change);
    // Synchronous, so the status can be checked on the next line without waiting.
    fUnit->WorkFlow()->ActivateAll(pmExecute, namSynchronous);
    ASSERT_EQ(a->Status(), mnsActive);
    {
      TQZModelLockGuard lock = LockModelNode(a, lkConfigure);
      Point(a->GetComponent().get(), IQZConfigureComponentBackupManager::IID);
      if (change) {
        Ref<IQZModelSocketItem> item = a->GetComponent()->get_OutputSockets()->SocketItemAt(0);
        dynamic_cast<TQZCustomCollectionItem*>(item.get())->SetDisplayName("Renamed");
      }
    }
    // Activates once more after the configuration, whatever that did to the status, so that a node
    // found inactive later was stopped by the undo.
    fUnit->WorkFlow()->ActivateAll(pmExecute, namSynchronous);
    ASSERT_EQ(a->Status(), mnsActive) << "active when the undo comes";
    EXPECT_EQ(testing::Reported([&] { fService->UndoBackupHistory(); }),
              std::vector<std::string>{});
    EXPECT_EQ(a->Status() == mnsActive, !change);
    EXPECT_EQ(a->GetComponent()->get_OutputSockets()->SocketItemAt(0)->get_DisplayName(), "Output");
  }
  fOwnerScope->Remove(static_cast<IQZProgressTracker*>(tracker.get()));
}

// Composing is undone by expanding and redone by composing again, and the other way round.
// Composing is undone by expanding and redone by composing again. The expansion puts the
// nodes back (with their identities) after the others.
TEST_F(BackupManagers, ComposingAndExpandingUndoEachOther) {
  for (const TGUID& iid : {IQZModelGenericComponentVendor::IID, IQZModelInputComponentVendor::IID,
                           IQZModelOutputComponentVendor::IID})
    fKinds->Vendors[iid] = RegisteredKind(iid);
  TQZModelNode* a = AddNode("A");
  TQZModelNode* b = AddNode("B");
  AddNode("C");
  Link(a, b);
  const TGUID guidA = a->Guid();
  auto names = [&] {
    std::vector<std::string> out;
    for (int32_t i = 0; i < fUnit->WorkFlow()->ModelNodes()->GetCount(); ++i)
      out.push_back(fUnit->WorkFlow()->ModelNodes()->ModelNodeAt(i)->GetDisplayName());
    // Sorted, because an expansion puts the nodes back behind the others: the workflow may list C,
    // A, B, and the comparison is about which nodes are there.
    std::sort(out.begin(), out.end());
    return out;
  };
  Ref<IQZModelNode> super;
  EXPECT_EQ(testing::Reported([&] {
              super = fUnit->WorkFlow()->ComposeGenericModel(
                  {Ref<IQZModelNode>(static_cast<IQZModelNode*>(a)),
                   Ref<IQZModelNode>(static_cast<IQZModelNode*>(b))},
                  {}, true);
            }),
            std::vector<std::string>{});
  ASSERT_TRUE(super);
  // Read before the undo, which removes the supernode again.
  const std::string name = super->get_DisplayName();
  EXPECT_EQ(TopCaption(), "Nodes Composed in \"" + name + "\" Supernode");
  EXPECT_EQ(names(), (std::vector<std::string>{"C", name}));
  EXPECT_EQ(testing::Reported([&] { fService->UndoBackupHistory(); }), std::vector<std::string>{});
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "C"})) << "expanded";
  EXPECT_TRUE(fUnit->WorkFlow()->FindNodeByGuid(guidA)) << "A keeps its identity";
  EXPECT_EQ(fUnit->WorkFlow()->ModelLinks()->GetCount(), 1) << "A → B again";
  EXPECT_EQ(testing::Reported([&] { fService->RedoBackupHistory(); }), std::vector<std::string>{});
  // Two entries: C and the supernode made by the redo.
  EXPECT_EQ(names().size(), 2u) << "composed again";
  EXPECT_EQ(testing::Reported([&] { fService->UndoBackupHistory(); }), std::vector<std::string>{});
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "C"}));
}

// A composition whose ports could not all be made keeps its supernode and raises what failed;
// its undo point is made before the errors are raised, so the composition that stays can be
// undone (and redone). Inside a caller's block the errors go there and the point is made alike.
TEST_F(BackupManagers, ACompositionThatRaisesStillLeavesItsUndoPoint) {
  for (const TGUID& iid : {IQZModelGenericComponentVendor::IID, IQZModelInputComponentVendor::IID,
                           IQZModelOutputComponentVendor::IID})
    fKinds->Vendors[iid] = RegisteredKind(iid);
  for (const bool callersBlock : {false, true}) {
    SCOPED_TRACE(callersBlock);
    fUnit = NewUnit();
    TQZModelNode* a = AddNode("A");
    TQZModelNode* b = AddNode("B");
    AddNode("C");
    Link(a, b);
    const int32_t points = fService->get_UndoPointsCount();
    // The test kind's port has no supernode port kind: B's input cannot pass the border.
    std::vector<std::string> queued;
    Ref<IQZModelNode> s;
    auto compose = [&] {
      s = fUnit->WorkFlow()->ComposeGenericModel({Ref<IQZModelNode>(static_cast<IQZModelNode*>(b))},
                                                 {}, true);
    };
    if (callersBlock) {
      // The caller's block takes the errors: the supernode is answered.
      queued = testing::Reported(compose);
      EXPECT_TRUE(s);
    } else {
      // Without a block of the caller the errors arrive as an exception. The assignment to s does
      // not take place then, which is why the supernode is searched for in the workflow further
      // down.
      queued = testing::ErrorItemsOf<Exception>(compose);
    }
    ASSERT_FALSE(queued.empty());
    EXPECT_NE(
        std::find(queued.begin(), queued.end(), "Failed to create input port for \"Input\" port"),
        queued.end())
        << ::testing::PrintToString(queued);
    TQZModelNode* made = nullptr;
    for (int32_t i = 0; i < fUnit->WorkFlow()->ModelNodes()->GetCount(); ++i)
      if (dynamic_cast<TQZModelGenericComponent*>(
              fUnit->WorkFlow()->ModelNodes()->ModelNodeAt(i)->GetComponent().get()))
        made = fUnit->WorkFlow()->ModelNodes()->ModelNodeAt(i);
    ASSERT_TRUE(made) << "the supernode stays";
    // The point exists although the call reported errors, or raised them, depending on the pass.
    ASSERT_EQ(fService->get_UndoPointsCount(), points + 1);
    EXPECT_EQ(TopCaption(), "Nodes Composed in \"" + made->GetDisplayName() + "\" Supernode");
    EXPECT_EQ(testing::Reported([&] { fService->UndoBackupHistory(); }),
              std::vector<std::string>{});
    EXPECT_TRUE(Node("B")) << "B is back in the workflow";
    // A, B and C. A supernode left behind by the undo would make it four.
    EXPECT_EQ(fUnit->WorkFlow()->ModelNodes()->GetCount(), 3) << "the supernode is gone";
    fService->UndoTree()->Clear();
    fService->RedoTree()->Clear();
  }
}

// Follows one derived component through an expansion and its undo: the vendor lets go of the
// supernode's component, and the component found under the same GUID afterwards is based on the
// supernode that the undo has composed.
TEST_F(BackupManagers, ExpandingReleasesTheComponentsMadeFromTheSupernodeAndItsUndoBringsThemBack) {
  for (const TGUID& iid : {IQZModelGenericComponentVendor::IID, IQZModelInputComponentVendor::IID,
                           IQZModelOutputComponentVendor::IID})
    fKinds->Vendors[iid] = RegisteredKind(iid);
  TQZModelNode* a = AddNode("A");
  TQZModelNode* b = AddNode("B");
  Link(a, b);
  Ref<IQZModelNode> super =
      fUnit->WorkFlow()->ComposeGenericModel({Ref<IQZModelNode>(static_cast<IQZModelNode*>(a)),
                                              Ref<IQZModelNode>(static_cast<IQZModelNode*>(b))},
                                             {}, false);
  ASSERT_TRUE(super);
  TQZModelNode* s = dynamic_cast<TQZModelNode*>(super.get());
  // Switched on before the component is derived, because the plain test vendor does not change its
  // base when told to.
  fFactory->Rebinding = true;
  TQZModelComponentVendorItem* item = CreateReferringVendor(fUnit, s, mvPublic, false);
  ASSERT_TRUE(item);
  const TGUID vendorGuid = item->VendorGuid();
  Ref<IQZDerivedModelComponentVendor> vendor = DerivedVendorOf(item);
  ASSERT_TRUE(vendor);
  ASSERT_TRUE(SameInterfaceInstance(vendor->get_BaseComponent().get(), s->GetComponent().get()));

  EXPECT_EQ(testing::Reported([&] { fUnit->WorkFlow()->ExplodeGenericModel(super.get(), true); }),
            std::vector<std::string>{});
  EXPECT_FALSE(vendor->get_BaseComponent()) << "released before the supernode went";

  EXPECT_EQ(testing::Reported([&] { fService->UndoBackupHistory(); }), std::vector<std::string>{});
  TQZModelComponentVendorItem* back = fUnit->FindItemByVendorGuid(vendorGuid);
  ASSERT_TRUE(back) << "the component made from the supernode is back";
  // The supernode made by the undo is a new object, so it is searched for by its kind; the pointer
  // s belongs to the one that was expanded.
  TQZModelNode* again = nullptr;
  for (int32_t i = 0; i < fUnit->WorkFlow()->ModelNodes()->GetCount(); ++i)
    if (TQZModelNode* n = fUnit->WorkFlow()->ModelNodes()->ModelNodeAt(i);
        n->Vendor() && n->Vendor().As<IQZModelGenericComponentVendor>())
      again = n;
  ASSERT_TRUE(again);
  ASSERT_TRUE(DerivedVendorOf(back));
  EXPECT_TRUE(SameInterfaceInstance(DerivedVendorOf(back)->get_BaseComponent().get(),
                                    again->GetComponent().get()))
      << "on the supernode made again";
}

// Copying, moving, composing and expanding, one after the other: each undo gives back the
// saved modules as they were before the step, each redo as they were after it.
TEST_F(BackupManagers, CopyMoveComposeAndExpandAreUndoneAndRedoneToTheSavedModules) {
  for (const TGUID& iid : {IQZModelGenericComponentVendor::IID, IQZModelInputComponentVendor::IID,
                           IQZModelOutputComponentVendor::IID})
    fKinds->Vendors[iid] = RegisteredKind(iid);
  TQZModelUnit* first = fUnit;
  TQZModelUnit* second = NewUnit();
  TQZModelNode* a = AddNode("A");
  TQZModelNode* b = AddNode("B");
  TQZModelNode* c = AddNode("C");
  Link(a, b);
  Link(b, c);
  fUnit->WorkFlow()->AnnotationsObject()->AddAnnotation();
  auto* views = dynamic_cast<TQZModelViews*>(first->Views());
  TQZModelNode* table = AddNode("Table", views);
  // A visualiser fed by A, so that copying and moving A also concerns a link that crosses from the
  // workflow into the views.
  TQZModelViewLink* shows = views->ViewLinks()->AddViewLink();
  shows->SetSourcePort(a->ModelOutputPorts()->ModelPortAt(0));
  shows->SetTargetPort(table->ModelInputPorts()->ModelPortAt(0));
  // Both modules in one text, because the move changes the two at once and a single point has to
  // restore both.
  auto saved = [&] {
    return testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(first), false) + "\n--\n" +
           testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(second), false);
  };
  auto nodes = [&](std::initializer_list<std::string_view> names) {
    std::vector<Ref<IQZModelNode>> list;
    for (std::string_view name : names) {
      TQZModelNode* node = Node(name);
      EXPECT_TRUE(node) << name;
      if (node) list.emplace_back(static_cast<IQZModelNode*>(node));
    }
    return list;
  };
  auto supernode = [&]() -> Ref<IQZModelNode> {
    for (int32_t i = 0; i < first->WorkFlow()->ModelNodes()->GetCount(); ++i) {
      TQZModelNode* node = first->WorkFlow()->ModelNodes()->ModelNodeAt(i);
      if (dynamic_cast<TQZModelGenericComponent*>(node->GetComponent().get()))
        return Ref<IQZModelNode>(static_cast<IQZModelNode*>(node));
    }
    return nullptr;
  };
  // The target's workflow is asked for the utilities and is told the source. Passing the same
  // module twice gives a copy within it.
  auto utils = [](TQZModelUnit* from, TQZModelUnit* to) {
    return to->WorkFlow()->GetModelItemsCopyUtils(static_cast<IQZModelWorkFlow*>(from->WorkFlow()));
  };
  struct TStep {
    const char* Name;
    std::function<void()> Edit;
  };
  const TStep steps[] = {
      {"copy A and B within the module",
       [&] {
         utils(first, first)->CopyItems(nodes({"A", "B"}), {}, true);
       }},
      {"move A and B into the other module",
       [&] {
         // The move takes two of the five nodes that the copy left in the first module, and three
         // remain for the next step.
         utils(first, second)->MoveItems(nodes({"A", "B"}), {}, true);
       }},
      {"compose C and the copies",
       [&] {
         std::vector<Ref<IQZModelNode>> selection;
         for (int32_t i = 0; i < first->WorkFlow()->ModelNodes()->GetCount(); ++i)
           selection.emplace_back(
               static_cast<IQZModelNode*>(first->WorkFlow()->ModelNodes()->ModelNodeAt(i)));
         // C and the two copies. Another number would mean that an earlier step had left the
         // module in a different state, and the composition would test something else.
         ASSERT_EQ(selection.size(), 3u);
         ASSERT_TRUE(first->WorkFlow()->ComposeGenericModel(selection, {}, true));
       }},
      {"expand the supernode",
       [&] {
         Ref<IQZModelNode> super = supernode();
         ASSERT_TRUE(super);
         first->WorkFlow()->ExplodeGenericModel(super.get(), true);
       }},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Name);
    const std::string before = saved();
    const int32_t points = fService->get_UndoPointsCount();
    EXPECT_EQ(testing::Reported(step.Edit), std::vector<std::string>{});
    const std::string after = saved();
    ASSERT_NE(before, after);
    ASSERT_EQ(fService->get_UndoPointsCount(), points + 1);
    EXPECT_EQ(testing::Reported([&] { fService->UndoBackupHistory(); }),
              std::vector<std::string>{});
    EXPECT_EQ(FirstDifference(saved(), before), "") << "undo";
    EXPECT_EQ(testing::Reported([&] { fService->RedoBackupHistory(); }),
              std::vector<std::string>{});
    EXPECT_EQ(FirstDifference(saved(), after), "") << "redo";
  }
  (void)c;
  (void)b;
}

}  // namespace
}  // namespace qz
