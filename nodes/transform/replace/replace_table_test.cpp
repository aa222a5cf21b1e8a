// Replacement tables: settings, pairs and rules, data-type changes, sorting, the stored form,
// and the lookups of a prepared table (pairs, null keys, nearest values, rules, the other
// replacement, pass-through, substitution tables).
#include "nodes/transform/replace/replace_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "core/text/locale_format.h"
#include "data/table/testing/test_tables.h"
#include "model/workflow/testing/workflow_fixtures.h"
#include "nodes/transform/testing/scope_locale.h"

namespace qz {
namespace {

using testing::ErrorOf;

// The owner of a table as the settings extensions are: a type, a name, a change count.
class TOwner : public IQZReplaceTableOwner {
 public:
  // Answered as the input type, and as the output type too while the table names none.
  TQZDataType Input = dtString;
  // Both type queries return this flag. They fill in the type even when it is false, so a caller
  // must go by the returned flag, not by the type.
  bool Known = true;
  bool VariantOnly = false;
  int Changes = 0;
  // Read by GetOutputDataType and nil until a test sets it; with nil the output type falls back to
  // Input.
  TQZReplaceTable* Table = nullptr;
  // Nil unless a test assigns a record. Assigning another one drops the owner's reference to the
  // former record and leaves that record's contents alone.
  TQZSharedLocaleSettingsRef Locale;

  void Changed() override { ++Changes; }
  TQZSharedLocaleSettingsRef GetLocaleSettings() override { return Locale; }
  bool GetInputDataType(TQZDataType& type) override {
    type = Input;
    return Known;
  }
  // An output type set on the table wins over the input type. With Input dtInteger, a table set to
  // dtString answers dtString, and one left at dtNone answers dtInteger.
  bool GetOutputDataType(TQZDataType& type) override {
    const TQZDataType out = Table ? Table->get_OutputDataType() : dtNone;
    type = out != dtNone ? out : Input;
    return Known;
  }
  std::string GetOwnerName() override { return "City"; }
  bool GetVariantOnly() override { return VariantOnly; }
};

class ReplaceTable : public ::testing::Test {
 protected:
  // The input type is set before the table exists, so the table and its pairs can ask for it from
  // the start. The mode has to be set as well, because a fresh table is rmNone and leaves values
  // unchanged.
  void NewTable(TQZDataType input) {
    fOwner.Input = input;
    fTable = NewOwned<TQZReplaceTable>(nullptr, &fOwner);
    // Must follow the creation of a table, or the owner would go on asking the replaced table for
    // its output type.
    fOwner.Table = fTable.get();
    fTable->set_ReplaceMode(rmTable);
  }
  // The lookup of a value (Null: a null input).
  Variant Lookup(const Variant& value, uint8_t* found = nullptr, double* distance = nullptr,
                 int64_t* row = nullptr) {
    TQZReplaceCell key, result;
    // KeyType belongs to the prepared state, so the table has to be prepared before a lookup. The
    // conversion raises for a value that cannot become the key type.
    key.FromVariant(value, fTable->KeyType());
    // A null input is passed as a nil key for typed keys. A variant key is passed as a cell even
    // when null, since null is then a key that can match a pair.
    TQZReplaceRequest request{key.Null && fTable->KeyType() != dtVariant ? nullptr : &key, &result};
    const bool notNull = fTable->Replace(request);
    if (found) *found = request.Found;
    if (distance) *distance = request.Distance;
    if (row) *row = request.SourceRow;
    // Replace answers whether the result is non-null, not whether something matched: a rule of
    // type rrtIsNull gives Found 1 and false. Checking it here covers the lookups of the tests
    // below.
    EXPECT_EQ(notNull, !result.Null);
    return result.ToVariant(fTable->ResultType());
  }

  // Declared before the table and so destroyed after it: the table keeps a plain pointer to its
  // owner.
  TOwner fOwner;
  Owned<TQZReplaceTable> fTable;
};

TEST_F(ReplaceTable, PairsOfAStringColumnStartAsEmptyStrings) {
  NewTable(dtString);
  TQZReplaceTableItem* pair = fTable->PairItems()->AddPair();
  EXPECT_FALSE(pair->DataValue()->get_IsNull());
  EXPECT_EQ(pair->DataValue()->get_AsString(), "");
  EXPECT_FALSE(pair->ReplaceBy()->get_IsNull());
  // The former pair belongs to the table replaced here, so pair is taken anew before it is used
  // again.
  NewTable(dtInteger);
  pair = fTable->PairItems()->AddPair();
  // An integer has no counterpart of the empty text, so the new pair's value stays null. Left so,
  // it is the pair for null keys.
  EXPECT_TRUE(pair->DataValue()->get_IsNull());
  EXPECT_EQ(pair->DataValue()->get_DataType(), dtInteger);
  // A variant column's pairs are texts; an owner that cannot tell gives texts too.
  NewTable(dtVariant);
  EXPECT_EQ(fTable->PairItems()->AddPair()->DataValue()->get_DataType(), dtString);
}

TEST_F(ReplaceTable, SettersTellTheOwnerOnlyOfChanges) {
  NewTable(dtString);
  // Counted from here because setting up the table already reported changes, such as that of the
  // mode.
  const int before = fOwner.Changes;
  fTable->set_ReplaceOther(true);
  fTable->set_ReplaceOther(true);
  fTable->set_Precision(0.5);
  fTable->set_Precision(0.5);
  fTable->set_CaseSensivity(true);
  fTable->set_ReplaceSourceID(TGUID{1});
  // Six calls but four changes: the second set_ReplaceOther and the second set_Precision repeat
  // the value held and are not reported.
  EXPECT_EQ(fOwner.Changes - before, 4);
  fTable->set_Precision(std::nan(""));
  fTable->set_Precision(std::nan(""));
  // NaN is unequal to itself, so setting it twice adds two changes, 4 + 2 = 6.
  EXPECT_EQ(fOwner.Changes - before, 6);
  fTable->PairItems()->AddPair();
  // A new pair may report more than once, as it is added and as its texts are set, so the exact
  // number is left open.
  EXPECT_GT(fOwner.Changes - before, 6);
}

TEST_F(ReplaceTable, ClearKeepsTheCaseRuleThePrecisionAndTheOtherValue) {
  NewTable(dtString);
  fTable->PairItems()->AddPair(Variant("a"), Variant("b"));
  fTable->Rules()->AddRule("x", "y");
  fTable->set_CaseSensivity(true);
  fTable->set_Precision(2);
  fTable->set_ReplaceOther(true);
  fTable->set_ReplaceOtherRegex(true);
  fTable->OtherReplacement()->set_AsString("other");
  fTable->set_ReplaceSourceID(TGUID{7});
  fTable->Clear();
  EXPECT_EQ(fTable->PairItems()->Count(), 0);
  EXPECT_EQ(fTable->Rules()->Count(), 0);
  EXPECT_FALSE(fTable->get_ReplaceOther());
  EXPECT_EQ(fTable->get_ReplaceMode(), rmNone);
  EXPECT_EQ(fTable->get_ReplaceSourceID(), TGUID{});
  EXPECT_TRUE(fTable->get_CaseSensivity());
  EXPECT_EQ(fTable->get_Precision(), 2);
  EXPECT_TRUE(fTable->get_ReplaceOtherRegex());
  EXPECT_EQ(fTable->OtherReplacement()->get_AsString(), "other");
  // The case rule, the precision and the other value that Clear kept do not count as content.
  EXPECT_TRUE(fTable->get_IsEmpty());
  // An output type alone makes the table non-empty, even with no pairs, no rules and mode rmNone.
  fTable->set_OutputDataType(dtInteger);
  EXPECT_FALSE(fTable->get_IsEmpty());
}

TEST_F(ReplaceTable, OutputTypesConvertTheStoredReplacements) {
  NewTable(dtInteger);
  TQZReplaceTableItem* pair =
      fTable->PairItems()->AddPair(Variant(int64_t{1}), Variant(int64_t{5}));
  // The setter converts the stored replacements at once: the integer 5 becomes the text "5".
  fTable->set_OutputDataType(dtString);
  EXPECT_EQ(pair->ReplaceBy()->get_DataType(), dtString);
  EXPECT_EQ(pair->ReplaceBy()->get_AsString(), "5");
  EXPECT_TRUE(fTable->DataTypeChanged());
  // Variant converts nothing; back to none converts to the input's type.
  fTable->set_OutputDataType(dtVariant);
  // A variant result takes values of differing types, so the text stays as the previous conversion
  // left it.
  EXPECT_EQ(pair->ReplaceBy()->get_DataType(), dtString);
  fTable->set_OutputDataType(dtNone);
  // With dtNone the target is the input type, here dtInteger, and "5" reads back as 5.
  EXPECT_EQ(pair->ReplaceBy()->get_DataType(), dtInteger);
  EXPECT_EQ(pair->ReplaceBy()->get_AsInteger(), 5);
  // A value that cannot be converted waits; UpdateDataTypes reports it.
  fTable->set_OutputDataType(dtString);
  pair->ReplaceBy()->set_AsString("five");
  fTable->set_OutputDataType(dtNone);
  // The failed conversion does not raise from the setter. The replacement keeps its text and type,
  // and the conversion stays pending for UpdateDataTypes.
  EXPECT_EQ(pair->ReplaceBy()->get_DataType(), dtString);
  EXPECT_FALSE(fTable->UpdateDataTypes(false));
  EXPECT_EQ(ErrorOf([&] { fTable->UpdateDataTypes(true); }),
            "Error converting value type in the replacement table for \"City\"");
  pair->ReplaceBy()->set_AsString("6");
  // The text is now readable as an integer, so the same pending conversion succeeds and clears the
  // flag.
  EXPECT_TRUE(fTable->UpdateDataTypes(true));
  EXPECT_EQ(pair->ReplaceBy()->get_DataType(), dtInteger);
  EXPECT_FALSE(fTable->DataTypeChanged());
  fOwner.Known = false;
  // The successful update cleared the flag, so it is set by hand to have a conversion pending
  // again. That makes the table ask the owner, which now cannot tell its type.
  fTable->SetDataTypeChanged(true);
  EXPECT_FALSE(fTable->UpdateDataTypes(false));
  EXPECT_EQ(ErrorOf([&] { fTable->UpdateDataTypes(true); }),
            "Error getting input data type for \"City\"");
}

TEST_F(ReplaceTable, DuplicateValuesFailThePreparationAndAreListed) {
  NewTable(dtString);
  // An unrelated pair in front, so that the position reported below is an index into the pairs and
  // not a count of duplicates.
  fTable->PairItems()->AddPair(Variant("x"), Variant("1"));
  fTable->PairItems()->AddPair(Variant("abc"), Variant("2"));
  fTable->PairItems()->AddPair(Variant("ABC"), Variant("3"));
  EXPECT_EQ(ErrorOf([&] { fTable->Prepare(nullptr); }), "Duplicate value in the replacement table");
  // Of two equal values the later one is listed: "abc" at 1 is kept and "ABC" at 2 is the
  // duplicate, as case is ignored by default.
  EXPECT_EQ(fTable->GetDuplicates(), std::vector<int32_t>{2});
  EXPECT_FALSE(fTable->Prepared());
  // Case-sensitive, they differ.
  fTable->set_CaseSensivity(true);
  fTable->Prepare(nullptr);
  // A preparation that succeeds leaves the list empty, so the position 2 of the failed one does
  // not linger.
  EXPECT_TRUE(fTable->GetDuplicates().empty());
  EXPECT_EQ(Lookup(Variant("ABC")), Variant("3"));
}

TEST_F(ReplaceTable, NullKeys) {
  NewTable(dtInteger);
  fTable->PairItems()->AddPair(Variant(int64_t{1}), Variant(int64_t{10}));
  // An integer pair whose value is never set stays null and so answers null inputs.
  TQZReplaceTableItem* nullPair = fTable->PairItems()->AddPair();
  nullPair->ReplaceBy()->set_AsInteger(99);
  fTable->Prepare(nullptr);
  uint8_t found = 0;
  EXPECT_EQ(Lookup(Variant::Null(), &found), Variant(int64_t{99}));
  EXPECT_EQ(found, 1);
  EXPECT_TRUE(fTable->GetDuplicates().empty());
  fTable->PairItems()->AddPair()->ReplaceBy()->set_AsInteger(98);
  EXPECT_EQ(ErrorOf([&] { fTable->Prepare(nullptr); }), "Duplicate value in the replacement table");
  // Two null pairs are both listed, at 1 and 2, unlike two equal non-null values, where the later
  // one alone is.
  EXPECT_EQ(fTable->GetDuplicates(), (std::vector<int32_t>{1, 2}));
}

TEST_F(ReplaceTable, NearestValuesWithinThePrecision) {
  NewTable(dtFloat);
  fTable->PairItems()->AddPair(Variant(10.0), Variant(100.0));
  fTable->PairItems()->AddPair(Variant(11.0), Variant(110.0));
  fTable->set_Precision(0.5);
  fTable->Prepare(nullptr);
  uint8_t found = 0;
  double distance = 0;
  // 10.4 lies 0.4 from 10 and 0.6 from 11, so 10 is the nearest and within 0.5. The distance is
  // the table value minus the input, 10 - 10.4 = -0.4, hence the sign.
  EXPECT_EQ(Lookup(Variant(10.4), &found, &distance), Variant(100.0));
  EXPECT_NEAR(distance, -0.4, 1e-12);
  // Equal distances go to the larger key.
  EXPECT_EQ(Lookup(Variant(10.5), &found, &distance), Variant(110.0));
  // 11 - 10.5 is exactly the precision and still matches, so the bound is inclusive.
  EXPECT_NEAR(distance, 0.5, 1e-12);
  EXPECT_EQ(Lookup(Variant(11.0), &found, &distance), Variant(110.0));
  EXPECT_EQ(distance, 0);
  // The nearest key, 11, is 1 away and beyond the precision, so the input passes through with
  // Found 0 and a NaN distance.
  EXPECT_EQ(Lookup(Variant(12.0), &found, &distance), Variant(12.0));
  EXPECT_EQ(found, 0);
  EXPECT_TRUE(std::isnan(distance));
  // A NaN has no neighbour: its distance was NaN, which passed the tolerance test.
  EXPECT_TRUE(std::isnan(Lookup(Variant(std::nan("")), &found).RawDouble()));
  EXPECT_EQ(found, 0);
  // A NaN pair is allowed and is found by a NaN input, although no distance can be computed
  // between the two.
  fTable->PairItems()->AddPair(Variant(std::nan("")), Variant(-1.0));
  fTable->Prepare(nullptr);
  EXPECT_EQ(Lookup(Variant(std::nan("")), &found), Variant(-1.0));
  EXPECT_EQ(found, 1);
  // Integers take the precision too; Booleans and strings match exactly.
  NewTable(dtInteger);
  fTable->PairItems()->AddPair(Variant(int64_t{10}), Variant(int64_t{1}));
  fTable->set_Precision(2);
  fTable->Prepare(nullptr);
  // 12 is 2 away from 10, just within the precision, and 10 - 12 gives the distance -2.
  EXPECT_EQ(Lookup(Variant(int64_t{12}), &found, &distance), Variant(int64_t{1}));
  EXPECT_EQ(distance, -2);
  NewTable(dtBoolean);
  fTable->PairItems()->AddPair(Variant(true), Variant(false));
  fTable->set_Precision(5);
  fTable->Prepare(nullptr);
  EXPECT_EQ(Lookup(Variant(false), &found), Variant(false));
  // The pair's replacement is false too, so the result alone cannot tell a match from a
  // pass-through. Found 0 shows that the precision of 5 did not make false a neighbour of true.
  EXPECT_EQ(found, 0);
  EXPECT_EQ(Lookup(Variant(true), &found), Variant(false));
  EXPECT_EQ(found, 1);
  NewTable(dtString);
  fTable->PairItems()->AddPair(Variant("a"), Variant("b"));
  fTable->set_Precision(5);
  fTable->Prepare(nullptr);
  EXPECT_EQ(Lookup(Variant("b"), &found), Variant("b"));
  // As with the Boolean, "b" is both the input and the pair's replacement, and Found tells which
  // of the two came back.
  EXPECT_EQ(found, 0);
}

TEST_F(ReplaceTable, RulesAndTheOtherReplacement) {
  NewTable(dtString);
  fTable->PairItems()->AddPair(Variant("x"), Variant("pair"));
  // Single quotes are not needed for digits elsewhere in the text: the pattern is unanchored, so
  // it finds "12" inside "ab12cd" and $1 holds just those digits.
  fTable->Rules()->AddRule("(\\d+)", "<$1>", rrtIsRegularExpression);
  fTable->Rules()->AddRule("^n", "", rrtIsNull);
  fTable->Rules()->AddRule("z", "zed", rrtIsValue);
  fTable->Prepare(nullptr);
  uint8_t found = 0;
  // Only the template expanded for the match, not the text with the match replaced.
  EXPECT_EQ(Lookup(Variant("ab12cd"), &found), Variant("<12>"));
  EXPECT_EQ(found, 1);
  EXPECT_TRUE(Lookup(Variant("no"), &found).IsNull());
  // A rule that gives null still counts as applied: Replace answers false, yet Found is 1.
  EXPECT_EQ(found, 1);
  // The z is found in the middle of "lazy", and the value rule replaces the whole text by "zed",
  // not just the matched letter.
  EXPECT_EQ(Lookup(Variant("lazy"), &found), Variant("zed"));
  EXPECT_EQ(Lookup(Variant("x"), &found), Variant("pair"));
  EXPECT_EQ(Lookup(Variant("other"), &found), Variant("other"));
  EXPECT_EQ(found, 0);
  fTable->set_ReplaceOther(true);
  fTable->OtherReplacement()->set_AsString("?");
  // The other replacement is copied into the prepared state, so a change to it takes effect in
  // lookups with the next preparation.
  fTable->Prepare(nullptr);
  EXPECT_EQ(Lookup(Variant("other"), &found), Variant("?"));
  EXPECT_EQ(found, 1);
  // No pair holds null here, so a null input falls to the other replacement like an unmatched
  // text.
  EXPECT_EQ(Lookup(Variant::Null(), &found), Variant("?"));
  fTable->set_ReplaceOtherRegex(true);
  fTable->OtherReplacement()->set_AsString("[$1]");
  fTable->Prepare(nullptr);
  // As a template, the other replacement sees the whole input as $1, so "other" becomes "[other]".
  EXPECT_EQ(Lookup(Variant("other"), &found), Variant("[other]"));
  // Rules apply to the manual mode only.
  fTable->set_ReplaceOther(false);
  fTable->set_ReplaceMode(rmSource);
  // No substitution table is given, so nothing can match, and with ReplaceOther off the text
  // passes through.
  fTable->Prepare(nullptr);
  EXPECT_EQ(Lookup(Variant("ab12cd"), &found), Variant("ab12cd"));
  EXPECT_EQ(found, 0);
}

// A prepared table compares and converts by the locale settings its owner held as it was
// prepared, though the owner has renewed them since (a new record, the former one released by
// the owner): a rule's text "2,5" reads as 2.5 under a decimal comma until the next preparation
// takes the settings of a decimal point, where it does not read.
TEST_F(ReplaceTable, APreparedTableKeepsTheLocaleSettingsItWasPreparedWith) {
  // Makes a new record at each call, so assigning the result to the owner swaps records and never
  // alters the one a table holds.
  auto record = [](const TQZLocaleSettings& s) {
    return TQZSharedLocaleSettingsRef::Adopt(NewSharedLocaleSettings(s));
  };
  fOwner.Locale = record(testing::DecimalCommaSettings());
  NewTable(dtString);
  // Needed for a dtFloat result: with another output type but no other replacement the result type
  // would be dtVariant, and the rule's text would not have to be read as a number.
  fTable->set_ReplaceOther(true);
  fTable->set_OutputDataType(dtFloat);
  fTable->Rules()->AddRule("(\\d+,\\d+)", "$1", rrtIsRegularExpression);
  fTable->Prepare(nullptr);
  // The rest depends on text being converted to a float, so the test stops here if the result type
  // differs.
  ASSERT_EQ(fTable->ResultType(), dtFloat);
  fOwner.Locale = record(InvariantLocaleSettings());  // renewed: the first record is the table's
  EXPECT_EQ(fTable->PreparedLocaleSettings()->FormatSettings.DecimalSeparator, ',');
  // LocaleSettings follows the owner at once, while PreparedLocaleSettings stays with the record
  // taken by the preparation.
  EXPECT_EQ(fTable->LocaleSettings()->FormatSettings.DecimalSeparator, '.');
  // The rule extracts "2,5", which the prepared record's decimal comma reads as 2.5, although the
  // owner already has a decimal point.
  EXPECT_EQ(Lookup(Variant("rate 2,5")), Variant(2.5));
  fTable->Prepare(nullptr);
  // Under the new record "2,5" is not a number, and the lookup gives null instead of raising.
  EXPECT_TRUE(Lookup(Variant("rate 2,5")).IsNull());
  fTable->Unprepare();
  EXPECT_EQ(fTable->PreparedLocaleSettings(), nullptr);
}

// The pairs' values point at a record of the owner's locale settings: while a prepared table
// (and a copy of it made for a check) is held, the owner drops that record for another; the
// table keeps the record its values were handed, so they still read in its forms (a decimal
// comma) once the preparation let go of it, until the table hands them the new one.
TEST_F(ReplaceTable, TheValuesKeepTheirLocaleRecordWhenTheOwnerSwapsIt) {
  auto record = [](const TQZLocaleSettings& s) {
    return TQZSharedLocaleSettingsRef::Adopt(NewSharedLocaleSettings(s));
  };
  fOwner.Locale = record(testing::DecimalCommaSettings());
  NewTable(dtFloat);
  // The values are stored as floats. Their text is formed when it is asked for, by the record each
  // value points to, which makes that record visible below.
  fTable->PairItems()->AddPair(Variant(2.5), Variant(3.25));
  fTable->Prepare(nullptr);
  // Declared before the copy and so outlives it. It passes the type and locale questions on to
  // fOwner but swallows changes.
  TQZReplaceTableCopyOwner copyOwner(&fOwner);
  Owned<TQZReplaceTable> copy = NewOwned<TQZReplaceTable>(nullptr, &copyOwner);
  // Copied while the owner still holds the first record, so the copy's values are handed the
  // decimal comma as well.
  copy->CopySettingsOf(*fTable);
  // The owner's only reference to the first record goes; then the preparation's.
  fOwner.Locale = record(InvariantLocaleSettings());
  // Releases the preparation's reference, which leaves the records kept by the two tables for
  // their values as what holds the first one.
  fTable->Unprepare();
  for (TQZReplaceTable* t : {fTable.get(), copy.get()}) {
    SCOPED_TRACE(t == copy.get() ? "copy" : "table");
    EXPECT_EQ(t->PairItems()->Pair(0)->DataValue()->get_AsString(), "2,5");
    EXPECT_EQ(t->PairItems()->Pair(0)->ReplaceBy()->get_AsString(), "3,25");
    // A pair added now is handed the owner's current record.
    t->PairItems()->AddPair(Variant(7.5), Variant(1.0));
    // One table now has values of two records, "2,5" by the first and "7.5" by the second, so it
    // must keep both until ApplyLocaleSettings.
    EXPECT_EQ(t->PairItems()->Pair(1)->DataValue()->get_AsString(), "7.5");
  }
  copy->Prepare(nullptr);
  fOwner.Locale = record(testing::DecimalCommaSettings());
  // Hands the new record to the values of this table alone. The copy has its own values and
  // records, and its second pair still reads "7.5" below.
  fTable->ApplyLocaleSettings();
  EXPECT_EQ(fTable->PairItems()->Pair(0)->DataValue()->get_AsString(), "2,5");
  EXPECT_EQ(fTable->PairItems()->Pair(1)->DataValue()->get_AsString(), "7,5");
  EXPECT_EQ(copy->PairItems()->Pair(1)->DataValue()->get_AsString(), "7.5");
  copy->Unprepare();
  // Two renewals and a preparation of the copy later, its first pair still reads by the very first
  // record, because nothing handed it another.
  EXPECT_EQ(copy->PairItems()->Pair(0)->ReplaceBy()->get_AsString(), "3,25");
}

TEST_F(ReplaceTable, ARunawayRuleFailsNamingTheRule) {
  NewTable(dtString);
  // A repeated group inside a repetition can split a run of letters in very many ways, which makes
  // a failing match run away.
  fTable->Rules()->AddRule("(a+)+$", "x");
  // The pattern is valid, so the preparation succeeds; the failure comes with the lookup.
  fTable->Prepare(nullptr);
  // The closing "b" keeps $ from matching. A plain backtracking search would then try some 2^39
  // ways to split the 40 letters.
  const std::string text = std::string(40, 'a') + "b";
  EXPECT_NE(
      ErrorOf([&] { Lookup(Variant(text)); }).find("Error in the replacement rule \"(a+)+$\""),
      std::string::npos);
}

TEST_F(ReplaceTable, AnotherOutputTypeWithoutOtherReplacementGivesVariants) {
  NewTable(dtInteger);
  fTable->set_OutputDataType(dtString);
  fTable->PairItems()->AddPair(Variant(int64_t{1}), Variant("one"));
  fTable->Prepare(nullptr);
  // Input and output types differ and ReplaceOther is off, so unmatched integers must fit beside
  // the replacement texts, which takes a variant result.
  EXPECT_EQ(fTable->ResultType(), dtVariant);
  EXPECT_EQ(Lookup(Variant(int64_t{1})), Variant("one"));
  // Unmatched values keep their type.
  EXPECT_EQ(Lookup(Variant(int64_t{2})), Variant(int64_t{2}));
  fTable->set_ReplaceOther(true);
  fTable->OtherReplacement()->set_AsString("many");
  fTable->Prepare(nullptr);
  // With ReplaceOther on, no value passes through unmatched, so the result can be the plain output
  // type.
  EXPECT_EQ(fTable->ResultType(), dtString);
  EXPECT_EQ(Lookup(Variant(int64_t{2})), Variant("many"));
}

// A refresh converts the other replacement to the owner's new type; one that does not convert
// waits for conversion only when it is used (ReplaceOther), and keeps its value either way.
TEST_F(ReplaceTable, AnOtherReplacementThatDoesNotConvertWaitsOnlyWhenUsed) {
  for (const bool used : {false, true}) {
    SCOPED_TRACE(used ? "used" : "not used");
    NewTable(dtString);
    fTable->set_ReplaceOther(used);
    fTable->OtherReplacement()->set_AsString("many");
    // Clears what the setup may have left, so that a flag seen below comes from ConvertOtherTo.
    fTable->SetDataTypeChanged(false);
    EXPECT_FALSE(fTable->ConvertOtherTo(dtInteger));
    // The conversion fails in both passes, but the flag is raised just where the value is used; an
    // unused one must not make a run fail.
    EXPECT_EQ(fTable->DataTypeChanged(), used);
    EXPECT_EQ(fTable->OtherReplacement()->get_AsString(), "many");
  }
}

TEST_F(ReplaceTable, PairsOfAnotherTypeAreConvertedOrRefused) {
  NewTable(dtInteger);
  TQZReplaceTableItem* pair =
      fTable->PairItems()->AddPair(Variant(int64_t{1}), Variant(int64_t{2}));
  // The column's type changed after the pair was made: its text is read as the new type.
  pair->DataValue()->set_DataType(dtString);
  pair->DataValue()->set_AsString("7");
  // The preparation converts the text "7" to the integer key 7, so the pair is found by an integer
  // lookup.
  fTable->Prepare(nullptr);
  EXPECT_EQ(Lookup(Variant(int64_t{7})), Variant(int64_t{2}));
  pair->DataValue()->set_AsString("seven");
  EXPECT_EQ(ErrorOf([&] { fTable->Prepare(nullptr); }),
            "Error converting value type in the replacement table for \"City\"");
  // An owner that cannot tell its type leaves no table to look up in.
  fOwner.Known = false;
  // The pair still holds "seven", so this message also shows that the input type is asked for
  // before the values are converted.
  EXPECT_EQ(ErrorOf([&] { fTable->Prepare(nullptr); }),
            "Error getting input data type for \"City\"");
}

TEST_F(ReplaceTable, VariantKeysAndResults) {
  // Makes keys and results variants although the input type is dtInteger.
  fOwner.VariantOnly = true;
  NewTable(dtInteger);
  fTable->PairItems()->AddPair(Variant(int64_t{1}), Variant(int64_t{10}));
  TQZReplaceTableItem* nullPair = fTable->PairItems()->AddPair();
  nullPair->ReplaceBy()->set_AsInteger(0);
  fTable->Prepare(nullptr);
  EXPECT_EQ(fTable->KeyType(), dtVariant);
  // Compared as text, which leaves open the variant type that carries the number.
  EXPECT_EQ(VarToStr(Lookup(Variant(int64_t{1}))), "10");
  // Null is a key like any other.
  EXPECT_EQ(VarToStr(Lookup(Variant::Null())), "0");
  EXPECT_EQ(Lookup(Variant(int64_t{5})), Variant(int64_t{5}));
}

TEST_F(ReplaceTable, SortOrdersThePairsByValue) {
  NewTable(dtInteger);
  // Each replacement is ten times its value, so a pair torn apart by sorting would show. The value
  // 3 occurs twice, which Sort accepts but a preparation would refuse.
  for (int64_t v : {5, 3, 9, 1, 3}) fTable->PairItems()->AddPair(Variant(v), Variant(v * 10));
  fTable->Sort();
  std::vector<int64_t> values;
  for (int32_t i = 0; i < fTable->PairItems()->Count(); ++i)
    values.push_back(fTable->PairItems()->Pair(i)->DataValue()->get_AsInteger());
  EXPECT_EQ(values, (std::vector<int64_t>{1, 3, 3, 5, 9}));
  // The pair of 9 moved from position 2 to the end with its replacement 90, so pairs move whole.
  EXPECT_EQ(fTable->PairItems()->Pair(4)->ReplaceBy()->get_AsInteger(), 90);
}

TEST_F(ReplaceTable, FindItemComparesByTheTablesRule) {
  NewTable(dtString);
  fTable->PairItems()->AddPair(Variant("Oslo"), Variant("N"));
  // Found without a preparation: FindItem goes by the table's current case rule, which ignores
  // case until it is set.
  EXPECT_TRUE(fTable->PairItems()->FindItem(Variant("OSLO")));
  fTable->set_CaseSensivity(true);
  EXPECT_FALSE(fTable->PairItems()->FindItem(Variant("OSLO")));
  EXPECT_FALSE(fTable->PairItems()->FindItem(Variant::Null()));
}

TEST_F(ReplaceTable, StoredForm) {
  NewTable(dtInteger);
  fTable->PairItems()->AddPair(Variant(int64_t{1}), Variant(int64_t{10}));
  fTable->Rules()->AddRule("(\\d)", "$1", rrtIsRegularExpression);
  fTable->set_Precision(0.25);
  fTable->set_ReplaceOther(true);
  fTable->OtherReplacement()->set_DataType(dtInteger);
  fTable->OtherReplacement()->set_AsInteger(-1);
  fTable->set_ReplaceSourceID(TGUID{0x12345678});
  const std::string xml =
      testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(fTable.get()), false);
  for (const char* key :
       {"InputReplacements", "Precision", "Items", "RegExpressions", "ReplaceOther",
        "ReplacementForOther", "ReplaceMode=\"rmTable\"", "DataValue", "ReplaceBy", "RegExType"})
    EXPECT_NE(xml.find(key), std::string::npos) << key << "\n" << xml;
  // A separate owner, so that loading the copy asks and notifies this one and not the fixture's.
  TOwner other;
  other.Input = dtInteger;
  Owned<TQZReplaceTable> copy = NewOwned<TQZReplaceTable>(nullptr, &other);
  other.Table = copy.get();
  testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy.get()),
                           TQZReplaceTable::PublishedSchemeType().get(), xml, false);
  EXPECT_EQ(copy->get_Precision(), 0.25);
  EXPECT_EQ(copy->get_ReplaceMode(), rmTable);
  EXPECT_EQ(copy->get_ReplaceSourceID(), TGUID{0x12345678});
  ASSERT_EQ(copy->PairItems()->Count(), 1);
  EXPECT_EQ(copy->PairItems()->Pair(0)->ReplaceBy()->get_AsInteger(), 10);
  EXPECT_EQ(copy->Rules()->Rule(0)->get_ReplacementType(), rrtIsRegularExpression);
  EXPECT_EQ(copy->OtherReplacement()->get_AsInteger(), -1);
  // Saving the loaded copy must give the same bytes, which also covers what is not compared above,
  // such as the rule's pattern and template.
  EXPECT_EQ(testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(copy.get()), false), xml);
}

TEST_F(ReplaceTable, SubstitutionTables) {
  Owned<testing::TFixedInputTable> source = NewOwned<testing::TFixedInputTable>();
  // The columns are found by their usage marks: utSource gives the keys and utReplaceBy the
  // replacements, while the third column is neither.
  source->AddDef(dtString, "Key")->set_UsageType(utSource);
  TQZColumnDef* by = source->AddDef(dtString, "By");
  by->set_UsageType(utReplaceBy);
  source->AddDef(dtString, "Info")->set_UsageType(utReplaceInfo);
  source->Rows = {{Variant("a"), Variant("A"), Variant("1")},
                  {Variant::Null(), Variant("first null"), Variant("2")},
                  {Variant("b"), Variant("B"), Variant("3")},
                  {Variant::Null(), Variant("second null"), Variant("4")}};
  source->UpdateConfigState(false);
  source->Open();
  IQZDataSource* data = testing::AsSource(source.get());
  EXPECT_TRUE(TQZReplacementsSource::Check(data, dtString, dtString, nullptr));
  // Without a sender the mismatch is answered as false; with one, as further below, the same
  // mismatch raises.
  EXPECT_FALSE(TQZReplacementsSource::Check(data, dtInteger, dtString, nullptr));
  NewTable(dtString);
  fTable->set_ReplaceMode(rmSource);
  EXPECT_EQ(ErrorOf([&] { TQZReplacementsSource::Check(data, dtInteger, dtString, fTable.get()); }),
            "The input replacement table data type does not match the replaced field data type");
  // The source is bound with the table's own key and result types, both dtString, which the check
  // above accepted.
  fTable->Prepare(Make<TQZReplacementsSource>(Ref<IQZDataSource>(data), dtString, dtString));
  int64_t row = 0;
  uint8_t found = 0;
  EXPECT_EQ(Lookup(Variant("B"), &found, nullptr, &row), Variant("B"));
  // The row is the real proof: "B" matches the key "b" regardless of case, but its replacement "B"
  // equals the input, as a pass-through would. Rows count from 0, so "b" is row 2.
  EXPECT_EQ(row, 2);
  // Several null keys: the first one's replacement, no error.
  EXPECT_EQ(Lookup(Variant::Null(), &found, nullptr, &row), Variant("first null"));
  // Of the null keys in rows 1 and 3 the first wins, whereas two null pairs of manual input fail
  // the preparation.
  EXPECT_EQ(row, 1);
  EXPECT_EQ(Lookup(Variant("c"), &found, nullptr, &row), Variant("c"));
  EXPECT_EQ(row, -1);
  EXPECT_EQ(found, 0);

  // One column, properly marked as the source, so that the number of columns is what fails.
  Owned<testing::TFixedInputTable> narrow = NewOwned<testing::TFixedInputTable>();
  narrow->AddDef(dtString, "Key")->set_UsageType(utSource);
  narrow->UpdateConfigState(false);
  EXPECT_EQ(ErrorOf([&] {
              TQZReplacementsSource::Check(testing::AsSource(narrow.get()), dtString, dtString,
                                           fTable.get());
            }),
            "The field number in the input replacement table is less than 2");
  by->set_UsageType(utUnspecified);
  // The table still has three columns, so it passes the count, but none is marked utReplaceBy any
  // more, and the utReplaceInfo column does not stand in for it.
  EXPECT_EQ(ErrorOf([&] { TQZReplacementsSource::Check(data, dtString, dtString, fTable.get()); }),
            "No fields in the input replacement table specified");
}

}  // namespace
}  // namespace qz
