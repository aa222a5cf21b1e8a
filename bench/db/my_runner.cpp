// The MariaDB connector's benchmark against a running server: takes --address
// host:port:database --user U --password P --rows N --reps R and prints one TSV line per
// measurement (tool, question, rows, seconds, rows per second):
//   read         every cell of the table my_bench_read (BIGINT, DOUBLE, VARCHAR(16),
//                DATETIME, DECIMAL(12,2); made by my_run.sh) read through a select command's
//                typed getters;
//   write        N rows of the same columns through a prepared modify command with batch size
//                1,000 (each batch one execution of arrays) into a new table, in one
//                transaction;
//   write-rows   the same with batch size 1: one execution per row.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "nodes/io/db/db_module.h"
#include "nodes/io/db/mysql/my_database.h"

using namespace qz;

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Line(const std::string& question, int64_t rows, double sec) {
  char secText[32], rate[32];
  std::snprintf(secText, sizeof secText, "%.4f", sec);
  std::snprintf(rate, sizeof rate, "%.0f", sec > 0 ? rows / sec : 0.0);
  std::cout << "tavrelo\t" << question << '\t' << rows << '\t' << secText << '\t' << rate << '\n';
  std::cout.flush();
}

double Read(TQZDatabaseSession& s, int64_t& rows, double& check) {
  const double t0 = Now();
  auto c = s.CreateCommand(sctSelect);
  c->SetParamCheck(false);
  c->PrepareSQL("SELECT i, f, t, ts, n FROM my_bench_read");
  c->Execute();
  rows = 0;
  check = 0;
  int64_t i = 0;
  double f = 0, ts = 0, n = 0;
  std::string t;
  while (!c->Eof()) {
    c->GetValueAsInteger(0, i);
    c->GetValueAsFloat(1, f);
    c->GetValueAsString(2, t);
    c->GetValueAsDateTime(3, ts);
    c->GetValueAsFloat(4, n);
    check += static_cast<double>(i) + f + static_cast<double>(t.size()) + ts + n;
    ++rows;
    c->Next();
  }
  c->Close();
  return Now() - t0;
}

double Write(TQZDatabaseSession& s, int64_t rows, int32_t batch) {
  s.ExecSQL("DROP TABLE IF EXISTS my_bench_write");
  s.ExecSQL(
      "CREATE TABLE my_bench_write (i BIGINT, f DOUBLE, t VARCHAR(16), ts DATETIME, n "
      "DECIMAL(12,2))");
  const double t0 = Now();
  s.StartTransaction();
  auto m = s.CreateCommand(sctModify);
  m->PrepareSQL("INSERT INTO my_bench_write VALUES (:i, :f, :t, :ts, :n)");
  m->Params().ItemByName("i").DataType = dtInteger;
  m->Params().ItemByName("f").DataType = dtFloat;
  m->Params().ItemByName("t").DataType = dtString;
  m->Params().ItemByName("ts").DataType = dtDateTime;
  m->Params().ItemByName("n").DataType = dtFloat;
  m->Unprepare();
  m->SetBatchSize(batch);
  for (int64_t r = 0; r < rows; ++r) {
    m->Params()[0].Value = Variant(r);
    m->Params()[1].Value = Variant(static_cast<double>(r) * 0.5);
    m->Params()[2].Value = Variant("row-" + std::to_string(r % 100000000));
    m->Params()[3].Value = Variant(45000.0 + static_cast<double>(r % 86400) / 86400.0);
    m->Params()[4].Value = Variant(static_cast<double>(r % 100000) / 100.0);
    m->Execute();
  }
  m->Flush();
  s.Commit();
  return Now() - t0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string address, user, password;
  int64_t rows = 1000000;
  int64_t singleRows = 100000;
  int reps = 3;
  int32_t batch = 1000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--address") address = v;
    if (k == "--user") user = v;
    if (k == "--password") password = v;
    if (k == "--rows") rows = std::stoll(v);
    if (k == "--single-rows") singleRows = std::stoll(v);
    if (k == "--reps") reps = std::stoi(v);
    if (k == "--batch") batch = std::stoi(v);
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
    for (int r = 0; r < reps; ++r) best = std::min(best, Read(*s, read, check));
    Line("read", read, best);
    std::cerr << "read check " << check << '\n';
    best = 1e30;
    for (int r = 0; r < reps; ++r) best = std::min(best, Write(*s, rows, batch));
    Line("write", rows, best);
    best = 1e30;
    for (int r = 0; r < reps; ++r) best = std::min(best, Write(*s, singleRows, 1));
    Line("write-rows", singleRows, best);
    s->ExecSQL("DROP TABLE IF EXISTS my_bench_write");
    db.ReleaseSession(s);
  } catch (const std::exception& e) {
    std::cerr << "my_runner: " << e.what() << '\n';
    rc = 1;
  }
  FinalizeDatabaseModule();
  return rc;
}
