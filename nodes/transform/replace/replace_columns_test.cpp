// The replace-columns node on real components: its ports, the derived columns of a replaced
// column (value, flag, deviation, information columns of a substitution table), pass-through
// columns, the checks of its preparation, and reads on many threads.
#include "nodes/transform/replace/replace_columns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/registry/app_context.h"
#include "core/testing/error_of.h"
#include "core/values/batch_read.h"
#include "model/engines/testing/dataset_engine_fixtures.h"
#include "nodes/transform/replace/replace_vendors.h"
#include "nodes/transform/testing/scope_locale.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TTestRows;

// The nodes compare texts under the locale of their surroundings: the invariant one here (the
// process default's collation depends on the environment the tests run in).
class ReplaceColumns : public testing::DataSetEngineFixture {
 protected:
  void SetUp() override {
    DataSetEngineFixture::SetUp();
    fLocale.emplace(fRoot->Root());
  }
  void TearDown() override {
    fLocale.reset();  // before the root scope goes
    DataSetEngineFixture::TearDown();
    fVendors.clear();
  }
  Ref<IQZModelComponent> Node() {
    Ref<TQZReplaceColumnsEngineVendor> v = Make<TQZReplaceColumnsEngineVendor>();
    fRoot->Place(v->Scope()->AsScope());
    IQZModelComponentEngineVendor* intf = static_cast<IQZReplaceColumnsEngineVendor*>(v.get());
    fVendors.push_back(Ref<IUnknown>(intf));
    return NewComponent(intf);
  }
  // A table of named columns, open.
  testing::TFixedInputTable* Table(std::initializer_list<std::pair<const char*, TQZDataType>> cols,
                                   TTestRows rows) {
    Owned<testing::TFixedInputTable> t = NewOwned<testing::TFixedInputTable>();
    for (const auto& [name, type] : cols) t->AddDef(type, name);
    t->Rows = std::move(rows);
    t->UpdateConfigState(false);
    t->Open();
    fTables.push_back(std::move(t));
    return fTables.back().get();
  }
  static TQZReplaceColumnsEngine* Engine(IQZModelComponent* c) {
    return EngineOf<TQZReplaceColumnsEngine>(c);
  }
  // The replacement table of the first input's column.
  static TQZReplaceTable* TableOf(IQZModelComponent* c, const char* column) {
    Ref<IQZTuneColumnDefs> defs = Engine(c)->get_ColumnDefs();
    return ReplaceTableOfColumn(defs->FindColumnDef(column).get());
  }
  TQZDerivedDataSource* Run(IQZModelComponent* c) {
    // The settings changed the tuned inputs: open them again, as an activation does.
    Ref<IQZModelSocketItems> inputs = c->get_InputSockets();
    for (int32_t i = 0; i < inputs->get_Count(); ++i) {
      const std::string name = inputs->SocketItemAt(i)->get_Name();
      if (name != "ControlVariables") OpenInput(c, name);
    }
    auto* e = Engine(c);
    e->BroadcastPortState(2);
    e->ExecuteEx(NewProcess().get());
    return OpenOutput(c, 0);
  }
  static std::vector<std::string> Names(IQZDataSource* table) {
    std::vector<std::string> names;
    Ref<IQZColumnInfos> defs = table->get_ColumnDefs();
    for (int32_t i = 0; i < defs->get_Count(); ++i)
      names.push_back(defs->ColumnInfoAt(i)->get_Name());
    return names;
  }
  static std::vector<std::string> Texts(IQZDataSource* table, const char* column) {
    std::vector<std::string> out;
    const int32_t c = testing::ColumnIndex(table, column);
    for (int64_t r = 0; r < table->get_RowCount(); ++r)
      out.push_back(table->IsNull(r, c) ? "<null>" : VarToStr(table->AsVariant(r, c)));
    return out;
  }

  // A node over an Integer column "Code" of the rows 1 and 2, its input open and its table in
  // manual mode.
  Ref<IQZModelComponent> CodeNode() {
    Ref<IQZModelComponent> c = Node();
    testing::TFixedInputTable* input =
        Table({{"Code", dtInteger}}, {{Variant(int64_t{1})}, {Variant(int64_t{2})}});
    LinkInput(c.get(), "DataSource", testing::AsSource(input));
    OpenInput(c.get(), "DataSource");
    TableOf(c.get(), "Code")->set_ReplaceMode(rmTable);
    return c;
  }

  // Adds a substitution-table port ("ReplaceDataSource", "ReplaceDataSource_2" ...).
  void AddSubstitutionPort(IQZModelComponent* c) {
    if (!fAccess) fAccess = c->Initialize(nullptr);
    Ref<IQZModelInputSocketDefItem> item =
        c->GetComponentVendor()->get_InputSocketDefs()->FindInputSocketDefItemByName(
            "ReplaceDataSource");
    fAccess->AddSocket(item->get_SocketDef().get());
  }

  std::vector<Ref<IUnknown>> fVendors;
  Ref<IQZModelComponentAccessReference> fAccess;
  std::optional<testing::TScopeLocale> fLocale;
};

TEST_F(ReplaceColumns, PortsOfTheNode) {
  Ref<IQZModelComponent> c = Node();
  std::vector<std::string> names, captions;
  Ref<IQZModelSocketItems> inputs = c->get_InputSockets();
  for (int32_t i = 0; i < inputs->get_Count(); ++i) {
    names.push_back(inputs->SocketItemAt(i)->get_Name());
    captions.push_back(inputs->SocketItemAt(i)->get_DisplayName());
  }
  // The substitution tables are multiple ports of which none is needed: the user adds them.
  EXPECT_EQ(names, (std::vector<std::string>{"DataSource", "ControlVariables"}));
  EXPECT_EQ(captions, (std::vector<std::string>{"Input data source", "Control variables"}));
  AddSubstitutionPort(c.get());
  AddSubstitutionPort(c.get());
  names.clear();
  captions.clear();
  for (int32_t i = 0; i < inputs->get_Count(); ++i) {
    names.push_back(inputs->SocketItemAt(i)->get_Name());
    captions.push_back(inputs->SocketItemAt(i)->get_DisplayName());
  }
  // The added ports are named and captioned by their place among the tables, the engine's
  // port items alike.
  EXPECT_EQ(names, (std::vector<std::string>{"DataSource", "ReplaceDataSource",
                                             "ReplaceDataSource_2", "ControlVariables"}));
  EXPECT_EQ(captions, (std::vector<std::string>{"Input data source", "Substitution table",
                                                "Substitution table 2", "Control variables"}));
  auto enginePorts = [&] {
    std::vector<std::string> out;
    Ref<IQZModelEngineInputPortItems> items = Engine(c.get())->get_InputPorts();
    for (int32_t i = 0; i < items->get_Count(); ++i)
      out.push_back(items->InputPortItemAt(i)->get_Name() + "|" +
                    items->InputPortItemAt(i)->get_DisplayName());
    return out;
  };
  EXPECT_EQ(enginePorts(),
            (std::vector<std::string>{
                "DataSource|Input data source", "ReplaceDataSource|Substitution table",
                "ReplaceDataSource_2|Substitution table 2", "ControlVariables|Control variables"}));
  EXPECT_EQ(c->get_OutputSockets()->SocketItemAt(0)->get_DisplayName(), "Output data set");
  EXPECT_EQ(Engine(c.get())->get_ReplaceSourcesCount(), 2);
  EXPECT_EQ(Engine(c.get())->ReplaceSourceGuids(1), inputs->SocketItemAt(2)->get_Guid());
  EXPECT_EQ(ErrorOf([&] { Engine(c.get())->ReplaceSourceGuids(2); }),
            "Index value 2 of \"ReplaceSourceGuids\" parameter is out of [0; 1] range");
  // The first added port deleted: the one after it takes its place, name and caption, and keeps
  // its GUID (which the replacement tables name).
  AddSubstitutionPort(c.get());
  const TGUID third = inputs->SocketItemAt(3)->get_Guid();
  fAccess->DeleteSocket(inputs->SocketItemAt(1).As<IQZModelInputSocketItem>().get());
  names.clear();
  captions.clear();
  for (int32_t i = 0; i < inputs->get_Count(); ++i) {
    names.push_back(inputs->SocketItemAt(i)->get_Name());
    captions.push_back(inputs->SocketItemAt(i)->get_DisplayName());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"DataSource", "ReplaceDataSource",
                                             "ReplaceDataSource_2", "ControlVariables"}));
  EXPECT_EQ(captions, (std::vector<std::string>{"Input data source", "Substitution table",
                                                "Substitution table 2", "Control variables"}));
  EXPECT_EQ(inputs->SocketItemAt(2)->get_Guid(), third);
  EXPECT_EQ(Engine(c.get())->ReplaceSourceGuids(1), third);
}

// The node couples its engine to "DataSource": that input's column settings come from the
// engine's controller over the replace column settings (every column with its replacement
// table), which asks for the input's statistics, the unique values of the used columns, from a
// run until its results are released, and for none otherwise.
TEST_F(ReplaceColumns, TheFirstInputTakesTheEnginesColumnSettings) {
  Ref<IQZModelComponent> c = Node();
  Ref<IQZModelSocket> port = c->get_InputSockets()->SocketItemByName("DataSource")->get_Socket();
  Ref<IQZModelElementCouplerItems> couplers = c->get_Couplers();
  int32_t columnCouplers = 0;
  for (int32_t i = 0; i < couplers->get_Count(); ++i) {
    Ref<IQZModelElementCoupler> coupler = couplers->ElementCouplerItemAt(i)->get_Coupler();
    if (!coupler.As<IQZTuneColumnDefsVendorCoupler>()) continue;
    ++columnCouplers;
    EXPECT_TRUE(SameInstance(coupler->get_Dest().get(), port.get()));
  }
  EXPECT_EQ(columnCouplers, 1);
  testing::TFixedInputTable* input =
      Table({{"City", dtString}}, {{Variant("Oslo")}, {Variant("Bergen")}});
  LinkInput(c.get(), "DataSource", testing::AsSource(input));
  OpenInput(c.get(), "DataSource");
  Ref<IQZTuneColumnDefsVendor> vendor = port.As<IQZTuneDataSourceSocket>()->get_ColumnDefsVendor();
  ASSERT_TRUE(vendor);
  EXPECT_NE(dynamic_cast<TQZReplaceTuneColumnsControllerVendor*>(InterfaceToObject(vendor.get())),
            nullptr);
  EXPECT_TRUE(SameInstance(vendor->get_ExtensionVendor().get(),
                           ReplaceTuneColumnsVendor()->get_ExtensionVendor().get()));
  TQZReplaceTable* city = TableOf(c.get(), "City");
  ASSERT_NE(city, nullptr);
  city->set_ReplaceMode(rmTable);
  city->PairItems()->AddPair(Variant("Oslo"), Variant("OSL"));
  // Statistics options, indicators of a used and of an unspecified column.
  auto answers = [&] {
    return std::vector<uint32_t>{vendor->get_StatContainerOptions().Bits(),
                                 vendor->GetStatComputedIndicators(utActive, 0).Bits(),
                                 vendor->GetStatComputedIndicators(utUnspecified, 0).Bits()};
  };
  EXPECT_EQ(answers(), (std::vector<uint32_t>{0, 0, 0}));
  Engine(c.get())->Verify();  // a check alone does not activate the engine
  EXPECT_EQ(answers(), (std::vector<uint32_t>{0, 0, 0}));
  // The node's activation (its processing state set) opens the inputs before the run: the
  // statistics they compute as they open are asked for already; a way out without a run leaves
  // none asked for.
  auto processing = Make<TQZInterfacedProcessingContext>();
  Engine(c.get())->GetScope()->Add(static_cast<IQZProcessingContext*>(processing.get()));
  processing->set_ProcessingState(psExecute);
  EXPECT_EQ(answers(), (std::vector<uint32_t>{5, 128, 0}));
  processing->set_ProcessingState(psNone);
  EXPECT_EQ(answers(), (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_EQ(Texts(testing::AsSource(Run(c.get())), "City"),
            (std::vector<std::string>{"OSL", "Bergen"}));
  EXPECT_EQ(answers(), (std::vector<uint32_t>{5, 128, 0}));
  Engine(c.get())->Deactivate();
  EXPECT_EQ(answers(), (std::vector<uint32_t>{0, 0, 0}));
}

// The two kinds as the palette offers them: caption, description and group.
TEST_F(ReplaceColumns, TheKindsCaptionsDescriptionsAndGroups) {
  Ref<TQZReplaceColumnsEngineVendor> columns = Make<TQZReplaceColumnsEngineVendor>();
  Ref<TQZReplaceVariablesEngineVendor> variables = Make<TQZReplaceVariablesEngineVendor>();
  struct TCase {
    IUnknown* Vendor;
    std::vector<const TQZTypeInfo*> Groups;
    const char* Caption;
    const char* Description;
    const TQZTypeInfo* Group;
  };
  std::vector<TCase> cases = {
      {static_cast<IQZReplaceColumnsEngineVendor*>(columns.get()),
       {},
       "Replace",
       "Replace field values",
       TypeInfoOf<IQZReformModelComponentVendorGroup>()},
      {static_cast<IQZReplaceVariablesEngineVendor*>(variables.get()),
       {},
       "Replace (variables)",
       "Replace variable values",
       TypeInfoOf<IQZVariableModelComponentVendorGroup>()},
  };
  columns->GetGroupTypes(cases[0].Groups);
  variables->GetGroupTypes(cases[1].Groups);
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Caption);
    EXPECT_EQ(QueryInterfaceOrRaise<IQZCaptionInfo>(k.Vendor)->get_Caption(), k.Caption);
    EXPECT_EQ(QueryInterfaceOrRaise<IQZDescriptionInfo>(k.Vendor)->get_Description(),
              k.Description);
    EXPECT_EQ(k.Groups, std::vector<const TQZTypeInfo*>{k.Group});
  }
}

TEST_F(ReplaceColumns, ReplacedColumnsTheirFlagsAndPassThrough) {
  Ref<IQZModelComponent> c = Node();
  testing::TFixedInputTable* input =
      Table({{"City", dtString}, {"Amount", dtFloat}}, {{Variant("Oslo"), Variant(10.4)},
                                                        {Variant("bergen"), Variant(11.0)},
                                                        {Variant::Null(), Variant(12.0)},
                                                        {Variant("ab12cd"), Variant::Null()}});
  LinkInput(c.get(), "DataSource", testing::AsSource(input));
  OpenInput(c.get(), "DataSource");
  TQZReplaceTable* city = TableOf(c.get(), "City");
  ASSERT_NE(city, nullptr);
  city->set_ReplaceMode(rmTable);
  city->PairItems()->AddPair(Variant("oslo"), Variant("OSL"));
  city->PairItems()->AddPair(Variant("Bergen"), Variant("BGO"));
  city->Rules()->AddRule("(\\d+)", "<$1>", rrtIsRegularExpression);
  TQZReplaceTable* amount = TableOf(c.get(), "Amount");
  amount->set_ReplaceMode(rmTable);
  amount->set_Precision(0.5);
  amount->PairItems()->AddPair(Variant(10.0), Variant(100.0));
  amount->PairItems()->AddPair(Variant(11.0), Variant(110.0));
  TQZDerivedDataSource* out = Run(c.get());
  IQZDataSource* o = testing::AsSource(out);
  // The replaced value takes the input column's place (and name).
  EXPECT_EQ(Names(o), (std::vector<std::string>{"City", "City_Replaced", "Amount",
                                                "Amount_Replaced", "Amount_Delta"}));
  EXPECT_EQ(Texts(o, "City"), (std::vector<std::string>{"OSL", "BGO", "<null>", "<12>"}));
  EXPECT_EQ(Texts(o, "City_Replaced"), (std::vector<std::string>{"True", "True", "False", "True"}));
  EXPECT_EQ(Texts(o, "Amount"), (std::vector<std::string>{"100", "110", "12", "<null>"}));
  // The deviation is null where nothing matched.
  const int32_t delta = testing::ColumnIndex(o, "Amount_Delta");
  EXPECT_NEAR(o->AsFloat(0, delta), -0.4, 1e-12);
  EXPECT_EQ(Texts(o, "Amount_Delta"),
            (std::vector<std::string>{Texts(o, "Amount_Delta")[0], "0", "<null>", "<null>"}));
  EXPECT_EQ(out->get_ColumnDefs()->ColumnInfoAt(2)->get_DataType(), dtFloat);
}

// A Replace over another Replace, read cell by cell on one thread: each computes in a row cache
// of its own (the inner one, replacing more columns, must not take over the outer one's).
TEST_F(ReplaceColumns, AReplaceReadingAnotherReplacesCellsKeepsItsOwnRow) {
  Ref<IQZModelComponent> inner = Node();
  testing::TFixedInputTable* input =
      Table({{"City", dtString}, {"Country", dtString}, {"Code", dtString}},
            {{Variant("Oslo"), Variant("Norway"), Variant("a")},
             {Variant("bergen"), Variant("norway"), Variant("b")},
             {Variant::Null(), Variant("Sweden"), Variant::Null()},
             {Variant("oslo"), Variant::Null(), Variant("a")}});
  LinkInput(inner.get(), "DataSource", testing::AsSource(input));
  OpenInput(inner.get(), "DataSource");
  const std::pair<const char*, std::pair<const char*, const char*>> innerPairs[] = {
      {"City", {"oslo", "OSL"}}, {"Country", {"norway", "NO"}}, {"Code", {"a", "A"}}};
  for (const auto& [column, pair] : innerPairs) {
    TQZReplaceTable* t = TableOf(inner.get(), column);
    t->set_ReplaceMode(rmTable);
    t->PairItems()->AddPair(Variant(pair.first), Variant(pair.second));
  }
  IQZDataSource* innerOut = testing::AsSource(Run(inner.get()));
  Ref<IQZModelComponent> outer = Node();
  LinkInput(outer.get(), "DataSource", innerOut);
  OpenInput(outer.get(), "DataSource");
  TQZReplaceTable* city = TableOf(outer.get(), "City");
  city->set_ReplaceMode(rmTable);
  city->PairItems()->AddPair(Variant("OSL"), Variant("o!"));
  city->PairItems()->AddPair(Variant::Null(), Variant("none"));
  IQZDataSource* o = testing::AsSource(Run(outer.get()));
  const int32_t cityAt = testing::ColumnIndex(o, "City");
  const int32_t countryAt = testing::ColumnIndex(o, "Country");
  const int32_t codeAt = testing::ColumnIndex(o, "Code");
  std::vector<std::string> cells;
  for (int64_t r = 0; r < o->get_RowCount(); ++r)
    for (const int32_t column : {cityAt, countryAt, codeAt, cityAt}) {
      std::string text;
      cells.push_back(o->GetValueAsString(r, column, text) ? text : "<null>");
    }
  EXPECT_EQ(cells, (std::vector<std::string>{"o!", "NO", "A", "o!",               //
                                             "bergen", "NO", "b", "bergen",       //
                                             "none", "Sweden", "<null>", "none",  //
                                             "o!", "<null>", "A", "o!"}));
}

// A replaced text column read in blocks gives what its cells give: pairs, rules, a null key's
// pair, the other replacement, empty texts, nulls and texts passed through, from any start.
TEST_F(ReplaceColumns, BlockReadsOfATextColumnEqualItsCells) {
  struct TCase {
    const char* Name;
    std::function<void(TQZReplaceTable*)> Set;
  };
  const TCase cases[] = {
      {"pairs only",
       [](TQZReplaceTable* t) {
         t->PairItems()->AddPair(Variant("oslo"), Variant("OSL"));
         t->PairItems()->AddPair(Variant("x"), Variant(""));
         t->PairItems()->AddPair(Variant::Null(), Variant("none"));
       }},
      {"pairs and a rule",
       [](TQZReplaceTable* t) {
         t->PairItems()->AddPair(Variant("oslo"), Variant("OSL"));
         t->PairItems()->AddPair(Variant("Bergen"), Variant("BGO"));
         t->Rules()->AddRule("(\\d+)", "<$1>", rrtIsRegularExpression);
       }},
      {"a null key and the other replacement",
       [](TQZReplaceTable* t) {
         t->PairItems()->AddPair(Variant::Null(), Variant("none"));
         t->PairItems()->AddPair(Variant("x"), Variant(""));
         t->set_ReplaceOther(true);
         t->OtherReplacement()->set_AsString("?");
       }},
      {"a rule to null, case kept",
       [](TQZReplaceTable* t) {
         t->set_CaseSensivity(true);
         t->PairItems()->AddPair(Variant("OSLO"), Variant("upper"));
         t->Rules()->AddRule("^ab", "", rrtIsNull);
       }},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    Ref<IQZModelComponent> c = Node();
    TTestRows rows;
    const Variant texts[] = {Variant("Oslo"), Variant("bergen"), Variant::Null(), Variant("ab12cd"),
                             Variant(""),     Variant("x"),      Variant("OSLO"), Variant("kept")};
    for (int i = 0; i < 50; ++i) rows.push_back({texts[i % 8]});
    testing::TFixedInputTable* input = Table({{"City", dtString}}, rows);
    LinkInput(c.get(), "DataSource", testing::AsSource(input));
    OpenInput(c.get(), "DataSource");
    TQZReplaceTable* city = TableOf(c.get(), "City");
    city->set_ReplaceMode(rmTable);
    k.Set(city);
    IQZDataSource* o = testing::AsSource(Run(c.get()));
    const int32_t column = testing::ColumnIndex(o, "City");
    const int64_t n = o->get_RowCount();
    std::vector<std::string> cells;
    for (int64_t r = 0; r < n; ++r) {
      std::string text;
      cells.push_back(o->GetValueAsString(r, column, text) ? text : "<null>");
    }
    Ref<IQZValuesReader> reader;
    o->GetColumnReader(column, reader);
    ASSERT_TRUE(reader);
    for (const int64_t start : {int64_t{0}, int64_t{3}}) {
      const auto count = static_cast<size_t>(n - start);
      std::vector<std::string_view> views(count);
      std::vector<uint8_t> nulls(count);
      TQZStringBatchStore store;
      ReadStringBatch(*reader, start, TQZStringBatch(views.data(), count), store,
                      TQZNullsBatch(nulls.data(), count));
      std::vector<std::string> blocks;
      for (size_t i = 0; i < count; ++i)
        blocks.push_back(nulls[i] ? "<null>" : std::string(views[i]));
      EXPECT_EQ(blocks, std::vector<std::string>(cells.begin() + start, cells.end()));
    }
  }
}

// An input whose block read is itself a Replace's block read of another, wider range on the
// same thread, in two parts as a union or a join reads its inputs: the outer Replace's key nulls
// must not share a buffer with the inner one's.
class TNestedReplaceReader
    : public TQZImplements<TQZInterfacedObject, IQZValuesReader, IQZValuesBatchReader> {
  QZ_CLASS(TNestedReplaceReader, TQZInterfacedObject)

 public:
  TNestedReplaceReader(TQZReplaceTable* inner, IQZValuesReader* innerInput)
      : fInner(inner), fInput(innerInput) {}

  int64_t get_Count() override { return fInput->get_Count(); }
  TQZDataType get_DataType() override { return dtString; }
  bool GetValueAsBoolean(int64_t, bool&) override { return false; }
  bool GetValueAsDateTime(int64_t, double&) override { return false; }
  bool GetValueAsFloat(int64_t, double&) override { return false; }
  bool GetValueAsInteger(int64_t, int64_t&) override { return false; }
  bool GetValueAsString(int64_t row, std::string& value) override {
    std::string_view view;
    uint8_t null = 0;
    TQZStringBatchStore store;
    ReadStrings(row, TQZStringBatch(&view, 1), TQZNullsBatch(&null, 1), store);
    value.assign(view);
    return !null;
  }
  Variant AsVariant(int64_t row) override {
    std::string text;
    return GetValueAsString(row, text) ? Variant(text) : Variant::Null();
  }
  bool IsNull(int64_t row) override {
    std::string text;
    return !GetValueAsString(row, text);
  }
  int64_t ReadFloats(int64_t, TQZFloatBatch, TQZNullsBatch) override { return 0; }
  int64_t ReadIntegers(int64_t, TQZIntegerBatch, TQZNullsBatch) override { return 0; }
  int64_t ReadStrings(int64_t start, TQZStringBatch values, TQZNullsBatch nulls,
                      TQZStringBatchStore& store) override {
    // First half, then the rest read as part of a range twice as wide.
    const size_t half = values.size() / 2;
    int64_t nullCount = fInner->ReplaceTextBlock(*fInput, start, values.first(half),
                                                 nulls.empty() ? nulls : nulls.first(half), store);
    const size_t rest = values.size() - half;
    const auto available = static_cast<size_t>(fInput->get_Count() - start - int64_t(half));
    const size_t wide = std::min(available, 2 * rest + 4096);
    std::vector<std::string_view> views(wide);
    std::vector<uint8_t> wideNulls(wide);
    fInner->ReplaceTextBlock(*fInput, start + int64_t(half), TQZStringBatch(views.data(), wide),
                             TQZNullsBatch(wideNulls.data(), wide), store);
    for (size_t i = 0; i < rest; ++i) {
      values[half + i] = views[i];
      if (!nulls.empty()) nulls[half + i] = wideNulls[i];
      nullCount += wideNulls[i];
    }
    return nullCount;
  }

 private:
  TQZReplaceTable* fInner;
  IQZValuesReader* fInput;
};

TEST_F(ReplaceColumns, ABlockReadOverAnotherReplacesBlockReadKeepsItsOwnNulls) {
  TTestRows rows;
  const Variant texts[] = {Variant("Oslo"), Variant::Null(), Variant("x"),
                           Variant("kept"), Variant::Null(), Variant("Bergen")};
  for (int i = 0; i < 9000; ++i) rows.push_back({texts[(i * 7) % 6]});
  // The inner Replace: "Oslo" → "OSL", a null → "none" (so the outer one sees no nulls there
  // but its own key nulls where "x" became null).
  Ref<IQZModelComponent> inner = Node();
  testing::TFixedInputTable* input = Table({{"City", dtString}}, rows);
  LinkInput(inner.get(), "DataSource", testing::AsSource(input));
  OpenInput(inner.get(), "DataSource");
  TQZReplaceTable* innerCity = TableOf(inner.get(), "City");
  innerCity->set_ReplaceMode(rmTable);
  innerCity->PairItems()->AddPair(Variant("Oslo"), Variant("OSL"));
  innerCity->PairItems()->AddPair(Variant("x"), Variant::Null());
  IQZDataSource* innerOut = testing::AsSource(Run(inner.get()));
  // The outer Replace, run over the inner one's output so its table is prepared: "OSL" → "o",
  // a null → "n".
  Ref<IQZModelComponent> outer = Node();
  LinkInput(outer.get(), "DataSource", innerOut);
  OpenInput(outer.get(), "DataSource");
  TQZReplaceTable* outerCity = TableOf(outer.get(), "City");
  outerCity->set_ReplaceMode(rmTable);
  outerCity->PairItems()->AddPair(Variant("OSL"), Variant("o"));
  outerCity->PairItems()->AddPair(Variant::Null(), Variant("n"));
  IQZDataSource* outerOut = testing::AsSource(Run(outer.get()));
  const int32_t column = testing::ColumnIndex(outerOut, "City");
  const int64_t n = outerOut->get_RowCount();
  std::vector<std::string> cells;
  for (int64_t r = 0; r < n; ++r) {
    std::string text;
    cells.push_back(outerOut->GetValueAsString(r, column, text) ? text : "<null>");
  }
  Ref<IQZValuesReader> inputReader;
  testing::AsSource(input)->GetColumnReader(0, inputReader);
  ASSERT_TRUE(inputReader);
  Ref<TNestedReplaceReader> nested = Make<TNestedReplaceReader>(innerCity, inputReader.get());
  for (const int64_t start : {int64_t{0}, int64_t{5}}) {
    const auto count = static_cast<size_t>(n - start) / 2;
    std::vector<std::string_view> views(count);
    std::vector<uint8_t> nulls(count);
    TQZStringBatchStore store;
    outerCity->ReplaceTextBlock(*nested, start, TQZStringBatch(views.data(), count),
                                TQZNullsBatch(nulls.data(), count), store);
    std::vector<std::string> blocks;
    for (size_t i = 0; i < count; ++i)
      blocks.push_back(nulls[i] ? "<null>" : std::string(views[i]));
    EXPECT_EQ(blocks, std::vector<std::string>(cells.begin() + start,
                                               cells.begin() + start + int64_t(count)));
  }
}

TEST_F(ReplaceColumns, LeaveUnchangedDerivesNothing) {
  Ref<IQZModelComponent> c = Node();
  testing::TFixedInputTable* input = Table({{"City", dtString}}, {{Variant("Oslo")}});
  LinkInput(c.get(), "DataSource", testing::AsSource(input));
  OpenInput(c.get(), "DataSource");
  IQZDataSource* o = testing::AsSource(Run(c.get()));
  EXPECT_EQ(Names(o), std::vector<std::string>{"City"});
  EXPECT_EQ(Texts(o, "City"), std::vector<std::string>{"Oslo"});
}

TEST_F(ReplaceColumns, SubstitutionTablesAndTheirInformationColumns) {
  Ref<IQZModelComponent> c = Node();
  testing::TFixedInputTable* input =
      Table({{"Country", dtString}}, {{Variant("no")}, {Variant("se")}, {Variant("dk")}});
  testing::TFixedInputTable* codes =
      Table({{"Code", dtString}, {"Name", dtString}, {"Capital", dtString}},
            {{Variant("no"), Variant("Norway"), Variant("Oslo")},
             {Variant("se"), Variant("Sweden"), Variant("Stockholm")}});
  AddSubstitutionPort(c.get());
  LinkInput(c.get(), "DataSource", testing::AsSource(input));
  const std::string port = c->get_InputSockets()->SocketItemAt(1)->get_Name();
  LinkInput(c.get(), port, testing::AsSource(codes));
  OpenInput(c.get(), "DataSource");
  TQZTuneDataSource* tuned = OpenInput(c.get(), port);
  Ref<IQZTuneColumnDefs> codeDefs = tuned->GetTuneColumnDefs();
  TQZReplaceTable* table = TableOf(c.get(), "Country");
  table->set_ReplaceMode(rmSource);
  // A GUID that names no input.
  table->set_ReplaceSourceID(TGUID{42});
  EXPECT_EQ(ErrorOf([&] { Engine(c.get())->Verify(); }),
            "No input replacement table with GUID = {0000002A-0000-0000-0000-000000000000}");
  table->set_ReplaceSourceID(Engine(c.get())->ReplaceSourceGuids(0));
  EXPECT_EQ(ErrorOf([&] { Engine(c.get())->Verify(); }),
            "No fields in the input replacement table specified");
  codeDefs->FindColumnDef("Code")->set_UsageType(utSource);
  codeDefs->FindColumnDef("Name")->set_UsageType(utReplaceBy);
  codeDefs->FindColumnDef("Capital")->set_UsageType(utReplaceInfo);
  Engine(c.get())->Verify();
  IQZDataSource* o = testing::AsSource(Run(c.get()));
  // An information column is named after the replaced column and its source column.
  EXPECT_EQ(Names(o), (std::vector<std::string>{"Country", "Country_Replaced", "CountryCapital"}));
  EXPECT_EQ(Texts(o, "Country"), (std::vector<std::string>{"Norway", "Sweden", "dk"}));
  EXPECT_EQ(Texts(o, "CountryCapital"), (std::vector<std::string>{"Oslo", "Stockholm", "<null>"}));
}

// Information columns come from the substitution table's first 1,024 columns only (positions 0
// to 1023): a column marked beyond them gives none, one within does.
TEST_F(ReplaceColumns, InformationColumnsComeFromTheFirst1024Columns) {
  struct TCase {
    const char* name;
    std::vector<int32_t> marked;  // positions marked as information columns
    std::vector<std::string> info;
  };
  const TCase cases[] = {
      {"the last position within", {1023}, {"CountryC1023"}},
      {"the first position beyond", {1024}, {}},
      {"within and beyond", {2, 1022, 1024, 1029}, {"CountryC2", "CountryC1022"}},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.name);
    Ref<IQZModelComponent> c = Node();
    fAccess = nullptr;
    testing::TFixedInputTable* input = Table({{"Country", dtString}}, {{Variant("no")}});
    // Code, Name, then C2 .. C1029: 1,030 columns.
    Owned<testing::TFixedInputTable> wide = NewOwned<testing::TFixedInputTable>();
    std::vector<Variant> row = {Variant("no"), Variant("Norway")};
    wide->AddDef(dtString, "Code");
    wide->AddDef(dtString, "Name");
    for (int32_t i = 2; i < 1030; ++i) {
      wide->AddDef(dtString, "C" + std::to_string(i));
      row.push_back(Variant("v" + std::to_string(i)));
    }
    wide->Rows = {row};
    wide->UpdateConfigState(false);
    wide->Open();
    fTables.push_back(std::move(wide));
    AddSubstitutionPort(c.get());
    LinkInput(c.get(), "DataSource", testing::AsSource(input));
    const std::string port = c->get_InputSockets()->SocketItemAt(1)->get_Name();
    LinkInput(c.get(), port, testing::AsSource(fTables.back().get()));
    OpenInput(c.get(), "DataSource");
    Ref<IQZTuneColumnDefs> defs = OpenInput(c.get(), port)->GetTuneColumnDefs();
    defs->FindColumnDef("Code")->set_UsageType(utSource);
    defs->FindColumnDef("Name")->set_UsageType(utReplaceBy);
    for (int32_t p : k.marked)
      defs->FindColumnDef("C" + std::to_string(p))->set_UsageType(utReplaceInfo);
    TQZReplaceTable* table = TableOf(c.get(), "Country");
    table->set_ReplaceMode(rmSource);
    table->set_ReplaceSourceID(Engine(c.get())->ReplaceSourceGuids(0));
    IQZDataSource* o = testing::AsSource(Run(c.get()));
    std::vector<std::string> names = {"Country", "Country_Replaced"};
    names.insert(names.end(), k.info.begin(), k.info.end());
    EXPECT_EQ(Names(o), names);
    EXPECT_EQ(Texts(o, "Country"), std::vector<std::string>{"Norway"});
    // Each information column reads its own source column.
    for (const std::string& info : k.info) {
      EXPECT_EQ(Texts(o, info.c_str()),
                std::vector<std::string>{"v" + info.substr(std::string("CountryC").size())});
    }
  }
}

// The substitution input linked to another table follows its columns: the port stays
// configured (the node can be checked, edited and run), the marks of the columns the new table
// lacks are gone with them, so the check names what is missing until the new table's columns
// are marked; a column of the same name keeps its mark.
TEST_F(ReplaceColumns, ASubstitutionInputLinkedToAnotherTableFollowsIt) {
  struct TCase {
    const char* name;
    std::vector<std::pair<const char*, TQZDataType>> columns;
    TTestRows rows;
    const char* error;                  // the check after the relink
    std::vector<std::string> marked;    // then marked: value, replacement, information
    std::vector<std::string> replaced;  // and the run's values
  };
  const std::vector<TCase> cases = {
      {"other columns",
       {{"Key", dtString}, {"Land", dtString}, {"Zone", dtString}},
       {{Variant("no"), Variant("Noreg"), Variant("N")}},
       "No fields in the input replacement table specified",
       {"Key", "Land", "Zone"},
       {"Noreg", "se"}},
      {"the value column kept",
       {{"Code", dtString}, {"Land", dtString}},
       {{Variant("se"), Variant("Sverige")}},
       "No fields in the input replacement table specified",
       {"", "Land", ""},
       {"no", "Sverige"}},
      {"one column",
       {{"Key", dtString}},
       {{Variant("no")}},
       "The field number in the input replacement table is less than 2",
       {},
       {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<IQZModelComponent> node = Node();
    fAccess = nullptr;
    testing::TFixedInputTable* input =
        Table({{"Country", dtString}}, {{Variant("no")}, {Variant("se")}});
    testing::TFixedInputTable* codes =
        Table({{"Code", dtString}, {"Name", dtString}, {"Capital", dtString}},
              {{Variant("no"), Variant("Norway"), Variant("Oslo")}});
    AddSubstitutionPort(node.get());
    LinkInput(node.get(), "DataSource", testing::AsSource(input));
    const std::string port = node->get_InputSockets()->SocketItemAt(1)->get_Name();
    LinkInput(node.get(), port, testing::AsSource(codes));
    OpenInput(node.get(), "DataSource");
    Ref<IQZModelSocket> socket = node->get_InputSockets()->SocketItemByName(port)->get_Socket();
    TQZTuneDataSource* tuned = OpenInput(node.get(), port);
    Ref<IQZTuneColumnDefs> defs = tuned->GetTuneColumnDefs();
    defs->FindColumnDef("Code")->set_UsageType(utSource);
    defs->FindColumnDef("Name")->set_UsageType(utReplaceBy);
    defs->FindColumnDef("Capital")->set_UsageType(utReplaceInfo);
    TQZReplaceTable* table = TableOf(node.get(), "Country");
    table->set_ReplaceMode(rmSource);
    table->set_ReplaceSourceID(Engine(node.get())->ReplaceSourceGuids(0));
    EXPECT_EQ(Texts(testing::AsSource(Run(node.get())), "Country"),
              (std::vector<std::string>{"Norway", "se"}));

    // The link taken away and another table linked, as the canvas does (the workflow's reset
    // ended the run and closed the node's inputs before).
    Engine(node.get())->Deactivate();
    tuned->Close(true);
    Owned<testing::TFixedInputTable> next = NewOwned<testing::TFixedInputTable>();
    for (const auto& [name, type] : c.columns) next->AddDef(type, name);
    next->Rows = c.rows;
    next->UpdateConfigState(false);
    next->Open();
    LinkInput(node.get(), port, nullptr);
    LinkInput(node.get(), port, testing::AsSource(next.get()));
    EXPECT_EQ(socket->get_Status(), ssConfigured);
    EXPECT_EQ(ErrorOf([&] { Engine(node.get())->Verify(); }), c.error);
    if (!c.marked.empty()) {
      const TQZUsageType usages[] = {utSource, utReplaceBy, utReplaceInfo};
      for (size_t i = 0; i < c.marked.size(); ++i)
        if (!c.marked[i].empty()) defs->FindColumnDef(c.marked[i])->set_UsageType(usages[i]);
      EXPECT_EQ(ErrorOf([&] { Engine(node.get())->Verify(); }), testing::kNoError);
      EXPECT_EQ(Texts(testing::AsSource(Run(node.get())), "Country"), c.replaced);
    }
    LinkInput(node.get(), port, nullptr);
    LinkInput(node.get(), "DataSource", nullptr);
  }
}

TEST_F(ReplaceColumns, AOneColumnSubstitutionTableFailsTheRun) {
  Ref<IQZModelComponent> c = Node();
  testing::TFixedInputTable* input =
      Table({{"Country", dtString}}, {{Variant("no")}, {Variant("se")}});
  testing::TFixedInputTable* codes = Table({{"Code", dtString}}, {{Variant("no")}});
  AddSubstitutionPort(c.get());
  LinkInput(c.get(), "DataSource", testing::AsSource(input));
  const std::string port = c->get_InputSockets()->SocketItemAt(1)->get_Name();
  LinkInput(c.get(), port, testing::AsSource(codes));
  OpenInput(c.get(), "DataSource");
  TQZTuneDataSource* tuned = OpenInput(c.get(), port);
  // Its only column marked as the value column or as the replacement column: the same message.
  for (TQZUsageType usage : {utSource, utReplaceBy}) {
    tuned->GetTuneColumnDefs()->FindColumnDef("Code")->set_UsageType(usage);
    TQZReplaceTable* table = TableOf(c.get(), "Country");
    table->set_ReplaceMode(rmSource);
    table->set_ReplaceSourceID(Engine(c.get())->ReplaceSourceGuids(0));
    EXPECT_EQ(ErrorOf([&] { Engine(c.get())->Verify(); }),
              "The field number in the input replacement table is less than 2")
        << usage;
    EXPECT_EQ(ErrorOf([&] { Run(c.get()); }),
              "The field number in the input replacement table is less than 2")
        << usage;
  }
}

TEST_F(ReplaceColumns, DuplicatePairsFailTheRun) {
  Ref<IQZModelComponent> c = Node();
  testing::TFixedInputTable* input = Table({{"City", dtString}}, {{Variant("Oslo")}});
  LinkInput(c.get(), "DataSource", testing::AsSource(input));
  OpenInput(c.get(), "DataSource");
  TQZReplaceTable* city = TableOf(c.get(), "City");
  city->set_ReplaceMode(rmTable);
  city->PairItems()->AddPair(Variant("abc"), Variant("1"));
  city->PairItems()->AddPair(Variant("ABC"), Variant("2"));
  EXPECT_EQ(ErrorOf([&] { Engine(c.get())->Verify(); }),
            "Duplicate value in the replacement table");
  EXPECT_EQ(city->GetDuplicates(), std::vector<int32_t>{1});
}

// A check while a run's results are kept reports what the tables hold since (duplicate pairs,
// a substitution table's port that is missing) and marks the duplicates, leaving the tables as
// the run prepared them; a check that passes then clears the marks.
TEST_F(ReplaceColumns, AChecksFaultsAreReportedWhileARunsResultsAreRead) {
  Ref<IQZModelComponent> c = Node();
  testing::TFixedInputTable* input =
      Table({{"City", dtString}}, {{Variant("Oslo")}, {Variant("Bergen")}});
  LinkInput(c.get(), "DataSource", testing::AsSource(input));
  OpenInput(c.get(), "DataSource");
  TQZReplaceTable* city = TableOf(c.get(), "City");
  city->set_ReplaceMode(rmTable);
  city->PairItems()->AddPair(Variant("Oslo"), Variant("OSL"));
  IQZDataSource* out = testing::AsSource(Run(c.get()));
  EXPECT_EQ(Texts(out, "City"), (std::vector<std::string>{"OSL", "Bergen"}));
  EXPECT_EQ(ErrorOf([&] { Engine(c.get())->Verify(); }), testing::kNoError);
  city->PairItems()->AddPair(Variant("bergen"), Variant("BGO"));
  city->PairItems()->AddPair(Variant("OSLO"), Variant("x"));
  EXPECT_EQ(ErrorOf([&] { Engine(c.get())->Verify(); }),
            "Duplicate value in the replacement table");
  EXPECT_EQ(city->GetDuplicates(), std::vector<int32_t>{2});
  EXPECT_EQ(city->PairItems()->GetCount(), 3);  // the check changes no setting
  // A check that passes clears the marks.
  city->PairItems()->Pair(2)->DataValue()->set_AsVariant(Variant("Trondheim"));
  EXPECT_EQ(ErrorOf([&] { Engine(c.get())->Verify(); }), testing::kNoError);
  EXPECT_TRUE(city->GetDuplicates().empty());
  city->set_ReplaceMode(rmSource);
  city->set_ReplaceSourceID(TGUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}});
  EXPECT_EQ(ErrorOf([&] {
              Engine(c.get())->Verify();
            }).rfind("No input replacement table with GUID = {00000001-0002-0003-0405", 0),
            0u);
  EXPECT_TRUE(city->Prepared());  // as the run left it
}

TEST_F(ReplaceColumns, ARunawayRuleFailsTheReadNamingTheRule) {
  Ref<IQZModelComponent> c = Node();
  testing::TFixedInputTable* input =
      Table({{"City", dtString}}, {{Variant("Oslo")}, {Variant(std::string(40, 'a') + "b")}});
  LinkInput(c.get(), "DataSource", testing::AsSource(input));
  OpenInput(c.get(), "DataSource");
  TQZReplaceTable* city = TableOf(c.get(), "City");
  city->set_ReplaceMode(rmTable);
  city->Rules()->AddRule("(a+)+$", "x");
  IQZDataSource* o = testing::AsSource(Run(c.get()));
  const int32_t column = testing::ColumnIndex(o, "City");
  EXPECT_EQ(VarToStr(o->AsVariant(0, column)), "Oslo");
  std::string text;
  const std::string error = ErrorOf([&] { o->GetValueAsString(1, column, text); });
  EXPECT_NE(error.find("Error in the replacement rule \"(a+)+$\""), std::string::npos) << error;
  // The flag of the row fails alike: no value is made up for it.
  const int32_t flag = testing::ColumnIndex(o, "City_Replaced");
  EXPECT_NE(ErrorOf([&] { o->AsVariant(1, flag); }).find("(a+)+$"), std::string::npos);
}

TEST_F(ReplaceColumns, PendingConversionsFailTheRunUntilTheyConvert) {
  Ref<IQZModelComponent> c = CodeNode();
  TQZReplaceTable* code = TableOf(c.get(), "Code");
  TQZReplaceTableItem* pair = code->PairItems()->AddPair(Variant(int64_t{1}), Variant(int64_t{5}));
  // A text back to the column's integers: "five" cannot be converted and waits.
  code->set_OutputDataType(dtString);
  pair->ReplaceBy()->set_AsString("five");
  code->set_OutputDataType(dtNone);
  ASSERT_TRUE(code->DataTypeChanged());
  // The node's conversion of what waits raises nothing and leaves it waiting.
  EXPECT_EQ(ErrorOf([&] { Engine(c.get())->UpdateDataTypes(); }), testing::kNoError);
  EXPECT_TRUE(code->DataTypeChanged());
  EXPECT_EQ(ErrorOf([&] { Run(c.get()); }),
            "Error converting value type in the replacement table for \"Code\"");
  pair->ReplaceBy()->set_AsString("6");
  Engine(c.get())->UpdateDataTypes();
  EXPECT_FALSE(code->DataTypeChanged());
  EXPECT_EQ(pair->ReplaceBy()->get_DataType(), dtInteger);
  EXPECT_EQ(Texts(testing::AsSource(Run(c.get())), "Code"), (std::vector<std::string>{"6", "2"}));
}

// The column settings' refresh converts the other replacement to the result type; one that does
// not convert ("five" for an Integer column) is kept as it is and waits, so the run fails with
// the conversion's message until it is mended, instead of replacing the other values by nothing.
TEST_F(ReplaceColumns, AnOtherReplacementTheRefreshCannotConvertWaits) {
  Ref<IQZModelComponent> c = CodeNode();
  TQZReplaceTable* code = TableOf(c.get(), "Code");
  code->PairItems()->AddPair(Variant(int64_t{1}), Variant(int64_t{5}));
  code->set_ReplaceOther(true);
  code->set_OutputDataType(dtString);
  code->OtherReplacement()->set_AsString("five");
  code->set_OutputDataType(dtNone);
  auto* extension = dynamic_cast<TQZReplaceTuneColumnExtension*>(
      InterfaceToObject(FindColumnInfoExtension<IQZReplaceTuneColumnExtension>(
                            Engine(c.get())->get_ColumnDefs()->FindColumnDef("Code").get())
                            .get()));
  ASSERT_NE(extension, nullptr);
  extension->OwnerChanged();
  EXPECT_EQ(code->OtherReplacement()->get_DataType(), dtString);
  EXPECT_EQ(code->OtherReplacement()->get_AsString(), "five");
  EXPECT_TRUE(code->DataTypeChanged());
  EXPECT_EQ(ErrorOf([&] { Run(c.get()); }),
            "Error converting value type in the replacement table for \"Code\"");
  code->OtherReplacement()->set_AsString("7");
  extension->OwnerChanged();
  EXPECT_EQ(code->OtherReplacement()->get_DataType(), dtInteger);
  EXPECT_FALSE(code->DataTypeChanged());
  EXPECT_EQ(Texts(testing::AsSource(Run(c.get())), "Code"), (std::vector<std::string>{"5", "7"}));
}

// The table converts and compares under the locale settings of its column (those of the node's
// surroundings, a decimal comma here), renewed as the column settings refresh.
TEST_F(ReplaceColumns, ConversionsFollowTheColumnsLocaleSettings) {
  testing::TScopeLocale comma(fRoot->Root(), testing::DecimalCommaSettings());
  Ref<IQZModelComponent> c = Node();
  testing::TFixedInputTable* input = Table(
      {{"Code", dtString}, {"Amount", dtFloat}},
      {{Variant("a"), Variant(2.5)}, {Variant("b"), Variant(7.0)}, {Variant("c"), Variant(3.0)}});
  LinkInput(c.get(), "DataSource", testing::AsSource(input));
  OpenInput(c.get(), "DataSource");
  TQZReplaceTable* code = TableOf(c.get(), "Code");
  ASSERT_NE(code->LocaleSettings(), nullptr);
  EXPECT_EQ(code->LocaleSettings()->FormatSettings.DecimalSeparator, ',');
  code->set_ReplaceMode(rmTable);
  TQZReplaceTableItem* pair = code->PairItems()->AddPair(Variant("a"), Variant("2,5"));
  code->set_ReplaceOther(true);
  code->OtherReplacement()->set_AsString("0,25");
  code->set_OutputDataType(dtFloat);
  EXPECT_EQ(pair->ReplaceBy()->get_AsFloat(), 2.5);
  EXPECT_EQ(code->OtherReplacement()->get_AsFloat(), 0.25);
  // Texts as keys of a float column: "2,5" is the column's 2.5.
  TQZReplaceTable* amount = TableOf(c.get(), "Amount");
  amount->set_ReplaceMode(rmTable);
  amount->set_OutputDataType(dtString);
  TQZReplaceTableItem* key = amount->PairItems()->AddPair(Variant(0.0), Variant("two and a half"));
  key->DataValue()->set_AsString("2,5");
  EXPECT_EQ(key->DataValue()->get_AsFloat(), 2.5);
  IQZDataSource* o = testing::AsSource(Run(c.get()));
  EXPECT_EQ(Texts(o, "Code"), (std::vector<std::string>{"2.5", "0.25", "0.25"}));
  EXPECT_EQ(Texts(o, "Amount"), (std::vector<std::string>{"two and a half", "7", "3"}));
}

TEST_F(ReplaceColumns, ReadsOnManyThreadsEqualReadsInOrder) {
  Ref<IQZModelComponent> c = Node();
  TTestRows rows;
  for (int i = 0; i < 2000; ++i) rows.push_back({Variant(int64_t{i % 37}), Variant(i * 0.5)});
  testing::TFixedInputTable* input = Table({{"K", dtInteger}, {"X", dtFloat}}, rows);
  LinkInput(c.get(), "DataSource", testing::AsSource(input));
  OpenInput(c.get(), "DataSource");
  TQZReplaceTable* k = TableOf(c.get(), "K");
  k->set_ReplaceMode(rmTable);
  k->set_Precision(1);
  for (int64_t v = 0; v < 37; v += 3) k->PairItems()->AddPair(Variant(v), Variant(v * 100));
  IQZDataSource* o = testing::AsSource(Run(c.get()));
  const int32_t value = testing::ColumnIndex(o, "K");
  const int32_t flag = testing::ColumnIndex(o, "K_Replaced");
  const int32_t delta = testing::ColumnIndex(o, "K_Delta");
  const int64_t n = o->get_RowCount();
  auto readRow = [&](int64_t r) {
    return VarToStr(o->AsVariant(r, value)) + "|" + VarToStr(o->AsVariant(r, flag)) + "|" +
           VarToStr(o->AsVariant(r, delta));
  };
  std::vector<std::string> inOrder;
  for (int64_t r = 0; r < n; ++r) inOrder.push_back(readRow(r));
  std::vector<std::string> threaded(static_cast<size_t>(n));
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&, t] {
      // Each thread reads its rows backwards, interleaved with the others.
      for (int64_t r = n - 1 - t; r >= 0; r -= 16) threaded[static_cast<size_t>(r)] = readRow(r);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(threaded, inOrder);
  // 1 is nearest to 0 (0 * 100), deviation -1; 2 to 3.
  EXPECT_EQ(inOrder[1], "0|True|-1");
  EXPECT_EQ(inOrder[2], "300|True|1");
}

}  // namespace
}  // namespace qz
