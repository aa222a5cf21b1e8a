#include "core/text/locale_format.h"

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <string>

namespace qz {
namespace {

// Passes '#' as the default because no symbol in the table maps to it, so a '#' result proves the
// fallback was taken. The fallback covers an unmapped character (U+0410), an empty symbol and a
// symbol of more than one character, even when its characters would each be usable ("..").
TEST(IcuSymbolToCharTest, Table) {
  struct Case {
    std::u16string symbol;
    char expected;
  };
  const Case cases[] = {
      {u",", ','},      {u"\u00A0", ' '},  {u"\u202F", ' '},  {u"\u2009", ' '}, {u"\u2002", ' '},
      {u"\u00B7", '.'}, {u"\u2019", '\''}, {u"\u066C", '\''}, {u"\u066B", ','}, {u"\u2E41", ','},
      {u"\u2014", '-'}, {u"\u0410", '#'},  {u"", '#'},        {u"..", '#'},
  };
  for (const auto& c : cases) EXPECT_EQ(IcuSymbolToChar(c.symbol, '#'), c.expected);
}

TEST(IcuPatternToFormatTest, Table) {
  struct Case {
    std::u16string pattern;
    const char* expected;
  };
  // A lone y widens to yyyy while yy stays two digits, and ICU's minutes mm become nn because mm
  // means the month here. Five M's shrink to the short name mmm. Era and zone fields vanish, along
  // with a blank that follows them at the start: "G y" gives "yyyy". Quoted text keeps its quotes,
  // so the d in 'de' is not read as a day token.
  const Case cases[] = {
      {u"dd.MM.y", "dd.mm.yyyy"},
      {u"y-MM-dd", "yyyy-mm-dd"},
      {u"M/d/yy", "m/d/yy"},
      {u"EEEE, MMMM d, y", "dddd, mmmm d, yyyy"},
      {u"EEE d MMM yyyy", "ddd d mmm yyyy"},
      {u"MMMMM", "mmm"},
      {u"H:mm", "h:nn"},
      {u"HH:mm:ss", "hh:nn:ss"},
      {u"h:mm a", "h:nn AMPM"},
      {u"h:mm:ss a zzzz", "h:nn:ss AMPM "},  // the blank before the zone stays
      {u"zzzz HH:mm", "hh:nn"},
      {u"G y 'г'.", "yyyy 'г'."},
      {u"'o''clock' h", "'o''clock' h"},
      {u"d 'de' MMMM", "d 'de' mmmm"},
  };
  for (const auto& c : cases) EXPECT_EQ(IcuPatternToFormat(c.pattern), c.expected);
}

// Such a character is two UTF-16 units but one four-byte UTF-8 sequence. Converting the units one
// at a time would break it, so the pair has to be copied together.
TEST(IcuPatternToFormatTest, KeepsLiteralCharactersOutsideTheBmpWhole) {
  EXPECT_EQ(IcuPatternToFormat(u"H:mm \U0001F600"), "h:nn \xF0\x9F\x98\x80");
  EXPECT_EQ(IcuPatternToFormat(u"d \U00020000 y"), "d \xF0\xA0\x80\x80 yyyy");
}

TEST(DeriveCurrencyFormatsTest, Table) {
  struct Case {
    std::u16string pp, ps, np, ns;
    int cur, neg;
  };
  const Case cases[] = {
      {u"$", u"", u"-$", u"", 0, 1},
      {u"", u"\u00A0₽", u"-", u"\u00A0₽", 3, 8},
      {u"$\u00A0", u"", u"$\u00A0-", u"", 2, 12},
      {u"", u"$", u"(", u"$)", 1, 4},
      {u"", u" $", u"(", u" $)", 3, 15},
      {u"$", u"", u"($", u")", 0, 0},
      {u"$ ", u"", u"($ ", u")", 2, 14},
      {u"$", u" x", u"(", u" $)", 255, 15},
      {u"", u"$", u"-", u"$", 1, 5},
      {u"$ ", u"", u"-$ ", u"", 2, 9},
      {u"$", u"", u"$", u"-", 0, 3},
      {u"$ ", u"", u"$ ", u"-", 2, 11},
      {u"$", u"", u"$-", u"", 0, 2},
      {u"", u"$", u"", u"-$", 1, 6},
      {u"", u"$", u"", u"- $", 1, 13},
      {u"", u"$", u"", u"$-", 1, 7},
      {u"", u" $", u"", u" $-", 3, 10},
      {u"", u"$", u"", u"", 1, 255},
      {u"", u"$", u"($", u" )", 1, 255},
      {u"", u"$", u"\u2212", u"$", 1, 5},
  };
  for (const auto& c : cases) {
    // 99 is neither a format code nor the 255 for "no fit", so an output left unwritten fails the
    // check.
    uint8_t cur = 99, neg = 99;
    DeriveCurrencyFormats(c.pp, c.ps, c.np, c.ns, cur, neg);
    EXPECT_EQ(cur, c.cur);
    EXPECT_EQ(neg, c.neg);
  }
}

// The expected texts come from ICU's locale data, so a different ICU release can change them
// without any change in the builder.
TEST(BuildFormatSettingsTest, RussianFromIcu72) {
  const TQZLocaleSettings s = BuildLocaleSettings("ru_RU");
  const TQZFormatSettings& f = s.FormatSettings;
  EXPECT_EQ(s.LocaleId, PackLocaleName("ru_RU"));
  EXPECT_EQ(s.AnsiCodePage, 1251);
  EXPECT_EQ(f.CurrencyFormat, 3);
  EXPECT_EQ(f.NegCurrFormat, 8);
  EXPECT_EQ(f.CurrencyString, "₽");
  EXPECT_EQ(f.CurrencyDecimals, 2);
  EXPECT_EQ(f.ThousandSeparator, ' ');  // U+00A0
  EXPECT_EQ(f.DecimalSeparator, ',');
  EXPECT_EQ(f.DateSeparator, '.');
  // The pattern's full stops are stored as '/', and the real character is kept only in
  // DateSeparator; a formatter puts the two together again to write 05.03.2024.
  EXPECT_EQ(f.ShortDateFormat, "dd/mm/yyyy");
  EXPECT_EQ(f.TimeSeparator, ':');
  EXPECT_EQ(f.ShortTimeFormat, "hh:nn");
  EXPECT_EQ(f.LongTimeFormat, "hh:nn:ss");
  EXPECT_EQ(f.LongMonthNames[1], "января");
  // Russian needs both lists: the genitive form goes with a day number, the standalone form names
  // the month by itself.
  EXPECT_EQ(f.StandaloneMonthNames[1], "январь");
  EXPECT_TRUE(f.StandaloneMonthNamesDiffer);
  EXPECT_EQ(f.LongDayNames[1], "воскресенье");
  EXPECT_EQ(f.TrueStrings, (std::vector<std::string>{"Истина", "True"}));
  EXPECT_EQ(f.FalseStrings, (std::vector<std::string>{"Ложь", "False"}));
  EXPECT_EQ(f.TwoDigitYearCenturyWindow, 50);
}

// Replacing the pattern's own separator with '/' is the record builder's work. IcuPatternToFormat
// alone leaves "y-MM-dd" as "yyyy-mm-dd"; here the same pattern ends as "yyyy/mm/dd" with '-' in
// DateSeparator.
TEST(BuildFormatSettingsTest, DateSeparatorComesFromTheShortDatePattern) {
  // ICU 72 short date patterns: sv_SE and lt_LT y-MM-dd, nl_NL dd-MM-y, en_ZA y/MM/dd.
  const struct {
    const char* locale;
    const char* shortDateFormat;
    char separator;
  } cases[] = {
      {"sv_SE", "yyyy/mm/dd", '-'},
      {"lt_LT", "yyyy/mm/dd", '-'},
      {"nl_NL", "dd/mm/yyyy", '-'},
      {"en_ZA", "yyyy/mm/dd", '/'},
  };
  for (const auto& c : cases) {
    TQZFormatSettings f;
    BuildFormatSettings(c.locale, f);
    EXPECT_EQ(f.ShortDateFormat, c.shortDateFormat) << c.locale;
    EXPECT_EQ(f.DateSeparator, c.separator) << c.locale;
  }
}

TEST(BuildFormatSettingsTest, EnglishFromIcu72) {
  const TQZLocaleSettings s = BuildLocaleSettings("en_US");
  const TQZFormatSettings& f = s.FormatSettings;
  EXPECT_EQ(s.AnsiCodePage, 1252);
  EXPECT_EQ(f.CurrencyFormat, 0);
  EXPECT_EQ(f.NegCurrFormat, 1);
  EXPECT_EQ(f.CurrencyString, "$");
  EXPECT_EQ(f.ThousandSeparator, ',');
  EXPECT_EQ(f.DecimalSeparator, '.');
  EXPECT_EQ(f.ShortDateFormat, "m/d/yy");
  EXPECT_EQ(f.DateSeparator, '/');
  EXPECT_EQ(f.LongDateFormat, "dddd, mmmm d, yyyy");
  // ICU 72's narrow no-break space before the AM or PM becomes a plain blank.
  EXPECT_EQ(f.ShortTimeFormat, "h:nn AMPM");
  EXPECT_EQ(f.LongTimeFormat, "h:nn:ss AMPM");
  EXPECT_EQ(f.TimeAMString, "AM");
  EXPECT_EQ(f.TimePMString, "PM");
  EXPECT_EQ(f.ShortMonthNames[12], "Dec");
  EXPECT_EQ(f.ShortDayNames[7], "Sat");
  EXPECT_FALSE(f.StandaloneMonthNamesDiffer);
  EXPECT_EQ(f.TrueStrings, std::vector<std::string>{"True"});
}

// No locale's date and time formats or AM and PM texts keep ICU's narrow no-break space
// (U+202F): a single-byte code page could not write it.
TEST(BuildFormatSettingsTest, NoNarrowNoBreakSpaceInDateAndTimeTexts) {
  const int32_t count = uloc_countAvailable();
  // Without this an ICU that reports no locales would let the loop pass without checking anything.
  ASSERT_GT(count, 0);
  for (int32_t i = 0; i < count; ++i) {
    const char* name = uloc_getAvailable(i);
    SCOPED_TRACE(name);
    TQZFormatSettings f;
    BuildFormatSettings(name, f);
    for (const std::string* text : {&f.ShortDateFormat, &f.LongDateFormat, &f.ShortTimeFormat,
                                    &f.LongTimeFormat, &f.TimeAMString, &f.TimePMString})
      EXPECT_EQ(text->find("\u202F"), std::string::npos) << *text;
  }
}

TEST(BuildFormatSettingsTest, SeparatorsRewrittenIntoFormats) {
  // Finnish uses the full stop between hours and minutes; Swiss German an apostrophe group.
  const TQZFormatSettings fi = BuildLocaleSettings("fi_FI").FormatSettings;
  EXPECT_EQ(fi.TimeSeparator, '.');
  // The format holds ':' although Finnish writes a full stop, since ':' stands for TimeSeparator:
  // 9:05 comes out as 9.05.
  EXPECT_EQ(fi.ShortTimeFormat, "h:nn");
  EXPECT_EQ(fi.LongTimeFormat, "h:nn:ss");
  EXPECT_EQ(BuildLocaleSettings("de_CH").FormatSettings.ThousandSeparator, '\'');
}

TEST(DefaultLocaleSettingsTest, UnpackableDefaultFallsBackToRoot) {
  // Neither name can be packed into an id: one has a numeric region, the other a variant.
  for (const char* name : {"es_419", "ca_ES_VALENCIA"}) {
    SCOPED_TRACE(name);
    const TQZLocaleSettings s = BuildDefaultLocaleSettings(name);
    EXPECT_EQ(s.LocaleId, 671218u);
    EXPECT_EQ(GetLocaleName(&s), "root");
  }
  // Keywords after '@' are not part of the base name, so they don't force the fallback to root.
  const TQZLocaleSettings ru = BuildDefaultLocaleSettings("ru_RU@calendar=gregorian");
  EXPECT_EQ(ru.LocaleId, PackLocaleName("ru_RU"));
  EXPECT_EQ(ru.FormatSettings.TrueStrings[0], "Истина");
}

TEST(ProcessRecordsTest, InvariantAndVariants) {
  const TQZLocaleSettings& inv = InvariantLocaleSettings();
  EXPECT_EQ(inv.LocaleId, 671218u);
  EXPECT_EQ(inv.AnsiCodePage, 1252);
  const TQZFormatSettings& f = inv.FormatSettings;
  EXPECT_EQ(f.DateSeparator, '.');
  EXPECT_EQ(f.ShortDateFormat, "YYYY/MM/DD");
  EXPECT_EQ(f.LongTimeFormat, "HH:NN:SS");
  EXPECT_EQ(f.LongMonthNames[9], "September");
  EXPECT_EQ(f.StandaloneMonthNames[9], "September");
  EXPECT_EQ(f.LongDayNames[1], "Sunday");
  EXPECT_EQ(f.CurrencyDecimals, 0);
  EXPECT_EQ(f.CurrencyString, "");
  // Compares addresses: the format part must be the one inside the invariant record, not a copy.
  EXPECT_EQ(&InvariantFormatSettings(), &inv.FormatSettings);

  EXPECT_EQ(PointFormatSettings().DecimalSeparator, '.');
  EXPECT_EQ(CommaFormatSettings().DecimalSeparator, ',');
  // Only the decimal separator is replaced; the thousand separator stays whatever the default
  // locale gave.
  EXPECT_EQ(CommaFormatSettings().ThousandSeparator,
            DefaultLocaleSettings().FormatSettings.ThousandSeparator);
  EXPECT_EQ(DefaultFormatSettings(), DefaultLocaleSettings().FormatSettings);
}

TEST(SharedRecordTest, CountAndPublish) {
  std::atomic<TQZSharedLocaleSettings*> cell{nullptr};
  TQZSharedLocaleSettings* a = NewSharedLocaleSettings();
  EXPECT_EQ(a->RefCount(), 1);
  // Publishing hands the creator's single reference to the cell, so the test must not release a
  // for it.
  EXPECT_EQ(PublishLocaleSettings(cell, a), a);
  TQZSharedLocaleSettings* b = NewSharedLocaleSettings();
  EXPECT_EQ(PublishLocaleSettings(cell, b), a);  // b released
  // The count goes to 2 and back to 1, leaving the cell's reference; ReleaseAndClear then drops it
  // to 0 and frees the record, after which a must not be used.
  a->AddRef();
  EXPECT_EQ(a->RefCount(), 2);
  ReleaseLocaleSettings(a);
  ReleaseAndClear(cell);
  EXPECT_EQ(cell.load(), nullptr);
}

TEST(SharedRecordTest, SharedDefaultGainsOneReferencePerCall) {
  TQZSharedLocaleSettingsRef first = GetSharedDefaultSettings();
  // Taken as a baseline because other holders in the process may also count on this record.
  const int32_t count = first->RefCount();
  {
    TQZSharedLocaleSettingsRef again = GetFormatSettings(nullptr);
    EXPECT_EQ(again.get(), first.get());
    EXPECT_EQ(first->RefCount(), count + 1);
  }
  EXPECT_EQ(first->RefCount(), count);
  EXPECT_EQ(first->Settings, DefaultLocaleSettings());
}

// Can only fill in a record the caller supplies, which makes GetFormatSettings create a new one.
class RuSettingsObject : public TQZImplements<TQZInterfacedObject, IQZLocaleSettings> {
  QZ_CLASS(RuSettingsObject, TQZInterfacedObject)

 public:
  void get_LocaleSettings(TQZLocaleSettings& s) override { s = BuildLocaleSettings("ru_RU"); }
};

class RefSettingsObject : public TQZImplements<TQZInterfacedObject, IQZLocaleSettingsRef> {
  QZ_CLASS(RefSettingsObject, TQZInterfacedObject)

 public:
  // Adopt takes over the count of 1 that the new record starts with, so the member is its sole
  // holder.
  TQZSharedLocaleSettingsRef Shared = TQZSharedLocaleSettingsRef::Adopt(NewSharedLocaleSettings());
  TQZSharedLocaleSettingsRef GetLocaleSettings() override { return Shared; }
};

TEST(GetFormatSettingsTest, ThreePaths) {
  auto plain = Make<TQZInterfacedObject>();
  EXPECT_EQ(GetFormatSettings(plain.get()).get(), GetSharedDefaultSettings().get());

  auto ru = Make<RuSettingsObject>();
  IUnknown* ruUnk = static_cast<IQZLocaleSettings*>(ru.get());
  TQZSharedLocaleSettingsRef s = GetFormatSettings(ruUnk);
  // A freshly filled record belongs to the caller alone.
  EXPECT_EQ(s->RefCount(), 1);
  EXPECT_EQ(s->Settings.FormatSettings.DecimalSeparator, ',');

  auto holder = Make<RefSettingsObject>();
  TQZSharedLocaleSettingsRef r =
      GetFormatSettings(static_cast<IQZLocaleSettingsRef*>(holder.get()));
  EXPECT_EQ(r.get(), holder->Shared.get());
  // One reference is the holder's, the other r's; no copy of the record was made.
  EXPECT_EQ(r->RefCount(), 2);

  TQZSharedLocaleSettingsRef var = r;
  // var raised the count to 3, and assigning must release that reference, which brings it back to
  // 2.
  AssignFormatSettings(var, ruUnk);
  EXPECT_EQ(r->RefCount(), 2);
  EXPECT_EQ(var->Settings.LocaleId, PackLocaleName("ru_RU"));

  TQZLocaleSettings copy;
  GetLocaleSettingsCopy(copy, ruUnk);
  EXPECT_EQ(copy.AnsiCodePage, 1251);
  // Reuses the Russian copy to show that a null object overwrites the whole record with the
  // default.
  GetLocaleSettingsCopy(copy, nullptr);
  EXPECT_EQ(copy, DefaultLocaleSettings());
}

TEST(MakeFormatSettingsTest, GivenValuesElseDefaults) {
  const TQZFormatSettings& d = DefaultFormatSettings();
  // The 0, "" and final 0 mean "not given" for the time separator, AM text and century window.
  const TQZFormatSettings f = MakeFormatSettings("dd/mm/yyyy", '.', 0, ',', "", "pm", 0);
  EXPECT_EQ(f.ShortDateFormat, "dd/mm/yyyy");
  EXPECT_EQ(f.DateSeparator, '.');
  EXPECT_EQ(f.TimeSeparator, d.TimeSeparator);
  EXPECT_EQ(f.DecimalSeparator, ',');
  EXPECT_EQ(f.TimeAMString, d.TimeAMString);
  EXPECT_EQ(f.TimePMString, "pm");
  EXPECT_EQ(f.TwoDigitYearCenturyWindow, d.TwoDigitYearCenturyWindow);
}

TEST(SetBooleanNamesTest, RussianWordsWrittenEnglishStillAccepted) {
  TQZFormatSettings f;
  SetBooleanNames(f, "RU_ru");
  EXPECT_EQ(f.TrueStrings[0], "Истина");
  EXPECT_EQ(f.TrueStrings[1], "True");
  // The second call must replace the lists, not append to them. A name shorter than two letters
  // counts as not Russian.
  SetBooleanNames(f, "r");
  EXPECT_EQ(f.TrueStrings, std::vector<std::string>{"True"});
  EXPECT_EQ(f.FalseStrings, std::vector<std::string>{"False"});
}

TEST(LocaleAnsiCodePageTest, Table) {
  struct Case {
    const char* name;
    uint16_t cp;
  };
  const Case cases[] = {{"ru_RU", 1251}, {"en_US", 1252}, {"pl_PL", 1250}, {"el_GR", 1253},
                        {"tr_TR", 1254}, {"he_IL", 1255}, {"ar_SA", 1256}, {"lt_LT", 1257},
                        {"ja_JP", 932},  {"zh_CN", 936},  {"zh_TW", 950},  {"root", 1252}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The root id is passed directly rather than packed from its name, and gets the fallback page
    // 1252.
    EXPECT_EQ(LocaleAnsiCodePage(std::string_view(c.name) == "root" ? LocaleIdRoot
                                                                    : PackLocaleName(c.name)),
              c.cp);
  }
}

}  // namespace
}  // namespace qz
