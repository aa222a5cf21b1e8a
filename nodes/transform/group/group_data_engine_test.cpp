// The group node on real components: its checks, the output columns and their types, the
// aggregates of dimensions and facts, the List options, Only, empty inputs and the stored form.
#include "nodes/transform/group/group_data_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "core/values/value_convert.h"
#include "model/engines/testing/dataset_engine_fixtures.h"
#include "model/workflow/testing/workflow_fixtures.h"
#include "nodes/transform/testing/block_reads.h"
#include "nodes/transform/testing/counting_table.h"
#include "nodes/transform/transform_module.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TTestRows;

class GroupDataNode : public testing::DataSetEngineFixture {
 protected:
  void SetUp() override {
    DataSetEngineFixture::SetUp();
    RegisterNodesTransformModule();
  }
  void TearDown() override {
    DataSetEngineFixture::TearDown();
    fVendors.clear();
  }
  template <class TTable = testing::TFixedInputTable>
  Ref<IQZModelComponent> Node(std::initializer_list<std::pair<const char*, TQZDataType>> cols,
                              TTestRows rows, TTable** table = nullptr) {
    Ref<TQZGroupDataEngineVendor> v = Make<TQZGroupDataEngineVendor>();
    fRoot->Place(v->Scope()->AsScope());
    IQZModelComponentEngineVendor* intf = static_cast<IQZGroupDataEngineVendor*>(v.get());
    fVendors.push_back(Ref<IUnknown>(intf));
    Ref<IQZModelComponent> c = NewComponent(intf);
    Owned<TTable> t = NewOwned<TTable>();
    if (table) *table = t.get();
    for (const auto& [name, type] : cols)
      t->AddDef(type, name)->set_DisplayName(std::string(name) + " caption");
    t->Rows = std::move(rows);
    t->UpdateConfigState(false);
    t->Open();
    LinkInput(c.get(), "DataSource", testing::AsSource(t.get()));
    fTables.push_back(std::move(t));
    OpenInput(c.get(), "DataSource");
    return c;
  }
  static TQZGroupDataEngine* Engine(IQZModelComponent* c) {
    return EngineOf<TQZGroupDataEngine>(c);
  }
  static Ref<IQZTuneColumnDef> Def(IQZModelComponent* c, const char* name) {
    return Engine(c)->get_ColumnDefs()->FindColumnDef(name).As<IQZTuneColumnDef>();
  }
  static void Dimension(IQZModelComponent* c, const char* name) {
    Def(c, name)->set_UsageType(utGroup);
  }
  static TQZGroupDataColumnDefExtension* Fact(IQZModelComponent* c, const char* name,
                                              TQZGroupDataFunctions functions) {
    Ref<IQZTuneColumnDef> d = Def(c, name);
    d->set_UsageType(utValue);
    TQZGroupDataColumnDefExtension* e = GroupDataExtensionOf(d.get());
    if (e) e->SetGroupFunctions(functions);
    return e;
  }
  TQZDerivedDataSource* Run(IQZModelComponent* c) {
    OpenInput(c, "DataSource");
    auto* e = Engine(c);
    e->BroadcastPortState(2);
    e->ExecuteEx(NewProcess().get());
    return OpenOutput(c, 0);
  }
  struct TColumn {
    std::string Name, Caption;
    TQZDataType Type;
    std::vector<std::string> Values;
  };
  static std::vector<TColumn> Columns(TQZDerivedDataSource* view) {
    IQZDataSource* t = testing::AsSource(view);
    std::vector<TColumn> out;
    Ref<IQZColumnInfos> defs = t->get_ColumnDefs();
    for (int32_t i = 0; i < defs->get_Count(); ++i) {
      Ref<IQZColumnInfo> info = defs->ColumnInfoAt(i);
      TColumn col{info->get_Name(), info->get_DisplayName(), info->get_DataType(), {}};
      for (int64_t r = 0; r < t->get_RowCount(); ++r) {
        const Variant v = t->AsVariant(r, i);
        col.Values.push_back(t->IsNull(r, i) ? "<null>" : VarToStr(v));
        // Every cell of a number column answers Integer and Float reads as its Variant does.
        if (col.Type != dtInteger && col.Type != dtFloat) continue;
        int64_t got = 0, want = 0;
        const bool integer = t->GetValueAsInteger(r, i, got);
        EXPECT_EQ(integer, !v.IsNullOrEmpty() && TryVarToInt64(v, want))
            << col.Name << " row " << r;
        if (integer) {
          EXPECT_EQ(got, want) << col.Name << " row " << r;
        }
        double gotFloat = 0, wantFloat = 0;
        const bool number = t->GetValueAsFloat(r, i, gotFloat);
        EXPECT_EQ(number, !v.IsNullOrEmpty() && TryVarToFloat(v, wantFloat))
            << col.Name << " row " << r;
        if (number) {
          EXPECT_EQ(std::bit_cast<uint64_t>(gotFloat), std::bit_cast<uint64_t>(wantFloat))
              << col.Name << " row " << r;
        }
      }
      out.push_back(col);
    }
    return out;
  }

  std::vector<Ref<IUnknown>> fVendors;
};

const Variant N = Variant::Null();
Variant I(int64_t v) { return Variant(v); }
Variant S(const char* v) { return Variant(v); }

TEST_F(GroupDataNode, ChecksNameTheFactWithoutFunctions) {
  Ref<IQZModelComponent> c = Node({{"X", dtInteger}}, {});
  EXPECT_EQ(ErrorOf([&] { Engine(c.get())->Verify(); }), "No columns for processing specified");
  Fact(c.get(), "X", {});
  EXPECT_EQ(ErrorOf([&] { Engine(c.get())->Verify(); }),
            "At least one aggregation option for \"X caption\" fact must be specified");
}

TEST_F(GroupDataNode, DimensionsFactsTypesAndCaptions) {
  Ref<IQZModelComponent> c =
      Node({{"G", dtString}, {"X", dtInteger}},
           {{S("b"), I(1)}, {S("a"), I(2)}, {S("b"), N}, {N, I(4)}, {S("a"), I(5)}});
  Dimension(c.get(), "G");
  Fact(c.get(), "X", {gdSum, gdCount, gdNullCount, gdMax});
  const std::vector<TColumn> cols = Columns(Run(c.get()));
  ASSERT_EQ(cols.size(), 5u);
  EXPECT_EQ(cols[0].Name, "G");
  EXPECT_EQ(cols[0].Values, (std::vector<std::string>{"b", "a", "<null>"}));
  EXPECT_EQ(cols[1].Name, "X_Sum");
  EXPECT_EQ(cols[1].Caption, "X caption|Sum");
  EXPECT_EQ(cols[1].Type, dtFloat);  // Float for an Integer source
  EXPECT_EQ(cols[1].Values, (std::vector<std::string>{"1", "7", "4"}));
  EXPECT_EQ(cols[2].Name, "X_Count");
  EXPECT_EQ(cols[2].Type, dtInteger);
  EXPECT_EQ(cols[2].Values, (std::vector<std::string>{"2", "2", "1"}));  // nulls counted
  EXPECT_EQ(cols[3].Name, "X_Max");
  EXPECT_EQ(cols[4].Name, "X_Null");
  EXPECT_EQ(cols[4].Values, (std::vector<std::string>{"1", "0", "0"}));
  // Sorted: the groups in key order, nulls first.
  Engine(c.get())->SetSortedResult(true);
  EXPECT_EQ(Columns(Run(c.get()))[0].Values, (std::vector<std::string>{"<null>", "a", "b"}));
}

TEST_F(GroupDataNode, ListOptionsAndOnly) {
  struct Case {
    bool unique, sort;
    const char* text;
  };
  for (const Case& k : {Case{true, false, "b,a"}, Case{false, false, "b,a,b"},
                        Case{true, true, "a,b"}, Case{false, true, "a,b,b"}}) {
    Ref<IQZModelComponent> c = Node({{"S", dtString}}, {{S("b")}, {S("a")}, {S("b")}});
    TQZGroupDataColumnDefExtension* e = Fact(c.get(), "S", {gdConcat});
    ASSERT_TRUE(e);
    e->SetUniqueOnly(k.unique);
    e->SetSort(k.sort);
    const std::vector<TColumn> cols = Columns(Run(c.get()));
    ASSERT_EQ(cols.size(), 1u);
    EXPECT_EQ(cols[0].Name, "S_Concat");
    EXPECT_EQ(cols[0].Values, (std::vector<std::string>{k.text}));
  }
  // The joined values of an Integer are a text ("1,2" is no Integer): a String column.
  Ref<IQZModelComponent> numbers = Node({{"X", dtInteger}}, {{I(2)}, {I(1)}, {I(2)}});
  Fact(numbers.get(), "X", {gdConcat});
  const std::vector<TColumn> joined = Columns(Run(numbers.get()));
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].Type, dtString);
  EXPECT_EQ(joined[0].Values, (std::vector<std::string>{"2,1"}));
  EXPECT_EQ(testing::AsSource(OpenOutput(numbers.get(), 0))
                ->get_ColumnDefs()
                ->ColumnInfoAt(0)
                ->get_DataKind(),
            dkDiscrete);
  for (auto [rows, only] : {std::pair{TTestRows{{S("A")}, {S("A")}, {N}}, "A"},
                            std::pair{TTestRows{{S("A")}, {S("B")}}, "<null>"}}) {
    Ref<IQZModelComponent> c = Node({{"S", dtString}}, rows);
    Fact(c.get(), "S", {gdOnly});
    EXPECT_EQ(Columns(Run(c.get()))[0].Values, (std::vector<std::string>{only}));
  }
}

TEST_F(GroupDataNode, EmptyInputsAndOrder) {
  // Facts only on an empty input: one row; with a dimension: none.
  Ref<IQZModelComponent> c = Node({{"G", dtString}, {"X", dtFloat}, {"Y", dtFloat}}, {});
  Fact(c.get(), "X", {gdCount});
  EXPECT_EQ(Columns(Run(c.get()))[0].Values, (std::vector<std::string>{"0"}));
  Dimension(c.get(), "G");
  EXPECT_EQ(Columns(Run(c.get()))[0].Values.size(), 0u);
  // Order puts Y's aggregates before X's, dimensions first.
  Ref<IQZModelComponent> d = Node({{"G", dtString}, {"X", dtFloat}, {"Y", dtFloat}}, {});
  Fact(d.get(), "X", {gdCount})->SetOrder(5);
  Fact(d.get(), "Y", {gdMin})->SetOrder(1);
  Dimension(d.get(), "G");
  const std::vector<TColumn> cols = Columns(Run(d.get()));
  ASSERT_EQ(cols.size(), 3u);
  EXPECT_EQ(cols[1].Name, "Y_Min");
  EXPECT_EQ(cols[2].Name, "X_Count");
}

// A cancel while the rows are grouped, while the medians are computed or while the groups are
// sorted ends the run cancelled in that stage, the stages before it completed, and publishes no
// group: the output of the run before is gone too.
TEST_F(GroupDataNode, ACancelledRunPublishesNothing) {
  constexpr int64_t kRows = 20'000;
  TTestRows rows;
  for (int64_t r = 0; r < kRows; ++r) rows.push_back({I((r * 7919) % 5000), Variant(r * 0.5)});
  testing::TCountingTable* t = nullptr;
  Ref<IQZModelComponent> c =
      Node<testing::TCountingTable>({{"G", dtInteger}, {"X", dtFloat}}, rows, &t);
  Dimension(c.get(), "G");
  Fact(c.get(), "X", {gdSum});
  TQZGroupDataEngine* e = Engine(c.get());
  e->SetDimValuesCached(false);  // the sort reads the keys again from the input
  // The reads of a complete run: of the grouping alone, with the medians or with the sort.
  auto reads = [&](bool medians, bool sorted) {
    Fact(c.get(), "X",
         medians ? TQZGroupDataFunctions{gdSum, gdMedian} : TQZGroupDataFunctions{gdSum});
    e->SetSortedResult(sorted);
    t->Reads = 0;
    Run(c.get());
    return t->Reads.load();
  };
  const int64_t grouping = reads(false, false);
  const int64_t withMedians = reads(true, false);
  ASSERT_GT(withMedians, grouping);
  ASSERT_GT(reads(false, true), grouping);
  struct Case {
    const char* stage;
    bool medians, sorted;
    int64_t cancelAt;
  };
  const std::vector<Case> cases = {
      {"Data grouping", false, false, grouping / 2},
      {"Median calculating", true, false, withMedians - kRows / 4},  // the pass reads each row's X
      {"Grouped data sorting", false, true, grouping + 10},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.stage);
    reads(k.medians, k.sorted);  // a complete run first
    ASSERT_EQ(testing::AsSource(OpenOutput(c.get(), 0))->get_RowCount(), 5000);
    OpenInput(c.get(), "DataSource");
    e->BroadcastPortState(2);
    Ref<IQZProgressTrackerProcess> p = NewProcess();
    t->Reads = 0;
    t->CancelAt = k.cancelAt;
    t->ToCancel = p.As<IQZProgressTrackerProcessControl>().get();
    EXPECT_EQ(ErrorOf([&] { e->ExecuteEx(p.get()); }), testing::kNoError);
    t->ToCancel = nullptr;
    t->CancelAt = -1;
    EXPECT_EQ(p->GetStatus(), ptpsExplicitCanceled);
    // The stage the cancel met is the last one begun.
    std::vector<std::string> begun;
    std::vector<Ref<IQZProgressTrackerProcess>> stack = {p};
    while (!stack.empty()) {
      Ref<IQZProgressTrackerProcess> q = stack.back();
      stack.pop_back();
      std::vector<Ref<IQZProgressTrackerProcess>> children;
      q->GetChildProcesses(children);
      for (const Ref<IQZProgressTrackerProcess>& child : children) {
        begun.push_back(child->get_Caption());
        stack.push_back(child);
      }
    }
    EXPECT_NE(std::find(begun.begin(), begun.end(), std::string(k.stage)), begun.end());
    const std::vector<std::string> stages = {"Data grouping", "Median calculating",
                                             "Grouped data sorting"};
    for (auto later = std::find(stages.begin(), stages.end(), k.stage) + 1; later != stages.end();
         ++later) {
      EXPECT_EQ(std::find(begun.begin(), begun.end(), *later), begun.end()) << *later;
    }
    EXPECT_EQ(testing::AsSource(OpenOutput(c.get(), 0))->get_RowCount(), 0);
  }
}

// Keys are equal only when their bytes are: "ä" composed and decomposed (equal under a
// collator) stay two groups, sorted or not.
TEST_F(GroupDataNode, KeysEqualByBytesOnly) {
  const char* composed = "\xc3\xa4";
  const char* decomposed = "a\xcc\x88";
  Ref<IQZModelComponent> c =
      Node({{"G", dtString}}, {{S(composed)}, {S("b")}, {S(decomposed)}, {S(composed)}});
  Dimension(c.get(), "G");
  EXPECT_EQ(Columns(Run(c.get()))[0].Values, (std::vector<std::string>{composed, "b", decomposed}));
  Engine(c.get())->SetSortedResult(true);
  EXPECT_EQ(Columns(Run(c.get()))[0].Values.size(), 3u);
}

// On several threads the node gives the output of one thread: groups, their order sorted or not
// (ties of texts equal under the locale's order included), keys and every aggregate's text.
TEST_F(GroupDataNode, SeveralThreadsGiveTheOutputOfOne) {
  const char* texts[] = {"a", "A", "\xc3\xa4", "a\xcc\x88", "b", ""};
  const double floats[] = {0.1, 1e16, -1e16, 2.5, -0.0, 0.0};
  TTestRows rows;
  uint64_t state = 12345;
  auto pick = [&](uint64_t n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int64_t>((state >> 33) % n);
  };
  for (int r = 0; r < 4000; ++r)
    rows.push_back({pick(15) == 0 ? N : S(texts[pick(6)]), pick(20) == 0 ? N : I(pick(200)),
                    pick(10) == 0 ? N : Variant(floats[pick(6)]), S(texts[pick(6)])});
  for (bool cached : {true, false})
    for (bool sorted : {false, true}) {
      SCOPED_TRACE(std::string(cached ? "cached" : "re-read") + (sorted ? ", sorted" : ""));
      std::vector<std::vector<TColumn>> outputs;
      for (int32_t threads : {1, 6}) {
        TQZGroupDataEngine::SetGroupThreadsForTesting(threads);
        Ref<IQZModelComponent> c =
            Node({{"G", dtString}, {"K", dtInteger}, {"X", dtFloat}, {"T", dtString}}, rows);
        Dimension(c.get(), "G");
        Dimension(c.get(), "K");
        Fact(c.get(), "X", {gdSum, gdMedian, gdMode, gdStdDev, gdFirst});
        Fact(c.get(), "T", {gdConcat, gdUniqueCount});
        Engine(c.get())->SetDimValuesCached(cached);
        Engine(c.get())->SetSortedResult(sorted);
        outputs.push_back(Columns(Run(c.get())));
      }
      TQZGroupDataEngine::SetGroupThreadsForTesting(0);
      ASSERT_EQ(outputs[0].size(), outputs[1].size());
      for (size_t k = 0; k < outputs[0].size(); ++k) {
        EXPECT_EQ(outputs[1][k].Name, outputs[0][k].Name);
        EXPECT_GT(outputs[0][k].Values.size(), 500u);
        EXPECT_EQ(outputs[1][k].Values, outputs[0][k].Values) << outputs[0][k].Name;
      }
    }
}

// Block reads of the output give its cell reads: facts read as their own kind (Integer
// extremes and counts, Float sums and extremes) and through their Variants (Date/time, texts,
// an Integer's Float sum read as an Integer), null aggregates of groups without values among
// them, on the output's own readers and the typed ones.
TEST_F(GroupDataNode, BlockReadsGiveTheCellReads) {
  const Variant D1 = Variant::Date(45000.25), D2 = Variant::Date(-2.5);
  Ref<IQZModelComponent> c =
      Node({{"G", dtString}, {"I", dtInteger}, {"F", dtFloat}, {"D", dtDateTime}, {"S", dtString}},
           {{S("a"), I(5), Variant(2.5), D1, S("x")},
            {S("b"), N, N, N, N},
            {S("a"), I(-7), Variant(-0.0), D2, S("")},
            {S("c"), I(std::numeric_limits<int64_t>::max()), Variant(1e300), N, S("12")},
            {N, I(3), Variant(0.1), D2, S("y")},
            {S("b"), N, Variant(7.0), N, N},
            {S("c"), I(-1), Variant(1e300), D1, S("abc")}});
  Dimension(c.get(), "G");
  Fact(c.get(), "I", {gdSum, gdCount, gdMin, gdMax, gdAvg, gdFirst});
  Fact(c.get(), "F", {gdSum, gdMax, gdLast, gdNullCount});
  Fact(c.get(), "D", {gdMin, gdMax});
  Fact(c.get(), "S", {gdMin, gdCount});
  IQZDataSource* out = testing::AsSource(Run(c.get()));
  ASSERT_EQ(out->get_RowCount(), 4);
  // (The Float sum of "c", 2e300, fails an Integer read: so does every block holding it.)
  testing::ExpectBlocksReadAsCells(out);
}

TEST_F(GroupDataNode, StoredSettings) {
  Ref<IQZModelComponent> c = Node({{"S", dtString}}, {});
  TQZGroupDataColumnDefExtension* e = Fact(c.get(), "S", {gdCount});
  std::string xml = testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(e), false);
  EXPECT_EQ(xml.find("Separator"), std::string::npos) << xml;  // List keys only with List
  e->SetGroupFunctions({gdCount, gdConcat});
  e->SetSeparator(";");
  xml = testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(e), false);
  EXPECT_NE(xml.find("Separator=\";\""), std::string::npos) << xml;
  Engine(c.get())->SetSortedResult(true);
  const std::string engine =
      testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(Engine(c.get())), false);
  EXPECT_NE(engine.find("SortedResult=\"true\""), std::string::npos) << engine;
}

}  // namespace
}  // namespace qz
