// Preparation and evaluation of filters on a table: the AND/OR groups, the predicates of each
// data type and relation, shared columns, the row ranges of row-number conditions, periods and
// their base dates, and the scan in blocks and on several threads against row-by-row
// evaluation.
#include "nodes/transform/filter/filter_prepare.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/testing/error_of.h"
#include "core/text/date_periods.h"
#include "core/text/strutils.h"
#include "core/threads/thread_pool.h"
#include "core/values/value_convert.h"
#include "data/table/testing/fake_stat_info.h"
#include "data/table/testing/test_tables.h"
#include "nodes/transform/filter/filter_columns.h"
#include "nodes/transform/testing/counting_table.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TTestRows;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

class FilterPrepare : public ::testing::Test {
 protected:
  // A table of the given columns and rows, open.
  testing::TFixedInputTable* Table(
      std::initializer_list<std::pair<const char*, TQZDataType>> columns, TTestRows rows) {
    fTable = NewOwned<testing::TFixedInputTable>();
    for (const auto& [name, type] : columns) fTable->AddDef(type, name);
    fTable->Rows = std::move(rows);
    fTable->UpdateConfigState(false);
    fTable->Open();
    fFilter = NewOwned<TQZFilterColumnCollection>();
    fFilter->SetColumnInfos(fTable->GetColumnDefs().get());
    fFilter->SetRowNumberSupport(true);
    return fTable.get();
  }
  IQZDataSource* Source() { return testing::AsSource(fTable.get()); }
  // The rows that pass, row by row (the plain way), after Prepare.
  std::vector<int64_t> Passing() {
    fFilter->Prepare(Source());
    std::vector<int64_t> rows = fFilter->SelectRows({.Plain = true});
    // Blocks on one thread and blocks of 3 rows on four threads give the same rows.
    EXPECT_EQ(fFilter->SelectRows({.Threads = 1}), rows);
    EXPECT_EQ(fFilter->SelectRows({.Threads = 4, .BlockRows = 3}), rows);
    return rows;
  }
  // The rows that one condition passes on the single column "v".
  std::vector<int64_t> One(TQZDataType type, TQZFilterRelationType relation,
                           const Variant& value = Variant(), bool caseSensitive = false) {
    fFilter->Clear();
    TQZFilterColumnItem* item = fFilter->AddCondition("v", type, relation, value);
    item->set_CaseSensitive(caseSensitive);
    return Passing();
  }

  Owned<testing::TFixedInputTable> fTable;
  Owned<TQZFilterColumnCollection> fFilter;
};

using Rows = std::vector<int64_t>;

TEST_F(FilterPrepare, AndBindsTighterThanOr) {
  // a, b, c per row; A: a = 1, B: b = 1, C: c = 1.
  TTestRows rows;
  for (int i = 0; i < 8; ++i)
    rows.push_back(
        {Variant(int64_t{i & 1}), Variant(int64_t{(i >> 1) & 1}), Variant(int64_t{(i >> 2) & 1})});
  Table({{"a", dtInteger}, {"b", dtInteger}, {"c", dtInteger}}, rows);
  // The first condition's join has no effect.
  fFilter->AddCondition("a", dtInteger, frtEqual, Variant(int64_t{1}), ctOr);
  fFilter->AddCondition("b", dtInteger, frtEqual, Variant(int64_t{1}), ctOr);
  fFilter->AddCondition("c", dtInteger, frtEqual, Variant(int64_t{1}), ctAnd);
  // A OR (B AND C): rows 1, 3, 5, 7 (a) and 6 (b and c).
  EXPECT_EQ(Passing(), (Rows{1, 3, 5, 6, 7}));
  EXPECT_EQ(fFilter->GroupEnds(), (std::vector<int32_t>{0, 2}));
  fFilter->Unprepare();
  EXPECT_FALSE(fFilter->Evaluate(1));
}

TEST_F(FilterPrepare, APreparedFilterWithoutConditionsPassesNoRow) {
  Table({{"v", dtInteger}}, {{Variant(int64_t{1})}, {Variant(int64_t{2})}});
  EXPECT_EQ(Passing(), Rows{});
  EXPECT_TRUE(fFilter->GroupEnds().empty());
}

// A selection where every row passes says so without listing them; where whole chunks pass
// before, between and after failing rows, the list is the row-by-row one, on one thread and on
// several.
TEST_F(FilterPrepare, ASelectionOfEveryRowListsNone) {
  TTestRows rows;
  for (int64_t r = 0; r < 500; ++r) rows.push_back({Variant(int64_t{r})});
  Table({{"v", dtInteger}}, rows);
  fFilter->AddCondition("v", dtInteger, frtGreaterOrEqual, Variant(int64_t{0}));
  fFilter->Prepare(Source());
  for (int32_t threads : {1, 4}) {
    TQZFilterRowSelection all = fFilter->SelectRowSelection({.Threads = threads, .BlockRows = 3});
    EXPECT_TRUE(all.AllRows);
    EXPECT_TRUE(all.Rows.empty());
    EXPECT_EQ(all.Count(), 500);
    EXPECT_EQ(all.TakeRows(), fFilter->SelectRows({.Plain = true}));
  }
  // Chunks of 48 rows: rows 100 and 301 fail, so that chunks 0 and 1 pass whole before the
  // first failing one, and chunks 3, 4 and the rest between and after.
  fFilter->Clear();
  TQZFilterColumnItem* in = fFilter->AddCondition("v", dtInteger, frtNotIn);
  in->set_CompareValueList({Variant(int64_t{100}), Variant(int64_t{301})});
  fFilter->Prepare(Source());
  const std::vector<int64_t> plain = fFilter->SelectRows({.Plain = true});
  ASSERT_EQ(plain.size(), 498u);
  for (int32_t threads : {1, 4}) {
    TQZFilterRowSelection some = fFilter->SelectRowSelection({.Threads = threads, .BlockRows = 3});
    EXPECT_FALSE(some.AllRows);
    EXPECT_EQ(some.Count(), 498);
    EXPECT_EQ(some.TakeRows(), plain);
  }
  // Row-number ranges that hold only some rows, all of which pass: listed.
  fFilter->Clear();
  TQZFilterColumnItem* first = fFilter->AddCondition();
  first->set_RowNumberer(rnRowNumber);
  first->set_RelationType(frtLess);
  first->set_CompareValue(Variant(int64_t{60}));
  fFilter->Prepare(Source());
  TQZFilterRowSelection head = fFilter->SelectRowSelection({.Threads = 1, .BlockRows = 3});
  EXPECT_FALSE(head.AllRows);
  EXPECT_EQ(head.TakeRows(), fFilter->SelectRows({.Plain = true}));
}

TEST_F(FilterPrepare, FloatsWithNaNAndMissingValues) {
  Table({{"v", dtFloat}}, {{Variant(kNaN)}, {Variant(5.0)}, {Variant::Null()}, {Variant(2.0)}});
  EXPECT_EQ(One(dtFloat, frtNotEqual, Variant(5.0)), (Rows{0, 3}));
  EXPECT_EQ(One(dtFloat, frtEqual, Variant(5.0)), (Rows{1}));
  EXPECT_EQ(One(dtFloat, frtLess, Variant(5.0)), (Rows{3}));
  EXPECT_EQ(One(dtFloat, frtGreaterOrEqual, Variant(2.0)), (Rows{1, 3}));
  fFilter->Clear();
  TQZFilterColumnItem* between = fFilter->AddCondition("v", dtFloat, frtBetween);
  between->set_CompareValueLowerBound(Variant(0.0));
  between->set_CompareValueUpperBound(Variant(int64_t{10}));
  EXPECT_EQ(Passing(), (Rows{1, 3}));
  between->set_RelationType(frtNotBetween);
  between->set_CompareValueUpperBound(Variant(3.0));
  // NaN is never within, so it is out of the range; the missing value is neither.
  EXPECT_EQ(Passing(), (Rows{0, 1}));
  EXPECT_EQ(One(dtFloat, frtIsNull), (Rows{2}));
  EXPECT_EQ(One(dtFloat, frtIsNotNull), (Rows{0, 1, 3}));
}

TEST_F(FilterPrepare, AMissingValuePassesOnlyNull) {
  Table({{"v", dtString}}, {{Variant::Null()}, {Variant("x")}});
  EXPECT_EQ(One(dtString, frtIsNull), (Rows{0}));
  EXPECT_EQ(One(dtString, frtNotEqual, Variant("y")), (Rows{1}));
  EXPECT_EQ(One(dtString, frtNotLike, Variant("y")), (Rows{1}));
  fFilter->Clear();
  fFilter->AddCondition("v", dtString, frtNotIn)->set_CompareValueList({});
  EXPECT_EQ(Passing(), (Rows{1}));
  Table({{"v", dtBoolean}}, {{Variant::Null()}, {Variant(false)}, {Variant(true)}});
  EXPECT_EQ(One(dtBoolean, frtIsFalse), (Rows{1}));
  EXPECT_EQ(One(dtBoolean, frtIsTrue), (Rows{2}));
}

TEST_F(FilterPrepare, BooleansOrderFalseBeforeTrue) {
  Table({{"v", dtBoolean}}, {{Variant(false)}, {Variant(true)}});
  EXPECT_EQ(One(dtBoolean, frtLess, Variant(true)), (Rows{0}));
  fFilter->Clear();
  TQZFilterColumnItem* between = fFilter->AddCondition("v", dtBoolean, frtBetween);
  between->set_CompareValueLowerBound(Variant(false));
  between->set_CompareValueUpperBound(Variant(true));
  EXPECT_EQ(Passing(), (Rows{0, 1}));
}

TEST_F(FilterPrepare, TextTests) {
  Table({{"v", dtString}}, {{Variant("Hello")},
                            {Variant("shell")},
                            {Variant("")},
                            {Variant("HELL")},
                            {Variant("Straße")}});
  EXPECT_EQ(One(dtString, frtStartingWith, Variant("he")), (Rows{0, 3}));
  EXPECT_EQ(One(dtString, frtStartingWith, Variant("he"), true), Rows{});
  EXPECT_EQ(One(dtString, frtLike, Variant("ell")), (Rows{0, 1, 3}));
  EXPECT_EQ(One(dtString, frtEndingWith, Variant("LL"), true), (Rows{3}));
  EXPECT_EQ(One(dtString, frtNotStartingWith, Variant("sh")), (Rows{0, 2, 3, 4}));
  // An empty pattern is found nowhere.
  EXPECT_EQ(One(dtString, frtLike, Variant("")), Rows{});
  EXPECT_EQ(One(dtString, frtNotLike, Variant("")), (Rows{0, 1, 2, 3, 4}));
  // Upper-casing changes lengths: the case-insensitive prefix is cut at a character boundary.
  EXPECT_EQ(One(dtString, frtStartingWith, Variant("STRASSE")), (Rows{4}));
  EXPECT_EQ(One(dtString, frtStartingWith, Variant("s")), (Rows{1, 4}));
}

// The case-insensitive text tests find the upper-cased pattern in the upper-cased text (its
// prefix of 3 x pattern + 4 bytes cut at a character boundary for "starting with"): random texts
// of ASCII letters (and the bytes beside a-z and A-Z) and of characters whose upper case is ASCII
// or longer ("ı" -> "I", "ſ" -> "S", "ß" -> "SS", "ﬁ" -> "FI"), and patterns of the same, each
// relation against that reference.
TEST_F(FilterPrepare, CaseIgnoredTextTestsAreThoseOfTheUpperCasedTexts) {
  const std::vector<std::string> pieces = {"a", "B", "s", "S", "i", "I", "z", "Z", "`", "{",
                                           "@", "[", "1", "ı", "ſ", "ß", "ﬁ", "ё", "Ё", "İ"};
  std::mt19937 gen(4096);
  auto text = [&](int most) {
    std::string t;
    for (int n = std::uniform_int_distribution<int>(0, most)(gen); n > 0; --n)
      t += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(gen)];
    return t;
  };
  TTestRows rows;
  std::vector<std::string> texts;
  for (int i = 0; i < 400; ++i) {
    // ASCII alone in half the rows.
    std::string t = text(7);
    if (i % 2 == 0)
      for (char& c : t)
        if (static_cast<unsigned char>(c) >= 0x80) c = 'q';
    texts.push_back(t);
    rows.push_back({Variant(t)});
  }
  Table({{"v", dtString}}, rows);
  const TQZFilterRelationType relations[] = {
      frtLike, frtNotLike, frtStartingWith, frtNotStartingWith, frtEndingWith, frtNotEndingWith};
  int hits = 0;
  for (int k = 0; k < 40; ++k) {
    const std::string pattern = text(3);
    const std::string upper = UpperCaseText(pattern);
    for (TQZFilterRelationType r : relations) {
      SCOPED_TRACE(pattern + " " + std::to_string(r));
      Rows expected;
      for (size_t i = 0; i < texts.size(); ++i) {
        const bool starting = r == frtStartingWith || r == frtNotStartingWith;
        const std::string t =
            UpperCaseText(starting ? Utf8Prefix(texts[i], 3 * upper.size() + 4) : texts[i]);
        const std::string_view u = t;
        bool hit = false;
        if (!upper.empty()) {
          if (r == frtLike || r == frtNotLike)
            hit = u.find(upper) != std::string_view::npos;
          else if (starting)
            hit = u.starts_with(upper);
          else
            hit = u.ends_with(upper);
        }
        if (r == frtNotLike || r == frtNotStartingWith || r == frtNotEndingWith) hit = !hit;
        if (hit) expected.push_back(static_cast<int64_t>(i));
      }
      hits += static_cast<int>(expected.size());
      EXPECT_EQ(One(dtString, r, Variant(pattern)), expected);
    }
  }
  EXPECT_GT(hits, 0);
}

TEST_F(FilterPrepare, TheCaseInsensitivePrefixIsCutAtACharacterBoundary) {
  // Pattern "A" (1 byte): the prefix is 3 x 1 + 4 = 7 bytes, which ends inside the third "ё"
  // of "abёёё" (2 bytes each from byte 2).
  Table({{"v", dtString}}, {{Variant("abёёё")}, {Variant("bbёёё")}});
  EXPECT_EQ(One(dtString, frtStartingWith, Variant("A")), (Rows{0}));
  EXPECT_EQ(One(dtString, frtNotStartingWith, Variant("a")), (Rows{1}));
}

TEST_F(FilterPrepare, VariantColumns) {
  Table({{"v", dtVariant}}, {{Variant(int64_t{3})},
                             {Variant("abc")},
                             {Variant::Null()},
                             {Variant(2.5)},
                             {Variant(true)}});
  EXPECT_EQ(One(dtVariant, frtGreater, Variant(int64_t{2})), (Rows{0, 3}));
  EXPECT_EQ(One(dtVariant, frtLike, Variant("B")), (Rows{1}));
  EXPECT_EQ(One(dtVariant, frtIsNull), (Rows{2}));
  EXPECT_EQ(One(dtVariant, frtIsTrue), (Rows{0, 3, 4}));
  fFilter->Clear();
  fFilter->AddCondition("v", dtVariant, frtLike, Variant::Null());
  fFilter->Prepare(Source());
  EXPECT_EQ(ErrorOf([&] { fFilter->Evaluate(0); }), "The comparison value is null");
  EXPECT_EQ(ErrorOf([&] { fFilter->SelectRows(); }), "The comparison value is null");
}

// Date-time conditions on a Variant column read its cells as dates (texts parsed, numbers as
// days, Booleans, a text that is no date as a missing value): the rows that pass are those whose
// cells read as dates pass, row by row, in blocks and on threads alike.
TEST_F(FilterPrepare, DateTimeConditionsOnAVariantColumn) {
  std::mt19937_64 rng(15032024);
  TTestRows rows;
  for (int r = 0; r < 5'000; ++r) {
    const double day = 45'000 + static_cast<double>(rng() % 400) / 4;
    switch (rng() % 7) {
      case 0:
        rows.push_back({Variant::Null()});
        break;
      case 1:
        rows.push_back({Variant::Date(day)});
        break;
      case 2:
        rows.push_back({Variant(VarToStr(Variant::Date(day)))});
        break;
      case 3:
        rows.push_back({Variant(rng() % 3 == 0 ? "no date" : "2024.13.45")});
        break;
      case 4:
        rows.push_back({Variant(static_cast<int64_t>(day))});
        break;
      case 5:
        rows.push_back({Variant(day + 0.125)});
        break;
      default:
        rows.push_back({Variant(rng() % 2 != 0)});
        break;
    }
  }
  Table({{"v", dtVariant}}, rows);
  // The cells as dates, read one at a time.
  std::vector<std::optional<double>> cells;
  for (int64_t r = 0; r < Source()->get_RowCount(); ++r) {
    double d = 0;
    cells.push_back(Source()->GetValueAsDateTime(r, 0, d) ? std::optional<double>(d)
                                                          : std::nullopt);
  }
  const double a = 45'020, b = 45'060.5;
  struct TCase {
    TQZFilterRelationType Relation;
    std::function<bool(double)> Passes;
  };
  const TCase cases[] = {
      {frtLess, [&](double d) { return d < a; }},
      {frtGreaterOrEqual, [&](double d) { return d >= b; }},
      {frtBetween, [&](double d) { return d >= a && d <= b; }},
      {frtNotBetween, [&](double d) { return d < a || d > b; }},
      {frtIn, [&](double d) { return d == a || d == 45'030.125; }},
      {frtIsNull, nullptr},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.Relation));
    fFilter->Clear();
    TQZFilterColumnItem* item = fFilter->AddCondition("v", dtDateTime, k.Relation);
    item->set_CompareValue(Variant::Date(k.Relation == frtLess ? a : b));
    item->set_CompareValueLowerBound(Variant::Date(a));
    item->set_CompareValueUpperBound(Variant::Date(b));
    item->set_CompareValueList({Variant::Date(a), Variant::Date(45'030.125)});
    Rows expected;
    for (size_t r = 0; r < cells.size(); ++r)
      if (k.Passes ? cells[r] && k.Passes(*cells[r]) : !cells[r])
        expected.push_back(static_cast<int64_t>(r));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Passing(), expected);
  }
}

TEST_F(FilterPrepare, DatesInListsMatchExactly) {
  TDateTime day = 0, noon = 0;
  TryEncodeDateTime(2024, 1, 1, 0, 0, 0, 0, day);
  TryEncodeDateTime(2024, 1, 1, 12, 0, 0, 0, noon);
  Table({{"v", dtDateTime}}, {{Variant::Date(day)}, {Variant::Date(noon)}});
  fFilter->AddCondition("v", dtDateTime, frtIn)->set_CompareValueList({Variant::Date(day)});
  EXPECT_EQ(Passing(), (Rows{0}));
}

TEST_F(FilterPrepare, ReversedRangesOfIntegers) {
  Table({{"v", dtInteger}}, {{Variant(int64_t{3})}, {Variant(int64_t{4})}, {Variant::Null()}});
  fFilter->Clear();
  TQZFilterColumnItem* item = fFilter->AddCondition("v", dtInteger, frtBetween);
  item->set_CompareValueLowerBound(Variant(int64_t{5}));
  item->set_CompareValueUpperBound(Variant(int64_t{3}));
  EXPECT_EQ(Passing(), Rows{});
  item->set_RelationType(frtNotBetween);
  EXPECT_EQ(Passing(), (Rows{0, 1}));
}

TEST_F(FilterPrepare, ColumnsReadInOneTypeForAllTheirConditions) {
  Table({{"v", dtInteger}}, {{Variant(int64_t{7})}, {Variant(int64_t{12})}});
  // An integer and a string condition on one column read it as variants for both.
  fFilter->AddCondition("v", dtInteger, frtGreater, Variant(int64_t{5}));
  fFilter->AddCondition("v", dtString, frtStartingWith, Variant("1"));
  EXPECT_EQ(Passing(), (Rows{1}));
  EXPECT_EQ(fFilter->Plan()->ColumnTypes[0], dtVariant);
  // A string compare value of "<" on an integer condition is read as variant.
  fFilter->Clear();
  fFilter->AddCondition("v", dtInteger, frtLess, Variant("9"));
  fFilter->Prepare(Source());
  EXPECT_EQ(fFilter->Plan()->Items[0].ChosenType, dtVariant);
  EXPECT_EQ(fFilter->SelectRows(), (Rows{0}));
}

TEST_F(FilterPrepare, RowNumberConditionsRestrictTheScannedRows) {
  TTestRows rows;
  for (int i = 0; i < 100; ++i) rows.push_back({Variant(int64_t{i})});
  Table({{"v", dtInteger}}, rows);
  auto rowNumber = [&](TQZFilterRelationType r, const Variant& v, TQZConcatenationType join) {
    TQZFilterColumnItem* item = fFilter->AddCondition();
    item->set_RowNumberer(rnRowNumber);
    item->set_RelationType(r);
    item->set_CompareValue(v);
    item->set_ConcatenationType(join);
    return item;
  };
  auto scanned = [&] {
    fFilter->Prepare(Source());
    TQZFilterRowRanges ranges;
    ranges.Init(fFilter.get(), 100);
    std::vector<int64_t> seen;
    for (int64_t r; ranges.Next(r);) seen.push_back(r);
    return seen;
  };
  auto span = [](int64_t a, int64_t b) {
    Rows r;
    for (int64_t i = a; i <= b; ++i) r.push_back(i);
    return r;
  };
  rowNumber(frtLessOrEqual, Variant(int64_t{10}), ctAnd);
  TQZFilterColumnItem* between = rowNumber(frtBetween, Variant(), ctOr);
  between->set_CompareValueLowerBound(Variant(int64_t{50}));
  between->set_CompareValueUpperBound(Variant(int64_t{60}));
  Rows expected = span(0, 9);
  const Rows tail = span(49, 59);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(scanned(), expected);
  EXPECT_EQ(Passing(), expected);
  // An OR condition on a column scans every row.
  fFilter->AddCondition("v", dtInteger, frtEqual, Variant(int64_t{77}), ctOr);
  EXPECT_EQ(scanned(), span(0, 99));
  expected.push_back(77);
  EXPECT_EQ(Passing(), expected);

  fFilter->Clear();
  rowNumber(frtIn, Variant(), ctAnd)
      ->set_CompareValueList({Variant(int64_t{5}), Variant(int64_t{90})});
  EXPECT_EQ(scanned(), span(4, 89));
  EXPECT_EQ(Passing(), (Rows{4, 89}));
  fFilter->Clear();
  rowNumber(frtEqual, Variant(int64_t{0}), ctAnd);
  EXPECT_EQ(scanned(), Rows{});
  EXPECT_EQ(Passing(), Rows{});
}

TEST_F(FilterPrepare, FractionalRowNumbersNeverLoseAPassingRow) {
  TTestRows rows(10, {Variant(int64_t{0})});
  Table({{"v", dtInteger}}, rows);
  TQZFilterColumnItem* item = fFilter->AddCondition();
  item->set_RowNumberer(rnRowNumber);
  item->set_DataType(dtFloat);
  struct Case {
    TQZFilterRelationType Relation;
    double Value;
    Rows Expected;
  };
  // Row numbers 1 .. 10 are rows 0 .. 9. Taking the integer of 2.5 (2) as the bound left row
  // number 2 out of "< 2.5" and kept 3 in "> 2.5" only by luck of rounding.
  const Case cases[] = {{frtLess, 2.5, {0, 1}},    {frtLessOrEqual, 2.5, {0, 1}},
                        {frtGreater, 8.5, {8, 9}}, {frtGreaterOrEqual, 8.5, {8, 9}},
                        {frtEqual, 2.5, {}},       {frtLess, 3.5, {0, 1, 2}}};
  for (const Case& c : cases) {
    item->set_RelationType(c.Relation);
    item->set_CompareValue(Variant(c.Value));
    EXPECT_EQ(Passing(), c.Expected) << c.Relation << " " << c.Value;
  }
}

TEST_F(FilterPrepare, TheRowNumberReaderGivesNoOtherTypes) {
  Ref<TQZRowNumberColumnReader> reader = Make<TQZRowNumberColumnReader>(dtInteger);
  std::string text;
  EXPECT_EQ(ErrorOf([&] { reader->GetValueAsString(0, text); }),
            "Abstract method calling TQZRowNumberColumnReader.GetValueAsString");
  int64_t n = 0;
  EXPECT_TRUE(reader->GetValueAsInteger(4, n));
  EXPECT_EQ(n, 5);
  EXPECT_EQ(reader->AsVariant(4).VarType(), varInt64);
}

TEST_F(FilterPrepare, PeriodsFromTheDataNeedStatistics) {
  Table({{"v", dtDateTime}}, {{Variant::Date(45366.0)}});
  fFilter->SetDatePeriodFromDataSupport(true);
  TQZFilterColumnItem* item = fFilter->AddCondition("v", dtDateTime, frtLastPeriod);
  item->set_CompareValuePeriodDateSourceType(dstData);
  EXPECT_EQ(ErrorOf([&] { fFilter->Prepare(Source()); }), "Failed to define time span");
}

// The base date of a period counted from the data: the least ("first" periods) or greatest
// ("last") value of the column's statistics entry when its least value was computed, without a
// read of the table; else, where the owner allows it, the column's least or greatest date read
// from the table, and where it does not, "Failed to define time span".
TEST_F(FilterPrepare, PeriodsFromTheDataTakeTheStatisticsDatesElseTheTables) {
  // The table's dates are 45000 .. 45020; the statistics say 44000 .. 46000.
  Owned<testing::TCountingTable> t = NewOwned<testing::TCountingTable>();
  t->AddDef(dtDateTime, "v");
  for (double d : {45'010.0, 45'000.0, 45'020.0}) t->Rows.push_back({Variant::Date(d)});
  t->UpdateConfigState(false);
  t->Open();
  enum TStats { sNone, sNoInfos, sOtherColumn, sNotComputed, sOnlyMax, sComputed };
  struct TCase {
    const char* Name;
    TStats Stats;
    bool FromTable;  // SetDataDatesFromSource
    // The first and last period's base dates; 0: Prepare fails.
    double First, Last;
    bool ReadsTable;
  };
  const TCase cases[] = {
      {"computed", sComputed, false, 44'000, 46'000, false},
      {"computed, the table allowed", sComputed, true, 44'000, 46'000, false},
      {"least not computed", sOnlyMax, false, 0, 0, false},
      {"least not computed, the table allowed", sOnlyMax, true, 45'000, 45'020, true},
      {"nothing computed", sNotComputed, false, 0, 0, false},
      {"nothing computed, the table allowed", sNotComputed, true, 45'000, 45'020, true},
      {"no entry of the column", sOtherColumn, false, 0, 0, false},
      {"no entry of the column, the table allowed", sOtherColumn, true, 45'000, 45'020, true},
      {"no entries", sNoInfos, false, 0, 0, false},
      {"no entries, the table allowed", sNoInfos, true, 45'000, 45'020, true},
      {"no statistics", sNone, false, 0, 0, false},
      {"no statistics, the table allowed", sNone, true, 45'000, 45'020, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<testing::TFakeColumnStatistics> statistics = Make<testing::TFakeColumnStatistics>();
    statistics->Infos = c.Stats != sNoInfos;
    if (c.Stats == sComputed) statistics->Add("v", {sitMin, sitMax}, 44'000, 46'000);
    if (c.Stats == sOnlyMax) statistics->Add("v", {sitMax}, 44'000, 46'000);
    if (c.Stats == sNotComputed) statistics->Add("v", {}, 44'000, 46'000);
    if (c.Stats == sOtherColumn) statistics->Add("w", {sitMin, sitMax}, 44'000, 46'000);
    Owned<TQZFilterColumnCollection> filter = NewOwned<TQZFilterColumnCollection>();
    filter->SetColumnInfos(t->GetColumnDefs().get());
    filter->SetDatePeriodFromDataSupport(true);
    filter->SetDataDatesFromSource(c.FromTable);
    if (c.Stats != sNone)
      filter->OnGetStatistics = [&](TQZFilterColumnCollection*) {
        return Ref<IQZStatistics>(static_cast<IQZStatistics*>(statistics.get()));
      };
    TQZFilterColumnItem* first = filter->AddCondition("v", dtDateTime, frtFirstPeriod);
    TQZFilterColumnItem* notFirst = filter->AddCondition("v", dtDateTime, frtNotFirstPeriod);
    TQZFilterColumnItem* last = filter->AddCondition("v", dtDateTime, frtLastPeriod);
    TQZFilterColumnItem* notLast = filter->AddCondition("v", dtDateTime, frtNotLastPeriod);
    for (TQZFilterColumnItem* item : {first, notFirst, last, notLast}) {
      item->set_CompareValuePeriodDateSourceType(dstData);
      item->SetDataDate(1);
    }
    t->Reads = 0;
    const std::string error = ErrorOf([&] { filter->Prepare(testing::AsSource(t.get())); });
    EXPECT_EQ(t->Reads.load() > 0, c.ReadsTable);
    if (c.First == 0) {
      EXPECT_EQ(error, "Failed to define time span");
      continue;
    }
    ASSERT_EQ(error, testing::kNoError);
    EXPECT_EQ(first->DataDate(), c.First);
    EXPECT_EQ(notFirst->DataDate(), c.First);
    EXPECT_EQ(last->DataDate(), c.Last);
    EXPECT_EQ(notLast->DataDate(), c.Last);
  }
}

// The dates of a column read in blocks and on threads are those of the plain read of every row:
// the least and greatest date-time (of equal ones the first, so a -0 before a 0 stays), nulls
// and NaNs no dates, a column of none found so; the steps add up to the rows, and a step that
// says stop ends the reads at once with EAbort.
TEST_F(FilterPrepare, DatesOfAColumnInBlocksAndOnThreadsAreThoseOfThePlainRead) {
  std::mt19937_64 random(67);
  struct TCase {
    const char* Name;
    int64_t Rows;
    double Nulls, NaNs;  // shares of the rows
    TQZDataType Type = dtDateTime;
  };
  for (const TCase& k : {TCase{"many rows", 300'000, 0.1, 0.05}, TCase{"few", 1'000, 0.3, 0.3},
                         TCase{"no date", 5'000, 0.5, 1.0}, TCase{"empty", 0, 0, 0},
                         TCase{"a Variant column", 20'000, 0.1, 0.05, dtVariant}}) {
    SCOPED_TRACE(k.Name);
    TTestRows rows;
    std::uniform_real_distribution<double> share(0, 1), date(-700'000, 2'900'000);
    for (int64_t r = 0; r < k.Rows; ++r) {
      const double s = share(random);
      if (s < k.Nulls) {
        rows.push_back({Variant::Null()});
      } else if (s < k.Nulls + k.NaNs) {
        rows.push_back({Variant::Date(kNaN)});
      } else if (s < k.Nulls + k.NaNs + 0.001) {
        rows.push_back({Variant::Date(r % 2 ? 0.0 : -0.0)});  // ties of the signed zeros
      } else if (k.Type == dtVariant && s < 0.5) {
        // Texts of dates and texts that are no dates, numbers.
        const Variant day = Variant::Date(std::floor(date(random) / 10));
        rows.push_back({r % 3 == 0   ? Variant(VarToStr(day))
                        : r % 3 == 1 ? Variant("no date")
                                     : Variant(static_cast<int64_t>(day.RawDouble()))});
      } else {
        rows.push_back({Variant::Date(date(random))});
      }
    }
    IQZDataSource* source = testing::AsSource(Table({{"D", k.Type}}, std::move(rows)));
    // The plain read.
    Ref<IQZValuesReader> reader;
    GetTypedColumnReader(source, 0, dtDateTime, nullptr, reader);
    bool any = false;
    double least = 0, greatest = 0;
    for (int64_t r = 0; r < k.Rows; ++r) {
      double v = 0;
      if (!reader->GetValueAsDateTime(r, v) || std::isnan(v)) continue;
      least = any ? std::min(least, v) : v;
      greatest = any ? std::max(greatest, v) : v;
      any = true;
    }
    for (const TQZFilterDateScan& scan :
         {TQZFilterDateScan{},
          TQZFilterDateScan{.BlockRows = 4'096, .Threads = 16, .Progress = nullptr},
          TQZFilterDateScan{.BlockRows = 7, .Threads = 3, .Progress = nullptr},
          TQZFilterDateScan{.BlockRows = 1'000'000, .Threads = 1, .Progress = nullptr}}) {
      SCOPED_TRACE(::testing::Message()
                   << scan.BlockRows << " rows a block, " << scan.Threads << " threads");
      int64_t stepped = 0;
      double lo = 1, hi = -1;
      const bool found = ScanColumnDateRange(
          source, 0, scan,
          [&](int64_t read) {
            stepped += read;
            return true;
          },
          lo, hi);
      EXPECT_EQ(found, any);
      EXPECT_EQ(stepped, k.Rows);
      if (!any || !found) continue;
      EXPECT_EQ(lo, least);
      EXPECT_EQ(hi, greatest);
      EXPECT_EQ(std::signbit(lo), std::signbit(least));
      EXPECT_EQ(std::signbit(hi), std::signbit(greatest));
    }
    if (k.Rows < 100'000) continue;
    // Stopped at the second round: nothing after it is read (the reads of the table counted).
    Owned<testing::TCountingTable> counted = NewOwned<testing::TCountingTable>();
    counted->AddDef(dtDateTime, "D");
    counted->Rows = fTable->Rows;
    counted->UpdateConfigState(false);
    counted->Open();
    int32_t steps = 0;
    double lo = 0, hi = 0;
    EXPECT_EQ(ErrorOf([&] {
                ScanColumnDateRange(
                    testing::AsSource(counted.get()), 0,
                    {.BlockRows = 1'000, .Threads = 4, .Progress = nullptr},
                    [&](int64_t read) {
                      EXPECT_EQ(read, 4'000);
                      return ++steps < 2;
                    },
                    lo, hi);
              }),
              "Operation aborted");
    EXPECT_EQ(steps, 2);
    EXPECT_EQ(counted->Reads.load(), 8'000);
  }
}

// A table whose date reads fail, each with its row in the message.
class TFailingDatesTable : public testing::TFixedInputTable {
  QZ_CLASS(TFailingDatesTable, testing::TFixedInputTable)

 protected:
  Ref<IQZValuesReader> CreateColumnReader(int32_t column, TQZDataType type) override {
    return Make<TReader>(TFixedInputTable::CreateColumnReader(column, type));
  }

 private:
  class TReader : public TImplements<TCustomInterfacedObject, IQZValuesReader> {
    QZ_CLASS(TReader, TCustomInterfacedObject)

   public:
    explicit TReader(Ref<IQZValuesReader> reader) noexcept : fReader(std::move(reader)) {}
    int64_t get_Count() override { return fReader->get_Count(); }
    TQZDataType get_DataType() override { return fReader->get_DataType(); }
    bool GetValueAsBoolean(int64_t i, bool& v) override { return fReader->GetValueAsBoolean(i, v); }
    bool GetValueAsDateTime(int64_t i, double& /*v*/) override {
      throw Exception("Row " + std::to_string(i) + " is unreadable");
    }
    bool GetValueAsFloat(int64_t i, double& v) override { return fReader->GetValueAsFloat(i, v); }
    bool GetValueAsInteger(int64_t i, int64_t& v) override {
      return fReader->GetValueAsInteger(i, v);
    }
    bool GetValueAsString(int64_t i, std::string& v) override {
      return fReader->GetValueAsString(i, v);
    }
    Variant AsVariant(int64_t i) override { return fReader->AsVariant(i); }
    bool IsNull(int64_t i) override { return fReader->IsNull(i); }

   private:
    Ref<IQZValuesReader> fReader;
  };
};

// Reads that fail in every block raise the first block's own error, on one thread as on several
// (a table large enough for the threads of the default scan too).
TEST(FilterDateScan, FailedReadsRaiseTheFirstBlocksOwnError) {
  Owned<TFailingDatesTable> table = NewOwned<TFailingDatesTable>();
  table->AddDef(dtDateTime, "D");
  table->Rows.assign(300'000, {Variant::Date(1.0)});
  table->UpdateConfigState(false);
  table->Open();
  for (const TQZFilterDateScan& scan :
       {TQZFilterDateScan{},
        TQZFilterDateScan{.BlockRows = 4'096, .Threads = 8, .Progress = nullptr},
        TQZFilterDateScan{.BlockRows = 4'096, .Threads = 1, .Progress = nullptr}}) {
    SCOPED_TRACE(::testing::Message() << scan.Threads << " threads");
    double lo = 0, hi = 0;
    EXPECT_EQ(ErrorOf([&] {
                ScanColumnDateRange(testing::AsSource(table.get()), 0, scan, nullptr, lo, hi);
              }),
              "Row 0 is unreadable");
  }
}

// The tasks of a scan on threads point into the scanning call's state: a queueing that fails
// (memory running out) takes no further task and waits for the tasks queued before it, which
// are still reading (the first read of the table lingers), before its failure leaves the call.
// Each queueing failing in turn, for the dates of a column and for the rows a filter passes.
TEST_F(FilterPrepare, AFailedQueueingOfTheScansTasksLeavesNoTaskBehind) {
  struct TDisarm {
    ~TDisarm() { TQZThreadPool::SetQueueFailureForTesting(-1); }
  } disarm;
  Owned<testing::TCountingTable> t = NewOwned<testing::TCountingTable>();
  t->AddDef(dtDateTime, "D");
  for (int r = 0; r < 40'000; ++r) t->Rows.push_back({Variant::Date(45'000 + r % 50)});
  t->UpdateConfigState(false);
  t->Open();
  IQZDataSource* source = testing::AsSource(t.get());
  fFilter = NewOwned<TQZFilterColumnCollection>();
  fFilter->SetColumnInfos(t->GetColumnDefs().get());
  fFilter->AddCondition("D", dtDateTime, frtLess, Variant::Date(45'010));
  fFilter->Prepare(source);
  const std::vector<int64_t> plain = fFilter->SelectRows({.Plain = true});
  ASSERT_EQ(plain.size(), 8'000u);
  const std::function<void()> scans[] = {
      [&] {
        double lo = 0, hi = 0;
        ScanColumnDateRange(source, 0, {.BlockRows = 10'000, .Threads = 4, .Progress = nullptr},
                            nullptr, lo, hi);
      },
      [&] { fFilter->SelectRows({.Threads = 4, .BlockRows = 100}); },
  };
  for (size_t k = 0; k < std::size(scans); ++k) {
    for (const int64_t failing : {1, 2, 3}) {
      SCOPED_TRACE(::testing::Message()
                   << (k == 0 ? "dates" : "rows") << ", queueing " << failing << " fails");
      t->Reads = 0;
      t->CancelAt = 1;
      t->AtCancel = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
      TQZThreadPool::SetQueueFailureForTesting(failing);
      EXPECT_EQ(ErrorOf([&] { scans[k](); }), "std::bad_alloc");
      EXPECT_FALSE(TQZThreadPool::QueueFailureForTesting(static_cast<size_t>(failing)))
          << "the queueing was not reached";
      t->AtCancel = nullptr;
    }
  }
  // The filter still scans as before.
  EXPECT_EQ(fFilter->SelectRows({.Threads = 4, .BlockRows = 100}), plain);
}

TEST_F(FilterPrepare, PeriodsOfTheCurrentDateAndTheirLastSecond) {
  const TDateTime now = Now();
  const TDateTime monthStart = PeriodWindowBound(now, dptMonth, -1);
  const TDateTime nextMonth = PeriodWindowBound(now, dptMonth, 1);
  // The last half second of the current month, the month before, and the next month.
  Table({{"v", dtDateTime}}, {{Variant::Date(nextMonth + 0.5 / 86400.0)},
                              {Variant::Date(monthStart - 1)},
                              {Variant::Date(DateOf(nextMonth) + 1)},
                              {Variant::Date(now)}});
  fFilter->AddCondition("v", dtDateTime, frtLastPeriod)->set_CompareValuePeriodType(dptMonth);
  EXPECT_EQ(Passing(), (Rows{0, 3}));
  fFilter->Condition(0)->set_RelationType(frtNotLastPeriod);
  EXPECT_EQ(Passing(), (Rows{1}));
  fFilter->Condition(0)->set_RelationType(frtNotFirstPeriod);
  EXPECT_EQ(Passing(), (Rows{2}));
}

// A column the source lacks stops the preparation with the lookup's error naming it, also where
// the source gives no columns at all; a row-number condition needs no column.
TEST_F(FilterPrepare, AColumnTheSourceLacksFailsThePreparation) {
  Table({{"v", dtInteger}}, {});
  fFilter->AddCondition("w", dtInteger, frtIsNull);
  EXPECT_EQ(ErrorOf([&] { fFilter->Prepare(Source()); }), "Column with \"w\" name not found");
  EXPECT_EQ(ErrorOf([&] { fFilter->Prepare(nullptr); }), "Column with \"w\" name not found");
  fFilter->Clear();
  fFilter->SetRowNumberSupport(true);
  fFilter->AddCondition()->set_RowNumberer(rnRowNumber);
  EXPECT_EQ(ErrorOf([&] { fFilter->Prepare(nullptr); }), testing::kNoError);
}

}  // namespace
}  // namespace qz
