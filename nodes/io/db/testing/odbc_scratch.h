// Test helper: a scratch ODBC configuration for the test program (never /etc): a folder with an
// odbcinst.ini registering Debian's SQLite3 ODBC driver (as "SQLite3 ODBC Driver"), psqlODBC
// ("PostgreSQL Unicode"), MDBTools and FreeTDS (when installed, as "FreeTDS"), and an
// odbc.ini with the data source "TavreloSQLite" on a SQLite file of the folder. ODBCSYSINI and
// ODBCINI point the driver manager at it; they are set on first use, before any ODBC call of the
// process, and the folder goes when the program ends.
#pragma once

#include <cstdlib>
#include <string>

namespace qz::testing {

struct TODBCScratch {
  std::string Folder;
  std::string SQLiteDSN;   // "TavreloSQLite"
  std::string SQLiteFile;  // the DSN's database file
  bool FreeTDS = false;    // FreeTDS's driver registered as "FreeTDS" (package tdsodbc)
};

// The configuration, or null with the reason in *reason (a driver is not installed).
const TODBCScratch* ODBCScratch(std::string* reason);

}  // namespace qz::testing

#define ODBC_REQUIRE_SCRATCH(var)                                                     \
  std::string var##_reason;                                                           \
  const ::qz::testing::TODBCScratch* var = ::qz::testing::ODBCScratch(&var##_reason); \
  if (!var) GTEST_SKIP() << var##_reason

// The scratch configuration with FreeTDS's driver registered: a test without it skips, except
// under CI (CI set), where the package is one the setup installs and its absence fails the test.
#define ODBC_REQUIRE_FREETDS(var)                                                     \
  ODBC_REQUIRE_SCRATCH(var);                                                          \
  if (!var->FreeTDS) {                                                                \
    if (std::getenv("CI"))                                                            \
      FAIL() << "FreeTDS's ODBC driver (tdsodbc) is not installed (scripts/setup.sh " \
                "installs it)";                                                       \
    GTEST_SKIP() << "FreeTDS's ODBC driver (tdsodbc) is not installed";               \
  }
