#include "server/model_lock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "core/errors/except_utils.h"
#include "core/testing/error_of.h"
#include "model/testing/engine_fixtures.h"
#include "model/vendors/common_component_vendor.h"
#include "model/workflow/model_workflow.h"
#include "model/workflow/node_locking.h"
#include "model/workflow/testing/workflow_fixtures.h"

namespace qz {
namespace {

using qz::testing::ErrorOf;
using testing::TScriptedEngineVendor;

const TGUID kInputDefVendor = Guid("{AF635C0A-67B1-4432-951C-0FE18B267D8A}");
const TGUID kSourceKind = Guid("{3E1B7C40-2D5F-4A61-9B8C-7D0E1F2A3B41}");
const TGUID kPassKind = Guid("{6C2D8E51-3F7A-4B82-8C9D-0E1F2A3B4C52}");
const TGUID kJoinKind = Guid("{8A4F1B62-5C7D-4E93-9DAE-1F2A3B4C5D63}");

// A workflow whose lock step can be made to refuse after its check passed, and that records
// the nodes the coordinator asks it to check and to lock.
class TRefusingWorkFlow : public TQZModelWorkFlow {
  QZ_CLASS(TRefusingWorkFlow, TQZModelWorkFlow)

 public:
  void CheckNodes(const std::vector<Ref<IQZModelNode>>& Nodes, int32_t Count,
                  IQZModelLockContext* Context,
                  IQZModelLockHelperCriticalSectionCookie* SectionCookie) override {
    for (int32_t i = 0; i < Count; ++i) Checked.push_back(Nodes[static_cast<size_t>(i)].get());
    TQZModelWorkFlow::CheckNodes(Nodes, Count, Context, SectionCookie);
  }
  void LockNodesInSection(const std::vector<Ref<IQZModelNode>>& Nodes, uint8_t Kind,
                          IQZModelLockContext* Context, Ref<IQZModelLockCookie>& Cookie,
                          IQZModelLockHelperCriticalSectionCookie* SectionCookie) override {
    if (Refuse) CreateError("refused")->Raise();
    for (const Ref<IQZModelNode>& node : Nodes) LockRequested.push_back(node.get());
    TQZModelWorkFlow::LockNodesInSection(Nodes, Kind, Context, Cookie, SectionCookie);
  }
  bool Refuse = false;
  std::vector<IQZModelNode*> Checked;
  std::vector<IQZModelNode*> LockRequested;
};

// Two workflows (two modules) in one owner scope that holds the server's coordinator: X and Y
// in the first, X→Y; E and F in the second, Y→E→F across the modules.
class ModelLock : public testing::ComponentFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    fVendors = Make<testing::TTestComponentVendors>();
    AddKind(kSourceKind, {}, {{"Out", "Output"}});
    AddKind(kPassKind, {{"In", "Input", false, 1, -1, kInputDefVendor}}, {{"Out", "Output"}});
    AddKind(kJoinKind,
            {{"In", "Input", false, 1, -1, kInputDefVendor},
             {"Other", "Other input", false, 1, -1, kInputDefVendor}},
            {{"Out", "Output"}});
    fOwnerScope.reset(TQZInterfacesScope::Create(nullptr));
    fRoot->Place(fOwnerScope->AsScope());
    fOwnerScope->Add(static_cast<IQZModelComponentVendorsLocator*>(fVendors.get()));
    fLock = Make<TQZOrmelinServerModelLock>();
    fOwnerScope->Add(static_cast<IQZOrmelinServerModelLockHelper*>(fLock.get()));
    fFirst = NewFlow(New<TRefusingWorkFlow>());
    fSecond = NewFlow();
    fX = AddNode(fFirst, "X", kSourceKind);
    fY = AddNode(fFirst, "Y", kPassKind);
    fE = AddNode(fSecond, "E", kPassKind);
    fF = AddNode(fSecond, "F", kPassKind);
    Link(fFirst, fX, fY);
    Link(fSecond, fY, fE);
    Link(fSecond, fE, fF);
  }
  void TearDown() override {
    fFlows.clear();
    fOwnerScope.reset();
    fKinds.clear();
    fVendors = nullptr;
    fLock = nullptr;
    ComponentFixture::TearDown();
  }
  void AddKind(const TGUID& kind, std::vector<testing::TPortSpec> inputs,
               std::vector<testing::TPortSpec> outputs) {
    Ref<TScriptedEngineVendor> engine = EngineVendor(std::move(inputs), std::move(outputs));
    auto vendor = Make<TQZModelCommonComponentVendor>(
        static_cast<testing::IQZItemsTestEngineVendor*>(engine.get()));
    fKinds.push_back(vendor);
    fVendors->Vendors[kind] =
        Ref<IQZModelComponentVendor>(static_cast<IQZModelCommonComponentVendor*>(vendor.get()));
  }
  TQZModelWorkFlow* NewFlow(TQZModelWorkFlow* flow = nullptr) {
    if (!flow) flow = New<TQZModelWorkFlow>();
    InitializeChildScope(fOwnerScope->AsScope(), flow->GetScope()->AsScope());
    fFlows.emplace_back(flow);
    return flow;
  }
  TQZModelNode* AddNode(TQZModelWorkFlow* flow, std::string_view name, const TGUID& kind) {
    TQZModelNode* node = flow->ModelNodes()->AddModelNode();
    node->SetName(name);
    node->Initialize(fVendors->Vendors.at(kind).get());
    node->SetVendorGuid(kind);
    node->SetDisplayName(name);
    return node;
  }
  void Link(TQZModelWorkFlow* flow, TQZModelNode* from, TQZModelNode* to, int32_t input = 0) {
    TQZWorkFlowLink* link = flow->LinksObject()->AddLink();
    link->SetSourcePort(from->ModelOutputPorts()->ModelPortAt(0));
    link->SetTargetPort(to->ModelInputPorts()->ModelPortAt(input));
  }
  static Ref<IQZModelNode> Intf(TQZModelNode* node) {
    return Ref<IQZModelNode>(static_cast<IQZModelNode*>(node));
  }
  static Ref<IQZModelWorkFlow> FlowIntf(TQZModelWorkFlow* flow) {
    return Ref<IQZModelWorkFlow>(static_cast<IQZModelWorkFlow*>(flow));
  }
  bool Held(TQZModelWorkFlow* flow, TQZModelNode* node) {
    TQZModelLockKinds kinds;
    return flow->GetNodeLockKinds(Intf(node).get(), kinds);
  }

  Ref<testing::TTestComponentVendors> fVendors;
  std::vector<Ref<TQZModelCommonComponentVendor>> fKinds;
  Owned<TQZInterfacesScope> fOwnerScope;
  Ref<TQZOrmelinServerModelLock> fLock;
  std::vector<Owned<TQZModelWorkFlow>> fFlows;
  TQZModelWorkFlow* fFirst = nullptr;
  TQZModelWorkFlow* fSecond = nullptr;
  TQZModelNode *fX = nullptr, *fY = nullptr, *fE = nullptr, *fF = nullptr;
};

TEST_F(ModelLock, AnUpstreamChainAcrossModulesIsLockedWithOneCookie) {
  Ref<IQZModelLockCookie> cookie;
  fSecond->LockNodes({Intf(fE)}, lkActivate, cookie);
  ASSERT_TRUE(cookie);
  EXPECT_TRUE(Held(fSecond, fE));
  EXPECT_TRUE(Held(fFirst, fY));
  EXPECT_TRUE(Held(fFirst, fX));
  EXPECT_FALSE(Held(fSecond, fF));  // downstream: a neighbour, checked only
  // The one cookie answers for both workflows.
  EXPECT_EQ(cookie->GetOwnerChecked(FlowIntf(fFirst).get()).get(), FlowIntf(fFirst).get());
  EXPECT_EQ(cookie->GetOwnerChecked(FlowIntf(fSecond).get()).get(), FlowIntf(fSecond).get());
  TQZModelWorkFlow* third = NewFlow();
  EXPECT_EQ(ErrorOf([&] { cookie->GetOwnerChecked(FlowIntf(third).get()); }),
            "Invalid node lock Cookie owner specified");
  fSecond->UnlockNodes(cookie);
  EXPECT_FALSE(fFirst->Locked());
  EXPECT_FALSE(fSecond->Locked());
}

// A node in no workflow cannot be covered by the cookie: the lock fails and nothing is held.
TEST_F(ModelLock, ANodeInNoWorkflowFailsTheLock) {
  Owned<TQZModelNodes> loose(New<TQZModelNodes>());
  TQZModelNode* stray = loose->AddModelNode();
  stray->SetName("Stray");
  for (const bool first : {true, false}) {
    std::vector<Ref<IQZModelNode>> nodes = {Intf(fE)};
    nodes.insert(first ? nodes.begin() : nodes.end(), Intf(stray));
    Ref<IQZModelLockCookie> cookie;
    EXPECT_EQ(ErrorOf([&] { fLock->LockNodes(nodes, lkActivate, cookie, nullptr); }),
              "Node to lock belongs to no workflow")
        << first;
    EXPECT_FALSE(cookie) << first;
    EXPECT_FALSE(fFirst->Locked()) << first;
    EXPECT_FALSE(fSecond->Locked()) << first;
  }
}

TEST_F(ModelLock, TheLastReferenceOfTheCookieUnlocks) {
  {
    Ref<IQZModelLockCookie> cookie;
    fSecond->LockNodes({Intf(fE)}, lkActivate, cookie);
    EXPECT_TRUE(fFirst->Locked());
  }
  EXPECT_FALSE(fFirst->Locked());
  EXPECT_FALSE(fSecond->Locked());
}

TEST_F(ModelLock, ARefusalLeavesNothingLocked) {
  // Another thread (another lock context) holds the whole first workflow.
  Ref<IQZModelLockCookie> theirs;
  std::thread([&] { fFirst->LockWorkFlow(theirs, lkLoad); }).join();
  ASSERT_TRUE(fFirst->Locked());
  Ref<IQZModelLockCookie> cookie;
  EXPECT_NE(ErrorOf([&] { fSecond->LockNodes({Intf(fE)}, lkActivate, cookie); }),
            qz::testing::kNoError);
  EXPECT_FALSE(cookie);
  EXPECT_FALSE(fSecond->Locked());
  fFirst->UnlockNodes(theirs);
  EXPECT_FALSE(fFirst->Locked());
}

TEST_F(ModelLock, ARefusalOfALaterWorkflowUnlocksTheEarlierOnes) {
  // The second workflow (E's) locks its share first; the first workflow then refuses.
  static_cast<TRefusingWorkFlow*>(fFirst)->Refuse = true;
  Ref<IQZModelLockCookie> cookie;
  EXPECT_EQ(ErrorOf([&] { fSecond->LockNodes({Intf(fE)}, lkActivate, cookie); }), "refused");
  EXPECT_FALSE(cookie);
  EXPECT_FALSE(fSecond->Locked());
  EXPECT_FALSE(fFirst->Locked());
  static_cast<TRefusingWorkFlow*>(fFirst)->Refuse = false;
  fSecond->LockNodes({Intf(fE)}, lkActivate, cookie);
  EXPECT_TRUE(fSecond->Locked());
  fSecond->UnlockNodes(cookie);
}

TEST_F(ModelLock, AWholeWorkflowReachesDownstreamIntoTheOther) {
  Ref<IQZModelLockCookie> cookie;
  fLock->LockWorkflow(FlowIntf(fFirst).get(), lkDelete, cookie);
  ASSERT_TRUE(cookie);
  for (TQZModelNode* node : {fX, fY}) EXPECT_TRUE(Held(fFirst, node));
  for (TQZModelNode* node : {fE, fF}) EXPECT_TRUE(Held(fSecond, node));
  fLock->Unlock(cookie);
  EXPECT_FALSE(cookie);
  EXPECT_FALSE(fSecond->Locked());
}

// Deactivation goes downstream over the active nodes only: an inactive node stops the search
// (nothing behind it is reached through it).
TEST_F(ModelLock, DeactivationReachesOnlyTheActiveNodesDownstream) {
  struct TCase {
    const char* Name;
    bool ActiveY, ActiveE, ActiveF;
    bool HeldY, HeldE, HeldF;
  };
  const TCase cases[] = {
      {"Y active, E inactive", true, false, true, true, false, false},
      {"Y and E active, F inactive", true, true, false, true, true, false},
      {"all active", true, true, true, true, true, true},
      {"none active", false, false, false, false, false, false},
  };
  for (const TCase& c : cases) {
    fY->SetStatus(c.ActiveY ? mnsActive : mnsInactive);
    fE->SetStatus(c.ActiveE ? mnsActive : mnsInactive);
    fF->SetStatus(c.ActiveF ? mnsActive : mnsInactive);
    Ref<IQZModelLockCookie> cookie;
    fLock->LockNodes({Intf(fX)}, lkDeactivate, cookie, nullptr);
    ASSERT_TRUE(cookie) << c.Name;
    EXPECT_TRUE(Held(fFirst, fX)) << c.Name;
    EXPECT_EQ(Held(fFirst, fY), c.HeldY) << c.Name;
    EXPECT_EQ(Held(fSecond, fE), c.HeldE) << c.Name;
    EXPECT_EQ(Held(fSecond, fF), c.HeldF) << c.Name;
    fLock->Unlock(cookie);
    EXPECT_FALSE(fFirst->Locked()) << c.Name;
    EXPECT_FALSE(fSecond->Locked()) << c.Name;
  }
}

// A kind without direction locks exactly the nodes given; their neighbours are checked by
// their workflows (a neighbour held by another lock context refuses the lock) but not locked.
TEST_F(ModelLock, AKindWithoutDirectionChecksTheNeighboursWithoutLockingThem) {
  auto* first = static_cast<TRefusingWorkFlow*>(fFirst);
  Ref<IQZModelLockCookie> cookie;
  fLock->LockNodes({Intf(fE)}, lkConfigure, cookie, nullptr);
  ASSERT_TRUE(cookie);
  EXPECT_TRUE(Held(fSecond, fE));
  EXPECT_FALSE(Held(fSecond, fF));
  EXPECT_FALSE(Held(fFirst, fY));
  EXPECT_EQ(first->Checked, std::vector<IQZModelNode*>{Intf(fY).get()});
  EXPECT_TRUE(first->LockRequested.empty());
  fLock->Unlock(cookie);
  // F held by another thread: the check of the neighbour refuses, nothing stays locked.
  Ref<IQZModelLockCookie> theirs;
  std::thread([&] { fSecond->LockNodes({Intf(fF)}, lkLoad, theirs); }).join();
  ASSERT_TRUE(Held(fSecond, fF));
  EXPECT_NE(ErrorOf([&] { fLock->LockNodes({Intf(fE)}, lkConfigure, cookie, nullptr); }),
            qz::testing::kNoError);
  EXPECT_FALSE(cookie);
  EXPECT_FALSE(Held(fSecond, fE));
  fSecond->UnlockNodes(theirs);
}

// A node reached over two links is asked to be locked once.
TEST_F(ModelLock, ANodeReachedTwiceIsLockedOnce) {
  auto* first = static_cast<TRefusingWorkFlow*>(fFirst);
  TQZModelNode* z = AddNode(fFirst, "Z", kPassKind);
  TQZModelNode* join = AddNode(fFirst, "J", kJoinKind);
  Link(fFirst, fX, z);
  Link(fFirst, fX, join);
  Link(fFirst, z, join, 1);  // J: from X directly and over Z
  Ref<IQZModelLockCookie> cookie;
  fLock->LockNodes({Intf(join)}, lkActivate, cookie, nullptr);
  ASSERT_TRUE(cookie);
  std::vector<IQZModelNode*> requested = first->LockRequested;
  std::sort(requested.begin(), requested.end());
  std::vector<IQZModelNode*> expected = {Intf(fX).get(), Intf(join).get(), Intf(z).get()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(requested, expected);
  fLock->Unlock(cookie);
  EXPECT_FALSE(fFirst->Locked());
}

// One node of the lock is released through the cookie of its workflow; the rest stays held.
TEST_F(ModelLock, ANodeIsReleasedAloneThroughTheCookie) {
  Ref<IQZModelLockCookie> cookie;
  fSecond->LockNodes({Intf(fE)}, lkActivate, cookie);
  ASSERT_TRUE(Held(fFirst, fY));
  cookie->ReleaseNode(Intf(fY).get());
  EXPECT_FALSE(Held(fFirst, fY));
  EXPECT_TRUE(Held(fFirst, fX));
  EXPECT_TRUE(Held(fSecond, fE));
  TQZModelWorkFlow* third = NewFlow();
  TQZModelNode* outside = AddNode(third, "O", kSourceKind);
  EXPECT_EQ(ErrorOf([&] { cookie->ReleaseNode(Intf(outside).get()); }),
            "Invalid node lock Cookie owner specified");
  fSecond->UnlockNodes(cookie);
  EXPECT_FALSE(fFirst->Locked());
  EXPECT_FALSE(fSecond->Locked());
}

// The owner node given with the nodes is checked by its workflow, not locked: held by another
// lock context, it refuses the lock.
TEST_F(ModelLock, TheOwnerNodeIsCheckedNotLocked) {
  auto* first = static_cast<TRefusingWorkFlow*>(fFirst);
  Ref<IQZModelLockCookie> cookie;
  fLock->LockNodes({Intf(fF)}, lkConfigure, cookie, Intf(fX).get());
  ASSERT_TRUE(cookie);
  EXPECT_EQ(first->Checked, std::vector<IQZModelNode*>{Intf(fX).get()});
  EXPECT_FALSE(Held(fFirst, fX));
  fLock->Unlock(cookie);
  Ref<IQZModelLockCookie> theirs;
  std::thread([&] { fFirst->LockNodes({Intf(fX)}, lkLoad, theirs); }).join();
  ASSERT_TRUE(Held(fFirst, fX));
  EXPECT_NE(ErrorOf([&] { fLock->LockNodes({Intf(fF)}, lkConfigure, cookie, Intf(fX).get()); }),
            qz::testing::kNoError);
  EXPECT_FALSE(cookie);
  EXPECT_FALSE(Held(fSecond, fF));
  fFirst->UnlockNodes(theirs);
}

}  // namespace
}  // namespace qz
