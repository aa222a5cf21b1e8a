// LZ4 frames and the older LZ4 block framing on any bytes, with and without checksums.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "nodes/io/native/compression_streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  try {
    qz::TQZMemoryStream in(std::vector<uint8_t>(data + 1, data + size));
    qz::TQZLZ4DecompressStream s(in, 0, (data[0] & 1) != 0);
    std::vector<uint8_t> buf(40000);
    while (s.Read(buf.data(), static_cast<int32_t>(buf.size())) > 0) {
    }
  } catch (const std::exception&) {
  }
  return 0;
}
