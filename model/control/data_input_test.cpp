/*
 * Runs the registered data-input kind inside a small workflow of a source and a plus-one node. The
 * fixture builds the scope, the services and the unit, links the two nodes and activates them
 * once, so each test starts from a workflow that has already run. One test substitutes the
 * target's input and compares the saved module before and after; the other drives the data node
 * directly and looks at the outputs it builds. Tables and services belong to the fixture and are
 * released after the unit that uses them.
 */
#include "model/control/data_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_backup.h"
#include "core/testing/error_of.h"
#include "core/threads/progress_tracker.h"
#include "core/values/value_convert.h"
#include "data/table/testing/test_tables.h"
#include "data/tree/cached_data_tree.h"
#include "model/control/control_module.h"
#include "model/control/testing/backup_package.h"
#include "model/engines/testing/plus_one_engine.h"
#include "model/testing/engine_fixtures.h"
#include "model/testing/variables_port_fixtures.h"
#include "model/vendors/common_component_vendor.h"
#include "model/workflow/model_workflow.h"
#include "model/workflow/testing/workflow_fixtures.h"
#include "model/workflow/workflow_editing.h"

namespace qz {
namespace {

using testing::ErrorOf;

const TGUID kTableKind = Guid("{3C71A0E2-5D94-4B8F-A1E6-7F20C9B8D413}");
const TGUID kPlusOneKind = Guid("{9B4E6D15-2A70-4C3F-8E59-0D1B7A6C5F24}");

// A module whose workflow holds Src → P, where P adds one to each value of its input table, in
// a scope that finds the registered kinds (the data-input kind among them) and a backup
// service.
class DataInputKind : public testing::ComponentFixture {
 protected:
  static void SetUpTestSuite() { RegisterModelControlModule(); }
  void SetUp() override {
    ComponentFixture::SetUp();
    fRoot->Serve(ModelComponentVendors());
    fVendors = Make<testing::TTestComponentVendors>();
    // The module's locators ask the test's locator, which offers the registered data-input
    // kind beside the test's kinds; a module of a package finds the kind without it.
    Ref<IQZModelComponentVendor> input;
    ModelComponentVendorsLocator()->GetObject(kDataInputNodeKindGuid, input);
    ASSERT_TRUE(input);
    // The registered vendor goes into the same map as the test's own kinds, so one locator answers
    // for both.
    fVendors->Vendors[kDataInputNodeKindGuid] = input;
    fSourceEngine = EngineVendor(
        {}, {{"Table", "Table", false, 1, -1, IQZOutputDataSourceSocketDefVendor::IID}});
    AddKind(kTableKind, static_cast<testing::IQZItemsTestEngineVendor*>(fSourceEngine.get()));
    fPlusOne = Make<testing::TBenchPlusOneVendor>();
    fRoot->Place(fPlusOne->Scope()->AsScope());
    AddKind(kPlusOneKind, static_cast<IQZPlusOneBenchEngineVendor*>(fPlusOne.get()));
    TQZProgressTrackerOptions options;
    options.ManualNotifier = true;
    fTracker = NewOwned<TQZProgressTracker>(options);
    fService = Make<TQZConfigBackupService>();
    // The scope is filled with the locator, the tracker, the backup service and the package before
    // the unit's scope becomes its child, so the nodes added later find them from the start.
    fOwnerScope.reset(TQZInterfacesScope::Create(nullptr));
    fRoot->Place(fOwnerScope->AsScope());
    fOwnerScope->Add(static_cast<IQZModelComponentVendorsLocator*>(fVendors.get()));
    fOwnerScope->Add(static_cast<IQZProgressTracker*>(fTracker.get()));
    fOwnerScope->Add(static_cast<IQZConfigBackupService*>(fService.get()));
    fPackage = Make<testing::TTestBackupPackage>();
    fOwnerScope->Add(static_cast<IQZBackupPackage*>(fPackage.get()));
    fUnit = NewOwned<TQZModelUnit>();
    InitializeChildScope(fOwnerScope.get(), fUnit->GetScope()->AsScope());
    // The package gets a plain pointer; the unit stays owned by fUnit, which TearDown resets
    // before it drops the package.
    fPackage->Units.emplace_back(NewRandomGuid(), fUnit.get());
    fFlow = fUnit->WorkFlow();
    fSource = AddNode("Src", kTableKind);
    fSource->GetComponent()
        ->get_OutputSockets()
        ->SocketItemAt(0)
        ->get_Socket()
        .As<IQZModelComponentSocketCouplerSlot>()
        ->set_Input(Table({1, 2, 3}));
    fTarget = AddNode("P", kPlusOneKind);
    TQZWorkFlowLink* link = fFlow->LinksObject()->AddLink();
    link->SetSourcePort(fSource->ModelOutputPorts()->ModelPortAt(0));
    link->SetTargetPort(fTarget->ModelInputPorts()->ModelPortAt(0));
    // Both nodes run here on {1, 2, 3}, so a result left over from this run would differ from what
    // the tests expect for their own data.
    fFlow->ActivateAll(pmExecute, namSynchronous);
  }
  // The unit goes first, while the scope, the kinds and the tables its nodes were given still
  // exist. The scope follows before the tracker and the service it lists.
  void TearDown() override {
    fUnit.reset();
    fPackage = nullptr;
    fOwnerScope.reset();
    fTracker.reset();
    fService = nullptr;
    fKinds.clear();
    fVendors = nullptr;
    fTables.clear();
    fPlusOne = nullptr;
    fSourceEngine = nullptr;
    ComponentFixture::TearDown();
  }
  // The vendor is held twice: fKinds keeps the concrete object, the map the interface that the
  // locator hands out.
  void AddKind(const TGUID& kind, IQZModelComponentEngineVendor* engine) {
    auto vendor = Make<TQZModelCommonComponentVendor>(engine);
    fKinds.push_back(vendor);
    fVendors->Vendors[kind] =
        Ref<IQZModelComponentVendor>(static_cast<IQZModelCommonComponentVendor*>(vendor.get()));
  }
  TQZModelNode* AddNode(std::string_view name, const TGUID& kind) {
    TQZModelNode* node = fFlow->ModelNodes()->AddModelNode();
    node->SetName(name);
    node->Initialize(fVendors->Vendors.at(kind).get());
    node->SetVendorGuid(kind);
    node->SetDisplayName(name);
    return node;
  }
  // The fixture keeps the table in fTables, so the returned pointer holds until TearDown clears
  // that list; a caller must not free it. Each value becomes one row of the single integer column
  // "a", so {10, 20} gives two rows.
  IQZDataSource* Table(std::initializer_list<int64_t> values) {
    Owned<testing::TFixedInputTable> t = NewOwned<testing::TFixedInputTable>();
    t->AddDef(dtInteger, "a");
    for (int64_t v : values) t->Rows.push_back({Variant(v)});
    t->UpdateConfigState(false);
    t->Open();
    fTables.push_back(std::move(t));
    return testing::AsSource(fTables.back().get());
  }
  // The module in both stored forms.
  std::string Save() {
    // Both forms are joined into one string, so a single comparison catches a change in either.
    auto* unit = static_cast<IQZConfigPersistEx*>(fUnit.get());
    return testing::SaveObjectBytes(unit, false) + "|" + testing::SaveObjectBytes(unit, true);
  }
  // Each record is put in square brackets and each row in round ones, with a space after every
  // value and "-" for an empty one. A record with the rows 11 and 21 reads "[(11 )(21 )]", and one
  // without rows "[]".
  static std::string Text(const std::vector<TQZNodeOutputRecord>& records) {
    std::string text;
    for (const TQZNodeOutputRecord& r : records) {
      text += "[";
      for (const auto& row : r.Rows) {
        text += "(";
        for (const Variant& v : row) text += (v.IsEmpty() ? std::string("-") : VarToStr(v)) + " ";
        text += ")";
      }
      text += "]";
    }
    return text;
  }

  using TScriptedEngineVendor = testing::TScriptedEngineVendor;
  Ref<testing::TTestComponentVendors> fVendors;
  std::vector<Ref<TQZModelCommonComponentVendor>> fKinds;
  Ref<TScriptedEngineVendor> fSourceEngine;
  Ref<testing::TBenchPlusOneVendor> fPlusOne;
  Owned<TQZProgressTracker> fTracker;
  Ref<TQZConfigBackupService> fService;
  Owned<TQZInterfacesScope> fOwnerScope;
  Ref<testing::TTestBackupPackage> fPackage;
  Owned<TQZModelUnit> fUnit;
  TQZModelWorkFlow* fFlow = nullptr;
  TQZModelNode* fSource = nullptr;
  TQZModelNode* fTarget = nullptr;
  std::vector<Owned<testing::TFixedInputTable>> fTables;
};

// The registered kind feeds a node with inputs: the node runs on the given table, and the
// saved module is byte for byte what it was, without the data node.
TEST_F(DataInputKind, ANodeWithInputsRunsOnTheGivenTable) {
  const std::string before = Save();
  TQZNodeInputDescription input;
  // Data and Substituted run in parallel, one entry for the single input of P; Expected describes
  // its one output, a table with the integer column "a1".
  input.Data.emplace_back(Table({10, 20}));
  input.Substituted = {true};
  input.Expected = {TQZExpectedOutput{TQZOutputKind::Table, {{"a1", dtInteger}}, {}}};
  const std::vector<TQZNodeOutputRecord> out =
      fFlow->RunNodeOnData(static_cast<IQZModelNode*>(fTarget), pmExecute, input, nullptr);
  // 10 and 20 each gain one. Had the run used the linked source instead, the text would be "[(2
  // )(3 )(4 )]".
  EXPECT_EQ(Text(out), "[(11 )(21 )]");
  // Src and P remain; a data node left behind would make it three.
  EXPECT_EQ(fFlow->ModelNodes()->GetCount(), 2);
  EXPECT_EQ(Save(), before);
}

// The data node's outputs: one per datum, of its kind and offering it, in the order given;
// a datum of no output kind changes nothing.
TEST_F(DataInputKind, EachDatumGoesOutOnAnOutputOfItsKind) {
  // The kind is looked up through the workflow's own scope, which also shows that the unit's child
  // scope reaches the locator placed in its parent.
  Ref<IQZModelComponentVendorsLocator> locator;
  ScopeGetObject(fFlow->GetScope(), locator);
  Ref<IQZModelComponentVendor> kind;
  locator->GetObject(kDataInputNodeKindGuid, kind);
  TQZModelNode* node = fFlow->ModelNodes()->AddModelNode();
  node->Initialize(kind.get());
  Ref<IQZModelComponent> component = node->GetComponent();
  Ref<IQZDataInputComponent> feed = component.As<IQZDataInputComponent>();
  ASSERT_TRUE(feed);
  Owned<TQZVariables> vars = testing::NewVariables({{"x", dtInteger, Variant(int64_t{1})}});
  IQZDataSource* table = Table({5});
  Owned<TQZVariantCachedDataTree> tree = NewOwned<TQZVariantCachedDataTree>();
  // The data come as tree, table, variables, an order unlike that of the kind checks in
  // OutputKindOf, so the outputs below can only match if they follow the data.
  feed->SetInputData({Ref<IUnknown>(tree->DataTreeIntf()), Ref<IUnknown>(table),
                      Ref<IUnknown>(testing::Vars(vars))},
                     1);
  Ref<IQZModelOutputSocketItems> outputs = component->get_OutputSockets();
  ASSERT_EQ(outputs->get_Count(), 3);
  EXPECT_TRUE(outputs->SocketItemAt(0)->get_Socket().As<IQZOutputDataTreeSocket>());
  EXPECT_TRUE(outputs->SocketItemAt(1)->get_Socket().As<IQZOutputDataSourceSocket>());
  EXPECT_TRUE(outputs->SocketItemAt(2)->get_Socket().As<IQZOutputVariablesSocket>());
  // The component itself is a valid object but none of the three kinds, so the error comes up
  // before the outputs are cleared and the three from the first call remain.
  EXPECT_EQ(ErrorOf([&] { feed->SetInputData({Ref<IUnknown>(component)}, 0); }),
            "Input data must be a data source, variables or a data tree");
  EXPECT_EQ(component->get_OutputSockets()->get_Count(), 3);
  // The node leaves the workflow here, while the tree and the variables it was given, both locals
  // of this test, are still alive.
  fFlow->DeleteItems({Ref<IQZModelNode>(static_cast<IQZModelNode*>(node))}, {}, false, false);
}

}  // namespace
}  // namespace qz
