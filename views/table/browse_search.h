// The table view's search: the next cell whose shown text matches a text, cell by cell along
// the rows (or along the columns) of the rows the view shows. It keeps the position of the
// last match, so that "find again" goes on after it and, after a miss, starts from the top.
// The settings are not stored. The view also runs a temporary search per page to mark every
// match of the page (TQZBrowseView::PreviewSearch).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "views/table/browse_types.h"
#include "views/views_intf.h"

namespace qz {

class TQZBrowseViewDataSource;
struct TQZBrowseViewRows;

class TQZSearchDataParams
    : public TImplements<TCustomInterfacedObject, IQZBrowseViewSearchDataParams> {
  QZ_CLASS(TQZSearchDataParams, TCustomInterfacedObject)

 public:
  bool get_CaseSensitive() override { return CaseSensitive; }
  TQZSearchCompareType get_CompareType() override { return CompareType; }
  std::string get_SearchText() override { return SearchText; }
  void set_CaseSensitive(bool v) override { CaseSensitive = v; }
  void set_CompareType(TQZSearchCompareType v) override { CompareType = v; }
  void set_SearchText(std::string_view v) override { SearchText = std::string(v); }
  TQZSearchMode get_SearchMode() override { return SearchMode; }
  std::vector<int32_t> get_OrderColumnIndexes() override { return OrderColumnIndexes; }
  void set_SearchMode(TQZSearchMode v) override { SearchMode = v; }
  void set_OrderColumnIndexes(const std::vector<int32_t>& v) override { OrderColumnIndexes = v; }

  bool CaseSensitive = false;
  std::string SearchText;
  TQZSearchCompareType CompareType = sctInside;
  std::vector<int32_t> OrderColumnIndexes;
  TQZSearchMode SearchMode = smByRows;
  // Rows to search from the start row (0 or less: up to the last row).
  int64_t RowCountLimit = 0;
};

class TQZSearchDataEngine : public TImplements<TCustomInterfacedObject, IQZBrowseViewSearchData> {
  QZ_CLASS(TQZSearchDataEngine, TCustomInterfacedObject)

 public:
  explicit TQZSearchDataEngine(TQZBrowseViewDataSource* data);

  bool get_CanFind() override { return true; }
  bool get_CanFindAgain() override { return true; }
  Ref<IQZBrowseViewSearchParams> get_Params() override;
  bool Find() override { return DoFind(true); }
  bool FindAgain() override { return DoFind(false); }
  Ref<IQZBrowseViewSearchDataParams> GetDataParams() override;
  int64_t get_SearchRowIndex() override { return fRow; }
  int32_t get_SearchColIndex() override;
  std::string get_SearchColName() override;
  void set_SearchRowIndex(int64_t value) override { fRow = value; }
  void set_SearchColIndex(int32_t value) override;
  void set_SearchColName(std::string_view value) override;

  TQZSearchDataParams* Params() const noexcept { return fParams.get(); }
  int32_t ColumnPosition() const noexcept { return fColumn; }
  // The view's data is gone: every cell reads as the empty text.
  void Detach() noexcept { fData.store(nullptr); }
  // A search of the view's current rows, read under one snapshot of them.
  bool DoFind(bool restart);
  // A search of rows (a snapshot of the view's rows, which a caller holds across searches).
  bool DoFind(bool restart, const TQZBrowseViewRows& rows);
  // The searched columns (the order's, else every column of the data).
  std::vector<int32_t> SearchedColumns() const;
  std::vector<int32_t> SearchedColumns(const TQZBrowseViewRows& rows) const;

 private:
  bool Matches(const TQZBrowseViewRows& rows, int64_t row, int32_t column,
               const std::string& wanted);

  std::atomic<TQZBrowseViewDataSource*> fData;
  Ref<TQZSearchDataParams> fParams;
  int32_t fColumn = -1;  // a position in the searched columns
  int64_t fRow = -1;
};

}  // namespace qz
