// The SQL text of filters: literals and parameters, quoting, LIKE patterns and their escape,
// the upper-case function, Booleans, dates and periods, and the dialect's events.
#include "nodes/transform/filter/filter_sql.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/testing/error_of.h"
#include "core/text/date_periods.h"
#include "data/table/testing/test_tables.h"
#include "nodes/transform/filter/filter_columns.h"

namespace qz {
namespace {

using testing::ErrorOf;

// Each test gets its own small table and a filter that knows the table's columns. The tests add
// conditions, build the SQL and compare the whole text, so a changed space or bracket fails them
// too.
class FilterSql : public ::testing::Test {
 protected:
  // Runs before each test, so a dialect flag or event handler that one test sets on the filter is
  // not there in the next.
  void SetUp() override {
    fTable = NewOwned<testing::TFixedInputTable>();
    fTable->AddDef(dtInteger, "Age");
    fTable->AddDef(dtString, "City");
    fTable->AddDef(dtFloat, "Score");
    fTable->AddDef(dtDateTime, "Day");
    fTable->AddDef(dtBoolean, "C");
    fTable->AddDef(dtString, "S");
    fTable->UpdateConfigState(false);
    fFilter = NewOwned<TQZFilterColumnCollection>();
    // The conditions name their columns by text, and the build looks those names up among these
    // definitions; a name outside them raises, as the last test shows.
    fFilter->SetColumnInfos(fTable->GetColumnDefs().get());
  }
  // An error of the build leaves through this call as an exception, which the tests of bad values
  // catch with ErrorOf.
  std::string Where() {
    std::string text;
    fFilter->BuildWhereText(text);
    return text;
  }
  // Clear drops the earlier conditions but not the dialect settings: an escape character set
  // before the call still applies. The new condition stays in the filter afterwards, and one test
  // goes on to edit it. Case sensitivity is on unless asked otherwise, so no UPPER appears, unlike
  // with a plain AddCondition.
  std::string One(std::string_view name, TQZDataType type, TQZFilterRelationType relation,
                  const Variant& value = Variant(), bool caseSensitive = true) {
    fFilter->Clear();
    fFilter->AddCondition(name, type, relation, value)->set_CaseSensitive(caseSensitive);
    return Where();
  }

  // Members are destroyed in reverse order, so the filter goes before the table whose column
  // definitions it was given.
  Owned<testing::TFixedInputTable> fTable;
  Owned<TQZFilterColumnCollection> fFilter;
};

// The operator belongs to the condition it stands before; the first condition's is not written. No
// brackets are added around pairs, so the mixed text is left to SQL's own precedence of AND over
// OR.
TEST_F(FilterSql, ConditionsJoinedByTheirOwnOperators) {
  fFilter->AddCondition("Age", dtInteger, frtGreater, Variant(int64_t{30}));
  fFilter->AddCondition("City", dtString, frtEqual, Variant("Oslo"), ctOr);
  // A new condition ignores case by default: the text column and its value are both wrapped, while
  // the integer compare stays bare.
  EXPECT_EQ(Where(), "(Age > 30) OR (UPPER(City) = UPPER('Oslo'))");
  fFilter->Condition(1)->set_CaseSensitive(true);
  fFilter->Condition(1)->set_ConcatenationType(ctAnd);
  EXPECT_EQ(Where(), "(Age > 30) AND (City = 'Oslo')");
  // The global flag is not consulted here.
  fFilter->set_UseGlobalCaseSensitive(true);
  fFilter->set_CaseSensitive(false);
  EXPECT_EQ(Where(), "(Age > 30) AND (City = 'Oslo')");
  // The name is written as given around both sides, and only where the condition ignores case.
  fFilter->UpperFunctionName = "LOWER";
  fFilter->Condition(1)->set_CaseSensitive(false);
  EXPECT_EQ(Where(), "(Age > 30) AND (LOWER(City) = LOWER('Oslo'))");
}

// One row per condition, each built alone in an otherwise empty filter.
TEST_F(FilterSql, TheSingleConditions) {
  struct Case {
    const char* Name;
    TQZDataType Type;
    TQZFilterRelationType Relation;
    Variant Value;
    bool CaseSensitive;
    const char* Text;
  };
  // Backslashes are doubled once more by C++: the pattern for 50%_off holds a single one before
  // each wildcard. A date value counts days, so a whole number is written as a date alone, a value
  // below one as a time alone, and 45322 + 13.75 / 24 as both, with 13:45:00. Without a dialect's
  // event, true is -1.
  const Case cases[] = {
      {"City", dtString, frtEqual, Variant("O'Brien"), true, "(City = 'O''Brien')"},
      {"City", dtString, frtLike, Variant("50%_off"), true,
       "(City LIKE '%50\\%\\_off%' ESCAPE '\\')"},
      {"S", dtString, frtStartingWith, Variant::Null(), true, "(S LIKE NULL )"},
      // The empty text is found in no text: no row, and every row with a value for a negation.
      {"S", dtString, frtLike, Variant(""), true, "(S LIKE NULL )"},
      {"S", dtString, frtNotEndingWith, Variant(""), false, "(UPPER(S) IS NOT NULL)"},
      {"S", dtString, frtNotEndingWith, Variant("a\\b"), false,
       "(UPPER(S) NOT LIKE UPPER('%a\\\\b') ESCAPE '\\')"},
      {"Age", dtVariant, frtStartingWith, Variant(int64_t{12}), true,
       "(Age LIKE '12%' ESCAPE '\\')"},
      {"C", dtBoolean, frtIsTrue, Variant(), true, "(C = -1)"},
      {"C", dtBoolean, frtIsFalse, Variant(), true, "(C = 0)"},
      {"Age", dtInteger, frtIsNull, Variant(), true, "(Age IS NULL)"},
      {"Age", dtInteger, frtIsNotNull, Variant(), true, "(Age IS NOT NULL)"},
      {"Score", dtFloat, frtLessOrEqual, Variant(2.5), true, "(Score <= 2.5)"},
      {"Score", dtFloat, frtNotEqual, Variant::Null(), true, "(Score <> NULL)"},
      {"Day", dtDateTime, frtEqual, Variant::Date(45322.0), true, "(Day = '2024-01-31')"},
      {"Day", dtDateTime, frtGreater, Variant::Date(45322.0 + 13.75 / 24), true,
       "(Day > '2024-01-31T13:45:00')"},
      {"Day", dtDateTime, frtLess, Variant::Date(0.5), true, "(Day < '12:00:00')"},
  };
  // The expected text doubles as the failure message, which tells the failing row of the table.
  for (const Case& c : cases)
    EXPECT_EQ(One(c.Name, c.Type, c.Relation, c.Value, c.CaseSensitive), c.Text) << c.Text;
}

TEST_F(FilterSql, RangesAndLists) {
  TQZFilterColumnItem* item = fFilter->AddCondition("Age", dtInteger, frtIn);
  item->set_CompareValueList({Variant(int64_t{1}), Variant(int64_t{2}), Variant(int64_t{3})});
  EXPECT_EQ(Where(), "(Age IN (1, 2, 3))");
  fFilter->Clear();
  item = fFilter->AddCondition("City", dtString, frtNotIn);
  // Each value of the list is wrapped on its own, since the function takes one text and not a
  // list.
  item->set_CompareValueList({Variant("a"), Variant("b")});
  EXPECT_EQ(Where(), "(UPPER(City) NOT IN (UPPER('a'), UPPER('b')))");
  // The same item changes its relation and keeps its list; the text uses just the bounds, the
  // operands of the new relation.
  item->set_RelationType(frtBetween);
  item->set_CompareValueLowerBound(Variant("a"));
  item->set_CompareValueUpperBound(Variant("m"));
  EXPECT_EQ(Where(), "(UPPER(City) BETWEEN UPPER('a') AND UPPER('m'))");
  item->set_RelationType(frtNotBetween);
  // Case sensitivity takes the function off the column and both bounds together; wrapping only
  // some of them would compare texts of different case.
  item->set_CaseSensitive(true);
  EXPECT_EQ(Where(), "(City NOT BETWEEN 'a' AND 'm')");
}

TEST_F(FilterSql, FloatsAreWrittenWithAPointWhateverTheLocale) {
  TQZSharedLocaleSettingsRef comma =
      Ref<TQZSharedLocaleSettings>::Adopt(new TQZSharedLocaleSettings);
  // With a comma in the literal, 2,5 would read as two SQL values, so the separator must not reach
  // the SQL text.
  comma->Settings.FormatSettings.DecimalSeparator = ',';
  fFilter->SetLocaleSettingsRef(&comma);
  fFilter->AddCondition("Score", dtFloat, frtGreater, Variant(2.5));
  EXPECT_EQ(Where(), "(Score > 2.5)");
  // The display form follows the locale.
  EXPECT_EQ(fFilter->Condition(0)->GetCompareValueText(), "2,5");
  fFilter->Condition(0)->set_RelationType(frtIn);
  // Each value of the list is shown by its own type, so the Boolean reads as a word although the
  // column holds numbers.
  fFilter->Condition(0)->set_CompareValueList({Variant(2.5), Variant(true)});
  EXPECT_EQ(fFilter->Condition(0)->GetCompareValueText(), "2,5, True");
  // The settings are a local of this test and the filter is a fixture member that outlives it, so
  // the filter lets go of them first.
  fFilter->SetLocaleSettingsRef(nullptr);
}

TEST_F(FilterSql, Parameters) {
  fFilter->AddCondition("Age", dtInteger, frtGreater, Variant(int64_t{30}));
  fFilter->AddCondition("City", dtString, frtEqual, Variant("Oslo"), ctOr);
  // Without an operator of its own the condition is joined by AND. IsTrue has no compare value,
  // yet it yields a parameter: the Boolean true.
  fFilter->AddCondition("C", dtBoolean, frtIsTrue)->set_CaseSensitive(true);
  std::string text;
  TQZFilterParams params;
  fFilter->BuildParamWhereText(text, params);
  // Placeholders are numbered from 0 in the order of the conditions. The case function stays in
  // the text around the placeholder, and the parameter carries the value unchanged, Oslo and not
  // OSLO.
  EXPECT_EQ(text, "(Age > :P0) OR (UPPER(City) = UPPER(:P1)) AND (C = :P2)");
  ASSERT_EQ(params.Count(), 3);
  EXPECT_EQ(VarToStr(params.FindParam("P0")->Value), "30");
  EXPECT_EQ(params.FindParam("P0")->DataType, dtInteger);
  EXPECT_EQ(VarToStr(params.FindParam("P1")->Value), "Oslo");
  EXPECT_TRUE(params.FindParam("P2")->Value.RawBoolean());
  EXPECT_EQ(params.FindParam("P2")->DataType, dtBoolean);
  EXPECT_EQ(params.FindParam("P3"), nullptr);
  // An unknown name is answered with null, but a second parameter of the same name raises.
  EXPECT_EQ(ErrorOf([&] { params.Add("P1", Variant(), dtNone); }),
            "Parameter \"P1\" already exists");
}

TEST_F(FilterSql, PeriodsCompareWithTheNextUnitsStart) {
  // One month back from 15 March 2024 means the calendar month holding that date, from its first
  // day, and not the thirty-one days before it.
  TQZFilterColumnItem* item = fFilter->AddCondition("Day", dtDateTime, frtLastPeriod);
  item->set_CompareValuePeriodType(dptMonth);
  item->set_CompareValuePeriodDateSourceType(dstCustom);
  TDateTime base = 0;
  TryEncodeDateTime(2024, 3, 15, 10, 0, 0, 0, base);
  item->set_CompareValuePeriodBaseDate(base);
  // The period ends at 23:59:59 of 31 March; the comparison takes 1 April exclusively, so the
  // last second of the month is in it.
  EXPECT_EQ(Where(), "(Day >= '2024-03-01' AND Day < '2024-04-01')");
  // The negations are one-sided: not in the last period means before its start, so rows of April
  // do not pass either.
  item->set_RelationType(frtNotLastPeriod);
  EXPECT_EQ(Where(), "(Day < '2024-03-01')");
  // Seen from the other side, not in the first period means from the end on; the exclusive end of
  // the range, 1 April, is therefore included here.
  item->set_RelationType(frtNotFirstPeriod);
  EXPECT_EQ(Where(), "(Day >= '2024-04-01')");
  item->set_RelationType(frtFirstPeriod);
  // A count of 0 stands for the running unit up to the base date itself: from 1 March to 10:00 on
  // the 15th. That end is a real moment and belongs to the period, hence BETWEEN here and a strict
  // compare in the negation below.
  item->set_CompareValuePeriodCount(0);
  EXPECT_EQ(Where(), "(Day BETWEEN '2024-03-01' AND '2024-03-15T10:00:00')");
  item->set_RelationType(frtNotFirstPeriod);
  EXPECT_EQ(Where(), "(Day > '2024-03-15T10:00:00')");
  // The current date is taken when the text is built.
  item->set_CompareValuePeriodDateSourceType(dstCurrent);
  item->set_RelationType(frtLastPeriod);
  item->set_CompareValuePeriodCount(1);
  const std::string text = Where();
  EXPECT_NE(item->CurrentDate(), 0);
  // The date differs from run to run, so only the beginning of the text is compared; rfind with
  // position 0 matches nowhere else.
  EXPECT_EQ(text.rfind("(Day >= '", 0), 0u) << text;
}

// A dialect's own LIKE escape character goes to the pattern escaper (itself doubled, each
// wildcard escaped) and into the ESCAPE clause; a dialect whose NOT IN passes a null keeps the
// nulls out, one without NOT BETWEEN negates the range; a NaN date has no literal.
TEST_F(FilterSql, TheDialectsEscapeNullsAndNaN) {
  fFilter->LikeEscapeCharacter = '!';
  // With ! as the escape, 50%_!\off becomes 50!%!_!!\off: three characters gain a ! and the
  // backslash, now an ordinary character, stays single.
  EXPECT_EQ(One("City", dtString, frtLike, Variant("50%_!\\off")),
            "(City LIKE '%50!%!_!!\\off%' ESCAPE '!')");
  // The handler receives the bare text, and the filter adds its own % afterwards, unescaped: x
  // turns into !x and then into %!x.
  fFilter->OnEscapeLikePattern = [](TQZFilterColumnCollection*, std::string_view s, char e,
                                    std::string& out) { out = std::string(1, e) + std::string(s); };
  EXPECT_EQ(One("City", dtString, frtEndingWith, Variant("x")), "(City LIKE '%!x' ESCAPE '!')");
  fFilter->Clear();
  TQZFilterColumnItem* item = fFilter->AddCondition("Age", dtInteger, frtNotIn);
  item->set_CompareValueList({Variant(int64_t{1}), Variant(int64_t{2})});
  fFilter->SQLNotInPassesNull = true;
  EXPECT_EQ(Where(), "(Age IS NOT NULL AND Age NOT IN (1, 2))");
  // The null check goes with the negated list alone; IN never selects a null row.
  item->set_RelationType(frtIn);
  EXPECT_EQ(Where(), "(Age IN (1, 2))");
  item->set_RelationType(frtNotBetween);
  item->set_CompareValueLowerBound(Variant(int64_t{1}));
  item->set_CompareValueUpperBound(Variant(int64_t{5}));
  // Likewise the flag rewrites only the negated range, as the plain BETWEEN below shows.
  fFilter->SQLNotBetweenAsNot = true;
  EXPECT_EQ(Where(), "(NOT (Age BETWEEN 1 AND 5))");
  item->set_RelationType(frtBetween);
  EXPECT_EQ(Where(), "(Age BETWEEN 1 AND 5)");
  // The second value is finite but lies beyond the dates that can be written, and is refused just
  // like the NaN.
  for (double v : {std::nan(""), 1e10}) {
    const std::string e = ErrorOf([&] { One("Day", dtDateTime, frtEqual, Variant::Date(v)); });
    // The message prints the value between these two parts, and its spelling is left out of the
    // check.
    EXPECT_EQ(e.rfind("The date-time value ", 0), 0u) << e;
    EXPECT_NE(e.find(" cannot be written as an SQL literal"), std::string::npos) << e;
  }
  for (double v : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    const std::string e = ErrorOf([&] { One("Score", dtFloat, frtEqual, Variant(v)); });
    EXPECT_EQ(e.rfind("The number ", 0), 0u) << e;
    EXPECT_NE(e.find(" cannot be written as an SQL literal"), std::string::npos) << e;
  }
  // This call is for the condition it leaves in the filter. The NaN is set only afterwards,
  // because One also builds the literal text and would raise.
  One("Day", dtDateTime, frtEqual);
  // As a parameter the value goes as it is.
  fFilter->Condition(0)->set_CompareValue(Variant::Date(std::nan("")));
  std::string text;
  TQZFilterParams params;
  fFilter->BuildParamWhereText(text, params);
  EXPECT_EQ(text, "(Day = :P0)");
  EXPECT_TRUE(std::isnan(params.FindParam("P0")->Value.RawDouble()));
}

// Where the dialect's NaN sorts above every number, the "greater" compares of numbers keep it
// out, with literals and with parameters; the other compares, and other types, are as they are.
TEST_F(FilterSql, GreaterComparesOfNumbersKeepTheDialectsNaNOut) {
  // The %s takes the column as it is written in the condition, quoted name included, as the second
  // half of the test shows.
  fFilter->SQLNotNaNForm = "%s IS NOT NAN";
  EXPECT_EQ(One("Score", dtFloat, frtGreater, Variant(2.5)), "(Score > 2.5 AND Score IS NOT NAN)");
  // The condition's type decides and not the value's: an integer 3 against a float column gets the
  // check, while the integer column below does not.
  EXPECT_EQ(One("Score", dtFloat, frtGreaterOrEqual, Variant(int64_t{3})),
            "(Score >= 3 AND Score IS NOT NAN)");
  EXPECT_EQ(One("Score", dtFloat, frtLess, Variant(2.5)), "(Score < 2.5)");
  EXPECT_EQ(One("Score", dtFloat, frtNotEqual, Variant(2.5)), "(Score <> 2.5)");
  EXPECT_EQ(One("Age", dtInteger, frtGreater, Variant(int64_t{3})), "(Age > 3)");
  EXPECT_EQ(One("Day", dtDateTime, frtGreaterOrEqual, Variant::Date(45322)),
            "(Day >= '2024-01-31')");
  fFilter->OnQuoteName = [](TQZFilterColumnCollection*, std::string& name) {
    name = "t.\"" + name + "\"";
  };
  fFilter->Clear();
  fFilter->AddCondition("Score", dtFloat, frtGreaterOrEqual, Variant(2.5));
  fFilter->AddCondition("Score", dtFloat, frtGreater, Variant(0.5), ctOr);
  std::string text;
  TQZFilterParams params;
  fFilter->BuildParamWhereText(text, params);
  EXPECT_EQ(
      text,
      "(t.\"Score\" >= :P0 AND t.\"Score\" IS NOT NAN) OR (t.\"Score\" > :P1 AND t.\"Score\" IS "
      "NOT NAN)");
  // The added check names the column once more but takes no parameter, so two conditions still
  // make two.
  EXPECT_EQ(params.Count(), 2);
  // A NaN to compare with selects rows there (all for "<"): no parameter either.
  fFilter->Condition(1)->set_RelationType(frtLess);
  fFilter->Condition(1)->set_CompareValue(Variant(std::nan("")));
  TQZFilterParams more;
  const std::string e = ErrorOf([&] { fFilter->BuildParamWhereText(text, more); });
  EXPECT_EQ(e.rfind("The number ", 0), 0u) << e;
  // Without a NaN form the same condition is built, and the NaN travels as the value of P1.
  fFilter->SQLNotNaNForm.clear();
  TQZFilterParams plain;
  fFilter->BuildParamWhereText(text, plain);
  EXPECT_TRUE(std::isnan(plain.FindParam("P1")->Value.RawDouble()));
}

TEST_F(FilterSql, TheDialectsEvents) {
  // Each handler leaves a mark of its own in the text, so the expected string shows which values
  // went through which event.
  fFilter->OnQuoteName = [](TQZFilterColumnCollection*, std::string& name) {
    name = "t.\"" + name + "\"";
  };
  fFilter->OnQuoteString = [](TQZFilterColumnCollection*, std::string_view s, std::string& out) {
    out = "E'" + std::string(s) + "'";
  };
  // A date-time is told the column of its condition.
  fFilter->OnDateTimeToSQL = [](TQZFilterColumnCollection*, std::string_view column, TDateTime v,
                                bool, std::string& out) {
    // The handler gets the plain column name, Day, although the condition itself is written with
    // the quoted one.
    out = Format("%s@%g", {std::string(column), v});
  };
  fFilter->OnEscapeLikePattern = [](TQZFilterColumnCollection*, std::string_view s, char e,
                                    std::string& out) { out = std::string(s) + e; };
  // Only the clause is dropped: the pattern is still escaped, and the space before the missing
  // clause stays in the text.
  fFilter->OnLikeEscapeSupported = [](TQZFilterColumnCollection*, bool& supported) {
    supported = false;
  };
  fFilter->OnBooleanToSQL = [](TQZFilterColumnCollection*, bool v, std::string& out) {
    out = v ? "TRUE" : "FALSE";
  };
  fFilter->AddCondition("City", dtString, frtLike, Variant("x"))->set_CaseSensitive(true);
  fFilter->AddCondition("Day", dtDateTime, frtEqual, Variant::Date(45322.5));
  fFilter->AddCondition("C", dtBoolean, frtIsFalse);
  fFilter->AddCondition("Day", dtDateTime, frtLess, Variant::Date(45323));
  EXPECT_EQ(Where(),
            "(t.\"City\" LIKE E'%x\\%' ) AND (t.\"Day\" = Day@45322.5) AND (t.\"C\" = FALSE) "
            "AND (t.\"Day\" < Day@45323)");
}

// No conditions give an empty text rather than an empty bracket, so a caller has to leave out the
// WHERE keyword itself.
TEST_F(FilterSql, NoConditionsGiveAnEmptyTextAndChecksRaise) {
  EXPECT_EQ(Where(), "");
  // Adding a condition on an unknown column succeeds; the error comes when the text is built.
  fFilter->AddCondition("Nowhere", dtInteger, frtIsNull);
  EXPECT_EQ(ErrorOf([&] { Where(); }), "Field is specified incorrectly");
}

}  // namespace
}  // namespace qz
