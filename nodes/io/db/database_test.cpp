#include "nodes/io/db/database.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <regex>
#include <stdexcept>
#include <thread>

#include "core/errors/exceptions.h"
#include "core/log/log.h"
#include "core/testing/scoped_logger.h"
#include "core/text/locale_settings.h"
#include "core/threads/progress_tracker.h"
#include "nodes/io/db/db_configurator.h"
#include "nodes/io/db/modify_helper.h"
#include "nodes/io/db/sql_command.h"
#include "nodes/io/db/sql_command_face.h"

namespace qz {
namespace {

// What the stand-in driver does at each step of a command: nothing, or raise.
struct TFakeSteps {
  std::function<void()> Prepare, Execute, Unprepare;
};

// A command over the stand-in driver: no rows, and each step as TFakeSteps says.
class TFakeCommand : public TQZCustomSqlCommand {
 public:
  TFakeCommand(TQZDatabaseSession& session, TQZSQLCommandType type, const TFakeSteps& steps)
      : TQZCustomSqlCommand(session, type), fSteps(steps) {}
  ~TFakeCommand() override { StopBatchWorker(); }
  bool DoEof() override { return true; }
  std::vector<TQZSQLFieldDefRec> FieldDefs() override { return {}; }
  bool DoNext() override { return false; }
  void Close() override {}
  bool GetValueAsBoolean(int32_t, bool&) override { return false; }
  bool GetValueAsDateTime(int32_t, double&) override { return false; }
  bool GetValueAsFloat(int32_t, double&) override { return false; }
  bool DoGetValueAsInteger(int32_t, int64_t&) override { return false; }
  bool GetValueAsString(int32_t, std::string&) override { return false; }
  bool GetValueAsVariant(int32_t, Variant&) override { return false; }

 protected:
  void DoPrepare() override {
    if (fSteps.Prepare) fSteps.Prepare();
  }
  void DoExecute() override {
    if (fSteps.Execute) fSteps.Execute();
  }
  void DoUnprepare() override {
    if (fSteps.Unprepare) fSteps.Unprepare();
  }

 private:
  const TFakeSteps& fSteps;
};

// A database of the layer itself over a counted stand-in connection.
class TFakeSession : public TQZDatabaseSession {
 public:
  using TQZDatabaseSession::TQZDatabaseSession;
  bool Connected() override { return fConnected; }
  bool InTransaction() override { return false; }
  void StartTransaction() override {}
  void Commit() override {}
  void Rollback() override {}
  std::unique_ptr<TQZCustomSqlCommand> CreateCommand(TQZSQLCommandType type) override {
    return std::make_unique<TFakeCommand>(*this, type, Steps);
  }
  TFakeSteps Steps;
  std::atomic<int> Connects{0};
  std::string User, Password;
  std::function<void()> WhileListing;
  std::function<void()> OnConnect;  // may raise: the connect fails

 protected:
  void SetConnectionString(const std::string&) override {}
  void SetUserName(const std::string& text) override { User = text; }
  void SetPassword(const std::string& text) override { Password = text; }
  void PhysicalConnect() override {
    if (OnConnect) OnConnect();
    ++Connects;
    fConnected = true;
  }
  void PhysicalDisconnect() override { fConnected = false; }
  void ListTables(std::vector<std::pair<std::string, TQZDBObjectType>>& list) override {
    if (WhileListing) WhileListing();
    for (const std::string& t : Tables) list.emplace_back(t, dboTable);
  }

 public:
  std::vector<std::string> Tables{"T"};

 protected:
 private:
  bool fConnected = false;
};

class TFakeDatabase : public TQZDatabase {
 public:
  TFakeDatabase() { InitMainSession(std::make_unique<TFakeSession>(*this)); }
  TFakeSession& Session() { return static_cast<TFakeSession&>(MainSession()); }
  std::string GetDBMSCaption() override { return "Fake DB"; }
  TQZDatabasePathType DatabasePathType() override { return fPathType; }
  TQZDatabaseFeatures GetDatabaseFeatures() override {
    TQZDatabaseFeatures f = TQZDatabase::GetDatabaseFeatures();
    if (fSchemas) f.Include(dfSupportSchema);
    return f;
  }
  TQZDatabasePathType fPathType = dbpServerForm;
  bool fSchemas = false;
};

TEST(Database, SequenceNamesAndRandomSuffixes) {
  TFakeDatabase db;
  db.SetSequence(5);
  EXPECT_EQ(db.GetUniqueTableName(), "TABLE_5");
  EXPECT_EQ(db.GetUniqueTableName(), "TABLE_6");
  EXPECT_EQ(db.GetUniqueTableName(), "TABLE_7");
  EXPECT_EQ(db.Sequence(), 8);
  db.SetSequence(-1);
  std::string a = db.GetUniqueIndexName(), b = db.GetUniqueIndexName();
  EXPECT_TRUE(std::regex_match(a, std::regex("INDEX_[0-9A-F]{16}"))) << a;
  EXPECT_NE(a, b);
}

TEST(Database, IdentifierQuoting) {
  TFakeDatabase db;
  struct Case {
    const char* name;
    const char* quoted;
  } cases[] = {{"t", "\"t\""},
               {"\"t\"", "\"t\""},
               {"a\"b", "\"a\"\"b\""},              // a quote inside is doubled
               {"\"abc", "\"\"\"abc\""},            // starts with the quote: still quoted
               {"\"a\"b\"", "\"\"\"a\"\"b\"\"\""},  // not well formed
               {"\"a\"\"b\"", "\"a\"\"b\""},        // well formed stays
               {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(db.PrepareFieldName(c.name), c.quoted) << c.name;
  EXPECT_THROW(db.PrepareFieldName(std::string("a\0b", 3)), EQZDBException);
  EXPECT_EQ(db.PrepareObjectName("s.t"), "\"s.t\"");
  db.fSchemas = true;
  EXPECT_EQ(db.PrepareObjectName("s.t"), "\"s\".\"t\"");
  db.SetQuotedObjectNames(false);
  EXPECT_EQ(db.PrepareObjectName("s.t"), "s.t");
}

TEST(Database, LikeEscapeAndTableTexts) {
  TFakeDatabase db;
  EXPECT_EQ(db.ReplaceLikeEscapeSymbols("a_b%c\\d", '\\'), "a\\_b\\%c\\\\d");
  std::vector<TQZSQLFieldDefRec> fields{
      MakeFieldDefRec("s", dtString), MakeFieldDefRec("s40", dtString, 40),
      MakeFieldDefRec("f", dtFloat), MakeFieldDefRec("b", dtBoolean)};
  EXPECT_EQ(db.GetCreateTableSQLText("t", fields),
            "CREATE TABLE \"t\" (\r\n    \"s\" VARCHAR(?),\r\n    \"s40\" VARCHAR(40),\r\n"
            "    \"f\" DOUBLE PRECISION,\r\n    \"b\" NUMERIC(1)\r\n)");
  EXPECT_EQ(db.GetCreateIndexSQLText("i", "t", "a, b"), "CREATE INDEX i ON t (a, b)");
}

TEST(Database, ServerFormPaths) {
  TFakeDatabase db;
  struct Case {
    const char* path;
    const char* error;  // nullptr: accepted
  } cases[] = {{"host:", "Invalid format of connection string"},
               {"host:70000:db", "Invalid port"},
               {"host:db", nullptr},
               {"host:5433", nullptr},
               {"host:5433:db", nullptr},
               {"", "Empty connection string"}};
  for (const Case& c : cases) {
    try {
      db.ValidateDatabasePath(c.path);
      EXPECT_EQ(c.error, nullptr) << c.path;
    } catch (const EQZPropertyException& e) {
      ASSERT_NE(c.error, nullptr) << c.path;
      EXPECT_EQ(std::string(e.what()), c.error);
      EXPECT_EQ(e.PropertyName(), "DatabasePath");
    }
  }
  db.fPathType = dbpFilePath;
  EXPECT_THROW(db.ValidateDatabasePath("x.db"), EQZPropertyException);  // no storage
}

// A port is a whole number from 0 to 65535 whatever its count of leading zeros.
TEST(Database, PortsAreWholeNumbersUpTo65535) {
  TFakeDatabase db;
  struct Case {
    const char* port;
    bool valid;
  } cases[] = {{"80", true},
               {"000080", true},
               {"0", true},
               {"00000", true},
               {"65535", true},
               {"0065535", true},
               {"65536", false},
               {"000065536", false},
               {"99999", false},
               {"100000", false},
               {"123456789012345678901234", false},
               {"8a", false},
               {"-1", false},
               {"+80", false},
               {" 80", false},
               {"80 ", false},
               {"", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(db.IsValidPort(c.port), c.valid) << c.port;
    if (!*c.port) continue;
    const std::string path = std::string("host:") + c.port + ":db";
    std::string error;
    try {
      db.ValidateDatabasePath(path);
    } catch (const EQZPropertyException& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.valid ? "" : "Invalid port") << path;
  }
}

// Whatever stops the test's connect, a cancellation too, comes back as the test's error with
// the cause inside, and the session is left disconnected.
TEST(Database, TestConnectionWrapsEveryFailure) {
  struct Case {
    const char* cause;
    std::function<void()> raise;
  } cases[] = {
      {"Operation aborted", [] { throw EAbort("Operation aborted"); }},
      {"refused", [] { EQZDBException(std::string("refused")).Raise(); }},
      {"plain", [] { throw std::runtime_error("plain"); }},
  };
  for (const Case& c : cases) {
    TFakeDatabase db;
    db.SetDatabasePath("host:db");
    db.Session().OnConnect = c.raise;
    std::string message, inner;
    bool wrapped = false;
    try {
      db.TestConnection();
    } catch (const EQZException& e) {
      wrapped = true;
      message = e.what();
      if (e.InnerException()) inner = e.InnerException()->what();
    } catch (const std::exception& e) {
      message = e.what();
    }
    EXPECT_TRUE(wrapped) << c.cause;
    EXPECT_EQ(message, std::string("Connection test error:\r\n") + c.cause);
    EXPECT_EQ(inner, c.cause);
    EXPECT_FALSE(db.Session().Connected()) << c.cause;
  }
}

// Another database's settings arrive through the setters (one change each); the password with
// them, never shown.
TEST(Database, AssignCopiesTheSettingsThroughTheSetters) {
  TFakeDatabase from;
  from.SetDatabasePath("srv:5433:sales");
  from.SetSystemTables(true);
  from.SetQuotedObjectNames(false);
  from.SetLoginPrompt(false);
  from.SetUserName("alice");
  from.SetPassword("s3cret");
  from.SetSequence(40);
  TFakeDatabase to;
  to.SetPassword("other");
  int changes = 0;
  to.OnChange = [&] { ++changes; };
  to.Assign(from);
  EXPECT_EQ(to.DatabasePath(), "srv:5433:sales");
  EXPECT_TRUE(to.SystemTables());
  EXPECT_FALSE(to.QuotedObjectNames());
  EXPECT_FALSE(to.LoginPrompt());
  EXPECT_EQ(to.UserName(), "alice");
  EXPECT_EQ(to.Sequence(), -1);  // not a setting
  EXPECT_EQ(changes, 5);         // LoginPrompt was false already
  // The password: what the connection is given.
  to.Session().Connect();
  EXPECT_EQ(to.Session().User, "alice");
  EXPECT_EQ(to.Session().Password, "s3cret");
  EXPECT_EQ(to.PasswordMask(), "********");
  // Again: nothing changes, nothing is reported.
  to.Assign(from);
  to.Assign(to);
  EXPECT_EQ(changes, 5);
}

// The tag a login prompt shows: the node's caption, even an empty one, where the node has a
// caption; the DBMS caption where it has none.
TEST(Database, TheTagIsTheCaptionOrElseTheDBMSCaption) {
  struct Case {
    const char* name;
    std::function<std::optional<std::string>()> caption;
    const char* tag;
  } cases[] = {
      {"caption", [] { return std::optional<std::string>("Orders"); }, "Orders"},
      {"empty caption", [] { return std::optional<std::string>(""); }, ""},
      {"no caption service", [] { return std::optional<std::string>(); }, "Fake DB"},
      {"no handler", nullptr, "Fake DB"},
  };
  for (const Case& c : cases) {
    TFakeDatabase db;
    db.Context().Caption = c.caption;
    EXPECT_EQ(db.DatabaseTag(), c.tag) << c.name;
  }
}

// The layer's error texts, each provoked: the wrapping of a driver's failure by the step and
// the kind of statement (a driver's database error stays a database error; a cancellation
// passes as it is), and the refusals of the database and its sessions.
TEST(Database, ErrorTextsOfTheLayer) {
  const auto driverError = [] { EQZDBException(std::string("driver says no")).Raise(); };
  const auto plainError = [] { throw std::runtime_error("out of handles"); };
  struct Case {
    const char* name;
    std::function<void(TFakeDatabase&)> provoke;
    const char* message;
    const char* inner;   // "" for none
    bool databaseError;  // EQZDBException (else EQZException or the cause itself)
  };
  // A command of the type run on the text, its driver failing to prepare or to execute.
  const auto run = [driverError](TQZSQLCommandType type, std::string sql, bool atPrepare) {
    return [=](TFakeDatabase& db) {
      (atPrepare ? db.Session().Steps.Prepare : db.Session().Steps.Execute) = driverError;
      auto c = db.Session().CreateCommand(type);
      c->PrepareSQL(sql);
      c->Execute();
    };
  };
  const Case cases[] = {
      {"a select that fails", run(sctSelect, "SELECT a FROM t", false),
       "Error while SQL opening :\r\nSELECT a FROM t", "driver says no", true},
      {"a table that fails", run(sctTable, "t", false), "Error while SQL opening :\r\nt",
       "driver says no", true},
      {"a modify that fails", run(sctModify, "UPDATE t SET a = 1", false),
       "Error while SQL executing:\r\nUPDATE t SET a = 1", "driver says no", true},
      {"a procedure that fails", run(sctStoredProc, "refresh_all", false),
       "Error executing stored procedure \"refresh_all\"", "driver says no", true},
      {"a select that fails to prepare", run(sctSelect, "SELECT b FROM t", true),
       "SQL preparation error:\r\nSELECT b FROM t", "driver says no", true},
      {"a procedure that fails to prepare", run(sctStoredProc, "refresh_all", true),
       "Error preparing stored procedure \"refresh_all\"", "driver says no", true},
      {"a failed unprepare",
       [](TFakeDatabase& db) {
         auto c = db.Session().CreateCommand(sctSelect);
         c->PrepareSQL("SELECT 1");
         db.Session().Steps.Unprepare = [] { EQZDBException(std::string("gone")).Raise(); };
         c->Unprepare();
       },
       "Error clearing prepared query", "gone", true},
      {"a failed unprepare by a new text",
       [](TFakeDatabase& db) {
         auto c = db.Session().CreateCommand(sctModify);
         c->PrepareSQL("DELETE FROM t");
         db.Session().Steps.Unprepare = [] { throw std::runtime_error("gone"); };
         c->SetSQL("DELETE FROM u");
       },
       "Error clearing prepared query", "gone", false},
      {"a cancelled select",
       [](TFakeDatabase& db) {
         db.Session().Steps.Execute = [] { throw EAbort("Operation aborted"); };
         auto c = db.Session().CreateCommand(sctSelect);
         c->PrepareSQL("SELECT 1");
         c->Execute();
       },
       "Operation aborted", "", false},
      {"a NUL in a field name",
       [](TFakeDatabase& db) { db.PrepareFieldName(std::string("a\0b", 3)); },
       "Invalid object name", "", true},
      {"a NUL in a part of a dotted name",
       [](TFakeDatabase& db) {
         db.fSchemas = true;
         db.PrepareObjectName(std::string("s.a\0b", 5));
       },
       "Invalid object name", "", true},
      {"an index without a table",
       [](TFakeDatabase& db) {
         std::string index;
         db.Session().CreateIndex("", index, "a");
       },
       "No table name specified", "", true},
      {"an index without columns",
       [](TFakeDatabase& db) {
         std::string index;
         db.Session().CreateIndex("t", index, "");
       },
       "No columns to make an index are specified", "", true},
      {"a session of another database given back",
       [](TFakeDatabase& db) {
         TFakeDatabase other;
         TQZDatabaseSession* session = &other.MainSession();
         db.ReleaseSession(session);
       },
       "Session does not belong to the database", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeDatabase db;
    db.SetDatabasePath("host:db");  // a command connects its session
    std::string message, inner;
    bool databaseError = false, raised = false;
    try {
      c.provoke(db);
    } catch (const EQZDBException& e) {
      raised = databaseError = true;
      message = e.what();
      if (e.InnerException()) inner = e.InnerException()->what();
    } catch (const EQZException& e) {
      raised = true;
      message = e.what();
      if (e.InnerException()) inner = e.InnerException()->what();
    } catch (const std::exception& e) {
      raised = true;
      message = e.what();
    }
    EXPECT_TRUE(raised);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(inner, c.inner);
    EXPECT_EQ(databaseError, c.databaseError);
  }
  // A failure of the driver that is not a database error keeps its own class inside.
  TFakeDatabase db;
  db.SetDatabasePath("host:db");
  db.Session().Steps.Execute = plainError;
  auto command = db.Session().CreateCommand(sctModify);
  command->PrepareSQL("UPDATE t SET a = 2");
  try {
    command->Execute();
    ADD_FAILURE() << "no error";
  } catch (const EQZDBException&) {
    ADD_FAILURE() << "a database error";
  } catch (const EQZException& e) {
    EXPECT_EQ(std::string(e.what()), "Error while SQL executing:\r\nUPDATE t SET a = 2");
    ASSERT_TRUE(e.InnerException());
    EXPECT_EQ(std::string(e.InnerException()->what()), "out of handles");
  }
}

// The servers a settings editor offers: a failure to list them is a warning in the log, and
// none are offered.
TEST(Database, AFailedServerListIsAWarning) {
  struct TListingDatabase : TFakeDatabase {
    std::function<std::vector<std::string>()> List;
    std::vector<std::string> ServerNames() override { return List(); }
  };
  struct Case {
    const char* name;
    std::function<std::vector<std::string>()> list;
    std::vector<std::string> offered;
    const char* warning;  // "" for none
  } cases[] = {
      {"listed",
       [] {
         return std::vector<std::string>{"srv1", "srv2"};
       },
       {"srv1", "srv2"},
       ""},
      {"a database error",
       []() -> std::vector<std::string> { EQZDBException(std::string("no client")).Raise(); },
       {},
       "List of DBMS servers unavailable"},
      {"another error",
       []() -> std::vector<std::string> { throw std::runtime_error("no file"); },
       {},
       "List of DBMS servers unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TListingDatabase db;
    db.List = c.list;
    Ref<TQZMemoryLogger> log = Make<TQZMemoryLogger>();
    std::vector<std::string> offered;
    {
      ScopedLogger logScope(log);
      offered = db.GetServerNames();
    }
    EXPECT_EQ(offered, c.offered);
    std::vector<TQZLogRecord> records = log->Records();
    if (!*c.warning) {
      EXPECT_TRUE(records.empty());
      continue;
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Level, llWarn);
    EXPECT_EQ(records[0].Message, c.warning);
  }
}

TEST(Database, ChangesReportedOncePerBracket) {
  TFakeDatabase db;
  int changes = 0;
  db.OnChange = [&] { ++changes; };
  db.SetDatabasePath("a");
  db.SetDatabasePath("a");
  EXPECT_EQ(changes, 1);
  db.BeginUpdate();
  db.SetUserName("u");
  db.SetLoginPrompt(true);
  EXPECT_EQ(changes, 1);
  db.EndUpdate();
  EXPECT_EQ(changes, 2);
}

TEST(Database, ListingOneAtATime) {
  TFakeDatabase db;
  db.Session().WhileListing = [&] {
    try {
      db.Session().GetTableNames();
      ADD_FAILURE();
    } catch (const EQZDBException& e) {
      EXPECT_EQ(std::string(e.what()), "Query already executing");
    }
  };
  EXPECT_EQ(db.Session().GetTableNames(), (std::vector<std::string>{"T"}));
  db.Session().WhileListing = nullptr;
  EXPECT_EQ(db.Session().GetTableNames().size(), 1u);  // the flag was cleared
}

// A result of blocks in memory read through the command's cursor: each block's rows in two
// 64-bit integer columns, of which the cursor holds those a block marks plain; the plain road
// (DoEof, DoNext, DoGetValueAsInteger) reads every cell from the rows themselves.
class TBlocksCommand : public TFakeCommand {
 public:
  struct TBlock {
    std::vector<std::array<int64_t, 2>> Rows;
    std::array<bool, 2> Plain;
  };
  TBlocksCommand(TQZDatabaseSession& session, std::vector<TBlock> blocks)
      : TFakeCommand(session, sctSelect, fNoSteps), fBlocks(std::move(blocks)) {
    fCursor.End = &fRowCount;
    fCursor.Plain64 = fPlain;
    fCursor.PlainColumns = 2;
    MakeCurrent(0);
  }
  bool DoEof() override { return fCursor.Row >= fRowCount; }
  bool DoNext() override {
    if (DoEof()) return false;
    if (fCursor.Row + 1 < fRowCount) {
      ++fCursor.Row;
    } else {
      MakeCurrent(fBlock + 1);
    }
    return !DoEof();
  }
  bool DoGetValueAsInteger(int32_t c, int64_t& v) override {
    if (DoEof() || c < 0 || c > 1) return false;
    v = fBlocks[fBlock].Rows[fCursor.Row][static_cast<size_t>(c)];
    return true;
  }

 private:
  // The block at index i, or the first after it with rows (none: the end).
  void MakeCurrent(size_t i) {
    while (i < fBlocks.size() && fBlocks[i].Rows.empty()) ++i;
    fBlock = i;
    fCursor.Row = 0;
    fRowCount = i < fBlocks.size() ? fBlocks[i].Rows.size() : 0;
    // A plain column's values one after another, as the cursor reads them.
    for (size_t c = 0; c < 2; ++c) {
      fPlain[c] = nullptr;
      if (fRowCount == 0 || !fBlocks[i].Plain[c]) continue;
      fColumns[c].clear();
      for (const auto& row : fBlocks[i].Rows) fColumns[c].push_back(row[c]);
      fPlain[c] = reinterpret_cast<const uint8_t*>(fColumns[c].data());
    }
  }
  TFakeSteps fNoSteps;
  std::vector<TBlock> fBlocks;
  size_t fBlock = 0;
  uint64_t fRowCount = 0;
  const uint8_t* fPlain[2] = {};
  std::vector<int64_t> fColumns[2];
};

// The cursor's inline Eof, Next and integer getter answer as the connector's own calls do, for
// every column index, across blocks with and without plain columns and empty blocks.
TEST(SqlCommand, TheCursorReadsAsTheConnectorsCalls) {
  using TBlock = TBlocksCommand::TBlock;
  const std::vector<std::vector<TBlock>> cases = {
      {},
      {{{}, {true, true}}},
      {{{{1, -1}}, {true, true}}},
      {{{{1, 2}, {3, 4}, {5, 6}}, {true, false}}, {{{7, 8}}, {false, true}}},
      {{{}, {true, true}},
       {{{9, -9}, {10, -10}}, {false, false}},
       {{}, {true, false}},
       {{{INT64_MIN, INT64_MAX}, {0, 1}, {2, 3}}, {true, true}}},
  };
  TFakeDatabase db;
  db.SetDatabasePath("host:db");
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(k);
    // What the plain road reads: each row's answers for the column indexes -1 to 2 and 4.
    std::vector<std::string> expected, read;
    const auto rowText = [](TQZCustomSqlCommand& command, bool plainRoad) {
      std::string text;
      for (const int32_t c : {-1, 0, 1, 2, 4}) {
        int64_t v = 12345;
        const bool ok = plainRoad ? static_cast<TBlocksCommand&>(command).DoGetValueAsInteger(c, v)
                                  : command.GetValueAsInteger(c, v);
        text += (ok ? "" : "!") + std::to_string(v) + " ";
      }
      return text;
    };
    TBlocksCommand plain(db.Session(), cases[k]);
    for (bool more = !plain.DoEof(); more; more = plain.DoNext())
      expected.push_back(rowText(plain, true));
    EXPECT_TRUE(plain.DoEof());
    EXPECT_FALSE(plain.DoNext());
    TBlocksCommand cursor(db.Session(), cases[k]);
    while (!cursor.Eof()) {
      read.push_back(rowText(cursor, false));
      cursor.Next();
    }
    EXPECT_FALSE(cursor.Next());
    EXPECT_EQ(rowText(cursor, false), rowText(plain, true)) << "past the end";
    EXPECT_EQ(read, expected);
  }
}

// The listing steps the caller's process once per table and ends at the step that finds the
// process cancelled; without a process every table is listed.
TEST(Database, ListingStepsTheProcessAndEndsWhenItIsCancelled) {
  struct Case {
    const char* name;
    bool cancelled;
    std::vector<std::string> listed;
    int32_t percent;  // of eight steps
  };
  const std::vector<std::string> all{"A", "B", "C", "D"};
  for (const Case& c : {Case{"running", false, all, 50}, Case{"cancelled", true, {"A"}, 12}}) {
    SCOPED_TRACE(c.name);
    TFakeDatabase db;
    db.Session().Tables = all;
    Owned<TQZProgressTracker> tracker = NewOwned<TQZProgressTracker>();
    Ref<IQZProgressTrackerProcess> process;
    tracker->CreateProcess(process, "Tables", nullptr);
    process->StartProcess(8);
    if (c.cancelled) process.As<IQZProgressTrackerProcessControl>()->Cancel();
    EXPECT_EQ(db.Session().GetTableNames(process.get()), c.listed);
    int32_t percent = -1;
    std::string text;
    process->GetStatusEx(percent, text);
    EXPECT_EQ(percent, c.percent);
    EXPECT_EQ(db.Session().GetTableNames(), all);
  }
}

class LoginTest : public ::testing::Test {
 protected:
  void TearDown() override { SetDatabaseLoginHandler({}); }
};

TEST_F(LoginTest, LoginAnsweredFromAnotherThread) {
  TFakeDatabase db;
  db.SetDatabasePath("host:db");
  db.SetLoginPrompt(true);
  db.Context().Caption = [] { return "My node"; };
  std::thread answer;
  std::string shownTag;
  SetDatabaseLoginHandler({nullptr, [&](std::shared_ptr<IQZDatabaseLoginRequest> request) {
                             shownTag = request->DatabaseTag();
                             answer = std::thread([request] { request->Login("bob", "secret"); });
                           }});
  db.TestConnection();
  answer.join();
  EXPECT_EQ(shownTag, "My node");
  EXPECT_EQ(db.Session().User, "bob");
  EXPECT_EQ(db.Session().Password, "secret");
  EXPECT_FALSE(db.LoggedIn());  // cleared after the test
}

TEST_F(LoginTest, IgnoredInDesignAbortsInRunModeWarns) {
  TFakeDatabase db;
  db.SetDatabasePath("host:db");
  db.SetLoginPrompt(true);
  SetDatabaseLoginHandler(
      {nullptr, [](std::shared_ptr<IQZDatabaseLoginRequest> request) { request->LoginIgnore(); }});
  db.Context().AppMode = [] { return lamDesign; };
  try {
    db.RunLoginPrompt();
    FAIL();
  } catch (const EQZDBException& e) {
    EXPECT_EQ(std::string(e.what()), "Connection aborted");
  }
  db.Context().AppMode = [] { return lamRun; };
  Ref<TQZMemoryLogger> log = Make<TQZMemoryLogger>();
  {
    ScopedLogger logScope(log);
    EXPECT_NO_THROW(db.RunLoginPrompt());
  }
  // The run goes on without credentials, with the warning naming the database.
  std::vector<TQZLogRecord> records = log->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Level, llWarn);
  EXPECT_EQ(records[0].Message, "Password for connection to \"host:db\" not provided");
}

TEST_F(LoginTest, UnansweredPromptTimesOut) {
  TFakeDatabase db;
  db.SetLoginPrompt(true);
  db.SetLoginWaitForTesting(std::chrono::milliseconds(50));
  std::shared_ptr<IQZDatabaseLoginRequest> late;
  SetDatabaseLoginHandler({nullptr, [&](std::shared_ptr<IQZDatabaseLoginRequest> r) { late = r; }});
  try {
    db.RunLoginPrompt();
    FAIL();
  } catch (const EQZDBException& e) {
    EXPECT_EQ(std::string(e.what()),
              "The time for entering the username and password for connection has expired");
  }
  // A late answer changes nothing.
  late->Login("late", "answer");
  EXPECT_FALSE(db.LoggedIn());
  EXPECT_EQ(late->DatabaseTag(), "");
}

TEST_F(LoginTest, NoHandlerOrNoPromptNeverWaits) {
  TFakeDatabase db;
  db.SetLoginPrompt(true);
  db.SetLoginWaitForTesting(std::chrono::hours(1));
  EXPECT_NO_THROW(db.RunLoginPrompt());
  SetDatabaseLoginHandler({nullptr, [](std::shared_ptr<IQZDatabaseLoginRequest>) {}});
  db.SetLoginPrompt(false);
  EXPECT_NO_THROW(db.RunLoginPrompt());
  // A server without its handler installed: no prompt either.
  SetDatabaseLoginHandler({[] { return false; }, [](std::shared_ptr<IQZDatabaseLoginRequest>) {}});
  db.SetLoginPrompt(true);
  EXPECT_NO_THROW(db.RunLoginPrompt());
}

TEST(SQLParams, AssignKeepsEqualListsItems) {
  TQZSQLParams target, same, other;
  target.Add("a", dtInteger);
  target.Add("b", dtString);
  same.Add("a", dtInteger).Value = Variant(int64_t{1});
  same.Add("b", dtString).Value = Variant("x");
  TQZSQLParam* first = &target[0];
  target.Assign(same);
  EXPECT_EQ(&target[0], first);
  int64_t v;
  EXPECT_TRUE(target[0].GetAsInteger(v));
  EXPECT_EQ(v, 1);
  other.Add("a", dtInteger);
  other.Add("c", dtString);
  target.Assign(other);
  EXPECT_EQ(target[1].Name, "c");
  EXPECT_TRUE(target[1].IsNull());
}

TEST(SQLParams, DerivedFromMarksInOrder) {
  TQZSQLParams params;
  params.DeriveFrom("SELECT :b, :a, :b, '::x' FROM t WHERE c::int = :\"c\"");
  ASSERT_EQ(params.Count(), 3);
  EXPECT_EQ(params[0].Name, "b");
  EXPECT_EQ(params[1].Name, "a");
  EXPECT_EQ(params[2].Name, "c");
  EXPECT_THROW(params.ItemByName("zz"), Exception);
  EXPECT_EQ(params.FindItemByName("zz"), nullptr);
}

// The items of a list convert with the list's conversion context: every item has it once set,
// each item added later (by Add, by a text's marks, by a rebuilding Assign) takes it, and an
// assignment between lists or items leaves it the target's. A modify helper's field parameters,
// and the remote faces of a list and of a helper (IQZConversionSettingsHolder), set it alike.
TEST(SQLParams, ItemsConvertWithTheirListsContext) {
  TQZLocaleSettings comma;
  comma.FormatSettings.DecimalSeparator = ',';
  comma.FormatSettings.ThousandSeparator = '.';
  auto reads = [](const TQZSQLParam& p) {
    double v = 0;
    return p.GetAsFloat(v) ? v : -1.0;
  };
  TQZSQLParams params;
  params.Add("a", dtString).Value = Variant("1,5");
  EXPECT_NE(reads(params[0]), 1.5);  // the process's own formats
  params.SetConversionSettings(&comma);
  EXPECT_EQ(params.ConversionSettings(), &comma);
  EXPECT_EQ(reads(params[0]), 1.5);
  params.Add("b", dtString).Value = Variant("2,25");
  EXPECT_EQ(reads(params[1]), 2.25);
  params.DeriveFrom("SELECT :a, :c");
  ASSERT_EQ(params.Count(), 2);
  EXPECT_EQ(params[1].Name, "c");
  EXPECT_EQ(params[1].Conversion, &comma);
  TQZSQLParams other;  // the process's formats
  other.Add("a", dtString).Value = Variant("3,5");
  other.Add("c", dtString);
  params.Assign(other);  // in place
  EXPECT_EQ(reads(params[0]), 3.5);
  other.Add("d", dtString).Value = Variant("4,5");
  params.Assign(other);  // rebuilt
  ASSERT_EQ(params.Count(), 3);
  EXPECT_EQ(reads(params[2]), 4.5);
  params[0].Assign(other[2]);
  EXPECT_EQ(params[0].Conversion, &comma);
  EXPECT_EQ(other[2].Conversion, nullptr);
  params.SetConversionSettings(nullptr);
  EXPECT_NE(reads(params[2]), 4.5);

  // A helper's fields.
  struct THelper : TQZDBModifyHelper {
    THelper() : TQZDBModifyHelper(mhDelete) {}
    void BeginModify() override {}
    void ApplyRow() override {}
    void EndModify() override {}
  } helper;
  helper.AddField("k").DataType = dtString;
  helper.SetConversionSettings(&comma);
  helper.AddField("l");
  EXPECT_EQ(helper.ConversionSettings(), &comma);
  EXPECT_EQ(helper.GetParam(0).Conversion, &comma);
  EXPECT_EQ(helper.GetParam(1).Conversion, &comma);

  // The list's face: the holder, and a text written into a Float parameter by the context.
  TQZSQLParams faced;
  faced.Add("f", dtFloat);
  Ref<TQZSQLParamsFace> face = Make<TQZSQLParamsFace>(nullptr, faced);
  Ref<IQZConversionSettingsHolder> holder =
      Ref<IUnknown>(static_cast<IQZSQLParams*>(face.get())).As<IQZConversionSettingsHolder>();
  ASSERT_TRUE(holder);
  holder->SetConversionSettings(&comma);
  EXPECT_EQ(faced.ConversionSettings(), &comma);
  EXPECT_EQ(holder->GetConversionSettings(), &comma);
  face->ParamAt(0)->set_AsString("6,75");
  EXPECT_EQ(face->ParamAt(0)->get_AsFloat(), 6.75);
}

}  // namespace
}  // namespace qz
