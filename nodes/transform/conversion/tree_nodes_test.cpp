// The table-to-tree and tree-to-table nodes on real components: their kinds and ports, a table
// written through a template into the cached output tree and that tree laid out as rows again
// (the input's rows back), the column names of the tree-to-table node, the checks of both and
// the template's stored form.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/log/log.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_logger.h"
#include "data/table/derived_data_set.h"
#include "data/table/testing/test_tables.h"
#include "data/tree/tune_data_tree.h"
#include "model/engines/testing/engine_kind_fixture.h"
#include "model/ports/datatree_ports.h"
#include "model/ports/tune_data_source.h"
#include "model/workflow/testing/workflow_fixtures.h"
#include "nodes/io/testing/connection_fixtures.h"
#include "nodes/transform/conversion/data_to_tree.h"
#include "nodes/transform/conversion/tree_to_data.h"
#include "nodes/transform/transform_module.h"
#include "storage/file_storage_engine.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TTestRows;
Variant I(int64_t v) { return Variant(v); }
Variant S(const char* v) { return Variant(v); }
const Variant N = Variant::Null();

class TreeNodes : public testing::EngineKindFixture {
 protected:
  void SetUp() override {
    EngineKindFixture::SetUp();
    RegisterNodesTransformModule();
  }
  void TearDown() override {
    fKept.clear();
    EngineKindFixture::TearDown();
    fTables.clear();
  }

  // A table-to-tree node over a table of columns and rows.
  Ref<IQZModelComponent> ToTree(std::initializer_list<std::pair<const char*, TQZDataType>> cols,
                                TTestRows rows) {
    Ref<IQZModelComponent> c = NewComponent<TQZDataToTreeEngineVendor, IQZDataToTreeEngineVendor>();
    Owned<testing::TFixedInputTable> t = NewOwned<testing::TFixedInputTable>();
    for (const auto& [name, type] : cols) t->AddDef(type, name);
    t->Rows = std::move(rows);
    t->UpdateConfigState(false);
    t->Open();
    Ref<IQZModelInputSocket> socket =
        c->get_InputSockets()->InputSocketItemByName("DataSource")->GetInputSocket();
    socket->set_Input(testing::AsSource(t.get()));
    fTables.push_back(std::move(t));
    OpenTableInput(c.get());
    return c;
  }
  static void OpenTableInput(IQZModelComponent* c) {
    Ref<IQZModelSocket> port = c->get_InputSockets()->SocketItemByName("DataSource")->get_Socket();
    Ref<IQZTuneDataSource> source = port.As<IQZTuneDataSourceSocket>()->get_TuneDataSource();
    TQZObject* obj = nullptr;
    auto* tuned =
        TryGetInterfaceObject(source.get(), obj) ? dynamic_cast<TQZTuneDataSource*>(obj) : nullptr;
    ASSERT_NE(tuned, nullptr);
    if (!tuned->Active()) tuned->Open();
  }
  static TQZDataToTreeEngine* TreeEngine(IQZModelComponent* c) {
    return EngineOf<TQZDataToTreeEngine>(c);
  }
  static TQZTreeToDataEngine* TableEngine(IQZModelComponent* c) {
    return EngineOf<TQZTreeToDataEngine>(c);
  }
  // A template node below parent.
  static TQZDataTreeNodeDef* Add(TQZDataTreeNodeDef* parent, const char* name, TQZDataType type,
                                 bool array = false, bool container = false) {
    TQZDataTreeNodeDef* d = parent->SubNodeDefs()->AddDef();
    d->SetName(name);
    d->SetDisplayName(name);
    if (container) {
      d->SetIsContainer(true);
    } else {
      d->SetDataType(type);
    }
    d->SetIsArray(array);
    return d;
  }
  static IQZDataTreeNodeInfo* Info(TQZDataTreeNodeDef* d) {
    return static_cast<IQZDataTreeNodeInfo*>(static_cast<IQZDataTreeNodeDef*>(d));
  }
  static Ref<IQZColumnInfo> Column(IQZModelComponent* c, const char* name) {
    return Ref<IQZColumnInfo>(TreeEngine(c)->get_ColumnDefs()->FindColumnDef(name).get());
  }
  // Links the source (and the index) column of a template node.
  static void Link(IQZModelComponent* c, TQZDataTreeNodeDef* d, const char* source,
                   const char* index = nullptr) {
    TQZDataToTreeNodeDefExtension* e = DataToTreeExtensionOf(Info(d));
    ASSERT_NE(e, nullptr);
    if (source) e->set_Source(Column(c, source).get());
    if (index) e->set_IndexColumn(Column(c, index).get());
  }
  // Root{Name, Items[]{Value}} with Name <- Name, Value <- Value, Items indexed by Id.
  struct TItems {
    TQZDataTreeNodeDef* Items;
    TQZDataTreeNodeDef* Value;
  };
  TItems BuildItems(IQZModelComponent* c, bool indexed) {
    TQZDataTreeNodeDef* root = TreeEngine(c)->Template()->RootDef();
    TQZDataTreeNodeDef* name = Add(root, "Name", dtString);
    TQZDataTreeNodeDef* items = Add(root, "Items", dtNone, true, true);
    TQZDataTreeNodeDef* value = Add(items, "Value", dtInteger);
    Link(c, name, "Name");
    Link(c, value, "Value");
    if (indexed) Link(c, items, nullptr, "Id");
    return {items, value};
  }
  static Ref<IQZModelSocket> OutputSocket(IQZModelComponent* c) {
    return c->get_OutputSockets()->SocketItemAt(0)->get_Socket();
  }
  // One run of c inside its output's activation; the error's text (kNoError when none).
  std::string Run(IQZModelComponent* c, Ref<IQZProgressTrackerProcess> process = nullptr) {
    Ref<IQZModelComponentEngine> engine = c->get_Engine();
    return ErrorOf([&] {
      engine->BroadcastPortState(2);
      if (TableEngine(c)) OpenTreeInput(c, false);
      engine->Verify();
      if (!process) process = NewProcess();
      if (TableEngine(c)) {
        // A derived output opens after the run, a materialised one around it.
        engine.As<IQZActivatable>()->ExecuteEx(process.get());
        Activate(OutputSocket(c).get(), [] {});
      } else {
        Activate(OutputSocket(c).get(),
                 [&] { engine.As<IQZActivatable>()->ExecuteEx(process.get()); });
      }
    });
  }
  static Ref<IQZDataTree> OutputTree(IQZModelComponent* c) {
    return OutputSocket(c).As<IQZModelOutputSocket>()->get_Output().As<IQZDataTree>();
  }
  // A tree-to-table node over the output tree of upstream, its input tree open.
  Ref<IQZModelComponent> ToTable(IQZModelComponent* upstream) {
    Ref<IQZModelComponent> c = NewComponent<TQZTreeToDataEngineVendor, IQZTreeToDataEngineVendor>();
    Ref<IQZModelInputSocket> socket =
        c->get_InputSockets()->InputSocketItemByName("DataTree")->GetInputSocket();
    socket->set_Input(OutputTree(upstream).get());
    OpenTreeInput(c.get(), true);
    return c;
  }
  // Opens the input tree of a tree-to-table node (its definitions following the input first).
  static void OpenTreeInput(IQZModelComponent* c, bool sync) {
    Ref<IQZTuneDataTree> tuned = TableEngine(c)->get_TuneDataTree();
    ASSERT_TRUE(tuned);
    TQZObject* obj = nullptr;
    auto* tree =
        TryGetInterfaceObject(tuned.get(), obj) ? dynamic_cast<TQZTuneDataTree*>(obj) : nullptr;
    ASSERT_NE(tree, nullptr);
    if (sync) tree->SyncWithSource();
    if (tree->State() != dtsActive) tree->Open();
  }
  // The selection of the input node at path ("Root/Items/Value").
  static TQZTreeToDataNodeDefExtension* Pick(IQZModelComponent* c, const char* path) {
    Ref<IQZTuneDataTree> tuned = TableEngine(c)->get_TuneDataTree();
    Ref<IQZDataTreeNodeDef> root = tuned->get_RootNodeDef();
    Ref<IQZDataTreeNodeInfo> node = FindDataTreeNodeByPath(root.get(), path);
    EXPECT_TRUE(node) << path;
    return node ? TreeToDataExtensionOf(node.get()) : nullptr;
  }
  static IQZDataSource* Output(IQZModelComponent* c) {
    Ref<IQZDerivedDataSource> view =
        OutputSocket(c).As<IQZDerivedDataSourceOutputSocket>()->GetDerivedDataSource();
    TQZObject* object = nullptr;
    EXPECT_TRUE(TryGetInterfaceObject(view.get(), object));
    auto* derived = dynamic_cast<TQZDerivedDataSource*>(object);
    if (!derived->Active()) derived->Open();
    return testing::AsSource(derived);
  }
  // "name/caption" of each output column.
  static std::vector<std::string> Columns(IQZDataSource* t) {
    std::vector<std::string> out;
    Ref<IQZColumnInfos> defs = t->get_ColumnDefs();
    for (int32_t i = 0; i < defs->get_Count(); ++i)
      out.push_back(defs->ColumnInfoAt(i)->get_Name() + "/" +
                    defs->ColumnInfoAt(i)->get_DisplayName());
    return out;
  }
  static std::vector<std::string> Rows(IQZDataSource* t) {
    std::vector<std::string> rows;
    const int32_t n = t->get_ColumnDefs()->get_Count();
    for (int64_t r = 0; r < t->get_RowCount(); ++r) {
      std::string row;
      for (int32_t c = 0; c < n; ++c) {
        std::string s;
        row += (c ? "," : "") +
               (t->IsNull(r, c) ? std::string("-") : (t->GetValueAsString(r, c, s), s));
      }
      rows.push_back(row);
    }
    return rows;
  }

  std::vector<Owned<testing::TFixedInputTable>> fTables;
  std::vector<Ref<IQZModelComponent>> fKept;
};

TEST_F(TreeNodes, KindsAndPorts) {
  Ref<IQZModelComponent> tree = ToTree({{"Name", dtString}}, {});
  Ref<IQZModelComponent> table =
      NewComponent<TQZTreeToDataEngineVendor, IQZTreeToDataEngineVendor>();
  struct TCase {
    IQZModelComponent* Node;
    const char *In, *InCaption, *Out, *OutCaption;
  };
  for (const TCase& k :
       {TCase{tree.get(), "DataSource", "Input data source", "DataTree", "Output data tree"},
        TCase{table.get(), "DataTree", "Input data tree", "DataSource", "Output data set"}}) {
    Ref<IQZModelInputSocketItems> inputs = k.Node->get_InputSockets();
    ASSERT_EQ(inputs->get_Count(), 1);  // no control variables
    EXPECT_EQ(inputs->SocketItemAt(0)->get_Name(), k.In);
    EXPECT_EQ(inputs->SocketItemAt(0)->get_DisplayName(), k.InCaption);
    Ref<IQZModelOutputSocketItems> outputs = k.Node->get_OutputSockets();
    ASSERT_EQ(outputs->get_Count(), 1);
    EXPECT_EQ(outputs->SocketItemAt(0)->get_Name(), k.Out);
    EXPECT_EQ(outputs->SocketItemAt(0)->get_DisplayName(), k.OutCaption);
  }
  // Table to Tree couples its engine to the input's column definitions; Tree to Table has no
  // coupler (its input's definition carries the node-definitions vendor).
  Ref<IQZModelElementCouplerItems> couplers = tree->get_Couplers();
  ASSERT_EQ(couplers->get_Count(), 1);
  Ref<IQZModelElementCoupler> coupler = couplers->ElementCouplerItemAt(0)->get_Coupler();
  EXPECT_TRUE(coupler.As<IQZTuneColumnDefsVendorCoupler>());
  EXPECT_TRUE(
      SameInstance(coupler->get_Dest().get(),
                   tree->get_InputSockets()->SocketItemByName("DataSource")->get_Socket().get()));
  EXPECT_EQ(table->get_Couplers()->get_Count(), 0);
  // The kinds' captions and descriptions, both in the palette group "Data tree".
  std::vector<std::string> kinds;
  for (const Ref<IQZModelComponentEngineVendor>& vendor : fEngineVendors) {
    std::vector<const TQZTypeInfo*> groups;
    if (Ref<IQZDataToTreeEngineVendor> v = vendor.As<IQZDataToTreeEngineVendor>())
      static_cast<TQZDataToTreeEngineVendor*>(v.get())->GetGroupTypes(groups);
    else if (Ref<IQZTreeToDataEngineVendor> t = vendor.As<IQZTreeToDataEngineVendor>())
      static_cast<TQZTreeToDataEngineVendor*>(t.get())->GetGroupTypes(groups);
    kinds.push_back(QueryInterfaceOrRaise<IQZCaptionInfo>(vendor.get())->get_Caption() + ": " +
                    QueryInterfaceOrRaise<IQZDescriptionInfo>(vendor.get())->get_Description());
    SCOPED_TRACE(kinds.back());
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0], TypeInfoOf<IQZDataTreeModelComponentVendorGroup>());
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"Table to Tree: Create data tree from data table",
                                             "Tree to Table: Create data table from data tree"}));
  EXPECT_TRUE(OutputSocket(tree.get()).As<IQZCachedDataTreeOutputSocket>());
  EXPECT_EQ(TreeEngine(tree.get())->Template()->RootDef()->Name(), "Root");
  EXPECT_TRUE(TableEngine(table.get())->GetRepeatParentNodeValues());
  EXPECT_FALSE(TableEngine(table.get())->GetCompositeColumnNames());
  EXPECT_TRUE(TableEngine(table.get())->GetCompositeColumnDisplayNames());
  EXPECT_EQ(TableEngine(table.get())->GetCompositeDisplayNameSeparator(), ".");
}

// The table to the tree and back: the rows of the input, with the items' global index.
TEST_F(TreeNodes, TableToTreeToTableGivesTheRowsBack) {
  Ref<IQZModelComponent> tree =
      ToTree({{"Name", dtString}, {"Id", dtInteger}, {"Value", dtInteger}},
             {{S("alpha"), I(1), I(10)}, {S("alpha"), I(2), I(20)}, {S("alpha"), I(3), I(30)}});
  TItems t = BuildItems(tree.get(), true);
  EXPECT_EQ(TreeEngine(tree.get())->ColumnUsage("Id"), utActive);
  EXPECT_EQ(TreeEngine(tree.get())->ColumnUsage("Other"), utUnspecified);
  ASSERT_EQ(Run(tree.get()), testing::kNoError);
  (void)t;

  Ref<IQZModelComponent> table = ToTable(tree.get());
  Pick(table.get(), "Root/Name")->SetSelected(true);
  Pick(table.get(), "Root/Items")->SetSelectedGlobalIndex(true);
  Pick(table.get(), "Root/Items/Value")->SetSelected(true);
  ASSERT_EQ(Run(table.get()), testing::kNoError);
  IQZDataSource* out = Output(table.get());
  EXPECT_EQ(Columns(out), (std::vector<std::string>{"Name/Root.Name",
                                                    "Items_global_index/Root.Items.Global index",
                                                    "Value/Root.Items.Value"}));
  EXPECT_EQ(Rows(out), (std::vector<std::string>{"alpha,0,10", "alpha,1,20", "alpha,2,30"}));
}

// Rows that write nothing into the tree are not dropped silently: the run's warning counts them
// and names the first, logged as a warning (the console shows it with the node).
TEST_F(TreeNodes, RowsNotWrittenAreCounted) {
  Ref<IQZModelComponent> tree = ToTree({{"Name", dtString}}, {{S("a")}, {S("b")}, {S("c")}});
  TQZDataTreeNodeDef* name = Add(TreeEngine(tree.get())->Template()->RootDef(), "Name", dtString);
  Link(tree.get(), name, "Name");
  const std::string warning =
      "2 row(s) of the table not written into the data tree, the first of them row 2";
  Ref<TQZMemoryLogger> log = Make<TQZMemoryLogger>(llWarn);
  {
    ScopedLogger scoped(static_cast<IQZLogger*>(log.get()));
    ASSERT_EQ(Run(tree.get()), testing::kNoError);
  }
  EXPECT_EQ(TreeEngine(tree.get())->LastWarning(), warning);
  std::vector<std::string> logged;
  for (const TQZLogRecord& r : log->Records())
    if (r.Level == llWarn) logged.push_back(r.Message);
  EXPECT_EQ(logged, std::vector<std::string>{warning});
}

// A cancelled run of the tree-to-table node publishes no rows.
TEST_F(TreeNodes, CancelledLayoutPublishesNothing) {
  Ref<IQZModelComponent> tree =
      ToTree({{"Name", dtString}, {"Id", dtInteger}, {"Value", dtInteger}},
             {{S("a"), I(1), I(5)}, {S("a"), I(2), I(6)}});
  BuildItems(tree.get(), false);
  ASSERT_EQ(Run(tree.get()), testing::kNoError);
  Ref<IQZModelComponent> table = ToTable(tree.get());
  Pick(table.get(), "Root/Items/Value")->SetSelected(true);
  Ref<IQZModelComponentEngine> engine = table->get_Engine();
  engine->BroadcastPortState(2);
  OpenTreeInput(table.get(), false);
  Ref<IQZProgressTrackerProcess> process = NewProcess();
  process->StartProcess(1);
  process->CancelProcess(kNoStatuses);
  engine.As<IQZActivatable>()->ExecuteEx(process.get());
  Activate(OutputSocket(table.get()).get(), [] {});
  EXPECT_EQ(Output(table.get())->get_RowCount(), 0);
  ASSERT_EQ(Run(table.get()), testing::kNoError);
  EXPECT_EQ(Output(table.get())->get_RowCount(), 2);
}

// A run of the tree-to-table node counts the rows and prepares the row indexes, each under its
// own process, both completed.
TEST_F(TreeNodes, LayoutRunsUnderItsTwoProcesses) {
  Ref<IQZModelComponent> tree =
      ToTree({{"Name", dtString}, {"Id", dtInteger}, {"Value", dtInteger}},
             {{S("a"), I(1), I(5)}, {S("a"), I(2), I(6)}});
  BuildItems(tree.get(), false);
  ASSERT_EQ(Run(tree.get()), testing::kNoError);
  Ref<IQZModelComponent> table = ToTable(tree.get());
  Pick(table.get(), "Root/Items/Value")->SetSelected(true);
  Ref<IQZProgressTrackerProcess> run = NewProcess();
  ASSERT_EQ(Run(table.get(), run), testing::kNoError);
  std::vector<Ref<IQZProgressTrackerProcess>> children;
  run->GetChildProcesses(children);
  std::vector<std::string> seen;
  for (const Ref<IQZProgressTrackerProcess>& child : children)
    seen.push_back(child->get_Caption() + (child->GetStatus() == ptpsCompleted ? " done" : ""));
  EXPECT_EQ(seen, (std::vector<std::string>{"Compute row count done",
                                            "Preparation of row indexes done"}));
  EXPECT_EQ(Output(table.get())->get_RowCount(), 2);
}

// The names of the columns under the composite settings.
TEST_F(TreeNodes, CompositeNames) {
  Ref<IQZModelComponent> tree =
      ToTree({{"Name", dtString}, {"Id", dtInteger}, {"Value", dtInteger}}, {{S("a"), I(1), I(5)}});
  BuildItems(tree.get(), false);
  ASSERT_EQ(Run(tree.get()), testing::kNoError);
  Ref<IQZModelComponent> table = ToTable(tree.get());
  Pick(table.get(), "Root/Items")->SetSelectedGlobalIndex(true);
  Pick(table.get(), "Root/Items/Value")->SetSelected(true);
  struct TCase {
    bool Names, Displays;
    const char* Separator;
    std::vector<std::string> Expected;
  };
  for (const TCase& k :
       {TCase{false,
              true,
              ".",
              {"Items_global_index/Root.Items.Global index", "Value/Root.Items.Value"}},
        TCase{true,
              true,
              ".",
              {"Root_Items_global_index/Root.Items.Global index",
               "Root_Items_Value/Root.Items.Value"}},
        TCase{false, false, ".", {"Items_global_index/Items.Global index", "Value/Value"}},
        TCase{true,
              true,
              "/",
              {"Root_Items_global_index/Root/Items/Global index",
               "Root_Items_Value/Root/Items/Value"}}}) {
    TQZTreeToDataEngine* e = TableEngine(table.get());
    e->SetCompositeColumnNames(k.Names);
    e->SetCompositeColumnDisplayNames(k.Displays);
    e->SetCompositeDisplayNameSeparator(k.Separator);
    ASSERT_EQ(Run(table.get()), testing::kNoError);
    EXPECT_EQ(Columns(Output(table.get())), k.Expected) << k.Names << k.Displays << k.Separator;
  }
}

// The composite settings are stored under their short keys; the longer keys this program wrote
// before still load, and so does the form the older-package converter writes (its
// "CompositeDisplayNames" alone).
TEST_F(TreeNodes, StoredCompositeSettings) {
  auto engineOf = [&] {
    Ref<IQZModelComponent> c = NewComponent<TQZTreeToDataEngineVendor, IQZTreeToDataEngineVendor>();
    fKept.push_back(c);
    return TableEngine(c.get());
  };
  TQZTreeToDataEngine* source = engineOf();
  source->SetCompositeColumnNames(true);
  source->SetCompositeColumnDisplayNames(false);
  const std::string xml = testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(source), false);
  EXPECT_NE(xml.find(R"(CompositeNames="true")"), std::string::npos) << xml;
  EXPECT_NE(xml.find(R"(CompositeDisplayNames="false")"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("CompositeColumn"), std::string::npos) << xml;
  auto renamed = [](std::string text, std::string_view from, std::string_view to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  const std::string earlier =
      renamed(renamed(xml, R"(CompositeNames=)", R"(CompositeColumnNames=)"),
              R"(CompositeDisplayNames=)", R"(CompositeColumnDisplayNames=)");
  const std::string converted = renamed(xml, R"(CompositeNames="true")", "");
  struct TCase {
    const char* Form;
    const std::string& Bytes;
    bool Names, Displays;
  };
  for (const TCase& k :
       {TCase{"saved", xml, true, false}, TCase{"earlier keys", earlier, true, false},
        TCase{"converted", converted, false, false}}) {
    TQZTreeToDataEngine* copy = engineOf();
    testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy),
                             TQZTreeToDataEngine::PublishedSchemeType().get(), k.Bytes, false);
    EXPECT_EQ(copy->GetCompositeColumnNames(), k.Names) << k.Form << "\n" << k.Bytes;
    EXPECT_EQ(copy->GetCompositeColumnDisplayNames(), k.Displays) << k.Form << "\n" << k.Bytes;
    // Saved again, only the short keys are written.
    const std::string again =
        testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(copy), false);
    EXPECT_EQ(again.find("CompositeColumn"), std::string::npos) << k.Form << "\n" << again;
  }
}

TEST_F(TreeNodes, Checks) {
  Ref<IQZModelComponent> tree =
      ToTree({{"Name", dtString}, {"Id", dtInteger}, {"Value", dtInteger}, {"F", dtFloat}},
             {{S("a"), I(1), I(5), Variant(1.5)},
              {S("a"), I(2), I(6), Variant(2.5)},
              {S("a"), I(1), I(7), Variant(3.5)}});
  // A template that links nothing.
  EXPECT_EQ(Run(tree.get()), "No columns for processing specified");
  TItems t = BuildItems(tree.get(), true);
  // An Integer node refuses a Float column; a container takes no source; only an array takes an
  // index; the refused link leaves the stored one.
  TQZDataToTreeNodeDefExtension* e = DataToTreeExtensionOf(Info(t.Value));
  EXPECT_EQ(ErrorOf([&] { e->set_Source(Column(tree.get(), "F").get()); }),
            "Value node type is not compatible with F source column type");
  EXPECT_EQ(e->get_SourceName(), "Value");
  EXPECT_EQ(ErrorOf([&] {
              DataToTreeExtensionOf(Info(t.Items))->set_Source(Column(tree.get(), "Id").get());
            }),
            "Failed to set the source column for Items node-container");
  EXPECT_EQ(ErrorOf([&] { e->set_IndexColumn(Column(tree.get(), "Id").get()); }),
            "Failed to set the column with index for Value node that is not an array");
  // A repeated index stops the run with the node's display name.
  EXPECT_EQ(Run(tree.get()), "Invalid repeated value of global index of \"Items\" node: 1");

  Ref<IQZModelComponent> table = ToTable(tree.get());
  EXPECT_EQ(Run(table.get()), "No data node selected");
  // Selecting the value of a container is no selection; its global index is.
  Pick(table.get(), "Root/Items")->SetSelected(true);
  EXPECT_EQ(Run(table.get()), "No data node selected");
  Pick(table.get(), "Root/Items")->SetSelectedGlobalIndex(true);
  EXPECT_EQ(ErrorOf([&] { table->get_Engine()->Verify(); }), testing::kNoError);
  // The usage of a node follows its selection.
  Ref<IQZDataTreeNodeDef> root = TableEngine(table.get())->get_TuneDataTree()->get_RootNodeDef();
  Ref<IQZDataTreeNodeInfo> items = FindDataTreeNodeByPath(root.get(), "Root/Items");
  Ref<IQZDataTreeNodeInfo> value = FindDataTreeNodeByPath(root.get(), "Root/Items/Value");
  EXPECT_EQ(items->get_UsageType(), utActive);
  EXPECT_EQ(value->get_UsageType(), utUnspecified);
  Pick(table.get(), "Root/Items")->SetSelectedGlobalIndex(false);
  Pick(table.get(), "Root/Items")->SetSelected(false);
  EXPECT_EQ(items->get_UsageType(), utUnspecified);
}

// The link checks name their sender: a link set on a template node is refused by the node's
// extension, the template's synchronisation (Verify, a run) by the engine, as is the check that
// no column is used; a repeated index, raised while rows are written, names none.
TEST_F(TreeNodes, ChecksNameTheirSender) {
  Ref<IQZModelComponent> tree =
      ToTree({{"Name", dtString}, {"Id", dtInteger}, {"Value", dtInteger}, {"F", dtFloat}},
             {{S("a"), I(1), I(5), Variant(1.5)}});
  TQZDataToTreeEngine* engine = TreeEngine(tree.get());
  auto senderOf = [](const std::function<void()>& f) -> std::pair<std::string, const TQZObject*> {
    try {
      f();
    } catch (const EQZException& e) {
      return {e.Message(), e.Sender().get()};
    }
    return {testing::kNoError, nullptr};
  };
  const auto none = senderOf([&] { engine->Verify(); });
  EXPECT_EQ(none.first, "No columns for processing specified");
  EXPECT_EQ(none.second, static_cast<const TQZObject*>(engine));
  TItems t = BuildItems(tree.get(), false);
  TQZDataToTreeNodeDefExtension* value = DataToTreeExtensionOf(Info(t.Value));
  TQZDataToTreeNodeDefExtension* items = DataToTreeExtensionOf(Info(t.Items));
  struct TCase {
    const char* Title;
    std::function<void()> Call;
    std::string Message;
    const TQZObject* Sender;
  };
  const TCase cases[] = {
      {"a Float column for an Integer node",
       [&] { value->set_Source(Column(tree.get(), "F").get()); },
       "Value node type is not compatible with F source column type", value},
      {"a source for a container", [&] { items->set_Source(Column(tree.get(), "Id").get()); },
       "Failed to set the source column for Items node-container", items},
      {"an index for a value node", [&] { value->set_IndexColumn(Column(tree.get(), "Id").get()); },
       "Failed to set the column with index for Value node that is not an array", value},
      {"a String index for an array",
       [&] { items->set_IndexColumn(Column(tree.get(), "Name").get()); },
       "Index type of Items node is not compatible with Name source column type", items},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Title);
    const auto got = senderOf(c.Call);
    EXPECT_EQ(got.first, c.Message);
    EXPECT_EQ(got.second, c.Sender);
  }
  // The synchronisation finds the link to a column the input no longer has: the template
  // loaded into a node whose input has no Value.
  Ref<IQZModelComponent> fewer = ToTree({{"Name", dtString}}, {{S("a")}});
  testing::LoadObjectBytes(
      static_cast<IQZConfigPersist*>(TreeEngine(fewer.get())),
      TQZDataToTreeEngine::PublishedSchemeType().get(),
      testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(engine), false), false);
  const auto missing = senderOf([&] { TreeEngine(fewer.get())->Verify(); });
  EXPECT_EQ(missing.first, "Failed to find source Value column for Value node");
  EXPECT_EQ(missing.second, static_cast<const TQZObject*>(TreeEngine(fewer.get())));
}

// A renamed input column keeps its links: they follow the column, and the stored template
// names it by its new name.
TEST_F(TreeNodes, ARenamedColumnKeepsItsLinks) {
  Ref<IQZModelComponent> tree =
      ToTree({{"Name", dtString}, {"Id", dtInteger}, {"Value", dtInteger}},
             {{S("a"), I(1), I(5)}, {S("a"), I(2), I(6)}});
  TItems t = BuildItems(tree.get(), true);
  // The node's columns as the user renames them.
  TreeEngine(tree.get())->get_ColumnDefs()->FindColumnDef("Value")->set_Name("Amount");
  TreeEngine(tree.get())->get_ColumnDefs()->FindColumnDef("Id")->set_Name("Key");
  OpenTableInput(tree.get());
  TQZDataToTreeNodeDefExtension* value = DataToTreeExtensionOf(Info(t.Value));
  TQZDataToTreeNodeDefExtension* items = DataToTreeExtensionOf(Info(t.Items));
  ASSERT_TRUE(value->get_Source());
  EXPECT_EQ(value->get_Source()->get_Name(), "Amount");
  EXPECT_EQ(value->get_SourceName(), "Amount");
  ASSERT_TRUE(items->get_IndexColumn());
  EXPECT_EQ(items->get_IndexColumn()->get_Name(), "Key");
  EXPECT_EQ(items->get_IndexColumnName(), "Key");
  EXPECT_EQ(TreeEngine(tree.get())->ColumnUsage("Amount"), utActive);
  EXPECT_EQ(Run(tree.get()), testing::kNoError);

  // Stored and loaded into a node over the renamed columns, the links are found by the new names.
  const std::string xml =
      testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(TreeEngine(tree.get())), false);
  Ref<IQZModelComponent> copy = ToTree(
      {{"Name", dtString}, {"Key", dtInteger}, {"Amount", dtInteger}}, {{S("a"), I(1), I(5)}});
  testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(TreeEngine(copy.get())),
                           TQZDataToTreeEngine::PublishedSchemeType().get(), xml, false);
  TQZDataTreeNodeDef* loaded =
      TreeEngine(copy.get())->Template()->RootDef()->SubNodeDefs()->NodeDefAtIndex(1);
  EXPECT_EQ(DataToTreeExtensionOf(Info(loaded))->get_IndexColumnName(), "Key");
  EXPECT_EQ(DataToTreeExtensionOf(Info(loaded->SubNodeDefs()->NodeDefAtIndex(0)))->get_SourceName(),
            "Amount");
  EXPECT_EQ(Run(copy.get()), testing::kNoError);
}

// A removed column is named by the check; the template and its links are kept in the stored
// form.
TEST_F(TreeNodes, StoredTemplateAndMissingColumn) {
  Ref<IQZModelComponent> tree =
      ToTree({{"Name", dtString}, {"Id", dtInteger}, {"Value", dtInteger}}, {{S("a"), I(1), I(5)}});
  BuildItems(tree.get(), true);
  Ref<IQZModelComponent> copy = ToTree({{"Name", dtString}, {"Id", dtInteger}}, {{S("a"), I(1)}});
  const std::string xml =
      testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(TreeEngine(tree.get())), false);
  EXPECT_NE(xml.find("TargetTreeTemplate"), std::string::npos) << xml;
  testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(TreeEngine(copy.get())),
                           TQZDataToTreeEngine::PublishedSchemeType().get(), xml, false);
  TQZDataTreeNodeDef* root = TreeEngine(copy.get())->Template()->RootDef();
  ASSERT_EQ(root->SubNodeDefs()->GetCount(), 2);
  TQZDataTreeNodeDef* items = root->SubNodeDefs()->NodeDefAtIndex(1);
  EXPECT_EQ(items->Name(), "Items");
  EXPECT_TRUE(items->IsArray());
  EXPECT_EQ(DataToTreeExtensionOf(Info(items))->get_IndexColumnName(), "Id");
  // Loaded by name, the links are found again among the input's columns.
  Ref<IQZColumnInfo> index = DataToTreeExtensionOf(Info(items))->get_IndexColumn();
  ASSERT_TRUE(index);
  EXPECT_EQ(index->get_Name(), "Id");
  EXPECT_FALSE(DataToTreeExtensionOf(Info(items->SubNodeDefs()->NodeDefAtIndex(0)))->get_Source());
  EXPECT_EQ(DataToTreeExtensionOf(Info(items->SubNodeDefs()->NodeDefAtIndex(0)))->get_SourceName(),
            "Value");
  EXPECT_EQ(Run(copy.get()), "Failed to find source Value column for Value node");
}

// Schemas of the node's package storage from which templates are built.
constexpr const char* kSchemaHead =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">)";
constexpr const char* kOrdersSchema = R"(
  <xs:element name="Orders">
    <xs:complexType>
      <xs:sequence>
        <xs:element name="Customer" type="xs:string"/>
        <xs:element name="Item" maxOccurs="unbounded">
          <xs:complexType>
            <xs:sequence>
              <xs:element name="Price" type="xs:double"/>
              <xs:element name="Paid" type="xs:boolean" minOccurs="0"/>
            </xs:sequence>
            <xs:attribute name="sku" type="xs:long"/>
          </xs:complexType>
        </xs:element>
      </xs:sequence>
    </xs:complexType>
  </xs:element>
</xs:schema>)";
constexpr const char* kPairsSchema = R"(
  <xs:element name="Pairs">
    <xs:complexType>
      <xs:sequence maxOccurs="unbounded">
        <xs:element name="Key" type="xs:string"/>
        <xs:element name="Val" type="xs:int"/>
      </xs:sequence>
    </xs:complexType>
  </xs:element>
  <xs:element name="Note" type="xs:string"/>
  <xs:element name="Price">
    <xs:complexType>
      <xs:simpleContent>
        <xs:extension base="xs:double">
          <xs:attribute name="currency" type="xs:string"/>
        </xs:extension>
      </xs:simpleContent>
    </xs:complexType>
  </xs:element>
  <xs:element name="Stamp" abstract="true" type="xs:dateTime"/>
</xs:schema>)";
constexpr const char* kFoldersSchema = R"(
  <xs:complexType name="Folder">
    <xs:sequence>
      <xs:element name="Title" type="xs:string"/>
      <xs:element name="Folder" type="Folder" minOccurs="0" maxOccurs="unbounded"/>
    </xs:sequence>
  </xs:complexType>
  <xs:element name="Folders" type="Folder"/>
</xs:schema>)";

// The template of a table-to-tree node built from a schema file of the node's package storage.
class TreeTemplateFromSchema : public TreeNodes {
 protected:
  void SetUp() override {
    TreeNodes::SetUp();
    fFiles.Write("schemas/orders.xsd", std::string(kSchemaHead) + kOrdersSchema);
    fFiles.Write("schemas/pairs.xsd", std::string(kSchemaHead) + kPairsSchema);
    fFiles.Write("schemas/folders.xsd", std::string(kSchemaHead) + kFoldersSchema);
    fFiles.Write("schemas/broken.xsd", std::string(kSchemaHead) + "<xs:element name=");
    fStorage->SetRootPath(fFiles.Path());
    fStorage->Connect();
  }
  // A table-to-tree node whose scope holds the package's storage.
  Ref<IQZModelComponent> Node(std::initializer_list<std::pair<const char*, TQZDataType>> cols,
                              TTestRows rows) {
    Ref<IQZModelComponent> c = ToTree(cols, std::move(rows));
    QueryInterfaceOrRaise<IQZInterfacesScopeContainer>(c)
        ->get_Scope()
        .As<IQZInterfacesScopeEx>()
        ->Add(static_cast<IQZRootFileStorage*>(fStorage.get()));
    return c;
  }
  // The builder of the node's template, as the editor reaches it (through the root's
  // definition).
  static Ref<IQZDataTreeXSDNodeDefsBuilder> Builder(IQZModelComponent* c) {
    Ref<IQZDataTreeNodeDef> root = TreeEngine(c)->get_TargetTreeBuilder();
    Ref<IQZDataTreeXSDNodeDef> xsd = root.As<IQZDataTreeXSDNodeDef>();
    EXPECT_TRUE(xsd);
    Ref<IQZDataTreeXSDNodeDefsBuilder> builder;
    if (xsd) xsd->GetBuilder(builder);
    return builder;
  }
  static int32_t RootIndex(IQZDataTreeXSDNodeDefsBuilder* b, const std::string& name) {
    for (int32_t i = 0; i < b->get_RootNodeCount(); ++i)
      if (b->RootNodes(i)->get_Name() == name) return i;
    return -1;
  }
  // name, "*" for an array, "+" when it can be generated further, then the sub nodes in braces
  // (a container) or ":" and the type; "~" when the node carries no table-to-tree extension.
  static std::string Shape(IQZDataTreeXSDNodeDefsBuilder* b, TQZDataTreeNodeDef* d) {
    std::string s = d->Name();
    if (!DataToTreeExtensionOf(Info(d))) s += "~";
    if (d->IsArray()) s += "*";
    if (b && b->CanExpand(static_cast<IQZDataTreeNodeDef*>(d))) s += "+";
    if (!d->IsContainer()) {
      static const char* const kTypes[] = {"N", "B", "D", "F", "I", "S", "V"};
      return s + ":" + kTypes[static_cast<int>(d->DataType())];
    }
    s += "{";
    for (int32_t i = 0; i < d->SubNodeDefs()->GetCount(); ++i)
      s += (i ? "," : "") + Shape(b, d->SubNodeDefs()->NodeDefAtIndex(i));
    return s + "}";
  }
  static TQZDataTreeNodeDef* At(IQZModelComponent* c, const char* path) {
    Ref<IQZDataTreeNodeInfo> info =
        FindDataTreeNodeByPath(TreeEngine(c)->get_TargetTreeBuilder().get(), path);
    EXPECT_TRUE(info) << path;
    return info ? dynamic_cast<TQZDataTreeNodeDef*>(DataTreeNodeObjectOf(info.get())) : nullptr;
  }

  testing::TScopeStorageResolver fResolver;
  testing::TTempFolder fFiles;
  Ref<TQZSimpleRootFileStorage> fStorage = Make<TQZSimpleRootFileStorage>();
};

// Each global element of a schema gives its template: value types from the schema, arrays
// from occurrences (the members of a repeating sequence repeat), attributes before elements,
// containers for structured content with a "Value" where it also carries text, a recursive element
// left to be generated further; every node links like one the user added.
TEST_F(TreeTemplateFromSchema, EachElementGivesItsTemplate) {
  struct TCase {
    const char *File, *Element;
    int32_t Depth;
    const char* Shape;
  };
  const TCase cases[] = {
      {"schemas/orders.xsd", "Orders", 1, "Orders{Customer:S,Item*{sku:I,Price:F,Paid:B}}"},
      {"schemas/pairs.xsd", "Pairs", 1, "Pairs{Key*:S,Val*:I}"},
      {"schemas/pairs.xsd", "Note", 1, "Note{Value:S}"},
      {"schemas/pairs.xsd", "Price", 1, "Price{currency:S,Value:S}"},
      {"schemas/folders.xsd", "Folders", 1, "Folders{Title:S,Folder*+{}}"},
      {"schemas/folders.xsd", "Folders", 2, "Folders{Title:S,Folder*{Title:S,Folder*+{}}}"},
  };
  for (const TCase& k : cases) {
    Ref<IQZModelComponent> tree = Node({{"Name", dtString}}, {});
    Ref<IQZDataTreeXSDNodeDefsBuilder> b = Builder(tree.get());
    ASSERT_TRUE(b);
    b->LoadXSDFile(k.File);
    const int32_t index = RootIndex(b.get(), k.Element);
    ASSERT_GE(index, 0) << k.Element;
    b->GenerateDataTreeNodes(index, k.Depth, false);
    EXPECT_EQ(Shape(b.get(), TreeEngine(tree.get())->Template()->RootDef()), k.Shape)
        << k.File << " " << k.Element << " " << k.Depth;
  }
}

// An abstract element is not offered; a second generation replaces the first; a schema that
// does not load leaves nothing of the previous one and the template as it was.
TEST_F(TreeTemplateFromSchema, OfferedElementsAndAFailedLoad) {
  Ref<IQZModelComponent> tree = Node({{"Name", dtString}}, {});
  Ref<IQZDataTreeXSDNodeDefsBuilder> b = Builder(tree.get());
  b->LoadXSDFile("schemas/pairs.xsd");
  std::vector<std::string> offered;
  for (int32_t i = 0; i < b->get_RootNodeCount(); ++i)
    offered.push_back(b->RootNodes(i)->get_Name());
  EXPECT_EQ(offered, (std::vector<std::string>{"Pairs", "Note", "Price"}));
  b->GenerateDataTreeNodes(RootIndex(b.get(), "Pairs"), 1, false);
  b->GenerateDataTreeNodes(RootIndex(b.get(), "Note"), 1, false);
  TQZDataTreeNodeDef* root = TreeEngine(tree.get())->Template()->RootDef();
  EXPECT_EQ(Shape(b.get(), root), "Note{Value:S}");
  EXPECT_NE(ErrorOf([&] { b->LoadXSDFile("schemas/broken.xsd"); }), testing::kNoError);
  EXPECT_EQ(b->get_RootNodeCount(), 0);
  EXPECT_NE(ErrorOf([&] { b->LoadXSDFile("schemas/missing.xsd"); }), testing::kNoError);
  EXPECT_EQ(Shape(nullptr, root), "Note{Value:S}");
  // Outside the package's storage nothing is read.
  EXPECT_NE(ErrorOf([&] { b->LoadXSDFile("../outside.xsd"); }), testing::kNoError);
}

// A template built from a schema, linked and run: the rows go into the tree and come back
// through a tree-to-table node; it is stored with its links.
TEST_F(TreeTemplateFromSchema, AGeneratedTemplateCarriesTheRows) {
  Ref<IQZModelComponent> tree =
      Node({{"Customer", dtString}, {"Id", dtInteger}, {"Price", dtFloat}, {"Sku", dtInteger}},
           {{S("acme"), I(1), Variant(1.5), I(70)},
            {S("acme"), I(2), Variant(2.5), I(80)},
            {S("acme"), I(3), Variant(4.0), N}});
  Ref<IQZDataTreeXSDNodeDefsBuilder> b = Builder(tree.get());
  b->LoadXSDFile("schemas/orders.xsd");
  b->GenerateDataTreeNodes(RootIndex(b.get(), "Orders"), 1, false);
  Link(tree.get(), At(tree.get(), "Orders/Customer"), "Customer");
  Link(tree.get(), At(tree.get(), "Orders/Item"), nullptr, "Id");
  Link(tree.get(), At(tree.get(), "Orders/Item/Price"), "Price");
  Link(tree.get(), At(tree.get(), "Orders/Item/sku"), "Sku");
  // A Boolean node refuses a Float column.
  EXPECT_EQ(ErrorOf([&] { Link(tree.get(), At(tree.get(), "Orders/Item/Paid"), "Price"); }),
            "Paid node type is not compatible with Price source column type");
  EXPECT_EQ(TreeEngine(tree.get())->ColumnUsage("Sku"), utActive);
  ASSERT_EQ(Run(tree.get()), testing::kNoError);

  Ref<IQZModelComponent> table = ToTable(tree.get());
  Pick(table.get(), "Orders/Customer")->SetSelected(true);
  Pick(table.get(), "Orders/Item")->SetSelectedGlobalIndex(true);
  Pick(table.get(), "Orders/Item/Price")->SetSelected(true);
  Pick(table.get(), "Orders/Item/sku")->SetSelected(true);
  ASSERT_EQ(Run(table.get()), testing::kNoError);
  IQZDataSource* out = Output(table.get());
  EXPECT_EQ(Columns(out),
            (std::vector<std::string>{"Customer/Orders.Customer",
                                      "Item_global_index/Orders.Item.Global index",
                                      "sku/Orders.Item.sku", "Price/Orders.Item.Price"}));
  EXPECT_EQ(Rows(out), (std::vector<std::string>{"acme,0,70,1.5", "acme,1,80,2.5", "acme,2,-,4"}));

  // The stored form keeps the generated template and its links.
  Ref<IQZModelComponent> copy =
      Node({{"Customer", dtString}, {"Id", dtInteger}, {"Price", dtFloat}, {"Sku", dtInteger}},
           {{S("b"), I(1), Variant(9.5), I(1)}});
  const std::string xml =
      testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(TreeEngine(tree.get())), false);
  testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(TreeEngine(copy.get())),
                           TQZDataToTreeEngine::PublishedSchemeType().get(), xml, false);
  EXPECT_EQ(Shape(nullptr, TreeEngine(copy.get())->Template()->RootDef()),
            "Orders{Customer:S,Item*{sku:I,Price:F,Paid:B}}");
  EXPECT_EQ(DataToTreeExtensionOf(Info(At(copy.get(), "Orders/Item/sku")))->get_SourceName(),
            "Sku");
  EXPECT_EQ(DataToTreeExtensionOf(Info(At(copy.get(), "Orders/Item")))->get_IndexColumnName(),
            "Id");
}

// A recursive element generated one level further at a time: each level's nodes link and carry
// rows like the others.
TEST_F(TreeTemplateFromSchema, GeneratedSubNodesCarryTheRows) {
  Ref<IQZModelComponent> tree = Node({{"Top", dtString}, {"Sub", dtString}, {"Id", dtInteger}},
                                     {{S("docs"), S("a"), I(1)}, {S("docs"), S("b"), I(2)}});
  Ref<IQZDataTreeXSDNodeDefsBuilder> b = Builder(tree.get());
  b->LoadXSDFile("schemas/folders.xsd");
  b->GenerateDataTreeNodes(RootIndex(b.get(), "Folders"), 1, false);
  TQZDataTreeNodeDef* folder = At(tree.get(), "Folders/Folder");
  auto* folderDef = static_cast<IQZDataTreeNodeDef*>(folder);
  ASSERT_TRUE(b->CanExpand(folderDef));
  b->Expand(folderDef);
  EXPECT_FALSE(b->CanExpand(folderDef));
  // A second call changes nothing; the next level waits below.
  b->Expand(folderDef);
  TQZDataTreeNodeDef* root = TreeEngine(tree.get())->Template()->RootDef();
  EXPECT_EQ(Shape(b.get(), root), "Folders{Title:S,Folder*{Title:S,Folder*+{}}}");
  Link(tree.get(), At(tree.get(), "Folders/Title"), "Top");
  Link(tree.get(), folder, nullptr, "Id");
  Link(tree.get(), At(tree.get(), "Folders/Folder/Title"), "Sub");
  ASSERT_EQ(Run(tree.get()), testing::kNoError);

  Ref<IQZModelComponent> table = ToTable(tree.get());
  Pick(table.get(), "Folders/Title")->SetSelected(true);
  Pick(table.get(), "Folders/Folder/Title")->SetSelected(true);
  ASSERT_EQ(Run(table.get()), testing::kNoError);
  EXPECT_EQ(Rows(Output(table.get())), (std::vector<std::string>{"docs,a", "docs,b"}));
}

// The definitions of a tree-to-table node's input tree: "name" ("name*" an array,
// "name!" selected, "name?" not found in the input tree) with their sub nodes in braces.
std::string TunedShape(TQZTuneDataTreeNodeDef* d) {
  std::string s = d->Name();
  if (d->IsArray()) s += "*";
  const TQZTreeToDataPick pick = TreeToDataPickOf(static_cast<IQZDataTreeNodeInfo*>(
      static_cast<IQZDataTreeNodeDef*>(static_cast<TQZDataTreeNodeDef*>(d))));
  if (pick.Value || pick.GlobalIndex) s += "!";
  if (!d->get_InputNodeInfo()) s += "?";
  TQZTuneDataTreeNodeDefs* subs = d->TuneSubNodes();
  if (!d->IsContainer() || !subs) return s;
  s += "{";
  for (int32_t i = 0; i < subs->GetCount(); ++i)
    s += (i ? "," : "") + TunedShape(subs->TuneDefAt(i));
  return s + "}";
}

// The template of the upstream node changed (its root renamed, an array dropped): the input
// tree's definitions follow its nodes by name. A selected node the new tree lacks is a required
// definition: it stays, unlinked, keeping the name it looks for (a later tree may have it
// again), and the input is not configured until the user lets it go; then it goes and the
// input's new nodes carry the rows. The root, required as well, keeps its own name and its link
// to the input's root.
TEST_F(TreeNodes, DefinitionsFollowAChangedTemplate) {
  Ref<IQZModelComponent> tree =
      ToTree({{"Name", dtString}, {"Id", dtInteger}, {"Value", dtInteger}},
             {{S("alpha"), I(1), I(10)}, {S("alpha"), I(2), I(20)}});
  Ref<IQZModelComponentAccessReference> treeAccess = fAccess;
  BuildItems(tree.get(), true);
  ASSERT_EQ(Run(tree.get()), testing::kNoError);
  Ref<IQZModelComponent> table = ToTable(tree.get());
  Ref<IQZModelComponentAccessReference> tableAccess = fAccess;
  Pick(table.get(), "Root/Name")->SetSelected(true);
  Pick(table.get(), "Root/Items")->SetSelectedGlobalIndex(true);
  Pick(table.get(), "Root/Items/Value")->SetSelected(true);
  ASSERT_EQ(Run(table.get()), testing::kNoError);
  TQZDataTreeNodeDef* root = TreeEngine(tree.get())->Template()->RootDef();
  root->SubNodeDefs()->Clear();
  root->SetName("Orders");
  TQZDataTreeNodeDef* name = Add(root, "Name", dtString);
  TQZDataTreeNodeDef* item = Add(root, "Item", dtNone, true, true);
  TQZDataTreeNodeDef* value = Add(item, "Value", dtInteger);
  Link(tree.get(), name, "Name");
  Link(tree.get(), value, "Value");
  Link(tree.get(), item, nullptr, "Id");
  fAccess = treeAccess;
  ASSERT_EQ(Run(tree.get()), testing::kNoError);
  fAccess = tableAccess;
  OpenTreeInput(table.get(), true);
  Ref<IQZTuneDataTree> tuned = TableEngine(table.get())->get_TuneDataTree();
  TQZObject* obj = nullptr;
  ASSERT_TRUE(TryGetInterfaceObject(tuned.get(), obj));
  auto* t = dynamic_cast<TQZTuneDataTree*>(obj);
  EXPECT_EQ(TunedShape(t->RootTuneDef()), "Root{Name!,Items*!?{Value!?},Item*{Value}}");
  EXPECT_EQ(t->GetConfigurableState(), cosNotConfigured);
  Pick(table.get(), "Root/Items")->SetSelectedGlobalIndex(false);
  Pick(table.get(), "Root/Items/Value")->SetSelected(false);
  OpenTreeInput(table.get(), true);
  EXPECT_EQ(TunedShape(t->RootTuneDef()), "Root{Name!,Item*{Value}}");
  EXPECT_EQ(t->GetConfigurableState(), cosConfigured);
  Pick(table.get(), "Root/Item")->SetSelectedGlobalIndex(true);
  Pick(table.get(), "Root/Item/Value")->SetSelected(true);
  ASSERT_EQ(Run(table.get()), testing::kNoError);
  // The output's columns named as before keep their places; the new one comes after them.
  IQZDataSource* out = Output(table.get());
  EXPECT_EQ(Columns(out), (std::vector<std::string>{"Name/Root.Name", "Value/Root.Item.Value",
                                                    "Item_global_index/Root.Item.Global index"}));
  EXPECT_EQ(Rows(out), (std::vector<std::string>{"alpha,10,0", "alpha,20,1"}));
}

// The output tree's root is the template's: its name and display name, a container (a root is
// never a value node: the template refuses to make it one).
TEST_F(TreeNodes, TheOutputRootIsTheTemplatesRoot) {
  Ref<IQZModelComponent> tree = ToTree({{"Name", dtString}}, {{S("alpha")}});
  TQZDataTreeNodeDef* root = TreeEngine(tree.get())->Template()->RootDef();
  root->SetName("Top");
  root->SetDisplayName("The top");
  EXPECT_EQ(ErrorOf([&] { root->SetIsContainer(false); }),
            "Failed to change the container indicator of a node that is a root node, or contains "
            "child nodes");
  Link(tree.get(), Add(root, "Name", dtString), "Name");
  ASSERT_EQ(Run(tree.get()), testing::kNoError);
  Ref<IQZDataTreeNodeDef> out = OutputTree(tree.get())->get_RootNodeDef();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->get_Name(), "Top");
  EXPECT_EQ(out->get_DisplayName(), "The top");
  EXPECT_TRUE(out->get_IsContainer());
  EXPECT_FALSE(out->get_IsArray());
}

// An array root through the node: over an empty table the run completes and the output tree's
// root, an array as the template's, has no element; over rows of two names it has two. A root
// that is no array has its one empty element over an empty table.
TEST_F(TreeNodes, AnArrayRootOverAnEmptyTableWritesNoElement) {
  struct TCase {
    const char* What;
    bool Array;
    std::vector<std::vector<Variant>> Rows;
    int64_t Elements;
  };
  const TCase cases[] = {
      {"an array root, no rows", true, {}, 0},
      {"an array root, two names", true, {{S("alpha"), I(1), I(10)}, {S("beta"), I(2), I(20)}}, 2},
      {"a root that is no array, no rows", false, {}, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    Ref<IQZModelComponent> tree =
        ToTree({{"Name", dtString}, {"Id", dtInteger}, {"Value", dtInteger}}, c.Rows);
    TreeEngine(tree.get())->Template()->RootDef()->SetIsArray(c.Array);
    BuildItems(tree.get(), false);
    Ref<IQZProgressTrackerProcess> process = NewProcess();
    ASSERT_EQ(Run(tree.get(), process), testing::kNoError);
    EXPECT_EQ(process->GetStatus(), ptpsCompleted);
    Ref<IQZDataTree> out = OutputTree(tree.get());
    Ref<IQZDataTreeNodeDef> root = out->get_RootNodeDef();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->get_IsArray(), c.Array);
    Ref<IQZDataTreeReader> reader =
        out->GetReader(TQZDataTreeNodeList{Ref<IQZDataTreeNodeInfo>(root.get())});
    EXPECT_EQ(reader->GetRowCount(0), c.Elements);
  }
}

// Template nodes deleted while the engine hears of the change (the editor writes the template
// anew, a schema replaces it) build no links again: nothing of them stays behind.
TEST_F(TreeNodes, DeletedTemplateNodesKeepNoLinks) {
  Ref<IQZModelComponent> tree = ToTree({{"Name", dtString}}, {});
  TQZDataTreeNodeDef* root = TreeEngine(tree.get())->Template()->RootDef();
  Link(tree.get(), Add(root, "A", dtString), "Name");
  Ref<IQZDataTreeNodeDef> b(static_cast<IQZDataTreeNodeDef*>(Add(root, "B", dtString)));
  EXPECT_EQ(TreeEngine(tree.get())->ColumnUsage("Name"), utActive);
  root->SubNodeDefs()->Clear();
  EXPECT_EQ(DataToTreeExtensionOf(b.get()), nullptr);
  EXPECT_EQ(TreeEngine(tree.get())->ColumnUsage("Name"), utUnspecified);
}

}  // namespace
}  // namespace qz
