// The HTML table builder over a small grid of texts and values: the chunks, the head of both
// formats, the cells' start tags and contents, the size limits, and the shared routines
// (escaping, Excel value attributes, number formats, CSS classes).
#include "views/export/html_table_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ErrorOf;

// Rows × columns of cells; a width per column.
class TGridBuilder : public TQZHTMLTableBuilder {
  QZ_CLASS(TGridBuilder, TQZHTMLTableBuilder)

 public:
  // The base gets a fixed title and the format; the range stays here until BeginBuild hands it
  // over through the handler. Settings default to nil, so most tests run without a locale.
  TGridBuilder(uint8_t format, TQZHTMLTableRange range, TQZSharedLocaleSettingsRef settings = {})
      : TQZHTMLTableBuilder("Grid", format, std::move(settings)), fRange(range) {}
  // The handler has to be in place before the inherited call, since that call asks for the range
  // and checks it against the size limits. Without it the table would keep the empty default
  // range.
  void BeginBuild() override {
    OnGetTableRange = [this](TQZHTMLTableRange& r) { r = fRange; };
    TQZHTMLTableBuilder::BeginBuild();
  }
  // Each text names its own row and column, so a chunk that holds the wrong cell shows in the
  // comparison. Tests replace this function before building to shape a cell themselves.
  std::function<void(int64_t, int64_t, TQZHTMLTableCell&)> Cell = [](int64_t r, int64_t c,
                                                                     TQZHTMLTableCell& cell) {
    cell.Text = "r" + std::to_string(r) + "c" + std::to_string(c);
  };
  std::string Style;

 protected:
  void GetCell(int64_t row, int64_t column, TQZHTMLTableCell& cell) override {
    Cell(row, column, cell);
  }
  // Widths differ by column, 10 for column 0 and 20 for column 1, so a col tag written out of
  // order is noticed.
  int32_t GetColumnWidth(int64_t column) override { return 10 * static_cast<int32_t>(column + 1); }
  void GetStyleSheet(std::string& text) override {
    // The inherited rules come first, which keeps the separator rule of the Excel form at the head
    // of the style element; Style is added behind them.
    TQZHTMLTableBuilder::GetStyleSheet(text);
    text += Style;
  }

 private:
  TQZHTMLTableRange fRange;
};

// Drives a builder through its whole protocol: BeginBuild, BuildNext for as long as a chunk is
// left, EndBuild. The chunks are kept apart rather than joined, because the tests check where one
// ends and the next begins.
std::vector<std::string> Chunks(TQZSequentialDataBuilder* b) {
  std::vector<std::string> out;
  b->BeginBuild();
  while (b->get_HasNext()) {
    // A fresh string per step makes its size the length of this chunk alone, which is what
    // BuildNext must return.
    std::string chunk;
    int32_t n = b->BuildNext(chunk);
    EXPECT_EQ(n, static_cast<int32_t>(chunk.size()));
    out.push_back(chunk);
  }
  b->EndBuild();
  return out;
}

// The head travels in front of the first chunk's own content, so this cuts behind the table start
// tag and returns what that chunk adds: a col tag, or the closing tags when the table is empty.
std::string AfterHead(const std::string& first) {
  const std::string tableTag = "<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\">\r\n";
  size_t at = first.find(tableTag);
  EXPECT_NE(at, std::string::npos);
  return first.substr(at + tableTag.size());
}

const char kEnd[] = "</table>\r\n</body>\r\n</html>\r\n";

TEST(HTMLTableBuilder, EmptyRangeIsOneChunk) {
  // The fields run Top, Right, Bottom, Left. The first range is empty by columns (Right -1 < Left
  // 0) although it has rows, the second by rows (Bottom 2 < Top 3) although it has columns. Both
  // must still give a complete document in one chunk.
  for (TQZHTMLTableRange r : {TQZHTMLTableRange{0, -1, 5, 0}, TQZHTMLTableRange{3, 4, 2, 0}}) {
    auto b = Make<TGridBuilder>(tfHTML, r);
    std::vector<std::string> chunks = Chunks(b.get());
    ASSERT_EQ(chunks.size(), 1u);
    // Searching backwards from position 0 can match at the very start or not at all, so a result
    // of 0 means the chunk begins with this text.
    EXPECT_EQ(chunks[0].rfind(
                  "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\r\n<html>\r\n"
                  "<head>\r\n",
                  0),
              0u);
    EXPECT_EQ(AfterHead(chunks[0]), kEnd);
  }
}

TEST(HTMLTableBuilder, TwoByTwoIsSixChunks) {
  // Rows 0 to 1 and columns 0 to 1. The row of col tags counts as a table row, so there are (2 +
  // 1) * 2 = 6 chunks. The leftmost cell opens the tr, the rightmost closes it, and the last cell
  // also carries the end of the document.
  auto b = Make<TGridBuilder>(tfHTML, TQZHTMLTableRange{0, 1, 1, 0});
  std::vector<std::string> chunks = Chunks(b.get());
  ASSERT_EQ(chunks.size(), 6u);
  EXPECT_EQ(AfterHead(chunks[0]), "<col width=\"10\">\r\n");
  EXPECT_EQ(chunks[1], "<col width=\"20\">\r\n");
  EXPECT_EQ(chunks[2], "<tr>\r\n<td>r0c0</td>\r\n");
  EXPECT_EQ(chunks[3], "<td>r0c1</td>\r\n</tr>\r\n");
  EXPECT_EQ(chunks[4], "<tr>\r\n<td>r1c0</td>\r\n");
  EXPECT_EQ(chunks[5], std::string("<td>r1c1</td>\r\n</tr>\r\n") + kEnd);
}

TEST(HTMLTableBuilder, Heads) {
  // The default range is empty, so the single chunk is the head followed directly by the closing
  // tags and can be compared as a whole.
  auto html = Make<TGridBuilder>(tfHTML, TQZHTMLTableRange{});
  EXPECT_EQ(Chunks(html.get())[0],
            "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\r\n<html>\r\n"
            "<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
            "charset=UTF-8\">\r\n<title>Grid</title>\r\n<style type=\"text/css\">\r\n</style>\r\n"
            "</head>\r\n<body>\r\n<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\">\r\n" +
                std::string(kEnd));
  // The Excel form has namespaces in place of a document type, a ProgId and a worksheet
  // description. With nil settings the separators fall back to a point and a space.
  auto excel = Make<TGridBuilder>(tfExcel, TQZHTMLTableRange{});
  EXPECT_EQ(Chunks(excel.get())[0],
            "<html xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
            "xmlns:x=\"urn:schemas-microsoft-com:office:excel\" "
            "xmlns=\"http://www.w3.org/TR/REC-html40\">\r\n<head>\r\n<meta "
            "http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\r\n<meta "
            "name=ProgId content=Excel.Sheet>\r\n<title>Grid</title>\r\n<style "
            "type=\"text/css\">\r\ntable {mso-displayed-decimal-separator:\"\\.\"; "
            "mso-displayed-thousand-separator:\" \";}\r\n</style>\r\n<!--[if gte mso "
            "9]><xml>\r\n <x:ExcelWorkbook>\r\n  <x:ExcelWorksheets>\r\n   "
            "<x:ExcelWorksheet>\r\n    <x:Name>Sheet1</x:Name>\r\n    <x:WorksheetOptions>\r\n  "
            "   <x:Panes>\r\n      <x:Pane>\r\n       <x:Number>1</x:Number>\r\n      "
            "</x:Pane>\r\n     </x:Panes>\r\n    </x:WorksheetOptions>\r\n   "
            "</x:ExcelWorksheet>\r\n  </x:ExcelWorksheets>\r\n </x:ExcelWorkbook>\r\n</xml><!"
            "[endif]-->\r\n</head>\r\n<body>\r\n<table border=\"1\" cellspacing=\"0\" "
            "cellpadding=\"2\">\r\n" +
                std::string(kEnd));
  // The separators of the locale; a missing thousand separator is a space.
  auto settings = Ref<TQZSharedLocaleSettings>::Adopt(new TQZSharedLocaleSettings);
  // The decimal separator reaches the style sheet behind a backslash, so the comma is expected as
  // \, there.
  settings->Settings.FormatSettings.DecimalSeparator = ',';
  settings->Settings.FormatSettings.ThousandSeparator = '\0';
  auto local = Make<TGridBuilder>(tfExcel, TQZHTMLTableRange{}, settings);
  EXPECT_NE(Chunks(local.get())[0].find("table {mso-displayed-decimal-separator:\"\\,\"; "
                                        "mso-displayed-thousand-separator:\" \";}\r\n"),
            std::string::npos);
  // Another format: neither the document type nor the html start tag.
  auto other = Make<TGridBuilder>(7, TQZHTMLTableRange{});
  EXPECT_EQ(Chunks(other.get())[0].rfind("<head>\r\n", 0), 0u);
}

// The data cell of a one-cell table (the width row first).
std::string OneCell(uint8_t format, std::function<void(TQZHTMLTableCell&)> fill) {
  // Top, Right, Bottom and Left are all 0, which is one cell. The build gives two chunks: the col
  // tag, then the cell with its tr tags and the end of the document.
  auto b = Make<TGridBuilder>(format, TQZHTMLTableRange{0, 0, 0, 0});
  b->Cell = [fill](int64_t, int64_t, TQZHTMLTableCell& cell) { fill(cell); };
  std::vector<std::string> chunks = Chunks(b.get());
  EXPECT_EQ(chunks.size(), 2u);
  std::string cell = chunks.back();
  // Drops the tr start tag and then keeps the text up to the first line break, which is the cell.
  // A skipped cell writes nothing between the tr tags, so the closing tr tag is what remains; the
  // Skip case expects exactly that.
  cell = cell.substr(std::string("<tr>\r\n").size());
  return cell.substr(0, cell.find("\r\n"));
}

TEST(HTMLTableBuilder, CellStartTagsAndContents) {
  struct Case {
    uint8_t Format;
    const char* Text;
    Variant Value;
    const char* Class;
    int64_t ColSpan, RowSpan;
    bool Skip;
    const char* Expected;
  };
  // HTML trims the text, puts &nbsp; in a blank cell and ignores Value. Excel keeps the text
  // untouched and reserves a place for the class and one for the value attribute, each after a
  // space: with both empty the tag is "<td  >", with a class alone "<td class="c0" >". A string
  // value adds no attribute, and spans of 0 or 1 are not written.
  const Case cases[] = {
      {tfHTML, "", {}, "", 0, 0, false, "<td>&nbsp;</td>"},
      {tfHTML, " \t ", {}, "", 0, 0, false, "<td>&nbsp;</td>"},
      {tfHTML, "  a b  ", {}, "", 0, 0, false, "<td>a b</td>"},
      {tfHTML, "x", Variant(2), "c3", 0, 0, false, "<td class=\"c3\">x</td>"},
      {tfHTML, "x", {}, "c1", 2, 3, false, "<td class=\"c1\" colspan=\"2\" rowspan=\"3\">x</td>"},
      {tfExcel, "", {}, "", 0, 0, false, "<td  ></td>"},
      {tfExcel, "  t ", Variant("t"), "", 0, 0, false, "<td  >  t </td>"},
      {tfExcel, "2", Variant(2), "c3", 0, 0, false, "<td class=\"c3\" x:num=\"2\">2</td>"},
      {tfExcel, "yes", Variant(true), "", 0, 0, false, "<td  x:bool=\"TRUE\">yes</td>"},
      {tfExcel, "1", {}, "c0", 1, 1, false, "<td class=\"c0\" >1</td>"},
      {tfHTML,
       "<a href='x'>&</a>",
       {},
       "",
       0,
       0,
       false,
       "<td>&lt;a href=&#39;x&#39;&gt;&amp;&lt;/a&gt;</td>"},
      {tfHTML, "x", {}, "", 0, 0, true, "</tr>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OneCell(c.Format,
                      [&](TQZHTMLTableCell& cell) {
                        // The lambda refers to the loop's case, which is fine because OneCell
                        // finishes the build before it returns.
                        cell.Text = c.Text;
                        cell.Value = c.Value;
                        cell.ClassName = c.Class;
                        cell.ColSpan = c.ColSpan;
                        cell.RowSpan = c.RowSpan;
                        cell.Skip = c.Skip;
                      }),
              c.Expected)
        << c.Text;
  }
}

TEST(HTMLTableBuilder, SizeLimits) {
  struct Case {
    uint8_t Format;
    TQZHTMLTableRange Range;
    const char* Expected;
  };
  // The width row counts too: Bottom 1048574 gives 1048575 + 1 = 1048576 rows, just the Excel
  // maximum, and one more gives 1048577. Right 16383 is 16384 columns, again the maximum. HTML has
  // neither limit, but its cell count must fit in int64: INT64_MAX / 2 both ways is 2^62 columns
  // by 2^62 + 1 rows. Format 3 allows 0 rows, so one data row plus the width row is already too
  // many.
  const Case cases[] = {
      // 1048575 table rows and the width row fit.
      {tfExcel, {0, 0, 1048574, 0}, "(no error)"},
      {tfExcel,
       {0, 0, 1048575, 0},
       "Number of rows 1048577 in the exported table exceeds the allowable maximum of 1048576"},
      {tfExcel, {0, 16383, 0, 0}, "(no error)"},
      {tfExcel,
       {0, 16384, 0, 0},
       "Number of columns 16385 in the exported table exceeds the allowable maximum of 16384"},
      {tfHTML, {0, 16384, 1048575, 0}, "(no error)"},
      {tfHTML,
       {0, INT64_MAX / 2, INT64_MAX / 2, 0},
       "Number of cells in the exported table exceeds the allowable maximum of "
       "9223372036854775807"},
      {3,
       {0, 0, 0, 0},
       "Number of rows 2 in the exported table exceeds the allowable maximum of 0"},
  };
  for (const Case& c : cases) {
    auto b = Make<TGridBuilder>(c.Format, c.Range);
    // The limits are enforced in BeginBuild, before a chunk is produced, so even the huge ranges
    // cost nothing to test.
    EXPECT_EQ(ErrorOf([&] { b->BeginBuild(); }), c.Expected) << c.Range.Bottom;
  }
}

TEST(HTMLTableRoutines, Escape) {
  EXPECT_EQ(HTMLEscape("<a href='x'>&</a>"), "&lt;a href=&#39;x&#39;&gt;&amp;&lt;/a&gt;");
  EXPECT_EQ(HTMLEscape("\"q\""), "&quot;q&quot;");
  // Escaping works on bytes, so the two bytes of a UTF-8 letter must come out unchanged.
  EXPECT_EQ(HTMLEscape("plain \xD0\x96 text"), "plain \xD0\x96 text");
  EXPECT_EQ(HTMLEscape(""), "");
  EXPECT_EQ(HTMLOpenTag("td", ""), "<td>");
  EXPECT_EQ(HTMLOpenTag("td", "a=\"1\""), "<td a=\"1\">");
  // The content is inserted as markup, not escaped; a caller with plain text has to escape it
  // first.
  EXPECT_EQ(HTMLElement("<b>", "p", ""), "<p><b></p>");
  EXPECT_EQ(HTMLCloseTag("p"), "</p>");
}

TEST(HTMLTableRoutines, ExcelValueAttributes) {
  struct Case {
    Variant Value;
    const char* Expected;
  };
  // The by-reference case below points at this variant, so it must outlive the table of cases. The
  // attribute is taken from the value referred to, 7.
  Variant target(int32_t{7});
  // Currency is held in ten-thousandths, so 12345 is written as 1.2345. A date is its day number,
  // the half being noon. A string gives nothing even when it reads as a number, and neither do
  // null and empty variants.
  const Case cases[] = {
      {Variant(true), "x:bool=\"TRUE\""},
      {Variant(false), "x:bool=\"FALSE\""},
      {Variant(0.1), "x:num=\"0.1\""},
      {Variant(-2.5f), "x:num=\"-2.5\""},
      {Variant(int64_t{-9007199254740991}), "x:num=\"-9007199254740991\""},
      {Variant(uint8_t{200}), "x:num=\"200\""},
      {Variant(int16_t{-3}), "x:num=\"-3\""},
      {Variant(TCurrency{12345}), "x:num=\"1.2345\""},
      {Variant::Date(36964.5), "x:num=\"36964.5\""},
      {Variant::ByRef(&target), "x:num=\"7\""},
      {Variant("12"), ""},
      {Variant::Null(), ""},
      {Variant(), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(VariantToExcelAttribute(c.Value), c.Expected);
}

TEST(HTMLTableRoutines, MsoNumberFormats) {
  struct Case {
    const char* Format;
    TQZDataType Type;
    const char* Language;
    const char* Expected;
  };
  // A format known for the language gives a ready-made result; otherwise it is translated
  // character by character, with minutes N turned into M. The language matches in any letter case,
  // with a region after - or _, so EN_us finds the English entry. The format's own case counts:
  // with Russian, H:NN is found, but h:nn is translated to h\:MM. An empty format gives the data
  // type's default.
  const Case cases[] = {
      {"HH:NN", dtDateTime, "", R"(HH\:MM)"},
      {"hh:nn:ss", dtDateTime, "", R"(hh\:MM\:ss)"},
      {"#,##0.00", dtFloat, "en-US", R"(0\.00)"},
      {"#,##0.00", dtFloat, "", R"(\#\,\#\#0\.00)"},
      {"#,##0", dtInteger, "ru", "0"},
      {"H:NN", dtDateTime, "ru-RU", R"(h\:mm\;\@)"},
      {"H:NN", dtDateTime, "EN_us", R"(h\:mm\;\@)"},
      {"MMMM", dtDateTime, "en", R"(\[$-409\]mmmm\;\@)"},
      {"D MMM", dtDateTime, "ru_RU", R"(\[$-419\]d\\ mmm\;\@)"},
      // The table's empty entries and other languages fall back to the translation.
      {"D MMM", dtDateTime, "en", R"(D\\ MMM)"},
      {"H:NN", dtDateTime, "de", R"(H\:MM)"},
      {"h:nn", dtDateTime, "ru", R"(h\:MM)"},
      {"H:N:SS", dtDateTime, "", R"(H\:M\:SS)"},
      {"Yes/No", dtBoolean, "en", R"(True\/False)"},
      {"", dtString, "en", R"(\@)"},
      {"", dtBoolean, "", "True/False"},
      {"", dtDateTime, "", "Short Date"},
      {"", dtFloat, "", "Fixed"},
      {"", dtInteger, "", "0"},
      {"", dtVariant, "", ""},
      {"", dtNone, "", ""},
      // Quoted literals lose their quotes; each character is the literal column's.
      {"0\" kg\"", dtFloat, "", R"(0\\ \\k\\g)"},
      {"'a;b'", dtString, "", R"(\\a\\\;\\b)"},
      {"\"it's\"", dtString, "", R"(\\i\\t\\\0027\\s)"},
      {"0%;[Red]@", dtFloat, "", R"(0\%\\\;\\\[Red\\\]\\\@)"},
      {"a\\b", dtString, "", R"(a\\\\b)"},
      {"\"\xD0\x96\"\xD0\x96", dtString, "", "\\\\\xD0\x96\xD0\x96"},
      {"0.0,#/:", dtFloat, "", R"(0\.0\,\#\/\:)"},
      {"'#%,./:'", dtFloat, "", R"(\\\#\\%\\\,\\\.\\\/\\\:)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MsoNumberFormat(c.Format, c.Type, c.Language), c.Expected)
        << c.Format << " " << c.Language;
}

// A conditional of two variants: the text-align of the cell's data type parity.
class TParity : public IQZCssConditionalAttribute {
 public:
  // The parity serves directly as the variant index, so it stays within the 0 and 1 that GetCount
  // promises.
  int32_t GetIndex(const TQZHTMLTableCell& cell) override { return cell.DataType % 2; }
  bool GetAttributes(int32_t index, TQZCssAttributes& attributes) override {
    // Variant 0 adds nothing, so a description using it declares the same as it would without the
    // conditional.
    if (index == 0) return false;
    // The alignment replaces an inherited one, while the custom text is added at the end with its
    // outer spaces trimmed.
    attributes = {{caTextAlign, Variant(int32_t{1})}, {caCustom, Variant("  color: red ")}};
    return true;
  }
  int32_t GetCount() override { return 2; }
};

TEST(HTMLTableRoutines, CssClasses) {
  TQZCssDescription base;
  InitDefaultCssDescription(base, false);
  TQZCssDescriptions ds(4);
  // 0 and 1 declare the same: they share a class.
  ds[0].Attributes = {{caBackgroundColor, Variant("#d1d4db")}, {caFontSize, Variant(15)}};
  // The order, the number type and the letter case of the colour differ from description 0, yet
  // the declarations must come out equal: they are written in a fixed order, and both 15 and 15.0
  // give 15.0px.
  ds[1].Attributes = {{caFontSize, Variant(15.0)}, {caBackgroundColor, Variant("#D1D4DB")}};
  // 2 inherits the base and overrides its alignment by a conditional.
  ds[2].Inherit = true;
  ds[2].Conditionals = {std::make_shared<TParity>()};
  // 3 declares nothing.
  ds[3].Attributes = {{caNumberFormat, Variant("  ")}, {caBold, Variant(false)}};
  std::string sheet;
  WriteCssRules(sheet, ds, base);
  // The base is numbered first, then each new set of declarations in turn. The inherited
  // text-align changes from left to right in place, and the custom colour follows at the end,
  // where CSS lets it win over the earlier one.
  EXPECT_EQ(sheet,
            "  .c0{color: #333333; text-align: left; vertical-align: top; white-space: nowrap; "
            "font-family: \"Source Sans Pro\", \"PT Sans\", sans-serif; font-size: 13.5px}\r\n"
            "  .c1{background-color: #d1d4db; font-size: 15.0px}\r\n"
            "  .c2{color: #333333; text-align: right; vertical-align: top; white-space: nowrap; "
            "font-family: \"Source Sans Pro\", \"PT Sans\", sans-serif; font-size: 13.5px; "
            "color: red}\r\n");
  EXPECT_EQ(base.ClassNames, std::vector<std::string>{"c0"});
  EXPECT_EQ(ds[0].ClassNames, std::vector<std::string>{"c1"});
  EXPECT_EQ(ds[1].ClassNames, std::vector<std::string>{"c1"});
  // One name per variant: variant 0 leaves the base unchanged and reuses c0, variant 1 needs a
  // rule of its own, c2.
  EXPECT_EQ(ds[2].ClassNames, (std::vector<std::string>{"c0", "c2"}));
  // The entry exists although it is empty, so the index lookup still finds a place; a blank number
  // format and a false bold declare nothing and use up no class number.
  EXPECT_EQ(ds[3].ClassNames, std::vector<std::string>{""});
  TQZHTMLTableCell cell;
  // An odd data type selects variant 1 and so c2; dtDateTime below is even and selects variant 0.
  cell.DataType = dtBoolean;
  EXPECT_EQ(GetCssClassName(ds[2], base, cell), "c2");
  cell.DataType = dtDateTime;
  EXPECT_EQ(GetCssClassName(ds[2], base, cell), "c0");
  EXPECT_EQ(GetCssClassName(ds[3], base, cell), "");
}

TEST(HTMLTableRoutines, Declarations) {
  struct Case {
    TQZCssAttribute Attribute;
    const char* Expected;
  };
  // Values that yield no declaration leave no rule at all: an alignment outside the known ones, a
  // font size of 0, and word wrap switched on, which is normal browser behaviour anyway. The
  // alignment numbers differ by axis: 2 is center horizontally and middle vertically.
  const Case cases[] = {
      {{caColor, Variant("#333333")}, "color: #333333"},
      {{caTextAlign, Variant(2)}, "text-align: center"},
      {{caTextAlign, Variant(5)}, ""},
      {{caVerticalAlign, Variant(2)}, "vertical-align: middle"},
      {{caVerticalAlign, Variant(1)}, "vertical-align: bottom"},
      {{caWordWrap, Variant(true)}, ""},
      {{caFontSize, Variant(12)}, "font-size: 12.0px"},
      {{caFontSize, Variant(0)}, ""},
      {{caBold, Variant(true)}, "font-weight: bold"},
      {{caItalic, Variant(true)}, "font-style: italic"},
      {{caUnderline, Variant(true)}, "text-decoration-line: underline"},
      {{caStrikeOut, Variant(true)}, "text-decoration-line: line-through"},
      {{caNumberFormat, Variant(R"(\@)")}, R"(mso-number-format: "\@")"},
      {{caCustom, Variant("\t x: y \r\n")}, "x: y"},
  };
  for (const Case& c : cases) {
    // The base is left without attributes, so it takes no class and the description under test
    // gets c0.
    TQZCssDescription base;
    TQZCssDescriptions ds(1);
    ds[0].Attributes = {c.Attribute};
    std::string sheet;
    WriteCssRules(sheet, ds, base);
    // An empty expectation means the sheet stays empty, without even a rule with empty braces.
    EXPECT_EQ(sheet, *c.Expected ? "  .c0{" + std::string(c.Expected) + "}\r\n" : "") << c.Expected;
  }
}

TEST(HTMLTableRoutines, MsoVariantAttributeFollowsTheValue) {
  TQZMsoVariantCssAttribute a("en");
  EXPECT_EQ(a.GetCount(), 7);
  TQZHTMLTableCell cell;
  // The cell's DataType stays dtNone throughout, so the index must come from the type of Value.
  // The index is the data type itself, which is why GetAttributes can be given dtInteger directly.
  cell.Value = Variant("s");
  EXPECT_EQ(a.GetIndex(cell), dtString);
  cell.Value = Variant(1.5);
  EXPECT_EQ(a.GetIndex(cell), dtFloat);
  TQZCssAttributes attributes;
  // These two checks end the test on failure, because the lines after them read the first
  // attribute.
  ASSERT_TRUE(a.GetAttributes(dtInteger, attributes));
  ASSERT_EQ(attributes.size(), 1u);
  EXPECT_EQ(attributes[0].Kind, caNumberFormat);
  EXPECT_EQ(attributes[0].Value, Variant(std::string("0")));
}

}  // namespace
}  // namespace qz
