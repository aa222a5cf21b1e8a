// Supernodes in a workflow: Source → S (InputNode → P → OutputNode) → Sum, where P adds
// "a1" = a + 1 and Sum adds up "a1"; the kinds; the mirrored port items of the inner nodes;
// the check of the supernode's ports; the inner locks against the outer node.
#include "model/control/supernode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/registry/app_context.h"
#include "core/testing/error_of.h"
#include "core/threads/progress_tracker.h"
#include "core/threads/thread_pool.h"
#include "data/table/testing/test_tables.h"
#include "model/control/control_module.h"
#include "model/control/derived_component.h"
#include "model/control/derived_vendor.h"
#include "model/control/inner_locks.h"
#include "model/control/testing/flow_fixtures.h"
#include "model/engines/dataset_engine.h"
#include "model/engines/testing/dataset_engine_fixtures.h"
#include "model/engines/testing/plus_one_engine.h"
#include "model/testing/engine_fixtures.h"
#include "model/vendors/common_component_vendor.h"
#include "model/workflow/model_node.h"
#include "model/workflow/node_activation.h"
#include "model/workflow/node_lock_walk.h"
#include "model/workflow/node_locking.h"
#include "model/workflow/package_context.h"
#include "model/workflow/testing/derived_vendor_fixtures.h"
#include "model/workflow/testing/workflow_fixtures.h"

namespace qz {

struct IQZSumTestEngineVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZSumTestEngineVendor, IQZModelComponentEngineVendor,
               "{5B0C7E21-9D34-4A8F-B1E6-2C47D9A03F18}", "QZ_Test")
};
// The node kinds of the test, each with a GUID of its own (a stored node names its kind).
struct IQZSumTestComponentVendor : IQZModelBaseComponentVendor {
  QZ_INTERFACE(IQZSumTestComponentVendor, IQZModelBaseComponentVendor,
               "{0E4F6A21-3B7C-4D58-9A1E-6C2B8D4F7A90}", "QZ_Test")
};
struct IQZPlusTestComponentVendor : IQZModelBaseComponentVendor {
  QZ_INTERFACE(IQZPlusTestComponentVendor, IQZModelBaseComponentVendor,
               "{7C1D2E43-5F6A-4B89-8C0D-1E2F3A4B5C6D}", "QZ_Test")
};
struct IQZSourceTestComponentVendor : IQZModelBaseComponentVendor {
  QZ_INTERFACE(IQZSourceTestComponentVendor, IQZModelBaseComponentVendor,
               "{9A8B7C6D-5E4F-4A3B-9C2D-1E0F9A8B7C6D}", "QZ_Test")
};

namespace {

using testing::ErrorOf;

// What the summing engines share with the test; each run is known by its process's caption
// (the node's display name).
struct TSumScript {
  std::mutex Lock;
  std::map<std::string, int64_t> Sums;  // the last sum of each node
  std::map<std::string, int> Runs;
  std::map<std::string, bool> Teaching;  // the processing state of each node's last run
  std::string Column = "a1";
  std::string FailAt;  // the node whose run raises "<node> failed"
  // Called at the start of each run with the node's name.
  std::function<void(const std::string&)> OnRun;
  int RunsOf(const std::string& node) {
    std::lock_guard lock(Lock);
    return Runs[node];
  }
  bool TaughtAt(const std::string& node) {
    std::lock_guard lock(Lock);
    return Teaching[node];
  }
  int64_t SumOf(const std::string& node) {
    std::lock_guard lock(Lock);
    return Sums.contains(node) ? Sums[node] : -1;
  }
};
TSumScript* gSum = nullptr;

// Adds up one Integer column of its input.
class TSumEngine : public TQZDataSourceModelComponentEngine {
  QZ_CLASS(TSumEngine, TQZDataSourceModelComponentEngine)

 public:
  using TQZDataSourceModelComponentEngine::TQZDataSourceModelComponentEngine;

 protected:
  void ExecuteEngine(TQZDerivedProxyColumnInfoListReader*) override {
    Ref<IQZProgressTrackerProcess> process = GetExecutionContext();
    const std::string node = process ? process->get_Caption() : std::string();
    if (gSum->OnRun) gSum->OnRun(node);
    if (node == gSum->FailAt) CreateError(node + " failed")->Raise();
    Ref<IQZTuneDataSource> input = InputDataSource();
    const int32_t column = testing::ColumnIndex(input.get(), gSum->Column);
    if (column < 0) CreateError("no column " + gSum->Column)->Raise();
    Ref<IQZValuesReader> reader;
    input->GetColumnReader(column, reader);
    int64_t sum = 0;
    for (int64_t row = 0; row < input->get_RowCount(); ++row) {
      int64_t v = 0;
      if (reader->GetValueAsInteger(row, v)) sum += v;
    }
    const bool teaching =
        GetProcessingState(static_cast<IQZInterfacesScopeContainer*>(this)) == pmTeach;
    std::lock_guard lock(gSum->Lock);
    gSum->Teaching[node] = teaching;
    gSum->Sums[node] = sum;
    ++gSum->Runs[node];
  }
};

class TSumVendor : public TQZDataSourceEngineVendorOf<IQZSumTestEngineVendor, TSumEngine> {
  QZ_CLASS(TSumVendor, TQZDataSourceModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZDataSourceModelComponentEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZSumTestComponentVendor>();
  }
};

class TPlusVendor : public testing::TBenchPlusOneVendor {
  QZ_CLASS(TPlusVendor, testing::TBenchPlusOneVendor)

 public:
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZPlusTestComponentVendor>();
  }
};

class TSourceVendor : public testing::TScriptedEngineVendor {
  QZ_CLASS(TSourceVendor, testing::TScriptedEngineVendor)

 public:
  using TScriptedEngineVendor::TScriptedEngineVendor;
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZSourceTestComponentVendor>();
  }
};

// Counts the status assignments of mnsInactive per node.
class TInactiveLog : public TQZImplements<TQZInterfacedObject, IQZModelNodeNotifyDelegate> {
  QZ_CLASS(TInactiveLog, TQZInterfacedObject)

 public:
  void Invoke(IQZModelNode* Node) override {
    if (Node->get_Status() != mnsInactive) return;
    std::lock_guard lock(Lock);
    ++Counts[Node->get_DisplayName()];
  }
  std::mutex Lock;
  std::map<std::string, int> Counts;
};

// A supernode kind whose nodes keep their inner module's vendors and connections to
// themselves.
class TIsolatingSupernodeVendor
    : public TQZImplements<TQZModelGenericComponentVendor, IQZInnerModelComponentVendorsMetadata> {
  QZ_CLASS(TIsolatingSupernodeVendor, TQZModelGenericComponentVendor)

 public:
  bool get_IsolatesInnerVendors() override { return true; }
};

class Supernodes : public testing::FlowFixture {
 protected:
  void SetUp() override {
    RegisterModelControlModule();
    ComponentFixture::SetUp();
    gSum = &fSum;
    SetUpFlow({IQZModelGenericComponentVendor::IID, IQZModelInputComponentVendor::IID,
               IQZModelOutputComponentVendor::IID});
    fSourceVendor = Make<TSourceVendor>(
        std::vector<testing::TPortSpec>{},
        std::vector<testing::TPortSpec>{
            {"Table", "Table", false, 1, -1, IQZOutputDataSourceSocketDefVendor::IID}});
    fPlusVendor = Make<TPlusVendor>();
    fRoot->Place(fPlusVendor->Scope()->AsScope());
    fSumVendor = Make<TSumVendor>();
    fRoot->Place(fSumVendor->Scope()->AsScope());
  }
  void TearDown() override {
    TearDownFlow();
    fSourceVendor = nullptr;
    fPlusVendor = nullptr;
    fSumVendor = nullptr;
    gSum = nullptr;
    ComponentFixture::TearDown();
  }

  static TQZModelGenericComponent* SupernodeOf(TQZModelNode* node) {
    Ref<IQZModelComponent> c = node->GetComponent();
    return dynamic_cast<TQZModelGenericComponent*>(c.get());
  }
  static Ref<IQZModelInputSocketDefVendor> InputKind(const TGUID& iid) {
    Ref<IQZModelInputSocketDefVendor> vendor;
    ModelInputSocketDefVendorsLocator()->GetObject(iid, vendor);
    return vendor;
  }
  static Ref<IQZModelOutputSocketDefVendor> OutputKind(const TGUID& iid) {
    Ref<IQZModelOutputSocketDefVendor> vendor;
    ModelOutputSocketDefVendorsLocator()->GetObject(iid, vendor);
    return vendor;
  }

  // A supernode "name" in flow with the input "Data" and the output "Result"; inside, for
  // depth 0, InputNode → P (a1 = a + 1) → Q (sums a1, passes its input on) → OutputNode, for
  // a greater depth InputNode → a supernode of depth - 1 → OutputNode.
  // kind: the supernode kind (nil: the registered one).
  TQZModelNode* AddSupernode(TQZModelWorkFlow* flow, const std::string& name, int depth,
                             IQZModelComponentVendor* kind = nullptr) {
    TQZModelNode* node = AddNode(
        flow, name, kind ? kind : RegisteredKind(IQZModelGenericComponentVendor::IID).get());
    TQZModelGenericComponent* s = SupernodeOf(node);
    EXPECT_TRUE(s);
    TQZModelGenericInputSocketItem* in = s->Inputs()->AddGenericInputItem();
    in->SetItemName("Data");
    in->SetSocketDefVendor(InputKind(IQZInputDataSourceSocketDefVendor::IID).get());
    TQZModelGenericOutputSocketItem* result = s->Outputs()->AddGenericOutputItem();
    result->SetItemName("Result");
    result->SetSocketDefVendor(OutputKind(IQZOutputDataSourceSocketDefVendor::IID).get());
    s->Apply();
    EXPECT_EQ(node->ModelInputPorts()->GetCount(), 1);
    EXPECT_EQ(node->ModelOutputPorts()->GetCount(), 1);
    TQZModelGenericWorkFlow* inner = s->InnerWorkFlow();
    if (depth == 0) {
      TQZModelNode* p =
          AddNode(inner, "P", Kind(static_cast<IQZPlusOneBenchEngineVendor*>(fPlusVendor.get())));
      TQZModelNode* q =
          AddNode(inner, "Q", Kind(static_cast<IQZSumTestEngineVendor*>(fSumVendor.get())));
      TQZModelNode* last = q;
      if (fThreeNodeChains) {
        // ... Q → R (sums a1 again, passes its input on) → OutputNode.
        last = AddNode(inner, "R", Kind(static_cast<IQZSumTestEngineVendor*>(fSumVendor.get())));
        Link(inner, q, 0, last, 0);
      }
      Link(inner, last, 0, inner->OutputNode(), 0);
      Link(inner, p, 0, q, 0);
      Link(inner, inner->InputNode(), 0, p, 0);
      fInner = inner;
      fP = p;
      fQ = q;
    } else {
      TQZModelNode* nested = AddSupernode(inner, name + "_" + std::to_string(depth - 1), depth - 1);
      Link(inner, inner->InputNode(), 0, nested, 0);
      Link(inner, nested, 0, inner->OutputNode(), 0);
    }
    return node;
  }
  // A derived kind over the component of S (BuildChain), among the test's kinds; its delayed
  // base refresh waits in queue.
  Ref<TQZDerivedModelComponentVendor> DerivedKindOfS(TQZDelayedTaskQueue& queue) {
    auto vendor = Make<TQZDerivedModelComponentVendor>(false, false, &queue);
    InitializeChildScope(fOwnerScope->AsScope(), vendor->Scope()->AsScope());
    vendor->InitializeFromBaseComponent(fSuper->GetComponent().get(), TGUID{});
    vendor->set_Targets(3);
    fVendors->Vendors[vendor->get_VendorGuid()] =
        Ref<IQZModelComponentVendor>(static_cast<IQZDerivedModelComponentVendor*>(vendor.get()));
    return vendor;
  }
  // Source → S (depth as AddSupernode) → Sum.
  void BuildChain(int depth = 0) {
    fSource = AddNode(fFlow.get(), "Source",
                      Kind(static_cast<testing::IQZItemsTestEngineVendor*>(fSourceVendor.get())));
    Ref<IQZModelSocket> out =
        fSource->GetComponent()->get_OutputSockets()->SocketItemAt(0)->get_Socket();
    out.As<IQZModelComponentSocketCouplerSlot>()->set_Input(
        static_cast<IQZDataSource*>(fTable.get()));
    fSuper = AddSupernode(fFlow.get(), "S", depth);
    fSumNode =
        AddNode(fFlow.get(), "Sum", Kind(static_cast<IQZSumTestEngineVendor*>(fSumVendor.get())));
    Link(fFlow.get(), fSource, 0, fSuper, 0);
    Link(fFlow.get(), fSuper, 0, fSumNode, 0);
  }
  // The progress process of the last run started in the tracker.
  Ref<IQZProgressTrackerProcess> LastRunProcess() {
    std::vector<Ref<TQZProgressTrackerProcess>> all = fTracker->ListProcesses(kAllStatuses, 100);
    return all.empty() ? nullptr : Ref<IQZProgressTrackerProcess>(all.back().get());
  }
  // The processes below process captioned caption, depth first.
  static void Find(IQZProgressTrackerProcess* process, const std::string& caption,
                   std::vector<Ref<IQZProgressTrackerProcess>>& found) {
    std::vector<Ref<IQZProgressTrackerProcess>> children;
    process->GetChildProcesses(children);
    for (auto& child : children) {
      if (child->get_Caption() == caption) found.push_back(child);
      Find(child.get(), caption, found);
    }
  }

  TSumScript fSum;
  Ref<TSourceVendor> fSourceVendor;
  Ref<TPlusVendor> fPlusVendor;
  Ref<TSumVendor> fSumVendor;
  TQZModelNode* fSource = nullptr;
  TQZModelNode* fSuper = nullptr;
  TQZModelNode* fP = nullptr;
  TQZModelNode* fQ = nullptr;
  TQZModelNode* fSumNode = nullptr;
  TQZModelGenericWorkFlow* fInner = nullptr;
  // The innermost chains are P → Q → R instead of P → Q.
  bool fThreeNodeChains = false;
};

TEST_F(Supernodes, TheKindsAnswerTheirIdentitiesGroupsAndMetadata) {
  // The registered kinds find their groups through the root.
  fRoot->Serve(ModelComponentVendors());
  Ref<IQZModelComponentVendor> super = RegisteredKind(IQZModelGenericComponentVendor::IID);
  Ref<IQZModelComponentVendor> input = RegisteredKind(IQZModelInputComponentVendor::IID);
  Ref<IQZModelComponentVendor> output = RegisteredKind(IQZModelOutputComponentVendor::IID);
  ASSERT_TRUE(super && input && output);
  EXPECT_EQ(IQZModelGenericComponentVendor::IID, Guid("{A38D1B44-CE57-4F4C-9357-2ADB8697D6F3}"));
  EXPECT_EQ(IQZModelInputComponentVendor::IID, Guid("{7E5F7BFF-98E8-481F-B976-6A548DC62BF6}"));
  EXPECT_EQ(IQZModelOutputComponentVendor::IID, Guid("{150CE531-44F3-4E4C-9A10-AE90ECEF61FB}"));
  EXPECT_EQ(super.As<IQZCaptionInfo>()->get_Caption(), "Supernode");
  EXPECT_EQ(input.As<IQZCaptionInfo>()->get_Caption(), "Input Node");
  EXPECT_EQ(output.As<IQZCaptionInfo>()->get_Caption(), "Output Node");
  EXPECT_TRUE(super.As<IQZModelComponentLinksMetadata>()->get_NeedLinksBackup());
  for (const auto& [vendor, iid] : {std::pair{input, IQZModelInputComponentVendor::IID},
                                    std::pair{output, IQZModelOutputComponentVendor::IID}}) {
    Ref<IQZModelComponentVendorMetadata> metadata = vendor.As<IQZModelComponentVendorMetadata>();
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->get_OriginalVendorGuid(), iid);
    EXPECT_TRUE(metadata->get_IsSealedVendor());
    EXPECT_FALSE(metadata->get_IsDerivedVendor());
  }
  EXPECT_FALSE(super.As<IQZModelComponentVendorMetadata>());
  // The supernode is a flow-control kind only, the inner kinds service kinds only; none has
  // a description.
  struct TGroupCase {
    Ref<IQZModelComponentVendor> Vendor;
    TGUID Group, Not;
  };
  for (const TGroupCase& c : {TGroupCase{super, IQZFlowControlModelComponentVendorGroup::IID,
                                         IQZModelComponentVendorServiceGroup::IID},
                              TGroupCase{input, IQZModelComponentVendorServiceGroup::IID,
                                         IQZFlowControlModelComponentVendorGroup::IID},
                              TGroupCase{output, IQZModelComponentVendorServiceGroup::IID,
                                         IQZFlowControlModelComponentVendorGroup::IID}}) {
    SCOPED_TRACE(c.Vendor.As<IQZCaptionInfo>()->get_Caption());
    Ref<IQZVendorGroupList> groups = c.Vendor.As<IQZVendorGroupsMember>()->get_Groups();
    ASSERT_TRUE(groups);
    EXPECT_EQ(groups->get_Count(), 1);
    EXPECT_TRUE(groups->Contains(c.Group));
    EXPECT_FALSE(groups->Contains(c.Not));
    EXPECT_EQ(c.Vendor.As<IQZDescriptionInfo>()->get_Description(), "");
  }
  EXPECT_EQ(super->get_InputSocketDefs(), nullptr);
  EXPECT_EQ(super->get_OutputSocketDefs(), nullptr);
  EXPECT_EQ(super->get_CouplerDefs(), nullptr);
  EXPECT_EQ(super->get_SocketCouplerDefs(), nullptr);
  // The components of the kinds.
  EXPECT_TRUE(super->GetComponentFactory()->CreateComponent().As<IQZModelGenericComponent>());
  EXPECT_TRUE(input->GetComponentFactory()->CreateComponent().As<IQZModelInputComponent>());
  EXPECT_TRUE(output->GetComponentFactory()->CreateComponent().As<IQZModelOutputComponent>());
}

TEST_F(Supernodes, AChainThroughASupernodeRunsEndToEnd) {
  BuildChain();
  // The inner nodes mirror the supernode's ports with equal GUIDs.
  TQZModelNode* inputNode = fInner->InputNode();
  TQZModelNode* outputNode = fInner->OutputNode();
  ASSERT_EQ(inputNode->ModelOutputPorts()->GetCount(), 1);
  ASSERT_EQ(outputNode->ModelInputPorts()->GetCount(), 1);
  TQZModelGenericComponent* s = SupernodeOf(fSuper);
  auto* inputComponent = dynamic_cast<TQZModelInputComponent*>(inputNode->GetComponent().get());
  auto* outputComponent = dynamic_cast<TQZModelOutputComponent*>(outputNode->GetComponent().get());
  ASSERT_TRUE(inputComponent && outputComponent);
  EXPECT_EQ(inputComponent->Items()->GenericItemAt(0)->Guid(),
            s->Inputs()->GenericItemAt(0)->Guid());
  EXPECT_EQ(outputComponent->Items()->GenericItemAt(0)->Guid(),
            s->Outputs()->GenericItemAt(0)->Guid());
  EXPECT_EQ(inputComponent->Items()->GenericItemAt(0)->Name(), "Data");
  // The remote face: engine → module → workflow → inner nodes.
  Ref<IQZModelGenericComponentEngine> engine = s->get_Engine().As<IQZModelGenericComponentEngine>();
  ASSERT_TRUE(engine);
  Ref<IQZModelGenericWorkFlow> remoteFlow = engine->get_Model()->GetGenericWorkFlow();
  EXPECT_TRUE(
      SameInstance(remoteFlow->get_InputNode().get(), static_cast<IQZModelNode*>(inputNode)));
  EXPECT_TRUE(
      SameInstance(remoteFlow->get_OutputNode().get(), static_cast<IQZModelNode*>(outputNode)));
  EXPECT_TRUE(engine->get_Model()->get_WorkFlow());

  // Inside the inner run the outer node stays locked by the outer run only: the inner locks
  // are the supernode's own work.
  int innerCount = -1;
  fSum.OnRun = [&](const std::string& node) {
    if (node == "Q") innerCount = fInner->LockState().Count();
  };
  fFlow->ActivateAll(pmExecute, namSynchronous);
  for (TQZModelNode* node : {fSource, fSuper, fP, fQ, fSumNode, inputNode, outputNode})
    EXPECT_EQ(node->Status(), mnsActive) << node->GetDisplayName();
  EXPECT_EQ(fSum.SumOf("Q"), 2 + 3 + 4);
  EXPECT_EQ(fSum.SumOf("Sum"), 2 + 3 + 4) << "the data crossed both boundaries";
  EXPECT_EQ(innerCount, 0);
  // The inner nodes' processes are below the supernode's in the caller's tracker.
  Ref<IQZProgressTrackerProcess> run = LastRunProcess();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->GetStatus(), ptpsCompleted);
  std::vector<Ref<IQZProgressTrackerProcess>> supers, qs;
  Find(run.get(), "S", supers);
  ASSERT_FALSE(supers.empty());
  Find(supers.front().get(), "Q", qs);
  EXPECT_FALSE(qs.empty());

  // Deactivating P from inside takes Q, the output node, S and Sum along, each once; the
  // source stays.
  auto inactive = Make<TInactiveLog>();
  Ref<IQZDelegateConnectionCookie> outerStatus = fFlow->get_OnNodeStatusChange()->Advise(
      static_cast<IQZModelNodeNotifyDelegate*>(inactive.get()));
  Ref<IQZDelegateConnectionCookie> innerStatus = fInner->get_OnNodeStatusChange()->Advise(
      static_cast<IQZModelNodeNotifyDelegate*>(inactive.get()));
  Ref<IQZWorkItem> item = fInner->DeactivateNode(static_cast<IQZModelNode*>(fP), namSynchronous);
  if (item) item->WaitForAndRaise(kWaitInfinite);
  for (TQZModelNode* node : {fP, fQ, outputNode, fSuper, fSumNode}) {
    EXPECT_EQ(node->Status(), mnsInactive) << node->GetDisplayName();
    EXPECT_EQ(inactive->Counts[node->GetDisplayName()], 1) << node->GetDisplayName();
  }
  EXPECT_EQ(fSource->Status(), mnsActive);
  outerStatus = nullptr;
  innerStatus = nullptr;

  // Run again: the inner nodes run afresh with the supernode.
  fFlow->ActivateAll(pmExecute, namSynchronous);
  EXPECT_EQ(fSum.RunsOf("Sum"), 2);
  EXPECT_EQ(fSum.RunsOf("Q"), 2);
  // S deactivated from outside and run again: its inner nodes run again too, on its new run.
  item = fFlow->DeactivateNode(static_cast<IQZModelNode*>(fSuper), namSynchronous);
  if (item) item->WaitForAndRaise(kWaitInfinite);
  EXPECT_EQ(fSuper->Status(), mnsInactive);
  EXPECT_EQ(fSumNode->Status(), mnsInactive);
  fFlow->ActivateAll(pmExecute, namSynchronous);
  EXPECT_EQ(fSum.RunsOf("Q"), 3);
  EXPECT_EQ(fSum.SumOf("Sum"), 9);
}

// Counts the notifications of a connection point; may act on each one.
class TChangeCounter : public TQZImplements<TQZInterfacedObject, IQZNotifyDelegate> {
  QZ_CLASS(TChangeCounter, TQZInterfacedObject)

 public:
  void Invoke() override {
    ++Count;
    if (OnChange) OnChange();
  }
  int Count = 0;
  std::function<void()> OnChange;
};

TEST_F(Supernodes, AChangeInsideIsTheSupernodesChangeAndLeavesTheInnerNodesActive) {
  BuildChain();
  TQZModelGenericComponent* s = SupernodeOf(fSuper);
  fFlow->ActivateAll(pmExecute, namSynchronous);
  ASSERT_EQ(fP->Status(), mnsActive);
  auto counter = Make<TChangeCounter>();
  Ref<IQZDelegateConnectionCookie> cookie =
      s->get_OnChange()->Advise(static_cast<IQZNotifyDelegate*>(counter.get()));
  // The supernode deactivated while the change from inside is delivered: its results go, the
  // inner nodes stay as they are.
  Ref<IQZDeactivatable> engine = s->get_Engine().As<IQZDeactivatable>();
  ASSERT_TRUE(engine);
  bool delivering = false;
  counter->OnChange = [&] {
    delivering = s->Engine()->InnerChangeDelivering();
    engine->Deactivate();
  };
  fQ->SetDisplayName("Q renamed");
  EXPECT_EQ(counter->Count, 1);
  EXPECT_TRUE(delivering);
  EXPECT_FALSE(s->Engine()->InnerChangeDelivering());
  for (TQZModelNode* node : {fP, fQ, fInner->InputNode(), fInner->OutputNode()})
    EXPECT_EQ(node->Status(), mnsActive) << node->GetDisplayName();
  // Outside a change from inside, deactivating the engine takes the inner nodes along.
  counter->OnChange = nullptr;
  engine->Deactivate();
  EXPECT_EQ(fP->Status(), mnsInactive);
  EXPECT_EQ(fQ->Status(), mnsInactive);
  // A vendor or connection change of the inner module is the supernode's change too.
  s->Engine()->Unit()->NotifyVendorsChanged();
  s->Engine()->Unit()->NotifyConnectionsChanged();
  EXPECT_EQ(counter->Count, 3);
  cookie->Unadvise();
}

TEST_F(Supernodes, TheInnerModulesVendorsAndConnectionsAreRegisteredWithTheModuleAround) {
  // The outer module answers for itself where the supernode looks.
  Owned<TQZModelUnit> outer = NewOwned<TQZModelUnit>();
  InitializeChildScope(fOwnerScope->AsScope(), outer->GetScope()->AsScope());
  fOwnerScope->AddWeak(static_cast<IQZModelUnit*>(outer.get()));
  int vendors = 0, connections = 0;
  outer->OnVendorChange = [&] { ++vendors; };
  outer->OnConnectionChange = [&] { ++connections; };
  TQZModelNode* node = AddSupernode(outer->WorkFlow(), "S", 1);
  TQZModelGenericComponent* s = SupernodeOf(node);
  TQZModelGenericUnit* inner = s->Engine()->Unit();
  ASSERT_EQ(outer->InnerVendorLocators().size(), 1u);
  // The nested supernode registers with the supernode's module, not with the outer one.
  EXPECT_EQ(inner->InnerVendorLocators().size(), 1u);
  // A vendor of the inner module is found by the outer module's look-ups (while the supernode
  // is visible outside) and its addition is the outer module's vendor change.
  const TGUID kInnerKind = {
      0x6d1f2a47, 0x3c8e, 0x4b19, {0x9a, 0x52, 0x7e, 0x0c, 0xd4, 0x13, 0xb8, 0x6f}};
  const int vendorsBefore = vendors;
  inner->AddVendorItem(Kind(static_cast<IQZSumTestEngineVendor*>(fSumVendor.get())), kInnerKind,
                       mvPublic);
  EXPECT_GT(vendors, vendorsBefore);
  // Only while the supernode may be seen outside its module.
  Ref<IQZModelComponentVendor> found;
  EXPECT_EQ(node->GetVisibility(), mvPrivate);
  EXPECT_FALSE(outer->LocalLocator()->FindObject(kInnerKind, found));
  const int vendorsHidden = vendors;
  node->SetVisibility(mvPublic);
  EXPECT_GT(vendors, vendorsHidden);
  EXPECT_TRUE(outer->LocalLocator()->FindObject(kInnerKind, found));
  // A connection change inside is the outer module's connection change.
  const int connectionsBefore = connections;
  inner->NotifyConnectionsChanged();
  EXPECT_EQ(connections, connectionsBefore + 1);
  // The supernode deleted: both registrations are withdrawn.
  outer->WorkFlow()->ModelNodes()->DeleteNodeObject(node);
  EXPECT_EQ(outer->InnerVendorLocators().size(), 0u);
  EXPECT_FALSE(outer->LocalLocator()->FindObject(kInnerKind, found));
  outer->OnVendorChange = nullptr;
  outer->OnConnectionChange = nullptr;
  fOwnerScope->RemoveWeak(static_cast<IQZModelUnit*>(outer.get()));
}

TEST_F(Supernodes, TheInnerModuleRefusesVendorsThatWouldNestTheSupernodeInItself) {
  BuildChain(1);
  TQZModelGenericComponent* s = SupernodeOf(fSuper);
  TQZModelGenericUnit* unit = s->Engine()->Unit();
  auto* engineVendor = static_cast<IQZModelComponentEngineVendor*>(
      static_cast<IQZSumTestEngineVendor*>(fSumVendor.get()));
  const TGUID kIdentity = {
      0x2b84c1d9, 0x57e3, 0x4f0a, {0x8c, 0x16, 0x3d, 0x9e, 0x40, 0xa7, 0x5b, 0x12}};
  auto derived = [&](IQZModelComponent* base) {
    auto vendor =
        Make<testing::TTestDerivedVendor>(engineVendor, Ref<IQZModelComponent>(base), kIdentity);
    return Ref<IQZModelComponentVendor>(static_cast<IQZDerivedModelComponentVendor*>(vendor.get()));
  };
  Ref<IQZModelComponent> self(static_cast<IQZModelGenericComponent*>(s));
  Ref<IQZModelComponent> source = fSource->GetComponent();
  // Derived from the supernode itself: refused; from another node, or a plain kind: accepted.
  EXPECT_FALSE(unit->AcceptVendor(derived(self.get()).get()));
  EXPECT_TRUE(unit->AcceptVendor(derived(source.get()).get()));
  EXPECT_TRUE(unit->AcceptVendor(Kind(engineVendor)));
  EXPECT_TRUE(unit->AcceptVendor(RegisteredKind(IQZModelGenericComponentVendor::IID).get()));
  // Derived from a vendor derived from the supernode: refused as well.
  Ref<IQZModelComponentVendor> first = derived(self.get());
  auto* holder = AddNode(fFlow.get(), "D", first.get());
  EXPECT_FALSE(unit->AcceptVendor(derived(holder->GetComponent().get()).get()));
  // The nested supernode's module refuses what derives from the nested supernode.
  TQZModelGenericWorkFlow* innerFlow = s->InnerWorkFlow();
  TQZModelNode* innerSuper = nullptr;
  for (int32_t i = 0; i < innerFlow->ModelNodes()->GetCount(); ++i)
    if (SupernodeOf(innerFlow->ModelNodes()->ModelNodeAt(i)))
      innerSuper = innerFlow->ModelNodes()->ModelNodeAt(i);
  ASSERT_TRUE(innerSuper);
  TQZModelGenericUnit* nestedUnit = SupernodeOf(innerSuper)->Engine()->Unit();
  EXPECT_FALSE(nestedUnit->AcceptVendor(derived(innerSuper->GetComponent().get()).get()));
  // A vendor of the nested module: its owner chain (the nested supernode, then S) holds
  // nothing derived from S.
  const TGUID kNestedKind = {
      0x5e21a7c3, 0x0b4d, 0x4c6e, {0x91, 0x2f, 0x6a, 0xd8, 0x37, 0x4e, 0xc0, 0x5b}};
  nestedUnit->AddVendorItem(Kind(engineVendor), kNestedKind, mvPublic);
  Ref<IQZModelComponentVendor> nestedVendor =
      nestedUnit->FindItemByVendorGuid(kNestedKind)
          ? nestedUnit->FindItemByVendorGuid(kNestedKind)->get_Vendor()
          : nullptr;
  ASSERT_TRUE(nestedVendor);
  EXPECT_TRUE(unit->AcceptVendor(nestedVendor.get()));
}

// A component that reports whether what its load left pending is settled.
class TPendingComponent : public TQZImplements<TQZModelCommonComponent, IQZModelComponentState> {
  QZ_CLASS(TPendingComponent, TQZModelCommonComponent)

 public:
  explicit TPendingComponent(IQZModelCommonComponentVendor* vendor) : TQZImplements(vendor) {}
  bool IsOutputsSynchronized() override { return Ready.load(); }
  bool IsReady() override { return Ready.load(); }
  static inline std::atomic<bool> Ready{true};
};

class TPendingKind : public TQZModelCommonComponentVendor {
  QZ_CLASS(TPendingKind, TQZModelCommonComponentVendor)

 public:
  using TQZModelCommonComponentVendor::TQZModelCommonComponentVendor;

 protected:
  Ref<IUnknown> DoCreateInstance(const TGUID&) override {
    Ref<TPendingComponent> c =
        Make<TPendingComponent>(static_cast<IQZModelCommonComponentVendor*>(this));
    return Ref<IUnknown>(static_cast<IQZModelCommonComponent*>(c.get()));
  }
};

TEST_F(Supernodes, TheResolveStateIsTheEnginesAndWaitsForEveryInnerNode) {
  BuildChain(1);
  TQZModelGenericComponent* s = SupernodeOf(fSuper);
  Ref<IQZModelComponentState> component =
      Ref<IUnknown>(static_cast<IQZModelGenericComponent*>(s)).As<IQZModelComponentState>();
  Ref<IQZModelComponentState> engine = s->get_Engine().As<IQZModelComponentState>();
  ASSERT_TRUE(component && engine);
  EXPECT_TRUE(component->IsOutputsSynchronized());
  EXPECT_TRUE(component->IsReady());
  EXPECT_TRUE(engine->IsReady());
  // The nested supernode answers through its component: resolved, so the outer one is too.
  EXPECT_TRUE(s->Engine()->UpdateResolved());
  // An inner node left pending leaves the supernode around it unresolved until it settles.
  Ref<TPendingKind> pending =
      Make<TPendingKind>(static_cast<IQZSumTestEngineVendor*>(fSumVendor.get()));
  // (fInner is the innermost workflow.)
  AddNode(fInner, "R", static_cast<IQZModelCommonComponentVendor*>(pending.get()));
  TPendingComponent::Ready = false;
  TQZModelGenericComponentEngine* innermost = nullptr;
  for (TQZModelGenericComponent* c = s; c;) {
    innermost = c->Engine();
    TQZModelGenericComponent* next = nullptr;
    TQZModelNodes* nodes = c->InnerWorkFlow()->ModelNodes();
    for (int32_t i = 0; i < nodes->GetCount(); ++i)
      if (TQZModelGenericComponent* inner = SupernodeOf(nodes->ModelNodeAt(i))) next = inner;
    c = next;
  }
  ASSERT_TRUE(innermost);
  EXPECT_FALSE(innermost->UpdateResolved());
  EXPECT_FALSE(innermost->IsReady());
  EXPECT_FALSE(s->Engine()->UpdateResolved()) << "the nested supernode is not resolved";
  EXPECT_FALSE(component->IsReady());
  TPendingComponent::Ready = true;
  EXPECT_TRUE(innermost->UpdateResolved());
  EXPECT_TRUE(s->Engine()->UpdateResolved());
  EXPECT_TRUE(component->IsReady());
}

// The inner nodes run in the processing state of the supernode's run, nested ones too.
TEST_F(Supernodes, ATeachRunTeachesInsideAndAnExecuteRunExecutes) {
  BuildChain(1);  // S (S_0 (P → Q))
  for (TQZProcessingMode mode : {pmTeach, pmExecute, pmTeach}) {
    SCOPED_TRACE(mode == pmTeach ? "teach" : "execute");
    Ref<IQZWorkItem> reset =
        fFlow->DeactivateNode(static_cast<IQZModelNode*>(fSource), namSynchronous);
    if (reset) reset->WaitForAndRaise(kWaitInfinite);
    fFlow->ActivateAll(mode, namSynchronous);
    ASSERT_EQ(fSum.SumOf("Sum"), 9);
    EXPECT_EQ(fSum.TaughtAt("Q"), mode == pmTeach) << "two levels inside";
    EXPECT_EQ(fSum.TaughtAt("Sum"), mode == pmTeach);
  }
}

TEST_F(Supernodes, AnInnerErrorFailsTheSupernodeWithItsOwnException) {
  BuildChain();
  fSum.FailAt = "Q";
  EXPECT_EQ(ErrorOf([&] { fFlow->ActivateAll(pmExecute, namSynchronous); }), "Q failed");
  EXPECT_EQ(fSuper->Status(), mnsInactiveError);
  EXPECT_NE(fSumNode->Status(), mnsActive);
  EXPECT_EQ(fSum.RunsOf("Sum"), 0);
  // Mended, the next run goes through.
  fSum.FailAt.clear();
  fFlow->ActivateAll(pmExecute, namSynchronous);
  EXPECT_EQ(fSum.SumOf("Sum"), 9);
}

TEST_F(Supernodes, ACancelInsideEndsTheRunCancelledWithoutAnError) {
  fThreeNodeChains = true;  // ... P → Q → R inside
  BuildChain();
  Ref<IQZCancellationCookie> cookie;
  fSum.OnRun = [&](const std::string& node) {
    if (node == "Q") cookie = nullptr;  // the user cancels while Q runs
  };
  Ref<IQZWorkItem> item = fFlow->ActivateAllCancellable(pmExecute, cookie, namSynchronous);
  ASSERT_TRUE(item);
  EXPECT_NO_THROW(item->WaitForAndRaise(kWaitInfinite));
  EXPECT_FALSE(item->get_Failed());
  EXPECT_EQ(LastRunProcess()->GetStatus(), ptpsExplicitCanceled);
  EXPECT_NE(fSuper->Status(), mnsActive);
  EXPECT_EQ(fSum.RunsOf("R"), 0) << "no inner node starts after the cancel";
  EXPECT_EQ(fSum.RunsOf("Sum"), 0) << "no node starts after the cancel";
  EXPECT_EQ(fSuper->LastActivateException(), nullptr);
}

TEST_F(Supernodes, AnInnerActivationFromInsideFetchesTheOuterInputsAndLocksTheOuterNode) {
  BuildChain();
  // Nothing ran: activating Q inside first activates the source ("External data"), and the
  // supernode's node is locked for the time of the inner run.
  bool outerLocked = false;
  fSum.OnRun = [&](const std::string& node) {
    if (node == "Q") outerLocked = fSuper->get_Locked();
  };
  IQZModelNode* q = static_cast<IQZModelNode*>(fQ);
  fInner->ActivateNodes(std::span<IQZModelNode* const>(&q, 1), pmExecute, namSynchronous);
  EXPECT_EQ(fSource->Status(), mnsActive);
  EXPECT_EQ(fQ->Status(), mnsActive);
  EXPECT_EQ(fSum.SumOf("Q"), 9);
  EXPECT_TRUE(outerLocked);
  EXPECT_EQ(fInner->LockState().Count(), 0);
  EXPECT_FALSE(fSuper->get_Locked());
  EXPECT_NE(fSumNode->Status(), mnsActive) << "only what the inner run needs";
  // The outer run sits under the inner input node's activation, as "External data".
  Ref<IQZProgressTrackerProcess> run = LastRunProcess();
  ASSERT_TRUE(run);
  std::vector<Ref<IQZProgressTrackerProcess>> inputs, external;
  Find(run.get(), fInner->InputNode()->GetDisplayName(), inputs);
  ASSERT_FALSE(inputs.empty());  // the node's activation first
  Find(inputs.front().get(), "External data", external);
  ASSERT_EQ(external.size(), 1u);
  std::vector<Ref<IQZProgressTrackerProcess>> children;
  inputs.front()->GetChildProcesses(children);
  EXPECT_TRUE(std::ranges::any_of(children, [&](const Ref<IQZProgressTrackerProcess>& child) {
    return SameInstance(child.get(), external.front().get());
  })) << "a child of the input node's process";
  EXPECT_EQ(external.front()->GetStatus(), ptpsCompleted);
}

// "External data" only when the supernode has inputs and not all of them are active.
TEST_F(Supernodes, ExternalDataRunsOnlyForInputsThatAreNotActive) {
  BuildChain();
  auto externalRuns = [&] {
    std::vector<Ref<IQZProgressTrackerProcess>> found;
    for (const Ref<TQZProgressTrackerProcess>& process : fTracker->ListProcesses(kAllStatuses, 100))
      Find(process.get(), "External data", found);
    return found.size();
  };
  auto activateInside = [&](TQZModelGenericWorkFlow* flow, TQZModelNode* node) {
    IQZModelNode* n = static_cast<IQZModelNode*>(node);
    flow->ActivateNodes(std::span<IQZModelNode* const>(&n, 1), pmExecute, namSynchronous);
  };
  // Every input active: the inner input node runs again, the outer workflow is untouched.
  fFlow->ActivateAll(pmExecute, namSynchronous);
  ASSERT_EQ(externalRuns(), 0u);
  Ref<IQZWorkItem> item =
      fInner->DeactivateNode(static_cast<IQZModelNode*>(fInner->InputNode()), namSynchronous);
  if (item) item->WaitForAndRaise(kWaitInfinite);
  ASSERT_NE(fInner->InputNode()->Status(), mnsActive);
  ASSERT_EQ(fSuper->ModelInputPorts()->ModelPortAt(0)->Socket()->get_Status(), ssActive);
  activateInside(fInner, fQ);
  EXPECT_EQ(fQ->Status(), mnsActive);
  EXPECT_EQ(externalRuns(), 0u);
  // A supernode without inputs never asks the outer workflow.
  TQZModelNode* bare =
      AddNode(fFlow.get(), "Bare", RegisteredKind(IQZModelGenericComponentVendor::IID).get());
  TQZModelGenericWorkFlow* inner = SupernodeOf(bare)->InnerWorkFlow();
  activateInside(inner, inner->InputNode());
  EXPECT_EQ(inner->InputNode()->Status(), mnsActive);
  EXPECT_EQ(externalRuns(), 0u);
}

TEST_F(Supernodes, TheInnerModuleIsStoredUnderModelUnitAndComesBackRunnable) {
  BuildChain();
  fFlow->ActivateAll(pmExecute, namSynchronous);
  ASSERT_EQ(fSum.SumOf("Sum"), 9);
  for (const testing::TStoredForm& form : testing::kStoredForms) {
    SCOPED_TRACE(form.Name);
    const std::string bytes =
        testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fFlow.get()), form.Binary);
    if (!form.Binary) {
      EXPECT_NE(bytes.find("ModelUnit"), std::string::npos);
      EXPECT_NE(bytes.find("SocketDefVendorGuid"), std::string::npos);
    }
    auto copy = NewOwned<TQZModelWorkFlow>();
    InitializeChildScope(fOwnerScope->AsScope(), copy->GetScope()->AsScope());
    testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy.get()),
                             TQZModelWorkFlow::PublishedSchemeType().get(), bytes, form.Binary);
    // Load then save gives the same form.
    EXPECT_EQ(testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(copy.get()), form.Binary),
              bytes);
    // The supernode keeps its port items; its inner nodes mirror them again.
    auto* s = SupernodeOf(dynamic_cast<TQZModelNode*>(copy->ModelNodes()->GetItemByName("S")));
    ASSERT_TRUE(s);
    ASSERT_EQ(s->Inputs()->GetCount(), 1);
    EXPECT_EQ(s->Inputs()->GenericItemAt(0)->Name(), "Data");
    EXPECT_TRUE(s->Inputs()->GenericItemAt(0)->GetInputSocket());
    ASSERT_EQ(s->Outputs()->GetCount(), 1);
    EXPECT_EQ(s->Outputs()->GenericItemAt(0)->Name(), "Result");
    TQZModelGenericWorkFlow* inner = s->InnerWorkFlow();
    EXPECT_EQ(inner->InputNode()->ModelOutputPorts()->GetCount(), 1);
    EXPECT_EQ(inner->ModelNodes()->GetCount(), 2);  // P and Q
    // A run of the copy gives the same results.
    auto* source = dynamic_cast<TQZModelNode*>(copy->ModelNodes()->GetItemByName("Source"));
    ASSERT_TRUE(source);
    source->GetComponent()
        ->get_OutputSockets()
        ->SocketItemAt(0)
        ->get_Socket()
        .As<IQZModelComponentSocketCouplerSlot>()
        ->set_Input(static_cast<IQZDataSource*>(fTable.get()));
    {
      std::lock_guard lock(fSum.Lock);
      fSum.Sums.clear();
    }
    copy->ActivateAll(pmExecute, namSynchronous);
    EXPECT_EQ(fSum.SumOf("Q"), 9);
    EXPECT_EQ(fSum.SumOf("Sum"), 9);
  }
}

// The inner nodes follow the workflow's variables node, the input node first whichever is asked
// for first; the inner input node has only the outgoing execution-order port and the inner
// output node only the incoming one, also when the workflow is read back.
TEST_F(Supernodes, TheInnerNodesFollowTheVariablesNodeWithOneExecutionOrderPortEach) {
  // The variables kind reaches its engine vendor and output definitions through the root.
  fRoot->Serve(ModelComponentVendors());
  fRoot->Serve(ModelComponentEngineVendors());
  fVendors->Vendors[IQZModelVariablesComponentVendor::IID] =
      RegisteredKind(IQZModelVariablesComponentVendor::IID);
  ASSERT_TRUE(fVendors->Vendors[IQZModelVariablesComponentVendor::IID]);
  auto newFlow = [&] {
    auto* flow = New<TQZModelGenericWorkFlow>();
    InitializeChildScope(fOwnerScope->AsScope(), flow->GetScope()->AsScope());
    return flow;
  };
  auto check = [](TQZModelGenericWorkFlow* flow) {
    std::vector<std::string> names;
    TQZModelNodes* services = flow->ServiceNodesObject();
    for (int32_t i = 0; i < services->GetCount(); ++i)
      names.push_back(services->ModelNodeAt(i)->Name());
    EXPECT_EQ(names, (std::vector<std::string>{"VariablesNode", "InputNode", "OutputNode"}));
    struct TCase {
      TQZModelNode* Node;
      bool Incoming, Outgoing;
    };
    for (const TCase& c :
         {TCase{flow->InputNode(), false, true}, TCase{flow->OutputNode(), true, false}}) {
      SCOPED_TRACE(c.Node->Name());
      EXPECT_EQ(c.Node->SynchronizationInputPort() != nullptr, c.Incoming);
      EXPECT_EQ(c.Node->SynchronizationOutputPort() != nullptr, c.Outgoing);
    }
  };
  // Asking a fresh workflow for its service nodes makes the inner nodes, whichever question
  // comes first.
  const std::vector<std::pair<const char*, std::function<void(TQZModelGenericWorkFlow*)>>> asks{
      {"ServiceNodes", [](TQZModelGenericWorkFlow* f) { EXPECT_TRUE(f->get_ServiceNodes()); }},
      {"ServiceNodeCount",
       [](TQZModelGenericWorkFlow* f) { EXPECT_EQ(f->get_ServiceNodeCount(), 3); }},
      {"VariablesNode", [](TQZModelGenericWorkFlow* f) { EXPECT_TRUE(f->get_VariablesNode()); }},
  };
  for (const auto& [what, ask] : asks) {
    SCOPED_TRACE(what);
    Owned<TQZModelGenericWorkFlow> fresh(newFlow());
    ask(fresh.get());
    check(fresh.get());
  }
  Owned<TQZModelGenericWorkFlow> flow(newFlow());
  ASSERT_TRUE(flow->OutputNode());
  ASSERT_TRUE(flow->InputNode());
  ASSERT_TRUE(flow->get_VariablesNode());
  check(flow.get());
  for (const testing::TStoredForm& form : testing::kStoredForms) {
    SCOPED_TRACE(form.Name);
    const std::string bytes =
        testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(flow.get()), form.Binary);
    Owned<TQZModelGenericWorkFlow> copy(newFlow());
    testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy.get()),
                             TQZModelWorkFlow::PublishedSchemeType().get(), bytes, form.Binary);
    check(copy.get());
    EXPECT_EQ(testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(copy.get()), form.Binary),
              bytes);
  }
}

// The number of threads of the process (from /proc/self/status).
int ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

TEST_F(Supernodes, StressNestedAndSideBySideSupernodesRunAndCancelRepeatedly) {
  // Source → S (five levels deep around P → Q → R) → Sum, beside eight Source → Sk (P → Q → R)
  // → Sumk.
  fThreeNodeChains = true;
  BuildChain(4);
  std::vector<TQZModelNode*> sums{fSumNode};
  for (int k = 1; k <= 8; ++k) {
    TQZModelNode* s = AddSupernode(fFlow.get(), "S" + std::to_string(k), 0);
    TQZModelNode* sum = AddNode(fFlow.get(), "Sum" + std::to_string(k),
                                Kind(static_cast<IQZSumTestEngineVendor*>(fSumVendor.get())));
    Link(fFlow.get(), fSource, 0, s, 0);
    Link(fFlow.get(), s, 0, sum, 0);
    sums.push_back(sum);
  }
  const int threadsBefore = ThreadCount();
  std::mt19937 random(37);
  constexpr int kRuns = 200;
  int finished = 0, cancelled = 0, maxThreads = 0;
  std::vector<double> millis;
  for (int run = 0; run < kRuns; ++run) {
    Ref<IQZWorkItem> reset =
        fFlow->DeactivateNode(static_cast<IQZModelNode*>(fSource), namSynchronous);
    if (reset) reset->WaitForAndRaise(kWaitInfinite);
    {
      std::lock_guard lock(fSum.Lock);
      fSum.Sums.clear();
    }
    // One run in four is cancelled when a random Q starts.
    std::atomic<int> qRuns{0};
    const int cancelAt = run % 4 == 3 ? static_cast<int>(random() % 9) + 1 : -1;
    Ref<IQZCancellationCookie> cookie;
    std::mutex cookieLock;
    fSum.OnRun = [&](const std::string& node) {
      if (node == "Q" && ++qRuns == cancelAt) {
        std::lock_guard lock(cookieLock);
        cookie = nullptr;
      }
    };
    const auto start = std::chrono::steady_clock::now();
    Ref<IQZWorkItem> item = fFlow->ActivateAllCancellable(pmExecute, cookie, namSynchronous);
    ASSERT_TRUE(item);
    ASSERT_NO_THROW(item->WaitForAndRaise(kWaitInfinite)) << "run " << run;
    millis.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    fSum.OnRun = nullptr;
    {
      std::lock_guard lock(cookieLock);
      cookie = nullptr;
    }
    maxThreads = std::max(maxThreads, ThreadCount());
    if (LastRunProcess()->GetStatus() == ptpsExplicitCanceled) {
      ++cancelled;
      continue;
    }
    ++finished;
    EXPECT_EQ(fSum.SumOf("R"), 9) << "run " << run;
    for (TQZModelNode* sum : sums) {
      EXPECT_EQ(sum->Status(), mnsActive) << sum->GetDisplayName() << " run " << run;
      EXPECT_EQ(fSum.SumOf(sum->GetDisplayName()), 9) << sum->GetDisplayName() << " run " << run;
    }
  }
  EXPECT_GT(finished, kRuns / 2);
  EXPECT_GT(cancelled, 0);
  // A bounded number of threads: the pool's, not one per run or per nesting level (the waits
  // for inner runs help the pool instead of blocking a worker each).
  const int64_t processors = TQZThreadPool::GetGlobal()->ProcessorCount();
  EXPECT_LE(maxThreads - threadsBefore, 2 * processors + 8);
  // Measured, not asserted: the time per run of the first and the last 50 runs.
  auto mean = [&](size_t from, size_t to) {
    double sum = 0;
    for (size_t k = from; k < to; ++k) sum += millis[k];
    return sum / static_cast<double>(to - from);
  };
  RecordProperty("first50_ms_per_run", std::to_string(mean(0, 50)));
  RecordProperty("last50_ms_per_run", std::to_string(mean(millis.size() - 50, millis.size())));
  RecordProperty("max_threads", std::to_string(maxThreads));
  std::cout << "stress: " << finished << " finished, " << cancelled << " cancelled; ms per run "
            << mean(0, 50) << " (first 50), " << mean(millis.size() - 50, millis.size())
            << " (last 50); threads " << threadsBefore << " -> at most " << maxThreads << "\n";
}

// An inner node is not made without the node kinds or its own kind, and nothing is left of
// the attempt.
TEST_F(Supernodes, AnInnerNodeIsNotMadeWithoutTheNodeKindsOrItsKind) {
  const std::vector<std::pair<const char*, std::function<TQZModelNode*(TQZModelGenericWorkFlow*)>>>
      nodes{{"input", [](TQZModelGenericWorkFlow* f) { return f->InputNode(); }},
            {"output", [](TQZModelGenericWorkFlow* f) { return f->OutputNode(); }}};
  for (const auto& [side, make] : nodes) {
    SCOPED_TRACE(side);
    // A scope of its own, without the node kinds.
    Owned<TQZInterfacesScope> bare(TQZInterfacesScope::Create(nullptr));
    auto flow = NewOwned<TQZModelGenericWorkFlow>();
    InitializeChildScope(bare->AsScope(), flow->GetScope()->AsScope());
    EXPECT_EQ(ErrorOf([&] { make(flow.get()); }),
              "Context does not contain the object with " +
                  InterfaceIdToString(IQZModelComponentVendorsLocator::IID, true) + " identifier");
    EXPECT_EQ(flow->ServiceNodesObject()->GetCount(), 0);
    // Asking for the service nodes there makes none and raises nothing.
    EXPECT_EQ(flow->get_ServiceNodeCount(), 0);
  }
  // Kinds without the inner node kinds.
  for (const TGUID& iid : {IQZModelInputComponentVendor::IID, IQZModelOutputComponentVendor::IID})
    fVendors->Vendors.erase(iid);
  for (const auto& [side, make] : nodes) {
    SCOPED_TRACE(side);
    auto flow = NewOwned<TQZModelGenericWorkFlow>();
    InitializeChildScope(fOwnerScope->AsScope(), flow->GetScope()->AsScope());
    EXPECT_EQ(ErrorOf([&] { make(flow.get()); }), "vendor not found");
    EXPECT_EQ(flow->ServiceNodesObject()->GetCount(), 0);
  }
}

// The engine's operation on the inner nodes needs both to have a working component: else it
// raises the node's error and leaves no bracket open.
TEST_F(Supernodes, TheEnginesOperationNeedsAComponentOnBothInnerNodes) {
  struct TCase {
    const char* Broken;  // the inner node without a working component
    bool Malfunction;    // its component is malfunctioning (else it has none)
    const char* Message;
  };
  const TCase cases[] = {
      {"InputNode", false, "No component specified for \"InputNode\" node"},
      {"OutputNode", false, "No component specified for \"OutputNode\" node"},
      // A made node is called by its kind's caption.
      {"InputNode", true, "\"Input Node\" node component is malfunctioning"},
      {"OutputNode", true, "\"Output Node\" node component is malfunctioning"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Broken) + (c.Malfunction ? " malfunctioning" : " bare"));
    Owned<TQZModelGenericWorkFlow> flow = NewOwned<TQZModelGenericWorkFlow>();
    InitializeChildScope(fOwnerScope->AsScope(), flow->GetScope()->AsScope());
    const bool input = std::string(c.Broken) == "InputNode";
    if (c.Malfunction) {
      (input ? flow->InputNode() : flow->OutputNode())->SetStatus(mnsVendorMalfunction);
    } else {
      // A stored inner node whose kind was not there: it has no component.
      flow->ServiceNodesObject()->AddModelNode()->SetName(c.Broken);
    }
    EXPECT_EQ(ErrorOf([&] { flow->BeginEngineOperation(); }), c.Message);
    // The node that has a component can begin an operation again: none was left open.
    TQZModelNode* working = input ? flow->OutputNode() : flow->InputNode();
    Ref<IQZOperationBracketsExCookie> cookie;
    Ref<IQZOperationBracketsEx> assist = working->GetConfigureAssist();
    EXPECT_EQ(ErrorOf([&] { assist->BeginOperationEx(cookie); }), testing::kNoError);
    if (cookie) assist->EndOperationEx(cookie, true);
    // Ending the engine's operation after the failure does nothing.
    EXPECT_EQ(ErrorOf([&] { flow->EndEngineOperation(false); }), testing::kNoError);
  }
}

// The supernode's generic kind is its vendor only when that vendor is a supernode kind.
TEST_F(Supernodes, TheGenericKindIsAnsweredOnlyForASupernodeKind) {
  BuildChain();
  EXPECT_TRUE(SupernodeOf(fSuper)->GetGenericComponentVendor());
  Ref<TQZModelGenericComponent> other =
      Make<TQZModelGenericComponent>(Kind(static_cast<IQZSumTestEngineVendor*>(fSumVendor.get())));
  EXPECT_FALSE(other->GetGenericComponentVendor());
  EXPECT_TRUE(other->GetComponentVendor());
}

TEST_F(Supernodes, InnerLocksCanBeForbiddenOnlyWhileNoneIsHeld) {
  BuildChain();
  TQZModelGenericComponent* s = SupernodeOf(fSuper);
  // While an inner activation from inside runs, the inner nodes are locked.
  std::string whileRunning;
  fSum.OnRun = [&](const std::string& node) {
    if (node == "Q") whileRunning = ErrorOf([&] { s->LockInnerNodes(); });
  };
  IQZModelNode* q = static_cast<IQZModelNode*>(fQ);
  fInner->ActivateNodes(std::span<IQZModelNode* const>(&q, 1), pmExecute, namSynchronous);
  EXPECT_EQ(whileRunning, "Supernode contains locked nodes");
  fSum.OnRun = nullptr;
  // Afterwards it succeeds, and an inner lock is refused until the nodes are unlocked.
  ASSERT_NO_THROW(s->LockInnerNodes());
  Ref<IQZWorkItem> item = fInner->DeactivateNode(static_cast<IQZModelNode*>(fP), namSynchronous);
  EXPECT_EQ(ErrorOf([&] {
              if (item) item->WaitForAndRaise(kWaitInfinite);
            }),
            "Internal Supernode nodes locked");
  EXPECT_EQ(fInner->LockState().Count(), 0);
  s->UnlockInnerNodes();
  item = fInner->DeactivateNode(static_cast<IQZModelNode*>(fP), namSynchronous);
  EXPECT_NO_THROW(if (item) item->WaitForAndRaise(kWaitInfinite));
  EXPECT_EQ(fP->Status(), mnsInactive);
}

TEST_F(Supernodes, TheInnerLockPeriodBelongsToTheOperationThatBeganIt) {
  BuildChain();
  // The caller's own lock context: the inner run's locks are taken under it.
  Ref<IQZModelLockContext> mine(
      static_cast<IQZModelLockContext*>(Make<TQZModelLockContext>(true).get()));
  Ref<IQZModelLockContext> other(
      static_cast<IQZModelLockContext*>(Make<TQZModelLockContext>(true).get()));
  std::string sameOwner = "not run", otherOwner;
  fSum.OnRun = [&](const std::string& node) {
    if (node != "Q") return;
    sameOwner = ErrorOf([&] { fInner->LockState().CheckOwner(mine->get_RootContext().get()); });
    otherOwner = ErrorOf([&] { fInner->LockState().CheckOwner(other->get_RootContext().get()); });
  };
  {
    TQZContextValueGuard guard(IQZModelLockContext::IID, mine.get());
    IQZModelNode* q = static_cast<IQZModelNode*>(fQ);
    fInner->ActivateNodes(std::span<IQZModelNode* const>(&q, 1), pmExecute, namSynchronous);
  }
  fSum.OnRun = nullptr;
  EXPECT_EQ(sameOwner, "(no error)");
  EXPECT_EQ(otherOwner, "Supernode already locked in another operation");
}

// Whenever a socket of an inner node reports a status change (a restored link reaching it):
// the lock kinds that hold the supernode's node in the outer workflow.
class TOuterLockProbe : public TQZImplements<TQZInterfacedObject, IQZModelNodePortNotifyDelegate> {
  QZ_CLASS(TOuterLockProbe, TQZInterfacedObject)

 public:
  void Invoke(IQZModelNodePort* Port) override {
    TQZModelLockKinds kinds;
    const bool locked = Outer->GetLockKinds(kinds);
    Lines.push_back("status " + GetPortNode(Port)->GetDisplayName() + "." + Port->get_Name() +
                    (locked ? " outer " + std::to_string(kinds.Bits()) : " outer free"));
  }
  TQZModelNode* Outer = nullptr;
  std::vector<std::string> Lines;
};

// The pass that restores an inner workflow's links after its load holds the inner workflow as
// its load did, instead of a lock per link side: the supernode's node is locked while the sides
// are set as it is for each link lock of the plain way, and what refuses the one refuses the
// other. Each case runs both ways and must show the same messages, outer lock answers, link
// sides and locks left.
TEST_F(Supernodes, AnInnerRestorePassLocksTheOuterNodeAsTheLinkLocksDo) {
  BuildChain();
  TQZModelGenericComponent* s = SupernodeOf(fSuper);
  // P runs before Q: the link to Q's execution-order port reports to the probe when it comes.
  TQZWorkFlowLink* order = fInner->LinksObject()->AddLink();
  order->SetSourcePort(fP->SynchronizationOutputPort());
  order->SetTargetPort(static_cast<IQZWorkFlowMultiInputPort*>(fQ->SynchronizationInputPort()));
  auto* persist = static_cast<IQZConfigPersistEx*>(static_cast<TQZModelWorkFlow*>(fInner));
  const std::string stored = testing::SaveObjectBytes(persist, false);
  auto load = [&] {
    testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(persist),
                             persist->get_SchemeType().get(), stored, false);
  };
  struct TCase {
    const char* Name;
    bool OuterHeld;  // another thread holds the supernode's node once the inner nodes are loaded
    bool Forbidden;  // inner locks are forbidden by then
    bool External;   // the supernode's own work on its inner workflow (the external lock flag)
    const char* Raised;
  };
  const TCase cases[] = {
      {"nothing held", false, false, false, "(no error)"},
      {"the supernode's node held by another thread", true, false, false, "\"S\" node is locked"},
      {"inner locks forbidden", false, true, false, "Internal Supernode nodes locked"},
      {"the supernode's own work", false, false, true, "(no error)"},
  };
  auto run = [&](const TCase& c, bool shortcut) {
    load();
    UseLoadLinkShortcut(shortcut);
    auto probe = Make<TOuterLockProbe>();
    probe->Outer = fSuper;
    Ref<IQZDelegateConnectionCookie> subscription = fInner->get_OnSocketStatusChange()->Advise(
        static_cast<IQZModelNodePortNotifyDelegate*>(probe.get()));
    Ref<IQZModelLockCookie> held;
    fInner->ConfigLoadedHandler = [&] {
      probe->Lines.push_back("loaded");
      if (c.OuterHeld)
        std::thread([&] {
          fFlow->LockNodes({Ref<IQZModelNode>(static_cast<IQZModelNode*>(fSuper))}, lkConfigure,
                           held);
        }).join();
      if (c.Forbidden) s->LockInnerNodes();
    };
    std::vector<std::string> seen;
    std::string raised;
    std::vector<std::string> queued = testing::QueuedMessages([&] {
      std::optional<TQZExternalLockFlagGuard> external;
      if (c.External) external.emplace(static_cast<const void*>(fInner));
      raised = ErrorOf([&] { load(); });
    });
    fInner->ConfigLoadedHandler = nullptr;
    if (c.Forbidden) s->UnlockInnerNodes();
    UnadviseCookie(subscription, false);
    seen.push_back("raised " + raised);
    for (const std::string& line : queued) seen.push_back("queued " + line);
    seen.insert(seen.end(), probe->Lines.begin(), probe->Lines.end());
    for (int32_t i = 0; i < fInner->LinksObject()->GetCount(); ++i) {
      TQZWorkFlowLink* link = fInner->LinksObject()->LinkAt(i);
      auto name = [](IUnknown* port) {
        return port ? GetPortNode(port)->GetDisplayName() : std::string("-");
      };
      seen.push_back("link " + name(link->SourcePort().get()) + ">" +
                     name(link->TargetPort().get()));
    }
    seen.push_back(std::string("outer ") + (fSuper->get_Locked() ? "locked" : "free"));
    seen.push_back("inner count " + std::to_string(fInner->LockState().Count()));
    if (held) fFlow->UnlockNodes(held);
    UseLoadLinkShortcut(true);
    EXPECT_EQ(raised, c.Raised);
    return seen;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<std::string> plain = run(c, false);
    EXPECT_EQ(run(c, true), plain);
    // Outside the supernode's own work the outer node is locked while a restored side arrives.
    const bool outerLockedInPass =
        std::find_if(std::find(plain.begin(), plain.end(), "loaded"), plain.end(),
                     [](const std::string& line) {
                       return line.starts_with("status") && line.ends_with(" outer 512");
                     }) != plain.end();
    EXPECT_EQ(outerLockedInPass, !c.External && !c.OuterHeld && !c.Forbidden)
        << ::testing::PrintToString(plain);
  }
  // Back to the whole inner workflow.
  load();
  fP = dynamic_cast<TQZModelNode*>(fInner->FindNodeByName("P"));
  fQ = dynamic_cast<TQZModelNode*>(fInner->FindNodeByName("Q"));
  EXPECT_EQ(testing::SaveObjectBytes(persist, false), stored);
  EXPECT_FALSE(fSuper->get_Locked());
}

// The supernode's own load restores the links of its inner workflow once the whole load has
// been read, after the engine's load itself: that step is the supernode's own work too, so the
// inner locks of the restoration leave the supernode's node alone, even while another
// operation holds it.
TEST_F(Supernodes, TheSupernodesLoadRestoresItsInnerLinksWithoutLockingItsNode) {
  BuildChain();
  TQZModelGenericComponent* s = SupernodeOf(fSuper);
  TQZWorkFlowLink* order = fInner->LinksObject()->AddLink();
  order->SetSourcePort(fP->SynchronizationOutputPort());
  order->SetTargetPort(static_cast<IQZWorkFlowMultiInputPort*>(fQ->SynchronizationInputPort()));
  auto* persist = static_cast<IQZConfigPersistEx*>(s);
  const std::string stored = testing::SaveObjectBytes(persist, false);
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "the supernode's node held by another thread" : "nothing held");
    Ref<IQZModelLockCookie> lock;
    if (held)
      std::thread([&] {
        fFlow->LockNodes({Ref<IQZModelNode>(static_cast<IQZModelNode*>(fSuper))}, lkConfigure,
                         lock);
      }).join();
    auto probe = Make<TOuterLockProbe>();
    probe->Outer = fSuper;
    TQZModelGenericWorkFlow* inner = s->InnerWorkFlow();
    Ref<IQZDelegateConnectionCookie> subscription = inner->get_OnSocketStatusChange()->Advise(
        static_cast<IQZModelNodePortNotifyDelegate*>(probe.get()));
    std::vector<std::string> queued;
    const std::string raised = ErrorOf([&] {
      queued = testing::QueuedMessages([&] {
        testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(persist),
                                 persist->get_SchemeType().get(), stored, false);
      });
    });
    UnadviseCookie(subscription, false);
    if (lock) fFlow->UnlockNodes(lock);
    EXPECT_EQ(raised, "(no error)");
    EXPECT_EQ(queued, std::vector<std::string>{});
    EXPECT_FALSE(probe->Lines.empty());
    for (const std::string& line : probe->Lines)
      EXPECT_TRUE(line.ends_with(held ? " outer 4" : " outer free")) << line;
    EXPECT_EQ(inner->LockState().Count(), 0);
    EXPECT_EQ(testing::SaveObjectBytes(persist, false), stored);
  }
}

class SupernodeNesting : public Supernodes, public ::testing::WithParamInterface<int> {};

// Measured, not asserted: the time per run of Source → P → Q → Sum flat (-1), inside one
// supernode (0) and inside five nested ones (4).
TEST_P(SupernodeNesting, CostOfNestingLevels) {
  if (GetParam() < 0) {
    fSource = AddNode(fFlow.get(), "Source",
                      Kind(static_cast<testing::IQZItemsTestEngineVendor*>(fSourceVendor.get())));
    fSource->GetComponent()
        ->get_OutputSockets()
        ->SocketItemAt(0)
        ->get_Socket()
        .As<IQZModelComponentSocketCouplerSlot>()
        ->set_Input(static_cast<IQZDataSource*>(fTable.get()));
    TQZModelNode* p = AddNode(fFlow.get(), "P",
                              Kind(static_cast<IQZPlusOneBenchEngineVendor*>(fPlusVendor.get())));
    TQZModelNode* q =
        AddNode(fFlow.get(), "Q", Kind(static_cast<IQZSumTestEngineVendor*>(fSumVendor.get())));
    fSumNode =
        AddNode(fFlow.get(), "Sum", Kind(static_cast<IQZSumTestEngineVendor*>(fSumVendor.get())));
    Link(fFlow.get(), q, 0, fSumNode, 0);
    Link(fFlow.get(), p, 0, q, 0);
    Link(fFlow.get(), fSource, 0, p, 0);
  } else {
    BuildChain(GetParam());
  }
  constexpr int kRuns = 30;
  double total = 0;
  for (int run = 0; run < kRuns; ++run) {
    Ref<IQZWorkItem> reset =
        fFlow->DeactivateNode(static_cast<IQZModelNode*>(fSource), namSynchronous);
    if (reset) reset->WaitForAndRaise(kWaitInfinite);
    const auto start = std::chrono::steady_clock::now();
    fFlow->ActivateAll(pmExecute, namSynchronous);
    total +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(fSum.SumOf("Sum"), 9);
  }
  RecordProperty("ms_per_run", std::to_string(total / kRuns));
  std::cout << "nesting " << GetParam() << ": " << total / kRuns << " ms per run\n";
}

INSTANTIATE_TEST_SUITE_P(Levels, SupernodeNesting, ::testing::Values(-1, 0, 4));

class SupernodePools : public Supernodes, public ::testing::WithParamInterface<int> {};

TEST_P(SupernodePools, NestedSupernodesRunOnSmallPools) {
  TQZThreadPoolOptions options;
  options.Threads = GetParam();
  options.ThreadLimit = GetParam();
  options.ManualManager = true;
  TQZThreadPool pool(options);
  fFlow->ActivationPool = &pool;
  BuildChain(2);  // S (S_1 (S_0 (P → Q)))
  fFlow->ActivateAll(pmExecute, namSynchronous);
  EXPECT_EQ(fSumNode->Status(), mnsActive);
  EXPECT_EQ(fSum.SumOf("Sum"), 9);
  EXPECT_EQ(fSum.SumOf("Q"), 9);
  fFlow->ActivationPool = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Workers, SupernodePools, ::testing::Values(1, 2));

TEST_F(Supernodes, MirroringFollowsTheSupernodesItemsKeepingItemsAndCouplers) {
  BuildChain();
  TQZModelGenericComponent* s = SupernodeOf(fSuper);
  auto* inner = dynamic_cast<TQZModelInputComponent*>(fInner->InputNode()->GetComponent().get());
  ASSERT_TRUE(inner);
  // Three inputs: Data, B, C.
  for (const char* name : {"B", "C"}) {
    TQZModelGenericInputSocketItem* item = s->Inputs()->AddGenericInputItem();
    item->SetItemName(name);
    item->SetSocketDefVendor(InputKind(IQZInputDataSourceSocketDefVendor::IID).get());
  }
  s->Apply();
  TQZModelGenericOutputSocketItems* mirrored = inner->Items();
  ASSERT_EQ(mirrored->GetCount(), 3);
  ASSERT_EQ(inner->SocketCouplers()->GetCount(), 3);
  std::vector<TQZModelGenericOutputSocketItem*> items;
  std::vector<TQZModelComponentSocketCouplerItem*> couplers;
  for (int32_t k = 0; k < 3; ++k) {
    items.push_back(mirrored->GenericItemAt(k));
    couplers.push_back(inner->SocketCouplers()->ComponentSocketCouplerItem(k));
    EXPECT_EQ(items[k]->Guid(), s->Inputs()->GenericItemAt(k)->Guid());
    // Each coupler joins the supernode's input to the mirroring output.
    Ref<IQZModelComponentSocketCoupler> c = couplers[k]->GetComponentSocketCoupler();
    EXPECT_TRUE(SameInstance(c->GetComponentSocketCouplerSource().get(),
                             s->Inputs()->GenericItemAt(k)->GetInputSocket().get()));
    EXPECT_TRUE(
        SameInstance(c->GetComponentSocketCouplerDest().get(), items[k]->GetOutputSocket().get()));
  }
  // A new order (C, Data, B) moves the same items and couplers, also with force.
  s->Inputs()->GenericItemAt(2)->SetIndex(0);
  for (bool force : {false, true}) {
    SCOPED_TRACE(force);
    inner->SyncSockets(s->Inputs(), force);
    ASSERT_EQ(mirrored->GetCount(), 3);
    EXPECT_EQ(mirrored->GenericItemAt(0), items[2]);
    EXPECT_EQ(mirrored->GenericItemAt(1), items[0]);
    EXPECT_EQ(mirrored->GenericItemAt(2), items[1]);
    EXPECT_EQ(inner->SocketCouplers()->ComponentSocketCouplerItem(0), couplers[2]);
    EXPECT_EQ(inner->SocketCouplers()->ComponentSocketCouplerItem(1), couplers[0]);
    EXPECT_EQ(mirrored->GenericItemAt(0)->Name(), "C");
  }
  // A renamed input renames its mirror (the GUID follows).
  s->Inputs()->GenericItemAt(0)->SetItemName("D");
  s->Apply();
  EXPECT_EQ(mirrored->GenericItemAt(0), items[2]);
  EXPECT_EQ(mirrored->GenericItemAt(0)->Name(), "D");
  EXPECT_EQ(mirrored->GenericItemAt(0)->Guid(), s->Inputs()->GenericItemAt(0)->Guid());
  // A new kind of a supernode input gives its mirror the paired kind (a new item of the same
  // GUID in place of the old one) and a coupler to the new port.
  TQZModelGenericInputSocketItem* retyped = s->Inputs()->GenericItemAt(1);
  retyped->SetSocketDefVendor(InputKind(IQZInputVariablesSocketDefVendor::IID).get());
  s->Apply();
  ASSERT_EQ(mirrored->GetCount(), 3);
  TQZModelGenericOutputSocketItem* remade = mirrored->GenericItemAt(1);
  EXPECT_EQ(remade->Guid(), retyped->Guid());
  ASSERT_TRUE(remade->SocketDefVendor());
  EXPECT_FALSE(SameInstance(remade->SocketDefVendor().get(),
                            OutputKind(IQZOutputDataSourceSocketDefVendor::IID).get()));
  Ref<IQZModelComponentSocketCoupler> recoupled =
      inner->SocketCouplers()->ComponentSocketCouplerItem(1)->GetComponentSocketCoupler();
  EXPECT_TRUE(SameInstance(recoupled->GetComponentSocketCouplerSource().get(),
                           retyped->GetInputSocket().get()));
  EXPECT_TRUE(SameInstance(recoupled->GetComponentSocketCouplerDest().get(),
                           remade->GetOutputSocket().get()));
  // An empty list deletes every item and coupler of that side.
  inner->SyncSockets(NewOwned<TQZModelGenericInputSocketItems>().get(), false);
  EXPECT_EQ(mirrored->GetCount(), 0);
  EXPECT_EQ(inner->SocketCouplers()->GetCount(), 0);
  EXPECT_EQ(fInner->InputNode()->ModelOutputPorts()->GetCount(), 0);
}

TEST_F(Supernodes, PortsAddedInsideArePublishedToTheSupernode) {
  BuildChain();
  TQZModelGenericComponent* s = SupernodeOf(fSuper);
  auto* inner = dynamic_cast<TQZModelInputComponent*>(fInner->InputNode()->GetComponent().get());
  ASSERT_TRUE(inner);
  TQZModelGenericOutputSocketItem* extra = inner->Items()->AddGenericOutputItem();
  extra->SetItemName("Extra");
  extra->SetSocketDefVendor(OutputKind(IQZOutputDataSourceSocketDefVendor::IID).get());
  // Skipping concerns the end of a load, not Apply.
  inner->SkipNextPublication();
  inner->Apply();
  EXPECT_TRUE(inner->PublicationSkipped());
  ASSERT_EQ(s->Inputs()->GetCount(), 2);
  TQZModelGenericInputSocketItem* published = s->Inputs()->GenericItemAt(1);
  EXPECT_EQ(published->Name(), "Extra");
  EXPECT_EQ(published->Guid(), extra->Guid());
  EXPECT_EQ(published->Guid(), NameGuid("Extra", {coIdentifiers}, kInputSocketItemNamespace));
  EXPECT_TRUE(SameInstance(published->SocketDefVendor().get(),
                           InputKind(IQZInputDataSourceSocketDefVendor::IID).get()));
  EXPECT_EQ(fSuper->ModelInputPorts()->GetCount(), 2);
  // The inner item stays the user's and is coupled to the new supernode port.
  ASSERT_EQ(inner->Items()->GetCount(), 2);
  EXPECT_EQ(inner->Items()->GenericItemAt(1), extra);
  ASSERT_EQ(inner->SocketCouplers()->GetCount(), 2);
  Ref<IQZModelComponentSocketCoupler> c =
      inner->SocketCouplers()->ComponentSocketCouplerItem(1)->GetComponentSocketCoupler();
  EXPECT_TRUE(
      SameInstance(c->GetComponentSocketCouplerSource().get(), published->GetInputSocket().get()));
  EXPECT_TRUE(
      SameInstance(c->GetComponentSocketCouplerDest().get(), extra->GetOutputSocket().get()));
  // Deleting it inside deletes it outside.
  inner->Items()->Delete(1);
  inner->Apply();
  EXPECT_EQ(s->Inputs()->GetCount(), 1);
  EXPECT_EQ(inner->SocketCouplers()->GetCount(), 1);
  // The chain still runs.
  fFlow->ActivateAll(pmExecute, namSynchronous);
  EXPECT_EQ(fSum.SumOf("Sum"), 9);
}

// Pairing the kinds of the supernode's ports and of the inner ports needs the four mapping
// locators: without one, the side that needs it raises the scope's error and makes no port
// without a kind.
TEST_F(Supernodes, PairingPortKindsWithoutItsMappingLocatorRaisesTheScopesError) {
  struct TCase {
    const char* Name;
    Ref<IUnknown> Locator;
    TGUID Iid;
    // Adds an item on one side and applies it; answers the number of ports the other side
    // has afterwards.
    std::function<int32_t()> Edit;
  };
  const std::vector<TCase> cases{
      {"supernode input", Ref<IUnknown>(ModelInsideOutputSocketDefMappingLocator().get()),
       IQZModelInsideOutputSocketDefMappingVendorsLocator::IID,
       [this] {
         TQZModelGenericComponent* s = SupernodeOf(fSuper);
         TQZModelGenericInputSocketItem* item = s->Inputs()->AddGenericInputItem();
         item->SetItemName("More");
         item->SetSocketDefVendor(InputKind(IQZInputDataSourceSocketDefVendor::IID).get());
         s->Apply();
         return fInner->InputNode()->ModelOutputPorts()->GetCount();
       }},
      {"supernode output", Ref<IUnknown>(ModelInsideInputSocketDefMappingLocator().get()),
       IQZModelInsideInputSocketDefMappingVendorsLocator::IID,
       [this] {
         TQZModelGenericComponent* s = SupernodeOf(fSuper);
         TQZModelGenericOutputSocketItem* item = s->Outputs()->AddGenericOutputItem();
         item->SetItemName("More");
         item->SetSocketDefVendor(OutputKind(IQZOutputDataSourceSocketDefVendor::IID).get());
         s->Apply();
         return fInner->OutputNode()->ModelInputPorts()->GetCount();
       }},
      {"inner input node", Ref<IUnknown>(ModelOutsideInputSocketDefMappingLocator().get()),
       IQZModelOutsideInputSocketDefMappingVendorsLocator::IID,
       [this] {
         auto* inner =
             dynamic_cast<TQZModelInputComponent*>(fInner->InputNode()->GetComponent().get());
         TQZModelGenericOutputSocketItem* item = inner->Items()->AddGenericOutputItem();
         item->SetItemName("More");
         item->SetSocketDefVendor(OutputKind(IQZOutputDataSourceSocketDefVendor::IID).get());
         inner->Apply();
         return fSuper->ModelInputPorts()->GetCount();
       }},
      {"inner output node", Ref<IUnknown>(ModelOutsideOutputSocketDefMappingLocator().get()),
       IQZModelOutsideOutputSocketDefMappingVendorsLocator::IID,
       [this] {
         auto* inner =
             dynamic_cast<TQZModelOutputComponent*>(fInner->OutputNode()->GetComponent().get());
         TQZModelGenericInputSocketItem* item = inner->Items()->AddGenericInputItem();
         item->SetItemName("More");
         item->SetSocketDefVendor(InputKind(IQZInputDataSourceSocketDefVendor::IID).get());
         inner->Apply();
         return fSuper->ModelOutputPorts()->GetCount();
       }},
  };
  // Each edit on a chain of its own.
  auto freshChain = [&] {
    for (TQZModelNode* node : {fSource, fSuper, fSumNode})
      if (node) fFlow->ModelNodes()->DeleteNodeObject(node);
    BuildChain();
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    freshChain();
    ASSERT_TRUE(fRoot->Root()->Remove(c.Locator.get()));
    int32_t ports = -1;
    EXPECT_EQ(ErrorOf([&] { ports = c.Edit(); }), "Context does not contain the object with " +
                                                      InterfaceIdToString(c.Iid, true) +
                                                      " identifier");
    EXPECT_EQ(ports, -1);
    fRoot->Root()->Add(c.Locator.get());
    // With the locator the same edit pairs the kinds: the other side gains a port.
    freshChain();
    EXPECT_EQ(c.Edit(), 2);
  }
}

// The inner nodes' own check: the input node speaks of inputs, the output node of outputs.
TEST_F(Supernodes, TheInnerNodesValidateTheirPortsWithTheirOwnTexts) {
  BuildChain();
  auto* input = dynamic_cast<TQZModelInputComponent*>(fInner->InputNode()->GetComponent().get());
  auto* output = dynamic_cast<TQZModelOutputComponent*>(fInner->OutputNode()->GetComponent().get());
  ASSERT_TRUE(input && output);
  TQZModelSocketItem* in = input->Items()->AddGenericOutputItem();
  EXPECT_EQ(ErrorOf([&] { input->Validate(); }),
            "The following input types are not specified: " + in->GetDisplayName());
  TQZModelSocketItem* out = output->Items()->AddGenericInputItem();
  EXPECT_EQ(ErrorOf([&] { output->Validate(); }),
            "The following output types are not specified: " + out->GetDisplayName());
}

TEST_F(Supernodes, ValidateNamesEveryFaultOfThePortItems) {
  Ref<IQZModelComponent> made =
      RegisteredKind(IQZModelGenericComponentVendor::IID)->GetComponentFactory()->CreateComponent();
  auto* s = dynamic_cast<TQZModelGenericComponent*>(made.get());
  ASSERT_TRUE(s);
  fRoot->Place(s->GetScope()->AsScope());
  s->Inputs()->AddGenericInputItem()->SetItemName("a");
  s->Inputs()->AddGenericInputItem()->SetItemName("b");
  s->Outputs()->AddGenericOutputItem()->SetItemName("c");
  for (int32_t k = 0; k < 2; ++k) s->Inputs()->GenericItemAt(k)->SetDisplayName(k ? "b" : "a");
  s->Outputs()->GenericItemAt(0)->SetDisplayName("c");
  EXPECT_EQ(ErrorOf([&] { s->Validate(); }),
            "The following input types are not specified: a, b\r\n"
            "The following output types are not specified: c");
  DisposeObject(made.get(), false);
}

// Counts the notifications of a port's change event.
class TSocketChangeCounter : public TQZImplements<TQZInterfacedObject, IQZBooleanDelegate> {
  QZ_CLASS(TSocketChangeCounter, TQZInterfacedObject)

 public:
  void Invoke(bool /*value*/) override { ++Count; }
  int Count = 0;
};

TQZModelInputComponent* InputComponentOf(TQZModelGenericWorkFlow* flow) {
  return dynamic_cast<TQZModelInputComponent*>(flow->InputNode()->GetComponent().get());
}

// The port's own change, as a bracket or a new product would report it.
void ReportPortChange(IQZModelSocket* socket) {
  auto* port = dynamic_cast<TQZModelSocket*>(socket);
  ASSERT_TRUE(port);
  port->Changed();
}

TEST_F(Supernodes, TheSupernodeConfiguresOneInnerPortAtATime) {
  BuildChain();
  TQZModelInputComponent* inner = InputComponentOf(fInner);
  ASSERT_TRUE(inner);
  Ref<IQZModelComponentAccessReference> access = inner->GetAccessReference();
  Ref<IQZModelSocket> port = inner->Items()->GenericItemAt(0)->GetSocket();
  ASSERT_TRUE(port);
  EXPECT_EQ(ErrorOf([&] { access->GetSocketConfigureAssist(nullptr); }),
            "ASocket parameter of TQZModelInputComponent.GetSocketConfigureAssist method must be "
            "initialized");
  auto counter = Make<TChangeCounter>();
  Ref<IQZDelegateConnectionCookie> cookie =
      inner->get_OnChange()->Advise(static_cast<IQZNotifyDelegate*>(counter.get()));
  Ref<IQZOperationBrackets> assist = access->GetSocketConfigureAssist(port.get());
  ASSERT_TRUE(assist);
  EXPECT_EQ(ErrorOf([&] { access->GetSocketConfigureAssist(port.get()); }),
            "The external port component has already been configuring");
  Ref<IQZOperationBracketsCookie> operation;
  assist->BeginOperation(operation);
  EXPECT_TRUE(inner->Configuring());
  EXPECT_EQ(port->get_Status(), ssConfiguring);
  // Meanwhile the user's edits of the port are not mirrored back onto the supernode's port.
  auto outer = Make<TSocketChangeCounter>();
  Ref<IQZModelSocket> outerPort = SupernodeOf(fSuper)->Inputs()->GenericItemAt(0)->GetSocket();
  Ref<IQZDelegateConnectionCookie> outerCookie =
      outerPort->get_OnChange()->Advise(static_cast<IQZBooleanDelegate*>(outer.get()));
  QueryItemInterface<IQZModelGenericOutputSocketItem>(inner->Items()->GenericItemAt(0))
      ->set_DisplayName("Shown");
  EXPECT_EQ(outer->Count, 0);
  // The port's own change waits for the end of the configuration.
  ReportPortChange(port.get());
  EXPECT_EQ(counter->Count, 0);
  assist->EndOperation(operation, false);
  EXPECT_FALSE(inner->Configuring());
  EXPECT_EQ(counter->Count, 1);  // the component's change, once
  // Ended: the next port may be configured; an aborted one reports nothing.
  Ref<IQZOperationBrackets> again = access->GetSocketConfigureAssist(port.get());
  again->BeginOperation(operation);
  ReportPortChange(port.get());
  again->EndOperation(operation, true);
  EXPECT_EQ(counter->Count, 1);
  cookie->Unadvise();
  outerCookie->Unadvise();
}

// The inner workflow initialises each inner component once with the supernode's side (its
// host); the supernode side reaches the components through their access references.
TEST_F(Supernodes, TheInnerComponentsAndTheSupernodeReachEachOtherThroughHostAndReferences) {
  BuildChain();
  TQZModelGenericComponent* s = SupernodeOf(fSuper);
  TQZModelInputComponent* input = InputComponentOf(fInner);
  auto* output = dynamic_cast<TQZModelOutputComponent*>(fInner->OutputNode()->GetComponent().get());
  ASSERT_TRUE(input && output);
  Ref<IQZModelInnerComponentHost> host = input->Host();
  ASSERT_TRUE(host);
  EXPECT_EQ(output->Host().get(), host.get());  // one weak reference to the supernode
  EXPECT_TRUE(SameInterfaceInstance(host->GetGenericComponent().get(),
                                    static_cast<IQZModelGenericComponent*>(s)));
  EXPECT_EQ(ErrorOf([&] {
              static_cast<IQZModelInputComponent*>(input)->InitializeInner(nullptr, host.get());
            }),
            "The node component already initialized");

  Ref<IQZModelInputComponentAccessReference> in =
      input->InnerAccessReference().As<IQZModelInputComponentAccessReference>();
  Ref<IQZModelOutputComponentAccessReference> out =
      output->InnerAccessReference().As<IQZModelOutputComponentAccessReference>();
  ASSERT_TRUE(in && out);
  EXPECT_FALSE(in.As<IQZModelOutputComponentAccessReference>());
  EXPECT_EQ(in->GetInputComponent().get(), static_cast<IQZModelInputComponent*>(input));
  EXPECT_EQ(out->GetOutputComponent().get(), static_cast<IQZModelOutputComponent*>(output));
  EXPECT_TRUE(SameInterfaceInstance(in->GetInnerComponent().get(),
                                    static_cast<IQZModelInputComponent*>(input)));
  Ref<IQZModelComponentSocketCouplerItems> couplers = in->GetInnerSocketCouplers();
  ASSERT_TRUE(couplers);
  EXPECT_EQ(couplers->get_Count(), 1);

  // The external configuration of a port, seen through the reference.
  Ref<IQZModelSocket> port = input->Items()->GenericItemAt(0)->GetSocket();
  EXPECT_FALSE(in->GetConfiguring());
  Ref<IQZOperationBrackets> assist = in->GetSocketConfigureAssist(port.get());
  ASSERT_TRUE(assist);
  Ref<IQZOperationBracketsCookie> operation;
  assist->BeginOperation(operation);
  EXPECT_TRUE(in->GetConfiguring());
  assist->EndOperation(operation, true);
  EXPECT_FALSE(in->GetConfiguring());

  // The host's operation on a port of the supernode, by side and index.
  Ref<IQZModelSocket> outerInput = s->Inputs()->GenericItemAt(0)->GetSocket();
  Ref<IQZOperationBracketsCookie> onInput = host->BeginSocketOperation(false, 0);
  ASSERT_TRUE(onInput);
  EXPECT_EQ(outerInput->get_Status(), ssConfiguring);
  EndSocketOperation(onInput, true);
  EXPECT_NE(outerInput->get_Status(), ssConfiguring);
  EXPECT_FALSE(host->BeginSocketOperation(true, 1));
  EXPECT_FALSE(host->BeginSocketOperation(false, -1));

  // Mirroring through the reference: a shorter list of the supernode's inputs deletes the
  // surplus items and couplers.
  s->Inputs()->Delete(0);
  in->SyncInputSockets(
      static_cast<IQZModelInputSocketItems*>(static_cast<TQZModelInputSocketItems*>(s->Inputs())),
      false);
  EXPECT_EQ(input->Items()->GetCount(), 0);
  EXPECT_EQ(couplers->get_Count(), 0);
  in->SkipInnerPublication();
  EXPECT_TRUE(input->PublicationSkipped());
}

// Once the supernode and its inner nodes are gone, their references answer nothing.
TEST_F(Supernodes, TheHostAndTheReferencesOfAGoneSupernodeAnswerNothing) {
  BuildChain();
  TQZModelInputComponent* input = InputComponentOf(fInner);
  ASSERT_TRUE(input);
  Ref<IQZModelInnerComponentHost> host = input->Host();
  Ref<IQZModelInputComponentAccessReference> in =
      input->InnerAccessReference().As<IQZModelInputComponentAccessReference>();
  ASSERT_TRUE(host && in);
  fFlow->ModelNodes()->DeleteNodeObject(fSuper);
  fSuper = nullptr;
  fInner = nullptr;
  EXPECT_FALSE(host->GetGenericComponent());
  EXPECT_FALSE(host->BeginSocketOperation(false, 0));
  host->MirrorInputSocketItems(nullptr, true);
  host->MirrorOutputSocketItems(nullptr, true);
  EXPECT_FALSE(in->GetInnerComponent());
  EXPECT_FALSE(in->GetInputComponent());
  EXPECT_FALSE(in->GetModelComponent());
  EXPECT_FALSE(in->GetConfiguring());
  EXPECT_FALSE(in->GetInnerSocketCouplers());
  EXPECT_FALSE(in->GetSocketConfigureAssist(nullptr));
  in->SkipInnerPublication();
  in->SyncInputSockets(nullptr, true);
}

TEST_F(Supernodes, ApplyOfAnInnerNodeHearsItsNewPortsAndReportsTheChange) {
  BuildChain();
  TQZModelInputComponent* inner = InputComponentOf(fInner);
  ASSERT_TRUE(inner);
  auto counter = Make<TChangeCounter>();
  Ref<IQZDelegateConnectionCookie> cookie =
      inner->get_OnChange()->Advise(static_cast<IQZNotifyDelegate*>(counter.get()));
  TQZModelGenericOutputSocketItem* extra = inner->Items()->AddGenericOutputItem();
  extra->SetItemName("Extra");
  extra->SetSocketDefVendor(OutputKind(IQZOutputDataSourceSocketDefVendor::IID).get());
  inner->Apply();
  EXPECT_GE(counter->Count, 1);
  // The new port's own change is the component's change.
  const int before = counter->Count;
  ReportPortChange(extra->GetSocket().get());
  EXPECT_EQ(counter->Count, before + 1);
  cookie->Unadvise();
}

TEST_F(Supernodes, AnInnerNodeLoadedAloneGivesItsItemsToTheSupernodeUnlessToldToSkip) {
  BuildChain();
  TQZModelGenericComponent* s = SupernodeOf(fSuper);
  TQZModelInputComponent* inner = InputComponentOf(fInner);
  ASSERT_TRUE(inner);
  TQZModelGenericOutputSocketItem* extra = inner->Items()->AddGenericOutputItem();
  extra->SetItemName("Extra");
  extra->SetSocketDefVendor(OutputKind(IQZOutputDataSourceSocketDefVendor::IID).get());
  inner->Apply();
  ASSERT_EQ(s->Inputs()->GetCount(), 2);
  auto* persist = static_cast<IQZConfigPersistEx*>(inner);
  const std::string bytes = testing::SaveObjectBytes(persist, false);
  // The supernode drops the port again (and so does the inner node).
  s->Inputs()->Delete(1);
  s->Apply();
  ASSERT_EQ(inner->Items()->GetCount(), 1);
  auto load = [&] {
    testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(persist),
                             persist->get_SchemeType().get(), bytes, false);
  };
  // Told to skip: the loaded items stay inside.
  inner->SkipNextPublication();
  load();
  EXPECT_FALSE(inner->PublicationSkipped());
  EXPECT_EQ(inner->Items()->GetCount(), 2);
  EXPECT_EQ(s->Inputs()->GetCount(), 1);
  // The next load gives them to the supernode, which mirrors them (with force) once more.
  load();
  ASSERT_EQ(s->Inputs()->GetCount(), 2);
  EXPECT_EQ(s->Inputs()->GenericItemAt(1)->Name(), "Extra");
  ASSERT_EQ(inner->Items()->GetCount(), 2);
  EXPECT_EQ(inner->SocketCouplers()->GetCount(), 2);
  // The engine follows the loaded items.
  auto* engine = dynamic_cast<TQZModelInnerComponentEngine*>(inner->get_Engine().get());
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->PortCount(), 2);
}

// The undo of a configuration change loads the stored form into the live supernode: its inner
// nodes are then the loaded ones.
TEST_F(Supernodes, ASupernodeReloadedInPlaceRunsWithItsLoadedInnerNodes) {
  BuildChain();
  TQZModelGenericComponent* s = SupernodeOf(fSuper);
  auto* persist = static_cast<IQZConfigPersistEx*>(s);
  const std::string bytes = testing::SaveObjectBytes(persist, true);
  testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(persist), persist->get_SchemeType().get(),
                           bytes, true);
  TQZModelGenericWorkFlow* inner = s->InnerWorkFlow();
  auto held = [inner](TQZModelNode* node) {
    TQZModelNodes* services = inner->ServiceNodesObject();
    for (int32_t i = 0; i < services->GetCount(); ++i)
      if (services->ModelNodeAt(i) == node) return true;
    return false;
  };
  ASSERT_TRUE(held(inner->InputNode()));
  ASSERT_TRUE(held(inner->OutputNode()));
  EXPECT_EQ(inner->InputNode()->ModelOutputPorts()->GetCount(), 1);
  ASSERT_EQ(s->Inputs()->GetCount(), 1);
  // The loaded inner input node mirrors the loaded supernode's input.
  TQZModelInputComponent* mirror = InputComponentOf(inner);
  ASSERT_TRUE(mirror);
  ASSERT_EQ(mirror->SocketCouplers()->GetCount(), 1);
  Ref<IQZModelComponentSocketCoupler> c =
      mirror->SocketCouplers()->ComponentSocketCouplerItem(0)->GetComponentSocketCoupler();
  EXPECT_TRUE(SameInstance(c->GetComponentSocketCouplerSource().get(),
                           s->Inputs()->GenericItemAt(0)->GetInputSocket().get()));
  // The loaded inner nodes' components were initialised with the supernode's side.
  Ref<IQZModelInnerComponentHost> host = mirror->Host();
  ASSERT_TRUE(host);
  EXPECT_TRUE(SameInterfaceInstance(host->GetGenericComponent().get(),
                                    static_cast<IQZModelGenericComponent*>(s)));
}

TEST_F(Supernodes, AUserEditOfAnInnerPortIsAnOperationOfTheSupernodesPort) {
  BuildChain();
  TQZModelGenericComponent* s = SupernodeOf(fSuper);
  TQZModelInputComponent* inner = InputComponentOf(fInner);
  ASSERT_TRUE(inner);
  auto outer = Make<TSocketChangeCounter>();
  Ref<IQZModelSocket> outerPort = s->Inputs()->GenericItemAt(0)->GetSocket();
  Ref<IQZDelegateConnectionCookie> cookie =
      outerPort->get_OnChange()->Advise(static_cast<IQZBooleanDelegate*>(outer.get()));
  Ref<IQZModelGenericOutputSocketItem> item =
      QueryItemInterface<IQZModelGenericOutputSocketItem>(inner->Items()->GenericItemAt(0));
  item->set_DisplayName("Shown");
  EXPECT_EQ(outer->Count, 1);
  item->set_EmptyName(true);
  EXPECT_EQ(outer->Count, 2);
  // An edit that raises still ends the operation, cancelled: the port reports no change.
  EXPECT_NE(ErrorOf([&] { item->set_Name("not a name"); }), testing::kNoError);
  EXPECT_EQ(outer->Count, 2);
  EXPECT_NE(outerPort->get_Status(), ssConfiguring);
  item->set_DisplayName("Again");
  EXPECT_EQ(outer->Count, 3);
  // The mirroring itself is no user's edit.
  s->Apply();
  EXPECT_EQ(outer->Count, 3);
  cookie->Unadvise();
}

TEST_F(Supernodes, MirroringClosesItsBracketsWithTheEnginesPortsInStep) {
  BuildChain();
  TQZModelGenericComponent* s = SupernodeOf(fSuper);
  TQZModelInputComponent* inner = InputComponentOf(fInner);
  ASSERT_TRUE(inner);
  auto* engine = dynamic_cast<TQZModelInnerComponentEngine*>(inner->get_Engine().get());
  ASSERT_TRUE(engine);
  auto counter = Make<TChangeCounter>();
  std::vector<std::pair<int32_t, int32_t>> seen;  // (items, engine ports) at each notification
  counter->OnChange = [&] { seen.emplace_back(inner->Items()->GetCount(), engine->PortCount()); };
  Ref<IQZDelegateConnectionCookie> cookie =
      inner->get_OnOutputSocketsChange()->Advise(static_cast<IQZNotifyDelegate*>(counter.get()));
  for (const char* name : {"B", "C"}) {
    TQZModelGenericInputSocketItem* item = s->Inputs()->AddGenericInputItem();
    item->SetItemName(name);
    item->SetSocketDefVendor(InputKind(IQZInputDataSourceSocketDefVendor::IID).get());
  }
  s->Apply();
  ASSERT_FALSE(seen.empty());
  for (auto [items, ports] : seen) EXPECT_EQ(items, ports);
  EXPECT_EQ(seen.back().first, 3);
  // The mirrored ports' own changes are the component's.
  auto changes = Make<TChangeCounter>();
  Ref<IQZDelegateConnectionCookie> changeCookie =
      inner->get_OnChange()->Advise(static_cast<IQZNotifyDelegate*>(changes.get()));
  ReportPortChange(inner->Items()->GenericItemAt(2)->GetSocket().get());
  EXPECT_EQ(changes->Count, 1);
  cookie->Unadvise();
  changeCookie->Unadvise();
}

// The supernode's "A" becomes "B" with a new kind and its "B" becomes "C": the new "B" needs a
// new mirror, while the old mirror of "B" is still the one coupled to the port now named "C".
TEST_F(Supernodes, MirroringKeepsAnItemOfARenamedPortWhoseGuidANewItemTakes) {
  BuildChain();
  TQZModelGenericComponent* s = SupernodeOf(fSuper);
  TQZModelInputComponent* inner = InputComponentOf(fInner);
  ASSERT_TRUE(inner);
  TQZModelGenericInputSocketItem* b = s->Inputs()->AddGenericInputItem();
  b->SetItemName("B");
  b->SetSocketDefVendor(InputKind(IQZInputDataSourceSocketDefVendor::IID).get());
  s->Apply();
  ASSERT_EQ(inner->Items()->GetCount(), 2);
  TQZModelGenericOutputSocketItem* mirrorOfB = inner->Items()->GenericItemAt(1);
  TQZModelComponentSocketCouplerItem* couplerOfB =
      inner->SocketCouplers()->ComponentSocketCouplerItem(1);
  b->SetItemName("C");
  TQZModelGenericInputSocketItem* a = s->Inputs()->GenericItemAt(0);
  a->SetItemName("B");
  a->SetSocketDefVendor(InputKind(IQZInputVariablesSocketDefVendor::IID).get());
  s->Apply();
  ASSERT_EQ(inner->Items()->GetCount(), 2);
  EXPECT_EQ(inner->Items()->GenericItemAt(0)->Name(), "B");
  EXPECT_NE(inner->Items()->GenericItemAt(0), mirrorOfB);
  ASSERT_EQ(inner->Items()->GenericItemAt(1), mirrorOfB);
  EXPECT_EQ(mirrorOfB->Name(), "C");
  EXPECT_EQ(inner->SocketCouplers()->ComponentSocketCouplerItem(1), couplerOfB);
  Ref<IQZModelComponentSocketCoupler> c = couplerOfB->GetComponentSocketCoupler();
  EXPECT_TRUE(SameInstance(c->GetComponentSocketCouplerSource().get(), b->GetInputSocket().get()));
  EXPECT_TRUE(
      SameInstance(c->GetComponentSocketCouplerDest().get(), mirrorOfB->GetOutputSocket().get()));
}

// What the component framework asks of a kind about its port lists.
#define QZ_TEST_SIDE_PROBE(Probe, Component)                          \
  class Probe : public Component {                                    \
    QZ_CLASS(Probe, Component)                                        \
                                                                      \
   public:                                                            \
    using Component::Component;                                       \
    bool InputsVariable() { return GetInputSocketsCustomizable(); }   \
    bool OutputsVariable() { return GetOutputSocketsCustomizable(); } \
    bool InputsDynamic() { return GetInputSocketsDynamic(); }         \
    bool OutputsDynamic() { return GetOutputSocketsDynamic(); }       \
  };
QZ_TEST_SIDE_PROBE(TInputSideProbe, TQZModelInputComponent)
QZ_TEST_SIDE_PROBE(TOutputSideProbe, TQZModelOutputComponent)
#undef QZ_TEST_SIDE_PROBE

TEST_F(Supernodes, TheInnerNodesReportTheirUserDefinedSideVariable) {
  Ref<IQZModelComponentVendor> inKind = RegisteredKind(IQZModelInputComponentVendor::IID);
  Ref<IQZModelComponentVendor> outKind = RegisteredKind(IQZModelOutputComponentVendor::IID);
  Ref<TInputSideProbe> input = Make<TInputSideProbe>(inKind.get());
  Ref<TOutputSideProbe> output = Make<TOutputSideProbe>(outKind.get());
  EXPECT_TRUE(input->OutputsVariable());
  EXPECT_TRUE(input->OutputsDynamic());
  EXPECT_FALSE(input->InputsVariable());
  EXPECT_TRUE(output->InputsVariable());
  EXPECT_TRUE(output->InputsDynamic());
  EXPECT_FALSE(output->OutputsVariable());
  // A stored inner workflow still loads as it was saved: the round trip of the stored forms
  // (TheInnerModuleIsStoredUnderModelUnitAndComesBackRunnable) gives the same bytes.
}

// A port retyped inside is retyped outside: the supernode's port of that GUID gives way to
// one of the paired kind, coupled to the new inner port.
TEST_F(Supernodes, APortRetypedInsideRetypesTheSupernodesPort) {
  BuildChain();
  TQZModelGenericComponent* s = SupernodeOf(fSuper);
  TQZModelInputComponent* inner = InputComponentOf(fInner);
  ASSERT_TRUE(inner);
  TQZModelGenericOutputSocketItem* item = inner->Items()->GenericItemAt(0);
  QueryItemInterface<IQZModelGenericOutputSocketItem>(item)->SetOutputSocketDefVendor(
      OutputKind(IQZOutputVariablesSocketDefVendor::IID).get());
  inner->Apply();
  ASSERT_EQ(s->Inputs()->GetCount(), 1);
  TQZModelGenericInputSocketItem* outer = s->Inputs()->GenericItemAt(0);
  EXPECT_EQ(outer->Guid(), item->Guid());
  EXPECT_EQ(outer->Name(), "Data");
  EXPECT_TRUE(SameInstance(outer->SocketDefVendor().get(),
                           InputKind(IQZInputVariablesSocketDefVendor::IID).get()));
  ASSERT_EQ(inner->Items()->GetCount(), 1);
  EXPECT_EQ(inner->Items()->GenericItemAt(0), item);
  ASSERT_EQ(inner->SocketCouplers()->GetCount(), 1);
  Ref<IQZModelComponentSocketCoupler> c =
      inner->SocketCouplers()->ComponentSocketCouplerItem(0)->GetComponentSocketCoupler();
  EXPECT_TRUE(
      SameInstance(c->GetComponentSocketCouplerSource().get(), outer->GetInputSocket().get()));
  EXPECT_TRUE(
      SameInstance(c->GetComponentSocketCouplerDest().get(), item->GetOutputSocket().get()));
}

// The component's access reference: one per component, reaching the supernode, its inner
// locks, its mirroring and the node holding it.
TEST_F(Supernodes, TheAccessReferenceReachesTheSupernodeItsInnerLocksAndItsNode) {
  BuildChain();
  TQZModelGenericComponent* s = SupernodeOf(fSuper);
  Ref<IQZModelGenericComponentAccessReference> access = s->GenericAccessReference();
  ASSERT_TRUE(access);
  EXPECT_EQ(access.get(), s->GenericAccessReference().get());
  EXPECT_TRUE(
      SameInstance(access->GetGenericComponent().get(), static_cast<IQZModelGenericComponent*>(s)));
  EXPECT_TRUE(SameInstance(access->get_Target().get(), static_cast<IQZModelGenericComponent*>(s)));
  // The node holding the supernode, locked with the kind asked for.
  Ref<IQZModelLockCookie> cookie = access->LockOuterNode(2);
  ASSERT_TRUE(cookie);
  EXPECT_TRUE(fSuper->get_Locked());
  TQZModelLockKinds kinds;
  EXPECT_TRUE(fSuper->GetLockKinds(kinds));
  EXPECT_EQ(kinds.Bits(), 1u << 2);
  access->UnlockOuterNode(cookie);
  EXPECT_FALSE(cookie);
  EXPECT_FALSE(fSuper->get_Locked());
  // The configure assist of the node.
  EXPECT_TRUE(SameInstance(access->GetOuterConfigureAssist().get(),
                           static_cast<IQZOperationBrackets*>(fSuper->GetConfigureAssist().get())));
  // The inner locks: forbidden until unlocked.
  access->LockInnerNodes();
  Ref<IQZWorkItem> item = fInner->DeactivateNode(static_cast<IQZModelNode*>(fP), namSynchronous);
  EXPECT_EQ(ErrorOf([&] {
              if (item) item->WaitForAndRaise(kWaitInfinite);
            }),
            "Internal Supernode nodes locked");
  access->UnlockInnerNodes();
  // The inner input node's items mirrored through the reference: the supernode's inputs follow.
  TQZModelInputComponent* inner = InputComponentOf(fInner);
  ASSERT_TRUE(inner);
  inner->Items()->GenericItemAt(0)->SetGuidAndName(inner->Items()->GenericItemAt(0)->Guid(),
                                                   "Renamed");
  access->MirrorInputSocketItems(static_cast<IQZModelOutputSocketItems*>(
                                     static_cast<TQZModelOutputSocketItems*>(inner->Items())),
                                 false);
  ASSERT_EQ(s->Inputs()->GetCount(), 1);
  EXPECT_EQ(s->Inputs()->GenericItemAt(0)->Name(), "Renamed");
  EXPECT_EQ(s->OuterNode()->ModelInputPorts()->GetCount(), 1);
}

// Outside a node the operations on the node raise the scope's error; once the component is
// gone every operation answers nil or does nothing.
TEST_F(Supernodes, TheAccessReferenceOutsideANodeAndOfAGoneSupernode) {
  Ref<IQZModelComponent> made =
      RegisteredKind(IQZModelGenericComponentVendor::IID)->GetComponentFactory()->CreateComponent();
  auto* s = dynamic_cast<TQZModelGenericComponent*>(made.get());
  ASSERT_TRUE(s);
  Ref<IQZModelGenericComponentAccessReference> access = s->GenericAccessReference();
  const std::string noNode =
      "Context does not contain the object with " + GuidToString(IQZModelNode::IID) + " identifier";
  Ref<IQZModelLockCookie> lock;
  Ref<IQZCookie> cookie;
  struct TCase {
    const char* Name;
    std::function<void()> Call;
  };
  const TCase cases[] = {
      {"LockOuterNode", [&] { access->LockOuterNode(1); }},
      {"UnlockOuterNode", [&] { access->UnlockOuterNode(lock); }},
      {"RegisterInnerVendors", [&] { access->RegisterInnerVendors(nullptr, nullptr); }},
      {"UnregisterInnerVendors", [&] { access->UnregisterInnerVendors(cookie); }},
      {"RegisterInnerConnections", [&] { access->RegisterInnerConnections(nullptr); }},
      {"UnregisterInnerConnections", [&] { access->UnregisterInnerConnections(cookie); }},
  };
  for (const TCase& c : cases) EXPECT_EQ(ErrorOf(c.Call), noNode) << c.Name;
  EXPECT_FALSE(access->GetOuterConfigureAssist());
  EXPECT_TRUE(access->GetGenericComponent());
  // Gone: nothing raises any more.
  s = nullptr;
  DisposeObject(made.get(), false);
  made = nullptr;
  for (const TCase& c : cases) EXPECT_EQ(ErrorOf(c.Call), testing::kNoError) << c.Name;
  EXPECT_FALSE(access->GetGenericComponent());
  EXPECT_FALSE(access->GetModelComponent());
  EXPECT_FALSE(access->GetOuterConfigureAssist());
  EXPECT_FALSE(access->LockOuterNode(1));
  EXPECT_FALSE(access->RegisterInnerConnections(nullptr));
  access->LockInnerNodes();
  access->UnlockInnerNodes();
  access->MirrorInputSocketItems(nullptr, true);
  access->MirrorOutputSocketItems(nullptr, true);
}

// A kind that isolates its inner vendors keeps the inner module's vendors and connections out
// of the module around; a supernode of the ordinary kind beside it registers.
TEST_F(Supernodes, AKindThatIsolatesInnerVendorsRegistersNothingWithTheModuleAround) {
  Owned<TQZModelUnit> outer = NewOwned<TQZModelUnit>();
  InitializeChildScope(fOwnerScope->AsScope(), outer->GetScope()->AsScope());
  fOwnerScope->AddWeak(static_cast<IQZModelUnit*>(outer.get()));
  int connections = 0;
  outer->OnConnectionChange = [&] { ++connections; };
  auto isolating = Make<TIsolatingSupernodeVendor>();
  fRoot->Place(isolating->Scope()->AsScope());
  TQZModelNode* node =
      AddSupernode(outer->WorkFlow(), "S", 0,
                   static_cast<IQZModelGenericComponentVendor*>(
                       static_cast<TQZModelGenericComponentVendor*>(isolating.get())));
  TQZModelGenericComponent* s = SupernodeOf(node);
  ASSERT_TRUE(s);
  EXPECT_EQ(outer->InnerVendorLocators().size(), 0u);
  Ref<IQZModelGenericComponentAccessReference> access = s->GenericAccessReference();
  EXPECT_FALSE(access->RegisterInnerVendors(nullptr, nullptr));
  EXPECT_FALSE(access->RegisterInnerConnections(nullptr));
  s->Engine()->Unit()->NotifyConnectionsChanged();
  EXPECT_EQ(connections, 0);
  // The ordinary kind beside it.
  TQZModelNode* plain = AddSupernode(outer->WorkFlow(), "Plain", 0);
  EXPECT_EQ(outer->InnerVendorLocators().size(), 1u);
  const int before = connections;
  SupernodeOf(plain)->Engine()->Unit()->NotifyConnectionsChanged();
  EXPECT_EQ(connections, before + 1);
  outer->OnConnectionChange = nullptr;
  outer->WorkFlow()->ModelNodes()->DeleteNodeObject(plain);
  outer->WorkFlow()->ModelNodes()->DeleteNodeObject(node);
  fOwnerScope->RemoveWeak(static_cast<IQZModelUnit*>(outer.get()));
}

// The supernode's node deactivated from outside (its inputs kept): the inner nodes go inactive
// with it, each once, and what feeds the supernode stays active.
TEST_F(Supernodes, DeactivatingTheSupernodeFromOutsideDeactivatesItsInnerNodes) {
  BuildChain();
  fFlow->ActivateAll(pmExecute, namSynchronous);
  TQZModelNode* inputNode = fInner->InputNode();
  TQZModelNode* outputNode = fInner->OutputNode();
  for (TQZModelNode* node : {fP, fQ, inputNode, outputNode, fSuper, fSumNode})
    ASSERT_EQ(node->Status(), mnsActive) << node->GetDisplayName();
  auto inactive = Make<TInactiveLog>();
  Ref<IQZDelegateConnectionCookie> outerStatus = fFlow->get_OnNodeStatusChange()->Advise(
      static_cast<IQZModelNodeNotifyDelegate*>(inactive.get()));
  Ref<IQZDelegateConnectionCookie> innerStatus = fInner->get_OnNodeStatusChange()->Advise(
      static_cast<IQZModelNodeNotifyDelegate*>(inactive.get()));
  Ref<IQZWorkItem> item = fFlow->DeactivateNode(static_cast<IQZModelNode*>(fSuper), namSynchronous);
  if (item) item->WaitForAndRaise(kWaitInfinite);
  for (TQZModelNode* node : {fP, fQ, inputNode, outputNode, fSuper, fSumNode}) {
    EXPECT_EQ(node->Status(), mnsInactive) << node->GetDisplayName();
    EXPECT_EQ(inactive->Counts[node->GetDisplayName()], 1) << node->GetDisplayName();
  }
  EXPECT_EQ(fSource->Status(), mnsActive);
  outerStatus = nullptr;
  innerStatus = nullptr;
  // While a change from inside is delivered the inner nodes stay as they are.
  fFlow->ActivateAll(pmExecute, namSynchronous);
  ASSERT_EQ(fP->Status(), mnsActive);
  auto counter = Make<TChangeCounter>();
  counter->OnChange = [&] {
    Ref<IQZWorkItem> inner =
        fFlow->DeactivateNode(static_cast<IQZModelNode*>(fSuper), namSynchronous);
    if (inner) inner->WaitForAndRaise(kWaitInfinite);
  };
  TQZModelGenericComponent* s = SupernodeOf(fSuper);
  Ref<IQZDelegateConnectionCookie> change =
      s->get_OnChange()->Advise(static_cast<IQZNotifyDelegate*>(counter.get()));
  fQ->SetDisplayName("Q renamed");
  change->Unadvise();
  EXPECT_EQ(counter->Count, 1);
  EXPECT_EQ(fSuper->Status(), mnsInactive);
  EXPECT_EQ(fP->Status(), mnsActive);
}

// A user's edit of one of the supernode's items is, for its length, the external
// configuration of the inner port mirroring it, under the external lock flag.
TEST_F(Supernodes, AUserEditOfASupernodePortConfiguresTheInnerPortMirroringIt) {
  BuildChain();
  TQZModelGenericComponent* s = SupernodeOf(fSuper);
  TQZModelInputComponent* inner = InputComponentOf(fInner);
  ASSERT_TRUE(inner);
  Ref<IQZModelSocket> innerPort = inner->Items()->GenericItemAt(0)->GetSocket();
  ASSERT_TRUE(innerPort);
  TQZModelGenericInputSocketItem* edited = s->Inputs()->GenericItemAt(0);
  Ref<IQZModelComponentAccessReference> innerAccess = inner->GetAccessReference();
  // Opened (nested edits only count): the inner port is configured, once.
  s->SocketItemEditBegin(edited);
  s->SocketItemEditBegin(edited);
  EXPECT_TRUE(inner->Configuring());
  EXPECT_EQ(innerPort->get_Status(), ssConfiguring);
  EXPECT_TRUE(IsExternallyLocked(fInner));
  EXPECT_EQ(ErrorOf([&] { innerAccess->GetSocketConfigureAssist(innerPort.get()); }),
            "The external port component has already been configuring");
  s->SocketItemEditEnd(edited, true);
  EXPECT_TRUE(inner->Configuring());
  s->SocketItemEditEnd(edited, true);
  EXPECT_FALSE(inner->Configuring());
  EXPECT_FALSE(IsExternallyLocked(fInner));
  EXPECT_NE(innerPort->get_Status(), ssConfiguring);
  // The end passes the edit's outcome on: a change of the inner port meanwhile is reported when
  // the edit went through, and dropped when it raised.
  auto innerChanges = Make<TChangeCounter>();
  Ref<IQZDelegateConnectionCookie> changes =
      inner->get_OnChange()->Advise(static_cast<IQZNotifyDelegate*>(innerChanges.get()));
  for (bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "went through" : "raised");
    const int before = innerChanges->Count;
    s->SocketItemEditBegin(edited);
    ReportPortChange(innerPort.get());
    EXPECT_EQ(innerChanges->Count, before);
    s->SocketItemEditEnd(edited, changed);
    EXPECT_EQ(innerChanges->Count > before, changed);
    EXPECT_FALSE(inner->Configuring());
  }
  changes->Unadvise();
  // The item's interface setters are such edits (one that raises ends its configuration
  // too); while the inner port is configured from elsewhere, an edit is refused before it
  // changes anything, and the next one works again.
  Ref<IQZModelGenericInputSocketItem> item =
      QueryItemInterface<IQZModelGenericInputSocketItem>(edited);
  item->set_DisplayName("Shown");
  EXPECT_NE(ErrorOf([&] { item->set_Name("not a name"); }), testing::kNoError);
  EXPECT_FALSE(inner->Configuring());
  EXPECT_FALSE(IsExternallyLocked(fInner));
  Ref<IQZOperationBrackets> elsewhere = innerAccess->GetSocketConfigureAssist(innerPort.get());
  EXPECT_EQ(ErrorOf([&] { item->set_DisplayName("Refused"); }),
            "The external port component has already been configuring");
  EXPECT_EQ(edited->GetDisplayName(), "Shown");
  Ref<IQZOperationBracketsCookie> operation;
  elsewhere->BeginOperation(operation);
  elsewhere->EndOperation(operation, true);
  EXPECT_NO_THROW(item->set_DisplayName("Again"));
  EXPECT_FALSE(IsExternallyLocked(fInner));
  // An item not mirrored yet has no inner port to configure.
  TQZModelGenericInputSocketItem* added = s->Inputs()->AddGenericInputItem();
  EXPECT_NO_THROW(
      QueryItemInterface<IQZModelGenericInputSocketItem>(added)->set_DisplayName("New"));
  EXPECT_FALSE(inner->Configuring());
}

// The module around and the inner module see each other's public nodes: the supernode's
// component answers for the nodes inside, the inner module asks the module around as from
// inside the supernode (which it leaves out).
TEST_F(Supernodes, TheModuleAroundAndTheInnerModuleFindAndListEachOthersNodes) {
  Owned<TQZModelUnit> outer = NewOwned<TQZModelUnit>();
  InitializeChildScope(fOwnerScope->AsScope(), outer->GetScope()->AsScope());
  fOwnerScope->AddWeak(static_cast<IQZModelUnit*>(outer.get()));
  TQZModelNode* x =
      AddNode(outer->WorkFlow(), "X", Kind(static_cast<IQZSumTestEngineVendor*>(fSumVendor.get())));
  TQZModelNode* node = AddSupernode(outer->WorkFlow(), "S", 0);
  for (TQZModelNode* n : {x, node, fP}) {
    n->SetGlobalNodeID(n->Guid());
    n->SetVisibility(mvPublic);
  }
  TQZModelGenericComponent* s = SupernodeOf(node);
  TQZModelGenericUnit* inner = s->Engine()->Unit();
  Ref<IQZModelComponent> component(static_cast<IQZModelGenericComponent*>(s));
  EXPECT_TRUE(component.As<IQZModelUnitPublicNodesHelper>());
  EXPECT_TRUE(component.As<IQZModelUnitPublicVendorsHelper>());
  EXPECT_EQ(outer->FindAvailableNode(fP->GetGlobalNodeID()).get(), static_cast<IQZModelNode*>(fP));
  EXPECT_EQ(inner->FindAvailableNode(x->GetGlobalNodeID()).get(), static_cast<IQZModelNode*>(x));
  // The inner module's tree, flattened: its own nodes and the module around's, not the
  // supernode itself.
  std::vector<std::string> names;
  std::function<void(IQZModelItemTreeNode*)> collect = [&](IQZModelItemTreeNode* entry) {
    for (int32_t i = 0; i < entry->get_Count(); ++i) {
      Ref<IQZModelItemTreeNode> child = entry->SubNodes(i);
      names.push_back(child->get_DisplayName());
      collect(child.get());
    }
  };
  Ref<IQZModelItemTreeNode> tree =
      inner->GetAvailablePublicNodeTree(TQZModelWorkFlowKinds{mwfkPrimary}, {}, nullptr,
                                        TQZModelItemTreeOptions{mitoFlattenModelHierarchy});
  ASSERT_TRUE(tree);
  collect(tree.get());
  EXPECT_NE(std::find(names.begin(), names.end(), "P"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "X"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "S"), names.end());
  // The module around's tree lists the nodes inside the supernode.
  names.clear();
  collect(outer.get()
              ->GetAvailablePublicNodeTree(TQZModelWorkFlowKinds{mwfkPrimary}, {}, nullptr,
                                           TQZModelItemTreeOptions{mitoFlattenModelHierarchy})
              .get());
  EXPECT_NE(std::find(names.begin(), names.end(), "P"), names.end());
  // A vendor of the module around is offered inside (through the inner module's filter).
  const TGUID kOuterKind = {
      0x2b7e41c9, 0x5d03, 0x4f8a, {0x91, 0x6c, 0x3e, 0xa2, 0x7d, 0x50, 0xc4, 0x18}};
  IQZModelComponentVendor* outerKind = Kind(static_cast<IQZSumTestEngineVendor*>(fSumVendor.get()));
  outer->AddVendorItem(outerKind, kOuterKind, mvPublic);
  std::function<bool(IQZModelItemTreeNode*)> offers = [&](IQZModelItemTreeNode* entry) {
    for (int32_t i = 0; i < entry->get_Count(); ++i) {
      Ref<IQZModelItemTreeNode> child = entry->SubNodes(i);
      if (SameInstance(child->get_Target().get(), outerKind) || offers(child.get())) return true;
    }
    return false;
  };
  Ref<IQZModelItemTreeNode> vendors =
      inner->GetAvailablePublicVendorTree({}, TQZModelItemTreeOptions{mitoFlattenModelHierarchy});
  ASSERT_TRUE(vendors);
  EXPECT_TRUE(offers(vendors.get()));
  outer->WorkFlow()->ModelNodes()->DeleteNodeObject(node);
  fOwnerScope->RemoveWeak(static_cast<IQZModelUnit*>(outer.get()));
}

// A derived supernode lists the public nodes and vendors of its inner supernode, as the
// supernode it derives from does.
TEST_F(Supernodes, ADerivedSupernodeAnswersItsInnerSupernodesPublicHelpers) {
  BuildChain();
  TQZDelayedTaskQueue queue{TQZDelayedTaskQueue::TOptions{nullptr, nullptr, true}};
  Ref<TQZDerivedModelComponentVendor> vendor = DerivedKindOfS(queue);
  Ref<IQZModelComponentVendor> kind(static_cast<IQZDerivedModelComponentVendor*>(vendor.get()));
  TQZModelNode* node = AddNode(fFlow.get(), "D", kind.get());
  Ref<IQZModelComponent> component = node->GetComponent();
  auto* derived = dynamic_cast<TQZDerivedModelComponent*>(component.get());
  ASSERT_TRUE(derived);
  Ref<IQZModelComponent> inner = derived->InnerComponent();
  for (const TGUID& iid :
       {IQZModelUnitPublicNodesHelper::IID, IQZModelUnitPublicVendorsHelper::IID}) {
    Ref<IUnknown> own, theirs;
    ASSERT_EQ(component->QueryInterface(iid, own.put_void()), S_OK);
    ASSERT_EQ(inner->QueryInterface(iid, theirs.put_void()), S_OK);
    EXPECT_TRUE(SameInstance(own.get(), theirs.get()));
  }
  // Its own answers come first: the scope it hands out is the inner supernode's, through itself.
  Ref<IQZInterfacesScopeContainer> container = component.As<IQZInterfacesScopeContainer>();
  ASSERT_TRUE(container);
  EXPECT_TRUE(container.As<IQZDerivedModelComponent>());
  EXPECT_TRUE(SameInstance(container->get_Scope().get(),
                           inner.As<IQZInterfacesScopeContainer>()->get_Scope().get()));
  fFlow->ModelNodes()->DeleteModelNode(static_cast<IQZModelNode*>(node));
  DisposeObject(kind.get(), false);
}

// A package context of a test's own, with an empty scope: which package a look-up answered.
class TNamedPackageContext : public TQZImplements<TQZCustomInterfacedObject, IQZModelPackageContext,
                                                  IQZInterfacesScopeContainer> {
  QZ_CLASS(TNamedPackageContext, TQZCustomInterfacedObject)

 public:
  explicit TNamedPackageContext(std::string name) : Name(std::move(name)) {}
  bool FindBasePackage(Ref<IUnknown>& package) override {
    package = nullptr;
    return false;
  }
  bool get_UseBasePackageFileStorage() override { return false; }
  Ref<IQZInterfacesScope> get_Scope() override {
    return Ref<IQZInterfacesScope>(fScope->AsScope());
  }
  const std::string Name;

 private:
  Owned<TQZInterfacesScope> fScope{TQZInterfacesScope::Create(nullptr)};
};

// Package A holds S (a supernode around a supernode around P and Q), package B a node D derived
// from S and a plain supernode. An item inherited into D reads from A through its counterpart
// in S, found level by level; a service node inside a supernode answers as that supernode's
// node; an item of D without a counterpart, or not inherited, answers its own package.
TEST_F(Supernodes, ThePackageContextFollowsCounterpartsThroughSupernodes) {
  BuildChain(1);
  TQZModelNode* baseP = fP;  // the next supernode made sets fP to its own
  auto contextA = Make<TNamedPackageContext>("A");
  auto contextB = Make<TNamedPackageContext>("B");
  fFlow->GetScope()->Add(static_cast<IQZModelPackageContext*>(contextA.get()));
  Owned<TQZModelWorkFlow> flowB(New<TQZModelWorkFlow>());
  InitializeChildScope(fOwnerScope->AsScope(), flowB->GetScope()->AsScope());
  flowB->GetScope()->Add(static_cast<IQZModelPackageContext*>(contextB.get()));
  TQZDelayedTaskQueue queue{TQZDelayedTaskQueue::TOptions{nullptr, nullptr, true}};
  Ref<TQZDerivedModelComponentVendor> vendor = DerivedKindOfS(queue);
  Ref<IQZModelComponentVendor> kind(static_cast<IQZDerivedModelComponentVendor*>(vendor.get()));
  TQZModelNode* d = AddNode(flowB.get(), "D", kind.get());
  TQZModelNode* plain = AddSupernode(flowB.get(), "Plain", 0);

  // The inner workflow of a supernode node (a derived one's through its inner supernode).
  auto innerOf = [](TQZModelNode* node) -> TQZModelGenericWorkFlow* {
    Ref<IQZModelComponent> component = node->GetComponent();
    if (auto* derived = dynamic_cast<TQZDerivedModelComponent*>(component.get()))
      component = derived->InnerComponent();
    auto* super = dynamic_cast<TQZModelGenericComponent*>(component.get());
    return super ? super->InnerWorkFlow() : nullptr;
  };
  auto nodeIn = [](TQZModelWorkFlow* flow, std::string_view name) {
    return flow ? dynamic_cast<TQZModelNode*>(flow->FindNodeByName(name)) : nullptr;
  };
  TQZModelNode* nested = nodeIn(innerOf(d), "S_0");
  ASSERT_TRUE(nested);
  TQZModelNode* p = nodeIn(innerOf(nested), "P");
  ASSERT_TRUE(p);
  TQZModelNode* baseNested = nodeIn(innerOf(fSuper), "S_0");
  ASSERT_TRUE(baseNested);
  EXPECT_TRUE(nested->IsDerived());
  EXPECT_TRUE(p->IsDerived());
  EXPECT_EQ(nested->Guid(), baseNested->Guid());
  EXPECT_EQ(p->Guid(), baseP->Guid());
  // An inherited item with no counterpart in the base, and an item of D's own.
  TQZModelNode* orphan =
      AddNode(innerOf(d), "Orphan", Kind(static_cast<IQZSumTestEngineVendor*>(fSumVendor.get())));
  orphan->SetDerived(true);
  TQZModelNode* own =
      AddNode(innerOf(d), "Own", Kind(static_cast<IQZSumTestEngineVendor*>(fSumVendor.get())));

  auto which = [](bool found, const Ref<IQZModelPackageContext>& context) -> std::string {
    if (!found) return "none";
    auto* named = dynamic_cast<TNamedPackageContext*>(context.get());
    return named ? named->Name : "other";
  };
  const struct {
    const char* Name;
    TQZModelNode* Node;
    const char* Expected;
  } cases[] = {
      {"the derived node", d, "A"},
      {"an inherited supernode inside it (its counterpart S_0)", nested, "A"},
      {"an inherited node two levels in (through S_0's counterpart)", p, "A"},
      {"the derived node's inner input node (a service node)", innerOf(d)->InputNode(), "A"},
      {"the nested inherited supernode's output node", innerOf(nested)->OutputNode(), "A"},
      {"a plain supernode's inner input node", innerOf(plain)->InputNode(), "B"},
      {"an inherited item without a counterpart", orphan, "B"},
      {"an item of the derived node's own", own, "B"},
      {"a node of the base", baseP, "A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(c.Node);
    Ref<IQZModelPackageContext> context;
    EXPECT_EQ(which(FindBasePackageContext(c.Node->Scope()->AsScope(), context), context),
              c.Expected);
  }

  // The look-ups themselves.
  TQZModelNode* outer = nullptr;
  EXPECT_TRUE(FindEnclosingSupernode(p, outer));
  EXPECT_EQ(outer, nested);
  EXPECT_TRUE(FindEnclosingSupernode(nested, outer));
  EXPECT_EQ(outer, d);
  EXPECT_FALSE(FindEnclosingSupernode(d, outer));
  EXPECT_FALSE(outer);
  TQZModelNode* derived = nullptr;
  Ref<IQZDerivedModelComponentVendor> reference;
  EXPECT_TRUE(FindDerivedEnclosingNode(p, derived, reference));
  EXPECT_EQ(derived, d);
  EXPECT_EQ(reference.get(), static_cast<IQZDerivedModelComponentVendor*>(vendor.get()));
  EXPECT_FALSE(FindDerivedEnclosingNode(baseP, derived, reference));
  EXPECT_FALSE(derived);
  EXPECT_FALSE(reference);
  TQZModelUnit* baseModule = SupernodeInnerModule(fSuper->GetComponent().get());
  ASSERT_TRUE(baseModule);
  TQZModelNode* counterpart = nullptr;
  EXPECT_TRUE(FindBaseCounterpartNode(d, baseModule, p, counterpart));
  EXPECT_EQ(counterpart, baseP);
  EXPECT_TRUE(FindBaseCounterpartNode(d, baseModule, nested, counterpart));
  EXPECT_EQ(counterpart, baseNested);
  EXPECT_FALSE(FindBaseCounterpartNode(d, baseModule, orphan, counterpart));
  EXPECT_FALSE(counterpart);

  // A vendor item inherited into D's inner module follows its counterpart's vendor (of the
  // same GUID in S's inner module), which derives from P of package A; without the mark it
  // answers its own scope's package.
  IQZModelComponentEngineVendor* engine = static_cast<IQZSumTestEngineVendor*>(fSumVendor.get());
  const TGUID kItem = NewRandomGuid();
  auto addItem = [&](TQZModelUnit* module, Ref<IQZModelComponent> base) {
    auto made = Make<testing::TTestDerivedVendor>(engine, std::move(base), NewRandomGuid());
    InitializeChildScope(module->UnitScope()->AsScope(), made->Scope()->AsScope());
    TQZModelComponentVendorItem* item = module->Vendors()->AddVendorItem();
    item->SetGuid(kItem);
    item->SetVendor(Ref<IQZModelComponentVendor>(static_cast<IQZModelComponentVendor*>(
                        static_cast<IQZDerivedModelComponentVendor*>(made.get()))),
                    made->get_VendorGuid());
    return std::pair{item, made};
  };
  TQZModelUnit* derivedModule = SupernodeInnerModule(d->GetComponent().get());
  ASSERT_TRUE(derivedModule);
  auto [baseItem, baseVendor] = addItem(baseModule, baseP->GetComponent());
  auto [item, itemVendor] = addItem(derivedModule, nullptr);
  Ref<IQZModelPackageContext> context;
  auto itemContext = [&] {
    return which(GetDerivedVendorPackageContext(
                     static_cast<IQZDerivedModelComponentVendor*>(itemVendor.get()), context),
                 context);
  };
  EXPECT_EQ(itemContext(), "B");
  item->SetDerived(true);
  EXPECT_EQ(itemContext(), "A");
  TQZModelComponentVendorItem* itemCounterpart = nullptr;
  EXPECT_TRUE(FindBaseCounterpartVendorItem(d, baseModule, item, itemCounterpart));
  EXPECT_EQ(itemCounterpart, baseItem);
  baseItem->SetGuid(NewRandomGuid());
  EXPECT_FALSE(FindBaseCounterpartVendorItem(d, baseModule, item, itemCounterpart));
  EXPECT_EQ(itemContext(), "B");

  flowB->ModelNodes()->DeleteModelNode(static_cast<IQZModelNode*>(d));
  flowB->ModelNodes()->DeleteModelNode(static_cast<IQZModelNode*>(plain));
  DisposeObject(kind.get(), false);
}

TEST_F(Supernodes, ADerivedSupernodeIsUpdatedBeforeAnActivationOnlyWhileNoInnerNodeIsLocked) {
  BuildChain();
  TQZDelayedTaskQueue queue{TQZDelayedTaskQueue::TOptions{nullptr, nullptr, true}};
  Ref<TQZDerivedModelComponentVendor> vendor = DerivedKindOfS(queue);
  Ref<IQZModelComponentVendor> kind(static_cast<IQZDerivedModelComponentVendor*>(vendor.get()));
  TQZModelNode* node = AddNode(fFlow.get(), "D", kind.get());
  Ref<IQZModelComponent> component = node->GetComponent();
  auto* derived = dynamic_cast<TQZDerivedModelComponent*>(component.get());
  ASSERT_TRUE(derived);
  auto* inner = dynamic_cast<TQZModelGenericComponent*>(derived->InnerComponent().get());
  ASSERT_TRUE(inner);
  TQZModelNode* innerNode =
      dynamic_cast<TQZModelNode*>(inner->InnerWorkFlow()->FindNodeByName("P"));
  ASSERT_TRUE(innerNode);
  auto baseChanged = [&] {
    dynamic_cast<TQZNotifyDelegateConnectionPoint*>(fSuper->GetComponent()->get_OnChange().get())
        ->Notify();
  };

  // An inner node locked elsewhere: refused before an activation, by application mode.
  baseChanged();
  ASSERT_TRUE(derived->get_VendorModified());
  auto context = Make<TQZInterfacedApplicationContext>();
  fOwnerScope->Add(static_cast<IQZApplicationContext*>(context.get()));
  struct TCase {
    TQZApplicationMode Mode;
    const char* Error;
  };
  const TCase cases[] = {
      {amDesign,
       "Failed to update configuration of the derived supernode before activation. Try to "
       "update configuration of the current supernode manually."},
      {amRun,
       "Failed to update configuration of the derived supernode before activation. "
       "Unsupported configuration of nodes dependence was used."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Error);
    context->set_ApplicationMode(c.Mode);
    std::promise<void> locked, release;
    std::thread holder([&] {
      TQZModelLockGuard held = LockModelNode(innerNode, lkConfigure);
      locked.set_value();
      release.get_future().wait();
    });
    locked.get_future().wait();
    EXPECT_EQ(ErrorOf([&] { derived->UpdateConfiguration(false, true); }), c.Error);
    EXPECT_TRUE(derived->get_VendorModified()) << "nothing updated";
    release.set_value();
    holder.join();
  }
  context->set_ApplicationMode(amDesign);
  fOwnerScope->Remove(static_cast<IQZApplicationContext*>(context.get()));
  // Unlocked: updated, and inner locks are possible again afterwards. While the update lays
  // the differences over the new base, an inner node cannot be locked elsewhere.
  struct TProbe {
    TQZModelGenericComponent* Inner;
    std::vector<std::string> Seen;
    std::vector<bool> Forbidden;
  } probe{inner, {}, {}};
  Ref<IQZDelegateConnectionCookie> cookie;
  AdviseMethod(
      inner->get_OnChange().get(),
      TQZNotifyMethod{
          [](void* d) {
            auto* p = static_cast<TProbe*>(d);
            auto* n = dynamic_cast<TQZModelNode*>(p->Inner->InnerWorkFlow()->FindNodeByName("P"));
            if (!n) return;
            p->Forbidden.push_back(p->Inner->InnerWorkFlow()->LockState().Forbidden());
            std::thread other([&] {
              p->Seen.push_back(
                  ErrorOf([&] { TQZModelLockGuard held = LockModelNode(n, lkConfigure); }));
            });
            other.join();
          },
          &probe},
      cookie);
  EXPECT_NO_THROW(derived->UpdateConfiguration(false, true));
  EXPECT_FALSE(derived->get_VendorModified());
  UnadviseCookie(cookie, true);
  ASSERT_FALSE(probe.Seen.empty()) << "the update announced no change";
  for (const std::string& seen : probe.Seen) EXPECT_NE(seen, testing::kNoError);
  EXPECT_EQ(probe.Forbidden, std::vector<bool>(probe.Seen.size(), true));
  EXPECT_FALSE(inner->InnerWorkFlow()->LockState().Forbidden());
  inner = dynamic_cast<TQZModelGenericComponent*>(derived->InnerComponent().get());
  innerNode = dynamic_cast<TQZModelNode*>(inner->InnerWorkFlow()->FindNodeByName("P"));
  ASSERT_TRUE(innerNode);
  EXPECT_NO_THROW({ TQZModelLockGuard again = LockModelNode(innerNode, lkConfigure); });
  fFlow->ModelNodes()->DeleteModelNode(static_cast<IQZModelNode*>(node));
  DisposeObject(kind.get(), false);
}

// Locks node of flow with kind from a thread of its own, so under the lock context of another
// operation (not shared); the cookie holds the lock.
Ref<IQZModelLockCookie> LockElsewhere(TQZModelWorkFlow* flow, TQZModelNode* node, uint8_t kind) {
  Ref<IQZModelLockCookie> cookie;
  std::string error = testing::kNoError;
  std::thread locker([&] {
    error = ErrorOf([&] {
      flow->LockNodes({Ref<IQZModelNode>(static_cast<IQZModelNode*>(node))}, kind, cookie);
    });
  });
  locker.join();
  EXPECT_EQ(error, testing::kNoError);
  return cookie;
}

TQZModelLockKinds LockKindsOf(TQZModelNode* node) {
  TQZModelLockKinds kinds;
  node->GetLockKinds(kinds);
  return kinds;
}

// The inner lock protocol through a real inner workflow: the kind of the outer lock, one outer
// lock for overlapping inner locks, the outer workflow's refusal, and an inner run that would
// act on the outer workflow for another operation's lock period.
TEST_F(Supernodes, TheInnerLocksLockTheSupernodesNodeInTheOuterWorkflow) {
  BuildChain();
  // An inner node apart from the chain, for another operation's locks.
  TQZModelNode* apart =
      AddNode(fInner, "Apart", Kind(static_cast<IQZSumTestEngineVendor*>(fSumVendor.get())));
  auto activateQ = [&] {
    IQZModelNode* q = static_cast<IQZModelNode*>(fQ);
    fInner->ActivateNodes(std::span<IQZModelNode* const>(&q, 1), pmExecute, namSynchronous);
  };
  auto deactivateInside = [&](TQZModelNode* node) {
    Ref<IQZWorkItem> item =
        fInner->DeactivateNode(static_cast<IQZModelNode*>(node), namSynchronous);
    if (item) item->WaitForAndRaise(kWaitInfinite);
  };
  TQZModelLockKinds kindsAtQ;
  int countAtQ = -1;
  std::function<void()> atQ;
  fSum.OnRun = [&](const std::string& node) {
    if (node != "Q") return;
    kindsAtQ = LockKindsOf(fSuper);
    countAtQ = fInner->LockState().Count();
    if (atQ) atQ();
  };
  // Nothing active: the inner lock reaches the inner input node, the outer lock is kind 0. A
  // second inner lock while the period runs only counts.
  int countInside = -1;
  TQZModelLockKinds kindsInside;
  atQ = [&] {
    Ref<IQZModelLockCookie> more;
    fInner->LockNodes({Ref<IQZModelNode>(static_cast<IQZModelNode*>(fInner->OutputNode()))},
                      lkDisplayName, more);
    countInside = fInner->LockState().Count();
    kindsInside = LockKindsOf(fSuper);
    fInner->UnlockNodes(more);
  };
  activateQ();
  atQ = nullptr;
  ASSERT_EQ(fQ->Status(), mnsActive);
  EXPECT_EQ(kindsAtQ, LockKindSet(lkActivate));
  EXPECT_EQ(countAtQ, 1);
  EXPECT_EQ(countInside, 2);
  EXPECT_EQ(kindsInside, LockKindSet(lkActivate)) << "the outer node is locked once";
  EXPECT_EQ(fInner->LockState().Count(), 0);
  EXPECT_FALSE(fSuper->get_Locked());
  // Q alone again (P and the input node stay active): the locked set misses the input node.
  deactivateInside(fQ);
  activateQ();
  EXPECT_EQ(kindsAtQ, LockKindSet(kOuterInnerLockKind));
  EXPECT_FALSE(fSuper->get_Locked());

  // The supernode's node configured by another operation: the inner run is refused with the
  // outer workflow's error, nothing stays locked inside.
  deactivateInside(fQ);
  Ref<IQZModelLockCookie> held = LockElsewhere(fFlow.get(), fSuper, lkConfigure);
  EXPECT_EQ(ErrorOf(activateQ), "\"S\" node is locked");
  EXPECT_EQ(fInner->LockState().Count(), 0);
  EXPECT_FALSE(fQ->get_Locked());
  EXPECT_NE(fQ->Status(), mnsActive);
  fFlow->UnlockNodes(held);

  // Another operation's lock period inside: an inner run that needs the outer inputs refuses
  // to act on the outer workflow for it.
  Ref<IQZWorkItem> item =
      fFlow->DeactivateNode(static_cast<IQZModelNode*>(fSource), namSynchronous);
  if (item) item->WaitForAndRaise(kWaitInfinite);
  ASSERT_NE(fInner->InputNode()->Status(), mnsActive);
  Ref<IQZModelLockCookie> period = LockElsewhere(fInner, apart, lkDisplayName);
  EXPECT_EQ(LockKindsOf(fSuper), LockKindSet(kOuterInnerLockKind));
  EXPECT_EQ(ErrorOf(activateQ), "Supernode already locked in another operation");
  EXPECT_NE(fSource->Status(), mnsActive) << "the outer workflow is untouched";
  fInner->UnlockNodes(period);
  EXPECT_FALSE(fSuper->get_Locked());
  activateQ();
  EXPECT_EQ(fSource->Status(), mnsActive) << "its own run fetches the outer inputs";
  // The same for the deactivation of the supernode's node from inside.
  fFlow->ActivateAll(pmExecute, namSynchronous);
  ASSERT_EQ(fSumNode->Status(), mnsActive);
  period = LockElsewhere(fInner, apart, lkDisplayName);
  EXPECT_EQ(ErrorOf([&] { deactivateInside(fP); }),
            "Supernode already locked in another operation");
  EXPECT_EQ(fSuper->Status(), mnsActive) << "the outer node stays";
  fInner->UnlockNodes(period);
  EXPECT_FALSE(fSuper->get_Locked());
  fSum.OnRun = nullptr;
}

// An inner node configured from inside puts the supernode's node into configuration for as long;
// the supernode configured from outside puts both inner nodes into the engine's operation and
// is not configured again from inside.
TEST_F(Supernodes, ConfiguringAnInnerNodeConfiguresTheSupernodesNodeAndTheReverse) {
  BuildChain();
  fFlow->ActivateAll(pmExecute, namSynchronous);
  TQZModelNode* input = fInner->InputNode();
  TQZModelNode* output = fInner->OutputNode();
  const TQZModelLockKinds configure = LockKindSet(lkConfigure);
  Ref<IQZOperationBracketsExCookie> inside;
  output->GetConfigureAssist()->BeginOperationEx(inside);
  EXPECT_EQ(LockKindsOf(output), configure);
  EXPECT_EQ(LockKindsOf(fSuper), configure | LockKindSet(kOuterInnerLockKind));
  EXPECT_NE(fSuper->Status(), mnsActive) << "deactivated for its configuration";
  EXPECT_NE(fSumNode->Status(), mnsActive);
  EXPECT_EQ(LockKindsOf(input), TQZModelLockKinds{}) << "the engine leaves the inner nodes alone";
  Ref<IQZOperationBracketsExCookie> twice;
  EXPECT_NE(ErrorOf([&] { fSuper->GetConfigureAssist()->BeginOperationEx(twice); }),
            testing::kNoError)
      << "the node is in configuration already";
  output->GetConfigureAssist()->EndOperationEx(inside, false);
  EXPECT_EQ(LockKindsOf(output), TQZModelLockKinds{});
  EXPECT_FALSE(fSuper->get_Locked());
  EXPECT_EQ(fInner->LockState().Count(), 0);

  // From outside: the inner nodes are in the engine's operation, the engine's own work.
  Ref<IQZOperationBracketsExCookie> outside;
  fSuper->GetConfigureAssist()->BeginOperationEx(outside);
  EXPECT_EQ(LockKindsOf(fSuper), configure);
  EXPECT_EQ(LockKindsOf(input), configure);
  EXPECT_EQ(LockKindsOf(output), configure);
  EXPECT_EQ(fInner->LockState().Count(), 0);
  fSuper->GetConfigureAssist()->EndOperationEx(outside, false);
  for (TQZModelNode* node : {fSuper, input, output})
    EXPECT_EQ(LockKindsOf(node), TQZModelLockKinds{}) << node->GetDisplayName();
  fFlow->ActivateAll(pmExecute, namSynchronous);
  EXPECT_EQ(fSum.SumOf("Sum"), 9);

  // Under another operation's lock period an inner configuration is refused, and nothing it
  // opened stays open.
  Ref<IQZModelLockCookie> period = LockElsewhere(fInner, fP, lkDisplayName);
  EXPECT_EQ(ErrorOf([&] { output->GetConfigureAssist()->BeginOperationEx(inside); }),
            "Supernode already locked in another operation");
  EXPECT_EQ(LockKindsOf(output), TQZModelLockKinds{});
  EXPECT_EQ(LockKindsOf(fSuper), LockKindSet(kOuterInnerLockKind)) << "the other period's only";
  fInner->UnlockNodes(period);
  EXPECT_FALSE(fSuper->get_Locked());
  output->GetConfigureAssist()->BeginOperationEx(inside);
  EXPECT_TRUE(LockKindsOf(fSuper).Contains(lkConfigure));
  output->GetConfigureAssist()->EndOperationEx(inside, true);
  EXPECT_FALSE(fSuper->get_Locked());
}

}  // namespace
}  // namespace qz
