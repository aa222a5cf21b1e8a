// Inserts the rows of a G1 file into a table through the ClickHouse connector's INSERT command,
// as a node that writes rows to the database does: "INSERT INTO <table> VALUES (:id1, …, :v3)"
// prepared once, the nine parameters set and the command executed once a row, 65,536 rows a
// batch, sent asynchronously (the command fills one block while the other is sent), Flush at
// the end. "typed" binds the rows by type instead (ExecuteRows, a batch of 65,536 rows a call:
// the nine columns of the batch as arrays the runner fills from its rows, timed). The file is
// read into memory first, untimed, its texts laid out in row order (as a node reads its input
// column after column, row after row), so that the timed part reads the rows as they come
// rather than looking each text up in its column's dictionary. Prints the seconds of the inserts
// (connecting and the table's description included), the rows, the sum of v1, and the CPU seconds
// of the filling thread (the command's) and of the whole runner in that time.
//   connector_insert_runner <port> <file> <table> <compression: 0 none, 1 LZ4> [sync|async]
//                           [values|typed] [user] [password]
//   CHBRIDGE_LIBRARY   the bridge library (default: beside the runner)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/tables/g1_csv.h"
#include "nodes/io/db/clickhouse/clickhouse_database.h"
#include "nodes/io/db/db_module.h"

namespace {
double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: %s <port> <file> <table> <compression> [sync|async] [values|typed] "
                 "[user] [password]\n",
                 argv[0]);
    return 2;
  }
  qz::RegisterDatabaseModule();
  if (const char* library = std::getenv("CHBRIDGE_LIBRARY")) qz::SetClickHouseLibraryPath(library);
  try {
    const qz::bench::G1Arrays rows = qz::bench::LoadG1(argv[2]);
    // Each id column's texts one after another in row order, and where each one ends.
    struct TTexts {
      std::string Chars;
      std::vector<uint64_t> Ends;  // 64-bit: a column of texts may pass 4 GiB
      std::string_view operator[](int64_t r) const {
        const uint64_t start = r == 0 ? 0 : Ends[static_cast<size_t>(r - 1)];
        return std::string_view(Chars).substr(start, Ends[static_cast<size_t>(r)] - start);
      }
    } texts[3];
    for (int i = 0; i < 3; ++i) {
      const qz::bench::G1Strings& id = rows.Ids[i];
      texts[i].Ends.reserve(static_cast<size_t>(rows.Rows));
      for (int64_t r = 0; r < rows.Rows; ++r) {
        texts[i].Chars += id.Dictionary[static_cast<size_t>(id.Codes[static_cast<size_t>(r)])];
        texts[i].Ends.push_back(texts[i].Chars.size());
      }
    }
    const bool async = !(argc > 5 && std::strcmp(argv[5], "sync") == 0);
    const bool typed = argc > 6 && std::strcmp(argv[6], "typed") == 0;
    const auto start = std::chrono::steady_clock::now();
    const double threadStart = CpuSeconds(RUSAGE_THREAD);
    const double processStart = CpuSeconds(RUSAGE_SELF);
    qz::TQZClickHouseDatabase db;
    db.SetDatabasePath(std::string("127.0.0.1:") + argv[1]);
    db.SetUserName(argc > 7 ? argv[7] : "default");
    db.SetPassword(argc > 8 ? argv[8] : "");
    db.SetCompressionMethod(std::atoi(argv[4]) == 1 ? qz::ccmLZ4 : qz::ccmNone);
    qz::TQZDatabaseSession* session = db.GetSession();
    auto command = session->CreateCommand(qz::sctModify);
    static_cast<qz::TQZClickHouseCommand&>(*command).SetAsync(async);
    command->SetBatchSize(65536);
    command->PrepareSQL(std::string("INSERT INTO ") + argv[3] +
                        " VALUES (:id1, :id2, :id3, :id4, :id5, :id6, :v1, :v2, :v3)");
    auto& params = command->Params();
    for (int i = 0; i < 3; ++i) params[i].DataType = qz::dtString;
    for (int i = 3; i < 8; ++i) params[i].DataType = qz::dtInteger;
    params[8].DataType = qz::dtFloat;
    long long sum = 0;
    if (typed) {
      constexpr int64_t batch = 65536;
      auto& insert = static_cast<qz::TQZClickHouseCommand&>(*command);
      std::vector<std::string_view> ids[3];
      std::vector<int64_t> ints[5];
      qz::TQZClickHouseParamColumn columns[9];
      for (int i = 0; i < 3; ++i) columns[i].DataType = qz::dtString;
      for (int i = 3; i < 8; ++i) columns[i].DataType = qz::dtInteger;
      columns[8].DataType = qz::dtFloat;
      for (int64_t from = 0; from < rows.Rows; from += batch) {
        const int64_t n = std::min(batch, rows.Rows - from);
        for (int i = 0; i < 3; ++i) {
          ids[i].resize(static_cast<size_t>(n));
          for (int64_t r = 0; r < n; ++r) ids[i][static_cast<size_t>(r)] = texts[i][from + r];
          columns[i].Texts = ids[i].data();
        }
        for (int i = 0; i < 5; ++i) {
          ints[i].assign(rows.Ints[i].begin() + from, rows.Ints[i].begin() + from + n);
          columns[3 + i].Integers = ints[i].data();
        }
        columns[8].Reals = rows.V3.data() + from;
        insert.ExecuteRows(columns, static_cast<uint64_t>(n));
        for (int64_t r = from; r < from + n; ++r) sum += rows.Ints[3][r];
      }
    }
    for (int64_t r = 0; !typed && r < rows.Rows; ++r) {
      for (int i = 0; i < 3; ++i) params[i].Value = qz::Variant(texts[i][r]);
      for (int i = 0; i < 5; ++i) params[3 + i].Value = qz::Variant(int64_t{rows.Ints[i][r]});
      params[8].Value = qz::Variant(rows.V3[r]);
      command->Execute();
      sum += rows.Ints[3][r];
    }
    command->Flush();
    command.reset();
    db.ReleaseSession(session);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f s\t%lld rows\tsum(v1) %lld\tfilling thread %.3f s CPU\trunner %.3f s CPU\n",
                seconds, static_cast<long long>(rows.Rows), sum,
                CpuSeconds(RUSAGE_THREAD) - threadStart, CpuSeconds(RUSAGE_SELF) - processStart);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
