// Sessions and commands against real databases (a SQLite file and the scratch servers of
// scripts/test_servers.sh): how long sessions live (the remote faces of sessions and commands
// across a disconnect of their database and across giving the session back, the connection a
// command made for itself), and the errors of a failed preparation.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/errors/exceptions.h"
#include "core/testing/error_of.h"
#include "nodes/io/db/db_configurator.h"
#include "nodes/io/db/sqlite/sqlite_database.h"
#include "nodes/io/db/testing/test_databases.h"
#include "nodes/io/password_cipher.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::kNoError;

using TKindOfDatabase = testing::TTestDatabaseKind;

struct TKindCase {
  TKindOfDatabase Kind;
  const char* Name;
  const char* Seven;  // a select of the one value 7
};

const TKindCase kKinds[] = {
    {TKindOfDatabase::SQLite, "SQLite", "SELECT 7"},
    {TKindOfDatabase::PostgreSQL, "PostgreSQL", "SELECT 7"},
    {TKindOfDatabase::MariaDB, "MariaDB", "SELECT 7"},
    {TKindOfDatabase::Firebird, "Firebird", "SELECT 7 FROM RDB$DATABASE"},
    {TKindOfDatabase::ODBC, "ODBC", "SELECT 7"},
};

class SessionsAndCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { ConfigureSecrets({fFolder.Path(), kLegacyPasswordFillerSeed}); }

  // The database of a kind; none (with the reason) when its server is not installed.
  std::unique_ptr<TQZDatabase> Open(TKindOfDatabase kind, std::string& reason) {
    return testing::OpenTestDatabase(kind, fFolder.Path(), "lifetime.db", reason);
  }

  // The session face a remote client holds (no owner: the test keeps the database).
  static Ref<TQZDatabaseSessionFace> FaceOf(TQZDatabase& db) {
    return Make<TQZDatabaseSessionFace>(nullptr, db, nullptr);
  }

  // The first value of a select command's result as text ("NULL" for none).
  static std::string FirstValue(IQZSelectSQLCommand& c) {
    c.Execute();
    std::string v;
    const bool got = !c.get_Eof() && c.GetValueAsString(0, v);
    c.Close();
    return got ? v : "NULL";
  }

  testing::TTempFolder fFolder;
};

// Commands a client made before its database was disconnected keep working on the session they
// stand on (the session and its connection live on with the face and its commands), the face
// too; the database's next sessions connect anew; and letting everything go touches nothing
// freed (the sanitizer's run).
TEST_F(SessionsAndCommandsTest, CommandsKeepTheirSessionAcrossADisconnect) {
  for (const TKindCase& k : kKinds) {
    SCOPED_TRACE(k.Name);
    std::string reason;
    std::unique_ptr<TQZDatabase> db = Open(k.Kind, reason);
    if (!db) {
      if (HasFatalFailure()) return;
      continue;  // the server is not installed here
    }
    Ref<TQZDatabaseSessionFace> face = FaceOf(*db);
    Ref<IQZSelectSQLCommand> select = face->CreateSelectCommand(sctSelect);
    select->PrepareSQL(k.Seven);
    EXPECT_EQ(FirstValue(*select), "7");
    Ref<IQZSelectSQLCommand> later = face->CreateSelectCommand(sctSelect);

    db->Disconnect();

    EXPECT_FALSE(db->Connected());
    EXPECT_EQ(FirstValue(*select), "7");  // prepared before
    later->PrepareSQL(k.Seven);
    EXPECT_EQ(FirstValue(*later), "7");  // prepared after
    EXPECT_TRUE(face->get_Connected());
    EXPECT_EQ(ErrorOf([&] { face->CreateSelectCommand(sctSelect); }), kNoError);

    // A new session of the database connects it again.
    Ref<TQZDatabaseSessionFace> other = FaceOf(*db);
    Ref<IQZSelectSQLCommand> fresh = other->CreateSelectCommand(sctSelect);
    fresh->PrepareSQL(k.Seven);
    EXPECT_EQ(FirstValue(*fresh), "7");
    EXPECT_TRUE(db->Connected());

    // The face goes before its commands, the commands after a second disconnect.
    face.reset();
    db->Disconnect();
    EXPECT_EQ(FirstValue(*select), "7");
    select.reset();
    later.reset();
    fresh.reset();
    other.reset();
  }
}

// A session given back while a client still holds commands of it: the commands refuse from
// then on, and they go afterwards without touching the session that was given back.
TEST_F(SessionsAndCommandsTest, CommandsOfASessionGivenBackRefuseAndGoCleanly) {
  for (const TKindCase& k : kKinds) {
    SCOPED_TRACE(k.Name);
    std::string reason;
    std::unique_ptr<TQZDatabase> db = Open(k.Kind, reason);
    if (!db) {
      if (HasFatalFailure()) return;
      continue;
    }
    Ref<TQZDatabaseSessionFace> face = FaceOf(*db);
    Ref<IQZSelectSQLCommand> select = face->CreateSelectCommand(sctSelect);
    select->PrepareSQL(k.Seven);
    EXPECT_EQ(FirstValue(*select), "7");
    Ref<IQZModifySQLCommand> modify = face->CreateModifyCommand(sctModify);

    Ref<IQZDatabaseSession> given(static_cast<IQZDatabaseSession*>(face.get()));
    ReleaseSessionFace(*db, given);
    EXPECT_FALSE(given);

    EXPECT_EQ(ErrorOf([&] { select->Execute(); }), "Session does not belong to the database");
    EXPECT_EQ(ErrorOf([&] { modify->PrepareSQL(k.Seven); }),
              "Session does not belong to the database");
    EXPECT_EQ(ErrorOf([&] { face->CreateSelectCommand(sctSelect); }),
              "Session does not belong to the database");
    face.reset();
    select.reset();  // after the face: the last holder of the session
    modify.reset();
    db->Disconnect();
  }
}

// A command made on a session that is not connected connects it, and the last command on the
// session to go disconnects it again; not while another command still stands on it, not while
// a transaction is open, and never a session that was connected before.
TEST_F(SessionsAndCommandsTest, ACommandThatConnectedItsSessionDisconnectsItWhenTheLastGoes) {
  for (const TKindCase& k : kKinds) {
    SCOPED_TRACE(k.Name);
    std::string reason;
    std::unique_ptr<TQZDatabase> db = Open(k.Kind, reason);
    if (!db) {
      if (HasFatalFailure()) return;
      continue;
    }
    db->Connect();
    TQZDatabaseSession& main = db->MainSession();
    ASSERT_FALSE(main.Connected());

    // One command.
    auto one = main.CreateCommand(sctSelect);
    EXPECT_TRUE(main.Connected());
    one->PrepareSQL(k.Seven);
    one->Execute();
    one.reset();
    EXPECT_FALSE(main.Connected());

    // Two: the first to go leaves the second its connection.
    auto first = main.CreateCommand(sctSelect);
    auto second = main.CreateCommand(sctSelect);
    second->PrepareSQL(k.Seven);
    first.reset();
    EXPECT_TRUE(main.Connected());
    second->Execute();
    std::string v;
    EXPECT_TRUE(second->GetValueAsString(0, v));
    EXPECT_EQ(v, "7");
    second.reset();
    EXPECT_FALSE(main.Connected());

    // A transaction opened meanwhile keeps the connection (its work is not rolled back).
    auto inTransaction = main.CreateCommand(sctSelect);
    main.StartTransaction();
    inTransaction.reset();
    EXPECT_TRUE(main.Connected());
    EXPECT_TRUE(main.InTransaction());
    main.Rollback();
    main.Disconnect();

    // Connected before: stays connected.
    main.Connect();
    auto onConnected = main.CreateCommand(sctSelect);
    onConnected.reset();
    EXPECT_TRUE(main.Connected());
    main.Disconnect();
    db->Disconnect();
  }
}

// A preparation that fails names the statement, or for a stored procedure the procedure, with
// the driver's error inside (the ODBC driver of the scratch source prepares only when run); a
// stored procedure without parameters is not prepared but run, and fails there.
TEST_F(SessionsAndCommandsTest, FailedPreparationsNameTheStatementOrTheProcedure) {
  for (const TKindCase& k : kKinds) {
    SCOPED_TRACE(k.Name);
    if (k.Kind == TKindOfDatabase::ODBC) continue;
    std::string reason;
    std::unique_ptr<TQZDatabase> db = Open(k.Kind, reason);
    if (!db) {
      if (HasFatalFailure()) return;
      continue;
    }
    Ref<TQZDatabaseSessionFace> face = FaceOf(*db);
    // MariaDB runs a text it cannot parse unprepared unless it has marks.
    const std::string procedure =
        k.Kind == TKindOfDatabase::MariaDB ? "no_such_procedure :a" : "no_such_procedure";
    const std::string procedureError = "Error preparing stored procedure \"" + procedure + "\"";
    struct Case {
      TQZSQLCommandType type;
      std::string text;
      bool addParam;  // a stored procedure's parameters are the caller's
      std::string error;
    } cases[] = {
        {sctStoredProc, procedure, true, procedureError},
        {sctModify, "no_such_statement :a", false,
         "SQL preparation error:\r\nno_such_statement :a"},
    };
    for (const Case& c : cases) {
      Ref<IQZModifySQLCommand> command = face->CreateModifyCommand(c.type);
      if (c.addParam) {
        Ref<IQZSQLParam> p = command->get_Params()->AddParam();
        p->set_Name("a");
        p->set_DataType(dtInteger);
        p->set_AsInteger(1);
      }
      std::string message, inner;
      bool dbError = false;
      try {
        command->PrepareSQL(c.text);
      } catch (const EQZDBException& e) {
        dbError = true;
        message = e.what();
        if (e.InnerException()) inner = e.InnerException()->what();
      } catch (const std::exception& e) {
        message = e.what();
      }
      EXPECT_EQ(message, c.error);
      EXPECT_TRUE(dbError) << c.text;
      EXPECT_FALSE(inner.empty()) << c.text;
    }
    if (k.Kind == TKindOfDatabase::SQLite) {
      Ref<IQZModifySQLCommand> command = face->CreateModifyCommand(sctStoredProc);
      EXPECT_EQ(ErrorOf([&] { command->PrepareSQL("no_such_procedure"); }), kNoError);
      EXPECT_EQ(ErrorOf([&] { command->Execute(); }),
                "Error executing stored procedure \"no_such_procedure\"");
    }
  }
}

}  // namespace
}  // namespace qz
