// The .tvd reader on any bytes: opening, the layout, the row converters and previews of up to
// 100 rows, with and without checksums, and the batches that fill a table (in the file's
// column order or the reverse one, as the second byte says); only the reader's errors, no
// access outside its buffers and no large allocation for what the file does not hold.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "data/table/cached_data_set.h"
#include "nodes/io/native/native_reader.h"

namespace {

std::unique_ptr<qz::TQZNativeFileReader> Open(const uint8_t* data, size_t size) {
  qz::TQZNativeOpenOptions o;
  o.Version1CodePage = 1251;
  o.VerifyChecksum = (data[0] & 1) != 0;
  return qz::TQZNativeFileReader::Open(
      std::make_unique<qz::TQZMemoryStream>(std::vector<uint8_t>(data + 2, data + size)), o);
}

// Up to 1,000 rows into a table of the file's columns, in batches of 1 to 128 rows.
void FillTable(const uint8_t* data, size_t size) {
  auto reader = Open(data, size);
  reader->ReadStructure();
  const auto& columns = reader->ColumnInfos();
  const auto n = static_cast<int32_t>(columns.size());
  std::vector<int32_t> mapping;
  std::vector<qz::TQZDataType> types;
  qz::Owned<qz::TQZVariantCachedDataSet> t = qz::NewOwned<qz::TQZVariantCachedDataSet>();
  qz::TQZColumnDefs* defs = t->ColumnDefs();
  for (int32_t j = 0; j < n; ++j) {
    const int32_t s = (data[1] & 1) ? n - 1 - j : j;
    mapping.push_back(s);
    types.push_back(columns[static_cast<size_t>(s)].DataType);
    auto* def = static_cast<qz::TQZColumnDef*>(defs->Add());
    def->set_Name(columns[static_cast<size_t>(s)].Name);
    def->set_DataType(types.back());
  }
  qz::Ref<qz::IQZBracketedActivatable> brackets = t->GetOperationBrackets();
  qz::Ref<qz::IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  brackets->ExecuteEx(nullptr);
  try {
    auto* target = static_cast<qz::IQZNativeDataSet*>(t.get());
    if (reader->RowCount() > 0) {
      t->PrepareRowsCapacity(reader->CapacityHint());
      reader->BindTarget(target, types, mapping);
      const int64_t batch = 1 + (data[1] >> 1);
      while (!reader->Eof() && reader->RowIndex() < 1000) reader->ReadRows(target, batch);
    }
  } catch (const std::exception&) {
  }
  brackets->EndOperation(cookie);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  try {
    auto reader = Open(data, size);
    reader->CapacityHint();
    std::vector<std::vector<qz::Variant>> rows;
    reader->ReadRows(rows, 100);
  } catch (const std::exception&) {
  }
  try {
    FillTable(data, size);
  } catch (const std::exception&) {
  }
  return 0;
}
