/*
 * Scans a byte stream and replaces each verified compressed chunk with its unpacked content,
 * copying other bytes singly. As chunk starts are not marked, each position is tested by method
 * byte, then sizes, then checksum.
 */
#include "chbridge/testing/unpacked.h"

#include <lz4.h>

#include <cstdint>
#include <cstring>

#include "chbridge/cityhash.h"
#include "chbridge/compression.h"

namespace qz::chbridge::testing {

std::string UnpackChunks(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t size = bytes.size();
  for (size_t at = 0; at < size;) {
    if (size - at >= ChunkHeaderSize &&
        (data[at + 16] == CompressionMethodLZ4 || data[at + 16] == CompressionMethodNone)) {
      uint32_t chunk = 0;
      uint32_t raw = 0;
      // The sizes sit at unaligned offsets, so they are copied out instead of read through a
      // pointer.
      std::memcpy(&chunk, data + at + 17, 4);
      std::memcpy(&raw, data + at + 21, 4);
      // The chunk size counts its own 9 header bytes but not the 16 of the checksum: 29 means 20
      // packed bytes, and the scan moves on by 45.
      if (chunk >= 9 && chunk <= MaxCompressedChunk && chunk <= size - at - 16 &&
          raw <= MaxCompressedChunk * 255) {
        const TCityHash128 sum = CityHash128(data + at + 16, chunk);
        uint64_t low = 0;
        uint64_t high = 0;
        std::memcpy(&low, data + at, 8);
        std::memcpy(&high, data + at + 8, 8);
        if (sum.first == low && sum.second == high) {
          const uint8_t* packed = data + at + ChunkHeaderSize;
          const size_t start = out.size();
          out.resize(start + raw);
          if (data[at + 16] == CompressionMethodNone) {
            std::memcpy(out.data() + start, packed, raw);
          } else {
            const int n =
                LZ4_decompress_safe(reinterpret_cast<const char*>(packed), out.data() + start,
                                    static_cast<int>(chunk - 9), static_cast<int>(raw));
            // Trims the output to what was really unpacked, or to nothing if LZ4 fails.
            out.resize(start + static_cast<size_t>(n < 0 ? 0 : n));
          }
          at += 16 + chunk;
          continue;
        }
      }
    }
    out.push_back(static_cast<char>(data[at]));
    ++at;
  }
  return out;
}

}  // namespace qz::chbridge::testing
