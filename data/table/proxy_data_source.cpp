/*
 * Reads chosen table columns as doubles, straight from the source or through one of two caches.
 * The constructor checks and sorts the column list and makes one float reader per selected column;
 * after that the protected methods take positions in the sorted list, not input indexes. GetValue
 * and the arrays' get_Items check the row, then call the virtual ReadValue, which the cached
 * classes override to fill their buffers through ReadCells on a miss. ReadValue and the fill
 * methods check nothing, so a new caller must check first. Proxy and array point at each other,
 * and disposal of the owning side clears both links.
 */
#include "data/table/proxy_data_source.h"

#include <algorithm>

#include "core/errors/except_utils.h"
#include "data/table/column_readers.h"

namespace qz {

namespace {

constexpr TQZMessage<1> SColumnHasNoDataType =
    "Column \"%s\" has no data type and cannot be read as numbers";
constexpr TQZMessage<1> SColumnNotSelected = "Input column %d is not selected";
constexpr const char* SArrayWithoutProxy = "The proxy data source of the array has been freed";
// Bound for both shifts: 1 << 24 gives at most 16,777,216 rows a page, and as many slots a column.
constexpr int32_t kMaxShift = 24;

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZProxyDataSource

TQZProxyDataSource::TQZProxyDataSource(Ref<IQZDataSource> source, std::span<const int32_t> columns)
    : fRowCount(source->get_RowCount()), fSource(std::move(source)) {
  Ref<IQZColumnInfos> defs = fSource->get_ColumnDefs();
  const int32_t inputCount = defs->get_Count();
  fColumnMap.assign(static_cast<size_t>(inputCount), -1);
  // Sorting first lets unique, which drops only adjacent repeats, remove all of them. A request of
  // {5, 2, 5} becomes {2, 5}, and the map then holds 0 for input column 2, 1 for column 5 and -1
  // elsewhere.
  fColumns.assign(columns.begin(), columns.end());
  std::sort(fColumns.begin(), fColumns.end());
  fColumns.erase(std::unique(fColumns.begin(), fColumns.end()), fColumns.end());
  // The object is not made yet: the errors name its class, not the object.
  for (int32_t c : fColumns) {
    // The range test comes before ColumnInfoAt uses the index. This loop ends before any reader is
    // made, so a bad column raises with no reader created.
    if (c < 0 || c >= inputCount)
      CreateIndexError(nullptr, "Columns", c, 0, inputCount - 1)->Raise();
    Ref<IQZColumnInfo> info = defs->ColumnInfoAt(c);
    if (info->get_DataType() == dtNone)
      CreateNamedSenderErrorFmt(StaticClass(), SColumnHasNoDataType, {info->get_Name()})->Raise();
  }
  fColumnCount = static_cast<int32_t>(fColumns.size());
  fReaders.resize(fColumns.size());
  for (int32_t i = 0; i < fColumnCount; ++i) {
    const int32_t c = fColumns[static_cast<size_t>(i)];
    fColumnMap[static_cast<size_t>(c)] = i;
    GetTypedColumnReader(fSource.get(), c, dtFloat, nullptr, fReaders[static_cast<size_t>(i)]);
  }
  fBatchReaders.resize(fColumns.size());
  // Asked for once here, so that ReadCells only has to test a pointer on each fill.
  for (size_t i = 0; i < fReaders.size(); ++i)
    fBatchReaders[i] = fReaders[i].As<IQZValuesBatchReader>();
  fFloatArrays.assign(fColumns.size(), nullptr);
}

void TQZProxyDataSource::CheckColumn(int32_t column, const char* paramName) const {
  if (column < 0 || column >= fColumnCount)
    CreateIndexError(this, paramName, column, 0, fColumnCount - 1)->Raise();
}

Ref<IArray<double>> TQZProxyDataSource::GetColumn(int32_t index) {
  CheckColumn(index, "Index");
  // The list holds plain pointers. References to an array made here count on the proxy, so a
  // counted one kept in the proxy would keep the proxy alive for good.
  TQZProxyFloatArray*& a = fFloatArrays[static_cast<size_t>(index)];
  if (a == nullptr) a = New<TQZProxyFloatArray>(this, index);
  return Ref<IArray<double>>(a);
}

Ref<IArray<double>> TQZProxyDataSource::GetColumnOfInput(int32_t inputIndex) {
  const int32_t n = static_cast<int32_t>(fColumnMap.size());
  if (inputIndex < 0 || inputIndex >= n)
    CreateIndexError(this, "InputIndex", inputIndex, 0, n - 1)->Raise();
  const int32_t index = fColumnMap[static_cast<size_t>(inputIndex)];
  if (index < 0) CreateSenderErrorFmt(this, SColumnNotSelected, {inputIndex})->Raise();
  return GetColumn(index);
}

double TQZProxyDataSource::GetValue(int64_t row, int32_t column) {
  // Unsigned compare: a negative row fails the same test as one too large.
  if (static_cast<uint64_t>(row) >= static_cast<uint64_t>(fRowCount))
    CreateIndexError64(this, "Row", row, 0, fRowCount - 1)->Raise();
  CheckColumn(column, "Column");
  return ReadValue(row, column);
}

// The uncached form: every call goes to the reader, even for a row just read.
double TQZProxyDataSource::ReadValue(int64_t row, int32_t column) { return ReadCell(row, column); }

void TQZProxyDataSource::ReadCells(int32_t column, int64_t first, std::span<double> out) {
  IQZValuesBatchReader* batch = fBatchReaders[static_cast<size_t>(column)].get();
  // Spans under four rows are read cell by cell, also when a batch reader exists. Reading a fully
  // cached column in row order takes this path, since each miss then asks for a single row.
  if (batch == nullptr || out.size() < 4) {
    for (size_t i = 0; i < out.size(); ++i)
      out[i] = ReadCell(first + static_cast<int64_t>(i), column);
    return;
  }
  // One scratch buffer serves all columns, so it holds marks only for the batch in progress.
  fNulls.resize(out.size());
  // The batch's null value may be another NaN: nulls are set here.
  if (batch->ReadFloats(first, out, fNulls) == 0) return;
  for (size_t i = 0; i < out.size(); ++i)
    if (fNulls[i]) out[i] = kNullFloat;
}

void TQZProxyDataSource::DoDispose() {
  for (TQZProxyFloatArray*& a : fFloatArrays) {
    // The arrays made inside the proxy go with it; a standalone one owns the proxy instead.
    TQZProxyFloatArray* own = std::exchange(a, nullptr);
    // A standalone array is skipped because it is the one freeing this proxy. An inside array
    // loses its fOwner before Free, so its own disposal has no pointer back into the half-disposed
    // proxy.
    if (own != nullptr && !own->fOwned) {
      own->fOwner = nullptr;
      own->Free();
    }
  }
  fBatchReaders.clear();
  fReaders.clear();
  fSource = nullptr;
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZFullyCachedProxyDataSource

TQZFullyCachedProxyDataSource::TQZFullyCachedProxyDataSource(Ref<IQZDataSource> source,
                                                             std::span<const int32_t> columns,
                                                             bool fillTogether)
    : TQZProxyDataSource(std::move(source), columns), fFillTogether(fillTogether) {
  // -1 means nothing is filled, so the first fill starts at row 0. The buffers below are left
  // uninitialised, and this position alone tells which rows hold values.
  fFilledUpTo.assign(fillTogether ? 1 : static_cast<size_t>(get_ColumnCount()), -1);
  fData.resize(static_cast<size_t>(get_ColumnCount()));
  for (auto& d : fData)
    d = std::make_unique_for_overwrite<double[]>(static_cast<size_t>(get_RowCount()));
}

// Both ends are included, hence the + 1 in the length: from 3 to 3 reads one row.
void TQZFullyCachedProxyDataSource::Fill(int32_t column, int64_t from, int64_t to) {
  ReadCells(column, from,
            std::span<double>(fData[static_cast<size_t>(column)].get() + from,
                              static_cast<size_t>(to - from + 1)));
}

double TQZFullyCachedProxyDataSource::ReadValue(int64_t row, int32_t column) {
  int64_t& filled = fFilledUpTo[fFillTogether ? 0 : static_cast<size_t>(column)];
  // Asking for row 9 first reads rows 0 to 9; row 5 then comes from the buffer, and row 10 reads
  // just itself.
  if (filled < row) {
    if (fFillTogether) {
      for (int32_t c = 0; c < get_ColumnCount(); ++c) Fill(c, filled + 1, row);
    } else {
      Fill(column, filled + 1, row);
    }
    // Moved only after the fills succeed: if a read raises, the position stays and the next
    // request reads the same rows again.
    filled = row;
  }
  return fData[static_cast<size_t>(column)][static_cast<size_t>(row)];
}

// ---------------------------------------------------------------------------------------
// TQZCachedProxyDataSource

namespace {

int32_t CheckedShift(int32_t shift, const char* name) {
  if (shift < 0 || shift > kMaxShift) CreateRangeError(nullptr, name, shift, 0, kMaxShift)->Raise();
  return shift;
}

}  // namespace

TQZCachedProxyDataSource::TQZCachedProxyDataSource(Ref<IQZDataSource> source,
                                                   std::span<const int32_t> columns,
                                                   int32_t pageShift, int32_t slotShift,
                                                   bool fillTogether)
    : TQZProxyDataSource(std::move(source), columns),
      fPageShift(CheckedShift(pageShift, "PageShift")),
      fPageSize(int64_t{1} << pageShift),
      fSlotCount(int64_t{1} << CheckedShift(slotShift, "SlotShift")),
      fLastPage(get_RowCount() >> pageShift),
      fLastPageRows(get_RowCount() & (fPageSize - 1)),
      fFillTogether(fillTogether) {
  const size_t columnCount = static_cast<size_t>(get_ColumnCount());
  fPageData.assign(columnCount, std::vector<double>(static_cast<size_t>(fSlotCount * fPageSize)));
  fPageTags.assign(fillTogether ? 1 : columnCount,
                   std::vector<int64_t>(static_cast<size_t>(fSlotCount), -1));
}

void TQZCachedProxyDataSource::FillSlot(int32_t column, int64_t page, int64_t slot) {
  // 300 rows in pages of 128 give fLastPage 2 with 44 rows. With 256 rows fLastPage is 2 with 0
  // rows, a page no valid row reaches, and row 255 lies in the full page 1.
  const int64_t n = page == fLastPage ? fLastPageRows : fPageSize;
  const int64_t first = page << fPageShift;
  double* out = fPageData[static_cast<size_t>(column)].data() + slot * fPageSize;
  ReadCells(column, first, std::span<double>(out, static_cast<size_t>(n)));
}

double TQZCachedProxyDataSource::ReadValue(int64_t row, int32_t column) {
  const int64_t page = row >> fPageShift;
  // The mask works as a modulo because the slot count is a power of two. With shifts 7 and 4, row
  // 2500 is page 19, slot 3, offset 68; row 400 is page 3, also slot 3, so alternating between the
  // two refills the slot each time.
  const int64_t slot = page & (fSlotCount - 1);
  int64_t& tag =
      fPageTags[fFillTogether ? 0 : static_cast<size_t>(column)][static_cast<size_t>(slot)];
  if (tag != page) {
    if (fFillTogether) {
      // The columns share one tag per slot, so all must be filled before it changes; one left out
      // would later return another page's values.
      for (int32_t c = 0; c < get_ColumnCount(); ++c) FillSlot(c, page, slot);
    } else {
      FillSlot(column, page, slot);
    }
    tag = page;
  }
  return fPageData[static_cast<size_t>(column)]
                  [static_cast<size_t>(slot * fPageSize + (row - (page << fPageShift)))];
}

// ---------------------------------------------------------------------------------------
// TQZProxyFloatArray

TQZProxyFloatArray::TQZProxyFloatArray(TQZProxyDataSource* owner, int32_t columnIndex) noexcept
    : TQZImplements(owner->GetUnknownEntry()), fOwner(owner), fColumnIndex(columnIndex) {}

TQZProxyFloatArray::TQZProxyFloatArray(Owned<TQZProxyDataSource> owner) noexcept
    : TQZImplements(nullptr), fOwner(owner.get()), fOwned(std::move(owner)), fColumnIndex(0) {}

Ref<TQZProxyFloatArray> TQZProxyFloatArray::CreateOwner(IQZDataSource* source, int32_t column,
                                                        TQZProxyFloatMode mode) {
  const int32_t columns[] = {column};
  Ref<IQZDataSource> s(source);
  Owned<TQZProxyDataSource> proxy;
  if (mode == pfmPlain) {
    proxy.reset(New<TQZProxyDataSource>(s, columns));
  } else if (mode == pfmCached && source->get_RowCount() > kWholeRows) {
    proxy.reset(New<TQZCachedProxyDataSource>(s, columns, kPageShift, kSlotShift, false));
  } else {
    proxy.reset(New<TQZFullyCachedProxyDataSource>(s, columns, false));
  }
  // Taken before the move below empties proxy.
  TQZProxyDataSource* p = proxy.get();
  Ref<TQZProxyFloatArray> a = Make<TQZProxyFloatArray>(std::move(proxy));
  // Registers the standalone array without a count, so GetColumn(0) on its proxy returns this
  // array and does not create a second one.
  p->fFloatArrays[0] = a.get();
  return a;
}

Ref<IArray<double>> TQZProxyFloatArray::CreateForColumn(IQZDataSource* source, int32_t column,
                                                        TQZProxyFloatMode mode) {
  return Ref<IArray<double>>(CreateOwner(source, column, mode).get());
}

void* TQZProxyFloatArray::GetInterfaceEntry(const TGUID& iid) noexcept {
  if (IsArrayWireIID<IArray<double>>(iid)) return static_cast<IArray<double>*>(this);
  return TQZImplements::GetInterfaceEntry(iid);
}

TQZProxyDataSource* TQZProxyFloatArray::CheckedOwner() const {
  if (fOwner == nullptr) CreateSenderError(this, SArrayWithoutProxy)->Raise();
  return fOwner;
}

int64_t TQZProxyFloatArray::get_Count() { return CheckedOwner()->fRowCount; }

double TQZProxyFloatArray::get_Items(int64_t index) {
  TQZProxyDataSource* owner = CheckedOwner();
  // Unsigned compare: a negative index fails the same test as one too large.
  if (static_cast<uint64_t>(index) >= static_cast<uint64_t>(owner->fRowCount))
    CreateIndexError64(this, "Items", index, 0, owner->fRowCount - 1)->Raise();
  // The column needs no check: GetColumn checked it before making the array, and a standalone
  // array uses 0.
  return owner->ReadValue(index, fColumnIndex);
}

void TQZProxyFloatArray::DoDispose() {
  if (fOwned) {
    // The proxy's entry is cleared before the proxy is freed, so the proxy's DoDispose does not
    // meet an array already being disposed.
    TQZProxyFloatArray*& installed = fOwned->fFloatArrays[static_cast<size_t>(fColumnIndex)];
    if (installed == this) installed = nullptr;
    fOwner = nullptr;
    fOwned.reset();
  }
  fOwner = nullptr;
  TQZImplements::DoDispose();
}

Ref<IArray<double>> CreateProxyFloatArray(IQZDataSource* source, int32_t column,
                                          TQZProxyFloatMode mode) {
  return TQZProxyFloatArray::CreateForColumn(source, column, mode);
}

}  // namespace qz
