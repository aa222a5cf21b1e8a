/*
 * Turns the table view's columns and rows into cells and CSS rules for the HTML table builder,
 * either as a grid or as a field list for one row. BeginBuild freezes the column list and sets up
 * the translator and page size, GetStyleSheet then fills one description per column, and GetCell
 * reads both, so the three must run in that order. Row data arrives in pages that the cells index
 * by the same column position as fColumns. The CSS feature objects are shared and hold the state
 * of the current cell only, so each cell updates them before asking for its class name.
 */
#include "views/table/browse_export.h"

#include <algorithm>

#include "core/values/value_convert.h"
#include "views/views_intf.h"

namespace qz {

namespace {

// SourceColumnIndex stays at its default of -1, since these columns have no source column behind
// them. They are told apart by their negative index.
TQZBrowseColumnExportItem ExtraColumn(std::string displayName, TQZDataType type, int32_t index,
                                      int32_t width, std::string name, bool inGrid) {
  TQZBrowseColumnExportItem item;
  item.Index = index;
  item.DisplayName = std::move(displayName);
  item.DataType = type;
  item.Width = width;
  item.Name = std::move(name);
  item.InGrid = inGrid;
  item.InDetail = true;
  return item;
}

bool IsNumberColumn(const TQZBrowseColumnExportItem& c) {
  return c.Index == kExportRowNoIndex || c.Index == kExportRecNoIndex;
}

}  // namespace

// Index is left at 0 here; CollectExportColumns sets it, because only the caller knows the
// column's place in the list.
TQZBrowseColumnExportItem ExportItemOf(const TQZBrowseColumnState& column) {
  TQZBrowseColumnExportItem item;
  item.Name = column.Name;
  item.DisplayName = column.DisplayName;
  item.DataType = column.DataType;
  item.DisplayFormat = column.DisplayFormat;
  item.Width = column.Width;
  item.InGrid = column.InGrid;
  item.InDetail = column.InDetail;
  item.SourceColumnIndex = column.SourceColumnIndex;
  return item;
}

uint8_t ExportAlignment(TQZDataType type) {
  switch (type) {
    case dtDateTime:
    case dtFloat:
    case dtInteger:
      return 1;
    case dtBoolean:
      return 2;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------------------
// The CSS features

TQZBrowseViewCssTranslator::TQZBrowseViewCssTranslator(
    const std::vector<TQZBrowseColumnExportItem>& columns, bool showNulls) {
  // Each column gets a default state with bit 0 set and its type's alignment in bits 1 and 2: text
  // gives 1, a number 1 + 2 * 1 = 3, a boolean 1 + 2 * 2 = 5. Only states marked as used yield
  // attributes later.
  fColumnStates.reserve(columns.size());
  bool realColumn = false;
  for (const TQZBrowseColumnExportItem& c : columns) {
    const int32_t state = 1 + 2 * ExportAlignment(c.DataType);
    fColumnStates.push_back(state);
    fUsedStates[state] = true;
    // View columns have list indexes from 0 up, while the extra columns run from -2 down to -6, so
    // this test leaves the extra ones out.
    if (c.Index >= -1) realColumn = true;
  }
  if (showNulls) {
    fNullText = "<null>";
    // State 13 is 1 | 2 << 1 | 1 << 3, centred and italic. It is no column's default, so it has to
    // be marked separately, and only when view columns are present.
    if (realColumn) fUsedStates[13] = true;
  }
}

// Starts again from the column's default state and the null text, so nothing carries over from the
// previous cell, then lets the display attributes override both. With null attributes the defaults
// stand. A column out of range gets state 1, plain left.
void TQZBrowseViewCssTranslator::Update(size_t column, const TQZBrowseViewCell* attributes) {
  fState = column < fColumnStates.size() ? fColumnStates[column] : 1;
  fCellText = fNullText;
  if (!attributes) return;
  for (const TQZBrowseViewValueAttribute& a : *attributes) {
    switch (a.Kind) {
      case cvkValueText:
        // A value that can't be converted gives an empty cell, not the null text set above.
        if (!TryVarToStr(a.Value, fCellText)) fCellText.clear();
        break;
      case cvkStyle:
        if (VarToInt64Def(a.Value) != 0)
          fState |= 8;
        else
          fState &= ~8;
        break;
      case cvkHorizontalAlignment:
        // Clears bits 1 and 2 before putting in the new alignment, leaving bit 0 and the italic
        // bit alone. A right-aligned null, state 3 | 8 = 11, that is given alignment 2 becomes 9 |
        // 4 = 13.
        fState = (fState & ~6) | static_cast<int32_t>((VarToInt64Def(a.Value) & 3) << 1);
        break;
      default:
        break;
    }
  }
}

// Unpacks a state into CSS: 13 gives alignment (13 >> 1) & 3 = 2 and, through bit 3, italic. Even
// indexes are refused because each state has bit 0 set, and states the constructor did not mark
// yield no attributes.
bool TQZBrowseViewCssTranslator::GetAttributes(int32_t index, TQZCssAttributes& attributes) {
  if (index < 0 || index >= 16 || index % 2 == 0 || !fUsedStates[index]) return false;
  attributes = {{caTextAlign, Variant(static_cast<int32_t>((index >> 1) & 3))}};
  if (index & 8) attributes.push_back({caItalic, Variant(true)});
  return true;
}

bool TQZBrowseMsoVariantCssAttribute::GetAttributes(int32_t index, TQZCssAttributes& attributes) {
  if (index == dtFloat) {
    attributes = {{caNumberFormat, Variant(std::string())}};
    return true;
  }
  return TQZMsoVariantCssAttribute::GetAttributes(index, attributes);
}

// Index 1 is the value column and takes the common alignment; index 0 resets to left and upright.
// GetIndex follows IsValueColumn, which the detail builder sets at the start of GetCell.
bool TQZDetailingAlignmentCssFeature::GetAttributes(int32_t index, TQZCssAttributes& attributes) {
  if (index == 1)
    attributes = {{caTextAlign, Variant(static_cast<int32_t>(fAlignment))}};
  else
    attributes = {{caTextAlign, Variant(int32_t{0})}, {caItalic, Variant(false)}};
  return true;
}

// ---------------------------------------------------------------------------------------
// TQZBrowseViewHTMLTableBuilderBase

TQZBrowseViewHTMLTableBuilderBase::TQZBrowseViewHTMLTableBuilderBase(
    std::string title, TQZGridExportFormat format, IQZBrowseViewDataSource* dataSource,
    TQZBrowseColumnCollection* viewColumns, IQZBrowseViewOptions* options,
    TQZSharedLocaleSettingsRef settings)
    : TQZHTMLTableBuilder(std::move(title), format == gefExcel ? tfExcel : tfHTML,
                          std::move(settings)),
      fDataSource(dataSource),
      fViewColumns(viewColumns),
      fOptions(options) {}

// The order here fixes the exported column order: row number, record number, then the accepted
// view columns. The snapshot is kept in fViewColumnsState, so the detail builder's override reads
// the same settings. Without a column collection only the number columns remain.
void TQZBrowseViewHTMLTableBuilderBase::CollectExportColumns(
    std::vector<TQZBrowseColumnExportItem>& columns) {
  columns.clear();
  if (fOptions->get_ShowRowNo())
    columns.push_back(ExtraColumn("#", dtInteger, kExportRowNoIndex, 40, "RowNo", true));
  if (fOptions->get_ShowRecNo())
    columns.push_back(ExtraColumn("No", dtInteger, kExportRecNoIndex, 40, "RecNo", true));
  // The columns' settings as they stand when the document begins.
  fViewColumnsState = fViewColumns ? fViewColumns->State() : nullptr;
  const size_t count = fViewColumnsState ? fViewColumnsState->Items.size() : 0;
  for (size_t i = 0; i < count; ++i) {
    const TQZBrowseColumnState& column = fViewColumnsState->Items[i];
    if (!AcceptColumn(column)) continue;
    TQZBrowseColumnExportItem item = ExportItemOf(column);
    // The index is the place in the view's full list, not among the exported columns: if the
    // second of three columns is refused, the others keep 0 and 2.
    item.Index = static_cast<int32_t>(i);
    columns.push_back(std::move(item));
  }
}

// The columns must be collected first, since the index list, the translator and GetPageRowCount
// are all derived from them. The inherited BeginBuild comes last, once the range callback and the
// paging state are in place.
void TQZBrowseViewHTMLTableBuilderBase::BeginBuild() {
  fHasRecNo = fOptions->get_ShowRecNo();
  CollectExportColumns(fColumns);
  fColumnIndexes.clear();
  // One entry per exported column, in the same order, so a column's position in fColumns also
  // finds its cell in a fetched page. Number columns pass their negative index in place of a
  // source column.
  for (const TQZBrowseColumnExportItem& c : fColumns)
    fColumnIndexes.push_back(IsNumberColumn(c) ? c.Index : c.SourceColumnIndex);
  fTranslator = std::make_shared<TQZBrowseViewCssTranslator>(fColumns, fOptions->get_ShowNulls());
  OnGetTableRange = [this](TQZHTMLTableRange& range) { GetTableRange(range); };
  fPageRowCount = std::max<int64_t>(GetPageRowCount(), 1);
  // Makes the page end at -1, so the first row asked for, even row 0, lies past it and triggers a
  // fetch.
  fPageStart = -1 - fPageRowCount;
  TQZHTMLTableBuilder::BeginBuild();
}

// Number columns get fixed attributes and no conditionals. For the others the translator supplies
// alignment and italic per cell. In Excel a typed column has one number format for the whole
// column, while a variant column needs a second conditional that picks the format by each value's
// type.
void TQZBrowseViewHTMLTableBuilderBase::BuildColumnDescription(size_t column,
                                                               TQZCssDescription& d) {
  const TQZBrowseColumnExportItem& c = fColumns[column];
  d = TQZCssDescription();
  d.Inherit = true;
  if (IsNumberColumn(c)) {
    d.Attributes = {{caTextAlign, Variant(int32_t{1})}, {caBackgroundColor, Variant("#f0f0f3")}};
    if (Excel())
      d.Attributes.push_back(
          {caNumberFormat, Variant(MsoNumberFormat(c.DisplayFormat, c.DataType, LanguageName()))});
    return;
  }
  if (!Excel()) {
    d.Conditionals = {fTranslator};
  } else if (c.DataType == dtVariant) {
    d.Conditionals = {fTranslator,
                      std::make_shared<TQZBrowseMsoVariantCssAttribute>(LanguageName())};
  } else {
    // A floating-point column without a display format gets an empty number format, the same as
    // TQZBrowseMsoVariantCssAttribute gives floats in variant columns.
    std::string format = c.DataType == dtFloat && c.DisplayFormat.empty()
                             ? std::string()
                             : MsoNumberFormat(c.DisplayFormat, c.DataType, LanguageName());
    d.Attributes = {{caNumberFormat, Variant(std::move(format))}};
    d.Conditionals = {fTranslator};
  }
}

void TQZBrowseViewHTMLTableBuilderBase::GetStyleSheet(std::string& text) {
  TQZHTMLTableBuilder::GetStyleSheet(text);
  InitDefaultCssDescription(fBaseDescription, Excel());
  // Slot 0 holds the header and slot i + 1 column i; the cell methods rely on this offset.
  // Descriptions must be complete before WriteCssRules, and the cells later look up their classes
  // in the same vector.
  fDescriptions.assign(fColumns.size() + 1, TQZCssDescription());
  TQZCssDescription& header = fDescriptions[0];
  header.Inherit = true;
  header.Attributes = {{caBackgroundColor, Variant("#d1d4db")}};
  if (Excel())
    header.Attributes.push_back({caNumberFormat, Variant(DefaultMsoNumberFormat(dtString))});
  else
    header.Attributes.push_back({caFontSize, Variant(15)});
  for (size_t i = 0; i < fColumns.size(); ++i) BuildColumnDescription(i, fDescriptions[i + 1]);
  WriteCssRules(text, fDescriptions, fBaseDescription);
}

// Loads the rows from row to last, both included; with 409 rows a page, row 409 brings in 409 to
// 817. Typed values are read only for Excel and record indexes only when that column is shown.
// fPageStart moves last, after the reads have succeeded.
void TQZBrowseViewHTMLTableBuilderBase::FetchPage(int64_t row) {
  const int64_t last = row + fPageRowCount - 1;
  fPageAttributes = fDataSource->GetDataRange(fColumnIndexes, row, last);
  if (Excel())
    fPageValues = fDataSource->GetVariantRange(fColumnIndexes, row, last);
  else
    fPageValues.clear();
  if (fHasRecNo)
    fPageRecIndexes = fDataSource->GetRecIndexes(row, last);
  else
    fPageRecIndexes.clear();
  fPageStart = row;
}

void TQZBrowseViewHTMLTableBuilderBase::GetHeaderCell(size_t column, TQZHTMLTableCell& cell) {
  cell.Text = fColumns[column].DisplayName;
  cell.DataType = dtString;
  if (Excel()) cell.Value = Variant(cell.Text);
  cell.ClassName = GetCssClassName(fDescriptions[0], fBaseDescription, cell);
}

// Needs rows in ascending order, because only the end of the page is tested and a page is never
// moved back. The detail builder asks for the same row once per field, and its one-row page serves
// all of those calls from a single fetch.
void TQZBrowseViewHTMLTableBuilderBase::GetGridCell(int64_t row, size_t column,
                                                    TQZHTMLTableCell& cell) {
  if (row >= fPageStart + fPageRowCount) FetchPage(row);
  const auto at = static_cast<size_t>(row - fPageStart);
  const TQZBrowseColumnExportItem& c = fColumns[column];
  cell.DataType = c.DataType;
  if (IsNumberColumn(c)) {
    fTranslator->Update(column, nullptr);
    int64_t number = row;
    // The rows of a page may fall short when the view's rows changed meanwhile.
    if (c.Index == kExportRecNoIndex)
      number = at < fPageRecIndexes.size() ? fPageRecIndexes[at] : -1;
    // Row and record indexes count from 0 but are shown from 1. A record index that is missing or
    // negative leaves the cell empty instead of showing 0.
    if (number >= 0 || c.Index == kExportRowNoIndex) {
      cell.Text = std::to_string(number + 1);
      if (Excel()) cell.Value = Variant(number + 1);
    }
  } else {
    // A row or column missing from the page leaves attributes null, so the cell shows the
    // translator's default text and style.
    const TQZBrowseViewCell* attributes = nullptr;
    if (at < fPageAttributes.size() && column < fPageAttributes[at].size())
      attributes = &fPageAttributes[at][column];
    fTranslator->Update(column, attributes);
    cell.Text = fTranslator->CellText();
    if (Excel() && at < fPageValues.size() && column < fPageValues[at].size())
      cell.Value = fPageValues[at][column];
  }
  // Must come after Update, since the translator's GetIndex ignores the cell and returns the state
  // Update left.
  cell.ClassName = GetCssClassName(fDescriptions[column + 1], fBaseDescription, cell);
}

// ---------------------------------------------------------------------------------------
// TQZBrowseViewHTMLTableBuilder

TQZBrowseViewHTMLTableBuilder::TQZBrowseViewHTMLTableBuilder(TQZGridExportFormat format,
                                                             IQZBrowseViewDataSource* dataSource,
                                                             TQZBrowseColumnCollection* viewColumns,
                                                             IQZBrowseViewOptions* options,
                                                             TQZSharedLocaleSettingsRef settings)
    : TQZBrowseViewHTMLTableBuilderBase(std::string(kGridExportTitle), format, dataSource,
                                        viewColumns, options, std::move(settings)) {}

// Divides the cell budget by the column count: 10 columns give 409 rows, and 5000 columns would
// give 0, which is raised to 1. The empty check avoids a division by zero.
int64_t TQZBrowseViewHTMLTableBuilder::GetPageRowCount() {
  if (fColumns.empty()) return kExportCellsPerPage;
  return std::max<int64_t>(kExportCellsPerPage / static_cast<int64_t>(fColumns.size()), 1);
}

// Row -1 is the header, so an empty view gives Bottom = -1 and leaves just the header row.
void TQZBrowseViewHTMLTableBuilder::GetTableRange(TQZHTMLTableRange& range) {
  range.Top = -1;
  range.Left = 0;
  range.Bottom = fDataSource->get_ViewRowCount() - 1;
  range.Right = static_cast<int64_t>(fColumns.size()) - 1;
}

void TQZBrowseViewHTMLTableBuilder::GetCell(int64_t row, int64_t column, TQZHTMLTableCell& cell) {
  if (row < 0)
    GetHeaderCell(static_cast<size_t>(column), cell);
  else
    GetGridCell(row, static_cast<size_t>(column), cell);
}

// A width of 0 is passed on as it is for HTML, but becomes 100 for Excel.
int32_t TQZBrowseViewHTMLTableBuilder::GetColumnWidth(int64_t column) {
  const int32_t width = fColumns[static_cast<size_t>(column)].Width;
  return width == 0 && Excel() ? 100 : width;
}

// ---------------------------------------------------------------------------------------
// TQZBrowseViewDetailHTMLTableBuilder

TQZBrowseViewDetailHTMLTableBuilder::TQZBrowseViewDetailHTMLTableBuilder(
    TQZGridExportFormat format, IQZBrowseViewDataSource* dataSource,
    TQZBrowseColumnCollection* viewColumns, IQZBrowseViewOptions* options,
    TQZSharedLocaleSettingsRef settings, int64_t selectedRow)
    : TQZBrowseViewHTMLTableBuilderBase(std::string(kDetailExportTitle), format, dataSource,
                                        viewColumns, options, std::move(settings)),
      fSelectedRow(selectedRow),
      fDetailColumnCount(1 + (options->get_ShowDisplayNameInDetail() ? 1 : 0) +
                         (options->get_ShowNameInDetail() ? 1 : 0)) {}

// The fields come first and the detail's own columns are appended behind them, so fFieldCount is
// both the number of table rows and the offset of the first table column. The number appended must
// match fDetailColumnCount, which the constructor worked out from the same two options.
void TQZBrowseViewDetailHTMLTableBuilder::CollectExportColumns(
    std::vector<TQZBrowseColumnExportItem>& columns) {
  TQZBrowseViewHTMLTableBuilderBase::CollectExportColumns(columns);
  fFieldCount = static_cast<int32_t>(columns.size());
  if (fOptions->get_ShowDisplayNameInDetail())
    columns.push_back(ExtraColumn("Caption", dtString, kExportCaptionIndex, 100, "", false));
  if (fOptions->get_ShowNameInDetail())
    columns.push_back(ExtraColumn("Name", dtString, kExportNameIndex, 100, "", false));
  columns.push_back(ExtraColumn("Value", dtVariant, kExportValueIndex, 100, "", false));
  // The value column's alignment: the view columns' common one, else left.
  uint8_t alignment = 0;
  const std::vector<TQZBrowseColumnState> none;
  const std::vector<TQZBrowseColumnState>& shown =
      fViewColumnsState ? fViewColumnsState->Items : none;
  if (!shown.empty()) {
    // Compares alignments, not types: an integer and a float column are both 1 and keep the right
    // alignment, while adding a text column makes it 0. The loop covers the whole snapshot,
    // whether or not AcceptColumn took a column.
    alignment = ExportAlignment(shown[0].DataType);
    for (size_t i = 1; i < shown.size(); ++i)
      if (ExportAlignment(shown[i].DataType) != alignment) {
        alignment = 0;
        break;
      }
  }
  fAlignmentFeature = std::make_shared<TQZDetailingAlignmentCssFeature>(alignment);
}

// The value column's own description stays empty because its cells are styled with the description
// of the field they show. Field descriptions therefore get the alignment feature on top of the
// inherited ones.
void TQZBrowseViewDetailHTMLTableBuilder::BuildColumnDescription(size_t column,
                                                                 TQZCssDescription& d) {
  const TQZBrowseColumnExportItem& c = fColumns[column];
  if (c.Index == kExportCaptionIndex || c.Index == kExportNameIndex) {
    d = TQZCssDescription();
    d.Inherit = true;
    d.Attributes = {{caNumberFormat, Variant(DefaultMsoNumberFormat(dtString))}};
    return;
  }
  if (c.Index == kExportValueIndex) {
    d = TQZCssDescription();
    return;
  }
  TQZBrowseViewHTMLTableBuilderBase::BuildColumnDescription(column, d);
  d.Conditionals.push_back(fAlignmentFeature);
}

// The table is turned on its side: rows are fields, and columns are the caption, name and value.
void TQZBrowseViewDetailHTMLTableBuilder::GetTableRange(TQZHTMLTableRange& range) {
  range.Top = -1;
  range.Left = 0;
  range.Bottom = fFieldCount - 1;
  range.Right = fDetailColumnCount - 1;
}

void TQZBrowseViewDetailHTMLTableBuilder::GetCell(int64_t row, int64_t column,
                                                  TQZHTMLTableCell& cell) {
  // Maps a table column to its place behind the fields. With 5 fields and both name columns shown,
  // column 0 is item 5, the caption, and column 2 is item 7, the value.
  const size_t detail = static_cast<size_t>(fFieldCount) + static_cast<size_t>(column);
  const TQZBrowseColumnExportItem& d = fColumns[detail];
  // Has to be set before any class name is worked out below, as the feature's GetIndex reads
  // nothing else.
  fAlignmentFeature->IsValueColumn = d.Index == kExportValueIndex;
  if (row < 0) {
    GetHeaderCell(detail, cell);
    return;
  }
  const auto field = static_cast<size_t>(row);
  if (d.Index == kExportValueIndex) {
    // Without a selected row the cell gets its field's type and class but no text; the
    // translator's null text is not copied.
    if (fSelectedRow < 0) {
      fTranslator->Update(field, nullptr);
      cell.DataType = fColumns[field].DataType;
      cell.ClassName = GetCssClassName(fDescriptions[field + 1], fBaseDescription, cell);
    } else {
      // The table row picks the exported column and the view row stays fixed, so the value is
      // formatted just as in the grid.
      GetGridCell(fSelectedRow, field, cell);
    }
    return;
  }
  fTranslator->Update(detail, nullptr);
  const TQZBrowseColumnExportItem& f = fColumns[field];
  cell.Text = d.Index == kExportCaptionIndex ? f.DisplayName : f.Name;
  cell.DataType = dtString;
  if (Excel()) cell.Value = Variant(cell.Text);
  cell.ClassName = GetCssClassName(fDescriptions[detail + 1], fBaseDescription, cell);
}

}  // namespace qz
