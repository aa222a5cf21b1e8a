// The text import's format suggestion: the symbols (delimiter, qualifier, separators, date
// format) and the column definitions guessed from the first lines of the file.
#include <algorithm>
#include <cmath>

#include "config/named_collection.h"
#include "core/errors/except_utils.h"
#include "core/platform/sysutils.h"
#include "core/text/number_text.h"
#include "nodes/io/text_import_engine.h"
#include "xml/identifiers.h"

namespace qz {

namespace {

// In Format the slash marks where the date separator goes, so dd/MM/yyyy with '.' describes
// 15.03.2024.
struct TDatePattern {
  std::string_view Format;
  char DateSeparator;
  char TimeSeparator;
};

// The position in this table plus one is the pattern number used in the votes, with 0 kept for no
// pattern. The loops to 9 and the ten vote counters in SuggestTableSymbols depend on its length,
// so a new entry has to change them too. The order matters as well, because DatePatternVote tries
// the entries from first to last.
constexpr TDatePattern kDatePatterns[] = {
    {"dd/MM/yyyy", '.', ':'}, {"MM/dd/yyyy", '-', ':'}, {"dd/MM/yyyy", '-', ':'},
    {"dd/MM/yyyy", '/', ':'}, {"yyyy/MM/dd", '-', ':'}, {"dd/MM/yyyy", '-', '.'},
    {"dd/MM/yyyy", '/', '.'}, {"dd/MM/yyyy", '.', '.'}, {"yyyy/MM/dd", '-', '.'},
};

bool IsQuote(char c) noexcept { return c == '"' || c == '\'' || c == '`'; }
// Anything that is neither a double nor a single quote maps to 2, so callers test IsQuote first.
int QuoteKind(char c) noexcept { return c == '"' ? 0 : c == '\'' ? 1 : 2; }
bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// The end of a quoted candidate opening at i (the closing quote), or npos.
size_t ClosingQuote(std::string_view line, size_t i) {
  const char q = line[i];
  for (size_t j = i + 1; j < line.size(); ++j) {
    if (line[j] != q) continue;
    // A doubled quote is an escaped one and belongs to the value. In "a""b" opening at 0, the
    // quotes at 2 and 3 are passed over together and the result is 5.
    if (j + 1 < line.size() && line[j + 1] == q) {
      ++j;
      continue;
    }
    return j;
  }
  return std::string_view::npos;
}

// The delimiter and qualifier guessed from lines of unknown format.
struct TSymbolGuess {
  char Delimiter = '\0';
  char Qualifier = '\0';
  bool Multiple = false;
};

// Counts, for each possible delimiter, the lines that show it outside quoted fields, and counts
// the quoted fields by kind of quote. The choice is then made from line counts and not from
// occurrences, so one line full of commas weighs no more than a line with a single one. A '\0' in
// the result means no guess, and the caller then keeps its current setting.
TSymbolGuess GuessSymbols(const std::vector<std::string>& lines, bool csv, char listSeparator,
                          char decimalSeparator) {
  int64_t quotes[3] = {0, 0, 0};
  int64_t withTab = 0, withSemicolon = 0, withComma = 0, withSpace = 0;
  bool doubleSpaces = false;
  // A .csv file is only tested for comma and semicolon; tabs and spaces there are ordinary text.
  auto candidate = [csv](char c) {
    return c == ',' || c == ';' || (!csv && (c == '\t' || c == ' '));
  };
  for (const std::string& line : lines) {
    bool seen[4] = {false, false, false, false};  // tab ; , space
    auto mark = [&](char c) {
      if (c == '\t') seen[0] = true;
      if (c == ';') seen[1] = true;
      if (c == ',') seen[2] = true;
      if (c == ' ') seen[3] = true;
    };
    bool fieldStart = true;
    for (size_t i = 0; i < line.size();) {
      const char c = line[i];
      if (fieldStart && IsQuote(c)) {
        const size_t close = ClosingQuote(line, i);
        // A quote only counts as a qualifier when its partner is followed by a possible delimiter
        // or the end of the line. An apostrophe inside a word is ignored too, because it does not
        // stand at a field start.
        if (close != std::string_view::npos &&
            (close + 1 == line.size() || candidate(line[close + 1]))) {
          ++quotes[QuoteKind(c)];
          if (close + 1 < line.size()) mark(line[close + 1]);
          // Steps over the closing quote and the delimiter after it, which was marked just above.
          // At the end of the line this goes one past the size, which ends the loop.
          i = close + 2;
          fieldStart = true;
          continue;
        }
      }
      if (candidate(c)) {
        // With a decimal comma in the locale, a comma between two digits is read as part of a
        // number: 3,14 neither marks the comma nor starts a new field, while the comma in a,14
        // does both.
        const bool decimalComma = c == ',' && decimalSeparator == ',' && i > 0 &&
                                  i + 1 < line.size() && IsDigit(line[i - 1]) &&
                                  IsDigit(line[i + 1]);
        if (!decimalComma) mark(c);
        if (c == ' ' && i > 0 && line[i - 1] == ' ') doubleSpaces = true;
        fieldStart = !decimalComma;
        ++i;
        continue;
      }
      fieldStart = false;
      ++i;
    }
    withTab += seen[0];
    withSemicolon += seen[1];
    withComma += seen[2];
    withSpace += seen[3];
  }
  TSymbolGuess guess;
  if (quotes[0] + quotes[1] + quotes[2] > 0) {
    guess.Qualifier = '"';
    // The double quote wins ties against the others, and the single quote wins ties against the
    // backquote. Counts of 2, 3 and 3 give the single quote.
    if (quotes[1] > quotes[0] || quotes[2] > quotes[0])
      guess.Qualifier = quotes[2] > quotes[1] ? '`' : '\'';
  }
  const int64_t n = static_cast<int64_t>(lines.size());
  // For .csv the locale's list separator wins if even one line shows it. Otherwise the more
  // frequent of the two is taken: with ';' in the locale, 0 lines with semicolons and 4 with
  // commas give the comma.
  if (csv) {
    if (listSeparator == ';' && withSemicolon > 0)
      guess.Delimiter = ';';
    else if ((listSeparator == ',' && withComma > 0) || withSemicolon < withComma)
      guess.Delimiter = ',';
    else if (withSemicolon > 0)
      guess.Delimiter = ';';
  } else if (2 * (withTab + withSemicolon) > n) {
    // Tab or semicolon needs more than half of the lines between them: of 10 lines, 4 with tabs
    // and 2 with semicolons give 12 > 10 and so the tab, which also wins a tie. Comma and space
    // are common in plain text, so they must appear on every line; a single empty line in the
    // sample rules them out.
    guess.Delimiter = withSemicolon > withTab ? ';' : '\t';
  } else if (n > 0 && withComma == n) {
    guess.Delimiter = ',';
  } else if (n > 1 && withSpace == n) {
    guess.Delimiter = ' ';
    guess.Multiple = doubleSpaces;
  }
  return guess;
}

// The qualifier of lines whose delimiter is known.
char GuessQualifier(const std::vector<std::string>& lines, char delimiter) {
  int64_t quotes[3] = {0, 0, 0};
  for (const std::string& line : lines) {
    bool fieldStart = true;
    for (size_t i = 0; i < line.size();) {
      if (fieldStart && IsQuote(line[i])) {
        const size_t close = ClosingQuote(line, i);
        if (close != std::string_view::npos &&
            (close + 1 == line.size() || line[close + 1] == delimiter)) {
          ++quotes[QuoteKind(line[i])];
          i = close + 2;
          fieldStart = true;
          continue;
        }
      }
      fieldStart = line[i] == delimiter;
      ++i;
    }
  }
  if (quotes[0] + quotes[1] + quotes[2] == 0) return '\0';
  if (quotes[1] > quotes[0] || quotes[2] > quotes[0]) return quotes[2] > quotes[1] ? '`' : '\'';
  return '"';
}

// The pattern (1..9, 0: none) a value votes for and the time separator it shows ('\0': none).
void DatePatternVote(std::string_view value, char decimalSeparator, const TQZFormatSettings& locale,
                     int& pattern, char& timeSeparator) {
  pattern = 0;
  timeSeparator = '\0';
  for (int k = 0; k < 9; ++k) {
    const TDatePattern& p = kDatePatterns[k];
    TDateTime v = 0;
    if (!TryStrToDateTimeParts(value, v, p.Format, p.DateSeparator, p.TimeSeparator,
                               decimalSeparator, locale.TimeAMString, locale.TimePMString,
                               locale.TwoDigitYearCenturyWindow))
      continue;
    double whole = 0;
    const double fraction = std::modf(v, &whole);
    if (whole != 0) pattern = k + 1;
    if (fraction != 0) {
      // Starts the search behind the date, so that a '.' inside the date is not taken for the time
      // separator. In 15.03.2024 10.30 the search from 9 finds the dot at 13; even the short form
      // 1.3.2024 has its last dot at 3. A time alone is searched from 1.
      const size_t from = whole != 0 ? 9 : 1;
      if (value.size() > from && value.find(p.TimeSeparator, from) != std::string_view::npos) {
        timeSeparator = p.TimeSeparator;
        if (whole != 0) return;
      }
    }
  }
}

}  // namespace

void TQZImportTextFile::SuggestTableSymbols() {
  TrackEditorCall(GetScope(), SSuggestSymbolsProcess, static_cast<IQZImportTextFile*>(this),
                  ScannedLines(), [&](TQZEditorSteps& steps) { SuggestTableSymbols(steps); });
}

// Reads the sample, guesses delimiter and qualifier, then splits the data lines with them to
// collect votes for the decimal separator and the date format. The settings are written in one go
// at the end, so a return or an exception before that leaves them as they were.
void TQZImportTextFile::SuggestTableSymbols(TQZEditorSteps& steps) {
  const TQZTextImportSettings s = Settings();
  TQZImportTextFileContext c;
  c.Limited = true;
  c.Format = PrepareFormat();
  const TQZLocaleSettings locale = EngineLocale(*this);
  // Releases the reader context and rewinds the file finder on every way out, exceptions included.
  // It is declared after the context and before the file is opened, so it runs while the context
  // still exists and also covers a failed opening.
  struct TFinish {
    TQZImportTextFile* Self;
    TQZImportTextFileContext& C;
    ~TFinish() {
      C.Reset();
      Self->fFinder->Reset(true);
    }
  } finish{this, c};
  c.Opened = OpenNextFile(c, true, true);
  if (!c.Opened) return;
  const std::string name = fFinder->CurrentFileName;
  const size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  const bool csv = ext == ".csv";
  // A tab extension settles the delimiter, and only the qualifier is left to guess.
  char delimiter = ext == ".tsv" || ext == ".tab" ? '\t' : '\0';
  // Skipped rows are paid from the same budget as scanned ones: skipping 2 and scanning 20 allows
  // 22 reads. Empty lines before the first filled one also use it up. The sum is made in 64 bits
  // so that two large settings cannot overflow.
  int64_t budget = static_cast<int64_t>(s.RowsToSkip) + s.RowsToScan;
  std::string line;
  auto next = [&]() -> bool {
    if (budget <= 0 || !HasLine(c, true)) {
      CheckReadLimit(c);
      return false;
    }
    --budget;
    steps.Step();
    c.Reader->ReadLine(line);
    CheckReadLimit(c);
    return true;
  };
  for (int32_t k = 0; k < s.RowsToSkip; ++k)
    if (!next()) return;
  // An empty line ahead of the first filled one means that line is not taken as a title, so it
  // joins the statistics below. SuggestFormat follows the same rule.
  bool emptyPassed = false;
  do {
    if (!next()) return;
    if (line.empty()) emptyPassed = true;
  } while (line.empty());
  std::vector<std::string> lines{line};
  while (next()) lines.push_back(line);

  char qualifier = '\0';
  bool multiple = s.MultipleDelimiters;
  if (delimiter != '\0') {
    qualifier = GuessQualifier(lines, delimiter);
  } else {
    const TSymbolGuess guess = GuessSymbols(lines, csv, locale.FormatSettings.ListSeparator,
                                            locale.FormatSettings.DecimalSeparator);
    delimiter = guess.Delimiter;
    qualifier = guess.Qualifier;
    // Like the other two, a result left false keeps the current setting.
    if (guess.Multiple) multiple = true;
  }
  if (delimiter == '\0') delimiter = s.DelimiterChar;
  if (qualifier == '\0') qualifier = s.TextQualifier;

  // Statistics over the data lines.
  const size_t first = s.FirstLineAsTitle && !emptyPassed ? 1 : 0;
  int64_t commas = 0, points = 0;
  int64_t patternVotes[10] = {};
  int64_t colonVotes = 0, pointVotes = 0;
  const char dateDecimal = s.DecimalSeparator != '\0' ? s.DecimalSeparator : ',';
  TQZTextFormat plain;
  plain.Locale = locale;
  for (size_t l = first; l < lines.size(); ++l) {
    std::string_view rest = lines[l];
    for (;;) {
      const size_t d = rest.find(delimiter);
      std::string_view field = rest.substr(0, d);
      if (qualifier != '\0' && field.size() >= 2 && field.front() == qualifier &&
          field.back() == qualifier)
        field = field.substr(1, field.size() - 2);
      double v = 0;
      // An integer says nothing about the decimal separator and casts no vote. Only text that is
      // no number with either separator is tried as a date.
      if (IsIntegerText(field, true)) {
      } else if (IsFloatWith(plain, field, ',', &v) && std::isfinite(v)) {
        ++commas;
      } else if (IsFloatWith(plain, field, '.')) {
        ++points;
      } else if (!field.empty()) {
        int pattern = 0;
        char time = '\0';
        DatePatternVote(field, dateDecimal, locale.FormatSettings, pattern, time);
        if (pattern > 0) ++patternVotes[pattern];
        if (time == ':') ++colonVotes;
        if (time == '.') ++pointVotes;
      }
      if (d == std::string_view::npos) break;
      rest = rest.substr(d + 1);
    }
  }
  const char L = locale.FormatSettings.DecimalSeparator;
  char decimal = '\0';
  // The locale's separator wins with a single vote, unless it is a comma that already serves as
  // the delimiter. With '.' in the locale, 5 comma numbers and 1 point number still give '.'.
  // Without any votes decimal stays '\0' and the setting is kept.
  if (delimiter != ',' && L == ',' && commas > 0)
    decimal = ',';
  else if ((L == '.' && points > 0) || commas < points)
    decimal = '.';
  else if (commas != 0)
    decimal = ',';
  // The colon needs a strict majority; one vote each gives '.'.
  const char timeSeparator = colonVotes > pointVotes ? ':' : pointVotes > 0 ? '.' : '\0';
  int best = 0;
  // Ties go to the lower pattern number.
  for (int k = 1; k <= 9; ++k)
    if (patternVotes[k] > 0 && (best == 0 || patternVotes[k] > patternVotes[best])) best = k;
  {
    // The lock covers only the writes; reading and guessing worked on the copy taken at the start.
    std::lock_guard guard(fLock);
    fSettings.TextQualifier = qualifier;
    fSettings.DelimiterChar = delimiter;
    fSettings.MultipleDelimiters = multiple;
    if (decimal != '\0') fSettings.DecimalSeparator = decimal;
    // The time separator changes only along with a date format, so a column of bare times leaves
    // it alone.
    if (best > 0) {
      fSettings.DateFormat = std::string(kDatePatterns[best - 1].Format);
      fSettings.DateSeparator = kDatePatterns[best - 1].DateSeparator;
      if (timeSeparator != '\0') fSettings.TimeSeparator = timeSeparator;
    }
  }
}

void TQZImportTextFile::SuggestFormat(const std::vector<int32_t>& positions) {
  TrackEditorCall(GetScope(), SSuggestColumnsProcess, static_cast<IQZImportTextFile*>(this),
                  ScannedLines(), [&](TQZEditorSteps& steps) { SuggestFormat(positions, steps); });
}

// Works in two passes: the first title and data lines fix the number, names and positions of the
// columns, and the remaining lines only refine their types. The old definitions are cleared after
// all reading and the name check have succeeded.
void TQZImportTextFile::SuggestFormat(const std::vector<int32_t>& positions,
                                      TQZEditorSteps& steps) {
  const TQZTextImportSettings s = Settings();
  TQZImportTextFileContext c;
  c.Limited = true;
  c.Format = PrepareFormat();
  c.MaxMultilineLength = s.MaxMultilineLength;
  const TQZTextFormat& f = c.Format;
  struct TFinish {
    TQZImportTextFile* Self;
    TQZImportTextFileContext& C;
    ~TFinish() {
      C.Reset();
      Self->fFinder->Reset(true);
    }
  } finish{this, c};
  c.Opened = OpenNextFile(c, true, true);
  if (!c.Opened) return;
  int64_t budget = static_cast<int64_t>(s.RowsToSkip) + s.RowsToScan;
  // Reads logical lines, unlike SuggestTableSymbols, which works before the qualifier is known and
  // takes the lines as they come.
  auto next = [&](std::string& line) -> bool {
    if (budget <= 0 || !HasLine(c, true)) return false;
    --budget;
    steps.Step();
    ReadLogicalLine(c, line, false, budget);
    CheckReadLimit(c);
    return true;
  };
  std::string scratch;
  for (int32_t k = 0; k < s.RowsToSkip; ++k)
    if (!next(scratch)) break;
  bool expectTitle = s.FirstLineAsTitle;
  std::string firstLine;
  bool haveFirst = next(firstLine);
  while (haveFirst && firstLine.empty()) {
    expectTitle = false;
    haveFirst = next(firstLine);
  }
  std::string title, data;
  bool haveTitle = false, haveData = false;
  if (haveFirst) {
    if (expectTitle) {
      title = firstLine;
      haveTitle = true;
      haveData = next(data);
    } else {
      data = firstLine;
      haveData = true;
    }
  }
  // Every line is read before the definitions change: a cancel or a read error leaves them
  // as they were.
  std::vector<std::string> following;
  for (std::string line; next(line);) following.push_back(std::move(line));
  const TQZDataType general = s.VariantAsGeneralType ? dtVariant : dtString;
  // The first pass's columns, named before the definitions change: a name they would refuse
  // (a title repeated) raises their naming error, and they stay as they were.
  struct TColumn {
    std::string Name, Caption;
    TQZDataType Type;
    int32_t FixedPos = 0, FixedLen = 0;
  };
  std::vector<TColumn> columns;
  // The returned reference points into the vector and is valid only until the next call adds a
  // column.
  auto addColumn = [&](int32_t number, const std::string& caption, TQZDataType type) -> TColumn& {
    columns.push_back({StrToIdentifier(caption, "COL" + std::to_string(number)), caption, type});
    return columns.back();
  };
  // Runs parallel to columns, so an index in one fits the other. Only the case without any line
  // leaves it empty, and that case returns before types are refined.
  std::vector<TQZDataType> types;
  if (!haveTitle && !haveData) {
    addColumn(1, "", dtString).Name = "COL1";
  } else if (f.FormatType == ftDelimited) {
    TQZLineParser titleParser(title), dataParser(data);
    std::string caption, value;
    bool q = false;
    int32_t number = 0;
    // The title decides the number of columns when there is one; a shorter data line just supplies
    // empty values. With title a;b and data 1;2;3;4 the loop makes two columns, the data parser
    // stops behind the second delimiter, and the check below adds COL3. The fourth value gets no
    // column.
    while (haveTitle ? !titleParser.AtEnd() : !dataParser.AtEnd()) {
      ++number;
      caption.clear();
      if (haveTitle) NextField(f, titleParser, false, q, caption);
      value.clear();
      bool dataQualified = false;
      if (haveData) NextField(f, dataParser, false, dataQualified, value);
      const TQZDataType type = haveData ? GuessValueType(f, value) : dtNone;
      addColumn(number, caption, type);
      types.push_back(type);
    }
    // The last character taken from the title line or from the data line is the delimiter:
    // one more column follows (the data line may have been taken only in part).
    auto endsTaken = [&](std::string_view line, const TQZLineParser& parser) {
      return parser.Pos > 0 && parser.Pos <= line.size() && line[parser.Pos - 1] == f.Delimiter;
    };
    if ((haveTitle && endsTaken(title, titleParser)) || (haveData && endsTaken(data, dataParser))) {
      ++number;
      addColumn(number, "", dtNone).Name = "COL" + std::to_string(number);
      types.push_back(dtNone);
    }
  } else {
    // Columns beyond the positions reach the end of the longer of the two lines, so that a
    // title longer than the first data line keeps its last characters.
    const int32_t length =
        static_cast<int32_t>(std::max(haveData ? data.size() : 0, haveTitle ? title.size() : 0));
    int32_t previous = 0;
    // Each position is the end of a column. Positions 5 and 12 with length 20 give the columns 0
    // to 5, 5 to 12 and 12 to 20. A position that does not advance is replaced by the length, so
    // every round moves previous forward and the loop ends.
    for (int32_t k = 0; previous < length; ++k) {
      int32_t end = k < static_cast<int32_t>(positions.size()) ? positions[k] : length;
      if (end <= previous) end = length;
      const std::string caption =
          haveTitle ? std::string(FixedSlice(title, previous, end - previous)) : std::string();
      const TQZDataType type =
          haveData ? GuessValueType(f, FixedSlice(data, previous, end - previous)) : dtNone;
      TColumn& column = addColumn(k + 1, caption, type);
      column.FixedPos = previous;
      column.FixedLen = end - previous;
      types.push_back(type);
      previous = end;
    }
  }
  // Names compare as the definitions compare them: identifiers, letter case aside.
  for (size_t k = 1; k < columns.size(); ++k)
    for (size_t j = 0; j < k; ++j)
      if (SameText(columns[j].Name, columns[k].Name))
        CreateSenderErrorFmt(fColumnDefs, SItemNameExists, {"Column", columns[k].Name})->Raise();
  fColumnDefs->BeginUpdate();
  // Closes the update on each way out, including the early return below, so that clearing, adding
  // and the later type changes fall within one update.
  struct TEndUpdate {
    TQZTextFileColumnDefs* Defs;
    ~TEndUpdate() { Defs->EndUpdate(); }
  } endUpdate{fColumnDefs};
  fColumnDefs->Clear();
  for (const TColumn& column : columns) {
    TQZTextFileColumnDef* def = fColumnDefs->AddDef();
    def->SetName(column.Name);
    def->SetDisplayName(column.Caption);
    def->SetDataType(column.Type);
    def->SetDataKind(column.Type == dtDateTime || column.Type == dtFloat || column.Type == dtInteger
                         ? dkContinuous
                         : dkDiscrete);
    def->SetDefaultUsageType(utUnspecified);
    def->SetUsageType(utActive);
    if (f.FormatType != ftDelimited) {
      def->SetFixedPos(column.FixedPos);
      def->SetFixedLen(column.FixedLen);
    }
  }
  if (!haveTitle && !haveData) return;
  // Refinement over the following lines; the fixed-width positions of the first pass stay.
  std::string value;
  for (const std::string& line : following) {
    if (f.FormatType == ftDelimited) {
      TQZLineParser parser(line);
      bool q = false;
      for (size_t k = 0; !parser.AtEnd(); ++k) {
        NextField(f, parser, false, q, value);
        // Fields beyond the known columns are read but never add one, and null values say nothing
        // about the type.
        if (k >= types.size() || value == f.ValueNull) continue;
        types[k] = MergeGuessedTypes(types[k], GuessValueType(f, value), general);
      }
    } else {
      int32_t previous = 0;
      for (size_t k = 0; k < types.size(); ++k) {
        const int32_t end = k < positions.size() ? positions[k] : static_cast<int32_t>(line.size());
        const std::string_view slice = FixedSlice(line, previous, end - previous);
        // Moves on before the null test, otherwise the next column would start at the wrong place
        // after a null.
        previous = end;
        if (slice == f.ValueNull) continue;
        types[k] = MergeGuessedTypes(types[k], GuessValueType(f, slice), general);
      }
    }
  }
  for (size_t k = 0; k < types.size(); ++k) {
    TQZTextFileColumnDef* def = fColumnDefs->Def(static_cast<int32_t>(k));
    // A column that still has no type after all the lines gets the general one, so dtNone does not
    // remain in the definitions of a file that had lines.
    TQZDataType type = types[k] == dtNone ? general : types[k];
    if (def->DataType() != type) {
      def->SetDataType(type);
      def->SetDataKind(type == dtDateTime || type == dtFloat || type == dtInteger ? dkContinuous
                                                                                  : dkDiscrete);
    }
  }
}

}  // namespace qz
