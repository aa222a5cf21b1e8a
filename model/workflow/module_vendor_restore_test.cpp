/*
 * Checks the restore context against real stored bytes instead of a hand-made reader. Each fixture
 * test fills fSaved with nodes and passes a lambda to Probe, which saves that unit and loads the
 * bytes into fLoaded. The loading unit is a TProbedUnit, whose LoadConfig hands a fresh restore
 * context to the lambda through gProbe before the normal load goes on. Expected GUIDs are taken
 * from the nodes of fSaved, so they must be compared with what was stored from them.
 */
#include "model/workflow/module_vendor_restore.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/load_config_context.h"
#include "core/threads/execution_context.h"
#include "model/testing/engine_fixtures.h"
#include "model/testing/test_workflow.h"
#include "model/vendors/common_component_vendor.h"
#include "model/workflow/testing/workflow_fixtures.h"

namespace qz {
namespace {

using testing::TScriptedEngineVendor;

const TGUID kSourceKind = Guid("{3E0A9B71-6C42-4F8D-A15E-7D2B9C4E0F63}");

// Runs a probe over the restore context of its own element before it loads as usual.
std::function<void(TQZDerivedVendorRestoreContext&)>* gProbe = nullptr;

class TProbedUnit : public TQZModelUnit {
  QZ_CLASS(TProbedUnit, TQZModelUnit)

 public:
  using TQZModelUnit::TQZModelUnit;
  void LoadConfig(IQZConfigReaderElement* reader) override {
    TQZDerivedVendorRestoreContext restore(reader);
    // The probe runs ahead of the inherited LoadConfig, so its answers come from the stored
    // elements and not from nodes this call has loaded.
    if (gProbe) (*gProbe)(restore);
    TQZModelUnit::LoadConfig(reader);
  }
};

class VendorRestoreContext : public testing::ComponentFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    fEngine = EngineVendor({}, {{"Out", "Output"}});
    fKind = Make<TQZModelCommonComponentVendor>(
        static_cast<testing::IQZItemsTestEngineVendor*>(fEngine.get()));
    fKinds = Make<testing::TTestComponentVendors>();
    fKinds->Vendors[kSourceKind] =
        Ref<IQZModelComponentVendor>(static_cast<IQZModelCommonComponentVendor*>(fKind.get()));
    // The owner scope has to exist and hold the vendors locator before NewUnit is called, because
    // each unit's scope is initialized as its child.
    fOwnerScope.reset(TQZInterfacesScope::Create(nullptr));
    fRoot->Place(fOwnerScope->AsScope());
    fOwnerScope->Add(static_cast<IQZModelComponentVendorsLocator*>(fKinds.get()));
    fSaved = NewUnit<TQZModelUnit>();
    fLoaded = NewUnit<TProbedUnit>();
  }
  void TearDown() override {
    // Covers a probe left set when Probe is exited by an exception before its own reset.
    gProbe = nullptr;
    // Units go before the owner scope they were initialized under, and the vendors are released
    // after both.
    fUnits.clear();
    fOwnerScope.reset();
    fKinds = nullptr;
    fKind = nullptr;
    fEngine = nullptr;
    ComponentFixture::TearDown();
  }
  template <class T>
  T* NewUnit() {
    auto* unit = New<T>();
    InitializeChildScope(fOwnerScope.get(), unit->GetScope()->AsScope());
    // fUnits takes ownership, so the returned pointer stays valid until TearDown clears the
    // vector.
    fUnits.emplace(fUnits.begin(), unit);
    return unit;
  }
  TQZModelNode* AddNode(TQZModelWorkFlow* flow, std::string_view name) {
    TQZModelNode* node = flow->ModelNodes()->AddModelNode();
    node->SetName(name);
    node->Initialize(fKinds->Vendors.at(kSourceKind).get());
    node->SetVendorGuid(kSourceKind);
    node->SetDisplayName(name);
    // The global identity equals the GUID, so it is not stored.
    node->SetGlobalNodeID(node->Guid());
    return node;
  }
  // Saves fSaved and loads it into fLoaded with probe run over the restore context.
  void Probe(std::function<void(TQZDerivedVendorRestoreContext&)> probe) {
    const std::string bytes =
        testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fSaved), false);
    // gProbe points at the by-value parameter, so it must be cleared before this function returns.
    gProbe = &probe;
    TQZLoadConfigFrame load;
    testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(fLoaded),
                             TQZModelUnit::PublishedSchemeType().get(), bytes, false);
    load.Finish();
    gProbe = nullptr;
  }

  Ref<TScriptedEngineVendor> fEngine;
  Ref<TQZModelCommonComponentVendor> fKind;
  Ref<testing::TTestComponentVendors> fKinds;
  Owned<TQZInterfacesScope> fOwnerScope;
  std::vector<Owned<TQZModelUnit>> fUnits;
  TQZModelUnit* fSaved = nullptr;
  TQZModelUnit* fLoaded = nullptr;
};

TEST_F(VendorRestoreContext, FindsNodesOfConnectionsAndWorkflowWithTheirIdentity) {
  TQZModelNode* connection = AddNode(fSaved->Connections(), "Connection");
  TQZModelNode* a = AddNode(fSaved->WorkFlow(), "A");
  TQZModelNode* b = AddNode(fSaved->WorkFlow(), "B");
  const TGUID global = NewRandomGuid();
  // Replaces the identity AddNode set, so this node alone has a "GlobalNodeID" that differs from
  // its "Guid" and shows that the stored value is preferred to the fallback.
  b->SetGlobalNodeID(global);
  struct Case {
    const char* name;
    TGUID guid;
    bool found;
    TGUID identity;
  };
  const Case cases[] = {
      {"connection, no global identity stored", connection->Guid(), true, connection->Guid()},
      {"workflow node, no global identity stored", a->Guid(), true, a->Guid()},
      {"stored global identity", b->Guid(), true, global},
      {"missing", NewRandomGuid(), false, TGUID{}},
  };
  Probe([&](TQZDerivedVendorRestoreContext& restore) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(restore.FindNodeElement(c.guid) != nullptr, c.found);
      TGUID identity{};
      // For a found node this repeats the lookup just made and is answered from the last element.
      // For the missing GUID both calls fail, and identity is not compared.
      EXPECT_EQ(restore.GlobalIdentity(c.guid, identity), c.found);
      if (c.found) {
        EXPECT_EQ(identity, c.identity);
      }
    }
  });
}

TEST_F(VendorRestoreContext, ScansEachNodeOnceAndResumesWhereItStopped) {
  std::vector<TGUID> guids;
  for (const char* name : {"A", "B", "C", "D"})
    guids.push_back(AddNode(fSaved->WorkFlow(), name)->Guid());
  Probe([&](TQZDerivedVendorRestoreContext& restore) {
    // B is the second node, so A and B are read and the cursor stops at 2. The count also shows
    // that "Connections", which is searched first, added no elements. A failed ASSERT here leaves
    // only the lambda, and the load still continues.
    ASSERT_NE(restore.FindNodeElement(guids[1]), nullptr);
    EXPECT_EQ(restore.ScannedCount(), 2);
    // Earlier nodes come from the cache, the same one again from the last answer.
    ASSERT_NE(restore.FindNodeElement(guids[0]), nullptr);
    ASSERT_NE(restore.FindNodeElement(guids[0]), nullptr);
    EXPECT_EQ(restore.ScannedCount(), 2);
    // Reading resumes at C and ends at D, which takes the count from 2 to 4.
    ASSERT_NE(restore.FindNodeElement(guids[3]), nullptr);
    EXPECT_EQ(restore.ScannedCount(), 4);
    // A list scanned to its end is not scanned again.
    EXPECT_EQ(restore.FindNodeElement(NewRandomGuid()), nullptr);
    EXPECT_EQ(restore.FindNodeElement(NewRandomGuid()), nullptr);
    EXPECT_EQ(restore.ScannedCount(), 4);
    // C was never asked for, but it was cached on the way to D, so it is found although the list
    // is used up.
    EXPECT_NE(restore.FindNodeElement(guids[2]), nullptr);
  });
}

TEST_F(VendorRestoreContext, ACopyTranslatesTheIdentityThroughItsCloneContext) {
  TQZModelNode* a = AddNode(fSaved->WorkFlow(), "A");
  TQZModelNode* b = AddNode(fSaved->WorkFlow(), "B");
  const TGUID copied = NewRandomGuid();
  auto clone = Make<testing::TCloneContext>(NewRandomGuid());
  // The key is A's GUID because AddNode made it the global identity too, and the mapping is looked
  // up by identity.
  clone->AddMapping(a->Guid(), copied);
  Probe([&](TQZDerivedVendorRestoreContext& restore) {
    // The guard lives inside the lambda, so it is gone before the inherited LoadConfig runs.
    TQZContextValueGuard installed(IQZCloneComponentInitializeContext::IID,
                                   static_cast<IQZCloneComponentInitializeContext*>(clone.get()));
    TGUID identity{};
    ASSERT_TRUE(restore.GlobalIdentity(a->Guid(), identity));
    EXPECT_EQ(identity, copied);
    // An identity the copy has no mapping for stays.
    ASSERT_TRUE(restore.GlobalIdentity(b->Guid(), identity));
    EXPECT_EQ(identity, b->Guid());
  });
}

TEST(VendorRestoreContextWithoutElement, FindsNothing) {
  // A nil reader leaves no lists to scan, so each lookup falls through to nil and GlobalIdentity
  // returns false before it touches identity.
  TQZDerivedVendorRestoreContext restore(nullptr);
  TGUID identity{};
  EXPECT_EQ(restore.FindNodeElement(NewRandomGuid()), nullptr);
  EXPECT_FALSE(restore.GlobalIdentity(NewRandomGuid(), identity));
  EXPECT_TRUE(restore.MarkedItems().empty());
}

}  // namespace
}  // namespace qz
