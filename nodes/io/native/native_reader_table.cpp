// The reader's table side: binding a table and appending rows to it.
#include <algorithm>

#include "core/errors/except_utils.h"
#include "data/data_intf.h"
#include "nodes/io/native/native_reader.h"

namespace qz {

namespace {
[[noreturn]] void Raise(const TQZMessage<0>& msg) { CreateError(msg)->Raise(); }
}  // namespace

void TQZNativeFileReader::BindTarget(IQZNativeDataSet* target,
                                     std::span<const TQZDataType> targetTypes,
                                     std::span<const int32_t> mapping) {
  ReadStructure();
  (void)target;
  if (mapping.size() != targetTypes.size()) Raise(SMetadataMismatch);
  for (size_t j = 0; j < mapping.size(); ++j) {
    const int32_t s = mapping[j];
    if (s < 0 || s >= ColumnCount())
      CreateIndexError(nullptr, "ProxyColumnIndex", s, 0, ColumnCount() - 1)->Raise();
    if (targetTypes[j] != fColumns[static_cast<size_t>(s)].DataType)
      CreateErrorFmt(SColumnTypeChange, {fColumns[static_cast<size_t>(s)].Name})->Raise();
  }
  TQZNativeRowLayout layout;
  if (target) target->GetRowLayout(layout);
  if (layout.Offsets.size() != targetTypes.size()) layout = TupleRowLayout(targetTypes);
  bool convert = fFormat != TQZNativeRowFormat::Version3 || mapping.size() != fColumns.size();
  for (size_t j = 0; !convert && j < mapping.size(); ++j)
    convert = mapping[j] != static_cast<int32_t>(j);
  if (!convert) {
    if (layout.NullsOffset != fLayout.NullsOffset || layout.NullsSize != fLayout.NullsSize ||
        layout.Offsets.size() != fLayout.Offsets.size())
      Raise(SMetadataMismatch);
    convert = layout.Offsets != fLayout.Offsets;
  }
  fConverter.reset();
  if (convert)
    fConverter = std::make_unique<TQZNativeRowConverter>(fLayout, layout, mapping, fCodePage);
  fBound = true;
}

int64_t TQZNativeFileReader::ReadRow(IQZNativeDataSet* target) {
  if (!fBound) Raise(SMetadataMismatch);
  if (fRowIndex >= RowCount()) return fRowIndex;
  const int64_t length = ReadRowBytes();
  if (fConverter) {
    const auto out = fConverter->ConvertRow(fRow.data(), length);
    target->AppendRawRow(TQZConstByteSpan(out.data(), out.size()));
  } else {
    target->AppendRawRow(TQZConstByteSpan(fRow.data(), static_cast<size_t>(length)));
  }
  return ++fRowIndex;
}

int64_t TQZNativeFileReader::ReadRows(IQZNativeDataSet* target, int64_t maxCount) {
  if (!fBound) Raise(SMetadataMismatch);
  constexpr size_t kBatchBytes = 16777216;
  const int64_t n = std::min(maxCount, RowCount() - fRowIndex);
  fBatch.clear();
  fEnds.clear();
  // What is handed over counts as read, even when a later image of it is refused.
  auto hand = [&] {
    if (fEnds.empty()) return;
    fRowIndex += static_cast<int64_t>(fEnds.size());
    target->AppendRawRows(TQZConstByteSpan(fBatch.data(), fBatch.size()), fEnds);
  };
  try {
    for (int64_t r = 0; r < n && fBatch.size() < kBatchBytes; ++r) {
      const int64_t length = ReadRowLength();
      if (!fConverter && length <= static_cast<int64_t>(fRow.size())) {
        // The image goes straight into the batch.
        const size_t at = fBatch.size();
        fBatch.resize(at + static_cast<size_t>(length));
        ReadExact(fBatch.data() + at, length);
      } else {
        ReadRowBody(length);
        const auto out = fConverter ? fConverter->ConvertRow(fRow.data(), length)
                                    : std::span<const uint8_t>(fRow.data(), length);
        fBatch.insert(fBatch.end(), out.begin(), out.end());
      }
      fEnds.push_back(static_cast<int64_t>(fBatch.size()));
    }
  } catch (...) {
    hand();
    throw;
  }
  hand();
  return fRowIndex;
}

}  // namespace qz
