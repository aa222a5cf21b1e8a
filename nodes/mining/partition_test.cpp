// The train/test partition: set sizes and percentages, their range errors, the counts of a
// build, the order of drawing, the test set at a position, sequential orders, strata and the
// errors without them.
#include "nodes/mining/partition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/testing/error_of.h"
#include "data/table/testing/test_tables.h"
#include "model/engines/random_config.h"
#include "model/model_module.h"

namespace qz {
namespace {

using testing::ErrorOf;

// Owner whose answers a test sets by assigning its fields. Changes counts the notifications, so a
// test can tell a setter that altered something from one that was handed an equal value.
class TOwner : public TQZPartitionOwner {
 public:
  int Changes = 0;
  int64_t Rows = -1;
  std::vector<int32_t> Strata;
  int32_t Bias = -1;
  void PartitionChanged() override { ++Changes; }
  std::vector<int32_t> GetStratColumns() override { return Strata; }
  int32_t GetBiasColumn() override { return Bias; }
  int64_t GetPartitionRowCount() override { return Rows; }
};

// Fixture that owns the tables and the owner object. Both outlive the partitions, which are locals
// of a test body and refer to Owner by raw pointer.
class Partition : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterModelModule(); }
  // Integer "x" 0..n-1 and a discrete "g" (row r in group g[r]).
  testing::TFixedInputTable* Table(int64_t n, std::vector<int64_t> groups = {}) {
    Owned<testing::TFixedInputTable> t = NewOwned<testing::TFixedInputTable>();
    t->AddDef(dtInteger, "x");
    // Column 1, the index the strata and bias tests hand to the owner.
    t->AddDef(dtInteger, "g")->SetDataKind(dkDiscrete);
    for (int64_t i = 0; i < n; ++i)
      t->Rows.push_back(
          {Variant(i), Variant(groups.empty() ? int64_t{0} : groups[static_cast<size_t>(i)])});
    t->UpdateConfigState(false);
    t->Open();
    // The table moves into the fixture before its raw pointer is returned, so the pointer stays
    // valid until the test ends, also after further calls.
    fTables.push_back(std::move(t));
    // Keeps the count the owner reports equal to the table just made. A later call for another
    // table replaces it for every partition of the test.
    Owner.Rows = n;
    return fTables.back().get();
  }
  // Each call makes a fresh generator from the seed, so two builds with equal settings see the
  // same draws, and no build depends on an earlier one.
  bool Build(TQZPartition& p, IQZDataSource* source, uint64_t seed = 5) {
    Ref<IQZRandom> random = Make<TQZInterfacedRandom>(seed);
    return p.Build(source, random.get(), nullptr);
  }

  TOwner Owner;
  std::vector<Owned<testing::TFixedInputTable>> fTables;
};

TEST_F(Partition, SizesAndPercentages) {
  TQZPartition p(&Owner);
  Owner.Rows = 200;
  // Default settings: both sets relative at 50, so 200 rows give 100 each and leave nothing over.
  EXPECT_EQ(p.DataSetSize(dstTeach), 100);
  EXPECT_EQ(p.DataSetSize(dstTest), 100);
  EXPECT_EQ(p.PartitionSize(ptOther), 0);
  EXPECT_EQ(p.get_UsablePercent(), 100.0);
  // Training 70 % and test 50 rows of 100.
  Owner.Rows = 100;
  p.SetDataSetPercent(dstTeach, 70);
  // The sets now ask for 70 + 50 = 120 rows of 100. Each keeps its own figure, while the usable
  // part is capped at 100.
  p.SetDataSetSize(dstTest, 50);
  EXPECT_EQ(p.DataSetPercent(dstTeach), 70.0);
  EXPECT_EQ(p.DataSetPercent(dstTest), 50.0);
  EXPECT_EQ(p.get_UsablePercent(), 100.0);
  EXPECT_EQ(p.get_UsableRowCount(), 100);
  // Unknown row count: a relative 30 % set has size 30.
  Owner.Rows = -1;
  p.SetDataSetPercent(dstTeach, 30);
  EXPECT_EQ(p.DataSetSize(dstTeach), 30);
  EXPECT_EQ(p.DataSetPercent(dstTeach), 30.0);
  // The rest cannot be derived without a row count, so it is reported as unknown, not as 0.
  EXPECT_EQ(p.PartitionSize(ptOther), -1);
  // No rows: an absolute set is 100 %.
  Owner.Rows = 0;
  // The test set is still absolute from the SetDataSetSize call above.
  EXPECT_EQ(p.DataSetPercent(dstTest), 100.0);
}

TEST_F(Partition, RangeErrorsChangeNothing) {
  TQZPartition p(&Owner);
  Owner.Rows = 10;
  const int before = Owner.Changes;
  // Zero is within range. The call switches the set from relative to absolute and changes its
  // count, yet counts as one notification.
  p.SetDataSetSize(dstTest, 0);
  EXPECT_EQ(p.SamplingType(dstTest), stAbsolute);
  EXPECT_EQ(ErrorOf([&] { p.SetDataSetSize(dstTest, 11); }),
            "The selected row count 11 is out of range [0; 10]");
  EXPECT_EQ(ErrorOf([&] { p.SetDataSetPercent(dstTeach, 150); }),
            "The selected row percentage 150 is out of range [0; 100]");
  // Both rejected calls left the settings alone: the test set keeps its 0 and the training set its
  // default 50.
  EXPECT_EQ(p.SamplingRecordCount(dstTest), 0.0);
  EXPECT_EQ(p.SamplingRecordCount(dstTeach), 50.0);
  EXPECT_EQ(Owner.Changes, before + 1);
  p.SetDataSetSize(dstTest, 0);  // equal: no change reported
  EXPECT_EQ(Owner.Changes, before + 1);
}

TEST_F(Partition, SetCounts) {
  // One row of settings with the counts expected of 100 rows. In each row the three counts add up
  // to 100.
  struct Case {
    bool TestFirst;
    TQZSamplingType TeachType;
    double Teach;
    TQZSamplingType TestType;
    double Test;
    int64_t TeachCount, TestCount, OtherCount;
  };
  // The set drawn first gets its full size and the other what remains. 70 % and 50 % give 70 and
  // 30 with training first, but 50 and 50 with the test set first.
  for (const Case& k : {Case{false, stRelative, 70, stRelative, 30, 70, 30, 0},
                        Case{false, stRelative, 70, stRelative, 50, 70, 30, 0},
                        Case{true, stRelative, 70, stRelative, 50, 50, 50, 0},
                        Case{false, stRelative, 60, stRelative, 60, 60, 40, 0},
                        Case{false, stAbsolute, 60, stRelative, 30, 60, 30, 10},
                        Case{false, stAbsolute, 50, stRelative, 20, 50, 20, 30},
                        Case{false, stRelative, 30, stRelative, 20, 30, 20, 50}}) {
    TQZPartition p(&Owner);
    p.SetTestPriority(k.TestFirst);
    p.SetSamplingType(dstTeach, k.TeachType);
    p.SetSamplingRecordCount(dstTeach, k.Teach);
    p.SetSamplingType(dstTest, k.TestType);
    p.SetSamplingRecordCount(dstTest, k.Test);
    // The row count is passed in directly, so no table is needed and the owner's count stays
    // unknown.
    p.ComputeSetCounts(100);
    EXPECT_EQ(p.TeachCount(), k.TeachCount) << k.Teach << " " << k.Test;
    EXPECT_EQ(p.TestCount(), k.TestCount) << k.Teach << " " << k.Test;
    EXPECT_EQ(p.OtherCount(), k.OtherCount) << k.Teach << " " << k.Test;
  }
}

TEST_F(Partition, RandomSetsAreDisjointAndTheCommonListFollowsThem) {
  IQZDataSource* t = Table(100);
  TQZPartition p(&Owner);
  p.SetDataSetPercent(dstTeach, 70);
  p.SetDataSetPercent(dstTest, 30);
  ASSERT_TRUE(Build(p, t));
  EXPECT_EQ(p.TeachRows().size(), 70u);
  EXPECT_EQ(p.TestRows().size(), 30u);
  std::set<int64_t> both(p.TeachRows().begin(), p.TeachRows().end());
  both.insert(p.TestRows().begin(), p.TestRows().end());
  // 70 and 30 rows with 100 distinct values between them: no row is in both sets and none is left
  // out.
  EXPECT_EQ(both.size(), 100u);
  ASSERT_EQ(p.RowIndexes().size(), 100u);
  for (size_t i = 0; i < 100; ++i) EXPECT_EQ(p.RowTypes()[i], i < 70 ? 0 : 1);
  EXPECT_TRUE(std::equal(p.TeachRows().begin(), p.TeachRows().end(), p.RowIndexes().begin()));
  // One seed, one partition.
  TQZPartition q(&Owner);
  q.SetDataSetPercent(dstTeach, 70);
  q.SetDataSetPercent(dstTest, 30);
  ASSERT_TRUE(Build(q, t));
  EXPECT_EQ(q.RowIndexes(), p.RowIndexes());
}

TEST_F(Partition, TestSetAtTheEndAndSequentialOrders) {
  IQZDataSource* t = Table(100);
  TQZPartition p(&Owner);
  p.SetTestPriority(true);
  p.SetTestPriorityPosition(tpEnd);
  // An absolute 10 at the end takes rows 90 to 99. Training keeps its default 50 % of all 100
  // rows, so its 50 rows come from the other 90.
  p.SetDataSetSize(dstTest, 10);
  ASSERT_TRUE(Build(p, t));
  EXPECT_EQ(p.TestRows(), (TQZRowList{90, 91, 92, 93, 94, 95, 96, 97, 98, 99}));
  EXPECT_EQ(p.TeachRows().size(), 50u);
  for (int64_t r : p.TeachRows()) EXPECT_LT(r, 90);

  TQZPartition s(&Owner);
  s.SetPartitionMethod(smSequence);
  // 50 % and 20 % leave 30 rows over. With these first, they are rows 0 to 29, training is 30 to
  // 79 and test 80 to 99.
  s.SetPartitionOrder(poOtherTeachTest);
  s.SetDataSetPercent(dstTeach, 50);
  s.SetDataSetPercent(dstTest, 20);
  ASSERT_TRUE(Build(s, t));
  EXPECT_EQ(s.OtherCount(), 30);
  EXPECT_EQ(s.TeachRows().front(), 30);
  EXPECT_EQ(s.TeachRows().back(), 79);
  EXPECT_EQ(s.TestRows().front(), 80);
  EXPECT_EQ(s.TestRows().back(), 99);
}

TEST_F(Partition, NegativeSizesEmptyInputAndStrata) {
  IQZDataSource* empty = Table(0);
  TQZPartition p(&Owner);
  EXPECT_FALSE(Build(p, empty));
  EXPECT_TRUE(p.RowIndexes().empty());

  std::vector<int64_t> groups(100, 0);
  // Rows 0, 10, ... 90 form group 1: 10 rows against 90 in group 0.
  for (int64_t r = 0; r < 100; r += 10) groups[static_cast<size_t>(r)] = 1;
  IQZDataSource* t = Table(100, groups);
  // This setter accepts a negative size. The build turns it into 20, and the setting reads back as
  // 20 afterwards.
  p.SetSamplingRecordCount(dstTeach, -20);
  p.SetSamplingRecordCount(dstTest, 10);
  ASSERT_TRUE(Build(p, t));
  EXPECT_EQ(p.SamplingRecordCount(dstTeach), 20.0);
  EXPECT_EQ(p.TeachRows().size(), 20u);

  p.SetPartitionMethod(smStratified);
  EXPECT_EQ(ErrorOf([&] { Build(p, t); }), "No fields have been selected that define the stratum.");
  // The lists of the successful build above are gone too: a failed build leaves no earlier result
  // behind.
  EXPECT_TRUE(p.RowIndexes().empty());
  Owner.Strata = {1};
  ASSERT_TRUE(Build(p, t));
  int64_t ofOne = 0;
  for (int64_t r : p.TeachRows()) ofOne += groups[static_cast<size_t>(r)];
  EXPECT_EQ(ofOne, 2);  // 10 % of the rows are of group 1: 2 of 20
  std::set<int64_t> both(p.TeachRows().begin(), p.TeachRows().end());
  for (int64_t r : p.TestRows()) EXPECT_EQ(both.count(r), 0u);
  EXPECT_EQ(p.TestRows().size(), 10u);

  p.SetPartitionMethod(smBiased);
  // The strata are set by now, but a biased partition asks for the bias column, which is still -1,
  // and reports it with the same message.
  EXPECT_EQ(ErrorOf([&] { Build(p, t); }), "No fields have been selected that define the stratum.");
}

// A biased partition of an input that offers no statistics ends with the statistics' own error
// (the factors are read from them), publishing no rows.
TEST_F(Partition, BiasedOverAnInputWithoutStatisticsRaisesTheirError) {
  Owned<testing::TNoStatisticsTable> t = NewOwned<testing::TNoStatisticsTable>();
  t->AddDef(dtInteger, "x");
  t->AddDef(dtInteger, "g")->SetDataKind(dkDiscrete);
  for (int64_t i = 0; i < 10; ++i) t->Rows.push_back({Variant(i), Variant(i % 2)});
  t->UpdateConfigState(false);
  t->Open();
  // This table does not come from the fixture's helper, so the owner's row count is set by hand.
  Owner.Rows = 10;
  Owner.Bias = 1;
  TQZPartition p(&Owner);
  p.SetPartitionMethod(smBiased);
  // The expected text comes from the function that creates the error, so the test does not repeat
  // its wording.
  EXPECT_EQ(ErrorOf([&] { Build(p, t.get()); }),
            CreateIntfNotSupportedError(IQZStatisticsContainer::IID)->what());
  EXPECT_TRUE(p.RowIndexes().empty());
  EXPECT_TRUE(p.TeachRows().empty());
}

}  // namespace
}  // namespace qz
