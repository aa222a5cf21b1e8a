// The SQLite connector's LIKE functions at their edges (the ESCAPE forms), and a library older
// than the functions need: on a connection of the real library, set up as the connector sets up
// its connections.
#include <gtest/gtest.h>

#include <string>

#include "core/log/log.h"
#include "core/testing/scoped_logger.h"
#include "nodes/io/db/sqlite/sqlite_database.h"
#include "nodes/io/db/sqlite/sqlite_functions.h"

namespace qz {
namespace {

// A connection to a memory database, closed with the object.
class TMemoryConnection {
 public:
  explicit TMemoryConnection(const TQZSQLiteApi& api) : fApi(api) {
    EXPECT_EQ(
        fApi.sqlite3_open_v2(":memory:", &fDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
        SQLITE_OK);
  }
  ~TMemoryConnection() { fApi.sqlite3_close_v2(fDb); }
  TMemoryConnection(const TMemoryConnection&) = delete;
  TMemoryConnection& operator=(const TMemoryConnection&) = delete;
  sqlite3* Db() const noexcept { return fDb; }

  // The one value of a select as text: "NULL" for none, "error: <text>" for a failure.
  std::string Value(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (fApi.sqlite3_prepare_v2(fDb, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      return std::string("error: ") + fApi.sqlite3_errmsg(fDb);
    std::string result;
    const int rc = fApi.sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      const unsigned char* text = fApi.sqlite3_column_text(stmt, 0);
      result = text ? reinterpret_cast<const char*>(text) : "NULL";
    } else {
      result = std::string("error: ") + fApi.sqlite3_errmsg(fDb);
    }
    fApi.sqlite3_finalize(stmt);
    return result;
  }

 private:
  const TQZSQLiteApi& fApi;
  sqlite3* fDb = nullptr;
};

TQZSQLiteVersion Version(uint16_t major, uint16_t minor, uint16_t release) {
  TQZSQLiteVersion v;
  v.Major = major;
  v.Minor = minor;
  v.Release = release;
  return v;
}

// The ESCAPE forms, through the operator and through the functions of two and three
// arguments: an empty escape is no escape, two characters are refused, a NULL escape or operand
// gives NULL, an escape ending the pattern never matches, and an escaped "%", "_" or escape is
// literal.
TEST(SQLiteLikeEscape, EveryFormOfTheEscape) {
  const TQZSQLiteApi& api = SQLiteApi(false);
  TMemoryConnection c(api);
  SetupSQLiteConnection(api, c.Db(), TQZSQLiteFunctionDefs{}, 0, Version(3, 40, 1), "", true);
  const std::string refused = "error: ESCAPE expression must be a single character";
  struct Case {
    const char* sql;
    std::string value;
  } cases[] = {
      // Empty escape: no escape, the backslash is a plain character.
      {"SELECT '10\\%' LIKE '10\\%' ESCAPE ''", "1"},
      {"SELECT '10\\x' LIKE '10\\%' ESCAPE ''", "1"},
      {"SELECT like('10\\%', '10x', '')", "0"},
      {"SELECT ilike('A\\_', 'a\\z', '')", "1"},
      // Two characters: refused, by the operator and by both functions.
      {"SELECT 'a' LIKE 'a' ESCAPE 'xy'", refused},
      {"SELECT like('a', 'a', '\\\\')", refused},
      {"SELECT ilike('a', 'a', 'ab')", refused},
      // NULL escape, pattern or text: NULL.
      {"SELECT 'a' LIKE 'a' ESCAPE NULL", "NULL"},
      {"SELECT ilike('a', 'a', NULL)", "NULL"},
      {"SELECT NULL LIKE 'a' ESCAPE '\\'", "NULL"},
      {"SELECT 'a' LIKE NULL", "NULL"},
      // An escape that ends the pattern never matches.
      {"SELECT 'ab' LIKE 'ab!' ESCAPE '!'", "0"},
      {"SELECT 'ab!' LIKE 'ab!' ESCAPE '!'", "0"},
      {"SELECT ilike('ab!', 'AB', '!')", "0"},
      // Escaped "%", "_" and the escape itself are literal; unescaped they keep their sense.
      {"SELECT '50%' LIKE '50!%' ESCAPE '!'", "1"},
      {"SELECT '500' LIKE '50!%' ESCAPE '!'", "0"},
      {"SELECT 'a_c' LIKE 'a!_c' ESCAPE '!'", "1"},
      {"SELECT 'abc' LIKE 'a!_c' ESCAPE '!'", "0"},
      {"SELECT 'a!c' LIKE 'a!!c' ESCAPE '!'", "1"},
      {"SELECT 'a!!c' LIKE 'a!!c' ESCAPE '!'", "0"},
      {"SELECT 'A_B%' LIKE 'a!_%' ESCAPE '!'", "1"},
      {"SELECT 'AxB' LIKE 'a!_%' ESCAPE '!'", "0"},
      // The escape is any character, a letter too (then not folded).
      {"SELECT 'x%' LIKE 'xa%' ESCAPE 'a'", "1"},
      {"SELECT 'xA' LIKE 'xaA' ESCAPE 'a'", "1"},
  };
  for (const Case& k : cases) EXPECT_EQ(c.Value(k.sql), k.value) << k.sql;
}

// The escape's length is counted in the units of the database's text encoding: bytes in a
// UTF-8 database, code units in a UTF-16 one. So a one-byte escape works in both, a two-byte
// letter only in UTF-16 and a character outside the basic plane (four bytes, two units) in
// neither, through the operator and the functions alike.
TEST(SQLiteLikeEscape, TheEscapesLengthCountsTheEncodingsUnits) {
  const TQZSQLiteApi& api = SQLiteApi(false);
  const std::string refused = "error: ESCAPE expression must be a single character";
  struct Case {
    const char* sql;
    std::string utf8;
    std::string utf16;
  } cases[] = {
      {"SELECT '50%' LIKE '50!%' ESCAPE '!'", "1", "1"},
      {"SELECT '50x' LIKE '50!%' ESCAPE '!'", "0", "0"},
      {"SELECT '50%' LIKE '50\u00E9%' ESCAPE '\u00E9'", refused, "1"},
      {"SELECT '50x' LIKE '50\u00E9%' ESCAPE '\u00E9'", refused, "0"},
      {"SELECT 'a_\u00E9' LIKE 'a\u00E9_\u00E9\u00E9' ESCAPE '\u00E9'", refused, "1"},
      {"SELECT like('a\u00E9_', 'a_', '\u00E9')", refused, "1"},
      {"SELECT ilike('A\u00E9%', 'a%', '\u00E9')", refused, "1"},
      {"SELECT ilike('A\u00E9%', 'ax', '\u00E9')", refused, "0"},
      {"SELECT '10%' LIKE '10\u20AC%' ESCAPE '\u20AC'", refused, "1"},
      {"SELECT '10%' LIKE '10\U0001D11E%' ESCAPE '\U0001D11E'", refused, refused},
      {"SELECT like('a', 'a', '\U0001D11E')", refused, refused},
      // NULL stays NULL whatever the encoding.
      {"SELECT like('a', 'a', NULL)", "NULL", "NULL"},
  };
  for (const char* encoding : {"UTF-8", "UTF-16le"}) {
    TMemoryConnection c(api);
    // A new database takes its encoding before its first use.
    c.Value(std::string("PRAGMA encoding = '") + encoding + "'");
    EXPECT_EQ(c.Value("PRAGMA encoding"), encoding);
    const bool utf8 = std::string(encoding) == "UTF-8";
    SetupSQLiteConnection(api, c.Db(), TQZSQLiteFunctionDefs{}, 0, Version(3, 40, 1), "", utf8);
    for (const Case& k : cases)
      EXPECT_EQ(c.Value(k.sql), utf8 ? k.utf8 : k.utf16) << encoding << ": " << k.sql;
  }
}

// A library older than 3.7.3: LIKE, lower() and upper() stay SQLite's own (ASCII only), ilike()
// is not there, the collations are made all the same, and the error log says why.
TEST(SQLiteLikeEscape, AnOlderLibraryKeepsItsOwnFunctionsAndGetsTheCollations) {
  const TQZSQLiteApi& api = SQLiteApi(false);
  struct Case {
    TQZSQLiteVersion version;
    bool functions;
  } cases[] = {{Version(3, 7, 2), false},
               {Version(3, 6, 23), false},
               {Version(2, 99, 99), false},
               {Version(3, 7, 3), true},
               {Version(3, 8, 0), true}};
  for (const Case& k : cases) {
    const std::string name = std::to_string(k.version.Major) + "." +
                             std::to_string(k.version.Minor) + "." +
                             std::to_string(k.version.Release);
    TMemoryConnection c(api);
    Ref<TQZMemoryLogger> log = Make<TQZMemoryLogger>();
    {
      ScopedLogger logScope(log);
      SetupSQLiteConnection(api, c.Db(), TQZSQLiteFunctionDefs{}, 0, k.version, "", true);
    }
    std::vector<TQZLogRecord> records = log->Records();
    if (k.functions) {
      EXPECT_TRUE(records.empty()) << name;
      EXPECT_EQ(c.Value("SELECT 'été' LIKE 'ÉTÉ'"), "1") << name;
      EXPECT_EQ(c.Value("SELECT lower('ÉTÉ')"), "été") << name;
      EXPECT_EQ(c.Value("SELECT ilike('É%', 'été')"), "1") << name;
    } else {
      ASSERT_EQ(records.size(), 1u) << name;
      EXPECT_EQ(records[0].Level, llError) << name;
      EXPECT_EQ(records[0].Message,
                "Function override for SQLite versions below 3.7.3 not supported")
          << name;
      EXPECT_EQ(c.Value("SELECT 'été' LIKE 'ÉTÉ'"), "0") << name;
      EXPECT_EQ(c.Value("SELECT 'abc' LIKE 'ABC'"), "1") << name;
      EXPECT_EQ(c.Value("SELECT lower('ÉTÉ')"), "ÉtÉ") << name;  // ASCII letters only
      EXPECT_EQ(c.Value("SELECT ilike('a', 'a')"), "error: no such function: ilike") << name;
    }
    // The collations either way.
    EXPECT_EQ(c.Value("SELECT 'é' = 'É' COLLATE NOCASE"), "1") << name;
    EXPECT_EQ(c.Value("SELECT 'a' < 'B' COLLATE UNICODE"), "1") << name;
    EXPECT_EQ(c.Value("SELECT 'a' < 'B' COLLATE LOCALIZED"), "1") << name;
  }
}

}  // namespace
}  // namespace qz
