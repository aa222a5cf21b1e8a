// Inserts the rows of a G1 file (id1,id2,id3,id4,id5,id6,v1,v2,v3 with a header) into a table
// through the bridge's append API, 65,536 rows a block: the file is read into memory first,
// untimed; then the columns of each block are filled value by value and inserted. As the
// connector's asynchronous INSERT does, there are two blocks whose columns are made once and
// cleared after each insert, and a block is sent from a thread of its own while the other one
// is filled (one insert at a time on the connection; "sync" as the fifth argument sends each
// block before the next is filled). Prints the seconds of the inserts (connecting
// included), the rows, the sum of v1, and the seconds the filling thread spent filling the
// blocks and waiting for the inserts.
//   chbridge_insert_runner <port> <file> <table> <compression: -1 none, 1 LZ4> [sync|async]
//                          [user] [password]
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "chbridge/chbridge.h"

namespace {
constexpr size_t BlockRows = 65536;

struct TRows {
  std::string Text;                      // the file; the ids point into it
  std::vector<std::string_view> Ids[3];  // id1, id2, id3
  std::vector<int32_t> Ints[5];          // id4, id5, id6, v1, v2
  std::vector<double> V3;
};

bool Load(const char* path, TRows& rows) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  rows.Text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  const char* p = rows.Text.data();
  const char* end = p + rows.Text.size();
  p = static_cast<const char*>(std::memchr(p, '\n', end - p));  // the header
  if (!p) return false;
  ++p;
  while (p < end) {
    const char* fields[9];
    size_t lengths[9];
    for (int f = 0; f < 9; ++f) {
      const char stop = f == 8 ? '\n' : ',';
      const char* q = static_cast<const char*>(std::memchr(p, stop, end - p));
      if (!q) q = end;
      fields[f] = p;
      lengths[f] = static_cast<size_t>(q - p);
      p = q + 1;
    }
    for (int f = 0; f < 3; ++f) rows.Ids[f].emplace_back(fields[f], lengths[f]);
    for (int f = 0; f < 5; ++f) {
      int32_t v = 0;
      std::from_chars(fields[3 + f], fields[3 + f] + lengths[3 + f], v);
      rows.Ints[f].push_back(v);
    }
    double v = 0;
    std::from_chars(fields[8], fields[8] + lengths[8], v);
    rows.V3.push_back(v);
  }
  return true;
}

std::string LastError() {
  const char* text = nullptr;
  ClickHouseGetLastError(&text);
  return text;
}

ClickHouseColumn NewColumn(EnumClickHouseTypeCode code) {
  StructClickHouseTypeInfo type{};
  type.Code = code;
  ClickHouseColumn column = nullptr;
  ClickHouseColumnCreate(&column, &type);
  return column;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <port> <file> <table> <compression> [user] [password]\n",
                 argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const char* table = argv[3];
  const int compression = std::atoi(argv[4]);
  const bool async = !(argc > 5 && std::strcmp(argv[5], "sync") == 0);
  const char* user = argc > 6 ? argv[6] : "default";
  const char* password = argc > 7 ? argv[7] : "";
  TRows rows;
  if (!Load(argv[2], rows)) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }
  static const char* const names[9] = {"id1", "id2", "id3", "id4", "id5", "id6", "v1", "v2", "v3"};
  const size_t total = rows.V3.size();
  const auto start = std::chrono::steady_clock::now();
  ClickHouseClient client = nullptr;
  if (ClickHouseOpen(&client, "127.0.0.1", port, nullptr, "default", user, password, nullptr,
                     compression) != 0) {
    std::fprintf(stderr, "open: %s\n", LastError().c_str());
    return 1;
  }
  int64_t sum = 0;
  // Two blocks of nine columns each, made once.
  ClickHouseBlock blocks[2] = {nullptr, nullptr};
  ClickHouseColumn columns[2][9] = {};
  for (int b = 0; b < 2; ++b) {
    ClickHouseBlockCreate(&blocks[b]);
    for (int c = 0; c < 9; ++c) {
      const EnumClickHouseTypeCode code = c < 3   ? ClickHouseTypeString
                                          : c < 8 ? ClickHouseTypeInt32
                                                  : ClickHouseTypeFloat64;
      columns[b][c] = NewColumn(code);
      if (ClickHouseBlockAppendColumn(blocks[b], names[c], columns[b][c]) != 0) {
        std::fprintf(stderr, "column: %s\n", LastError().c_str());
        return 1;
      }
    }
  }
  // The insert of the other block, still running while this one is filled.
  std::future<bool> sending;
  auto send = [&](ClickHouseBlock block) {
    const bool ok = ClickHouseInsert(client, table, block) == 0;
    if (!ok) std::fprintf(stderr, "insert: %s\n", LastError().c_str());
    return ok;
  };
  auto sent = [&] { return !sending.valid() || sending.get(); };
  using TClock = std::chrono::steady_clock;
  TClock::duration filling{}, waiting{};
  int b = 0;
  for (size_t from = 0; from < total; from += BlockRows, b = 1 - b) {
    const size_t to = std::min(total, from + BlockRows);
    const auto filled = TClock::now();
    for (int c = 0; c < 9; ++c) {
      ClickHouseColumn column = columns[b][c];
      ClickHouseColumnClear(column);
      for (size_t r = from; r < to; ++r) {
        if (c < 3) {
          const std::string_view id = rows.Ids[c][r];
          ClickHouseColumnStringAppendValue(column, id.data(), id.size());
        } else if (c < 8) {
          ClickHouseColumnIntAppendValue(column, rows.Ints[c - 3][r]);
        } else {
          ClickHouseColumnFloatAppendValue(column, rows.V3[r]);
        }
      }
    }
    uint64_t count = 0;
    if (ClickHouseBlockRefreshRowCount(blocks[b], &count) != 0) {
      std::fprintf(stderr, "block: %s\n", LastError().c_str());
      return 1;
    }
    const auto waited = TClock::now();
    filling += waited - filled;
    if (!sent()) return 1;
    waiting += TClock::now() - waited;
    if (async) {
      sending = std::async(std::launch::async, send, blocks[b]);
    } else if (!send(blocks[b])) {
      return 1;
    }
    for (size_t r = from; r < to; ++r) sum += rows.Ints[3][r];
  }
  const auto waited = TClock::now();
  if (!sent()) return 1;
  waiting += TClock::now() - waited;
  ClickHouseClose(&client);
  for (ClickHouseBlock& block : blocks) ClickHouseBlockFree(&block);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f s\t%zu rows\tsum(v1) %lld\tfilling %.3f s\twaiting %.3f s\n", seconds, total,
              static_cast<long long>(sum), std::chrono::duration<double>(filling).count(),
              std::chrono::duration<double>(waiting).count());
  return 0;
}
