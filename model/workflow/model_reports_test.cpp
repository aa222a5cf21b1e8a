// The reports of a package over the visualisers of a module: adding a report (and the refusal
// of a visualiser fed by the input node of a nested workflow), the events, what a report hears
// from its visualiser node, names, the stored form (save -> load -> save, XML and binary) and
// finding the visualisers again after loading.
#include "model/workflow/model_reports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/load_config_context.h"
#include "core/testing/error_of.h"
#include "model/testing/test_workflow.h"
#include "model/workflow/clone_contexts.h"
#include "model/workflow/testing/units_container.h"
#include "model/workflow/testing/views_fixture.h"
#include "model/workflow/testing/workflow_fixtures.h"

namespace qz {
namespace {

using testing::kChartKind;
using testing::kSourceKind;
using testing::kTableKind;
using testing::QueuedMessages;

// Records the report views the events hand over, with the event's name.
class TReportLog : public TQZImplements<TQZInterfacedObject, IQZModelReportViewNotifyDelegate> {
  QZ_CLASS(TReportLog, TQZInterfacedObject)

 public:
  std::string Event;
  std::vector<std::string>* Lines = nullptr;
  void Invoke(IQZModelReportView* ReportView) override {
    Lines->push_back(Event + " " + ReportView->get_DisplayName());
  }
};

// A module that knows the visualisers of its views, and tells how it was asked.
class TViewsModule : public testing::TTestModelUnit {
  QZ_CLASS(TViewsModule, testing::TTestModelUnit)

 public:
  Ref<IQZModelNode> FindAvailableNode(const TGUID&) override { return nullptr; }
  Ref<IQZModelNode> FindNode(const TGUID& GlobalNodeID, bool AnyVisibility) override {
    Asked.push_back(AnyVisibility);
    TQZModelViewNodes* nodes = Views ? Views->ViewNodes() : nullptr;
    for (int32_t i = 0; nodes && i < nodes->GetCount(); ++i)
      if (nodes->ViewNodeAt(i)->GetGlobalNodeID() == GlobalNodeID)
        return Ref<IQZModelNode>(
            static_cast<IQZModelNode*>(static_cast<TQZModelNode*>(nodes->ViewNodeAt(i))));
    return nullptr;
  }
  TQZModelViews* Views = nullptr;
  std::vector<bool> Asked;
};

class ModelReportsTest : public testing::ModelViewsFixture {
 protected:
  void SetUp() override {
    ModelViewsFixture::SetUp();
    fModule = Make<TViewsModule>();
    fPackage = Make<testing::TTestUnitsContainer>();
    fPackage->Units.emplace_back(static_cast<IQZModelUnit*>(fModule.get()));
    fPackageScope.reset(TQZInterfacesScope::Create(nullptr));
    fPackageScope->Add(static_cast<IQZModelPackage*>(fPackage.get()));
    fReports = NewReports();
    fTable = AddView(fViews, "Table", kTableKind);
    Feed(fViews, fA, fTable, 0);
    fChart = AddView(fViews, "Chart", kChartKind);
    Feed(fViews, fA, fChart, 0);
    Feed(fViews, fB, fChart, 1);
  }
  void TearDown() override {
    fCookies.clear();
    fAllReports.clear();
    fPackageScope.reset();
    fPackage = nullptr;
    fModule = nullptr;
    ModelViewsFixture::TearDown();
  }
  // Reports in the package whose module knows the visualisers of the fixture's views; with
  // inPackage false, reports that no package reaches.
  TQZModelReports* NewReports(bool inPackage = true) {
    fModule->Views = fViews;
    auto* reports = New<TQZModelReports>();
    if (inPackage) InitializeChildScope(fPackageScope.get(), reports->GetScope()->AsScope());
    fAllReports.emplace_back(reports);
    return reports;
  }
  void Listen(TQZModelReports* reports) {
    struct Point {
      const char* Name;
      TQZModelReportViewNotifyDelegateConnectionPoint* Target;
    };
    for (const Point& p : {Point{"delete", reports->OnDeleteReportView()},
                           Point{"change", reports->OnChangeReportView()},
                           Point{"status", reports->OnReportStatusChange()}}) {
      auto log = Make<TReportLog>();
      log->Event = p.Name;
      log->Lines = &fEvents;
      fCookies.push_back(
          p.Target->Advise(static_cast<IQZModelReportViewNotifyDelegate*>(log.get())));
    }
  }
  std::string SaveReports(TQZModelReports* reports, bool binary) {
    return testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(reports), binary);
  }
  void LoadReports(TQZModelReports* reports, std::string_view bytes, bool binary) {
    TQZLoadConfigFrame load;
    testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(reports),
                             TQZModelReports::PublishedSchemeType().get(), bytes, binary);
    load.Finish();
  }

  Ref<TViewsModule> fModule;
  Ref<testing::TTestUnitsContainer> fPackage;
  Owned<TQZInterfacesScope> fPackageScope;
  TQZModelReports* fReports = nullptr;
  TQZModelViewNode* fTable = nullptr;
  TQZModelViewNode* fChart = nullptr;
  std::vector<Owned<TQZModelReports>> fAllReports;
  std::vector<Ref<IQZDelegateConnectionCookie>> fCookies;
  std::vector<std::string> fEvents;
};

TEST_F(ModelReportsTest, AVisualiserOfANestedWorkflowsInputNodeIsRefused) {
  TQZModelNode* input = AddNode(fFlow, "Input", kSourceKind);
  input->SetVendorGuid(kModelInputComponentVendorGuid);
  TQZModelViewNode* view = AddView(fViews, "Inner", kChartKind);
  Feed(fViews, fA, view, 0);
  Feed(fViews, input, view, 1);
  try {
    fReports->ReportViews()->AddReport(static_cast<IQZModelViewNode*>(view));
    ADD_FAILURE() << "no error";
  } catch (const EQZException& e) {
    EXPECT_EQ(e.Message(),
              "Addition of supernode input node visualizers to Reports is not supported");
  }
  EXPECT_EQ(fReports->ReportViews()->GetCount(), 0);
  EXPECT_TRUE(view->Dependents().empty());
}

TEST_F(ModelReportsTest, AReportFollowsItsVisualiserNode) {
  Listen(fReports);
  TQZModelReportView* report = fReports->ReportViews()->AddReportFor(fTable);
  EXPECT_EQ(report->ViewNode(), fTable);
  EXPECT_EQ(report->GetViewGlobalNodeId(), fTable->GetGlobalNodeID());
  EXPECT_EQ(report->Status(), mnsInactive);
  ASSERT_EQ(fTable->Dependents().size(), 1u);
  // A second registration of the same report keeps one dependent.
  fTable->AddDependent(report->DependentReference().get());
  EXPECT_EQ(fTable->Dependents().size(), 1u);

  fTable->SetStatus(mnsActive);
  fTable->SetStatus(mnsActive);  // the same status fires nothing
  report->SetReportDisplayName("Sales");
  EXPECT_EQ(fTable->GetDisplayName(), "Sales");
  EXPECT_EQ(report->GetDisplayName(), "Sales");
  fTable->SetDisplayName("Turnover");  // the node's name shows through
  EXPECT_EQ(report->GetDisplayName(), "Turnover");
  fViews->ViewNodes()->DeleteNodeObject(fTable);
  EXPECT_EQ(fReports->ReportViews()->GetCount(), 0);
  ASSERT_FALSE(fEvents.empty());
  EXPECT_EQ(fEvents.front(), "status Table");
  EXPECT_EQ(fEvents.back(), "delete Turnover");
  // The registration and the activation; the repeated status fired nothing.
  EXPECT_EQ(std::count(fEvents.begin(), fEvents.end(), "status Table"), 2);
}

TEST_F(ModelReportsTest, NamesAreFoundOnOneLevelCaseSensitively) {
  TQZModelReportView* report = fReports->ReportViews()->AddReportFor(fTable);
  report->SetReportDisplayName("Sales");
  TQZModelReportGroup* group = fReports->Groups()->AddReportGroup();
  EXPECT_EQ(group->GetDisplayName(), "Report group");
  group->SetDisplayName("Quarter");
  TQZModelReportView* inner = group->ReportViews()->AddReportFor(fChart);
  EXPECT_EQ(inner->Group(), group);
  EXPECT_EQ(inner->Reports(), fReports);
  EXPECT_EQ(report->Group(), nullptr);
  struct Case {
    const char* Name;
    bool InReports;
    bool InGroup;
  };
  for (const Case& c : {Case{"Sales", true, false}, Case{"sales", false, false},
                        Case{"Quarter", true, false}, Case{"Chart", false, true}}) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(fReports->ExistsName(c.Name), c.InReports);
    EXPECT_EQ(group->ExistsName(c.Name), c.InGroup);
  }
  // One hit per collection: the first of two reports of one node.
  TQZModelReportView* twin = fReports->ReportViews()->AddReportFor(fChart);
  fReports->ReportViews()->AddReportFor(fChart);
  EXPECT_EQ(fReports->FindReportsOf(fChart), (std::vector<TQZModelReportView*>{twin, inner}));
  EXPECT_TRUE(fReports->FindReportsOf(nullptr).empty());
}

TEST_F(ModelReportsTest, SaveLoadSaveIsIdenticalAndFindsTheVisualisersAgain) {
  fReports->ReportViews()->AddReportFor(fTable)->SetReportDisplayName("Sales");
  TQZModelReportGroup* group = fReports->Groups()->AddReportGroup();
  group->SetDisplayName("Quarter");
  group->ReportViews()->AddReportFor(fChart);
  group->Groups()->AddReportGroup()->SetDisplayName("Empty");
  for (const auto& form : testing::kStoredForms) {
    SCOPED_TRACE(form.Name);
    const std::string first = SaveReports(fReports, form.Binary);
    TQZModelReports* loaded = NewReports();
    EXPECT_EQ(QueuedMessages([&] { LoadReports(loaded, first, form.Binary); }),
              std::vector<std::string>{});
    EXPECT_EQ(SaveReports(loaded, form.Binary), first);
    ASSERT_EQ(loaded->ReportViews()->GetCount(), 1);
    EXPECT_EQ(loaded->ReportViews()->ReportViewItem(0)->ViewNode(), fTable);
    ASSERT_EQ(loaded->Groups()->GetCount(), 1);
    TQZModelReportGroup* loadedGroup = loaded->Groups()->GroupItem(0);
    ASSERT_EQ(loadedGroup->ReportViews()->GetCount(), 1);
    EXPECT_EQ(loadedGroup->ReportViews()->ReportViewItem(0)->ViewNode(), fChart);
    EXPECT_EQ(loadedGroup->ReportViews()->ReportViewItem(0)->Reports(), loaded);
    EXPECT_EQ(loadedGroup->Groups()->GetCount(), 1);
    EXPECT_EQ(fChart->Dependents().size(), 1u + fAllReports.size() - 1);
  }
}

TEST_F(ModelReportsTest, OptionalListsAreWrittenOnlyWhenFilled) {
  const std::string empty = SaveReports(fReports, false);
  EXPECT_EQ(empty.find("ModelReportViewItems"), std::string::npos);
  EXPECT_EQ(empty.find("ModelReportGroups"), std::string::npos);
  fReports->ReportViews()->AddReportFor(fTable);
  const std::string one = SaveReports(fReports, false);
  EXPECT_NE(one.find("ModelReportViewItems"), std::string::npos);
  EXPECT_EQ(one.find("ModelReportGroups"), std::string::npos);
  // Loading a form without report views empties the list.
  LoadReports(fReports, empty, false);
  EXPECT_EQ(fReports->ReportViews()->GetCount(), 0);
}

TEST_F(ModelReportsTest, AReportWhoseNodeIsGoneStaysUntilRestoredWithDeletion) {
  fReports->ReportViews()->AddReportFor(fTable);
  fReports->ReportViews()->AddReportFor(fChart);
  const std::string stored = SaveReports(fReports, true);
  fViews->ViewNodes()->DeleteNodeObject(fTable);  // deleted while the package was closed
  EXPECT_EQ(fReports->ReportViews()->GetCount(), 1);

  TQZModelReports* loaded = NewReports();
  LoadReports(loaded, stored, true);
  ASSERT_EQ(loaded->ReportViews()->GetCount(), 2);
  EXPECT_EQ(loaded->ReportViews()->ReportViewItem(0)->ViewNode(), nullptr);
  EXPECT_EQ(loaded->ReportViews()->ReportViewItem(1)->ViewNode(), fChart);
  loaded->RestoreAllViewNodes(false);
  EXPECT_EQ(loaded->ReportViews()->GetCount(), 2);
  loaded->RestoreAllViewNodes(true);
  ASSERT_EQ(loaded->ReportViews()->GetCount(), 1);
  EXPECT_EQ(loaded->ReportViews()->ReportViewItem(0)->ViewNode(), fChart);
}

// The package's modules are asked in order, for a node of any visibility; the first that knows
// the node gives it. Reports that reach no package raise the scope's error and delete nothing.
TEST_F(ModelReportsTest, AReportFindsItsNodeInTheModulesOfItsPackage) {
  auto empty = Make<TViewsModule>();
  auto after = Make<TViewsModule>();
  after->Views = fViews;
  fPackage->Units = {Ref<IQZModelUnit>(static_cast<IQZModelUnit*>(empty.get())),
                     Ref<IQZModelUnit>(static_cast<IQZModelUnit*>(fModule.get())),
                     Ref<IQZModelUnit>(static_cast<IQZModelUnit*>(after.get()))};
  fReports->ReportViews()->AddReportFor(fTable);
  const std::string stored = SaveReports(fReports, true);

  TQZModelReports* loaded = NewReports();
  empty->Asked.clear();
  fModule->Asked.clear();
  LoadReports(loaded, stored, true);
  ASSERT_EQ(loaded->ReportViews()->GetCount(), 1);
  EXPECT_EQ(loaded->ReportViews()->ReportViewItem(0)->ViewNode(), fTable);
  EXPECT_EQ(empty->Asked, std::vector<bool>{true});
  EXPECT_EQ(fModule->Asked, std::vector<bool>{true});
  EXPECT_TRUE(after->Asked.empty());

  TQZModelReports* alone = NewReports(false);
  TQZModelReportView* report = alone->ReportViews()->AddReportFor(fTable);
  report->SetViewNode(nullptr);
  report->SetViewGlobalNodeId(fTable->GetGlobalNodeID());
  // The package is named by the server's package interface.
  const std::string missing =
      "Context does not contain the object with {406F89FD-462A-405A-B51C-2E82BA73661A} identifier";
  EXPECT_EQ(testing::ErrorOf([&] { alone->RestoreViewNodes(true); }), missing);
  EXPECT_EQ(alone->ReportViews()->GetCount(), 1);
  // Nor is a report outside any reports restored.
  auto items = NewOwned<TQZModelReportViewItems>();
  auto* orphan = static_cast<TQZModelReportView*>(items->Add());
  EXPECT_EQ(testing::ErrorOf([&] { orphan->RestoreViewNode(true); }), missing);
  EXPECT_EQ(items->GetCount(), 1);
}

// Visualisers loaded anew while a derived configuration is applied again: the reports hear
// nothing of the old nodes going and look theirs up again afterwards, so a report follows the
// new node of its identifier and a report whose node did not come back leaves the tree. After
// any other load the reports follow the new nodes too, and one whose node did not come back
// stays, unresolved; a report never answers a node that the load disposed.
TEST_F(ModelReportsTest, AReloadUnderADerivedUpdateKeepsTheReportsOnTheNewNodes) {
  struct Case {
    const char* Name;
    bool Updating;
    std::vector<std::string> Reports;  // what is left, "<name> <node found>"
    std::vector<std::string> Deleted;  // the reports' deletion events
  };
  const Case cases[] = {
      {"derived update", true, {"Table found"}, {"delete Gone"}},
      {"plain load", false, {"Table found", "Gone unresolved"}, {}},
  };
  fOwnerScope->AddWeak(static_cast<IQZModelReports*>(fReports));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fReports->ReportViews()->Clear();
    const std::string kept = Save(fViews, true);
    TQZModelViewNode* table = View(fViews, "Table");
    fReports->ReportViews()->AddReportFor(table)->SetDisplayName("Sales");
    auto* gone = static_cast<TQZModelReportView*>(fReports->ReportViews()->Add());
    gone->SetViewGlobalNodeId(NewRandomGuid());
    gone->SetDisplayName("Gone");
    Listen(fReports);
    fEvents.clear();
    {
      Ref<TQZUpdateDerivedComponentConfigurationContext> update =
          Make<TQZUpdateDerivedComponentConfigurationContext>(fA->GetGlobalNodeID());
      // The update keeps the identifiers of what the derived side already has, as the node of
      // "Sales" is here.
      update->AddKeptGuid(table->GetGlobalNodeID());
      std::optional<TQZCloneContextRegistration> registration;
      if (c.Updating) registration.emplace(update.get());
      LoadInto(fViews, kept, true);
    }
    fCookies.clear();
    std::vector<std::string> deleted;
    for (const std::string& line : fEvents)
      if (line.starts_with("delete")) deleted.push_back(line);
    EXPECT_EQ(deleted, c.Deleted);
    std::vector<std::string> left;
    for (int32_t i = 0; i < fReports->ReportViews()->GetCount(); ++i) {
      TQZModelReportView* report = fReports->ReportViews()->ReportViewItem(i);
      TQZModelViewNode* node = report->ViewNode();
      EXPECT_TRUE(!node || node == View(fViews, "Table"));
      left.push_back(report->GetDisplayName() + (node ? " found" : " unresolved"));
    }
    EXPECT_EQ(left, c.Reports);
    // The old node is no report's any more, and no report points at a disposed node.
    EXPECT_NE(View(fViews, "Table"), table);
    EXPECT_TRUE(fReports->FindReportsOf(table).empty());
  }
  fOwnerScope->RemoveWeak(static_cast<IQZModelReports*>(fReports));
}

TEST_F(ModelReportsTest, ADeletedReportLeavesNoDependentBehind) {
  TQZModelReportView* report = fReports->ReportViews()->AddReportFor(fTable);
  fReports->ReportViews()->DeleteReportView(report);
  EXPECT_EQ(fTable->GetDisplayName(), "Table");  // the node stays
  fReports->ReportViews()->AddReportFor(fTable);
  EXPECT_EQ(fTable->Dependents().size(), 1u);
}

TEST_F(ModelReportsTest, ForeignItemsAreRefused) {
  TQZModelReports* other = NewReports();
  TQZModelReportView* report = other->ReportViews()->AddReportFor(fTable);
  TQZModelReportGroup* group = other->Groups()->AddReportGroup();
  for (auto call : std::vector<std::function<void()>>{
           [&] { fReports->ReportViews()->DeleteReportView(report); },
           [&] { fReports->Groups()->DeleteGroup(group); }}) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const EQZException& e) {
      EXPECT_EQ(e.Message(), "The processed item does not belong to the specified list");
    }
  }
  EXPECT_EQ(other->ReportViews()->GetCount(), 1);
  EXPECT_EQ(other->Groups()->GetCount(), 1);
}

}  // namespace
}  // namespace qz
