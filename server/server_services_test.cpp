/*
 * Checks the server's small services through their public functions, with recording sinks, logins
 * and loggers in place of real clients. The login slot and the statistics log belong to the whole
 * process, so each test that installs a handler or starts the log also removes or stops it before
 * it ends. The log tests replace the command-line switch, and one of them the wait too, so that no
 * real period has to pass.
 */
#include "server/server_services.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/errors/exceptions.h"
#include "core/errors/standard_exceptions.h"
#include "core/log/log.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_logger.h"
#include "core/values/variant.h"
#include "nodes/io/db/sqlite/sqlite_database.h"

namespace qz {
namespace {

using qz::testing::ErrorOf;
using qz::testing::kNoError;

// Writes one "name:file" entry per file to a log shared by several sinks, which makes the order
// between subscribers visible. The log is not owned and must outlive the sink.
class TAutoSaveSink : public TQZImplements<TQZInterfacedObject, IQZAutoSavePackagesNotifyDelegate> {
  QZ_CLASS(TAutoSaveSink, TQZInterfacedObject)

 public:
  TAutoSaveSink(std::string name, std::vector<std::string>* log)
      : fName(std::move(name)), fLog(log) {}
  void Invoke(const std::vector<std::string>& fileNames) override {
    for (const std::string& f : fileNames) fLog->push_back(fName + ":" + f);
    // Runs after the entries are written, so a sink that unsubscribes here has still recorded the
    // current call.
    if (fAction) fAction();
  }
  std::function<void()> fAction;

 private:
  std::string fName;
  std::vector<std::string>* fLog;
};

// A valid connection sink, but of a different delegate interface, for the refusal check.
class TOtherSink : public TQZImplements<TQZInterfacedObject, IQZBooleanDelegate> {
  QZ_CLASS(TOtherSink, TQZInterfacedObject)

 public:
  void Invoke(bool) override {}
};

// The failed auto-saves reach every subscriber in order; one may leave during its own call; a
// sink of another delegate interface is refused; with no subscriber nothing happens.
TEST(ServerServices, AutoSaveNotificationPoint) {
  auto point = NewOwned<TQZAutoSavePackagesNotifyDelegateConnectionPoint>();
  std::vector<std::string> log;
  point->Notify({"lost.ppkg"});  // nobody listens
  auto a = Make<TAutoSaveSink>("A", &log), b = Make<TAutoSaveSink>("B", &log);
  Ref<IQZDelegateConnectionCookie> ca =
      point->Advise(static_cast<IQZAutoSavePackagesNotifyDelegate*>(a.get()));
  Ref<IQZDelegateConnectionCookie> cb =
      point->Advise(static_cast<IQZAutoSavePackagesNotifyDelegate*>(b.get()));
  // The cookie is captured by reference, so A leaves in the middle of the first notification it
  // receives.
  a->fAction = [&] { ca->Unadvise(); };
  point->Notify({"one.ppkg", "two.ppkg"});
  point->Notify({"three.ppkg"});
  // The entries are grouped by subscriber, not by file: A takes both names before B is called. A's
  // departure does not make the loop skip B, and only B hears of the third file.
  EXPECT_EQ(log, (std::vector<std::string>{"A:one.ppkg", "A:two.ppkg", "B:one.ppkg", "B:two.ppkg",
                                           "B:three.ppkg"}));
  EXPECT_EQ(point->get_ConnectionInterfaceGuid(), IQZAutoSavePackagesNotifyDelegate::IID);
  auto other = Make<TOtherSink>();
  // The typed Advise would not compile with this sink; the untyped base interface lets the
  // run-time check be reached.
  IQZConnectionPoint* untyped = point.get();
  EXPECT_NE(ErrorOf([&] { untyped->Advise(static_cast<IQZConnectionSink*>(other.get())); }),
            kNoError);
  // Only B is left: A has unsubscribed and the refused sink was not added.
  EXPECT_EQ(point->SubscriptionCount(), 1);
  cb->Unadvise();
}

// A login request that records how it was answered.
class TRecordedLogin : public TQZImplements<TQZInterfacedObject, IQZDatabaseLogin> {
  QZ_CLASS(TRecordedLogin, TQZInterfacedObject)

 public:
  Ref<IQZConnectionVendor> get_Vendor() override { return nullptr; }
  std::string get_DatabaseTag() override { return "db"; }
  std::string get_DatabasePath() override { return ""; }
  std::string get_UserName() override { return ""; }
  bool HasUserName() override { return false; }
  void Login(std::string_view, std::string_view) override { Answers.push_back("Login"); }
  void LoginIgnore() override { Answers.push_back("Ignore"); }
  // A list rather than a flag, so that a second answer to the same request would also show.
  std::vector<std::string> Answers;
};

// The process's login handler: the latest installed one answers; removing an older one's token
// leaves it; without a handler the request is ignored at once.
TEST(ServerServices, DatabaseLoginHandlerSlot) {
  std::vector<std::string> calls;
  // Each prompt uses a fresh login, so the returned list holds the answers to that prompt alone.
  const auto prompt = [] {
    auto login = Make<TRecordedLogin>();
    PromptDatabaseLogin(static_cast<IQZDatabaseLogin*>(login.get()));
    return login->Answers;
  };
  // This handler answers nothing; had it been called, the list of answers would be empty.
  const uint64_t a = InstallDatabaseLoginHandler([&](IQZDatabaseLogin*) { calls.push_back("A"); });
  const uint64_t b = InstallDatabaseLoginHandler([&](IQZDatabaseLogin* login) {
    calls.push_back("B");
    login->Login("u", "p");
  });
  EXPECT_EQ(prompt(), std::vector<std::string>{"Login"});
  RemoveDatabaseLoginHandler(a);  // replaced already: B stays
  EXPECT_EQ(prompt(), std::vector<std::string>{"Login"});
  // A was replaced before the first prompt, so both calls went to B.
  EXPECT_EQ(calls, (std::vector<std::string>{"B", "B"}));
  RemoveDatabaseLoginHandler(b);
  EXPECT_EQ(prompt(), std::vector<std::string>{"Ignore"});
  // Still two calls: the ignored prompt did not reach B's handler, and LoginIgnore came from
  // PromptDatabaseLogin itself.
  EXPECT_EQ(calls.size(), 2u);
  PromptDatabaseLogin(nullptr);  // nothing to answer
}

// Follows one request the whole way, from the database through the wrapper to the handler, and the
// credentials back again.
TEST(ServerServices, DatabaseLayerLoginsReachTheHandler) {
  // Without this connection the database layer would have no route to the handler slot.
  ConnectDatabaseLayerLogins();
  TQZSQLiteDatabase db;
  db.SetEncrypted(true);
  db.SetLoginPrompt(true);
  db.SetDatabasePath("orders.db");
  // The caption supplied here is what the handler later reads as the database tag.
  db.Context().Caption = [] { return "Orders node"; };
  db.RunLoginPrompt();  // no handler installed: no prompt
  EXPECT_FALSE(db.LoggedIn());
  std::string tag, path;
  // Starts as true so that the false expected below can only come from the handler having run.
  bool asksUser = true;
  const uint64_t token = InstallDatabaseLoginHandler([&](IQZDatabaseLogin* login) {
    tag = login->get_DatabaseTag();
    path = login->get_DatabasePath();
    asksUser = login->HasUserName();
    login->Login("", "secret");
  });
  db.RunLoginPrompt();
  // The handler holds references to locals of this test, so it must leave the process-wide slot
  // before they go.
  RemoveDatabaseLoginHandler(token);
  EXPECT_EQ(tag, "Orders node");
  EXPECT_EQ(path, "orders.db");
  // The SQLite database asks for a password only, which is why the handler passes an empty user
  // name.
  EXPECT_FALSE(asksUser);
  EXPECT_TRUE(db.LoggedIn());
  EXPECT_EQ(db.LoginCredentials().second, "secret");
}

// Covers the three ways to a critical class: the exception itself, its inner chain and the items
// of an aggregate.
TEST(ServerServices, CriticalExceptions) {
  auto violation = std::make_shared<EAccessViolation>("av");
  auto oom = std::make_shared<EOutOfMemory>("oom");
  auto plain = std::make_shared<EQZException>("plain");
  struct TCase {
    const char* Name;
    std::shared_ptr<const Exception> Error;
    bool Critical;
  };
  // In the "two levels down" case the loop passes outer and mid and finds the match at the third
  // step. The aggregate with one critical item has it in the middle, so the search must go past
  // the first plain item.
  const TCase cases[] = {
      {"access violation", violation, true},
      {"out of memory", oom, true},
      {"privilege", std::make_shared<EPrivilege>("p"), true},
      {"abstract error", std::make_shared<EAbstractError>("a"), true},
      {"invalid pointer", std::make_shared<EInvalidPointer>("i"), true},
      {"inside another exception", std::make_shared<EQZException>("outer", violation), true},
      {"two levels down",
       std::make_shared<EQZException>("outer", std::make_shared<EQZException>("mid", oom)), true},
      {"aggregate with one critical item",
       std::make_shared<EQZAggregateException>("agg", std::vector<ExceptionPtr>{plain, oom, plain}),
       true},
      {"aggregate without",
       std::make_shared<EQZAggregateException>("agg", std::vector<ExceptionPtr>{plain, plain}),
       false},
      {"a descendant is not the class", std::make_shared<EAccessViolationRpc>("rpc"), false},
      {"conversion error", std::make_shared<EConvertError>("c"), false},
      {"plain", plain, false},
  };
  for (const TCase& c : cases) EXPECT_EQ(IsCriticalException(*c.Error), c.Critical) << c.Name;
  // A standard exception has no inner chain to follow, and its class is not a listed one.
  EXPECT_FALSE(IsCriticalException(std::runtime_error("std")));
}

TEST(ServerServices, RemoteExceptionsAreLoggedByTheirWeight) {
  // The trace threshold lets debug records through; with a higher one the second record would be
  // missing.
  auto logger = Make<TQZMemoryLogger>(llTrace);
  ScopedLogger scoped(logger.get());
  // The outer class is harmless; the inner access violation alone raises the record to error
  // level.
  LogRpcException(EQZException("outer", std::make_shared<EAccessViolation>("av")));
  LogRpcException(EConvertError("not a number"));
  const auto records = logger->Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Level, llError);
  EXPECT_EQ(records[1].Level, llDebug);
}

TEST(ServerServices, CriticalSectionTellsItsHolder) {
  Ref<IQZCriticalSection> section(Make<TQZCriticalSectionObj>().get());
  EXPECT_EQ(section->GetOwningThreadId(), 0u);
  section->Enter();
  section->Enter();  // re-entrant: the same thread finds itself the holder
  EXPECT_EQ(section->GetOwningThreadId(), TQZCriticalSectionObj::CurrentThreadId());
  // Starts at 1, so a thread that failed to write its result would not pass for one that saw no
  // holder.
  uint32_t seenByOther = 1;
  // The other thread asks without entering, so the question does not block while the section is
  // held. The join makes the result ready to read.
  std::thread([&] { seenByOther = section->GetOwningThreadId(); }).join();
  EXPECT_EQ(seenByOther, TQZCriticalSectionObj::CurrentThreadId());
  section->Leave();
  // Two entries need two leaves: the first brings the depth from 2 to 1 and the owner stays.
  EXPECT_NE(section->GetOwningThreadId(), 0u);
  section->Leave();
  EXPECT_EQ(section->GetOwningThreadId(), 0u);
}

TEST(ServerServices, LocalUserNameIsKnown) { EXPECT_FALSE(GetLocalUserName().empty()); }

TEST(MemoryStatsLog, PeriodMustBeAPositiveNumberOfSeconds) {
  struct TCase {
    const char* Value;
    uint32_t Seconds;
  };
  // Holds both edges of the range, 1 and 2147483, with the values just outside them, and text that
  // is only partly a number, such as "10s" and " 10".
  const TCase cases[] = {{"60", 60}, {"1", 1},  {"2147483", 2147483}, {"2147484", 0},
                         {"0", 0},   {"-5", 0}, {"abc", 0},           {"", 0},
                         {"10s", 0}, {" 10", 0}};
  for (const TCase& c : cases) EXPECT_EQ(MemoryStatsPeriodSeconds(c.Value), c.Seconds) << c.Value;
}

TEST(MemoryStatsLog, StartsOnlyWhenAskedAndStopsAtOnce) {
  auto logger = Make<TQZMemoryLogger>(llTrace);
  ScopedLogger scoped(logger.get());
  TQZMemoryStatsLogOptions none;
  none.PeriodSwitch = [](std::string&) { return false; };
  EXPECT_FALSE(StartMemoryStatsLog(none));
  EXPECT_FALSE(MemoryStatsLogRunning());
  TQZMemoryStatsLogOptions zero;
  zero.PeriodSwitch = [](std::string& v) {
    v = "0";
    return true;
  };
  EXPECT_FALSE(StartMemoryStatsLog(zero));
  // Both refusals return before the allocator function is looked up, so not even the error about
  // it is logged.
  EXPECT_EQ(logger->RecordCount(), 0u);

  TQZMemoryStatsLogOptions minute;
  minute.PeriodSwitch = [](std::string& v) {
    v = "60";
    return true;
  };
  EXPECT_TRUE(StartMemoryStatsLog(minute));
  // Answers true because a log is running. The single error record checked below shows that no
  // second start took place.
  EXPECT_TRUE(StartMemoryStatsLog(minute));  // never twice
  EXPECT_TRUE(MemoryStatsLogRunning());
  // The task is inside a wait of 60000 ms; the stop event ends it, so this call does not last a
  // minute.
  StopMemoryStatsLog();  // the waiting task ends at once
  EXPECT_FALSE(MemoryStatsLogRunning());
  const auto records = logger->Records();
  // The log was stopped before its first period passed, so there is no line of figures, only the
  // report of the missing function.
  ASSERT_EQ(records.size(), 1u);  // this build has no tcmalloc
  EXPECT_EQ(records[0].Level, llError);
  EXPECT_EQ(records[0].Message,
            "Reference to MallocExtension_GetStats function must be initialized");
}

// Every period gives one line of the process's figures; the log ends at the first wait that
// answers a stop.
TEST(MemoryStatsLog, EveryPeriodLogsTheProcessFigures) {
  auto logger = Make<TQZMemoryLogger>(llTrace);
  ScopedLogger scoped(logger.get());
  std::vector<uint32_t> periods;
  TQZMemoryStatsLogOptions options;
  options.PeriodSwitch = [](std::string& v) {
    v = "60";
    return true;
  };
  // Stands in for the clock. The first two calls report a passed period at once and give two
  // lines; the third blocks until the stop event is set and then answers false, which ends the
  // loop.
  options.Wait = [&periods](TQZHandle stop, uint32_t periodMs) {
    periods.push_back(periodMs);
    if (periods.size() <= 2) return true;  // two periods have passed
    return WaitForHandle(stop, kWaitInfinite) == wrTimeout;
  };
  ASSERT_TRUE(StartMemoryStatsLog(options));
  // Safe to call right after the start: the first two waits do not look at the event, so both
  // lines are written first. When it returns the task has ended, and periods can be read without a
  // lock.
  StopMemoryStatsLog();
  // Three waits for two lines, each of 60 seconds times 1000.
  EXPECT_EQ(periods, (std::vector<uint32_t>{60000, 60000, 60000}));
  std::vector<TQZLogRecord> lines;
  // Keeps the lines of figures and drops the error record about the allocator function.
  for (const TQZLogRecord& r : logger->Records())
    if (r.Level == llInfo) lines.push_back(r);
  ASSERT_EQ(lines.size(), 2u);
  for (const TQZLogRecord& line : lines) {
    EXPECT_NE(line.Extra.find("\"PRIVATE_BYTES\":"), std::string::npos) << line.Extra;
    EXPECT_NE(line.Extra.find("\"WORKING_SET\":"), std::string::npos) << line.Extra;
    // A number above zero is not written with a leading 0, so this match would mean a working set
    // of zero.
    EXPECT_EQ(line.Extra.find("\"WORKING_SET\":0"), std::string::npos) << line.Extra;
  }
}

}  // namespace
}  // namespace qz
