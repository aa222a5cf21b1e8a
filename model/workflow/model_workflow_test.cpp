/*
 * Tests a model workflow by building nodes, links and annotations in memory, saving them, loading
 * the bytes into a fresh workflow and comparing both the objects and a second save. The base
 * fixture makes an owner scope with a map of component vendors, and the workflows it creates join
 * that scope as children, so that a load finds its kinds through the map. Derived fixtures add a
 * module with a lock helper, a backup service or the variables kind. Loads run inside a frame that
 * is finished before the results are read, so the queued messages cover the whole load. Tests that
 * change the vendor map or the module's list of workflows depend on doing so before the load that
 * is meant to see it.
 */
#include "model/workflow/model_workflow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/load_config_context.h"
#include "core/registry/service_wrappers.h"
#include "core/testing/copying_locale.h"
#include "core/text/locale_format.h"
#include "core/threads/execution_context.h"
#include "core/threads/progress_tracker.h"
#include "model/testing/engine_fixtures.h"
#include "model/testing/test_workflow.h"
#include "model/vendors/common_component_vendor.h"
#include "model/vendors/model_vendors.h"
#include "model/workflow/testing/workflow_fixtures.h"

namespace qz {
namespace {

using testing::QueuedMessages;
using testing::TScriptedEngineVendor;

// Given as the definition vendor of an input so that the input takes the test outputs on a load; a
// required input without it refuses them.
const TGUID kComponentInputDefVendor = Guid("{AF635C0A-67B1-4432-951C-0FE18B267D8A}");
// These GUIDs are keys of the fixture's vendor map. AddNode also writes the key into the node,
// which lets a load look the kind up again.
const TGUID kSourceKind = Guid("{0D3F6C2E-8B1A-4F4D-9E57-2B6A1C9D0E31}");
const TGUID kPassKind = Guid("{5B0C7D52-4E61-4C0B-9D0E-6C2A9B7E3F11}");
const TGUID kJoinKind = Guid("{9A4E2B17-3C5D-4E6F-8A9B-0C1D2E3F4A52}");
// Its input takes only an output that gives an engine.
const TGUID kEngineInputKind = Guid("{C3E1A7D2-5B84-4F6E-9A21-7D0B3E8F4C65}");

// Records what the workflow's events report, in order.
class TEventLog
    : public TQZImplements<TQZInterfacedObject, IQZModelNodeNotifyDelegate,
                           IQZSynchronizeItemsDelegate, IQZModelNodePortTypesNotifyDelegate,
                           IQZModelAnnotationChangeDelegate> {
  QZ_CLASS(TEventLog, TQZInterfacedObject)

 public:
  void Invoke(IQZModelNode* Node) override { Lines.push_back("node " + Node->get_DisplayName()); }
  // A set is logged as one number, the sum of its members' bits, so two sync types reported
  // together give one line and not two.
  void Invoke(TQZItemSyncTypes SyncTypes) override {
    Lines.push_back("sync " + std::to_string(SyncTypes.Bits()));
  }
  void Invoke(IQZModelNode* Node, TQZPortTypes PortTypes) override {
    Lines.push_back("sync node " + Node->get_DisplayName() + " " +
                    std::to_string(PortTypes.Bits()));
  }
  // A single enumerator is logged here, not a bit set, so the numbers differ from those above: a
  // deletion is 2 in this line, but bit 4 (1 shifted by 2) in a "sync" line.
  void Invoke(IQZModelAnnotation* Annotation, TQZItemSyncType SyncType) override {
    Lines.push_back("annotation " + Annotation->get_Text() + " " +
                    std::to_string(static_cast<int>(SyncType)));
  }
  // Public because tests append their own lines between the events. One shared list then shows the
  // order of handlers and delegates.
  std::vector<std::string> Lines;
};

// Collects the nodes and links that the workflow's item events name.
class TItemEvents : public TQZImplements<TQZInterfacedObject, IQZModelNodeNotifyDelegate,
                                         IQZModelNodeLinkNotifyDelegate> {
  QZ_CLASS(TItemEvents, TQZInterfacedObject)

 public:
  void Invoke(IQZModelNode* Node) override {
    // The node is recorded before the possible throw, so a refused addition is in the list too.
    // The pointers hold no reference and serve for identity comparison; an entry may name a node
    // that has since been deleted.
    Nodes.push_back(Node);
    if (Raise) throw std::runtime_error("refused by the callback");
  }
  void Invoke(IQZModelNodeLink* Link) override { Links.push_back(Link); }
  std::vector<IQZModelNode*> Nodes;
  std::vector<IQZModelNodeLink*> Links;
  bool Raise = false;
};

// A component that refuses every stored configuration.
class TRefusingComponent : public TQZModelCommonComponent {
  QZ_CLASS(TRefusingComponent, TQZModelCommonComponent)

 public:
  using TQZModelCommonComponent::TQZModelCommonComponent;
  // Throws before anything is taken from the reader. The text turns up as the cause behind " <- "
  // in the queued message of the load.
  void LoadConfig(IQZConfigReaderElement* /*reader*/) override {
    throw Exception("the stored settings are damaged");
  }
};

// Differs from its base only in the component it creates. A node can therefore be initialised with
// it as usual, and fails only when stored settings are handed to the component.
class TRefusingComponentVendor : public TQZModelCommonComponentVendor {
  QZ_CLASS(TRefusingComponentVendor, TQZModelCommonComponentVendor)

 public:
  using TQZModelCommonComponentVendor::TQZModelCommonComponentVendor;
  Ref<IUnknown> DoCreateInstance(const TGUID& /*iid*/) override {
    Ref<TRefusingComponent> component =
        Make<TRefusingComponent>(static_cast<IQZModelCommonComponentVendor*>(this));
    return Ref<IUnknown>(static_cast<IQZModelCommonComponent*>(component.get()));
  }
};

// Answers the find-node point with a fixed node.
class TNodeFinder : public TQZImplements<TQZInterfacedObject, IQZFindModelNodeNotifyDelegate> {
  QZ_CLASS(TNodeFinder, TQZInterfacedObject)

 public:
  // Answers the same for whatever node is asked about; a null Answer means that nothing was found.
  void Invoke(IQZModelNode* /*Node*/, Ref<IQZModelNode>& Found) override { Found = Answer; }
  Ref<IQZModelNode> Answer;
};

// A workflow as a module owns it: its scope is a child of the owner's, which provides the
// component-vendor locator and the progress tracker; loads run in a load context of their
// own that is finished afterwards.
class ModelWorkFlows : public testing::ComponentFixture {
 protected:
  // The scope is filled before NewFlow joins the first workflow to it, and the three kinds are in
  // the map before any test adds a node. Derived fixtures call this first and then add their own
  // services to fOwnerScope.
  void SetUp() override {
    ComponentFixture::SetUp();
    fVendors = Make<testing::TTestComponentVendors>();
    AddKind(kSourceKind, {}, {{"Out", "Output"}});
    AddKind(kPassKind, {{"In", "Input", false, 1, -1, kComponentInputDefVendor}},
            {{"Out", "Output"}});
    AddKind(kJoinKind,
            {{"Left", "Left", false, 1, -1, kComponentInputDefVendor},
             {"Right", "Right", false, 1, -1, kComponentInputDefVendor}},
            {{"Out", "Output"}});
    TQZProgressTrackerOptions options;
    options.ManualNotifier = true;
    fTracker = NewOwned<TQZProgressTracker>(options);
    fOwnerScope.reset(TQZInterfacesScope::Create(nullptr));
    fRoot->Place(fOwnerScope->AsScope());
    fOwnerScope->Add(static_cast<IQZModelComponentVendorsLocator*>(fVendors.get()));
    fOwnerScope->Add(static_cast<IQZProgressTracker*>(fTracker.get()));
    fFlow = NewFlow();
  }
  // Workflows go first, because their scopes are children of fOwnerScope; the tracker and the
  // vendors go after the scope they were added to.
  void TearDown() override {
    fFlows.clear();
    fOwnerScope.reset();
    fTracker.reset();
    fKinds.clear();
    fVendors = nullptr;
    ComponentFixture::TearDown();
  }
  // Wraps a scripted engine vendor with the given ports in a component vendor and files it under
  // the kind. A kind already in the map is replaced, which affects the look-ups made from then on.
  void AddKind(const TGUID& kind, std::vector<testing::TPortSpec> inputs,
               std::vector<testing::TPortSpec> outputs) {
    Ref<TScriptedEngineVendor> engine = EngineVendor(std::move(inputs), std::move(outputs));
    auto vendor = Make<TQZModelCommonComponentVendor>(
        static_cast<testing::IQZItemsTestEngineVendor*>(engine.get()));
    // Keeps the vendor until TearDown, even when a test erases or replaces its entry in the map.
    fKinds.push_back(vendor);
    fVendors->Vendors[kind] =
        Ref<IQZModelComponentVendor>(static_cast<IQZModelCommonComponentVendor*>(vendor.get()));
  }
  // Replaces a kind by one of the same ports whose components refuse their stored settings.
  void BreakKind(const TGUID& kind, std::vector<testing::TPortSpec> inputs,
                 std::vector<testing::TPortSpec> outputs) {
    Ref<TScriptedEngineVendor> engine = EngineVendor(std::move(inputs), std::move(outputs));
    Ref<TQZModelCommonComponentVendor> vendor = Make<TRefusingComponentVendor>(
        static_cast<testing::IQZItemsTestEngineVendor*>(engine.get()));
    fKinds.push_back(vendor);
    fVendors->Vendors[kind] =
        Ref<IQZModelComponentVendor>(static_cast<IQZModelCommonComponentVendor*>(vendor.get()));
  }
  // The returned pointer is owned by fFlows and stays valid until TearDown, also when the vector
  // grows, since the vector holds owners and not the workflows themselves. Tests that call this in
  // a loop collect workflows until the end.
  TQZModelWorkFlow* NewFlow() {
    auto* flow = New<TQZModelWorkFlow>();
    // Joining the scopes lets the workflow reach what the owner provides. A workflow left out of
    // this step gets an error on such a look-up, as the test with the lonely workflow shows.
    InitializeChildScope(fOwnerScope->AsScope(), flow->GetScope()->AsScope());
    fFlows.emplace_back(flow);
    return flow;
  }
  // Makes a node ready to be linked and stored. The kind must be in the vendor map: at() throws
  // std::out_of_range for an unknown one.
  TQZModelNode* AddNode(TQZModelWorkFlow* flow, std::string_view name, const TGUID& kind) {
    TQZModelNode* node = flow->ModelNodes()->AddModelNode();
    node->SetName(name);
    node->Initialize(fVendors->Vendors.at(kind).get());
    node->SetVendorGuid(kind);
    // Error messages quote the display name, so giving it the value of the name makes the expected
    // texts predictable.
    node->SetDisplayName(name);
    // By default the global identifier equals the node's own GUID. A test that has to tell the two
    // apart assigns another one afterwards.
    node->SetGlobalNodeID(node->Guid());
    return node;
  }
  // Connects the first output of one node to an input chosen by its zero-based index: for the join
  // kind 0 is "Left" and 1 is "Right". The source is set first, so the link becomes complete when
  // the target is set.
  static void Link(TQZModelWorkFlow* flow, TQZModelNode* from, TQZModelNode* to, int32_t input) {
    TQZWorkFlowLink* link = flow->LinksObject()->AddLink();
    link->SetSourcePort(from->ModelOutputPorts()->ModelPortAt(0));
    link->SetTargetPort(to->ModelInputPorts()->ModelPortAt(input));
  }
  // A→B→C and A→C, with one annotation.
  void BuildDiamond(TQZModelWorkFlow* flow) {
    TQZModelNode* a = AddNode(flow, "A", kSourceKind);
    TQZModelNode* b = AddNode(flow, "B", kPassKind);
    TQZModelNode* c = AddNode(flow, "C", kJoinKind);
    Link(flow, a, b, 0);
    Link(flow, b, c, 0);
    Link(flow, a, c, 1);
    Ref<IQZModelAnnotation> note = flow->get_Annotations()->AddAnnotation();
    // The 2 is the style number and the last argument the text; the round-trip test reads both
    // back.
    note->SetParams(10, 20, 120, 40, 2, "check the join");
  }
  std::string Save(TQZWorkFlow* flow, bool binary) {
    return testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(flow), binary);
  }
  // The frame must exist before the first byte is read and is finished after the last. Since both
  // steps are inside this method, a caller that wraps it in QueuedMessages also gets the messages
  // of links that could not be restored.
  void LoadInto(TQZModelWorkFlow* flow, std::string_view bytes, bool binary) {
    TQZLoadConfigFrame load;
    testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(flow),
                             TQZModelWorkFlow::PublishedSchemeType().get(), bytes, binary);
    load.Finish();
  }
  // Makes a workflow of its own for each load, so that nothing from an earlier load can hide
  // something that was not restored. The result belongs to fFlows.
  TQZModelWorkFlow* Load(std::string_view bytes, bool binary) {
    TQZModelWorkFlow* flow = NewFlow();
    LoadInto(flow, bytes, binary);
    return flow;
  }
  // Returns null when there is no such node, hence the ASSERT checks before a result is used. The
  // search also covers the service nodes.
  static TQZModelNode* Node(TQZModelWorkFlow* flow, std::string_view name) {
    return static_cast<TQZModelNode*>(flow->FindNodeByName(name));
  }

  Ref<testing::TTestComponentVendors> fVendors;
  std::vector<Ref<TQZModelCommonComponentVendor>> fKinds;
  Owned<TQZProgressTracker> fTracker;
  Owned<TQZInterfacesScope> fOwnerScope;
  // Holds the base type, so that a plain graph workflow can be kept here beside the model
  // workflows.
  std::vector<Owned<TQZWorkFlow>> fFlows;
  // The first workflow, as a plain pointer into fFlows.
  TQZModelWorkFlow* fFlow = nullptr;
};

// Each form is saved, loaded into a new workflow and saved again. The object checks after the byte
// comparison show that the links are attached to ports and were not merely carried along as text.
TEST_F(ModelWorkFlows, SaveLoadSaveIsIdenticalInBothForms) {
  BuildDiamond(fFlow);
  for (const auto& form : testing::kStoredForms) {
    SCOPED_TRACE(form.Name);
    const std::string first = Save(fFlow, form.Binary);
    TQZModelWorkFlow* loaded = nullptr;
    EXPECT_EQ(QueuedMessages([&] { loaded = Load(first, form.Binary); }),
              std::vector<std::string>{});
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(Save(loaded, form.Binary), first);

    EXPECT_EQ(loaded->ModelNodes()->GetCount(), 3);
    EXPECT_EQ(loaded->ModelLinks()->GetCount(), 3);
    TQZModelNode* a = Node(loaded, "A");
    TQZModelNode* b = Node(loaded, "B");
    TQZModelNode* c = Node(loaded, "C");
    ASSERT_TRUE(a && b && c);
    for (TQZModelNode* node : {a, b, c}) EXPECT_EQ(node->Status(), mnsInactive);
    EXPECT_NE(c->ModelInputPorts()->ModelPortAt(0)->get_InputLink(), nullptr);
    EXPECT_NE(c->ModelInputPorts()->ModelPortAt(1)->get_InputLink(), nullptr);
    TQZWorkFlow::TNodeSet downstream;
    loaded->CollectDownstreamNodes(a, downstream);
    // The start node is not part of its own downstream set. C is reached both directly and through
    // B, and counts once.
    EXPECT_EQ(downstream, (TQZWorkFlow::TNodeSet{b, c}));
    ASSERT_EQ(loaded->AnnotationsObject()->GetCount(), 1);
    EXPECT_EQ(loaded->AnnotationsObject()->AnnotationItem(0)->GetText(), "check the join");
    EXPECT_EQ(loaded->AnnotationsObject()->AnnotationItem(0)->GetStyleNum(), 2);
  }
}

TEST_F(ModelWorkFlows, ANodeOfAnUnknownKindKeepsItsPlaceAndItsStoredForm) {
  BuildDiamond(fFlow);
  // Holds the vendor across the erase, so that the entry can be put back at the end.
  Ref<IQZModelComponentVendor> join = fVendors->Vendors.at(kJoinKind);
  // The nodes of fFlow were initialised before this, so they can still be saved; only the loads
  // below meet a map without the join kind.
  fVendors->Vendors.erase(kJoinKind);
  for (const auto& form : testing::kStoredForms) {
    SCOPED_TRACE(form.Name);
    const std::string first = Save(fFlow, form.Binary);
    TQZModelWorkFlow* loaded = nullptr;
    EXPECT_EQ(QueuedMessages([&] { loaded = Load(first, form.Binary); }),
              std::vector<std::string>{"No component specified for \"C\" node"});
    ASSERT_NE(loaded, nullptr);
    TQZModelNode* c = Node(loaded, "C");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Status(), mnsNotInitialized);
    // The load has finished with this node although it has no component. Being settled and being
    // initialised are separate states.
    EXPECT_TRUE(c->LoadSettled());
    EXPECT_EQ(Node(loaded, "B")->Status(), mnsInactive);
    // Written back as it was read, links included.
    EXPECT_EQ(Save(loaded, form.Binary), first);
  }
  fVendors->Vendors[kJoinKind] = join;
}

// A graph workflow holding the same model collections, to compare the stored forms.
class TGraphOfModelNodes : public TQZWorkFlow {
  QZ_CLASS(TGraphOfModelNodes, TQZWorkFlow)

 public:
  using TQZWorkFlow::TQZWorkFlow;

 protected:
  // A plain workflow declares base types for its collections, so returning model collections here
  // makes the actual type differ from the declared one. That difference is what has to be written
  // into the stored form.
  TQZWorkFlowNodes* NewNodes() override { return New<TQZModelNodes>(this); }
  TQZWorkFlowLinks* NewLinks() override { return New<TQZModelNodeLinks>(this); }
};

// A node whose component cannot take its stored settings is malfunctioning: the load goes on,
// the error (with its cause) is queued, the stored settings are written back unchanged, and
// whatever needs the component is refused.
TEST_F(ModelWorkFlows, ANodeWhoseComponentFailsToLoadIsMalfunctioningAndKeepsItsSettings) {
  BuildDiamond(fFlow);
  Ref<IQZModelComponentVendor> pass = fVendors->Vendors[kPassKind];
  std::vector<std::string> saved;
  // Both forms are saved while the pass kind still works. The vector follows the order of
  // kStoredForms, and the loop below walks the same sequence with an index of its own.
  for (const auto& form : testing::kStoredForms) saved.push_back(Save(fFlow, form.Binary));
  BreakKind(kPassKind, {{"In", "Input", false, 1, -1, kComponentInputDefVendor}},
            {{"Out", "Output"}});
  size_t index = 0;
  for (const auto& form : testing::kStoredForms) {
    SCOPED_TRACE(form.Name);
    const std::string& first = saved[index++];
    TQZModelWorkFlow* loaded = nullptr;
    const std::vector<std::string> queued =
        testing::QueuedMessagesWithCause([&] { loaded = Load(first, form.Binary); });
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(queued, std::vector<std::string>{
                          "\"B\" node component is malfunctioning <- the stored settings are "
                          "damaged"});
    TQZModelNode* b = Node(loaded, "B");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Status(), mnsVendorMalfunction);
    EXPECT_EQ(Node(loaded, "A")->Status(), mnsInactive);
    // C takes its "Left" input from B, yet B's failure does not spread along the link.
    EXPECT_EQ(Node(loaded, "C")->Status(), mnsInactive);
    // The component's stored element is written back as it was read.
    EXPECT_EQ(Save(loaded, form.Binary), first);
    // What needs the component is refused with the same text.
    try {
      b->CheckComponentReady();
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "\"B\" node component is malfunctioning");
    }
    // This link is added after the second save has been compared, because it stays in the workflow
    // and would change the bytes.
    TQZWorkFlowLink* link = loaded->LinksObject()->AddLink();
    try {
      link->SetSourcePort(b->ModelOutputPorts()->ModelPortAt(0));
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "\"B\" node component is malfunctioning");
    }
    // The refused call leaves the side unset, so the link does not point to a port whose component
    // is missing.
    EXPECT_EQ(link->SourcePort(), nullptr);
  }
  fVendors->Vendors[kPassKind] = pass;
}

// A stored link whose target port's constraints refuse what the source gives (an
// execution-order token into an input that takes only an engine) is not restored onto that
// port: the final pass reports it and deletes the link; the same link onto a port that takes
// it is restored.
TEST_F(ModelWorkFlows, ARestoredLinkThatTheTargetsConstraintsRefuseIsNotAttached) {
  AddKind(kEngineInputKind, {{"In", "Input"}}, {{"Out", "Output"}});
  TQZModelNode* a = AddNode(fFlow, "A", kSourceKind);
  TQZModelNode* b = AddNode(fFlow, "B", kEngineInputKind);
  TQZWorkFlowLink* link = fFlow->LinksObject()->AddLink();
  // The link is built between the synchronisation ports, which accept it. The refusal is produced
  // later by editing the stored text, and so comes from the load alone.
  link->SetSourcePort(a->SynchronizationOutputPort());
  link->SetTargetPort(static_cast<IQZWorkFlowMultiInputPort*>(b->SynchronizationInputPort()));
  // The text form is used because the port reference is replaced in it by a string search.
  const std::string valid = Save(fFlow, false);
  // As the XML form writes a port reference.
  auto reference = [](const TGUID& guid) {
    std::string text = GuidToString(guid);
    // Drops the enclosing braces: a 38-character "{...}" text becomes the 36 characters between
    // them.
    text = text.substr(1, text.size() - 2);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, and char may be signed.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "PortGuid=\"" + text + "\"";
  };
  // The same link, stored as going into B's engine input.
  std::string bytes = valid;
  // The search for the reference starts at this tag, so an earlier mention of the same port GUID
  // in the text is left alone.
  const size_t target = bytes.find("<TargetPort");
  ASSERT_NE(target, std::string::npos);
  const std::string from = reference(b->SynchronizationInputPort()->Guid());
  const size_t at = bytes.find(from, target);
  ASSERT_NE(at, std::string::npos) << bytes;
  // Both references have the same length, so only the GUID changes and the rest of the text keeps
  // its place.
  bytes.replace(at, from.size(), reference(b->ModelInputPorts()->ModelPortAt(0)->Guid()));

  TQZModelWorkFlow* loaded = NewFlow();
  EXPECT_EQ(QueuedMessages([&] { LoadInto(loaded, bytes, false); }),
            std::vector<std::string>{"Failed to restore link between \"A\" and \"B\" nodes"});
  EXPECT_EQ(loaded->LinksObject()->GetCount(), 0);
  EXPECT_EQ(Node(loaded, "B")->ModelInputPorts()->ModelPortAt(0)->get_InputLink(), nullptr);

  // The control case: the unedited text loads without a message, so the refusal above is due to
  // the changed target port and not to the round trip.
  TQZModelWorkFlow* again = NewFlow();
  EXPECT_EQ(QueuedMessages([&] { LoadInto(again, valid, false); }), std::vector<std::string>{});
  EXPECT_EQ(Node(again, "B")->SynchronizationInputPort()->InputLinks()->Count(), 1);
}

// Building a workflow attaches a link whatever the target's constraints say; a load restores
// the stored link only onto an input whose constraints take the source. The test outputs
// publish nothing: an optional input takes them, a required test input (which wants an
// engine) does not. Both stored forms behave alike.
TEST_F(ModelWorkFlows, AStoredLinkComesBackOntoAnInputWhoseConstraintsTakeItsSource) {
  // One row is one kind of node with a single input, and tells whether a link into that input
  // survives a load.
  struct TCase {
    const char* Name;
    TGUID Kind;
    testing::TPortSpec Input;
    bool Restored;
  };
  // Each kind has a GUID of its own, so the rows stand side by side in the vendor map and do not
  // replace one another.
  const TCase cases[] = {
      {"optional test input",
       Guid("{4F2A6C81-9D3B-4E57-8A1C-2B7E5D0F3A91}"),
       {"In", "Input", false, 1, -1, TGUID{}, true},
       true},
      {"component input",
       Guid("{4F2A6C81-9D3B-4E57-8A1C-2B7E5D0F3A92}"),
       {"In", "Input", false, 1, -1, kComponentInputDefVendor},
       true},
      {"required test input",
       Guid("{4F2A6C81-9D3B-4E57-8A1C-2B7E5D0F3A93}"),
       {"In", "Input"},
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    AddKind(c.Kind, {c.Input}, {{"Out", "Output"}});
    // A separate workflow for each row, holding exactly one link. The count of 1 or 0 after the
    // load then speaks for that link.
    TQZModelWorkFlow* built = NewFlow();
    TQZModelNode* a = AddNode(built, "A", kSourceKind);
    TQZModelNode* b = AddNode(built, "B", c.Kind);
    Link(built, a, b, 0);
    // Holds for all three rows, the refused one included. It proves the premise that a later
    // absence comes from the load and not from the building.
    ASSERT_NE(b->ModelInputPorts()->ModelPortAt(0)->get_InputLink(), nullptr);
    for (const auto& form : testing::kStoredForms) {
      SCOPED_TRACE(form.Name);
      const std::string bytes = Save(built, form.Binary);
      TQZModelWorkFlow* loaded = NewFlow();
      const std::vector<std::string> messages =
          QueuedMessages([&] { LoadInto(loaded, bytes, form.Binary); });
      TQZModelNode* target = Node(loaded, "B");
      ASSERT_NE(target, nullptr);
      if (!c.Restored) {
        EXPECT_EQ(messages,
                  std::vector<std::string>{"Failed to restore link between \"A\" and \"B\" nodes"});
        EXPECT_EQ(loaded->LinksObject()->GetCount(), 0);
        EXPECT_EQ(target->ModelInputPorts()->ModelPortAt(0)->get_InputLink(), nullptr);
        // The link was deleted, so a second save would differ from the first; the byte comparison
        // is left to the restored rows.
        continue;
      }
      EXPECT_EQ(messages, std::vector<std::string>{});
      ASSERT_EQ(loaded->LinksObject()->GetCount(), 1);
      TQZWorkFlowLink* link = loaded->LinksObject()->LinkAt(0);
      // The ends are compared with the nodes of the loaded workflow. A link still pointing into
      // the workflow that was saved would fail here.
      EXPECT_EQ(GetPortNode(link->SourcePort().get()), Node(loaded, "A"));
      EXPECT_EQ(GetPortNode(link->TargetPort().get()), target);
      EXPECT_TRUE(SameInstance(target->ModelInputPorts()->ModelPortAt(0)->get_InputLink().get(),
                               static_cast<IQZWorkFlowLink*>(link)));
      EXPECT_EQ(Save(loaded, form.Binary), bytes);
    }
  }
}

TEST_F(ModelWorkFlows, NodesAndLinksAreStoredUnderTheirOwnTypes) {
  BuildDiamond(fFlow);
  const std::string xml = Save(fFlow, false);
  EXPECT_NE(xml.find("<Nodes>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<Links>"), std::string::npos) << xml;
  // A model workflow declares the model collections as its own types, so their type names need not
  // be stored. The plain graph at the end of the test is the opposite case.
  EXPECT_EQ(xml.find("xsi:type=\"TQZModelNodes\""), std::string::npos) << xml;
  EXPECT_EQ(xml.find("xsi:type=\"TQZModelNodeLinks\""), std::string::npos) << xml;
  // After the graph's keys.
  EXPECT_LT(xml.find("<Links>"), xml.find("<Annotations>")) << xml;
  EXPECT_NE(xml.find("check the join"), std::string::npos);

  // The plain graph declares its own collection types, so it has to name the model ones.
  auto* graph = New<TGraphOfModelNodes>();
  // Added to fFlows directly because NewFlow builds model workflows only. The list takes
  // ownership; the graph is not joined to the owner's scope.
  fFlows.emplace_back(graph);
  graph->NodesObject()->Add();
  const std::string plain = Save(graph, false);
  EXPECT_NE(plain.find("xsi:type=\"TQZModelNodes\""), std::string::npos) << plain;
}

TEST_F(ModelWorkFlows, AnEmptyWorkflowStillWritesItsAnnotations) {
  const std::string xml = Save(fFlow, false);
  // The bare word matches however the empty element is written, with or without a closing tag.
  EXPECT_NE(xml.find("Annotations"), std::string::npos) << xml;
  TQZModelWorkFlow* loaded = Load(xml, false);
  EXPECT_EQ(Save(loaded, false), xml);
}

// The delegate and both handlers write to one list, so a position in it is a point in time. The
// test fixes the first line, the last line and the presence of the restore report; other lines may
// stand between them.
TEST_F(ModelWorkFlows, LoadingReportsTheRestoredLinksBetweenTheOwnersHandlers) {
  BuildDiamond(fFlow);
  const std::string bytes = Save(fFlow, true);
  TQZModelWorkFlow* target = NewFlow();
  auto log = Make<TEventLog>();
  Ref<IQZDelegateConnectionCookie> cookie =
      target->get_OnSynchronize()->Advise(static_cast<IQZSynchronizeItemsDelegate*>(log.get()));
  target->ConfigLoadedHandler = [&] { log->Lines.push_back("before"); };
  target->ConfigLoadedAfterHandler = [&] { log->Lines.push_back("after"); };
  LoadInto(target, bytes, true);
  // istChange (2) and istDelete (4).
  ASSERT_FALSE(log->Lines.empty());
  EXPECT_EQ(log->Lines.front(), "before");
  EXPECT_EQ(log->Lines.back(), "after");
  EXPECT_NE(std::find(log->Lines.begin(), log->Lines.end(), "sync 6"), log->Lines.end());
  // Gives up the subscription while the workflow and the log both still exist.
  cookie = nullptr;
}

TEST_F(ModelWorkFlows, AnnotationsReportTheirAdditionAndDeletion) {
  auto log = Make<TEventLog>();
  Ref<IQZDelegateConnectionCookie> cookie = fFlow->get_OnChangeModelAnnotation()->Advise(
      static_cast<IQZModelAnnotationChangeDelegate*>(log.get()));
  // The text is still empty when the addition is reported, which explains the two adjacent spaces
  // in the expected "annotation  0".
  Ref<IQZModelAnnotation> note = fFlow->get_Annotations()->AddAnnotation();
  // Setting the text sends nothing to this delegate: the expected list has one line for the
  // addition and one for the deletion.
  note->set_Text("n1");
  EXPECT_EQ(fFlow->FindAnnotationByGuid(note->get_Guid()), note);
  // The deletion is reported while the text can still be read, so its line carries "n1". The
  // reference in note keeps the object usable for the look-up that follows.
  fFlow->get_Annotations()->DeleteAnnotation(note.get(), false);
  EXPECT_EQ(fFlow->FindAnnotationByGuid(note->get_Guid()), nullptr);
  // The addition is reported before the text is set.
  EXPECT_EQ(log->Lines, (std::vector<std::string>{"annotation  0", "annotation n1 2"}));
}

TEST_F(ModelWorkFlows, ABackedUpAnnotationNeedsTheBackupServiceOfTheScope) {
  try {
    fFlow->get_Annotations()->AddModelAnnotation(true);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "Context does not contain the object with {728EDCB5-07E5-4E00-A2EE-0EF2BD150A6A} "
              "identifier");
  }
  // The error must leave no annotation behind.
  EXPECT_EQ(fFlow->AnnotationsObject()->GetCount(), 0);
}

// The workflow's scope answers the format settings of the workflow's surroundings, and
// everything else as the workflow answers it.
TEST_F(ModelWorkFlows, TheScopeAnswersTheLocaleSettingsOfTheSurroundings) {
  Ref<testing::TCopyingLocale> locale = Make<testing::TCopyingLocale>();
  // The comma marks these settings, so the check below can tell whether they are the ones that
  // answered.
  locale->Settings.FormatSettings.DecimalSeparator = ',';
  // The flow ends before the scope around it.
  Owned<TQZInterfacesScope> surroundings(
      TQZInterfacesScope::Create(static_cast<IQZLocaleSettings*>(locale.get())));
  // Puts a scope between the owner's and the workflow's. The settings are offered there, so the
  // workflow can get them only from its surroundings.
  InitializeChildScope(fOwnerScope->AsScope(), surroundings->AsScope());
  // Kept as a local and not made by NewFlow: locals are destroyed in reverse order, so the
  // workflow ends before the scope declared above it, while fFlows would keep it until TearDown.
  auto flow = NewOwned<TQZModelWorkFlow>();
  InitializeChildScope(surroundings->AsScope(), flow->GetScope()->AsScope());
  IUnknown* scope = flow->GetScope()->GetUnknownEntry();
  TQZSharedLocaleSettingsRef settings = GetFormatSettings(scope);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->Settings.FormatSettings.DecimalSeparator, ',');
  for (const TGUID& iid : {IQZLocaleSettings::IID, IQZLocaleSettingsInfo::IID,
                           IQZLocaleSettingsInfoEx::IID, IQZLocaleSettingsRef::IID}) {
    Ref<IUnknown> answer;
    EXPECT_EQ(scope->QueryInterface(iid, answer.put_void()), S_OK) << GuidToString(iid);
  }
  Ref<IQZModelWorkFlow> asFlow;
  EXPECT_EQ(scope->QueryInterface(IQZModelWorkFlow::IID, asFlow.put_void()), S_OK);
  // The scope passes this interface on to the workflow object itself, where the locale interfaces
  // above are answered with the settings.
  EXPECT_TRUE(SameInstance(asFlow.get(), static_cast<IQZModelWorkFlow*>(flow.get())));
  // The settings are taken once: the same record on the next request.
  EXPECT_EQ(GetFormatSettings(scope).get(), settings.get());
}

TEST_F(ModelWorkFlows, NodeEventsReachTheirSubscribers) {
  TQZModelNode* a = AddNode(fFlow, "A", kSourceKind);
  auto log = Make<TEventLog>();
  Ref<IQZDelegateConnectionCookie> ports =
      fFlow->get_OnNodePortsChange()->Advise(static_cast<IQZModelNodeNotifyDelegate*>(log.get()));
  int changes = 0;
  fFlow->ChangeHandler = [&](TQZModelWorkFlow* sender) {
    EXPECT_EQ(sender, fFlow);
    ++changes;
  };
  a->PortsChanged();
  EXPECT_EQ(log->Lines, std::vector<std::string>{"node A"});
  // Both events call the same Invoke and leave the same line. Subscribing to the second one only
  // after PortsChanged makes clear which event wrote the first line.
  Ref<IQZDelegateConnectionCookie> changed =
      fFlow->get_OnChangeModelNode()->Advise(static_cast<IQZModelNodeNotifyDelegate*>(log.get()));
  fFlow->NodeChanged(a);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(log->Lines, (std::vector<std::string>{"node A", "node A"}));
  EXPECT_EQ(fFlow->FindModelNodeByGuid(a->Guid()).get(), static_cast<IQZModelNode*>(a));
}

TEST_F(ModelWorkFlows, NodeChangesAndStatusChangesAreReported) {
  TQZModelNode* a = AddNode(fFlow, "A", kSourceKind);
  // Two logs are needed because both events report just the node; in a single log a change and a
  // status assignment would look alike.
  auto changes = Make<TEventLog>();
  auto statuses = Make<TEventLog>();
  Ref<IQZDelegateConnectionCookie> changed = fFlow->get_OnChangeModelNode()->Advise(
      static_cast<IQZModelNodeNotifyDelegate*>(changes.get()));
  Ref<IQZDelegateConnectionCookie> status = fFlow->get_OnNodeStatusChange()->Advise(
      static_cast<IQZModelNodeNotifyDelegate*>(statuses.get()));
  int owner = 0;
  fFlow->ChangeHandler = [&](TQZModelWorkFlow*) { ++owner; };
  // A stored attribute changes: the node collection's item change reaches the workflow.
  a->SetBatchProcModes(TQZProcessingModes{pmTeach});
  EXPECT_EQ(changes->Lines, std::vector<std::string>{"node A"});
  EXPECT_EQ(owner, 1);
  // Every status assignment is reported, also an unchanged one.
  a->SetStatus(mnsActive);
  a->SetStatus(mnsActive);
  EXPECT_EQ(statuses->Lines, (std::vector<std::string>{"node A", "node A"}));
}

TEST_F(ModelWorkFlows, TheAfterHandlerRunsAlsoWhenRestoringFails) {
  // Stands for any subscriber that fails while the restored items are being reported.
  class TFailingSync : public TQZImplements<TQZInterfacedObject, IQZSynchronizeItemsDelegate> {
    QZ_CLASS(TFailingSync, TQZInterfacedObject)

   public:
    void Invoke(TQZItemSyncTypes) override { throw std::runtime_error("sync failed"); }
  };
  auto sink = Make<TFailingSync>();
  Ref<IQZDelegateConnectionCookie> cookie =
      fFlow->get_OnSynchronize()->Advise(static_cast<IQZSynchronizeItemsDelegate*>(sink.get()));
  std::vector<std::string> order;
  fFlow->ConfigLoadedHandler = [&] { order.push_back("before"); };
  fFlow->ConfigLoadedAfterHandler = [&] { order.push_back("after"); };
  // ConfigLoaded is called directly, so no stored bytes are involved. The subscriber's exception
  // reaches the caller with its own type, after the after-handler has run.
  EXPECT_THROW(fFlow->ConfigLoaded(true), std::runtime_error);
  EXPECT_EQ(order, (std::vector<std::string>{"before", "after"}));
}

TEST_F(ModelWorkFlows, FindModelNodeAsksTheFindNodeSubscribersLast) {
  TQZModelNode* a = AddNode(fFlow, "A", kSourceKind);
  TQZModelWorkFlow* other = NewFlow();
  TQZModelNode* foreign = AddNode(other, "F", kSourceKind);
  EXPECT_EQ(fFlow->FindModelNode(static_cast<IQZModelNode*>(a)), a);
  // A node of another workflow is unknown here until a subscriber supplies it, which the same call
  // does below.
  EXPECT_EQ(fFlow->FindModelNode(static_cast<IQZModelNode*>(foreign)), nullptr);
  auto finder = Make<TNodeFinder>();
  finder->Answer = Ref<IQZModelNode>(static_cast<IQZModelNode*>(foreign));
  Ref<IQZDelegateConnectionCookie> cookie =
      fFlow->OnFindModelNode()->Advise(static_cast<IQZFindModelNodeNotifyDelegate*>(finder.get()));
  EXPECT_EQ(fFlow->FindModelNode(static_cast<IQZModelNode*>(foreign)), foreign);
  // A GUID that no node has goes to the owner's callback.
  fFlow->FindNodeCallback = [&](const TGUID& guid) -> TQZWorkFlowNode* {
    // The callback answers for one foreign node and returns null for any other GUID, which means
    // not found.
    return guid == foreign->Guid() ? foreign : nullptr;
  };
  EXPECT_EQ(fFlow->FindNodeByGuid(foreign->Guid()), foreign);
  // Ends the finder's hold on a node of the other workflow before the fixture deletes that
  // workflow.
  finder->Answer = nullptr;
}

TEST_F(ModelWorkFlows, TheDownstreamWalkFollowsServiceLinks) {
  TQZModelNode* a = AddNode(fFlow, "A", kSourceKind);
  TQZModelNode* b = AddNode(fFlow, "B", kPassKind);
  TQZModelNode* c = AddNode(fFlow, "C", kPassKind);
  Link(fFlow, a, b, 0);
  // B orders C through the synchronisation ports only.
  TQZWorkFlowLink* order = fFlow->LinksObject()->AddLink();
  order->SetSourcePort(b->SynchronizationOutputPort());
  order->SetTargetPort(static_cast<IQZWorkFlowMultiInputPort*>(c->SynchronizationInputPort()));
  TQZWorkFlow::TNodeSet downstream;
  fFlow->CollectDownstreamNodes(a, downstream);
  EXPECT_EQ(downstream, (TQZWorkFlow::TNodeSet{b, c}));
  // The ordering link also closes circles: C → A would make one.
  TQZWorkFlowLink* back = fFlow->LinksObject()->AddLink();
  // One side alone is accepted; the circle can be judged only when the second side is set.
  back->SetSourcePort(c->ModelOutputPorts()->ModelPortAt(0));
  try {
    // The path is A to B by data and B to C by order, so C to A closes it. A is of the source kind
    // and has no model input, which leaves its synchronisation input as the only way in.
    back->SetTargetPort(static_cast<IQZWorkFlowMultiInputPort*>(a->SynchronizationInputPort()));
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Circular link between nodes is not possible");
  }
}

TEST_F(ModelWorkFlows, ClearDeletesTheLinksAndNodesButKeepsTheAnnotations) {
  BuildDiamond(fFlow);
  fFlow->ClearWorkFlow();
  EXPECT_EQ(fFlow->ModelLinks()->GetCount(), 0);
  EXPECT_EQ(fFlow->ModelNodes()->GetCount(), 0);
  EXPECT_EQ(fFlow->AnnotationsObject()->GetCount(), 1);
  // The workflow is usable again.
  BuildDiamond(fFlow);
  // The second diamond uses the names A, B and C again, so this also shows that the cleared nodes
  // no longer hold their names.
  EXPECT_EQ(fFlow->ModelLinks()->GetCount(), 3);
}

TEST_F(ModelWorkFlows, TheCopyHelperIsNotBuiltByThePlainWorkflow) {
  try {
    // The argument is a real workflow, so the error comes from the method being abstract at this
    // level and not from a missing argument.
    fFlow->GetModelItemsCopyUtils(static_cast<IQZModelWorkFlow*>(NewFlow()));
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Abstract method calling TQZModelWorkFlow.GetModelItemsCopyUtils");
  }
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// The module as service links see it: the nodes of its workflows (and their service nodes),
// found by their global identifiers.
class TTestUnit : public qz::testing::TTestModelUnit {
  QZ_CLASS(TTestUnit, qz::testing::TTestModelUnit)

 public:
  // Searches the workflows in list order and does not stop at a match, so the last one wins. A
  // loaded copy shares its global identifiers with the workflow it was saved from; pushing the
  // copy last makes it the one that answers. The result is null when no node matches.
  Ref<IQZModelNode> FindAvailableNode(const TGUID& GlobalNodeID) override {
    Ref<IQZModelNode> Node;
    for (TQZModelWorkFlow* flow : WorkFlows)
      for (TQZModelNodes* nodes :
           {flow->ModelNodes(), static_cast<TQZModelNodes*>(flow->ServiceNodesObject())})
        for (int32_t i = 0; i < nodes->GetCount(); ++i)
          if (nodes->ModelNodeAt(i)->GetGlobalNodeID() == GlobalNodeID)
            Node = Ref<IQZModelNode>(static_cast<IQZModelNode*>(nodes->ModelNodeAt(i)));
    return Node;
  }
  // Plain pointers to workflows that the fixture owns. The order matters, as FindAvailableNode
  // prefers later entries.
  std::vector<TQZModelWorkFlow*> WorkFlows;
};

// A coordinator of locks across workflows that grants every lock (a link between the nodes
// of two workflows is locked through it).
class TGrantingCookie : public TQZImplements<TQZInterfacedObject, IQZModelLockCookie> {
  QZ_CLASS(TGrantingCookie, TQZInterfacedObject)

 public:
  Ref<IUnknown> get_Owner() override { return nullptr; }
  Ref<IQZModelWorkFlow> get_LockOwner() override { return nullptr; }
  Ref<IQZModelWorkFlow> GetOwnerChecked(IQZModelWorkFlow* /*WorkFlow*/) override { return nullptr; }
  void ReleaseNode(IQZModelNode* /*Node*/) override {}
};

// Hands out a new cookie on each request and records nothing, so no two locks can ever conflict.
class TGrantingLockHelper
    : public TQZImplements<TQZInterfacedObject, IQZOrmelinServerModelLockHelper> {
  QZ_CLASS(TGrantingLockHelper, TQZInterfacedObject)

 public:
  void LockNodes(const std::vector<Ref<IQZModelNode>>& /*Nodes*/, uint8_t /*Kind*/,
                 Ref<IQZModelLockCookie>& Cookie, IQZModelNode* /*ExtraNode*/) override {
    Cookie = Make<TGrantingCookie>();
  }
  void LockWorkflow(IQZModelWorkFlow* /*WorkFlow*/, uint8_t /*Kind*/,
                    Ref<IQZModelLockCookie>& Cookie) override {
    Cookie = Make<TGrantingCookie>();
  }
  void Unlock(Ref<IQZModelLockCookie>& Cookie) override { Cookie = nullptr; }
};

class ServiceLinks : public ModelWorkFlows {
 protected:
  void SetUp() override {
    ModelWorkFlows::SetUp();
    fUnit = Make<TTestUnit>();
    fUnit->WorkFlows.push_back(fFlow);
    fOwnerScope->Add(static_cast<IQZModelUnit*>(fUnit.get()));
    fLockHelper = Make<TGrantingLockHelper>();
    fOwnerScope->Add(static_cast<IQZOrmelinServerModelLockHelper*>(fLockHelper.get()));
  }
  // The unit holds plain pointers to the workflows that the base TearDown deletes, so the fixture
  // gives up its reference first.
  void TearDown() override {
    fUnit = nullptr;
    ModelWorkFlows::TearDown();
  }
  // A service link from the component port of from to the synchronisation input of to.
  static TQZModelNodeServiceLink* ServiceLink(TQZModelWorkFlow* flow, TQZModelNode* from,
                                              TQZModelNode* to, bool activatable = true) {
    TQZModelNodeServiceLink* link = flow->ServiceLinksObject()->AddServiceLink();
    // Set before the ports, because the check for circles that runs when a side is attached looks
    // at this flag.
    link->SetActivatable(activatable);
    link->SetSourcePort(from->SynchronizationOutputPort());
    link->SetTargetPort(static_cast<IQZWorkFlowMultiInputPort*>(to->SynchronizationInputPort()));
    return link;
  }
  Ref<TTestUnit> fUnit;
  Ref<TGrantingLockHelper> fLockHelper;
};

TEST_F(ServiceLinks, ReportTheBehavioursTheirFlagsGive) {
  // Automatic deletion is in every expected set; each of the two flags adds exactly one behaviour
  // of its own, whatever the other flag is.
  struct TCase {
    const char* Name;
    bool Activatable, CreateOnInitNode;
    TQZModelNodeLinkBehaviors Expected;
  } cases[] = {
      {"new", true, false, {lbAutoDelete, lbActivatable}},
      {"created with its node", true, true, {lbAutoDelete, lbActivatable, lbCreateOnInitNode}},
      {"not ordering", false, true, {lbAutoDelete, lbCreateOnInitNode}},
      {"bare", false, false, {lbAutoDelete}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<IQZModelNodeServiceLink> link = fFlow->get_ServiceLinks()->AddServiceLinkItem();
    link->set_Activatable(c.Activatable);
    link->set_CreateOnInitNode(c.CreateOnInitNode);
    EXPECT_EQ(link->get_Behaviors(), c.Expected);
  }
  Ref<IQZModelNodeLink> plain = fFlow->GetModelLinks()->AddModelNodeLinkItem();
  EXPECT_EQ(plain->get_Behaviors(), (TQZModelNodeLinkBehaviors{lbAutoDelete, lbActivatable}));
}

TEST_F(ServiceLinks, OnlyThoseThatOrderExecutionTakePartInTheCycleCheck) {
  TQZModelNode* a = AddNode(fFlow, "A", kSourceKind);
  TQZModelNode* b = AddNode(fFlow, "B", kPassKind);
  Link(fFlow, a, b, 0);
  // B back to A without ordering is accepted; the walk does not follow it.
  ServiceLink(fFlow, b, a, false);
  TQZWorkFlow::TNodeSet downstream;
  fFlow->CollectDownstreamNodes(b, downstream);
  EXPECT_TRUE(downstream.empty());
  try {
    // A to B already exists as an ordinary link, so an ordering link from B to A closes the
    // circle. The non-ordering link between the same two nodes was accepted just before.
    ServiceLink(fFlow, b, a, true);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Circular link between nodes is not possible");
  }
}

TEST_F(ServiceLinks, NameTheirNodesByGlobalIdentifierAndReachOtherWorkflowsOfTheModule) {
  // The connections list of the module holds the source; the workflow the target.
  TQZModelWorkFlow* connections = NewFlow();
  fUnit->WorkFlows.push_back(connections);
  TQZModelNode* source = AddNode(connections, "Connection", kSourceKind);
  // Makes the global identifier differ from the node's own GUID. Without this the two checks on
  // SourceNodeGuid below could not tell which one the link names.
  source->SetGlobalNodeID(Guid("{6F1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}"));
  TQZModelNode* target = AddNode(fFlow, "User", kPassKind);
  TQZModelNodeServiceLink* link = ServiceLink(fFlow, source, target, false);
  link->SetCreateOnInitNode(true);
  EXPECT_EQ(link->SourceNodeGuid(), source->GetGlobalNodeID());
  EXPECT_NE(link->SourceNodeGuid(), source->Guid());
  // The state of the source's workflow before any load. It is compared again at the end, to show
  // that attaching loaded links to its node changes nothing that it stores.
  const std::string keptConnections = Save(connections, false);
  for (const auto& form : testing::kStoredForms) {
    SCOPED_TRACE(form.Name);
    const std::string first = Save(fFlow, form.Binary);
    if (!form.Binary) {
      EXPECT_NE(first.find("<ServiceLinks>"), std::string::npos) << first;
      EXPECT_NE(first.find("Activatable=\"false\""), std::string::npos) << first;
      EXPECT_NE(first.find("CreateOnInitNode=\"true\""), std::string::npos) << first;
    }
    TQZModelWorkFlow* loaded = NewFlow();
    // The copy must be in the module before the load, since the links find their nodes through the
    // module, and it must be last so that its "User" node is preferred to the one in fFlow.
    fUnit->WorkFlows.push_back(loaded);
    EXPECT_EQ(QueuedMessages([&] { LoadInto(loaded, first, form.Binary); }),
              std::vector<std::string>{});
    ASSERT_EQ(loaded->ServiceLinksObject()->GetCount(), 1);
    TQZModelNodeServiceLink* back = loaded->ServiceLinksObject()->ServiceLinkObjectAt(0);
    EXPECT_FALSE(back->GetActivatable());
    EXPECT_TRUE(back->GetCreateOnInitNode());
    // Both sides attached: the source in the connections list, the target here.
    ASSERT_NE(back->SourcePort(), nullptr);
    EXPECT_EQ(GetPortNode(back->SourcePort().get()), source);
    ASSERT_NE(back->TargetPort(), nullptr);
    EXPECT_EQ(GetPortNode(back->TargetPort().get()), Node(loaded, "User"));
    EXPECT_EQ(Save(loaded, form.Binary), first);
    // Takes the copy out again, so the next form starts with the same two workflows in the module.
    fUnit->WorkFlows.pop_back();
  }
  EXPECT_EQ(Save(connections, false), keptConnections);
}

TEST_F(ServiceLinks, AServiceLinkWhoseNodeTheModuleLacksIsDeletedInTheFinalPass) {
  TQZModelWorkFlow* connections = NewFlow();
  fUnit->WorkFlows.push_back(connections);
  TQZModelNode* source = AddNode(connections, "Connection", kSourceKind);
  TQZModelNode* b = AddNode(fFlow, "B", kPassKind);
  ServiceLink(fFlow, source, b);
  const std::string bytes = Save(fFlow, false);
  // The module the copy is loaded into has no such connection.
  TQZModelWorkFlow* loaded = NewFlow();
  // Replaces the whole list, so the module no longer knows the workflow that holds the source
  // node.
  fUnit->WorkFlows = {loaded};
  // The message names only the input side: the source node was not found, so there is nothing to
  // quote for it.
  EXPECT_EQ(QueuedMessages([&] { LoadInto(loaded, bytes, false); }),
            std::vector<std::string>{"Failed to restore link to the input of \"B\" node"});
  EXPECT_EQ(loaded->ServiceLinksObject()->GetCount(), 0);
}

TEST_F(ServiceLinks, InsideACopyTheyAttachToTheCopiedNodes) {
  TQZModelNode* a = AddNode(fFlow, "A", kSourceKind);
  TQZModelNode* b = AddNode(fFlow, "B", kPassKind);
  ServiceLink(fFlow, a, b);
  const std::string bytes = Save(fFlow, false);
  // The copies of A and B, made elsewhere in the module with identifiers of their own.
  TQZModelWorkFlow* copies = NewFlow();
  fUnit->WorkFlows.push_back(copies);
  TQZModelNode* a2 = AddNode(copies, "A2", kSourceKind);
  TQZModelNode* b2 = AddNode(copies, "B2", kPassKind);
  // The mappings tie the global identifiers of A and B to those of A2 and B2. The load has to
  // translate with them, as the stored bytes still name A and B.
  auto clone = Make<testing::TCloneContext>(a->GetGlobalNodeID());
  clone->AddMapping(a->GetGlobalNodeID(), a2->GetGlobalNodeID());
  clone->AddMapping(b->GetGlobalNodeID(), b2->GetGlobalNodeID());
  TQZModelWorkFlow* loaded = NewFlow();
  fUnit->WorkFlows.push_back(loaded);
  {
    Ref<IUnknown> value = clone.As<IUnknown>();
    // The context value is set for this block only, so just this one load counts as part of a
    // copy.
    TQZContextValueGuard guard(IQZCloneComponentInitializeContext::IID, value.get());
    LoadInto(loaded, bytes, false);
  }
  ASSERT_EQ(loaded->ServiceLinksObject()->GetCount(), 1);
  TQZWorkFlowLink* link = loaded->ServiceLinksObject()->LinkAt(0);
  // The loaded workflow has an A and a B of its own, and fFlow has them too, yet the link goes to
  // the mapped nodes in the other workflow.
  EXPECT_EQ(GetPortNode(link->SourcePort().get()), a2);
  EXPECT_EQ(GetPortNode(link->TargetPort().get()), b2);
  EXPECT_EQ(link->SourceNodeGuid(), a2->GetGlobalNodeID());
}

TEST_F(ServiceLinks, WithoutAModuleTheScopesErrorIsRaised) {
  // Created directly and not by NewFlow, so its scope has no parent that could supply the module.
  // It still goes into fFlows to be deleted with the rest.
  TQZModelWorkFlow* lonely = New<TQZModelWorkFlow>();
  fFlows.emplace_back(lonely);
  TQZModelNodeServiceLink* link = lonely->ServiceLinksObject()->AddServiceLink();
  try {
    link->FindNodeByGuid(Guid("{6F1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}"));
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Context does not contain the object with " +
                               GuidToString(IQZModelUnit::IID) + " identifier");
  }
}

TEST_F(ServiceLinks, ServiceNodesAreStoredOnlyWhenThereAreAny) {
  // The vendor map of this fixture has no variables kind, so the save makes no variables node and
  // the workflow really has no service node here.
  std::string bare = Save(fFlow, false);
  EXPECT_EQ(bare.find("ServiceNodes"), std::string::npos) << bare;
  EXPECT_NE(bare.find("<ServiceLinks"), std::string::npos) << bare;
  EXPECT_LT(bare.find("<ServiceLinks"), bare.find("<Annotations")) << bare;
  TQZModelNode* a = AddNode(fFlow, "A", kSourceKind);
  // AddNode works on the ordinary nodes, so the same steps are done by hand on the service
  // collection.
  TQZModelNode* service = fFlow->ServiceNodesObject()->AddModelNode();
  service->SetName("VariablesNode");
  service->Initialize(fVendors->Vendors.at(kPassKind).get());
  service->SetVendorGuid(kPassKind);
  service->SetGlobalNodeID(service->Guid());
  ServiceLink(fFlow, service, a);
  EXPECT_EQ(fFlow->get_ServiceNodeCount(), 1);
  // The three look-ups of the workflow, by name, by GUID and by interface, also search the service
  // nodes, although these are kept in a collection of their own.
  EXPECT_EQ(fFlow->FindNodeByName("VariablesNode"), service);
  EXPECT_EQ(fFlow->FindNodeByGuid(service->Guid()), service);
  EXPECT_EQ(fFlow->FindModelNode(static_cast<IQZModelNode*>(service)), service);
  for (const auto& form : testing::kStoredForms) {
    SCOPED_TRACE(form.Name);
    const std::string first = Save(fFlow, form.Binary);
    if (!form.Binary) {
      EXPECT_NE(first.find("<ServiceNodes>"), std::string::npos) << first;
      EXPECT_LT(first.find("<Links"), first.find("<ServiceNodes>")) << first;
      EXPECT_LT(first.find("<ServiceNodes>"), first.find("<ServiceLinks")) << first;
    }
    TQZModelWorkFlow* loaded = NewFlow();
    fUnit->WorkFlows.push_back(loaded);
    EXPECT_EQ(QueuedMessages([&] { LoadInto(loaded, first, form.Binary); }),
              std::vector<std::string>{});
    ASSERT_EQ(loaded->get_ServiceNodeCount(), 1);
    TQZModelNode* loadedService = loaded->ServiceNodesObject()->ModelNodeAt(0);
    EXPECT_EQ(loadedService->Status(), mnsInactive);
    ASSERT_EQ(loaded->ServiceLinksObject()->GetCount(), 1);
    EXPECT_EQ(GetPortNode(loaded->ServiceLinksObject()->LinkAt(0)->SourcePort().get()),
              loadedService);
    EXPECT_EQ(Save(loaded, form.Binary), first);
    // Clear takes the links and the nodes; the service nodes stay.
    loaded->ClearWorkFlow();
    // The service link goes although its source node stays: clearing removes the links whatever
    // kind of node they start from.
    EXPECT_EQ(loaded->ServiceLinksObject()->GetCount(), 0);
    EXPECT_EQ(loaded->ModelNodes()->GetCount(), 0);
    EXPECT_EQ(loaded->get_ServiceNodeCount(), 1);
    fUnit->WorkFlows.pop_back();
  }
}

}  // namespace
}  // namespace qz

#include "config/config_backup.h"

namespace qz {
namespace {

// What the node backup managers were handed, in order.
std::vector<std::string> gNodeBackups;

// The kind is a template argument, so each interface identifier gives a distinct class, as the
// service registers classes and not objects. A reference argument has to name an object with
// static storage duration.
template <const TGUID& Kind>
class TNodeBackupManager : public TQZCustomBackupManager {
  QZ_CLASS(TNodeBackupManager, TQZCustomBackupManager)

 public:
  bool InitializeBackup(IQZConfigPersistEx* instance, std::string_view caption) override {
    // A backup that the base class refuses leaves no entry in the log.
    if (!TQZCustomBackupManager::InitializeBackup(instance, caption)) return false;
    // The query gives null for an instance that is not a node, such as a link; the entry then
    // shows "?" in place of a name.
    Ref<IQZModelNode> node = Ref<IQZConfigPersistEx>(instance).As<IQZModelNode>();
    gNodeBackups.push_back(std::string(Kind == IQZAddNodeBackupManager::IID ? "add " : "delete ") +
                           (node ? node->get_DisplayName() : "?"));
    return true;
  }
  // These managers only record. The tests count the undo points and read the log, and none of them
  // rolls a point back.
  Ref<IQZConfigBackupManager> RollBack() override { return {}; }
};

class ModelNodeCollections : public ModelWorkFlows {
 protected:
  void SetUp() override {
    ModelWorkFlows::SetUp();
    // The log is a global and outlives a test, so entries of the previous test have to be removed
    // here.
    gNodeBackups.clear();
    fService = Make<TQZConfigBackupService>();
    fService->RegisterManagerClass(
        IQZAddNodeBackupManager::IID,
        TQZBackupManagerClass::Of<TNodeBackupManager<IQZAddNodeBackupManager::IID>>());
    fService->RegisterManagerClass(
        IQZDeleteNodeBackupManager::IID,
        TQZBackupManagerClass::Of<TNodeBackupManager<IQZDeleteNodeBackupManager::IID>>());
  }
  void TearDown() override {
    fService = nullptr;
    ModelWorkFlows::TearDown();
  }
  // Separate from SetUp, so that a test can first check what a backed-up change does while the
  // scope has no backup service.
  void OfferBackups() { fOwnerScope->Add(static_cast<IQZConfigBackupService*>(fService.get())); }
  IQZModelComponentVendor* Kind(const TGUID& kind) { return fVendors->Vendors.at(kind).get(); }

  Ref<TQZConfigBackupService> fService;
};

TEST_F(ModelNodeCollections, TheWorkflowHandsOutItsNodesAsModelNodes) {
  Ref<IQZModelNodes> nodes = fFlow->GetModelNodes();
  ASSERT_NE(nodes, nullptr);
  EXPECT_EQ(nodes->GetModelWorkFlow().get(), static_cast<IQZModelWorkFlow*>(fFlow));
  Ref<IQZModelNode> fresh = nodes->AddModelNodeItem();
  EXPECT_EQ(fresh->get_Status(), mnsNotInitialized);
  Ref<IQZModelNode> made = nodes->AddModelNodeOf(Kind(kPassKind), false);
  EXPECT_EQ(made->get_Status(), mnsInactive);
  // Index 1, because the uninitialised node added before it has index 0.
  EXPECT_EQ(nodes->ModelNodeItemAt(1), made);
  auto* object = dynamic_cast<TQZModelNode*>(made.get());
  object->SetName("Pass");
  EXPECT_EQ(nodes->FindModelNodeByName("Pass"), made);
  EXPECT_EQ(nodes->FindModelNodeByGuid(object->Guid()), made);
  // Two look-ups with different contracts: the Find form returns null for a missing name, while
  // ModelNodeByName just below throws.
  EXPECT_EQ(nodes->FindModelNodeByName("Absent"), nullptr);
  try {
    nodes->ModelNodeByName("Absent");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Node with \"Absent\" name not found");
  }
  try {
    nodes->AddModelNodeOf(nullptr, false);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "Vendor parameter of TQZModelNode.Initialize method must be initialized");
  }
  EXPECT_EQ(fFlow->ModelNodes()->GetCount(), 2);  // the refused node is gone again
  nodes->DeleteModelNode(fresh.get());
  EXPECT_EQ(fFlow->ModelNodes()->GetCount(), 1);
  EXPECT_EQ(fFlow->get_ServiceNodes()->get_Count(), 0);
}

TEST_F(ModelNodeCollections, MakeNamesUniqueKeepsOneNodeOfEachNameAndRenamesTheOthers) {
  Ref<IQZModelNodes> nodes = fFlow->GetModelNodes();
  std::vector<TQZModelNode*> made;
  TQZModelNodes* list = fFlow->ModelNodes();
  // Names may repeat only inside an update bracket: its end would refuse them, so the names
  // are made unique before it closes.
  list->BeginUpdate();
  // "A" occurs three times and "B" twice. "A2" is there as a trap: it is an obvious new name for a
  // second "A", but it is already taken.
  for (const char* name : {"A", "B", "A", "", "A", "B", "A2", ""}) {
    TQZModelNode* node = list->AddModelNode();
    node->SetGuidAndName(NewRandomGuid(), name);  // equal names, distinct GUIDs
    made.push_back(node);
  }
  nodes->MakeNamesUnique();
  list->EndUpdate();
  std::vector<std::string> names;
  std::set<std::string> distinct;
  for (TQZModelNode* node : made) {
    names.push_back(node->Name());
    if (!node->Name().empty()) distinct.insert(node->Name());
  }
  // Empty names stay; every other name is held once; a name that was unique stays.
  EXPECT_EQ(names[3], "");
  EXPECT_EQ(names[7], "");
  EXPECT_EQ(names[6], "A2");
  // Eight nodes less two without a name leaves six, so six distinct names mean that no clash is
  // left. Two of the three "A" nodes and one of the two "B" nodes had to be renamed; which of them
  // keeps its name is not fixed by the test.
  EXPECT_EQ(distinct.size(), 6u);
  EXPECT_EQ(std::count(names.begin(), names.end(), "A"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "B"), 1);
}

TEST_F(ModelNodeCollections, AddedAndDisposedNodesAndCompletedLinksAreReported) {
  auto created = Make<TItemEvents>();
  auto deleted = Make<TItemEvents>();
  auto connected = Make<TItemEvents>();
  Ref<IQZDelegateConnectionCookie> c1 = fFlow->get_OnCreateModelNode()->Advise(
      static_cast<IQZModelNodeNotifyDelegate*>(created.get()));
  Ref<IQZDelegateConnectionCookie> c2 = fFlow->get_OnDeleteModelNode()->Advise(
      static_cast<IQZModelNodeNotifyDelegate*>(deleted.get()));
  Ref<IQZDelegateConnectionCookie> c3 = fFlow->get_OnConnectModelNodeLink()->Advise(
      static_cast<IQZModelNodeLinkNotifyDelegate*>(connected.get()));
  TQZModelNode* a = AddNode(fFlow, "A", kSourceKind);
  TQZModelNode* b = AddNode(fFlow, "B", kPassKind);
  TQZModelNode* c = AddNode(fFlow, "C", kPassKind);
  EXPECT_EQ(created->Nodes, (std::vector<IQZModelNode*>{a, b, c}));
  EXPECT_TRUE(deleted->Nodes.empty());

  // A checked change reports the link once, when it sets the second side, whichever it is.
  TQZWorkFlowLink* ab = fFlow->LinksObject()->AddLink();
  ab->SetSourcePort(a->ModelOutputPorts()->ModelPortAt(0));
  // A link with one side is not reported yet.
  EXPECT_TRUE(connected->Links.empty());
  ab->SetTargetPort(b->ModelInputPorts()->ModelPortAt(0));
  // Built target first, to show that the report depends on the link being complete and not on
  // which side comes last.
  TQZWorkFlowLink* bc = fFlow->LinksObject()->AddLink();
  bc->SetTargetPort(c->ModelInputPorts()->ModelPortAt(0));
  bc->SetSourcePort(b->ModelOutputPorts()->ModelPortAt(0));
  ASSERT_EQ(connected->Links.size(), 2u);
  EXPECT_EQ(connected->Links[0], QueryItemInterface<IQZModelNodeLink>(ab).get());
  EXPECT_EQ(connected->Links[1], QueryItemInterface<IQZModelNodeLink>(bc).get());
  // Moving a side of a complete link, a refused side and a side set without checks are not
  // connections.
  bc->SetSourcePort(a->ModelOutputPorts()->ModelPortAt(0));
  TQZWorkFlowLink* ca = fFlow->LinksObject()->AddLink();
  // A is of the source kind and has no inputs, so the condition gives null and the link stays
  // without a target.
  ca->SetTargetPort(a->ModelInputPorts()->GetCount() > 0 ? a->ModelInputPorts()->ModelPortAt(0)
                                                         : nullptr);
  TQZWorkFlowLink* cb = fFlow->LinksObject()->AddLink();
  cb->SetSourcePort(c->ModelOutputPorts()->ModelPortAt(0));
  bool failed = false;
  // The refusal comes back in the last argument and not as an exception. The link ab still holds
  // the only input of b.
  cb->SetTargetPortEx(b->ModelInputPorts()->ModelPortAt(0), true, false, failed);
  EXPECT_TRUE(failed);  // b's single input is taken
  TQZWorkFlowLink* quiet = fFlow->LinksObject()->AddLink();
  quiet->SetSourcePortEx(c->ModelOutputPorts()->ModelPortAt(0), false, true, failed);
  EXPECT_EQ(connected->Links.size(), 2u);

  // Deleting a node reports it as it begins to dispose.
  fFlow->GetModelNodes()->DeleteModelNode(c);
  // The pointer is compared and not dereferenced, since the node has been deleted by now.
  EXPECT_EQ(deleted->Nodes, (std::vector<IQZModelNode*>{c}));
}

TEST_F(ModelNodeCollections, TheEndOfTheOutermostBracketRefusesTwoNodesOfOneName) {
  TQZModelNodes* list = fFlow->ModelNodes();
  auto addNamed = [&](std::string_view name, std::string_view caption) {
    TQZModelNode* node = list->AddModelNode();
    node->SetGuidAndName(NewRandomGuid(), name);
    node->SetDisplayName(caption);
    return node;
  };
  struct Bracket {
    const char* what;
    std::function<void()> open, close;
  };
  // The two kinds of bracket are counted separately, and the same clash is tried in each, so both
  // ends must run the check.
  const std::vector<Bracket> brackets = {
      {"update", [&] { list->BeginUpdate(); }, [&] { list->EndUpdate(); }},
      {"change", [&] { list->BeginChange(); }, [&] { list->EndChange(true); }},
  };
  for (const Bracket& bracket : brackets) {
    SCOPED_TRACE(bracket.what);
    bracket.open();
    bracket.open();
    TQZModelNode* first = addNamed("Same", "First");
    addNamed("", "unnamed 1");
    addNamed("", "unnamed 2");  // empty names never clash
    // Differs from "Same" only in case and still clashes, so names are compared without regard to
    // case. The message quotes the spelling of the second node.
    TQZModelNode* second = addNamed("SAME", "Second");
    bracket.close();  // an inner end checks nothing
    try {
      bracket.close();
      // The second close takes the count from 1 to 0 and is the one that has to throw.
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "\"First\" and \"Second\" items have the same \"SAME\" names");
    }
    // The bracket is closed all the same.
    EXPECT_EQ(list->UpdateCount(), 0);
    EXPECT_EQ(list->ChangeCount(), 0);
    // Removes the clash from the list, so that the end of a later bracket cannot meet it again
    // while the nodes are deleted.
    second->SetName("Other");
    first->SetName("Unique");
    while (list->GetCount() > 0) list->Delete(0);
  }
  // Unique names close the bracket quietly.
  list->BeginUpdate();
  addNamed("One", "One");
  addNamed("Two", "Two");
  EXPECT_NO_THROW(list->EndUpdate());
}

TEST_F(ModelNodeCollections, TheCallbackOfAnAdditionSeesTheNodeInsideTheBracket) {
  Ref<IQZModelNodes> nodes = fFlow->GetModelNodes();
  auto sink = Make<TItemEvents>();
  // Starts at -1, which the counter cannot give, so a callback that never ran is told apart from
  // one that ran outside a bracket.
  int32_t updateCount = -1;
  Ref<IQZModelNode> node =
      fFlow->ModelNodes()->AddModelNodeEx(Kind(kPassKind), false, [&](IQZModelNode* added) {
        updateCount = fFlow->ModelNodes()->UpdateCount();
        EXPECT_EQ(added->get_Status(), mnsInactive);  // initialised first
      });
  // The addition opens the bracket by itself: the test has opened none, yet the callback sees a
  // count of 1.
  EXPECT_EQ(updateCount, 1);
  ASSERT_NE(node, nullptr);
  // Through the interface, with a delegate; a failing callback takes the node away again.
  Ref<IQZModelNode> second = nodes->AddModelNodeWithCallback(
      Kind(kSourceKind), false, static_cast<IQZModelNodeNotifyDelegate*>(sink.get()));
  EXPECT_EQ(sink->Nodes, (std::vector<IQZModelNode*>{second.get()}));
  sink->Raise = true;
  EXPECT_THROW(nodes->AddModelNodeWithCallback(
                   Kind(kSourceKind), false, static_cast<IQZModelNodeNotifyDelegate*>(sink.get())),
               std::exception);
  // The first and the second node remain; the one whose callback threw is gone.
  EXPECT_EQ(fFlow->ModelNodes()->GetCount(), 2);
  // A null delegate is accepted and means an addition without a callback.
  EXPECT_NE(nodes->AddModelNodeWithCallback(Kind(kSourceKind), false, nullptr), nullptr);
}

TEST_F(ModelNodeCollections, LinksKnowTheirModelWorkflowAndRecordBackedUpChanges) {
  TQZModelNode* a = AddNode(fFlow, "A", kSourceKind);
  TQZModelNode* b = AddNode(fFlow, "B", kPassKind);
  Ref<IQZModelNodeLinks> links = fFlow->GetModelLinks();
  EXPECT_EQ(links->GetModelWorkFlow().get(), static_cast<IQZModelWorkFlow*>(fFlow));
  // Without the session's backup service a backed-up addition adds nothing.
  Ref<IQZBackupPointCookie> cookie;
  EXPECT_THROW(links->AddModelNodeLinkBackup(cookie), Exception);
  EXPECT_EQ(fFlow->LinksObject()->GetCount(), 0);
  // The fixture registers managers for nodes only, so a test that backs up links has to register
  // these two itself.
  fService->RegisterManagerClass(
      IQZAddLinkBackupManager::IID,
      TQZBackupManagerClass::Of<TNodeBackupManager<IQZAddLinkBackupManager::IID>>());
  fService->RegisterManagerClass(
      IQZDeleteLinkBackupManager::IID,
      TQZBackupManagerClass::Of<TNodeBackupManager<IQZDeleteLinkBackupManager::IID>>());
  OfferBackups();
  Ref<IQZModelNodeLink> link = links->AddModelNodeLinkBackup(cookie);
  ASSERT_NE(cookie, nullptr);
  EXPECT_EQ(link->GetModelWorkFlow().get(), static_cast<IQZModelWorkFlow*>(fFlow));
  link->set_SourcePort(a->ModelOutputPorts()->ModelPortAt(0));
  link->set_TargetPort(b->ModelInputPorts()->ModelPortAt(0));
  // The point stays open behind the cookie while both ports are set and is closed here. The
  // addition and the two port changes therefore count as one undo point.
  fService->UpdateBackupPoint(cookie, false, "");
  EXPECT_EQ(fService->get_UndoPointsCount(), 1);
  // The output port's link array takes model links.
  Ref<IQZModelNodeLinkArray> out = a->ModelOutputPorts()->ModelPortAt(0)->GetModelOutputLinks();
  ASSERT_EQ(out->get_Count(), 1);
  EXPECT_FALSE(out->DeleteModelNodeLink(nullptr));
  links->DeleteModelNodeLinkBackup(link.get(), true);
  EXPECT_EQ(fService->get_UndoPointsCount(), 2);
  EXPECT_EQ(fFlow->LinksObject()->GetCount(), 0);
  // The array was fetched before the deletion and follows it; it is no snapshot.
  EXPECT_EQ(out->get_Count(), 0);
}

TEST_F(ModelNodeCollections, TheControllerReferenceSteersTheNodesServiceLinks) {
  TQZModelNode* a = AddNode(fFlow, "A", kSourceKind);
  TQZModelNode* b = AddNode(fFlow, "B", kPassKind);
  Ref<IQZModelComponentControllerReference> ref = b->GetControllerReference();
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref, b->GetControllerReference());  // one live reference is shared
  // A controller port is built over that same reference.
  IQZModelComponentControllerReference* seen = nullptr;
  Ref<IUnknown> made = b->CreateControllerPort([&](IQZModelComponentControllerReference* r) {
    seen = r;
    return Ref<IUnknown>(static_cast<IUnknown*>(r));
  });
  EXPECT_EQ(seen, ref.get());
  EXPECT_TRUE(made);
  // An empty function makes no port and gives an empty result, without an error.
  EXPECT_FALSE(b->CreateControllerPort({}));
  const std::string port(kSynchronizationInputPortName);
  EXPECT_FALSE(ref->IsServiceInputPortLinked(port));
  EXPECT_FALSE(ref->IsDependentNodeLinked());  // the kind is no dependent one
  // Creates a service link from the component output of A to the named service input of B, in the
  // workflow's own collection of service links.
  ref->ConnectComponentOutputPort(a, port, true);
  EXPECT_TRUE(ref->IsServiceInputPortLinked(port));
  ASSERT_EQ(fFlow->ServiceLinksObject()->GetCount(), 1);
  TQZWorkFlowLink* link = fFlow->ServiceLinksObject()->ModelLinkAt(0);
  EXPECT_EQ(link->SourcePort().get(),
            QueryItemInterface<IQZWorkFlowOutputPort>(
                a->ServiceOutputPorts()->FindItemByNameInternal(kComponentOutputPortName))
                .get());
  ref->ConnectComponentOutputPort(a, "NoSuchPort", false);  // no such port: nothing
  EXPECT_EQ(fFlow->ServiceLinksObject()->GetCount(), 1);
  // Deletes the link object itself and not just its attachment, as the count of 0 shows.
  ref->DeleteServiceLinkOfPort(port);
  EXPECT_FALSE(ref->IsServiceInputPortLinked(port));
  EXPECT_EQ(fFlow->ServiceLinksObject()->GetCount(), 0);
  // Once the node is gone the reference does nothing.
  fFlow->GetModelNodes()->DeleteModelNode(b);
  // The reference is held by the test and outlives the node. Its queries then answer false and its
  // commands return without adding a link.
  EXPECT_FALSE(ref->IsServiceInputPortLinked(port));
  ref->ConnectComponentOutputPort(a, port, false);
  ref->ReconnectDependentNode(false);
  EXPECT_EQ(fFlow->ServiceLinksObject()->GetCount(), 0);
}

TEST_F(ModelNodeCollections, BackedUpAdditionsAndDeletionsRecordOnePointEach) {
  Ref<IQZModelNodes> nodes = fFlow->GetModelNodes();
  // Without the session's backup service nothing is added.
  try {
    nodes->AddModelNodeOf(Kind(kPassKind), true);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "Context does not contain the object with {728EDCB5-07E5-4E00-A2EE-0EF2BD150A6A} "
              "identifier");
  }
  EXPECT_EQ(fFlow->ModelNodes()->GetCount(), 0);
  OfferBackups();
  Ref<IQZModelNode> node = nodes->AddModelNodeOf(Kind(kPassKind), true);
  Ref<IQZBackupPointCookie> cookie;
  // This variant hands its point to the caller. The cookie is given up before the count is read,
  // so that the point is finished: one for the first node and one for this.
  Ref<IQZModelNode> second = nodes->AddModelNodeBackupEx(Kind(kSourceKind), cookie);
  EXPECT_NE(cookie, nullptr);
  cookie = nullptr;
  EXPECT_EQ(fService->get_UndoPointsCount(), 2);
  nodes->DeleteModelNodeBackup(second.get(), true);
  EXPECT_EQ(fService->get_UndoPointsCount(), 3);
  EXPECT_EQ(fFlow->ModelNodes()->GetCount(), 1);
  // A node of another workflow is refused before any point is recorded.
  TQZModelWorkFlow* other = NewFlow();
  Ref<IQZModelNode> foreign = other->GetModelNodes()->AddModelNodeOf(Kind(kPassKind), false);
  try {
    nodes->DeleteModelNodeBackup(foreign.get(), true);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "The processed item does not belong to the specified list");
  }
  // Still 3: the membership check comes before the point is opened, so a refused deletion leaves
  // no empty undo step.
  EXPECT_EQ(fService->get_UndoPointsCount(), 3);
  ASSERT_FALSE(gNodeBackups.empty());
  // rfind with position 0 can match only at the start of the string, so this is a test for the
  // prefix.
  EXPECT_EQ(gNodeBackups.front().rfind("add ", 0), 0u);
  EXPECT_EQ(gNodeBackups.back().rfind("delete ", 0), 0u);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// A workflow of a kind that keeps no variables (the visualisers, say).
class TWorkFlowWithoutVariables : public TQZModelWorkFlow {
  QZ_CLASS(TWorkFlowWithoutVariables, TQZModelWorkFlow)

 public:
  using TQZModelWorkFlow::TQZModelWorkFlow;
  bool CanCreateVariablesNode() const override { return false; }
};

class VariablesNodes : public ModelWorkFlows {
 protected:
  void SetUp() override {
    ModelWorkFlows::SetUp();
    // The variables kind reaches its engine vendor and output definitions through the root.
    fRoot->Serve(ModelComponentVendors());
    fRoot->Serve(ModelComponentEngineVendors());
    fRoot->Serve(ModelOutputSocketDefVendors());
    Ref<IQZModelComponentVendor> vendor;
    // Takes the real vendor from the common locator and files it in the test's map, because the
    // workflows of this fixture look their kinds up there.
    ModelComponentVendorsLocator()->GetObject(IQZModelVariablesComponentVendor::IID, vendor);
    fVendors->Vendors[IQZModelVariablesComponentVendor::IID] = vendor;
  }
};

TEST_F(VariablesNodes, TheWorkflowMakesItsVariablesNodeOnceOnFirstUse) {
  // VariablesNode() only reports the node and gives null when there is none yet;
  // get_VariablesNode() makes it on first use. The tests use the first one to look without causing
  // a creation.
  EXPECT_EQ(fFlow->VariablesNode(), nullptr);
  Ref<IQZModelNode> node = fFlow->get_VariablesNode();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(fFlow->get_VariablesNode(), node);
  EXPECT_EQ(fFlow->get_ServiceNodeCount(), 1);
  TQZModelNode* object = fFlow->VariablesNode();
  EXPECT_EQ(object->Name(), "VariablesNode");
  EXPECT_EQ(object->GetVisibility(), mvInternal);
  EXPECT_EQ(object->Status(), mnsInactive);
  Ref<IQZEditableVariables> variables = fFlow->get_UserVariables();
  ASSERT_NE(variables, nullptr);
  EXPECT_EQ(fFlow->get_UserVariables(), variables);
  // The ordinary nodes do not see it.
  EXPECT_EQ(fFlow->ModelNodes()->GetCount(), 0);
}

TEST_F(VariablesNodes, ASavedVariablesNodeIsTheOneALoadedWorkflowUses) {
  BuildDiamond(fFlow);
  for (const auto& form : testing::kStoredForms) {
    SCOPED_TRACE(form.Name);
    // Saving makes the node, so the stored form holds it.
    const std::string first = Save(fFlow, form.Binary);
    // Still 1 on the second pass: a later save uses the node that the first one made.
    EXPECT_EQ(fFlow->get_ServiceNodeCount(), 1);
    if (!form.Binary) {
      EXPECT_NE(first.find("Name=\"VariablesNode\""), std::string::npos) << first;
    }
    TQZModelWorkFlow* loaded = nullptr;
    EXPECT_EQ(QueuedMessages([&] { loaded = Load(first, form.Binary); }),
              std::vector<std::string>{});
    // Asking for the count can itself make the variables node. A count of 1 therefore shows that
    // the loaded node was recognised and no second one was added beside it.
    EXPECT_EQ(loaded->get_ServiceNodeCount(), 1);
    ASSERT_NE(loaded->VariablesNode(), nullptr);
    EXPECT_EQ(loaded->VariablesNode()->Status(), mnsInactive);
    EXPECT_EQ(Save(loaded, form.Binary), first);
  }
}

// Holds the first look-up of the variables kind until a second one comes (or a while has
// passed), so that two first callers which would both make a node are inside at once.
class TGatedVendors : public testing::TTestComponentVendors {
  QZ_CLASS(TGatedVendors, testing::TTestComponentVendors)

 public:
  using TTestComponentVendors::FindObject;
  // The first caller counts itself and waits; a second one raises the count to 2, wakes it, and
  // both go on together. Waiting releases the lock, so the second can get in. If the workflow lets
  // only one caller through at a time, no second look-up comes and the 300 ms limit frees the
  // first.
  bool FindObject(const TGUID& guid, Ref<IQZModelComponentVendor>& vendor) override {
    if (guid == IQZModelVariablesComponentVendor::IID) {
      std::unique_lock lock(fLock);
      ++fLookUps;
      fArrived.notify_all();
      fArrived.wait_for(lock, std::chrono::milliseconds(300), [&] { return fLookUps >= 2; });
    }
    // The lock ended with the block above, so the real look-up runs without it and the two callers
    // can overlap there.
    return TTestComponentVendors::FindObject(guid, vendor);
  }

 private:
  std::mutex fLock;
  std::condition_variable fArrived;
  int fLookUps = 0;
};

TEST_F(VariablesNodes, TwoFirstCallersOnTwoThreadsShareOneVariablesNode) {
  using TCall = std::function<void(TQZModelWorkFlow*)>;
  const TCall variablesNode = [](TQZModelWorkFlow* flow) { flow->get_VariablesNode(); };
  const TCall userVariables = [](TQZModelWorkFlow* flow) { flow->get_UserVariables(); };
  // The second case uses the count because this call too makes the node on first use.
  const TCall serviceNodeCount = [](TQZModelWorkFlow* flow) { flow->get_ServiceNodeCount(); };
  const struct {
    const char* Name;
    TCall First, Second;
  } cases[] = {{"both get_VariablesNode", variablesNode, variablesNode},
               {"get_UserVariables and get_ServiceNodeCount", userVariables, serviceNodeCount}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new gate for each case, since its counter must start at 0; an old one would already be
    // past 2 and hold nobody.
    auto gate = Make<TGatedVendors>();
    gate->Vendors = fVendors->Vendors;
    TQZModelWorkFlow* flow = NewFlow();
    // Added to the scope of this one workflow, so the other workflows keep using the fixture's
    // map.
    flow->GetScope()->Add(static_cast<IQZModelComponentVendorsLocator*>(gate.get()));
    std::atomic<TQZModelNode*> seen[2] = {nullptr, nullptr};
    std::string errors[2];
    // Catches errors inside the thread, because an exception that leaves a std::thread function
    // ends the program. Each thread writes only to its own slot.
    auto run = [&](const TCall& call, int slot) {
      try {
        call(flow);
      } catch (const std::exception& e) {
        errors[slot] = e.what();
      }
      // Read with the accessor that does not create, so it shows what the call left behind.
      seen[slot] = flow->VariablesNode();
    };
    std::thread first(run, c.First, 0);
    std::thread second(run, c.Second, 1);
    first.join();
    second.join();
    EXPECT_EQ(errors[0], "");
    EXPECT_EQ(errors[1], "");
    ASSERT_NE(seen[0].load(), nullptr);
    EXPECT_EQ(seen[0].load(), seen[1].load());
    EXPECT_EQ(flow->ServiceNodesObject()->GetCount(), 1);
    EXPECT_EQ(flow->get_ServiceNodeCount(), 1);
    // Takes the gate out of the scope before the local reference to it ends.
    flow->GetScope()->Remove(static_cast<IQZModelComponentVendorsLocator*>(gate.get()));
  }
}

// Calls OnInvoke for each node a workflow event names.
class TStatusHook : public TQZImplements<TQZInterfacedObject, IQZModelNodeNotifyDelegate> {
  QZ_CLASS(TStatusHook, TQZInterfacedObject)

 public:
  // Does nothing while no function is set, so the hook may be subscribed before it is filled.
  void Invoke(IQZModelNode* Node) override {
    if (OnInvoke) OnInvoke(Node);
  }
  std::function<void(IQZModelNode*)> OnInvoke;
};

// A first use on one thread makes the variables node while a save on another thread holds the
// workflow's save lock and needs the node too: neither waits for the other for good, and the
// workflow ends with one variables node, captioned as its kind, which the save wrote.
TEST_F(VariablesNodes, AFirstUseCrossingASaveEndsWithOneVariablesNode) {
  // Fulfilled once, from inside the making of the node. It tells the test thread that the save may
  // now be started.
  std::promise<void> making;
  std::shared_future<void> makingSeen = making.get_future().share();
  std::atomic<bool> paused{false}, sawSaveLock{false};
  // Holds the first use inside the making until the save has locked the workflow.
  auto pause = Make<TStatusHook>();
  pause->OnInvoke = [&](IQZModelNode* node) {
    // Only the first status event of the variables node pauses. The exchange makes sure of it when
    // events come from two threads, and set_value would throw if it were called twice.
    if (!node || node->get_Name() != "VariablesNode" || paused.exchange(true)) return;
    making.set_value();
    // Polls for the save's lock up to 5000 times with 1 ms between, so at least about five
    // seconds. The limit ends the pause even when the save never takes the lock.
    for (int i = 0; i < 5000 && !fFlow->Locked(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Read again after the loop, to tell a lock that was seen from a loop that simply ran out; the
    // final check needs the first.
    sawSaveLock = fFlow->Locked();
  };
  Ref<IQZDelegateConnectionCookie> cookie = fFlow->get_OnNodeStatusChange()->Advise(
      static_cast<IQZModelNodeNotifyDelegate*>(pause.get()));
  std::string firstError;
  auto first = std::async(std::launch::async, [&] {
    try {
      fFlow->get_VariablesNode();
    } catch (const std::exception& e) {
      firstError = e.what();
    }
  });
  ASSERT_EQ(makingSeen.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  std::string saved;
  // Started only once the first use is paused in the middle of the making, which forces the two to
  // cross.
  auto save = std::async(std::launch::async, [&] { saved = Save(fFlow, false); });
  const bool ended = first.wait_for(std::chrono::seconds(30)) == std::future_status::ready &&
                     save.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // A future from std::async waits in its destructor, so leaving the test with a stuck thread
  // would hang for good. Aborting ends the run after the failure has been recorded.
  if (!ended) {
    ADD_FAILURE() << "the first use and the save wait for each other";
    std::abort();
  }
  // The hook refers to locals of this test, so it is unsubscribed before they go out of scope.
  cookie->Unadvise();
  EXPECT_TRUE(sawSaveLock);
  EXPECT_EQ(firstError, "");

  EXPECT_EQ(fFlow->ServiceNodesObject()->GetCount(), 1);
  ASSERT_NE(fFlow->VariablesNode(), nullptr);
  EXPECT_NE(saved.find("VariablesNode"), std::string::npos);
  const std::string caption =
      GetCaption(fVendors->Vendors[IQZModelVariablesComponentVendor::IID].get());
  // The caption must exist and differ from the node's name; otherwise finding it in the saved text
  // would prove nothing beyond the search for the name.
  ASSERT_FALSE(caption.empty());
  ASSERT_NE(caption, "VariablesNode");
  EXPECT_EQ(fFlow->VariablesNode()->GetDisplayName(), caption);
  EXPECT_NE(saved.find(caption), std::string::npos);
}

// Adds a user variable of the name inside the configuring bracket of the "UserVariables"
// socket, as an editor does.
void AddUserVariable(TQZModelWorkFlow* flow, std::string_view name) {
  // Has to come first: this call makes the variables node on first use, and VariablesNode() below
  // would otherwise give null.
  Ref<IQZEditableVariables> variables = flow->get_UserVariables();
  // A failed ASSERT returns from this helper only and not from the test that called it. It also
  // requires the helper to return void.
  ASSERT_TRUE(variables);
  TQZModelNode* node = flow->VariablesNode();
  auto* port = static_cast<TQZModelNodeOutputPort*>(
      node->ModelOutputPorts()->FindItemByNameInternal("UserVariables"));
  Ref<IQZOperationBracketsEx> assist =
      node->GetSocketConfigureAssist(port->Socket().As<IQZModelSocket>().get());
  Ref<IQZOperationBracketsExCookie> cookie;
  // The same cookie goes to the begin and to the end call, and the variable is added between them.
  assist->BeginOperationEx(cookie);
  variables->GetEditableElements()->AddEditableVariable()->set_Name(name);
  assist->EndOperationEx(cookie, false);
}

std::vector<std::string> VariableNames(IQZVariables* variables) {
  std::vector<std::string> names;
  // A null set of variables gives an empty list, the same result as a set without variables.
  for (int32_t i = 0; variables && i < variables->get_Count(); ++i)
    names.push_back(variables->VariableItemAt(i)->get_Name());
  return names;
}

// Records the names a set of variables holds each time it reports a change.
class TVariablesChanges : public TQZImplements<TQZInterfacedObject, IQZNotifyDelegate> {
  QZ_CLASS(TVariablesChanges, TQZInterfacedObject)

 public:
  explicit TVariablesChanges(IQZVariables* variables) noexcept : fVariables(variables) {}
  // Takes a copy of the names at each report, so the list shows how the contents went and not just
  // their last state.
  void Invoke() override { Seen.push_back(VariableNames(fVariables)); }
  std::vector<std::vector<std::string>> Seen;

 private:
  // A plain pointer that keeps nothing alive: the variables must exist as long as changes are
  // reported. The loading test ensures this by holding its own reference.
  IQZVariables* fVariables;
};

TEST_F(VariablesNodes, LoadingServiceNodesEmptiesTheUserVariablesThatWereThere) {
  AddUserVariable(fFlow, "Stored");
  for (const auto& form : testing::kStoredForms) {
    SCOPED_TRACE(form.Name);
    const std::string stored = Save(fFlow, form.Binary);
    TQZModelWorkFlow* target = NewFlow();
    AddUserVariable(target, "Stale");
    // Keeps the old variables alive beyond the load that replaces their node, so that their last
    // state can still be observed.
    Ref<IQZEditableVariables> before = target->get_UserVariables();
    ASSERT_EQ(VariableNames(before.get()), std::vector<std::string>{"Stale"});
    auto changes = Make<TVariablesChanges>(before.get());
    Ref<IQZDelegateConnectionCookie> cookie =
        before->get_OnChange()->Advise(static_cast<IQZNotifyDelegate*>(changes.get()));
    EXPECT_EQ(QueuedMessages([&] { LoadInto(target, stored, form.Binary); }),
              std::vector<std::string>{});
    // The old variables were emptied before their node was replaced; the workflow has the
    // stored ones.
    ASSERT_FALSE(changes->Seen.empty());
    // Several reports may come during the load; the last one must show an empty set.
    EXPECT_EQ(changes->Seen.back(), std::vector<std::string>{});
    // Asks the workflow again, since the reference taken before the load still names the old
    // variables.
    EXPECT_EQ(VariableNames(target->get_UserVariables().get()), std::vector<std::string>{"Stored"});
    EXPECT_EQ(target->get_ServiceNodeCount(), 1);
    EXPECT_EQ(Save(target, form.Binary), stored);
  }
}

TEST_F(VariablesNodes, ClearingTheWorkflowEmptiesTheUserVariables) {
  BuildDiamond(fFlow);
  AddUserVariable(fFlow, "Mine");
  TQZModelNode* node = fFlow->VariablesNode();
  fFlow->Clear();
  EXPECT_EQ(fFlow->ModelNodes()->GetCount(), 0);
  // The variables node stays; its user variables are gone.
  EXPECT_EQ(fFlow->VariablesNode(), node);
  // The node is the same object as before, so it is the variables in it that were emptied.
  EXPECT_EQ(VariableNames(fFlow->get_UserVariables().get()), std::vector<std::string>{});
}

TEST_F(VariablesNodes, AWorkflowThatKeepsNoVariablesHasNoVariablesNode) {
  // Does by hand what NewFlow does, because NewFlow creates the plain model workflow.
  auto* flow = New<TWorkFlowWithoutVariables>();
  InitializeChildScope(fOwnerScope->AsScope(), flow->GetScope()->AsScope());
  fFlows.emplace_back(flow);
  // The vendor map does hold the variables kind here, so the missing node comes from
  // CanCreateVariablesNode alone. The callers get null and a count of 0, not an error.
  EXPECT_EQ(flow->get_VariablesNode(), nullptr);
  EXPECT_EQ(flow->get_UserVariables(), nullptr);
  EXPECT_EQ(flow->get_ServiceNodeCount(), 0);
  // A save makes the node in a workflow that keeps variables; here it adds none, and the stored
  // form has no service nodes.
  EXPECT_EQ(Save(flow, false).find("ServiceNodes"), std::string::npos);
}

}  // namespace
}  // namespace qz
