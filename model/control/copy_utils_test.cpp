// Copying and moving nodes between modules (the copy utilities and their copy graph), and
// composing nodes into a supernode and expanding it again.
#include "model/control/copy_utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/config_backup.h"
#include "core/errors/queued_exceptions.h"
#include "core/testing/error_of.h"
#include "core/threads/progress_tracker.h"
#include "data/table/testing/test_tables.h"
#include "model/control/backup_managers.h"
#include "model/control/composer.h"
#include "model/control/control_module.h"
#include "model/control/derived_vendor.h"
#include "model/control/exec_node.h"
#include "model/control/supernode.h"
#include "model/control/testing/backup_messages.h"
#include "model/control/testing/backup_package.h"
#include "model/control/testing/flow_fixtures.h"
#include "model/engines/dataset_engine.h"
#include "model/engines/testing/dataset_engine_fixtures.h"
#include "model/engines/testing/plus_one_engine.h"
#include "model/testing/engine_fixtures.h"
#include "model/vendors/common_component_vendor.h"
#include "model/vendors/connection_component_vendor.h"
#include "model/workflow/connection_workflow.h"
#include "model/workflow/model_node.h"
#include "model/workflow/model_reports.h"
#include "model/workflow/model_views.h"
#include "model/workflow/module.h"
#include "model/workflow/module_vendors.h"
#include "model/workflow/testing/derived_vendor_fixtures.h"
#include "model/workflow/testing/units_container.h"
#include "model/workflow/testing/views_fixture.h"
#include "model/workflow/testing/workflow_fixtures.h"
#include "model/workflow/workflow_intf_ids.h"

namespace qz {

// The engine side of the summing kind. TSumVendor implements it through
// TQZDataSourceEngineVendorOf, and SetUp casts the vendor to it when it asks Kind() for the node
// kind. The test kinds declared below have interfaces with GUIDs of their own, so several of them
// can stand in one root scope and still be told apart.
struct IQZCopySumTestEngineVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZCopySumTestEngineVendor, IQZModelComponentEngineVendor,
               "{3E7A9C12-5B64-4D8F-A2C1-7F0B9E6D4A31}", "QZ_Test")
};
// The component side of the summing kind: TSumVendor names this type in ComponentVendorType, which
// pairs the nodes with the engine interface above.
struct IQZCopySumTestComponentVendor : IQZModelBaseComponentVendor {
  QZ_INTERFACE(IQZCopySumTestComponentVendor, IQZModelBaseComponentVendor,
               "{8B2D4F61-0C7E-4A93-B5D8-2E1F6C9A7B04}", "QZ_Test")
};
// Only a component side is needed here. TPlusVendor keeps the engine vendor interface of the bench
// vendor it derives from (SetUp casts it to IQZPlusOneBenchEngineVendor) and answers this type for
// its nodes.
struct IQZCopyPlusTestComponentVendor : IQZModelBaseComponentVendor {
  QZ_INTERFACE(IQZCopyPlusTestComponentVendor, IQZModelBaseComponentVendor,
               "{5C9E1A73-2D4B-4F86-9E0A-3B7C8D1F6E25}", "QZ_Test")
};
// Unlike TPlusVendor, the counting vendor is not derived from the bench vendor but built anew over
// TQZDataSourceEngineVendorOf, so it has to bring an engine interface of its own as well as a
// component one.
struct IQZCopyCountingPlusTestEngineVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZCopyCountingPlusTestEngineVendor, IQZModelComponentEngineVendor,
               "{3F2153B0-908F-4F33-81E3-07CEEC7E7C75}", "QZ_Test")
};
// The node type of the counting plus-one kind, answered by TCountingPlusVendor; ChainInvalidation
// builds its chains from nodes of this kind.
struct IQZCopyCountingPlusTestComponentVendor : IQZModelBaseComponentVendor {
  QZ_INTERFACE(IQZCopyCountingPlusTestComponentVendor, IQZModelBaseComponentVendor,
               "{85D58434-0C4E-48D1-A400-5B83958F1F5D}", "QZ_Test")
};
// The node type of the data source kind. Its engine side is the scripted test vendor's interface,
// shared with the other scripted kinds, so this type is what sets the source nodes apart.
struct IQZCopySourceTestComponentVendor : IQZModelBaseComponentVendor {
  QZ_INTERFACE(IQZCopySourceTestComponentVendor, IQZModelBaseComponentVendor,
               "{1F4B7D92-6E3A-4C58-8B1D-9A2E5C7F0D46}", "QZ_Test")
};

namespace {

using testing::ErrorOf;

// The kind GUIDs are the keys under which SetUp enters the vendors in fVendors->Vendors, and
// AddNode writes the same GUID into the node. A source node has no input and one output.
const TGUID kSourceKind = Guid("{2C6E8A14-3B5D-4F79-9A1C-7E0B4D6F8A21}");
// A pass node has one input and one output, both plain component ports and not tables. Supernode
// ports do not serve such ports, so composing across a link of this kind reports an error; the
// tests that compose and compute use the plus-one kind instead.
const TGUID kPassKind = Guid("{6D1F3B85-4A2C-4E97-8B5D-0C3E7A9F1B42}");
// A node of this kind has no input and one output; its component is a TFailingComponent, whose
// loading and saving the tests can make fail.
const TGUID kFailingKind = Guid("{9A3C5E27-1D4F-4B68-A7E2-5F0B8C3D6E13}");
// Entered in fVendors only by the one test that needs a connection with a real connection
// component; AddConnection uses kSourceKind otherwise.
const TGUID kTestConnectionKind = Guid("{2A9D6E41-7C3B-4E85-B1F0-8D5A3C6E9B12}");

// What the recording managers saw: "<kind> <target>", in order.
std::vector<std::string> gCaptures;

// Turns a manager's IID into the words used in gCaptures. A kind that is not listed gives "?" and
// no error, so a manager registered for something else shows up as a mismatch in the compared
// list.
std::string KindName(const TGUID& kind) {
  if (kind == IQZAddNodeBackupManager::IID) return "add node";
  if (kind == IQZDeleteNodeBackupManager::IID) return "delete node";
  if (kind == IQZAddLinkBackupManager::IID) return "add link";
  if (kind == IQZDeleteLinkBackupManager::IID) return "delete link";
  if (kind == IQZAddAnnotationBackupManager::IID) return "add annotation";
  if (kind == IQZDeleteAnnotationBackupManager::IID) return "delete annotation";
  if (kind == IQZAddVendorBackupManager::IID) return "add vendor";
  if (kind == IQZDeleteVendorBackupManager::IID) return "delete vendor";
  if (kind == IQZAddViewBackupManager::IID) return "add view";
  if (kind == IQZDeleteViewBackupManager::IID) return "delete view";
  if (kind == IQZAddConnectionBackupManager::IID) return "add connection";
  if (kind == IQZDeleteConnectionBackupManager::IID) return "delete connection";
  return "?";
}

// The kind is a template argument because the service is given a manager class, not an object:
// TQZBackupManagerClass::Of takes a type, so each kind needs a type of its own to know what it
// records. These managers only record; a test that undoes anything has to put the system's
// managers in their place first.
template <const TGUID& Kind>
class TRecordingManager : public TQZCustomBackupManager {
  QZ_CLASS(TRecordingManager, TQZCustomBackupManager)

 public:
  // Adds one line to gCaptures per backup that the base class accepted; a refused one leaves no
  // trace. An add-node manager that is given the node P writes "add node P".
  bool InitializeBackup(IQZConfigPersistEx* instance, std::string_view caption) override {
    // The base goes first, so an instance it turns down is never recorded.
    if (!TQZCustomBackupManager::InitializeBackup(instance, caption)) return false;
    // The checks below are not exclusive: each match overwrites the target, so the last interface
    // the instance supports decides the text. Links and components have no telling name here and
    // are written as plain words, which is why captures read "add link link" and "add vendor
    // component".
    std::string target = "?";
    Ref<IQZModelNode> node;
    Ref<IQZModelAnnotation> annotation;
    if (Supports(instance, node)) target = node->get_DisplayName();
    if (Supports(instance, annotation)) target = annotation->get_Text();
    if (Supports(instance, IQZWorkFlowLink::IID)) target = "link";
    if (Supports(instance, IQZModelComponentVendorItem::IID)) target = "component";
    gCaptures.push_back(KindName(Kind) + " " + target);
    return true;
  }
  // Answers nothing, so an undo through this manager restores nothing and creates no counterpart
  // for a redo.
  Ref<IQZConfigBackupManager> RollBack() override { return {}; }
};

// Counts its calls (a forced move's after-load step).
class TCountingNotify : public TImplements<TCustomInterfacedObject, IQZNotifyDelegate> {
  QZ_CLASS(TCountingNotify, TCustomInterfacedObject)

 public:
  // Only counts. A forced move must call it once for the whole move, however many nodes went, and
  // also when nothing was selected but all vendors go.
  void Invoke() override { ++Calls; }
  int Calls = 0;
};

// A component whose configuration does not load while Fail is set.
class TFailingComponent : public TQZModelCommonComponent {
  QZ_CLASS(TFailingComponent, TQZModelCommonComponent)

 public:
  using TQZModelCommonComponent::TQZModelCommonComponent;
  // The hook runs before the refusal is decided, so OnLoad sees the state around a load also when
  // that load then fails. The base loads only after both, so a refused component has read nothing
  // of its configuration.
  void LoadConfig(IQZConfigReaderElement* reader) override {
    if (OnLoad) OnLoad();
    // Loads is counted only while Fail is off and a limit is set, because of the short circuit.
    // With LoadsAllowed = 1 and Loads = 0 the first load compares 0 >= 1 and passes, leaving Loads
    // at 1; the second compares 1 >= 1 and raises, and so does every later one.
    if (Fail || (LoadsAllowed >= 0 && Loads++ >= LoadsAllowed))
      CreateError("the component refuses to load")->Raise();
    TQZModelCommonComponent::LoadConfig(reader);
  }
  // Refuses before the base writes anything, so no half-written component ends up in the store.
  // Creating a copy or a derived component needs the stored form of the source, which makes this
  // the way to fail before any load is tried.
  void SaveConfig(IQZConfigWriterElement* writer) override {
    if (RefuseSave) CreateError("the component refuses to be stored")->Raise();
    TQZModelCommonComponent::SaveConfig(writer);
  }
  // The switches are static because the copying code makes the component itself and a test has no
  // object to set them on beforehand. A node that already exists is not touched by them, since it
  // is not loaded again; tests therefore add the failing node first and set the switch afterwards.
  static inline bool Fail = false;
  // Every save fails while set.
  static inline bool RefuseSave = false;
  // From this many loads on (counted in Loads) every load fails; negative: none does.
  static inline int LoadsAllowed = -1;
  // Counts on for as long as a limit is set, so a test that sets LoadsAllowed in a loop has to put
  // Loads back to 0 for each case; otherwise the loads of the case before use up the limit.
  static inline int Loads = 0;
  // Called first by every load.
  static inline std::function<void()> OnLoad;
};

// The component vendor of the failing kinds. It differs from the common vendor only in the
// component class it makes, so the same class serves kFailingKind and, over an engine with a table
// output, kFailingTableKind.
class TFailingKind : public TQZModelCommonComponentVendor {
  QZ_CLASS(TFailingKind, TQZModelCommonComponentVendor)

 public:
  using TQZModelCommonComponentVendor::TQZModelCommonComponentVendor;

 protected:
  // Makes the component over this vendor and hands it out as IUnknown. The casts name one
  // interface on each side, since both classes carry several and the conversion must go through a
  // definite one.
  Ref<IUnknown> DoCreateInstance(const TGUID&) override {
    Ref<TFailingComponent> c =
        Make<TFailingComponent>(static_cast<IQZModelCommonComponentVendor*>(this));
    return Ref<IUnknown>(static_cast<IQZModelCommonComponent*>(c.get()));
  }
};

// The sums of the summing nodes, by node name.
std::mutex gSumLock;
// Written by the engines and read by the tests, both under gSumLock, as engines may run on other
// threads. An entry stays until the map is cleared, so the Run helpers empty it first; otherwise a
// node that did not run would still show its old sum.
std::map<std::string, int64_t> gSums;

// Adds up the Integer column "a1" of its input.
class TSumEngine : public TQZDataSourceModelComponentEngine {
  QZ_CLASS(TSumEngine, TQZDataSourceModelComponentEngine)

 public:
  using TQZDataSourceModelComponentEngine::TQZDataSourceModelComponentEngine;

 protected:
  // Stores the sum under the caption of the execution process, which the tests read as the node's
  // name; without a process the key is the empty string. With the source a = 1, 2, 3 behind one
  // plus-one node, a1 holds 2, 3, 4 and the stored sum is 9.
  void ExecuteEngine(TQZDerivedProxyColumnInfoListReader*) override {
    Ref<IQZProgressTrackerProcess> process = GetExecutionContext();
    const std::string node = process ? process->get_Caption() : std::string();
    Ref<IQZTuneDataSource> input = InputDataSource();
    const int32_t column = testing::ColumnIndex(input.get(), "a1");
    // A missing column is an error and not a sum of 0, so a wrongly wired chain cannot pass for
    // one that has no rows.
    if (column < 0) CreateError("no column a1")->Raise();
    Ref<IQZValuesReader> reader;
    input->GetColumnReader(column, reader);
    int64_t sum = 0;
    for (int64_t row = 0; row < input->get_RowCount(); ++row) {
      int64_t v = 0;
      // A row whose value the reader does not deliver adds nothing.
      if (reader->GetValueAsInteger(row, v)) sum += v;
    }
    // The lock is taken only to publish the result; the rows are summed without it, so summing
    // nodes that run side by side do not wait for one another.
    std::lock_guard lock(gSumLock);
    gSums[node] = sum;
  }
};

// Binds TSumEngine to the two sum interfaces: the template argument gives the engine side,
// ComponentVendorType the node side.
class TSumVendor : public TQZDataSourceEngineVendorOf<IQZCopySumTestEngineVendor, TSumEngine> {
  QZ_CLASS(TSumVendor, TQZDataSourceModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZDataSourceModelComponentEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZCopySumTestComponentVendor>();
  }
};

// The bench plus-one engine under a node type of this file. Only the component vendor type is
// replaced; ports and computation (a1 = a + 1) stay those of the base.
class TPlusVendor : public testing::TBenchPlusOneVendor {
  QZ_CLASS(TPlusVendor, testing::TBenchPlusOneVendor)

 public:
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZCopyPlusTestComponentVendor>();
  }
};

// The plus-one node counting how often a change of its input invalidates its output.
std::atomic<int64_t> gOutputInvalidations{0};

// Behaves as the plus-one engine does and adds only the count, so sums computed by chains of these
// nodes equal those of the plain kind.
class TCountingPlusEngine : public testing::TBenchPlusOneEngine {
  QZ_CLASS(TCountingPlusEngine, testing::TBenchPlusOneEngine)

 public:
  using TBenchPlusOneEngine::TBenchPlusOneEngine;

 protected:
  // Counts every call, whether or not the base finds anything left to invalidate. The cost tests
  // rely on that: a node told twice about one change counts twice. The counter is atomic and
  // global, so it adds up over all the nodes of a chain.
  void InvalidateOutput() override {
    ++gOutputInvalidations;
    TBenchPlusOneEngine::InvalidateOutput();
  }
};

// The vendor of the counting nodes. ChainInvalidation makes and places it in its own SetUp, so the
// other fixtures do not have this kind.
class TCountingPlusVendor
    : public TQZDataSourceEngineVendorOf<IQZCopyCountingPlusTestEngineVendor, TCountingPlusEngine> {
  QZ_CLASS(TCountingPlusVendor, TQZDataSourceModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZDataSourceModelComponentEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZCopyCountingPlusTestComponentVendor>();
  }
};

// The scripted vendor under a node type of its own; SetUp gives it no input and one table output
// through the inherited constructor.
class TSourceVendor : public testing::TScriptedEngineVendor {
  QZ_CLASS(TSourceVendor, testing::TScriptedEngineVendor)

 public:
  using TScriptedEngineVendor::TScriptedEngineVendor;
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZCopySourceTestComponentVendor>();
  }
};

// Picks the IQZModelNode interface of a node object, the form in which the copy utilities take and
// answer nodes.
IQZModelNode* NodeOf(TQZModelNode* node) { return static_cast<IQZModelNode*>(node); }

// Builds a selection in the given order. A null pointer is kept as a nil reference and not
// dropped, because some tests pass one on purpose to stand for a node deleted in the meantime.
std::vector<Ref<IQZModelNode>> Nodes(std::initializer_list<TQZModelNode*> nodes) {
  std::vector<Ref<IQZModelNode>> list;
  for (TQZModelNode* node : nodes) list.emplace_back(node ? NodeOf(node) : nullptr);
  return list;
}

// The tests speak of modules, the operations belong to their workflows; this is the step between
// the two.
TQZModelWorkFlow* FlowOf(TQZModelUnit* unit) { return unit->WorkFlow(); }

// Two empty modules, fA and fB, under one owner scope, an undo service with recording managers,
// and the node kinds the tests wire together. Most tests build nodes in fA, get the copy utilities
// from the target's workflow and compare names, links and saved bytes afterwards. The later
// fixtures derive from this one and add kinds, vendors or locks to the same scope.
class ModelItemsCopying : public testing::FlowFixture {
 protected:
  // The order matters: the kinds and the undo service enter the scope inside the SetUpScope
  // callback, and only then are the modules made, since NewUnit makes each module's scope a child
  // of the owner scope.
  void SetUp() override {
    RegisterModelControlModule();
    ComponentFixture::SetUp();
    // The captures, the sums and the switches of TFailingComponent are globals and outlive a test,
    // also one that stopped early at a failed ASSERT. They are therefore put back here as well as,
    // in part, in TearDown.
    gCaptures.clear();
    {
      std::lock_guard lock(gSumLock);
      gSums.clear();
    }
    TFailingComponent::Fail = false;
    TFailingComponent::RefuseSave = false;
    TFailingComponent::LoadsAllowed = -1;
    TFailingComponent::Loads = 0;
    // The three registered kinds asked for are those of the supernode and of the input and output
    // nodes inside it; without them no supernode could be made or linked through.
    SetUpScope(
        {IQZModelGenericComponentVendor::IID, IQZModelInputComponentVendor::IID,
         IQZModelOutputComponentVendor::IID},
        [this](TQZInterfacesScope* scope) {
          AddKind(kSourceKind, {}, {{"Out", "Output"}});
          AddKind(kPassKind, {{"In", "Input", false, 1, -1, testing::kComponentInputDefVendor}},
                  {{"Out", "Output"}});
          // Not done through AddKind, because that helper makes a common component vendor, while
          // the failing kind needs TFailingKind so that its components are TFailingComponent
          // objects.
          Ref<testing::TScriptedEngineVendor> failing = EngineVendor({}, {{"Out", "Output"}});
          fFailingKind =
              Make<TFailingKind>(static_cast<testing::IQZItemsTestEngineVendor*>(failing.get()));
          fVendors->Vendors[kFailingKind] = Ref<IQZModelComponentVendor>(
              static_cast<IQZModelCommonComponentVendor*>(fFailingKind.get()));
          // Every kind registered here gets its recording manager. The two connection kinds are
          // not among them; the test that records moved connections registers those itself.
          fService = Make<TQZConfigBackupService>();
          Register<IQZAddNodeBackupManager::IID>();
          Register<IQZDeleteNodeBackupManager::IID>();
          Register<IQZAddLinkBackupManager::IID>();
          Register<IQZDeleteLinkBackupManager::IID>();
          Register<IQZAddAnnotationBackupManager::IID>();
          Register<IQZDeleteAnnotationBackupManager::IID>();
          Register<IQZAddVendorBackupManager::IID>();
          Register<IQZDeleteVendorBackupManager::IID>();
          Register<IQZAddViewBackupManager::IID>();
          Register<IQZDeleteViewBackupManager::IID>();
          scope->Add(static_cast<IQZConfigBackupService*>(fService.get()));
        });
    NewUnits();
    // The data source kind has one output served by a table socket. AddDataSource puts the
    // fixture's table into that socket, so the node needs no input of its own.
    fDataSourceVendor = Make<TSourceVendor>(
        std::vector<testing::TPortSpec>{},
        std::vector<testing::TPortSpec>{
            {"Table", "Table", false, 1, -1, IQZOutputDataSourceSocketDefVendor::IID}});
    fPlusVendor = Make<TPlusVendor>();
    fRoot->Place(fPlusVendor->Scope()->AsScope());
    fSumVendor = Make<TSumVendor>();
    fRoot->Place(fSumVendor->Scope()->AsScope());
    // The kinds are looked up once and kept as plain pointers. The vendors they belong to are held
    // by references in the fields and are let go only after the flow has been taken down.
    fDataSourceKind =
        Kind(static_cast<testing::IQZItemsTestEngineVendor*>(fDataSourceVendor.get()));
    fPlusKind = Kind(static_cast<IQZPlusOneBenchEngineVendor*>(fPlusVendor.get()));
    fSumKind = Kind(static_cast<IQZCopySumTestEngineVendor*>(fSumVendor.get()));
  }
  // Takes things down from the outside in: the modules with their nodes first, then the flow and
  // its scope, then the vendors that made the components. Freeing a vendor earlier would pull it
  // from under nodes that still use it.
  void TearDown() override {
    fA.reset();
    fB.reset();
    TearDownFlow();
    fService = nullptr;
    fFailingKind = nullptr;
    fDataSourceVendor = nullptr;
    fPlusVendor = nullptr;
    fSumVendor = nullptr;
    TFailingComponent::Fail = false;
    TFailingComponent::LoadsAllowed = -1;
    // OnLoad often captures local variables of the test by reference; it must not survive the test
    // that set it.
    TFailingComponent::OnLoad = nullptr;
    ComponentFixture::TearDown();
  }
  // Makes a module whose scope is a child of the owner scope, which is how its nodes find the
  // kinds, the undo service and whatever a test adds there later. The result is a plain pointer:
  // the caller takes ownership, as fA, fB and the Owned locals of some tests do.
  TQZModelUnit* NewUnit() {
    auto* unit = New<TQZModelUnit>();
    InitializeChildScope(fOwnerScope->AsScope(), unit->GetScope()->AsScope());
    return unit;
  }
  // Frees both modules (if any), then makes them anew.
  void NewUnits() {
    // Both modules go before either is made anew, so nothing in one can still refer into the
    // other. All pointers to nodes, links and vendor entries taken before the call are dead after
    // it; tests that loop over cases fetch them again.
    fA.reset();
    fB.reset();
    fA.reset(NewUnit());
    fB.reset(NewUnit());
  }
  template <const TGUID& Kind>
  void Register() {
    // Replaces the manager class the service has for this kind, so the call also works where a
    // system manager was registered before, and a later ReplaceManagerClass can take it back out.
    fService->ReplaceManagerClass(Kind, TQZBackupManagerClass::Of<TRecordingManager<Kind>>());
  }
  // Builds a kind in two layers: a scripted engine vendor with the given ports, and a common
  // component vendor over it, entered under the kind's GUID. fKinds holds the component vendor in
  // addition to the map, so a test may erase the map entry without freeing a vendor that nodes
  // still use.
  void AddKind(const TGUID& kind, std::vector<testing::TPortSpec> inputs,
               std::vector<testing::TPortSpec> outputs) {
    Ref<testing::TScriptedEngineVendor> engine =
        EngineVendor(std::move(inputs), std::move(outputs));
    auto vendor = Make<TQZModelCommonComponentVendor>(
        static_cast<testing::IQZItemsTestEngineVendor*>(engine.get()));
    fKinds.push_back(vendor);
    fVendors->Vendors[kind] =
        Ref<IQZModelComponentVendor>(static_cast<IQZModelCommonComponentVendor*>(vendor.get()));
  }
  using FlowFixture::AddNode;
  // The kind must have been entered in fVendors->Vendors; at() throws std::out_of_range otherwise.
  // The node is named, given its vendor and then the vendor's GUID, so that both the object and
  // the identity under which a kind is looked up agree. Name and display name are the same, which
  // lets messages and captures be compared with the name.
  TQZModelNode* AddNode(TQZModelWorkFlow* flow, std::string_view name, const TGUID& kind) {
    TQZModelNode* node = flow->ModelNodes()->AddModelNode();
    node->SetName(name);
    node->Initialize(fVendors->Vendors.at(kind).get());
    node->SetVendorGuid(kind);
    node->SetDisplayName(name);
    return node;
  }
  // Links output out of from to input in of to (the first ports unless told).
  static TQZWorkFlowLink* Link(TQZModelWorkFlow* flow, TQZModelNode* from, TQZModelNode* to,
                               int32_t out = 0, int32_t in = 0) {
    // The base helper takes the ports right after their nodes; the wrapper moves them to the end
    // so that they can default to the first ports.
    return FlowFixture::Link(flow, from, out, to, in);
  }
  // A port without a node, or no port at all, gives "?", so a link that lost an end shows up in
  // LinkTexts as, for example, "?>Q" and does not crash the comparison.
  static std::string NodeName(IUnknown* port) {
    TQZWorkFlowNode* node = port ? GetPortNode(port) : nullptr;
    return node ? node->Name() : "?";
  }
  // The links of a workflow: "A>B", sorted.
  static std::vector<std::string> LinkTexts(TQZModelWorkFlow* flow) {
    // Sorting makes the result independent of the order in which links were restored, while a link
    // made twice still shows twice. Only the data links are listed; service links live in a
    // collection of their own.
    std::vector<std::string> texts;
    for (int32_t i = 0; i < flow->LinksObject()->GetCount(); ++i) {
      TQZWorkFlowLink* link = flow->LinksObject()->LinkAt(i);
      texts.push_back(NodeName(link->SourcePort().get()) + ">" +
                      NodeName(link->TargetPort().get()));
    }
    std::sort(texts.begin(), texts.end());
    return texts;
  }
  // Sorted for the same reason as the links: the comparison is about which nodes a module holds,
  // not about their places.
  static std::vector<std::string> NodeNames(TQZModelWorkFlow* flow) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < flow->ModelNodes()->GetCount(); ++i)
      names.push_back(flow->ModelNodes()->ModelNodeAt(i)->Name());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Not sorted, unlike NodeNames: the order of the nodes an operation answers is part of what the
  // tests compare.
  static std::vector<std::string> Names(const std::vector<Ref<IQZModelNode>>& nodes) {
    std::vector<std::string> names;
    for (const Ref<IQZModelNode>& node : nodes)
      names.push_back(ModelNodeObject(node.get())->Name());
    return names;
  }
  // The utilities are asked of the target's workflow and told the source. Each call is a new
  // request, and the permission to repeat a failed move belongs to the object that failed, so a
  // test that repeats keeps the result in a variable and does not call this twice.
  Ref<IQZModelItemsCopyUtils> Utils(TQZModelUnit* from, TQZModelUnit* to) {
    return FlowOf(to)->GetModelItemsCopyUtils(static_cast<IQZModelWorkFlow*>(FlowOf(from)));
  }
  // The module's stored text form. Comparing it before and after an operation covers nodes, links,
  // names, GUIDs and vendors in one go, which is how the tests show that a refused operation
  // changed nothing.
  std::string Saved(TQZModelUnit* unit) {
    return testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(unit), false);
  }
  // The top-level undo points: "<caption> (<entries>)".
  std::vector<std::string> UndoPoints() {
    // The number in brackets is the count of entries recorded in the point. A move of two nodes
    // with a link between them and a link to a node left behind gives "Nodes Moved (7)": four
    // deletions and three additions.
    std::vector<std::string> lines;
    TQZConfigBackupPoints* points = fService->UndoTree()->Points();
    for (int32_t i = 0; i < points->Count(); ++i) {
      TQZConfigBackupPoint* p = points->Item(i);
      lines.push_back(p->DisplayName() + " (" + std::to_string(p->Items()->Count()) + ")");
    }
    return lines;
  }
  // Source (a = 1, 2, 3) feeding its table to the first node of the chain.
  TQZModelNode* AddDataSource(TQZModelWorkFlow* flow, std::string_view name) {
    // The table is set on the coupler slot of the node's first output socket. It is not part of
    // the stored configuration: after a module is loaded from bytes, the tests have to find the
    // source node again and set the table once more before they can run.
    TQZModelNode* node = AddNode(flow, name, fDataSourceKind);
    Ref<IQZModelSocket> out =
        node->GetComponent()->get_OutputSockets()->SocketItemAt(0)->get_Socket();
    out.As<IQZModelComponentSocketCouplerSlot>()->set_Input(
        static_cast<IQZDataSource*>(fTable.get()));
    return node;
  }
  // Answers -1 for a node that has not run since the sums were cleared, so a missing run cannot be
  // mistaken for an empty input. contains() is asked first because operator[] would insert an
  // entry of 0.
  static int64_t SumOf(const std::string& node) {
    std::lock_guard lock(gSumLock);
    return gSums.contains(node) ? gSums[node] : -1;
  }

  // Held here because the vendor is needed for as long as the map entry made of it; TearDown lets
  // it go after the flow is down.
  Ref<TFailingKind> fFailingKind;
  Ref<TQZConfigBackupService> fService;
  // Owned outright and freed first in TearDown. The recorded tests use fA as the source and fB as
  // the target, some also use fA as both.
  Owned<TQZModelUnit> fA;
  Owned<TQZModelUnit> fB;
  Ref<TSourceVendor> fDataSourceVendor;
  Ref<TPlusVendor> fPlusVendor;
  Ref<TSumVendor> fSumVendor;
  IQZModelComponentVendor* fDataSourceKind = nullptr;
  IQZModelComponentVendor* fPlusKind = nullptr;
  IQZModelComponentVendor* fSumKind = nullptr;
};

// ---------------------------------------------------------------------------------------
// Copying

TEST_F(ModelItemsCopying, ACopyRestoresTheLinksBetweenCopiesWithTheirGuidsWhileFree) {
  TQZModelNode* s = AddNode(FlowOf(fA.get()), "S", kSourceKind);
  TQZModelNode* p = AddNode(FlowOf(fA.get()), "P", kPassKind);
  TQZModelNode* q = AddNode(FlowOf(fA.get()), "Q", kPassKind);
  Link(FlowOf(fA.get()), s, p);
  TQZWorkFlowLink* inner = Link(FlowOf(fA.get()), p, q);
  // Taken before the copy, so the comparison further down shows that copying leaves the source
  // module as it was, byte for byte.
  const std::string before = Saved(fA.get());

  // The last argument tells whether the operation leaves an undo point; here none is wanted.
  Ref<IQZModelWorkflowItems> first = Utils(fA.get(), fB.get())->CopyItems(Nodes({p, q}), {}, false);
  std::vector<Ref<IQZModelNode>> copies = NodesOf(first.get());
  EXPECT_EQ(Names(copies), (std::vector<std::string>{"P", "Q"}));
  // The link to the node left behind is not copied; the one between the copies keeps its GUID.
  EXPECT_EQ(LinkTexts(FlowOf(fB.get())), (std::vector<std::string>{"P>Q"}));
  ASSERT_EQ(FlowOf(fB.get())->LinksObject()->GetCount(), 1);
  EXPECT_EQ(FlowOf(fB.get())->LinksObject()->LinkAt(0)->Guid(), inner->Guid());
  // The copies are nodes of their own.
  for (const Ref<IQZModelNode>& copy : copies) {
    // The copies can be matched with their sources by name because the target was empty and
    // neither name had to change.
    TQZModelNode* source = ModelNodeObject(copy.get())->Name() == "P" ? p : q;
    EXPECT_NE(copy->get_GlobalNodeID(), source->GetGlobalNodeID());
    // Inactive means usable but not run: the copy has its component and its vendor, and no result
    // has been carried over.
    EXPECT_EQ(ModelNodeObject(copy.get())->Status(), mnsInactive);
  }
  EXPECT_EQ(Saved(fA.get()), before) << "the source module is untouched";

  // Copied again: new names, and the link GUID is taken now.
  Ref<IQZModelWorkflowItems> second =
      Utils(fA.get(), fB.get())->CopyItems(Nodes({p, q}), {}, false);
  // P and Q are taken in the target now, so both copies get new names. What those names are is
  // left open; the checks only say that they differ from the old ones.
  std::vector<std::string> names = Names(NodesOf(second.get()));
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).count("P"), 0u);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).count("Q"), 0u);
  EXPECT_EQ(FlowOf(fB.get())->ModelNodes()->GetCount(), 4);
  ASSERT_EQ(FlowOf(fB.get())->LinksObject()->GetCount(), 2);
  // The first copy already uses the GUID of the inner link in this workflow, so the second copy's
  // link has to take another. The new link is appended, hence place 1.
  EXPECT_NE(FlowOf(fB.get())->LinksObject()->LinkAt(1)->Guid(), inner->Guid());
  std::vector<std::string> links = LinkTexts(FlowOf(fB.get()));
  // Reading the new link as links[1] rests on "P>Q" sorting first. It also shows that the second
  // pair is linked to each other and not to the first pair.
  EXPECT_EQ(links[1], names[0] + ">" + names[1]);
}

TEST_F(ModelItemsCopying, ACopyWithinTheModuleGivesASecondNodeWithoutTheOuterLinks) {
  TQZModelNode* s = AddNode(FlowOf(fA.get()), "S", kSourceKind);
  TQZModelNode* p = AddNode(FlowOf(fA.get()), "P", kPassKind);
  Link(FlowOf(fA.get()), s, p);
  // A service link into P from S's synchronization output.
  auto* service =
      static_cast<TQZModelNodeServiceLink*>(FlowOf(fA.get())->ServiceLinksObject()->AddLink());
  // Set to false so that the restored link can be compared in more than its ends: the copy has to
  // carry the behaviours of the service link too.
  service->SetActivatable(false);
  service->SetSourcePort(s->SynchronizationOutputPort());
  service->SetTargetPort(static_cast<TQZModelNodeInputPort*>(p->SynchronizationInputPort()));

  // The same module is source and target. The copy must not take over the identity of a node that
  // is still there, and the data link S>P is not repeated, since it would give S a second consumer
  // nobody asked for.
  Ref<IQZModelWorkflowItems> items = Utils(fA.get(), fA.get())->CopyItems(Nodes({p}), {}, false);
  std::vector<Ref<IQZModelNode>> copies = NodesOf(items.get());
  ASSERT_EQ(copies.size(), 1u);
  TQZModelNode* copy = ModelNodeObject(copies[0].get());
  EXPECT_NE(copy, p);
  EXPECT_NE(copy->Name(), "P");
  EXPECT_EQ(p->Name(), "P") << "the source keeps its name";
  EXPECT_NE(copy->GetGlobalNodeID(), p->GetGlobalNodeID());
  // Only the original data link. The service link checked below is treated differently: it comes
  // from outside the selection as well, yet it is restored into the copy.
  EXPECT_EQ(LinkTexts(FlowOf(fA.get())), (std::vector<std::string>{"S>P"}));
  // The service link into the copy comes from the source node S, with its behaviours.
  ASSERT_EQ(FlowOf(fA.get())->ServiceLinksObject()->GetCount(), 2);
  auto* restored =
      dynamic_cast<TQZModelNodeServiceLink*>(FlowOf(fA.get())->ServiceLinksObject()->LinkAt(1));
  ASSERT_TRUE(restored);
  EXPECT_EQ(NodeName(restored->SourcePort().get()), "S");
  EXPECT_EQ(NodeName(restored->TargetPort().get()), copy->Name());
  EXPECT_FALSE(restored->GetActivatable());
}

// Nodes added by their kind alone (as the web client adds them: no name given) and copied within
// their module: the copies are new nodes beside them, with identities of their own, linked to
// each other as the sources are.
TEST_F(ModelItemsCopying, ACopyWithinTheModuleOfNodesAddedByKindGivesNodesOfTheirOwn) {
  TQZModelNodes* list = FlowOf(fA.get())->ModelNodes();
  // No name, display name or vendor GUID is set by hand here, so whatever AddModelNodeOf gives a
  // node must be enough to tell the copies from their sources.
  Ref<IQZModelNode> first = list->AddModelNodeOf(fPlusKind, true);
  Ref<IQZModelNode> second = list->AddModelNodeOf(fPlusKind, true);
  TQZModelNode* a = ModelNodeObject(first.get());
  TQZModelNode* b = ModelNodeObject(second.get());
  Link(FlowOf(fA.get()), a, b);
  // Copied with an undo point, whose size is checked at the end of the test.
  std::vector<Ref<IQZModelNode>> copies =
      NodesOf(Utils(fA.get(), fA.get())->CopyItems(Nodes({a, b}), {}, true).get());
  ASSERT_EQ(copies.size(), 2u);
  ASSERT_EQ(list->GetCount(), 4);
  std::set<TGUID> guids;
  // Four nodes must give four entries; a copy that kept the GUID of its source would make the set
  // smaller than the list.
  for (int32_t i = 0; i < list->GetCount(); ++i) guids.insert(list->ModelNodeAt(i)->Guid());
  EXPECT_EQ(guids.size(), 4u) << "every node has a GUID of its own";
  TQZModelNode* c = ModelNodeObject(copies[0].get());
  TQZModelNode* d = ModelNodeObject(copies[1].get());
  EXPECT_NE(c->GetGlobalNodeID(), a->GetGlobalNodeID());
  EXPECT_NE(d->GetGlobalNodeID(), b->GetGlobalNodeID());
  // The links, by the nodes at their ends: the sources' and the copies' own.
  std::set<std::pair<TQZModelNode*, TQZModelNode*>> links;
  // Gathered by node pointers because the names are generated and not known to the test. Comparing
  // with the pairs (a, b) and (c, d) shows at once that the copies are linked to each other and
  // that no link runs between a source and a copy.
  for (int32_t i = 0; i < FlowOf(fA.get())->LinksObject()->GetCount(); ++i) {
    TQZWorkFlowLink* link = FlowOf(fA.get())->LinksObject()->LinkAt(i);
    links.emplace(static_cast<TQZModelNode*>(GetPortNode(link->SourcePort().get())),
                  static_cast<TQZModelNode*>(GetPortNode(link->TargetPort().get())));
  }
  EXPECT_EQ(links, (std::set<std::pair<TQZModelNode*, TQZModelNode*>>{{a, b}, {c, d}}));
  // Two nodes and the link between them make three entries.
  EXPECT_EQ(UndoPoints().back(), "Nodes Copied (3)");
}

TEST_F(ModelItemsCopying, ACopyIsOneUndoPointAndOneThatCopiesNothingLeavesNone) {
  TQZModelNode* p = AddNode(FlowOf(fA.get()), "P", kPassKind);
  TQZModelNode* q = AddNode(FlowOf(fA.get()), "Q", kPassKind);
  Link(FlowOf(fA.get()), p, q);
  Ref<IQZModelAnnotation> note = FlowOf(fA.get())->AnnotationsObject()->AddAnnotation();
  // The text is stored through the implementation class, as a plain preparation of the annotation.
  dynamic_cast<TQZModelAnnotation*>(note.get())->StoreText("note");

  Ref<IQZModelWorkflowItems> items =
      Utils(fA.get(), fB.get())->CopyItems(Nodes({p, q}), {note}, true);
  // Two nodes, one link and one annotation are four entries in one point. The captures below give
  // their order: nodes before the links that need them, annotations last.
  EXPECT_EQ(UndoPoints(), (std::vector<std::string>{"Nodes Copied (4)"}));
  EXPECT_EQ(gCaptures, (std::vector<std::string>{"add node P", "add node Q", "add link link",
                                                 "add annotation note"}));
  ASSERT_EQ(AnnotationsOf(items.get()).size(), 1u);
  EXPECT_EQ(AnnotationsOf(items.get())[0]->get_Text(), "note");

  // Annotations only: no node, one annotation copy.
  Ref<IQZModelWorkflowItems> notes = Utils(fA.get(), fB.get())->CopyItems({}, {note}, false);
  // An annotation is enough for a copy. This one asked for no undo point, so the list of points
  // stays at one entry for the check after the failing copy.
  EXPECT_TRUE(NodesOf(notes.get()).empty());
  EXPECT_EQ(AnnotationsOf(notes.get()).size(), 1u);
  EXPECT_EQ(FlowOf(fB.get())->AnnotationsObject()->GetCount(), 2);

  // A node that cannot be copied: nothing results, no undo point stays.
  TQZModelNode* f = AddNode(FlowOf(fA.get()), "F", kFailingKind);
  // Set only after F exists: the switch acts on loading, and the first component to be loaded from
  // now on is the copy's.
  TFailingComponent::Fail = true;
  gCaptures.clear();
  // No exception block of a caller is open here, so the failure is raised. The message names the
  // source node and its GUID and not the copy, which does not exist.
  EXPECT_EQ(ErrorOf([&] { Utils(fA.get(), fB.get())->CopyItems(Nodes({f}), {}, true); }),
            "Failed to create the node copy with the following name: \"F\" and GUID: " +
                GuidToString(f->Guid()));
  // The point opened for the failed copy is gone again, and only the one from the first copy is
  // left.
  EXPECT_EQ(UndoPoints(), (std::vector<std::string>{"Nodes Copied (4)"}));
  EXPECT_EQ(FlowOf(fB.get())->ModelNodes()->GetCount(), 2) << "no half-made copy stays";
  // Inside a caller's block the copy goes on with the others and answers only them.
  Ref<IQZModelWorkflowItems> partial;
  // QueuedMessages opens an exception block around the call. With it open, a failure is queued
  // there and the copying goes on with the next node.
  std::vector<std::string> queued = testing::QueuedMessages([&] {
    partial = Utils(fA.get(), fB.get())->CopyItems(Nodes({f, p}), {}, true);
  });
  EXPECT_EQ(queued.size(), 1u);
  // F is left out of the answer altogether; the result does not hold a nil in its place.
  ASSERT_EQ(NodesOf(partial.get()).size(), 1u);
  EXPECT_TRUE(NodesOf(partial.get())[0]);
  // P was copied, so this partly failed copy does leave an undo point.
  EXPECT_EQ(UndoPoints().size(), 2u);
}

// The interface GUID and the method numbers are what a remote caller uses to address the
// utilities. They are a contract: changing one of them, or inserting a method between them, breaks
// callers that were built against the old numbers.
TEST(ModelItemsCopyUtilsInterface, TheRemoteIdentifiersAreTheSystems) {
  EXPECT_EQ(IQZModelItemsCopyUtils::IID, Guid("{01DFD0A5-BE68-4298-9F48-48B4FEF21706}"));
  const std::pair<int32_t, int32_t> ids[] = {
      {IQZModelItemsCopyUtils_get_AllowRepeat_MethodID, 3127},
      {IQZModelItemsCopyUtils_CopyItems_MethodID, 3128},
      {IQZModelItemsCopyUtils_MoveItems_MethodID, 3129},
      {IQZModelItemsCopyUtils_ForceMoveItems_MethodID, 3130},
      {IQZModelItemsCopyUtils_ForceRepeatMoveItems_MethodID, 3131},
  };
  for (const auto& [id, expected] : ids) EXPECT_EQ(id, expected);
}

// Each check has to answer before anything is made in the target, which the node count at the end
// confirms for all the cases together.
TEST_F(ModelItemsCopying, TheSelectionAndTheModulesAreChecked) {
  TQZModelNode* p = AddNode(FlowOf(fA.get()), "P", kPassKind);
  struct TCase {
    const char* Name;
    std::function<void()> Call;
    std::string Message;
  };
  // A workflow that belongs to no module. Used as the source it gives "Source module not found",
  // used as the target "Target module not found"; in both cases asking for the utilities already
  // fails.
  Owned<TQZModelWorkFlow> loose = NewOwned<TQZModelWorkFlow>();
  // The calls capture the locals by reference and are run only in the loop below, so everything
  // they use has to live until then. Each one that reaches the utilities makes them anew, which is
  // why the repeat in the last case has no failed move behind it.
  std::vector<TCase> cases = {
      {"empty selection", [&] { Utils(fA.get(), fB.get())->CopyItems({}, {}, false); },
       "Set of nodes and annotations not specified"},
      {"nil node",
       [&] {
         Utils(fA.get(), fB.get())->CopyItems(Nodes({p, nullptr}), {}, false);
       },
       "One or several source nodes have been deleted or moved"},
      {"nil annotation", [&] { Utils(fA.get(), fB.get())->MoveItems({}, {nullptr}, false); },
       "One or several source annotations were deleted or moved"},
      {"no source module",
       [&] {
         FlowOf(fB.get())->GetModelItemsCopyUtils(static_cast<IQZModelWorkFlow*>(loose.get()));
       },
       "Source module not found"},
      {"nil source", [&] { FlowOf(fB.get())->GetModelItemsCopyUtils(nullptr); },
       "Source module not found"},
      {"no target module",
       [&] { loose->GetModelItemsCopyUtils(static_cast<IQZModelWorkFlow*>(FlowOf(fA.get()))); },
       "Target module not found"},
      {"repeat without a failed move", [&] { Utils(fA.get(), fB.get())->ForceRepeatMoveItems(); },
       "Repeated forced move operation is forbidden"},
  };
  for (const TCase& c : cases) EXPECT_EQ(ErrorOf(c.Call), c.Message) << c.Name;
  EXPECT_EQ(FlowOf(fB.get())->ModelNodes()->GetCount(), 0);
}

// A link that lost one of its ends is reported by its GUID and left out; the rest of the copy
// or move goes on.
TEST_F(ModelItemsCopying, ALinkWithoutAnEndIsReportedAndLeftOut) {
  // Copy and move are run with a link that has only a source port and one that has only a target
  // port, as either end can be the missing one.
  struct TCase {
    const char* Name;
    bool Move;
    bool SourceEnd;  // the link has its source end only (else its target end only)
  };
  const TCase cases[] = {
      {"copy, source end only", false, true},
      {"copy, target end only", false, false},
      {"move, source end only", true, true},
      {"move, target end only", true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Fresh modules for each case; the half link and, after a move, the missing nodes would
    // otherwise carry over into the next one.
    NewUnits();
    TQZModelNode* s = AddNode(FlowOf(fA.get()), "S", kSourceKind);
    TQZModelNode* p = AddNode(FlowOf(fA.get()), "P", kPassKind);
    TQZModelNode* q = AddNode(FlowOf(fA.get()), "Q", kPassKind);
    Link(FlowOf(fA.get()), s, p);
    // AddLink makes a link without ports. Setting just one of them leaves the half link that the
    // operation has to cope with.
    TQZWorkFlowLink* half = FlowOf(fA.get())->LinksObject()->AddLink();
    if (c.SourceEnd)
      half->SetSourcePort(s->ModelOutputPorts()->ModelPortAt(0));
    else
      half->SetTargetPort(q->ModelInputPorts()->ModelPortAt(0));
    // Written down before the operation, so the expected message does not depend on what becomes
    // of the link.
    const std::string guid = GuidToString(half->Guid());
    Ref<IQZModelItemsCopyUtils> utils = Utils(fA.get(), fB.get());
    // The block around the call makes the report a queued message. Without it the error would be
    // raised and the rest of the selection could not be checked.
    const std::vector<std::string> queued = testing::QueuedMessages([&] {
      if (c.Move)
        utils->ForceMoveItems(Nodes({s, p, q}), {}, false, false, nullptr);
      else
        utils->CopyItems(Nodes({s, p, q}), {}, false);
    });
    // Exactly one report for the half link. The whole link S>P and all three nodes arrive in spite
    // of it, and Q arrives without any link.
    EXPECT_EQ(queued, std::vector<std::string>{"Link port with " + guid +
                                               " identifier not connected to node"});
    EXPECT_EQ(NodeNames(FlowOf(fB.get())), (std::vector<std::string>{"P", "Q", "S"}));
    EXPECT_EQ(LinkTexts(FlowOf(fB.get())), (std::vector<std::string>{"S>P"}));
    EXPECT_EQ(FlowOf(fB.get())->LinksObject()->GetCount(), 1) << "the half link stays behind";
  }
}

// ---------------------------------------------------------------------------------------
// Moving

TEST_F(ModelItemsCopying, AMoveKeepsIdentitiesDeletesTheSourcesAndIsOneUndoPoint) {
  TQZModelNode* s = AddNode(FlowOf(fA.get()), "S", kSourceKind);
  TQZModelNode* p = AddNode(FlowOf(fA.get()), "P", kPassKind);
  TQZModelNode* q = AddNode(FlowOf(fA.get()), "Q", kPassKind);
  Link(FlowOf(fA.get()), s, p);
  TQZWorkFlowLink* inner = Link(FlowOf(fA.get()), p, q);
  // The link and the nodes are deleted from the source by the move, so everything needed for the
  // comparison is copied into values first.
  const TGUID link = inner->Guid();
  const TGUID pGuid = p->Guid(), qGlobal = q->GetGlobalNodeID();

  // Only P and Q go. S stays, so the link S>P crosses the border between the modules and is lost
  // on both sides, while P>Q goes along.
  Ref<IQZModelWorkflowItems> items = Utils(fA.get(), fB.get())->MoveItems(Nodes({p, q}), {}, true);
  EXPECT_EQ(Names(NodesOf(items.get())), (std::vector<std::string>{"P", "Q"}));
  EXPECT_EQ(NodeNames(FlowOf(fA.get())), (std::vector<std::string>{"S"}));
  EXPECT_TRUE(LinkTexts(FlowOf(fA.get())).empty());
  EXPECT_EQ(NodeNames(FlowOf(fB.get())), (std::vector<std::string>{"P", "Q"}));
  EXPECT_EQ(LinkTexts(FlowOf(fB.get())), (std::vector<std::string>{"P>Q"}));
  // A move keeps the GUID of the link and of the nodes, where a copy into the same target would be
  // a new node with a new global identity.
  EXPECT_EQ(FlowOf(fB.get())->LinksObject()->LinkAt(0)->Guid(), link);
  EXPECT_EQ(ModelNodeObject(NodesOf(items.get())[0].get())->Guid(), pGuid);
  EXPECT_EQ(NodesOf(items.get())[1]->get_GlobalNodeID(), qGlobal);
  // Seven entries: two links and two nodes deleted in A, two nodes and one link added in B.
  EXPECT_EQ(UndoPoints(), (std::vector<std::string>{"Nodes Moved (7)"}));
  // The deletions last place first (an undo restores them first place first).
  EXPECT_EQ(gCaptures, (std::vector<std::string>{"delete link link", "delete link link",
                                                 "delete node Q", "delete node P", "add node P",
                                                 "add node Q", "add link link"}));
}

TEST_F(ModelItemsCopying, AVisualiserGoesWithTheNodeItShowsAndItsReportFollowsIt) {
  // The reports collection is entered weakly in the owner scope because the test itself owns it.
  // It has to be taken out of the scope again before it is freed, as the end of the test does.
  Owned<TQZModelReports> reports = NewOwned<TQZModelReports>();
  InitializeChildScope(fOwnerScope->AsScope(), reports->GetScope()->AsScope());
  fOwnerScope->AddWeak(static_cast<IQZModelReports*>(reports.get()));
  // Holds both modules as one package, so that a report can find the visualiser again after it has
  // gone from one module to the other.
  auto package = Make<testing::TTestUnitsContainer>();
  package->Units = {Ref<IQZModelUnit>(static_cast<IQZModelUnit*>(fA.get())),
                    Ref<IQZModelUnit>(static_cast<IQZModelUnit*>(fB.get()))};
  fOwnerScope->Add(static_cast<IQZModelPackage*>(package.get()));
  // The visualisers of a module are in a workflow of their own beside the main one, with their own
  // node and link collections.
  auto viewsOf = [](TQZModelUnit* unit) { return dynamic_cast<TQZModelViews*>(unit->Views()); };
  // The visualisers of a module: "<node> shows <name>", sorted.
  auto shown = [&](TQZModelUnit* unit) {
    // NodeName works for visualisers as well, since they are workflow nodes; the link runs from
    // the node that is shown to the visualiser showing it.
    std::vector<std::string> texts;
    TQZModelViewLinks* links = viewsOf(unit)->ViewLinks();
    for (int32_t i = 0; i < links->GetCount(); ++i)
      texts.push_back(NodeName(links->ViewLinkAt(i)->SourcePort().get()) + " shows " +
                      NodeName(links->ViewLinkAt(i)->TargetPort().get()));
    std::sort(texts.begin(), texts.end());
    return texts;
  };
  TQZModelNode* p = AddNode(FlowOf(fA.get()), "P", kSourceKind);
  TQZModelNode* q = AddNode(FlowOf(fA.get()), "Q", kSourceKind);
  // A visualiser is set up by the same steps as AddNode does for a plain node. The pass kind is
  // taken because a visualiser needs an input to be fed through.
  TQZModelViewNode* table = viewsOf(fA.get())->ViewNodes()->AddViewNode();
  table->SetName("T");
  table->Initialize(fVendors->Vendors.at(kPassKind).get());
  table->SetDisplayName("T");
  table->SetVendorGuid(kPassKind);
  TQZModelViewLink* view = viewsOf(fA.get())->ViewLinks()->AddViewLink();
  view->SetSourcePort(p->ModelOutputPorts()->ModelPortAt(0));
  view->SetTargetPort(table->ModelInputPorts()->ModelPortAt(0));
  // Both are compared after the move, when the objects they were read from are gone.
  const TGUID tableGlobal = table->GetGlobalNodeID(), viewGuid = view->Guid();
  TQZModelReportView* report = reports->ReportViews()->AddReportFor(table);
  ASSERT_TRUE(report);

  // A copy gives the copied node a visualiser of its own; the report stays with the original.
  Utils(fA.get(), fA.get())->CopyItems(Nodes({p}), {}, false);
  // The visualiser was not in the selection: it is copied because the node that feeds it is.
  ASSERT_EQ(viewsOf(fA.get())->ViewNodes()->GetCount(), 2);
  EXPECT_EQ(shown(fA.get()).size(), 2u);
  // New entries are appended, so the copy is at place 1. Identity and name both differ from the
  // original's.
  TQZModelViewNode* tableCopy = viewsOf(fA.get())->ViewNodes()->ViewNodeAt(1);
  EXPECT_NE(tableCopy->GetGlobalNodeID(), tableGlobal);
  EXPECT_NE(tableCopy->Name(), "T");
  // Deleting the copied node deletes the visualiser it feeds.
  std::vector<Ref<IQZModelNode>> copies;
  // The copy's name is not known, so it is found as the one node that is neither p nor q.
  for (int32_t i = 0; i < FlowOf(fA.get())->ModelNodes()->GetCount(); ++i)
    if (TQZModelNode* node = FlowOf(fA.get())->ModelNodes()->ModelNodeAt(i); node != p && node != q)
      copies.emplace_back(NodeOf(node));
  ASSERT_EQ(copies.size(), 1u);
  // Brings the module back to one visualiser before the move. That the report is still there
  // afterwards shows that it was never tied to the copy.
  FlowOf(fA.get())->DeleteItems(copies, {}, false, false);
  ASSERT_EQ(viewsOf(fA.get())->ViewNodes()->GetCount(), 1);
  ASSERT_EQ(reports->ReportViews()->GetCount(), 1);

  // A move takes it along under its identity, and the report shows it there.
  Ref<IQZModelWorkflowItems> items = Utils(fA.get(), fB.get())->MoveItems(Nodes({p}), {}, true);
  // Only the selected node is answered; the visualiser that went along is not listed.
  EXPECT_EQ(Names(NodesOf(items.get())), (std::vector<std::string>{"P"}));
  EXPECT_TRUE(shown(fA.get()).empty());
  EXPECT_EQ(viewsOf(fA.get())->ViewNodes()->GetCount(), 0);
  EXPECT_EQ(shown(fB.get()), (std::vector<std::string>{"P shows T"}));
  TQZModelViewNode* moved = viewsOf(fB.get())->ViewNodes()->ViewNodeAt(0);
  EXPECT_EQ(moved->GetGlobalNodeID(), tableGlobal);
  EXPECT_EQ(viewsOf(fB.get())->ViewLinks()->ViewLinkAt(0)->Guid(), viewGuid);
  ASSERT_EQ(reports->ReportViews()->GetCount(), 1) << "the report was kept";
  // Identity of the object and not just of its GUID: the report has to show the visualiser that
  // now stands in fB and must not keep hold of the deleted one.
  EXPECT_EQ(reports->ReportViews()->ReportViewItem(0)->get_ViewNode().get(),
            static_cast<IQZModelViewNode*>(moved));
  // The notifications of the source's visualisers may be held back during the move, so that the
  // report is not dropped when its visualiser is deleted. They must be on again afterwards.
  EXPECT_FALSE(viewsOf(fA.get())->ViewNodes()->Suspended())
      << "the source's visualisers talk again";
  // On the way out the link goes first, then the visualiser, then the node; on the way in the
  // order is reversed, so at no moment does a link stand without its ends.
  EXPECT_EQ(gCaptures,
            (std::vector<std::string>{"delete link link", "delete view T", "delete node P",
                                      "add node P", "add view T", "add link link"}));
  // The reverse of the preparation: out of the scope first, then freed, and the package is emptied
  // so that it does not keep the modules referenced.
  fOwnerScope->RemoveWeak(static_cast<IQZModelReports*>(reports.get()));
  reports.reset();
  fOwnerScope->Remove(static_cast<IQZModelPackage*>(package.get()));
  package->Units.clear();
}

// Source and target are the same module, so the move has nothing to do: it answers the selected
// node itself, not a new one, and leaves no undo point although one was asked for.
TEST_F(ModelItemsCopying, AMoveWithinOneModuleChangesNothing) {
  TQZModelNode* p = AddNode(FlowOf(fA.get()), "P", kPassKind);
  const std::string before = Saved(fA.get());
  Ref<IQZModelWorkflowItems> items = Utils(fA.get(), fA.get())->MoveItems(Nodes({p}), {}, true);
  ASSERT_EQ(NodesOf(items.get()).size(), 1u);
  EXPECT_TRUE(SameInstance(NodesOf(items.get())[0].get(), NodeOf(p)));
  EXPECT_EQ(Saved(fA.get()), before);
  EXPECT_TRUE(UndoPoints().empty());
  // The selection is still checked, even though the move would change nothing.
  EXPECT_EQ(ErrorOf([&] { Utils(fA.get(), fA.get())->MoveItems(Nodes({nullptr}), {}, false); }),
            "One or several source nodes have been deleted or moved");
}

TEST_F(ModelItemsCopying, AFailedMoveIsMovedBackAndMayBeRepeatedOnceByForce) {
  TQZModelNode* s = AddNode(FlowOf(fA.get()), "S", kSourceKind);
  TQZModelNode* p = AddNode(FlowOf(fA.get()), "P", kPassKind);
  TQZModelNode* f = AddNode(FlowOf(fA.get()), "F", kFailingKind);
  Link(FlowOf(fA.get()), s, p);
  // F exists and works in A; only its copy in B will refuse to load. P comes before F in the
  // selection, so P has already been made in B when the failure occurs.
  TFailingComponent::Fail = true;
  // Kept in a variable for the whole test: whether the move may be repeated, and with what
  // selection, is remembered by this object.
  Ref<IQZModelItemsCopyUtils> utils = Utils(fA.get(), fB.get());
  const std::string failure =
      "Failed to create the node copy with the following name: \"F\" and GUID: " +
      GuidToString(f->Guid());
  std::string inner;
  // Caught by hand because two levels matter: the outer exception says that the operation was
  // cancelled, the inner one why.
  try {
    utils->MoveItems(Nodes({p, f}), {}, false);
    ADD_FAILURE() << "the move passed";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Operation canceled");
    ASSERT_TRUE(e.InnerException());
    inner = e.InnerException()->what();
  }
  EXPECT_EQ(inner, failure);
  // Everything is back, the crossing link too.
  EXPECT_EQ(NodeNames(FlowOf(fA.get())), (std::vector<std::string>{"F", "P", "S"}));
  // S>P does not go along with a successful move, but moving back has to restore the module as it
  // was, so the link to a node outside the selection returns too.
  EXPECT_EQ(LinkTexts(FlowOf(fA.get())), (std::vector<std::string>{"S>P"}));
  EXPECT_TRUE(NodeNames(FlowOf(fB.get())).empty());
  // Only a failed move opens the way for a repeat; a fresh utilities object refuses one.
  EXPECT_TRUE(utils->get_AllowRepeat());

  // The forced repeat moves what can be moved and hands the failure to the caller's block.
  std::vector<std::string> queued = testing::QueuedMessages([&] { utils->ForceRepeatMoveItems(); });
  // The repeat needs no selection, as it uses that of the failed move. F fails again with the same
  // message, but this time the failure is queued and P stays moved.
  EXPECT_EQ(queued, (std::vector<std::string>{failure}));
  // The permission is used up by the repeat, even though F failed again; the next call is refused.
  EXPECT_FALSE(utils->get_AllowRepeat());
  EXPECT_EQ(NodeNames(FlowOf(fB.get())), (std::vector<std::string>{"P"}));
  EXPECT_EQ(NodeNames(FlowOf(fA.get())), (std::vector<std::string>{"F", "S"}))
      << "a node whose copy failed stays where it was";
  EXPECT_EQ(ErrorOf([&] { utils->ForceRepeatMoveItems(); }),
            "Repeated forced move operation is forbidden");
}

// The forced repeat moves into the same target again: its copies are made while the same
// update brackets are open as in the first move (the target's, not the source's).
TEST_F(ModelItemsCopying, TheForcedRepeatBracketsTheTargetOfTheMove) {
  TQZModelNode* p = AddNode(FlowOf(fA.get()), "P", kPassKind);
  TQZModelNode* f = AddNode(FlowOf(fA.get()), "F", kFailingKind);
  TFailingComponent::Fail = true;
  // The update counts of A's and B's node collections whenever F's copy loads.
  std::vector<std::pair<int32_t, int32_t>> brackets;
  // Runs inside the loading of F's copy, that is, in the middle of the operation, where the two
  // update counts show which node collections are being changed in a bracket at that moment.
  TFailingComponent::OnLoad = [&] {
    brackets.emplace_back(FlowOf(fA.get())->ModelNodes()->UpdateCount(),
                          FlowOf(fB.get())->ModelNodes()->UpdateCount());
  };
  Ref<IQZModelItemsCopyUtils> utils = Utils(fA.get(), fB.get());
  // The error itself is not the subject here; the failing load is needed so that there is a move
  // to repeat.
  EXPECT_EQ(ErrorOf([&] { utils->MoveItems(Nodes({p, f}), {}, false); }), "Operation canceled");
  // F's configuration is loaded once in the whole failed move, the move back included, because F
  // never left A.
  ASSERT_EQ(brackets.size(), 1u);
  const std::pair<int32_t, int32_t> moved = brackets[0];
  EXPECT_GT(moved.second, 0) << "the target's nodes are in their bracket";
  brackets.clear();
  // The same load again, now by the repeat. If the repeat opened the brackets of the source
  // module, the pair would differ from the first one.
  testing::QueuedMessages([&] { utils->ForceRepeatMoveItems(); });
  // The hook refers to the local vector, so it is cleared before the vector goes.
  TFailingComponent::OnLoad = nullptr;
  ASSERT_EQ(brackets.size(), 1u);
  EXPECT_EQ(brackets[0], moved) << "the repeat";
  EXPECT_EQ(NodeNames(FlowOf(fB.get())), (std::vector<std::string>{"P"}));
}

TEST_F(ModelItemsCopying, AMoveThatCannotBeMovedBackReportsBothFailures) {
  TQZModelNode* g = AddNode(FlowOf(fA.get()), "G", kFailingKind);
  TQZModelNode* f = AddNode(FlowOf(fA.get()), "F", kFailingKind);
  // The GUIDs are put into text beforehand, as both nodes may be gone or made anew when the
  // messages are compared.
  const std::string gGuid = GuidToString(g->Guid()), fGuid = GuidToString(f->Guid());
  // G is made in B, F is not, and G cannot be made again in A.
  TFailingComponent::LoadsAllowed = 1;
  // With one load allowed, G's copy in B takes it, F's copy is the second load and fails, and so
  // the move is taken back; making G again in A is the third load and fails as well.
  Ref<IQZModelItemsCopyUtils> utils = Utils(fA.get(), fB.get());
  std::string message;
  std::vector<std::string> messages;
  try {
    utils->MoveItems(Nodes({g, f}), {}, false);
  } catch (const Exception& e) {
    message = e.Message();
    // Flattens the exception and what is nested in it into one list, so that the order of the
    // causes can be compared as a whole.
    testing::AppendErrorItems(e, messages);
  }
  EXPECT_EQ(message, "Operation canceled");
  // The reason for the cancelled move comes first with its own causes, then the failure of the
  // move back with its causes. Neither hides the other.
  EXPECT_EQ(messages,
            (std::vector<std::string>{
                "Failed to create the node copy with the following name: \"F\" and GUID: " + fGuid,
                "\"F\" node component is malfunctioning", "the component refuses to load",
                "Failed to move the nodes back",
                "Failed to create the node copy with the following name: \"G\" and GUID: " + gGuid,
                "\"G\" node component is malfunctioning", "the component refuses to load"}));
  // G could not be made in A, so its copy in B was kept: the node is in one of the two modules and
  // is not lost.
  EXPECT_EQ(NodeNames(FlowOf(fB.get())), (std::vector<std::string>{"G"})) << "G is still in B";
  EXPECT_EQ(NodeNames(FlowOf(fA.get())), (std::vector<std::string>{"F"}));
}

TEST_F(ModelItemsCopying, AFailedMoveLeavesNoUndoPointAndItsRepeatRecordsOnlyWhatWent) {
  TQZModelNode* s = AddNode(FlowOf(fA.get()), "S", kSourceKind);
  TQZModelNode* p = AddNode(FlowOf(fA.get()), "P", kPassKind);
  TQZModelNode* f = AddNode(FlowOf(fA.get()), "F", kFailingKind);
  Link(FlowOf(fA.get()), s, p);
  TFailingComponent::Fail = true;
  Ref<IQZModelItemsCopyUtils> utils = Utils(fA.get(), fB.get());
  // Asked for with an undo point this time. Since everything was moved back, the point is dropped
  // with the move.
  EXPECT_EQ(ErrorOf([&] { utils->MoveItems(Nodes({p, f}), {}, true); }), "Operation canceled");
  EXPECT_EQ(NodeNames(FlowOf(fA.get())), (std::vector<std::string>{"F", "P", "S"}));
  EXPECT_TRUE(UndoPoints().empty()) << "a rolled-back move leaves nothing to undo";

  // The repeat records the deletion of the node that went, not of the one that stayed.
  gCaptures.clear();
  // The repeat takes the wish for an undo point over from the first call, as the next lines show.
  testing::QueuedMessages([&] { utils->ForceRepeatMoveItems(); });
  EXPECT_EQ(NodeNames(FlowOf(fA.get())), (std::vector<std::string>{"F", "S"}));
  // Three entries: the crossing link and P deleted in A, P added in B. Nothing is recorded for F,
  // which never left.
  EXPECT_EQ(UndoPoints(), (std::vector<std::string>{"Nodes Moved (3)"}));
  EXPECT_EQ(gCaptures,
            (std::vector<std::string>{"delete link link", "delete node P", "add node P"}));
}

TEST_F(ModelItemsCopying, ANodeRenamedInTheTargetGetsItsNameBackWhenTheMoveIsRolledBack) {
  TQZModelNode* p = AddNode(FlowOf(fA.get()), "P", kPassKind);
  TQZModelNode* f = AddNode(FlowOf(fA.get()), "F", kFailingKind);
  // Takes the name P in the target, so the moved node has to be renamed there before the move
  // fails on F.
  AddNode(FlowOf(fB.get()), "P", kPassKind);
  const TGUID pGuid = p->Guid(), pGlobal = p->GetGlobalNodeID();
  TFailingComponent::Fail = true;
  Ref<IQZModelItemsCopyUtils> utils = Utils(fA.get(), fB.get());
  EXPECT_EQ(ErrorOf([&] { utils->MoveItems(Nodes({p, f}), {}, false); }), "Operation canceled");
  EXPECT_EQ(NodeNames(FlowOf(fA.get())), (std::vector<std::string>{"F", "P"}));
  // Looked up by the old name: the name the node had to take in B must not come back with it.
  TQZModelNode* back = ModelNodeObject(FlowOf(fA.get())->ModelNodes()->ModelNodeByName("P").get());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Guid(), pGuid);
  EXPECT_EQ(back->GetGlobalNodeID(), pGlobal);
  // Only the node that belonged to B from the start.
  EXPECT_EQ(NodeNames(FlowOf(fB.get())), (std::vector<std::string>{"P"}));

  // The forced repeat renames it in the target again, and keeps its identity.
  testing::QueuedMessages([&] { utils->ForceRepeatMoveItems(); });
  EXPECT_EQ(NodeNames(FlowOf(fA.get())), (std::vector<std::string>{"F"}));
  // B's own P at place 0, the moved node appended at place 1.
  ASSERT_EQ(FlowOf(fB.get())->ModelNodes()->GetCount(), 2);
  TQZModelNode* moved = FlowOf(fB.get())->ModelNodes()->ModelNodeAt(1);
  EXPECT_NE(moved->Name(), "P");
  EXPECT_EQ(moved->GetGlobalNodeID(), pGlobal);
}

TEST_F(ModelItemsCopying, AMovedNodeWhoseNameIsTakenInTheTargetKeepsItsIdentity) {
  TQZModelNode* p = AddNode(FlowOf(fA.get()), "P", kPassKind);
  // With a random GUID the node's GUID is not the one that belongs to the name "P". Only so can
  // the test tell a kept GUID from one computed anew from a name.
  ASSERT_TRUE(p->SetGuidAndName(NewRandomGuid(), "P"));
  AddNode(FlowOf(fB.get()), "P", kPassKind);
  const TGUID pGuid = p->Guid(), pGlobal = p->GetGlobalNodeID();
  Ref<IQZModelWorkflowItems> items = Utils(fA.get(), fB.get())->MoveItems(Nodes({p}), {}, false);
  ASSERT_EQ(NodesOf(items.get()).size(), 1u);
  TQZModelNode* moved = ModelNodeObject(NodesOf(items.get())[0].get());
  // The name gives way and the identity stays: both GUIDs below are those of the source, so
  // whatever refers to the node by GUID still finds it.
  EXPECT_NE(moved->Name(), "P");
  EXPECT_EQ(moved->Guid(), pGuid);
  EXPECT_EQ(moved->GetGlobalNodeID(), pGlobal);
  // A copy is a node of its own: it takes the GUID of its new name.
  TQZModelNode* q = AddNode(FlowOf(fA.get()), "Q", kPassKind);
  // The same starting point for the copy as for the move above, so the two results can be set side
  // by side.
  ASSERT_TRUE(q->SetGuidAndName(NewRandomGuid(), "Q"));
  AddNode(FlowOf(fB.get()), "Q", kPassKind);
  Ref<IQZModelWorkflowItems> copies = Utils(fA.get(), fB.get())->CopyItems(Nodes({q}), {}, false);
  ASSERT_EQ(NodesOf(copies.get()).size(), 1u);
  TQZModelNode* copy = ModelNodeObject(NodesOf(copies.get())[0].get());
  EXPECT_NE(copy->Name(), "Q");
  // GuidFromKey gives the GUID that belongs to a name. The copy was renamed, so its GUID follows
  // the new name and neither the source's GUID nor a random one is used.
  EXPECT_EQ(copy->Guid(), copy->GuidFromKey(copy->Name()));
}

TEST_F(ModelItemsCopying,
       AForcedMoveCallsItsAfterLoadStepOnceAndTakesAnEmptySelectionWithAllVendors) {
  TQZModelNode* p = AddNode(FlowOf(fA.get()), "P", kPassKind);
  TQZModelNode* q = AddNode(FlowOf(fA.get()), "Q", kPassKind);
  Link(FlowOf(fA.get()), p, q);
  // Passed as the last argument of the forced move and expected to be called after the nodes have
  // been loaded in the target.
  Ref<TCountingNotify> afterLoad = Make<TCountingNotify>();
  Utils(fA.get(), fB.get())
      ->ForceMoveItems(Nodes({p, q}), {}, false, false,
                       static_cast<IQZNotifyDelegate*>(afterLoad.get()));
  // One call for the whole move and not one for each of the two nodes.
  EXPECT_EQ(afterLoad->Calls, 1);
  EXPECT_EQ(NodeNames(FlowOf(fB.get())), (std::vector<std::string>{"P", "Q"}));

  // Nothing selected but every vendor to go: not refused, nothing moves.
  Ref<TCountingNotify> second = Make<TCountingNotify>();
  Ref<IQZModelWorkflowItems> items;
  // The direction is turned round here: B is the source now. The fourth argument, all vendors, is
  // what makes the empty selection acceptable.
  EXPECT_EQ(ErrorOf([&] {
              items = Utils(fB.get(), fA.get())
                          ->ForceMoveItems({}, {}, false, true,
                                           static_cast<IQZNotifyDelegate*>(second.get()));
            }),
            testing::kNoError);
  EXPECT_TRUE(NodesOf(items.get()).empty());
  EXPECT_EQ(NodeNames(FlowOf(fB.get())), (std::vector<std::string>{"P", "Q"}));
  // The step is called even though no node went, so a caller may rely on it to finish its own
  // work.
  EXPECT_EQ(second->Calls, 1);
  // Without all vendors an empty selection is refused.
  EXPECT_EQ(
      ErrorOf([&] { Utils(fB.get(), fA.get())->ForceMoveItems({}, {}, false, false, nullptr); }),
      "Set of nodes and annotations not specified");
}

TEST_F(ModelItemsCopying, AForcedMoveDeletesASourceOnlyOnceItsCopyLoaded) {
  TQZModelNode* f = AddNode(FlowOf(fA.get()), "F", kFailingKind);
  TQZModelNode* p = AddNode(FlowOf(fA.get()), "P", kPassKind);
  Link(FlowOf(fA.get()), f, p);
  TFailingComponent::Fail = true;
  // The forced move does not take back what went well: F's failure is queued, P is moved, and the
  // link between them is lost because its ends are in different modules now.
  std::vector<std::string> queued = testing::QueuedMessages([&] {
    Utils(fA.get(), fB.get())->ForceMoveItems(Nodes({f, p}), {}, false, false, nullptr);
  });
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_NE(queued[0].find("\"F\""), std::string::npos) << queued[0];
  // F's source was kept because its copy did not load. Deleting the sources first would have lost
  // the node.
  EXPECT_EQ(NodeNames(FlowOf(fA.get())), (std::vector<std::string>{"F"}));
  EXPECT_EQ(NodeNames(FlowOf(fB.get())), (std::vector<std::string>{"P"}));
  // The old pointer is still good here for that same reason: the object was never deleted.
  EXPECT_EQ(f->Status(), mnsInactive) << "the source is intact";
}

TEST_F(ModelItemsCopying, ACopiedSupernodesInnerNodesKeepTheirGuidsAndGetNewGlobalIdentities) {
  TQZModelNode* super =
      AddNode(FlowOf(fA.get()), "S", RegisteredKind(IQZModelGenericComponentVendor::IID).get());
  // A supernode's component holds a module of its own; this is that module's workflow, in which
  // nodes are added as in any other.
  TQZModelWorkFlow* inside = SupernodeInnerWorkFlow(NodeOf(super));
  ASSERT_TRUE(inside);
  TQZModelNode* x = AddNode(inside, "X", kSourceKind);
  // A supernode inside the supernode, so that the copying is checked through two levels.
  TQZModelNode* nested =
      AddNode(inside, "N", RegisteredKind(IQZModelGenericComponentVendor::IID).get());
  TQZModelNode* z = AddNode(SupernodeInnerWorkFlow(NodeOf(nested)), "Z", kSourceKind);
  TQZModelNode* y = AddNode(inside, "Y", kPassKind);
  Link(inside, x, y);
  const std::vector<TQZModelNode*> sources{x, nested, z, y};
  // Into another module first and then within the same one, where the sources' own GUIDs and
  // global identities are still in use next to the copies.
  for (TQZModelUnit* to : {fB.get(), fA.get()}) {
    SCOPED_TRACE(to == fA.get() ? "within the module" : "into another module");
    Ref<IQZModelWorkflowItems> items = Utils(fA.get(), to)->CopyItems(Nodes({super}), {}, false);
    ASSERT_EQ(NodesOf(items.get()).size(), 1u);
    TQZModelNode* copy = ModelNodeObject(NodesOf(items.get())[0].get());
    TQZModelWorkFlow* copyInside = SupernodeInnerWorkFlow(NodeOf(copy));
    ASSERT_TRUE(copyInside);
    // Found by the source's GUID: inside a copied supernode the GUIDs are kept, as the inner
    // workflow is a new one where they are free.
    TQZModelNode* copyNested =
        dynamic_cast<TQZModelNode*>(copyInside->FindNodeByGuid(nested->Guid()));
    ASSERT_TRUE(copyNested);
    // Starts with the identity of the supernode's copy, so the size checked below also covers the
    // outermost node.
    std::set<TGUID> identities{copy->GetGlobalNodeID()};
    for (TQZModelNode* source : sources) {
      SCOPED_TRACE(source->Name());
      // Z lives one level deeper, in the copy of the nested supernode; the other three are
      // directly inside the copied one.
      TQZModelWorkFlow* flow =
          source == z ? SupernodeInnerWorkFlow(NodeOf(copyNested)) : copyInside;
      TQZModelNode* found = dynamic_cast<TQZModelNode*>(flow->FindNodeByGuid(source->Guid()));
      ASSERT_TRUE(found);
      // The GUID is the same as the source's, but the global identity has to be new, or two nodes
      // in one program would answer to it.
      EXPECT_NE(found->GetGlobalNodeID(), source->GetGlobalNodeID());
      identities.insert(found->GetGlobalNodeID());
    }
    // Four inner nodes and the supernode: five different identities.
    EXPECT_EQ(identities.size(), sources.size() + 1) << "every identity its own";
    EXPECT_EQ(LinkTexts(copyInside), (std::vector<std::string>{"X>Y"}));
  }
}

TEST_F(ModelItemsCopying, AMovedSupernodeKeepsItsInnerNodesAndCannotMoveInsideItself) {
  TQZModelNode* super =
      AddNode(FlowOf(fA.get()), "S", RegisteredKind(IQZModelGenericComponentVendor::IID).get());
  TQZModelGenericComponent* component =
      dynamic_cast<TQZModelGenericComponent*>(super->GetComponent().get());
  ASSERT_TRUE(component);
  TQZModelWorkFlow* inside = component->InnerWorkFlow();
  TQZModelNode* x = AddNode(inside, "X", kSourceKind);
  TQZModelNode* y = AddNode(inside, "Y", kPassKind);
  Link(inside, x, y);
  // One inner node is checked by its GUID, the other by its global identity; a move has to keep
  // both.
  const TGUID xGuid = x->Guid(), yGlobal = y->GetGlobalNodeID();

  // Into its own inner module: refused before anything changes.
  const std::string before = Saved(fA.get());
  // The target is the workflow inside S while S itself is selected: carried out, the move would
  // delete the source together with its target.
  Ref<IQZModelItemsCopyUtils> intoItself =
      inside->GetModelItemsCopyUtils(static_cast<IQZModelWorkFlow*>(FlowOf(fA.get())));
  // Refused by a check before the first change, so the error is the plain message without
  // "Operation canceled", and no move back is needed.
  EXPECT_EQ(ErrorOf([&] { intoItself->MoveItems(Nodes({super}), {}, false); }),
            "Failed to move \"S\" node inside itself");
  EXPECT_EQ(Saved(fA.get()), before);

  Ref<IQZModelWorkflowItems> items =
      Utils(fA.get(), fB.get())->MoveItems(Nodes({super}), {}, false);
  ASSERT_EQ(NodesOf(items.get()).size(), 1u);
  TQZModelNode* moved = ModelNodeObject(NodesOf(items.get())[0].get());
  auto* movedComponent = dynamic_cast<TQZModelGenericComponent*>(moved->GetComponent().get());
  ASSERT_TRUE(movedComponent);
  TQZModelWorkFlow* movedInside = movedComponent->InnerWorkFlow();
  TQZWorkFlowNode* movedX = movedInside->FindNodeByGuid(xGuid);
  ASSERT_TRUE(movedX);
  // Unlike a copy, a move keeps the global identities of the inner nodes as well, since there is
  // still just one node of each.
  EXPECT_EQ(movedInside->ModelNodes()->ModelNodeByName("Y")->get_GlobalNodeID(), yGlobal);
  EXPECT_EQ(LinkTexts(movedInside), (std::vector<std::string>{"X>Y"}));
  EXPECT_TRUE(NodeNames(FlowOf(fA.get())).empty());
}

// ---------------------------------------------------------------------------------------
// Composing and expanding

class Composing : public ModelItemsCopying {
 protected:
  // Source → P (a1 = a + 1) → Sum1; Source → Q → Sum2.
  void BuildFork() {
    // Both branches read the same source output, so composing P and Q needs one shared input,
    // while their two results need an output each.
    fSource = AddDataSource(FlowOf(fA.get()), "Source");
    fP = AddNode(FlowOf(fA.get()), "P", fPlusKind);
    fQ = AddNode(FlowOf(fA.get()), "Q", fPlusKind);
    fSum1 = AddNode(FlowOf(fA.get()), "Sum1", fSumKind);
    fSum2 = AddNode(FlowOf(fA.get()), "Sum2", fSumKind);
    Link(FlowOf(fA.get()), fSource, fP);
    Link(FlowOf(fA.get()), fSource, fQ);
    Link(FlowOf(fA.get()), fP, fSum1);
    Link(FlowOf(fA.get()), fQ, fSum2);
  }
  void Run() {
    {
      // Cleared first, so that a sum found afterwards comes from this run; a node that did not run
      // gives -1.
      std::lock_guard lock(gSumLock);
      gSums.clear();
    }
    for (int32_t i = 0; i < FlowOf(fA.get())->ModelNodes()->GetCount(); ++i)
      FlowOf(fA.get())->ModelNodes()->ModelNodeAt(i)->Deactivate(namSynchronous);
    // Every node was deactivated above, so that all of them compute again and do not show the
    // results of an earlier run. Both steps are synchronous: when Run returns, the sums are there.
    FlowOf(fA.get())->ActivateAll(pmExecute, namSynchronous);
  }
  // Null for a node that is not a supernode and for one whose object is gone, so callers can use
  // it as a test as well as an access.
  static TQZModelGenericComponent* SupernodeOf(IQZModelNode* node) {
    TQZModelNode* object = ModelNodeObject(node);
    return object ? dynamic_cast<TQZModelGenericComponent*>(object->GetComponent().get()) : nullptr;
  }
  // The display names of the supernode's inputs in their order, which for composed supernodes are
  // generated names.
  static std::vector<std::string> InputNames(TQZModelGenericComponent* c) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < c->Inputs()->GetCount(); ++i)
      names.push_back(c->Inputs()->GenericItemAt(i)->GetDisplayName());
    return names;
  }
  // Pointers into fA as BuildFork made it. Composing moves nodes, which deletes the originals, so
  // fP and fQ are dead after a composition that included them and the tests look the nodes up by
  // name.
  TQZModelNode* fSource = nullptr;
  TQZModelNode* fP = nullptr;
  TQZModelNode* fQ = nullptr;
  TQZModelNode* fSum1 = nullptr;
  TQZModelNode* fSum2 = nullptr;
};

TEST_F(Composing, ComposedNodesGiveTheSameOutputsAndExpandingRestoresTheDirectLinks) {
  BuildFork();
  // The reference run on the plain graph. Each branch adds 1 to a = 1, 2, 3, so both sums are 9;
  // the same numbers are expected after every change of the structure.
  Run();
  EXPECT_EQ(SumOf("Sum1"), 2 + 3 + 4);
  EXPECT_EQ(SumOf("Sum2"), 2 + 3 + 4);
  const TGUID pGlobal = fP->GetGlobalNodeID();

  // The third argument asks for an undo point, as with the copy utilities.
  Ref<IQZModelNode> s = FlowOf(fA.get())->ComposeGenericModel(Nodes({fP, fQ}), {}, false);
  ASSERT_TRUE(s);
  TQZModelGenericComponent* c = SupernodeOf(s.get());
  ASSERT_TRUE(c);
  // One input for the one outer source, two outputs (one per inner source).
  EXPECT_EQ(c->Inputs()->GetCount(), 1);
  EXPECT_EQ(c->Outputs()->GetCount(), 2);
  TQZModelWorkFlow* inner = c->InnerWorkFlow();
  EXPECT_EQ(NodeNames(inner), (std::vector<std::string>{"P", "Q"}));
  // The nodes inside are the moved ones and not copies: P kept its global identity.
  EXPECT_EQ(inner->ModelNodes()->ModelNodeByName("P")->get_GlobalNodeID(), pGlobal);
  // The supernode's name is generated, so the expected lists below are put together from what it
  // turned out to be.
  const std::string sName = ModelNodeObject(s.get())->Name();
  EXPECT_EQ(NodeNames(FlowOf(fA.get())),
            (std::vector<std::string>{"Source", "Sum1", "Sum2", sName}));
  EXPECT_EQ(LinkTexts(FlowOf(fA.get())),
            (std::vector<std::string>{"Source>" + sName, sName + ">Sum1", sName + ">Sum2"}));
  Run();
  EXPECT_EQ(SumOf("Sum1"), 2 + 3 + 4);
  EXPECT_EQ(SumOf("Sum2"), 2 + 3 + 4);

  // Stored and loaded again, the composed module gives the same outputs.
  for (const testing::TStoredForm& form : testing::kStoredForms) {
    // Each stored form is saved, loaded into a new module and saved again. The second save has to
    // equal the first, so loading neither loses nor adds anything.
    SCOPED_TRACE(form.Name);
    const std::string bytes =
        testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fA.get()), form.Binary);
    // A third module beside fA and fB, freed at the end of each pass.
    Owned<TQZModelUnit> loaded(NewUnit());
    testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(loaded.get()),
                             TQZModelUnit::PublishedSchemeType().get(), bytes, form.Binary);
    EXPECT_EQ(testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(loaded.get()), form.Binary),
              bytes);
    TQZModelNode* source =
        ModelNodeObject(loaded->WorkFlow()->ModelNodes()->FindModelNodeByName("Source").get());
    ASSERT_TRUE(source);
    // The input table is not stored with the module, so the loaded source node has to be given it
    // before the run.
    source->GetComponent()
        ->get_OutputSockets()
        ->SocketItemAt(0)
        ->get_Socket()
        .As<IQZModelComponentSocketCouplerSlot>()
        ->set_Input(static_cast<IQZDataSource*>(fTable.get()));
    {
      std::lock_guard lock(gSumLock);
      gSums.clear();
    }
    // Run() works on fA only, so the loaded module is activated directly. Its nodes have not run
    // yet and need no deactivation.
    loaded->WorkFlow()->ActivateAll(pmExecute, namSynchronous);
    EXPECT_EQ(SumOf("Sum1"), 2 + 3 + 4);
    EXPECT_EQ(SumOf("Sum2"), 2 + 3 + 4);
  }

  // Expanded: the nodes are back with one direct link per inner continuation.
  Ref<IQZModelWorkflowItems> items = FlowOf(fA.get())->ExplodeGenericModel(s.get(), false);
  // The nodes that came out, in their order inside; the supernode is deleted and does not appear.
  EXPECT_EQ(Names(NodesOf(items.get())), (std::vector<std::string>{"P", "Q"}));
  EXPECT_EQ(NodeNames(FlowOf(fA.get())),
            (std::vector<std::string>{"P", "Q", "Source", "Sum1", "Sum2"}));
  EXPECT_EQ(LinkTexts(FlowOf(fA.get())),
            (std::vector<std::string>{"P>Sum1", "Q>Sum2", "Source>P", "Source>Q"}));
  // One more run on the expanded graph: the links may look right and still feed the wrong ports,
  // which only the computed sums would show.
  Run();
  EXPECT_EQ(SumOf("Sum1"), 2 + 3 + 4);
  EXPECT_EQ(SumOf("Sum2"), 2 + 3 + 4);
}

// Composing holds the new supernode's configuration lock from before the selection's links are
// read until its ports and all the links stand; expanding holds the supernode's delete lock (and
// with it the nodes below it) from before its paths are read until the direct links stand, also
// while the supernode itself is deleted.
TEST_F(Composing, TheSupernodeIsLockedFromTheFirstLookAtTheLinksUntilTheyStand) {
  BuildFork();
  TQZModelWorkFlow* flow = FlowOf(fA.get());
  // Looked up anew at each moment, because during the composition the supernode appears and during
  // the expansion it disappears while the handlers run.
  auto supernode = [&]() -> TQZModelNode* {
    for (int32_t i = 0; i < flow->ModelNodes()->GetCount(); ++i)
      if (SupernodeOf(NodeOf(flow->ModelNodes()->ModelNodeAt(i))))
        return flow->ModelNodes()->ModelNodeAt(i);
    return nullptr;
  };
  // What one moment of the operation saw: the lock kinds of the supernode (while it stands) and
  // of Sum1 below it, and how many links the outer workflow held.
  struct TSeen {
    bool Deleting = false;
    bool Supernode = false;
    TQZModelLockKinds SupernodeKinds{};
    TQZModelLockKinds SumKinds{};
    int32_t Links = 0;
  };
  std::vector<TSeen> seen;
  // Called from inside the operation through two handlers of the workflow. It records the state
  // and checks nothing, so the conditions can be stated afterwards over the whole course of
  // events.
  auto look = [&](bool deleting) {
    TSeen now{deleting};
    TQZModelNode* s = supernode();
    // False when there is no supernode yet (or no longer) and also when it has no locks; the kinds
    // then stay empty.
    now.Supernode = s && s->GetLockKinds(now.SupernodeKinds);
    if (!fSum1->GetLockKinds(now.SumKinds)) now.SumKinds = {};
    // The number of outer links marks the progress of the operation: with three after composing
    // and four after expanding, all of them stand.
    now.Links = flow->ModelLinks()->GetCount();
    seen.push_back(now);
  };
  // The handlers that were set before are kept and called from the new ones, so the module goes on
  // working as usual, and they are put back at the end because the new ones capture locals.
  const std::function<void(TQZModelWorkFlow*)> change = fA->NodeChangeHandler;
  fA->NodeChangeHandler = [&](TQZModelWorkFlow* f) {
    look(false);
    if (change) change(f);
  };
  const std::function<void()> deleting = flow->DeleteBeginHandler;
  flow->DeleteBeginHandler = [&] {
    look(true);
    if (deleting) deleting();
  };
  const TQZModelLockKinds configure = LockKindSet(lkConfigure), remove = LockKindSet(lkDelete);

  Ref<IQZModelNode> s = flow->ComposeGenericModel(Nodes({fP, fQ}), {}, false);
  ASSERT_TRUE(s);
  // At least one look during the work and the last one at its end; without that the loop below
  // would have nothing to check.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_TRUE(seen.front().Deleting) << "the move takes the selection out of the workflow";
  // Source > S, S > Sum1, S > Sum2.
  ASSERT_EQ(flow->ModelLinks()->GetCount(), 3);
  bool lockedWithAllLinks = false;
  // Leaves out the last look, which belongs to the moment after the lock was released and is
  // checked on its own.
  for (size_t i = 0; i + 1 < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(seen[i].Supernode && !(seen[i].SupernodeKinds & configure).IsEmpty())
        << "locked with " << seen[i].Links << " outer links";
    // Remembers whether some look saw all three outer links with the lock still held. That is the
    // point of the test: the lock may not be given up while links are being made.
    lockedWithAllLinks |= seen[i].Links == 3 && !(seen[i].SupernodeKinds & configure).IsEmpty();
  }
  EXPECT_TRUE(lockedWithAllLinks) << "the lock outlives the last link";
  EXPECT_EQ(seen.back().SupernodeKinds, TQZModelLockKinds{})
      << "released when the composition ends";

  seen.clear();
  flow->ExplodeGenericModel(s.get(), false);
  // Lets go of the deleted supernode, so that the reference does not keep the object for the rest
  // of the test.
  s = nullptr;
  // The first deletion seen while the supernode still stands with its locks. The handler hangs on
  // the outer workflow, so nodes leaving the inner one do not trigger it.
  const auto gone = std::find_if(seen.begin(), seen.end(),
                                 [](const TSeen& e) { return e.Deleting && e.Supernode; });
  ASSERT_NE(gone, seen.end()) << "the supernode is deleted";
  for (auto it = seen.begin(); it != gone; ++it)
    EXPECT_NE(it->SupernodeKinds & remove, TQZModelLockKinds{})
        << "locked while its inner nodes move out";
  // The deletion happens under the delete lock itself: it is neither released before nor taken
  // away by the deletion.
  EXPECT_NE(gone->SupernodeKinds & remove, TQZModelLockKinds{}) << "locked while it is deleted";
  // Source > P, Source > Q, P > Sum1, Q > Sum2.
  ASSERT_EQ(flow->ModelLinks()->GetCount(), 4);
  bool heldWithAllLinks = false;
  // From the deletion on there is no supernode to ask, so the lock is followed on Sum1, which lies
  // below it and is held by the same lock.
  for (auto it = gone; it + 1 != seen.end(); ++it) {
    EXPECT_NE(it->SumKinds & remove, TQZModelLockKinds{})
        << "what lay below it, with " << it->Links << " links";
    // True once a look found all four direct links with Sum1 still locked.
    heldWithAllLinks |= it->Links == 4 && !(it->SumKinds & remove).IsEmpty();
  }
  EXPECT_TRUE(heldWithAllLinks) << "the lock outlives the last direct link";
  EXPECT_EQ(seen.back().SumKinds, TQZModelLockKinds{}) << "released when the expansion ends";
  fA->NodeChangeHandler = change;
  flow->DeleteBeginHandler = deleting;
}

// The whole editing round: three nodes composed into a supernode, the module stored and read
// back in each stored form, the supernode expanded again; the outputs are the same after
// every step, and undoing every step gives back the first saved module byte for byte.
TEST_F(Composing, ComposeStoreAndExpandKeepTheOutputsAndUndoingAllGivesTheFirstSave) {
  using C = TQZBackupManagerClass;
  // The recording managers cannot restore anything, so the kinds this test touches get the
  // system's own ones. The module has no vendors, visualisers or connections, and those kinds are
  // left as they are.
  const std::pair<const TGUID*, TQZBackupManagerClass> kinds[] = {
      {&IQZAddNodeBackupManager::IID, C::Of<TQZAddNodeBackupManager>()},
      {&IQZDeleteNodeBackupManager::IID, C::Of<TQZDeleteNodeBackupManager>()},
      {&IQZAddLinkBackupManager::IID, C::Of<TQZAddLinkBackupManager>()},
      {&IQZDeleteLinkBackupManager::IID, C::Of<TQZDeleteLinkBackupManager>()},
      {&IQZAddAnnotationBackupManager::IID, C::Of<TQZAddAnnotationBackupManager>()},
      {&IQZDeleteAnnotationBackupManager::IID, C::Of<TQZDeleteAnnotationBackupManager>()},
  };
  for (const auto& [kind, cls] : kinds) fService->ReplaceManagerClass(*kind, cls);
  auto package = Make<testing::TTestBackupPackage>();
  package->Units = {{NewRandomGuid(), fA.get()}, {NewRandomGuid(), fB.get()}};
  // The system's managers find their module through this package. It is added by hand and has to
  // be taken out again at the end of the test.
  fOwnerScope->Add(static_cast<IQZBackupPackage*>(package.get()));

  // The nodes and links in the order in which an expansion puts them back, so that the
  // saved form after the last undo can be the first one byte for byte.
  fSource = AddDataSource(FlowOf(fA.get()), "Source");
  std::vector<TQZModelNode*> totals, plus;
  for (const char* name : {"Sum1", "Sum2", "Sum3"})
    totals.push_back(AddNode(FlowOf(fA.get()), name, fSumKind));
  for (const char* name : {"P", "Q", "R"})
    plus.push_back(AddNode(FlowOf(fA.get()), name, fPlusKind));
  // All the links from the source come before the links to the sums. The order is part of the
  // saved bytes, so a different order here would make the last comparison fail although nothing is
  // wrong.
  for (TQZModelNode* p : plus) Link(FlowOf(fA.get()), fSource, p);
  for (size_t i = 0; i < plus.size(); ++i) Link(FlowOf(fA.get()), plus[i], totals[i]);
  FlowOf(fA.get())->AnnotationsObject()->AddAnnotation();
  // Runs the module and reads the three sums. A node that did not run gives -1, which never equals
  // the expected 9.
  auto sums = [&] {
    Run();
    return std::vector<int64_t>{SumOf("Sum1"), SumOf("Sum2"), SumOf("Sum3")};
  };
  const std::vector<int64_t> outputs{2 + 3 + 4, 2 + 3 + 4, 2 + 3 + 4};
  ASSERT_EQ(sums(), outputs);
  const std::string first = Saved(fA.get());

  // Composed with an undo point: one supernode input shared by the three, the same outputs.
  Ref<IQZModelNode> s;
  EXPECT_EQ(
      testing::Reported([&] {
        // Composed with an undo point, since the composition is undone at the end. Reported
        // gathers the messages, and an empty list means that nothing was left out.
        s = FlowOf(fA.get())->ComposeGenericModel(Nodes({plus[0], plus[1], plus[2]}), {}, true);
      }),
      std::vector<std::string>{});
  ASSERT_TRUE(s);
  // The supernode is remembered by GUID, because loading the module from bytes in a moment
  // replaces its nodes.
  const TGUID supernodeGuid = s->get_Guid();
  ASSERT_TRUE(SupernodeOf(s.get()));
  EXPECT_EQ(SupernodeOf(s.get())->Inputs()->GetCount(), 1);
  EXPECT_EQ(SupernodeOf(s.get())->Outputs()->GetCount(), 3);
  EXPECT_EQ(sums(), outputs) << "composed";
  const std::string composed = Saved(fA.get());

  // Stored and read back into the same module: the same bytes, the same outputs.
  for (const testing::TStoredForm& form : testing::kStoredForms) {
    SCOPED_TRACE(form.Name);
    const std::string bytes =
        testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fA.get()), form.Binary);
    // Loaded into the module it came from. All earlier node pointers are dead after this, which is
    // why the source is found by name again and given its table anew.
    testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(fA.get()),
                             TQZModelUnit::PublishedSchemeType().get(), bytes, form.Binary);
    EXPECT_EQ(testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fA.get()), form.Binary),
              bytes);
    fSource = ModelNodeObject(FlowOf(fA.get())->ModelNodes()->FindModelNodeByName("Source").get());
    ASSERT_TRUE(fSource);
    fSource->GetComponent()
        ->get_OutputSockets()
        ->SocketItemAt(0)
        ->get_Socket()
        .As<IQZModelComponentSocketCouplerSlot>()
        ->set_Input(static_cast<IQZDataSource*>(fTable.get()));
    EXPECT_EQ(sums(), outputs) << "read back";
  }
  // After both forms have gone through the module it still has the text form it had before.
  EXPECT_EQ(Saved(fA.get()), composed);

  // Expanded with an undo point: the three are back with their direct links.
  s = FlowOf(fA.get())->ModelNodes()->FindModelNodeByGuid(supernodeGuid);
  ASSERT_TRUE(s);
  // The second undo point. The first is the composition; storing and loading made none.
  EXPECT_EQ(testing::Reported([&] { FlowOf(fA.get())->ExplodeGenericModel(s.get(), true); }),
            std::vector<std::string>{});
  s = nullptr;
  EXPECT_EQ(NodeNames(FlowOf(fA.get())),
            (std::vector<std::string>{"P", "Q", "R", "Source", "Sum1", "Sum2", "Sum3"}));
  EXPECT_EQ(
      LinkTexts(FlowOf(fA.get())),
      (std::vector<std::string>{"P>Sum1", "Q>Sum2", "R>Sum3", "Source>P", "Source>Q", "Source>R"}));
  EXPECT_EQ(sums(), outputs) << "expanded";

  // Every step undone: composed again (with new ports, so compared by its nodes and links),
  // then the first module, byte for byte.
  ASSERT_EQ(fService->get_UndoPointsCount(), 2);
  EXPECT_EQ(testing::Reported([&] { fService->UndoBackupHistory(); }), std::vector<std::string>{});
  // Source, three sums and the supernode. Expanded there were seven nodes.
  ASSERT_EQ(FlowOf(fA.get())->ModelNodes()->GetCount(), 5) << "the expansion undone";
  // The restored supernode is the last of the five, having been added after the others.
  const std::string sName = FlowOf(fA.get())->ModelNodes()->ModelNodeAt(4)->Name();
  EXPECT_EQ(LinkTexts(FlowOf(fA.get())),
            (std::vector<std::string>{"Source>" + sName, sName + ">Sum1", sName + ">Sum2",
                                      sName + ">Sum3"}));
  EXPECT_EQ(sums(), outputs) << "composed again";
  EXPECT_EQ(testing::Reported([&] { fService->UndoBackupHistory(); }), std::vector<std::string>{});
  EXPECT_EQ(fService->get_UndoPointsCount(), 0);
  // Two undo steps bring back the very bytes saved before the composition: GUIDs, names and the
  // order of nodes and links included.
  EXPECT_EQ(Saved(fA.get()), first) << "the composition undone";
  EXPECT_EQ(sums(), outputs) << "after every undo";
  fOwnerScope->Remove(static_cast<IQZBackupPackage*>(package.get()));
  package->Dispose();
}

TEST_F(Composing, NodesFedByOneOuterPortShareOneNumberedInput) {
  fSource = AddDataSource(FlowOf(fA.get()), "Source");
  std::vector<TQZModelNode*> plus;
  for (const char* name : {"P1", "P2", "P3"}) {
    plus.push_back(AddNode(FlowOf(fA.get()), name, fPlusKind));
    // All three nodes read the same output port of the source; that is what makes them share an
    // input.
    Link(FlowOf(fA.get()), fSource, plus.back());
  }
  Ref<IQZModelNode> two =
      FlowOf(fA.get())->ComposeGenericModel(Nodes({plus[0], plus[1]}), {}, false);
  // Two of the three nodes are composed, and they get one input between them.
  TQZModelGenericComponent* c = SupernodeOf(two.get());
  ASSERT_TRUE(c);
  Ref<IQZModelInputSocketDefVendor> kind = c->Inputs()->GenericItemAt(0)->SocketDefVendor();
  ASSERT_TRUE(kind);
  // The generated name starts with the caption of the input's kind. It is read from the kind here,
  // so the test does not depend on its wording.
  const std::string caption = kind.As<IQZCaptionInfo>()->get_Caption();
  EXPECT_EQ(InputNames(c), (std::vector<std::string>{caption + " 1"}));
  // Inside, the mirror port feeds both moved nodes.
  TQZModelWorkFlow* inner = c->InnerWorkFlow();
  EXPECT_EQ(LinkTexts(inner), (std::vector<std::string>{"InputNode>P1", "InputNode>P2"}));

  // A node and an existing supernode, both fed by the same source, may be composed together; this
  // call only has to go through.
  Ref<IQZModelNode> three = FlowOf(fA.get())->ComposeGenericModel(
      Nodes({plus[2], ModelNodeObject(two.get())}), {}, false);
  (void)three;
  TQZModelNode* p4 = AddNode(FlowOf(fA.get()), "P4", fPlusKind);
  TQZModelNode* p5 = AddNode(FlowOf(fA.get()), "P5", fPlusKind);
  TQZModelNode* p6 = AddNode(FlowOf(fA.get()), "P6", fPlusKind);
  for (TQZModelNode* node : {p4, p5, p6}) Link(FlowOf(fA.get()), fSource, node);
  Ref<IQZModelNode> triple = FlowOf(fA.get())->ComposeGenericModel(Nodes({p4, p5, p6}), {}, false);
  // For two nodes behind the shared input the name ended in 1, for three it ends in 2; in both
  // cases there is one input only.
  EXPECT_EQ(InputNames(SupernodeOf(triple.get())), (std::vector<std::string>{caption + " 2"}));
}

// A node that starts an outer node has to stay visible from outside once it is inside a supernode,
// and so does the supernode around it. That holds only for service links that really start
// something: one that does not activate, or one made together with the node, leaves both private.
TEST_F(Composing, ANodeStartingAnOuterNodeThroughAServiceLinkMakesItAndTheSupernodeInternal) {
  struct TCase {
    const char* Name;
    bool Activatable, CreateOnInitNode;
    TQZMemberVisibility Expected;
  };
  const TCase cases[] = {
      {"an activatable service link", true, false, mvInternal},
      {"a service link that does not activate", false, false, mvPrivate},
      {"a link made with the node", true, true, mvPrivate},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TQZModelNode* x = AddNode(FlowOf(fA.get()), "X", kSourceKind);
    TQZModelNode* outside = AddNode(FlowOf(fA.get()), "O", kSourceKind);
    auto* link =
        dynamic_cast<TQZModelNodeServiceLink*>(FlowOf(fA.get())->ServiceLinksObject()->AddLink());
    ASSERT_TRUE(link);
    // The link runs from the synchronization output of X, which is composed, to the
    // synchronization input of O, which stays outside.
    link->SetSourcePort(x->SynchronizationOutputPort());
    link->SetTargetPort(static_cast<TQZModelNodeInputPort*>(outside->SynchronizationInputPort()));
    link->SetActivatable(c.Activatable);
    link->SetCreateOnInitNode(c.CreateOnInitNode);
    const TGUID xGuid = x->Guid();
    Ref<IQZModelNode> s = FlowOf(fA.get())->ComposeGenericModel(Nodes({x}), {}, false);
    TQZModelGenericComponent* super = SupernodeOf(s.get());
    ASSERT_TRUE(super);
    // Found by GUID inside the supernode, as the pointer x is dead after the move.
    auto* moved = dynamic_cast<TQZModelNode*>(super->InnerWorkFlow()->FindNodeByGuid(xGuid));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->GetVisibility(), c.Expected);
    EXPECT_EQ(ModelNodeObject(s.get())->GetVisibility(), c.Expected);
    // The cases share one module here, so the supernode and the outer node are removed before the
    // next one starts.
    FlowOf(fA.get())->DeleteItems({s, Ref<IQZModelNode>(NodeOf(outside))}, {}, false, false);
  }
}

TEST_F(Composing, ASynchronizationLinkPassesTheSupernodesSynchronizationPorts) {
  BuildFork();
  // Sum2 runs after Sum1 (an execution-order link), and both sums are composed... only Sum2.
  TQZWorkFlowLink* order = FlowOf(fA.get())->LinksObject()->AddLink();
  // An ordinary link between synchronization ports: it carries no data, it just makes Sum2 wait
  // for Sum1.
  order->SetSourcePort(fSum1->SynchronizationOutputPort());
  order->SetTargetPort(static_cast<TQZModelNodeInputPort*>(fSum2->SynchronizationInputPort()));
  Ref<IQZModelNode> s = FlowOf(fA.get())->ComposeGenericModel(Nodes({fSum2}), {}, false);
  TQZModelGenericComponent* c = SupernodeOf(s.get());
  ASSERT_TRUE(c);
  // The order link does not become an input of the supernode. It enters through the
  // synchronization port that every node has.
  EXPECT_EQ(c->Inputs()->GetCount(), 1) << "the data input only";
  TQZModelNode* node = ModelNodeObject(s.get());
  // The outer half of the order link now ends at the supernode's synchronization input.
  auto links = node->SynchronizationInputPort()->InputLinks();
  ASSERT_EQ(links->Count(), 1);
  EXPECT_EQ(NodeName(dynamic_cast<TQZWorkFlowLink*>(links->GetItemRaw(0))->SourcePort().get()),
            "Sum1");
  TQZModelGenericWorkFlow* inner = c->InnerWorkFlow();
  // The inner half: from the synchronization side of InputNode to Sum2. Both halves together mean
  // the same as the direct link before.
  auto innerLinks = inner->ModelNodes()->ModelNodeByName("Sum2")
                        ? ModelNodeObject(inner->ModelNodes()->ModelNodeByName("Sum2").get())
                              ->SynchronizationInputPort()
                              ->InputLinks()
                        : nullptr;
  ASSERT_TRUE(innerLinks);
  ASSERT_EQ(innerLinks->Count(), 1);
  // The source of the inner half is the supernode's own input node and not Sum1, which cannot be
  // linked to directly from inside.
  EXPECT_EQ(NodeName(dynamic_cast<TQZWorkFlowLink*>(innerLinks->GetItemRaw(0))->SourcePort().get()),
            "InputNode");
  // Expanded: the execution-order link is direct again.
  FlowOf(fA.get())->ExplodeGenericModel(s.get(), false);
  // The expansion moves Sum2 out as a new object, so it is looked up again.
  TQZModelNode* sum2 =
      ModelNodeObject(FlowOf(fA.get())->ModelNodes()->ModelNodeByName("Sum2").get());
  ASSERT_TRUE(sum2);
  ASSERT_EQ(sum2->SynchronizationInputPort()->InputLinks()->Count(), 1);
  EXPECT_EQ(NodeName(dynamic_cast<TQZWorkFlowLink*>(
                         sum2->SynchronizationInputPort()->InputLinks()->GetItemRaw(0))
                         ->SourcePort()
                         .get()),
            "Sum1");
}

TEST_F(Composing, ExpandingSomethingElseAnswersNilAndAnEmptySupernodeGoes) {
  BuildFork();
  const std::string before = Saved(fA.get());
  // With and without an undo point: the request for one must not leave an empty point when there
  // was nothing to expand.
  for (const bool backup : {false, true}) {
    SCOPED_TRACE(backup);
    EXPECT_EQ(testing::Reported(
                  [&] { EXPECT_FALSE(FlowOf(fA.get())->ExplodeGenericModel(NodeOf(fP), backup)); }),
              std::vector<std::string>{});
    EXPECT_EQ(fService->get_UndoPointsCount(), 0);
  }
  EXPECT_EQ(Saved(fA.get()), before);
  // An empty selection gives no supernode and no error. In contrast, the copy utilities refuse one
  // with a message.
  EXPECT_FALSE(FlowOf(fA.get())->ComposeGenericModel({}, {}, false));
  TQZModelNode* empty =
      AddNode(FlowOf(fA.get()), "Empty", RegisteredKind(IQZModelGenericComponentVendor::IID).get());
  Ref<IQZModelWorkflowItems> items = FlowOf(fA.get())->ExplodeGenericModel(NodeOf(empty), false);
  // Here the answer is an object with no nodes in it and not nil: nil means "this was no
  // supernode", an empty list "a supernode with nothing in it".
  ASSERT_TRUE(items);
  EXPECT_TRUE(NodesOf(items.get()).empty());
  EXPECT_EQ(NodeNames(FlowOf(fA.get())),
            (std::vector<std::string>{"P", "Q", "Source", "Sum1", "Sum2"}));
}

// ---------------------------------------------------------------------------------------
// References and the resolution of the graph

class CopyReferences : public ModelItemsCopying {
 protected:
  // Adds what references and execute nodes need to the base fixture: the locators of component and
  // engine vendors, the kind of the reference node, and the factory that makes derived vendors.
  void SetUp() override {
    ModelItemsCopying::SetUp();
    fRoot->Serve(ModelComponentVendors());
    fRoot->Serve(ModelComponentEngineVendors());
    fVendors->Vendors[IQZReferenceNodeComponentVendor::IID] =
        RegisteredKind(IQZReferenceNodeComponentVendor::IID);
    // The factory is given a queue that nobody runs, so a refresh it postpones does not change a
    // vendor in the middle of a test.
    fDerivedFactory = Make<TQZDerivedModelComponentVendorFactory>(&fQueue);
    fOwnerScope->Add(static_cast<IQZDerivedModelComponentVendorFactory*>(fDerivedFactory.get()));
  }
  // Makes a reference node that reads from target. The target has to exist already, as it is set
  // at once.
  TQZModelNode* AddReference(TQZModelWorkFlow* flow, std::string_view name, TQZModelNode* target) {
    TQZModelNode* node = AddNode(flow, name, IQZReferenceNodeComponentVendor::IID);
    Container(node)->set_ReferencedNode(NodeOf(target));
    return node;
  }
  // The reference side of a node's component. The tests use it only on nodes made by AddReference
  // or copied from them.
  static Ref<IQZModelNodeReferenceContainer> Container(TQZModelNode* node) {
    return node->GetComponent().As<IQZModelNodeReferenceContainer>();
  }
  // Null when flow has no such node, which the tests use to show that a node has gone.
  static TQZModelNode* Named(TQZModelWorkFlow* flow, std::string_view name) {
    return ModelNodeObject(flow->ModelNodes()->FindModelNodeByName(name).get());
  }
  // The execute side of a node's component, through which its source vendor is set and read.
  static Ref<IQZExecNodeComponent> Exec(TQZModelNode* node) {
    return node->GetComponent().As<IQZExecNodeComponent>();
  }
  // The component an execute node runs: the base of the vendor it refers to.
  static Ref<IQZModelComponent> SourceOf(TQZModelNode* node) {
    // Null when the node refers to no vendor, and when its vendor is not a derived one and has no
    // base.
    Ref<IQZModelComponentVendor> vendor = Exec(node)->get_ReferencedVendor();
    Ref<IQZDerivedModelComponentVendor> derived =
        vendor ? vendor.As<IQZDerivedModelComponentVendor>() : nullptr;
    return derived ? derived->get_BaseComponent() : nullptr;
  }

  // Base refreshes of derived vendors wait here and never run.
  TQZDelayedTaskQueue fQueue;
  // Declared after the queue, which the factory was given by pointer; members are freed in reverse
  // order, so this reference goes before the queue does.
  Ref<TQZDerivedModelComponentVendorFactory> fDerivedFactory;
};

TEST_F(CopyReferences, AReferenceFollowsItsTargetWhenBothAreCopiedOrMoved) {
  TQZModelNode* p = AddNode(FlowOf(fA.get()), "P", kSourceKind);
  TQZModelNode* r = AddReference(FlowOf(fA.get()), "R", p);
  // The starting point: R reads from the P of its own module.
  ASSERT_TRUE(SameInstance(Container(r)->get_ReferencedNode().get(), NodeOf(p)));

  Utils(fA.get(), fB.get())->CopyItems(Nodes({p, r}), {}, false);
  TQZModelNode* copiedP = Named(FlowOf(fB.get()), "P");
  TQZModelNode* copiedR = Named(FlowOf(fB.get()), "R");
  ASSERT_TRUE(copiedP && copiedR);
  // The copied reference has to read from the copied P. Pointing at the original in A would tie
  // the two modules together.
  EXPECT_TRUE(SameInstance(Container(copiedR)->get_ReferencedNode().get(), NodeOf(copiedP)));
  // Empties B so that the moved nodes find their names free and can be looked up by them.
  FlowOf(fB.get())->Clear();

  // The reference stands before its target in the selection this time. The order a user selects in
  // must not matter, so the target has to be resolved first all the same.
  Utils(fA.get(), fB.get())->MoveItems(Nodes({r, p}), {}, false);
  TQZModelNode* movedP = Named(FlowOf(fB.get()), "P");
  TQZModelNode* movedR = Named(FlowOf(fB.get()), "R");
  ASSERT_TRUE(movedP && movedR);
  EXPECT_TRUE(SameInstance(Container(movedR)->get_ReferencedNode().get(), NodeOf(movedP)));
  EXPECT_TRUE(NodeNames(FlowOf(fA.get())).empty());
}

TEST_F(CopyReferences, AnExecuteNodeCopiedWithItsSourceRefersToTheCopyAndAloneToTheSource) {
  fVendors->Vendors[kExecNodeComponentVendorGuid] = RegisteredKind(IQZExecNodeComponentVendor::IID);
  TQZModelNode* p = AddNode(FlowOf(fA.get()), "P", kSourceKind);
  // Makes a private vendor in A whose base is the component of P. The execute node does not refer
  // to P directly but to this vendor.
  TQZModelComponentVendorItem* item = CreateReferringVendor(fA.get(), p, mvPrivate, false);
  TQZModelNode* e = AddNode(FlowOf(fA.get()), "E", kExecNodeComponentVendorGuid);
  Exec(e)->set_ReferencedVendor(DerivedVendorOf(item).As<IQZModelComponentVendor>().get());
  // The chain is complete: E refers to the vendor, the vendor has P's component as its base.
  ASSERT_TRUE(SameInstance(SourceOf(e).get(), p->GetComponent().get()));

  struct TCase {
    const char* Name;
    bool Move;
    bool WithSource;
    bool Within;
  };
  // Copied with its source, the execute node runs the copy, also within the module, where the
  // original would be in reach. Copied alone within the module, it runs the same source as the
  // original.
  for (const TCase& c : {TCase{"copy with the source", false, true, false},
                         TCase{"copy with the source, within the module", false, true, true},
                         TCase{"copy alone, within the module", false, false, true}}) {
    SCOPED_TRACE(c.Name);
    TQZModelUnit* to = c.Within ? fA.get() : fB.get();
    // Copies are appended, so everything from this place on was made by the call.
    const int32_t before = FlowOf(to)->ModelNodes()->GetCount();
    Ref<IQZModelWorkflowItems> made =
        Utils(fA.get(), to)->CopyItems(c.WithSource ? Nodes({e, p}) : Nodes({e}), {}, false);
    std::vector<TQZModelNode*> copies;
    for (int32_t i = before; i < FlowOf(to)->ModelNodes()->GetCount(); ++i)
      copies.push_back(FlowOf(to)->ModelNodes()->ModelNodeAt(i));
    ASSERT_EQ(copies.size(), c.WithSource ? 2u : 1u);
    // The two copies are told apart by their vendor, not by place or name: only the execute node
    // has the execute kind.
    TQZModelNode* copiedE =
        copies[0]->Vendor().As<IQZExecNodeComponentVendor>() ? copies[0] : copies[1];
    // With a single copy this is the execute node itself; the value is used only when the source
    // was copied too.
    TQZModelNode* copiedP = copiedE == copies[0] && copies.size() > 1 ? copies[1] : copies[0];
    EXPECT_EQ(copiedE->Status(), mnsInactive);
    Ref<IQZModelComponent> source = SourceOf(copiedE);
    if (c.WithSource) {
      EXPECT_TRUE(SameInstance(source.get(), copiedP->GetComponent().get()));
    } else {
      EXPECT_TRUE(SameInstance(source.get(), p->GetComponent().get()));
    }
    // The first source keeps its execute node.
    EXPECT_TRUE(SameInstance(SourceOf(e).get(), p->GetComponent().get()));
  }

  // The vendor of P goes with P: an execute node left behind on it would lose its source (the
  // move is refused then), so the copies made in A go first.
  std::vector<Ref<IQZModelNode>> copies;
  for (int32_t i = 0; i < FlowOf(fA.get())->ModelNodes()->GetCount(); ++i)
    if (TQZModelNode* node = FlowOf(fA.get())->ModelNodes()->ModelNodeAt(i); node != e && node != p)
      copies.emplace_back(NodeOf(node));
  // With the copies gone, no execute node is left in A that would lose the vendor moving away with
  // P.
  FlowOf(fA.get())->DeleteItems(copies, {});
  Utils(fA.get(), fB.get())->MoveItems(Nodes({e, p}), {}, false);
  TQZModelNode* movedP = Named(FlowOf(fB.get()), "P");
  TQZModelNode* movedE = Named(FlowOf(fB.get()), "E");
  ASSERT_TRUE(movedP && movedE);
  // After the move the vendor stands in B with the moved P as its base, and the moved execute node
  // runs that.
  EXPECT_TRUE(SameInstance(SourceOf(movedE).get(), movedP->GetComponent().get()));
}

// The link from an execute node's source into the node's copy comes back only where the copy
// reaches both the source node and the vendor it runs: a copy in a supernode of the module is
// linked to a source the supernode's content may see, running a vendor it may use.
TEST_F(CopyReferences, ALinkFromTheBaseNodeIntoACopyNeedsTheNodeAndItsVendorInReach) {
  fVendors->Vendors[kExecNodeComponentVendorGuid] = RegisteredKind(IQZExecNodeComponentVendor::IID);
  // Base is the visibility of the source node, Vendor that of the vendor made of it. Linked tells
  // whether the dependence link may be restored inside the supernode.
  struct TCase {
    const char* Name;
    TQZMemberVisibility Base, Vendor;
    bool Linked;
  };
  const TCase cases[] = {
      {"both in reach", mvProtected, mvProtected, true},
      {"both public", mvPublic, mvInternal, true},
      {"the base node out of reach", mvPrivate, mvProtected, false},
      {"the vendor out of reach", mvProtected, mvPrivate, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The visibilities and the supernode have to start fresh for each case.
    NewUnits();
    TQZModelNode* p = AddNode(FlowOf(fA.get()), "P", kSourceKind);
    p->SetVisibility(c.Base);
    TQZModelComponentVendorItem* item = CreateReferringVendor(fA.get(), p, c.Vendor, false);
    // The vendor has to allow both uses, for derived nodes and for execute nodes; the execute node
    // could not refer to it otherwise.
    DerivedVendorOf(item)->set_Targets(
        TQZDerivedModelComponentTargets{ctDerivedNode, ctExecNode}.Bits());
    TQZModelNode* e = AddNode(FlowOf(fA.get()), "E", kExecNodeComponentVendorGuid);
    Exec(e)->set_ReferencedVendor(DerivedVendorOf(item).As<IQZModelComponentVendor>().get());
    TQZModelNode* super =
        AddNode(FlowOf(fA.get()), "S", RegisteredKind(IQZModelGenericComponentVendor::IID).get());
    TQZModelWorkFlow* inside = SupernodeInnerWorkFlow(NodeOf(super));
    ASSERT_TRUE(inside);
    // E is copied from the module into the supernode's inner workflow. No report is expected in
    // any case: a link that is out of reach is left out silently.
    EXPECT_EQ(testing::QueuedMessages([&] {
                inside->GetModelItemsCopyUtils(static_cast<IQZModelWorkFlow*>(FlowOf(fA.get())))
                    ->CopyItems(Nodes({e}), {}, false);
              }),
              std::vector<std::string>{});
    TQZModelNode* copy = Named(inside, "E");
    ASSERT_TRUE(copy);
    // A copy that may use the vendor runs the source.
    if (c.Vendor != mvPrivate) {
      EXPECT_TRUE(SameInstance(SourceOf(copy).get(), p->GetComponent().get()));
    }
    // Looks for a service link inside the supernode that starts at P, a node outside it, and ends
    // at the copy. The ports are checked for null before their nodes are asked for.
    bool linked = false;
    for (int32_t i = 0; i < inside->ServiceLinksObject()->GetCount(); ++i) {
      TQZWorkFlowLink* link = inside->ServiceLinksObject()->LinkAt(i);
      linked = linked || (link->SourcePort() && GetPortNode(link->SourcePort().get()) == p &&
                          link->TargetPort() && GetPortNode(link->TargetPort().get()) == copy);
    }
    // In the third case the copy still runs P's component, as the vendor is in reach, yet the link
    // is missing, because P itself is private. Using a vendor and being linked to its base node
    // are two separate questions.
    EXPECT_EQ(linked, c.Linked);
  }
}

// The vendor a copy makes for the copy of an execute node's source is part of the copy: the
// copy's one undo point holds it, so undoing the copy removes it with the nodes.
TEST_F(CopyReferences, TheVendorMadeForACopiedSourceIsPartOfTheCopysUndoPoint) {
  fVendors->Vendors[kExecNodeComponentVendorGuid] = RegisteredKind(IQZExecNodeComponentVendor::IID);
  TQZModelNode* p = AddNode(FlowOf(fA.get()), "P", kSourceKind);
  TQZModelComponentVendorItem* item = CreateReferringVendor(fA.get(), p, mvPrivate, false);
  TQZModelNode* e = AddNode(FlowOf(fA.get()), "E", kExecNodeComponentVendorGuid);
  Exec(e)->set_ReferencedVendor(DerivedVendorOf(item).As<IQZModelComponentVendor>().get());
  // Counted before the copy, so that the vendor made by it shows as a difference.
  const int32_t vendors = fB->Vendors()->GetCount();
  gCaptures.clear();
  Utils(fA.get(), fB.get())->CopyItems(Nodes({e, p}), {}, true);
  ASSERT_EQ(fB->Vendors()->GetCount(), vendors + 1) << "a vendor made for the copy of P";
  std::string all;
  // Put together only for the failure message, to show the whole list when an entry is missing or
  // doubled.
  for (const std::string& entry : gCaptures) all += entry + ", ";
  // Counted and not merely searched for, since a vendor recorded twice would be removed twice by
  // an undo.
  EXPECT_EQ(std::count(gCaptures.begin(), gCaptures.end(), "add vendor component"), 1) << all;
  EXPECT_EQ(std::count(gCaptures.begin(), gCaptures.end(), "add node E"), 1) << all;
  // The vendor is inside the one point of the copy and does not form a point of its own.
  EXPECT_EQ(UndoPoints().size(), 1u);
}

TEST_F(CopyReferences, AReferenceCopiedWhereItsTargetIsOutOfReachReportsIt) {
  TQZModelNode* p = AddNode(FlowOf(fA.get()), "P", kSourceKind);
  TQZModelNode* r = AddReference(FlowOf(fA.get()), "R", p);
  // Only R is copied, into a module from which the P of A cannot be seen.
  std::vector<std::string> queued =
      testing::QueuedMessages([&] { Utils(fA.get(), fB.get())->CopyItems(Nodes({r}), {}, false); });
  EXPECT_EQ(queued, (std::vector<std::string>{
                        "Failed to restore link from \"R\" node. \"P\" source node is not "
                        "available at the required destination."}));
  TQZModelNode* copy = Named(FlowOf(fB.get()), "R");
  ASSERT_TRUE(copy);
  // The node is copied all the same, but it refers to nothing; it does not keep a reference into
  // the other module.
  EXPECT_FALSE(Container(copy)->get_ReferencedNode());
  // Within the module the copy reads from the same node.
  Utils(fA.get(), fA.get())->CopyItems(Nodes({r}), {}, false);
  // P, R and the copy of R, which stands last.
  ASSERT_EQ(FlowOf(fA.get())->ModelNodes()->GetCount(), 3);
  TQZModelNode* second = FlowOf(fA.get())->ModelNodes()->ModelNodeAt(2);
  EXPECT_TRUE(SameInstance(Container(second)->get_ReferencedNode().get(), NodeOf(p)));
}

TEST_F(CopyReferences, ACycleOfDependenciesIsReportedAndLeavesItsInfosUnprocessed) {
  TQZModelNode* p = AddNode(FlowOf(fA.get()), "P", kSourceKind);
  TQZModelNode* q = AddNode(FlowOf(fA.get()), "Q", kSourceKind);
  // The graph behind the utilities is used directly here, since the operations give no means to
  // bring about a cycle by hand.
  TQZCopyUtilsContext graph(Ref<IQZModelUnit>(static_cast<IQZModelUnit*>(fA.get())),
                            Ref<IQZModelUnit>(static_cast<IQZModelUnit*>(fB.get())));
  // Makes an info for each selected node; nothing is copied yet.
  graph.Build(Nodes({p, q}), {}, false, false);
  TQZCopyUtilsNodeInfo* a = graph.NodeInfos.Find(NodeOf(p));
  TQZCopyUtilsNodeInfo* b = graph.NodeInfos.Find(NodeOf(q));
  ASSERT_TRUE(a && b);
  // The two infos are made to wait for each other. Both nodes are sources without inputs, so this
  // dependence exists only in the graph.
  a->Dependency = b;
  b->Dependency = a;
  std::vector<std::string> queued = testing::QueuedMessages([&] { graph.ResolveAll(); });
  ASSERT_FALSE(queued.empty());
  // How often the cycle is reported is left open, as it may be found from either node; every
  // report has to be about the cycle and nothing else.
  for (const std::string& message : queued)
    EXPECT_EQ(message, "Circular link between nodes detected!");
  // A node in a cycle cannot be given a place in the order, so neither counts as processed.
  EXPECT_FALSE(a->Processed);
  EXPECT_FALSE(b->Processed);
  // The marks of the walk are taken back even though it failed. If they stayed, the second
  // ResolveAll below would take them for a cycle.
  EXPECT_FALSE(a->Visiting || b->Visiting);
  // Without the cycle both resolve (their nodes are usable).
  b->Dependency = nullptr;
  // Runs on the same graph again: a failed pass leaves it in a state that can be resolved once the
  // cause is gone.
  graph.ResolveAll();
  EXPECT_TRUE(a->Processed && b->Processed);
}

TEST_F(ModelItemsCopying, ADerivedNodeCannotMoveInsideItsBaseSupernode) {
  TQZModelNode* super =
      AddNode(FlowOf(fA.get()), "S", RegisteredKind(IQZModelGenericComponentVendor::IID).get());
  auto* component = dynamic_cast<TQZModelGenericComponent*>(super->GetComponent().get());
  ASSERT_TRUE(component);
  Ref<testing::TScriptedEngineVendor> engine = EngineVendor({}, {{"Out", "Output"}});
  const TGUID kIdentity = Guid("{4B8D2F61-7A3C-4E59-9D1B-6C0E2A8F5B37}");
  // A vendor whose base is the component of supernode S; a node made of it depends on S.
  auto derived = Make<testing::TTestDerivedVendor>(
      static_cast<testing::IQZItemsTestEngineVendor*>(engine.get()),
      Ref<IQZModelComponent>(static_cast<IQZModelGenericComponent*>(component)), kIdentity);
  // Uses the inherited overload that takes a vendor object and not a kind GUID, since this vendor
  // is in no map.
  TQZModelNode* d =
      AddNode(FlowOf(fA.get()), "D", static_cast<IQZDerivedModelComponentVendor*>(derived.get()));
  TQZModelWorkFlow* inside = component->InnerWorkFlow();
  const std::string before = Saved(fA.get());
  Ref<IQZModelItemsCopyUtils> utils =
      inside->GetModelItemsCopyUtils(static_cast<IQZModelWorkFlow*>(FlowOf(fA.get())));
  // D is made of S, so inside S it would be part of its own base. The move names both nodes and is
  // refused before anything is touched.
  EXPECT_EQ(ErrorOf([&] { utils->MoveItems(Nodes({d}), {}, false); }),
            "Failed to move \"D\" derived node inside \"S\" base node");
  EXPECT_EQ(Saved(fA.get()), before);
  EXPECT_EQ(inside->ModelNodes()->GetCount(), 0);
}

TEST_F(Composing, AnnotationsAloneGiveAnEmptySupernodeHoldingThem) {
  Ref<IQZModelAnnotation> note = FlowOf(fA.get())->AnnotationsObject()->AddAnnotation();
  dynamic_cast<TQZModelAnnotation*>(note.get())->StoreText("note");
  // A selection without nodes is accepted as long as it has an annotation; only the wholly empty
  // one gives nil.
  Ref<IQZModelNode> s = FlowOf(fA.get())->ComposeGenericModel({}, {note}, false);
  TQZModelGenericComponent* c = SupernodeOf(s.get());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->InnerWorkFlow()->ModelNodes()->GetCount(), 0);
  ASSERT_EQ(c->InnerWorkFlow()->AnnotationsObject()->GetCount(), 1);
  EXPECT_EQ(c->InnerWorkFlow()->AnnotationsObject()->AnnotationAt(0)->get_Text(), "note");
  // Moved and not copied: the annotation is no longer outside.
  EXPECT_EQ(FlowOf(fA.get())->AnnotationsObject()->GetCount(), 0);
  // Expanded: the annotation is back outside, the supernode gone.
  Ref<IQZModelWorkflowItems> items = FlowOf(fA.get())->ExplodeGenericModel(s.get(), false);
  ASSERT_EQ(AnnotationsOf(items.get()).size(), 1u);
  EXPECT_EQ(FlowOf(fA.get())->AnnotationsObject()->GetCount(), 1);
  EXPECT_TRUE(NodeNames(FlowOf(fA.get())).empty());
}

TEST_F(Composing, WithoutASupernodeKindNothingIsComposed) {
  BuildFork();
  // Takes the supernode kind out of the context, so the component of the new node cannot be made.
  fVendors->Vendors.erase(IQZModelGenericComponentVendor::IID);
  const std::string before = Saved(fA.get());
  EXPECT_EQ(ErrorOf([&] { FlowOf(fA.get())->ComposeGenericModel(Nodes({fP}), {}, false); }),
            "Failed to create the supernode component In the current context");
  // The failure comes before the selection is moved, and the supernode that was begun does not
  // stay.
  EXPECT_EQ(Saved(fA.get()), before);
}

TEST_F(Composing, ExpandingMakesOneDirectLinkPerInnerContinuation) {
  fSource = AddDataSource(FlowOf(fA.get()), "Source");
  TQZModelNode* super =
      AddNode(FlowOf(fA.get()), "S", RegisteredKind(IQZModelGenericComponentVendor::IID).get());
  TQZModelGenericComponent* c = SupernodeOf(NodeOf(super));
  // The supernode is built by hand, as composing would never make an input that leads nowhere.
  for (const char* name : {"Data", "Unused"}) {
    TQZModelGenericInputSocketItem* in = c->Inputs()->AddGenericInputItem();
    in->SetItemName(name);
    Ref<IQZModelInputSocketDefVendor> kind;
    // The kind of a port comes from the locator of socket kinds; here it is a table input, so that
    // the plus-one nodes can read from it.
    ModelInputSocketDefVendorsLocator()->GetObject(IQZInputDataSourceSocketDefVendor::IID, kind);
    in->SetSocketDefVendor(kind.get());
  }
  TQZModelGenericOutputSocketItem* out = c->Outputs()->AddGenericOutputItem();
  out->SetItemName("Result");
  Ref<IQZModelOutputSocketDefVendor> outKind;
  ModelOutputSocketDefVendorsLocator()->GetObject(IQZOutputDataSourceSocketDefVendor::IID, outKind);
  out->SetSocketDefVendor(outKind.get());
  // Turns the items defined so far into real ports, outside on the supernode and inside on its
  // input and output nodes. The links below address ports by place, so it has to come first.
  c->Apply();
  TQZModelGenericWorkFlow* inner = c->InnerWorkFlow();
  TQZModelNode* p = AddNode(inner, "P", fPlusKind);
  TQZModelNode* q = AddNode(inner, "Q", fPlusKind);
  // Port 0 of the input node is "Data". It feeds P and Q, and P alone continues to the output;
  // port 1, "Unused", gets no inner link.
  Link(inner, inner->InputNode(), p);
  Link(inner, inner->InputNode(), q);
  Link(inner, p, inner->OutputNode());
  TQZModelNode* sum = AddNode(FlowOf(fA.get()), "Sum", fSumKind);
  TQZModelNode* other = AddDataSource(FlowOf(fA.get()), "Other");
  // The source goes to input 0, "Data", the other one to input 1, "Unused".
  Link(FlowOf(fA.get()), fSource, super, 0, 0);
  Link(FlowOf(fA.get()), other, super, 0, 1);
  Link(FlowOf(fA.get()), super, sum);

  // Each outer link is followed through the supernode to everything it reaches. The source's one
  // link becomes two, the one from "Other" becomes none, and P's result goes straight to Sum.
  Ref<IQZModelWorkflowItems> items = FlowOf(fA.get())->ExplodeGenericModel(NodeOf(super), false);
  EXPECT_EQ(Names(NodesOf(items.get())), (std::vector<std::string>{"P", "Q"}));
  // Both continuations of "Data" get their link; "Unused" leads nowhere inside.
  EXPECT_EQ(LinkTexts(FlowOf(fA.get())),
            (std::vector<std::string>{"P>Sum", "Source>P", "Source>Q"}));
  EXPECT_EQ(NodeNames(FlowOf(fA.get())),
            (std::vector<std::string>{"Other", "P", "Q", "Source", "Sum"}));
  Run();
  // Computed through the direct links: P adds 1 to 1, 2, 3, which gives 9.
  EXPECT_EQ(SumOf("Sum"), 2 + 3 + 4);
}

TEST_F(Composing, ANodeThatCannotMoveInsideStaysOutsideIntact) {
  BuildFork();
  TQZModelNode* f = AddNode(FlowOf(fA.get()), "F", kFailingKind);
  // F is first in the selection, so P has to be moved after a failure has already happened.
  TFailingComponent::Fail = true;
  Ref<IQZModelNode> s;
  std::vector<std::string> queued = testing::QueuedMessages([&] {
    // Composing works like a forced move: what fails is queued and stays outside, the rest is
    // composed.
    s = FlowOf(fA.get())->ComposeGenericModel(Nodes({f, fP}), {}, false);
  });
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0], "Failed to create the node copy with the following name: \"F\" and GUID: " +
                           GuidToString(f->Guid()));
  TQZModelGenericComponent* c = SupernodeOf(s.get());
  ASSERT_TRUE(c);
  EXPECT_EQ(NodeNames(c->InnerWorkFlow()), (std::vector<std::string>{"P"}));
  // The old pointer still stands for the node, as it was not deleted.
  EXPECT_EQ(f->Status(), mnsInactive) << "the source stays where it was";
  EXPECT_TRUE(FlowOf(fA.get())->ModelNodes()->FindModelNodeByName("F"));
  TFailingComponent::Fail = false;
  Run();
  // P runs inside the supernode and feeds Sum1 through its ports, in spite of the failure beside
  // it.
  EXPECT_EQ(SumOf("Sum1"), 2 + 3 + 4);
}

TEST_F(CopyReferences, AReferenceInsideAMovedSupernodeFollowsItsMovedTarget) {
  TQZModelNode* super =
      AddNode(FlowOf(fA.get()), "S", RegisteredKind(IQZModelGenericComponentVendor::IID).get());
  auto* component = dynamic_cast<TQZModelGenericComponent*>(super->GetComponent().get());
  ASSERT_TRUE(component);
  TQZModelWorkFlow* inside = component->InnerWorkFlow();
  TQZModelNode* x = AddNode(inside, "X", kSourceKind);
  // Both the reference and its target are inside the supernode; neither is in the selection
  // itself.
  AddReference(inside, "R", x);
  Ref<IQZModelWorkflowItems> items =
      Utils(fA.get(), fB.get())->MoveItems(Nodes({super}), {}, false);
  ASSERT_EQ(NodesOf(items.get()).size(), 1u);
  auto* moved = dynamic_cast<TQZModelGenericComponent*>(
      ModelNodeObject(NodesOf(items.get())[0].get())->GetComponent().get());
  ASSERT_TRUE(moved);
  TQZModelNode* movedX = Named(moved->InnerWorkFlow(), "X");
  TQZModelNode* movedR = Named(moved->InnerWorkFlow(), "R");
  ASSERT_TRUE(movedX && movedR);
  // Moving makes the inner nodes anew, so the reference has to find the new X and not the one that
  // was deleted with the old supernode.
  EXPECT_TRUE(SameInstance(Container(movedR)->get_ReferencedNode().get(), NodeOf(movedX)));
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// A derived vendor whose nodes are supernodes (their component is made by the supernode kind).
class TDerivedSupernodeKind : public testing::TTestDerivedVendor {
  QZ_CLASS(TDerivedSupernodeKind, testing::TTestDerivedVendor)

 public:
  using TTestDerivedVendor::TTestDerivedVendor;
  // Takes the component from the supernode kind, so a node of this vendor has an inner workflow
  // while its vendor is still a derived one with a base. Supernodes has to be set before the first
  // node is made.
  Ref<IQZModelComponent> CreateComponent() override {
    return Supernodes->GetComponentFactory()->CreateComponent();
  }
  // The text by which this component appears in the refusal messages that the tests compare.
  std::string get_Caption() override { return "Base of X"; }
  // Set by the test right after the vendor has been made; CreateComponent uses it without a check.
  Ref<IQZModelComponentVendor> Supernodes;
};

// The base fixture plus a small family in fA: the base node P, a private vendor "Model" made of
// P's component, and the node D made of that vendor. The tests move or compose parts of it and
// check that D keeps finding its vendor, and the vendor its base.
class MovingDerivedNodes : public CopyReferences {
 protected:
  void SetUp() override {
    CopyReferences::SetUp();
    // A vendor that has no live base finds its base kind by the kind's own GUID.
    Ref<IQZModelComponentVendor> kind = fVendors->Vendors.at(kSourceKind);
    // The same vendor is entered a second time, under the GUID of its own info. The base kind can
    // then be found also when the base node is gone.
    fVendors->Vendors[kind.As<IQZModelComponentVendorInfo>()->get_Guid()] = kind;
    Build();
  }
  // P, a private derived vendor "Model" made of it, and D made of that vendor, all in A.
  void Build() {
    // Works on fA as it is, so the module has to be empty; Renew sees to that.
    fBase = AddNode(FlowOf(fA.get()), "P", kSourceKind);
    fItem = CreateReferringVendor(fA.get(), fBase, mvPrivate, false);
    ASSERT_TRUE(fItem);
    // Only nodes may be made of the vendor. Tests with execute nodes widen this themselves.
    DerivedVendorOf(fItem)->set_Targets(TQZDerivedModelComponentTargets{ctDerivedNode}.Bits());
    DerivedVendorOf(fItem)->set_Caption("Model");
    fVendorGuid = fItem->VendorGuid();
    fDerived = AddNode(FlowOf(fA.get()), "D", fItem->Vendor().get());
    // D gets the entry's GUID and not just the vendor object: after a move or an undo the vendor
    // is a new object, and the GUID is what it is found by.
    fDerived->SetVendorGuid(fVendorGuid);
    ASSERT_EQ(fDerived->Status(), mnsInactive);
  }
  // Both modules made anew, holding what Build makes.
  void Renew() {
    // Every pointer of the fixture (fBase, fItem, fDerived) is replaced, and whatever a test had
    // taken from the old modules is dead. The vendor's GUID is read again as well.
    NewUnits();
    Build();
  }
  // The system's own managers of additions and deletions instead of the recording ones, and a
  // package holding both modules (they find their module through it).
  Ref<testing::TTestBackupPackage> UseSystemManagers() {
    using C = TQZBackupManagerClass;
    // All twelve kinds are replaced, the connections' included, so that an undo restores whatever
    // a move may touch.
    const std::pair<const TGUID*, C> kinds[] = {
        {&IQZAddNodeBackupManager::IID, C::Of<TQZAddNodeBackupManager>()},
        {&IQZDeleteNodeBackupManager::IID, C::Of<TQZDeleteNodeBackupManager>()},
        {&IQZAddLinkBackupManager::IID, C::Of<TQZAddLinkBackupManager>()},
        {&IQZDeleteLinkBackupManager::IID, C::Of<TQZDeleteLinkBackupManager>()},
        {&IQZAddAnnotationBackupManager::IID, C::Of<TQZAddAnnotationBackupManager>()},
        {&IQZDeleteAnnotationBackupManager::IID, C::Of<TQZDeleteAnnotationBackupManager>()},
        {&IQZAddVendorBackupManager::IID, C::Of<TQZAddVendorBackupManager>()},
        {&IQZDeleteVendorBackupManager::IID, C::Of<TQZDeleteVendorBackupManager>()},
        {&IQZAddViewBackupManager::IID, C::Of<TQZAddViewBackupManager>()},
        {&IQZDeleteViewBackupManager::IID, C::Of<TQZDeleteViewBackupManager>()},
        {&IQZAddConnectionBackupManager::IID, C::Of<TQZAddConnectionBackupManager>()},
        {&IQZDeleteConnectionBackupManager::IID, C::Of<TQZDeleteConnectionBackupManager>()},
    };
    // Replaces the recording managers, so from here on gCaptures stays as it is.
    for (const auto& [kind, cls] : kinds) fService->ReplaceManagerClass(*kind, cls);
    auto package = Make<testing::TTestBackupPackage>();
    package->Units = {{NewRandomGuid(), fA.get()}, {NewRandomGuid(), fB.get()}};
    // Added to the owner scope, where both modules find it. The caller keeps the answer and hands
    // it to DropPackage at the end, before the modules are freed or made anew.
    fOwnerScope->Add(static_cast<IQZBackupPackage*>(package.get()));
    return package;
  }
  // Out of the scope first, so nothing can find the package any more, and then disposed of.
  void DropPackage(testing::TTestBackupPackage* package) {
    fOwnerScope->Remove(static_cast<IQZBackupPackage*>(package));
    package->Dispose();
  }
  // These three point into fA as Build made it and die when the nodes or the vendor are moved or
  // deleted.
  TQZModelNode* fBase = nullptr;
  TQZModelComponentVendorItem* fItem = nullptr;
  TQZModelNode* fDerived = nullptr;
  // The identity of the vendor "Model". It is a value, so it stays good after a move and is used
  // to find the entry in either module.
  TGUID fVendorGuid{};
};

// The vendor belongs to its base node: moving P takes it along, moving D alone does not. A plain
// move that would leave D or the vendor's user without its component is taken back; a forced one
// goes through and reports it, unless all vendors are asked to go.
TEST_F(MovingDerivedNodes, TheDerivedVendorGoesWithItsBaseOrWithAllVendorsElseTheMoveIsUndone) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Selection;
    bool Forced;
    bool AllVendors;
    std::string Failure;                    // raised by the move (its ErrorTreeText)
    std::vector<std::string> LeftInA, InB;  // node names afterwards
    bool VendorInB;                         // the entry is in B, and no longer in A
  };
  // In the last case D goes to B without a vendor and the entry stays in A with P. It is the one
  // case where a node ends up unusable, which is why the checks below ask whether an entry was
  // found.
  const std::vector<TCase> cases = {
      {"derived node with its base",
       {"P", "D"},
       false,
       false,
       testing::kNoError,
       {},
       {"D", "P"},
       true},
      {"derived node without its base",
       {"D"},
       false,
       false,
       "Operation canceled / Errors occurred while nodes moving [No component specified for "
       "\"D\" node | Model derived component is unavailable for moved D node.]",
       {"D", "P"},
       {},
       false},
      {"base without the node derived from it",
       {"P"},
       false,
       false,
       "Operation canceled / Moved Model derived component is unavailable for D node.",
       {"D", "P"},
       {},
       false},
      {"derived node without its base, all vendors",
       {"D"},
       true,
       true,
       testing::kNoError,
       {"P"},
       {"D"},
       true},
      {"derived node without its base, forced, not all vendors",
       {"D"},
       true,
       false,
       "Exceptions occurred while processing [No component specified for \"D\" node | Model "
       "derived component is unavailable for moved D node.]",
       {"P"},
       {"D"},
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Renew();
    std::vector<Ref<IQZModelNode>> selection;
    // Found by name in the modules just renewed, so that the table can name the selection in text.
    for (const std::string& name : c.Selection)
      selection.emplace_back(NodeOf(Named(FlowOf(fA.get()), name)));
    std::string failure;
    // The plain and the forced move have different signatures and report differently; the failure
    // text is made in the same way for both, as the nested messages in one line.
    if (c.Forced) {
      // Without a block of the caller the errors are raised together.
      failure = testing::ErrorTreeOf<Exception>([&] {
        Utils(fA.get(), fB.get())->ForceMoveItems(selection, {}, false, c.AllVendors, nullptr);
      });
    } else {
      // A plain move wraps its errors: first "Operation canceled", then after a slash what caused
      // it.
      failure = testing::ErrorTreeOf<Exception>(
          [&] { Utils(fA.get(), fB.get())->MoveItems(selection, {}, false); });
    }
    EXPECT_EQ(failure, c.Failure);
    EXPECT_EQ(NodeNames(FlowOf(fA.get())), c.LeftInA);
    EXPECT_EQ(NodeNames(FlowOf(fB.get())), c.InB);
    TQZModelComponentVendorItem* inA = fA->FindItemByVendorGuid(fVendorGuid);
    TQZModelComponentVendorItem* inB = fB->FindItemByVendorGuid(fVendorGuid);
    EXPECT_EQ(inB != nullptr, c.VendorInB);
    EXPECT_EQ(inA != nullptr, !c.VendorInB) << "one entry of the vendor, in one module";
    // Wherever the derived node is, it runs on the entry of its own module, from the base.
    TQZModelUnit* home = Named(FlowOf(fA.get()), "D") ? fA.get() : fB.get();
    TQZModelNode* d = Named(FlowOf(home), "D");
    ASSERT_TRUE(d);
    // Null only in the forced case, where the vendor was left behind in the other module.
    TQZModelComponentVendorItem* own = home->FindItemByVendorGuid(fVendorGuid);
    if (own) {
      // The same object and not just the same GUID: D has to be bound anew to the entry of the
      // module it is in now.
      EXPECT_TRUE(SameInstance(d->Vendor().get(), own->Vendor().get()));
      EXPECT_EQ(d->Status(), mnsInactive);
      TQZModelNode* p = Named(FlowOf(home), "P");
      Ref<IQZModelComponent> base = DerivedVendorOf(own)->get_BaseComponent();
      // In the case with all vendors P stays in A while D and the vendor are in B, so there is no
      // base node here to compare with.
      if (p) {
        EXPECT_TRUE(base && SameInstance(base.get(), p->GetComponent().get()))
            << "the vendor follows its base node";
      }
    }
  }
}

TEST_F(MovingDerivedNodes, AMoveWithTheVendorIsOneUndoPointHoldingTheVendor) {
  Utils(fA.get(), fB.get())->MoveItems(Nodes({fBase, fDerived}), {}, true);
  EXPECT_EQ(NodeNames(FlowOf(fB.get())), (std::vector<std::string>{"D", "P"}));
  std::string all;
  for (const std::string& entry : gCaptures) all += entry + ", ";
  // The exact order of the captures is not the subject, only that both halves of the vendor's move
  // are recorded.
  const auto has = [&](const std::string& entry) {
    return std::find(gCaptures.begin(), gCaptures.end(), entry) != gCaptures.end();
  };
  EXPECT_TRUE(has("delete vendor component")) << all;
  EXPECT_TRUE(has("add vendor component")) << all;
  // Vendor, nodes and links are all in one point, so a single undo takes the whole move back.
  EXPECT_EQ(UndoPoints().size(), 1u);
}

// With the system's own managers: undoing the move of a vendor with its base and derived
// node gives back both modules as they were saved, redoing it the modules after the move.
TEST_F(MovingDerivedNodes, UndoingTheMoveOfAVendorRestoresBothModules) {
  Ref<testing::TTestBackupPackage> package = UseSystemManagers();
  // O is fed by P and stays behind, so the move cuts the link P>O and the undo has to make it
  // again.
  TQZModelNode* other = AddNode(FlowOf(fA.get()), "O", kPassKind);
  Link(FlowOf(fA.get()), fBase, other);
  // The link from the base to the derived node is made anew by the workflow each time the
  // derived node is bound to its vendor, under a new identity: its GUID is left out.
  auto saved = [&] {
    const std::regex dependence("(<ServiceLinks>[\\s\\S]*?<Item Guid=\")[^\"]*\"");
    return std::regex_replace(Saved(fA.get()) + "\n--\n" + Saved(fB.get()), dependence, "$1*\"");
  };
  // Both modules in one text, so one comparison covers what was taken from the one and what was
  // added to the other.
  const std::string before = saved();

  Utils(fA.get(), fB.get())->MoveItems(Nodes({fBase, fDerived}), {}, true);
  ASSERT_TRUE(fB->FindItemByVendorGuid(fVendorGuid));
  ASSERT_FALSE(fA->FindItemByVendorGuid(fVendorGuid));
  const std::string after = saved();
  // Undone without any report, and the text of both modules is the one from before, apart from the
  // masked GUIDs.
  EXPECT_EQ(testing::Reported([&] { fService->UndoBackupHistory(); }), std::vector<std::string>{});
  EXPECT_EQ(saved(), before) << "undo";
  TQZModelComponentVendorItem* item = fA->FindItemByVendorGuid(fVendorGuid);
  ASSERT_TRUE(item);
  TQZModelNode* d = ModelNodeObject(FlowOf(fA.get())->ModelNodes()->ModelNodeByName("D").get());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Status(), mnsInactive);
  // The restored entry holds a vendor, and D has to run on exactly that one.
  EXPECT_TRUE(SameInstance(d->Vendor().get(), item->Vendor().get())) << "bound to the entry";
  EXPECT_FALSE(fB->FindItemByVendorGuid(fVendorGuid));
  EXPECT_EQ(LinkTexts(FlowOf(fA.get())), (std::vector<std::string>{"P>O"}));
  EXPECT_EQ(testing::Reported([&] { fService->RedoBackupHistory(); }), std::vector<std::string>{});
  // The redo moves everything again (the vendor entry made again in B keeps a copy of its
  // base's configuration, so the saved form is not compared).
  ASSERT_TRUE(fB->FindItemByVendorGuid(fVendorGuid));
  EXPECT_FALSE(fA->FindItemByVendorGuid(fVendorGuid));
  // The redo works on nodes that the undo made anew, so it must find them by identity and not by
  // old pointers.
  EXPECT_EQ(NodeNames(FlowOf(fB.get())), (std::vector<std::string>{"D", "P"}));
  EXPECT_EQ(NodeNames(FlowOf(fA.get())), (std::vector<std::string>{"O"}));
  (void)after;
  DropPackage(package.get());
}

// With the system's own managers: undoing the deletion of a base node brings it back as the
// base of its component, so the node made of the component and the execute node that runs it
// work from the restored node again.
TEST_F(MovingDerivedNodes, UndoingTheDeletionOfABaseNodeRepointsWhatRunsIt) {
  Ref<testing::TTestBackupPackage> package = UseSystemManagers();
  fVendors->Vendors[kExecNodeComponentVendorGuid] = RegisteredKind(IQZExecNodeComponentVendor::IID);
  // Two users of the same vendor are wanted here: D as a node made of it and E as an execute node
  // that runs it.
  DerivedVendorOf(fItem)->set_Targets(
      TQZDerivedModelComponentTargets{ctDerivedNode, ctExecNode}.Bits());
  TQZModelNode* e = AddNode(FlowOf(fA.get()), "E", kExecNodeComponentVendorGuid);
  Exec(e)->set_ReferencedVendor(DerivedVendorOf(fItem).As<IQZModelComponentVendor>().get());
  ASSERT_TRUE(SameInstance(SourceOf(e).get(), fBase->GetComponent().get()));
  const TGUID baseGuid = fBase->Guid();
  const std::string before = Saved(fA.get());
  // Deleted with an undo point (third argument). Vendor, D and E stay in the module without their
  // base node.
  FlowOf(fA.get())->DeleteItems(Nodes({fBase}), {}, true, false);
  ASSERT_FALSE(Named(FlowOf(fA.get()), "P"));
  // What the redo has to arrive at again.
  const std::string deleted = Saved(fA.get());
  EXPECT_EQ(testing::Reported([&] { fService->UndoBackupHistory(); }), std::vector<std::string>{});
  EXPECT_EQ(Saved(fA.get()), before)
      << "the undo gives the module back, the dependence link included";
  TQZModelNode* back = Named(FlowOf(fA.get()), "P");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Guid(), baseGuid);
  // The vendor outlived its base. After the undo it must have the component of the restored node
  // as its base again and not go on with something of its own.
  EXPECT_TRUE(
      SameInstance(DerivedVendorOf(fItem)->get_BaseComponent().get(), back->GetComponent().get()))
      << "the component is made of the restored node";
  EXPECT_TRUE(SameInstance(SourceOf(e).get(), back->GetComponent().get()))
      << "the execute node runs the restored node";
  EXPECT_EQ(e->Status(), mnsInactive);
  // Neither user was deleted or changed by hand; both are usable again just because the base came
  // back.
  EXPECT_EQ(fDerived->Status(), mnsInactive);
  // The redo deletes the restored node and its links again, and a second undo restores them.
  EXPECT_EQ(testing::Reported([&] { fService->RedoBackupHistory(); }), std::vector<std::string>{});
  EXPECT_FALSE(Named(FlowOf(fA.get()), "P"));
  EXPECT_EQ(Saved(fA.get()), deleted);
  EXPECT_EQ(testing::Reported([&] { fService->UndoBackupHistory(); }), std::vector<std::string>{});
  // A second undo after a redo: the restored node is yet another object by then, and the result is
  // still the first text.
  EXPECT_EQ(Saved(fA.get()), before);
  DropPackage(package.get());
}

TEST_F(MovingDerivedNodes, ABaseCannotMoveInsideASupernodeDerivedFromIt) {
  Ref<IQZModelComponentVendor> supernodes = RegisteredKind(IQZModelGenericComponentVendor::IID);
  // The base: an ordinary supernode whose component the new kind is derived from.
  TQZModelNode* s0 = AddNode(FlowOf(fA.get()), "S0", supernodes.get());
  Ref<testing::TScriptedEngineVendor> engine = EngineVendor({}, {{"Out", "Output"}});
  auto kind = Make<TDerivedSupernodeKind>(
      static_cast<testing::IQZItemsTestEngineVendor*>(engine.get()), s0->GetComponent(),
      Guid("{7C2E9A41-3B6D-4F18-A5E0-1D9B4C7F2A63}"));
  // Needed before X is made, as the vendor asks this kind for the component.
  kind->Supernodes = supernodes;
  // Lists the vendor in the module. The check follows the chain from the target's supernode
  // through the listed vendors to their bases; what happens when one is not listed is the subject
  // of the test after this.
  fA->AddVendorItem(static_cast<IQZDerivedModelComponentVendor*>(kind.get()),
                    Guid("{5A1D8E32-9C4B-4F07-B6E1-2F8D3A7C0B94}"), mvPrivate);
  TQZModelNode* x =
      AddNode(FlowOf(fA.get()), "X", static_cast<IQZDerivedModelComponentVendor*>(kind.get()));
  TQZModelWorkFlow* inside = SupernodeInnerWorkFlow(NodeOf(x));
  // X is made by a derived vendor and still has an inner workflow that can be a target.
  ASSERT_TRUE(inside) << "X is a supernode";
  const std::string before = Saved(fA.get());
  Ref<IQZModelItemsCopyUtils> utils =
      inside->GetModelItemsCopyUtils(static_cast<IQZModelWorkFlow*>(FlowOf(fA.get())));
  // The target lies inside X, which is derived from S0. Moved there, S0 would be inside something
  // that is made of it. The message names the vendor's caption and the node.
  EXPECT_EQ(ErrorOf([&] { utils->MoveItems(Nodes({s0}), {}, false); }),
            "Failed to move \"Base of X\" base component inside \"X\" derived node.");
  EXPECT_EQ(Saved(fA.get()), before);
  EXPECT_EQ(inside->ModelNodes()->GetCount(), 0);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// To refuse a move into a base, the chain of derivations has to be followed to its end. When a
// vendor on the way is listed in no module, the answer is not known, and the move stops with an
// error before it changes anything.
TEST_F(MovingDerivedNodes, AChainThroughADerivedKindNoModuleListsStopsTheMoveBeforeAnything) {
  Ref<IQZModelComponentVendor> supernodes = RegisteredKind(IQZModelGenericComponentVendor::IID);
  Ref<testing::TScriptedEngineVendor> engine = EngineVendor({}, {{"Out", "Output"}});
  auto* engineVendor = static_cast<testing::IQZItemsTestEngineVendor*>(engine.get());
  struct TCase {
    const char* Name;
    bool UnlistedSupernodeKind;  // else the moved node's kind is the unlisted one
    std::string Failure;
  };
  const TCase cases[] = {
      {"the target's supernode", true,
       "Derived component \"Base of X\" not found. Perhaps, this component could be deleted."},
      {"a moved node", false,
       "Derived component \"Unknown component\" referenced by \"B\" node not found. Perhaps, "
       "this component could be deleted."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Renew();
    // B is the node that moves in the first case and the base of the unlisted kind in the second.
    TQZModelNode* b = AddNode(FlowOf(fA.get()), "B", kSourceKind);
    TQZModelNode* x = nullptr;
    TQZModelNode* moving = nullptr;
    Ref<IQZModelComponentVendor> unlisted;
    // The unlisted vendor is either that of the target's supernode X or that of the moved node;
    // the chain is followed from both sides, and the messages differ.
    if (c.UnlistedSupernodeKind) {
      TQZModelNode* s0 = AddNode(FlowOf(fA.get()), "S0", supernodes.get());
      auto kind = Make<TDerivedSupernodeKind>(engineVendor, s0->GetComponent(),
                                              Guid("{3E8B1C52-7D9A-4F06-B2E4-6A1F9D3C8E70}"));
      kind->Supernodes = supernodes;
      unlisted =
          Ref<IQZModelComponentVendor>(static_cast<IQZDerivedModelComponentVendor*>(kind.get()));
      x = AddNode(FlowOf(fA.get()), "X", unlisted.get());
      moving = b;
    } else {
      // Here X is an ordinary supernode, so the target's side is in order and the chain breaks at
      // the moved node.
      x = AddNode(FlowOf(fA.get()), "X", supernodes.get());
      auto kind = Make<testing::TTestDerivedVendor>(engineVendor, b->GetComponent(),
                                                    Guid("{9D4F2A63-1B8E-4C57-A0D3-7E2B5F9C1A84}"));
      unlisted =
          Ref<IQZModelComponentVendor>(static_cast<IQZDerivedModelComponentVendor*>(kind.get()));
      moving = AddNode(FlowOf(fA.get()), "M", unlisted.get());
    }
    TQZModelWorkFlow* inside = SupernodeInnerWorkFlow(NodeOf(x));
    ASSERT_TRUE(inside);
    const std::string before = Saved(fA.get());
    Ref<IQZModelItemsCopyUtils> utils =
        inside->GetModelItemsCopyUtils(static_cast<IQZModelWorkFlow*>(FlowOf(fA.get())));
    EXPECT_EQ(ErrorOf([&] { utils->MoveItems(Nodes({moving}), {}, false); }), c.Failure);
    EXPECT_EQ(Saved(fA.get()), before);
    EXPECT_EQ(inside->ModelNodes()->GetCount(), 0);
    // No move was begun, so this is a refusal and not a failed move: the utilities offer no
    // repeat.
    EXPECT_FALSE(utils->get_AllowRepeat()) << "nothing was moved, nothing to repeat";
  }
}

// What a supernode's content uses across the new border stays reachable: the components the
// moved nodes are made of, the nodes made of moved components, and the supernode itself.
TEST_F(MovingDerivedNodes, ComposingRaisesTheVisibilityOfWhatIsUsedAcrossTheBorder) {
  // ItemBefore is the visibility of the vendor at the start; Item and Supernode are what composing
  // has to make of the vendor and of the new supernode.
  struct TCase {
    const char* Name;
    TQZMemberVisibility ItemBefore;
    bool SelectBase, SelectDerived;
    TQZMemberVisibility Item, Supernode;
  };
  // Take the second case: the private vendor goes inside with P while D stays outside. D has to
  // reach through the supernode, so both the vendor and the supernode become internal. In the last
  // case every user goes along and nothing is raised.
  const TCase cases[] = {
      {"a derived node moved in sees its component", mvPrivate, false, true, mvProtected,
       mvPrivate},
      {"a component moved in with its base reaches the node left out", mvPrivate, true, false,
       mvInternal, mvInternal},
      {"a public component moved in makes the supernode public", mvPublic, true, true, mvPublic,
       mvPublic},
      {"a component moved in with its node changes nothing", mvPrivate, true, true, mvPrivate,
       mvPrivate},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Renew();
    fItem->SetVisibility(c.ItemBefore);
    std::vector<Ref<IQZModelNode>> selection;
    if (c.SelectBase) selection.emplace_back(NodeOf(fBase));
    if (c.SelectDerived) selection.emplace_back(NodeOf(fDerived));
    Ref<IQZModelNode> s;
    // Some cases may report something on the way; only the visibilities are compared here, so the
    // messages are gathered and not looked at.
    testing::Reported([&] { s = FlowOf(fA.get())->ComposeGenericModel(selection, {}, false); });
    ASSERT_TRUE(s);
    TQZModelNode* supernode = ModelNodeObject(s.get());
    TQZModelWorkFlow* inside = SupernodeInnerWorkFlow(s.get());
    auto* innerUnit = dynamic_cast<TQZModelUnit*>(inside->GetModelUnit().get());
    // The vendor is in the outer module if its base stayed there and in the supernode's inner
    // module if the base was composed, so both are asked.
    TQZModelComponentVendorItem* item = fA->FindItemByVendorGuid(fVendorGuid);
    if (!item) item = innerUnit->FindItemByVendorGuid(fVendorGuid);
    ASSERT_TRUE(item);
    // Compared as numbers, so that a failure prints readable values.
    EXPECT_EQ(static_cast<int>(item->GetVisibility()), static_cast<int>(c.Item));
    EXPECT_EQ(static_cast<int>(supernode->GetVisibility()), static_cast<int>(c.Supernode));
  }
}

// The node-level rules of the same border: a public node makes the supernode public, the node a
// moved reference node reads from and the component a moved execute node runs stay visible
// from inside.
TEST_F(MovingDerivedNodes, ComposingKeepsWhatMovedNodesReadAndRunVisible) {
  fVendors->Vendors[kExecNodeComponentVendorGuid] = RegisteredKind(IQZExecNodeComponentVendor::IID);
  // The letters of Selected are keys into the map below, so "EP" selects the execute node and the
  // base together.
  struct TCase {
    const char* Name;
    const char* Selected;  // "R" reads from P, "E" runs the component made of P, "V" is public
    TQZMemberVisibility Base, Item, Supernode;
  };
  // The raised one is what is used across the border: for R the node P it reads from, for E the
  // vendor it runs, for the public V the supernode alone. With "EP" the vendor and P are inside
  // while D and R use them from outside, so all three become internal.
  const TCase cases[] = {
      {"a public node", "V", mvPrivate, mvPrivate, mvPublic},
      {"a reference node", "R", mvProtected, mvPrivate, mvPrivate},
      {"an execute node", "E", mvPrivate, mvProtected, mvPrivate},
      // The component goes inside with its base; D, made of it, and R, reading P, stay
      // outside.
      {"an execute node with the component's base", "EP", mvInternal, mvInternal, mvInternal},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Renew();
    TQZModelNode* r = AddReference(FlowOf(fA.get()), "R", fBase);
    DerivedVendorOf(fItem)->set_Targets(
        TQZDerivedModelComponentTargets{ctDerivedNode, ctExecNode}.Bits());
    TQZModelNode* e = AddNode(FlowOf(fA.get()), "E", kExecNodeComponentVendorGuid);
    Exec(e)->set_ReferencedVendor(DerivedVendorOf(fItem).As<IQZModelComponentVendor>().get());
    TQZModelNode* v = AddNode(FlowOf(fA.get()), "V", kSourceKind);
    v->SetVisibility(mvPublic);
    const std::map<char, TQZModelNode*> named{{'R', r}, {'E', e}, {'V', v}, {'P', fBase}};
    std::vector<Ref<IQZModelNode>> selection;
    // One character at a time; at() throws for a letter that is not in the map, so a mistyped case
    // cannot pass unnoticed.
    for (const char* n = c.Selected; *n; ++n) selection.emplace_back(NodeOf(named.at(*n)));
    Ref<IQZModelNode> s;
    testing::Reported([&] { s = FlowOf(fA.get())->ComposeGenericModel(selection, {}, false); });
    ASSERT_TRUE(s);
    TQZModelWorkFlow* inside = SupernodeInnerWorkFlow(s.get());
    auto* innerUnit = dynamic_cast<TQZModelUnit*>(inside->GetModelUnit().get());
    TQZModelComponentVendorItem* item = fA->FindItemByVendorGuid(fVendorGuid);
    if (!item) item = innerUnit->FindItemByVendorGuid(fVendorGuid);
    ASSERT_TRUE(item);
    // P is outside in the first three cases and inside the supernode in the last.
    TQZModelNode* base = Named(FlowOf(fA.get()), "P");
    if (!base) base = Named(inside, "P");
    ASSERT_TRUE(base);
    EXPECT_EQ(static_cast<int>(base->GetVisibility()), static_cast<int>(c.Base));
    EXPECT_EQ(static_cast<int>(item->GetVisibility()), static_cast<int>(c.Item));
    EXPECT_EQ(static_cast<int>(ModelNodeObject(s.get())->GetVisibility()),
              static_cast<int>(c.Supernode));
  }
}

// A supernode with nothing inside but a component still hands the component out when it is
// expanded, instead of deleting it with the supernode.
// The content of a selected supernode is moved with it: a node in there made of a component
// that moves along is no user left outside. A component of the moved one's type left outside
// (one whose base node is gone) must still reach it.
TEST_F(MovingDerivedNodes, ComposingCountsASupernodesContentAndTheTypesOfWhatMoves) {
  struct TCase {
    const char* Name;
    bool UserInSupernode;  // D2, made of the component, inside T (selected with P and D)
    bool ChildType;        // a component of the component's type, without base node, outside
    TQZMemberVisibility Item, Supernode;
  };
  const TCase cases[] = {
      {"a user inside a selected supernode", true, false, mvProtected, mvPrivate},
      {"a component of the moved one's type", false, true, mvInternal, mvInternal},
      {"nothing left outside", false, false, mvProtected, mvPrivate},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Renew();
    // Starts at protected, so that the two harmless cases have to leave it there and only a real
    // outside user raises it.
    fItem->SetVisibility(mvProtected);
    // T is made and selected in every case; only its content differs.
    TQZModelNode* t =
        AddNode(FlowOf(fA.get()), "T", RegisteredKind(IQZModelGenericComponentVendor::IID).get());
    if (c.UserInSupernode) {
      TQZModelWorkFlow* inside = SupernodeInnerWorkFlow(NodeOf(t));
      ASSERT_TRUE(inside);
      TQZModelNode* user = AddNode(inside, "D2", fItem->Vendor().get());
      user->SetVendorGuid(fVendorGuid);
      // D and D2: the user inside T is known to the vendor before the composition, which is what
      // could make it look like one left outside.
      ASSERT_EQ(DerivedVendorOf(fItem)->GetDerivedNodes().size(), 2u);
    }
    if (c.ChildType) {
      TQZModelNode* d3 = AddNode(FlowOf(fA.get()), "D3", fItem->Vendor().get());
      d3->SetVendorGuid(fVendorGuid);
      // A second vendor is made of D3, which itself is made of "Model", so the type of the second
      // derives from the type of the first.
      TQZModelComponentVendorItem* child = CreateReferringVendor(fA.get(), d3, mvPrivate, false);
      ASSERT_TRUE(child);
      // The vendor lets go of its base node before that node is deleted. What is left is a vendor
      // without a base node that is tied to "Model" by its type alone.
      DerivedVendorOf(child)->ReleaseBaseNode();
      FlowOf(fA.get())->DeleteItems(Nodes({d3}), {}, false, false);
      Ref<IQZModelComponentVendorInfo> info = child->Vendor().As<IQZModelComponentVendorInfo>();
      Ref<IQZInterfaceInfo> parent = info ? info->get_Parent() : nullptr;
      ASSERT_TRUE(parent);
      // Makes sure that the tie is really there, since the case would otherwise pass or fail for
      // another reason.
      ASSERT_EQ(parent->get_Guid(), fItem->Vendor().As<IQZModelComponentVendorInfo>()->get_Guid());
    }
    Ref<IQZModelNode> s;
    testing::Reported([&] {
      // The whole family and T go inside. The child vendor, if there is one, is left in the outer
      // module.
      s = FlowOf(fA.get())->ComposeGenericModel(Nodes({fBase, fDerived, t}), {}, false);
    });
    ASSERT_TRUE(s);
    TQZModelWorkFlow* inside = SupernodeInnerWorkFlow(s.get());
    auto* innerUnit = dynamic_cast<TQZModelUnit*>(inside->GetModelUnit().get());
    TQZModelComponentVendorItem* item = fA->FindItemByVendorGuid(fVendorGuid);
    if (!item) item = innerUnit->FindItemByVendorGuid(fVendorGuid);
    ASSERT_TRUE(item);
    EXPECT_EQ(static_cast<int>(item->GetVisibility()), static_cast<int>(c.Item));
    EXPECT_EQ(static_cast<int>(ModelNodeObject(s.get())->GetVisibility()),
              static_cast<int>(c.Supernode));
  }
}

// The vendors the package offers its modules: a module's own vendors are found by the other
// modules (a package's outer context does so for the vendors its modules may share).
class TPackageTestVendors : public testing::TTestComponentVendors {
  QZ_CLASS(TPackageTestVendors, testing::TTestComponentVendors)

 public:
  // Asks the modules in the order of Units and takes the first entry it may show. The result is
  // cleared at the start, so a caller never gets back a vendor from an earlier search together
  // with false.
  bool FindObject(const TGUID& guid, Ref<IQZModelComponentVendor>& vendor) override {
    vendor = nullptr;
    for (TQZModelUnit* unit : Units)
      if (TQZModelComponentVendorItem* item = unit->FindItemByVendorGuid(guid)) {
        // Passes over this module's entry and goes on with the next module; an entry that is not
        // public is treated as if it were not there.
        if (PublishedOnly && item->GetVisibility() < mvPublic) continue;
        vendor = item->Vendor();
        break;
      }
    return vendor != nullptr;
  }
  using TTestComponentVendors::FindObject;
  // Plain pointers to modules that the tests own. The locator is taken out of fVendors before
  // those modules are freed or made anew.
  std::vector<TQZModelUnit*> Units;
  // As a package does: only what its modules publish is shared among them.
  bool PublishedOnly = false;
};

// Undoing the deletion of a component gives it back to the nodes made of it as far as its
// visibility reaches: a private one's in its module, an internal one's also in the package's
// other modules, a public one's also in the other packages they were in.
TEST_F(MovingDerivedNodes, UndoingAComponentsDeletionReattachesItsUsersAsFarAsItsVisibility) {
  // The three flags stand for the three users: D in the component's own module, D2 in the other
  // module of the package, D3 in a module of another package.
  struct TCase {
    TQZMemberVisibility Visibility;
    bool InModule, InPackage, InOtherPackage;  // D in A, D2 in B, D3 in C (another package)
  };
  const TCase cases[] = {
      {mvPrivate, true, false, false},
      {mvInternal, true, true, false},
      {mvPublic, true, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Visibility));
    Renew();
    Ref<testing::TTestBackupPackage> package = UseSystemManagers();
    // The third module belongs to another package. That package is entered in the module's own
    // scope, so a search starting there finds it before the package in the owner scope.
    Owned<TQZModelUnit> other(NewUnit());
    auto otherPackage = Make<testing::TTestBackupPackage>();
    otherPackage->Name = "Other";
    otherPackage->Units = {{NewRandomGuid(), other.get()}};
    other->GetScope()->Add(static_cast<IQZBackupPackage*>(otherPackage.get()));
    auto shared = Make<TPackageTestVendors>();
    shared->Units = {fA.get(), fB.get(), other.get()};
    // Lets every module find the vendors of the others, whatever their visibility. The limits
    // checked below must therefore come from the undo itself and not from a failing search.
    fVendors->Registered = Ref<IQZModelComponentVendorsLocator>(
        static_cast<IQZModelComponentVendorsLocator*>(shared.get()));

    fItem->SetVisibility(c.Visibility);
    std::vector<TQZModelNode*> users{fDerived};
    for (const auto& [unit, name] : {std::pair{fB.get(), "D2"}, std::pair{other.get(), "D3"}}) {
      TQZModelNode* user = AddNode(FlowOf(unit), name, fItem->Vendor().get());
      user->SetVendorGuid(fVendorGuid);
      ASSERT_EQ(user->Status(), mnsInactive);
      users.push_back(user);
    }
    {
      // Everything recorded until the end of the block goes into one undo point, "Removed". The
      // block has to be closed before the undo.
      TQZBackupContainerScope step(Ref<IQZConfigBackupService>(fService.get()), "Removed");
      Ref<IQZModelComponentVendorItem> item(static_cast<IQZModelComponentVendorItem*>(fItem));
      // The last argument asks for the deletion to be recorded; other tests pass false to delete a
      // vendor beyond recovery.
      fA->DeleteReferringVendor(item, false, true);
    }
    // The nodes made of it keep the object they were given: they let it go as a package that
    // reloads them would.
    for (TQZModelNode* user : users) {
      SCOPED_TRACE(user->Name());
      user->ReleaseVendor();
      // Without its vendor a node falls below the inactive status. That is the state from which
      // the undo has to bring it back, or leave it.
      ASSERT_LT(user->Status(), mnsInactive);
    }
    EXPECT_EQ(testing::Reported([&] { fService->UndoBackupHistory(); }),
              std::vector<std::string>{});
    TQZModelComponentVendorItem* back = fA->FindItemByVendorGuid(fVendorGuid);
    ASSERT_TRUE(back);
    const bool expected[] = {c.InModule, c.InPackage, c.InOtherPackage};
    for (size_t i = 0; i < users.size(); ++i) {
      SCOPED_TRACE(users[i]->Name());
      // At least inactive means that the node has a vendor again. For a private component only D
      // gets there, for an internal one D2 as well, for a public one all three.
      EXPECT_EQ(users[i]->Status() >= mnsInactive, expected[i]);
      if (expected[i]) {
        EXPECT_TRUE(SameInstance(users[i]->Vendor().get(), back->Vendor().get()));
      }
    }
    // Taken out while the modules still live, since the locator holds plain pointers to them.
    fVendors->Registered = nullptr;
    other->GetScope()->Remove(static_cast<IQZBackupPackage*>(otherPackage.get()));
    other.reset();
    DropPackage(package.get());
    // The undo and redo points of this case refer to modules that are about to be replaced; they
    // must not be run in the next one.
    fService->UndoTree()->Clear();
    fService->RedoTree()->Clear();
  }
}

// Undoing a component's deletion gives the restored component to the users still working on
// the deleted one; a user that went over to another component no module lists is left as it
// is, and a user that cannot change is reported while the others change and the undo keeps
// its redo point.
TEST_F(MovingDerivedNodes, UndoingAComponentsDeletionSwitchesOnlyItsOwnLostUsers) {
  struct TCase {
    const char* Name;
    bool Locked;         // D is locked by another holder during the undo
    bool OtherUnlisted;  // D went over to another component, deleted with no undo point
    std::vector<std::string> Reports;
  };
  const TCase cases[] = {
      {"users still on the deleted component", false, false, {}},
      {"a user locked by another holder", true, false, {"\"D\" node is locked"}},
      {"a user on another component no module lists", false, true, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Renew();
    Ref<testing::TTestBackupPackage> package = UseSystemManagers();
    // D2 stays an ordinary user in every case and shows that the others are changed whatever
    // happens to D.
    TQZModelNode* second = AddNode(FlowOf(fA.get()), "D2", fItem->Vendor().get());
    second->SetVendorGuid(fVendorGuid);
    ASSERT_EQ(second->Status(), mnsInactive);
    {
      TQZBackupContainerScope step(Ref<IQZConfigBackupService>(fService.get()), "Removed");
      Ref<IQZModelComponentVendorItem> item(static_cast<IQZModelComponentVendorItem*>(fItem));
      fA->DeleteReferringVendor(item, false, true);
    }
    // Kept by reference: the vendor is deleted from the module, but the nodes still work with the
    // object, and it is compared with D's vendor at the end.
    const Ref<IQZModelComponentVendor> deleted = fDerived->Vendor();
    ASSERT_TRUE(deleted);
    ASSERT_EQ(fDerived->Status(), mnsInactive) << "the users keep working on what they had";
    Ref<IQZModelComponentVendor> other;
    if (c.OtherUnlisted) {
      // A second vendor over the same base, to which D is switched.
      TQZModelComponentVendorItem* otherItem =
          CreateReferringVendor(fA.get(), fBase, mvPrivate, false);
      ASSERT_TRUE(otherItem);
      DerivedVendorOf(otherItem)->set_Targets(
          TQZDerivedModelComponentTargets{ctDerivedNode}.Bits());
      other = otherItem->Vendor();
      {
        // Changing a node's vendor needs the node to be locked for configuration; the block gives
        // the lock back at once.
        TQZModelLockGuard lock = LockModelNode(fDerived, lkConfigure);
        fDerived->ChangeVendor(other.get());
      }
      Ref<IQZModelComponentVendorItem> item(static_cast<IQZModelComponentVendorItem*>(otherItem));
      // Deleted without being recorded, so no undo brings it back. D goes on working with a vendor
      // that is listed nowhere, just like the users of the deleted one, and the undo has to tell
      // the two apart.
      fA->DeleteReferringVendor(item, false, false);
      ASSERT_TRUE(IsDerivedVendorListedNowhere(other.get()));
      ASSERT_EQ(fDerived->Status(), mnsInactive);
    }
    // Another holder: a lock taken by another thread.
    Ref<IQZModelLockCookie> held;
    // The lock is taken in another thread so that it counts as somebody else's; taken here, the
    // undo in this thread would be its owner. The thread has ended when join returns, but the lock
    // lasts until the cookie is released.
    if (c.Locked)
      std::thread([&] {
        FlowOf(fA.get())->LockNodes({Ref<IQZModelNode>(NodeOf(fDerived))}, lkConfigure, held);
      }).join();
    // Only the locked user is reported, once, and the undo carries on.
    EXPECT_EQ(testing::Reported([&] { fService->UndoBackupHistory(); }), c.Reports);
    // Given back before the redo, which would otherwise meet the same lock.
    if (held) FlowOf(fA.get())->UnlockNodes(held);
    TQZModelComponentVendorItem* back = fA->FindItemByVendorGuid(fVendorGuid);
    ASSERT_TRUE(back);
    EXPECT_TRUE(SameInstance(second->Vendor().get(), back->Vendor().get())) << "D2 changes";
    EXPECT_EQ(second->Status(), mnsInactive);
    const Ref<IQZModelComponentVendor> kept = c.OtherUnlisted ? other : deleted;
    // D is switched to the restored vendor only if it was free and still on the deleted one.
    // Otherwise it has to keep exactly what it had.
    const bool changes = !c.Locked && !c.OtherUnlisted;
    EXPECT_TRUE(SameInstance(fDerived->Vendor().get(), (changes ? back->Vendor() : kept).get()));
    EXPECT_EQ(fDerived->Status(), mnsInactive);
    // The undo is whole: its redo deletes the component again.
    EXPECT_EQ(testing::Reported([&] { fService->RedoBackupHistory(); }),
              std::vector<std::string>{});
    // The redo finds the restored entry and deletes it again, even after the undo that could not
    // change every user.
    EXPECT_FALSE(fA->FindItemByVendorGuid(fVendorGuid));
    DropPackage(package.get());
    fService->UndoTree()->Clear();
    fService->RedoTree()->Clear();
  }
}

// A node of another module made of a moved component follows it where its module still finds
// it (the moved component's old entry goes before the node is bound): into the node's own
// module, or into a third module when the component is shared. Where it is out of reach the
// move is undone. The undo gives the node back the component in its first module.
TEST_F(MovingDerivedNodes, ANodeOfAnotherModuleFollowsTheComponentItUsesWhereItReachesIt) {
  // D2 lives in B and is made of the vendor in A. The component moves with P and D, either into B
  // or into a third module.
  struct TCase {
    const char* Name;
    TQZMemberVisibility Visibility;
    bool ToUsersModule;  // into B, D2's module, else into a third module of the package
    std::string Failure;
  };
  const std::string refused =
      "Operation canceled / Moved Model derived component is unavailable for D2 node.";
  // A public component is found from everywhere. An internal one can still be followed into D2's
  // own module, where visibility does not matter, but not into a third one. A private one is out
  // of reach in the third module too. Out of reach means that the whole move is taken back.
  const TCase cases[] = {
      {"a public component into a third module", mvPublic, false, testing::kNoError},
      {"a public component into the user's module", mvPublic, true, testing::kNoError},
      {"an internal component into the user's module", mvInternal, true, testing::kNoError},
      {"an internal component into a third module", mvInternal, false, refused},
      {"a private component into a third module", mvPrivate, false, refused},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Renew();
    Ref<testing::TTestBackupPackage> package = UseSystemManagers();
    Owned<TQZModelUnit> third(NewUnit());
    package->Units.emplace_back(NewRandomGuid(), third.get());
    auto shared = Make<TPackageTestVendors>();
    shared->Units = {fA.get(), fB.get(), third.get()};
    // With this set, a module sees only what the others publish, as in a real package. An internal
    // vendor is then found only in the module that has it.
    shared->PublishedOnly = true;
    fVendors->Registered = Ref<IQZModelComponentVendorsLocator>(
        static_cast<IQZModelComponentVendorsLocator*>(shared.get()));
    fItem->SetVisibility(c.Visibility);
    // The user is given the vendor object directly, so it works at the start also where the search
    // would not find that vendor.
    TQZModelNode* user = AddNode(FlowOf(fB.get()), "D2", fItem->Vendor().get());
    user->SetVendorGuid(fVendorGuid);
    // Given its vendor once, as every rebinding does: the node keeps the kind it was made of.
    user->ChangeVendor(fItem->Vendor().get());
    ASSERT_EQ(user->Status(), mnsInactive);
    const auto saved = [&] {
      // Masks the GUID of the first item after each <ServiceLinks>, where the dependence link
      // stands. That link is made anew with each binding, so its GUID may differ while everything
      // else has to be equal.
      const std::regex dependence("(<ServiceLinks>[\\s\\S]*?<Item Guid=\")[^\"]*\"");
      return std::regex_replace(
          Saved(fA.get()) + "\n--\n" + Saved(fB.get()) + "\n--\n" + Saved(third.get()), dependence,
          "$1*\"");
    };
    // D2 works on the entry of the module that holds the component.
    const auto boundIn = [&](TQZModelUnit* unit, const char* step) {
      // Called after every step with the module that should hold the vendor: there must be an
      // entry, and D2 has to run on that very object.
      SCOPED_TRACE(step);
      TQZModelComponentVendorItem* item = unit->FindItemByVendorGuid(fVendorGuid);
      ASSERT_TRUE(item);
      EXPECT_EQ(user->Status(), mnsInactive);
      EXPECT_TRUE(SameInstance(user->Vendor().get(), item->Vendor().get()));
    };
    const std::string before = saved();
    TQZModelUnit* to = c.ToUsersModule ? fB.get() : third.get();

    // The base and the derived node are moved and D2 is not selected. It is affected only because
    // its vendor goes to another module.
    EXPECT_EQ(testing::ErrorTreeOf<Exception>([&] {
                Utils(fA.get(), to)->MoveItems(Nodes({fBase, fDerived}), {}, true);
              }),
              c.Failure);
    if (c.Failure != testing::kNoError) {
      // All three modules are as before, D2's included, which had already lost its vendor when the
      // move was refused.
      EXPECT_EQ(saved(), before) << "the move is undone";
      boundIn(fA.get(), "taken back");
    } else {
      // In B the moved nodes stand beside D2, in the third module they are alone.
      EXPECT_EQ(NodeNames(FlowOf(to)), (c.ToUsersModule ? std::vector<std::string>{"D", "D2", "P"}
                                                        : std::vector<std::string>{"D", "P"}));
      EXPECT_FALSE(fA->FindItemByVendorGuid(fVendorGuid));
      boundIn(to, "moved");
      const std::string after = saved();
      EXPECT_EQ(testing::Reported([&] { fService->UndoBackupHistory(); }),
                std::vector<std::string>{});
      EXPECT_EQ(saved(), before) << "undo";
      boundIn(fA.get(), "undone");
      EXPECT_EQ(testing::Reported([&] { fService->RedoBackupHistory(); }),
                std::vector<std::string>{});
      // The redo gives the same text as the first move, so undo and redo can be repeated without
      // the modules drifting apart.
      EXPECT_EQ(saved(), after) << "redo";
      boundIn(to, "redone");
    }
    fVendors->Registered = nullptr;
    DropPackage(package.get());
    fService->UndoTree()->Clear();
    fService->RedoTree()->Clear();
  }
}

TEST_F(MovingDerivedNodes, ExpandingAnEmptySupernodeMovesItsComponentsOut) {
  TQZModelNode* super =
      AddNode(FlowOf(fA.get()), "S", RegisteredKind(IQZModelGenericComponentVendor::IID).get());
  TQZModelWorkFlow* inside = SupernodeInnerWorkFlow(NodeOf(super));
  auto* innerUnit = dynamic_cast<TQZModelUnit*>(inside->GetModelUnit().get());
  ASSERT_TRUE(innerUnit);
  // The component is made of an inner node that is then deleted: it outlives its base.
  TQZModelNode* base = AddNode(inside, "IP", kSourceKind);
  // A vendor of the inner module, made of a node that is deleted next.
  TQZModelComponentVendorItem* item = CreateReferringVendor(innerUnit, base, mvPrivate, false);
  ASSERT_TRUE(item);
  const TGUID vendorGuid = item->VendorGuid();
  // Deletes the base node only. The vendor stays, as the following check makes sure, and the
  // supernode then has no node inside but still something to lose.
  inside->DeleteItems(Nodes({base}), {}, false, false);
  ASSERT_TRUE(innerUnit->FindItemByVendorGuid(vendorGuid));
  ASSERT_EQ(inside->ModelNodes()->GetCount(), 0);

  Ref<IQZModelWorkflowItems> items;
  // If the expansion took "no inner nodes" for "empty", it would delete the supernode with the
  // vendor in it.
  EXPECT_EQ(testing::ErrorTreeOf<Exception>(
                [&] { items = FlowOf(fA.get())->ExplodeGenericModel(NodeOf(super), false); }),
            testing::kNoError);
  ASSERT_TRUE(items);
  // Vendors are not among the answered items, so the answer is empty although something came out.
  EXPECT_TRUE(NodesOf(items.get()).empty());
  EXPECT_FALSE(Named(FlowOf(fA.get()), "S")) << "the supernode went";
  EXPECT_TRUE(fA->FindItemByVendorGuid(vendorGuid)) << "its component came out";
}

TEST_F(MovingDerivedNodes, AMovedSupernodesInnerVendorCarriesItsDerivedNodes) {
  TQZModelNode* super =
      AddNode(FlowOf(fA.get()), "S", RegisteredKind(IQZModelGenericComponentVendor::IID).get());
  TQZModelWorkFlow* inside = SupernodeInnerWorkFlow(NodeOf(super));
  ASSERT_TRUE(inside);
  auto* innerUnit = dynamic_cast<TQZModelUnit*>(inside->GetModelUnit().get());
  ASSERT_TRUE(innerUnit);
  // Base, vendor and derived node are all inside the supernode, a family like the one Build makes
  // in the outer module.
  TQZModelNode* base = AddNode(inside, "IP", kSourceKind);
  TQZModelComponentVendorItem* item = CreateReferringVendor(innerUnit, base, mvPrivate, false);
  ASSERT_TRUE(item);
  DerivedVendorOf(item)->set_Targets(TQZDerivedModelComponentTargets{ctDerivedNode}.Bits());
  const TGUID vendorGuid = item->VendorGuid();
  TQZModelNode* derived = AddNode(inside, "ID", item->Vendor().get());
  // As in Build: the node carries the entry's GUID, by which it finds its vendor after the move.
  derived->SetVendorGuid(vendorGuid);
  ASSERT_EQ(derived->Status(), mnsInactive);

  // Only the supernode is selected. Its inner module is made anew in B, and everything in it has
  // to find its counterpart there.
  Ref<IQZModelWorkflowItems> items =
      Utils(fA.get(), fB.get())->MoveItems(Nodes({super}), {}, false);
  ASSERT_EQ(NodesOf(items.get()).size(), 1u);
  TQZModelWorkFlow* movedInside = SupernodeInnerWorkFlow(NodesOf(items.get())[0].get());
  ASSERT_TRUE(movedInside);
  auto* movedUnit = dynamic_cast<TQZModelUnit*>(movedInside->GetModelUnit().get());
  TQZModelComponentVendorItem* movedItem = movedUnit->FindItemByVendorGuid(vendorGuid);
  ASSERT_TRUE(movedItem) << "the vendor came with the supernode";
  TQZModelNode* movedBase = Named(movedInside, "IP");
  TQZModelNode* movedDerived = Named(movedInside, "ID");
  ASSERT_TRUE(movedBase && movedDerived);
  EXPECT_EQ(movedDerived->Status(), mnsInactive);
  // The inner derived node runs on the moved entry, and that entry has the moved base; neither may
  // point back to the objects deleted in A.
  EXPECT_TRUE(SameInstance(movedDerived->Vendor().get(), movedItem->Vendor().get()));
  Ref<IQZModelComponent> movedBaseComponent = DerivedVendorOf(movedItem)->get_BaseComponent();
  EXPECT_TRUE(movedBaseComponent &&
              SameInstance(movedBaseComponent.get(), movedBase->GetComponent().get()));
  // The module's own vendor did not move: its base and its node stay.
  EXPECT_TRUE(fA->FindItemByVendorGuid(fVendorGuid));
  // Not found in B itself: the vendor still belongs to the supernode's inner module and has not
  // been lifted to the outer one.
  EXPECT_FALSE(fB->FindItemByVendorGuid(vendorGuid)) << "the inner vendor stays inner";
}

// ---------------------------------------------------------------------------------------
// Connection nodes

// The server's coordinator of locks across workflows, locking for real: each node is locked in
// its own workflow (checked against what that workflow holds, under the caller's lock context),
// a whole workflow through its own lock; the cookie releases every part.
class TLocksEverywhere : public TQZImplements<TQZInterfacedObject, IQZModelLockCookie> {
  QZ_CLASS(TLocksEverywhere, TQZInterfacedObject)

 public:
  // The cookie spans several workflows, so there is no single owner or workflow to name, and it
  // answers nil to all such questions.
  Ref<IUnknown> get_Owner() override { return nullptr; }
  Ref<IQZModelWorkFlow> get_LockOwner() override { return nullptr; }
  Ref<IQZModelWorkFlow> GetOwnerChecked(IQZModelWorkFlow*) override { return nullptr; }
  void ReleaseNode(IQZModelNode*) override {}
  // Gives back each workflow's own lock with the cookie that workflow handed out. The list is
  // emptied, so a second call does nothing.
  void ReleaseParts() {
    for (auto& [flow, cookie] : Parts) flow->UnlockNodes(cookie);
    Parts.clear();
  }
  // One entry per workflow that was really locked. The pointers are plain, so the workflows have
  // to outlive the lock.
  std::vector<std::pair<TQZModelWorkFlow*, Ref<IQZModelLockCookie>>> Parts;
};

class TLockingCoordinator
    : public TQZImplements<TQZInterfacedObject, IQZOrmelinServerModelLockHelper> {
  QZ_CLASS(TLockingCoordinator, TQZInterfacedObject)

 public:
  // Sorts the nodes by workflow, locks each group in its own workflow and joins the parts in one
  // cookie. Either all groups are locked or none: if one fails, those locked before it are
  // released and the error goes on to the caller.
  void LockNodes(const std::vector<Ref<IQZModelNode>>& Nodes, uint8_t Kind,
                 Ref<IQZModelLockCookie>& Cookie, IQZModelNode*) override {
    // The lock context of the calling thread, or nil. Each workflow checks against it, so a lock
    // the caller already holds does not stand in its own way.
    Ref<IQZModelLockContext> context;
    TryGetContextValue(context);
    // A list and not a map, so the workflows are locked in the order in which their first nodes
    // appear and not by address. Three nodes X1, Y1, X2 of two workflows give the groups {X1, X2}
    // and {Y1}.
    std::vector<std::pair<TQZModelWorkFlow*, std::vector<Ref<IQZModelNode>>>> groups;
    for (const Ref<IQZModelNode>& node : Nodes) {
      TQZModelWorkFlow* flow = ModelWorkFlowOf(node.get());
      // A node that belongs to no workflow has nothing to be locked in and is passed over.
      if (!flow) continue;
      auto it = std::find_if(groups.begin(), groups.end(),
                             [&](const auto& group) { return group.first == flow; });
      if (it == groups.end()) it = groups.insert(groups.end(), {flow, {}});
      it->second.push_back(node);
    }
    auto all = Make<TLocksEverywhere>();
    try {
      for (auto& [flow, nodes] : groups) {
        // The checks and the locking that follows them belong in one critical section; if it were
        // left between them, another holder could take a node that had just been found free.
        Ref<IQZModelLockHelperCriticalSectionCookie> section = flow->BeginCriticalSection();
        Ref<IQZModelLockCookie> part;
        try {
          // First the lock of the workflow as a whole, then those of the single nodes, and only
          // then the locking itself. Each check raises when somebody else holds what is asked for.
          flow->CheckWorkflowLock(context.get(), section.get());
          flow->CheckNodes(nodes, static_cast<int32_t>(nodes.size()), context.get(), section.get());
          flow->LockNodesInSection(nodes, Kind, context.get(), part, section.get());
        } catch (...) {
          // The section is left on this path too, or the workflow would stay blocked after a
          // refused lock.
          flow->EndCriticalSection(section.get());
          throw;
        }
        flow->EndCriticalSection(section.get());
        // Added only once this workflow is locked, so Parts never names one that is not.
        all->Parts.emplace_back(flow, std::move(part));
      }
    } catch (...) {
      // Takes back the groups locked so far, which makes the call all or nothing.
      all->ReleaseParts();
      throw;
    }
    // The caller's cookie is written at the very end; after an error it is what it was before.
    Cookie = Ref<IQZModelLockCookie>(static_cast<IQZModelLockCookie*>(all.get()));
    ++Locks;
  }
  // Locks every node of the workflow by way of LockNodes. For something that is not a
  // TQZModelWorkFlow the list stays empty, and the caller gets a cookie without parts.
  void LockWorkflow(IQZModelWorkFlow* WorkFlow, uint8_t Kind,
                    Ref<IQZModelLockCookie>& Cookie) override {
    auto* flow = dynamic_cast<TQZModelWorkFlow*>(WorkFlow);
    std::vector<Ref<IQZModelNode>> nodes;
    for (int32_t i = 0; flow && i < flow->ModelNodes()->GetCount(); ++i)
      nodes.emplace_back(static_cast<IQZModelNode*>(flow->ModelNodes()->ModelNodeAt(i)));
    LockNodes(nodes, Kind, Cookie, nullptr);
  }
  // Takes nil and cookies of another class without complaint: there is nothing to release then,
  // and the reference is just cleared.
  void Unlock(Ref<IQZModelLockCookie>& Cookie) override {
    TQZObject* object = nullptr;
    if (auto* all = Cookie && TryGetInterfaceObject(Cookie.get(), object)
                        ? dynamic_cast<TLocksEverywhere*>(object)
                        : nullptr)
      all->ReleaseParts();
    Cookie = nullptr;
  }
  // Goes up once for each completed request, whatever the number of workflows involved.
  int Locks = 0;  // how many locks it took
};

// A link from a node of one workflow to a node of another is locked through the server's locks.
class DependenceLinksAcrossBorders : public MovingDerivedNodes {
 protected:
  // The helper is entered after the base fixture has built its nodes in one workflow; it is needed
  // from the moment a test links across the border of a supernode.
  void SetUp() override {
    MovingDerivedNodes::SetUp();
    fLocks = Make<TLockingCoordinator>();
    fOwnerScope->Add(static_cast<IQZOrmelinServerModelLockHelper*>(fLocks.get()));
  }
  // Kept by the fixture in addition to the scope, so that a test can reach the helper itself.
  Ref<TLockingCoordinator> fLocks;
};

// The node a node's dependence link comes from ("" without one).
std::string DependenceSourceOf(TQZModelNode* node) {
  // The dependence link ends at a service input port of this fixed name. A node without the port,
  // without a link in it, or with a link that has no source gives the empty string, so "no
  // dependence" can be compared like any name.
  auto* port = dynamic_cast<TQZWorkFlowInputPort*>(
      node->ServiceInputPorts()->FindItemByNameInternal("BaseNode"));
  Ref<IQZWorkFlowLink> link = port ? port->get_InputLink() : nullptr;
  auto* object = dynamic_cast<TQZWorkFlowLink*>(link.get());
  TQZWorkFlowNode* source =
      object && object->SourcePort() ? GetPortNode(object->SourcePort().get()) : nullptr;
  return source ? source->Name() : "";
}

// Inside a supernode, an execute node and a derived node over the component of a top-level node
// both depend on that node when the supernode's module reaches it, and neither does otherwise.
TEST_F(DependenceLinksAcrossBorders,
       InsideASupernodeAnExecuteNodeDependsOnAReachableBaseAsADerivedNodeDoes) {
  fVendors->Vendors[kExecNodeComponentVendorGuid] = RegisteredKind(IQZExecNodeComponentVendor::IID);
  // Base is the visibility of the node P outside the supernode, the only thing that changes
  // between the cases.
  struct TCase {
    const char* Name;
    TQZMemberVisibility Base;
    bool Linked;
  };
  const TCase cases[] = {
      {"a public base node", mvPublic, true},
      {"a protected base node", mvProtected, true},
      {"a private base node", mvPrivate, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Renew();
    fBase->SetVisibility(c.Base);
    // The vendor is public throughout, so both nodes can always use it and only the reach of the
    // base node decides about the link.
    fItem->SetVisibility(mvPublic);
    DerivedVendorOf(fItem)->set_Targets(
        TQZDerivedModelComponentTargets{ctDerivedNode, ctExecNode}.Bits());
    TQZModelNode* super =
        AddNode(FlowOf(fA.get()), "S", RegisteredKind(IQZModelGenericComponentVendor::IID).get());
    TQZModelWorkFlow* inside = SupernodeInnerWorkFlow(NodeOf(super));
    ASSERT_TRUE(inside);
    TQZModelNode* e = AddNode(inside, "E", kExecNodeComponentVendorGuid);
    Exec(e)->set_ReferencedVendor(DerivedVendorOf(fItem).As<IQZModelComponentVendor>().get());
    // The reference to the vendor works in all three cases, also where no link is made.
    ASSERT_TRUE(Exec(e)->get_ReferencedVendor());
    TQZModelNode* d = AddNode(inside, "D2", fItem->Vendor().get());
    d->SetVendorGuid(fVendorGuid);
    ASSERT_EQ(d->Status(), mnsInactive);
    const std::string expected = c.Linked ? "P" : "";
    // E and D2 are asked the same question: the rule for execute nodes must not differ from that
    // for derived ones.
    EXPECT_EQ(DependenceSourceOf(e), expected);
    EXPECT_EQ(DependenceSourceOf(d), expected);
    // Made again, the link follows the same rule.
    inside->ReconnectDependentNode(NodeOf(e), true, true);
    // Reconnecting makes the link anew or, with a private base, must not bring in one that was
    // missing before.
    EXPECT_EQ(DependenceSourceOf(e), expected);
    // The workflow's own answer agrees with what the ports show.
    EXPECT_EQ(inside->IsDependentNodeLinked(NodeOf(e)), c.Linked);
  }
}

// Composed into a supernode, an execute node keeps its dependence link: to its base node left
// outside, or to the base node moved in with it.
TEST_F(DependenceLinksAcrossBorders, ComposingAnExecuteNodeKeepsItsDependenceLink) {
  fVendors->Vendors[kExecNodeComponentVendorGuid] = RegisteredKind(IQZExecNodeComponentVendor::IID);
  struct TCase {
    const char* Name;
    std::vector<const char*> Selected;
    bool BaseInside;
    int32_t ServiceLinksInside;  // E's and, moved with it, D's
  };
  // The service links inside belong to the nodes that depend on something: E alone gives one link,
  // whose source lies outside. With D moved in as well there are two, both starting at the P
  // inside.
  const TCase cases[] = {
      {"the execute node alone", {"E"}, false, 1},
      {"the execute node with its base and the derived node", {"E", "P", "D"}, true, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Renew();
    fBase->SetVisibility(mvPublic);
    DerivedVendorOf(fItem)->set_Targets(
        TQZDerivedModelComponentTargets{ctDerivedNode, ctExecNode}.Bits());
    TQZModelNode* e = AddNode(FlowOf(fA.get()), "E", kExecNodeComponentVendorGuid);
    Exec(e)->set_ReferencedVendor(DerivedVendorOf(fItem).As<IQZModelComponentVendor>().get());
    // The link exists before the composition, so a missing one afterwards was lost by it.
    ASSERT_EQ(DependenceSourceOf(e), "P");
    std::vector<Ref<IQZModelNode>> selection;
    for (const char* n : c.Selected) selection.emplace_back(NodeOf(Named(FlowOf(fA.get()), n)));
    Ref<IQZModelNode> s;
    EXPECT_EQ(
        testing::Reported([&] { s = FlowOf(fA.get())->ComposeGenericModel(selection, {}, false); }),
        std::vector<std::string>{});
    ASSERT_TRUE(s);
    TQZModelWorkFlow* inside = SupernodeInnerWorkFlow(s.get());
    TQZModelNode* moved = Named(inside, "E");
    ASSERT_TRUE(moved);
    // The same name is expected in both cases, but the node differs: P outside the supernode in
    // the first, the moved P inside in the second.
    EXPECT_EQ(DependenceSourceOf(moved), "P");
    EXPECT_EQ(Named(inside, "P") != nullptr, c.BaseInside);
    EXPECT_EQ(inside->ServiceLinksObject()->GetCount(), c.ServiceLinksInside);
  }
}

// An undo that gives an execute node back its configuration before it gives back the source the
// configuration names: with the service's own managers, the node's restore reports no missing
// source, and once the source is back the node references it again.
TEST_F(DependenceLinksAcrossBorders, AnUndoRestoringAnExecuteNodeBeforeItsSourceReportsNothing) {
  using C = TQZBackupManagerClass;
  // Only the vendor kinds and the configuring of a component are needed here, so just these get
  // the system's managers.
  fService->ReplaceManagerClass(IQZAddVendorBackupManager::IID, C::Of<TQZAddVendorBackupManager>());
  fService->ReplaceManagerClass(IQZDeleteVendorBackupManager::IID,
                                C::Of<TQZDeleteVendorBackupManager>());
  fService->ReplaceManagerClass(kConfigureComponentBackupManagerGuid,
                                C::Of<TQZConfigureComponentBackupManager>());
  auto package = Make<testing::TTestBackupPackage>();
  package->Units = {{NewRandomGuid(), fA.get()}};
  fOwnerScope->Add(static_cast<IQZBackupPackage*>(package.get()));
  fVendors->Vendors[kExecNodeComponentVendorGuid] = RegisteredKind(IQZExecNodeComponentVendor::IID);
  // D goes, so that E is the only user of the vendor and the module has a single dependence link
  // to follow.
  FlowOf(fA.get())->DeleteItems(Nodes({fDerived}), {}, false, false);
  DerivedVendorOf(fItem)->set_Targets(TQZDerivedModelComponentTargets{ctExecNode}.Bits());
  TQZModelNode* e = AddNode(FlowOf(fA.get()), "E", kExecNodeComponentVendorGuid);
  Exec(e)->set_ReferencedVendor(DerivedVendorOf(fItem).As<IQZModelComponentVendor>().get());
  ASSERT_EQ(DependenceSourceOf(e), "P");
  // One undo step: the source goes, then the execute node lets go of it.
  {
    // Both changes go into one point. They are undone last first, so E's configuration comes back
    // while the vendor it names is still missing.
    TQZBackupContainerScope step(Ref<IQZConfigBackupService>(fService.get()), "Source removed");
    Ref<IQZModelComponentVendorItem> item(static_cast<IQZModelComponentVendorItem*>(fItem));
    fA->DeleteReferringVendor(item, false, true);
    TQZModelLockGuard lock = LockModelNode(e, lkConfigure);
    // Records E's configuration as it is, with the source still named in it. This has to happen
    // before the update that drops the source.
    fService->CreateBackupPoint(e->GetComponent().get(), kConfigureComponentBackupManagerGuid);
    // The update finds that the vendor is gone and lets go of it, and with it of the dependence
    // link.
    e->GetComponent().As<IQZDerivedModelComponent>()->UpdateConfiguration(false, false);
    lock.Release();
  }
  ASSERT_FALSE(fA->FindItemByVendorGuid(fVendorGuid));
  ASSERT_FALSE(Exec(e)->get_ReferencedVendor()) << "the lost source is let go";
  ASSERT_EQ(DependenceSourceOf(e), "");

  // An empty list is the core of the test: restoring E finds no source at first, and that must not
  // be reported, because the same undo is about to bring it back.
  EXPECT_EQ(testing::Reported([&] { fService->UndoBackupHistory(); }), std::vector<std::string>{});
  TQZModelComponentVendorItem* back = fA->FindItemByVendorGuid(fVendorGuid);
  ASSERT_TRUE(back);
  // E was not given the vendor by the test: it took it up by itself once the entry was there.
  EXPECT_TRUE(SameInstance(Exec(e)->get_ReferencedVendor().get(), back->Vendor().get()));
  // The restored source works from its base node again, and the execute node depends on it.
  EXPECT_TRUE(
      SameInstance(DerivedVendorOf(back)->get_BaseComponent().get(), fBase->GetComponent().get()));
  EXPECT_EQ(DependenceSourceOf(e), "P");
  EXPECT_EQ(e->ModelOutputPorts()->GetCount(), 1) << "the ports of the source's kind";
  auto* object = dynamic_cast<TQZExecNodeComponent*>(e->GetComponent().get());
  ASSERT_TRUE(object);
  // While an execute node has no source, a dummy stands in for it. After the undo the real source
  // is back, and the dummy must be gone.
  EXPECT_FALSE(object->HasDummyInternal());
}

// An execute node whose source vendor was deleted, or deleted and brought back by an undo as a new
// object under the same GUID, is modified; its update lets go of the lost source and leaves it
// unmodified. A source still held is kept by the update.
TEST_F(DependenceLinksAcrossBorders, AnUpdateLetsGoOfASourceDeletedOrReplacedUnderItsGuid) {
  using C = TQZBackupManagerClass;
  fService->ReplaceManagerClass(IQZAddVendorBackupManager::IID, C::Of<TQZAddVendorBackupManager>());
  fService->ReplaceManagerClass(IQZDeleteVendorBackupManager::IID,
                                C::Of<TQZDeleteVendorBackupManager>());
  // Undo means something only with Delete: it brings the vendor back under its old GUID but as
  // another object.
  struct TCase {
    const char* Name;
    bool Delete;
    bool Undo;
  };
  const TCase cases[] = {
      {"a source still held", false, false},
      {"a source deleted and brought back", true, true},
      {"a deleted source", true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts from new modules and, further down, from a new package, which is taken out
    // again at the end of the case.
    Renew();
    auto package = Make<testing::TTestBackupPackage>();
    package->Units = {{NewRandomGuid(), fA.get()}};
    fOwnerScope->Add(static_cast<IQZBackupPackage*>(package.get()));
    fVendors->Vendors[kExecNodeComponentVendorGuid] =
        RegisteredKind(IQZExecNodeComponentVendor::IID);
    FlowOf(fA.get())->DeleteItems(Nodes({fDerived}), {}, false, false);
    DerivedVendorOf(fItem)->set_Targets(TQZDerivedModelComponentTargets{ctExecNode}.Bits());
    TQZModelNode* e = AddNode(FlowOf(fA.get()), "E", kExecNodeComponentVendorGuid);
    Exec(e)->set_ReferencedVendor(DerivedVendorOf(fItem).As<IQZModelComponentVendor>().get());
    // Holding the old vendor by reference keeps the object alive, so its address cannot be used
    // again by the restored one and the comparison by identity is meaningful.
    Ref<IQZModelComponentVendor> held = Exec(e)->get_ReferencedVendor();
    ASSERT_TRUE(held);
    auto derived = e->GetComponent().As<IQZDerivedModelComponent>();
    // Nothing has changed yet, so the node must not call itself modified.
    ASSERT_FALSE(derived->get_VendorModified());
    if (c.Delete) {
      TQZBackupContainerScope step(Ref<IQZConfigBackupService>(fService.get()), "Source removed");
      Ref<IQZModelComponentVendorItem> item(static_cast<IQZModelComponentVendorItem*>(fItem));
      fA->DeleteReferringVendor(item, false, true);
    }
    if (c.Undo) {
      EXPECT_EQ(testing::Reported([&] { fService->UndoBackupHistory(); }),
                std::vector<std::string>{});
      TQZModelComponentVendorItem* back = fA->FindItemByVendorGuid(fVendorGuid);
      ASSERT_TRUE(back);
      // A restored vendor has the same GUID as the old one and is still not the one the node works
      // with.
      ASSERT_FALSE(SameInstance(back->Vendor().get(), held.get())) << "a new object";
    }
    // Modified in both cases with a deletion: finding the same GUID again is not enough to count
    // as unchanged.
    EXPECT_EQ(derived->get_VendorModified(), c.Delete);
    {
      // Changing the configuration needs the configure lock, held only for this one call.
      TQZModelLockGuard lock = LockModelNode(e, lkConfigure);
      derived->UpdateConfiguration(false, false);
    }
    EXPECT_FALSE(derived->get_VendorModified());
    // A held source survives the update as the same object. A replaced one is let go and the new
    // vendor is not taken up, as the next check shows: the node has no source afterwards.
    EXPECT_EQ(SameInstance(Exec(e)->get_ReferencedVendor().get(), held.get()), !c.Delete);
    EXPECT_EQ(Exec(e)->get_ReferencedVendor() != nullptr, !c.Delete);
    auto* object = dynamic_cast<TQZExecNodeComponent*>(e->GetComponent().get());
    ASSERT_TRUE(object);
    // Without a source the component works on its dummy; with the source kept there is none.
    EXPECT_EQ(object->HasDummyInternal(), c.Delete);
    DropPackage(package.get());
  }
}

// Adds connection nodes to the family of derived nodes. A connection lives in a workflow of its
// own beside the module's main one, and the nodes made of it stand in the main workflow, so a move
// has to keep the two sides in step.
class MovingConnections : public MovingDerivedNodes {
 protected:
  void SetUp() override {
    MovingDerivedNodes::SetUp();
    // A connection and the nodes derived from it are linked across two workflows: their locks
    // go through the server's coordinator.
    fLocks = Make<TLockingCoordinator>();
    fOwnerScope->Add(static_cast<IQZOrmelinServerModelLockHelper*>(fLocks.get()));
  }
  // The connection workflow in its implementation class, which has the calls to add connections
  // and to derive nodes from them.
  static TQZModelConnectionWorkFlow* ConnectionsOf(TQZModelUnit* unit) {
    return dynamic_cast<TQZModelConnectionWorkFlow*>(unit->Connections());
  }
  // A connection "C" of unit with an entry for derived nodes, and "CD" derived from it in flow.
  TQZModelConnectionNode* AddConnection(TQZModelUnit* unit, TQZModelWorkFlow* flow,
                                        const TGUID& kind = kSourceKind) {
    // Adds the connection to the unit's connections under the fixed vendor GUID. It is named C,
    // and the node derived from it CD, so that later lookups by name find them.
    TQZModelConnectionNode* c = ConnectionsOf(unit)->AddConnectionNodeObject(
        fVendors->Vendors.at(kind).get(), fConnectionVendorGuid);
    c->SetName("C");
    c->SetDisplayName("C");
    // Enters the connection together with its vendor entry, so that ItemOf finds the entry from
    // the node.
    unit->ConnectionVendorItems()->Enter(c, unit->FindItemByVendorGuid(fConnectionVendorGuid));
    // The derived node goes into flow, which belongs to another workflow than the connection does.
    // This link across two workflows is what the coordinator's locks are needed for.
    Ref<IQZModelNode> derived = ConnectionsOf(unit)->CreateDerivedConnectionNode(
        static_cast<IQZModelWorkFlow*>(flow), static_cast<IQZModelConnectionNode*>(c), false);
    TQZModelNode* d = ModelNodeObject(derived.get());
    d->SetName("CD");
    d->SetDisplayName("CD");
    return c;
  }
  static std::vector<std::string> ConnectionNames(TQZModelUnit* unit) {
    return NodeNames(unit->Connections());
  }
  // The inner module of a supernode.
  static TQZModelUnit* InnerUnit(TQZModelNode* supernode) {
    // Null when the node has no inner workflow, so it can be asked of any node.
    TQZModelWorkFlow* inside = SupernodeInnerWorkFlow(NodeOf(supernode));
    Ref<IQZModelUnit> unit = inside ? inside->GetModelUnit() : nullptr;
    return dynamic_cast<TQZModelUnit*>(unit.get());
  }
  // Whether node is made of the entry unit keeps for its connection C.
  static bool MadeOfConnection(TQZModelUnit* unit, TQZModelNode* node) {
    // Goes from the name C to the connection, from there to its entry and then compares vendor
    // objects. It answers false when any step finds nothing, so a connection that is missing and a
    // node on the wrong vendor look alike.
    TQZModelNode* c =
        ModelNodeObject(unit->Connections()->ModelNodes()->FindModelNodeByName("C").get());
    TQZModelComponentVendorItem* item = c ? unit->ConnectionVendorItems()->ItemOf(c) : nullptr;
    return item && node && SameInstance(node->Vendor().get(), item->Vendor().get());
  }
  // Fixed and not random, so that tests can look for the connection's entry in a module without
  // having kept anything from AddConnection.
  const TGUID fConnectionVendorGuid = Guid("{4B7E2D19-8C3A-4F56-9D01-6A2E5B8C7F34}");
  // The same coordinator that DependenceLinksAcrossBorders uses.
  Ref<TLockingCoordinator> fLocks;
};

TEST_F(MovingConnections, ExpandingMovesTheInnerConnectionsAmongTheOuterOnesAndLeavesThemOut) {
  TQZModelNode* super =
      AddNode(FlowOf(fA.get()), "S", RegisteredKind(IQZModelGenericComponentVendor::IID).get());
  TQZModelWorkFlow* inside = SupernodeInnerWorkFlow(NodeOf(super));
  auto* innerUnit = dynamic_cast<TQZModelUnit*>(inside->GetModelUnit().get());
  ASSERT_TRUE(innerUnit);
  // Connection and derived node are both put inside the supernode; the GUID is kept for the
  // comparison after the objects have been replaced.
  const TGUID cGuid = AddConnection(innerUnit, inside)->Guid();
  ASSERT_EQ(Named(inside, "CD")->Status(), mnsInactive);

  Ref<IQZModelWorkflowItems> items;
  EXPECT_EQ(testing::ErrorTreeOf<Exception>(
                [&] { items = FlowOf(fA.get())->ExplodeGenericModel(NodeOf(super), false); }),
            testing::kNoError);
  ASSERT_TRUE(items);
  // The connection came out as well, but the answer lists only the nodes of the workflow.
  EXPECT_EQ(Names(NodesOf(items.get())), (std::vector<std::string>{"CD"}))
      << "the connection is not among the returned nodes";
  EXPECT_EQ(ConnectionNames(fA.get()), (std::vector<std::string>{"C"}));
  // The same GUID: the connection was moved and not made as a new one.
  EXPECT_EQ(ModelNodeObject(fA->Connections()->ModelNodes()->ModelNodeByName("C").get())->Guid(),
            cGuid);
  EXPECT_EQ(NodeNames(FlowOf(fA.get())), (std::vector<std::string>{"CD", "D", "P"}))
      << "the connection is no node of the workflow";
  TQZModelNode* derived = Named(FlowOf(fA.get()), "CD");
  EXPECT_TRUE(MadeOfConnection(fA.get(), derived)) << "the derived node follows its connection";
  EXPECT_EQ(derived->Status(), mnsInactive);
  TQZModelComponentVendorItem* item = fA->ConnectionVendorItems()->ItemOf(
      ModelNodeObject(fA->Connections()->ModelNodes()->FindModelNodeByName("C").get()));
  ASSERT_TRUE(item);
  // Derived nodes find their connection by this GUID, so it has to move together with it.
  EXPECT_EQ(item->VendorGuid(), fConnectionVendorGuid) << "the vendor identity moved along";
}

// Undoing an expansion takes the connections that came out of the supernode back in with the
// nodes: the connection is one of the inner module's again, with its vendor identity, and the
// node derived from it is made of it there; the module is as before the expansion, byte for
// byte, and the redo takes the connection out again.
TEST_F(MovingConnections, UndoingAnExpansionTakesTheInnerConnectionsBackIn) {
  Ref<testing::TTestBackupPackage> package = UseSystemManagers();
  using C = TQZBackupManagerClass;
  // Composing and expanding are undone through managers of their own, which UseSystemManagers does
  // not bring along.
  fService->ReplaceManagerClass(IQZComposeGenericModelBackupManager::IID,
                                C::Of<TQZComposeGenericModelBackupManager>());
  fService->ReplaceManagerClass(IQZExplodeGenericModelBackupManager::IID,
                                C::Of<TQZExplodeGenericModelBackupManager>());
  // The connection and the node made of it composed into S: both inside, as the move makes them.
  TQZModelConnectionNode* connection = AddConnection(fA.get(), FlowOf(fA.get()));
  const TGUID cGuid = connection->Guid();
  Ref<IQZModelNode> composed;
  // The supernode is made by composing and not by hand, so that its inner state is the one a move
  // produces. The undo makes it by a move as well, and the two can be compared byte for byte.
  EXPECT_EQ(testing::Reported([&] {
              composed = FlowOf(fA.get())->ComposeGenericModel(
                  Nodes({Named(FlowOf(fA.get()), "CD"), connection}), {}, false);
            }),
            std::vector<std::string>{});
  TQZModelNode* super = ModelNodeObject(composed.get());
  ASSERT_TRUE(super);
  // A fixed name, so that the supernode can be found again after each undo, when it is a new
  // object.
  super->SetName("S");
  composed = nullptr;
  ASSERT_TRUE(ConnectionNames(fA.get()).empty());
  ASSERT_EQ(ConnectionNames(InnerUnit(super)), (std::vector<std::string>{"C"}));
  const std::regex dependence("(<ServiceLinks>[\\s\\S]*?<Item Guid=\")[^\"]*\"");
  // Only the first module is compared. The GUID of the dependence link is masked, since it is made
  // anew with each binding.
  auto saved = [&] { return std::regex_replace(Saved(fA.get()), dependence, "$1*\""); };
  const std::string before = saved();

  EXPECT_EQ(testing::Reported([&] { FlowOf(fA.get())->ExplodeGenericModel(NodeOf(super), true); }),
            std::vector<std::string>{});
  ASSERT_EQ(ConnectionNames(fA.get()), (std::vector<std::string>{"C"}));
  // The state that each redo has to reach again.
  const std::string after = saved();
  // Two rounds, because the second works on what the first undo and redo made, and an identity
  // lost in the first would show only there.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(testing::Reported([&] { fService->UndoBackupHistory(); }),
              std::vector<std::string>{});
    EXPECT_TRUE(ConnectionNames(fA.get()).empty()) << "the connection went back in";
    TQZModelNode* again = Named(FlowOf(fA.get()), "S");
    ASSERT_TRUE(again);
    // The inner module is new after each undo as well, so it is fetched from the supernode just
    // found.
    TQZModelUnit* inner = InnerUnit(again);
    ASSERT_EQ(ConnectionNames(inner), (std::vector<std::string>{"C"}));
    EXPECT_EQ(
        ModelNodeObject(inner->Connections()->ModelNodes()->ModelNodeByName("C").get())->Guid(),
        cGuid);
    TQZModelNode* derived = Named(SupernodeInnerWorkFlow(NodeOf(again)), "CD");
    ASSERT_TRUE(derived);
    EXPECT_TRUE(MadeOfConnection(inner, derived)) << "made of the connection inside";
    EXPECT_EQ(derived->Status(), mnsInactive);
    EXPECT_EQ(saved(), before) << "undo";
    EXPECT_EQ(testing::Reported([&] { fService->RedoBackupHistory(); }),
              std::vector<std::string>{});
    EXPECT_EQ(ConnectionNames(fA.get()), (std::vector<std::string>{"C"}));
    EXPECT_EQ(saved(), after) << "redo: the connection's entry keeps its ID";
  }
  DropPackage(package.get());
}

TEST_F(MovingConnections, AMovedConnectionGoesFromConnectionsToConnectionsAndItsUndoPointSaysSo) {
  TQZModelConnectionNode* c = AddConnection(fA.get(), FlowOf(fA.get()));
  TQZModelNode* derived = Named(FlowOf(fA.get()), "CD");
  const TGUID cGuid = c->Guid();
  // The base fixture has no recording managers for the connection kinds, so they are put in place
  // here.
  Register<IQZDeleteConnectionBackupManager::IID>();
  Register<IQZAddConnectionBackupManager::IID>();
  gCaptures.clear();
  Ref<IQZModelWorkflowItems> items;
  EXPECT_EQ(testing::ErrorTreeOf<Exception>([&] {
              // The derived node is selected before its connection, against the order in which
              // they have to be made.
              items = Utils(fA.get(), fB.get())->MoveItems(Nodes({derived, c}), {}, true);
            }),
            testing::kNoError);
  // Answered in the order of the selection, although the captures below show that the connection
  // was made first.
  EXPECT_EQ(Names(NodesOf(items.get())), (std::vector<std::string>{"CD", "C"}));
  EXPECT_TRUE(ConnectionNames(fA.get()).empty());
  EXPECT_EQ(ConnectionNames(fB.get()), (std::vector<std::string>{"C"}));
  // The connection is found among B's connections under its old GUID, and not among the nodes of
  // B's main workflow.
  EXPECT_EQ(ModelNodeObject(fB->Connections()->ModelNodes()->ModelNodeByName("C").get())->Guid(),
            cGuid);
  EXPECT_EQ(NodeNames(FlowOf(fB.get())), (std::vector<std::string>{"CD"}));
  EXPECT_TRUE(MadeOfConnection(fB.get(), Named(FlowOf(fB.get()), "CD")));
  // An undo goes last to first: CD goes from B before C, and comes back to A after it.
  EXPECT_EQ(gCaptures, (std::vector<std::string>{"delete node CD", "delete connection C",
                                                 "add connection C", "add node CD"}));
}

// With the system's own managers and the workflows' own locks: undoing the move of a connection
// and a node derived from it gives back both modules as they were saved, redoing it the modules
// after the move; the derived node goes before its connection and comes back after it.
TEST_F(MovingConnections, UndoingTheMoveOfAConnectionRestoresBothModulesByteForByte) {
  // Needed because this test undoes and redoes, which the recording managers cannot do.
  Ref<testing::TTestBackupPackage> package = UseSystemManagers();
  TQZModelConnectionNode* c = AddConnection(fA.get(), FlowOf(fA.get()));
  TQZModelNode* derived = Named(FlowOf(fA.get()), "CD");
  const std::regex dependence("(<ServiceLinks>[\\s\\S]*?<Item Guid=\")[^\"]*\"");
  // The text of both modules with the GUID of the dependence link masked, as in the test of the
  // moved vendor.
  auto saved = [&] {
    return std::regex_replace(Saved(fA.get()) + "\n--\n" + Saved(fB.get()), dependence, "$1*\"");
  };
  const std::string before = saved();
  EXPECT_EQ(testing::ErrorTreeOf<Exception>([&] {
              Utils(fA.get(), fB.get())->MoveItems(Nodes({derived, c}), {}, true);
            }),
            testing::kNoError);
  ASSERT_EQ(ConnectionNames(fB.get()), (std::vector<std::string>{"C"}));
  ASSERT_TRUE(Named(FlowOf(fB.get()), "CD"));
  EXPECT_TRUE(MadeOfConnection(fB.get(), Named(FlowOf(fB.get()), "CD")));
  // The connection and its derived node are deleted in A and added in B: four entries. The
  // vendor's entry goes with the connection and has none of its own.
  EXPECT_EQ(UndoPoints(), (std::vector<std::string>{"Nodes Moved (4)"}));
  const std::string after = saved();
  // The second round starts from objects restored by the first.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(testing::Reported([&] { fService->UndoBackupHistory(); }),
              std::vector<std::string>{});
    EXPECT_EQ(saved(), before) << "undo";
    EXPECT_TRUE(ConnectionNames(fB.get()).empty());
    TQZModelNode* back = Named(FlowOf(fA.get()), "CD");
    ASSERT_TRUE(back);
    // The undo has to bring back the connection before the node made of it; the other way round CD
    // would find no vendor.
    EXPECT_TRUE(MadeOfConnection(fA.get(), back))
        << "the derived node is made of its connection again";
    EXPECT_EQ(back->Status(), mnsInactive);
    EXPECT_EQ(testing::Reported([&] { fService->RedoBackupHistory(); }),
              std::vector<std::string>{});
    EXPECT_EQ(saved(), after) << "redo";
    TQZModelNode* again = Named(FlowOf(fB.get()), "CD");
    ASSERT_TRUE(again);
    EXPECT_TRUE(MadeOfConnection(fB.get(), again));
    EXPECT_EQ(again->Status(), mnsInactive);
  }
  DropPackage(package.get());
}

// A move of a connection and a node derived from it that fails is moved back: the connection
// comes back among the source's connections with its vendor identity, the derived node is made
// of it again, and one forced repeat moves them both, also after a move back that failed.
TEST_F(MovingConnections, AFailedMoveBringsTheConnectionBackAndMayBeRepeatedOnce) {
  // The second case lets the move back fail too. Failures lists the messages in short form,
  // LeftInB the nodes that could not return.
  struct TCase {
    const char* Name;
    bool BackFails;  // G is made in B and cannot be made again in A
    std::vector<std::string> Failures;
    std::vector<std::string> LeftInB;  // after the move back
  };
  const TCase cases[] = {
      {"the move back succeeds", false, {"Failed to create the node copy F"}, {}},
      {"the move back fails",
       true,
       {"Failed to create the node copy F", "Failed to move the nodes back",
        "Failed to create the node copy G"},
       {"G"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Renew();
    // The switches and the count are static and were changed by the case before, so all three are
    // put back before any node is made.
    TFailingComponent::Fail = false;
    TFailingComponent::Loads = 0;
    TFailingComponent::LoadsAllowed = -1;
    TQZModelConnectionNode* connection = AddConnection(fA.get(), FlowOf(fA.get()));
    TQZModelNode* derived = Named(FlowOf(fA.get()), "CD");
    // G exists only in the second case and stands before F in the selection, so that it is made in
    // B before F fails.
    TQZModelNode* g = c.BackFails ? AddNode(FlowOf(fA.get()), "G", kFailingKind) : nullptr;
    TQZModelNode* f = AddNode(FlowOf(fA.get()), "F", kFailingKind);
    // One load is allowed: G's copy in B takes it, F's copy fails, and G's return to A fails as
    // well. In the other case every load fails, which hits F alone, since no other node of the
    // selection is of the failing kind.
    if (c.BackFails)
      TFailingComponent::LoadsAllowed = 1;
    else
      TFailingComponent::Fail = true;
    Ref<IQZModelItemsCopyUtils> utils = Utils(fA.get(), fB.get());
    std::vector<Ref<IQZModelNode>> selection = Nodes({derived, connection});
    if (g) selection.emplace_back(NodeOf(g));
    selection.emplace_back(NodeOf(f));
    std::vector<std::string> messages;
    try {
      utils->MoveItems(selection, {}, false);
      ADD_FAILURE() << "the move passed";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Operation canceled");
      // All nested messages in order, causes included; the loop below picks out the ones of
      // interest.
      testing::AppendErrorItems(e, messages);
    }
    std::vector<std::string> failures;
    // Cuts the long message, whose GUID differs from run to run, down to "Failed to create the
    // node copy F". Other messages, such as the causes below it, do not match and are dropped.
    const std::regex copy("(Failed to create the node copy) with the following name: \"(\\w+)\".*");
    for (const std::string& message : messages) {
      if (message == "Failed to move the nodes back") failures.push_back(message);
      std::smatch m;
      if (std::regex_match(message, m, copy)) failures.push_back(m[1].str() + " " + m[2].str());
    }
    EXPECT_EQ(failures, c.Failures);
    // Even after a move back that failed in part, the repeat is offered, so that the user can
    // bring the nodes together again.
    EXPECT_TRUE(utils->get_AllowRepeat());
    // The connection and the node made of it are back where they were.
    EXPECT_EQ(ConnectionNames(fA.get()), (std::vector<std::string>{"C"}));
    // The connection returned although G did not: the failure of one node must not hold back the
    // others.
    EXPECT_TRUE(ConnectionNames(fB.get()).empty());
    EXPECT_EQ(NodeNames(FlowOf(fB.get())), c.LeftInB);
    TQZModelNode* back = Named(FlowOf(fA.get()), "CD");
    ASSERT_TRUE(back);
    EXPECT_TRUE(MadeOfConnection(fA.get(), back));
    EXPECT_EQ(back->Status(), mnsInactive);
    TQZModelComponentVendorItem* item = fA->ConnectionVendorItems()->ItemOf(
        ModelNodeObject(fA->Connections()->ModelNodes()->FindModelNodeByName("C").get()));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->VendorGuid(), fConnectionVendorGuid);
    // An entry left in B would give the vendor identity two owners in the same package.
    EXPECT_FALSE(fB->FindItemByVendorGuid(fConnectionVendorGuid)) << "nothing of it left in B";

    // The forced repeat moves everything, the node that stayed in B included.
    TFailingComponent::Fail = false;
    TFailingComponent::LoadsAllowed = -1;
    // With the switches off again nothing fails, and G, which is already in B, causes no report
    // either.
    EXPECT_EQ(testing::QueuedMessages([&] { utils->ForceRepeatMoveItems(); }),
              std::vector<std::string>{});
    EXPECT_FALSE(utils->get_AllowRepeat());
    EXPECT_TRUE(ConnectionNames(fA.get()).empty());
    EXPECT_EQ(ConnectionNames(fB.get()), (std::vector<std::string>{"C"}));
    std::vector<std::string> inB{"CD", "F"};
    if (g) inB.push_back("G");
    // NodeNames answers a sorted list, and "CD", "F", "G" is already in that order.
    EXPECT_EQ(NodeNames(FlowOf(fB.get())), inB);
    EXPECT_TRUE(MadeOfConnection(fB.get(), Named(FlowOf(fB.get()), "CD")));
    EXPECT_EQ(Named(FlowOf(fB.get()), "CD")->Status(), mnsInactive);
    // What was never selected is still in A.
    EXPECT_EQ(NodeNames(FlowOf(fA.get())), (std::vector<std::string>{"D", "P"}));
    EXPECT_EQ(ErrorOf([&] { utils->ForceRepeatMoveItems(); }),
              "Repeated forced move operation is forbidden");
  }
}

// Composing: a node made of a connection still sees the connection's entry from inside, and a
// supernode that others may reach from outside its module keeps the composed one reachable too.
TEST_F(MovingConnections, ComposingKeepsTheConnectionAndAnOpenSupernodeReachable) {
  // SelectDerived composes CD, the node made of the connection; otherwise the existing supernode T
  // is composed, with the visibility given.
  struct TCase {
    const char* Name;
    bool SelectDerived;              // else the supernode T
    TQZMemberVisibility SupernodeT;  // T's visibility
    TQZMemberVisibility Entry, S;    // afterwards: C's entry, the composed supernode
  };
  // CD goes inside while the connection stays outside, so its entry has to be visible from an
  // inner module: protected is enough. An internal T can be reached from outside its module, so
  // the new supernode around it must be internal too; a protected T asks for nothing.
  const TCase cases[] = {
      {"a node made of a connection", true, mvPrivate, mvProtected, mvPrivate},
      {"an internal supernode", false, mvInternal, mvPrivate, mvInternal},
      {"a protected supernode", false, mvProtected, mvPrivate, mvPrivate},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Renew();
    TQZModelConnectionNode* connection = AddConnection(fA.get(), FlowOf(fA.get()));
    // The entry starts out private, so a raised visibility below comes from composing.
    ASSERT_EQ(fA->ConnectionVendorItems()->ItemOf(connection)->GetVisibility(), mvPrivate);
    TQZModelNode* t =
        AddNode(FlowOf(fA.get()), "T", RegisteredKind(IQZModelGenericComponentVendor::IID).get());
    t->SetVisibility(c.SupernodeT);
    Ref<IQZModelNode> s;
    // Messages on the way are gathered and ignored; only the visibilities count.
    testing::Reported([&] {
      s = FlowOf(fA.get())->ComposeGenericModel(
          c.SelectDerived ? Nodes({Named(FlowOf(fA.get()), "CD")}) : Nodes({t}), {}, false);
    });
    ASSERT_TRUE(s);
    TQZModelComponentVendorItem* item = fA->ConnectionVendorItems()->ItemOf(connection);
    ASSERT_TRUE(item);
    EXPECT_EQ(static_cast<int>(item->GetVisibility()), static_cast<int>(c.Entry));
    EXPECT_EQ(static_cast<int>(ModelNodeObject(s.get())->GetVisibility()), static_cast<int>(c.S));
  }
}

// ---------------------------------------------------------------------------------------
// Failures of single items

const TGUID kFailingTableKind = Guid("{7E4A1C93-5B2D-4F68-9A0E-3C8D6B1F2A57}");

// An annotation that refuses to be stored.
class TRefusingCopyAnnotation : public TQZModelAnnotation {
  QZ_CLASS(TRefusingCopyAnnotation, TQZModelAnnotation)

 public:
  // Refuses before the base writes anything. The switch belongs to the single annotation, so
  // others in the same module are stored as usual.
  void SaveConfig(IQZConfigWriterElement* writer) override {
    if (RefuseSave) CreateError("the annotation refuses to be stored")->Raise();
    TQZModelAnnotation::SaveConfig(writer);
  }
  // Off at first, as the annotation may have to be stored while it is being set up.
  bool RefuseSave = false;
};

// A module that cannot make derived components.
class TRefusingDerivedVendorFactory
    : public TQZImplements<TQZInterfacedObject, IQZDerivedModelComponentVendorFactory> {
  QZ_CLASS(TRefusingDerivedVendorFactory, TQZInterfacedObject)

 public:
  // Stands in for a factory in the target's scope that cannot do its work. The return is never
  // reached, since Raise throws; it only satisfies the signature.
  Ref<IQZDerivedModelComponentVendor> CreateDerivedVendor(IQZModelComponent*, bool, bool,
                                                          const TGUID&) override {
    CreateError("no derived component here")->Raise();
    return nullptr;
  }
  // The second way to make a derived vendor, for one that is about to be loaded, fails in the same
  // manner, so it does not matter which of them a move uses.
  Ref<IQZDerivedModelComponentVendor> CreateDerivedVendorToLoad(bool, bool) override {
    CreateError("no derived component here")->Raise();
    return nullptr;
  }
};

// Each item that cannot be copied, moved or linked is reported by itself; the others are done
// and nothing half-made stays behind.
TEST_F(MovingDerivedNodes, AnItemThatCannotBeCopiedOrLinkedIsReportedAndTheOthersAreDone) {
  // A failing kind whose output is a table: a supernode port serves it.
  Ref<testing::TScriptedEngineVendor> tableEngine =
      EngineVendor({}, {{"Table", "Table", false, 1, -1, IQZOutputDataSourceSocketDefVendor::IID}});
  // The failing component over an engine with a table output. The plain failing kind has a port
  // that no supernode serves, and composing it with a link would report that and not the failure
  // under test.
  auto failingTable =
      Make<TFailingKind>(static_cast<testing::IQZItemsTestEngineVendor*>(tableEngine.get()));
  fVendors->Vendors[kFailingTableKind] =
      Ref<IQZModelComponentVendor>(static_cast<IQZModelCommonComponentVendor*>(failingTable.get()));

  // What a case made and what it keeps.
  Ref<IQZModelNode> s;
  // The nodes of a case by name, filled by Arrange and used by the other steps. The map and the
  // supernode are emptied before each case.
  std::map<std::string, TQZModelNode*> n;
  TRefusingCopyAnnotation* fake = nullptr;
  TQZModelComponentVendorItem* refusing = nullptr;
  Ref<TRefusingDerivedVendorFactory> refusingFactory;
  TGUID guid{};
  Ref<testing::TTestBackupPackage> package;
  // The component of the composed supernode, fetched on each call, because s is set only in the
  // middle of a case.
  auto supernode = [&] {
    return dynamic_cast<TQZModelGenericComponent*>(ModelNodeObject(s.get())->GetComponent().get());
  };
  // LinkTexts covers the data links only, so the service links get a list of their own in the same
  // form.
  auto serviceLinks = [](TQZModelWorkFlow* flow) {
    std::vector<std::string> texts;
    for (int32_t i = 0; i < flow->ServiceLinksObject()->GetCount(); ++i) {
      TQZWorkFlowLink* link = flow->ServiceLinksObject()->LinkAt(i);
      texts.push_back(NodeName(link->SourcePort().get()) + ">" +
                      NodeName(link->TargetPort().get()));
    }
    std::sort(texts.begin(), texts.end());
    return texts;
  };
  const std::string linkFailed = "Failed to restore link between ";

  // A case has four steps: Arrange builds the graph, Act is the operation whose messages are
  // gathered, Reports gives the expected messages and Check looks at what is left. Reports is a
  // function because GUIDs in the messages are known only after Arrange.
  struct TCase {
    const char* Name;
    std::function<void()> Arrange, Act;
    std::function<std::vector<std::string>()> Reports;
    std::function<void()> Check;
  };
  const TCase cases[] = {
      {"an inner input of a kind no supernode port serves",
       [&] {
         // Both kinds have plain component ports and not tables, and no supernode port serves
         // them.
         n["O"] = AddNode(FlowOf(fA.get()), "O", kSourceKind);
         n["X"] = AddNode(FlowOf(fA.get()), "X", kPassKind);
         Link(FlowOf(fA.get()), n["O"], n["X"]);
       },
       [&] { s = FlowOf(fA.get())->ComposeGenericModel(Nodes({n["X"]}), {}, false); },
       [&] {
         // Two messages for one cause: the port could not be made, and for that reason the link
         // that needed it could not be restored.
         return std::vector<std::string>{"Failed to create input port for \"Input\" port",
                                         linkFailed + "\"O\" and \"X\" nodes"};
       },
       [&] {
         // X is inside all the same, and no half-made input is left on the supernode.
         EXPECT_EQ(supernode()->Inputs()->GetCount(), 0);
         EXPECT_EQ(NodeNames(supernode()->InnerWorkFlow()), (std::vector<std::string>{"X"}));
         EXPECT_EQ(LinkTexts(FlowOf(fA.get())), std::vector<std::string>{});
       }},
      {"an inner output of a kind no supernode port serves",
       [&] {
         // The same graph with the other end composed, so that this time an output port is
         // missing.
         n["O"] = AddNode(FlowOf(fA.get()), "O", kSourceKind);
         n["X"] = AddNode(FlowOf(fA.get()), "X", kPassKind);
         Link(FlowOf(fA.get()), n["O"], n["X"]);
       },
       [&] { s = FlowOf(fA.get())->ComposeGenericModel(Nodes({n["O"]}), {}, false); },
       [&] {
         return std::vector<std::string>{"Failed to create output port for \"Output\" port",
                                         linkFailed + "\"O\" and \"X\" nodes"};
       },
       [&] {
         EXPECT_EQ(supernode()->Outputs()->GetCount(), 0);
         EXPECT_EQ(NodeNames(supernode()->InnerWorkFlow()), (std::vector<std::string>{"O"}));
         EXPECT_EQ(LinkTexts(FlowOf(fA.get())), std::vector<std::string>{});
       }},
      // Composing A and C of O → A → B → C puts B between two ports of the supernode.
      {"a border link that would close a cycle",
       [&] {
         n["O"] = AddDataSource(FlowOf(fA.get()), "O");
         n["A"] = AddNode(FlowOf(fA.get()), "A", fPlusKind);
         n["B"] = AddNode(FlowOf(fA.get()), "B", fPlusKind);
         n["C"] = AddNode(FlowOf(fA.get()), "C", fSumKind);
         // The four nodes form one chain. With its first and third links on the way into the
         // composition and the middle node left outside, the supernode would have to feed B and be
         // fed by it.
         Link(FlowOf(fA.get()), n["O"], n["A"]);
         Link(FlowOf(fA.get()), n["A"], n["B"]);
         Link(FlowOf(fA.get()), n["B"], n["C"]);
       },
       [&] {
         s = FlowOf(fA.get())->ComposeGenericModel(Nodes({n["A"], n["C"]}), {}, false);
       },
       [&] {
         // The first message gives the reason, the second names the link that was given up; the
         // supernode appears in it by its generated name.
         return std::vector<std::string>{"Circular link between nodes is not possible",
                                         linkFailed + "\"B\" and \"Supernode\" nodes"};
       },
       [&] {
         // The border links are made one after another: O>Supernode and Supernode>B stand, and
         // only the one that would close the circle, from B back in, is left out.
         EXPECT_EQ(LinkTexts(FlowOf(fA.get())),
                   (std::vector<std::string>{"O>Supernode", "Supernode>B"}));
         // Inside, the input made for B's link stays connected to C although nothing feeds it from
         // outside.
         EXPECT_EQ(LinkTexts(supernode()->InnerWorkFlow()),
                   (std::vector<std::string>{"A>OutputNode", "InputNode>A", "InputNode>C"}));
       }},
      // G comes out, F does not: the supernode stands beside G, so composing both again would
      // make a second one; the expansion leaves no undo point and says so.
      {"a node that cannot come out, expanded with an undo point",
       [&] {
         // F and G are not linked, so the only thing that can go wrong on the way out is F's
         // loading.
         n["F"] = AddNode(FlowOf(fA.get()), "F", kFailingTableKind);
         n["G"] = AddNode(FlowOf(fA.get()), "G", kSourceKind);
         package = UseSystemManagers();
         guid = n["F"]->Guid();
         // Composed while the failing is still off, so both nodes get inside; only the way out
         // fails.
         s = FlowOf(fA.get())->ComposeGenericModel(Nodes({n["F"], n["G"]}), {}, false);
         TFailingComponent::Fail = true;
       },
       [&] { FlowOf(fA.get())->ExplodeGenericModel(s.get(), true); },
       [&] {
         // The second message is the warning that this expansion has no undo.
         return std::vector<std::string>{
             "Failed to create the node copy with the following name: \"F\" and GUID: " +
                 GuidToString(guid),
             "The expansion of \"Supernode\" supernode cannot be undone: some nodes stayed "
             "inside it"};
       },
       [&] {
         // Off again before the checks, because the undo attempt further down and the clean-up
         // must not run into the refusal.
         TFailingComponent::Fail = false;
         ASSERT_TRUE(ModelNodeObject(s.get())) << "the supernode stays";
         EXPECT_EQ(NodeNames(supernode()->InnerWorkFlow()), (std::vector<std::string>{"F"}));
         EXPECT_EQ(NodeNames(FlowOf(fA.get())),
                   (std::vector<std::string>{"D", "G", "P", "Supernode"}));
         // Neither the expansion nor the composition, which was made without one, has left a
         // point.
         EXPECT_EQ(UndoPoints(), std::vector<std::string>{});
         // With nothing to undo, the call reports nothing and changes nothing.
         const std::string kept = Saved(fA.get());
         EXPECT_EQ(testing::Reported([&] { fService->UndoBackupHistory(); }),
                   std::vector<std::string>{});
         EXPECT_EQ(Saved(fA.get()), kept) << "nothing to undo";
         DropPackage(package.get());
         package = nullptr;
       }},
      // F cannot come out: the supernode stays with it and so do its paths; F's own link
      // has no outer end to go to.
      {"a node that cannot come out of its supernode",
       [&] {
         // F feeds Y, so there is a path from inside the supernode to an outer node, and it
         // depends on F coming out.
         n["F"] = AddNode(FlowOf(fA.get()), "F", kFailingTableKind);
         n["Y"] = AddNode(FlowOf(fA.get()), "Y", fSumKind);
         Link(FlowOf(fA.get()), n["F"], n["Y"]);
         guid = n["F"]->Guid();
         s = FlowOf(fA.get())->ComposeGenericModel(Nodes({n["F"]}), {}, false);
         TFailingComponent::Fail = true;
       },
       [&] { FlowOf(fA.get())->ExplodeGenericModel(s.get(), false); },
       [&] {
         // The source of the direct link would be the F outside, which does not exist; hence
         // "Unknown node" in the message.
         return std::vector<std::string>{
             "Failed to create the node copy with the following name: \"F\" and GUID: " +
                 GuidToString(guid),
             linkFailed + "\"Unknown node\" and \"Y\" nodes"};
       },
       [&] {
         TFailingComponent::Fail = false;
         ASSERT_TRUE(ModelNodeObject(s.get())) << "the supernode stays";
         EXPECT_EQ(NodeNames(supernode()->InnerWorkFlow()), (std::vector<std::string>{"F"}));
         // The outer link is still in place, so the graph works as before the attempt.
         EXPECT_EQ(LinkTexts(FlowOf(fA.get())), (std::vector<std::string>{"Supernode>Y"}));
       }},
      {"an annotation that cannot be stored",
       [&] {
         // Made and put into the collection by hand, as AddAnnotation would make an ordinary
         // annotation.
         fake = New<TRefusingCopyAnnotation>();
         fake->SetCollection(FlowOf(fA.get())->AnnotationsObject());
         fake->RefuseSave = true;
         FlowOf(fA.get())->AnnotationsObject()->AddAnnotation()->set_Text("plain");
       },
       [&] {
         std::vector<Ref<IQZModelAnnotation>> all;
         // Both annotations are selected, the refusing one first, so the good one has to be copied
         // after a failure.
         for (int32_t i = 0; i < FlowOf(fA.get())->AnnotationsObject()->GetCount(); ++i)
           all.push_back(FlowOf(fA.get())->AnnotationsObject()->AnnotationAt(i));
         Utils(fA.get(), fB.get())->CopyItems({}, all, false);
       },
       [&] {
         // An annotation has no name, so the message identifies it by its GUID.
         return std::vector<std::string>{"Failed to create annotation copy with GUID: " +
                                         GuidToString(fake->Guid())};
       },
       [&] {
         ASSERT_EQ(FlowOf(fB.get())->AnnotationsObject()->GetCount(), 1) << "once, no empty copy";
         EXPECT_EQ(FlowOf(fB.get())->AnnotationsObject()->AnnotationAt(0)->get_Text(), "plain");
       }},
      // Every component of A goes by force; the one whose base cannot be stored stays.
      {"a component whose base cannot be stored",
       [&] {
         // D goes first, so that A's vendors are "Model" and "Refusing" and no derived node gets
         // in the way.
         FlowOf(fA.get())->DeleteItems(Nodes({fDerived}), {}, false, false);
         n["F"] = AddNode(FlowOf(fA.get()), "F", kFailingKind);
         // A vendor made of F. Its base has to be stored to take the vendor to another module, and
         // that is what fails.
         refusing = CreateReferringVendor(fA.get(), n["F"], mvPrivate, false);
         DerivedVendorOf(refusing)->set_Caption("Refusing");
         TFailingComponent::RefuseSave = true;
       },
       [&] { Utils(fA.get(), fB.get())->ForceMoveItems({}, {}, false, true, nullptr); },
       [&] {
         return std::vector<std::string>{"Failed to move the derived component \"Refusing\""};
       },
       [&] {
         TFailingComponent::RefuseSave = false;
         EXPECT_EQ(fA->Vendors()->GetCount(), 1);
         // The entry is compared by address: it was never taken out of A and put back.
         EXPECT_EQ(fA->Vendors()->VendorItem(0), refusing) << "it stays";
         EXPECT_TRUE(fB->FindItemByVendorGuid(fVendorGuid)) << "the other went";
       }},
      // The destination cannot make the component that goes with its base: the move is undone.
      {"a component the destination cannot make",
       [&] {
         refusingFactory = Make<TRefusingDerivedVendorFactory>();
         // Entered in B's own scope, which is asked before the owner scope, so B alone is unable
         // to make derived vendors and A can still make them.
         fB->GetScope()->Add(
             static_cast<IQZDerivedModelComponentVendorFactory*>(refusingFactory.get()));
       },
       [&] {
         Utils(fA.get(), fB.get())->MoveItems(Nodes({fBase, fDerived}), {}, false);
       },
       [&] {
         // The node's own message follows from the vendor's: without the vendor in B the moved D
         // has no component. A plain move takes such a failure as a reason to go back.
         return std::vector<std::string>{
             "Operation canceled", "Failed to move the derived component \"Model\"",
             "no derived component here", "No component specified for \"D\" node"};
       },
       [&] {
         // Removed before the checks, so that B behaves normally again.
         fB->GetScope()->Remove(
             static_cast<IQZDerivedModelComponentVendorFactory*>(refusingFactory.get()));
         EXPECT_EQ(NodeNames(FlowOf(fA.get())), (std::vector<std::string>{"D", "P"}));
         EXPECT_EQ(NodeNames(FlowOf(fB.get())), std::vector<std::string>{});
         // The vendor is in A again, or still, and B has no trace of it.
         EXPECT_TRUE(fA->FindItemByVendorGuid(fVendorGuid));
         EXPECT_FALSE(fB->FindItemByVendorGuid(fVendorGuid));
       }},
      // The copy of F (a kind whose load wires the copy of B to X) is loaded after B's: the
      // service link from X into B's copy would then close a cycle.
      {"a service link into a copy that would close a cycle",
       [&] {
         n["X"] = AddNode(FlowOf(fA.get()), "X", kPassKind);
         n["B"] = AddNode(FlowOf(fA.get()), "B", kPassKind);
         n["F"] = AddNode(FlowOf(fA.get()), "F", kFailingKind);
         auto* link = dynamic_cast<TQZModelNodeServiceLink*>(
             FlowOf(fA.get())->ServiceLinksObject()->AddLink());
         // The service link makes X start B. Copied within the module, the copy of B is to be
         // started by X as well.
         link->SetSourcePort(n["X"]->SynchronizationOutputPort());
         link->SetTargetPort(
             static_cast<TQZModelNodeInputPort*>(n["B"]->SynchronizationInputPort()));
         // The number of nodes before the copying: everything from this place on is a copy.
         const int32_t before = FlowOf(fA.get())->ModelNodes()->GetCount();
         // Runs while F's copy is loading. At that moment B's copy already exists, and it is
         // linked to X as a source, so that the service link from X to that copy, restored later,
         // would close a circle. F's own copy has no inputs and is passed over.
         TFailingComponent::OnLoad = [&, before] {
           for (int32_t i = before; i < FlowOf(fA.get())->ModelNodes()->GetCount(); ++i)
             if (TQZModelNode* made = FlowOf(fA.get())->ModelNodes()->ModelNodeAt(i);
                 made->ModelInputPorts()->GetCount() > 0)
               Link(FlowOf(fA.get()), made, n["X"]);
         };
       },
       [&] {
         // B comes before F, so its copy is there when F's load looks for it.
         Utils(fA.get(), fA.get())->CopyItems(Nodes({n["B"], n["F"]}), {}, false);
       },
       [&] {
         return std::vector<std::string>{"Circular link between nodes is not possible",
                                         linkFailed + "\"X\" and \"B\" nodes"};
       },
       [&] {
         // The hook captures locals of this case and must not run in a later one.
         TFailingComponent::OnLoad = nullptr;
         // P>D is the dependence link of the fixture's own family, X>B the original service link;
         // the copy of B has none.
         EXPECT_EQ(serviceLinks(FlowOf(fA.get())), (std::vector<std::string>{"P>D", "X>B"}))
             << "the half-made link is gone";
         // P, D, X, B and F, and the copies of B and F.
         EXPECT_EQ(FlowOf(fA.get())->ModelNodes()->GetCount(), 7) << "both copies are made";
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // New modules for each case. Renew also makes P, "Model" and D, which is why those names
    // appear in the expected lists.
    Renew();
    s = nullptr;
    n.clear();
    c.Arrange();
    // The expected messages use only what Arrange left behind, so it makes no difference which of
    // the two arguments is evaluated first.
    EXPECT_EQ(testing::Reported(c.Act), c.Reports());
    c.Check();
  }
}

// With no block of the caller the expansion raises what kept a node inside, together with the
// warning; the supernode stays beside the node that came out, and the expansion has no undo
// point either.
TEST_F(MovingDerivedNodes, AnExpansionThatKeepsANodeInsideAndRaisesLeavesNoUndoPoint) {
  Ref<testing::TScriptedEngineVendor> tableEngine =
      EngineVendor({}, {{"Table", "Table", false, 1, -1, IQZOutputDataSourceSocketDefVendor::IID}});
  // The failing kind with a table output, as in the case table above, so that F can be composed
  // without a complaint about its port.
  auto failingTable =
      Make<TFailingKind>(static_cast<testing::IQZItemsTestEngineVendor*>(tableEngine.get()));
  fVendors->Vendors[kFailingTableKind] =
      Ref<IQZModelComponentVendor>(static_cast<IQZModelCommonComponentVendor*>(failingTable.get()));
  TQZModelNode* f = AddNode(FlowOf(fA.get()), "F", kFailingTableKind);
  AddNode(FlowOf(fA.get()), "G", kSourceKind);
  // Fetched before the composition, because only the system's managers could undo an expansion and
  // the test has to show that none is left to undo.
  Ref<testing::TTestBackupPackage> package = UseSystemManagers();
  const TGUID guid = f->Guid();
  Ref<IQZModelNode> s =
      FlowOf(fA.get())->ComposeGenericModel(Nodes({f, Named(FlowOf(fA.get()), "G")}), {}, false);
  ASSERT_TRUE(s);
  // From now on no copy of F can be loaded, so it cannot leave the supernode.
  TFailingComponent::Fail = true;
  // Makes sure that the errors are raised and not queued; with a block open this would repeat the
  // case in the table.
  ASSERT_FALSE(IsQueueExceptionBlockOpen());
  std::vector<std::string> raised;
  try {
    FlowOf(fA.get())->ExplodeGenericModel(s.get(), true);
  } catch (const Exception& e) {
    testing::AppendErrorItems(e, raised);
  }
  TFailingComponent::Fail = false;
  // The failure with its causes comes first and the warning last, all in one exception, so the
  // caller loses neither.
  EXPECT_EQ(raised, (std::vector<std::string>{
                        "Failed to create the node copy with the following name: \"F\" and GUID: " +
                            GuidToString(guid),
                        "\"F\" node component is malfunctioning", "the component refuses to load",
                        "The expansion of \"Supernode\" supernode cannot be undone: some nodes "
                        "stayed inside it"}));
  ASSERT_TRUE(ModelNodeObject(s.get())) << "the supernode stays";
  // G is outside and F still inside: the expansion does not take back what went well.
  EXPECT_EQ(NodeNames(FlowOf(fA.get())), (std::vector<std::string>{"D", "G", "P", "Supernode"}));
  EXPECT_EQ(UndoPoints(), std::vector<std::string>{});
  const std::string kept = Saved(fA.get());
  // The failed expansion left no point, so this undo does nothing, and the next line confirms
  // that.
  EXPECT_EQ(testing::Reported([&] { fService->UndoBackupHistory(); }), std::vector<std::string>{});
  EXPECT_EQ(Saved(fA.get()), kept) << "nothing to undo";
  DropPackage(package.get());
}

// A copy is loaded as a node under configuration, a moved copy too while its source is held
// for deletion.
TEST_F(MovingDerivedNodes, ACopyLoadsUnderTheConfigureLockWhileAMovedSourceIsHeldForDeletion) {
  // Copy and move differ in the source only: the copy leaves it unlocked, the move holds it for
  // deletion while the new node is being loaded.
  for (const bool move : {false, true}) {
    SCOPED_TRACE(move ? "move" : "copy");
    Renew();
    TQZModelNode* f = AddNode(FlowOf(fA.get()), "F", kFailingKind);
    // The source is found by GUID inside the hook, where the pointer may no longer be good.
    const TGUID id = f->Guid();
    std::vector<TQZModelLockKinds> target, source;
    // The locks exist only during the operation, so they are read from inside the loading of F's
    // copy.
    TFailingComponent::OnLoad = [&] {
      // The union over all the nodes of B. As B was empty, this can only be the node being loaded.
      TQZModelLockKinds copy;
      for (int32_t i = 0; i < FlowOf(fB.get())->ModelNodes()->GetCount(); ++i)
        if (TQZModelLockKinds k; FlowOf(fB.get())->GetNodeLockKinds(
                NodeOf(FlowOf(fB.get())->ModelNodes()->ModelNodeAt(i)), k))
          copy |= k;
      target.push_back(copy);
      TQZModelLockKinds held;
      if (TQZModelNode* left = ModelNodeObject(FlowOf(fA.get())->FindModelNodeByGuid(id).get()))
        FlowOf(fA.get())->GetNodeLockKinds(NodeOf(left), held);
      // Recorded also when the source is not found or has no locks; the kinds are empty then,
      // which is what a copy has to show.
      source.push_back(held);
    };
    if (move)
      Utils(fA.get(), fB.get())->MoveItems(Nodes({f}), {}, false);
    else
      Utils(fA.get(), fB.get())->CopyItems(Nodes({f}), {}, false);
    TFailingComponent::OnLoad = nullptr;
    const TQZModelLockKinds loading = LockKindSet(lkConfigure) | LockKindSet(lkLoad);
    // One entry, so the copy was loaded exactly once, under both the configure and the load lock.
    EXPECT_EQ(target, std::vector<TQZModelLockKinds>{loading});
    EXPECT_EQ(source,
              std::vector<TQZModelLockKinds>{move ? LockKindSet(lkDelete) : TQZModelLockKinds{}});
    ASSERT_EQ(FlowOf(fB.get())->ModelNodes()->GetCount(), 1);
    // After the operation nothing is locked any more; a lock left behind would block the next edit
    // of the node.
    EXPECT_FALSE(FlowOf(fB.get())->ModelNodes()->ModelNodeAt(0)->get_Locked());
  }
}

// Undoing the deletion of a connection gives the component made of it back to the nodes made of
// that component as far as the connection's visibility reaches.
TEST_F(MovingConnections, UndoingAConnectionsDeletionReattachesTheNodesMadeOfIt) {
  struct TCase {
    TQZMemberVisibility Visibility;
    bool InPackage;  // CD2, in B, gets it back too
  };
  // Private keeps the component within its module, internal lets the other module of the package
  // have it too.
  for (const TCase& c : {TCase{mvPrivate, false}, TCase{mvInternal, true}}) {
    SCOPED_TRACE(static_cast<int>(c.Visibility));
    Renew();
    Ref<testing::TTestBackupPackage> package = UseSystemManagers();
    auto shared = Make<TPackageTestVendors>();
    shared->Units = {fA.get(), fB.get()};
    // Lets B find the vendors of A, so that CD2 can be reached by the undo if the visibility
    // allows it.
    fVendors->Registered = Ref<IQZModelComponentVendorsLocator>(
        static_cast<IQZModelComponentVendorsLocator*>(shared.get()));
    TQZModelConnectionNode* connection = AddConnection(fA.get(), FlowOf(fA.get()));
    // The visibility is set on the connection itself; the test reads its effect on the entry made
    // for it.
    connection->SetVisibility(c.Visibility);
    TQZModelComponentVendorItem* entry = fA->ConnectionVendorItems()->ItemOf(connection);
    ASSERT_TRUE(entry);
    // CD2 is made of the connection's vendor directly, in the other module, and given the entry's
    // GUID to be found by.
    TQZModelNode* inPackage = AddNode(FlowOf(fB.get()), "CD2", entry->Vendor().get());
    inPackage->SetVendorGuid(entry->VendorGuid());
    ASSERT_EQ(inPackage->Status(), mnsInactive);
    {
      TQZBackupContainerScope step(Ref<IQZConfigBackupService>(fService.get()), "Removed");
      {
        // The backup point is made by hand before the deletion, as it has to store the connection
        // while it still stands. The lock is needed for that and is given back before the deletion
        // takes its own.
        TQZModelLockGuard lock = LockModelNode(connection, lkConfigure);
        fService->CreateBackupPoint(NodeOf(connection), IQZDeleteConnectionBackupManager::IID);
      }
      fA->Connections()->DeleteItems(Nodes({connection}), {});
    }
    TQZModelNode* inModule = Named(FlowOf(fA.get()), "CD");
    ASSERT_TRUE(inModule);
    for (TQZModelNode* user : {inModule, inPackage}) {
      // The users let their vendor go, so that the undo has to give it back and they are not
      // simply still holding the old object.
      user->ReleaseVendor();
      ASSERT_LT(user->Status(), mnsInactive);
    }
    EXPECT_EQ(testing::Reported([&] { fService->UndoBackupHistory(); }),
              std::vector<std::string>{});
    TQZModelNode* back =
        ModelNodeObject(fA->Connections()->ModelNodes()->FindModelNodeByName("C").get());
    ASSERT_TRUE(back);
    TQZModelComponentVendorItem* restored = fA->ConnectionVendorItems()->ItemOf(back);
    ASSERT_TRUE(restored);
    EXPECT_GE(inModule->Status(), mnsInactive);
    EXPECT_TRUE(SameInstance(inModule->Vendor().get(), restored->Vendor().get()));
    // CD2 gets its component only when the connection is internal; CD, in the module itself, gets
    // it in both cases.
    EXPECT_EQ(inPackage->Status() >= mnsInactive, c.InPackage);
    fVendors->Registered = nullptr;
    DropPackage(package.get());
    // Points that refer to the modules of this case must not be left for the next one.
    fService->UndoTree()->Clear();
    fService->RedoTree()->Clear();
  }
}

// A kind whose nodes' components are connection components.
class TCopyTestConnectionKind : public TQZModelCommonComponentVendor {
  QZ_CLASS(TCopyTestConnectionKind, TQZModelCommonComponentVendor)

 public:
  using TQZModelCommonComponentVendor::TQZModelCommonComponentVendor;

 protected:
  // Makes a connection component over this vendor. Everything else about the kind is that of the
  // common vendor.
  Ref<IUnknown> DoCreateInstance(const TGUID&) override {
    Ref<TQZModelConnectionComponent> c =
        Make<TQZModelConnectionComponent>(static_cast<IQZModelCommonComponentVendor*>(this));
    return Ref<IUnknown>(static_cast<IQZModelConnectionComponent*>(c.get()));
  }
};

// A component made of a connection stays reachable from a supernode holding a node made of it,
// and so does the connection it is made of; a connection node whose component is no connection
// component is left as it is.
TEST_F(MovingConnections, ComposingANodeMadeOfAConnectionRaisesTheConnectionWithItsEntry) {
  Ref<testing::TScriptedEngineVendor> engine = EngineVendor({}, {{"Out", "Output"}});
  // The kind is entered here and not in SetUp, since no other test uses it.
  auto connectionKind =
      Make<TCopyTestConnectionKind>(static_cast<testing::IQZItemsTestEngineVendor*>(engine.get()));
  fVendors->Vendors[kTestConnectionKind] = Ref<IQZModelComponentVendor>(
      static_cast<IQZModelCommonComponentVendor*>(connectionKind.get()));
  struct TCase {
    const char* Name;
    const TGUID* Kind;
    TQZMemberVisibility Connection;
  };
  // The entry is raised in both cases. The connection node itself follows only when its component
  // is a connection component; with the ordinary one it stays private.
  const TCase cases[] = {
      {"a connection component", &kTestConnectionKind, mvProtected},
      {"another component", &kSourceKind, mvPrivate},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Renew();
    TQZModelConnectionNode* connection = AddConnection(fA.get(), FlowOf(fA.get()), *c.Kind);
    // Confirms that the two kinds differ in just the property the rule depends on.
    ASSERT_EQ(static_cast<bool>(connection->GetComponent().As<IQZModelConnectionComponent>()),
              c.Kind == &kTestConnectionKind);
    // Private at the start, so that protected at the end is the work of the composition.
    ASSERT_EQ(connection->GetVisibility(), mvPrivate);
    Ref<IQZModelNode> s;
    testing::Reported([&] {
      s = FlowOf(fA.get())->ComposeGenericModel(Nodes({Named(FlowOf(fA.get()), "CD")}), {}, false);
    });
    ASSERT_TRUE(s);
    // CD is inside the supernode and uses the entry from there, which asks for protected and
    // nothing more.
    EXPECT_EQ(static_cast<int>(fA->ConnectionVendorItems()->ItemOf(connection)->GetVisibility()),
              static_cast<int>(mvProtected));
    EXPECT_EQ(static_cast<int>(connection->GetVisibility()), static_cast<int>(c.Connection));
  }
}

// A copied connection is a connection of its own module. Where the module has no entry of the
// source's vendor identity the copy takes it, so a node derived from the source and copied with
// it is made of the copy; in the source's own module that identity is the source's, and the
// copy gets one of its own when it is first asked for.
TEST_F(MovingConnections, ACopiedConnectionTakesItsVendorIdentityWhereItIsFree) {
  struct TCase {
    const char* Name;
    bool WithDerived;  // CD is copied with C
    bool IntoOtherModule;
    bool CopyHasIdentity;  // the copy's entry has the source's vendor identity
    bool DerivedOnCopy;    // the copy of CD is made of the copy of C (else of C)
  };
  // Into another module the copied connection takes over the source's vendor identity, because it
  // is free there, and a derived node copied along is then made of the copy. Within the module the
  // identity is taken, so the copied derived node stays with the original connection.
  const TCase cases[] = {
      {"alone, into another module", false, true, true, false},
      {"alone, within its module", false, false, false, false},
      {"with a node derived from it, into another module", true, true, true, true},
      {"with a node derived from it, within its module", true, false, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Renew();
    TQZModelConnectionNode* source = AddConnection(fA.get(), FlowOf(fA.get()));
    TQZModelNode* derived = Named(FlowOf(fA.get()), "CD");
    TQZModelUnit* target = c.IntoOtherModule ? fB.get() : fA.get();
    // The derived node comes first in the selection, although it can be bound only once the
    // connection's copy is there.
    std::vector<Ref<IQZModelNode>> selection =
        c.WithDerived ? Nodes({derived, source}) : Nodes({source});
    Ref<IQZModelWorkflowItems> items;
    EXPECT_EQ(testing::ErrorTreeOf<Exception>(
                  [&] { items = Utils(fA.get(), target)->CopyItems(selection, {}, false); }),
              testing::kNoError);
    ASSERT_EQ(NodesOf(items.get()).size(), selection.size());
    TQZModelConnectionNode* copy = nullptr;
    TQZModelNode* derivedCopy = nullptr;
    for (const Ref<IQZModelNode>& node : NodesOf(items.get())) {
      // The two copies are told apart by their class, as names may have been changed by the
      // copying.
      if (auto* connection = dynamic_cast<TQZModelConnectionNode*>(ModelNodeObject(node.get())))
        copy = connection;
      else
        derivedCopy = ModelNodeObject(node.get());
    }
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, source);
    // The copy is in the target's connection workflow and not among its ordinary nodes.
    EXPECT_EQ(copy->WorkFlow(), target->Connections()) << "among the target's connections";
    EXPECT_EQ(ConnectionNames(fA.get()).size(), c.IntoOtherModule ? 1u : 2u);
    // The source keeps its entry; no module has two entries of one identity.
    TQZModelComponentVendorItem* sourceItem = fA->ConnectionVendorItems()->ItemOf(source);
    ASSERT_TRUE(sourceItem);
    EXPECT_EQ(sourceItem->VendorGuid(), fConnectionVendorGuid);
    // Counted over all the vendors of the target. Two entries with one GUID would make it a matter
    // of chance which of them a derived node finds.
    int32_t withIdentity = 0;
    for (int32_t i = 0; i < target->Vendors()->GetCount(); ++i)
      if (target->Vendors()->VendorItem(i)->VendorGuid() == fConnectionVendorGuid) ++withIdentity;
    EXPECT_EQ(withIdentity, 1);
    // The second argument lets the entry be made if there is none yet. Within the source's module
    // the copy has none until now and gets one with an identity of its own.
    Ref<IQZModelComponentVendor> copyVendor =
        target->ConnectionVendorItems()->NodeVendor(copy, true);
    ASSERT_TRUE(copyVendor) << "the copy can have nodes derived from it";
    TQZModelComponentVendorItem* copyItem = target->ConnectionVendorItems()->ItemOf(copy);
    ASSERT_TRUE(copyItem);
    EXPECT_EQ(copyItem->VendorGuid() == fConnectionVendorGuid, c.CopyHasIdentity);
    EXPECT_NE(copyItem, sourceItem);
    // The rest is about the copy of CD, which the first two cases do not have.
    if (!c.WithDerived) continue;
    ASSERT_TRUE(derivedCopy);
    EXPECT_EQ(derivedCopy->Status(), mnsInactive);
    // Compared by object: the copy's vendor in the other module, the source's within its own.
    EXPECT_TRUE(SameInstance(derivedCopy->Vendor().get(),
                             (c.DerivedOnCopy ? copyItem : sourceItem)->Vendor().get()));
    EXPECT_TRUE(SameInstance(derived->Vendor().get(), sourceItem->Vendor().get()))
        << "the source of the copy stays as it was";
  }
}

// ---------------------------------------------------------------------------------------
// The cost of a chain's invalidation

// Source -> P0 -> ... -> Pn-1: every node below a changed one hears of the change along more
// than one path (its input table, its input socket, its output's input).
class ChainInvalidation : public ModelItemsCopying {
 protected:
  // Makes the counting kind on top of the base fixture and sets the counter to zero, as it is a
  // global and keeps the value of the test before.
  void SetUp() override {
    ModelItemsCopying::SetUp();
    gOutputInvalidations = 0;
    fCountingVendor = Make<TCountingPlusVendor>();
    fRoot->Place(fCountingVendor->Scope()->AsScope());
    fCountingKind = Kind(static_cast<IQZCopyCountingPlusTestEngineVendor*>(fCountingVendor.get()));
  }
  // The node pointers and the modules go before the counting vendor that made their engines.
  void TearDown() override {
    fChain.clear();
    ModelItemsCopying::TearDown();
    fCountingVendor = nullptr;
  }
  // A chain of n in a cleared module, each node linked to the one before; the source is
  // linked only when asked.
  void BuildChain(int n, bool linkSource) {
    // Both modules are emptied, since an edit may have left nodes in either of them. All pointers
    // from an earlier chain are dead from here on.
    FlowOf(fA.get())->Clear();
    FlowOf(fB.get())->Clear();
    fChain.clear();
    fSource = AddDataSource(FlowOf(fA.get()), "Source");
    // Without a link to the source the first node starts with no input; the edit "link" then adds
    // just that one link.
    TQZModelNode* previous = linkSource ? fSource : nullptr;
    for (int i = 0; i < n; ++i) {
      TQZModelNode* node = AddNode(FlowOf(fA.get()), "P" + std::to_string(i), fCountingKind);
      if (previous) {
        TQZWorkFlowLink* link = Link(FlowOf(fA.get()), previous, node);
        // Kept so that an edit can remove exactly this link later. It stays unset for a chain that
        // was built without it.
        if (previous == fSource) fSourceLink = link;
      }
      fChain.push_back(node);
      previous = node;
    }
  }
  // The chain, with its source and with the node below it (named "Sum") when asked.
  std::vector<Ref<IQZModelNode>> Selection(bool withSource, bool withSum = false) {
    // The nodes in the order of the chain, source first and the sum last, when they are asked for.
    std::vector<Ref<IQZModelNode>> nodes;
    if (withSource) nodes.emplace_back(NodeOf(fSource));
    for (TQZModelNode* node : fChain) nodes.emplace_back(NodeOf(node));
    if (withSum) nodes.emplace_back(NodeOf(Named(FlowOf(fA.get()), "Sum")));
    return nodes;
  }
  static TQZModelNode* Named(TQZModelWorkFlow* flow, std::string_view name) {
    return ModelNodeObject(flow->ModelNodes()->FindModelNodeByName(name).get());
  }
  // Feeds a source node another table by way of the coupler slot of its output socket, which is
  // the change the nodes below have to hear of.
  static void SetTable(TQZModelNode* source, IQZDataSource* table) {
    source->GetComponent()
        ->get_OutputSockets()
        ->SocketItemAt(0)
        ->get_Socket()
        .As<IQZModelComponentSocketCouplerSlot>()
        ->set_Input(table);
  }
  // The names of the columns of node's output table.
  static std::vector<std::string> OutputColumns(TQZModelNode* node) {
    // Reads the column definitions of the node's output table. It answers an empty list when the
    // socket is no table output or has no definitions.
    Ref<IQZDerivedDataSourceOutputSocket> out = node->GetComponent()
                                                    ->get_OutputSockets()
                                                    ->SocketItemAt(0)
                                                    ->get_Socket()
                                                    .As<IQZDerivedDataSourceOutputSocket>();
    Ref<IQZColumnInfos> columns = out ? out->get_DataSource()->get_ColumnDefs() : nullptr;
    std::vector<std::string> names;
    for (int32_t i = 0; columns && i < columns->get_Count(); ++i)
      names.push_back(columns->ColumnInfoAt(i)->get_Name());
    return names;
  }
  // The supernode of flow (nil when it has none).
  static TQZModelNode* SupernodeIn(TQZModelWorkFlow* flow) {
    // The first node with a supernode component. The chains have one at most.
    for (int32_t i = 0; i < flow->ModelNodes()->GetCount(); ++i) {
      TQZModelNode* node = flow->ModelNodes()->ModelNodeAt(i);
      if (dynamic_cast<TQZModelGenericComponent*>(node->GetComponent().get())) return node;
    }
    return nullptr;
  }
  // Null for a node that is no supernode and for a null pointer, so the calls can be chained
  // without checks in between.
  static TQZModelWorkFlow* InnerOf(TQZModelNode* supernode) {
    auto* c = supernode ? dynamic_cast<TQZModelGenericComponent*>(supernode->GetComponent().get())
                        : nullptr;
    return c ? c->InnerWorkFlow() : nullptr;
  }
  static void Deactivate(TQZModelWorkFlow* flow) {
    for (int32_t i = 0; i < flow->ModelNodes()->GetCount(); ++i)
      flow->ModelNodes()->ModelNodeAt(i)->Deactivate(namSynchronous);
  }
  // Every node of flow run again, the sums cleared first.
  static void Run(TQZModelWorkFlow* flow) {
    {
      std::lock_guard lock(gSumLock);
      gSums.clear();
    }
    // All nodes are deactivated first, so that the last one, too, computes again and its sum is a
    // fresh one.
    Deactivate(flow);
    flow->ActivateAll(pmExecute, namSynchronous);
  }
  void RunChain() { Run(FlowOf(fA.get())); }
  // The invalidations of the chain's nodes that the head's output invalidation sets off.
  int64_t InvalidateHead() {
    // Gives the signal at the output port of the head's engine, as a change of its result would.
    Ref<IQZModelComponentEngine> engine = fChain.front()->GetComponent()->get_Engine();
    // Set to zero just before the signal, so only its effects are counted and not those of
    // building or running the chain.
    gOutputInvalidations = 0;
    engine->get_OutputPorts()->OutputPortItemAt(0)->GetOutputPort()->Invalidate();
    return gOutputInvalidations;
  }
  // The invalidations of the edit on a chain of n; the nodes it gives in nodes.
  int64_t Edit(std::string_view edit, int n, size_t& nodes) {
    // Every edit starts from a new chain; only "link" leaves the link from the source out, as
    // making it is the edit.
    BuildChain(n, edit != "link");
    // Building the chain sets off invalidations of its own. They are cleared away, so that only
    // the edit is measured.
    gOutputInvalidations = 0;
    nodes = 0;
    if (edit == "link") {
      Link(FlowOf(fA.get()), fSource, fChain.front());
      nodes = fChain.size();
    } else if (edit == "relink after a run") {
      // The nodes have results here that can go stale, which is not so in a chain that never ran.
      // Run and deactivation are not part of the measured cost, hence the second reset below.
      RunChain();
      Deactivate(FlowOf(fA.get()));
      gOutputInvalidations = 0;
      // Removes the link and makes it again, which is two changes at the head of the chain,
      // counted together.
      FlowOf(fA.get())->LinksObject()->DeleteItemIntf(fSourceLink->GetUnknownEntry());
      Link(FlowOf(fA.get()), fSource, fChain.front());
      nodes = fChain.size();
    } else if (edit == "copy") {
      // The whole chain with its source goes into the empty fB, so n + 1 nodes are expected.
      nodes =
          NodesOf(Utils(fA.get(), fB.get())->CopyItems(Selection(true), {}, false).get()).size();
    } else if (edit == "move") {
      nodes =
          NodesOf(Utils(fA.get(), fB.get())->MoveItems(Selection(true), {}, false).get()).size();
    } else {
      // Every other name means composing: the chain without its source becomes the inside of a
      // supernode, so n nodes are expected.
      Ref<IQZModelNode> s = FlowOf(fA.get())->ComposeGenericModel(Selection(false), {}, false);
      auto* c = s ? dynamic_cast<TQZModelGenericComponent*>(
                        ModelNodeObject(s.get())->GetComponent().get())
                  : nullptr;
      // Zero when nothing was composed, which the caller's comparison with n then reports.
      nodes = c ? static_cast<size_t>(c->InnerWorkFlow()->ModelNodes()->GetCount()) : 0;
    }
    return gOutputInvalidations;
  }

  Ref<TCountingPlusVendor> fCountingVendor;
  IQZModelComponentVendor* fCountingKind = nullptr;
  TQZModelNode* fSource = nullptr;
  TQZWorkFlowLink* fSourceLink = nullptr;
  std::vector<TQZModelNode*> fChain;
};

// The head's own invalidation reaches each node below it once, however often the paths between
// them meet; told again with nothing made since, the chain below has nothing new to hear.
TEST_F(ChainInvalidation, AHeadsInvalidationReachesEachNodeBelowItOnce) {
  for (int n : {6, 12, 24}) {
    SCOPED_TRACE(n);
    BuildChain(n, true);
    RunChain();
    Deactivate(FlowOf(fA.get()));
    // With n = 6 the five nodes below the head are counted, each once. The head itself is not
    // among them, since the signal starts at its output.
    EXPECT_EQ(InvalidateHead(), n - 1);
    // Nothing has been computed since the first signal, so all the outputs below are already
    // marked and the signal need not travel on.
    EXPECT_EQ(InvalidateHead(), 0);
    // Made again by a run, the chain hears of the next invalidation again: none is left mute.
    RunChain();
    Deactivate(FlowOf(fA.get()));
    EXPECT_EQ(InvalidateHead(), n - 1);
  }
}

// One edit of a chain costs work in step with the chain's length: each node below the edit
// hears of it a bounded number of times, whatever the number of nodes above it.
TEST_F(ChainInvalidation, OneEditOfAChainGrowsLinearlyWithItsLength) {
  for (const char* edit : {"link", "relink after a run", "copy", "move", "compose"}) {
    SCOPED_TRACE(edit);
    std::map<int, int64_t> counts;
    // The length doubles from step to step, so the growth can be judged by comparing neighbours.
    for (int n : {6, 12, 24}) {
      size_t nodes = 0;
      counts[n] = Edit(edit, n, nodes);
      const bool withSource = edit == std::string_view("copy") || edit == std::string_view("move");
      // Makes sure that the edit did its work: a failed one might cost very little and pass the
      // bounds below.
      EXPECT_EQ(nodes, static_cast<size_t>(n + (withSource ? 1 : 0)));
    }
    // Doubling the length should about double the cost. The bound of 5/2 leaves some room for a
    // fixed part and is well below the factor 4 of quadratic growth. With 12 invalidations for six
    // nodes, 30 would be allowed for twelve and 48 would not.
    EXPECT_LE(counts[12], counts[6] * 5 / 2) << counts[6] << " -> " << counts[12];
    EXPECT_LE(counts[24], counts[12] * 5 / 2) << counts[12] << " -> " << counts[24];
  }
}

// Nothing is left stale by the invalidations an edit spares: after each edit the sum at the
// end of the chain is computed from the table the chain is fed now, whether the chain had run
// before the edit or not.
TEST_F(ChainInvalidation, TheEndOfAnEditedChainComputesFromItsNewInput) {
  // A second table with other values and one column more than the chain's first input needs, so
  // that both a stale value and a stale column list would be noticed.
  Owned<testing::TFixedInputTable> other = NewOwned<testing::TFixedInputTable>();
  other->AddDef(dtInteger, "a");
  other->AddDef(dtInteger, "b");
  for (int64_t v : {10, 20, 30}) other->Rows.push_back({Variant(v), Variant(v)});
  other->UpdateConfigState(false);
  other->Open();
  IQZDataSource* otherTable = static_cast<IQZDataSource*>(other.get());
  // The first plus-one node adds a1 = a + 1, and a1 reaches the sum unchanged through the rest of
  // the chain: 2 + 3 + 4 = 9 for the first table.
  constexpr int64_t kFirstSum = 2 + 3 + 4;
  // 10, 20, 30 become 11, 21, 31, together 63. The two sums differ, so an old result cannot pass
  // for a new one.
  constexpr int64_t kOtherSum = 11 + 21 + 31;
  // ChainFedAnew marks the edits that feed the original chain another table; only for those can
  // its own nodes be checked for stale outputs.
  struct TCase {
    const char* Name;
    bool ChainFedAnew;  // the built chain itself is fed another table
    // Edits the chain; answers the workflow the edited chain ends in.
    std::function<TQZModelWorkFlow*()> Edit;
  };
  const TCase cases[] = {
      {"the head linked to another source", true,
       [&] {
         // The old link goes first, so that the head has a free input for the new source.
         FlowOf(fA.get())->LinksObject()->DeleteItemIntf(fSourceLink->GetUnknownEntry());
         TQZModelNode* source = AddDataSource(FlowOf(fA.get()), "Other");
         // AddDataSource gives the new node the fixture's table; it gets the other one before it
         // is linked to the chain.
         SetTable(source, otherTable);
         Link(FlowOf(fA.get()), source, fChain.front());
         return FlowOf(fA.get());
       }},
      {"the source's table replaced", true,
       [&] {
         SetTable(fSource, otherTable);
         return FlowOf(fA.get());
       }},
      {"the chain copied and the copy fed another table", false,
       [&] {
         // Source, chain and sum are copied together, so the copy can be run on its own and has
         // its own "Sum".
         Utils(fA.get(), fB.get())->CopyItems(Selection(true, true), {}, false);
         // Only the copy's source gets the other table; the original keeps its own and is run
         // again at the end.
         SetTable(Named(FlowOf(fB.get()), "Source"), otherTable);
         return FlowOf(fB.get());
       }},
      {"the chain moved and fed another table", false,
       [&] {
         // After this fA is empty and all the pointers in fChain are dead, so nodes are looked up
         // by name from here on.
         Utils(fA.get(), fB.get())->MoveItems(Selection(true, true), {}, false);
         SetTable(Named(FlowOf(fB.get()), "Source"), otherTable);
         return FlowOf(fB.get());
       }},
      {"the chain composed and its source fed another table", false,
       [&] {
         // The chain goes inside a supernode while the source and the sum stay outside. The new
         // table therefore has to make itself felt through the supernode's input and output.
         EXPECT_TRUE(FlowOf(fA.get())->ComposeGenericModel(Selection(false), {}, false));
         SetTable(fSource, otherTable);
         return FlowOf(fA.get());
       }},
  };
  for (const TCase& c : cases) {
    for (bool ranBefore : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (ranBefore ? ", after a run" : ", never run"));
      // Twelve nodes, P0 to P11, with the sum behind the last one.
      BuildChain(12, true);
      Link(FlowOf(fA.get()), fChain.back(), AddNode(FlowOf(fA.get()), "Sum", fSumKind));
      if (ranBefore) {
        // Results exist from here on in this half of the cases. Only nodes that have a result can
        // wrongly keep it after the edit.
        Run(FlowOf(fA.get()));
        EXPECT_EQ(SumOf("Sum"), kFirstSum);
      }
      // The workflow in which the edited chain ends: fA itself, or fB after a copy or move.
      TQZModelWorkFlow* edited = c.Edit();
      // Asked before the next run, because a run would bring every node up to date and hide one
      // that had not heard of the change.
      if (c.ChainFedAnew && ranBefore) {
        // Before anything runs again, every node below the edit has its output to make again.
        for (TQZModelNode* node : fChain) {
          SCOPED_TRACE(node->Name());
          EXPECT_TRUE(node->GetComponent()
                          ->get_Engine()
                          ->get_OutputPorts()
                          ->OutputPortItemAt(0)
                          ->GetOutputPort()
                          ->get_SyncRequired());
        }
      }
      Run(edited);
      EXPECT_EQ(SumOf("Sum"), kOtherSum);
      // The new table's second column passes through every node of the chain to its end.
      TQZModelNode* last = Named(edited, "P11");
      // After composing, P11 is no longer in the outer workflow, so it is looked for inside the
      // supernode.
      if (TQZModelWorkFlow* inner = last ? nullptr : InnerOf(SupernodeIn(edited)))
        last = Named(inner, "P11");
      ASSERT_TRUE(last);
      const std::vector<std::string> columns = OutputColumns(last);
      // Column "b" is not changed by any plus-one node, so its presence at the end shows that each
      // node took over the new table's columns and not only its values.
      EXPECT_NE(std::find(columns.begin(), columns.end(), "b"), columns.end());
      // True only for the copy: after a move fA is empty, and in the other cases the edited chain
      // is in fA itself.
      if (edited != FlowOf(fA.get()) && FlowOf(fA.get())->ModelNodes()->GetCount() > 0) {
        Run(FlowOf(fA.get()));
        EXPECT_EQ(SumOf("Sum"), kFirstSum) << "the source of the copy runs as before";
      }
    }
  }
}

}  // namespace
}  // namespace qz
