// The sampling node on real components: its kind and ports, each method's rows through the
// output's row mapping, the seed's one sample against a plain selection over wyrand, the strata
// and the errors without them, the counts and percentages of the settings and their stored form.
#include "nodes/transform/sampling/sampling_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "model/engines/random_config.h"
#include "model/engines/testing/dataset_engine_fixtures.h"
#include "model/workflow/testing/workflow_fixtures.h"
#include "nodes/mining/sampling_grouping.h"
#include "nodes/mining/sampling_unique_values_data.h"
#include "nodes/transform/sampling/sampling_columns.h"
#include "nodes/transform/testing/counting_table.h"
#include "nodes/transform/transform_module.h"

namespace qz {
namespace {

using testing::ErrorOf;

class SamplingNode : public testing::DataSetEngineFixture {
 protected:
  void SetUp() override {
    DataSetEngineFixture::SetUp();
    RegisterNodesTransformModule();
  }
  void TearDown() override {
    DataSetEngineFixture::TearDown();
    fVendors.clear();
  }
  Ref<IQZModelComponent> Kind() {
    Ref<TQZSamplingEngineVendor> v = Make<TQZSamplingEngineVendor>();
    fRoot->Place(v->Scope()->AsScope());
    IQZModelComponentEngineVendor* intf = static_cast<IQZSamplingEngineVendor*>(v.get());
    fVendors.push_back(Ref<IUnknown>(intf));
    return NewComponent(intf);
  }
  // Integer "x" = 0 .. n-1 and Integer "g" = the stratum of each row (discrete).
  Ref<IQZModelComponent> Node(int64_t n, std::vector<int64_t> strata = {}) {
    Ref<IQZModelComponent> c = Kind();
    Owned<testing::TFixedInputTable> t = NewOwned<testing::TFixedInputTable>();
    t->AddDef(dtInteger, "x");
    t->AddDef(dtInteger, "g")->SetDataKind(dkDiscrete);
    for (int64_t i = 0; i < n; ++i)
      t->Rows.push_back(
          {Variant(i), Variant(strata.empty() ? int64_t{0} : strata[static_cast<size_t>(i)])});
    t->UpdateConfigState(false);
    t->Open();
    LinkInput(c.get(), "DataSource", testing::AsSource(t.get()));
    fTables.push_back(std::move(t));
    OpenInput(c.get(), "DataSource");
    Engine(c.get())->RandomConfigurator()->set_RandSeed(42);
    return c;
  }
  // Integer "x" = 0 .. n-1 and a discrete "v" of the given type and values.
  Ref<IQZModelComponent> NodeOf(TQZDataType type, const std::vector<Variant>& values) {
    Ref<IQZModelComponent> c = Kind();
    Owned<testing::TFixedInputTable> t = NewOwned<testing::TFixedInputTable>();
    t->AddDef(dtInteger, "x");
    t->AddDef(type, "v")->SetDataKind(dkDiscrete);
    for (size_t i = 0; i < values.size(); ++i)
      t->Rows.push_back({Variant(static_cast<int64_t>(i)), values[i]});
    t->UpdateConfigState(false);
    t->Open();
    LinkInput(c.get(), "DataSource", testing::AsSource(t.get()));
    fTables.push_back(std::move(t));
    OpenInput(c.get(), "DataSource");
    Engine(c.get())->RandomConfigurator()->set_RandSeed(42);
    return c;
  }
  // The unique values of column name in the input's statistics (after a run).
  Ref<IQZStatUniqueValues> InputValues(IQZModelComponent* c, const char* name) {
    TQZTuneDataSource* input = OpenInput(c, "DataSource");
    return input->get_Statistics()->get_StatInfos()->ItemByName(name)->get_UniqueValues();
  }
  static TQZSamplingEngine* Engine(IQZModelComponent* c) { return EngineOf<TQZSamplingEngine>(c); }
  static TQZSampling* Settings(IQZModelComponent* c) { return Engine(c)->Sampling(); }
  static void Use(IQZModelComponent* c, const char* name) {
    Engine(c)->get_ColumnDefs()->FindColumnDef(name)->set_UsageType(utActive);
  }
  // The input opened and announced to the engine (what a run does first).
  void Ready(IQZModelComponent* c) {
    OpenInput(c, "DataSource");
    Engine(c)->BroadcastPortState(2);
  }
  // The "x" of every output row.
  std::vector<int64_t> Run(IQZModelComponent* c) {
    OpenInput(c, "DataSource");
    auto* e = Engine(c);
    e->BroadcastPortState(2);
    e->ExecuteEx(NewProcess().get());
    IQZDataSource* out = testing::AsSource(OpenOutput(c, 0));
    std::vector<int64_t> rows;
    for (int64_t r = 0; r < out->get_RowCount(); ++r) rows.push_back(out->AsInteger(r, 0));
    return rows;
  }

  std::vector<Ref<IUnknown>> fVendors;
};

TEST_F(SamplingNode, KindPortsAndRandomRowsOfTheSeed) {
  Ref<IQZModelComponent> c = Node(1000);
  EXPECT_EQ(c->get_InputSockets()->SocketItemAt(0)->get_Name(), "DataSource");
  EXPECT_EQ(c->get_OutputSockets()->SocketItemAt(0)->get_DisplayName(), "Output data set");
  Settings(c.get())->set_SamplingRecordCount(10);
  const std::vector<int64_t> rows = Run(c.get());
  // The plain way: selection sampling over the wyrand state of the seed.
  uint64_t state = 42;
  std::vector<int64_t> expected;
  int64_t need = 100;
  for (int64_t i = 0; i < 1000 && need > 0; ++i)
    if (RandomNextDouble(state) < static_cast<double>(need) / static_cast<double>(1000 - i)) {
      expected.push_back(i);
      --need;
    }
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(Run(c.get()), expected);  // one seed, one sample
  EXPECT_EQ(Settings(c.get())->Rows(), expected);
}

TEST_F(SamplingNode, SizesOfTheMethods) {
  struct Case {
    TQZSamplingMethod Method;
    int64_t Rows;
    TQZSamplingType Type;
    double Value;
    size_t Count;
  };
  for (const Case& k :
       {Case{smRandom, 7, stRelative, 50, 4}, Case{smRandom, 5, stRelative, 50, 2},
        Case{smRandom, 5, stAbsolute, 9, 5}, Case{smRandom, 0, stRelative, 50, 0},
        Case{smRandomUniform, 1050, stRelative, 10, 105}, Case{smSequence, 5, stAbsolute, 9, 5}}) {
    SCOPED_TRACE(::testing::Message() << int{k.Method} << " " << k.Rows);
    Ref<IQZModelComponent> c = Node(k.Rows);
    TQZSampling* s = Settings(c.get());
    s->set_SamplingMethod(k.Method);
    s->set_SamplingType(k.Type);
    s->set_SamplingRecordCount(k.Value);
    s->set_GroupSamplingType(stAbsolute);
    s->set_GroupSize(100);
    const std::vector<int64_t> rows = Run(c.get());
    EXPECT_EQ(rows.size(), k.Count);
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
  }
}

TEST_F(SamplingNode, SequenceAtTheStartAndTheEnd) {
  Ref<IQZModelComponent> c = Node(100);
  TQZSampling* s = Settings(c.get());
  s->set_SamplingMethod(smSequence);
  s->set_SamplingType(stAbsolute);
  s->set_SamplingRecordCount(10);
  std::vector<int64_t> first = Run(c.get());
  EXPECT_EQ(first, (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  s->set_SamplingPlace(spEnd);
  EXPECT_EQ(Run(c.get()), (std::vector<int64_t>{90, 91, 92, 93, 94, 95, 96, 97, 98, 99}));
  // More rows than the input has: every row, never a row before the first.
  s->set_SamplingRecordCount(150);
  EXPECT_EQ(Run(c.get()).size(), 100u);
}

TEST_F(SamplingNode, StratifiedKeepsEveryStratumAndNeedsAUsedColumn) {
  std::vector<int64_t> strata(100, 0);
  for (int64_t r : {3, 17, 40, 61, 88}) strata[static_cast<size_t>(r)] = 1;
  for (int64_t r : {9, 50, 70, 99}) strata[static_cast<size_t>(r)] = 2;
  Ref<IQZModelComponent> c = Node(100, strata);
  TQZSampling* s = Settings(c.get());
  s->set_SamplingMethod(smStratified);
  s->set_SamplingRecordCount(10);
  s->set_CompleteUniqueValues(true);
  EXPECT_EQ(ErrorOf([&] { Run(c.get()); }),
            "No fields have been selected that define the stratum.");
  Use(c.get(), "g");
  std::vector<int64_t> rows = Run(c.get());
  std::vector<int64_t> counts(3, 0);
  for (int64_t r : rows) ++counts[static_cast<size_t>(strata[static_cast<size_t>(r)])];
  EXPECT_EQ(counts, (std::vector<int64_t>{8, 1, 1}));
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
}

TEST_F(SamplingNode, CancelledGroupingPublishesNoRows) {
  std::vector<int64_t> strata(3000);
  for (size_t r = 0; r < strata.size(); ++r) strata[r] = static_cast<int64_t>(r % 7);
  Ref<IQZModelComponent> c = Node(3000, strata);
  TQZSampling* s = Settings(c.get());
  s->set_SamplingMethod(smStratified);
  Use(c.get(), "g");
  EXPECT_EQ(Run(c.get()).size(), 1500u);
  Ref<IQZProgressTrackerProcess> p = NewProcess();
  p.As<IQZProgressTrackerProcessControl>()->Cancel();
  OpenInput(c.get(), "DataSource");
  TQZSamplingEngine* e = Engine(c.get());
  e->BroadcastPortState(2);
  ErrorOf([&] { e->ExecuteEx(p.get()); });  // ends cancelled (or aborted)
  EXPECT_TRUE(s->Rows().empty());
}

TEST_F(SamplingNode, BiasedNeedsAUsedColumnAndTheInputsStatistics) {
  Ref<IQZModelComponent> c = Node(10);
  TQZSampling* s = Settings(c.get());
  s->set_SamplingMethod(smBiased);
  // Without a used column the stratum message, not a question for column -1.
  EXPECT_EQ(ErrorOf([&] { Run(c.get()); }),
            "No fields have been selected that define the stratum.");
  // A used column of an input that offers no statistics: their own error, whether the sample is
  // the whole table or below it, and no rows.
  Owned<testing::TNoStatisticsTable> t = NewOwned<testing::TNoStatisticsTable>();
  t->AddDef(dtInteger, "x");
  t->AddDef(dtInteger, "g")->SetDataKind(dkDiscrete);
  for (int64_t i = 0; i < 10; ++i) t->Rows.push_back({Variant(i), Variant(i % 3)});
  t->UpdateConfigState(false);
  t->Open();
  Ref<IQZRandom> random = Make<TQZInterfacedRandom>(uint64_t{5});
  for (const double size : {100.0, 50.0}) {
    s->set_SamplingRecordCount(size);
    TQZRowList rows = {7};
    EXPECT_EQ(ErrorOf([&] { SelectSamplingRows(s, t.get(), {1}, random.get(), nullptr, rows); }),
              CreateIntfNotSupportedError(IQZStatisticsContainer::IID)->what())
        << size;
    EXPECT_TRUE(rows.empty()) << size;
  }
}

// The biased method over a real table: the statistics of the engine's input hold the used
// column's unique values with their counts and the factors extension; a factor 2.0 on the value
// of 3 rows draws 6 of them (with replacement), 0.5 on the value of 4 rows 2, the last value's
// rows are kept once; the factors are saved with the node and come back on load.
TEST_F(SamplingNode, BiasedSamplingTakesTheFactorsOfTheInputsStatistics) {
  const std::vector<int64_t> strata = {0, 0, 0, 1, 1, 1, 1, 2, 2, 2};
  auto biased = [&](IQZModelComponent* c) {
    TQZSampling* s = Settings(c);
    s->set_SamplingMethod(smBiased);
    s->set_SamplingType(stRelative);
    s->set_SamplingRecordCount(100);
    Use(c, "g");
  };
  // The rows the last run drew, per value of "g" (x is the row number).
  auto drawn = [](IQZModelComponent* c) {
    std::vector<int64_t> perValue(3);
    for (int64_t x : Settings(c)->Rows()) ++perValue[x < 3 ? 0 : x < 7 ? 1 : 2];
    return perValue;
  };
  Ref<IQZModelComponent> c = Node(10, strata);
  biased(c.get());
  // Without factors every row once.
  EXPECT_EQ(Run(c.get()).size(), 10u);
  TQZTuneDataSource* input = OpenInput(c.get(), "DataSource");
  Ref<IQZStatistics> statistics = input->get_Statistics();
  ASSERT_TRUE(statistics);
  Ref<IQZStatInfoItem> g = statistics->get_StatInfos()->ItemByName("g");
  EXPECT_EQ(g->get_Computed(), kBiasedColumnIndicators);
  Ref<IQZStatUniqueValues> values = g->get_UniqueValues();
  ASSERT_TRUE(values);
  ASSERT_EQ(values->get_Count(), 3);
  EXPECT_EQ(values->RefCounts(0), 3);
  EXPECT_EQ(values->RefCounts(1), 4);
  Ref<IQZSamplingUniqueValuesData> factors = SamplingFactorsOf(values.get());
  ASSERT_TRUE(factors);
  factors->SetFactor(0, 2.0);
  factors->SetFactor(1, 0.5);
  Run(c.get());
  EXPECT_EQ(drawn(c.get()), (std::vector<int64_t>{6, 2, 3}));
  // Opened again, the input counts the values again; the factors stay with them.
  input->Close();
  input->Open();
  EXPECT_EQ(g->get_Computed(), kBiasedColumnIndicators);
  EXPECT_EQ(BiasFactorsOf(g->get_UniqueValues().get()), (std::vector<double>{2, 0.5, 1}));
  // Saved with the input and loaded into another node's.
  const std::string xml = testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(input), false);
  EXPECT_NE(xml.find("Factors"), std::string::npos) << xml;
  Ref<IQZModelComponent> d = Node(10, strata);
  biased(d.get());
  TQZTuneDataSource* copy = OpenInput(d.get(), "DataSource");
  copy->Close();
  testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy),
                           TQZTuneDataSource::PublishedSchemeType().get(), xml, false);
  Run(d.get());
  EXPECT_EQ(drawn(d.get()), (std::vector<int64_t>{6, 2, 3}));
}

// A value takes its own factor: texts that differ only in case are values of their own, wherever
// the list puts them among the others.
TEST_F(SamplingNode, BiasedFactorOfATextGoesToItsValue) {
  struct TCase {
    std::vector<std::string> texts;
    std::string biased;
  };
  for (const TCase& k : {TCase{{"a", "A", "b"}, "b"}, TCase{{"b", "A", "a", "B"}, "A"},
                         TCase{{"B", "b", "a", "", "A"}, "a"}}) {
    std::vector<Variant> values;
    for (const std::string& t : k.texts) values.push_back(t.empty() ? Variant::Null() : Variant(t));
    Ref<IQZModelComponent> c = NodeOf(dtString, values);
    TQZSampling* s = Settings(c.get());
    s->set_SamplingMethod(smBiased);
    s->set_SamplingType(stRelative);
    s->set_SamplingRecordCount(100);
    Use(c.get(), "v");
    Run(c.get());
    Ref<IQZStatUniqueValues> list = InputValues(c.get(), "v");
    int64_t index = -1;
    for (int64_t i = 0; i < list->get_Count(); ++i)
      if (!list->IsNull(i) && list->AsString(i) == k.biased) index = i;
    ASSERT_GE(index, 0) << k.biased;
    SamplingFactorsOf(list.get())->SetFactor(index, 3.0);
    std::vector<int64_t> drawn(values.size(), 0);
    Run(c.get());
    for (int64_t x : Settings(c.get())->Rows()) ++drawn[static_cast<size_t>(x)];
    for (size_t i = 0; i < values.size(); ++i)
      EXPECT_EQ(drawn[i], k.texts[i] == k.biased ? 3 : 1) << k.biased << " row " << i;
  }
}

// A Variant column is the biased column like any other: it is marked used and its values take
// their factors.
TEST_F(SamplingNode, AVariantColumnIsBiasedByItsValues) {
  const std::vector<Variant> values = {Variant(int64_t{1}), Variant("x"), Variant(int64_t{1}),
                                       Variant("x"), Variant(2.5)};
  Ref<IQZModelComponent> c = NodeOf(dtVariant, values);
  TQZSampling* s = Settings(c.get());
  s->set_SamplingMethod(smBiased);
  s->set_SamplingType(stRelative);
  s->set_SamplingRecordCount(100);
  EXPECT_EQ(ErrorOf([&] { Use(c.get(), "v"); }), testing::kNoError);
  Run(c.get());
  Ref<IQZStatUniqueValues> list = InputValues(c.get(), "v");
  ASSERT_EQ(list->get_Count(), 3);
  int64_t index = -1;
  for (int64_t i = 0; i < list->get_Count(); ++i)
    if (list->AsString(i) == "x") index = i;
  ASSERT_GE(index, 0);
  SamplingFactorsOf(list.get())->SetFactor(index, 2.0);
  // The rows drawn of the values 1, "x" and 2.5 (rows 0 and 2, 1 and 3, 4).
  const std::vector<size_t> valueOfRow = {0, 1, 0, 1, 2};
  std::vector<int64_t> drawn(3, 0);
  Run(c.get());
  for (int64_t x : Settings(c.get())->Rows()) ++drawn[valueOfRow[static_cast<size_t>(x)]];
  EXPECT_EQ(drawn, (std::vector<int64_t>{2, 4, 1}));
}

// Below the whole table the pre-sample may miss a value (its share rounds to none): the values
// after it keep their own factors.
TEST_F(SamplingNode, BiasedFactorsFollowTheirValuesPastAValueTheSampleMisses) {
  std::vector<int64_t> strata = {0};
  for (int i = 0; i < 50; ++i) strata.push_back(1);
  for (int i = 0; i < 50; ++i) strata.push_back(2);
  Ref<IQZModelComponent> c = Node(101, strata);
  TQZSampling* s = Settings(c.get());
  s->set_SamplingMethod(smBiased);
  s->set_SamplingType(stRelative);
  s->set_SamplingRecordCount(100);
  s->set_CompleteUniqueValues(false);
  Use(c.get(), "g");
  Run(c.get());
  Ref<IQZStatUniqueValues> values = InputValues(c.get(), "g");
  ASSERT_EQ(values->get_Count(), 3);
  SamplingFactorsOf(values.get())->SetFactor(1, 2.0);
  s->set_SamplingRecordCount(10);
  Run(c.get());
  std::vector<int64_t> perValue(3);
  for (int64_t x : Settings(c.get())->Rows()) ++perValue[x == 0 ? 0 : x <= 50 ? 1 : 2];
  EXPECT_EQ(perValue, (std::vector<int64_t>{0, 10, 5}));
}

// An input of 0 rows gives an empty output for every method set up to run; the stratified and
// biased methods without a used column are not set up, and say so also then.
TEST_F(SamplingNode, AnEmptyInputGivesAnEmptyOutputForEveryMethod) {
  Ref<IQZModelComponent> c = Node(0);
  TQZSampling* s = Settings(c.get());
  struct Case {
    TQZSamplingMethod method;
    std::string unused;  // the run's error without a used column
  };
  const std::string none = testing::kNoError;
  const std::string noStratum = "No fields have been selected that define the stratum.";
  const std::vector<Case> cases = {{smRandom, none},
                                   {smRandomUniform, none},
                                   {smStratified, noStratum},
                                   {smSequence, none},
                                   {smBiased, noStratum}};
  for (bool used : {false, true}) {
    if (used) Use(c.get(), "g");
    for (const Case& k : cases) {
      SCOPED_TRACE(std::to_string(int{k.method}) + (used ? " used" : " unused"));
      s->set_SamplingMethod(k.method);
      std::vector<int64_t> rows = {-1};
      EXPECT_EQ(ErrorOf([&] { rows = Run(c.get()); }), used ? none : k.unused);
      if (used || k.unused == none) {
        EXPECT_EQ(rows, std::vector<int64_t>{});
      }
      EXPECT_TRUE(s->Rows().empty());
    }
  }
}

TEST_F(SamplingNode, CountsAndPercentsOfTheSettings) {
  Ref<IQZModelComponent> c = Node(3);
  TQZSampling* s = Settings(c.get());
  EXPECT_EQ(s->get_SamplingCount(), 100);  // the last count while no row count was asked
  EXPECT_EQ(s->get_SamplingPercent(), 50.0);
  Ready(c.get());
  EXPECT_EQ(s->get_RowCount(), 3);
  EXPECT_EQ(s->get_SamplingCount(), 2);  // 1.5 to even
  s->set_SamplingType(stAbsolute);
  s->set_SamplingRecordCount(1);
  EXPECT_EQ(s->get_SamplingPercent(), 33.0);
  s->set_SamplingRecordCount(2);
  EXPECT_EQ(s->get_SamplingPercent(), 67.0);
  EXPECT_EQ(s->get_SamplingCount(), 2);
  s->set_GroupSamplingType(stAbsolute);
  s->set_GroupSize(3);
  EXPECT_EQ(s->get_GroupSamplingPercent(), 100.0);
  EXPECT_EQ(s->get_GroupSamplingCount(), 3);
}

// The node's editor asks the counts before the node runs: the tuned input is closed then, the
// table linked to it open (its source run), and its rows are the input's.
TEST_F(SamplingNode, RowCountOfTheLinkedTableBeforeARun) {
  Ref<IQZModelComponent> c = Kind();
  Owned<testing::TFixedInputTable> t = NewOwned<testing::TFixedInputTable>();
  t->AddDef(dtInteger, "x");
  for (int64_t i = 0; i < 20; ++i) t->Rows.push_back({Variant(i)});
  t->UpdateConfigState(false);
  LinkInput(c.get(), "DataSource", testing::AsSource(t.get()));
  TQZSampling* s = Settings(c.get());
  EXPECT_EQ(s->get_RowCount(), -1);  // nothing open
  t->Open();
  EXPECT_EQ(s->get_RowCount(), 20);
  s->set_SamplingRecordCount(10);
  EXPECT_EQ(s->get_SamplingCount(), 2);
  EXPECT_EQ(s->get_SamplingPercent(), 10.0);
  fTables.push_back(std::move(t));
}

TEST_F(SamplingNode, StoredForm) {
  Ref<IQZModelComponent> c = Node(10);
  TQZSamplingEngine* e = Engine(c.get());
  TQZSampling* s = e->Sampling();
  s->set_SamplingMethod(smSequence);
  s->set_SamplingType(stAbsolute);
  s->set_SamplingRecordCount(7);
  s->set_SamplingPlace(spEnd);
  Ready(c.get());
  s->get_RowCount();
  const std::string xml = testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(e), false);
  for (const char* key :
       {"<Sampling", "SamplingMethod=\"smSequence\"", "SamplingType=\"stAbsolute\"",
        "SamplingPlace=\"spEnd\"", "RowCount=\"10\"", "RandSeed=\"42\""})
    EXPECT_NE(xml.find(key), std::string::npos) << key << "\n" << xml;
  Ref<IQZModelComponent> d = Kind();
  TQZSamplingEngine* copy = Engine(d.get());
  testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy),
                           TQZSamplingEngine::PublishedSchemeType().get(), xml, false);
  TQZSampling* t = copy->Sampling();
  EXPECT_EQ(t->get_SamplingMethod(), smSequence);
  EXPECT_EQ(t->get_SamplingType(), stAbsolute);
  EXPECT_EQ(t->get_SamplingRecordCount(), 7.0);
  EXPECT_EQ(t->get_SamplingPlace(), spEnd);
  EXPECT_EQ(t->GetRowCount(), 10);
  EXPECT_EQ(t->get_SamplingCount(), 7);
  EXPECT_EQ(copy->RandomConfigurator()->get_RandSeed(), 42);
}

// Grouping by column values looks for a cancel while it reads the keys, cuts the intervals and
// sorts (every 1024 rows): a cancel asked at the 2000th read stops it within a few blocks, not
// after all the rows; uncancelled, its groups are those of a run without a process.
TEST_F(SamplingNode, GroupingStopsSoonAfterACancel) {
  constexpr int64_t n = 30000;
  std::mt19937_64 rng(3);
  Owned<testing::TCountingTable> t = NewOwned<testing::TCountingTable>();
  t->AddDef(dtFloat, "c")->SetDataKind(dkContinuous);
  t->AddDef(dtString, "s")->SetDataKind(dkDiscrete);
  t->AddDef(dtInteger, "i")->SetDataKind(dkDiscrete);
  for (int64_t r = 0; r < n; ++r)
    t->Rows.push_back({r % 97 == 0 ? Variant::Null() : Variant(static_cast<double>(rng() % 5000)),
                       Variant("t" + std::to_string(rng() % 300)),
                       Variant(static_cast<int64_t>(rng() % 40))});
  t->UpdateConfigState(false);
  t->Open();
  const std::vector<std::vector<int32_t>> keys = {{0}, {1}, {2}, {1, 2}, {0, 2}};
  for (const std::vector<int32_t>& columns : keys) {
    SCOPED_TRACE(::testing::PrintToString(columns));
    std::vector<int64_t> plainGroups, plainSizes, groups, sizes;
    ASSERT_TRUE(GroupRowsByColumns(t.get(), columns, nullptr, plainGroups, plainSizes));
    t->Reads = 0;
    ASSERT_TRUE(GroupRowsByColumns(t.get(), columns, NewProcess().get(), groups, sizes));
    EXPECT_EQ(groups, plainGroups);
    EXPECT_EQ(sizes, plainSizes);
    EXPECT_EQ(t->Reads, n * static_cast<int64_t>(columns.size()));

    Ref<IQZProgressTrackerProcess> p = NewProcess();
    t->Reads = 0;
    t->CancelAt = 2000;
    t->ToCancel = p.As<IQZProgressTrackerProcessControl>().get();
    EXPECT_FALSE(GroupRowsByColumns(t.get(), columns, p.get(), groups, sizes));
    t->ToCancel = nullptr;
    t->CancelAt = -1;
    EXPECT_LE(t->Reads, 2000 + 1024);
  }
  // The sorts and the intervals look too: a cancel at the last read of a column stops the
  // grouping before its rows are counted into groups.
  for (const std::vector<int32_t>& columns : keys) {
    SCOPED_TRACE(::testing::PrintToString(columns));
    std::vector<int64_t> groups, sizes;
    Ref<IQZProgressTrackerProcess> p = NewProcess();
    t->Reads = 0;
    t->CancelAt = n;
    t->ToCancel = p.As<IQZProgressTrackerProcessControl>().get();
    EXPECT_FALSE(GroupRowsByColumns(t.get(), columns, p.get(), groups, sizes));
    t->ToCancel = nullptr;
    t->CancelAt = -1;
    EXPECT_EQ(t->Reads, n);
    EXPECT_TRUE(groups.empty());
  }
}

// A factor set reaches the owners of the list: the input table's OnChange fires once (so the
// node's output is out of date), an equal factor tells nobody, and the statistics are not
// computed again (their unique values stay the same list, with the factor).
TEST_F(SamplingNode, AFactorSetTellsTheInputsOwnersWithoutRecomputing) {
  Ref<IQZModelComponent> c = Node(10, {0, 0, 0, 1, 1, 1, 1, 2, 2, 2});
  TQZSampling* s = Settings(c.get());
  s->set_SamplingMethod(smBiased);
  s->set_SamplingType(stRelative);
  s->set_SamplingRecordCount(100);
  Use(c.get(), "g");
  Run(c.get());
  TQZTuneDataSource* input = OpenInput(c.get(), "DataSource");
  Ref<IQZStatInfoItem> g = input->get_Statistics()->get_StatInfos()->ItemByName("g");
  Ref<IQZStatUniqueValues> values = g->get_UniqueValues();
  ASSERT_TRUE(values);
  struct TCounter {
    int Count = 0;
    void Changed() { ++Count; }
  } counter;
  Ref<IQZDelegateConnectionCookie> cookie;
  ASSERT_TRUE(AdviseMethod(input->get_OnChange().get(),
                           MakeNotifyMethod<&TCounter::Changed>(&counter), cookie));
  Ref<IQZSamplingUniqueValuesData> factors = SamplingFactorsOf(values.get());
  ASSERT_TRUE(factors);
  factors->SetFactor(1, 2.0);
  EXPECT_EQ(counter.Count, 1);
  factors->SetFactor(1, 2.0);  // equal: nobody is told
  EXPECT_EQ(counter.Count, 1);
  factors->SetFactor(0, 0.5);
  EXPECT_EQ(counter.Count, 2);
  UnadviseCookie(cookie, true);
  EXPECT_EQ(g->get_UniqueValues().get(), values.get());
  EXPECT_EQ(g->get_Computed(), kBiasedColumnIndicators);
  EXPECT_EQ(BiasFactorsOf(values.get()), (std::vector<double>{0.5, 2, 1}));
}

}  // namespace
}  // namespace qz
