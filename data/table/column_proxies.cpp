#include "data/table/column_proxies.h"

#include <algorithm>
#include <bit>

#include "core/errors/except_utils.h"
#include "data/table/column_readers.h"

namespace qz {

TQZColumnProxy::TQZColumnProxy(Ref<IQZColumn> column)
    : TQZColumnValueProxy(column->get_DataType()), fColumn(std::move(column)) {}

bool TQZColumnProxy::GetValueAsString(std::string& v) {
  v.clear();
  return fColumn->GetValueAsString(fRow, v);
}

int32_t TQZColumnProxy::get_ColumnIndex() {
  if (fColumnIndex < 0) fColumnIndex = fColumn->get_Index();
  return fColumnIndex;
}

TQZDataSourceValueProxy::TQZDataSourceValueProxy(Ref<IQZDataSource> source, int32_t columnIndex)
    : TQZColumnValueProxy(source->get_ColumnDefs()->ColumnInfoAt(columnIndex)->get_DataType()),
      fSource(std::move(source)),
      fColumn(columnIndex) {}

bool TQZDataSourceValueProxy::GetValueAsString(std::string& v) {
  v.clear();
  return fSource->GetValueAsString(fRow, fColumn, v);
}

namespace {

void Add(TQZColumnValueProxies& list, IQZDataSource* source, int32_t column) {
  list.Proxies.push_back(
      Ref<TQZColumnValueProxy>(Make<TQZDataSourceValueProxy>(Ref<IQZDataSource>(source), column)));
}

}  // namespace

void CreateAllValueProxies(TQZColumnValueProxies& list, IQZDataSource* source) {
  list.Proxies.clear();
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

double ProxyNullFloat() noexcept { return std::bit_cast<double>(uint64_t{0xFFF8000000000000u}); }

TQZProxyFloatArray::TQZProxyFloatArray(IQZDataSource* source, int32_t column,
                                       TQZProxyFloatMode mode)
    : fCount(source->get_RowCount()),
      fKind(mode == pfmPlain                                 ? kPlain
            : mode == pfmFullyCached || fCount <= kWholeRows ? kWhole
                                                             : kPaged) {
  GetTypedColumnReader(source, column, dtFloat, nullptr, fReader);
  if (fKind == kPaged) {
    fData.resize(size_t{1} << (kPageShift + kSlotShift));
    fPageTags.assign(size_t{1} << kSlotShift, -1);
  }
}

void* TQZProxyFloatArray::GetInterfaceEntry(const TGUID& iid) noexcept {
  if (IsArrayWireIID<IArray<double>>(iid)) return static_cast<IArray<double>*>(this);
  return TQZImplements::GetInterfaceEntry(iid);
}

double TQZProxyFloatArray::Read(int64_t row) {
  double v;
  return fReader->GetValueAsFloat(row, v) ? v : ProxyNullFloat();
}

void TQZProxyFloatArray::FillPage(int64_t page, int64_t slot) {
  const int64_t pageSize = int64_t{1} << kPageShift;
  const int64_t first = page << kPageShift;
  const int64_t n = std::min(pageSize, fCount - first);
  double* out = fData.data() + (slot << kPageShift);
  for (int64_t i = 0; i < n; ++i) out[i] = Read(first + i);
  fPageTags[static_cast<size_t>(slot)] = page;
}

double TQZProxyFloatArray::get_Items(int64_t index) {
  // Unsigned compare: a negative index fails the same test as one too large.
  if (static_cast<uint64_t>(index) >= static_cast<uint64_t>(fCount))
    CreateIndexError64(this, "Items", index, 0, fCount - 1)->Raise();
  switch (fKind) {
    case kPlain:
      return Read(index);
    case kWhole:
      if (index > fFilled) {
        fData.resize(static_cast<size_t>(index) + 1);
        for (int64_t r = fFilled + 1; r <= index; ++r) fData[static_cast<size_t>(r)] = Read(r);
        fFilled = index;
      }
      return fData[static_cast<size_t>(index)];
    case kPaged:
      break;
  }
  const int64_t page = index >> kPageShift;
  const int64_t slot = page & ((int64_t{1} << kSlotShift) - 1);
  if (fPageTags[static_cast<size_t>(slot)] != page) FillPage(page, slot);
  return fData[static_cast<size_t>((slot << kPageShift) + (index - (page << kPageShift)))];
}

Ref<IArray<double>> CreateProxyFloatArray(IQZDataSource* source, int32_t column,
                                          TQZProxyFloatMode mode) {
  return Ref<IArray<double>>(Make<TQZProxyFloatArray>(source, column, mode).get());
}

}  // namespace qz
