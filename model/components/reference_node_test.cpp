// The reference node's engine against a small test workflow: nodes with a status and a global
// GUID, the module that finds them, and the initialize context that records the service link.
#include "model/components/reference_node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_file.h"
#include "config/load_config_context.h"
#include "core/errors/queued_exceptions.h"
#include "core/events/delegates.h"
#include "core/testing/error_of.h"
#include "core/threads/execution_context.h"
#include "data/table/data_set.h"
#include "model/model_module.h"
#include "model/ports/dataset_ports.h"
#include "model/testing/model_scope.h"
#include "model/testing/test_workflow.h"

namespace qz {
namespace {

using qz::testing::ErrorOf;
using qz::testing::GuidOf;
using qz::testing::kNoError;
using qz::testing::TCloneContext;
using qz::testing::TTestLinks;
using qz::testing::TTestNode;
using qz::testing::TTestWorkflow;
using TLog = qz::testing::TLinkLog;

// Each test gets its own workflow, link log, scope and first engine, because SetUp runs before
// every test. All engines of a test share fLinks, so what one engine logs is seen by the next
// Take, whichever engine the test is looking at.
class ReferenceNodes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterModelModule(); }

  void SetUp() override {
    fWorkflow = Make<TTestWorkflow>();
    fLinks = Make<TTestLinks>();
    // The cast fixes the base through which the workflow is converted to IUnknown for the scope.
    IUnknown* intfs[] = {static_cast<IQZModelUnit*>(fWorkflow.get())};
    fRoot.reset(TQZInterfacesScope::CreateWithInterfaces(nullptr, intfs));
    fEngine = NewEngine();
  }
  void TearDown() override {
    // The engine goes before the scope that its own scope was made a child of. Further engines are
    // locals of the test bodies and are already released when TearDown runs.
    fEngine = nullptr;
    fRoot.reset();
  }

  // Returns an engine ready for use: first its scope becomes a child of fRoot, where the workflow
  // is served, then it receives fLinks as its initialize context. A test that makes a second
  // engine after the first has linked clears fLinks->Linked and calls Take, so that the new engine
  // is expected to log an add of its own.
  Ref<TQZReferenceNodeComponentEngine> NewEngine() {
    auto engine = Make<TQZReferenceNodeComponentEngine>();
    InitializeChildScope(fRoot.get(), engine->get_Scope().get());
    engine->SetInitializeContext(static_cast<IQZModelNodeInitializeContext*>(fLinks.get()));
    return engine;
  }
  // The workflow and the caller each hold a reference to the new node. To make a node disappear, a
  // test has to clear fWorkflow->Nodes and also drop its own Ref. The default status, mnsInactive,
  // is enough for a node to be referenced but not for a run.
  Ref<TTestNode> AddNode(const std::string& name, uint8_t n,
                         TQZModelNodeStatus status = mnsInactive) {
    auto node = Make<TTestNode>(name, GuidOf(n));
    node->Status = status;
    fWorkflow->Nodes.push_back(node);
    return node;
  }
  static IQZModelNode* N(const Ref<TTestNode>& n) { return static_cast<IQZModelNode*>(n.get()); }

  // The engine saved into a fresh document; the element to load from.
  Ref<IQZConfigReaderElement> Saved(TQZReferenceNodeComponentEngine* engine) {
    Ref<IQZConfigSchemeType> type = TQZReferenceNodeComponentEngine::PublishedSchemeType();
    // fConfig holds the newest document only; another call replaces it.
    fConfig = CreateConfig("Engine", type.get());
    Ref<IQZConfigWriterElement> root = fConfig->get_Elements()->Add("Engine", type.get());
    engine->SaveConfig(root.get());
    return root.As<IQZConfigReaderElement>();
  }
  // Loads inside a load of its own; between reads the rest of the workflow loads (between()).
  void LoadWhole(TQZReferenceNodeComponentEngine* engine, IQZConfigReaderElement* element,
                 const std::function<void()>& between = {}) {
    // The frame is opened before LoadConfig so that work the engine puts off has a load to wait
    // for. Finish comes after between(), so nodes added there are present when the postponed work
    // runs.
    TQZLoadConfigFrame frame;
    engine->LoadConfig(element);
    // Calling an empty std::function would throw, and between is empty by default.
    if (between) between();
    frame.Finish();
  }

  Ref<TTestWorkflow> fWorkflow;
  Ref<TTestLinks> fLinks;
  Owned<TQZInterfacesScope> fRoot;
  Ref<TQZReferenceNodeComponentEngine> fEngine;
  Ref<IQZConfig> fConfig;
};

TEST_F(ReferenceNodes, OnlyAnInitialisedUnlockedNodeCanBeReferenced) {
  struct TCase {
    TQZModelNodeStatus Status;
    bool Locked;
    std::string Error;
  };
  const TCase cases[] = {
      {mnsNotInitialized, false, "\"Sum\" node not initialized"},
      {mnsVendorMalfunction, false, "\"Sum\" node not initialized"},
      {mnsInactive, true, "\"Sum\" node is locked"},
      {mnsInactive, false, kNoError},
      {mnsInactiveError, false, kNoError},
      {mnsActive, false, kNoError},
  };
  // The node is handed straight to the engine and never added to the workflow, so setting and
  // reading back a reference does not depend on the workflow knowing the node.
  for (const TCase& c : cases) {
    auto engine = NewEngine();
    auto node = Make<TTestNode>("Sum", GuidOf(1));
    node->Status = c.Status;
    node->Locked = c.Locked;
    // The cases share one fLinks. Without this reset, the link made by the mnsInactive case would
    // still count for mnsInactiveError, whose expected entry is again an add.
    fLinks->Linked = false;
    fLinks->Take();
    EXPECT_EQ(ErrorOf([&] { engine->set_ReferencedNode(N(node)); }), c.Error) << c.Status;
    const bool ok = c.Error == kNoError;
    // A refused node must leave nothing behind: no reference, an empty GUID and no link entry. An
    // accepted one sets all three.
    EXPECT_EQ(engine->get_ReferencedNode().get(), ok ? N(node) : nullptr) << c.Status;
    EXPECT_EQ(engine->ReferencedNodeGuid(), ok ? GuidOf(1) : TGUID{}) << c.Status;
    EXPECT_EQ(fLinks->Take(), ok ? TLog{"add Sum NodeReference"} : TLog{}) << c.Status;
  }
}

TEST_F(ReferenceNodes, ChangingTheReferenceMovesTheLinkAndNilRemovesIt) {
  auto a = AddNode("A", 1);
  auto b = AddNode("B", 2);
  // Static because the callback is a lambda without captures and could not reach an ordinary
  // local. It is set to zero separately since a static keeps its value if the test is repeated in
  // one process.
  static int changes;
  changes = 0;
  auto sink = TQZUniversalDelegateHelper<IQZNotifyDelegate>::New(
      static_cast<TQZObject*>(fEngine.get()), [](void*) { ++changes; }, udmNoReference);
  Ref<IQZDelegateConnectionCookie> cookie = fEngine->GetChangeNotifier()->Advise(sink.get());
  fEngine->set_ReferencedNode(N(a));
  fEngine->set_ReferencedNode(N(b));
  // Only the first reference adds a link. Going from A to B keeps that link and gives it a new
  // source, so no removal is logged.
  EXPECT_EQ(fLinks->Take(), (TLog{"add A NodeReference", "source NodeReference B"}));
  EXPECT_EQ(fEngine->ReferencedNodeGuid(), GuidOf(2));
  fEngine->set_ReferencedNode(N(b));  // the same node: only the change notice
  EXPECT_TRUE(fLinks->Take().empty());
  fEngine->set_ReferencedNode(nullptr);
  EXPECT_EQ(fLinks->Take(), (TLog{"source NodeReference nil"}));
  EXPECT_FALSE(fEngine->get_ReferencedNode());
  EXPECT_EQ(fEngine->ReferencedNodeGuid(), TGUID{});
  // One notice for each call of the setter: A, B, B again and nil. The repeated B counts although
  // it touches no link.
  EXPECT_EQ(changes, 4);
}

TEST_F(ReferenceNodes, VerifyAndRunReportTheMissingOrInactiveSource) {
  EXPECT_EQ(ErrorOf([&] { fEngine->Verify(); }), "No reference to node specified");
  auto a = AddNode("A", 1);
  fEngine->set_ReferencedNode(N(a));
  fLinks->Take();
  // Verify accepts an inactive node; activity is demanded only by ExecuteEx below.
  EXPECT_EQ(ErrorOf([&] { fEngine->Verify(); }), kNoError);
  const std::string guid = GuidToString(GuidOf(1));
  // Valid but inactive: the run fails.
  EXPECT_EQ(ErrorOf([&] { fEngine->ExecuteEx(nullptr); }),
            "Source \"A\" GUID=" + guid + " node is not active");
  a->Status = mnsActive;
  EXPECT_EQ(ErrorOf([&] { fEngine->ExecuteEx(nullptr); }), kNoError);
  // Taken out of the workflow while still alive, then gone altogether: the GUID stays.
  fWorkflow->Nodes.clear();
  // The test's own Ref still keeps the node alive, so the message can give its name although the
  // workflow no longer lists it.
  EXPECT_EQ(ErrorOf([&] { fEngine->Verify(); }),
            "Source \"A\" GUID=" + guid + " node not available");
  // This was the last reference outside the engine. The engine does not keep the node alive, so
  // the name in the message turns empty and the GUID alone identifies the source.
  a = nullptr;
  EXPECT_EQ(ErrorOf([&] { fEngine->Verify(); }),
            "Source \"\" GUID=" + guid + " node not available");
  EXPECT_FALSE(fEngine->RestoreNodeReference(true));
  // A node with that GUID reappears.
  auto again = AddNode("A2", 1);
  // The link to the old node was logged long ago; clearing the flag makes the restored reference
  // show up as a fresh add.
  fLinks->Linked = false;
  // The match is by GUID alone: the new node is called \"A2\" but carries GUID 1, which the engine
  // has kept since its first reference.
  EXPECT_TRUE(fEngine->RestoreNodeReference(true));
  EXPECT_EQ(fEngine->get_ReferencedNode().get(), N(again));
  EXPECT_EQ(fLinks->Take(), (TLog{"add A2 NodeReference"}));
}

TEST_F(ReferenceNodes, SavesTheGuidOnlyWithAReference) {
  // IsAssigned tells a value that was never written from an empty GUID that was.
  EXPECT_FALSE(Saved(fEngine.get())->IsAssigned("GlobalNodeID"));
  auto a = AddNode("A", 1);
  fEngine->set_ReferencedNode(N(a));
  EXPECT_EQ(Saved(fEngine.get())->ReadGuid("GlobalNodeID"), GuidOf(1));
  a = nullptr;
  fWorkflow->Nodes.clear();  // the node went: its GUID is still written
  EXPECT_EQ(Saved(fEngine.get())->ReadGuid("GlobalNodeID"), GuidOf(1));
}

TEST_F(ReferenceNodes, LoadingFindsTheNodeAndLinksItAfterTheLoad) {
  auto a = AddNode("A", 1);
  fEngine->set_ReferencedNode(N(a));
  Ref<IQZConfigReaderElement> element = Saved(fEngine.get());
  // A second engine does the loading, so nothing it reports can be left over from the engine that
  // was saved.
  auto loaded = NewEngine();
  fLinks->Linked = false;
  fLinks->Take();
  // The callback runs when LoadConfig has returned but the frame is not finished. The node is
  // already in the workflow, so the reference is there at once, while the link is not.
  LoadWhole(loaded.get(), element.get(), [&] {
    EXPECT_EQ(loaded->get_ReferencedNode().get(), N(a));
    EXPECT_TRUE(fLinks->Log.empty());  // the link waits for the end of the load
  });
  // The entry carries the word deferred, unlike the plain add logged when a reference is set by
  // hand.
  EXPECT_EQ(fLinks->Take(), (TLog{"add A NodeReference deferred"}));
}

TEST_F(ReferenceNodes, AReferenceLoadedBeforeItsNodeResolvesAfterTheLoadWithoutAMessage) {
  {
    // The block ends this Ref, so clearing the workflow below really destroys the node. The
    // element is saved before that, and holds GUID 1.
    auto a = AddNode("A", 1);
    fEngine->set_ReferencedNode(N(a));
  }
  Ref<IQZConfigReaderElement> element = Saved(fEngine.get());
  fWorkflow->Nodes.clear();
  auto loaded = NewEngine();
  fLinks->Linked = false;
  fLinks->Take();
  Ref<TTestNode> later;
  EXPECT_EQ(ErrorOf([&] {
              // Running under qeaRaise makes an error queued during the load come out of ErrorOf.
              // The expected kNoError therefore shows that the failed first lookup queued no
              // message either.
              RunQueued(qeaRaise, [&] {
                LoadWhole(loaded.get(), element.get(), [&] {
                  // The first lookup has failed by now. Finish repeats it after the node with GUID
                  // 1 has been added, and that second lookup sets the reference and the link.
                  EXPECT_FALSE(loaded->get_ReferencedNode());
                  later = AddNode("A", 1);  // the node is loaded after the reference
                });
              });
            }),
            kNoError);
  EXPECT_EQ(loaded->get_ReferencedNode().get(), N(later));
  EXPECT_EQ(fLinks->Take(), (TLog{"add A NodeReference deferred"}));
}

TEST_F(ReferenceNodes, ANodeMissingAfterTheWholeLoadIsReportedOnce) {
  {
    auto a = AddNode("A", 1);
    fEngine->set_ReferencedNode(N(a));
  }
  Ref<IQZConfigReaderElement> element = Saved(fEngine.get());
  fWorkflow->Nodes.clear();
  auto loaded = NewEngine();
  // No callback is given, so the node is still missing when the frame finishes, and the second
  // lookup reports it. The text has no node name, since the loaded engine has only the GUID.
  EXPECT_EQ(ErrorOf([&] { RunQueued(qeaRaise, [&] { LoadWhole(loaded.get(), element.get()); }); }),
            "Source GUID=" + GuidToString(GuidOf(1)) + " node not found");
  EXPECT_FALSE(loaded->get_ReferencedNode());
  // The failed lookup keeps the GUID, so Verify can still name it and a later restore can still
  // search for it.
  EXPECT_EQ(loaded->ReferencedNodeGuid(), GuidOf(1));
  // While a copy is made, the missing node is no error.
  auto copy = NewEngine();
  Ref<IUnknown> clone = Make<TCloneContext>(GuidOf(9)).As<IUnknown>();
  // The clone context is published for the lifetime of the guard. It has no mapping for GUID 1, so
  // its mere presence is what silences the error; the element is the same one that raised above.
  TQZContextValueGuard guard(IQZCloneComponentInitializeContext::IID, clone.get());
  EXPECT_EQ(ErrorOf([&] { RunQueued(qeaRaise, [&] { LoadWhole(copy.get(), element.get()); }); }),
            kNoError);
}

TEST_F(ReferenceNodes, AnElementWithoutTheGuidClearsThePreviousReference) {
  // Saved before any reference is set, so the element has no GlobalNodeID.
  Ref<IQZConfigReaderElement> empty = Saved(fEngine.get());
  auto a = AddNode("A", 1);
  fEngine->set_ReferencedNode(N(a));
  // The load goes into the engine that already refers to A. It has to reset the reference when the
  // value is absent; merely skipping the value would leave A in place.
  LoadWhole(fEngine.get(), empty.get());
  EXPECT_FALSE(fEngine->get_ReferencedNode());
  EXPECT_EQ(fEngine->ReferencedNodeGuid(), TGUID{});
  EXPECT_EQ(ErrorOf([&] { fEngine->Verify(); }), "No reference to node specified");
}

TEST_F(ReferenceNodes, DeferringOutsideALoadRaises) {
  Ref<IQZConfigReaderElement> element;
  {
    auto a = AddNode("A", 1);
    fEngine->set_ReferencedNode(N(a));
    // Saved while the node still exists; after the block both the workflow's reference and the
    // local one are gone.
    element = Saved(fEngine.get());
    fWorkflow->Nodes.clear();
  }
  auto loaded = NewEngine();
  // LoadConfig is called without the frame that LoadWhole opens, so the failed lookup has no load
  // to be postponed to. Searching with rfind from position 0 can match only at the start, so this
  // compares the beginning of the message and leaves the rest open.
  EXPECT_EQ(ErrorOf([&] { loaded->LoadConfig(element.get()); }).rfind("No element with ", 0), 0u);
}

TEST_F(ReferenceNodes, ACopyReferencesTheCopiedNodeButNotOneInsideTheOriginal) {
  auto a = AddNode("A", 1);
  auto copyOfA = AddNode("A copy", 2);
  fEngine->set_ReferencedNode(N(a));
  // GUID 7 stands for the node being copied, and \"Super\" below is given the same GUID.
  auto clone = Make<TCloneContext>(GuidOf(7));
  clone->AddMapping(GuidOf(1), GuidOf(2));
  {
    TQZContextValueGuard guard(IQZCloneComponentInitializeContext::IID,
                               static_cast<IQZCloneComponentInitializeContext*>(clone.get()));
    // The engine was set to A, GUID 1. Under the clone context the lookup goes through the mapping
    // 1 to 2 and returns the copy, and the engine's GUID then reads 2 as well.
    EXPECT_EQ(fEngine->FindReferencedNode().get(), N(copyOfA));
    EXPECT_EQ(fEngine->ReferencedNodeGuid(), GuidOf(2));
    // A node that lies inside the node being copied (through a nested supernode).
    auto super = AddNode("Super", 7);
    auto inner = AddNode("Inner", 8);
    // The owners form the chain Inner (8), Nested (6), Super (7). Inner's direct owner is not the
    // copied node, so the lookup has to climb more than one level to find 7.
    inner->Owner = Ref<IQZModelNode>(N(AddNode("Nested", 6)));
    // back() is Nested because AddNode appends and Nested was added last. Adding another node
    // between these two lines would give the owner to the wrong one.
    fWorkflow->Nodes.back()->Owner = Ref<IQZModelNode>(N(super));
    auto engine = NewEngine();
    engine->set_ReferencedNode(N(inner));
    // Inner is in the workflow and was accepted by the setter; only its place inside node 7 makes
    // the lookup return nothing.
    EXPECT_FALSE(engine->FindReferencedNode());
  }
}

// The node kind's vendors: the two engine vendors with their one hidden input, and the port kind
// of that input.
TEST(ReferenceNodeVendors, EngineVendorsDefineTheReferenceInputAndMakeTheEngine) {
  // These tests do not use the ReferenceNodes fixture, so each registers the module itself and can
  // run alone. Registration must therefore stand being repeated in one process.
  RegisterModelModule();
  qz::testing::TModelRootScope root;
  root.Serve(ModelComponentEngineVendors());
  struct TCase {
    TGUID Vendor;
    TGUID ComponentVendor;
  };
  // The two vendors differ only in their GUID pair; all other expectations in the loop are the
  // same for both.
  const TCase cases[] = {
      {IQZReferenceNodeComponentEngineVendor::IID, IQZReferenceNodeComponentVendor::IID},
      {IQZModelConnectionReferenceComponentEngineVendor::IID,
       IQZModelConnectionReferenceComponentVendor::IID},
  };
  for (const TCase& c : cases) {
    Ref<IQZModelComponentEngineVendor> vendor;
    ModelComponentEngineVendorsLocator()->GetObject(c.Vendor, vendor);
    ASSERT_TRUE(vendor);
    EXPECT_EQ(QueryInterfaceOrRaise<IQZModelComponentEngineVendorInfo>(vendor)->get_Guid(),
              c.Vendor);
    EXPECT_EQ(vendor->get_ComponentVendorInfo()->get_Guid(), c.ComponentVendor);
    // Not a base component kind: no common component vendor is made for it.
    EXPECT_FALSE(
        vendor->get_ComponentVendorInfo()->InheritsFromGuid(IQZModelBaseComponentVendor::IID));
    Ref<IQZModelInputSocketDefItems> inputs = vendor->get_InputSocketDefs();
    // An assertion that stops the test, because item 0 is read next.
    ASSERT_EQ(inputs->get_Count(), 1);
    Ref<IQZModelInputSocketDefItem> item = inputs->InputSocketDefItemAt(0);
    EXPECT_EQ(item->get_Name(), "NodeReference");
    EXPECT_EQ(item->get_DisplayName(), "Reference to node");
    Ref<IQZModelInputSocketDef> def = item->GetInputSocketDef();
    EXPECT_TRUE(def.As<IQZReferenceNodeInputSocketDef>());
    // The same value is expected in ThePortKindsHaveFactoriesOfTheirOwn, so a change of the socket
    // parameters touches both tests.
    EXPECT_EQ(def->get_SocketParameters().Bits(), 387);
    EXPECT_EQ(vendor->get_OutputSocketDefs()->get_Count(), 0);
    Ref<IQZModelComponentEngine> engine = vendor->GetEngineFactory()->CreateEngine();
    EXPECT_TRUE(engine.As<IQZReferenceNodeComponentEngine>());
  }
}

TEST(ReferenceNodeVendors, TheReferenceInputIsAConfiguredComponentInput) {
  RegisterModelModule();
  qz::testing::TModelRootScope root;
  root.Serve(ModelInputSocketDefVendors());
  Ref<IQZModelInputSocketDefVendor> defVendor;
  ModelInputSocketDefVendorsLocator()->GetObject(IQZReferenceNodeInputSocketDefVendor::IID,
                                                 defVendor);
  Ref<IQZModelInputSocketVendor> vendor;
  // The mapping locator is asked with the GUID of the definition's vendor, not with that of the
  // socket's vendor. The vendor it returns reports a different GUID of its own, as checked below.
  ModelInputSocketMappingVendorsLocator()->GetObject(IQZReferenceNodeInputSocketDefVendor::IID,
                                                     vendor);
  ASSERT_TRUE(vendor);
  EXPECT_EQ(QueryInterfaceOrRaise<IQZVendorInfo>(vendor)->get_Guid(),
            IQZReferenceNodeInputSocketVendor::IID);
  Ref<IQZModelInputSocket> port = vendor->GetInputSocketFactory()->CreateInputSocket();
  // The port gets its place in the scope tree before Initialize is called on it.
  root.Place(QueryInterfaceOrRaise<IQZInterfacesScopeContainer>(port)->get_Scope().get());
  port->Initialize(defVendor->GetInputSocketDefFactory()->CreateInputSocketDef().get(), false);
  Ref<IQZReferenceNodeInputSocket> reference = port.As<IQZReferenceNodeInputSocket>();
  ASSERT_TRUE(reference);
  EXPECT_FALSE(reference->get_Component());
  EXPECT_EQ(port->get_Status(), ssConfigured);  // configured without a linked component
}

// The four vendors of the port kinds answer factories of their own, which make the kinds'
// objects; the class factory is the same object.
TEST(ReferenceNodeVendors, ThePortKindsHaveFactoriesOfTheirOwn) {
  RegisterModelModule();
  qz::testing::TModelRootScope root;
  root.Serve(ModelInputSocketDefVendors());
  root.Serve(ModelOutputSocketDefVendors());
  Ref<IQZModelInputSocketDefVendor> inputDef;
  ModelInputSocketDefVendorsLocator()->GetObject(IQZReferenceNodeInputSocketDefVendor::IID,
                                                 inputDef);
  Ref<IQZReferenceNodeInputSocketDefFactory> inputDefs =
      QueryInterfaceOrRaise<IQZReferenceNodeInputSocketDefVendor>(inputDef)
          ->GetReferenceNodeInputSocketDefFactory();
  // Compared by SameInstance because two interface pointers to one object need not have the same
  // address.
  EXPECT_TRUE(SameInstance(inputDef->get_ClassFactory().get(), inputDefs.get()));
  EXPECT_EQ(inputDefs->CreateReferenceNodeInputSocketDef()->get_SocketParameters().Bits(), 387);

  Ref<IQZModelOutputSocketDefVendor> outputDef;
  ModelOutputSocketDefVendorsLocator()->GetObject(IQZReferenceNodeOutputSocketDefVendor::IID,
                                                  outputDef);
  Ref<IQZReferenceNodeOutputSocketDefFactory> outputDefs =
      QueryInterfaceOrRaise<IQZReferenceNodeOutputSocketDefVendor>(outputDef)
          ->GetReferenceNodeOutputSocketDefFactory();
  EXPECT_TRUE(SameInstance(outputDef->get_ClassFactory().get(), outputDefs.get()));
  EXPECT_TRUE(outputDefs->CreateReferenceNodeOutputSocketDef());

  Ref<IQZModelInputSocketVendor> input;
  ModelInputSocketMappingVendorsLocator()->GetObject(IQZReferenceNodeInputSocketDefVendor::IID,
                                                     input);
  // The general vendor is found first and then queried for its specific interface; the factory
  // obtained there must be the very object that get_ClassFactory returns.
  Ref<IQZReferenceNodeInputSocketFactory> inputs =
      QueryInterfaceOrRaise<IQZReferenceNodeInputSocketVendor>(input)
          ->GetReferenceNodeInputSocketFactory();
  EXPECT_TRUE(SameInstance(input->get_ClassFactory().get(), inputs.get()));
  EXPECT_TRUE(inputs->CreateReferenceNodeInputSocket());

  Ref<IQZModelOutputSocketVendor> output;
  ModelOutputSocketMappingVendorsLocator()->GetObject(IQZReferenceNodeOutputSocketDefVendor::IID,
                                                      output);
  Ref<IQZReferenceNodeOutputSocketFactory> outputs =
      QueryInterfaceOrRaise<IQZReferenceNodeOutputSocketVendor>(output)
          ->GetReferenceNodeOutputSocketFactory();
  EXPECT_TRUE(SameInstance(output->get_ClassFactory().get(), outputs.get()));
  EXPECT_TRUE(outputs->CreateReferenceNodeOutputSocket());
}

// The port's changes as a count.
class TPortChanges : public TQZImplements<TQZInterfacedObject, IQZBooleanDelegate> {
  QZ_CLASS(TPortChanges, TQZInterfacedObject)

 public:
  // The flag is ignored: any notice counts.
  void Invoke(bool) override { ++Count; }
  int Count = 0;
};

// A mirrored output hands out its source's output and presents the source's port kind; a
// change of a table source's data is a change of the mirrored port.
TEST(ReferenceNodeVendors, AMirroredOutputStandsForItsSource) {
  RegisterModelModule();
  qz::testing::TModelRootScope root;
  root.Serve(ModelOutputSocketDefVendors());
  // One GUID selects both parts of a port: the definition vendor directly and the socket vendor
  // through the mapping. The same steps can thus build the mirror and its table source.
  auto makePort = [&](const TGUID& defVendorGuid) {
    Ref<IQZModelOutputSocketDefVendor> defVendor;
    ModelOutputSocketDefVendorsLocator()->GetObject(defVendorGuid, defVendor);
    Ref<IQZModelOutputSocketVendor> vendor;
    ModelOutputSocketMappingVendorsLocator()->GetObject(defVendorGuid, vendor);
    Ref<IQZModelOutputSocket> port = vendor->GetOutputSocketFactory()->CreateOutputSocket();
    root.Place(QueryInterfaceOrRaise<IQZInterfacesScopeContainer>(port)->get_Scope().get());
    port->Initialize(defVendor->GetOutputSocketDefFactory()->CreateOutputSocketDef().get(), false);
    return port;
  };
  Ref<IQZModelOutputSocket> mirror = makePort(IQZReferenceNodeOutputSocketDefVendor::IID);
  Ref<IQZReferenceNodeOutputSocket> ref = mirror.As<IQZReferenceNodeOutputSocket>();
  ASSERT_TRUE(ref);
  // Without a source.
  EXPECT_FALSE(mirror->get_Output());
  // With no source the mirror reports its own kind. After InitializeSourceSocket the same query
  // gives the data set kind.
  EXPECT_EQ(QueryInterfaceOrRaise<IQZModelSocketInfo>(mirror)->get_ModelSocketDefVendorGuid(),
            IQZReferenceNodeOutputSocketDefVendor::IID);
  Ref<IQZOutputSocketHint> hint = mirror.As<IQZOutputSocketHint>();
  EXPECT_EQ(hint->get_ItemCount(), 0);
  EXPECT_TRUE(hint->get_HintInfo().empty());
  EXPECT_TRUE(hint->get_InstantItemCount());
  EXPECT_TRUE(mirror.As<IQZModelSocketAutoMappingInfo>()->get_AutoMapping());
  EXPECT_EQ(mirror->get_Status(), ssConfigured);

  Ref<IQZModelOutputSocket> source = makePort(IQZDataSetOutputSocketDefVendor::IID);
  ref->InitializeSourceSocket(source.get());
  EXPECT_EQ(ref->get_SourceSocket().get(), source.get());
  EXPECT_TRUE(SameInstance(mirror->get_Output().get(), source->get_Output().get()));
  EXPECT_EQ(QueryInterfaceOrRaise<IQZModelSocketInfo>(mirror)->get_ModelSocketDefVendorGuid(),
            IQZDataSetOutputSocketDefVendor::IID);
  auto changes = Make<TPortChanges>();
  Ref<IQZDelegateConnectionCookie> cookie =
      mirror->get_OnChange()->Advise(static_cast<IQZBooleanDelegate*>(changes.get()));
  Ref<IQZDataSource> data = source.As<IQZCustomDataSourceOutputSocket>()->get_DataSource();
  // The interface is traced back to the object behind it, since the columns are edited through
  // TQZDataSource itself. The edit is made on the source's data and never on the mirror, so a
  // counted notice must have travelled through the source.
  TQZObject* object = nullptr;
  ASSERT_TRUE(TryGetInterfaceObject(data.get(), object));
  dynamic_cast<TQZDataSource*>(object)->ColumnDefs()->AddColumnDef();
  // Only a lower bound, as the number of notices for one added column is not fixed here.
  EXPECT_GT(changes->Count, 0);
  // The source goes: the mirror hands out nothing and is its own kind again.
  data = nullptr;
  // The source is disposed of while this test still holds it, and the last local reference is
  // dropped afterwards. The data reference was given up first, so the test holds nothing of the
  // source when the mirror is checked.
  DisposeObject(source.get(), false);
  source = nullptr;
  EXPECT_FALSE(ref->get_SourceSocket());
  EXPECT_FALSE(mirror->get_Output());
  // The subscription is ended by hand while the mirror and the counter both still exist.
  UnadviseCookie(cookie, true);
}

}  // namespace
}  // namespace qz
