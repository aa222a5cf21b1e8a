/*
 * Builds an HTML table, plain or for Excel, one cell per chunk, and turns display formats and
 * layered style attributes into CSS. The first chunk carries the head, a row of column widths
 * precedes the cells, and the last chunk closes the document. WriteCssRules merges the styles for
 * every combination of conditionals, writes the rules and stores the class names; GetCssClassName
 * later computes the same index from a cell. It must therefore run after WriteCssRules, and both
 * must walk the conditionals in the same order.
 */
#include "views/export/html_table_builder.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "core/errors/except_utils.h"
#include "core/text/collation.h"
#include "core/text/number_text.h"
#include "core/values/value_convert.h"

namespace qz {

namespace {

constexpr std::string_view kCrLf = "\r\n";

// Numbers in CSS and in x:num need a decimal point whatever the export's locale, so they are
// formatted with these settings.
const TQZFormatSettings& DotSettings() {
  static const TQZFormatSettings settings = [] {
    TQZFormatSettings s;
    s.DecimalSeparator = '.';
    s.ThousandSeparator = '\0';
    return s;
  }();
  return settings;
}

// Bytes outside A to Z pass unchanged, so UTF-8 sequences survive.
char AsciiLower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool StartsTextAscii(std::string_view text, std::string_view prefix) noexcept {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (AsciiLower(text[i]) != AsciiLower(prefix[i])) return false;
  return true;
}

std::string LowerAscii(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = AsciiLower(c);
  return s;
}

// Every occurrence of what (ASCII, without regard to case) replaced by with.
std::string ReplaceTextAscii(std::string_view text, std::string_view what, std::string_view with) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  // Text put in is not searched again, since i moves past the match in the source. An empty what
  // would match without moving i, so it must hold at least one character.
  while (i < text.size()) {
    if (StartsTextAscii(text.substr(i), what)) {
      out += with;
      i += what.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

// The length of the UTF-8 code point starting with lead (1 for a stray byte).
size_t CodePointLength(unsigned char lead) noexcept {
  // Continuation bytes and values from 0xF8 up count as one byte, so the caller moves forward even
  // over malformed text.
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// One code point by the format column (literal false) or the literal column.
void TranslateCodePoint(std::string_view cp, bool literal, std::string& out) {
  // The result lands in a quoted CSS string, where a backslash escapes the next character. So \,
  // reaches the number format as a bare comma with its format meaning, while \\\, reaches it as \,
  // and shows a literal comma. Other literal characters get two backslashes for the same reason: p
  // becomes \\p.
  if (cp.size() == 1) {
    switch (cp[0]) {
      case ' ':
        out += R"(\\ )";
        return;
      case '"':
        out += R"(\\\0022)";
        return;
      case '#':
        out += literal ? R"(\\\#)" : R"(\#)";
        return;
      case '%':
        out += literal ? R"(\\%)" : R"(\%)";
        return;
      case '\'':
        out += R"(\\\0027)";
        return;
      case ',':
        out += literal ? R"(\\\,)" : R"(\,)";
        return;
      case '.':
        out += literal ? R"(\\\.)" : R"(\.)";
        return;
      case '/':
        out += literal ? R"(\\\/)" : R"(\/)";
        return;
      case ':':
        out += literal ? R"(\\\:)" : R"(\:)";
        return;
      case ';':
        out += R"(\\\;)";
        return;
      case '@':
        out += R"(\\\@)";
        return;
      case '[':
        out += R"(\\\[)";
        return;
      case '\\':
        out += R"(\\\\)";
        return;
      case ']':
        out += R"(\\\])";
        return;
      default:
        break;
    }
  }
  if (literal) out += R"(\\)";
  out += cp;
}

// Quotes switch to the literal column and are dropped themselves, so 0"pcs" gives 0\\p\\c\\s. A
// quote of the other kind inside quoted text is literal, and an unclosed quote makes the rest of
// the format literal.
std::string TranslateFormat(std::string_view format, TQZDataType dataType) {
  std::string out;
  out.reserve(format.size() * 2);
  char quote = 0;
  size_t i = 0;
  while (i < format.size()) {
    // The length is cut to what is left, so a sequence broken off at the end is taken as it
    // stands.
    const size_t n =
        std::min(CodePointLength(static_cast<unsigned char>(format[i])), format.size() - i);
    std::string_view cp = format.substr(i, n);
    i += n;
    if (quote) {
      if (n == 1 && cp[0] == quote)
        quote = 0;
      else
        TranslateCodePoint(cp, true, out);
    } else if (n == 1 && (cp[0] == '"' || cp[0] == '\'')) {
      quote = cp[0];
    } else {
      TranslateCodePoint(cp, false, out);
    }
  }
  // Minutes are N in display formats but M in Excel's. The backslash stands before the colon, so
  // colon and letters are still neighbours: HH\:NN\:SS becomes HH\:MM\:SS. The pair must go first,
  // or :NN would turn into :MN. Quoted letters are spared, as their backslashes part them from the
  // colon.
  if (dataType == dtDateTime)
    out = ReplaceTextAscii(ReplaceTextAscii(out, ":NN", ":MM"), ":N", ":M");
  return out;
}

// A display format with its ready number formats, already escaped for the CSS string. An empty one
// sends MsoNumberFormat on to TranslateFormat.
struct TKnownDateFormat {
  std::string_view Format, En, Ru;
};

constexpr std::array<TKnownDateFormat, 20> kKnownDateFormats{{
    {"DD/MM/YYYY", "", ""},
    {"DD MMMM YYYY", "", R"(\[$-FC19\]dd\\ mmmm\\ yyyy\\ \\г\\\.\;\@)"},
    {"D/M", "", R"(d\/m\;\@)"},
    {"D/M/YY", "", R"(d\/m\/yy\;\@)"},
    {"DD/MM/YY", "", R"(dd\/mm\/yy\;\@)"},
    {"D MMM", "", R"(\[$-419\]d\\ mmm\;\@)"},
    {"D MMM YY", "", R"(\[$-419\]d\\ mmm\\ yy\;\@)"},
    {"YYYY, MMMM", "", R"(\[$-F419\]yyyy\\\,\\ mmmm\;\@)"},
    {"MMMM YYYY", "", R"(\[$-419\]mmmm\\ yyyy\;\@)"},
    {"MMMM", R"(\[$-409\]mmmm\;\@)", R"(\[$-419\]mmmm\;\@)"},
    {"YYYY, DD MMMM", "", R"(\[$-FC19\]yyyy\\\,\\ dd\\ mmmm\;\@)"},
    {"D/M/YYYY", "", R"(d\/m\/yyyy\;\@)"},
    {"D-MMM-YYYY", "", R"(\[$-419\]d\\-mmm\\-yyyy\;\@)"},
    {"HH:NN:SS", R"(h\:mm\:ss\;\@)", R"(h\:mm\:ss\;\@)"},
    {"H:NN:SS AM/PM", "", R"(\[$-F400\]h\:mm\:ss\\ AM\/PM)"},
    {"H:NN", R"(h\:mm\;\@)", R"(h\:mm\;\@)"},
    {"H:NN AM/PM", R"(\[$-409\]h\:mm\\ AM\/PM\;\@)", R"(\[$-409\]h\:mm\\ AM\/PM\;\@)"},
    {"DD/MM/YYYY H:NN:SS", "", ""},
    {"DD/MM/YYYY HH:NN:SS", "", ""},
    {"DD/MM/YY H:NN AM/PM", "", R"(\[$-409\]dd\/mm\/yy\\ h\:mm\\ AM\/PM\;\@)"},
}};

std::string VarText(const Variant& v) {
  std::string text;
  // A value with no text form counts as empty, whatever the failed conversion left in text.
  if (!TryVarToStr(v, text)) text.clear();
  return text;
}

// The declaration of one attribute; empty when it writes nothing.
std::string Declaration(const TQZCssAttribute& a) {
  switch (a.Kind) {
    case caBackgroundColor:
      return "background-color: " + VarText(a.Value);
    case caColor:
      return "color: " + VarText(a.Value);
    case caTextAlign:
      switch (VarToInt64Def(a.Value)) {
        case 0:
          return "text-align: left";
        case 1:
          return "text-align: right";
        case 2:
          return "text-align: center";
        default:
          return {};
      }
    case caVerticalAlign:
      // The codes do not run from top to bottom: 1 is bottom and 2 is middle. Other numbers write
      // nothing.
      switch (VarToInt64Def(a.Value)) {
        case 0:
          return "vertical-align: top";
        case 1:
          return "vertical-align: bottom";
        case 2:
          return "vertical-align: middle";
        default:
          return {};
      }
    case caWordWrap:
      // CSS wraps by default, so only the absence of wrapping needs a declaration.
      return VarToBooleanDef(a.Value) ? std::string() : "white-space: nowrap";
    case caFontFamily:
      return "font-family: " + VarText(a.Value);
    case caFontSize: {
      const double size = VarToFloatDef(a.Value);
      // Written as a negation so that NaN is turned away along with zero and negative sizes.
      if (!(size > 0)) return {};
      return "font-size: " + FloatToStrFixed(size, 1, &DotSettings()) + "px";
    }
    case caBold:
      return VarToBooleanDef(a.Value) ? "font-weight: bold" : std::string();
    case caItalic:
      return VarToBooleanDef(a.Value) ? "font-style: italic" : std::string();
    case caUnderline:
      return VarToBooleanDef(a.Value) ? "text-decoration-line: underline" : std::string();
    case caStrikeOut:
      return VarToBooleanDef(a.Value) ? "text-decoration-line: line-through" : std::string();
    case caNumberFormat: {
      std::string text = VarText(a.Value);
      // A format of only spaces and control bytes counts as none; one with visible text is written
      // untrimmed.
      if (TrimControls(text).empty()) return {};
      return "mso-number-format: \"" + text + "\"";
    }
    case caCustom:
      // TrimControls returns a view into the temporary text, so the copy must be made within this
      // statement.
      return std::string(TrimControls(VarText(a.Value)));
  }
  return {};
}

// The declarations of the layers merged, later layers overriding earlier ones.
std::string MergedDeclarations(const std::vector<const TQZCssAttributes*>& layers) {
  std::string text;
  auto add = [&](const TQZCssAttribute& a) {
    std::string d = Declaration(a);
    if (d.empty()) return;
    if (!text.empty()) text += "; ";
    text += d;
  };
  // For each kind the search runs back from the last layer and stops at the first attribute found,
  // even one that declares nothing. That is how a false caBold in a later layer cancels a true one
  // in the base.
  for (int kind = caBackgroundColor; kind <= caNumberFormat; ++kind) {
    bool found = false;
    for (auto layer = layers.rbegin(); layer != layers.rend() && !found; ++layer)
      for (auto a = (*layer)->rbegin(); a != (*layer)->rend(); ++a)
        if (a->Kind == kind) {
          add(*a);
          found = true;
          break;
        }
  }
  // Custom texts do not replace one another: those of all layers are written.
  for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer)
    for (auto a = (*layer)->rbegin(); a != (*layer)->rend(); ++a)
      if (a->Kind == caCustom) add(*a);
  return text;
}

struct TRuleList {
  std::vector<std::string> Texts;
  std::unordered_map<std::string, size_t> Index;  // by lower-case text
  // The number is the text's place in Texts, so the first text gives c0 and a repeat returns its
  // old class. Lookup ignores ASCII case, and the first spelling is the one written. An empty text
  // gets no class.
  std::string ClassOf(const std::string& text) {
    if (text.empty()) return {};
    auto [it, added] = Index.emplace(LowerAscii(text), Texts.size());
    if (added) Texts.push_back(text);
    return "c" + std::to_string(it->second);
  }
};

void FillClassNames(TQZCssDescription& d, const TQZCssDescription& b, TRuleList& rules) {
  // The digits in GetCssClassName's order: D's conditionals, then B's when inherited; the
  // last is the least significant.
  std::vector<IQZCssConditionalAttribute*> digits;
  for (const auto& c : d.Conditionals) digits.push_back(c.get());
  if (d.Inherit)
    for (const auto& c : b.Conditionals) digits.push_back(c.get());
  // Without conditionals there is one combination and one name. Otherwise the counts multiply, so
  // conditionals of 3 and 2 cases give 6 names, and each one added multiplies the work below.
  int64_t combinations = 1;
  std::vector<int32_t> counts;
  for (IQZCssConditionalAttribute* c : digits) {
    counts.push_back(std::max<int32_t>(c->GetCount(), 1));
    combinations *= counts.back();
  }
  std::vector<TQZCssAttributes> filled(digits.size());
  std::vector<std::string> names(static_cast<size_t>(combinations));
  for (int64_t k = 0; k < combinations; ++k) {
    int64_t rest = k;
    // Unpacks k from its least significant digit: with counts 3 and 2, k = 5 gives 5 % 2 = 1 for
    // the last digit, then 2 % 3 = 2 for the first.
    for (size_t i = digits.size(); i-- > 0;) {
      const auto digit = static_cast<int32_t>(rest % counts[i]);
      rest /= counts[i];
      filled[i].clear();
      // False means this case adds nothing, so anything left in the list is dropped and the layer
      // stays empty.
      if (!digits[i]->GetAttributes(digit, filled[i])) filled[i].clear();
    }
    // Layers: B's attributes and conditionals, then D's.
    std::vector<const TQZCssAttributes*> layers;
    // Digit order and layer order differ: D's conditionals come first among the digits but last
    // among the layers, so B's are found from own onward.
    const size_t own = d.Conditionals.size();
    if (d.Inherit) {
      layers.push_back(&b.Attributes);
      for (size_t i = 0; i < b.Conditionals.size(); ++i) layers.push_back(&filled[own + i]);
    }
    layers.push_back(&d.Attributes);
    for (size_t i = 0; i < own; ++i) layers.push_back(&filled[i]);
    names[static_cast<size_t>(k)] = rules.ClassOf(MergedDeclarations(layers));
  }
  d.ClassNames = std::move(names);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Routines

std::string_view TrimControls(std::string_view text) noexcept {
  // Cuts spaces and the control bytes below them. The unsigned casts keep UTF-8 bytes from 0x80
  // up, which a signed char would make negative and so cut. The result is a view into text and
  // must not outlive it.
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return text.substr(b, e - b);
}

void HTMLEscapeTo(std::string_view text, std::string& out) {
  // Ordinary text is copied in runs, start marking the first byte not yet written. For a<b, the
  // run a and the entity are written at the sign, and the last append adds b. What out held before
  // is kept.
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    std::string_view entity;
    switch (text[i]) {
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '"':
        entity = "&quot;";
        break;
      case '\'':
        // The numeric form is used because HTML 4 has no named entity for the apostrophe.
        entity = "&#39;";
        break;
      default:
        continue;
    }
    out.append(text.substr(start, i - start));
    out.append(entity);
    start = i + 1;
  }
  out.append(text.substr(start));
}

std::string HTMLEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  HTMLEscapeTo(text, out);
  return out;
}

std::string HTMLOpenTag(std::string_view tag, std::string_view attributes) {
  std::string s = "<";
  s += tag;
  // Attributes go in as given, so their values must already be escaped.
  if (!attributes.empty()) {
    s += ' ';
    s += attributes;
  }
  s += '>';
  return s;
}

std::string HTMLCloseTag(std::string_view tag) {
  std::string s = "</";
  s += tag;
  s += '>';
  return s;
}

std::string HTMLElement(std::string_view content, std::string_view tag,
                        std::string_view attributes) {
  std::string s = HTMLOpenTag(tag, attributes);
  // Content may itself hold tags and is not escaped here; plain text must pass through HTMLEscape
  // first.
  s += content;
  s += HTMLCloseTag(tag);
  return s;
}

std::string VariantToExcelAttribute(const Variant& value) {
  const Variant& v = value.Deref();
  double number;
  switch (v.VarType()) {
    case varBoolean:
      return v.RawBoolean() ? R"(x:bool="TRUE")" : R"(x:bool="FALSE")";
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      // A double holds whole numbers exactly up to 2^53; larger ones are rounded.
      number = static_cast<double>(v.RawInt64());
      break;
    case varUInt64:
      number = static_cast<double>(v.RawUInt64());
      break;
    case varCurrency:
      // Currency is held as a whole number of ten-thousandths, so 123456 gives 12.3456.
      number = static_cast<double>(v.RawInt64()) / 10000.0;
      break;
    case varSingle:
    case varDouble:
    case varDate:
      number = v.RawDouble();
      break;
    default:
      // Strings, nulls and other types get no attribute, which leaves just the cell's text.
      return {};
  }
  return "x:num=\"" + FloatToStr(number, &DotSettings()) + "\"";
}

std::string DefaultMsoNumberFormat(TQZDataType dataType) {
  switch (dataType) {
    case dtBoolean:
      return "True/False";
    case dtDateTime:
      return "Short Date";
    case dtFloat:
      return "Fixed";
    case dtInteger:
      return "0";
    case dtString:
      // Excel's text format, which keeps a string of digits from being shown as a number.
      return R"(\@)";
    default:
      return {};
  }
}

std::string MsoNumberFormat(std::string_view displayFormat, TQZDataType dataType,
                            std::string_view languageName) {
  if (displayFormat.empty()) return DefaultMsoNumberFormat(dataType);
  // Without a language neither the date table nor the special cases below apply.
  if (languageName.empty()) return TranslateFormat(displayFormat, dataType);
  switch (dataType) {
    case dtBoolean:
      // With a language named, a boolean's own display format is not used.
      return R"(True\/False)";
    case dtDateTime: {
      // Only the start of the name counts, in either case, so en-US and EN-GB are both English.
      // Other languages get the plain translation.
      int language = StartsTextAscii(languageName, "en")   ? 1
                     : StartsTextAscii(languageName, "ru") ? 2
                                                           : 0;
      if (language == 0) break;
      for (const TKnownDateFormat& known : kKnownDateFormats)
        if (known.Format == displayFormat) {
          // For D/M, Russian finds d\/m\;\@ here, while English finds an empty text and falls to
          // the translation, D\/M.
          std::string_view result = language == 1 ? known.En : known.Ru;
          if (!result.empty()) return std::string(result);
          break;
        }
      break;
    }
    case dtFloat:
    case dtInteger:
      // Drops the thousands grouping: #,##0.00 is cut to 0.00 and then translated to 0\.00.
      if (StartsTextAscii(displayFormat, "#,##")) displayFormat.remove_prefix(4);
      break;
    default:
      break;
  }
  return TranslateFormat(displayFormat, dataType);
}

void InitDefaultCssDescription(TQZCssDescription& description, bool excel) {
  // A base must not inherit: WriteCssRules passes it as its own base, and its conditionals would
  // count twice.
  description.Inherit = false;
  description.Conditionals.clear();
  description.Attributes = {{caColor, Variant("#333333")},
                            {caTextAlign, Variant(int32_t{0})},
                            {caVerticalAlign, Variant(int32_t{0})},
                            {caWordWrap, Variant(false)}};
  if (!excel) {
    description.Attributes.push_back(
        {caFontFamily, Variant(R"("Source Sans Pro", "PT Sans", sans-serif)")});
    description.Attributes.push_back({caFontSize, Variant(13.5)});
  }
}

void WriteCssRules(std::string& styleSheet, TQZCssDescriptions& descriptions,
                   TQZCssDescription& base) {
  // One list serves the base and all descriptions, so equal rules share a class. The base goes
  // first and takes the lowest numbers.
  TRuleList rules;
  {
    TQZCssDescription self = base;  // the base is its own base
    FillClassNames(base, self, rules);
  }
  for (TQZCssDescription& d : descriptions) FillClassNames(d, base, rules);
  for (size_t i = 0; i < rules.Texts.size(); ++i) {
    styleSheet += "  .c";
    styleSheet += std::to_string(i);
    styleSheet += '{';
    styleSheet += rules.Texts[i];
    styleSheet += '}';
    styleSheet += kCrLf;
  }
}

const std::string& GetCssClassName(const TQZCssDescription& description,
                                   const TQZCssDescription& base, const TQZHTMLTableCell& cell) {
  // Static, so that the reference returned for a cell without a class stays valid.
  static const std::string kNone;
  int64_t index = 0;
  // Packs the cell's cases the way FillClassNames unpacks them: counts 3 and 2 with cases 2 and 1
  // give (0 * 3 + 2) * 2 + 1 = 5. The base must be the one given to WriteCssRules, or the index
  // names another combination.
  for (const auto& c : description.Conditionals) index = index * c->GetCount() + c->GetIndex(cell);
  if (description.Inherit)
    for (const auto& c : base.Conditionals) index = index * c->GetCount() + c->GetIndex(cell);
  // An index outside the table, as when WriteCssRules has not run, gives no class.
  if (index < 0 || static_cast<size_t>(index) >= description.ClassNames.size()) return kNone;
  return description.ClassNames[static_cast<size_t>(index)];
}

// ---------------------------------------------------------------------------------------
// TQZMsoVariantCssAttribute

int32_t TQZMsoVariantCssAttribute::GetIndex(const TQZHTMLTableCell& cell) {
  return static_cast<int32_t>(VarDataType(cell.Value));
}

bool TQZMsoVariantCssAttribute::GetAttributes(int32_t index, TQZCssAttributes& attributes) {
  // The empty display format selects DefaultMsoNumberFormat, so an integer cell gets 0. A type
  // without a default gives an empty text, which Declaration leaves out.
  attributes = {{caNumberFormat,
                 Variant(MsoNumberFormat("", static_cast<TQZDataType>(index), fLanguageName))}};
  return true;
}

// ---------------------------------------------------------------------------------------
// TQZHTMLTableBuilder

TQZHTMLTableBuilder::TQZHTMLTableBuilder(std::string title, uint8_t tableFormat,
                                         TQZSharedLocaleSettingsRef settings)
    : fTableFormat(tableFormat), fTitle(std::move(title)), fSettings(std::move(settings)) {
  if (fSettings) fLanguageName = GetLocaleName(&fSettings->Settings);
}

void TQZHTMLTableBuilder::BeginBuild() {
  TQZHTMLTableRange range;
  if (OnGetTableRange) OnGetTableRange(range);
  // Reversed bounds mean there are no cells; the document is still written, with an empty table.
  fEmpty = range.Right < range.Left || range.Bottom < range.Top;
  if (!fEmpty) {
    // An extra row above the range carries the column widths. For rows 1 to 3 fTopRow is 0, and
    // cells begin when fCurRow reaches 1.
    fTopRow = range.Top - 1;
    fLeftCol = range.Left;
    fBottomRow = range.Bottom;
    fRightCol = range.Right;
  }
  fWidthRow = fTopRow;
  fCurRow = fTopRow;
  fCurCol = fLeftCol;
  // The base calls GetChunkCount, which reads the bounds, so this comes last. Its limit errors
  // surface on the stream's first read.
  TQZSequentialDataBuilder::BeginBuild();
}

int64_t TQZHTMLTableBuilder::GetChunkCount() {
  if (fEmpty) return 1;
  // The width row is counted too: rows 1 to 3 and columns 0 to 1 give 4 * 2 = 8 chunks, two of
  // widths and six of cells.
  const int64_t rows = fBottomRow - fTopRow + 1;
  const int64_t columns = fRightCol - fLeftCol + 1;
  // A format that is neither HTML nor Excel keeps limits of zero, so any range with cells raises
  // the row error.
  int64_t maxRows = 0, maxColumns = 0;
  if (fTableFormat == tfHTML) {
    maxRows = maxColumns = INT64_MAX;
  } else if (fTableFormat == tfExcel) {
    maxRows = kExcelMaxRows;
    maxColumns = kExcelMaxColumns;
  }
  if (rows > maxRows) CreateSenderErrorFmt(this, SExportRowsExceeded, {rows, maxRows})->Raise();
  if (columns > maxColumns)
    CreateSenderErrorFmt(this, SExportColumnsExceeded, {columns, maxColumns})->Raise();
  int64_t cells;
  // A wrapped product would give a false chunk count and end the document at the wrong place.
  if (__builtin_mul_overflow(rows, columns, &cells))
    CreateSenderErrorFmt(this, SExportCellsExceeded, {INT64_MAX})->Raise();
  return cells;
}

void TQZHTMLTableBuilder::GetStyleSheet(std::string& text) {
  if (fTableFormat != tfExcel) return;
  char decimal = '.', thousand = ' ';
  if (fSettings) {
    decimal = fSettings->Settings.FormatSettings.DecimalSeparator;
    thousand = fSettings->Settings.FormatSettings.ThousandSeparator;
    // No separator is stored as a zero byte, which must not get into the style text, so a space
    // stands in.
    if (thousand == '\0') thousand = ' ';
  }
  text += "table {mso-displayed-decimal-separator:\"\\";
  text += decimal;
  text += "\"; mso-displayed-thousand-separator:\"";
  text += thousand;
  text += "\";}";
  text += kCrLf;
}

void TQZHTMLTableBuilder::WriteHead(std::string& chunk) {
  auto line = [&](std::string_view s) {
    chunk += s;
    chunk += kCrLf;
  };
  const bool excel = fTableFormat == tfExcel;
  if (fTableFormat == tfHTML) {
    line(R"(<!DOCTYPE html PUBLIC "-//W3C//DTD HTML 4.01 Transitional//EN">)");
    line("<html>");
  } else if (excel) {
    line(R"(<html xmlns:o="urn:schemas-microsoft-com:office:office" )"
         R"(xmlns:x="urn:schemas-microsoft-com:office:excel" )"
         R"(xmlns="http://www.w3.org/TR/REC-html40">)");
  }
  line("<head>");
  line(R"(<meta http-equiv="Content-Type" content="text/html; charset=UTF-8">)");
  if (excel) line("<meta name=ProgId content=Excel.Sheet>");
  chunk += "<title>";
  chunk += fTitle;
  line("</title>");
  line(R"(<style type="text/css">)");
  std::string styleSheet;
  GetStyleSheet(styleSheet);
  chunk += styleSheet;
  line("</style>");
  if (excel) {
    // Browsers skip this block as a comment, while Excel reads the workbook settings in it.
    line("<!--[if gte mso 9]><xml>");
    line(" <x:ExcelWorkbook>");
    line("  <x:ExcelWorksheets>");
    line("   <x:ExcelWorksheet>");
    line("    <x:Name>Sheet1</x:Name>");
    line("    <x:WorksheetOptions>");
    line("     <x:Panes>");
    line("      <x:Pane>");
    line("       <x:Number>1</x:Number>");
    line("      </x:Pane>");
    line("     </x:Panes>");
    line("    </x:WorksheetOptions>");
    line("   </x:ExcelWorksheet>");
    line("  </x:ExcelWorksheets>");
    line(" </x:ExcelWorkbook>");
    line("</xml><![endif]-->");
  }
  line("</head>");
  line("<body>");
  line(R"(<table border="1" cellspacing="0" cellpadding="2">)");
}

int32_t TQZHTMLTableBuilder::BuildChunk(std::string& chunk) {
  chunk.clear();
  // The head shares the first chunk with the first column width, or with the closing tags when the
  // table is empty, so it needs no chunk in the count.
  if (!fHeadWritten) {
    WriteHead(chunk);
    fHeadWritten = true;
  }
  if (!fEmpty) {
    if (fCurRow == fWidthRow) {
      chunk += "<col width=\"";
      chunk += std::to_string(GetColumnWidth(fCurCol));
      chunk += "\">";
      chunk += kCrLf;
    } else {
      if (fCurCol == fLeftCol) {
        chunk += "<tr>";
        chunk += kCrLf;
      }
      // Reset so that nothing of the previous cell remains where GetCell sets only some of the
      // fields.
      fCell = TQZHTMLTableCell();
      GetCell(fCurRow, fCurCol, fCell);
      // A skipped cell still uses up its chunk and still opens or closes its row. Its chunk may be
      // empty, which the stream passes over by asking for the next.
      if (!fCell.Skip) {
        chunk += "<td";
        std::string attributes;
        if (!fCell.ClassName.empty()) attributes += "class=\"" + fCell.ClassName + "\"";
        if (fCell.ColSpan > 1) attributes += " colspan=\"" + std::to_string(fCell.ColSpan) + "\"";
        if (fCell.RowSpan > 1) attributes += " rowspan=\"" + std::to_string(fCell.RowSpan) + "\"";
        if (fTableFormat == tfExcel) {
          attributes += ' ';
          attributes += VariantToExcelAttribute(fCell.Value);
        }
        if (!attributes.empty()) {
          chunk += ' ';
          chunk += attributes;
        }
        chunk += '>';
        if (fTableFormat == tfExcel) {
          // Excel gets the text untrimmed. Plain HTML trims it and puts a non-breaking space in a
          // cell left blank, so the cell keeps some content.
          HTMLEscapeTo(fCell.Text, chunk);
        } else {
          std::string_view text = TrimControls(fCell.Text);
          if (text.empty())
            chunk += "&nbsp;";
          else
            HTMLEscapeTo(text, chunk);
        }
        chunk += "</td>";
        chunk += kCrLf;
      }
      if (fCurCol == fRightCol) {
        chunk += "</tr>";
        chunk += kCrLf;
      }
    }
  }
  // The closing tags go into the last chunk counted by GetChunkCount, so that count and the walk
  // below must change together.
  if (fEmpty || (fCurCol == fRightCol && fCurRow == fBottomRow)) {
    chunk += "</table>";
    chunk += kCrLf;
    chunk += "</body>";
    chunk += kCrLf;
    chunk += "</html>";
    chunk += kCrLf;
  }
  // Walks left to right, then down, one position per chunk, so the widths of all columns are out
  // before the first row opens.
  if (fCurCol < fRightCol) {
    ++fCurCol;
  } else {
    fCurCol = fLeftCol;
    ++fCurRow;
  }
  return static_cast<int32_t>(chunk.size());
}

}  // namespace qz
