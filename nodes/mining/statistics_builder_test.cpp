// Column statistics built from real tables: the figures of each accumulator (sums, mean, both
// deviations, the differences of consecutive rows, the typed minimum and maximum), the null
// rules, the builder's column lists, sets, cancellation and cookies, and the statistics every
// table gets through the registered factory.
#include "nodes/mining/statistics_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/events/brackets.h"
#include "core/testing/error_of.h"
#include "core/threads/progress_tracker.h"
#include "data/table/sys_heap.h"
#include "data/table/testing/test_tables.h"
#include "model/testing/tune_fixtures.h"
#include "nodes/mining/mining_module.h"
#include "nodes/mining/sampling_unique_values_data.h"
#include "nodes/mining/statistics.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TFixedInputTable;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// NaN equals NaN; otherwise within a few units in the last place.
void ExpectFigure(double actual, double expected, const std::string& what) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << what << ": " << actual;
    return;
  }
  EXPECT_NEAR(actual, expected, 1e-12 * std::max(1.0, std::fabs(expected))) << what;
}

class StatisticsBuilding : public ::testing::Test {
 protected:
  void SetUp() override { RegisterNodesMiningModule(); }
  // One column "v" of the type (and kind, when given) holding the values, opened.
  TFixedInputTable* Table(TQZDataType type, const std::vector<Variant>& values,
                          TQZDataKind kind = dkUndefined) {
    Owned<TFixedInputTable> t = NewOwned<TFixedInputTable>();
    TQZColumnDef* def = t->AddDef(type, "v");
    if (kind != dkUndefined) def->SetDataKind(kind);
    for (const Variant& v : values) t->Rows.push_back({v});
    t->UpdateConfigState(false);
    t->Open();
    fTables.push_back(std::move(t));
    return fTables.back().get();
  }
  static TQZContainedStatisticsImp* Contained(TFixedInputTable* t) {
    EXPECT_TRUE(t->CreateStatistics());
    return dynamic_cast<TQZContainedStatisticsImp*>(t->ContainedStatistics());
  }
  static TQZStatisticsBuilder* Builder(TFixedInputTable* t) { return Contained(t)->Builder(); }
  static TQZStatistics* Statistics(TFixedInputTable* t) { return Contained(t)->StatisticsObject(); }

  std::vector<Owned<TFixedInputTable>> fTables;
};

// The figures of one column built with every indicator.
TEST_F(StatisticsBuilding, FiguresOfEachColumnType) {
  const Variant null = Variant::Null();
  const int64_t big = (int64_t{1} << 53) + 1;  // not a double: accumulated as 2^53
  struct Case {
    const char* Name;
    TQZDataType Type;
    std::vector<Variant> Values;
    double Min, Max, Avg, Sum, SKO, StDev;
    int64_t NullCount;
    int64_t DifCount;
    double DifMin, DifMax, DifAvg, DifSKO;
    Variant MinValue, MaxValue;
  };
  const double s125 = std::sqrt(1.25), s53 = std::sqrt(5.0 / 3.0);
  const std::vector<Case> cases = {
      {"1 2 3 4",
       dtFloat,
       {1.0, 2.0, 3.0, 4.0},
       1,
       4,
       2.5,
       10,
       s125,
       s53,
       0,
       3,
       1,
       1,
       1,
       0,
       1.0,
       4.0},
      {"1 null 3 4",
       dtInteger,
       {int64_t{1}, null, int64_t{3}, int64_t{4}},
       1,
       4,
       8.0 / 3,
       8,
       std::sqrt(14.0 / 9),
       std::sqrt(7.0 / 3),
       1,
       1,
       1,
       1,
       1,
       0,
       int64_t{1},
       int64_t{4}},
      {"all null",
       dtFloat,
       {null, null, null},
       kNaN,
       kNaN,
       kNaN,
       kNaN,
       kNaN,
       kNaN,
       3,
       0,
       kNaN,
       kNaN,
       kNaN,
       kNaN,
       Variant(),
       Variant()},
      {"one value", dtFloat, {5.0}, 5, 5, 5, 5, 0, 0, 0, 0, kNaN, kNaN, kNaN, kNaN, 5.0, 5.0},
      {"above 2^53",
       dtInteger,
       {big, std::numeric_limits<int64_t>::max()},
       9007199254740992.0,
       9223372036854775808.0,
       4611686018427387904.0 + 4503599627370496.0,
       9223372036854775808.0 + 9007199254740992.0,
       kNaN,
       kNaN,
       0,
       1,
       9223372036854775808.0 - 9007199254740992.0,
       9223372036854775808.0 - 9007199254740992.0,
       9223372036854775808.0 - 9007199254740992.0,
       0,
       int64_t{9007199254740992},
       std::numeric_limits<int64_t>::max()},
      {"booleans",
       dtBoolean,
       {true, false, true},
       0,
       1,
       2.0 / 3,
       2,
       std::sqrt(2.0 / 9),
       std::sqrt(1.0 / 3),
       0,
       2,
       -1,
       1,
       0,
       1,
       false,
       true},
      {"variants",
       dtVariant,
       {int64_t{1}, "x", 3.0, null, "a"},
       1,
       3,
       2,
       4,
       1,
       std::sqrt(2.0),
       1,
       0,
       kNaN,
       kNaN,
       kNaN,
       kNaN,
       int64_t{1},
       "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TFixedInputTable* t = Table(c.Type, c.Values, c.Type == dtBoolean ? dkUndefined : dkContinuous);
    Builder(t)->BuildColumns(nullptr, {0}, kAllStatIndicators, nullptr);
    TQZStatInfo* r = Statistics(t)->StatInfoAt(0);
    ExpectFigure(r->Min(), c.Min, "Min");
    ExpectFigure(r->Max(), c.Max, "Max");
    ExpectFigure(r->Avg(), c.Avg, "Avg");
    ExpectFigure(r->Sum(), c.Sum, "Sum");
    if (!std::isnan(c.SKO)) {
      ExpectFigure(r->SKO(), c.SKO, "SKO");
      ExpectFigure(r->StDev(), c.StDev, "StDev");
    }
    EXPECT_EQ(r->NullCount(), c.NullCount);
    EXPECT_EQ(r->DifCount(), c.DifCount);
    if (c.Type == dtBoolean) ExpectFigure(r->DifStDev(), std::sqrt(2.0), "DifStDev");
    ExpectFigure(r->DifMin(), c.DifMin, "DifMin");
    ExpectFigure(r->DifMax(), c.DifMax, "DifMax");
    ExpectFigure(r->DifAvg(), c.DifAvg, "DifAvg");
    ExpectFigure(r->DifSKO(), c.DifSKO, "DifSKO");
    if (c.DifSKO == 0) ExpectFigure(r->DifStDev(), 0, "DifStDev");
    EXPECT_TRUE(VarSameTypeAndValue(r->MinValue(), c.MinValue));
    EXPECT_TRUE(VarSameTypeAndValue(r->MaxValue(), c.MaxValue));
    EXPECT_EQ(r->GetRowCount(), static_cast<int64_t>(c.Values.size()));
    EXPECT_EQ(Statistics(t)->RowCount(), static_cast<int64_t>(c.Values.size()));
    // The requested indicators are computed even where a figure could not be.
    EXPECT_EQ(r->Computed(), kAllStatIndicators);
  }
}

// Strings: the minimum and maximum in the column's type, no numbers, only the indicators that
// a string has.
TEST_F(StatisticsBuilding, AStringColumnComputesItsMinimumMaximumAndCounts) {
  TFixedInputTable* t = Table(dtString, {"b", "a", Variant::Null(), "c", "a"});
  Builder(t)->BuildColumns(nullptr, {0}, kAllStatIndicators, nullptr);
  TQZStatInfo* r = Statistics(t)->StatInfoAt(0);
  EXPECT_EQ(r->Computed(), (TQZStatIndicatorTypes{sitMin, sitMax, sitNullCount, sitUniqueValues,
                                                  sitUniqueValuesCount, sitTotalCount}));
  EXPECT_TRUE(VarSameTypeAndValue(r->MinValue(), Variant("a")));
  EXPECT_TRUE(VarSameTypeAndValue(r->MaxValue(), Variant("c")));
  EXPECT_TRUE(std::isnan(r->Min()));
  EXPECT_TRUE(std::isnan(r->Max()));
  EXPECT_EQ(r->NullCount(), 1);
  // The unique values with their counts (the null counted beside them).
  TQZStatUniqueValues* u = r->ExistingUniqueValues();
  ASSERT_TRUE(u);
  ASSERT_EQ(u->get_ValueCount(), 3);
  const int64_t shift = u->NullShift();
  EXPECT_EQ(u->AsString(shift), "a");
  EXPECT_EQ(u->RefCounts(shift), 2);
  EXPECT_EQ(u->RefCounts(shift + 1), 1);
  EXPECT_EQ(u->get_NullCount(), 1);
}

// The typed minimum and maximum of the numeric types.
TEST(StatNumberToValue, ConvertsToTheColumnsType) {
  struct Case {
    double X;
    TQZDataType Type;
    Variant Expected;
  };
  const std::vector<Case> cases = {
      {2.5, dtInteger, int64_t{2}},
      {3.5, dtInteger, int64_t{4}},
      {9223372036854775808.0, dtInteger, std::numeric_limits<int64_t>::max()},
      {-1e300, dtInteger, std::numeric_limits<int64_t>::min()},
      {0.0, dtBoolean, false},
      {1.0, dtBoolean, true},
      {-1e9, dtDateTime, Variant::Date(-693593.0)},
      {1e9, dtDateTime, Variant::Date(23242572.0)},
      {0.25, dtFloat, 0.25},
      {kNaN, dtFloat, Variant()},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(VarSameTypeAndValue(StatNumberToValue(c.X, c.Type), c.Expected))
        << c.X << " " << static_cast<int>(c.Type);
}

// Without allowed nulls a null cell stops the build with the column's name.
TEST_F(StatisticsBuilding, ANullWhereNullsAreNotAllowedIsAnErrorOfTheAccumulator) {
  TFixedInputTable* t = Table(dtFloat, {1.0, Variant::Null()});
  Owned<TQZStatInfos> infos = NewOwned<TQZStatInfos>();
  auto* record = static_cast<TQZStatInfo*>(infos->CreateItem());
  record->AssignColumnInfo(t->get_ColumnDefs()->ColumnInfoAt(0).get(), false);
  TQZLinearHeap heap;
  Owned<TQZStatInfoBuilder> a = CreateStatInfoBuilder(static_cast<IQZDataSource*>(t), record, &heap,
                                                      kAllStatIndicators, false);
  EXPECT_EQ(a->ClassName(), "TQZFloatStatInfoBuilder");
  a->ProcessRow(0, 0);
  EXPECT_EQ(ErrorOf([&] { a->ProcessRow(1, 1); }),
            "Null values are not allowed (null value in \"v\" column)");
  // With nulls allowed the row is counted.
  Owned<TQZStatInfoBuilder> b = CreateStatInfoBuilder(static_cast<IQZDataSource*>(t), record, &heap,
                                                      kAllStatIndicators, true);
  b->ProcessRow(0, 0);
  b->ProcessRow(1, 1);
  b->Finish(2, true, 2);
  EXPECT_EQ(record->NullCount(), 1);
}

// A column listed twice is built once, with the set of its last listing; the other columns
// keep what they held.
TEST_F(StatisticsBuilding, AColumnListedTwiceTakesItsLastSet) {
  TFixedInputTable* t = Table(dtFloat, {1.0, 2.0, 4.0});
  TQZStatisticsBuilder* b = Builder(t);
  b->BuildColumnsEx(nullptr, {0, 0},
                    {TQZStatIndicatorTypes{sitDifAvg}, TQZStatIndicatorTypes{sitAvg}});
  TQZStatInfo* r = Statistics(t)->StatInfoAt(0);
  EXPECT_EQ(r->Computed(), kStatBasicGroup);
  EXPECT_EQ(r->Avg(), 7.0 / 3);
  EXPECT_TRUE(std::isnan(r->DifAvg()));
  // Sets of another length than the list: every column takes the default set.
  b->BuildColumnsEx(nullptr, {0}, {});
  EXPECT_EQ(r->Computed(), kPlainStatIndicators);
}

// A build cancelled through its progress raises nothing; the records hold none of the request
// and the statistics keep their row count.
TEST_F(StatisticsBuilding, ACancelledBuildLeavesNoIndicatorsAndTheRowCount) {
  TFixedInputTable* t = Table(dtFloat, {1.0, 2.0, 3.0});
  TQZStatisticsBuilder* b = Builder(t);
  b->BuildColumns(nullptr, {0}, TQZStatIndicatorTypes{sitAvg}, nullptr);
  TQZStatistics* s = Statistics(t);
  ASSERT_EQ(s->RowCount(), 3);
  t->Rows.push_back({5.0});
  t->Close();
  t->Open();
  Owned<TQZProgressTracker> tracker = NewOwned<TQZProgressTracker>();
  Ref<IQZProgressTrackerProcess> p;
  tracker->CreateProcess(p, "Run", nullptr);
  p.As<IQZProgressTrackerProcessControl>()->Cancel();
  EXPECT_EQ(ErrorOf([&] { b->BuildColumns(p.get(), {0}, kAllStatIndicators, nullptr); }),
            testing::kNoError);
  EXPECT_TRUE(s->StatInfoAt(0)->Computed().IsEmpty());
  EXPECT_EQ(s->RowCount(), 3);
  // The builder is free again.
  b->BuildColumns(nullptr, {0}, TQZStatIndicatorTypes{sitAvg}, nullptr);
  EXPECT_EQ(s->RowCount(), 4);
}

// A fed build: rows given one by one between BeginBuild and EndBuild; the cookie is the
// builder's own and is cleared at the end; a cookie dropped without EndBuild frees the builder.
TEST_F(StatisticsBuilding, FedBuildsAndTheirCookies) {
  TFixedInputTable* t = Table(dtFloat, {1.0, 2.0, 3.0, 10.0});
  TFixedInputTable* other = Table(dtFloat, {1.0});
  TQZStatisticsBuilder* b = Builder(t);
  Ref<IQZCookie> cookie;
  b->BeginBuild(cookie, TQZStatIndicatorTypes{sitSum});
  ASSERT_TRUE(cookie);
  EXPECT_EQ(InterfaceToObject(cookie->get_Owner().get()), b);
  for (int64_t r = 0; r < 3; ++r) b->AddRow(r);
  Ref<IQZCookie> foreign;
  Builder(other)->BeginBuild(foreign, TQZStatIndicatorTypes{sitSum});
  EXPECT_EQ(ErrorOf([&] { b->EndBuild(foreign); }),
            "The statistics builder Cookie belongs to another object");
  Builder(other)->EndBuild(foreign);
  EXPECT_FALSE(foreign);
  Ref<IQZCookie> none;
  EXPECT_EQ(ErrorOf([&] { b->EndBuild(none); }),
            "Attempt to complete the calculation completion operation with null reference to "
            "the statistics builder Cookie");
  b->EndBuild(cookie);
  EXPECT_FALSE(cookie);
  EXPECT_EQ(Statistics(t)->StatInfoAt(0)->Sum(), 6.0);
  EXPECT_EQ(Statistics(t)->RowCount(), 3);
  // Dropped without EndBuild: released, nothing finished.
  b->BeginBuild(cookie, TQZStatIndicatorTypes{sitSum});
  b->AddRow(3);
  cookie = nullptr;
  EXPECT_TRUE(Statistics(t)->StatInfoAt(0)->Computed().IsEmpty());
  b->BuildColumns(nullptr, {0}, TQZStatIndicatorTypes{sitSum}, nullptr);
  EXPECT_EQ(Statistics(t)->StatInfoAt(0)->Sum(), 16.0);
}

// An item of other statistics maps to position -1: the list's index error before any row is
// read.
TEST_F(StatisticsBuilding, AnItemOfOtherStatisticsIsAnIndexError) {
  TFixedInputTable* t = Table(dtFloat, {1.0});
  TFixedInputTable* other = Table(dtFloat, {1.0});
  Builder(other)->BuildColumns(nullptr, {0}, TQZStatIndicatorTypes{sitSum}, nullptr);
  Ref<IQZStatInfoItem> foreign = Statistics(other)->getItem(0);
  EXPECT_EQ(ErrorOf([&] { Builder(t)->BuildItems(nullptr, {foreign}, kAllStatIndicators); }),
            "List index (-1) out of bounds");
  Builder(t)->BuildColumns(nullptr, {0}, TQZStatIndicatorTypes{sitSum}, nullptr);
  EXPECT_EQ(Statistics(t)->StatInfoAt(0)->Sum(), 1.0);
}

// A vendor whose columns count their unique values and compare them with the earlier ones.
class TComparingVendor : public testing::TRecordingColumnsVendor {
  QZ_CLASS(TComparingVendor, testing::TRecordingColumnsVendor)

 public:
  using TRecordingColumnsVendor::TRecordingColumnsVendor;
  TQZStatIndicatorTypes GetStatComputedIndicators(TQZUsageType, uint8_t) override {
    return kStatUniqueGroup;
  }
  TQZStatisticsBuilderBehavior GetStatisticsBuilderBehavior(TQZUsageType, uint8_t) override {
    return sbbCompareUnique;
  }
};

// Values that an earlier build did not see are warned of after the build, at most 50 of them,
// raised together; the earlier unique values are kept.
TEST_F(StatisticsBuilding, AComparingBuildWarnsOfAtMostFiftyNewValues) {
  Owned<TFixedInputTable> input = testing::MakeInput({{"v", dtString}});
  auto fill = [&](int count) {
    input->Rows.clear();
    for (int i = 0; i < count; ++i) input->Rows.push_back({Variant("v" + std::to_string(100 + i))});
  };
  fill(5);
  input->Open();
  Ref<TComparingVendor> vendor = Make<TComparingVendor>(testing::Contexts({cutInput}), true);
  Owned<TQZTuneDataSource> tuned = NewOwned<TQZTuneDataSource>();
  tuned->SetColumnDefsVendor(testing::VendorIntf(vendor.get()));
  tuned->SetInputDataSource(static_cast<IQZDataSource*>(input.get()));
  tuned->SynchronizeSource(true, true);
  tuned->Open();
  ASSERT_TRUE(tuned->CreateStatistics());
  auto* contained = dynamic_cast<TQZContainedStatisticsImp*>(tuned->ContainedStatistics());
  TQZStatistics* statistics = contained->StatisticsObject();
  contained->Builder()->BuildByOwner(nullptr, statistics->OwnerPolicy());
  TQZStatInfo* r = statistics->StatInfoAt(0);
  ASSERT_TRUE(r->Computed().Contains(sitUniqueValues));
  ASSERT_EQ(r->ExistingUniqueValues()->get_ValueCount(), 5);
  // 55 values more.
  tuned->Close();
  input->Close();
  fill(60);
  input->Open();
  tuned->Open();
  const std::string tree = testing::ErrorTreeOf(
      [&] { contained->Builder()->BuildByOwner(nullptr, statistics->OwnerPolicy()); });
  EXPECT_EQ(tree.rfind("Errors occurred while calculating the list of unique values [", 0), 0u)
      << tree;
  size_t warnings = 0;
  for (size_t at = tree.find("Previously missing \""); at != std::string::npos;
       at = tree.find("Previously missing \"", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 50u);
  EXPECT_NE(tree.find("Previously missing \"v105\" value was found in \"v\" field"),
            std::string::npos);
  // The builder is free again afterwards.
  contained->Builder()->BuildColumns(nullptr, {0}, TQZStatIndicatorTypes{sitNullCount}, nullptr);
  EXPECT_EQ(r->NullCount(), 0);
}

// A vendor whose columns ask for the indicators given and build in the behaviour given.
class TBehaviorVendor : public testing::TRecordingColumnsVendor {
  QZ_CLASS(TBehaviorVendor, testing::TRecordingColumnsVendor)

 public:
  using TRecordingColumnsVendor::TRecordingColumnsVendor;
  TQZStatIndicatorTypes GetStatComputedIndicators(TQZUsageType, uint8_t) override {
    return Indicators;
  }
  TQZStatisticsBuilderBehavior GetStatisticsBuilderBehavior(TQZUsageType, uint8_t) override {
    return Behavior;
  }
  bool get_NullAsValue() override { return NullAsValue; }
  // With factors, the unique values carry those of the biased sampling.
  Ref<IQZExtensionVendor> get_TuneUniqueValuesExtensionVendor() override {
    return WithFactors ? SamplingUniqueValuesDataExtensionVendor() : nullptr;
  }
  bool NullAsValue = false;
  bool WithFactors = false;
  TQZStatIndicatorTypes Indicators = kStatUniqueGroup;
  TQZStatisticsBuilderBehavior Behavior = sbbRebuild;
};

// A String column "v" of a tuned source over an input, the statistics of the tuned source
// built by their owner twice: first over the rows first, then over the rows then.
class StatisticsRebuilding : public StatisticsBuilding {
 protected:
  void SetUp() override {
    StatisticsBuilding::SetUp();
    fInput = testing::MakeInput({{"v", dtString}});
    fVendor = Make<TBehaviorVendor>(testing::Contexts({cutInput}), true);
    fTuned = NewOwned<TQZTuneDataSource>();
    fTuned->SetColumnDefsVendor(testing::VendorIntf(fVendor.get()));
    fTuned->SetInputDataSource(static_cast<IQZDataSource*>(fInput.get()));
  }
  void Rows(const std::vector<Variant>& values) {
    if (fTuned->get_Active()) fTuned->Close();
    fInput->Close();
    fInput->Rows.clear();
    for (const Variant& v : values) fInput->Rows.push_back({v});
    fInput->Open();
    fTuned->SynchronizeSource(true, true);
    fTuned->Open();
  }
  // The error tree of a build by the owner (testing::kNoError without one).
  std::string Build() {
    if (!fStatistics) {
      EXPECT_TRUE(fTuned->CreateStatistics());
      fContained = dynamic_cast<TQZContainedStatisticsImp*>(fTuned->ContainedStatistics());
      fStatistics = fContained->StatisticsObject();
    }
    return testing::ErrorTreeOf(
        [&] { fContained->Builder()->BuildByOwner(nullptr, fStatistics->OwnerPolicy()); });
  }
  TQZStatInfo* Record() { return fStatistics->StatInfoAt(0); }

  Owned<TFixedInputTable> fInput;
  Ref<TBehaviorVendor> fVendor;
  Owned<TQZTuneDataSource> fTuned;
  TQZContainedStatisticsImp* fContained = nullptr;
  TQZStatistics* fStatistics = nullptr;
};

// A column that keeps what was computed asks the next build only for the rest: the earlier
// figures come back into the new record, the rest is built from the new rows.
TEST_F(StatisticsRebuilding, KeepingTheExistingFiguresBuildsOnlyTheRest) {
  fVendor->Behavior = sbbKeepExisting;
  fVendor->Indicators = kStatBasicGroup | kStatUniqueGroup;
  Rows({Variant("b"), Variant("d")});
  ASSERT_EQ(Build(), testing::kNoError);  // the statistics made
  // The plain figures of the first rows.
  fContained->Builder()->BuildColumns(nullptr, {0}, TQZStatIndicatorTypes{sitMin, sitMax}, nullptr);
  ASSERT_EQ(Record()->get_MinValue(), Variant("b"));
  Record()->RemoveComputed(kStatUniqueGroup);
  const TQZStatIndicatorTypes plain = Record()->Computed();
  ASSERT_FALSE(plain.Contains(sitUniqueValues));
  Rows({Variant("a"), Variant("e"), Variant("e")});
  ASSERT_EQ(Build(), testing::kNoError);
  EXPECT_EQ(Record()->Computed(), plain | kStatUniqueGroup);
  EXPECT_EQ(Record()->get_MinValue(), Variant("b"));
  EXPECT_EQ(Record()->get_MaxValue(), Variant("d"));
  ASSERT_EQ(Record()->ExistingUniqueValues()->get_ValueCount(), 2);
  EXPECT_EQ(Record()->ExistingUniqueValues()->AsString(0), "a");
  // Rebuilt, everything follows the new rows.
  fVendor->Behavior = sbbRebuild;
  Rows({Variant("a"), Variant("e"), Variant("e")});
  ASSERT_EQ(Build(), testing::kNoError);
  EXPECT_EQ(Record()->get_MinValue(), Variant("a"));
  EXPECT_EQ(Record()->get_MaxValue(), Variant("e"));
}

// A comparing build warns of a null the earlier list did not hold (and of nothing else when
// the values are the same).
TEST_F(StatisticsRebuilding, AComparingBuildWarnsOfAMissingNull) {
  struct Case {
    std::vector<Variant> Then;
    std::string Warning;  // empty: no error
    bool NullAsValue = false;
  };
  const Case cases[] = {
      {{Variant("a"), Variant("b")}, ""},
      {{Variant("a"), Variant::Null()}, "Previously missing null value was found in \"v\" field"},
      // A list that takes the null as a value does not warn of it.
      {{Variant("a"), Variant::Null()}, "", true},
      {{Variant("c")}, "Previously missing \"c\" value was found in \"v\" field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Warning);
    TearDown();
    SetUp();
    fVendor->NullAsValue = c.NullAsValue;
    fVendor->Behavior = sbbCompareUnique;
    Rows({Variant("a"), Variant("b")});
    ASSERT_EQ(Build(), testing::kNoError);
    Rows(c.Then);
    const std::string tree = Build();
    if (c.Warning.empty()) {
      EXPECT_EQ(tree, testing::kNoError);
    } else {
      EXPECT_NE(tree.find(c.Warning), std::string::npos) << tree;
      EXPECT_EQ(tree.find("Previously missing", tree.find("Previously missing") + 1),
                std::string::npos)
          << tree;
    }
    fStatistics = nullptr;
  }
}

// A record whose unique values carry settings (the factors of a biased sampling) but are no
// longer computed is set aside whatever the behaviour of its column; the next build computes
// the list again and the factors follow their values into it, also when the column keeps its
// existing figures or compares its unique values (merged by the groups the record computed,
// which are none).
TEST_F(StatisticsRebuilding, TheFactorsOfAListNoLongerComputedFollowItsValues) {
  RegisterSamplingUniqueValuesData();  // the factors' extension vendor
  for (TQZStatisticsBuilderBehavior behavior : {sbbRebuild, sbbKeepExisting, sbbCompareUnique}) {
    SCOPED_TRACE(int{behavior});
    TearDown();
    SetUp();
    fVendor = Make<TBehaviorVendor>(testing::Contexts({cutInput}), true);
    fVendor->WithFactors = true;
    fVendor->Behavior = behavior;
    fTuned->SetColumnDefsVendor(testing::VendorIntf(fVendor.get()));
    Rows({Variant("a"), Variant("b"), Variant("c")});
    ASSERT_EQ(Build(), testing::kNoError);
    ASSERT_EQ(Record()->ExistingUniqueValues()->get_ValueCount(), 3);
    IQZUniqueValues* first = Record()->ExistingUniqueValues()->UniqueValuesIntf();
    ASSERT_TRUE(SamplingFactorsOf(first));
    SamplingFactorsOf(first)->SetFactor(0, 2.0);   // "a"
    SamplingFactorsOf(first)->SetFactor(2, 3.0);   // "c"
    Record()->RemoveComputed(kAllStatIndicators);  // no longer computed (new data, say)
    Rows({Variant("a"), Variant("c"), Variant("c")});
    ASSERT_EQ(Build(), testing::kNoError);
    ASSERT_TRUE(Record()->Computed().Contains(sitUniqueValues));
    IQZUniqueValues* then = Record()->ExistingUniqueValues()->UniqueValuesIntf();
    ASSERT_EQ(Record()->ExistingUniqueValues()->get_ValueCount(), 2);
    EXPECT_EQ(BiasFactorsOf(then), (std::vector<double>{2, 3}));
    fStatistics = nullptr;
  }
}

// Statistics without a table: every build names the missing reference.
// A reader of the test rows that notes how many locks of its table are held at each read and
// raises "row refused" at the row the table refuses (read when the row is read: readers are
// made when the table opens).
class TRefusingReader : public testing::TTestReader {
  QZ_CLASS(TRefusingReader, testing::TTestReader)

 public:
  TRefusingReader(const testing::TTestRows* rows, const std::vector<Variant>* current,
                  int32_t column, TQZDataType type, std::function<void(int64_t)> read) noexcept
      : TTestReader(rows, current, column, type), fRead(std::move(read)) {}
  bool IsNull(int64_t i) override {
    fRead(i);
    return TTestReader::IsNull(i);
  }
  bool GetValueAsFloat(int64_t i, double& v) override {
    fRead(i);
    return TTestReader::GetValueAsFloat(i, v);
  }

 private:
  std::function<void(int64_t)> fRead;
};

// A table that can be locked: it counts its locks and the unlocks of its own cookies, and
// notes how many of its locks are held whenever a row is read.
class TLockableTable : public TQZImplements<TFixedInputTable, IQZLockable> {
  QZ_CLASS(TLockableTable, TFixedInputTable)

 public:
  using TQZImplements::TQZImplements;
  Ref<IQZLockCookie> Lock() override {
    ++Locks;
    return Ref<IQZLockCookie>(Make<TQZLockCookieHelper>(Ref<IQZLockable>(this)).get());
  }
  void Unlock(Ref<IQZLockCookie>& cookie) override {
    auto* helper = dynamic_cast<TQZLockCookieHelper*>(cookie.get());
    ASSERT_TRUE(helper && helper->get_LockOwner().get() == static_cast<IQZLockable*>(this));
    helper->Disconnect();
    cookie = nullptr;
    ++Unlocks;
  }
  int Held() const { return Locks - Unlocks; }

  int Locks = 0;
  int Unlocks = 0;
  int64_t RefusedRow = -1;
  std::vector<int> HeldWhenRead;

 protected:
  Ref<IQZValuesReader> CreateColumnReader(int32_t column, TQZDataType type) override {
    return Ref<IQZValuesReader>(
        Make<TRefusingReader>(&Rows, &PendingRow, column, type, [this](int64_t row) {
          HeldWhenRead.push_back(Held());
          if (row == RefusedRow) throw std::runtime_error("row refused");
        }).get());
  }
};

// A table that answers IQZLockable is locked for the whole of every build and unlocked when
// the build is released: after a whole build, a cancelled one, one that fails while preparing
// or while reading rows, a fed build ended or dropped.
TEST_F(StatisticsBuilding, ALockableTableIsLockedForTheWholeBuild) {
  const struct {
    const char* label;
    std::function<void(TQZStatisticsBuilder*, TLockableTable*)> build;
    std::string error;
  } cases[] = {
      {"whole",
       [](TQZStatisticsBuilder* b, TLockableTable*) {
         b->BuildColumns(nullptr, {0}, TQZStatIndicatorTypes{sitSum}, nullptr);
       },
       testing::kNoError},
      {"cancelled",
       [](TQZStatisticsBuilder* b, TLockableTable*) {
         Owned<TQZProgressTracker> tracker = NewOwned<TQZProgressTracker>();
         Ref<IQZProgressTrackerProcess> p;
         tracker->CreateProcess(p, "Run", nullptr);
         p.As<IQZProgressTrackerProcessControl>()->Cancel();
         b->BuildColumns(p.get(), {0}, kAllStatIndicators, nullptr);
       },
       testing::kNoError},
      {"failed preparation",
       [this](TQZStatisticsBuilder* b, TLockableTable*) {
         TFixedInputTable* other = Table(dtFloat, {1.0});
         Builder(other)->BuildColumns(nullptr, {0}, TQZStatIndicatorTypes{sitSum}, nullptr);
         b->BuildItems(nullptr, {Statistics(other)->getItem(0)}, kAllStatIndicators);
       },
       "List index (-1) out of bounds"},
      {"failed row",
       [](TQZStatisticsBuilder* b, TLockableTable* t) {
         t->RefusedRow = 1;
         b->BuildColumns(nullptr, {0}, TQZStatIndicatorTypes{sitSum}, nullptr);
       },
       "row refused"},
      {"fed and ended",
       [](TQZStatisticsBuilder* b, TLockableTable* t) {
         Ref<IQZCookie> cookie;
         b->BeginBuild(cookie, TQZStatIndicatorTypes{sitSum});
         EXPECT_EQ(t->Held(), 1);
         b->AddRow(0);
         b->EndBuild(cookie);
       },
       testing::kNoError},
      {"fed and dropped",
       [](TQZStatisticsBuilder* b, TLockableTable* t) {
         Ref<IQZCookie> cookie;
         b->BeginBuild(cookie, TQZStatIndicatorTypes{sitSum});
         EXPECT_EQ(t->Held(), 1);
         cookie = nullptr;
       },
       testing::kNoError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Owned<TLockableTable> t = NewOwned<TLockableTable>();
    t->AddDef(dtFloat, "v");
    for (double v : {1.0, 2.0, 4.0}) t->Rows.push_back({v});
    t->UpdateConfigState(false);
    t->Open();
    TQZStatisticsBuilder* b = Builder(t.get());
    EXPECT_EQ(ErrorOf([&] { c.build(b, t.get()); }), c.error);
    EXPECT_EQ(t->Locks, 1);
    EXPECT_EQ(t->Unlocks, 1);
    for (int held : t->HeldWhenRead) EXPECT_EQ(held, 1);
    t->HeldWhenRead.clear();
    // The builder is free again, and locks the table for its next build too.
    t->RefusedRow = -1;
    b->BuildColumns(nullptr, {0}, TQZStatIndicatorTypes{sitSum}, nullptr);
    EXPECT_EQ(Statistics(t.get())->StatInfoAt(0)->Sum(), 7.0);
    EXPECT_EQ(t->Locks, 2);
    EXPECT_EQ(t->Unlocks, 2);
  }
  // A table without IQZLockable is built as before.
  TFixedInputTable* plain = Table(dtFloat, {1.0, 2.0});
  Builder(plain)->BuildColumns(nullptr, {0}, TQZStatIndicatorTypes{sitSum}, nullptr);
  EXPECT_EQ(Statistics(plain)->StatInfoAt(0)->Sum(), 3.0);
}

TEST(StatisticsBuilderWithoutTable, EveryBuildNamesTheMissingTable) {
  RegisterNodesMiningModule();
  Owned<TQZStatistics> statistics = NewOwned<TQZStatistics>();
  Ref<TQZStatisticsBuilder> b = Make<TQZStatisticsBuilder>(statistics.get());
  const std::function<void()> builds[] = {
      [&] { b->Build(nullptr, kAllStatIndicators, nullptr); },
      [&] { b->BuildColumns(nullptr, {0}, kAllStatIndicators, nullptr); },
      [&] { b->BuildColumnsEx(nullptr, {0}, {kAllStatIndicators}); },
      [&] {
        Ref<IQZCookie> cookie;
        b->BeginBuild(cookie, kAllStatIndicators);
      },
  };
  for (const auto& build : builds) EXPECT_EQ(ErrorOf(build), "No data set reference");
  // The builder is free afterwards.
  EXPECT_EQ(ErrorOf(builds[0]), "No data set reference");
}

}  // namespace
}  // namespace qz
