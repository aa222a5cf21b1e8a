// The partition node on real components: its kind and three outputs, the common output's
// "IsTestSet" column, the set sizes of counts and percentages, which set is drawn first, the
// sequence method's order, the errors without strata, a cancelled run and the stored form.
#include "nodes/transform/partition/partition_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "model/engines/random_config.h"
#include "model/engines/testing/dataset_engine_fixtures.h"
#include "model/workflow/testing/workflow_fixtures.h"
#include "nodes/mining/sampling_unique_values_data.h"
#include "nodes/transform/transform_module.h"

namespace qz {
namespace {

using testing::ErrorOf;
using TRows = std::vector<int64_t>;

// Builds partition nodes over an in-memory table, runs them and reads the outputs back. Column "x"
// holds the row's own number, so a set read from an output can be compared directly with input row
// numbers.
class PartitionNode : public testing::DataSetEngineFixture {
 protected:
  void SetUp() override {
    DataSetEngineFixture::SetUp();
    RegisterNodesTransformModule();
  }
  void TearDown() override {
    DataSetEngineFixture::TearDown();
    // The vendors are let go last, after the base fixture has torn down.
    fVendors.clear();
  }
  // Each call makes its own vendor, places its scope under the fixture's root and keeps a
  // reference in fVendors until TearDown.
  Ref<IQZModelComponent> Kind() {
    Ref<TQZPartitionEngineVendor> v = Make<TQZPartitionEngineVendor>();
    fRoot->Place(v->Scope()->AsScope());
    IQZModelComponentEngineVendor* intf = static_cast<IQZPartitionEngineVendor*>(v.get());
    fVendors.push_back(Ref<IUnknown>(intf));
    return NewComponent(intf);
  }
  // Integer "x" = 0 .. n-1 and Integer "g" = x mod groups (discrete).
  Ref<IQZModelComponent> Node(int64_t n, int64_t groups = 1) {
    Ref<IQZModelComponent> c = Kind();
    Owned<testing::TFixedInputTable> t = NewOwned<testing::TFixedInputTable>();
    t->AddDef(dtInteger, "x");
    t->AddDef(dtInteger, "g")->SetDataKind(dkDiscrete);
    // With 100 rows and 4 groups, row 6 holds x = 6 and g = 2. The default of one group makes "g"
    // 0 in every row, and n = 0 leaves the table empty.
    for (int64_t i = 0; i < n; ++i) t->Rows.push_back({Variant(i), Variant(i % groups)});
    t->UpdateConfigState(false);
    t->Open();
    LinkInput(c.get(), "DataSource", testing::AsSource(t.get()));
    // The node is linked to this table, so the fixture takes ownership to keep it alive after the
    // function returns.
    fTables.push_back(std::move(t));
    OpenInput(c.get(), "DataSource");
    // A fixed seed makes the draws repeatable, which the exact row comparisons between runs rely
    // on.
    Engine(c.get())->RandomConfigurator()->set_RandSeed(7);
    return c;
  }
  static TQZPartitionEngine* Engine(IQZModelComponent* c) {
    return EngineOf<TQZPartitionEngine>(c);
  }
  static IQZPartition* Settings(IQZModelComponent* c) {
    return static_cast<IQZPartition*>(Engine(c)->Settings());
  }
  // An active column is what the engine reports as a stratum, and the first active one as the bias
  // column.
  static void Use(IQZModelComponent* c, const char* name) {
    Engine(c)->get_ColumnDefs()->FindColumnDef(name)->set_UsageType(utActive);
  }
  // Takes the process from the caller, so that a test can cancel it before the run starts. The
  // input is opened again for each run.
  void Execute(IQZModelComponent* c, IQZProgressTrackerProcess* process) {
    OpenInput(c, "DataSource");
    auto* e = Engine(c);
    e->BroadcastPortState(2);
    e->ExecuteEx(process);
  }
  void Execute(IQZModelComponent* c) { Execute(c, NewProcess().get()); }
  // The "x" of every row of output k.
  static TRows Rows(IQZModelComponent* c, int32_t k) {
    IQZDataSource* out = testing::AsSource(OpenOutput(c, k));
    // Looked up by name, because the common output has the "IsTestSet" column as well and "x" need
    // not have the same index in every output.
    const int32_t x = testing::ColumnIndex(out, "x");
    TRows rows;
    for (int64_t r = 0; r < out->get_RowCount(); ++r) rows.push_back(out->AsInteger(r, x));
    return rows;
  }

  std::vector<Ref<IUnknown>> fVendors;
};

TEST_F(PartitionNode, KindOutputsAndTheTestSetColumn) {
  Ref<IQZModelComponent> c = Node(100);
  EXPECT_EQ(c->get_InputSockets()->SocketItemAt(0)->get_Name(), "DataSource");
  const char* names[] = {"OutDataSetCommon", "OutDataSetTeach", "OutDataSetTest"};
  const char* captions[] = {"Common output data set", "Training output data set",
                            "Test output data set"};
  ASSERT_EQ(c->get_OutputSockets()->get_Count(), 3);
  for (int32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(c->get_OutputSockets()->SocketItemAt(k)->get_Name(), names[k]);
    EXPECT_EQ(c->get_OutputSockets()->SocketItemAt(k)->get_DisplayName(), captions[k]);
  }
  IQZPartition* p = Settings(c.get());
  // 70 and 30 percent of 100 rows cover the whole input, so no row is left over and the common
  // output must hold all 100.
  p->SetDataSetPercent(dstTeach, 70);
  p->SetDataSetPercent(dstTest, 30);
  Execute(c.get());
  IQZDataSource* common = testing::AsSource(OpenOutput(c.get(), 0));
  ASSERT_EQ(common->get_RowCount(), 100);
  const int32_t flag = testing::ColumnIndex(common, "IsTestSet");
  ASSERT_GE(flag, 0);
  EXPECT_EQ(common->get_ColumnDefs()->ColumnInfoAt(flag)->get_DisplayName(), "Test set");
  EXPECT_EQ(common->get_ColumnDefs()->ColumnInfoAt(flag)->get_DataType(), dtBoolean);
  for (int64_t r = 0; r < 100; ++r) {
    EXPECT_FALSE(common->IsNull(r, flag)) << r;
    // The common output lists the 70 training rows first, so row 69 is false and row 70 is the
    // first true one.
    EXPECT_EQ(common->AsBoolean(r, flag), r >= 70) << r;
  }
  const TRows teach = Rows(c.get(), 1), test = Rows(c.get(), 2);
  EXPECT_EQ(teach.size(), 70u);
  EXPECT_EQ(test.size(), 30u);
  TRows joined = teach;
  joined.insert(joined.end(), test.begin(), test.end());
  EXPECT_EQ(Rows(c.get(), 0), joined);  // the training rows, then the test rows
  // Once sorted, the joined sets must read 0 to 99, which shows that no row is missing and none is
  // in both sets.
  std::sort(joined.begin(), joined.end());
  for (int64_t r = 0; r < 100; ++r) EXPECT_EQ(joined[static_cast<size_t>(r)], r);
  // Outputs 1 and 2 carry the input's columns only.
  for (int32_t k : {1, 2}) {
    IQZDataSource* out = testing::AsSource(OpenOutput(c.get(), k));
    EXPECT_EQ(testing::ColumnIndex(out, "IsTestSet"), -1) << k;
    EXPECT_GE(testing::ColumnIndex(out, "g"), 0) << k;
  }
  // One seed, one partition.
  Execute(c.get());
  // The second run has the same seed and settings and must give the same rows in the same order,
  // not just the same counts.
  EXPECT_EQ(Rows(c.get(), 1), teach);
  EXPECT_EQ(Rows(c.get(), 2), test);
}

TEST_F(PartitionNode, SetSizes) {
  // Teach and Test are percentages with stRelative and row counts with stAbsolute. The last two
  // fields are the expected set sizes.
  struct Case {
    int64_t Rows;
    TQZSamplingType TeachType;
    double Teach;
    TQZSamplingType TestType;
    double Test;
    bool TestFirst;
    size_t TeachCount, TestCount;
  };
  // The set drawn first gets its full size and the second at most the rows that are left. 60 and
  // 60 percent of 100 give 60 and 40; with the test set first, 50 percent gives 50 and the 70
  // percent of the training set shrinks to 50. Of 7 rows, 50 percent is 3.5, rounded to 4, which
  // leaves 3 for the test set.
  for (const Case& k : {
           Case{100, stRelative, 70, stRelative, 30, false, 70, 30},
           Case{100, stRelative, 60, stRelative, 60, false, 60, 40},  // the sum reaches 100
           Case{100, stRelative, 70, stRelative, 50, true, 50, 50},   // the test set first
           Case{100, stAbsolute, 50, stRelative, 20, false, 50, 20},  // 30 rows in neither
           Case{100, stAbsolute, 60, stRelative, 30, false, 60, 30},
           Case{100, stAbsolute, 20, stAbsolute, 200, false, 20, 80},
           Case{7, stRelative, 50, stRelative, 50, false, 4, 3},  // 3.5 to even
           Case{0, stRelative, 70, stRelative, 30, false, 0, 0},  // empty input, empty outputs
       }) {
    SCOPED_TRACE(::testing::Message()
                 << k.Rows << " " << k.Teach << " " << k.Test << " " << k.TestFirst);
    Ref<IQZModelComponent> c = Node(k.Rows);
    IQZPartition* p = Settings(c.get());
    p->SetSamplingType(dstTeach, k.TeachType);
    p->SetSamplingRecordCount(dstTeach, k.Teach);
    p->SetSamplingType(dstTest, k.TestType);
    // One case passes 200 rows for an input of 100. The amount is expected to be accepted here and
    // cut to the 80 remaining rows when the sets are drawn.
    p->SetSamplingRecordCount(dstTest, k.Test);
    p->set_TestPriority(k.TestFirst);
    Execute(c.get());
    EXPECT_EQ(Rows(c.get(), 1).size(), k.TeachCount);
    EXPECT_EQ(Rows(c.get(), 2).size(), k.TestCount);
    // The common output holds exactly the two sets; rows in neither set, such as the 30 left by 50
    // and 20 out of 100, are not counted.
    EXPECT_EQ(Rows(c.get(), 0).size(), k.TeachCount + k.TestCount);
  }
}

TEST_F(PartitionNode, PrioritisedTestSetAtTheEndAndTheSequenceOrder) {
  Ref<IQZModelComponent> c = Node(100);
  IQZPartition* p = Settings(c.get());
  p->set_TestPriority(true);
  p->set_TestPriorityPosition(tpEnd);
  // Ten test rows taken from the end of 100 are rows 90 to 99, in input order.
  p->SetDataSetSize(dstTest, 10);
  Execute(c.get());
  TRows last;
  for (int64_t r = 90; r < 100; ++r) last.push_back(r);
  EXPECT_EQ(Rows(c.get(), 2), last);
  // The sequence method: the other rows, then the training rows, then the test rows.
  p->set_TestPriority(false);
  p->set_PartitionMethod(smSequence);
  // 50 and 20 percent of 100 rows leave 30 others. These come first as rows 0 to 29, followed by
  // training rows 30 to 79 and test rows 80 to 99.
  p->set_PartitionOrder(poOtherTeachTest);
  p->SetDataSetPercent(dstTeach, 50);
  p->SetDataSetPercent(dstTest, 20);
  Execute(c.get());
  const TRows teach = Rows(c.get(), 1), test = Rows(c.get(), 2);
  ASSERT_EQ(teach.size(), 50u);
  ASSERT_EQ(test.size(), 20u);
  EXPECT_EQ(teach.front(), 30);
  EXPECT_EQ(teach.back(), 79);
  EXPECT_EQ(test.front(), 80);
  EXPECT_EQ(test.back(), 99);
}

TEST_F(PartitionNode, StrataNeedAUsedColumn) {
  Ref<IQZModelComponent> c = Node(100, 4);
  IQZPartition* p = Settings(c.get());
  // The message names the partition settings as its sender.
  const TQZObject* settings = Engine(c.get())->Settings();
  // No column is used yet, so the engine reports an empty strata list and bias column -1. Both
  // methods must fail with the same message.
  for (TQZSamplingMethod method : {smStratified, smBiased}) {
    p->set_PartitionMethod(method);
    EXPECT_EQ(testing::DescribedErrorOf<EQZException>(
                  [&] { Execute(c.get()); },
                  [&](const EQZException& e) {
                    return e.Message() + (e.Sender().get() == settings ? "" : " (other sender)");
                  }),
              "No fields have been selected that define the stratum.")
        << int{method};
  }
  p->set_PartitionMethod(smStratified);
  p->SetDataSetPercent(dstTeach, 40);
  p->SetDataSetPercent(dstTest, 20);
  // Marking "g" as used is what lets the same node run after the two failures.
  Use(c.get(), "g");
  Execute(c.get());
  // Every group keeps its share in the training set.
  std::vector<int> counts(4, 0);
  // As x is the row number, r % 4 is the row's value of "g". Each of the 4 groups has 25 rows, and
  // 40 percent of 25 is 10.
  for (int64_t r : Rows(c.get(), 1)) ++counts[static_cast<size_t>(r % 4)];
  EXPECT_EQ(counts, (std::vector<int>{10, 10, 10, 10}));
  EXPECT_EQ(Rows(c.get(), 2).size(), 20u);
}

// The biased method resamples the training set by the factors of the bias column's values; the
// test set keeps its share.
TEST_F(PartitionNode, BiasedFactorsChangeTheTrainingRows) {
  Ref<IQZModelComponent> c = Node(100, 2);
  IQZPartition* p = Settings(c.get());
  // Each value of "g" has 50 rows, so the stratified shares are 20 training and 10 test rows per
  // value.
  p->set_PartitionMethod(smBiased);
  p->SetDataSetPercent(dstTeach, 40);
  p->SetDataSetPercent(dstTest, 20);
  Use(c.get(), "g");
  Execute(c.get());
  // The rows the last run put in the training (1) or test (2) set, per value of "g".
  TQZPartition& partition = Engine(c.get())->Settings()->Partition();
  auto set = [&](int32_t k) -> const TQZRowList& {
    return k == 1 ? partition.TeachRows() : partition.TestRows();
  };
  auto perValue = [&](int32_t k) {
    std::vector<int> counts(2, 0);
    for (int64_t r : set(k)) ++counts[static_cast<size_t>(r % 2)];
    return counts;
  };
  EXPECT_EQ(perValue(1), (std::vector<int>{20, 20}));  // no factors: the stratified share
  TQZTuneDataSource* input = OpenInput(c.get(), "DataSource");
  // The factors belong to the unique values in the input's statistics, not to the partition
  // settings, so they are set on the input between the two runs.
  Ref<IQZStatUniqueValues> values =
      input->get_Statistics()->get_StatInfos()->ItemByName("g")->get_UniqueValues();
  ASSERT_EQ(values->get_Count(), 2);
  // Makes sure that index 1 is also the value 1. Factor 3.0 then belongs to the rows with g = 1
  // and factor 0.5 to those with g = 0.
  ASSERT_EQ(values->AsInteger(1), 1);
  SamplingFactorsOf(values.get())->SetFactor(1, 3.0);
  SamplingFactorsOf(values.get())->SetFactor(0, 0.5);
  Execute(c.get());
  // The stratified share of 20 is multiplied by the factor: 20 * 0.5 = 10 for g = 0 and 20 * 3.0 =
  // 60 for g = 1.
  EXPECT_EQ(perValue(1), (std::vector<int>{10, 60}));
  EXPECT_EQ(perValue(2), (std::vector<int>{10, 10}));
  // The training rows of each value come from its own 20, the test set from the others.
  TRows teach(set(1).begin(), set(1).end()), test(set(2).begin(), set(2).end());
  // The search below needs sorted rows. Rows also repeat here, since 60 training rows come from
  // the 50 that have g = 1.
  std::sort(teach.begin(), teach.end());
  teach.erase(std::unique(teach.begin(), teach.end()), teach.end());
  for (int64_t r : test) EXPECT_FALSE(std::binary_search(teach.begin(), teach.end(), r)) << r;
}

TEST_F(PartitionNode, CancelledRunPublishesNothing) {
  Ref<IQZModelComponent> c = Node(3000, 7);
  IQZPartition* p = Settings(c.get());
  Use(c.get(), "g");
  // The random method draws both sets before it looks at the cancel; the stratified one stops
  // in its grouping. Neither publishes the rows drawn so far.
  for (TQZSamplingMethod method : {smRandom, smStratified}) {
    SCOPED_TRACE(int{method});
    p->set_PartitionMethod(method);
    // A complete run comes first, so the cancelled one has published rows to withdraw. By default
    // the two sets together take all 3000 rows.
    Execute(c.get());
    EXPECT_EQ(Rows(c.get(), 0).size(), 3000u);
    Ref<IQZProgressTrackerProcess> process = NewProcess();
    // The cancel is requested before the run starts, so the result does not depend on timing.
    process.As<IQZProgressTrackerProcessControl>()->Cancel();
    ErrorOf([&] { Execute(c.get(), process.get()); });  // ends cancelled (or aborted)
    EXPECT_NE(process->GetStatus(), ptpsCompleted);
    TQZPartition& partition = Engine(c.get())->Settings()->Partition();
    // The partition's own lists must be empty too, not only the outputs made from them.
    EXPECT_TRUE(partition.TeachRows().empty());
    EXPECT_TRUE(partition.TestRows().empty());
    EXPECT_TRUE(partition.RowIndexes().empty());
    for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(Rows(c.get(), k).size(), 0u) << k;
  }
}

TEST_F(PartitionNode, StoredForm) {
  Ref<IQZModelComponent> c = Node(10);
  TQZPartitionEngine* e = Engine(c.get());
  IQZPartition* p = Settings(c.get());
  p->SetDataSetPercent(dstTeach, 70);
  p->SetDataSetSize(dstTest, 3);
  p->set_TestPriority(true);
  p->set_TestPriorityPosition(tpBegin);
  p->set_PartitionMethod(smRandomUniform);
  p->SetGroupSamplingType(dstTest, stAbsolute);
  p->SetGroupSize(dstTest, 4);
  // Asked for before saving, as the stored form is expected to carry the input's 10 rows.
  p->get_RowCount();
  const std::string xml = testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(e), false);
  for (const char* key : {"<Partition", "TestPriority=\"true\"", "TestPriorityPosition=\"tpBegin\"",
                          "PartitionMethod=\"smRandomUniform\"", "RowCount=\"10\"", "<SamplingType",
                          "Teach=\"stRelative\"", "Test=\"stAbsolute\"", "<SamplingRecordCount",
                          "<GroupSize", "RandSeed=\"7\""})
    EXPECT_NE(xml.find(key), std::string::npos) << key << "\n" << xml;
  EXPECT_EQ(xml.find("PartitionOrder"), std::string::npos) << xml;  // the sequence method's only
  // This second node has no input, so the row count of 10 checked below can only come from the
  // stored form.
  Ref<IQZModelComponent> d = Kind();
  TQZPartitionEngine* copy = Engine(d.get());
  testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy),
                           TQZPartitionEngine::PublishedSchemeType().get(), xml, false);
  IQZPartition* q = Settings(d.get());
  EXPECT_TRUE(q->get_TestPriority());
  EXPECT_EQ(q->get_TestPriorityPosition(), tpBegin);
  EXPECT_EQ(q->get_PartitionMethod(), smRandomUniform);
  EXPECT_EQ(q->SamplingType(dstTeach), stRelative);
  EXPECT_EQ(q->SamplingRecordCount(dstTeach), 70.0);
  EXPECT_EQ(q->SamplingType(dstTest), stAbsolute);
  EXPECT_EQ(q->SamplingRecordCount(dstTest), 3.0);
  EXPECT_EQ(q->GroupSamplingType(dstTest), stAbsolute);
  EXPECT_EQ(q->GroupSize(dstTest), 4.0);
  // Only the test set's group size was changed, so the training set still has the default of 25.
  EXPECT_EQ(q->GroupSize(dstTeach), 25.0);
  EXPECT_EQ(copy->Settings()->GetRowCount(), 10);
  EXPECT_EQ(copy->RandomConfigurator()->get_RandSeed(), 7);
  // A sequence partition keeps its order.
  p->set_PartitionMethod(smSequence);
  p->set_PartitionOrder(poTestOtherTeach);
  const std::string sequence = testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(e), false);
  EXPECT_NE(sequence.find("PartitionOrder=\"poTestOtherTeach\""), std::string::npos) << sequence;
  // Group sizes are written for smRandomUniform only.
  EXPECT_EQ(sequence.find("<GroupSize"), std::string::npos) << sequence;
  testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy),
                           TQZPartitionEngine::PublishedSchemeType().get(), sequence, false);
  EXPECT_EQ(q->get_PartitionOrder(), poTestOtherTeach);
  // The copy had 4 from the first load. The sequence form has no "GroupSize" element, and loading
  // then goes back to 25 instead of keeping the old value.
  EXPECT_EQ(q->GroupSize(dstTest), 25.0);
}

TEST_F(PartitionNode, RangeErrorsLeaveTheSettings) {
  Ref<IQZModelComponent> c = Node(10);
  IQZPartition* p = Settings(c.get());
  // The row count is read first; the upper limit of 10 in the second message is this input's
  // number of rows.
  p->get_RowCount();
  // Both name the partition settings as their sender.
  const TQZObject* settings = Engine(c.get())->Settings();
  const auto described = [&](const EQZException& e) {
    return e.Message() + (e.Sender().get() == settings ? "" : " (other sender)");
  };
  EXPECT_EQ(testing::DescribedErrorOf<EQZException>([&] { p->SetDataSetPercent(dstTest, 120); },
                                                    described),
            "The selected row percentage 120 is out of range [0; 100]");
  EXPECT_EQ(
      testing::DescribedErrorOf<EQZException>([&] { p->SetDataSetSize(dstTest, 11); }, described),
      "The selected row count 11 is out of range [0; 10]");
  // The rejected calls must change neither type nor amount: SetDataSetSize(11) would otherwise
  // have left stAbsolute here.
  EXPECT_EQ(p->SamplingType(dstTest), stRelative);
  EXPECT_EQ(p->SamplingRecordCount(dstTest), 50.0);
  // The default halves of 10 rows give 5 and 5, leaving none for the other set.
  EXPECT_EQ(p->PartitionSize(ptOther), 0);
}

}  // namespace
}  // namespace qz
