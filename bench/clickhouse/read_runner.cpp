// Reads `SELECT number FROM system.numbers LIMIT <rows>` cell by cell through the bridge's
// UInt reader and prints the seconds it took, the rows and their sum.
//   chbridge_read_runner <port> <rows> <compression: -1 none, 1 LZ4> [user] [password]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "chbridge/chbridge.h"

namespace {
// The totals over all blocks, handed to OnData as its user pointer; it has to live until the query
// has finished executing.
struct TSum {
  uint64_t Rows = 0;
  uint64_t Sum = 0;
};

// Adds one block of the result to the TSum behind user. Returns 1 when the block was added or
// empty, and 0 when no reader could be made for its column.
uint8_t OnData(ClickHouseBlock block, void* user) {
  auto* s = static_cast<TSum*>(user);
  uint64_t rows = 0;
  ClickHouseBlockGetRowCount(block, &rows);
  // Leaves before a reader context exists, so there is nothing to free on this path.
  if (rows == 0) return 1;
  ClickHouseColumn column = nullptr;
  ClickHouseBlockGetColumn(block, 0, &column);
  ClickHouseColumnUIntReader read = nullptr;
  ClickHouseColumnReaderContext context = nullptr;
  if (ClickHouseColumnUIntReaderCreate(&read, &context, column) != 0) return 0;
  // Kept in registers across the calls (the handler's variables have their address taken).
  const ClickHouseColumnUIntReader reader = read;
  const ClickHouseColumnReaderContext cells = context;
  // Summed locally and added to the TSum once a block, so the loop does not write through the
  // pointer for each row.
  uint64_t sum = 0;
  for (uint64_t row = 0; row < rows; ++row) {
    uint64_t v = 0;
    uint8_t isNull = 0;
    // isNull is required by the call but not looked at: number in system.numbers is not nullable.
    reader(cells, row, &v, &isNull);
    sum += v;
  }
  // For n rows the sum is n(n - 1) / 2, so 10 rows give 45; being unsigned, it wraps modulo 2^64.
  s->Sum += sum;
  s->Rows += rows;
  // The context was made for this block's column, so it is freed with every block.
  ClickHouseColumnReaderContextFree(&context);
  return 1;
}

// For use right after a bridge call has failed; the text is copied into a string of its own.
std::string LastError() {
  const char* text = nullptr;
  ClickHouseGetLastError(&text);
  return text;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <port> <rows> <compression> [user] [password]\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string rows = argv[2];
  const int compression = std::atoi(argv[3]);
  const char* user = argc > 4 ? argv[4] : "default";
  const char* password = argc > 5 ? argv[5] : "";
  // Started before the connection is opened, so connecting counts in the seconds; freeing the
  // query and closing do not.
  const auto start = std::chrono::steady_clock::now();
  ClickHouseClient client = nullptr;
  if (ClickHouseOpen(&client, "127.0.0.1", port, nullptr, "default", user, password, nullptr,
                     compression) != 0) {
    std::fprintf(stderr, "open: %s\n", LastError().c_str());
    return 1;
  }
  const std::string sql = "SELECT number FROM system.numbers LIMIT " + rows;
  ClickHouseQuery query = nullptr;
  ClickHouseQueryCreate(&query, sql.c_str());
  TSum sum;
  ClickHouseQuerySetOnDataHandler(query, OnData, &sum);
  if (ClickHouseQueryExecute(client, query) != 0) {
    std::fprintf(stderr, "query: %s\n", LastError().c_str());
    return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ClickHouseQueryFree(&query);
  ClickHouseClose(&client);
  std::printf("%.3f s\t%llu rows\tsum %llu\n", seconds, static_cast<unsigned long long>(sum.Rows),
              static_cast<unsigned long long>(sum.Sum));
  return 0;
}
