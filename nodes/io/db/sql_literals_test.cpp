// The literal forms of each connector's dialect written into a filter's conditions. On the real
// servers (a SQLite file and the scratch servers of scripts/test_servers.sh: PostgreSQL,
// MariaDB, Firebird, ClickHouse) a random table of texts holding quotes, backslashes, line
// breaks, LIKE wildcards, brackets and non-ASCII letters, dates with and without a time, times
// of day, Booleans, numbers (with NaN and the infinities where the server keeps them) and nulls
// gives the same rows from SELECT ... WHERE <conditions> as the filter's own evaluation of the
// same rows, every row kept, with literals and with parameters.
// The generic ODBC connector on SQLite's ODBC driver: its refusal of backslashes and of
// characters outside ASCII, and its LIKE escape. For the connectors without a server here (MS SQL,
// Access, Excel, BigQuery, Oracle ...) a table of the exact literal texts, hostile texts among
// them, and the parameter scanners' reading of statements that hold them.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "chbridge/testing/test_server.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_time_zone.h"
#include "core/text/date_periods.h"
#include "data/table/cached_data_set.h"
#include "nodes/io/db/clickhouse/clickhouse_database.h"
#include "nodes/io/db/database.h"
#include "nodes/io/db/interbase/ib_database.h"
#include "nodes/io/db/mssql/mssql_database.h"
#include "nodes/io/db/mysql/my_database.h"
#include "nodes/io/db/odbc/odbc_bigquery.h"
#include "nodes/io/db/odbc/odbc_database.h"
#include "nodes/io/db/odbc/odbc_files.h"
#include "nodes/io/db/oracle/ora_database.h"
#include "nodes/io/db/postgresql/pg_database.h"
#include "nodes/io/db/sql_command.h"
#include "nodes/io/db/sql_text.h"
#include "nodes/io/db/sqlite/sqlite_database.h"
#include "nodes/io/db/testing/fb_test_server.h"
#include "nodes/io/db/testing/test_databases.h"
#include "nodes/io/password_cipher.h"
#include "nodes/transform/filter/filter_columns.h"
#include "nodes/transform/filter/filter_prepare.h"
#include "nodes/transform/filter/filter_sql.h"
#include "nodes/transform/filter/filter_sql_literals.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using TKind = testing::TTestDatabaseKind;

// The servers of the differential test: the test databases' kinds and ClickHouse.
enum class TServer { PostgreSQL, MariaDB, Firebird, SQLite, ODBC, ClickHouse };

const char* ServerName(TServer s) {
  static constexpr const char* kNames[] = {"PostgreSQL", "MariaDB", "Firebird",
                                           "SQLite",     "ODBC",    "ClickHouse"};
  return kNames[static_cast<int>(s)];
}

constexpr int kRows = 90;

// The database's forms as the filter takes them.
TQZFilterSQLDialect Dialect(const TQZSQLLiterals& l) {
  return {l.String,           l.DateTime,        l.Boolean,    l.LikePattern, l.LikeEscape,
          l.LikeEscapeClause, l.NotInPassesNull, l.NotBetween, l.NotNaN};
}

// The texts of the rows and of the compare values.
const std::vector<std::string>& Texts() {
  static const std::vector<std::string> texts = {
      "a",    "O'Brien", "it''s", "back\\slash", "\\",      "\\'",   "'\\",         "50%",
      "5_0",  "%",       "_",     "a%b_c",       "Ünïcödé", "ключ",  "ключи",       "x y",
      "\\%",  "''",      "b",     "ab\\",        "[a]",     "x[",    "line\nbreak", "a\\\nb",
      "\\\r", "!",       "a!%",   "-- x",        ":P0",     "\"q\"", "`t`"};
  return texts;
}

TDateTime At(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0) {
  return EncodeDate(y, m, d) + EncodeTime(h, n, s, ms);
}

// Date-times (milliseconds only where the server keeps them) and times of day (none at
// midnight, which is the date 30 December 1899).
std::vector<TDateTime> Dates(TServer server) {
  std::vector<TDateTime> dates = {
      At(2024, 3, 15), At(2024, 3, 15, 10, 20, 30), At(2023, 12, 31, 23, 59, 59),
      At(2024, 1, 1),  At(1999, 7, 4, 0, 0, 1),     At(2024, 3, 16)};
  if (server != TServer::ClickHouse) dates.push_back(At(2024, 3, 15, 10, 20, 30, 250));
  return dates;
}
const std::vector<TDateTime>& Times() {
  static const std::vector<TDateTime> times = {EncodeTime(10, 20, 30, 0), EncodeTime(0, 0, 1, 0),
                                               EncodeTime(23, 59, 59, 0), EncodeTime(12, 0, 0, 0),
                                               EncodeTime(10, 20, 31, 0)};
  return times;
}

// ClickHouse's Date column (e), which compares with the date's own literal (the table's
// literals: TableSQLLiterals).
bool HasDateColumn(TServer s) { return s == TServer::ClickHouse; }

bool HasTimeColumn(TServer s) {
  return s == TServer::PostgreSQL || s == TServer::MariaDB || s == TServer::Firebird ||
         s == TServer::SQLite;
}

// The servers that compare a date-time column with a time of day as the timestamp of its day 0
// (30 December 1899), as the filter does. MariaDB reads a time on today's date against a
// DATETIME column, and a timestamp so against a TIME column: its literal and parameter of a time
// of day are times, right for a TIME column (the filter cannot tell the columns apart).
// Firebird's TIME literal reads so against a TIMESTAMP column too (its parameters take the
// column's type). ClickHouse has no date-time before 1970.
bool TimesAgainstDateTimes(TServer s) { return s == TServer::PostgreSQL || s == TServer::SQLite; }

// Numbers, with the infinities and NaN where the server keeps them (SQLite keeps a NaN as a
// null, MariaDB neither); PostgreSQL's NaN sorts above every number.
std::vector<double> Floats(TServer s) {
  std::vector<double> floats = {-1.5, 0, 2.5, 10, 1e300, 3, -1e-5};
  if (s == TServer::PostgreSQL || s == TServer::ClickHouse || s == TServer::SQLite) {
    floats.push_back(HUGE_VAL);
    floats.push_back(-HUGE_VAL);
  }
  if (s == TServer::PostgreSQL || s == TServer::ClickHouse)
    for (int k = 0; k < 3; ++k) floats.push_back(std::nan(""));
  return floats;
}

// The CREATE TABLE of the server: a text column that compares bytes (MariaDB's default
// collation ignores case), a date-time, a time of day where the server has one, a Boolean, a
// float.
std::string CreateText(TServer server, const std::string& table) {
  switch (server) {
    case TServer::PostgreSQL:
      return "CREATE TABLE " + table +
             " (id INTEGER, s VARCHAR(40), d TIMESTAMP(3), t TIME(3), b BOOLEAN,"
             " f DOUBLE PRECISION)";
    case TServer::MariaDB:
      return "CREATE TABLE " + table +
             " (id INTEGER, s VARCHAR(40) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin,"
             " d DATETIME(3), t TIME(3), b BOOLEAN, f DOUBLE)";
    case TServer::Firebird:
      return "CREATE TABLE " + table +
             " (id INTEGER, s VARCHAR(40) CHARACTER SET UTF8, d TIMESTAMP, t TIME, b BOOLEAN,"
             " f DOUBLE PRECISION)";
    case TServer::SQLite:
      return "CREATE TABLE " + table +
             " (id INTEGER, s TEXT, d DATETIME, t DATETIME, b BOOLEAN, f REAL)";
    case TServer::ODBC:
      return "CREATE TABLE " + table + " (id INTEGER, s TEXT, d TIMESTAMP, b INTEGER, f REAL)";
    case TServer::ClickHouse:
      return "CREATE TABLE " + table +
             " (id Int32, s Nullable(String), d Nullable(DateTime), b Nullable(UInt8),"
             " f Nullable(Float64), e Nullable(Date)) ENGINE = Memory";
  }
  return {};
}

struct TCase {
  const char* Column;
  TQZDataType Type;
  TQZFilterRelationType Relation;
};

// The relations written with literals of each form (no order of texts: collations order them
// their own way), the negations among them: a null passes none of them, in the filter as in SQL.
const TCase kCases[] = {
    {"s", dtString, frtEqual},
    {"s", dtString, frtNotEqual},
    {"s", dtString, frtIn},
    {"s", dtString, frtNotIn},
    {"s", dtString, frtLike},
    {"s", dtString, frtNotLike},
    {"s", dtString, frtStartingWith},
    {"s", dtString, frtEndingWith},
    {"s", dtString, frtNotEndingWith},
    {"s", dtString, frtIsNull},
    {"d", dtDateTime, frtEqual},
    {"d", dtDateTime, frtLess},
    {"d", dtDateTime, frtGreaterOrEqual},
    {"d", dtDateTime, frtBetween},
    {"d", dtDateTime, frtIn},
    {"d", dtDateTime, frtNotEqual},
    {"d", dtDateTime, frtNotBetween},
    {"d", dtDateTime, frtNotIn},
    {"t", dtDateTime, frtEqual},
    {"t", dtDateTime, frtLess},
    {"t", dtDateTime, frtBetween},
    {"t", dtDateTime, frtNotEqual},
    {"t", dtDateTime, frtIn},
    {"e", dtDateTime, frtEqual},
    {"e", dtDateTime, frtLess},
    {"e", dtDateTime, frtGreaterOrEqual},
    {"e", dtDateTime, frtBetween},
    {"e", dtDateTime, frtIn},
    {"e", dtDateTime, frtNotEqual},
    {"e", dtDateTime, frtNotIn},
    {"b", dtBoolean, frtIsTrue},
    {"b", dtBoolean, frtIsFalse},
    {"b", dtBoolean, frtIsNotNull},
    {"f", dtFloat, frtLess},
    {"f", dtFloat, frtLessOrEqual},
    {"f", dtFloat, frtGreater},
    {"f", dtFloat, frtGreaterOrEqual},
    {"f", dtFloat, frtEqual},
    {"f", dtFloat, frtNotEqual},
    {"f", dtFloat, frtBetween},
    {"f", dtFloat, frtNotBetween},
    {"f", dtFloat, frtIn},
    {"f", dtFloat, frtNotIn},
};

class SQLLiteralsTest : public ::testing::Test {
 protected:
  void SetUp() override { ConfigureSecrets({fFolder.Path(), kLegacyPasswordFillerSeed}); }

  // The rows of the server's table, drawn again for each server (its dates).
  void MakeRows(TServer server) {
    fServer = server;
    fRows.clear();
    fTable = NewOwned<TQZVariantCachedDataSet>();
    const char* names[] = {"id", "s", "d", "t", "b", "f", "e"};
    const TQZDataType types[] = {dtInteger, dtString, dtDateTime, dtDateTime,
                                 dtBoolean, dtFloat,  dtDateTime};
    for (int c = 0; c < 7; ++c) {
      auto* def = static_cast<TQZColumnDef*>(fTable->ColumnDefs()->Add());
      def->set_Name(names[c]);
      def->set_DataType(types[c]);
    }
    std::mt19937_64 gen(20270102);
    auto pick = [&](size_t n) { return static_cast<size_t>(gen() % n); };
    const std::vector<TDateTime> dates = Dates(server);
    const std::vector<double> floats = Floats(server);
    Ref<IQZBracketedActivatable> brackets = fTable->GetOperationBrackets();
    Ref<IQZOperationBracketsCookie> cookie;
    brackets->BeginOperation(cookie);
    for (int row = 0; row < kRows; ++row) {
      TRow r;
      r.S = pick(8) ? Variant(Texts()[pick(Texts().size())]) : Variant();
      r.D = pick(8) ? Variant::Date(dates[pick(dates.size())]) : Variant();
      if (HasTimeColumn(server))
        r.T = pick(7) ? Variant::Date(Times()[pick(Times().size())]) : Variant();
      r.B = pick(6) ? Variant(pick(2) == 0) : Variant();
      r.F = pick(9) ? Variant(floats[pick(floats.size())]) : Variant();
      if (HasDateColumn(server))
        r.E = pick(7) ? Variant::Date(std::floor(dates[pick(dates.size())])) : Variant();
      fTable->Append();
      fTable->SetAsInteger(0, row);
      if (!r.S.IsNullOrEmpty()) fTable->SetAsString(1, r.S.RawString());
      if (!r.D.IsNullOrEmpty()) fTable->SetAsDateTime(2, r.D.RawDouble());
      if (!r.T.IsNullOrEmpty()) fTable->SetAsDateTime(3, r.T.RawDouble());
      if (!r.B.IsNullOrEmpty()) fTable->SetAsBoolean(4, r.B.RawBoolean());
      if (!r.F.IsNullOrEmpty()) fTable->SetAsFloat(5, r.F.RawDouble());
      if (!r.E.IsNullOrEmpty()) fTable->SetAsDateTime(6, r.E.RawDouble());
      fTable->Post();
      fRows.push_back(r);
    }
    brackets->EndOperation(cookie);
  }

  std::unique_ptr<TQZDatabase> Open(TServer server, std::string& reason) {
    if (server == TServer::ClickHouse) {
      if (!chapi::ClickHouseLibrary.Loaded()) SetClickHouseLibraryPath(CHBRIDGE_LIBRARY);
      const chbridge::testing::TTestServer* s = chbridge::testing::ClickHouseTestServer(&reason);
      if (!s) return nullptr;
      auto db = std::make_unique<TQZClickHouseDatabase>();
      db->SetDatabasePath(s->Host + ":" + std::to_string(s->Port));
      db->SetUserName(s->User);
      db->SetPassword(s->Password);
      return db;
    }
    static constexpr TKind kKinds[] = {TKind::PostgreSQL, TKind::MariaDB, TKind::Firebird,
                                       TKind::SQLite, TKind::ODBC};
    const TKind kind = kKinds[static_cast<int>(server)];
    if (kind == TKind::Firebird && !fFirebirdMetadata)
      if (const testing::TFBTestServer* s = testing::FirebirdTestServer(&reason))
        fFirebirdMetadata.emplace(*s);
    return testing::OpenTestDatabase(kind, fFolder.Path(), "literals.db", reason);
  }

  // The server's session and a table name of its own, kept in fDatabase (null: the test is
  // skipped, or failed to open the server).
  TQZDatabaseSession* Scratch(TServer server, const char* prefix, std::string& table) {
    std::string reason;
    fDatabase = Open(server, reason);
    if (HasFatalFailure()) return nullptr;
    if (!fDatabase) {
      [&] { GTEST_SKIP() << reason; }();
      return nullptr;
    }
    table = prefix + std::to_string(std::random_device{}() % 1000000000);
    return fDatabase->GetSession();
  }

  void Fill(TQZDatabaseSession& s, const std::string& table) {
    s.ExecSQL(CreateText(fServer, table));
    const bool times = HasTimeColumn(fServer), days = HasDateColumn(fServer);
    auto c = s.CreateCommand(sctModify);
    c->PrepareSQL("INSERT INTO " + table + " (id, s, d, " + (times ? "t, " : "") + "b, f" +
                  (days ? ", e" : "") + ") VALUES (:i, :s, :d, " + (times ? ":t, " : "") +
                  ":b, :f" + (days ? ", :e" : "") + ")");
    for (int row = 0; row < kRows; ++row) {
      const TRow& r = fRows[static_cast<size_t>(row)];
      auto set = [&](const char* name, TQZDataType type, const Variant& v) {
        TQZSQLParam& p = c->Params().ItemByName(name);
        p.DataType = type;
        p.Value = v;
      };
      set("i", dtInteger, Variant(int64_t{row}));
      set("s", dtString, r.S);
      set("d", dtDateTime, r.D);
      if (times) set("t", dtDateTime, r.T);
      set("b", dtBoolean, r.B);
      set("f", dtFloat, r.F);
      if (days) set("e", dtDateTime, r.E);
      c->Execute();
    }
    c->Flush();
  }

  // The rows of a WHERE text in ascending order, the filter's parameters (when any) bound.
  static std::vector<int64_t> Rows(TQZDatabaseSession& s, const std::string& table,
                                   const std::string& where, const TQZFilterParams* params) {
    auto c = s.CreateCommand(sctSelect);
    c->SetSQL("SELECT id FROM " + table + " WHERE " + where + " ORDER BY id");
    for (int32_t k = 0; params && k < params->Count(); ++k) {
      const TQZFilterParam& fp = params->At(k);
      TQZSQLParam& p = c->Params().ItemByName(fp.Name);
      p.DataType = fp.DataType;
      p.Value = fp.Value;
    }
    c->Execute();
    std::vector<int64_t> rows;
    while (!c->Eof()) {
      std::string v;
      EXPECT_TRUE(c->GetValueAsString(0, v));
      rows.push_back(std::stoll(v));
      c->Next();
    }
    return rows;
  }

  // The compare values of a case, drawn from the values the rows hold (and some they do not).
  Variant Value(const TCase& k, std::mt19937_64& gen) {
    const auto n = [&](size_t size) { return static_cast<size_t>(gen() % size); };
    switch (k.Type) {
      case dtString: {
        // Now and then the empty text, which no row holds and no text contains.
        if (n(10) == 0) return Variant(std::string());
        std::string s = Texts()[n(Texts().size())];
        if (k.Relation == frtStartingWith || k.Relation == frtEndingWith ||
            k.Relation == frtNotEndingWith) {
          // Cut after the first character (its UTF-8 bytes).
          size_t first = 1;
          while (first < s.size() && (static_cast<unsigned char>(s[first]) & 0xC0) == 0x80) ++first;
          if (first < s.size())
            s = k.Relation == frtStartingWith ? s.substr(0, first) : s.substr(first);
        }
        return Variant(s);
      }
      case dtDateTime:
        // A Date column's values are dates (a time of day fails to compare with one).
        if (k.Column[0] == 'e')
          return Variant::Date(std::floor(Dates(fServer)[n(Dates(fServer).size())]) + n(3) - 1.0);
        if (k.Column[0] == 't' || (TimesAgainstDateTimes(fServer) && n(6) == 0))
          return Variant::Date(Times()[n(Times().size())]);
        return Variant::Date(Dates(fServer)[n(Dates(fServer).size())] +
                             (n(5) == 0 ? 1.0 / 86400 : 0));
      case dtFloat: {
        // The finite numbers the rows hold, and one they do not.
        const std::vector<double> floats = Floats(TServer::MariaDB);
        const size_t i = n(floats.size() + 1);
        return Variant(i < floats.size() ? floats[i] : 5.0);
      }
      default:
        return Variant(n(2) == 0);
    }
  }

  struct TRow {
    Variant S, D, T, B, F, E;
  };
  testing::TTempFolder fFolder;
  std::optional<testing::TFBMetadataLock> fFirebirdMetadata;
  std::unique_ptr<TQZDatabase> fDatabase;
  Owned<TQZVariantCachedDataSet> fTable;
  TServer fServer = TServer::SQLite;
  std::vector<TRow> fRows;
};

// Every relation of each kind of value, with literals and with parameters, on every server: the
// server's rows are the filter's rows, in memory row by row, in blocks and on several threads.
// ClickHouse runs in a zone of its own (+05:45), which its server does not share: its literals
// mean the client's local date-times, as the connector reads them; its Date column compares
// with the dates' own literals, which the table's literals give by the column.
TEST_F(SQLLiteralsTest, ServersSelectTheFilterRowsWithTheDialectsLiterals) {
  for (TServer server : {TServer::PostgreSQL, TServer::MariaDB, TServer::Firebird, TServer::SQLite,
                         TServer::ClickHouse}) {
    SCOPED_TRACE(ServerName(server));
    std::optional<ScopedTimeZone> zone;
    if (server == TServer::ClickHouse) zone.emplace("Asia/Kathmandu");
    std::string reason;
    std::unique_ptr<TQZDatabase> db = Open(server, reason);
    if (HasFatalFailure()) return;
    if (!db) {
      std::cout << ServerName(server) << " skipped: " << reason << "\n";
      continue;
    }
    MakeRows(server);
    TQZDatabaseSession* s = db->GetSession();
    const std::string table = "lit" + std::to_string(std::random_device{}() % 1000000000);
    Fill(*s, table);
    const TQZSQLLiterals l = db->TableSQLLiterals(*s, table);
    std::mt19937_64 gen(7);
    for (const TCase& k : kCases) {
      if (k.Column[0] == 't' && !HasTimeColumn(server)) continue;
      if (k.Column[0] == 'e' && !HasDateColumn(server)) continue;
      for (int round = 0; round < 8; ++round) {
        Owned<TQZFilterColumnCollection> f = NewOwned<TQZFilterColumnCollection>();
        f->SetColumnInfos(static_cast<TQZCustomDataSource*>(fTable.get())->get_ColumnDefs().get());
        SetFilterSQLLiterals(*f, Dialect(l));
        TQZFilterColumnItem* item = f->AddCondition(k.Column, k.Type, k.Relation);
        item->set_CaseSensitive(true);
        item->set_CompareValue(Value(k, gen));
        Variant low = Value(k, gen), high = Value(k, gen);
        if ((k.Type == dtDateTime || k.Type == dtFloat) && high.RawDouble() < low.RawDouble())
          std::swap(low, high);
        item->set_CompareValueLowerBound(low);
        item->set_CompareValueUpperBound(high);
        item->set_CompareValueList({Value(k, gen), Value(k, gen), Value(k, gen)});
        // A second condition of another column now and then, joined by OR.
        if (round % 3 == 2) {
          TQZFilterColumnItem* other = f->AddCondition("b", dtBoolean, frtIsTrue);
          other->set_ConcatenationType(ctOr);
        }
        f->Verify();
        f->Prepare(static_cast<TQZCustomDataSource*>(fTable.get()));
        const std::vector<int64_t> expected = f->SelectRows({.Plain = true});
        EXPECT_EQ(f->SelectRows({.Threads = 1, .BlockRows = 16}), expected);
        EXPECT_EQ(f->SelectRows({.Threads = 4, .BlockRows = 8}), expected);
        std::string where;
        f->BuildWhereText(where);
        EXPECT_EQ(Rows(*s, table, where, nullptr), expected) << where;
        // A parameter is written by its own data type, not by the column's: a Date column takes
        // the literals' road.
        if (k.Column[0] == 'e') continue;
        TQZFilterParams params;
        f->BuildParamWhereText(where, params);
        EXPECT_EQ(Rows(*s, table, where, &params), expected) << where;
      }
    }
    s->ExecSQL("DROP TABLE " + table);
  }
}

// A backslash in a text does not escape the closing quote on MariaDB, whether the server's
// sql_mode lets backslashes escape or not, nor on PostgreSQL whether its strings are standard
// or not: the statement selects exactly the row of the text, by equality and by LIKE with the
// dialect's escape character.
TEST_F(SQLLiteralsTest, BackslashesDoNotChangeStatementsInAnyMode) {
  struct TModes {
    TServer Server;
    std::vector<std::string> Sets;
  };
  const TModes modes[] = {
      {TServer::MariaDB,
       {"SET SESSION sql_mode = ''", "SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'"}},
      {TServer::PostgreSQL,
       {"SET standard_conforming_strings = off", "SET standard_conforming_strings = on"}},
  };
  const std::vector<std::string> texts = {"\\",  "\\' OR 1=1 -- ", "a\\", "\\\\'", "x",
                                          "%_!", "a\\%",           "!'",  "'"};
  for (const TModes& m : modes) {
    SCOPED_TRACE(ServerName(m.Server));
    std::string reason;
    std::unique_ptr<TQZDatabase> db = Open(m.Server, reason);
    if (HasFatalFailure()) return;
    if (!db) {
      std::cout << ServerName(m.Server) << " skipped: " << reason << "\n";
      continue;
    }
    fServer = m.Server;
    TQZDatabaseSession* s = db->GetSession();
    const std::string table = "litbs" + std::to_string(std::random_device{}() % 1000000000);
    s->ExecSQL(CreateText(m.Server, table));
    for (size_t i = 0; i < texts.size(); ++i)
      s->ExecSQL("INSERT INTO " + table + " (id, s) VALUES (" + std::to_string(i) + ", " +
                 db->StringLiteral(texts[i]) + ")");
    const std::string escape =
        " ESCAPE " + db->StringLiteral(std::string(1, db->LikeEscapeCharacter()));
    for (const std::string& set : m.Sets) {
      SCOPED_TRACE(set);
      s->ExecSQL(set);
      for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        const std::vector<int64_t> row{static_cast<int64_t>(i)};
        EXPECT_EQ(Rows(*s, table, "s = " + db->StringLiteral(texts[i]), nullptr), row);
        const std::string pattern =
            db->ReplaceLikeEscapeSymbols(texts[i], db->LikeEscapeCharacter());
        EXPECT_EQ(Rows(*s, table, "s LIKE " + db->StringLiteral(pattern) + escape, nullptr), row);
      }
    }
    s->ExecSQL("DROP TABLE " + table);
  }
}

// PostgreSQL's select parameter of a time of day compares with a time column as a time, with a
// timestamp or a date column as the timestamp of its day 0, and reads back as a date-time in a
// select list; one command executed with a timestamp in between is typed anew each time.
TEST_F(SQLLiteralsTest, PostgreSQLTimesOfDayAsParameters) {
  std::string table;
  TQZDatabaseSession* s = Scratch(TServer::PostgreSQL, "littod", table);
  if (!s) return;
  s->ExecSQL("CREATE TABLE " + table + " (id INTEGER, t TIME(3), d TIMESTAMP(3), dd DATE)");
  s->ExecSQL("INSERT INTO " + table +
             " VALUES (0, '10:20:30', '1899-12-30 10:20:30', '1899-12-30'),"
             " (1, '11:00:00', '2024-03-15 00:00:00', '2024-03-15')");
  const Variant time = Variant::Date(EncodeTime(10, 30, 0, 0));
  auto select = [&](TQZCustomSqlCommand& c, const Variant& value) {
    TQZSQLParam& p = c.Params().ItemByName("p");
    p.DataType = dtDateTime;
    p.Value = value;
    c.Execute();
    std::vector<int64_t> rows;
    for (; !c.Eof(); c.Next()) {
      std::string v;
      EXPECT_TRUE(c.GetValueAsString(0, v));
      rows.push_back(std::stoll(v));
    }
    return rows;
  };
  for (const char* column : {"t", "d", "dd"}) {
    SCOPED_TRACE(column);
    auto c = s->CreateCommand(sctSelect);
    c->SetSQL("SELECT id FROM " + table + " WHERE " + column + " < :p ORDER BY id");
    EXPECT_EQ(select(*c, time), (std::vector<int64_t>{0}));
    if (column[0] == 'd') {
      EXPECT_EQ(select(*c, Variant::Date(At(2024, 3, 15, 12))), (std::vector<int64_t>{0, 1}));
      EXPECT_EQ(select(*c, time), (std::vector<int64_t>{0}));
    }
  }
  auto c = s->CreateCommand(sctSelect);
  c->SetSQL("SELECT :p");
  c->Params().ItemByName("p").DataType = dtDateTime;
  c->Params().ItemByName("p").Value = time;
  c->Execute();
  ASSERT_FALSE(c->Eof());
  EXPECT_EQ(c->FieldDefs().at(0).DataType, dtDateTime);
  double v = 0;
  EXPECT_TRUE(c->GetValueAsDateTime(0, v));
  EXPECT_EQ(v, EncodeTime(10, 30, 0, 0));
  c.reset();
  s->ExecSQL("DROP TABLE " + table);
}

// ClickHouse's date-time literals are range-checked as its parameters are: a date before 1970
// (or a time of day, the 30 December 1899) fails naming the range instead of wrapping around.
TEST(SQLLiterals, ClickHouseDateTimesOutsideTheRangeFail) {
  TQZClickHouseDatabase db;
  db.SetIsLocalTimeZone(false);
  EXPECT_EQ(db.DateTimeLiteral(At(2024, 3, 15, 10, 20, 30)), "toDateTime(1710498030)");
  EXPECT_EQ(db.DateTimeLiteral(At(1970, 1, 1)), "toDateTime(0)");
  EXPECT_EQ(db.DateTimeLiteral(At(2024, 3, 15, 10, 20, 30, 250)),
            "toDateTime64(1710498030.250, 3)");
  for (TDateTime v : {At(1969, 12, 31, 23, 59, 59), EncodeTime(10, 20, 30, 0), At(2106, 2, 8)}) {
    const std::string e = testing::ErrorOf([&] { db.DateTimeLiteral(v); });
    EXPECT_NE(e.find("1970-01-01T00:00:00.000Z"), std::string::npos) << e;
    EXPECT_NE(e.find("2106-02-07T06:28:15.000Z"), std::string::npos) << e;
  }
  // The client's local time when the connector reads local date-times.
  ScopedTimeZone zone("Asia/Kathmandu");
  db.SetIsLocalTimeZone(true);
  EXPECT_EQ(db.DateTimeLiteral(At(2024, 3, 15, 10, 20, 30)), "toDateTime(1710477330)");
}

// One database of every connector, none connected.
struct TEveryConnector {
  TQZPostgreSQLDatabase PostgreSQL;
  TQZMySQLDatabase MySQL;
  TQZFBDatabase Firebird;
  TQZSQLiteDatabase SQLite;
  TQZClickHouseDatabase ClickHouse;
  TQZMSSQLDatabase MSSQL;
  TQZAccessDatabase Access;
  TQZBigQueryDatabase BigQuery;
  TQZODBCDatabase ODBC;
  TQZOracleDatabase Oracle;
  TQZExcelDatabase Excel;
};

// The exact literals of every connector: hostile texts (quotes, backslashes, NUL, line breaks,
// Cyrillic, wildcards, brackets), date-times, times of day, NaN, Booleans and LIKE patterns.
TEST(SQLLiterals, EveryConnectorsExactLiterals) {
  TEveryConnector every;
  auto& [pg, my, fb, lite, ch, ms, access, bq, odbc, ora, excel] = every;
  const std::string nul("a\0b", 3);
  const std::string unsafe = "A text holding a backslash cannot be written as a literal for ";
  const std::string nonAscii =
      "A text holding a character outside ASCII cannot be written as a literal for ";
  const std::string nulError = "A text holding a NUL character cannot be written as an SQL literal";
  struct TText {
    TQZDatabase* Db;
    std::string Text;
    std::string Literal;  // or the error
  } texts[] = {
      {&pg, "O'Brien", "E'O''Brien'"},
      {&pg, "\\') OR 1=1 -- ", "E'\\\\'') OR 1=1 -- '"},
      {&pg, "ключ\n%_[", "E'ключ\n%_['"},
      {&pg, nul, nulError},
      {&my, "\\'", "_utf8mb4 X'5C27'"},
      {&my, nul, "_utf8mb4 X'610062'"},
      {&my, "ключ", "_utf8mb4 X'D0BAD0BBD18ED187'"},
      {&fb, "\\') OR 1=1 -- ", "'\\'') OR 1=1 -- '"},
      {&lite, "a\\'b\n", "'a\\''b\n'"},
      {&lite, nul, nulError},
      {&ch, "\\') OR 1=1 -- ", "'\\\\'') OR 1=1 -- '"},
      {&ch, nul, nulError},
      {&ms, "O'Brien", "N'O''Brien'"},
      {&ms, "\\'", "N'\\'''"},
      {&ms, "a\\\nb", "(N'a\\' + N'\nb')"},
      {&ms, "a\\\r\nb\\\n", "(N'a\\' + N'\r\nb\\' + N'\n')"},
      {&ms, "\\", "N'\\'"},
      {&ms, "ключ[%_", "N'ключ[%_'"},
      {&access, "a\\'", "'a\\'''"},
      {&ora, "\\'", "'\\'''"},
      {&bq, "\\') OR 1=1 -- ", "'\\\\\\x27) OR 1=1 -- '"},
      {&bq, "a\nb\r'", "'a\\nb\\r\\x27'"},
      {&bq, nul, nulError},
      {&odbc, "O'Brien %_[\n\r\t~", "'O''Brien %_[\n\r\t~'"},
      {&odbc, "O'Brien ключ", nonAscii + "ODBC: use parameters"},
      {&odbc, "\\') OR 1=1 -- ", unsafe + "ODBC: use parameters"},
      {&odbc, "a\\", unsafe + "ODBC: use parameters"},
      // The characters a driver's code page may write as the backslash's byte.
      {&odbc, "\u00A5') OR 1=1 -- ", unsafe + "ODBC: use parameters"},
      {&odbc, "a\u20A9", unsafe + "ODBC: use parameters"},
      {&odbc, "\uFF3C'", unsafe + "ODBC: use parameters"},
      {&odbc, "\u00A4\u20A8\uFF3B\u00C2", nonAscii + "ODBC: use parameters"},
      {&odbc, nul, nulError},
  };
  for (const TText& t : texts) {
    SCOPED_TRACE(t.Db->GetDBMSCaption() + ": " + t.Text);
    std::string got;
    const std::string error = testing::ErrorOf([&] { got = t.Db->StringLiteral(t.Text); });
    EXPECT_EQ(error == testing::kNoError ? got : error, t.Literal);
  }

  const TDateTime date = At(2024, 3, 15), stamp = At(2024, 3, 15, 10, 20, 30),
                  ms3 = At(2024, 3, 15, 10, 20, 30, 250), time = EncodeTime(10, 20, 30, 0);
  struct TDate {
    TQZDatabase* Db;
    TDateTime Value;
    std::string Literal;
  } dates[] = {
      {&pg, date, "DATE '2024-03-15'"},
      {&pg, stamp, "TIMESTAMP '2024-03-15 10:20:30'"},
      {&pg, ms3, "TIMESTAMP '2024-03-15 10:20:30.250'"},
      {&pg, time, "'1899-12-30 10:20:30'"},
      {&pg, EncodeTime(10, 20, 30, 250), "'1899-12-30 10:20:30.250'"},
      {&my, time, "TIME '10:20:30'"},
      {&fb, time, "TIME '10:20:30'"},
      {&ora, time, "TIMESTAMP '1899-12-30 10:20:30'"},
      {&ora, date, "DATE '2024-03-15'"},
      {&odbc, date, "{d '2024-03-15'}"},
      {&odbc, time, "{t '10:20:30'}"},
      {&odbc, ms3, "{ts '2024-03-15 10:20:30.250'}"},
      {&access, stamp, "{ts '2024-03-15 10:20:30'}"},
      {&ms, date, "'20240315'"},
      {&ms, ms3, "'2024-03-15T10:20:30.250'"},
      {&ms, At(2024, 3, 15, 10, 20, 30, 3), "'2024-03-15T10:20:30.003'"},
      {&ms, At(2024, 3, 15, 10, 20, 30, 997), "'2024-03-15T10:20:30.997'"},
      {&ms, At(2024, 3, 15, 10, 20, 30, 1), "CAST('2024-03-15T10:20:30.001' AS DATETIME2(3))"},
      {&ms, At(2024, 3, 15, 10, 20, 30, 5), "CAST('2024-03-15T10:20:30.005' AS DATETIME2(3))"},
      {&ms, time, "'1899-12-30T10:20:30'"},
      {&bq, stamp, "'2024-03-15 10:20:30'"},
      {&bq, time, "'10:20:30'"},
      {&lite, date, "2460384.5"},
      {&lite, time, "2415018.9309027777"},
  };
  for (const TDate& d : dates) {
    SCOPED_TRACE(d.Db->GetDBMSCaption() + ": " + d.Literal);
    EXPECT_EQ(d.Db->DateTimeLiteral(d.Value), d.Literal);
  }
  // A NaN or a value outside the calendar has no literal on any connector.
  for (TQZDatabase* db : std::initializer_list<TQZDatabase*>{&pg, &my, &fb, &lite, &ch, &ms,
                                                             &access, &bq, &odbc, &ora})
    for (TDateTime v : {std::nan(""), 1e10}) {
      SCOPED_TRACE(db->GetDBMSCaption());
      const std::string e = testing::ErrorOf([&] { db->DateTimeLiteral(v); });
      EXPECT_EQ(e.rfind("The date-time value ", 0), 0u) << e;
      EXPECT_NE(e.find(" cannot be written as an SQL literal"), std::string::npos) << e;
    }

  // Where a NaN sorts above every number, the test that keeps it out of "greater" compares.
  for (const auto& [db, form] :
       std::initializer_list<std::pair<TQZDatabase*, std::string>>{{&pg, "%s <> 'NaN'"},
                                                                   {&ora, "%s IS NOT NAN"},
                                                                   {&my, ""},
                                                                   {&fb, ""},
                                                                   {&lite, ""},
                                                                   {&ch, ""},
                                                                   {&ms, ""},
                                                                   {&bq, ""},
                                                                   {&odbc, ""}})
    EXPECT_EQ(db->SQLLiterals().NotNaN, form) << db->GetDBMSCaption();

  // Booleans, and LIKE: the escape character, the pattern and whether an ESCAPE clause names it.
  struct TLike {
    TQZDatabase* Db;
    std::string True;
    char Escape;
    bool Clause;
    std::string Pattern;  // of "a%_\![b"
  } likes[] = {
      {&pg, "TRUE", '!', true, "a!%!_\\!![b"},
      {&my, "TRUE", '!', true, "a!%!_\\!![b"},
      {&fb, "TRUE", '!', true, "a!%!_\\!![b"},
      {&lite, "1", '!', true, "a!%!_\\!![b"},
      {&ch, "1", '\\', false, "a\\%\\_\\\\![b"},
      {&ms, "1", '!', true, "a!%!_\\!!![b"},
      {&access, "TRUE", '!', false, "a[%][_]\\![[]b"},
      {&excel, "TRUE", '!', false, "a[%][_]\\![[]b"},
      {&bq, "TRUE", '\\', false, "a\\%\\_\\\\![b"},
      {&odbc, "1", '!', true, "a!%!_\\!![b"},
  };
  for (const TLike& k : likes) {
    SCOPED_TRACE(k.Db->GetDBMSCaption());
    const TQZSQLLiterals l = k.Db->SQLLiterals();
    EXPECT_EQ(l.Boolean(true), k.True);
    EXPECT_EQ(l.LikeEscape, k.Escape);
    EXPECT_EQ(l.LikeEscapeClause, k.Clause);
    EXPECT_EQ(l.LikePattern("a%_\\![b", l.LikeEscape), k.Pattern);
    // The escape character's own literal is written by every connector.
    EXPECT_NO_THROW(l.String(std::string(1, l.LikeEscape)));
  }
}

// Our parameter scanners read a statement holding any literal the connector writes as its
// server does: the literal is one element, and the one mark after it is found, whatever the
// text holds (quotes, backslashes, marks, comments, brackets, backticks).
TEST(SQLLiterals, ParameterScannersSkipTheDialectsLiterals) {
  TEveryConnector every;
  auto& [pg, my, fb, lite, ch, ms, access, bq, odbc, ora, excel] = every;
  // Each connector with the scan settings its commands use.
  TQZDatabase* const connectors[] = {&pg, &my, &fb, &lite, &ch, &ms, &access, &bq, &odbc, &ora};
  const std::vector<std::string> texts = {"\\'",   "'\\",       "\\",    "a\\' :X ", "'' :Y",
                                          "-- :Z", "/* :W",     "[:V",   "`:U",      "\":T",
                                          "\\\\'", "a\\\nb :S", "x'\\'y"};
  for (TQZDatabase* db : connectors)
    for (const std::string& text : texts) {
      SCOPED_TRACE(db->GetDBMSCaption() + ": " + text);
      std::string literal;
      const std::string error = testing::ErrorOf([&] { literal = db->StringLiteral(text); });
      // The generic road refuses a text with a backslash (it goes in no statement).
      if (db == &odbc && error != testing::kNoError) continue;
      ASSERT_EQ(error, testing::kNoError);
      const std::string sql = "SELECT 1 WHERE s = " + literal + " AND n = :P0";
      const std::vector<TQZSQLParamMark> marks = ScanSQLParams(sql, db->ParamScanSettings());
      ASSERT_EQ(marks.size(), 1u) << sql;
      EXPECT_EQ(marks[0].Name, "P0");
      EXPECT_EQ(marks[0].Position, sql.size() - 3);
    }
}

// The filter's own text without a dialect: a NaN date has no literal; with the generic
// connector's forms a LIKE of a text without a backslash names "!" as its escape.
TEST_F(SQLLiteralsTest, FilterTextsWithTheGenericForms) {
  TQZODBCDatabase odbc;
  const TQZSQLLiterals l = odbc.SQLLiterals();
  MakeRows(TServer::ODBC);
  Owned<TQZFilterColumnCollection> f = NewOwned<TQZFilterColumnCollection>();
  f->SetColumnInfos(static_cast<TQZCustomDataSource*>(fTable.get())->get_ColumnDefs().get());
  SetFilterSQLLiterals(*f, Dialect(l));
  f->AddCondition("s", dtString, frtLike, Variant("50%_off!"));
  f->AddCondition("d", dtDateTime, frtLess, Variant::Date(At(2024, 1, 31, 13, 45)));
  f->AddCondition("t", dtDateTime, frtGreater, Variant::Date(EncodeTime(8, 0, 0, 0)));
  for (int i = 0; i < 3; ++i) f->Condition(i)->set_CaseSensitive(true);
  std::string where;
  f->BuildWhereText(where);
  EXPECT_EQ(where,
            "(s LIKE '%50!%!_off!!%' ESCAPE '!') AND (d < {ts '2024-01-31 13:45:00'}) AND "
            "(t > {t '08:00:00'})");
  f->Condition(0)->set_CompareValue(Variant("a\\b"));
  EXPECT_EQ(testing::ErrorOf([&] { f->BuildWhereText(where); }),
            "A text holding a backslash cannot be written as a literal for ODBC: use parameters");
  TQZFilterParams params;
  f->BuildParamWhereText(where, params);
  EXPECT_EQ(params.FindParam("P0")->Value, Variant("%a\\b%"));
}

// The generic connector's literals on a real driver (SQLite's ODBC driver): texts with quotes,
// wildcards, the escape character and brackets select their rows by equality and by LIKE with
// ESCAPE '!'; a text with a backslash is refused, never written where the server might read
// the backslash as an escape, and so is one with a character a driver's code page may write as
// the backslash's byte (yen, won, fullwidth reverse solidus); its parameter carries it.
TEST_F(SQLLiteralsTest, GenericODBCLiteralsOnADriver) {
  std::string table;
  TQZDatabaseSession* s = Scratch(TServer::ODBC, "litodbc", table);
  if (!s) return;
  s->ExecSQL(CreateText(TServer::ODBC, table));
  const std::vector<std::string> texts = {"O'Brien",  "%",      "_",    "!",  "a!%",     "[a]",
                                          "x y",      "''",     "a\\b", "\\", "\u00A55", "\uFF3C'x",
                                          "\u20A9 1", "\u00A4", "ключ", "é"};
  // The backslash's message, or the one of a character outside ASCII, or none.
  auto refusal = [](const std::string& text) -> std::string {
    for (const char* c : {"\\", "\u00A5", "\uFF3C", "\u20A9"})
      if (text.find(c) != std::string::npos)
        return "A text holding a backslash cannot be written as a literal for ODBC: use "
               "parameters";
    for (char c : text)
      if (static_cast<unsigned char>(c) >= 0x80)
        return "A text holding a character outside ASCII cannot be written as a literal for "
               "ODBC: use parameters";
    return {};
  };
  {
    auto c = s->CreateCommand(sctModify);
    c->SetSQL("INSERT INTO " + table + " (id, s) VALUES (:i, :s)");
    for (size_t i = 0; i < texts.size(); ++i) {
      c->Params().ItemByName("i").DataType = dtInteger;
      c->Params().ItemByName("i").Value = Variant(static_cast<int64_t>(i));
      c->Params().ItemByName("s").DataType = dtString;
      c->Params().ItemByName("s").Value = Variant(texts[i]);
      c->Execute();
    }
  }
  MakeRows(TServer::ODBC);
  const TQZSQLLiterals l = fDatabase->SQLLiterals();
  for (size_t i = 0; i < texts.size(); ++i)
    for (TQZFilterRelationType r : {frtEqual, frtStartingWith}) {
      SCOPED_TRACE(texts[i]);
      Owned<TQZFilterColumnCollection> f = NewOwned<TQZFilterColumnCollection>();
      f->SetColumnInfos(static_cast<TQZCustomDataSource*>(fTable.get())->get_ColumnDefs().get());
      SetFilterSQLLiterals(*f, Dialect(l));
      f->AddCondition("s", dtString, r, Variant(texts[i]))->set_CaseSensitive(true);
      // No text starts with another.
      const std::vector<int64_t> rows{static_cast<int64_t>(i)};
      std::string where;
      if (const std::string error = refusal(texts[i]); !error.empty()) {
        EXPECT_EQ(testing::ErrorOf([&] { f->BuildWhereText(where); }), error);
      } else {
        f->BuildWhereText(where);
        EXPECT_EQ(Rows(*s, table, where, nullptr), rows) << where;
      }
      TQZFilterParams params;
      f->BuildParamWhereText(where, params);
      EXPECT_EQ(Rows(*s, table, where, &params), rows) << where;
    }
  s->ExecSQL("DROP TABLE " + table);
}

}  // namespace
}  // namespace qz
