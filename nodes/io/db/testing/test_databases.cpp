/*
 * Maps each test database kind to its display name and to an unconnected database object, and
 * checks a result row against expected variants. SQLite needs just a folder and a file name; the
 * other kinds first ask their scratch server helper for its settings, and a null answer from it
 * becomes a null database, with the reason passed through to the caller. Connecting is left to the
 * test.
 */
#include "nodes/io/db/testing/test_databases.h"

#include <gtest/gtest.h>

#include "nodes/io/db/interbase/ib_database.h"
#include "nodes/io/db/mysql/my_database.h"
#include "nodes/io/db/odbc/odbc_database.h"
#include "nodes/io/db/postgresql/pg_database.h"
#include "nodes/io/db/sqlite/sqlite_database.h"
#include "nodes/io/db/testing/fb_test_server.h"
#include "nodes/io/db/testing/my_test_server.h"
#include "nodes/io/db/testing/odbc_scratch.h"
#include "nodes/io/db/testing/pg_test_server.h"

namespace qz::testing {

std::string TestDatabaseKindName(TTestDatabaseKind kind) {
  switch (kind) {
    case TTestDatabaseKind::SQLite:
      return "SQLite";
    case TTestDatabaseKind::PostgreSQL:
      return "PostgreSQL";
    case TTestDatabaseKind::MariaDB:
      return "MariaDB";
    case TTestDatabaseKind::Firebird:
      return "Firebird";
    case TTestDatabaseKind::ODBC:
      return "ODBC";
  }
  return {};
}

namespace {
// Shared by the server kinds whose settings carry an address and a login. A null server yields a
// null database; the helper has already been handed the caller's reason string.
template <class Database, class Server>
std::unique_ptr<TQZDatabase> WithLogin(const Server* s) {
  if (!s) return nullptr;
  auto db = std::make_unique<Database>();
  db->SetDatabasePath(s->Address());
  db->SetUserName(s->User);
  db->SetPassword(s->Password);
  return db;
}
}  // namespace

std::unique_ptr<TQZDatabase> OpenTestDatabase(TTestDatabaseKind kind, const std::string& folder,
                                              std::string_view sqliteFile, std::string& reason) {
  switch (kind) {
    case TTestDatabaseKind::SQLite: {
      auto db = std::make_unique<TQZSQLiteDatabase>();
      // Captures the folder by value because the callback lives on in the database after this call
      // returns. With folder "/tmp/t" the path "x.db" becomes "/tmp/t/x.db".
      db->Context().AbsolutePath = [folder](std::string_view path, std::string& absolute) {
        absolute = folder + "/" + std::string(path);
        return true;
      };
      db->SetDatabasePath(std::string(sqliteFile));
      db->SetCreateDBIfNotExists(true);
      return db;
    }
    case TTestDatabaseKind::PostgreSQL:
      return WithLogin<TQZPostgreSQLDatabase>(PostgreSQLTestServer(&reason));
    case TTestDatabaseKind::MariaDB:
      return WithLogin<TQZMySQLDatabase>(MariaDBTestServer(&reason));
    case TTestDatabaseKind::Firebird:
      return WithLogin<TQZFBDatabase>(FirebirdTestServer(&reason));
    case TTestDatabaseKind::ODBC: {
      // The SQLite3 ODBC driver's data source of the scratch configuration.
      const TODBCScratch* s = ODBCScratch(&reason);
      if (!s) return nullptr;
      auto db = std::make_unique<TQZODBCDatabase>();
      db->SetDatabasePath(s->SQLiteDSN);
      return db;
    }
  }
  return nullptr;
}

void ExpectRowVariants(TQZCustomSqlCommand& c, const std::vector<Variant>& expected) {
  // A mismatch here leaves only this helper, before any column is read; the calling test goes on.
  ASSERT_EQ(c.FieldDefs().size(), expected.size());
  for (int32_t i = 0; i < static_cast<int32_t>(expected.size()); ++i) {
    const Variant& e = expected[static_cast<size_t>(i)];
    Variant v;
    // An expected null must make the read answer false, and the type and value are still compared
    // after it.
    EXPECT_EQ(c.GetValueAsVariant(i, v), !e.IsNull()) << "column " << i;
    EXPECT_EQ(v.VarType(), e.VarType()) << "column " << i;
    EXPECT_TRUE(v == e) << "column " << i;
  }
}

}  // namespace qz::testing
