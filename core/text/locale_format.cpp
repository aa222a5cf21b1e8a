/*
 * Builds locale records from ICU data and hands them out as reference-counted shared records or as
 * process-wide constants. BuildLocaleSettings drives the work: BuildFormatSettings reads symbols,
 * patterns and names from ICU, and helpers turn them into single-character separators, format
 * strings and currency layout codes. Records() builds the process-wide records on first use, and
 * GetSharedDefaultSettings publishes one shared copy of the default. GetFormatSettings and
 * GetLocaleSettingsCopy ask an object for its settings and fall back to that default.
 */
#include "core/text/locale_format.h"

#include <unicode/udat.h>
#include <unicode/uloc.h>
#include <unicode/unum.h>

#include <memory>

#include "core/text/strutils.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Shared records

int32_t TQZSharedLocaleSettings::Release() noexcept {
  // fetch_sub returns the count before the decrement, hence the extra minus one. The
  // acquire-release order lets the thread that deletes the record see what the other holders did
  // before letting go.
  const int32_t n = fCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n == 0) delete this;
  return n;
}

TQZSharedLocaleSettings* NewSharedLocaleSettings() { return new TQZSharedLocaleSettings(); }

// The record starts with one reference, which belongs to the caller: either adopt it into a handle
// or release it.
TQZSharedLocaleSettings* NewSharedLocaleSettings(const TQZLocaleSettings& copyOf) {
  return new TQZSharedLocaleSettings(copyOf);
}

void ReleaseLocaleSettings(TQZSharedLocaleSettings* settings) noexcept {
  if (settings) settings->Release();
}

void ReleaseAndClear(TQZSharedLocaleSettings*& variable) noexcept {
  TQZSharedLocaleSettings* s = variable;
  // Cleared before the release, so the variable never points to a record that may already be
  // deleted.
  variable = nullptr;
  ReleaseLocaleSettings(s);
}

void ReleaseAndClear(std::atomic<TQZSharedLocaleSettings*>& variable) noexcept {
  // The exchange hands the pointer to exactly one caller, so two threads clearing the same
  // variable cannot release it twice.
  ReleaseLocaleSettings(variable.exchange(nullptr, std::memory_order_acq_rel));
}

// Takes over the caller's reference in both outcomes. If the variable was empty it now owns
// settings; otherwise settings is released and the record already there is returned. The returned
// pointer is covered by the variable's reference, so the caller must add its own to keep it.
TQZSharedLocaleSettings* PublishLocaleSettings(std::atomic<TQZSharedLocaleSettings*>& variable,
                                               TQZSharedLocaleSettings* settings) noexcept {
  TQZSharedLocaleSettings* expected = nullptr;
  if (variable.compare_exchange_strong(expected, settings, std::memory_order_acq_rel))
    return settings;
  ReleaseLocaleSettings(settings);
  return expected;
}

// ---------------------------------------------------------------------------------------
// Building from ICU

namespace {

std::string ToUtf8(const UChar* s, int32_t n) {
  if (n <= 0) return {};
  return Utf16ToUtf8(std::u16string_view(s, static_cast<size_t>(n)), TQZUtfInvalid::Reject);
}

struct NumFormatCloser {
  void operator()(UNumberFormat* f) const { unum_close(f); }
};
struct DateFormatCloser {
  void operator()(UDateFormat* f) const { udat_close(f); }
};
using NumFormat = std::unique_ptr<UNumberFormat, NumFormatCloser>;
using DateFormat = std::unique_ptr<UDateFormat, DateFormatCloser>;

// ICU often puts a no-break space between amount and currency sign, so it counts as a blank just
// like U+0020.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\u00A0'; }
// Some locales write negative amounts with U+2212 instead of the ASCII hyphen.
bool IsMinus(char16_t c) { return c == u'-' || c == u'\u2212'; }

// A text attribute of at most capacity units; empty on failure.
std::u16string TextAttribute(UNumberFormat* f, UNumberFormatTextAttribute attr, int32_t cap) {
  // Bounds cap: callers may pass at most 16.
  UChar buf[16];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = unum_getTextAttribute(f, attr, buf, cap, &status);
  // A longer text makes ICU report an overflow, which ends up here as empty. A text of exactly cap
  // units only raises a warning about the missing terminator and is accepted, which is why the
  // length is used and not a terminator.
  if (U_FAILURE(status) || n < 0 || n > cap) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(buf), static_cast<size_t>(n));
}

// On failure out is left untouched, so callers test the result before they use it.
bool Symbol(UNumberFormat* f, UNumberFormatSymbol sym, int32_t cap, std::u16string& out) {
  UChar buf[16];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = unum_getSymbol(f, sym, buf, cap, &status);
  if (U_FAILURE(status) || n < 0 || n > cap) return false;
  out.assign(reinterpret_cast<const char16_t*>(buf), static_cast<size_t>(n));
  return true;
}

// The converted pattern of a date/time format; false when ICU fails.
bool PatternOf(const char* locale, UDateFormatStyle timeStyle, UDateFormatStyle dateStyle,
               std::string& out) {
  UErrorCode status = U_ZERO_ERROR;
  DateFormat f(udat_open(timeStyle, dateStyle, locale, nullptr, -1, nullptr, -1, &status));
  // On each failure path out keeps its former value, so a format string that ICU cannot supply
  // stays as the caller had it.
  if (U_FAILURE(status) || !f) return false;
  UChar buf[50];
  const int32_t n = udat_toPattern(f.get(), false, buf, 50, &status);
  if (U_FAILURE(status) || n < 0 || n > 50) return false;
  out = IcuPatternToFormat(
      std::u16string_view(reinterpret_cast<const char16_t*>(buf), static_cast<size_t>(n)));
  return true;
}

bool DateSymbol(UDateFormat* f, UDateFormatSymbolType type, int32_t index, std::string& out) {
  UChar buf[64];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = udat_getSymbols(f, type, index, buf, 64, &status);
  if (U_FAILURE(status) || n < 0 || n > 64) return false;
  out = ToUtf8(buf, n);
  return true;
}

// Replaces every sep outside single-quoted text by repl.
void ReplaceOutsideQuotes(std::string& s, char sep, char repl) {
  // A doubled quote toggles twice and so leaves the state unchanged. In "d.m 'a.b'" the first dot
  // is replaced and the one in the quotes stays.
  bool quoted = false;
  for (char& c : s) {
    if (c == '\'')
      quoted = !quoted;
    else if (!quoted && c == sep)
      c = repl;
  }
}

// Picks by position in s, not by order in set: "dd.mm.yyyy" with "/.-" gives '.'. Quoted text is
// skipped, so a dot in a literal word is not taken for a separator.
char FirstOf(const std::string& s, std::string_view set, char fallback) {
  bool quoted = false;
  for (char c : s) {
    if (c == '\'')
      quoted = !quoted;
    else if (!quoted && set.find(c) != std::string_view::npos)
      return c;
  }
  return fallback;
}

// Every narrow no-break space (U+202F) of s becomes a plain blank.
void PlainNarrowNoBreakSpaces(std::string& s) {
  static constexpr std::string_view kNarrow = "\xE2\x80\xAF";
  // Three UTF-8 bytes shrink to one blank at p, so the search goes on at p + 1, right behind it.
  for (size_t p = s.find(kNarrow); p != std::string::npos; p = s.find(kNarrow, p + 1))
    s.replace(p, kNarrow.size(), " ");
}

}  // namespace

// The separator fields hold one char, so a typographic symbol is mapped to its nearest ASCII
// relative: a grouping sign U+202F becomes a blank, U+2019 an apostrophe. An empty symbol, one of
// several units or an unlisted one gives defaultChar.
char IcuSymbolToChar(std::u16string_view symbol, char defaultChar) {
  if (symbol.size() != 1) return defaultChar;
  const char16_t c = symbol[0];
  if (c < 128) return static_cast<char>(c);
  switch (c) {
    case u'\u00A0':
    case u'\u2002':
    case u'\u2003':
    case u'\u2009':
    case u'\u202F':
      return ' ';
    case u'\u00B7':
      return '.';
    case u'\u02D9':
    case u'\u066C':
    case u'\u2019':
    case u'\u2396':
      return '\'';
    case u'\u066B':
    case u'\u2E41':
      return ',';
    case u'\u2014':
      return '-';
    default:
      return defaultChar;
  }
}

// Translates an ICU date pattern letter run by letter run. "EEEE, MMMM d, y" becomes "dddd, mmmm
// d, yyyy", and "h:mm a" becomes "h:nn AMPM". Minutes turn into n because m already stands for
// months in the result.
std::string IcuPatternToFormat(std::u16string_view p) {
  std::string out;
  const size_t n = p.size();
  size_t i = 0;
  // Measures the run of ch at i and moves i past it, so the cases below that call it must not
  // advance i again.
  auto runOf = [&](char16_t ch) {
    size_t k = i;
    while (k < n && p[k] == ch) ++k;
    const size_t len = k - i;
    i = k;
    return len;
  };
  static constexpr std::u16string_view kDropped = u"ADFGLOQSUVWXYZcegqruvwxz";
  while (i < n) {
    const char16_t c = p[i];
    if (c == u'\'') {
      // Quoted text is copied with its quotes, so its letters are not read as fields, here or
      // later in ReplaceOutsideQuotes. In "d 'de' MMMM" the word de survives. Without a closing
      // quote the rest of the pattern is taken as literal.
      size_t k = i + 1;
      while (k < n && p[k] != u'\'') ++k;
      const size_t end = k < n ? k + 1 : n;
      out += ToUtf8(reinterpret_cast<const UChar*>(p.data() + i), static_cast<int32_t>(end - i));
      i = end;
      continue;
    }
    switch (c) {
      case u'y':
        // Just a run of exactly two means a two-digit year; a single y is ICU's usual full year
        // and becomes "yyyy".
        out += runOf(c) == 2 ? "yy" : "yyyy";
        continue;
      case u'M': {
        // Runs over five count as five. Three and five letters both give "mmm", so ICU's narrow
        // one-letter month becomes the abbreviated name.
        const size_t len = std::min<size_t>(runOf(c), 5);
        out += len == 1 ? "m" : len == 2 ? "mm" : len == 4 ? "mmmm" : "mmm";
        continue;
      }
      case u'E':
        // Four letters select the full weekday name; other lengths, the narrow form included, give
        // the abbreviated one.
        out += std::min<size_t>(runOf(c), 5) == 4 ? "dddd" : "ddd";
        continue;
      case u'd':
        out += runOf(c) >= 2 ? "dd" : "d";
        continue;
      // The four hour letters differ in ICU by 12- or 24-hour counting and by starting at 0 or 1.
      // That difference is not kept here; only the padding is.
      case u'H':
      case u'K':
      case u'h':
      case u'k':
        out += runOf(c) >= 2 ? "hh" : "h";
        continue;
      case u'm':
        out += runOf(c) >= 2 ? "nn" : "n";
        continue;
      case u's':
        out += runOf(c) >= 2 ? "ss" : "s";
        continue;
      case u'a':
        out += "AMPM";
        ++i;
        continue;
      default:
        break;
    }
    if (kDropped.find(c) != std::u16string_view::npos) {
      // These fields have no counterpart in the result. One blank after them goes too, so "G y"
      // becomes "yyyy" without a leading gap.
      runOf(c);
      if (i < n && p[i] == u' ') ++i;
      continue;
    }
    // A character outside the BMP is taken whole, both units of its pair.
    const size_t units =
        c >= 0xD800 && c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF ? 2 : 1;
    out += ToUtf8(reinterpret_cast<const UChar*>(p.data() + i), static_cast<int32_t>(units));
    i += units;
  }
  return out;
}

// Finds the layout codes from what ICU prints before and after positive (pp, ps) and negative (np,
// ns) amounts. The side that holds the currency sign, a blank next to the number and the place of
// the minus or parenthesis pick the code. Combinations without a code give 255.
void DeriveCurrencyFormats(std::u16string_view pp, std::u16string_view ps, std::u16string_view np,
                           std::u16string_view ns, uint8_t& currencyFormat,
                           uint8_t& negCurrFormat) {
  // A suffix that starts with a blank, such as a no-break space and a currency sign after an empty
  // prefix, gives 3. The prefix "$" with an empty suffix gives 0, and "$ " gives 2.
  const bool psBlank = !ps.empty() && IsBlank(ps.front());
  if (!pp.empty())
    currencyFormat = psBlank ? 255 : IsBlank(pp.back()) ? 2 : 0;
  else
    currencyFormat = psBlank ? 3 : 1;

  const bool nsBlank = !ns.empty() && IsBlank(ns.front());
  uint8_t neg = 255;
  if (!np.empty() && np.front() == u'(') {
    // A lone parenthesis means that the sign is in the suffix: "(" with " $)" gives 15, "(" with
    // "$)" gives 4. Otherwise it is in the prefix: "($" with ")" gives 0, and "($ " gives 14. A
    // longer prefix with a suffix that starts with a blank stays 255.
    if (np.size() == 1)
      neg = nsBlank ? 15 : 4;
    else if (!nsBlank)
      neg = IsBlank(np.back()) ? 14 : 0;
  } else if (!np.empty() && IsMinus(np.front())) {
    // The same split for a leading minus: "-" with " $" gives 8, while "-$" with an empty suffix
    // gives 1.
    if (np.size() == 1)
      neg = nsBlank ? 8 : 5;
    else
      neg = IsBlank(np.back()) ? 9 : 1;
  } else if (!np.empty()) {
    // The prefix does not begin with a minus, so it holds the sign, and a suffix is taken to be
    // the trailing minus: "$" with "-" gives 3, "$ " with "-" gives 11.
    if (!ns.empty()) {
      neg = IsBlank(np.back()) ? 11 : 3;
    } else {
      // With no suffix the minus is looked for at the end of the prefix: "$ -" has a blank before
      // its last unit and gives 12, "$-" gives 2.
      const size_t m = np.size();
      neg = (m >= 2 && IsMinus(np[m - 1]) && IsBlank(np[m - 2])) ? 12 : 2;
    }
  } else if (!ns.empty()) {
    // With an empty prefix everything follows the number. A minus in front decides between "-$"
    // (6) and "- $" (13); otherwise "$-" gives 7 and " $-" gives 10.
    if (IsMinus(ns.front()))
      neg = (ns.size() >= 2 && IsBlank(ns[1])) ? 13 : 6;
    else
      neg = nsBlank ? 10 : 7;
  }
  negCurrFormat = neg;
}

// Fills fs step by step, and a step that ICU cannot serve leaves its field as it was.
// standaloneMonths may be null when the caller does not need those names.
void BuildFormatSettings(std::string_view localeName, TQZFormatSettings& fs,
                         TQZMonthNames* standaloneMonths) {
  // ICU wants a null-terminated name, which a string_view does not promise.
  const std::string locale(localeName);
  const char* loc = locale.c_str();

  // Currency and number symbols.
  fs.CurrencyString = "$";
  // These values are set first and remain when the currency formatter cannot be opened or one of
  // its symbols cannot be read.
  fs.CurrencyDecimals = 2;
  fs.ThousandSeparator = ',';
  fs.DecimalSeparator = '.';
  fs.ListSeparator = ',';
  {
    UErrorCode status = U_ZERO_ERROR;
    NumFormat nf(unum_open(UNUM_CURRENCY, nullptr, 0, loc, nullptr, &status));
    if (U_SUCCESS(status) && nf) {
      std::u16string sym;
      if (Symbol(nf.get(), UNUM_CURRENCY_SYMBOL, 8, sym) && !sym.empty())
        fs.CurrencyString =
            ToUtf8(reinterpret_cast<const UChar*>(sym.data()), static_cast<int32_t>(sym.size()));
      DeriveCurrencyFormats(TextAttribute(nf.get(), UNUM_POSITIVE_PREFIX, 10),
                            TextAttribute(nf.get(), UNUM_POSITIVE_SUFFIX, 10),
                            TextAttribute(nf.get(), UNUM_NEGATIVE_PREFIX, 10),
                            TextAttribute(nf.get(), UNUM_NEGATIVE_SUFFIX, 10), fs.CurrencyFormat,
                            fs.NegCurrFormat);
      const int32_t digits = unum_getAttribute(nf.get(), UNUM_MIN_FRACTION_DIGITS);
      // Zero is a valid count, for currencies without minor units, and is kept; only a negative
      // answer falls back to 2.
      fs.CurrencyDecimals = static_cast<uint8_t>(digits < 0 ? 2 : digits);
      if (Symbol(nf.get(), UNUM_GROUPING_SEPARATOR_SYMBOL, 10, sym))
        fs.ThousandSeparator = IcuSymbolToChar(sym, ',');
      if (Symbol(nf.get(), UNUM_DECIMAL_SEPARATOR_SYMBOL, 10, sym))
        fs.DecimalSeparator = IcuSymbolToChar(sym, '.');
      if (Symbol(nf.get(), UNUM_PATTERN_SEPARATOR_SYMBOL, 10, sym))
        fs.ListSeparator = IcuSymbolToChar(sym, ',');
    }
  }

  // Date and time patterns.
  PatternOf(loc, UDAT_NONE, UDAT_SHORT, fs.ShortDateFormat);
  PatternOf(loc, UDAT_NONE, UDAT_FULL, fs.LongDateFormat);
  PatternOf(loc, UDAT_SHORT, UDAT_NONE, fs.ShortTimeFormat);
  PatternOf(loc, UDAT_MEDIUM, UDAT_NONE, fs.LongTimeFormat);

  UErrorCode status = U_ZERO_ERROR;
  static const UChar kGmt[] = {u'G', u'M', u'T'};
  // This formatter just supplies names and AM/PM texts; no date is formatted with it.
  DateFormat df(udat_open(UDAT_FULL, UDAT_FULL, loc, kGmt, 3, nullptr, -1, &status));
  const bool haveDates = U_SUCCESS(status) && df;
  if (haveDates) {
    std::string s;
    // The limit counts UTF-8 bytes, not characters. A longer text is ignored and the field keeps
    // its value.
    if (DateSymbol(df.get(), UDAT_AM_PMS, 0, s) && s.size() <= 90) fs.TimeAMString = s;
    if (DateSymbol(df.get(), UDAT_AM_PMS, 1, s) && s.size() <= 90) fs.TimePMString = s;
  }
  fs.TwoDigitYearCenturyWindow = 50;
  // ICU (from 72 on) puts a narrow no-break space before the AM or PM of a time; the formats of
  // the system's locales have a plain blank there, which every code page writes and which
  // every node formatting dates then shares.
  for (std::string* text : {&fs.ShortDateFormat, &fs.LongDateFormat, &fs.ShortTimeFormat,
                            &fs.LongTimeFormat, &fs.TimeAMString, &fs.TimePMString})
    PlainNarrowNoBreakSpaces(*text);

  // The separator moves into its own field and the pattern keeps '/' as a placeholder:
  // "dd.mm.yyyy" gives '.' and "dd/mm/yyyy". The separator must be read before the pattern is
  // rewritten, or it would be lost. The long date keeps its punctuation.
  fs.DateSeparator = FirstOf(fs.ShortDateFormat, "/.-", '/');
  if (fs.DateSeparator != '/') ReplaceOutsideQuotes(fs.ShortDateFormat, fs.DateSeparator, '/');
  // The short format alone decides the separator, and both formats are then rewritten with it:
  // "h.nn" gives '.' and "h:nn".
  fs.TimeSeparator = FirstOf(fs.ShortTimeFormat, ":.", ':');
  if (fs.TimeSeparator != ':') {
    ReplaceOutsideQuotes(fs.ShortTimeFormat, fs.TimeSeparator, ':');
    ReplaceOutsideQuotes(fs.LongTimeFormat, fs.TimeSeparator, ':');
  }

  if (haveDates) {
    // ICU numbers weekdays from 1, Sunday first, with slot 0 unused, so the index carries over
    // unchanged.
    for (int i = 1; i <= 7; ++i) {
      DateSymbol(df.get(), UDAT_SHORT_WEEKDAYS, i, fs.ShortDayNames[i]);
      DateSymbol(df.get(), UDAT_WEEKDAYS, i, fs.LongDayNames[i]);
    }
    for (int i = 1; i <= 12; ++i) {
      // ICU counts months from 0 while the name arrays here start at 1: January is symbol 0 and
      // goes to element 1.
      DateSymbol(df.get(), UDAT_SHORT_MONTHS, i - 1, fs.ShortMonthNames[i]);
      DateSymbol(df.get(), UDAT_MONTHS, i - 1, fs.LongMonthNames[i]);
      if (standaloneMonths)
        DateSymbol(df.get(), UDAT_STANDALONE_MONTHS, i - 1, (*standaloneMonths)[i]);
    }
  }
}

// Only the first two letters of base are tested, in either case. Element 0 is the local spelling;
// for Russian the English words follow as a second accepted entry.
void SetBooleanNames(TQZFormatSettings& settings, std::string_view base) {
  const bool ru =
      base.size() >= 2 && (base[0] == 'r' || base[0] == 'R') && (base[1] == 'u' || base[1] == 'U');
  if (ru) {
    settings.FalseStrings = {"Ложь", "False"};
    settings.TrueStrings = {"Истина", "True"};
  } else {
    settings.FalseStrings = {"False"};
    settings.TrueStrings = {"True"};
  }
}

namespace {
// The process ANSI code page stand-in.
constexpr uint16_t kProcessAnsiCodePage = 1252;

// Windows' default ANSI code page of an LCID (0 when unknown).
uint16_t AnsiCodePageOfLcid(uint32_t lcid) {
  // An LCID keeps the primary language in its low ten bits and the sublanguage above them: 0x0C1A
  // splits into 0x1A and 3, which selects 1251 below, while 0x041A has sublanguage 1 and gives
  // 1250.
  const uint32_t primary = lcid & 0x3FF;
  const uint32_t sub = lcid >> 10;
  switch (primary) {
    case 0x05:
    case 0x0E:
    case 0x15:
    case 0x18:
    case 0x1B:
    case 0x24:
    case 0x1C:
      return 1250;
    case 0x1A:  // Croatian, Serbian, Bosnian: Cyrillic sub-languages use 1251
      return (sub == 3 || sub == 7 || sub == 8 || sub == 10 || sub == 12) ? 1251 : 1250;
    case 0x19:
    case 0x22:
    case 0x23:
    case 0x02:
    case 0x2F:
    case 0x3F:
    case 0x40:
    case 0x50:
    case 0x44:
    case 0x6D:
    case 0x85:
    case 0x28:
      return 1251;
    case 0x2C:
    case 0x43:  // Azeri, Uzbek: Latin 1254, Cyrillic 1251
      // The script decides here: sublanguage 2 takes the Cyrillic page and the others the Latin
      // one.
      return sub == 2 ? 1251 : 1254;
    case 0x08:
      return 1253;
    case 0x1F:
      return 1254;
    case 0x0D:
      return 1255;
    case 0x01:
    case 0x29:
    case 0x20:
      return 1256;
    case 0x25:
    case 0x26:
    case 0x27:
      return 1257;
    case 0x2A:
      return 1258;
    case 0x1E:
      return 874;
    case 0x11:
      return 932;
    case 0x12:
      return 949;
    case 0x04:
      // The sublanguage separates two pages: 0x0804 has sublanguage 2 and gives 936, 0x0404 has 1
      // and gives 950.
      return (sub == 2 || sub == 4) ? 936 : 950;
    case 0x00:
      return 0;
    default:
      return 1252;
  }
}
}  // namespace

uint16_t LocaleAnsiCodePage(TQZLocaleId id) {
  // These two ids name no locale that could be looked up, so they take the process page directly.
  if (id == LocaleIdNone || id == LocaleIdUnspecified) return kProcessAnsiCodePage;
  const std::string name = GetLocaleNameById(id);  // ICU's LCID map wants the canonical case
  const uint32_t lcid = uloc_getLCID(name.c_str());
  // ICU answers 0 for a name that has no LCID.
  if (lcid == 0) return kProcessAnsiCodePage;
  const uint16_t cp = AnsiCodePageOfLcid(lcid);
  return cp ? cp : kProcessAnsiCodePage;
}

TQZLocaleSettings BuildLocaleSettings(std::string_view localeName) {
  TQZLocaleSettings s;
  // The id and the boolean names come from the base name, while BuildFormatSettings gets
  // localeName whole.
  const std::string base = LocaleBaseName(localeName);
  // ICU reduces "root" to the empty base name.
  s.LocaleId = (base.empty() || base == "root") ? LocaleIdRoot : PackLocaleName(base);
  TQZMonthNames standalone;
  BuildFormatSettings(localeName, s.FormatSettings, &standalone);
  s.FormatSettings.StandaloneMonthNames = standalone;
  // Languages that inflect month names have two sets: Russian writes "января" within a date but
  // "январь" alone. The flag spares users of the record the comparison of the arrays.
  s.FormatSettings.StandaloneMonthNamesDiffer = !(standalone == s.FormatSettings.LongMonthNames);
  SetBooleanNames(s.FormatSettings, base);
  // Depends on LocaleId, so it must follow the assignment above.
  s.AnsiCodePage = LocaleAnsiCodePage(s.LocaleId);
  s.BinaryCmpUniqValues = false;
  return s;
}

TQZLocaleSettings BuildDefaultLocaleSettings(std::string_view icuDefaultLocale) {
  const std::string base = LocaleBaseName(icuDefaultLocale);
  // A name too short or not packable into an id cannot be represented in LocaleId, so the root
  // locale is used in its place.
  if (base.size() >= 2 && IsPackableLocaleName(base)) return BuildLocaleSettings(icuDefaultLocale);
  TQZLocaleSettings s = BuildLocaleSettings("root");
  s.LocaleId = LocaleIdRoot;
  return s;
}

// ---------------------------------------------------------------------------------------
// Process-wide records

namespace {

// The constant records of the process, filled together by the constructor. Point and Comma are the
// default settings with just the decimal separator forced, so dates and names still follow the
// default locale.
struct ProcessRecords {
  TQZLocaleSettings Default;
  TQZLocaleSettings Invariant;
  TQZFormatSettings RtlDefault;
  TQZFormatSettings Point;
  TQZFormatSettings Comma;
  ProcessRecords() {
    Default = BuildDefaultLocaleSettings(uloc_getDefault());
    RtlDefault = Default.FormatSettings;
    // Invariant is the default-constructed record.
    Point = Default.FormatSettings;
    Point.DecimalSeparator = '.';
    Comma = Default.FormatSettings;
    Comma.DecimalSeparator = ',';
  }
};

const ProcessRecords& Records() {
  // Built once, on the first call, even when threads race for it. ICU's default locale is read at
  // that moment, and a later change to it does not show in these records.
  static const ProcessRecords records;
  return records;
}

// Holds one reference to the shared copy of the default, or null before first use and after
// FinalizeLocaleFormat.
std::atomic<TQZSharedLocaleSettings*> gSharedDefault{nullptr};

}  // namespace

// The references returned by these accessors point into the static record, so callers need not
// copy or release anything.
const TQZLocaleSettings& DefaultLocaleSettings() { return Records().Default; }
const TQZLocaleSettings& InvariantLocaleSettings() { return Records().Invariant; }
const TQZFormatSettings& InvariantFormatSettings() { return Records().Invariant.FormatSettings; }
const TQZFormatSettings& DefaultFormatSettings() { return Records().RtlDefault; }
const TQZFormatSettings& PointFormatSettings() { return Records().Point; }
const TQZFormatSettings& CommaFormatSettings() { return Records().Comma; }

TQZSharedLocaleSettingsRef SharedInvariantLocaleSettings() {
  // The static pointer keeps its own reference, so the count cannot reach zero when callers drop
  // their handles.
  static TQZSharedLocaleSettings* const shared = NewSharedLocaleSettings(InvariantLocaleSettings());
  return TQZSharedLocaleSettingsRef(shared);
}

// Threads that find the pointer empty may each build a copy, but PublishLocaleSettings keeps the
// first and frees the others, so all of them get the same record.
TQZSharedLocaleSettingsRef GetSharedDefaultSettings() {
  TQZSharedLocaleSettings* s = gSharedDefault.load(std::memory_order_acquire);
  if (!s)
    s = PublishLocaleSettings(gSharedDefault, NewSharedLocaleSettings(DefaultLocaleSettings()));
  return TQZSharedLocaleSettingsRef(s);
}

// Holders of a handle keep their record, and a later GetSharedDefaultSettings builds a new one.
// Call it when no thread can be inside GetSharedDefaultSettings, which adds its reference only
// after it has loaded the pointer.
void FinalizeLocaleFormat() noexcept { ReleaseAndClear(gSharedDefault); }

TQZFormatSettings MakeFormatSettings(std::string_view shortDateFormat, char dateSeparator,
                                     char timeSeparator, char decimalSeparator,
                                     std::string_view amText, std::string_view pmText,
                                     uint16_t twoDigitYearWindow) {
  // An empty text or a zero argument means that the default locale's value is kept, so neither can
  // be requested as a value through this function.
  TQZFormatSettings fs = DefaultFormatSettings();
  if (!shortDateFormat.empty()) fs.ShortDateFormat = shortDateFormat;
  if (dateSeparator) fs.DateSeparator = dateSeparator;
  if (timeSeparator) fs.TimeSeparator = timeSeparator;
  if (decimalSeparator) fs.DecimalSeparator = decimalSeparator;
  if (!amText.empty()) fs.TimeAMString = amText;
  if (!pmText.empty()) fs.TimePMString = pmText;
  if (twoDigitYearWindow) fs.TwoDigitYearCenturyWindow = twoDigitYearWindow;
  return fs;
}

// ---------------------------------------------------------------------------------------
// Objects that carry settings

namespace {
template <class I>
Ref<I> Query(IUnknown* object) noexcept {
  void* p = nullptr;
  // QueryInterface has already counted a reference for the caller, so the pointer is adopted and
  // not counted again. A null object gives an empty handle.
  if (object && object->QueryInterface(I::IID, &p) == S_OK && p)
    return Ref<I>::Adopt(static_cast<I*>(p));
  return {};
}
}  // namespace

// Tries the cheapest source first: a shared record is passed on without copying, an object that
// only fills a structure gets a fresh record, and anything else, null included, gets the process
// default. The result is therefore never null.
TQZSharedLocaleSettingsRef GetFormatSettings(IUnknown* object) {
  if (auto ref = Query<IQZLocaleSettingsRef>(object)) {
    // An object may offer the interface and still answer null; the search then goes on with the
    // next one.
    if (TQZSharedLocaleSettingsRef s = ref->GetLocaleSettings()) return s;
  }
  if (auto ls = Query<IQZLocaleSettings>(object)) {
    auto s = TQZSharedLocaleSettingsRef::Adopt(NewSharedLocaleSettings());
    ls->get_LocaleSettings(s->Settings);
    return s;
  }
  return GetSharedDefaultSettings();
}

void AssignFormatSettings(TQZSharedLocaleSettingsRef& variable, IUnknown* object) {
  // The old record is let go before the object is asked, so variable stays empty if the query
  // throws.
  variable = nullptr;
  variable = GetFormatSettings(object);
}

void GetLocaleSettingsCopy(TQZLocaleSettings& settings, IUnknown* object) {
  // Fills the caller's structure directly, with no shared record in between, and does not ask for
  // IQZLocaleSettingsRef.
  if (auto ls = Query<IQZLocaleSettings>(object)) {
    ls->get_LocaleSettings(settings);
    return;
  }
  settings = DefaultLocaleSettings();
}

}  // namespace qz
