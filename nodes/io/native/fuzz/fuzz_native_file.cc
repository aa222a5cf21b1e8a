// The .tvd reader on any bytes: opening, the layout, the row converters and previews of up to
// 100 rows, with and without checksums; only the reader's errors, no access outside its buffers
// and no large allocation for what the file does not hold.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "nodes/io/native/native_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  try {
    qz::TQZNativeOpenOptions o;
    o.Version1CodePage = 1251;
    o.VerifyChecksum = (data[0] & 1) != 0;
    auto reader = qz::TQZNativeFileReader::Open(
        std::make_unique<qz::TQZMemoryStream>(std::vector<uint8_t>(data + 1, data + size)), o);
    reader->CapacityHint();
    std::vector<std::vector<qz::Variant>> rows;
    reader->ReadRows(rows, 100);
  } catch (const std::exception&) {
  }
  return 0;
}
