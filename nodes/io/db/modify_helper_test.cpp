// The modify helpers of the SQL databases against real databases (a SQLite file and the scratch
// servers of scripts/test_servers.sh), and the modify commands' batches sent in the background.
#include "nodes/io/db/modify_helper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include "core/errors/exceptions.h"
#include "core/log/log.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_logger.h"
#include "nodes/io/db/sqlite/sqlite_database.h"
#include "nodes/io/db/testing/fb_test_server.h"
#include "nodes/io/db/testing/test_databases.h"
#include "nodes/io/password_cipher.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using testing::ErrorChainOf;
using testing::kNoError;

// The SQL databases' helper over a session's commands (their sessions hand out none).
std::unique_ptr<TQZDBModifyHelper> SQLHelper(TQZDatabaseSession& session, bool forDelete) {
  EXPECT_FALSE(session.CreateModifyHelper(forDelete));
  return std::make_unique<TQZSQLDBModifyHelper>(
      session, forDelete ? TQZDBModifyHelper::mhDelete : TQZDBModifyHelper::mhInsert);
}

using TKindOfDatabase = testing::TTestDatabaseKind;

std::string KindName(TKindOfDatabase k) { return testing::TestDatabaseKindName(k); }

class ModifyHelperTest : public ::testing::Test {
 protected:
  void SetUp() override { ConfigureSecrets({fFolder.Path(), kLegacyPasswordFillerSeed}); }

  // The database of a kind; none (with the reason) when its server is not installed.
  std::unique_ptr<TQZDatabase> Open(TKindOfDatabase kind, std::string& reason) {
    // Firebird's shared database gets tables made and dropped: one test process at a time.
    if (kind == TKindOfDatabase::Firebird && !fFirebirdMetadata)
      if (const testing::TFBTestServer* s = testing::FirebirdTestServer(&reason))
        fFirebirdMetadata.emplace(*s);
    return testing::OpenTestDatabase(kind, fFolder.Path(), "helpers.db", reason);
  }

  static std::string Suffix() {
    static std::mt19937_64 random{std::random_device{}()};
    return std::to_string(random() % 1000000000);
  }

  // The rows of a select as text, columns joined by "|".
  static std::vector<std::string> Rows(TQZDatabaseSession& s, const std::string& sql) {
    auto c = s.CreateCommand(sctSelect);
    c->PrepareSQL(sql);
    c->Execute();
    std::vector<std::string> rows;
    const int32_t n = static_cast<int32_t>(c->FieldDefs().size());
    while (!c->Eof()) {
      std::string row;
      for (int32_t i = 0; i < n; ++i) {
        std::string v;
        if (i) row += '|';
        row += c->GetValueAsString(i, v) ? v : "NULL";
      }
      rows.push_back(row);
      c->Next();
    }
    return rows;
  }

  testing::TTempFolder fFolder;
  std::optional<testing::TFBMetadataLock> fFirebirdMetadata;
};

struct TRow {
  int64_t A;
  const char* B;  // NULL when none
  const char* V;
};

// Names that need quoting (a space, a double quote, a backtick), a value that reads as SQL, and
// keys that hold NULL: every kind inserts the rows and deletes exactly the rows of the given
// keys, a NULL key matching only the NULL row of its other key; with each batch size, with and
// without the background send.
TEST_F(ModifyHelperTest, InsertAndDeleteByKeysWithNullsOnEveryKind) {
  const TRow rows[] = {
      {1, "x", "r1"},    {2, "y", "r2"},     {3, nullptr, "r3"},
      {3, "z", "r4"},    {4, nullptr, "r5"}, {5, "O'Brien\"; DROP TABLE t; --", "r6"},
      {6, "keep", "r7"}, {7, "a`b", "r8"},
  };
  // Deleted: (1,x), (3,NULL), (4,NULL), (5,O'Brien...), (7,a`b) and (99,none), which matches no
  // row.
  // With a batch of 2 the first NULL key's statement is made while the first batch may be sent
  // in the background.
  const TRow keys[] = {{1, "x", ""},     {5, rows[5].B, ""}, {99, "none", ""},
                       {3, nullptr, ""}, {4, nullptr, ""},   {7, "a`b", ""}};
  const std::vector<std::string> left = {"2|y|r2", "3|z|r4", "6|keep|r7"};
  for (TKindOfDatabase kind :
       {TKindOfDatabase::SQLite, TKindOfDatabase::PostgreSQL, TKindOfDatabase::MariaDB,
        TKindOfDatabase::Firebird, TKindOfDatabase::ODBC}) {
    std::string reason;
    std::unique_ptr<TQZDatabase> db = Open(kind, reason);
    if (HasFatalFailure()) return;
    if (!db) {
      std::cout << KindName(kind) << " skipped: " << reason << "\n";
      continue;
    }
    for (int32_t batch : {1, 2, 3, 0}) {
      for (bool async : {false, true}) {
        SCOPED_TRACE(KindName(kind) + " batch " + std::to_string(batch) + (async ? " async" : ""));
        TQZDatabaseSession* s = db->GetSession();
        std::string table = "mh t\"" + Suffix();
        s->CreateTable(table, std::vector<TQZSQLFieldDefRec>{MakeFieldDefRec("k a", dtInteger),
                                                             MakeFieldDefRec("k\"b", dtString, 40),
                                                             MakeFieldDefRec("v", dtString, 10)});
        auto insert = SQLHelper(*s, false);
        ASSERT_TRUE(insert);
        insert->SetTableName(table);
        insert->SetBatchSize(batch);
        insert->SetAsync(async);
        insert->AddField("k a").DataType = dtInteger;
        insert->AddField("k\"b").DataType = dtString;
        insert->AddField("v").DataType = dtString;
        insert->BeginModify();
        for (const TRow& r : rows) {
          insert->FindParam("k a").Value = Variant(r.A);
          insert->GetParam(1).Value = r.B ? Variant(r.B) : Variant();
          insert->GetParam(2).Value = Variant(r.V);
          insert->ApplyRow();
        }
        insert->EndModify();
        const std::string select = "SELECT " + db->PrepareFieldName("k a") + ", " +
                                   db->PrepareFieldName("k\"b") + ", " + db->PrepareFieldName("v") +
                                   " FROM " + db->PrepareObjectName(table) + " ORDER BY 3";
        ASSERT_EQ(Rows(*s, select).size(), std::size(rows));
        EXPECT_EQ(Rows(*s, select)[5], std::string("5|") + rows[5].B + "|r6");

        auto remove = SQLHelper(*s, true);
        ASSERT_TRUE(remove);
        remove->SetTableName(table);
        remove->SetBatchSize(batch);
        remove->SetAsync(async);
        remove->AddField("k a").DataType = dtInteger;
        remove->AddField("k\"b").DataType = dtString;
        remove->BeginModify();
        for (const TRow& k : keys) {
          remove->GetParam(0).Value = Variant(k.A);
          remove->FindParam("k\"b").Value = k.B ? Variant(k.B) : Variant();
          remove->ApplyRow();
        }
        remove->EndModify();
        EXPECT_EQ(Rows(*s, select), left);
        // One statement for the rows with a value in both keys, one for those with a NULL.
        auto* generic = dynamic_cast<TQZSQLDBModifyHelper*>(remove.get());
        ASSERT_TRUE(generic);
        EXPECT_EQ(
            generic->Statements(),
            (std::vector<std::string>{"DELETE FROM " + db->PrepareObjectName(table) + " WHERE " +
                                          db->PrepareFieldName("k a") + " = :P1 AND " +
                                          db->PrepareFieldName("k\"b") + " = :P2",
                                      "DELETE FROM " + db->PrepareObjectName(table) + " WHERE " +
                                          db->PrepareFieldName("k a") + " = :P1 AND " +
                                          db->PrepareFieldName("k\"b") + " IS NULL"}));
        insert.reset();
        remove.reset();
        s->ExecSQL("DROP TABLE " + db->PrepareObjectName(table));
        db->ReleaseSession(s);
      }
    }
  }
}

// A command derives its parameters from the marks outside the quotes its connector reads: a
// ":" inside a quoted name is no mark, and a double quote inside a backtick or bracket name
// opens nothing (MySQL and ODBC read those quotes; the helpers' statements quote names so).
TEST_F(ModifyHelperTest, MarksAreDerivedOutsideEachConnectorsQuotes) {
  struct TCase {
    TKindOfDatabase Kind;
    const char* Text;
  };
  const TCase cases[] = {
      {TKindOfDatabase::SQLite, "SELECT \"a:b\", 'c:d' FROM t WHERE x = :x AND y = :y"},
      {TKindOfDatabase::PostgreSQL, "SELECT \"a:b\", 'c:d'::text FROM t WHERE x = :x AND y = :y"},
      {TKindOfDatabase::MariaDB, "SELECT `a\"b`, `c:d` FROM t WHERE x = :x AND y = :y"},
      {TKindOfDatabase::Firebird, "SELECT \"a:b\" FROM t WHERE x = :x AND y = :y"},
      {TKindOfDatabase::ODBC, "SELECT [a\"b], `c:d`, [e:f] FROM t WHERE x = :x AND y = :y"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(KindName(c.Kind));
    std::string reason;
    std::unique_ptr<TQZDatabase> db = Open(c.Kind, reason);
    if (HasFatalFailure()) return;
    if (!db) {
      std::cout << KindName(c.Kind) << " skipped: " << reason << "\n";
      continue;
    }
    TQZDatabaseSession* s = db->GetSession();
    auto command = s->CreateCommand(sctSelect);
    command->SetSQL(c.Text);
    std::vector<std::string> names;
    for (int32_t i = 0; i < command->Params().Count(); ++i)
      names.push_back(command->Params()[i].Name);
    EXPECT_EQ(names, (std::vector<std::string>{"x", "y"}));
    command.reset();
    db->ReleaseSession(s);
  }
}

// A helper freed without EndModify writes the full batches only and logs the rows it held.
TEST_F(ModifyHelperTest, RowsHeldAtTheEndAreLoggedWhenFreedWithoutFinishing) {
  struct TCase {
    int32_t Rows;
    int32_t Batch;
    const char* Logged;  // none: nothing logged
    const char* Written;
  };
  const TCase cases[] = {
      {3, 5, "3 buffered rows were not written: the batch was freed without finishing", "0"},
      {7, 5, "2 buffered rows were not written: the batch was freed without finishing", "5"},
      {5, 5, "5 buffered rows were not written: the batch was freed without finishing", "0"},
      {6, 1, nullptr, "6"},
  };
  std::string reason;
  auto db = Open(TKindOfDatabase::SQLite, reason);
  TQZDatabaseSession* s = db->GetSession();
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Rows) + " rows, batch " + std::to_string(c.Batch));
    s->ExecSQL("DROP TABLE IF EXISTS t");
    s->ExecSQL("CREATE TABLE t (a INTEGER)");
    Ref<TQZMemoryLogger> log = Make<TQZMemoryLogger>(llError);
    {
      ScopedLogger scoped(static_cast<IQZLogger*>(log.get()));
      auto h = SQLHelper(*s, false);
      h->SetTableName("t");
      h->SetBatchSize(c.Batch);
      h->AddField("a").DataType = dtInteger;
      h->BeginModify();
      for (int64_t r = 1; r <= c.Rows; ++r) {
        h->GetParam(0).Value = Variant(r);
        h->ApplyRow();
      }
    }
    std::vector<std::string> logged;
    for (const TQZLogRecord& r : log->Records())
      if (r.Level == llError) logged.push_back(r.Message);
    EXPECT_EQ(logged, c.Logged ? std::vector<std::string>{c.Logged} : std::vector<std::string>{});
    EXPECT_EQ(Rows(*s, "SELECT count(*) FROM t"), std::vector<std::string>{c.Written});
  }
}

// The helper's own errors: a field index or name it does not have, and a begin without fields
// or table name.
TEST_F(ModifyHelperTest, UnknownFieldsAndMissingSettingsAreRefused) {
  std::string reason;
  auto db = Open(TKindOfDatabase::SQLite, reason);
  TQZDatabaseSession* s = db->GetSession();
  auto h = SQLHelper(*s, true);
  h->SetTableName("t");
  EXPECT_EQ(ErrorChainOf([&] { h->BeginModify(); }),
            "No fields are specified for the modification");
  h->AddField("a");
  EXPECT_EQ(h->ParamCount(), 1);
  EXPECT_EQ(&h->FindParam("a"), &h->GetParam(0));
  EXPECT_EQ(h->FindParam("a").Name, "a");
  EXPECT_EQ(ErrorChainOf([&] { h->GetParam(1); }), "List index (1) out of bounds");
  EXPECT_EQ(ErrorChainOf([&] { h->FindParam("b"); }), "List index (-1) out of bounds");
  EXPECT_EQ(ErrorChainOf([&] { h->ApplyRow(); }), "Modification is not started");
  auto nameless = SQLHelper(*s, false);
  nameless->AddField("a");
  EXPECT_EQ(ErrorChainOf([&] { nameless->BeginModify(); }),
            "No fields are specified for the modification");
  // A table that is not there fails at the begin of an insert, with the statement's text.
  nameless->SetTableName("missing");
  EXPECT_EQ(ErrorChainOf([&] { nameless->BeginModify(); }).rfind("SQL preparation error:\r\n", 0),
            0u);
}

// With the background send a batch size of 3 and 7 rows still hand over at the 4th and 7th row
// and the last at Flush, the notifier on the caller's thread, and every row reaches the file with
// its own values although the parameters are written while a batch is sent; also when the
// command is not prepared at the first hand-over (its preparation then kept the rows collected).
TEST_F(ModifyHelperTest, BackgroundBatchesKeepTheirRowsAndOrder) {
  for (const bool unprepared : {false, true}) {
    SCOPED_TRACE(unprepared ? "unprepared" : "prepared");
    std::string reason;
    auto db = Open(TKindOfDatabase::SQLite, reason);
    TQZDatabaseSession* s = db->GetSession();
    s->ExecSQL("DROP TABLE IF EXISTS t");
    s->ExecSQL("CREATE TABLE t (a INTEGER, b TEXT)");
    auto m = s->CreateCommand(sctModify);
    m->PrepareSQL("INSERT INTO t VALUES (:a, :b)");
    m->Params()[0].DataType = dtInteger;
    m->Params()[1].DataType = dtString;
    if (unprepared) m->Unprepare();
    m->SetBatchSize(3);
    m->SetAsyncSend(true);
    EXPECT_TRUE(m->AsyncSend());
    std::vector<int32_t> sentAt;
    int32_t row = 0;
    const std::thread::id caller = std::this_thread::get_id();
    m->OnBeforeSend = [&](int32_t rows) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      EXPECT_EQ(rows, 3);
      sentAt.push_back(row);
    };
    for (row = 1; row <= 7; ++row) {
      m->Params()[0].Value = Variant(int64_t{row});
      m->Params()[1].Value = Variant("row " + std::to_string(row));
      m->Execute();
      m->Params()[1].Value = Variant(std::string("changed"));
    }
    EXPECT_EQ(sentAt, (std::vector<int32_t>{4, 7}));
    EXPECT_EQ(m->RowsPending(), 1);
    m->OnBeforeSend = [&](int32_t rows) { EXPECT_EQ(rows, 1); };
    m->Flush();
    EXPECT_EQ(m->RowsPending(), 0);
    EXPECT_EQ(Rows(*s,
                   "SELECT count(*), sum(a), group_concat(b, ',') FROM (SELECT * FROM t "
                   "ORDER BY a)"),
              std::vector<std::string>{"7|28|row 1,row 2,row 3,row 4,row 5,row 6,row 7"});
  }
}

// A batch that fails in the background fails the next hand-over, or Flush when it was the last,
// on the caller's thread, as the statement's failure with the driver's error inside; the rows
// of the other batches are written.
TEST_F(ModifyHelperTest, BackgroundFailureSurfacesAtTheNextWait) {
  struct TCase {
    int64_t Duplicate;  // the row whose key repeats row 1's
    int32_t FailsAt;    // the Execute that raises; 0: Flush
    int64_t Written;
  };
  const TCase cases[] = {{2, 7, 4}, {7, 0, 6}, {5, 0, 5}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Duplicate);
    std::string reason;
    auto db = Open(TKindOfDatabase::SQLite, reason);
    db->SetDatabasePath("fail" + std::to_string(c.Duplicate) + ".db");
    TQZDatabaseSession* s = db->GetSession();
    s->ExecSQL("CREATE TABLE t (a INTEGER PRIMARY KEY)");
    auto m = s->CreateCommand(sctModify);
    const std::string sql = "INSERT INTO t VALUES (:a)";
    m->PrepareSQL(sql);
    m->Params()[0].DataType = dtInteger;
    m->SetBatchSize(3);
    m->SetAsyncSend(true);
    int32_t failedAt = -1;
    std::string message;
    for (int64_t r = 1; r <= 7; ++r) {
      m->Params()[0].Value = Variant(r == c.Duplicate ? int64_t{1} : r);
      message = ErrorChainOf([&] { m->Execute(); });
      if (message != kNoError) {
        failedAt = static_cast<int32_t>(r);
        break;
      }
    }
    if (failedAt < 0) {
      message = ErrorChainOf([&] { m->Flush(); });
      failedAt = 0;
    }
    EXPECT_EQ(failedAt, c.FailsAt);
    EXPECT_EQ(message.rfind("Error while SQL executing:\r\n" + sql + " | ", 0), 0u) << message;
    EXPECT_NE(message.find("UNIQUE"), std::string::npos) << message;
    // The failure is raised once: the command goes on.
    EXPECT_EQ(ErrorChainOf([&] { m->Flush(); }), kNoError);
    m.reset();
    EXPECT_EQ(Rows(*s, "SELECT count(*) FROM t"),
              std::vector<std::string>{std::to_string(c.Written)});
  }
}

}  // namespace
}  // namespace qz
