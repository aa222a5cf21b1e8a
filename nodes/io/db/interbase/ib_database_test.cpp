// The InterBase and Firebird connector: paths, display names, character sets, descriptions,
// settings and types, the client library's loading, and against the scratch Firebird server of
// scripts/test_servers.sh its connections, tables, typed parameters, transactions, local
// batches and cancel.
#include "nodes/io/db/interbase/ib_database.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

#include "config/config_file.h"
#include "config/config_tree.h"
#include "config/scheme_service.h"
#include "core/errors/exceptions.h"
#include "core/testing/error_of.h"
#include "core/text/date_periods.h"
#include "core/text/strutils.h"
#include "nodes/io/db/testing/fb_test_server.h"
#include "nodes/io/password_cipher.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using testing::ErrorChainOf;
using testing::kNoError;

namespace fs = std::filesystem;

// Each row gives a connection text and the parts expected from it. A single letter before a colon
// counts as a drive, so "C:\db\a.gdb" has no server, while in "db1:C:\data\sales.old.fdb" the
// server is "db1" and the drive stays in the path. A port stays attached to the server, as in
// "db1/3050".
TEST(IBPaths, SplitGivesServerPathNameAndProtocol) {
  struct Case {
    const char* Text;
    const char* Server;
    const char* Path;
    // The name is the last part of the path, cut at its first dot and not at its last:
    // "sales.old.fdb" gives "sales". For "\\srv", which has no path after the server, the server
    // and path stay empty and the name is "srv".
    const char* Name;
    // Expected numbers: 1 for the "\\server\path" form, 2 for the "server@path" form and 0 for the
    // rest, which takes in "host:path", plain local paths and the incomplete "\\srv".
    int32_t Protocol;
  } cases[] = {
      {"\\\\srv\\C:\\db\\a.gdb", "srv", "C:\\db\\a.gdb", "a", 1},
      {"\\\\srv", "", "", "srv", 0},
      {"srv@vol:db", "srv", "vol:db", "db", 2},
      {"C:\\db\\a.gdb", "", "C:\\db\\a.gdb", "a", 0},
      {"db1:C:\\data\\sales.old.fdb", "db1", "C:\\data\\sales.old.fdb", "sales", 0},
      {"db1/3050:C:\\data\\sales.fdb", "db1/3050", "C:\\data\\sales.fdb", "sales", 0},
      {"localhost/3050:/var/db/x.fdb", "localhost/3050", "/var/db/x.fdb", "x", 0},
      {"/var/db/x.fdb", "", "/var/db/x.fdb", "x", 0},
      {"x.fdb", "", "x.fdb", "x", 0},
  };
  for (const Case& c : cases) {
    const TQZIBDatabasePath p = SplitIBDatabasePath(c.Text);
    EXPECT_EQ(p.Server, c.Server) << c.Text;
    EXPECT_EQ(p.Path, c.Path) << c.Text;
    EXPECT_EQ(p.Name, c.Name) << c.Text;
    EXPECT_EQ(p.Protocol, c.Protocol) << c.Text;
  }
  // The display text joins server and name with a colon and leaves out the folder. Without a
  // server it is the name alone, with no leading colon.
  EXPECT_EQ(IBDisplayText("db1:C:\\data\\sales.old.fdb"), "db1:sales");
  EXPECT_EQ(IBDisplayText("C:\\data\\sales.old.fdb"), "sales");
}

TEST(IBSettings, CharacterSetsAndCodePages) {
  EXPECT_EQ(IBCharacterSets().size(), 29u);
  EXPECT_EQ(IBCharacterSets().front(), "ASCII");
  EXPECT_EQ(IBCharacterSets().back(), "UTF8");
  // Three kinds of answer are told apart: a page number, 0 for a known set that has no single code
  // page to convert through (NONE, UTF8), and -1 for a name that is not in the list. The lookup
  // minds the case, so "utf8" gives -1 although "UTF8" gives 0.
  const std::pair<const char*, int32_t> cases[] = {
      {"NONE", 0},     {"DOS866", 866}, {"WIN1251", 1251}, {"ISO8859_1", 28591},
      {"ASCII", 1252}, {"UTF8", 0},     {"utf8", -1},      {"KOI8R", -1}};
  for (const auto& [name, page] : cases) EXPECT_EQ(IBCodePage(name), page) << name;
  TQZIBDatabase db;
  int changes = 0;
  // Counts the change notices. Going from UTF8 to DOS866 is the first, setting DOS866 again raises
  // none, and NONE is the second, which makes the 2 checked below.
  db.OnChange = [&] { ++changes; };
  EXPECT_EQ(db.CharacterSet(), "UTF8");
  db.SetCharacterSet("DOS866");
  EXPECT_EQ(db.ClientCodePage(), 866);
  db.SetCharacterSet("DOS866");
  db.SetCharacterSet("NONE");
  EXPECT_EQ(db.ClientCodePage(), 0);
  EXPECT_EQ(changes, 2);
  // An unknown set is refused with an exception before anything is stored, so the set chosen
  // earlier stays in force.
  EXPECT_NE(ErrorChainOf([&] { db.SetCharacterSet("KOI8R"); }), kNoError);
  EXPECT_EQ(db.CharacterSet(), "NONE");
}

TEST(IBSettings, DescriptionNamesServerOrLocalFile) {
  TQZIBDatabase db;
  db.SetDatabasePath("db1/3050:C:\\data\\sales.fdb");
  EXPECT_EQ(db.ConnectionDescription(),
            "ProviderName=InterBase;Server=db1/3050;Database=C:\\data\\sales.fdb;Protocol=0;"
            "Charset=UTF8;UseUnicode=False;ClientLibrary=" +
                db.GetClientLibrary() + ";");
  EXPECT_FALSE(db.Local());
  // Stands in for the owner's lookup that makes a relative path absolute. It puts a fixed folder
  // in front, so "x.fdb" must show up in the description as "/stored/x.fdb".
  db.Context().AbsolutePath = [](std::string_view path, std::string& absolute) {
    absolute = "/stored/" + std::string(path);
    return true;
  };
  db.SetDatabasePath("x.fdb");
  // The 48 characters end just inside the word "Protocol". That is enough to show that a local
  // file has no Server part between the provider and the resolved path, without repeating the rest
  // of the description.
  EXPECT_EQ(db.ConnectionDescription().substr(0, 48),
            "ProviderName=InterBase;Database=/stored/x.fdb;Pr");
  EXPECT_TRUE(db.Local());
}

TEST(IBSettings, KindsDifferWhereTheyShould) {
  TQZIBDatabase ib;
  TQZFBDatabase fb;
  EXPECT_EQ(ib.ServerType(), dstInterbase);
  EXPECT_EQ(fb.ServerType(), dstFirebird);
  EXPECT_EQ(ib.DatabasePathType(), dbpCustom);
  EXPECT_EQ(ib.ConnectionStringFormat(), "[host[/port]:]databasepath.gdb");
  EXPECT_EQ(fb.ConnectionStringFormat(), "[host[/port]:]databasepath.fdb");
  EXPECT_EQ(ib.GetDBMSCaption(), "InterBase");
  EXPECT_EQ(fb.GetDBMSCaption(), "Firebird");
  EXPECT_EQ(ib.DatabaseFileExt(), "*.gdb");
  EXPECT_EQ(fb.DatabaseFileExt(), "*.fdb");
  EXPECT_EQ(ib.DefaultPrefetchRows(), 100);
  // The two kinds part ways on large integers: the InterBase kind declares DECIMAL(18) where the
  // Firebird kind has BIGINT. The types in the table below must come out the same for both.
  EXPECT_EQ(ib.GetSQLTypeName(ftLargeint), "DECIMAL(18)");
  EXPECT_EQ(fb.GetSQLTypeName(ftLargeint), "BIGINT");
  const std::pair<TFieldType, const char*> types[] = {{ftFloat, "DOUBLE PRECISION"},
                                                      {ftCurrency, "DECIMAL(18, 4)"},
                                                      {ftTime, "TIME"},
                                                      {ftDateTime, "TIMESTAMP"},
                                                      {ftTimeStamp, "TIMESTAMP"},
                                                      {ftMemo, "BLOB SUB_TYPE TEXT"},
                                                      {ftWideMemo, "BLOB SUB_TYPE TEXT"},
                                                      {ftSingle, "FLOAT"}};
  for (const auto& [type, text] : types) {
    EXPECT_EQ(ib.GetSQLTypeName(type), text);
    EXPECT_EQ(fb.GetSQLTypeName(type), text);
  }
  EXPECT_TRUE(ib.GetDatabaseFeatures().Contains(dfCursorTransaction));
  EXPECT_TRUE(fb.GetDatabaseFeatures().Contains(dfCursorTransaction));
  EXPECT_FALSE(fb.GetDatabaseFeatures().Contains(dfSupportTruncate));
  EXPECT_TRUE(ib.ConfigurableOptions().Contains(dcoCharacterSet));
  EXPECT_FALSE(ib.ConfigurableOptions().Contains(dcoConnectionTimeout));
  // The client libraries: Firebird's first for Firebird, InterBase's own first for InterBase.
  EXPECT_EQ(fb.GetClientLibrary(), "libfbclient.so.2,libgds.so.0");
  EXPECT_EQ(ib.GetClientLibrary(), "libgds.so.0,libfbclient.so.2");
}

// The password a new Firebird database is given, as its stored form reads back.
std::string NewFirebirdPassword() {
  TQZFBDatabase fb;
  EXPECT_EQ(fb.UserName(), "sysdba");
  // The stored password is optional. A database without one gives "(none)", which a caller can
  // tell from a password that is stored but empty. The user name takes part in the decryption, so
  // it has to be the one the password was stored under.
  const auto bytes = fb.StoredPassword();
  return bytes ? DecryptPassword(fb.UserName(), *bytes) : std::string("(none)");
}

TEST(IBSettings, NewFirebirdDatabaseHasSysdbaAndTheSettingsPassword) {
  // The settings object is shared by the whole process: the databases made below are not handed
  // it, yet they pick up its value. What this test changes is therefore visible to later tests
  // until it is put back at the end.
  Ref<TQZFirebirdSettings> settings = FirebirdSettings();
  // The process's settings start at the default value.
  EXPECT_EQ(settings->GetDefaultPassword(), "pinewoods");
  EXPECT_EQ(settings->GetValue("DefaultPassword").RawString(), "pinewoods");
  const struct {
    const char* name;
    std::string value;
    std::string expected;
  } kCases[] = {
      {"the default", "pinewoods", "pinewoods"},
      {"a changed setting", "set-by-the-server", "set-by-the-server"},
      {"text with spaces and quotes", "a \"b\" c", "a \"b\" c"},
      {"an empty setting: no password", "", "(none)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The setting is changed first and the database made afterwards, because a database takes the
    // password over when it is constructed. The empty value must lead to no stored password at
    // all, not to an encrypted empty one.
    settings->SetValue("DefaultPassword", Variant(c.value));
    EXPECT_EQ(settings->GetValue("DefaultPassword").RawString(), c.value);
    EXPECT_EQ(NewFirebirdPassword(), c.expected);
  }
  // A database made before the change keeps its password; InterBase has no initial user.
  settings->SetValue("DefaultPassword", Variant("before"));
  // Constructed between the two changes of the setting, so it must hold "before" even though it is
  // read after the setting has become "after".
  TQZFBDatabase before;
  settings->SetValue("DefaultPassword", Variant("after"));
  // The fallback to an empty byte list keeps a missing password from throwing here. The user name
  // is written out and has to match the one a new Firebird database starts with.
  EXPECT_EQ(DecryptPassword("sysdba", before.StoredPassword().value_or(std::vector<uint8_t>{})),
            "before");
  TQZIBDatabase ib;
  EXPECT_EQ(ib.UserName(), "");
  // Refused values change nothing.
  EXPECT_EQ(ErrorChainOf([&] { settings->SetValue("DefaultPassword", Variant(int32_t{12})); }),
            "Value of incompatible type was passed to \"DefaultPassword\" setting");
  EXPECT_EQ(ErrorChainOf([&] { settings->SetValue("Disabled", Variant(true)); }),
            "\"Disabled\" setting does not exist");
  // Both refusals above threw, one for the wrong value type and one for an unknown name. The last
  // accepted value must still be there.
  EXPECT_EQ(settings->GetDefaultPassword(), "after");
  // The settings form lists the one setting under its caption.
  const std::vector<TQZComponentSettingInfo> infos = settings->GetInfos();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].Name, "DefaultPassword");
  EXPECT_EQ(infos[0].DisplayName, "Default password");
  EXPECT_EQ(infos[0].DataType, dtString);
  // Puts the shared settings back to the default, otherwise databases made by later tests in this
  // process would start with "after" as their password.
  settings->SetValue("DefaultPassword", Variant(std::string(kFirebirdDefaultPassword)));
}

// The stored form: the setting is written as an attribute and read back silently.
// The data-access keys are written with both kinds' settings ("Direct" always false) and come
// back through their setters; without them the defaults return.
TEST(IBSettings, TimeoutsAndDirectAreStoredAndComeBack) {
  // Holds on to each configuration for the whole test, so the elements that newRoot hands out keep
  // the document they belong to.
  std::vector<Ref<IQZConfig>> docs;
  auto newRoot = [&docs] {
    docs.push_back(
        CreateConfig(CreateScheme("Database", TQZIBDatabase::SettingsSchemeType().get()).get()));
    return docs.back()->get_Elements()->Add("Database", TQZIBDatabase::SettingsSchemeType().get());
  };
  // Both kinds go through the same steps, since they share the storing code and must write and
  // read the same keys.
  for (const bool firebird : {false, true}) {
    SCOPED_TRACE(firebird);
    std::unique_ptr<TQZIBDatabase> db =
        firebird ? std::make_unique<TQZFBDatabase>() : std::make_unique<TQZIBDatabase>();
    EXPECT_EQ(db->ConnectionTimeout(), 20);
    EXPECT_EQ(db->LockTimeout(), -1);
    int changes = 0;
    db->OnChange = [&] { ++changes; };
    // Setting a value that is already in force must raise no change notice. The two real changes
    // below bring the count to 2.
    db->SetConnectionTimeout(20);
    db->SetLockTimeout(-1);
    EXPECT_EQ(changes, 0);
    db->SetConnectionTimeout(7);
    db->SetLockTimeout(12);
    EXPECT_EQ(changes, 2);
    Ref<IQZConfigWriterElement> root = newRoot();
    db->SaveSettings(*root);
    Ref<IQZConfigReaderElement> reader = root.As<IQZConfigReaderElement>();
    // Starts as true, the opposite of what is expected, so the later check for false shows that
    // the key was really read and not just left alone. The two integers start at 0 for the same
    // reason.
    bool direct = true;
    int32_t connection = 0, lock = 0;
    ASSERT_TRUE(reader->TryReadBoolean("Direct", direct));
    ASSERT_TRUE(reader->TryReadInt32("ConnectionTimeout", connection));
    ASSERT_TRUE(reader->TryReadInt32("LockTimeout", lock));
    EXPECT_FALSE(direct);
    EXPECT_EQ(connection, 7);
    EXPECT_EQ(lock, 12);
    std::unique_ptr<TQZIBDatabase> back =
        firebird ? std::make_unique<TQZFBDatabase>() : std::make_unique<TQZIBDatabase>();
    back->LoadSettings(*reader);
    EXPECT_EQ(back->ConnectionTimeout(), 7);
    EXPECT_EQ(back->LockTimeout(), 12);
    // This element holds nothing but a path, yet it is loaded into the object that already has 7
    // and 12. Loading must therefore reset absent keys to 20 and -1 instead of leaving the earlier
    // values in place.
    Ref<IQZConfigWriterElement> bare = newRoot();
    bare->WriteString("DatabasePath", "h:db");
    back->LoadSettings(*bare.As<IQZConfigReaderElement>());
    EXPECT_EQ(back->ConnectionTimeout(), 20);
    EXPECT_EQ(back->LockTimeout(), -1);
    // Neither is offered in the editor: the connects take no time-out of it.
    EXPECT_FALSE(back->ConfigurableOptions().Contains(dcoConnectionTimeout));
    EXPECT_FALSE(back->ConfigurableOptions().Contains(dcoLockTimeout));
    EXPECT_FALSE(back->Ready());
  }
}

TEST(IBSettings, FirebirdSettingsStoredFormRoundTrips) {
  Ref<IQZConfigSchemeType> type = TQZFirebirdSettings::PublishedSchemeType();
  // The empty text is among the values because it must come back as an empty password and not be
  // taken for a missing key.
  for (const std::string value : {"pinewoods", "changed", ""}) {
    SCOPED_TRACE(value);
    // Source and target are separate objects made here, so the settings shared by the process are
    // not touched.
    auto source = Make<TQZFirebirdSettings>(nullptr, "Firebird");
    source->SetValue("DefaultPassword", Variant(value));
    Ref<IQZConfig> config = CreateConfig("S", type.get());
    config->WriteObjectEx("S", source.get());
    Ref<IQZConfigReaderElement> stored =
        config->get_Elements()->FindItem("S").As<IQZConfigReaderElement>();
    auto target = Make<TQZFirebirdSettings>(nullptr, "Firebird");
    // Gives the target a value that differs from each one stored, so a Load that did nothing would
    // be noticed, for the empty text as well.
    target->SetValue("DefaultPassword", Variant("other"));
    target->Load(stored.get());
    EXPECT_EQ(target->GetDefaultPassword(), value);
  }
}

TEST(IBLibrary, MissingLibraryNamesWhatWasTried) {
  // When no library of the list can be loaded, the error names each one tried, in the order given
  // and separated by commas, so a user can see which names were looked for.
  EXPECT_EQ(ErrorChainOf([] {
              BindIBClient({"libgds-missing.so.0", "/nonexistent/libfbclient.so.2"});
            }),
            "Failed to load InterBase client library (libgds-missing.so.0, "
            "/nonexistent/libfbclient.so.2)");
  EXPECT_EQ(IBClientLibraryNames(true).front(), "libfbclient.so.2");
}

// Fixture of the tests that need the server. It holds the lock on the shared database for as long
// as a test runs and offers helpers that turn whole results into lists of strings, so a check can
// compare rows in one step.
class FirebirdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before the first password is set, which NewDatabase does. The secrets are kept
    // in the test's own temporary folder.
    ConfigureSecrets({fFolder.Path(), kLegacyPasswordFillerSeed});
    // The tests make and drop tables of the shared database: one test process at a time.
    std::string reason;
    // The lock is taken only when a server is there. It sits in an optional member, so it is
    // released when the fixture is destroyed after the test body has ended.
    if (const testing::TFBTestServer* s = testing::FirebirdTestServer(&reason))
      fMetadata.emplace(*s);
  }
  // Makes an unconnected database object with the test server's address and login. The Firebird
  // kind is the default; with TQZIBDatabase the InterBase kind talks to the same Firebird server.
  template <class T = TQZFBDatabase>
  std::unique_ptr<T> NewDatabase(const testing::TFBTestServer& s) {
    auto db = std::make_unique<T>();
    db->SetDatabasePath(s.Address());
    db->SetUserName(s.User);
    db->SetPassword(s.Password);
    return db;
  }
  // Reads from the current row to the end and joins the columns with "|". NULL becomes the word
  // NULL while an empty text leaves nothing between the bars, so "3||NULL" is a 3, an empty text
  // and a null. The command must have been executed, and it stays open for the caller to close.
  static std::vector<std::string> Rows(TQZCustomSqlCommand& c) {
    std::vector<std::string> rows;
    const int32_t n = static_cast<int32_t>(c.FieldDefs().size());
    while (!c.Eof()) {
      std::string row;
      for (int32_t i = 0; i < n; ++i) {
        std::string v;
        if (i) row += '|';
        row += c.GetValueAsString(i, v) ? v : "NULL";
      }
      rows.push_back(row);
      c.Next();
    }
    return rows;
  }
  // Runs a select on a command of its own and returns its rows. Parameter checking is switched off
  // before the text is prepared; commands that use ":name" marks are made by the tests themselves
  // with the checking left on.
  static std::vector<std::string> Query(TQZDatabaseSession& session, const std::string& sql) {
    std::unique_ptr<TQZCustomSqlCommand> c = session.CreateCommand(sctSelect);
    c->SetParamCheck(false);
    c->PrepareSQL(sql);
    c->Execute();
    std::vector<std::string> rows = Rows(*c);
    c->Close();
    return rows;
  }
  // For statements that return no rows. Outside a transaction the statement is committed at once,
  // inside one it belongs to that transaction, so the same helper serves both situations.
  static void Run(TQZDatabaseSession& session, const std::string& sql) {
    std::unique_ptr<TQZCustomSqlCommand> c = session.CreateCommand(sctModify);
    c->SetParamCheck(false);
    c->PrepareSQL(sql);
    c->Execute();
  }
  // The name is compared with the catalogue exactly as given, and the server stores unquoted names
  // in upper case. Callers must therefore pass upper case: "batched" would find nothing, and the
  // later CREATE TABLE would fail on the leftover table.
  static void DropIfExists(TQZDatabaseSession& session, const std::string& table) {
    if (!Query(session, "SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '" + table + "'")
             .empty())
      Run(session, "DROP TABLE " + table);
  }
  // Declared before the lock and so destroyed after it, since members go in reverse order.
  testing::TTempFolder fFolder;
  std::optional<testing::TFBMetadataLock> fMetadata;
};

TEST_F(FirebirdTest, ConnectsAndRefusesWrongPasswordsAndOtherForms) {
  FB_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  EXPECT_EQ(ErrorChainOf([&] { db->TestConnection(); }), kNoError);
  struct Case {
    std::string Path, Password, Expected;
  } cases[] = {
      {s->Address(), "wrong",
       "Connection test error:\r\nYour user name and password are not defined. Ask your database "
       "administrator to set up a Firebird login."},
      {"\\\\" + s->Host + "\\" + s->Database, s->Password,
       "Connection test error:\r\nNamed pipe connections are not available on this system"},
      {s->Host + "@" + s->Database, s->Password,
       "Connection test error:\r\nSPX connections are not available on this system"},
  };
  for (const Case& c : cases) {
    auto other = NewDatabase(*s);
    other->SetDatabasePath(c.Path);
    other->SetPassword(c.Password);
    // Only the beginning is compared, cut to the length of the expected text, because further
    // detail may follow the message. When the connection succeeds by mistake the comparison fails
    // as well.
    EXPECT_EQ(ErrorChainOf([&] { other->TestConnection(); }).substr(0, c.Expected.size()),
              c.Expected)
        << c.Path;
  }
}

TEST_F(FirebirdTest, TransactionsBeginAtTheDatabasesIsolationLevel) {
  FB_REQUIRE_SERVER(s);
  // Five levels map to three modes of the server. Firebird has no dirty reads, so read uncommitted
  // becomes READ COMMITTED; repeatable read and snapshot share SNAPSHOT; serializable becomes
  // CONSISTENCY.
  const std::pair<TQZTransactionIsolationLevel, const char*> cases[] = {
      {tilReadUnCommitted, "READ COMMITTED"},
      {tilReadCommitted, "READ COMMITTED"},
      {tilRepeatableRead, "SNAPSHOT"},
      {tilSnapshot, "SNAPSHOT"},
      {tilSerializable, "CONSISTENCY"}};
  auto db = NewDatabase(*s);
  for (const auto& [level, shown] : cases) {
    // The level is set on the database before the session starts its transaction, since it is
    // applied at the start. The query then asks the server from inside that transaction which mode
    // it really runs in.
    db->SetTransactionIsolationLevel(level);
    TQZDatabaseSession* session = db->GetSession();
    session->StartTransaction();
    EXPECT_EQ(
        Query(*session, "SELECT RDB$GET_CONTEXT('SYSTEM', 'ISOLATION_LEVEL') FROM RDB$DATABASE"),
        (std::vector<std::string>{shown}))
        << static_cast<int>(level);
    session->Rollback();
    db->ReleaseSession(session);
  }
}

TEST_F(FirebirdTest, ALostAttachmentIsOpenedAgainOnlyOutsideATransaction) {
  FB_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  // One session loses its attachment, the other one deletes it on the server and later looks at
  // what was really written. They need separate attachments, or the observer would be cut off too.
  TQZDatabaseSession* session = db->GetSession();
  TQZDatabaseSession* other = db->GetSession();
  DropIfExists(*other, "LOST_ROWS");
  Run(*other, "CREATE TABLE LOST_ROWS (N INTEGER)");
  // Deletes the session's attachment on the server.
  auto kill = [&] {
    // The id is asked for at each call because the session gets a new attachment after every loss;
    // an id remembered from the first call would name one that is already gone.
    const std::vector<std::string> id =
        Query(*session, "SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
    // A failed ASSERT leaves only this lambda and not the test, but it does keep id[0] from being
    // read out of an empty result.
    ASSERT_EQ(id.size(), 1u);
    Run(*other, "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + id[0]);
  };
  auto insert = [&](int n) {
    // Returns the error text instead of throwing, so a check can expect success or failure. Each
    // call uses its own number, which lets the final selects show exactly which inserts reached
    // the table.
    return ErrorChainOf(
        [&] { Run(*session, "INSERT INTO LOST_ROWS VALUES (" + std::to_string(n) + ")"); });
  };

  // Outside a transaction: the statement the loss interrupts fails and is not run again; the
  // next one (a prepared command's next execution too) runs on a new attachment.
  std::unique_ptr<TQZCustomSqlCommand> count = session->CreateCommand(sctSelect);
  // Prepared before the loss and executed after it, so it has to be prepared again on the new
  // attachment without the caller noticing.
  count->SetParamCheck(false);
  count->PrepareSQL("SELECT COUNT(*) FROM LOST_ROWS");
  kill();
  EXPECT_NE(insert(1), kNoError);
  EXPECT_EQ(insert(2), kNoError);
  count->Execute();
  EXPECT_EQ(Rows(*count), std::vector<std::string>{"1"});
  count->Close();
  // Row 1 is missing because the interrupted insert is not repeated: the connector reports the
  // failure and leaves the decision to the caller.
  EXPECT_EQ(Query(*other, "SELECT N FROM LOST_ROWS"), std::vector<std::string>{"2"});

  // Inside one: every statement fails until the transaction ends, and Commit reports the loss.
  session->StartTransaction();
  EXPECT_EQ(insert(3), kNoError);
  kill();
  EXPECT_NE(insert(4), kNoError);
  // The session must go on claiming a transaction after the loss. If it silently reconnected here,
  // insert 5 would run outside any transaction and be committed, although row 3 before it was
  // lost.
  EXPECT_TRUE(session->InTransaction());
  EXPECT_NE(insert(5), kNoError);
  // Commit must not pretend success, as row 3 went down with the attachment. It does end the
  // transaction, so insert 6 runs on a fresh attachment and commits on its own.
  EXPECT_NE(ErrorChainOf([&] { session->Commit(); }), kNoError);
  EXPECT_FALSE(session->InTransaction());
  EXPECT_EQ(insert(6), kNoError);
  EXPECT_EQ(Query(*other, "SELECT N FROM LOST_ROWS ORDER BY N"),
            (std::vector<std::string>{"2", "6"}));

  // Rollback ends a lost transaction quietly.
  session->StartTransaction();
  EXPECT_EQ(insert(7), kNoError);
  kill();
  EXPECT_NE(insert(8), kNoError);
  // The server has already undone row 7 along with the lost attachment, so the rollback has what
  // it wants and raises no error. Insert 9 then works again.
  EXPECT_EQ(ErrorChainOf([&] { session->Rollback(); }), kNoError);
  EXPECT_EQ(insert(9), kNoError);
  EXPECT_EQ(Query(*other, "SELECT N FROM LOST_ROWS ORDER BY N"),
            (std::vector<std::string>{"2", "6", "9"}));

  // The prepared count still refers to the table, so it is freed before the other session drops
  // that table.
  count.reset();
  Run(*other, "DROP TABLE LOST_ROWS");
  db->ReleaseSession(session);
  db->ReleaseSession(other);
}

TEST_F(FirebirdTest, TextsCrossInTheConnectionsCharacterSet) {
  FB_REQUIRE_SERVER(s);
  // "Grüße" as the server gives it in the connection's character set; ASCII cannot hold it.
  const std::string utf8 =
      "Gr\xC3\xBC\xC3\x9F"
      "e";
  const std::pair<const char*, std::string> cases[] = {
      {"UTF8", utf8},
      {"UNICODE_FSS", utf8},
      {"ASCII", "Cannot transliterate character between character sets"}};
  for (const auto& [charset, expected] : cases) {
    auto db = NewDatabase(*s);
    db->SetCharacterSet(charset);
    TQZDatabaseSession* session = db->GetSession();
    std::vector<std::string> rows;
    const std::string error = ErrorChainOf([&] {
      rows = Query(*session, "SELECT CAST(_UTF8 '" + utf8 +
                                 "' AS VARCHAR(10) CHARACTER SET UTF8) FROM RDB$DATABASE");
    });
    // The expected text has two uses: the row itself when the query succeeds, or a part of the
    // error message when it fails. Only the ASCII case is meant to fail.
    if (error == kNoError)
      EXPECT_EQ(rows, (std::vector<std::string>{expected})) << charset;
    else
      EXPECT_NE(error.find(expected), std::string::npos) << charset << ": " << error;
    db->ReleaseSession(session);
  }
}

// Under a connection character set of a code page, the texts cross in that code page: a
// parameter's text is sent in it (one byte per letter on the server, also in a column without
// a character set), a text read back (VARCHAR, CHAR, a text BLOB) is the system's text again,
// and a character the code page has no form for is refused before anything is sent.
TEST_F(FirebirdTest, TextsOfACodePageCharacterSetCrossInThatCodePage) {
  FB_REQUIRE_SERVER(s);
  struct Case {
    const char* charset;
    std::string text;     // UTF-8
    std::string foreign;  // a character the code page lacks
  } cases[] = {
      {"WIN1251", "Привет, мир", "Grüße"},  {"DOS866", "Ёлка №1", "Grüße"},
      {"WIN1252", "Grüße, café", "Привет"}, {"ISO8859_1", "Grüße", "€"},
      {"WIN1250", "Łódź", "Привет"},
  };
  // The bytes the server holds, counted over a UTF8 connection.
  auto viewer = NewDatabase(*s);
  TQZDatabaseSession* view = viewer->GetSession();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset);
    // A table for each character set, with its columns declared in that set. The last column has
    // no character set, so the server keeps there whatever bytes the connection sends.
    const std::string table = std::string("CP_") + c.charset;
    DropIfExists(*view, table);
    Run(*view, "CREATE TABLE " + table + " (K INTEGER, V VARCHAR(20) CHARACTER SET " + c.charset +
                   ", F CHAR(16) CHARACTER SET " + c.charset +
                   ", M BLOB SUB_TYPE TEXT CHARACTER SET " + c.charset +
                   ", R VARCHAR(40) CHARACTER SET NONE)");
    auto db = NewDatabase(*s);
    db->SetCharacterSet(c.charset);
    // A set without a code page would be sent as plain UTF-8 and the checks below would say
    // nothing about the conversion.
    ASSERT_NE(db->ClientCodePage(), 0);
    TQZDatabaseSession* session = db->GetSession();
    std::unique_ptr<TQZCustomSqlCommand> insert = session->CreateCommand(sctModify);
    insert->PrepareSQL("INSERT INTO " + table + " VALUES (:k, :v, :f, :m, :r)");
    insert->Params().ItemByName("k").DataType = dtInteger;
    for (const char* name : {"v", "f", "m", "r"}) {
      insert->Params().ItemByName(name).DataType = dtString;
      insert->Params().ItemByName(name).Value = Variant(c.text);
    }
    insert->Params().ItemByName("k").Value = Variant(int64_t{1});
    insert->Execute();
    // The CHAR(16) column comes back without the blanks the server pads it with, so the same text
    // is expected in all four places.
    EXPECT_EQ(
        Query(*session, "SELECT K, V, F, M, R FROM " + table),
        (std::vector<std::string>{"1|" + c.text + "|" + c.text + "|" + c.text + "|" + c.text}));
    // A literal in the statement's text is the server's to convert: the same text comes back.
    EXPECT_EQ(Query(*session, "SELECT COUNT(*) FROM " + table + " WHERE V = '" + c.text + "'"),
              std::vector<std::string>{"1"});
    // A literal introduced by its own character set keeps that set's bytes, a comment's
    // letters without a form in the code page are no refusal.
    EXPECT_EQ(Query(*session, "SELECT COUNT(*) FROM " + table + " /* " + c.foreign +
                                  " */ WHERE V = _UTF8 '" + c.text + "' -- " + c.foreign),
              std::vector<std::string>{"1"});
    // Names cross in the code page too: a column's alias, and the server's error naming one.
    std::unique_ptr<TQZCustomSqlCommand> named = session->CreateCommand(sctSelect);
    // Preparing is enough to learn the columns, so the alias can be checked without executing the
    // statement.
    named->PrepareSQL("SELECT V AS \"" + c.text + "\" FROM " + table);
    ASSERT_EQ(named->FieldDefs().size(), 1u);
    EXPECT_EQ(named->FieldDefs()[0].Name, c.text);
    named.reset();
    const std::string unknown =
        ErrorChainOf([&] { Query(*session, "SELECT \"" + c.text + "\" FROM " + table); });
    EXPECT_NE(unknown.find(c.text), std::string::npos) << unknown;
    // On the server: as many bytes as letters, and the text itself over UTF8 (the column
    // without a character set holds the code page's bytes as they came).
    const std::u16string letters = Utf8ToUtf16(c.text);
    EXPECT_EQ(Query(*view, "SELECT OCTET_LENGTH(V), OCTET_LENGTH(R), V FROM " + table),
              (std::vector<std::string>{std::to_string(letters.size()) + "|" +
                                        std::to_string(letters.size()) + "|" + c.text}));
    // A character the code page lacks: refused with the parameter's name, nothing sent.
    insert->Params().ItemByName("k").Value = Variant(int64_t{2});
    insert->Params().ItemByName("v").Value = Variant(c.foreign);
    const std::string refusal = ErrorChainOf([&] { insert->Execute(); });
    EXPECT_NE(refusal.find(" | Cannot transliterate character between character sets: v"),
              std::string::npos)
        << refusal;
    EXPECT_EQ(Query(*view, "SELECT COUNT(*) FROM " + table), std::vector<std::string>{"1"});
    // The insert still refers to the table, so it is freed and its session released before the
    // viewer drops the table.
    insert.reset();
    db->ReleaseSession(session);
    DropIfExists(*view, table);
  }
  viewer->ReleaseSession(view);
}

// The server describes a text column in the connection's character set (in its own under
// NONE, and OCTETS as bytes), so many bytes a character: the column's size is its length in
// characters under every character set, and the database's "CharLength" is the bytes per
// character of the connection's set as the server gave it.
TEST_F(FirebirdTest, TextColumnSizesAreCharactersUnderEveryCharacterSet) {
  FB_REQUIRE_SERVER(s);
  auto viewer = NewDatabase(*s);
  TQZDatabaseSession* view = viewer->GetSession();
  DropIfExists(*view, "CHAR_SIZES");
  Run(*view,
      "CREATE TABLE CHAR_SIZES (K INTEGER, A VARCHAR(10) CHARACTER SET UTF8, B CHAR(5) CHARACTER "
      "SET WIN1251, C VARCHAR(7) CHARACTER SET SJIS_0208, D VARCHAR(6) CHARACTER SET UNICODE_FSS, "
      "E VARCHAR(9) CHARACTER SET OCTETS, G CHAR(3) CHARACTER SET GB18030)");
  // Sizes count characters. Under UTF8 the server describes A VARCHAR(10) as 40 bytes at 4 bytes a
  // character, which has to come back as 10. The OCTETS column has one byte per character and
  // keeps its 9.
  const std::vector<TQZSQLFieldDefRec> expected = {
      MakeFieldDefRec("K", dtInteger),   MakeFieldDefRec("A", dtString, 10),
      MakeFieldDefRec("B", dtString, 5), MakeFieldDefRec("C", dtString, 7),
      MakeFieldDefRec("D", dtString, 6), MakeFieldDefRec("E", dtString, 9),
      MakeFieldDefRec("G", dtString, 3)};
  const std::pair<const char*, const char*> cases[] = {
      {"UTF8", "4"},    {"UNICODE_FSS", "3"}, {"SJIS_0208", "2"},
      {"WIN1251", "1"}, {"DOS866", "1"},      {"NONE", "1"},
  };
  for (const auto& [charset, length] : cases) {
    SCOPED_TRACE(charset);
    auto db = NewDatabase(*s);
    db->SetCharacterSet(charset);
    // The length is "0" until the first connection, because only the server can tell it. It is
    // kept as text, not as a number.
    EXPECT_EQ(db->CharLength(), "0");
    db->Connect();
    EXPECT_EQ(db->CharLength(), length);
    TQZDatabaseSession* session = db->GetSession();
    std::vector<TQZSQLFieldDefRec> defs = session->GetFieldDefs("CHAR_SIZES");
    // Cleared in each record so that the comparison rests on the remaining fields, such as name,
    // type and size.
    for (TQZSQLFieldDefRec& d : defs) d.Required = false;
    EXPECT_EQ(defs, expected);
    // A select's own columns, an expression's too.
    std::unique_ptr<TQZCustomSqlCommand> select = session->CreateCommand(sctSelect);
    // The cast gives the expression a length of its own, so X must be 12 and not the 10 of the
    // column it is made from.
    select->PrepareSQL(
        "SELECT C, CAST(A AS VARCHAR(12) CHARACTER SET WIN1252) AS X FROM CHAR_SIZES");
    EXPECT_EQ(select->FieldDefs(),
              (std::vector<TQZSQLFieldDefRec>{MakeFieldDefRec("C", dtString, 7),
                                              MakeFieldDefRec("X", dtString, 12)}));
    select.reset();
    db->ReleaseSession(session);
  }
  DropIfExists(*view, "CHAR_SIZES");
  viewer->ReleaseSession(view);
}

// A batch of an INSERT under a code-page character set goes by blocks of many rows, with the
// rows a row-by-row write gives: texts in the code page to columns of every character set; a
// batch holding a character the code page has no form for is refused with the parameter's name
// before any of its rows is sent.
TEST_F(FirebirdTest, CodePageBatchesGoByBlocksWithTheRowsOfSingleWrites) {
  FB_REQUIRE_SERVER(s);
  auto viewer = NewDatabase(*s);
  TQZDatabaseSession* view = viewer->GetSession();
  struct Case {
    const char* charset;
    std::string text;     // UTF-8, in the code page
    std::string foreign;  // a character the code page lacks
  } cases[] = {{"WIN1251", "Привет, мир", "Grüße"},
               {"DOS866", "Ёлка №1", "Grüße"},
               {"WIN1252", "Grüße, café", "Привет"}};
  constexpr int64_t kRows = 777;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset);
    // Two tables with the same columns, one filled in batches and one row by row, so the two ways
    // of writing can be compared on the server.
    for (const char* table : {"CP_BATCH", "CP_SINGLE"}) {
      DropIfExists(*view, table);
      Run(*view, std::string("CREATE TABLE ") + table +
                     " (K INTEGER, V VARCHAR(30) CHARACTER SET UTF8, W VARCHAR(30) CHARACTER SET " +
                     c.charset + ", F CHAR(20) CHARACTER SET " + c.charset +
                     ", R VARCHAR(60) CHARACTER SET NONE)");
    }
    auto db = NewDatabase(*s);
    db->SetCharacterSet(c.charset);
    TQZDatabaseSession* session = db->GetSession();
    // Writes the rows from "from" up to but not including "to", and returns how many batch
    // statements were sent. If "odd" is not empty, it replaces the text of w in the middle row,
    // (from + to) / 2.
    auto write = [&](const std::string& table, int32_t batch, int64_t from, int64_t to,
                     const std::string& odd) {
      std::unique_ptr<TQZCustomSqlCommand> insert = session->CreateCommand(sctModify);
      insert->PrepareSQL("INSERT INTO " + table + " VALUES (:k, :v, :w, :f, :r)");
      insert->Params().ItemByName("k").DataType = dtInteger;
      for (const char* name : {"v", "w", "f", "r"})
        insert->Params().ItemByName(name).DataType = dtString;
      insert->SetBatchSize(batch);
      for (int64_t k = from; k < to; ++k) {
        const std::string text = c.text + " " + std::to_string(k);
        insert->Params().ItemByName("k").Value = Variant(k);
        // Nulls and empty texts are spread over the rows at different steps, every ninth for v and
        // every fifth for f, so a block mixes them with full values. Row 4, for example, has a
        // null v and a text in f.
        insert->Params().ItemByName("v").Value = k % 9 == 4 ? Variant::Null() : Variant(text);
        insert->Params().ItemByName("w").Value =
            Variant(k == (from + to) / 2 && !odd.empty() ? odd : text);
        insert->Params().ItemByName("f").Value =
            k % 5 == 0 ? Variant(std::string()) : Variant(text);
        insert->Params().ItemByName("r").Value = Variant(text);
        insert->Execute();
      }
      // A batch size of 1000 is more than the 777 rows, so the rows may still be waiting here.
      // Without this call the last block would not be sent before the command is destroyed.
      insert->Flush();
      return static_cast<TQZIBCommand*>(insert.get())->BatchStatements();
    };
    // Fewer than 77 statements for 777 rows shows that many rows travel in one statement. With a
    // batch size of 1 the counter must stay at 0, as those rows do not go through the batch path.
    EXPECT_LT(write("CP_BATCH", 1000, 0, kRows, ""), kRows / 10);
    EXPECT_EQ(write("CP_SINGLE", 1, 0, kRows, ""), 0);
    const std::string select = "SELECT K, V, W, F, R, OCTET_LENGTH(W), OCTET_LENGTH(R) FROM ";
    // The same bytes on the server (seen over UTF8: the column without a character set holds
    // the code page's bytes), the same texts through the code page.
    const std::vector<std::string> batched = Query(*view, select + "CP_BATCH ORDER BY K");
    ASSERT_EQ(batched.size(), static_cast<size_t>(kRows));
    EXPECT_EQ(batched, Query(*view, select + "CP_SINGLE ORDER BY K"));
    const std::vector<std::string> texts = Query(*session, select + "CP_BATCH ORDER BY K");
    EXPECT_EQ(texts, Query(*session, select + "CP_SINGLE ORDER BY K"));
    const std::string first = c.text + " 1";
    // The row number belongs to the text, so it counts too: for WIN1251 the text of row 1 has 11
    // letters, a blank and one digit, 13 bytes in the code page.
    const std::string letters = std::to_string(Utf8ToUtf16(first).size());
    ASSERT_EQ(texts.size(), static_cast<size_t>(kRows));
    EXPECT_EQ(texts[1], "1|" + first + "|" + first + "|" + first + "|" + first + "|" + letters +
                            "|" + letters);
    EXPECT_EQ(texts[4], "4|NULL|" + c.text + " 4|" + c.text + " 4|" + c.text + " 4|" +
                            std::to_string(Utf8ToUtf16(c.text + " 4").size()) + "|" +
                            std::to_string(Utf8ToUtf16(c.text + " 4").size()));
    // A refused character: the batch leaves nothing written, the single write just its row.
    const std::string refusal =
        ErrorChainOf([&] { write("CP_BATCH", 1000, kRows, 2 * kRows, c.foreign); });
    EXPECT_NE(refusal.find("Cannot transliterate character between character sets: w"),
              std::string::npos)
        << refusal;
    EXPECT_EQ(Query(*view, "SELECT COUNT(*) FROM CP_BATCH"),
              std::vector<std::string>{std::to_string(kRows)});
    // Row by row, the rows 777 to 779 are tried and the middle one, 778, holds the foreign text.
    // Row 777 is already committed, 778 is refused, and the exception ends the loop before 779.
    EXPECT_NE(ErrorChainOf([&] {
                write("CP_SINGLE", 1, kRows, kRows + 3, c.foreign);
              }).find("Cannot transliterate character between character sets: w"),
              std::string::npos);
    EXPECT_EQ(Query(*view, "SELECT K FROM CP_SINGLE WHERE K >= " + std::to_string(kRows)),
              std::vector<std::string>{std::to_string(kRows)});
    db->ReleaseSession(session);
    DropIfExists(*view, "CP_BATCH");
    DropIfExists(*view, "CP_SINGLE");
  }
  viewer->ReleaseSession(view);
}

TEST_F(FirebirdTest, TablesWithoutSystemTablesUnlessAsked) {
  FB_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  TQZDatabaseSession* session = db->GetSession();
  const std::vector<std::string> names = session->GetTableNames();
  // Table names are returned in double quotes, ready for use in a statement, so the expected texts
  // and the prefix tested below contain the quotes as well.
  EXPECT_NE(std::find(names.begin(), names.end(), "\"PEOPLE\""), names.end());
  for (const std::string& n : names) EXPECT_FALSE(n.starts_with("\"RDB$")) << n;
  // Changed while the session is already open: the option is looked at when the names are asked
  // for, not when the session is taken.
  db->SetSystemTables(true);
  const std::vector<std::string> all = session->GetTableNames();
  EXPECT_NE(std::find(all.begin(), all.end(), "\"RDB$RELATIONS\""), all.end());
  // The columns as the prepared probe describes them.
  const std::vector<TQZSQLFieldDefRec> defs = session->GetFieldDefs("PEOPLE");
  ASSERT_EQ(defs.size(), 2u);
  EXPECT_EQ(defs[0].Name, "ID");
  EXPECT_EQ(defs[0].DataType, dtInteger);
  EXPECT_EQ(defs[1].Name, "NAME");
  EXPECT_EQ(defs[1].DataType, dtString);
  EXPECT_EQ(defs[1].Size, 40);
  db->ReleaseSession(session);
}

TEST_F(FirebirdTest, TypedParametersRoundTrip) {
  FB_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  TQZDatabaseSession* session = db->GetSession();
  DropIfExists(*session, "ROUND_TRIP");
  Run(*session, "CREATE TABLE ROUND_TRIP (K INTEGER, B " + db->GetSQLTypeName(ftLargeint) +
                    ", F DOUBLE PRECISION, T VARCHAR(40), D TIMESTAMP, N NUMERIC(12,2), "
                    "M BLOB SUB_TYPE TEXT, L BOOLEAN, C CHAR(4))");
  TDateTime when = 0;
  ASSERT_TRUE(TryEncodeDateTime(2024, 2, 29, 13, 45, 10, 250, when));
  // One row per set of values. The integer 9007199254740993 is 2^53 + 1, which a double cannot
  // hold, so any detour through floating point would change it. Row 3 has an empty text beside
  // nulls and must keep the two apart.
  struct Case {
    int k;
    Variant b, f, t, d, n, m, l, c;
    const char* Row;
  } cases[] = {
      {1, Variant(int64_t{9007199254740993}), Variant(0.1), Variant(std::string("ab'c; DROP")),
       Variant::Date(when), Variant(std::string("1234.56")), Variant(std::string("long text")),
       Variant(true), Variant(std::string("ab")),
       "1|9007199254740993|0.1|ab'c; DROP|D|1234.56|long text|True|ab"},
      {2, Variant(int64_t{-1}), Variant(-2.5e300), Variant(std::string("Ünïcødé 😀")),
       Variant::Null(), Variant::Null(), Variant::Null(), Variant(false), Variant::Null(),
       "2|-1|-2.5e+300|Ünïcødé 😀|NULL|NULL|NULL|False|NULL"},
      {3, Variant::Null(), Variant::Null(), Variant(std::string("")), Variant::Null(),
       Variant(std::string("-0.01")), Variant(std::string("")), Variant::Null(), Variant::Null(),
       "3|NULL|NULL||NULL|-0.01||NULL|NULL"},
  };
  std::unique_ptr<TQZCustomSqlCommand> insert = session->CreateCommand(sctModify);
  insert->PrepareSQL("INSERT INTO ROUND_TRIP VALUES (:k, :b, :f, :t, :d, :n, :m, :l, :c)");
  const std::pair<const char*, TQZDataType> types[] = {
      {"k", dtInteger}, {"b", dtInteger}, {"f", dtFloat},   {"t", dtString}, {"d", dtDateTime},
      {"n", dtString},  {"m", dtString},  {"l", dtBoolean}, {"c", dtString}};
  // The types are set once and stay with the parameters while the values change. They are needed
  // for the null values too, which carry no type of their own.
  for (const auto& [name, type] : types) insert->Params().ItemByName(name).DataType = type;
  for (const Case& c : cases) {
    insert->Params().ItemByName("k").Value = Variant(int64_t{c.k});
    insert->Params().ItemByName("b").Value = c.b;
    insert->Params().ItemByName("f").Value = c.f;
    insert->Params().ItemByName("t").Value = c.t;
    insert->Params().ItemByName("d").Value = c.d;
    insert->Params().ItemByName("n").Value = c.n;
    insert->Params().ItemByName("m").Value = c.m;
    insert->Params().ItemByName("l").Value = c.l;
    insert->Params().ItemByName("c").Value = c.c;
    // Stops the test at the first refused row and names its key, since the comparison of all rows
    // below would only repeat the failure.
    ASSERT_EQ(ErrorChainOf([&] { insert->Execute(); }), kNoError) << c.k;
  }
  std::unique_ptr<TQZCustomSqlCommand> select = session->CreateCommand(sctSelect);
  select->SetParamCheck(false);
  // The date is shown only as "D" or NULL, which keeps the comparison free of any date format. Its
  // actual value is checked further down through the typed getter.
  select->PrepareSQL(
      "SELECT K, B, F, T, CASE WHEN D IS NULL THEN NULL ELSE 'D' END, N, M, L, C "
      "FROM ROUND_TRIP ORDER BY K");
  select->Execute();
  std::vector<std::string> expected;
  for (const Case& c : cases) expected.emplace_back(c.Row);
  EXPECT_EQ(Rows(*select), expected);
  select->Close();
  // Types: BIGINT an exact integer, NUMERIC(12,2) a decimal float, the date as given.
  std::unique_ptr<TQZCustomSqlCommand> typed = session->CreateCommand(sctSelect);
  typed->SetParamCheck(false);
  typed->PrepareSQL("SELECT B, N, D FROM ROUND_TRIP WHERE K = 1");
  typed->Execute();
  const std::vector<TQZSQLFieldDefRec> defs = typed->FieldDefs();
  ASSERT_EQ(defs.size(), 3u);
  EXPECT_EQ(defs[0].DataType, dtInteger);
  EXPECT_EQ(defs[1].DataType, dtFloat);
  EXPECT_EQ(defs[2].DataType, dtDateTime);
  auto* ib = static_cast<TQZIBCommand*>(typed.get());
  // The column type alone is dtFloat, just as for a binary double. The subtype is what tells that
  // the values are decimal.
  EXPECT_EQ(ib->ColumnSubType(1), TQZSQLDataSubType::sdtDecimal);
  int64_t big = 0;
  ASSERT_TRUE(typed->GetValueAsInteger(0, big));
  EXPECT_EQ(big, 9007199254740993);
  double back = 0;
  ASSERT_TRUE(typed->GetValueAsDateTime(2, back));
  // The tolerance is in days: 1e-7 of a day is about 9 milliseconds. The 250 milliseconds of the
  // written time must therefore survive the trip.
  EXPECT_NEAR(back, when, 1e-7);
  // The commands are freed first because their prepared statements refer to the table that is
  // dropped next.
  typed.reset();
  select.reset();
  insert.reset();
  Run(*session, "DROP TABLE ROUND_TRIP");
  db->ReleaseSession(session);
}

TEST_F(FirebirdTest, DecimalsReadAsTheNearestDouble) {
  FB_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  TQZDatabaseSession* session = db->GetSession();
  // Small and large scaled integers (beyond 2^53 the exact digits are parsed).
  const char* cases[] = {
      "0.1", "-0.0001", "1234.56", "0.3", "99999999999999.9999", "-12345678901234.5678", "0"};
  for (const char* text : cases) {
    std::unique_ptr<TQZCustomSqlCommand> c = session->CreateCommand(sctSelect);
    c->SetParamCheck(false);
    c->PrepareSQL(std::string("SELECT CAST(") + text + " AS NUMERIC(18,4)) FROM RDB$DATABASE");
    c->Execute();
    double v = 0;
    ASSERT_TRUE(c->GetValueAsFloat(0, v)) << text;
    // An exact comparison on purpose: strtod gives the double nearest to the decimal text, and the
    // connector has to reach the very same one.
    EXPECT_EQ(v, std::strtod(text, nullptr)) << text;
  }
  db->ReleaseSession(session);
}

TEST_F(FirebirdTest, InterBaseLargeIntegersRoundTripAsDecimal18) {
  FB_REQUIRE_SERVER(s);
  auto db = NewDatabase<TQZIBDatabase>(*s);
  TQZDatabaseSession* session = db->GetSession();
  DropIfExists(*session, "IB_LARGE");
  Run(*session, "CREATE TABLE IB_LARGE (V " + db->GetSQLTypeName(ftLargeint) + ")");
  std::unique_ptr<TQZCustomSqlCommand> insert = session->CreateCommand(sctModify);
  insert->PrepareSQL("INSERT INTO IB_LARGE VALUES (:v)");
  insert->Params().ItemByName("v").DataType = dtInteger;
  // Eighteen nines is the largest value with the 18 digits that DECIMAL(18) promises. The second
  // value lies just beyond what a double holds exactly, and it must come back digit for digit.
  for (int64_t v : {int64_t{999999999999999999}, int64_t{-9007199254740993}, int64_t{0}}) {
    insert->Params().ItemByName("v").Value = Variant(v);
    insert->Execute();
  }
  EXPECT_EQ(Query(*session, "SELECT V FROM IB_LARGE ORDER BY V"),
            (std::vector<std::string>{"-9007199254740993", "0", "999999999999999999"}));
  insert.reset();
  Run(*session, "DROP TABLE IB_LARGE");
  db->ReleaseSession(session);
}

TEST_F(FirebirdTest, TransactionsCommitAndRollBack) {
  FB_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  TQZDatabaseSession* session = db->GetSession();
  // A second session on an attachment of its own shows what others can see: nothing while the row
  // is uncommitted, and the row once it is committed.
  TQZDatabaseSession* other = db->GetSession();
  DropIfExists(*session, "TX_ROWS");
  Run(*session, "CREATE TABLE TX_ROWS (V INTEGER)");
  session->StartTransaction();
  EXPECT_TRUE(session->InTransaction());
  Run(*session, "INSERT INTO TX_ROWS VALUES (1)");
  EXPECT_EQ(Query(*other, "SELECT COUNT(*) FROM TX_ROWS"), (std::vector<std::string>{"0"}));
  session->Rollback();
  EXPECT_FALSE(session->InTransaction());
  EXPECT_EQ(Query(*session, "SELECT COUNT(*) FROM TX_ROWS"), (std::vector<std::string>{"0"}));
  session->StartTransaction();
  Run(*session, "INSERT INTO TX_ROWS VALUES (2)");
  session->Commit();
  EXPECT_EQ(Query(*other, "SELECT V FROM TX_ROWS"), (std::vector<std::string>{"2"}));
  // Outside a transaction every statement commits on its own.
  Run(*session, "INSERT INTO TX_ROWS VALUES (3)");
  EXPECT_EQ(Query(*other, "SELECT COUNT(*) FROM TX_ROWS"), (std::vector<std::string>{"2"}));
  Run(*session, "DROP TABLE TX_ROWS");
  db->ReleaseSession(other);
  db->ReleaseSession(session);
}

TEST_F(FirebirdTest, LocalDatabaseSendsBatchRowsOneByOne) {
  FB_REQUIRE_SERVER(s);
  // The same table in a server database and in a local file opened by the embedded engine.
  const std::string file = (fs::path(fFolder.Path()) / "local.fdb").string();
  // Creates the file and its table through the isql-fb tool, which must be installed. The status
  // checked is that of isql-fb, the last command of the pipe; its output is discarded.
  ASSERT_EQ(
      std::system(("printf \"CREATE DATABASE '" + file +
                   "' USER 'SYSDBA' DEFAULT CHARACTER SET UTF8;\\nCREATE TABLE B (V INTEGER);\\n"
                   "COMMIT;\\n\" | isql-fb -q >/dev/null 2>&1")
                      .c_str()),
      0);
  struct Case {
    std::string Path;
    bool Local;
  } cases[] = {{file, true}, {s->Address(), false}};
  for (const Case& c : cases) {
    auto db = NewDatabase(*s);
    db->SetDatabasePath(c.Path);
    // The file was created by this user, so the server's login is replaced by it for the local
    // case.
    if (c.Local) db->SetUserName("SYSDBA");
    TQZDatabaseSession* session = db->GetSession();
    TQZDatabaseSession* watcher = db->GetSession();
    if (!c.Local) {
      DropIfExists(*session, "B");
      Run(*session, "CREATE TABLE B (V INTEGER)");
    }
    std::unique_ptr<TQZCustomSqlCommand> insert = session->CreateCommand(sctModify);
    // The batch size is larger than the three rows, so a server connection has no reason to send
    // anything before Flush. The local connection must write each row at once all the same.
    insert->SetBatchSize(50);
    insert->PrepareSQL("INSERT INTO B VALUES (:v)");
    insert->Params().ItemByName("v").DataType = dtInteger;
    std::vector<std::string> seen;
    for (int64_t v = 1; v <= 3; ++v) {
      insert->Params().ItemByName("v").Value = Variant(v);
      insert->Execute();
      // The count is taken by another session after every single Execute. It shows 1, 2, 3 when
      // rows are sent at once and 0, 0, 0 while they are held back.
      seen.push_back(Query(*watcher, "SELECT COUNT(*) FROM B")[0]);
    }
    EXPECT_EQ(db->Local(), c.Local);
    EXPECT_EQ(seen, c.Local ? (std::vector<std::string>{"1", "2", "3"})
                            : (std::vector<std::string>{"0", "0", "0"}))
        << c.Path;
    insert->Flush();
    EXPECT_EQ(Query(*watcher, "SELECT COUNT(*) FROM B"), (std::vector<std::string>{"3"}));
    insert.reset();
    if (!c.Local) Run(*session, "DROP TABLE B");
    db->ReleaseSession(watcher);
    db->ReleaseSession(session);
  }
}

TEST_F(FirebirdTest, ServerBatchesOfAnInsertGoByBlocksWithTheSameRows) {
  FB_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  TQZDatabaseSession* session = db->GetSession();
  DropIfExists(*session, "BATCHED");
  Run(*session,
      "CREATE TABLE BATCHED (I BIGINT, F DOUBLE PRECISION, T VARCHAR(16), TS TIMESTAMP, "
      "N NUMERIC(12,2), B BOOLEAN)");
  constexpr int64_t kRows = 2345;
  // Builds the expected text of row r by the same rules the insert loop uses. Row 3 gives
  // "3|NULL|NULL|0.03|True" and row 5 gives "5|10|it's 5|NULL|True". A change to one side has to
  // be made on the other.
  auto rowText = [](int64_t r) {
    // The row as the select below shows it.
    const bool null = r % 7 == 3;
    std::string t = null ? "NULL" : "it's " + std::to_string(r);
    char n[32];
    // Amounts whose second decimal would be 0 belong to multiples of 10, and every fifth row is
    // null here. The comparison therefore does not depend on whether trailing zeros are shown.
    std::snprintf(n, sizeof n, "%.2f", static_cast<double>(r % 100000) / 100.0);
    return std::to_string(r) + "|" + (null ? "NULL|NULL" : std::to_string(r * 2) + "|" + t) + "|" +
           (r % 5 == 0 ? "NULL" : std::string(n)) + "|" + (r % 2 ? "True" : "False");
  };
  // Three ways to write the insert: a plain one, one with comments around it, and an INSERT ...
  // SELECT that uses the mark :i twice, so that one parameter has to fill two places in every row
  // of a block.
  struct Case {
    std::string Sql;
    int32_t Batch;
    bool Blocks;
  } cases[] = {
      {"INSERT INTO BATCHED (I, F, T, TS, N, B) VALUES (:i, :f, :t, :ts, :n, :b)", 1000, true},
      // Comments (a line comment at the end) and a repeated mark keep the same rows.
      {"/* rows */ insert into BATCHED VALUES (:i, :f, :t, :ts, :n, :b) -- end", 300, true},
      {"INSERT INTO BATCHED SELECT :i, :f, :t, :ts, :n, :b FROM RDB$DATABASE WHERE :i >= 0", 1000,
       true},
  };
  for (const Case& c : cases) {
    // Empties the table between the cases. It runs before the transaction is started and is
    // therefore committed on its own.
    Run(*session, "DELETE FROM BATCHED");
    session->StartTransaction();
    std::unique_ptr<TQZCustomSqlCommand> insert = session->CreateCommand(sctModify);
    insert->PrepareSQL(c.Sql);
    const std::pair<const char*, TQZDataType> types[] = {{"i", dtInteger}, {"f", dtFloat},
                                                         {"t", dtString},  {"ts", dtDateTime},
                                                         {"n", dtString},  {"b", dtBoolean}};
    for (const auto& [name, type] : types) insert->Params().ItemByName(name).DataType = type;
    insert->SetBatchSize(c.Batch);
    for (int64_t r = 0; r < kRows; ++r) {
      const bool null = r % 7 == 3;
      insert->Params().ItemByName("i").Value = Variant(r);
      insert->Params().ItemByName("f").Value = null ? Variant::Null() : Variant(r * 2.0);
      insert->Params().ItemByName("t").Value =
          null ? Variant::Null() : Variant("it's " + std::to_string(r));
      // Each row is one second later than the one before. Day 45000 is 2023-03-15, so row 1 alone
      // falls on 00:00:01, which the count by timestamp further down relies on.
      insert->Params().ItemByName("ts").Value = Variant::Date(45000.0 + r / 86400.0);
      char n[32];
      std::snprintf(n, sizeof n, "%.2f", static_cast<double>(r % 100000) / 100.0);
      insert->Params().ItemByName("n").Value =
          r % 5 == 0 ? Variant::Null() : Variant(std::string(n));
      insert->Params().ItemByName("b").Value = Variant(r % 2 == 1);
      insert->Execute();
    }
    insert->Flush();
    session->Commit();
    auto* ib = static_cast<TQZIBCommand*>(insert.get());
    // Every row must have been sent, yet in fewer than 234 statements. The first check rules out
    // lost rows, the second shows that blocks were really used.
    EXPECT_EQ(ib->SentRows(), kRows) << c.Sql;
    if (c.Blocks) {
      EXPECT_LT(ib->BatchStatements(), kRows / 10) << c.Sql;
    }
    const std::vector<std::string> rows =
        Query(*session, "SELECT I, F, T, N, B FROM BATCHED ORDER BY I");
    ASSERT_EQ(rows.size(), static_cast<size_t>(kRows)) << c.Sql;
    for (int64_t r = 0; r < kRows; ++r)
      ASSERT_EQ(rows[static_cast<size_t>(r)], rowText(r)) << c.Sql;
    EXPECT_EQ(
        Query(*session, "SELECT COUNT(*) FROM BATCHED WHERE TS = TIMESTAMP '2023-03-15 00:00:01'"),
        (std::vector<std::string>{"1"}));
  }
  // Another modify's batch goes row by row, with the same effect.
  std::unique_ptr<TQZCustomSqlCommand> update = session->CreateCommand(sctModify);
  update->PrepareSQL("UPDATE BATCHED SET T = :t WHERE I = :i");
  update->Params().ItemByName("t").DataType = dtString;
  update->Params().ItemByName("i").DataType = dtInteger;
  update->SetBatchSize(50);
  for (int64_t r = 0; r < 120; ++r) {
    update->Params().ItemByName("t").Value = Variant(std::string("u"));
    update->Params().ItemByName("i").Value = Variant(r);
    update->Execute();
  }
  update->Flush();
  // An update cannot be joined into blocks, so despite the batch size of 50 the 120 rows take 120
  // statements.
  EXPECT_EQ(static_cast<TQZIBCommand*>(update.get())->BatchStatements(), 120);
  EXPECT_EQ(Query(*session, "SELECT COUNT(*) FROM BATCHED WHERE T = 'u'"),
            (std::vector<std::string>{"120"}));
  update.reset();
  Run(*session, "DROP TABLE BATCHED");
  db->ReleaseSession(session);
}

TEST_F(FirebirdTest, CommandsOutliveTheirSessionsConnection) {
  FB_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  TQZDatabaseSession* session = db->GetSession();
  // An open cursor, a prepared statement and a prepared batch block when the connection goes.
  std::unique_ptr<TQZCustomSqlCommand> select = session->CreateCommand(sctSelect);
  select->SetParamCheck(false);
  select->PrepareSQL("SELECT ID FROM PEOPLE");
  select->Execute();
  ASSERT_FALSE(select->Eof());
  std::unique_ptr<TQZCustomSqlCommand> insert = session->CreateCommand(sctModify);
  // The condition 1 = 0 keeps any row from being inserted, so the batch is sent for real while the
  // shared PEOPLE table stays as it was.
  insert->PrepareSQL("INSERT INTO PEOPLE (ID, NAME) SELECT :id, 'x' FROM RDB$DATABASE WHERE 1 = 0");
  insert->Params().ItemByName("id").DataType = dtInteger;
  // Blocks of ten and 25 executions end with an unfilled block of five, so rows are still waiting
  // when the connection goes away.
  insert->SetBatchSize(10);
  for (int64_t i = 0; i < 25; ++i) {
    insert->Params().ItemByName("id").Value = Variant(i + 1000);
    insert->Execute();
  }
  // The connection is closed while both commands are alive. Destroying them afterwards must cope
  // with handles that are already gone.
  session->Disconnect();
  select.reset();
  insert.reset();
  // The query also shows that the session can still be used: it opens a connection again after the
  // Disconnect.
  EXPECT_EQ(Query(*session, "SELECT COUNT(*) FROM PEOPLE WHERE ID >= 1000"),
            (std::vector<std::string>{"0"}));
  db->ReleaseSession(session);
}

// The sessions other than the main one take their attachments from the database's pool and
// give them back reset: the next taker of the same attachment finds no transaction the last
// one left open (its rows rolled back) and none of its USER_SESSION context variables.
TEST_F(FirebirdTest, APooledAttachmentComesBackWithoutTheLastSessionsState) {
  FB_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  EXPECT_TRUE(db->GetDatabaseFeatures().Contains(dfSupportPooling));
  EXPECT_TRUE(db->ConfigurableOptions().Contains(dcoPooling));
  // A second database object with its own pool, so the watcher's attachment is neither counted in
  // the pool under test nor handed out by it.
  auto admin = NewDatabase(*s);
  TQZDatabaseSession* watcher = admin->GetSession();
  TQZDatabaseSession* first = db->GetSession();
  DropIfExists(*first, "POOL_ROWS");
  Run(*first, "CREATE TABLE POOL_ROWS (N INTEGER)");
  first->Connect();
  const std::vector<std::string> id = Query(*first, "SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
  ASSERT_EQ(id.size(), 1u);
  Query(*first, "SELECT RDB$SET_CONTEXT('USER_SESSION', 'LEFT_BEHIND', '42') FROM RDB$DATABASE");
  // Leaves a transaction open with an uncommitted row in it, the state that the return to the pool
  // has to clear away.
  first->StartTransaction();
  first->ExecSQL("INSERT INTO POOL_ROWS VALUES (1)");
  first->Disconnect();
  // Disconnect does not close the attachment but puts it into the pool. The server must then show
  // no transaction for it, which means the reset happened on return and not at the next use.
  EXPECT_EQ(db->Pool()->Count(), 1);
  EXPECT_EQ(
      Query(*watcher, "SELECT COUNT(*) FROM MON$TRANSACTIONS WHERE MON$ATTACHMENT_ID = " + id[0]),
      std::vector<std::string>{"0"});

  TQZDatabaseSession* second = db->GetSession();
  second->Connect();
  // The same id shows that the second session got the very attachment of the first. Without this
  // check the results below would prove nothing, since a new attachment is clean anyway.
  EXPECT_EQ(Query(*second, "SELECT CURRENT_CONNECTION FROM RDB$DATABASE"), id);
  const std::pair<const char*, const char*> clean[] = {
      {"SELECT COALESCE(RDB$GET_CONTEXT('USER_SESSION', 'LEFT_BEHIND'), 'none') FROM "
       "RDB$DATABASE",
       "none"},
      {"SELECT COUNT(*) FROM POOL_ROWS", "0"},
  };
  for (const auto& [sql, value] : clean)
    EXPECT_EQ(Query(*second, sql), std::vector<std::string>{value}) << sql;
  Run(*second, "DROP TABLE POOL_ROWS");
  db->ReleaseSession(first);
  db->ReleaseSession(second);
  admin->ReleaseSession(watcher);
}

// A pooled attachment that died is not handed out again: one deleted on the server while in
// use is not kept when given back; one deleted while idle is found out by the pool's
// validation; attachments made under settings changed since are not kept either.
TEST_F(FirebirdTest, DeadPooledAttachmentsAreDropped) {
  FB_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  auto admin = NewDatabase(*s);
  TQZDatabaseSession* killer = admin->GetSession();
  auto idOf = [&](TQZDatabaseSession& session) {
    const std::vector<std::string> id =
        Query(session, "SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
    return id.empty() ? std::string() : id[0];
  };
  auto kill = [&](const std::string& id) {
    Run(*killer, "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + id);
  };

  TQZDatabaseSession* session = db->GetSession();
  session->Connect();
  kill(idOf(*session));
  // The loss must first be noticed by a failing statement; only then does the session know not to
  // give the attachment back as usable.
  EXPECT_NE(ErrorChainOf([&] { Query(*session, "SELECT 1 FROM RDB$DATABASE"); }), kNoError);
  db->ReleaseSession(session);
  EXPECT_EQ(db->Pool()->Count(), 0);

  dataaccess::TPoolOptions options = db->PoolOptions();
  // With validation on, the pool tests an idle attachment before handing it out, which is the only
  // way to find out about a loss that happened while nobody used it.
  options.Validate = true;
  db->SetPoolOptions(options);
  session = db->GetSession();
  const std::string idle = idOf(*session);
  db->ReleaseSession(session);
  // The idle attachment is counted here while it is still alive. After the kill, the next session
  // must get a different id, and that new attachment takes the dead one's place in the pool.
  EXPECT_EQ(db->Pool()->Count(), 1);
  kill(idle);
  session = db->GetSession();
  EXPECT_NE(idOf(*session), idle);
  db->ReleaseSession(session);
  EXPECT_EQ(db->Pool()->Count(), 1);

  session = db->GetSession();
  session->Connect();
  const std::string before = idOf(*session);
  // The character set belongs to the attachment, so a change empties the pool at once. The
  // attachment still in use was made under the old set and is dropped on its return, which leaves
  // the count at 0.
  db->SetCharacterSet("WIN1251");
  EXPECT_EQ(db->Pool()->Count(), 0);
  db->ReleaseSession(session);
  EXPECT_EQ(db->Pool()->Count(), 0);
  session = db->GetSession();
  EXPECT_NE(idOf(*session), before);
  EXPECT_EQ(Query(*session,
                  "SELECT TRIM(C.RDB$CHARACTER_SET_NAME) FROM MON$ATTACHMENTS A JOIN "
                  "RDB$CHARACTER_SETS C ON C.RDB$CHARACTER_SET_ID = A.MON$CHARACTER_SET_ID "
                  "WHERE A.MON$ATTACHMENT_ID = CURRENT_CONNECTION"),
            std::vector<std::string>{"WIN1251"});
  db->ReleaseSession(session);
  admin->ReleaseSession(killer);
}

// Concurrent takers never share an attachment nor see another's context variables, and the
// pool keeps at most its capacity once they are all given back.
TEST_F(FirebirdTest, ConcurrentTakersAndThePoolsCapacity) {
  FB_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  dataaccess::TPoolOptions options = db->PoolOptions();
  options.MaxPoolSize = 3;
  db->SetPoolOptions(options);
  std::vector<TQZDatabaseSession*> held;
  // Five sessions are connected at once although the pool size is 3. The limit does not hold back
  // sessions in use; it caps how many attachments are kept after they are given back.
  for (int i = 0; i < 5; ++i) {
    held.push_back(db->GetSession());
    held.back()->Connect();
  }
  for (TQZDatabaseSession* session : held) db->ReleaseSession(session);
  EXPECT_EQ(db->Pool()->Count(), 3);
  constexpr int kThreads = 6, kRounds = 10;
  std::atomic<int> failures{0};
  // Each thread writes only to its own element, so no lock is needed.
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // An exception that leaves a thread's function ends the whole process, so it is caught here
      // and counted as a failure.
      try {
        for (int r = 0; r < kRounds; ++r) {
          TQZDatabaseSession* session = db->GetSession();
          session->Connect();
          // Different for every thread and round: thread 5 in round 9 writes 5009. The rounds must
          // stay below 1000 for this to hold.
          const std::string mine = std::to_string(t * 1000 + r);
          // The variable must not be set yet. Any other value would have been left behind by the
          // previous user of the attachment.
          if (Query(*session,
                    "SELECT COALESCE(RDB$GET_CONTEXT('USER_SESSION', 'MINE'), 'none') FROM "
                    "RDB$DATABASE") != std::vector<std::string>{"none"})
            ++failures;
          Query(*session,
                "SELECT RDB$SET_CONTEXT('USER_SESSION', 'MINE', '" + mine + "') FROM RDB$DATABASE");
          // The short pause makes the threads overlap, so if two of them shared an attachment, one
          // would overwrite the variable of the other before it is read again.
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          if (Query(*session, "SELECT RDB$GET_CONTEXT('USER_SESSION', 'MINE') FROM RDB$DATABASE") !=
              std::vector<std::string>{mine})
            ++failures;
          db->ReleaseSession(session);
        }
      } catch (const std::exception& e) {
        errors[static_cast<size_t>(t)] = e.what();
        ++failures;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0) << errors[0];
  EXPECT_LE(db->Pool()->Count(), 3);
  EXPECT_GE(db->Pool()->Count(), 1);
}

TEST_F(FirebirdTest, CancelStopsTheStatementOnTheServer) {
  FB_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  TQZDatabaseSession* session = db->GetSession();
  TQZDatabaseSession* watcher = db->GetSession();
  std::unique_ptr<TQZCustomSqlCommand> c = session->CreateCommand(sctSelect);
  c->SetParamCheck(false);
  // The number of rows to count is the fourth power of the size of RDB$FIELDS, so the statement
  // runs long enough to be cancelled.
  c->PrepareSQL("SELECT COUNT(*) FROM RDB$FIELDS A, RDB$FIELDS B, RDB$FIELDS C, RDB$FIELDS D");
  std::atomic<bool> done{false};
  // Cancel has to come from another thread, because Execute blocks the one that runs the
  // statement. The watcher session is used only by this thread while it runs.
  std::thread canceller([&] {
    // Cancel once the server runs the statement.
    while (!done &&
           Query(*watcher,
                 "SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND "
                 "MON$SQL_TEXT STARTING WITH 'SELECT COUNT(*) FROM RDB$FIELDS A'")[0] == "0") {
    }
    c->Cancel();
  });
  EXPECT_THROW(
      {
        struct TDone {
          std::atomic<bool>& Done;
          // Runs even when Execute throws. Without it, the canceller would loop for ever and the
          // join would hang if the statement ended before it was seen as active.
          ~TDone() { Done = true; }
        } mark{done};
        c->Execute();
      },
      EAbort);
  // The thread uses the command and the watcher session, so it must have ended before either is
  // freed. The query after it shows that a cancelled statement leaves the session usable.
  canceller.join();
  EXPECT_EQ(Query(*session, "SELECT 1 FROM RDB$DATABASE"), (std::vector<std::string>{"1"}));
  c.reset();
  db->ReleaseSession(watcher);
  db->ReleaseSession(session);
}

}  // namespace
}  // namespace qz
