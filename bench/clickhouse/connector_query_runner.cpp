// Runs one query through the ClickHouse connector's select command and reads every cell of its
// result (GetValueAsVariant), as a node that reads a pushed-down group-by back does; prints the
// rows and a checksum of the integer and real cells (their sum).
//   connector_query_runner <port> <compression: 0 none, 1 LZ4> <query> [user] [password]
//   CHBRIDGE_LIBRARY   the bridge library (default: beside the runner)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/values/value_convert.h"
#include "nodes/io/db/clickhouse/clickhouse_database.h"
#include "nodes/io/db/db_module.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <port> <compression> <query> [user] [password]\n", argv[0]);
    return 2;
  }
  qz::RegisterDatabaseModule();
  if (const char* library = std::getenv("CHBRIDGE_LIBRARY")) qz::SetClickHouseLibraryPath(library);
  try {
    qz::TQZClickHouseDatabase db;
    db.SetDatabasePath(std::string("127.0.0.1:") + argv[1]);
    db.SetUserName(argc > 4 ? argv[4] : "default");
    db.SetPassword(argc > 5 ? argv[5] : "");
    db.SetCompressionMethod(std::atoi(argv[2]) == 1 ? qz::ccmLZ4 : qz::ccmNone);
    qz::TQZDatabaseSession* session = db.GetSession();
    auto command = session->CreateCommand(qz::sctSelect);
    command->SetParamCheck(false);
    command->PrepareSQL(argv[3]);
    command->Execute();
    const int32_t columns = static_cast<int32_t>(command->FieldDefs().size());
    unsigned long long rows = 0;
    double sum = 0;
    while (!command->Eof()) {
      for (int32_t c = 0; c < columns; ++c) {
        qz::Variant v;
        command->GetValueAsVariant(c, v);
        double d = 0;
        if (!v.IsString() && qz::TryVarToFloat(v, d)) sum += d;
      }
      ++rows;
      command->Next();
    }
    command.reset();
    db.ReleaseSession(session);
    std::printf("%llu\t%.6g\n", rows, sum);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
