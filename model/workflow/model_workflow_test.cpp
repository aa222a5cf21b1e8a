#include "model/workflow/model_workflow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/load_config_context.h"
#include "core/threads/progress_tracker.h"
#include "model/common_component_vendor.h"
#include "model/testing/engine_fixtures.h"
#include "model/workflow/testing/workflow_fixtures.h"

namespace qz {
namespace {

using testing::QueuedMessages;
using testing::TScriptedEngineVendor;

const TGUID kComponentInputDefVendor = Guid("{AF635C0A-67B1-4432-951C-0FE18B267D8A}");
const TGUID kSourceKind = Guid("{0D3F6C2E-8B1A-4F4D-9E57-2B6A1C9D0E31}");
const TGUID kPassKind = Guid("{5B0C7D52-4E61-4C0B-9D0E-6C2A9B7E3F11}");
const TGUID kJoinKind = Guid("{9A4E2B17-3C5D-4E6F-8A9B-0C1D2E3F4A52}");

// Records what the workflow's events report, in order.
class TEventLog
    : public TQZImplements<TQZInterfacedObject, IQZModelNodeNotifyDelegate,
                           IQZSynchronizeItemsDelegate, IQZModelNodePortTypesNotifyDelegate,
                           IQZModelAnnotationChangeDelegate> {
  QZ_CLASS(TEventLog, TQZInterfacedObject)

 public:
  void Invoke(IQZModelNode* Node) override { Lines.push_back("node " + Node->get_DisplayName()); }
  void Invoke(TQZItemSyncTypes SyncTypes) override {
    Lines.push_back("sync " + std::to_string(SyncTypes.Bits()));
  }
  void Invoke(IQZModelNode* Node, TQZPortTypes PortTypes) override {
    Lines.push_back("sync node " + Node->get_DisplayName() + " " +
                    std::to_string(PortTypes.Bits()));
  }
  void Invoke(IQZModelAnnotation* Annotation, TQZItemSyncType SyncType) override {
    Lines.push_back("annotation " + Annotation->get_Text() + " " +
                    std::to_string(static_cast<int>(SyncType)));
  }
  std::vector<std::string> Lines;
};

// Answers the find-node point with a fixed node.
class TNodeFinder : public TQZImplements<TQZInterfacedObject, IQZFindModelNodeNotifyDelegate> {
  QZ_CLASS(TNodeFinder, TQZInterfacedObject)

 public:
  void Invoke(IQZModelNode* /*Node*/, Ref<IQZModelNode>& Found) override { Found = Answer; }
  Ref<IQZModelNode> Answer;
};

// A workflow as a module owns it: its scope is a child of the owner's, which provides the
// component-vendor locator and the progress tracker; loads run in a load context of their
// own that is finished afterwards.
class ModelWorkFlows : public testing::ComponentFixture {
 protected:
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
    fTracker = New<TQZProgressTracker>(options);
    fOwnerScope = TQZInterfacesScope::Create(nullptr);
    fRoot->Place(fOwnerScope->AsScope());
    fOwnerScope->Add(static_cast<IQZModelComponentVendorsLocator*>(fVendors.get()));
    fOwnerScope->Add(static_cast<IQZProgressTracker*>(fTracker));
    fFlow = NewFlow();
  }
  void TearDown() override {
    for (TQZWorkFlow* flow : fFlows) flow->Free();
    fFlows.clear();
    fOwnerScope->Free();
    fTracker->Free();
    fKinds.clear();
    fVendors = nullptr;
    ComponentFixture::TearDown();
  }
  void AddKind(const TGUID& kind, std::vector<testing::TPortSpec> inputs,
               std::vector<testing::TPortSpec> outputs) {
    Ref<TScriptedEngineVendor> engine = EngineVendor(std::move(inputs), std::move(outputs));
    auto vendor = Make<TQZModelCommonComponentVendor>(
        static_cast<testing::IQZItemsTestEngineVendor*>(engine.get()));
    fKinds.push_back(vendor);
    fVendors->Vendors[kind] =
        Ref<IQZModelComponentVendor>(static_cast<IQZModelCommonComponentVendor*>(vendor.get()));
  }
  TQZModelWorkFlow* NewFlow() {
    auto* flow = New<TQZModelWorkFlow>();
    InitializeChildScope(fOwnerScope->AsScope(), flow->GetScope()->AsScope());
    fFlows.push_back(flow);
    return flow;
  }
  TQZModelNode* AddNode(TQZModelWorkFlow* flow, std::string_view name, const TGUID& kind) {
    TQZModelNode* node = flow->ModelNodes()->AddModelNode();
    node->SetName(name);
    node->Initialize(fVendors->Vendors.at(kind).get());
    node->SetVendorGuid(kind);
    node->SetDisplayName(name);
    node->SetGlobalNodeID(node->Guid());
    return node;
  }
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
    note->SetParams(10, 20, 120, 40, 2, "check the join");
  }
  std::string Save(TQZWorkFlow* flow, bool binary) {
    return testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(flow), binary);
  }
  void LoadInto(TQZModelWorkFlow* flow, std::string_view bytes, bool binary) {
    TQZLoadConfigFrame load;
    testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(flow),
                             TQZModelWorkFlow::PublishedSchemeType().get(), bytes, binary);
    load.Finish();
  }
  TQZModelWorkFlow* Load(std::string_view bytes, bool binary) {
    TQZModelWorkFlow* flow = NewFlow();
    LoadInto(flow, bytes, binary);
    return flow;
  }
  static TQZModelNode* Node(TQZModelWorkFlow* flow, std::string_view name) {
    return static_cast<TQZModelNode*>(flow->FindNodeByName(name));
  }

  Ref<testing::TTestComponentVendors> fVendors;
  std::vector<Ref<TQZModelCommonComponentVendor>> fKinds;
  TQZProgressTracker* fTracker = nullptr;
  TQZInterfacesScope* fOwnerScope = nullptr;
  std::vector<TQZWorkFlow*> fFlows;
  TQZModelWorkFlow* fFlow = nullptr;
};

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
    EXPECT_EQ(downstream, (TQZWorkFlow::TNodeSet{b, c}));
    ASSERT_EQ(loaded->AnnotationsObject()->GetCount(), 1);
    EXPECT_EQ(loaded->AnnotationsObject()->AnnotationItem(0)->GetText(), "check the join");
    EXPECT_EQ(loaded->AnnotationsObject()->AnnotationItem(0)->GetStyleNum(), 2);
  }
}

TEST_F(ModelWorkFlows, ANodeOfAnUnknownKindKeepsItsPlaceAndItsStoredForm) {
  BuildDiamond(fFlow);
  Ref<IQZModelComponentVendor> join = fVendors->Vendors.at(kJoinKind);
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
  TQZWorkFlowNodes* NewNodes() override { return New<TQZModelNodes>(this); }
  TQZWorkFlowLinks* NewLinks() override { return New<TQZModelNodeLinks>(this); }
};

TEST_F(ModelWorkFlows, NodesAndLinksAreStoredUnderTheirOwnTypes) {
  BuildDiamond(fFlow);
  const std::string xml = Save(fFlow, false);
  EXPECT_NE(xml.find("<Nodes>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<Links>"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("xsi:type=\"TQZModelNodes\""), std::string::npos) << xml;
  EXPECT_EQ(xml.find("xsi:type=\"TQZModelNodeLinks\""), std::string::npos) << xml;
  // After the graph's keys.
  EXPECT_LT(xml.find("<Links>"), xml.find("<Annotations>")) << xml;
  EXPECT_NE(xml.find("check the join"), std::string::npos);

  // The plain graph declares its own collection types, so it has to name the model ones.
  auto* graph = New<TGraphOfModelNodes>();
  fFlows.push_back(graph);
  graph->NodesObject()->Add();
  const std::string plain = Save(graph, false);
  EXPECT_NE(plain.find("xsi:type=\"TQZModelNodes\""), std::string::npos) << plain;
}

TEST_F(ModelWorkFlows, AnEmptyWorkflowStillWritesItsAnnotations) {
  const std::string xml = Save(fFlow, false);
  EXPECT_NE(xml.find("Annotations"), std::string::npos) << xml;
  TQZModelWorkFlow* loaded = Load(xml, false);
  EXPECT_EQ(Save(loaded, false), xml);
}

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
  cookie = nullptr;
}

TEST_F(ModelWorkFlows, AnnotationsReportTheirAdditionAndDeletion) {
  auto log = Make<TEventLog>();
  Ref<IQZDelegateConnectionCookie> cookie = fFlow->get_OnChangeModelAnnotation()->Advise(
      static_cast<IQZModelAnnotationChangeDelegate*>(log.get()));
  Ref<IQZModelAnnotation> note = fFlow->get_Annotations()->AddAnnotation();
  note->set_Text("n1");
  EXPECT_EQ(fFlow->FindAnnotationByGuid(note->get_Guid()), note);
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
  EXPECT_EQ(fFlow->AnnotationsObject()->GetCount(), 0);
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
  Ref<IQZDelegateConnectionCookie> changed =
      fFlow->get_OnChangeModelNode()->Advise(static_cast<IQZModelNodeNotifyDelegate*>(log.get()));
  fFlow->NodeChanged(a);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(log->Lines, (std::vector<std::string>{"node A", "node A"}));
  EXPECT_EQ(fFlow->FindModelNodeByGuid(a->Guid()).get(), static_cast<IQZModelNode*>(a));
}

TEST_F(ModelWorkFlows, NodeChangesAndStatusChangesAreReported) {
  TQZModelNode* a = AddNode(fFlow, "A", kSourceKind);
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
  EXPECT_THROW(fFlow->ConfigLoaded(true), std::runtime_error);
  EXPECT_EQ(order, (std::vector<std::string>{"before", "after"}));
}

TEST_F(ModelWorkFlows, FindModelNodeAsksTheFindNodeSubscribersLast) {
  TQZModelNode* a = AddNode(fFlow, "A", kSourceKind);
  TQZModelWorkFlow* other = NewFlow();
  TQZModelNode* foreign = AddNode(other, "F", kSourceKind);
  EXPECT_EQ(fFlow->FindModelNode(static_cast<IQZModelNode*>(a)), a);
  EXPECT_EQ(fFlow->FindModelNode(static_cast<IQZModelNode*>(foreign)), nullptr);
  auto finder = Make<TNodeFinder>();
  finder->Answer = Ref<IQZModelNode>(static_cast<IQZModelNode*>(foreign));
  Ref<IQZDelegateConnectionCookie> cookie =
      fFlow->OnFindModelNode()->Advise(static_cast<IQZFindModelNodeNotifyDelegate*>(finder.get()));
  EXPECT_EQ(fFlow->FindModelNode(static_cast<IQZModelNode*>(foreign)), foreign);
  // A GUID that no node has goes to the owner's callback.
  fFlow->FindNodeCallback = [&](const TGUID& guid) -> TQZWorkFlowNode* {
    return guid == foreign->Guid() ? foreign : nullptr;
  };
  EXPECT_EQ(fFlow->FindNodeByGuid(foreign->Guid()), foreign);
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
  back->SetSourcePort(c->ModelOutputPorts()->ModelPortAt(0));
  try {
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
  EXPECT_EQ(fFlow->ModelLinks()->GetCount(), 3);
}

TEST_F(ModelWorkFlows, TheCopyHelperIsNotBuiltByThePlainWorkflow) {
  try {
    fFlow->GetModelItemsCopyUtils(static_cast<IQZModelWorkFlow*>(NewFlow()));
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Abstract method calling TQZModelWorkFlow.GetModelItemsCopyUtils");
  }
}

}  // namespace
}  // namespace qz
