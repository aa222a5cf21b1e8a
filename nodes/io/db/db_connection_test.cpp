/*
 * Tests database connections by looking a vendor up under its interface GUID, letting its factory
 * make a connection, and then working either through the connection's configurator interface or,
 * after a dynamic_cast, on the concrete database behind it. Settings tests save a connection as
 * XML and load that into a second, fresh connection. Session tests run SQL on real SQLite files in
 * temporary folders; a session is taken from its database and handed back to it. The login handler
 * and the current work item source are installed through free functions and refer to test-owned
 * data, so the tests that set them put them back at the end. The ClickHouse listing test needs a
 * running server and is skipped without one.
 */
#include "nodes/io/db/db_connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>

#include "chbridge/testing/test_server.h"
#include "core/platform/sysutils.h"
#include "core/testing/error_of.h"
#include "core/text/locale_settings.h"
#include "core/threads/progress_process.h"
#include "core/threads/progress_tracker.h"
#include "data/variables/variables.h"
#include "model/components/connection_component.h"
#include "model/testing/model_scope.h"
#include "model/vendors/vendor_groups.h"
#include "nodes/io/connections_intf.h"
#include "nodes/io/db/db_ports.h"
#include "nodes/io/password_cipher.h"
#include "nodes/io/testing/config_text.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

// Looks the vendor up anew on each call and passes back whatever the locator put into the
// reference. The login prompt test compares the pointers of two lookups, so it relies on the
// locator handing out the same vendor object for the same IID.
Ref<IQZConnectionVendor> SQLiteVendor() {
  Ref<IQZConnectionVendor> vendor;
  ConnectionVendorsLocator()->GetObject(IQZSQLiteUniDACDBConnectionVendor::IID, vendor);
  return vendor;
}

TEST(DBConnection, SQLiteKindIsRegisteredInTheDatabasesGroup) {
  Ref<IQZConnectionVendor> vendor = SQLiteVendor();
  // An ASSERT and not an EXPECT, because the lines below dereference the vendor; a failed lookup
  // has to end the test here.
  ASSERT_TRUE(vendor);
  EXPECT_EQ(vendor.As<IQZCaptionInfo>()->get_Caption(), "SQLite");
  EXPECT_EQ(vendor.As<IQZDescriptionInfo>()->get_Description(), "SQLite DB");
  EXPECT_TRUE(vendor->SupportExport());
  // The group list is read from the concrete vendor class, so the interface reference has to be
  // cast down to it first.
  auto* grouped = dynamic_cast<TQZGroupedClassVendor*>(vendor.get());
  ASSERT_TRUE(grouped);
  std::vector<const TQZTypeInfo*> groups;
  grouped->GetGroupTypes(groups);
  // Stops the test unless there is exactly one group, since element 0 is read next.
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]->Guid, IQZDatabaseConnectionVendorGroup::IID);
  EXPECT_EQ(vendor->get_ModelComponentVendorInfo().As<IQZInterfaceInfo>()->get_Guid(),
            IQZSQLiteUniDACDBConnectionComponentVendor::IID);
  // As gives an empty reference when the object does not answer the interface, so the truth of the
  // result is itself the check that this vendor belongs to the UniDAC family.
  EXPECT_TRUE(vendor.As<IQZUniDACDBConnectionVendor>());
  Ref<IQZDBConnection> c =
      vendor.As<IQZDBConnectionVendor>()->GetDBConnectionFactory()->CreateDBConnection();
  ASSERT_TRUE(c);
  // The factory hands out an interface; the cast shows which class stands behind it, and that
  // class then gives access to the server type.
  auto* db = dynamic_cast<TQZSQLiteDBConnection*>(c.get());
  ASSERT_TRUE(db);
  EXPECT_EQ(db->Database().ServerType(), dstSQLite);
}

// Every kind's settings scheme opens with the DBMS kind, optional and without caption, ahead of
// the path; a database's saved settings never carry it.
TEST(DBConnection, EveryKindsSchemeDeclaresTheDatabaseTypeFirst) {
  struct Kind {
    const char* name;
    // A pointer to the kind's static function. The table thereby holds no scheme, and each one is
    // fetched when the loop reaches its row.
    Ref<IQZConfigSchemeType> (*scheme)();
    const char* path;  // the path's caption of the kind
  };
  const Kind kinds[] = {
      {"SQLite", &TQZSQLiteDatabase::SettingsSchemeType, "Сервер БД"},
      {"ClickHouse", &TQZClickHouseDatabase::SettingsSchemeType, "Сервер БД"},
      {"PostgreSQL", &TQZPostgreSQLDatabase::SettingsSchemeType, "Сервер БД"},
      {"MySQL", &TQZMySQLDatabase::SettingsSchemeType, "Сервер БД"},
      {"InterBase", &TQZIBDatabase::SettingsSchemeType, "Сервер БД"},
      {"Oracle", &TQZOracleDatabase::SettingsSchemeType, "Сервер БД"},
      {"ODBC", &TQZODBCDatabase::SettingsSchemeType, "Сервер БД"},
      {"Access", &TQZAccessDatabase::SettingsSchemeType, "Сервер БД"},
      {"Excel", &TQZExcelDatabase::SettingsSchemeType, "Сервер БД"},
      {"MS SQL", &TQZMSSQLDatabase::SettingsSchemeType, "Сервер БД"},
      {"BigQuery", &TQZBigQueryDatabase::SettingsSchemeType, "Сервер БД"},
  };
  for (const Kind& k : kinds) {
    Ref<IQZConfigSchemeAttributes> attributes = k.scheme()->get_Attributes();
    // At least two attributes are required before items 0 and 1 are read by position below. The
    // kind's name is appended to the messages because one loop serves the whole table.
    ASSERT_GE(attributes->get_Count(), 2) << k.name;
    Ref<IQZConfigSchemeAttribute> first = attributes->getItem(0);
    EXPECT_EQ(first->get_Name(), "DatabaseType") << k.name;
    EXPECT_TRUE(first->get_Optional()) << k.name;
    EXPECT_FALSE(first->get_HasDefault()) << k.name;
    EXPECT_EQ(first->get_Caption(), "") << k.name;
    EXPECT_EQ(attributes->getItem(1)->get_Name(), "DatabasePath") << k.name;
    EXPECT_EQ(attributes->getItem(1)->get_Caption(), k.path) << k.name;
    EXPECT_EQ(attributes->IndexOf("DatabaseType"), 0) << k.name;
  }
  // The loop above looks at declared schemes; from here a saved connection is looked at, with
  // SQLite as the example. The scheme declares the attribute, yet the saved text must not contain
  // its name anywhere.
  Ref<IQZConnection> c = SQLiteVendor()->GetConnectionFactory()->CreateConnection();
  dynamic_cast<TQZSQLiteDBConnection*>(c.get())->SQLite().SetDatabasePath("data.db");
  std::string xml = testing::SaveConfigXml(c.As<IQZConfigPersistEx>().get());
  // The text searched for has the path directly after the element name, so the check also fails if
  // another attribute is written ahead of it.
  EXPECT_NE(xml.find("<Database DatabasePath=\"data.db\""), std::string::npos) << xml;
  EXPECT_EQ(xml.find("DatabaseType"), std::string::npos) << xml;
}

// The database kind of input ports, registered by the database module under its keys: the
// definition declares IQZDBConnection, the port takes every database connection (typed, with
// its database) and refuses any other connection, staying unlinked.
TEST(DBConnection, TheDatabaseInputKindTakesDatabaseConnections) {
  testing::TModelRootScope root;
  root.Serve(ModelInputSocketDefVendors());
  // The key is spelled out as text and compared with the interface's IID, so a change to either
  // one is noticed. The same value is used further down to find the port's vendor.
  const TGUID defVendorGuid = StringToGuid("{55C164F9-1290-4177-980E-81D8A1DF4C89}");
  EXPECT_EQ(defVendorGuid, IQZDBConnectionInputSocketDefVendor::IID);
  Ref<IQZModelInputSocketDefVendor> defVendor;
  ModelInputSocketDefVendorsLocator()->GetObject(defVendorGuid, defVendor);
  ASSERT_TRUE(defVendor);
  EXPECT_EQ(QueryInterfaceOrRaise<IQZCaptionInfo>(defVendor)->get_Caption(),
            "TQZDBConnectionInputSocketDefVendor");
  EXPECT_EQ(defVendor->get_SocketParameters().Bits(), 0u);
  // A second registry with a key of its own. The socket vendor found there must point back to the
  // definition vendor by GUID, which is what ties a definition to the port made for it.
  Ref<IQZModelInputSocketVendor> byKey;
  ModelInputSocketVendorsLocator()->GetObject(
      StringToGuid("{6C900ACA-D5F8-484A-BC9C-238879B09257}"), byKey);
  ASSERT_TRUE(byKey);
  EXPECT_EQ(QueryInterfaceOrRaise<IQZModelSocketVendorSocketDefVendorGuid>(byKey)
                ->get_SocketDefVendorGuid(),
            defVendorGuid);

  // Builds a port the way the model does it: the definition comes from the definition vendor, the
  // mapping registry finds the socket vendor under the definition vendor's GUID, and that vendor's
  // factory makes the port. The port is placed in the root's scope before Initialize gives it the
  // definition. A new port for each case keeps one case's link from reaching the next.
  auto makePort = [&] {
    Ref<IQZModelInputSocketDef> def = defVendor->GetInputSocketDefFactory()->CreateInputSocketDef();
    EXPECT_EQ(QueryInterfaceOrRaise<IQZConnectionInputSocketDef>(def)->get_ConnectionIID(),
              IQZDBConnection::IID);
    EXPECT_TRUE(Supports(def.get(), IQZDBConnectionInputSocketDef::IID));
    Ref<IQZModelInputSocketVendor> vendor;
    ModelInputSocketMappingVendorsLocator()->GetObject(defVendorGuid, vendor);
    Ref<IQZModelInputSocket> port = vendor->GetInputSocketFactory()->CreateInputSocket();
    root.Place(QueryInterfaceOrRaise<IQZInterfacesScopeContainer>(port)->get_Scope().get());
    port->Initialize(def.get(), false);
    return port;
  };
  // Makes a connection of the kind whose vendor IID is given. The table below calls it while it is
  // being built, so the connections exist before the first case runs.
  auto kind = [](const TGUID& vendorIID) {
    Ref<IQZConnectionVendor> vendor;
    ConnectionVendorsLocator()->GetObject(vendorIID, vendor);
    return vendor->GetConnectionFactory()->CreateConnection();
  };
  struct Case {
    const char* name;
    Ref<IQZConnection> connection;
    const char* error;  // nullptr: linked
    // Read for linked cases alone. The refused case leaves the loop body before the server type is
    // compared, so its value there has no effect.
    TQZDBServerType server;
  };
  const Case cases[] = {
      {"SQLite", kind(IQZSQLiteUniDACDBConnectionVendor::IID), nullptr, dstSQLite},
      {"PostgreSQL", kind(IQZPostgresUniDACDBConnectionVendor::IID), nullptr, dstPostgreSQL},
      {"MySQL", kind(IQZMyUniDACDBConnectionVendor::IID), nullptr, dstMySQL},
      {"file", kind(IQZFileConnectionVendor::IID),
       "Interface with {BE517FD0-EBFF-4D37-9AC5-E529BFB64D10} identifier not supported by the "
       "object",
       dstOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.connection);
    Ref<IQZModelInputSocket> port = makePort();
    EXPECT_TRUE(Supports(port.get(), IQZDBConnectionInputSocket::IID));
    EXPECT_EQ(port->get_Status(), ssInactive);
    // ErrorOf turns the outcome into text, either the exception's message or kNoError, so accepted
    // and refused connections can share this one call.
    const std::string error = testing::ErrorOf([&] { port->set_Input(c.connection.get()); });
    // Taken before the branch because both outcomes are judged through it: a refused connection
    // must leave GetDBConnection empty, an accepted one must be returned by it.
    Ref<IQZDBConnectionInputSocket> typed = QueryInterfaceOrRaise<IQZDBConnectionInputSocket>(port);
    if (c.error) {
      EXPECT_EQ(error, c.error);
      EXPECT_FALSE(typed->GetDBConnection());
      EXPECT_EQ(port->get_Status(), ssInactive);
      continue;
    }
    EXPECT_EQ(error, testing::kNoError);
    Ref<IQZDBConnection> linked = typed->GetDBConnection();
    ASSERT_TRUE(linked);
    // The two references have different interface types, and in C++ the addresses of two bases of
    // one object may differ. The comparison therefore asks whether the object is the same, not
    // whether the pointers are equal.
    EXPECT_TRUE(SameInterfaceInstance(linked.get(), c.connection.get()));
    Ref<IQZDatabase> database = linked->get_Database();
    ASSERT_TRUE(database);
    EXPECT_EQ(database->get_ServerType(), c.server);
    // A successful link moves the port from ssInactive, checked above for the new port, to
    // ssConfigured.
    EXPECT_EQ(port->get_Status(), ssConfigured);
  }
}

TEST(DBConnection, SettingsUnderDatabaseWithoutThePasswordUnderThePrompt) {
  testing::TTempFolder folder;
  // Runs before the password is set and points the secrets at this test's own folder, so nothing
  // outside it takes part.
  ConfigureSecrets({folder.Path(), kLegacyPasswordFillerSeed});
  Ref<IQZConnection> c = SQLiteVendor()->GetConnectionFactory()->CreateConnection();
  auto* db = dynamic_cast<TQZSQLiteDBConnection*>(c.get());
  db->SQLite().SetDatabasePath("data.db");
  db->SQLite().SetEncrypted(true);
  db->SQLite().SetCreateDBIfNotExists(true);
  db->SQLite().SetPassword("secret");
  // With the prompt on, the password set one line earlier has to stay out of the saved settings.
  // The checks below look both for the setting's name, PSW, and for the plain text of the
  // password.
  db->SQLite().SetLoginPrompt(true);
  std::string xml = testing::SaveConfigXml(c.As<IQZConfigPersistEx>().get());
  EXPECT_NE(xml.find("<Database DatabasePath=\"data.db\""), std::string::npos) << xml;
  EXPECT_EQ(xml.find("PSW"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("secret"), std::string::npos) << xml;

  Ref<IQZConnection> back = SQLiteVendor()->GetConnectionFactory()->CreateConnection();
  // Loaded into a new connection and not into the one that was saved, so the values checked below
  // can have come from the XML alone.
  testing::LoadConfigXml(back.As<IQZConfigPersistEx>().get(), xml);
  auto* loaded = dynamic_cast<TQZSQLiteDBConnection*>(back.get());
  EXPECT_EQ(loaded->SQLite().DatabasePath(), "data.db");
  EXPECT_TRUE(loaded->SQLite().Encrypted());
  EXPECT_TRUE(loaded->SQLite().LoginPrompt());
}

TEST(DBConnection, VerifyReportsThePathError) {
  Ref<IQZConnection> c = SQLiteVendor()->GetConnectionFactory()->CreateConnection();
  auto* db = dynamic_cast<TQZSQLiteDBConnection*>(c.get());
  // A new connection has an empty path, so Verify must throw. FAIL ends the test if it returns
  // normally. The catch takes the project's Exception; another type would pass it by and be
  // reported by GoogleTest. The message is searched and not compared, which leaves room for text
  // around it.
  try {
    c.As<IQZConnectionConfigurator>()->Verify();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("Empty connection string"), std::string::npos) << e.what();
  }
  // The name holds a semicolon, one of the three characters the message lists. The semicolon is
  // also what separates the entries of a connection description, as the MySQL settings test
  // further down shows.
  db->SQLite().SetDatabasePath("a;b.db");
  try {
    // Goes through TestConnection where the first half used Verify, so the path is shown to be
    // examined on both ways in.
    c.As<IQZConnectionConfigurator>()->TestConnection();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_NE(
        std::string(e.what()).find(
            "File name is incorrectly specified, the following characters are prohibited: ; ' \""),
        std::string::npos)
        << e.what();
  }
}

// Gets the configurator in two steps: the connection answers a generic one, which is then narrowed
// to SQLite's interface. The result is empty if the connection has none, which the callers'
// ASSERT_TRUE can report. What is set through it lands in the connection's own database, so tests
// may call this again and see earlier changes.
Ref<IQZSQLiteUniDACDatabaseConfigurator> SQLiteConfigurator(const Ref<IQZConnection>& c) {
  Ref<IQZDatabaseConfigurator> config =
      c.As<IQZDBConnectionConfigurator>()->get_DatabaseConfigurator();
  return config ? config.As<IQZSQLiteUniDACDatabaseConfigurator>() : nullptr;
}

// The configurator's quotes: each kind names objects with the quotes set, and answers them.
TEST(DBConnection, TheQuotesSetThroughTheConfiguratorQuoteTheNames) {
  testing::TTempFolder folder;
  ConfigureSecrets({folder.Path(), kLegacyPasswordFillerSeed});
  Ref<IQZConnection> c = SQLiteVendor()->GetConnectionFactory()->CreateConnection();
  // A plain reference into the object that c owns, so it is valid just as long as c is held.
  auto& db = dynamic_cast<TQZSQLiteDBConnection*>(c.get())->SQLite();
  Ref<IQZSQLiteUniDACDatabaseConfigurator> config = SQLiteConfigurator(c);
  ASSERT_TRUE(config);
  // Double quotes are in force before anything is set, so a name t comes out as "t" with the
  // quotes included.
  EXPECT_EQ(config->get_ObjectQuotes(), oqtDoubleQuotes);
  EXPECT_EQ(db.PrepareObjectName("t"), "\"t\"");
  // The apostrophe type quotes with backticks, so t becomes `t`. The square brackets row shows
  // that the left and right marks are kept separately. Double quotes come last, when another type
  // is in force, so that setting them is a real change and not the starting state again.
  struct Case {
    TQZObjectQuotesType Type;
    const char* Left;
    const char* Right;
    const char* Named;
  } cases[] = {{oqtSquareBrackets, "[", "]", "[t]"},
               {oqtApostrophes, "`", "`", "`t`"},
               {oqtDoubleQuotes, "\"", "\"", "\"t\""}};
  for (const Case& k : cases) {
    config->set_ObjectQuotes(k.Type);
    EXPECT_EQ(config->get_ObjectQuotes(), k.Type) << k.Named;
    EXPECT_EQ(db.ObjectLeftQuote(), k.Left) << k.Named;
    EXPECT_EQ(db.ObjectRightQuote(), k.Right) << k.Named;
    EXPECT_EQ(db.PrepareObjectName("t"), k.Named);
  }
}

TEST(DBConnection, TheEditorReachesTheDatabaseThroughItsConfigurator) {
  testing::TTempFolder folder;
  ConfigureSecrets({folder.Path(), kLegacyPasswordFillerSeed});
  Ref<IQZConnection> c = SQLiteVendor()->GetConnectionFactory()->CreateConnection();
  // The test writes through config and reads through db, two views of the same settings. A
  // configurator working on a copy would fail the comparisons below.
  auto& db = dynamic_cast<TQZSQLiteDBConnection*>(c.get())->SQLite();
  Ref<IQZSQLiteUniDACDatabaseConfigurator> config = SQLiteConfigurator(c);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->get_ServerType(), dstSQLite);
  EXPECT_EQ(config->get_DatabasePathType(), dbpFilePath);
  EXPECT_EQ(config->get_ConnectionStringFormat(), "");
  // The first entry packs the SQLite extensions into one filter, separated by semicolons; the
  // second lets the user see the remaining files.
  EXPECT_EQ(
      config->get_FileExts(),
      (std::vector<std::string>{"*.db; *.sdb; *.sqlite; *.db3; *.s3db; *.sqlite3; *.sl3", "*.*"}));
  // The password is written, never read back; it is offered only for an encrypted file.
  EXPECT_FALSE(config->get_ConfigurableOptions().Contains(dcoPassword));
  EXPECT_FALSE(config->get_ConfigurableOptions().Contains(dcoUserName));
  // This one setting has wider effects: the client library becomes SQLCipher where a new
  // connection has libSqlite3, an encryption algorithm is in place, and the password joins the
  // options an editor may offer.
  config->set_Encrypted(true);
  EXPECT_EQ(config->get_ClientLibrary(), libSqlcipher);
  EXPECT_EQ(config->get_EncryptionAlgorithm(), sqltCryptAES256CBC);
  EXPECT_TRUE(config->get_ConfigurableOptions().Contains(dcoPassword));
  config->set_Password("secret");
  // The eight asterisks are a fixed mask and do not follow the length of the password, which has
  // six characters here. That a password is held at all is seen from StoredPassword on the next
  // line.
  EXPECT_EQ(config->get_Password(), "********");
  EXPECT_TRUE(db.StoredPassword().has_value());
  config->set_DatabasePath("data.db");
  config->set_LoginPrompt(true);
  config->set_InMemoryDBMode(true);
  config->set_CreateDBIfNotExists(true);
  EXPECT_EQ(db.DatabasePath(), "data.db");
  EXPECT_TRUE(db.LoginPrompt() && db.InMemoryDBMode() && db.CreateDBIfNotExists());

  // The pragmas, the functions and the pool through the same object.
  config->get_Pragmas()->set_JournalMode(sqltJournalWAL);
  // SQLite reads a negative cache size as an amount in KiB and a positive one as a number of
  // pages, so the sign has to survive. Here -2000 asks for about 2 MB.
  config->get_Pragmas()->set_CacheSize(-2000);
  config->get_Functions()->set_LikeMode(sqltLikeCase);
  config->get_Functions()->set_NoCaseUnicode(false);
  // The pool options can be reached in two ways: through IQZConnPoolConfigurable, as here, and
  // directly from the configurator, as in the last check. Both must show the same size of 7.
  config.As<IQZConnPoolConfigurable>()->get_PoolingOptions()->set_MaxPoolSize(7);
  config->set_TransactionIsolationLevel(tilSerializable);
  EXPECT_EQ(db.Pragmas().JournalMode, sqltJournalWAL);
  EXPECT_EQ(db.Pragmas().CacheSize, -2000);
  EXPECT_EQ(db.Functions().LikeMode, sqltLikeCase);
  EXPECT_FALSE(db.Functions().NoCaseUnicode);
  EXPECT_EQ(db.PoolOptions().MaxPoolSize, 7);
  EXPECT_EQ(db.TransactionIsolationLevel(), tilSerializable);
  EXPECT_EQ(config->get_Pragmas()->get_JournalMode(), sqltJournalWAL);
  EXPECT_EQ(config->get_PoolingOptions()->get_MaxPoolSize(), 7);
}

TEST(DBConnection, ConfiguratorChangesAreChangesOfTheConnection) {
  Ref<IQZConnection> c = SQLiteVendor()->GetConnectionFactory()->CreateConnection();
  int changes = 0;
  auto* db = dynamic_cast<TQZSQLiteDBConnection*>(c.get());
  // The database reports a change through this callback, and the counter stands in for whoever has
  // to mark the connection as modified.
  db->SQLite().OnChange = [&] { ++changes; };
  Ref<IQZSQLiteUniDACDatabaseConfigurator> config = SQLiteConfigurator(c);
  config->set_SystemTables(true);
  config->set_SystemTables(true);  // the same value: no change
  config->get_Pragmas()->set_TempStore(sqltTempMemory);
  EXPECT_EQ(changes, 2);
}

TEST(DBConnection, TimeoutsAreKeptStoredAndReadBack) {
  struct Case {
    int32_t connection, lock;
    int changes;         // a value equal to the present one is no change
    const char* stored;  // the defaults (20, -1) are left out of the stored form
  };
  // The rows trace the count and the stored form together. With 5 and -1 just the first timeout
  // differs from its default, giving one change and one attribute. With 0 and 0 both differ,
  // giving two changes and two attributes, so zero is a value of its own and not read as unset.
  // With 20 and -1 the element is written without attributes.
  const Case cases[] = {{20, -1, 0, "<Database>"},
                        {5, -1, 1, "<Database ConnectionTimeout=\"5\">"},
                        {20, 30, 1, "<Database LockTimeout=\"30\">"},
                        {0, 0, 2, "<Database ConnectionTimeout=\"0\" LockTimeout=\"0\">"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.stored);
    Ref<IQZConnection> c = SQLiteVendor()->GetConnectionFactory()->CreateConnection();
    int changes = 0;
    // Installed before the setters run, and for each case on a new connection, so the count starts
    // from the defaults.
    dynamic_cast<TQZSQLiteDBConnection*>(c.get())->SQLite().OnChange = [&] { ++changes; };
    Ref<IQZSQLiteUniDACDatabaseConfigurator> config = SQLiteConfigurator(c);
    EXPECT_EQ(config->get_ConnectionTimeout(), 20);
    EXPECT_EQ(config->get_LockTimeout(), -1);
    config->set_ConnectionTimeout(k.connection);
    config->set_LockTimeout(k.lock);
    EXPECT_EQ(changes, k.changes);
    std::string xml = testing::SaveConfigXml(c.As<IQZConfigPersistEx>().get());
    EXPECT_NE(xml.find(k.stored), std::string::npos) << xml;
    Ref<IQZConnection> back = SQLiteVendor()->GetConnectionFactory()->CreateConnection();
    testing::LoadConfigXml(back.As<IQZConfigPersistEx>().get(), xml);
    // For a timeout that was left out of the XML, the expected value can come just from the
    // default of the fresh connection. The row with 20 and 30 thus checks both ways at once: 20
    // from the default and 30 from the attribute.
    EXPECT_EQ(SQLiteConfigurator(back)->get_ConnectionTimeout(), k.connection);
    EXPECT_EQ(SQLiteConfigurator(back)->get_LockTimeout(), k.lock);
  }
}

TEST(DBConnection, ValuesOutsideTheirEnumerationAreRefused) {
  Ref<IQZConnection> c = SQLiteVendor()->GetConnectionFactory()->CreateConnection();
  auto& db = dynamic_cast<TQZSQLiteDBConnection*>(c.get())->SQLite();
  Ref<IQZSQLiteUniDACDatabaseConfigurator> config = SQLiteConfigurator(c);
  EXPECT_THROW(config->set_ClientLibrary(static_cast<TQZSQLiteClientLibrary>(2)), EQZDBException);
  EXPECT_THROW(config->get_Pragmas()->set_JournalMode(static_cast<TQZSQLiteJournalMode>(9)),
               EQZDBException);
  EXPECT_THROW(config->set_TransactionIsolationLevel(static_cast<TQZTransactionIsolationLevel>(5)),
               EQZDBException);
  // A refused value must leave the setting as it was, so both still read as they do on a new
  // connection.
  EXPECT_EQ(db.ClientLibrary(), libSqlite3);
  EXPECT_EQ(db.Pragmas().JournalMode, sqltJournalDefault);
}

TEST(DBConnection, TheDatabaseListsItsTablesThroughASessionOfItsOwn) {
  testing::TTempFolder folder;
  Ref<IQZConnection> c = SQLiteVendor()->GetConnectionFactory()->CreateConnection();
  auto& db = dynamic_cast<TQZSQLiteDBConnection*>(c.get())->SQLite();
  // No package around the connection: paths are taken as they are.
  db.Context().AbsolutePath = [](std::string_view path, std::string& absolute) {
    absolute = path;
    return true;
  };
  Ref<IQZSQLiteUniDACDatabaseConfigurator> config = SQLiteConfigurator(c);
  // The folder is new and holds no file, so opening tables.db depends on permission to create it.
  config->set_CreateDBIfNotExists(true);
  config->set_DatabasePath(folder.Path() + "/tables.db");
  Ref<IQZDatabase> database = config.As<IQZDatabase>();
  ASSERT_TRUE(database);
  EXPECT_EQ(database->get_ServerType(), dstSQLite);
  // The space makes the quotes necessary; without them SQL would read two words.
  EXPECT_EQ(database->PrepareObjectName("Sales 2024"), "\"Sales 2024\"");
  Ref<IQZDatabaseSession> session = database->GetSession();
  ASSERT_TRUE(session);
  // The database's session is taken on first use: Open connects it.
  EXPECT_FALSE(session->get_Connected());
  // Opening is on a separate interface of the session, which is why the reference is converted
  // first.
  session.As<IQZDatabaseSessionOpener>()->Open();
  EXPECT_TRUE(session->get_Connected());
  {
    // A second session of the same database, taken from the concrete class as a raw pointer. It
    // must go back through ReleaseSession, and does so before the listing starts. That the first
    // session then sees both objects shows that the two work on the same file.
    TQZDatabaseSession* own = db.GetSession();
    own->ExecSQL("CREATE TABLE Sales (Id INTEGER)");
    own->ExecSQL("CREATE VIEW Totals AS SELECT count(*) AS n FROM Sales");
    db.ReleaseSession(own);
  }
  // The null argument means that the caller brings no progress process. The names are sorted
  // before the comparison, so this test does not depend on the order of the listing. The view is
  // expected next to the table.
  std::vector<std::string> names = session->GetTableNames(nullptr);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Sales", "Totals"}));

  // A session of another database is not taken back; its own is, and cleared.
  Ref<IQZConnection> other = SQLiteVendor()->GetConnectionFactory()->CreateConnection();
  // The second database needs the same pass-through for paths, so the function already set on the
  // first one is copied over.
  dynamic_cast<TQZSQLiteDBConnection*>(other.get())->SQLite().Context().AbsolutePath =
      db.Context().AbsolutePath;
  SQLiteConfigurator(other)->set_CreateDBIfNotExists(true);
  SQLiteConfigurator(other)->set_DatabasePath(folder.Path() + "/other.db");
  Ref<IQZDatabaseSession> foreign = SQLiteConfigurator(other).As<IQZDatabase>()->GetSession();
  try {
    // The session comes from the other database, so this one must refuse it. The check after the
    // catch shows that the caller's reference is left in place when that happens.
    database->ReleaseSession(foreign);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Session does not belong to the database");
  }
  EXPECT_TRUE(foreign);
  // A successful release empties the caller's reference, so a session that was given back cannot
  // be used by mistake through the same variable.
  database->ReleaseSession(session);
  EXPECT_FALSE(session);

  // Another file: the connected database lets go of the old one; its tables are the new file's.
  EXPECT_TRUE(database->get_Connected());
  // Changing the path while connected must drop the connection. Otherwise the next listing would
  // still read tables.db.
  config->set_DatabasePath(folder.Path() + "/other.db");
  EXPECT_FALSE(database->get_Connected());
  Ref<IQZDatabaseSession> next = database->GetSession();
  // No Open comes before this, so the listing connects by itself. An empty result is the proof of
  // the switch: Sales or Totals would show that the old file is still in use.
  EXPECT_EQ(next->GetTableNames(nullptr), std::vector<std::string>{});
  database->ReleaseSession(next);
}

// A SQLite connection's database in a scratch folder, its paths taken as they are.
struct TScratchDatabase {
  // Declared first, so it is destroyed last. The database and connection references are dropped
  // before the folder that holds their file goes away.
  testing::TTempFolder folder;
  Ref<IQZConnection> connection = SQLiteVendor()->GetConnectionFactory()->CreateConnection();
  Ref<IQZDatabase> database;
  // Leaves the database configured but not opened: the file comes into being when a session first
  // needs it. Creation has to be allowed because the folder starts out empty.
  explicit TScratchDatabase(const std::string& name) {
    auto& db = dynamic_cast<TQZSQLiteDBConnection*>(connection.get())->SQLite();
    db.Context().AbsolutePath = [](std::string_view path, std::string& absolute) {
      absolute = path;
      return true;
    };
    Ref<IQZSQLiteUniDACDatabaseConfigurator> config = SQLiteConfigurator(connection);
    config->set_CreateDBIfNotExists(true);
    config->set_DatabasePath(folder.Path() + "/" + name);
    database = config.As<IQZDatabase>();
  }
  // The table's rows counted through another session of the database.
  std::string Count(const std::string& table) {
    // Works through a session of its own, so the test's session is not disturbed. The test that
    // deletes rows commits before it counts here.
    auto& db = dynamic_cast<TQZSQLiteDBConnection*>(connection.get())->SQLite();
    TQZDatabaseSession* own = db.GetSession();
    std::string value;
    {
      // The command sits in an inner block so that it is destroyed before the session that made it
      // is given back.
      auto c = own->CreateCommand(sctSelect);
      c->PrepareSQL("SELECT count(*) FROM " + table);
      c->Execute();
      // Callers compare the result with digits such as "2", so the word "none" makes a query
      // without a row or value stand apart from a count of zero.
      if (c->Eof() || !c->GetValueAsString(0, value)) value = "none";
    }
    db.ReleaseSession(own);
    return value;
  }
};

using testing::ErrorOf;
using testing::kNoError;

// The workflow's control variables as the connection node puts them into the connection's scope.
struct TWorkflowVariables {
  // Comes before Utils because members are destroyed in reverse order: the helper, which works on
  // the variables through a pointer, has to go first.
  Owned<TQZVariables> Variables = NewOwned<TQZVariables>();
  Ref<IQZVariableUtils> Utils;
};
TWorkflowVariables WorkflowVariables(
    std::initializer_list<std::pair<const char*, std::string>> values) {
  TWorkflowVariables result;
  Owned<TQZVariables>& vars = result.Variables;
  // The variables are added between Edit and Post, and the set is opened after that. The
  // substitution helper is made last, when the values can be read.
  vars->Edit();
  for (auto& [name, value] : values) {
    TQZVariable* v = vars->Items()->AddVariable();
    v->SetName(name);
    v->SetDataType(dtString);
    v->SetValue(Variant(value));
  }
  vars->Post();
  vars->Open();
  vars->FinishOpen(false);
  // The two casts lead to the IQZVariables base by way of TQZCustomVariables. The helper gets a
  // pointer to the set on the heap, so returning the struct does not change the address it holds.
  auto utils = Make<TQZVariableUtils>(
      static_cast<IQZVariables*>(static_cast<TQZCustomVariables*>(vars.get())));
  result.Utils = Ref<IQZVariableUtils>(static_cast<IQZVariableUtils*>(utils.get()));
  return result;
}

TEST(DBConnection, ASQLitePathTakesTheWorkflowsVariables) {
  struct Case {
    const char* path;      // under the scratch folder
    const char* expected;  // the file that is opened
  };
  // With Name as sales and Sub as sub, "%Sub%/%Name%.db" opens sub/sales.db, so a variable may
  // supply a folder as well as a file name. The last row uses a name that is not defined, and its
  // percent signs end up in the file name.
  const Case cases[] = {{"%Name%.db", "sales.db"},
                        {"%Sub%/%Name%.db", "sub/sales.db"},
                        {"plain.db", "plain.db"},
                        {"%Other%.db", "%Other%.db"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    testing::TTempFolder folder;
    // SQLite creates a file but not the folders above it, so the target of the second row has to
    // exist beforehand.
    std::filesystem::create_directory(folder.Path() + "/sub");
    Ref<IQZConnection> c = SQLiteVendor()->GetConnectionFactory()->CreateConnection();
    auto* connection = dynamic_cast<TQZSQLiteDBConnection*>(c.get());
    connection->SQLite().Context().AbsolutePath = [](std::string_view path, std::string& absolute) {
      absolute = path;
      return true;
    };
    // Names that are not variables stay as they stand.
    TWorkflowVariables workflow = WorkflowVariables({{"Name", "sales"}, {"Sub", "sub"}});
    Ref<IQZVariableUtils> variables = workflow.Utils;
    // Tries the helper on its own first. If this fails, the fault lies in the variables and not in
    // the way the connection uses them.
    ASSERT_EQ(variables->Substitute("%Name%"), "sales");
    // The connection finds the variables through its scope. They are removed again at the end of
    // the loop body, because workflow is declared after the connection and is therefore destroyed
    // before it.
    connection->Scope()->Add(variables.get());
    Ref<IQZSQLiteUniDACDatabaseConfigurator> config = SQLiteConfigurator(c);
    config->set_CreateDBIfNotExists(true);
    config->set_DatabasePath(folder.Path() + "/" + k.path);
    // The path still contains its percent signs here, so Verify has to accept it in that form or
    // after substitution.
    EXPECT_EQ(ErrorOf([&] { connection->Verify(); }), kNoError);
    Ref<IQZDatabaseSession> session = config.As<IQZDatabase>()->GetSession();
    // Writing a table makes SQLite put the file on disk, so the existence check below shows which
    // name was opened.
    session->ExecSQL("CREATE TABLE t (a INTEGER)", false);
    config.As<IQZDatabase>()->ReleaseSession(session);
    EXPECT_TRUE(std::filesystem::exists(folder.Path() + "/" + k.expected));
    connection->Scope()->Remove(variables.get());
  }
}

TEST(DBConnection, TheLoginPromptNamesTheConnectionsVendor) {
  testing::TTempFolder folder;
  Ref<IQZConnection> c = SQLiteVendor()->GetConnectionFactory()->CreateConnection();
  auto& db = dynamic_cast<TQZSQLiteDBConnection*>(c.get())->SQLite();
  db.Context().AbsolutePath = [](std::string_view path, std::string& absolute) {
    absolute = path;
    return true;
  };
  Ref<IQZSQLiteUniDACDatabaseConfigurator> config = SQLiteConfigurator(c);
  config->set_CreateDBIfNotExists(true);
  config->set_DatabasePath(folder.Path() + "/prompt.db");
  config->set_LoginPrompt(true);
  db.SetEncrypted(true);  // a password to ask for
  Ref<IUnknown> vendor;
  int prompts = 0;
  // The handler has two parts: a function that answers true here and one that receives the
  // request. It answers at once from inside the call, so Open can go on without a second thread.
  // The user name is empty, in line with SQLite's editor, which does not offer one. Both locals
  // are captured by reference, which ties the handler to this test's lifetime.
  SetDatabaseLoginHandler({[] { return true; },
                           [&](std::shared_ptr<IQZDatabaseLoginRequest> request) {
                             ++prompts;
                             vendor = request->Vendor();
                             request->Login("", "pw");
                           }});
  Ref<IQZDatabaseSession> session = config.As<IQZDatabase>()->GetSession();
  // Opening is what raises the prompt. The count checked below must be one, so a second question
  // during the same opening would be noticed.
  session.As<IQZDatabaseSessionOpener>()->Open();
  // Takes the handler out while the variables it captures still exist, so that no later prompt can
  // reach them.
  SetDatabaseLoginHandler({});
  config.As<IQZDatabase>()->ReleaseSession(session);
  EXPECT_EQ(prompts, 1);
  ASSERT_TRUE(vendor);
  // Compares identity and not just the caption: the request must carry the registered vendor
  // object itself.
  EXPECT_EQ(vendor.As<IQZConnectionVendor>().get(), SQLiteVendor().get());
}

// The node's caption, as the connection's scope answers it.
class TNodeCaption : public TQZImplements<TQZCustomInterfacedObject, IQZCaptionInfo> {
  QZ_CLASS(TNodeCaption, TQZCustomInterfacedObject)

 public:
  explicit TNodeCaption(std::string caption) : fCaption(std::move(caption)) {}
  std::string get_Caption() override { return fCaption; }

 private:
  std::string fCaption;
};

// The name a login prompt shows for a connection: its node's caption where the scope has one,
// else the DBMS caption of its kind.
TEST(DBConnection, TheLoginPromptNamesTheNodeOrElseTheDBMS) {
  struct Case {
    const char* name;
    std::optional<std::string> caption;  // none: no caption in the scope
    const char* tag;
  };
  // In the first case the scope answers "Orders store" and that text is expected. In the second
  // nothing is added to the scope, so the name falls back to "SQLite", the caption the vendor is
  // registered with.
  for (const Case& k : {Case{"a node's caption", std::string("Orders store"), "Orders store"},
                        Case{"no caption", std::nullopt, "SQLite"}}) {
    SCOPED_TRACE(k.name);
    testing::TTempFolder folder;
    Ref<IQZConnection> c = SQLiteVendor()->GetConnectionFactory()->CreateConnection();
    auto* connection = dynamic_cast<TQZSQLiteDBConnection*>(c.get());
    TQZSQLiteDatabase& db = connection->SQLite();
    db.Context().AbsolutePath = [](std::string_view path, std::string& absolute) {
      absolute = path;
      return true;
    };
    // Stays empty in the second case, and for that reason both adding to the scope and removing
    // from it are conditional. The removal comes before the end of the loop body, where this
    // reference is dropped ahead of the connection.
    Ref<TNodeCaption> caption = k.caption ? Make<TNodeCaption>(*k.caption) : nullptr;
    if (caption) connection->Scope()->Add(static_cast<IQZCaptionInfo*>(caption.get()));
    Ref<IQZSQLiteUniDACDatabaseConfigurator> config = SQLiteConfigurator(c);
    config->set_CreateDBIfNotExists(true);
    config->set_DatabasePath(folder.Path() + "/tag.db");
    config->set_LoginPrompt(true);
    db.SetEncrypted(true);
    // A list and not a single string, so the comparison below fails on a second prompt as well as
    // on a wrong name.
    std::vector<std::string> tags;
    SetDatabaseLoginHandler({[] { return true; },
                             [&](std::shared_ptr<IQZDatabaseLoginRequest> request) {
                               tags.push_back(request->DatabaseTag());
                               request->Login("", "pw");
                             }});
    // TestConnection has to open the database and so asks for the password. Any error from it is
    // turned into text and compared with kNoError.
    EXPECT_EQ(ErrorOf([&] { config.As<IQZDatabase>()->TestConnection(); }), kNoError);
    SetDatabaseLoginHandler({});
    EXPECT_EQ(tags, std::vector<std::string>{k.tag});
    if (caption) connection->Scope()->Remove(static_cast<IQZCaptionInfo*>(caption.get()));
  }
}

TEST(DBConnection, ASessionFaceAnswersItsDatabaseAndRunsItsStatements) {
  TScratchDatabase scratch("statements.db");
  Ref<IQZDatabaseSession> session = scratch.database->GetSession();
  // The session must lead back to the very face it was taken from, which is why the raw pointers
  // are compared.
  EXPECT_EQ(session->get_Database().get(), scratch.database.get());
  // The second column's real name contains quotes. In SQL they are doubled inside the quoted name,
  // and the backslashes are C++ escapes on top of that. GetFieldNames must give back the plain
  // name, Unit "Price".
  session->ExecSQL("CREATE TABLE \"Order Items\" (Id INTEGER, \"Unit \"\"Price\"\"\" REAL)", false);
  EXPECT_EQ(session->GetFieldNames("Order Items"),
            (std::vector<std::string>{"Id", "Unit \"Price\""}));
  // Column names quoted with the inner quote doubled; the marks are the plain names.
  EXPECT_EQ(session->GetInsertSQLText("Order Items"),
            "INSERT INTO \"Order Items\" (\"Id\",\"Unit \"\"Price\"\"\") VALUES (:Id,:Unit "
            "\"Price\")");
  // The statement is cut short, so SQLite rejects it. The second argument decides what the caller
  // learns: with true the error is kept quiet, with false it is raised.
  EXPECT_EQ(ErrorOf([&] { session->ExecSQL("CREATE TABLE", true); }), kNoError);
  // An rfind from position 0 that returns 0 is a test for a prefix. SQLite's own message after the
  // statement's text is left open.
  EXPECT_EQ(ErrorOf([&] {
              session->ExecSQL("CREATE TABLE", false);
            }).rfind("Error while SQL executing:\r\nCREATE TABLE", 0),
            0u);
  scratch.database->ReleaseSession(session);
}

TEST(DBConnection, ASessionFaceCommitsOrRollsBackItsTransaction) {
  struct Case {
    const char* name;
    bool commit;
    std::vector<std::string> tables;
  };
  // SQLite's CREATE TABLE takes part in the transaction. After the commit the list holds Kept, and
  // after the rollback it is empty.
  for (const Case& c : {Case{"committed", true, {"Kept"}}, Case{"rolled back", false, {}}}) {
    SCOPED_TRACE(c.name);
    // Both cases use the same file name, but each scratch database has a folder of its own, so the
    // first case's table cannot show up in the second.
    TScratchDatabase scratch("transaction.db");
    Ref<IQZDatabaseSession> session = scratch.database->GetSession();
    EXPECT_FALSE(session->get_InTransaction());
    session->StartTransaction();
    EXPECT_TRUE(session->get_InTransaction());
    session->ExecSQL("CREATE TABLE Kept (Id INTEGER)", false);
    if (c.commit)
      session->Commit();
    else
      session->Rollback();
    EXPECT_FALSE(session->get_InTransaction());
    EXPECT_EQ(session->GetTableNames(nullptr), c.tables);
    scratch.database->ReleaseSession(session);
  }
}

TEST(DBConnection, ASessionFaceMakesIndexesAndDeletesRows) {
  TScratchDatabase scratch("index.db");
  Ref<IQZDatabaseSession> session = scratch.database->GetSession();
  session->ExecSQL("CREATE TABLE Sales (Id INTEGER, Region TEXT)", false);
  session->ExecSQL("INSERT INTO Sales VALUES (1, 'North'), (2, 'South')", false);
  EXPECT_EQ(scratch.Count("Sales"), "2");
  struct Case {
    const char* table;
    const char* columns;
    const char* error;
  };
  // The two incomplete calls must be refused with their own texts, a table name being asked for in
  // one and columns in the other. The third row gives two columns in one comma-separated string.
  for (const Case& c : {Case{"", "Id", "No table name specified"},
                        Case{"Sales", "", "No columns to make an index are specified"},
                        Case{"Sales", "Region, Id", kNoError}}) {
    SCOPED_TRACE(std::string(c.table) + "/" + c.columns);
    // Goes in empty and is filled by CreateIndex, so it serves both as the request for a generated
    // name and as the way back for it.
    std::string index;
    EXPECT_EQ(ErrorOf([&] { session->CreateIndex(c.table, index, c.columns); }), c.error);
    if (std::string(c.error) == kNoError) {
      // An unnamed index gets a unique name, handed back; the index is made in a transaction.
      EXPECT_EQ(index.rfind("INDEX_", 0), 0u);
      EXPECT_TRUE(session->get_InTransaction());
      // CreateIndex leaves its transaction open, and ending it is up to the caller. It is closed
      // here before the next index is made.
      session->Commit();
    }
  }
  // A name given by the caller is used as it stands, so the variable must hold the same text after
  // the call.
  std::string named = "Sales_Id";
  session->CreateIndex("Sales", named, "Id");
  EXPECT_EQ(named, "Sales_Id");
  session->Commit();
  // Like CreateIndex, this leaves a transaction open. The commit follows before the rows are
  // counted through another session.
  session->DeleteFrom("Sales");
  EXPECT_TRUE(session->get_InTransaction());
  session->Commit();
  EXPECT_EQ(scratch.Count("Sales"), "0");
  // SQLite has no TRUNCATE TABLE: the statement's error reaches the caller.
  EXPECT_EQ(ErrorOf([&] {
              session->TruncateTable("Sales");
            }).rfind("Error while SQL executing:\r\nTRUNCATE TABLE Sales", 0),
            0u);
  scratch.database->ReleaseSession(session);
}

TEST(DBConnection, TheDatabaseFaceEscapesLikeTextsAndTellsItsFeatures) {
  TScratchDatabase scratch("features.db");
  struct Case {
    const char* text;
    char escape;
    const char* escaped;
  };
  // The escape character itself has to be escaped too, or it would change the meaning of what
  // follows it. In "x!_" with '!' the mark becomes "!!" and the underscore "!_", which gives
  // "x!!!_". With '!' as escape the percent sign in "10%" turns into "10!%", and a text without
  // special characters passes through unchanged.
  for (const Case& c : {Case{"a_b%c\\", '\\', "a\\_b\\%c\\\\"}, Case{"10%", '!', "10!%"},
                        Case{"x!_", '!', "x!!!_"}, Case{"plain", '\\', "plain"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(scratch.database->ReplaceLikeEscapeSymbols(c.text, c.escape), c.escaped);
  }
  // The absent truncate feature agrees with the test above, where TruncateTable on SQLite ends in
  // an error. A caller can ask here first and use DeleteFrom instead.
  TQZDatabaseFeatures features = scratch.database->GetDatabaseFeatures();
  EXPECT_TRUE(features.Contains(dfSupportPooling));
  EXPECT_TRUE(features.Contains(dfSupportCreateTable));
  EXPECT_FALSE(features.Contains(dfSupportTruncate));
}

// The definitions of the tables of real SQLite files: names as the file holds them (spaces,
// quotes), views told from tables, the system table only when the database shows it; the
// lookups answer the definition or nothing, the raising one names what is missing.
TEST(DBConnection, TableDefinitionsOfSQLiteFilesCarryNamesAndObjectTypes) {
  struct Case {
    const char* name;
    std::vector<const char*> script;
    bool systemTables;
    // The expected pairs are compared in order as well as in content. North is created after Sales
    // but expected before it, so the list does not follow the order of creation.
    std::vector<std::pair<std::string, TQZDBObjectType>> defs;
  };
  const Case cases[] = {
      {"empty", {}, false, {}},
      {"table and view",
       {"CREATE TABLE Sales (Id INTEGER)", "CREATE VIEW North AS SELECT * FROM Sales"},
       false,
       {{"North", dboView}, {"Sales", dboTable}}},
      {"quoted names",
       {"CREATE TABLE \"Order Items\" (Id INTEGER)", "CREATE TABLE \"a\"\"b\" (Id INTEGER)"},
       false,
       {{"Order Items", dboTable}, {"a\"b", dboTable}}},
      {"system tables shown",
       {"CREATE TABLE Sales (Id INTEGER)"},
       true,
       {{"Sales", dboTable}, {"sqlite_master", dboTable}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScratchDatabase scratch("tables.db");
    // Set before the session is taken, and for each case, so the definitions are read with the
    // setting already in force.
    SQLiteConfigurator(scratch.connection)->set_SystemTables(c.systemTables);
    Ref<IQZDatabaseSession> session = scratch.database->GetSession();
    for (const char* sql : c.script) session->ExecSQL(sql, false);
    Ref<IQZSQLTableDefs> defs = session->GetTableDefs(nullptr);
    ASSERT_TRUE(defs);
    std::vector<std::pair<std::string, TQZDBObjectType>> got;
    for (int32_t i = 0; i < defs->get_Count(); ++i)
      got.emplace_back(defs->TableDefAt(i)->get_Name(), defs->TableDefAt(i)->get_ObjectType());
    EXPECT_EQ(got, c.defs);
    // Both lookups have to find what the listing shows: the raising one must return the same
    // object as the other, so a caller may use either.
    for (const auto& [name, type] : c.defs) {
      Ref<IQZSQLTableDef> found = defs->FindTableDef(name);
      ASSERT_TRUE(found) << name;
      EXPECT_EQ(found->get_ObjectType(), type);
      EXPECT_EQ(defs->TableDefByName(name).get(), found.get());
    }
    // For an unknown name the two differ. FindTableDef returns an empty reference, while
    // TableDefByName raises an error that contains the name.
    EXPECT_FALSE(defs->FindTableDef("Missing"));
    EXPECT_NE(ErrorOf([&] { defs->TableDefByName("Missing"); }).find("\"Missing\" name not found"),
              std::string::npos);
    scratch.database->ReleaseSession(session);
  }
}

// The column definitions of a table of a real SQLite file, in column order, with the data
// type SQLite's declared types give; the names match GetFieldNames; a missing table fails
// with the probe's text.
TEST(DBConnection, FieldDefinitionsOfASQLiteTableFollowItsColumns) {
  struct Case {
    const char* declared;
    TQZDataType type;
  };
  // The declared precision decides for NUMERIC without decimals: 10 digits give an integer, 20
  // digits a float. A signed 64-bit integer ends at 19 digits, so a number of 20 would not fit
  // into one.
  const Case cases[] = {{"INTEGER", dtInteger},     {"REAL", dtFloat},
                        {"TEXT", dtString},         {"NUMERIC(10,0)", dtInteger},
                        {"NUMERIC(20,0)", dtFloat}, {"BOOLEAN", dtBoolean}};
  TScratchDatabase scratch("fields.db");
  Ref<IQZDatabaseSession> session = scratch.database->GetSession();
  // Builds one column per row of the table, named by its index. The first two come out as "c 0"
  // INTEGER and "c 1" REAL, with a comma placed ahead of each but the first. The spaces in the
  // table and column names make the quoting part of the test.
  std::string create = "CREATE TABLE \"Wide Table\" (";
  for (size_t i = 0; i < std::size(cases); ++i)
    create += (i ? ", \"c " : "\"c ") + std::to_string(i) + "\" " + cases[i].declared;
  session->ExecSQL(create + ")", false);
  Ref<IQZSQLFieldDefs> defs = session->GetFieldDefs("Wide Table");
  ASSERT_TRUE(defs);
  // The loop below uses one index for the cases and for the definitions, so the counts must agree
  // before it starts.
  ASSERT_EQ(defs->get_Count(), static_cast<int32_t>(std::size(cases)));
  std::vector<std::string> names;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].declared);
    Ref<IQZSQLFieldDef> def = defs->FieldDefAt(static_cast<int32_t>(i));
    EXPECT_EQ(def->get_Name(), "c " + std::to_string(i));
    EXPECT_EQ(def->get_DataType(), cases[i].type);
    // A lookup by name must give the very object found by position, not an equal copy.
    EXPECT_EQ(defs->FindFieldDef(def->get_Name()).get(), def.get());
    names.push_back(def->get_Name());
  }
  EXPECT_EQ(session->GetFieldNames("Wide Table"), names);
  EXPECT_NE(ErrorOf([&] { session->GetFieldDefs("Missing"); }).find("no such table: Missing"),
            std::string::npos);
  scratch.database->ReleaseSession(session);
}

// Kept at namespace level because the source is installed as a plain function pointer, and such a
// function cannot capture a local. The tests fill it before they install the source and empty it
// after they put the old one back.
Ref<IUnknown> gListingWorkItem;
Ref<IUnknown> ListingWorkItem() { return gListingWorkItem; }

// A listing without a process of the caller's makes one in the database's progress tracker
// (under the work item it runs on, the one a client follows): its total the number of tables,
// completed at the end, failed with the listing's error. A process of the caller's is
// stepped instead, and a cancel asked on it ends the listing at the step that saw it.
TEST(DBConnection, AListingShowsItsProcessInTheProgressTracker) {
  // Declared before the scratch databases, so it outlives them. Their ProgressTracker function
  // captures it by reference.
  Owned<TQZProgressTracker> tracker = NewOwned<TQZProgressTracker>(20);
  gListingWorkItem = Make<TQZInterfacedObject>();
  // Keeps the previous source so that it can be installed again at the end of the test.
  TQZCurrentWorkItemSource saved = SetCurrentWorkItemSource(&ListingWorkItem);
  struct Case {
    const char* name;
    const char* path;  // "": the scratch file
    TQZProgressTrackerProcessStatus status;
    int32_t tables;
  };
  // The second path lies in a folder that does not exist, so opening it fails whatever the state
  // of the scratch file.
  const Case cases[] = {{"listed", "", ptpsCompleted, 3},
                        {"failed", "/nonexistent/folder/x.db", ptpsError, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScratchDatabase scratch("progress.db");
    dynamic_cast<TQZSQLiteDBConnection*>(scratch.connection.get())
        ->SQLite()
        .Context()
        .ProgressTracker = [&] { return Ref<IQZProgressTracker>(tracker.get()); };
    Ref<IQZDatabaseSession> session = scratch.database->GetSession();
    if (*c.path) {
      // The path is changed after the session was taken, and the session has to follow its
      // database to the new one. With creation switched off, the listing is left with no file to
      // open and must raise an error.
      SQLiteConfigurator(scratch.connection)->set_CreateDBIfNotExists(false);
      SQLiteConfigurator(scratch.connection)->set_DatabasePath(c.path);
      EXPECT_NE(ErrorOf([&] { session->GetTableDefs(nullptr); }), kNoError);
    } else {
      for (const char* t : {"A", "B", "C"})
        session->ExecSQL(std::string("CREATE TABLE ") + t + " (Id INTEGER)", false);
      EXPECT_EQ(session->GetTableDefs(nullptr)->get_Count(), c.tables);
    }
    // Ended: the process no longer holds its work item, and is kept among the saved ones.
    Ref<IQZProgressTrackerProcessControlList> all = tracker->GetProcessControlList();
    // Exactly one process is expected although several statements ran before it, so ExecSQL makes
    // none and the listing makes one. The count is asserted because item 0 is read next.
    ASSERT_EQ(all->get_Count(), 1);
    Ref<IQZProgressTrackerProcessControl> process = all->getItem(0);
    EXPECT_EQ(process->get_Caption(), "Tables");
    // Starts at a value that is not a percentage, so a status call that leaves it untouched fails
    // the comparison with 100.
    int32_t percent = -1;
    std::string text;
    EXPECT_EQ(process->GetStatusEx(percent, text), c.status);
    if (c.status == ptpsCompleted) {
      EXPECT_EQ(percent, 100);
    }
    std::string error;
    // The return value tells whether there is an error at all, so it must be true for the failed
    // listing and false for the completed one.
    EXPECT_EQ(process->GetErrorDetails(error, true), c.status == ptpsError);
    // Empties the list of ended processes. Without it the next round would find two and the count
    // above would fail.
    tracker->ClearTerminatedProcesses();
    scratch.database->ReleaseSession(session);
  }
  // The caller's process, cancelled before: the listing ends at its first step.
  TScratchDatabase scratch("cancelled.db");
  Ref<IQZDatabaseSession> session = scratch.database->GetSession();
  for (const char* t : {"A", "B", "C"})
    session->ExecSQL(std::string("CREATE TABLE ") + t + " (Id INTEGER)", false);
  Ref<IQZProgressTrackerProcess> own;
  // This time the test makes the process and hands it to the listing. The cancel goes through the
  // control interface of the same object, after StartProcess has set the total of 3.
  tracker->CreateProcess(own, "Tables", nullptr);
  own->StartProcess(3);
  own.As<IQZProgressTrackerProcessControl>()->Cancel();
  Ref<IQZSQLTableDefs> defs = session->GetTableDefs(own.get());
  // One definition and not zero: the cancel is noticed at a step that comes after A has been
  // added, so B and C are left out. What was collected up to then is still returned.
  ASSERT_EQ(defs->get_Count(), 1);
  EXPECT_EQ(defs->TableDefAt(0)->get_Name(), "A");
  scratch.database->ReleaseSession(session);
  // The old source goes back before the work item is let go, so a lookup afterwards no longer ends
  // in this test's function.
  SetCurrentWorkItemSource(saved);
  gListingWorkItem.reset();
}

// A tracker whose processes are cancelled as soon as they are made (the user's Cancel before
// the first step).
class TCancellingTracker : public TQZProgressTracker {
  QZ_CLASS(TCancellingTracker, TQZProgressTracker)

 public:
  // Off by default, so the tracker behaves like its base class until a case asks for the cancel.
  bool CancelNew = false;
  void CreateProcess(Ref<IQZProgressTrackerProcess>& process, std::string_view caption,
                     IUnknown* target) override {
    // The base class has to run first because it fills the reference. Only then is there a process
    // to cancel, and the check of the reference covers a call that yields none.
    TQZProgressTracker::CreateProcess(process, caption, target);
    if (CancelNew && process) process.As<IQZProgressTrackerProcessControl>()->Cancel();
  }
};

// The field definitions show their process in the tracker as the listing does: its total the
// number of columns, completed at the end, failed with the probe's error, and a cancel seen at
// a step ends the definitions there.
TEST(DBConnection, FieldDefinitionsShowTheirProcessInTheProgressTracker) {
  Owned<TCancellingTracker> tracker = NewOwned<TCancellingTracker>();
  gListingWorkItem = Make<TQZInterfacedObject>();
  TQZCurrentWorkItemSource saved = SetCurrentWorkItemSource(&ListingWorkItem);
  struct Case {
    const char* name;
    const char* table;
    bool cancel;
    TQZProgressTrackerProcessStatus status;
    int32_t fields;
  };
  // The table has three columns. Listed in full they give 3, with an unknown table name the call
  // raises an error, and with the cancel the first step ends the work after column A, which gives
  // 1.
  const Case cases[] = {{"listed", "T", false, ptpsCompleted, 3},
                        {"failed", "Missing", false, ptpsError, 0},
                        {"cancelled", "T", true, ptpsExplicitCanceled, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScratchDatabase scratch("fields_progress.db");
    dynamic_cast<TQZSQLiteDBConnection*>(scratch.connection.get())
        ->SQLite()
        .Context()
        .ProgressTracker = [&] { return Ref<IQZProgressTracker>(tracker.get()); };
    Ref<IQZDatabaseSession> session = scratch.database->GetSession();
    session->ExecSQL("CREATE TABLE T (A INTEGER, B TEXT, C REAL)", false);
    // Switched on after the table has been created and off again right after the definitions are
    // read, so the cancel concerns this one call.
    tracker->CancelNew = c.cancel;
    // The failed case returns no definitions to look at, so here it is enough that an error was
    // raised. The two other cases must hand back a list, even when it was cut short.
    if (c.status == ptpsError) {
      EXPECT_NE(ErrorOf([&] { session->GetFieldDefs(c.table); }), kNoError);
    } else {
      Ref<IQZSQLFieldDefs> defs = session->GetFieldDefs(c.table);
      ASSERT_EQ(defs->get_Count(), c.fields);
      EXPECT_EQ(defs->FieldDefAt(0)->get_Name(), "A");
    }
    tracker->CancelNew = false;
    Ref<IQZProgressTrackerProcessControlList> all = tracker->GetProcessControlList();
    ASSERT_EQ(all->get_Count(), 1);
    Ref<IQZProgressTrackerProcessControl> process = all->getItem(0);
    EXPECT_EQ(process->get_Caption(), "Fields");
    int32_t percent = -1;
    std::string text;
    EXPECT_EQ(process->GetStatusEx(percent, text), c.status);
    if (c.status == ptpsCompleted) {
      EXPECT_EQ(percent, 100);
    }
    // As in the listing test, the ended process is cleared so that the next case again finds
    // exactly one.
    tracker->ClearTerminatedProcesses();
    scratch.database->ReleaseSession(session);
  }
  SetCurrentWorkItemSource(saved);
  gListingWorkItem.reset();
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// The MySQL counterpart of SQLiteVendor. The tests take their factories from here, so they depend
// on the registration under this IID.
Ref<IQZConnectionVendor> MySQLVendor() {
  Ref<IQZConnectionVendor> vendor;
  ConnectionVendorsLocator()->GetObject(IQZMyUniDACDBConnectionVendor::IID, vendor);
  return vendor;
}

TEST(DBConnection, MySQLKindIsRegisteredInTheDatabasesGroup) {
  Ref<IQZConnectionVendor> vendor = MySQLVendor();
  ASSERT_TRUE(vendor);
  EXPECT_EQ(vendor.As<IQZCaptionInfo>()->get_Caption(), "MySQL");
  EXPECT_EQ(vendor.As<IQZDescriptionInfo>()->get_Description(), "MySQL DBMS");
  auto* grouped = dynamic_cast<TQZGroupedClassVendor*>(vendor.get());
  ASSERT_TRUE(grouped);
  std::vector<const TQZTypeInfo*> groups;
  grouped->GetGroupTypes(groups);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]->Guid, IQZDatabaseConnectionVendorGroup::IID);
  EXPECT_EQ(vendor->get_ModelComponentVendorInfo().As<IQZInterfaceInfo>()->get_Guid(),
            IQZMyUniDACDBConnectionComponentVendor::IID);
  EXPECT_TRUE(vendor.As<IQZUniDACDBConnectionVendor>());
  Ref<IQZDBConnection> c =
      vendor.As<IQZDBConnectionVendor>()->GetDBConnectionFactory()->CreateDBConnection();
  auto* db = dynamic_cast<TQZMySQLDBConnection*>(c.get());
  ASSERT_TRUE(db);
  // The server type comes from the database inside the connection, so the vendor, the connection
  // class and the database kind are shown to fit together.
  EXPECT_EQ(db->Database().ServerType(), dstMySQL);
}

TEST(DBConnection, MySQLSettingsThroughTheEditorAndBack) {
  testing::TTempFolder folder;
  ConfigureSecrets({folder.Path(), kLegacyPasswordFillerSeed});
  Ref<IQZConnection> c = MySQLVendor()->GetConnectionFactory()->CreateConnection();
  Ref<IQZDatabaseConfigurator> config =
      c.As<IQZDBConnectionConfigurator>()->get_DatabaseConfigurator();
  Ref<IQZMyUniDACDatabaseConfigurator> my = config.As<IQZMyUniDACDatabaseConfigurator>();
  ASSERT_TRUE(my);
  // The path packs three parts, separated by colons. The description at the end of the test takes
  // it apart again into Server=db.example, Port=3306 and Database=sales.
  my->set_DatabasePath("db.example:3306:sales");
  my->set_Direct(true);
  my->set_LockTimeout(12);
  // The value is limited and not refused: 3000000 becomes 2147483. That is the largest whole
  // number whose thousandfold, 2147483000, still fits a signed 32-bit integer, whose end is
  // 2147483647.
  my->set_WaitTimeoutTransaction(3000000);
  EXPECT_EQ(my->get_WaitTimeoutTransaction(), 2147483);
  Ref<IQZDBSSLConfigurator> ssl = my->get_SSLConfigurator();
  ssl->set_SSLMode(smVerifyIdentity);
  ssl->set_SSLCA("ca.crt");
  ssl->set_SSLKey("client.key");
  ssl->set_SSLKeyPassword("key-secret");
  // The key's password reads back as empty text even though it is set. Whether there is one can be
  // asked through HasKeyPassword, as is done on the loaded connection below.
  EXPECT_EQ(ssl->get_SSLKeyPassword(), "");
  auto* db = dynamic_cast<TQZMySQLDBConnection*>(c.get());
  db->MySQL().SetPassword("db-secret");
  const std::string xml = testing::SaveConfigXml(c.As<IQZConfigPersistEx>().get());
  // Neither password may appear in plain text in the saved settings. The key's password still has
  // to come back after loading, so it is stored in some other form.
  for (const char* secret : {"db-secret", "key-secret"})
    EXPECT_EQ(xml.find(secret), std::string::npos) << xml;
  Ref<IQZConnection> back = MySQLVendor()->GetConnectionFactory()->CreateConnection();
  testing::LoadConfigXml(back.As<IQZConfigPersistEx>().get(), xml);
  TQZMySQLDatabase& loaded = dynamic_cast<TQZMySQLDBConnection*>(back.get())->MySQL();
  EXPECT_EQ(loaded.DatabasePath(), "db.example:3306:sales");
  EXPECT_TRUE(loaded.Direct());
  EXPECT_EQ(loaded.LockTimeout(), 12);
  // The limited value is what was saved, so the original 3000000 is not found again after loading.
  EXPECT_EQ(loaded.WaitTimeoutTransaction(), 2147483);
  EXPECT_EQ(loaded.SSL().SSLMode(), smVerifyIdentity);
  EXPECT_EQ(loaded.SSL().SSLCA(), "ca.crt");
  EXPECT_TRUE(loaded.SSL().HasKeyPassword());
  // Comparing the whole text fixes the order of the entries as well as their values, and shows
  // that no password is among them. The character set was not set by the test, so utf8mb4 is the
  // default.
  EXPECT_EQ(loaded.ConnectionDescription(),
            "ProviderName=MySQL;Charset=utf8mb4;Direct=True;Database=sales;Server=db.example;"
            "Port=3306;Protocol=mpSSL");
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// Takes the vendor's interface as a template argument and uses its IID as the key, so the kinds
// below need no lookup function each.
template <class VendorIntf>
Ref<IQZConnectionVendor> VendorOf() {
  Ref<IQZConnectionVendor> vendor;
  ConnectionVendorsLocator()->GetObject(VendorIntf::IID, vendor);
  return vendor;
}

TEST(DBConnection, InterBaseAndFirebirdKindsAreRegisteredInTheDatabasesGroup) {
  struct Case {
    Ref<IQZConnectionVendor> Vendor;
    const char *Caption, *Description;
    TGUID Component;
    // The server type is what tells the two kinds apart further down, since their connections are
    // of the same class.
    TQZDBServerType Server;
  } cases[] = {
      {VendorOf<IQZIBUniDACDBConnectionVendor>(), "InterBase", "InterBase DBMS",
       IQZIBUniDACDBConnectionComponentVendor::IID, dstInterbase},
      {VendorOf<IQZFBUniDACDBConnectionVendor>(), "Firebird", "Firebird DBMS",
       IQZFBUniDACDBConnectionComponentVendor::IID, dstFirebird},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.Vendor) << c.Caption;
    EXPECT_EQ(c.Vendor.As<IQZCaptionInfo>()->get_Caption(), c.Caption);
    EXPECT_EQ(c.Vendor.As<IQZDescriptionInfo>()->get_Description(), c.Description);
    auto* grouped = dynamic_cast<TQZGroupedClassVendor*>(c.Vendor.get());
    ASSERT_TRUE(grouped);
    std::vector<const TQZTypeInfo*> groups;
    grouped->GetGroupTypes(groups);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]->Guid, IQZDatabaseConnectionVendorGroup::IID);
    EXPECT_EQ(c.Vendor->get_ModelComponentVendorInfo().As<IQZInterfaceInfo>()->get_Guid(),
              c.Component);
    EXPECT_TRUE(c.Vendor.As<IQZUniDACDBConnectionVendor>());
    // Firebird's vendor is an InterBase vendor too.
    EXPECT_TRUE(c.Vendor.As<IQZIBUniDACDBConnectionVendor>());
    Ref<IQZDBConnection> db =
        c.Vendor.As<IQZDBConnectionVendor>()->GetDBConnectionFactory()->CreateDBConnection();
    // One class serves both kinds. The cast must therefore succeed for Firebird as well, and the
    // difference has to show in the server type.
    auto* ib = dynamic_cast<TQZIBDBConnection*>(db.get());
    ASSERT_TRUE(ib);
    EXPECT_EQ(ib->Database().ServerType(), c.Server);
    // The settings editor answers the kind's own interface: Firebird's is an InterBase one too,
    // InterBase's no Firebird one.
    Ref<IQZDatabaseConfigurator> config =
        db.As<IQZDBConnectionConfigurator>()->get_DatabaseConfigurator();
    EXPECT_TRUE(config.As<IQZUniDACDatabaseConfigurator>());
    EXPECT_TRUE(config.As<IQZIBUniDACDatabaseConfigurator>());
    // The empty or filled reference is turned into a bool, so one line states both halves:
    // Firebird's own interface must be answered for Firebird and must be absent for InterBase.
    EXPECT_EQ(static_cast<bool>(config.As<IQZFBUniDACDatabaseConfigurator>()),
              c.Server == dstFirebird);
    EXPECT_EQ(config.As<IQZDatabaseFileExt>()->get_DatabaseFileExt(),
              c.Server == dstFirebird ? "*.fdb" : "*.gdb");
  }
}

// Every server kind keeps the isolation level its sessions begin their transactions at: the
// editor offers it, a change is one change of the connection, it is stored and read back, and
// settings without it (or with a level no kind has) read as read committed.
TEST(DBConnection, ServerKindsKeepTheirIsolationLevelStoredAndReadBack) {
  // The pairs hold vendors that were already looked up, so a kind that is not registered shows up
  // as an empty reference in the loop, under its name in the trace.
  const std::pair<const char*, Ref<IQZConnectionVendor>> kinds[] = {
      {"PostgreSQL", VendorOf<IQZPostgresUniDACDBConnectionVendor>()},
      {"MySQL", VendorOf<IQZMyUniDACDBConnectionVendor>()},
      {"InterBase", VendorOf<IQZIBUniDACDBConnectionVendor>()},
      {"Firebird", VendorOf<IQZFBUniDACDBConnectionVendor>()},
      {"ODBC", VendorOf<IQZODBCUniDACDBConnectionVendor>()},
      {"MS SQL", VendorOf<IQZMsSQLOleDbUniDACDBConnectionVendor>()},
      {"Oracle", VendorOf<IQZOracleUniDACDBConnectionVendor>()},
  };
  for (const auto& [name, vendor] : kinds) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(vendor);
    Ref<IQZConnection> c = vendor->GetConnectionFactory()->CreateConnection();
    // The cast goes to the common base class, which lets one loop reach the database of each of
    // the kinds.
    auto* node = dynamic_cast<TQZDBConnection*>(c.get());
    ASSERT_TRUE(node);
    int changes = 0;
    node->Database().OnChange = [&] { ++changes; };
    Ref<IQZDatabaseConfigurator> config =
        c.As<IQZDBConnectionConfigurator>()->get_DatabaseConfigurator();
    EXPECT_TRUE(config->get_ConfigurableOptions().Contains(dcoTransactionIsolation));
    EXPECT_EQ(config->get_TransactionIsolationLevel(), tilReadCommitted);
    config->set_TransactionIsolationLevel(tilSerializable);
    config->set_TransactionIsolationLevel(tilSerializable);  // the same value: no change
    EXPECT_EQ(changes, 1);
    // The refused value comes after a valid change, so the next check can tell that the level
    // stayed at serializable and did not fall back to the default.
    EXPECT_THROW(
        config->set_TransactionIsolationLevel(static_cast<TQZTransactionIsolationLevel>(5)),
        EQZDBException);
    EXPECT_EQ(node->Database().TransactionIsolationLevel(), tilSerializable);
    const std::string xml = testing::SaveConfigXml(c.As<IQZConfigPersistEx>().get());
    // The level is stored under its enumerator's name and not as a number. Renaming the enumerator
    // would therefore touch saved settings.
    EXPECT_NE(xml.find("TransactionIsolationLevel=\"tilSerializable\""), std::string::npos) << xml;
    Ref<IQZConnection> back = vendor->GetConnectionFactory()->CreateConnection();
    testing::LoadConfigXml(back.As<IQZConfigPersistEx>().get(), xml);
    EXPECT_EQ(back.As<IQZDBConnectionConfigurator>()
                  ->get_DatabaseConfigurator()
                  ->get_TransactionIsolationLevel(),
              tilSerializable);
    // Both texts are loaded into the connection that has just read serializable. The first leaves
    // the level out, so read committed can come back just if loading resets what the text does not
    // mention. In the second the 7 is outside the range and is replaced by the default without an
    // error.
    for (const char* stored : {"<Root><Database DatabasePath=\"p\"/></Root>",
                               "<Root><Database TransactionIsolationLevel=\"7\"/></Root>"}) {
      testing::LoadConfigXml(back.As<IQZConfigPersistEx>().get(), stored);
      EXPECT_EQ(dynamic_cast<TQZDBConnection*>(back.get())->Database().TransactionIsolationLevel(),
                tilReadCommitted)
          << stored;
    }
  }
  // ClickHouse begins no transactions: the level is neither offered nor kept.
  Ref<IQZConnection> ch =
      VendorOf<IQZClickHouseDBConnectionVendor>()->GetConnectionFactory()->CreateConnection();
  Ref<IQZDatabaseConfigurator> config =
      ch.As<IQZDBConnectionConfigurator>()->get_DatabaseConfigurator();
  EXPECT_FALSE(config->get_ConfigurableOptions().Contains(dcoTransactionIsolation));
  // ClickHouse takes the call without raising an error and drops the value, unlike an invalid
  // level on the other kinds, which throws.
  config->set_TransactionIsolationLevel(tilSerializable);
  EXPECT_EQ(config->get_TransactionIsolationLevel(), tilReadCommitted);
}

// The ClickHouse database's configurator answers the connector's own interfaces under their
// fixed GUIDs, writes the settings the connection's editor shows, and hands out sessions that
// answer the ClickHouse session's interface.
TEST(DBConnection, TheClickHouseDatabaseAnswersItsOwnInterfaces) {
  // The GUIDs are written out because other code finds these interfaces by them. The comparison
  // fails if one of the constants is changed.
  EXPECT_EQ(IQZClickHouseDatabase::IID, StringToGuid("{6B9E4EDC-4BB2-44D2-BBE9-C531ED884EBD}"));
  EXPECT_EQ(IQZClickHouseDatabaseConfigurator::IID,
            StringToGuid("{208C138E-5028-462B-A4D7-3A2836245B73}"));
  EXPECT_EQ(IQZClickHouseDatabaseSession::IID,
            StringToGuid("{2027596F-B421-4C03-974F-84B10FF80E28}"));
  Ref<IQZConnection> c =
      VendorOf<IQZClickHouseDBConnectionVendor>()->GetConnectionFactory()->CreateConnection();
  // The editor is an interface of the connection and the configurator one of its database. The
  // test changes a setting on one side and reads it on the other, in both directions, to show that
  // they share the same values.
  Ref<IQZClickHouseConnectionConfigurator> editor = c.As<IQZClickHouseConnectionConfigurator>();
  Ref<IQZDatabaseConfigurator> base =
      c.As<IQZDBConnectionConfigurator>()->get_DatabaseConfigurator();
  Ref<IQZClickHouseDatabaseConfigurator> config = base.As<IQZClickHouseDatabaseConfigurator>();
  ASSERT_TRUE(config);
  Ref<IQZClickHouseDatabase> database = base.As<IQZClickHouseDatabase>();
  ASSERT_TRUE(database);
  EXPECT_TRUE(base.As<IQZDatabase>());
  EXPECT_EQ(config->get_CompressionMethod(), ccmNone);
  EXPECT_TRUE(config->get_IsLocalTimeZone());
  config->set_CompressionMethod(ccmLZ4);
  config->set_IsLocalTimeZone(false);
  EXPECT_EQ(editor->get_Compression(), ccmLZ4);
  EXPECT_FALSE(editor->get_LocalTimeZone());
  editor->set_Compression(ccmNone);
  EXPECT_EQ(config->get_CompressionMethod(), ccmNone);
  // A value outside the enumeration is refused by both, and nothing changes.
  const auto outside = static_cast<TQZClickHouseCompressionMethod>(2);
  // Both ways in must check the range and use the same wording. The compression was none before
  // the two attempts, and the check after them expects it to be so still.
  EXPECT_EQ(testing::ErrorOf([&] { config->set_CompressionMethod(outside); }),
            "Invalid setting value: 2");
  EXPECT_EQ(testing::ErrorOf([&] { editor->set_Compression(outside); }),
            "Invalid setting value: 2");
  EXPECT_EQ(config->get_CompressionMethod(), ccmNone);
  Ref<IQZDBSSLConfigurator> ssl = config->get_SSLConfigurator();
  ASSERT_TRUE(ssl);
  ssl->set_SSLMode(smRequire);
  // The mode was set through one route to the SSL settings and is read through another. It also
  // shows that smRequire counts as using SSL.
  EXPECT_TRUE(base.As<IQZDBSSLConfigurable>()->get_SSLConfigurator()->get_UseSSL());
  config->set_ConnectionTimeout(7);
  EXPECT_EQ(editor->get_ConnectionTimeout(), 7);
  // A session, through the database's own interface.
  Ref<IQZDatabaseSession> session = database->GetSession();
  ASSERT_TRUE(session);
  EXPECT_TRUE(session.As<IQZClickHouseDatabaseSession>());
  EXPECT_TRUE(session.As<IQZDatabaseSessionOpener>());
  EXPECT_EQ(session->get_Database().get(), base.As<IQZDatabase>().get());
  // The session is taken but not opened, so this test needs no server.
  EXPECT_FALSE(session->get_Connected());
  database->ReleaseSession(session);
  EXPECT_FALSE(session);
}

// A connection keeps its settings aside and puts them back (an editor's Test, then Cancel): the
// path and the settings of the kind come back, and the stored password as it was sealed, which
// no editor can read back; put back once, nothing is kept any more.
TEST(DBConnection, KeptSettingsComeBackWithTheSealedPassword) {
  testing::TTempFolder folder;
  ConfigureSecrets({folder.Path(), kLegacyPasswordFillerSeed});
  Ref<IQZConnection> c =
      VendorOf<IQZClickHouseDBConnectionVendor>()->GetConnectionFactory()->CreateConnection();
  Ref<IQZClickHouseConnectionConfigurator> editor = c.As<IQZClickHouseConnectionConfigurator>();
  Ref<IQZDBConnectionSettingsKeeper> keeper = c.As<IQZDBConnectionSettingsKeeper>();
  ASSERT_TRUE(keeper);
  // The database itself is needed because the sealed password can be read there, while the editor
  // gives back empty text.
  TQZDatabase& db = dynamic_cast<TQZDBConnection*>(c.get())->Database();
  editor->set_Address("server:9000:sales");
  editor->set_User("reader");
  editor->set_Password("right");
  editor->set_Compression(ccmLZ4);
  // A copy of the sealed bytes, taken before anything is kept or changed. The later comparison is
  // byte for byte, so sealing the same password again with a different result would not pass for a
  // proper return.
  const std::optional<std::vector<uint8_t>> sealed = db.StoredPassword();
  ASSERT_TRUE(sealed);
  keeper->KeepSettings();
  editor->set_Address("elsewhere:9001");
  editor->set_User("writer");
  editor->set_Password("wrong");
  editor->set_Compression(ccmNone);
  // The lock timeout was not touched before the settings were kept. Putting them back must
  // therefore return it to its default of -1, and not just undo the fields that had been set by
  // hand.
  editor->set_LockTimeout(30);
  keeper->RestoreSettings();
  EXPECT_EQ(editor->get_Address(), "server:9000:sales");
  EXPECT_EQ(editor->get_User(), "reader");
  EXPECT_EQ(editor->get_Compression(), ccmLZ4);
  EXPECT_EQ(editor->get_LockTimeout(), -1);
  EXPECT_EQ(db.StoredPassword(), sealed);
  EXPECT_EQ(editor->get_Password(), "");
  // Nothing kept any more: a second put-back changes nothing.
  editor->set_Password("later");
  // The settings kept earlier were used up by the first call. If they were still there, the
  // password would turn back into the sealed one and the check below would fail.
  keeper->RestoreSettings();
  EXPECT_NE(db.StoredPassword(), sealed);
  // The generic kinds the same way (the layer's password).
  Ref<IQZConnection> lite = SQLiteVendor()->GetConnectionFactory()->CreateConnection();
  Ref<IQZDatabaseConfigurator> config =
      lite.As<IQZDBConnectionConfigurator>()->get_DatabaseConfigurator();
  TQZDatabase& liteDb = dynamic_cast<TQZDBConnection*>(lite.get())->Database();
  config->set_DatabasePath("a.db");
  config->set_Password("secret");
  // The same course with SQLite, whose password is held by the shared layer. The path and the
  // sealed bytes must both come back after they were changed to b.db and another password.
  const std::optional<std::vector<uint8_t>> liteSealed = liteDb.StoredPassword();
  lite.As<IQZDBConnectionSettingsKeeper>()->KeepSettings();
  config->set_DatabasePath("b.db");
  config->set_Password("other");
  lite.As<IQZDBConnectionSettingsKeeper>()->RestoreSettings();
  EXPECT_EQ(config->get_DatabasePath(), "a.db");
  EXPECT_EQ(liteDb.StoredPassword(), liteSealed);
}

// The ClickHouse connection's test through the settings its editor shows: the server's name and
// version, and each table with its columns and their types, a line a table.
TEST(DBConnection, ClickHouseTestListsTheTablesWithTheirColumns) {
  // Sets the library's path just when no library is loaded yet, so one that is already in use by
  // the process is left alone.
  if (!chapi::ClickHouseLibrary.Loaded()) SetClickHouseLibraryPath(CHBRIDGE_LIBRARY);
  std::string reason;
  const chbridge::testing::TTestServer* server = chbridge::testing::ClickHouseTestServer(&reason);
  // Ends the test here both when the server helper has recorded a fatal failure and when it
  // returned no server. The reason it gave becomes the text of the skip.
  if (HasFatalFailure() || !server) GTEST_SKIP() << reason;
  testing::TTempFolder folder;
  ConfigureSecrets({folder.Path(), kLegacyPasswordFillerSeed});
  Ref<IQZConnection> c =
      VendorOf<IQZClickHouseDBConnectionVendor>()->GetConnectionFactory()->CreateConnection();
  Ref<IQZClickHouseConnectionConfigurator> config = c.As<IQZClickHouseConnectionConfigurator>();
  ASSERT_TRUE(config);
  config->set_Address(server->Host + ":" + std::to_string(server->Port));
  config->set_User(server->User);
  config->set_Password(server->Password);
  // A name of its own for this run, so the table does not collide with others on a server that may
  // be shared.
  const std::string table = chbridge::testing::UniqueName("listed");
  // A second database object with the same address creates and drops the table. The connection
  // under test therefore has to learn about the table from the server.
  TQZClickHouseDatabase db;
  db.SetDatabasePath(config->get_Address());
  db.SetUserName(server->User);
  db.SetPassword(server->Password);
  TQZDatabaseSession* session = db.GetSession();
  session->ExecSQL("CREATE TABLE " + table +
                   " (id Int32, name Nullable(String), at DateTime, amount Decimal(10, 2)) "
                   "ENGINE = Memory");
  config->TestConnection();
  // Just the first five characters of the version are compared, and as a prefix. A version such as
  // 12.3.4 would be checked up to "12.3.".
  EXPECT_EQ(config->get_Server().rfind("ClickHouse " + server->Version.substr(0, 5), 0), 0u)
      << config->get_Server();
  std::vector<std::string> lines;
  std::istringstream text(config->get_Tables());
  // The text is split into lines and a whole line must match. A search within the full text would
  // also accept a line with more columns or other text around them.
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "default." + table +
                          " (id Int32, name Nullable(String), at DateTime, amount Decimal(10, 2))"),
            lines.end())
      << config->get_Tables();
  // The delete helper of a session of the connection's database, as a caller reaches it: its
  // field parameters convert with the context set through IQZConversionSettingsHolder.
  {
    // A context in which the comma is the decimal separator and the point groups thousands. It is
    // declared ahead of the helper because the helper is given a pointer to it.
    TQZLocaleSettings comma;
    comma.FormatSettings.DecimalSeparator = ',';
    comma.FormatSettings.ThousandSeparator = '.';
    Ref<IQZDatabase> face = c.As<IQZDBConnection>()->get_Database();
    Ref<IQZDatabaseSession> faceSession = face->GetSession();
    Ref<IQZDBModifyHelper> helper = faceSession->CreateDeleteHelper();
    ASSERT_TRUE(helper);
    Ref<IQZConversionSettingsHolder> holder = helper.As<IQZConversionSettingsHolder>();
    ASSERT_TRUE(holder);
    // One field is added before the settings are given and one after. Both must read "12,5" as
    // 12.5, so a parameter made earlier may not hold on to the context it was created with.
    helper->AddField("k");
    holder->SetConversionSettings(&comma);
    // The holder gives back the same pointer and not a copy, so the settings must live at least as
    // long as the helper uses them.
    EXPECT_EQ(holder->GetConversionSettings(), &comma);
    Ref<IQZSQLParam> k = helper->GetParam(0), amount = helper->AddField("amount");
    for (const Ref<IQZSQLParam>& p : {k, amount}) {
      p->set_DataType(dtFloat);
      p->set_AsString("12,5");
      EXPECT_EQ(p->get_AsFloat(), 12.5);
    }
    // The helper came from the session and is let go before the session is handed back. The
    // settings above are destroyed later still, at the end of the block.
    helper.reset();
    face->ReleaseSession(faceSession);
  }
  // A test again shows the tables as they are then.
  session->ExecSQL("DROP TABLE " + table);
  db.ReleaseSession(session);
  config->TestConnection();
  // The space after the name keeps a longer name with the same beginning from being taken for the
  // dropped table.
  EXPECT_EQ(config->get_Tables().find("default." + table + " "), std::string::npos)
      << config->get_Tables();
}

TEST(DBConnection, FirebirdSettingsThroughTheEditorAndBack) {
  testing::TTempFolder folder;
  ConfigureSecrets({folder.Path(), kLegacyPasswordFillerSeed});
  Ref<IQZConnection> c =
      VendorOf<IQZFBUniDACDBConnectionVendor>()->GetConnectionFactory()->CreateConnection();
  Ref<IQZDatabaseConfigurator> config =
      c.As<IQZDBConnectionConfigurator>()->get_DatabaseConfigurator();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->get_DefinedCharacterSets().size(), 29u);
  EXPECT_EQ(config->get_CharacterSet(), "UTF8");
  EXPECT_EQ(config.As<IQZDatabaseFileExt>()->get_DatabaseFileExt(), "*.fdb");
  EXPECT_EQ(config->get_UserName(), "sysdba");
  EXPECT_EQ(config->get_DatabasePathType(), dbpCustom);
  // The path holds the server and port before the colon and the file on that server after it. It
  // is stored as one text and must come back unchanged.
  config->set_DatabasePath("db1/3050:/data/sales.fdb");
  config->set_CharacterSet("WIN1251");
  config->set_UserName("ANN");
  config->set_Password("db-secret");
  const std::string xml = testing::SaveConfigXml(c.As<IQZConfigPersistEx>().get());
  // The login prompt is not switched on here, so the password is kept with the settings, though
  // not in plain text. The check of StoredPassword after loading shows that it did come along.
  EXPECT_EQ(xml.find("db-secret"), std::string::npos) << xml;
  EXPECT_NE(xml.find("WIN1251"), std::string::npos) << xml;
  Ref<IQZConnection> back =
      VendorOf<IQZFBUniDACDBConnectionVendor>()->GetConnectionFactory()->CreateConnection();
  testing::LoadConfigXml(back.As<IQZConfigPersistEx>().get(), xml);
  TQZIBDatabase& loaded = dynamic_cast<TQZIBDBConnection*>(back.get())->IB();
  EXPECT_EQ(loaded.DatabasePath(), "db1/3050:/data/sales.fdb");
  EXPECT_EQ(loaded.CharacterSet(), "WIN1251");
  // The code page follows from the character set: WIN1251 leads to 1251 without being set on its
  // own.
  EXPECT_EQ(loaded.ClientCodePage(), 1251);
  EXPECT_EQ(loaded.UserName(), "ANN");
  EXPECT_TRUE(loaded.StoredPassword().has_value());
  // An unknown name is refused; the stored one stays.
  EXPECT_THROW(config->set_CharacterSet("KOI8R"), Exception);
  EXPECT_EQ(config->get_CharacterSet(), "WIN1251");
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// Returns an empty reference for a vendor that is not registered, which the caller asserts on. The
// connection itself is a local and its reference is dropped on return, so the caller works with
// the configurator alone.
Ref<IQZDatabaseConfigurator> ConfiguratorOf(const TGUID& vendorId) {
  Ref<IQZConnectionVendor> vendor;
  ConnectionVendorsLocator()->GetObject(vendorId, vendor);
  if (!vendor) return nullptr;
  Ref<IQZConnection> c = vendor->GetConnectionFactory()->CreateConnection();
  return c.As<IQZDBConnectionConfigurator>()->get_DatabaseConfigurator();
}

// The ODBC family's editors reach the sessions' pool where the kind offers pooling (ODBC,
// Excel, BigQuery, MS SQL), none where it does not (Access).
TEST(DBConnection, TheODBCKindsPoolThroughTheirConfigurators) {
  const struct {
    const char* Kind;
    TGUID Vendor;
    bool Pool;
  } kinds[] = {
      {"ODBC", IQZODBCUniDACDBConnectionVendor::IID, true},
      {"Excel", IQZExcelODBCUniDACDBConnectionVendor::IID, true},
      {"BigQuery", IQZBigQueryODBCUniDACDBConnectionVendor::IID, true},
      {"MS SQL", IQZMsSQLOleDbUniDACDBConnectionVendor::IID, true},
      {"Access", IQZAccessODBCUniDACDBConnectionVendor::IID, false},
  };
  for (const auto& k : kinds) {
    Ref<IQZDatabaseConfigurator> config = ConfiguratorOf(k.Vendor);
    ASSERT_TRUE(config) << k.Kind;
    // Access answers this interface too, so having it says nothing about pooling. What counts is
    // whether get_PoolingOptions returns an object, and that must agree with the option the editor
    // offers.
    Ref<IQZConnPoolConfigurable> poolable = config.As<IQZConnPoolConfigurable>();
    ASSERT_TRUE(poolable) << k.Kind;
    Ref<IQZConnPoolConfigurator> pool = poolable->get_PoolingOptions();
    EXPECT_EQ(static_cast<bool>(pool), k.Pool) << k.Kind;
    EXPECT_EQ(config->get_ConfigurableOptions().Contains(dcoPooling), k.Pool) << k.Kind;
    // Access has no pool to set up, so its checks end here.
    if (!pool) continue;
    EXPECT_EQ(pool->get_MaxPoolSize(), 100) << k.Kind;
    pool->set_MaxPoolSize(3);
    pool->set_ClearPoolOnDeactivate(true);
    EXPECT_EQ(pool->get_MaxPoolSize(), 3) << k.Kind;
    EXPECT_TRUE(pool->get_ClearPoolOnDeactivate()) << k.Kind;
  }
}

// The server kinds whose sessions take their connections from the database's pool (PostgreSQL,
// MySQL, InterBase, Firebird; MS SQL through the ODBC connector's) offer it in their editors: a
// setting changed is one change of the connection, and the pool's settings are stored with the
// package and read back.
TEST(DBConnection, TheServerKindsKeepTheirPoolSettingsStoredAndReadBack) {
  const std::pair<const char*, TGUID> kinds[] = {
      {"PostgreSQL", IQZPostgresUniDACDBConnectionVendor::IID},
      {"MySQL", IQZMyUniDACDBConnectionVendor::IID},
      {"InterBase", IQZIBUniDACDBConnectionVendor::IID},
      {"Firebird", IQZFBUniDACDBConnectionVendor::IID},
      {"MS SQL", IQZMsSQLOleDbUniDACDBConnectionVendor::IID},
  };
  for (const auto& [kind, id] : kinds) {
    SCOPED_TRACE(kind);
    Ref<IQZConnectionVendor> vendor;
    ConnectionVendorsLocator()->GetObject(id, vendor);
    ASSERT_TRUE(vendor);
    Ref<IQZConnection> c = vendor->GetConnectionFactory()->CreateConnection();
    // As in the isolation level test, the common base class gives the loop access to the database
    // of each kind.
    auto* node = dynamic_cast<TQZDBConnection*>(c.get());
    ASSERT_TRUE(node);
    EXPECT_TRUE(node->Database().GetDatabaseFeatures().Contains(dfSupportPooling));
    Ref<IQZDatabaseConfigurator> config =
        c.As<IQZDBConnectionConfigurator>()->get_DatabaseConfigurator();
    EXPECT_TRUE(config->get_ConfigurableOptions().Contains(dcoPooling));
    Ref<IQZConnPoolConfigurable> poolable = config.As<IQZConnPoolConfigurable>();
    ASSERT_TRUE(poolable);
    Ref<IQZConnPoolConfigurator> pool = poolable->get_PoolingOptions();
    ASSERT_TRUE(pool);
    // The defaults are checked before anything is set. The loaded connection is compared with them
    // later, both for the size that is never changed here and for the settings without a pool
    // element.
    EXPECT_EQ(pool->get_MinPoolSize(), 1);
    EXPECT_EQ(pool->get_MaxPoolSize(), 100);
    EXPECT_EQ(pool->get_ConnectionLifeTime(), 0);
    EXPECT_FALSE(pool->get_ValidatePoolConnection());
    EXPECT_FALSE(pool->get_ClearPoolOnDeactivate());
    int changes = 0;
    // Installed after the defaults have been read, so the count covers just the setters below.
    node->Database().OnChange = [&] { ++changes; };
    pool->set_MaxPoolSize(100);  // the current value: no change
    EXPECT_EQ(changes, 0);
    pool->set_MaxPoolSize(7);
    pool->set_ConnectionLifeTime(5000);
    pool->set_ValidatePoolConnection(true);
    pool->set_ClearPoolOnDeactivate(true);
    // Four setters with four new values make four changes, one for each call. The earlier call
    // with the current size of 100 added nothing.
    EXPECT_EQ(changes, 4);
    const std::string xml = testing::SaveConfigXml(c.As<IQZConfigPersistEx>().get());
    EXPECT_NE(xml.find("<PoolOptions"), std::string::npos) << xml;
    Ref<IQZConnection> back = vendor->GetConnectionFactory()->CreateConnection();
    testing::LoadConfigXml(back.As<IQZConfigPersistEx>().get(), xml);
    Ref<IQZConnPoolConfigurator> loaded = back.As<IQZDBConnectionConfigurator>()
                                              ->get_DatabaseConfigurator()
                                              .As<IQZConnPoolConfigurable>()
                                              ->get_PoolingOptions();
    ASSERT_TRUE(loaded);
    // The smallest size was not set by the test, so it must come back as its default next to the
    // three changed settings and the size of 7.
    EXPECT_EQ(loaded->get_MinPoolSize(), 1);
    EXPECT_EQ(loaded->get_MaxPoolSize(), 7);
    EXPECT_EQ(loaded->get_ConnectionLifeTime(), 5000);
    EXPECT_TRUE(loaded->get_ValidatePoolConnection());
    EXPECT_TRUE(loaded->get_ClearPoolOnDeactivate());
    // Settings without the element read as the pool's defaults.
    testing::LoadConfigXml(back.As<IQZConfigPersistEx>().get(),
                           "<Root><Database DatabasePath=\"p\"/></Root>");
    // The configurator was fetched before this second load and still shows the new state, so it
    // reads the database's present options. The size goes from 7 back to 100, which means that
    // loading resets the pool when the text says nothing about it.
    EXPECT_EQ(loaded->get_MaxPoolSize(), 100);
    EXPECT_FALSE(loaded->get_ValidatePoolConnection());
  }
}

}  // namespace
}  // namespace qz
