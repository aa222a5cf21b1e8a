// Supernodes in a workflow: Source → S (InputNode → P → OutputNode) → Sum, where P adds
// "a1" = a + 1 and Sum adds up "a1"; the kinds; the mirrored port items of the inner nodes;
// the check of the supernode's ports; the inner locks against the outer node.
#include "model/control/supernode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "core/threads/progress_tracker.h"
#include "data/table/testing/test_tables.h"
#include "model/common_component_vendor.h"
#include "model/control/control_module.h"
#include "model/engines/dataset_engine.h"
#include "model/engines/testing/dataset_engine_fixtures.h"
#include "model/engines/testing/plus_one_engine.h"
#include "model/testing/engine_fixtures.h"
#include "model/workflow/model_node.h"
#include "model/workflow/node_activation.h"
#include "model/workflow/testing/workflow_fixtures.h"

namespace qz {

struct IQZSumTestEngineVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZSumTestEngineVendor, IQZModelComponentEngineVendor,
               "{5B0C7E21-9D34-4A8F-B1E6-2C47D9A03F18}", "QZ_Test")
};

namespace {

using testing::ErrorOf;

// What the summing engines share with the test.
struct TSumScript {
  std::atomic<int64_t> Sum{0};
  std::atomic<int> Runs{0};
  std::string Column = "a1";
  std::string FailWith;  // the run raises this when not empty
};
TSumScript* gSum = nullptr;

// Adds up one Integer column of its input.
class TSumEngine : public TQZDataSourceModelComponentEngine {
  QZ_CLASS(TSumEngine, TQZDataSourceModelComponentEngine)

 public:
  using TQZDataSourceModelComponentEngine::TQZDataSourceModelComponentEngine;

 protected:
  void ExecuteEngine(TQZDerivedProxyColumnInfoListReader*) override {
    if (!gSum->FailWith.empty()) CreateError(gSum->FailWith)->Raise();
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
    gSum->Sum = sum;
    ++gSum->Runs;
  }
};

class TSumVendor : public TQZDataSourceEngineVendorOf<IQZSumTestEngineVendor, TSumEngine> {
  QZ_CLASS(TSumVendor, TQZDataSourceModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZDataSourceModelComponentEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelBaseComponentVendor>();
  }
};

Ref<IQZModelComponentVendor> RegisteredKind(const TGUID& iid) {
  Ref<IQZModelComponentVendor> vendor;
  ModelComponentVendorsLocator()->GetObject(iid, vendor);
  return vendor;
}

class Supernodes : public testing::ComponentFixture {
 protected:
  void SetUp() override {
    RegisterModelControlModule();
    ComponentFixture::SetUp();
    gSum = &fSum;
    fVendors = Make<testing::TTestComponentVendors>();
    for (const TGUID& iid : {IQZModelGenericComponentVendor::IID, IQZModelInputComponentVendor::IID,
                             IQZModelOutputComponentVendor::IID})
      fVendors->Vendors[iid] = RegisteredKind(iid);
    TQZProgressTrackerOptions options;
    options.ManualNotifier = true;
    fTracker = New<TQZProgressTracker>(options);
    fOwnerScope = TQZInterfacesScope::Create(nullptr);
    fRoot->Place(fOwnerScope->AsScope());
    fOwnerScope->Add(static_cast<IQZModelComponentVendorsLocator*>(fVendors.get()));
    fOwnerScope->Add(static_cast<IQZProgressTracker*>(fTracker));
    fFlow = New<TQZModelWorkFlow>();
    InitializeChildScope(fOwnerScope->AsScope(), fFlow->GetScope()->AsScope());

    fTable = NewOwned<testing::TFixedInputTable>();
    fTable->AddDef(dtInteger, "a");
    for (int64_t v : {1, 2, 3}) fTable->Rows.push_back({Variant(v)});
    fTable->UpdateConfigState(false);
    fTable->Open();

    fSourceVendor = Make<testing::TScriptedEngineVendor>(
        std::vector<testing::TPortSpec>{},
        std::vector<testing::TPortSpec>{
            {"Table", "Table", false, 1, -1, IQZOutputDataSourceSocketDefVendor::IID}});
    fPlusVendor = Make<testing::TBenchPlusOneVendor>();
    fRoot->Place(fPlusVendor->Scope()->AsScope());
    fSumVendor = Make<TSumVendor>();
    fRoot->Place(fSumVendor->Scope()->AsScope());
  }
  void TearDown() override {
    fFlow->Free();
    fOwnerScope->Free();
    fTracker->Free();
    fKinds.clear();
    fVendors = nullptr;
    fTable.reset();
    fSourceVendor = nullptr;
    fPlusVendor = nullptr;
    fSumVendor = nullptr;
    gSum = nullptr;
    ComponentFixture::TearDown();
  }

  IQZModelComponentVendor* Kind(IQZModelComponentEngineVendor* engineVendor) {
    Ref<TQZModelCommonComponentVendor> vendor = Make<TQZModelCommonComponentVendor>(engineVendor);
    fKinds.push_back(vendor);
    return static_cast<IQZModelCommonComponentVendor*>(vendor.get());
  }
  static TQZModelNode* AddNode(TQZModelWorkFlow* flow, const std::string& name,
                               IQZModelComponentVendor* vendor) {
    TQZModelNode* node = flow->ModelNodes()->AddModelNode();
    node->SetName(name);
    node->Initialize(vendor);
    node->SetDisplayName(name);
    return node;
  }
  static void Link(TQZModelWorkFlow* flow, TQZModelNode* from, int32_t out, TQZModelNode* to,
                   int32_t in) {
    TQZWorkFlowLink* link = flow->LinksObject()->AddLink();
    link->SetSourcePort(from->ModelOutputPorts()->ModelPortAt(out));
    link->SetTargetPort(to->ModelInputPorts()->ModelPortAt(in));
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

  // Source → S (InputNode → P → OutputNode) → Sum.
  void BuildChain() {
    fSource = AddNode(fFlow, "Source",
                      Kind(static_cast<testing::IQZItemsTestEngineVendor*>(fSourceVendor.get())));
    Ref<IQZModelSocket> out =
        fSource->GetComponent()->get_OutputSockets()->SocketItemAt(0)->get_Socket();
    out.As<IQZModelComponentSocketCouplerSlot>()->set_Input(
        static_cast<IQZDataSource*>(fTable.get()));
    fSuper = AddNode(fFlow, "S", RegisteredKind(IQZModelGenericComponentVendor::IID).get());
    TQZModelGenericComponent* s = SupernodeOf(fSuper);
    ASSERT_TRUE(s);
    TQZModelGenericInputSocketItem* in = s->Inputs()->AddGenericInputItem();
    in->SetItemName("Data");
    in->SetSocketDefVendor(InputKind(IQZInputDataSourceSocketDefVendor::IID).get());
    TQZModelGenericOutputSocketItem* result = s->Outputs()->AddGenericOutputItem();
    result->SetItemName("Result");
    result->SetSocketDefVendor(OutputKind(IQZOutputDataSourceSocketDefVendor::IID).get());
    s->Apply();
    ASSERT_EQ(fSuper->ModelInputPorts()->GetCount(), 1);
    ASSERT_EQ(fSuper->ModelOutputPorts()->GetCount(), 1);

    TQZModelGenericWorkFlow* inner = s->InnerWorkFlow();
    fInner = inner;
    fP = AddNode(inner, "P", Kind(static_cast<IQZPlusOneBenchEngineVendor*>(fPlusVendor.get())));
    Link(inner, inner->InputNode(), 0, fP, 0);
    Link(inner, fP, 0, inner->OutputNode(), 0);

    fSumNode = AddNode(fFlow, "Sum", Kind(static_cast<IQZSumTestEngineVendor*>(fSumVendor.get())));
    Link(fFlow, fSource, 0, fSuper, 0);
    Link(fFlow, fSuper, 0, fSumNode, 0);
  }

  TSumScript fSum;
  Ref<testing::TTestComponentVendors> fVendors;
  std::vector<Ref<TQZModelCommonComponentVendor>> fKinds;
  TQZProgressTracker* fTracker = nullptr;
  TQZInterfacesScope* fOwnerScope = nullptr;
  TQZModelWorkFlow* fFlow = nullptr;
  Owned<testing::TFixedInputTable> fTable;
  Ref<testing::TScriptedEngineVendor> fSourceVendor;
  Ref<testing::TBenchPlusOneVendor> fPlusVendor;
  Ref<TSumVendor> fSumVendor;
  TQZModelNode* fSource = nullptr;
  TQZModelNode* fSuper = nullptr;
  TQZModelNode* fP = nullptr;
  TQZModelNode* fSumNode = nullptr;
  TQZModelGenericWorkFlow* fInner = nullptr;
};

TEST_F(Supernodes, TheKindsAnswerTheirIdentitiesGroupsAndMetadata) {
  Ref<IQZModelComponentVendor> super = RegisteredKind(IQZModelGenericComponentVendor::IID);
  Ref<IQZModelComponentVendor> input = RegisteredKind(IQZModelInputComponentVendor::IID);
  Ref<IQZModelComponentVendor> output = RegisteredKind(IQZModelOutputComponentVendor::IID);
  ASSERT_TRUE(super && input && output);
  EXPECT_EQ(IQZModelGenericComponentVendor::IID, Guid("{A38D1B44-CE57-4F4C-9357-2ADB8697D6F3}"));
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
  EXPECT_EQ(dynamic_cast<TQZModelInputComponent*>(inputNode->GetComponent().get())
                ->Items()
                ->GenericItemAt(0)
                ->Guid(),
            s->Inputs()->GenericItemAt(0)->Guid());
  EXPECT_EQ(dynamic_cast<TQZModelOutputComponent*>(outputNode->GetComponent().get())
                ->Items()
                ->GenericItemAt(0)
                ->Guid(),
            s->Outputs()->GenericItemAt(0)->Guid());

  fFlow->ActivateAll(pmExecute, namSynchronous);
  EXPECT_EQ(fSource->Status(), mnsActive);
  EXPECT_EQ(fSuper->Status(), mnsActive);
  EXPECT_EQ(fP->Status(), mnsActive);
  EXPECT_EQ(fSumNode->Status(), mnsActive);
  EXPECT_EQ(fSum.Sum.load(), 2 + 3 + 4);
  EXPECT_EQ(fSum.Runs.load(), 1);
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

}  // namespace
}  // namespace qz
