// The column union node on real components: its kind and ports, the output's columns (names
// that coincide numbered), the row counts and paddings over tables and variables inputs,
// inactive inputs, the chosen input, the errors, the stored form and the engine base's
// variables inputs (their order, names and index error).
#include "nodes/transform/colunion/colunion_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/testing/config_forms.h"
#include "core/testing/error_of.h"
#include "data/table/testing/stored_tables.h"
#include "data/variables/tune_variables.h"
#include "model/engines/testing/dataset_engine_fixtures.h"
#include "model/testing/variables_port_fixtures.h"
#include "nodes/transform/testing/reads_while_closing.h"
#include "nodes/transform/transform_module.h"

namespace qz {
namespace {

using testing::ErrorOf;
using TLines = std::vector<std::string>;

struct TTable {
  std::vector<std::pair<TQZDataType, std::string>> Columns;
  std::vector<std::vector<Variant>> Rows;
};

Variant I(int64_t v) { return Variant(v); }
Variant S(const char* v) { return Variant(v); }

class ColUnionNode : public testing::DataSetEngineFixture {
 protected:
  void SetUp() override {
    DataSetEngineFixture::SetUp();
    RegisterNodesTransformModule();
  }
  void TearDown() override {
    fAccess = nullptr;
    DataSetEngineFixture::TearDown();
    fVariables.clear();
    fVendors.clear();
  }
  IQZDataSource* Table(const TTable& shape) {
    Owned<testing::TFixedInputTable> t = NewOwned<testing::TFixedInputTable>();
    for (const auto& [type, name] : shape.Columns) t->AddDef(type, name);
    t->Rows = shape.Rows;
    t->UpdateConfigState(false);
    t->Open();
    fTables.push_back(std::move(t));
    return testing::AsSource(fTables.back().get());
  }
  // A node over the tables (the first the main one) and the sets of variables; every joined
  // table or set adds its port as the user adds them.
  Ref<IQZModelComponent> Node(const std::vector<TTable>& tables,
                              const std::vector<std::vector<testing::TVariableSpec>>& vars = {}) {
    Ref<TQZColUnionDataEngineVendor> v = Make<TQZColUnionDataEngineVendor>();
    fRoot->Place(v->Scope()->AsScope());
    IQZModelComponentEngineVendor* intf = static_cast<IQZColUnionDataEngineVendor*>(v.get());
    fVendors.push_back(Ref<IUnknown>(intf));
    Ref<IQZModelComponent> c = NewComponent(intf);
    fAccess = c->Initialize(nullptr);
    for (size_t i = 1; i < tables.size(); ++i) AddSocket(c.get(), "JoinedDataSource");
    for (size_t i = 0; i < vars.size(); ++i) AddSocket(c.get(), "JoinedVariables");
    int32_t t = 0;
    int32_t j = 0;
    Ref<IQZModelSocketItems> items = c->get_InputSockets();
    for (int32_t i = 0; i < items->get_Count(); ++i) {
      const std::string name = items->SocketItemAt(i)->get_Name();
      Ref<IQZModelInputSocket> socket =
          c->get_InputSockets()->InputSocketItemAt(i)->GetInputSocket();
      if (name.starts_with("MainDataSource") || name.starts_with("JoinedDataSource")) {
        if (static_cast<size_t>(t) < tables.size()) {
          socket->set_Input(Table(tables[static_cast<size_t>(t)]));
          OpenInput(c.get(), name);
        }
        ++t;
      } else if (name.starts_with("JoinedVariables")) {
        if (static_cast<size_t>(j) < vars.size()) {
          fVariables.push_back(testing::NewVariables(vars[static_cast<size_t>(j)]));
          socket->set_Input(testing::Vars(fVariables.back()));
        }
        ++j;
      }
    }
    return c;
  }
  void AddSocket(IQZModelComponent* c, const char* name) {
    Ref<IQZModelInputSocketDefItem> item =
        c->GetComponentVendor()->get_InputSocketDefs()->FindInputSocketDefItemByName(name);
    fAccess->AddSocket(item->get_SocketDef().get());
  }
  static TQZTuneVariables* TunedVariables(IQZModelComponent* c, int32_t index) {
    Ref<IQZModelSocket> port = c->get_InputSockets()->SocketItemAt(index)->get_Socket();
    Ref<IQZTuneVariables> tuned = port.As<IQZTuneVariablesSocket>()->get_Variables();
    return testing::EngineObjectOf<TQZTuneVariables>(tuned.get());
  }
  static TQZColUnionDataEngine* Engine(IQZModelComponent* c) {
    return EngineOf<TQZColUnionDataEngine>(c);
  }
  // The run and the output: its column names, then every row as "v|v|..." (null as "-").
  // Inputs whose entry in active is false stay closed (inactive).
  TLines Run(IQZModelComponent* c, const std::vector<bool>& active = {}) {
    if (OutputView(c, 0)->Active()) OutputView(c, 0)->Close();
    Ref<IQZModelSocketItems> inputs = c->get_InputSockets();
    for (int32_t i = 0; i < inputs->get_Count(); ++i) {
      const std::string name = inputs->SocketItemAt(i)->get_Name();
      if (name == "ControlVariables") continue;
      const bool on = static_cast<size_t>(i) >= active.size() || active[static_cast<size_t>(i)];
      if (name.starts_with("JoinedVariables")) {
        TQZTuneVariables* tuned = TunedVariables(c, i);
        if (on && !tuned->Active()) {
          tuned->Open();
          tuned->FinishOpen(false);
        }
        if (!on && tuned->Active()) tuned->Close();
        continue;
      }
      TQZTuneDataSource* tuned = OpenInput(c, name);
      if (!on) tuned->Close();
    }
    auto* e = Engine(c);
    e->BroadcastPortState(2);
    e->ExecuteEx(NewProcess().get());
    IQZDataSource* out = testing::AsSource(OpenOutput(c, 0));
    TLines lines;
    Ref<IQZColumnInfos> columns = out->get_ColumnDefs();
    std::string head;
    for (int32_t i = 0; i < columns->get_Count(); ++i)
      head += (i ? "|" : "") + columns->ColumnInfoAt(i)->get_Name();
    lines.push_back(head);
    for (int64_t r = 0; r < out->get_RowCount(); ++r) {
      std::string line;
      for (int32_t i = 0; i < columns->get_Count(); ++i)
        line += (i ? "|" : "") + (out->IsNull(r, i) ? std::string("-") : out->AsString(r, i));
      lines.push_back(line);
    }
    return lines;
  }
  static std::vector<std::string> PortNames(IQZModelComponent* c) {
    std::vector<std::string> out;
    Ref<IQZModelSocketItems> items = c->get_InputSockets();
    for (int32_t i = 0; i < items->get_Count(); ++i)
      out.push_back(items->SocketItemAt(i)->get_Name() + "|" +
                    items->SocketItemAt(i)->get_DisplayName());
    return out;
  }
  static TGUID PortGuid(IQZModelComponent* c, int32_t index) {
    return Engine(c)->get_InputPorts()->InputPortItemAt(index)->get_Guid();
  }

  std::vector<Ref<IUnknown>> fVendors;
  std::vector<Owned<TQZVariables>> fVariables;
  Ref<IQZModelComponentAccessReference> fAccess;
};

TTable Rows(const char* name, int n) {
  TTable t{{{dtInteger, name}}, {}};
  for (int i = 0; i < n; ++i) t.Rows.push_back({I(i)});
  return t;
}

TEST_F(ColUnionNode, KindAndPorts) {
  Ref<IQZModelComponent> c = Node({Rows("a", 1), Rows("b", 1)}, {{}});
  auto* vendor = static_cast<IQZModelComponentEngineVendor*>(
      Ref<IUnknown>(fVendors.back()).As<IQZModelComponentEngineVendor>().get());
  EXPECT_EQ(QueryInterfaceOrRaise<IQZCaptionInfo>(vendor)->get_Caption(), "Column Union");
  EXPECT_EQ(QueryInterfaceOrRaise<IQZDescriptionInfo>(vendor)->get_Description(),
            "Combine several data sets by vertical gluing");
  // The kind answers the activation question: True.
  EXPECT_TRUE(
      QueryInterfaceOrRaise<IQZModelComponentEngineActivateMetadata>(vendor)->QueryActivateFlag());
  EXPECT_TRUE(
      c->GetComponentVendor().As<IQZModelComponentActivateMetadata>()->QueryActivateFlag(c.get()));
  // Tables, then variables, the control variables last.
  EXPECT_EQ(PortNames(c.get()),
            (std::vector<std::string>{"MainDataSource|Main table", "JoinedDataSource|Joined table",
                                      "JoinedVariables|Joined variables",
                                      "ControlVariables|Control variables"}));
  // A new node has no joined table and no variables input: the user adds them.
  EXPECT_EQ(PortNames(Node({}).get()),
            (std::vector<std::string>{"MainDataSource|Main table",
                                      "ControlVariables|Control variables"}));
  Ref<IQZModelInputSocketDefItems> defs = c->GetComponentVendor()->get_InputSocketDefs();
  for (const char* name : {"MainDataSource", "JoinedDataSource"}) {
    Ref<IQZTuneDataSourceSocketDefBuilder> def = defs->FindInputSocketDefItemByName(name)
                                                     ->get_SocketDef()
                                                     .As<IQZTuneDataSourceSocketDefBuilder>();
    ASSERT_TRUE(def) << name;
    EXPECT_TRUE(def->get_AllowInactiveInput()) << name;
    EXPECT_EQ(def->get_Multiple(), std::string(name) == "JoinedDataSource") << name;
  }
  Ref<IQZTuneVariablesSocketDefBuilder> vars = defs->FindInputSocketDefItemByName("JoinedVariables")
                                                   ->get_SocketDef()
                                                   .As<IQZTuneVariablesSocketDefBuilder>();
  ASSERT_TRUE(vars);
  EXPECT_TRUE(vars->get_Multiple());
  EXPECT_TRUE(vars->get_Minor());
  EXPECT_TRUE(vars->get_AllowInactiveInput());
  std::vector<const TQZTypeInfo*> groups;
  dynamic_cast<TQZColUnionDataEngineVendor*>(testing::EngineObjectOf<TQZObject>(vendor))
      ->GetGroupTypes(groups);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0], TypeInfoOf<IQZReformModelComponentVendorGroup>());
  TQZColUnionDataEngine* e = Engine(c.get());
  EXPECT_EQ(e->get_TailsAlignType(), atExtendToLongest);
  EXPECT_EQ(e->get_RowsPaddingType(), rptNone);
  EXPECT_EQ(e->get_MainDisplayName(), "Main table");
  EXPECT_EQ(e->JoinedDisplayNames(1), "Joined variables");
}

// The output read on several threads, cell by cell and in blocks, while each table in turn
// closes and opens again, then each table linked to a port: a read gives the run's cell or the
// closed input's error, and never reaches what the close frees.
TEST_F(ColUnionNode, CellsReadWhileAnInputClosesAndOpens) {
  const TTable named = {{{dtString, "s"}, {dtInteger, "n"}},
                        {{S("x"), I(4)}, {S("y"), I(5)}, {S("z"), I(6)}}};
  Ref<IQZModelComponent> c = Node({Rows("a", 5), named});
  ASSERT_EQ(Run(c.get()).size(), 6u);
  EXPECT_EQ(
      testing::ReadsWhileInputsAndTablesClose(
          testing::AsSource(OpenOutput(c.get(), 0)),
          std::vector{OpenInput(c.get(), "MainDataSource"), OpenInput(c.get(), "JoinedDataSource")},
          std::vector{fTables[fTables.size() - 2].get(), fTables.back().get()}),
      TLines{});
}

// An input opened again over fewer rows than the run counted (its row store filled anew), under
// each padding: the output's cells and blocks of the rows it no longer has raise, and none reads
// past its rows.
TEST_F(ColUnionNode, AnInputOpenedAgainOverFewerRowsIsNotReadPastThem) {
  Owned<TQZVariantCachedDataSet> store =
      testing::StoredTable({{dtInteger, "id"}, {dtFloat, "f"}}, testing::IdAndHalfRows(40));
  for (const TQZColUnionRowsPaddingType padding : {rptNone, rptRepeat, rptLastRow}) {
    SCOPED_TRACE(static_cast<int>(padding));
    Ref<IQZModelComponent> c = Node({Rows("a", 3), Rows("b", 5)});
    Engine(c.get())->set_RowsPaddingType(padding);
    OpenInput(c.get(), "MainDataSource")->Close();
    c->get_InputSockets()->InputSocketItemAt(0)->GetInputSocket()->set_Input(
        static_cast<IQZDataSource*>(static_cast<TQZCustomDataSource*>(store.get())));
    OpenInput(c.get(), "MainDataSource");
    ASSERT_EQ(Run(c.get()).size(), 41u);
    IQZDataSource* out = testing::AsSource(OpenOutput(c.get(), 0));
    // The store filled anew with 10 rows, the input opened again over it.
    OpenInput(c.get(), "MainDataSource")->Close();
    store->Close();
    testing::FillStoredTable(store.get(), testing::IdAndHalfRows(10));
    OpenInput(c.get(), "MainDataSource");
    // id and f, read from the store's rows
    EXPECT_EQ(testing::ReadsPastTheRowsThatDoNotRaise(out, 2, 10, 40), TLines{});
    OpenInput(c.get(), "MainDataSource")->Close();
    store->Close();
    testing::FillStoredTable(store.get(), testing::IdAndHalfRows(40));
  }
}

// The engine base: the variables inputs counted with the control variables last, the index
// error naming "InputVariabless" one past them.
TEST_F(ColUnionNode, VariablesInputsAndTheirIndexError) {
  Ref<IQZModelComponent> c = Node({Rows("a", 1), Rows("b", 1), Rows("c", 1)}, {{}});
  TQZColUnionDataEngine* e = Engine(c.get());
  EXPECT_EQ(e->get_JoinedCount(), 3);
  EXPECT_EQ(e->InputVariablesCount(), 2);
  EXPECT_EQ(e->TuneVariables(0).get(),
            Ref<IQZModelSocket>(c->get_InputSockets()->SocketItemAt(3)->get_Socket())
                .As<IQZTuneVariablesSocket>()
                ->get_Variables()
                .get());
  EXPECT_EQ(e->TuneVariables(1).get(), e->ControlVariablesPort()->get_TuneVariables().get());
  for (int32_t bad : {-1, 2}) {
    const std::string error = ErrorOf([&] { e->TuneVariables(bad); });
    EXPECT_NE(error.find("\"InputVariabless\""), std::string::npos) << error;
    EXPECT_NE(error.find("[0; 1]"), std::string::npos) << error;
  }
  EXPECT_EQ(e->InputPortsIndexOf(PortGuid(c.get(), 2)), 2);
  EXPECT_EQ(e->InputPortsIndexOf(TGUID{}), -1);
}

// 3 rows beside 5 under every alignment and padding.
TEST_F(ColUnionNode, AlignmentAndPadding) {
  struct TCase {
    TQZColUnionDataTailsAlignType Align;
    TQZColUnionRowsPaddingType Padding;
    TLines Lines;
  };
  const TCase cases[] = {
      {atExtendToLongest, rptNone, {"a|b", "0|0", "1|1", "2|2", "-|3", "-|4"}},
      {atExtendToLongest, rptRepeat, {"a|b", "0|0", "1|1", "2|2", "0|3", "1|4"}},
      {atExtendToLongest, rptLastRow, {"a|b", "0|0", "1|1", "2|2", "2|3", "2|4"}},
      {atCutToShortest, rptNone, {"a|b", "0|0", "1|1", "2|2"}},
      {atCutToShortest, rptRepeat, {"a|b", "0|0", "1|1", "2|2"}},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.Align) * 10 + static_cast<int>(k.Padding));
    Ref<IQZModelComponent> c = Node({Rows("a", 3), Rows("b", 5)});
    Engine(c.get())->set_TailsAlignType(k.Align);
    Engine(c.get())->set_RowsPaddingType(k.Padding);
    EXPECT_EQ(Run(c.get()), k.Lines);
  }
}

// A variables input is a table of one row: shown in row 0 alone without padding, in every row
// when repeated; shortest against 10 rows gives 1 row.
TEST_F(ColUnionNode, VariablesInputIsOneRow) {
  struct TCase {
    TQZColUnionDataTailsAlignType Align;
    TQZColUnionRowsPaddingType Padding;
    TLines Lines;
  };
  const TCase cases[] = {
      {atExtendToLongest, rptNone, {"a|v|w", "0|7|s", "1|-|-", "2|-|-"}},
      {atExtendToLongest, rptRepeat, {"a|v|w", "0|7|s", "1|7|s", "2|7|s"}},
      {atExtendToLongest, rptLastRow, {"a|v|w", "0|7|s", "1|7|s", "2|7|s"}},
      {atCutToShortest, rptNone, {"a|v|w", "0|7|s"}},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.Align) * 10 + static_cast<int>(k.Padding));
    Ref<IQZModelComponent> c =
        Node({Rows("a", 3)}, {{{"v", dtInteger, I(7)}, {"w", dtString, S("s")}}});
    // A joined table added and not linked: inactive.
    AddSocket(c.get(), "JoinedDataSource");
    Engine(c.get())->set_TailsAlignType(k.Align);
    Engine(c.get())->set_RowsPaddingType(k.Padding);
    EXPECT_EQ(Run(c.get(), {true, false}), k.Lines);
  }
  Ref<IQZModelComponent> c = Node({Rows("a", 10)}, {{{"v", dtInteger, I(7)}}});
  AddSocket(c.get(), "JoinedDataSource");
  Engine(c.get())->set_TailsAlignType(atCutToShortest);
  EXPECT_EQ(Run(c.get(), {true, false}).size(), 2u);
  // Only the variables input active, the longest: its one row, the tables' columns null.
  Ref<IQZModelComponent> alone = Node({Rows("a", 3)}, {{{"v", dtInteger, I(7)}}});
  AddSocket(alone.get(), "JoinedDataSource");
  EXPECT_EQ(Run(alone.get(), {false, false}), (TLines{"a|v", "-|7"}));
}

// A change of a variables input's own set (a variable the user adds to it) invalidates the
// output: its port asks to be synchronised again and the next run has the new column.
TEST_F(ColUnionNode, AChangedVariablesInputInvalidatesTheOutput) {
  Ref<IQZModelComponent> c = Node({Rows("a", 2)}, {{{"v", dtInteger, I(7)}}});
  AddSocket(c.get(), "JoinedDataSource");
  TQZColUnionDataEngine* e = Engine(c.get());
  e->set_RowsPaddingType(rptRepeat);
  EXPECT_EQ(Run(c.get(), {true, false}), (TLines{"a|v", "0|7", "1|7"}));
  Ref<IQZModelEngineOutputPort> out = e->get_OutputPorts()->OutputPortItemAt(0)->GetOutputPort();
  e->SyncPorts();
  ASSERT_FALSE(out->get_SyncRequired());

  TQZTuneVariables* tuned = nullptr;
  for (int32_t i = 0; i < c->get_InputSockets()->get_Count(); ++i)
    if (c->get_InputSockets()->SocketItemAt(i)->get_Name().starts_with("JoinedVariables"))
      tuned = TunedVariables(c.get(), i);
  ASSERT_NE(tuned, nullptr);
  tuned->Edit();
  auto* own = static_cast<TQZTuneVariable*>(tuned->Items()->AddVariable());
  own->SetName("w");
  own->SetDataType(dtInteger);
  own->SetOriginType(iotCustom);
  own->SetValue(I(5));
  tuned->Post();
  EXPECT_TRUE(out->get_SyncRequired());
  EXPECT_EQ(Run(c.get(), {true, false}), (TLines{"a|v|w", "0|7|5", "1|7|5"}));
}

// Inactive inputs are null in every row and count for no row; the chosen input decides the
// row count, an inactive chosen one gives 0 rows; all inactive is an error.
TEST_F(ColUnionNode, InactiveAndChosenInputs) {
  struct TCase {
    const char* What;
    TQZColUnionDataTailsAlignType Align;
    int32_t Chosen;  // port index, with atUserSpecified
    std::vector<bool> Active;
    TLines Lines;
    std::string Error;
  };
  const TCase cases[] = {
      {"longest, joined inactive",
       atExtendToLongest,
       -1,
       {true, false},
       {"a|b", "0|-", "1|-", "2|-"},
       ""},
      {"shortest, main inactive", atCutToShortest, -1, {false, true}, {"a|b", "-|0", "-|1"}, ""},
      {"chosen joined", atUserSpecified, 1, {}, {"a|b", "0|0", "1|1"}, ""},
      {"chosen main", atUserSpecified, 0, {}, {"a|b", "0|0", "1|1", "2|-"}, ""},
      {"chosen inactive", atUserSpecified, 1, {true, false}, {"a|b"}, ""},
      {"all inactive", atExtendToLongest, -1, {false, false}, {}, "No active inputs"},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.What);
    Ref<IQZModelComponent> c = Node({Rows("a", 3), Rows("b", 2)});
    TQZColUnionDataEngine* e = Engine(c.get());
    e->set_TailsAlignType(k.Align);
    if (k.Chosen >= 0) e->set_TailsAlignToDataSource(PortGuid(c.get(), k.Chosen));
    if (k.Error.empty()) {
      EXPECT_EQ(Run(c.get(), k.Active), k.Lines);
    } else {
      const std::string error = ErrorOf([&] { Run(c.get(), k.Active); });
      EXPECT_NE(error.find(k.Error), std::string::npos) << error;
    }
  }
}

// A chosen input must name a port: the null GUID and a GUID of no port are refused before the
// run.
TEST_F(ColUnionNode, ChosenInputMustNameAPort) {
  const TGUID other = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  for (const TGUID& g : {TGUID{}, other}) {
    Ref<IQZModelComponent> c = Node({Rows("a", 3), Rows("b", 2)});
    TQZColUnionDataEngine* e = Engine(c.get());
    e->set_TailsAlignType(atUserSpecified);
    e->set_TailsAlignToDataSource(g);
    const std::string error = ErrorOf([&] { e->Verify(); });
    EXPECT_NE(error.find("No data source for appending"), std::string::npos) << error;
  }
}

// Output names that coincide are numbered by the derived table: each names one column.
TEST_F(ColUnionNode, CoincidingNamesAreNumbered) {
  Ref<IQZModelComponent> c = Node({Rows("a", 1), Rows("a", 1)}, {{{"a", dtInteger, I(9)}}});
  EXPECT_EQ(Run(c.get()), (TLines{"a|a_1|a_2", "0|0|9"}));
}

TEST_F(ColUnionNode, StoredForm) {
  Ref<IQZModelComponent> c = Node({Rows("a", 1), Rows("b", 1)});
  TQZColUnionDataEngine* e = Engine(c.get());
  const TGUID guid = PortGuid(c.get(), 1);
  e->set_TailsAlignType(atUserSpecified);
  e->set_TailsAlignToDataSource(guid);
  e->set_RowsPaddingType(rptLastRow);
  const std::string saved = testing::SaveObjectXml("Engine", static_cast<IQZConfigPersistEx*>(e));
  Ref<IQZModelComponent> d = Node({Rows("a", 1), Rows("b", 1)});
  TQZColUnionDataEngine* f = Engine(d.get());
  testing::LoadObjectXml("Engine", static_cast<IQZConfigPersistEx*>(f), saved);
  EXPECT_NE(saved.find("RowsPaddingType"), std::string::npos) << saved;
  EXPECT_EQ(f->get_TailsAlignType(), atUserSpecified);
  EXPECT_EQ(f->get_TailsAlignToDataSource(), guid);
  EXPECT_EQ(f->get_RowsPaddingType(), rptLastRow);
}

// A node stored while a new one had its first joined table built (that port bears its
// definition item's GUID and names no definition item), with an added joined table and the
// first one leading: it loads with its three tables under their GUIDs, and the tables linked
// to them are glued in port order.
TEST_F(ColUnionNode, ANodeStoredWithABuiltJoinedTableLoadsItsPorts) {
  const char* main = "e028600d-9dca-3604-89ce-cd2fdadb4c1c";
  const char* joined = "54ae772d-7bcb-36bb-88ac-976dcae031bc";
  const char* added = "df279d03-e838-437c-a97e-d32b20af4109";
  auto item = [](const char* guid, const char* name, const char* caption, const char* defItem) {
    return std::string("<Item Guid=\"") + guid + "\" Name=\"" + name + "\" DisplayName=\"" +
           caption + "\"" + (defItem ? std::string(" SocketDefItemGuid=\"") + defItem + "\"" : "") +
           "><Socket xsi:type=\"TQZTuneDataSourceSocket\" Virgin=\"false\"><Constraints/>"
           "<DataSource><ColumnDefs xsi:type=\"TQZTuneColumnDefs\"/></DataSource></Socket></Item>";
  };
  const std::string stored =
      std::string(
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Node "
          "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><InputSockets>") +
      item(main, "MainDataSource", "Main table", nullptr) +
      item(joined, "JoinedDataSource", "Joined table", nullptr) +
      item(added, "JoinedDataSource_2", "Joined table 2", joined) +
      "<Item Guid=\"455b65c3-0587-3a9c-b47e-9b0d285bff3c\" Name=\"ControlVariables\" "
      "DisplayName=\"Control variables\"/></InputSockets>"
      "<Engine xsi:type=\"TQZColUnionDataEngine\" TailsAlignType=\"atUserSpecified\" "
      "TailsAlignToDataSource=\"" +
      joined + "\"/></Node>\n";
  Ref<IQZModelComponent> c = Node({});
  testing::LoadObjectXml(
      "Node",
      static_cast<IQZConfigPersistEx*>(testing::EngineObjectOf<TQZModelCommonComponent>(c.get())),
      stored);
  EXPECT_EQ(PortNames(c.get()),
            (std::vector<std::string>{"MainDataSource|Main table", "JoinedDataSource|Joined table",
                                      "JoinedDataSource_2|Joined table 2",
                                      "ControlVariables|Control variables"}));
  Ref<IQZModelInputSocketItems> sockets = c->get_InputSockets();
  const char* guids[] = {main, joined, added};
  for (int32_t i = 0; i < 3; ++i)
    EXPECT_EQ(GuidToString(sockets->SocketItemAt(i)->get_Guid(), {}), guids[i]) << i;
  TQZColUnionDataEngine* e = Engine(c.get());
  EXPECT_EQ(e->InputPortsIndexOf(e->get_TailsAlignToDataSource()), 1);
  const TTable tables[] = {Rows("a", 3), Rows("b", 2), Rows("c", 4)};
  for (int32_t i = 0; i < 3; ++i) {
    sockets->InputSocketItemAt(i)->GetInputSocket()->set_Input(Table(tables[i]));
    OpenInput(c.get(), sockets->SocketItemAt(i)->get_Name());
  }
  EXPECT_EQ(Run(c.get()), (TLines{"a|b|c", "0|0|0", "1|1|1"}));
}

TEST_F(ColUnionNode, SourceRows) {
  struct TCase {
    int64_t Row, Output, Rows;
    TQZColUnionRowsPaddingType Padding;
    int64_t Want;
  };
  const TCase cases[] = {
      {2, 5, 3, rptNone, 2},    {3, 5, 3, rptNone, -1},   {4, 5, 3, rptRepeat, 1},
      {4, 5, 3, rptLastRow, 2}, {0, 5, 0, rptRepeat, -1}, {0, 5, 0, rptLastRow, -1},
      {5, 5, 9, rptNone, -1},
  };
  for (const TCase& k : cases)
    EXPECT_EQ(TQZColUnionDataEngine::SourceRow(k.Row, k.Output, k.Rows, k.Padding), k.Want)
        << k.Row << " " << k.Rows;
}

}  // namespace
}  // namespace qz
