// The join node on real components: its kind and ports, each join type's rows and their order,
// the key rules (nulls, case, Integer against Float, -0.0 and NaN), the joins without links, the
// output columns (keys, prefixes), the one-sided link refused before any read, the row-count
// overflow, the stored form, and the maps of random tables against the plain ordered way.
#include "nodes/transform/join/join_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "config/testing/config_forms.h"
#include "core/testing/error_of.h"
#include "model/engines/testing/dataset_engine_fixtures.h"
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
  }
  testing::TFixedInputTable* Table(const TTable& shape) {
    Owned<testing::TFixedInputTable> t = NewOwned<testing::TFixedInputTable>();
    for (const auto& [type, name] : shape.Columns) t->AddDef(type, name);
    t->Rows = shape.Rows;
    t->UpdateConfigState(false);
    t->Open();
    fTables.push_back(std::move(t));
    return fTables.back().get();
  }
  Ref<IQZModelComponent> Node(const TTable& main, const TTable& joined) {
    Ref<TQZJoinDataEngineVendor> v = Make<TQZJoinDataEngineVendor>();
    fRoot->Place(v->Scope()->AsScope());
    IQZModelComponentEngineVendor* intf = static_cast<IQZJoinDataEngineVendor*>(v.get());
    fVendors.push_back(Ref<IUnknown>(intf));
    Ref<IQZModelComponent> c = NewComponent(intf);
    LinkInput(c.get(), "MainDataSource", testing::AsSource(Table(main)));
    LinkInput(c.get(), "JoinedDataSource", testing::AsSource(Table(joined)));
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
  Ref<IQZModelComponent> c = Node(kMain2, kJoined3);
  Engine(c.get())->Links()->AddLink2(Column(c.get(), jttMain, "k"), nullptr);
  EXPECT_EQ(ErrorOf([&] { Run(c.get()); }),
            "Link 1 (\"k\" - \"\") must name a column of both the main and the joined table");
  // A joined column that is gone: the same.
  Engine(c.get())->Links()->Clear();
  Ref<IQZColumnsPairLink> link = Engine(c.get())->Links()->AddPairLink();
  link->get_Left().As<IQZColumnInfoLinkDef>()->set_Name("k");
  dynamic_cast<TQZColumnsMultiLink*>(Engine(c.get())->Links()->MultiLinkItemAt(0))
      ->GetLink(1)
      ->LoadStoredName("gone");
  EXPECT_EQ(ErrorOf([&] { Run(c.get()); }),
            "Link 1 (\"k\" - \"gone\") must name a column of both the main and the joined table");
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
  const std::string xml = testing::SaveObjectXml("Engine", static_cast<IQZConfigPersistEx*>(e));
  EXPECT_NE(xml.find("Links"), std::string::npos) << xml;
  Ref<IQZModelComponent> d = Node(kMain2, kJoined3);
  testing::LoadObjectXml("Engine", static_cast<IQZConfigPersistEx*>(Engine(d.get())), xml);
  EXPECT_EQ(Engine(d.get())->GetJoinType(), jtFullJoin);
  EXPECT_EQ(Engine(d.get())->GetNamePrefix(), "J_");
  ASSERT_EQ(Engine(d.get())->Links()->GetCount(), 1);
  EXPECT_EQ(Run(d.get()), Run(c.get()));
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

TQZJoinMaps PlainJoin(TQZJoinType type, const std::vector<std::vector<TKeyValue>>& main,
                      const std::vector<std::vector<TKeyValue>>& joined) {
  std::map<std::vector<TKeyValue>, std::vector<int64_t>, TKeyLess> mainGroups, joinedGroups;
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
        std::vector<int64_t> gotMain, gotJoined;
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
