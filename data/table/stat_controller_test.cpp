// The statistics of tables: the factory hook, the holder with its out-of-date mark and the
// controller's indicator table and column matching, shown on a table of fixed rows and a
// statistics object that only counts its synchronisations.
#include "data/table/stat_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "config/config_tree.h"
#include "config/scheme_service.h"
#include "core/registry/app_context.h"
#include "core/registry/service_wrappers.h"
#include "core/testing/error_of.h"
#include "core/threads/progress_tracker.h"
#include "data/table/data_set.h"
#include "data/table/data_source.h"
#include "data/table/stat_unique_values.h"
#include "data/table/testing/fake_stat_info.h"
#include "data/table/testing/test_tables.h"

namespace qz {
namespace {

// Statistics without values: they count SynchronizeItems and persist one number of their own
// (attribute "Value" of their scheme type).
class TFakeStatistics : public TImplements<TCustomInterfacedObject, IQZStatistics,
                                           IQZStatisticsSynchronizer, IQZConfigPersistEx> {
  QZ_CLASS(TFakeStatistics, TCustomInterfacedObject)

 public:
  int Synchronized = 0;
  // SynchronizeItems tests this before it counts, so a failed attempt leaves Synchronized
  // unchanged.
  bool FailSync = false;
  int32_t Value = 0;
  int Loads = 0;

  Ref<IQZConfigSchemeType> get_SchemeType() override {
    // The cell is static, so every instance of the class passes the same one. The builder lambda
    // captures nothing, which keeps the scheme type independent of the instance that happens to
    // ask first.
    static TQZSchemeTypeCell cell;
    return GetClassSchemeType(cell, {[](IQZPublishedConfigSchemeTypeBuilder* b) {
                                       b->get_Attributes()->AddInt32("Value", "Value");
                                     },
                                     StaticClass()});
  }
  // Value is overwritten only when a stored element is handed in. An instance that is never loaded
  // keeps its initial 0, which is how the configuration test tells "made but not read" from the
  // saved 42.
  void Load(IQZConfigReaderElement* reader) override {
    ++Loads;
    Value = reader->ReadInt32("Value");
  }
  void Save(IQZConfigWriterElement* writer) override { writer->WriteInt32("Value", Value); }

  int32_t get_Count() override { return 0; }
  Ref<IQZStatInfoItem> getItem(int32_t) override { return nullptr; }
  Ref<IQZStatInfoItems> get_StatInfos() override { return nullptr; }
  int64_t get_RowCount() override { return 0; }
  TQZStatIndicatorTypes Computed(bool ignoreEmpty) override {
    (void)ignoreEmpty;
    return {};
  }
  void SynchronizeItems() override {
    if (FailSync) throw std::runtime_error("synchronisation failed");
    ++Synchronized;
  }
};

using TFakeItem = testing::TFakeStatInfoItem;

// The temporary that Make returns lives to the end of the full expression, so the returned
// interface reference takes hold of the item before the temporary lets go of it.
Ref<IQZStatInfoItem> Item(int32_t index, const std::string& name, TQZDataType type) {
  return Ref<IQZStatInfoItem>(Make<TFakeItem>(index, name, type).get());
}

// The holder the test factory makes: it keeps its statistics alive and records its binding.
class TFakeContained : public TQZContainedDataStatistics {
 public:
  // The member is built before the constructor body runs, so InitStatistics receives a pointer to
  // a finished object. The holder is given only that raw interface pointer; the reference in
  // fStatistics must therefore last as long as the holder does.
  TFakeContained() : fStatistics(Make<TFakeStatistics>()) {
    InitStatistics(static_cast<IQZStatistics*>(fStatistics.get()), nullptr);
  }
  TFakeStatistics* Fake() const { return fStatistics.get(); }
  // Only whether a notification was passed is kept, not the method itself. The fields start at
  // null, -1 and true, so the expected table, argument 7 and false can come only from a real call.
  void BindSource(TQZCustomDataSource* source, int32_t argument, TQZNotifyMethod notify) override {
    BoundTo = source;
    BoundArgument = argument;
    BoundNotify = static_cast<bool>(notify);
  }
  void NoStoredStatistics() override { ++NotLoaded; }
  // A null column list means all columns, while an empty list means none. Both leave
  // ComputedColumns empty, so ComputedAll must be checked with it to tell the two apart. The
  // process may be null as well, and its caption is read only when there is one.
  void ComputeColumns(IQZProgressTrackerProcess* process,
                      const std::vector<int32_t>* columns) override {
    ++Computations;
    ComputedWithProcess = process != nullptr;
    ComputedCaption = process ? process->get_Caption() : std::string();
    ComputedUnder = GetProcessOwner(process);
    ComputedAll = columns == nullptr;
    ComputedColumns = columns ? *columns : std::vector<int32_t>{};
  }
  int Computations = 0;
  int NotLoaded = 0;
  std::string ComputedCaption;
  // This is an owning reference to the parent of the computing process, so it prolongs that
  // process's life. A test that computes under a tracker has to clear it before it destroys the
  // tracker.
  Ref<IQZProgressTrackerProcess> ComputedUnder;
  // It starts as true, the opposite of what a plain Open should report, so a computation that
  // never happened cannot pass for one without a process.
  bool ComputedWithProcess = true;
  bool ComputedAll = false;
  std::vector<int32_t> ComputedColumns;
  TQZCustomDataSource* BoundTo = nullptr;
  int32_t BoundArgument = -1;
  bool BoundNotify = true;

 private:
  Ref<TFakeStatistics> fStatistics;
};

// Atomic because the factory may run on several threads at once when the first requests for a
// table's statistics race.
std::atomic<int> gFactoryCalls{0};

// The source is ignored: each call gives a new, unbound holder whose ownership passes to the
// caller. Tests rely on the dynamic type being TFakeContained when they cast the holder back.
std::unique_ptr<TQZContainedDataStatistics> FakeFactory(TQZCustomDataSource*) {
  ++gFactoryCalls;
  return std::make_unique<TFakeContained>();
}

// Registers the test factory for one test and removes it afterwards.
class StatFactoryTest : public ::testing::Test {
 protected:
  // The counter and the registered factory are both global, so the count is reset before the
  // factory can be called. TearDown clears the registration, otherwise later tests would find
  // statistics they do not expect.
  void SetUp() override {
    gFactoryCalls = 0;
    SetDataStatisticsFactory(&FakeFactory);
  }
  void TearDown() override { SetDataStatisticsFactory(nullptr); }
};

// A table with statistics options and indicator sets of its own; counts the fetches of its
// indicator table.
class TStatTable : public testing::TFixedInputTable {
  QZ_CLASS(TStatTable, testing::TFixedInputTable)

 public:
  using TFixedInputTable::TFixedInputTable;

  TQZStatContainerOptions Options;
  bool OwnIndicators = false;
  // Value initialisation makes every set empty. With OwnIndicators set, a usage type that a test
  // does not fill in therefore has no indicators in either mode.
  TQZStatIndicatorsTable Indicators{};
  int Fetches = 0;
  // Removed from every set the item-level adjustment sees.
  TQZStatIndicatorTypes AdjustRemoves;

  TQZStatContainerOptions GetStatisticsOptions() override { return Options; }
  // The count goes up on both paths, so it shows how often a controller asks for the table,
  // whichever table it gets.
  void GetStatIndicators(TQZStatIndicatorsTable& table, TQZUsageTypes usageTypes,
                         uint8_t modes) override {
    ++Fetches;
    if (OwnIndicators)
      table = Indicators;
    else
      TFixedInputTable::GetStatIndicators(table, usageTypes, modes);
  }
  // This works on the set already looked up for one item, not on the table. Changing AdjustRemoves
  // therefore shows in the next answer of a controller that has long since fetched its table.
  void AdjustItemIndicators(IQZStatInfoItem*, int32_t, TQZStatIndicatorTypes& set) override {
    set -= AdjustRemoves;
  }
  // Per usage type: utKey computes {sitSum, sitMin}, the others the plain indicators; the flag
  // of the last request is kept. Stored sets lose StoredRemoves.
  int LastFlag = -1;
  TQZStatIndicatorTypes StoredRemoves;
  TQZStatIndicatorTypes GetUsageIndicators(TQZUsageType usageType, uint8_t flag,
                                           int32_t argument) override {
    LastFlag = flag;
    if (usageType == utKey) return TQZStatIndicatorTypes{sitSum, sitMin};
    return TFixedInputTable::GetUsageIndicators(usageType, flag, argument);
  }
  // For the "Id" column the stored set starts as {sitSum, sitMin}; with StoredRemoves = {sitMin}
  // the result is {sitSum}.
  void AdjustUsageIndicators(TQZUsageType, TQZStatIndicatorTypes& set) override {
    set -= StoredRemoves;
  }
  // Lets a test raise the change notification directly, without editing columns or rows.
  void Touch() { Changed(); }

  // Columns refused by ColumnNeedsStatistics.
  std::vector<int32_t> Refused;

 protected:
  // Only the column index decides, and the mode has no influence. An empty list refuses nothing,
  // so tables need statistics for all their columns unless a test says otherwise.
  bool ColumnNeedsStatistics(int32_t column, int32_t mode) override {
    (void)mode;
    return std::find(Refused.begin(), Refused.end(), column) == Refused.end();
  }
};

// Integer "Id" (utKey), Float "Weight" (utActive), Variant "Any" (utPredicted).
Owned<TStatTable> MakeStatTable(TQZStatContainerOptions options = {}) {
  // The order of the definitions fixes the column indexes used throughout the tests: 0 is "Id", 1
  // is "Weight", 2 is "Any". The three usage types differ, so a usage type found for an item also
  // identifies its column.
  Owned<TStatTable> t = NewOwned<TStatTable>();
  t->AddDef(dtInteger, "Id")->SetUsageType(utKey);
  t->AddDef(dtFloat, "Weight")->SetUsageType(utActive);
  t->AddDef(dtVariant, "Any")->SetUsageType(utPredicted);
  t->Rows = {{Variant(int64_t{1}), Variant(2.5), Variant("x")}};
  t->Options = options;
  t->UpdateConfigState(false);
  return t;
}

TEST(StatFactory, WithoutRegisteredFactoryNoTableHasStatistics) {
  // This test does not use the fixture, so it clears the global factory itself instead of relying
  // on what ran before it.
  SetDataStatisticsFactory(nullptr);
  Owned<TStatTable> t = MakeStatTable({scoAutoCreate});
  EXPECT_FALSE(t->get_Statistics());
  EXPECT_FALSE(t->CreateStatistics());
  EXPECT_EQ(t->StatisticsController(), nullptr);
  std::unique_ptr<TQZContainedDataStatistics> contained;
  std::unique_ptr<TQZDataStatisticsController> controller;
  EXPECT_FALSE(CallDataStatisticsFactory(t.get(), contained));
  // Stays false unless the callback runs, which shows that a failed creation reports nothing and
  // leaves both owning pointers empty.
  bool called = false;
  EXPECT_FALSE(
      CreateDataStatistics(t.get(), contained, controller, [&](IQZStatistics*) { called = true; }));
  EXPECT_FALSE(contained);
  EXPECT_FALSE(controller);
  EXPECT_FALSE(called);
  EXPECT_FALSE(Ref<IQZDataSource>(t.get()).As<IQZStatisticsContainer>()->get_Statistics());
}

TEST_F(StatFactoryTest, AutoCreateMakesTheStatisticsOnceOnFirstRequest) {
  Owned<TStatTable> t = MakeStatTable({scoAutoCreate});
  Ref<IQZStatistics> s = t->get_Statistics();
  ASSERT_TRUE(s);
  EXPECT_EQ(t->get_Statistics().get(), s.get());
  EXPECT_EQ(gFactoryCalls.load(), 1);
  ASSERT_NE(t->StatisticsController(), nullptr);
  EXPECT_EQ(t->StatisticsController()->Contained(), t->ContainedStatistics());
  EXPECT_EQ(t->StatisticsController()->DataSource(), static_cast<IQZDataSource*>(t.get()));
  EXPECT_FALSE(t->ContainedStatistics()->OutOfDate());
}

TEST_F(StatFactoryTest, WithoutAutoCreateOnlyAnExplicitCreationMakesThem) {
  Owned<TStatTable> t = MakeStatTable();
  EXPECT_FALSE(t->get_Statistics());
  EXPECT_EQ(gFactoryCalls.load(), 0);
  EXPECT_TRUE(t->CreateStatistics());
  EXPECT_TRUE(t->get_Statistics());
  EXPECT_TRUE(t->CreateStatistics());  // already there: not made again
  EXPECT_EQ(gFactoryCalls.load(), 1);
}

TEST_F(StatFactoryTest, CreateDataStatisticsHandsTheNewStatisticsToOnCreated) {
  Owned<TStatTable> t = MakeStatTable();
  std::unique_ptr<TQZContainedDataStatistics> contained;
  std::unique_ptr<TQZDataStatisticsController> controller;
  IQZStatistics* seen = nullptr;
  ASSERT_TRUE(
      CreateDataStatistics(t.get(), contained, controller, [&](IQZStatistics* s) { seen = s; }));
  ASSERT_TRUE(contained && controller);
  EXPECT_EQ(seen, contained->StatisticsIntf());
  EXPECT_EQ(controller->Contained(), contained.get());
  EXPECT_EQ(controller->Source(), static_cast<IQZDataStatisticsSource*>(t.get()));
  // The argument passes through unchanged, while the notification arrives empty: the default
  // binding supplies none. Since the recorder starts with BoundNotify true, the false below is a
  // real observation.
  BindSourceDefault(contained.get(), t.get(), 7);
  auto* fake = static_cast<TFakeContained*>(contained.get());
  EXPECT_EQ(fake->BoundTo, t.get());
  EXPECT_EQ(fake->BoundArgument, 7);
  EXPECT_FALSE(fake->BoundNotify);
}

TEST_F(StatFactoryTest, ConcurrentFirstRequestsInstallOneStatistics) {
  Owned<TStatTable> t = MakeStatTable({scoAutoCreate});
  constexpr int kThreads = 8;
  // Each thread writes only its own element and the vector is never resized, so no lock is needed.
  // The elements are read only after all threads have been joined.
  std::vector<IQZStatistics*> seen(kThreads, nullptr);
  // The latch opens when all eight threads have arrived, which makes their first requests overlap
  // as closely as possible. Without it an early thread could finish the creation before the others
  // start.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[static_cast<size_t>(i)] = t->get_Statistics().get();
    });
  for (std::thread& th : threads) th.join();
  // What is checked is that everyone received the one installed instance. The number of factory
  // calls is deliberately left open here, unlike in the single-threaded tests.
  for (IQZStatistics* s : seen) EXPECT_EQ(s, t->get_Statistics().get());
}

TEST_F(StatFactoryTest, ChangesMarkOutOfDateAndConfiguringSynchronises) {
  Owned<TStatTable> t = MakeStatTable({scoAutoCreate});
  ASSERT_TRUE(t->get_Statistics());
  auto* contained = static_cast<TFakeContained*>(t->ContainedStatistics());
  t->Touch();  // outside any bracket
  EXPECT_TRUE(contained->OutOfDate());
  t->get_Statistics();  // not configuring: no synchronisation
  EXPECT_EQ(contained->Fake()->Synchronized, 0);
  EXPECT_TRUE(contained->OutOfDate());

  // The same request that did nothing before now synchronises, because the table is in its
  // configuring state. Two conditions must meet: the state is dssConfiguring and the statistics
  // are marked out of date. The calls that follow vary the second one, giving counts of 1, 1 and
  // 2.
  t->BeginConfigure();
  ASSERT_EQ(t->State(), dssConfiguring);
  t->get_Statistics();
  EXPECT_EQ(contained->Fake()->Synchronized, 1);
  EXPECT_FALSE(contained->OutOfDate());
  t->get_Statistics();  // up to date: not again
  EXPECT_EQ(contained->Fake()->Synchronized, 1);
  t->Touch();  // inside the bracket
  EXPECT_TRUE(contained->OutOfDate());
  t->get_Statistics();
  EXPECT_EQ(contained->Fake()->Synchronized, 2);
  t->EndConfigure(true);
}

TEST(StatHolder, SynchronizeOnlyWhenOutOfDate) {
  TFakeContained c;
  // A fresh holder counts as up to date, so this call must not reach the statistics.
  c.Synchronize();
  EXPECT_EQ(c.Fake()->Synchronized, 0);
  c.MarkOutOfDate();
  c.Synchronize();
  EXPECT_EQ(c.Fake()->Synchronized, 1);
  EXPECT_FALSE(c.OutOfDate());
  c.MarkOutOfDate();
  // The mark may be cleared only after the synchronisation has succeeded. If it were cleared
  // first, the exception would leave stale statistics that look current and are not tried again.
  c.Fake()->FailSync = true;
  EXPECT_THROW(c.Synchronize(), std::runtime_error);
  EXPECT_TRUE(c.OutOfDate());                     // a failed step leaves the statistics out of date
  c.InitStatistics(c.StatisticsIntf(), nullptr);  // a new binding starts up to date
  EXPECT_FALSE(c.OutOfDate());
}

TEST(StatController, ItemMatchesColumnByTypeRule) {
  struct Case {
    TQZDataType item, column;
    bool match;
  };
  // The cases spell out the rule: equal types match, even dtNone with dtNone; dtVariant on either
  // side matches any of the real types tried, but not dtNone; and a Float item fits an Integer
  // column while the reverse does not. Other pairs of different types, such as Boolean over
  // DateTime, are refused.
  const Case cases[] = {
      {dtInteger, dtInteger, true},   {dtFloat, dtInteger, true},   {dtInteger, dtFloat, false},
      {dtString, dtFloat, false},     {dtVariant, dtString, true},  {dtString, dtVariant, true},
      {dtVariant, dtNone, false},     {dtNone, dtVariant, false},   {dtNone, dtNone, true},
      {dtBoolean, dtDateTime, false}, {dtDateTime, dtFloat, false}, {dtVariant, dtVariant, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StatItemMatchesColumn(c.item, c.column), c.match) << c.item << " over " << c.column;
}

TEST(StatController, ItemFindsItsColumnByIndexThenByName) {
  Owned<TStatTable> t = MakeStatTable();
  TQZDataStatisticsController c(t.get(), t.get(), nullptr);
  struct Case {
    int32_t index;
    const char* name;
    TQZDataType type;
    bool found;
    TQZUsageType usage;
  };
  // The index counts only if the column there also bears the item's name; otherwise the name is
  // searched. Item {1, "Id"} meets "Weight" at index 1 and so ends at column 0 with utKey. Finding
  // the name is not enough either, since {1, "Weight", dtInteger} fails on the type rule.
  const Case cases[] = {
      {0, "Id", dtInteger, true, utKey},
      {0, "Id", dtFloat, true, utKey},                 // a Float item over an Integer column
      {1, "Weight", dtInteger, false, utUnspecified},  // not an Integer item over a Float column
      {1, "Id", dtInteger, true, utKey},               // index at another name: found by name
      {7, "Weight", dtFloat, true, utActive},          // index out of range: by name
      {-1, "Any", dtString, true, utPredicted},        // a Variant column takes any type
      {2, "Any", dtNone, false, utUnspecified},
      {0, "Missing", dtInteger, false, utUnspecified},
  };
  for (const Case& k : cases) {
    Ref<IQZStatInfoItem> item = Item(k.index, k.name, k.type);
    // No case expects utItem, so it serves as a marker: if the call left the output untouched, the
    // comparison below would fail. On a miss the output must become utUnspecified.
    TQZUsageType usage = utItem;
    EXPECT_EQ(c.TryGetUsageType(item.get(), usage), k.found) << k.index << " " << k.name;
    EXPECT_EQ(usage, k.usage) << k.index << " " << k.name;
    EXPECT_EQ(c.GetItemUsage(item.get()), k.usage) << k.index << " " << k.name;
  }
  // The base controller does not find even a column that exists, and still resets the output to
  // utUnspecified. The data controller behaves the same way when its data source is null, as
  // checked below.
  TQZStatisticsController base(t.get(), nullptr);
  TQZUsageType usage = utItem;
  EXPECT_FALSE(base.TryGetUsageType(Item(0, "Id", dtInteger).get(), usage));
  EXPECT_EQ(usage, utUnspecified);
  TQZDataStatisticsController noSource(t.get(), nullptr, nullptr);
  EXPECT_FALSE(noSource.TryGetUsageType(Item(0, "Id", dtInteger).get(), usage));
}

TEST(StatController, TheTableDefaultGivesThePlainIndicatorsEverywhere) {
  Owned<TStatTable> t = MakeStatTable();
  TQZDataStatisticsController c(t.get(), t.get(), nullptr);
  // The number 1023 appears here in two roles. As an indicator set it is the ten plain indicators,
  // bits 0 to 9, without those of differences; as a set of usage types it is all ten of them.
  // Equal numbers therefore do not mean equal kinds of set.
  EXPECT_EQ(c.GetCommonIndicators().Bits(), 1023u);
  EXPECT_EQ(c.GetIndicatorUsageTypes().Bits(), 1023u);
  EXPECT_EQ(t->GetCommonIndicators().Bits(), 1023u);
  EXPECT_EQ(t->GetIndicatorUsageTypes().Bits(), 1023u);
  EXPECT_EQ(t->GetUsageIndicators(utActive, 0, 0).Bits(), 1023u);
  EXPECT_EQ(t->GetUsageComputedIndicators(utGroup, 5, 0).Bits(), 1023u);
}

TEST(StatController, IndicatorTableIsFetchedOnceAndCombined) {
  Owned<TStatTable> t = MakeStatTable();
  t->OwnIndicators = true;
  const auto S = [](std::initializer_list<TQZStatIndicatorType> l) {
    return TQZStatIndicatorTypes(l);
  };
  // Every entry starts with the full set, which is neutral when sets are intersected. The common
  // indicators then depend only on the entries changed below.
  for (auto& byMode : t->Indicators) byMode = {kAllStatIndicators, kAllStatIndicators};
  t->Indicators[utKey] = {S({sitMin, sitMax, sitDifMin}), S({sitMin, sitNullCount})};
  t->Indicators[utActive] = {S({sitMin, sitAvg}), S({})};
  t->Indicators[utItem] = {S({}), S({})};  // no indicators in either mode
  TQZDataStatisticsController c(t.get(), t.get(), nullptr);
  // The common set is the intersection over all usage types and both modes, so one empty entry is
  // enough to empty it.
  EXPECT_EQ(c.GetCommonIndicators(), S({}));  // utItem is empty
  TQZUsageTypes expected = kAllStatUsageTypes;
  // Only utItem drops out. utActive is empty in mode 1 but still has indicators in mode 0, and one
  // mode that is not empty keeps a usage type in the set.
  expected.Exclude(utItem);
  EXPECT_EQ(c.GetIndicatorUsageTypes(), expected);
  EXPECT_EQ(c.GetItemIndicators(Item(0, "Id", dtInteger).get(), 0), S({sitMin, sitMax, sitDifMin}));
  EXPECT_EQ(c.GetItemIndicators(Item(0, "Id", dtInteger).get(), 1), S({sitMin, sitNullCount}));
  EXPECT_EQ(c.GetItemIndicators(Item(1, "Weight", dtFloat).get(), 0), S({sitMin, sitAvg}));
  // An item without a column is of utUnspecified.
  EXPECT_EQ(c.GetItemIndicators(Item(5, "Nowhere", dtFloat).get(), 0), kAllStatIndicators);
  // Modes are 0 and 1; a mode beyond them gives an empty set rather than an index past the end of
  // the table.
  EXPECT_EQ(c.GetItemIndicators(Item(0, "Id", dtInteger).get(), 2), S({}));  // no such mode
  t->AdjustRemoves = S({sitMax});
  EXPECT_EQ(c.GetItemIndicators(Item(0, "Id", dtInteger).get(), 0), S({sitMin, sitDifMin}));
  // All the questions above, including the one after AdjustRemoves changed, were answered from a
  // single fetch.
  EXPECT_EQ(t->Fetches, 1);

  // Without the empty usage type every set holds sitMin.
  t->Indicators[utItem] = {S({sitMin, sitMax}), S({sitMin})};
  // Both former gaps have to be filled, since this empty entry alone would still empty the
  // intersection. Now utKey leaves {sitMin} from {sitMin, sitMax, sitDifMin} and {sitMin,
  // sitNullCount}, and every other set contains sitMin too.
  t->Indicators[utActive][1] = S({sitMin});
  // A new controller is needed because the first one keeps the table it fetched and would not see
  // the changed entries.
  TQZDataStatisticsController again(t.get(), t.get(), nullptr);
  EXPECT_EQ(again.GetCommonIndicators(), S({sitMin}));
  EXPECT_EQ(again.GetIndicatorUsageTypes(), kAllStatUsageTypes);
}

TEST_F(StatFactoryTest, TheTableAnswersItemQuestionsThroughItsController) {
  Owned<TStatTable> t = MakeStatTable({scoAutoCreate});
  t->OwnIndicators = true;
  t->Indicators[utKey] = {TQZStatIndicatorTypes{sitSum}, TQZStatIndicatorTypes{sitMax}};
  Ref<IQZStatInfoItem> id = Item(0, "Id", dtInteger);
  // Before the statistics exist a transient controller answers.
  EXPECT_EQ(t->GetItemIndicators(id.get(), 1), TQZStatIndicatorTypes{sitMax});
  ASSERT_TRUE(t->get_Statistics());
  // Taken after the transient controller has done its own fetch, so the difference measured below
  // belongs to the installed controller alone.
  const int fetches = t->Fetches;
  EXPECT_EQ(t->GetItemIndicators(id.get(), 0), TQZStatIndicatorTypes{sitSum});
  EXPECT_EQ(t->GetItemIndicators(id.get(), 1), TQZStatIndicatorTypes{sitMax});
  EXPECT_EQ(t->Fetches, fetches + 1);  // the installed controller keeps its table
  // Stored indicators come from GetUsageIndicators, called with flag 1, and then lose
  // StoredRemoves; the indicator table plays no part. "Weight" shows this: its table entry is
  // empty, yet the answer is the plain set without sitMin.
  t->StoredRemoves = TQZStatIndicatorTypes{sitMin};
  EXPECT_EQ(t->GetItemStoredIndicators(id.get()), TQZStatIndicatorTypes{sitSum});
  EXPECT_EQ(t->LastFlag, 1);
  EXPECT_EQ(t->GetItemStoredIndicators(Item(1, "Weight", dtFloat).get()),
            kPlainStatIndicators - TQZStatIndicatorTypes{sitMin});
  EXPECT_FALSE(t->GetItemCapability(id.get(), 2));
  EXPECT_FALSE(t->GetItemKeepExisting(id.get()));
}

TEST_F(StatFactoryTest, OpeningComputesTheColumnsWithIndicators) {
  const auto S = [](std::initializer_list<TQZStatIndicatorType> l) {
    return TQZStatIndicatorTypes(l);
  };
  struct Case {
    const char* name;
    TQZStatContainerOptions options;
    bool ownIndicators;  // utKey and utActive only (execute mode)
    bool noIndicators;   // every set empty
    std::vector<int32_t> refused;
    int computations;
    bool all;
    std::vector<int32_t> columns;
  };
  // A computation for all columns is requested with a null list only when no column drops out.
  // Refusing column 1 turns it into the explicit list {0, 2}. With no indicators at all the holder
  // is still called once, with an empty list, which must not be mistaken for "all".
  const Case cases[] = {
      {"no auto compute", {scoAutoCreate}, false, false, {}, 0, false, {}},
      {"all usage types", {scoAutoCreate, scoAutoCompute}, false, false, {}, 1, true, {}},
      {"two usage types", {scoAutoCreate, scoAutoCompute}, true, false, {}, 1, false, {0, 1}},
      {"a column refused", {scoAutoCreate, scoAutoCompute}, false, false, {1}, 1, false, {0, 2}},
      {"no indicators", {scoAutoCreate, scoAutoCompute}, false, true, {}, 1, false, {}},
  };
  for (const Case& c : cases) {
    Owned<TStatTable> t = MakeStatTable(c.options);
    if (c.ownIndicators) {
      t->OwnIndicators = true;
      t->Indicators[utKey][0] = S({sitMin});
      t->Indicators[utActive][0] = S({sitMax});
      t->Indicators[utPredicted][1] = S({sitMax});  // teach mode only: not selected
    }
    if (c.noIndicators) t->OwnIndicators = true;
    t->Refused = c.refused;
    // The request creates the holder before the open, so there is an object to record the
    // computation and the pointer fetched next is not null.
    ASSERT_TRUE(t->get_Statistics()) << c.name;
    auto* contained = static_cast<TFakeContained*>(t->ContainedStatistics());
    t->Open();
    EXPECT_EQ(contained->Computations, c.computations) << c.name;
    // Without a computation the recorder still has its initial values, and comparing those would
    // say nothing.
    if (c.computations == 0) continue;
    EXPECT_FALSE(contained->ComputedWithProcess) << c.name;  // Open has no parent process
    EXPECT_EQ(contained->ComputedAll, c.all) << c.name;
    EXPECT_EQ(contained->ComputedColumns, c.columns) << c.name;
  }
}

TEST(StatFactory, OpeningWithoutStatisticsComputesNothing) {
  SetDataStatisticsFactory(nullptr);
  Owned<TStatTable> t = MakeStatTable({scoAutoCreate, scoAutoCompute});
  // Even with automatic computing asked for, a missing holder must not stop the open: the table
  // still reaches dssActive.
  t->Open();
  EXPECT_EQ(t->State(), dssActive);
  EXPECT_FALSE(t->get_Statistics());
}

// ---------------------------------------------------------------------------------------
// The statistics in the table's configuration.

TFakeContained* FakeOf(TQZCustomDataSource* t) {
  return static_cast<TFakeContained*>(t->ContainedStatistics());
}

// The table saved into a new document; the document keeps the element alive.
Ref<IQZConfigReaderElement> SaveTable(TStatTable* t, Ref<IQZConfig>& doc) {
  RegisterDataSets();
  // The scheme is built from the table's own scheme type, so the document accepts exactly what
  // this table declares. The caller must keep doc alive for as long as it uses the returned
  // element.
  doc = CreateConfig(CreateScheme("Table", t->GetConfigSchemeType().get()).get());
  Ref<IQZConfigWriterElement> root = doc->get_Elements()->Add("Table", nullptr);
  t->SaveConfig(root.get());
  return root.As<IQZConfigReaderElement>();
}

TEST_F(StatFactoryTest, StorableStatisticsGoThroughTheConfiguration) {
  const TQZStatContainerOptions storable{scoAutoCreate, scoStorable};
  {
    RegisterDataSets();
    Owned<TStatTable> t = MakeStatTable();
    Ref<IQZConfigSchemeElement> declared =
        t->GetConfigSchemeType()->get_Elements()->FindItem("Statistics");
    ASSERT_TRUE(declared);
    EXPECT_EQ(declared->get_Caption(), "Статистика");
    EXPECT_TRUE(declared->get_Optional());
  }
  struct Case {
    const char* what;
    TQZStatContainerOptions saverOptions;
    bool saverHasStatistics;
    TQZStatContainerOptions loaderOptions;
    bool written;
    int32_t loadedValue;  // -1: the loader has no statistics
    int notLoaded;
  };
  // Writing needs both the storable option and existing statistics. On loading, the holder hears
  // that nothing was stored only if the loader itself is storable: the second and third cases give
  // 1, while a loader that is not storable ignores the written 42, keeps 0 and is told nothing.
  const Case cases[] = {
      {"stored and read back", storable, true, storable, true, 42, 0},
      {"not storable when saved", {scoAutoCreate}, true, storable, false, 0, 1},
      {"no statistics when saved", {scoStorable}, false, storable, false, 0, 1},
      {"not storable when loaded", storable, true, {scoAutoCreate}, true, 0, 0},
      {"no statistics made when loaded", storable, true, {scoStorable}, true, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Owned<TStatTable> saver = MakeStatTable(c.saverOptions);
    if (c.saverHasStatistics) {
      ASSERT_TRUE(saver->CreateStatistics());
      FakeOf(saver.get())->Fake()->Value = 42;
    }
    Ref<IQZConfig> doc;
    Ref<IQZConfigReaderElement> stored = SaveTable(saver.get(), doc);
    Ref<IQZConfigReaderElement> element = stored->get_Elements()->FindReader("Statistics");
    EXPECT_EQ(static_cast<bool>(element), c.written);
    if (element) {
      EXPECT_EQ(element->ReadInt32("Value"), 42);
    }

    Owned<TStatTable> loader = NewOwned<TStatTable>();
    // The options are not part of what is read here, so they must be in place before LoadConfig
    // consults them. The columns, by contrast, come from the document: the loader starts with none
    // and ends with three.
    loader->Options = c.loaderOptions;
    loader->LoadConfig(stored.get());
    EXPECT_EQ(loader->ColumnDefs()->GetCount(), 3);
    // The holder is read directly, without calling get_Statistics, so finding one proves that the
    // load created it and not the test.
    TFakeContained* fake = FakeOf(loader.get());
    if (c.loadedValue < 0) {
      EXPECT_EQ(fake, nullptr);
      continue;
    }
    ASSERT_NE(fake, nullptr);
    EXPECT_EQ(fake->Fake()->Value, c.loadedValue);
    EXPECT_EQ(fake->NotLoaded, c.notLoaded);
  }
}

// Statistics that do not persist: nothing is written, and a load tells the holder that
// nothing was read.
class TMuteContained : public TQZContainedDataStatistics {
 public:
  TMuteContained() : fStatistics(Make<TMuteStatistics>()) {
    InitStatistics(static_cast<IQZStatistics*>(fStatistics.get()), nullptr);
  }
  void BindSource(TQZCustomDataSource*, int32_t, TQZNotifyMethod) override {}
  void NoStoredStatistics() override { ++NotLoaded; }
  int NotLoaded = 0;

 private:
  // Only IQZStatistics is implemented, so asking this object for the persistence interface fails.
  // The class may be used in the constructor above because member function bodies are compiled
  // once the enclosing class is complete, but the field of its type has to follow it.
  class TMuteStatistics : public TImplements<TCustomInterfacedObject, IQZStatistics> {
    QZ_CLASS(TMuteStatistics, TCustomInterfacedObject)

   public:
    int32_t get_Count() override { return 0; }
    Ref<IQZStatInfoItem> getItem(int32_t) override { return nullptr; }
    Ref<IQZStatInfoItems> get_StatInfos() override { return nullptr; }
    int64_t get_RowCount() override { return 0; }
    TQZStatIndicatorTypes Computed(bool ignoreEmpty) override {
      (void)ignoreEmpty;
      return {};
    }
  };
  Ref<TMuteStatistics> fStatistics;
};

class StatMuteFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDataStatisticsFactory(
        [](TQZCustomDataSource*) -> std::unique_ptr<TQZContainedDataStatistics> {
          return std::make_unique<TMuteContained>();
        });
  }
  void TearDown() override { SetDataStatisticsFactory(nullptr); }
};

TEST_F(StatMuteFactoryTest, StatisticsThatDoNotPersistWriteNothingAndAreToldSo) {
  Owned<TStatTable> saver = MakeStatTable({scoAutoCreate, scoStorable});
  ASSERT_TRUE(saver->get_Statistics());
  Ref<IQZConfig> doc;
  Ref<IQZConfigReaderElement> stored = SaveTable(saver.get(), doc);
  EXPECT_FALSE(stored->get_Elements()->FindReader("Statistics"));

  Owned<TStatTable> loader = NewOwned<TStatTable>();
  loader->Options = {scoAutoCreate, scoStorable};
  loader->LoadConfig(stored.get());
  auto* mute = static_cast<TMuteContained*>(loader->ContainedStatistics());
  ASSERT_NE(mute, nullptr);
  // Nothing was written although the table is storable, so the loading side takes the same path as
  // for a document saved without statistics.
  EXPECT_EQ(mute->NotLoaded, 1);
}

// ---------------------------------------------------------------------------------------
// The statistics of any object.

// An object with no statistics container.
class TPlainObject : public TImplements<TCustomInterfacedObject, IQZStatisticsSynchronizer> {
  // It implements an unrelated interface, which makes it a valid object to query and yet one that
  // does not provide a statistics container.
  QZ_CLASS(TPlainObject, TCustomInterfacedObject)

 public:
  void SynchronizeItems() override {}
};

TEST_F(StatFactoryTest, StatisticsOfAnyObject) {
  Owned<TStatTable> withStatistics = MakeStatTable({scoAutoCreate});
  Owned<TStatTable> without = MakeStatTable();
  Ref<TPlainObject> plain = Make<TPlainObject>();
  const std::string notSupported =
      "Interface with {220BDDF2-9948-4FE7-88A9-A78742F76614} identifier not supported by the "
      "object";
  struct Case {
    const char* what;
    IUnknown* object;
    bool found;
    std::string error;  // raised by GetStatistics
  };
  // Only an object that lacks the container interface is an error for GetStatistics. Nil and a
  // container that has no statistics yet both give a null result without an exception, so callers
  // still have to check for null. TryGetStatistics answers false for all three.
  const Case cases[] = {
      {"nil", nullptr, false, testing::kNoError},
      {"no container", static_cast<IQZStatisticsSynchronizer*>(plain.get()), false, notSupported},
      {"container without statistics", static_cast<IQZDataSource*>(without.get()), false,
       testing::kNoError},
      {"container with statistics", static_cast<IQZDataSource*>(withStatistics.get()), true,
       testing::kNoError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ref<IQZStatistics> previous = withStatistics->get_Statistics();
    // Starting from a reference that is not null is what makes the clearing visible; with an empty
    // variable a failed try would look the same whether it wrote the result or not.
    Ref<IQZStatistics> tried = previous;  // a failed try clears what the variable held
    EXPECT_EQ(TryGetStatistics(c.object, tried), c.found);
    EXPECT_EQ(static_cast<bool>(tried), c.found);
    if (c.found) {
      EXPECT_EQ(tried.get(), previous.get());
    }
    Ref<IQZStatistics> got;
    EXPECT_EQ(testing::ErrorOf([&] { got = GetStatistics(c.object); }), c.error);
    EXPECT_EQ(got.get(), c.found ? previous.get() : nullptr);
  }
}

// ---------------------------------------------------------------------------------------
// The unique values of a column's statistics come with their counts.

static_assert(std::is_same_v<decltype(std::declval<IQZStatInfo&>().get_UniqueValues()),
                             Ref<IQZStatUniqueValues>>);

TEST(StatInfo, UniqueValuesAreTheCountedValuesOfTheStatistics) {
  Ref<TFakeItem> item = Make<TFakeItem>(0, "Id", dtInteger);
  Ref<IQZStatInfo> info(static_cast<IQZStatInfo*>(static_cast<IQZStatInfoItem*>(item.get())));
  EXPECT_FALSE(info->get_UniqueValues());  // not computed
  Ref<IQZStatUniqueValues> values = Make<TQZOrderedStatUniqueValues>().As<IQZStatUniqueValues>();
  ASSERT_TRUE(values);
  item->UniqueValues = values;
  Ref<IQZStatUniqueValues> read = info->get_UniqueValues();
  ASSERT_TRUE(read);
  // The identity of the object is compared, so a copy with the same contents would fail. An
  // existing but empty collection, with count 0, is thus distinct from the null that means not
  // computed.
  EXPECT_TRUE(SameInterfaceInstance(read.get(), values.get()));
  EXPECT_EQ(read->get_Count(), 0);
}

// ---------------------------------------------------------------------------------------
// Computing after an open: the processing mode of the table's scope picks the indicator sets,
// and a parent process gets a child process for the computation.

TEST_F(StatFactoryTest, OpeningComputesForTheProcessingModeUnderAChildProcess) {
  struct Case {
    const char* what;
    TQZProcessingState state;  // of the table's processing context (psNone: no context)
    bool parent;
    std::vector<int32_t> columns;
  };
  // Each mode has indicators for exactly one usage type, so the column list reveals the mode that
  // was used: {0} for execute through utKey, {2} for teach through utPredicted. Without a context
  // the table falls back to execute.
  const Case cases[] = {
      {"execute, no context", psNone, false, {0}},
      {"execute", psExecute, true, {0}},
      {"teach", psTeach, false, {2}},
      {"teach under a parent process", psTeach, true, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Owned<TStatTable> t = MakeStatTable({scoAutoCreate, scoAutoCompute});
    t->OwnIndicators = true;
    t->Indicators[utKey][0] = TQZStatIndicatorTypes{sitMin};        // execute only
    t->Indicators[utPredicted][1] = TQZStatIndicatorTypes{sitMax};  // teach only
    // The context joins the scope before the open, because the mode is looked up when the
    // computation starts.
    if (c.state != psNone) {
      auto context = Make<TQZInterfacedProcessingContext>();
      context->set_ProcessingState(c.state);
      t->GetScope()->Add(static_cast<IQZProcessingContext*>(context.get()));
    }
    ASSERT_TRUE(t->get_Statistics());
    auto* contained = FakeOf(t.get());

    TQZProgressTrackerOptions options;
    options.ManualNotifier = true;
    auto tracker = NewOwned<TQZProgressTracker>(options);
    Ref<IQZProgressTrackerProcess> root;
    if (c.parent) tracker->CreateProcess(root, "Open", nullptr);
    // The brackets are driven by hand because ExecuteEx accepts a parent process, which a plain
    // Open does not offer. The cookie filled by BeginOperation must go back to EndOperation. In
    // the cases without a parent, root is still null and is passed as such.
    Ref<IQZBracketedActivatable> brackets = t->GetOperationBrackets();
    Ref<IQZOperationBracketsCookie> cookie;
    brackets->BeginOperation(cookie);
    brackets->ExecuteEx(root.get());
    brackets->EndOperation(cookie);

    EXPECT_EQ(contained->Computations, 1);
    EXPECT_FALSE(contained->ComputedAll);
    EXPECT_EQ(contained->ComputedColumns, c.columns);
    EXPECT_EQ(contained->ComputedWithProcess, c.parent);
    if (c.parent) {
      EXPECT_EQ(contained->ComputedCaption, "Calculate statistics");
      // The owner of the recorded process is the root, so the computation ran in a child of its
      // own and not directly in the process that was passed in.
      EXPECT_EQ(contained->ComputedUnder.get(), root.get());
    }
    // Both references to the root process are released before the tracker that created it is
    // destroyed. The holder would otherwise keep its own until the table goes away at the end of
    // the loop body.
    contained->ComputedUnder = nullptr;
    root = nullptr;
    tracker.reset();
  }
}

}  // namespace
}  // namespace qz
