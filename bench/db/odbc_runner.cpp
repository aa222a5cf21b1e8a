// The ODBC connector's benchmark: takes --odbc TARGET (a DSN or a connection string) [--user U
// --password P] --native KIND:PATH (sqlite:<file> or postgresql:<host:port:db>) --rows N --reps R
// and prints one TSV line per measurement (tool, question, rows, seconds, rows per second):
//   read         every cell of odbc_bench_read (int8, float8, text of 16, timestamp,
//                numeric(12,2); made by odbc_run.sh) through the ODBC connector's select
//                command and its typed getters (blocks of 1,000 rows);
//   read-native  the same through the native connector of the same database;
//   write        N rows of the same columns through the ODBC connector's prepared modify
//                command (batch 1,000, one transaction) into a new table;
//   write-native the same through the native connector.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "bench/db/server_bench.h"
#include "nodes/io/db/db_module.h"
#include "nodes/io/db/odbc/odbc_database.h"
#include "nodes/io/db/postgresql/pg_database.h"
#include "nodes/io/db/sqlite/sqlite_database.h"

using namespace qz;

namespace {

double Write(TQZDatabaseSession& s, int64_t rows) {
  s.ExecSQL("DROP TABLE IF EXISTS odbc_bench_write");
  s.ExecSQL(
      "CREATE TABLE odbc_bench_write (i bigint, f double precision, t varchar(16), ts timestamp, "
      "n numeric(12,2))");
  const double t0 = bench::Now();
  s.StartTransaction();
  auto m = s.CreateCommand(sctModify);
  m->PrepareSQL("INSERT INTO odbc_bench_write VALUES (:i, :f, :t, :ts, :n)");
  m->Params().ItemByName("i").DataType = dtInteger;
  m->Params().ItemByName("f").DataType = dtFloat;
  m->Params().ItemByName("t").DataType = dtString;
  m->Params().ItemByName("ts").DataType = dtDateTime;
  m->Params().ItemByName("n").DataType = dtFloat;
  m->SetBatchSize(1000);
  for (int64_t r = 0; r < rows; ++r) {
    m->Params()[0].Value = Variant(r);
    m->Params()[1].Value = Variant(static_cast<double>(r) * 0.5);
    m->Params()[2].Value = Variant("row-" + std::to_string(r % 100000000));
    m->Params()[3].Value = Variant::Date(45000.0 + static_cast<double>(r % 86400) / 86400.0);
    m->Params()[4].Value = Variant(static_cast<double>(r % 100000) / 100.0);
    m->Execute();
  }
  m->Flush();
  s.Commit();
  return bench::Now() - t0;
}

std::unique_ptr<TQZDatabase> Native(const std::string& spec, const std::string& user,
                                    const std::string& password) {
  const size_t colon = spec.find(':');
  const std::string kind = spec.substr(0, colon), path = spec.substr(colon + 1);
  if (kind == "sqlite") {
    auto db = std::make_unique<TQZSQLiteDatabase>();
    db->Context().AbsolutePath = [](std::string_view p, std::string& absolute) {
      absolute = std::string(p);
      return true;
    };
    db->SetDatabasePath(path);
    return db;
  }
  auto db = std::make_unique<TQZPostgreSQLDatabase>();
  db->SetDatabasePath(path);
  db->SetUserName(user);
  db->SetPassword(password);
  return db;
}

}  // namespace

int main(int argc, char** argv) {
  std::string target, user, password, native;
  int64_t rows = 1000000;
  int reps = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--odbc") target = v;
    if (k == "--user") user = v;
    if (k == "--password") password = v;
    if (k == "--native") native = v;
    if (k == "--rows") rows = std::stoll(v);
    if (k == "--reps") reps = std::stoi(v);
  }
  RegisterDatabaseModule();
  int rc = 0;
  try {
    TQZODBCDatabase db;
    db.Context().AbsolutePath = [](std::string_view p, std::string& absolute) {
      absolute = std::string(p);
      return true;
    };
    db.SetDatabasePath(target);
    db.SetUserName(user);
    db.SetPassword(password);
    TQZDatabaseSession* s = db.GetSession();
    double best = 1e30, check = 0;
    int64_t read = 0;
    for (int r = 0; r < reps; ++r)
      best = std::min(best, bench::ReadFiveColumns(*s, "SELECT i, f, t, ts, n FROM odbc_bench_read",
                                                   read, check, 1000));
    bench::Line("tavrelo-odbc", "read", read, best);
    std::cerr << "odbc read check " << check << '\n';
    if (!native.empty()) {
      std::unique_ptr<TQZDatabase> n = Native(native, user, password);
      TQZDatabaseSession* ns = n->GetSession();
      best = 1e30;
      for (int r = 0; r < reps; ++r)
        best =
            std::min(best, bench::ReadFiveColumns(*ns, "SELECT i, f, t, ts, n FROM odbc_bench_read",
                                                  read, check, 1000));
      bench::Line("tavrelo-native", "read", read, best);
      std::cerr << "native read check " << check << '\n';
      best = 1e30;
      for (int r = 0; r < reps; ++r) best = std::min(best, Write(*ns, rows));
      bench::Line("tavrelo-native", "write", rows, best);
      ns->ExecSQL("DROP TABLE IF EXISTS odbc_bench_write");
      n->ReleaseSession(ns);
    }
    best = 1e30;
    for (int r = 0; r < reps; ++r) best = std::min(best, Write(*s, rows));
    bench::Line("tavrelo-odbc", "write", rows, best);
    s->ExecSQL("DROP TABLE IF EXISTS odbc_bench_write");
    db.ReleaseSession(s);
  } catch (const std::exception& e) {
    std::cerr << "odbc_runner: " << e.what() << '\n';
    rc = 1;
  }
  FinalizeDatabaseModule();
  return rc;
}
