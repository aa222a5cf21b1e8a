#include "nodes/io/native/native_writer.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "core/errors/except_utils.h"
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
  ClearCaches();
  fTuple.Free();
}

void TQZNativeFileWriter::ClearCaches() noexcept {
  if (fCacheCounts)
    for (auto& cache : fCaches)
      for (auto& e : cache) TQZStringRef::ReleaseData(std::exchange(e.Data, nullptr));
  fCaches.clear();
}

void TQZNativeFileWriter::Out(const void* data, int64_t size) {
  WriteStreamExact(fStream, data, size);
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
  const int32_t k = w->fCacheOf[static_cast<size_t>(column)];
  if (k < 0) return false;
  const auto* slot = static_cast<const uint8_t*>(value);
  const char* data;
  if (w->fCacheTypes[static_cast<size_t>(column)] == dtVariant) {
    // Only code-paged strings are shared in Variant columns.
    if (LoadUnaligned<uint16_t>(slot) != varString) return false;
    data = reinterpret_cast<const char*>(LoadUnaligned<uint64_t>(slot + 8));
  } else {
    data = LoadUnaligned<const char*>(slot);
  }
  if (!data) return false;
  const std::string_view s = TQZStringRef::ViewOf(data);
  if (s.empty()) return false;
  auto& cache = w->fCaches[static_cast<size_t>(k)];
  const uint64_t h = HashBytes(s);
  TCacheEntry& e = cache[(h >> 16) & (cache.size() - 1)];
  const bool found = e.Data && e.Hash == h && (e.Data == data || TQZStringRef::ViewOf(e.Data) == s);
  if (found) row = w->fCacheRow - (w->fRowIndex - e.Row);
  if (e.Data != data) {
    if (w->fCacheCounts) {
      TQZStringRef::AddRefData(data);
      TQZStringRef::ReleaseData(e.Data);
    }
    e.Data = data;
  }
  e.Hash = h;
  e.Row = w->fRowIndex;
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

int64_t TQZNativeFileWriter::ImageEnd(int64_t size) const noexcept {
  if (!fVariable) return size;
  int64_t end = (fLayout.TupleSize + 3) & ~int64_t{3};
  for (const auto& p : fState.Strings)
    if (p.Offset > 0) end = std::max(end, p.Offset + p.Length);
  for (const auto& p : fState.Variants)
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
        fMeta->SetAsVariant(data, c, fSource->AsVariant(row, c));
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
