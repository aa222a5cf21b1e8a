// The PostgreSQL connector's benchmark against a running server: takes --address
// host:port:database --user U --password P --rows N --reps R and prints one TSV line per
// measurement (tool, question, rows, seconds, rows per second); --async 1 measures the write
// again with the command's background send (write-async):
//   read   every cell of the table pg_bench_read (int8, float8, text(16), timestamp,
//          numeric(12,2); made by pg_run.sh) read through a select command's typed getters;
//   write  N rows of the same columns through a prepared modify command with batch size 1,000
//          into a new table, in one transaction;
//   sessions-pooled, sessions-unpooled  --sessions N times a session taken, connected, asked
//          "SELECT 1" and given back, with the connection pool (its defaults) and with none
//          kept (MaxPoolSize 0); the rows column counts the sessions.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "bench/db/server_bench.h"
#include "nodes/io/db/db_module.h"
#include "nodes/io/db/postgresql/pg_database.h"

using namespace qz;

namespace {

double Write(TQZDatabaseSession& s, int64_t rows, int32_t batch, bool async) {
  s.ExecSQL("DROP TABLE IF EXISTS pg_bench_write");
  s.ExecSQL(
      "CREATE TABLE pg_bench_write (i int8, f float8, t varchar(16), ts timestamp, n "
      "numeric(12,2))");
  return bench::WriteFiveColumns(s, "INSERT INTO pg_bench_write VALUES (:i, :f, :t, :ts, :n)", rows,
                                 batch, async);
}

}  // namespace

int main(int argc, char** argv) {
  std::string address, user, password;
  int64_t rows = 1000000;
  int reps = 3;
  int32_t batch = 1000;
  bool async = false;
  int32_t sessions = 200;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--address") address = v;
    if (k == "--user") user = v;
    if (k == "--password") password = v;
    if (k == "--rows") rows = std::stoll(v);
    if (k == "--reps") reps = std::stoi(v);
    if (k == "--batch") batch = std::stoi(v);
    if (k == "--async") async = v == "1";
    if (k == "--sessions") sessions = std::stoi(v);
  }
  RegisterDatabaseModule();
  int rc = 0;
  try {
    TQZPostgreSQLDatabase db;
    db.SetDatabasePath(address);
    db.SetUserName(user);
    db.SetPassword(password);
    TQZDatabaseSession* s = db.GetSession();
    double best = 1e30;
    int64_t read = 0;
    double check = 0;
    for (int r = 0; r < reps; ++r)
      best = std::min(best, bench::ReadFiveColumns(*s, "SELECT i, f, t, ts, n FROM pg_bench_read",
                                                   read, check));
    bench::Line("read", read, best);
    std::cerr << "read check " << check << '\n';
    best = 1e30;
    for (int r = 0; r < reps; ++r) best = std::min(best, Write(*s, rows, batch, false));
    bench::Line("write", rows, best);
    if (async) {
      best = 1e30;
      for (int r = 0; r < reps; ++r) best = std::min(best, Write(*s, rows, batch, true));
      bench::Line("write-async", rows, best);
    }
    s->ExecSQL("DROP TABLE IF EXISTS pg_bench_write");
    // The main session stays taken while the others come and go.
    bench::PooledAndUnpooledSessions(db, sessions, reps, "SELECT 1");
    db.ReleaseSession(s);
  } catch (const std::exception& e) {
    std::cerr << "pg_runner: " << e.what() << '\n';
    rc = 1;
  }
  FinalizeDatabaseModule();
  return rc;
}
