// The Firebird connector's benchmark against a running server: takes --address
// host/port:file --user U --password P --rows N --reps R and prints one TSV line per
// measurement (tool, question, rows, seconds, rows per second):
//   read   every cell of the table FB_BENCH_READ (BIGINT, DOUBLE PRECISION, VARCHAR(16),
//          TIMESTAMP, NUMERIC(12,2); made by fb_run.sh) read through a select command's typed
//          getters;
//   write  N rows of the same columns through a prepared modify command with batch size 1,000
//          into a new table, in one transaction;
//   sessions-pooled, sessions-unpooled  --sessions N (0: not asked) times a session taken,
//          connected, asked "SELECT 1 FROM RDB$DATABASE" and given back, with the connection
//          pool (its defaults: the attachment kept and reset when given back) and with none
//          kept (MaxPoolSize 0); the rows column counts the sessions.
// --charset NAME connects in that character set (UTF8 by default); the questions of another
// set are named "read NAME" and "write NAME" (its texts cross in the set's code page).
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "bench/db/server_bench.h"
#include "nodes/io/db/db_module.h"
#include "nodes/io/db/interbase/ib_database.h"

using namespace qz;

namespace {

double Write(TQZDatabaseSession& s, int64_t rows, int32_t batch) {
  s.ExecSQL("DELETE FROM FB_BENCH_WRITE");
  return bench::WriteFiveColumns(s, "INSERT INTO FB_BENCH_WRITE VALUES (:i, :f, :t, :ts, :n)", rows,
                                 batch);
}

}  // namespace

int main(int argc, char** argv) {
  std::string address, user, password, charset = "UTF8";
  int64_t rows = 1000000;
  int reps = 3;
  int32_t batch = 1000;
  int32_t sessions = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--address") address = v;
    if (k == "--user") user = v;
    if (k == "--password") password = v;
    if (k == "--rows") rows = std::stoll(v);
    if (k == "--reps") reps = std::stoi(v);
    if (k == "--batch") batch = std::stoi(v);
    if (k == "--charset") charset = v;
    if (k == "--sessions") sessions = std::stoi(v);
  }
  const std::string suffix = charset == "UTF8" ? "" : " " + charset;
  RegisterDatabaseModule();
  int rc = 0;
  try {
    TQZFBDatabase db;
    db.SetDatabasePath(address);
    db.SetUserName(user);
    db.SetPassword(password);
    db.SetCharacterSet(charset);
    TQZDatabaseSession* s = db.GetSession();
    double best = 1e30;
    int64_t read = 0;
    double check = 0;
    for (int r = 0; r < reps; ++r)
      best = std::min(best, bench::ReadFiveColumns(*s, "SELECT I, F, T, TS, N FROM FB_BENCH_READ",
                                                   read, check));
    bench::Line("read" + suffix, read, best);
    std::cerr << "read check " << check << '\n';
    best = 1e30;
    for (int r = 0; r < reps; ++r) best = std::min(best, Write(*s, rows, batch));
    bench::Line("write" + suffix, rows, best);
    // The main session stays taken while the others come and go.
    if (sessions > 0)
      bench::PooledAndUnpooledSessions(db, sessions, reps, "SELECT 1 FROM RDB$DATABASE");
    db.ReleaseSession(s);
  } catch (const std::exception& e) {
    std::cerr << "fb_runner: " << e.what() << '\n';
    rc = 1;
  }
  FinalizeDatabaseModule();
  return rc;
}
