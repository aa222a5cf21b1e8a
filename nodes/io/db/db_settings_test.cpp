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
#include "core/testing/error_of.h"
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
#include "nodes/io/password_cipher.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using ::qz::testing::ErrorOf;
using ::qz::testing::kNoError;

// One row per database kind, shared by the XML, binary, unknown-value and password tests. Adding a
// kind takes a row here for the XML and password checks, and a row under the same name in
// kBinaryPins for the binary check.
struct TKind {
  // Shown in failure traces and used as the lookup key of KindNamed, so the other tables must
  // spell it exactly the same way.
  const char* Name;
  // Makes a new database on each call, so that a test can compare several objects of the kind
  // without one inheriting settings from another.
  std::function<std::unique_ptr<TQZDatabase>()> Make;
  // Returns a counted reference. Callers keep it in a local, because Saved and the load helpers
  // take the raw pointer.
  Ref<IQZConfigSchemeType> (*SchemeType)();
  // The kind's own settings other than their defaults (nil: the layer's only).
  std::function<void(TQZDatabase&)> ChangeOwn;
  // Compared byte for byte, with the XML declaration, the tabs and the final newline. A setting at
  // the scheme's default is left out, while nested elements such as PoolOptions are written even
  // when empty.
  const char* Fresh;    // the stored form of a new database
  // Must match what Change followed by ChangeOwn gives. A value altered in either function has to
  // be altered here and in the kind's binary pin too.
  const char* Changed;  // the stored form with the layer's and the kind's settings changed
};

// Wraps a lambda over a concrete kind into the common signature. T is named by the caller and F is
// deduced. The static_cast is not checked at run time, so T must be the class that the same row's
// Make creates.
template <class T, class F>
std::function<void(TQZDatabase&)> Own(F f) {
  return [f](TQZDatabase& db) { f(static_cast<T&>(db)); };
}

// A plain function template, so that naming MakeOf with a kind's class in a row is enough to fill
// Make.
template <class T>
std::unique_ptr<TQZDatabase> MakeOf() {
  return std::make_unique<T>();
}

// The layer's settings other than their defaults (the password under the prompt: not stored).
void Change(TQZDatabase& db) {
  db.SetDatabasePath("server:5000/sales");
  db.SetUserName("analyst");
  // Excel starts with this setting on, so for that kind the call changes nothing and its Fresh
  // text already holds the attribute.
  db.SetSystemTables(true);
  db.SetQuotedObjectNames(false);
  db.SetLoginPrompt(true);
  // No Changed text holds a password element, so the pins also prove that the prompt keeps the
  // password out. It also lets these texts be saved with no work folder set up for sealing.
  db.SetPassword("secret");
}

// Builds a one-element document, lets the database write its settings into that element and
// returns the XML bytes. Errors thrown by SaveSettings pass through to the caller, which the test
// without a work folder relies on.
std::string Saved(TQZDatabase& db, IQZConfigSchemeType* type) {
  // The scheme declares a root called "Database" of this type. The name given to Add on the next
  // line and to FindWriter in the load helpers has to be the same.
  Ref<IQZConfig> config = CreateConfig(CreateScheme("Database", type).get());
  Ref<IQZConfigWriterElement> root = config->get_Elements()->Add("Database", type);
  db.SaveSettings(*root);
  return testing::WriteConfigXmlBytes(config.get(), false);
}

// The binary form of the same document, in hexadecimal.
std::string SavedBinary(TQZDatabase& db, IQZConfigSchemeType* type) {
  Ref<IQZConfig> config = CreateConfig(CreateScheme("Database", type).get());
  Ref<IQZConfigWriterElement> root = config->get_Elements()->Add("Database", type);
  db.SaveSettings(*root);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  // The bytes are taken as unsigned char because a signed one of 0x80 or more would give a
  // negative index after the shift. For example, 0xc3 gives digits 12 and 3, written as "c3".
  for (unsigned char c : testing::WriteConfigBinaryBytes(config.get())) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// The reverse of SavedBinary: turns the hexadecimal text back into bytes, reads them into an empty
// document of the given type and loads the database from its root.
void LoadBinaryInto(TQZDatabase& db, IQZConfigSchemeType* type, std::string_view hex) {
  std::string bytes;
  // Takes two digits at a time, so "5a" becomes the single byte 90. Writing the bound as i + 1
  // keeps an empty text out of the loop and ignores an odd last digit.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  Ref<IQZConfig> config = CreateConfig(CreateScheme("Database", type).get());
  testing::ReadConfigBinaryBytes(config.get(), bytes);
  Ref<IQZConfigWriterElement> root = config->get_Elements()->FindWriter("Database");
  // A fatal assertion can only stand in a function returning void, and it leaves this helper only.
  // After a failure here the calling test goes on with a database that was not loaded.
  ASSERT_TRUE(root);
  // LoadSettings wants the reader interface, so the element found as a writer is asked for its
  // other interface.
  db.LoadSettings(*root.As<IQZConfigReaderElement>());
}

// Loads into the database as it stands, without resetting it first. Tests use this to see what a
// load does to earlier values. An exception from LoadSettings goes on to the caller, where ErrorOf
// can catch it.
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
    // Only the quote and the backslash need a leading backslash. A tab is copied as it is, which
    // is still valid inside a literal and gives the same bytes.
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      // Writes an escaped newline, closes the literal and opens another on the next line, matching
      // the layout of the tables below. A text that ends in a newline therefore ends in an empty
      // literal, which adds nothing when pasted.
      out += "\\n\"\n\"";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// The texts do not name their kind: a new Access and a new Oracle database both save as an empty
// Database element. The scheme type and the class chosen by the test decide how a text is read.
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
       // Differs from the default on purpose: the unknown-value test starts from this database and
       // expects this like mode to survive a number the kind does not know.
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
       // The pinned text has no attribute for this setting or for the local time zone below, so a
       // save that began to write either one would fail the comparison.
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
       // Stored in the nested SSLOptions element under the enumeration's name, "smRequire", not as
       // a number. Renaming the stored name would break the pin.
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
       // These two values also serve the failed-load test, which feeds this row's Changed text to
       // a MySQL database and checks that 7 and 3 did not arrive.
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
       // The pinned text has no attribute for this setting; of the three set here, Email and
       // KeyFilePath are the ones that show up.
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
       // The character set is stored as CodePage. A new database of this kind already saves
       // "UTF8", so this call leaves the text as it was and the two timeouts make the difference.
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

// A database of the kind with the layer's and its own settings changed.
std::unique_ptr<TQZDatabase> MakeChanged(const TKind& k) {
  std::unique_ptr<TQZDatabase> db = k.Make();
  Change(*db);
  // Access and Excel have no function of their own, and calling an empty std::function would
  // throw. The kind's changes run after the layer's, so a kind could override a layer value.
  if (k.ChangeOwn) k.ChangeOwn(*db);
  return db;
}

// Checks both directions for each kind: setters to text against the pins, then pinned text to
// database to the same text.
TEST(DatabaseSettings, TheStoredFormOfEveryKindIsPinned) {
  // Each test registers the module itself, so any one can run alone. In a full run it is called
  // many times in one process and must bear that.
  RegisterDatabaseModule();
  for (const TKind& k : kKinds) {
    SCOPED_TRACE(k.Name);
    // Held for the whole pass, because the raw pointer taken from it is used for each save and
    // load below.
    Ref<IQZConfigSchemeType> type = k.SchemeType();
    std::unique_ptr<TQZDatabase> fresh = k.Make();
    const std::string freshText = Saved(*fresh, type.get());
    // On a mismatch the actual text is printed as a C++ literal, ready to compare with the table
    // or to replace the pin when the change of format is intended.
    EXPECT_EQ(freshText, k.Fresh) << Literal(freshText);
    std::unique_ptr<TQZDatabase> changed = MakeChanged(k);
    const std::string changedText = Saved(*changed, type.get());
    EXPECT_EQ(changedText, k.Changed) << Literal(changedText);

    // The pinned texts load and save again as they were.
    for (const char* text : {k.Fresh, k.Changed}) {
      // A new object for each text. With a shared one, a setting left over from the first load
      // could hide one that the second load failed to assign.
      std::unique_ptr<TQZDatabase> back = k.Make();
      LoadInto(*back, type.get(), text);
      EXPECT_EQ(Saved(*back, type.get()), text);
    }
    std::unique_ptr<TQZDatabase> back = k.Make();
    LoadInto(*back, type.get(), k.Changed);
    // The getters look at the loaded values directly, without passing through another save.
    EXPECT_EQ(back->DatabasePath(), "server:5000/sales");
    EXPECT_EQ(back->UserName(), "analyst");
    EXPECT_TRUE(back->SystemTables());
    EXPECT_FALSE(back->QuotedObjectNames());
    EXPECT_TRUE(back->LoginPrompt());
  }
}

// Finds a row by its text and returns a reference into the constant table, valid for the whole
// run. With no null to return, an unknown name throws, which fails the test instead of skipping
// the row.
const TKind& KindNamed(std::string_view name) {
  for (const TKind& k : kKinds)
    if (name == k.Name) return k;
  throw std::logic_error("no such kind");
}

// The binary form of every kind (hexadecimal): the same documents as the XML pins.
struct TBinaryPin {
  // Must be the name of a row in kKinds; the databases, scheme type and XML texts all come from
  // there.
  const char* Name;
  // Lower-case digits with no separators, as SavedBinary writes them. The comparison is on the
  // text, so capitals would not match.
  const char* Fresh;
  const char* Changed;
};
// The test walks this table and not kKinds, so a kind without a row here has no binary check. Rows
// are matched by name, and their order does not matter.
const TBinaryPin kBinaryPins[] = {
    {"SQLite",
     "515a42c301000000010844617461626173650000030b506f6f6c4f7074696f6e7300000007507261676d6173"
     "0000000946756e6374696f6e73000000",
     "515a42c3010000000108446174616261736500090c44617461626173655061746807117365727665723a3530"
     "30302f73616c65730c53797374656d5461626c657301011151756f7465644f626a6563744e616d6573010008"
     "557365724e616d650707616e616c7973740b4c6f67696e50726f6d7074010111436f6e6e656374696f6e5469"
     "6d656f757405070000000b4c6f636b54696d656f757405030000000e496e4d656d6f727944424d6f64650101"
     "13437265617465444249664e6f744578697374730101030b506f6f6c4f7074696f6e7300000007507261676d"
     "617300020b4a6f75726e616c4d6f6465090509436163686553697a650540000000000946756e6374696f6e73"
     "0001084c696b654d6f6465090100"},
    {"ClickHouse", "515a42c301000000010844617461626173650000010a53534c4f7074696f6e73000000",
     "515a42c3010000000108446174616261736500070c44617461626173655061746807117365727665723a3530"
     "30302f73616c65730c53797374656d5461626c657301011151756f7465644f626a6563744e616d6573010008"
     "557365724e616d650707616e616c7973740b4c6f67696e50726f6d7074010111436f6e6e656374696f6e5469"
     "6d656f757405070000000b4c6f636b54696d656f75740503000000010a53534c4f7074696f6e73000000"},
    {"PostgreSQL",
     "515a42c301000000010844617461626173650000020b506f6f6c4f7074696f6e730000000a53534c4f707469"
     "6f6e73000000",
     "515a42c3010000000108446174616261736500070c44617461626173655061746807117365727665723a3530"
     "30302f73616c65730c53797374656d5461626c657301011151756f7465644f626a6563744e616d6573010008"
     "557365724e616d650707616e616c7973740b4c6f67696e50726f6d7074010111436f6e6e656374696f6e5469"
     "6d656f757405070000000b4c6f636b54696d656f75740503000000020b506f6f6c4f7074696f6e730000000a"
     "53534c4f7074696f6e7300020753534c4d6f646509030553534c4341070b2f6574632f63612e70656d00"},
    {"MySQL",
     "515a42c301000000010844617461626173650000020b506f6f6c4f7074696f6e730000000a53534c4f707469"
     "6f6e73000000",
     "515a42c3010000000108446174616261736500070c44617461626173655061746807117365727665723a3530"
     "30302f73616c65730c53797374656d5461626c657301011151756f7465644f626a6563744e616d6573010008"
     "557365724e616d650707616e616c7973740b4c6f67696e50726f6d7074010111436f6e6e656374696f6e5469"
     "6d656f757405070000000b4c6f636b54696d656f75740503000000020b506f6f6c4f7074696f6e730000000a"
     "53534c4f7074696f6e7300010753534c43657274070f2f6574632f636c69656e742e70656d00"},
    {"ODBC", "515a42c301000000010844617461626173650000010b506f6f6c4f7074696f6e73000000",
     "515a42c3010000000108446174616261736500070c44617461626173655061746807117365727665723a3530"
     "30302f73616c65730c53797374656d5461626c657301011151756f7465644f626a6563744e616d6573010008"
     "557365724e616d650707616e616c7973740b4c6f67696e50726f6d7074010111436f6e6e656374696f6e5469"
     "6d656f757405070000000b4c6f636b54696d656f75740503000000010b506f6f6c4f7074696f6e73000000"},
    {"Access", "515a42c30100000001084461746162617365000000",
     "515a42c3010000000108446174616261736500050c44617461626173655061746807117365727665723a3530"
     "30302f73616c65730c53797374656d5461626c657301011151756f7465644f626a6563744e616d6573010008"
     "557365724e616d650707616e616c7973740b4c6f67696e50726f6d7074010100"},
    {"Excel",
     "515a42c3010000000108446174616261736500010c53797374656d5461626c65730101010b506f6f6c4f7074"
     "696f6e73000000",
     "515a42c3010000000108446174616261736500050c44617461626173655061746807117365727665723a3530"
     "30302f73616c65730c53797374656d5461626c657301011151756f7465644f626a6563744e616d6573010008"
     "557365724e616d650707616e616c7973740b4c6f67696e50726f6d70740101010b506f6f6c4f7074696f6e73"
     "000000"},
    {"Oracle", "515a42c30100000001084461746162617365000000",
     "515a42c3010000000108446174616261736500060c44617461626173655061746807117365727665723a3530"
     "30302f73616c65730c53797374656d5461626c657301011151756f7465644f626a6563744e616d6573010008"
     "557365724e616d650707616e616c7973740b4c6f67696e50726f6d7074010111436f6e6e656374696f6e5469"
     "6d656f7574050700000000"},
    {"MSSQL", "515a42c301000000010844617461626173650000010b506f6f6c4f7074696f6e73000000",
     "515a42c3010000000108446174616261736500060c44617461626173655061746807117365727665723a3530"
     "30302f73616c65730c53797374656d5461626c657301011151756f7465644f626a6563744e616d6573010008"
     "557365724e616d650707616e616c7973740b4c6f67696e50726f6d707401010c436861726163746572536574"
     "0706637031323531010b506f6f6c4f7074696f6e73000000"},
    {"BigQuery", "515a42c301000000010844617461626173650000010b506f6f6c4f7074696f6e73000000",
     "515a42c3010000000108446174616261736500070c44617461626173655061746807117365727665723a3530"
     "30302f73616c65730c53797374656d5461626c657301011151756f7465644f626a6563744e616d6573010008"
     "557365724e616d650707616e616c7973740b4c6f67696e50726f6d7074010105456d61696c0711726f626f74"
     "406578616d706c652e636f6d0b4b657946696c655061746807102f6b6579732f726f626f742e6a736f6e010b"
     "506f6f6c4f7074696f6e73000000"},
    {"InterBase",
     "515a42c30100000001084461746162617365000108436f646550616765070455544638010b506f6f6c4f7074"
     "696f6e73000000",
     "515a42c3010000000108446174616261736500080c44617461626173655061746807117365727665723a3530"
     "30302f73616c65730c53797374656d5461626c657301011151756f7465644f626a6563744e616d6573010008"
     "557365724e616d650707616e616c7973740b4c6f67696e50726f6d7074010111436f6e6e656374696f6e5469"
     "6d656f757405070000000b4c6f636b54696d656f7574050300000008436f646550616765070455544638010b"
     "506f6f6c4f7074696f6e73000000"},
};

// Uses the same databases as the XML test, then crosses the two forms: what is loaded from binary
// is saved as XML. A mistake shared by the binary writer and reader would still show against the
// XML pin.
TEST(DatabaseSettings, TheBinaryFormOfEveryKindIsPinned) {
  RegisterDatabaseModule();
  for (const TBinaryPin& pin : kBinaryPins) {
    SCOPED_TRACE(pin.Name);
    const TKind& k = KindNamed(pin.Name);
    Ref<IQZConfigSchemeType> type = k.SchemeType();
    std::unique_ptr<TQZDatabase> fresh = k.Make();
    const std::string freshHex = SavedBinary(*fresh, type.get());
    EXPECT_EQ(freshHex, pin.Fresh) << Literal(freshHex);
    std::unique_ptr<TQZDatabase> changed = MakeChanged(k);
    const std::string changedHex = SavedBinary(*changed, type.get());
    EXPECT_EQ(changedHex, pin.Changed) << Literal(changedHex);
    // Each loads back as the XML form of the same settings.
    for (auto [hex, xml] : {std::pair{pin.Fresh, k.Fresh}, std::pair{pin.Changed, k.Changed}}) {
      std::unique_ptr<TQZDatabase> back = k.Make();
      LoadBinaryInto(*back, type.get(), hex);
      // Compares with the XML text of the same state, fresh with fresh and changed with changed,
      // which ties the two tables together.
      EXPECT_EQ(Saved(*back, type.get()), xml);
    }
  }
}

// Values a kind does not know (an enumeration's number past its last value, a code page no
// server has) load as the setting's default (SQLite's like mode: as it was); the others load
// as stored.
struct TUnknownValues {
  const char* Name;
  // Each text mixes values the kind does not know with known ones, such as CacheSize 64, to show
  // that a bad value does not stop the rest from loading. Enumerations may be given as numbers
  // here, though saving writes names.
  const char* Stored;
  const char* Loaded;  // what the loaded database saves
};
// In the SQLite row the database starts with a lock timeout of 3 and in-memory mode on. The stored
// text names neither, so both return to their defaults and are missing from the loaded text.
// ConnectionTimeout 7 is in the stored text and stays.
const TUnknownValues kUnknownValues[] = {
    {"SQLite",
     "<Database TransactionIsolationLevel=\"9\" ClientLibrary=\"5\" EncryptionAlgorithm=\"3\" "
     "ConnectionTimeout=\"7\">"
     "<Pragmas TempStore=\"9\" Synchronous=\"9\" LockingMode=\"7\" JournalMode=\"9\" "
     "CacheSize=\"64\"/><Functions LikeMode=\"9\" NoCaseUnicode=\"false\"/></Database>",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<Database ConnectionTimeout=\"7\">\n"
     "\t<PoolOptions/>\n"
     "\t<Pragmas CacheSize=\"64\"/>\n"
     // The functions' like mode it does not know keeps the one the database had.
     "\t<Functions NoCaseUnicode=\"false\" LikeMode=\"sqltLikeCase\"/>\n"
     "</Database>\n"},
    {"ClickHouse",
     "<Database CompressionMethod=\"5\" LockTimeout=\"3\"><SSLOptions SSLMode=\"9\" "
     "SSLCA=\"/etc/ca.pem\"/></Database>",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<Database LockTimeout=\"3\">\n"
     "\t<SSLOptions SSLCA=\"/etc/ca.pem\"/>\n"
     "</Database>\n"},
    {"PostgreSQL",
     "<Database TransactionIsolationLevel=\"9\" LockTimeout=\"3\"><SSLOptions SSLMode=\"6\"/>"
     "</Database>",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<Database LockTimeout=\"3\">\n"
     "\t<PoolOptions/>\n"
     "\t<SSLOptions/>\n"
     "</Database>\n"},
    {"Oracle", "<Database TransactionIsolationLevel=\"5\" ConnectionTimeout=\"7\"/>",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<Database ConnectionTimeout=\"7\"/>\n"},
    {"MSSQL", "<Database DBClient=\"9\" CharacterSet=\"cp1251\"/>",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<Database CharacterSet=\"cp1251\">\n"
     "\t<PoolOptions/>\n"
     "</Database>\n"},
    {"BigQuery", "<Database AuthMechanism=\"9\" Email=\"robot@example.com\"/>",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<Database Email=\"robot@example.com\">\n"
     "\t<PoolOptions/>\n"
     "</Database>\n"},
    {"InterBase", "<Database CodePage=\"KOI9\" LockTimeout=\"3\"/>",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<Database LockTimeout=\"3\">\n"
     "\t<PoolOptions/>\n"
     "</Database>\n"},
};

// For InterBase the unknown code page "KOI9" leads to a saved text with no CodePage, while a new
// database writes "UTF8". The scheme's default and the value a new database starts with are thus
// two different things.
TEST(DatabaseSettings, AValueTheKindDoesNotKnowLoadsAsTheDefault) {
  RegisterDatabaseModule();
  for (const TUnknownValues& c : kUnknownValues) {
    SCOPED_TRACE(c.Name);
    const TKind& k = KindNamed(c.Name);
    Ref<IQZConfigSchemeType> type = k.SchemeType();
    // Loaded into a database whose own settings are not the defaults.
    std::unique_ptr<TQZDatabase> db = k.Make();
    // Starting from changed values is what gives the test its force: on a new database, a setting
    // the load skipped would look the same as one set to its default.
    if (k.ChangeOwn) k.ChangeOwn(*db);
    // The stored values, then a file that leaves every setting out: its defaults.
    for (auto [stored, loaded] : {std::pair{c.Stored, c.Loaded}, std::pair{k.Fresh, k.Fresh}}) {
      // The same database takes both texts in turn. The second pass must clear what the first one
      // left: SQLite's like mode, kept when its number was unknown, returns to the default when
      // the attribute is absent.
      LoadInto(*db, type.get(), stored);
      const std::string text = Saved(*db, type.get());
      EXPECT_EQ(text, loaded) << Literal(text);
    }
  }
}

// The password (and the SSL key's password, and BigQuery's refresh token) are stored sealed,
// under the user name (the key reference): another user name reads them as empty.
class DatabaseSecrets : public ::testing::Test {
 protected:
  // The member initializers run before this body, so fSaved already holds the earlier settings
  // when ConfigureSecrets replaces them. The folder has to be made before the settings point to
  // it.
  DatabaseSecrets() {
    RegisterDatabaseModule();
    fFiles.MakeDir("work");
    TQZSecretSettings secrets;
    // Sealing needs a work folder: without one, saving a password fails, as the test without a
    // work folder shows.
    secrets.WorkFolder = fFiles / "work";
    ConfigureSecrets(secrets);
  }
  // Puts the process-wide settings back for the tests that follow. The body runs before the
  // members are destroyed, so the temporary folder is still there when the settings stop pointing
  // to it.
  ~DatabaseSecrets() override { ConfigureSecrets(fSaved); }

  // Decrypts with the database's own user name, as that is the key reference. No stored password
  // gives an empty string, the same as a stored empty one, so tests of absence look at
  // StoredPassword instead.
  static std::string PasswordOf(const TQZDatabase& db) {
    std::optional<std::vector<uint8_t>> sealed = db.StoredPassword();
    return sealed ? DecryptPassword(db.UserName(), *sealed) : std::string();
  }
  // Changes the first match only and returns the text unaltered when there is none. Tests that use
  // it therefore also check the replaced value after loading, which proves that the swap took
  // place.
  static std::string Replaced(std::string text, std::string_view from, std::string_view to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  }

  // Read before the constructor's body changes the settings; it must stay a member initializer or
  // be the first step there.
  TQZSecretSettings fSaved = GetSecretSettings();
  ::qz::testing::TTempFolder fFiles;
};

// The prompt stays off here, unlike in Change, so that the password is written. Its bytes are
// random, so the test looks for the element and compares the decrypted value instead of pinning
// the text.
TEST_F(DatabaseSecrets, ThePasswordRoundTripsSealedUnderTheUserName) {
  for (const TKind& k : kKinds) {
    SCOPED_TRACE(k.Name);
    Ref<IQZConfigSchemeType> type = k.SchemeType();
    std::unique_ptr<TQZDatabase> db = k.Make();
    db->SetUserName("analyst");
    db->SetPassword("secret");
    const std::string text = Saved(*db, type.get());
    EXPECT_NE(text.find("<PSW Count="), std::string::npos) << text;
    // The password must not be readable anywhere in the document, whatever element or attribute it
    // might end up in.
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    std::unique_ptr<TQZDatabase> back = k.Make();
    LoadInto(*back, type.get(), text);
    EXPECT_EQ(back->UserName(), "analyst");
    EXPECT_EQ(PasswordOf(*back), "secret");
    // The binary form the same.
    std::unique_ptr<TQZDatabase> fromBinary = k.Make();
    LoadBinaryInto(*fromBinary, type.get(), SavedBinary(*db, type.get()));
    EXPECT_EQ(PasswordOf(*fromBinary), "secret");
    // Sealed under another user name: read as empty, and not stored again.
    std::unique_ptr<TQZDatabase> other = k.Make();
    // Only the user name attribute is edited; the sealed bytes stay those made for "analyst". The
    // load itself does not fail, it just drops the password.
    LoadInto(*other, type.get(), Replaced(text, "UserName=\"analyst\"", "UserName=\"auditor\""));
    EXPECT_EQ(other->UserName(), "auditor");
    EXPECT_FALSE(other->StoredPassword());
    // A file without the password clears the one the database had.
    LoadInto(*back, type.get(), k.Fresh);
    // The object held "secret" until this load, so an empty result means that the load cleared it.
    EXPECT_FALSE(back->StoredPassword());
  }
}

// Here the key reference is the SSLKey path and not the user name, so moving the key setting to
// another path loses the password.
TEST_F(DatabaseSecrets, TheSSLKeyPasswordRoundTripsSealedUnderTheKey) {
  auto db = std::make_unique<TQZPostgreSQLDatabase>();
  db->SSL().SetSSLMode(smVerifyIdentity);
  db->SSL().SetSSLKey("/keys/client.key");
  db->SSL().SetSSLKeyPassword("kp");
  Ref<IQZConfigSchemeType> type = TQZPostgreSQLDatabase::SettingsSchemeType();
  const std::string text = Saved(*db, type.get());
  EXPECT_NE(text.find("<SSLKeyPassword Count="), std::string::npos) << text;
  // Searched with its quotes, as a clear attribute value would have them. Two bare letters could
  // turn up by chance in the sealed text.
  EXPECT_EQ(text.find("\"kp\""), std::string::npos) << text;
  auto back = std::make_unique<TQZPostgreSQLDatabase>();
  LoadInto(*back, type.get(), text);
  EXPECT_EQ(back->SSL().SSLMode(), smVerifyIdentity);
  EXPECT_EQ(back->SSL().SSLKey(), "/keys/client.key");
  EXPECT_TRUE(back->SSL().HasKeyPassword());
  // A loaded password must be written again on the next save, or opening and saving a file would
  // lose it.
  EXPECT_EQ(Saved(*back, type.get()).find("<SSLKeyPassword Count=") != std::string::npos, true);
  // Under another key reference the password reads as empty.
  auto moved = std::make_unique<TQZPostgreSQLDatabase>();
  // The text keeps the sealed bytes and changes just the path. The check of SSLKey below confirms
  // that the path was really replaced, so the missing password is due to the new reference.
  LoadInto(*moved, type.get(),
           Replaced(text, "SSLKey=\"/keys/client.key\"", "SSLKey=\"/keys/other.key\""));
  EXPECT_EQ(moved->SSL().SSLKey(), "/keys/other.key");
  EXPECT_FALSE(moved->SSL().HasKeyPassword());
}

// The token has two stored forms under one name: a sealed child element, which is what a save
// writes, and a clear attribute, which is only read.
TEST_F(DatabaseSecrets, BigQuerysRefreshTokenIsSealedAndItsClearFormStillReads) {
  Ref<IQZConfigSchemeType> type = TQZBigQueryDatabase::SettingsSchemeType();
  auto db = std::make_unique<TQZBigQueryDatabase>();
  db->SetUserName("robot");
  db->SetRefreshToken("tok-123");
  const std::string text = Saved(*db, type.get());
  EXPECT_NE(text.find("<RefreshToken Count="), std::string::npos) << text;
  EXPECT_EQ(text.find("tok-123"), std::string::npos) << text;
  auto back = std::make_unique<TQZBigQueryDatabase>();
  LoadInto(*back, type.get(), text);
  EXPECT_EQ(back->RefreshToken(), "tok-123");
  // The clear attribute of older files: read, and sealed when saved again.
  auto old = std::make_unique<TQZBigQueryDatabase>();
  // Here RefreshToken is an attribute with the token as plain text. The getter returns it just as
  // it returns an unsealed one, so callers cannot tell which form the file had.
  LoadInto(*old, type.get(), "<Database UserName=\"robot\" RefreshToken=\"tok-456\"/>");
  EXPECT_EQ(old->RefreshToken(), "tok-456");
  // One load and save is enough to move a file to the sealed form: the element appears and the
  // clear text is gone.
  const std::string again = Saved(*old, type.get());
  EXPECT_NE(again.find("<RefreshToken Count="), std::string::npos) << again;
  EXPECT_EQ(again.find("tok-456"), std::string::npos) << again;
}

// Does not use the fixture, whose constructor would set up a work folder. It therefore saves and
// restores the secret settings by hand.
TEST(DatabaseSettings, WithoutAWorkFolderAPasswordCannotBeSaved) {
  RegisterDatabaseModule();
  const TQZSecretSettings saved = GetSecretSettings();
  ConfigureSecrets(TQZSecretSettings{});
  auto db = std::make_unique<TQZODBCDatabase>();
  db->SetPassword("secret");
  // The temporary reference to the scheme type lives until the end of the full expression, so the
  // raw pointer stays valid during Saved.
  EXPECT_EQ(ErrorOf([&] { Saved(*db, TQZODBCDatabase::SettingsSchemeType().get()); }),
            std::string(SSecretsNoWorkFolder));
  // Under the prompt no password is stored, so the settings save.
  db->SetLoginPrompt(true);
  EXPECT_EQ(ErrorOf([&] { Saved(*db, TQZODBCDatabase::SettingsSchemeType().get()); }), kNoError);
  // The checks above are non-fatal, so this line is reached even when one of them fails and later
  // tests get their settings back.
  ConfigureSecrets(saved);
}

// A load runs in one update bracket: a change notification at its end. Settings read from an
// element of another kind's type (the ODBC kind's, without MySQL's WaitTimeout) fail at the
// first attribute that type lacks; every key is read before one is assigned, so the failed load
// changes nothing and reports nothing.
TEST(DatabaseSettings, ALoadNotifiesOnceAndAFailedOneChangesNothing) {
  RegisterDatabaseModule();
  auto db = std::make_unique<TQZMySQLDatabase>();
  int changes = 0;
  // Counts the notifications. The Changed text alters many settings at once, so a load that
  // notified for each setter would give far more than 1.
  db->OnChange = [&] { ++changes; };
  Ref<IQZConfigSchemeType> own = TQZMySQLDatabase::SettingsSchemeType();
  LoadInto(*db, own.get(), KindNamed("MySQL").Changed);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(db->ConnectionTimeout(), 7);
  changes = 0;
  // Loading equal values must stay silent: the notification depends on a real change, not on the
  // load having run.
  LoadInto(*db, own.get(), KindNamed("MySQL").Changed);
  EXPECT_EQ(changes, 0);  // nothing changed

  auto other = std::make_unique<TQZMySQLDatabase>();
  // A value that differs from the default, so that a load which reset settings before failing
  // would be caught by the last check on it.
  other->SetWaitTimeoutTransaction(45);
  other->OnChange = [&] { ++changes; };
  Ref<IQZConfigSchemeType> odbc = TQZODBCDatabase::SettingsSchemeType();
  // The text is valid for the ODBC type, so reading the document succeeds and the error comes from
  // the MySQL database's LoadSettings, when it asks for an attribute that this type does not have.
  std::string error = ErrorOf([&] { LoadInto(*other, odbc.get(), KindNamed("ODBC").Changed); });
  EXPECT_NE(error, kNoError);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(other->DatabasePath(), "");
  EXPECT_FALSE(other->LoginPrompt());
  // The ODBC text holds 7 and 3 for the two timeouts. Finding 20 and -1, the values of a new MySQL
  // database, shows that attributes which could be read before the failure were not assigned
  // either.
  EXPECT_EQ(other->ConnectionTimeout(), 20);
  EXPECT_EQ(other->LockTimeout(), -1);
  EXPECT_EQ(other->WaitTimeoutTransaction(), 45);
  EXPECT_EQ(error, "WaitTimeout attribute does not exist.");
}

}  // namespace
}  // namespace qz
