// The data-tree engine base: the node kind's definitions, the engine's ports, the abstract
// operations, a pass-through engine's run, and its subscriptions on a node's output tree.
#include "model/engines/datatree_engine.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/events/delegates.h"
#include "core/testing/error_of.h"
#include "core/threads/progress_tracker.h"
#include "data/tree/cached_data_tree.h"
#include "data/tree/testing/tree_fixtures.h"
#include "model/couplers/coupler_def_items.h"
#include "model/ports/socket_def_items.h"
#include "model/testing/socket_fixtures.h"
#include "model/vendors/common_component_vendor.h"

namespace qz {
namespace {

using testing::ErrorOf;

// Computes nothing: every node of the output tree passes an input node through.
class TPassThroughEngine : public TQZDataTreeModelComponentEngine {
  QZ_CLASS(TPassThroughEngine, TQZDataTreeModelComponentEngine)

 public:
  using TQZDataTreeModelComponentEngine::TQZDataTreeModelComponentEngine;
  int Runs = 0;
  int Invalidations = 0;
  bool StartProgress = true;
  bool BornResult = false;
  bool PortOption = false;
  bool AddSum = false;            // NodesBorn adds a computed root node "Sum"
  std::vector<std::string> Born;  // the option the output port had when NodesBorn ran

  // What the base answers for its protected steps.
  void CallNodesBorn(bool& result) {
    result = GetNodesBornResult();
    OutputPort()->SetOption(GetOutputPortOption());
    NodesBorn(nullptr, gpmGenerate, result);
  }

 protected:
  void ExecuteEngine() override { ++Runs; }
  void InvalidateOutput() override {
    ++Invalidations;
    TQZDataTreeModelComponentEngine::InvalidateOutput();
  }
  void CheckStartProgress(bool& start) override { start = StartProgress; }
  bool GetNodesBornResult() override { return BornResult; }
  bool GetOutputPortOption() override { return PortOption; }
  void DoNodesBorn(IQZDeriveProxyDataTreeRootNodeInfoBuilder* infos, TQZGenerateProxyMode,
                   bool&) override {
    Born.push_back(OutputPort()->Option() ? "option" : "no option");
    if (AddSum && infos)
      infos->get_SubNodesBuilder()->AddNode(1, "Sum", "Sum", false, false, dtFloat, prtOptional);
  }
};

class TPassThroughEngineVendor : public TQZDataTreeModelComponentEngineVendor {
  QZ_CLASS(TPassThroughEngineVendor, TQZDataTreeModelComponentEngineVendor)

 public:
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZModelComponentEngineVendor>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelBaseComponentVendor>();
  }
  Ref<TQZDataTreeModelComponentEngine> DataTreeEngineClass() override {
    return Make<TPassThroughEngine>(AsEngineVendor());
  }
};

// Its engines are asked for an interface they lack.
class TWrongInterfaceTreeVendor : public TPassThroughEngineVendor {
  QZ_CLASS(TWrongInterfaceTreeVendor, TPassThroughEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZExportModelComponentEngine>();
  }
};

// Builds its couplers into no lists.
class TNoCouplersTreeVendor : public TPassThroughEngineVendor {
  QZ_CLASS(TNoCouplersTreeVendor, TPassThroughEngineVendor)

 public:
  void CoupleNothing() {
    BuildSocketCouplerDefs(nullptr, nullptr, nullptr);
    BuildDefinitions(nullptr, nullptr, nullptr, nullptr);
  }

 protected:
  void BuildSocketDefs(IQZModelInputSocketDefItemsBuilder*, IQZModelOutputSocketDefItemsBuilder*,
                       IQZModelComponentSocketCouplerDefItemsBuilder*) override {}
};

class DataTreeEngines : public testing::SocketItemsFixture {};

TEST_F(DataTreeEngines, CouplersWithoutAListAreNotAdded) {
  Ref<TNoCouplersTreeVendor> vendor = Make<TNoCouplersTreeVendor>();
  EXPECT_EQ(ErrorOf([&] { vendor->CoupleNothing(); }), testing::kNoError);
  vendor->Dispose();
}

// An engine of the kind is answered for the engine interface; one that lacks the interface
// asked raises, as every engine vendor's.
TEST_F(DataTreeEngines, TheVendorAnswersItsEnginesInterfaceOrRaises) {
  Ref<TPassThroughEngineVendor> vendor = Make<TPassThroughEngineVendor>();
  Ref<IUnknown> made = vendor->CreateInstance();
  EXPECT_TRUE(Ref<IQZDataTreeModelComponentEngine>(made.As<IQZDataTreeModelComponentEngine>()));
  DisposeObject(made.get(), false);
  Ref<TPassThroughEngineVendor> wrong = Make<TWrongInterfaceTreeVendor>();
  EXPECT_EQ(ErrorOf([&] { wrong->CreateInstance(); }),
            "Interface with " + GuidToString(IQZExportModelComponentEngine::IID) +
                " identifier not supported by the object");
  vendor->Dispose();
  wrong->Dispose();
}

TEST_F(DataTreeEngines, NodeKindDefinitions) {
  Ref<TPassThroughEngineVendor> vendor = Make<TPassThroughEngineVendor>();
  fRoot->Place(vendor->get_Scope().get());
  Ref<IQZModelInputSocketDefItems> inputs = vendor->get_InputSocketDefs();
  ASSERT_EQ(inputs->get_Count(), 2);
  EXPECT_EQ(inputs->InputSocketDefItemAt(0)->get_Name(), "DataTree");
  EXPECT_EQ(inputs->InputSocketDefItemAt(0)->get_DisplayName(), "Input data tree");
  EXPECT_TRUE(Supports(inputs->InputSocketDefItemAt(0)->GetInputSocketDef().get(),
                       IQZTuneDataTreeSocketDef::IID));
  EXPECT_EQ(inputs->InputSocketDefItemAt(1)->get_Name(), "ControlVariables");
  EXPECT_EQ(inputs->InputSocketDefItemAt(1)->get_DisplayName(), "Control variables");
  Ref<IQZControlVariablesInputSocketDef> control =
      inputs->InputSocketDefItemAt(1)->get_SocketDef().As<IQZControlVariablesInputSocketDef>();
  ASSERT_TRUE(control);
  EXPECT_TRUE(control->get_IsService());  // a service port, as on every engine base but export
  Ref<IQZModelOutputSocketDefItems> outputs = vendor->get_OutputSocketDefs();
  ASSERT_EQ(outputs->get_Count(), 1);
  EXPECT_EQ(outputs->OutputSocketDefItemAt(0)->get_Name(), "DataTree");
  EXPECT_EQ(outputs->OutputSocketDefItemAt(0)->get_DisplayName(), "Output data tree");
  Ref<IQZDerivedDataTreeOutputSocketDef> output = outputs->OutputSocketDefItemAt(0)
                                                      ->GetOutputSocketDef()
                                                      .As<IQZDerivedDataTreeOutputSocketDef>();
  ASSERT_TRUE(output);
  EXPECT_EQ(output->get_ValidUsageTypes(), TQZUsageTypes{utUnspecified});
  // The socket coupler joins the input tree to the output tree.
  Ref<IQZModelComponentSocketCouplerDefItems> socketCouplers = vendor->get_SocketCouplerDefs();
  ASSERT_EQ(socketCouplers->get_Count(), 1);
  // Element couplers: the tune tree's node definitions vendor, then the control variables.
  Ref<IQZModelElementCouplerDefItems> couplers = vendor->get_CouplerDefs();
  ASSERT_EQ(couplers->get_Count(), 2);
  Ref<IQZModelEngineToSocketCouplerDef> nodes =
      couplers->CouplerDefItemAt(0)->get_CouplerDef().As<IQZModelEngineToSocketCouplerDef>();
  ASSERT_TRUE(nodes);
  EXPECT_TRUE(SameInterfaceInstance(nodes->GetSocketDefDest().get(),
                                    inputs->InputSocketDefItemAt(0)->get_SocketDef().get()));
  EXPECT_TRUE(
      couplers->CouplerDefItemAt(1)->get_CouplerDef().As<IQZControlVariablesVendorCouplerDef>());
  vendor->Dispose();
}

TEST_F(DataTreeEngines, PortsAndAbstractOperations) {
  Ref<TPassThroughEngine> engine = Make<TPassThroughEngine>();
  ASSERT_EQ(engine->InputPortItems()->GetCount(), 2);
  EXPECT_EQ(engine->InputPortItems()->PortItemObjectAt(0)->get_Name(), "DataTree");
  EXPECT_EQ(engine->InputPortItems()->PortItemObjectAt(0)->get_DisplayName(), "Input data tree");
  EXPECT_EQ(engine->InputPortItems()->PortItemObjectAt(1)->get_Name(), "ControlVariables");
  ASSERT_EQ(engine->OutputPortItems()->GetCount(), 1);
  EXPECT_EQ(engine->OutputPortItems()->PortItemObjectAt(0)->get_DisplayName(), "Output data tree");
  EXPECT_FALSE(engine->get_TuneDataTree());
  EXPECT_FALSE(engine->InputPort()->get_TuneRootNodeDefs());
  EXPECT_FALSE(engine->OutputPort()->get_TargetRootNode());
  EXPECT_FALSE(engine->OutputPort()->get_SourceRootNode());

  bool b = false;
  double d = 0;
  int64_t i = 0;
  std::string s;
  const std::string kPrefix = "Abstract method calling TPassThroughEngine.";
  struct TCase {
    const char* Method;
    std::function<void()> Call;
  };
  const std::vector<TCase> cases = {
      {"GetValueAsBoolean", [&] { engine->GetValueAsBoolean(0, 0, b); }},
      {"GetValueAsDateTime", [&] { engine->GetValueAsDateTime(0, 0, d); }},
      {"GetValueAsFloat", [&] { engine->GetValueAsFloat(0, 0, d); }},
      {"GetValueAsInteger", [&] { engine->GetValueAsInteger(0, 0, i); }},
      {"GetValueAsString", [&] { engine->GetValueAsString(0, 0, s); }},
      {"GetValueAsVariant", [&] { engine->GetValueAsVariant(0, 0); }},
      {"IsValueNull", [&] { engine->IsValueNull(0, 0); }},
      {"IsValueAvailable", [&] { engine->IsValueAvailable(0, 0); }},
  };
  for (const TCase& c : cases) EXPECT_EQ(ErrorOf(c.Call), kPrefix + c.Method);
  // The base's own work is abstract too.
  Ref<TQZDataTreeModelComponentEngine> base = Make<TQZDataTreeModelComponentEngine>();
  EXPECT_EQ(ErrorOf([&] { base->ExecuteEx(nullptr); }),
            "Abstract method calling TQZDataTreeModelComponentEngine.ExecuteEngine");
}

// A nodes-born event hands the output port the engine's option before NodesBorn runs, and the
// engine's result goes back.
TEST_F(DataTreeEngines, NodesBornCopiesTheOptionFirst) {
  Ref<TPassThroughEngine> engine = Make<TPassThroughEngine>();
  for (bool option : {true, false}) {
    engine->PortOption = option;
    engine->BornResult = option;
    bool result = !option;
    engine->CallNodesBorn(result);
    EXPECT_EQ(result, option);
    EXPECT_EQ(engine->OutputPort()->Option(), option);
  }
  EXPECT_EQ(engine->Born, (std::vector<std::string>{"option", "no option"}));
}

// A run without a tuned tree: PrepareExecute stores nil, the process starts open-ended (unless
// the kind says no) and is completed at the end.
TEST_F(DataTreeEngines, PassThroughRunWithProgress) {
  TQZProgressTrackerOptions o;
  o.ManualNotifier = true;
  Owned<TQZProgressTracker> tracker = NewOwned<TQZProgressTracker>(o);
  Ref<TPassThroughEngine> engine = Make<TPassThroughEngine>();
  for (bool start : {true, false}) {
    SCOPED_TRACE(start ? "started" : "not started");
    engine->StartProgress = start;
    Ref<IQZProgressTrackerProcess> process;
    tracker->CreateProcess(process, "Tree", nullptr);
    engine->ExecuteEx(process.get());
    EXPECT_FALSE(engine->InputDataTree());
    EXPECT_EQ(process->GetStatus(), ptpsCompleted);
  }
  EXPECT_EQ(engine->Runs, 2);
  // A cancelled process stays cancelled.
  Ref<IQZProgressTrackerProcess> cancelled;
  tracker->CreateProcess(cancelled, "Tree", nullptr);
  cancelled->StartProcess(-1);
  cancelled->CancelProcess(kNoStatuses);
  engine->ExecuteEx(cancelled.get());
  EXPECT_EQ(cancelled->GetStatus(), ptpsExplicitCanceled);
  // A run whose cancel was asked for ends cancelled, not completed.
  Ref<IQZProgressTrackerProcess> asked;
  tracker->CreateProcess(asked, "Tree", nullptr);
  asked.As<IQZProgressTrackerProcessControl>()->Cancel();
  engine->ExecuteEx(asked.get());
  EXPECT_EQ(asked->GetStatus(), ptpsExplicitCanceled);
  DisposeObject(static_cast<IQZDataTreeModelComponentEngine*>(engine.get()), false);
}

// In a node: the engine's ports stand for the component's, the output tree's input is the
// tuned tree (the socket coupler), SyncPorts may run again and again (each subscription
// replaces the last), and the engine goes with its node without leaving a subscription.
TEST_F(DataTreeEngines, PassThroughNode) {
  Ref<TPassThroughEngineVendor> engineVendor = Make<TPassThroughEngineVendor>();
  fRoot->Place(engineVendor->get_Scope().get());
  Ref<TQZModelCommonComponentVendor> vendor =
      Make<TQZModelCommonComponentVendor>(engineVendor->AsEngineVendor());
  Ref<IQZModelComponent> component = vendor->CreateComponent();
  fRoot->Place(QueryInterfaceOrRaise<IQZInterfacesScopeContainer>(component)->get_Scope().get());
  Ref<IQZModelComponentEngine> engineIntf = component->get_Engine();
  auto* engine = dynamic_cast<TPassThroughEngine*>(static_cast<IUnknown*>(engineIntf.get()));
  ASSERT_TRUE(engine);
  Ref<IQZTuneDataTree> tuned = engine->get_TuneDataTree();
  ASSERT_TRUE(tuned);
  // Its control variables come on a service port.
  EXPECT_TRUE(component->get_InputSockets()
                  ->InputSocketItemAt(1)
                  ->GetInputSocket()
                  ->get_SocketParameters()
                  .Contains(spService));
  Ref<IQZDerivedDataTree> output = engine->OutputPort()->get_DerivedDataTree();
  ASSERT_TRUE(output);
  ASSERT_TRUE(engine->OutputPort()->GetDerivedDataTreeSocket());
  EXPECT_TRUE(SameInterfaceInstance(output->get_InputDataTree().get(), tuned.get()));
  for (int n = 0; n < 10; ++n) engine->SyncPorts();
  // Nothing is linked to the input: the run stops at the ports' verification, and what it
  // took is released.
  EXPECT_EQ(ErrorOf([&] { engine->ExecuteEx(nullptr); }),
            "The output node Root has not been mapped to the input node");
  EXPECT_EQ(engine->Runs, 0);
  EXPECT_FALSE(engine->InputDataTree());
  DisposeObject(component.get(), false);
  vendor->Dispose();
  engineVendor->Dispose();
}

// Names of the sub nodes of a tree's root definition, in order.
std::vector<std::string> RootSubNames(IQZDataTree* tree) {
  std::vector<std::string> names;
  Ref<IQZDataTreeNodeDef> root = tree ? tree->get_RootNodeDef() : nullptr;
  if (!root) return names;
  Ref<IQZDataTreeNodeInfos> subs = static_cast<IQZDataTreeNodeInfo*>(root.get())->get_SubNodes();
  for (int32_t i = 0; subs && i < subs->get_Count(); ++i)
    names.push_back(subs->NodeInfoAt(i)->get_Name());
  return names;
}

// A tree linked to the node's input passes through: the output tree describes the input's
// nodes once the engine broadcast the port state, and the run succeeds without the engine
// computing anything.
TEST_F(DataTreeEngines, PassThroughNodeWithALinkedTree) {
  Ref<TPassThroughEngineVendor> engineVendor = Make<TPassThroughEngineVendor>();
  fRoot->Place(engineVendor->get_Scope().get());
  Ref<TQZModelCommonComponentVendor> vendor =
      Make<TQZModelCommonComponentVendor>(engineVendor->AsEngineVendor());
  Ref<IQZModelComponent> component = vendor->CreateComponent();
  fRoot->Place(QueryInterfaceOrRaise<IQZInterfacesScopeContainer>(component)->get_Scope().get());
  Ref<IQZModelComponentEngine> engineIntf = component->get_Engine();
  auto* engine = dynamic_cast<TPassThroughEngine*>(static_cast<IUnknown*>(engineIntf.get()));
  ASSERT_TRUE(engine);

  Owned<TQZVariantCachedDataTree> input = NewOwned<TQZVariantCachedDataTree>();
  testing::BuildSampleDefs(input->NodeDefTree());
  IQZDataTree* inputTree =
      static_cast<IQZDataTree*>(static_cast<TQZCustomDataTree*>(input.get())->DataTreeIntf());
  component->get_InputSockets()->InputSocketItemAt(0)->GetInputSocket()->set_Input(inputTree);
  for (uint8_t state : {0, 2}) engineIntf->BroadcastPortState(state);
  Ref<IQZDerivedDataTree> output = engine->OutputPort()->get_DerivedDataTree();
  EXPECT_EQ(RootSubNames(output.get()), (std::vector<std::string>{"A", "B"}));
  engine->ExecuteEx(nullptr);
  EXPECT_EQ(engine->Runs, 1);
  // The run holds the tuned tree until its results are released.
  EXPECT_TRUE(
      SameInterfaceInstance(engine->InputDataTree().get(), engine->get_TuneDataTree().get()));
  QueryInterfaceOrRaise<IQZDeactivatable>(engineIntf)->Deactivate();
  EXPECT_FALSE(engine->InputDataTree());

  // However often SyncPorts ran, the engine hears each change of the tuned tree once.
  for (int n = 0; n < 10; ++n) engine->SyncPorts();
  static int changes;
  changes = 0;
  auto counter = TQZUniversalDelegateHelper<IQZNotifyDelegate>::New(
      static_cast<TQZObject*>(engine), [](void*) { ++changes; }, udmNoReference);
  Ref<IQZDelegateConnectionCookie> cookie =
      engine->get_TuneDataTree()->get_OnChange()->Advise(counter.get());
  engine->Invalidations = 0;
  TQZDataTreeNodeDef* c = input->NodeDefTree()->RootDef()->SubNodeDefs()->AddDef();
  c->SetName("C");
  EXPECT_GT(changes, 0);
  EXPECT_EQ(engine->Invalidations, changes);
  UnadviseCookie(cookie, true);

  component->get_InputSockets()->InputSocketItemAt(0)->GetInputSocket()->set_Input(nullptr);
  DisposeObject(component.get(), false);
  vendor->Dispose();
  engineVendor->Dispose();
}

// The output tree's nodes-born event reaches the kind through the engine's own subscription:
// once per generation however often SyncPorts ran, with the kind's option in the output port
// by then; a node the kind adds is one of the output tree's.
TEST_F(DataTreeEngines, TheOutputTreesNodesBornEventReachesTheKindOnce) {
  Ref<TPassThroughEngineVendor> engineVendor = Make<TPassThroughEngineVendor>();
  fRoot->Place(engineVendor->get_Scope().get());
  Ref<TQZModelCommonComponentVendor> vendor =
      Make<TQZModelCommonComponentVendor>(engineVendor->AsEngineVendor());
  Ref<IQZModelComponent> component = vendor->CreateComponent();
  fRoot->Place(QueryInterfaceOrRaise<IQZInterfacesScopeContainer>(component)->get_Scope().get());
  Ref<IQZModelComponentEngine> engineIntf = component->get_Engine();
  auto* engine = dynamic_cast<TPassThroughEngine*>(static_cast<IUnknown*>(engineIntf.get()));
  ASSERT_TRUE(engine);
  Owned<TQZVariantCachedDataTree> input = NewOwned<TQZVariantCachedDataTree>();
  testing::BuildSampleDefs(input->NodeDefTree());
  IQZDataTree* inputTree =
      static_cast<IQZDataTree*>(static_cast<TQZCustomDataTree*>(input.get())->DataTreeIntf());
  component->get_InputSockets()->InputSocketItemAt(0)->GetInputSocket()->set_Input(inputTree);

  for (int n = 0; n < 10; ++n) engine->SyncPorts();
  engine->PortOption = true;
  engine->AddSum = true;
  engineIntf->BroadcastPortState(0);
  EXPECT_EQ(engine->Born, (std::vector<std::string>{"option"}));
  EXPECT_TRUE(engine->OutputPort()->Option());
  Ref<IQZDerivedDataTree> output = engine->OutputPort()->get_DerivedDataTree();
  EXPECT_EQ(RootSubNames(output.get()), (std::vector<std::string>{"A", "B", "Sum"}));

  // The next generation takes the option the kind answers then.
  engine->PortOption = false;
  engine->Born.clear();
  engine->OutputPort()->Invalidate();
  engineIntf->BroadcastPortState(0);
  EXPECT_EQ(engine->Born, (std::vector<std::string>{"no option"}));
  EXPECT_FALSE(engine->OutputPort()->Option());

  component->get_InputSockets()->InputSocketItemAt(0)->GetInputSocket()->set_Input(nullptr);
  DisposeObject(component.get(), false);
  vendor->Dispose();
  engineVendor->Dispose();
}

// A chain of n pass-through nodes, each fed the output tree of the one before; the head is fed
// the input tree.
class TTreeChain {
 public:
  TTreeChain(TQZModelCommonComponentVendor* vendor, testing::TModelRootScope* root, int n) {
    for (int i = 0; i < n; ++i) {
      Ref<IQZModelComponent> component = vendor->CreateComponent();
      root->Place(QueryInterfaceOrRaise<IQZInterfacesScopeContainer>(component)->get_Scope().get());
      Ref<IQZModelComponentEngine> engine = component->get_Engine();
      fEngines.push_back(dynamic_cast<TPassThroughEngine*>(static_cast<IUnknown*>(engine.get())));
      fComponents.push_back(component);
      if (i > 0)
        Feed(i, fComponents[i - 1]
                    ->get_OutputSockets()
                    ->SocketItemAt(0)
                    ->get_Socket()
                    .As<IQZModelOutputSocket>()
                    ->get_Output()
                    .get());
    }
  }
  ~TTreeChain() {
    for (size_t i = fComponents.size(); i-- > 0;) Feed(static_cast<int>(i), nullptr);
    for (size_t i = fComponents.size(); i-- > 0;) DisposeObject(fComponents[i].get(), false);
  }
  void Feed(int node, IUnknown* tree) {
    fComponents[node]->get_InputSockets()->InputSocketItemAt(0)->GetInputSocket()->set_Input(tree);
  }
  // Every node's output made again, from the head down: each node's tuned input takes a
  // definition per node of its input first.
  void Make() {
    for (size_t i = 0; i < fComponents.size(); ++i) {
      fEngines[i]->get_TuneDataTree()->SynchronizeSource(true, true);
      for (uint8_t state : {0, 2}) fComponents[i]->get_Engine()->BroadcastPortState(state);
    }
  }
  int Invalidations() const {
    int total = 0;
    for (TPassThroughEngine* e : fEngines) total += e->Invalidations;
    return total;
  }
  void ResetCounts() {
    for (TPassThroughEngine* e : fEngines) e->Invalidations = 0;
  }
  TPassThroughEngine* Back() const { return fEngines.back(); }

 private:
  std::vector<Ref<IQZModelComponent>> fComponents;
  std::vector<TPassThroughEngine*> fEngines;
};

// One change at the head of a chain of nodes reaches the nodes below it in work that grows in
// step with the chain's length, whether the chain was made before the change or not; the end
// of the chain describes the new input afterwards.
TEST_F(DataTreeEngines, OneChangeAtTheHeadOfAChainGrowsLinearlyWithItsLength) {
  Ref<TPassThroughEngineVendor> engineVendor = Make<TPassThroughEngineVendor>();
  fRoot->Place(engineVendor->get_Scope().get());
  Ref<TQZModelCommonComponentVendor> vendor =
      Make<TQZModelCommonComponentVendor>(engineVendor->AsEngineVendor());
  Owned<TQZVariantCachedDataTree> first = NewOwned<TQZVariantCachedDataTree>();
  testing::BuildSampleDefs(first->NodeDefTree());
  Owned<TQZVariantCachedDataTree> other = NewOwned<TQZVariantCachedDataTree>();
  testing::BuildSampleDefs(other->NodeDefTree());
  other->NodeDefTree()->RootDef()->SubNodeDefs()->AddDef()->SetName("C");
  auto treeOf = [](TQZVariantCachedDataTree* t) {
    return static_cast<IQZDataTree*>(static_cast<TQZCustomDataTree*>(t)->DataTreeIntf());
  };
  const std::vector<std::string> otherNames{"A", "B", "C"};
  for (const char* edit : {"link", "relink after made", "input changed after made"}) {
    SCOPED_TRACE(edit);
    std::map<int, int> counts;
    for (int n : {6, 12, 24}) {
      SCOPED_TRACE(n);
      TTreeChain chain(vendor.get(), fRoot.get(), n);
      if (edit != std::string_view("link")) {
        chain.Feed(0, treeOf(first.get()));
        chain.Make();
        EXPECT_EQ(RootSubNames(chain.Back()->OutputPort()->get_DerivedDataTree().get()),
                  (std::vector<std::string>{"A", "B"}));
      }
      chain.ResetCounts();
      if (edit == std::string_view("input changed after made")) {
        first->NodeDefTree()->RootDef()->SubNodeDefs()->AddDef()->SetName("C");
      } else {
        chain.Feed(0, treeOf(other.get()));
      }
      counts[n] = chain.Invalidations();
      chain.Make();
      EXPECT_EQ(RootSubNames(chain.Back()->OutputPort()->get_DerivedDataTree().get()), otherNames);
      chain.Feed(0, nullptr);
      if (edit == std::string_view("input changed after made")) {
        first->NodeDefTree()->RootDef()->SubNodeDefs()->Delete(2);
      }
    }
    EXPECT_LE(counts[12], counts[6] * 5 / 2) << counts[6] << " -> " << counts[12];
    EXPECT_LE(counts[24], counts[12] * 5 / 2) << counts[12] << " -> " << counts[24];
  }
  vendor->Dispose();
  engineVendor->Dispose();
}

}  // namespace
}  // namespace qz
