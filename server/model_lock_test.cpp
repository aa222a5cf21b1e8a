#include "server/model_lock.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/errors/except_utils.h"
#include "core/testing/error_of.h"
#include "model/common_component_vendor.h"
#include "model/testing/engine_fixtures.h"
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

// A workflow whose lock step can be made to refuse after its check passed.
class TRefusingWorkFlow : public TQZModelWorkFlow {
  QZ_CLASS(TRefusingWorkFlow, TQZModelWorkFlow)

 public:
  void LockNodesInSection(const std::vector<Ref<IQZModelNode>>& Nodes, uint8_t Kind,
                          IQZModelLockContext* Context, Ref<IQZModelLockCookie>& Cookie,
                          IQZModelLockHelperCriticalSectionCookie* SectionCookie) override {
    if (Refuse) CreateError("refused")->Raise();
    TQZModelWorkFlow::LockNodesInSection(Nodes, Kind, Context, Cookie, SectionCookie);
  }
  bool Refuse = false;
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
    fOwnerScope = TQZInterfacesScope::Create(nullptr);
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
    for (TQZModelWorkFlow* flow : fFlows) flow->Free();
    fOwnerScope->Free();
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
    fFlows.push_back(flow);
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
  void Link(TQZModelWorkFlow* flow, TQZModelNode* from, TQZModelNode* to) {
    TQZWorkFlowLink* link = flow->LinksObject()->AddLink();
    link->SetSourcePort(from->ModelOutputPorts()->ModelPortAt(0));
    link->SetTargetPort(to->ModelInputPorts()->ModelPortAt(0));
  }
  static Ref<IQZModelNode> Intf(TQZModelNode* node) {
    return Ref<IQZModelNode>(static_cast<IQZModelNode*>(node));
  }
  static Ref<IQZModelWorkFlow> FlowIntf(TQZModelWorkFlow* flow) {
    return Ref<IQZModelWorkFlow>(static_cast<IQZModelWorkFlow*>(flow));
  }
  bool Held(TQZModelWorkFlow* flow, TQZModelNode* node) {
    TQZModelLockKinds kinds = 0;
    return flow->GetNodeLockKinds(Intf(node).get(), kinds);
  }

  Ref<testing::TTestComponentVendors> fVendors;
  std::vector<Ref<TQZModelCommonComponentVendor>> fKinds;
  TQZInterfacesScope* fOwnerScope = nullptr;
  Ref<TQZOrmelinServerModelLock> fLock;
  std::vector<TQZModelWorkFlow*> fFlows;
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

}  // namespace
}  // namespace qz
