// The join node on real components: its kind and ports, each join type's rows and their order,
// the key rules (nulls, case, Integer against Float, -0.0 and NaN), the joins without links, the
// output columns (keys, prefixes), the one-sided link refused before any read, the row-count
// overflow, the stored form, and the maps of random tables against the plain ordered way.
#include "nodes/transform/join/join_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "config/testing/config_forms.h"
#include "core/testing/error_of.h"
#include "core/values/batch_read.h"
#include "core/values/enum_registry.h"
#include "core/values/null_float.h"
#include "data/table/cached_data_set.h"
#include "data/table/testing/stored_tables.h"
#include "model/engines/testing/dataset_engine_fixtures.h"
#include "nodes/transform/testing/block_reads.h"
#include "nodes/transform/testing/counting_table.h"
#include "nodes/transform/testing/reads_while_closing.h"
#include "nodes/transform/testing/stored_prefix.h"
#include "nodes/transform/transform_module.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::kNoError;
using TRows = std::vector<std::vector<Variant>>;

struct TTable {
  std::vector<std::pair<TQZDataType, std::string>> Columns;
  TRows Rows;
};

class JoinNode : public testing::DataSetEngineFixture {
 protected:
  void SetUp() override {
    DataSetEngineFixture::SetUp();
    RegisterNodesTransformModule();
  }
  void TearDown() override {
    DataSetEngineFixture::TearDown();
    fVendors.clear();
    fCounting.clear();
  }
  // An open table of that shape, kept in list.
  template <class T>
  static T* Keep(const TTable& shape, std::vector<Owned<T>>& list) {
    Owned<T> t = NewOwned<T>();
    for (const auto& [type, name] : shape.Columns) t->AddDef(type, name);
    t->Rows = shape.Rows;
    t->UpdateConfigState(false);
    t->Open();
    list.push_back(std::move(t));
    return list.back().get();
  }
  testing::TFixedInputTable* Table(const TTable& shape) { return Keep(shape, fTables); }
  Ref<IQZModelComponent> Node(const TTable& main, const TTable& joined) {
    IQZDataSource* first = testing::AsSource(Table(main));  // fTables in port order
    return NodeOver(first, testing::AsSource(Table(joined)));
  }
  // A table of that shape counting its cell reads.
  testing::TCountingTable* Counting(const TTable& shape) { return Keep(shape, fCounting); }
  Ref<IQZModelComponent> NodeOver(IQZDataSource* main, IQZDataSource* joined) {
    Ref<TQZJoinDataEngineVendor> v = Make<TQZJoinDataEngineVendor>();
    fRoot->Place(v->Scope()->AsScope());
    IQZModelComponentEngineVendor* intf = static_cast<IQZJoinDataEngineVendor*>(v.get());
    fVendors.push_back(Ref<IUnknown>(intf));
    Ref<IQZModelComponent> c = NewComponent(intf);
    LinkInput(c.get(), "MainDataSource", main);
    LinkInput(c.get(), "JoinedDataSource", joined);
    OpenInput(c.get(), "MainDataSource");
    OpenInput(c.get(), "JoinedDataSource");
    return c;
  }
  static TQZJoinDataEngine* Engine(IQZModelComponent* c) { return EngineOf<TQZJoinDataEngine>(c); }
  static IQZColumnInfo* Column(IQZModelComponent* c, TQZJoinTableType t, const char* name) {
    return Engine(c)->ColumnsInfos(t)->FindColumnInfo(name).get();
  }
  static void Link(IQZModelComponent* c, const char* main, const char* joined) {
    Engine(c)->Links()->Link2(Column(c, jttMain, main), Column(c, jttJoined, joined));
  }
  // The run and the output: its column names, then every row as "v|v|..." (null as "-").
  std::vector<std::string> Run(IQZModelComponent* c) {
    OpenInput(c, "MainDataSource");
    OpenInput(c, "JoinedDataSource");
    auto* e = Engine(c);
    e->BroadcastPortState(2);
    e->ExecuteEx(NewProcess().get());
    IQZDataSource* out = testing::AsSource(OpenOutput(c, 0));
    std::vector<std::string> lines;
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

  std::vector<Ref<IUnknown>> fVendors;
  std::vector<Owned<testing::TCountingTable>> fCounting;
};

using TLines = std::vector<std::string>;

const TTable kMain2 = {
    {{dtInteger, "k"}, {dtString, "a"}},
    {{Variant(int64_t{1}), Variant("m0")}, {Variant(int64_t{1}), Variant("m1")}}};
const TTable kJoined3 = {{{dtInteger, "k"}, {dtString, "b"}},
                         {{Variant(int64_t{1}), Variant("j0")},
                          {Variant(int64_t{1}), Variant("j1")},
                          {Variant(int64_t{1}), Variant("j2")}}};

TEST_F(JoinNode, KindAndPorts) {
  Ref<IQZModelComponent> c = Node(kMain2, kJoined3);
  EXPECT_EQ(c->get_InputSockets()->SocketItemAt(0)->get_Name(), "MainDataSource");
  EXPECT_EQ(c->get_InputSockets()->SocketItemAt(0)->get_DisplayName(), "Main table");
  EXPECT_EQ(c->get_InputSockets()->SocketItemAt(1)->get_Name(), "JoinedDataSource");
  EXPECT_EQ(c->get_InputSockets()->SocketItemAt(1)->get_DisplayName(), "Joined table");
  EXPECT_EQ(Engine(c.get())->GetJoinType(), jtLeftJoin);
  EXPECT_EQ(Engine(c.get())->GetNamePrefix(), "Join");
  auto* vendor = static_cast<IQZModelComponentEngineVendor*>(
      Ref<IUnknown>(fVendors.back()).As<IQZModelComponentEngineVendor>().get());
  EXPECT_EQ(QueryInterfaceOrRaise<IQZCaptionInfo>(vendor)->get_Caption(), "Join");
  EXPECT_EQ(QueryInterfaceOrRaise<IQZDescriptionInfo>(vendor)->get_Description(),
            "Join two data sets");
  std::vector<const TQZTypeInfo*> groups;
  dynamic_cast<TQZJoinDataEngineVendor*>(testing::EngineObjectOf<TQZObject>(vendor))
      ->GetGroupTypes(groups);
  EXPECT_EQ(groups,
            (std::vector<const TQZTypeInfo*>{TypeInfoOf<IQZReformModelComponentVendorGroup>()}));
  // The settings' enumerations as the inspector names them.
  struct TEnum {
    const TQZEnumTypeInfo* Type;
    const char* Caption;
    std::vector<std::string> Values;
  };
  for (const TEnum& k :
       {TEnum{EnumInfoOf<TQZJoinType>(),
              "Operation Type",
              {"Inner join", "Left join", "Right join", "Full join", "Difference"}},
        TEnum{
            EnumInfoOf<TQZJoinTableType>(), "Data Source Type", {"Main table", "Joined table"}}}) {
    SCOPED_TRACE(k.Caption);
    EXPECT_EQ(GetEnumTypeCaption(k.Type), k.Caption);
    for (size_t i = 0; i < k.Values.size(); ++i)
      EXPECT_EQ(GetEnumValueCaption(k.Type, static_cast<int64_t>(i)), k.Values[i]) << i;
  }
}

TEST_F(JoinNode, RowsOfEachJoinType) {
  const TTable main = {{{dtInteger, "k"}, {dtString, "a"}},
                       {{Variant(int64_t{2}), Variant("m0")},
                        {Variant(int64_t{1}), Variant("m1")},
                        {Variant(int64_t{5}), Variant("m2")},
                        {Variant(int64_t{2}), Variant("m3")}}};
  const TTable joined = {{{dtInteger, "k"}, {dtString, "b"}},
                         {{Variant(int64_t{7}), Variant("j0")},
                          {Variant(int64_t{2}), Variant("j1")},
                          {Variant(int64_t{1}), Variant("j2")},
                          {Variant(int64_t{2}), Variant("j3")}}};
  struct TCase {
    TQZJoinType Type;
    TLines Lines;
  };
  const TCase cases[] = {
      {jtJoin, {"k|a|b", "2|m0|j1", "2|m0|j3", "1|m1|j2", "2|m3|j1", "2|m3|j3"}},
      {jtLeftJoin, {"k|a|b", "2|m0|j1", "2|m0|j3", "1|m1|j2", "5|m2|-", "2|m3|j1", "2|m3|j3"}},
      {jtRightJoin, {"k|a|b", "-|-|j0", "2|m0|j1", "2|m3|j1", "1|m1|j2", "2|m0|j3", "2|m3|j3"}},
      {jtFullJoin,
       {"k|a|b", "2|m0|j1", "2|m0|j3", "1|m1|j2", "5|m2|-", "2|m3|j1", "2|m3|j3", "-|-|j0"}},
      {jtDifference, {"k|a", "5|m2"}},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(int{k.Type});
    Ref<IQZModelComponent> c = Node(main, joined);
    Link(c.get(), "k", "k");
    Engine(c.get())->SetJoinType(k.Type);
    EXPECT_EQ(Run(c.get()), k.Lines);
  }
}

// The output read on several threads, cell by cell and in blocks, while the main and then the
// joined input close and open again, then the tables linked to their ports: a read gives the
// run's cell or the closed input's error, and never reaches what the close frees.
TEST_F(JoinNode, CellsReadWhileAnInputClosesAndOpens) {
  Ref<IQZModelComponent> c = Node(kMain2, kJoined3);
  Link(c.get(), "k", "k");
  Engine(c.get())->SetIncludeJoinedKeyFields(true);
  ASSERT_EQ(Run(c.get()).size(), 7u);
  EXPECT_EQ(
      testing::ReadsWhileInputsAndTablesClose(
          testing::AsSource(OpenOutput(c.get(), 0)),
          std::vector{OpenInput(c.get(), "MainDataSource"), OpenInput(c.get(), "JoinedDataSource")},
          std::vector{fTables[fTables.size() - 2].get(), fTables.back().get()}),
      TLines{});
  // Once the main input's table has closed, the input is read again only after it opens again
  // (over the table's new readers), not as soon as the table is open.
  IQZDataSource* out = testing::AsSource(OpenOutput(c.get(), 0));
  std::string before;
  ASSERT_TRUE(out->GetValueAsString(0, 0, before));
  testing::TFixedInputTable* table = fTables[fTables.size() - 2].get();
  table->Close();
  table->Open();
  std::string v;
  EXPECT_EQ(ErrorOf([&] { out->GetValueAsString(0, 0, v); }),
            "Data set is not in the opened state");
  TQZTuneDataSource* main = OpenInput(c.get(), "MainDataSource");
  main->Close();
  main->Open();
  EXPECT_TRUE(out->GetValueAsString(0, 0, v));
  EXPECT_EQ(v, before);
}

// The main input opened again over fewer rows than the run's maps name (its row store filled
// anew): the output's cells and blocks of the rows it no longer has raise, and none reads past
// its rows.
TEST_F(JoinNode, AnInputOpenedAgainOverFewerRowsIsNotReadPastThem) {
  auto rowsOf = [](int64_t n) {
    std::vector<std::vector<Variant>> rows;
    for (int64_t r = 0; r < n; ++r) rows.push_back({Variant(int64_t{1}), Variant(0.5 * r)});
    return rows;
  };
  Owned<TQZVariantCachedDataSet> store =
      testing::StoredTable({{dtInteger, "k"}, {dtFloat, "f"}}, rowsOf(40));
  Ref<IQZModelComponent> c = Node(kMain2, kJoined3);
  OpenInput(c.get(), "MainDataSource")->Close();
  LinkInput(c.get(), "MainDataSource",
            static_cast<IQZDataSource*>(static_cast<TQZCustomDataSource*>(store.get())));
  Link(c.get(), "k", "k");
  ASSERT_EQ(Run(c.get()).size(), 121u);  // 40 x 3 rows
  IQZDataSource* out = testing::AsSource(OpenOutput(c.get(), 0));
  TQZTuneDataSource* main = OpenInput(c.get(), "MainDataSource");
  main->Close();
  store->Close();
  testing::FillStoredTable(store.get(), rowsOf(10));
  main->Open();
  const int32_t f = testing::ColumnIndex(out, "f");
  Ref<IQZValuesReader> reader;
  out->GetColumnReader(f, reader);
  for (int64_t r = 30; r < 120; ++r) {  // main rows 10 to 39
    double v = 0;
    EXPECT_NE(ErrorOf([&] { reader->GetValueAsFloat(r, v); }), kNoError) << r;
  }
  std::vector<double> values(120);
  std::vector<uint8_t> nulls(values.size());
  EXPECT_NE(ErrorOf([&] { ReadFloatBatch(*reader, 0, values, nulls); }), kNoError);
}

TEST_F(JoinNode, KeyRules) {
  auto one = [](TQZDataType type, Variant v, const char* tag) {
    return TTable{{{type, "k"}, {dtString, "t"}}, {{std::move(v), Variant(tag)}}};
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct TCase {
    const char* Name;
    TTable Main, Joined;
    size_t Rows;  // of the inner join, with the heading
  };
  const TCase cases[] = {
      {"2 x 3 rows of one key", kMain2, kJoined3, 7},
      {"null keys match", one(dtInteger, Variant::Null(), "m"),
       one(dtInteger, Variant::Null(), "j"), 2},
      {"a null matches no value", one(dtInteger, Variant::Null(), "m"),
       one(dtInteger, Variant(int64_t{0}), "j"), 1},
      {"strings are case-sensitive", one(dtString, Variant("ab"), "m"),
       one(dtString, Variant("AB"), "j"), 1},
      {"equal strings", one(dtString, Variant("ab"), "m"), one(dtString, Variant("ab"), "j"), 2},
      {"1.0 is 1 as Float", one(dtFloat, Variant(1.0), "m"),
       one(dtInteger, Variant(int64_t{1}), "j"), 2},
      {"1.5 is not 1", one(dtFloat, Variant(1.5), "m"), one(dtInteger, Variant(int64_t{1}), "j"),
       1},
      {"-0.0 is 0.0", one(dtFloat, Variant(-0.0), "m"), one(dtFloat, Variant(0.0), "j"), 2},
      {"NaN is NaN", one(dtFloat, Variant(nan), "m"), one(dtFloat, Variant(-nan), "j"), 2},
      {"NaN is not 0", one(dtFloat, Variant(nan), "m"), one(dtFloat, Variant(0.0), "j"), 1},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    Ref<IQZModelComponent> c = Node(k.Main, k.Joined);
    Link(c.get(), "k", "k");
    Engine(c.get())->SetJoinType(jtJoin);
    EXPECT_EQ(Run(c.get()).size(), k.Rows);
  }
  // Main order outermost, joined rows ascending within.
  Ref<IQZModelComponent> c = Node(kMain2, kJoined3);
  Link(c.get(), "k", "k");
  Engine(c.get())->SetJoinType(jtJoin);
  EXPECT_EQ(Run(c.get()),
            (TLines{"k|a|b", "1|m0|j0", "1|m0|j1", "1|m0|j2", "1|m1|j0", "1|m1|j1", "1|m1|j2"}));
}

TEST_F(JoinNode, WithoutLinks) {
  const TTable main = {{{dtInteger, "a"}},
                       {{Variant(int64_t{0})}, {Variant(int64_t{1})}, {Variant(int64_t{2})}}};
  const TTable joined = {{{dtString, "b"}}, {{Variant("x")}, {Variant("y")}}};
  struct TCase {
    TQZJoinType Type;
    TLines Lines;
  };
  const TCase cases[] = {
      {jtFullJoin, {"a|b", "0|x", "0|y", "1|x", "1|y", "2|x", "2|y"}},
      {jtJoin, {"a|b"}},
      {jtLeftJoin, {"a|b", "0|-", "1|-", "2|-"}},
      {jtRightJoin, {"a|b", "-|x", "-|y"}},
      {jtDifference, {"a", "0", "1", "2"}},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(int{k.Type});
    Ref<IQZModelComponent> c = Node(main, joined);
    Engine(c.get())->SetJoinType(k.Type);
    EXPECT_EQ(Run(c.get()), k.Lines);
  }
  // A difference without any match stays direct and equals the main table.
  Ref<IQZModelComponent> c = Node(kMain2, {{{dtInteger, "k"}}, {{Variant(int64_t{9})}}});
  Link(c.get(), "k", "k");
  Engine(c.get())->SetJoinType(jtDifference);
  EXPECT_EQ(Run(c.get()), (TLines{"k|a", "1|m0", "1|m1"}));
  const TQZJoinKeySide mainSide{testing::AsSource(Table(kMain2)), {0}, {dtInteger}};
  const TQZJoinKeySide joinedSide{
      testing::AsSource(Table({{{dtInteger, "k"}}, {{Variant(int64_t{9})}}})), {0}, {dtInteger}};
  EXPECT_EQ(BuildJoinMaps(jtDifference, mainSide, joinedSide, 2, 1, nullptr).Mode, 1);
}

// Both tables' indexing tasks failing (a read of each raises; text keys take the tasks' road)
// fail the run with their aggregate error.
TEST_F(JoinNode, BothIndexingTasksFailingFailTheRun) {
  testing::TCountingTable* main =
      Counting({{{dtString, "k"}, {dtString, "a"}}, {{Variant("x"), Variant("m0")}}});
  testing::TCountingTable* joined =
      Counting({{{dtString, "k"}, {dtString, "b"}}, {{Variant("x"), Variant("j0")}}});
  for (testing::TCountingTable* t : {main, joined}) {
    t->CancelAt = 1;
    t->AtCancel = [] { throw EQZException("The source went away"); };
  }
  Ref<IQZModelComponent> c = NodeOver(testing::AsSource(main), testing::AsSource(joined));
  Link(c.get(), "k", "k");
  Engine(c.get())->SetJoinType(jtFullJoin);
  EXPECT_EQ(ErrorOf([&] { Run(c.get()); }), "One or several subtasks failed");
}

TEST_F(JoinNode, OutputColumnsKeysAndPrefixes) {
  struct TCase {
    bool Keys, Prefixes;
    std::string Heading;
  };
  const TCase cases[] = {
      {false, false, "k|a|b"},
      // The joined key's name clashes with the main one's: the derived table's rule renames it.
      {true, false, "k|a|k_1|b"},
      {false, true, "k|a|Pb"},
      {true, true, "k|a|Pk|Pb"},
  };
  for (const TCase& k : cases) {
    Ref<IQZModelComponent> c = Node(kMain2, kJoined3);
    Link(c.get(), "k", "k");
    TQZJoinDataEngine* e = Engine(c.get());
    e->SetIncludeJoinedKeyFields(k.Keys);
    e->SetUsePrefixes(k.Prefixes);
    e->SetNamePrefix("P");
    EXPECT_EQ(Run(c.get()).front(), k.Heading);
  }
  Ref<IQZModelComponent> c = Node(kMain2, kJoined3);
  const char* bad[] = {"1x", "", "a-b", "é"};
  for (const char* prefix : bad)
    EXPECT_EQ(ErrorOf([&] { Engine(c.get())->set_ColumnNamePrefix(prefix); }),
              std::string("\"") + prefix + "\" name prefix is not a valid identifier");
  EXPECT_EQ(ErrorOf([&] { Engine(c.get())->set_ColumnNamePrefix("_J2"); }), kNoError);
}

TEST_F(JoinNode, AOneSidedLinkIsRefusedBeforeAnyRead) {
  testing::TCountingTable* main = Counting(kMain2);
  testing::TCountingTable* joined = Counting(kJoined3);
  Ref<IQZModelComponent> c = NodeOver(testing::AsSource(main), testing::AsSource(joined));
  Engine(c.get())->Links()->AddLink2(Column(c.get(), jttMain, "k"), nullptr);
  EXPECT_EQ(ErrorOf([&] { Run(c.get()); }),
            "Link 1 (\"k\" - \"\") must name a column of both the main and the joined table");
  EXPECT_EQ(main->Reads, 0);
  EXPECT_EQ(joined->Reads, 0);
  // A joined column that is gone: the same.
  Engine(c.get())->Links()->Clear();
  Ref<IQZColumnsPairLink> link = Engine(c.get())->Links()->AddPairLink();
  link->get_Left().As<IQZColumnInfoLinkDef>()->set_Name("k");
  dynamic_cast<TQZColumnsMultiLink*>(Engine(c.get())->Links()->MultiLinkItemAt(0))
      ->GetLink(1)
      ->LoadStoredName("gone");
  EXPECT_EQ(ErrorOf([&] { Run(c.get()); }),
            "Link 1 (\"k\" - \"gone\") must name a column of both the main and the joined table");
  // An empty link ahead of the one-sided one: the one-sided one is named.
  Engine(c.get())->Links()->Clear();
  Engine(c.get())->Links()->AddPairLink();
  Engine(c.get())->Links()->AddLink2(Column(c.get(), jttMain, "k"), nullptr);
  EXPECT_EQ(ErrorOf([&] { Run(c.get()); }),
            "Link 2 (\"k\" - \"\") must name a column of both the main and the joined table");
  EXPECT_EQ(main->Reads, 0);
  EXPECT_EQ(joined->Reads, 0);
}

TEST_F(JoinNode, ACancelledRunKeepsNoRows) {
  for (TQZJoinType type : {jtJoin, jtDifference}) {
    Ref<IQZModelComponent> c = Node(kMain2, kJoined3);
    Link(c.get(), "k", "k");
    TQZJoinDataEngine* e = Engine(c.get());
    e->SetJoinType(type);
    e->BroadcastPortState(2);
    Ref<IQZProgressTrackerProcess> process = NewProcess();
    process->StartProcess(100);
    process.As<IQZProgressTrackerProcessControl>()->Cancel();
    EXPECT_EQ(ErrorOf([&] { e->ExecuteEx(process.get()); }), kNoError);
    EXPECT_EQ(testing::AsSource(OpenOutput(c.get(), 0))->get_RowCount(), 0);
    // The next run gives the rows (to a view opened after it).
    OutputView(c.get(), 0)->Close();
    EXPECT_EQ(Run(c.get()).size(), type == jtJoin ? 7u : 1u);
  }
}

// Each phase of a run reports under its own progress, on the Integer key road and on the tuple
// road alike: both tables' indexing, their mapping and the output's generation; the difference
// indexes the joined table alone and maps nothing.
TEST_F(JoinNode, EachPhaseReportsUnderItsOwnProgress) {
  const TTable texts = {{{dtString, "k"}, {dtString, "a"}}, {{Variant("x"), Variant("m0")}}};
  const TTable textsJoined = {{{dtString, "k"}, {dtString, "b"}}, {{Variant("x"), Variant("j0")}}};
  struct TCase {
    bool Integer;
    TQZJoinType Type;
    std::vector<std::string> Captions;
  };
  const std::vector<std::string> both = {"Main table indexing", "Joined table indexing",
                                         "Index mapping", "Output data set generation"};
  const std::vector<std::string> joinedOnly = {"Joined table indexing",
                                               "Output data set generation"};
  for (const TCase& k : {TCase{true, jtJoin, both}, TCase{true, jtDifference, joinedOnly},
                         TCase{false, jtLeftJoin, both}, TCase{false, jtDifference, joinedOnly}}) {
    SCOPED_TRACE(std::to_string(k.Integer) + " " + std::to_string(int{k.Type}));
    Ref<IQZModelComponent> c = k.Integer ? Node(kMain2, kJoined3) : Node(texts, textsJoined);
    Link(c.get(), "k", "k");
    TQZJoinDataEngine* e = Engine(c.get());
    e->SetJoinType(k.Type);
    e->BroadcastPortState(2);
    Ref<IQZProgressTrackerProcess> process = NewProcess();
    e->ExecuteEx(process.get());
    std::vector<Ref<IQZProgressTrackerProcess>> children;
    process->GetChildProcesses(children);
    std::vector<std::string> captions;
    for (const auto& child : children) captions.push_back(child->get_Caption());
    EXPECT_EQ(captions, k.Captions);
  }
}

// The output's block reads gather each column through the maps: every column of a full join
// (rows of either side alone, null keys and cells) reads in blocks as cell by cell, blocks
// reaching past the last row included.
TEST_F(JoinNode, OutputBlocksReadAsItsCells) {
  const TTable main = {{{dtInteger, "k"}, {dtString, "a"}, {dtFloat, "f"}},
                       {{Variant(int64_t{2}), Variant("m0"), Variant(0.5)},
                        {Variant::Null(), Variant("m1"), Variant::Null()},
                        {Variant(int64_t{1}), Variant::Null(), Variant(-2.0)},
                        {Variant(int64_t{9}), Variant("m3"), Variant(3.0)}}};
  const TTable joined = {{{dtInteger, "k"}, {dtString, "b"}, {dtInteger, "n"}},
                         {{Variant(int64_t{1}), Variant("j0"), Variant(int64_t{10})},
                          {Variant::Null(), Variant("j1"), Variant::Null()},
                          {Variant(int64_t{1}), Variant("j2"), Variant(int64_t{12})},
                          {Variant(int64_t{5}), Variant::Null(), Variant(int64_t{13})}}};
  Ref<IQZModelComponent> c = Node(main, joined);
  Link(c.get(), "k", "k");
  Engine(c.get())->SetJoinType(jtFullJoin);
  Engine(c.get())->SetIncludeJoinedKeyFields(true);
  ASSERT_EQ(Run(c.get()).size(), 7u);  // the header and 6 rows
  IQZDataSource* out = testing::AsSource(OpenOutput(c.get(), 0));
  const int64_t rows = out->get_RowCount();
  for (int32_t column = 0; column < out->get_ColumnDefs()->get_Count(); ++column) {
    SCOPED_TRACE(column);
    Ref<IQZValuesReader> reader;
    out->GetColumnReader(column, reader);
    ASSERT_TRUE(reader);
    for (int64_t start : {int64_t{0}, int64_t{3}}) {
      const auto n = static_cast<size_t>(rows + 2 - start);
      std::vector<uint8_t> nulls(n);
      std::vector<std::string_view> texts(n);
      TQZStringBatchStore store;
      ReadStringBatch(*reader, start, texts, store, nulls);
      std::vector<int64_t> integers(n);
      std::vector<uint8_t> integerNulls(n);
      const TQZDataType type = out->get_ColumnDefs()->ColumnInfoAt(column)->get_DataType();
      if (type == dtInteger) ReadIntegerBatch(*reader, start, integers, integerNulls);
      for (size_t i = 0; i < n; ++i) {
        const int64_t r = start + static_cast<int64_t>(i);
        const bool null = r >= rows || out->IsNull(r, column);
        EXPECT_EQ(nulls[i], null ? 1 : 0) << r;
        EXPECT_EQ(texts[i], null ? std::string() : out->AsString(r, column)) << r;
        if (type != dtInteger) continue;
        EXPECT_EQ(integerNulls[i], null ? 1 : 0) << r;
        EXPECT_EQ(integers[i], null ? 0 : out->AsInteger(r, column)) << r;
      }
    }
  }
}

// A block's source rows read as one batch of the input take in rows the block does not show:
// a text that is no number in such a row (main row 1 unmatched, joined row 1 unmatched) leaves
// the block to its cells, and a block fails only where one of its own cells does.
TEST_F(JoinNode, OutputBlocksFailOnlyWhereTheirCellsDo) {
  const TTable main = {{{dtInteger, "k"}, {dtString, "t"}},
                       {{Variant(int64_t{1}), Variant("4")},
                        {Variant(int64_t{9}), Variant("zz")},
                        {Variant(int64_t{1}), Variant("8")},
                        {Variant(int64_t{2}), Variant("x")}}};
  const TTable joined = {{{dtInteger, "k"}, {dtString, "u"}},
                         {{Variant(int64_t{1}), Variant("5")},
                          {Variant(int64_t{3}), Variant("no")},
                          {Variant(int64_t{1}), Variant("6")},
                          {Variant(int64_t{2}), Variant("7")}}};
  Ref<IQZModelComponent> c = Node(main, joined);
  Link(c.get(), "k", "k");
  Engine(c.get())->SetJoinType(jtJoin);
  ASSERT_EQ(Run(c.get()).size(), 6u);  // the header and 5 rows: main 0, 0, 2, 2, 3
  testing::ExpectBlocksReadAsCells(testing::AsSource(OpenOutput(c.get(), 0)));
}

TEST_F(JoinNode, KeyColumnsAreUsedInTheirOwnInput) {
  // "k" of the main table is a key; "k" of the joined table is not (the key there is "c").
  const TTable joined = {{{dtInteger, "k"}, {dtInteger, "c"}},
                         {{Variant(int64_t{1}), Variant(int64_t{1})}}};
  Ref<IQZModelComponent> c = Node(kMain2, joined);
  TQZJoinDataEngine* e = Engine(c.get());
  auto usage = [&](int32_t input, const char* name) {
    return e->ColumnDefs(input)->FindColumnDef(name).As<IQZTuneColumnDef>()->get_UsageType();
  };
  EXPECT_EQ(usage(0, "k"), utUnspecified);
  Link(c.get(), "k", "c");
  EXPECT_EQ(usage(0, "k"), utActive);
  EXPECT_EQ(usage(0, "a"), utUnspecified);
  EXPECT_EQ(usage(1, "k"), utUnspecified);
  EXPECT_EQ(usage(1, "c"), utActive);
  // The column-vendor coupler's plug answers the same rule for regenerated settings.
  Ref<IQZTuneColumnDefsVendorCouplerPlug> plug;
  ASSERT_TRUE(Supports(static_cast<IQZJoinDataEngine*>(e), plug));
  Ref<IQZTuneColumnDefsVendor> vendor = plug->get_Output().As<IQZTuneColumnDefsVendor>();
  ASSERT_TRUE(vendor);
  struct TCase {
    int32_t Input;
    const char* Name;
    TQZUsageType Usage;
  };
  for (const TCase& k : {TCase{0, "k", utActive}, TCase{0, "a", utUnspecified},
                         TCase{1, "k", utUnspecified}, TCase{1, "c", utActive}}) {
    TQZUsageType u = utUnspecified;
    vendor->AdjustUsageType(
        e->ColumnDefs(k.Input)->FindColumnDef(k.Name).As<IQZTuneColumnDef>().get(), u);
    EXPECT_EQ(u, k.Usage) << k.Input << " " << k.Name;
  }
  e->Links()->Clear();
  EXPECT_EQ(usage(0, "k"), utUnspecified);
  EXPECT_EQ(usage(1, "c"), utUnspecified);
}

TEST_F(JoinNode, RowCountOverflow) {
  const int64_t big = std::numeric_limits<int64_t>::max() / 2 + 1;
  EXPECT_EQ(ErrorOf([&] { BuildJoinMaps(jtFullJoin, {}, {}, big, 2, nullptr); }),
            "Row count of the result data set exceeded maximum value 9223372036854775807");
  EXPECT_EQ(BuildJoinMaps(jtFullJoin, {}, {}, big - 1, 2, nullptr).ResultRows, 2 * (big - 1));
}

TEST_F(JoinNode, StoredFormComesBack) {
  Ref<IQZModelComponent> c = Node(kMain2, kJoined3);
  Link(c.get(), "k", "k");
  TQZJoinDataEngine* e = Engine(c.get());
  e->SetJoinType(jtFullJoin);
  e->SetUsePrefixes(true);
  e->SetNamePrefix("J_");
  e->SetDisplayNamePrefix("J: ");
  const std::string xml = testing::SaveObjectXml("Engine", static_cast<IQZConfigPersistEx*>(e));
  EXPECT_NE(xml.find("Links"), std::string::npos) << xml;
  Ref<IQZModelComponent> d = Node(kMain2, kJoined3);
  testing::LoadObjectXml("Engine", static_cast<IQZConfigPersistEx*>(Engine(d.get())), xml);
  EXPECT_EQ(Engine(d.get())->GetJoinType(), jtFullJoin);
  EXPECT_EQ(Engine(d.get())->GetNamePrefix(), "J_");
  EXPECT_EQ(Engine(d.get())->GetDisplayNamePrefix(), "J: ");
  ASSERT_EQ(Engine(d.get())->Links()->GetCount(), 1);
  EXPECT_EQ(Run(d.get()), Run(c.get()));
  // A stored name prefix that is no identifier fails the load with the setter's text.
  ASSERT_NO_FATAL_FAILURE(testing::ExpectAStoredBadPrefixRefused(
      xml, static_cast<IQZConfigPersistEx*>(Engine(d.get()))));
  ASSERT_NO_FATAL_FAILURE(testing::ExpectAnAbsentDisplayPrefixRead(
      xml, static_cast<IQZConfigPersistEx*>(Engine(d.get())),
      [&] { return Engine(d.get())->GetDisplayNamePrefix(); }, "Join"));
  // No links: no "Links" element, and loading that clears the links.
  e->Links()->Clear();
  const std::string bare = testing::SaveObjectXml("Engine", static_cast<IQZConfigPersistEx*>(e));
  EXPECT_EQ(bare.find("Links"), std::string::npos) << bare;
  testing::LoadObjectXml("Engine", static_cast<IQZConfigPersistEx*>(Engine(d.get())), bare);
  EXPECT_EQ(Engine(d.get())->Links()->GetCount(), 0);
}

// ---------------------------------------------------------------------------------------
// The maps of random tables against the plain ordered way: an ordered map of key tuples (nulls
// equal, Floats in core's total order with -0.0 = 0.0 and NaN = NaN) and nested loops.

using TKeyValue = std::optional<std::variant<int64_t, double, std::string>>;
struct TKeyLess {
  static int Cmp(const TKeyValue& a, const TKeyValue& b) {
    if (!a || !b) return a ? 1 : b ? -1 : 0;
    if (std::holds_alternative<double>(*a)) {
      const double x = std::get<double>(*a), y = std::get<double>(*b);
      if (std::isnan(x) || std::isnan(y)) return std::isnan(x) ? (std::isnan(y) ? 0 : -1) : 1;
      return x < y ? -1 : x > y ? 1 : 0;
    }
    return *a < *b ? -1 : *b < *a ? 1 : 0;
  }
  bool operator()(const std::vector<TKeyValue>& a, const std::vector<TKeyValue>& b) const {
    for (size_t i = 0; i < a.size(); ++i)
      if (int c = Cmp(a[i], b[i])) return c < 0;
    return false;
  }
};

// Keys: tuples of TKeyValue, or any type Less orders (one optional Integer).
template <class K = std::vector<TKeyValue>, class Less = TKeyLess>
TQZJoinMaps PlainJoin(TQZJoinType type, const std::vector<K>& main, const std::vector<K>& joined) {
  std::map<K, std::vector<int64_t>, Less> mainGroups, joinedGroups;
  for (size_t r = 0; r < main.size(); ++r) mainGroups[main[r]].push_back(static_cast<int64_t>(r));
  for (size_t r = 0; r < joined.size(); ++r)
    joinedGroups[joined[r]].push_back(static_cast<int64_t>(r));
  TQZJoinMaps m;
  m.Mode = 0;
  auto add = [&](int64_t a, int64_t b) {
    m.Main.push_back(a);
    m.Joined.push_back(b);
  };
  if (type == jtRightJoin) {
    for (size_t j = 0; j < joined.size(); ++j) {
      auto it = mainGroups.find(joined[j]);
      if (it == mainGroups.end())
        add(-1, static_cast<int64_t>(j));
      else
        for (int64_t r : it->second) add(r, static_cast<int64_t>(j));
    }
  } else {
    for (size_t r = 0; r < main.size(); ++r) {
      auto it = joinedGroups.find(main[r]);
      if (type == jtDifference) {
        if (it == joinedGroups.end()) add(static_cast<int64_t>(r), -1);
        continue;
      }
      if (it == joinedGroups.end()) {
        if (type != jtJoin) add(static_cast<int64_t>(r), -1);
      } else {
        for (int64_t j : it->second) add(static_cast<int64_t>(r), j);
      }
    }
    if (type == jtFullJoin)
      for (size_t j = 0; j < joined.size(); ++j)
        if (!mainGroups.count(joined[j])) add(-1, static_cast<int64_t>(j));
  }
  m.ResultRows = static_cast<int64_t>(m.Main.size());
  return m;
}

TEST_F(JoinNode, RandomTablesGiveTheMapsOfThePlainOrderedWay) {
  std::mt19937_64 random(7);
  const double specials[] = {0.0, -0.0, std::numeric_limits<double>::quiet_NaN(), 1.0, 2.5, -3.0};
  const char* strings[] = {"a", "A", "ab", "", "b"};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    auto make = [&](size_t rows, std::vector<std::vector<TKeyValue>>& keys) {
      TTable t{{{dtInteger, "i"}, {dtFloat, "f"}, {dtString, "s"}}, {}};
      for (size_t r = 0; r < rows; ++r) {
        std::vector<Variant> cells;
        std::vector<TKeyValue> key;
        if (random() % 6 == 0) {
          cells.push_back(Variant::Null());
          key.emplace_back();
        } else {
          const int64_t v = static_cast<int64_t>(random() % 4);
          cells.push_back(Variant(v));
          key.emplace_back(v);
        }
        if (random() % 7 == 0) {
          cells.push_back(Variant::Null());
          key.emplace_back();
        } else {
          const double v = specials[random() % 6];
          cells.push_back(Variant(v));
          key.emplace_back(v);
        }
        const char* s = strings[random() % 5];
        cells.push_back(Variant(s));
        key.emplace_back(std::string(s));
        t.Rows.push_back(std::move(cells));
        keys.push_back(std::move(key));
      }
      return t;
    };
    std::vector<std::vector<TKeyValue>> mainKeys, joinedKeys;
    const TTable main = make(random() % 40, mainKeys);
    const TTable joined = make(random() % 40, joinedKeys);
    IQZDataSource* m = testing::AsSource(Table(main));
    IQZDataSource* j = testing::AsSource(Table(joined));
    // Every key column, and the Integer one alone (its block road).
    for (const bool integerAlone : {false, true}) {
      SCOPED_TRACE(integerAlone);
      auto keysOf = [&](std::vector<std::vector<TKeyValue>> keys) {
        if (integerAlone)
          for (auto& k : keys) k.resize(1);
        return keys;
      };
      const std::vector<int32_t> columns =
          integerAlone ? std::vector<int32_t>{0} : std::vector<int32_t>{0, 1, 2};
      const std::vector<TQZDataType> types =
          integerAlone ? std::vector<TQZDataType>{dtInteger}
                       : std::vector<TQZDataType>{dtInteger, dtFloat, dtString};
      for (TQZJoinType type : {jtJoin, jtLeftJoin, jtRightJoin, jtFullJoin, jtDifference}) {
        SCOPED_TRACE(int{type});
        TQZJoinMaps got = BuildJoinMaps(type, {m, columns, types}, {j, columns, types},
                                        m->get_RowCount(), j->get_RowCount(), nullptr);
        const TQZJoinMaps want = PlainJoin(type, keysOf(mainKeys), keysOf(joinedKeys));
        ASSERT_EQ(got.ResultRows, want.ResultRows);
        TQZJoinRowMap gotMain, gotJoined;
        for (int64_t r = 0; r < got.ResultRows; ++r) {
          gotMain.push_back(got.SourceRow(0, r));
          gotJoined.push_back(type == jtDifference ? -1 : got.SourceRow(1, r));
        }
        EXPECT_EQ(gotMain, want.Main);
        EXPECT_EQ(gotJoined, want.Joined);
      }
    }
  }
}

// One Integer key column a side takes its own road (the partner table indexed by value, the
// driver's keys looked up in chunks on the process pool): its maps are the plain ordered way's
// for tables of more rows than a chunk, with few and many keys, nulls, every row one key, keys
// all distinct and keys that are multiples of 2^40, for every join type. Every output column
// gathered in blocks through the maps (driver rows close together, partner rows anywhere,
// blocks past the end) reads as its cells read one at a time, nulls and strings included.
TEST_F(JoinNode, IntegerKeyRoadGivesThePlainMapsAndBlocksTheCells) {
  std::mt19937_64 random(23);
  struct TCase {
    size_t MainRows, JoinedRows;
    int64_t Distinct;  // -1: every key of a side distinct (the two sides overlapping by half)
    int NullOneIn;
    int Shift = 0;  // the keys multiplied by 2^Shift
  };
  // Driver tables of more rows than a chunk where the chunks matter, smaller elsewhere.
  const TCase cases[] = {{70000, 10, 12, 20},
                         {30000, 20000, 30000, 50},
                         {3000, 3, 1, 0},
                         {66000, 66000, -1, 0},
                         {20000, 3000, 4000, 9, 40},
                         {0, 5, 3, 2},
                         {5, 0, 3, 2},
                         {66000, 1, 2, 3}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.MainRows << " x " << c.JoinedRows << " keys "
                                      << c.Distinct << " shift " << c.Shift);
    using TKey = std::optional<int64_t>;
    auto make = [&](size_t rows, int64_t offset, std::vector<TKey>& keys) {
      std::vector<int64_t> order(rows);
      for (size_t r = 0; r < rows; ++r) order[r] = static_cast<int64_t>(r) + offset;
      std::shuffle(order.begin(), order.end(), random);
      TTable t{{{dtInteger, "k"}, {dtFloat, "f"}, {dtString, "s"}}, {}};
      for (size_t r = 0; r < rows; ++r) {
        std::vector<Variant> cells;
        if (c.NullOneIn && random() % static_cast<uint64_t>(c.NullOneIn) == 0) {
          cells.push_back(Variant::Null());
          keys.emplace_back();
        } else {
          int64_t v = c.Distinct < 0
                          ? order[r]
                          : static_cast<int64_t>(random() % static_cast<uint64_t>(c.Distinct));
          v = static_cast<int64_t>(static_cast<uint64_t>(v) << c.Shift);
          cells.push_back(Variant(v));
          keys.emplace_back(v);
        }
        cells.push_back(random() % 5 == 0 ? Variant::Null()
                                          : Variant(static_cast<double>(random() % 1000) / 8));
        cells.push_back(random() % 7 == 0 ? Variant::Null()
                                          : Variant("s" + std::to_string(random() % 50)));
        t.Rows.push_back(std::move(cells));
      }
      return t;
    };
    std::vector<TKey> mainKeys, joinedKeys;
    IQZDataSource* m = testing::AsSource(Table(make(c.MainRows, 0, mainKeys)));
    IQZDataSource* j = testing::AsSource(
        Table(make(c.JoinedRows, static_cast<int64_t>(c.JoinedRows / 2), joinedKeys)));
    IQZDataSource* sources[] = {m, j};
    for (TQZJoinType type : {jtJoin, jtLeftJoin, jtRightJoin, jtFullJoin, jtDifference}) {
      SCOPED_TRACE(int{type});
      const TQZJoinMaps got = BuildJoinMaps(type, {m, {0}, {dtInteger}}, {j, {0}, {dtInteger}},
                                            m->get_RowCount(), j->get_RowCount(), nullptr);
      const TQZJoinMaps want = PlainJoin<TKey, std::less<>>(type, mainKeys, joinedKeys);
      ASSERT_EQ(got.ResultRows, want.ResultRows);
      TQZJoinRowMap gotMain, gotJoined;
      for (int64_t r = 0; r < got.ResultRows; ++r) {
        gotMain.push_back(got.SourceRow(0, r));
        gotJoined.push_back(type == jtDifference ? -1 : got.SourceRow(1, r));
      }
      ASSERT_EQ(gotMain, want.Main);
      ASSERT_EQ(gotJoined, want.Joined);
      // The blocks against the cells, in blocks of a few sizes, the first reaching before the
      // first row and the last past the end (the others read the maps' own entries); every
      // join type (the full and the right join: rows of neither side, either side driving).
      for (int32_t table = 0; table < 2; ++table) {
        for (int32_t column = 0; column < 3; ++column) {
          SCOPED_TRACE(::testing::Message() << "table " << table << " column " << column);
          Ref<IQZValuesReader> reader;
          sources[table]->GetColumnReader(column, reader);
          ASSERT_TRUE(reader);
          const int64_t size = column == 0 ? 70001 : column == 1 ? 4096 : 999;
          for (int64_t start = -7; start < got.ResultRows + 1; start += size) {
            const auto n = static_cast<size_t>(size);
            std::vector<uint8_t> nulls(n);
            int64_t nullCount = 0;
            if (column == 0) {
              std::vector<int64_t> values(n);
              nullCount = ReadJoinIntegerBlock(got, table, *reader, start, values, nulls);
              for (size_t i = 0; i < n; ++i) {
                const int64_t row = got.SourceRow(table, start + static_cast<int64_t>(i));
                int64_t v = 0;
                const bool has = row >= 0 && reader->GetValueAsInteger(row, v);
                ASSERT_EQ(nulls[i], has ? 0 : 1) << start + static_cast<int64_t>(i);
                ASSERT_EQ(values[i], has ? v : 0) << start + static_cast<int64_t>(i);
              }
            } else if (column == 1) {
              std::vector<double> values(n);
              nullCount = ReadJoinFloatBlock(got, table, *reader, start, values, nulls);
              for (size_t i = 0; i < n; ++i) {
                const int64_t row = got.SourceRow(table, start + static_cast<int64_t>(i));
                double v = 0;
                const bool has = row >= 0 && reader->GetValueAsFloat(row, v);
                ASSERT_EQ(nulls[i], has ? 0 : 1) << start + static_cast<int64_t>(i);
                if (has) {
                  ASSERT_EQ(values[i], v) << start + static_cast<int64_t>(i);
                } else {
                  ASSERT_TRUE(std::isnan(values[i]));
                }
              }
            } else {
              std::vector<std::string_view> values(n);
              TQZStringBatchStore store;
              nullCount = ReadJoinStringBlock(got, table, *reader, start, values, store, nulls);
              for (size_t i = 0; i < n; ++i) {
                const int64_t row = got.SourceRow(table, start + static_cast<int64_t>(i));
                std::string v;
                const bool has = row >= 0 && reader->GetValueAsString(row, v);
                ASSERT_EQ(nulls[i], has ? 0 : 1) << start + static_cast<int64_t>(i);
                ASSERT_EQ(values[i], has ? v : std::string()) << start + static_cast<int64_t>(i);
              }
            }
            ASSERT_EQ(nullCount, std::count(nulls.begin(), nulls.end(), 1));
          }
        }
      }
    }
    // A cancelled run stops every join type on this road, before its maps hold a row.
    for (TQZJoinType type : {jtJoin, jtLeftJoin, jtRightJoin, jtFullJoin, jtDifference}) {
      Ref<IQZProgressTrackerProcess> process = NewProcess();
      process->StartProcess(100);
      process.As<IQZProgressTrackerProcessControl>()->Cancel();
      TQZJoinMaps maps;
      EXPECT_FALSE(BuildJoinMaps(type, {m, {0}, {dtInteger}}, {j, {0}, {dtInteger}},
                                 m->get_RowCount(), j->get_RowCount(), nullptr, process.get(),
                                 maps));
      EXPECT_TRUE(maps.Main.empty() && maps.Joined.empty());
    }
  }
}

// Blocks of listed source rows read as those rows' cells read one at a time: consecutive rows
// (one batch straight into the block), rows close together (a batch of their range, picked),
// rows anywhere (the reader's gather), each also with rows of no source, and none at all; from
// the row store (its gather) and from a table of Variants (cell by cell); every column read as
// Integer, Float and String, with nulls, NaN, infinities, -0.0 and 0.0, duplicates and texts
// that are no number: each value bit for bit, each null and the null count, and a block failing
// exactly where one of its own cells does.
TEST_F(JoinNode, RowBlocksReadAsTheirCells) {
  std::mt19937_64 random(31);
  constexpr int64_t kRows = 9000;
  const double floats[] = {0.0,
                           -0.0,
                           std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(),
                           1.0,
                           -3.0,
                           2.5};
  const char* texts[] = {"12", "-0.5", "", "7", "x0"};
  TTable variants{{{dtInteger, "i"}, {dtFloat, "f"}, {dtString, "s"}}, {}};
  for (int64_t r = 0; r < kRows; ++r) {
    std::vector<Variant> cells(3, Variant::Null());
    if (random() % 6 != 0) cells[0] = Variant(static_cast<int64_t>(random() % 50) - 25);
    if (random() % 6 != 0) cells[1] = Variant(floats[random() % std::size(floats)]);
    // Now and then a text that is no number.
    if (random() % 6 != 0)
      cells[2] =
          Variant(std::string(random() % 1500 == 0 ? "abc" : texts[random() % std::size(texts)]));
    variants.Rows.push_back(std::move(cells));
  }
  Owned<TQZVariantCachedDataSet> store = testing::StoredTable(variants.Columns, variants.Rows);
  IQZDataSource* sources[] = {static_cast<TQZCustomDataSource*>(store.get()),
                              testing::AsSource(Table(variants))};
  // The rows of one block: shape 0 consecutive, 1 close together, 2 anywhere; some -1 (none).
  auto blockRows = [&](int shape, bool gaps, size_t m) {
    std::vector<int64_t> rows(m);
    const int64_t first = static_cast<int64_t>(random() % static_cast<uint64_t>(kRows - m));
    const auto width = static_cast<uint64_t>(m + random() % (2 * m + 1) + 1);
    for (size_t i = 0; i < m; ++i)
      rows[i] = shape == 0 ? first + static_cast<int64_t>(i)
                : shape == 1
                    ? std::min<int64_t>(kRows - 1, first + static_cast<int64_t>(random() % width))
                    : static_cast<int64_t>(random() % kRows);
    if (shape == 1 && random() % 2) std::sort(rows.begin(), rows.end());
    if (gaps)
      for (int64_t& r : rows)
        if (random() % 4 == 0) r = -1;
    return rows;
  };
  for (IQZDataSource* source : sources) {
    for (int32_t column = 0; column < 3; ++column) {
      Ref<IQZValuesReader> reader;
      source->GetColumnReader(column, reader);
      ASSERT_TRUE(reader);
      for (int round = 0; round < 60; ++round) {
        const int shape = round % 3;
        const bool gaps = round % 6 >= 3;
        const auto m = static_cast<size_t>(round % 10 == 9 ? random() % 3 : random() % 400);
        std::vector<int64_t> rows = blockRows(shape, gaps, m);
        if (round == 59) std::fill(rows.begin(), rows.end(), -1);
        SCOPED_TRACE(::testing::Message() << "column " << column << " round " << round << " rows "
                                          << m << (source == sources[0] ? " store" : " variants"));
        // One read type: the block's values, nulls and count, or its failure, against the cells.
        auto check = [&]<class T>(auto readBlock, auto readCell, T nullValue) {
          std::vector<T> values(m);
          std::vector<uint8_t> nulls(m, 2);
          TQZStringBatchStore texts;
          std::optional<int64_t> count;
          try {
            count = readBlock(std::span<const int64_t>(rows), std::span<T>(values),
                              TQZNullsBatch(nulls), texts);
          } catch (const std::exception&) {
          }
          std::vector<std::optional<T>> cells(m);
          std::deque<std::string> kept;
          bool cellFailed = false;
          for (size_t i = 0; i < m && !cellFailed; ++i) {
            try {
              if (rows[i] >= 0) cells[i] = readCell(rows[i], kept);
            } catch (const std::exception&) {
              cellFailed = true;
            }
          }
          ASSERT_EQ(count.has_value(), !cellFailed);
          if (!count) return;
          for (size_t i = 0; i < m; ++i) {
            ASSERT_EQ(nulls[i], cells[i] ? 0 : 1) << i;
            const T want = cells[i] ? *cells[i] : nullValue;
            if constexpr (std::is_same_v<T, double>)
              ASSERT_EQ(std::bit_cast<uint64_t>(values[i]), std::bit_cast<uint64_t>(want)) << i;
            else
              ASSERT_EQ(values[i], want) << i;
          }
          EXPECT_EQ(*count, std::count(nulls.begin(), nulls.end(), 1));
        };
        check([&](std::span<const int64_t> r, std::span<int64_t> v, TQZNullsBatch n,
                  TQZStringBatchStore&) { return ReadRowsIntegerBlock(r, *reader, v, n); },
              [&](int64_t r, std::deque<std::string>&) -> std::optional<int64_t> {
                int64_t v = 0;
                if (!reader->GetValueAsInteger(r, v)) return std::nullopt;
                return v;
              },
              int64_t{0});
        check([&](std::span<const int64_t> r, std::span<double> v, TQZNullsBatch n,
                  TQZStringBatchStore&) { return ReadRowsFloatBlock(r, *reader, v, n); },
              [&](int64_t r, std::deque<std::string>&) -> std::optional<double> {
                double v = 0;
                if (!reader->GetValueAsFloat(r, v)) return std::nullopt;
                return v;
              },
              kNullFloat);
        check([&](std::span<const int64_t> r, std::span<std::string_view> v, TQZNullsBatch n,
                  TQZStringBatchStore& t) { return ReadRowsStringBlock(r, *reader, v, t, n); },
              [&](int64_t r, std::deque<std::string>& kept) -> std::optional<std::string_view> {
                std::string v;
                if (!reader->GetValueAsString(r, v)) return std::nullopt;
                return std::string_view(kept.emplace_back(std::move(v)));
              },
              std::string_view());
      }
    }
  }
}

// The output read as another type in blocks gives what its cells give, from the row store and
// from a table of Variants: a NaN, the infinities, 1e30 and the 64-bit edges of a Float column
// read as Integer are null in a block as in a cell, and a text that is no number fails or reads
// as null in a block exactly as its cell does.
TEST_F(JoinNode, OutputBlocksOfAnotherTypeReadAsTheCells) {
  const double floats[] = {std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           1e30,
                           -1e30,
                           9.2233720368547758e18,
                           -9.2233720368547758e18,
                           -0.0,
                           2.5,
                           3.5};
  const char* texts[] = {"1.5", "", "NAN", "1e30", "9223372036854775808", "12", "-0"};
  TTable variants = {{{dtInteger, "k"}, {dtFloat, "f"}, {dtString, "s"}}, {}};
  const size_t n = std::size(floats) + 1;
  for (size_t r = 0; r < n; ++r) {
    std::vector<Variant> cells(3, Variant::Null());
    cells[0] = Variant(static_cast<int64_t>(r % 4));
    if (r < std::size(floats)) cells[1] = Variant(floats[r]);
    if (r < std::size(texts)) cells[2] = Variant(texts[r]);
    variants.Rows.push_back(std::move(cells));
  }
  Owned<TQZVariantCachedDataSet> store = testing::StoredTable(variants.Columns, variants.Rows);
  // Main the row store, joined the Variants, and the other way round.
  for (int order = 0; order < 2; ++order) {
    SCOPED_TRACE(order == 0 ? "main stored" : "joined stored");
    Ref<TQZJoinDataEngineVendor> v = Make<TQZJoinDataEngineVendor>();
    fRoot->Place(v->Scope()->AsScope());
    IQZModelComponentEngineVendor* intf = static_cast<IQZJoinDataEngineVendor*>(v.get());
    fVendors.push_back(Ref<IUnknown>(intf));
    Ref<IQZModelComponent> c = NewComponent(intf);
    IQZDataSource* stored = static_cast<TQZCustomDataSource*>(store.get());
    IQZDataSource* other = testing::AsSource(Table(variants));
    LinkInput(c.get(), "MainDataSource", order == 0 ? stored : other);
    LinkInput(c.get(), "JoinedDataSource", order == 0 ? other : stored);
    OpenInput(c.get(), "MainDataSource");
    OpenInput(c.get(), "JoinedDataSource");
    Link(c.get(), "k", "k");
    Engine(c.get())->SetJoinType(jtLeftJoin);
    ASSERT_GT(Run(c.get()).size(), n);
    testing::ExpectBlocksReadAsCells(testing::AsSource(OpenOutput(c.get(), 0)));
  }
}

// The output over random tables of every data type (a row store, whose texts parse strictly,
// or a table of Variants, beside a table of other types) read in blocks gives what its
// cells give: the Date/time, Boolean and Variant columns gathered as another type (their blocks
// converted in one pass) with NaN, the infinities, dates beyond the calendar, Variants of every
// kind and texts that are no number, failing where a cell does.
TEST_F(JoinNode, OutputBlocksOfEveryInputTypeReadAsTheCells) {
  const auto [kinds, numbers] = testing::RandomKindTables();
  Owned<TQZVariantCachedDataSet> store = testing::StoredTable(kinds.Columns, kinds.Rows);
  for (const bool stored : {true, false})
    for (const bool kindsMain : {true, false}) {
      SCOPED_TRACE(::testing::Message()
                   << (stored ? "row store" : "Variants") << (kindsMain ? ", main" : ", joined"));
      Ref<TQZJoinDataEngineVendor> v = Make<TQZJoinDataEngineVendor>();
      fRoot->Place(v->Scope()->AsScope());
      IQZModelComponentEngineVendor* intf = static_cast<IQZJoinDataEngineVendor*>(v.get());
      fVendors.push_back(Ref<IUnknown>(intf));
      Ref<IQZModelComponent> c = NewComponent(intf);
      IQZDataSource* kindsSource = stored ? static_cast<TQZCustomDataSource*>(store.get())
                                          : testing::AsSource(Table({kinds.Columns, kinds.Rows}));
      IQZDataSource* numbersSource = testing::AsSource(Table({numbers.Columns, numbers.Rows}));
      LinkInput(c.get(), "MainDataSource", kindsMain ? kindsSource : numbersSource);
      LinkInput(c.get(), "JoinedDataSource", kindsMain ? numbersSource : kindsSource);
      OpenInput(c.get(), "MainDataSource");
      OpenInput(c.get(), "JoinedDataSource");
      Link(c.get(), "k", "k");
      Engine(c.get())->SetJoinType(jtFullJoin);
      ASSERT_GT(Run(c.get()).size(), 1u);
      testing::ExpectBlocksReadAsCells(testing::AsSource(OpenOutput(c.get(), 0)));
    }
}

// One Integer key column reads its cells in blocks and finds groups by value: the groups, their
// numbering and their key bytes are the tuple road's, for few and for many distinct values
// (the table of group numbers grown many times), nulls, the extremes, and a Float column keyed
// as Integer (which keeps the tuple road); a cancel stops both at once.
TEST_F(JoinNode, IntegerKeysGroupAsTheTupleRoadGroups) {
  std::mt19937_64 random(11);
  struct TCase {
    size_t Rows;
    int64_t Distinct;  // 0: any 64-bit value
    int NullOneIn;
    int Shift = 0;  // the values multiplied by 2^Shift (their low bits all zero)
  };
  const TCase cases[] = {{0, 4, 3},          {1, 4, 2},     {300, 4, 6},          {5000, 0, 9},
                         {70000, 50000, 50}, {70000, 3, 0}, {20000, 20000, 0, 40}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Rows);
    TTable t{{{dtInteger, "i"}, {dtFloat, "f"}}, {}};
    for (size_t r = 0; r < c.Rows; ++r) {
      std::vector<Variant> cells;
      if (c.NullOneIn && random() % static_cast<uint64_t>(c.NullOneIn) == 0) {
        cells.push_back(Variant::Null());
      } else {
        int64_t v = c.Distinct
                        ? static_cast<int64_t>(random() % static_cast<uint64_t>(c.Distinct)) -
                              c.Distinct / 2
                        : static_cast<int64_t>(random());
        v = static_cast<int64_t>(static_cast<uint64_t>(v) << c.Shift);
        if (r == 1) v = std::numeric_limits<int64_t>::min();
        if (r == 2) v = std::numeric_limits<int64_t>::max();
        cells.push_back(Variant(v));
      }
      cells.push_back(Variant(static_cast<double>(random() % 5) / 2));
      t.Rows.push_back(std::move(cells));
    }
    IQZDataSource* source = testing::AsSource(Table(t));
    for (int32_t column : {0, 1}) {
      SCOPED_TRACE(column);
      const TQZJoinKeySide side{source, {column}, {dtInteger}};
      std::vector<int32_t> groups, plainGroups;
      std::vector<std::string> keys, plainKeys;
      ASSERT_TRUE(IndexJoinKeys(side, groups, keys, nullptr));
      ASSERT_TRUE(IndexJoinKeyTuples(side, plainGroups, plainKeys, nullptr));
      EXPECT_EQ(groups, plainGroups);
      EXPECT_EQ(keys, plainKeys);
      int asked = 0, plainAsked = 0;
      const bool stopped = !IndexJoinKeys(side, groups, keys, [&] { return ++asked > 0; });
      const bool plainStopped =
          !IndexJoinKeyTuples(side, plainGroups, plainKeys, [&] { return ++plainAsked > 0; });
      EXPECT_EQ(stopped, plainStopped);
      EXPECT_EQ(asked, plainAsked);
    }
  }
}

}  // namespace
}  // namespace qz
