/*
 * Finds the next cell whose shown text matches the wanted text and keeps its position for the next
 * call. A search takes one snapshot of the view's rows, settles which columns to look through,
 * then walks the cells by rows or by columns, reading each text through the data source. The kept
 * position is shared by the searches and the get and set methods: fRow is a row of the view, while
 * fColumn is a place in the searched columns. A new column order therefore changes what a kept
 * fColumn means.
 */
#include "views/table/browse_search.h"

#include "core/text/strutils.h"
#include "views/table/browse_view.h"

namespace qz {

namespace {
// Characters with codes below 33 off both ends.
std::string Trimmed(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) < 33) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) < 33) --e;
  return text.substr(b, e - b);
}
}  // namespace

TQZSearchDataEngine::TQZSearchDataEngine(TQZBrowseViewDataSource* data)
    : fData(data), fParams(Make<TQZSearchDataParams>()) {}

Ref<IQZBrowseViewSearchParams> TQZSearchDataEngine::get_Params() {
  return Ref<IQZBrowseViewSearchParams>(static_cast<IQZBrowseViewSearchParams*>(fParams.get()));
}

Ref<IQZBrowseViewSearchDataParams> TQZSearchDataEngine::GetDataParams() {
  return Ref<IQZBrowseViewSearchDataParams>(
      static_cast<IQZBrowseViewSearchDataParams*>(fParams.get()));
}

std::vector<int32_t> TQZSearchDataEngine::SearchedColumns() const {
  if (!fParams->OrderColumnIndexes.empty()) return fParams->OrderColumnIndexes;
  TQZBrowseViewDataSource* data = fData.load();
  TQZBrowseViewRowsRef rows = data ? data->Snapshot() : nullptr;
  return rows ? SearchedColumns(*rows) : std::vector<int32_t>{};
}

std::vector<int32_t> TQZSearchDataEngine::SearchedColumns(const TQZBrowseViewRows& rows) const {
  // An order is used as set: a negative index in it reads as the empty text, and an index past the
  // data's columns raises an index error once a cell of it is read.
  if (!fParams->OrderColumnIndexes.empty()) return fParams->OrderColumnIndexes;
  std::vector<int32_t> all;
  Ref<IQZColumnInfos> defs = rows.Input ? rows.Input->get_ColumnDefs() : nullptr;
  for (int32_t c = 0; defs && c < defs->get_Count(); ++c) all.push_back(c);
  return all;
}

int32_t TQZSearchDataEngine::get_SearchColIndex() {
  const auto& order = fParams->OrderColumnIndexes;
  // With the order {4, 2} a kept position 1 answers column 2, and a position 5 answers -1. Without
  // an order the position is the column index itself.
  if (!order.empty() && fColumn >= 0)
    return fColumn < static_cast<int32_t>(order.size()) ? order[static_cast<size_t>(fColumn)] : -1;
  return fColumn;
}

void TQZSearchDataEngine::set_SearchColIndex(int32_t value) {
  const auto& order = fParams->OrderColumnIndexes;
  if (order.empty()) {
    fColumn = value;
    return;
  }
  // A column outside the order leaves -1, from which the next search starts at the first searched
  // column.
  fColumn = -1;
  for (size_t i = 0; i < order.size(); ++i)
    if (order[i] == value) {
      fColumn = static_cast<int32_t>(i);
      return;
    }
}

std::string TQZSearchDataEngine::get_SearchColName() {
  const int32_t index = get_SearchColIndex();
  TQZBrowseViewDataSource* data = fData.load();
  TQZBrowseViewRowsRef rows = data ? data->Snapshot() : nullptr;
  Ref<IQZColumnInfos> defs = rows && rows->Input ? rows->Input->get_ColumnDefs() : nullptr;
  if (index < 0 || !defs || index >= defs->get_Count()) return {};
  return defs->ColumnInfoAt(index)->get_Name();
}

void TQZSearchDataEngine::set_SearchColName(std::string_view name) {
  TQZBrowseViewDataSource* data = fData.load();
  TQZBrowseViewRowsRef rows = data ? data->Snapshot() : nullptr;
  Ref<IQZColumnInfos> defs = rows && rows->Input ? rows->Input->get_ColumnDefs() : nullptr;
  for (int32_t c = 0; defs && c < defs->get_Count(); ++c)
    if (defs->ColumnInfoAt(c)->get_Name() == name) {
      set_SearchColIndex(c);
      return;
    }
  set_SearchColIndex(-1);
}

// Only the cell's text is prepared here: wanted must come already lower-cased and trimmed as the
// settings ask, which DoFind does once per search.
bool TQZSearchDataEngine::Matches(const TQZBrowseViewRows& rows, int64_t row, int32_t column,
                                  const std::string& wanted) {
  std::string text;
  TQZBrowseViewDataSource* data = fData.load();
  // DisplayText answers false for a null even when it fills in "<Null>". Clearing the text keeps
  // that marker from being found, so a null matches only an empty wanted text under sctEquality.
  if (!data || column < 0 || !data->DisplayText(rows, row, column, text)) text.clear();
  const TQZSearchDataParams& p = *fParams;
  if (p.CompareType == sctEquality) text = Trimmed(text);
  if (!p.CaseSensitive) text = LowerCaseText(text);
  switch (p.CompareType) {
    case sctInside:
      return !wanted.empty() && text.find(wanted) != std::string::npos;
    case sctAtFirst:
      return !wanted.empty() && text.starts_with(wanted);
    default:
      return text == wanted;
  }
}

bool TQZSearchDataEngine::DoFind(bool restart) {
  TQZBrowseViewDataSource* data = fData.load();
  TQZBrowseViewRowsRef rows = data ? data->Snapshot() : std::make_shared<TQZBrowseViewRows>();
  try {
    return DoFind(restart, *rows);
  } catch (...) {
    // The input closed under the search: nothing found, as in a closed input's rows.
    if (rows->Live()) throw;
    fColumn = -1;
    fRow = -1;
    return false;
  }
}

bool TQZSearchDataEngine::DoFind(bool restart, const TQZBrowseViewRows& rows) {
  if (restart) {
    fColumn = -1;
    fRow = -1;
  }
  const TQZSearchDataParams& p = *fParams;
  std::string wanted = p.CaseSensitive ? p.SearchText : LowerCaseText(p.SearchText);
  if (p.CompareType == sctEquality) wanted = Trimmed(wanted);
  const std::vector<int32_t> columns = SearchedColumns(rows);
  const int32_t n = static_cast<int32_t>(columns.size());
  // A detached search reads no cells.
  const int64_t count = fData.load() ? rows.LiveCount() : 0;
  // min(start + RowCountLimit - 1, count - 1), without overflow for any limit.
  auto lastRow = [&](int64_t start) {
    // With 10 rows and a limit of 4, start 3 ends at row 6, while start 8 is past 10 - 4 and ends
    // at row 9.
    return p.RowCountLimit >= 1 && start <= count - p.RowCountLimit ? start + p.RowCountLimit - 1
                                                                    : count - 1;
  };
  if (p.SearchMode == smByRows) {
    const int64_t startRow = fRow < 0 ? 0 : fRow;
    // After a match at row 2, position 1, the walk goes on at row 2, position 2. If that is past
    // the last column, the inner loop does nothing and row 3 follows from position 0.
    const int32_t startColumn = fColumn < 0 ? 0 : fColumn + 1;
    const int64_t last = lastRow(startRow);
    for (int64_t r = startRow; r <= last; ++r)
      for (int32_t c = r == startRow ? startColumn : 0; c < n; ++c)
        if (Matches(rows, r, columns[static_cast<size_t>(c)], wanted)) {
          fRow = r;
          fColumn = c;
          return true;
        }
  } else {
    const int32_t startColumn = fColumn < 0 ? 0 : fColumn;
    // Going on below the last match: when that was the last row, the column has nothing left and
    // the next one starts at row 0.
    const int64_t startRow = fRow < 0 ? 0 : fRow + 1;
    const int64_t last = lastRow(startRow);
    for (int32_t c = startColumn; c < n; ++c)
      for (int64_t r = c == startColumn ? startRow : 0; r <= last; ++r)
        if (Matches(rows, r, columns[static_cast<size_t>(c)], wanted)) {
          fRow = r;
          fColumn = c;
          return true;
        }
  }
  fColumn = -1;
  fRow = -1;
  return false;
}

}  // namespace qz
