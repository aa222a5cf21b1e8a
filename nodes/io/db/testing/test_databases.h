// The SQL databases the connector-wide tests run on: a SQLite file in a test's folder and the
// scratch servers of scripts/test_servers.sh (PostgreSQL, MariaDB, Firebird, and SQLite through
// the ODBC driver), each opened with its server's login.
//
//     std::string reason;
//     std::unique_ptr<TQZDatabase> db = OpenTestDatabase(TTestDatabaseKind::MariaDB, folder,
//                                                        "x.db", reason);
//     if (!db) GTEST_SKIP() << reason;  // its server is not installed
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/values/variant.h"
#include "nodes/io/db/database.h"
#include "nodes/io/db/sql_command.h"

namespace qz::testing {

enum class TTestDatabaseKind { SQLite, PostgreSQL, MariaDB, Firebird, ODBC };

std::string TestDatabaseKindName(TTestDatabaseKind kind);

// The database of a kind (not connected); none, with the reason, when its server is not
// installed. A SQLite database is the file sqliteFile of folder, made when missing.
std::unique_ptr<TQZDatabase> OpenTestDatabase(TTestDatabaseKind kind, const std::string& folder,
                                              std::string_view sqliteFile, std::string& reason);

// The current row of a select read column by column as variants (GetValueAsVariant): each the
// value expected at its place and of its variant type; a null column answers false.
void ExpectRowVariants(TQZCustomSqlCommand& c, const std::vector<Variant>& expected);

}  // namespace qz::testing
