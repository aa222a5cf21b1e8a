// The steps the server connectors' benchmark runners share: the clock, the TSV line of a
// measurement, the read and the write of the five-column bench table (BIGINT, DOUBLE,
// VARCHAR(16), a date-time, DECIMAL(12,2)) that each connector's *_run.sh makes, and the
// sessions taken with the connection pool and without.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "nodes/io/db/dataaccess/driver.h"
#include "nodes/io/db/database.h"
#include "nodes/io/db/sql_command.h"

namespace qz::bench {

inline double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One measurement: tool, question, rows, seconds, rows per second.
inline void Line(const std::string& tool, const std::string& question, int64_t rows, double sec) {
  char secText[32], rate[32];
  std::snprintf(secText, sizeof secText, "%.4f", sec);
  std::snprintf(rate, sizeof rate, "%.0f", sec > 0 ? rows / sec : 0.0);
  std::cout << tool << '\t' << question << '\t' << rows << '\t' << secText << '\t' << rate << '\n';
  std::cout.flush();
}

inline void Line(const std::string& question, int64_t rows, double sec) {
  Line("tavrelo", question, rows, sec);
}

// Every cell of the table the select reads (its five columns in the order above) through the
// command's typed getters; the rows read and a checksum of the values come back. fetchRows 0
// keeps the command's own.
inline double ReadFiveColumns(TQZDatabaseSession& s, const std::string& select, int64_t& rows,
                              double& check, int32_t fetchRows = 0) {
  const double t0 = Now();
  auto c = s.CreateCommand(sctSelect);
  c->SetParamCheck(false);
  if (fetchRows > 0) c->SetFetchRows(fetchRows);
  c->PrepareSQL(select);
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

// rows rows through the insert (marks :i, :f, :t, :ts, :n) in batches of batch, in one
// transaction; async sends each full batch in the background.
inline double WriteFiveColumns(TQZDatabaseSession& s, const std::string& insert, int64_t rows,
                               int32_t batch, bool async = false) {
  const double t0 = Now();
  s.StartTransaction();
  auto m = s.CreateCommand(sctModify);
  m->PrepareSQL(insert);
  m->Params().ItemByName("i").DataType = dtInteger;
  m->Params().ItemByName("f").DataType = dtFloat;
  m->Params().ItemByName("t").DataType = dtString;
  m->Params().ItemByName("ts").DataType = dtDateTime;
  m->Params().ItemByName("n").DataType = dtFloat;
  m->Unprepare();
  m->SetBatchSize(batch);
  if (async) m->SetAsyncSend(true);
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

// count sessions taken from the database, asked probe and given back: the seconds of them.
template <class Database>
double Sessions(Database& db, int32_t count, const std::string& probe) {
  const double start = Now();
  for (int32_t i = 0; i < count; ++i) {
    TQZDatabaseSession* s = db.GetSession();
    s->ExecSQL(probe);
    db.ReleaseSession(s);
  }
  return Now() - start;
}

// The lines sessions-pooled (the pool's defaults) and sessions-unpooled (none kept:
// MaxPoolSize 0, a connection opened and closed each time), best of reps; the rows column
// counts the sessions.
template <class Database>
void PooledAndUnpooledSessions(Database& db, int32_t count, int reps, const std::string& probe) {
  for (const bool pooled : {true, false}) {
    dataaccess::TPoolOptions options = db.PoolOptions();
    options.MaxPoolSize = pooled ? dataaccess::TPoolOptions{}.MaxPoolSize : 0;
    db.SetPoolOptions(options);
    double best = 1e30;
    for (int r = 0; r < reps; ++r) best = std::min(best, Sessions(db, count, probe));
    Line(pooled ? "sessions-pooled" : "sessions-unpooled", count, best);
  }
}

}  // namespace qz::bench
