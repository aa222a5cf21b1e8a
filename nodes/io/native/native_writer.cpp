#include "nodes/io/native/native_writer.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cstring>
#include <exception>
#include <thread>

#include "core/errors/except_utils.h"
#include "core/threads/thread_pool.h"
#include "data/table/counted_string.h"
#include "data/table/row_image.h"
#include "data/table/unaligned.h"
#include "nodes/io/native/compression_streams.h"
#include "nodes/io/native/streams.h"

namespace qz {

namespace {

// The hash that chooses a cache entry (only the compression ratio depends on it): 8 bytes at a
// time.
uint64_t HashBytes(std::string_view s) noexcept {
  constexpr uint64_t k = 0x9E3779B97F4A7C15ull;
  uint64_t h = s.size() * k;
  const char* p = s.data();
  size_t n = s.size();
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * k;
    h ^= h >> 29;
  }
  if (n > 0) {
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * k;
  }
  h ^= h >> 32;
  return h * k;
}

}  // namespace

std::unique_ptr<TQZCustomStreamAdapter> CreateNativeFileOutput(TQZStreamHold target,
                                                               TQZOXDCompression compression,
                                                               TQZOXDChecksum checksum) {
  std::unique_ptr<TQZPlainStream> compressor;
  if (compression == dcLZO)
    compressor = std::make_unique<TQZLZOCompressStream>(std::move(target), NativeFileHeaderSize);
  else if (compression == dcLZ4)
    compressor = std::make_unique<TQZLZ4CompressStream>(
        std::move(target), NativeFileHeaderSize,
        checksum == wcsCompressedOnly || checksum == wcsCompressedAndContent,
        checksum == wcsCompressedAndContent);
  else
    return std::make_unique<TQZCustomStreamAdapter>(std::move(target));
  auto out = std::make_unique<TQZAsyncOutputStream>(std::move(compressor), 65536);
  // A cancelled or failed export frees the chain unflushed: only Commit completes the file.
  out->SetFlushOnDestroy(false);
  return out;
}

TQZNativeFileWriter::TQZNativeFileWriter(TQZPlainStream& stream, TQZOXDCompression compression,
                                         int64_t stringCacheMaxSize)
    : fStream(stream), fCompression(compression), fStringCacheMaxSize(stringCacheMaxSize) {}

TQZNativeFileWriter::~TQZNativeFileWriter() {
  try {
    // A failure no longer matters.
    if (fOutputBefore) fOutputBefore->WaitFor(kWaitInfinite);
    if (fOutput) fOutput->WaitFor(kWaitInfinite);
  } catch (...) {
    // The run's task could not be waited for (the pool is going): nothing is committed.
  }
  ClearCaches();
  fTuple.Free();
}

void TQZNativeFileWriter::WaitOutput() {
  WaitKeepingFailure(fOutputBefore, fFailed);
  WaitKeepingFailure(fOutput, fFailed);
}

void TQZNativeFileWriter::ClearCaches() noexcept {
  if (fCacheCounts)
    for (auto& cache : fCaches)
      for (auto& e : cache) TQZStringRef::ReleaseData(std::exchange(e.Data, nullptr));
  fCaches.clear();
}

void TQZNativeFileWriter::Out(const void* data, int64_t size) {
  WaitOutput();
  try {
    WriteStreamExact(fStream, data, size);
  } catch (...) {
    fFailed = std::current_exception();
    throw;
  }
}

void TQZNativeFileWriter::WriteHeader() {
  uint8_t h[NativeFileHeaderSize] = {};
  std::memcpy(h, NativeFileSignature, 6);
  StoreUnaligned<uint16_t>(h + 6, NativeFileVersion);
  h[8] = dsX64;
  h[10] = CompressionByteOf(fCompression);
  Out(h, sizeof h);
}

void TQZNativeFileWriter::Prepare(std::span<const TQZDataType> types, int64_t rowCount) {
  if (types.empty()) CreateError(SNoColumnsToWrite)->Raise();
  fTuple.Free();  // made with the previous layout
  fTypes.assign(types.begin(), types.end());
  fMeta = std::make_unique<TQZTupleMetaData>(types);
  fLayout = TupleRowLayout(types);
  fVariable = fMeta->StringCount() + fMeta->VariantCount() > 0;
  fTuple.Init(fMeta.get(), nullptr);
  ClearCaches();
  fCacheCounts = true;
  fCacheSizes.clear();
  fCacheOf.assign(types.size(), -1);
  fCacheTypes.assign(types.begin(), types.end());
  const int64_t entries = StringCacheEntries(fStringCacheMaxSize, rowCount,
                                             fMeta->StringCount() + fMeta->VariantCount());
  if (entries > 0) {
    for (size_t i = 0; i < types.size(); ++i) {
      if (types[i] != dtString && types[i] != dtVariant) continue;
      fCacheOf[i] = static_cast<int32_t>(fCaches.size());
      fCaches.emplace_back(static_cast<size_t>(entries));
      fCacheSizes.push_back(entries);
    }
  }
  fRowIndex = 0;
}

int64_t TQZNativeFileWriter::StringCacheEntries(int64_t maxSize, int64_t rows,
                                                int64_t columns) noexcept {
  if (maxSize <= 0 || rows <= 0 || columns <= 0) return 0;
  const int64_t share = std::max<int64_t>(1, std::min(rows, maxSize / columns));
  return static_cast<int64_t>(std::bit_ceil(static_cast<uint64_t>(share)));
}

void TQZNativeFileWriter::WriteStructure(std::span<const TQZOXDColumnInfo> columns,
                                         int64_t rowCount) {
  if (columns.empty()) CreateError(SNoColumnsToWrite)->Raise();
  if (columns.size() != fTypes.size()) CreateError(SMetadataMismatch)->Raise();
  if (rowCount < 0) rowCount = 0;
  std::vector<uint8_t> b;
  auto u8 = [&](uint8_t v) { b.push_back(v); };
  auto i32 = [&](int32_t v) {
    uint8_t x[4];
    StoreUnaligned<int32_t>(x, v);
    b.insert(b.end(), x, x + 4);
  };
  auto text = [&](const std::string& s) {
    if (s.size() > INT32_MAX)
      CreateLessOrEqualError64(nullptr, "Length", static_cast<int64_t>(s.size()), INT32_MAX)
          ->Raise();
    i32(static_cast<int32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
  };
  i32(0);  // BlockSize, below
  i32(static_cast<int32_t>(columns.size()));
  for (size_t i = 0; i < columns.size(); ++i) {
    const TQZOXDColumnInfo& c = columns[i];
    if (c.DataType != fTypes[i]) CreateError(SMetadataMismatch)->Raise();
    text(c.Name);
    if (c.DisplayName == c.Name)
      i32(-1);
    else
      text(c.DisplayName);
    u8(static_cast<uint8_t>(c.DataKind));
    u8(static_cast<uint8_t>(c.DefaultUsageType));
    u8(static_cast<uint8_t>(c.DataType));
  }
  if (b.size() > UINT32_MAX) CreateError(SInvalidColumnBlock)->Raise();
  StoreUnaligned<uint32_t>(b.data(), static_cast<uint32_t>(b.size()));
  b.resize((b.size() + 3) & ~size_t{3}, 0);
  i32(static_cast<int32_t>(fLayout.Offsets.size()));
  for (int32_t o : fLayout.Offsets) i32(o);
  uint8_t rc[8];
  StoreUnaligned<int64_t>(rc, rowCount);
  b.insert(b.end(), rc, rc + 8);
  Out(b.data(), static_cast<int64_t>(b.size()));
}

void TQZNativeFileWriter::Prepare(IQZDataSource* source) {
  Ref<IQZColumnInfos> defs = source->get_ColumnDefs();
  const int32_t n = defs ? defs->get_Count() : 0;
  std::vector<TQZDataType> types;
  for (int32_t i = 0; i < n; ++i) types.push_back(defs->ColumnInfoAt(i)->get_DataType());
  Prepare(types, std::max<int64_t>(0, source->get_RowCount()));
  fSource = source;
  fNative = nullptr;
  fConverter.reset();
}

void TQZNativeFileWriter::WriteStructureFor(IQZDataSource* source, int64_t rowCount) {
  Ref<IQZColumnInfos> defs = source->get_ColumnDefs();
  const int32_t n = defs ? defs->get_Count() : 0;
  std::vector<TQZOXDColumnInfo> columns;
  for (int32_t i = 0; i < n; ++i) {
    Ref<IQZColumnInfo> d = defs->ColumnInfoAt(i);
    columns.push_back(TQZOXDColumnInfo{d->get_Name(), d->get_DisplayName(), d->get_DataType(),
                                       d->get_DataKind(), d->get_DefaultUsageType()});
  }
  WriteStructure(columns, rowCount);
}

bool TQZNativeFileWriter::FindShared(void* context, const void* value, int32_t column,
                                     int64_t& row) {
  auto* w = static_cast<TQZNativeFileWriter*>(context);
  if (column < 0 || static_cast<size_t>(column) >= w->fCacheOf.size()) return false;
  if (w->fCacheOf[static_cast<size_t>(column)] < 0) return false;
  const auto* slot = static_cast<const uint8_t*>(value);
  const char* data;
  if (w->fCacheTypes[static_cast<size_t>(column)] == dtVariant) {
    // Only code-paged strings are shared in Variant columns.
    if (LoadUnaligned<uint16_t>(slot) != varString) return false;
    data = reinterpret_cast<const char*>(LoadUnaligned<uint64_t>(slot + 8));
  } else {
    data = LoadUnaligned<const char*>(slot);
  }
  return w->FindSharedText(column, data, w->fCacheRow, w->fRowIndex, row);
}

bool TQZNativeFileWriter::FindSharedText(int32_t column, const char* data, int64_t cacheRow,
                                         int64_t rowIndex, int64_t& row) {
  if (column < 0 || static_cast<size_t>(column) >= fCacheOf.size()) return false;
  const int32_t k = fCacheOf[static_cast<size_t>(column)];
  if (k < 0 || !data) return false;
  const std::string_view s = TQZStringRef::ViewOf(data);
  if (s.empty()) return false;
  return DecideShared(fCaches[static_cast<size_t>(k)], data, HashBytes(s), cacheRow, rowIndex, row);
}

bool TQZNativeFileWriter::DecideShared(std::vector<TCacheEntry>& cache, const char* data,
                                       uint64_t h, int64_t cacheRow, int64_t rowIndex,
                                       int64_t& row) {
  TCacheEntry& e = cache[(h >> 16) & (cache.size() - 1)];
  const bool found = e.Data && e.Hash == h &&
                     (e.Data == data || TQZStringRef::ViewOf(e.Data) == TQZStringRef::ViewOf(data));
  if (found) row = cacheRow - (rowIndex - e.Row);
  if (e.Data != data) {
    if (fCacheCounts) {
      TQZStringRef::AddRefData(data);
      TQZStringRef::ReleaseData(e.Data);
    }
    e.Data = data;
  }
  e.Hash = h;
  e.Row = rowIndex;
  return found;
}

void TQZNativeFileWriter::CheckVariants(const uint8_t* image) const {
  for (int32_t i : fMeta->VariantColumns()) {
    if ((image[fLayout.NullsOffset + (i >> 3)] >> (i & 7)) & 1) continue;
    const TVarType t = LoadUnaligned<uint16_t>(image + fLayout.Offsets[static_cast<size_t>(i)]);
    if (t & varByRef) CreateError(SUnsupportedVariantByRef)->Raise();
    if (t & varArray) CreateError(SUnsupportedVariantArrays)->Raise();
    if (!IsStorableVarType(t)) CreateError(SUnsupportedVariantSubtype)->Raise();
  }
}

int64_t TQZNativeFileWriter::ImageEnd(int64_t size,
                                      const TQZTupleWriteState& state) const noexcept {
  if (!fVariable) return size;
  int64_t end = (fLayout.TupleSize + 3) & ~int64_t{3};
  for (const auto& p : state.Strings)
    if (p.Offset > 0) end = std::max(end, p.Offset + p.Length);
  for (const auto& p : state.Variants)
    if (p.Offset > 0) end = std::max(end, p.Offset + p.Length);
  return std::min(end, size);
}

void TQZNativeFileWriter::WriteValues(std::span<const Variant> values) {
  uint8_t* data = fTuple.Data;
  fMeta->ClearTuple(data);
  fMeta->SetVariants(data, values);
  fCacheRow = fRowIndex;
  const TQZSharedValueFinder finder{&FindShared, this};
  const int64_t size = fMeta->WriteTupleCanonical(data, fRowIndex, fBuffer, fState, &finder);
  CheckVariants(fBuffer.data());
  WriteRowData(fBuffer.data(), ImageEnd(size));
}

void TQZNativeFileWriter::WriteRow(int64_t row) {
  uint8_t* data = fTuple.Data;
  fMeta->ClearTuple(data);
  const auto n = static_cast<int32_t>(fTypes.size());
  for (int32_t c = 0; c < n; ++c) {
    switch (fTypes[static_cast<size_t>(c)]) {
      case dtBoolean: {
        bool v;
        if (fSource->GetValueAsBoolean(row, c, v)) fMeta->SetAsBoolean(data, c, v);
        break;
      }
      case dtDateTime: {
        double v;
        if (fSource->GetValueAsDateTime(row, c, v)) fMeta->SetAsDateTime(data, c, v);
        break;
      }
      case dtFloat: {
        double v;
        if (fSource->GetValueAsFloat(row, c, v)) fMeta->SetAsFloat(data, c, v);
        break;
      }
      case dtInteger: {
        int64_t v;
        if (fSource->GetValueAsInteger(row, c, v)) fMeta->SetAsInteger(data, c, v);
        break;
      }
      case dtString: {
        std::string v;
        if (fSource->GetValueAsString(row, c, v)) fMeta->SetAsString(data, c, v);
        break;
      }
      case dtVariant:
        // A cell that is not null keeps an Empty or Null value as a value, as its serialized row.
        if (!fSource->IsNull(row, c)) fMeta->SetVariantValue(data, c, fSource->AsVariant(row, c));
        break;
      default:
        break;
    }
  }
  fCacheRow = fRowIndex;
  const TQZSharedValueFinder finder{&FindShared, this};
  const int64_t size = fMeta->WriteTupleCanonical(data, fRowIndex, fBuffer, fState, &finder);
  CheckVariants(fBuffer.data());
  WriteRowData(fBuffer.data(), ImageEnd(size));
}

bool TQZNativeFileWriter::ColumnTypesMatch(std::span<const TQZDataType> sourceTypes,
                                           std::span<const TQZDataType> targetTypes,
                                           std::span<const int32_t> mapping) noexcept {
  if (mapping.size() != targetTypes.size() || targetTypes.empty()) return false;
  for (size_t j = 0; j < mapping.size(); ++j) {
    const int32_t s = mapping[j];
    if (s < 0 || static_cast<size_t>(s) >= sourceTypes.size() ||
        sourceTypes[static_cast<size_t>(s)] != targetTypes[j])
      return false;
  }
  return true;
}

void TQZNativeFileWriter::PrepareNative(IQZNativeDataSource* source,
                                        std::span<const TQZDataType> sourceTypes,
                                        std::span<const int32_t> mapping, int64_t rowCount) {
  std::vector<TQZDataType> types;
  for (int32_t s : mapping) {
    if (s < 0 || static_cast<size_t>(s) >= sourceTypes.size())
      CreateError(SMetadataMismatch)->Raise();
    types.push_back(sourceTypes[static_cast<size_t>(s)]);
  }
  Prepare(types, rowCount);
  // The finder is asked with the source's columns.
  std::vector<int32_t> cacheOf(sourceTypes.size(), -1);
  for (size_t j = 0; j < mapping.size(); ++j)
    if (fCacheOf[j] >= 0) cacheOf[static_cast<size_t>(mapping[j])] = fCacheOf[j];
  fCacheOf = std::move(cacheOf);
  fCacheTypes.assign(sourceTypes.begin(), sourceTypes.end());
  fCacheCounts = false;
  fNative = source;
  fSource = nullptr;
  fMapping.assign(mapping.begin(), mapping.end());
  bool identity = mapping.size() == sourceTypes.size();
  for (size_t j = 0; identity && j < mapping.size(); ++j)
    identity = mapping[j] == static_cast<int32_t>(j);
  fConverter.reset();
  if (!identity) {
    const TQZNativeRowLayout src = TupleRowLayout(sourceTypes);
    fConverter = std::make_unique<TQZNativeRowConverter>(
        NativeFileLayout(TQZNativeRowFormat::Version3,
                         std::vector<TQZDataType>(sourceTypes.begin(), sourceTypes.end()),
                         src.Offsets),
        fLayout, mapping);
  }
}

void TQZNativeFileWriter::WriteNativeRow(int64_t row) {
  fCacheRow = row;
  const TQZSharedValueFinder finder{&FindShared, this};
  const int64_t size = fNative->ReadRawRowCanonicalWith(row, fBuffer, fState, finder);
  if (fConverter) {
    const auto out = fConverter->ConvertRowForWrite(fBuffer.data(), size);
    CheckVariants(out.data());
    WriteRowData(out.data(), static_cast<int64_t>(out.size()));
    return;
  }
  CheckVariants(fBuffer.data());
  WriteRowData(fBuffer.data(), ImageEnd(size));
}

namespace {

// The rows of a run imaged on the pool: at least this many, in parts of at least PoolPartRows.
constexpr int64_t PoolRunRows = 8192;
constexpr int64_t PoolPartRows = 2048;
// At most this many rows a run: each run costs a pool pass and a write of each part to the
// stream (a hand-off of the write-behind stream and a wait for it), so long runs keep the
// stream's thread writing rather than waking; the images of two runs are held at once.
constexpr int64_t MaxRunRows = 262144;

// A run part's state for the output.
enum : int8_t {
  kPartPending,  // being imaged
  kPartImaged,   // to write
  kPartFailed,   // to write (the rows before its failure), the last written
  kPartStopped,  // to write (the rows up to a cancelled step), the last written
  kPartSkipped,  // not written, nor any part after it
};

using TAskedText = detail::TNativeAskedText;

// Gathers the texts each row's image asks about (the String cells the source gives, without the
// images): a row's text of a column in the column's slot. The hashes of the last texts met are
// kept by their instance (rows share the instances of repeated texts), so that a repeated
// instance is neither read nor hashed again.
struct TTextGatherer {
  TAskedText* Texts;  // Slots a row
  int32_t* Counts;
  int32_t Slots;
  const std::vector<int32_t>* ColumnOf;  // by slot
  struct THashOf {
    const char* Data = nullptr;  // a non-empty text's instance
    uint64_t Hash = 0;
  };
  std::vector<THashOf> Hashes = std::vector<THashOf>(4096);
  uint64_t HashOf(const char* data, bool& empty) {
    THashOf& h =
        Hashes[((reinterpret_cast<uintptr_t>(data) >> 4) * 0x9E3779B97F4A7C15ull) >> (64 - 12)];
    empty = false;
    if (h.Data == data) return h.Hash;
    const std::string_view s = TQZStringRef::ViewOf(data);
    if (s.empty()) {
      empty = true;
      return 0;
    }
    h = {data, HashBytes(s)};
    return h.Hash;
  }
  // Rows begin to end of the run (the source's rows from first on): their cells, asked in
  // slot order (an image asks about its String cells by column).
  void Gather(IQZNativeDataSource* source, int64_t first, int64_t begin, int64_t end,
              std::vector<TQZStringCell>& cells) {
    cells.resize(static_cast<size_t>((end - begin) * Slots));
    source->ReadStringCells(first + begin, end - begin, cells);
    const TQZStringCell* c = cells.data();
    for (int64_t i = begin; i < end; ++i) {
      int32_t n = 0;
      for (int32_t s = 0; s < Slots; ++s, ++c) {
        if (c->Null) continue;
        TAskedText& t = Texts[i * Slots + s];
        t.Column = (*ColumnOf)[static_cast<size_t>(s)];
        t.Data = c->Data;
        ++n;
      }
      Counts[i] = n;
    }
  }
  // The hashes of the texts in texts[begin, end), the texts some places ahead fetched
  // meanwhile.
  void HashTexts(int64_t begin, int64_t end) {
    constexpr int64_t ahead = 16;
    for (int64_t k = begin; k < end; ++k) {
      if (k + ahead < end && Texts[k + ahead].Data)
        __builtin_prefetch(Texts[k + ahead].Data - sizeof(uint64_t));
      TAskedText& t = Texts[k];
      if (t.Column < 0 || !t.Data) continue;
      bool empty = true;
      t.Hash = HashOf(t.Data, empty);
      t.Decided = !empty;
    }
  }
};

// Answers each row's texts with the decisions made for them in row order.
struct TDecisionReplay {
  const TAskedText* Texts;
  const int32_t* Counts;
  const int64_t* Answers;  // -1: not shared
  int32_t Slots;
  const std::vector<int32_t>* SlotOf;
  int64_t Row = 0;
  int32_t Next = 0;
  bool Differs = false;
  static bool Find(void* context, const void* value, int32_t column, int64_t& row) {
    auto* r = static_cast<TDecisionReplay*>(context);
    const int32_t slot = column >= 0 && static_cast<size_t>(column) < r->SlotOf->size()
                             ? (*r->SlotOf)[static_cast<size_t>(column)]
                             : -1;
    const int64_t k = r->Row * r->Slots + slot;
    if (slot < 0 || r->Texts[k].Column != column ||
        r->Texts[k].Data != LoadUnaligned<const char*>(static_cast<const uint8_t*>(value))) {
      r->Differs = true;
      return false;
    }
    ++r->Next;
    if (r->Answers[k] < 0) return false;
    row = r->Answers[k];
    return true;
  }
};

}  // namespace

bool TQZNativeFileWriter::StepAfter(int64_t row, IQZProgressTrackerProcess* process) {
  if (!process || row % NativeStepRows != 0) return true;
  std::lock_guard guard(fStepLock);
  return process->Step(1);
}

bool TQZNativeFileWriter::Stopped() {
  try {
    RaiseAbort();
  } catch (...) {
    fFailed = std::current_exception();
  }
  return false;
}

bool TQZNativeFileWriter::WriteNativeRowsOneByOne(int64_t from, int64_t end,
                                                  IQZProgressTrackerProcess* process) {
  for (int64_t r = from; r < end; ++r) {
    WriteNativeRow(r);
    if (!StepAfter(fRowIndex - 1, process)) return Stopped();
  }
  return true;
}

bool TQZNativeFileWriter::WriteNativeRows(int64_t first, int64_t count,
                                          IQZProgressTrackerProcess* process) {
  // The texts of a run are gathered in one slot a text column a row: at most 2^20 slots a run.
  const int64_t slots = fMeta ? std::max<int64_t>(1, fMeta->StringCount()) : 1;
  const int64_t runRows = std::max<int64_t>(1, std::min(MaxRunRows, (int64_t{1} << 20) / slots));
  for (int64_t done = 0; done < count;) {
    const int64_t n = std::min(runRows, count - done);
    if (!WriteNativeRun(first + done, n, process)) return false;
    done += n;
  }
  return true;
}

bool TQZNativeFileWriter::WriteNativeRun(int64_t first, int64_t count,
                                         IQZProgressTrackerProcess* process) {
  const int64_t threads = std::max<int64_t>(1, std::thread::hardware_concurrency());
  const int64_t parts = std::min<int64_t>({threads, 16, count / PoolPartRows});
  // The slot of each text column the finder is asked for (the source's columns).
  std::vector<int32_t> slotOf(fCacheTypes.size(), -1);
  std::vector<int32_t> columnOf;  // by slot
  int32_t slots = 0;
  for (size_t c = 0; c < fCacheTypes.size(); ++c)
    if (fCacheTypes[c] == dtString) {
      slotOf[c] = slots++;
      columnOf.push_back(static_cast<int32_t>(c));
    }
  if (fConverter || fMeta->VariantCount() > 0 || count < PoolRunRows || parts < 2)
    return WriteNativeRowsOneByOne(first, first + count, process);
  auto partStart = [&](int64_t k) { return count * k / parts; };
  std::vector<int32_t> columns;  // those with a cache and texts
  for (size_t c = 0; c < fCacheOf.size(); ++c)
    if (fCacheOf[c] >= 0 && slotOf[c] >= 0) columns.push_back(static_cast<int32_t>(c));
  const auto cols = static_cast<int64_t>(columns.size());
  // Kept from run to run (each part clears its own rows).
  if (cols > 0) {
    // Unwritten: the parts clear their rows side by side (the first touch of their pages too).
    if (const auto need = static_cast<size_t>(count * slots); fTextSlots < need) {
      fTexts = NewLargeBuffer<TAskedText>(need);
      fAnswers = NewLargeBuffer<int64_t>(need);
      fTextSlots = need;
    }
    if (fTextRows < static_cast<size_t>(count)) {
      fTextCounts = NewLargeBuffer<int32_t>(static_cast<size_t>(count));
      fTextRows = static_cast<size_t>(count);
    }
  }
  TAskedText* const texts = fTexts.get();
  int32_t* const counts = fTextCounts.get();
  int64_t* const answers = fAnswers.get();
  // The set the run before the last used: its output has ended before the set is filled again
  // (the last run's may still be going to the stream).
  WaitKeepingFailure(fOutputBefore, fFailed);
  std::vector<TRunPart>& out = fRunParts[fRunSide];
  std::atomic<int8_t>* states = fPartStates[fRunSide].data();
  out.resize(static_cast<size_t>(parts));
  for (TRunPart& p : out) {
    p.Bytes.clear();
    p.Rows = 0;
    p.Failure = nullptr;
  }
  // The three steps run side by side, part after part: a part's texts are gathered (the texts
  // each row asks about); each column's cache decides its texts in row order, a part once it is
  // gathered (the columns side by side); a part is imaged once every column decided it. A part
  // whose gathering fails stops the deciding there: the parts before it are written, and the rows
  // from it on row by row (which stops at the same row with the same failure).
  enum : int8_t { kPending, kGathered, kFailed };
  std::vector<std::atomic<int8_t>> gathered(static_cast<size_t>(parts));
  for (auto& g : gathered) g.store(cols > 0 ? kPending : kGathered, std::memory_order_relaxed);
  std::atomic<int64_t> stop{parts};  // the first part not written through the steps
  // Parts decided by each column; parts once it stopped.
  std::vector<std::atomic<int64_t>> decided(static_cast<size_t>(cols));
  for (auto& d : decided) d.store(0, std::memory_order_relaxed);
  std::atomic<bool> differs{false};
  // A step answered that the process is cancelled: every step stops at its next check.
  std::atomic<bool> cancelled{false};
  const int64_t base = fRowIndex;  // the index in the file of the run's first row
  auto gather = [&](int64_t k) {
    // Once a step was cancelled nothing more is gathered (as after a failure: nothing more is
    // decided).
    bool ok = !cancelled.load(std::memory_order_relaxed);
    const int64_t begin = partStart(k), end = partStart(k + 1);
    std::fill(texts + begin * slots, texts + end * slots, TAskedText{});
    std::fill(counts + begin, counts + end, 0);
    std::fill(answers + begin * slots, answers + end * slots, -1);
    if (ok) {
      try {
        TTextGatherer g{texts, counts, slots, &columnOf};
        std::vector<TQZStringCell> cells;
        g.Gather(fNative, first, begin, end, cells);
        g.HashTexts(begin * slots, end * slots);
      } catch (...) {
        ok = false;
      }
    }
    if (!ok) {
      for (int64_t s = stop.load(); k < s && !stop.compare_exchange_weak(s, k);) {
      }
    }
    gathered[static_cast<size_t>(k)].store(ok ? kGathered : kFailed, std::memory_order_release);
    gathered[static_cast<size_t>(k)].notify_all();
  };
  auto decide = [&](int64_t j) {
    const int32_t column = columns[static_cast<size_t>(j)];
    std::vector<TCacheEntry>& cache =
        fCaches[static_cast<size_t>(fCacheOf[static_cast<size_t>(column)])];
    const uint64_t mask = cache.size() - 1;
    const int32_t slot = slotOf[static_cast<size_t>(column)];
    std::atomic<int64_t>& done = decided[static_cast<size_t>(j)];
    for (int64_t part = 0; part < parts; ++part) {
      std::atomic<int8_t>& g = gathered[static_cast<size_t>(part)];
      g.wait(kPending, std::memory_order_acquire);
      if (g.load(std::memory_order_acquire) == kFailed || cancelled.load(std::memory_order_relaxed))
        break;
      // The entry of a text some rows ahead is fetched while this one is decided.
      constexpr int64_t ahead = 8;
      for (int64_t i = partStart(part), end = partStart(part + 1); i < end; ++i) {
        const int64_t k = i * slots + slot;
        if (i + ahead < end) {
          const TAskedText& a = texts[static_cast<size_t>(k + ahead * slots)];
          if (a.Decided && a.Column == column) __builtin_prefetch(&cache[(a.Hash >> 16) & mask], 1);
        }
        const TAskedText& t = texts[static_cast<size_t>(k)];
        if (t.Column != column || !t.Decided) continue;
        int64_t row = 0;
        if (DecideShared(cache, t.Data, t.Hash, first + i, fRowIndex + i, row))
          answers[static_cast<size_t>(k)] = row;
      }
      done.store(part + 1, std::memory_order_release);
      done.notify_all();
    }
    done.store(parts, std::memory_order_release);
    done.notify_all();
  };
  auto image = [&](int64_t k) {
    TRunPart& p = out[static_cast<size_t>(k)];
    // The part's state for the output, whatever way the imaging ends.
    struct TState {
      std::atomic<int8_t>& State;
      int8_t Value = kPartSkipped;
      ~TState() {
        State.store(Value, std::memory_order_release);
        State.notify_all();
      }
    } state{states[k]};
    for (auto& d : decided)
      for (int64_t n; (n = d.load(std::memory_order_acquire)) <= k;) d.wait(n);
    if (k >= stop.load() || cancelled.load()) return;
    p.Bytes.reserve(
        static_cast<size_t>((partStart(k + 1) - partStart(k)) * (fLayout.TupleSize + 16)));
    TDecisionReplay replay{texts, counts, answers, slots, &slotOf};
    const TQZSharedValueFinder none{};
    const TQZSharedValueFinder finder =
        cols == 0 ? none : TQZSharedValueFinder{&TDecisionReplay::Find, &replay};
    TQZTupleWriteState tuple;
    std::vector<uint8_t> buffer;
    // The texts some rows ahead that their images copy are fetched while this row is imaged
    // (their data is mostly far from the rows).
    constexpr int64_t ahead = 8;
    auto fetch = [&](int64_t row) {
      for (int64_t s = row * slots, e = s + slots; s < e; ++s)
        if (texts[static_cast<size_t>(s)].Data && answers[static_cast<size_t>(s)] < 0)
          __builtin_prefetch(texts[static_cast<size_t>(s)].Data - sizeof(uint64_t));
    };
    try {
      for (int64_t i = partStart(k), end = partStart(k + 1); i < end; ++i) {
        if (cols > 0 && i + ahead < end) fetch(i + ahead);
        replay.Row = i;
        replay.Next = 0;
        const int64_t size = fNative->ReadRawRowCanonicalWith(first + i, buffer, tuple, finder);
        if (replay.Differs || (cols > 0 && replay.Next != counts[static_cast<size_t>(i)])) {
          differs = true;
          return;
        }
        const int64_t length = ImageEnd(size, tuple);
        if (fVariable) {
          if (length > UINT32_MAX)
            CreateLessOrEqualError64(nullptr, "Length", length, UINT32_MAX)->Raise();
          uint8_t n[4];
          StoreUnaligned<uint32_t>(n, static_cast<uint32_t>(length));
          p.Bytes.insert(p.Bytes.end(), n, n + 4);
        }
        p.Bytes.insert(p.Bytes.end(), buffer.data(), buffer.data() + length);
        ++p.Rows;
        if (process && (base + i) % NativeStepRows == 0 &&
            (cancelled.load(std::memory_order_relaxed) || !StepAfter(base + i, process))) {
          cancelled.store(true);
          state.Value = kPartStopped;
          return;
        }
      }
      state.Value = kPartImaged;
    } catch (...) {
      p.Failure = std::current_exception();
      state.Value = kPartFailed;  // the rows before the failing one are written
    }
  };
  // The output writes the parts in order, each once it is imaged, after the last run's output;
  // it stops after a part that failed (its rows before the failing one) or before one skipped.
  for (int64_t k = 0; k < parts; ++k) states[k].store(kPartPending, std::memory_order_relaxed);
  Ref<IQZWorkItem> output = TQZThreadPool::GetGlobal()->QueueExecutable(
      [this, &out, states, parts, before = fOutput] {
        if (before) before->WaitForAndRaise(kWaitInfinite);
        for (int64_t k = 0; k < parts; ++k) {
          states[k].wait(kPartPending, std::memory_order_acquire);
          const int8_t s = states[k].load(std::memory_order_acquire);
          if (s == kPartSkipped) return;
          const TRunPart& p = out[static_cast<size_t>(k)];
          WriteStreamExact(fStream, p.Bytes.data(), static_cast<int64_t>(p.Bytes.size()));
          if (s == kPartFailed || s == kPartStopped) return;
        }
      },
      qmStart);
  fOutputBefore = std::exchange(fOutput, std::move(output));
  // Every step waits only for steps of lower numbers, which have begun before it.
  const int64_t gathers = cols > 0 ? parts : 0;
  const int64_t steps = gathers + cols + parts;
  try {
    RunPoolTasks(steps, steps, [&](int64_t t) {
      if (t < gathers)
        gather(t);
      else if (t < gathers + cols)
        decide(t - gathers);
      else
        image(t - gathers - cols);
    });
  } catch (...) {
    // The parts not imaged are skipped; the output may have written some of the run.
    for (int64_t k = 0; k < parts; ++k) {
      int8_t pending = kPartPending;
      if (states[k].compare_exchange_strong(pending, kPartSkipped)) states[k].notify_all();
    }
    const std::exception_ptr failure = std::current_exception();
    try {
      WaitOutput();
    } catch (...) {
      // The run's failure is the one raised.
    }
    fFailed = failure;
    throw;
  }
  // A cancelled step: the output wrote the parts up to the first one that stopped or was
  // skipped (that one's rows up to its stop).
  if (cancelled.load()) {
    WaitOutput();
    for (int64_t k = 0; k < parts; ++k) {
      const int8_t s = states[k].load(std::memory_order_acquire);
      if (s == kPartSkipped) break;
      fRowIndex += out[static_cast<size_t>(k)].Rows;
      if (s != kPartImaged) break;
    }
    return Stopped();
  }
  // The source changed under the run: its texts are no longer those the caches decided (the
  // parts before went to the stream).
  if (differs) {
    WaitOutput();
    try {
      CreateError(SMetadataMismatch)->Raise();
    } catch (...) {
      fFailed = std::current_exception();
      throw;
    }
  }
  const int64_t written = stop.load();
  if (written < parts ||
      std::any_of(out.begin(), out.end(), [](const TRunPart& p) { return p.Failure; })) {
    // The rows before the failing one are written (the output wrote them), then its failure is
    // raised.
    WaitOutput();
    for (int64_t k = 0; k < written; ++k) {
      TRunPart& p = out[static_cast<size_t>(k)];
      fRowIndex += p.Rows;
      // The caches decided the run's later rows already: a writer going on from here would not
      // write what the rows one by one write, so it refuses every later write instead.
      if (p.Failure) {
        fFailed = p.Failure;
        std::rethrow_exception(p.Failure);
      }
    }
    fCacheRow = first + partStart(written) - 1;
    return WriteNativeRowsOneByOne(first + partStart(written), first + count, process);
  }
  fCacheRow = first + count - 1;
  for (const TRunPart& p : out) fRowIndex += p.Rows;
  fRunSide ^= 1;
  return true;
}

void TQZNativeFileWriter::WriteRowData(const uint8_t* data, int64_t length) {
  if (fVariable) {
    if (length > UINT32_MAX)
      CreateLessOrEqualError64(nullptr, "Length", length, UINT32_MAX)->Raise();
    uint8_t n[4];
    StoreUnaligned<uint32_t>(n, static_cast<uint32_t>(length));
    Out(n, 4);
  }
  Out(data, length);
  ++fRowIndex;
}

}  // namespace qz
