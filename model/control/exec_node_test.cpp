// The execute node in a module: A → S (sums "a", times its Factor) is the base node, and the
// execute node E runs S's kind with S's configuration on B's table: B → E → T. The source is
// referenced through a derived vendor of the module (a test fixture standing for the derived
// vendors of the module's vendor items: it keeps the copy of its base configuration and the
// links to its execute nodes).
#include "model/control/exec_node.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "config/derived_keys.h"
#include "config/load_config_context.h"
#include "config/persist_helpers.h"
#include "core/errors/queued_exceptions.h"
#include "core/testing/error_of.h"
#include "core/threads/progress_tracker.h"
#include "data/table/testing/test_tables.h"
#include "model/backup_context.h"
#include "model/control/control_module.h"
#include "model/control/derived_component.h"
#include "model/control/derived_links.h"
#include "model/control/derived_vendor.h"
#include "model/control/derived_vendor_settings.h"
#include "model/engines/dataset_engine.h"
#include "model/engines/testing/dataset_engine_fixtures.h"
#include "model/testing/engine_fixtures.h"
#include "model/vendors/common_component_vendor.h"
#include "model/workflow/clone_contexts.h"
#include "model/workflow/model_node.h"
#include "model/workflow/module.h"
#include "model/workflow/module_vendors.h"
#include "model/workflow/node_activation.h"
#include "model/workflow/object_config_wrapper.h"
#include "model/workflow/testing/derived_vendor_fixtures.h"
#include "model/workflow/testing/workflow_fixtures.h"
#include "storage/testing/zip_part.h"

namespace qz {

// The kinds here are told apart by interface: an engine vendor names its component vendor
// interface in ComponentVendorType, and the fixture files each kind under the GUID its vendor
// reports. Two kinds meant to live side by side in one module therefore need interfaces of their
// own, as the two source kinds have.
struct IQZExecSumTestEngineVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZExecSumTestEngineVendor, IQZModelComponentEngineVendor,
               "{3C5E1A90-7B2D-4F46-9E81-0A6D2C4B8F13}", "QZ_Test")
};
struct IQZExecSumTestComponentVendor : IQZModelBaseComponentVendor {
  QZ_INTERFACE(IQZExecSumTestComponentVendor, IQZModelBaseComponentVendor,
               "{8D2F4B61-0C3E-4A97-B5D8-6E1F9A2C7B40}", "QZ_Test")
};
struct IQZExecSourceATestComponentVendor : IQZModelBaseComponentVendor {
  QZ_INTERFACE(IQZExecSourceATestComponentVendor, IQZModelBaseComponentVendor,
               "{A14C7E02-5D9B-4F38-8C61-2B7E0D4F9A55}", "QZ_Test")
};
struct IQZExecSourceBTestComponentVendor : IQZModelBaseComponentVendor {
  QZ_INTERFACE(IQZExecSourceBTestComponentVendor, IQZModelBaseComponentVendor,
               "{B25D8F13-6EAC-4049-9D72-3C8F1E5A0B66}", "QZ_Test")
};

struct IQZExecLateGuidTestEngineVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZExecLateGuidTestEngineVendor, IQZModelComponentEngineVendor,
               "{6E0B3A24-91C7-4D5E-A8F2-3B9D7C1E5A08}", "QZ_Test")
};
struct IQZExecLateGuidTestComponentVendor : IQZModelBaseComponentVendor {
  QZ_INTERFACE(IQZExecLateGuidTestComponentVendor, IQZModelBaseComponentVendor,
               "{D47A1C9E-2B58-4F03-9E6D-8A1F5C3B7E29}", "QZ_Test")
};

namespace {

using testing::ErrorOf;

// What the summing engines report; each run is known by its process's caption (the node's).
struct TSumScript {
  std::mutex Lock;
  std::map<std::string, int64_t> Sums;
  std::map<std::string, int> Runs;
  std::function<void(const std::string&)> OnRun;
  // -1 stands for "did not run", which a table summing to 0 could not be confused with. A result
  // vector such as {24, -1, 420, 60} therefore says that the second node has no run on record.
  int64_t SumOf(const std::string& node) {
    std::lock_guard lock(Lock);
    return Sums.contains(node) ? Sums[node] : -1;
  }
  // An unknown node gets a zero entry from the map's operator[], so the answer is 0 and no
  // separate lookup is needed.
  int RunsOf(const std::string& node) {
    std::lock_guard lock(Lock);
    return Runs[node];
  }
  // Forgets the results but keeps OnRun; a test that set a callback has to remove it itself.
  void Clear() {
    std::lock_guard lock(Lock);
    Sums.clear();
    Runs.clear();
  }
};
// The running test's script. Engines are made by their vendor, which has no link to the fixture,
// so they reach the script through this pointer. SetUp sets it and TearDown clears it after the
// modules are gone; ExecuteEngine uses it without a check.
TSumScript* gSum = nullptr;

// Adds up column "a" of its input, times its setting "Factor", plus its setting "Offset"; passes
// its input on.
class TSumEngine : public TQZDataSourceModelComponentEngine {
  QZ_CLASS(TSumEngine, TQZDataSourceModelComponentEngine)
  QZ_PUBLISHED(TSumEngine)

 public:
  using TQZDataSourceModelComponentEngine::TQZDataSourceModelComponentEngine;
  int32_t GetFactor() const { return fFactor; }
  void SetFactor(int32_t v) { fFactor = v; }
  int32_t GetOffset() const { return fOffset; }
  void SetOffset(int32_t v) {
    fOffset = v;
    // The setter also runs when a stored configuration is loaded, so the flag tells under which
    // context that load happened. It is shared by all engines and holds the answer of the latest
    // call.
    gOffsetSetWithViews = !ContextHasValue(IQZCancelModelViewsLoadConfigContext::IID);
  }
  // Whether the last offset was set while model views were not held off.
  static inline bool gOffsetSetWithViews = false;

 protected:
  void ExecuteEngine(TQZDerivedProxyColumnInfoListReader*) override {
    // A run without a process of its own is filed under the empty name rather than failing.
    Ref<IQZProgressTrackerProcess> process = GetExecutionContext();
    const std::string node = process ? process->get_Caption() : std::string();
    // Called before the input is read and before anything is recorded. A callback that cancels
    // here does so while the node counts as running, and this method still goes on to record its
    // sum.
    if (gSum->OnRun) gSum->OnRun(node);
    Ref<IQZTuneDataSource> input = InputDataSource();
    const int32_t column = testing::ColumnIndex(input.get(), "a");
    // A missing column has to stop the run: a sum of 0 would look like a real result.
    if (column < 0) CreateError("no column a")->Raise();
    Ref<IQZValuesReader> reader;
    input->GetColumnReader(column, reader);
    int64_t sum = 0;
    for (int64_t row = 0; row < input->get_RowCount(); ++row) {
      int64_t v = 0;
      // A row whose value cannot be read as an integer adds nothing.
      if (reader->GetValueAsInteger(row, v)) sum += v;
    }
    std::lock_guard lock(gSum->Lock);
    // On table A (1, 2, 3) a factor of 2 and an offset of 100 give 6 * 2 + 100 = 112. Running
    // again replaces the sum but raises the run count, so RunsOf can tell one run from two.
    gSum->Sums[node] = sum * fFactor + fOffset;
    ++gSum->Runs[node];
  }

 private:
  int32_t fFactor = 1;
  int32_t fOffset = 0;
};

// The declared defaults repeat the initial values of fFactor and fOffset. Change them in pairs, or
// a new engine would no longer agree with what its scheme calls the default.
QZ_PUBLISHED_PROPERTIES(TSumEngine,
                        Prop<&TSumEngine::GetFactor, &TSumEngine::SetFactor>("Factor").Default(1),
                        Prop<&TSumEngine::GetOffset, &TSumEngine::SetOffset>("Offset").Default(0))

class TSumVendor : public TQZDataSourceEngineVendorOf<IQZExecSumTestEngineVendor, TSumEngine> {
  QZ_CLASS(TSumVendor, TQZDataSourceModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZDataSourceModelComponentEngine>();
  }
  // Ties the engine to its component kind. TInactiveSumVendor inherits the answer, so its nodes
  // belong to the same kind interface and differ in the activate flag.
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZExecSumTestComponentVendor>();
  }
};

// A source kind whose configuration holds what an inner derived vendor of a supernode holds:
// its own identity "Own" (fresh in a copy) and "Base", the identity of the vendor it derives
// from, which may be copied later in the same load (read first here, so it is: the pair is
// there only at the end of the load).
class TLateGuidEngine : public TQZDataSourceModelComponentEngine {
  QZ_CLASS(TLateGuidEngine, TQZDataSourceModelComponentEngine)
  QZ_PUBLISHED(TLateGuidEngine)

 public:
  using TQZDataSourceModelComponentEngine::TQZDataSourceModelComponentEngine;
  TGUID GetBase() const { return fBase; }
  // Three outcomes. Outside a copy the value stays as given. In a copy whose pair is already known
  // it is replaced at once. In a copy inside a load, where the pair may still come, the old value
  // is kept for now and a step is left for the end of the load.
  void SetBase(TGUID v) {
    fBase = v;
    Ref<IQZCloneComponentInitializeContext> clone;
    if (!TryGetContextValue(clone)) return;
    TGUID mapped{};
    if (clone->TryGetMappedGuid(v, mapped, true)) {
      fBase = mapped;
    } else if (ContextHasValue(IQZLoadConfigContext::IID)) {
      // The step may run long after this setter has returned, so it holds a reference that keeps
      // the engine alive until then.
      Ref<TLateGuidEngine> self(this);
      AddConfigLoadedExHandler(
          [self](bool force) {
            Ref<IQZCloneComponentInitializeContext> now;
            TGUID late{};
            // The clone context is asked for again when the step runs, not captured from the
            // setter. The step therefore succeeds only if whoever runs it has made the right
            // context current, and that is what the late-GUID test measures.
            if (TryGetContextValue(now) && now->TryGetMappedGuid(self->fBase, late, true)) {
              self->fBase = late;
              return true;
            }
            // Without a pair the step answers the force flag: false on an earlier pass, so it can
            // be tried again, and true on the final one, where fBase stays as it was read.
            return force;
          },
          epPriority0);
    }
  }
  TGUID GetOwn() const { return fOwn; }
  // In a copy this takes a fresh GUID and leaves the pair from old to new behind. "Own" is read
  // after "Base", so a Base naming the same GUID finds that pair only later.
  void SetOwn(TGUID v) { fOwn = MapOwnGuidOnLoad(v); }

 protected:
  void ExecuteEngine(TQZDerivedProxyColumnInfoListReader*) override {}

 private:
  TGUID fBase{};
  TGUID fOwn{};
};

QZ_PUBLISHED_PROPERTIES(TLateGuidEngine,
                        Prop<&TLateGuidEngine::GetBase, &TLateGuidEngine::SetBase>("Base"),
                        Prop<&TLateGuidEngine::GetOwn, &TLateGuidEngine::SetOwn>("Own"))

class TLateGuidVendor
    : public TQZDataSourceEngineVendorOf<IQZExecLateGuidTestEngineVendor, TLateGuidEngine> {
  QZ_CLASS(TLateGuidVendor, TQZDataSourceModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZDataSourceModelComponentEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZExecLateGuidTestComponentVendor>();
  }
};

// The sum kind whose nodes are inactive when every input comes from an inactive branch.
class TInactiveSumVendor
    : public TQZImplements<TSumVendor, IQZModelComponentEngineActivateMetadata> {
  QZ_CLASS(TInactiveSumVendor, TSumVendor)

 public:
  // Answers for the kind as a whole, without looking at a component.
  bool QueryActivateFlag() override { return true; }
};

// A source of its own kind (each source node its own engine vendor: their scripts are not
// shared between threads).
template <Interface Kind>
class TSourceVendor : public testing::TScriptedEngineVendor {
  QZ_CLASS(TSourceVendor, testing::TScriptedEngineVendor)

 public:
  using TScriptedEngineVendor::TScriptedEngineVendor;
  const TQZTypeInfo* ComponentVendorType() const override { return TypeInfoOf<Kind>(); }
};

// A derived vendor of the module standing for a base node: the kind of the base node, its copy
// of the base configuration (taken again after BaseChanged; before the vendor is bound after a
// load, from the stored base node), the links to the components made on it.
class TSourceDerivedVendor
    : public TQZImplements<testing::TTestDerivedVendor, IQZDerivedComponentBaseProvider,
                           IQZModelComponentVendorMetadata, IQZCaptionInfo> {
  QZ_CLASS(TSourceDerivedVendor, testing::TTestDerivedVendor)

 public:
  TSourceDerivedVendor(IQZModelComponentEngineVendor* engine, Ref<IQZModelComponent> base,
                       const TGUID& identity, Ref<IQZModelComponentVendor> baseKind)
      : TQZImplements(engine, std::move(base), identity), BaseKind(std::move(baseKind)) {}

  std::string get_Caption() override { return Caption; }
  uint8_t get_Targets() override { return Targets; }
  void set_Targets(uint8_t Value) override { Targets = Value; }

  // IQZDerivedComponentBaseProvider
  Ref<IQZModelComponentVendor> GetBaseVendor() override { return BaseKind; }
  // The copy is cached until BaseChanged marks it stale. A fresh copy goes into a new wrapper, so
  // one handed out earlier keeps its content. IsCurrent is true in every case, because a stale
  // copy is replaced before the answer.
  Ref<IQZObjectConfigWrapper> GetBaseConfiguration(bool& IsCurrent) override {
    IsCurrent = true;
    if (fCopy && !fStale) return fCopy;
    auto copy = Make<TQZObjectConfigWrapper>();
    // The live component is preferred. Only without one does the stored base node serve, through
    // its "Component" child; with neither source the wrapper stays empty but is still cached and
    // counted.
    if (Ref<IQZModelComponent> base = get_BaseComponent())
      copy->SaveObject(base.As<IQZConfigPersistEx>().get());
    else if (BaseElement)
      if (Ref<IQZConfigReaderElement> stored =
              BaseElement->GetReaderElements()->FindReader("Component"))
        copy->Load(stored.get());
    fCopy = Ref<IQZObjectConfigWrapper>(static_cast<IQZObjectConfigWrapper*>(copy.get()));
    fStale = false;
    ++Copies;
    return fCopy;
  }
  TGUID get_BaseNodeGlobalID() override { return BaseGlobalNodeID; }
  // The links are what BaseChanged walks. A component that removed itself here is no longer
  // marked.
  void AddDerivedComponent(IUnknown* Component) override { Links.Add(Component, nullptr); }
  void RemoveDerivedComponent(IUnknown* Component) override { Links.Remove(Component); }

  // IQZModelComponentVendorMetadata
  TGUID get_OriginalVendorGuid() override { return IQZExecSumTestComponentVendor::IID; }
  bool get_IsDerivedVendor() override { return true; }
  bool get_IsSealedVendor() override { return Sealed; }

  // The base node changed: every linked component is marked, the next request copies again.
  void BaseChanged() {
    // The copy goes stale before any component is marked, so one that asks for the configuration
    // during its mark already gets the new copy. Nothing is copied here; that waits for the next
    // request.
    fStale = true;
    MarkDerivedComponentsModified(Links, [](IUnknown* c) {
      // A linked object that is not a derived component is passed over.
      if (auto derived = Ref<IUnknown>(c).As<IQZDerivedModelComponent>())
        derived->MarkVendorModified();
    });
  }

  // The vendor this one derives from. Null breaks the chain of base vendors; another derived
  // vendor here makes the chain longer.
  Ref<IQZModelComponentVendor> BaseKind;
  std::string Caption = "Model";
  // Made for execute nodes unless a test says otherwise; with a different target the reference is
  // refused as not allowed.
  uint8_t Targets = TQZDerivedModelComponentTargets{ctExecNode}.Bits();
  TQZDerivedComponentLinks Links;
  int Copies = 0;

 private:
  Ref<IQZObjectConfigWrapper> fCopy;
  bool fStale = false;
};

class TSourceDerivedVendorFactory
    : public TQZImplements<TQZInterfacedObject, IQZDerivedModelComponentVendorFactory> {
  QZ_CLASS(TSourceDerivedVendorFactory, TQZInterfacedObject)

 public:
  // The engine vendor comes in as a plain pointer and has to outlive the factory. TearDown keeps
  // to that by releasing the factory before the engine vendor.
  TSourceDerivedVendorFactory(IQZModelComponentEngineVendor* engine,
                              Ref<IQZModelComponentVendor> baseKind)
      : fEngine(engine), fBaseKind(std::move(baseKind)) {}
  Ref<IQZDerivedModelComponentVendor> CreateDerivedVendor(IQZModelComponent* Component, bool Sealed,
                                                          bool, const TGUID& VendorGuid) override {
    // A null VendorGuid asks for a fresh identity; any other value becomes the vendor's GUID as
    // given.
    return Made(Ref<IQZModelComponent>(Component),
                VendorGuid == TGUID{} ? NewRandomGuid() : VendorGuid, Sealed);
  }
  // A vendor known before its base: it has a new identity and a kind but no component, so its
  // configuration is an empty wrapper unless a stored base node is supplied.
  Ref<IQZDerivedModelComponentVendor> CreateDerivedVendorToLoad(bool Sealed, bool) override {
    return Made(nullptr, NewRandomGuid(), Sealed);
  }
  // Keeps every vendor made here alive until the factory goes. Tests may therefore hold plain
  // pointers such as fSource, even after the module has dropped the vendor's item.
  std::vector<Ref<TSourceDerivedVendor>> Vendors;

 private:
  Ref<IQZDerivedModelComponentVendor> Made(Ref<IQZModelComponent> base, const TGUID& identity,
                                           bool sealed) {
    auto vendor = Make<TSourceDerivedVendor>(fEngine, std::move(base), identity, fBaseKind);
    vendor->Sealed = sealed;
    Vendors.push_back(vendor);
    return Ref<IQZDerivedModelComponentVendor>(
        static_cast<IQZDerivedModelComponentVendor*>(vendor.get()));
  }
  IQZModelComponentEngineVendor* fEngine;
  Ref<IQZModelComponentVendor> fBaseKind;
};

// Counts the notifications of a connection point.
class TChangeCounter : public TQZImplements<TQZInterfacedObject, IQZNotifyDelegate> {
  QZ_CLASS(TChangeCounter, TQZInterfacedObject)

 public:
  void Invoke() override { ++Count; }
  int Count = 0;
};

// The clock shares ownership of the counter, so it stays valid wherever the queue keeps it. No
// test in this suite moves the counter, so time stands at 0 throughout.
TQZProgressClockPtr ManualClock(std::shared_ptr<std::atomic<uint64_t>> tick) {
  auto clock = std::make_shared<TQZProgressClock>();
  clock->TickCount = [tick] { return tick->load(); };
  return clock;
}

// Looks the kind up in the global registry rather than in the fixture's own locator. The
// registration in SetUpTestSuite has to come first.
Ref<IQZModelComponentVendor> RegisteredKind(const TGUID& iid) {
  Ref<IQZModelComponentVendor> vendor;
  ModelComponentVendorsLocator()->GetObject(iid, vendor);
  return vendor;
}

class ExecNodes : public testing::ComponentFixture {
 protected:
  // Published classes are registered once for the whole suite, not per test; TearDownTestSuite
  // releases the types of the same two classes. A new engine class with published properties must
  // be added to both lists.
  static void SetUpTestSuite() {
    RegisterModelControlModule();
    RegisterPublishedClasses<TSumEngine, TLateGuidEngine>();
  }
  static void TearDownTestSuite() { ReleasePublishedClassTypes<TSumEngine, TLateGuidEngine>(); }
  // Builds the surroundings from the inside out: kinds and engine vendors, then the owner scope
  // that offers them, then the first module, which resolves its services from that scope, and last
  // the two input tables.
  void SetUp() override {
    ComponentFixture::SetUp();
    gSum = &fSum;
    fVendors = Make<testing::TTestComponentVendors>();
    // The execute-node kind goes into the fixture's locator under its vendor GUID, the key that
    // AddNode writes into each node. A module loaded from its stored form finds the kind again by
    // this key.
    fVendors->Vendors[kExecNodeComponentVendorGuid] =
        RegisteredKind(IQZExecNodeComponentVendor::IID);
    TQZProgressTrackerOptions options;
    options.ManualNotifier = true;
    fTracker = NewOwned<TQZProgressTracker>(options);
    // One output port and no inputs: the sources A and B have nothing in front of them and get
    // their table through Feed.
    const std::vector<testing::TPortSpec> table{
        {"Table", "Table", false, 1, -1, IQZOutputDataSourceSocketDefVendor::IID}};
    fSourceEngineA = Make<TSourceVendor<IQZExecSourceATestComponentVendor>>(
        std::vector<testing::TPortSpec>{}, table);
    fSourceEngineB = Make<TSourceVendor<IQZExecSourceBTestComponentVendor>>(
        std::vector<testing::TPortSpec>{}, table);
    fSumEngine = Make<TSumVendor>();
    // The engine vendor's scope joins the fixture's root, as the scopes made by hand in single
    // tests do.
    fRoot->Place(fSumEngine->Scope()->AsScope());
    fSourceKindA = Kind(static_cast<testing::IQZItemsTestEngineVendor*>(fSourceEngineA.get()));
    fSourceKindB = Kind(static_cast<testing::IQZItemsTestEngineVendor*>(fSourceEngineB.get()));
    fSumKind = Kind(static_cast<IQZExecSumTestEngineVendor*>(fSumEngine.get()));
    fFactory = Make<TSourceDerivedVendorFactory>(
        static_cast<IQZExecSumTestEngineVendor*>(fSumEngine.get()), fSumKind);
    // The scope above every module of the test. A locator, a tracker and a vendor factory added
    // here are shared by the original module and its loaded copies, which is why a copy can find
    // the same kinds.
    fOwnerScope.reset(TQZInterfacesScope::Create(nullptr));
    fRoot->Place(fOwnerScope->AsScope());
    fOwnerScope->Add(static_cast<IQZModelComponentVendorsLocator*>(fVendors.get()));
    fOwnerScope->Add(static_cast<IQZProgressTracker*>(fTracker.get()));
    fOwnerScope->Add(static_cast<IQZDerivedModelComponentVendorFactory*>(fFactory.get()));
    fUnit = NewUnit();
    for (auto* table : {&fTableA, &fTableB}) {
      *table = NewOwned<testing::TFixedInputTable>();
      (*table)->AddDef(dtInteger, "a");
    }
    // The tables sum to 6 and 60, so a result tells at once which input a node ran on: 6 is A's,
    // 60 is B's, and a factor of 2 makes them 12 and 120.
    for (int64_t v : {1, 2, 3}) fTableA->Rows.push_back({Variant(v)});
    for (int64_t v : {10, 20, 30}) fTableB->Rows.push_back({Variant(v)});
    // A second loop, because the tables are opened only after their columns and rows are in place.
    for (auto* table : {&fTableA, &fTableB}) {
      (*table)->UpdateConfigState(false);
      (*table)->Open();
    }
  }
  void TearDown() override {
    // Modules go first: their scopes are children of fOwnerScope and their nodes use the kinds,
    // vendors and tables released below. The order of the remaining lines follows the same rule,
    // users before what they use, so fFactory goes before fSumEngine, to which it holds a plain
    // pointer.
    fUnits.clear();
    fOwnerScope.reset();
    fTracker.reset();
    fFactory = nullptr;
    fModuleVendorFactory = nullptr;
    fKinds.clear();
    fVendors = nullptr;
    fTableA.reset();
    fTableB.reset();
    fSourceEngineA = nullptr;
    fSourceEngineB = nullptr;
    fSumEngine = nullptr;
    // Cleared only now, when no node is left that could still run an engine.
    gSum = nullptr;
    ComponentFixture::TearDown();
  }

  // The fixture owns the module until TearDown; the returned pointer is for use only. The module's
  // scope is attached before it is handed out, so nodes can be added at once.
  TQZModelUnit* NewUnit() {
    auto* unit = New<TQZModelUnit>();
    InitializeChildScope(fOwnerScope.get(), unit->GetScope()->AsScope());
    fUnits.emplace_back(unit);
    return unit;
  }
  // Makes a component kind over an engine vendor and files it under its GUID, which a later load
  // needs. fKinds keeps the object alive beyond the returned reference.
  Ref<IQZModelComponentVendor> Kind(IQZModelComponentEngineVendor* engineVendor) {
    Ref<TQZModelCommonComponentVendor> vendor = Make<TQZModelCommonComponentVendor>(engineVendor);
    fKinds.push_back(vendor);
    Ref<IQZModelComponentVendor> intf(static_cast<IQZModelCommonComponentVendor*>(vendor.get()));
    if (Ref<IQZModelComponentVendorInfo> info = intf.As<IQZModelComponentVendorInfo>())
      fVendors->Vendors[info->get_Guid()] = intf;
    return intf;
  }
  // Goes through the steps of placing a node by hand: name, component from the vendor, the
  // vendor's GUID for the stored form, display name. The global ID is set to the node's own GUID,
  // so messages that quote it can be predicted. The name is also the key under which the engine
  // reports, through the process caption.
  static TQZModelNode* AddNode(TQZModelUnit* unit, const std::string& name,
                               IQZModelComponentVendor* vendor) {
    TQZModelNode* node = unit->WorkFlow()->ModelNodes()->AddModelNode();
    node->SetName(name);
    node->Initialize(vendor);
    if (Ref<IQZModelComponentVendorInfo> info =
            Ref<IQZModelComponentVendor>(vendor).As<IQZModelComponentVendorInfo>())
      node->SetVendorGuid(info->get_Guid());
    node->SetDisplayName(name);
    node->SetGlobalNodeID(node->Guid());
    return node;
  }
  static void Link(TQZModelUnit* unit, TQZModelNode* from, TQZModelNode* to) {
    // Joins the first output port to the first input port. Both have to exist already, and an
    // execute node gets its ports only with its source, so set the reference before linking.
    TQZWorkFlowLink* link = unit->WorkFlow()->LinksObject()->AddLink();
    link->SetSourcePort(from->ModelOutputPorts()->ModelPortAt(0));
    link->SetTargetPort(to->ModelInputPorts()->ModelPortAt(0));
  }
  // Puts the table into the input side of the source's output socket. This coupling is not part of
  // the stored form: a loaded copy has to be fed again before it runs.
  static void Feed(TQZModelNode* source, testing::TFixedInputTable* table) {
    source->GetComponent()
        ->get_OutputSockets()
        ->SocketItemAt(0)
        ->get_Socket()
        .As<IQZModelComponentSocketCouplerSlot>()
        ->set_Input(static_cast<IQZDataSource*>(table));
  }
  // Null when the name is unknown. ExecOf accepts that null; the other helpers do not.
  static TQZModelNode* NodeNamed(TQZModelUnit* unit, const std::string& name) {
    return dynamic_cast<TQZModelNode*>(unit->WorkFlow()->ModelNodes()->GetItemByName(name));
  }
  static Ref<IQZExecNodeComponent> ExecOf(TQZModelNode* node) {
    return node ? node->GetComponent().As<IQZExecNodeComponent>() : nullptr;
  }
  static TQZExecNodeComponent* ExecObject(TQZModelNode* node) {
    return dynamic_cast<TQZExecNodeComponent*>(node->GetComponent().get());
  }
  static Ref<TSumEngine> SumEngineOf(IQZModelComponent* component) {
    // Given an execute node's component, the engine is the one of its internal component, so the
    // same helper reads S's factor and the factor E runs with. An engine of another class gives
    // null.
    Ref<IQZModelComponentEngine> engine = component->get_Engine();
    return Ref<TSumEngine>(dynamic_cast<TSumEngine*>(engine.get()));
  }
  // The derived vendor the module keeps for node (made for execute nodes when missing).
  TSourceDerivedVendor* SourceVendorOf(TQZModelUnit* unit, TQZModelNode* node) {
    // The module's item is made on first use and reused afterwards. A vendor of another class,
    // such as one of the module's own, gives null.
    TQZModelComponentVendorItem* item =
        GetOrCreateReferringVendor(unit, node, TQZDerivedModelComponentTargets{ctExecNode});
    auto* vendor = dynamic_cast<TSourceDerivedVendor*>(
        static_cast<IQZDerivedModelComponentVendor*>(DerivedVendorOf(item).get()));
    if (vendor) {
      // The fixture's vendor does not learn its base node by itself, so both IDs are filled in
      // here. The message about a source that is not available quotes the global one.
      vendor->BaseNodeGuid = node->Guid();
      vendor->BaseGlobalNodeID = node->GetGlobalNodeID();
    }
    return vendor;
  }
  // A → S, B → E → T, E executing S's kind.
  void Build() {
    // The nodes come first, then the source vendor of S, then E's reference, then the links. E has
    // no ports until it has a source, so linking any earlier would find nothing to attach to.
    fA = AddNode(fUnit, "A", fSourceKindA.get());
    fB = AddNode(fUnit, "B", fSourceKindB.get());
    fS = AddNode(fUnit, "S", fSumKind.get());
    fE = AddNode(fUnit, "E", RegisteredKind(IQZExecNodeComponentVendor::IID).get());
    fT = AddNode(fUnit, "T", fSumKind.get());
    Feed(fA, fTableA.get());
    Feed(fB, fTableB.get());
    fSource = SourceVendorOf(fUnit, fS);
    ASSERT_TRUE(fSource);
    ExecOf(fE)->set_ReferencedVendor(static_cast<IQZModelComponentVendor*>(
        static_cast<IQZDerivedModelComponentVendor*>(fSource)));
    // A failed assertion here ends only this helper; the test that called it goes on, with the
    // later links missing.
    ASSERT_EQ(fE->ModelInputPorts()->GetCount(), 1) << "the ports of the source's kind";
    ASSERT_EQ(fE->ModelOutputPorts()->GetCount(), 1);
    Link(fUnit, fA, fS);
    Link(fUnit, fB, fE);
    Link(fUnit, fE, fT);
  }
  // The module's own derived vendors instead of the fixture's: S's vendor (for derived and
  // execute nodes) gives the derived node D, which differs from S by its offset (A → D), and is
  // the source of the execute node E (B → E → T).
  void UseModuleVendors() {
    // Both factories answer the same interface, so the fixture's is taken out before the module's
    // own goes in. Call this before any vendor is made: existing vendors are not replaced.
    fOwnerScope->Remove(static_cast<IQZDerivedModelComponentVendorFactory*>(fFactory.get()));
    fOwnerScope->Add(
        static_cast<IQZDerivedModelComponentVendorFactory*>(fModuleVendorFactory.get()));
  }
  void BuildDerived() {
    // The counterpart of Build with a real vendor of the module: fVendor, fD and fE are set,
    // fSource stays null. It needs UseModuleVendors first, because the item's vendor is made by
    // whichever factory is in the scope.
    fA = AddNode(fUnit, "A", fSourceKindA.get());
    fB = AddNode(fUnit, "B", fSourceKindB.get());
    fS = AddNode(fUnit, "S", fSumKind.get());
    Feed(fA, fTableA.get());
    Feed(fB, fTableB.get());
    TQZModelComponentVendorItem* item = CreateReferringVendor(fUnit, fS, mvPublic, false);
    ASSERT_TRUE(item);
    fVendor = item->Vendor();
    // Set before the execute node refers to the vendor, since a source not made for execute nodes
    // is refused. The value joins the two targets in one set of bits.
    DerivedVendorOf(item)->set_Targets(3);  // execute and derived nodes
    fD = AddNode(fUnit, "D", fVendor.get());
    fE = AddNode(fUnit, "E", RegisteredKind(IQZExecNodeComponentVendor::IID).get());
    fT = AddNode(fUnit, "T", fSumKind.get());
    ASSERT_TRUE(InnerSumOf(fD));
    // The offset is D's own difference from S. With factor 1 and table A the node gives 6 + 100 =
    // 106, and a later change of S must leave the 100 in place.
    InnerSumOf(fD)->SetOffset(100);
    ExecOf(fE)->set_ReferencedVendor(fVendor.get());
    ASSERT_EQ(fE->ModelInputPorts()->GetCount(), 1);
    Link(fUnit, fA, fS);
    Link(fUnit, fA, fD);
    Link(fUnit, fB, fE);
    Link(fUnit, fE, fT);
  }
  static Ref<TSumEngine> InnerSumOf(TQZModelNode* node) {
    // Reaches through a derived component to the engine inside it. An ordinary or an execute node
    // gives null, so the helper fits D and not E.
    Ref<IQZModelComponent> c = node->GetComponent();
    auto* derived = dynamic_cast<TQZDerivedModelComponent*>(c.get());
    return derived ? SumEngineOf(derived->InnerComponent().get()) : nullptr;
  }
  // Every node runs again; the sums of S, D, E and T.
  std::vector<int64_t> Run(TQZModelUnit* unit) {
    fSum.Clear();
    // Taking the two sources out of the active state takes everything behind them out too;
    // otherwise the activation below would leave active nodes as they are and the cleared sums
    // would stay at -1.
    for (const char* source : {"A", "B"}) {
      Ref<IQZWorkItem> off = unit->WorkFlow()->DeactivateNode(
          static_cast<IQZModelNode*>(NodeNamed(unit, source)), namSynchronous);
      // No work item comes back when there was nothing to wait for, for example before the first
      // run.
      if (off) off->WaitForAndRaise(kWaitInfinite);
    }
    unit->WorkFlow()->ActivateAll(pmExecute, namSynchronous);
    // A module without a node D, as Build makes it, answers -1 in the second place.
    return {fSum.SumOf("S"), fSum.SumOf("D"), fSum.SumOf("E"), fSum.SumOf("T")};
  }
  // S's factor changes, and S's component reports it.
  static void ChangeBase(TQZModelUnit* unit, int32_t factor) {
    // The setter changes the engine without telling anyone. The notification at the component's
    // OnChange point is therefore sent by hand; the vendor listens there and marks its nodes.
    Ref<IQZModelComponent> base = NodeNamed(unit, "S")->GetComponent();
    SumEngineOf(base.get())->SetFactor(factor);
    auto* point = dynamic_cast<TQZNotifyDelegateConnectionPoint*>(base->get_OnChange().get());
    ASSERT_TRUE(point);
    point->Notify();
  }
  // A base change marks D and E, and their updates give the new results.
  void ExpectTheBaseFollowed(TQZModelUnit* unit) {
    // Works on any module with the nodes of BuildDerived, original or loaded, and leaves S's
    // factor at 2. Anything that needs the old factor has to come before it.
    TQZModelNode* d = NodeNamed(unit, "D");
    TQZModelNode* e = NodeNamed(unit, "E");
    ChangeBase(unit, 2);
    for (TQZModelNode* node : {d, e}) {
      SCOPED_TRACE(node->GetDisplayName());
      // The mark must be visible on the node, not only on its component, and the update must clear
      // it.
      EXPECT_TRUE(node->GetVendorModified());
      EXPECT_TRUE(node->UpdateConfiguration());
      EXPECT_FALSE(node->GetVendorModified());
    }
    EXPECT_EQ(InnerSumOf(d)->GetOffset(), 100) << "D keeps its difference";
    // With factor 2: S gives 6 * 2 = 12, D 6 * 2 + 100 = 112, E 60 * 2 = 120. T has its own factor
    // of 1 and receives B's rows through E unchanged, so it stays at 60.
    EXPECT_EQ(Run(unit), (std::vector<int64_t>{12, 112, 120, 60}));
  }

  Ref<IQZProgressTrackerProcess> LastRunProcess() {
    // Takes the last of at most 100 listed processes, whatever their status, and null when the
    // tracker has none.
    std::vector<Ref<TQZProgressTrackerProcess>> all = fTracker->ListProcesses(kAllStatuses, 100);
    return all.empty() ? nullptr : Ref<IQZProgressTrackerProcess>(all.back().get());
  }
  // Walks the tree depth first and adds a match before looking below it, so front() is an outer
  // process rather than one nested in it. The process passed in is not compared itself.
  static void Find(IQZProgressTrackerProcess* process, const std::string& caption,
                   std::vector<Ref<IQZProgressTrackerProcess>>& found) {
    std::vector<Ref<IQZProgressTrackerProcess>> children;
    process->GetChildProcesses(children);
    for (auto& child : children) {
      if (child->get_Caption() == caption) found.push_back(child);
      Find(child.get(), caption, found);
    }
  }

  // The delayed base refreshes of the module's derived vendors wait here (a manual clock: they
  // run only when a test lets the time pass).
  std::shared_ptr<std::atomic<uint64_t>> fTick = std::make_shared<std::atomic<uint64_t>>(0);
  // Declared before the factory that holds a pointer to it, so it is destroyed after the factory;
  // keep that order.
  TQZDelayedTaskQueue fQueue{TQZDelayedTaskQueue::TOptions{ManualClock(fTick), nullptr, true}};
  Ref<TQZDerivedModelComponentVendorFactory> fModuleVendorFactory =
      Make<TQZDerivedModelComponentVendorFactory>(&fQueue);
  TSumScript fSum;
  Ref<testing::TTestComponentVendors> fVendors;
  std::vector<Ref<TQZModelCommonComponentVendor>> fKinds;
  Owned<TQZProgressTracker> fTracker;
  Owned<TQZInterfacesScope> fOwnerScope;
  Ref<TSourceVendor<IQZExecSourceATestComponentVendor>> fSourceEngineA;
  Ref<TSourceVendor<IQZExecSourceBTestComponentVendor>> fSourceEngineB;
  Ref<TSumVendor> fSumEngine;
  Ref<IQZModelComponentVendor> fSourceKindA, fSourceKindB, fSumKind;
  // Released in TearDown while the engine vendor it points to still lives.
  Ref<TSourceDerivedVendorFactory> fFactory;
  std::vector<Owned<TQZModelUnit>> fUnits;
  TQZModelUnit* fUnit = nullptr;
  Owned<testing::TFixedInputTable> fTableA, fTableB;
  // Plain pointers into the current module, which owns the nodes. A test that deletes a node must
  // not use its pointer afterwards.
  TQZModelNode *fA = nullptr, *fB = nullptr, *fS = nullptr, *fE = nullptr, *fT = nullptr;
  TSourceDerivedVendor* fSource = nullptr;
  Ref<IQZModelComponentVendor> fVendor;  // the module's own derived vendor of S
  TQZModelNode* fD = nullptr;
};

// Asks the registered kind for each interface the rest of the program may look for, then makes a
// component without a module, reads its empty state, disposes it and calls it again.
TEST_F(ExecNodes, TheKindAnswersItsIdentityAndMetadata) {
  Ref<IQZModelComponentVendor> kind = RegisteredKind(IQZExecNodeComponentVendor::IID);
  ASSERT_TRUE(kind);
  EXPECT_EQ(GetCaption(kind.get()), "Node Execution");
  EXPECT_EQ(kind.As<IQZModelComponentVendorInfo>()->get_Guid(), kExecNodeComponentVendorGuid);
  Ref<IQZModelComponentVendorMetadata> metadata = kind.As<IQZModelComponentVendorMetadata>();
  ASSERT_TRUE(metadata);
  EXPECT_TRUE(metadata->get_IsSealedVendor());
  EXPECT_FALSE(metadata->get_IsDerivedVendor());
  EXPECT_EQ(metadata->get_OriginalVendorGuid(), kExecNodeComponentVendorGuid);
  EXPECT_TRUE(kind.As<IQZModelComponentLinksMetadata>()->get_NeedLinksBackup());
  EXPECT_TRUE(kind.As<IQZDerivedModelComponentVendorReferenceContainerVendor>());
  // The output ports follow the source: none is the user's to edit; a supernode run by an
  // execute node keeps its inner vendors to itself.
  Ref<IQZModelComponentSocketsMetadata> sockets = kind.As<IQZModelComponentSocketsMetadata>();
  ASSERT_TRUE(sockets);
  EXPECT_FALSE(sockets->AllowEditOutputSocket(nullptr));
  EXPECT_FALSE(sockets->AllowEditEngineOutputPort(nullptr));
  Ref<IQZInnerModelComponentVendorsMetadata> inner =
      kind.As<IQZInnerModelComponentVendorsMetadata>();
  ASSERT_TRUE(inner);
  EXPECT_TRUE(inner->get_IsolatesInnerVendors());
  Ref<IQZExecNodeComponentVendor> typed = kind.As<IQZExecNodeComponentVendor>();
  ASSERT_TRUE(typed);
  Ref<IQZExecNodeComponent> made = typed->GetExecNodeComponentFactory()->CreateExecNodeComponent();
  ASSERT_TRUE(made);
  // A new component has no source and works with a placeholder inside, so it has no ports, yet it
  // counts as ready: only a stored reference that is still unresolved would make it wait.
  EXPECT_FALSE(made->get_ReferencedVendor());
  EXPECT_FALSE(made->get_SaveOwnConfiguration());
  EXPECT_EQ(made->get_InputSockets()->get_Count(), 0) << "the placeholder has no ports";
  EXPECT_TRUE(made.As<IQZModelComponentState>()->IsReady()) << "nothing to look for";
  // The interface information of its kind, its vendor as a class vendor.
  Ref<IQZInterfaceInfo> info = made.As<IQZInterfaceInfo>();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->get_Guid(), IQZExecNodeComponent::IID);
  EXPECT_TRUE(made.As<IQZModelComponentInfo>());
  EXPECT_TRUE(SameInstance(made.As<IQZClassVendorObject>()->get_Vendor().get(), kind.get()));
  // The one input definition, the same list for threads asking at once.
  std::vector<Ref<IQZModelInputSocketDefItems>> lists(4);
  {
    std::vector<std::thread> threads;
    // Every thread writes its own element of a vector that already has its full size, so the
    // threads share nothing but the kind. All four must get the same list object, even when they
    // cause it to be made.
    for (auto& list : lists) threads.emplace_back([&] { list = kind->get_InputSocketDefs(); });
    for (auto& t : threads) t.join();
  }
  for (auto& list : lists) EXPECT_EQ(list.get(), lists.front().get());
  ASSERT_TRUE(lists.front());
  ASSERT_EQ(lists.front()->get_Count(), 1);
  Ref<IQZModelInputSocketDefItem> baseNode = lists.front()->InputSocketDefItemAt(0);
  EXPECT_EQ(baseNode->get_Name(), "BaseNode");
  EXPECT_EQ(baseNode->get_DisplayName(), "Base node");
  EXPECT_TRUE(baseNode->GetInputSocketDef().As<IQZDependentNodeInputSocketDef>());
  // The base node reaches the component through an input definition alone; output definitions
  // cannot be given in advance, since they depend on the source.
  EXPECT_FALSE(kind->get_OutputSocketDefs());
  TGUID target{};
  EXPECT_TRUE(TargetVendorGuid(cteExecNode, target));
  EXPECT_EQ(target, kExecNodeComponentVendorGuid);
  // A disposed node (a vendor's link may still call it) answers nothing and does nothing.
  DisposeObject(made.get(), false);
  EXPECT_FALSE(made->get_InputSockets());
  EXPECT_FALSE(made->get_Engine());
  Ref<IQZDerivedModelComponent> derived = made.As<IQZDerivedModelComponent>();
  ASSERT_TRUE(derived);
  derived->MarkVendorModified();
  derived->UpdateConfiguration(false, false);
  EXPECT_FALSE(derived->get_VendorModified());
}

// The checks, messages and stored forms of an execute node, one case each.
// Whether an execute node behind inactive branches is inactive itself is what its source's kind
// says about the internal component: the workflow asks the node's kind about the node's
// component.
TEST_F(ExecNodes, TheActivateFlagIsTheSourceKindsAnswer) {
  // First the ordinary path, where the sum kind has no activate flag and the answer is false. Then
  // a second sum vendor that answers true, reached through a source vendor built by hand.
  Build();  // S of the sum kind, which answers no flag
  Ref<IQZModelComponentActivateMetadata> kind =
      RegisteredKind(IQZExecNodeComponentVendor::IID).As<IQZModelComponentActivateMetadata>();
  ASSERT_TRUE(kind);
  EXPECT_FALSE(kind->QueryActivateFlag(fE->GetComponent().get()));

  auto engine = Make<TInactiveSumVendor>();
  fRoot->Place(engine->Scope()->AsScope());
  Ref<IQZModelComponentVendor> inactiveKind =
      Kind(static_cast<IQZExecSumTestEngineVendor*>(engine.get()));
  Ref<IQZModelComponent> base = AddNode(fUnit, "I", inactiveKind.get())->GetComponent();
  // Made directly and not by the factory, because the factory always uses the ordinary sum engine.
  // The local reference keeps it alive while the component refers to it.
  auto source = Make<TSourceDerivedVendor>(static_cast<IQZExecSumTestEngineVendor*>(engine.get()),
                                           base, NewRandomGuid(), inactiveKind);
  Ref<TQZExecNodeComponent> made =
      Make<TQZExecNodeComponent>(RegisteredKind(IQZExecNodeComponentVendor::IID).get());
  Ref<IQZModelComponent> exec(static_cast<IQZExecNodeComponent*>(made.get()));
  // A component made outside a node has no scope chain of its own; attaching it below E's scope
  // lets it find the module's services.
  InitializeChildScope(fE->Scope(), made->get_Scope().get());
  EXPECT_FALSE(kind->QueryActivateFlag(exec.get())) << "no source: active";
  made->set_ReferencedVendor(static_cast<IQZModelComponentVendor*>(
      static_cast<IQZDerivedModelComponentVendor*>(source.get())));
  // Guards the next check: with the placeholder still inside, the flag would come from the case
  // without a source.
  ASSERT_FALSE(made->HasDummyInternal());
  EXPECT_TRUE(kind->QueryActivateFlag(exec.get()));
  made->set_ReferencedVendor(nullptr);
  // Removing the source takes the answer back to false, so it is asked afresh and not remembered.
  EXPECT_FALSE(kind->QueryActivateFlag(exec.get()));
  // No node owns this component, so the test disposes it itself.
  DisposeObject(exec.get(), false);
}

// Kinds built on the execute node hear of a new source only when it is one whose chain of base
// vendors ends in a kind (a refused or broken one gives no internal component of its own).
class TAnnouncingExec : public TQZExecNodeComponent {
  QZ_CLASS(TAnnouncingExec, TQZExecNodeComponent)

 public:
  using TQZExecNodeComponent::TQZExecNodeComponent;
  std::vector<IQZDerivedModelComponentVendor*> Announced;

 protected:
  // Records the pointer for comparison; it takes no reference and the tests do not call through
  // it.
  void ReferencedVendorChanging(IQZDerivedModelComponentVendor* vendor) override {
    Announced.push_back(vendor);
  }
};

TEST_F(ExecNodes, ANewSourceIsAnnouncedOnlyWhenItIsUsable) {
  Build();
  auto broken =
      Make<TSourceDerivedVendor>(static_cast<IQZExecSumTestEngineVendor*>(fSumEngine.get()),
                                 nullptr, NewRandomGuid(), nullptr);
  Ref<TAnnouncingExec> made =
      Make<TAnnouncingExec>(RegisteredKind(IQZExecNodeComponentVendor::IID).get());
  Ref<IQZModelComponent> exec(static_cast<IQZExecNodeComponent*>(made.get()));
  InitializeChildScope(fE->Scope(), made->get_Scope().get());
  auto* usable = static_cast<IQZDerivedModelComponentVendor*>(fSource);
  auto* unusable = static_cast<IQZDerivedModelComponentVendor*>(broken.get());
  // The last argument is false here, so the broken source is accepted without an error. The
  // component then keeps its placeholder, and the announcement has to be missing for that reason,
  // not because the call was refused.
  made->SetReferencedVendorEx(Ref<IQZDerivedModelComponentVendor>(unusable), false, false);
  EXPECT_TRUE(made->Announced.empty()) << "a broken chain, not checked";
  EXPECT_TRUE(made->HasDummyInternal());
  made->SetReferencedVendorEx(Ref<IQZDerivedModelComponentVendor>(usable), false, true);
  EXPECT_EQ(made->Announced, (std::vector<IQZDerivedModelComponentVendor*>{usable}));
  // Cleared first, since setting the same vendor again would make nothing new. The call that
  // follows passes true as its second argument, the load case, and the count stays at the one
  // announcement from before.
  made->SetReferencedVendorEx(nullptr, false, true);
  made->SetReferencedVendorEx(Ref<IQZDerivedModelComponentVendor>(usable), true, true);
  EXPECT_EQ(made->Announced.size(), 1u) << "a load announces nothing";
  DisposeObject(exec.get(), false);
}

// The internal component taken from a newly referenced source is loaded while model views are
// held off (a supernode's views stay with the source).
TEST_F(ExecNodes, AReferencedSourceIsLoadedWithoutModelViews) {
  Build();
  // The offset of 7 serves as a tracer: it differs from the default, so finding it in E proves
  // that the setter ran during the load. BaseChanged is needed because the vendor still holds the
  // copy taken in Build, with offset 0.
  SumEngineOf(fS->GetComponent().get())->SetOffset(7);
  fSource->BaseChanged();
  TQZExecNodeComponent* exec = ExecObject(fE);
  // Dropping the source first forces the next assignment to build a new internal component.
  exec->set_ReferencedVendor(nullptr);
  // Set to the opposite of the expected result, so an untouched flag cannot pass for a correct
  // one.
  TSumEngine::gOffsetSetWithViews = true;
  exec->set_ReferencedVendor(
      static_cast<IQZModelComponentVendor*>(static_cast<IQZDerivedModelComponentVendor*>(fSource)));
  ASSERT_EQ(SumEngineOf(exec->Internal().get())->GetOffset(), 7);
  EXPECT_FALSE(TSumEngine::gOffsetSetWithViews);
}

TEST_F(ExecNodes, ReferencesChecksAndStoredForms) {
  // The cases share E and the spare vendor and run in order. Those that alter the vendor put its
  // fields back before they return, so a new case has to do the same.
  Build();
  // A second vendor of S's kind, known without its base node.
  auto* other = dynamic_cast<TSourceDerivedVendor*>(static_cast<IQZDerivedModelComponentVendor*>(
      fFactory->CreateDerivedVendorToLoad(false, false).get()));
  ASSERT_TRUE(other);
  const std::string otherGuid = GuidKeyText(other->get_VendorGuid());
  // Each call uses a new node, named after the current node count, so an earlier refusal cannot
  // influence it. It returns the error text, with a suffix if the refused source stayed referenced
  // after all.
  auto refer = [&](TSourceDerivedVendor* vendor) {
    TQZModelNode* node =
        AddNode(fUnit, "N" + std::to_string(fUnit->WorkFlow()->ModelNodes()->GetCount()),
                RegisteredKind(IQZExecNodeComponentVendor::IID).get());
    Ref<IQZExecNodeComponent> exec = ExecOf(node);
    std::string error = ErrorOf([&] {
      exec->set_ReferencedVendor(static_cast<IQZModelComponentVendor*>(
          static_cast<IQZDerivedModelComponentVendor*>(vendor)));
    });
    // A refused source leaves the node without one.
    if (exec->get_ReferencedVendor()) error += " (referenced)";
    return error;
  };
  // The stored component of E as an XML document.
  auto stored = [&](TQZModelNode* node) {
    return testing::SaveObjectBytes(node->GetComponent().As<IQZConfigPersistEx>().get(), false);
  };
  struct Case {
    const char* Name;
    std::function<std::string()> Run;
    std::string Expected;
  };
  const Case cases[] = {
      {"a run without a source",
       [&] {
         TQZModelNode* node =
             AddNode(fUnit, "Bare", RegisteredKind(IQZExecNodeComponentVendor::IID).get());
         // Executes the component directly, without the workflow, so the message arrives as it was
         // raised.
         return ErrorOf([&] { node->GetComponent().As<IQZActivatable>()->ExecuteEx(nullptr); });
       },
       "Source component not set"},
      {"a source whose chain of base vendors breaks",
       [&] {
         // The message quotes the caption and the vendor's GUID; the changed caption shows that
         // the text is taken from this vendor.
         other->BaseKind = nullptr;
         other->Caption = "Broken";
         std::string error = refer(other);
         other->BaseKind = fSumKind;
         other->Caption = "Model";
         return error;
       },
       "\"Broken\" GUID=" + otherGuid + " source component is malfunctioning"},
      {"a sealed source",
       [&] {
         other->Sealed = true;
         std::string error = refer(other);
         other->Sealed = false;
         return error;
       },
       "Failed to set reference to \"Model\" component for which inheritance is not possible"},
      {"a source not made for execute nodes",
       [&] {
         other->Targets = TQZDerivedModelComponentTargets{ctDerivedNode}.Bits();
         std::string error = refer(other);
         other->Targets = TQZDerivedModelComponentTargets{ctExecNode}.Bits();
         return error;
       },
       "Execution of Model component is not allowed"},
      {"without an own configuration only the input ports are stored, marked derived",
       [&] {
         Ref<IQZConfigReaderElement> root;
         auto kept = Make<TQZObjectConfigWrapper>();
         kept->SaveObject(fE->GetComponent().As<IQZConfigPersistEx>().get());
         kept->GetConfigElement(root);
         Ref<IQZConfigReaderElement> internal =
             root->GetReaderElements()->FindReader("InternalComponent");
         if (!internal) return std::string("no InternalComponent");
         std::string shape;
         Ref<IQZConfigReaderElements> children = internal->GetReaderElements();
         // Builds a short description of all the children, so an extra element would show in the
         // comparison as well as a missing mark.
         for (int32_t i = 0; i < children->get_Count(); ++i) {
           Ref<IQZConfigReaderElement> child = children->ReaderAt(i);
           shape += child->get_Name();
           if (child->IsAssigned("__derived") && child->ReadBoolean("__derived"))
             shape += " (derived)";
         }
         return shape;
       },
       "InputSockets (derived)"},
      {"a missing source: the stored component comes back unchanged, the loss is queued",
       [&] {
         // Starts from E's real stored form and swaps the source's GUID for one the module does
         // not know. The result is a valid stored node whose source is missing.
         std::string bytes = stored(fE);
         // As stored: lower case, no braces.
         std::string source = GuidKeyText(fSource->get_VendorGuid()).substr(1, 36);
         for (char& ch : source) ch = static_cast<char>(std::tolower(ch));
         const std::string missing = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";
         if (bytes.find(source) == std::string::npos) return std::string("no stored reference");
         // Replaces every occurrence. The loop ends because each pass removes one and the
         // replacement, of the same length, does not contain the searched text.
         for (size_t at = bytes.find(source); at != std::string::npos; at = bytes.find(source))
           bytes.replace(at, source.size(), missing);
         // Loaded into a node that referenced a source before: that one goes.
         TQZModelNode* node =
             AddNode(fUnit, "Lost", RegisteredKind(IQZExecNodeComponentVendor::IID).get());
         // The node has a working source and ports before the load. The load must take both away;
         // merely failing to find the new source would leave the old one in place.
         ExecOf(node)->set_ReferencedVendor(static_cast<IQZModelComponentVendor*>(
             static_cast<IQZDerivedModelComponentVendor*>(fSource)));
         Ref<IQZConfigPersistEx> persist = node->GetComponent().As<IQZConfigPersistEx>();
         std::vector<std::string> queued = testing::QueuedMessages([&] {
           testing::LoadObjectBytes(persist.get(), persist->get_SchemeType().get(), bytes, false);
         });
         std::string answer;
         for (const std::string& m : queued) answer += m;
         // Each deviation adds its own suffix, so a failure says which of the properties broke.
         if (testing::SaveObjectBytes(persist.get(), false) != bytes) answer += " (changed)";
         if (ExecOf(node)->get_ReferencedVendor()) answer += " (referenced)";
         if (node->ModelInputPorts()->GetCount() != 0) answer += " (ports)";
         return answer;
       },
       "GUID={0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9} source component not found"},
      {"update brackets nested deeper than 32 notify once",
       [&] {
         TQZExecNodeComponent* exec = ExecObject(fE);
         auto counter = Make<TChangeCounter>();
         Ref<IQZDelegateConnectionCookie> cookie =
             exec->get_OnChange()->Advise(static_cast<IQZNotifyDelegate*>(counter.get()));
         // Both changes happen at level 40, past the 32 levels that have bits of their own. After
         // 39 ends one level is still open and the count must be 0; the last end raises it to 1,
         // not 2.
         for (int i = 0; i < 40; ++i) exec->BeginUpdate();
         exec->Changed();
         exec->Changed();
         for (int i = 0; i < 39; ++i) exec->EndUpdate(true);
         const int inside = counter->Count;
         exec->EndUpdate(true);
         return std::to_string(inside) + " " + std::to_string(counter->Count);
       },
       "0 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Run(), c.Expected);
  }
}

TEST_F(ExecNodes, TheSourcesKindRunsOnTheNodesOwnInputUnderItsOwnProcess) {
  // E runs S's kind on B's rows: S gives 1 + 2 + 3 = 6 and E 10 + 20 + 30 = 60. T's 60 shows that
  // E passes its input on and not its sum.
  Build();
  fUnit->WorkFlow()->ActivateAll(pmExecute, namSynchronous);
  EXPECT_EQ(fSum.SumOf("S"), 6);
  EXPECT_EQ(fSum.SumOf("E"), 60) << "the source's kind on B's table";
  EXPECT_EQ(fSum.SumOf("T"), 60) << "E passes its input on";
  for (TQZModelNode* node : {fS, fE, fT}) EXPECT_EQ(node->Status(), mnsActive);
  Ref<IQZProgressTrackerProcess> run = LastRunProcess();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->GetStatus(), ptpsCompleted);
  std::vector<Ref<IQZProgressTrackerProcess>> own;
  // The run is a tree of processes; E's own has to be somewhere below the root under E's caption.
  Find(run.get(), "E", own);
  ASSERT_FALSE(own.empty()) << "the execute node's run has its own process";
  EXPECT_EQ(own.front()->GetStatus(), ptpsCompleted);

  // The source changes: E is marked, and its update runs with the source's new setting.
  SumEngineOf(fS->GetComponent().get())->SetFactor(2);
  fSource->BaseChanged();
  Ref<IQZDerivedModelComponent> derived = fE->GetComponent().As<IQZDerivedModelComponent>();
  ASSERT_TRUE(derived);
  EXPECT_TRUE(derived->get_VendorModified());
  derived->UpdateConfiguration(false, false);
  EXPECT_FALSE(derived->get_VendorModified());
  EXPECT_EQ(SumEngineOf(ExecOf(fE).get())->GetFactor(), 2);
  // Its own setting goes back to the source's unless it keeps an own configuration.
  Ref<IQZWorkItem> item =
      fUnit->WorkFlow()->DeactivateNode(static_cast<IQZModelNode*>(fE), namSynchronous);
  if (item) item->WaitForAndRaise(kWaitInfinite);
  fUnit->WorkFlow()->ActivateAll(pmExecute, namSynchronous);
  EXPECT_EQ(fSum.SumOf("E"), 120);
  EXPECT_EQ(fSum.SumOf("S"), 6) << "S itself was not run again";
}

TEST_F(ExecNodes, AnOwnConfigurationIsKeptUntilSwitchedOffAndALostSourceIsDropped) {
  Build();
  TQZExecNodeComponent* exec = ExecObject(fE);
  // Kept to compare identity: the same object afterwards means that nothing was made again.
  Ref<IQZModelComponent> internal = exec->Internal();
  // The same source again makes nothing new.
  ExecOf(fE)->set_ReferencedVendor(
      static_cast<IQZModelComponentVendor*>(static_cast<IQZDerivedModelComponentVendor*>(fSource)));
  EXPECT_EQ(exec->Internal().get(), internal.get());

  // With an own configuration the node's setting is stored and survives a source change.
  ExecOf(fE)->set_SaveOwnConfiguration(true);
  // Three factors tell the origins apart: 5 is the node's own, 2 is the source's new one, 1 the
  // default. After the update 5 must win.
  SumEngineOf(exec->Internal().get())->SetFactor(5);
  SumEngineOf(fS->GetComponent().get())->SetFactor(2);
  fSource->BaseChanged();
  exec->UpdateConfiguration(false, false);
  EXPECT_EQ(SumEngineOf(exec->Internal().get())->GetFactor(), 5);
  const std::string own =
      testing::SaveObjectBytes(fE->GetComponent().As<IQZConfigPersistEx>().get(), false);
  // Looks for the attribute in the XML text, so it checks the stored form and not only the live
  // engine.
  EXPECT_NE(own.find("Factor=\"5\""), std::string::npos) << own;
  TQZModelNode* loaded =
      AddNode(fUnit, "Loaded", RegisteredKind(IQZExecNodeComponentVendor::IID).get());
  Ref<IQZConfigPersistEx> persist = loaded->GetComponent().As<IQZConfigPersistEx>();
  // Loads the bytes into another node of the same module, where the source can be found by its
  // GUID. Its own factor must then lie over the source's.
  testing::LoadObjectBytes(persist.get(), persist->get_SchemeType().get(), own, false);
  EXPECT_TRUE(ExecOf(loaded)->get_SaveOwnConfiguration());
  EXPECT_EQ(SumEngineOf(ExecOf(loaded).get())->GetFactor(), 5);

  // Switched off, only the input ports stay the node's: the setting is the source's again, as
  // the source is now (not as it was when the own configuration began).
  ExecOf(fE)->set_SaveOwnConfiguration(false);
  EXPECT_EQ(SumEngineOf(exec->Internal().get())->GetFactor(), 2);
  EXPECT_EQ(fE->ModelInputPorts()->GetCount(), 1);

  // The module drops the source's vendor: the node is marked, and its update drops the source.
  TQZModelComponentVendorItem* item = FindReferringVendor(fUnit, fS);
  ASSERT_TRUE(item);
  DeleteReferringVendor(fUnit, item, false, false);
  EXPECT_TRUE(exec->get_VendorModified());
  EXPECT_EQ(
      ErrorOf([&] { fE->GetComponent().As<IQZActivatable>()->ExecuteEx(nullptr); }),
      "\"Model\" GUID=" + GuidKeyText(fS->GetGlobalNodeID()) + " source component not available");
  exec->UpdateConfiguration(false, false);
  EXPECT_FALSE(ExecOf(fE)->get_ReferencedVendor());
  EXPECT_TRUE(exec->HasDummyInternal());
  EXPECT_EQ(fE->ModelInputPorts()->GetCount(), 0) << "the node's ports follow";
  EXPECT_EQ(ErrorOf([&] { fE->GetComponent().As<IQZActivatable>()->ExecuteEx(nullptr); }),
            "Source component not set");
}

TEST_F(ExecNodes, ACopyFollowsASourceCopiedAlongAndKeepsAnUncopiedOne) {
  Build();
  const std::string stored =
      testing::SaveObjectBytes(fE->GetComponent().As<IQZConfigPersistEx>().get(), false);
  // S copied along: its copy S2 has a vendor of its own, which the clone context pairs with S's.
  TQZModelNode* s2 = AddNode(fUnit, "S2", fSumKind.get());
  // Gives the copy S2 a vendor like that of S, so the module holds both possible targets and the
  // outcome depends on the pair alone.
  TSourceDerivedVendor* copied = SourceVendorOf(fUnit, s2);
  ASSERT_TRUE(copied);
  struct Case {
    const char* Name;
    bool SourceCopied;
    TSourceDerivedVendor* Expected;
  };
  const Case cases[] = {{"copied with its source", true, copied}, {"copied alone", false, fSource}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TQZModelNode* copy = AddNode(fUnit, std::string("Copy") + (c.SourceCopied ? "1" : "2"),
                                 RegisteredKind(IQZExecNodeComponentVendor::IID).get());
    Ref<IQZConfigPersistEx> persist = copy->GetComponent().As<IQZConfigPersistEx>();
    auto clone = Make<TQZCloneComponentInitializeContext>(TGUID{});
    // Without this pair the copy has to keep the original source, which is still in the module.
    if (c.SourceCopied) clone->AddMapping(fSource->get_VendorGuid(), copied->get_VendorGuid());
    std::vector<std::string> queued = testing::QueuedMessages([&] {
      // The clone context is current for the load alone; the registration ends with the lambda,
      // before the checks.
      TQZCloneContextRegistration registration(clone.get());
      testing::LoadObjectBytes(persist.get(), persist->get_SchemeType().get(), stored, false);
    });
    EXPECT_TRUE(queued.empty());
    EXPECT_TRUE(SameInstance(ExecOf(copy)->get_ReferencedVendor().get(),
                             static_cast<IQZModelComponentVendor*>(
                                 static_cast<IQZDerivedModelComponentVendor*>(c.Expected))));
    EXPECT_EQ(copy->ModelInputPorts()->GetCount(), 1);
  }
}

// The internal component is loaded under a clone context of its own (its objects take fresh
// GUIDs); what they settle only at the end of the load (an inner derived vendor's base vendor,
// copied later in the same load) they settle with that context's pairs, in a copy of the
// execute node as in a plain load.
TEST_F(ExecNodes, TheInternalComponentSettlesItsLateGuidsWithItsOwnCopysPairs) {
  // Uses the engine that keeps two GUIDs, Own and Base, in a source of its own. Setting both to
  // the same value makes the rule easy to check: whatever new Own a copy takes, its Base must end
  // up equal to it.
  auto engine = Make<TLateGuidVendor>();
  fRoot->Place(engine->Scope()->AsScope());
  Ref<IQZModelComponentVendor> probeKind =
      Kind(static_cast<IQZExecLateGuidTestEngineVendor*>(engine.get()));
  TQZModelNode* p = AddNode(fUnit, "P", probeKind.get());
  auto probeOf = [](IQZModelComponent* component) {
    // Accepts an execute node, where it looks at the internal component, as well as the ordinary
    // node P.
    auto* exec = dynamic_cast<TQZExecNodeComponent*>(component);
    Ref<IQZModelComponent> inner = exec ? exec->Internal() : Ref<IQZModelComponent>(component);
    Ref<IQZModelComponentEngine> e = inner->get_Engine();
    return Ref<TLateGuidEngine>(dynamic_cast<TLateGuidEngine*>(e.get()));
  };
  const TGUID inner = Guid("{0000000A-0000-0000-0000-0000000000B1}");
  // No clone context is current here, so the values are kept as given.
  probeOf(p->GetComponent().get())->SetOwn(inner);
  probeOf(p->GetComponent().get())->SetBase(inner);
  auto source =
      Make<TSourceDerivedVendor>(static_cast<IQZExecLateGuidTestEngineVendor*>(engine.get()),
                                 p->GetComponent(), NewRandomGuid(), probeKind);
  Ref<IQZModelComponentVendor> sourceIntf(static_cast<IQZModelComponentVendor*>(
      static_cast<IQZDerivedModelComponentVendor*>(source.get())));
  // The module must list the source, because the loads below look for it by its GUID.
  fUnit->AddVendorItem(sourceIntf.get(), source->get_VendorGuid(), mvPrivate);

  TQZModelNode* e = AddNode(fUnit, "PE", RegisteredKind(IQZExecNodeComponentVendor::IID).get());
  ExecOf(e)->set_ReferencedVendor(sourceIntf.get());
  Ref<TLateGuidEngine> made = probeOf(e->GetComponent().get());
  ASSERT_TRUE(made);
  EXPECT_NE(made->GetOwn(), inner) << "taken from the source as a copy";
  // Taking the source already counts as a copy: Own is new, and Base, read before it, was settled
  // at the end of that load.
  EXPECT_EQ(made->GetBase(), made->GetOwn());
  const std::string stored =
      testing::SaveObjectBytes(e->GetComponent().As<IQZConfigPersistEx>().get(), false);

  for (bool copied : {true, false}) {
    SCOPED_TRACE(copied ? "a copy of the execute node" : "a load of the execute node");
    TQZModelNode* copy = AddNode(fUnit, copied ? "PE1" : "PE2",
                                 RegisteredKind(IQZExecNodeComponentVendor::IID).get());
    Ref<IQZConfigPersistEx> persist = copy->GetComponent().As<IQZConfigPersistEx>();
    auto outer = Make<TQZCloneComponentInitializeContext>(TGUID{});
    std::optional<TQZCloneContextRegistration> registration;
    // Registered for the whole pass and not just for the load, so the check at its end can see
    // whether this context is current again.
    if (copied) registration.emplace(outer.get());
    std::vector<std::string> queued = testing::QueuedMessages([&] {
      // The frame is the enclosing load. The internal component's own load ends first, so its late
      // step runs only in Finish, when the inner clone context would no longer be current by
      // itself.
      TQZLoadConfigFrame load;
      testing::LoadObjectBytes(persist.get(), persist->get_SchemeType().get(), stored, false);
      load.Finish();
    });
    EXPECT_TRUE(queued.empty());
    Ref<TLateGuidEngine> probe = probeOf(copy->GetComponent().get());
    ASSERT_TRUE(probe);
    // Guards the next check: had nothing been mapped, Own and Base would both still be the old
    // value and equal.
    EXPECT_NE(probe->GetOwn(), inner);
    EXPECT_EQ(probe->GetBase(), probe->GetOwn()) << "the late GUID follows this copy's pair";
    Ref<IQZCloneComponentInitializeContext> current;
    const bool any = TryGetContextValue(current);
    // In a copy the outer context must be back in force; in a plain load none may remain.
    EXPECT_EQ(any, copied) << "only the copy's own context stays current";
    if (copied) {
      EXPECT_TRUE(SameInstance(current.get(),
                               static_cast<IQZCloneComponentInitializeContext*>(outer.get())));
    }
  }
}

TEST_F(ExecNodes, ASourceThatArrivesLaterInTheLoadIsTakenAtItsEnd) {
  Build();
  // A source vendor the module does not have yet (another module's, loaded later).
  auto* later = dynamic_cast<TSourceDerivedVendor*>(static_cast<IQZDerivedModelComponentVendor*>(
      fFactory->CreateDerivedVendor(fS->GetComponent().get(), false, false, TGUID{}).get()));
  ASSERT_TRUE(later);
  Ref<IQZModelComponentVendor> laterIntf(
      static_cast<IQZModelComponentVendor*>(static_cast<IQZDerivedModelComponentVendor*>(later)));
  TQZModelNode* x = AddNode(fUnit, "X", RegisteredKind(IQZExecNodeComponentVendor::IID).get());
  // Assigning the object works without the module's item; only a load depends on finding it by
  // GUID. X serves to produce a stored form with such a reference.
  ExecOf(x)->set_ReferencedVendor(laterIntf.get());
  const std::string stored =
      testing::SaveObjectBytes(x->GetComponent().As<IQZConfigPersistEx>().get(), false);

  EXPECT_TRUE(x->GetComponent().As<IQZModelComponentState>()->IsReady());

  TQZModelNode* y = AddNode(fUnit, "Y", RegisteredKind(IQZExecNodeComponentVendor::IID).get());
  Ref<IQZConfigPersistEx> persist = y->GetComponent().As<IQZConfigPersistEx>();
  Ref<IQZModelComponentState> state = y->GetComponent().As<IQZModelComponentState>();
  ASSERT_TRUE(state);
  std::vector<std::string> queued = testing::QueuedMessages([&] {
    TQZLoadConfigFrame load;
    testing::LoadObjectBytes(persist.get(), persist->get_SchemeType().get(), stored, false);
    // These checks sit between the load and its end, the time in which the node has a stored
    // reference but no source. It must say so through its state instead of looking complete with
    // no ports.
    EXPECT_FALSE(ExecOf(y)->get_ReferencedVendor()) << "not found while the node loads";
    EXPECT_FALSE(state->IsOutputsSynchronized()) << "the stored source is still looked for";
    EXPECT_FALSE(state->IsReady());
    EXPECT_EQ(y->ModelInputPorts()->GetCount(), 0);
    // The source arrives inside the frame, before Finish runs the step that looks again.
    fUnit->AddVendorItem(laterIntf.get(), later->get_VendorGuid(), mvPrivate);
    load.Finish();
  });
  EXPECT_TRUE(queued.empty());
  EXPECT_TRUE(SameInstance(ExecOf(y)->get_ReferencedVendor().get(), laterIntf.get()));
  EXPECT_TRUE(state->IsOutputsSynchronized());
  EXPECT_TRUE(state->IsReady());
  EXPECT_EQ(y->ModelInputPorts()->GetCount(), 1) << "the node's ports follow";
  // Equal bytes mean that the detour through the missing source left no trace in the stored form.
  EXPECT_EQ(testing::SaveObjectBytes(persist.get(), false), stored);
}

// A stored source found at the end of the load whose chain of base vendors breaks gives no
// internal component: the load reports it and goes on, the stored form is kept.
TEST_F(ExecNodes, ASourceFoundBrokenAtTheEndOfTheLoadIsReportedAndKept) {
  Build();
  // A source known without its base node: only its base kind makes it usable.
  auto* later = dynamic_cast<TSourceDerivedVendor*>(static_cast<IQZDerivedModelComponentVendor*>(
      fFactory->CreateDerivedVendorToLoad(false, false).get()));
  ASSERT_TRUE(later);
  Ref<IQZModelComponentVendor> laterIntf(
      static_cast<IQZModelComponentVendor*>(static_cast<IQZDerivedModelComponentVendor*>(later)));
  TQZModelNode* x = AddNode(fUnit, "X", RegisteredKind(IQZExecNodeComponentVendor::IID).get());
  ExecOf(x)->set_ReferencedVendor(laterIntf.get());
  const std::string stored =
      testing::SaveObjectBytes(x->GetComponent().As<IQZConfigPersistEx>().get(), false);
  ASSERT_NE(stored.find("InternalComponent"), std::string::npos) << stored;
  TQZModelNode* y = AddNode(fUnit, "Y", RegisteredKind(IQZExecNodeComponentVendor::IID).get());
  Ref<IQZConfigPersistEx> persist = y->GetComponent().As<IQZConfigPersistEx>();
  // Happens after X was stored and before Y loads: the form is sound, the vendor is found, and
  // only its chain fails.
  later->BaseKind = nullptr;  // the base vendor is gone
  EXPECT_EQ(testing::QueuedMessages([&] {
              TQZLoadConfigFrame load;
              testing::LoadObjectBytes(persist.get(), persist->get_SchemeType().get(), stored,
                                       false);
              // The vendor is found at the end of the load, which leads past the "not found"
              // report to the attempt to build the internal component. The one expected message is
              // that of the failed build.
              fUnit->AddVendorItem(laterIntf.get(), later->get_VendorGuid(), mvPrivate);
              load.Finish();
            }),
            (std::vector<std::string>{"Failed to load the internal component configuration"}));
  EXPECT_TRUE(ExecObject(y)->HasDummyInternal());
  EXPECT_EQ(y->ModelInputPorts()->GetCount(), 0);
  EXPECT_EQ(testing::SaveObjectBytes(persist.get(), false), stored) << "the stored form is kept";
  later->BaseKind = fSumKind;
}

// An own configuration kept while the source is missing goes when the node stops keeping one:
// it is neither written back nor laid over the source once that is found.
TEST_F(ExecNodes, SwitchingTheOwnConfigurationOffDropsOneKeptWhileTheSourceIsMissing) {
  Build();
  auto* later = dynamic_cast<TSourceDerivedVendor*>(static_cast<IQZDerivedModelComponentVendor*>(
      fFactory->CreateDerivedVendor(fS->GetComponent().get(), false, false, TGUID{}).get()));
  ASSERT_TRUE(later);
  Ref<IQZModelComponentVendor> laterIntf(
      static_cast<IQZModelComponentVendor*>(static_cast<IQZDerivedModelComponentVendor*>(later)));
  TQZModelNode* x = AddNode(fUnit, "X", RegisteredKind(IQZExecNodeComponentVendor::IID).get());
  ExecOf(x)->set_ReferencedVendor(laterIntf.get());
  ExecOf(x)->set_SaveOwnConfiguration(true);
  // The factor of 5 marks the own configuration: it can come only from X's stored form, as S keeps
  // 1.
  SumEngineOf(ExecObject(x)->Internal().get())->SetFactor(5);
  const std::string stored =
      testing::SaveObjectBytes(x->GetComponent().As<IQZConfigPersistEx>().get(), false);
  ASSERT_NE(stored.find("Factor=\"5\""), std::string::npos) << stored;
  TQZModelNode* y = AddNode(fUnit, "Y", RegisteredKind(IQZExecNodeComponentVendor::IID).get());
  Ref<IQZConfigPersistEx> persist = y->GetComponent().As<IQZConfigPersistEx>();
  // The report of the missing source is expected here and dropped; this test looks at what is
  // stored.
  testing::QueuedMessages([&] {
    testing::LoadObjectBytes(persist.get(), persist->get_SchemeType().get(), stored, false);
  });
  ASSERT_TRUE(ExecObject(y)->HasDummyInternal()) << "the source is missing";
  // While the node keeps its own configuration, the component it could not load is written back as
  // it was.
  EXPECT_EQ(testing::SaveObjectBytes(persist.get(), false), stored) << "kept while own";
  // From here on the kept component must be gone, both from the stored text and, further down,
  // from the component built once the source is there.
  ExecOf(y)->set_SaveOwnConfiguration(false);
  const std::string after = testing::SaveObjectBytes(persist.get(), false);
  EXPECT_EQ(after.find("Factor="), std::string::npos) << after;
  // Found later, the source is taken as it is.
  fUnit->AddVendorItem(laterIntf.get(), later->get_VendorGuid(), mvPrivate);
  // Asks the node itself to look again, without a load. The factor it then runs with must be S's.
  ASSERT_TRUE(ExecObject(y)->RestoreReferencedVendor());
  EXPECT_EQ(SumEngineOf(ExecObject(y)->Internal().get())->GetFactor(),
            SumEngineOf(fS->GetComponent().get())->GetFactor());
}

// An undo that restores an execute node's configuration while its source is not back yet (the
// undo brings the source later) reports no missing source; any other load does.
TEST_F(ExecNodes, OnlyAnUndoOfTheNodeItselfKeepsAMissingSourceQuiet) {
  Build();
  auto* later = dynamic_cast<TSourceDerivedVendor*>(static_cast<IQZDerivedModelComponentVendor*>(
      fFactory->CreateDerivedVendor(fS->GetComponent().get(), false, false, TGUID{}).get()));
  ASSERT_TRUE(later);
  Ref<IQZModelComponentVendor> laterIntf(
      static_cast<IQZModelComponentVendor*>(static_cast<IQZDerivedModelComponentVendor*>(later)));
  TQZModelNode* x = AddNode(fUnit, "X", RegisteredKind(IQZExecNodeComponentVendor::IID).get());
  ExecOf(x)->set_ReferencedVendor(laterIntf.get());
  const std::string stored =
      testing::SaveObjectBytes(x->GetComponent().As<IQZConfigPersistEx>().get(), false);
  const std::string notFound =
      "GUID=" + GuidKeyText(later->get_VendorGuid()) + " source component not found";
  // The four ways of loading the same form. Two differ from a real undo in one point each: the
  // context belongs to another node, or it belongs to a backup being made and not restored.
  enum TRestore { rNone, rThisNode, rAnotherNode, rNotRestoring };
  struct TCase {
    const char* Name;
    TRestore Restore;
    std::vector<std::string> Queued;
  };
  const TCase cases[] = {
      {"a plain load", rNone, {notFound}},
      {"an undo of this node", rThisNode, {}},
      {"an undo of another node", rAnotherNode, {notFound}},
      {"a backup of this node, not a restore", rNotRestoring, {notFound}},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TQZModelNode* y = AddNode(fUnit, "Y" + std::to_string(++n),
                              RegisteredKind(IQZExecNodeComponentVendor::IID).get());
    Ref<IQZModelComponent> component = y->GetComponent();
    Ref<IQZConfigPersistEx> persist = component.As<IQZConfigPersistEx>();
    // Stays empty in the plain case, and then no guard is set up.
    Ref<IQZBackupContextEx> backup;
    if (c.Restore == rThisNode) backup = CreateBackupContext(component.get(), true);
    if (c.Restore == rAnotherNode) backup = CreateBackupContext(fS->GetComponent().get(), true);
    if (c.Restore == rNotRestoring) backup = CreateBackupContext(component.get(), false);
    EXPECT_EQ(testing::QueuedMessages([&] {
                // Declared before the frame, so the backup context is still current while Finish
                // runs the step that would report.
                std::optional<TQZContextValueGuard> guard;
                if (backup) guard.emplace(IQZBackupContextEx::IID, backup.get());
                TQZLoadConfigFrame load;
                testing::LoadObjectBytes(persist.get(), persist->get_SchemeType().get(), stored,
                                         false);
                load.Finish();
              }),
              c.Queued);
    EXPECT_FALSE(ExecOf(y)->get_ReferencedVendor());
    // Quiet or not, each case has to keep the reference, so that a later lookup can still succeed.
    EXPECT_EQ(testing::SaveObjectBytes(persist.get(), false), stored) << "the source is kept";
  }
}

// A loaded execute node whose stored form brings no dependence link gets one once the load has
// settled its nodes; an undo of its configuration makes it at once.
TEST_F(ExecNodes, ALoadedReferenceGetsTheDependenceLinkItLacks) {
  // The module's own vendors are needed here: the link leads to the base node, which the workflow
  // has to reach through the vendor.
  UseModuleVendors();
  BuildDerived();
  TQZModelWorkFlow* flow = fUnit->WorkFlow();
  const std::string stored =
      testing::SaveObjectBytes(fE->GetComponent().As<IQZConfigPersistEx>().get(), false);
  for (bool undo : {false, true}) {
    SCOPED_TRACE(undo ? "an undo" : "a load");
    TQZModelNode* y = AddNode(fUnit, undo ? "Undone" : "Loaded",
                              RegisteredKind(IQZExecNodeComponentVendor::IID).get());
    IQZModelNode* node = static_cast<IQZModelNode*>(y);
    Ref<IQZModelComponent> component = y->GetComponent();
    Ref<IQZConfigPersistEx> persist = component.As<IQZConfigPersistEx>();
    // A new node without a source has no link, so one found later comes from the load.
    ASSERT_FALSE(flow->IsDependentNodeLinked(node));
    std::vector<std::string> queued = testing::QueuedMessages([&] {
      std::optional<TQZContextValueGuard> guard;
      if (undo)
        guard.emplace(IQZBackupContextEx::IID, CreateBackupContext(component.get(), true).get());
      TQZLoadConfigFrame load;
      testing::LoadObjectBytes(persist.get(), persist->get_SchemeType().get(), stored, false);
      if (undo) {
        // Checked before Finish: in an undo the link may not wait for the end of the load.
        EXPECT_TRUE(flow->IsDependentNodeLinked(node)) << "before the end of the load";
      }
      load.Finish();
    });
    EXPECT_TRUE(queued.empty());
    ASSERT_TRUE(ExecOf(y)->get_ReferencedVendor());
    EXPECT_TRUE(flow->IsDependentNodeLinked(node));
    // Once linked, the end of a load leaves the link alone.
    TQZWorkFlowInputPort* port = dynamic_cast<TQZWorkFlowInputPort*>(
        y->ServiceInputPorts()->FindItemByNameInternal("BaseNode"));
    ASSERT_TRUE(port);
    Ref<IQZWorkFlowLink> link = port->get_InputLink();
    {
      // Loads the same form again into the node that is now linked. The same link object must
      // remain; a removed and remade one would fail the comparison.
      TQZLoadConfigFrame load;
      testing::LoadObjectBytes(persist.get(), persist->get_SchemeType().get(), stored, false);
      load.Finish();
    }
    EXPECT_TRUE(SameInstance(port->get_InputLink().get(), link.get()));
  }
}

TEST_F(ExecNodes, ADependenceLinkIsMadeOnlyToABaseNodeTheModuleReaches) {
  UseModuleVendors();
  BuildDerived();
  TQZModelWorkFlow* flow = fUnit->WorkFlow();
  EXPECT_TRUE(flow->IsDependentNodeLinked(static_cast<IQZModelNode*>(fE)));
  EXPECT_TRUE(flow->IsDependentNodeLinked(static_cast<IQZModelNode*>(fD)));
  // Nodes of another module over S's vendor: their module cannot find S again, so a link
  // would be one that no load restores.
  TQZModelUnit* other = NewUnit();
  TQZModelNode* x = AddNode(other, "X", RegisteredKind(IQZExecNodeComponentVendor::IID).get());
  ExecOf(x)->set_ReferencedVendor(fVendor.get());
  ASSERT_TRUE(ExecOf(x)->get_ReferencedVendor());
  TQZModelNode* d = AddNode(other, "D2", fVendor.get());
  ASSERT_TRUE(InnerSumOf(d)) << "the derived node is made over S";
  for (TQZModelNode* node : {x, d}) {
    SCOPED_TRACE(node->GetDisplayName());
    // Asks for the link explicitly, so its absence is a refusal and not a missed occasion.
    other->WorkFlow()->ReconnectDependentNode(static_cast<IQZModelNode*>(node), true, true);
    EXPECT_FALSE(other->WorkFlow()->IsDependentNodeLinked(static_cast<IQZModelNode*>(node)));
    EXPECT_EQ(other->WorkFlow()->ServiceLinksObject()->GetCount(), 0);
  }
}

TEST_F(ExecNodes, ACancelDuringTheExecuteNodesRunStopsTheRun) {
  Build();
  Ref<IQZCancellationCookie> cookie;
  // Releasing the cookie is what cancels. The callback runs inside E's engine, so the cancel
  // arrives when S may be done, E is running and T has not started.
  fSum.OnRun = [&](const std::string& node) {
    if (node == "E") cookie = nullptr;  // the user cancels while E runs
  };
  Ref<IQZWorkItem> item =
      fUnit->WorkFlow()->ActivateAllCancellable(pmExecute, cookie, namSynchronous);
  ASSERT_TRUE(item);
  // A cancel ends the run without an error: the wait returns, the process is marked as cancelled
  // and E carries no exception.
  EXPECT_NO_THROW(item->WaitForAndRaise(kWaitInfinite));
  EXPECT_EQ(LastRunProcess()->GetStatus(), ptpsExplicitCanceled);
  EXPECT_NE(fE->Status(), mnsActive);
  EXPECT_EQ(fSum.RunsOf("T"), 0) << "nothing starts after the cancel";
  EXPECT_EQ(fE->LastActivateException(), nullptr);
}

TEST_F(ExecNodes, AModuleRoundTripGivesTheSameResults) {
  Build();
  // Factor 3 differs from the default, so the copy can reach E's 60 * 3 = 180 only if the setting
  // was stored or taken from the loaded source again. The update brings the new factor into E
  // before the run.
  SumEngineOf(fS->GetComponent().get())->SetFactor(3);
  fSource->BaseChanged();
  fE->GetComponent().As<IQZDerivedModelComponent>()->UpdateConfiguration(false, false);
  fUnit->WorkFlow()->ActivateAll(pmExecute, namSynchronous);
  // The reference results are taken before the loop, because each pass clears the script and runs
  // the copy.
  const int64_t s = fSum.SumOf("S"), e = fSum.SumOf("E"), t = fSum.SumOf("T");
  ASSERT_EQ(e, 180);
  for (const testing::TStoredForm& form : testing::kStoredForms) {
    SCOPED_TRACE(form.Name);
    const std::string bytes =
        testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fUnit), form.Binary);
    // Stored as a package stores a module: one part of a ZIP archive, read back from it.
    const std::string archived =
        testing::ThroughZipPart(form.Binary ? "Unit_0/Unit.bin" : "Unit_0/Unit.xml", bytes);
    ASSERT_EQ(archived, bytes);
    // The copy lives beside the original under the same owner scope and refers to a source vendor
    // found by GUID.
    TQZModelUnit* copy = NewUnit();
    {
      TQZLoadConfigFrame load;
      testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy),
                               TQZModelUnit::PublishedSchemeType().get(), archived, form.Binary);
      load.Finish();
    }
    // Compared before the tables are fed and the module runs, so nothing but the load can have
    // changed the copy.
    EXPECT_EQ(testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(copy), form.Binary), bytes);
    TQZModelNode* exec = NodeNamed(copy, "E");
    ASSERT_TRUE(exec);
    Ref<IQZExecNodeComponent> component = ExecOf(exec);
    ASSERT_TRUE(component && component->get_ReferencedVendor());
    EXPECT_EQ(exec->ModelInputPorts()->GetCount(), 1);
    // The coupling to the tables is not stored. Without it the copy's sources would have no rows
    // to pass on.
    Feed(NodeNamed(copy, "A"), fTableA.get());
    Feed(NodeNamed(copy, "B"), fTableB.get());
    fSum.Clear();
    copy->WorkFlow()->ActivateAll(pmExecute, namSynchronous);
    EXPECT_EQ(fSum.SumOf("S"), s);
    EXPECT_EQ(fSum.SumOf("E"), e);
    EXPECT_EQ(fSum.SumOf("T"), t);
  }
}

TEST_F(ExecNodes, ABaseADerivedNodeAndAnExecuteNodeOnTheModulesVendorRunAndFollowTheBase) {
  UseModuleVendors();
  BuildDerived();
  // The vendor answers the execute node for its base from its own copy and links.
  Ref<IQZDerivedComponentBaseProvider> provider = fVendor.As<IQZDerivedComponentBaseProvider>();
  ASSERT_TRUE(provider);
  EXPECT_TRUE(SameInstance(provider->GetBaseVendor().get(), fSumKind.get()));
  EXPECT_EQ(provider->get_BaseNodeGlobalID(), fS->GetGlobalNodeID());
  bool current = false;
  EXPECT_TRUE(provider->GetBaseConfiguration(current));
  EXPECT_TRUE(current);

  // S gives 6, D its offset of 100 on top, E 60 on B's rows, and T again 60. The loaded copies
  // below must reproduce the same four numbers.
  const std::vector<int64_t> results{6, 106, 60, 60};
  EXPECT_EQ(Run(fUnit), results);
  std::vector<Ref<IQZProgressTrackerProcess>> own;
  Find(LastRunProcess().get(), "E", own);
  ASSERT_FALSE(own.empty()) << "the execute node's run has its own process";
  EXPECT_EQ(own.front()->GetStatus(), ptpsCompleted);

  // A cancel while E runs stops the run: nothing after E starts.
  {
    fSum.Clear();
    // Only B is taken out, so the cancelled run concerns E and T while S and D stay active.
    Ref<IQZWorkItem> off =
        fUnit->WorkFlow()->DeactivateNode(static_cast<IQZModelNode*>(fB), namSynchronous);
    if (off) off->WaitForAndRaise(kWaitInfinite);
    Ref<IQZCancellationCookie> cookie;
    fSum.OnRun = [&](const std::string& node) {
      if (node == "E") cookie = nullptr;
    };
    Ref<IQZWorkItem> item =
        fUnit->WorkFlow()->ActivateAllCancellable(pmExecute, cookie, namSynchronous);
    ASSERT_TRUE(item);
    EXPECT_NO_THROW(item->WaitForAndRaise(kWaitInfinite));
    // The callback refers to the local cookie, which ends with this block; left in place it would
    // touch a dead variable in the next run.
    fSum.OnRun = nullptr;
    EXPECT_EQ(LastRunProcess()->GetStatus(), ptpsExplicitCanceled);
    EXPECT_NE(fE->Status(), mnsActive);
    EXPECT_EQ(fSum.RunsOf("T"), 0);
    EXPECT_EQ(fE->LastActivateException(), nullptr);
  }

  for (const testing::TStoredForm& form : testing::kStoredForms) {
    SCOPED_TRACE(form.Name);
    const std::string bytes =
        testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fUnit), form.Binary);
    TQZModelUnit* copy = NewUnit();
    EXPECT_EQ(testing::QueuedMessages([&] {
                TQZLoadConfigFrame load;
                testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy),
                                         TQZModelUnit::PublishedSchemeType().get(), bytes,
                                         form.Binary);
                load.Finish();
              }),
              std::vector<std::string>{});
    TQZModelNode* s = NodeNamed(copy, "S");
    // The copy must have an item of its own for its own S. Comparing E's reference with that item
    // shows that the copy does not hang on the original module's vendor.
    TQZModelComponentVendorItem* item = FindReferringVendor(copy, s);
    ASSERT_TRUE(item);
    Ref<IQZExecNodeComponent> exec = ExecOf(NodeNamed(copy, "E"));
    ASSERT_TRUE(exec);
    EXPECT_TRUE(SameInstance(exec->get_ReferencedVendor().get(), item->Vendor().get()));
    EXPECT_EQ(item->Vendor().As<IQZDerivedComponentBaseProvider>()->get_BaseNodeGlobalID(),
              s->GetGlobalNodeID());
    Feed(NodeNamed(copy, "A"), fTableA.get());
    Feed(NodeNamed(copy, "B"), fTableB.get());
    EXPECT_EQ(Run(copy), results);
    // Changes the copy's factor only. The original keeps factor 1, so the next stored form is
    // taken from an unchanged module.
    ExpectTheBaseFollowed(copy);
  }
  // Last, because it changes the original's factor to 2, which would alter both the bytes and the
  // results used in the loop.
  ExpectTheBaseFollowed(fUnit);
}

TEST_F(ExecNodes, DerivedAndExecuteNodesNameTheBaseNodeTheyDependOn) {
  UseModuleVendors();
  BuildDerived();
  // Two routes to the same answer: for a derived node its vendor names the base node, for an
  // execute node the common kind does, by way of the vendor that the component refers to.
  Ref<IQZDependentModelComponentVendor> derived = fVendor.As<IQZDependentModelComponentVendor>();
  Ref<IQZDependentModelComponentVendor> exec =
      RegisteredKind(IQZExecNodeComponentVendor::IID).As<IQZDependentModelComponentVendor>();
  ASSERT_TRUE(derived && exec);
  EXPECT_EQ(derived->get_InputPortName(), "BaseNode");
  EXPECT_EQ(exec->get_InputPortName(), "BaseNode");
  IQZModelNode* base = static_cast<IQZModelNode*>(fS);
  // The base node of a derived node, and of an execute node through the vendor it references;
  // nothing for an execute node without a source or for a component of another kind.
  Ref<IQZExecNodeComponent> unset = RegisteredKind(IQZExecNodeComponentVendor::IID)
                                        .As<IQZExecNodeComponentFactory>()
                                        ->CreateExecNodeComponent();
  const struct {
    const char* Name;
    IQZDependentModelComponentVendor* Vendor;
    Ref<IQZModelComponent> Component;
    // Null means that no dependence is expected; the comparison then requires the answer to be
    // null as well.
    IQZModelNode* Master;
  } cases[] = {
      {"derived node", derived.get(), fD->GetComponent(), base},
      {"execute node", exec.get(), fE->GetComponent(), base},
      {"execute node without source", exec.get(), Ref<IQZModelComponent>(unset.get()), nullptr},
      {"not an execute node", exec.get(), fT->GetComponent(), nullptr},
      {"no component", exec.get(), nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<IQZModelNode> master = c.Vendor->NeedDependenceLink(c.Component.get());
    EXPECT_TRUE(SameInstance(master.get(), c.Master));
  }
  // The base node gone: neither node depends on one.
  fUnit->WorkFlow()->ModelNodes()->DeleteModelNode(base);
  EXPECT_FALSE(derived->NeedDependenceLink(fD->GetComponent().get()));
  EXPECT_FALSE(exec->NeedDependenceLink(fE->GetComponent().get()));
}

TEST_F(ExecNodes, AnInvalidatedReferenceIsMadeAgainAtTheNextUpdateKeepingTheNodesOwnPart) {
  Build();
  EXPECT_EQ(IQZDerivedModelComponentVendorReferenceContainer::IID,
            Guid("{E51D7D8C-94AB-49FE-B696-A5F79FF3AE85}"));
  TQZExecNodeComponent* exec = ExecObject(fE);
  Ref<IQZDerivedModelComponentVendorReferenceContainer> container =
      fE->GetComponent().As<IQZDerivedModelComponentVendorReferenceContainer>();
  ASSERT_TRUE(container);
  EXPECT_TRUE(SameInstance(container->get_ReferencedVendor().get(),
                           ExecOf(fE)->get_ReferencedVendor().get()));
  auto counter = Make<TChangeCounter>();
  Ref<IQZDelegateConnectionCookie> cookie =
      exec->get_OnChangeVendorModified()->Advise(static_cast<IQZNotifyDelegate*>(counter.get()));
  // Brought up to date before the cases, so each starts with nothing pending and with a source
  // factor of 4 that differs from the default.
  SumEngineOf(fS->GetComponent().get())->SetFactor(4);
  fSource->BaseChanged();
  exec->UpdateConfiguration(false, false);
  struct Case {
    const char* Name;
    bool Own;
    int32_t Factor;  // what the new internal component runs with
  };
  const Case cases[] = {{"the source's configuration", false, 4}, {"an own one", true, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ExecOf(fE)->set_SaveOwnConfiguration(c.Own);
    // The own factor of 7 must survive the re-creation, whereas the first case has to show the
    // source's 4.
    if (c.Own) SumEngineOf(exec->Internal().get())->SetFactor(7);
    ASSERT_FALSE(exec->get_VendorModified());
    Ref<IQZModelComponent> before = exec->Internal();
    const int notified = counter->Count;
    // Called twice on purpose: the second call finds the mark already set and may not notify
    // again.
    container->InvalidateReferencedVendor();
    container->InvalidateReferencedVendor();
    EXPECT_TRUE(exec->get_VendorModified());
    EXPECT_TRUE(fE->GetVendorModified());
    EXPECT_EQ(counter->Count, notified + 1) << "one notice for the pending re-creation";
    // Invalidating only marks. The old component stays usable until the update replaces it.
    EXPECT_EQ(exec->Internal().get(), before.get()) << "nothing before the update";
    EXPECT_TRUE(fE->UpdateConfiguration());
    EXPECT_NE(exec->Internal().get(), before.get()) << "made again from the same vendor";
    EXPECT_TRUE(SameInstance(ExecOf(fE)->get_ReferencedVendor().get(),
                             static_cast<IQZModelComponentVendor*>(
                                 static_cast<IQZDerivedModelComponentVendor*>(fSource))));
    EXPECT_FALSE(exec->get_VendorModified());
    // One notice when the mark was set and one when the update took it away.
    EXPECT_EQ(counter->Count, notified + 2);
    EXPECT_EQ(SumEngineOf(exec->Internal().get())->GetFactor(), c.Factor);
    EXPECT_EQ(fE->ModelInputPorts()->GetCount(), 1);
    // Setting the same vendor again makes nothing new once nothing is pending.
    Ref<IQZModelComponent> made = exec->Internal();
    container->set_ReferencedVendor(ExecOf(fE)->get_ReferencedVendor().get());
    EXPECT_EQ(exec->Internal().get(), made.get());
  }
  // S runs with its factor of 4, 6 * 4 = 24, and E with its own 7, 60 * 7 = 420. Build makes no
  // node D, hence the -1, and T still sums the plain rows to 60.
  EXPECT_EQ(Run(fUnit), (std::vector<int64_t>{24, -1, 420, 60}));
}

TEST_F(ExecNodes, TheNodesAccessFollowsTheInternalComponentAndRefusesOutputPortConfiguration) {
  Build();
  TQZExecNodeComponent* exec = ExecObject(fE);
  // The node's output ports follow the source: configuring one is aborted without an error and
  // changes nothing.
  Ref<IQZModelSocket> output =
      exec->Internal()->get_OutputSockets()->OutputSocketItemAt(0)->get_Socket();
  ASSERT_TRUE(output);
  auto saved = [&] {
    // Saves the whole workflow, so any effect of the refused operation on any node would show.
    return testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fUnit->WorkFlow()), false);
  };
  const std::string before = saved();
  std::string message;
  std::vector<std::string> queued = testing::QueuedMessages([&] {
    Ref<IQZOperationBracketsEx> assist = fE->GetSocketConfigureAssist(output.get());
    Ref<IQZOperationBracketsExCookie> cookie;
    try {
      // The assist itself is handed out; the refusal comes when the operation begins. EAbort is
      // the silent kind of exception, so nothing may appear among the queued messages.
      assist->BeginOperationEx(cookie);
      ADD_FAILURE() << "not aborted";
    } catch (const EAbort& e) {
      message = e.Message();
    }
  });
  EXPECT_EQ(message, "Port configuration not supported");
  EXPECT_TRUE(queued.empty());
  EXPECT_EQ(saved(), before);
  EXPECT_EQ(fE->Status(), mnsInactive);

  // The access handed out at initialisation serves whichever internal component is current.
  Ref<TQZExecNodeComponent> made =
      Make<TQZExecNodeComponent>(RegisteredKind(IQZExecNodeComponentVendor::IID).get());
  Ref<IQZModelComponent> loose(static_cast<IQZExecNodeComponent*>(made.get()));
  InitializeChildScope(fE->Scope(), made->get_Scope().get());
  // The access is taken before the component has a source. It is then used through a first
  // internal component, a second one and finally a disposed component, without being asked for
  // again.
  Ref<IQZModelComponentAccessReference> access = loose->Initialize(nullptr);
  ASSERT_TRUE(access);
  auto* looseExec = dynamic_cast<TQZExecNodeComponent*>(loose.get());
  ASSERT_TRUE(looseExec);
  loose.As<IQZExecNodeComponent>()->set_ReferencedVendor(
      static_cast<IQZModelComponentVendor*>(static_cast<IQZDerivedModelComponentVendor*>(fSource)));
  ASSERT_TRUE(looseExec->Internal());
  // Its component is the execute node itself (whose vendor is the execute-node kind), never the
  // internal component of the source's kind.
  EXPECT_TRUE(SameInstance(access->GetModelComponent().get(), loose.get()));
  EXPECT_FALSE(SameInstance(access->GetModelComponent().get(), looseExec->Internal().get()));
  Ref<IQZModelComponent> first = looseExec->Internal();
  loose.As<IQZDerivedModelComponentVendorReferenceContainer>()->InvalidateReferencedVendor();
  // Replaces the internal component. An access that had remembered the first one would now point
  // at a dead object.
  looseExec->UpdateConfiguration(false, false);
  ASSERT_NE(looseExec->Internal().get(), first.get());
  EXPECT_TRUE(SameInstance(access->GetModelComponent().get(), loose.get()));
  Ref<IQZModelSocket> looseOutput =
      looseExec->Internal()->get_OutputSockets()->OutputSocketItemAt(0)->get_Socket();
  // Here the access refuses directly, unlike the node above, whose assist refuses at the beginning
  // of the operation.
  EXPECT_THROW(access->GetSocketConfigureAssist(looseOutput.get()), EAbort);
  DisposeObject(loose.get(), false);
  EXPECT_FALSE(access->GetModelComponent()) << "nothing once the component is gone";
}

// Before the node's access hands out a bracket or a port's configure assist, the node is brought
// up to its source: the newest copy of a changed source, a pending re-creation made, a lost
// source dropped.
TEST_F(ExecNodes, TheNodesAccessBringsTheNodeUpToItsSourceBeforeItHandsOutBrackets) {
  using TGet = std::function<void(IQZModelComponentAccessReference*, TQZExecNodeComponent*)>;
  struct TCase {
    const char* Name;
    TGet Get;
    // False for the port case: its accessor takes the port from the internal component that a
    // pending re-creation replaces, so the second part is skipped.
    bool Remade = true;  // a port of the internal component made again is another port
  };
  const TCase cases[] = {
      {"the update bracket",
       [](IQZModelComponentAccessReference* a, TQZExecNodeComponent*) { a->GetUpdateBrackets(); }},
      {"the tune bracket",
       [](IQZModelComponentAccessReference* a, TQZExecNodeComponent*) { a->GetTuneBrackets(); }},
      {"an input port's configure assist",
       [](IQZModelComponentAccessReference* a, TQZExecNodeComponent* e) {
         Ref<IQZModelSocket> input =
             e->Internal()->get_InputSockets()->InputSocketItemAt(0)->get_Socket();
         a->GetSocketConfigureAssist(input.get());
       },
       false},
  };
  Build();
  TQZExecNodeComponent* exec = ExecObject(fE);
  Ref<IQZModelComponentAccessReference> access =
      FindOrCreateReference<TQZExecNodeAccessReference>(exec)
          .As<IQZModelComponentAccessReference>();
  ASSERT_TRUE(access);
  // Raised before each case, giving 2, 3 and 4. A factor left over from the previous case can
  // therefore not pass for the newest copy.
  int32_t factor = 1;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A changed source.
    SumEngineOf(fS->GetComponent().get())->SetFactor(++factor);
    fSource->BaseChanged();
    ASSERT_TRUE(exec->get_VendorModified());
    // Only asks for the bracket and does not open it; the update has to happen by then.
    c.Get(access.get(), exec);
    EXPECT_FALSE(exec->get_VendorModified());
    EXPECT_EQ(SumEngineOf(exec->Internal().get())->GetFactor(), factor) << "the newest copy";
    if (!c.Remade) continue;
    // A pending re-creation.
    Ref<IQZModelComponent> internal = exec->Internal();
    // Nothing changes in the source here, so a new internal component can come only from the
    // pending re-creation.
    exec->InvalidateReferencedVendor();
    c.Get(access.get(), exec);
    EXPECT_NE(exec->Internal().get(), internal.get());
    EXPECT_FALSE(exec->get_VendorModified());
  }
  // A lost source: dropped before the bracket is handed out.
  TQZModelComponentVendorItem* item = FindReferringVendor(fUnit, fS);
  ASSERT_TRUE(item);
  DeleteReferringVendor(fUnit, item, false, false);
  ASSERT_TRUE(exec->get_VendorModified());
  // One of the accessors is enough to make the node drop the lost source; no explicit update is
  // called.
  access->GetTuneBrackets();
  EXPECT_FALSE(ExecOf(fE)->get_ReferencedVendor());
  EXPECT_TRUE(exec->HasDummyInternal());
}

// The node's two brackets. The update bracket: without an own configuration only the input
// ports are the node's, so a change of the internal component inside it is taken back when the
// bracket is handed out again; with an own configuration the change stays. The tune bracket
// (the one a configuring node holds) encloses the internal component's in an update of the
// node: one change announced at its end, none when it is cancelled.
TEST_F(ExecNodes, TheNodesBracketsKeepOnlyItsInputPortsAndAnnounceOneChange) {
  Build();
  TQZExecNodeComponent* exec = ExecObject(fE);
  Ref<IQZModelComponentAccessReference> access =
      FindOrCreateReference<TQZExecNodeAccessReference>(exec)
          .As<IQZModelComponentAccessReference>();
  ASSERT_TRUE(access);
  // The factor to fall back to. The check below makes sure that it differs from the 9 set inside
  // the bracket, or the two cases could not be told apart.
  const int32_t sourceFactor = SumEngineOf(exec->Internal().get())->GetFactor();
  ASSERT_NE(sourceFactor, 9);
  struct TCase {
    bool Own;
    int32_t FactorAfter;
  };
  for (const TCase& c : {TCase{false, sourceFactor}, TCase{true, 9}}) {
    SCOPED_TRACE(c.Own ? "own configuration" : "input ports only");
    exec->set_SaveOwnConfiguration(c.Own);
    Ref<IQZOperationBrackets> update = access->GetUpdateBrackets();
    ASSERT_TRUE(update);
    Ref<IQZOperationBracketsCookie> cookie;
    update->BeginOperation(cookie);
    SumEngineOf(exec->Internal().get())->SetFactor(9);
    // Reports the change as the internal component would. The setter alone says nothing, and the
    // node would not know that it has something to take back.
    dynamic_cast<TQZModelComponent*>(exec->Internal().get())->Changed();
    update->EndOperation(cookie, false);
    // Pending only where the node keeps just its input ports. The value is still 9 at this point:
    // the reload waits until the bracket is asked for again, which the next call does.
    EXPECT_EQ(exec->InputsReloadPending(), !c.Own);
    EXPECT_EQ(SumEngineOf(exec->Internal().get())->GetFactor(), 9) << "nothing before";
    ASSERT_TRUE(access->GetUpdateBrackets());
    EXPECT_FALSE(exec->InputsReloadPending());
    EXPECT_EQ(SumEngineOf(exec->Internal().get())->GetFactor(), c.FactorAfter);
    EXPECT_EQ(fE->ModelInputPorts()->GetCount(), 1) << "the input ports stay";
  }

  auto counter = Make<TChangeCounter>();
  // Advised only now, so the changes of the first part are not counted.
  Ref<IQZDelegateConnectionCookie> advised =
      exec->get_OnChange()->Advise(static_cast<IQZNotifyDelegate*>(counter.get()));
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "ended");
    counter->Count = 0;
    Ref<IQZOperationBrackets> tune = access->GetTuneBrackets();
    ASSERT_TRUE(tune);
    Ref<IQZOperationBracketsCookie> cookie;
    tune->BeginOperation(cookie);
    // Two changes, one of the node and one of the internal component, have to melt into a single
    // notice at the end, and into none when the bracket is cancelled.
    exec->Changed();  // a change of the node's own
    dynamic_cast<TQZModelComponent*>(exec->Internal().get())->Changed();
    EXPECT_EQ(counter->Count, 0) << "nothing inside the bracket";
    tune->EndOperation(cookie, cancel);
    EXPECT_EQ(counter->Count, cancel ? 0 : 1);
  }
  UnadviseCookie(advised, true);
}

// The node's own property bindings: its binder is the node's, not the internal component's; a
// change of the bindings is a change of the node; the tune bracket holds the binder's bracket
// open, so the bindings are written back once at its end.
TEST_F(ExecNodes, TheNodesOwnBindingsAreJoinedWithTheInternalComponents) {
  Build();
  TQZExecNodeComponent* exec = ExecObject(fE);
  Ref<IQZComponentPropBinder> binder =
      fE->GetComponent().As<IQZComponentPropBinderContainer>()->get_PropBinder();
  ASSERT_TRUE(binder);
  Ref<IQZComponentPropBinder> internal =
      exec->Internal().As<IQZComponentPropBinderContainer>()->get_PropBinder();
  ASSERT_TRUE(internal);
  // The node's binder is a joined one: another object than the internal binder, but with the
  // change notice of the node's own binder, so listeners hear changes of the node's bindings
  // through it.
  EXPECT_FALSE(SameInstance(binder.get(), internal.get()));
  EXPECT_TRUE(
      SameInstance(binder->get_OnChange().get(), exec->OwnPropBinder()->get_OnChange().get()));
  EXPECT_TRUE(binder.As<IQZCommonPropBinderInfo>()->get_Empty()) << "neither binds anything";

  auto counter = Make<TChangeCounter>();
  Ref<IQZDelegateConnectionCookie> advised =
      exec->get_OnChange()->Advise(static_cast<IQZNotifyDelegate*>(counter.get()));
  auto* point = dynamic_cast<TQZNotifyDelegateConnectionPoint*>(binder->get_OnChange().get());
  ASSERT_TRUE(point);
  // Fires the binder's notice by hand; the node must pass it on as one change of its own.
  point->Notify();
  EXPECT_EQ(counter->Count, 1) << "a change of the bindings is the node's";

  Ref<IQZModelComponentAccessReference> access =
      FindOrCreateReference<TQZExecNodeAccessReference>(exec)
          .As<IQZModelComponentAccessReference>();
  ASSERT_TRUE(access);
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "ended");
    Ref<IQZOperationBrackets> tune = access->GetTuneBrackets();
    ASSERT_TRUE(tune);
    Ref<IQZOperationBracketsCookie> cookie;
    tune->BeginOperation(cookie);
    // The count of open updates shows that the binder's bracket is opened and closed with the tune
    // bracket, also when that is cancelled.
    EXPECT_EQ(exec->OwnPropBinder()->UpdateCount(), 1);
    tune->EndOperation(cookie, cancel);
    EXPECT_EQ(exec->OwnPropBinder()->UpdateCount(), 0);
  }
  UnadviseCookie(advised, true);
  // The test still holds the joined binder after its node is gone, as a caller elsewhere might.
  // Clearing it must do nothing instead of reaching for the deleted node.
  fUnit->WorkFlow()->ModelNodes()->DeleteModelNode(static_cast<IQZModelNode*>(fE));
  EXPECT_NO_THROW(binder->ClearBindTree()) << "nothing once the node is gone";
}

TEST_F(ExecNodes, AReferenceStillResolvingInALoadIsNotInvalidatedAndAStoredOneIsRestoredLater) {
  Build();
  Ref<IQZDerivedModelComponentVendorReferenceContainer> none =
      ExecOf(AddNode(fUnit, "N", RegisteredKind(IQZExecNodeComponentVendor::IID).get()))
          .As<IQZDerivedModelComponentVendorReferenceContainer>();
  EXPECT_FALSE(none->RestoreReferencedVendor()) << "no stored reference";
  // Two more sources of S's kind: one the module has, one it gets only later.
  auto made = [&]() {
    // Makes a source outside the module, lets a temporary node refer to it, keeps that node's
    // stored form and deletes the node. What remains is a form whose source the module can be
    // given, or not, as a test needs.
    auto* vendor = dynamic_cast<TSourceDerivedVendor*>(static_cast<IQZDerivedModelComponentVendor*>(
        fFactory->CreateDerivedVendor(fS->GetComponent().get(), false, false, TGUID{}).get()));
    Ref<IQZModelComponentVendor> intf(static_cast<IQZModelComponentVendor*>(
        static_cast<IQZDerivedModelComponentVendor*>(vendor)));
    TQZModelNode* node =
        AddNode(fUnit, "Stored", RegisteredKind(IQZExecNodeComponentVendor::IID).get());
    ExecOf(node)->set_ReferencedVendor(intf.get());
    std::string stored =
        testing::SaveObjectBytes(node->GetComponent().As<IQZConfigPersistEx>().get(), false);
    fUnit->WorkFlow()->ModelNodes()->DeleteModelNode(node);
    return std::make_tuple(vendor, intf, stored);
  };
  TSourceDerivedVendor *settling = nullptr, *later = nullptr;
  Ref<IQZModelComponentVendor> settlingIntf, laterIntf;
  std::string settlingStored, laterStored;
  std::tie(settling, settlingIntf, settlingStored) = made();
  std::tie(later, laterIntf, laterStored) = made();
  // Only the first source is added; the second stays unknown until near the end.
  fUnit->AddVendorItem(settlingIntf.get(), settling->get_VendorGuid(), mvPrivate);
  auto load = [&](const std::string& name, const std::string& bytes,
                  const std::function<void()>& beforeTheEnd) {
    TQZModelNode* node =
        AddNode(fUnit, name, RegisteredKind(IQZExecNodeComponentVendor::IID).get());
    Ref<IQZConfigPersistEx> persist = node->GetComponent().As<IQZConfigPersistEx>();
    std::vector<std::string> queued = testing::QueuedMessages([&] {
      TQZLoadConfigFrame frame;
      testing::LoadObjectBytes(persist.get(), persist->get_SchemeType().get(), bytes, false);
      // Runs between the load and its end, the window in which references are still open.
      beforeTheEnd();
      frame.Finish();
    });
    return std::make_pair(node, queued);
  };

  // The source's chain is not settled while the node loads (it stands on a derived vendor that
  // knows no base yet): a change of the source's kind meanwhile needs no re-creation; once
  // settled, it does.
  Ref<IQZDerivedModelComponentVendor> unsettled = fFactory->CreateDerivedVendorToLoad(false, false);
  // A derived vendor without a base kind. With it as its base, the source's chain runs into
  // nothing and counts as broken until the real kind is put back.
  dynamic_cast<TSourceDerivedVendor*>(unsettled.get())->BaseKind = nullptr;
  Ref<IQZModelComponentVendor> kind = settling->BaseKind;
  settling->BaseKind = unsettled.As<IQZModelComponentVendor>();
  // The invalidation falls into the window where the reference is unresolved and there is no
  // internal component to replace, so it must leave no mark. The kind is restored before Finish,
  // which can then take the source.
  auto [y, yQueued] = load("Y", settlingStored, [&] {
    ExecOf(NodeNamed(fUnit, "Y"))
        .As<IQZDerivedModelComponentVendorReferenceContainer>()
        ->InvalidateReferencedVendor();
    settling->BaseKind = kind;
  });
  EXPECT_TRUE(yQueued.empty());
  TQZExecNodeComponent* loaded = ExecObject(y);
  ASSERT_TRUE(SameInstance(loaded->get_ReferencedVendor().get(), settlingIntf.get()));
  Ref<IQZModelComponent> internal = loaded->Internal();
  loaded->UpdateConfiguration(false, false);
  // An update with nothing pending keeps the object. The same two calls after the load then do
  // replace it, so the first result is not just an update that never works.
  EXPECT_EQ(loaded->Internal().get(), internal.get()) << "nothing was pending";
  loaded->InvalidateReferencedVendor();
  EXPECT_TRUE(loaded->get_VendorModified());
  loaded->UpdateConfiguration(false, false);
  EXPECT_NE(loaded->Internal().get(), internal.get());

  // A source that the load never found: kept, and restored once the module has it.
  auto [z, zQueued] = load("Z", laterStored, [] {});
  EXPECT_EQ(zQueued, std::vector<std::string>{"GUID=" + GuidKeyText(later->get_VendorGuid()) +
                                              " source component not found"});
  Ref<IQZDerivedModelComponentVendorReferenceContainer> container =
      z->GetComponent().As<IQZDerivedModelComponentVendorReferenceContainer>();
  // Looking again without the module's item answers false and keeps the stored reference for the
  // next try.
  EXPECT_FALSE(container->RestoreReferencedVendor()) << "the module does not have it yet";
  EXPECT_FALSE(container->get_ReferencedVendor());
  fUnit->AddVendorItem(laterIntf.get(), later->get_VendorGuid(), mvPrivate);
  // The workflow asks all its nodes to look again, so Z recovers without a load and without being
  // addressed itself.
  fUnit->WorkFlow()->RestoreReferences();
  EXPECT_TRUE(SameInstance(container->get_ReferencedVendor().get(), laterIntf.get()));
  EXPECT_EQ(z->ModelInputPorts()->GetCount(), 1) << "the node's ports follow";
  EXPECT_EQ(testing::SaveObjectBytes(z->GetComponent().As<IQZConfigPersistEx>().get(), false),
            laterStored);
}

TEST_F(ExecNodes, TheModuleHearsOfAChangeOfTheVendorsCaptionDescriptionAndTargets) {
  UseModuleVendors();
  BuildDerived();
  Ref<IQZDerivedModelComponentVendor> vendor = fVendor.As<IQZDerivedModelComponentVendor>();
  ASSERT_TRUE(vendor);
  Ref<IQZCaptionDef> captionDef = fVendor.As<IQZCaptionDef>();
  Ref<IQZDescriptionDef> descriptionDef = fVendor.As<IQZDescriptionDef>();
  ASSERT_TRUE(captionDef);
  ASSERT_TRUE(descriptionDef);
  EXPECT_TRUE(fVendor.As<IQZCaptionInfo>());
  EXPECT_TRUE(fVendor.As<IQZDescriptionInfo>());
  int changes = 0;
  // Counts the notices of the module. The callback refers to a local variable, so it is removed at
  // the end of the test.
  fUnit->OnVendorChange = [&] { ++changes; };
  struct TCase {
    const char* Name;
    std::function<void()> Edit;
    int Changes;
  };
  // Order matters: each "same" case repeats the value set just before it and must stay silent. The
  // description is stored with LF line ends, so "one\r\ntwo\rthree\n" becomes "one\ntwo\nthree\n"
  // and the next case is no change.
  const TCase cases[] = {
      {"a caption", [&] { vendor->set_Caption("Renamed"); }, 1},
      {"the same caption", [&] { vendor->set_Caption("Renamed"); }, 0},
      {"other targets", [&] { vendor->set_Targets(1); }, 1},
      {"the same targets", [&] { vendor->set_Targets(1); }, 0},
      {"a description", [&] { vendor->set_Description("one\r\ntwo\rthree\n"); }, 1},
      {"the same description in LF", [&] { vendor->set_Description("one\ntwo\nthree\n"); }, 0},
      {"a caption set as a caption definition", [&] { captionDef->set_Caption("Retitled"); }, 1},
      {"a description set as a description definition",
       [&] { descriptionDef->set_Description("x\r\ny"); }, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    changes = 0;
    c.Edit();
    EXPECT_EQ(changes, c.Changes);
  }
  EXPECT_EQ(vendor->get_Caption(), "Retitled");
  // The two definition interfaces and the vendor work on one caption, whichever of them set it.
  EXPECT_EQ(captionDef->get_Caption(), "Retitled");
  EXPECT_EQ(vendor->get_Targets(), 1);
  EXPECT_EQ(vendor->get_Description(), "x\ny");
  EXPECT_EQ(descriptionDef->get_Caption(), "Retitled");
  fUnit->OnVendorChange = nullptr;
}

TEST_F(ExecNodes, AnExecuteNodeDependsOnItsSourcesBaseNodeWhichRunsWithIt) {
  UseModuleVendors();
  BuildDerived();
  TQZModelWorkFlow* flow = fUnit->WorkFlow();
  EXPECT_TRUE(flow->IsDependentNodeLinked(static_cast<IQZModelNode*>(fE)));
  EXPECT_TRUE(flow->IsDependentNodeLinked(static_cast<IQZModelNode*>(fD)));
  TQZModelNodeInputPort* port = static_cast<TQZModelNodeInputPort*>(
      fE->ServiceInputPorts()->FindItemByNameInternal("BaseNode"));
  ASSERT_TRUE(port);
  EXPECT_EQ(port->GetDisplayName(), "Base node");
  // Running the execute node alone runs the base node first.
  fSum.Clear();
  // Only E is named, yet S must run once as well, because the dependence link puts it before E.
  // The count of 1 also rules out that it runs a second time on another path.
  IQZModelNode* only[] = {static_cast<IQZModelNode*>(fE)};
  flow->ActivateNodes(only, pmExecute, namSynchronous);
  EXPECT_EQ(fSum.RunsOf("S"), 1);
  EXPECT_EQ(fSum.RunsOf("E"), 1);
  // Without a source the node depends on nothing.
  ExecOf(fE)->set_ReferencedVendor(nullptr);
  EXPECT_FALSE(flow->IsDependentNodeLinked(static_cast<IQZModelNode*>(fE)));
}

TEST_F(ExecNodes, AfterAModuleLoadTheVendorStillFollowsItsBaseNodesVendor) {
  UseModuleVendors();
  BuildDerived();
  // The form is taken before any run and without a base change, so the copy starts from the plain
  // settings.
  const std::string bytes =
      testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fUnit), false);
  TQZModelUnit* copy = NewUnit();
  {
    TQZLoadConfigFrame load;
    testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy),
                             TQZModelUnit::PublishedSchemeType().get(), bytes, false);
    load.Finish();
  }
  TQZModelNode* e = NodeNamed(copy, "E");
  auto* exec = ExecObject(e);
  ASSERT_TRUE(exec && exec->get_ReferencedVendor());
  EXPECT_TRUE(copy->WorkFlow()->IsDependentNodeLinked(static_cast<IQZModelNode*>(e)))
      << "the stored link";
  Ref<IQZModelComponent> internal = exec->Internal();
  // Clears a mark the load may have left, so the one found after the refresh below comes from the
  // refresh.
  exec->UpdateConfiguration(false, false);
  ASSERT_FALSE(exec->get_VendorModified());
  // The base node makes its component again from its vendor: the execute node follows.
  NodeNamed(copy, "S")->RefreshVendor();
  EXPECT_TRUE(exec->get_VendorModified());
  EXPECT_TRUE(e->UpdateConfiguration());
  EXPECT_NE(exec->Internal().get(), internal.get());
  EXPECT_TRUE(copy->WorkFlow()->IsDependentNodeLinked(static_cast<IQZModelNode*>(e)));
  Feed(NodeNamed(copy, "A"), fTableA.get());
  Feed(NodeNamed(copy, "B"), fTableB.get());
  // The same numbers as in the original module: after the refresh and the update the results, D's
  // offset included, are unchanged.
  EXPECT_EQ(Run(copy), (std::vector<int64_t>{6, 106, 60, 60}));
}

}  // namespace
}  // namespace qz
