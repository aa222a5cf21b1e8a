/*
 * Builds two packages, A and B, under one owner scope, each with its own scope, context and folder
 * of files, and checks which of them a node reaches. Nodes of a plain kind and of three derived
 * kinds sit in three workflows. The tests start at a node's scope and compare the context, storage
 * root, format settings or error text they get with the expected package. The vendors and packages
 * can be changed in place, so a test rewires a derivation or flips package A's storage setting and
 * asks again. The backup service test at the end needs none of this and switches one wrapper
 * between two targets.
 */
#include "model/workflow/package_context.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/config_backup.h"
#include "core/testing/copying_locale.h"
#include "core/testing/error_of.h"
#include "model/model_intf_forward.h"
#include "model/testing/engine_fixtures.h"
#include "model/vendors/common_component_vendor.h"
#include "model/workflow/model_workflow.h"
#include "model/workflow/testing/derived_vendor_fixtures.h"
#include "model/workflow/testing/workflow_fixtures.h"
#include "storage/file_storage_engine.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::kNoError;
using testing::TScriptedEngineVendor;

// The kinds must differ from one another: AddKind registers a vendor under its kind, and AddNode
// fetches the vendor by it and gives the same value to the node as its vendor GUID.
const TGUID kPlainKind = Guid("{3E1F0B6A-52C4-4D7B-9A1E-6F2C8D0B4A11}");
const TGUID kDerivedKind = Guid("{7C2A9D14-0B6E-4F35-8E21-4A9B3C5D6E72}");
const TGUID kChainKind = Guid("{B15E7A02-9C3D-4E68-A1F4-2D0C6B8E9F33}");
const TGUID kUnboundKind = Guid("{D4A1C6E8-2F7B-4B90-8C35-61E0F9A2B744}");

// A package as the package context sees it: its setting, and its scope with its context and
// its file storage.
class TTestPackage : public TQZImplements<TQZCustomReferencedInterfacedObject,
                                          IQZModelPackageContext, IQZInterfacesScopeContainer> {
  QZ_CLASS(TTestPackage, TQZCustomReferencedInterfacedObject)

 public:
  // The package owns this scope and SetUp registers the package in it as a context, so TearDown
  // resets the scope before it lets go of the package.
  Owned<TQZInterfacesScope> Scope{TQZInterfacesScope::Create(nullptr)};
  bool UseBase = false;
  // Counts the reads of the setting, so that a test can tell how often an update of a holder
  // looked at it.
  int Asked = 0;

  bool FindBasePackage(Ref<IUnknown>& package) override {
    package = nullptr;
    return false;
  }
  bool get_UseBasePackageFileStorage() override {
    ++Asked;
    return UseBase;
  }
  // Dereferences Scope, so it must not be called after TearDown has reset the scope.
  Ref<IQZInterfacesScope> get_Scope() override { return Ref<IQZInterfacesScope>(Scope->AsScope()); }
};

// A node kind derived from the component of a base node, or from another derived kind.
class TTestDerivedVendor : public TQZImplementsForwarding<TQZModelCommonComponentVendor,
                                                          TQZForwards<IQZModelComponentVendor>,
                                                          IQZDerivedModelComponentVendor> {
  QZ_CLASS(TTestDerivedVendor, TQZModelCommonComponentVendor)

 public:
  using TQZForward::TQZForward;
  // The end of a derivation: the look-up goes on from the node that owns this component. It may be
  // changed after nodes of this kind exist, which the cycle test relies on.
  Ref<IQZModelComponent> BaseComponent;
  // One step of a derivation chain, followed to the next derived vendor. With this and
  // BaseComponent both nil the kind names no base.
  Ref<IQZDerivedModelComponentVendor> BaseVendor;
  Ref<IQZModelComponent> get_BaseComponent() override { return BaseComponent; }
  Ref<IQZDerivedModelComponentVendor> get_BaseDerivedVendor() override { return BaseVendor; }
  // What the module's referring vendors ask; not used here.
  TGUID get_VendorGuid() override { return TGUID{}; }
  uint8_t get_Targets() override { return 0; }
  void set_Targets(uint8_t) override {}
  std::vector<Ref<IQZModelNode>> GetDerivedNodes() override { return {}; }
  // Reports success without resolving anything; the base is whatever the two public fields hold at
  // that moment.
  bool ResolveBaseNode(IQZModelWorkFlow*, bool) override { return true; }
  QZ_TEST_DERIVED_VENDOR_DEFAULTS
};

// Package A holds the base node; package B a plain node, a node derived from A's node, one
// derived through a chain of derived kinds and one whose kind names no base yet. A third
// workflow lies in no package.
class PackageContextTest : public testing::ComponentFixture {
 protected:
  // The order counts. Vendors are registered before AddNode fetches them, the package scopes are
  // filled before workflows are hung below them, and the base node has to exist before a derived
  // vendor can name its component.
  void SetUp() override {
    ComponentFixture::SetUp();
    fVendors = Make<testing::TTestComponentVendors>();
    fEngine = EngineVendor({}, {{"Out", "Output"}});
    fOwnerScope.reset(TQZInterfacesScope::Create(nullptr));
    fRoot->Place(fOwnerScope->AsScope());
    fOwnerScope->Add(static_cast<IQZModelComponentVendorsLocator*>(fVendors.get()));
    AddKind(kPlainKind, Make<TQZModelCommonComponentVendor>(Engine()));
    // This order fixes the indexes used below and in the tests: fDerived[0] is kDerivedKind,
    // fDerived[1] is kChainKind and fDerived[2] is kUnboundKind.
    for (const TGUID& kind : {kDerivedKind, kChainKind, kUnboundKind}) {
      fDerived.push_back(Make<TTestDerivedVendor>(Engine()));
      AddKind(kind, fDerived.back());
    }
    // Runs over the addresses of the members, so that package == &fA can select what belongs
    // together: the first pass fills fA, folder "a" and fRootA, the second fB, folder "b" and
    // fRootB.
    for (Ref<TTestPackage>* package : {&fA, &fB}) {
      *package = Make<TTestPackage>();
      TQZInterfacesScope* scope = (*package)->Scope.get();
      // Both package scopes are children of the owner scope and siblings of each other. Walking up
      // from a node in B therefore does not pass A; A is reached through a derivation.
      InitializeChildScope(fOwnerScope->AsScope(), scope->AsScope());
      scope->Add(static_cast<IQZModelPackageContext*>(package->get()));
      const std::filesystem::path dir = fFolder / (package == &fA ? "a" : "b");
      std::filesystem::create_directories(dir);
      Ref<TQZSimpleRootFileStorage> storage = Make<TQZSimpleRootFileStorage>();
      storage->SetRootPath(dir.string());
      // The root is read back from the connected storage and not taken from dir, so the tests
      // compare with the path in the form the storage reports.
      storage->Connect();
      (package == &fA ? fRootA : fRootB) = storage->get_RootPath();
      scope->Add(static_cast<IQZRootFileStorage*>(storage.get()));
    }
    fFlowA = NewFlow(fA->Scope.get());
    fFlowB = NewFlow(fB->Scope.get());
    // Hangs directly below the owner scope, which holds no package context, so a node in this
    // workflow finds none.
    fFlowC = NewFlow(fOwnerScope.get());
    fBaseNode = AddNode(fFlowA, "Base", kPlainKind);
    // These two links give the routes into package A. For fChainNode: fDerived[1] names
    // fDerived[0] as its base vendor, that one names the component of fBaseNode, and fBaseNode
    // lies in fFlowA below A's scope.
    fDerived[0]->BaseComponent = fBaseNode->GetComponent();
    fDerived[1]->BaseVendor = Ref<IQZDerivedModelComponentVendor>(
        static_cast<IQZDerivedModelComponentVendor*>(fDerived[0].get()));
    fPlainNode = AddNode(fFlowB, "Plain", kPlainKind);
    fDerivedNode = AddNode(fFlowB, "Derived", kDerivedKind);
    fChainNode = AddNode(fFlowB, "Chain", kChainKind);
    fUnboundNode = AddNode(fFlowB, "Unbound", kUnboundKind);
    fOutsideNode = AddNode(fFlowC, "Outside", kPlainKind);
  }
  void TearDown() override {
    // Workflows go first, while the scopes above them and the vendors of their nodes still exist.
    // The package scopes follow, and then the owner scope that is their parent.
    fFlows.clear();
    for (Ref<TTestPackage>* package : {&fA, &fB}) {
      (*package)->Scope.reset();
      *package = nullptr;
    }
    fOwnerScope.reset();
    fDerived.clear();
    fKinds.clear();
    fVendors = nullptr;
    std::filesystem::remove_all(fFolder);
    ComponentFixture::TearDown();
  }
  // The cast names the interface base through which the pointer is converted to the return type.
  // The pointer is borrowed from fEngine.
  IQZModelComponentEngineVendor* Engine() {
    return static_cast<testing::IQZItemsTestEngineVendor*>(fEngine.get());
  }
  // Takes plain and derived vendor classes alike, since both convert to
  // IQZModelCommonComponentVendor. fKinds keeps a reference of its own until TearDown.
  template <class V>
  void AddKind(const TGUID& kind, const Ref<V>& vendor) {
    fKinds.push_back(
        Ref<IQZModelComponentVendor>(static_cast<IQZModelCommonComponentVendor*>(vendor.get())));
    fVendors->Vendors[kind] = fKinds.back();
  }
  // The result is a borrowed pointer: fFlows owns the workflow, and removing its entry there ends
  // it.
  TQZModelWorkFlow* NewFlow(TQZInterfacesScope* parent) {
    auto* flow = New<TQZModelWorkFlow>();
    InitializeChildScope(parent->AsScope(), flow->GetScope()->AsScope());
    fFlows.emplace_back(flow);
    return flow;
  }
  TQZModelNode* AddNode(TQZModelWorkFlow* flow, std::string_view name, const TGUID& kind) {
    TQZModelNode* node = flow->ModelNodes()->AddModelNode();
    node->SetName(name);
    // With at(), a kind that was not registered fails here with an exception, where operator[]
    // would hand on an empty vendor.
    node->Initialize(fVendors->Vendors.at(kind).get());
    node->SetVendorGuid(kind);
    node->SetDisplayName(name);
    return node;
  }
  static IUnknown* ScopeOf(TQZModelNode* node) { return node->Scope()->AsScope(); }
  // "A", "B" or "" for the context found (false answers "none").
  std::string Which(bool found, const Ref<IQZModelPackageContext>& context) {
    // Tested before the pointer, so that a failed look-up reads as "none" whatever context holds.
    if (!found) return "none";
    // Both sides are pointers to the same interface type, so this compares identity: the package
    // object itself has to come back, not one with equal settings.
    if (context.get() == static_cast<IQZModelPackageContext*>(fA.get())) return "A";
    if (context.get() == static_cast<IQZModelPackageContext*>(fB.get())) return "B";
    return "other";
  }
  // Gives a missing storage a text of its own, so a table row can expect absence in the same
  // column as a path.
  static std::string RootOf(const Ref<IQZFileStorage>& storage) {
    return storage ? storage->get_RootPath() : "nil";
  }

  // The process id keeps test processes running at the same time out of each other's folders.
  // Tests within one process reuse the name, which works because TearDown removes the folder.
  const std::filesystem::path fFolder = std::filesystem::temp_directory_path() /
                                        ("package_context_test_" + std::to_string(::getpid()));
  std::string fRootA, fRootB;
  Ref<testing::TTestComponentVendors> fVendors;
  Ref<TScriptedEngineVendor> fEngine;
  std::vector<Ref<IQZModelComponentVendor>> fKinds;
  std::vector<Ref<TTestDerivedVendor>> fDerived;
  Owned<TQZInterfacesScope> fOwnerScope;
  Ref<TTestPackage> fA, fB;
  std::vector<Owned<TQZWorkFlow>> fFlows;
  TQZModelWorkFlow *fFlowA = nullptr, *fFlowB = nullptr, *fFlowC = nullptr;
  TQZModelNode *fBaseNode = nullptr, *fPlainNode = nullptr, *fDerivedNode = nullptr,
               *fChainNode = nullptr, *fUnboundNode = nullptr, *fOutsideNode = nullptr;
};

TEST_F(PackageContextTest, EachNodeFindsTheContextOfItsBasePackage) {
  const struct {
    const char* Name;
    TQZModelNode* Node;
    const char* Expected;
  } cases[] = {
      {"a node of package A", fBaseNode, "A"},
      {"a plain node of package B", fPlainNode, "B"},
      {"derived from A's node", fDerivedNode, "A"},
      {"derived through a chain of derived kinds", fChainNode, "A"},
      // A derived kind without a base component answers its own scope's context: it has none.
      {"a derived kind naming no base", fUnboundNode, "none"},
      {"a node in no package", fOutsideNode, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TQZModelNode* node = c.Node;
    Ref<IQZModelPackageContext> context;
    // Which takes context by reference and reads it in its body, after the look-up has filled it,
    // so the order in which the two arguments are evaluated does not matter.
    EXPECT_EQ(Which(FindBasePackageContext(ScopeOf(node), context), context), c.Expected);
    EXPECT_EQ(Which(GetNodePackageContext(node, context), context), c.Expected);
    // The conversion to std::string makes this a comparison of text; two const char pointers would
    // be compared by address.
    EXPECT_EQ(ErrorOf([&] { GetBasePackageContext(ScopeOf(node)); }),
              std::string(c.Expected) == "none" ? "Base package not found" : kNoError);
  }
  Ref<IQZDerivedModelComponentVendor> reference;
  EXPECT_TRUE(FindDerivedVendorReference(fDerivedNode, reference));
  EXPECT_EQ(reference.get(), static_cast<IQZDerivedModelComponentVendor*>(fDerived[0].get()));
  // reference still holds fDerived[0] from the call above, so the nil check after this one shows
  // that a false answer also clears it.
  EXPECT_FALSE(FindDerivedVendorReference(fPlainNode, reference));
  EXPECT_FALSE(reference);
}

TEST_F(PackageContextTest, ADerivationCycleEndsWithoutAContext) {
  // Base points at the derived node's component, the derived kind's chain at itself.
  fDerived[2]->BaseVendor = Ref<IQZDerivedModelComponentVendor>(
      static_cast<IQZDerivedModelComponentVendor*>(fDerived[2].get()));
  Ref<IQZModelPackageContext> context;
  // The vendor is its own base here. A walk that followed the links without noticing the repeat
  // would not end, so returning at all is part of what is checked.
  EXPECT_FALSE(GetNodePackageContext(fUnboundNode, context));
  // Ends the first loop, in which the vendor holds a reference to itself, before the second is
  // built: vendor to component, component to its node, node back to the same vendor.
  fDerived[2]->BaseVendor = nullptr;
  fDerived[2]->BaseComponent = fUnboundNode->GetComponent();
  EXPECT_FALSE(GetNodePackageContext(fUnboundNode, context));
  // Unties the vendor from the node's component before TearDown ends the workflows.
  fDerived[2]->BaseComponent = nullptr;
}

TEST_F(PackageContextTest, AScopeWithoutANodeHasNoFileStorage) {
  Owned<TQZInterfacesScope> bare(TQZInterfacesScope::Create(nullptr));
  // Package B's context and storage are both within reach up the chain from here, so the nil
  // answer comes from the missing node and not from a missing package.
  InitializeChildScope(fB->Scope->AsScope(), bare->AsScope());
  EXPECT_EQ(RootOf(ResolveFileStorage(bare->AsScope())), "nil");
  EXPECT_EQ(RootOf(ResolveFileStorage(nullptr)), "nil");
  // The lookup itself asks the locator for the node.
  EXPECT_NE(ErrorOf([&] { GetBasePackageContext(bare->AsScope()); }), kNoError);
}

TEST_F(PackageContextTest, ResolvedFileStorageTableOfCases) {
  const struct {
    const char* Name;
    TQZModelNode* Node;
    bool BaseUsesItsStorage;
    std::string Root;
    bool Wrapped;
  } cases[] = {
      {"plain node", fPlainNode, false, fRootB, false},
      {"derived, base keeps its files", fDerivedNode, false, fRootB, false},
      {"derived, base shares its files", fDerivedNode, true, fRootA, true},
      {"chain, base shares its files", fChainNode, true, fRootA, true},
      {"no package", fOutsideNode, true, "nil", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Changes package A alone; B's setting stays false throughout. The plain node thus gets B's
    // storage unwrapped, and in the last row the true value has no effect because the node has no
    // context.
    fA->UseBase = c.BaseUsesItsStorage;
    IUnknown* scope = ScopeOf(c.Node);
    Ref<IQZFileStorage> storage = ResolveFileStorage(scope);
    EXPECT_EQ(RootOf(storage), c.Root);
    // The query for the derived interface tells the two results apart: a wrapper answers it, the
    // package's own root storage does not.
    Ref<IQZDerivedFileStorage> derived = storage ? storage.As<IQZDerivedFileStorage>() : nullptr;
    EXPECT_EQ(derived != nullptr, c.Wrapped);
    if (derived) {
      EXPECT_TRUE(derived->get_UseBaseFileStorage());
    }
    // The storage layer's resolver answers the same.
    Ref<IQZFileStorage> viaLayer;
    GetFileStorage(viaLayer, scope);
    // Compares roots and not pointers, because a wrapped result is a new wrapper on each call.
    EXPECT_EQ(RootOf(viaLayer), c.Root);
  }
}

TEST_F(PackageContextTest, SwitchingTheBaseSettingSwapsTheInnerStorageNotTheWrapper) {
  TQZDerivedFileStorageHolder holder;
  InitDerivedFileStorage(holder);
  EXPECT_FALSE(GetDerivedFileStorage(holder));
  IUnknown* scope = ScopeOf(fDerivedNode);

  // A's setting is still false, so the first update gives the wrapper the storage found from the
  // node's own scope, which is B's.
  UpdateDerivedFileStorage(holder, scope);
  Ref<IQZFileStorage> first = GetDerivedFileStorage(holder);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->get_RootPath(), fRootB);
  EXPECT_FALSE(first.As<IQZDerivedFileStorage>()->get_UseBaseFileStorage());

  // Unchanged: one look at the setting, nothing else.
  const int asked = fA->Asked;
  UpdateDerivedFileStorage(holder, scope);
  EXPECT_EQ(fA->Asked, asked + 1);
  EXPECT_EQ(GetDerivedFileStorage(holder).get(), first.get());

  fA->UseBase = true;
  UpdateDerivedFileStorage(holder, scope);
  EXPECT_EQ(GetDerivedFileStorage(holder).get(), first.get());
  // Read through the reference taken before the switch: whoever holds the wrapper sees the new
  // root without fetching it again.
  EXPECT_EQ(first->get_RootPath(), fRootA);
  EXPECT_TRUE(first.As<IQZDerivedFileStorage>()->get_UseBaseFileStorage());

  fA->UseBase = false;
  UpdateDerivedFileStorage(holder, scope);
  EXPECT_EQ(first->get_RootPath(), fRootB);

  // The local reference keeps the wrapper object alive past this call, so it can still be asked
  // below.
  FreeDerivedFileStorage(holder);
  EXPECT_FALSE(GetDerivedFileStorage(holder));
  // The wrapper still held here reaches no storage any more.
  EXPECT_NE(ErrorOf([&] { first->get_RootPath(); }), kNoError);
}

// A package context that is no interfaces-scope container.
class TBareContext : public TQZImplements<TQZCustomInterfacedObject, IQZModelPackageContext> {
  QZ_CLASS(TBareContext, TQZCustomInterfacedObject)

 public:
  bool FindBasePackage(Ref<IUnknown>& package) override {
    package = nullptr;
    return false;
  }
  bool get_UseBasePackageFileStorage() override { return false; }
};

TEST_F(PackageContextTest, DerivedLocaleSettingsComeFromTheBasePackage) {
  const auto localeOf = [](IUnknown* scope) {
    // A new cacher for each call, so no settings kept from an earlier scope can hide an error.
    Ref<TQZPackageLocaleSettingsRefCacher> cacher = Make<TQZPackageLocaleSettingsRefCacher>(scope);
    return ErrorOf([&] { cacher->get_LocaleName(); });
  };
  // No locale settings have been added to A's scope, so this takes the path that falls back to the
  // defaults.
  EXPECT_EQ(localeOf(ScopeOf(fDerivedNode)), kNoError);
  EXPECT_EQ(localeOf(ScopeOf(fOutsideNode)), kNoError);

  Owned<TQZInterfacesScope> bareScope(TQZInterfacesScope::Create(nullptr));
  InitializeChildScope(fOwnerScope->AsScope(), bareScope->AsScope());
  Ref<TBareContext> bare = Make<TBareContext>();
  // Placed in the scope above the workflow, so the node does find a context; the failure comes one
  // step later, when that context is asked for its scope.
  bareScope->Add(static_cast<IQZModelPackageContext*>(bare.get()));
  TQZModelNode* node = AddNode(NewFlow(bareScope.get()), "InBare", kPlainKind);
  EXPECT_EQ(localeOf(ScopeOf(node)),
            "Interface with {44BABE1E-F8F9-4204-BCFB-E8339F9DFB50} identifier not supported by "
            "the object");
  // The workflow hangs below bareScope, a local that ends with this test body. Left in fFlows, it
  // would outlive its parent scope until TearDown. pop_back fits because this workflow was added
  // last.
  fFlows.pop_back();
}

// A derived node's format settings are the base package's, not those of the package it sits
// in; a plain node beside it keeps its own package's.
TEST_F(PackageContextTest, ADerivedNodeFormatsWithTheBasePackagesSettings) {
  Ref<testing::TCopyingLocale> base = Make<testing::TCopyingLocale>();
  // The two separators differ from each other and from the '\0' that stands for no settings, so
  // the character alone shows which package answered.
  base->Settings.FormatSettings.DecimalSeparator = ',';
  Ref<testing::TCopyingLocale> own = Make<testing::TCopyingLocale>();
  own->Settings.FormatSettings.DecimalSeparator = '|';
  fA->Scope->Add(static_cast<IQZLocaleSettings*>(base.get()));
  fB->Scope->Add(static_cast<IQZLocaleSettings*>(own.get()));
  const auto separatorOf = [](TQZModelNode* node) {
    Ref<TQZPackageLocaleSettingsRefCacher> cacher =
        Make<TQZPackageLocaleSettingsRefCacher>(ScopeOf(node));
    TQZSharedLocaleSettingsRef settings = cacher->GetLocaleSettings();
    return settings ? settings->Settings.FormatSettings.DecimalSeparator : '\0';
  };
  EXPECT_EQ(separatorOf(fDerivedNode), ',');
  EXPECT_EQ(separatorOf(fPlainNode), '|');
  // Both locale objects are locals and the package scopes last until TearDown, so they are taken
  // out of the scopes before they go.
  fA->Scope->Remove(static_cast<IQZLocaleSettings*>(base.get()));
  fB->Scope->Remove(static_cast<IQZLocaleSettings*>(own.get()));
}

TEST_F(PackageContextTest, AHolderWithoutABasePackageRaises) {
  TQZDerivedFileStorageHolder holder;
  InitDerivedFileStorage(holder);
  EXPECT_EQ(ErrorOf([&] { UpdateDerivedFileStorage(holder, ScopeOf(fOutsideNode)); }),
            "Base package not found");
  // The update raised before a wrapper was made, and the holder stays as it was initialised;
  // freeing it in that state is allowed.
  EXPECT_FALSE(GetDerivedFileStorage(holder));
  FreeDerivedFileStorage(holder);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

TEST(ConfigBackupServiceWrapper, ForwardsToTheCurrentTargetAndIsEmptyWithout) {
  Ref<TQZConfigBackupServiceWrapper> wrapper = Make<TQZConfigBackupServiceWrapper>();
  auto* service = static_cast<IQZConfigBackupService*>(wrapper.get());
  // Without a target: nothing happens, empty results.
  Ref<IQZBackupContainerCookie> cookie;
  EXPECT_EQ(ErrorOf([&] { service->StartBackupContainer("Edit", cookie); }), kNoError);
  EXPECT_FALSE(cookie);
  EXPECT_EQ(service->get_UndoPointsCount(), 0);
  EXPECT_FALSE(service->get_IsUndoPossible());
  EXPECT_FALSE(service->get_UndoStack());

  Ref<TQZConfigBackupService> first = Make<TQZConfigBackupService>();
  Ref<TQZConfigBackupService> second = Make<TQZConfigBackupService>();
  wrapper->SetTarget(Ref<IQZConfigBackupService>(first.get()));
  // The same cookie variable that stayed nil without a target is now filled, which shows that the
  // call reached the first service.
  service->StartBackupContainer("Edit", cookie);
  EXPECT_TRUE(cookie);
  // The cookie is passed by reference and comes back nil once the container is finished.
  service->FinishBackupContainer(cookie);
  EXPECT_FALSE(cookie);
  EXPECT_EQ(service->get_UndoPointsCount(), first->get_UndoPointsCount());
  EXPECT_EQ(service->get_UndoStack().get(), first->get_UndoStack().get());
  // Another session opens the package: the wrapper answers for its service.
  wrapper->SetTarget(Ref<IQZConfigBackupService>(second.get()));
  // Compares the stack objects and not their counts, since two services may well hold equally many
  // points.
  EXPECT_EQ(service->get_UndoStack().get(), second->get_UndoStack().get());
  EXPECT_EQ(wrapper->Target().get(), static_cast<IQZConfigBackupService*>(second.get()));
}

}  // namespace
}  // namespace qz
