// The LZO block framing and the LZO1X decoder on any bytes: no access outside the buffers, no
// allocation beyond the block size, only the framing's errors.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "nodes/io/native/compression_streams.h"
#include "nodes/io/native/lzo1x.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 2) {
    // The first two bytes choose the output capacity of a direct decode.
    const size_t capacity = static_cast<size_t>(data[0] | (data[1] << 8)) * 4;
    std::vector<uint8_t> out(capacity);
    const int64_t n = qz::Lzo1xDecompress(data + 2, size - 2, out.data(), capacity);
    if (n > static_cast<int64_t>(capacity)) __builtin_trap();
  }
  try {
    qz::TQZMemoryStream in(std::vector<uint8_t>(data, data + size));
    qz::TQZLZODecompressStream s(in, 0);
    std::vector<uint8_t> buf(65536);
    while (s.Read(buf.data(), static_cast<int32_t>(buf.size())) > 0) {
    }
  } catch (const std::exception&) {
  }
  return 0;
}
