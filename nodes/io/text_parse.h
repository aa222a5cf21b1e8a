// Rows of a text file: splitting a line into delimited fields (qualified values with doubled
// qualifiers inside), telling whether a line leaves a qualified value open (so that the next
// lines belong to it), and the value tests and conversions of the text import and its format
// suggestion, all under the format settings in force.
//
//     TQZTextFormat format;            // tab, double quote, "?" as null
//     format.Delimiter = ',';
//     TQZLineParser parser("a,\"b,\"\"c\"\"\",d");
//     std::string value; bool qualified;
//     while (!parser.AtEnd()) NextField(format, parser, false, qualified, value);  // a | b,"c" | d
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/platform/sysutils.h"
#include "core/text/locale_settings.h"
#include "core/values/variant.h"
#include "model/engines/import_engine_types.h"

namespace qz {

class TQZDateTimeTextReader;

// The delimiters, qualifier, null text and locale records a parse works with.
struct TQZTextFormat {
  TQZTextFileFormatType FormatType = ftDelimited;
  char Delimiter = '\t';
  bool MultipleDelimiters = false;
  char Qualifier = '"';  // '\0': none
  std::string ValueNull = "?";
  // The locale record in force: the node's, with the import's separators, date format and
  // Boolean texts put in.
  TQZLocaleSettings Locale;
  const TQZFormatSettings& Format() const noexcept { return Locale.FormatSettings; }
};

// A row's text with a read position.
struct TQZLineParser {
  TQZLineParser() = default;
  explicit TQZLineParser(std::string_view text) : Text(text) {}
  std::string_view Text;
  size_t Pos = 0;
  bool AtEnd() const noexcept { return Pos >= Text.size(); }
  void Reset(std::string_view text) noexcept {
    Text = text;
    Pos = 0;
  }
};

// The next delimited field (empty at the end of the text). With skip the positions move the
// same way, but no value is built.
void NextField(const TQZTextFormat& format, TQZLineParser& parser, bool skip, bool& wasQualified,
               std::string& value);

// A count whose odd value means that the text ends inside a qualified value; start is the
// count carried from the lines before (odd: the text starts inside one).
int64_t QualifierParity(std::string_view text, char qualifier, char delimiter, int64_t start = 0);
// A qualifier is set, the line holds it and leaves a qualified value open.
bool LineOpensMultiline(const TQZTextFormat& format, std::string_view line);

// Value tests.
bool IsNullText(const TQZTextFormat& format, std::string_view text) noexcept;
bool IsIntegerText(std::string_view text, bool strict, int64_t* value = nullptr) noexcept;
bool IsFloatText(const TQZTextFormat& format, std::string_view text, bool strict,
                 double* value = nullptr) noexcept;
bool IsFloatWith(const TQZTextFormat& format, std::string_view text, char separator,
                 double* value = nullptr) noexcept;
// With dates (set up from format's settings), the platform reader's answers come from it.
bool IsDateTimeText(const TQZTextFormat& format, std::string_view text, bool strict,
                    TDateTime* value = nullptr, const TQZDateTimeTextReader* dates = nullptr);
bool IsBooleanText(const TQZTextFormat& format, std::string_view text, bool* value = nullptr);

// The type a sample value suggests (the suggestion's order of tests); dtNone for ValueNull.
TQZDataType GuessValueType(const TQZTextFormat& format, std::string_view text);
// Two guessed types merged; general is dtVariant or dtString.
TQZDataType MergeGuessedTypes(TQZDataType current, TQZDataType next, TQZDataType general) noexcept;

// A field converted to the column's type: the value, Null for ValueNull, dtNone and failures
// (failed is then set). An empty field: "" for a string column when ValueNull is not empty,
// else Null.
Variant ConvertFieldValue(const TQZTextFormat& format, TQZDataType type, std::string_view field,
                          bool qualified, bool& failed);
// The end of the "Failed to convert ..." message for a type ("integer.", "real number." ...).
std::string_view ConversionTarget(TQZDataType type) noexcept;

// A fixed-width slice: the length characters (UTF-8 characters) behind the first position ones
// (a column at position 5 of "1234 abc 9" starts at "a"),
// blanks and control characters (codes up to 32) removed at both ends.
std::string_view FixedSlice(std::string_view line, int32_t position, int32_t length);
// A text that starts and ends with the qualifier without them, doubled ones halved.
std::string DequoteQualified(std::string_view text, char qualifier);

}  // namespace qz
