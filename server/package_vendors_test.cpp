// The package's vendor locator and client vendor filter on real packages: a derived vendor of
// one module is the kind of nodes in another module and in the modules of a linking package,
// made and loaded again from a package file; the client locator of a module hides "__"
// vendors of other packages and the vendors of packages reached only through another link; a
// linked package's changes reach the linking package's notifications.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/published_props.h"
#include "core/platform/sysutils.h"
#include "core/registry/scopes.h"
#include "model/control/control_module.h"
#include "model/control/derived_vendor.h"
#include "model/control/exec_node.h"
#include "model/control/exec_node_parts.h"
#include "model/engines/testing/engine_bases_module.h"
#include "model/workflow/module_vendors.h"
#include "model/workflow/workflow_intf_ids.h"
#include "remote/proxy_table.h"
#include "remote/remote_module.h"
#include "remote/testing/session_testing.h"
#include "server/model_lock.h"
#include "server/package.h"
#include "server/package_units.h"
#include "server/testing/package_files.h"

namespace qz {

struct IQZShiftTestVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZShiftTestVendor, IQZModelComponentEngineVendor,
               "{5E2A7C31-9B84-4F06-A1D3-6C8E0B2F4A95}", "QZ_Test")
};

void RegisterGeneratedRemoteProxies();

namespace {

namespace fs = std::filesystem;
using testing::TPackageFiles;

constexpr uint8_t kDerivedAndExec = 3;  // ctExecNode, ctDerivedNode
const TGUID kShiftKind = Guid("{5E2A7C31-9B84-4F06-A1D3-6C8E0B2F4A96}");

// The input's columns passed through and "Shifted" = Id * Scale + Step (token 1).
class TShiftEngine : public TQZDataSourceModelComponentEngine {
  QZ_CLASS(TShiftEngine, TQZDataSourceModelComponentEngine)
  QZ_PUBLISHED(TShiftEngine)

 public:
  using TQZDataSourceModelComponentEngine::TQZDataSourceModelComponentEngine;
  int32_t GetScale() const { return fScale; }
  void SetScale(int32_t v) { fScale = v; }
  int32_t GetStep() const { return fStep; }
  void SetStep(int32_t v) { fStep = v; }
  bool GetValueAsInteger(int64_t row, int32_t, int64_t& value) override {
    if (!fId->GetValueAsInteger(row, value)) return false;
    value = value * fScale + fStep;
    return true;
  }
  bool IsValueNull(int64_t row, int32_t) override { return fId->IsNull(row); }

 protected:
  void DoAddProxyColumns(IQZDeriveProxyColumnInfosBuilder* builder,
                         IProxyColumnInfoListBuilder*) override {
    builder->AddColumnType(1, "Shifted", "Id * Scale + Step", dtInteger, prtOptional);
  }
  void ExecuteEngine(TQZDerivedProxyColumnInfoListReader*) override {
    Ref<IQZTuneDataSource> input = InputDataSource();
    input->GetColumnReader(testing::ColumnIndex(input.get(), "Id"), fId);
  }

 private:
  Ref<IQZValuesReader> fId;
  int32_t fScale = 1;
  int32_t fStep = 1;
};

QZ_PUBLISHED_PROPERTIES(TShiftEngine,
                        Prop<&TShiftEngine::GetScale, &TShiftEngine::SetScale>("Scale").Default(1),
                        Prop<&TShiftEngine::GetStep, &TShiftEngine::SetStep>("Step").Default(1))

class TShiftVendor : public TQZDataSourceEngineVendorOf<IQZShiftTestVendor, TShiftEngine> {
  QZ_CLASS(TShiftVendor, TQZDataSourceModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZDataSourceModelComponentEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelBaseComponentVendor>();
  }
};

class TNotifyCount : public TQZImplements<TQZInterfacedObject, IQZNotifyDelegate> {
  QZ_CLASS(TNotifyCount, TQZInterfacedObject)

 public:
  explicit TNotifyCount(int* n) : fCount(n) {}
  void Invoke() override { ++*fCount; }

 private:
  int* fCount;
};

class TCountSink : public TQZImplements<TQZInterfacedObject, IQZOwnedObjectChangeDelegate> {
  QZ_CLASS(TCountSink, TQZInterfacedObject)

 public:
  explicit TCountSink(int* n) : fCount(n) {}
  void Invoke(int32_t) override { ++*fCount; }

 private:
  int* fCount;
};

class PackageVendors : public testing::EngineBasesModuleFixture {
 protected:
  static void SetUpTestSuite() { RegisterModelControlModule(); }
  void SetUp() override {
    EngineBasesModuleFixture::SetUp();
    fOwnerScope->Add(static_cast<IQZDerivedModelComponentVendorFactory*>(fFactory.get()));
    fOwnerScope->Add(static_cast<IQZOrmelinServerModelLockHelper*>(fLock.get()));
    fFiles = std::make_unique<TPackageFiles>(fFolder.Path, fOwnerScope.get());
  }
  void TearDown() override {
    fFiles.reset();
    fOwnerScope->Remove(static_cast<IQZOrmelinServerModelLockHelper*>(fLock.get()));
    fOwnerScope->Remove(static_cast<IQZDerivedModelComponentVendorFactory*>(fFactory.get()));
    EngineBasesModuleFixture::TearDown();
  }
  // A package of the given name with n modules.
  TQZModelPackage* NewPackage(std::string_view name, int n) {
    TQZModelPackage* package = fFiles->NewPackage();
    package->Info()->SetName(name);
    for (int i = 0; i < n; ++i) package->ModelUnits()->AddDefaultUnitItem();
    return package;
  }
  static TQZModelUnit* Module(TQZModelPackage* package, int i) {
    return package->ModelUnits()->UnitItem(i)->Unit();
  }
  // Towns → Next in the module, and a derived vendor of Next with that visibility and caption.
  TQZModelComponentVendorItem* Derive(TQZModelUnit* unit, TQZMemberVisibility visibility,
                                      std::string_view caption) {
    TQZModelWorkFlow* flow = unit->WorkFlow();
    const std::string n = std::to_string(++fBases);
    TQZModelNode* towns = AddNode(flow, "Towns" + n, testing::kTownsKind);
    TQZModelNode* next = AddNode(flow, "Next" + n, testing::kNextIdKind);
    Link(flow, towns, next, "DataSource");
    TQZModelComponentVendorItem* item = CreateReferringVendor(unit, next, visibility, false);
    EXPECT_TRUE(item);
    if (!item) return nullptr;
    Ref<IQZDerivedModelComponentVendor> derived = DerivedVendorOf(item);
    derived->set_Targets(kDerivedAndExec);
    derived->set_Caption(caption);
    return item;
  }
  // A node of the kind, made through the module's own locator as a client makes it.
  static TQZModelNode* MakeNode(TQZModelUnit* unit, std::string_view name, const TGUID& kind) {
    Ref<IQZModelComponentVendor> vendor;
    if (!unit->LocalLocator()->FindObject(kind, vendor) || !vendor) return nullptr;
    TQZModelNode* node = unit->WorkFlow()->ModelNodes()->AddModelNode();
    node->SetName(name);
    node->Initialize(vendor.get());
    node->SetVendorGuid(kind);
    node->SetDisplayName(name);
    return node;
  }
  static bool Offered(TQZModelUnit* unit, const TGUID& kind) {
    Ref<IQZModelComponentVendor> vendor;
    return static_cast<IQZClientModelComponentVendorsLocator*>(unit->ClientLocator())
               ->FindObject(kind, vendor) &&
           vendor;
  }
  // What the client locator enumerates.
  static std::vector<Ref<IQZModelComponentVendor>> OfferedVendors(TQZModelUnit* unit) {
    std::vector<Ref<IQZModelComponentVendor>> vendors;
    Ref<IQZEnumerator> e = unit->ClientLocator()->GetEnumerator();
    while (e->MoveNext())
      if (Ref<IQZModelComponentVendor> v = e->get_Current().As<IQZModelComponentVendor>())
        vendors.push_back(v);
    return vendors;
  }
  static void LinkTo(TQZModelPackage* from, TQZModelPackage* to) {
    auto* link = static_cast<TQZModelPackageLink*>(from->References()->Add());
    link->SetPackage(to, true);
  }

  Ref<TQZDerivedModelComponentVendorFactory> fFactory =
      Make<TQZDerivedModelComponentVendorFactory>();
  Ref<TQZOrmelinServerModelLock> fLock = Make<TQZOrmelinServerModelLock>();
  testing::TTempDir fFolder;
  std::unique_ptr<TPackageFiles> fFiles;
  int fBases = 0;
};

TEST_F(PackageVendors, ADerivedVendorOfOneModuleMakesAndLoadsNodesInAnother) {
  TQZModelPackage* package = NewPackage("Owner", 2);
  TQZModelComponentVendorItem* item = Derive(Module(package, 0), mvPublic, "Numbered");
  ASSERT_TRUE(item);
  const TGUID kind = item->VendorGuid();
  // Module B finds the kind of module A; before the vendor was made it found nothing.
  TQZModelNode* made = MakeNode(Module(package, 1), "D", kind);
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->GetComponent());
  // A private vendor is module A's alone.
  TQZModelComponentVendorItem* hidden = Derive(Module(package, 0), mvPrivate, "Private");
  ASSERT_TRUE(hidden);
  EXPECT_FALSE(MakeNode(Module(package, 1), "P", hidden->VendorGuid()));
  EXPECT_TRUE(MakeNode(Module(package, 0), "P", hidden->VendorGuid()));

  const std::string file = (fs::path(fFolder.Path) / "Owner.tvp").string();
  fFiles->Save(package, file);
  TQZModelPackage* opened = fFiles->Open(file);
  ASSERT_NE(opened, package);
  TQZModelNode* loaded = NodeNamed(Module(opened, 1), "D");
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->FindVendor());
  EXPECT_TRUE(loaded->GetComponent());
  Ref<IQZModelComponentVendor> vendor;
  EXPECT_TRUE(Module(opened, 1)->LocalLocator()->FindObject(kind, vendor) && vendor);
}

// An execute node of a derived vendor of Next, fed by Towns, in a package file: opened again it
// finds its source and its dependence link, runs with the rest of the module, and saves the
// parts it was opened from; once run, opened from that save, run and saved again, the same.
TEST_F(PackageVendors, AnExecuteNodeInAPackageFileFindsItsSourceRunsAndSavesTheSameParts) {
  Ref<IQZModelComponentVendor> execKind;
  ModelComponentVendorsLocator()->GetObject(IQZExecNodeComponentVendor::IID, execKind);
  ASSERT_TRUE(execKind);
  fVendors->Vendors[kExecNodeComponentVendorGuid] = execKind;
  TQZModelPackage* package = NewPackage("Exec", 1);
  TQZModelUnit* unit = Module(package, 0);
  Build(unit);
  TQZModelComponentVendorItem* item =
      CreateReferringVendor(unit, NodeNamed(unit, "Next"), mvPublic, false);
  ASSERT_TRUE(item);
  DerivedVendorOf(item)->set_Targets(kDerivedAndExec);
  TQZModelNode* e = AddNode(unit->WorkFlow(), "E", kExecNodeComponentVendorGuid);
  Ref<IQZExecNodeComponent> exec = e->GetComponent().As<IQZExecNodeComponent>();
  ASSERT_TRUE(exec);
  exec->set_ReferencedVendor(item->Vendor().get());
  Link(unit->WorkFlow(), NodeNamed(unit, "Towns"), e, "DataSource");

  // The execute node of a module bound again; run, it is active with an output of its own.
  auto bound = [](TQZModelUnit* module) {
    TQZModelNode* node = NodeNamed(module, "E");
    EXPECT_TRUE(node);
    if (!node) return;
    Ref<IQZExecNodeComponent> c = node->GetComponent().As<IQZExecNodeComponent>();
    EXPECT_TRUE(c && module->Vendors()->GetCount() == 1 &&
                SameInstance(c->get_ReferencedVendor().get(),
                             module->Vendors()->VendorItem(0)->Vendor().get()));
    EXPECT_TRUE(module->WorkFlow()->IsDependentNodeLinked(static_cast<IQZModelNode*>(node)));
  };
  auto run = [&](TQZModelUnit* module) {
    EXPECT_EQ(Run(module), Expected());
    EXPECT_EQ(NodeNamed(module, "E")->Status(), mnsActive);
    Ref<IUnknown> output = OutputOf(module, "E");
    EXPECT_TRUE(output);
    EXPECT_FALSE(SameInstance(output.get(), OutputOf(module, "Next").get()));
  };
  const std::string file = (fs::path(fFolder.Path) / "Exec.tvp").string();
  fFiles->Save(package, file);
  const testing::TPackageParts fresh = testing::ReadPackageParts(file);
  TQZModelPackage* first = fFiles->Open(file);
  ASSERT_NE(first, package);
  bound(Module(first, 0));
  EXPECT_FALSE(fFiles->Modified(first, file));
  fFiles->Save(first, file);
  EXPECT_EQ(testing::ReadPackageParts(file), fresh);
  run(Module(first, 0));
  fFiles->Save(first, file);
  const testing::TPackageParts afterRun = testing::ReadPackageParts(file);
  TQZModelPackage* again = fFiles->Open(file);
  bound(Module(again, 0));
  run(Module(again, 0));
  fFiles->Save(again, file);
  EXPECT_EQ(testing::ReadPackageParts(file), afterRun);
}

// A module saved after a run opens unmodified: a save of the opened package writes the parts the
// file holds (the tree nodes' input definitions among them), and so does a second run's save.
TEST_F(PackageVendors, APackageSavedAfterARunOpensUnmodified) {
  TQZModelPackage* package = NewPackage("Ran", 1);
  TQZModelUnit* unit = Module(package, 0);
  Build(unit);
  EXPECT_EQ(Run(unit), Expected());
  const std::string file = (fs::path(fFolder.Path) / "Ran.tvp").string();
  fFiles->Save(package, file);
  const testing::TPackageParts afterRun = testing::ReadPackageParts(file);
  TQZModelPackage* opened = fFiles->Open(file);
  ASSERT_NE(opened, package);
  EXPECT_FALSE(fFiles->Modified(opened, file));
  fFiles->Save(opened, file);
  EXPECT_EQ(testing::ReadPackageParts(file), afterRun);
  EXPECT_EQ(Run(Module(opened, 0)), Expected());
  fFiles->Save(opened, file);
  EXPECT_EQ(testing::ReadPackageParts(file), afterRun);
}

// A derived node and an execute node of the module's own kind "Shift", and the members of a
// node that remote clients call (over the in-memory session, through the generated proxies).
class PackageDerivedNodes : public PackageVendors {
 protected:
  static void SetUpTestSuite() {
    PackageVendors::SetUpTestSuite();
    RegisterPublishedClasses<TShiftEngine>();
    RegisterRemoteModule();
    RegisterGeneratedRemoteProxies();
  }
  static void TearDownTestSuite() { ReleasePublishedClassTypes<TShiftEngine>(); }
  void SetUp() override {
    PackageVendors::SetUp();
    AddKind<IQZShiftTestVendor>(kShiftKind, Make<TShiftVendor>());
    Ref<IQZModelComponentVendor> execKind;
    ModelComponentVendorsLocator()->GetObject(IQZExecNodeComponentVendor::IID, execKind);
    ASSERT_TRUE(execKind);
    fVendors->Vendors[kExecNodeComponentVendorGuid] = execKind;
  }
  static TShiftEngine* ShiftOf(TQZModelNode* node) {
    Ref<IQZModelComponent> component = node->GetComponent();
    Ref<IQZModelComponentEngine> engine = component ? component->get_Engine() : nullptr;
    return dynamic_cast<TShiftEngine*>(engine.get());
  }
  // Sets a node's setting as a client does, inside the node's configuring bracket.
  static void Configure(TQZModelNode* node, const std::function<void(TShiftEngine*)>& edit) {
    Ref<IQZOperationBracketsEx> assist = node->GetConfigureAssist();
    Ref<IQZOperationBracketsExCookie> cookie;
    assist->BeginOperationEx(cookie);
    TShiftEngine* engine = ShiftOf(node);
    EXPECT_TRUE(engine) << node->GetDisplayName();
    if (engine) edit(engine);
    assist->EndOperationEx(cookie, true);
  }
  // "Shifted" of each row of a node's output, joined by ",".
  static std::string Shifted(TQZModelUnit* unit, std::string_view name) {
    Ref<IQZDataSource> table = OutputOf(unit, name).As<IQZDataSource>();
    if (!table) return "(no table)";
    const int32_t column = testing::ColumnIndex(table.get(), "Shifted");
    if (column < 0) return "(no column)";
    std::string text;
    for (int64_t row = 0; row < table->get_RowCount(); ++row)
      text += (row ? "," : "") + table->AsString(row, column);
    return text;
  }
  // What the base node, the derived node and the execute node give after a run of the module.
  struct TShifts {
    std::string Base, Derived, Exec;
    bool operator==(const TShifts&) const = default;
    friend void PrintTo(const TShifts& s, std::ostream* os) {
      *os << "{" << s.Base << " | " << s.Derived << " | " << s.Exec << "}";
    }
  };
  // (The module's other nodes write their files on their first run only: once active, they
  // stay so.)
  TShifts RunShifts(TQZModelUnit* unit, bool first = false) {
    TResults results = Run(unit);
    if (first) {
      EXPECT_EQ(results, Expected());
    }
    for (const char* name : {"Shift", "D", "E"})
      EXPECT_EQ(NodeNamed(unit, name)->Status(), mnsActive) << name;
    return {Shifted(unit, "Shift"), Shifted(unit, "D"), Shifted(unit, "E")};
  }
  // A client's proxy of a node: the node is the server's main object of a session of its own.
  struct TRemoteNode {
    TRemoteNode(TQZModelNode* node) {
      Link.Server.SetInvokerFactory(nullptr);
      Link.Client.SetInvokerFactory(nullptr);
      Link.Server.SetProxyProvider(&ServerProxies);
      Link.Client.SetProxyProvider(&ClientProxies);
      Link.Server.RegisterMainObject(Ref<IUnknown>(static_cast<IQZModelNode*>(node)),
                                     IQZModelNode::IID, IQZModelNode_InterfaceID);
      const TQZRemoteObjectRef main = Link.ClientSession->RequestMainObject(IQZModelNode::IID);
      Ref<IUnknown> u = ClientProxies.GetObjectProxy(*Link.ClientSession, main.OwnerID,
                                                     main.ObjectID, IQZModelNode_InterfaceID);
      Node = Ref<IQZModelNode>::Adopt(static_cast<IQZModelNode*>(u.detach()));
    }
    ~TRemoteNode() {
      Node = nullptr;
      Link.ClientSession->Close();
      Link.ServerSession->Close();
    }
    TQZProxyTable ServerProxies;
    TQZProxyTable ClientProxies;
    testing::TSessionLink Link;
    Ref<IQZModelNode> Node;
  };
};

// A base node "Shift" (Towns → Shift), a derived node D of it with one difference (its scale)
// and an execute node E running Shift's kind on Append's table, in one module with the rest:
// through a package file the three give what they gave before; a base change after the round
// trip marks D and E, and their updates give the new results, D keeping its difference; a
// reset drops it. D is updated and reset by a remote client.
TEST_F(PackageDerivedNodes,
       ADerivedAndAnExecuteNodeKeepTheirResultsThroughAPackageAndFollowTheBase) {
  TQZModelPackage* package = NewPackage("Derived", 1);
  TQZModelUnit* unit = Module(package, 0);
  Build(unit);
  TQZModelWorkFlow* flow = unit->WorkFlow();
  TQZModelNode* shift = AddNode(flow, "Shift", kShiftKind);
  Link(flow, NodeNamed(unit, "Towns"), shift, "DataSource");
  TQZModelComponentVendorItem* item = CreateReferringVendor(unit, shift, mvPublic, false);
  ASSERT_TRUE(item);
  DerivedVendorOf(item)->set_Targets(kDerivedAndExec);
  TQZModelNode* d = MakeNode(unit, "D", item->VendorGuid());
  ASSERT_TRUE(d);
  Link(flow, NodeNamed(unit, "Towns"), d, "DataSource");
  Configure(d, [](TShiftEngine* engine) { engine->SetScale(10); });
  TQZModelNode* e = AddNode(flow, "E", kExecNodeComponentVendorGuid);
  Ref<IQZExecNodeComponent> exec = e->GetComponent().As<IQZExecNodeComponent>();
  ASSERT_TRUE(exec);
  exec->set_ReferencedVendor(item->Vendor().get());
  Link(flow, NodeNamed(unit, "Append"), e, "DataSource");
  EXPECT_FALSE(d->GetVendorModified());
  EXPECT_FALSE(e->GetVendorModified());

  const std::string file = (fs::path(fFolder.Path) / "Derived.tvp").string();
  fFiles->Save(package, file);
  const TShifts before{"2,3,4", "11,21,31", "2,3,4,3,4,5"};
  ASSERT_EQ(RunShifts(unit, true), before);
  // D's stored form holds its one difference, not the base's settings.
  std::string stored;
  for (const auto& [name, data] : testing::ReadPackageParts(file)) stored += data;
  EXPECT_NE(stored.find("Scale=\"10\""), std::string::npos);
  EXPECT_EQ(stored.find("Step="), std::string::npos);

  TQZModelPackage* opened = fFiles->Open(file);
  ASSERT_NE(opened, package);
  TQZModelUnit* again = Module(opened, 0);
  TQZModelNode* d2 = NodeNamed(again, "D");
  TQZModelNode* e2 = NodeNamed(again, "E");
  ASSERT_TRUE(d2 && e2);
  EXPECT_FALSE(d2->GetVendorModified());
  EXPECT_FALSE(e2->GetVendorModified());
  EXPECT_FALSE(fFiles->Modified(opened, file));
  EXPECT_EQ(RunShifts(again, true), before);

  // The base's step changes: D and E are marked; until updated they run as before.
  Configure(NodeNamed(again, "Shift"), [](TShiftEngine* engine) { engine->SetStep(5); });
  {
    TRemoteNode remote(d2);
    ASSERT_TRUE(remote.Node);
    EXPECT_TRUE(remote.Node->get_VendorModified());
    EXPECT_TRUE(e2->GetVendorModified());
    EXPECT_EQ(RunShifts(again), (TShifts{"6,7,8", "11,21,31", "2,3,4,3,4,5"}));
    EXPECT_TRUE(remote.Node->UpdateConfiguration());
    EXPECT_FALSE(remote.Node->get_VendorModified());
    EXPECT_FALSE(d2->GetVendorModified());
  }
  EXPECT_TRUE(e2->UpdateConfiguration());
  EXPECT_FALSE(e2->GetVendorModified());
  EXPECT_EQ(ShiftOf(d2)->GetScale(), 10) << "D keeps its difference";
  const TShifts followed{"6,7,8", "15,25,35", "6,7,8,7,8,9"};
  EXPECT_EQ(RunShifts(again), followed);
  // Saved and opened again, the updated nodes give the same.
  fFiles->Save(opened, file);
  TQZModelPackage* third = fFiles->Open(file);
  EXPECT_EQ(RunShifts(Module(third, 0), true), followed);

  // Reset by a client, D is the base again.
  {
    TRemoteNode remote(d2);
    EXPECT_TRUE(remote.Node->ResetConfiguration(false));
  }
  EXPECT_EQ(ShiftOf(d2)->GetScale(), 1);
  EXPECT_EQ(RunShifts(again), (TShifts{"6,7,8", "6,7,8", "6,7,8,7,8,9"}));
  // A node of a kind that is not derived has nothing to update or reset.
  TRemoteNode base(NodeNamed(again, "Shift"));
  EXPECT_FALSE(base.Node->get_VendorModified());
  EXPECT_FALSE(base.Node->UpdateConfiguration());
  EXPECT_FALSE(base.Node->ResetConfiguration(false));
}

TEST_F(PackageVendors, ALinkedPackagesDerivedVendorIsFoundAndGoesWithTheLink) {
  TQZModelPackage* base = NewPackage("Base", 1);
  TQZModelComponentVendorItem* item = Derive(Module(base, 0), mvPublished, "Numbered");
  ASSERT_TRUE(item);
  const TGUID kind = item->VendorGuid();
  TQZModelPackage* user = NewPackage("User", 1);
  EXPECT_FALSE(MakeNode(Module(user, 0), "Before", kind));
  LinkTo(user, base);
  TQZModelNode* made = MakeNode(Module(user, 0), "D", kind);
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->GetComponent());
  EXPECT_EQ(user->PackageOfVendor(item->Vendor().get()), base);
  // The kinds of the scope above stay reachable through the package's locator.
  EXPECT_TRUE(MakeNode(Module(user, 0), "Towns", testing::kTownsKind));
  // A vendor made in the linked package afterwards reaches the linking package too.
  TQZModelComponentVendorItem* later = Derive(Module(base, 0), mvPublic, "Later");
  ASSERT_TRUE(later);
  EXPECT_TRUE(MakeNode(Module(user, 0), "L", later->VendorGuid()));
  // Without the link the kind is gone.
  user->References()->DeleteLink(0);
  Ref<IQZModelComponentVendor> vendor;
  EXPECT_FALSE(Module(user, 0)->LocalLocator()->FindObject(kind, vendor));
  EXPECT_EQ(user->PackageOfVendor(item->Vendor().get()), nullptr);
}

TEST_F(PackageVendors, TheClientLocatorHidesUnderscoreVendorsAndPackagesNotLinkedDirectly) {
  // Top links Middle, Middle links Bottom: Bottom's vendors are found in Top but not offered.
  TQZModelPackage* bottom = NewPackage("Bottom", 1);
  TQZModelPackage* middle = NewPackage("Middle", 1);
  TQZModelPackage* top = NewPackage("Top", 2);
  const TGUID bottomKind = Derive(Module(bottom, 0), mvPublic, "Deep")->VendorGuid();
  const TGUID middleKind = Derive(Module(middle, 0), mvPublic, "Shown")->VendorGuid();
  const TGUID middleHidden = Derive(Module(middle, 0), mvPublic, "__Hidden")->VendorGuid();
  const TGUID ownHidden = Derive(Module(top, 0), mvPublic, "__Own")->VendorGuid();
  LinkTo(middle, bottom);
  LinkTo(top, middle);
  TQZModelUnit* unit = Module(top, 1);
  struct TCase {
    const char* Name;
    TGUID Kind;
    bool Found;    // through the module's own locator (nodes are made and loaded)
    bool Offered;  // through the client locator
    bool Listed;   // the client locator's enumeration says whether it is offered
  };
  const TCase cases[] = {
      {"a directly linked package's vendor", middleKind, true, true, true},
      {"a directly linked package's \"__\" vendor", middleHidden, true, false, true},
      {"a vendor of a package linked through another", bottomKind, true, false, true},
      {"the package's own \"__\" vendor", ownHidden, true, true, true},
      // (the test kinds' locator lists nothing)
      {"a kind of the scope above", testing::kTownsKind, true, true, false},
  };
  const std::vector<Ref<IQZModelComponentVendor>> offered = OfferedVendors(unit);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<IQZModelComponentVendor> vendor;
    ASSERT_EQ(unit->LocalLocator()->FindObject(c.Kind, vendor) && vendor, c.Found);
    EXPECT_EQ(Offered(unit, c.Kind), c.Offered);
    if (c.Listed) {
      EXPECT_EQ(std::find(offered.begin(), offered.end(), vendor) != offered.end(), c.Offered);
    }
  }
}

TEST_F(PackageVendors, ALinkedPackagesChangesReachTheLinkingPackageUntilTheLinkGoes) {
  TQZModelPackage* base = NewPackage("Base", 1);
  TQZModelPackage* user = NewPackage("User", 1);
  LinkTo(user, base);
  int vendorChanges = 0;
  int connectionChanges = 0;
  Ref<IQZDelegateConnectionCookie> vendorCookie =
      user->get_OnVendorChange()->Advise(Make<TCountSink>(&vendorChanges).get());
  Ref<IQZDelegateConnectionCookie> connectionCookie =
      user->get_OnConnectionChange()->Advise(Make<TCountSink>(&connectionChanges).get());
  ASSERT_TRUE(Derive(Module(base, 0), mvPublic, "Numbered"));
  EXPECT_GT(vendorChanges, 0);
  base->ModelUnits()->UnitItem(0)->SetVisibility(mvInternal);
  EXPECT_GT(connectionChanges, 0);
  // The link follows the linked package's name.
  base->Info()->SetName("Renamed");
  EXPECT_EQ(user->References()->Link(0)->LinkName()->GetName(), "Renamed");

  user->References()->DeleteLink(0);
  vendorChanges = 0;
  connectionChanges = 0;
  ASSERT_TRUE(Derive(Module(base, 0), mvPublic, "After"));
  base->ModelUnits()->UnitItem(0)->SetVisibility(mvPublic);
  EXPECT_EQ(vendorChanges, 0);
  EXPECT_EQ(connectionChanges, 0);
}

TEST_F(PackageVendors, TheVendorsOfARemovedModuleOrOfAReleasedLinkedPackageAreNoLongerFound) {
  struct TCase {
    const char* Name;
    bool ReleasePackage;  // else the module goes
  };
  for (const TCase& c : {TCase{"a deleted module", false}, TCase{"a released package", true}}) {
    SCOPED_TRACE(c.Name);
    TQZModelPackage* user = NewPackage("User", 1);
    TQZModelPackage* base = TQZModelPackage::Create();
    InitializeChildScope(fOwnerScope.get(), base->GetScope()->AsScope());
    base->Info()->SetName("Base");
    base->ModelUnits()->AddDefaultUnitItem();
    base->ModelUnits()->AddDefaultUnitItem();
    TQZModelComponentVendorItem* item = Derive(Module(base, 1), mvPublic, "Numbered");
    ASSERT_TRUE(item);
    const TGUID kind = item->VendorGuid();
    LinkTo(user, base);
    ASSERT_TRUE(MakeNode(Module(user, 0), "D", kind));
    ASSERT_TRUE(MakeNode(Module(base, 0), "D", kind));
    int vendorChanges = 0;
    Ref<IQZDelegateConnectionCookie> cookie =
        user->get_OnVendorChange()->Advise(Make<TCountSink>(&vendorChanges).get());
    if (c.ReleasePackage) {
      base->ReleasePackageRef();
      base = nullptr;
    } else {
      base->ModelUnits()->DeleteUnitItem(base->ModelUnits()->UnitItem(1));
      Ref<IQZModelComponentVendor> vendor;
      EXPECT_FALSE(Module(base, 0)->LocalLocator()->FindObject(kind, vendor));
    }
    EXPECT_GT(vendorChanges, 0);
    Ref<IQZModelComponentVendor> vendor;
    EXPECT_FALSE(Module(user, 0)->LocalLocator()->FindObject(kind, vendor));
    if (base) base->ReleasePackageRef();
  }
}

// The vendor table is rebuilt on the editing thread while other threads look kinds up: a kind
// that stays is found throughout the rebuilds, and so is the package that offers it.
TEST_F(PackageVendors, KindsThatStayAreFoundWhileTheTableIsRebuilt) {
  TQZModelPackage* base = NewPackage("Base", 1);
  TQZModelComponentVendorItem* item = Derive(Module(base, 0), mvPublished, "Numbered");
  ASSERT_TRUE(item);
  const TGUID kind = item->VendorGuid();
  IQZModelComponentVendor* expected = item->Vendor().get();
  TQZModelPackage* user = NewPackage("User", 1);
  LinkTo(user, base);
  Ref<IQZModelComponentVendorsLocator> locator =
      user->GetScope()->Find<IQZModelComponentVendorsLocator>();
  ASSERT_TRUE(locator);
  std::atomic<bool> stop{false};
  std::atomic<int> misses{0};
  std::atomic<int> lookups{0};
  std::thread reader([&] {
    while (!stop.load()) {
      Ref<IQZModelComponentVendor> vendor;
      if (!locator->FindObject(kind, vendor) || vendor.get() != expected) ++misses;
      if (user->PackageOfVendor(expected) != base) ++misses;
      ++lookups;
    }
  });
  // The reader is looking kinds up before the first rebuild, and the rebuilds go on until it has
  // looked up many times while they ran.
  while (lookups.load() < 10) std::this_thread::yield();
  const int before = lookups.load();
  int rebuilds = 0;
  while (rebuilds < 2000 || (lookups.load() - before < 200 && rebuilds < 1000000)) {
    user->NotifyVendorsChanged();
    ++rebuilds;
  }
  const int during = lookups.load() - before;
  stop = true;
  reader.join();
  EXPECT_GE(during, 200);
  EXPECT_EQ(misses.load(), 0);
}

// The package's vendors for a set of visibilities: those of the module entries whose own
// visibility is in the set, each once, when the vendor item's visibility is in the set too.
TEST_F(PackageVendors, GetVendorsFiltersByEntryAndItemVisibility) {
  TQZModelPackage* package = NewPackage("Offering", 2);
  package->ModelUnits()->UnitItem(0)->SetVisibility(mvPublic);
  package->ModelUnits()->UnitItem(1)->SetVisibility(mvPrivate);
  TQZModelComponentVendorItem* shown = Derive(Module(package, 0), mvPublic, "Shown");
  TQZModelComponentVendorItem* hidden = Derive(Module(package, 0), mvPrivate, "Hidden");
  TQZModelComponentVendorItem* inner = Derive(Module(package, 1), mvPublic, "Inner");
  ASSERT_TRUE(shown && hidden && inner);
  IQZModelComponentVendor* a = shown->Vendor().get();
  IQZModelComponentVendor* b = hidden->Vendor().get();
  IQZModelComponentVendor* c = inner->Vendor().get();
  struct TCase {
    const char* Name;
    TQZMemberVisibilities Set;
    std::vector<IQZModelComponentVendor*> Expected;
  };
  const TCase cases[] = {
      {"public", TQZMemberVisibilities{mvPublic}, {a}},
      {"public and private", TQZMemberVisibilities{mvPublic, mvPrivate}, {a, b, c}},
      {"private", TQZMemberVisibilities{mvPrivate}, {}},
      {"none", TQZMemberVisibilities{}, {}},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    std::vector<IQZModelComponentVendor*> got;
    for (const Ref<IQZModelComponentVendor>& v : package->GetVendors(t.Set)) got.push_back(v.get());
    EXPECT_EQ(got, t.Expected);
  }
}

// A change of the package's name, version or GUID notifies the subscribers of OnNameChange; a
// change of its file name those of OnFileNameChange, and the same file name again nobody.
TEST_F(PackageVendors, NameAndFileNameChangesNotifyTheirSubscribers) {
  TQZModelPackage* package = NewPackage("Named", 1);
  int names = 0;
  int files = 0;
  Ref<IQZDelegateConnectionCookie> nameCookie =
      package->get_OnNameChange()->Advise(Make<TNotifyCount>(&names).get());
  Ref<IQZDelegateConnectionCookie> fileCookie =
      package->get_OnFileNameChange()->Advise(Make<TNotifyCount>(&files).get());
  ASSERT_TRUE(nameCookie);
  ASSERT_TRUE(fileCookie);
  const std::string file = (fs::path(fFolder.Path) / "Renamed.tvp").string();
  struct TCase {
    const char* Name;
    std::function<void()> Change;
    bool NameNotified;
    int FileNotifications;
  };
  const TCase cases[] = {
      {"set_Name", [&] { package->Info()->set_Name("Other"); }, true, 0},
      {"set_Version", [&] { package->Info()->set_Version("2.3.4"); }, true, 0},
      {"GUID",
       [&] { package->Info()->SetGuid(StringToGuid("{6B1D2C7E-3F4A-4E8B-9C0D-1A2B3C4D5E6F}")); },
       true, 0},
      {"SetFileName", [&] { package->SetFileName(file); }, true, 1},
      {"SetFileName again", [&] { package->SetFileName(file); }, false, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    names = 0;
    files = 0;
    c.Change();
    EXPECT_EQ(names > 0, c.NameNotified);
    EXPECT_EQ(files, c.FileNotifications);
  }
  nameCookie->Unadvise();
  fileCookie->Unadvise();
}

}  // namespace
}  // namespace qz
