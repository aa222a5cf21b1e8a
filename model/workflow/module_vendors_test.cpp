/*
 * Exercises the vendor items of a module against a real TQZModelUnit whose surrounding services
 * are partly test doubles. The fixture puts a vendor locator, a derived-vendor factory and a
 * backup service into an owner scope, and makes the module's scope a child of it, so the code
 * under test finds them by its normal lookup. Tests then read the effects from several sides: the
 * collection, the own locator, the undo stack, the recorded locks and the logged change events.
 * The later tests cover disposal order, dependent nodes, connection items and loading from saved
 * configuration.
 */
#include "model/workflow/module_vendors.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/config_backup.h"
#include "config/load_config_context.h"
#include "core/errors/except_utils.h"
#include "core/testing/error_of.h"
#include "model/testing/engine_fixtures.h"
#include "model/vendors/common_component_vendor.h"
#include "model/workflow/node_locking.h"
#include "model/workflow/object_config_wrapper.h"
#include "model/workflow/testing/derived_vendor_fixtures.h"
#include "model/workflow/testing/workflow_fixtures.h"

namespace qz {
namespace {

using testing::TScriptedEngineVendor;
using testing::TTestDerivedVendor;
using testing::TTestDerivedVendorFactory;

// The key of the common vendor in fKinds, and the vendor GUID AddNode gives its nodes.
const TGUID kSourceKind = Guid("{6BA348DC-5A86-438D-85C6-DCAE945E72A3}");

// Records the points the service captured.
std::vector<std::string>* gCaptured = nullptr;

// One class serves both manager interfaces; the flag only chooses the prefix of the recorded text,
// as in "delete Derived A".
template <bool Add>
class TVendorManager : public TQZCustomBackupManager {
  QZ_CLASS(TVendorManager, TQZCustomBackupManager)

 public:
  bool InitializeBackup(IQZConfigPersistEx* instance, std::string_view caption) override {
    // A point the base class turns down is not recorded, so fCaptured counts accepted points.
    if (!TQZCustomBackupManager::InitializeBackup(instance, caption)) return false;
    auto* item = dynamic_cast<TQZModelComponentVendorItem*>(instance);
    // The pointer is set only between SetUp and TearDown. The name is read at the moment of
    // capture, so later renaming does not change the record.
    if (gCaptured)
      gCaptured->push_back(std::string(Add ? "add " : "delete ") +
                           (item ? item->GetDisplayName() : "?"));
    return true;
  }
  // Gives no manager back; these tests look at how points are recorded and do not roll one back.
  Ref<IQZConfigBackupManager> RollBack() override { return {}; }
};

// The server's lock service: records what it locks and releases.
class TTestLockService
    : public TQZImplements<TQZInterfacedObject, IQZOrmelinServerModelLockHelper> {
  QZ_CLASS(TTestLockService, TQZInterfacedObject)

 public:
  void LockNodes(const std::vector<Ref<IQZModelNode>>& Nodes, uint8_t Kind,
                 Ref<IQZModelLockCookie>& Cookie, IQZModelNode* /*ExtraNode*/) override {
    Ref<IQZModelLockContext> context;
    // Taken inside the call, which shows that the caller had a lock context in place before it
    // asked for the locks.
    HadContext = TryGetContextValue(context);
    Locked = Nodes;
    LockKind = Kind;
    // The cookie stays null. The code under test must hand it to Unlock all the same, and Unlocks
    // counts that.
    Cookie = nullptr;
  }
  void LockWorkflow(IQZModelWorkFlow*, uint8_t, Ref<IQZModelLockCookie>&) override {}
  void Unlock(Ref<IQZModelLockCookie>& Cookie) override {
    ++Unlocks;
    Cookie = nullptr;
  }
  std::vector<Ref<IQZModelNode>> Locked;
  // Starts at a value other than the expected 2, so a lock call that never came cannot pass the
  // kind check.
  uint8_t LockKind = 255;
  int Unlocks = 0;
  bool HadContext = false;
};

// Runs its action when it goes (the last reference to it released).
class TDisposalProbe : public TQZImplements<TQZInterfacedObject, IQZDisposable> {
  QZ_CLASS(TDisposalProbe, TQZInterfacedObject)

 public:
  explicit TDisposalProbe(std::function<void()> action) : fAction(std::move(action)) {}
  void Dispose() noexcept override { TQZInterfacedObject::Dispose(); }

 protected:
  void DoDispose() override {
    // The member is emptied before the action is called, so the action runs at most once even if
    // disposal is entered again from inside it.
    if (fAction) std::exchange(fAction, nullptr)();
    TQZImplements::DoDispose();
  }

 private:
  std::function<void()> fAction;
};

// Owns the services and the module for one test. The module is made last and goes first, because
// it reaches the services through its parent scope.
class ReferringVendors : public testing::ComponentFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    fEngine = EngineVendor({}, {{"Out", "Output"}});
    // The ordinary kind that AddNode initializes its nodes with. It is no derived vendor, so the
    // tests also use it as the item that lookups must skip.
    fKind = Make<TQZModelCommonComponentVendor>(
        static_cast<testing::IQZItemsTestEngineVendor*>(fEngine.get()));
    fKinds = Make<testing::TTestComponentVendors>();
    fKinds->Vendors[kSourceKind] =
        Ref<IQZModelComponentVendor>(static_cast<IQZModelCommonComponentVendor*>(fKind.get()));
    fFactory = Make<TTestDerivedVendorFactory>(
        static_cast<testing::IQZItemsTestEngineVendor*>(fEngine.get()));
    fService = Make<TQZConfigBackupService>();
    // Each manager is registered under the interface id the module code passes to
    // CreateBackupPoint; that id alone decides whether a record says "add" or "delete".
    fService->RegisterManagerClass(IQZAddVendorBackupManager::IID,
                                   TQZBackupManagerClass::Of<TVendorManager<true>>());
    fService->RegisterManagerClass(IQZDeleteVendorBackupManager::IID,
                                   TQZBackupManagerClass::Of<TVendorManager<false>>());
    // Made here but not put into the scope. Tests that delete an item with its nodes add it
    // themselves, and AFailedDeleteStillClosesItsBackupContainer relies on its absence.
    fLocks = Make<TTestLockService>();
    fOwnerScope.reset(TQZInterfacesScope::Create(nullptr));
    fRoot->Place(fOwnerScope->AsScope());
    fOwnerScope->Add(static_cast<IQZModelComponentVendorsLocator*>(fKinds.get()));
    fOwnerScope->Add(static_cast<IQZDerivedModelComponentVendorFactory*>(fFactory.get()));
    fOwnerScope->Add(static_cast<IQZConfigBackupService*>(fService.get()));
    fUnit = NewOwned<TQZModelUnit>();
    // Links the module's scope to the owner scope; without it ScopeGetObject on the module would
    // find neither the factory nor the backup service.
    InitializeChildScope(fOwnerScope.get(), fUnit->GetScope()->AsScope());
    // Both callbacks write into one list, so tests can check the order of the two kinds of change
    // as well as their number.
    fUnit->OnVendorChange = [this] { fEvents.push_back("vendors"); };
    fUnit->OnConnectionChange = [this] { fEvents.push_back("connections"); };
    gCaptured = &fCaptured;
  }
  void TearDown() override {
    // Cleared before anything is taken down, so a backup point made during the teardown writes
    // nothing into fCaptured.
    gCaptured = nullptr;
    // The module goes before the scope and the services it looks up there.
    fUnit.reset();
    fOwnerScope.reset();
    fFactory = nullptr;
    fService = nullptr;
    fLocks = nullptr;
    fKinds = nullptr;
    fKind = nullptr;
    fEngine = nullptr;
    ComponentFixture::TearDown();
  }
  // Gives a node that passes the argument checks. Nodes made here share one kind, yet each has its
  // own component, which is what the lookups compare. The random global ID lets a test tell the
  // node's identity from one chosen by the factory.
  TQZModelNode* AddNode(std::string_view name) {
    TQZModelNode* node = fUnit->WorkFlow()->ModelNodes()->AddModelNode();
    node->SetName(name);
    node->Initialize(fKinds->Vendors.at(kSourceKind).get());
    node->SetVendorGuid(kSourceKind);
    node->SetDisplayName(name);
    node->SetGlobalNodeID(NewRandomGuid());
    return node;
  }
  // The temporary reference ends with the statement, so the result is valid only while the item
  // holds its vendor. An item without a derived vendor gives null.
  TTestDerivedVendor* DerivedOf(TQZModelComponentVendorItem* item) {
    return dynamic_cast<TTestDerivedVendor*>(
        static_cast<IQZDerivedModelComponentVendor*>(DerivedVendorOf(item).get()));
  }
  bool InOwnLocator(const TGUID& identity) {
    Ref<IQZModelComponentVendor> vendor;
    // Asks for both a hit and a non-null object, so an empty entry does not count as registered.
    return fUnit->OwnLocator()->FindObject(identity, vendor) && vendor;
  }
  int UndoCount() { return fService->get_UndoPointsCount(); }
  // Needs at least one undo point. The newest is the last element: with two points, index 1.
  std::string TopCaption() {
    return fService->get_UndoStack()->getItem(UndoCount() - 1)->get_DisplayName();
  }

  Ref<TScriptedEngineVendor> fEngine;
  Ref<TQZModelCommonComponentVendor> fKind;
  Ref<testing::TTestComponentVendors> fKinds;
  Ref<TTestDerivedVendorFactory> fFactory;
  Ref<TQZConfigBackupService> fService;
  Ref<TTestLockService> fLocks;
  Owned<TQZInterfacesScope> fOwnerScope;
  Owned<TQZModelUnit> fUnit;
  std::vector<std::string> fEvents;
  std::vector<std::string> fCaptured;
};

TEST_F(ReferringVendors, ArgumentChecksRaiseTheirOwnTexts) {
  // Added but never initialized: it is a valid pointer that gets past the null check and fails on
  // its status.
  TQZModelNode* bare = fUnit->WorkFlow()->ModelNodes()->AddModelNode();
  struct Case {
    const char* name;
    std::function<void(TQZModelNode*)> call;
    const char* nilMessage;
  };
  const Case cases[] = {
      {"create",
       [this](TQZModelNode* n) { CreateReferringVendor(fUnit.get(), n, mvPublic, false); },
       "ANode parameter of CreateReferringVendor method must be initialized"},
      {"find", [this](TQZModelNode* n) { FindReferringVendor(fUnit.get(), n); },
       "ANode parameter of FindReferringVendor method must be initialized"},
      {"get or create",
       [this](TQZModelNode* n) {
         GetOrCreateReferringVendor(fUnit.get(), n, TQZDerivedModelComponentTargets{ctExecNode});
       },
       "ANode parameter of GetOrCreateReferringVendor method must be initialized"},
  };
  // Each method is called with both bad arguments. The null message names the method called, while
  // the message for the bare node is the same for the three.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testing::ErrorOf([&] { c.call(nullptr); }), c.nilMessage);
    EXPECT_EQ(testing::ErrorOf([&] { c.call(bare); }), "Node not initialized");
  }
  // The checks run before an item is added or an update bracket opened, so neither an item nor an
  // event may appear.
  EXPECT_EQ(fUnit->Vendors()->GetCount(), 0);
  EXPECT_TRUE(fEvents.empty());
}

TEST_F(ReferringVendors, CreateAddsARegisteredItemAndRecordsItOnce) {
  TQZModelNode* a = AddNode("A");
  TQZModelComponentVendorItem* item = CreateReferringVendor(fUnit.get(), a, mvPublic, true);
  ASSERT_NE(item, nullptr);
  TTestDerivedVendor* vendor = DerivedOf(item);
  ASSERT_NE(vendor, nullptr);
  EXPECT_EQ(vendor->get_BaseComponent().get(), a->GetComponent().get());
  // The targets are compared as bits, the form in which the vendor stores them.
  EXPECT_EQ(vendor->get_Targets(), TQZDerivedModelComponentTargets{ctExecNode}.Bits());
  EXPECT_FALSE(vendor->Sealed);
  EXPECT_FALSE(vendor->Generated);
  EXPECT_EQ(item->GetVisibility(), mvPublic);
  EXPECT_EQ(item->VendorGuid(), vendor->get_VendorGuid());
  // CreateReferringVendor passes a null VendorGuid, so the identity comes from the factory and not
  // from the node.
  EXPECT_NE(item->VendorGuid(), a->GetGlobalNodeID());
  EXPECT_TRUE(InOwnLocator(item->VendorGuid()));
  // Adding the item, setting its visibility and giving it a vendor make one event, because they
  // share one update bracket.
  EXPECT_EQ(fEvents, std::vector<std::string>{"vendors"});
  EXPECT_EQ(UndoCount(), 1);
  EXPECT_EQ(fCaptured.size(), 1u);
  EXPECT_EQ(FindReferringVendor(fUnit.get(), a), item);
  // B has the same kind as A but another component, so A's item must not be found for it.
  EXPECT_EQ(FindReferringVendor(fUnit.get(), AddNode("B")), nullptr);
  EXPECT_EQ(GetDerivedVendorItems(fUnit.get(), nullptr),
            std::vector<TQZModelComponentVendorItem*>{item});
  EXPECT_TRUE(GetDerivedVendorItems(fUnit.get(), AddNode("C")->GetComponent().get()).empty());
}

// The same operations as the web client reaches them: through IQZModelUnit, the items
// answering IQZModelComponentVendorItemInfo too.
TEST_F(ReferringVendors, TheModuleInterfaceCreatesFindsWidensAndDeletesItems) {
  Ref<IQZModelUnit> unit(static_cast<IQZModelUnit*>(fUnit.get()));
  TQZModelNode* a = AddNode("A");
  Ref<IQZModelNode> node(static_cast<IQZModelNode*>(a));
  // The interface methods have to pass on the same method names in their error texts as the free
  // functions do.
  EXPECT_EQ(testing::ErrorOf([&] { unit->CreateReferringVendor(nullptr, mvPublic, false); }),
            "ANode parameter of CreateReferringVendor method must be initialized");
  EXPECT_EQ(testing::ErrorOf([&] { unit->FindReferringVendor(nullptr); }),
            "ANode parameter of FindReferringVendor method must be initialized");
  EXPECT_EQ(testing::ErrorOf([&] {
              unit->GetOrCreateReferringVendor(nullptr, TQZDerivedModelComponentTargets{});
            }),
            "ANode parameter of GetOrCreateReferringVendor method must be initialized");
  EXPECT_EQ(unit->FindReferringVendor(node.get()), nullptr);

  Ref<IQZModelComponentVendorItem> item = unit->CreateReferringVendor(node.get(), mvPublic, true);
  ASSERT_TRUE(item);
  EXPECT_EQ(UndoCount(), 1);
  EXPECT_EQ(item->get_Visibility(), mvPublic);
  // Both interfaces are asked on one item: a visibility set through the first must show through
  // the second.
  Ref<IQZModelComponentVendorItemInfo> info = item.As<IQZModelComponentVendorItemInfo>();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->get_Vendor().get(), item->get_Vendor().get());
  EXPECT_EQ(info->get_VendorGuid(), item->get_VendorGuid());
  item->set_Visibility(mvProtected);
  EXPECT_EQ(info->get_Visibility(), mvProtected);
  EXPECT_EQ(unit->FindReferringVendor(node.get()).get(), item.get());
  // The item already targets execute nodes: asked for them again, it is the answer.
  EXPECT_EQ(
      unit->GetOrCreateReferringVendor(node.get(), TQZDerivedModelComponentTargets{ctExecNode})
          .get(),
      item.get());
  EXPECT_EQ(fUnit->Vendors()->GetCount(), 1);

  // DeleteReferringVendor clears the reference it is given, so a second one is kept for the
  // repeated delete below.
  Ref<IQZModelComponentVendorItem> gone = item;
  const TGUID identity = item->get_VendorGuid();
  unit->DeleteReferringVendor(item, false, false);
  EXPECT_FALSE(item);
  EXPECT_EQ(fUnit->Vendors()->GetCount(), 0);
  EXPECT_FALSE(InOwnLocator(identity));
  // An item that is no longer the module's is refused.
  EXPECT_EQ(testing::ErrorOf([&] { unit->DeleteReferringVendor(gone, false, false); }),
            "The processed item does not belong to the specified list");
  Ref<IQZModelComponentVendorItem> none;
  unit->DeleteReferringVendor(none, true, true);  // nothing to delete
  // Still the single point from the creation: the first delete asked for no backup, the refused
  // one raised, and the one without an item returned before it opened a container.
  EXPECT_EQ(UndoCount(), 1);
}

TEST_F(ReferringVendors, TheModuleAnswersItsDerivedVendorsByBaseComponentAndBaseVendor) {
  TQZModelNode* a = AddNode("A");
  TQZModelNode* b = AddNode("B");
  TQZModelComponentVendorItem* ofA = CreateReferringVendor(fUnit.get(), a, mvPublic, false);
  TQZModelComponentVendorItem* ofB = CreateReferringVendor(fUnit.get(), b, mvPrivate, false);
  // A second item for the same node. It lies after B's, so the results below show that collection
  // order is kept rather than grouped by base.
  TQZModelComponentVendorItem* againA = CreateReferringVendor(fUnit.get(), a, mvPrivate, false);
  // A plain vendor item is no derived vendor.
  fUnit->AddVendorItem(static_cast<IQZModelCommonComponentVendor*>(fKind.get()), NewRandomGuid(),
                       mvPublic);
  Ref<IQZDerivedVendorItemUtils> items =
      Ref<IQZModelUnit>(static_cast<IQZModelUnit*>(fUnit.get())).As<IQZDerivedVendorItemUtils>();
  ASSERT_TRUE(items);
  auto ids = [](const std::vector<Ref<IQZModelComponentVendorItem>>& list) {
    std::vector<TGUID> out;
    for (const auto& i : list) out.push_back(i->get_VendorGuid());
    return out;
  };
  // A null base asks for each derived vendor. Four items exist and three are expected, since the
  // plain one has no derived vendor.
  EXPECT_EQ(ids(items->GetDerivedVendorItems(nullptr)),
            (std::vector<TGUID>{ofA->VendorGuid(), ofB->VendorGuid(), againA->VendorGuid()}));
  EXPECT_EQ(ids(items->GetDerivedVendorItems(a->GetComponent().get())),
            (std::vector<TGUID>{ofA->VendorGuid(), againA->VendorGuid()}));

  // Derived vendors of the kind fKind: A's two; B's derives from nothing known.
  Ref<IQZModelComponentVendor> kind(static_cast<IQZModelCommonComponentVendor*>(fKind.get()));
  // Set by hand on A's two vendors; B's is left alone so that the search has something to leave
  // out.
  DerivedOf(ofA)->TestBaseVendor = kind;
  DerivedOf(againA)->TestBaseVendor = kind;
  Ref<IQZDerivedModelComponentVendorUtils> vendors =
      items.As<IQZDerivedModelComponentVendorUtils>();
  ASSERT_TRUE(vendors);
  // Builds the information object by the same chain of interfaces for the expected and the asked
  // side, which lets the loop below compare plain pointers.
  auto infoOf = [](IQZModelComponentVendor* v) {
    return Ref<IUnknown>(v).As<IQZVendorInfo>().As<IQZModelComponentVendorInfo>();
  };
  Ref<IQZModelComponentVendorInfo> kindInfo = infoOf(kind.get());
  ASSERT_TRUE(kindInfo);
  const std::vector<Ref<IQZModelComponentVendorInfo>> expected{infoOf(ofA->Vendor().get()),
                                                               infoOf(againA->Vendor().get())};
  // Asked by the vendor or by its information alike.
  for (IUnknown* asked :
       {static_cast<IUnknown*>(kind.get()), static_cast<IUnknown*>(kindInfo.get())}) {
    // Runs once with the vendor and once with its information object, and must give A's two
    // vendors in the same order both times.
    std::vector<Ref<IQZModelComponentVendorInfo>> found = vendors->GetDerivedVendors(asked);
    ASSERT_EQ(found.size(), 2u);
    for (size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i].get(), expected[i].get());
  }
  // An object without vendor information is refused.
  const std::string refused = testing::ErrorOf([&] {
    vendors->GetDerivedVendors(static_cast<IUnknown*>(static_cast<IQZModelUnit*>(fUnit.get())));
  });
  // Looks for a fragment, so the test does not depend on the rest of the message.
  EXPECT_NE(refused.find("identifier not supported by the object"), std::string::npos) << refused;
}

TEST_F(ReferringVendors, TwoCreationsInOneBracketFireOnceBeforeTheConnectionChange) {
  TQZModelNode* a = AddNode("A");
  TQZModelNode* b = AddNode("B");
  Ref<IQZUpdateCookie> cookie;
  fUnit->BeginUpdate(cookie);
  // Reported before the two creations, yet expected after them below: the order of the events at
  // the end of the bracket does not follow the order of the calls.
  fUnit->NotifyConnectionsChanged();
  CreateReferringVendor(fUnit.get(), a, mvPrivate, false);
  CreateReferringVendor(fUnit.get(), b, mvPrivate, false);
  // Both creations have already closed their own bracket on the collection; the outer one on the
  // module still holds the event back.
  EXPECT_TRUE(fEvents.empty());
  fUnit->EndUpdate(cookie, true);
  // Two new items, one "vendors" event.
  EXPECT_EQ(fEvents, (std::vector<std::string>{"vendors", "connections"}));
}

TEST_F(ReferringVendors, AFailedCreationLeavesNoItemBehind) {
  TQZModelNode* a = AddNode("A");
  // Makes the factory raise. By then AddReferringVendor has already added the empty item, so the
  // zero count below proves that its handler took it out.
  fFactory->Fail = true;
  EXPECT_EQ(testing::ErrorOf([&] { CreateReferringVendor(fUnit.get(), a, mvPublic, true); }),
            "no derived vendor");
  EXPECT_EQ(fUnit->Vendors()->GetCount(), 0);
  // Backup was asked for, but a point is recorded only after a successful addition.
  EXPECT_EQ(UndoCount(), 0);
}

TEST_F(ReferringVendors, GetOrCreateReusesWidensOrMakesAGeneratedItem) {
  TQZModelNode* a = AddNode("A");
  const auto exec = TQZDerivedModelComponentTargets{ctExecNode};
  const auto derived = TQZDerivedModelComponentTargets{ctDerivedNode};
  // No item exists yet, so this call runs through the empty loop and creates one.
  TQZModelComponentVendorItem* item = GetOrCreateReferringVendor(fUnit.get(), a, derived);
  ASSERT_NE(item, nullptr);
  TTestDerivedVendor* vendor = DerivedOf(item);
  // A new item is made for execute nodes whatever was asked, named after its node.
  EXPECT_EQ(vendor->get_Targets(), exec.Bits());
  EXPECT_TRUE(vendor->Generated);
  EXPECT_EQ(item->Guid(), a->Guid());
  EXPECT_EQ(item->VendorGuid(), a->GetGlobalNodeID());
  EXPECT_EQ(item->GetVisibility(), mvPrivate);
  EXPECT_EQ(item->GetDisplayName(), "A");
  EXPECT_EQ(UndoCount(), 0);

  // [ctExecNode] is already held, so the item comes back as it is.
  EXPECT_EQ(GetOrCreateReferringVendor(fUnit.get(), a, exec), item);
  // Its identity is the node's: wider targets widen it.
  EXPECT_EQ(GetOrCreateReferringVendor(fUnit.get(), a, exec | derived), item);
  // Traced: the vendor had [ctExecNode], was asked for both, failed the subset test, matched the
  // node's identity and received the union.
  EXPECT_EQ(vendor->get_Targets(), (exec | derived).Bits());
  EXPECT_EQ(fUnit->Vendors()->GetCount(), 1);
}

TEST_F(ReferringVendors, GetOrCreateDoesNotWidenAVendorOfAnotherIdentity) {
  TQZModelNode* a = AddNode("A");
  // Its identity comes from the factory, so it belongs to A's component without carrying A's
  // global ID.
  TQZModelComponentVendorItem* own = CreateReferringVendor(fUnit.get(), a, mvPublic, false);
  const auto derived = TQZDerivedModelComponentTargets{ctDerivedNode};
  TQZModelComponentVendorItem* got = GetOrCreateReferringVendor(fUnit.get(), a, derived);
  EXPECT_NE(got, own);
  EXPECT_EQ(DerivedOf(own)->get_Targets(), TQZDerivedModelComponentTargets{ctExecNode}.Bits());
  // [ctDerivedNode] is not contained in [ctExecNode] and the identities differ, so the loop passes
  // over the first item and a second one is made.
  EXPECT_EQ(fUnit->Vendors()->GetCount(), 2);
  // The first item of the node still answers the plain find.
  EXPECT_EQ(FindReferringVendor(fUnit.get(), a), own);
}

TEST_F(ReferringVendors, DeleteRemovesUnregistersAndClearsTheItem) {
  TQZModelNode* a = AddNode("A");
  TQZModelComponentVendorItem* item = CreateReferringVendor(fUnit.get(), a, mvPublic, false);
  item->SetDisplayName("Derived A");
  const TGUID identity = item->VendorGuid();
  // The creation has already logged a "vendors" event; clearing it leaves just what the delete
  // causes.
  fEvents.clear();
  // Without the nodes no lock service is looked up, so this passes although the scope has none.
  DeleteReferringVendor(fUnit.get(), item, false, true);
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(fUnit->Vendors()->GetCount(), 0);
  EXPECT_FALSE(InOwnLocator(identity));
  EXPECT_EQ(fEvents, std::vector<std::string>{"vendors"});
  ASSERT_EQ(UndoCount(), 1);
  EXPECT_EQ(TopCaption(), "Delete \"Derived A\" Derived Component");
  // The stack holds the container, and the delete point lies inside it as its single member.
  EXPECT_EQ(fService->get_UndoStack()->getItem(0)->get_SubItems()->get_Count(), 1);
  EXPECT_EQ(fCaptured, std::vector<std::string>{"delete Derived A"});
}

TEST_F(ReferringVendors, DeleteWithNodesLocksThemAndReleasesTheirVendor) {
  // RemoveWithNodes looks this service up first and would fail without it.
  fOwnerScope->Add(static_cast<IQZOrmelinServerModelLockHelper*>(fLocks.get()));
  TQZModelNode* a = AddNode("A");
  TQZModelComponentVendorItem* item = CreateReferringVendor(fUnit.get(), a, mvPublic, false);
  TQZModelNode* user = fUnit->WorkFlow()->ModelNodes()->AddModelNode();
  // Initialized straight from the item's vendor, which makes this node a true user of it.
  user->Initialize(item->Vendor().get());
  TQZModelNode* other = AddNode("Other");
  // The vendor names both nodes as derived, although the second was initialized from the ordinary
  // kind. This feeds the filter in NodesOfVendor one node to keep and one to drop.
  DerivedOf(item)->DerivedNodes = {Ref<IQZModelNode>(static_cast<IQZModelNode*>(user)),
                                   Ref<IQZModelNode>(static_cast<IQZModelNode*>(other))};
  ASSERT_NE(user->Status(), mnsNotInitialized);
  DeleteReferringVendor(fUnit.get(), item, true, false);
  // Only the node that still uses this very vendor is locked and released.
  ASSERT_EQ(fLocks->Locked.size(), 1u);
  EXPECT_EQ(fLocks->Locked[0].get(), static_cast<IQZModelNode*>(user));
  EXPECT_EQ(fLocks->LockKind, 2);
  EXPECT_TRUE(fLocks->HadContext);
  EXPECT_EQ(fLocks->Unlocks, 1);
  EXPECT_EQ(user->Status(), mnsNotInitialized);
  // Had the filter let it through, this node would have lost a vendor that has nothing to do with
  // the deleted item.
  EXPECT_NE(other->Status(), mnsNotInitialized);
  EXPECT_EQ(fUnit->Vendors()->GetCount(), 0);
  // The lock context added for the call is gone again.
  Ref<IQZModelLockContext> context;
  EXPECT_FALSE(TryGetContextValue(context));
}

// While the module is being destroyed, deleting a referring vendor with its nodes locks and
// releases no node (the nodes go with the module); the item still leaves.
TEST_F(ReferringVendors, ADeleteDuringTheModulesDisposalTouchesNoNode) {
  fOwnerScope->Add(static_cast<IQZOrmelinServerModelLockHelper*>(fLocks.get()));
  TQZModelNode* a = AddNode("A");
  TQZModelComponentVendorItem* item = CreateReferringVendor(fUnit.get(), a, mvPublic, false);
  TQZModelNode* user = fUnit->WorkFlow()->ModelNodes()->AddModelNode();
  user->Initialize(item->Vendor().get());
  DerivedOf(item)->DerivedNodes = {Ref<IQZModelNode>(static_cast<IQZModelNode*>(user))};
  // Neither this text nor the flag below matches its expected value, so the test fails if the
  // probe's action never runs.
  std::string error = "not called";
  bool disposing = false;
  TQZModelUnit* unit = fUnit.get();
  {
    // Released with the primary workflow's scope while the module is disposed.
    Ref<TDisposalProbe> probe = Make<TDisposalProbe>([&] {
      // Records that the delete really happened during disposal; otherwise the empty lock list
      // would prove nothing.
      disposing = unit->IsDisposed();
      error = testing::ErrorOf([&] { DeleteReferringVendor(unit, item, true, false); });
    });
    // The local reference ends with this block, leaving the scope's as the last one. The action
    // therefore runs when the workflow's scope lets go of it.
    fUnit->WorkFlow()->GetScope()->Add(static_cast<IQZDisposable*>(probe.get()));
  }
  fUnit.reset();
  EXPECT_TRUE(disposing);
  EXPECT_EQ(error, testing::kNoError);
  EXPECT_EQ(item, nullptr);
  // The lock service was in the scope and a node used the vendor, so an empty list shows that the
  // branch without nodes was taken.
  EXPECT_TRUE(fLocks->Locked.empty());
  EXPECT_EQ(fLocks->Unlocks, 0);
}

// A module goes in this order: the vendors of its items first, then the views (while the
// workflow still finds the connection nodes), the connections and the primary workflow, each
// while the vendor items are still there.
TEST_F(ReferringVendors, AModuleDisposesItsVendorsThenViewsConnectionsAndWorkflow) {
  TQZModelNode* a = AddNode("A");
  TQZModelComponentVendorItem* item = CreateReferringVendor(fUnit.get(), a, mvPublic, false);
  ASSERT_TRUE(item->Vendor());
  TQZModelUnit* unit = fUnit.get();
  TQZModelNode* node = fUnit->Connections()->ModelNodes()->AddModelNode();
  IQZModelNode* connection = static_cast<IQZModelNode*>(node);
  // Checked up front, so that a false result during disposal can only come from the order of
  // disposal.
  ASSERT_EQ(fUnit->WorkFlow()->FindModelNode(connection), node);
  bool viewsFindTheConnection = false;
  {
    Ref<TDisposalProbe> probe = Make<TDisposalProbe>(
        [&] { viewsFindTheConnection = unit->WorkFlow()->FindModelNode(connection) == node; });
    // Goes off when the views' scope releases it, which is the moment at which the connection must
    // still be found.
    fUnit->Views()->GetScope()->Add(static_cast<IQZDisposable*>(probe.get()));
  }
  std::vector<std::string> order;
  // Listed in another order than the one expected below, so the result cannot simply mirror the
  // order in which the probes were added.
  const std::pair<const char*, TQZModelWorkFlow*> flows[] = {{"workflow", fUnit->WorkFlow()},
                                                             {"views", fUnit->Views()},
                                                             {"connections", fUnit->Connections()}};
  for (const auto& [name, flow] : flows) {
    // The name is copied into the action because the loop variables are gone by the time it runs.
    Ref<TDisposalProbe> probe = Make<TDisposalProbe>([&order, unit, name = std::string(name)] {
      TQZModelComponentVendors* vendors = unit->Vendors();
      // True when the collection still holds its one item and that item has already lost its
      // vendor. Otherwise the name gets a suffix that makes the final comparison fail and shows
      // why.
      const bool vendorsGone =
          vendors && vendors->GetCount() == 1 && !vendors->VendorItem(0)->Vendor();
      order.push_back(name + (vendorsGone ? "" : " (vendor still set)"));
    });
    flow->GetScope()->Add(static_cast<IQZDisposable*>(probe.get()));
  }
  fUnit.reset();
  EXPECT_EQ(order, (std::vector<std::string>{"views", "connections", "workflow"}));
  EXPECT_TRUE(viewsFindTheConnection);
}

// A derived kind whose nodes depend on a master node through their synchronisation input
// port.
class TDependentDerivedVendor
    : public TQZImplements<TTestDerivedVendor, IQZDependentModelComponentVendor> {
  QZ_CLASS(TDependentDerivedVendor, TTestDerivedVendor)

 public:
  using TQZImplements::TQZImplements;
  std::string get_InputPortName() override { return "SynchronizationInputPort"; }
  // Answers with the same master for any component, so the test decides which node the link comes
  // from.
  Ref<IQZModelNode> NeedDependenceLink(IQZModelComponent*) override { return Master; }
  Ref<IQZModelNode> Master;
};

class TDependentDerivedVendorFactory : public TTestDerivedVendorFactory {
  QZ_CLASS(TDependentDerivedVendorFactory, TTestDerivedVendorFactory)

 public:
  TDependentDerivedVendorFactory(IQZModelComponentEngineVendor* engine, Ref<IQZModelNode> master)
      : TTestDerivedVendorFactory(engine), fEngine(engine), fMaster(std::move(master)) {}
  // Sealed, generated and the given GUID are ignored: each vendor gets a random identity. The code
  // under test reads the identity back from the vendor, so registration still works.
  Ref<IQZDerivedModelComponentVendor> CreateDerivedVendor(IQZModelComponent* Component, bool, bool,
                                                          const TGUID&) override {
    auto vendor =
        Make<TDependentDerivedVendor>(fEngine, Ref<IQZModelComponent>(Component), NewRandomGuid());
    vendor->Master = fMaster;
    return Ref<IQZDerivedModelComponentVendor>(
        static_cast<IQZDerivedModelComponentVendor*>(vendor.get()));
  }

 private:
  // A plain pointer that owns nothing; the fixture's fEngine has to outlive the factory's use.
  IQZModelComponentEngineVendor* fEngine;
  Ref<IQZModelNode> fMaster;
};

TEST_F(ReferringVendors, DeleteWithNodesDisconnectsTheDependentNodesFromTheirMaster) {
  fOwnerScope->Add(static_cast<IQZOrmelinServerModelLockHelper*>(fLocks.get()));
  TQZModelNode* master = AddNode("M");
  TQZModelNode* a = AddNode("A");
  auto factory = Make<TDependentDerivedVendorFactory>(
      static_cast<testing::IQZItemsTestEngineVendor*>(fEngine.get()),
      Ref<IQZModelNode>(static_cast<IQZModelNode*>(master)));
  // The usual factory is taken out first so that the module's lookup finds the one for dependent
  // vendors.
  fOwnerScope->Remove(static_cast<IQZDerivedModelComponentVendorFactory*>(fFactory.get()));
  fOwnerScope->Add(static_cast<IQZDerivedModelComponentVendorFactory*>(factory.get()));
  TQZModelComponentVendorItem* item = CreateReferringVendor(fUnit.get(), a, mvPublic, false);
  TQZModelWorkFlow* flow = fUnit->WorkFlow();
  TQZModelNode* user = flow->ModelNodes()->AddModelNode();
  user->SetName("U");
  user->Initialize(item->Vendor().get());
  DerivedOf(item)->DerivedNodes = {Ref<IQZModelNode>(static_cast<IQZModelNode*>(user))};
  // Makes the link that the delete has to remove. The assertion below confirms it exists before
  // links are counted.
  flow->ConnectDependentNode(static_cast<IQZModelNode*>(user), true, TGUID{});
  ASSERT_TRUE(flow->IsDependentNodeLinked(static_cast<IQZModelNode*>(user)));
  const int32_t linksBefore = flow->ServiceLinksObject()->GetCount();

  DeleteReferringVendor(fUnit.get(), item, true, false);
  EXPECT_EQ(user->Status(), mnsNotInitialized);
  // The service link from the master is gone with the vendor, and no other link went.
  EXPECT_EQ(flow->ServiceLinksObject()->GetCount(), linksBefore - 1);
}

TEST_F(ReferringVendors, AFailedDeleteStillClosesItsBackupContainer) {
  // No lock service in the scope: deleting with the nodes fails after the container opened.
  TQZModelNode* a = AddNode("A");
  TQZModelComponentVendorItem* item = CreateReferringVendor(fUnit.get(), a, mvPublic, false);
  item->SetDisplayName("Derived A");
  // Any error will do, as the text comes from the service lookup and not from the code under test.
  EXPECT_NE(testing::ErrorOf([&] { DeleteReferringVendor(fUnit.get(), item, true, true); }),
            testing::kNoError);
  // The pointer is cleared only after a successful removal, and the lookup failed before the item
  // was touched.
  EXPECT_NE(item, nullptr);
  EXPECT_EQ(fUnit->Vendors()->GetCount(), 1);
  // The next point is a top-level point of its own, not a member of a container left open.
  const int before = UndoCount();
  fService->CreateBackupPoint(static_cast<IQZModelComponentVendorItem*>(item),
                              IQZAddVendorBackupManager::IID, "next");
  // With a container still open, the new point would go into it, and neither the count nor the top
  // caption would change.
  EXPECT_EQ(UndoCount(), before + 1);
  EXPECT_EQ(TopCaption(), "next");
}

TEST_F(ReferringVendors, ConnectionItemsFollowTheVisibilityOfTheirNodes) {
  struct Case {
    const char* name;
    std::vector<TQZMemberVisibility> changes;
    bool hasItem;
    TQZMemberVisibility itemVisibility;
  };
  const Case cases[] = {
      {"internal gives none", {mvInternal}, false, mvPrivate},
      {"public gives one", {mvPublic}, true, mvPublic},
      {"published gives one", {mvPublished}, true, mvPublished},
      {"an item follows back to private", {mvPublic, mvPrivate}, true, mvPrivate},
      {"an item follows to internal", {mvPublished, mvInternal}, true, mvInternal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh map for each case. Items of earlier cases stay in the module but cannot be found
    // through it, since each case also has its own node.
    TQZConnectionVendorItems items(fUnit.get());
    // The pointer difference is the index of the case, giving "Connection0" to "Connection4".
    TQZModelNode* connection = AddNode("Connection" + std::to_string(&c - cases));
    // Applied one at a time, as the outcome depends on the path. For {mvPublic, mvPrivate} the
    // first change creates the item and the second only alters its visibility.
    for (TQZMemberVisibility v : c.changes) {
      connection->SetVisibility(v);
      items.NodeChanged(connection, false);
    }
    TQZModelComponentVendorItem* item = items.ItemOf(connection);
    ASSERT_EQ(item != nullptr, c.hasItem);
    // Nothing more to check when no item was expected; the assertion above has already compared
    // the two.
    if (!item) continue;
    EXPECT_EQ(item->GetVisibility(), c.itemVisibility);
    EXPECT_EQ(item->Guid(), connection->Guid());
    // Items made by a visibility change take the node's global ID, whereas NodeAdded uses the
    // identity it is given.
    EXPECT_EQ(item->VendorGuid(), connection->GetGlobalNodeID());
    TTestDerivedVendor* vendor = DerivedOf(item);
    EXPECT_TRUE(vendor->Sealed);
    EXPECT_TRUE(vendor->Generated);
    EXPECT_EQ(vendor->get_Targets(), TQZDerivedModelComponentTargets{ctDerivedNode}.Bits());
  }
}

TEST_F(ReferringVendors, ConnectionItemsAreMadeOnAdditionOrOnRequestAndGoWithTheirNode) {
  // Needed by NodeDeleted, which deletes the item together with its derived nodes and so asks for
  // locks.
  fOwnerScope->Add(static_cast<IQZOrmelinServerModelLockHelper*>(fLocks.get()));
  TQZConnectionVendorItems items(fUnit.get());
  TQZModelNode* added = AddNode("Added");
  // Differs from the node's global ID, so the check below shows which of the two the item
  // received.
  const TGUID identity = NewRandomGuid();
  items.NodeAdded(added, identity);
  ASSERT_NE(items.ItemOf(added), nullptr);
  EXPECT_EQ(items.ItemOf(added)->VendorGuid(), identity);

  TQZModelNode* asked = AddNode("Asked");
  // Without create the call is a pure query: it gives null and, as the next check shows, makes no
  // item.
  EXPECT_EQ(items.NodeVendor(asked, false), nullptr);
  EXPECT_EQ(items.ItemOf(asked), nullptr);
  Ref<IQZModelComponentVendor> vendor = items.NodeVendor(asked, true);
  ASSERT_NE(vendor, nullptr);
  // The second request must find the item made by the first instead of making another.
  EXPECT_EQ(items.NodeVendor(asked, false), vendor);
  EXPECT_EQ(fUnit->Vendors()->GetCount(), 2);

  // Loading connections leaves the items alone but still reports the connection change.
  fEvents.clear();
  // An item exists and the visibility is one that would normally be passed on, so only the loading
  // flag can hold the change back.
  asked->SetVisibility(mvPublished);
  items.NodeChanged(asked, true);
  EXPECT_EQ(items.ItemOf(asked)->GetVisibility(), mvPrivate);
  EXPECT_EQ(fEvents, std::vector<std::string>{"connections"});

  items.NodeDeleted(added);
  EXPECT_EQ(items.ItemOf(added), nullptr);
  EXPECT_EQ(fUnit->Vendors()->GetCount(), 1);
  EXPECT_FALSE(InOwnLocator(identity));
  // An item deleted by other means is no longer found through its node.
  TQZModelComponentVendorItem* item = items.ItemOf(asked);
  // Goes past the connection list, whose entry for the node therefore remains; the lookup by item
  // GUID is what fails.
  DeleteReferringVendor(fUnit.get(), item, false, false);
  EXPECT_EQ(items.ItemOf(asked), nullptr);
}

// ---------------------------------------------------------------------------------------
// Loading derived vendors

TEST_F(ReferringVendors, LoadedVendorsFindTheirBaseNodesAndOneWithoutIsDropped) {
  TQZModelNode* a = AddNode("A");
  TQZModelNode* b = AddNode("B");
  TQZModelComponentVendorItem* first = CreateReferringVendor(fUnit.get(), a, mvPublic, false);
  first->SetDisplayName("First");
  // Tells the saved vendor which node to look for on loading. The other two get a matching and a
  // deliberately unknown GUID below.
  DerivedOf(first)->BaseNodeGuid = a->Guid();
  TQZModelComponentVendorItem* lost = CreateReferringVendor(fUnit.get(), b, mvPublic, false);
  lost->SetDisplayName("Lost");
  // No node has this GUID, so this vendor cannot find its base after loading. It lies between two
  // good ones to show that its neighbours survive and keep their order.
  DerivedOf(lost)->BaseNodeGuid = NewRandomGuid();
  TQZModelComponentVendorItem* last = CreateReferringVendor(fUnit.get(), b, mvPrivate, false);
  last->SetDisplayName("Last");
  DerivedOf(last)->BaseNodeGuid = b->Guid();
  const TGUID firstIdentity = first->VendorGuid();
  const std::string xml =
      testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fUnit.get()), false);

  Owned<TQZModelUnit> loaded = NewOwned<TQZModelUnit>();
  // The new module shares the services of the first one, since it needs the same factory and kinds
  // to rebuild its vendors.
  InitializeChildScope(fOwnerScope.get(), loaded->GetScope()->AsScope());
  {
    // The frame covers the load and is finished before anything is checked, because the
    // expectations below concern the state after binding.
    TQZLoadConfigFrame load;
    testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(loaded.get()),
                             TQZModelUnit::PublishedSchemeType().get(), xml, false);
    load.Finish();
  }
  ASSERT_EQ(loaded->Vendors()->GetCount(), 2);
  EXPECT_EQ(loaded->Vendors()->VendorItem(0)->GetDisplayName(), "First");
  EXPECT_EQ(loaded->Vendors()->VendorItem(1)->GetDisplayName(), "Last");
  // The identity is kept through saving and loading, and the locator check below finds the vendor
  // under it.
  EXPECT_EQ(loaded->Vendors()->VendorItem(0)->VendorGuid(), firstIdentity);
  Ref<IQZModelComponentVendor> found;
  EXPECT_TRUE(loaded->OwnLocator()->FindObject(firstIdentity, found));
  // Each vendor was told its base node's element and identity, and bound to it afterwards.
  TTestDerivedVendor* vendor = DerivedOf(loaded->Vendors()->VendorItem(0));
  ASSERT_NE(vendor, nullptr);
  EXPECT_NE(vendor->BaseElement, nullptr);
  EXPECT_EQ(vendor->BaseGlobalNodeID, a->GetGlobalNodeID());
  EXPECT_GE(vendor->BindCalls, 1);
  // The loaded module has its own node objects, so the base component is compared with that of the
  // loaded A, found by name, and not with a's.
  auto* loadedA = static_cast<TQZModelNode*>(loaded->WorkFlow()->FindNodeByName("A"));
  EXPECT_EQ(vendor->get_BaseComponent().get(), loadedA->GetComponent().get());
  EXPECT_EQ(DerivedOf(loaded->Vendors()->VendorItem(1))->BaseGlobalNodeID, b->GetGlobalNodeID());
}

TEST_F(ReferringVendors, AVendorItemLoadedFromItsElementIsToldItsBaseNode) {
  TQZModelNode* a = AddNode("A");
  TQZModelComponentVendorItem* item = CreateReferringVendor(fUnit.get(), a, mvPublic, false);
  item->SetDisplayName("Copied");
  DerivedOf(item)->BaseNodeGuid = a->Guid();
  // Item and node are both saved while the item still exists; the elements taken here stay usable
  // after it is deleted below.
  auto itemCopy = Make<TQZObjectConfigWrapper>();
  itemCopy->SaveObject(static_cast<IQZConfigPersistEx*>(item));
  Ref<IQZConfigReaderElement> itemElement;
  itemCopy->GetConfigElement(itemElement);
  auto nodeCopy = Make<TQZObjectConfigWrapper>();
  nodeCopy->SaveObject(static_cast<IQZConfigPersistEx*>(a));
  Ref<IQZConfigReaderElement> nodeElement;
  nodeCopy->GetConfigElement(nodeElement);
  // Not the node's own global ID, so the check on BaseGlobalNodeID shows that the vendor was told
  // the ID passed in.
  const TGUID copyID = NewRandomGuid();
  // The copy's identity must not clash with the original's in the own locator.
  DeleteReferringVendor(fUnit.get(), item, false, false);
  fEvents.clear();

  TQZModelComponentVendorItem* loaded =
      fUnit->LoadVendorItem(itemElement.get(), copyID, nodeElement.get());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->GetDisplayName(), "Copied");
  TTestDerivedVendor* vendor = DerivedOf(loaded);
  ASSERT_NE(vendor, nullptr);
  // Compares pointers: the vendor must receive the very element given to LoadVendorItem.
  EXPECT_EQ(vendor->BaseElement.get(), nodeElement.get());
  EXPECT_EQ(vendor->BaseGlobalNodeID, copyID);
  EXPECT_TRUE(InOwnLocator(loaded->VendorGuid()));
  EXPECT_EQ(fEvents, std::vector<std::string>{"vendors"});

  // An element without "Vendor" refuses and leaves no item behind.
  auto bare = Make<TQZObjectConfigWrapper>();
  // Never given a vendor, so its saved form has no "Vendor" element. It is removed again before
  // the load, which keeps the final count meaningful.
  auto* plain = fUnit->Vendors()->AddVendorItem();
  plain->SetDisplayName("Bare");
  bare->SaveObject(static_cast<IQZConfigPersistEx*>(plain));
  fUnit->Vendors()->DeleteItemIntf(plain->GetUnknownEntry());
  Ref<IQZConfigReaderElement> bareElement;
  bare->GetConfigElement(bareElement);
  EXPECT_EQ(testing::ErrorOf([&] { fUnit->LoadVendorItem(bareElement.get(), copyID, nullptr); }),
            "Configuration element with Vendor name not found");
  // The one left is the item loaded earlier in this test; the refused load added nothing.
  EXPECT_EQ(fUnit->Vendors()->GetCount(), 1);
}

}  // namespace
}  // namespace qz
