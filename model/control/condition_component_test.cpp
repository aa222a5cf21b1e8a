// Condition nodes in a workflow: Source → Condition (branch "Big": sum of "a" > 5) → one
// summing consumer per output; the kind; the output layout (captions, GUIDs, reuse by
// position, passing inputs); the check of the inputs; the routing of a run (only the taken
// branch's consumers run, the others are skipped); a layout that no longer divides into the
// branch groups.
#include "model/control/condition_component.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/load_config_context.h"
#include "core/platform/sysutils.h"
#include "core/testing/copying_locale.h"
#include "core/testing/error_of.h"
#include "core/text/strutils.h"
#include "core/threads/progress_process.h"
#include "core/threads/progress_tracker.h"
#include "data/table/testing/test_tables.h"
#include "data/variables/tune_variables.h"
#include "model/constraints/constraints.h"
#include "model/control/condition_faces.h"
#include "model/control/control_module.h"
#include "model/control/derived_component.h"
#include "model/control/derived_vendor.h"
#include "model/control/exec_node.h"
#include "model/control/testing/flow_fixtures.h"
#include "model/couplers/coupler_defs.h"
#include "model/couplers/couplers.h"
#include "model/engines/dataset_engine.h"
#include "model/engines/testing/dataset_engine_fixtures.h"
#include "model/ports/port_defs.h"
#include "model/ports/ports.h"
#include "model/ports/tune_data_source.h"
#include "model/testing/engine_fixtures.h"
#include "model/vendors/common_component_vendor.h"
#include "model/workflow/model_node.h"
#include "model/workflow/model_workflow.h"
#include "model/workflow/module.h"
#include "model/workflow/module_vendors.h"
#include "model/workflow/node_activation.h"
#include "model/workflow/testing/workflow_fixtures.h"
#include "storage/testing/zip_part.h"

namespace qz {

// Gives the summing engine kind an interface identity of its own, with no methods added.
// BuildRouting casts fSumVendor to it when it asks Kind for the component kind to build "SumBig"
// and "SumOther" from.
struct IQZCondSumTestEngineVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZCondSumTestEngineVendor, IQZModelComponentEngineVendor,
               "{6C1D0E32-8E45-4B9A-A2F7-3D58E0B14A29}", "QZ_Test")
};
// The component-side identity that TCondSumVendor returns from ComponentVendorType. It differs
// from the source kind's identity below, so the two test kinds are told apart by type.
struct IQZCondSumTestComponentVendor : IQZModelBaseComponentVendor {
  QZ_INTERFACE(IQZCondSumTestComponentVendor, IQZModelBaseComponentVendor,
               "{1F5A7B32-4C8D-4E69-8B2F-7D3C9E5A8B01}", "QZ_Test")
};
// Returned by TCondSourceVendor in place of what its scripted base would answer, so the source
// nodes have their own component kind beside the summing one.
struct IQZCondSourceTestComponentVendor : IQZModelBaseComponentVendor {
  QZ_INTERFACE(IQZCondSourceTestComponentVendor, IQZModelBaseComponentVendor,
               "{8B9C8D7E-6F50-4B4C-8D3E-2F1A0B9C8D7E}", "QZ_Test")
};

namespace {

using testing::ErrorOf;

// The sums of the consumers' runs, by node name.
struct TRuns {
  // Guards both maps. The engines take it at the end of ExecuteEngine, and RunsOf, SumOf and the
  // tests that clear the maps take it too.
  std::mutex Lock;
  // The sum of a node's latest run, overwritten by the next one. A missing key means the node has
  // not run since the maps were last cleared, which SumOf turns into -1.
  std::map<std::string, int64_t> Sums;
  // Counts runs cumulatively. A test that activates a workflow twice must either clear this or
  // expect the earlier run to be included.
  std::map<std::string, int> Runs;
};
// Points to the fixture's fRuns between SetUp and TearDown. The engines are created through their
// vendor and get no reference to the test, so they reach the records through this global.
// ExecuteEngine dereferences it without a check, so no summing engine may run outside that span.
TRuns* gRuns = nullptr;

// The engine behind the consumer nodes. It produces no output of its own and leaves a record in
// gRuns, from which the tests tell which branch passed data on and which data arrived.
class TCondSumEngine : public TQZDataSourceModelComponentEngine {
  QZ_CLASS(TCondSumEngine, TQZDataSourceModelComponentEngine)

 public:
  using TQZDataSourceModelComponentEngine::TQZDataSourceModelComponentEngine;

 protected:
  // Adds up column "a" of the connected input and files the result under the caption of the
  // process it runs in. Within a workflow run that caption is the node's name, which is how
  // "SumBig" and "SumOther" stay apart. Without a process the record goes under the empty name.
  void ExecuteEngine(TQZDerivedProxyColumnInfoListReader*) override {
    Ref<IQZProgressTrackerProcess> process = GetExecutionContext();
    const std::string node = process ? process->get_Caption() : std::string();
    Ref<IQZTuneDataSource> input = InputDataSource();
    const int32_t column = testing::ColumnIndex(input.get(), "a");
    Ref<IQZValuesReader> reader;
    input->GetColumnReader(column, reader);
    int64_t sum = 0;
    for (int64_t row = 0; row < input->get_RowCount(); ++row) {
      int64_t v = 0;
      // A row whose value cannot be read as an integer adds nothing to the sum and does not stop
      // the loop. An empty table therefore records 0, which still differs from the -1 of a node
      // that did not run.
      if (reader->GetValueAsInteger(row, v)) sum += v;
    }
    // Taken after the rows are read, so that consumers running at the same time wait for each
    // other just for the two map updates.
    std::lock_guard lock(gRuns->Lock);
    // Assigned, not added: a second run over 1, 2, 3 leaves the sum at 6 while the run count goes
    // from 1 to 2.
    gRuns->Sums[node] = sum;
    ++gRuns->Runs[node];
  }
};

// Ties TCondSumEngine to its engine identity through the template base and supplies the two type
// answers from which the component kind is built.
class TCondSumVendor
    : public TQZDataSourceEngineVendorOf<IQZCondSumTestEngineVendor, TCondSumEngine> {
  QZ_CLASS(TCondSumVendor, TQZDataSourceModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZDataSourceModelComponentEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZCondSumTestComponentVendor>();
  }
};

// A scripted vendor that changes nothing but the component kind it answers for. Its ports come
// from the specifications passed to the inherited constructor, which SetUp fills with no inputs
// and one table output.
class TCondSourceVendor : public testing::TScriptedEngineVendor {
  QZ_CLASS(TCondSourceVendor, testing::TScriptedEngineVendor)

 public:
  using TScriptedEngineVendor::TScriptedEngineVendor;
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZCondSourceTestComponentVendor>();
  }
};

// The server's lock service, granting every lock (a module's nodes lock through it to save).
class TGrantingLocks : public TQZImplements<TQZInterfacedObject, IQZOrmelinServerModelLockHelper> {
  QZ_CLASS(TGrantingLocks, TQZInterfacedObject)

 public:
  // Returning without an error is what grants the lock. No cookie is created, so Unlock later has
  // nothing to give back and just clears the reference it is handed.
  void LockNodes(const std::vector<Ref<IQZModelNode>>&, uint8_t, Ref<IQZModelLockCookie>& Cookie,
                 IQZModelNode*) override {
    Cookie = nullptr;
  }
  void LockWorkflow(IQZModelWorkFlow*, uint8_t, Ref<IQZModelLockCookie>& Cookie) override {
    Cookie = nullptr;
  }
  void Unlock(Ref<IQZModelLockCookie>& Cookie) override { Cookie = nullptr; }
};

// Looks up the vendor of an input port kind by its interface id. The tests use it for the table
// kind and for the variables kind.
Ref<IQZModelInputSocketDefVendor> InputKind(const TGUID& iid) {
  Ref<IQZModelInputSocketDefVendor> vendor;
  ModelInputSocketDefVendorsLocator()->GetObject(iid, vendor);
  return vendor;
}

// Holds the Source, Cond, SumBig and SumOther workflow and its helpers. A test calls BuildRouting
// when it needs the whole routing, or AddCondition when the layout of a single condition node is
// enough.
class ConditionNodes : public testing::FlowFixture {
 protected:
  // The order matters. The control module is registered before SetUpFlow asks for the condition
  // kind by id, gRuns is set before any node can run, and fLocks exists before SetUpFlow receives
  // the callback that puts it into a scope.
  void SetUp() override {
    RegisterModelControlModule();
    ComponentFixture::SetUp();
    gRuns = &fRuns;
    fLocks = Make<TGrantingLocks>();
    // The callback reads fLocks through this when it is called, not when it is written. The lock
    // service must therefore be made first, and it has to outlive the scope's use of it.
    SetUpFlow({IQZConditionComponentVendor::IID}, [this](TQZInterfacesScope* scope) {
      scope->Add(static_cast<IQZOrmelinServerModelLockHelper*>(fLocks.get()));
    });
    fSourceVendor = Make<TCondSourceVendor>(
        std::vector<testing::TPortSpec>{},
        std::vector<testing::TPortSpec>{
            {"Table", "Table", false, 1, -1, IQZOutputDataSourceSocketDefVendor::IID}});
    fSumVendor = Make<TCondSumVendor>();
    fRoot->Place(fSumVendor->Scope()->AsScope());
  }
  // The workflow goes first, while the lock service and the vendors its nodes come from are still
  // alive. gRuns is cleared after that, when no node is left that could record a run.
  void TearDown() override {
    TearDownFlow();
    fLocks = nullptr;
    fSourceVendor = nullptr;
    fSumVendor = nullptr;
    gRuns = nullptr;
    ComponentFixture::TearDown();
  }
  // Returns null if the node's component is of another class. A derived node holds a
  // TQZDerivedModelComponent, so the tests reach the condition inside it through InnerComponent
  // instead. The result does not own anything: the local reference ends with the call, and the
  // pointer is good only while the node keeps its component.
  static TQZConditionComponent* ConditionOf(TQZModelNode* node) {
    Ref<IQZModelComponent> c = node->GetComponent();
    return dynamic_cast<TQZConditionComponent*>(c.get());
  }
  // Adds a condition node with one table input per name and no branches. The outputs are then just
  // the "Otherwise" group: inputs T1 and T2 give "Otherwise - T1" and "Otherwise - T2". With no
  // workflow given, the node goes into the fixture's own.
  TQZModelNode* AddCondition(const std::string& name, const std::vector<std::string>& inputs,
                             TQZModelWorkFlow* flow = nullptr) {
    TQZModelNode* node = AddNode(flow ? flow : fFlow.get(), name,
                                 RegisteredKind(IQZConditionComponentVendor::IID).get());
    TQZConditionComponent* c = ConditionOf(node);
    // An EXPECT and not an ASSERT, since GoogleTest's fatal assertions need a function that
    // returns void and this one returns the node.
    EXPECT_TRUE(c);
    for (const std::string& input : inputs) {
      TQZModelGenericInputSocketItem* item = c->Inputs()->AddGenericInputItem();
      item->SetItemName(input);
      // The output captions are built from the display name, not from the item name. Both are set
      // to the same text here, so a test can name an input by either.
      item->SetDisplayName(input);
      item->SetSocketDefVendor(InputKind(IQZInputDataSourceSocketDefVendor::IID).get());
    }
    c->Apply();
    return node;
  }
  // Lists the captions in port order: group by group with "Otherwise" last, and within a group in
  // input order. An index into this list is also the output index to pass to Link.
  static std::vector<std::string> OutputNames(TQZConditionComponent* c) {
    std::vector<std::string> names;
    for (int32_t k = 0; k < c->Outputs()->GetCount(); ++k)
      names.push_back(c->Outputs()->ConditionItemAt(k)->GetDisplayName());
    return names;
  }
  // One flag per output, not per branch. With a single passing input the two coincide, so {true,
  // false} reads as "Big" taken and "Otherwise" not. With two inputs a taken branch would show two
  // true flags.
  static std::vector<bool> ActiveFlags(TQZConditionComponent* c) {
    std::vector<bool> flags;
    for (int32_t k = 0; k < c->Outputs()->GetCount(); ++k)
      flags.push_back(c->Outputs()->ConditionItemAt(k)->get_IsActiveBranch());
    return flags;
  }
  // Source → Cond ("Big": sum a > 5) → SumBig ("Big - T1"), SumOther ("Otherwise - T1"), in
  // flow (nil: the test's workflow).
  void BuildRouting(TQZModelWorkFlow* flow = nullptr) {
    // The ASSERT near the end leaves just this helper on failure, not the calling test, which then
    // goes on with fBig and fOther still null.
    if (!flow) flow = fFlow.get();
    fSource = AddNode(flow, "Source",
                      Kind(static_cast<testing::IQZItemsTestEngineVendor*>(fSourceVendor.get())));
    Ref<IQZModelSocket> out =
        fSource->GetComponent()->get_OutputSockets()->SocketItemAt(0)->get_Socket();
    // The test's table is set straight into the slot of the source's output socket. What SetRows
    // later puts into fTable is therefore what the condition node reads.
    out.As<IQZModelComponentSocketCouplerSlot>()->set_Input(
        static_cast<IQZDataSource*>(fTable.get()));
    fCond = AddCondition("Cond", {"T1"}, flow);
    TQZConditionComponent* c = ConditionOf(fCond);
    // The field is chosen among the columns the connected input shows.
    Link(flow, fSource, 0, fCond, 0);
    // The order of the calls below matters: the type of the compare value follows from the field
    // and the aggregation, so the value is set last. For the sum of an integer column that type is
    // a 64-bit integer, which the 5 already has.
    TQZConditionItem* item = c->Condition().AddBranch("Big")->AddItem();
    item->SetLinkedField(c->Inputs()->ConditionItemAt(0)->Guid(), "a");
    item->SetAggregationType(atSum);
    // Strictly greater: rows 1, 2, 3 sum to 6 and take "Big", rows 1, 1 sum to 2 and take
    // "Otherwise", and a sum of exactly 5 would also go to "Otherwise".
    item->SetRelationType(rtGreater);
    item->SetCompareValue(Variant(int64_t{5}));
    EXPECT_EQ(item->AggregationType(), atSum);
    ASSERT_EQ(OutputNames(c), (std::vector<std::string>{"Big - T1", "Otherwise - T1"}));
    fBig =
        AddNode(flow, "SumBig", Kind(static_cast<IQZCondSumTestEngineVendor*>(fSumVendor.get())));
    fOther =
        AddNode(flow, "SumOther", Kind(static_cast<IQZCondSumTestEngineVendor*>(fSumVendor.get())));
    // Output 0 is "Big - T1" and output 1 is "Otherwise - T1", as the assertion above has
    // established. A changed group order would silently swap the consumers without that check.
    Link(flow, fCond, 0, fBig, 0);
    Link(flow, fCond, 1, fOther, 0);
  }
  int RunsOf(const std::string& node) {
    std::lock_guard lock(fRuns.Lock);
    // Indexing the map inserts a zero for a name it does not hold, so a node that never ran reads
    // as 0 runs.
    return fRuns.Runs[node];
  }
  int64_t SumOf(const std::string& node) {
    std::lock_guard lock(fRuns.Lock);
    // -1 stands for "has not run" and keeps that case apart from a run over data that sum to 0.
    // The tests use positive rows, so a real sum cannot be mistaken for it.
    return fRuns.Sums.contains(node) ? fRuns.Sums[node] : -1;
  }
  // Works on the fixture's own workflow only. Tests that run a loaded copy or a module's workflow
  // make the same call on that workflow themselves.
  void Deactivate(TQZModelNode* node) {
    Ref<IQZWorkItem> item = fFlow->DeactivateNode(static_cast<IQZModelNode*>(node), namSynchronous);
    // A null work item means there is nothing to wait for. Otherwise the wait also raises an error
    // of the deactivation here, in the test, instead of letting it pass unseen.
    if (item) item->WaitForAndRaise(kWaitInfinite);
  }

  // The storage gRuns points to. Each test gets a new fixture object, so the records start empty
  // every time.
  TRuns fRuns;
  Ref<TGrantingLocks> fLocks;
  Ref<TCondSourceVendor> fSourceVendor;
  Ref<TCondSumVendor> fSumVendor;
  // This and the three pointers below are filled by BuildRouting and own nothing. They stay null
  // in tests that just call AddCondition. After BuildRouting on a module's workflow they point to
  // that module's nodes.
  TQZModelNode* fSource = nullptr;
  TQZModelNode* fCond = nullptr;
  TQZModelNode* fBig = nullptr;
  TQZModelNode* fOther = nullptr;
};

TEST_F(ConditionNodes, TheKindAnswersItsIdentityAndGroup) {
  // The registered kind finds its groups through the root.
  fRoot->Serve(ModelComponentVendors());
  Ref<IQZModelComponentVendor> vendor = RegisteredKind(IQZConditionComponentVendor::IID);
  ASSERT_TRUE(vendor);
  EXPECT_EQ(GuidToString(IQZConditionComponentVendor::IID),
            "{1170D1A2-472B-4EDC-9A87-68FF7805F7B6}");
  Ref<IQZCaptionInfo> info = vendor.As<IQZCaptionInfo>();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->get_Caption(), "Condition");
  ASSERT_TRUE(vendor.As<IQZDescriptionInfo>());
  EXPECT_EQ(vendor.As<IQZDescriptionInfo>()->get_Description(),
            "Conditional execution of model branch");
  // The palette lists it under flow control only.
  ASSERT_TRUE(vendor.As<IQZVendorGroupsMember>());
  Ref<IQZVendorGroupList> groups = vendor.As<IQZVendorGroupsMember>()->get_Groups();
  ASSERT_TRUE(groups);
  EXPECT_EQ(groups->get_Count(), 1);
  EXPECT_TRUE(groups->Contains(IQZFlowControlModelComponentVendorGroup::IID));
  EXPECT_FALSE(groups->Contains(IQZModelComponentVendorServiceGroup::IID));
  // Ports and couplers are made per node, not given by the kind.
  EXPECT_EQ(vendor->get_InputSocketDefs(), nullptr);
  EXPECT_EQ(vendor->get_OutputSocketDefs(), nullptr);
  EXPECT_EQ(vendor->get_CouplerDefs(), nullptr);
  EXPECT_EQ(vendor->get_SocketCouplerDefs(), nullptr);
  EXPECT_TRUE(vendor.As<IQZCustomConditionComponentVendor>());
  ASSERT_TRUE(vendor.As<IQZModelComponentLinksMetadata>());
  EXPECT_TRUE(vendor.As<IQZModelComponentLinksMetadata>()->get_NeedLinksBackup());
  Ref<IQZConditionComponent> made = vendor.As<IQZConditionComponentVendor>()
                                        ->GetConditionComponentFactory()
                                        ->CreateConditionComponent();
  ASSERT_TRUE(made);
  EXPECT_TRUE(made.As<IQZCustomConditionComponent>());
  // The engine's controller vendors hold it weakly: once it is gone they answer as their
  // bases do.
  Ref<IQZTuneColumnDefsVendor> columns =
      dynamic_cast<TQZConditionComponent*>(made.get())->Engine()->NewColumnDefsVendor();
  Ref<IQZTuneVariablesVendor> variables =
      dynamic_cast<TQZConditionComponent*>(made.get())->Engine()->NewVariablesVendor();
  // Read while the engine is still alive and not in an edit, as the value to compare with after
  // the engine is gone.
  const TQZStatContainerOptions inherited = columns->get_StatContainerOptions();
  // Drops the test's reference to the component while both vendors are still held. Had a vendor
  // kept its engine alive, the calls below would reach that engine and not the fallback they are
  // meant to check.
  made = nullptr;
  EXPECT_EQ(columns->get_StatContainerOptions(), inherited);
  EXPECT_FALSE(columns->GetComputeStatistics(nullptr, 0));
  EXPECT_FALSE(columns->get_NullAsValue());
  EXPECT_TRUE(variables->get_ValidUsageTypes().Contains(utUnspecified));
  // A new node has no ports until input items are added.
  TQZModelNode* node = AddNode(fFlow.get(), "C", vendor.get());
  EXPECT_EQ(node->ModelInputPorts()->GetCount(), 0);
  EXPECT_EQ(node->ModelOutputPorts()->GetCount(), 0);
}

// The number of outputs is the number of groups, that is the branches plus "Otherwise", times the
// number of passing inputs. With A and B and inputs T1 and T2 that is 3 × 2 = 6.
TEST_F(ConditionNodes, OutputsArePairsOfGroupAndPassingInputWithStableGuids) {
  TQZModelNode* node = AddCondition("C", {"T1", "T2"});
  TQZConditionComponent* c = ConditionOf(node);
  EXPECT_EQ(OutputNames(c), (std::vector<std::string>{"Otherwise - T1", "Otherwise - T2"}));
  TQZConditionBranch* a = c->Condition().AddBranch("A");
  TQZConditionBranch* b = c->Condition().AddBranch("B");
  EXPECT_EQ(OutputNames(c), (std::vector<std::string>{"A - T1", "A - T2", "B - T1", "B - T2",
                                                      "Otherwise - T1", "Otherwise - T2"}));
  EXPECT_EQ(node->ModelOutputPorts()->GetCount(), 6);
  const TGUID t1 = c->Inputs()->ConditionItemAt(0)->Guid();
  const TGUID t2 = c->Inputs()->ConditionItemAt(1)->Guid();
  // An output's GUID is computed from its group's GUID and its input's GUID. It depends neither on
  // the captions nor on the position, which is why renaming below leaves it unchanged.
  const std::vector<TGUID> expected = {
      ConditionOutputGuid(a->Guid(), t1),           ConditionOutputGuid(a->Guid(), t2),
      ConditionOutputGuid(b->Guid(), t1),           ConditionOutputGuid(b->Guid(), t2),
      ConditionOutputGuid(kOtherwiseGroupGuid, t1), ConditionOutputGuid(kOtherwiseGroupGuid, t2)};
  // Keeps the item pointers so that the checks below can tell an item that was reused from a new
  // one that merely looks the same.
  std::vector<TQZConditionOutputSocketItem*> items;
  for (int32_t k = 0; k < 6; ++k) {
    items.push_back(c->Outputs()->ConditionItemAt(k));
    EXPECT_EQ(items.back()->Guid(), expected[static_cast<size_t>(k)]) << k;
    EXPECT_TRUE(items.back()->GetOutputSocket()) << k;
  }
  // Renaming A: the same items, new captions, the same GUIDs.
  a->SetDisplayName("Alpha");
  EXPECT_EQ(OutputNames(c)[0], "Alpha - T1");
  for (int32_t k = 0; k < 6; ++k) {
    EXPECT_EQ(c->Outputs()->ConditionItemAt(k), items[static_cast<size_t>(k)]);
    EXPECT_EQ(c->Outputs()->ConditionItemAt(k)->Guid(), expected[static_cast<size_t>(k)]);
  }
  // Swapping the branches keeps the items by position; each takes its new group's GUID.
  c->Condition().MoveBranch(1, 0);
  EXPECT_EQ(OutputNames(c),
            (std::vector<std::string>{"B - T1", "B - T2", "Alpha - T1", "Alpha - T2",
                                      "Otherwise - T1", "Otherwise - T2"}));
  for (int32_t k = 0; k < 6; ++k) EXPECT_EQ(c->Outputs()->ConditionItemAt(k), items[size_t(k)]);
  // Index 2 of the old layout was "B - T1". After the swap that pair is at position 0, so the item
  // there now carries the GUID formerly found at 2, although the item object is still the first
  // one.
  EXPECT_EQ(c->Outputs()->ConditionItemAt(0)->Guid(), expected[2]);
  // T2 no longer passed on: its outputs go at the next Apply.
  c->Inputs()->ConditionItemAt(1)->SetPassToOutput(false);
  // Still six: a change of the pass flag does not lay the outputs out again by itself, unlike the
  // branch edits above. After Apply there are 3 groups × 1 passing input = 3 outputs.
  EXPECT_EQ(c->Outputs()->GetCount(), 6);
  c->Apply();
  EXPECT_EQ(OutputNames(c), (std::vector<std::string>{"B - T1", "Alpha - T1", "Otherwise - T1"}));
  EXPECT_EQ(node->ModelOutputPorts()->GetCount(), 3);
}

// The engine's condition face edits the node's own condition (the outputs follow); the
// statistics request is taken only inside an edit of the engine.
TEST_F(ConditionNodes, TheEngineAnswersItsConditionAndTakesAStatRequestOnlyInsideAnEdit) {
  // A condition with one table input and no routing behind it is enough here, because the test
  // goes through the published interfaces and runs nothing.
  TQZModelNode* node = AddCondition("C", {"T1"});
  TQZConditionComponent* c = ConditionOf(node);
  // The component's interface answers its engine and inputs as the condition's own.
  Ref<IQZConditionComponent> face(static_cast<IQZConditionComponent*>(c));
  Ref<IQZConditionComponentEngine> engine = face->get_Engine();
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine.get(), c->get_Engine().As<IQZConditionComponentEngine>().get());
  // Adds a branch purely through the interfaces. The caption list on the next line shows that the
  // component behind them was edited and not a copy of its condition.
  engine->get_Condition()->get_Conditions()->AddConditionBranchItem()->set_DisplayName("A");
  EXPECT_EQ(OutputNames(c), (std::vector<std::string>{"A - T1", "Otherwise - T1"}));
  // Compares addresses: repeated requests give the same condition interface object and do not wrap
  // the condition anew.
  EXPECT_EQ(engine->get_Condition().get(), ConditionFace(c->Condition()).get());

  engine->set_StatRequestColName("a");
  // Outside an edit the setter raises no error and simply has no effect, so a caller that forgets
  // the brackets finds out only by reading the value back.
  EXPECT_EQ(engine->get_StatRequestColName(), "");
  Ref<IQZOperationBrackets> brackets = engine->GetOperationBrackets();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  engine->set_StatRequestColName("a");
  brackets->EndOperation(cookie);
  // The name is still answered after the edit has ended. What it switches on in the column
  // settings ends with the edit.
  EXPECT_EQ(engine->get_StatRequestColName(), "a");

  // The input items answer the condition's input interfaces.
  Ref<IQZConditionInputSocketItems> inputs = face->get_InputSockets();
  ASSERT_TRUE(inputs);
  EXPECT_EQ(inputs.get(), c->get_InputSockets().As<IQZConditionInputSocketItems>().get());
  Ref<IQZConditionInputSocketItem> t1 = inputs->ConditionInputSocketItemAt(0);
  EXPECT_EQ(t1->get_Name(), "T1");
  t1->set_PassToOutput(false);
  c->Apply();
  // With no passing input there is nothing to pair the groups with: 2 groups × 0 inputs gives no
  // outputs, not even for "Otherwise".
  EXPECT_EQ(c->Outputs()->GetCount(), 0);
}

TEST_F(ConditionNodes, ValidateNamesTheInputsWithoutAKind) {
  TQZModelNode* node = AddCondition("C", {"T1"});
  TQZConditionComponent* c = ConditionOf(node);
  // Given a display name but no port kind. T1 has its kind from AddCondition, so the message must
  // list this input alone, by its display name.
  c->Inputs()->AddGenericInputItem()->SetDisplayName("Untyped");
  EXPECT_EQ(ErrorOf([&] { c->Validate(); }),
            "The following input types are not specified: Untyped");
}

// Runs the same workflow twice with data for opposite branches. The second half shows that the
// flags and node states of the first run do not linger: "Otherwise" becomes active and "Big" no
// longer is.
TEST_F(ConditionNodes, ARunPassesDataOnlyThroughTheTakenBranch) {
  BuildRouting();
  TQZConditionComponent* c = ConditionOf(fCond);
  fFlow->ActivateAll(pmExecute, namSynchronous);
  EXPECT_EQ(ActiveFlags(c), (std::vector<bool>{true, false}));
  EXPECT_EQ(fCond->Status(), mnsActive);
  EXPECT_EQ(fBig->Status(), mnsActive);
  // The skipped consumer is not a failure. ActivateAll returns without an error although this node
  // has not become active.
  EXPECT_NE(fOther->Status(), mnsActive);
  EXPECT_EQ(SumOf("SumBig"), 6) << "the consumer read the table through the condition";
  EXPECT_EQ(RunsOf("SumOther"), 0);
  // A single run of the skipped node fails with the branch message.
  EXPECT_EQ(ErrorOf([&] { fOther->Activate(pmExecute, namSynchronous); }),
            "\"SumOther\" node is in the inactive condition branch");

  // Other data take the other branch.
  Deactivate(fSource);
  // Sums to 2, which is not above 5. The source was deactivated before the rows change, so the
  // next ActivateAll has to evaluate the condition on the new data.
  SetRows({1, 1});
  fFlow->ActivateAll(pmExecute, namSynchronous);
  EXPECT_EQ(ActiveFlags(c), (std::vector<bool>{false, true}));
  EXPECT_EQ(fOther->Status(), mnsActive);
  EXPECT_NE(fBig->Status(), mnsActive);
  EXPECT_EQ(SumOf("SumOther"), 2);
  // The count was not cleared between the runs, so 1 is the first run alone. A 2 would mean that
  // "SumBig" also ran when its branch was not taken.
  EXPECT_EQ(RunsOf("SumBig"), 1);
}

// A session of a tracked process that records how it is started and stepped.
class TRecordingSession : public TQZProgressTrackerProcessSession {
  // Every override notes its argument and then calls the base, so the process behind the session
  // advances and completes as it would without the recording.
  QZ_CLASS(TRecordingSession, TQZProgressTrackerProcessSession)

 public:
  using TQZProgressTrackerProcessSession::TQZProgressTrackerProcessSession;
  std::vector<int64_t> Starts;  // -1: an infinite start
  int64_t Steps = 0;
  void StartProcessEx(std::string_view caption, int64_t total) override {
    Starts.push_back(total);
    TQZProgressTrackerProcessSession::StartProcessEx(caption, total);
  }
  void StartInfiniteProcessEx(std::string_view caption, int32_t timeout) override {
    Starts.push_back(-1);
    TQZProgressTrackerProcessSession::StartInfiniteProcessEx(caption, timeout);
  }
  bool Step(int32_t delta) override {
    // Adds the deltas, not the number of calls: a total of 0 means no progress was reported
    // through Step.
    Steps += delta;
    return TQZProgressTrackerProcessSession::Step(delta);
  }
};

// The run's processes: the skipped branch's nodes never get one; the condition's own is a
// finite one, completed at the end.
TEST_F(ConditionNodes, TheSkippedBranchsNodesGetNoProcessAndTheConditionsIsFinite) {
  BuildRouting();
  fFlow->ActivateAll(pmExecute, namSynchronous);
  std::vector<Ref<TQZProgressTrackerProcess>> all = fTracker->ListProcesses(kAllStatuses, 100);
  ASSERT_FALSE(all.empty());
  // The last process listed is taken as the run itself, and its child processes are those of the
  // nodes.
  Ref<IQZProgressTrackerProcess> run(all.back().get());
  EXPECT_EQ(run->GetStatus(), ptpsCompleted);
  std::vector<Ref<IQZProgressTrackerProcess>> children;
  run->GetChildProcesses(children);
  std::vector<std::string> captions;
  for (const Ref<IQZProgressTrackerProcess>& child : children)
    captions.push_back(child->get_Caption());
  // "SumOther" must be missing altogether, not merely listed with another status. The order is
  // that of the workflow, from the source to the taken consumer.
  EXPECT_EQ(captions, (std::vector<std::string>{"Source", "Cond", "SumBig"}));
  for (const Ref<IQZProgressTrackerProcess>& child : children) {
    SCOPED_TRACE(child->get_Caption());
    EXPECT_EQ(child->GetStatus(), ptpsCompleted);
  }
  // Given a process of its own, the evaluation starts it as a finite one of 1000 steps,
  // reports none and completes it.
  Ref<IQZProgressTrackerProcess> own;
  fTracker->CreateProcess(own, "Evaluate", nullptr);
  auto* tracked = dynamic_cast<TQZProgressTrackerProcess*>(own.get());
  ASSERT_TRUE(tracked);
  // Wraps the newly created process so that the calls the engine makes on it can be watched. The
  // engine is then executed directly, outside a workflow run.
  Ref<TRecordingSession> session =
      Make<TRecordingSession>(Ref<TQZProgressTrackerProcess>(tracked), nullptr, false);
  ConditionOf(fCond)->Engine()->ExecuteEx(static_cast<IQZProgressTrackerProcess*>(session.get()));
  EXPECT_EQ(session->Starts, (std::vector<int64_t>{1000}));
  EXPECT_EQ(session->Steps, 0);
  // Starts at a value a process would not report, so the check for 100 below fails if GetStatusEx
  // leaves it untouched.
  int32_t percent = -1;
  std::string text;
  EXPECT_EQ(own->GetStatusEx(percent, text), ptpsCompleted);
  EXPECT_FALSE(own->get_InfiniteProcess());
  // No step was reported, so the 100 percent comes from the completion of the process and not from
  // counted progress.
  EXPECT_EQ(percent, 100);
}

TEST_F(ConditionNodes, AnInvalidConditionFailsTheRunWithTheCollectedErrors) {
  BuildRouting();
  TQZConditionComponent* c = ConditionOf(fCond);
  // A branch without items makes the condition invalid. The run fails as a whole even though "Big"
  // comes before it and would hold for the sum of 6: the check covers the entire condition before
  // a branch is chosen.
  c->Condition().AddBranch("Empty");
  const std::string message = ErrorOf([&] { fFlow->ActivateAll(pmExecute, namSynchronous); });
  EXPECT_EQ(message, "The condition list contains errors");
  EXPECT_NE(fCond->Status(), mnsActive);
}

TEST_F(ConditionNodes, ALayoutThatDoesNotDivideIntoTheGroupsIsRefusedBeforeMarking) {
  BuildRouting();
  TQZConditionComponent* c = ConditionOf(fCond);
  // An output removed by hand: three groups' worth no longer fits.
  c->Outputs()->Delete(1);
  Ref<IQZModelComponentEngine> engine = c->get_Engine();
  // One output is left for two groups, "Big" and "Otherwise", and 1 is not a multiple of 2.
  // Executing the engine directly with no process gives the error text itself.
  EXPECT_EQ(ErrorOf([&] { c->Engine()->ExecuteEx(nullptr); }),
            "The condition node has 1 outputs, which do not divide into 2 branch groups");
  // The data would have taken "Big", whose output is the one that remains. Its flag is still
  // false, so the layout is checked before any output is marked.
  EXPECT_FALSE(c->Outputs()->ConditionItemAt(0)->get_IsActiveBranch());
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// A stored workflow read into a new workflow in the same scope; the copy's source reads the
// test's table.
Owned<TQZModelWorkFlow> LoadCopy(TQZInterfacesScope* ownerScope, const std::string& bytes,
                                 bool binary, testing::TFixedInputTable* table) {
  // Owned by the caller. It is returned with its nodes loaded but inactive, so a test can inspect
  // the stored state before it activates the copy.
  Owned<TQZModelWorkFlow> copy = NewOwned<TQZModelWorkFlow>();
  // Must come before the load: the nodes find their kinds and services through the workflow's
  // scope, which gets them from the owner's.
  InitializeChildScope(ownerScope->AsScope(), copy->GetScope()->AsScope());
  testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy.get()),
                           TQZModelWorkFlow::PublishedSchemeType().get(), bytes, binary);
  // The table was set into the socket from outside, so a loaded source has to be given one again.
  // A workflow without a node named "Source" is returned as loaded.
  auto* source = dynamic_cast<TQZModelNode*>(copy->ModelNodes()->GetItemByName("Source"));
  if (source)
    source->GetComponent()
        ->get_OutputSockets()
        ->SocketItemAt(0)
        ->get_Socket()
        .As<IQZModelComponentSocketCouplerSlot>()
        ->set_Input(static_cast<IQZDataSource*>(table));
  return copy;
}

// Finds a node by name and gives it as its implementation class, or null if it is of another one.
// The copies keep the node names of the original, so the same name works on either.
TQZModelNode* NodeOf(TQZModelWorkFlow* flow, const char* name) {
  return dynamic_cast<TQZModelNode*>(flow->ModelNodes()->GetItemByName(name));
}

TEST_F(ConditionNodes, AStoredWorkflowComesBackWithItsConditionAndTakesTheSameBranches) {
  BuildRouting();
  TQZConditionComponent* c = ConditionOf(fCond);
  // These two settings are changed from what BuildRouting leaves, so that a loss of either in
  // storage shows up in the checks below. The debug branch is set without the debug mode, and the
  // run still takes "Big".
  c->Condition().Branch(0)->Item(0)->SetCaseSensitive(true);
  c->Condition().SetDebugElseBranch(true);
  std::vector<TGUID> guids;
  for (int32_t k = 0; k < c->Outputs()->GetCount(); ++k)
    guids.push_back(c->Outputs()->ConditionItemAt(k)->Guid());
  // Repeats everything for each stored form. The rows are set again at the start, because the end
  // of the previous pass left 1, 1 in the shared table.
  for (const testing::TStoredForm& form : testing::kStoredForms) {
    SCOPED_TRACE(form.Name);
    SetRows({1, 2, 3});
    const std::string bytes =
        testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fFlow.get()), form.Binary);
    Owned<TQZModelWorkFlow> copy = LoadCopy(fOwnerScope.get(), bytes, form.Binary, fTable.get());
    // Saving the loaded copy must give the same bytes. The comparison comes before the copy runs
    // or is edited, so a difference can come only from the save and load themselves.
    EXPECT_EQ(testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(copy.get()), form.Binary),
              bytes);
    TQZConditionComponent* loaded = ConditionOf(NodeOf(copy.get(), "Cond"));
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->Condition().BranchCount(), 1);
    TQZConditionBranch* big = loaded->Condition().Branch(0);
    EXPECT_EQ(big->DisplayName(), "Big");
    EXPECT_EQ(big->Guid(), c->Condition().Branch(0)->Guid());
    ASSERT_EQ(big->ItemCount(), 1);
    TQZConditionItem* item = big->Item(0);
    EXPECT_EQ(item->AggregationType(), atSum);
    EXPECT_EQ(item->RelationType(), rtGreater);
    EXPECT_TRUE(VarSameValue(item->CompareValue(), Variant(int64_t{5})));
    EXPECT_TRUE(item->CaseSensitive());
    EXPECT_TRUE(loaded->Condition().DebugElseBranch());
    EXPECT_FALSE(loaded->Condition().DebugMode());
    EXPECT_EQ(OutputNames(loaded), (std::vector<std::string>{"Big - T1", "Otherwise - T1"}));
    for (int32_t k = 0; k < loaded->Outputs()->GetCount(); ++k) {
      EXPECT_EQ(loaded->Outputs()->ConditionItemAt(k)->Guid(), guids[static_cast<size_t>(k)]);
      // Which branch was taken belongs to a run and not to the stored workflow, so a loaded copy
      // starts with no output marked.
      EXPECT_FALSE(loaded->Outputs()->ConditionItemAt(k)->get_IsActiveBranch());
    }
    // The same data take the same branches.
    {
      std::lock_guard lock(fRuns.Lock);
      // The copy's consumers have the same names as those in other workflows and record under the
      // same keys. Without clearing, results of an earlier pass could satisfy the checks below.
      fRuns.Sums.clear();
      fRuns.Runs.clear();
    }
    copy->ActivateAll(pmExecute, namSynchronous);
    EXPECT_EQ(ActiveFlags(loaded), (std::vector<bool>{true, false}));
    EXPECT_EQ(SumOf("SumBig"), 6);
    EXPECT_EQ(RunsOf("SumOther"), 0);
    // Spelled out here because the Deactivate helper acts on the fixture's workflow and not on the
    // copy.
    Ref<IQZWorkItem> off = copy->DeactivateNode(
        static_cast<IQZModelNode*>(NodeOf(copy.get(), "Source")), namSynchronous);
    if (off) off->WaitForAndRaise(kWaitInfinite);
    SetRows({1, 1});
    copy->ActivateAll(pmExecute, namSynchronous);
    EXPECT_EQ(ActiveFlags(loaded), (std::vector<bool>{false, true}));
    EXPECT_EQ(SumOf("SumOther"), 2);
  }
}

TEST_F(ConditionNodes, AHandEditedLayoutIsLaidOutAgainOnLoad) {
  BuildRouting();
  std::string xml = testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fFlow.get()), false);
  // The "Otherwise" output removed from the component's outputs by hand.
  const size_t sockets = xml.find("<OutputSockets xsi:type=\"TQZConditionOutputSocketItems\"");
  ASSERT_NE(sockets, std::string::npos);
  const size_t caption = xml.find("DisplayName=\"Otherwise - T1\"", sockets);
  ASSERT_NE(caption, std::string::npos);
  // Widens the hit to its whole element: back to the nearest opening tag and on to the first
  // closing tag, whose own length is added so that it is removed as well.
  const size_t begin = xml.rfind("<Item", caption);
  const size_t end = xml.find("</Item>", caption) + std::string("</Item>").size();
  xml.erase(begin, end - begin);
  SetRows({1, 1});
  Owned<TQZModelWorkFlow> copy = LoadCopy(fOwnerScope.get(), xml, false, fTable.get());
  TQZConditionComponent* loaded = ConditionOf(NodeOf(copy.get(), "Cond"));
  ASSERT_TRUE(loaded);
  // One branch and one passing input need two outputs: they are laid out again.
  EXPECT_EQ(OutputNames(loaded), (std::vector<std::string>{"Big - T1", "Otherwise - T1"}));
  // The GUID follows from the "Otherwise" group and the input, so the output laid out anew has the
  // identity the removed one had.
  EXPECT_EQ(loaded->Outputs()->ConditionItemAt(1)->Guid(),
            ConditionOutputGuid(kOtherwiseGroupGuid, loaded->Inputs()->ConditionItemAt(0)->Guid()));
  // Rows 1, 1 sum to 2 and must leave through the very output that was missing from the stored
  // text. This shows that it is a working port and not just a caption.
  copy->ActivateAll(pmExecute, namSynchronous);
  EXPECT_EQ(ActiveFlags(loaded), (std::vector<bool>{false, true}));
}

TEST_F(ConditionNodes, AStoredLayoutWithoutOutputsIsKeptOnLoad) {
  BuildRouting();
  std::string xml = testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fFlow.get()), false);
  // Every output removed by hand: a layout with no outputs at all is a sound one.
  const size_t sockets = xml.find("<OutputSockets xsi:type=\"TQZConditionOutputSocketItems\"");
  ASSERT_NE(sockets, std::string::npos);
  // The position of the outputs element stays valid across both passes, because each erased item
  // lies behind it.
  for (const char* name : {"Big - T1", "Otherwise - T1"}) {
    const size_t caption = xml.find("DisplayName=\"" + std::string(name) + "\"", sockets);
    ASSERT_NE(caption, std::string::npos) << name;
    const size_t begin = xml.rfind("<Item", caption);
    const size_t end = xml.find("</Item>", caption) + std::string("</Item>").size();
    xml.erase(begin, end - begin);
  }
  Owned<TQZModelWorkFlow> copy = LoadCopy(fOwnerScope.get(), xml, false, fTable.get());
  TQZModelNode* node = NodeOf(copy.get(), "Cond");
  TQZConditionComponent* loaded = ConditionOf(node);
  ASSERT_TRUE(loaded);
  // No outputs divide evenly into any number of groups, so this layout passes the check that a
  // single output for two groups fails. The load leaves it alone instead of laying it out again.
  EXPECT_EQ(loaded->Outputs()->GetCount(), 0);
  EXPECT_EQ(node->ModelOutputPorts()->GetCount(), 0);
  // The condition itself is intact. Only its outputs are gone, which is why the Apply that follows
  // can build them from the branch and the input.
  EXPECT_EQ(loaded->Condition().BranchCount(), 1);
  // The next Apply lays the outputs out.
  loaded->Apply();
  EXPECT_EQ(OutputNames(loaded), (std::vector<std::string>{"Big - T1", "Otherwise - T1"}));
}

// The module's stored form through a ZIP package part.
std::string ThroughZip(const std::string& bytes) {
  // Returns the bytes as they are read back from the package part, so the caller can compare them
  // with what it put in.
  return testing::ThroughZipPart("Unit_0\\Unit.xml", bytes);
}

TEST_F(ConditionNodes, AModuleThroughAPackagePartTakesTheSameBranchesPerData) {
  // The unit is a module that owns its workflow. BuildRouting puts its nodes there, so fCond and
  // the other node pointers belong to the unit in this test.
  Owned<TQZModelUnit> unit = NewOwned<TQZModelUnit>();
  InitializeChildScope(fOwnerScope->AsScope(), unit->GetScope()->AsScope());
  BuildRouting(unit->WorkFlow());
  for (const testing::TStoredForm& form : testing::kStoredForms) {
    SCOPED_TRACE(form.Name);
    const std::string stored =
        testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(unit.get()), form.Binary);
    const std::string read = ThroughZip(stored);
    // The package part must return the stored bytes unchanged. If this fails, what follows would
    // test damaged input, hence the fatal check.
    ASSERT_EQ(read, stored);
    Owned<TQZModelUnit> loaded = NewOwned<TQZModelUnit>();
    InitializeChildScope(fOwnerScope->AsScope(), loaded->GetScope()->AsScope());
    // A node that fails to load is reported as a queued message while the load goes on. An empty
    // list is therefore the evidence that nothing failed. Finish is called inside the capture, so
    // messages from that stage count too.
    EXPECT_EQ(testing::QueuedMessages([&] {
                TQZLoadConfigFrame load;
                testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(loaded.get()),
                                         TQZModelUnit::PublishedSchemeType().get(), read,
                                         form.Binary);
                load.Finish();
              }),
              std::vector<std::string>{});
    EXPECT_EQ(testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(loaded.get()), form.Binary),
              stored);
    TQZModelWorkFlow* flow = loaded->WorkFlow();
    // Source, Cond, SumBig and SumOther.
    ASSERT_EQ(flow->ModelNodes()->GetCount(), 4);
    NodeOf(flow, "Source")
        ->GetComponent()
        ->get_OutputSockets()
        ->SocketItemAt(0)
        ->get_Socket()
        .As<IQZModelComponentSocketCouplerSlot>()
        ->set_Input(static_cast<IQZDataSource*>(fTable.get()));
    TQZConditionComponent* c = ConditionOf(NodeOf(flow, "Cond"));
    ASSERT_TRUE(c);
    // Each data set in turn: its branch, its consumer.
    struct Case {
      std::vector<int64_t> Rows;
      std::vector<bool> Flags;
      const char* Consumer;
      int64_t Sum;
    };
    // The sums are 6, 4 and 10 against the limit of 5, so the branch changes with every case and
    // back again. The records need no clearing, since each case checks a sum that differs from the
    // one stored before it.
    for (const Case& k :
         {Case{{1, 2, 3}, {true, false}, "SumBig", 6}, Case{{2, 2}, {false, true}, "SumOther", 4},
          Case{{10}, {true, false}, "SumBig", 10}}) {
      Ref<IQZWorkItem> off =
          flow->DeactivateNode(static_cast<IQZModelNode*>(NodeOf(flow, "Source")), namSynchronous);
      // In the first case the source has not been active yet. A null work item is then as good as
      // a finished one.
      if (off) off->WaitForAndRaise(kWaitInfinite);
      SetRows(k.Rows);
      flow->ActivateAll(pmExecute, namSynchronous);
      EXPECT_EQ(ActiveFlags(c), k.Flags);
      EXPECT_EQ(NodeOf(flow, k.Consumer)->Status(), mnsActive) << k.Consumer;
      EXPECT_EQ(SumOf(k.Consumer), k.Sum);
    }
  }
}

TEST_F(ConditionNodes, ADefaultBranchCountsTheRowsOfTheFirstTableInputUntilThatInputGoes) {
  BuildRouting();
  TQZConditionComponent* c = ConditionOf(fCond);
  TQZConditionBranch* rows = c->Condition().AddDefaultBranch();
  // The default name carries the position of the new branch: it is the second one, after "Big".
  EXPECT_EQ(rows->DisplayName(), "Branch2");
  ASSERT_EQ(rows->ItemCount(), 1);
  TQZConditionItem* item = rows->Item(0);
  EXPECT_EQ(item->FieldLink()->StoredName(), "*");
  EXPECT_EQ(item->FieldLink()->get_SocketGuid(), c->Inputs()->ConditionItemAt(0)->Guid());
  EXPECT_EQ(item->AggregationType(), atCount);
  // The relation is left as the default branch sets it. The run below takes the branch with two
  // rows and a compare value of 2, so that relation holds for equal values.
  item->SetCompareValue(Variant(int64_t{2}));
  c->Condition().MoveBranch(1, 0);  // the row count decides first
  // These rows satisfy both branches: there are two of them, and they sum to 15, which is above 5.
  // Just the first matching branch is marked, so the order set by MoveBranch decides.
  SetRows({7, 8});
  fFlow->ActivateAll(pmExecute, namSynchronous);
  EXPECT_EQ(ActiveFlags(c), (std::vector<bool>{true, false, false}));  // two rows
  // The input removed: its items lose their fields.
  Deactivate(fSource);
  // Both the sum item and the count item read this input, so both are left without a field. That
  // is where the two identical messages at the end come from.
  c->Inputs()->Delete(0);
  c->Apply();
  EXPECT_FALSE(item->Field().Assigned());
  // The link forgets the port as well, so the item does not keep the GUID of an input that no
  // longer exists.
  EXPECT_EQ(item->FieldLink()->get_SocketGuid(), TGUID{});
  // Two branches and "Otherwise" remain, but there is no input left to pass on, so no outputs are
  // laid out.
  EXPECT_EQ(c->Outputs()->GetCount(), 0);
  std::vector<std::string> messages;
  try {
    c->Condition().Validate();
  } catch (const EQZAggregateException& e) {
    // Validation collects its errors and throws them together, so they are unpacked here to be
    // compared one by one. If nothing were thrown, the list would stay empty and the comparison
    // would fail.
    for (const ExceptionPtr& m : e.Items()) messages.push_back(m->Message());
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"No comparison field specified",
                                                "No comparison field specified"}));
}

// Two table inputs "A" and "B"; with allow set, "A" accepts an inactive input.
class TMergeVendor : public testing::TScriptedEngineVendor {
  // Two kinds that differ in one flag can be made from this class, so the effect of that flag is
  // seen on otherwise equal nodes in the same run.
  QZ_CLASS(TMergeVendor, testing::TScriptedEngineVendor)

 public:
  explicit TMergeVendor(bool allow)
      : TScriptedEngineVendor({{"A", "A", false, 1, -1, IQZInputDataSourceSocketDefVendor::IID},
                               {"B", "B", false, 1, -1, IQZInputDataSourceSocketDefVendor::IID}},
                              {}),
        fAllow(allow) {}

 protected:
  // Builds the same two inputs the constructor passes as port specifications, this time by hand,
  // so that the flag can be set on one definition. A change to the ports has to be made in both
  // places.
  void BuildSocketDefs(IQZModelInputSocketDefItemsBuilder* inputs,
                       IQZModelOutputSocketDefItemsBuilder*,
                       IQZModelComponentSocketCouplerDefItemsBuilder*) override {
    for (const char* name : {"A", "B"}) {
      Ref<IQZModelInputSocketDefItemBuilder> item = inputs->get_Add();
      item->set_Name(name);
      Ref<IQZModelInputSocketDefBuilder> def =
          NewInputDef({name, name, false, 1, -1, IQZInputDataSourceSocketDefVendor::IID});
      // Only "A" gets the flag. "B" still needs an active source even on the permissive kind.
      if (fAllow && std::string_view(name) == "A") def->set_AllowInactiveInput(true);
      item->set_SocketDef(def.get());
    }
  }

 private:
  bool fAllow;
};

TEST_F(ConditionNodes, ANodeThatAllowsAnInactiveInputRunsOnItsActiveOne) {
  BuildRouting();
  // Each vendor keeps its own script log, so the executions of "Merge" and "Blocked" can be
  // counted separately.
  auto allowing = Make<TMergeVendor>(true);
  auto strict = Make<TMergeVendor>(false);
  TQZModelNode* merge = AddNode(
      fFlow.get(), "Merge", Kind(static_cast<testing::IQZItemsTestEngineVendor*>(allowing.get())));
  TQZModelNode* blocked = AddNode(
      fFlow.get(), "Blocked", Kind(static_cast<testing::IQZItemsTestEngineVendor*>(strict.get())));
  for (TQZModelNode* node : {merge, blocked}) {
    Link(fFlow.get(), fCond, 0, node, 0);    // "Big - T1" into A
    Link(fFlow.get(), fSource, 0, node, 1);  // the table itself into B
  }
  SetRows({1, 1});  // "Otherwise": A is fed by an inactive output
  fFlow->ActivateAll(pmExecute, namSynchronous);
  EXPECT_EQ(ActiveFlags(ConditionOf(fCond)), (std::vector<bool>{false, true}));
  EXPECT_EQ(merge->Status(), mnsActive);
  // The status alone would not show that the engine ran, so the log is searched for its entry. It
  // must be there exactly once: a single run, with an inactive "A" and an active "B".
  EXPECT_EQ(std::count(allowing->Script.Log.begin(), allowing->Script.Log.end(), "Execute"), 1);
  EXPECT_NE(blocked->Status(), mnsActive);
  // The strict node has the same links and the same active "B". The missing flag on "A" alone
  // keeps its engine from being executed.
  EXPECT_EQ(std::count(strict->Script.Log.begin(), strict->Script.Log.end(), "Execute"), 0);
  EXPECT_NE(fBig->Status(), mnsActive);
}

// A node of a kind derived from the condition node, with one difference (its branch needs a sum
// above 100), runs beside its base in one module; a change of the base marks it and an update
// gives the new routing, which a round trip of the module keeps.
TEST_F(ConditionNodes, ADerivedConditionNodeRunsBesideItsBaseAndFollowsItsChanges) {
  // The factory is added to the owner's scope before the modules are made as children of it, and
  // stays there for the modules loaded further down.
  auto factory = Make<TQZDerivedModelComponentVendorFactory>();
  fOwnerScope->Add(static_cast<IQZDerivedModelComponentVendorFactory*>(factory.get()));
  Owned<TQZModelUnit> unit = NewOwned<TQZModelUnit>();
  InitializeChildScope(fOwnerScope->AsScope(), unit->GetScope()->AsScope());
  TQZModelWorkFlow* flow = unit->WorkFlow();
  BuildRouting(flow);
  // Puts a vendor into the module's own list that refers to the condition node. The derived node
  // is then created from that vendor like from any other kind.
  TQZModelComponentVendorItem* item = CreateReferringVendor(unit.get(), fCond, mvPublic, false);
  DerivedVendorOf(item)->set_Targets(3);  // execute and derived nodes
  TQZModelNode* derived = AddNode(flow, "Derived", item->Vendor().get());
  // Reaches the condition component inside a derived node. It gives null if the node is not
  // derived or if it derives from something other than a condition node.
  auto inner = [](TQZModelNode* node) {
    Ref<IQZModelComponent> c = node->GetComponent();
    auto* d = dynamic_cast<TQZDerivedModelComponent*>(c.get());
    return d ? dynamic_cast<TQZConditionComponent*>(d->InnerComponent().get()) : nullptr;
  };
  ASSERT_TRUE(inner(derived));
  // The compare value takes the type of the field the connected input shows.
  Link(flow, fSource, 0, derived, 0);
  inner(derived)->Condition().Branch(0)->Item(0)->SetCompareValue(Variant(int64_t{100}));
  auto* sum = static_cast<IQZCondSumTestEngineVendor*>(fSumVendor.get());
  TQZModelNode* derivedBig = AddNode(flow, "DerivedBig", Kind(sum));
  TQZModelNode* derivedOther = AddNode(flow, "DerivedOther", Kind(sum));
  Link(flow, derived, 0, derivedBig, 0);
  Link(flow, derived, 1, derivedOther, 0);
  // Clears the records, deactivates the source and runs the workflow again. It takes the workflow
  // as an argument so that the same steps serve the original module and the loaded ones.
  auto run = [&](TQZModelWorkFlow* in) {
    {
      std::lock_guard lock(fRuns.Lock);
      fRuns.Sums.clear();
      fRuns.Runs.clear();
    }
    Ref<IQZWorkItem> off =
        in->DeactivateNode(static_cast<IQZModelNode*>(NodeOf(in, "Source")), namSynchronous);
    if (off) off->WaitForAndRaise(kWaitInfinite);
    in->ActivateAll(pmExecute, namSynchronous);
  };
  run(flow);
  EXPECT_TRUE(derived->GetComponent().As<IQZCustomConditionComponent>());
  // Both nodes read the same table with the sum 6. The base compares it with 5 and takes "Big",
  // while the derived node compares it with its own 100 and takes "Otherwise".
  EXPECT_EQ(ActiveFlags(inner(derived)), (std::vector<bool>{false, true}));
  EXPECT_EQ(derived->Status(), mnsActive);
  EXPECT_EQ(SumOf("SumBig"), 6);
  EXPECT_EQ(SumOf("DerivedOther"), 6);
  EXPECT_EQ(RunsOf("DerivedBig"), 0);

  // The base takes the branch for small sums: the derived node keeps its own compare value.
  ConditionOf(fCond)->Condition().Branch(0)->Item(0)->SetRelationType(rtLess);
  // The change was made directly on the component's condition, so the node's change point is
  // notified by hand here. That notification is what lets the derived node learn of it.
  if (auto* point = dynamic_cast<TQZNotifyDelegateConnectionPoint*>(
          fCond->GetComponent()->get_OnChange().get()))
    point->Notify();
  // Being marked changes nothing yet. The derived node takes over the new relation in
  // UpdateConfiguration, which reports success and clears the mark.
  EXPECT_TRUE(derived->GetVendorModified());
  EXPECT_TRUE(derived->UpdateConfiguration());
  EXPECT_FALSE(derived->GetVendorModified());
  run(flow);
  // The relation is now "less". The base finds 6 < 5 false and takes "Otherwise". The derived node
  // has the new relation with its old value, finds 6 < 100 true and takes "Big", so both have
  // switched sides.
  EXPECT_EQ(SumOf("SumOther"), 6);
  EXPECT_EQ(SumOf("DerivedBig"), 6);
  EXPECT_EQ(RunsOf("DerivedOther"), 0);

  for (const testing::TStoredForm& form : testing::kStoredForms) {
    SCOPED_TRACE(form.Name);
    const std::string stored =
        testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(unit.get()), form.Binary);
    Owned<TQZModelUnit> loaded = NewOwned<TQZModelUnit>();
    InitializeChildScope(fOwnerScope->AsScope(), loaded->GetScope()->AsScope());
    EXPECT_EQ(testing::QueuedMessages([&] {
                TQZLoadConfigFrame load;
                testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(loaded.get()),
                                         TQZModelUnit::PublishedSchemeType().get(), stored,
                                         form.Binary);
                load.Finish();
              }),
              std::vector<std::string>{});
    TQZModelWorkFlow* copy = loaded->WorkFlow();
    TQZModelNode* again = NodeOf(copy, "Derived");
    ASSERT_TRUE(again && inner(again));
    // A derived node that was up to date when it was stored must not come back marked as behind
    // its base.
    EXPECT_FALSE(again->GetVendorModified());
    NodeOf(copy, "Source")
        ->GetComponent()
        ->get_OutputSockets()
        ->SocketItemAt(0)
        ->get_Socket()
        .As<IQZModelComponentSocketCouplerSlot>()
        ->set_Input(static_cast<IQZDataSource*>(fTable.get()));
    run(copy);
    EXPECT_EQ(SumOf("SumOther"), 6);
    EXPECT_EQ(SumOf("DerivedBig"), 6);
    EXPECT_EQ(RunsOf("DerivedOther"), 0);
  }
}

// An execute node of the condition node routes its own input as the condition node does: the
// nodes behind its inactive branch do not run.
TEST_F(ConditionNodes, AnExecuteNodeOfAConditionNodeRunsOnlyItsActiveBranch) {
  auto factory = Make<TQZDerivedModelComponentVendorFactory>();
  fOwnerScope->Add(static_cast<IQZDerivedModelComponentVendorFactory*>(factory.get()));
  Owned<TQZModelUnit> unit = NewOwned<TQZModelUnit>();
  InitializeChildScope(fOwnerScope->AsScope(), unit->GetScope()->AsScope());
  TQZModelWorkFlow* flow = unit->WorkFlow();
  BuildRouting(flow);  // the condition node's own input sums to 6: "Big"
  TQZModelComponentVendorItem* item = CreateReferringVendor(unit.get(), fCond, mvPublic, false);
  DerivedVendorOf(item)->set_Targets(1);  // execute nodes
  // A second table, so that the execute node gets data different from the condition node's: 1 + 2
  // = 3, against 6 in the fixture's table.
  Owned<testing::TFixedInputTable> small = NewOwned<testing::TFixedInputTable>();
  small->AddDef(dtInteger, "a");
  for (int64_t v : {1, 2}) small->Rows.push_back({Variant(v)});
  // The table is opened last, after its column is defined, its rows are filled and its
  // configuration is refreshed.
  small->UpdateConfigState(false);
  small->Open();
  TQZModelNode* other = AddNode(
      flow, "Other", Kind(static_cast<testing::IQZItemsTestEngineVendor*>(fSourceVendor.get())));
  other->GetComponent()
      ->get_OutputSockets()
      ->SocketItemAt(0)
      ->get_Socket()
      .As<IQZModelComponentSocketCouplerSlot>()
      ->set_Input(static_cast<IQZDataSource*>(small.get()));
  TQZModelNode* exec = AddNode(flow, "Exec", RegisteredKind(IQZExecNodeComponentVendor::IID).get());
  // The execute node gets its ports from the vendor it refers to. The links below therefore have
  // to wait until this is set, and the check for two outputs guards them.
  exec->GetComponent().As<IQZExecNodeComponent>()->set_ReferencedVendor(item->Vendor().get());
  ASSERT_EQ(exec->ModelOutputPorts()->GetCount(), 2);
  Link(flow, other, 0, exec, 0);
  auto* sum = static_cast<IQZCondSumTestEngineVendor*>(fSumVendor.get());
  TQZModelNode* execBig = AddNode(flow, "ExecBig", Kind(sum));
  TQZModelNode* execOther = AddNode(flow, "ExecOther", Kind(sum));
  Link(flow, exec, 0, execBig, 0);
  Link(flow, exec, 1, execOther, 0);

  // The execute node answers the condition interface itself. It is not a condition component by
  // class, but it can be recognised as a branching node.
  EXPECT_TRUE(exec->GetComponent().As<IQZCustomConditionComponent>());
  flow->ActivateAll(pmExecute, namSynchronous);
  EXPECT_EQ(exec->Status(), mnsActive);
  EXPECT_EQ(SumOf("SumBig"), 6);
  EXPECT_EQ(RunsOf("SumOther"), 0);
  // 3 is not above 5, so the same condition that sent the original's 6 to "Big" sends this input
  // to "Otherwise" within the same run.
  EXPECT_EQ(SumOf("ExecOther"), 3) << "the execute node's own input is small";
  EXPECT_EQ(RunsOf("ExecBig"), 0) << "behind the execute node's inactive branch";
  EXPECT_NE(execBig->Status(), mnsActive);
}

// An execute node over a node derived from the condition node (a source of two levels) routes
// as the condition kind does, and answers the kind's interfaces with the condition component at
// the end of the chain; what the derived level answers of its own (the reference to it, the
// object behind it) is never handed out for the execute node.
TEST_F(ConditionNodes, AnExecuteNodeOverADerivedConditionNodeAnswersOnlyTheKindsInterfaces) {
  auto factory = Make<TQZDerivedModelComponentVendorFactory>();
  fOwnerScope->Add(static_cast<IQZDerivedModelComponentVendorFactory*>(factory.get()));
  Owned<TQZModelUnit> unit = NewOwned<TQZModelUnit>();
  InitializeChildScope(fOwnerScope->AsScope(), unit->GetScope()->AsScope());
  TQZModelWorkFlow* flow = unit->WorkFlow();
  BuildRouting(flow);  // the condition node's own input sums to 6: "Big"
  TQZModelComponentVendorItem* item = CreateReferringVendor(unit.get(), fCond, mvPublic, false);
  // Both uses are allowed here because the vendor serves as the base of a derived node, whereas
  // the second vendor below is needed for an execute node only.
  DerivedVendorOf(item)->set_Targets(3);  // execute and derived nodes
  TQZModelNode* derived = AddNode(flow, "Derived", item->Vendor().get());
  Link(flow, fSource, 0, derived, 0);
  // Refers to the derived node and not to the condition node itself. This is what makes the chain
  // two levels deep.
  TQZModelComponentVendorItem* second = CreateReferringVendor(unit.get(), derived, mvPublic, false);
  ASSERT_TRUE(second);
  DerivedVendorOf(second)->set_Targets(1);  // execute nodes
  TQZModelNode* exec = AddNode(flow, "Exec", RegisteredKind(IQZExecNodeComponentVendor::IID).get());
  exec->GetComponent().As<IQZExecNodeComponent>()->set_ReferencedVendor(second->Vendor().get());
  // The three casts walk the chain from the outside in: the execute node's component, the derived
  // level inside it, and the condition component at the end. The checks below compare interface
  // answers with these exact objects.
  auto* object = dynamic_cast<TQZExecNodeComponent*>(exec->GetComponent().get());
  ASSERT_TRUE(object);
  auto* level = dynamic_cast<TQZDerivedModelComponent*>(object->Internal().get());
  ASSERT_TRUE(level) << "the internal component is a derived level";
  auto* kind = dynamic_cast<TQZConditionComponent*>(level->InnerComponent().get());
  ASSERT_TRUE(kind);
  ASSERT_EQ(exec->ModelOutputPorts()->GetCount(), 2);
  Link(flow, fSource, 0, exec, 0);
  auto* sum = static_cast<IQZCondSumTestEngineVendor*>(fSumVendor.get());
  TQZModelNode* execBig = AddNode(flow, "ExecBig", Kind(sum));
  TQZModelNode* execOther = AddNode(flow, "ExecOther", Kind(sum));
  Link(flow, exec, 0, execBig, 0);
  Link(flow, exec, 1, execOther, 0);

  // The object behind each answer.
  auto objectOf = [&](const TGUID& iid) -> TQZObject* {
    Ref<IUnknown> answer;
    // An interface that is refused and one that is answered with null both count as no answer. The
    // pointer returned is meant for comparing identities and holds no reference.
    if (exec->GetComponent()->QueryInterface(iid, answer.put_void()) != S_OK || !answer)
      return nullptr;
    TQZObject* behind = nullptr;
    return TryGetInterfaceObject(answer.get(), behind) ? behind : nullptr;
  };
  // The interface specific to the kind comes from the innermost object, past the derived level in
  // between.
  EXPECT_EQ(objectOf(IQZCustomConditionComponent::IID), static_cast<TQZObject*>(kind));
  // These four are also answered by a derived component, so a careless pass-through would hand out
  // the inner level's. They have to lead to the execute node's own component.
  for (const TGUID& iid : {IQZModelComponent::IID, IQZDerivedModelComponent::IID,
                           IQZConfigPersistEx::IID, IQZModelComponentState::IID})
    EXPECT_EQ(objectOf(iid), static_cast<TQZObject*>(object)) << GuidToString(iid);
  // A reference to the derived level would let its holders reach the level instead of the node.
  Ref<IUnknown> reference;
  // Both outcomes are accepted: the interface is not answered at all, or it is answered with a
  // target other than the derived level.
  if (exec->GetComponent()->QueryInterface(IQZModelComponentReference::IID, reference.put_void()) ==
          S_OK &&
      reference) {
    Ref<IUnknown> target = reference.As<IQZModelComponentReference>()->get_Target();
    TQZObject* behind = nullptr;
    EXPECT_NE(TryGetInterfaceObject(target.get(), behind) ? behind : nullptr,
              static_cast<TQZObject*>(level));
  }

  flow->ActivateAll(pmExecute, namSynchronous);
  EXPECT_EQ(exec->Status(), mnsActive);
  // The execute node reads the shared source with the sum 6, and the condition two levels down
  // still compares it with 5.
  EXPECT_EQ(SumOf("ExecBig"), 6);
  EXPECT_EQ(RunsOf("ExecOther"), 0) << "behind the execute node's inactive branch";
  EXPECT_NE(execOther->Status(), mnsActive);
}

// The engine is coupled to every table and variables input: the columns and variables the
// condition reads are active in the inputs' settings, all others unspecified; the editor's
// statistics request makes and computes the statistics of one column, only inside an edit.
TEST_F(ConditionNodes, TheEngineGovernsTheSettingsOfTheColumnsAndVariablesItReads) {
  // The table gets its second column before the workflow is built, so that the condition's input
  // shows both "a" and "b" from the beginning. It is closed for the change and reopened
  // afterwards.
  fTable->Close();
  fTable->AddDef(dtInteger, "b");
  fTable->Rows = {{Variant(int64_t{1}), Variant(int64_t{4})}};
  fTable->UpdateConfigState(false);
  fTable->Open();
  BuildRouting();
  TQZConditionComponent* c = ConditionOf(fCond);
  TQZModelGenericInputSocketItem* v = c->Inputs()->AddGenericInputItem();
  v->SetItemName("V");
  v->SetDisplayName("V");
  v->SetSocketDefVendor(InputKind(IQZTuneVariablesSocketDefVendor::IID).get());
  c->Apply();

  // One engine-to-port coupler per input, in input order; a second Apply keeps them.
  Ref<IQZModelElementCouplerItems> couplers = c->get_Couplers();
  ASSERT_EQ(couplers->get_Count(), 2);
  std::vector<Ref<IQZModelElementCoupler>> made;
  for (int32_t k = 0; k < 2; ++k) {
    Ref<IQZModelElementCoupler> coupler = couplers->ElementCouplerItemAt(k)->get_Coupler();
    // A coupler runs from the engine to the input port. Through it the condition acts as the one
    // that governs the settings of the connected table or variables.
    EXPECT_TRUE(SameInstance(coupler->get_Source().get(), c->get_Engine().get())) << k;
    EXPECT_TRUE(
        SameInstance(coupler->get_Dest().get(), c->Inputs()->ConditionItemAt(k)->GetSocket().get()))
        << k;
    // The references keep the first couplers alive, so that equal addresses after the second Apply
    // really mean the same objects.
    made.push_back(coupler);
  }
  c->Apply();
  ASSERT_EQ(couplers->get_Count(), 2);
  for (int32_t k = 0; k < 2; ++k)
    EXPECT_EQ(couplers->ElementCouplerItemAt(k)->get_Coupler().get(), made[size_t(k)].get());

  Ref<IQZTuneDataSourceSocket> table =
      c->Inputs()->ConditionItemAt(0)->GetSocket().As<IQZTuneDataSourceSocket>();
  ASSERT_TRUE(table);
  TQZObject* object = nullptr;
  ASSERT_TRUE(TryGetInterfaceObject(table->get_TuneDataSource().get(), object));
  auto* tuned = dynamic_cast<TQZTuneDataSource*>(object);
  ASSERT_TRUE(tuned);
  IQZTuneColumnDefsVendor* columns = tuned->ColumnDefsVendor();
  ASSERT_TRUE(columns);
  // The vendor that decides on the column settings of the input's table is the condition engine's
  // own kind, installed there by the coupler.
  EXPECT_TRUE(dynamic_cast<TQZConditionColumnDefsEngineVendor*>(InterfaceToObject(columns)));
  Ref<IQZColumnInfos> defs = tuned->get_ColumnDefs();
  auto usage = [&](const char* name) {
    Ref<IQZColumnInfo> def = defs->FindColumnInfo(name);
    // A column that is not found gives a usage type that none of the checks expects, so a missing
    // column fails the test instead of passing as unspecified.
    return def ? def->get_UsageType() : utItem;
  };
  EXPECT_EQ(usage("a"), utActive);
  EXPECT_EQ(usage("b"), utUnspecified);

  // A variable of the variables input, read by a second item.
  Ref<IQZTuneVariablesSocket> vars =
      c->Inputs()->ConditionItemAt(1)->GetSocket().As<IQZTuneVariablesSocket>();
  ASSERT_TRUE(vars);
  ASSERT_TRUE(TryGetInterfaceObject(vars->get_Variables().get(), object));
  auto* variables = dynamic_cast<TQZTuneVariables*>(object);
  ASSERT_TRUE(variables);
  // The variables are added within an edit and take effect with Post.
  variables->Edit();
  variables->Items()->AddVariable()->SetName("Limit");
  variables->Items()->AddVariable()->SetName("Other");
  variables->Post();
  Ref<IQZVariableInfos> infos = SocketVariableInfos(c->get_InputSockets()->SocketItemAt(1).get());
  ASSERT_TRUE(infos);
  TQZConditionItem* limit = c->Condition().Branch(0)->AddItem();
  // A variable is linked the same way as a column, by the GUID of its port and its name. The kind
  // of the port decides that the field is a variable.
  limit->SetLinkedField(v->Guid(), "Limit");
  ASSERT_TRUE(limit->Field().IsVariable());
  EXPECT_EQ(infos->FindVariableInfo("Limit")->get_UsageType(), utActive);
  EXPECT_EQ(infos->FindVariableInfo("Other")->get_UsageType(), utUnspecified);

  // The table item moves to "b".
  c->Condition().Branch(0)->Item(0)->SetLinkedField(c->Inputs()->ConditionItemAt(0)->Guid(), "b");
  // Nothing else in the condition reads "a", so it goes back to unspecified as soon as the link
  // moves. No Apply is needed for that.
  EXPECT_EQ(usage("a"), utUnspecified);
  EXPECT_EQ(usage("b"), utActive);

  // Statistics of the requested column only, only inside an edit of the engine.
  Ref<IQZTuneColumnDef> a = defs->FindColumnInfo("a").As<IQZTuneColumnDef>();
  Ref<IQZTuneColumnDef> b = defs->FindColumnInfo("b").As<IQZTuneColumnDef>();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(columns->get_NullAsValue());
  EXPECT_EQ(columns->get_StatContainerOptions(), TQZStatContainerOptions{});
  EXPECT_FALSE(columns->GetComputeStatistics(b.get(), 0));
  Ref<IQZConditionComponentEngine> engine = c->get_Engine().As<IQZConditionComponentEngine>();
  Ref<IQZOperationBrackets> brackets = engine->GetOperationBrackets();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  // An open edit alone is not enough: until a column name has been requested, no statistics are
  // created or computed.
  EXPECT_EQ(columns->get_StatContainerOptions(), TQZStatContainerOptions{});
  engine->set_StatRequestColName("b");
  EXPECT_EQ(columns->get_StatContainerOptions(),
            (TQZStatContainerOptions{scoAutoCreate, scoAutoCompute}));
  EXPECT_TRUE(columns->GetComputeStatistics(b.get(), 0));
  EXPECT_FALSE(columns->GetComputeStatistics(a.get(), 0));
  brackets->EndOperation(cookie);
  // Ending the edit switches the statistics off by itself, and the caller does not have to clear
  // the requested name.
  EXPECT_EQ(columns->get_StatContainerOptions(), TQZStatContainerOptions{});
  EXPECT_FALSE(columns->GetComputeStatistics(b.get(), 0));

  // An input that goes takes its coupler along; the variable is no longer read.
  c->Inputs()->Delete(1);
  c->Apply();
  EXPECT_EQ(couplers->get_Count(), 1);
  // The remaining coupler is still the first one made, so removing the variables input did not
  // rebuild the table's.
  EXPECT_EQ(couplers->ElementCouplerItemAt(0)->get_Coupler().get(), made[0].get());
}

// Each table input has a pseudo column "*" standing for its rows: the condition's face hands it
// out, a field link set to it counts the rows, and a stored item comes back linked to the
// fresh pseudo column of its table.
TEST_F(ConditionNodes, ThePseudoColumnOfATableInputCountsItsRowsAndComesBackAfterALoad) {
  BuildRouting();
  TQZConditionComponent* c = ConditionOf(fCond);
  TQZModelGenericInputSocketItem* t2 = c->Inputs()->AddGenericInputItem();
  t2->SetItemName("T2");
  t2->SetDisplayName("T2");
  t2->SetSocketDefVendor(InputKind(IQZInputDataSourceSocketDefVendor::IID).get());
  c->Apply();
  Ref<IQZCondition> face = c->Engine()->get_Condition();
  // Gives the data source inside an input port, which is the key the condition's face looks pseudo
  // columns up by. It differs from fTable, which merely feeds the source node.
  auto tableOf = [](TQZConditionComponent* component, int32_t k) {
    return component->Inputs()
        ->ConditionItemAt(k)
        ->GetSocket()
        .As<IQZTuneDataSourceSocket>()
        ->get_TuneDataSource();
  };
  Ref<IQZColumnInfo> rows1 = face->GetAggregateCountColumn(tableOf(c, 0).get());
  Ref<IQZColumnInfo> rows2 = face->GetAggregateCountColumn(tableOf(c, 1).get());
  ASSERT_TRUE(rows1 && rows2);
  EXPECT_NE(rows1.get(), rows2.get());
  EXPECT_EQ(rows1->get_Name(), "*");
  EXPECT_EQ(rows1->get_DisplayName(), "*");
  // The pseudo column has no data type of its own, yet it belongs to the same column infos as the
  // real columns of its table.
  EXPECT_EQ(rows1->get_DataType(), dtNone);
  EXPECT_TRUE(SameInstance(rows1->GetColumnInfos().get(), tableOf(c, 0)->get_ColumnDefs().get()));
  // Kept while the table stays.
  c->Apply();
  EXPECT_EQ(face->GetAggregateCountColumn(tableOf(c, 0).get()).get(), rows1.get());
  // A table the condition does not read.
  EXPECT_EQ(
      ErrorOf([&] { face->GetAggregateCountColumn(static_cast<IQZDataSource*>(fTable.get())); }),
      "No row count aggregation column found for the specified data set");

  // Linked through the item's field link: the rows of T2 are counted.
  Ref<IQZConditionItem> count =
      face->get_Conditions()->ConditionBranchItemAt(0)->get_Conditions()->AddConditionItem();
  // Setting the column is enough: the link takes its port GUID and name from it, and the item's
  // aggregation becomes the count, the one aggregation valid for this field.
  count->get_FieldLink()->set_Column(rows2.get());
  EXPECT_EQ(count->get_FieldLink()->get_SocketGuid(), t2->Guid());
  EXPECT_EQ(count->get_FieldLink()->get_Name(), "*");
  EXPECT_TRUE(count->get_FieldLink()->get_IsColumnLink());
  EXPECT_EQ(count->get_DataType(), dtNone);
  EXPECT_EQ(count->get_AggregationType(), atCount);
  EXPECT_EQ(count->GetValidAggregations(), TQZAggregationTypes{atCount});
  // A default branch counts the rows of the first table input through its pseudo column.
  TQZConditionBranch* byRows = c->Condition().AddDefaultBranch();
  // T1 comes first among the inputs, so the default branch uses its pseudo column and not that of
  // T2, which the item above counts.
  EXPECT_TRUE(SameInstance(byRows->Item(0)->FieldLink()->get_Column().get(), rows1.get()));

  // A row count named on a variables input is no field.
  TQZModelGenericInputSocketItem* v = c->Inputs()->AddGenericInputItem();
  v->SetItemName("V");
  v->SetSocketDefVendor(InputKind(IQZTuneVariablesSocketDefVendor::IID).get());
  c->Apply();
  TQZConditionItem* misplaced = c->Condition().Branch(0)->AddItem();
  // The third item of the first branch, after the sum and the count of T2. It is stored with this
  // name, and the copy below must come back with neither a field nor a port for it.
  misplaced->SetLinkedField(v->Guid(), "*");

  const std::string bytes =
      testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fFlow.get()), false);
  Owned<TQZModelWorkFlow> copy = LoadCopy(fOwnerScope.get(), bytes, false, fTable.get());
  TQZConditionComponent* loaded = ConditionOf(NodeOf(copy.get(), "Cond"));
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->Condition().Branch(0)->Item(2)->Field().Assigned());
  EXPECT_EQ(loaded->Condition().Branch(0)->Item(2)->FieldLink()->get_SocketGuid(), TGUID{});
  Ref<IQZCondition> loadedFace = loaded->Engine()->get_Condition();
  TQZConditionItem* again = loaded->Condition().Branch(0)->Item(1);
  // Compared with the pseudo column of the loaded table, not with the one linked before saving.
  // The name and the port GUID are what is stored, and they are resolved again in the copy.
  EXPECT_TRUE(SameInstance(again->FieldLink()->get_Column().get(),
                           loadedFace->GetAggregateCountColumn(tableOf(loaded, 1).get()).get()));
  EXPECT_TRUE(SameInstance(loaded->Condition().Branch(1)->Item(0)->FieldLink()->get_Column().get(),
                           loadedFace->GetAggregateCountColumn(tableOf(loaded, 0).get()).get()));
  EXPECT_TRUE(again->Field().BelongsToTable(tableOf(loaded, 1)->get_ColumnDefs().get()));
}

// The kind lets no output port of its nodes (nor of their engines) be edited by hand, and the
// engine converts and compares with the locale settings of its surroundings.
TEST_F(ConditionNodes, OutputsAreNotEditedByHandAndTheLocaleComesFromTheSurroundings) {
  // The settings go into the owner's scope before the workflow is built, because the condition
  // engine takes them from its surroundings.
  Ref<testing::TCopyingLocale> locale = Make<testing::TCopyingLocale>();
  locale->Settings.FormatSettings.DecimalSeparator = ',';
  fOwnerScope->Add(static_cast<IQZLocaleSettings*>(locale.get()));
  BuildRouting();
  TQZConditionComponent* c = ConditionOf(fCond);
  Ref<IQZModelComponentSocketsMetadata> metadata =
      RegisteredKind(IQZConditionComponentVendor::IID).As<IQZModelComponentSocketsMetadata>();
  ASSERT_TRUE(metadata);
  EXPECT_FALSE(
      metadata->AllowEditOutputSocket(c->Outputs()->ConditionItemAt(0)->GetOutputSocket().get()));
  // Answered with no for a null port as well, so the refusal does not depend on which port is
  // asked about.
  EXPECT_FALSE(metadata->AllowEditEngineOutputPort(nullptr));

  TQZConditionItem* item = c->Condition().Branch(0)->Item(0);
  // Changed before the value is set, since an average is compared as a floating-point number. The
  // text "2,5" can then be converted, with the comma as the decimal separator, to 2.5.
  item->SetAggregationType(atAvg);
  item->SetCompareValue(Variant(std::string("2,5")));
  EXPECT_TRUE(VarSameValue(item->CompareValue(), Variant(2.5)));
  // The average is 3, above 2.5, so "Big" is taken. The run thus uses the converted number and not
  // the text.
  SetRows({3, 3});
  fFlow->ActivateAll(pmExecute, namSynchronous);
  EXPECT_EQ(ActiveFlags(c), (std::vector<bool>{true, false}));
  // The scope belongs to the fixture and is taken down after this test, so the settings made here
  // are removed again first.
  fOwnerScope->Remove(static_cast<IQZLocaleSettings*>(locale.get()));
}

// The field links resolve lazily, and the editor reads them on its own thread while runs read
// them on theirs: every read sees a whole value, and the runs take the right branches.
TEST_F(ConditionNodes, FieldLinksAreReadFromAnotherThreadDuringRuns) {
  BuildRouting();
  TQZConditionComponent* c = ConditionOf(fCond);
  TQZSocketFieldInfoLink* link = c->Condition().Branch(0)->Item(0)->FieldLink();
  const TGUID port = c->Inputs()->ConditionItemAt(0)->Guid();
  std::atomic<bool> stop{false};
  // The reader thread counts mismatches instead of asserting, and the test thread checks the total
  // after the join.
  std::atomic<int> wrong{0};
  std::atomic<int64_t> reads{0};
  std::thread reader([&] {
    while (!stop.load(std::memory_order_acquire)) {
      Ref<IQZColumnInfo> column = link->get_Column();
      // A null column is not counted as wrong, since the link may be unresolved at that moment. A
      // column that is there must be the right one. The name and the port GUID must be right on
      // every read.
      if (column && column->get_Name() != "a") ++wrong;
      if (link->get_Name() != "a") ++wrong;
      if (link->get_SocketGuid() != port) ++wrong;
      // Counts complete passes over the three reads. It just shows progress and orders no other
      // memory access, so relaxed ordering is enough.
      reads.fetch_add(1, std::memory_order_relaxed);
    }
  });
  for (int run = 0; run < 12; ++run) {
    Deactivate(fSource);
    // Even runs sum to 6 and odd ones to 2, so the taken branch changes in every run and a stale
    // result cannot pass for a correct one.
    const bool big = run % 2 == 0;
    SetRows(big ? std::vector<int64_t>{1, 2, 3} : std::vector<int64_t>{1, 1});
    link->LoadStoredName("a");  // unresolved again: the next read, on either side, resolves it
    fFlow->ActivateAll(pmExecute, namSynchronous);
    EXPECT_EQ(ActiveFlags(c), (std::vector<bool>{big, !big})) << run;
  }
  // Two more passes, because one may already be under way at this point. The second of them is
  // sure to have begun after the last run ended. This also makes certain that the reader ran at
  // all.
  const int64_t seen = reads.load();
  while (reads.load() < seen + 2) std::this_thread::yield();
  stop = true;
  // The join comes before the mismatch counter is read, so the last pass is included, and before
  // the link and the counters the thread uses go away.
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A column the condition reads that is renamed is stored under its new name, and the stored
// node finds it again.
TEST_F(ConditionNodes, ARenamedColumnIsStoredUnderItsNewName) {
  BuildRouting();
  TQZConditionComponent* c = ConditionOf(fCond);
  TQZConditionItem* item = c->Condition().Branch(0)->Item(0);
  Ref<IQZColumnInfo> column = item->FieldLink()->get_Column();
  ASSERT_TRUE(column);
  // Renames the column itself and does not touch the item. The link takes its name from the
  // resolved column, so it answers the new one at once.
  column.As<IQZColumnDef>()->set_Name("amount");
  EXPECT_EQ(item->FieldLink()->get_Name(), "amount");
  const std::string bytes =
      testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fFlow.get()), false);
  // The search for the name starts at the first field element, so the renamed column in an earlier
  // part of the text does not satisfy the check.
  const size_t field = bytes.find("<Field");
  ASSERT_NE(field, std::string::npos);
  EXPECT_NE(bytes.find("Name=\"amount\"", field), std::string::npos) << bytes.substr(field, 200);
  Owned<TQZModelWorkFlow> copy = LoadCopy(fOwnerScope.get(), bytes, false, fTable.get());
  TQZConditionComponent* loaded = ConditionOf(NodeOf(copy.get(), "Cond"));
  ASSERT_TRUE(loaded);
  Ref<IQZColumnInfo> again = loaded->Condition().Branch(0)->Item(0)->FieldLink()->get_Column();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get_Name(), "amount");
  // The column found must be one of the copy's own table input. A link still leading to the
  // original's columns would have the right name as well.
  EXPECT_TRUE(SameInstance(again->GetColumnInfos().get(), loaded->Inputs()
                                                              ->ConditionItemAt(0)
                                                              ->GetSocket()
                                                              .As<IQZTuneDataSourceSocket>()
                                                              ->get_TuneDataSource()
                                                              ->get_ColumnDefs()
                                                              .get()));
}

// The component follows its input items at once: an added input gets its port and its outputs,
// a renamed one new captions, a deleted one takes its outputs along; a load does not re-lay.
TEST_F(ConditionNodes, TheOutputsFollowTheInputItemsWithoutAnApply) {
  // Apply is called once, inside AddCondition. From here on the test makes none, so each change of
  // the layout below comes from the edits alone.
  TQZModelNode* node = AddCondition("C", {"T1"});
  TQZConditionComponent* c = ConditionOf(node);
  c->Condition().AddBranch("A");
  TQZModelGenericInputSocketItem* t2 = c->Inputs()->AddGenericInputItem();
  t2->SetItemName("T2");
  t2->SetDisplayName("T2");
  t2->SetSocketDefVendor(InputKind(IQZInputDataSourceSocketDefVendor::IID).get());
  // The port is made as soon as the item has its kind. The outputs then grow from 2 groups × 1
  // input to 2 × 2 = 4.
  EXPECT_TRUE(t2->GetSocket());
  EXPECT_EQ(OutputNames(c),
            (std::vector<std::string>{"A - T1", "A - T2", "Otherwise - T1", "Otherwise - T2"}));
  EXPECT_EQ(node->ModelInputPorts()->GetCount(), 2);
  EXPECT_EQ(node->ModelOutputPorts()->GetCount(), 4);
  t2->SetDisplayName("Second");
  EXPECT_EQ(OutputNames(c)[1], "A - Second");
  // Deletes T1, the first input, so the remaining outputs are those of the input renamed to
  // "Second", one for each of the two groups.
  c->Inputs()->Delete(0);
  EXPECT_EQ(OutputNames(c), (std::vector<std::string>{"A - Second", "Otherwise - Second"}));
  EXPECT_EQ(node->ModelOutputPorts()->GetCount(), 2);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

TEST_F(ConditionNodes, AStoredCompareValueIsReadAsTheItemsCompareType) {
  // Values as other writers store them: without a type tag, or with another type than the
  // item compares with. The item's compare type follows from its field ("a", an integer
  // column) and aggregation.
  BuildRouting();
  const std::string xml =
      testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fFlow.get()), false);
  // The attributes exactly as the item is stored by BuildRouting. Each case replaces this piece of
  // text, so the check that follows makes sure it is there before its position is used.
  const std::string stored =
      "AggregationType=\"atSum\" RelationType=\"rtGreater\" "
      "CompareValue.VarType=\"vrtInt64\" CompareValue=\"5\"";
  ASSERT_NE(xml.find(stored), std::string::npos) << xml;
  // The attribute text that replaces the stored one, with the type and the value the loaded item
  // must then have.
  struct TCase {
    std::string Attributes;
    TVarType Type;
    Variant Value;
  };
  // The stored type tag does not decide. A sum of integers reads "5" tagged as a double as the
  // integer 5, an average reads "2" tagged as an integer as 2.0, and a count of nulls reads the
  // text "3" as the integer 3.
  const std::vector<TCase> cases = {
      {"AggregationType=\"atSum\" RelationType=\"rtGreater\" CompareValue.VarType=\"vrtDouble\" "
       "CompareValue=\"5\"",
       varInt64, Variant(int64_t{5})},
      {"AggregationType=\"atSum\" RelationType=\"rtGreater\" CompareValue.VarType=\"vrtString\" "
       "CompareValue=\"7\"",
       varInt64, Variant(int64_t{7})},
      {"AggregationType=\"atAvg\" RelationType=\"rtGreater\" CompareValue.VarType=\"vrtInt64\" "
       "CompareValue=\"2\"",
       varDouble, Variant(2.0)},
      {"AggregationType=\"atNullCount\" RelationType=\"rtLess\" CompareValue.VarType=\"vrtString\" "
       "CompareValue=\"3\"",
       varInt64, Variant(int64_t{3})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Attributes);
    std::string edited = xml;
    edited.replace(edited.find(stored), stored.size(), c.Attributes);
    Owned<TQZModelWorkFlow> copy = LoadCopy(fOwnerScope.get(), edited, false, fTable.get());
    TQZConditionComponent* loaded = ConditionOf(NodeOf(copy.get(), "Cond"));
    ASSERT_TRUE(loaded);
    const Variant& value = loaded->Condition().Branch(0)->Item(0)->CompareValue();
    // The mask leaves the base type of the variant. It is checked apart from the value, so that a
    // 5 held as a floating-point number would not pass for an integer.
    EXPECT_EQ(value.VarType() & varTypeMask, c.Type);
    EXPECT_TRUE(VarSameValue(value, c.Value));
  }
}

TEST_F(ConditionNodes, AStoredEngineWithoutItsConditionIsRefused) {
  BuildRouting();
  const std::string saved =
      testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fFlow.get()), false);
  // The condition, its list of branches and a branch's list of items: each is required.
  for (const std::string name : {"Condition", "ConditionBranchItems", "ConditionItems"}) {
    SCOPED_TRACE(name);
    std::string xml = saved;
    // The three names share a beginning, so a plain search for "<Condition" could also stop at
    // "<ConditionBranchItems". A hit counts only if a space or ">" follows the name. Otherwise the
    // search goes on behind it.
    size_t begin = xml.find("<" + name);
    while (begin != std::string::npos && xml[begin + 1 + name.size()] != ' ' &&
           xml[begin + 1 + name.size()] != '>')
      begin = xml.find("<" + name, begin + 1);
    ASSERT_NE(begin, std::string::npos) << xml;
    const std::string close = "</" + name + ">";
    const size_t end = xml.find(close, begin);
    ASSERT_NE(end, std::string::npos) << xml;
    // Removes the element from its opening tag through its closing tag, with everything inside it.
    xml.erase(begin, end + close.size() - begin);
    Owned<TQZModelWorkFlow> copy = NewOwned<TQZModelWorkFlow>();
    InitializeChildScope(fOwnerScope->AsScope(), copy->GetScope()->AsScope());
    std::string error;
    // Two captures are nested: the inner one takes an error thrown by the load, the outer one the
    // messages it reports. This tells a load that was broken off from one that went on past the
    // bad node.
    const std::vector<std::string> queued = testing::QueuedMessages([&] {
      error = ErrorOf([&] {
        testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy.get()),
                                 TQZModelWorkFlow::PublishedSchemeType().get(), xml, false);
      });
    });
    // The node's load fails (the workflow reports it and goes on) instead of giving an empty
    // condition or branch that would send every run to "Otherwise".
    EXPECT_EQ(error, testing::kNoError);
    // Fatal, because the next line reads the first message.
    ASSERT_FALSE(queued.empty());
    EXPECT_EQ(queued.front(), "\"Cond\" node component is malfunctioning");
  }
}

TEST_F(ConditionNodes, ASurroundingWithoutTheLocatorsRefusesToLayOutThePorts) {
  // The component in a scope of its own, holding only the locators a case gives it; the
  // error names the one that is missing.
  Ref<IQZModelComponentVendor> kind = RegisteredKind(IQZConditionComponentVendor::IID);
  const Ref<IUnknown> outside(ModelOutsideOutputSocketDefMappingLocator().get());
  const Ref<IUnknown> outputs(ModelOutputSocketMappingVendorsLocator().get());
  const Ref<IUnknown> inputs(ModelInputSocketMappingVendorsLocator().get());
  const Ref<IUnknown> constraints(ModelSocketConstraintMappingVendorsLocator().get());
  // The mapping before the coupler kinds, whose interface it inherits.
  const Ref<IUnknown> couplerMapping(ModelElementCouplerMappingVendorsLocator().get());
  const Ref<IUnknown> couplers(ModelElementCouplerVendorsLocator().get());
  struct TCase {
    // The locators this case puts into the otherwise empty scope, in the order they are added.
    std::vector<Ref<IUnknown>> Locators;
    bool WithInput;  // a table input: its port and its coupler need their kinds too
    // The interface whose GUID must appear in the error text.
    TGUID Missing;
  };
  // Each case has what the earlier steps ask for and lacks the next one, so the named locator
  // moves on from case to case. Without an input the output side is reached at once. With one, the
  // input port needs its mapping, and with that present its coupler needs the coupler definitions.
  const std::vector<TCase> cases = {
      {{}, false, IQZModelOutsideOutputSocketDefMappingVendorsLocator::IID},
      {{outside}, false, IQZModelOutputSocketMappingVendorsLocator::IID},
      {{outside, outputs}, true, IQZModelInputSocketMappingVendorsLocator::IID},
      {{inputs, outside, outputs, constraints, couplerMapping, couplers},
       true,
       IQZModelElementCouplerDefVendorsLocator::IID},
  };
  for (const TCase& c : cases) {
    // Both the expected GUID and the error text are brought to upper case, so the comparison does
    // not depend on how the message writes its hexadecimal digits.
    const std::string missing = UpperCaseText(GuidToString(c.Missing, {}));
    SCOPED_TRACE(missing);
    // Created without a parent, so that a locator left out here cannot be found in the fixture's
    // scopes.
    Owned<TQZInterfacesScope> scope(TQZInterfacesScope::Create(nullptr));
    for (const Ref<IUnknown>& locator : c.Locators) scope->Add(locator.get());
    Ref<IQZModelComponent> made = kind.As<IQZModelComponentFactory>()->CreateComponent();
    auto* component = dynamic_cast<TQZConditionComponent*>(made.get());
    InitializeChildScope(scope->AsScope(), component->GetScope()->AsScope());
    // The input is added inside the capture too. The component follows its input items at once, so
    // the error may already arise when the kind is set and not only at Apply.
    const std::string error = ErrorOf([&] {
      if (c.WithInput) {
        TQZModelGenericInputSocketItem* item = component->Inputs()->AddGenericInputItem();
        item->SetItemName("T1");
        item->SetSocketDefVendor(InputKind(IQZInputDataSourceSocketDefVendor::IID).get());
      }
      component->Apply();
    });
    EXPECT_NE(UpperCaseText(error).find(missing), std::string::npos) << error;
    // The component is disposed of while the scope it was attached to still exists. The scope is
    // local to the loop pass and goes away after this.
    DisposeObject(made.get(), false);
    made = nullptr;
  }
}

}  // namespace
}  // namespace qz
