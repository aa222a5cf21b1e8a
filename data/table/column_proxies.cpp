/*
 * Presents the value of one column at a movable current row as a value object, and builds whole
 * rows of such objects over a data source. The Create routines empty a list and fill it with
 * source-backed proxies, and SetValueProxiesRow then moves them together, so callers create, move
 * row by row and clear. This relies on list.Row and the rows inside the proxies starting out
 * equal.
 */
#include "data/table/column_proxies.h"

namespace qz {

// The base takes the data type before fColumn's initializer moves column away, as bases are
// initialised first.
TQZColumnValueProxy::TQZColumnValueProxy(Ref<IQZColumn> column)
    : TQZCustomValueProxy(column->get_DataType()), fColumn(std::move(column)) {}

bool TQZColumnValueProxy::GetValueAsString(std::string& v) {
  v.clear();
  return fColumn->GetValueAsString(fRow, v);
}

int32_t TQZColumnValueProxy::get_ColumnIndex() {
  if (fColumnIndex < 0) fColumnIndex = fColumn->get_Index();
  return fColumnIndex;
}

TQZCustomDataSourceValueProxy::TQZCustomDataSourceValueProxy(Ref<IQZDataSource> source,
                                                             int32_t columnIndex)
    : TQZCustomValueProxy(source->get_ColumnDefs()->ColumnInfoAt(columnIndex)->get_DataType()),
      fSource(std::move(source)),
      fColumn(columnIndex) {}

bool TQZCustomDataSourceValueProxy::GetValueAsString(std::string& v) {
  v.clear();
  return fSource->GetValueAsString(fRow, fColumn, v);
}

namespace {

void Add(TQZColumnValueProxies& list, IQZDataSource* source, int32_t column) {
  list.Proxies.push_back(Ref<TQZCustomValueProxy>(
      Make<TQZCustomDataSourceValueProxy>(Ref<IQZDataSource>(source), column)));
}

}  // namespace

void CreateAllValueProxies(TQZColumnValueProxies& list, IQZDataSource* source) {
  list.Proxies.clear();
  // New proxies start on row 0. If an old Row of 7 were left here, SetValueProxiesRow(list, 7)
  // would return at once and the proxies would stay on row 0.
  list.Row = 0;
  if (source == nullptr) return;
  const int32_t n = source->get_ColumnDefs()->get_Count();
  list.Proxies.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) Add(list, source, i);
}

void CreateValueProxies(TQZColumnValueProxies& list, IQZDataSource* source,
                        std::span<const int32_t> columnIndexes) {
  list.Proxies.clear();
  list.Row = 0;
  if (source == nullptr) return;
  list.Proxies.reserve(columnIndexes.size());
  for (int32_t i : columnIndexes) Add(list, source, i);
}

void CreateColumnValueProxies(TQZColumnValueProxies& list, IQZDataSource* source,
                              std::span<IQZColumn* const> columns) {
  list.Proxies.clear();
  list.Row = 0;
  if (source == nullptr) return;
  list.Proxies.reserve(columns.size());
  // Only the index is taken from the column; the proxy reads through source, so the index must be
  // meant for that source.
  for (IQZColumn* c : columns) Add(list, source, c->get_Index());
}

void ClearValueProxies(TQZColumnValueProxies& list) {
  list.Proxies.clear();
  list.Row = 0;
}

void SetValueProxiesRow(TQZColumnValueProxies& list, int64_t row) {
  if (row == list.Row) return;
  list.Row = row;
  for (auto& p : list.Proxies) p->set_Row(row);
}

}  // namespace qz
