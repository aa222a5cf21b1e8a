#include "model/workflow/module_public_nodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "model/common_component_vendor.h"
#include "model/component.h"
#include "model/testing/engine_fixtures.h"
#include "model/workflow/testing/workflow_fixtures.h"

namespace qz {
namespace {

using testing::TScriptedEngineVendor;

const TGUID kSourceKind = Guid("{FD2701FA-77CE-41CA-B68F-8CB57B110AA1}");
const TGUID kSupernodeKind = Guid("{0C8F3E52-7A41-4D6B-9E2C-5B1D3A4F6E71}");

// The module the next supernode component stands for.
TQZModelUnit* gInner = nullptr;

// A supernode as the module sees it: a component that answers for the nodes of its inner
// module.
class TSupernodeComponent
    : public TQZImplements<TQZModelCommonComponent, IQZModelUnitPublicNodesHelper> {
  QZ_CLASS(TSupernodeComponent, TQZModelCommonComponent)

 public:
  using TQZImplements::TQZImplements;
  std::vector<Ref<IQZModelNode>> GetPublicNodes() override { return GetModulePublicNodes(fInner); }
  Ref<IQZModelNode> FindPublicNode(const TGUID& GlobalNodeID, bool AnyVisibility) override {
    TQZModelNode* node = FindModulePublicNode(fInner, GlobalNodeID, AnyVisibility);
    return node ? Ref<IQZModelNode>(static_cast<IQZModelNode*>(node)) : nullptr;
  }
  Ref<IQZModelNode> FindPublicNodeFrom(const TGUID& GlobalNodeID, IQZModelComponent* Supernode,
                                       bool AnyVisibility) override {
    TQZModelNode* node = FindModulePublicNodeFrom(fInner, GlobalNodeID, Supernode, AnyVisibility);
    return node ? Ref<IQZModelNode>(static_cast<IQZModelNode*>(node)) : nullptr;
  }

 private:
  TQZModelUnit* fInner = gInner;
};

class TSupernodeVendor : public TQZModelCommonComponentVendor {
  QZ_CLASS(TSupernodeVendor, TQZModelCommonComponentVendor)

 public:
  using TQZModelCommonComponentVendor::TQZModelCommonComponentVendor;
  Ref<IUnknown> DoCreateInstance(const TGUID& /*iid*/) override {
    auto component = Make<TSupernodeComponent>(static_cast<IQZModelCommonComponentVendor*>(this));
    return Ref<IUnknown>(static_cast<IQZModelCommonComponent*>(component.get()));
  }
};

// A module whose owner knows one more node.
class TOwnedUnit : public TQZModelUnit {
  QZ_CLASS(TOwnedUnit, TQZModelUnit)

 public:
  using TQZModelUnit::TQZModelUnit;
  TQZModelNode* FindOwnerNode(const TGUID& globalNodeID, bool /*anyVisibility*/) override {
    ++OwnerAsked;
    return OwnerNode && OwnerNode->GetGlobalNodeID() == globalNodeID ? OwnerNode : nullptr;
  }
  TQZModelNode* OwnerNode = nullptr;
  int OwnerAsked = 0;
};

class ModulePublicNodes : public testing::ComponentFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    fEngine = EngineVendor({}, {{"Out", "Output"}});
    auto* engine = static_cast<testing::IQZItemsTestEngineVendor*>(fEngine.get());
    fSource = Make<TQZModelCommonComponentVendor>(engine);
    fSuper = Make<TSupernodeVendor>(engine);
    fKinds = Make<testing::TTestComponentVendors>();
    fKinds->Vendors[kSourceKind] =
        Ref<IQZModelComponentVendor>(static_cast<IQZModelCommonComponentVendor*>(fSource.get()));
    fKinds->Vendors[kSupernodeKind] =
        Ref<IQZModelComponentVendor>(static_cast<IQZModelCommonComponentVendor*>(fSuper.get()));
    fOwnerScope = TQZInterfacesScope::Create(nullptr);
    fRoot->Place(fOwnerScope->AsScope());
    fOwnerScope->Add(static_cast<IQZModelComponentVendorsLocator*>(fKinds.get()));
    fUnit = NewUnit<TOwnedUnit>();
    fInner = NewUnit<TQZModelUnit>();
    fOther = NewUnit<TQZModelUnit>();
  }
  void TearDown() override {
    for (TQZModelUnit* unit : fUnits) unit->Free();
    fOwnerScope->Free();
    fKinds = nullptr;
    fSource = nullptr;
    fSuper = nullptr;
    fEngine = nullptr;
    ComponentFixture::TearDown();
  }
  template <class T>
  T* NewUnit() {
    auto* unit = New<T>();
    InitializeChildScope(fOwnerScope, unit->GetScope()->AsScope());
    fUnits.insert(fUnits.begin(), unit);
    return unit;
  }
  TQZModelNode* AddNode(TQZModelWorkFlow* flow, std::string_view name, TQZMemberVisibility v,
                        const TGUID& kind = kSourceKind) {
    TQZModelNode* node = flow->ModelNodes()->AddModelNode();
    std::string identifier(name);
    std::replace(identifier.begin(), identifier.end(), ' ', '_');
    node->SetName(identifier);
    node->Initialize(fKinds->Vendors.at(kind).get());
    node->SetDisplayName(name);
    node->SetGlobalNodeID(NewRandomGuid());
    node->SetVisibility(v);
    return node;
  }
  // A supernode of visibility v in fUnit's primary workflow over fInner.
  TQZModelNode* AddSupernode(TQZMemberVisibility v) {
    gInner = fInner;
    TQZModelNode* node = AddNode(fUnit->WorkFlow(), "Super", v, kSupernodeKind);
    node->GetComponent();
    gInner = nullptr;
    return node;
  }
  static std::string NameOf(TQZModelNode* node) { return node ? node->GetDisplayName() : "-"; }

  Ref<TScriptedEngineVendor> fEngine;
  Ref<TQZModelCommonComponentVendor> fSource;
  Ref<TSupernodeVendor> fSuper;
  Ref<testing::TTestComponentVendors> fKinds;
  TQZInterfacesScope* fOwnerScope = nullptr;
  std::vector<TQZModelUnit*> fUnits;
  TOwnedUnit* fUnit = nullptr;
  TQZModelUnit* fInner = nullptr;
  TQZModelUnit* fOther = nullptr;
};

TEST(VisibilityMasks, HoldBitNForValueN) {
  EXPECT_TRUE(InVisibilityMask(mvPrivate, kAllVisibilities));
  EXPECT_FALSE(InVisibilityMask(mvPrivate, kProtectedVisibilities));
  EXPECT_TRUE(InVisibilityMask(mvProtected, kProtectedVisibilities));
  EXPECT_FALSE(InVisibilityMask(mvProtected, kInternalVisibilities));
  EXPECT_TRUE(InVisibilityMask(mvInternal, kInternalVisibilities));
  EXPECT_TRUE(InVisibilityMask(mvPublished, kInternalVisibilities));
  EXPECT_FALSE(InVisibilityMask(mvPublished, 0));
}

TEST_F(ModulePublicNodes, FindTakesAnyVisibilityAtHomeButOnlyInternalAndAboveInSupernodes) {
  TQZModelNode* own = AddNode(fUnit->WorkFlow(), "own", mvPrivate);
  TQZModelNode* connection = AddNode(fUnit->Connections(), "connection", mvPrivate);
  TQZModelNode* view = AddNode(fUnit->Views(), "view", mvProtected);
  AddSupernode(mvPublic);
  TQZModelNode* innerPrivate = AddNode(fInner->WorkFlow(), "inner private", mvPrivate);
  TQZModelNode* innerProtected = AddNode(fInner->WorkFlow(), "inner protected", mvProtected);
  TQZModelNode* innerInternal = AddNode(fInner->WorkFlow(), "inner internal", mvInternal);
  TQZModelNode* innerConnection = AddNode(fInner->Connections(), "inner connection", mvPublic);
  TQZModelNode* elsewhere = AddNode(fOther->WorkFlow(), "elsewhere", mvPublished);
  fUnit->OwnerNode = elsewhere;

  struct Case {
    TQZModelNode* node;
    const char* available;  // FindModuleNode(.., false)
    const char* any;        // FindModuleNode(.., true)
  };
  const Case cases[] = {
      {own, "own", "own"},
      {connection, "connection", "connection"},
      {view, "view", "view"},
      {innerPrivate, "-", "inner private"},
      {innerProtected, "-", "inner protected"},
      {innerInternal, "inner internal", "inner internal"},
      {innerConnection, "inner connection", "inner connection"},
      {elsewhere, "elsewhere", "elsewhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node->GetDisplayName());
    EXPECT_EQ(NameOf(FindModuleNode(fUnit, c.node->GetGlobalNodeID(), false)), c.available);
    EXPECT_EQ(NameOf(FindModuleNode(fUnit, c.node->GetGlobalNodeID(), true)), c.any);
  }
  EXPECT_EQ(FindModuleNode(fUnit, NewRandomGuid(), false), nullptr);
}

TEST_F(ModulePublicNodes, ASupernodeIsSearchedOnlyWhenUsableAndVisible) {
  TQZModelNode* super = AddSupernode(mvProtected);
  TQZModelNode* inner = AddNode(fInner->WorkFlow(), "inner", mvPublished);
  const TGUID id = inner->GetGlobalNodeID();
  // A protected supernode is outside mvInternal and above.
  EXPECT_EQ(FindModuleNode(fUnit, id, false), nullptr);
  EXPECT_EQ(FindModuleNode(fUnit, id, true), inner);
  super->SetVisibility(mvInternal);
  EXPECT_EQ(FindModuleNode(fUnit, id, false), inner);
  // Without its vendor the node is not usable.
  super->ReleaseVendor();
  EXPECT_EQ(FindModuleNode(fUnit, id, true), nullptr);
}

TEST_F(ModulePublicNodes, TheFirstNodeOfAnIdentityDecides) {
  TQZModelNode* first = AddNode(fUnit->WorkFlow(), "first", mvPrivate);
  TQZModelNode* second = AddNode(fUnit->WorkFlow(), "second", mvPublic);
  second->SetGlobalNodeID(first->GetGlobalNodeID());
  EXPECT_EQ(FindFlowNode(fUnit->WorkFlow(), first->GetGlobalNodeID(), kAllVisibilities), first);
  EXPECT_EQ(FindFlowNode(fUnit->WorkFlow(), first->GetGlobalNodeID(), kInternalVisibilities),
            nullptr);
}

TEST_F(ModulePublicNodes, PublicFindsNeverAskTheOwnerAndTheFromFormSkipsItsSupernode) {
  TQZModelNode* super = AddSupernode(mvPublic);
  TQZModelNode* protectedHere = AddNode(fUnit->WorkFlow(), "protected here", mvProtected);
  TQZModelNode* privateHere = AddNode(fUnit->WorkFlow(), "private here", mvPrivate);
  TQZModelNode* inner = AddNode(fInner->WorkFlow(), "inner", mvPublic);
  TQZModelNode* elsewhere = AddNode(fOther->WorkFlow(), "elsewhere", mvPublished);
  fUnit->OwnerNode = elsewhere;

  EXPECT_EQ(FindModulePublicNode(fUnit, protectedHere->GetGlobalNodeID(), false), nullptr);
  EXPECT_EQ(FindModulePublicNode(fUnit, protectedHere->GetGlobalNodeID(), true), protectedHere);
  EXPECT_EQ(FindModulePublicNode(fUnit, inner->GetGlobalNodeID(), false), inner);
  EXPECT_EQ(FindModulePublicNode(fUnit, elsewhere->GetGlobalNodeID(), true), nullptr);
  EXPECT_EQ(fUnit->OwnerAsked, 0);

  IQZModelComponent* from = super->GetComponent().get();
  EXPECT_EQ(FindModulePublicNodeFrom(fUnit, protectedHere->GetGlobalNodeID(), from, false),
            protectedHere);
  EXPECT_EQ(FindModulePublicNodeFrom(fUnit, privateHere->GetGlobalNodeID(), from, false), nullptr);
  EXPECT_EQ(FindModulePublicNodeFrom(fUnit, inner->GetGlobalNodeID(), from, false), nullptr);
  EXPECT_EQ(FindModulePublicNodeFrom(fUnit, elsewhere->GetGlobalNodeID(), from, false), elsewhere);
}

TEST_F(ModulePublicNodes, PublicNodesComeInWorkflowOrderThenTheSupernodes) {
  AddNode(fUnit->WorkFlow(), "a", mvInternal);
  AddNode(fUnit->WorkFlow(), "hidden", mvProtected);
  AddSupernode(mvPublished);
  AddNode(fUnit->Connections(), "c", mvPublic);
  AddNode(fInner->WorkFlow(), "inner", mvPublic);
  AddNode(fInner->WorkFlow(), "inner hidden", mvPrivate);
  std::vector<std::string> names;
  for (const Ref<IQZModelNode>& node : GetModulePublicNodes(fUnit))
    names.push_back(dynamic_cast<TQZModelNode*>(node.get())->GetDisplayName());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "Super", "c", "inner"}));
}

class TAcceptRecorder
    : public TQZImplements<TQZInterfacedObject, IQZModelComponentVendorAcceptDelegate> {
  QZ_CLASS(TAcceptRecorder, TQZInterfacedObject)

 public:
  TAcceptRecorder(bool answer, std::vector<std::string>* log, std::string name)
      : fAnswer(answer), fLog(log), fName(std::move(name)) {}
  bool AcceptVendor(IQZModelComponentVendor* /*Vendor*/) override {
    fLog->push_back(fName);
    return fAnswer;
  }

 private:
  bool fAnswer;
  std::vector<std::string>* fLog;
  std::string fName;
};

TEST(VendorAcceptCombinedDelegate, AcceptsWhenBothDoAndAsksTheSecondOnlyAfterTheFirst) {
  struct Case {
    bool first, second, accepted;
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {true, true, true, {"first", "second"}},
      {true, false, false, {"first", "second"}},
      {false, true, false, {"first"}},
      {false, false, false, {"first"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> log;
    auto combined = Make<TQZModelComponentVendorAcceptCombinedDelegate>(
        Ref<IQZModelComponentVendorAcceptDelegate>(Make<TAcceptRecorder>(c.first, &log, "first")),
        Ref<IQZModelComponentVendorAcceptDelegate>(
            Make<TAcceptRecorder>(c.second, &log, "second")));
    EXPECT_EQ(combined->AcceptVendor(nullptr), c.accepted);
    EXPECT_EQ(log, c.asked);
  }
}

}  // namespace
}  // namespace qz
