// The PostgreSQL connector: its settings and SSL settings, and against the scratch server of
// scripts/test_servers.sh its connections (password, TLS modes, client keys), types, tables,
// parameters, cancel and batches.
#include "nodes/io/db/postgresql/pg_database.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "config/config_tree.h"
#include "config/scheme_service.h"
#include "core/errors/exceptions.h"
#include "core/testing/error_of.h"
#include "nodes/io/db/testing/pg_test_server.h"
#include "nodes/io/db/testing/test_databases.h"
#include "nodes/io/password_cipher.h"
#include "nodes/io/testing/test_pki.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using testing::ErrorChainOf;
using testing::ErrorOf;
using testing::kNoError;

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A file storage over a folder: references are names inside it; "locked/..." names a file the
// storage holds but cannot give a local path for.
std::function<TQZStorageLookup(std::string_view, std::string&)> FolderStorage(fs::path folder) {
  return [folder](std::string_view reference, std::string& path) {
    if (reference.empty()) return TQZStorageLookup::Found;
    if (reference.starts_with("locked/")) return TQZStorageLookup::Unavailable;
    const fs::path file = folder / std::string(reference);
    if (!fs::exists(file)) return TQZStorageLookup::NotFound;
    path = file.string();
    return TQZStorageLookup::Found;
  };
}

class PostgreSQLTest : public ::testing::Test {
 protected:
  void SetUp() override { ConfigureSecrets({fFolder.Path(), kLegacyPasswordFillerSeed}); }
  std::unique_ptr<TQZPostgreSQLDatabase> NewDatabase(const testing::TPGTestServer& s) {
    auto db = std::make_unique<TQZPostgreSQLDatabase>();
    db->Context().StorageFile = FolderStorage(fFolder.Path());
    db->SetDatabasePath(s.Address());
    db->SetUserName(s.User);
    db->SetPassword(s.Password);
    return db;
  }
  // Copies a server file into the storage folder under name.
  void Store(const std::string& from, const std::string& name) {
    fs::copy_file(from, fs::path(fFolder.Path()) / name, fs::copy_options::overwrite_existing);
  }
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
  static std::vector<std::string> Query(TQZDatabaseSession& session, const std::string& sql) {
    std::unique_ptr<TQZCustomSqlCommand> c = session.CreateCommand(sctSelect);
    c->SetParamCheck(false);
    c->PrepareSQL(sql);
    c->Execute();
    std::vector<std::string> rows = Rows(*c);
    c->Close();
    return rows;
  }
  // Ends the server's side of session's connection (through other) and waits until it is gone.
  static void EndServerProcess(TQZDatabaseSession& session, TQZDatabaseSession& other) {
    const std::vector<std::string> pid = Query(session, "SELECT pg_backend_pid()");
    ASSERT_EQ(pid.size(), 1u);
    Query(other, "SELECT pg_terminate_backend(" + pid[0] + ")");
    for (int i = 0; i < 500 && Query(other, "SELECT count(*) FROM pg_stat_activity WHERE pid = " +
                                                pid[0]) != std::vector<std::string>{"0"};
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string Value(const TQZPGParams& params, const std::string& key) {
    for (const auto& [k, v] : params)
      if (k == key) return v;
    return "<none>";
  }
  testing::TTempFolder fFolder;
};

TEST(PostgreSQLSettings, LockTimeoutInMilliseconds) {
  const std::pair<int32_t, const char*> cases[] = {{0, "1"},
                                                   {-1, "-1"},
                                                   {-30, "-1"},
                                                   {1, "1000"},
                                                   {2073600, "2073600000"},
                                                   {2073601, "2147483647"},
                                                   {2147483647, "2147483647"}};
  for (const auto& [seconds, text] : cases)
    EXPECT_EQ(PostgreSQLLockTimeout(seconds), text) << seconds;
}

TEST(PostgreSQLSettings, EveryModeHasItsOwnSslMode) {
  const std::pair<TQZSSLMode, const char*> cases[] = {
      {smDisabled, "disable"}, {smAllow, "allow"},        {smPrefer, "prefer"},
      {smRequire, "require"},  {smVerifyCA, "verify-ca"}, {smVerifyIdentity, "verify-full"}};
  for (const auto& [mode, text] : cases) EXPECT_STREQ(PostgreSQLSSLMode(mode), text);
}

TEST(PostgreSQLSettings, KindAnswers) {
  TQZPostgreSQLDatabase db;
  EXPECT_EQ(db.ServerType(), dstPostgreSQL);
  EXPECT_EQ(db.DatabasePathType(), dbpServerForm);
  EXPECT_EQ(db.ConnectionStringFormat(), "host[:port][:database]");
  EXPECT_TRUE(db.ConfigurableOptions().Contains(dcoSSL));
  EXPECT_TRUE(db.ConfigurableOptions().Contains(dcoLockTimeout));
  EXPECT_TRUE(db.GetDatabaseFeatures().Contains(dfSupportSchema));
  EXPECT_TRUE(db.GetDatabaseFeatures().Contains(dfCursorTransaction));
  EXPECT_NO_THROW(db.ValidateDatabasePath(""));
  const std::pair<TFieldType, const char*> types[] = {
      {ftString, "varchar(?)"},  {ftSmallint, "smallint"},   {ftInteger, "integer"},
      {ftAutoInc, "integer"},    {ftBoolean, "boolean"},     {ftFloat, "double precision"},
      {ftCurrency, "money"},     {ftDate, "date"},           {ftTime, "time"},
      {ftDateTime, "timestamp"}, {ftTimeStamp, "timestamp"}, {ftMemo, "text"},
      {ftFixedChar, "char(?)"},  {ftLargeint, "bigint"},     {ftSingle, "real"}};
  for (const auto& [type, text] : types) EXPECT_EQ(db.GetSQLTypeName(type), text) << type;
}

TEST(PostgreSQLSSL, UseSSLFollowsTheMode) {
  TQZDBSSLConfigurator ssl;
  int changes = 0;
  ssl.OnChange = [&] { ++changes; };
  EXPECT_FALSE(ssl.UseSSL());
  ssl.SetUseSSL(true);
  EXPECT_EQ(ssl.SSLMode(), smRequire);
  EXPECT_EQ(changes, 1);
  ssl.SetSSLMode(smVerifyIdentity);
  ssl.SetUseSSL(true);  // on already: the mode stays
  EXPECT_EQ(ssl.SSLMode(), smVerifyIdentity);
  EXPECT_EQ(changes, 2);
  ssl.SetUseSSL(false);
  EXPECT_EQ(ssl.SSLMode(), smDisabled);
  ssl.SetSSLMode(smVerifyCA);
  EXPECT_TRUE(ssl.UseSSL());
  ssl.SetSSLKeyPassword("secret");
  EXPECT_EQ(ssl.SSLKeyPassword(), "");
  EXPECT_TRUE(ssl.HasKeyPassword());
  const int before = changes;
  ssl.SetSSLKeyPassword("secret");
  EXPECT_EQ(changes, before);
}

TEST(PostgreSQLSSL, FileReferencesResolveOrSayWhy) {
  testing::TTempFolder folder;
  WriteFile(fs::path(folder.Path()) / "ca.crt", testing::TestPki().CA.CertPem());
  TQZDBSSLConfigurator ssl;
  ssl.SetSSLMode(smRequire);
  EXPECT_EQ(ErrorOf([&] { ssl.GetSSLFiles(); }), "No reference to file storage");
  ssl.ResolveFile = [](std::string_view, std::string&) { return TQZStorageLookup::NoStorage; };
  EXPECT_EQ(ErrorOf([&] { ssl.GetSSLFiles(); }), "No reference to file storage");
  ssl.ResolveFile = FolderStorage(folder.Path());
  struct Case {
    const char* CA;
    const char* Error;
  } cases[] = {{"ca.crt", kNoError},
               {"missing.crt", "\"missing.crt\" file not found"},
               {"locked/ca.crt", "\"locked/ca.crt\" file unavailable"}};
  for (const Case& c : cases) {
    ssl.SetSSLCA(c.CA);
    EXPECT_EQ(ErrorOf([&] { ssl.GetSSLFiles(); }), c.Error) << c.CA;
  }
  ssl.SetSSLCA("ca.crt");
  EXPECT_EQ(ssl.GetSSLFiles().CA, (fs::path(folder.Path()) / "ca.crt").string());
}

TEST(PostgreSQLSSL, KeyOpensInMemoryOrFailsWithoutWritingAnything) {
  testing::TTempFolder folder;
  const testing::TTestIdentity& client = testing::TestPki().ClientOne;
  WriteFile(fs::path(folder.Path()) / "plain.key", client.KeyPem());
  WriteFile(fs::path(folder.Path()) / "locked.key", client.KeyPem("key-password"));
  WriteFile(fs::path(folder.Path()) / "other.key",
            testing::TestPki().ClientTwo.KeyPem("key-password"));
  WriteFile(fs::path(folder.Path()) / "not-a-key.key", client.CertPem());
  TQZDBSSLConfigurator ssl;
  ssl.ResolveFile = FolderStorage(folder.Path());
  ssl.SetSSLMode(smRequire);
  struct Case {
    const char* Key;
    const char* Password;
    const char* Error;
  } cases[] = {
      {"plain.key", "", kNoError},
      {"locked.key", "key-password", kNoError},
      {"other.key", "key-password", kNoError},
      {"locked.key", "wrong", "Error decrypting private key"},
      {"locked.key", "", "Error decrypting private key"},
      {"not-a-key.key", "key-password", "Error decrypting private key"},
  };
  for (const Case& c : cases) {
    ssl.SetSSLKey(c.Key);
    ssl.SetSSLKeyPassword(c.Password);
    EXPECT_EQ(ErrorOf([&] { ssl.GetSSLFiles(); }), c.Error) << c.Key << " / " << c.Password;
  }
  // The key is handed over under its own path with its password: no decrypted copy.
  ssl.SetSSLKey("locked.key");
  ssl.SetSSLKeyPassword("key-password");
  const TQZSSLFiles files = ssl.GetSSLFiles();
  EXPECT_EQ(files.Key, (fs::path(folder.Path()) / "locked.key").string());
  EXPECT_EQ(files.KeyPassword, "key-password");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 4);
}

TEST_F(PostgreSQLTest, SettingsRoundTripAndThePasswordUnderAnotherKey) {
  std::vector<Ref<IQZConfig>> docs;
  auto newRoot = [&docs] {
    docs.push_back(CreateConfig(
        CreateScheme("Database", TQZPostgreSQLDatabase::SettingsSchemeType().get()).get()));
    return docs.back()->get_Elements()->Add("Database",
                                            TQZPostgreSQLDatabase::SettingsSchemeType().get());
  };
  const testing::TTestIdentity& client = testing::TestPki().ClientOne;
  WriteFile(fs::path(fFolder.Path()) / "client.key", client.KeyPem("key-password"));
  WriteFile(fs::path(fFolder.Path()) / "moved.key", client.KeyPem("key-password"));
  TQZPostgreSQLDatabase db;
  db.SetDatabasePath("db.example:5433:sales");
  db.SetUserName("u");
  db.SetLockTimeout(30);
  db.SSL().SetSSLMode(smVerifyIdentity);
  db.SSL().SetSSLCA("ca.crt");
  db.SSL().SetSSLKey("client.key");
  db.SSL().SetSSLKeyPassword("key-password");
  Ref<IQZConfigWriterElement> root = newRoot();
  db.SaveSettings(*root);
  Ref<IQZConfigReaderElement> reader = root.As<IQZConfigReaderElement>();
  Ref<IQZConfigReaderElement> ssl = reader->GetReaderElements()->FindReader("SSLOptions");
  ASSERT_TRUE(ssl);
  const std::vector<uint8_t> sealed = ssl->ReadByteArray("SSLKeyPassword");
  EXPECT_EQ(GetPasswordForm(sealed), TQZPasswordForm::Sealed);
  EXPECT_EQ(std::string(sealed.begin(), sealed.end()).find("key-password"), std::string::npos);

  TQZPostgreSQLDatabase back;
  back.Context().StorageFile = FolderStorage(fFolder.Path());
  back.LoadSettings(*reader);
  EXPECT_EQ(back.DatabasePath(), "db.example:5433:sales");
  EXPECT_EQ(back.LockTimeout(), 30);
  EXPECT_EQ(back.SSL().SSLMode(), smVerifyIdentity);
  EXPECT_EQ(back.SSL().SSLCA(), "ca.crt");
  EXPECT_EQ(back.SSL().SSLKey(), "client.key");
  EXPECT_EQ(back.SSL().SSLKeyPassword(), "");
  EXPECT_TRUE(back.SSL().HasKeyPassword());
  back.SSL().SetSSLCA("");
  EXPECT_NO_THROW(back.SSL().GetSSLFiles());

  // The same bytes under another key reference read as a wrong (empty) password, which the key
  // then refuses.
  ssl.As<IQZConfigWriterElement>()->WriteString("SSLKey", "moved.key");
  TQZPostgreSQLDatabase moved;
  moved.Context().StorageFile = FolderStorage(fFolder.Path());
  moved.LoadSettings(*reader);
  EXPECT_EQ(moved.SSL().SSLKey(), "moved.key");
  moved.SSL().SetSSLCA("");
  EXPECT_EQ(ErrorOf([&] { moved.SSL().GetSSLFiles(); }), "Error decrypting private key");

  // Without a password nothing is written for it; without SSLOptions the defaults return.
  db.SSL().SetSSLKeyPassword("");
  Ref<IQZConfigWriterElement> second = newRoot();
  db.SaveSettings(*second);
  EXPECT_FALSE(second.As<IQZConfigReaderElement>()
                   ->GetReaderElements()
                   ->FindReader("SSLOptions")
                   ->GetReaderElements()
                   ->FindReader("SSLKeyPassword"));
  Ref<IQZConfigWriterElement> bare = newRoot();
  bare->WriteString("DatabasePath", "h");
  back.LoadSettings(*bare.As<IQZConfigReaderElement>());
  EXPECT_EQ(back.SSL().SSLMode(), smDisabled);
  EXPECT_EQ(back.SSL().SSLKey(), "");
}

TEST_F(PostgreSQLTest, ConnectKeywordsCarrySettingsAsTheyAre) {
  TQZPostgreSQLDatabase db;
  db.Context().StorageFile = FolderStorage(fFolder.Path());
  // Hostile-looking settings stay single values: nothing is parsed out of them.
  db.SetDatabasePath("127.0.0.1:6543:sales db' sslmode=disable");
  db.SetUserName("u' password=x");
  db.SetPassword("p w'd");
  db.SetLockTimeout(0);
  auto& session = static_cast<TQZPostgreSQLSession&>(db.MainSession());
  session.ApplyConnectionParams();
  const TQZPGParams p = session.ConnectParams();
  EXPECT_EQ(Value(p, "host"), "127.0.0.1");
  EXPECT_EQ(Value(p, "port"), "6543");
  EXPECT_EQ(Value(p, "dbname"), "sales db' sslmode=disable");
  EXPECT_EQ(Value(p, "user"), "u' password=x");
  EXPECT_EQ(Value(p, "password"), "p w'd");
  EXPECT_EQ(Value(p, "options"), "-c lock_timeout=1");
  EXPECT_EQ(Value(p, "sslmode"), "disable");
  // With SSL off the files are not even looked up.
  db.SSL().SetSSLCA("missing.crt");
  EXPECT_EQ(Value(session.ConnectParams(), "sslrootcert"), "<none>");
}

TEST_F(PostgreSQLTest, PasswordAndAddressReachTheServer) {
  PG_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  EXPECT_NO_THROW(db->TestConnection());
  TQZDatabaseSession* session = db->GetSession();
  EXPECT_EQ(Query(*session, "SELECT current_user || '@' || inet_server_port()"),
            (std::vector<std::string>{s->User + "@" + std::to_string(s->Port)}));
  db->ReleaseSession(session);
  db->Disconnect();

  struct Case {
    std::string Path, Password, Error;
  } cases[] = {
      {s->Address(), "wrong", "password authentication failed for user \"" + s->User + "\""},
      {s->Host + ":" + std::to_string(s->Port) + ":no_such_db", s->Password,
       "database \"no_such_db\" does not exist"},
      {s->Host + ":1:" + s->Database, s->Password, "port 1 failed"},
  };
  for (const Case& c : cases) {
    auto bad = NewDatabase(*s);
    bad->SetDatabasePath(c.Path);
    bad->SetPassword(c.Password);
    const std::string text = ErrorChainOf([&] { bad->TestConnection(); });
    EXPECT_NE(text.find("Connection test error:"), std::string::npos) << text;
    EXPECT_NE(text.find(c.Error), std::string::npos) << text;
  }
}

// The sessions' connections come from the database's pool: a session given back leaves its
// server process to the next one (a transaction it left open rolled back), two sessions at once
// have two; the test of the connection never takes one; the pool holds at most MaxPoolSize, is
// emptied by a deactivation with ClearPoolOnDeactivate, and hands out none opened under settings
// changed since.
// A connection the server ended while a session held it is not kept for the next one.
TEST_F(PostgreSQLTest, AConnectionTheServerEndedIsNotPooled) {
  PG_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  TQZDatabaseSession* first = db->GetSession();
  first->Connect();
  TQZDatabaseSession* other = db->GetSession();
  other->Connect();
  EndServerProcess(*first, *other);
  db->ReleaseSession(first);
  EXPECT_EQ(db->Pool()->Count(), 0);
  db->ReleaseSession(other);
  EXPECT_EQ(db->Pool()->Count(), 1);
  TQZDatabaseSession* next = db->GetSession();
  next->Connect();
  EXPECT_EQ(Query(*next, "SELECT 1"), std::vector<std::string>{"1"});
  // Ended while idle in the pool, without validation: its FATAL error waits on the socket, so
  // the next taker gets a new connection and its statement runs.
  const std::vector<std::string> idle = Query(*next, "SELECT pg_backend_pid()");
  TQZDatabaseSession* killer = db->GetSession();
  killer->Connect();
  db->ReleaseSession(next);
  EXPECT_EQ(db->Pool()->Count(), 1);
  Query(*killer, "SELECT pg_terminate_backend(" + idle[0] + ")");
  for (int i = 0; i < 500 && Query(*killer, "SELECT count(*) FROM pg_stat_activity WHERE pid = " +
                                                idle[0]) != std::vector<std::string>{"0"};
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  TQZDatabaseSession* after = db->GetSession();
  std::vector<std::string> pid;
  EXPECT_EQ(ErrorOf([&] { pid = Query(*after, "SELECT pg_backend_pid()"); }), testing::kNoError);
  EXPECT_NE(pid, idle);
  db->ReleaseSession(after);
  db->ReleaseSession(killer);
}

TEST_F(PostgreSQLTest, ALostConnectionIsOpenedAgainOnlyOutsideATransaction) {
  PG_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  TQZDatabaseSession* session = db->GetSession();
  TQZDatabaseSession* other = db->GetSession();
  other->ExecSQL("DROP TABLE IF EXISTS lost_rows");
  other->ExecSQL("CREATE TABLE lost_rows (n integer)");
  // Ends the server's side of the session's connection and waits until it is gone.
  auto kill = [&] { EndServerProcess(*session, *other); };
  auto insert = [&](int n) {
    return ErrorOf(
        [&] { session->ExecSQL("INSERT INTO lost_rows VALUES (" + std::to_string(n) + ")"); });
  };

  // Outside a transaction: the statement the loss interrupts fails and is not run again; the
  // next one (a prepared command's next execution too) runs on a new connection.
  std::unique_ptr<TQZCustomSqlCommand> count = session->CreateCommand(sctSelect);
  count->SetParamCheck(false);
  count->PrepareSQL("SELECT count(*) FROM lost_rows");
  kill();
  EXPECT_NE(insert(1), kNoError);
  EXPECT_EQ(insert(2), kNoError);
  count->Execute();
  EXPECT_EQ(Rows(*count), std::vector<std::string>{"1"});
  count->Close();
  EXPECT_EQ(Query(*other, "SELECT n FROM lost_rows"), std::vector<std::string>{"2"});

  // Inside one: every statement fails until the transaction ends, and Commit reports the loss.
  session->StartTransaction();
  EXPECT_EQ(insert(3), kNoError);
  kill();
  EXPECT_NE(insert(4), kNoError);
  EXPECT_TRUE(session->InTransaction());
  EXPECT_NE(insert(5), kNoError);
  EXPECT_NE(ErrorOf([&] { session->Commit(); }), kNoError);
  EXPECT_FALSE(session->InTransaction());
  EXPECT_EQ(insert(6), kNoError);
  EXPECT_EQ(Query(*other, "SELECT n FROM lost_rows ORDER BY n"),
            (std::vector<std::string>{"2", "6"}));

  // A transaction begun by a statement of its own counts as well; Rollback ends it quietly.
  session->ExecSQL("BEGIN");
  EXPECT_EQ(insert(7), kNoError);
  kill();
  EXPECT_NE(insert(8), kNoError);
  EXPECT_NE(insert(9), kNoError);
  EXPECT_EQ(ErrorOf([&] { session->Rollback(); }), kNoError);
  EXPECT_EQ(insert(10), kNoError);
  EXPECT_EQ(Query(*other, "SELECT n FROM lost_rows ORDER BY n"),
            (std::vector<std::string>{"2", "6", "10"}));

  count.reset();
  other->ExecSQL("DROP TABLE lost_rows");
  db->ReleaseSession(session);
  db->ReleaseSession(other);
}

TEST_F(PostgreSQLTest, SessionsTakeTheirConnectionsFromThePool) {
  PG_REQUIRE_SERVER(s);
  const std::string pid = "SELECT pg_backend_pid()";
  auto db = NewDatabase(*s);
  EXPECT_TRUE(db->GetDatabaseFeatures().Contains(dfSupportPooling));
  EXPECT_TRUE(db->ConfigurableOptions().Contains(dcoPooling));
  TQZDatabaseSession* first = db->GetSession();
  first->Connect();
  const std::vector<std::string> firstPid = Query(*first, pid);
  ASSERT_EQ(firstPid.size(), 1u);
  // What a session set on its connection does not reach the next one.
  first->ExecSQL("SET statement_timeout = 4321");
  first->ExecSQL("CREATE TEMP TABLE pool_temp (a integer)");
  // A transaction left open when the session goes is rolled back before the pool keeps it.
  first->ExecSQL("CREATE TABLE IF NOT EXISTS pool_probe (a integer)");
  first->ExecSQL("DELETE FROM pool_probe");
  first->StartTransaction();
  first->ExecSQL("INSERT INTO pool_probe VALUES (1)");
  db->ReleaseSession(first);
  EXPECT_EQ(db->Pool()->Count(), 1);

  // (Connected here: a statement that connects its session lets the connection go after it.)
  TQZDatabaseSession* second = db->GetSession();
  second->Connect();
  EXPECT_EQ(db->Pool()->Count(), 0);
  EXPECT_EQ(Query(*second, pid), firstPid);
  EXPECT_FALSE(second->InTransaction());
  EXPECT_EQ(Query(*second, "SELECT count(*) FROM pool_probe"), std::vector<std::string>{"0"});
  EXPECT_EQ(Query(*second, "SHOW statement_timeout"), std::vector<std::string>{"0"});
  EXPECT_EQ(Query(*second, "SELECT count(*) FROM pg_class WHERE relname = 'pool_temp'"),
            std::vector<std::string>{"0"});
  // Two at once: two server processes.
  TQZDatabaseSession* third = db->GetSession();
  third->Connect();
  const std::vector<std::string> thirdPid = Query(*third, pid);
  EXPECT_NE(thirdPid, firstPid);
  EXPECT_EQ(db->Pool()->Count(), 0);
  // The test of the connection never takes a pooled one nor leaves one.
  EXPECT_NO_THROW(db->TestConnection());
  EXPECT_EQ(db->Pool()->Count(), 0);

  // At most MaxPoolSize are kept.
  dataaccess::TPoolOptions options = db->PoolOptions();
  options.MaxPoolSize = 1;
  db->SetPoolOptions(options);
  db->ReleaseSession(second);
  db->ReleaseSession(third);
  EXPECT_EQ(db->Pool()->Count(), 1);

  // A deactivation keeps the pool, unless ClearPoolOnDeactivate.
  db->Disconnect();
  EXPECT_EQ(db->Pool()->Count(), 1);
  options.ClearPoolOnDeactivate = true;
  db->SetPoolOptions(options);
  db->Disconnect();
  EXPECT_EQ(db->Pool()->Count(), 0);

  // Settings changed: the connections pooled before are not handed out again, and one a
  // session held through the change is not kept when given back.
  options.ClearPoolOnDeactivate = false;
  db->SetPoolOptions(options);
  options.MaxPoolSize = 5;
  db->SetPoolOptions(options);
  TQZDatabaseSession* before = db->GetSession();
  before->Connect();
  TQZDatabaseSession* held = db->GetSession();
  held->Connect();
  const std::vector<std::string> beforePid = Query(*before, pid);
  EXPECT_EQ(Query(*before, "SHOW lock_timeout"), std::vector<std::string>{"0"});
  db->ReleaseSession(before);
  EXPECT_EQ(db->Pool()->Count(), 1);
  db->SetLockTimeout(5);
  EXPECT_EQ(db->Pool()->Count(), 0);
  db->ReleaseSession(held);
  EXPECT_EQ(db->Pool()->Count(), 0);
  TQZDatabaseSession* after = db->GetSession();
  after->Connect();
  EXPECT_NE(Query(*after, pid), beforePid);
  EXPECT_EQ(Query(*after, "SHOW lock_timeout"), std::vector<std::string>{"5s"});
  after->ExecSQL("DROP TABLE pool_probe");
  const TQZPGParams good = static_cast<TQZPostgreSQLSession*>(after)->ConnectParams();
  db->ReleaseSession(after);
  EXPECT_EQ(db->Pool()->Count(), 1);

  // A failed connect empties the pool: the next attempt reuses nothing of it.
  db->Disconnect();
  db->SetPassword("wrong");
  auto open = std::make_unique<TQZPGConnection>(good);
  open->Open();
  db->Pool()->Release(std::move(open));
  EXPECT_EQ(db->Pool()->Count(), 1);
  EXPECT_NE(ErrorChainOf([&] { db->Connect(); }), "");
  EXPECT_EQ(db->Pool()->Count(), 0);
}

// Ready: connected with a connection in the pool to hand out (a new session opens none).
TEST_F(PostgreSQLTest, ReadyOnlyWithAPooledConnection) {
  PG_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  EXPECT_FALSE(db->Ready());
  db->Connect();
  EXPECT_TRUE(db->Connected());
  EXPECT_FALSE(db->Ready());  // Connect's own connection is not pooled
  TQZDatabaseSession* session = db->GetSession();
  session->Connect();
  EXPECT_FALSE(db->Ready());
  db->ReleaseSession(session);
  EXPECT_TRUE(db->Ready());
  session = db->GetSession();
  session->Connect();  // takes the pooled one
  EXPECT_FALSE(db->Ready());
  db->ReleaseSession(session);
  EXPECT_TRUE(db->Ready());
  db->Disconnect();
  EXPECT_FALSE(db->Ready());
  // Nothing kept: never ready.
  dataaccess::TPoolOptions options = db->PoolOptions();
  options.MaxPoolSize = 0;
  db->SetPoolOptions(options);
  db->Connect();
  session = db->GetSession();
  session->Connect();
  db->ReleaseSession(session);
  EXPECT_TRUE(db->Connected());
  EXPECT_FALSE(db->Ready());
}

// The pool's settings are stored with the connection's and come back; without the element
// the defaults return.
TEST(PostgreSQLSettings, PoolSettingsRoundTrip) {
  std::vector<Ref<IQZConfig>> docs;
  auto newRoot = [&docs] {
    docs.push_back(CreateConfig(
        CreateScheme("Database", TQZPostgreSQLDatabase::SettingsSchemeType().get()).get()));
    return docs.back()->get_Elements()->Add("Database",
                                            TQZPostgreSQLDatabase::SettingsSchemeType().get());
  };
  TQZPostgreSQLDatabase db;
  dataaccess::TPoolOptions options;
  options.MinPoolSize = 2;
  options.MaxPoolSize = 7;
  options.ConnectionLifeTime = 60000;
  options.Validate = true;
  options.ClearPoolOnDeactivate = true;
  db.SetPoolOptions(options);
  Ref<IQZConfigWriterElement> root = newRoot();
  db.SaveSettings(*root);
  TQZPostgreSQLDatabase back;
  back.LoadSettings(*root.As<IQZConfigReaderElement>());
  dataaccess::TPoolOptions loaded = back.PoolOptions();
  EXPECT_EQ(loaded.MinPoolSize, 2);
  EXPECT_EQ(loaded.MaxPoolSize, 7);
  EXPECT_EQ(loaded.ConnectionLifeTime, 60000);
  EXPECT_TRUE(loaded.Validate);
  EXPECT_TRUE(loaded.ClearPoolOnDeactivate);
  Ref<IQZConfigWriterElement> bare = newRoot();
  bare->WriteString("DatabasePath", "h");
  back.LoadSettings(*bare.As<IQZConfigReaderElement>());
  loaded = back.PoolOptions();
  EXPECT_EQ(loaded.MaxPoolSize, 100);
  EXPECT_FALSE(loaded.ClearPoolOnDeactivate);
}

TEST_F(PostgreSQLTest, LockTimeoutIsInForceOnTheSession) {
  PG_REQUIRE_SERVER(s);
  const std::pair<int32_t, const char*> cases[] = {
      {-1, "0"}, {0, "1ms"}, {5, "5s"}, {2073601, "2147483647ms"}};
  for (const auto& [seconds, shown] : cases) {
    auto db = NewDatabase(*s);
    db->SetLockTimeout(seconds);
    TQZDatabaseSession* session = db->GetSession();
    EXPECT_EQ(Query(*session, "SHOW lock_timeout"), (std::vector<std::string>{shown})) << seconds;
    db->ReleaseSession(session);
  }
}

TEST_F(PostgreSQLTest, TransactionsBeginAtTheDatabasesIsolationLevel) {
  PG_REQUIRE_SERVER(s);
  const std::pair<TQZTransactionIsolationLevel, const char*> cases[] = {
      {tilReadUnCommitted, "read uncommitted"},
      {tilReadCommitted, "read committed"},
      {tilRepeatableRead, "repeatable read"},
      {tilSnapshot, "repeatable read"},
      {tilSerializable, "serializable"}};
  auto db = NewDatabase(*s);
  for (const auto& [level, shown] : cases) {
    db->SetTransactionIsolationLevel(level);
    TQZDatabaseSession* session = db->GetSession();
    session->StartTransaction();
    EXPECT_EQ(Query(*session, "SHOW transaction_isolation"), (std::vector<std::string>{shown}));
    session->Rollback();
    db->ReleaseSession(session);
  }
}

TEST_F(PostgreSQLTest, SslModesAndKeys) {
  PG_REQUIRE_SERVER(s);
  Store(s->CA, "ca.crt");
  Store(s->OtherCA, "other.crt");
  Store(s->ClientCert, "client.crt");
  Store(s->ClientKey, "client.key");
  // The same server under a loopback address its certificate does not name.
  const std::string unnamed = "127.0.0.2:" + std::to_string(s->Port) + ":" + s->Database;
  struct Case {
    TQZSSLMode Mode;
    const char* CA;
    bool WithClient;
    std::string KeyPassword;
    const char* Error;  // empty: connects, over TLS unless disabled
    std::string Address;
  } cases[] = {
      {smDisabled, "", false, "", "", {}},
      {smRequire, "", false, "", "", {}},
      {smVerifyCA, "ca.crt", false, "", "", {}},
      {smVerifyIdentity, "ca.crt", false, "", "", {}},
      {smVerifyIdentity, "ca.crt", true, s->ClientKeyPassword, "", {}},
      // Prefer and Require encrypt without verifying: a CA that did not sign the server's
      // certificate changes nothing.
      {smPrefer, "other.crt", false, "", "", {}},
      {smRequire, "other.crt", false, "", "", {}},
      {smVerifyCA, "other.crt", false, "", "certificate verify failed", {}},
      {smVerifyIdentity, "ca.crt", true, "wrong", "Error decrypting private key", {}},
      {smVerifyCA, "ca.crt", false, "", "", unnamed},
      {smVerifyIdentity, "ca.crt", false, "", "does not match host name \"127.0.0.2\"", unnamed},
  };
  for (const Case& c : cases) {
    auto db = NewDatabase(*s);
    if (!c.Address.empty()) db->SetDatabasePath(c.Address);
    db->SSL().SetSSLMode(c.Mode);
    db->SSL().SetSSLCA(c.CA);
    if (c.WithClient) {
      db->SSL().SetSSLCert("client.crt");
      db->SSL().SetSSLKey("client.key");
      db->SSL().SetSSLKeyPassword(c.KeyPassword);
    }
    SCOPED_TRACE(std::to_string(c.Mode) + " " + c.CA + " " + c.KeyPassword);
    if (*c.Error) {
      const std::string text = ErrorChainOf([&] { db->TestConnection(); });
      EXPECT_NE(text.find(c.Error), std::string::npos) << text;
      continue;
    }
    TQZDatabaseSession* session = db->GetSession();
    EXPECT_EQ(Query(*session, "SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()"),
              (std::vector<std::string>{c.Mode == smDisabled ? "false" : "true"}));
    if (c.WithClient) {
      EXPECT_EQ(Query(*session, "SELECT client_dn FROM pg_stat_ssl WHERE pid = pg_backend_pid()"),
                (std::vector<std::string>{"/CN=tavrelo"}));
    }
    db->ReleaseSession(session);
  }
  // Nothing was written beside the stored files.
  EXPECT_EQ(std::distance(fs::directory_iterator(fFolder.Path()), fs::directory_iterator()), 4);
}

TEST_F(PostgreSQLTest, ServerTypesArriveAsTheirDataTypes) {
  PG_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  TQZDatabaseSession* session = db->GetSession();
  std::unique_ptr<TQZCustomSqlCommand> c = session->CreateCommand(sctSelect);
  c->SetParamCheck(false);
  c->PrepareSQL(
      "SELECT 12345::numeric(10,0) AS n, 12.50::numeric(12,2) AS d, '{\"a\": 1}'::jsonb AS j, "
      "timestamptz '2024-03-01 10:00:00+00' AS tz, true AS b, 7::int2 AS s, "
      "9000000000::int8 AS l, 1.5::float8 AS f, 'x''y'::text AS t, date '2024-02-29' AS dt, "
      "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid AS u, NULL::int4 AS z, "
      "interval '1 day' AS i");
  c->Execute();
  auto* pg = static_cast<TQZPostgreSQLCommand*>(c.get());
  // interval has no binary reader here: the result comes as text.
  EXPECT_FALSE(pg->BinaryResult());
  const std::vector<TQZSQLFieldDefRec> defs = c->FieldDefs();
  const TQZDataType types[] = {dtInteger, dtFloat,   dtString, dtDateTime, dtBoolean,
                               dtInteger, dtInteger, dtFloat,  dtString,   dtDateTime,
                               dtString,  dtInteger, dtString};
  ASSERT_EQ(defs.size(), std::size(types));
  for (size_t i = 0; i < defs.size(); ++i) EXPECT_EQ(defs[i].DataType, types[i]) << defs[i].Name;
  EXPECT_EQ(pg->ColumnSubType(1), TQZSQLDataSubType::sdtDecimal);
  EXPECT_EQ(pg->ColumnSubType(2), TQZSQLDataSubType::sdtJSON);
  EXPECT_EQ(pg->ColumnSubType(3), TQZSQLDataSubType::sdtNone);
  int64_t n = 0;
  EXPECT_TRUE(c->GetValueAsInteger(0, n));
  EXPECT_EQ(n, 12345);
  EXPECT_FALSE(c->GetValueAsInteger(11, n));
  c->Close();

  // The same values through the binary reader.
  c->PrepareSQL(
      "SELECT 12345::numeric(10,0), -12.50::numeric(12,2), '{\"a\": 1}'::jsonb, "
      "timestamptz '2024-03-01 10:00:00+00', true, 7::int2, 9000000000::int8, 1.5::float8, "
      "'x''y'::text, date '2024-02-29', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid, NULL::int4, "
      "0.000123::numeric, 10000.0001::numeric");
  c->Execute();
  EXPECT_TRUE(pg->BinaryResult());
  EXPECT_EQ(Rows(*c),
            (std::vector<std::string>{
                "12345|-12.50|{\"a\": 1}|2024-03-01 10:00:00.000000|True|7|9000000000|1.5|"
                "x'y|2024-02-29|a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11|NULL|0.000123|"
                "10000.0001"}));
  c->Close();

  // Each value as a variant of its column's data type (a numeric of scale 0 an integer).
  c->PrepareSQL(
      "SELECT 12345::numeric(10,0), 12.50::numeric(12,2), true, 9000000000::int8, 1.5::float8, "
      "'x''y'::text, date '2024-02-29', NULL::int4");
  c->Execute();
  testing::ExpectRowVariants(
      *c, {Variant(int64_t{12345}), Variant(12.5), Variant(true), Variant(int64_t{9000000000}),
           Variant(1.5), Variant(std::string("x'y")), Variant::Date(45351), Variant::Null()});
  c.reset();
  db->ReleaseSession(session);
}

TEST_F(PostgreSQLTest, SystemSchemasOnlyWithSystemTables) {
  PG_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  TQZDatabaseSession* session = db->GetSession();
  session->ExecSQL("CREATE TABLE IF NOT EXISTS listed_table (id int)");
  auto names = session->GetTableNames();
  auto has = [&](std::string_view prefix) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return n.starts_with(prefix); });
  };
  EXPECT_TRUE(has("public.listed_table"));
  EXPECT_FALSE(has("pg_catalog."));
  EXPECT_FALSE(has("information_schema."));
  db->SetSystemTables(true);
  names = session->GetTableNames();
  EXPECT_TRUE(has("pg_catalog.pg_class"));
  session->ExecSQL("DROP TABLE listed_table");
  db->ReleaseSession(session);
}

TEST_F(PostgreSQLTest, ATableCommandQuotesTheName) {
  PG_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  TQZDatabaseSession* session = db->GetSession();
  session->ExecSQL("CREATE TEMP TABLE \"odd \"\"name\"\"; x\" (id int)");
  session->ExecSQL("INSERT INTO \"odd \"\"name\"\"; x\" VALUES (7)");
  std::unique_ptr<TQZCustomSqlCommand> c = session->CreateCommand(sctTable);
  c->PrepareSQL("odd \"name\"; x");
  c->Execute();
  EXPECT_EQ(Rows(*c), (std::vector<std::string>{"7"}));
  c.reset();
  db->ReleaseSession(session);
}

TEST_F(PostgreSQLTest, ParametersRoundTrip) {
  PG_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  TQZDatabaseSession* session = db->GetSession();
  session->ExecSQL(
      "CREATE TEMP TABLE p (i int8, f float8, t text, b boolean, d timestamp, n int4)");
  std::unique_ptr<TQZCustomSqlCommand> ins = session->CreateCommand(sctModify);
  ins->PrepareSQL("INSERT INTO p VALUES (:i, :f, :t, :b, :d, :n)");
  auto* pg = static_cast<TQZPostgreSQLCommand*>(ins.get());
  EXPECT_EQ(pg->ServerText(), "INSERT INTO p VALUES ($1, $2, $3, $4, $5, $6)");
  ins->Params().ItemByName("i") = {"i", dtInteger, {}, sptInput, 0, Variant(int64_t{-42})};
  ins->Params().ItemByName("f") = {"f", dtFloat, {}, sptInput, 0, Variant(0.1)};
  ins->Params().ItemByName("t") = {"t",      dtString, {},
                                   sptInput, 0,        Variant("it's '); DROP TABLE p; -- :x")};
  ins->Params().ItemByName("b") = {"b", dtBoolean, {}, sptInput, 0, Variant(true)};
  // 2024-02-29 12:34:56.5 in the system's days.
  ins->Params().ItemByName("d") = {
      "d", dtDateTime, {}, sptInput, 0, Variant(45351.0 + (12 * 3600 + 34 * 60 + 56.5) / 86400.0)};
  ins->Params().ItemByName("n") = {"n", dtInteger, {}, sptInput, 0, Variant::Null()};
  ins->Unprepare();
  ins->Execute();
  EXPECT_EQ(Query(*session, "SELECT i, f, t, b, d, n FROM p"),
            (std::vector<std::string>{"-42|0.10000000000000001|it's '); DROP TABLE p; -- :x|True|"
                                      "2024-02-29 12:34:56.500000|NULL"}));
  std::unique_ptr<TQZCustomSqlCommand> sel = session->CreateCommand(sctSelect);
  sel->PrepareSQL("SELECT t FROM p WHERE i = :i AND t <> ':i'");
  sel->Params().ItemByName("i") = {"i", dtInteger, {}, sptInput, 0, Variant(int64_t{-42})};
  sel->Execute();
  EXPECT_EQ(Rows(*sel).size(), 1u);
  sel.reset();
  ins.reset();
  db->ReleaseSession(session);
}

// A currency parameter goes as money (its decimal text): the exact amounts arrive in a money and
// a numeric column, single and in a batch, and compare with a money column.
TEST_F(PostgreSQLTest, CurrencyParametersGoAsMoney) {
  PG_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  TQZDatabaseSession* session = db->GetSession();
  session->ExecSQL("CREATE TEMP TABLE cash (k int4, m money, n numeric(20, 2))");
  const std::pair<Variant, const char*> amounts[] = {
      {Variant(19.99), "19.99"},
      {Variant(0.1), "0.10"},
      {Variant(-0.01), "-0.01"},
      {Variant(1234567.89), "1234567.89"},
      {Variant(92233720368547.75), "92233720368547.75"},
      {Variant(int64_t{5}), "5.00"}};
  for (const TQZDataType type : {dtFloat, dtInteger})
    for (const int32_t batch : {1, 4}) {
      session->ExecSQL("DELETE FROM cash");
      std::unique_ptr<TQZCustomSqlCommand> ins = session->CreateCommand(sctModify);
      ins->PrepareSQL("INSERT INTO cash VALUES (:k, :m, :n)");
      ins->Params().ItemByName("k").DataType = dtInteger;
      for (const char* name : {"m", "n"}) {
        ins->Params().ItemByName(name).DataType = type;
        ins->Params().ItemByName(name).DataSubType = TQZSQLDataSubType::sdtCurrency;
      }
      ins->Unprepare();
      ins->SetBatchSize(batch);
      int64_t k = 0;
      std::vector<std::string> expected;
      for (const auto& [amount, text] : amounts) {
        if ((amount.VarType() == varInt64) != (type == dtInteger)) continue;
        ins->Params().ItemByName("k").Value = Variant(k++);
        ins->Params().ItemByName("m").Value = amount;
        ins->Params().ItemByName("n").Value = amount;
        ins->Execute();
        expected.push_back(std::string(text) + "|" + text);
      }
      ins->Flush();
      EXPECT_EQ(Query(*session, "SELECT m::numeric::text, n::text FROM cash ORDER BY k"), expected)
          << "batch " << batch;
    }
  std::unique_ptr<TQZCustomSqlCommand> sel = session->CreateCommand(sctSelect);
  session->ExecSQL("INSERT INTO cash VALUES (7, 19.99, 0)");
  sel->PrepareSQL("SELECT k FROM cash WHERE m = :m");
  sel->Params().ItemByName("m") = {"m",      dtFloat, TQZSQLDataSubType::sdtCurrency,
                                   sptInput, 0,       Variant(19.99)};
  sel->Unprepare();
  sel->Execute();
  EXPECT_EQ(Rows(*sel), std::vector<std::string>{"7"});
  sel.reset();
  db->ReleaseSession(session);
}

TEST_F(PostgreSQLTest, BatchesByCopyAndInPipelineGiveTheSameRowsAsRowByRow) {
  PG_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  TQZDatabaseSession* session = db->GetSession();
  using TPath = TQZPostgreSQLCommand::TBatchPath;
  struct Case {
    const char* Table;
    const char* Insert;
    int32_t Batch;
    TPath Path;
  } cases[] = {
      {"one", "INSERT INTO one (k, v, d, b) VALUES (:k, :v, :d, :b)", 1, TPath::None},
      {"copied", "INSERT INTO copied (k, v, d, b) VALUES (:k, :v, :d, :b)", 1000, TPath::Copy},
      // Not a plain list of marks: the statement itself runs for each row.
      {"piped", "INSERT INTO piped (k, v, d, b) VALUES (:k, :v || '', :d, :b)", 1000,
       TPath::Pipeline},
  };
  for (const Case& c : cases) {
    session->ExecSQL(std::string("CREATE TEMP TABLE ") + c.Table +
                     " (k int4, v text, d timestamp, b boolean)");
    std::unique_ptr<TQZCustomSqlCommand> m = session->CreateCommand(sctModify);
    m->PrepareSQL(c.Insert);
    m->Params().ItemByName("k").DataType = dtInteger;
    m->Params().ItemByName("v").DataType = dtString;
    m->Params().ItemByName("d").DataType = dtDateTime;
    m->Params().ItemByName("b").DataType = dtBoolean;
    m->Unprepare();
    m->SetBatchSize(c.Batch);
    for (int64_t k = 0; k < 2500; ++k) {
      m->Params().ItemByName("k").Value = Variant(k);
      // Texts with COPY's own characters, and NULLs.
      m->Params().ItemByName("v").Value =
          k % 7 == 0 ? Variant::Null()
                     : Variant("v\\N\t" + std::to_string(k * k) + (k % 5 ? "" : "\nline\\"));
      m->Params().ItemByName("d").Value = Variant(45000.0 + static_cast<double>(k) / 7.0);
      m->Params().ItemByName("b").Value = k % 3 == 0 ? Variant::Null() : Variant(k % 2 == 0);
      m->Execute();
    }
    m->Flush();
    EXPECT_EQ(static_cast<TQZPostgreSQLCommand*>(m.get())->LastBatchPath(), c.Path) << c.Table;
  }
  const auto one = Query(*session, "SELECT k, v, d, b FROM one ORDER BY k");
  EXPECT_EQ(one.size(), 2500u);
  EXPECT_EQ(one, Query(*session, "SELECT k, v, d, b FROM copied ORDER BY k"));
  EXPECT_EQ(one, Query(*session, "SELECT k, v, d, b FROM piped ORDER BY k"));

  // A failing row fails the batch with the server's text, both ways.
  struct Failure {
    const char* Insert;
    TQZDataType Type;
    Variant Bad;
    const char* Text;
  } failures[] = {
      {"INSERT INTO copied (k) VALUES (1 / :d)", dtInteger, Variant(int64_t{0}),
       "division by zero"},
      {"INSERT INTO copied (k) VALUES (:d)", dtString, Variant("x"),
       "invalid input syntax for type integer"},
  };
  for (const Failure& f : failures) {
    std::unique_ptr<TQZCustomSqlCommand> m = session->CreateCommand(sctModify);
    m->PrepareSQL(f.Insert);
    m->Params().ItemByName("d").DataType = f.Type;
    m->Unprepare();
    m->SetBatchSize(10);
    for (const Variant& v : {f.Type == dtString ? Variant("1") : Variant(int64_t{1}), f.Bad}) {
      m->Params().ItemByName("d").Value = v;
      m->Execute();
    }
    EXPECT_NE(ErrorChainOf([&] { m->Flush(); }).find(f.Text), std::string::npos) << f.Insert;
  }
  EXPECT_EQ(Query(*session, "SELECT count(*) FROM copied"), (std::vector<std::string>{"2500"}));
  db->ReleaseSession(session);
}

// A background send whose session lost its connection between two batches prepares the command
// again on the worker, on the new connection: the rows the caller collects meanwhile are all
// written (autocommit: the first batch before the loss, the others after it).
TEST_F(PostgreSQLTest, BackgroundBatchesAfterALostConnectionKeepTheirRows) {
  PG_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  TQZDatabaseSession* session = db->GetSession();
  TQZDatabaseSession* other = db->GetSession();
  other->ExecSQL("DROP TABLE IF EXISTS lost_batches");
  other->ExecSQL("CREATE TABLE lost_batches (k int4, v text)");
  std::unique_ptr<TQZCustomSqlCommand> m = session->CreateCommand(sctModify);
  m->PrepareSQL("INSERT INTO lost_batches (k, v) VALUES (:k, :v)");
  m->Params().ItemByName("k").DataType = dtInteger;
  m->Params().ItemByName("v").DataType = dtString;
  m->SetBatchSize(1000);
  m->SetAsyncSend(true);
  for (int64_t k = 0; k < 20000; ++k) {
    if (k == 1500) {
      // The first batch is written; then the server ends the session's connection, and a
      // statement on the session meets the loss.
      m->WaitBatches();
      EndServerProcess(*session, *other);
      EXPECT_NE(ErrorOf([&] { session->ExecSQL("SELECT 1"); }), kNoError);
    }
    m->Params().ItemByName("k").Value = Variant(k);
    m->Params().ItemByName("v").Value = Variant("v" + std::to_string(k));
    m->Execute();
  }
  m->Flush();
  EXPECT_EQ(Query(*other, "SELECT count(*), count(DISTINCT k) FROM lost_batches"),
            std::vector<std::string>{"20000|20000"});
  m.reset();
  other->ExecSQL("DROP TABLE lost_batches");
  db->ReleaseSession(other);
  db->ReleaseSession(session);
}

// Inside a transaction the batches of a plain INSERT go on in one COPY (the server's cost of a
// COPY statement paid once), in the foreground and on the background worker; outside one each
// batch is its own COPY, committed as it goes. A statement between the batches ends the COPY
// first (it sees the rows sent) and the next batch begins another. A row the server refuses
// fails the Flush; left unflushed, the commit raises it (never a silent rollback reported as
// success); a rollback abandons the COPY without an error.
TEST_F(PostgreSQLTest, BatchesInATransactionGoOnInOneCopy) {
  PG_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  TQZDatabaseSession* session = db->GetSession();
  auto& connection = static_cast<TQZPostgreSQLSession*>(session)->Connection();
  enum TEnd { Commit, FlushThenCommit, Rollback };
  struct Case {
    const char* Label;
    bool Transaction;
    bool Async;
    int64_t QueryAfter;  // a statement on the session after this many rows (-1: none)
    int64_t Duplicate;   // a row repeating key 5 (-1: none)
    TEnd End;
    int64_t Copies;
    const char* Raised;  // a part of the error (nullptr: none)
    const char* Count;   // the rows in the table afterwards
  } cases[] = {
      {"one transaction", true, false, -1, -1, FlushThenCommit, 1, nullptr, "2500"},
      {"one transaction, background", true, true, -1, -1, FlushThenCommit, 1, nullptr, "2500"},
      {"autocommit", false, false, -1, -1, FlushThenCommit, 3, nullptr, "2500"},
      {"autocommit, background", false, true, -1, -1, FlushThenCommit, 3, nullptr, "2500"},
      {"a query between", true, false, 1500, -1, FlushThenCommit, 2, nullptr, "2500"},
      {"a refused row", true, false, -1, 1200, FlushThenCommit, 1, "duplicate key value", "0"},
      {"a refused row, not flushed", true, false, -1, 1200, Commit, 1, "duplicate key value", "0"},
      {"rolled back", true, false, -1, -1, Rollback, 1, nullptr, "0"},
      {"a refused row rolled back", true, false, -1, 1200, Rollback, 1, nullptr, "0"},
  };
  for (const Case& c : cases) {
    session->ExecSQL("DROP TABLE IF EXISTS kept");
    session->ExecSQL("CREATE TABLE kept (k int4 PRIMARY KEY, v text)");
    const int64_t copies = connection.CopiesBegun();
    if (c.Transaction) session->StartTransaction();
    std::string raised;
    {
      std::unique_ptr<TQZCustomSqlCommand> m = session->CreateCommand(sctModify);
      m->PrepareSQL("INSERT INTO kept (k, v) VALUES (:k, :v)");
      m->Params().ItemByName("k").DataType = dtInteger;
      m->Params().ItemByName("v").DataType = dtString;
      m->Unprepare();
      m->SetBatchSize(1000);
      m->SetAsyncSend(c.Async);
      raised = ErrorChainOf([&] {
        for (int64_t k = 0; k < 2500; ++k) {
          if (k == c.QueryAfter) {
            EXPECT_EQ(Query(*session, "SELECT count(*) FROM kept"),
                      std::vector<std::string>{"1000"})
                << c.Label;
          }
          m->Params().ItemByName("k").Value = Variant(k == c.Duplicate ? int64_t{5} : k);
          m->Params().ItemByName("v").Value = Variant("v" + std::to_string(k));
          m->Execute();
        }
        if (c.End == FlushThenCommit) m->Flush();
        // (Not flushed: the rows not sent yet are dropped with the command.)
      });
    }
    if (raised == kNoError) raised.clear();
    const std::string ended = ErrorChainOf([&] {
      if (c.End == Rollback || !raised.empty())
        session->Rollback();
      else
        session->Commit();
    });
    if (ended != kNoError) {
      raised += ended;
      session->Rollback();
    }
    if (c.Raised)
      EXPECT_NE(raised.find(c.Raised), std::string::npos) << c.Label << ": " << raised;
    else
      EXPECT_EQ(raised, "") << c.Label;
    EXPECT_EQ(connection.CopiesBegun() - copies, c.Copies) << c.Label;
    EXPECT_FALSE(session->InTransaction()) << c.Label;
    const char* expected = c.Count;
    // Not flushed: only the two full batches were sent.
    if (c.End == Commit && !c.Raised) expected = "2000";
    EXPECT_EQ(Query(*session, "SELECT count(*) FROM kept"), std::vector<std::string>{expected})
        << c.Label;
  }
  session->ExecSQL("DROP TABLE kept");
  db->ReleaseSession(session);
}

TEST_F(PostgreSQLTest, ALongQueryCancelledFromAnotherThreadEndsAsCancellation) {
  PG_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  TQZDatabaseSession* session = db->GetSession();
  std::unique_ptr<TQZCustomSqlCommand> c = session->CreateCommand(sctSelect);
  c->SetParamCheck(false);
  c->PrepareSQL("SELECT pg_sleep(30)");
  const auto start = std::chrono::steady_clock::now();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c->Cancel();
  });
  EXPECT_THROW(c->Execute(), EAbort);
  canceller.join();
  // Far below the statement's 30 s: the server stopped it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // The connection serves the next statement.
  EXPECT_EQ(Query(*session, "SELECT 1"), (std::vector<std::string>{"1"}));
  c.reset();
  db->ReleaseSession(session);
}

TEST_F(PostgreSQLTest, RowsComeOneAtATime) {
  PG_REQUIRE_SERVER(s);
  auto db = NewDatabase(*s);
  TQZDatabaseSession* session = db->GetSession();
  std::unique_ptr<TQZCustomSqlCommand> c = session->CreateCommand(sctSelect);
  c->SetParamCheck(false);
  c->PrepareSQL("SELECT g, g * 2 FROM generate_series(1, 200000) g");
  c->Execute();
  int64_t sum = 0, rows = 0;
  while (!c->Eof()) {
    int64_t v = 0;
    ASSERT_TRUE(c->GetValueAsInteger(1, v));
    sum += v;
    ++rows;
    c->Next();
  }
  EXPECT_EQ(rows, 200000);
  EXPECT_EQ(sum, int64_t{200000} * 200001);
  // Closing in the middle of a result leaves the connection usable.
  c->Execute();
  c->Next();
  c->Close();
  EXPECT_EQ(Query(*session, "SELECT 2"), (std::vector<std::string>{"2"}));
  c.reset();
  db->ReleaseSession(session);
}

}  // namespace
}  // namespace qz
