/*
 * Tests the run-time information built from enumeration declarations and the captions registered
 * for it. Each check starts from a type's info pointer or its qualified name and compares
 * identifiers, ordinals, sizes and captions with literal values. Captions come from one
 * process-wide description manager that all tests here share, so the tests that detach it put it
 * back, and some registrations are removed again at the end of a test. Registrations made while no
 * manager is set wait in a queue until one is installed.
 */
#include "core/values/enum_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/errors/exceptions.h"
#include "core/testing/error_of.h"
#include "core/text/date_periods.h"
#include "core/values/value_convert.h"
#include "core/values/variant.h"

namespace qz {

using testing::ErrorOf;

// Enumerations of the tests themselves.
QZ_ENUM(QZ_TestEnums, TTestUnregistered, uint8_t, tuFirst, tuSecond)
QZ_ENUM(QZ_TestEnums, TTestQueued, int16_t, tqOne, tqTwo)
QZ_ENUM(QZ_TestEnums, TTestWide, uint32_t, twA, twB)
QZ_ENUM(QZ_TestEnums, TTestReleased, uint8_t, trFirst, trSecond)
QZ_ENUM(QZ_TestEnums, TTestKept, uint8_t, tkFirst, tkSecond)
QZ_ENUM(QZ_TestEnums, TTestAliased, uint8_t, taFirst, taSecond, taThird, taDefault = taFirst,
        taRows = taSecond, taAlso = taDefault)

namespace {

using Strings = std::vector<std::string>;

// MaxValue is the highest ordinal, so two identifiers give 1. Size and signedness follow the
// underlying type: int16_t gives 2 bytes, signed. bool has type information too, although it is
// not declared by the macro.
TEST(EnumInfo, DeclarationCarriesModuleNameIdentifiersAndSize) {
  const TQZEnumTypeInfo* ti = EnumInfoOf<TQZSortDirection>();
  EXPECT_EQ(ti->Name, "TQZSortDirection");
  EXPECT_EQ(ti->Module, "QZ_Types");
  EXPECT_EQ(ti->QualifiedName(), "QZ_Types.TQZSortDirection");
  EXPECT_EQ(ti->Identifiers, (Strings{"sdAsc", "sdDesc"}));
  EXPECT_EQ(ti->MaxValue, 1);
  EXPECT_EQ(EnumInfoOf<TTestQueued>()->OrdSize, 2);
  EXPECT_TRUE(EnumInfoOf<TTestQueued>()->OrdSigned);
  EXPECT_EQ(EnumInfoOf<TQZExceptionType>()->Module, "QZ_SysExcept");
  EXPECT_EQ(EnumInfoOf<bool>()->Identifiers, (Strings{"False", "True"}));
}

// Further names of values: the C++ enumeration and the information agree on every name, the
// information names and lists each value once, by its first name.
TEST(EnumInfo, FurtherNamesResolveButEachValueKeepsItsFirstName) {
  // The further names stand last because C++ numbering continues from the preceding enumerator.
  // Placed after taDefault = taFirst, taThird would become 1 instead of 2.
  static_assert(taDefault == taFirst && taRows == taSecond && taAlso == taFirst && taThird == 2);
  const TQZEnumTypeInfo* ti = EnumInfoOf<TTestAliased>();
  EXPECT_EQ(ti->Identifiers, (Strings{"taFirst", "taSecond", "taThird"}));
  EXPECT_EQ(ti->MaxValue, 2);
  // Aliases keep declaration order and hold the final ordinal, not the name they were given:
  // taAlso = taDefault leads through taDefault to taFirst and so stores 0.
  EXPECT_EQ(ti->Aliases,
            (std::vector<TQZEnumTypeInfo::TAlias>{{"taDefault", 0}, {"taRows", 1}, {"taAlso", 0}}));
  struct Case {
    const char* name;
    bool known;
    int64_t value;
  };
  // Lookup by name respects case, so "tadefault" is unknown although "taDefault" resolves to 0.
  // This differs from the lookup of types by qualified name, which ignores case.
  const Case cases[] = {{"taFirst", true, 0},    {"taSecond", true, 1}, {"taThird", true, 2},
                        {"taDefault", true, 0},  {"taRows", true, 1},   {"taAlso", true, 0},
                        {"tadefault", false, 0}, {"", false, 0},        {"taFourth", false, 0}};
  for (const auto& c : cases) {
    // The start value -7 is no ordinal of the type, so finding it unchanged proves that a failed
    // lookup leaves the output argument alone.
    int64_t value = -7;
    EXPECT_EQ(ti->ValueOf(c.name, value), c.known) << c.name;
    EXPECT_EQ(value, c.known ? c.value : -7) << c.name;
  }
  for (int64_t o : {0, 1, 2}) EXPECT_EQ(ti->IdentifierOf(o), ti->Identifiers[o]);
  // One caption per value, not per name: six declared names share three values, so the table has
  // three entries, indexed by ordinal.
  static constexpr std::string_view kCaptions[] = {"One", "Two", "Three"};
  RegisterEnumDescriptions(ti, "Aliased", kCaptions);
  Strings names, captions;
  int32_t size = 0;
  GetEnumNamesAndCaptions(ti, names, captions, size);
  EXPECT_EQ(names, (Strings{"taFirst", "taSecond", "taThird"}));
  EXPECT_EQ(captions, (Strings{"One", "Two", "Three"}));
  GetEnumNamesAndCaptionsByName("QZ_TestEnums.TTestAliased", names, captions, size);
  EXPECT_EQ(names, (Strings{"taFirst", "taSecond", "taThird"}));
  const auto all = GetAllEnumInfos();
  auto it = std::find_if(all.begin(), all.end(), [](const auto& i) {
    return i.QualifiedName == "QZ_TestEnums.TTestAliased";
  });
  ASSERT_NE(it, all.end());
  EXPECT_EQ(it->Names, (Strings{"taFirst", "taSecond", "taThird"}));
  EXPECT_EQ(it->Descs, (Strings{"One", "Two", "Three"}));
  // Takes the entry out of the shared manager, so that the type has no captions again for whatever
  // runs afterwards in this process.
  UnregisterEnumDescriptions(ti);
}

TEST(EnumInfo, AFurtherNameMustNameAnEarlierValueAndComeLast) {
  struct Case {
    const char* identifiers;
    const char* error;
  };
  // Each entry breaks one rule, and the message quotes the offending entry. In "a, b = c, c" the
  // target does exist, but only later, which is not enough. In "a, a = a" the target is valid, yet
  // the repeated name is what gets reported. A number is no substitute for a name, hence "b = 0"
  // fails even though a has the value 0.
  const Case cases[] = {
      {"a, b, c = d", "T: \"c = d\" names no earlier value"},
      {"a, b = c, c", "T: \"b = c\" names no earlier value"},
      {"a, b = a, c", "T: \"c\" follows a further name"},
      {"a, b, a", "T: \"a\" is declared twice"},
      {"a, b = a, b = a", "T: \"b\" is declared twice"},
      {"a, a = a", "T: \"a\" is declared twice"},
      {"a, b = 0", "T: \"b = 0\" names no earlier value"},
  };
  for (const auto& c : cases) {
    try {
      MakeEnumTypeInfo("M", "T", c.identifiers, 1, false);
      // Reached only when nothing was thrown. An exception of another type is not caught below and
      // fails the test as well.
      ADD_FAILURE() << c.identifiers;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.identifiers;
    }
  }
  // The declaration macros check the same rules at compile time.
  static_assert(EnumDeclarationFault("a, b = a, c").Entry == "c");
  static_assert(EnumDeclarationFault("a, b = a, c").Why == "follows a further name");
  static_assert(EnumDeclarationFault("a, b = 0").Why == "names no earlier value");
  static_assert(EnumDeclarationFault("a, b = a, b = a").Why == "is declared twice");
  // A declaration without fault gives a result that tests as false. Blanks and line breaks around
  // names, commas and equals signs do not matter.
  static_assert(!EnumDeclarationFault(" a ,\n b,c=a , d = c "));
  // The run-time parser gets the same text as the compile-time check above. d = c refers to a
  // further name, which is allowed because c is already known, and both end at ordinal 0.
  const TQZEnumTypeInfo ok = MakeEnumTypeInfo("M", "T", " a ,\n b,c=a , d = c ", 1, false);
  EXPECT_EQ(ok.Identifiers, (Strings{"a", "b"}));
  EXPECT_EQ(ok.Aliases, (std::vector<TQZEnumTypeInfo::TAlias>{{"c", 0}, {"d", 0}}));
}

// Captions are display texts that cannot be derived from the identifiers: cutPartition reads "Time
// frames" and utPredicted reads "Output". A changed caption therefore has to be changed here too.
TEST(EnumCaptions, CommonTypesAnswerTheirCaptions) {
  struct Case {
    const TQZEnumTypeInfo* ti;
    const char* typeCaption;
    int64_t ordinal;
    const char* valueCaption;
  };
  const Case cases[] = {
      {EnumInfoOf<TQZDataType>(), "Data Type", dtDateTime, "Date/Time"},
      {EnumInfoOf<TQZContextUsageType>(), "Usage Type", cutPartition, "Time frames"},
      {EnumInfoOf<TQZUsageType>(), "Usage Type", utPredicted, "Output"},
      {EnumInfoOf<TQZDataSourceTypeEx>(), "Extended Set of Data Type", dsteTest, "Test"},
      {EnumInfoOf<TQZDataSourceTypeEx>(), "Extended Set of Data Type", dsteAll, "All"},
      {EnumInfoOf<TQZStatIndicatorType>(), "Statistical Indicators", sitDifStdDev,
       "Standard deviation of differences"},
      {EnumInfoOf<TQZExceptionType>(), "Exception Type", etHint, "Hint"},
      {EnumInfoOf<TQZRoundMode>(), "Round Towards Zero", rmoNearestMath,
       "Round to the nearest number"},
      {EnumInfoOf<TQZRelationType>(), "Relation Type", rtNotEqual, "<>"},
      {EnumInfoOf<TQZDateTimePart>(), "Date Time Part", dtpMiliSeconds, "Millisecond"},
      {EnumInfoOf<TQZDateTimeSpanType>(), "Units of Date Time Spans", dtsCentury, "Century"},
      {EnumInfoOf<TQZRowNumberer>(), "Row Numberer", rnNone, "-"},
      {EnumInfoOf<TQZGridExportFormat>(), "Tabular Data Export Format", gefHTML, "HTML"},
      {EnumInfoOf<TQZDateSourceType>(), "Date Source", dstData, "From data set"},
      {EnumInfoOf<TQZDatePeriodType>(), "Time Span Units", dptQuarter, "Quarter"},
      {EnumInfoOf<TQZRelativePeriodUnit>(), "Relative Period Units", rpuPeriod, "Period"},
      {EnumInfoOf<TQZStrNumCompareMode>(), "String and Number Comparison", snmAsNumber,
       "Compare as number"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetEnumTypeCaption(c.ti), c.typeCaption) << c.ti->Name;
    EXPECT_EQ(GetEnumValueCaption(c.ti, c.ordinal), c.valueCaption) << c.ti->Name;
    // For a registered value, the Ref form must give the same text as the plain form. The two
    // differ only where no caption is registered.
    EXPECT_EQ(GetEnumValueCaptionRef(c.ti, c.ordinal), c.valueCaption);
  }
  EXPECT_EQ(GetEnumValueCaption(sdDesc), "Descending");
  EXPECT_EQ(GetEnumTypeCaption<TQZAggregationType>(), "Aggregation Function Type");
  // The ordinal arrives inside a Variant here: the 32-bit integer 7 selects the caption of the
  // value with ordinal 7.
  EXPECT_EQ(GetEnumValueCaptionOfVariant(EnumInfoOf<TQZAggregationType>(), Variant(int32_t(7))),
            "Null count");
}

// A value without its own caption would show up with its identifier as description, so the test
// demands that the two texts differ for every value of the two common modules.
TEST(EnumCaptions, EveryCommonTableCoversEveryValue) {
  const auto all = GetAllEnumInfos();
  int common = 0;
  for (const auto& info : all) {
    // Skips the enumerations of the tests, whose registrations may still be present depending on
    // which tests ran before, and which would otherwise disturb the count.
    if (info.Namespace != "QZ_Types" && info.Namespace != "QZ_SysExcept") continue;
    ++common;
    EXPECT_EQ(info.Names.size(), info.Descs.size());
    for (size_t i = 0; i < info.Names.size(); ++i)
      EXPECT_NE(info.Descs[i], info.Names[i]) << info.QualifiedName << " " << i;
  }
  // The exact count notices a type that drops out of the listing, which the loop alone would pass
  // over silently. Adding or removing a type in either module means adjusting this number.
  EXPECT_EQ(common, 28);
}

// Without a registration the type name and the identifiers serve as captions, so callers still get
// readable text instead of an error.
TEST(EnumCaptions, UnregisteredTypesAnswerIdentifiers) {
  const TQZEnumTypeInfo* ti = EnumInfoOf<TTestUnregistered>();
  EXPECT_EQ(GetEnumTypeCaption(ti), "TTestUnregistered");
  EXPECT_EQ(GetEnumValueCaption(ti, tuSecond), "tuSecond");
  // The Ref form does not fall back to the identifier but answers an empty text, so its callers
  // have to handle that case themselves.
  EXPECT_EQ(GetEnumValueCaptionRef(ti, tuSecond), "");
  EXPECT_EQ(GetEnumValueCaption(true), "True");
  EXPECT_EQ(GetEnumValueCaption(false), "False");
  Strings names, captions;
  int32_t size = 0;
  GetEnumNamesAndCaptions(EnumInfoOf<TTestWide>(), names, captions, size);
  EXPECT_EQ(names, (Strings{"twA", "twB"}));
  EXPECT_EQ(captions, names);
  // The size is that of the underlying type in bytes, uint32_t here, and not the number of names.
  EXPECT_EQ(size, 4);
  GetEnumNamesAndCaptions(EnumInfoOf<TQZSortDirection>(), names, captions, size);
  EXPECT_EQ(captions, (Strings{"Ascending", "Descending"}));
  EXPECT_EQ(size, 1);
  // For a set, names and captions come from the element type but the size comes from the set
  // itself: 4 here, while the element type alone reports 1 above.
  const TQZSetTypeInfo set{EnumInfoOf<TQZSortDirection>(), 4};
  GetSetNamesAndCaptions(&set, names, captions, size);
  EXPECT_EQ(names, (Strings{"sdAsc", "sdDesc"}));
  EXPECT_EQ(size, 4);
  // An ordinal beyond a registered table answers its decimal text, never foreign memory.
  EXPECT_EQ(GetEnumValueCaption(EnumInfoOf<TQZSortDirection>(), 7), "7");
}

// Unknown qualified names are treated in two ways. The single-caption calls answer with what they
// were given, the name itself or the ordinal as decimal text, whereas the call that fills the
// lists raises an error naming the type.
TEST(EnumCaptions, ByNameWithoutRegardToCase) {
  EXPECT_EQ(GetEnumTypeCaptionByName("qz_types.tqzsortdirection"), "Sort Direction");
  EXPECT_EQ(GetEnumValueCaptionByName("QZ_TYPES.TQZSORTDIRECTION", 1), "Descending");
  EXPECT_EQ(GetEnumTypeCaptionByName("QZ_Nowhere.TNothing"), "QZ_Nowhere.TNothing");
  EXPECT_EQ(GetEnumValueCaptionByName("QZ_Nowhere.TNothing", 12), "12");
  Strings names, captions;
  int32_t size = 0;
  GetEnumNamesAndCaptionsByName("qz_types.tqzsortdirection", names, captions, size);
  EXPECT_EQ(names, (Strings{"sdAsc", "sdDesc"}));
  EXPECT_EQ(captions, (Strings{"Ascending", "Descending"}));
  EXPECT_EQ(ErrorOf([&] { GetEnumNamesAndCaptionsByName("QZ_X.TY", names, captions, size); }),
            "\"QZ_X.TY\" enumeration not registered");
}

TEST(EnumCaptions, AllInfosSortedByQualifiedNameWithoutCase) {
  const auto all = GetAllEnumInfos();
  auto it = std::find_if(all.begin(), all.end(), [](const auto& i) {
    return i.QualifiedName == "QZ_Types.TQZSortDirection";
  });
  ASSERT_NE(it, all.end());
  EXPECT_EQ(it->Namespace, "QZ_Types");
  EXPECT_EQ(it->Name, "TQZSortDirection");
  EXPECT_EQ(it->Caption, "Sort Direction");
  EXPECT_EQ(it->Names, (Strings{"sdAsc", "sdDesc"}));
  EXPECT_EQ(it->Descs, (Strings{"Ascending", "Descending"}));
  // Folds to upper case, and the direction matters: '_' (95) lies after 'Z' (90) but before 'a'
  // (97), so folding to lower case would order names with underscores differently.
  auto fold = [](std::string s) {
    for (auto& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
  };
  for (size_t i = 1; i < all.size(); ++i)
    EXPECT_LT(fold(all[i - 1].QualifiedName), fold(all[i].QualifiedName));
  // THAlignment sorts between TQZ... names only by its folded bytes: 'H' < 'Q'.
}

// Registering must work before a manager exists, while asking for captions without one raises an
// error. The test detaches the shared manager, so it has to install it again before anything else
// asks for captions.
TEST(EnumRegistryFront, QueuesWithoutAManagerAndKeepsTheFirstRegistration) {
  static constexpr std::string_view kQueued[] = {"One", "Two"};
  static constexpr std::string_view kLater[] = {"Uno", "Dos"};
  SetEnumDescriptionManager(nullptr);
  EXPECT_EQ(ErrorOf([] { GetEnumTypeCaption(EnumInfoOf<TQZDataType>()); }),
            "Enumeration description manager not registered");
  EXPECT_EQ(ErrorOf([] { GetAllEnumInfos(); }), "Enumeration description manager not registered");
  RegisterEnumDescriptions(EnumInfoOf<TTestQueued>(), "Queued", kQueued);
  // Exactly 1 also requires that the queue was empty before, so no earlier code may leave a
  // registration waiting.
  EXPECT_EQ(PendingEnumDescriptionCount(), 1);
  // Installing a manager hands over what was queued, which empties the queue and makes the
  // captions available at once.
  SetEnumDescriptionManager(TQZEnumVendorInfoManager::Instance());
  EXPECT_EQ(PendingEnumDescriptionCount(), 0);
  EXPECT_EQ(GetEnumTypeCaption(EnumInfoOf<TTestQueued>()), "Queued");
  EXPECT_EQ(GetEnumValueCaption(tqTwo), "Two");
  // A second registration of the same type raises nothing and changes nothing: "Queued" and "One"
  // stay, "Later" and "Uno" are dropped.
  RegisterEnumDescriptions(EnumInfoOf<TTestQueued>(), "Later", kLater);
  EXPECT_EQ(GetEnumTypeCaption(EnumInfoOf<TTestQueued>()), "Queued");
  EXPECT_EQ(GetEnumValueCaptionByName("qz_testenums.ttestqueued", 0), "One");
}

// A module's finalisation releases its descriptions, registered or still queued.
TEST(EnumRegistryFront, UnregisteringReleasesTheDescriptions) {
  static constexpr std::string_view kCaptions[] = {"First", "Second"};
  const TQZEnumTypeInfo* type = EnumInfoOf<TTestReleased>();
  // The first pass removes an entry from the installed manager, the second one removes it from the
  // queue before any manager has seen it.
  for (bool queued : {false, true}) {
    SCOPED_TRACE(queued ? "queued" : "registered");
    if (queued) SetEnumDescriptionManager(nullptr);
    RegisterEnumDescriptions(type, "Released", kCaptions);
    // A second type registered beside the first shows that unregistering removes only the type it
    // is given.
    RegisterEnumDescriptions(EnumInfoOf<TTestKept>(), "Kept", kCaptions);
    UnregisterEnumDescriptions(type);
    UnregisterEnumDescriptions(EnumInfoOf<TTestUnregistered>());  // unknown: nothing happens
    if (queued) {
      // Two registrations were queued and one was withdrawn, so just the kept type is left to be
      // handed over.
      EXPECT_EQ(PendingEnumDescriptionCount(), 1);
      SetEnumDescriptionManager(TQZEnumVendorInfoManager::Instance());
    }
    EXPECT_EQ(GetEnumTypeCaption(type), "TTestReleased");
    EXPECT_EQ(GetEnumValueCaption(trSecond), "trSecond");
    // By name the type is now unknown, so the answer is the full qualified name as asked, while
    // the call with the type information above still answers the short name.
    EXPECT_EQ(GetEnumTypeCaptionByName("QZ_TestEnums.TTestReleased"), "QZ_TestEnums.TTestReleased");
    EXPECT_EQ(GetEnumTypeCaption(EnumInfoOf<TTestKept>()), "Kept");
    // Without this, the second pass would find "Kept" left over from the first one and could not
    // show that it arrived through the queue.
    UnregisterEnumDescriptions(EnumInfoOf<TTestKept>());
  }
}

// The base class raises an error that names the called method, so a manager that does not override
// GetTypeCaption is noticed at its first use.
TEST(EnumRegistryFront, TheAbstractManagerRaises) {
  TQZCommonEnumVendorInfoManager base;
  EXPECT_EQ(ErrorOf([&] { base.GetTypeCaption(nullptr); }),
            "Abstract method calling GetTypeCaption");
}

}  // namespace
}  // namespace qz
