// The table view's export: its grid (every view row, the columns shown in the grid) or the
// details of one row (the columns shown in the detail panel as a field list) as an HTML or
// Excel-flavoured HTML document, built by descendants of the HTML table builder.
//
// The view's look goes into CSS: the row-number and record-number columns are shaded and
// right-aligned; each cell's alignment and the italic of null cells (the view's display
// attributes) pick one of 16 states of a translator, each state a class; Excel number formats
// come from the columns' display formats, and a variant column's from each value's type.
// Rows are fetched in pages of about 4096 cells, never the whole table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "views/export/html_table_builder.h"
#include "views/table/browse_columns.h"
#include "views/table/browse_types.h"

namespace qz {

inline constexpr std::string_view kGridExportTitle = "Table";
inline constexpr std::string_view kDetailExportTitle = "Form";
inline constexpr int32_t kExportCellsPerPage = 4096;

// List indexes of the extra columns.
inline constexpr int32_t kExportRowNoIndex = -3;
inline constexpr int32_t kExportRecNoIndex = -2;
inline constexpr int32_t kExportCaptionIndex = -4;
inline constexpr int32_t kExportNameIndex = -5;
inline constexpr int32_t kExportValueIndex = -6;

// An exported column: a view column's settings, or one of the extra columns ("#", "No",
// "Caption", "Name", "Value") with its own index.
struct TQZBrowseColumnExportItem {
  int32_t Index = 0;  // the view column's list index, or one of the indexes above
  std::string Name;
  std::string DisplayName;
  TQZDataType DataType = dtNone;
  std::string DisplayFormat;
  int32_t Width = 0;
  bool InGrid = true;
  bool InDetail = true;
  int32_t SourceColumnIndex = -1;
};
TQZBrowseColumnExportItem ExportItemOf(const TQZBrowseColumnState& column);

// Alignment of a data type: 0 left, 1 right, 2 centre.
uint8_t ExportAlignment(TQZDataType type);

// Per-cell alignment and the null style: state = 1 | alignment << 1 | italic << 3.
class TQZBrowseViewCssTranslator : public IQZCssConditionalAttribute {
 public:
  TQZBrowseViewCssTranslator(const std::vector<TQZBrowseColumnExportItem>& columns, bool showNulls);
  // The state of column's cell with the view's display attributes (nil: none).
  void Update(size_t column, const TQZBrowseViewCell* attributes);
  int32_t GetIndex(const TQZHTMLTableCell&) override { return fState; }
  bool GetAttributes(int32_t index, TQZCssAttributes& attributes) override;
  int32_t GetCount() override { return 16; }
  const std::string& CellText() const noexcept { return fCellText; }

 private:
  std::vector<int32_t> fColumnStates;
  int32_t fState = 1;
  bool fUsedStates[16] = {};
  std::string fNullText;
  std::string fCellText;
};

// Excel number formats of variant values; floating-point values keep the general format.
class TQZBrowseMsoVariantCssAttribute : public TQZMsoVariantCssAttribute {
 public:
  using TQZMsoVariantCssAttribute::TQZMsoVariantCssAttribute;
  bool GetAttributes(int32_t index, TQZCssAttributes& attributes) override;
};

// The alignment of the detail's value column.
class TQZDetailingAlignmentCssFeature : public IQZCssConditionalAttribute {
 public:
  explicit TQZDetailingAlignmentCssFeature(uint8_t alignment) : fAlignment(alignment) {}
  int32_t GetIndex(const TQZHTMLTableCell&) override { return IsValueColumn ? 1 : 0; }
  bool GetAttributes(int32_t index, TQZCssAttributes& attributes) override;
  int32_t GetCount() override { return 2; }
  bool IsValueColumn = false;

 private:
  uint8_t fAlignment;
};

class TQZBrowseViewHTMLTableBuilderBase : public TQZHTMLTableBuilder {
  QZ_CLASS(TQZBrowseViewHTMLTableBuilderBase, TQZHTMLTableBuilder)

 public:
  // The data source, columns and options must outlive the builder's reads (the view stops
  // its export before they go).
  TQZBrowseViewHTMLTableBuilderBase(std::string title, TQZGridExportFormat format,
                                    IQZBrowseViewDataSource* dataSource,
                                    TQZBrowseColumnCollection* viewColumns,
                                    IQZBrowseViewOptions* options,
                                    TQZSharedLocaleSettingsRef settings);
  void BeginBuild() override;

  const std::vector<TQZBrowseColumnExportItem>& Columns() const noexcept { return fColumns; }
  int64_t PageRowCount() const noexcept { return fPageRowCount; }

 protected:
  virtual int64_t GetPageRowCount() = 0;
  virtual void GetTableRange(TQZHTMLTableRange& range) = 0;
  virtual bool AcceptColumn(const TQZBrowseColumnState& column) = 0;
  virtual void CollectExportColumns(std::vector<TQZBrowseColumnExportItem>& columns);
  virtual void BuildColumnDescription(size_t column, TQZCssDescription& description);
  void GetStyleSheet(std::string& text) override;
  // The cell of view row r and exported column c.
  void GetGridCell(int64_t row, size_t column, TQZHTMLTableCell& cell);
  void GetHeaderCell(size_t column, TQZHTMLTableCell& cell);
  bool Excel() const noexcept { return TableFormat() == tfExcel; }

  IQZBrowseViewDataSource* fDataSource;
  TQZBrowseColumnCollection* fViewColumns;
  TQZBrowseColumnsStateRef fViewColumnsState;  // taken when the document begins
  IQZBrowseViewOptions* fOptions;
  std::vector<TQZBrowseColumnExportItem> fColumns;
  bool fHasRecNo = false;
  std::vector<int32_t> fColumnIndexes;
  std::shared_ptr<TQZBrowseViewCssTranslator> fTranslator;
  int64_t fPageRowCount = 1;
  TQZCssDescriptions fDescriptions;
  TQZCssDescription fBaseDescription;
  int64_t fPageStart = 0;
  std::vector<std::vector<TQZBrowseViewCell>> fPageAttributes;
  std::vector<std::vector<Variant>> fPageValues;
  std::vector<int64_t> fPageRecIndexes;

 private:
  void FetchPage(int64_t row);
};

// The grid: every view row, the columns shown in the grid.
class TQZBrowseViewHTMLTableBuilder : public TQZBrowseViewHTMLTableBuilderBase {
  QZ_CLASS(TQZBrowseViewHTMLTableBuilder, TQZBrowseViewHTMLTableBuilderBase)

 public:
  TQZBrowseViewHTMLTableBuilder(TQZGridExportFormat format, IQZBrowseViewDataSource* dataSource,
                                TQZBrowseColumnCollection* viewColumns,
                                IQZBrowseViewOptions* options, TQZSharedLocaleSettingsRef settings);

 protected:
  int64_t GetPageRowCount() override;
  void GetTableRange(TQZHTMLTableRange& range) override;
  bool AcceptColumn(const TQZBrowseColumnState& column) override { return column.InGrid; }
  void GetCell(int64_t row, int64_t column, TQZHTMLTableCell& cell) override;
  int32_t GetColumnWidth(int64_t column) override;
};

// The details of one view row (-1: none, the values empty) as a field list.
class TQZBrowseViewDetailHTMLTableBuilder : public TQZBrowseViewHTMLTableBuilderBase {
  QZ_CLASS(TQZBrowseViewDetailHTMLTableBuilder, TQZBrowseViewHTMLTableBuilderBase)

 public:
  TQZBrowseViewDetailHTMLTableBuilder(TQZGridExportFormat format,
                                      IQZBrowseViewDataSource* dataSource,
                                      TQZBrowseColumnCollection* viewColumns,
                                      IQZBrowseViewOptions* options,
                                      TQZSharedLocaleSettingsRef settings, int64_t selectedRow);
  int32_t DetailColumnCount() const noexcept { return fDetailColumnCount; }
  int32_t FieldCount() const noexcept { return fFieldCount; }

 protected:
  int64_t GetPageRowCount() override { return 1; }
  void GetTableRange(TQZHTMLTableRange& range) override;
  bool AcceptColumn(const TQZBrowseColumnState& column) override { return column.InDetail; }
  void CollectExportColumns(std::vector<TQZBrowseColumnExportItem>& columns) override;
  void BuildColumnDescription(size_t column, TQZCssDescription& description) override;
  void GetCell(int64_t row, int64_t column, TQZHTMLTableCell& cell) override;
  int32_t GetColumnWidth(int64_t) override { return 100; }

 private:
  int64_t fSelectedRow;
  int32_t fFieldCount = 0;
  int32_t fDetailColumnCount;
  std::shared_ptr<TQZDetailingAlignmentCssFeature> fAlignmentFeature;
};

}  // namespace qz
