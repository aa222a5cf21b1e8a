// The table-to-variables node on real components: its kind and ports, its checks, the output
// variables' names, captions, types and order, the aggregates over near-copies of small tables
// (Mode, deviation, median, Only, the four list options, an empty table), the median's
// histogram road against a sort, random tables against plain rules, values outside a run and
// a cancelled run.
#include "nodes/transform/conversion/data_to_variables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/errors/exceptions.h"
#include "core/testing/error_of.h"
#include "core/threads/thread_pool.h"
#include "core/values/batch_read.h"
#include "core/values/value_convert.h"
#include "data/table/cached_data_set.h"
#include "data/table/filtered_data_source.h"
#include "data/table/testing/test_tables.h"
#include "model/engines/testing/engine_kind_fixture.h"
#include "model/ports/tune_data_source.h"
#include "nodes/transform/group/group_data_engine.h"
#include "nodes/transform/transform_module.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TTestRows;

const Variant N = Variant::Null();
Variant I(int64_t v) { return Variant(v); }
Variant F(double v) { return Variant(v); }
Variant S(const char* v) { return Variant(v); }

struct TOut {
  std::string Name, Caption;
  TQZDataType Type;
  std::string Value;  // "null" when it has none
};

class DataToVariables : public testing::EngineKindFixture {
 protected:
  void SetUp() override {
    EngineKindFixture::SetUp();
    RegisterNodesTransformModule();
  }
  void TearDown() override {
    EngineKindFixture::TearDown();
    fTables.clear();
  }
  Ref<IQZModelComponent> Node(const std::vector<std::pair<std::string, TQZDataType>>& cols,
                              TTestRows rows) {
    Ref<IQZModelComponent> c =
        NewComponent<TQZDataToVariablesEngineVendor, IQZDataToVariablesEngineVendor>();
    Owned<testing::TFixedInputTable> t = NewOwned<testing::TFixedInputTable>();
    for (const auto& [name, type] : cols) t->AddDef(type, name)->set_DisplayName(name + " caption");
    t->Rows = std::move(rows);
    t->UpdateConfigState(false);
    t->Open();
    Ref<IQZModelInputSocket> socket =
        c->get_InputSockets()->InputSocketItemByName("DataSource")->GetInputSocket();
    socket->set_Input(testing::AsSource(t.get()));
    fTables.push_back(std::move(t));
    OpenInput(c.get());
    return c;
  }
  static void OpenInput(IQZModelComponent* c) {
    Ref<IQZModelSocket> port = c->get_InputSockets()->SocketItemByName("DataSource")->get_Socket();
    Ref<IQZTuneDataSource> source = port.As<IQZTuneDataSourceSocket>()->get_TuneDataSource();
    TQZObject* obj = nullptr;
    auto* tuned =
        TryGetInterfaceObject(source.get(), obj) ? dynamic_cast<TQZTuneDataSource*>(obj) : nullptr;
    ASSERT_NE(tuned, nullptr);
    if (!tuned->Active()) tuned->Open();
  }
  static TQZDataToVariablesEngine* Engine(IQZModelComponent* c) {
    return EngineOf<TQZDataToVariablesEngine>(c);
  }
  static TQZGroupDataColumnDefExtension* Use(IQZModelComponent* c, const std::string& name,
                                             TQZGroupDataFunctions functions, int32_t order = -1) {
    Ref<IQZTuneColumnDef> d =
        Engine(c)->get_ColumnDefs()->FindColumnDef(name).As<IQZTuneColumnDef>();
    d->set_UsageType(utActive);
    TQZGroupDataColumnDefExtension* e = GroupDataExtensionOf(d.get());
    EXPECT_NE(e, nullptr);
    if (e) {
      e->SetGroupFunctions(functions);
      e->SetOrder(order);
    }
    return e;
  }
  static Ref<IQZModelSocket> OutputSocket(IQZModelComponent* c) {
    return c->get_OutputSockets()->SocketItemAt(0)->get_Socket();
  }
  // The output's variables built without a run.
  void OpenOutput(IQZModelComponent* c) {
    OpenInput(c);
    c->get_Engine()->BroadcastPortState(2);
    Activate(OutputSocket(c).get(), [] {});
  }
  // One run inside the output port's activation, which builds the output's variables.
  void Run(IQZModelComponent* c, IQZProgressTrackerProcess* process) {
    OpenInput(c);
    Ref<IQZModelComponentEngine> engine = c->get_Engine();
    engine->BroadcastPortState(2);
    Activate(OutputSocket(c).get(), [&] { engine.As<IQZActivatable>()->ExecuteEx(process); });
  }
  std::vector<TOut> RunAndRead(IQZModelComponent* c) {
    Ref<IQZProgressTrackerProcess> process = NewProcess();
    Run(c, process.get());
    EXPECT_EQ(process->GetStatus(), ptpsCompleted);
    return Read(c);
  }
  static std::vector<TOut> Read(IQZModelComponent* c) {
    std::vector<TOut> out;
    Ref<IQZDerivedVariables> derived = Engine(c)->OutputVariables();
    auto* variables = static_cast<IQZVariables*>(static_cast<IQZEditableVariables*>(derived.get()));
    Ref<IQZVariableItems> items = variables->get_Elements();
    for (int32_t i = 0; i < items->get_Count(); ++i) {
      Ref<IQZVariable> v = items->VariableItemAt(i);
      Ref<IQZValue> value = v->get_Value();
      out.push_back({v->get_Name(), v->get_DisplayName(), v->get_DataType(),
                     value->get_IsNull() ? "null" : VarToStr(value->get_AsVariant())});
    }
    return out;
  }
  static std::vector<std::string> Values(const std::vector<TOut>& out) {
    std::vector<std::string> v;
    for (const TOut& o : out) v.push_back(o.Value);
    return v;
  }

  std::vector<Owned<testing::TFixedInputTable>> fTables;
};

TEST_F(DataToVariables, KindAndPorts) {
  Ref<IQZModelComponent> c = Node({{"X", dtInteger}}, {});
  IQZModelComponentEngineVendor* vendor = fEngineVendors.back().get();
  EXPECT_EQ(QueryInterfaceOrRaise<IQZCaptionInfo>(vendor)->get_Caption(), "Table to Variables");
  EXPECT_EQ(QueryInterfaceOrRaise<IQZDescriptionInfo>(vendor)->get_Description(),
            "Aggregate data into variables");
  std::vector<const TQZTypeInfo*> groups;
  static_cast<TQZDataToVariablesEngineVendor*>(static_cast<IQZDataToVariablesEngineVendor*>(vendor))
      ->GetGroupTypes(groups);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0], TypeInfoOf<IQZVariableModelComponentVendorGroup>());
  Ref<IQZModelInputSocketItems> inputs = c->get_InputSockets();
  ASSERT_EQ(inputs->get_Count(), 1);  // no control variables
  EXPECT_EQ(inputs->SocketItemAt(0)->get_Name(), "DataSource");
  EXPECT_EQ(inputs->SocketItemAt(0)->get_DisplayName(), "Input data source");
  Ref<IQZModelOutputSocketItems> outputs = c->get_OutputSockets();
  ASSERT_EQ(outputs->get_Count(), 1);
  EXPECT_EQ(outputs->SocketItemAt(0)->get_Name(), "Variables");
  EXPECT_EQ(outputs->SocketItemAt(0)->get_DisplayName(), "Output variables");
  EXPECT_TRUE(Engine(c.get())->get_ColumnDefs());
  EXPECT_TRUE(Engine(c.get())->get_TuneDataSource());
}

TEST_F(DataToVariables, ChecksNameTheColumnAndTheRefusedPair) {
  struct TCase {
    const char* Title;
    TQZDataType Type;
    bool Used;
    TQZGroupDataFunctions Functions;
    std::string Expected;
  };
  const TCase cases[] = {
      {"no used column", dtInteger, false, {gdSum}, "No columns for processing specified"},
      {"a used column without functions",
       dtInteger,
       true,
       {},
       "At least one aggregation option for \"X caption\" field must be specified"},
      {"Sum of an Integer", dtInteger, true, {gdSum, gdMedian, gdStdDev}, "(no error)"},
      {"List of a String", dtString, true, {gdConcat, gdMode, gdOnly}, "(no error)"},
      {"Sum of a String",
       dtString,
       true,
       {gdCount, gdSum},
       "Aggregation option \"Sum\" cannot be computed for \"X caption\" field"},
      {"List of a Float",
       dtFloat,
       true,
       {gdConcat},
       "Aggregation option \"List\" cannot be computed for \"X caption\" field"},
      {"Average of a Boolean",
       dtBoolean,
       true,
       {gdAvg},
       "Aggregation option \"Average\" cannot be computed for \"X caption\" field"},
      {"Median of a Date/time",
       dtDateTime,
       true,
       {gdMin, gdMedian},
       "Aggregation option \"Median\" cannot be computed for \"X caption\" field"},
      {"Average of a Date/time",
       dtDateTime,
       true,
       {gdMax, gdAvg},
       "Aggregation option \"Average\" cannot be computed for \"X caption\" field"},
      {"Standard deviation of a Date/time",
       dtDateTime,
       true,
       {gdFirst, gdStdDev},
       "Aggregation option \"Standard deviation\" cannot be computed for \"X caption\" field"},
      {"List of a Date/time",
       dtDateTime,
       true,
       {gdMin, gdConcat},
       "Aggregation option \"List\" cannot be computed for \"X caption\" field"},
      {"Sum of a Date/time",
       dtDateTime,
       true,
       {gdMin, gdSum},
       "Aggregation option \"Sum\" cannot be computed for \"X caption\" field"},
      {"Standard deviation of a Boolean",
       dtBoolean,
       true,
       {gdStdDev},
       "Aggregation option \"Standard deviation\" cannot be computed for \"X caption\" field"},
      {"Maximum of a Date/time", dtDateTime, true, {gdMax, gdFirst, gdNullCount}, "(no error)"},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Title);
    Ref<IQZModelComponent> c = Node({{"X", t.Type}}, {});
    if (t.Used) Use(c.get(), "X", t.Functions);
    EXPECT_EQ(ErrorOf([&] { Engine(c.get())->Verify(); }), t.Expected);
  }
}

TEST_F(DataToVariables, NamesCaptionsTypesAndOrder) {
  Ref<IQZModelComponent> c = Node({{"A", dtString}, {"Amount", dtInteger}, {"When", dtDateTime}},
                                  {{S("x"), I(1), F(45000.5)}});
  Use(c.get(), "A", {gdCount}, 2);
  Use(c.get(), "Amount", {gdSum, gdMedian, gdUniqueCount, gdNullCount, gdMax}, 1);
  Use(c.get(), "When", {gdAvg, gdStdDev, gdMin}, -1);
  // The variables are defined when the output is opened (the run refuses a Date/time
  // Average, which the editor does not offer).
  OpenOutput(c.get());
  const std::vector<TOut> out = Read(c.get());
  struct TWant {
    const char* Name;
    const char* Caption;
    TQZDataType Type;
  };
  const TWant want[] = {
      {"When_Min", "When caption|Minimum", dtDateTime},
      {"When_Avg", "When caption|Average", dtDateTime},
      {"When_Std", "When caption|Standard deviation", dtFloat},
      {"Amount_Sum", "Amount caption|Sum", dtFloat},
      {"Amount_Max", "Amount caption|Maximum", dtInteger},
      {"Amount_Median", "Amount caption|Median", dtFloat},
      {"Amount_Uniq", "Amount caption|Unique count", dtInteger},
      {"Amount_Null", "Amount caption|Null count", dtInteger},
      {"A", "A caption|Count", dtInteger},  // its one variable is named by the column
  };
  ASSERT_EQ(out.size(), std::size(want));
  for (size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(want[i].Name);
    EXPECT_EQ(out[i].Name, want[i].Name);
    EXPECT_EQ(out[i].Caption, want[i].Caption);
    EXPECT_EQ(out[i].Type, want[i].Type);
  }
}

TEST_F(DataToVariables, EqualOrdersKeepColumnOrder) {
  Ref<IQZModelComponent> c = Node({{"B", dtInteger}, {"A", dtInteger}, {"C", dtInteger}}, {});
  Use(c.get(), "B", {gdCount}, 3);
  Use(c.get(), "A", {gdCount}, 3);
  Use(c.get(), "C", {gdCount}, 1);
  std::vector<std::string> names;
  for (const TOut& o : RunAndRead(c.get())) names.push_back(o.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"C", "B", "A"}));
}

// A variable is named by its column when the column has no other variable and no other
// variable holds or claims the column's name; else by the column and the function's suffix.
TEST_F(DataToVariables, OneFunctionNamesTheVariableByItsColumn) {
  struct TColumn {
    std::string Name;
    TQZGroupDataFunctions Functions;
  };
  struct TCase {
    std::string Title;
    std::vector<TColumn> Columns;
    std::vector<std::string> Names, Captions;
  };
  const std::vector<TCase> cases = {
      {"one function", {{"Amount", {gdSum}}}, {"Amount"}, {"Amount caption|Sum"}},
      {"two functions keep their suffixes",
       {{"Amount", {gdSum, gdMedian}}},
       {"Amount_Sum", "Amount_Median"},
       {"Amount caption|Sum", "Amount caption|Median"}},
      {"columns decide apart",
       {{"Amount", {gdSum, gdMax}}, {"Price", {gdCount}}},
       {"Amount_Sum", "Amount_Max", "Price"},
       {"Amount caption|Sum", "Amount caption|Maximum", "Price caption|Count"}},
      {"the column's name is another variable's",
       {{"A", {gdSum, gdCount}}, {"A_Sum", {gdOnly}}},
       {"A_Sum", "A_Count", "A_Sum_Only"},
       {"A caption|Sum", "A caption|Count", "A_Sum caption|Only"}},
      {"a column's name is the name another column's variable keeps",
       {{"A", {gdSum, gdCount}}, {"A_Sum", {gdOnly}}, {"A_Sum_Only", {gdMax}}},
       {"A_Sum", "A_Count", "A_Sum_Only", "A_Sum_Only_Max"},
       {"A caption|Sum", "A caption|Count", "A_Sum caption|Only", "A_Sum_Only caption|Maximum"}},
      {"the column's name is free again",
       {{"A", {gdSum}}, {"A_Sum", {gdOnly}}},
       {"A", "A_Sum"},
       {"A caption|Sum", "A_Sum caption|Only"}},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Title);
    std::vector<std::pair<std::string, TQZDataType>> defs;
    for (const TColumn& col : t.Columns) defs.push_back({col.Name, dtInteger});
    Ref<IQZModelComponent> c = Node(defs, {});
    for (const TColumn& col : t.Columns) Use(c.get(), col.Name, col.Functions);
    std::vector<std::string> names, captions;
    for (const TOut& o : RunAndRead(c.get())) {
      names.push_back(o.Name);
      captions.push_back(o.Caption);
    }
    EXPECT_EQ(names, t.Names);
    EXPECT_EQ(captions, t.Captions);
  }
}

// One function over one column of near-copies of small tables.
TEST_F(DataToVariables, AggregatesOfSmallTables) {
  struct TCase {
    const char* Title;
    TQZDataType Type;
    std::vector<Variant> Values;
    TQZGroupDataFunction Function;
    std::string Expected;
    TQZGroupDataConcatInfo Concat = {",", true, false, sdAsc, ""};
  };
  const std::string root53 = VarToStr(Variant(std::sqrt(5.0 / 3.0)));
  const TCase cases[] = {
      {"Mode of ties takes the smallest", dtInteger, {I(2), I(1), I(2), I(1)}, gdMode, "1"},
      {"Mode of strings", dtString, {S("b"), S("a"), S("b")}, gdMode, "b"},
      {"Mode without values is null", dtInteger, {N, N}, gdMode, "null"},
      {"deviation of 1..4", dtInteger, {I(1), I(2), I(3), I(4)}, gdStdDev, root53},
      {"deviation keeps its digits at 1e9",
       dtFloat,
       {F(1e9 + 1), F(1e9 + 2), F(1e9 + 3)},
       gdStdDev,
       "1"},
      {"deviation of one value", dtFloat, {F(7)}, gdStdDev, "0"},
      {"median of 1..4", dtInteger, {I(1), I(2), I(3), I(4)}, gdMedian, "2.5"},
      {"median of 7", dtInteger, {I(7)}, gdMedian, "7"},
      {"median skips nulls", dtFloat, {F(3), N, F(1), F(2)}, gdMedian, "2"},
      {"median orders a NaN first", dtFloat, {F(2), F(std::nan("")), F(1)}, gdMedian, "1"},
      {"median of ±∞",
       dtFloat,
       {F(-std::numeric_limits<double>::infinity()), F(3),
        F(std::numeric_limits<double>::infinity())},
       gdMedian,
       "3"},
      {"Only of 5, null, 5", dtInteger, {I(5), N, I(5)}, gdOnly, "5"},
      {"Only of 5, 6", dtInteger, {I(5), I(6)}, gdOnly, "null"},
      {"Sum of an Integer is exact",
       dtInteger,
       {I(9007199254740993), I(-9007199254740992)},
       gdSum,
       "1"},
      {"Average", dtInteger, {I(1), I(2), N}, gdAvg, "1.5"},
      {"Count counts nulls", dtInteger, {I(1), N, N}, gdCount, "3"},
      {"Null count", dtInteger, {I(1), N, N}, gdNullCount, "2"},
      {"First keeps a null", dtInteger, {N, I(2)}, gdFirst, "null"},
      {"Last keeps a null", dtInteger, {I(2), N}, gdLast, "null"},
      {"Unique count skips nulls", dtString, {S("a"), N, S("a"), S("b")}, gdUniqueCount, "2"},
      {"Minimum", dtFloat, {F(2), N, F(-1.5)}, gdMin, "-1.5"},
      {"Maximum", dtString, {S("b"), S("c"), S("a")}, gdMax, "c"},
      {"List as read",
       dtString,
       {S("b"), S("a"), S("b")},
       gdConcat,
       "b,a,b",
       {",", false, false, sdAsc, ""}},
      {"List unique",
       dtString,
       {S("b"), S("a"), S("b")},
       gdConcat,
       "b,a",
       {",", true, false, sdAsc, ""}},
      {"List sorted unique",
       dtString,
       {S("b"), S("a"), S("b")},
       gdConcat,
       "a,b",
       {",", true, true, sdAsc, ""}},
      {"List sorted descending, not unique",
       dtString,
       {S("b"), S("a"), S("b")},
       gdConcat,
       "b,b,a",
       {",", false, true, sdDesc, ""}},
      {"List with a wrapper",
       dtString,
       {S("b"), S("a"), S("b")},
       gdConcat,
       "'b','a','b'",
       {",", false, false, sdAsc, "'"}},
      {"List skips nulls", dtString, {N, S("a"), N}, gdConcat, "a", {";", false, false, sdAsc, ""}},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Title);
    TTestRows rows;
    for (const Variant& v : t.Values) rows.push_back({v});
    Ref<IQZModelComponent> c = Node({{"X", t.Type}}, rows);
    TQZGroupDataColumnDefExtension* e = Use(c.get(), "X", TQZGroupDataFunctions{t.Function});
    e->SetSeparator(t.Concat.Separator);
    e->SetUniqueOnly(t.Concat.UniqueOnly);
    e->SetSort(t.Concat.Sort);
    e->SetSortDirection(t.Concat.SortDirection);
    e->SetWrapper(t.Concat.Wrapper);
    EXPECT_EQ(Values(RunAndRead(c.get())), std::vector<std::string>{t.Expected});
  }
}

TEST_F(DataToVariables, AnEmptyTableGivesZeroCountsAnEmptyListAndNulls) {
  Ref<IQZModelComponent> c = Node({{"X", dtInteger}, {"T", dtString}}, {});
  Use(c.get(), "X",
      {gdSum, gdCount, gdMin, gdMax, gdAvg, gdMedian, gdMode, gdStdDev, gdUniqueCount, gdNullCount,
       gdFirst, gdLast, gdOnly});
  Use(c.get(), "T", {gdConcat, gdMode});
  EXPECT_EQ(Values(RunAndRead(c.get())),
            (std::vector<std::string>{"null", "0", "null", "null", "null", "null", "null", "null",
                                      "0", "0", "null", "null", "null", "null", ""}));
}

// 5,000 distinct values (and near-copies: ties, nulls, ±∞, NaN, -0, one outlier): the median
// equals the middle of the sorted values, whichever road it takes (its middle values counted or
// selected, or the grouping's median pass and its histogram where a NaN or a -0 leaves the middle
// open; group_median_test.cpp proves the histogram against a sort on its own).
TEST_F(DataToVariables, TheHistogramMedianEqualsTheSortedMiddle) {
  struct TCase {
    const char* Title;
    int Count;
    bool Ties, Nulls, Infinities, Outlier, NaNs = false, NegativeZero = false;
  };
  const TCase cases[] = {
      {"5,000 distinct", 5000, false, false, false, false},
      {"5,001 distinct", 5001, false, false, false, false},
      {"ties", 5000, true, false, false, false},
      {"nulls", 5000, false, true, false, false},
      {"infinities", 4000, false, false, true, false},
      {"an outlier", 3000, false, false, false, true},
      {"NaNs come first", 4000, false, false, false, false, true},
      {"NaNs and infinities", 4001, false, true, true, false, true},
      {"a -0 among 5,000 distinct", 5000, false, false, false, false, false, true},
      {"a -0 among ties", 5000, true, true, false, false, false, true},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Title);
    std::mt19937_64 rng(static_cast<uint64_t>(t.Count) * 7 + t.Ties + 2 * t.Nulls);
    std::vector<double> values;
    TTestRows rows;
    for (int i = 0; i < t.Count; ++i) {
      double v = t.Ties ? static_cast<double>(rng() % 97) : static_cast<double>(i) * 0.37 - 500;
      if (t.Infinities && i % 500 == 0)
        v = (i / 500) % 2 ? std::numeric_limits<double>::infinity()
                          : -std::numeric_limits<double>::infinity();
      if (t.Outlier && i == 17) v = 1e15;
      if (t.NaNs && i % 7 == 3) v = std::numeric_limits<double>::quiet_NaN();
      if (t.NegativeZero && i == 11) v = -0.0;
      if (t.Nulls && i % 3 == 0) {
        rows.push_back({N});
        continue;
      }
      values.push_back(v);
      rows.push_back({F(v)});
    }
    std::shuffle(rows.begin(), rows.end(), rng);
    // Core's total order: NaN before every number.
    std::sort(values.begin(), values.end(), [](double a, double b) {
      return std::isnan(a) ? !std::isnan(b) : !std::isnan(b) && a < b;
    });
    const size_t k = values.size();
    const double expected = k % 2 ? values[k / 2] : (values[k / 2 - 1] + values[k / 2]) / 2;
    Ref<IQZModelComponent> c = Node({{"X", dtFloat}}, rows);
    Use(c.get(), "X", {gdMedian});
    EXPECT_EQ(Values(RunAndRead(c.get())), std::vector<std::string>{VarToStr(F(expected))});
  }
}

// Random Integer, Float and String columns (nulls, ties; NaN and ±∞ in the Float column; the
// four list options drawn per round) against the plain rules: sums, counts, extremes, average,
// deviation, unique and null counts, first, last, mode, median, Only and List. Numbers follow
// core's total order (NaN first, NaN equal to NaN): a median next to ±∞ is their mean as the
// rule gives it, a deviation over a value that is not finite is 0.
TEST_F(DataToVariables, RandomTablesFollowThePlainRules) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto less = [](double a, double b) {
    return std::isnan(a) ? !std::isnan(b) : !std::isnan(b) && a < b;
  };
  auto same = [](double a, double b) { return std::isnan(a) ? std::isnan(b) : a == b; };
  const char* const words[] = {"a", "b", "ab", "ba", "c", "abc", "bb"};
  const char* const separators[] = {",", ";", " | "};
  std::mt19937_64 rng(20261231);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const int n = 1 + static_cast<int>(rng() % 300);
    // Some rounds hold one value only, or none, in a column: Only's and Mode's edge.
    const int kinds = static_cast<int>(rng() % 4);
    TTestRows rows;
    std::vector<std::vector<double>> present(2);
    std::vector<std::string> strings;
    std::vector<Variant> firsts(3, N), lasts(3, N);
    int64_t nulls[3] = {0, 0, 0};
    for (int i = 0; i < n; ++i) {
      std::vector<Variant> row;
      for (int col = 0; col < 3; ++col) {
        Variant v = N;
        if (rng() % 5 != 0 && !(kinds == 3 && col == 2)) {
          if (col == 0) {
            const int64_t x = kinds == 1 ? 7 : static_cast<int64_t>(rng() % 41) - 20;
            v = I(x);
            present[0].push_back(static_cast<double>(x));
          } else if (col == 1) {
            double x = kinds == 1
                           ? 2.5
                           : static_cast<double>(static_cast<int64_t>(rng() % 2001) - 1000) / 8;
            if (kinds != 1 && rng() % 40 == 0) x = (rng() % 2) ? inf : -inf;
            if (kinds == 2 && rng() % 30 == 0) x = nan;
            v = F(x);
            present[1].push_back(x);
          } else {
            const std::string w = kinds == 1 ? "b" : words[rng() % std::size(words)];
            v = S(w.c_str());
            strings.push_back(w);
          }
        } else {
          ++nulls[col];
        }
        if (i == 0) firsts[static_cast<size_t>(col)] = v;
        lasts[static_cast<size_t>(col)] = v;
        row.push_back(v);
      }
      rows.push_back(row);
    }
    const TQZGroupDataFunctions numeric{gdSum,    gdCount, gdMin,    gdMax,         gdAvg,
                                        gdMedian, gdMode,  gdStdDev, gdUniqueCount, gdNullCount,
                                        gdFirst,  gdLast,  gdOnly};
    const TQZGroupDataFunctions text{gdCount,     gdMin,   gdMax,  gdMode, gdUniqueCount,
                                     gdNullCount, gdFirst, gdLast, gdOnly, gdConcat};
    const TQZGroupDataConcatInfo list{separators[rng() % std::size(separators)], rng() % 2 == 0,
                                      rng() % 2 == 0, rng() % 2 == 0 ? sdAsc : sdDesc,
                                      rng() % 2 == 0 ? "" : "'"};
    Ref<IQZModelComponent> c = Node({{"I", dtInteger}, {"F", dtFloat}, {"S", dtString}}, rows);
    Use(c.get(), "I", numeric);
    Use(c.get(), "F", numeric);
    TQZGroupDataColumnDefExtension* e = Use(c.get(), "S", text);
    e->SetSeparator(list.Separator);
    e->SetUniqueOnly(list.UniqueOnly);
    e->SetSort(list.Sort);
    e->SetSortDirection(list.SortDirection);
    e->SetWrapper(list.Wrapper);
    const std::vector<TOut> out = RunAndRead(c.get());
    ASSERT_EQ(out.size(), 36u);
    auto text_of = [](const Variant& x) { return x.IsNullOrEmpty() ? "null" : VarToStr(x); };
    for (int col = 0; col < 2; ++col) {
      SCOPED_TRACE(col == 0 ? "Integer" : "Float");
      const std::vector<double>& read = present[static_cast<size_t>(col)];
      std::vector<double> v = read;
      std::sort(v.begin(), v.end(), less);
      const auto k = static_cast<int64_t>(v.size());
      auto num = [&](double x) { return k == 0 ? std::string("null") : VarToStr(F(x)); };
      auto typed = [&](double x) {
        return k == 0     ? std::string("null")
               : col == 0 ? VarToStr(I(static_cast<int64_t>(x)))
                          : VarToStr(F(x));
      };
      double sum = 0;
      for (double x : read) sum += x;
      const bool finite =
          std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
      double mean = k ? sum / static_cast<double>(k) : 0, m2 = 0;
      for (double x : v) m2 += (x - mean) * (x - mean);
      std::vector<double> unique = v;
      unique.erase(std::unique(unique.begin(), unique.end(), same), unique.end());
      double mode = 0;
      int64_t best = 0;
      for (double u : unique) {
        const auto times = std::count_if(v.begin(), v.end(), [&](double x) { return same(x, u); });
        if (times > best) {
          best = times;
          mode = u;
        }
      }
      const double median = k == 0 ? 0 : k % 2 ? v[k / 2] : (v[k / 2 - 1] + v[k / 2]) / 2;
      const bool only = k > 0 && same(v.front(), v.back());
      const std::vector<TOut> part(out.begin() + col * 13, out.begin() + col * 13 + 13);
      const std::vector<std::string> got = Values(part);
      EXPECT_EQ(got[0], num(sum)) << "Sum";
      EXPECT_EQ(got[1], std::to_string(n)) << "Count";
      EXPECT_EQ(got[2], typed(k ? v.front() : 0)) << "Minimum";
      EXPECT_EQ(got[3], typed(k ? v.back() : 0)) << "Maximum";
      EXPECT_EQ(got[4], num(mean)) << "Average";
      EXPECT_EQ(got[5], num(median)) << "Median";
      EXPECT_EQ(got[6], typed(mode)) << "Mode";
      if (k == 0) {
        EXPECT_EQ(got[7], "null") << "Standard deviation";
      } else if (!finite) {
        EXPECT_EQ(got[7], "0") << "Standard deviation";
      } else {
        const double sd = k > 1 ? std::sqrt(m2 / static_cast<double>(k - 1)) : 0.0;
        EXPECT_NEAR(std::stod(got[7]), sd, 1e-9 * std::max(1.0, sd)) << "Standard deviation";
      }
      EXPECT_EQ(got[8], std::to_string(unique.size())) << "Unique count";
      EXPECT_EQ(got[9], std::to_string(nulls[col])) << "Null count";
      EXPECT_EQ(got[10], text_of(firsts[static_cast<size_t>(col)])) << "First";
      EXPECT_EQ(got[11], text_of(lasts[static_cast<size_t>(col)])) << "Last";
      EXPECT_EQ(got[12], only ? typed(v.front()) : "null") << "Only";
    }
    {
      SCOPED_TRACE("String");
      std::vector<std::string> v = strings;
      std::sort(v.begin(), v.end());
      const size_t k = v.size();
      std::vector<std::string> unique = v;
      unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
      std::string mode;
      int64_t best = 0;
      for (const std::string& u : unique) {
        const auto times = std::count(v.begin(), v.end(), u);
        if (times > best) {
          best = times;
          mode = u;
        }
      }
      // The list: as read (each once with UniqueOnly), or sorted, ascending or descending.
      std::vector<std::string> items;
      if (list.Sort) {
        items = list.UniqueOnly ? unique : v;
        if (list.SortDirection == sdDesc) std::reverse(items.begin(), items.end());
      } else {
        for (const std::string& s : strings)
          if (!list.UniqueOnly || std::find(items.begin(), items.end(), s) == items.end())
            items.push_back(s);
      }
      std::string joined;
      for (size_t i = 0; i < items.size(); ++i)
        joined += (i ? list.Separator : "") + list.Wrapper + items[i] + list.Wrapper;
      auto value = [&](const std::string& s) { return k == 0 ? std::string("null") : s; };
      const std::vector<TOut> part(out.begin() + 26, out.end());
      const std::vector<std::string> got = Values(part);
      EXPECT_EQ(got[0], std::to_string(n)) << "Count";
      EXPECT_EQ(got[1], value(k ? v.front() : "")) << "Minimum";
      EXPECT_EQ(got[2], value(k ? v.back() : "")) << "Maximum";
      EXPECT_EQ(got[3], value(mode)) << "Mode";
      EXPECT_EQ(got[4], std::to_string(unique.size())) << "Unique count";
      EXPECT_EQ(got[5], std::to_string(nulls[2])) << "Null count";
      EXPECT_EQ(got[6], text_of(firsts[2])) << "First";
      EXPECT_EQ(got[7], text_of(lasts[2])) << "Last";
      EXPECT_EQ(got[8], unique.size() == 1 ? unique[0] : "null") << "Only";
      EXPECT_EQ(got[9], joined) << "List";
    }
  }
}

// Unique count and Mode of number columns are counted over sorted values; the grouping's value
// trees give the same over random columns with nulls, ties, NaNs, -0 and 0, ±∞ (Mode's value
// compared bit for bit: the first of equal values is kept).
TEST_F(DataToVariables, SortedCountsEqualTheValueTrees) {
  std::mt19937_64 rng(72);
  const double specials[] = {std::nan(""), -0.0, 0.0, std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const TQZDataType type = round % 4 == 0   ? dtInteger
                             : round % 4 == 1 ? dtBoolean
                             : round % 4 == 2 ? dtDateTime
                                              : dtFloat;
    Owned<testing::TFixedInputTable> t = NewOwned<testing::TFixedInputTable>();
    t->AddDef(type, "X");
    const int n = static_cast<int>(rng() % 400);
    const uint64_t spread = 1 + rng() % 50;
    for (int i = 0; i < n; ++i) {
      Variant v = N;
      if (rng() % 6 != 0) {
        if (type == dtInteger)
          v = I(static_cast<int64_t>(rng() % spread) - 10);
        else if (type == dtBoolean)
          v = Variant(rng() % 2 == 0);
        else if (rng() % 8 == 0)
          v = F(specials[rng() % std::size(specials)]);
        else
          v = F(static_cast<double>(rng() % spread) / 4 - 3);
      }
      t->Rows.push_back({v});
    }
    t->UpdateConfigState(false);
    t->Open();
    Ref<IQZDataSource> source(testing::AsSource(t.get()));
    const int32_t columns[] = {0, 0};
    const TQZGroupDataFunction functions[] = {gdUniqueCount, gdMode};
    TQZDataToVariables sorted(source, columns, functions, {}, nullptr, nullptr);
    Owned<TQZGroupDataSet> trees(New<TQZGroupDataSet>(source, std::span<const int32_t>(), columns,
                                                      functions,
                                                      std::span<const TQZGroupDataConcatInfo>()));
    EXPECT_EQ(VarToStr(sorted.Result(0, dtInteger)),
              VarToStr(GroupDataResultVariant(trees->Value(0, 0), dtInteger)));
    const Variant mine = sorted.Result(1, dtFloat);
    const Variant theirs = GroupDataResultVariant(trees->Value(0, 1), dtFloat);
    ASSERT_EQ(mine.IsNullOrEmpty(), theirs.IsNullOrEmpty());
    if (mine.IsNullOrEmpty()) continue;
    if (type == dtInteger || type == dtBoolean) {
      EXPECT_EQ(VarToInt64Def(mine), VarToInt64Def(theirs));
    } else {
      const double a = VarToFloatDef(mine), b = VarToFloatDef(theirs);
      uint64_t ab, bb;
      std::memcpy(&ab, &a, 8);
      std::memcpy(&bb, &b, 8);
      EXPECT_TRUE(ab == bb || (std::isnan(a) && std::isnan(b))) << a << " " << b;
    }
  }
}

// Unique count, Mode and Median of Float and Integer columns come from the column's values
// sorted as order keys (a radix sort from 4,096 values on, blocks of rows where the reader
// answers them; a median without them from the middle values alone, counted or selected): over
// random columns of every size road (selected medians, the median's histogram, the sort's small
// and radix roads), read by cells and in blocks, with nulls,
// ties, NaNs, -0 and 0, ±∞ and integers of both signs far apart, they equal the grouping's
// value trees and median pass bit for bit (Mode keeps the first of equal values).
TEST_F(DataToVariables, SortedMediansAndCountsEqualTheGroupingsPasses) {
  std::mt19937_64 rng(6872);
  const double inf = std::numeric_limits<double>::infinity();
  const double specials[] = {std::nan(""), -0.0, 0.0, inf, -inf, 1e308, -1e308};
  const int sizes[] = {0, 1, 2, 3, 4, 999, 1000, 1001, 4095, 4097, 9001};
  for (int round = 0; round < 44; ++round) {
    SCOPED_TRACE(round);
    const TQZDataType type = round % 2 == 0 ? dtInteger : dtFloat;
    const int n = sizes[round % std::size(sizes)];
    const int shape = (round / 2) % 4;  // 0 narrow, 1 wide, 2 with specials, 3 all equal
    const uint64_t spread = shape == 0 ? 1 + rng() % 20 : uint64_t{1} << 40;
    TTestRows rows;
    for (int i = 0; i < n; ++i) {
      Variant v = N;
      if (rng() % 5 != 0) {
        if (shape == 3)
          v = type == dtInteger ? I(-7) : F(2.5);
        else if (type == dtInteger)
          v = I(shape == 1 && rng() % 3 == 0
                    ? static_cast<int64_t>(rng())  // far apart, both signs
                    : static_cast<int64_t>(rng() % spread) - static_cast<int64_t>(spread / 2));
        else if (shape == 2 && rng() % 6 == 0)
          v = F(specials[rng() % std::size(specials)]);
        else
          v = F(static_cast<double>(static_cast<int64_t>(rng() % spread) -
                                    static_cast<int64_t>(spread / 2)) /
                4);
      }
      rows.push_back({v});
    }
    Owned<testing::TFixedInputTable> cells = NewOwned<testing::TFixedInputTable>();
    cells->AddDef(type, "X");
    cells->Rows = rows;
    cells->UpdateConfigState(false);
    cells->Open();
    Owned<TQZVariantCachedDataSet> table = NewOwned<TQZVariantCachedDataSet>();
    auto* def = static_cast<TQZColumnDef*>(table->ColumnDefs()->Add());
    def->set_Name("X");
    def->set_DataType(type);
    Ref<IQZBracketedActivatable> brackets = table->GetOperationBrackets();
    Ref<IQZOperationBracketsCookie> cookie;
    brackets->BeginOperation(cookie);
    brackets->ExecuteEx(nullptr);
    for (const auto& row : rows) {
      table->Append();
      table->SetAsVariant(0, row[0]);
      table->Post();
    }
    brackets->EndOperation(cookie);
    for (IQZDataSource* read :
         {static_cast<IQZDataSource*>(cells.get()), testing::AsSource(table.get())}) {
      SCOPED_TRACE(read == cells.get() ? "cells" : "blocks");
      Ref<IQZDataSource> source(read);
      const int32_t columns[] = {0, 0, 0, 0};
      // The sorted functions beside one the grouping's pass reads the column for in its own
      // type (Sum), as Float (the deviation of an Integer column) or not at all (Count); the
      // median without the counts (its middle values selected, not sorted).
      const TQZGroupDataFunction sets[][4] = {{gdMedian, gdUniqueCount, gdMode, gdSum},
                                              {gdMode, gdStdDev, gdMedian, gdCount},
                                              {gdMedian, gdSum, gdStdDev, gdMedian}};
      for (const auto& functions : sets) {
        SCOPED_TRACE(std::string(GroupDataFunctionCaption(functions[3])));
        TQZDataToVariables sorted(source, columns, functions, {}, nullptr, nullptr);
        ASSERT_TRUE(sorted.CalculateMedians(nullptr));
        Owned<TQZGroupDataSet> plain(
            New<TQZGroupDataSet>(source, std::span<const int32_t>(), columns, functions,
                                 std::span<const TQZGroupDataConcatInfo>()));
        ASSERT_TRUE(plain->CalculateMedians());
        for (int32_t k = 0; k < 4; ++k) {
          SCOPED_TRACE(k);
          const TQZGroupDataFunction f = functions[k];
          const TQZDataType out = f == gdMedian || f == gdStdDev || (f == gdSum && type == dtFloat)
                                      ? dtFloat
                                  : f == gdUniqueCount || f == gdCount ? dtInteger
                                                                       : type;
          const Variant mine = sorted.Result(k, out);
          const Variant theirs = GroupDataResultVariant(plain->Value(0, k), out);
          ASSERT_EQ(mine.IsNullOrEmpty(), theirs.IsNullOrEmpty());
          if (mine.IsNullOrEmpty()) continue;
          ASSERT_EQ(mine.ValueType(), theirs.ValueType());
          if (mine.ValueType() != varDouble) {
            EXPECT_EQ(VarToInt64Def(mine), VarToInt64Def(theirs));
          } else {
            const double a = VarToFloatDef(mine), b = VarToFloatDef(theirs);
            EXPECT_TRUE(std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b) ||
                        (std::isnan(a) && std::isnan(b)))
                << a << " " << b;
          }
        }
      }
    }
  }
}

// A table of rows with columns of types, read by cells (the fixed input table) and as a cached
// table whose readers answer batch reads.
struct TTwoReads {
  Owned<testing::TFixedInputTable> Cells;
  Owned<TQZVariantCachedDataSet> Blocks;
};
TTwoReads TwoReads(const std::vector<TQZDataType>& types, const TTestRows& rows) {
  TTwoReads t{NewOwned<testing::TFixedInputTable>(), NewOwned<TQZVariantCachedDataSet>()};
  for (size_t c = 0; c < types.size(); ++c) {
    const std::string name = "C" + std::to_string(c);
    t.Cells->AddDef(types[c], name);
    auto* def = static_cast<TQZColumnDef*>(t.Blocks->ColumnDefs()->Add());
    def->set_Name(name);
    def->set_DataType(types[c]);
  }
  t.Cells->Rows = rows;
  t.Cells->UpdateConfigState(false);
  t.Cells->Open();
  Ref<IQZBracketedActivatable> brackets = t.Blocks->GetOperationBrackets();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  brackets->ExecuteEx(nullptr);
  for (const auto& row : rows) {
    t.Blocks->Append();
    for (size_t c = 0; c < row.size(); ++c) t.Blocks->SetAsVariant(static_cast<int32_t>(c), row[c]);
    t.Blocks->Post();
  }
  brackets->EndOperation(cookie);
  return t;
}

// Two results the same to the bit: type, value, a double's bits (NaN's too), a text's bytes.
::testing::AssertionResult SameBits(const Variant& a, const Variant& b) {
  if (a.IsNullOrEmpty() != b.IsNullOrEmpty() || a.ValueType() != b.ValueType())
    return ::testing::AssertionFailure() << VarToStr(a) << " vs " << VarToStr(b) << " (type)";
  if (a.IsNullOrEmpty()) return ::testing::AssertionSuccess();
  if (a.ValueType() == varDouble || a.ValueType() == varDate) {
    const double x = VarToFloatDef(a), y = VarToFloatDef(b);
    if (std::bit_cast<uint64_t>(x) == std::bit_cast<uint64_t>(y))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << x << " vs " << y;
  }
  if (VarToStr(a) == VarToStr(b)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << VarToStr(a) << " vs " << VarToStr(b);
}

// The columns side by side on the pool (their copies, their group passes, sorted values and
// median passes as tasks) give every result of the one-thread pass bit for bit: random tables
// of many columns of every type, with nulls, NaNs of two payloads, -0 and 0, ±∞, the extremes,
// ties and texts (differing in case only, empty), sizes across the block, sort and selection
// roads, every function each type offers (a column used twice, the four list options: a unique
// List read over the first rows of the distinct texts), read by cells and in blocks.
TEST_F(DataToVariables, SideBySideColumnsGiveTheOneThreadValues) {
  std::mt19937_64 rng(8772);
  const double inf = std::numeric_limits<double>::infinity();
  const double specials[] = {std::nan(""),
                             -std::nan(""),
                             -0.0,
                             0.0,
                             inf,
                             -inf,
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::lowest(),
                             std::numeric_limits<double>::denorm_min()};
  const int64_t ints[] = {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                          0, -1};
  const TQZDataType kinds[] = {dtInteger, dtFloat, dtString, dtDateTime, dtBoolean};
  const int sizes[] = {0, 1, 2, 3, 4, 6, 10, 4097, 9001, 12289};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const int n = sizes[round % std::size(sizes)];
    const size_t width = 3 + rng() % 6;
    std::vector<TQZDataType> types;
    for (size_t c = 0; c < width; ++c)
      types.push_back(c < 2 ? (c == 0 ? dtInteger : dtFloat) : kinds[rng() % std::size(kinds)]);
    std::vector<int> shapes;  // per column: 0 narrow, 1 wide, 2 with specials
    for (size_t c = 0; c < width; ++c) shapes.push_back(static_cast<int>(rng() % 3));
    TTestRows rows;
    for (int i = 0; i < n; ++i) {
      std::vector<Variant> row;
      for (size_t c = 0; c < width; ++c) {
        Variant v = N;
        const int shape = shapes[c];
        if (rng() % 6 != 0) {
          switch (types[c]) {
            case dtInteger:
              v = I(shape == 2 && rng() % 8 == 0 ? ints[rng() % std::size(ints)]
                    : shape == 1                 ? static_cast<int64_t>(rng() >> 20) - (1ll << 43)
                                                 : static_cast<int64_t>(rng() % 30) - 10);
              break;
            case dtFloat:
              v = F(shape == 2 && rng() % 6 == 0 ? specials[rng() % std::size(specials)]
                    : shape == 1
                        ? static_cast<double>(static_cast<int64_t>(rng() >> 11)) * 1e-3 - 4e12
                        : static_cast<double>(rng() % 40) / 4 - 3);
              break;
            case dtString:
              // Texts that differ in case only, and empty ones.
              v = S(rng() % 50 == 0 ? ""
                                    : ((rng() % 3 == 0 ? "T" : "t") +
                                       std::to_string(rng() % (shape == 0 ? 5 : 500)))
                                          .c_str());
              break;
            case dtDateTime:
              v = Variant::Date(40000.0 + static_cast<double>(rng() % 400) / 8);
              break;
            default:
              v = Variant(rng() % 2 == 0);
          }
        }
        row.push_back(v);
      }
      rows.push_back(std::move(row));
    }
    TTwoReads tables = TwoReads(types, rows);
    std::vector<int32_t> columns;
    std::vector<TQZGroupDataFunction> functions;
    std::vector<TQZGroupDataConcatInfo> concat;
    std::vector<TQZDataType> outTypes;
    const TQZGroupDataConcatInfo lists[] = {{",", false, false, sdAsc, ""},
                                            {",", true, false, sdAsc, ""},
                                            {";", true, true, sdAsc, "'"},
                                            {",", false, true, sdDesc, ""}};
    // Every column with all its functions, a few of them or the number questions' (Sum,
    // Average, Minimum, Maximum, Count, Median, deviation: the median alone among the sorted
    // ones), and the first two again with a few of their functions.
    const TQZGroupDataFunctions numbers{gdSum, gdAvg, gdMin, gdMax, gdCount, gdMedian, gdStdDev};
    for (size_t c = 0; c < width + 2; ++c) {
      const auto column = static_cast<int32_t>(c < width ? c : c - width);
      const TQZDataType type = types[static_cast<size_t>(column)];
      const TQZGroupDataFunctions offered = DataToVariablesFunctionsFor(type);
      const uint64_t choice = c < width ? rng() % 3 : 1;
      for (int32_t k = 0; k < kGroupDataFunctionCount; ++k) {
        const auto fn = static_cast<TQZGroupDataFunction>(k);
        if (!offered.Contains(fn) || (choice == 1 && rng() % 2 == 0) ||
            (choice == 2 && !numbers.Contains(fn)))
          continue;
        columns.push_back(column);
        functions.push_back(fn);
        concat.push_back(lists[rng() % std::size(lists)]);
        TQZDataType out = dtNone;
        TQZDataKind kind = dkUndefined;
        GroupDataOutputType(fn, type, dkUndefined, out, kind);
        outTypes.push_back(fn == gdConcat ? type : out);
      }
    }
    for (IQZDataSource* read : {static_cast<IQZDataSource*>(tables.Cells.get()),
                                testing::AsSource(tables.Blocks.get())}) {
      SCOPED_TRACE(read == tables.Cells.get() ? "cells" : "blocks");
      Ref<IQZDataSource> source(read);
      TQZDataToVariables one(source, columns, functions, concat, nullptr, nullptr, 1);
      TQZDataToVariables sideBySide(source, columns, functions, concat, nullptr, nullptr, 4);
      ASSERT_FALSE(one.Stopped());
      ASSERT_FALSE(sideBySide.Stopped());
      ASSERT_TRUE(one.CalculateMedians(nullptr));
      ASSERT_TRUE(sideBySide.CalculateMedians(nullptr));
      ASSERT_EQ(one.Count(), sideBySide.Count());
      for (int32_t k = 0; k < one.Count(); ++k) {
        const auto at = static_cast<size_t>(k);
        EXPECT_TRUE(SameBits(one.Result(k, outTypes[at]), sideBySide.Result(k, outTypes[at])))
            << "column " << columns[at] << " " << GroupDataFunctionCaption(functions[at]);
      }
    }
  }
}

// Side by side, progress is called one call at a time and never goes back; its false answer
// stops every task (no call after it) and the run (Stopped()); the medians' progress is called
// one call at a time too.
TEST_F(DataToVariables, SideBySideProgressIsOneCallAtATimeAndItsFalseStopsEveryTask) {
  std::mt19937_64 rng(872);
  TTestRows rows;
  for (int i = 0; i < 20000; ++i)
    rows.push_back({I(static_cast<int64_t>(rng() % 1000)), F(static_cast<double>(rng() % 77) / 3),
                    F(i % 5 == 0 ? -0.0 : static_cast<double>(i)), S(i % 2 ? "a" : "b")});
  TTwoReads tables = TwoReads({dtInteger, dtFloat, dtFloat, dtString}, rows);
  Ref<IQZDataSource> source(testing::AsSource(tables.Blocks.get()));
  const int32_t columns[] = {0, 0, 0, 1, 1, 1, 2, 2, 3};
  const TQZGroupDataFunction functions[] = {gdSum,    gdMedian, gdStdDev, gdMode,  gdAvg,
                                            gdMedian, gdMedian, gdMax,    gdConcat};
  for (const int stopAt : {-1, 0, 1, 3, 8}) {
    SCOPED_TRACE(stopAt);
    std::atomic<int> inside{0}, calls{0}, afterFalse{0};
    std::atomic<bool> overlapped{false}, backwards{false}, answeredFalse{false};
    int32_t last = 0;
    const auto progress = [&](int32_t percent, int64_t) {
      if (inside.fetch_add(1) != 0) overlapped = true;
      if (answeredFalse) ++afterFalse;
      if (percent < last) backwards = true;
      last = percent;
      const bool go = stopAt < 0 || calls.fetch_add(1) < stopAt;
      if (!go) answeredFalse = true;
      inside.fetch_sub(1);
      return go;
    };
    TQZDataToVariables run(source, columns, functions, {}, nullptr, progress, 4);
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(backwards);
    EXPECT_EQ(afterFalse.load(), 0);
    EXPECT_EQ(run.Stopped(), stopAt >= 0);
    if (stopAt >= 0) continue;
    last = 0;
    EXPECT_TRUE(run.CalculateMedians([&](int32_t percent) {
      if (inside.fetch_add(1) != 0) overlapped = true;
      if (percent < last) backwards = true;
      last = percent;
      inside.fetch_sub(1);
      return true;
    }));
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(backwards);
    EXPECT_EQ(VarToStr(run.Result(8, dtString)).size(), 20000u);
    EXPECT_EQ(VarToStr(run.Result(0, dtInteger)),
              VarToStr(TQZDataToVariables(source, columns, functions, {}, nullptr, nullptr, 1)
                           .Result(0, dtInteger)));
    // A false answer in the median step stops it: no call after it, the step answers false
    // and the run is stopped (the node publishes nothing).
    for (const int medianStopAt : {0, 1, 5}) {
      SCOPED_TRACE(medianStopAt);
      TQZDataToVariables stopped(source, columns, functions, {}, nullptr, nullptr, 4);
      ASSERT_FALSE(stopped.Stopped());
      std::atomic<int> medianCalls{0}, medianAfterFalse{0};
      std::atomic<bool> medianFalse{false};
      overlapped = false;
      EXPECT_FALSE(stopped.CalculateMedians([&](int32_t) {
        if (inside.fetch_add(1) != 0) overlapped = true;
        if (medianFalse) ++medianAfterFalse;
        const bool go = medianCalls.fetch_add(1) < medianStopAt;
        if (!go) medianFalse = true;
        inside.fetch_sub(1);
        return go;
      }));
      EXPECT_TRUE(medianFalse);
      EXPECT_EQ(medianAfterFalse.load(), 0);
      EXPECT_FALSE(overlapped);
      EXPECT_TRUE(stopped.Stopped());
    }
  }
}

// What a run whose columns fail has noted (its tasks' stops, told by the run once each is kept):
// an abort, a failure, a false answer of progress; and the column readers asked for once the
// cancel was noted (a pass begun again). A column may wait for one of them before it raises (at
// most a few seconds: a run that never comes to it is counted in TimedOut and fails its test,
// never hangs it).
struct TFailureEvents {
  std::atomic<bool> Aborted{false}, Failed{false}, Cancelled{false};
  std::atomic<bool> Waiting{false};  // a column waits for another's event
  std::atomic<bool> InCall{false};   // a call of progress is under way and waits
  std::atomic<int64_t> ReadersAfterCancel{0};
  std::atomic<int64_t> TimedOut{0};  // waits whose event never came
  void WaitFor(const std::atomic<bool>* event) {
    if (!event || event->load()) return;
    if (event != &Waiting) Waiting.store(true);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!event->load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    if (!event->load()) TimedOut.fetch_add(1);
  }
  void Noted(TQZDataToVariables::TFirstStop stop) {
    using TStop = TQZDataToVariables::TFirstStop;
    (stop == TStop::Abort ? Aborted : stop == TStop::Failure ? Failed : Cancelled).store(true);
  }
};

// The run's noted stops told to events while this lives.
class TNotedStops {
 public:
  explicit TNotedStops(const std::shared_ptr<TFailureEvents>& events) {
    TQZDataToVariables::SetStopNotedForTesting(
        [events](TQZDataToVariables::TFirstStop stop) { events->Noted(stop); });
  }
  TNotedStops(const TNotedStops&) = delete;
  TNotedStops& operator=(const TNotedStops&) = delete;
  ~TNotedStops() { TQZDataToVariables::SetStopNotedForTesting(nullptr); }
};

// A column's reader that raises "<name> failed" for any row from FailRow on (cells and batches);
// every other read is the source reader's.
class TFailingReader
    : public TImplements<TCustomInterfacedObject, IQZValuesReader, IQZValuesBatchReader> {
  QZ_CLASS(TFailingReader, TCustomInterfacedObject)

 public:
  TFailingReader(Ref<IQZValuesReader> source, int64_t failRow, std::string name,
                 std::shared_ptr<std::atomic<bool>> armed)
      : fSource(std::move(source)),
        fFailRow(failRow),
        fName(std::move(name)),
        fArmed(std::move(armed)) {}
  int64_t get_Count() override { return fSource->get_Count(); }
  TQZDataType get_DataType() override { return fSource->get_DataType(); }
  bool GetValueAsBoolean(int64_t i, bool& v) override {
    return Check(i, 1), fSource->GetValueAsBoolean(i, v);
  }
  bool GetValueAsDateTime(int64_t i, double& v) override {
    return Check(i, 1), fSource->GetValueAsDateTime(i, v);
  }
  bool GetValueAsFloat(int64_t i, double& v) override {
    return Check(i, 1), fSource->GetValueAsFloat(i, v);
  }
  bool GetValueAsInteger(int64_t i, int64_t& v) override {
    return Check(i, 1), fSource->GetValueAsInteger(i, v);
  }
  bool GetValueAsString(int64_t i, std::string& v) override {
    return Check(i, 1), fSource->GetValueAsString(i, v);
  }
  Variant AsVariant(int64_t i) override { return Check(i, 1), fSource->AsVariant(i); }
  bool IsNull(int64_t i) override { return Check(i, 1), fSource->IsNull(i); }
  int64_t ReadFloats(int64_t start, TQZFloatBatch values, TQZNullsBatch nulls) override {
    return Batch(start, values.size()), ReadFloatBatch(*fSource, start, values, nulls);
  }
  int64_t ReadIntegers(int64_t start, TQZIntegerBatch values, TQZNullsBatch nulls) override {
    return Batch(start, values.size()), ReadIntegerBatch(*fSource, start, values, nulls);
  }
  int64_t ReadStrings(int64_t start, TQZStringBatch values, TQZNullsBatch nulls,
                      TQZStringBatchStore& store) override {
    return Check(start, values.size()), ReadStringBatch(*fSource, start, values, store, nulls);
  }

 private:
  // A batch read of numbers: counted, slowed, checked.
  void Batch(int64_t start, size_t count) const {
    if (BatchReads) BatchReads->fetch_add(1);
    if (SlowBatch.count() > 0) std::this_thread::sleep_for(SlowBatch);
    Check(start, count);
  }
  void Check(int64_t start, size_t count) const {
    const int64_t end = start + static_cast<int64_t>(count);
    if (Events && PauseFor && end > PauseRow && fArmed->load() && !fPaused.exchange(true))
      Events->WaitFor(PauseFor);
    if (end <= fFailRow || !fArmed->load()) return;
    if (Instead && *Instead) {
      (*Instead)();
      return;
    }
    if (Events) Events->WaitFor(After);
    if (AbortOnce && Aborting) {
      if (!AbortOnce->exchange(false)) return;
      throw EAbort();
    }
    throw std::runtime_error(fName + " failed");
  }

 public:
  // Set (*Instead): called for every read past the row instead of a failure.
  std::shared_ptr<std::function<void()>> Instead;
  // With AbortOnce: this column raises the abort (once), the others of Fails their failures.
  bool Aborting = false;
  // Set: the run's events, and the one this column waits for before it raises (nil: none).
  std::shared_ptr<TFailureEvents> Events;
  const std::atomic<bool>* After = nullptr;
  // Set (with Events): the first read from row PauseRow on while armed waits for this event,
  // then reads on.
  const std::atomic<bool>* PauseFor = nullptr;
  int64_t PauseRow = 0;
  // Set: the reader raises an abort once (the first read past the row), then reads on.
  std::shared_ptr<std::atomic<bool>> AbortOnce;
  // Set: the batch reads of numbers are counted here.
  std::shared_ptr<std::atomic<int64_t>> BatchReads;
  // Each batch read of numbers waits this long first.
  std::chrono::microseconds SlowBatch{0};

 private:
  Ref<IQZValuesReader> fSource;
  int64_t fFailRow;
  std::string fName;
  std::shared_ptr<std::atomic<bool>> fArmed;
  mutable std::atomic<bool> fPaused{false};
};

// Every row of a source whose columns of Fails raise from their rows on.
class TFailingView : public TQZFilteredDataSource {
  QZ_CLASS(TFailingView, TQZFilteredDataSource)

 public:
  using TQZFilteredDataSource::TQZFilteredDataSource;
  std::vector<std::pair<int32_t, int64_t>> Fails;  // (column, first failing row)
  // The failures happen while this is true.
  std::shared_ptr<std::atomic<bool>> Armed = std::make_shared<std::atomic<bool>>(true);
  // Set: the failing columns raise one abort between them, then read on.
  std::shared_ptr<std::atomic<bool>> AbortOnce;
  // Set (*Instead): the failing columns call it for their reads instead of failing.
  std::shared_ptr<std::function<void()>> Instead = std::make_shared<std::function<void()>>();
  // Set: only the columns of Aborting raise the abort, the other columns of Fails fail.
  std::vector<int32_t> Aborting;
  // Set: the run's events (the readers asked for once the cancel was noted counted there), per
  // column the event it waits for before it raises, and per column (of Fails or not) the row and
  // the event its reads pause at once.
  std::shared_ptr<TFailureEvents> Events;
  std::map<int32_t, const std::atomic<bool>*> After;
  std::map<int32_t, std::pair<int64_t, const std::atomic<bool>*>> Pauses;
  // Per column of Fails: its batch reads of numbers counted, and slowed by SlowBatch.
  std::map<int32_t, std::shared_ptr<std::atomic<int64_t>>> BatchReads;
  std::map<int32_t, std::chrono::microseconds> SlowBatch;

  void GetColumnReader(int32_t column, Ref<IQZValuesReader>& reader) override {
    if (Events && Events->Cancelled.load()) Events->ReadersAfterCancel.fetch_add(1);
    TQZFilteredDataSource::GetColumnReader(column, reader);
  }

 protected:
  Ref<IQZValuesReader> CreateColumnReader(int32_t column, TQZDataType dataType) override {
    Ref<IQZValuesReader> reader = TQZFilteredDataSource::CreateColumnReader(column, dataType);
    std::vector<std::pair<int32_t, int64_t>> wrapped = Fails;
    if (Pauses.count(column) &&
        std::none_of(Fails.begin(), Fails.end(), [&](const auto& f) { return f.first == column; }))
      wrapped.emplace_back(column, std::numeric_limits<int64_t>::max());
    for (const auto& [failing, row] : wrapped)
      if (failing == column) {
        Ref<TFailingReader> failing =
            Make<TFailingReader>(std::move(reader), row, "C" + std::to_string(column), Armed);
        failing->AbortOnce = AbortOnce;
        failing->Instead = Instead;
        failing->Aborting =
            !Aborting.empty() && std::count(Aborting.begin(), Aborting.end(), column) > 0;
        if (Aborting.empty() && AbortOnce) failing->Aborting = true;
        failing->Events = Events;
        if (After.count(column)) failing->After = After.at(column);
        if (Pauses.count(column))
          std::tie(failing->PauseRow, failing->PauseFor) = Pauses.at(column);
        if (BatchReads.count(column)) failing->BatchReads = BatchReads.at(column);
        if (SlowBatch.count(column)) failing->SlowBatch = SlowBatch.at(column);
        return Ref<IQZValuesReader>(failing.get());
      }
    return reader;
  }
};

// A failure side by side is the one the one-thread pass raises, the first in its order (one
// group pass over every column block by block, its reads before its aggregates, then the sorted
// values column by column): a List too long early before a column failing later, a column
// failing early before a List too long later, two columns failing in one block, a column read
// for its sorted values alone failing early after the group pass's List too long; a List too
// long alone; a column failing in the median step alone. Cells and blocks.
TEST_F(DataToVariables, AFailureSideBySideIsTheOneThreadPasssFirst) {
  TTestRows rows;
  for (int64_t i = 0; i < 20000; ++i)
    rows.push_back({I(i % 97), F(static_cast<double>(i % 41) / 4),
                    S(("t" + std::to_string(i % 3000)).c_str()), F(static_cast<double>(i)),
                    I(i % 13)});
  TTwoReads tables = TwoReads({dtInteger, dtFloat, dtString, dtFloat, dtInteger}, rows);
  const int32_t columns[] = {0, 0, 0, 1, 1, 1, 2, 2, 3, 3, 4, 4};
  const TQZGroupDataFunction functions[] = {gdSum,    gdMedian, gdStdDev,      gdSum,
                                            gdMode,   gdMedian, gdConcat,      gdConcat,
                                            gdStdDev, gdAvg,    gdUniqueCount, gdMode};
  std::vector<TQZGroupDataConcatInfo> concat(std::size(functions),
                                             TQZGroupDataConcatInfo{",", false, false, sdAsc, ""});
  concat[7] = {",", true, true, sdAsc, ""};
  const std::string tooLong = "Maximum string length of 1073741823 characters exceeded";
  struct TCase {
    std::vector<std::pair<int32_t, int64_t>> Fails;
    int64_t ListLimit;  // 0: no limit reached
    std::string First;  // the one-thread pass's failure
  };
  // The non-unique List of "t0".."t2999" passes 1,000 characters within the first block, 100,000
  // near row 14,500 (block 3).
  const TCase cases[] = {
      {{{3, 15000}}, 1000, tooLong},
      {{{1, 2000}}, 100000, "C1 failed"},
      {{{3, 5000}, {0, 4500}}, 0, "C0 failed"},
      {{{4, 10}}, 100000, tooLong},
      {{{4, 10}}, 0, "C4 failed"},
      {{}, 1000, tooLong},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.First + " " + std::to_string(c.ListLimit));
    TQZGroupDataSet::SetConcatLimitForTesting(c.ListLimit);
    for (IQZDataSource* read : {static_cast<IQZDataSource*>(tables.Cells.get()),
                                testing::AsSource(tables.Blocks.get())}) {
      SCOPED_TRACE(read == tables.Cells.get() ? "cells" : "blocks");
      Owned<TFailingView> view = NewOwned<TFailingView>();
      view->Fails = c.Fails;
      view->SetSource(read);
      view->Open();
      Ref<IQZDataSource> source(static_cast<IQZDataSource*>(view.get()));
      const auto run = [&](int32_t threads) {
        return ErrorOf([&] {
          TQZDataToVariables results(source, columns, functions, concat, nullptr, nullptr, threads);
          results.CalculateMedians(nullptr);
        });
      };
      EXPECT_EQ(run(1), c.First);
      EXPECT_EQ(run(4), c.First);
    }
  }
  TQZGroupDataSet::SetConcatLimitForTesting(0);
  // A column failing in the median step alone (its -0 leaves the median to a median pass, which
  // reads it again): side by side the step raises the failure as the one-thread step does.
  TTestRows signed0;
  for (int64_t i = 0; i < 20000; ++i)
    signed0.push_back({F(i % 9 == 0 ? -0.0 : static_cast<double>(i % 301)), I(i % 7)});
  TTwoReads medianTables = TwoReads({dtFloat, dtInteger}, signed0);
  const int32_t medianColumns[] = {0, 0, 1};
  const TQZGroupDataFunction medianFunctions[] = {gdSum, gdMedian, gdMedian};
  for (IQZDataSource* read : {static_cast<IQZDataSource*>(medianTables.Cells.get()),
                              testing::AsSource(medianTables.Blocks.get())}) {
    SCOPED_TRACE(read == medianTables.Cells.get() ? "cells" : "blocks");
    for (const int32_t threads : {1, 4}) {
      SCOPED_TRACE(threads);
      Owned<TFailingView> view = NewOwned<TFailingView>();
      view->Fails = {{0, 15000}};
      view->Armed->store(false);
      view->SetSource(read);
      view->Open();
      Ref<IQZDataSource> source(static_cast<IQZDataSource*>(view.get()));
      TQZDataToVariables results(source, medianColumns, medianFunctions, {}, nullptr, nullptr,
                                 threads);
      ASSERT_FALSE(results.Stopped());
      view->Armed->store(true);
      EXPECT_EQ(ErrorOf([&] { results.CalculateMedians(nullptr); }), "C0 failed");
    }
  }
}

// A Standard deviation side by side runs its chain beside the copy, taking the rows chunk by
// chunk: a chunk the copy has not copied yet it reads itself. With the copy slowed by another
// column's reads (a few milliseconds a block) and the chain on a worker of its own, the chain
// reads chunks itself (its column read more often than once a block) and gives the one-thread
// pass's deviation bit for bit; its own read failing gives the one-thread pass's failure.
TEST_F(DataToVariables, ADeviationsChainReadsTheChunksNotYetCopiedItself) {
  std::mt19937_64 rng(7272);
  const double inf = std::numeric_limits<double>::infinity();
  const double specials[] = {std::nan(""), -0.0, 0.0, inf, 1e300};
  TTestRows rows;
  for (int i = 0; i < 40000; ++i)
    rows.push_back({rng() % 7 == 0 ? N
                    : rng() % 50 == 0
                        ? F(specials[rng() % std::size(specials)])
                        : F(static_cast<double>(rng() % 1000) / 8 + (i < 20000 ? 0 : 1e6)),
                    I(static_cast<int64_t>(rng() % 100))});
  TTwoReads tables = TwoReads({dtFloat, dtInteger}, rows);
  const int32_t columns[] = {0, 1};
  const TQZGroupDataFunction functions[] = {gdStdDev, gdMedian};
  const auto view = [&](int64_t failRow) {
    Owned<TFailingView> v = NewOwned<TFailingView>();
    v->Fails = {{0, failRow}, {1, std::numeric_limits<int64_t>::max()}};
    v->BatchReads[0] = std::make_shared<std::atomic<int64_t>>(0);
    v->SlowBatch[1] = std::chrono::milliseconds(3);
    v->SetSource(testing::AsSource(tables.Blocks.get()));
    v->Open();
    return v;
  };
  Owned<TFailingView> plain = view(std::numeric_limits<int64_t>::max());
  Ref<IQZDataSource> source(static_cast<IQZDataSource*>(plain.get()));
  TQZDataToVariables one(source, columns, functions, {}, nullptr, nullptr, 1);
  ASSERT_TRUE(one.CalculateMedians(nullptr));
  const int64_t blocks = (40000 + 4095) / 4096;
  plain->BatchReads[0]->store(0);
  TQZDataToVariables sideBySide(source, columns, functions, {}, nullptr, nullptr, 2);
  ASSERT_FALSE(sideBySide.Stopped());
  EXPECT_GT(plain->BatchReads[0]->load(), blocks);
  ASSERT_TRUE(sideBySide.CalculateMedians(nullptr));
  EXPECT_TRUE(SameBits(one.Result(0, dtFloat), sideBySide.Result(0, dtFloat)));
  EXPECT_TRUE(SameBits(one.Result(1, dtFloat), sideBySide.Result(1, dtFloat)));
  EXPECT_FALSE(one.Result(0, dtFloat).IsNullOrEmpty());
  // The chain's own read failing in the second half.
  Owned<TFailingView> failing = view(30000);
  Ref<IQZDataSource> failingSource(static_cast<IQZDataSource*>(failing.get()));
  for (const int32_t threads : {1, 2}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(ErrorOf([&] {
                TQZDataToVariables results(failingSource, columns, functions, {}, nullptr, nullptr,
                                           threads);
                results.CalculateMedians(nullptr);
              }),
              "C0 failed");
  }
}

// An abort met side by side (a read cancelled under the run) ends the run with the abort: the
// one-thread pass does not take the cancelled work up again (were it run, it would read on past
// the abort, which comes once, and publish values). The pass's step and its median step, cells
// and blocks.
TEST_F(DataToVariables, AnAbortSideBySideIsNotRunAgainOnOneThread) {
  TTestRows rows;
  for (int64_t i = 0; i < 20000; ++i)
    rows.push_back({F(i % 9 == 0 ? -0.0 : static_cast<double>(i % 301)), I(i % 7)});
  TTwoReads tables = TwoReads({dtFloat, dtInteger}, rows);
  const int32_t columns[] = {0, 0, 1};
  const TQZGroupDataFunction functions[] = {gdSum, gdMedian, gdMedian};
  for (IQZDataSource* read :
       {static_cast<IQZDataSource*>(tables.Cells.get()), testing::AsSource(tables.Blocks.get())}) {
    SCOPED_TRACE(read == tables.Cells.get() ? "cells" : "blocks");
    for (const bool inMedians : {false, true}) {
      SCOPED_TRACE(inMedians ? "median step" : "pass");
      Owned<TFailingView> view = NewOwned<TFailingView>();
      view->Fails = {{0, 15000}};
      view->AbortOnce = std::make_shared<std::atomic<bool>>(true);
      view->Armed->store(!inMedians);
      view->SetSource(read);
      view->Open();
      Ref<IQZDataSource> source(static_cast<IQZDataSource*>(view.get()));
      bool aborted = false;
      try {
        TQZDataToVariables results(source, columns, functions, {}, nullptr, nullptr, 4);
        view->Armed->store(true);
        results.CalculateMedians(nullptr);
      } catch (const EAbort&) {
        aborted = true;
      }
      EXPECT_TRUE(aborted);
      EXPECT_FALSE(view->AbortOnce->load());
    }
  }
}

// A cancel and a failure at once side by side. A false answer of progress ends the run stopped
// (nothing raised, no values, no reader made again: the one-thread pass does not run) whether the
// tasks' failure or abort came after it or while the user was asked (noted before the answer
// came back). Without a cancel the first of them decides: an abort first raises the abort,
// whatever failure follows; a failure first is the one-thread pass's to settle (its first failure
// raised), though an abort follows it. Each with the abort and the failure on either column, so
// that neither the lower task nor the first raised decides; the order of the events is the order
// the run noted them in.
TEST_F(DataToVariables, ACancelSideBySideIsACancelAndOtherwiseTheFirstStopDecides) {
  TTestRows rows;
  for (int64_t i = 0; i < 20000; ++i)
    rows.push_back(
        {S(("a" + std::to_string(i % 101)).c_str()), S(("b" + std::to_string(i % 37)).c_str())});
  TTwoReads tables = TwoReads({dtString, dtString}, rows);
  const int32_t columns[] = {0, 1};
  const TQZGroupDataFunction functions[] = {gdConcat, gdConcat};
  const std::vector<TQZGroupDataConcatInfo> lists(
      2, TQZGroupDataConcatInfo{",", false, false, sdAsc, ""});
  enum TEnd { kStopped, kAborted, kC0Failed, kC1Failed };
  // kCancelFirst: progress answers false once the waiting column waits, which raises once the
  // cancel was noted. kCancelAfter: the waiting column raises once a call of progress is under
  // way, which answers false once the run noted that column's failure or abort.
  enum TCancel { kNoCancel, kCancelFirst, kCancelAfter };
  struct TCase {
    const char* Label;
    std::vector<std::pair<int32_t, int64_t>> Fails;
    int32_t Aborting;  // -1: no abort
    int32_t Waiting;   // the column that raises only after the other event (-1: none)
    TCancel Cancel;
    TEnd End;
  };
  // The waiting column raises at its first read once the other event came (the other column's
  // at row 5,000, or progress's). With a cancel the other column's reads pause at row 4,096 until
  // the waiting column waits: its later calls of progress are the ones that answer.
  const TCase cases[] = {
      {"abort on 0, then 1 fails", {{0, 5000}, {1, 0}}, 0, 1, kNoCancel, kAborted},
      {"abort on 1, then 0 fails", {{0, 0}, {1, 5000}}, 1, 0, kNoCancel, kAborted},
      {"0 fails, then abort on 1", {{0, 5000}, {1, 0}}, 1, 1, kNoCancel, kC0Failed},
      {"1 fails, then abort on 0", {{0, 0}, {1, 5000}}, 0, 0, kNoCancel, kC1Failed},
      {"cancel, then 0 fails", {{0, 0}}, -1, 0, kCancelFirst, kStopped},
      {"cancel, then 1 fails", {{1, 0}}, -1, 1, kCancelFirst, kStopped},
      {"0 fails while the user is asked, then cancel", {{0, 0}}, -1, 0, kCancelAfter, kStopped},
      {"1 fails while the user is asked, then cancel", {{1, 0}}, -1, 1, kCancelAfter, kStopped},
      {"abort on 0 while the user is asked, then cancel", {{0, 0}}, 0, 0, kCancelAfter, kStopped},
      {"abort on 1 while the user is asked, then cancel", {{1, 0}}, 1, 1, kCancelAfter, kStopped},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    for (IQZDataSource* read : {static_cast<IQZDataSource*>(tables.Cells.get()),
                                testing::AsSource(tables.Blocks.get())}) {
      SCOPED_TRACE(read == tables.Cells.get() ? "cells" : "blocks");
      Owned<TFailingView> view = NewOwned<TFailingView>();
      view->Fails = c.Fails;
      view->Events = std::make_shared<TFailureEvents>();
      if (c.Aborting >= 0) {
        view->AbortOnce = std::make_shared<std::atomic<bool>>(true);
        view->Aborting = {c.Aborting};
      }
      TFailureEvents& e = *view->Events;
      view->After[c.Waiting] = c.Cancel == kCancelFirst   ? &e.Cancelled
                               : c.Cancel == kCancelAfter ? &e.InCall
                               : c.Waiting == c.Aborting  ? &e.Failed
                                                          : &e.Aborted;
      // The other column raises, or its reads pause, once the waiting one waits (its task begun).
      if (c.Cancel == kNoCancel)
        view->After[1 - c.Waiting] = &e.Waiting;
      else
        view->Pauses[1 - c.Waiting] = {4096, &e.Waiting};
      view->SetSource(read);
      view->Open();
      Ref<IQZDataSource> source(static_cast<IQZDataSource*>(view.get()));
      const std::shared_ptr<TFailureEvents> events = view->Events;
      const TNotedStops noted(events);
      const TQZGroupProgress progress = [&](int32_t, int64_t) {
        if (c.Cancel == kNoCancel || !events->Waiting.load()) return true;
        if (c.Cancel == kCancelAfter) {
          events->InCall.store(true);
          events->WaitFor(c.Aborting >= 0 ? &events->Aborted : &events->Failed);
        }
        return false;
      };
      TEnd end = kStopped;
      std::string error;
      bool stopped = false;
      try {
        TQZDataToVariables results(source, columns, functions, lists, nullptr, progress, 4);
        stopped = results.Stopped();
        if (stopped) {
          EXPECT_TRUE(results.Result(0, dtString).IsNullOrEmpty());
          EXPECT_TRUE(results.Result(1, dtString).IsNullOrEmpty());
        }
        end = kStopped;
      } catch (const EAbort&) {
        end = kAborted;
      } catch (const std::exception& x) {
        error = x.what();
        end = error == "C0 failed" ? kC0Failed : error == "C1 failed" ? kC1Failed : kStopped;
      }
      EXPECT_EQ(end, c.End) << error;
      if (c.End == kStopped) {
        EXPECT_TRUE(stopped);
      }
      // Every event the case orders was met and noted by the run.
      const bool failing = std::any_of(c.Fails.begin(), c.Fails.end(),
                                       [&](const auto& f) { return f.first != c.Aborting; });
      EXPECT_EQ(events->Failed.load(), failing);
      EXPECT_EQ(events->Aborted.load(), c.Aborting >= 0);
      EXPECT_EQ(events->Cancelled.load(), c.Cancel != kNoCancel);
      EXPECT_EQ(events->ReadersAfterCancel.load(), 0);
      EXPECT_EQ(events->TimedOut.load(), 0);
    }
  }
}

// The median step side by side (each column's -0 leaves its median to a median pass, which reads
// the column again in blocks and tells progress every 16 blocks; a Sum beside them, which the
// one-thread pass would read for first): a column's failure met while the user is asked, the
// answer false after it, ends the step stopped, nothing raised and no reader asked for again
// (the one-thread pass does not run); either column failing.
TEST_F(DataToVariables, ACancelInTheMedianStepSideBySideIsACancel) {
  TTestRows rows;
  for (int64_t i = 0; i < 80000; ++i)
    rows.push_back({F(i % 9 == 0 ? -0.0 : static_cast<double>(i % 301)),
                    F(i % 7 == 0 ? -0.0 : static_cast<double>(i % 53))});
  TTwoReads tables = TwoReads({dtFloat, dtFloat}, rows);
  const int32_t columns[] = {0, 0, 1};
  const TQZGroupDataFunction functions[] = {gdSum, gdMedian, gdMedian};
  for (const int32_t failing : {0, 1}) {
    SCOPED_TRACE(failing);
    Owned<TFailingView> view = NewOwned<TFailingView>();
    view->Fails = {{failing, 0}};
    view->Armed->store(false);  // the pass reads, the median step fails
    view->Events = std::make_shared<TFailureEvents>();
    TFailureEvents& e = *view->Events;
    // The failing column raises at its first read once the user is being asked; the other
    // column's reads pause at row 4,096 until the failing one waits, then it asks the user.
    view->After[failing] = &e.InCall;
    view->Pauses[1 - failing] = {4096, &e.Waiting};
    view->SetSource(testing::AsSource(tables.Blocks.get()));
    view->Open();
    Ref<IQZDataSource> source(static_cast<IQZDataSource*>(view.get()));
    const std::shared_ptr<TFailureEvents> events = view->Events;
    TQZDataToVariables results(source, columns, functions, {}, nullptr, nullptr, 4);
    ASSERT_FALSE(results.Stopped());
    const TNotedStops noted(events);
    view->Armed->store(true);
    bool done = true;
    const std::string error = ErrorOf([&] {
      done = results.CalculateMedians([&](int32_t) {
        if (!events->Waiting.load()) return true;
        events->InCall.store(true);
        events->WaitFor(&events->Failed);
        return false;
      });
    });
    EXPECT_EQ(error, "(no error)");
    EXPECT_FALSE(done);
    EXPECT_TRUE(results.Stopped());
    for (int32_t k = 0; k < 3; ++k) EXPECT_TRUE(results.Result(k, dtFloat).IsNullOrEmpty()) << k;
    EXPECT_TRUE(events->Failed.load());
    EXPECT_TRUE(events->Cancelled.load());
    EXPECT_EQ(events->ReadersAfterCancel.load(), 0);
    EXPECT_EQ(events->TimedOut.load(), 0);
  }
}

// The tasks begun with the copy (the deviations' chains) queued one by one: a queueing that
// fails (memory running out) stops the tasks queued before it and waits for them before the
// failure leaves, which the one-thread pass then settles (its values). Each of three chains'
// queueing failing in turn.
TEST_F(DataToVariables, AFailedQueueingOfTheChainsLeavesNoTaskBehind) {
  TTestRows rows;
  for (int64_t i = 0; i < 30000; ++i)
    rows.push_back(
        {F(static_cast<double>(i % 1009) / 8), I(i % 211), F(1e9 + static_cast<double>(i % 7))});
  TTwoReads tables = TwoReads({dtFloat, dtInteger, dtFloat}, rows);
  const int32_t columns[] = {0, 1, 2};
  const TQZGroupDataFunction functions[] = {gdStdDev, gdStdDev, gdStdDev};
  Ref<IQZDataSource> source(testing::AsSource(tables.Blocks.get()));
  TQZDataToVariables one(source, columns, functions, {}, nullptr, nullptr, 1);
  ASSERT_FALSE(one.Stopped());
  for (const int64_t failing : {0, 1, 2}) {
    SCOPED_TRACE(failing);
    TQZThreadPool::SetQueueFailureForTesting(failing);
    TQZDataToVariables results(source, columns, functions, {}, nullptr, nullptr, 4);
    EXPECT_FALSE(TQZThreadPool::QueueFailureForTesting(static_cast<size_t>(failing)))
        << "the queueing was not reached";
    ASSERT_FALSE(results.Stopped());
    for (int32_t k = 0; k < 3; ++k) {
      EXPECT_TRUE(SameBits(one.Result(k, dtFloat), results.Result(k, dtFloat))) << k;
      EXPECT_FALSE(results.Result(k, dtFloat).IsNullOrEmpty()) << k;
    }
  }
  TQZThreadPool::SetQueueFailureForTesting(-1);
}

// Under 65,536 rows with threads 0 the pass runs on the calling thread, its median step too.
TEST_F(DataToVariables, ASmallTablesMediansRunOnTheCallingThread) {
  TTestRows rows;
  for (int i = 0; i < 3000; ++i)
    rows.push_back({F(i % 7 == 0 ? -0.0 : static_cast<double>(i % 101)),
                    F(i % 9 == 0 ? -0.0 : static_cast<double>(i % 37) / 2), I(i % 13)});
  TTwoReads tables = TwoReads({dtFloat, dtFloat, dtInteger}, rows);
  Ref<IQZDataSource> source(testing::AsSource(tables.Blocks.get()));
  const int32_t columns[] = {0, 0, 1, 1, 2};
  const TQZGroupDataFunction functions[] = {gdMedian, gdSum, gdMedian, gdStdDev, gdMedian};
  TQZDataToVariables run(source, columns, functions, {}, nullptr, nullptr, 0);
  TQZDataToVariables one(source, columns, functions, {}, nullptr, nullptr, 1);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> calls{0}, elsewhere{0};
  ASSERT_TRUE(run.CalculateMedians([&](int32_t) {
    ++calls;
    if (std::this_thread::get_id() != caller) ++elsewhere;
    return true;
  }));
  ASSERT_TRUE(one.CalculateMedians(nullptr));
  EXPECT_GT(calls.load(), 0);
  EXPECT_EQ(elsewhere.load(), 0);
  for (const int32_t k : {0, 2, 4})
    EXPECT_TRUE(SameBits(run.Result(k, dtFloat), one.Result(k, dtFloat))) << k;
}

TEST_F(DataToVariables, ValuesOutsideARunAreNullAndACancelledRunPublishesNothing) {
  Ref<IQZModelComponent> c = Node({{"X", dtInteger}}, {{I(3)}, {I(4)}});
  Use(c.get(), "X", {gdSum, gdCount});
  OpenOutput(c.get());
  EXPECT_EQ(Values(Read(c.get())), (std::vector<std::string>{"null", "null"}));
  EXPECT_EQ(Values(RunAndRead(c.get())), (std::vector<std::string>{"7", "2"}));
  Engine(c.get())->Deactivate();
  Activate(OutputSocket(c.get()).get(), [] {});
  EXPECT_EQ(Values(Read(c.get())), (std::vector<std::string>{"null", "null"}));

  Ref<IQZModelComponent> cancelled = Node({{"X", dtInteger}}, {{I(3)}, {I(4)}});
  Use(cancelled.get(), "X", {gdSum, gdMedian});
  Ref<IQZProgressTrackerProcess> process = NewProcess();
  process->StartProcess(100);
  process.As<IQZProgressTrackerProcessControl>()->Cancel();
  Run(cancelled.get(), process.get());
  EXPECT_EQ(Values(Read(cancelled.get())), (std::vector<std::string>{"null", "null"}));
}

// The run's process cancelled while the pass runs, or while its median step runs (a -0 leaves
// the median to a median pass that reads the column again): the run publishes nothing, every
// variable has no value, and the process stays cancelled; not cancelled, the run's values.
TEST_F(DataToVariables, ARunCancelledInItsPassOrItsMedianStepPublishesNothing) {
  TTestRows rows;
  for (int i = 0; i < 20000; ++i)
    rows.push_back({F(i % 9 == 0 ? -0.0 : static_cast<double>(i % 301)), I(i % 7)});
  struct TCase {
    const char* Title;
    int64_t CancelAtRead;  // the read of column X that cancels the run (its cells, one by one)
    bool Cancelled;
  };
  const TCase cases[] = {{"in the pass", 6000, true},
                         {"in the median step", 26000, true},
                         {"not cancelled", std::numeric_limits<int64_t>::max(), false}};
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Title);
    Ref<IQZModelComponent> c =
        NewComponent<TQZDataToVariablesEngineVendor, IQZDataToVariablesEngineVendor>();
    Owned<testing::TFixedInputTable> table = NewOwned<testing::TFixedInputTable>();
    table->AddDef(dtFloat, "X")->set_DisplayName("X caption");
    table->AddDef(dtInteger, "Y")->set_DisplayName("Y caption");
    table->Rows = rows;
    table->UpdateConfigState(false);
    table->Open();
    Owned<TFailingView> view = NewOwned<TFailingView>();
    view->Fails = {{0, -1}};
    view->SetSource(testing::AsSource(table.get()));
    view->Open();
    Ref<IQZModelInputSocket> socket =
        c->get_InputSockets()->InputSocketItemByName("DataSource")->GetInputSocket();
    socket->set_Input(static_cast<IQZDataSource*>(view.get()));
    OpenInput(c.get());
    Use(c.get(), "X", {gdSum, gdMedian});
    Use(c.get(), "Y", {gdMedian});
    Ref<IQZProgressTrackerProcess> process = NewProcess();
    int64_t reads = 0;
    *view->Instead = [&] {
      if (++reads == t.CancelAtRead) process.As<IQZProgressTrackerProcessControl>()->Cancel();
    };
    Run(c.get(), process.get());
    *view->Instead = nullptr;
    // The pass reads the column's 20,000 cells, the median step again.
    EXPECT_GE(reads, t.Cancelled ? t.CancelAtRead : 40000);
    if (t.Cancelled) {
      EXPECT_NE(process->GetStatus(), ptpsCompleted);
      EXPECT_EQ(Values(Read(c.get())), (std::vector<std::string>{"null", "null", "null"}));
    } else {
      EXPECT_EQ(process->GetStatus(), ptpsCompleted);
      EXPECT_EQ(Values(Read(c.get())), (std::vector<std::string>{"2656677", "130", "3"}));
    }
  }
}

// A table large enough for the columns side by side: every output variable of the run has the
// type of its slot and the one-thread pass's value of it bit for bit (columns of every type,
// every function each offers, nulls, a -0 among the floats), and a cancelled run publishes
// nothing.
TEST_F(DataToVariables, ALargeTableSideBySideGivesTheValuesAndACancelledRunNothing) {
  TTestRows rows;
  int64_t sum = 0;
  for (int64_t i = 0; i < 70000; ++i) {
    rows.push_back({i % 7 == 0 ? N : I(i % 1000),
                    F(i == 5 ? -0.0 : static_cast<double>(i % 333) / 8),
                    i % 11 == 0 ? N : S(("s" + std::to_string(i % 57)).c_str()),
                    Variant::Date(40000.0 + static_cast<double>(i % 400) / 8),
                    i % 5 == 0 ? N : Variant(i % 3 == 0)});
    if (i % 7 != 0) sum += i % 1000;
  }
  const std::vector<std::pair<std::string, TQZDataType>> defs = {
      {"X", dtInteger}, {"Y", dtFloat}, {"Z", dtString}, {"D", dtDateTime}, {"B", dtBoolean}};
  Ref<IQZModelComponent> c = Node(defs, rows);
  for (const auto& [name, type] : defs) {
    TQZGroupDataColumnDefExtension* e = Use(c.get(), name, DataToVariablesFunctionsFor(type));
    if (e && type == dtString) {
      e->SetSeparator(";");
      e->SetSort(true);
      e->SetSortDirection(sdDesc);
      e->SetWrapper("'");
    }
  }
  Ref<IQZProgressTrackerProcess> process = NewProcess();
  Run(c.get(), process.get());
  EXPECT_EQ(process->GetStatus(), ptpsCompleted);
  const std::vector<TQZDataToVariablesEngine::TSlot> slots = Engine(c.get())->BuildSlots();
  std::vector<int32_t> columns;
  std::vector<TQZGroupDataFunction> functions;
  std::vector<TQZGroupDataConcatInfo> concat;
  for (const auto& slot : slots) {
    columns.push_back(slot.Column);
    functions.push_back(slot.Function);
    concat.push_back(slot.Concat);
  }
  Ref<IQZDataSource> source(testing::AsSource(fTables.back().get()));
  TQZDataToVariables one(source, columns, functions, concat, nullptr, nullptr, 1);
  ASSERT_TRUE(one.CalculateMedians(nullptr));
  Ref<IQZDerivedVariables> derived = Engine(c.get())->OutputVariables();
  auto* variables = static_cast<IQZVariables*>(static_cast<IQZEditableVariables*>(derived.get()));
  Ref<IQZVariableItems> items = variables->get_Elements();
  ASSERT_EQ(items->get_Count(), static_cast<int32_t>(slots.size()));
  ASSERT_GT(slots.size(), 30u);
  for (int32_t k = 0; k < items->get_Count(); ++k) {
    const auto& slot = slots[static_cast<size_t>(k)];
    Ref<IQZVariable> v = items->VariableItemAt(k);
    SCOPED_TRACE(v->get_Name());
    EXPECT_EQ(v->get_Name(), slot.Name);
    EXPECT_EQ(v->get_DataType(), slot.Type);
    Ref<IQZValue> value = v->get_Value();
    const Variant got = value->get_IsNull() ? Variant::Null() : value->get_AsVariant();
    EXPECT_TRUE(SameBits(got, one.Result(k, slot.Type)));
  }
  EXPECT_EQ(VarToInt64Def(items->VariableItemAt(0)->get_Value()->get_AsVariant()), sum);

  Ref<IQZModelComponent> cancelled = Node(defs, rows);
  Use(cancelled.get(), "X", {gdSum, gdMedian});
  Use(cancelled.get(), "Y", {gdStdDev, gdMode});
  Ref<IQZProgressTrackerProcess> cancelledRun = NewProcess();
  cancelledRun->StartProcess(100);
  cancelledRun.As<IQZProgressTrackerProcessControl>()->Cancel();
  Run(cancelled.get(), cancelledRun.get());
  EXPECT_EQ(Values(Read(cancelled.get())),
            (std::vector<std::string>{"null", "null", "null", "null"}));
}

// Side by side, Unique count, Mode and Median of a column's copy are taken by row chunks on the
// workers (the keys counted per chunk: one cell a key when they lie close, else scattered by
// cell and sorted cell by cell): over tables large enough for many chunks, columns narrow and
// wide, with NaNs of two payloads, -0 and 0, ±∞, all equal, every second row null, all null, and
// a wide range of few values, they are the one-thread pass's values (one sort of all the keys)
// bit for bit, at several worker counts.
TEST_F(DataToVariables, ChunkedSortedValuesEqualTheOneSortsOnLargeTables) {
  std::mt19937_64 rng(7206);
  const double inf = std::numeric_limits<double>::infinity();
  const double specials[] = {std::nan(""), -std::nan(""), -0.0, 0.0, inf, -inf};
  const std::vector<TQZDataType> types = {dtInteger, dtInteger, dtFloat,   dtFloat,
                                          dtInteger, dtFloat,   dtInteger, dtFloat};
  for (const int n : {70001, 131072}) {
    SCOPED_TRACE(n);
    TTestRows rows;
    for (int i = 0; i < n; ++i) {
      std::vector<Variant> row;
      for (size_t c = 0; c < types.size(); ++c) {
        Variant v = N;
        switch (c) {
          case 0:  // narrow integers, a null now and then
            if (rng() % 9 != 0) v = I(static_cast<int64_t>(rng() % 5) + 1);
            break;
          case 1:  // wide integers of both signs
            v = I(static_cast<int64_t>(rng() >> 14) - (int64_t{1} << 49));
            break;
          case 2:  // floats of six decimals with specials
            v = F(rng() % 50 == 0 ? specials[rng() % std::size(specials)]
                                  : static_cast<double>(rng() % 100000000) / 1e6);
            break;
          case 3:  // all equal
            v = F(2.5);
            break;
          case 4:  // every second row null, ties
            if (i % 2 == 0) v = I(static_cast<int64_t>(rng() % 3000));
            break;
          case 5:  // all null
            break;
          case 6:  // a wide range of few values
            v = I(rng() % 3 == 0 ? std::numeric_limits<int64_t>::min() + 1
                  : rng() % 2    ? std::numeric_limits<int64_t>::max()
                                 : 0);
            break;
          default:  // floats of few values with NaN and zeros of both signs
            v = F(rng() % 4 == 0 ? specials[rng() % 4] : static_cast<double>(rng() % 7) * 1e300);
        }
        row.push_back(v);
      }
      rows.push_back(std::move(row));
    }
    TTwoReads tables = TwoReads(types, rows);
    Ref<IQZDataSource> source(testing::AsSource(tables.Blocks.get()));
    std::vector<int32_t> columns;
    std::vector<TQZGroupDataFunction> functions;
    for (size_t c = 0; c < types.size(); ++c)
      for (const TQZGroupDataFunction f : {gdUniqueCount, gdMode, gdMedian, gdStdDev})
        columns.push_back(static_cast<int32_t>(c)), functions.push_back(f);
    TQZDataToVariables one(source, columns, functions, {}, nullptr, nullptr, 1);
    ASSERT_TRUE(one.CalculateMedians(nullptr));
    for (const int32_t threads : {2, 5, 16}) {
      SCOPED_TRACE(threads);
      TQZDataToVariables sideBySide(source, columns, functions, {}, nullptr, nullptr, threads);
      ASSERT_TRUE(sideBySide.CalculateMedians(nullptr));
      for (int32_t k = 0; k < one.Count(); ++k) {
        const auto at = static_cast<size_t>(k);
        const TQZDataType type = types[static_cast<size_t>(columns[at])];
        const TQZDataType out = functions[at] == gdUniqueCount ? dtInteger
                                : functions[at] == gdMode      ? type
                                                               : dtFloat;
        EXPECT_TRUE(SameBits(one.Result(k, out), sideBySide.Result(k, out)))
            << "column " << columns[at] << " " << GroupDataFunctionCaption(functions[at]);
      }
    }
  }
}

// Over many row chunks (up to a dozen), a column whose Mode is NaN gives the first NaN in row
// order (its payload as it stood), a column whose Mode is zero the first zero's sign, and a
// NaN tied with a number wins (NaN orders first): the values a plain count of the rows gives,
// wherever the first NaN or zero falls among the chunks, at every worker count.
TEST_F(DataToVariables, ModeOfNaNAndZeroIsTheFirstInRowOrderAcrossChunks) {
  std::mt19937_64 rng(9071);
  const double nan1 = std::nan(""), nan2 = -std::nan("7");
  ASSERT_NE(std::bit_cast<uint64_t>(nan1), std::bit_cast<uint64_t>(nan2));
  constexpr int kRows = 400'000;  // a dozen chunks of the side-by-side pass
  for (const int firstAt : {0, 40'000, 250'000}) {
    SCOPED_TRACE(firstAt);
    const double firstNaN = rng() % 2 ? nan1 : nan2;
    const double firstZero = rng() % 2 ? 0.0 : -0.0;
    TTestRows rows;
    int64_t tieNaN = 0, tieOne = 0;
    for (int i = 0; i < kRows; ++i) {
      // Column 0: a NaN in about 40 % of the rows from firstAt on, else one of 12 numbers.
      double a = static_cast<double>(rng() % 12) + 0.5;
      if (i == firstAt)
        a = firstNaN;
      else if (i > firstAt && rng() % 5 < 2)
        a = rng() % 2 ? nan1 : nan2;
      // Column 1: zeros of both signs in about 40 % of the rows from firstAt on.
      double b = static_cast<double>(rng() % 12) + 1.0;
      if (i == firstAt)
        b = firstZero;
      else if (i > firstAt && rng() % 5 < 2)
        b = rng() % 2 ? 0.0 : -0.0;
      // Column 2: NaN and 1.0 exactly as often (the last row null), a null between.
      Variant c = N;
      if (i % 3 == 0 && i < kRows - 1) c = F(i >= firstAt ? firstNaN : nan2), ++tieNaN;
      if (i % 3 == 1) c = F(1.0), ++tieOne;
      rows.push_back({F(a), F(b), c});
    }
    ASSERT_EQ(tieNaN, tieOne);
    // Column 2's first NaN is row 0's: nan2 unless the first NaN is at row 0.
    const double tieFirst = firstAt == 0 ? firstNaN : nan2;
    const std::vector<TQZDataType> types = {dtFloat, dtFloat, dtFloat};
    TTwoReads tables = TwoReads(types, rows);
    Ref<IQZDataSource> source(testing::AsSource(tables.Blocks.get()));
    const std::vector<int32_t> columns = {0, 1, 2};
    const std::vector<TQZGroupDataFunction> functions = {gdMode, gdMode, gdMode};
    for (const int32_t threads : {1, 2, 5, 16}) {
      SCOPED_TRACE(threads);
      TQZDataToVariables run(source, columns, functions, {}, nullptr, nullptr, threads);
      ASSERT_TRUE(run.CalculateMedians(nullptr));
      EXPECT_TRUE(SameBits(run.Result(0, dtFloat), F(firstNaN)));
      EXPECT_TRUE(SameBits(run.Result(1, dtFloat), F(firstZero)));
      EXPECT_TRUE(SameBits(run.Result(2, dtFloat), F(tieFirst)));
    }
  }
}

TEST_F(DataToVariables, ChangedSettingsBuildTheVariablesAgain) {
  Ref<IQZModelComponent> c = Node({{"X", dtInteger}}, {{I(3)}});
  Use(c.get(), "X", {gdSum});
  const std::vector<TOut> one = RunAndRead(c.get());
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].Name, "X");
  Use(c.get(), "X", {gdSum, gdMax});
  const std::vector<TOut> out = RunAndRead(c.get());
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].Name, "X_Sum");
  EXPECT_EQ(out[1].Name, "X_Max");
  EXPECT_EQ(out[1].Value, "3");
}

}  // namespace
}  // namespace qz
