// Test-only: the rows of a table written as text the plain way, row after row on the calling
// thread, each cell read through the table and each piece handed to the text writer as it is
// made. The export's formatter must write exactly these bytes (and raise the same error after
// the same rows) on every road.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/number_text.h"
#include "core/values/value_convert.h"
#include "nodes/io/text_export_rows.h"
#include "nodes/io/text_stream.h"

namespace qz::testing {

// Write drives the work: it collects column types and captions, for fixed format measures widths
// in a pass over the whole table, then sends the header and rows through a text stream writer.
// Cell turns one value into text and passes string results through Qualify, which the captions
// also go through. The methods are const and keep nothing between calls, so everything built for
// one export lives in Write's locals.
class TRowByRowText {
 public:
  TRowByRowText(IQZDataSource* source, const TQZTextExportSettings& s,
                const TQZLocaleSettings& locale, uint16_t codePage)
      : fSource(source), fSettings(s), fLocale(locale), fCodePage(codePage) {}

  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é", stored as C3 A9,
  // counts as 1. Malformed input is not detected.
  static int64_t Utf8Chars(std::string_view text) noexcept {
    int64_t n = 0;
    for (char c : text) n += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
    return n;
  }

  // In fixed format a space or line break asks for qualifiers, and a qualifier character alone
  // does not; in delimited format the delimiter, the qualifier or a line break does. Once wrapped,
  // inner qualifiers are doubled in both: with a quote as qualifier, a"b in a delimited export
  // becomes "a""b".
  std::string Qualify(std::string text) const {
    const char q = fSettings.TextQualifier;
    if (q == '\0') return text;
    bool needed = TQZCustomTextStreamReader::ContainsLineBreak(text, fCodePage);
    if (fSettings.FormatType == ftDelimited)
      needed = needed || text.find(q) != std::string::npos ||
               text.find(fSettings.DelimiterChar) != std::string::npos;
    else
      needed = needed || text.find(' ') != std::string::npos;
    if (!needed) return text;
    std::string out(1, q);
    for (char c : text) {
      out.push_back(c);
      if (c == q) out.push_back(q);
    }
    out.push_back(q);
    return out;
  }

  std::string Cell(int64_t row, int32_t column, TQZDataType type) const {
    const TQZFormatSettings& fs = fLocale.FormatSettings;
    // The null text goes out as configured, without passing through Qualify.
    if (fSource->IsNull(row, column)) return fSettings.ValueNull;
    switch (type) {
      case dtBoolean:
        return BoolToStr(fSource->AsBoolean(row, column), &fLocale);
      case dtDateTime:
        return DateTimeToStr(fSource->AsDateTime(row, column), &fs);
      case dtFloat:
        return FloatToStr(fSource->AsFloat(row, column), &fs);
      case dtInteger:
        return IntToStr(fSource->AsInteger(row, column));
      case dtString:
        return Qualify(fSource->AsString(row, column));
      // Other column types are resolved cell by cell from the variant's own type, so one column
      // can mix number, date and string forms.
      default: {
        const Variant v = fSource->AsVariant(row, column);
        if (v.IsNullOrEmpty()) return fSettings.ValueNull;
        const TQZDataType t = VarTypeToDataType(v.ValueType());
        switch (t) {
          case dtBoolean:
            return BoolToStr(v.RawBoolean(), &fLocale);
          case dtDateTime:
            return DateTimeToStr(v.RawDouble(), &fs);
          case dtFloat:
            return FloatToStr(v.RawDouble(), &fs);
          case dtInteger:
            return IntToStr(v.RawInt64());
          default:
            return Qualify(VarToStrByTypeDefault(v, t));
        }
      }
    }
  }

  // As WriteTextRows: false when cancelled, a failing row's error raised once the rows before
  // it are flushed.
  bool Write(TQZPlainStream& stream, bool bom, IQZProgressTrackerProcess* process,
             int64_t rowLimit) const {
    const TQZTextExportSettings& s = fSettings;
    Ref<IQZColumnInfos> infos = fSource->get_ColumnDefs();
    std::vector<TQZDataType> types;
    std::vector<std::string> headers;
    // Without column infos the count is 0, and each row still writes its line break.
    const int32_t count = infos ? infos->get_Count() : 0;
    for (int32_t c = 0; c < count; ++c) {
      Ref<IQZColumnInfo> info = infos->ColumnInfoAt(c);
      types.push_back(info->get_DataType());
      headers.push_back(
          Qualify(s.CaptionType == ctUseColumnNames ? info->get_Name() : info->get_DisplayName()));
    }
    const size_t columns = types.size();
    int64_t rows = fSource->get_RowCount();
    // A negative limit means all rows, and 0 writes none.
    if (rowLimit >= 0 && rowLimit < rows) rows = rowLimit;
    const bool header = s.CaptionType != ctNoCaption;
    const bool fixed = s.FormatType == ftFixed;
    std::vector<int64_t> widths(columns, 0);
    // This pass finishes before the writer exists, so a cancel or a failing cell here leaves the
    // stream unwritten. It steps once per cell, the later loop once per row: 100 rows of 3 columns
    // give 300 and then 100 steps.
    if (fixed) {
      for (size_t k = 0; k < columns; ++k)
        if (header) widths[k] = Utf8Chars(headers[k]);
      for (int64_t r = 0; r < rows; ++r)
        for (size_t k = 0; k < columns; ++k) {
          // Measured on the finished text, so added qualifiers count towards the width.
          widths[k] = std::max(widths[k], Utf8Chars(Cell(r, static_cast<int32_t>(k), types[k])));
          if (process && !process->Step(1)) return false;
        }
    }
    TQZTextStreamWriter writer(&stream, fCodePage, 1024);
    writer.SetWriteBOM(bom);
    writer.LineBreakStyle = s.LineEnding == leLF ? 1 : 0;
    auto writeText = [&](size_t k, const std::string& text) {
      if (k > 0) writer.WriteChar(fixed ? ' ' : s.DelimiterChar);
      if (!fixed) {
        writer.Write(text);
        return;
      }
      const int64_t pad = widths[k] - Utf8Chars(text);
      // The clamp keeps a text longer than its measured width from turning a negative pad into a
      // huge size_t.
      const std::string spaces(static_cast<size_t>(std::max<int64_t>(pad, 0)), ' ');
      const TQZDataType t = types[k];
      // Alignment follows the column's declared type, for headers too: at width 6 an integer 42
      // gets four spaces before it, a string "ab" four behind it.
      if (t == dtDateTime || t == dtFloat || t == dtInteger) {
        writer.Write(spaces);
        writer.Write(text);
      } else {
        writer.Write(text);
        writer.Write(spaces);
      }
    };
    if (header) {
      for (size_t k = 0; k < columns; ++k) writeText(k, headers[k]);
      writer.WriteLineBreak();
    }
    // Buffers one row, so a Cell that throws in a later column leaves no partial row for the catch
    // block to flush.
    std::vector<std::string> cells(columns);
    try {
      for (int64_t r = 0; r < rows; ++r) {
        // The row's cells read before any is written.
        for (size_t k = 0; k < columns; ++k) cells[k] = Cell(r, static_cast<int32_t>(k), types[k]);
        for (size_t k = 0; k < columns; ++k) writeText(k, cells[k]);
        writer.WriteLineBreak();
        if (process && !process->Step(1)) return false;
      }
    } catch (...) {
      try {
        writer.Flush();
      } catch (...) {
        // the read's error is the one raised
      }
      // Rethrows the outer exception, since the inner handler has already ended.
      throw;
    }
    writer.Flush();
    return true;
  }

 private:
  IQZDataSource* fSource;
  // Held by reference, so the settings and the locale must outlive this object.
  const TQZTextExportSettings& fSettings;
  const TQZLocaleSettings& fLocale;
  uint16_t fCodePage;
};

}  // namespace qz::testing
