// The variables-to-table node on real components: its kind and ports, the two forms over the
// same variables (columns, types, kinds, captions, cells), no variables, a variable without a
// value, cells outside a run, switching the form and its stored form.
#include "nodes/transform/conversion/variables_to_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/events/delegates.h"
#include "core/testing/error_of.h"
#include "core/values/enum_description.h"
#include "data/table/derived_data_set.h"
#include "data/table/testing/test_tables.h"
#include "model/engines/testing/engine_kind_fixture.h"
#include "model/testing/variables_port_fixtures.h"
#include "model/workflow/testing/workflow_fixtures.h"

namespace qz {
namespace {

using testing::NewVariables;
using testing::Vars;

// A column definition cut down to the four properties the tests compare. It is an aggregate, so
// expected columns are written as brace lists in exactly this order: name, caption, type, kind.
struct TColumn {
  std::string Name, Caption;
  TQZDataType Type;
  TQZDataKind Kind;
};
// EXPECT_EQ needs this for single columns and, through the vector's own comparison, for whole
// lists. Vectors compare element by element, so the order of the columns is part of what each test
// checks.
bool operator==(const TColumn& a, const TColumn& b) {
  return a.Name == b.Name && a.Caption == b.Caption && a.Type == b.Type && a.Kind == b.Kind;
}
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of TColumn;
// without it a failure would show raw bytes. The two enumerations are cast to int and so appear as
// numbers.
void PrintTo(const TColumn& c, std::ostream* os) {
  *os << c.Name << "/" << c.Caption << ":" << static_cast<int>(c.Type) << "/"
      << static_cast<int>(c.Kind);
}

using TRow = std::vector<std::string>;  // "null" for a null cell

// The helpers are meant to be called in the order Node, Link, Run, Output. They take plain
// component pointers, so the test has to hold the Ref that Node returns for as long as it uses the
// engine or the output.
class VariablesToData : public testing::EngineKindFixture {
 protected:
  // The form is set before anything is linked or run, so the first run already builds the
  // requested table.
  Ref<IQZModelComponent> Node(TQZVariablesToDataResultTableKind kind) {
    Ref<IQZModelComponent> c =
        NewComponent<TQZVariablesToDataEngineVendor, IQZVariablesToDataEngineVendor>();
    Engine(c.get())->SetResultTableKind(kind);
    return c;
  }
  static TQZVariablesToDataEngine* Engine(IQZModelComponent* c) {
    return EngineOf<TQZVariablesToDataEngine>(c);
  }
  // The socket is activated with an empty action: only the activation itself is wanted here, and
  // the work is left to Run.
  void Link(IQZModelComponent* c, const Owned<TQZVariables>& upstream) {
    Ref<IQZModelInputSocket> socket = c->get_InputSockets()->InputSocketItemAt(0)->GetInputSocket();
    socket->set_Input(Vars(upstream));
    Activate(socket.As<IQZModelSocket>().get(), [] {});
  }
  static Ref<IQZModelSocket> OutputSocket(IQZModelComponent* c) {
    return c->get_OutputSockets()->SocketItemAt(0)->get_Socket();
  }
  // The engine executes from inside the activation of the output socket. The lambda borrows both
  // locals by reference, so it may only be called before this function returns.
  void Run(IQZModelComponent* c) {
    Ref<IQZModelComponentEngine> engine = c->get_Engine();
    engine->BroadcastPortState(2);
    Ref<IQZProgressTrackerProcess> process = NewProcess();
    Activate(OutputSocket(c).get(), [&] { engine.As<IQZActivatable>()->ExecuteEx(process.get()); });
  }
  // The pointer returned carries no reference of its own, and the local view is released on
  // return. Callers therefore read from it only while they still hold the component.
  static IQZDataSource* Output(IQZModelComponent* c) {
    Ref<IQZDerivedDataSource> view =
        OutputSocket(c).As<IQZDerivedDataSourceOutputSocket>()->GetDerivedDataSource();
    // The interface is traced back to the object behind it because Active and Open are called on
    // the class. The check is an EXPECT, since the ASSERT macros cannot be used in a function that
    // returns a value.
    TQZObject* object = nullptr;
    EXPECT_TRUE(TryGetInterfaceObject(view.get(), object));
    auto* derived = dynamic_cast<TQZDerivedDataSource*>(object);
    // Opening only an inactive source lets a test ask for the output whether or not it is already
    // open.
    if (!derived->Active()) derived->Open();
    return testing::AsSource(derived);
  }
  static std::vector<TColumn> Columns(IQZDataSource* t) {
    std::vector<TColumn> columns;
    Ref<IQZColumnInfos> defs = t->get_ColumnDefs();
    for (int32_t i = 0; i < defs->get_Count(); ++i) {
      Ref<IQZColumnInfo> d = defs->ColumnInfoAt(i);
      columns.push_back(
          {d->get_Name(), d->get_DisplayName(), d->get_DataType(), d->get_DataKind()});
    }
    return columns;
  }
  // A table without columns still gives one empty TRow for each of its rows, which is how the case
  // of no variables in the columns form can expect one row with no cells.
  static std::vector<TRow> Rows(IQZDataSource* t) {
    std::vector<TRow> rows;
    const int32_t n = t->get_ColumnDefs()->get_Count();
    for (int64_t r = 0; r < t->get_RowCount(); ++r) {
      TRow row;
      for (int32_t c = 0; c < n; ++c) {
        std::string s;
        // Null is asked first, so the getter is called only for cells with a value. The comma
        // expression fills s and then yields it; s is new for each cell, so no text carries over
        // from the one before.
        row.push_back(t->IsNull(r, c) ? "null" : (t->GetValueAsString(r, c, s), s));
      }
      rows.push_back(row);
    }
    return rows;
  }
};

TEST_F(VariablesToData, KindAndPorts) {
  Ref<IQZModelComponent> c = Node(vdtrColumns);
  // Node has just added its vendor, so the last one in the fixture's list belongs to this
  // component.
  IQZModelComponentEngineVendor* vendor = fEngineVendors.back().get();
  EXPECT_EQ(QueryInterfaceOrRaise<IQZCaptionInfo>(vendor)->get_Caption(), "Variables to Table");
  EXPECT_EQ(QueryInterfaceOrRaise<IQZDescriptionInfo>(vendor)->get_Description(),
            "Create data set from variables set");
  Ref<IQZModelInputSocketItems> inputs = c->get_InputSockets();
  // An ASSERT, because the lines below index item 0 and would be meaningless with another count.
  ASSERT_EQ(inputs->get_Count(), 1);  // no control variables
  EXPECT_EQ(inputs->SocketItemAt(0)->get_Name(), "Variables");
  EXPECT_EQ(inputs->SocketItemAt(0)->get_DisplayName(), "Input variables");
  Ref<IQZTuneVariablesSocketDefBuilder> def = inputs->InputSocketItemAt(0)
                                                  ->GetInputSocket()
                                                  ->get_SocketDef()
                                                  .As<IQZTuneVariablesSocketDefBuilder>();
  ASSERT_TRUE(def);
  EXPECT_FALSE(def->get_Minor());
  Ref<IQZModelOutputSocketItems> outputs = c->get_OutputSockets();
  ASSERT_EQ(outputs->get_Count(), 1);
  EXPECT_EQ(outputs->SocketItemAt(0)->get_Name(), "DataSource");
  EXPECT_EQ(outputs->SocketItemAt(0)->get_DisplayName(), "Output data set");
  EXPECT_EQ(Engine(c.get())->get_ResultTableKind(), vdtrColumns);
  std::vector<const TQZTypeInfo*> groups;
  // These casts are not checked at run time; they hold because Node created the vendor from
  // exactly this class and interface.
  static_cast<TQZVariablesToDataEngineVendor*>(static_cast<IQZVariablesToDataEngineVendor*>(vendor))
      ->GetGroupTypes(groups);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0], TypeInfoOf<IQZVariableModelComponentVendorGroup>());
}

TEST_F(VariablesToData, TheTwoFormsOverTheSameVariables) {
  struct TCase {
    const char* Title;
    TQZVariablesToDataResultTableKind Kind;
    std::vector<testing::TVariableSpec> Vars;
    std::vector<TColumn> Columns;
    std::vector<TRow> Rows;
  };
  // The rows form has the same three columns whatever variables come in. Value is a variant column
  // because one column has to hold the values of variables of different types.
  const std::vector<TColumn> rowsColumns = {{"Name", "Name", dtString, dkDiscrete},
                                            {"DisplayName", "Caption", dtString, dkDiscrete},
                                            {"Value", "Value", dtVariant, dkUndefined}};
  const std::vector<testing::TVariableSpec> ab = {{"a", dtInteger, Variant(int64_t{5})},
                                                  {"b", dtString, Variant("x")}};
  // With a=5 and b="x", the columns form gives one row of two cells, "5" and "x", while the rows
  // form gives two rows of three cells. Without variables the two differ as well: the columns form
  // keeps one row with no cells, hence the inner empty braces, and the rows form keeps its three
  // columns but has no rows.
  const TCase cases[] = {
      {"columns",
       vdtrColumns,
       ab,
       {{"a", "a", dtInteger, dkContinuous}, {"b", "b", dtString, dkDiscrete}},
       {{"5", "x"}}},
      {"rows", vdtrRows, ab, rowsColumns, {{"a", "a", "5"}, {"b", "b", "x"}}},
      {"columns of every type",
       vdtrColumns,
       {{"f", dtFloat, Variant(1.5)},
        {"t", dtBoolean, Variant(true)},
        {"v", dtVariant, Variant(int64_t{3})},
        {"d", dtDateTime, Variant::Null()}},
       {{"f", "f", dtFloat, dkContinuous},
        {"t", "t", dtBoolean, dkDiscrete},
        {"v", "v", dtVariant, dkUndefined},
        {"d", "d", dtDateTime, dkContinuous}},
       {{"1.5", "True", "3", "null"}}},
      {"rows with a variable without a value",
       vdtrRows,
       {{"a", dtInteger, Variant::Null()}},
       rowsColumns,
       {{"a", "a", "null"}}},
      {"columns of no variables", vdtrColumns, {}, {}, {{}}},
      {"rows of no variables", vdtrRows, {}, rowsColumns, {}},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Title);
    Ref<IQZModelComponent> c = Node(t.Kind);
    // The variables stay owned by this scope until the last comparison, since the cells are read
    // from them on request.
    Owned<TQZVariables> input = NewVariables(t.Vars);
    Link(c.get(), input);
    Run(c.get());
    IQZDataSource* out = Output(c.get());
    EXPECT_EQ(Columns(out), t.Columns);
    EXPECT_EQ(out->get_RowCount(), static_cast<int64_t>(t.Rows.size()));
    EXPECT_EQ(Rows(out), t.Rows);
  }
}

// The cells are read from the variables when asked: a value changed after the run is seen.
TEST_F(VariablesToData, CellsAreReadFromTheVariablesOnRequest) {
  Ref<IQZModelComponent> c = Node(vdtrColumns);
  Owned<TQZVariables> input = NewVariables({{"a", dtInteger, Variant(int64_t{5})}});
  Link(c.get(), input);
  Run(c.get());
  IQZDataSource* out = Output(c.get());
  ASSERT_EQ(Rows(out), std::vector<TRow>{{"5"}});
  int64_t v = 0;
  // The same cell is read as text, as an integer and as a variant. v starts at 0, so a getter that
  // reported success without filling it would fail the next check.
  EXPECT_TRUE(out->GetValueAsInteger(0, 0, v));
  EXPECT_EQ(v, 5);
  EXPECT_EQ(out->AsVariant(0, 0), Variant(int64_t{5}));
}

// Outside a run's results, and outside the table, no cell has a value.
TEST_F(VariablesToData, CellsOutsideARunAreNull) {
  struct TCase {
    TQZVariablesToDataResultTableKind Kind;
    int64_t Row;
    int32_t Token;
  };
  // There is one variable, so the columns form has the single cell (0, 0) and the rows form has
  // (0, 0) to (0, 2). The other cases step just past the last row, past the last column, or before
  // the first row.
  const TCase cases[] = {{vdtrColumns, 0, 0}, {vdtrColumns, 1, 0}, {vdtrColumns, 0, 2},
                         {vdtrRows, 0, 2},    {vdtrRows, 0, 0},    {vdtrRows, 1, 2},
                         {vdtrRows, 0, 3},    {vdtrRows, -1, 0}};
  for (const TCase& t : cases) {
    SCOPED_TRACE(std::to_string(t.Kind) + " " + std::to_string(t.Row) + " " +
                 std::to_string(t.Token));
    Ref<IQZModelComponent> c = Node(t.Kind);
    TQZVariablesToDataEngine* e = Engine(c.get());
    Owned<TQZVariables> input = NewVariables({{"a", dtInteger, Variant(int64_t{5})}});
    Link(c.get(), input);
    // The text starts non-empty to show that a failed read also clears it.
    std::string s = "left";
    // The variables are already linked here, but nothing has run, so even the first cell must be
    // null.
    EXPECT_TRUE(e->IsValueNull(0, 0));
    EXPECT_FALSE(e->GetValueAsString(0, 0, s));
    EXPECT_EQ(s, "");
    Run(c.get());
    // For the rows form, token 2 is inside and token 3 is not. The formula has no lower limit for
    // the token, so it fits only cases whose token is not negative.
    const bool inside = t.Row == 0 && (t.Kind == vdtrRows ? t.Token <= 2 : t.Token == 0);
    EXPECT_EQ(e->IsValueNull(t.Row, t.Token), !inside);
    // After this even a cell that had a value must read as null, so the checks below no longer
    // depend on inside.
    e->Deactivate();
    int64_t v = 0;
    EXPECT_TRUE(e->IsValueNull(t.Row, t.Token));
    EXPECT_FALSE(e->GetValueAsInteger(t.Row, t.Token, v));
    EXPECT_TRUE(e->GetValueAsVariant(t.Row, t.Token).IsNull());
  }
}

// The rows form gives each variable's name, then its display name (captioned "Caption"), then
// its value; the columns form names and captions its columns so.
TEST_F(VariablesToData, NamesAndDisplayNamesKeepTheirPlaces) {
  Owned<TQZVariables> input =
      NewVariables({{"a", dtInteger, Variant(int64_t{5})}, {"b", dtString, Variant("x")}}, false);
  // The display names are set between Edit and Post, and the set is opened only afterwards, so
  // both nodes are linked to variables that already carry their captions.
  input->Edit();
  input->Items()->VariableAt(0)->SetDisplayName("A caption");
  input->Items()->VariableAt(1)->SetDisplayName("Second");
  input->Post();
  input->Open();
  input->FinishOpen(false);
  Ref<IQZModelComponent> rows = Node(vdtrRows);
  Link(rows.get(), input);
  Run(rows.get());
  IQZDataSource* out = Output(rows.get());
  EXPECT_EQ(Columns(out)[1], (TColumn{"DisplayName", "Caption", dtString, dkDiscrete}));
  EXPECT_EQ(Rows(out), (std::vector<TRow>{{"a", "A caption", "5"}, {"b", "Second", "x"}}));
  // A second node takes the same variables, so any difference between the two outputs comes from
  // the form alone.
  Ref<IQZModelComponent> columns = Node(vdtrColumns);
  Link(columns.get(), input);
  Run(columns.get());
  EXPECT_EQ(Columns(Output(columns.get())),
            (std::vector<TColumn>{{"a", "A caption", dtInteger, dkContinuous},
                                  {"b", "Second", dtString, dkDiscrete}}));
}

// Receives the engine's change notifications. The connection works through a pointer to this
// object, so the object must outlive it.
class TChangeCounter {
 public:
  void Count() { ++N; }
  int N = 0;
};

// Setting the form it has reports no change; switching it does, and the next build gives the
// other form.
TEST_F(VariablesToData, SwitchingTheForm) {
  Ref<IQZModelComponent> c = Node(vdtrColumns);
  TQZVariablesToDataEngine* e = Engine(c.get());
  TChangeCounter changes;
  // Declared after the counter and therefore destroyed before it, so the connection's cookie never
  // outlasts the object that is called.
  Ref<IQZDelegateConnectionCookie> cookie;
  AdviseMethod(e->GetChangeNotifier().get(), MakeNotifyMethod<&TChangeCounter::Count>(&changes),
               cookie);
  // Both setters are given the form the node already has, the second under its other name,
  // vdtrDefault. The count then goes 0, 1 for vdtrRows, still 1 for vdtrKeyValue, which is the
  // same value, and 2 on the way back.
  e->SetResultTableKind(vdtrColumns);
  e->set_ResultTableKind(vdtrDefault);
  EXPECT_EQ(changes.N, 0);
  e->set_ResultTableKind(vdtrRows);
  EXPECT_EQ(changes.N, 1);
  e->set_ResultTableKind(vdtrKeyValue);
  EXPECT_EQ(changes.N, 1);
  e->set_ResultTableKind(vdtrColumns);
  EXPECT_EQ(changes.N, 2);
  // The counting is over, so the cookie is let go before the runs and switches that follow.
  cookie = nullptr;
  Owned<TQZVariables> input =
      NewVariables({{"a", dtInteger, Variant(int64_t{5})}, {"b", dtString, Variant("x")}});
  Link(c.get(), input);
  Run(c.get());
  // The parentheses around TRow keep the preprocessor from taking the comma between the two
  // strings as a separator of macro arguments.
  ASSERT_EQ(Rows(Output(c.get())), std::vector<TRow>{(TRow{"5", "x"})});
  // The stored text is taken before and after setting the same form again, to show that this
  // leaves no trace in it.
  const std::string before = testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(e), false);
  e->SetResultTableKind(vdtrColumns);
  EXPECT_EQ(testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(e), false), before);
  // The node is switched after a run and executed again without linking it anew; the second run
  // must rebuild the columns as well as the rows.
  e->set_ResultTableKind(vdtrRows);
  Run(c.get());
  IQZDataSource* out = Output(c.get());
  EXPECT_EQ(Columns(out).size(), 3u);
  EXPECT_EQ(Rows(out), (std::vector<TRow>{{"a", "a", "5"}, {"b", "b", "x"}}));
}

TEST_F(VariablesToData, StoredForm) {
  struct TCase {
    TQZVariablesToDataResultTableKind Kind;
    const char* Stored;  // nullptr: the default is not written
  };
  const TCase cases[] = {{vdtrRows, "ResultTableKind=\"vdtrRows\""}, {vdtrColumns, nullptr}};
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Kind);
    Ref<IQZModelComponent> c = Node(t.Kind);
    const std::string xml =
        testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(Engine(c.get())), false);
    if (t.Stored) {
      EXPECT_NE(xml.find(t.Stored), std::string::npos) << xml;
    } else {
      // The search is for the bare property name, so the test fails whichever value might have
      // been written.
      EXPECT_EQ(xml.find("ResultTableKind"), std::string::npos) << xml;
    }
    // The target starts in the opposite form, so loading has to change it. For vdtrColumns the
    // text names no form at all, which means the load itself must bring a node set to vdtrRows
    // back to the default.
    Ref<IQZModelComponent> d = Node(t.Kind == vdtrRows ? vdtrColumns : vdtrRows);
    testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(Engine(d.get())),
                             TQZVariablesToDataEngine::PublishedSchemeType().get(), xml, false);
    EXPECT_EQ(Engine(d.get())->get_ResultTableKind(), t.Kind);
  }
}

// Clients know the forms also as vdtrDefault and vdtrKeyValue: a stored text with those names
// reads as the forms, and is written back with the forms' own names; the server's description
// of the enumeration (the web client's choices) lists each form once, by its own name.
TEST_F(VariablesToData, FurtherNamesOfTheFormsReadButAreNeverWritten) {
  // The further names share the values of the forms, so a loaded value cannot tell which name it
  // was read from.
  static_assert(vdtrDefault == vdtrColumns && vdtrKeyValue == vdtrRows);
  struct TCase {
    const char* Stored;
    TQZVariablesToDataResultTableKind Kind;
  };
  const TCase cases[] = {{"vdtrKeyValue", vdtrRows},
                         {"vdtrDefault", vdtrColumns},
                         {"vdtrRows", vdtrRows},
                         {"vdtrColumns", vdtrColumns}};
  // The temporary component lives until the end of this full expression, long enough for its
  // engine to be saved.
  const std::string rows = testing::SaveObjectBytes(
      static_cast<IQZConfigPersistEx*>(Engine(Node(vdtrRows).get())), false);
  const std::string canonical = "ResultTableKind=\"vdtrRows\"";
  // Must be an ASSERT: the loop replaces the text at the found position, and std::string::replace
  // throws when that position is npos.
  ASSERT_NE(rows.find(canonical), std::string::npos) << rows;
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Stored);
    // Each case edits its own copy of the saved text, so the canonical attribute is there to be
    // found every time.
    std::string xml = rows;
    xml.replace(xml.find(canonical), canonical.size(),
                std::string("ResultTableKind=\"") + t.Stored + "\"");
    Ref<IQZModelComponent> d = Node(t.Kind == vdtrRows ? vdtrColumns : vdtrRows);
    testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(Engine(d.get())),
                             TQZVariablesToDataEngine::PublishedSchemeType().get(), xml, false);
    EXPECT_EQ(Engine(d.get())->get_ResultTableKind(), t.Kind);
    const std::string again =
        testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(Engine(d.get())), false);
    // Reading "vdtrDefault" gives the default form, so nothing is written back; reading
    // "vdtrKeyValue" gives vdtrRows, which is written under that name.
    EXPECT_EQ(again.find("ResultTableKind") != std::string::npos, t.Kind == vdtrRows) << again;
    EXPECT_EQ(again.find("vdtrKeyValue"), std::string::npos) << again;
    EXPECT_EQ(again.find("vdtrDefault"), std::string::npos) << again;
  }
  Ref<TQZEnumTypeInfoService> service = Make<TQZEnumTypeInfoService>();
  const std::string type = "QZ_VariablesToDataEngineIntf.TQZVariablesToDataResultTableKind";
  std::vector<std::string> names, descs;
  service->GetEnumInfo(type, names, descs);
  EXPECT_EQ(names, (std::vector<std::string>{"vdtrColumns", "vdtrRows"}));
  EXPECT_EQ(descs, (std::vector<std::string>{"To columns", "To rows"}));
  // The description is looked up by value, and vdtrKeyValue has the value of vdtrRows, so it gets
  // that form's text although the list above leaves the name out.
  EXPECT_EQ(service->GetEnumItemDesc(type, vdtrKeyValue), "To rows");
  int64_t value = -1;
  EXPECT_TRUE(EnumInfoOf<TQZVariablesToDataResultTableKind>()->ValueOf("vdtrKeyValue", value));
  EXPECT_EQ(value, vdtrRows);
}

}  // namespace
}  // namespace qz
