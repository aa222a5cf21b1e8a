// Reads `SELECT number FROM system.numbers LIMIT <rows>` through the ClickHouse connector's
// select command (the result streamed block by block, each cell read with GetValueAsInteger)
// and prints the seconds it took, the rows and their sum. The kind reads the numbers as
// another column type through its getter instead: "float" toFloat64 by GetValueAsFloat,
// "datetime" toDateTime by GetValueAsDateTime (in the machine's time zone; the sum of the
// values' seconds since 1899-12-30), "string" toString by GetValueAsString (the sum of the
// lengths). "blocks" reads the result a block at a time instead, the column of each block in
// one call (GetIntegers, GetFloats, GetDateTimes, GetStrings).
//   connector_read_runner <port> <rows> <compression: 0 none, 1 LZ4> [user] [password] [kind]
//                         [cells|blocks]
//   CHBRIDGE_LIBRARY   the bridge library (default: beside the runner)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "nodes/io/db/clickhouse/clickhouse_database.h"
#include "nodes/io/db/db_module.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <port> <rows> <compression> [user] [password]\n", argv[0]);
    return 2;
  }
  qz::RegisterDatabaseModule();
  if (const char* library = std::getenv("CHBRIDGE_LIBRARY")) qz::SetClickHouseLibraryPath(library);
  try {
    qz::TQZClickHouseDatabase db;
    db.SetDatabasePath(std::string("127.0.0.1:") + argv[1]);
    db.SetUserName(argc > 4 ? argv[4] : "default");
    db.SetPassword(argc > 5 ? argv[5] : "");
    db.SetCompressionMethod(std::atoi(argv[3]) == 1 ? qz::ccmLZ4 : qz::ccmNone);
    qz::TQZDatabaseSession* session = db.GetSession();
    auto command = session->CreateCommand(qz::sctSelect);
    command->SetParamCheck(false);
    const std::string_view name = argc > 6 ? argv[6] : "integer";
    enum { kInteger, kFloat, kDateTime, kString } kind = kInteger;
    std::string column = "number";
    if (name == "float") {
      kind = kFloat;
      column = "toFloat64(number)";
    } else if (name == "datetime") {
      kind = kDateTime;
      column = "toDateTime(number)";
    } else if (name == "string") {
      kind = kString;
      column = "toString(number)";
    }
    command->PrepareSQL("SELECT " + column + " FROM system.numbers LIMIT " + argv[2]);
    const auto start = std::chrono::steady_clock::now();
    command->Execute();
    uint64_t rows = 0, sum = 0;
    double total = 0;
    std::string text;
    if (argc > 7 && std::string_view(argv[7]) == "blocks") {
      auto& reader = static_cast<qz::TQZClickHouseCommand&>(*command);
      std::vector<int64_t> integers;
      std::vector<double> reals;
      std::vector<std::string> texts;
      std::vector<uint8_t> nulls;
      for (bool more = reader.BlockRows() > 0; more; more = reader.NextBlock()) {
        const uint64_t n = reader.BlockRows();
        nulls.resize(n);
        switch (kind) {
          case kFloat:
            reals.resize(n);
            reader.GetFloats(0, reals.data(), nulls.data());
            for (const double v : reals) sum += static_cast<uint64_t>(v);
            break;
          case kDateTime:
            reals.resize(n);
            reader.GetDateTimes(0, reals.data(), nulls.data());
            for (const double v : reals) total += v * 86400;
            break;
          case kString:
            texts.resize(n);
            reader.GetStrings(0, texts.data(), nulls.data());
            for (const std::string& v : texts) sum += v.size();
            break;
          case kInteger:
            integers.resize(n);
            reader.GetIntegers(0, integers.data(), nulls.data());
            for (const int64_t v : integers) sum += static_cast<uint64_t>(v);
            break;
        }
        rows += n;
      }
    }
    while (!command->Eof()) {
      switch (kind) {
        case kFloat: {
          double v = 0;
          command->GetValueAsFloat(0, v);
          sum += static_cast<uint64_t>(v);
          break;
        }
        case kDateTime: {
          double v = 0;
          command->GetValueAsDateTime(0, v);
          total += v * 86400;
          break;
        }
        case kString:
          command->GetValueAsString(0, text);
          sum += text.size();
          break;
        case kInteger: {
          int64_t v = 0;
          command->GetValueAsInteger(0, v);
          sum += static_cast<uint64_t>(v);
          break;
        }
      }
      ++rows;
      command->Next();
    }
    if (kind == kDateTime) sum = static_cast<uint64_t>(total);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    command.reset();
    db.ReleaseSession(session);
    std::printf("%.3f\t%llu\t%llu\n", seconds, static_cast<unsigned long long>(rows),
                static_cast<unsigned long long>(sum));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
