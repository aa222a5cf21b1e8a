// The column statistics: resets, the common indicators, copying and merging, the data type
// rules, the spread test, the records kept in line with a table's columns, the unique values
// the owner's capabilities choose, the value index of a cell and what is saved and loaded.
#include "nodes/mining/statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "config/config_file.h"
#include "core/testing/error_of.h"
#include "core/testing/file_text.h"
#include "data/table/testing/test_tables.h"
#include "model/model_module.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TTestTable;

// Shortens the indicator sets in the case tables below; S({}) gives the empty set, which line-long
// conditional expressions need as their other arm.
TQZStatIndicatorTypes S(std::initializer_list<TQZStatIndicatorType> list) {
  return TQZStatIndicatorTypes(list);
}

// A table whose statistics policy the test sets.
class TPolicyTable : public TTestTable {
  QZ_CLASS(TPolicyTable, TTestTable)

 public:
  using TTestTable::TTestTable;

  // A bit mask read by GetItemCapability: bit n answers for capability n, so the value 3 grants
  // capabilities 0 and 1 and the value 0 grants none.
  uint8_t Capabilities = 0;
  bool NullAsValue = true;
  // Indicators left out of what is saved.
  TQZStatIndicatorTypes NotSaved;
  // Per record index: -1 the table does not say, 0 not saved, 1 saved.
  std::vector<int> Saved;

  // Makes DataChanged callable from a test, so that a test can announce new data without opening
  // the table or editing its rows.
  void TouchData() { DataChanged(); }
  bool get_NullAsValue() override { return NullAsValue; }
  // The record is ignored, so all columns of one table get the same answer. With Capabilities = 2,
  // capability 1 is granted and capability 0 is not.
  bool GetItemCapability(IQZStatInfoItem*, uint8_t capability) override {
    return (Capabilities >> capability) & 1u;
  }
  // Takes indicators away and never adds any, so a record whose set lacks them already is saved
  // unchanged.
  void AdjustItemStoredIndicators(IQZStatInfoItem*, TQZStatIndicatorTypes& indicators) override {
    indicators -= NotSaved;
  }
  // The return value tells whether the table has an opinion; stored is written only when it has
  // one. An index past the end of Saved counts as no opinion, and so does a negative one, because
  // the cast turns it into a huge number.
  bool IsStatInfoStored(int32_t index, bool& stored) override {
    const auto i = static_cast<size_t>(index);
    if (i >= Saved.size() || Saved[i] < 0) return false;
    stored = Saved[i] == 1;
    return true;
  }
};

class StatisticsTest : public ::testing::Test {
 protected:
  // StatisticsFileTest inherits this, so when both suites run in one process both registrations
  // run twice and must put up with being repeated.
  static void SetUpTestSuite() {
    RegisterModelModule();
    RegisterStatistics();
  }

  // The table comes first because the statistics is created with it as owner. The raw pointer is
  // good for as long as fTable lives.
  StatisticsTest() : fTable(NewOwned<TPolicyTable>()) {
    fStatistics = New<TQZStatistics>(fTable.get());
  }

  // Statistics over columns of the given names and types, synchronised with them.
  void Columns(const std::vector<std::pair<std::string, TQZDataType>>& columns) {
    // The definitions are added before the data source is set, so the records for them exist when
    // this returns and At can be used at once. An empty list still sets the source and leaves no
    // records.
    for (const auto& [name, type] : columns) fTable->AddDef(type, name);
    fStatistics->SetDataSource(testing::AsSource(fTable.get()));
  }
  // Fetch the record again after a synchronisation: a record stays with its column's name, not
  // with its index, so an old pointer may belong to another place or to a column that is gone.
  TQZStatInfo* At(int32_t i) { return fStatistics->StatInfoAt(i); }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int32_t i = 0; i < fStatistics->Count(); ++i) names.push_back(At(i)->Name());
    return names;
  }
  // Fills the figures of the basic group (and the row count) as a build would.
  static void Fill(TQZStatInfo* r, double min, double max, int64_t rows) {
    // The figures and the computed marks are set separately: the setters give the values, and
    // AddComputed at the end declares them valid. Passing -1 as rows leaves the record without a
    // count of its own, so that get_RowCount falls back to the count of the statistics.
    r->SetMin(min);
    r->SetMax(max);
    r->SetMinValue(Variant(min));
    r->SetMaxValue(Variant(max));
    r->SetAvg((min + max) / 2);
    r->SetSum(min + max);
    r->SetSumSq(min * min + max * max);
    // The two deviations differ on purpose of the checks: if one were saved or copied in place of
    // the other, 1.5 and 1.25 would show it.
    r->SetStDev(1.5);
    r->SetSKO(1.25);
    r->SetNullCount(2);
    r->SetRowCount(rows);
    r->AddComputed(kStatBasicGroup);
  }
  // Builds the list as a real pass over data does: type first, then BeginBuild, the values, Finish
  // and EndBuild, and the marks last. Repeated values become one entry with a higher reference
  // count, and entries are read back in ascending order: "b", "a", "b" gives "a" counted once at 0
  // and "b" counted twice at 1.
  static void FillUnique(TQZStatInfo* r, const std::vector<Variant>& values, TQZDataType type) {
    TQZStatUniqueValues* list = r->UniqueValues();
    list->SetDataType(type, true);
    TQZStatUniqueValuesBuilder builder(list);
    builder.BeginBuild();
    for (const Variant& v : values) {
      // Receives whether the value was in the list already; the reference counts carry what the
      // tests need, so it is not read.
      bool existed = false;
      builder.Add(v, existed);
    }
    builder.Finish();
    builder.EndBuild();
    r->AddComputed(kStatUniqueGroup);
  }

  Owned<TPolicyTable> fTable;
  TQZStatistics* fStatistics = nullptr;  // owned by the table
};

// Each check compares a figure's emptiness with the presence of its indicator in the reset set, so
// it fails both when a reset figure survives and when another figure is cleared along with it.
TEST_F(StatisticsTest, ResetClearsTheFiguresOfTheIndicatorsGiven) {
  Columns({{"A", dtFloat}});
  fStatistics->SetRowCount(40);
  struct Case {
    TQZStatIndicatorTypes Reset;
    TQZStatIndicatorTypes Left;
    int64_t RowCount;  // what get_RowCount answers afterwards
  };
  for (const Case& c : {
           // The record holds 10 rows and the statistics 40. Resetting sitMin leaves the record's
           // 10, while resetting sitTotalCount drops it and get_RowCount answers 40. The
           // differences group was not computed here, so resetting it changes nothing.
           Case{S({sitMin}), kStatBasicGroup - S({sitMin}), 10},
           Case{S({sitStdDev, sitAvg}), kStatBasicGroup - S({sitStdDev, sitAvg}), 10},
           Case{S({sitTotalCount}), kStatBasicGroup - S({sitTotalCount}), 40},
           Case{kStatBasicGroup, {}, 40},
           Case{kStatDifferencesGroup, kStatBasicGroup, 10},
       }) {
    TQZStatInfo* r = At(0);
    // The same record serves all cases, so it is filled again to start each from the whole basic
    // group.
    Fill(r, 1, 5, 10);
    r->Reset(c.Reset);
    EXPECT_EQ(r->Computed(), c.Left) << c.Reset.Bits();
    EXPECT_EQ(r->get_RowCount(), c.RowCount) << c.Reset.Bits();
    EXPECT_EQ(std::isnan(r->get_Min()), c.Reset.Contains(sitMin));
    EXPECT_EQ(r->get_MinValue().IsEmpty(), c.Reset.Contains(sitMin));
    // One indicator, sitStdDev, governs both deviations, so they are cleared together.
    EXPECT_EQ(std::isnan(r->get_StDev()) && std::isnan(r->get_SKO()), c.Reset.Contains(sitStdDev));
    EXPECT_EQ(std::isnan(r->get_Avg()), c.Reset.Contains(sitAvg));
    // A count has no NaN to stand for "not computed" and goes back to 0; whether that 0 means
    // anything is told by the computed set.
    EXPECT_EQ(r->get_NullCount(), c.Reset.Contains(sitNullCount) ? 0 : 2);
    EXPECT_EQ(std::isnan(r->get_Max()), c.Reset.Contains(sitMax));
  }
  // A new record holds nothing.
  TQZStatInfo fresh;
  EXPECT_TRUE(fresh.Computed().IsEmpty());
  EXPECT_TRUE(std::isnan(fresh.get_DifSKO()));
  // RowCount answers the record's own stored number, where -1 means none, unlike get_RowCount,
  // which looks further to the statistics.
  EXPECT_EQ(fresh.RowCount(), -1);
  EXPECT_EQ(fresh.get_DifCount(), 0);
}

TEST_F(StatisticsTest, ResetOfTheUniqueGroupEmptiesTheList) {
  Columns({{"A", dtString}});
  FillUnique(At(0), {Variant("x"), Variant("y")}, dtString);
  // Resetting the count alone is enough to empty the list, yet the sitUniqueValues mark stays. One
  // mark of the group is therefore no proof that the list holds values.
  At(0)->Reset(S({sitUniqueValuesCount}));
  EXPECT_EQ(At(0)->UniqueValues()->get_Count(), 0);
  EXPECT_EQ(At(0)->Computed(), S({sitUniqueValues}));
}

TEST_F(StatisticsTest, ComputedIsTheIntersectionOfTheRecords) {
  struct Case {
    std::vector<TQZStatIndicatorTypes> Records;
    TQZStatIndicatorTypes All, IgnoringEmpty;
  };
  const TQZStatIndicatorTypes mm = S({sitMin, sitMax});
  // With false, a record without indicators empties the intersection; with true it is passed over.
  // For {min, max, avg}, {} and {min, max} that gives nothing and {min, max}. If all records are
  // passed over, nothing narrows the starting set and all indicators come out, but with no records
  // at all the answer is empty in both modes.
  for (const Case& c : {
           Case{{}, {}, {}},
           Case{{{}, {}}, {}, kAllStatIndicators},
           Case{{mm | S({sitAvg}), {}, mm}, {}, mm},
           Case{{mm | S({sitAvg}), mm | S({sitSum})}, mm, mm},
           Case{{S({sitAvg}), {}, S({sitSum}), mm}, {}, {}},
       }) {
    Owned<TQZStatistics> s = NewOwned<TQZStatistics>();
    for (TQZStatIndicatorTypes set : c.Records)
      static_cast<TQZStatInfo*>(s->StatInfos()->Add())->SetComputed(set);
    EXPECT_EQ(s->Computed(false), c.All) << c.Records.size();
    EXPECT_EQ(s->Computed(true), c.IgnoringEmpty) << c.Records.size();
  }
}

TEST_F(StatisticsTest, ATableWithoutColumnsGivesNoRecords) {
  Columns({});
  EXPECT_EQ(fStatistics->get_Count(), 0);
  EXPECT_TRUE(fStatistics->Computed().IsEmpty());
}

TEST_F(StatisticsTest, RecordsFollowTheColumnsByPlaceAndName) {
  Columns({{"A", dtInteger}, {"B", dtFloat}, {"C", dtString}});
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(At(2)->DataKind(), dkDiscrete);
  Fill(At(1), 1, 9, 10);
  // Kept to prove below that the moved column has the very same record, not a new one with copied
  // figures.
  TQZStatInfo* b = At(1);

  // A column that moved keeps its record and figures.
  fTable->ColumnDefs()->ColumnDefAtIndex(1)->SetIndex(0);
  // The changes to the definitions above are brought to the records by this explicit call; the
  // test does not count on a notification from the table.
  fStatistics->SynchronizeItems();
  EXPECT_EQ(Names(), (std::vector<std::string>{"B", "A", "C"}));
  EXPECT_EQ(At(0), b);
  EXPECT_EQ(At(0)->get_Min(), 1);
  EXPECT_EQ(At(0)->Computed(), kStatBasicGroup);

  // A renamed column gets a new record without indicators.
  fTable->ColumnDefs()->ColumnDefAtIndex(0)->SetName("D");
  fStatistics->SynchronizeItems();
  EXPECT_EQ(Names(), (std::vector<std::string>{"D", "A", "C"}));
  // The place and type are unchanged, but the name no longer matches, so the figures of B must not
  // pass to D. The type is read anew from the column.
  EXPECT_TRUE(At(0)->Computed().IsEmpty());
  EXPECT_TRUE(std::isnan(At(0)->get_Min()));
  EXPECT_EQ(At(0)->DataType(), dtFloat);

  // A removed column takes its record with it; a display name follows.
  fTable->ColumnDefs()->ColumnDefAtIndex(1)->SetDisplayName("Alpha");
  // After the move the order is D, A, C, so index 1 above is A and index 2 here is C.
  fTable->ColumnDefs()->Delete(2);
  fStatistics->SynchronizeItems();
  EXPECT_EQ(Names(), (std::vector<std::string>{"D", "A"}));
  EXPECT_EQ(At(1)->get_DisplayName(), "Alpha");
}

TEST_F(StatisticsTest, TheTablesNotificationsReachTheRecords) {
  Columns({{"A", dtInteger}});
  // A change of the table synchronises.
  fTable->AddDef(dtFloat, "B");
  fTable->Touch();
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B"}));
  // New data clears what was computed.
  Fill(At(0), 1, 2, 2);
  fTable->TouchData();
  EXPECT_TRUE(At(0)->Computed().IsEmpty());
  EXPECT_TRUE(std::isnan(At(0)->get_Min()));
  // The table's opening synchronises (its closing does not).
  fStatistics->StatInfos()->Delete(0);
  fTable->Rows = {{Variant(int64_t{1}), Variant(2.0)}};
  fTable->Open();
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B"}));
  fStatistics->StatInfos()->Delete(0);
  fTable->Close();
  // Closing leaves the gap made above as it is: A is still missing. This is why the records are
  // synchronised by hand before At(1) is used below.
  EXPECT_EQ(Names(), (std::vector<std::string>{"B"}));
  // A change of a record names it to the handler.
  std::vector<int32_t> changed;
  fStatistics->SetItemChanged([&](int32_t index) { changed.push_back(index); });
  // Brings A back, which makes B record 1 again. The handler is already set and may be called
  // during this step, so only the last index reported is checked afterwards.
  fStatistics->SynchronizeItems();
  At(1)->SetDisplayName("Second");
  EXPECT_EQ(changed.back(), 1);
  // Another table: the records follow it.
  Owned<TTestTable> other = NewOwned<TTestTable>();
  other->AddDef(dtString, "Z");
  fStatistics->SetDataSource(testing::AsSource(other.get()));
  EXPECT_EQ(Names(), (std::vector<std::string>{"Z"}));
  EXPECT_EQ(fStatistics->GetDataSet().get(), testing::AsSource(other.get()));
  // The second table is destroyed at the end of this test, before the fixture's statistics, so the
  // statistics must let go of it first.
  fStatistics->SetDataSource(nullptr);
}

TEST_F(StatisticsTest, ADataTypeChangeKeepsTheIndicatorsOnlyWhereTheValuesStillMean) {
  struct Case {
    TQZDataType From, To;
    bool Kept;
  };
  // Integer figures still hold as floats, but not the other way round. Variant exchanges figures
  // with a concrete type in either direction, as string to variant and variant to date-time show,
  // while dtNone on either side drops them.
  for (const Case& c : {
           Case{dtInteger, dtFloat, true},
           Case{dtFloat, dtInteger, false},
           Case{dtFloat, dtString, false},
           Case{dtString, dtVariant, true},
           Case{dtVariant, dtDateTime, true},
           Case{dtVariant, dtNone, false},
           Case{dtNone, dtVariant, false},
           Case{dtDateTime, dtBoolean, false},
       }) {
    TQZStatInfo r;
    r.SetDataType(c.From);
    Fill(&r, 1, 2, 3);
    r.SetDataType(c.To);
    EXPECT_EQ(r.Computed().IsEmpty(), !c.Kept) << int(c.From) << " -> " << int(c.To);
    EXPECT_EQ(std::isnan(r.get_Min()), !c.Kept) << int(c.From) << " -> " << int(c.To);
  }
  // Another kind drops only the unique values.
  TQZStatInfo r;
  r.SetDataType(dtInteger);
  // Sets a kind other than the one tested, so that the later switch to dkDiscrete is a real
  // change.
  r.SetDataKind(dkContinuous);
  Fill(&r, 1, 2, 3);
  r.AddComputed(kStatUniqueGroup);
  r.SetDataKind(dkDiscrete);
  EXPECT_EQ(r.Computed(), kStatBasicGroup);
}

TEST_F(StatisticsTest, ZeroVarianceByDataType) {
  struct Case {
    TQZDataType Type;
    double Min, Max;
    int UniqueCount;  // -1: the count is not computed
    bool Zero;
  };
  const double nan = kStatNotComputed;
  // Numeric types compare least and greatest, and a missing bound counts as no spread. Strings
  // look at the number of unique values: 1 or an uncomputed count gives true, 2 gives false. A
  // variant has spread if either test finds it, so 1..3 with one unique value is false. For dtNone
  // the answer is true even with 1..3 and three values.
  for (const Case& c : {
           Case{dtFloat, 1, 1, -1, true},
           Case{dtFloat, 1, 2, -1, false},
           Case{dtInteger, nan, 2, -1, true},
           Case{dtBoolean, 0, 1, -1, false},
           Case{dtString, nan, nan, 1, true},
           Case{dtString, nan, nan, 2, false},
           Case{dtString, nan, nan, -1, true},
           Case{dtVariant, 1, 3, 1, false},
           Case{dtVariant, nan, nan, 3, false},
           Case{dtVariant, nan, nan, -1, true},
           Case{dtNone, 1, 3, 3, true},
       }) {
    Owned<TQZStatistics> s = NewOwned<TQZStatistics>();
    auto* r = static_cast<TQZStatInfo*>(s->StatInfos()->Add());
    r->SetDataType(c.Type);
    r->SetMin(c.Min);
    r->SetMax(c.Max);
    // For -1 the list is left alone and the unique group unmarked, which is different from a
    // computed count of 0.
    if (c.UniqueCount >= 0) {
      std::vector<Variant> values;
      for (int i = 0; i < c.UniqueCount; ++i) values.emplace_back("v" + std::to_string(i));
      FillUnique(r, values, dtString);
    }
    EXPECT_EQ(r->get_ZeroVariance(), c.Zero) << int(c.Type) << " " << c.Min << ".." << c.Max;
  }
}

TEST_F(StatisticsTest, AssignCopiesEverythingWithTheResolvedRowCount) {
  Columns({{"A", dtString}, {"B", dtString}});
  fStatistics->SetRowCount(12);
  TQZStatInfo* a = At(0);
  // The row count of -1 is the point here: the record has none of its own, so the copy must
  // receive the 12 that the statistics answers. A copy that took the stored number would hold -1.
  Fill(a, 3, 4, -1);
  a->SetDifCount(5);
  a->SetDifSKO(0.5);
  a->AddComputed(S({sitDifCount, sitDifStdDev}));
  FillUnique(a, {Variant("p"), Variant("q"), Variant("p")}, dtString);

  Owned<TQZStatistics> copy = NewOwned<TQZStatistics>();
  copy->Assign(fStatistics);
  EXPECT_EQ(copy->RowCount(), 12);
  ASSERT_EQ(copy->Count(), 2);
  TQZStatInfo* c = copy->StatInfoAt(0);
  EXPECT_EQ(c->Name(), "A");
  EXPECT_EQ(c->Computed(), a->Computed());
  EXPECT_EQ(c->RowCount(), 12);
  EXPECT_EQ(c->get_Max(), 4);
  EXPECT_EQ(c->get_DifSKO(), 0.5);
  EXPECT_EQ(c->get_DifCount(), 5);
  ASSERT_EQ(c->UniqueValues()->get_Count(), 2);
  EXPECT_EQ(c->UniqueValues()->AsString(0), "p");
  EXPECT_EQ(c->UniqueValues()->RefCount(0), 2);
  // A record assigned from itself stays as it is.
  c->Assign(c);
  EXPECT_EQ(c->Computed(), a->Computed());
  EXPECT_EQ(c->UniqueValues()->get_Count(), 2);

  // From a plain column: the column part and no indicators; from a record through its
  // interface: everything.
  TQZStatInfo* b = At(1);
  b->AssignColumnInfo(fTable->ColumnDefs()->ColumnDefAt(1).get(), false);
  EXPECT_TRUE(b->Computed().IsEmpty());
  Owned<TQZStatistics> other = NewOwned<TQZStatistics>();
  auto* o = static_cast<TQZStatInfo*>(other->StatInfos()->Add());
  // A record is passed where a column description is expected, and its figures come along too. The
  // sum of squares is 3 * 3 + 4 * 4 = 25.
  o->AssignColumnInfo(c, false);
  EXPECT_EQ(o->Name(), "A");
  EXPECT_EQ(o->Computed(), c->Computed());
  EXPECT_EQ(o->get_SumSq(), 25);
  EXPECT_EQ(o->UniqueValues()->get_Count(), 2);
}

TEST_F(StatisticsTest, MergeByGroupsTakesOnlyTheGroupsTheSourceComputed) {
  Columns({{"A", dtString}});
  TQZStatInfo* target = At(0);
  Fill(target, 1, 2, 8);
  FillUnique(target, {Variant("x"), Variant("y")}, dtString);

  // Only indicators of the differences group are marked, so the source's unset minimum and empty
  // unique list must not overwrite those of the target.
  TQZStatInfo source;
  source.SetName("A");
  source.SetDataType(dtString);
  source.SetDifMin(-1);
  source.SetDifMax(3);
  source.SetDifCount(7);
  source.AddComputed(S({sitDifMin, sitDifMax, sitDifCount}));
  target->MergeByGroups(source);
  EXPECT_EQ(target->Computed(), kStatBasicGroup | kStatUniqueGroup | source.Computed());
  EXPECT_EQ(target->get_Min(), 1);
  EXPECT_EQ(target->get_DifMax(), 3);
  EXPECT_EQ(target->get_DifCount(), 7);
  EXPECT_EQ(target->UniqueValues()->get_Count(), 2);

  // A basic group replaces the basic figures and the row count, and keeps the others.
  TQZStatInfo basic;
  basic.SetName("A");
  basic.SetDataType(dtString);
  Fill(&basic, 5, 6, 3);
  // The source now offers the basic group without sitStdDev. The target had that mark before the
  // merge and must still have it after, since merging does not take marks away.
  basic.RemoveComputed(S({sitStdDev}));
  target->MergeByGroups(basic);
  EXPECT_EQ(target->get_Min(), 5);
  EXPECT_EQ(target->get_RowCount(), 3);
  EXPECT_EQ(target->get_DifCount(), 7);
  EXPECT_TRUE(target->Computed().Contains(sitStdDev));
}

TEST_F(StatisticsTest, TheOwnersCapabilitiesChooseTheUniqueValuesClass) {
  Columns({{"A", dtInteger}});
  struct Case {
    uint8_t Capabilities;
    const TClassInfo* Class;
    bool NullAsValue;
  };
  const uint8_t binary = UniqueValuesCapabilityBit(uvcRespectBinaryCompare);
  // Bit 0 alone gives the editable list. Bits 0 and 1 together give the ordered one, so the higher
  // bit wins, and bit 2 gives the reference-ordered list. The binary compare bit has no part in
  // choosing the class and shows up only in ListOptions.
  for (const Case& c : {
           Case{0, TQZStatUniqueValues::StaticClass(), true},
           Case{1, TQZStatEditableUniqueValues::StaticClass(), false},
           Case{3, TQZOrderedStatUniqueValues::StaticClass(), true},
           Case{static_cast<uint8_t>(4 | binary), TQZRefOrderedStatUniqueValues::StaticClass(),
                false},
       }) {
    fTable->Capabilities = c.Capabilities;
    fTable->NullAsValue = c.NullAsValue;
    // New statistics for each case, because a record keeps the list it has made; the table's
    // answers are set before the first call of UniqueValues for the same reason.
    Owned<TQZStatistics> s = NewOwned<TQZStatistics>(fTable.get());
    s->SetDataSource(testing::AsSource(fTable.get()));
    TQZStatUniqueValues* list = s->StatInfoAt(0)->UniqueValues();
    EXPECT_EQ(list->ClassType(), c.Class) << int(c.Capabilities);
    EXPECT_EQ(list->get_NullAsValue(), c.NullAsValue) << int(c.Capabilities);
    EXPECT_EQ(list->ListOptions(), (c.Capabilities & binary) ? 1 : 0) << int(c.Capabilities);
    EXPECT_EQ(s->StatInfoAt(0)->UniqueValues(), list);
    s->SetDataSource(nullptr);
  }
}

TEST_F(StatisticsTest, ARefreshMakesTheListOfTheNewCapabilitiesWithItsValues) {
  Columns({{"A", dtInteger}});
  FillUnique(At(0), {Variant(int64_t{4}), Variant(int64_t{2})}, dtInteger);
  TQZStatUniqueValues* before = At(0)->UniqueValues();
  At(0)->RefreshUniqueValues();
  EXPECT_EQ(At(0)->UniqueValues(), before);  // the same capabilities: the same list
  // The value 2 sets bit 1, which asks for the ordered list. The class of an existing list cannot
  // follow, so the refresh puts another list in its place and carries 4 and 2 over, read back as 2
  // and 4. Pointers to the list must be fetched again after such a refresh.
  fTable->Capabilities = 2;
  At(0)->RefreshUniqueValues();
  TQZStatUniqueValues* after = At(0)->UniqueValues();
  EXPECT_EQ(after->ClassType(), TQZOrderedStatUniqueValues::StaticClass());
  ASSERT_EQ(after->get_Count(), 2);
  EXPECT_EQ(after->AsInteger(0), 2);
  EXPECT_EQ(after->AsInteger(1), 4);
}

TEST_F(StatisticsTest, TwoThreadsCreatingTheListKeepOne) {
  Columns({{"A", dtInteger}, {"B", dtInteger}, {"C", dtInteger}, {"D", dtInteger}});
  // A record creates its list once, so each column gives just one chance for the two threads to
  // meet; four columns give four.
  for (int32_t i = 0; i < 4; ++i) {
    // Each thread writes its own slot and the slots are read after both joins, so the test itself
    // adds no data race to the one it provokes.
    TQZStatUniqueValues* seen[2] = {};
    std::thread t0([&] { seen[0] = At(i)->UniqueValues(); });
    std::thread t1([&] { seen[1] = At(i)->UniqueValues(); });
    t0.join();
    t1.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], At(i)->ExistingUniqueValues());
  }
}

TEST_F(StatisticsTest, ValueIndexOfACell) {
  // Checked before Columns is called, while the statistics still has no data source.
  EXPECT_EQ(ErrorOf([&] { fStatistics->GetValueIndex(0, 0); }), "No data set reference");
  Columns({{"N", dtInteger}, {"S", dtString}});
  fTable->Rows = {{Variant(int64_t{7}), Variant("b")},
                  {Variant(int64_t{3}), Variant("a")},
                  {Variant(int64_t{9}), Variant("z")}};
  fTable->Open();
  // The index is the place in the sorted list, not the order of adding: 3 is at 0 and 7 at 1. Row
  // 0 holds 7 and gives 1; row 2 holds 9, which is not in the list, and gives -1.
  FillUnique(At(0), {Variant(int64_t{7}), Variant(int64_t{3})}, dtInteger);
  FillUnique(At(1), {Variant("a"), Variant("b")}, dtString);
  struct Case {
    int64_t Row;
    int32_t Column;
    int64_t Index;
  };
  for (const Case& c :
       {Case{0, 0, 1}, Case{1, 0, 0}, Case{2, 0, -1}, Case{0, 1, 1}, Case{1, 1, 0}, Case{2, 1, -1}})
    EXPECT_EQ(fStatistics->GetValueIndex(c.Row, c.Column), c.Index) << c.Row << "," << c.Column;
  EXPECT_EQ(ErrorOf([&] { fStatistics->GetValueIndex(0, 5); }), "List index (5) out of bounds");
}

TEST_F(StatisticsTest, ItemsByIndexAndName) {
  Columns({{"A", dtInteger}, {"B", dtFloat}});
  Ref<IQZStatInfoItems> items = fStatistics->get_StatInfos();
  EXPECT_EQ(items->getItem(1)->get_Name(), "B");
  EXPECT_EQ(fStatistics->getItem(0)->get_Index(), 0);
  EXPECT_EQ(items->FindItemByName("B")->get_DataType(), dtFloat);
  // FindItemByName answers an unknown name with an empty reference, while ItemByName raises an
  // error; callers choose by whether a missing column is expected.
  EXPECT_FALSE(items->FindItemByName("C"));
  EXPECT_EQ(ErrorOf([&] { items->ItemByName("C"); }), "Column with \"C\" name not found");
  EXPECT_EQ(ErrorOf([&] { fStatistics->getItem(2); }), "List index (2) out of bounds");
  EXPECT_EQ(ErrorOf([&] { items->getItem(-1); }), "List index (-1) out of bounds");
  EXPECT_EQ(fStatistics->getItem(1)->get_Parent().get(), items.get());
}

// The records' "Item" sequence follows the table's column definitions: its derive mode and
// link path send the derived reader three levels up, to the "ColumnDefs" beside the statistics.
TEST_F(StatisticsTest, TheRecordsOfTheSchemeFollowTheColumnDefinitions) {
  Ref<IQZConfigSchemeElement> infos =
      TQZStatistics::PublishedSchemeType()->get_Elements()->FindItem("StatInfos");
  ASSERT_TRUE(infos);
  Ref<IQZConfigSchemeElement> item = infos->get_SchemeType()->get_Elements()->FindItem("Item");
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->get_IsSequence());
  EXPECT_EQ(item->get_DeriveMode(), 2);
  EXPECT_EQ(item->get_DeriveLinkPath(), "../../../ColumnDefs/Item");
  // The collection itself keeps the plain mode.
  EXPECT_EQ(infos->get_DeriveMode(), 0);
  EXPECT_EQ(infos->get_DeriveLinkPath(), "");
}

// ---- persistence ----

class StatisticsFileTest : public StatisticsTest {
 protected:
  // The tests of this suite share one path, so a second Save in a test replaces the file of the
  // first.
  std::string Path() const { return ProcessTempPath("statistics.cfg"); }
  // Removing a file that does not exist only returns false, so a test that stops before saving
  // still ends normally.
  ~StatisticsFileTest() override { std::filesystem::remove(Path()); }

  void Save(TQZStatistics* s) {
    // A failed ASSERT leaves this helper alone and not the calling test, which goes on to read
    // whatever file is there.
    ASSERT_TRUE(SaveConfigFileDefault(
        Path(), [&](IQZConfigWriterElement* w) { s->SaveConfig(w); },
        TQZStatistics::PublishedSchemeType().get(), "Statistics", false));
  }
  // Gives the whole chain of error messages as text, or kNoError, so a test can check for success
  // and for one message within the chain by the same call.
  std::string Load(TQZStatistics* s) {
    return testing::ErrorChainOf([&] {
      LoadConfigFileDefault(
          Path(), [&](IQZConfigReaderElement* r) { s->LoadConfig(r); },
          TQZStatistics::PublishedSchemeType().get(), "Statistics", false, llError);
    });
  }
  // A copy of the saved statistics, loaded over a table of the same columns.
  Owned<TQZStatistics> Reloaded() {
    // No data source is set, so the records come from the file alone; a record left out of the
    // file stays missing even though the table has its column.
    Owned<TQZStatistics> s = NewOwned<TQZStatistics>(fTable.get());
    EXPECT_EQ(Load(s.get()), testing::kNoError);
    return s;
  }
};

TEST_F(StatisticsFileTest, TheFiguresOfTheSavedIndicatorsComeBack) {
  Columns({{"F", dtFloat}, {"S", dtString}, {"V", dtVariant}});
  fStatistics->SetRowCount(5);
  Fill(At(0), -2, 8, 5);
  At(0)->SetDifMin(0.25);
  At(0)->SetDifSKO(0.75);
  // sitDifStdDev is marked below, but of its two figures only this one is set. The other must come
  // back as NaN and not as 0 or a computed value.
  At(0)->SetDifCount(4);
  At(0)->AddComputed(S({sitDifMin, sitDifStdDev, sitDifCount}));
  FillUnique(At(1), {Variant("b"), Variant("a"), Variant("b")}, dtString);
  // Only the value form is set, as a string has no number; the numeric minimum must still be NaN
  // after loading.
  At(1)->SetMinValue(Variant("a"));
  At(1)->SetMaxValue(Variant("b"));
  At(1)->AddComputed(S({sitMin, sitMax}));
  // A Variant column keeps its numbers even where its least value is a string.
  At(2)->SetMinValue(Variant("abc"));
  At(2)->SetMin(1.5);
  At(2)->SetMaxValue(Variant(int64_t{9}));
  At(2)->SetMax(9);
  At(2)->AddComputed(S({sitMin, sitMax}));
  Save(fStatistics);

  Owned<TQZStatistics> s = Reloaded();
  EXPECT_EQ(s->RowCount(), 5);
  ASSERT_EQ(s->Count(), 3);
  TQZStatInfo* f = s->StatInfoAt(0);
  EXPECT_EQ(f->Computed(), At(0)->Computed());
  EXPECT_EQ(f->get_Min(), -2);
  EXPECT_EQ(f->get_MaxValue(), Variant(8.0));
  EXPECT_EQ(f->get_SKO(), 1.25);
  EXPECT_EQ(f->get_DifSKO(), 0.75);
  EXPECT_TRUE(std::isnan(f->get_DifStDev()));
  EXPECT_EQ(f->get_DifCount(), 4);
  EXPECT_EQ(f->get_NullCount(), 2);
  EXPECT_EQ(f->RowCount(), 5);
  TQZStatInfo* str = s->StatInfoAt(1);
  EXPECT_EQ(str->get_MinValue(), Variant("a"));
  EXPECT_TRUE(std::isnan(str->get_Min()));
  ASSERT_EQ(str->UniqueValues()->get_Count(), 2);
  EXPECT_EQ(str->UniqueValues()->RefCount(1), 2);
  TQZStatInfo* v = s->StatInfoAt(2);
  EXPECT_EQ(v->get_Min(), 1.5);
  EXPECT_EQ(v->get_Max(), 9);
  EXPECT_EQ(v->get_MinValue(), Variant("abc"));
}

TEST_F(StatisticsFileTest, AMissingSKOFollowsFromTheStandardDeviation) {
  struct Case {
    int64_t Rows;
    double StDev;
    double SKO;
  };
  // The expected figure is StDev * sqrt((n - 1) / n). For 5 rows and 2.0 that is 2 * sqrt(0.8),
  // about 1.789; for a single row it is 0. With -1 the record has no count, so n is the 10 of the
  // statistics.
  for (const Case& c : {Case{5, 2.0, 2.0 * std::sqrt(4.0 / 5.0)}, Case{1, 2.0, 0},
                        Case{-1, 3.0, 3.0 * std::sqrt(9.0 / 10.0)}, Case{4, 0, 0}}) {
    Owned<TPolicyTable> table = NewOwned<TPolicyTable>();
    table->AddDef(dtFloat, "F");
    Owned<TQZStatistics> s = NewOwned<TQZStatistics>(table.get());
    s->SetDataSource(testing::AsSource(table.get()));
    s->SetRowCount(10);
    TQZStatInfo* r = s->StatInfoAt(0);
    r->SetStDev(c.StDev);
    // A value that none of the cases expects, so a load that somehow kept the saved figure would
    // be noticed.
    r->SetSKO(123);
    r->SetRowCount(c.Rows);
    // The total count is marked only when the record has one; otherwise the load must turn to the
    // count of the statistics.
    r->AddComputed(S({sitStdDev}) | (c.Rows >= 0 ? S({sitTotalCount}) : S({})));
    Save(s.get());
    const std::string text = ReadFileText(Path());
    // Makes sure the attribute was written at all. Without this the removal below could match
    // nothing and the test would no longer examine a missing figure.
    ASSERT_NE(text.find("SKO"), std::string::npos);
    WriteFileText(Path(), std::regex_replace(text, std::regex(R"( SKO="[^"]*")"), ""));
    Owned<TQZStatistics> loaded = NewOwned<TQZStatistics>(table.get());
    ASSERT_EQ(Load(loaded.get()), testing::kNoError);
    EXPECT_DOUBLE_EQ(loaded->StatInfoAt(0)->get_SKO(), c.SKO) << c.Rows << " rows";
    s->SetDataSource(nullptr);
  }
}

TEST_F(StatisticsFileTest, UniqueValuesAreSavedOnlyForADiscreteColumnWithBothIndicators) {
  struct Case {
    TQZDataKind Kind;
    TQZStatIndicatorTypes Unique;
    bool Saved;
  };
  for (const Case& c :
       {Case{dkDiscrete, kStatUniqueGroup, true}, Case{dkContinuous, kStatUniqueGroup, false},
        Case{dkDiscrete, S({sitUniqueValues}), false}}) {
    Owned<TPolicyTable> table = NewOwned<TPolicyTable>();
    table->AddDef(dtInteger, "N")->SetDataKind(c.Kind);
    Owned<TQZStatistics> s = NewOwned<TQZStatistics>(table.get());
    s->SetDataSource(testing::AsSource(table.get()));
    TQZStatInfo* r = s->StatInfoAt(0);
    FillUnique(r, {Variant(int64_t{1}), Variant(int64_t{2})}, dtInteger);
    // SetComputed replaces the marks made by FillUnique, so in the last case the list holds two
    // values but its count indicator is absent.
    r->SetComputed(c.Unique);
    Save(s.get());
    EXPECT_EQ(ReadFileText(Path()).find("UniqueValues") != std::string::npos, c.Saved)
        << int(c.Kind) << " " << c.Unique.Bits();
    Owned<TQZStatistics> loaded = NewOwned<TQZStatistics>(table.get());
    ASSERT_EQ(Load(loaded.get()), testing::kNoError);
    // UniqueValues makes an empty list where none was loaded, so the count can be asked in the
    // unsaved cases too and is 0.
    EXPECT_EQ(loaded->StatInfoAt(0)->UniqueValues()->get_Count(), c.Saved ? 2 : 0);
    s->SetDataSource(nullptr);
  }
}

TEST_F(StatisticsFileTest, TheOwnerNarrowsWhatIsSaved) {
  Columns({{"A", dtFloat}, {"B", dtFloat}, {"C", dtFloat}});
  // The figures differ by column: C gets 2 and 3, so the maximum of 3 checked below proves that
  // the second loaded record is C and not B.
  for (int32_t i = 0; i < 3; ++i) Fill(At(i), i, i + 1, 4);
  fTable->NotSaved = S({sitAvg, sitStdDev});
  // A is saved by explicit answer, B is refused, and for C the table gives no answer, which means
  // saved. The file then holds two records, with C at index 1.
  fTable->Saved = {1, 0, -1};
  Save(fStatistics);
  const std::string text = ReadFileText(Path());
  EXPECT_EQ(text.find("Avg"), std::string::npos);
  EXPECT_EQ(text.find("StDev"), std::string::npos);
  Owned<TQZStatistics> s = Reloaded();
  ASSERT_EQ(s->Count(), 2);
  EXPECT_EQ(s->StatInfoAt(0)->Name(), "A");
  EXPECT_EQ(s->StatInfoAt(1)->Name(), "C");
  EXPECT_EQ(s->StatInfoAt(1)->Computed(), kStatBasicGroup - S({sitAvg, sitStdDev}));
  EXPECT_TRUE(std::isnan(s->StatInfoAt(1)->get_Avg()));
  EXPECT_EQ(s->StatInfoAt(1)->get_Max(), 3);
  // Once the owner says nothing, every record is saved again.
  fTable->Saved.clear();
  Save(fStatistics);
  EXPECT_EQ(Reloaded()->Count(), 3);
}

TEST_F(StatisticsFileTest, AComputedSetBeyond32BitsIsRefused) {
  Columns({{"A", dtFloat}});
  Fill(At(0), 1, 2, 3);
  Save(fStatistics);
  const std::string text = ReadFileText(Path());
  const std::string bits = std::to_string(kStatBasicGroup.Bits());
  const std::string stored = "Computed=\"" + bits + "\"";
  const size_t at = text.find(stored);
  // Fails here if the stored form of the set ever changes, instead of letting the replacement
  // below work on a position that was not found.
  ASSERT_NE(at, std::string::npos) << text;
  std::string changed = text;
  // 4294967296 is 2 to the power of 32, one more than 32 bits can hold. Cut down to 32 bits it
  // would be 0 and pass for an empty set, so the load has to refuse it.
  changed.replace(at, stored.size(), "Computed=\"4294967296\"");
  WriteFileText(Path(), changed);
  Owned<TQZStatistics> s = NewOwned<TQZStatistics>(fTable.get());
  const std::string error = Load(s.get());
  // The message is searched for within the chain, because the loader may wrap it in messages of
  // its own.
  EXPECT_NE(error.find("Failed to convert number 4294967296 of 64 bits to the set of 32 bits"),
            std::string::npos)
      << error;
}

}  // namespace
}  // namespace qz
