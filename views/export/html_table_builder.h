// The HTML table builder: a sequential data builder that writes a rectangular table as one
// HTML document, plain or in the Excel-flavoured form a spreadsheet program opens as a
// worksheet (office namespaces, x:num and x:bool cell values, mso-number-format styles). One
// chunk per cell position, so an export of any size streams through the on-demand stream.
// Descendants give the cells, the column widths, the range and the style sheet.
//
// Beside it the routines its descendants share: HTML escaping and tags, display formats as
// mso-number-format values, and the CSS model that turns per-cell styling into a few classes:
// a description holds unconditional attributes and conditionals (each a choice of variants
// picked per cell); WriteCssRules gives every combination of variants one class, equal
// declarations sharing one, and GetCssClassName finds a cell's class by index arithmetic.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/locale_settings.h"
#include "core/values/variant.h"
#include "views/export/export_stream.h"

namespace qz {

inline constexpr TQZMessage<2> SExportRowsExceeded =
    "Number of rows %d in the exported table exceeds the allowable maximum of %d";
inline constexpr TQZMessage<2> SExportColumnsExceeded =
    "Number of columns %d in the exported table exceeds the allowable maximum of %d";
inline constexpr TQZMessage<1> SExportCellsExceeded =
    "Number of cells in the exported table exceeds the allowable maximum of %d";

// The table formats; any other value writes no document type nor html start tag and allows
// no rows.
inline constexpr uint8_t tfHTML = 0;
inline constexpr uint8_t tfExcel = 1;
inline constexpr int64_t kExcelMaxRows = 0x100000;
inline constexpr int64_t kExcelMaxColumns = 0x4000;

// Empty when Right < Left or Bottom < Top.
struct TQZHTMLTableRange {
  int64_t Top = 0;
  int64_t Right = -1;
  int64_t Bottom = -1;
  int64_t Left = 0;
};

struct TQZHTMLTableCell {
  bool Skip = false;  // covered by another cell's span
  TQZDataType DataType = dtNone;
  std::string Text;
  Variant Value;  // Excel only: x:num, x:bool
  int64_t RowSpan = 0;
  int64_t ColSpan = 0;
  std::string ClassName;
};

enum TQZCssAttributeKind : uint8_t {
  caBackgroundColor,
  caColor,
  caTextAlign,
  caVerticalAlign,
  caWordWrap,
  caFontFamily,
  caFontSize,
  caBold,
  caItalic,
  caUnderline,
  caStrikeOut,
  caNumberFormat,
  caCustom
};

struct TQZCssAttribute {
  TQZCssAttributeKind Kind = caCustom;
  Variant Value;
};
using TQZCssAttributes = std::vector<TQZCssAttribute>;

// A choice of attribute variants picked per cell.
class IQZCssConditionalAttribute {
 public:
  virtual ~IQZCssConditionalAttribute() = default;
  // The variant that applies to cell.
  virtual int32_t GetIndex(const TQZHTMLTableCell& cell) = 0;
  // The variant's attributes; false when it adds nothing.
  virtual bool GetAttributes(int32_t index, TQZCssAttributes& attributes) = 0;
  virtual int32_t GetCount() = 0;
};
using TQZCssConditionalAttributes = std::vector<std::shared_ptr<IQZCssConditionalAttribute>>;

struct TQZCssDescription {
  bool Inherit = false;  // the base description applies too
  TQZCssAttributes Attributes;
  TQZCssConditionalAttributes Conditionals;
  // One per combination of variants (WriteCssRules); empty where it declares nothing.
  std::vector<std::string> ClassNames;
};
using TQZCssDescriptions = std::vector<TQZCssDescription>;

// The default number format of each value's data type.
class TQZMsoVariantCssAttribute : public IQZCssConditionalAttribute {
 public:
  explicit TQZMsoVariantCssAttribute(std::string languageName)
      : fLanguageName(std::move(languageName)) {}
  int32_t GetIndex(const TQZHTMLTableCell& cell) override;
  bool GetAttributes(int32_t index, TQZCssAttributes& attributes) override;
  int32_t GetCount() override { return 7; }

 protected:
  const std::string& LanguageName() const noexcept { return fLanguageName; }

 private:
  std::string fLanguageName;
};

class TQZHTMLTableBuilder : public TQZSequentialDataBuilder {
  QZ_CLASS(TQZHTMLTableBuilder, TQZSequentialDataBuilder)

 public:
  // settings may be nil.
  TQZHTMLTableBuilder(std::string title, uint8_t tableFormat, TQZSharedLocaleSettingsRef settings);

  void BeginBuild() override;

  uint8_t TableFormat() const noexcept { return fTableFormat; }
  const std::string& Title() const noexcept { return fTitle; }
  const std::string& LanguageName() const noexcept { return fLanguageName; }
  const TQZLocaleSettings* LocaleSettings() const noexcept {
    return fSettings ? &fSettings->Settings : nullptr;
  }

  // Fills the range; installed by descendants before the inherited BeginBuild.
  std::function<void(TQZHTMLTableRange&)> OnGetTableRange;

 protected:
  int64_t GetChunkCount() override;
  int32_t BuildChunk(std::string& chunk) override;
  virtual void GetCell(int64_t row, int64_t column, TQZHTMLTableCell& cell) = 0;
  // The content of the style element, its lines ending with CR LF.
  virtual void GetStyleSheet(std::string& text);
  virtual int32_t GetColumnWidth(int64_t column) = 0;

 private:
  void WriteHead(std::string& chunk);

  uint8_t fTableFormat;
  std::string fTitle;
  TQZSharedLocaleSettingsRef fSettings;
  std::string fLanguageName;
  bool fHeadWritten = false;
  int64_t fWidthRow = 0, fTopRow = 0, fLeftCol = 0, fBottomRow = -1, fRightCol = -1;
  int64_t fCurRow = 0, fCurCol = 0;
  bool fEmpty = true;
  TQZHTMLTableCell fCell;
};

// & < > " ' as entities; every other byte copied.
std::string HTMLEscape(std::string_view text);
void HTMLEscapeTo(std::string_view text, std::string& out);
std::string HTMLOpenTag(std::string_view tag, std::string_view attributes);
std::string HTMLCloseTag(std::string_view tag);
std::string HTMLElement(std::string_view content, std::string_view tag,
                        std::string_view attributes);
// x:bool="TRUE"/"FALSE", x:num="..." for numbers and dates (day numbers), else empty.
std::string VariantToExcelAttribute(const Variant& value);
std::string MsoNumberFormat(std::string_view displayFormat, TQZDataType dataType,
                            std::string_view languageName);
std::string DefaultMsoNumberFormat(TQZDataType dataType);
void InitDefaultCssDescription(TQZCssDescription& description, bool excel);
void WriteCssRules(std::string& styleSheet, TQZCssDescriptions& descriptions,
                   TQZCssDescription& base);
const std::string& GetCssClassName(const TQZCssDescription& description,
                                   const TQZCssDescription& base, const TQZHTMLTableCell& cell);
// Trimmed of spaces and control characters at both ends.
std::string_view TrimControls(std::string_view text) noexcept;

}  // namespace qz
