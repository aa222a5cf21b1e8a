// The stored settings of every database kind, pinned as the bytes they have always written: a
// new database and one with the layer's settings changed (the prompt on, so no sealed password,
// whose bytes are random), each saved under "Database" of the kind's scheme type. Each text
// loads back into a new database of the kind and saves again unchanged.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "config/config_tree.h"
#include "config/scheme_service.h"
#include "config/testing/config_forms.h"
#include "nodes/io/db/clickhouse/clickhouse_database.h"
#include "nodes/io/db/database.h"
#include "nodes/io/db/db_module.h"
#include "nodes/io/db/interbase/ib_database.h"
#include "nodes/io/db/mssql/mssql_database.h"
#include "nodes/io/db/mysql/my_database.h"
#include "nodes/io/db/odbc/odbc_bigquery.h"
#include "nodes/io/db/odbc/odbc_database.h"
#include "nodes/io/db/odbc/odbc_files.h"
#include "nodes/io/db/oracle/ora_database.h"
#include "nodes/io/db/postgresql/pg_database.h"
#include "nodes/io/db/sqlite/sqlite_database.h"

namespace qz {
namespace {

struct TKind {
  const char* Name;
  std::function<std::unique_ptr<TQZDatabase>()> Make;
  Ref<IQZConfigSchemeType> (*SchemeType)();
  // The kind's own settings other than their defaults (nil: the layer's only).
  std::function<void(TQZDatabase&)> ChangeOwn;
  const char* Fresh;    // the stored form of a new database
  const char* Changed;  // the stored form with the layer's and the kind's settings changed
};

template <class T, class F>
std::function<void(TQZDatabase&)> Own(F f) {
  return [f](TQZDatabase& db) { f(static_cast<T&>(db)); };
}

template <class T>
std::unique_ptr<TQZDatabase> MakeOf() {
  return std::make_unique<T>();
}

// The layer's settings other than their defaults (the password under the prompt: not stored).
void Change(TQZDatabase& db) {
  db.SetDatabasePath("server:5000/sales");
  db.SetUserName("analyst");
  db.SetSystemTables(true);
  db.SetQuotedObjectNames(false);
  db.SetLoginPrompt(true);
  db.SetPassword("secret");
}

std::string Saved(TQZDatabase& db, IQZConfigSchemeType* type) {
  Ref<IQZConfig> config = CreateConfig(CreateScheme("Database", type).get());
  Ref<IQZConfigWriterElement> root = config->get_Elements()->Add("Database", type);
  db.SaveSettings(*root);
  return testing::WriteConfigXmlBytes(config.get(), false);
}

void LoadInto(TQZDatabase& db, IQZConfigSchemeType* type, std::string_view text) {
  Ref<IQZConfig> config = CreateConfig(CreateScheme("Database", type).get());
  testing::ReadConfigXmlBytes(config.get(), text);
  Ref<IQZConfigWriterElement> root = config->get_Elements()->FindWriter("Database");
  ASSERT_TRUE(root);
  db.LoadSettings(*root.As<IQZConfigReaderElement>());
}

// A text as a C++ literal (to read a changed form off a failure).
std::string Literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n\"\n\"";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

const TKind kKinds[] = {
    {"SQLite", MakeOf<TQZSQLiteDatabase>, &TQZSQLiteDatabase::SettingsSchemeType,
     Own<TQZSQLiteDatabase>([](TQZSQLiteDatabase& db) {
       db.SetInMemoryDBMode(true);
       db.SetCreateDBIfNotExists(true);
       db.SetConnectionTimeout(7);
       db.SetLockTimeout(3);
       TQZSQLitePragmas pragmas;
       pragmas.JournalMode = sqltJournalWAL;
       pragmas.CacheSize = 64;
       db.SetPragmas(pragmas);
       TQZSQLiteFunctionDefs functions;
       functions.LikeMode = sqltLikeCase;
       db.SetFunctions(functions);
     }),
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<Database>\n"
     "\t<PoolOptions/>\n"
     "\t<Pragmas/>\n"
     "\t<Functions/>\n"
     "</Database>\n",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<Database DatabasePath=\"server:5000/sales\" SystemTables=\"true\" "
     "QuotedObjectNames=\"false\" UserName=\"analyst\" LoginPrompt=\"true\" "
     "ConnectionTimeout=\"7\" LockTimeout=\"3\" InMemoryDBMode=\"true\" "
     "CreateDBIfNotExists=\"true\">\n"
     "\t<PoolOptions/>\n"
     "\t<Pragmas JournalMode=\"sqltJournalWAL\" CacheSize=\"64\"/>\n"
     "\t<Functions LikeMode=\"sqltLikeCase\"/>\n"
     "</Database>\n"},
    {"ClickHouse", MakeOf<TQZClickHouseDatabase>, &TQZClickHouseDatabase::SettingsSchemeType,
     Own<TQZClickHouseDatabase>([](TQZClickHouseDatabase& db) {
       db.SetCompressionMethod(ccmNone);
       db.SetIsLocalTimeZone(true);
       db.SetConnectionTimeout(7);
       db.SetLockTimeout(3);
     }),
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<Database>\n"
     "\t<SSLOptions/>\n"
     "</Database>\n",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<Database DatabasePath=\"server:5000/sales\" SystemTables=\"true\" "
     "QuotedObjectNames=\"false\" UserName=\"analyst\" LoginPrompt=\"true\" "
     "ConnectionTimeout=\"7\" LockTimeout=\"3\">\n"
     "\t<SSLOptions/>\n"
     "</Database>\n"},
    {"PostgreSQL", MakeOf<TQZPostgreSQLDatabase>, &TQZPostgreSQLDatabase::SettingsSchemeType,
     Own<TQZPostgreSQLDatabase>([](TQZPostgreSQLDatabase& db) {
       db.SetConnectionTimeout(7);
       db.SetLockTimeout(3);
       db.SSL().SetSSLMode(smRequire);
       db.SSL().SetSSLCA("/etc/ca.pem");
     }),
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<Database>\n"
     "\t<PoolOptions/>\n"
     "\t<SSLOptions/>\n"
     "</Database>\n",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<Database DatabasePath=\"server:5000/sales\" SystemTables=\"true\" "
     "QuotedObjectNames=\"false\" UserName=\"analyst\" LoginPrompt=\"true\" "
     "ConnectionTimeout=\"7\" LockTimeout=\"3\">\n"
     "\t<PoolOptions/>\n"
     "\t<SSLOptions SSLMode=\"smRequire\" SSLCA=\"/etc/ca.pem\"/>\n"
     "</Database>\n"},
    {"MySQL", MakeOf<TQZMySQLDatabase>, &TQZMySQLDatabase::SettingsSchemeType,
     Own<TQZMySQLDatabase>([](TQZMySQLDatabase& db) {
       db.SetConnectionTimeout(7);
       db.SetLockTimeout(3);
       db.SSL().SetSSLCert("/etc/client.pem");
     }),
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<Database>\n"
     "\t<PoolOptions/>\n"
     "\t<SSLOptions/>\n"
     "</Database>\n",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<Database DatabasePath=\"server:5000/sales\" SystemTables=\"true\" "
     "QuotedObjectNames=\"false\" UserName=\"analyst\" LoginPrompt=\"true\" "
     "ConnectionTimeout=\"7\" LockTimeout=\"3\">\n"
     "\t<PoolOptions/>\n"
     "\t<SSLOptions SSLCert=\"/etc/client.pem\"/>\n"
     "</Database>\n"},
    {"ODBC", MakeOf<TQZODBCDatabase>, &TQZODBCDatabase::SettingsSchemeType,
     Own<TQZODBCDatabase>([](TQZODBCDatabase& db) {
       db.SetConnectionTimeout(7);
       db.SetLockTimeout(3);
     }),
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<Database>\n"
     "\t<PoolOptions/>\n"
     "</Database>\n",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<Database DatabasePath=\"server:5000/sales\" SystemTables=\"true\" "
     "QuotedObjectNames=\"false\" UserName=\"analyst\" LoginPrompt=\"true\" "
     "ConnectionTimeout=\"7\" LockTimeout=\"3\">\n"
     "\t<PoolOptions/>\n"
     "</Database>\n"},
    {"Access", MakeOf<TQZAccessDatabase>, &TQZAccessDatabase::SettingsSchemeType, nullptr,
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<Database/>\n",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<Database DatabasePath=\"server:5000/sales\" SystemTables=\"true\" "
     "QuotedObjectNames=\"false\" UserName=\"analyst\" LoginPrompt=\"true\"/>\n"},
    {"Excel", MakeOf<TQZExcelDatabase>, &TQZExcelDatabase::SettingsSchemeType, nullptr,
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<Database SystemTables=\"true\">\n"
     "\t<PoolOptions/>\n"
     "</Database>\n",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<Database DatabasePath=\"server:5000/sales\" SystemTables=\"true\" "
     "QuotedObjectNames=\"false\" UserName=\"analyst\" LoginPrompt=\"true\">\n"
     "\t<PoolOptions/>\n"
     "</Database>\n"},
    {"Oracle", MakeOf<TQZOracleDatabase>, &TQZOracleDatabase::SettingsSchemeType,
     Own<TQZOracleDatabase>([](TQZOracleDatabase& db) { db.SetConnectionTimeout(7); }),
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<Database/>\n",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<Database DatabasePath=\"server:5000/sales\" SystemTables=\"true\" "
     "QuotedObjectNames=\"false\" UserName=\"analyst\" LoginPrompt=\"true\" "
     "ConnectionTimeout=\"7\"/>\n"},
    {"MSSQL", MakeOf<TQZMSSQLDatabase>, &TQZMSSQLDatabase::SettingsSchemeType,
     Own<TQZMSSQLDatabase>([](TQZMSSQLDatabase& db) { db.SetCharacterSet("cp1251"); }),
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<Database>\n"
     "\t<PoolOptions/>\n"
     "</Database>\n",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<Database DatabasePath=\"server:5000/sales\" SystemTables=\"true\" "
     "QuotedObjectNames=\"false\" UserName=\"analyst\" LoginPrompt=\"true\" "
     "CharacterSet=\"cp1251\">\n"
     "\t<PoolOptions/>\n"
     "</Database>\n"},
    {"BigQuery", MakeOf<TQZBigQueryDatabase>, &TQZBigQueryDatabase::SettingsSchemeType,
     Own<TQZBigQueryDatabase>([](TQZBigQueryDatabase& db) {
       db.SetEmail("robot@example.com");
       db.SetKeyFilePath("/keys/robot.json");
       db.SetIsRequestGoogleDrive(true);
     }),
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<Database>\n"
     "\t<PoolOptions/>\n"
     "</Database>\n",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<Database DatabasePath=\"server:5000/sales\" SystemTables=\"true\" "
     "QuotedObjectNames=\"false\" UserName=\"analyst\" LoginPrompt=\"true\" "
     "Email=\"robot@example.com\" KeyFilePath=\"/keys/robot.json\">\n"
     "\t<PoolOptions/>\n"
     "</Database>\n"},
    {"InterBase", MakeOf<TQZIBDatabase>, &TQZIBDatabase::SettingsSchemeType,
     Own<TQZIBDatabase>([](TQZIBDatabase& db) {
       db.SetCharacterSet("UTF8");
       db.SetConnectionTimeout(7);
       db.SetLockTimeout(3);
     }),
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<Database CodePage=\"UTF8\">\n"
     "\t<PoolOptions/>\n"
     "</Database>\n",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<Database DatabasePath=\"server:5000/sales\" SystemTables=\"true\" "
     "QuotedObjectNames=\"false\" UserName=\"analyst\" LoginPrompt=\"true\" "
     "ConnectionTimeout=\"7\" LockTimeout=\"3\" CodePage=\"UTF8\">\n"
     "\t<PoolOptions/>\n"
     "</Database>\n"},
};

TEST(DatabaseSettings, TheStoredFormOfEveryKindIsPinned) {
  RegisterDatabaseModule();
  for (const TKind& k : kKinds) {
    SCOPED_TRACE(k.Name);
    Ref<IQZConfigSchemeType> type = k.SchemeType();
    std::unique_ptr<TQZDatabase> fresh = k.Make();
    const std::string freshText = Saved(*fresh, type.get());
    EXPECT_EQ(freshText, k.Fresh) << Literal(freshText);
    std::unique_ptr<TQZDatabase> changed = k.Make();
    Change(*changed);
    if (k.ChangeOwn) k.ChangeOwn(*changed);
    const std::string changedText = Saved(*changed, type.get());
    EXPECT_EQ(changedText, k.Changed) << Literal(changedText);

    // The pinned texts load and save again as they were.
    for (const char* text : {k.Fresh, k.Changed}) {
      std::unique_ptr<TQZDatabase> back = k.Make();
      LoadInto(*back, type.get(), text);
      EXPECT_EQ(Saved(*back, type.get()), text);
    }
    std::unique_ptr<TQZDatabase> back = k.Make();
    LoadInto(*back, type.get(), k.Changed);
    EXPECT_EQ(back->DatabasePath(), "server:5000/sales");
    EXPECT_EQ(back->UserName(), "analyst");
    EXPECT_TRUE(back->SystemTables());
    EXPECT_FALSE(back->QuotedObjectNames());
    EXPECT_TRUE(back->LoginPrompt());
  }
}

}  // namespace
}  // namespace qz
