// The test-table node in a workflow: a run shows the generated table on the "Table" output
// (computed, the values of its seed), a slow run cancelled by the user ends cancelled with the
// table closed, and the settings are refused outside their range.
#include "desktop/testing/test_table_node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "core/registry/prop_manager.h"
#include "core/testing/error_of.h"
#include "core/threads/progress_process.h"
#include "core/threads/progress_tracker.h"
#include "model/testing/engine_fixtures.h"
#include "model/vendors/common_component_vendor.h"
#include "model/workflow/model_workflow.h"
#include "model/workflow/node_activation.h"
#include "model/workflow/testing/workflow_fixtures.h"

namespace qz::desktop::testing {
namespace {

// Each test gets a workflow holding one node whose component is backed by the test-table engine,
// so settings are set on the engine while runs go through the workflow. The workflow finds the
// component vendors and the progress tracker through its parent scope, not through globals.
class TestTableNode : public qz::testing::ComponentFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    fVendors = Make<qz::testing::TTestComponentVendors>();
    TQZProgressTrackerOptions options;
    options.ManualNotifier = true;
    fTracker = NewOwned<TQZProgressTracker>(options);
    fOwnerScope.reset(TQZInterfacesScope::Create(nullptr));
    // The owner scope sits between the fixture's root and the workflow. The vendors locator and
    // the tracker are added to it before the workflow's scope becomes its child, so both are there
    // by the time the workflow can look them up.
    fRoot->Place(fOwnerScope->AsScope());
    fOwnerScope->Add(static_cast<IQZModelComponentVendorsLocator*>(fVendors.get()));
    fOwnerScope->Add(static_cast<IQZProgressTracker*>(fTracker.get()));
    fFlow = NewOwned<TQZModelWorkFlow>();
    InitializeChildScope(fOwnerScope->AsScope(), fFlow->GetScope()->AsScope());

    fEngineVendor = Make<TTestTableEngineVendor>();
    fRoot->Place(fEngineVendor->Scope()->AsScope());
    // Two vendors are stacked: the engine vendor makes the engine, and the common component vendor
    // wraps it into the kind that the node is initialized with.
    fKind = Make<TQZModelCommonComponentVendor>(
        static_cast<IQZTestTableEngineVendor*>(fEngineVendor.get()));
    Ref<IQZModelComponentVendor> intf(static_cast<IQZModelCommonComponentVendor*>(fKind.get()));
    // The key only has to be unique in this fixture's own list; the node is given the vendor
    // directly below.
    fVendors->Vendors[NewRandomGuid()] = intf;
    fNode = fFlow->ModelNodes()->AddModelNode();
    fNode->SetName("Rows");
    fNode->Initialize(intf.get());
    fNode->SetDisplayName("Rows");
  }
  // Takes things down against their dependencies: the workflow before the scope it hangs under,
  // and that scope before the tracker and the vendors added to it.
  void TearDown() override {
    fFlow.reset();
    fOwnerScope.reset();
    fTracker.reset();
    fKind = nullptr;
    fVendors = nullptr;
    fEngineVendor = nullptr;
    ComponentFixture::TearDown();
  }
  // Reaches the engine through the node's component and casts it to the class, which gives access
  // to setters and to Table(). The result is null if the component's engine is of another class.
  TTestTableEngine* Engine() {
    Ref<IQZModelComponentEngine> e = fNode->GetComponent()->get_Engine();
    return dynamic_cast<TTestTableEngine*>(static_cast<IQZModelComponentEngine*>(e.get()));
  }
  // The table the "Table" output shows (nil: none).
  Ref<IQZDataSource> Output() {
    Ref<IQZModelOutputSocketItems> sockets = fNode->GetComponent()->get_OutputSockets();
    Ref<IQZModelSocket> socket = sockets->SocketItemAt(0)->get_Socket();
    Ref<IQZCustomDataSourceOutputSocket> out = socket.As<IQZCustomDataSourceOutputSocket>();
    return out ? out->get_DataSource() : nullptr;
  }
  // Takes the last entry of the tracker's list, whatever its status, or null while nothing has
  // been tracked yet; callers that poll must expect the null.
  Ref<IQZProgressTrackerProcess> LastRunProcess() {
    std::vector<Ref<TQZProgressTrackerProcess>> all = fTracker->ListProcesses(kAllStatuses, 100);
    return all.empty() ? nullptr : Ref<IQZProgressTrackerProcess>(all.back().get());
  }

  Ref<qz::testing::TTestComponentVendors> fVendors;
  Owned<TQZProgressTracker> fTracker;
  Owned<TQZInterfacesScope> fOwnerScope;
  Owned<TQZModelWorkFlow> fFlow;
  Ref<TTestTableEngineVendor> fEngineVendor;
  Ref<TQZModelCommonComponentVendor> fKind;
  // Obtained from fFlow's node list and not owned here, so it must not be used once fFlow is
  // reset.
  TQZModelNode* fNode = nullptr;
};

TEST_F(TestTableNode, TheNodeHasTheControlInputAndTheTableOutputInTheImportGroup) {
  Ref<IQZModelInputSocketDefItems> in = fEngineVendor->get_InputSocketDefs();
  ASSERT_EQ(in->get_Count(), 1);
  EXPECT_EQ(in->InputSocketDefItemAt(0)->get_Name(), "ControlVariables");
  Ref<IQZModelOutputSocketDefItems> out = fEngineVendor->get_OutputSocketDefs();
  ASSERT_EQ(out->get_Count(), 1);
  EXPECT_EQ(out->OutputSocketDefItemAt(0)->get_Name(), "Table");
  std::vector<const TQZTypeInfo*> groups;
  fEngineVendor->GetGroupTypes(groups);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0], TypeInfoOf<IQZImportModelComponentVendorGroup>());
  EXPECT_EQ(fEngineVendor->GetCaption(), "Test Table");
}

// The row count can be ten million because cells are computed when read: only the first, a middle
// and the last row are looked at, with every column checked against the generator functions.
TEST_F(TestTableNode, ARunShowsTheGeneratedRowsOfItsSeed) {
  ASSERT_NE(Engine(), nullptr);
  Engine()->SetRows(10'000'000);
  Engine()->SetSeed(-1);  // zero-extended: 0xFFFFFFFF
  fFlow->ActivateAll(pmExecute, namSynchronous);
  ASSERT_EQ(fNode->Status(), mnsActive);
  Ref<IQZDataSource> table = Output();
  ASSERT_TRUE(table);
  ASSERT_TRUE(table->get_Active());
  EXPECT_EQ(table->get_RowCount(), 10'000'000);
  const uint64_t seed = 0xFFFFFFFFull;
  for (const int64_t row : {int64_t{0}, int64_t{4'999'999}, int64_t{9'999'999}}) {
    SCOPED_TRACE(row);
    EXPECT_EQ(table->AsInteger(row, 0), row);
    EXPECT_EQ(table->AsInteger(row, 1), TestRowsInteger(seed, row));
    EXPECT_EQ(table->AsFloat(row, 2), TestRowsFloat(seed, row));
    EXPECT_EQ(table->AsString(row, 3), TestRowsText(seed, row));
    EXPECT_EQ(table->AsBoolean(row, 4), TestRowsFlag(seed, row));
  }
  // Run again with another seed: the output shows the new rows.
  fNode->Deactivate(namSynchronous);
  // Both settings differ from the first run, so a table left over from it would fail the row count
  // (10 against 10,000,000) as well as the cell check on row 9, the last row.
  Engine()->SetSeed(7);
  Engine()->SetRows(10);
  fFlow->ActivateAll(pmExecute, namSynchronous);
  ASSERT_EQ(fNode->Status(), mnsActive);
  table = Output();
  ASSERT_TRUE(table && table->get_Active());
  EXPECT_EQ(table->get_RowCount(), 10);
  EXPECT_EQ(table->AsInteger(9, 1), TestRowsInteger(7, 9));
}

// The most rows any process under the run has stepped.
int64_t PacedRows(IQZProgressTrackerProcess* run) {
  // Walks all descendants of the run with an explicit stack, since the process that counts rows
  // may lie at any depth. The run's own count is left out. The result is the largest count, not
  // the sum: descendants at 3 and 40 give 40. Without descendants it is 0.
  std::vector<Ref<IQZProgressTrackerProcess>> children;
  run->GetChildProcesses(children);
  int64_t paced = 0;
  while (!children.empty()) {
    Ref<IQZProgressTrackerProcess> p = children.back();
    children.pop_back();
    // Done() is read from the class, so a process of another class adds no count, but its children
    // are still visited below.
    if (auto* object = dynamic_cast<TQZProgressTrackerProcess*>(p.get()))
      paced = std::max<int64_t>(paced, object->Done());
    std::vector<Ref<IQZProgressTrackerProcess>> more;
    p->GetChildProcesses(more);
    children.insert(children.end(), more.begin(), more.end());
  }
  return paced;
}

// Cancels an asynchronous run in the middle of its rows and checks the outcome at each level: work
// item, tracked process, node and table.
TEST_F(TestTableNode, ASlowRunCancelledByTheUserEndsCancelledWithItsTableClosed) {
  Engine()->SetRows(100'000);
  Engine()->SetRowDelay(1);  // 100 s when nobody cancels
  Ref<IQZCancellationCookie> cookie;
  Ref<IQZWorkItem> item = fFlow->ActivateAllCancellable(pmExecute, cookie, namAsynchronous);
  ASSERT_TRUE(item);
  // Cancelled once the run has stepped a few rows (on a loaded machine the first rows may
  // take a while).
  for (int i = 0; i < 30'000; ++i) {
    // Polls until the run is processing and at least one row has been stepped; cancelling sooner
    // could end the run before the engine paced anything. After 30,000 polls of at least 1 ms each
    // the loop gives up without an error, and the check that some rows were paced is left to
    // report it.
    Ref<IQZProgressTrackerProcess> run = LastRunProcess();
    if (run && run->GetStatus() == ptpsProcessing && PacedRows(run.get()) > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Letting go of the cookie is what cancels the run; no other call here asks for it.
  cookie = nullptr;
  // The 60 s limit is shorter than the 100 s of pauses in a full run, so the wait is not meant to
  // be met by a run that simply finishes. A cancelled item is signaled like a finished one and
  // does not count as failed.
  EXPECT_EQ(item->WaitFor(60'000), wrSignaled);
  EXPECT_FALSE(item->get_Failed());
  Ref<IQZProgressTrackerProcess> run = LastRunProcess();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->GetStatus(), ptpsExplicitCanceled);
  // The cancel came while the engine paced its rows: some were stepped, far from all.
  const int64_t paced = PacedRows(run.get());
  EXPECT_GT(paced, 0);
  EXPECT_LT(paced, 100'000);
  EXPECT_EQ(fNode->Status(), mnsInactive);
  EXPECT_FALSE(Engine()->Table()->Active());
}

// The refused values must leave the defaults, 1000 rows and no delay, untouched.
TEST_F(TestTableNode, SettingsOutsideTheirRangeAreRefused) {
  EXPECT_ANY_THROW(Engine()->SetRows(-1));
  EXPECT_ANY_THROW(Engine()->SetRowDelay(-5));
  EXPECT_EQ(Engine()->GetRows(), 1000);
  EXPECT_EQ(Engine()->GetRowDelay(), 0);
}

// The inspector's view of the settings: the engine's implemented interface is described,
// with the captions shown, and the values go through the invokers to the engine, which refuses
// what is out of range with its own text.
TEST_F(TestTableNode, ASettingChangedInTheNodesConfiguringBracketIsRunByTheNextRun) {
  // The first run leaves the node active, so that the bracket below has something to deactivate.
  Engine()->SetRows(10);
  Engine()->SetSeed(7);
  fFlow->ActivateAll(pmExecute, namSynchronous);
  ASSERT_EQ(fNode->Status(), mnsActive);
  // As the page configures a node: through the node's interface, the change inside the
  // bracket; a change the engine refuses ends the bracket cancelled.
  Ref<IQZModelNode> node(static_cast<IQZModelNode*>(fNode));
  Ref<IQZOperationBracketsEx> assist = node->GetConfigureAssist();
  ASSERT_TRUE(assist);
  Ref<IQZOperationBracketsExCookie> cookie;
  // Beginning the bracket already deactivates the node, before any setting has changed.
  assist->BeginOperationEx(cookie);
  EXPECT_EQ(fNode->Status(), mnsInactive);
  EXPECT_EQ(qz::testing::ErrorOf([&] { Engine()->SetRows(-1); }), "Invalid row count: -1");
  // The second argument says whether the bracket ends cancelled: true here after the refused row
  // count, false below after the accepted seed. The same cookie variable then serves the second
  // bracket.
  assist->EndOperationEx(cookie, true);
  assist->BeginOperationEx(cookie);
  Engine()->SetSeed(9);
  assist->EndOperationEx(cookie, false);
  EXPECT_EQ(fNode->Status(), mnsInactive);
  // Ending the bracket does not reactivate the node, so the new seed shows only after this run.
  // The row count is still 10, which also proves that the refused -1 left no trace.
  fFlow->ActivateAll(pmExecute, namSynchronous);
  ASSERT_EQ(fNode->Status(), mnsActive);
  Ref<IQZDataSource> table = Output();
  ASSERT_TRUE(table && table->get_Active());
  EXPECT_EQ(table->get_RowCount(), 10);
  EXPECT_EQ(table->AsInteger(3, 1), TestRowsInteger(9, 3));
}

TEST_F(TestTableNode, TheInspectorReadsAndSetsTheSettingsThroughTheirMetadata) {
  // The metadata must be registered before the manager loads it, or the editor would have no
  // description of the engine's interface.
  RegisterTesttablePropMetadata();
  auto manager = Make<TQZInterfacePropertiesManager>();
  manager->LoadMetadata();
  Ref<IQZInterfaceEditor> editor = manager->GetInterfaceEditor(
      static_cast<IQZTestTableEngine*>(Engine()), TQZAccessModifiers{amPublished, amDefault});
  ASSERT_TRUE(editor);
  Ref<IQZInterfaceInfoDef> info = editor->get_InterfaceInfo();
  EXPECT_EQ(info->get_Guid(), IQZTestTableEngine::IID);
  EXPECT_EQ(info->get_ParentDef()->get_Guid(), IQZControlVariablesModelComponentEngine::IID);
  // The checks below cover all twelve by position: integers at 0 to 2, the other kinds at 3 to 6,
  // Details at 7 and the later ones at 8 to 11. A property inserted in the middle shifts these
  // indexes.
  ASSERT_EQ(info->get_PropertiesCount(), 12);
  const struct {
    const char* name;
    const char* caption;
    int64_t value;
    int32_t (TTestTableEngine::*read)() const;
  } kSettings[] = {
      {"Rows", "Rows", 10'000'000, &TTestTableEngine::GetRows},
      {"Seed", "Seed", -7, &TTestTableEngine::GetSeed},
      {"RowDelay", "Row delay (ms)", 20, &TTestTableEngine::GetRowDelay},
  };
  for (int32_t i = 0; i < 3; ++i) {
    const auto& s = kSettings[i];
    SCOPED_TRACE(s.name);
    Ref<IQZInterfacePropInfoDef> prop = info->InterfacePropertiesMetadata(i);
    EXPECT_EQ(prop->get_PropertyName(), s.name);
    EXPECT_EQ(prop->get_Caption(), s.caption);
    EXPECT_EQ(prop->get_DataKind(), ipdkInteger);
    EXPECT_TRUE(prop->get_IsWritable());
    Ref<IQZInterfacePropInvoker> invoker = editor->InterfacePropInvoker(s.name);
    invoker->set_AsInteger(s.value);
    // The value is read back twice, from the engine's own getter and through the invoker, so an
    // error in either direction of the invoker shows. The seed is negative because, unlike the
    // other two, it has no lower limit at zero.
    EXPECT_EQ((Engine()->*s.read)(), s.value);
    EXPECT_EQ(invoker->get_AsInteger(), s.value);
  }
  // Refused by the engine with its text; the value stays.
  const struct {
    const char* name;
    const char* error;
  } kRefused[] = {{"Rows", "Invalid row count: -1"}, {"RowDelay", "Invalid row delay: -1"}};
  for (const auto& r : kRefused) {
    SCOPED_TRACE(r.name);
    Ref<IQZInterfacePropInvoker> invoker = editor->InterfacePropInvoker(r.name);
    // The value kept is the one set in the loop above: 10,000,000 for Rows and 20 for RowDelay.
    const int64_t before = invoker->get_AsInteger();
    EXPECT_EQ(qz::testing::ErrorOf([&] { invoker->set_AsInteger(-1); }), r.error);
    EXPECT_EQ(invoker->get_AsInteger(), before);
  }
  // The settings of the other kinds, after the integers.
  const struct {
    const char* name;
    TQZInterfacePropDataKind kind;
  } kOthers[] = {
      {"Label", ipdkString}, {"Scale", ipdkFloat}, {"Shuffled", ipdkBoolean}, {"Order", ipdkEnum}};
  for (int32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(kOthers[i].name);
    Ref<IQZInterfacePropInfoDef> prop = info->InterfacePropertiesMetadata(3 + i);
    EXPECT_EQ(prop->get_PropertyName(), kOthers[i].name);
    EXPECT_EQ(prop->get_Caption(), kOthers[i].name);
    EXPECT_EQ(prop->get_DataKind(), kOthers[i].kind);
  }
  editor->InterfacePropInvoker("Label")->set_AsString("north");
  EXPECT_EQ(Engine()->get_Label(), "north");
  Ref<IQZInterfacePropInvoker> scale = editor->InterfacePropInvoker("Scale");
  scale->set_AsFloat(2.5);
  EXPECT_EQ(qz::testing::ErrorOf([&] { scale->set_AsFloat(-1); }), "Invalid scale: -1");
  EXPECT_EQ(Engine()->get_Scale(), 2.5);
  editor->InterfacePropInvoker("Shuffled")->set_AsBoolean(true);
  EXPECT_TRUE(Engine()->get_Shuffled());
  // The enumeration travels as its ordinal; 1 is sdDesc, which differs from the default sdAsc, so
  // the write is visible.
  editor->InterfacePropInvoker("Order")->set_AsEnum(1);
  EXPECT_EQ(Engine()->get_Order(), sdDesc);
  // "Details" holds no object; while the Label is "unreadable" it cannot be read.
  Ref<IQZInterfacePropInfoDef> details = info->InterfacePropertiesMetadata(7);
  EXPECT_EQ(details->get_PropertyName(), "Details");
  EXPECT_EQ(details->get_DataKind(), ipdkInterface);
  Ref<IQZInterfacePropInvoker> detailsInvoker = editor->InterfacePropInvoker("Details");
  // The Label is "north" at this point, so Details reads as nil without raising. Only the change
  // of Label on the next line makes the same invoker raise.
  EXPECT_FALSE(detailsInvoker->get_AsInterface());
  editor->InterfacePropInvoker("Label")->set_AsString("unreadable");
  EXPECT_EQ(qz::testing::ErrorOf([&] { detailsInvoker->get_AsInterface(); }),
            "Test Table settings cannot be read");
  // A date and time, and a secret that reads masked once given.
  const struct {
    const char* name;
    const char* caption;
    TQZInterfacePropDataKind kind;
    bool writable;
  } kLater[] = {{"Stamp", "Time stamp", ipdkDateTime, true},
                {"Password", "Password", ipdkString, true},
                {"PasswordGiven", "Password given", ipdkBoolean, false},
                {"Retyped", "Retyped", ipdkBoolean, true}};
  for (int32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(kLater[i].name);
    Ref<IQZInterfacePropInfoDef> prop = info->InterfacePropertiesMetadata(8 + i);
    EXPECT_EQ(prop->get_PropertyName(), kLater[i].name);
    EXPECT_EQ(prop->get_Caption(), kLater[i].caption);
    EXPECT_EQ(prop->get_DataKind(), kLater[i].kind);
    EXPECT_EQ(prop->get_IsWritable(), kLater[i].writable);
  }
  // 2024-01-31 10:30:00.250 as the server's date and time.
  const double stamp = 45322 + (10 * 3600 + 30 * 60 + 0.25) / 86400;
  // The value is 45322 whole days plus 37,800.25 s / 86,400, about 0.4375029 of a day. It is
  // compared exactly because it should pass through unchanged, with no rounding to seconds or
  // milliseconds.
  editor->InterfacePropInvoker("Stamp")->set_AsDateTime(stamp);
  EXPECT_EQ(editor->InterfacePropInvoker("Stamp")->get_AsDateTime(), stamp);
  Ref<IQZInterfacePropInvoker> password = editor->InterfacePropInvoker("Password");
  EXPECT_EQ(password->get_AsString(), "");
  EXPECT_FALSE(editor->InterfacePropInvoker("PasswordGiven")->get_AsBoolean());
  password->set_AsString("s3cret");
  // The mask has a fixed eight characters although the value has six, so it does not reveal the
  // length. The engine's stored value is checked separately, as the mask alone would not show that
  // the right text was kept.
  EXPECT_EQ(password->get_AsString(), "********");
  EXPECT_EQ(Engine()->GetStoredPassword(), "s3cret");
  EXPECT_TRUE(editor->InterfacePropInvoker("PasswordGiven")->get_AsBoolean());
  FinalizeTesttablePropMetadata();
}

}  // namespace
}  // namespace qz::desktop::testing
