/*
 * Builds small node graphs in a workflow, activates and deactivates them, and checks engine order,
 * node statuses, progress processes, log lines and raised errors. AddNode gives a node a component
 * vendor and an engine vendor of its own, so that its engine appends "run" and the node's name to
 * a recorder shared by the whole test. A test steers a run by storing an action under a node's
 * name beforehand; the action executes inside that engine, where it may throw, block or drop a
 * cancellation cookie. Tests of overlapping runs hold a node inside its engine, start a second
 * run, poll that run's child processes until one is processing, and then release the node. The
 * fixture's owner scope supplies the vendors, the tracker and the application context to the
 * workflows attached to it, so it has to be filled before the first workflow is made.
 */
#include "model/workflow/node_activation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log/log.h"
#include "core/registry/app_context.h"
#include "core/testing/error_of.h"
#include "core/threads/progress_process.h"
#include "core/threads/progress_tracker.h"
#include "core/threads/thread_pool.h"
#include "data/variables/service_variables.h"
#include "model/ports/ports.h"
#include "model/testing/engine_fixtures.h"
#include "model/vendors/common_component_vendor.h"
#include "model/workflow/inner_workflow_intf.h"
#include "model/workflow/model_workflow.h"
#include "model/workflow/testing/model_package.h"
#include "model/workflow/testing/workflow_fixtures.h"

namespace qz {
namespace {

// What the engines of a test record, shared by all of them (engines run on pool threads).
class TRecorder {
 public:
  using TAction = std::function<void()>;

  // All waiters are woken because two engines may be waiting for different lines at once; each
  // rechecks its own line and goes back to sleep if that is not the one that arrived.
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> guard(fLock);
    fLines.push_back(line);
    fChanged.notify_all();
  }
  // Returns a copy taken under the lock, so the caller can search or compare it while engines on
  // other threads go on recording.
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> guard(fLock);
    return fLines;
  }
  // Whole lines are compared: after a teaching run of A the list holds "run A teach", and
  // Count("run A") is still 0.
  int Count(const std::string& line) const {
    std::lock_guard<std::mutex> guard(fLock);
    return static_cast<int>(std::count(fLines.begin(), fLines.end(), line));
  }
  // Waits until line was recorded; the limit only keeps a broken run from hanging the test.
  bool WaitFor(const std::string& line) {
    // The condition is tested before the first wait, so a line recorded earlier returns true at
    // once and no wake-up can be missed. A line that does not come within 30 seconds gives false,
    // which callers have to check.
    std::unique_lock<std::mutex> guard(fLock);
    return fChanged.wait_for(guard, std::chrono::seconds(30), [&] {
      return std::find(fLines.begin(), fLines.end(), line) != fLines.end();
    });
  }
  // What the engine of a node does when it executes (after recording "run <node>"); the second
  // form receives the engine's progress process.
  std::map<std::string, TAction> Actions;
  // Neither map is guarded by fLock, although engines look into them from pool threads. Fill or
  // clear them only while no engine of the test can be executing; the lookups use find, so they
  // insert nothing themselves.
  std::map<std::string, std::function<void(IUnknown*)>> ProcessActions;

 private:
  // Mutable because the const readers Lines and Count take it too.
  mutable std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<std::string> fLines;
};

// Turns an execution into a line in the recorder followed by whatever the test scripted for this
// tag. The tag is the node's name as given to AddNode, and it is the key into both action maps.
class TRecordingEngine : public testing::TScriptedEngine {
  QZ_CLASS(TRecordingEngine, testing::TScriptedEngine)

 public:
  TRecordingEngine(IQZModelComponentEngineVendor* vendor, TRecorder* recorder, std::string tag)
      : TScriptedEngine(vendor, nullptr), fRecorder(recorder), fTag(std::move(tag)) {}

 protected:
  void Execute() override {
    // The mode is asked of the running engine and not of the test's request, so the " teach"
    // ending shows the mode that really reached this node.
    const bool teaching = GetProcessingState(GetUnknownEntry()) == pmTeach;
    // Recorded before the action is called. A test that has waited for "run A" therefore knows
    // that A's engine has begun, not that it has finished, and can rely on A being held if its
    // action blocks.
    fRecorder->Add("run " + fTag + (teaching ? " teach" : ""));
    auto it = fRecorder->Actions.find(fTag);
    // The action runs in whichever thread executes the engine. An exception from it leaves Execute
    // and becomes the node's failure, and a process action under the same tag is then not reached.
    if (it != fRecorder->Actions.end()) it->second();
    auto with = fRecorder->ProcessActions.find(fTag);
    if (with != fRecorder->ProcessActions.end()) with->second(ExecutionContextObject().get());
  }
  void ReleaseResults() override {
    // A release that reaches an engine already disposed leaves no line, so the "release" counts
    // speak of engines still in use.
    if (!IsDisposed()) fRecorder->Add("release " + fTag);
  }

 private:
  // Borrowed: the recorder has to outlive every engine made with it.
  TRecorder* fRecorder;
  std::string fTag;
};

// Serves one node: the engines it creates all carry the same tag and write to the same recorder.
// The port lists go to the base class, which defines the node's inputs and outputs from them.
class TRecordingEngineVendor : public testing::TSpecEngineVendor {
  QZ_CLASS(TRecordingEngineVendor, testing::TSpecEngineVendor)

 public:
  TRecordingEngineVendor(std::vector<testing::TPortSpec> inputs,
                         std::vector<testing::TPortSpec> outputs, TRecorder* recorder,
                         std::string tag)
      : TSpecEngineVendor(std::move(inputs), std::move(outputs)),
        fRecorder(recorder),
        fTag(std::move(tag)) {}
  Ref<IUnknown> DoCreateInstance(const TGUID&) override {
    Ref<TRecordingEngine> engine = Make<TRecordingEngine>(
        static_cast<testing::IQZItemsTestEngineVendor*>(this), fRecorder, fTag);
    return Ref<IUnknown>(static_cast<IQZModelComponentEngine*>(engine.get()));
  }

 private:
  TRecorder* fRecorder;
  std::string fTag;
};

// A condition node's output: its branch is inactive for the output named "No".
class TConditionOutputItem
    : public TQZImplementsForwarding<TQZModelOutputSocketItem,
                                     TQZForwards<IQZNamedGuidedCollectionItem>,
                                     IQZConditionOutputSocketItem> {
  QZ_CLASS(TConditionOutputItem, TQZModelOutputSocketItem)

 public:
  Ref<IQZModelSocket> get_Socket() override { return GetSocket(); }
  Ref<IQZModelOutputSocket> GetOutputSocket() override {
    return TQZModelOutputSocketItem::GetOutputSocket();
  }
  // The decision rests on the socket item's name alone, so any output not called "No" counts as an
  // active branch.
  bool get_IsActiveBranch() override { return Name() != "No"; }
};

// A condition node's component: its outputs are condition outputs.
class TConditionComponent
    : public TQZImplements<TQZModelCommonComponent, IQZCustomConditionComponent> {
  QZ_CLASS(TConditionComponent, TQZModelCommonComponent)

 public:
  using TQZImplements::TQZImplements;

 protected:
  // Passing TConditionOutputItem as the item class is the whole difference from an ordinary
  // component: the collection then creates its outputs with that class, and they answer
  // IQZConditionOutputSocketItem.
  TQZModelOutputSocketItems* NewOutputSocketItems(IQZInterfacesScope* scope, bool dynamic,
                                                  bool customizable) override {
    return New<TQZModelOutputSocketItems>(this, ItemClassOf<TConditionOutputItem>(), scope, dynamic,
                                          customizable);
  }
};

// Used by AddNode in place of the common vendor when a condition node is asked for; it differs in
// the component class it instantiates, while engine and ports come from the same kind of engine
// vendor.
class TConditionComponentVendor : public TQZModelCommonComponentVendor {
  QZ_CLASS(TConditionComponentVendor, TQZModelCommonComponentVendor)

 public:
  using TQZModelCommonComponentVendor::TQZModelCommonComponentVendor;
  Ref<IUnknown> DoCreateInstance(const TGUID& /*iid*/) override {
    Ref<TConditionComponent> component =
        Make<TConditionComponent>(static_cast<IQZModelCommonComponentVendor*>(this));
    return Ref<IUnknown>(static_cast<IQZModelCommonComponent*>(component.get()));
  }
};

// Records the hooks, with the node's status at the moment they run.
class TRecordingWorkFlow : public TQZModelWorkFlow {
  QZ_CLASS(TRecordingWorkFlow, TQZModelWorkFlow)

 public:
  // Must be set before the first activation or deactivation, since the hooks use it without a null
  // check.
  TRecorder* Recorder = nullptr;

  void NodeActivating(TQZModelNode* node, TQZProcessingMode mode) override {
    Recorder->Add("activating " + node->GetDisplayName() + (mode == pmTeach ? " teach" : ""));
  }
  void NodeDeactivating(TQZModelNode* node) override {
    Recorder->Add("deactivating " + node->GetDisplayName());
  }
  // The ending is taken from the status read inside the hook. A node whose status was already
  // reset gives "deactivated B inactive"; a hook called too early would give "deactivated B still
  // active".
  void NodeDeactivated(TQZModelNode* node) override {
    Recorder->Add("deactivated " + node->GetDisplayName() +
                  (node->Status() == mnsInactive ? " inactive" : " still active"));
  }
};

// A workflow in an owner scope that provides the component-vendor locator, the progress
// tracker and (for unattended runs) the application context; each node has a kind of its own
// whose engine records its runs under the node's name.
class NodeActivation : public testing::ComponentFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    fVendors = Make<testing::TTestComponentVendors>();
    TQZProgressTrackerOptions options;
    options.ManualNotifier = true;
    fTracker = NewOwned<TQZProgressTracker>(options);
    fApplication = Make<TQZInterfacedApplicationContext>();
    // Workflows made by NewFlow get scopes below this one, which is how they all come to share one
    // set of vendors, one tracker and one application context.
    fOwnerScope.reset(TQZInterfacesScope::Create(nullptr));
    fRoot->Place(fOwnerScope->AsScope());
    fOwnerScope->Add(static_cast<IQZModelComponentVendorsLocator*>(fVendors.get()));
    fOwnerScope->Add(static_cast<IQZProgressTracker*>(fTracker.get()));
    fOwnerScope->Add(static_cast<IQZApplicationContext*>(fApplication.get()));
    fLogger = Make<TQZMemoryLogger>();
    // The previous levels are saved before everything is switched on and are put back in TearDown.
    // Debug lines are compared by several tests, so the full range has to be on before the first
    // run.
    fLevels = GetLogLevels();
    SetLogLevels(llAll);
    SetLogger(fLogger.get());
    fFlow = NewFlow<TQZModelWorkFlow>();
  }
  // The order follows who uses whom: the logger is detached while fLogger still holds it, the
  // workflows go before the owner scope they hang under, that scope goes before the tracker and
  // the vendors it was given, and the base fixture, whose root scope carried it all, comes last.
  void TearDown() override {
    SetLogger(nullptr);
    SetLogLevels(fLevels);
    fFlows.clear();
    fOwnerScope.reset();
    fTracker.reset();
    fKinds.clear();
    fVendors = nullptr;
    ComponentFixture::TearDown();
  }
  // Returns a borrowed pointer; fFlows owns the workflow until TearDown. A test that makes a
  // workflow per case therefore keeps all of them, with their nodes, to its end. The scope is
  // attached before the workflow is handed out, so nodes can be added at once.
  template <class T>
  T* NewFlow() {
    auto* flow = New<T>();
    InitializeChildScope(fOwnerScope->AsScope(), flow->GetScope()->AsScope());
    fFlows.emplace_back(flow);
    return flow;
  }
  // A node of a kind of its own with inputs inputs and one output (a condition node: the
  // outputs "Yes" and "No").
  TQZModelNode* AddNode(TQZModelWorkFlow* flow, const std::string& name, int inputs,
                        bool condition = false, bool service = false) {
    std::vector<testing::TPortSpec> in;
    for (int i = 0; i < inputs; ++i)
      in.push_back({"In" + std::to_string(i), "Input " + std::to_string(i)});
    std::vector<testing::TPortSpec> out;
    // The order of the outputs fixes the indexes Link takes: 0 is "Yes" and 1 is "No" on a
    // condition node, while an ordinary node has just index 0.
    if (condition)
      out = {{"Yes", "Yes"}, {"No", "No"}};
    else
      out = {{"Out", "Output"}};
    // The vendor is kept in a list of the fixture, and its engines get the node's name as their
    // tag. Two nodes given the same name in one test would share recorder lines and actions.
    fEngineVendors.push_back(
        Make<TRecordingEngineVendor>(std::move(in), std::move(out), &fRecorder, name));
    auto* engineVendor =
        static_cast<testing::IQZItemsTestEngineVendor*>(fEngineVendors.back().get());
    Ref<TQZModelCommonComponentVendor> vendor =
        condition
            ? Ref<TQZModelCommonComponentVendor>(Make<TConditionComponentVendor>(engineVendor))
            : Make<TQZModelCommonComponentVendor>(engineVendor);
    fKinds.push_back(vendor);
    Ref<IQZModelComponentVendor> intf(static_cast<IQZModelCommonComponentVendor*>(vendor.get()));
    // A fresh GUID registers the kind with the locator, so no two nodes share a kind even when
    // their names and ports are equal.
    const TGUID kind = NewRandomGuid();
    fVendors->Vendors[kind] = intf;
    TQZModelNode* node =
        service ? flow->ServiceNodesObject()->AddModelNode() : flow->ModelNodes()->AddModelNode();
    // A service node here has no execution-order ports: its input ports are those it asks for.
    if (service) node->SetServicePortOptions({});
    node->SetName(name);
    node->Initialize(intf.get());
    // Name, display name and engine tag are the same text, so one string finds a node in process
    // captions, log lines, error messages and recorder lines alike.
    node->SetDisplayName(name);
    return node;
  }
  // Ports are given by zero-based position. The default output suits ordinary nodes; pass 1 to
  // link from the "No" branch of a condition node.
  static void Link(TQZModelWorkFlow* flow, TQZModelNode* from, TQZModelNode* to, int32_t input,
                   int32_t output = 0) {
    TQZWorkFlowLink* link = flow->LinksObject()->AddLink();
    link->SetSourcePort(from->ModelOutputPorts()->ModelPortAt(output));
    link->SetTargetPort(to->ModelInputPorts()->ModelPortAt(input));
  }
  // A chain of count nodes named prefix1 … prefixN.
  std::vector<TQZModelNode*> Chain(TQZModelWorkFlow* flow, const std::string& prefix, int count) {
    std::vector<TQZModelNode*> nodes;
    for (int i = 0; i < count; ++i) {
      // The first node gets no input and the others one, so Chain(flow, "X", 3) makes X1 with no
      // input and links X1 to X2 and X2 to X3. The result is in that order: index 0 is X1.
      nodes.push_back(AddNode(flow, prefix + std::to_string(i + 1), i == 0 ? 0 : 1));
      if (i > 0) Link(flow, nodes[i - 1], nodes[i], 0);
    }
    return nodes;
  }
  std::vector<std::string> LogLines(TQZLogLevel level) const {
    std::vector<std::string> lines;
    for (const TQZLogRecord& r : fLogger->Records())
      if (r.Level == level) lines.push_back(r.Message);
    return lines;
  }
  // Fills the first "%s" with the display name and the second with the GUID, and leaves a third
  // one in place for the caller to fill with a package name. The format needs at least two "%s":
  // without them find gives npos and replace throws. The name must not itself contain "%s", as the
  // GUID would land there.
  static std::string Line(std::string_view format, TQZModelNode* node) {
    std::string text(format);
    text.replace(text.find("%s"), 2, node->GetDisplayName());
    text.replace(text.find("%s"), 2, GuidToString(node->Guid()));
    return text;
  }
  // Index of the first occurrence. A line that was not recorded gives the number of lines, which
  // lies behind every real index, so a "less than" check on two positions also needs a status or
  // count check to show that the later line exists.
  size_t Position(const std::string& line) const {
    const std::vector<std::string> lines = fRecorder.Lines();
    return static_cast<size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
  }
  // The progress process of the last run started in the tracker.
  Ref<IQZProgressTrackerProcess> LastRunProcess() {
    // Looks at up to 100 processes of any status and takes the last one listed. Call it right
    // after starting the run in question, before another run adds its own process; it gives null
    // when nothing has run yet.
    std::vector<Ref<TQZProgressTrackerProcess>> all = fTracker->ListProcesses(kAllStatuses, 100);
    return all.empty() ? nullptr : Ref<IQZProgressTrackerProcess>(all.back().get());
  }

  // First member, hence destroyed last: the engine vendors below and the engines they made hold
  // plain pointers to it.
  TRecorder fRecorder;
  Ref<testing::TTestComponentVendors> fVendors;
  std::vector<Ref<TRecordingEngineVendor>> fEngineVendors;
  std::vector<Ref<TQZModelCommonComponentVendor>> fKinds;
  Owned<TQZProgressTracker> fTracker;
  Ref<TQZInterfacedApplicationContext> fApplication;
  Owned<TQZInterfacesScope> fOwnerScope;
  Ref<TQZMemoryLogger> fLogger;
  TQZLogLevels fLevels;
  std::vector<Owned<TQZWorkFlow>> fFlows;
  // The workflow most tests use, made in SetUp. It is borrowed from fFlows and is gone once that
  // list is cleared.
  TQZModelWorkFlow* fFlow = nullptr;
};

TEST_F(NodeActivation, TheSliceRunsInDependencyOrderAndLogsEachNode) {
  TQZModelNode* a = AddNode(fFlow, "A", 0);
  TQZModelNode* b = AddNode(fFlow, "B", 1);
  TQZModelNode* c = AddNode(fFlow, "C", 2);
  Link(fFlow, a, b, 0);
  Link(fFlow, b, c, 0);
  // With this second link C has two sources at different depths. A run that released C as soon as
  // A was done could record C before B; the single order allowed here is A, B, C.
  Link(fFlow, a, c, 1);
  fFlow->ActivateAll(pmExecute, namSynchronous);

  EXPECT_EQ(fRecorder.Lines(), (std::vector<std::string>{"run A", "run B", "run C"}));
  for (TQZModelNode* node : {a, b, c}) EXPECT_EQ(node->Status(), mnsActive);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(c->ModelInputPorts()->ModelPortAt(i)->Socket()->get_Status(), ssActive);
  Ref<IQZProgressTrackerProcess> run = LastRunProcess();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->get_Caption(), "Activate nodes");
  EXPECT_EQ(run->GetStatus(), ptpsCompleted);
  std::vector<Ref<IQZProgressTrackerProcess>> children;
  run->GetChildProcesses(children);
  // One child process per node that runs, hanging under the process of the run and captioned with
  // the node's display name.
  ASSERT_EQ(children.size(), 3u);
  EXPECT_EQ(children[0]->get_Caption(), "A");
  for (auto& child : children) EXPECT_EQ(child->GetStatus(), ptpsCompleted);
  const std::vector<std::string> debug = LogLines(llDebug);
  for (TQZModelNode* node : {a, b, c}) {
    EXPECT_EQ(std::count(debug.begin(), debug.end(), Line("Activating \"%s\" GUID=%s node", node)),
              1);
    EXPECT_EQ(std::count(debug.begin(), debug.end(),
                         Line("Successfully activated \"%s\" GUID=%s node", node)),
              1);
  }

  // Everything active: the next run activates nothing and completes.
  fFlow->ActivateAll(pmExecute, namSynchronous);
  EXPECT_EQ(fRecorder.Lines().size(), 3u);
  EXPECT_EQ(LastRunProcess()->GetStatus(), ptpsCompleted);
}

TEST_F(NodeActivation, ActivateAllTakesTheServiceNodesAroundTheOrdinaryOnes) {
  // The service nodes without inputs come first, those with inputs last.
  TQZModelNode* late = AddNode(fFlow, "S1", 1, false, true);
  TQZModelNode* a = AddNode(fFlow, "A", 0);
  TQZModelNode* b = AddNode(fFlow, "B", 0);
  // The nodes are created in the order S1, A, B, S0, so the captions S0, A, B, S1 expected below
  // cannot come from creation order.
  TQZModelNode* early = AddNode(fFlow, "S0", 0, false, true);
  Link(fFlow, a, late, 0);
  fFlow->ActivateAll(pmExecute, namSynchronous);
  for (TQZModelNode* node : {late, a, b, early})
    EXPECT_EQ(node->Status(), mnsActive) << node->GetDisplayName();
  std::vector<Ref<IQZProgressTrackerProcess>> children;
  LastRunProcess()->GetChildProcesses(children);
  std::vector<std::string> captions;
  for (auto& child : children) captions.push_back(child->get_Caption());
  EXPECT_EQ(captions, (std::vector<std::string>{"S0", "A", "B", "S1"}));
  // Deactivating all takes the same nodes.
  fFlow->DeactivateAllAsync()->WaitForAndRaise(kWaitInfinite);
  for (TQZModelNode* node : {late, a, b, early})
    EXPECT_EQ(node->Status(), mnsInactive) << node->GetDisplayName();
}

TEST_F(NodeActivation, IndependentChainsRunInParallel) {
  std::vector<TQZModelNode*> x = Chain(fFlow, "X", 2);
  std::vector<TQZModelNode*> y = Chain(fFlow, "Y", 2);
  // Each first node waits until the other one runs: only parallel tasks meet.
  bool xMet = false, yMet = false;
  // If the two chains ran one after the other, X1 would wait its full 30 seconds for "run Y1" and
  // leave xMet false. The flags are locals captured by reference, so the work item has to be
  // waited for before they are read or go out of scope.
  fRecorder.Actions["X1"] = [&] { xMet = fRecorder.WaitFor("run Y1"); };
  fRecorder.Actions["Y1"] = [&] { yMet = fRecorder.WaitFor("run X1"); };
  Ref<IQZWorkItem> item = fFlow->ActivateAllWorkItem(pmExecute, namAsynchronous);
  ASSERT_TRUE(item);
  item->WaitForAndRaise(kWaitInfinite);
  EXPECT_TRUE(xMet);
  EXPECT_TRUE(yMet);
  for (TQZModelNode* node : {x[0], x[1], y[0], y[1]}) EXPECT_EQ(node->Status(), mnsActive);
  EXPECT_LT(Position("run X1"), Position("run X2"));
  EXPECT_LT(Position("run Y1"), Position("run Y2"));
}

TEST_F(NodeActivation, AFailingNodeStopsItsChainOnlyAndItsOwnExceptionIsRaised) {
  std::vector<TQZModelNode*> x = Chain(fFlow, "X", 3);
  std::vector<TQZModelNode*> y = Chain(fFlow, "Y", 3);
  fRecorder.Actions["X1"] = [] { CreateError("the X1 engine failed")->Raise(); };
  // The passes build on each other. The synchronous one leaves X1 in error and the Y chain active;
  // the asynchronous one tries X1 again, because a failed node counts as not active, and finds
  // nothing to do for Y. That gives "run X1" twice and "run Y3" once.
  for (TQZNodeActivateMode mode : {namSynchronous, namAsynchronous}) {
    SCOPED_TRACE(static_cast<int>(mode));
    Ref<IQZWorkItem> item = fFlow->ActivateAllWorkItem(pmExecute, mode);
    ASSERT_TRUE(item);
    try {
      // The error travels in the work item: starting the run does not raise it even in synchronous
      // mode, waiting for the item does.
      item->WaitForAndRaise(kWaitInfinite);
      ADD_FAILURE() << "the run did not fail";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.Message()), "the X1 engine failed");
    }
    // Just the node that failed gets the error status. X2 and X3 were not started, so they stay
    // plainly inactive and carry no error of their own.
    EXPECT_EQ(x[0]->Status(), mnsInactiveError);
    EXPECT_EQ(x[1]->Status(), mnsInactive);
    EXPECT_EQ(x[2]->Status(), mnsInactive);
    for (TQZModelNode* node : y) EXPECT_EQ(node->Status(), mnsActive);
    ASSERT_TRUE(x[0]->LastActivateException());
    EXPECT_EQ(std::string(x[0]->LastActivateException()->Message()), "the X1 engine failed");
    EXPECT_EQ(LastRunProcess()->GetStatus(), ptpsError);
  }
  EXPECT_EQ(fRecorder.Count("run X1"), 2);
  EXPECT_EQ(fRecorder.Count("run X2"), 0);
  EXPECT_EQ(fRecorder.Count("run Y3"), 1);  // the second run found the Y chain active
  const std::vector<std::string> errors = LogLines(llError);
  EXPECT_EQ(
      std::count(errors.begin(), errors.end(), Line("Error activating \"%s\" node, GUID=%s", x[0])),
      2);
  // The void form raises in the calling thread too.
  try {
    // This third failing run comes after the log lines were counted, which is why two error lines
    // are expected above and not three.
    fFlow->ActivateAll(pmExecute, namSynchronous);
    ADD_FAILURE() << "the run did not fail";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.Message()), "the X1 engine failed");
  }
}

TEST_F(NodeActivation, ACancelledRunEndsCancelledWithoutAnException) {
  std::vector<TQZModelNode*> x = Chain(fFlow, "X", 3);
  TQZModelNode* y = AddNode(fFlow, "Y", 0);
  Ref<IQZCancellationCookie> cookie;
  // The first node's engine lets go of the cancellation cookie: the run is cancelled.
  fRecorder.Actions["X1"] = [&] { cookie = nullptr; };
  // The run takes place inside this call, so the cookie must already be in the caller's variable
  // when the first engine starts: the action resets that very variable.
  Ref<IQZWorkItem> item = fFlow->ActivateAllCancellable(pmExecute, cookie, namSynchronous);
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->get_Finished());
  EXPECT_FALSE(item->get_Failed());
  EXPECT_NO_THROW(item->WaitForAndRaise(kWaitInfinite));
  EXPECT_EQ(LastRunProcess()->GetStatus(), ptpsExplicitCanceled);
  EXPECT_EQ(fRecorder.Count("run X2"), 0);
  // X1 is included although its engine did run: the cancellation came before its activation was
  // complete, so it does not become active.
  for (TQZModelNode* node : x) EXPECT_EQ(node->Status(), mnsInactive);
  // Y is independent of X1 and may or may not have run before the cancellation, so its exact
  // status is left open and an error alone is ruled out.
  EXPECT_NE(y->Status(), mnsInactiveError);
}

// A node's own cancellable run: the work item comes back at once, the cookie cancels the run
// when it is let go; a node that is gone starts nothing.
TEST_F(NodeActivation, ANodesCancellableRunHandsBackItsWorkItemAndTheCookieCancelsIt) {
  std::vector<TQZModelNode*> x = Chain(fFlow, "X", 3);
  IQZModelNode* last = x[2];
  Ref<IQZCancellationCookie> cookie;
  // Asking for X3 brings X1 and X2 along as inactive sources. The cookie stays in its variable
  // while the test waits; letting go of it earlier would cancel the run.
  Ref<IQZWorkItem> item = last->ActivateCancellable(pmExecute, cookie, namAsynchronous);
  ASSERT_TRUE(item);
  ASSERT_TRUE(cookie);
  item->WaitForAndRaise(kWaitInfinite);
  EXPECT_TRUE(item->get_Finished());
  EXPECT_FALSE(item->get_Failed());
  for (TQZModelNode* node : x) EXPECT_EQ(node->Status(), mnsActive);
  EXPECT_EQ(fRecorder.Lines(), (std::vector<std::string>{"run X1", "run X2", "run X3"}));

  // The cookie let go while the first node runs: the run ends cancelled, without exception.
  // A synchronous run's engine lets go of it itself; an asynchronous run's first engine waits
  // until the caller has let go of it.
  fFlow->DeactivateAllAsync()->WaitForAndRaise(kWaitInfinite);
  // A node cancelled in the first pass is inactive again, so the second pass starts from the same
  // state without another deactivation.
  for (TQZNodeActivateMode mode : {namSynchronous, namAsynchronous}) {
    SCOPED_TRACE(static_cast<int>(mode));
    // Each pass needs its own promise, since one can be fulfilled a single time. The action holds
    // a copy of the shared future, so it remains valid even if the action outlives the variables
    // of this pass.
    std::promise<void> released;
    std::shared_future<void> gate = released.get_future().share();
    if (mode == namSynchronous)
      fRecorder.Actions["X1"] = [&] { cookie = nullptr; };
    else
      fRecorder.Actions["X1"] = [gate] { gate.wait_for(std::chrono::seconds(30)); };
    item = last->ActivateCancellable(pmExecute, cookie, mode);
    ASSERT_TRUE(item);
    // In the synchronous pass the engine has already cleared the cookie by the time the call
    // returns, so its presence can be checked in the asynchronous pass only. There it is dropped
    // first and the gate opened second; the other order could let X1 finish before the
    // cancellation.
    if (mode == namAsynchronous) {
      ASSERT_TRUE(cookie);
      cookie = nullptr;
      released.set_value();
    }
    EXPECT_NO_THROW(item->WaitForAndRaise(kWaitInfinite));
    EXPECT_FALSE(item->get_Failed());
    EXPECT_EQ(LastRunProcess()->GetStatus(), ptpsExplicitCanceled);
    EXPECT_EQ(x[1]->Status(), mnsInactive);
    EXPECT_EQ(x[2]->Status(), mnsInactive);
  }
  // The single runs of X2 and X3 are those of the complete run at the start; the two cancelled
  // passes added none.
  EXPECT_EQ(fRecorder.Count("run X2"), 1);
  EXPECT_EQ(fRecorder.Count("run X3"), 1);

  // A node deleted while held: no run, and the cookie it was given is cleared.
  fRecorder.Actions.clear();
  // The reference keeps the node object alive after it has been deleted from the workflow, so the
  // call below reaches a node that no longer belongs to one.
  Ref<IQZModelNode> held(static_cast<IQZModelNode*>(x[2]));
  fFlow->ModelNodes()->DeleteNodeObject(x[2]);
  Ref<IQZCancellationCookie> kept;
  // This ordinary run serves two ends: it puts a real cookie into the variable, so that a null
  // afterwards shows it was cleared, and it runs X2 a second time, which explains the count of 2
  // below.
  ASSERT_TRUE(fFlow->ActivateAllCancellable(pmExecute, kept, namSynchronous));
  ASSERT_TRUE(kept);
  EXPECT_EQ(held->ActivateCancellable(pmExecute, kept, namSynchronous), nullptr);
  EXPECT_EQ(kept, nullptr);
  EXPECT_EQ(fRecorder.Count("run X2"), 2);
  EXPECT_EQ(fRecorder.Count("run X3"), 1);
}

// The exception of a node's last run as a record: there after the node failed, gone after a
// run that succeeded; a node that never ran has none.
TEST_F(NodeActivation, TheLastActivationExceptionIsHandedOutAsARecord) {
  TQZModelNode* a = AddNode(fFlow, "A", 0);
  TQZModelNode* idle = AddNode(fFlow, "Idle", 0);
  IQZModelNode* intf = a;
  bool fail = true;
  // The flag is read at each run, so the same action fails in the first and succeeds in the second
  // without being replaced between them.
  fRecorder.Actions["A"] = [&] {
    if (fail) CreateError("the A engine failed")->Raise();
  };
  TQZExceptionInfo info;
  EXPECT_FALSE(intf->GetLastActivateExceptionInfo(info));
  EXPECT_EQ(info, TQZExceptionInfo{});

  EXPECT_ANY_THROW(a->Activate(pmExecute, namSynchronous));
  EXPECT_EQ(a->Status(), mnsInactiveError);
  EXPECT_TRUE(intf->GetLastActivateExceptionInfo(info));
  EXPECT_EQ(info.Message, "the A engine failed");
  EXPECT_FALSE(info.ExceptionClass.empty());
  // The record is the converted form of the stored exception, so both ways of asking for the last
  // failure have to agree.
  EXPECT_EQ(info, ExceptionToInfo(*a->LastActivateException()));
  // A node that did not run keeps an empty record, whatever the record held before.
  EXPECT_FALSE(static_cast<IQZModelNode*>(idle)->GetLastActivateExceptionInfo(info));
  EXPECT_EQ(info, TQZExceptionInfo{});

  fail = false;
  a->Activate(pmExecute, namSynchronous);
  EXPECT_EQ(a->Status(), mnsActive);
  // The call must overwrite the record even when it returns false; with this text left in it, a
  // call that merely returned false would fail the comparison below.
  info.Message = "stale";
  EXPECT_FALSE(intf->GetLastActivateExceptionInfo(info));
  EXPECT_EQ(info, TQZExceptionInfo{});
}

TEST_F(NodeActivation, ANodeOfAnotherWorkflowIsRefusedBeforeAnythingRuns) {
  TQZModelNode* a = AddNode(fFlow, "A", 0);
  TQZModelWorkFlow* other = NewFlow<TQZModelWorkFlow>();
  TQZModelNode* foreign = AddNode(other, "F", 0);
  // The workflow's own node stands first. If membership were checked node by node while starting,
  // A would have run before F was refused; the check has to cover the whole list beforehand.
  IQZModelNode* nodes[] = {a, foreign};
  try {
    fFlow->ActivateNodes(nodes, pmExecute, namSynchronous);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.Message()), "Node does not belong to the workflow");
  }
  EXPECT_TRUE(fRecorder.Lines().empty());
  EXPECT_EQ(a->Status(), mnsInactive);
}

TEST_F(NodeActivation, ARequestedNodeBringsItsInactiveSourcesAlong) {
  std::vector<TQZModelNode*> x = Chain(fFlow, "X", 3);
  TQZModelNode* other = AddNode(fFlow, "O", 0);
  IQZModelNode* nodes[] = {x[1]};
  // The mode applies to what was requested: X2 teaches, while X1, which comes along merely as its
  // inactive source, executes and so records no " teach". X3 lies below the request and O beside
  // it, and both stay untouched.
  fFlow->ActivateNodes(nodes, pmTeach, namSynchronous);
  EXPECT_EQ(fRecorder.Lines(), (std::vector<std::string>{"run X1", "run X2 teach"}));
  // The processing state belongs to the run and is back to none once the node has finished.
  EXPECT_EQ(x[1]->ProcessingContext()->get_ProcessingState(), psNone);
  EXPECT_EQ(x[2]->Status(), mnsInactive);
  EXPECT_EQ(other->Status(), mnsInactive);
}

// The parameter is the number of pool workers. One worker is the hard case: a task that blocked it
// while waiting for another task of the same pool would leave nobody to run that other task.
class NodeActivationPools : public NodeActivation, public ::testing::WithParamInterface<int> {};

TEST_P(NodeActivationPools, ASmallPoolRunsOverlappingRunsWithoutDeadlock) {
  TQZThreadPoolOptions options;
  // Threads and limit are equal and the pool's manager is left to manual operation, so the number
  // of workers stays fixed. A pool that grew under load could get past a wait that hangs with one
  // or two workers.
  options.Threads = GetParam();
  options.ThreadLimit = GetParam();
  options.ManualManager = true;
  TQZThreadPool pool(options);
  // The workflow borrows the pool, and the pool is a local that dies at the end of the test while
  // the workflow lives on until TearDown. The pointer therefore has to be reset before the test
  // returns.
  fFlow->ActivationPool = &pool;
  // Four chains under one join.
  TQZModelNode* join = AddNode(fFlow, "J", 4);
  std::vector<TQZModelNode*> ends;
  // The join is linked to the last node of each chain, so it becomes ready after all twelve chain
  // nodes; with the join there are 13 nodes.
  for (const char* prefix : {"P", "Q", "R", "S"}) ends.push_back(Chain(fFlow, prefix, 3).back());
  for (int i = 0; i < 4; ++i) Link(fFlow, ends[i], join, i);
  // Two runs over the same nodes, both on the pool.
  Ref<IQZWorkItem> first = fFlow->ActivateAllWorkItem(pmExecute, namAsynchronous);
  // The second run starts while the first may hold any of the nodes. It has to take over their
  // results and not run them again, which is why each node is expected to have exactly one "run"
  // line.
  Ref<IQZWorkItem> second = fFlow->ActivateAllWorkItem(pmExecute, namAsynchronous);
  first->WaitForAndRaise(kWaitInfinite);
  second->WaitForAndRaise(kWaitInfinite);
  for (int32_t i = 0; i < fFlow->ModelNodes()->GetCount(); ++i) {
    TQZModelNode* node = fFlow->ModelNodes()->ModelNodeAt(i);
    EXPECT_EQ(node->Status(), mnsActive) << node->GetDisplayName();
    EXPECT_EQ(fRecorder.Count("run " + node->GetDisplayName()), 1) << node->GetDisplayName();
  }
  fFlow->ActivationPool = nullptr;
}

// A wide layered workflow on the pool, each node fed by two of the layer before: many nodes are
// ready at once and come back in any order, and every node still runs once, after both its
// sources, in a completed process of its own.
TEST_P(NodeActivationPools, AWideLayeredWorkflowRunsEveryNodeOnceAfterItsSources) {
  TQZThreadPoolOptions options;
  options.Threads = GetParam();
  options.ThreadLimit = GetParam();
  options.ManualManager = true;
  TQZThreadPool pool(options);
  fFlow->ActivationPool = &pool;
  constexpr int kWidth = 20;
  constexpr int kLayers = 12;
  std::vector<std::vector<TQZModelNode*>> layers;
  for (int l = 0; l < kLayers; ++l) {
    // The reference stays valid through the inner loop, because the outer vector grows here and
    // nowhere else, once per layer.
    std::vector<TQZModelNode*>& layer = layers.emplace_back();
    for (int j = 0; j < kWidth; ++j) {
      const std::string name = "L" + std::to_string(l) + "_" + std::to_string(j);
      layer.push_back(AddNode(fFlow, name, l == 0 ? 0 : 2));
      if (l == 0) continue;
      Link(fFlow, layers[l - 1][j], layer.back(), 0);
      // The second source wraps around: in a width of 20, node 19 is fed by nodes 19 and 0 of the
      // layer before. Neighbouring nodes thus share a source, and finishing one node can make two
      // others ready.
      Link(fFlow, layers[l - 1][(j + 1) % kWidth], layer.back(), 1);
    }
  }
  fFlow->ActivateAll(pmExecute, namSynchronous);
  fFlow->ActivationPool = nullptr;

  for (int l = 0; l < kLayers; ++l) {
    for (int j = 0; j < kWidth; ++j) {
      TQZModelNode* node = layers[l][j];
      const std::string name = node->GetDisplayName();
      EXPECT_EQ(node->Status(), mnsActive) << name;
      EXPECT_EQ(fRecorder.Count("run " + name), 1) << name;
      if (l == 0) continue;
      // Each source must be recorded before the node it feeds. Nothing is said about the order
      // within a layer, which may differ from run to run.
      for (TQZModelNode* source : {layers[l - 1][j], layers[l - 1][(j + 1) % kWidth]})
        EXPECT_LT(Position("run " + source->GetDisplayName()), Position("run " + name)) << name;
    }
  }
  Ref<IQZProgressTrackerProcess> run = LastRunProcess();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->GetStatus(), ptpsCompleted);
  std::vector<Ref<IQZProgressTrackerProcess>> children;
  run->GetChildProcesses(children);
  // 20 nodes in 12 layers make 240 child processes, one per node; a node started twice would show
  // up here as well as in its count.
  EXPECT_EQ(children.size(), static_cast<size_t>(kWidth * kLayers));
  for (auto& child : children) EXPECT_EQ(child->GetStatus(), ptpsCompleted);
}

INSTANTIATE_TEST_SUITE_P(Workers, NodeActivationPools, ::testing::Values(1, 2));

TEST_F(NodeActivation, ARunWaitingForANodeAnotherRunHoldsStopsWhenCancelled) {
  TQZModelNode* a = AddNode(fFlow, "A", 0);
  TQZModelNode* b = AddNode(fFlow, "B", 1);
  Link(fFlow, a, b, 0);
  // The first run holds A until the second run has been cancelled.
  std::mutex lock;
  std::condition_variable released;
  bool release = false;
  // The engine sleeps until the flag is set; the flag and not the notification is what counts, so
  // a notification sent early or a spurious wake-up does no harm. After 30 seconds it goes on by
  // itself.
  fRecorder.Actions["A"] = [&] {
    std::unique_lock<std::mutex> guard(lock);
    released.wait_for(guard, std::chrono::seconds(30), [&] { return release; });
  };
  Ref<IQZWorkItem> first = fFlow->ActivateAllWorkItem(pmExecute, namAsynchronous);
  // The second run must not start before this point, or it could be the one that gets hold of A.
  ASSERT_TRUE(fRecorder.WaitFor("run A"));
  Ref<IQZCancellationCookie> cookie;
  Ref<IQZWorkItem> second = fFlow->ActivateAllCancellable(pmExecute, cookie, namAsynchronous);
  // The second run's task for A is waiting once its process has started.
  Ref<IQZProgressTrackerProcess> secondRun = LastRunProcess();
  // The child list may still be empty at first, so it is polled. A first child in the processing
  // state means the second run's task for A has started, and since the first run holds A, that
  // task can do nothing but wait.
  for (;;) {
    std::vector<Ref<IQZProgressTrackerProcess>> children;
    secondRun->GetChildProcesses(children);
    if (!children.empty() && children[0]->GetStatus() == ptpsProcessing) break;
    std::this_thread::yield();
  }
  cookie = nullptr;
  EXPECT_NO_THROW(second->WaitForAndRaise(kWaitInfinite));
  EXPECT_EQ(secondRun->GetStatus(), ptpsExplicitCanceled);
  // The second run has ended while A is still held, so it gave up its wait on cancellation and did
  // not simply sit until A was done.
  EXPECT_FALSE(first->get_Finished());
  {
    // The flag is set under the mutex the engine's wait uses, so it cannot change between the
    // engine's check and its going to sleep. The block ends before the notification, so the woken
    // engine does not meet a mutex still held.
    std::lock_guard<std::mutex> guard(lock);
    release = true;
  }
  released.notify_all();
  first->WaitForAndRaise(kWaitInfinite);
  EXPECT_EQ(a->Status(), mnsActive);
  EXPECT_EQ(b->Status(), mnsActive);
  EXPECT_EQ(fRecorder.Count("run A"), 1);
}

TEST_F(NodeActivation, ARunWaitingForANodeAnotherRunHoldsMakesNoProgressMeanwhile) {
  TQZModelNode* a = AddNode(fFlow, "A", 0);
  std::mutex lock;
  std::condition_variable released;
  bool release = false;
  fRecorder.Actions["A"] = [&] {
    std::unique_lock<std::mutex> guard(lock);
    released.wait_for(guard, std::chrono::seconds(30), [&] { return release; });
  };
  Ref<IQZWorkItem> first = fFlow->ActivateAllWorkItem(pmExecute, namAsynchronous);
  ASSERT_TRUE(fRecorder.WaitFor("run A"));
  Ref<IQZWorkItem> second = fFlow->ActivateAllWorkItem(pmExecute, namAsynchronous);
  Ref<IQZProgressTrackerProcess> secondRun = LastRunProcess();
  Ref<IQZProgressTrackerProcess> waiting;
  for (;;) {
    std::vector<Ref<IQZProgressTrackerProcess>> children;
    secondRun->GetChildProcesses(children);
    if (!children.empty() && children[0]->GetStatus() == ptpsProcessing) {
      waiting = children[0];
      break;
    }
    std::this_thread::yield();
  }
  // Cast to the concrete class for its Done counter, which the checks below read.
  auto* object = dynamic_cast<TQZProgressTrackerProcess*>(waiting.get());
  ASSERT_TRUE(object);
  // Gives the waiter the chance to look at its process (it must not step it).
  for (int i = 0; i < 1000 && object->Done() == 0; ++i) std::this_thread::yield();
  {
    std::lock_guard<std::mutex> guard(lock);
    release = true;
  }
  released.notify_all();
  first->WaitForAndRaise(kWaitInfinite);
  second->WaitForAndRaise(kWaitInfinite);
  EXPECT_EQ(waiting->GetStatus(), ptpsCompleted);
  // The counter is still 0 after completion: the waiting process ended without a single step being
  // booked, although it was open for as long as A was held.
  EXPECT_EQ(object->Done(), 0);
  EXPECT_EQ(a->Status(), mnsActive);
  EXPECT_EQ(fRecorder.Count("run A"), 1);
}

TEST_F(NodeActivation, ANodeThatDependsOnItsOwnActivationFails) {
  TQZModelNode* a = AddNode(fFlow, "A", 0);
  // The engine asks for its own node's inputs within its own run's process.
  fRecorder.ProcessActions["A"] = [&](IUnknown* context) {
    // The context handed to a process action is the progress process of this node's run, reached
    // through its interface.
    Ref<IQZProgressTrackerProcess> process = Ref<IUnknown>(context).As<IQZProgressTrackerProcess>();
    // Passing A's own process ties the request to the run that is holding A right now, which is
    // how the dependency on itself can be recognised. Waiting for A here could not end, since A
    // cannot finish before this call returns. A has no inputs, so the error does not stem from a
    // source node.
    fFlow->ActivateNodeInputs(a, process.get(), namSynchronous)->WaitForAndRaise(kWaitInfinite);
  };
  try {
    fFlow->ActivateAll(pmExecute, namSynchronous);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.Message()),
              "\"A\" node cannot be activated because it recursively depends on its own "
              "activation");
  }
  EXPECT_EQ(a->Status(), mnsInactiveError);
  // A failed activation must also give up its hold on the node; otherwise a later run would wait
  // for an activation that no longer exists.
  EXPECT_FALSE(a->RunningActivation());
}

TEST_F(NodeActivation, ARunLocksItsNodesUntilEachHasRun) {
  TQZModelNode* a = AddNode(fFlow, "A", 0);
  TQZModelNode* b = AddNode(fFlow, "B", 1);
  Link(fFlow, a, b, 0);
  std::mutex lock;
  std::condition_variable released;
  bool release = false;
  fRecorder.Actions["A"] = [&] {
    std::unique_lock<std::mutex> guard(lock);
    released.wait_for(guard, std::chrono::seconds(30), [&] { return release; });
  };
  Ref<IQZWorkItem> run = fFlow->ActivateAllWorkItem(pmExecute, namAsynchronous);
  ASSERT_TRUE(fRecorder.WaitFor("run A"));
  // An edit from another thread meets the run's locks.
  std::string clearError, renameError;
  try {
    // Clear raises before it removes anything: B is still there to be activated when the run goes
    // on.
    fFlow->Clear();
  } catch (const Exception& e) {
    clearError = e.Message();
  }
  try {
    b->SetDisplayName("B2");
  } catch (const Exception& e) {
    renameError = e.Message();
  }
  {
    std::lock_guard<std::mutex> guard(lock);
    release = true;
  }
  released.notify_all();
  run->WaitForAndRaise(kWaitInfinite);
  // Two locked nodes, although one is running: the run takes the locks of all its nodes at its
  // start, so B is locked while it still waits for A.
  EXPECT_EQ(clearError, "Workflow contains 2 locked nodes");
  EXPECT_EQ(renameError, "\"B\" node is locked");
  EXPECT_EQ(b->Status(), mnsActive);
  EXPECT_FALSE(fFlow->Locked());
}

TEST_F(NodeActivation, ARunWaitingForANodeThatFailsInAnotherRunFailsToo) {
  TQZModelNode* a = AddNode(fFlow, "A", 0);
  TQZModelNode* b = AddNode(fFlow, "B", 1);
  Link(fFlow, a, b, 0);
  std::mutex lock;
  std::condition_variable released;
  bool release = false;
  fRecorder.Actions["A"] = [&] {
    std::unique_lock<std::mutex> guard(lock);
    released.wait_for(guard, std::chrono::seconds(30), [&] { return release; });
    CreateError("the A engine failed")->Raise();
  };
  Ref<IQZWorkItem> first = fFlow->ActivateAllWorkItem(pmExecute, namAsynchronous);
  ASSERT_TRUE(fRecorder.WaitFor("run A"));
  Ref<IQZWorkItem> second = fFlow->ActivateAllWorkItem(pmExecute, namAsynchronous);
  Ref<IQZProgressTrackerProcess> secondRun = LastRunProcess();
  // Releasing A is safe for the expected counts only once the second run is waiting for it. If the
  // second run came to A after the failure, it would find a failed node, run it afresh and raise
  // the count of "run A" to 2.
  for (;;) {
    std::vector<Ref<IQZProgressTrackerProcess>> children;
    secondRun->GetChildProcesses(children);
    if (!children.empty() && children[0]->GetStatus() == ptpsProcessing) break;
    std::this_thread::yield();
  }
  {
    std::lock_guard<std::mutex> guard(lock);
    release = true;
  }
  released.notify_all();
  // The waiting run sees the failure (not an unfinished process it would take for done).
  for (const Ref<IQZWorkItem>& item : {first, second}) {
    try {
      item->WaitForAndRaise(kWaitInfinite);
      ADD_FAILURE() << "the run did not fail";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.Message()), "the A engine failed");
    }
  }
  // The failure is shared: A ran once, both runs raise its error, and B was started by neither.
  EXPECT_EQ(fRecorder.Count("run A"), 1);
  EXPECT_EQ(fRecorder.Count("run B"), 0);
  EXPECT_EQ(a->Status(), mnsInactiveError);
  EXPECT_EQ(b->Status(), mnsInactive);
}

// The caller's process of the run that holds A fails while A runs. That run fails with the
// process's error (it reported success before; "Error occurred while activating nodes" when
// the process stores none), and a run waiting for A meanwhile fails with "Error in parent
// process" (A's process ended with its parent's error).
TEST_F(NodeActivation, ARunWhoseProcessFailsFromOutsideFailsAndSoDoesARunWaitingForItsNode) {
  // Each pass has a workflow of its own but uses the names A and B again, so recorder lines from
  // the first pass are still there in the second.
  for (const bool withException : {true, false}) {
    SCOPED_TRACE(withException ? "with an exception" : "without one");
    auto* flow = NewFlow<TQZModelWorkFlow>();
    TQZModelNode* a = AddNode(flow, "A", 0);
    TQZModelNode* b = AddNode(flow, "B", 1);
    Link(flow, a, b, 0);
    std::mutex lock;
    std::condition_variable released;
    bool release = false;
    fRecorder.Actions["A"] = [&] {
      std::unique_lock<std::mutex> guard(lock);
      released.wait_for(guard, std::chrono::seconds(30), [&] { return release; });
    };
    // The number of runs recorded before this pass. It is 0 in the first pass and 1 in the second,
    // and the later checks are relative to it.
    const int runs = fRecorder.Count("run A");
    Ref<IQZProgressTrackerProcess> outer;
    fTracker->CreateProcess(outer, "Outer", nullptr);
    TQZNodeActivateRequest request;
    request.Nodes = {Ref<IQZModelNode>(static_cast<IQZModelNode*>(a))};
    request.ActivateMode = namAsynchronous;
    request.RunProcess = outer;
    TQZNodeActivateRunPtr first = flow->StartActivation(request);
    // Waiting for the line "run A" would return at once in the second pass because of the line
    // left by the first, so the count has to rise above its starting value.
    for (;;) {
      if (fRecorder.Count("run A") > runs) break;
      std::this_thread::yield();
    }
    Ref<IQZWorkItem> second = flow->ActivateAllWorkItem(pmExecute, namAsynchronous);
    Ref<IQZProgressTrackerProcess> secondRun = LastRunProcess();
    for (;;) {
      std::vector<Ref<IQZProgressTrackerProcess>> children;
      secondRun->GetChildProcesses(children);
      if (!children.empty() && children[0]->GetStatus() == ptpsProcessing) break;
      std::this_thread::yield();
    }
    // The exception is really thrown and caught, because CurrentException delivers the one being
    // handled at that moment.
    if (withException) {
      try {
        CreateError("the outer process failed")->Raise();
      } catch (const Exception&) {
        dynamic_cast<TQZProgressTrackerProcess*>(outer.get())
            ->SetErrorException(CurrentException(), true);
      }
    } else {
      // An error without an exception: the process is marked as failed but has no message to pass
      // on, so the run falls back on its general text.
      outer->SetError(nullptr);
    }
    {
      // A's engine is let go only after the outer process has failed. The engine itself returns
      // normally, so the error status A ends with comes from its process and not from its engine.
      std::lock_guard<std::mutex> guard(lock);
      release = true;
    }
    released.notify_all();
    EXPECT_EQ(testing::ErrorOf<Exception>([&] { first->WorkItem->WaitForAndRaise(kWaitInfinite); }),
              withException ? "the outer process failed" : "Error occurred while activating nodes");
    EXPECT_TRUE(first->WorkItem->get_Failed());
    EXPECT_EQ(testing::ErrorOf<Exception>([&] { second->WaitForAndRaise(kWaitInfinite); }),
              "Error in parent process");
    EXPECT_EQ(secondRun->GetStatus(), ptpsError);
    EXPECT_EQ(fRecorder.Count("run A"), runs + 1);
    EXPECT_EQ(fRecorder.Count("run B"), 0);
    // A's activation failed with its run: its process keeps the parent's error.
    EXPECT_EQ(a->Status(), mnsInactiveError);
    EXPECT_EQ(a->RunningActivation(), nullptr);
    // The action captures the mutex, the condition and the flag of this pass by reference, so it
    // must not stay in the map once they go out of scope.
    fRecorder.Actions.erase("A");
  }
}

TEST_F(NodeActivation, DeactivationTravelsDownstreamWithItsLogLine) {
  TQZModelNode* a = AddNode(fFlow, "A", 0);
  TQZModelNode* b = AddNode(fFlow, "B", 1);
  TQZModelNode* c = AddNode(fFlow, "C", 2);
  TQZModelNode* other = AddNode(fFlow, "O", 0);
  Link(fFlow, a, b, 0);
  Link(fFlow, b, c, 0);
  Link(fFlow, a, c, 1);
  fFlow->ActivateAll(pmExecute, namSynchronous);
  // Drops the lines of the activation, so that the debug lines compared below are those of the
  // deactivation alone.
  fLogger->Clear();
  a->Deactivate(namSynchronous);
  for (TQZModelNode* node : {a, b, c}) EXPECT_EQ(node->Status(), mnsInactive);
  EXPECT_EQ(other->Status(), mnsActive);
  // This input is fed directly by A. It falls back to configured, not to inactive: the link and
  // its settings remain, just the data is gone.
  EXPECT_EQ(c->ModelInputPorts()->ModelPortAt(1)->Socket()->get_Status(), ssConfigured);
  // The lines come from the far end upwards: C, then B, then A. A node reports itself deactivated
  // after everything that depends on it, and C appears once although it is reached by two links.
  EXPECT_EQ(LogLines(llDebug),
            (std::vector<std::string>{Line("\"%s\" GUID=%s node deactivated", c),
                                      Line("\"%s\" GUID=%s node deactivated", b),
                                      Line("\"%s\" GUID=%s node deactivated", a)}));
  // The node asked for keeps its engine's results; its dependents release theirs.
  EXPECT_EQ(fRecorder.Count("release A"), 0);
  EXPECT_EQ(fRecorder.Count("release B"), 1);
  EXPECT_EQ(fRecorder.Count("release C"), 1);
  // A node that is not active is left alone.
  fLogger->Clear();
  b->Deactivate(namSynchronous);
  EXPECT_TRUE(LogLines(llDebug).empty());
  // The next run activates the three again.
  fFlow->ActivateAll(pmExecute, namSynchronous);
  for (TQZModelNode* node : {a, b, c}) EXPECT_EQ(node->Status(), mnsActive);
  // Once in the run at the start and once now: deactivation makes a node run again, it does not
  // bring back earlier results.
  EXPECT_EQ(fRecorder.Count("run C"), 2);
}

// Names one component for the socket-status filter of the execution context.
class TIgnoreSocketStatus
    : public TQZImplements<TQZInterfacedObject, IQZIgnoreSocketStatusChangeContext> {
  QZ_CLASS(TIgnoreSocketStatus, TQZInterfacedObject)

 public:
  Ref<IQZModelComponent> get_Component() override { return Component; }
  // The component whose ports are to be left unreported; set it before the object is pushed into
  // the execution context.
  Ref<IQZModelComponent> Component;
};

// Collects the ports that the workflow's socket events name.
class TPortEvents : public TQZImplements<TQZInterfacedObject, IQZModelNodePortNotifyDelegate> {
  QZ_CLASS(TPortEvents, TQZInterfacedObject)

 public:
  // Names are appended in the order of the events, repeats included. Port names are not unique
  // among nodes, so a test has to know which node can own a given name.
  void Invoke(IQZModelNodePort* Port) override { Ports.push_back(Port->get_Name()); }
  std::vector<std::string> Ports;
};

TEST_F(NodeActivation, ANodeWhoseInputSocketChangesIsDeactivatedUnlessSuppressed) {
  struct Case {
    const char* what;
    bool noAutoDeactivate;
    int lockKind;  // -1: none
    bool deactivated;
  };
  // The rows separate two groups of locks. Configuring and loading suppress the deactivation just
  // as the node's own setting does; a link-change or deletion lock does not, so being locked is no
  // protection by itself.
  const Case cases[] = {
      {"plain", false, -1, true},
      {"NoAutoDeactivate", true, -1, false},
      {"under a configuring lock", false, lkConfigure, false},
      {"under a loading lock", false, lkLoad, false},
      {"under a link-change lock", false, lkLinkChange, true},
      {"under a deletion lock", false, lkDelete, true},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* flow = NewFlow<TQZModelWorkFlow>();
    // The running index goes into the names, giving N1_1 to N1_3 for the first case and N2_1 to
    // N2_3 for the second, so cases do not mix in the shared recorder.
    std::vector<TQZModelNode*> chain = Chain(flow, "N" + std::to_string(++index) + "_", 3);
    flow->ActivateAll(pmExecute, namSynchronous);
    for (TQZModelNode* node : chain) ASSERT_EQ(node->Status(), mnsActive);
    TQZModelNode* middle = chain[1];
    middle->SetNoAutoDeactivate(c.noAutoDeactivate);
    Ref<IQZModelLockCookie> lock =
        c.lockKind >= 0 ? middle->LockNode(static_cast<uint8_t>(c.lockKind)) : nullptr;
    // The input loses its data from outside the workflow: its socket's status changes.
    middle->ModelInputPorts()->ModelPortAt(0)->Socket()->set_Input(nullptr);
    // The lock is released before the statuses are checked, so a deactivation that was merely put
    // off until the unlock would be noticed too.
    if (lock) middle->UnlockNode(lock);
    EXPECT_EQ(chain[0]->Status(), mnsActive);
    EXPECT_EQ(middle->Status(), c.deactivated ? mnsInactive : mnsActive);
    // Deactivation travels downstream as always.
    EXPECT_EQ(chain[2]->Status(), c.deactivated ? mnsInactive : mnsActive);
  }
}

TEST_F(NodeActivation, SocketAndComponentChangesAreReportedToTheWorkflowsSubscribers) {
  std::vector<TQZModelNode*> chain = Chain(fFlow, "S", 2);
  fFlow->ActivateAll(pmExecute, namSynchronous);
  auto statuses = Make<TPortEvents>();
  // The subscription lasts as long as this cookie is held; clearing it further down ends the
  // reports.
  Ref<IQZDelegateConnectionCookie> cookie = fFlow->get_OnSocketStatusChange()->Advise(
      static_cast<IQZModelNodePortNotifyDelegate*>(statuses.get()));
  // A node that is no longer wanted active is reported by its ports.
  chain[0]->Deactivate(namSynchronous);
  // "In0" can come from S2 alone, as S1 has no inputs. Its presence shows that the report follows
  // the deactivation downstream and does not stop at the node that was asked for.
  const std::vector<std::string> seen = statuses->Ports;
  EXPECT_NE(std::find(seen.begin(), seen.end(), "In0"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "Out"), seen.end());
  // While the execution context names a node's component, its status changes go unreported
  // (they still deactivate the node).
  fFlow->ActivateAll(pmExecute, namSynchronous);
  statuses->Ports.clear();
  auto ignore = Make<TIgnoreSocketStatus>();
  ignore->Component = chain[1]->GetComponent();
  Ref<IQZExecutionContext> context = GetCurrentExecutionContext();
  // From here until the matching pop, status changes of S2's component go unreported in this
  // execution context. Push and pop must name the same interface and the same object.
  context->Push(IQZIgnoreSocketStatusChangeContext::IID,
                static_cast<IQZIgnoreSocketStatusChangeContext*>(ignore.get()));
  chain[1]->ModelInputPorts()->ModelPortAt(0)->Socket()->set_Input(nullptr);
  context->PopValue(IQZIgnoreSocketStatusChangeContext::IID,
                    static_cast<IQZIgnoreSocketStatusChangeContext*>(ignore.get()));
  EXPECT_EQ(chain[1]->Status(), mnsInactive);
  for (const std::string& port : statuses->Ports) EXPECT_NE(port, "In0");
  cookie = nullptr;
  // The component's own change event reaches the workflow's NodeChanged.
  int changed = 0;
  fFlow->ChangeHandler = [&](TQZModelWorkFlow*) { ++changed; };
  Ref<IQZModelComponent> component = chain[0]->GetComponent();
  // Changed is called on the concrete class, as the component itself would do it.
  auto* object = dynamic_cast<TQZModelComponent*>(component.get());
  ASSERT_NE(object, nullptr);
  object->Changed();
  EXPECT_EQ(changed, 1);
}

TEST_F(NodeActivation, AnOutputsItemCountChangeIsReportedWithoutDeactivating) {
  std::vector<TQZModelNode*> chain = Chain(fFlow, "S", 2);
  fFlow->ActivateAll(pmExecute, namSynchronous);
  auto counts = Make<TPortEvents>();
  auto statuses = Make<TPortEvents>();
  Ref<IQZDelegateConnectionCookie> countCookie = fFlow->get_OnSocketItemCountChange()->Advise(
      static_cast<IQZModelNodePortNotifyDelegate*>(counts.get()));
  Ref<IQZDelegateConnectionCookie> statusCookie = fFlow->get_OnSocketStatusChange()->Advise(
      static_cast<IQZModelNodePortNotifyDelegate*>(statuses.get()));
  auto* socket =
      dynamic_cast<TQZModelSocket*>(chain[0]->ModelOutputPorts()->ModelPortAt(0)->Socket().get());
  ASSERT_NE(socket, nullptr);
  // The socket is made to announce a new item count directly, with nothing else altered, so a
  // status report or a deactivation seen afterwards could come from this announcement alone.
  socket->ItemCountChanged();
  EXPECT_EQ(counts->Ports, std::vector<std::string>{"Out"});
  EXPECT_EQ(statuses->Ports, std::vector<std::string>{});
  EXPECT_EQ(chain[0]->Status(), mnsActive);
  EXPECT_EQ(chain[1]->Status(), mnsActive);
  // Without subscribers nothing is reported.
  countCookie = nullptr;
  counts->Ports.clear();
  socket->ItemCountChanged();
  EXPECT_EQ(counts->Ports, std::vector<std::string>{});
}

// Collects the display names of the nodes that a workflow event names.
class TNodeEvents : public TQZImplements<TQZInterfacedObject, IQZModelNodeNotifyDelegate> {
  QZ_CLASS(TNodeEvents, TQZInterfacedObject)

 public:
  void Invoke(IQZModelNode* Node) override { Names.push_back(Node->get_DisplayName()); }
  int Count(const std::string& name) const {
    return static_cast<int>(std::count(Names.begin(), Names.end(), name));
  }
  std::vector<std::string> Names;
};

// An execution-order link from a node that is not active leaves the target stale: it is
// deactivated (unless suppressed), its execution-order port is reported and the link counts
// as a change of the node. A link from an active node deactivates nothing.
TEST_F(NodeActivation, AnExecutionOrderLinkFromAnInactiveNodeDeactivatesTheTarget) {
  struct Case {
    const char* what;
    bool sourceActive;
    bool noAutoDeactivate;
    bool deactivated;
  };
  // The rows isolate the two conditions: deactivation needs a source that is not active and a
  // target that allows it. Changing either one leaves the target active.
  const Case cases[] = {
      {"inactive source", false, false, true},
      {"active source", true, false, false},
      {"NoAutoDeactivate", false, true, false},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* flow = NewFlow<TQZModelWorkFlow>();
    const std::string tag = std::to_string(++index);
    TQZModelNode* source = AddNode(flow, "Before" + tag, 0);
    TQZModelNode* target = AddNode(flow, "After" + tag, 0);
    if (c.sourceActive) source->Activate(pmExecute, namSynchronous);
    // There is no link yet, so the target becomes active without regard to the source. The link
    // added later is what makes it stale.
    target->Activate(pmExecute, namSynchronous);
    ASSERT_EQ(target->Status(), mnsActive);
    target->SetNoAutoDeactivate(c.noAutoDeactivate);
    // The collectors are connected after the activations, so they contain what the new link causes
    // and nothing of the runs before it.
    auto ports = Make<TPortEvents>();
    auto changes = Make<TNodeEvents>();
    Ref<IQZDelegateConnectionCookie> portCookie = flow->get_OnSocketStatusChange()->Advise(
        static_cast<IQZModelNodePortNotifyDelegate*>(ports.get()));
    Ref<IQZDelegateConnectionCookie> changeCookie = flow->get_OnChangeModelNode()->Advise(
        static_cast<IQZModelNodeNotifyDelegate*>(changes.get()));
    TQZWorkFlowLink* link = flow->LinksObject()->AddLink();
    link->SetSourcePort(source->SynchronizationOutputPort());
    link->SetTargetPort(
        static_cast<IQZWorkFlowMultiInputPort*>(target->SynchronizationInputPort()));
    EXPECT_EQ(target->Status(), c.deactivated ? mnsInactive : mnsActive);
    EXPECT_EQ(source->Status(), c.sourceActive ? mnsActive : mnsInactive);
    // At least one report is required and not exactly one, since the deactivation and the link may
    // each announce the target. The source must not be reported at all.
    EXPECT_GE(changes->Count(target->GetDisplayName()), 1);
    EXPECT_EQ(changes->Count(source->GetDisplayName()), 0);
    if (c.deactivated) {
      EXPECT_NE(std::find(ports->Ports.begin(), ports->Ports.end(), "SynchronizationInputPort"),
                ports->Ports.end());
    }
  }
}

// A component that holds a workflow of its own, as a supernode does.
class TInnerFlowComponent
    : public TQZImplements<TQZModelCommonComponent, IQZModelInnerWorkFlowContainer> {
  QZ_CLASS(TInnerFlowComponent, TQZModelCommonComponent)

 public:
  // The inner workflow is borrowed. In these tests the fixture's list owns it and keeps it alive
  // beyond the components that refer to it.
  TInnerFlowComponent(IQZModelCommonComponentVendor* vendor, TQZModelWorkFlow* inner)
      : TQZImplements(vendor), fInner(inner) {}
  // This interface is the road by which deactivating a whole workflow finds the nodes inside a
  // supernode.
  Ref<IQZModelWorkFlow> GetInnerWorkFlow() override {
    return Ref<IQZModelWorkFlow>(static_cast<IQZModelWorkFlow*>(fInner));
  }

 private:
  TQZModelWorkFlow* fInner;
};

class TInnerFlowComponentVendor : public TQZModelCommonComponentVendor {
  QZ_CLASS(TInnerFlowComponentVendor, TQZModelCommonComponentVendor)

 public:
  TInnerFlowComponentVendor(IQZModelComponentEngineVendor* engineVendor, TQZModelWorkFlow* inner)
      : TQZModelCommonComponentVendor(engineVendor), fInner(inner) {}
  // Every component from this vendor gets the same inner workflow, so a supernode needs a vendor
  // of its own.
  Ref<IUnknown> DoCreateInstance(const TGUID& /*iid*/) override {
    Ref<TInnerFlowComponent> component =
        Make<TInnerFlowComponent>(static_cast<IQZModelCommonComponentVendor*>(this), fInner);
    return Ref<IUnknown>(static_cast<IQZModelCommonComponent*>(component.get()));
  }

 private:
  TQZModelWorkFlow* fInner;
};

// Deactivating a whole workflow reaches into the workflows its supernodes hold, and into
// theirs; deactivating one supernode leaves its inner nodes alone.
TEST_F(NodeActivation, DeactivatingEverythingReachesIntoTheInnerWorkflows) {
  // Three levels: fFlow holds OS and P, OS holds the workflow with I1, I2 and IS, and IS holds the
  // deepest one with D1 and D2. Two steps of nesting are needed to show that the deactivation goes
  // on into what an inner supernode holds.
  auto* deepest = NewFlow<TQZModelWorkFlow>();
  std::vector<TQZModelNode*> deep = Chain(deepest, "D", 2);
  auto* inner = NewFlow<TQZModelWorkFlow>();
  std::vector<TQZModelNode*> middle = Chain(inner, "I", 2);
  // A supernode that holds the given workflow, in flow.
  auto addSuper = [&](TQZModelWorkFlow* flow, const std::string& name, TQZModelWorkFlow* held) {
    fEngineVendors.push_back(Make<TRecordingEngineVendor>(
        std::vector<testing::TPortSpec>{}, std::vector<testing::TPortSpec>{{"Out", "Output"}},
        &fRecorder, name));
    auto vendor = Make<TInnerFlowComponentVendor>(
        static_cast<testing::IQZItemsTestEngineVendor*>(fEngineVendors.back().get()), held);
    fKinds.push_back(vendor);
    TQZModelNode* node = flow->ModelNodes()->AddModelNode();
    node->SetName(name);
    // Unlike AddNode, this sets no display name, so the checks below identify nodes by Name.
    node->Initialize(static_cast<IQZModelCommonComponentVendor*>(vendor.get()));
    return node;
  };
  TQZModelNode* innerSuper = addSuper(inner, "IS", deepest);
  TQZModelNode* outerSuper = addSuper(fFlow, "OS", inner);
  TQZModelNode* plain = AddNode(fFlow, "P", 0);
  auto activateAll = [&] {
    // Each workflow is started by a call of its own: the engine of a supernode here just records
    // its run and starts nothing inside.
    for (TQZModelWorkFlow* flow : {deepest, inner, fFlow})
      flow->ActivateAll(pmExecute, namSynchronous);
  };
  std::vector<TQZModelNode*> innerNodes = middle;
  innerNodes.push_back(innerSuper);
  innerNodes.insert(innerNodes.end(), deep.begin(), deep.end());

  activateAll();
  outerSuper->Deactivate(namSynchronous);
  EXPECT_EQ(outerSuper->Status(), mnsInactive);
  for (TQZModelNode* node : innerNodes) EXPECT_EQ(node->Status(), mnsActive) << node->Name();

  // Brings OS back up; the inner nodes are still active from the first time, so this puts all
  // three levels into the active state again.
  activateAll();
  fFlow->DeactivateAllAsync()->WaitForAndRaise(kWaitInfinite);
  for (TQZModelNode* node : {outerSuper, plain}) EXPECT_EQ(node->Status(), mnsInactive);
  for (TQZModelNode* node : innerNodes) EXPECT_EQ(node->Status(), mnsInactive) << node->Name();
}

// The runs drive each node through its activation control; a step without the run's cookie is
// refused before the node is touched.
TEST_F(NodeActivation, TheActivationControlOfANodeChecksTheRunsCookie) {
  TQZModelNode* node = AddNode(fFlow, "K", 0);
  Ref<IQZModelNodeActivateControl> control =
      Ref<IQZModelNode>(static_cast<IQZModelNode*>(node)).As<IQZModelNodeActivateControl>();
  ASSERT_TRUE(control);
  // The node is made active first, so that a step wrongly let through would show in its status or
  // its run count, and so that there is a finished run whose process can be passed below.
  node->Activate(pmExecute, namSynchronous);
  ASSERT_EQ(node->Status(), mnsActive);
  EXPECT_EQ(testing::ErrorOf<Exception>([&] { control->DeactivateFromDriver(false, nullptr); }),
            "Invalid Cookie for workflow nodes locking");
  EXPECT_EQ(testing::ErrorOf<Exception>(
                [&] { control->ActivateNode(LastRunProcess().get(), pmExecute, 0, {}, nullptr); }),
            "Invalid Cookie for workflow nodes locking");
  EXPECT_EQ(node->Status(), mnsActive);
  EXPECT_EQ(fRecorder.Count("run K"), 1);
}

// The node's update bracket holds the component's change announcements back and reports them
// once, when the outermost bracket closes.
TEST_F(NodeActivation, TheNodesUpdateBracketReportsComponentChangesOnceAtItsEnd) {
  TQZModelNode* node = AddNode(fFlow, "U", 0);
  auto changes = Make<TNodeEvents>();
  Ref<IQZDelegateConnectionCookie> cookie = fFlow->get_OnChangeModelNode()->Advise(
      static_cast<IQZModelNodeNotifyDelegate*>(changes.get()));
  Ref<IQZModelComponent> component = node->GetComponent();
  auto* object = dynamic_cast<TQZModelComponent*>(component.get());
  ASSERT_NE(object, nullptr);
  node->BeginUpdate();
  node->BeginUpdate();
  object->Changed();
  object->Changed();
  EXPECT_EQ(changes->Count("U"), 0);
  // Two brackets are open and two changes are pending. This close leaves the depth at one, so
  // nothing is reported; the next one brings it to zero and turns both changes into a single
  // report.
  node->EndUpdate();
  EXPECT_EQ(changes->Count("U"), 0);
  node->EndUpdate();
  EXPECT_EQ(changes->Count("U"), 1);
  EXPECT_FALSE(node->InUpdate());
  // A bracket without changes reports nothing; outside one every change is reported.
  node->BeginUpdate();
  node->EndUpdate();
  EXPECT_EQ(changes->Count("U"), 1);
  object->Changed();
  EXPECT_EQ(changes->Count("U"), 2);
  // An unbalanced close does nothing.
  node->EndUpdate();
  // The change after the surplus close is reported at once and takes the count from 2 to 3. Had
  // that close upset the depth, this change would have been held back or later brackets would no
  // longer match.
  object->Changed();
  EXPECT_EQ(changes->Count("U"), 3);
}

// namDefault starts in the calling thread only in unattended runs; in the designer the run
// goes to the pool and the call returns at once.
TEST_F(NodeActivation, TheDefaultModeRunsSynchronouslyOnlyWhenTheApplicationRuns) {
  const std::thread::id caller = std::this_thread::get_id();
  for (const TQZApplicationMode mode : {amRun, amDesign}) {
    SCOPED_TRACE(mode == amRun ? "run" : "design");
    fApplication->set_ApplicationMode(mode);
    auto* flow = NewFlow<TQZModelWorkFlow>();
    const std::string name = mode == amRun ? "R" : "D";
    TQZModelNode* node = AddNode(flow, name, 0);
    // Starts as true in the unattended case, because there the engine runs in this very thread: it
    // would otherwise wait for a release that this thread could give only after the call returned.
    std::atomic<bool> release{mode == amRun};
    std::thread::id ranOn;
    fRecorder.Actions[name] = [&] {
      ranOn = std::this_thread::get_id();
      // The limit only keeps a run in the wrong thread from hanging the test.
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!release.load() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    };
    // The returned call means different things in the two passes: a finished node in the first, a
    // run perhaps not yet begun in the second. Hence the separate checks below.
    node->Activate(pmExecute, namDefault);
    if (mode == amRun) {
      EXPECT_EQ(node->Status(), mnsActive);
      EXPECT_EQ(ranOn, caller);
      continue;
    }
    // The engine holds its run until released: the call has returned before the node ran.
    ASSERT_TRUE(fRecorder.WaitFor("run " + name));
    EXPECT_NE(node->Status(), mnsActive);
    // Released before the synchronous call, which waits for the activation already under way and
    // would otherwise stand still until the engine's own limit.
    release = true;
    node->Activate(pmExecute, namSynchronous);  // waits for the running activation
    EXPECT_EQ(node->Status(), mnsActive);
    EXPECT_NE(ranOn, caller);
    // The synchronous call joined the running activation and did not start a second one.
    EXPECT_EQ(fRecorder.Count("run " + name), 1);
    // The pool run ends (its lock released, its process completed) before its workflow goes.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The first call gave this test no work item to wait for, so the end of the pool run is seen
    // by polling the tracker. The action also refers to variables of this pass, which must not go
    // before the run has ended.
    auto running = [&] {
      for (const Ref<TQZProgressTrackerProcess>& p : fTracker->ListProcesses(kAllStatuses, 100))
        if (p->GetStatus() != ptpsCompleted) return true;
      return false;
    };
    while (running() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    EXPECT_FALSE(running());
  }
}

TEST_F(NodeActivation, ActivateFromRunsTheNodeAndWhatLiesBelowIt) {
  std::vector<TQZModelNode*> x = Chain(fFlow, "X", 4);
  TQZModelNode* side = AddNode(fFlow, "S", 0);
  // The start is X2, yet X1 runs first: it is an inactive source, and X2 cannot run without it. S
  // is neither above nor below X2 and stays inactive.
  fFlow->ActivateFrom(x[1], pmExecute, namSynchronous);
  EXPECT_EQ(fRecorder.Lines(), (std::vector<std::string>{"run X1", "run X2", "run X3", "run X4"}));
  EXPECT_EQ(side->Status(), mnsInactive);
  TQZModelWorkFlow* other = NewFlow<TQZModelWorkFlow>();
  TQZModelNode* foreign = AddNode(other, "F", 0);
  EXPECT_EQ(
      testing::ErrorOf<Exception>([&] { fFlow->ActivateFrom(foreign, pmExecute, namSynchronous); }),
      "Node does not belong to the workflow");
  EXPECT_EQ(foreign->Status(), mnsInactive);
}

TEST_F(NodeActivation, DeactivateBeforeStartsAtTheActiveRootsUpstream) {
  // R1 → M ← R2, M → E; deactivating before E deactivates from R1 and R2 down.
  TQZModelNode* r1 = AddNode(fFlow, "R1", 0);
  TQZModelNode* r2 = AddNode(fFlow, "R2", 0);
  TQZModelNode* m = AddNode(fFlow, "M", 2);
  TQZModelNode* e = AddNode(fFlow, "E", 1);
  TQZModelNode* other = AddNode(fFlow, "O", 0);
  Link(fFlow, r1, m, 0);
  Link(fFlow, r2, m, 1);
  Link(fFlow, m, e, 0);
  fFlow->ActivateAll(pmExecute, namSynchronous);
  // E's direct source is M, but the deactivation climbs on to the active nodes without sources, R1
  // and R2, and goes down from there. M and E are then reached as their dependents; O is not
  // connected and stays active.
  fFlow->DeactivateBefore(e, namSynchronous)->WaitForAndRaise(kWaitInfinite);
  for (TQZModelNode* node : {r1, r2, m, e}) EXPECT_EQ(node->Status(), mnsInactive);
  EXPECT_EQ(other->Status(), mnsActive);
  // The roots release their results too.
  EXPECT_EQ(fRecorder.Count("release R1"), 1);
  EXPECT_EQ(fRecorder.Count("release R2"), 1);
  // This differs from deactivating a single node, where the node asked for keeps its engine's
  // results: here nothing between the roots and E keeps them.
  EXPECT_EQ(fRecorder.Count("release E"), 1);
}

TEST_F(NodeActivation, NodesBehindAnInactiveConditionBranchAreSkipped) {
  TQZModelNode* condition = AddNode(fFlow, "C", 0, true);
  TQZModelNode* yes = AddNode(fFlow, "Y", 1);
  TQZModelNode* no = AddNode(fFlow, "N", 1);
  TQZModelNode* below = AddNode(fFlow, "B", 1);
  Link(fFlow, condition, yes, 0, 0);
  Link(fFlow, condition, no, 0, 1);
  Link(fFlow, no, below, 0);
  fFlow->ActivateAll(pmExecute, namSynchronous);
  EXPECT_EQ(fRecorder.Lines(), (std::vector<std::string>{"run C", "run Y"}));
  EXPECT_EQ(condition->Status(), mnsActive);
  EXPECT_EQ(yes->Status(), mnsActive);
  EXPECT_EQ(no->Status(), mnsInactive);
  // B is not linked to the condition itself. It is skipped because its one source N is, so being
  // left out passes on down the chain.
  EXPECT_EQ(below->Status(), mnsInactive);
  // The inactive branch's output is not opened; the skipped nodes never get a process.
  EXPECT_EQ(condition->ModelOutputPorts()->ModelPortAt(1)->Socket()->get_Status(), ssConfigured);
  Ref<IQZProgressTrackerProcess> run = LastRunProcess();
  EXPECT_EQ(run->GetStatus(), ptpsCompleted);
  std::vector<Ref<IQZProgressTrackerProcess>> children;
  run->GetChildProcesses(children);
  std::vector<std::string> captions;
  for (auto& child : children) captions.push_back(child->get_Caption());
  // Just the two nodes that ran have a process. Skipped nodes do not count as cancelled or failed
  // either, and the run completes.
  EXPECT_EQ(captions, (std::vector<std::string>{"C", "Y"}));
  // Asked for alone, a node of the inactive branch fails.
  try {
    // Skipping is right when the node is one of many in a run; when it is the very node requested,
    // leaving it out quietly would hide that nothing happened, so the request raises an error.
    no->Activate(pmExecute, namSynchronous);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.Message()), "\"N\" node is in the inactive condition branch");
  }
  EXPECT_EQ(fRecorder.Count("run N"), 0);
  EXPECT_EQ(no->Status(), mnsInactive);
}

TEST_F(NodeActivation, TheHooksRunInTheirOrder) {
  auto* flow = NewFlow<TRecordingWorkFlow>();
  flow->Recorder = &fRecorder;
  TQZModelNode* a = AddNode(flow, "A", 0);
  TQZModelNode* b = AddNode(flow, "B", 1);
  Link(flow, a, b, 0);
  flow->ActivateAll(pmTeach, namSynchronous);
  a->Deactivate(namSynchronous);
  // The deactivation is nested: A is announced first, then B is taken down completely, and A is
  // finished last. There is no "release A", because A is the node asked for and keeps its results.
  EXPECT_EQ(fRecorder.Lines(), (std::vector<std::string>{
                                   "activating A teach", "run A teach", "activating B teach",
                                   "run B teach", "deactivating A", "deactivating B", "release B",
                                   "deactivated B inactive", "deactivated A inactive"}));
}

TEST_F(NodeActivation, EachNodeRunsInItsOwnProcessingMode) {
  auto* flow = NewFlow<TRecordingWorkFlow>();
  flow->Recorder = &fRecorder;
  // A requested node teaches; its source that was not asked for executes; a node fixed to
  // teaching teaches in an executing run.
  std::vector<TQZModelNode*> x = Chain(flow, "X", 2);
  // T is fixed to teaching and is later requested with pmExecute; the node's own setting wins, and
  // both the hook and the engine see teaching.
  TQZModelNode* fixed = AddNode(flow, "T", 0);
  fixed->SetBatchProcOverrideMode(omAlwaysTeach);
  IQZModelNode* requested[] = {x[1]};
  flow->ActivateNodes(requested, pmTeach, namSynchronous);
  IQZModelNode* others[] = {fixed};
  flow->ActivateNodes(others, pmExecute, namSynchronous);
  EXPECT_EQ(fRecorder.Lines(),
            (std::vector<std::string>{"activating X1", "run X1", "activating X2 teach",
                                      "run X2 teach", "activating T teach", "run T teach"}));
}

TEST_F(NodeActivation, AnUnattendedRunWarnsOfTheNodesItLeavesOutAndReportsThem) {
  fApplication->set_ApplicationMode(amRun);
  std::vector<TQZModelNode*> x = Chain(fFlow, "X", 3);
  TQZModelNode* other = AddNode(fFlow, "O", 0);
  // X2 admits teaching only, so a run in execute mode has to leave it out, and X3 with it because
  // it depends on X2. X1 and O are not affected.
  x[1]->SetBatchProcModes(TQZProcessingModes{pmTeach});
  TQZNodeActivateRequest request;
  for (TQZModelNode* node : {x[0], x[1], x[2], other}) request.Nodes.emplace_back(node);
  request.UpstreamExecute = true;
  // In unattended runs the default mode runs in the calling thread.
  TQZNodeActivateRunPtr run = fFlow->StartActivation(request);
  ASSERT_TRUE(run->WorkItem->get_Finished());
  run->WorkItem->WaitForAndRaise(kWaitInfinite);
  EXPECT_EQ(x[0]->Status(), mnsActive);
  EXPECT_EQ(other->Status(), mnsActive);
  EXPECT_EQ(x[1]->Status(), mnsInactive);
  EXPECT_EQ(x[2]->Status(), mnsInactive);
  // In the order X2, X3: the node refused by its own setting comes before the one left out because
  // of it. The two get different reasons in the warnings below.
  const std::vector<Ref<IQZModelNode>> skipped = run->SkippedNodes();
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[0].get(), static_cast<IQZModelNode*>(x[1]));
  EXPECT_EQ(skipped[1].get(), static_cast<IQZModelNode*>(x[2]));
  EXPECT_EQ(LogLines(llWarn),
            (std::vector<std::string>{
                Line("Node \"%s\" GUID=%s is left out of the unattended run: its batch processing "
                     "modes do not admit the run's processing mode",
                     x[1]),
                Line("Node \"%s\" GUID=%s is left out of the unattended run: a node it depends "
                     "on is left out",
                     x[2])}));
  int32_t percent = 0;
  std::string text;
  run->Process->GetStatusEx(percent, text);
  EXPECT_EQ(text, "2 nodes left out of the run");
  // A mode the nodes admit runs them.
  request.ProcessingMode = pmTeach;
  request.UpstreamExecute = false;
  // X2 is no longer in the request, but it is still inactive and feeds X3, so it has to run as
  // well for X3 to become active.
  request.Nodes = {Ref<IQZModelNode>(x[2])};
  EXPECT_TRUE(fFlow->StartActivation(request)->SkippedNodes().empty());
  EXPECT_EQ(x[2]->Status(), mnsActive);
}

// The nodes a list of references holds, for comparing.
std::vector<IQZModelNode*> Raw(const std::vector<Ref<IQZModelNode>>& nodes) {
  // The pointers are borrowed and serve for comparing identities; it is the workflow that keeps
  // the nodes alive, not the list passed in.
  std::vector<IQZModelNode*> raw;
  for (const Ref<IQZModelNode>& node : nodes) raw.push_back(node.get());
  return raw;
}

// The workflow of a package module: its package's batch-processing settings.
class TPackageWorkFlow : public TQZModelWorkFlow {
  QZ_CLASS(TPackageWorkFlow, TQZModelWorkFlow)

 public:
  TQZProcessingModes Modes{pmExecute, pmTeach};
  TQZProcessingOverrideMode Override = omDefault;
  // The fields are read at each call, so a test may set them after making the workflow and before
  // starting a run. Both outputs are filled and the result is true.
  bool GetPackageBatchSettings(TQZProcessingModes& modes,
                               TQZProcessingOverrideMode& overrideMode) override {
    modes = Modes;
    overrideMode = Override;
    return true;
  }
};

TEST_F(NodeActivation, AnUnattendedRunOfAPackageWorkflowFollowsThePackagesBatchSettings) {
  struct TCase {
    const char* Name;
    TQZApplicationMode Application;
    TQZProcessingModes Modes;
    TQZProcessingOverrideMode Override;
    TQZProcessingMode Requested;
    bool Runs;
    const char* Line;  // what A's engine records when it runs
  } cases[] = {
      {"a mode the package admits", amRun, {pmExecute}, omDefault, pmExecute, true, "run A"},
      {"a mode it does not admit", amRun, {pmExecute}, omDefault, pmTeach, false, ""},
      {"its fixed mode",
       amRun,
       {pmExecute, pmTeach},
       omAlwaysTeach,
       pmExecute,
       true,
       "run A teach"},
      {"its fixed execution", amRun, {pmTeach}, omAlwaysExecute, pmTeach, true, "run A"},
      {"in the designer", amDesign, {pmExecute}, omAlwaysExecute, pmTeach, true, "run A teach"},
  };
  // A fixed mode is not held against the admitted ones: with teaching admitted, execution fixed
  // and teaching requested, A still runs and records "run A". In the designer neither setting
  // applies, so the last row runs in the requested teaching mode although execution is both fixed
  // and the one mode admitted.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fApplication->set_ApplicationMode(c.Application);
    auto* flow = NewFlow<TPackageWorkFlow>();
    flow->Modes = c.Modes;
    flow->Override = c.Override;
    TQZModelNode* a = AddNode(flow, "A", 0);
    TQZModelNode* b = AddNode(flow, "B", 1);
    Link(flow, a, b, 0);
    // The logger and the recorder go on filling from case to case, so warnings and runs are
    // compared with the numbers found before this run.
    const size_t warnings = LogLines(llWarn).size();
    const int before = fRecorder.Count(c.Line);
    TQZNodeActivateRequest request;
    request.Nodes = {Ref<IQZModelNode>(static_cast<IQZModelNode*>(a)),
                     Ref<IQZModelNode>(static_cast<IQZModelNode*>(b))};
    request.ProcessingMode = c.Requested;
    request.ActivateMode = namSynchronous;
    TQZNodeActivateRunPtr run = flow->StartActivation(request);
    EXPECT_EQ(testing::ErrorOf<Exception>([&] { run->WorkItem->WaitForAndRaise(kWaitInfinite); }),
              testing::kNoError);
    EXPECT_EQ(run->Process->GetStatus(), ptpsCompleted);
    EXPECT_EQ(a->Status(), c.Runs ? mnsActive : mnsInactive);
    EXPECT_EQ(b->Status(), c.Runs ? mnsActive : mnsInactive);
    if (c.Runs) {
      EXPECT_EQ(fRecorder.Count(c.Line), before + 1);
      EXPECT_TRUE(run->SkippedNodes().empty());
      EXPECT_EQ(LogLines(llWarn).size(), warnings);
      continue;
    }
    // Nothing runs, and no requested node is left out silently.
    EXPECT_EQ(
        Raw(run->SkippedNodes()),
        (std::vector<IQZModelNode*>{static_cast<IQZModelNode*>(a), static_cast<IQZModelNode*>(b)}));
    const std::vector<std::string> lines = LogLines(llWarn);
    // Two new warnings, one for each requested node. B too is given the package as the reason, not
    // its dependence on A, since the refusal concerns the whole run.
    ASSERT_EQ(lines.size(), warnings + 2);
    for (size_t i = 0; i < 2; ++i)
      EXPECT_EQ(lines[warnings + i],
                Line("Node \"%s\" GUID=%s is left out of the unattended run: the package's "
                     "batch processing modes do not admit the run's processing mode",
                     i == 0 ? a : b));
    int32_t percent = 0;
    std::string text;
    run->Process->GetStatusEx(percent, text);
    EXPECT_EQ(text, "2 nodes left out of the run");
  }
}

// The lines name the package of the workflow's scope, read anew on every run from a package
// the workflow holds weakly; a "PackageName" package variable names nothing.
TEST_F(NodeActivation, TheActivationLogLinesNameThePackageOfTheWorkflow) {
  Owned<TQZServiceVariables> variables = NewOwned<TQZServiceVariables>();
  variables->InitializeKind(svkPackage);
  variables->Edit();
  variables->AddServiceVariable("PackageName", "Variables");
  variables->Post();
  fOwnerScope->Add(variables->ServiceVariablesIntf().get());
  TQZModelNode* a = AddNode(fFlow, "A", 0);
  TQZModelNode* b = AddNode(fFlow, "B", 1);
  Link(fFlow, a, b, 0);
  // B fails in each run while A succeeds, so a single run produces the start, success and error
  // lines together.
  fRecorder.Actions["B"] = [] { CreateError("the B engine failed")->Raise(); };
  auto run = [&] {
    // A is still active from the run before; without this step it would not run again and its two
    // lines would be missing. The log is cleared afterwards, so the deactivation lines do not get
    // into the comparison.
    fFlow->DeactivateAllAsync()->WaitForAndRaise(kWaitInfinite);
    fLogger->Clear();
    EXPECT_EQ(testing::ErrorOf<Exception>([&] { fFlow->ActivateAll(pmExecute, namSynchronous); }),
              "the B engine failed");
  };
  auto line = [](std::string_view format, TQZModelNode* node, std::string_view package) {
    // Line has filled the first two "%s" with name and GUID; what find meets now is the third,
    // which takes the package.
    std::string text = Line(format, node);
    if (!package.empty()) text.replace(text.find("%s"), 2, package);
    return text;
  };
  // The lines of a run: A's start and success, B's start, B's failure.
  auto expectLines = [&](std::string_view package) {
    SCOPED_TRACE(std::string(package));
    const std::vector<std::string> debug = LogLines(llDebug);
    auto count = [&](const std::string& text) {
      return std::count(debug.begin(), debug.end(), text);
    };
    if (package.empty()) {
      EXPECT_EQ(count(Line("Activating \"%s\" GUID=%s node", a)), 1);
      EXPECT_EQ(count(Line("Successfully activated \"%s\" GUID=%s node", a)), 1);
      EXPECT_EQ(count(Line("Activating \"%s\" GUID=%s node", b)), 1);
      EXPECT_EQ(LogLines(llError),
                std::vector<std::string>{Line("Error activating \"%s\" node, GUID=%s", b)});
      return;
    }
    EXPECT_EQ(count(line("Activate node \"%s\" GUID=%s Package=%s", a, package)), 1);
    EXPECT_EQ(count(line("Node \"%s\" GUID=%s Package=%s successfully activated", a, package)), 1);
    EXPECT_EQ(count(line("Activate node \"%s\" GUID=%s Package=%s", b, package)), 1);
    // The wording without a package must not appear as well: a run uses one form of the line or
    // the other, not both.
    EXPECT_EQ(count(Line("Activating \"%s\" GUID=%s node", a)), 0);
    EXPECT_EQ(LogLines(llError),
              std::vector<std::string>{
                  line("Error while \"%s\" node activation GUID=%s Package=%s", b, package)});
    // The package's name is one of the line's named values.
    bool named = false;
    // The extra data is searched as text for the key and the package's name, both in quotes, so a
    // name that merely occurs inside a longer value does not count.
    for (const TQZLogRecord& r : fLogger->Records())
      if (r.Level == llDebug &&
          r.Message == line("Activate node \"%s\" GUID=%s Package=%s", a, package))
        named = r.Extra.find("\"PACKAGE_NAME\"") != std::string::npos &&
                r.Extra.find("\"" + std::string(package) + "\"") != std::string::npos;
    EXPECT_TRUE(named);
  };

  run();
  expectLines("");  // no package: the variable names nothing
  Ref<testing::TTestModelPackage> package = Make<testing::TTestModelPackage>("Sales");
  // The package is added after the workflow has already run without one, so a lookup remembered
  // from the first run would miss it.
  fOwnerScope->Add(static_cast<IQZModelPackage*>(package.get()));
  run();
  expectLines("Sales");
  package->SetName("Quarterly");
  run();
  expectLines("Quarterly");
  // Held weakly: once the package is gone the workflow finds none.
  fOwnerScope->Remove(static_cast<IQZModelPackage*>(package.get()));
  package = nullptr;
  run();
  expectLines("");
}

// An object that raises errors; with a scope of its own (not under the workflow's) when asked.
class TScopedSender : public TQZImplements<TQZCustomInterfacedObject, IQZInterfacesScopeContainer> {
  QZ_CLASS(TScopedSender, TQZCustomInterfacedObject)

 public:
  explicit TScopedSender(bool scoped) {
    if (scoped) fScope.reset(TQZInterfacesScope::Create(nullptr));
  }
  Ref<IQZInterfacesScope> get_Scope() override {
    // Null for a sender made without a scope, which is a different case from a scope that holds no
    // package.
    return fScope ? Ref<IQZInterfacesScope>(fScope->AsScope()) : nullptr;
  }
  TQZInterfacesScope* Scope() const { return fScope.get(); }

 protected:
  // The scope is given up before the base class disposes of the object.
  void DoDispose() override {
    fScope.reset();
    TQZImplements::DoDispose();
  }

 private:
  Owned<TQZInterfacesScope> fScope;
};

// The error line names the package of the error's sender when the error has one, even when the
// failing node's workflow has another or the sender finds none; without a sender, the node's.
TEST_F(NodeActivation, TheActivationErrorLineNamesThePackageOfTheErrorsSender) {
  Ref<testing::TTestModelPackage> sales = Make<testing::TTestModelPackage>("Sales");
  fOwnerScope->Add(static_cast<IQZModelPackage*>(sales.get()));
  Ref<testing::TTestModelPackage> other = Make<testing::TTestModelPackage>("Other");
  Ref<TScopedSender> withPackage = Make<TScopedSender>(true);
  withPackage->Scope()->Add(static_cast<IQZModelPackage*>(other.get()));
  // Its scope is not under the workflow's, so a search from it cannot come upon "Sales". The
  // expected line without a package shows that a sender which finds none does not fall back on the
  // node's package.
  Ref<TScopedSender> withoutPackage = Make<TScopedSender>(true);
  Ref<TScopedSender> withoutScope = Make<TScopedSender>(false);
  TQZModelNode* b = AddNode(fFlow, "B", 0);
  enum TSender { sNone, sNode, sOwnPackage, sNoPackage, sNoScope };
  struct TCase {
    const char* Name;
    TSender Sender;
    const char* Package;  // empty: the line without a package
  } cases[] = {
      {"no sender: the node's", sNone, "Sales"},
      {"the node itself", sNode, "Sales"},
      {"a sender whose scope holds another package", sOwnPackage, "Other"},
      {"a sender whose scope holds none", sNoPackage, ""},
      {"a sender without a scope", sNoScope, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Kept as a plain pointer and copied into the action below; null selects the error without a
    // sender. The objects behind it are locals that live to the end of the test.
    const TQZObject* sender = c.Sender == sNode         ? static_cast<const TQZObject*>(b)
                              : c.Sender == sOwnPackage ? withPackage.get()
                              : c.Sender == sNoPackage  ? withoutPackage.get()
                              : c.Sender == sNoScope    ? withoutScope.get()
                                                        : nullptr;
    fRecorder.Actions["B"] = [sender] {
      (sender ? CreateSenderError(sender, "the B engine failed")
              : CreateError("the B engine failed"))
          ->Raise();
    };
    fFlow->DeactivateAllAsync()->WaitForAndRaise(kWaitInfinite);
    fLogger->Clear();
    EXPECT_EQ(testing::ErrorOf<Exception>([&] { fFlow->ActivateAll(pmExecute, namSynchronous); }),
              "the B engine failed");
    // A missing package means a different sentence, not the same one with an empty name: the first
    // format has two "%s" and is complete after Line, the second still has its third one, filled
    // just below.
    std::string expected = std::string(c.Package).empty()
                               ? Line("Error activating \"%s\" node, GUID=%s", b)
                               : Line("Error while \"%s\" node activation GUID=%s Package=%s", b);
    if (const size_t at = expected.find("%s"); at != std::string::npos)
      expected.replace(at, 2, c.Package);
    EXPECT_EQ(LogLines(llError), std::vector<std::string>{expected});
    EXPECT_EQ(b->Status(), mnsInactiveError);
  }
  // The packages are taken out of their scopes while this test still holds references to them.
  fOwnerScope->Remove(static_cast<IQZModelPackage*>(sales.get()));
  withPackage->Scope()->Remove(static_cast<IQZModelPackage*>(other.get()));
}

TEST_F(NodeActivation, EveryFormOfAnUnattendedRunHandsBackTheNodesItLeftOut) {
  fApplication->set_ApplicationMode(amRun);
  std::vector<TQZModelNode*> x = Chain(fFlow, "X", 2);
  x[1]->SetBatchProcModes(TQZProcessingModes{pmTeach});
  const std::vector<IQZModelNode*> expected{x[1]};
  // In an unattended run the default mode works in the calling thread, so the list is complete
  // when the call returns. This first call activates X1; X2 remains inactive and is left out again
  // by each of the forms below.
  EXPECT_EQ(Raw(fFlow->ActivateAll(pmExecute)), expected);
  IQZModelNode* requested[] = {x[1]};
  EXPECT_EQ(Raw(fFlow->ActivateNodes(requested, pmExecute)), expected);
  EXPECT_EQ(Raw(fFlow->ActivateFrom(x[0], pmExecute)), expected);
  TQZNodeActivateRunPtr run;
  // The forms that return a work item cannot return the list, so they hand out the run itself. Its
  // list is read after the wait.
  fFlow->ActivateAllWorkItem(pmExecute, namAsynchronous, &run)->WaitForAndRaise(kWaitInfinite);
  ASSERT_TRUE(run);
  EXPECT_EQ(Raw(run->SkippedNodes()), expected);
  // Cleared so that the next call has to fill it: the check for a run would otherwise be met by
  // the one left from this call.
  run = nullptr;
  Ref<IQZCancellationCookie> cookie;
  fFlow->ActivateAllCancellable(pmExecute, cookie, namAsynchronous, &run)
      ->WaitForAndRaise(kWaitInfinite);
  ASSERT_TRUE(run);
  EXPECT_EQ(Raw(run->SkippedNodes()), expected);
  EXPECT_EQ(x[0]->Status(), mnsActive);
  EXPECT_EQ(x[1]->Status(), mnsInactive);
  // An attended run leaves nothing out.
  fApplication->set_ApplicationMode(amDesign);
  EXPECT_TRUE(fFlow->ActivateAll(pmExecute, namSynchronous).empty());
  // X2 runs in execute mode although its batch modes name teaching alone: those modes restrict
  // unattended runs and nothing else.
  EXPECT_EQ(x[1]->Status(), mnsActive);
}

TEST_F(NodeActivation, ALinkWithoutATargetIsWarnedOfAndTheNodeStillRuns) {
  TQZModelNode* a = AddNode(fFlow, "A", 0);
  TQZWorkFlowLink* link = fFlow->LinksObject()->AddLink();
  link->SetSourcePort(a->ModelOutputPorts()->ModelPortAt(0));
  fFlow->ActivateAll(pmExecute, namSynchronous);
  EXPECT_EQ(a->Status(), mnsActive);
  const std::string guid = GuidToString(link->Guid());
  bool found = false;
  // Each warning in the log has to be the one about this link, and the flag makes sure there was
  // at least one, since a log without warnings would pass the loop untouched.
  for (const TQZLogRecord& r : fLogger->Records()) {
    if (r.Level != llWarn) continue;
    EXPECT_EQ(r.Message, "Link port with " + guid + " identifier not connected to node");
    EXPECT_NE(r.Extra.find("\"LINK_GUID\""), std::string::npos) << r.Extra;
    EXPECT_NE(r.Extra.find(guid), std::string::npos) << r.Extra;
    found = true;
  }
  EXPECT_TRUE(found);
}

TEST_F(NodeActivation, ActivatingANodesInputsLeavesTheNodeAlone) {
  TQZModelNode* a = AddNode(fFlow, "A", 0);
  TQZModelNode* b = AddNode(fFlow, "B", 1);
  Link(fFlow, a, b, 0);
  Ref<IQZWorkItem> item = fFlow->ActivateInputs(b, pmExecute, namSynchronous);
  item->WaitForAndRaise(kWaitInfinite);
  EXPECT_EQ(fRecorder.Lines(), std::vector<std::string>{"run A"});
  EXPECT_EQ(a->Status(), mnsActive);
  EXPECT_EQ(b->Status(), mnsInactive);
  // The input is open and has its data while the node itself has not run: activating inputs goes
  // as far as the node's ports and stops there.
  EXPECT_EQ(b->ModelInputPorts()->ModelPortAt(0)->Socket()->get_Status(), ssActive);
  EXPECT_EQ(LastRunProcess()->get_Caption(), "Activate node inputs");
  // By port: only the selected port's source runs, and the node keeps its status.
  TQZModelNode* left = AddNode(fFlow, "L", 0);
  TQZModelNode* right = AddNode(fFlow, "R", 0);
  TQZModelNode* join = AddNode(fFlow, "J", 2);
  Link(fFlow, left, join, 0);
  Link(fFlow, right, join, 1);
  // Index 1 is the port fed by R. L feeds index 0, which is not selected, so L does not run and
  // its port stays at configured.
  IQZModelNodeInputPort* selected[] = {join->ModelInputPorts()->ModelPortAt(1)};
  fFlow->ActivateInputPorts(join, selected, pmExecute, nullptr, namSynchronous)
      ->WaitForAndRaise(kWaitInfinite);
  EXPECT_EQ(fRecorder.Count("run R"), 1);
  EXPECT_EQ(fRecorder.Count("run L"), 0);
  EXPECT_EQ(fRecorder.Count("run J"), 0);
  EXPECT_EQ(join->Status(), mnsInactive);
  EXPECT_EQ(join->ModelInputPorts()->ModelPortAt(1)->Socket()->get_Status(), ssActive);
  EXPECT_EQ(join->ModelInputPorts()->ModelPortAt(0)->Socket()->get_Status(), ssConfigured);
  // A port of another node is refused before anything runs.
  IQZModelNodeInputPort* foreign[] = {b->ModelInputPorts()->ModelPortAt(0)};
  // The refusal comes from the call itself and not from a work item, so the error is raised before
  // any source could be started.
  EXPECT_EQ(testing::ErrorOf<Exception>([&] {
              fFlow->ActivateInputPorts(join, foreign, pmExecute, nullptr, namSynchronous);
            }),
            "The processed item does not belong to the specified list");
  // An empty selection starts nothing.
  EXPECT_FALSE(fFlow->ActivateInputPorts(b, {}, pmExecute, nullptr, namSynchronous));
  // A is active from before, so this call has no engine to run; it still returns a work item,
  // unlike the call with an empty selection above.
  EXPECT_TRUE(fFlow->ActivateInputPortsByName(b, {"In0"}, pmExecute, nullptr, namSynchronous));
  EXPECT_EQ(testing::ErrorOf<Exception>([&] {
              fFlow->ActivateInputPortsByName(b, {"Missing"}, pmExecute, nullptr, namSynchronous);
            }),
            "Port with \"Missing\" name not found");
}

// A node's configuring bracket is open while another thread (one that holds no locks of its
// own, a remote call say) activates the node's inputs: with the bracket's cookie the run joins
// the bracket's locks; without it the run meets the bracket's lock like any other edit.
TEST_F(NodeActivation, TheConfiguringBracketsCookieLetsARunOfTheNodesInputsJoinItsLocks) {
  TQZModelNode* a = AddNode(fFlow, "A", 0);
  TQZModelNode* b = AddNode(fFlow, "B", 1);
  Link(fFlow, a, b, 0);
  IQZModelNodeInputPort* selected[] = {b->ModelInputPorts()->ModelPortAt(0)};
  Ref<IQZOperationBracketsEx> assist = b->GetConfigureAssist();
  Ref<IQZOperationBracketsExCookie> cookie;
  // Opens the bracket, which locks B, and fills in the cookie that stands for those locks.
  assist->BeginOperationEx(cookie);
  auto fromAnotherThread = [&](IQZOperationBracketsExCookie* with) {
    std::string message;
    // The error is caught inside the thread, as an exception leaving it would end the program. The
    // text is read after the join, so no further protection is needed.
    std::thread caller([&] {
      message = testing::ErrorOf<Exception>([&] {
        fFlow->ActivateInputPorts(b, selected, pmExecute, with, namAsynchronous)
            ->WaitForAndRaise(kWaitInfinite);
      });
    });
    caller.join();
    return message;
  };
  // The refusal comes before A is run, although the lock is on B: the run needs the lock of the
  // node whose input it is to open.
  EXPECT_EQ(fromAnotherThread(nullptr), "\"B\" node is locked");
  EXPECT_EQ(fRecorder.Count("run A"), 0);
  EXPECT_EQ(fromAnotherThread(cookie.get()), testing::kNoError);
  EXPECT_EQ(fRecorder.Count("run A"), 1);
  EXPECT_EQ(b->ModelInputPorts()->ModelPortAt(0)->Socket()->get_Status(), ssActive);
  assist->EndOperationEx(cookie, false);
  // The run that joined the bracket has left no lock of its own behind, so closing the bracket
  // frees the node.
  EXPECT_FALSE(b->get_Locked());
}

// Calls a function with each value the tracker's activity takes.
class TActivitySink : public TQZImplements<TQZInterfacedObject, IQZBooleanDelegate> {
  QZ_CLASS(TActivitySink, TQZInterfacedObject)

 public:
  explicit TActivitySink(std::function<void(bool)> onChange) : fOnChange(std::move(onChange)) {}
  void Invoke(bool value) override { fOnChange(value); }

 private:
  std::function<void(bool)> fOnChange;
};

// A workflow whose lock hook refuses the locks of runs (with an error of no sender of its own).
class TRefusingWorkFlow : public TQZModelWorkFlow {
  QZ_CLASS(TRefusingWorkFlow, TQZModelWorkFlow)

 public:
  // Locks of other kinds go through, so nodes can be added as usual; what fails is the run's own
  // attempt to lock its nodes, before an engine starts.
  void NodesLocking(const std::vector<TQZModelNode*>& /*nodes*/, int32_t kind) override {
    if (kind == lkActivate) CreateError("the workflow refuses the lock")->Raise();
  }
};

// Whoever watches the runs (here: the tracker going idle) may free the workflow as soon as the
// last run's process has ended. A run that fails reports that end on its way out, on its own
// thread: the run then still finishes, and touches nothing of the freed workflow.
TEST_F(NodeActivation, AWorkflowFreedAsItsFailedRunsProcessEndsOutlivesTheRun) {
  // Made directly and not through NewFlow, because the fixture's list would free it a second time
  // in TearDown.
  auto* flow = New<TRefusingWorkFlow>();
  InitializeChildScope(fOwnerScope->AsScope(), flow->GetScope()->AsScope());
  AddNode(flow, "A", 0);
  std::atomic<TQZModelWorkFlow*> live{flow};
  // Called with false when the tracker goes idle. The exchange hands the pointer to one caller and
  // leaves null behind, so the workflow is freed once even if idleness is reported again.
  auto sink = Make<TActivitySink>([&](bool active) {
    if (TQZModelWorkFlow* going = active ? nullptr : live.exchange(nullptr)) going->Free();
  });
  Ref<IQZDelegateConnectionCookie> watching =
      fTracker->get_OnActivityChange()->Advise(static_cast<IQZBooleanDelegate*>(sink.get()));
  // The workflow is freed by the sink while this call is still on its way out, so nothing after
  // this line may use the plain pointer.
  EXPECT_EQ(testing::ErrorOf<Exception>([&] { flow->ActivateAll(pmExecute, namSynchronous); }),
            "the workflow refuses the lock");
  // Ends the subscription before the locals that the sink refers to go out of scope.
  UnadviseCookie(watching, true);
  EXPECT_EQ(live.load(), nullptr) << "the run's process did not end";
  // If the process did not end as expected, the workflow is still here and nobody else owns it, so
  // it is freed now.
  if (TQZModelWorkFlow* left = live.exchange(nullptr)) left->Free();
}

// The remoted forms of the requests, called through the workflow's interface.
TEST_F(NodeActivation, TheInterfaceStartsEveryKindOfRun) {
  IQZModelWorkFlow* intf = fFlow;
  std::vector<TQZModelNode*> x = Chain(fFlow, "X", 3);
  TQZModelWorkFlow* other = NewFlow<TQZModelWorkFlow>();
  TQZModelNode* foreign = AddNode(other, "F", 0);
  auto ref = [](TQZModelNode* node) { return Ref<IQZModelNode>(static_cast<IQZModelNode*>(node)); };
  EXPECT_EQ(testing::ErrorOf<Exception>([&] {
              intf->ActivateNodes({ref(x[0]), ref(foreign)}, pmExecute, namSynchronous);
            }),
            "Node does not belong to the workflow");
  EXPECT_TRUE(fRecorder.Lines().empty());
  intf->ActivateNodes({ref(x[0])}, pmExecute, namSynchronous);
  EXPECT_EQ(fRecorder.Lines(), std::vector<std::string>{"run X1"});
  // X1 is active from the call before, so starting at X2 adds just X2 and X3 to the lines.
  intf->ActivateFrom(x[1], pmExecute, namSynchronous);
  EXPECT_EQ(fRecorder.Lines(), (std::vector<std::string>{"run X1", "run X2", "run X3"}));
  intf->DeactivateBefore(x[2], namSynchronous)->WaitForAndRaise(kWaitInfinite);
  for (TQZModelNode* node : x) EXPECT_EQ(node->Status(), mnsInactive);
  intf->ActivateAll(pmExecute, namSynchronous);
  for (TQZModelNode* node : x) EXPECT_EQ(node->Status(), mnsActive);
  intf->DeactivateAllAsync()->WaitForAndRaise(kWaitInfinite);
  for (TQZModelNode* node : x) EXPECT_EQ(node->Status(), mnsInactive);
  Ref<IQZCancellationCookie> cookie;
  Ref<IQZWorkItem> item = intf->ActivateAllCancellable(pmExecute, cookie, namSynchronous);
  ASSERT_TRUE(item);
  item->WaitForAndRaise(kWaitInfinite);
  // The cookie is still held after a run that was not cancelled; the run does not take it back
  // when it ends.
  EXPECT_TRUE(cookie);
  for (TQZModelNode* node : x) EXPECT_EQ(node->Status(), mnsActive);
  // The inputs of a node, all or by port, name or GUID.
  TQZModelNode* left = AddNode(fFlow, "L", 0);
  TQZModelNode* right = AddNode(fFlow, "R", 0);
  TQZModelNode* join = AddNode(fFlow, "J", 2);
  Link(fFlow, left, join, 0);
  Link(fFlow, right, join, 1);
  intf->ActivateInputPorts(join,
                           {Ref<IQZModelNodeInputPort>(join->ModelInputPorts()->ModelPortAt(1))},
                           pmExecute, nullptr, namSynchronous)
      ->WaitForAndRaise(kWaitInfinite);
  EXPECT_EQ(fRecorder.Count("run R"), 1);
  EXPECT_EQ(fRecorder.Count("run L"), 0);
  EXPECT_FALSE(intf->ActivateInputPorts(join, {}, pmExecute, nullptr, namSynchronous));
  EXPECT_EQ(testing::ErrorOf<Exception>([&] {
              intf->ActivateInputPortsByName(join, {"Missing"}, pmExecute, nullptr, namSynchronous);
            }),
            "Port with \"Missing\" name not found");
  // Port 0 of the join is the one fed by L, which has not run so far, so its count goes from 0 to
  // 1.
  const TGUID leftPort = join->ModelInputPorts()->ModelPortAt(0)->get_Guid();
  intf->ActivateInputPortsByGuid(join, {leftPort}, pmExecute, nullptr, namSynchronous)
      ->WaitForAndRaise(kWaitInfinite);
  EXPECT_EQ(fRecorder.Count("run L"), 1);
  EXPECT_EQ(join->Status(), mnsInactive);
  // R is taken down again so that the request by name has something to run; without this its count
  // would stay at 1.
  right->DeactivateNode(namSynchronous)->WaitForAndRaise(kWaitInfinite);
  intf->ActivateInputPortsByName(join, {join->ModelInputPorts()->ModelPortAt(1)->get_Name()},
                                 pmExecute, nullptr, namSynchronous)
      ->WaitForAndRaise(kWaitInfinite);
  EXPECT_EQ(fRecorder.Count("run R"), 2);
  // Both sources are active by now, so this form has just the ports to deal with and J itself must
  // remain inactive.
  intf->ActivateInputs(join, pmExecute, namSynchronous)->WaitForAndRaise(kWaitInfinite);
  EXPECT_EQ(fRecorder.Count("run J"), 0);
  EXPECT_EQ(join->Status(), mnsInactive);
}

// A port the node cannot open fails its activation, named by its caption.
// A port whose settings do not fit its input: a run of the node, or of all its inputs, refuses
// it; a run of it chosen by name (a node's editor running its inputs' sources) runs its source,
// gives the port its output and leaves it closed.
TEST_F(NodeActivation, ANotConfiguredPortChosenByNameGetsItsSourceRunAndStaysClosed) {
  struct TCase {
    const char* Name;  // what runs; also the nodes' names' end
    int Kind;          // 0 the node, 1 its inputs, 2 the port by name
    const char* Error;
  };
  for (const TCase& c : {TCase{"Node", 0, "\"Input 0\" port not configured"},
                         TCase{"Inputs", 1, "\"Input 0\" port not configured"},
                         TCase{"PortByName", 2, testing::kNoError}}) {
    SCOPED_TRACE(c.Name);
    TQZModelNode* a = AddNode(fFlow, std::string("A") + c.Name, 0);
    TQZModelNode* b = AddNode(fFlow, std::string("B") + c.Name, 1);
    Link(fFlow, a, b, 0);
    IQZModelInputSocket* socket = b->ModelInputPorts()->ModelPortAt(0)->Socket().get();
    auto* port = dynamic_cast<testing::TItemsTestInputPort*>(socket);
    ASSERT_NE(port, nullptr);
    // Makes the port refuse its input while the link stays in place, so whatever happens next
    // comes from the port's settings and not from a missing source.
    port->ConfigState = TQZModelSocketConfigState::NotConfigured;
    EXPECT_EQ(testing::ErrorOf<Exception>([&] {
                Ref<IQZWorkItem> item;
                // Stays null when the node itself is run, as that form raises its error directly.
                // The other two forms return an item, and their error appears when it is waited
                // for.
                if (c.Kind == 0)
                  fFlow->ActivateNodes(std::vector<IQZModelNode*>{b}, pmExecute, namSynchronous);
                else if (c.Kind == 1)
                  item = fFlow->ActivateInputs(b, pmExecute, namSynchronous);
                else
                  item = fFlow->ActivateInputPortsByName(b, {"In0"}, pmExecute, nullptr,
                                                         namSynchronous);
                if (item) item->WaitForAndRaise(kWaitInfinite);
              }),
              c.Error);
    EXPECT_EQ(fRecorder.Count("run B" + std::string(c.Name)), 0);
    // Inactive and not configured-but-closed: a port with unsuitable settings does not count as
    // configured even when its source has delivered an output.
    EXPECT_EQ(socket->get_Status(), ssInactive);
    if (c.Kind == 2) {
      EXPECT_EQ(fRecorder.Count("run A" + std::string(c.Name)), 1);
      EXPECT_EQ(a->Status(), mnsActive);
      EXPECT_EQ(b->Status(), mnsInactive);
      // Configured again, the same road opens it.
      port->ConfigState = TQZModelSocketConfigState::Configured;
      // A is still active, so this second request runs no engine again; it opens the port that is
      // now configured.
      fFlow->ActivateInputPortsByName(b, {"In0"}, pmExecute, nullptr, namSynchronous)
          ->WaitForAndRaise(kWaitInfinite);
      EXPECT_EQ(socket->get_Status(), ssActive);
    }
  }
}

TEST_F(NodeActivation, APortWithoutSocketIsNotConfigured) {
  for (bool input : {true, false}) {
    SCOPED_TRACE(input ? "input" : "output");
    TQZModelNode* node = AddNode(fFlow, input ? "In" : "Out", 0);
    TQZWorkFlowPorts* ports = input ? static_cast<TQZWorkFlowPorts*>(node->ModelInputPorts())
                                    : static_cast<TQZWorkFlowPorts*>(node->ModelOutputPorts());
    // Added straight to the node's port collection and not through the engine vendor's port list,
    // so no socket stands behind it.
    ports->AddPort("Extra")->SetDisplayName("Extra port");
    EXPECT_EQ(testing::ErrorOf<Exception>([&] {
                fFlow->ActivateNodes(std::vector<IQZModelNode*>{node}, pmExecute, namSynchronous);
              }),
              "\"Extra port\" port not configured");
    // The missing socket counts as the node's own failure, hence the error status and not a plain
    // inactive one.
    EXPECT_EQ(node->Status(), mnsInactiveError);
    // The outputs are checked before the engine runs.
    EXPECT_EQ(fRecorder.Count("run " + node->GetDisplayName()), 0);
  }
}

}  // namespace
}  // namespace qz
