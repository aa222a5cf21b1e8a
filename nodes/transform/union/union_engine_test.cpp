// The union and enrichment nodes on real components: their kinds and ports, the output columns
// (links, prefixes, names that coincide), the union's rows over active and inactive inputs and
// over eleven inputs, the enrichment's combinations, key rules and errors, the links following
// their tables when ports go, the stored form, and the enrichment of random tables against the
// plain nested-loop way; the output of the multi-table nodes following their main table.
#include "nodes/transform/union/union_engine.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "config/testing/config_forms.h"
#include "core/testing/error_of.h"
#include "core/values/batch_read.h"
#include "data/table/testing/stored_tables.h"
#include "model/engines/testing/dataset_engine_fixtures.h"
#include "nodes/transform/colunion/colunion_engine.h"
#include "nodes/transform/join/join_engine.h"
#include "nodes/transform/testing/block_reads.h"
#include "nodes/transform/testing/counting_table.h"
#include "nodes/transform/testing/reads_while_closing.h"
#include "nodes/transform/testing/stored_prefix.h"
#include "nodes/transform/transform_module.h"

namespace qz {
namespace {

using testing::ErrorOf;
using TRows = std::vector<std::vector<Variant>>;
using TLines = std::vector<std::string>;

struct TTable {
  std::vector<std::pair<TQZDataType, std::string>> Columns;
  TRows Rows;
  std::vector<TQZUsageType> Usages = {};  // the columns' default usages, in order
};

Variant I(int64_t v) { return Variant(v); }
Variant S(const char* v) { return Variant(v); }
Variant F(double v) { return Variant(v); }
const Variant N = Variant::Null();

// A table that claims more rows than it holds: the union's run reads only its count.
class TClaimedRowsTable : public testing::TFixedInputTable {
  QZ_CLASS(TClaimedRowsTable, testing::TFixedInputTable)

 public:
  using TFixedInputTable::TFixedInputTable;
  int64_t Claimed = 0;

 protected:
  void GetRowCount(int64_t& n) override { n = Claimed; }
};

class UnionNodes : public testing::DataSetEngineFixture {
 protected:
  void SetUp() override {
    DataSetEngineFixture::SetUp();
    RegisterNodesTransformModule();
  }
  void TearDown() override {
    fAccess = nullptr;
    DataSetEngineFixture::TearDown();
    fVendors.clear();
    fFailing.clear();
  }
  IQZDataSource* Table(const TTable& shape) {
    Owned<testing::TFixedInputTable> t = NewOwned<testing::TFixedInputTable>();
    for (size_t i = 0; i < shape.Columns.size(); ++i) {
      TQZColumnDef* def = t->AddDef(shape.Columns[i].first, shape.Columns[i].second);
      if (i < shape.Usages.size()) def->set_DefaultUsageType(shape.Usages[i]);
    }
    t->Rows = shape.Rows;
    t->UpdateConfigState(false);
    t->Open();
    fTables.push_back(std::move(t));
    return testing::AsSource(fTables.back().get());
  }
  // A node of the vendor V over the tables (the first the main one); more than two add
  // "JoinedDataSource" ports as the user adds them.
  template <class V, class Intf>
  // sources: where given (not nil), the input of that place instead of its table.
  Ref<IQZModelComponent> Node(const std::vector<TTable>& tables,
                              const std::vector<IQZDataSource*>& sources = {}) {
    Ref<V> v = Make<V>();
    fRoot->Place(v->Scope()->AsScope());
    IQZModelComponentEngineVendor* intf = static_cast<Intf*>(v.get());
    fVendors.push_back(Ref<IUnknown>(intf));
    Ref<IQZModelComponent> c = NewComponent(intf);
    fAccess = c->Initialize(nullptr);
    for (size_t i = 2; i < tables.size(); ++i) AddJoined(c.get());
    for (size_t i = 0; i < tables.size(); ++i) {
      if (i < sources.size() && sources[i])
        LinkSourceAt(c.get(), static_cast<int32_t>(i), sources[i]);
      else
        LinkAt(c.get(), static_cast<int32_t>(i), tables[i]);
    }
    return c;
  }
  Ref<IQZModelComponent> Union(const std::vector<TTable>& tables,
                               const std::vector<IQZDataSource*>& sources = {}) {
    return Node<TQZUnionDataEngineVendor, IQZUnionDataEngineVendor>(tables, sources);
  }
  IQZDataSource* ClaimedTable(const TTable& shape, int64_t rows) {
    Owned<TClaimedRowsTable> t = NewOwned<TClaimedRowsTable>();
    for (const auto& [type, name] : shape.Columns) t->AddDef(type, name);
    t->Rows = shape.Rows;
    t->Claimed = rows;
    t->UpdateConfigState(false);
    t->Open();
    fTables.push_back(std::move(t));
    return testing::AsSource(fTables.back().get());
  }
  Ref<IQZModelComponent> Enrich(const std::vector<TTable>& tables,
                                const std::vector<IQZDataSource*>& sources = {}) {
    return Node<TQZEnrichDataEngineVendor, IQZEnrichDataEngineVendor>(tables, sources);
  }
  // A table of that shape whose first cell read raises, kept by the test.
  IQZDataSource* FailingTable(const TTable& shape) {
    Owned<testing::TCountingTable> t = NewOwned<testing::TCountingTable>();
    for (const auto& [type, name] : shape.Columns) t->AddDef(type, name);
    t->Rows = shape.Rows;
    t->CancelAt = 1;
    t->AtCancel = [] { throw EQZException("The source went away"); };
    t->UpdateConfigState(false);
    t->Open();
    fFailing.push_back(std::move(t));
    return testing::AsSource(fFailing.back().get());
  }
  void AddJoined(IQZModelComponent* c) {
    Ref<IQZModelInputSocketDefItem> item =
        c->GetComponentVendor()->get_InputSocketDefs()->FindInputSocketDefItemByName(
            "JoinedDataSource");
    fAccess->AddSocket(item->get_SocketDef().get());
  }
  void LinkAt(IQZModelComponent* c, int32_t index, const TTable& table) {
    LinkSourceAt(c, index, Table(table));
  }
  void LinkSourceAt(IQZModelComponent* c, int32_t index, IQZDataSource* source) {
    c->get_InputSockets()->InputSocketItemAt(index)->GetInputSocket()->set_Input(source);
    OpenInput(c, c->get_InputSockets()->SocketItemAt(index)->get_Name());
  }
  static TQZCustomUnionDataEngine* Engine(IQZModelComponent* c) {
    return EngineOf<TQZCustomUnionDataEngine>(c);
  }
  static IQZColumnInfo* Column(IQZModelComponent* c, int32_t table, const char* name) {
    return Engine(c)->InputColumns(table)->FindColumnInfo(name).get();
  }
  // Links columns (table, name) as one list link.
  static void Link(IQZModelComponent* c, const std::vector<std::pair<int32_t, const char*>>& cols) {
    std::vector<Ref<IQZColumnInfo>> list;
    for (const auto& [t, name] : cols) list.push_back(Ref<IQZColumnInfo>(Column(c, t, name)));
    Engine(c)->Links()->Link(list);
  }
  // The run and the output: its column names, then every row as "v|v|..." (null as "-").
  // Inputs not in active stay closed (inactive).
  // Without lines, the run alone.
  TLines Run(IQZModelComponent* c, const std::vector<bool>& active = {},
             IQZProgressTrackerProcess* process = nullptr, bool lines = true) {
    // A run again reopens the output, as an activation does.
    if (OutputView(c, 0)->Active()) OutputView(c, 0)->Close();
    Ref<IQZModelSocketItems> inputs = c->get_InputSockets();
    for (int32_t i = 0; i < inputs->get_Count(); ++i) {
      const std::string name = inputs->SocketItemAt(i)->get_Name();
      if (name == "ControlVariables") continue;
      TQZTuneDataSource* tuned = OpenInput(c, name);
      if (static_cast<size_t>(i) < active.size() && !active[static_cast<size_t>(i)]) tuned->Close();
    }
    auto* e = Engine(c);
    e->BroadcastPortState(2);
    Ref<IQZProgressTrackerProcess> own =
        process ? Ref<IQZProgressTrackerProcess>(process) : NewProcess();
    e->ExecuteEx(own.get());
    if (!lines) return {};
    IQZDataSource* out = testing::AsSource(OpenOutput(c, 0));
    TLines text;
    Ref<IQZColumnInfos> columns = out->get_ColumnDefs();
    std::string head;
    for (int32_t i = 0; i < columns->get_Count(); ++i)
      head += (i ? "|" : "") + columns->ColumnInfoAt(i)->get_Name();
    text.push_back(head);
    for (int64_t r = 0; r < out->get_RowCount(); ++r) {
      std::string line;
      for (int32_t i = 0; i < columns->get_Count(); ++i)
        line += (i ? "|" : "") + (out->IsNull(r, i) ? std::string("-") : out->AsString(r, i));
      text.push_back(line);
    }
    return text;
  }
  static std::vector<std::string> PortNames(IQZModelComponent* c) {
    std::vector<std::string> out;
    Ref<IQZModelSocketItems> items = c->get_InputSockets();
    for (int32_t i = 0; i < items->get_Count(); ++i)
      out.push_back(items->SocketItemAt(i)->get_Name() + "|" +
                    items->SocketItemAt(i)->get_DisplayName());
    return out;
  }

  // Each link's column names, table by table.
  static std::vector<std::string> LinkNames(IQZModelComponent* c) {
    std::vector<std::string> names;
    TQZColumnsMultiLinks* links = Engine(c)->Links();
    for (int32_t i = 0; i < links->GetCount(); ++i) {
      std::string line;
      for (int32_t t = 0; t < links->MultiLinkItemAt(i)->TableCount(); ++t)
        line += (t ? "|" : "") + links->MultiLinkItemAt(i)->GetLink(t)->get_Name();
      names.push_back(line);
    }
    return names;
  }

  std::vector<Ref<IUnknown>> fVendors;
  Ref<IQZModelComponentAccessReference> fAccess;
  std::vector<Owned<testing::TCountingTable>> fFailing;
};

const TTable kMainAX = {{{dtInteger, "A"}, {dtString, "X"}}, {{I(1), S("x0")}, {I(2), S("x1")}}};
const TTable kOrders = {{{dtInteger, "id"}, {dtString, "o"}},
                        {{I(1), S("o0")}, {I(2), S("o1")}, {I(3), S("o2")}}};
const TTable kJoinedBY = {{{dtInteger, "B"}, {dtString, "Y"}},
                          {{I(7), S("y0")}, {I(8), S("y1")}, {I(9), S("y2")}}};
const TTable kThirdCZ = {{{dtInteger, "C"}, {dtString, "Z"}}, {{I(25), S("z0")}, {N, S("12")}}};

TEST_F(UnionNodes, KindsAndPorts) {
  struct TCase {
    bool Enrich;
    std::string Caption, Description, Prefix;
    bool Inactive;
    // Whether the kind answers the activation question (True when it does).
    bool ActivateMetadata;
  };
  for (const TCase& k :
       {TCase{false, "Union", "Union of several data sets", "Union", true, true},
        TCase{true, "Enrich Data", "Enrich data using guides", "Enrich", false, false}}) {
    Ref<IQZModelComponent> c =
        k.Enrich ? Enrich({kMainAX, kJoinedBY, kJoinedBY}) : Union({kMainAX, kJoinedBY, kJoinedBY});
    auto* vendor = static_cast<IQZModelComponentEngineVendor*>(
        Ref<IUnknown>(fVendors.back()).As<IQZModelComponentEngineVendor>().get());
    EXPECT_EQ(QueryInterfaceOrRaise<IQZCaptionInfo>(vendor)->get_Caption(), k.Caption);
    EXPECT_EQ(QueryInterfaceOrRaise<IQZDescriptionInfo>(vendor)->get_Description(), k.Description);
    Ref<IQZModelComponentEngineActivateMetadata> activate;
    EXPECT_EQ(vendor->QueryInterface(IQZModelComponentEngineActivateMetadata::IID,
                                     activate.put_void()) == S_OK,
              k.ActivateMetadata);
    if (activate) {
      EXPECT_TRUE(activate->QueryActivateFlag());
    }
    EXPECT_EQ(
        c->GetComponentVendor().As<IQZModelComponentActivateMetadata>()->QueryActivateFlag(c.get()),
        k.ActivateMetadata);
    EXPECT_EQ(PortNames(c.get()),
              (std::vector<std::string>{
                  "MainDataSource|Main table", "JoinedDataSource|Joined table",
                  "JoinedDataSource_2|Joined table 2", "ControlVariables|Control variables"}));
    TQZCustomUnionDataEngine* e = Engine(c.get());
    EXPECT_EQ(e->JoinedCount(), 2);
    EXPECT_EQ(e->GetNamePrefix(), k.Prefix);
    EXPECT_EQ(e->GetDisplayNamePrefix(), k.Prefix);
    Ref<IQZModelInputSocketDefItems> defs = c->GetComponentVendor()->get_InputSocketDefs();
    for (const char* name : {"MainDataSource", "JoinedDataSource"}) {
      Ref<IQZTuneDataSourceSocketDefBuilder> def = defs->FindInputSocketDefItemByName(name)
                                                       ->get_SocketDef()
                                                       .As<IQZTuneDataSourceSocketDefBuilder>();
      ASSERT_TRUE(def) << name;
      EXPECT_EQ(def->get_AllowInactiveInput(), k.Inactive) << name;
      EXPECT_EQ(def->get_Multiple(), std::string(name) == "JoinedDataSource") << name;
    }
    std::vector<const TQZTypeInfo*> groups;
    dynamic_cast<TQZDataSourceMultiInputModelComponentEngineVendor*>(
        testing::EngineObjectOf<TQZObject>(vendor))
        ->GetGroupTypes(groups);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0], TypeInfoOf<IQZReformModelComponentVendorGroup>());
  }
}

TEST_F(UnionNodes, UnionRowsAndColumns) {
  struct TCase {
    const char* What;
    bool Linked, Prefixes;
    TLines Lines;
  };
  const TCase cases[] = {
      {"linked A-B", true, false, {"A|X|Y", "1|x0|-", "2|x1|-", "7|-|y0", "8|-|y1", "9|-|y2"}},
      {"linked, prefixed",
       true,
       true,
       {"A|X|PY", "1|x0|-", "2|x1|-", "7|-|y0", "8|-|y1", "9|-|y2"}},
      {"no link",
       false,
       false,
       {"A|X|B|Y", "1|x0|-|-", "2|x1|-|-", "-|-|7|y0", "-|-|8|y1", "-|-|9|y2"}},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.What);
    Ref<IQZModelComponent> c = Union({kMainAX, kJoinedBY});
    if (k.Linked) Link(c.get(), {{0, "A"}, {1, "B"}});
    Engine(c.get())->SetUsePrefixes(k.Prefixes);
    Engine(c.get())->SetNamePrefix("P");
    EXPECT_EQ(Run(c.get()), k.Lines);
  }
}

// Unlinked columns of the same name get the derived table's numbered names: each output name
// names one column.
TEST_F(UnionNodes, CoincidingNamesAreNumbered) {
  const TTable other = {{{dtString, "X"}, {dtInteger, "A"}}, {{S("z"), I(5)}}};
  Ref<IQZModelComponent> c = Union({kMainAX, other});
  EXPECT_EQ(Run(c.get()), (TLines{"A|X|X_1|A_1", "1|x0|-|-", "2|x1|-|-", "-|-|z|5"}));
}

// A link whose first table is a joined one names its column after it, prefixed as a joined
// column is.
TEST_F(UnionNodes, LinkOfJoinedTablesOnly) {
  const TTable third = {{{dtInteger, "C"}}, {{I(30)}}};
  for (const bool prefixes : {false, true}) {
    SCOPED_TRACE(prefixes);
    Ref<IQZModelComponent> c = Union({kMainAX, kJoinedBY, third});
    // Made with the main column, which then goes.
    Link(c.get(), {{0, "A"}, {1, "B"}, {2, "C"}});
    Engine(c.get())->Links()->MultiLinkItemAt(0)->DeleteLink(0);
    Engine(c.get())->SetUsePrefixes(prefixes);
    Engine(c.get())->SetNamePrefix("P");
    const TLines rows = {"-|1|x0|-", "-|2|x1|-", "7|-|-|y0", "8|-|-|y1", "9|-|-|y2", "30|-|-|-"};
    TLines lines = {prefixes ? "PB|A|X|PY" : "B|A|X|Y"};
    lines.insert(lines.end(), rows.begin(), rows.end());
    EXPECT_EQ(Run(c.get()), lines);
  }
}

// The union's rows are the sum of its active inputs' counts: up to the largest 64-bit count,
// beyond it the row count error.
TEST_F(UnionNodes, UnionRowCountBeyondInt64IsRefused) {
  const int64_t half = std::numeric_limits<int64_t>::max() / 2;
  struct TCase {
    int64_t Main, Joined;
    std::string Error;
  };
  for (const TCase& k :
       {TCase{half, half + 1, testing::kNoError},
        TCase{half + 1, half + 1,
              "Row count of the result data set exceeded maximum value 9223372036854775807"}}) {
    SCOPED_TRACE(k.Joined);
    Ref<IQZModelComponent> c = Union(
        {kMainAX, kJoinedBY}, {ClaimedTable(kMainAX, k.Main), ClaimedTable(kJoinedBY, k.Joined)});
    EXPECT_EQ(ErrorOf([&] { Run(c.get(), {}, nullptr, false); }), k.Error);
    if (k.Error == testing::kNoError) {
      EXPECT_EQ(testing::AsSource(OpenOutput(c.get(), 0))->get_RowCount(),
                std::numeric_limits<int64_t>::max());
    }
  }
}

TEST_F(UnionNodes, InactiveInputsAddNoRows) {
  const TTable third = {{{dtInteger, "C"}}, {{I(30)}}};
  struct TCase {
    std::vector<bool> Active;
    TLines Lines;
    std::string Error;
  };
  const TCase cases[] = {
      {{true, false, true}, {"A|X|Y", "1|x0|-", "2|x1|-", "30|-|-"}, ""},
      {{false, true, false}, {"A|X|Y", "7|-|y0", "8|-|y1", "9|-|y2"}, ""},
      {{true, false, false}, {"A|X|Y", "1|x0|-", "2|x1|-"}, ""},
      {{false, false, false}, {}, "No active inputs"},
  };
  for (const TCase& k : cases) {
    Ref<IQZModelComponent> c = Union({kMainAX, kJoinedBY, third});
    Link(c.get(), {{0, "A"}, {1, "B"}, {2, "C"}});
    if (!k.Error.empty()) {
      EXPECT_EQ(ErrorOf([&] { Run(c.get(), k.Active); }), k.Error);
      continue;
    }
    EXPECT_EQ(Run(c.get(), k.Active), k.Lines);
  }
}

// The output's readers read each cell as the engine's cell reads give it (every type, Boolean and
// Date/time among them), also when they were made before the engine ran again or released its
// result: an input made inactive adds no rows, and no input active leaves every cell null; rows
// outside the output read as null.
TEST_F(UnionNodes, ReadersReadTheEnginesCellsAfterAnotherRun) {
  Ref<IQZModelComponent> c = Union({kMainAX, kJoinedBY, kThirdCZ});
  Link(c.get(), {{0, "A"}, {1, "B"}, {2, "C"}});
  ASSERT_EQ(Run(c.get()).size(), 8u);
  IQZDataSource* out = testing::AsSource(OpenOutput(c.get(), 0));
  const int32_t columns = out->get_ColumnDefs()->get_Count();
  ASSERT_EQ(columns, 4);  // A, X, Y, Z
  std::vector<Ref<IQZValuesReader>> readers(static_cast<size_t>(columns));
  for (int32_t i = 0; i < columns; ++i) out->GetColumnReader(i, readers[static_cast<size_t>(i)]);
  TQZCustomUnionDataEngine* e = Engine(c.get());
  // A cell by each read: its null flag, text, real, integer and Variant (or the error).
  auto describe = [](auto isNull, auto asString, auto asFloat, auto asInteger, auto asBoolean,
                     auto asDateTime, auto asVariant) {
    std::string line;
    auto part = [&](auto read) {
      std::string v;
      const std::string error = ErrorOf([&] { v = read(); });
      line += "|" + (error == testing::kNoError ? v : "error " + error);
    };
    part([&] { return std::string(isNull() ? "null" : "value"); });
    part([&] {
      std::string v;
      return asString(v) ? "+" + v : std::string("-");
    });
    part([&] {
      double v = 0;
      return asFloat(v) ? std::to_string(v) : std::string("-");
    });
    part([&] {
      int64_t v = 0;
      return asInteger(v) ? std::to_string(v) : std::string("-");
    });
    part([&] {
      bool v = false;
      return asBoolean(v) ? std::string(v ? "true" : "false") : std::string("-");
    });
    part([&] {
      double v = 0;
      return asDateTime(v) ? std::to_string(v) : std::string("-");
    });
    part([&] { return VarToStr(asVariant()); });
    return line;
  };
  auto expectEngineCells = [&](const char* when, int64_t rows) {
    SCOPED_TRACE(when);
    for (int32_t i = 0; i < columns; ++i) {
      IQZValuesReader& reader = *readers[static_cast<size_t>(i)];
      const int32_t token =
          dynamic_cast<TQZDerivedDataSetIndexTokenColumnReader&>(reader).ColumnIndex();
      for (int64_t r = -1; r <= 7; ++r) {
        const std::string read =
            describe([&] { return reader.IsNull(r); },
                     [&](std::string& v) { return reader.GetValueAsString(r, v); },
                     [&](double& v) { return reader.GetValueAsFloat(r, v); },
                     [&](int64_t& v) { return reader.GetValueAsInteger(r, v); },
                     [&](bool& v) { return reader.GetValueAsBoolean(r, v); },
                     [&](double& v) { return reader.GetValueAsDateTime(r, v); },
                     [&] { return reader.AsVariant(r); });
        const std::string cell =
            describe([&] { return e->IsValueNull(r, token); },
                     [&](std::string& v) { return e->GetValueAsString(r, token, v); },
                     [&](double& v) { return e->GetValueAsFloat(r, token, v); },
                     [&](int64_t& v) { return e->GetValueAsInteger(r, token, v); },
                     [&](bool& v) { return e->GetValueAsBoolean(r, token, v); },
                     [&](double& v) { return e->GetValueAsDateTime(r, token, v); },
                     [&] { return e->GetValueAsVariant(r, token); });
        EXPECT_EQ(read, cell) << "column " << i << " row " << r;
        if (r < 0 || r >= rows) {
          EXPECT_TRUE(read.starts_with("|null")) << "column " << i << " row " << r;
        }
      }
    }
  };
  expectEngineCells("the run the readers were made after", 7);
  // Runs with the output left open: the joined table inactive, then no table active.
  auto runAgain = [&](const std::vector<bool>& active) {
    Ref<IQZModelSocketItems> inputs = c->get_InputSockets();
    for (int32_t i = 0; i < 3; ++i) {
      TQZTuneDataSource* tuned = OpenInput(c.get(), inputs->SocketItemAt(i)->get_Name());
      if (!active[static_cast<size_t>(i)]) tuned->Close();
    }
    e->BroadcastPortState(2);
    return ErrorOf([&] { e->ExecuteEx(NewProcess().get()); });
  };
  ASSERT_EQ(runAgain({true, false, true}), testing::kNoError);
  expectEngineCells("another run", 4);
  ASSERT_EQ(runAgain({false, false, false}), "No active inputs");
  expectEngineCells("no result", 0);
}

// The engine's release of its results (as a failed run or the engine's end releases them).
struct TReleaseResults : TQZCustomUnionDataEngine {
  static void Of(TQZCustomUnionDataEngine* e) { (e->*&TReleaseResults::ReleaseResults)(); }
};

// The output's readers hold none of the engine's results: another run with the output open frees
// the result before (its counts of the inputs go), a release frees the engine's result with the
// readers still open, and the readers read the new run's cells, then nulls.
TEST_F(UnionNodes, ReadersKeepNoResultOfTheEngine) {
  for (const bool enrich : {false, true}) {
    SCOPED_TRACE(enrich ? "enrich" : "union");
    Ref<IQZModelComponent> c = enrich ? Enrich({kOrders, kOrders}) : Union({kMainAX, kJoinedBY});
    if (enrich) {
      Link(c.get(), {{0, "id"}, {1, "id"}});
    } else {
      Link(c.get(), {{0, "A"}, {1, "B"}});
    }
    ASSERT_GT(Run(c.get()).size(), 1u);
    IQZDataSource* out = testing::AsSource(OpenOutput(c.get(), 0));
    const int32_t columns = out->get_ColumnDefs()->get_Count();
    std::vector<Ref<IQZValuesReader>> readers(static_cast<size_t>(columns));
    for (int32_t i = 0; i < columns; ++i) out->GetColumnReader(i, readers[static_cast<size_t>(i)]);
    TQZCustomUnionDataEngine* e = Engine(c.get());
    // Every cell by the readers, and by the engine's reads.
    auto cells = [&](bool byReaders) {
      std::string text;
      for (int32_t i = 0; i < columns; ++i)
        for (int64_t r = 0; r < out->get_RowCount(); ++r) {
          std::string v;
          const bool has = byReaders ? readers[static_cast<size_t>(i)]->GetValueAsString(r, v)
                                     : e->GetValueAsString(r, i, v);
          text += (has ? v : "-") + "|";
        }
      return text;
    };
    const std::string first = cells(true);
    ASSERT_EQ(first, cells(false));
    Ref<IQZModelSocketItems> inputs = c->get_InputSockets();
    std::vector<TQZTuneDataSource*> tuned;
    std::vector<int32_t> held;
    for (int32_t i = 0; i < 2; ++i) {
      tuned.push_back(OpenInput(c.get(), inputs->SocketItemAt(i)->get_Name()));
      held.push_back(tuned.back()->RefCount());
    }
    e->BroadcastPortState(2);
    ASSERT_EQ(ErrorOf([&] { e->ExecuteEx(NewProcess().get()); }), testing::kNoError);
    for (size_t i = 0; i < tuned.size(); ++i) {
      EXPECT_EQ(tuned[i]->RefCount(), held[i]) << "input " << i << " after another run";
    }
    EXPECT_EQ(cells(true), first);
    EXPECT_EQ(cells(true), cells(false));
    // Readers made after that run, then the engine's release of its result.
    for (int32_t i = 0; i < columns; ++i) out->GetColumnReader(i, readers[static_cast<size_t>(i)]);
    EXPECT_EQ(cells(true), first);
    TReleaseResults::Of(e);
    std::string v;
    EXPECT_FALSE(readers[0]->GetValueAsString(0, v));
    for (size_t i = 0; i < tuned.size(); ++i) held[i] = tuned[i]->RefCount();
    readers.clear();
    for (size_t i = 0; i < tuned.size(); ++i) {
      EXPECT_EQ(tuned[i]->RefCount(), held[i]) << "input " << i << ": the readers held a result";
    }
  }
}

// Cells read on several threads through the output's readers and the engine's reads while the
// engine runs again and releases its results, again and again: each cell reads as the run's cell
// or as null, never a cell of a released result.
TEST_F(UnionNodes, CellsReadWhileTheEngineRunsAndReleases) {
  Ref<IQZModelComponent> c = Union({kMainAX, kJoinedBY, kThirdCZ});
  Link(c.get(), {{0, "A"}, {1, "B"}, {2, "C"}});
  ASSERT_EQ(Run(c.get()).size(), 8u);
  IQZDataSource* out = testing::AsSource(OpenOutput(c.get(), 0));
  const int32_t columns = out->get_ColumnDefs()->get_Count();
  const int64_t rows = out->get_RowCount();
  TQZCustomUnionDataEngine* e = Engine(c.get());
  std::vector<Ref<IQZValuesReader>> readers(static_cast<size_t>(columns));
  std::vector<std::string> want;  // column by column, row by row
  for (int32_t i = 0; i < columns; ++i) {
    out->GetColumnReader(i, readers[static_cast<size_t>(i)]);
    for (int64_t r = 0; r < rows; ++r) {
      std::string v;
      want.push_back(e->GetValueAsString(r, i, v) ? v : "-");
    }
  }
  std::atomic<bool> stop{false};
  std::atomic<int64_t> wrong{0}, reads{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      while (!stop.load(std::memory_order_relaxed))
        for (int32_t i = 0; i < columns; ++i)
          for (int64_t r = 0; r < rows; ++r) {
            std::string v;
            bool has = false;
            try {
              has = t % 2 == 0 ? readers[static_cast<size_t>(i)]->GetValueAsString(r, v)
                               : e->GetValueAsString(r, i, v);
            } catch (const std::exception&) {
              ++wrong;
            }
            if (has && v != want[static_cast<size_t>(i * rows + r)]) ++wrong;
            ++reads;
          }
    });
  for (int run = 0; run < 40; ++run) {
    if (run % 2 == 1) {
      TReleaseResults::Of(e);
      continue;
    }
    e->BroadcastPortState(2);
    EXPECT_EQ(ErrorOf([&] { e->ExecuteEx(NewProcess().get()); }), testing::kNoError) << run;
  }
  stop = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(reads.load(), 0);
}

// The output read on several threads, cell by cell and in blocks, while each input in turn
// closes and opens again, then each table linked to a port: a read gives the run's cell or the
// closed input's error, and never reaches what the close frees.
TEST_F(UnionNodes, CellsReadWhileAnInputClosesAndOpens) {
  for (const bool enrich : {false, true}) {
    SCOPED_TRACE(enrich ? "enrich" : "union");
    Ref<IQZModelComponent> c =
        enrich ? Enrich({kOrders, kOrders, kOrders}) : Union({kMainAX, kJoinedBY, kThirdCZ});
    if (enrich) {
      Link(c.get(), {{0, "id"}, {1, "id"}, {2, "id"}});
    } else {
      Link(c.get(), {{0, "A"}, {1, "B"}, {2, "C"}});
    }
    ASSERT_GT(Run(c.get()).size(), 1u);
    std::vector<TQZTuneDataSource*> inputs;
    for (int32_t i = 0; i < 3; ++i)
      inputs.push_back(OpenInput(c.get(), c->get_InputSockets()->SocketItemAt(i)->get_Name()));
    std::vector<testing::TFixedInputTable*> tables;  // linked to the ports
    for (size_t i = fTables.size() - 3; i < fTables.size(); ++i) tables.push_back(fTables[i].get());
    EXPECT_EQ(testing::ReadsWhileInputsAndTablesClose(testing::AsSource(OpenOutput(c.get(), 0)),
                                                      inputs, tables),
              TLines{});
  }
}

// The same over a row store linked to the main port, which frees its rows when it closes (and
// is filled again when it opens): no read reaches the freed rows.
TEST_F(UnionNodes, CellsReadWhileTheRowStoreOfAnInputClosesAndOpens) {
  std::vector<std::vector<Variant>> rows;
  for (int64_t r = 0; r < 64; ++r) rows.push_back({I(r % 3), S(("t" + std::to_string(r)).c_str())});
  Owned<TQZVariantCachedDataSet> store =
      testing::StoredTable({{dtInteger, "id"}, {dtString, "o"}}, rows);
  for (const bool enrich : {false, true}) {
    SCOPED_TRACE(enrich ? "enrich" : "union");
    Ref<IQZModelComponent> c = enrich ? Enrich({kOrders, kOrders}) : Union({kOrders, kOrders});
    OpenInput(c.get(), c->get_InputSockets()->SocketItemAt(0)->get_Name())->Close();
    c->get_InputSockets()->InputSocketItemAt(0)->GetInputSocket()->set_Input(
        static_cast<IQZDataSource*>(static_cast<TQZCustomDataSource*>(store.get())));
    TQZTuneDataSource* main =
        OpenInput(c.get(), c->get_InputSockets()->SocketItemAt(0)->get_Name());
    Link(c.get(), {{0, "id"}, {1, "id"}});
    ASSERT_GT(Run(c.get()).size(), 64u);
    // Cells only: a String block of the output gives views into the store's rows, valid only
    // while the store stays open.
    EXPECT_EQ(testing::ReadsWhileAnInputCloses(
                  testing::AsSource(OpenOutput(c.get(), 0)), [&] { store->Close(); },
                  [&] {
                    testing::FillStoredTable(store.get(), rows);
                    main->Close();  // read again once it opens over the store's new readers
                    main->Open();
                  },
                  300, 4, /*blocks=*/false),
              TLines{});
    // The inputs read the store as it is again once they open again.
    OpenInput(c.get(), c->get_InputSockets()->SocketItemAt(0)->get_Name())->Close();
  }
}

// An input opened again over fewer rows than the run counted (its row store filled anew): the
// output's cells and blocks of the rows it no longer has raise, and none reads past its rows.
TEST_F(UnionNodes, AnInputOpenedAgainOverFewerRowsIsNotReadPastThem) {
  Owned<TQZVariantCachedDataSet> store =
      testing::StoredTable({{dtInteger, "id"}, {dtFloat, "f"}}, testing::IdAndHalfRows(40));
  for (const bool enrich : {false, true}) {
    SCOPED_TRACE(enrich ? "enrich" : "union");
    Ref<IQZModelComponent> c = enrich ? Enrich({kOrders, kOrders}) : Union({kOrders, kOrders});
    const std::string port = c->get_InputSockets()->SocketItemAt(0)->get_Name();
    OpenInput(c.get(), port)->Close();
    c->get_InputSockets()->InputSocketItemAt(0)->GetInputSocket()->set_Input(
        static_cast<IQZDataSource*>(static_cast<TQZCustomDataSource*>(store.get())));
    OpenInput(c.get(), port);
    Link(c.get(), {{0, "id"}, {1, "id"}});
    ASSERT_GE(Run(c.get()).size(), 41u);
    IQZDataSource* out = testing::AsSource(OpenOutput(c.get(), 0));
    // The store filled anew with 10 rows, the input opened again over it.
    OpenInput(c.get(), port)->Close();
    store->Close();
    testing::FillStoredTable(store.get(), testing::IdAndHalfRows(10));
    OpenInput(c.get(), port);
    // id and f, read from the store's rows
    EXPECT_EQ(testing::ReadsPastTheRowsThatDoNotRaise(out, 2, 10, 40), TLines{});
    OpenInput(c.get(), port)->Close();
    store->Close();
    testing::FillStoredTable(store.get(), testing::IdAndHalfRows(40));
  }
}

// Enrich blocks whose guide rows lie far apart (each block's rows spread over the whole guide,
// far more than twice the block): the guide's Date/time, Boolean and Variant columns of a row
// store gathered as reals, integers and texts give the cells.
TEST_F(UnionNodes, EnrichBlocksOfGuideRowsFarApartReadAsTheCells) {
  constexpr int64_t kRows = 10007;  // a prime: key r's guide row (r * 7919) % kRows
  const testing::TKindRows kinds =
      testing::RandomKindRows(71, static_cast<size_t>(kRows), {dtDateTime, dtBoolean, dtVariant});
  testing::TKindRows guide = kinds;
  for (int64_t r = 0; r < kRows; ++r)
    guide.Rows[static_cast<size_t>((r * 7919) % kRows)][0] = Variant(r);
  std::vector<std::vector<Variant>> mainRows;
  for (int64_t r = 0; r < kRows; ++r) mainRows.push_back({Variant(r)});
  Owned<TQZVariantCachedDataSet> store = testing::StoredTable(guide.Columns, guide.Rows);
  Ref<IQZModelComponent> c = Enrich({TTable{{{dtInteger, "id"}}, mainRows}, kOrders});
  const std::string port = c->get_InputSockets()->SocketItemAt(1)->get_Name();
  OpenInput(c.get(), port)->Close();
  c->get_InputSockets()->InputSocketItemAt(1)->GetInputSocket()->set_Input(
      static_cast<IQZDataSource*>(static_cast<TQZCustomDataSource*>(store.get())));
  OpenInput(c.get(), port);
  Link(c.get(), {{0, "id"}, {1, "k"}});
  Run(c.get(), {}, nullptr, false);
  IQZDataSource* out = testing::AsSource(OpenOutput(c.get(), 0));
  ASSERT_EQ(out->get_RowCount(), kRows);
  ASSERT_EQ(out->get_ColumnDefs()->get_Count(), 4);  // id, c0, c1, c2
  constexpr size_t kBlock = 64;
  for (int32_t column = 1; column < 4; ++column) {
    SCOPED_TRACE(column);
    Ref<IQZValuesReader> asFloat, asInteger, asString;
    GetTypedColumnReader(out, column, dtFloat, nullptr, asFloat);
    GetTypedColumnReader(out, column, dtInteger, nullptr, asInteger);
    GetTypedColumnReader(out, column, dtString, nullptr, asString);
    for (int64_t start = 0; start < kRows; start += 997) {
      std::vector<double> floats(kBlock);
      std::vector<int64_t> integers(kBlock);
      std::vector<std::string_view> texts(kBlock);
      std::vector<uint8_t> nulls(kBlock);
      TQZStringBatchStore strings;
      auto cellError = [&](auto read) {
        std::string first;
        for (size_t k = 0; k < kBlock && first.empty(); ++k)
          first = ErrorOf([&] { read(start + static_cast<int64_t>(k)); });
        return first == testing::kNoError ? std::string() : first;
      };
      auto blockError = [&](auto read) {
        const std::string error = ErrorOf(read);
        return error == testing::kNoError ? std::string() : error;
      };
      // Reals.
      double f = 0;
      const std::string floatCells =
          cellError([&](int64_t r) { out->GetValueAsFloat(r, column, f); });
      ASSERT_EQ(blockError([&] { ReadFloatBatch(*asFloat, start, floats, nulls); }), floatCells)
          << "reals at " << start;
      for (size_t k = 0; floatCells.empty() && k < kBlock && start + int64_t(k) < kRows; ++k) {
        const bool has = out->GetValueAsFloat(start + static_cast<int64_t>(k), column, f);
        EXPECT_EQ(nulls[k], has ? 0 : 1) << start + static_cast<int64_t>(k);
        if (has) {
          EXPECT_EQ(std::bit_cast<uint64_t>(floats[k]), std::bit_cast<uint64_t>(f))
              << start + static_cast<int64_t>(k);
        }
      }
      // Integers.
      int64_t i = 0;
      const std::string integerCells =
          cellError([&](int64_t r) { out->GetValueAsInteger(r, column, i); });
      ASSERT_EQ(blockError([&] { ReadIntegerBatch(*asInteger, start, integers, nulls); }),
                integerCells)
          << "integers at " << start;
      for (size_t k = 0; integerCells.empty() && k < kBlock && start + int64_t(k) < kRows; ++k) {
        const bool has = out->GetValueAsInteger(start + static_cast<int64_t>(k), column, i);
        EXPECT_EQ(nulls[k], has ? 0 : 1) << start + static_cast<int64_t>(k);
        if (has) {
          EXPECT_EQ(integers[k], i) << start + static_cast<int64_t>(k);
        }
      }
      // Texts.
      std::string s;
      const std::string textCells =
          cellError([&](int64_t r) { out->GetValueAsString(r, column, s); });
      ASSERT_EQ(blockError([&] { ReadStringBatch(*asString, start, texts, strings, nulls); }),
                textCells)
          << "texts at " << start;
      for (size_t k = 0; textCells.empty() && k < kBlock && start + int64_t(k) < kRows; ++k) {
        const bool has = out->GetValueAsString(start + static_cast<int64_t>(k), column, s);
        EXPECT_EQ(nulls[k], has ? 0 : 1) << start + static_cast<int64_t>(k);
        if (has) {
          EXPECT_EQ(texts[k], s) << start + static_cast<int64_t>(k);
        }
      }
    }
  }
}

// The row lookup of many inputs (a binary search) against a plain scan, inactive inputs (equal
// ends) among them.
TEST_F(UnionNodes, InputOfRowMatchesAScan) {
  std::mt19937_64 random(3);
  for (int round = 0; round < 200; ++round) {
    const size_t n = 1 + random() % 20;
    std::vector<int64_t> ends;
    int64_t total = 0;
    for (size_t i = 0; i < n; ++i) {
      total += random() % 3 == 0 ? 0 : static_cast<int64_t>(random() % 5);
      ends.push_back(total - 1);
    }
    for (int64_t r = -1; r <= total; ++r) {
      int32_t want = -1;
      for (size_t i = 0; i < n && want < 0; ++i)
        if (ends[i] >= r && r >= 0 && r < total) want = static_cast<int32_t>(i);
      ASSERT_EQ(TQZUnionDataEngine::InputOfRow(ends, r), want) << round << " " << r;
    }
  }
}

// Eleven inputs read the cells that the plain concatenation holds.
TEST_F(UnionNodes, ElevenInputsReadTheirOwnCells) {
  std::vector<TTable> tables;
  TLines want = {"K|V"};
  for (int i = 0; i < 11; ++i) {
    TTable t{{{dtInteger, "K"}, {dtString, "V"}}, {}};
    for (int r = 0; r < (i * 7) % 4; ++r) {
      t.Rows.push_back({I(i * 100 + r), S(("v" + std::to_string(i)).c_str())});
      want.push_back(std::to_string(i * 100 + r) + "|v" + std::to_string(i));
    }
    tables.push_back(t);
  }
  Ref<IQZModelComponent> c = Union(tables);
  for (int i = 1; i < 11; ++i) {
    Link(c.get(), {{0, "K"}, {i, "K"}});
    Link(c.get(), {{0, "V"}, {i, "V"}});
  }
  EXPECT_EQ(Run(c.get()), want);
}

// Block reads of the output (each input's rows one batch of its column) give the cell reads
// of every type: inputs with their own column positions, a float column fed by integer ones,
// texts read as numbers, nulls, an empty and an inactive input, unlinked columns, and blocks
// that start before the first row, cross inputs and reach past the last row.
TEST_F(UnionNodes, OutputBlocksReadAsItsCells) {
  const TTable main = {{{dtFloat, "A"}, {dtString, "X"}, {dtInteger, "P"}},
                       {{F(0.5), S("x0"), I(1)},
                        {N, S("12"), I(2)},
                        {F(-2.0), N, N},
                        {F(3.25), S("x3"), I(4)},
                        {F(4.0), S("-7"), I(5)}}};
  const TTable second = {{{dtString, "Y"}, {dtInteger, "B"}},
                         {{S("y0"), I(10)}, {N, N}, {S("3.5"), I(12)}}};
  const TTable empty = {{{dtInteger, "C"}}, {}};
  const TTable inactive = {{{dtInteger, "D"}}, {{I(40)}, {I(41)}}};
  const TTable fifth = {
      {{dtFloat, "K"}, {dtInteger, "E"}, {dtString, "W"}},
      {{F(1.5), I(50), S("w0")}, {N, I(51), S("8")}, {F(2.5), N, N}, {F(-0.0), I(53), S("w3")}}};
  Ref<IQZModelComponent> c = Union({main, second, empty, inactive, fifth});
  Link(c.get(), {{0, "A"}, {1, "B"}, {2, "C"}, {3, "D"}, {4, "E"}});
  Link(c.get(), {{0, "X"}, {4, "W"}});
  ASSERT_EQ(Run(c.get(), {true, true, true, false, true}).size(), 13u);  // the header, 12 rows
  IQZDataSource* out = testing::AsSource(OpenOutput(c.get(), 0));
  ASSERT_EQ(out->get_ColumnDefs()->get_Count(), 5);  // A, X, then the unlinked P, Y and K
  testing::ExpectBlocksReadAsCells(out);
}

// The union and Enrich outputs over a row store read its Float edges (NaN, the infinities,
// 1e30, the 64-bit edges) and its texts as another type in blocks as in cells.
TEST_F(UnionNodes, OutputBlocksOverTheRowStoreReadAsTheCells) {
  const double floats[] = {std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           1e30,
                           9.2233720368547758e18,
                           -9.2233720368547758e18,
                           -0.0,
                           2.5};
  const char* texts[] = {"1.5", "", "abc", "1e30", "9223372036854775808", "12"};
  std::vector<std::vector<Variant>> rows;
  for (size_t r = 0; r < std::size(floats); ++r)
    rows.push_back(
        {I(static_cast<int64_t>(r % 3)), F(floats[r]), r < std::size(texts) ? S(texts[r]) : N});
  Owned<TQZVariantCachedDataSet> store =
      testing::StoredTable({{dtInteger, "k"}, {dtFloat, "f"}, {dtString, "s"}}, rows);
  const TTable other = {{{dtInteger, "k"}, {dtString, "t"}},
                        {{I(0), S("7")}, {I(1), N}, {I(2), S("x")}}};
  for (const bool enrich : {false, true}) {
    SCOPED_TRACE(enrich ? "enrich" : "union");
    Ref<IQZModelComponent> c = enrich ? Enrich({other, other}) : Union({other, other});
    // The main input becomes the row store.
    OpenInput(c.get(), c->get_InputSockets()->SocketItemAt(0)->get_Name())->Close();
    c->get_InputSockets()->InputSocketItemAt(0)->GetInputSocket()->set_Input(
        static_cast<IQZDataSource*>(static_cast<TQZCustomDataSource*>(store.get())));
    OpenInput(c.get(), c->get_InputSockets()->SocketItemAt(0)->get_Name());
    Link(c.get(), {{0, "k"}, {1, "k"}});
    ASSERT_GT(Run(c.get()).size(), std::size(floats));
    testing::ExpectBlocksReadAsCells(testing::AsSource(OpenOutput(c.get(), 0)));
  }
}

// The union and Enrich outputs over random tables of every data type (a row store, whose texts
// parse strictly, or a table of Variants, beside a table of other types) read in blocks
// give what their cells give: Date/time, Boolean and Variant inputs read as another type (their
// blocks converted in one pass) with NaN, the infinities, dates beyond the calendar, Variants of
// every kind and texts that are no number, failing where a cell does.
TEST_F(UnionNodes, OutputBlocksOfEveryInputTypeReadAsTheCells) {
  const auto [kinds, numbers] = testing::RandomKindTables();
  Owned<TQZVariantCachedDataSet> store = testing::StoredTable(kinds.Columns, kinds.Rows);
  const TTable kindsTable{kinds.Columns, kinds.Rows};
  const TTable numbersTable{numbers.Columns, numbers.Rows};
  for (const bool enrich : {false, true})
    for (const bool stored : {true, false})
      for (const bool kindsMain : {true, false}) {
        SCOPED_TRACE(::testing::Message()
                     << (enrich ? "enrich" : "union") << ", " << (stored ? "row store" : "Variants")
                     << (kindsMain ? ", main" : ", joined"));
        const std::vector<TTable> tables = kindsMain
                                               ? std::vector<TTable>{kindsTable, numbersTable}
                                               : std::vector<TTable>{numbersTable, kindsTable};
        Ref<IQZModelComponent> c = enrich ? Enrich(tables) : Union(tables);
        if (stored) {  // the kinds' input becomes the row store
          const int32_t at = kindsMain ? 0 : 1;
          const std::string port = c->get_InputSockets()->SocketItemAt(at)->get_Name();
          OpenInput(c.get(), port)->Close();
          c->get_InputSockets()->InputSocketItemAt(at)->GetInputSocket()->set_Input(
              static_cast<IQZDataSource*>(static_cast<TQZCustomDataSource*>(store.get())));
          OpenInput(c.get(), port);
        }
        // k and c0 .. c3 linked across the tables (c4 and c5 each an output column of its own);
        // Enrich keys on k alone.
        Link(c.get(), {{0, "k"}, {1, "k"}});
        for (const char* name : {"c0", "c1", "c2", "c3"})
          if (!enrich) Link(c.get(), {{0, name}, {1, name}});
        ASSERT_GT(Run(c.get()).size(), 1u);
        testing::ExpectBlocksReadAsCells(testing::AsSource(OpenOutput(c.get(), 0)));
      }
}

TEST_F(UnionNodes, LinksStayOnTheirTablesWhenAPortGoes) {
  const TTable second = {{{dtString, "B"}}, {{S("b20")}}};
  const TTable third = {{{dtInteger, "C"}}, {{I(30)}}};
  const TTable fourth = {{{dtInteger, "D"}}, {{I(40)}}};
  Ref<IQZModelComponent> c = Union({kMainAX, second, third, fourth});
  Link(c.get(), {{0, "A"}, {2, "C"}, {3, "D"}});
  Link(c.get(), {{0, "X"}, {1, "B"}});
  EXPECT_EQ(LinkNames(c.get()), (std::vector<std::string>{"A||C|D", "X|B||"}));
  ASSERT_EQ(Run(c.get()), (TLines{"A|X", "1|x0", "2|x1", "-|b20", "30|-", "40|-"}));
  EXPECT_EQ(LinkNames(c.get()), (std::vector<std::string>{"A||C|D", "X|B||"}));
  fAccess->DeleteSocket(c->get_InputSockets()->InputSocketItemAt(2).get());
  // The fourth table is now the third, its link position with it; the removed table's position
  // went; the ports are named by their places again.
  EXPECT_EQ(Engine(c.get())->Links()->TableCount(), 3);
  EXPECT_EQ(Engine(c.get())->InputDataSourceCount(), 3);
  EXPECT_EQ(PortNames(c.get()),
            (std::vector<std::string>{"MainDataSource|Main table", "JoinedDataSource|Joined table",
                                      "JoinedDataSource_2|Joined table 2",
                                      "ControlVariables|Control variables"}));
  EXPECT_EQ(Run(c.get()), (TLines{"A|X", "1|x0", "2|x1", "-|b20", "40|-"}));
  EXPECT_EQ(LinkNames(c.get()), (std::vector<std::string>{"A||D", "X|B|"}));
}

// A joined port added and moved between two others: each link keeps its columns on their
// tables, the new table's place empty.
TEST_F(UnionNodes, LinksStayOnTheirTablesWhenAPortComesBetween) {
  const TTable third = {{{dtInteger, "C"}}, {{I(30)}}};
  Ref<IQZModelComponent> c = Union({kMainAX, kJoinedBY, third});
  Link(c.get(), {{0, "A"}, {1, "B"}, {2, "C"}});
  Link(c.get(), {{0, "X"}, {1, "Y"}});
  ASSERT_EQ(LinkNames(c.get()), (std::vector<std::string>{"A|B|C", "X|Y|"}));
  AddJoined(c.get());
  Ref<IQZModelInputSocketItems> inputs = c->get_InputSockets();
  TQZObject* list = nullptr;
  ASSERT_TRUE(TryGetInterfaceObject(inputs.get(), list));
  // MainDataSource, JoinedDataSource, the new port, the third table, ControlVariables
  static_cast<TQZModelInputSocketItems*>(list)->InputItemAt(3)->SetIndex(2);
  Engine(c.get())->SyncInputPorts(inputs.get());
  LinkAt(c.get(), 2, {{{dtInteger, "N"}}, {{I(50)}}});
  EXPECT_EQ(Engine(c.get())->Links()->TableCount(), 4);
  EXPECT_EQ(LinkNames(c.get()), (std::vector<std::string>{"A|B||C", "X|Y||"}));
  EXPECT_EQ(Run(c.get()), (TLines{"A|X|N", "1|x0|-", "2|x1|-", "7|y0|-", "8|y1|-", "9|y2|-",
                                  "-|-|50", "30|-|-"}));
}

// The inputs' column settings: a linked column is used, every other one unspecified, also for
// settings the column-vendor coupler's plug regenerates.
TEST_F(UnionNodes, LinkedColumnsAreUsed) {
  const TTable third = {{{dtInteger, "C"}, {dtString, "Z"}}, {{I(30), S("z")}}};
  Ref<IQZModelComponent> c = Union({kMainAX, kJoinedBY, third});
  Link(c.get(), {{0, "A"}, {2, "C"}});
  TQZCustomUnionDataEngine* e = Engine(c.get());
  Ref<IQZTuneColumnDefsVendorCouplerPlug> plug;
  ASSERT_TRUE(Supports(
      static_cast<IQZModelComponentEngine*>(Ref<IQZModelComponentEngine>(c->get_Engine()).get()),
      plug));
  Ref<IQZTuneColumnDefsVendor> vendor = plug->get_Output().As<IQZTuneColumnDefsVendor>();
  ASSERT_TRUE(vendor);
  struct TCase {
    int32_t Input;
    const char* Name;
    TQZUsageType Usage;
  };
  for (const TCase& k :
       {TCase{0, "A", utActive}, TCase{0, "X", utUnspecified}, TCase{1, "B", utUnspecified},
        TCase{1, "Y", utUnspecified}, TCase{2, "C", utActive}, TCase{2, "Z", utUnspecified}}) {
    Ref<IQZTuneColumnDef> def =
        e->ColumnDefs(k.Input)->FindColumnDef(k.Name).As<IQZTuneColumnDef>();
    EXPECT_EQ(e->ColumnUsageOf(def.get()), k.Usage) << k.Input << " " << k.Name;
    TQZUsageType u = utUnspecified;
    vendor->AdjustUsageType(def.get(), u);
    EXPECT_EQ(u, k.Usage) << k.Input << " " << k.Name;
  }
  e->Links()->Clear();
  EXPECT_EQ(e->ColumnUsageOf(e->ColumnDefs(2)->FindColumnDef("C").As<IQZTuneColumnDef>().get()),
            utUnspecified);
}

// An output column takes its defining column's default usage: a linked one the first table's
// (the joined B's is another), an unlinked one its own.
TEST_F(UnionNodes, OutputColumnsTakeTheirSourcesUsage) {
  const TTable main = {{{dtInteger, "A"}, {dtString, "X"}}, {{I(1), S("x")}}, {utKey, utGroup}};
  const TTable joined = {
      {{dtInteger, "B"}, {dtString, "Y"}}, {{I(1), S("y")}}, {utPredicted, utValue}};
  for (const bool enrich : {false, true}) {
    Ref<IQZModelComponent> c = enrich ? Enrich({main, joined}) : Union({main, joined});
    Link(c.get(), {{0, "A"}, {1, "B"}});
    Run(c.get(), {}, nullptr, false);
    Ref<IQZColumnInfos> columns = testing::AsSource(OpenOutput(c.get(), 0))->get_ColumnDefs();
    std::vector<std::pair<std::string, TQZUsageType>> got;
    for (int32_t i = 0; i < columns->get_Count(); ++i)
      got.emplace_back(columns->ColumnInfoAt(i)->get_Name(),
                       columns->ColumnInfoAt(i)->get_DefaultUsageType());
    EXPECT_EQ(got, (std::vector<std::pair<std::string, TQZUsageType>>{
                       {"A", utKey}, {"X", utGroup}, {"Y", utValue}}))
        << (enrich ? "enrich" : "union");
  }
}

TEST_F(UnionNodes, NamePrefixMustBeAnIdentifier) {
  Ref<IQZModelComponent> c = Union({kMainAX, kJoinedBY});
  for (const char* bad : {"1x", "", "a-b"})
    EXPECT_EQ(ErrorOf([&] { Engine(c.get())->SetNamePrefix(bad); }),
              std::string("\"") + bad + "\" name prefix is not a valid identifier");
  EXPECT_EQ(ErrorOf([&] { Engine(c.get())->SetNamePrefix("_U2"); }), testing::kNoError);
}

TEST_F(UnionNodes, StoredFormComesBack) {
  for (bool enrich : {false, true}) {
    SCOPED_TRACE(enrich);
    auto make = [&] { return enrich ? Enrich({kMainAX, kJoinedBY}) : Union({kMainAX, kJoinedBY}); };
    Ref<IQZModelComponent> c = make();
    Link(c.get(), {{0, "A"}, {1, "B"}});
    TQZCustomUnionDataEngine* e = Engine(c.get());
    e->SetUsePrefixes(true);
    e->SetNamePrefix("J_");
    e->SetDisplayNamePrefix("J: ");
    const std::string xml = testing::SaveObjectXml("Engine", static_cast<IQZConfigPersistEx*>(e));
    EXPECT_NE(xml.find("Links"), std::string::npos) << xml;
    Ref<IQZModelComponent> d = make();
    testing::LoadObjectXml("Engine", static_cast<IQZConfigPersistEx*>(Engine(d.get())), xml);
    EXPECT_TRUE(Engine(d.get())->GetUsePrefixes());
    EXPECT_EQ(Engine(d.get())->GetNamePrefix(), "J_");
    EXPECT_EQ(Engine(d.get())->GetDisplayNamePrefix(), "J: ");
    ASSERT_EQ(Engine(d.get())->Links()->GetCount(), 1);
    EXPECT_EQ(Run(d.get()), Run(c.get()));
    // A stored name prefix that is no identifier fails the load with the setter's text.
    ASSERT_NO_FATAL_FAILURE(testing::ExpectAStoredBadPrefixRefused(
        xml, static_cast<IQZConfigPersistEx*>(Engine(d.get()))));
    ASSERT_NO_FATAL_FAILURE(testing::ExpectAnAbsentDisplayPrefixRead(
        xml, static_cast<IQZConfigPersistEx*>(Engine(d.get())),
        [&] { return Engine(d.get())->GetDisplayNamePrefix(); }, enrich ? "Enrich" : "Union"));
    // No links: no "Links" element, and loading that clears the links.
    Engine(d.get())->Links()->Clear();
    const std::string bare =
        testing::SaveObjectXml("Engine", static_cast<IQZConfigPersistEx*>(Engine(d.get())));
    EXPECT_EQ(bare.find("Links"), std::string::npos) << bare;
    testing::LoadObjectXml("Engine", static_cast<IQZConfigPersistEx*>(Engine(c.get())), bare);
    EXPECT_EQ(Engine(c.get())->Links()->GetCount(), 0);
  }
}

// ---------------------------------------------------------------------------------------
// The enrichment

TEST_F(UnionNodes, EnrichCombinesTheMatchesOfEveryGuide) {
  const TTable first = {{{dtInteger, "id"}, {dtString, "a"}},
                        {{I(1), S("a0")}, {I(2), S("a1")}, {I(1), S("a2")}}};
  const TTable second = {{{dtInteger, "id"}, {dtString, "b"}},
                         {{I(1), S("b0")}, {I(1), S("b1")}, {I(3), S("b2")}, {I(1), S("b3")}}};
  const TTable untouched = {{{dtString, "u"}}, {{S("u0")}, {S("u1")}}};
  Ref<IQZModelComponent> c = Enrich({kOrders, first, second, untouched});
  Link(c.get(), {{0, "id"}, {1, "id"}, {2, "id"}});
  EXPECT_EQ(Run(c.get()), (TLines{"id|o|a|b|u",
                                  // 2 matches in the first guide x 3 in the second
                                  "1|o0|a0|b0|-", "1|o0|a0|b1|-", "1|o0|a0|b3|-", "1|o0|a2|b0|-",
                                  "1|o0|a2|b1|-", "1|o0|a2|b3|-",
                                  // one match in the first, none in the second
                                  "2|o1|a1|-|-",
                                  // none in the first, one in the second
                                  "3|o2|-|b2|-"}));
}

// Block reads of the enrichment's output (each block's source rows gathered from one batch of
// the input's column) give the cell reads of every type: main rows repeated for each
// combination, guide rows in any order, no match and null keys, texts read as numbers that
// fail where a cell of the block fails and not where only a guide row the block does not show
// does (rows 1 and 3 of the guides), a table without keys, blocks past either end.
TEST_F(UnionNodes, EnrichOutputBlocksReadAsItsCells) {
  const TTable main = {{{dtInteger, "k"}, {dtFloat, "A"}, {dtString, "X"}, {dtInteger, "P"}},
                       {{I(1), F(0.5), S("x0"), I(1)},
                        {I(2), N, S("12"), I(2)},
                        {N, F(-2.0), N, N},
                        {I(1), F(3.25), S("x3"), I(4)},
                        {I(5), F(-0.0), S("-7"), I(5)}}};
  const TTable first = {{{dtInteger, "k"}, {dtString, "G"}, {dtFloat, "H"}},
                        {{I(1), S("4"), F(1.5)},
                         {I(7), S("zz"), N},
                         {I(1), S("8"), F(2.5)},
                         {N, N, F(-0.0)},
                         {I(2), S("g4"), N}}};
  const TTable second = {{{dtString, "S"}, {dtString, "W"}, {dtInteger, "E"}},
                         {{S("12"), S("w0"), I(50)},
                          {S("x0"), S("nine"), N},
                          {S("12"), S("3.5"), I(52)},
                          {S("q"), S("bad"), I(53)},
                          {S("x0"), N, I(54)}}};
  const TTable untouched = {{{dtInteger, "U"}}, {{I(60)}, {I(61)}}};
  Ref<IQZModelComponent> c = Enrich({main, first, second, untouched});
  Link(c.get(), {{0, "k"}, {1, "k"}});
  Link(c.get(), {{0, "X"}, {2, "S"}});
  EXPECT_EQ(Run(c.get()),
            (TLines{"k|X|A|P|G|H|W|E|U", "1|x0|0.5|1|4|1.5|nine|-|-", "1|x0|0.5|1|4|1.5|-|54|-",
                    "1|x0|0.5|1|8|2.5|nine|-|-", "1|x0|0.5|1|8|2.5|-|54|-", "2|12|-|2|g4|-|w0|50|-",
                    "2|12|-|2|g4|-|3.5|52|-", "-|-|-2|-|-|0|-|-|-", "1|x3|3.25|4|4|1.5|-|-|-",
                    "1|x3|3.25|4|8|2.5|-|-|-", "5|-7|0|5|-|-|-|-|-"}));
  testing::ExpectBlocksReadAsCells(testing::AsSource(OpenOutput(c.get(), 0)));
  // Guides that match each main row at most once: one output row a main row, read as it is.
  const TTable firstOnce = {
      {{dtInteger, "k"}, {dtString, "G"}, {dtFloat, "H"}},
      {{I(1), S("4"), F(1.5)}, {I(7), S("zz"), N}, {N, N, F(-0.0)}, {I(2), S("g4"), N}}};
  const TTable secondOnce = {{{dtString, "S"}, {dtString, "W"}, {dtInteger, "E"}},
                             {{S("12"), S("w0"), I(50)}, {S("x0"), S("nine"), N}}};
  Ref<IQZModelComponent> once = Enrich({main, firstOnce, secondOnce, untouched});
  Link(once.get(), {{0, "k"}, {1, "k"}});
  Link(once.get(), {{0, "X"}, {2, "S"}});
  EXPECT_EQ(Run(once.get()),
            (TLines{"k|X|A|P|G|H|W|E|U", "1|x0|0.5|1|4|1.5|nine|-|-", "2|12|-|2|g4|-|w0|50|-",
                    "-|-|-2|-|-|0|-|-|-", "1|x3|3.25|4|4|1.5|-|-|-", "5|-7|0|5|-|-|-|-|-"}));
  testing::ExpectBlocksReadAsCells(testing::AsSource(OpenOutput(once.get(), 0)));
}

TEST_F(UnionNodes, EnrichKeyRules) {
  struct TCase {
    const char* What;
    TTable Main, Guide;
    TLines Lines;
  };
  const TCase cases[] = {
      {"nulls match nulls",
       {{{dtInteger, "k"}}, {{N}, {I(1)}}},
       {{{dtInteger, "k"}, {dtString, "g"}}, {{I(1), S("g0")}, {N, S("g1")}}},
       {"k|g", "-|g1", "1|g0"}},
      {"strings by their bytes",
       {{{dtString, "k"}}, {{S("ab")}, {S("AB")}}},
       {{{dtString, "k"}, {dtString, "g"}}, {{S("AB"), S("g0")}}},
       {"k|g", "ab|-", "AB|g0"}},
      {"-0.0 is 0.0, NaN is NaN",
       {{{dtFloat, "k"}}, {{F(-0.0)}, {F(std::numeric_limits<double>::quiet_NaN())}, {F(1.5)}}},
       {{{dtFloat, "k"}, {dtString, "g"}},
        {{F(0.0), S("g0")}, {F(-std::numeric_limits<double>::quiet_NaN()), S("g1")}}},
       {"k|g", "0|g0", "NAN|g1", "1.5|-"}},
      {"a Float main key against an Integer guide",
       {{{dtFloat, "k"}}, {{F(1.0)}, {F(2.5)}}},
       {{{dtInteger, "k"}, {dtString, "g"}}, {{I(1), S("g0")}, {I(2), S("g1")}}},
       {"k|g", "1|g0", "2.5|-"}},
      // Each main row matched at most once, by a guide whose other key repeats: the row of the
      // main rows' group, not the group's number or its place in the guide's order.
      {"the one row of a group among repeated keys",
       {{{dtInteger, "k"}}, {{I(5)}, {I(5)}, {I(9)}}},
       {{{dtInteger, "k"}, {dtString, "g"}}, {{I(7), S("g0")}, {I(5), S("g1")}, {I(7), S("g2")}}},
       {"k|g", "5|g1", "5|g1", "9|-"}},
      {"the one row of the last group",
       {{{dtInteger, "k"}}, {{I(5)}, {I(9)}, {I(5)}}},
       {{{dtInteger, "k"}, {dtString, "g"}}, {{I(7), S("g0")}, {I(7), S("g1")}, {I(5), S("g2")}}},
       {"k|g", "5|g2", "9|-", "5|g2"}},
      {"a guide of more groups than main rows",
       {{{dtInteger, "k"}}, {{I(3)}}},
       {{{dtInteger, "k"}, {dtString, "g"}}, {{I(1), S("g0")}, {I(2), S("g1")}, {I(3), S("g2")}}},
       {"k|g", "3|g2"}},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.What);
    Ref<IQZModelComponent> c = Enrich({k.Main, k.Guide});
    Link(c.get(), {{0, "k"}, {1, "k"}});
    TLines got = Run(c.get());
    // The text of NaN is the reader's; compare its case-insensitively.
    for (std::string& line : got)
      for (char& ch : line) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    TLines want = k.Lines;
    for (std::string& line : want)
      for (char& ch : line) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(got, want);
  }
}

TEST_F(UnionNodes, EnrichRefusesALinkWithoutAMainColumn) {
  Ref<IQZModelComponent> c = Enrich({kOrders, kOrders, kOrders});
  Link(c.get(), {{0, "id"}, {1, "id"}, {2, "id"}});
  Engine(c.get())->Links()->MultiLinkItemAt(0)->DeleteLink(0);
  EXPECT_EQ(ErrorOf([&] { Engine(c.get())->Verify(); }),
            "Link must contain a field from the main table");
  EXPECT_EQ(ErrorOf([&] { Run(c.get()); }), "Link must contain a field from the main table");
}

TEST_F(UnionNodes, EnrichIndexesEachGuideUnderItsOwnProgress) {
  Ref<IQZModelComponent> c = Enrich({kOrders, kOrders, kOrders});
  Link(c.get(), {{0, "id"}, {1, "id"}, {2, "id"}});
  Ref<IQZProgressTrackerProcess> run = NewProcess();
  Run(c.get(), {}, run.get());
  std::vector<std::string> captions;
  std::function<void(IQZProgressTrackerProcess*)> walk = [&](IQZProgressTrackerProcess* p) {
    std::vector<Ref<IQZProgressTrackerProcess>> children;
    p->GetChildProcesses(children);
    for (auto& child : children) {
      captions.push_back(child->get_Caption());
      walk(child.get());
    }
  };
  walk(run.get());
  EXPECT_EQ(captions,
            (std::vector<std::string>{"Joined table 0 indexing", "Joined table 1 indexing",
                                      "Build result data set"}));
}

// Both guides' indexing tasks failing (a read of each raises) fail the run with their
// aggregate error.
TEST_F(UnionNodes, EnrichBothIndexingTasksFailingFailTheRun) {
  Ref<IQZModelComponent> c =
      Enrich({kOrders, kOrders, kOrders}, {nullptr, FailingTable(kOrders), FailingTable(kOrders)});
  Link(c.get(), {{0, "id"}, {1, "id"}, {2, "id"}});
  EXPECT_EQ(ErrorOf([&] { Run(c.get()); }), "One or several subtasks failed");
}

// A run whose progress is cancelled keeps no rows; the next run gives them.
TEST_F(UnionNodes, EnrichACancelledRunKeepsNoRows) {
  Ref<IQZModelComponent> c = Enrich({kOrders, kOrders});
  Link(c.get(), {{0, "id"}, {1, "id"}});
  Ref<IQZProgressTrackerProcess> process = NewProcess();
  process->StartProcess(100);
  process.As<IQZProgressTrackerProcessControl>()->Cancel();
  EXPECT_EQ(ErrorOf([&] { Run(c.get(), {}, process.get()); }), testing::kNoError);
  EXPECT_EQ(testing::AsSource(OpenOutput(c.get(), 0))->get_RowCount(), 0);
  EXPECT_EQ(Run(c.get()), (TLines{"id|o|o_1", "1|o0|o0", "2|o1|o1", "3|o2|o2"}));
}

// A main row whose combinations pass int64 (2 matches in each of 63 guides) is refused with the
// row count error, before any map is made.
TEST_F(UnionNodes, EnrichCombinationsBeyondInt64AreRefused) {
  const TTable guide = {{{dtInteger, "k"}}, {{I(1)}, {I(1)}}};
  std::vector<TTable> tables(64, guide);
  tables[0] = {{{dtInteger, "k"}}, {{I(1)}}};
  Ref<IQZModelComponent> c = Enrich(tables);
  std::vector<std::pair<int32_t, const char*>> link;
  for (int32_t t = 0; t < 64; ++t) link.emplace_back(t, "k");
  Link(c.get(), link);
  EXPECT_EQ(ErrorOf([&] { Run(c.get()); }),
            "Row count of the result data set exceeded maximum value 9223372036854775807");
}

// Main rows beyond one chunk of the run (its lookups and its maps made in chunks on the process
// pool): every main row's combinations in order, against the plain nested loops, a guide keyed by
// an Integer column (found by value) and one by a text (found by its bytes), nulls among them.
TEST_F(UnionNodes, EnrichOfManyMainRowsGivesThePlainNestedLoops) {
  constexpr int kRows = 150000;
  TTable main{{{dtInteger, "i"}, {dtString, "s"}}, {}};
  for (int r = 0; r < kRows; ++r)
    main.Rows.push_back({r % 11 == 0 ? N : I(r % 5), S(("k" + std::to_string(r % 3)).c_str())});
  const TTable byInteger = {{{dtInteger, "i"}, {dtString, "p"}},
                            {{I(1), S("p0")}, {I(3), S("p1")}, {N, S("p2")}, {I(1), S("p3")}}};
  const TTable byText = {{{dtString, "s"}, {dtString, "q"}},
                         {{S("k2"), S("q0")}, {S("k0"), S("q1")}, {S("k2"), S("q2")}}};
  Ref<IQZModelComponent> c = Enrich({main, byInteger, byText});
  Link(c.get(), {{0, "i"}, {1, "i"}});
  Link(c.get(), {{0, "s"}, {2, "s"}});
  Run(c.get(), {}, nullptr, false);
  const std::vector<std::vector<int64_t>> matchesP = {{}, {0, 3}, {}, {1}, {}};  // by i % 5
  const std::vector<std::vector<int64_t>> matchesQ = {{1}, {}, {0, 2}};          // by r % 3
  std::vector<std::array<int64_t, 3>> want;
  for (int64_t r = 0; r < kRows; ++r) {
    std::vector<int64_t> p = r % 11 == 0 ? std::vector<int64_t>{2} : matchesP[r % 5];
    std::vector<int64_t> q = matchesQ[r % 3];
    if (p.empty()) p.push_back(-1);
    if (q.empty()) q.push_back(-1);
    for (int64_t a : p)
      for (int64_t b : q) want.push_back({r, a, b});
  }
  IQZDataSource* out = testing::AsSource(OpenOutput(c.get(), 0));
  ASSERT_EQ(out->get_RowCount(), static_cast<int64_t>(want.size()));
  TQZEnrichDataEngine* e = EngineOf<TQZEnrichDataEngine>(c.get());
  const int32_t pColumn = testing::ColumnIndex(out, "p");
  const int32_t qColumn = testing::ColumnIndex(out, "q");
  const int32_t iColumn = testing::ColumnIndex(out, "i");
  std::vector<std::array<int64_t, 3>> got;
  got.reserve(want.size());
  std::string text;
  for (int64_t r = 0; r < out->get_RowCount(); ++r) {
    auto rowOf = [&](int32_t column, const char* prefix) -> int64_t {
      text.clear();
      if (!e->GetValueAsString(r, column, text)) return -1;
      EXPECT_EQ(text[0], prefix[0]);
      return std::stoll(text.substr(1));
    };
    int64_t key = -1;
    const bool hasKey = e->GetValueAsInteger(r, iColumn, key);
    got.push_back({hasKey ? key : -1, rowOf(pColumn, "p"), rowOf(qColumn, "q")});
  }
  // The main row behind each output row, by its key: the plain ways' keys.
  for (auto& w : want) w[0] = w[0] % 11 == 0 ? -1 : w[0] % 5;
  EXPECT_EQ(got, want);
}

// The plain way: for each main row, nested loops over every guide's rows in order, matching
// key tuples (nulls equal, -0.0 = 0.0, NaN = NaN).
using TKey = std::vector<std::optional<std::variant<int64_t, double, std::string>>>;
bool SameKey(const TKey& a, const TKey& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (!a[i] || !b[i]) {
      if (a[i].has_value() != b[i].has_value()) return false;
      continue;
    }
    if (std::holds_alternative<double>(*a[i])) {
      const double x = std::get<double>(*a[i]), y = std::get<double>(*b[i]);
      if (std::isnan(x) || std::isnan(y)) {
        if (std::isnan(x) != std::isnan(y)) return false;
        continue;
      }
      if (x != y) return false;
      continue;
    }
    if (*a[i] != *b[i]) return false;
  }
  return true;
}

TEST_F(UnionNodes, RandomEnrichmentsGiveThePlainNestedLoops) {
  std::mt19937_64 random(11);
  const double specials[] = {0.0, -0.0, std::numeric_limits<double>::quiet_NaN(), 1.0, 2.5};
  const char* strings[] = {"a", "A", "ab", ""};
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    auto make = [&](size_t rows, const std::string& tag, std::vector<TKey>& keys) {
      TTable t{{{dtInteger, "i"}, {dtFloat, "f"}, {dtString, "s"}, {dtString, tag}}, {}};
      for (size_t r = 0; r < rows; ++r) {
        TKey key;
        std::vector<Variant> cells;
        if (random() % 6 == 0) {
          cells.push_back(N);
          key.emplace_back();
        } else {
          const int64_t v = static_cast<int64_t>(random() % 3);
          cells.push_back(I(v));
          key.emplace_back(v);
        }
        if (random() % 7 == 0) {
          cells.push_back(N);
          key.emplace_back();
        } else {
          const double v = specials[random() % 5];
          cells.push_back(F(v));
          key.emplace_back(v);
        }
        const char* s = strings[random() % 4];
        cells.push_back(S(s));
        key.emplace_back(std::string(s));
        cells.push_back(Variant(tag + std::to_string(r)));
        t.Rows.push_back(std::move(cells));
        keys.push_back(std::move(key));
      }
      return t;
    };
    // The guides: one keyed by (i), one by (f, s), one by (i, f, s).
    std::vector<TKey> mainKeys, g1, g2, g3;
    const TTable main = make(random() % 12, "m", mainKeys);
    TTable t1 = make(random() % 10, "p", g1);
    TTable t2 = make(random() % 10, "q", g2);
    TTable t3 = make(random() % 10, "r", g3);
    // Which parts of a key each guide compares.
    const std::vector<std::vector<size_t>> parts = {{0}, {1, 2}, {0, 1, 2}};
    auto part = [](const TKey& k, const std::vector<size_t>& which) {
      TKey out;
      for (size_t w : which) out.push_back(k[w]);
      return out;
    };
    // Every third round each guide keeps the first row of each key alone: a main row then
    // matches at most one row of each, and the output's rows are the main rows.
    const bool once = round % 3 == 0;
    auto keepFirstOfEachKey = [&](TTable& t, std::vector<TKey>& keys, size_t g,
                                  const std::string& tag) {
      TTable kept{t.Columns, {}};
      std::vector<TKey> keptKeys;
      for (size_t r = 0; r < keys.size(); ++r) {
        bool seen = false;
        for (const TKey& k : keptKeys)
          seen = seen || SameKey(part(k, parts[g]), part(keys[r], parts[g]));
        if (seen) continue;
        kept.Rows.push_back(t.Rows[r]);
        kept.Rows.back()[3] = Variant(tag + std::to_string(keptKeys.size()));
        keptKeys.push_back(keys[r]);
      }
      t = std::move(kept);
      keys = std::move(keptKeys);
    };
    if (once) {
      keepFirstOfEachKey(t1, g1, 0, "p");
      keepFirstOfEachKey(t2, g2, 1, "q");
      keepFirstOfEachKey(t3, g3, 2, "r");
    }
    Ref<IQZModelComponent> c = Enrich({main, t1, t2, t3});
    Link(c.get(), {{0, "i"}, {1, "i"}, {3, "i"}});
    Link(c.get(), {{0, "f"}, {2, "f"}, {3, "f"}});
    Link(c.get(), {{0, "s"}, {2, "s"}, {3, "s"}});
    Run(c.get());
    // The rows of each table behind every output row, read from the tag columns.
    IQZDataSource* out = testing::AsSource(OpenOutput(c.get(), 0));
    std::vector<std::vector<int64_t>> got;
    for (int64_t r = 0; r < out->get_RowCount(); ++r) {
      std::vector<int64_t> rows;
      for (const char* tag : {"m", "p", "q", "r"}) {
        const int32_t column = testing::ColumnIndex(out, tag);
        rows.push_back(out->IsNull(r, column) ? -1
                                              : std::stoll(out->AsString(r, column).substr(1)));
      }
      got.push_back(rows);
    }
    const std::vector<const std::vector<TKey>*> guides = {&g1, &g2, &g3};
    std::vector<std::vector<int64_t>> want;
    for (size_t m = 0; m < mainKeys.size(); ++m) {
      std::vector<std::vector<int64_t>> matches(3);
      for (size_t g = 0; g < 3; ++g) {
        for (size_t r = 0; r < guides[g]->size(); ++r)
          if (SameKey(part(mainKeys[m], parts[g]), part((*guides[g])[r], parts[g])))
            matches[g].push_back(static_cast<int64_t>(r));
        if (matches[g].empty()) matches[g].push_back(-1);
      }
      for (int64_t a : matches[0])
        for (int64_t b : matches[1])
          for (int64_t d : matches[2]) want.push_back({static_cast<int64_t>(m), a, b, d});
    }
    EXPECT_EQ(got, want);
    if (once) {
      EXPECT_EQ(out->get_RowCount(), static_cast<int64_t>(mainKeys.size()));
    }
  }
}

// The output of each node that follows its main table (join, union, enrichment, column union):
// one socket coupler ties "MainDataSource" to the output, so the output's input is the main
// table linked by the user, whichever input is linked first.
TEST_F(UnionNodes, TheOutputOfEachMultiTableNodeReadsItsMainTable) {
  struct TCase {
    const char* Kind;
    std::function<Ref<IQZModelComponent>()> Make;
  };
  const TCase cases[] = {
      {"join", [this] { return Node<TQZJoinDataEngineVendor, IQZJoinDataEngineVendor>({}); }},
      {"union", [this] { return Node<TQZUnionDataEngineVendor, IQZUnionDataEngineVendor>({}); }},
      {"enrich", [this] { return Node<TQZEnrichDataEngineVendor, IQZEnrichDataEngineVendor>({}); }},
      {"column union",
       [this] { return Node<TQZColUnionDataEngineVendor, IQZColUnionDataEngineVendor>({}); }},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Kind);
    Ref<IQZModelComponent> c = k.Make();
    Ref<IQZModelComponentVendor> vendor = c->GetComponentVendor();
    Ref<IQZModelComponentSocketCouplerDefItems> couplers = vendor->get_SocketCouplerDefs();
    ASSERT_TRUE(couplers);
    ASSERT_EQ(couplers->get_Count(), 1);
    Ref<IQZModelComponentSocketCouplerDef> def =
        couplers->ComponentSocketCouplerDefItemAt(0)->GetComponentSocketCouplerDef();
    Ref<IQZModelSocketDef> main = vendor->get_InputSocketDefs()
                                      ->FindInputSocketDefItemByName("MainDataSource")
                                      ->get_SocketDef();
    Ref<IQZModelSocketDef> output =
        vendor->get_OutputSocketDefs()->OutputSocketDefItemAt(0)->get_SocketDef();
    EXPECT_TRUE(SameInstance(def->GetComponentSocketCouplerDefSource().get(), main.get()));
    EXPECT_TRUE(SameInstance(def->GetComponentSocketCouplerDefDest().get(), output.get()));

    // The joined table first (a column union's added by the user): the output's input stays
    // the main one.
    if (!c->get_InputSockets()->FindSocketItemByName("JoinedDataSource")) {
      Ref<IQZModelInputSocketDefItem> joined =
          vendor->get_InputSocketDefs()->FindInputSocketDefItemByName("JoinedDataSource");
      fAccess->AddSocket(joined->get_SocketDef().get());
    }
    LinkInput(c.get(), "JoinedDataSource", Table(kJoinedBY));
    LinkInput(c.get(), "MainDataSource", Table(kMainAX));
    Ref<IQZDataSource> input = OutputView(c.get(), 0)->get_InputDataSource();
    ASSERT_TRUE(input);
    EXPECT_TRUE(
        SameInstance(static_cast<TQZObject*>(OpenInput(c.get(), "MainDataSource")), input.get()));
    EXPECT_FALSE(
        SameInstance(static_cast<TQZObject*>(OpenInput(c.get(), "JoinedDataSource")), input.get()));
  }
}

}  // namespace
}  // namespace qz
