// The values the table view and its client exchange: the kinds of a cell's display
// attributes, an attribute, a page of cells with the mapping's generation, the export formats
// and the format samples of the view's columns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/values/enum_registry.h"
#include "core/values/variant.h"

namespace qz {

QZ_ENUM(QZ_BrowseView, TQZBrowseViewCellValueKind, uint8_t, cvkRawValue, cvkValueText, cvkCSS,
        cvkInterpretation, cvkBackgroundColor, cvkColor, cvkFontName, cvkSize, cvkStyle,
        cvkHorizontalAlignment)

QZ_ENUM(QZ_BrowseViewSearchIntf, TQZSearchCompareType, uint8_t, sctInside, sctAtFirst, sctEquality)
QZ_ENUM(QZ_BrowseViewSearchIntf, TQZSearchMode, uint8_t, smByRows, smByColls)

// The alignment values of cvkHorizontalAlignment are THAlignment's, the export formats
// TQZGridExportFormat (core/values/enum_registry.h).
// The style bits of cvkStyle.
inline constexpr int32_t fsBold = 1;
inline constexpr int32_t fsItalic = 2;
inline constexpr int32_t fsUnderline = 4;
inline constexpr int32_t fsStrikeout = 8;
// No selected row.
inline constexpr int64_t kEmptyExportSelectedRowIndex = -1;

struct TQZBrowseViewValueAttribute {
  TQZBrowseViewCellValueKind Kind = cvkRawValue;
  Variant Value;
  friend bool operator==(const TQZBrowseViewValueAttribute&,
                         const TQZBrowseViewValueAttribute&) = default;
};

using TQZBrowseViewCell = std::vector<TQZBrowseViewValueAttribute>;

struct TQZBrowseViewDataPage {
  int64_t Generation = 0;
  int64_t RowCount = 0;
  int64_t FirstRow = 0;
  std::vector<std::vector<TQZBrowseViewCell>> Cells;
  std::vector<int64_t> RecIndexes;
};

struct TQZFormatSamples {
  std::string FloatSample;
  std::string DateSample;
};

}  // namespace qz
