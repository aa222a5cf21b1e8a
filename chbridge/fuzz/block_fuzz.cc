// libFuzzer target: one block in the Native form, plain or in compressed chunks (first byte odd),
// decoded, its columns read back through the C interface's readers and written again.
// Built with the tests (chbridge_block_fuzz, the replay main of replay_main.cc), whose test
// chbridge_fuzz_block replays the seeds of seeds/block/ under the sanitizers. For a libFuzzer
// run, from the repository's root, with clang (the clang++ lines one command):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. -o /tmp/block_fuzz
//     chbridge/fuzz/block_fuzz.cc chbridge/{block,buffers,cityhash,client,column_utils}.cpp
//     chbridge/{columns,compression,errors,socket,types}.cpp -llz4 -lssl -lcrypto
//   /tmp/block_fuzz -max_total_time=60 /tmp/block_corpus chbridge/fuzz/seeds/block
#include <cstddef>
#include <cstdint>

#include "chbridge/block.h"
#include "chbridge/chbridge.h"
#include "chbridge/client.h"
#include "chbridge/compression.h"

using namespace qz::chbridge;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool compressed = data[0] & 1;
  TMemoryInput raw(data + 1, size - 1);
  TCompressedInput chunks(raw);
  try {
    TBlock block = ReadBlock(compressed ? static_cast<TInput&>(chunks) : raw, ClientRevision);
    for (size_t i = 0; i < block.ColumnCount(); ++i) {
      auto handle = reinterpret_cast<ClickHouseColumn>(
          static_cast<TBridgeObject*>(block.Column(i).Column.get()));
      ClickHouseColumnStringReader text = nullptr;
      ClickHouseColumnDoubleReader real = nullptr;
      ClickHouseColumnReaderContext context = nullptr;
      for (uint64_t row = 0; row < block.RowCount() && row < 64; ++row) {
        uint8_t isNull = 0;
        if (ClickHouseColumnStringReaderCreate(&text, &context, handle) == 0) {
          const char* p = nullptr;
          uint64_t n = 0;
          text(context, row, &p, &n, &isNull);
        } else if (ClickHouseColumnDoubleReaderCreate(&real, &context, handle) == 0) {
          double v = 0;
          real(context, row, &v, &isNull);
        }
        ClickHouseColumnReaderContextFree(&context);
      }
    }
    TOutput out;
    WriteBlock(out, block, ClientRevision);
  } catch (const std::exception&) {
  }
  return 0;
}
