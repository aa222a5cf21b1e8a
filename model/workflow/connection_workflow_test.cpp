/*
 * Exercises a module's connection list against real units, with scripted vendors, recording backup
 * managers and a lock service that grants everything. The fixture puts these services in one owner
 * scope, and each unit's scope is initialised as its child, so the services must be in place
 * before a unit is made. The tests build small graphs around a connection reference node, call the
 * replacement, and then look at links, vendor items, locks and undo points. Backup managers write
 * into a global pointer to the fixture's list, which is set at the end of SetUp and cleared at the
 * start of TearDown.
 */
#include "model/workflow/connection_workflow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "config/config_backup.h"
#include "core/testing/error_of.h"
#include "model/testing/engine_fixtures.h"
#include "model/vendors/common_component_vendor.h"
#include "model/workflow/model_views.h"
#include "model/workflow/module.h"
#include "model/workflow/module_vendors.h"
#include "model/workflow/testing/derived_vendor_fixtures.h"
#include "model/workflow/testing/workflow_fixtures.h"

namespace qz {
namespace {

using testing::TScriptedEngineVendor;

// Given as the vendor of every input port in the fixture; output ports are declared without one.
const TGUID kInputDefVendor = Guid("{AF635C0A-67B1-4432-951C-0FE18B267D8A}");
// Keys under which the fixture registers its ordinary kinds in the vendor map. The reference kind
// is not among them: it is registered under an interface IID instead.
const TGUID kDbKind = Guid("{4F1B7A20-93C5-4E2D-8B6A-1D0C9E8F7A61}");
const TGUID kUserKind = Guid("{4F1B7A20-93C5-4E2D-8B6A-1D0C9E8F7A62}");
const TGUID kJoinKind = Guid("{4F1B7A20-93C5-4E2D-8B6A-1D0C9E8F7A63}");

// The connection-reference node as the connection list sees it: a component of that kind that
// keeps the node it refers to.
class TTestConnectionReference
    : public TQZImplementsForwarding<TQZModelCommonComponent, TQZForwards<IQZModelComponent>,
                                     IQZModelConnectionReferenceComponent,
                                     IQZModelNodeReferenceContainer> {
  QZ_CLASS(TTestConnectionReference, TQZModelCommonComponent)

 public:
  using TQZForward::TQZForward;
  // The engine, vendor and compatibility queries are fixed answers. Only the referenced node is
  // real state here, and the tests change it to reach the replacement's error cases.
  Ref<IQZReferenceNodeComponentEngine> GetReferenceNodeEngine() override { return nullptr; }
  Ref<IQZReferenceNodeComponentVendor> GetReferenceNodeVendor() override { return nullptr; }
  bool RestoreReference() override { return true; }
  bool IsCompatible() override { return true; }
  Ref<IQZModelNode> get_ReferencedNode() override { return fNode; }
  // Takes a reference of its own to the node, and accepts null, which is how a test makes a
  // reference node that refers to nothing.
  void set_ReferencedNode(IQZModelNode* Node) override { fNode = Ref<IQZModelNode>(Node); }

 protected:
  // Lets go of the referenced node before the inherited disposal runs, so a disposed component no
  // longer holds a connection node.
  void DoDispose() override {
    fNode = nullptr;
    TQZImplements::DoDispose();
  }

 private:
  Ref<IQZModelNode> fNode;
};

class TTestConnectionReferenceVendor : public TQZModelCommonComponentVendor {
  QZ_CLASS(TTestConnectionReferenceVendor, TQZModelCommonComponentVendor)

 public:
  using TQZModelCommonComponentVendor::TQZModelCommonComponentVendor;
  // Makes the test component whatever interface is asked for, so a node initialised with this
  // vendor gets a component whose reference the tests can set.
  Ref<IUnknown> DoCreateInstance(const TGUID& /*iid*/) override {
    auto component =
        Make<TTestConnectionReference>(static_cast<IQZModelCommonComponentVendor*>(this));
    // The component implements several interfaces, so the cast names the one through which it is
    // handed out as IUnknown.
    return Ref<IUnknown>(static_cast<IQZModelCommonComponent*>(component.get()));
  }
};

// Records every backup point the service takes: "<kind> <display name>".
std::vector<std::string>* gPoints = nullptr;

// Kind is an index into kNames below. The service is given a manager class rather than an object,
// so each kind of point needs a class of its own: TRecordingManager<2> writes "move link ...".
template <int Kind>
class TRecordingManager : public TQZCustomBackupManager {
  QZ_CLASS(TRecordingManager, TQZCustomBackupManager)

 public:
  bool InitializeBackup(IQZConfigPersistEx* instance, std::string_view caption) override {
    // A point that the inherited manager declines is not recorded, so the list holds accepted
    // points only.
    if (!TQZCustomBackupManager::InitializeBackup(instance, caption)) return false;
    static const char* const kNames[] = {"add node", "delete node", "move link",
                                         "add link", "delete link", "delete view"};
    // Items without a name of this type are still recorded, with "?" in place of the name, so the
    // order of the points stays complete.
    auto* item = dynamic_cast<TQZNamedGuidedCollectionItem*>(instance);
    if (gPoints) gPoints->push_back(std::string(kNames[Kind]) + " " + (item ? item->Name() : "?"));
    return true;
  }
  // Gives back no manager, so these tests examine how points are taken and grouped and not the
  // effect of an undo.
  Ref<IQZConfigBackupManager> RollBack() override { return {}; }
};

// The server's lock service, granting every lock (deleting a connection node locks the nodes
// derived from it through it).
class TGrantingLocks : public TQZImplements<TQZInterfacedObject, IQZOrmelinServerModelLockHelper> {
  QZ_CLASS(TGrantingLocks, TQZInterfacedObject)

 public:
  // Returning normally is the grant. The nodes and the lock kind are ignored, and the cookie is
  // cleared, so Unlock has nothing to release.
  void LockNodes(const std::vector<Ref<IQZModelNode>>&, uint8_t, Ref<IQZModelLockCookie>& Cookie,
                 IQZModelNode*) override {
    Cookie = nullptr;
  }
  void LockWorkflow(IQZModelWorkFlow*, uint8_t, Ref<IQZModelLockCookie>& Cookie) override {
    Cookie = nullptr;
  }
  void Unlock(Ref<IQZModelLockCookie>& Cookie) override { Cookie = nullptr; }
};

// Owns the services, the vendors and the units. The helpers work on fUnit, the first unit made,
// except those that take a unit as a parameter.
class ConnectionWorkFlows : public testing::ComponentFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    // Must exist before the first AddKind call, which writes into its vendor map.
    fKinds = Make<testing::TTestComponentVendors>();
    // The connection node and its derived nodes: an input and an output; the reference node
    // has one output more.
    Ref<TScriptedEngineVendor> db =
        AddKind(kDbKind, {{"In", "Input", false, 1, -1, kInputDefVendor}}, {{"Out", "Output"}});
    AddKind(kUserKind, {{"In", "Input", false, 1, -1, kInputDefVendor}}, {{"Out", "Output"}});
    AddKind(
        kJoinKind,
        {{"Left", "", false, 1, -1, kInputDefVendor}, {"Right", "", false, 1, -1, kInputDefVendor}},
        {{"Out", "Output"}});
    // "Extra" is output 1, reached as Out(ref, 1). The derived node has no port to match it, which
    // gives the tests a link that cannot be moved.
    Ref<TScriptedEngineVendor> ref = EngineVendor({{"In", "Input", false, 1, -1, kInputDefVendor}},
                                                  {{"Out", "Output"}, {"Extra", "Extra"}});
    fEngines.push_back(ref);
    fReferenceKind = Make<TTestConnectionReferenceVendor>(
        static_cast<testing::IQZItemsTestEngineVendor*>(ref.get()));
    // The IID serves as the key in the vendor map; CreateConnectionReferenceNode finds the
    // reference kind through it.
    fKinds->Vendors[IQZModelConnectionReferenceComponentVendor::IID] = Ref<IQZModelComponentVendor>(
        static_cast<IQZModelCommonComponentVendor*>(fReferenceKind.get()));
    // Built on the engine of the connection kind, so derived nodes get its ports: one input "In"
    // and one output "Out".
    fFactory = Make<testing::TTestDerivedVendorFactory>(
        static_cast<testing::IQZItemsTestEngineVendor*>(db.get()));
    fService = Make<TQZConfigBackupService>();
    // The template argument has to agree with the IID registered beside it, because the recorded
    // text comes from the argument alone. Index 5, "delete view", is registered only by the test
    // that needs it.
    fService->RegisterManagerClass(IQZAddNodeBackupManager::IID,
                                   TQZBackupManagerClass::Of<TRecordingManager<0>>());
    fService->RegisterManagerClass(IQZDeleteNodeBackupManager::IID,
                                   TQZBackupManagerClass::Of<TRecordingManager<1>>());
    fService->RegisterManagerClass(IQZMoveLinkBackupManager::IID,
                                   TQZBackupManagerClass::Of<TRecordingManager<2>>());
    fService->RegisterManagerClass(IQZAddLinkBackupManager::IID,
                                   TQZBackupManagerClass::Of<TRecordingManager<3>>());
    fService->RegisterManagerClass(IQZDeleteLinkBackupManager::IID,
                                   TQZBackupManagerClass::Of<TRecordingManager<4>>());
    fOwnerScope.reset(TQZInterfacesScope::Create(nullptr));
    fRoot->Place(fOwnerScope->AsScope());
    fOwnerScope->Add(static_cast<IQZModelComponentVendorsLocator*>(fKinds.get()));
    fOwnerScope->Add(static_cast<IQZDerivedModelComponentVendorFactory*>(fFactory.get()));
    fOwnerScope->Add(static_cast<IQZConfigBackupService*>(fService.get()));
    fLocks = Make<TGrantingLocks>();
    fOwnerScope->Add(static_cast<IQZOrmelinServerModelLockHelper*>(fLocks.get()));
    // The unit comes after all services have been added to the scope, and recording starts after
    // the unit, so points taken while it is built would not appear in fPoints.
    fUnit = NewUnit();
    gPoints = &fPoints;
  }
  // Takes things down in dependency order: recording stops first, then the units go while the
  // scope they look services up in still exists, then the scope, and the services and vendors
  // last.
  void TearDown() override {
    gPoints = nullptr;
    fUnits.clear();
    fOwnerScope.reset();
    fService = nullptr;
    fLocks = nullptr;
    fFactory = nullptr;
    fReferenceKind = nullptr;
    fKinds = nullptr;
    fVendors.clear();
    fEngines.clear();
    ComponentFixture::TearDown();
  }
  // Registers a vendor for the kind and returns its engine rather than the vendor, since SetUp
  // passes the engine of the connection kind on to the derived vendor factory. The vendor is
  // reached through fKinds.
  Ref<TScriptedEngineVendor> AddKind(const TGUID& kind, std::vector<testing::TPortSpec> inputs,
                                     std::vector<testing::TPortSpec> outputs) {
    Ref<TScriptedEngineVendor> engine = EngineVendor(std::move(inputs), std::move(outputs));
    auto vendor = Make<TQZModelCommonComponentVendor>(
        static_cast<testing::IQZItemsTestEngineVendor*>(engine.get()));
    fEngines.push_back(engine);
    fVendors.push_back(vendor);
    fKinds->Vendors[kind] =
        Ref<IQZModelComponentVendor>(static_cast<IQZModelCommonComponentVendor*>(vendor.get()));
    return engine;
  }
  // Makes a unit that finds the fixture's services through its parent scope. fUnits owns it; the
  // returned pointer stays valid when later units are inserted, as only the owning handles are
  // moved.
  TQZModelUnit* NewUnit() {
    auto* unit = New<TQZModelUnit>();
    InitializeChildScope(fOwnerScope.get(), unit->GetScope()->AsScope());
    fUnits.emplace(fUnits.begin(), unit);
    return unit;
  }
  TQZModelConnectionWorkFlow* Connections(TQZModelUnit* unit) const {
    return dynamic_cast<TQZModelConnectionWorkFlow*>(unit->Connections());
  }
  // Uses the overload without a vendor identity, so the module keeps no vendor item for the node
  // yet. Tests rely on this when they count items from zero.
  TQZModelConnectionNode* AddConnection(TQZModelUnit* unit, std::string_view name) {
    TQZModelConnectionNode* node =
        Connections(unit)->AddConnectionNodeObject(fKinds->Vendors.at(kDbKind).get());
    node->SetName(name);
    node->SetDisplayName(name);
    return node;
  }
  // Adds an initialised node to the primary workflow. Initialize comes before the ports are used,
  // since a node's ports follow from its vendor; the kind must have been registered by AddKind.
  TQZModelNode* AddNode(std::string_view name, const TGUID& kind = kUserKind) {
    TQZModelNode* node = fUnit->WorkFlow()->ModelNodes()->AddModelNode();
    node->SetName(name);
    node->Initialize(fKinds->Vendors.at(kind).get());
    node->SetDisplayName(name);
    return node;
  }
  // Makes the node through the connection list, as a module would, and names it afterwards. With
  // the default withBackup no point is recorded, so fPoints holds only what the replacement does.
  TQZModelNode* Reference(TQZModelConnectionNode* connection, std::string_view name,
                          bool withBackup = false) {
    Ref<IQZModelNode> node = Connections(fUnit)->CreateConnectionReferenceNode(
        static_cast<IQZModelWorkFlow*>(fUnit->WorkFlow()),
        static_cast<IQZModelConnectionNode*>(connection), withBackup);
    auto* model = dynamic_cast<TQZModelNode*>(node.get());
    model->SetName(name);
    model->SetDisplayName(name);
    return model;
  }
  // Links two ports in the primary workflow, so both nodes must belong to fUnit. The link object
  // is owned by the workflow, and the pointer is good only while the link stays there.
  TQZWorkFlowLink* Link(TQZWorkFlowOutputPort* from, TQZWorkFlowInputPort* to) {
    TQZWorkFlowLink* link = fUnit->WorkFlow()->LinksObject()->AddLink();
    link->SetSourcePort(from);
    link->SetTargetPort(to);
    return link;
  }
  static TQZWorkFlowOutputPort* Out(TQZModelNode* node, int32_t i = 0) {
    return node->ModelOutputPorts()->ModelPortAt(i);
  }
  static TQZWorkFlowInputPort* In(TQZModelNode* node, int32_t i = 0) {
    return node->ModelInputPorts()->ModelPortAt(i);
  }
  // This port accepts several links at once, unlike the ordinary inputs, so it covers the
  // multi-input case of the move.
  static TQZWorkFlowInputPort* SyncIn(TQZModelNode* node) {
    return node->SynchronizationInputPort();
  }
  // Null when the link has no source port, as after its source node has been deleted. The link
  // itself must not be null.
  static TQZModelNode* SourceOf(IQZWorkFlowLink* link) {
    auto* port = dynamic_cast<TQZWorkFlowPort*>(link->get_SourcePort().get());
    return port ? dynamic_cast<TQZModelNode*>(port->Node()) : nullptr;
  }
  static TQZModelNode* TargetOf(IQZWorkFlowLink* link) {
    auto* port = dynamic_cast<TQZWorkFlowPort*>(link->get_TargetPort().get());
    return port ? dynamic_cast<TQZModelNode*>(port->Node()) : nullptr;
  }
  // A null reference is passed on as a null interface, which lets a test reach the check of the
  // parameter itself.
  Ref<IQZModelNode> Replace(TQZModelNode* reference, bool withBackup = false) {
    return Connections(fUnit)->ReplaceConnectionReferenceNodeWithDerived(
        reference ? static_cast<IQZModelNode*>(reference) : nullptr, withBackup);
  }

  Ref<testing::TTestComponentVendors> fKinds;
  std::vector<Ref<TScriptedEngineVendor>> fEngines;
  std::vector<Ref<TQZModelCommonComponentVendor>> fVendors;
  Ref<TTestConnectionReferenceVendor> fReferenceKind;
  Ref<testing::TTestDerivedVendorFactory> fFactory;
  Ref<TQZConfigBackupService> fService;
  Ref<TGrantingLocks> fLocks;
  Owned<TQZInterfacesScope> fOwnerScope;
  std::vector<Owned<TQZModelUnit>> fUnits;
  // Not owned here: it points to the first unit, which fUnits holds.
  TQZModelUnit* fUnit = nullptr;
  std::vector<std::string> fPoints;
};

// Follows the number of vendor items from 0 to 1 (identity given), 2 (derived node made) and back
// to 1 (first connection node deleted).
TEST_F(ConnectionWorkFlows, TheModuleKeepsAVendorItemPerConnectionNodeThatAsksForOne) {
  TQZModelConnectionWorkFlow* connections = Connections(fUnit);
  ASSERT_NE(connections, nullptr);
  // Added with a vendor identity: a sealed, generated item for derived nodes at once.
  const TGUID identity = NewRandomGuid();
  Ref<IQZModelConnectionNode> db =
      connections->AddConnectionNodeWithVendorGuid(fKinds->Vendors.at(kDbKind).get(), identity);
  auto* node = dynamic_cast<TQZModelConnectionNode*>(db.get());
  TQZModelComponentVendorItem* item = fUnit->ConnectionVendorItems()->ItemOf(node);
  ASSERT_NE(item, nullptr);
  // The item has two identities: VendorGuid is the one passed in by the caller, while Guid is the
  // connection node's own, which ties the item to its node.
  EXPECT_EQ(item->VendorGuid(), identity);
  EXPECT_EQ(item->Guid(), node->Guid());
  EXPECT_TRUE(fFactory->Made.back()->Sealed);
  EXPECT_EQ(connections->GetConnectionNodeVendor(db.get()).get(), item->Vendor().get());
  // The item follows the node's visibility.
  node->SetVisibility(mvPublic);
  EXPECT_EQ(item->GetVisibility(), mvPublic);

  // Without an identity there is no item, and asking for the vendor makes none; a derived
  // node makes it.
  TQZModelConnectionNode* plain = AddConnection(fUnit, "Plain");
  auto* plainIntf = static_cast<IQZModelConnectionNode*>(plain);
  EXPECT_EQ(connections->GetConnectionNodeVendor(plainIntf), nullptr);
  // Still only the item of the first node: the query just above returned null without making one.
  EXPECT_EQ(fUnit->Vendors()->GetCount(), 1);
  Ref<IQZModelNode> derived = connections->CreateDerivedConnectionNode(
      static_cast<IQZModelWorkFlow*>(fUnit->WorkFlow()), plainIntf, false);
  ASSERT_NE(connections->GetConnectionNodeVendor(plainIntf), nullptr);
  // The derived node uses the very vendor the module keeps, not an equal copy, so the pointers are
  // compared.
  EXPECT_EQ(dynamic_cast<TQZModelNode*>(derived.get())->Vendor().get(),
            connections->GetConnectionNodeVendor(plainIntf).get());
  EXPECT_EQ(fUnit->Vendors()->GetCount(), 2);

  // A connection node looked up as an object in the primary workflow is found.
  EXPECT_EQ(fUnit->WorkFlow()->FindModelNode(plainIntf), plain);
  // Deleting a connection node drops its item.
  connections->ModelNodes()->DeleteNodeObject(node);
  // The remaining item is the one of "Plain", whose node is still in the list.
  EXPECT_EQ(fUnit->Vendors()->GetCount(), 1);
}

TEST_F(ConnectionWorkFlows, TheListStoresNeitherServiceLinksNorAnnotationsNorAVariablesNode) {
  AddConnection(fUnit, "Db");
  const std::string xml = testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fUnit), false);
  // Cuts out the connection list alone, because the same element names may occur legitimately
  // elsewhere in the unit.
  const std::string connections =
      xml.substr(xml.find("<Connections>"), xml.find("</Connections>") - xml.find("<Connections>"));
  EXPECT_EQ(connections.find("ServiceLinks"), std::string::npos) << connections;
  EXPECT_EQ(connections.find("Annotations"), std::string::npos) << connections;
  EXPECT_EQ(connections.find("ServiceNodes"), std::string::npos) << connections;
  EXPECT_EQ(Connections(fUnit)->VariablesNode(), nullptr);
  // The counter-check: the primary workflow does write "ServiceLinks" in the same save, so its
  // absence above comes from the connection list and not from the way the unit was saved.
  EXPECT_NE(xml.substr(xml.find("<WorkFlow>")).find("ServiceLinks"), std::string::npos);
}

// The reference gets seven links: one data link and two synchronisation links entering, three
// leaving "Out" (one to User, two to Join) and one leaving "Extra". The first three must survive
// as objects, the next three are made anew, and the last has no new port to go to.
TEST_F(ConnectionWorkFlows, AReplacementHandsEveryLinkOfTheReferenceToTheDerivedNode) {
  TQZModelConnectionNode* db = AddConnection(fUnit, "Db");
  TQZModelNode* source = AddNode("Source");
  TQZModelNode* order = AddNode("Order");
  TQZModelNode* ref = Reference(db, "Ref");
  TQZModelNode* user = AddNode("User");
  TQZModelNode* join = AddNode("Join", kJoinKind);
  TQZModelNode* extra = AddNode("ExtraUser");
  TQZWorkFlowLink* in = Link(Out(source), In(ref));
  TQZWorkFlowLink* first = Link(source->SynchronizationOutputPort(), SyncIn(ref));
  TQZWorkFlowLink* second = Link(order->SynchronizationOutputPort(), SyncIn(ref));
  TQZWorkFlowLink* toUser = Link(Out(ref), In(user));
  Link(Out(ref), In(join, 0));
  Link(Out(ref), In(join, 1));
  Link(Out(ref, 1), In(extra));
  // Copied before the replacement, because the link it belongs to is deleted there and cannot be
  // asked afterwards.
  const TGUID oldToUser = toUser->Guid();
  // Holds the entering links, so the checks below may still look at them even if a replacement
  // were to drop them from the workflow.
  Ref<IQZWorkFlowLink> keepIn(in), keepFirst(first), keepSecond(second);

  Ref<IQZModelNode> result = Replace(ref);
  auto* derived = dynamic_cast<TQZModelNode*>(result.get());
  ASSERT_NE(derived, nullptr);
  EXPECT_EQ(derived->WorkFlow(), fUnit->WorkFlow());
  EXPECT_EQ(derived->Vendor().get(), fUnit->ConnectionVendorItems()->ItemOf(db)->Vendor().get());
  EXPECT_EQ(fUnit->WorkFlow()->FindNodeByName("Ref"), nullptr);
  // The entering links are the same objects, now entering the derived node.
  for (TQZWorkFlowLink* link : {in, first, second}) EXPECT_EQ(TargetOf(link), derived);
  // Both synchronisation links arrived on the one port; a move that replaced the port's link
  // instead of adding to it would leave 1.
  EXPECT_EQ(dynamic_cast<TQZModelNodeMultiInputPort*>(SyncIn(derived))->InputLinks()->Count(), 2);
  // The leaving links are new links from the derived node to the same ports.
  for (TQZModelNode* target : {user, join}) {
    // User has one input and Join two, so this covers all three links that left "Out".
    for (int32_t i = 0; i < target->ModelInputPorts()->GetCount(); ++i) {
      Ref<IQZWorkFlowLink> link = In(target, i)->get_InputLink();
      ASSERT_NE(link, nullptr);
      EXPECT_EQ(SourceOf(link.get()), derived);
      // A fresh GUID shows that the link was made again and not re-targeted.
      EXPECT_NE(link.As<IQZGuidedCollectionItem>()->get_Guid(), oldToUser);
    }
  }
  // The port the derived node lacks kept its link, which went with the reference node.
  Ref<IQZWorkFlowLink> left = In(extra)->get_InputLink();
  // Either outcome is accepted: no link at all, or a link that no longer has a source node.
  EXPECT_TRUE(!left || SourceOf(left.get()) == nullptr);
  // Nothing stays locked.
  EXPECT_FALSE(fUnit->WorkFlow()->Locked());
  // Nothing is recorded when the replacement is called without backup.
  EXPECT_TRUE(fPoints.empty());
}

// The reference node goes as the workflow's deletion takes a node: locked, inside the delete
// bracket, with a point for each link left on it and for each visualiser it fed.
TEST_F(ConnectionWorkFlows, AReplacementDeletesTheReferenceNodeWithWhatIsLeftOnIt) {
  // Deleting a visualiser takes a point of its own, so this test adds a recording manager for it.
  fService->RegisterManagerClass(IQZDeleteViewBackupManager::IID,
                                 TQZBackupManagerClass::Of<TRecordingManager<5>>());
  TQZModelConnectionNode* db = AddConnection(fUnit, "Db");
  TQZModelNode* source = AddNode("Source");
  TQZModelNode* ref = Reference(db, "Ref");
  TQZModelNode* user = AddNode("User");
  TQZModelNode* extra = AddNode("Extra");
  Link(Out(source), In(ref));
  Link(Out(ref), In(user));
  // The derived node has no "Extra" port: its link and its visualiser stay on the reference.
  TQZWorkFlowLink* left = Link(Out(ref, 1), In(extra));
  left->SetName("left");
  auto* views = dynamic_cast<TQZModelViews*>(fUnit->Views());
  ASSERT_NE(views, nullptr);
  TQZModelViewNode* shown = views->ViewNodes()->AddViewNode();
  shown->SetName("Shown");
  shown->Initialize(fKinds->Vendors.at(kUserKind).get());
  TQZModelViewLink* fed = views->ViewLinks()->AddViewLink();
  // A visualiser's link belongs to the views and not to the workflow, yet it starts at a workflow
  // node's port, so deleting that node has to take it along.
  fed->SetName("fed");
  fed->SetSourcePort(Out(ref, 1));
  fed->SetTargetPort(In(shown));

  TQZModelWorkFlow* flow = fUnit->WorkFlow();
  // The handler already installed is kept, called from the wrapper and put back afterwards. The
  // wrapper captures locals by reference, so it must not stay installed when the test ends.
  std::function<void()> begin = flow->DeleteBeginHandler;
  int begun = 0;
  TQZModelLockKinds kinds;
  bool locked = false;
  flow->DeleteBeginHandler = [&] {
    ++begun;
    // Asked inside the delete bracket, the only moment when the lock can be seen: it is gone again
    // once the replacement returns.
    locked = flow->GetNodeLockKinds(static_cast<IQZModelNode*>(ref), kinds);
    if (begin) begin();
  };
  Replace(ref, true);
  flow->DeleteBeginHandler = begin;

  EXPECT_EQ(begun, 1);
  EXPECT_TRUE(locked);
  EXPECT_TRUE(kinds.Contains(lkDelete)) << kinds.Bits();
  EXPECT_FALSE(flow->Locked());
  // Takes the last four points, or fewer if fewer were recorded, so that a short list fails the
  // comparison instead of reading before its beginning.
  const std::vector<std::string> tail(fPoints.end() - std::min<size_t>(fPoints.size(), 4),
                                      fPoints.end());
  // What hangs on the node goes before the node: its own link, then the link to the visualiser,
  // then the visualiser. The visualiser's link is recorded by the same manager as an ordinary one.
  EXPECT_EQ(tail, (std::vector<std::string>{"delete link left", "delete link fed",
                                            "delete view Shown", "delete node Ref"}));
  EXPECT_EQ(views->ViewNodes()->GetCount(), 0);
  EXPECT_EQ(views->ViewLinks()->GetCount(), 0);
  EXPECT_EQ(In(extra)->get_InputLink(), nullptr);
}

// First a replacement that succeeds, then one that fails when the derived vendor is made. After
// the failure the test checks that the lock is gone and that the service is not still collecting
// into the old container.
TEST_F(ConnectionWorkFlows, AReplacementWithBackupIsOneContainerClosedAlsoOnFailure) {
  TQZModelConnectionNode* db = AddConnection(fUnit, "Db");
  TQZModelNode* source = AddNode("Source");
  TQZModelNode* ref = Reference(db, "Ref");
  TQZModelNode* user = AddNode("User");
  Link(Out(source), In(ref));
  Link(Out(ref), In(user));
  Ref<IQZModelNode> result = Replace(ref, true);
  // One undo point for the whole replacement, so a single undo covers every step.
  ASSERT_EQ(fService->get_UndoPointsCount(), 1);
  Ref<IQZConfigBackupPoint> top = fService->get_UndoStack()->getItem(0);
  EXPECT_EQ(top->get_DisplayName(), "\"Ref\" Connection Node Replaced by Derived Node");
  // One add of the derived node, one moved link, one deleted and one added link for the leaving
  // side, and one delete of the reference node.
  EXPECT_EQ(top->get_SubItems()->get_Count(), 5);
  // A point made with an update cookie is taken again when it is updated.
  std::vector<std::string> kinds;
  // Cuts the name off at the last space and merges neighbours of the same kind: "move link a",
  // "move link a" becomes one "move link". The comparison then checks the order of the steps and
  // not how often each was taken.
  for (const std::string& point : fPoints) {
    const std::string kind = point.substr(0, point.rfind(' '));
    if (kinds.empty() || kinds.back() != kind) kinds.push_back(kind);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"add node", "move link", "delete link", "add link",
                                             "delete node"}));
  EXPECT_EQ(fPoints.back(), "delete node Ref");

  // The derived vendor cannot be made: the container still closes and the lock goes.
  TQZModelConnectionNode* other = AddConnection(fUnit, "Other");
  TQZModelNode* second = Reference(other, "Second");
  Link(Out(second), In(AddNode("Next")));
  // The factory now fails, so the replacement stops before any link is moved or the reference node
  // is deleted.
  fFactory->Fail = true;
  EXPECT_EQ(testing::ErrorOf([&] { Replace(second, true); }), "no derived vendor");
  EXPECT_FALSE(fUnit->WorkFlow()->Locked());
  EXPECT_NE(fUnit->WorkFlow()->FindNodeByName("Second"), nullptr);
  // Counted after the failure, so the check holds whether or not the failed container left a point
  // of its own. A container still open would take the next point as a sub-item, and the count
  // would not rise.
  const int before = fService->get_UndoPointsCount();
  fService->CreateBackupPoint(static_cast<IQZModelNode*>(second), IQZAddNodeBackupManager::IID,
                              "next");
  EXPECT_EQ(fService->get_UndoPointsCount(), before + 1);
}

// Each case breaks one condition and expects its own message. All nodes are prepared first, so
// that the counts at the end show the failed calls left nothing behind.
TEST_F(ConnectionWorkFlows, AReplacementChecksItsNodeBeforeAnythingChanges) {
  TQZModelConnectionNode* db = AddConnection(fUnit, "Db");
  // Never initialised, so it has no vendor; it gets a display name because that is what the
  // message quotes.
  TQZModelNode* loose = fUnit->WorkFlow()->ModelNodes()->AddModelNode();
  loose->SetDisplayName("Loose");
  TQZModelNode* plain = AddNode("Plain");
  TQZModelNode* empty = Reference(db, "Empty");
  dynamic_cast<TTestConnectionReference*>(empty->GetComponent().get())->set_ReferencedNode(nullptr);
  TQZModelUnit* otherUnit = NewUnit();
  // A genuine connection node, but in the list of another unit, so it passes the check of its type
  // and fails the one of its list.
  TQZModelConnectionNode* foreign = AddConnection(otherUnit, "Foreign");
  TQZModelNode* far = Reference(db, "Far");
  dynamic_cast<TTestConnectionReference*>(far->GetComponent().get())
      ->set_ReferencedNode(static_cast<IQZModelNode*>(static_cast<TQZModelNode*>(foreign)));
  TQZModelNode* notConnection = Reference(db, "NotConnection");
  // The reference is set but leads to an ordinary node. The replacement reports this with the same
  // message as an empty reference.
  dynamic_cast<TTestConnectionReference*>(notConnection->GetComponent().get())
      ->set_ReferencedNode(static_cast<IQZModelNode*>(plain));

  struct Case {
    TQZModelNode* node;
    const char* message;
  };
  const Case cases[] = {
      {nullptr,
       "AConnectionReferenceNode parameter of ReplaceConnectionReferenceNodeWithDerived method "
       "must be initialized"},
      {loose, "\"Loose\" node not initialized"},
      {plain, "\"Plain\" node is not a connection reference"},
      {empty, "\"Empty\" node does not refer to any connections"},
      {notConnection, "\"NotConnection\" node does not refer to any connections"},
      {far, "\"Foreign\" connection does not belong to the current connection list"},
  };
  // Taken after all nodes of the test exist, so a derived node left over from any case would show
  // as a difference.
  const int32_t nodes = fUnit->WorkFlow()->ModelNodes()->GetCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(testing::ErrorOf([&] { Replace(c.node); }), c.message);
  }
  EXPECT_EQ(fUnit->WorkFlow()->ModelNodes()->GetCount(), nodes);
  // The checks come before the vendor item of a derived node is made, so even a reference with a
  // valid connection list behind it has produced none.
  EXPECT_EQ(fUnit->Vendors()->GetCount(), 0);
}

}  // namespace
}  // namespace qz
