// The editing operations of a model workflow (cloning, deleting, moving, supernodes) and its
// runs of one node on substituted inputs. The backup managers here stand in for the real kinds:
// they record what they were handed and undo links and added nodes, so that a run's cleanup
// can be checked against the saved workflow.
#include "model/workflow/workflow_editing.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/config_backup.h"
#include "config/guided_collection.h"
#include "config/load_config_context.h"
#include "core/testing/error_of.h"
#include "core/threads/execution_context.h"
#include "core/threads/progress_tracker.h"
#include "core/values/value_convert.h"
#include "data/table/data_source.h"
#include "model/engines/testing/dataset_engine_fixtures.h"
#include "model/engines/testing/plus_one_engine.h"
#include "model/model_common.h"
#include "model/ports/dataset_ports.h"
#include "model/ports/variables_ports.h"
#include "model/testing/engine_fixtures.h"
#include "model/vendors/common_component_vendor.h"
#include "model/workflow/collection_update.h"
#include "model/workflow/inner_workflow_intf.h"
#include "model/workflow/model_workflow.h"
#include "model/workflow/module.h"
#include "model/workflow/testing/derived_vendor_fixtures.h"
#include "model/workflow/testing/workflow_fixtures.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TScriptedEngineVendor;

// Passed as the last field of the In port's spec for both the pass kind and the fragile kind, so
// the two kinds differ in their engine's script and not in their ports.
const TGUID kComponentInputDefVendor = Guid("{AF635C0A-67B1-4432-951C-0FE18B267D8A}");
// These GUIDs are keys: the fixtures register a vendor under each one and AddNode stores the same
// value as the node's vendor GUID. They have to differ from one another, because the vendors sit
// in one map and a second registration under a key replaces the first.
const TGUID kSourceKind = Guid("{3E1B7A52-0C4D-4E8F-9A61-2B7C5D3E9F10}");
const TGUID kPassKind = Guid("{7C2D9E41-5A3B-4F6C-8D17-0E9A4B2C6D21}");
const TGUID kTableKind = Guid("{1A9F3C64-2B7E-4D5A-9C08-6E3B1D7F4A32}");
const TGUID kPlusOneKind = Guid("{5D8E2A73-9C1F-4B6E-8A45-3F0C7B9D2E43}");
const TGUID kVariablesKind = Guid("{9B4C6E15-7D2A-4F3B-8E69-1A5D0C3F7B54}");
const TGUID kFragileKind = Guid("{C4E1A8D2-3B6F-4A97-8E25-7D0B9F1C6A35}");

// The workflow the managers undo in.
TQZModelWorkFlow* gFlow = nullptr;
// What the managers were handed: "<kind> <target>", in order; the kinds rolled back.
std::vector<std::string> gCaptures;
// Shared by the test managers and by the hand-made cleanup entries further down, so one list shows
// the order across both. SetUp clears it, and tests with several stages clear it again between
// them.
std::vector<std::string> gRollBacks;

// Gives the word that the expected capture and rollback lists use. A kind without a branch here
// comes out as "?": the node-configuration kind is registered by the fixture but has no branch,
// which is why a run's first capture reads "? P".
std::string KindName(const TGUID& kind) {
  if (kind == IQZAddNodeBackupManager::IID) return "add node";
  if (kind == IQZDeleteNodeBackupManager::IID) return "delete node";
  if (kind == IQZAddLinkBackupManager::IID) return "add link";
  if (kind == IQZDeleteLinkBackupManager::IID) return "delete link";
  if (kind == IQZConfigureSocketBackupManager::IID) return "configure socket";
  if (kind == IQZDeleteAnnotationBackupManager::IID) return "delete annotation";
  return "?";
}

// Answers "?" for a null port and for a port without a node, so a half-connected link can still be
// described. A node that exists but has no name gives an empty text instead, which is how the
// links of a fresh clone show up.
std::string NodeName(IUnknown* port) {
  TQZWorkFlowNode* node = port ? GetPortNode(port) : nullptr;
  return node ? node->Name() : "?";
}

// A link's ends: "A.Out>B.In".
std::string LinkText(TQZWorkFlowLink* link) {
  // An end that is null or is no workflow port becomes "-". Otherwise the text is node name, dot,
  // port name, so an unnamed node's In port reads ".In".
  auto end = [](IUnknown* port) {
    Ref<IQZWorkFlowPort> p;
    return port && Supports(port, p) ? NodeName(port) + "." + p->get_Name() : std::string("-");
  };
  return end(link->SourcePort().get()) + ">" + end(link->TargetPort().get());
}

// A port's variables readable: a set that a change closed is opened again (its values are
// kept while closed).
IQZTuneVariables* Readable(IQZTuneVariables* vars) {
  // Opening is a matter of the implementing class, so the interface is traced back to its object
  // first. A set that is active or being edited is left alone, and with null or a foreign
  // implementation nothing is opened. The argument itself is returned in each case.
  TQZObject* object = nullptr;
  auto* set = vars && TryGetInterfaceObject(vars, object) ? dynamic_cast<TQZTuneVariables*>(object)
                                                          : nullptr;
  if (set && set->get_State() != vsActive && set->get_State() != vsEdit) {
    set->Open();
    set->FinishOpen(false);
  }
  return vars;
}

// The kind is a template argument, so each kind becomes a class of its own that the service can
// register separately, while one body serves them all by comparing Kind at run time.
template <const TGUID& Kind>
class TTestBackupManager : public TQZCustomBackupManager {
  // Stands in for a real backup manager: InitializeBackup notes the target's identity and values
  // while the target still exists, and RollBack works from these notes through gFlow. A kind
  // without a branch in RollBack, such as "delete node", is recorded there and changes nothing.
  QZ_CLASS(TTestBackupManager, TQZCustomBackupManager)

 public:
  // Finds out what was handed in by asking for one interface after the other and taking the first
  // that answers. When the base class declines, nothing is added to gCaptures; an instance of none
  // of the four sorts is still recorded, with "?" as its target.
  bool InitializeBackup(IQZConfigPersistEx* instance, std::string_view caption) override {
    if (!TQZCustomBackupManager::InitializeBackup(instance, caption)) return false;
    std::string target = "?";
    Ref<IQZModelNode> node;
    Ref<IQZWorkFlowLink> link;
    Ref<IQZModelSocketItem> item;
    Ref<IQZModelAnnotation> annotation;
    if (Supports(instance, node)) {
      // The GUID is kept rather than a pointer, since the node may be gone by the time of the
      // rollback. It is the value at this moment, so RollBack finds the node as long as its GUID
      // stays the same.
      fNode = dynamic_cast<TQZModelNode*>(node.get())->Guid();
      target = node->get_DisplayName();
    } else if (Supports(instance, link)) {
      auto* object = dynamic_cast<TQZWorkFlowLink*>(link.get());
      // All five GUIDs are needed to make a deleted link again: its own, so that it returns with
      // the same identity, and node plus port for both ends, because the link object no longer
      // exists then.
      fLink = object->Guid();
      fSourceNode = object->SourceNodeGuid();
      fSourcePort = object->SourcePortGuid();
      fTargetNode = object->TargetNodeGuid();
      fTargetPort = object->TargetPortGuid();
      target = LinkText(object);
    } else if (Supports(instance, item)) {
      target = item->get_Name();
      // A port's variables come back with their values.
      Ref<IQZModelSocket> socket = item->get_Socket();
      // Stays null for a socket that holds no tune variables, such as a table input. The capture
      // is still recorded, as in "configure socket DataSource", and the rollback then has no
      // values to write.
      fVariables = socket ? socket.As<IQZTuneVariablesSocket>() : nullptr;
      Ref<IQZTuneVariables> vars = fVariables ? fVariables->get_Variables() : nullptr;
      // A closed set has to be opened before the loop below, which goes through the variables and
      // copies their values by position. RollBack writes them back by the same positions.
      Readable(vars.get());
      for (int32_t i = 0; vars && i < vars->get_Count(); ++i)
        fValues.push_back(vars->TuneVariableAt(i)->GetEditableValue()->get_AsVariant());
    } else if (Supports(instance, annotation)) {
      target = annotation->get_Text();
    }
    gCaptures.push_back(KindName(Kind) + " " + target);
    return true;
  }
  // Added nodes and links go again, deleted links come back with their identity.
  Ref<IQZConfigBackupManager> RollBack() override {
    // Recorded before anything is undone, so the entry appears in the list even when its target
    // can no longer be found.
    gRollBacks.push_back(KindName(Kind));
    if (Kind == IQZAddNodeBackupManager::IID) {
      // Looked up afresh in the workflow under test. If the node has already gone, the lookup
      // gives null and the rollback does nothing.
      if (TQZWorkFlowNode* node = gFlow->FindNodeByGuid(fNode))
        gFlow->ModelNodes()->DeleteNodeObject(node);
    } else if (Kind == IQZAddLinkBackupManager::IID) {
      if (Ref<IQZModelNodeLink> link = gFlow->FindLinkByGuid(fLink))
        gFlow->ModelLinks()->DeleteWorkFlowLink(link.get());
    } else if (Kind == IQZDeleteLinkBackupManager::IID) {
      // Both end nodes must exist again before the link can be tied. Since a cleanup list goes
      // from last to first, whatever was changed after the link's deletion has been undone by now;
      // if an end is still absent, no link is made.
      TQZWorkFlowNode* from = gFlow->FindNodeByGuid(fSourceNode);
      TQZWorkFlowNode* to = gFlow->FindNodeByGuid(fTargetNode);
      if (from && to) {
        // Adding the link under its old GUID matters to the tests that compare saved bytes: a link
        // between the same ports under a new identity would make the stored form differ.
        TQZModelNodeLink* link = gFlow->ModelLinks()->AddLinkWithGuid(fLink);
        link->SetSourcePort(from->FindOutputPort(fSourcePort));
        link->SetTargetPort(to->FindInputPort(fTargetPort));
      }
    } else if (Kind == IQZConfigureSocketBackupManager::IID && fVariables) {
      Ref<IQZTuneVariables> vars = fVariables->get_Variables();
      TQZObject* object = nullptr;
      auto* set = vars && TryGetInterfaceObject(vars.get(), object)
                      ? dynamic_cast<TQZTuneVariables*>(object)
                      : nullptr;
      // The set is put into edit state around the writes and posted after them. The loop stops at
      // the shorter of the two lists, so variables added or removed since the capture do not lead
      // to an index outside either one.
      if (set) set->Edit();
      for (int32_t i = 0; vars && i < vars->get_Count() && i < static_cast<int32_t>(fValues.size());
           ++i)
        vars->TuneVariableAt(i)->GetEditableValue()->set_AsVariant(fValues[static_cast<size_t>(i)]);
      if (set) set->Post();
    }
    // An empty reference tells the caller that there is no counter-step to keep.
    return {};
  }

 private:
  // Filled according to what the manager was given: fNode for a node, the other five for a link.
  // The rest stay zero, and the branches of RollBack read just the ones that belong to their kind.
  TGUID fNode{}, fLink{}, fSourceNode{}, fSourcePort{}, fTargetNode{}, fTargetPort{};
  Ref<IQZTuneVariablesSocket> fVariables;
  std::vector<Variant> fValues;
};

// A workflow that records the nodes each lock took.
class TRecordingWorkFlow : public TQZModelWorkFlow {
  // The class name registered here is part of what the tests compare: refused parameters are
  // reported as "... parameter of TRecordingWorkFlow.CloneModelNode method ...", so renaming the
  // class changes the expected messages.
  QZ_CLASS(TRecordingWorkFlow, TQZModelWorkFlow)

 public:
  using TQZModelWorkFlow::TQZModelWorkFlow;
  // Writes one line per lock in the form "kind: names", for example "3: B C D" for a lock of kind
  // 3 on B, C and D. The base class is not called, so here locking has no effect beyond the record
  // and the hook.
  void NodesLocking(const std::vector<TQZModelNode*>& nodes, int32_t kind) override {
    std::string line = std::to_string(kind) + ":";
    std::vector<std::string> names;
    for (TQZModelNode* node : nodes) names.push_back(node->Name());
    // Sorted so that the line depends on which nodes were taken and not on the order in which the
    // workflow gathered them.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) line += " " + name;
    Locks.push_back(line);
    // The hook is dropped after it has answered true, which makes it a one-time event. A test can
    // therefore check that OnLocking is empty to know that the awaited lock did come. It is
    // cleared once the call has returned, so the function is not destroyed while it runs.
    if (OnLocking && OnLocking(kind)) OnLocking = nullptr;
  }
  std::vector<std::string> Locks;
  // What happens as nodes are locked, until it answers true.
  std::function<bool(int32_t)> OnLocking;
};

// Builds a workflow inside an owner scope that offers a vendor locator, a progress tracker and a
// backup service, and tears it down in the reverse sense. Derived fixtures change which workflow
// is built through MakeFlow and FreeFlow, and free what they hold besides in ReleaseExtras. The
// helpers below make nodes and links and turn links, undo points and stored form into texts that
// can be compared.
class WorkFlowEditing : public testing::ComponentFixture {
 protected:
  // The order matters: the service needs its manager classes and the scope needs its three
  // services before MakeFlow hangs the workflow below it, because the workflow finds them through
  // its scope. MakeFlow is virtual and is called from here rather than from a constructor, so a
  // derived fixture's version is the one that runs.
  void SetUp() override {
    ComponentFixture::SetUp();
    // These lists are globals and outlive a test, so without clearing them the captures of the
    // previous test would show up in this one.
    gCaptures.clear();
    gRollBacks.clear();
    fVendors = Make<testing::TTestComponentVendors>();
    AddKind(kSourceKind, {}, {{"Out", "Output"}});
    AddKind(kPassKind, {{"In", "Input", false, 1, -1, kComponentInputDefVendor}},
            {{"Out", "Output"}});
    TQZProgressTrackerOptions options;
    options.ManualNotifier = true;
    fTracker = NewOwned<TQZProgressTracker>(options);
    fService = Make<TQZConfigBackupService>();
    // The service makes managers only of registered classes; for another kind it fails with "Class
    // not registered for ...", which the cleanup list test checks.
    Register<IQZAddNodeBackupManager::IID>();
    Register<IQZDeleteNodeBackupManager::IID>();
    Register<IQZAddLinkBackupManager::IID>();
    Register<IQZDeleteLinkBackupManager::IID>();
    Register<IQZConfigureSocketBackupManager::IID>();
    Register<IQZDeleteAnnotationBackupManager::IID>();
    Register<kConfigureNodeBackupKindGuid>();
    fOwnerScope.reset(TQZInterfacesScope::Create(nullptr));
    fRoot->Place(fOwnerScope->AsScope());
    fOwnerScope->Add(static_cast<IQZModelComponentVendorsLocator*>(fVendors.get()));
    fOwnerScope->Add(static_cast<IQZProgressTracker*>(fTracker.get()));
    fOwnerScope->Add(static_cast<IQZConfigBackupService*>(fService.get()));
    MakeFlow();
    // Set after MakeFlow, since before it there is no workflow. The managers and the data-input
    // engine reach the workflow through this global, so a test that works on another workflow has
    // to redirect it.
    gFlow = fFlow;
  }
  // The workflow goes first, while its scope, the services and the vendors are still alive. Then
  // come a derived fixture's extras, which the workflow may have been reading from, and after them
  // the scope and what was placed in it. Turning this round would leave the workflow with services
  // that are already gone.
  void TearDown() override {
    FreeFlow();
    gFlow = nullptr;
    ReleaseExtras();
    fOwnerScope.reset();
    fTracker.reset();
    fService = nullptr;
    fKinds.clear();
    fEngines.clear();
    fVendors = nullptr;
    ComponentFixture::TearDown();
  }
  // What a derived fixture holds beyond the workflow, freed after it.
  virtual void ReleaseExtras() {}
  // The workflow of the cases, in the owner's scope (a module's, in a derived fixture).
  virtual void MakeFlow() {
    // Made without an owner: fFlow is a plain pointer and FreeFlow has to free it. Joining the
    // scope to the owner's is what lets the workflow find the locator, the tracker and the backup
    // service.
    fFlow = New<TRecordingWorkFlow>();
    InitializeChildScope(fOwnerScope->AsScope(), fFlow->GetScope()->AsScope());
  }
  // To be overridden together with MakeFlow, since who owns the workflow depends on how it was
  // made.
  virtual void FreeFlow() { fFlow->Free(); }
  // One argument serves as the key in the service and as the Kind of the manager class, so the two
  // cannot drift apart.
  template <const TGUID& Kind>
  void Register() {
    fService->RegisterManagerClass(Kind, TQZBackupManagerClass::Of<TTestBackupManager<Kind>>());
  }
  // Wraps an engine vendor in a component vendor and files it under the kind. A kind that is
  // already present is replaced, but fKinds goes on holding the earlier vendor until TearDown, so
  // nodes made from it keep a living vendor.
  void AddVendor(const TGUID& kind, IQZModelComponentEngineVendor* engine) {
    auto vendor = Make<TQZModelCommonComponentVendor>(engine);
    fKinds.push_back(vendor);
    fVendors->Vendors[kind] =
        Ref<IQZModelComponentVendor>(static_cast<IQZModelCommonComponentVendor*>(vendor.get()));
  }
  // The engine vendor is handed back so that a test can change its script afterwards, as the
  // failing clone does with FailLoads. Callers that need no script ignore the result.
  Ref<TScriptedEngineVendor> AddKind(const TGUID& kind, std::vector<testing::TPortSpec> inputs,
                                     std::vector<testing::TPortSpec> outputs) {
    Ref<TScriptedEngineVendor> engine = EngineVendor(std::move(inputs), std::move(outputs));
    AddVendor(kind, static_cast<testing::IQZItemsTestEngineVendor*>(engine.get()));
    return engine;
  }
  // Takes a node from nothing to one with a component: name, component from the registered vendor,
  // the kind's GUID, display name. The name comes first because a node's GUID follows it. An
  // unregistered kind makes at() throw, which leaves a named node without a component in the
  // workflow.
  TQZModelNode* AddNode(std::string_view name, const TGUID& kind) {
    TQZModelNode* node = fFlow->ModelNodes()->AddModelNode();
    node->SetName(name);
    node->Initialize(fVendors->Vendors.at(kind).get());
    node->SetVendorGuid(kind);
    node->SetDisplayName(name);
    return node;
  }
  // The link is added to the collection before its ends are set, and links are listed in the order
  // they were added, so the order of these calls in a test decides the order that LinkTexts gives.
  TQZWorkFlowLink* Link(TQZWorkFlowOutputPort* from, TQZWorkFlowInputPort* to) {
    TQZWorkFlowLink* link = fFlow->LinksObject()->AddLink();
    link->SetSourcePort(from);
    link->SetTargetPort(to);
    return link;
  }
  // Joins the source's first output to the chosen input. The synchronisation ports are reached
  // through accessors of their own, so tests that link those use the overload above.
  TQZWorkFlowLink* Link(TQZModelNode* from, TQZModelNode* to, int32_t input = 0) {
    return Link(from->ModelOutputPorts()->ModelPortAt(0),
                to->ModelInputPorts()->ModelPortAt(input));
  }
  // Covers the workflow's ordinary links. The service links of dependent nodes are in a separate
  // collection and do not appear here.
  std::vector<std::string> LinkTexts() {
    std::vector<std::string> texts;
    for (int32_t i = 0; i < fFlow->LinksObject()->GetCount(); ++i)
      texts.push_back(LinkText(fFlow->LinksObject()->LinkAt(i)));
    return texts;
  }
  // The stored form as bytes, so that equality before and after an operation covers everything
  // that is saved, link identities included, and not just the properties a test thinks of.
  std::string Save() {
    return testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fFlow), false);
  }
  // The captions of the top-level undo points and the number of points each holds.
  std::vector<std::string> UndoPoints() {
    // A line reads caption and then the number of points inside. For example, a clone with one
    // data link and three synchronisation links gives "\"B\" Element Copied (5)": one node and
    // four links.
    std::vector<std::string> lines;
    TQZConfigBackupPoints* points = fService->UndoTree()->Points();
    for (int32_t i = 0; i < points->Count(); ++i) {
      TQZConfigBackupPoint* p = points->Item(i);
      lines.push_back(p->DisplayName() + " (" + std::to_string(p->Items()->Count()) + ")");
    }
    return lines;
  }
  static IQZModelNode* Intf(TQZModelNode* node) { return static_cast<IQZModelNode*>(node); }
  // A null pointer is kept as an empty entry and not skipped, so that a test can hand a nil node
  // to an operation and see it refused.
  static std::vector<Ref<IQZModelNode>> Nodes(std::initializer_list<TQZModelNode*> nodes) {
    std::vector<Ref<IQZModelNode>> list;
    for (TQZModelNode* node : nodes) list.emplace_back(node ? Intf(node) : nullptr);
    return list;
  }

  Ref<testing::TTestComponentVendors> fVendors;
  // Holds the component vendors by their class for the length of a test; the locator holds them
  // too, through their interface, but a test may erase or replace its entries.
  std::vector<Ref<TQZModelCommonComponentVendor>> fKinds;
  std::vector<Ref<IUnknown>> fEngines;
  Owned<TQZProgressTracker> fTracker;
  Ref<TQZConfigBackupService> fService;
  Owned<TQZInterfacesScope> fOwnerScope;
  // A plain pointer. In this fixture FreeFlow frees it; in the module fixture the module owns the
  // workflow and this merely points into it.
  TRecordingWorkFlow* fFlow = nullptr;
};

// The service an edit records into is looked up once and then remembered weakly: another
// service placed in the scope is not seen while the first lives, and is found once it is gone.
TEST_F(WorkFlowEditing, TheBackupServiceIsRememberedWhileItLives) {
  auto first = Make<TQZConfigBackupService>();
  auto second = Make<TQZConfigBackupService>();
  IQZConfigBackupService* firstIntf = static_cast<IQZConfigBackupService*>(first.get());
  IQZConfigBackupService* secondIntf = static_cast<IQZConfigBackupService*>(second.get());
  // A scope apart from the fixture's, whose scope already holds a backup service that would be
  // found instead of these two.
  Owned<TQZInterfacesScope> scope(TQZInterfacesScope::Create(nullptr));
  fRoot->Place(scope->AsScope());
  scope->Add(firstIntf);
  auto flow = NewOwned<TQZModelWorkFlow>();
  InitializeChildScope(scope->AsScope(), flow->GetScope()->AsScope());
  // This first call does the lookup and fills the memory that the rest of the test examines.
  EXPECT_EQ(flow->GetConfigBackupService().get(), firstIntf);
  // From here the scope offers the second service alone, but the variable first still keeps the
  // first one alive, so the remembered one is answered.
  scope->Remove(firstIntf);
  scope->Add(secondIntf);
  EXPECT_EQ(flow->GetConfigBackupService().get(), firstIntf);
  first = nullptr;  // nothing else holds it: the remembered service is gone
  // The raw pointer does not keep the object alive and points at nothing valid after the release
  // above, so it is cleared to prevent a later comparison with it.
  firstIntf = nullptr;
  EXPECT_EQ(flow->GetConfigBackupService().get(), secondIntf);
}

// ---------------------------------------------------------------------------------------
// Cloning

TEST_F(WorkFlowEditing, ACloneRepeatsEveryInputLinkAndNoOutputLinkAsOneUndoStep) {
  // B stands in the middle on purpose: one data input from A, three links into its multi-input
  // synchronisation port, and an output to C that a copy must not repeat.
  TQZModelNode* a = AddNode("A", kSourceKind);
  TQZModelNode* b = AddNode("B", kPassKind);
  TQZModelNode* c = AddNode("C", kPassKind);
  std::vector<TQZModelNode*> syncs{AddNode("S1", kSourceKind), AddNode("S2", kSourceKind),
                                   AddNode("S3", kSourceKind)};
  Link(a, b);
  Link(b, c);
  for (TQZModelNode* s : syncs) Link(s->SynchronizationOutputPort(), b->SynchronizationInputPort());
  // B gets a value of its own for each of these settings, so that the checks on the clone compare
  // against something the test has chosen.
  b->SetDescription("the pass");
  b->SetVisibility(mvPublic);
  b->SetBatchProcModes(TQZProcessingModes{pmTeach});
  b->SetBatchProcOverrideMode(omAlwaysTeach);

  Ref<IQZModelNode> made = fFlow->CloneModelNode(Intf(b), true);
  auto* clone = dynamic_cast<TQZModelNode*>(made.get());
  ASSERT_NE(clone, nullptr);
  EXPECT_NE(clone, b);
  EXPECT_EQ(clone->GetDisplayName(), "B");
  EXPECT_EQ(clone->GetDescription(), "the pass");
  EXPECT_EQ(clone->GetVisibility(), mvPublic);
  EXPECT_EQ(clone->GetBatchProcModes(), TQZProcessingModes{pmTeach});
  EXPECT_EQ(clone->GetBatchProcOverrideMode(), omAlwaysTeach);
  EXPECT_EQ(clone->Status(), mnsInactive);
  // The name is not copied: a node's GUID follows its name, so a copied name would give the
  // copy the source's identity. The copy is unnamed, with an identity of its own.
  EXPECT_EQ(clone->Name(), "");
  // Two identities are compared, the node's GUID and its global ID. A shared one would make
  // lookups by that value ambiguous between source and copy.
  EXPECT_NE(clone->Guid(), b->Guid());
  EXPECT_NE(clone->GetGlobalNodeID(), b->GetGlobalNodeID());
  // Named now so that the copy's links can be told from the source's in the list below. The links
  // were captured earlier, while the name was still empty.
  clone->SetName("B2");

  // The input from A, the three links of the multi-input synchronisation port, no output.
  EXPECT_EQ(
      LinkTexts(),
      (std::vector<std::string>{
          "A.Out>B.In", "B.Out>C.In", "S1.SynchronizationOutputPort>B.SynchronizationInputPort",
          "S2.SynchronizationOutputPort>B.SynchronizationInputPort",
          "S3.SynchronizationOutputPort>B.SynchronizationInputPort", "A.Out>B2.In",
          "S1.SynchronizationOutputPort>B2.SynchronizationInputPort",
          "S2.SynchronizationOutputPort>B2.SynchronizationInputPort",
          "S3.SynchronizationOutputPort>B2.SynchronizationInputPort"}));
  EXPECT_EQ(clone->SynchronizationInputPort()->InputLinks()->Count(), 3);
  // The port exists but is unconnected: a second link from the copy into C would have changed what
  // C receives.
  EXPECT_EQ(clone->ModelOutputPorts()->ModelPortAt(0)->OutputLinks()->Count(), 0);
  // Five points for one step: the new node, the link from A and the three synchronisation links.
  // One undo therefore takes back the whole copy.
  EXPECT_EQ(UndoPoints(), std::vector<std::string>{"\"B\" Element Copied (5)"});
  // The node's point is taken when it is added and again when its initialisation ends.
  ASSERT_EQ(gCaptures.size(), 6u);
  // Six captures stand against five undo points: two for the node and four for the links. So the
  // links start at index 2 and end at index 5. Only the first eight characters, "add node", are
  // compared here, which leaves the target's text open.
  EXPECT_EQ(gCaptures[0].substr(0, 8), "add node");
  // The part before ".In" is empty because the clone had no name yet when this link was recorded.
  EXPECT_EQ(gCaptures[2], "add link A.Out>.In");
  EXPECT_EQ(gCaptures[5], "add link S3.SynchronizationOutputPort>.SynchronizationInputPort");

  // Without backup nothing is recorded.
  fFlow->CloneModelNode(Intf(c), false);
  EXPECT_EQ(UndoPoints().size(), 1u);
}

TEST_F(WorkFlowEditing, CloningRefusesANilSourceAndASourceWithoutComponent) {
  EXPECT_EQ(
      ErrorOf([&] { fFlow->CloneModelNode(nullptr); }),
      "ASourceNode parameter of TRecordingWorkFlow.CloneModelNode method must be initialized");
  // Added without Initialize, so it has no component that could be copied. The display name is set
  // because the message quotes it.
  TQZModelNode* bare = fFlow->ModelNodes()->AddModelNode();
  bare->SetDisplayName("Bare");
  EXPECT_EQ(ErrorOf([&] { fFlow->CloneModelNode(Intf(bare), true); }),
            "No component specified for \"Bare\" node");
  // The single node is Bare itself: the refusal came before a copy was added.
  EXPECT_EQ(fFlow->ModelNodes()->GetCount(), 1);
  EXPECT_TRUE(UndoPoints().empty());
}

// A copy whose settings fail to load leaves nothing behind (no node, no link, no undo step, the
// source as it was), with or without backup, and the next copy is made as usual. A source whose
// component malfunctions is refused before anything is made.
TEST_F(WorkFlowEditing, AFailedCloneLeavesNothingBehindAndAMalfunctioningSourceIsRefused) {
  Ref<TScriptedEngineVendor> fragile = AddKind(
      kFragileKind, {{"In", "Input", false, 1, -1, kComponentInputDefVendor}}, {{"Out", "Output"}});
  TQZModelNode* a = AddNode("A", kSourceKind);
  TQZModelNode* b = AddNode("B", kFragileKind);
  Link(a, b);
  // Taken while loading still works. It serves as the reference for the failed copies and later as
  // the input for a second workflow.
  const std::string stored = Save();
  // The script is read by the engines of this vendor, so from here on settings of this kind fail
  // to load. Copying loads the source's settings into the new component, and that is the step that
  // breaks.
  fragile->Script.FailLoads = true;
  for (const bool withBackup : {true, false}) {
    SCOPED_TRACE(withBackup ? "with backup" : "without backup");
    // The engine's own message must arrive unchanged. The checks after it go through what a partly
    // made copy could have left: the node, its link, an undo step, a changed status of the source.
    EXPECT_EQ(ErrorOf([&] { fFlow->CloneModelNode(Intf(b), withBackup); }),
              "the engine's settings are damaged");
    EXPECT_EQ(fFlow->ModelNodes()->GetCount(), 2);
    EXPECT_EQ(LinkTexts(), std::vector<std::string>{"A.Out>B.In"});
    EXPECT_TRUE(UndoPoints().empty());
    EXPECT_EQ(b->Status(), mnsInactive);
    EXPECT_EQ(Save(), stored);
  }
  fragile->Script.FailLoads = false;
  Ref<IQZModelNode> made = fFlow->CloneModelNode(Intf(b), true);
  ASSERT_TRUE(made);
  EXPECT_EQ(fFlow->ModelNodes()->GetCount(), 3);
  EXPECT_EQ(fFlow->ModelLinks()->GetCount(), 2);
  // Two points here, the node and its one link from A. That the earlier failures added none is
  // visible from the single line.
  EXPECT_EQ(UndoPoints(), std::vector<std::string>{"\"B\" Element Copied (2)"});

  // Loaded while its settings cannot be read, B malfunctions; a copy of it is refused.
  fragile->Script.FailLoads = true;
  // A second workflow below the same owner scope, so the load finds the same vendors, including
  // the one whose script fails.
  auto loaded = NewOwned<TQZModelWorkFlow>();
  InitializeChildScope(fOwnerScope->AsScope(), loaded->GetScope()->AsScope());
  // A load does not raise the engine's failure: it goes on, keeps the node and queues a message.
  // The frame is finished inside the captured block so that messages queued at the end of the load
  // are collected too.
  EXPECT_EQ(testing::QueuedMessages([&] {
              TQZLoadConfigFrame load;
              testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(loaded.get()),
                                       TQZModelWorkFlow::PublishedSchemeType().get(), stored,
                                       false);
              load.Finish();
            }),
            std::vector<std::string>{"\"B\" node component is malfunctioning"});
  auto* broken = static_cast<TQZModelNode*>(loaded->FindNodeByName("B"));
  ASSERT_NE(broken, nullptr);
  EXPECT_EQ(broken->Status(), mnsVendorMalfunction);
  EXPECT_EQ(ErrorOf([&] { loaded->CloneModelNode(Intf(broken), true); }),
            "\"B\" node component is malfunctioning");
  // The loaded nodes A and B and their one link, with nothing added by the refused copy.
  EXPECT_EQ(loaded->ModelNodes()->GetCount(), 2);
  EXPECT_EQ(loaded->ModelLinks()->GetCount(), 1);
}

// ---------------------------------------------------------------------------------------
// Deleting

TEST_F(WorkFlowEditing, DeletingLocksTheNodesAndTheLinkTargetsAndRecordsOneStep) {
  TQZModelNode* a = AddNode("A", kSourceKind);
  TQZModelNode* b = AddNode("B", kPassKind);
  TQZModelNode* c = AddNode("C", kPassKind);
  TQZModelNode* d = AddNode("D", kPassKind);
  Link(a, b);
  Link(b, c);
  TQZWorkFlowLink* ad = Link(a, d);
  int ends = 0;
  fFlow->DeleteEndHandler = [&] { ++ends; };
  // Drops the locks taken while the nodes and links were made, so that front() below is the first
  // lock of the deletion.
  fFlow->Locks.clear();
  // The operation takes node links, so the link is first held by its workflow-link interface and
  // then asked for the other one.
  Ref<IQZModelNodeLink> link =
      Ref<IQZWorkFlowLink>(static_cast<IQZWorkFlowLink*>(ad)).As<IQZModelNodeLink>();
  fFlow->DeleteItems(Nodes({b}), {link}, true);
  // B and what lies below it, and the target of the deleted link; never the link's source.
  ASSERT_FALSE(fFlow->Locks.empty());
  // Kind 3 on B, which is deleted, C, which B feeds, and D, the target of the given link. A is the
  // source of two vanishing links and is not locked, since nothing that it receives changes.
  EXPECT_EQ(fFlow->Locks.front(), "3: B C D");
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(fFlow->ModelNodes()->GetCount(), 3);
  EXPECT_EQ(fFlow->FindNodeByName("B"), nullptr);
  // One link was named for deletion; the other two were attached to B and went with it.
  EXPECT_TRUE(LinkTexts().empty());
  // The node's auto-deleted links are recorded too (before the node), so that an undo brings
  // them back with it.
  EXPECT_EQ(UndoPoints(), std::vector<std::string>{"Elements deleted (4)"});
  // The order is the one an undo relies on when it runs backwards: the node returns first and its
  // links can then be tied to it. The explicitly given link comes first, then B's input, B's
  // output and B itself, four points in all.
  EXPECT_EQ(gCaptures, (std::vector<std::string>{"delete link A.Out>D.In", "delete link A.Out>B.In",
                                                 "delete link B.Out>C.In", "delete node B"}));
  EXPECT_FALSE(fFlow->Locked());
}

// Refuses every node deletion it hears of.
class TRefuseBackup : public TQZImplements<TQZInterfacedObject, IQZBackupModelNodeNotifyDelegate> {
  QZ_CLASS(TRefuseBackup, TQZInterfacedObject)

 public:
  // Throwing from the notification stops the deletion at the point where the workflow announces
  // that a node is about to go, which is later than the removal of its links.
  void Invoke(IQZModelNode* /*Node*/, bool /*WithBackup*/) override {
    throw std::runtime_error("deletion refused");
  }
};

// Looks at a deletion that breaks off halfway. What had been deleted stays deleted and recorded,
// but the end handler, the node lock and the open backup point must be dealt with as after a
// success, or the next edit would start inside the broken one.
TEST_F(WorkFlowEditing, AFailedDeleteEndsItsBracketReleasesTheLockAndClosesItsBackupPoint) {
  TQZModelNode* a = AddNode("A", kSourceKind);
  TQZModelNode* b = AddNode("B", kPassKind);
  TQZModelNode* c = AddNode("C", kPassKind);
  TQZWorkFlowLink* ab = Link(a, b);
  Link(a, c);
  int ends = 0;
  fFlow->DeleteEndHandler = [&] { ++ends; };
  Ref<TRefuseBackup> refuse = Make<TRefuseBackup>();
  // The subscription lasts as long as this cookie is held. It is released further down, so that
  // the refusals tested after that have to come from the workflow itself.
  Ref<IQZDelegateConnectionCookie> subscription = fFlow->get_OnBackupModelNode()->Advise(
      static_cast<IQZBackupModelNodeNotifyDelegate*>(refuse.get()));
  Ref<IQZModelNodeLink> link =
      Ref<IQZWorkFlowLink>(static_cast<IQZWorkFlowLink*>(ab)).As<IQZModelNodeLink>();
  EXPECT_EQ(ErrorOf([&] { fFlow->DeleteItems(Nodes({c}), {link}, true); }), "deletion refused");
  EXPECT_EQ(ends, 1);
  EXPECT_FALSE(fFlow->Locked());
  // The container is closed with the point recorded before the failure: the next point lands
  // beside it, not in it.
  EXPECT_EQ(fService->UndoTree()->Current(), fService->UndoTree()->Root());
  // Two points: the given link A to B, and the link A to C that C takes along. C itself has no
  // point because the refusal came first.
  EXPECT_EQ(UndoPoints(), std::vector<std::string>{"Elements deleted (2)"});
  // The given link and the node's own auto-delete links (each recorded) went before the failure;
  // the node stays.
  EXPECT_TRUE(LinkTexts().empty());
  EXPECT_EQ(fFlow->ModelNodes()->GetCount(), 3);
  subscription = nullptr;

  // A nil entry, and a node of another workflow that the lock cannot take without the
  // server's coordinator, are refused before anything is deleted.
  EXPECT_EQ(ErrorOf([&] { fFlow->DeleteItems(Nodes({nullptr}), {}, true); }),
            "ANodes parameter of TRecordingWorkFlow.Delete method must be initialized");
  auto other = NewOwned<TQZModelWorkFlow>();
  InitializeChildScope(fOwnerScope->AsScope(), other->GetScope()->AsScope());
  TQZModelNode* foreign = other->ModelNodes()->AddModelNode();
  // The foreign node stands before c in the list, and c is still there afterwards, so the refusal
  // did not leave a part of the list deleted. Any error is accepted here; its text is not
  // compared.
  EXPECT_NE(ErrorOf([&] { fFlow->DeleteItems(Nodes({foreign, c}), {}, true); }), testing::kNoError);
  EXPECT_EQ(fFlow->ModelNodes()->GetCount(), 3);
  EXPECT_EQ(UndoPoints().size(), 1u);
  // A refusal up front must not leave a backup container open either, or later steps would be
  // recorded inside it.
  EXPECT_EQ(fService->UndoTree()->Current(), fService->UndoTree()->Root());
}

TEST_F(WorkFlowEditing, DeletingAnnotationsIsOneUndoStep) {
  Ref<IQZModelAnnotation> first = fFlow->get_Annotations()->AddAnnotation();
  first->SetParams(0, 0, 10, 10, 0, "first");
  Ref<IQZModelAnnotation> second = fFlow->get_Annotations()->AddAnnotation();
  second->SetParams(0, 0, 10, 10, 0, "second");
  // Two annotations in one call make one step with two points, recorded in the order of the given
  // list.
  fFlow->DeleteAnnotations({first, second}, true);
  EXPECT_EQ(fFlow->AnnotationsObject()->GetCount(), 0);
  EXPECT_EQ(UndoPoints(), std::vector<std::string>{"Elements deleted (2)"});
  EXPECT_EQ(gCaptures,
            (std::vector<std::string>{"delete annotation first", "delete annotation second"}));
}

// ---------------------------------------------------------------------------------------
// Moving

TEST_F(WorkFlowEditing, MovingToAnAnchorKeepsTheLayoutAndACentredOneStaysOffTheEdge) {
  // Without centring, the offset is anchor minus least corner: (10, 20) - (100, 200) = (-90,
  // -180), so (300, 260) goes to (210, 80). With centring it is anchor minus mean: 1000 - 200 =
  // 800 and 1000 - 286.67 = 713.33. For the anchor (0, 50) that would put the least corner at
  // (-100, -36.67), so the whole group is shifted until this corner is at (70, 70).
  struct Case {
    const char* Name;
    TQZPointFloat Anchor;
    bool Center;
    std::vector<TQZPointFloat> Expected;
  };
  // Items at (100, 200), (300, 260) and an annotation at (200, 400): least (100, 200), mean
  // (200, 286.67).
  const Case cases[] = {
      {"corner on the anchor", {10, 20}, false, {{10, 20}, {210, 80}, {110, 220}}},
      {"centred",
       {1000, 1000},
       true,
       {{900, 913.3333333333334}, {1100, 973.3333333333334}, {1000, 1113.3333333333333}}},
      {"centred near the origin", {0, 50}, true, {{70, 70}, {270, 130}, {170, 270}}},
  };
  TQZModelNode* a = AddNode("A", kSourceKind);
  TQZModelNode* b = AddNode("B", kSourceKind);
  Ref<IQZModelAnnotation> note = fFlow->get_Annotations()->AddAnnotation();
  // The remote form takes the selection as lists, through the workflow's interface.
  Ref<IQZModelWorkFlow> flow(static_cast<IQZModelWorkFlow*>(fFlow));
  auto nodeList = Make<TQZModelNodeList>(Nodes({a, b}));
  auto noteList = Make<TQZModelAnnotationList>(std::vector<Ref<IQZModelAnnotation>>{note});
  // Each case runs twice, once with plain arrays on the class and once with list objects on the
  // interface, and both must give the same points.
  for (const auto& [c, listed] : {std::pair{cases[0], false},
                                  {cases[0], true},
                                  {cases[1], false},
                                  {cases[1], true},
                                  {cases[2], false},
                                  {cases[2], true}}) {
    SCOPED_TRACE(std::string(c.Name) + (listed ? ", listed" : ""));
    // Put back for each round, since the call before has moved the items and the expected points
    // are worked out from these positions.
    a->GetPosition()->SetPosition(100, 200);
    b->GetPosition()->SetPosition(300, 260);
    note->SetParams(200, 400, 50, 20, 0, "note");
    IQZModelNode* nodes[] = {Intf(a), Intf(b)};
    IQZModelAnnotation* notes[] = {note.get()};
    // The result has the nodes first and the annotations after them, each in the order given, so
    // index 2 is the note.
    std::vector<TQZPointFloat> moved =
        listed ? flow->MoveItemsToAnchor(static_cast<IQZModelNodeList*>(nodeList.get()),
                                         static_cast<IQZModelAnnotationList*>(noteList.get()),
                                         c.Anchor, c.Center)
               : fFlow->MoveItemsToAnchor(nodes, notes, c.Anchor, c.Center);
    ASSERT_EQ(moved.size(), c.Expected.size());
    for (size_t i = 0; i < moved.size(); ++i) {
      EXPECT_DOUBLE_EQ(moved[i].X, c.Expected[i].X) << i;
      EXPECT_DOUBLE_EQ(moved[i].Y, c.Expected[i].Y) << i;
      // The lower bound of 70 applies to centred moves. For the others the bound is so low that
      // the check always holds, because a plain anchor may place items nearer to the edge: the
      // first case puts A at (10, 20).
      EXPECT_GE(moved[i].X, c.Center ? 70 : -1e9);
      EXPECT_GE(moved[i].Y, c.Center ? 70 : -1e9);
    }
    // The returned points are compared above; this looks at the items themselves, so a move that
    // only calculated would be noticed. The note's width must come through untouched.
    EXPECT_DOUBLE_EQ(a->GetPosition()->GetLeft(), c.Expected[0].X);
    EXPECT_DOUBLE_EQ(note->get_Position()->get_Top(), c.Expected[2].Y);
    EXPECT_DOUBLE_EQ(note->get_Position()->get_Width(), 50);
  }
  // With no items there is neither a least corner nor a mean to work from, so an empty selection
  // has to be answered before any arithmetic. Null lists count as empty.
  EXPECT_TRUE(fFlow->MoveItemsToAnchor({}, {}, {5, 5}, true).empty());
  EXPECT_TRUE(
      flow->MoveItemsToAnchor(static_cast<IQZModelNodeList*>(nullptr), nullptr, {5, 5}).empty());
  // A list refuses an index outside it.
  EXPECT_EQ(ErrorOf([&] { nodeList->getItem(2); }),
            "Index value 2 of \"Items\" parameter is out of [0; 1] range");
  EXPECT_EQ(ErrorOf([&] { noteList->getItem(-1); }),
            "Index value -1 of \"Items\" parameter is out of [0; 0] range");
}

// ---------------------------------------------------------------------------------------
// Supernodes

TEST_F(WorkFlowEditing, ComposingNothingOrOutsideAModuleGivesNothingAndInsideOneNeedsTheComposer) {
  TQZModelNode* a = AddNode("A", kSourceKind);
  // Null is the answer for having nothing to do: an empty selection, a workflow outside a module,
  // no node, or a node that is no supernode. None of these may leave an undo step.
  EXPECT_EQ(fFlow->ComposeGenericModel({}, {}, true), nullptr);
  EXPECT_EQ(fFlow->ComposeGenericModel(Nodes({a}), {}, true), nullptr);
  EXPECT_EQ(fFlow->ExplodeGenericModel(nullptr, true), nullptr);
  EXPECT_EQ(fFlow->ExplodeGenericModel(Intf(a), true), nullptr);
  EXPECT_TRUE(UndoPoints().empty());

  // The module makes its own workflow, and that makes the difference from the calls above: inside
  // a module the composition goes ahead until it needs a composer.
  auto unit = NewOwned<TQZModelUnit>();
  InitializeChildScope(fOwnerScope->AsScope(), unit->GetScope()->AsScope());
  TQZModelWorkFlow* flow = unit->WorkFlow();
  EXPECT_EQ(flow->GetModelUnit().get(), static_cast<IQZModelUnit*>(unit.get()));
  TQZModelNode* node = flow->ModelNodes()->AddModelNode();
  node->Initialize(fVendors->Vendors.at(kSourceKind).get());
  // The base class leaves CreateSubModelComposer abstract, so this message shows how far the call
  // got. The undo history must stay empty although backup was asked for.
  EXPECT_EQ(ErrorOf([&] { flow->ComposeGenericModel(Nodes({node}), {}, true); }),
            "Abstract method calling TQZModelWorkFlow.CreateSubModelComposer");
  EXPECT_TRUE(UndoPoints().empty());
}

TEST_F(WorkFlowEditing, DeletingWithReferencesTakesTheNodesDerivedVendorAlongInOneVendorChange) {
  Owned<TQZModelUnit> unit = NewOwned<TQZModelUnit>();
  InitializeChildScope(fOwnerScope->AsScope(), unit->GetScope()->AsScope());
  TQZModelWorkFlow* flow = unit->WorkFlow();
  // The managers' workflow is switched to the module's for this test and put back to the fixture's
  // at its end.
  gFlow = flow;
  // Ties a vendor to each node by registering it in the module under the node's global ID. This ID
  // is the only connection between the two, and the deletion with references finds the vendor by
  // it.
  auto add = [&](const char* name) {
    TQZModelNode* node = flow->ModelNodes()->AddModelNode();
    node->SetName(name);
    node->Initialize(fVendors->Vendors.at(kSourceKind).get());
    auto vendor =
        Make<TQZModelCommonComponentVendor>(static_cast<testing::IQZItemsTestEngineVendor*>(
            EngineVendor({}, {{"Out", "Output"}}).get()));
    fKinds.push_back(vendor);
    unit->AddVendorItem(static_cast<IQZModelCommonComponentVendor*>(vendor.get()),
                        node->GetGlobalNodeID(), mvPublic);
    return node;
  };
  TQZModelNode* kept = add("Kept");
  TQZModelNode* gone = add("Gone");
  // The IDs are read now because the nodes no longer exist when the vendors are looked up.
  const TGUID keptId = kept->GetGlobalNodeID();
  const TGUID goneId = gone->GetGlobalNodeID();
  int vendorChanges = 0;
  unit->OnVendorChange = [&] { ++vendorChanges; };
  // The last argument leaves references alone: the node goes, its vendor stays registered and no
  // vendor change is announced. The next deletion passes true, and the vendor goes with exactly
  // one announcement.
  flow->DeleteItems(Nodes({kept}), {}, false, false);
  EXPECT_NE(unit->FindItemByVendorGuid(keptId), nullptr);
  EXPECT_EQ(vendorChanges, 0);
  flow->DeleteItems(Nodes({gone}), {}, false, true);
  EXPECT_EQ(unit->FindItemByVendorGuid(goneId), nullptr);
  EXPECT_EQ(vendorChanges, 1);
  EXPECT_EQ(flow->ModelNodes()->GetCount(), 0);
  gFlow = fFlow;
}

// ---------------------------------------------------------------------------------------
// Dependent nodes

TQZModelNode* gMaster = nullptr;

// A node kind whose nodes depend on gMaster through their synchronisation input port.
class TDependentVendor
    : public TQZImplements<TQZModelCommonComponentVendor, IQZDependentModelComponentVendor> {
  QZ_CLASS(TDependentVendor, TQZModelCommonComponentVendor)

 public:
  using TQZImplements::TQZImplements;
  // Names the input port of the dependent node at which the link from its master ends, as the
  // expected text "M.DependentNodeOutputPort>D.SynchronizationInputPort" shows.
  std::string get_InputPortName() override { return "SynchronizationInputPort"; }
  // The component is ignored and the global decides, so a test can switch the master on and off
  // without making the node again. Null means that there is nothing to depend on.
  Ref<IQZModelNode> NeedDependenceLink(IQZModelComponent*) override {
    return gMaster ? Ref<IQZModelNode>(static_cast<IQZModelNode*>(gMaster)) : nullptr;
  }
};

class TMoveContext : public TQZImplements<TQZInterfacedObject, IQZModelNodesMoveContext> {
  // Has no content: what counts is that an object is present under this interface's identifier in
  // the execution context while nodes are being moved.
  QZ_CLASS(TMoveContext, TQZInterfacedObject)
};

class TSyncCount : public TQZImplements<TQZInterfacedObject, IQZSynchronizeItemsDelegate> {
  QZ_CLASS(TSyncCount, TQZInterfacedObject)

 public:
  // Keeps the bit set of each notification in order, so that additions and removals can be told
  // apart by number.
  void Invoke(TQZItemSyncTypes SyncTypes) override { Lines.push_back(SyncTypes.Bits()); }
  std::vector<uint32_t> Lines;
};

TEST_F(WorkFlowEditing, ADependentNodeIsLinkedToItsMasterAndKeepsTheLinkIdentityOnlyWhileMoving) {
  Ref<TScriptedEngineVendor> engine = EngineVendor({}, {{"Out", "Output"}});
  auto vendor =
      Make<TDependentVendor>(static_cast<testing::IQZItemsTestEngineVendor*>(engine.get()));
  TQZModelNode* master = AddNode("M", kSourceKind);
  TQZModelNode* dependent = fFlow->ModelNodes()->AddModelNode();
  dependent->SetName("D");
  dependent->Initialize(static_cast<IQZModelCommonComponentVendor*>(vendor.get()));
  // The eight expected entries follow the calls below: connect 3, reconnect 6 and 3, reconnect in
  // a move 6 and 3, disconnect 6, component port connected 3, its link deleted 6. The attempt
  // without a master adds none, since no link changed.
  Ref<TSyncCount> sync = Make<TSyncCount>();
  Ref<IQZDelegateConnectionCookie> subscription =
      fFlow->get_OnSynchronize()->Advise(static_cast<IQZSynchronizeItemsDelegate*>(sync.get()));
  // Answers null for no service link and also for more than one, so a reconnect that left the old
  // link beside the new one would fail the checks that follow it.
  auto serviceLink = [&]() -> TQZWorkFlowLink* {
    return fFlow->ServiceLinksObject()->GetCount() == 1 ? fFlow->ServiceLinksObject()->LinkAt(0)
                                                        : nullptr;
  };

  // No master: nothing is linked.
  gMaster = nullptr;
  fFlow->ConnectDependentNode(Intf(dependent), true, TGUID{});
  EXPECT_FALSE(fFlow->IsDependentNodeLinked(Intf(dependent)));
  EXPECT_FALSE(fFlow->IsDependentNodeLinked(Intf(master)));

  gMaster = master;
  const TGUID first = Guid("{0A1B2C3D-4E5F-4061-8273-9485A6B7C8D9}");
  // The GUID handed in becomes the link's identity, which the later reconnects are measured
  // against.
  fFlow->ConnectDependentNode(Intf(dependent), true, first);
  ASSERT_NE(serviceLink(), nullptr);
  EXPECT_EQ(serviceLink()->Guid(), first);
  EXPECT_EQ(LinkText(serviceLink()), "M.DependentNodeOutputPort>D.SynchronizationInputPort");
  EXPECT_TRUE(fFlow->IsDependentNodeLinked(Intf(dependent)));

  // Rebuilt outside a move: a new identity; inside one: the old identity again.
  fFlow->ReconnectDependentNode(Intf(dependent), true, true);
  ASSERT_NE(serviceLink(), nullptr);
  EXPECT_NE(serviceLink()->Guid(), first);
  // Remembered because the link object is replaced by the next reconnect, and a pointer to it
  // could not be used for comparison.
  const TGUID second = serviceLink()->Guid();
  {
    Ref<TMoveContext> move = Make<TMoveContext>();
    // Places the move context for the length of this block. The reconnect looks the same as the
    // one before; the context alone decides that the old GUID is used again.
    TQZContextValueGuard guard(IQZModelNodesMoveContext::IID,
                               static_cast<IQZModelNodesMoveContext*>(move.get()));
    fFlow->ReconnectDependentNode(Intf(dependent), true, true);
  }
  ASSERT_NE(serviceLink(), nullptr);
  EXPECT_EQ(serviceLink()->Guid(), second);

  TGUID removed{};
  // The GUID of the removed link comes back through the second argument, so a caller could connect
  // the node again under the same identity.
  fFlow->DisconnectDependentNode(Intf(dependent), removed);
  EXPECT_EQ(removed, second);
  EXPECT_EQ(serviceLink(), nullptr);
  EXPECT_FALSE(fFlow->IsDependentNodeLinked(Intf(dependent)));

  // A node's component offered to another node's port, and the port's service link deleted.
  TQZModelNode* user = AddNode("U", kPassKind);
  Ref<IQZModelNodeInputPort> port;
  ASSERT_TRUE(
      Supports(static_cast<IQZModelNodeMultiInputPort*>(user->SynchronizationInputPort()), port));
  IQZModelNodeInputPort* target = port.get();
  // Here the link starts at the component port of M instead of its dependence port, yet it too is
  // a service link, which is why the same helper finds it.
  fFlow->ConnectComponentOutputPort(Intf(master), target, true);
  ASSERT_NE(serviceLink(), nullptr);
  EXPECT_EQ(LinkText(serviceLink()), "M.ComponentOutputPort>U.SynchronizationInputPort");
  fFlow->DeleteServiceLinkOfPort(target);
  EXPECT_EQ(serviceLink(), nullptr);
  // Added {istAdd, istChange} = 3, removed {istChange, istDelete} = 6.
  EXPECT_EQ(sync->Lines, (std::vector<uint32_t>{3, 6, 3, 6, 3, 6, 3, 6}));
  subscription = nullptr;
  // Cleared so that the vendor names no master any more while the node is deleted and in whatever
  // test runs next.
  gMaster = nullptr;
  // This node's vendor is held by the test body and not by fKinds, so the node is removed here,
  // while the vendor is certainly still held.
  fFlow->ModelNodes()->DeleteModelNode(Intf(dependent));
}

TEST_F(WorkFlowEditing, RestoringReferencesInitialisesTheNodesWhoseKindIsFoundNow) {
  TQZModelNode* a = AddNode("A", kSourceKind);
  TQZModelNode* b = AddNode("B", kPassKind);
  Link(a, b);
  const std::string stored = Save();
  // Loaded while the kind of B is unknown: B keeps its place without a component.
  Ref<IQZModelComponentVendor> pass = fVendors->Vendors.at(kPassKind);
  // The vendor itself is kept in the variable above, so erasing the entry makes the kind unknown
  // without destroying it, and the same vendor can be put back later.
  fVendors->Vendors.erase(kPassKind);
  auto loaded = NewOwned<TQZModelWorkFlow>();
  InitializeChildScope(fOwnerScope->AsScope(), loaded->GetScope()->AsScope());
  // An unknown kind does not stop the load. The node is kept, its lack of a component is reported
  // as a queued message, and its status tells that it waits for initialisation.
  EXPECT_EQ(testing::QueuedMessages([&] {
              TQZLoadConfigFrame load;
              testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(loaded.get()),
                                       TQZModelWorkFlow::PublishedSchemeType().get(), stored,
                                       false);
              load.Finish();
            }),
            std::vector<std::string>{"No component specified for \"B\" node"});
  auto* lb = static_cast<TQZModelNode*>(loaded->FindNodeByName("B"));
  auto* la = static_cast<TQZModelNode*>(loaded->FindNodeByName("A"));
  ASSERT_TRUE(la && lb);
  EXPECT_EQ(lb->Status(), mnsNotInitialized);
  // The kind is known now: restoring the references initialises B; A is left as it was.
  fVendors->Vendors[kPassKind] = pass;
  EXPECT_EQ(testing::QueuedMessages([&] { loaded->RestoreReferences(); }),
            std::vector<std::string>{});
  // B has moved from not initialised to inactive without a new load. The comparison of the saved
  // bytes after this shows that the gap left no trace in the stored form, the link from A
  // included.
  EXPECT_EQ(lb->Status(), mnsInactive);
  EXPECT_EQ(la->Status(), mnsInactive);
  EXPECT_EQ(testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(loaded.get()), false),
            stored);
}

// A component that holds every kind of reference the restoration after a load resolves: a
// node, a derived vendor and (when given) a workflow of its own. It records what it is asked.
std::vector<std::string> gRestored;
// A hand-over place used once: the factory takes the pointer and clears it, so components made
// afterwards have no inner workflow.
TQZModelWorkFlow* gInnerFlow = nullptr;  // the next component made holds it

class TReferencingComponent
    : public TQZImplementsForwarding<
          TQZModelCommonComponent, TQZForwards<IQZModelComponent>, IQZModelNodeReferenceContainer,
          IQZDerivedModelComponentVendorReferenceContainer, IQZModelInnerWorkFlowContainer> {
  QZ_CLASS(TReferencingComponent, TQZModelCommonComponent)

 public:
  using TQZForward::TQZForward;
  std::string Tag;
  // Decides whether the component claims to hold its references already. While it is false both
  // getters answer null, and that makes the workflow ask for the restoration.
  bool Resolved = false;
  TQZModelWorkFlow* Inner = nullptr;
  // Records the question and reports success, but leaves Resolved as it is; the tests look at who
  // was asked and not at a restored value.
  bool RestoreReference() override {
    gRestored.push_back(Tag + " node");
    return true;
  }
  Ref<IQZModelNode> get_ReferencedNode() override { return Resolved ? fSelf : nullptr; }
  void set_ReferencedNode(IQZModelNode* /*Node*/) override {}
  void InvalidateReferencedVendor() override {}
  Ref<IQZModelComponentVendor> get_ReferencedVendor() override {
    // Needs both the flag and a vendor, so setting Resolved without fVendorRef still counts as an
    // unresolved vendor.
    return Resolved && fVendorRef ? Ref<IQZModelComponentVendor>(fVendorRef) : nullptr;
  }
  void set_ReferencedVendor(IQZModelComponentVendor* /*Vendor*/) override {}
  bool RestoreReferencedVendor() override {
    gRestored.push_back(Tag + " vendor");
    return true;
  }
  Ref<IQZModelWorkFlow> GetInnerWorkFlow() override {
    return Inner ? Ref<IQZModelWorkFlow>(static_cast<IQZModelWorkFlow*>(Inner)) : nullptr;
  }
  // Set by the test to the component's own node, so that node and component refer to each other.
  // The test clears both references before it empties the workflow.
  Ref<IQZModelNode> fSelf;
  Ref<IQZDerivedModelComponentVendor> fVendorRef;
};

class TReferencingVendor : public TQZModelCommonComponentVendor {
  QZ_CLASS(TReferencingVendor, TQZModelCommonComponentVendor)

 public:
  using TQZModelCommonComponentVendor::TQZModelCommonComponentVendor;
  Ref<IUnknown> DoCreateInstance(const TGUID& /*iid*/) override {
    auto component = Make<TReferencingComponent>(static_cast<IQZModelCommonComponentVendor*>(this));
    // Reads and clears the global in one step. Without the clearing, the next component would
    // point to the same inner workflow and its nodes would be visited twice.
    component->Inner = std::exchange(gInnerFlow, nullptr);
    return Ref<IUnknown>(static_cast<IQZModelCommonComponent*>(component.get()));
  }
};

// After a load every unresolved reference is resolved, in the inner workflow of a component
// that holds one too; resolved ones are not asked again.
TEST_F(WorkFlowEditing, RestoringReferencesReachesDerivedVendorsAndInnerWorkFlows) {
  const TGUID kReferencingKind = Guid("{3C0E5D71-8B2A-4F96-A1D4-7E6B9C2F0A85}");
  Ref<TScriptedEngineVendor> engine = EngineVendor({}, {{"Out", "Output"}});
  auto vendor =
      Make<TReferencingVendor>(static_cast<testing::IQZItemsTestEngineVendor*>(engine.get()));
  fVendors->Vendors[kReferencingKind] =
      Ref<IQZModelComponentVendor>(static_cast<IQZModelCommonComponentVendor*>(vendor.get()));
  // The tag is given after initialisation, since the component exists only from then on; it is
  // what the recorded lines begin with.
  auto tagged = [&](TQZModelWorkFlow* flow, const char* name) {
    TQZModelNode* node = flow->ModelNodes()->AddModelNode();
    node->SetName(name);
    node->Initialize(fVendors->Vendors.at(kReferencingKind).get());
    auto* component = dynamic_cast<TReferencingComponent*>(node->GetComponent().get());
    component->Tag = name;
    return component;
  };
  Owned<TQZModelWorkFlow> inner = NewOwned<TQZModelWorkFlow>();
  InitializeChildScope(fOwnerScope->AsScope(), inner->GetScope()->AsScope());
  tagged(inner.get(), "I");
  gInnerFlow = inner.get();
  TReferencingComponent* outer = tagged(fFlow, "S");
  ASSERT_EQ(outer->Inner, inner.get());
  TReferencingComponent* done = tagged(fFlow, "R");
  done->Resolved = true;
  // Index 1 is R itself, because S was added before it. A non-null node is enough to make the
  // reference count as resolved.
  done->fSelf = Ref<IQZModelNode>(static_cast<IQZModelNode*>(fFlow->ModelNodes()->ModelNodeAt(1)));
  auto derived = Make<testing::TTestDerivedVendor>(
      static_cast<testing::IQZItemsTestEngineVendor*>(engine.get()), nullptr, kReferencingKind);
  done->fVendorRef = Ref<IQZDerivedModelComponentVendor>(
      static_cast<IQZDerivedModelComponentVendor*>(derived.get()));

  // Drops what was recorded while the nodes were made, so the list below holds the questions of
  // this one call.
  gRestored.clear();
  fFlow->RestoreReferences();
  // The outer component is asked for its node and its vendor, then the same happens in its inner
  // workflow. R does not occur, as both of its references answer with a value.
  EXPECT_EQ(gRestored, (std::vector<std::string>{"S node", "S vendor", "I node", "I vendor"}));
  done->fSelf = nullptr;
  done->fVendorRef = nullptr;
  // Emptied while the inner workflow and the vendor still live: the component of S holds a plain
  // pointer to the inner workflow, and both locals are gone when TearDown frees the outer one.
  fFlow->ClearWorkFlow();
}

// ---------------------------------------------------------------------------------------
// Runs on substituted inputs

// The engine of the data-input kind: the tables it is handed go out on its node's outputs.
std::vector<Ref<IUnknown>> gFed;
// Runs at most once, as the engine takes it out before calling it. A test can therefore see from
// the empty function that the data node really ran.
std::function<void()> gOnFeedExecute;  // what the data node's run does (a cancel, say)
class TDataInputEngine : public TQZImplements<testing::TScriptedEngine, IQZDataInputComponent> {
  QZ_CLASS(TDataInputEngine, testing::TScriptedEngine)

 public:
  using TQZImplements::TQZImplements;

 protected:
  void Execute() override {
    // The global is emptied before the call, so the action is not repeated by a later run, even if
    // it throws.
    if (gOnFeedExecute) std::exchange(gOnFeedExecute, nullptr)();
  }

 public:
  // Keeps the tables in gFed for the tests, then looks for the node that this engine belongs to
  // and hands table i to output i. An engine does not know its node, hence the search through the
  // workflow in gFlow.
  void SetInputData(const std::vector<Ref<IUnknown>>& Data, uint8_t /*Mode*/) override {
    gFed = Data;
    TQZModelNodes* nodes = gFlow->ModelNodes();
    for (int32_t n = 0; n < nodes->GetCount(); ++n) {
      Ref<IQZModelComponent> component = nodes->ModelNodeAt(n)->GetComponent();
      // Nodes without a component are passed over, and the others are compared by the address of
      // their engine, which is unique to the node even when several share a kind.
      if (!component ||
          component->get_Engine().get() != static_cast<IQZModelComponentEngine*>(this))
        continue;
      Ref<IQZModelOutputSocketItems> outputs = component->get_OutputSockets();
      // Stops at the shorter of the two, so extra tables have no output to go to and extra outputs
      // keep what they had.
      for (int32_t i = 0; i < outputs->get_Count() && i < static_cast<int32_t>(Data.size()); ++i)
        outputs->SocketItemAt(i)->get_Socket().As<IQZModelComponentSocketCouplerSlot>()->set_Input(
            Data[static_cast<size_t>(i)].get());
    }
  }
};

class TDataInputVendor : public TScriptedEngineVendor {
  QZ_CLASS(TDataInputVendor, TScriptedEngineVendor)

 public:
  // No inputs and one table output, enough for a run that substitutes a single port.
  TDataInputVendor()
      : TScriptedEngineVendor(
            {}, {{"Table", "Table", false, 1, -1, IQZOutputDataSourceSocketDefVendor::IID}}) {}
  // The engine receives the address of the vendor's script and not a copy, so the vendor has to
  // outlive the engines it makes. The fixture keeps it until the workflow has been freed.
  Ref<IUnknown> DoCreateInstance(const TGUID&) override {
    Ref<TDataInputEngine> engine =
        Make<TDataInputEngine>(static_cast<testing::IQZItemsTestEngineVendor*>(this), &Script);
    return Ref<IUnknown>(static_cast<IQZModelComponentEngine*>(engine.get()));
  }
};

// Sets up the smallest workflow with something to replace: Src gives the rows 1, 2, 3 to P, which
// adds one. A run on other data has to cut this link, put a data node in its place and afterwards
// bring back the old state.
class NodeDataRuns : public WorkFlowEditing {
 protected:
  void SetUp() override {
    WorkFlowEditing::SetUp();
    gFed.clear();
    AddKind(kTableKind, {},
            {{"Table", "Table", false, 1, -1, IQZOutputDataSourceSocketDefVendor::IID}});
    fDataInput = Make<TDataInputVendor>();
    // Registered under the very kind that the run asks the locator for, so this scripted data node
    // takes the place of the built-in one.
    AddVendor(kDataInputNodeKindGuid,
              static_cast<testing::IQZItemsTestEngineVendor*>(fDataInput.get()));
    fPlusOne = Make<testing::TBenchPlusOneVendor>();
    fRoot->Place(fPlusOne->Scope()->AsScope());
    AddVendor(kPlusOneKind, static_cast<IQZPlusOneBenchEngineVendor*>(fPlusOne.get()));
    // The source's table is set directly on its output socket. With it the workflow can be
    // activated as a whole before the tests take their first saved form.
    fSource = AddNode("Src", kTableKind);
    fSource->GetComponent()
        ->get_OutputSockets()
        ->SocketItemAt(0)
        ->get_Socket()
        .As<IQZModelComponentSocketCouplerSlot>()
        ->set_Input(Table({1, 2, 3}));
    fTarget = AddNode("P", kPlusOneKind);
    Link(fSource, fTarget);
    // A workflow that has run before: its ports' stored state no longer changes by running.
    fFlow->ActivateAll(pmExecute, namSynchronous);
  }
  // Called after the workflow is gone, so no node still reads from these tables. The references in
  // gFed are dropped before fTables destroys the tables themselves.
  void ReleaseExtras() override {
    gFed.clear();
    gOnFeedExecute = nullptr;
    fTables.clear();
    fDataInput = nullptr;
    fPlusOne = nullptr;
  }
  // Builds an opened one-column table and returns a pointer that stays valid until ReleaseExtras.
  // The vector holds owners, so when it grows the owners move but the tables remain where they
  // are.
  IQZDataSource* Table(std::initializer_list<int64_t> values) {
    Owned<testing::TFixedInputTable> t = NewOwned<testing::TFixedInputTable>();
    t->AddDef(dtInteger, "a");
    for (int64_t v : values) t->Rows.push_back({Variant(v)});
    t->UpdateConfigState(false);
    t->Open();
    fTables.push_back(std::move(t));
    return testing::AsSource(fTables.back().get());
  }
  // Describes a node with one data input, replaced by the rows 10 and 20. The values differ from
  // the source's 1, 2, 3, so the result shows which table was read.
  TQZNodeInputDescription Input(std::vector<TQZExpectedOutput> expected) {
    TQZNodeInputDescription input;
    input.Data.emplace_back(Table({10, 20}));
    input.Substituted = {true};
    input.Expected = std::move(expected);
    return input;
  }
  // Brackets stand for a port, parentheses for a row, and each value is followed by a space with
  // "-" for an empty one. Two rows of a number and an absent column read "[(11 - )(21 - )]".
  static std::string Text(const std::vector<TQZNodeOutputRecord>& records) {
    std::string text;
    for (const TQZNodeOutputRecord& r : records) {
      text += "[";
      for (const auto& row : r.Rows) {
        text += "(";
        for (const Variant& v : row) text += (v.IsEmpty() ? std::string("-") : VarToStr(v)) + " ";
        text += ")";
      }
      text += "]";
    }
    return text;
  }

  Ref<TDataInputVendor> fDataInput;
  Ref<testing::TBenchPlusOneVendor> fPlusOne;
  std::vector<Owned<testing::TFixedInputTable>> fTables;
  TQZModelNode* fSource = nullptr;
  TQZModelNode* fTarget = nullptr;
};

// The column "missing" does not exist in P's output. A lacking column is no error and gives empty
// values, unlike a column that exists with another type.
const TQZExpectedOutput kPlusOneShape{
    TQZOutputKind::Table, {{"a1", dtInteger}, {"missing", dtString}}, {}};

TEST_F(NodeDataRuns, ANodeRunsOnTheGivenTableAndTheWorkflowComesBackUnchanged) {
  const std::string before = Save();
  std::vector<TQZNodeOutputRecord> out =
      fFlow->RunNodeOnData(Intf(fTarget), pmExecute, Input({kPlusOneShape}), nullptr);
  // 10 and 20 from the substituted table plus one; the rows of Src would have given 2, 3 and 4.
  // The dash is the column that the table lacks.
  EXPECT_EQ(Text(out), "[(11 - )(21 - )]");
  ASSERT_EQ(gFed.size(), 1u);
  // The run added a data node and cut the link from Src. Equal bytes mean that both were undone
  // and that the link returned under its old GUID.
  EXPECT_EQ(Save(), before);
  EXPECT_EQ(LinkTexts(), std::vector<std::string>{"Src.Table>P.DataSource"});
  EXPECT_EQ(fFlow->ModelNodes()->GetCount(), 2);
  // Guards the indexing that follows, which looks at entries 0, 2 and 4. The ones between are left
  // open, so the test does not fix the whole sequence.
  ASSERT_GE(gCaptures.size(), 5u);
  // The node's whole stored form is recorded first (a kind the test managers do not name).
  EXPECT_EQ(gCaptures[0], "? P");
  EXPECT_EQ(gCaptures[2], "delete link Src.Table>P.DataSource");
  EXPECT_EQ(gCaptures[4], "configure socket DataSource");
  // Nothing of it is left in the undo history.
  EXPECT_TRUE(UndoPoints().empty());
}

TEST_F(NodeDataRuns, AChangedOutputShapeOrACancelFailsAndStillRestoresTheWorkflow) {
  const std::string before = Save();
  // Changes just the expected type of a1 from integer to string, while the node goes on giving
  // integers. The comparison happens after the run, so the failure has a changed workflow to put
  // back.
  TQZExpectedOutput retyped = kPlusOneShape;
  retyped.Fields[0].DataType = dtString;
  EXPECT_EQ(
      ErrorOf([&] { fFlow->RunNodeOnData(Intf(fTarget), pmExecute, Input({retyped}), nullptr); }),
      "\"a1\" column data type changed");
  EXPECT_EQ(Save(), before);
  // An empty expectation against a node with one output port: the numbers differ, which is
  // reported with the node's name.
  EXPECT_EQ(ErrorOf([&] { fFlow->RunNodeOnData(Intf(fTarget), pmExecute, Input({}), nullptr); }),
            "Number of output ports was changed for \"P\" node");
  EXPECT_EQ(Save(), before);
  // The number of ports agrees here, but a table port is expected to carry variables. The message
  // names the port by its caption.
  TQZExpectedOutput variables{TQZOutputKind::Variables, {}, {}};
  EXPECT_EQ(
      ErrorOf([&] { fFlow->RunNodeOnData(Intf(fTarget), pmExecute, Input({variables}), nullptr); }),
      "Type of output \"Output data set\" port was changed for \"P\" node");
  EXPECT_EQ(Save(), before);

  // The user cancels while the data node runs.
  Ref<IQZProgressTrackerProcess> process;
  fTracker->CreateProcess(process, "run", nullptr);
  // The cancel comes from inside the run, when the data node is already in the workflow and the
  // link is cut, so this is the case with the most to restore.
  gOnFeedExecute = [&] { process->CancelProcess(kNoStatuses); };
  EXPECT_EQ(ErrorOf([&] {
              fFlow->RunNodeOnData(Intf(fTarget), pmExecute, Input({kPlusOneShape}), process.get());
            }),
            "Request processing cancelled");
  EXPECT_EQ(Save(), before);
  EXPECT_EQ(fFlow->ModelNodes()->GetCount(), 2);

  // A process cancelled before the run starts reports the cancel too.
  gOnFeedExecute = nullptr;
  Ref<IQZProgressTrackerProcess> early;
  fTracker->CreateProcess(early, "run", nullptr);
  // With a cancelled process the call must fail by itself and may not return rows, although no
  // engine has been stopped.
  early->CancelProcess(kNoStatuses);
  EXPECT_EQ(ErrorOf([&] {
              fFlow->RunNodeOnData(Intf(fTarget), pmExecute, Input({kPlusOneShape}), early.get());
            }),
            "Request processing cancelled");
  EXPECT_EQ(Save(), before);
  EXPECT_EQ(fFlow->ModelNodes()->GetCount(), 2);

  // A cancel that lands after that check, as the run locks its nodes (before it has made any
  // process of its own).
  Ref<IQZProgressTrackerProcess> late;
  fTracker->CreateProcess(late, "run", nullptr);
  // Reacts to the lock of kind 0 and answers false to other kinds, so the hook stays in place
  // until that lock arrives.
  fFlow->OnLocking = [&](int32_t kind) {
    if (kind == 0) late->CancelProcess(kNoStatuses);
    return kind == 0;
  };
  EXPECT_EQ(ErrorOf([&] {
              fFlow->RunNodeOnData(Intf(fTarget), pmExecute, Input({kPlusOneShape}), late.get());
            }),
            "Request processing cancelled");
  // An empty hook proves that the kind 0 lock was taken; otherwise the expected error could have
  // had another cause.
  EXPECT_FALSE(fFlow->OnLocking);
  EXPECT_EQ(Save(), before);
  EXPECT_EQ(fFlow->ModelNodes()->GetCount(), 2);
}

// The same runs on the primary workflow of a module: the saved module, in both forms, is byte
// for byte what it was after a run, after a changed output shape and after a cancel.
class TRecordingUnit : public TQZModelUnit {
  QZ_CLASS(TRecordingUnit, TQZModelUnit)

 public:
  using TQZModelUnit::TQZModelUnit;

 protected:
  // Makes the module's own workflow a recording one. MakeFlow casts to that class without a check,
  // so it depends on this override.
  TQZModelWorkFlow* NewWorkFlow() override { return New<TRecordingWorkFlow>(); }
};

// Repeats the runs with a workflow that belongs to a module. Only the making, the freeing and the
// saved form differ; nodes and tables are set up by the base fixture through the same fFlow.
class ModuleNodeDataRuns : public NodeDataRuns {
 protected:
  void MakeFlow() override {
    fUnit = NewOwned<TRecordingUnit>();
    InitializeChildScope(fOwnerScope->AsScope(), fUnit->GetScope()->AsScope());
    fFlow = static_cast<TRecordingWorkFlow*>(fUnit->WorkFlow());
  }
  // The module owns the workflow, so the pointer is merely dropped and the module freed. Calling
  // Free on the workflow as the base fixture does would destroy it twice.
  void FreeFlow() override {
    fFlow = nullptr;
    fUnit.reset();
  }
  // Both stored forms in one text, so a single comparison finds a difference in either.
  std::string SavedModule() {
    auto* unit = static_cast<IQZConfigPersistEx*>(fUnit.get());
    return testing::SaveObjectBytes(unit, false) + "|" + testing::SaveObjectBytes(unit, true);
  }

  Owned<TRecordingUnit> fUnit;
};

TEST_F(ModuleNodeDataRuns, TheSavedModuleIsUnchangedAfterARunAFailureAndACancel) {
  ASSERT_EQ(fFlow->ModelNodes()->GetCount(), 2);
  const std::string before = SavedModule();
  TQZExpectedOutput retyped = kPlusOneShape;
  retyped.Fields[0].DataType = dtString;
  enum TCancel { kNoCancel, kWhileRunning, kAsTheRunLocks };
  // Each row is one run: the expected shape, when to cancel and the error to see. The workflow is
  // not built again between rows, so a row that left something behind would also disturb the ones
  // after it.
  const struct {
    const char* Name;
    std::vector<TQZExpectedOutput> Shape;
    TCancel Cancel;
    std::string Error;
  } cases[] = {
      {"run", {kPlusOneShape}, kNoCancel, testing::kNoError},
      {"retyped column", {retyped}, kNoCancel, "\"a1\" column data type changed"},
      {"fewer outputs", {}, kNoCancel, "Number of output ports was changed for \"P\" node"},
      {"cancel while running", {kPlusOneShape}, kWhileRunning, "Request processing cancelled"},
      {"cancel as the run locks", {kPlusOneShape}, kAsTheRunLocks, "Request processing cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<IQZProgressTrackerProcess> process;
    // Rows without a cancel pass a null process, which a run accepts.
    if (c.Cancel != kNoCancel) fTracker->CreateProcess(process, "run", nullptr);
    if (c.Cancel == kWhileRunning) gOnFeedExecute = [&] { process->CancelProcess(kNoStatuses); };
    // The hook refers to the process of this round of the loop, so it has to be used up before the
    // round ends. The two checks after the run see to that.
    if (c.Cancel == kAsTheRunLocks)
      fFlow->OnLocking = [&](int32_t kind) {
        if (kind == 0) process->CancelProcess(kNoStatuses);
        return kind == 0;
      };
    EXPECT_EQ(ErrorOf([&] {
                fFlow->RunNodeOnData(Intf(fTarget), pmExecute, Input(c.Shape), process.get());
              }),
              c.Error);
    EXPECT_FALSE(gOnFeedExecute);
    EXPECT_FALSE(fFlow->OnLocking);
    EXPECT_EQ(SavedModule(), before);
    EXPECT_EQ(fFlow->ModelNodes()->GetCount(), 2);
    // The run must not leave a vendor registered in the module for its temporary data node.
    EXPECT_EQ(fUnit->Vendors()->GetCount(), 0);
  }
}

TEST_F(NodeDataRuns, ANodeWithoutInputsRunsWithoutSubstitution) {
  const std::string before = Save();
  TQZExpectedOutput shape{TQZOutputKind::Table, {{"a", dtInteger}}, {}};
  // Src has no input port, so the table of 10 and 20 in the description has nowhere to go and the
  // rows are its own 1, 2, 3. With nothing replaced there is nothing to record either, hence the
  // empty captures.
  std::vector<TQZNodeOutputRecord> out =
      fFlow->RunNodeOnData(Intf(fSource), pmExecute, Input({shape}), nullptr);
  EXPECT_EQ(Text(out), "[(1 )(2 )(3 )]");
  EXPECT_TRUE(gCaptures.empty());
  EXPECT_TRUE(gFed.empty());
  EXPECT_EQ(Save(), before);
}

// A cleanup entry that records its rollback under a name and may fail.
class TNamedCleanup : public TQZImplements<TQZInterfacedObject, IQZConfigBackupManager> {
  QZ_CLASS(TNamedCleanup, TQZInterfacedObject)

 public:
  TNamedCleanup(std::string name, bool fails) : fName(std::move(name)), fFails(fails) {}
  // The name is recorded before the throw, so a failing entry still shows that it was tried and at
  // which place.
  Ref<IQZConfigBackupManager> RollBack() override {
    gRollBacks.push_back(fName);
    if (fFails) throw std::runtime_error(fName + " failed");
    return {};
  }

 private:
  std::string fName;
  bool fFails;
};

// The temporary reference made here lives until the returned one has been built from its pointer,
// so the entry is held without a gap.
Ref<IQZConfigBackupManager> Cleanup(std::string name, bool fails = false) {
  return Ref<IQZConfigBackupManager>(
      static_cast<IQZConfigBackupManager*>(Make<TNamedCleanup>(std::move(name), fails).get()));
}

TEST_F(WorkFlowEditing, ACleanupListUndoesLastFirstTriesEveryEntryAndRecordsNoHistory) {
  {
    TQZBackupCleanupList list;
    list.Add(Cleanup("first"));
    list.Add(Cleanup("second", true));
    list.Add(Cleanup("third", true));
    list.Add(Cleanup("fourth"));
    // Going from last to first, "third" fails before "second" does, and the first failure met is
    // the one raised. The failure of "second" does not surface, yet the list below shows that the
    // remaining entries were still undone.
    EXPECT_EQ(ErrorOf([&] { list.Undo(); }), "third failed");
    EXPECT_EQ(gRollBacks, (std::vector<std::string>{"fourth", "third", "second", "first"}));
    EXPECT_TRUE(list.Empty());
  }
  // What is left when the list goes is undone then.
  gRollBacks.clear();
  {
    TQZBackupCleanupList list;
    list.Add(Cleanup("left"));
  }
  EXPECT_EQ(gRollBacks, std::vector<std::string>{"left"});

  // Entries of the service's kinds come from its factory and leave no undo point; an unknown
  // kind is refused.
  TQZModelNode* a = AddNode("A", kSourceKind);
  TQZBackupCleanupList list;
  // The manager is made for A after A was added, so undoing it removes the node. No undo point
  // appears, which sets this apart from recording through an edit.
  list.Register(fService.get(), Intf(a), IQZAddNodeBackupManager::IID);
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_TRUE(UndoPoints().empty());
  const TGUID unknown = Guid("{5E6F7A8B-9C0D-4E1F-8A2B-3C4D5E6F7A8B}");
  EXPECT_EQ(ErrorOf([&] { list.Register(fService.get(), Intf(a), unknown); }),
            "Class not registered for \"" + GuidToString(unknown) + "\" identifier");
  list.Undo();
  // The node is gone through the list alone; the refused registration before it did not spoil the
  // entry that was already there.
  EXPECT_EQ(fFlow->ModelNodes()->GetCount(), 0);
}

// ---------------------------------------------------------------------------------------
// Named variables

class NodeVariables : public WorkFlowEditing {
 protected:
  void SetUp() override {
    WorkFlowEditing::SetUp();
    AddKind(kVariablesKind,
            {{"P1", "P1", false, 0, -1, IQZTuneVariablesSocketDefVendor::IID},
             {"P2", "P2", false, 0, -1, IQZTuneVariablesSocketDefVendor::IID}},
            {});
    fNode = AddNode("V", kVariablesKind);
    AddVariable(0, "X");
    AddVariable(0, "Y");
    AddVariable(1, "X");
  }
  // Goes through the interfaces from the node's component to the variables of one input port, 0
  // for P1 and 1 for P2.
  Ref<IQZTuneVariables> Variables(int32_t port) {
    return fNode->GetComponent()
        ->get_InputSockets()
        ->SocketItemAt(port)
        ->get_Socket()
        .As<IQZTuneVariablesSocket>()
        ->get_Variables();
  }
  // The class is needed instead of the interface, because building up a set uses its item
  // collection and its edit state.
  TQZTuneVariables* TuneSet(int32_t port) {
    Ref<IQZModelSocket> socket =
        fNode->GetComponent()->get_InputSockets()->SocketItemAt(port)->get_Socket();
    TQZObject* object = nullptr;
    EXPECT_TRUE(TryGetInterfaceObject(socket.get(), object));
    return dynamic_cast<TQZTuneVariablesSocket*>(object)->TuneVariables();
  }
  // Adds an integer variable with the value 0, so before any change Values gives "0 0 0 ". The set
  // must be in edit state while the item is added and posted afterwards.
  void AddVariable(int32_t port, const std::string& name) {
    TQZTuneVariables* set = TuneSet(port);
    set->set_SyncThroughVariables(false);
    set->Edit();
    auto* v = static_cast<TQZTuneVariable*>(set->Items()->AddVariable());
    v->SetName(name);
    v->SetDataType(dtInteger);
    v->SetAsInteger(0);
    set->Post();
    // Posting may leave the set in another state than active; it is then opened so that the test
    // starts with readable values.
    if (set->get_State() != vsActive) {
      set->Open();
      set->FinishOpen(false);
    }
  }
  // The order is P1.X, P1.Y, P2.X whatever the order of names in a call. The sets are made
  // readable first, because writing values can close them.
  std::string Values() {
    std::string text;
    for (int32_t port : {0, 1}) {
      Ref<IQZTuneVariables> vars = Variables(port);
      Readable(vars.get());
      for (int32_t i = 0; i < vars->get_Count(); ++i)
        text += vars->TuneVariableAt(i)->GetEditableValue()->get_AsString() + " ";
    }
    return text;
  }

  TQZModelNode* fNode = nullptr;
};

TEST_F(NodeVariables, NamesFindTheirVariablesByPortOrAloneAndWrongNamesAreRefused) {
  // An empty Error stands for success. Result is what the variables hold straight after the call,
  // before the cleanup, so for the refused rows it shows that the values are still zero.
  struct Case {
    const char* Name;
    TQZVariableValues Values;
    std::string Error;
    std::string Result;
  };
  // In the first row P1.X gets 1, P2.X gets 2 and the lone Y, found in P1, gets 3, which reads "1
  // 3 2 " in port order. The row "count" uses names that do not exist, so its message shows that
  // the numbers are compared before the names are looked up.
  const Case cases[] = {
      {"port and name", {{"P1.X", "P2.X", "Y"}, {"1", "2", "3"}, {}}, "", "1 3 2 "},
      {"variants", {{"P2.X"}, {}, {Variant(int64_t{7})}}, "", "0 0 7 "},
      {"ambiguous", {{"X"}, {"1"}, {}}, "Multiple variables with \"X\" name found", "0 0 0 "},
      {"missing", {{"P1.Z"}, {"1"}, {}}, "Variable with \"P1.Z\" name not found", "0 0 0 "},
      {"count",
       {{"a", "b", "c", "d", "e"}, {"1", "2", "3", "4"}, {}},
       "Number of names and variables values must be the same",
       "0 0 0 "},
      {"two arrays",
       {{"Y"}, {"1"}, {Variant(int64_t{1})}},
       "Variable values must be contained in one array only",
       "0 0 0 "},
      {"nothing", {}, "", "0 0 0 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    gCaptures.clear();
    TQZBackupCleanupList cleanup;
    EXPECT_EQ(ErrorOf([&] { fFlow->SetVariablesByName(Intf(fNode), c.Values, cleanup); }),
              c.Error.empty() ? testing::kNoError : c.Error);
    EXPECT_EQ(Values(), c.Result);
    // The cleanup is undone after refused calls too. It must work whether the call recorded all,
    // some or none of its changes, and end at zeros each time.
    cleanup.Undo();
    EXPECT_EQ(Values(), "0 0 0 ");
  }
}

// A cleanup entry of the caller's.
class TExtraCleanup : public TQZImplements<TQZInterfacedObject, IQZConfigBackupManager> {
  QZ_CLASS(TExtraCleanup, TQZInterfacedObject)

 public:
  Ref<IQZConfigBackupManager> RollBack() override {
    gRollBacks.push_back("extra");
    return {};
  }
};

// A cleanup entry of the caller's whose undo fails.
class TFailingCleanup : public TQZImplements<TQZInterfacedObject, IQZConfigBackupManager> {
  QZ_CLASS(TFailingCleanup, TQZInterfacedObject)

 public:
  // Records itself before failing, so the order of the undo can still be read from gRollBacks.
  Ref<IQZConfigBackupManager> RollBack() override {
    gRollBacks.push_back("failing");
    throw Exception("The kept value is gone");
    return {};
  }
};

TEST_F(NodeVariables, AFailedRestoreEndsItsProcessInErrorAndStillUndoesTheRest) {
  Ref<IQZCancellationCookie> cookie;
  Ref<IQZConfigBackupManager> failing(
      static_cast<IQZConfigBackupManager*>(Make<TFailingCleanup>().get()));
  // The run itself succeeds; the failure lies in the restoring after it. As the call is
  // asynchronous, the error cannot come from here and has to reach the caller through the work
  // item.
  Ref<IQZWorkItem> item = fFlow->RunNodeWithVariables(Intf(fNode), {{"Y"}, {"5"}, {}}, pmExecute,
                                                      cookie, namAsynchronous, failing);
  ASSERT_TRUE(item);
  EXPECT_EQ(ErrorOf([&] { item->WaitForAndRaise(kWaitInfinite); }), "The kept value is gone");
  // Both ports were recorded although only Y on P1 is set. Their entries are undone ahead of the
  // caller's one, so its failure finds the variables already restored.
  EXPECT_EQ(gRollBacks,
            (std::vector<std::string>{"configure socket", "configure socket", "failing"}));
  int restores = 0;
  // The restoring runs as a process with its own caption, and it must end in error, not as
  // completed. Counting the matches makes sure that it happened once and that the check was not
  // passed over.
  for (const auto& p : fTracker->ListProcesses(kAllStatuses, 100))
    if (p->get_Caption() == "Backup configuration restoring") {
      ++restores;
      EXPECT_EQ(p->GetStatus(), ptpsError);
    }
  EXPECT_EQ(restores, 1);
}

TEST_F(NodeVariables, ARunWithVariablesHandsBackItsWorkItemAndCookieAndRestoresAfterwards) {
  Ref<IQZCancellationCookie> cookie;
  // A refused name restores at once and passes the error on.
  EXPECT_EQ(ErrorOf([&] {
              fFlow->RunNodeWithVariables(Intf(fNode), {{"Y", "Q"}, {"5", "6"}, {}}, pmExecute,
                                          cookie, namSynchronous);
            }),
            "Variable with \"Q\" name not found");
  // Y is a valid name that comes before the unknown Q, so this covers a request that is refused
  // partway. No work item exists to restore later, which is why it has to happen before the error
  // leaves the call.
  EXPECT_EQ(Values(), "0 0 0 ");
  EXPECT_FALSE(cookie);
  EXPECT_EQ(gRollBacks, (std::vector<std::string>{"configure socket", "configure socket"}));

  // Drops the two rollbacks of the refused call, so the next list belongs to the second run alone.
  gRollBacks.clear();
  Ref<IQZConfigBackupManager> extra(
      static_cast<IQZConfigBackupManager*>(Make<TExtraCleanup>().get()));
  Ref<IQZWorkItem> item = fFlow->RunNodeWithVariables(Intf(fNode), {{"Y"}, {"5"}, {}}, pmExecute,
                                                      cookie, namAsynchronous, extra);
  ASSERT_TRUE(item);
  EXPECT_TRUE(cookie);
  // The restoring is part of what the item waits for. Reading gRollBacks before this would race
  // with the run.
  item->WaitForAndRaise(kWaitInfinite);
  // The ports' entries last first, the caller's entry at the very end.
  EXPECT_EQ(gRollBacks,
            (std::vector<std::string>{"configure socket", "configure socket", "extra"}));
  // Stays false when no restoring process is listed at all; if several carry the caption, the last
  // one listed decides.
  bool restored = false;
  for (const auto& p : fTracker->ListProcesses(kAllStatuses, 100))
    if (p->get_Caption() == "Backup configuration restoring")
      restored = p->GetStatus() == ptpsCompleted;
  EXPECT_TRUE(restored);
}

// The update bracket of a scope raises what the collection refuses at its close (two items of
// one GUID) to the caller instead of ending the program; while another error passes, that
// first error is the one that travels, and the bracket is closed all the same.
TEST(CollectionUpdateScope, TheClosesRefusalIsRaisedAndAnErrorPassingThroughTravels) {
  const TGUID g = Guid("{5A1C0E3B-7D24-4F68-9B13-2E6A8C4D0F71}");
  Owned<TQZGuidedCollection> list = NewOwned<TQZGuidedCollection>(nullptr, TQZItemClass{});
  // Adding the same GUID twice is accepted while the bracket is open, and the refusal comes when
  // it closes. That makes the close itself fail, which is the situation under test.
  auto twoOfOneGuid = [&] {
    list->AddItemWithGuid(g);
    list->AddItemWithGuid(g);
  };
  // The scope closes at the end of the lambda with no other error under way, so its refusal can
  // travel out. Only a part of the message is compared.
  const std::string same = ErrorOf<EQZException>([&] {
    TQZCollectionUpdateScope scope(list.get());
    twoOfOneGuid();
  });
  EXPECT_NE(same.find("items have the same"), std::string::npos) << same;
  // Empties the list so that the second part starts with no items and again ends up with exactly
  // two of one GUID.
  list->Clear();
  // Here the scope closes while the runtime error is unwinding. In C++ a second exception leaving
  // a destructor at that moment ends the program, so the refusal of the close has to be held back.
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] {
              TQZCollectionUpdateScope scope(list.get());
              twoOfOneGuid();
              throw std::runtime_error("the first error");
            }),
            "the first error");
  // Closed: a bracket after it closes cleanly once the items differ.
  list->GuidedItemAt(1)->NewGuid();
  // The second item has a GUID of its own now, so the close has nothing to refuse. Had the earlier
  // bracket stayed open, this one would be nested in it and the check at the close could not be
  // relied on.
  EXPECT_EQ(ErrorOf([&] { TQZCollectionUpdateScope scope(list.get()); }), testing::kNoError);
}

}  // namespace
}  // namespace qz
