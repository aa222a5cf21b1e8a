// The visualisers of a module: views fed by the nodes of an observed model workflow, their
// stored forms (save -> load -> save, XML and binary), the restoration of links whose model
// node is gone (deleted only in the final pass), the merge of older-layout views, and the
// dependents of a visualiser node.
#include "model/workflow/model_views.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/config_backup.h"
#include "config/load_config_context.h"
#include "config/testing/config_forms.h"
#include "core/threads/progress_tracker.h"
#include "model/ports/variables_ports.h"
#include "model/testing/engine_fixtures.h"
#include "model/vendors/common_component_vendor.h"
#include "model/workflow/module.h"
#include "model/workflow/package_index.h"
#include "model/workflow/testing/views_fixture.h"
#include "model/workflow/testing/workflow_fixtures.h"

namespace qz {
namespace {

using ModelViewsTest = testing::ModelViewsFixture;
using testing::kChartKind;
using testing::kSourceKind;
using testing::kTableKind;

using testing::QueuedMessages;
using testing::TScriptedEngineVendor;

// A dependent that records what its visualiser node tells it.
class TRecordingDependent
    : public TQZImplements<TQZInterfacedObject, IQZModelViewDependentAccessReference> {
  QZ_CLASS(TRecordingDependent, TQZInterfacedObject)

 public:
  Ref<IUnknown> Target;
  std::vector<std::string> Lines;
  Ref<IUnknown> get_Target() override { return Target; }
  Ref<IUnknown> GetDependentTarget() override { return Target; }
  void ViewDeleted() override { Lines.push_back("deleted"); }
  void ViewChanged() override { Lines.push_back("changed"); }
  void ViewStatusChanged(TQZModelNodeStatus Status) override {
    Lines.push_back("status " + std::to_string(static_cast<int>(Status)));
  }
};

// Hands the element it is read from to the views' merge (as the package reads an older part).
class TMergeReader : public TQZImplements<TQZInterfacedObject, IQZConfigPersist> {
  QZ_CLASS(TMergeReader, TQZInterfacedObject)

 public:
  TQZModelViews* Views = nullptr;
  void Load(IQZConfigReaderElement* reader) override { Views->MergeStoredViews(reader); }
  void Save(IQZConfigWriterElement* /*writer*/) override {}
};

// Stands for the report item a dependent refers to.
Ref<IUnknown> ReportItem() {
  Ref<TMergeReader> item = Make<TMergeReader>();
  return Ref<IUnknown>(static_cast<IQZConfigPersist*>(item.get()));
}

TEST_F(ModelViewsTest, SaveLoadSaveIsIdenticalInBothFormsAndWritesNoAnnotations) {
  TQZModelViewNode* table = AddView(fViews, "Table", kTableKind);
  TQZModelViewNode* chart = AddView(fViews, "Chart", kChartKind);
  Feed(fViews, fA, table, 0);
  Feed(fViews, fA, chart, 0);
  Feed(fViews, fB, chart, 1);
  EXPECT_EQ(Save(fViews, false).find("Annotations"), std::string::npos);
  for (const auto& form : testing::kStoredForms) {
    SCOPED_TRACE(form.Name);
    const std::string first = Save(fViews, form.Binary);
    TQZModelViews* loaded = NewViews(fFlow);
    EXPECT_EQ(QueuedMessages([&] { LoadInto(loaded, first, form.Binary); }),
              std::vector<std::string>{});
    EXPECT_EQ(Save(loaded, form.Binary), first);
    ASSERT_EQ(loaded->ViewLinks()->GetCount(), 3);
    EXPECT_EQ(loaded->GetLinksByModelNode(fA).size(), 2u);
    EXPECT_EQ(loaded->GetLinksByModelNode(fB).size(), 1u);
    TQZModelViewNode* loadedChart = View(loaded, "Chart");
    ASSERT_NE(loadedChart, nullptr);
    EXPECT_EQ(loaded->ViewLinks()->GetModelViewLinkByNode(loadedChart)->ModelNode(), fA);
    EXPECT_TRUE(loaded->ViewLinks()->ModelViewExists(fB));
    EXPECT_FALSE(loaded->ViewLinks()->ModelViewExists(nullptr));
  }
}

TEST_F(ModelViewsTest, LinksNeverAutoDeleteAndUnfedNodesHaveNoLinks) {
  TQZModelViewNode* table = AddView(fViews, "Table", kTableKind);
  TQZModelViewLink* link = Feed(fViews, fA, table, 0);
  EXPECT_FALSE(link->GetBehaviors().Contains(lbAutoDelete));
  EXPECT_TRUE(link->GetBehaviors().Contains(lbActivatable));
  EXPECT_EQ(link->ModelViewNode(), table);
  EXPECT_TRUE(fViews->GetLinksByModelNode(fB).empty());
  EXPECT_EQ(fViews->ViewLinks()->GetModelViewLinkByNode(fA), nullptr);
}

// A stored visualiser link whose model node is gone. The node it feeds is deleted with it
// only in the final pass (the plain rule deleted it in the first pass, before the other
// handlers of the load could settle the source), and only when no other input link feeds it.
TEST_F(ModelViewsTest, AVisualiserWhoseSourceIsGoneIsDeletedOnlyInTheFinalPass) {
  struct Case {
    const char* Name;
    bool SecondSource;  // the chart's right input is fed by B, which stays
    int NodesAfter;
    std::vector<std::string> Messages;
  };
  const std::vector<Case> cases = {
      {"only input", false, 0, {"Failed to restore link to the input of \"Unknown node\" node"}},
      {"another input stays", true, 1, {"Failed to restore link to the input of \"Chart\" node"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const auto& form : testing::kStoredForms) {
      SCOPED_TRACE(form.Name);
      TQZModelWorkFlow* flow = Own(New<TQZModelWorkFlow>());
      TQZModelNode* a = AddNode(flow, "A", kSourceKind);
      TQZModelNode* b = AddNode(flow, "B", kSourceKind);
      TQZModelViews* views = NewViews(flow);
      TQZModelViewNode* chart = AddView(views, "Chart", kChartKind);
      Feed(views, a, chart, 0);
      if (c.SecondSource) Feed(views, b, chart, 1);
      const std::string stored = Save(views, form.Binary);
      flow->ModelNodes()->DeleteNodeObject(a);

      TQZModelViews* loaded = NewViews(flow);
      std::vector<int> seen;  // node count at each pass before the views' restoration
      std::vector<std::string> messages = QueuedMessages([&] {
        LoadInto(loaded, stored, form.Binary, [&](bool final) {
          seen.push_back(loaded->ViewNodes()->GetCount());
          return final;
        });
      });
      EXPECT_EQ(messages, c.Messages);
      ASSERT_GE(seen.size(), 2u);
      for (int count : seen) EXPECT_EQ(count, 1);
      EXPECT_EQ(loaded->ViewNodes()->GetCount(), c.NodesAfter);
      EXPECT_EQ(loaded->ViewLinks()->GetCount(), c.SecondSource ? 1 : 0);
    }
  }
}

TEST_F(ModelViewsTest, DeletingAModelNodeDeletesTheVisualisersItFeeds) {
  TQZModelViewNode* table = AddView(fViews, "Table", kTableKind);
  AddView(fViews, "Other", kTableKind);
  Feed(fViews, fA, table, 0);
  fFlow->OnBackupModelNode()->Notify(static_cast<IQZModelNode*>(fA), false);
  EXPECT_EQ(fViews->ViewLinks()->GetCount(), 0);
  ASSERT_EQ(fViews->ViewNodes()->GetCount(), 1);
  EXPECT_EQ(fViews->ViewNodes()->ViewNodeAt(0)->GetDisplayName(), "Other");
}

TEST_F(ModelViewsTest, TheObservedWorkflowFindsVisualiserNodes) {
  TQZModelViewNode* table = AddView(fViews, "Table", kTableKind);
  EXPECT_EQ(fFlow->FindModelNode(static_cast<IQZModelNode*>(static_cast<TQZModelNode*>(table))),
            table);
  EXPECT_EQ(fViews->FindModelNode(static_cast<IQZModelNode*>(fA)), fA);
  TQZModelWorkFlow* stranger = Own(New<TQZModelWorkFlow>());
  TQZModelNode* outsider = AddNode(stranger, "X", kSourceKind);
  try {
    fViews->ModelNodeSynchronized(static_cast<IQZModelNode*>(outsider), TQZPortTypes{ptOutput});
    ADD_FAILURE() << "no error";
  } catch (const EQZException& e) {
    EXPECT_EQ(e.Message(), "The requested node does not belong to the workflow");
  }
  // The target side alone is ignored.
  fViews->ModelNodeSynchronized(static_cast<IQZModelNode*>(outsider), TQZPortTypes{ptInput});
  try {
    fViews->SetModelWorkFlow(nullptr, true);
    ADD_FAILURE() << "no error";
  } catch (const EQZException& e) {
    EXPECT_EQ(e.Message(),
              "WorkFlow parameter of TQZModelViews.SetModelWorkFlow method must be initialized");
  }
}

// Older packages kept a module's visualisers in a part of their own (and nested models in
// further parts); merged into the views on reading, a re-save keeps every one of them.
TEST_F(ModelViewsTest, OlderLayoutViewsMergeIntoTheViewsAndSurviveAReSave) {
  for (const auto& form : testing::kStoredForms) {
    SCOPED_TRACE(form.Name);
    TQZModelViews* current = NewViews(fFlow);
    Feed(current, fA, AddView(current, "Table", kTableKind), 0);
    TQZModelViews* formerPart = NewViews(fFlow);
    Feed(formerPart, fB, AddView(formerPart, "Former", kTableKind), 0);
    TQZModelViews* nestedPart = NewViews(fFlow);
    Feed(nestedPart, fA, AddView(nestedPart, "Nested", kChartKind), 1);
    const std::string unitViews = Save(current, form.Binary);
    std::vector<std::string> parts = {Save(formerPart, form.Binary), Save(nestedPart, form.Binary)};

    TQZModelViews* loaded = NewViews(fFlow);
    Ref<IQZConfigSchemeType> type = static_cast<IQZConfigPersistEx*>(loaded)->get_SchemeType();
    EXPECT_EQ(QueuedMessages([&] {
                TQZLoadConfigFrame load;
                testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(loaded), type.get(),
                                         unitViews, form.Binary);
                for (const std::string& part : parts) {
                  Ref<IQZConfig> config = CreateConfig(CreateScheme("Root", type.get()).get());
                  if (form.Binary)
                    testing::ReadConfigBinaryBytes(config.get(), part);
                  else
                    testing::ReadConfigXmlBytes(config.get(), part);
                  auto merge = Make<TMergeReader>();
                  merge->Views = loaded;
                  config->ReadObject("Root", static_cast<IQZConfigPersist*>(merge.get()));
                }
                load.Finish();
              }),
              std::vector<std::string>{});
    ASSERT_EQ(loaded->ViewNodes()->GetCount(), 3);
    ASSERT_EQ(loaded->ViewLinks()->GetCount(), 3);
    for (const char* name : {"Table", "Former", "Nested"}) {
      TQZModelViewNode* node = View(loaded, name);
      ASSERT_NE(node, nullptr) << name;
      EXPECT_NE(loaded->ViewLinks()->GetModelViewLinkByNode(node), nullptr) << name;
    }
    EXPECT_EQ(View(loaded, "Nested")->ModelInputPorts()->ModelPortAt(1)->get_InputLink() != nullptr,
              true);

    const std::string resaved = Save(loaded, form.Binary);
    TQZModelViews* again = NewViews(fFlow);
    EXPECT_EQ(QueuedMessages([&] { LoadInto(again, resaved, form.Binary); }),
              std::vector<std::string>{});
    EXPECT_EQ(again->ViewNodes()->GetCount(), 3);
    EXPECT_EQ(again->ViewLinks()->GetCount(), 3);
    EXPECT_EQ(Save(again, form.Binary), resaved);
  }
}

TEST_F(ModelViewsTest, DependentsHearStatusChangesAndDeletionOnce) {
  TQZModelViewNode* table = AddView(fViews, "Table", kTableKind);
  auto first = Make<TRecordingDependent>();
  first->Target = ReportItem();
  auto twin = Make<TRecordingDependent>();
  twin->Target = first->Target;  // the same report item
  table->AddDependent(first.get());
  table->AddDependent(twin.get());
  EXPECT_EQ(first->Lines, std::vector<std::string>{"status 2"});
  EXPECT_TRUE(twin->Lines.empty());
  ASSERT_EQ(table->Dependents().size(), 1u);

  table->SetStatus(mnsActive);
  fViews->ViewNodes()->SuspendDependents();
  table->SetStatus(mnsInactive);
  fViews->ViewNodes()->ResumeDependents();
  fViews->ViewNodes()->DeleteNodeObject(table);
  EXPECT_EQ(first->Lines, (std::vector<std::string>{"status 2", "status 4", "deleted"}));
}

TEST_F(ModelViewsTest, ClosingTheViewsTellsNoDependent) {
  TQZModelViews* views = NewViews(fFlow);
  TQZModelViewNode* table = AddView(views, "Table", kTableKind);
  auto dependent = Make<TRecordingDependent>();
  dependent->Target = ReportItem();
  table->AddDependent(dependent.get());
  std::erase_if(fFlows, [views](const Owned<TQZWorkFlow>& f) { return f.get() == views; });
  EXPECT_EQ(dependent->Lines, std::vector<std::string>{"status 2"});
}

// The module holds its visualisers in these views, attached to its workflow.
TEST_F(ModelViewsTest, AModuleKeepsItsVisualisersAcrossSaveLoadSaveAndAnOlderLayout) {
  auto newUnit = [&] {
    auto* unit = New<TQZModelUnit>();
    InitializeChildScope(fOwnerScope.get(), unit->GetScope()->AsScope());
    fUnits.emplace_back(unit);
    return unit;
  };
  TQZModelUnit* unit = newUnit();
  auto* views = dynamic_cast<TQZModelViews*>(unit->Views());
  ASSERT_NE(views, nullptr);
  EXPECT_EQ(views->ModelWorkFlow(), unit->WorkFlow());
  TQZModelNode* a = AddNode(unit->WorkFlow(), "A", kSourceKind);
  Feed(views, a, AddView(views, "Table", kTableKind), 0);
  // The former Views part of the same module.
  TQZModelViews* formerPart = NewViews(unit->WorkFlow());
  Feed(formerPart, a, AddView(formerPart, "Former", kTableKind), 0);

  for (const auto& form : testing::kStoredForms) {
    SCOPED_TRACE(form.Name);
    auto save = [&](TQZModelUnit* u) {
      return testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(u), form.Binary);
    };
    const std::string first = save(unit);
    const std::string part = Save(formerPart, form.Binary);
    TQZModelUnit* loaded = newUnit();
    EXPECT_EQ(QueuedMessages([&] {
                TQZLoadConfigFrame load;
                testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(loaded),
                                         TQZModelUnit::PublishedSchemeType().get(), first,
                                         form.Binary);
                load.Finish();
              }),
              std::vector<std::string>{});
    EXPECT_EQ(save(loaded), first);
    auto* loadedViews = dynamic_cast<TQZModelViews*>(loaded->Views());
    ASSERT_NE(loadedViews, nullptr);
    TQZModelNode* loadedA = static_cast<TQZModelNode*>(loaded->WorkFlow()->FindNodeByName("A"));
    ASSERT_EQ(loadedViews->GetLinksByModelNode(loadedA).size(), 1u);

    // Read as an older package: the module, then its former Views part merged in.
    TQZModelUnit* older = newUnit();
    {
      TQZLoadConfigFrame load;
      testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(older),
                               TQZModelUnit::PublishedSchemeType().get(), first, form.Binary);
      Ref<IQZConfigSchemeType> type =
          static_cast<IQZConfigPersistEx*>(older->Views())->get_SchemeType();
      Ref<IQZConfig> config = CreateConfig(CreateScheme("Root", type.get()).get());
      if (form.Binary)
        testing::ReadConfigBinaryBytes(config.get(), part);
      else
        testing::ReadConfigXmlBytes(config.get(), part);
      auto merge = Make<TMergeReader>();
      merge->Views = dynamic_cast<TQZModelViews*>(older->Views());
      config->ReadObject("Root", static_cast<IQZConfigPersist*>(merge.get()));
      load.Finish();
    }
    const std::string resaved = save(older);
    TQZModelUnit* again = newUnit();
    {
      TQZLoadConfigFrame load;
      testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(again),
                               TQZModelUnit::PublishedSchemeType().get(), resaved, form.Binary);
      load.Finish();
    }
    EXPECT_EQ(again->Views()->ModelNodes()->GetCount(), 2);
    EXPECT_EQ(again->Views()->ModelLinks()->GetCount(), 2);
    EXPECT_EQ(save(again), resaved);
  }
  // Deleting a node of the module's workflow takes the visualisers it feeds along.
  unit->WorkFlow()->OnBackupModelNode()->Notify(static_cast<IQZModelNode*>(a), false);
  EXPECT_EQ(views->ViewNodes()->GetCount(), 0);
  fUnits.clear();
}

// The remote surface of the views, their nodes and their links: every answer is the object
// the classes hold, whichever interface entry a node or link is passed through.
TEST_F(ModelViewsTest, TheViewsInterfacesAnswerWithTheObjectsTheViewsHold) {
  Ref<IQZModelViews> views;
  ASSERT_TRUE(
      Supports(static_cast<IQZModelWorkFlow*>(static_cast<TQZModelWorkFlow*>(fViews)), views));
  EXPECT_TRUE(SameInstance(views->get_ModelWorkFlow().get(), static_cast<TQZObject*>(fFlow)));
  Ref<IQZModelViewNodes> nodes = views->GetViewNodes();
  Ref<IQZModelViewNode> table =
      nodes->AddModelNodeByVendor(fVendors->Vendors.at(kTableKind).get(), false);
  ASSERT_NE(table, nullptr);
  EXPECT_NE(table->get_Status(), mnsNotInitialized);
  Ref<IQZModelViewNode> bare = nodes->get_Add();
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->get_Status(), mnsNotInitialized);
  EXPECT_TRUE(SameInstance(nodes->getItem(0).get(), table.get()));
  EXPECT_TRUE(SameInstance(table->get_WorkFlow().get(), static_cast<TQZObject*>(fViews)));

  Ref<IQZModelViewLinks> links = views->GetViewLinks();
  Ref<IQZModelViewLink> link = links->get_Add();
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->get_ModelNode(), nullptr);
  EXPECT_EQ(link->get_ModelViewNode(), nullptr);
  auto* tableNode = dynamic_cast<TQZModelViewNode*>(table.get());
  link->set_SourcePort(fA->ModelOutputPorts()->ModelPortAt(0));
  link->set_TargetPort(tableNode->ModelInputPorts()->ModelPortAt(0));
  EXPECT_TRUE(SameInstance(link->get_ModelNode().get(), static_cast<TQZObject*>(fA)));
  EXPECT_TRUE(SameInstance(link->get_ModelViewNode().get(), table.get()));
  EXPECT_TRUE(SameInstance(links->getItem(0).get(), link.get()));
  EXPECT_FALSE(link->get_Behaviors().Contains(lbAutoDelete));

  IQZModelNode* a = static_cast<IQZModelNode*>(fA);
  IQZModelNode* b = static_cast<IQZModelNode*>(fB);
  ASSERT_EQ(views->GetLinksByModelNode(a).size(), 1u);
  EXPECT_TRUE(SameInstance(views->GetLinksByModelNode(a)[0].get(), link.get()));
  EXPECT_TRUE(views->GetLinksByModelNode(b).empty());
  EXPECT_TRUE(views->GetLinksByModelNode(nullptr).empty());
  EXPECT_TRUE(SameInstance(links->GetModelViewLinkByNode(table.get()).get(), link.get()));
  EXPECT_EQ(links->GetModelViewLinkByNode(bare.get()), nullptr);
  EXPECT_TRUE(links->ModelViewExists(a));
  EXPECT_FALSE(links->ModelViewExists(b));
  EXPECT_FALSE(links->ModelViewExists(nullptr));

  // A copy of a visualiser is a visualiser fed by the same model node.
  Ref<IQZModelViewNode> copy = views->CloneModelViewNode(table.get(), false);
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(SameInstance(copy.get(), table.get()));
  Ref<IQZModelViewLink> copyLink = links->GetModelViewLinkByNode(copy.get());
  ASSERT_NE(copyLink, nullptr);
  EXPECT_TRUE(SameInstance(copyLink->get_ModelNode().get(), static_cast<TQZObject*>(fA)));
  EXPECT_EQ(views->GetLinksByModelNode(a).size(), 2u);
}

// A link into a visualiser completes only where the input's constraints take the source: a
// component reference input asks the linked component's engine for its interface, and one
// whose engine lacks it is refused with the constraint's error, the link left without target.
TEST_F(ModelViewsTest, AViewLinkCompletesOnlyWhereTheInputsConstraintsTakeTheSource) {
  struct TCase {
    TGUID Kind;
    TGUID EngineGuid;
    std::string Error;
  };
  const TCase cases[] = {
      {Guid("{3C1D5E77-0A2B-4C6D-8E9F-1A2B3C4D5E61}"), IQZModelComponentEngine::IID, ""},
      {Guid("{3C1D5E77-0A2B-4C6D-8E9F-1A2B3C4D5E62}"), IQZDataSource::IID,
       GuidToString(IQZDataSource::IID) + " interface not supported"},
  };
  for (const TCase& c : cases) {
    AddKind(c.Kind, {{"In", "Input", false, 1, -1, IQZComponentInputReferenceSocketDefVendor::IID}},
            {});
    Ref<IQZModelInputSocketDefItems> defs = fKinds.back()->get_InputSocketDefs();
    QueryInterfaceOrRaise<IQZComponentInputReferenceSocketDefBuilder>(
        defs->InputSocketDefItemAt(0)->GetInputSocketDef())
        ->set_EngineGuid(c.EngineGuid);
    TQZModelViewNode* view = AddView(fViews, c.Error.empty() ? "Taken" : "Refused", c.Kind);
    TQZModelViewLink* link = fViews->ViewLinks()->AddViewLink();
    link->SetSourcePort(
        QueryItemInterface<IQZWorkFlowOutputPort>(
            fA->ServiceOutputPorts()->FindItemByNameInternal(kComponentOutputPortName))
            .get());
    std::string error;
    try {
      link->SetTargetPort(view->ModelInputPorts()->ModelPortAt(0));
    } catch (const EQZException& e) {
      error = e.Message();
    }
    EXPECT_EQ(error, c.Error);
    EXPECT_EQ(link->TargetPort() != nullptr, c.Error.empty());
  }
}

// The suspension brackets of the remote surface nest: the nodes talk to their dependents
// again only once every suspension has been resumed.
// A view of a port shown from the canvas: made in the views' scope but never one of their nodes
// or links (the stored views stay as they were), each Refresh releases what it showed and runs
// it again over the port, an unknown kind is refused, and the component goes with the view.
TEST_F(ModelViewsTest, APortViewRunsOverThePortAtEachRefreshAndNeverJoinsTheViews) {
  Ref<TScriptedEngineVendor> engine =
      EngineVendor({{"In", "Input", false, 1, -1, testing::kComponentInputDefVendor}}, {});
  auto vendor = Make<TQZModelCommonComponentVendor>(
      static_cast<testing::IQZItemsTestEngineVendor*>(engine.get()));
  const TGUID kind = Guid("{6C1D2E3F-4A5B-4C6D-8E7F-9A0B1C2D3E4F}");
  fVendors->Vendors[kind] =
      Ref<IQZModelComponentVendor>(static_cast<IQZModelCommonComponentVendor*>(vendor.get()));
  const std::string stored = Save(fViews, false);
  Ref<IQZModelPortViews> views;
  ASSERT_TRUE(
      Supports(static_cast<IQZModelWorkFlow*>(static_cast<TQZModelWorkFlow*>(fViews)), views));
  Ref<IQZModelNodeOutputPort> port = fA->ModelOutputPorts()->ModelOutputPortAt(0);
  EXPECT_THROW(views->OpenPortView(port.get(), Guid("{00000000-0000-0000-0000-0000000000AB}")),
               std::exception);
  Ref<IQZModelPortView> view = views->OpenPortView(port.get(), kind);
  ASSERT_NE(view, nullptr);
  EXPECT_NE(view->get_Engine(), nullptr);
  EXPECT_EQ(engine->Script.Created.load(), 1);
  const auto steps = [&] {
    std::lock_guard guard(engine->Script.LogLock);
    std::string all;
    for (const std::string& step : engine->Script.Log) all += step + ";";
    engine->Script.Log.clear();
    return all;
  };
  steps();
  // The port holds no output: each refresh releases what the view showed and asks the view's
  // own check, which refuses it; nothing runs over nothing.
  for (int i = 0; i < 2; ++i) {
    engine->Script.FailAt = "Verify";
    EXPECT_THROW(view->Refresh(), std::exception);
    EXPECT_EQ(steps(), "ReleaseResults;Verify;");
  }
  engine->Script.FailAt.clear();
  EXPECT_FALSE(view->Refresh());
  EXPECT_EQ(steps(), "ReleaseResults;Verify;");
  EXPECT_EQ(fViews->ViewNodes()->GetCount(), 0);
  EXPECT_EQ(fViews->ViewLinks()->GetCount(), 0);
  EXPECT_EQ(Save(fViews, false), stored);
  view = nullptr;
  EXPECT_EQ(fViews->ViewNodes()->GetCount(), 0);
}

TEST_F(ModelViewsTest, SuspendedDependentsHearNothingUntilTheLastResume) {
  TQZModelViewNode* table = AddView(fViews, "Table", kTableKind);
  auto dependent = Make<TRecordingDependent>();
  dependent->Target = ReportItem();
  table->AddDependent(dependent.get());
  Ref<IQZModelViewNodes> nodes(static_cast<IQZModelViewNodes*>(fViews->ViewNodes()));
  nodes->SuspendDependents();
  nodes->SuspendDependents();
  table->SetStatus(mnsActive);
  nodes->ResumeDependents();
  table->SetStatus(mnsInactive);
  nodes->ResumeDependents();
  table->SetStatus(mnsActive);
  EXPECT_EQ(dependent->Lines, (std::vector<std::string>{"status 2", "status 4"}));
}

// The views keep no variables node (nor user variables) and write neither service links nor
// annotations, also after a restoration pass.
TEST_F(ModelViewsTest, TheViewsHaveNoVariablesNodeAndWriteNoServiceElements) {
  Feed(fViews, fA, AddView(fViews, "Table", kTableKind), 0);
  fViews->RestoreLinks(true);
  Ref<IQZModelWorkFlow> views(
      static_cast<IQZModelWorkFlow*>(static_cast<TQZModelWorkFlow*>(fViews)));
  EXPECT_EQ(views->get_VariablesNode(), nullptr);
  EXPECT_EQ(views->get_UserVariables(), nullptr);
  EXPECT_EQ(views->get_ServiceNodeCount(), 0);
  for (const auto& form : testing::kStoredForms) {
    SCOPED_TRACE(form.Name);
    const std::string stored = Save(fViews, form.Binary);
    for (const char* element : {"ServiceLinks", "ServiceNodes", "Annotations"})
      EXPECT_EQ(stored.find(element), std::string::npos) << element;
    TQZModelViews* loaded = NewViews(fFlow);
    LoadInto(loaded, stored, form.Binary);
    EXPECT_EQ(Save(loaded, form.Binary), stored);
    EXPECT_EQ(loaded->ViewNodes()->GetCount(), 1);
    EXPECT_EQ(loaded->ViewLinks()->GetCount(), 1);
  }
}

// Records each backup point the service takes: "<kind> <node name or link source>".
std::vector<std::string>* gViewPoints = nullptr;

template <int Kind>
class TViewPointManager : public TQZCustomBackupManager {
  QZ_CLASS(TViewPointManager, TQZCustomBackupManager)

 public:
  bool InitializeBackup(IQZConfigPersistEx* instance, std::string_view caption) override {
    if (!TQZCustomBackupManager::InitializeBackup(instance, caption)) return false;
    static const char* const kNames[] = {"add view", "delete view", "add node", "delete node",
                                         "delete link"};
    std::string target = "?";
    if (auto* node = dynamic_cast<TQZModelNode*>(instance)) target = node->Name();
    if (auto* link = dynamic_cast<TQZModelNodeLink*>(instance)) {
      TQZWorkFlowNode* source =
          link->SourcePort() ? GetPortNode(link->SourcePort().get()) : nullptr;
      target = "from " + (source ? source->Name() : std::string("?"));
    }
    if (gViewPoints) gViewPoints->push_back(std::string(kNames[Kind]) + " " + target);
    return true;
  }
  Ref<IQZConfigBackupManager> RollBack() override { return {}; }
};

class ModelViewsBackupTest : public ModelViewsTest {
 protected:
  void SetUp() override {
    ModelViewsTest::SetUp();
    gViewPoints = &fPoints;
    fService = Make<TQZConfigBackupService>();
    Register<0>(IQZAddViewBackupManager::IID);
    Register<1>(IQZDeleteViewBackupManager::IID);
    Register<2>(IQZAddNodeBackupManager::IID);
    Register<3>(IQZDeleteNodeBackupManager::IID);
    Register<4>(IQZDeleteLinkBackupManager::IID);
    fOwnerScope->Add(static_cast<IQZConfigBackupService*>(fService.get()));
  }
  void TearDown() override {
    gViewPoints = nullptr;
    ModelViewsTest::TearDown();
    fService = nullptr;
  }
  template <int Kind>
  void Register(const TGUID& iid) {
    fService->RegisterManagerClass(iid, TQZBackupManagerClass::Of<TViewPointManager<Kind>>());
  }
  std::vector<std::string> fPoints;
  Ref<TQZConfigBackupService> fService;
};

// Visualiser nodes are recorded under their own manager kinds, not the model nodes'.
TEST_F(ModelViewsBackupTest, VisualiserNodesAreRecordedAsViews) {
  Ref<IQZModelViewNodes> nodes(static_cast<IQZModelViewNodes*>(fViews->ViewNodes()));
  Ref<IQZModelViewNode> table =
      nodes->AddModelNodeByVendor(fVendors->Vendors.at(kTableKind).get(), true);
  auto* tableNode = dynamic_cast<TQZModelViewNode*>(table.get());
  tableNode->SetName("Table");
  nodes->DeleteModelNodeBackup(table.get(), true);
  // The addition's point records the node as it opens and as it completes.
  ASSERT_GE(fPoints.size(), 2u);
  for (size_t i = 0; i + 1 < fPoints.size(); ++i)
    EXPECT_EQ(fPoints[i].rfind("add view ", 0), 0u) << fPoints[i];
  EXPECT_EQ(fPoints.back(), "delete view Table");
  EXPECT_EQ(fViews->ViewNodes()->GetCount(), 0);
}

// Deleting a model node with a backup point records each visualiser link it feeds and the
// visualiser node behind it, in the deletion's own point; without the flag nothing is recorded.
TEST_F(ModelViewsBackupTest, DeletingAModelNodeRecordsTheVisualisersItTakesAlong) {
  struct Case {
    const char* Name;
    bool WithBackup;
    std::vector<std::string> Points;
  };
  const std::vector<Case> cases = {
      {"with backup",
       true,
       {"delete link from A", "delete view Table", "delete link from A", "delete view Chart",
        "delete node A"}},
      {"without", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fPoints.clear();
    TQZModelWorkFlow* flow = Own(New<TQZModelWorkFlow>());
    TQZModelNode* a = AddNode(flow, "A", kSourceKind);
    TQZModelNode* b = AddNode(flow, "B", kSourceKind);
    TQZModelViews* views = NewViews(flow);
    Feed(views, a, AddView(views, "Table", kTableKind), 0);
    TQZModelViewNode* chart = AddView(views, "Chart", kChartKind);
    Feed(views, a, chart, 0);
    Feed(views, b, AddView(views, "Other", kTableKind), 0);
    flow->DeleteItems({Ref<IQZModelNode>(static_cast<IQZModelNode*>(a))}, {}, c.WithBackup, false);
    EXPECT_EQ(fPoints, c.Points);
    ASSERT_EQ(views->ViewNodes()->GetCount(), 1);
    EXPECT_EQ(views->ViewNodes()->ViewNodeAt(0)->Name(), "Other");
    EXPECT_EQ(views->ViewLinks()->GetCount(), 1);
  }
}

TEST(OlderLayoutViewsParts, TheEntrysPairThenTheNestedEntriesInOrder) {
  Owned<TQZModelPackageIndex> owned = NewOwned<TQZModelPackageIndex>();
  TQZModelPackageIndex* index = owned.get();
  index->Units()->AddNode();
  std::string xml = testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(index), false);
  // Written again in the older layout: the module's pair and two nested entries, the second
  // with a pair of its own.
  const std::string unitPart = R"(<Unit BinFile="\Unit_0\Unit.bin" XMLFile="\Unit_0\Unit.xml"/>)";
  const size_t at = xml.find(unitPart);
  ASSERT_NE(at, std::string::npos) << xml;
  xml.insert(at + unitPart.size(),
             R"(<Views BinFile="\Unit_0\Views.bin" XMLFile="\Unit_0\Views.xml"/>)"
             R"(<Models><Item Name="" ID="0" BasePath="\Unit_0\Model_0"/>)"
             R"(<Item Name="" ID="1" BasePath="\Unit_0\Model_1">)"
             R"(<Views BinFile="\Unit_0\Model_1\Views.bin" XMLFile="\Unit_0\Model_1\Views.xml"/>)"
             R"(</Item></Models>)");
  {
    TQZLoadConfigFrame load;
    testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(index),
                             TQZModelPackageIndex::PublishedSchemeType().get(), xml, false);
    load.Finish();
  }
  EXPECT_EQ(OlderLayoutViewsParts(index->Units()->Node(0)),
            (std::vector<TQZOlderViewsPart>{
                {"\\Unit_0\\Views.bin", "\\Unit_0\\Views.xml"},
                {"\\Unit_0\\Model_1\\Views.bin", "\\Unit_0\\Model_1\\Views.xml"}}));
  EXPECT_TRUE(OlderLayoutViewsParts(nullptr).empty());
}

}  // namespace
}  // namespace qz
