// The SQLite connector's benchmark: takes --data DIR --g1 SIZES --reps N --dir FOLDER [--unique]
// and prints one TSV line per measurement (tool, question, rows, seconds, rows per second):
//   write  G1's nine columns (loaded untimed) into a new SQLite file through a prepared modify
//          command with batch size 1,000, in one transaction;
//   read   every cell read back through a select command's typed getters.
// With --unique a tenth column holds a distinct string per row ("u" + the row number). With
// --async the write is measured again with the command's background send (write-async).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "bench/tables/g1_csv.h"
#include "nodes/io/db/db_module.h"
#include "nodes/io/db/sqlite/sqlite_database.h"

using namespace qz;

namespace {

// Writes n as digits and a power of ten by moving trailing zeros into the exponent: 1000000 gives
// "1e6", 1500000 gives "15e5". The n >= 10 test ends the loop for 0, which gives "0e0". The result
// becomes part of the data file's name, so its form must match those names.
std::string Sci(int64_t n) {
  int e = 0;
  while (n >= 10 && n % 10 == 0) n /= 10, ++e;
  return std::to_string(n) + "e" + std::to_string(e);
}

// Seconds on a clock that never goes back; only the difference of two calls means anything.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A time of zero prints a rate of 0 rather than dividing by it. The flush puts each measurement
// out as soon as it is known.
void Line(const std::string& question, int64_t rows, double sec) {
  char secText[32], rate[32];
  std::snprintf(secText, sizeof secText, "%.4f", sec);
  std::snprintf(rate, sizeof rate, "%.0f", sec > 0 ? rows / sec : 0.0);
  std::cout << "tavrelo\t" << question << '\t' << rows << '\t' << secText << '\t' << rate << '\n';
  std::cout.flush();
}

std::unique_ptr<TQZSQLiteDatabase> Open(const std::string& file) {
  auto db = std::make_unique<TQZSQLiteDatabase>();
  // Hands the path back as it was given and reports success, so the path is not changed here.
  db->Context().AbsolutePath = [](std::string_view path, std::string& absolute) {
    absolute = std::string(path);
    return true;
  };
  db->SetDatabasePath(file);
  db->SetCreateDBIfNotExists(true);
  return db;
}

// Builds the file anew and returns the seconds from starting the transaction to the end of the
// commit; opening the database and creating the table are left out. The file stays behind for
// Read.
double Write(const bench::G1Arrays& g, const std::string& file, bool unique, bool async = false) {
  // An older file would already hold table g1, and CREATE TABLE would fail on it.
  std::filesystem::remove(file);
  auto db = Open(file);
  TQZDatabaseSession* s = db->GetSession();
  s->ExecSQL(std::string("CREATE TABLE g1 (id1 TEXT, id2 TEXT, id3 TEXT, id4 INTEGER, id5 INTEGER, "
                         "id6 INTEGER, v1 INTEGER, v2 INTEGER, v3 REAL") +
             (unique ? ", u TEXT)" : ")"));
  const double t0 = Now();
  // Without an explicit transaction SQLite commits every statement by itself, which would dominate
  // the time.
  s->StartTransaction();
  auto m = s->CreateCommand(sctModify);
  m->PrepareSQL(
      std::string("INSERT INTO g1 VALUES (:id1, :id2, :id3, :id4, :id5, :id6, :v1, :v2, :v3") +
      (unique ? ", :u)" : ")"));
  // Indexes follow the order of the names in VALUES: 0 to 2 are the ids, 3 to 7 the integers, 8 is
  // v3 and 9, with unique only, u.
  TQZSQLParams& p = m->Params();
  for (int i = 0; i < 3; ++i) p[i].DataType = dtString;
  for (int i = 3; i < 8; ++i) p[i].DataType = dtInteger;
  p[8].DataType = dtFloat;
  if (unique) p[9].DataType = dtString;
  m->SetBatchSize(1000);
  m->SetAsyncSend(async);
  for (int64_t r = 0; r < g.Rows; ++r) {
    // The id columns are dictionary-coded: the row's code picks its text.
    for (int i = 0; i < 3; ++i) p[i].Value = Variant(g.Ids[i].Dictionary[g.Ids[i].Codes[r]]);
    for (int i = 0; i < 5; ++i) p[3 + i].Value = Variant(static_cast<int64_t>(g.Ints[i][r]));
    p[8].Value = Variant(g.V3[r]);
    if (unique) p[9].Value = Variant("u" + std::to_string(r));
    m->Execute();
  }
  // Must come before the commit, so that rows of a last, partly filled batch are in the
  // transaction: 2,500 rows make two batches of 1,000 and leave 500.
  m->Flush();
  s->Commit();
  const double sec = Now() - t0;
  // The command goes before the session that created it is released.
  m.reset();
  db->ReleaseSession(s);
  return sec;
}

// Reads back the file that Write left and returns the seconds, preparing the select included and
// opening the database not.
double Read(const std::string& file, int64_t expected, bool unique) {
  auto db = Open(file);
  TQZDatabaseSession* s = db->GetSession();
  const double t0 = Now();
  auto c = s->CreateCommand(sctSelect);
  c->PrepareSQL("SELECT * FROM g1");
  c->Execute();
  int64_t rows = 0, sum = 0;
  size_t bytes = 0;
  std::string text;
  int64_t i64;
  double f, fsum = 0;
  const int strings = unique ? 4 : 3;
  while (!c->Eof()) {
    // A cell whose getter returns false is left out of the totals.
    for (int i = 0; i < 3; ++i)
      if (c->GetValueAsString(i, text)) bytes += text.size();
    for (int i = 3; i < 8; ++i)
      if (c->GetValueAsInteger(i, i64)) sum += i64;
    if (c->GetValueAsFloat(8, f)) fsum += f;
    if (strings == 4 && c->GetValueAsString(9, text)) bytes += text.size();
    ++rows;
    c->Next();
  }
  const double sec = Now() - t0;
  // A wrong row count is only reported; the time is still returned and printed.
  if (rows != expected)
    std::fprintf(stderr, "db_runner: read %lld rows of %lld\n", (long long)rows,
                 (long long)expected);
  // Goes to stderr, which keeps stdout to the TSV lines. The totals can be compared between runs
  // over the same data.
  std::fprintf(stderr, "  chk rows %lld ints %lld floats %.3f bytes %zu\n", (long long)rows,
               (long long)sum, fsum, bytes);
  c.reset();
  db->ReleaseSession(s);
  return sec;
}

}  // namespace

int main(int argc, char** argv) {
  std::string data, dir = "/tmp", sizes = "1e6";
  int reps = 1;
  bool unique = false, async = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option that takes a value is accepted only if another argument follows; anything
    // unrecognized is skipped silently.
    if (a == "--data" && i + 1 < argc)
      data = argv[++i];
    else if (a == "--dir" && i + 1 < argc)
      dir = argv[++i];
    else if (a == "--g1" && i + 1 < argc)
      sizes = argv[++i];
    else if (a == "--reps" && i + 1 < argc)
      reps = std::stoi(argv[++i]);
    else if (a == "--unique")
      unique = true;
    else if (a == "--async")
      async = true;
  }
  RegisterDatabaseModule();
  size_t start = 0;
  // Walks the comma-separated sizes. For "1e6,1e7" start goes 0, 4, then 8, one past the length of
  // 7, which ends the loop.
  while (start <= sizes.size()) {
    size_t comma = sizes.find(',', start);
    std::string size =
        sizes.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    start = comma == std::string::npos ? sizes.size() + 1 : comma + 1;
    // Parsed as a floating-point number because an integer parse of "1e6" would stop at the 1.
    const int64_t n = static_cast<int64_t>(std::stod(size));
    bench::G1Arrays g = bench::LoadG1(data + "/G1_" + Sci(n) + "_1e2_0_0.csv");
    const std::string file = dir + "/G1_" + Sci(n) + (unique ? "u" : "") + ".sqlite";
    double bestWrite = 1e300, bestRead = 1e300, bestAsync = 1e300;
    for (int r = 0; r < reps; ++r) {
      bestWrite = std::min(bestWrite, Write(g, file, unique));
      // Reads the file of the plain write; the asynchronous write after it then replaces that
      // file.
      bestRead = std::min(bestRead, Read(file, g.Rows, unique));
      if (async) bestAsync = std::min(bestAsync, Write(g, file, unique, true));
    }
    Line(unique ? "write-unique" : "write", g.Rows, bestWrite);
    if (async) Line(unique ? "write-unique-async" : "write-async", g.Rows, bestAsync);
    Line(unique ? "read-unique" : "read", g.Rows, bestRead);
    std::filesystem::remove(file);
  }
  FinalizeDatabaseModule();
  return 0;
}
