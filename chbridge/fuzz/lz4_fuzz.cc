// libFuzzer target: an LZ4 block unpacked by DecompressLZ4 and by liblz4's LZ4_decompress_safe
// into rooms of the size the first three bytes give; both must answer alike and, where they
// unpack, give the same bytes.
// Built with the tests (chbridge_lz4_fuzz, the replay main of replay_main.cc), whose test
// chbridge_fuzz_lz4 replays the seeds of seeds/lz4/ under the sanitizers. For a libFuzzer
// run, from the repository's root, with clang (the clang++ lines one command):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. -o /tmp/lz4_fuzz
//     chbridge/fuzz/lz4_fuzz.cc chbridge/{buffers,compression,cityhash,errors}.cpp -llz4
//   /tmp/lz4_fuzz -max_total_time=60 /tmp/lz4_corpus chbridge/fuzz/seeds/lz4
#include <lz4.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "chbridge/compression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // Rooms up to 1 MiB, so that blocks unpacked past 64 KiB hand liblz4 a prefix that long.
  const size_t room = (size_t{data[0]} | size_t{data[1]} << 8) << (data[2] % 5);
  data += 1;
  size -= 1;
  // The block and the rooms exactly as large as they are (the sanitizer sees a byte past).
  const std::vector<uint8_t> block(data + 2, data + size);
  std::vector<uint8_t> ours(room);
  std::vector<uint8_t> theirs(room);
  const int a = qz::chbridge::DecompressLZ4(block.data(), block.size(), ours.data(), room);
  const int b = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()),
                                    reinterpret_cast<char*>(theirs.data()),
                                    static_cast<int>(block.size()), static_cast<int>(room));
  if ((a < 0) != (b < 0)) std::abort();
  if (a >= 0 &&
      (a != b || (a > 0 && std::memcmp(ours.data(), theirs.data(), static_cast<size_t>(a)) != 0))) {
    std::abort();
  }
  return 0;
}
