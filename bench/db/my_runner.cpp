// The MariaDB connector's benchmark against a running server: takes --address
// host:port:database --user U --password P --rows N --reps R and prints one TSV line per
// measurement (tool, question, rows, seconds, rows per second):
//   read         every cell of the table my_bench_read (BIGINT, DOUBLE, VARCHAR(16),
//                DATETIME, DECIMAL(12,2); made by my_run.sh) read through a select command's
//                typed getters;
//   write        N rows of the same columns through a prepared modify command with batch size
//                1,000 (each batch one execution of arrays) into a new table, in one
//                transaction;
//   write-rows   the same with batch size 1: one execution per row;
//   sessions-pooled, sessions-unpooled  --sessions N times a session taken, connected, asked
//                "SELECT 1" and given back, with the connection pool (its defaults: the
//                connection kept and reset when given back) and with none kept (MaxPoolSize 0);
//                the rows column counts the sessions.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "bench/db/server_bench.h"
#include "nodes/io/db/db_module.h"
#include "nodes/io/db/mysql/my_database.h"

using namespace qz;

namespace {

double Write(TQZDatabaseSession& s, int64_t rows, int32_t batch) {
  s.ExecSQL("DROP TABLE IF EXISTS my_bench_write");
  s.ExecSQL(
      "CREATE TABLE my_bench_write (i BIGINT, f DOUBLE, t VARCHAR(16), ts DATETIME, n "
      "DECIMAL(12,2))");
  return bench::WriteFiveColumns(s, "INSERT INTO my_bench_write VALUES (:i, :f, :t, :ts, :n)", rows,
                                 batch);
}

}  // namespace

int main(int argc, char** argv) {
  std::string address, user, password;
  int64_t rows = 1000000;
  int64_t singleRows = 100000;
  int reps = 3;
  int32_t batch = 1000;
  int32_t sessions = 200;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--address") address = v;
    if (k == "--user") user = v;
    if (k == "--password") password = v;
    if (k == "--rows") rows = std::stoll(v);
    if (k == "--single-rows") singleRows = std::stoll(v);
    if (k == "--reps") reps = std::stoi(v);
    if (k == "--batch") batch = std::stoi(v);
    if (k == "--sessions") sessions = std::stoi(v);
  }
  RegisterDatabaseModule();
  int rc = 0;
  try {
    TQZMySQLDatabase db;
    db.SetDatabasePath(address);
    db.SetUserName(user);
    db.SetPassword(password);
    TQZDatabaseSession* s = db.GetSession();
    double best = 1e30;
    int64_t read = 0;
    double check = 0;
    for (int r = 0; r < reps; ++r)
      best = std::min(best, bench::ReadFiveColumns(*s, "SELECT i, f, t, ts, n FROM my_bench_read",
                                                   read, check));
    bench::Line("read", read, best);
    std::cerr << "read check " << check << '\n';
    best = 1e30;
    for (int r = 0; r < reps; ++r) best = std::min(best, Write(*s, rows, batch));
    bench::Line("write", rows, best);
    best = 1e30;
    for (int r = 0; r < reps; ++r) best = std::min(best, Write(*s, singleRows, 1));
    bench::Line("write-rows", singleRows, best);
    s->ExecSQL("DROP TABLE IF EXISTS my_bench_write");
    // The main session stays taken while the others come and go.
    bench::PooledAndUnpooledSessions(db, sessions, reps, "SELECT 1");
    db.ReleaseSession(s);
  } catch (const std::exception& e) {
    std::cerr << "my_runner: " << e.what() << '\n';
    rc = 1;
  }
  FinalizeDatabaseModule();
  return rc;
}
