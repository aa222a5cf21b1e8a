// The ODBC benchmark's floor: the same read and write as odbc_runner, calling the driver manager
// (unixODBC) directly, so the table shows what the drivers themselves take. Takes --connect TEXT
// (a whole connection string: "DSN=...;" or "Driver=...;...;UID=...;PWD=...") --rows N --reps R
// and prints the runner's TSV lines (tool, question, rows, seconds, rows per second):
//   read   every cell of odbc_bench_read through a block cursor of 1,000 rows bound column-wise
//          with SQLBindCol in the connector's C types (int8 and the two reals as SQL_C_SBIGINT and
//          SQL_C_DOUBLE, the text as SQL_C_WCHAR, the timestamp as SQL_C_TYPE_TIMESTAMP), each
//          cell read into a checksum (the text's UTF-16 units summed);
//   write  N rows of the same columns into odbc_floor_write (one transaction) with parameter
//          arrays of 1,000 rows bound column-wise (row by row when the driver refuses the
//          array size).
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Rows moved per call in both directions: the row array of a fetch and the parameter array of an
// insert.
constexpr SQLULEN kBlock = 1000;
// The table's varchar(16) gives 16 units, plus one for the terminator the driver writes on a
// fetch.
constexpr SQLLEN kText = 17;  // UTF-16 units of a text cell with its terminator

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Line(const char* question, int64_t rows, double sec) {
  // A duration of zero prints a rate of 0 instead of dividing by it.
  std::printf("odbc-floor\t%s\t%lld\t%.4f\t%.0f\n", question, static_cast<long long>(rows), sec,
              sec > 0 ? static_cast<double>(rows) / sec : 0.0);
  std::fflush(stdout);
}

// Turns a failed ODBC call into an exception carrying the first diagnostic record of the handle.
// SQL_NO_DATA passes as success, so a caller that needs to see the end of data must test for it
// first.
void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, const char* what) {
  if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return;
  // Five characters of SQLSTATE and a null. Zero filling leaves both texts empty, but still
  // terminated, if no record can be fetched.
  SQLCHAR state[6] = {0}, text[512] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &length);
  throw std::runtime_error(std::string(what) + ": [" + reinterpret_cast<char*>(state) + "] " +
                           reinterpret_cast<char*>(text));
}

// Runs one statement on a handle of its own. Write calls it only while autocommit is on, so its
// DROP and CREATE stay outside the measured transaction.
void Exec(SQLHDBC dbc, const char* sql) {
  SQLHSTMT s = SQL_NULL_HSTMT;
  Check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_HANDLE_DBC, dbc, "alloc");
  const SQLRETURN rc =
      SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  Check(rc, SQL_HANDLE_DBC, dbc, sql);
}

// Gives days since 1970-01-01, counting in years that start in March so that a leap day falls at
// the end. For 2023-03-15, era is 5, yoe 23, doy 14 and doe 8414, so 730485 + 8414 - 719468 =
// 19431.
double Days(const SQL_TIMESTAMP_STRUCT& t) {
  // Days from the civil date (proleptic Gregorian) plus the day's fraction.
  const int y = t.year - (t.month <= 2 ? 1 : 0);
  // Rounds down for negative years too, which keeps yoe within 0 to 399.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned m = t.month;
  // Shifts March to 0 and February to 11; the division then yields the days before that month,
  // such as 155 / 5 = 31 for April.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + t.day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const double days = era * 146097.0 + static_cast<double>(doe) - 719468.0;
  return days + (t.hour * 3600 + t.minute * 60 + t.second) / 86400.0;
}

// Times the whole query, from allocating the statement to freeing it. Both output arguments are
// reset on every call, so repetitions do not add up.
double Read(SQLHDBC dbc, int64_t& rows, double& check) {
  const double t0 = Now();
  SQLHSTMT s = SQL_NULL_HSTMT;
  Check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_HANDLE_DBC, dbc, "alloc");
  // The driver writes here on every SQLFetch, so this and the bound arrays must stay in place
  // until the statement is freed.
  SQLULEN fetched = 0;
  std::vector<SQLBIGINT> i(kBlock);
  std::vector<double> f(kBlock), n(kBlock);
  // One flat array: the text of row r starts at r * kText.
  std::vector<SQLWCHAR> t(kBlock * kText);
  std::vector<SQL_TIMESTAMP_STRUCT> ts(kBlock);
  std::vector<SQLLEN> ind[5];
  for (auto& v : ind) v.assign(kBlock, 0);
  // A refusal ends the run here, whereas Write falls back to single rows.
  Check(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kBlock), 0),
        SQL_HANDLE_STMT, s, "row array size");
  SQLSetStmtAttr(s, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0);
  SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  Check(SQLExecDirect(s,
                      reinterpret_cast<SQLCHAR*>(
                          const_cast<char*>("SELECT i, f, t, ts, n FROM odbc_bench_read")),
                      SQL_NTS),
        SQL_HANDLE_STMT, s, "select");
  SQLBindCol(s, 1, SQL_C_SBIGINT, i.data(), sizeof(SQLBIGINT), ind[0].data());
  SQLBindCol(s, 2, SQL_C_DOUBLE, f.data(), sizeof(double), ind[1].data());
  SQLBindCol(s, 3, SQL_C_WCHAR, t.data(), kText * sizeof(SQLWCHAR), ind[2].data());
  SQLBindCol(s, 4, SQL_C_TYPE_TIMESTAMP, ts.data(), sizeof(SQL_TIMESTAMP_STRUCT), ind[3].data());
  SQLBindCol(s, 5, SQL_C_DOUBLE, n.data(), sizeof(double), ind[4].data());
  rows = 0;
  check = 0;
  for (;;) {
    const SQLRETURN rc = SQLFetch(s);
    // Tested before Check, which would let SQL_NO_DATA through and leave the loop without an end.
    if (rc == SQL_NO_DATA) break;
    Check(rc, SQL_HANDLE_STMT, s, "fetch");
    // The last block can be shorter than kBlock, and rows past fetched hold old values.
    for (SQLULEN r = 0; r < fetched; ++r) {
      double text = 0;
      // The indicator is a byte length, or negative for NULL, so NULL and empty texts add nothing.
      // The cap matters for a truncated text, whose indicator can report the full length rather
      // than what fits.
      if (ind[2][r] > 0) {
        const size_t units =
            std::min<size_t>(static_cast<size_t>(ind[2][r]) / sizeof(SQLWCHAR), kText - 1);
        for (size_t u = 0; u < units; ++u) text += t[r * kText + u];
      }
      // The text counts by its summed units, while ReadFiveColumns adds its length, so the two
      // checksums are not comparable.
      check += static_cast<double>(i[r]) + f[r] + text + Days(ts[r]) + n[r];
    }
    rows += static_cast<int64_t>(fetched);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  return Now() - t0;
}

// Recreates the table so that each repetition inserts into an empty one. The clock covers
// preparing, binding, inserting and committing, but not the DROP and CREATE.
double Write(SQLHDBC dbc, int64_t rows) {
  Exec(dbc, "DROP TABLE IF EXISTS odbc_floor_write");
  Exec(dbc,
       "CREATE TABLE odbc_floor_write (i bigint, f double precision, t varchar(16), ts timestamp, "
       "n numeric(12,2))");
  const double t0 = Now();
  SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  SQLHSTMT s = SQL_NULL_HSTMT;
  Check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_HANDLE_DBC, dbc, "alloc");
  Check(SQLPrepare(s,
                   reinterpret_cast<SQLCHAR*>(
                       const_cast<char*>("INSERT INTO odbc_floor_write VALUES (?, ?, ?, ?, ?)")),
                   SQL_NTS),
        SQL_HANDLE_STMT, s, "prepare");
  SQLSetStmtAttr(s, SQL_ATTR_PARAM_BIND_TYPE,
                 reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0);
  // The driver's answer decides the block size that all the arrays below are sized by.
  const bool arrays = SQL_SUCCEEDED(
      SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kBlock), 0));
  const SQLULEN block = arrays ? kBlock : 1;
  SQLULEN processed = 0;
  if (arrays) SQLSetStmtAttr(s, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
  std::vector<SQLBIGINT> i(block);
  std::vector<double> f(block), n(block);
  std::vector<SQLWCHAR> t(block * kText);
  std::vector<SQL_TIMESTAMP_STRUCT> ts(block);
  std::vector<SQLLEN> ind[5];
  for (auto& v : ind) v.assign(block, 0);
  // Binding stores only addresses; the values are read at SQLExecute, so the loop refills the same
  // arrays without binding again.
  SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 19, 0, i.data(), 8,
                   ind[0].data());
  SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, f.data(), 8,
                   ind[1].data());
  SQLBindParameter(s, 3, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, kText - 1, 0, t.data(),
                   kText * sizeof(SQLWCHAR), ind[2].data());
  SQLBindParameter(s, 4, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 0,
                   ts.data(), sizeof(SQL_TIMESTAMP_STRUCT), ind[3].data());
  SQLBindParameter(s, 5, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, n.data(), 8,
                   ind[4].data());
  for (int64_t r0 = 0; r0 < rows; r0 += static_cast<int64_t>(block)) {
    // With 2,500 rows and blocks of 1,000 the counts are 1000, 1000 and 500. Only the last can be
    // short, so the array size never has to be raised again.
    const SQLULEN count = static_cast<SQLULEN>(std::min<int64_t>(rows - r0, block));
    if (count != block)
      SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(count), 0);
    for (SQLULEN k = 0; k < count; ++k) {
      const int64_t r = r0 + static_cast<int64_t>(k);
      i[k] = r;
      f[k] = static_cast<double>(r) * 0.5;
      char text[24];
      const int length =
          std::snprintf(text, sizeof text, "row-%lld", static_cast<long long>(r % 100000000));
      // No terminator is copied, since the indicator gives the length in bytes: "row-42" is 6
      // units, or 12 bytes with two-byte units.
      for (int u = 0; u < length; ++u) t[k * kText + static_cast<SQLULEN>(u)] = text[u];
      ind[2][k] = length * static_cast<SQLLEN>(sizeof(SQLWCHAR));
      // The time of day advances one second per row and wraps after 86,400 rows; row 3661 gets
      // 01:01:01.
      const int64_t second = r % 86400;
      ts[k] = {2023,
               3,
               15,
               static_cast<SQLUSMALLINT>(second / 3600),
               static_cast<SQLUSMALLINT>(second / 60 % 60),
               static_cast<SQLUSMALLINT>(second % 60),
               0};
      // Cycles through 0.00 to 999.99, which fits numeric(12,2); row 12345 gives 123.45.
      n[k] = static_cast<double>(r % 100000) / 100.0;
    }
    const SQLRETURN rc = SQLExecute(s);
    Check(rc, SQL_HANDLE_STMT, s, "insert");
    // A parameter array may produce one result per row, and pending results must be consumed
    // before the statement can be executed again.
    while (SQL_SUCCEEDED(SQLMoreResults(s))) {
    }
    // Closes any cursor but keeps the prepared statement and its bindings for the next block.
    SQLFreeStmt(s, SQL_CLOSE);
  }
  Check(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_HANDLE_DBC, dbc, "commit");
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  // Back to autocommit, so that the DROP below and the next repetition's table statements take
  // effect by themselves.
  SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  const double sec = Now() - t0;
  Exec(dbc, "DROP TABLE IF EXISTS odbc_floor_write");
  if (!arrays) std::cerr << "odbc-floor: the driver refused parameter arrays (row by row)\n";
  return sec;
}

}  // namespace

int main(int argc, char** argv) {
  std::string connect;
  int64_t rows = 1000000;
  int reps = 3;
  // Options are read as name and value pairs; unknown names and a trailing name without a value
  // are ignored.
  for (int a = 1; a + 1 < argc; a += 2) {
    const std::string k = argv[a], v = argv[a + 1];
    if (k == "--connect") connect = v;
    if (k == "--rows") rows = std::stoll(v);
    if (k == "--reps") reps = std::stoi(v);
  }
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  try {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    // The version must be declared before a connection handle can be allocated from the
    // environment.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    Check(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(connect.data()), SQL_NTS,
                           nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
          SQL_HANDLE_DBC, dbc, "connect");
    double best = 1e30, check = 0;
    int64_t read = 0;
    for (int r = 0; r < reps; ++r) best = std::min(best, Read(dbc, read, check));
    Line("read", read, best);
    // Goes to stderr so that stdout carries only the TSV lines.
    std::cerr << "floor read check " << check << '\n';
    best = 1e30;
    for (int r = 0; r < reps; ++r) best = std::min(best, Write(dbc, rows));
    Line("write", rows, best);
  } catch (const std::exception& e) {
    std::cerr << "odbc_floor: " << e.what() << '\n';
    return 1;
  }
  // ODBC requires this order: disconnect, then free the connection, then the environment.
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return 0;
}
