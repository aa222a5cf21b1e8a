// The conditions as settings: defaults, setters, the condition check, the value texts, copies
// and the stored form.
#include "nodes/transform/filter/filter_columns.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/testing/golden_file.h"
#include "config/testing/scheme_dump.h"
#include "core/log/log.h"
#include "core/testing/error_of.h"
#include "core/testing/file_text.h"
#include "core/testing/scoped_logger.h"
#include "core/testing/source_dir.h"
#include "core/text/date_periods.h"
#include "core/text/locale_format.h"
#include "data/table/testing/test_tables.h"
#include "model/workflow/testing/workflow_fixtures.h"
#include "nodes/transform/replace/replace_types.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::kNoError;

// The captions of the conditions' enumerations and of the replacement methods, each value's as
// the user reads it, under their registry names.
TEST(FilterCaptions, EveryValueHasItsCaption) {
  // A caption's place in Captions is the ordinal of the value it belongs to, so the lists must
  // follow the declaration order of the enumerations. "null", for example, sits at index 6 and is
  // compared with the caption of relation 6. A value inserted in the middle of an enumeration
  // shifts every caption after it.
  struct TCase {
    const TQZEnumTypeInfo* Type;
    const char* TypeCaption;
    std::vector<std::string> Captions;  // by ordinal
  };
  const TCase cases[] = {
      {EnumInfoOf<TQZFilterRelationType>(),
       "Relation Type",
       {"<",
        "<=",
        ">",
        ">=",
        "=",
        "<>",
        "null",
        "not null",
        "within the range",
        "out of the range",
        "listed",
        "not listed",
        "contains",
        "does not contain",
        "starting with",
        "not starting with",
        "ending with",
        "not ending with",
        "first",
        "not first",
        "last",
        "not last",
        "true",
        "false"}},
      {EnumInfoOf<TQZConcatenationType>(), "Logical Operation Type", {"AND", "OR"}},
      {EnumInfoOf<TQZRowNumberer>(), "Row Numberer", {"-", "Row number"}},
      {EnumInfoOf<TQZDatePeriodType>(),
       "Time Span Units",
       {"Day", "Week", "Month", "Quarter", "Year"}},
      {EnumInfoOf<TQZDateSourceType>(),
       "Date Source",
       {"Current date", "From data set", "Absolute date"}},
      {EnumInfoOf<TQZReplaceMode>(),
       "Replacement Method",
       {"Leave unchanged", "Manual input", "Substitution table"}},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.TypeCaption);
    EXPECT_EQ(GetEnumTypeCaption(k.Type), k.TypeCaption);
    // The sizes are compared first because the loop below runs over the expected captions. Without
    // this, a value added to the enumeration but not to the table would go unnoticed, and a
    // surplus caption would ask for an ordinal that has no identifier.
    ASSERT_EQ(k.Type->Identifiers.size(), k.Captions.size());
    for (size_t i = 0; i < k.Captions.size(); ++i)
      EXPECT_EQ(GetEnumValueCaption(k.Type, static_cast<int64_t>(i)), k.Captions[i]) << i;
  }
}

// Gives every test a new table with an integer, a string, a float and a date-time column, and an
// empty filter that checks its conditions against those columns. The helpers run the check, save
// the filter and load a saved text into a second filter, so a test can compare settings, messages
// and stored bytes.
class FilterColumns : public ::testing::Test {
 protected:
  void SetUp() override {
    fTable = NewOwned<testing::TFixedInputTable>();
    fTable->AddDef(dtInteger, "Age");
    fTable->AddDef(dtString, "City");
    fTable->AddDef(dtFloat, "Score");
    fTable->AddDef(dtDateTime, "Day");
    fTable->UpdateConfigState(false);
    fFilter = NewOwned<TQZFilterColumnCollection>();
    // Verify and Shrink look the condition's column up in these infos. The other collections made
    // in the tests get none, so conditions are added to them, copied and loaded without a column
    // to check against.
    fFilter->SetColumnInfos(fTable->GetColumnDefs().get());
  }
  // The messages that Verify queues (inside a block of its own).
  std::vector<std::string> Problems() {
    // The messages come back in the order queued and with repeats kept, so callers compare the
    // whole list, not just whether a message occurs. ErrorOf around Verify shows the other path,
    // where a problem is raised.
    return testing::QueuedMessages([&] { fFilter->Verify(); });
  }
  // The last argument selects the binary form; false gives the XML text that the tests search and
  // compare.
  std::string Stored() {
    return testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fFilter.get()), false);
  }
  // Row-number support is set before loading because it is no part of the stored text: a
  // row-number condition goes through the same refusal as set_RowNumberer and fails the load when
  // the flag is off.
  Owned<TQZFilterColumnCollection> Reloaded(const std::string& xml, bool rowNumbers = false) {
    Owned<TQZFilterColumnCollection> copy = NewOwned<TQZFilterColumnCollection>();
    copy->SetRowNumberSupport(rowNumbers);
    testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy.get()),
                             TQZFilterColumnCollection::PublishedSchemeType().get(), xml, false);
    return copy;
  }

  // Members are destroyed in reverse order of declaration, so the filter, which holds the table's
  // column infos, goes before the table.
  Owned<testing::TFixedInputTable> fTable;
  Owned<TQZFilterColumnCollection> fFilter;
};

TEST_F(FilterColumns, NewAndDefaultConditions) {
  // The bare condition compares with "=" but has neither data type nor value. Its compare value is
  // Empty (unassigned), unlike the Null that AddDefault leaves below, and the stored form tells
  // the two apart.
  TQZFilterColumnItem* item = fFilter->AddCondition();
  EXPECT_EQ(item->get_RelationType(), frtEqual);
  EXPECT_EQ(item->get_CompareValuePeriodCount(), 1);
  EXPECT_EQ(item->get_DataType(), dtNone);
  EXPECT_EQ(item->get_ConcatenationType(), ctAnd);
  EXPECT_EQ(item->get_CompareValuePeriodDateSourceType(), dstCurrent);
  EXPECT_TRUE(item->get_CompareValue().IsEmpty());
  EXPECT_TRUE(item->get_CompareValueList().empty());

  // AddDefault yields a condition that needs no value, "null", but already carries a Null compare
  // value. That value becomes visible in the stored form once the relation is changed to one that
  // compares with a value.
  Ref<IQZFilterColumnItem> def = fFilter->AddDefault();
  EXPECT_EQ(def->get_RelationType(), frtIsNull);
  EXPECT_EQ(def->get_DataType(), dtNone);
  EXPECT_EQ(def->get_RowNumberer(), rnNone);
  EXPECT_TRUE(def->get_CompareValue().IsNull());
  EXPECT_EQ(fFilter->get_Count(), 2);
}

TEST_F(FilterColumns, RowNumbersAndPeriodsFromTheDataNeedTheCollectionsSupport) {
  TQZFilterColumnItem* item = fFilter->AddCondition();
  // The refusal must come before anything is stored: afterwards both the numberer and the data
  // type, which the setter would also change, still hold their old values.
  EXPECT_EQ(ErrorOf([&] { item->set_RowNumberer(rnRowNumber); }), "Row numerators not supported");
  EXPECT_EQ(item->get_RowNumberer(), rnNone);
  EXPECT_EQ(item->get_DataType(), dtNone);
  EXPECT_EQ(ErrorOf([&] { item->set_CompareValuePeriodDateSourceType(dstData); }),
            "Use date from data set is not supported to define time span");

  fFilter->SetRowNumberSupport(true);
  fFilter->SetDatePeriodFromDataSupport(true);
  // Choosing the row number also sets the data type to Integer. The stored form relies on this,
  // since it leaves the data type of a row-number condition out.
  item->set_RowNumberer(rnRowNumber);
  EXPECT_EQ(item->get_DataType(), dtInteger);
  EXPECT_EQ(item->GetDisplayName(), "Row number");
  item->set_CompareValuePeriodDateSourceType(dstData);
  EXPECT_EQ(item->get_CompareValuePeriodDateSourceType(), dstData);
}

TEST_F(FilterColumns, SettersReportChangesOnlyForNewValues) {
  int updates = 0;
  fFilter->OnUpdate = [&](TQZCustomCollection*, TQZCustomCollectionItem*) { ++updates; };
  TQZFilterColumnItem* item = fFilter->AddCondition();
  // Adding a condition may report updates of its own, so the setters are counted from here.
  const int afterAdd = updates;
  item->set_CompareValue(Variant(int64_t{5}));
  item->set_CompareValue(Variant(int64_t{5}));
  // The second call passes a newly built vector with equal contents, so the setter has to compare
  // the values element by element to see that nothing changed.
  item->set_CompareValueList({Variant("a"), Variant("b")});
  item->set_CompareValueList({Variant("a"), Variant("b")});
  item->set_CompareValuePeriodBaseDate(45000.5);
  item->set_CompareValuePeriodBaseDate(45000.5);
  fFilter->set_Filtered(true);
  fFilter->set_Filtered(true);
  // Four pairs of calls give four updates: the value, the list, the base date and the collection's
  // Filtered flag, which reports through the same OnUpdate. The second call of each pair adds
  // nothing.
  EXPECT_EQ(updates - afterAdd, 4);
  // Another type of the same number is a change.
  item->set_CompareValue(Variant(5.0));
  // Integer 5 and float 5.0 are equal as numbers, but the stored form writes the value's type, so
  // a comparison by number alone would lose the change.
  EXPECT_EQ(updates - afterAdd, 5);
}

TEST_F(FilterColumns, TheCheckReportsEachFaultOfEachCondition) {
  // Each case configures one new condition and lists the exact messages expected, in order. An
  // empty list means that the condition passes the check.
  struct Case {
    const char* Name;
    std::function<void(TQZFilterColumnItem*)> Set;
    std::vector<std::string> Problems;
  };
  const Case cases[] = {
      {"= abc on an integer column",
       [](TQZFilterColumnItem* i) {
         // The relation stays at its default, "=". Equality accepts a value of another type, so
         // text against an integer column is no problem here, while the same text under "<" in the
         // next case is.
         i->set_Name("Age");
         i->set_DataType(dtInteger);
         i->set_CompareValue(Variant("abc"));
       },
       {}},
      {"< abc on an integer column",
       [](TQZFilterColumnItem* i) {
         i->set_Name("Age");
         i->set_DataType(dtInteger);
         i->set_RelationType(frtLess);
         i->set_CompareValue(Variant("abc"));
       },
       {"The entered value does not match the filtered column type"}},
      {"an integer for a float condition",
       [](TQZFilterColumnItem* i) {
         i->set_Name("Score");
         i->set_DataType(dtFloat);
         i->set_RelationType(frtGreater);
         // Integers fit a float condition, but the next case shows that the reverse does not hold:
         // 2.5 is refused for an integer condition.
         i->set_CompareValue(Variant(int64_t{3}));
       },
       {}},
      {"a float for an integer condition",
       [](TQZFilterColumnItem* i) {
         i->set_Name("Age");
         i->set_DataType(dtInteger);
         i->set_RelationType(frtGreater);
         i->set_CompareValue(Variant(2.5));
       },
       {"The entered value does not match the filtered column type"}},
      {"a float condition on an integer column",
       [](TQZFilterColumnItem* i) {
         // The column check runs in the same direction as the value check: a float condition may
         // read an integer column, while the integer condition on the float column in the next
         // case is reported. That case uses the null test, which compares with no value, so the
         // column message stands alone.
         i->set_Name("Age");
         i->set_DataType(dtFloat);
         i->set_RelationType(frtGreater);
         i->set_CompareValue(Variant(2.5));
       },
       {}},
      {"an integer condition on a float column",
       [](TQZFilterColumnItem* i) {
         i->set_Name("Score");
         i->set_DataType(dtInteger);
         i->set_RelationType(frtIsNull);
       },
       {"Field is specified incorrectly"}},
      {"no column, no type",
       [](TQZFilterColumnItem* i) { i->set_RelationType(frtIsNull); },
       {"Field is specified incorrectly", "No data type specified",
        "Relation type does not match the filtered column type"}},
      {"contains on a float column",
       [](TQZFilterColumnItem* i) {
         // One mistake can break two rules. "contains" does not apply to floats, and the text "1"
         // does not suit the float type either; the first message does not stop the second check.
         i->set_Name("Score");
         i->set_DataType(dtFloat);
         i->set_RelationType(frtLike);
         i->set_CompareValue(Variant("1"));
       },
       {"Relation type does not match the filtered column type",
        "The entered value does not match the filtered column type"}},
      {"bounds of another type",
       [](TQZFilterColumnItem* i) {
         i->set_Name("Age");
         i->set_DataType(dtInteger);
         i->set_RelationType(frtBetween);
         // Both bounds are wrong in different ways, text and a Boolean, to show that they are
         // checked separately and that each has its own message.
         i->set_CompareValueLowerBound(Variant("x"));
         i->set_CompareValueUpperBound(Variant(true));
       },
       {"The entered lower bound value does not match the filtered column type",
        "The entered upper bound value does not match the filtered column type"}},
      {"an empty list",
       [](TQZFilterColumnItem* i) {
         i->set_Name("City");
         i->set_DataType(dtString);
         i->set_RelationType(frtIn);
       },
       {"No list of values specified"}},
      {"two list values of another type",
       [](TQZFilterColumnItem* i) {
         i->set_Name("City");
         i->set_DataType(dtString);
         i->set_RelationType(frtNotIn);
         // The list is checked value by value: 1 and 2.0 do not suit a string condition and "Oslo"
         // does, which gives two identical messages. Repeated messages are not merged.
         i->set_CompareValueList({Variant(int64_t{1}), Variant("Oslo"), Variant(2.0)});
       },
       {"List values do not match the filtered column type",
        "List values do not match the filtered column type"}},
      {"a variant list is not examined",
       [](TQZFilterColumnItem* i) {
         // A variant condition fits the string column, and its list may mix types, here an integer
         // and a Boolean.
         i->set_Name("City");
         i->set_DataType(dtVariant);
         i->set_RelationType(frtIn);
         i->set_CompareValueList({Variant(int64_t{1}), Variant(true)});
       },
       {}},
      {"a period on a date column",
       [](TQZFilterColumnItem* i) {
         // Type, count and source of the period keep their defaults, one day from the current
         // date, which already make a complete period condition.
         i->set_Name("Day");
         i->set_DataType(dtDateTime);
         i->set_RelationType(frtLastPeriod);
       },
       {}},
      {"a period on a string column",
       [](TQZFilterColumnItem* i) {
         i->set_Name("City");
         i->set_DataType(dtString);
         i->set_RelationType(frtLastPeriod);
       },
       {"Relation type does not match the filtered column type"}},
  };
  for (const Case& c : cases) {
    // Clearing first keeps the condition of the last case from adding its messages to this one.
    fFilter->Clear();
    c.Set(fFilter->AddCondition());
    EXPECT_EQ(Problems(), c.Problems) << c.Name;
  }
  // Outside a block the first problem is raised.
  fFilter->Clear();
  // This condition has no column, no data type and so no matching relation. Inside a block the
  // check queues three messages for it, as the case "no column, no type" shows; raising ends at
  // the first of them.
  fFilter->AddCondition()->set_RelationType(frtIsNull);
  EXPECT_EQ(ErrorOf([&] { fFilter->Verify(); }), "Field is specified incorrectly");
}

TEST_F(FilterColumns, NoConditionsIsAWarningThatIsLoggedNotRaised) {
  Ref<TQZMemoryLogger> log = Make<TQZMemoryLogger>();
  ScopedLogger scope(log.get());
  EXPECT_EQ(ErrorOf([&] { fFilter->Verify(); }), kNoError);
  // Exactly one record shows that the warning went to the log once, though Verify returned
  // normally. Inside the block of Problems the same warning turns up among the queued messages
  // instead.
  ASSERT_EQ(log->RecordCount(), 1u);
  EXPECT_NE(log->Records()[0].Message.find("No filtering criteria"), std::string::npos);
  EXPECT_EQ(Problems(), std::vector<std::string>{"No filtering criteria"});
}

TEST_F(FilterColumns, TextsOfTheValues) {
  TQZFilterColumnItem* item = fFilter->AddCondition("City", dtString, frtIn);
  // Thirty one-letter values take 30 * 5 - 2 = 148 units with quotes, commas and spaces, well
  // above the limit of 50. Nine full entries of five units make 45, and the tenth with its comma
  // makes 49, so the cut falls just before the space after 'j',.
  std::vector<Variant> thirty;
  for (int i = 0; i < 30; ++i)
    thirty.push_back(Variant(std::string(1, static_cast<char>('a' + i % 26))));
  item->set_CompareValueList(thirty);
  const std::string text = item->GetCompareValueText();
  // 49 UTF-16 units and the ellipsis.
  EXPECT_EQ(text,
            std::string("'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j',") + "\xE2\x80\xA6");
  // Each value is written by its own type, not by the condition's: text is quoted with an inner
  // quote doubled, the number stands bare and the Boolean becomes a word.
  item->set_CompareValueList({Variant("O'Brien"), Variant(int64_t{3}), Variant(true)});
  EXPECT_EQ(item->GetCompareValueText(), "'O''Brien', 3, True");
  // Fifty units stay whole.
  item->set_CompareValueList({Variant(std::string(48, 'x'))});
  // 48 letters and two quotes make 50. The text is plain ASCII, so its size in bytes equals its
  // UTF-16 units.
  EXPECT_EQ(item->GetCompareValueText().size(), 50u);
  // A surrogate pair at the cut is not split: 48 units and the ellipsis.
  item->set_CompareValueList({Variant(std::string(47, 'x') + "\xF0\x9F\x98\x80" + "yy")});
  // The whole text has 53 units: a quote, 47 letters, a surrogate pair, two letters and a quote.
  // The pair takes units 49 and 50, so a cut after 49 would leave half a character; the cut steps
  // back to 48.
  EXPECT_EQ(item->GetCompareValueText(), "'" + std::string(47, 'x') + "\xE2\x80\xA6");

  // The relation alone decides which slot the text is taken from. The list set above stays in the
  // condition but no longer shows, and the numeric bounds on a string condition are written as
  // they are, since types are a matter for Verify.
  item->set_RelationType(frtBetween);
  item->set_CompareValueLowerBound(Variant(int64_t{1}));
  item->set_CompareValueUpperBound(Variant(2.5));
  EXPECT_EQ(item->GetCompareValueText(), "1 and 2.5");
  item->set_RelationType(frtIsNotNull);
  EXPECT_EQ(item->GetCompareValueText(), "");
  item->set_RelationType(frtLastPeriod);
  item->set_CompareValuePeriodType(dptMonth);
  item->set_CompareValuePeriodCount(3);
  EXPECT_EQ(item->GetCompareValueText(), "last 3 months from current date");
  item->set_RelationType(frtEqual);
  item->set_CompareValue(Variant("Oslo"));
  EXPECT_EQ(item->GetCompareValueText(), "Oslo");
}

// The value texts of the table the web client's conditions step shares (its own copy of the
// texts, whose cases are these): each case's condition under the invariant locale settings.
TEST_F(FilterColumns, TheValueTextsOfTheSharedTable) {
  const std::string table = ReadFileText(testing::SourceDir() /
                                         "nodes/transform/filter/testdata/compare_value_texts.tsv");
  // An empty table would leave the loop below without a case to run.
  ASSERT_FALSE(table.empty());
  // Empty pieces are kept, so two separators in a row give an empty field and the columns hold
  // their positions. A line break at the end of the file gives one empty last line, which the loop
  // skips.
  auto split = [](std::string_view text, char by) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at; (at = text.find(by, from)) != std::string_view::npos; from = at + 1)
      out.emplace_back(text.substr(from, at - from));
    out.emplace_back(text.substr(from));
    return out;
  };
  // Decodes one field: empty is an unassigned value, "null" is Null, otherwise the first character
  // names the type and the value starts at the third. A two-character field starting with 's' is
  // therefore an empty string, which differs from an empty field.
  auto value = [](const std::string& field) {
    if (field.empty()) return Variant();
    // This test has to precede the switch: "null" would otherwise reach the default branch through
    // its 'n' and come out as the Boolean false.
    if (field == "null") return Variant::Null();
    const std::string rest = field.substr(2);
    switch (field[0]) {
      case 's':
        return Variant(rest);
      case 'i':
        return Variant(static_cast<int64_t>(std::stoll(rest)));
      case 'f':
        return Variant(std::stod(rest));
      case 'd':
        return Variant::Date(std::stod(rest));
      default:
        return Variant(rest == "1");
    }
  };
  // The collection keeps just the address of this reference, so it has to stay in scope while
  // texts are made.
  const TQZSharedLocaleSettingsRef invariant = SharedInvariantLocaleSettings();
  fFilter->SetLocaleSettingsRef(&invariant);
  // Without this flag the setter of the date source would refuse a row that counts its period from
  // the data.
  fFilter->SetDatePeriodFromDataSupport(true);
  int cases = 0;
  for (const std::string& line : split(table, '\n')) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> f = split(line, '\t');
    // Column 0 is the relation, 1 the data type, 2 to 4 the value and the bounds, 5 the list, 6 to
    // 9 the period's type, count, source and base date, and 10 the expected text. The count is
    // asserted before the fields are read by index.
    ASSERT_EQ(f.size(), 11u) << line;
    SCOPED_TRACE(line);
    fFilter->Clear();
    TQZFilterColumnItem* item = fFilter->AddCondition();
    item->set_DataType(static_cast<TQZDataType>(std::stoi(f[1])));
    item->set_RelationType(static_cast<TQZFilterRelationType>(std::stoi(f[0])));
    item->set_CompareValue(value(f[2]));
    item->set_CompareValueLowerBound(value(f[3]));
    item->set_CompareValueUpperBound(value(f[4]));
    std::vector<Variant> list;
    // Splitting an empty field would give one empty piece, and so a list with one unassigned value
    // in place of an empty list. The list values are separated by '|', so a text in the list
    // cannot contain that character.
    if (!f[5].empty())
      for (const std::string& v : split(f[5], '|')) list.push_back(value(v));
    item->set_CompareValueList(list);
    item->set_CompareValuePeriodType(static_cast<TQZDatePeriodType>(std::stoi(f[6])));
    item->set_CompareValuePeriodCount(std::stoi(f[7]));
    item->set_CompareValuePeriodDateSourceType(static_cast<TQZDateSourceType>(std::stoi(f[8])));
    // std::stod throws on an empty string, hence the explicit 0 for a row without a base date.
    item->set_CompareValuePeriodBaseDate(f[9].empty() ? 0 : std::stod(f[9]));
    EXPECT_EQ(item->GetCompareValueText(), f[10]);
    ++cases;
  }
  // Guards against a table that shrinks to comments and a few rows, which would still pass every
  // comparison above.
  EXPECT_GT(cases, 40);
}

TEST_F(FilterColumns, CopiesKeepTheTargetsCaseSensitivity) {
  TQZFilterColumnItem* from = fFilter->AddCondition("City", dtString, frtLike, Variant("os"));
  // Set to true in the source while the targets keep their default false, so a copied flag would
  // show in both checks below.
  from->set_CaseSensitive(true);
  from->set_CompareValueList({Variant("a")});
  Owned<TQZFilterColumnCollection> other = NewOwned<TQZFilterColumnCollection>();
  TQZFilterColumnItem* to = other->AddCondition();
  to->Assign(from);
  EXPECT_EQ(to->Name(), "City");
  EXPECT_EQ(to->get_RelationType(), frtLike);
  EXPECT_EQ(VarToStr(to->get_CompareValue()), "os");
  EXPECT_EQ(to->get_CompareValueList().size(), 1u);
  EXPECT_FALSE(to->get_CaseSensitive());
  Owned<TQZFilterColumnCollection> another = NewOwned<TQZFilterColumnCollection>();
  TQZFilterColumnItem* third = another->AddCondition();
  // Assign takes the object and AssignFrom an interface; both have to leave the case sensitivity
  // of the target alone.
  third->AssignFrom(static_cast<IQZFilterColumnItem*>(from));
  EXPECT_EQ(third->get_DataType(), dtString);
  EXPECT_FALSE(third->get_CaseSensitive());
}

TEST_F(FilterColumns, ShrinkDropsConditionsOnMissingOrRetypedColumns) {
  fFilter->SetRowNumberSupport(true);
  fFilter->AddCondition("Age", dtInteger, frtIsNull);
  fFilter->AddCondition("Gone", dtInteger, frtIsNull);
  fFilter->AddCondition("Age", dtString, frtIsNull);
  fFilter->AddCondition()->set_RowNumberer(rnRowNumber);
  fFilter->AddCondition("Score", dtVariant, frtIsNull);
  // "Gone" has no column, and the second "Age" treats an integer column as text, so both go. The
  // variant condition on "Score" stays because a variant fits the float column, and the row-number
  // condition has no column to look up.
  fFilter->Shrink();
  ASSERT_EQ(fFilter->Count(), 3);
  EXPECT_EQ(fFilter->Condition(0)->Name(), "Age");
  EXPECT_TRUE(fFilter->Condition(1)->IsRowNumber());
  EXPECT_EQ(fFilter->Condition(2)->Name(), "Score");
  // The argument replaces the filter's own column infos, which are still set. With nil no column
  // can be found, so the conditions on "Age" and "Score" are removed too.
  fFilter->Shrink(nullptr);
  ASSERT_EQ(fFilter->Count(), 1);
  EXPECT_TRUE(fFilter->Condition(0)->IsRowNumber());
}

TEST_F(FilterColumns, StoredFormWritesTheSlotsOfTheRelationOnly) {
  // Without conditions none of the three flags is written.
  fFilter->set_Filtered(true);
  // The flag is set, but an empty filter writes no trace of it, so it does not survive a save and
  // load until there is a condition.
  std::string xml = Stored();
  EXPECT_EQ(xml.find("Filtered"), std::string::npos) << xml;

  // The text "unused" and the 1.5 given to the range below are markers: they sit in slots that
  // their relations do not use, so finding either in the XML would mean that a wrong slot was
  // written.
  TQZFilterColumnItem* list = fFilter->AddCondition("City", dtString, frtIn, Variant("unused"));
  list->set_CompareValueList({Variant("Oslo"), Variant("Bergen")});
  TQZFilterColumnItem* period = fFilter->AddCondition("Day", dtDateTime, frtLastPeriod);
  period->set_CompareValuePeriodCount(3);
  // This period counts from the current date, so its base date is held in memory but not stored;
  // the reloaded copy reports 0 for it.
  period->set_CompareValuePeriodBaseDate(45000);
  period->set_ConcatenationType(ctOr);
  TQZFilterColumnItem* custom = fFilter->AddCondition("Day", dtDateTime, frtFirstPeriod);
  custom->set_CompareValuePeriodDateSourceType(dstCustom);
  custom->set_CompareValuePeriodBaseDate(45366);
  TQZFilterColumnItem* range = fFilter->AddCondition("Age", dtInteger, frtBetween, Variant(1.5));
  range->set_CompareValueLowerBound(Variant(int64_t{18}));
  range->set_CompareValueUpperBound(Variant(int64_t{65}));
  fFilter->AddCondition("Score", dtFloat, frtGreater, Variant(2.5))->set_CaseSensitive(true);
  xml = Stored();
  EXPECT_NE(xml.find("Filtered=\"true\""), std::string::npos) << xml;
  // The list condition writes its list and no single value.
  EXPECT_EQ(xml.find("unused"), std::string::npos) << xml;
  EXPECT_NE(xml.find("CompareValueList"), std::string::npos) << xml;
  // Only the custom period writes a base date.
  EXPECT_EQ(xml.find("BaseDate="), xml.rfind("BaseDate=")) << xml;
  // Needed beside the comparison above, because find and rfind also agree, on npos, when the key
  // is missing altogether.
  EXPECT_NE(xml.find("BaseDate="), std::string::npos) << xml;
  // The range writes its bounds, not its compare value 1.5.
  EXPECT_EQ(xml.find("\"1.5\""), std::string::npos) << xml;

  Owned<TQZFilterColumnCollection> copy = Reloaded(xml);
  ASSERT_EQ(copy->Count(), 5);
  EXPECT_TRUE(copy->get_Filtered());
  EXPECT_EQ(copy->Condition(0)->get_CompareValueList().size(), 2u);
  EXPECT_TRUE(copy->Condition(0)->get_CompareValue().IsEmpty());
  EXPECT_EQ(copy->Condition(1)->get_CompareValuePeriodCount(), 3);
  EXPECT_EQ(copy->Condition(1)->get_ConcatenationType(), ctOr);
  EXPECT_EQ(copy->Condition(1)->get_CompareValuePeriodBaseDate(), 0);
  EXPECT_EQ(copy->Condition(2)->get_CompareValuePeriodDateSourceType(), dstCustom);
  EXPECT_EQ(copy->Condition(2)->get_CompareValuePeriodBaseDate(), 45366);
  EXPECT_EQ(VarToStr(copy->Condition(3)->get_CompareValueUpperBound()), "65");
  // The type of a value must survive as well as its text: 18 comes back as a 64-bit integer, and
  // 2.5 below as a double.
  EXPECT_EQ(copy->Condition(3)->get_CompareValueLowerBound().VarType(), varInt64);
  EXPECT_TRUE(copy->Condition(4)->get_CaseSensitive());
  EXPECT_EQ(copy->Condition(4)->get_CompareValue().VarType(), varDouble);
  EXPECT_EQ(Stored(), xml);
  EXPECT_EQ(testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(copy.get()), false), xml);
}

// The value slots of the relation are written also when unassigned or null, and come back as
// they were; a file written without them (an unassigned value left out) loads them unassigned.
TEST_F(FilterColumns, UnassignedAndNullValuesOfTheRelationAreStoredToo) {
  fFilter->AddCondition("City", dtString, frtEqual, Variant());
  // The bounds are left unassigned. The Variant() argument goes to the compare value, a slot that
  // a range does not write.
  fFilter->AddCondition("Age", dtInteger, frtBetween, Variant());
  // Changing the relation does not reset the value, so the Null from AddDefault now belongs to a
  // relation that stores it.
  fFilter->AddDefault()->set_RelationType(frtLess);  // a Null compare value
  const std::string xml = Stored();
  auto count = [&](const std::string& key) {
    size_t n = 0;
    for (size_t at = xml.find(key); at != std::string::npos; at = xml.find(key, at + 1)) ++n;
    return n;
  };
  // Exactly one Empty single value is expected, that of the "City" condition; a second would mean
  // that the range had written its unused compare value as well.
  EXPECT_EQ(count(" CompareValue.VarType=\"vrtEmpty\""), 1u) << xml;
  EXPECT_EQ(count(" CompareValue.VarType=\"vrtNull\""), 1u) << xml;
  EXPECT_EQ(count(" CompareValueLowerBound.VarType="), 1u) << xml;
  EXPECT_EQ(count(" CompareValueUpperBound.VarType="), 1u) << xml;
  Owned<TQZFilterColumnCollection> copy = Reloaded(xml);
  ASSERT_EQ(copy->Count(), 3);
  EXPECT_TRUE(copy->Condition(0)->get_CompareValue().IsEmpty());
  EXPECT_TRUE(copy->Condition(1)->get_CompareValueLowerBound().IsEmpty());
  EXPECT_TRUE(copy->Condition(1)->get_CompareValueUpperBound().IsEmpty());
  EXPECT_TRUE(copy->Condition(2)->get_CompareValue().IsNull());
  EXPECT_EQ(testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(copy.get()), false), xml);
  // An older file without the keys.
  std::string old = xml;
  for (const std::string key : {"CompareValue.VarType=", "CompareValueLowerBound.VarType=",
                                "CompareValueUpperBound.VarType="}) {
    // Each pass removes one attribute, from the space before its name to the closing quote of its
    // value, and searches again from the start because the erase has moved everything behind it.
    for (size_t at = old.find(" " + key); at != std::string::npos; at = old.find(" " + key)) {
      const size_t open = old.find('"', at);
      const size_t close = old.find('"', open + 1);
      old.erase(at, close + 1 - at);
    }
  }
  // Makes sure that the text holds no value key at all before it stands for a file without them.
  ASSERT_EQ(old.find("CompareValue"), std::string::npos) << old;
  Owned<TQZFilterColumnCollection> older = Reloaded(old);
  ASSERT_EQ(older->Count(), 3);
  EXPECT_TRUE(older->Condition(0)->get_CompareValue().IsEmpty());
  EXPECT_TRUE(older->Condition(1)->get_CompareValueUpperBound().IsEmpty());
  // This value was Null when saved. Without its key it loads as unassigned, so a missing key and a
  // stored Null are not the same thing.
  EXPECT_TRUE(older->Condition(2)->get_CompareValue().IsEmpty());
}

// The stored forms of conditions of every kind of relation, XML and binary, byte for byte as
// the files kept in nodes/transform/testdata/golden hold them, and the conditions' scheme type:
// the values of each relation (unassigned and null ones too), a list, periods, a range; each
// form loads into a new list that writes it again.
TEST_F(FilterColumns, StoredFormsMatchTheGoldenFiles) {
  // The Null between two texts checks that the list stores it as an entry in its place. The next
  // condition covers the opposite end, a list relation with no entries.
  fFilter->AddCondition("City", dtString, frtIn, Variant("unused"))
      ->set_CompareValueList({Variant("Oslo"), Variant::Null(), Variant("Bergen")});
  fFilter->AddCondition("City", dtString, frtNotIn, Variant());
  TQZFilterColumnItem* period = fFilter->AddCondition("Day", dtDateTime, frtLastPeriod);
  period->set_CompareValuePeriodCount(3);
  period->set_ConcatenationType(ctOr);
  TQZFilterColumnItem* custom = fFilter->AddCondition("Day", dtDateTime, frtFirstPeriod);
  custom->set_CompareValuePeriodDateSourceType(dstCustom);
  // The quarter of a day checks that the time part of a base date is stored, not just the whole
  // day.
  custom->set_CompareValuePeriodBaseDate(45366.25);
  TQZFilterColumnItem* range = fFilter->AddCondition("Age", dtInteger, frtBetween, Variant(1.5));
  range->set_CompareValueLowerBound(Variant(int64_t{18}));
  range->set_CompareValueUpperBound(Variant(int64_t{65}));
  // The two bounds differ on purpose: the lower one stays unassigned and the upper one is Null.
  fFilter->AddCondition("Age", dtInteger, frtNotBetween, Variant())
      ->set_CompareValueUpperBound(Variant::Null());
  fFilter->AddCondition("Score", dtFloat, frtGreater, Variant(2.5))->set_CaseSensitive(true);
  fFilter->AddCondition("City", dtString, frtEqual, Variant());
  fFilter->AddCondition("City", dtString, frtLike, Variant("%sl%"));
  // The null tests here and below carry values that their relations do not store, so a change that
  // starts writing them alters the golden bytes.
  fFilter->AddCondition("City", dtString, frtIsNull, Variant("ignored"));
  fFilter->AddCondition("Age", dtInteger, frtIsNotNull, Variant(int64_t{1}));
  fFilter->AddDefault()->set_RelationType(frtLess);
  // Fixed GUIDs, 0xF000 plus the index in D1 and so up to 0xF00B for the twelfth condition, keep
  // the bytes the same from run to run. They are set last, once all conditions exist.
  for (int32_t i = 0; i < fFilter->Count(); ++i) {
    TGUID guid{};
    guid.D1 = 0xF000u + static_cast<uint32_t>(i);
    fFilter->Condition(i)->SetGuid(guid);
  }
  for (const testing::TStoredForm& form : testing::kStoredForms) {
    SCOPED_TRACE(form.Name);
    const std::string bytes =
        testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fFilter.get()), form.Binary);
    EXPECT_TRUE(
        testing::MatchesGolden(std::string("nodes/transform/testdata/golden/filter_columns.") +
                                   (form.Binary ? "bin" : "xml"),
                               bytes));
    // The copy is loaded without row-number support, which is enough because none of these
    // conditions tests the row number.
    Owned<TQZFilterColumnCollection> copy = NewOwned<TQZFilterColumnCollection>();
    testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy.get()),
                             TQZFilterColumnCollection::PublishedSchemeType().get(), bytes,
                             form.Binary);
    ASSERT_EQ(copy->Count(), fFilter->Count());
    EXPECT_EQ(testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(copy.get()), form.Binary),
              bytes);
  }
  // The scheme dump covers what the bytes cannot show, such as a change to a published member that
  // none of these conditions writes.
  EXPECT_TRUE(testing::MatchesGolden(
      "nodes/transform/testdata/golden/filter_columns_scheme.txt",
      testing::DumpSchemeTypes({TQZFilterColumnCollection::PublishedSchemeType(),
                                TQZFilterColumnItem::PublishedSchemeType()})));
}

TEST_F(FilterColumns, ARowNumberConditionLoadsOnlyWhereRowNumbersAreSupported) {
  fFilter->SetRowNumberSupport(true);
  TQZFilterColumnItem* row = fFilter->AddCondition();
  row->set_RowNumberer(rnRowNumber);
  row->set_RelationType(frtLessOrEqual);
  row->set_CompareValue(Variant(int64_t{10}));
  const std::string xml = Stored();
  // The data type follows from the row number: loading sets it to Integer again, as the reloaded
  // copy shows below.
  EXPECT_EQ(xml.find("DataType"), std::string::npos) << xml;
  Owned<TQZFilterColumnCollection> copy = Reloaded(xml, true);
  ASSERT_EQ(copy->Count(), 1);
  EXPECT_TRUE(copy->Condition(0)->IsRowNumber());
  EXPECT_EQ(copy->Condition(0)->get_DataType(), dtInteger);
  // A collection without support does not drop the condition quietly; the whole load ends with the
  // error of the setter.
  EXPECT_EQ(ErrorOf([&] { Reloaded(xml, false); }), "Row numerators not supported");
}

// The collection's and the conditions' own interfaces answer the members of the collection
// interfaces they extend (items made, found, moved and deleted; an item's place, display
// name and collection) as the named collection and its items do.
TEST_F(FilterColumns, TheOwnInterfacesAnswerTheCollectionMembers) {
  // The calls below go through the interface, while the checks compare with the object behind it,
  // so an interface method wired to something other than the named collection would show.
  Ref<IQZFilterColumnCollection> filter(static_cast<IQZFilterColumnCollection*>(fFilter.get()));
  Ref<IQZFilterColumnItem> first = filter->get_Add().As<IQZFilterColumnItem>();
  ASSERT_TRUE(first);
  Ref<IQZFilterColumnItem> second = filter->AddFilterColumnItem();
  Ref<IQZFilterColumnItem> third = filter->AddFilterColumnItem();
  EXPECT_EQ(filter->get_Count(), 3);
  EXPECT_EQ(fFilter->GetCount(), 3);
  EXPECT_TRUE(SameInterfaceInstance(filter->CustomItemDefAt(1).get(), second.get()));
  EXPECT_TRUE(SameInterfaceInstance(second->GetCustomCollectionDef().get(), filter.get()));
  EXPECT_TRUE(SameInterfaceInstance(second->GetCustomCollection().get(), filter.get()));

  // Gets the implementing object behind an interface, to compare its own index and display name
  // with what the interface answers.
  auto object = [](const Ref<IQZFilterColumnItem>& item) {
    return static_cast<TQZFilterColumnItem*>(InterfaceToObject(item.get()));
  };
  EXPECT_EQ(second->get_Index(), 1);
  // The order becomes second, first, third; moving one item renumbers those it passes.
  second->set_Index(0);
  EXPECT_EQ(object(second)->GetIndex(), 0);
  EXPECT_EQ(first->get_Index(), 1);
  second->set_DisplayName("Adults");
  EXPECT_EQ(object(second)->GetDisplayName(), "Adults");
  EXPECT_EQ(second->get_DisplayName(), "Adults");

  filter->Move(0, 2);  // second to the end: first, third, second
  EXPECT_EQ(first->get_Index(), 0);
  EXPECT_EQ(third->get_Index(), 1);
  EXPECT_EQ(second->get_Index(), 2);
  Owned<TQZFilterColumnCollection> other = NewOwned<TQZFilterColumnCollection>();
  EXPECT_EQ(ErrorOf([&] { filter->DeleteItem(other->AddFilterColumnItem().get()); }),
            "The processed item does not belong to the specified list");
  // The refused deletion must leave this list as it was, even though the foreign item has the
  // index 0 of an existing place.
  EXPECT_EQ(fFilter->GetCount(), 3);
  filter->DeleteItem(first.get());
  EXPECT_EQ(fFilter->GetCount(), 2);
  // Deleting the first item moves the others up: third is now 0 and second is 1, which is the one
  // that Delete(1) removes next.
  EXPECT_EQ(third->get_Index(), 0);
  filter->Delete(1);
  ASSERT_EQ(fFilter->GetCount(), 1);
  EXPECT_TRUE(SameInterfaceInstance(filter->FilterColumnItemAt(0).get(), third.get()));
  filter->DeleteItems({Ref<IUnknown>(third.get())});
  EXPECT_EQ(filter->get_Count(), 0);
  // The list is empty by now, so one item is added to give Clear something to remove.
  filter->AddFilterColumnItem();
  filter->Clear();
  EXPECT_EQ(fFilter->GetCount(), 0);
}

}  // namespace
}  // namespace qz
