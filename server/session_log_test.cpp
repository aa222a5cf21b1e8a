// The session's log: what the session's work logs (a node's run on the session's threads)
// with its node, level and time, for the session's client alone; the latest records only.
#include "server/session_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/log/log.h"
#include "core/testing/scoped_env.h"
#include "core/testing/scoped_logger.h"
#include "core/text/date_periods.h"
#include "core/threads/thread_context.h"
#include "core/threads/thread_pool.h"
#include "core/threads/work_item.h"
#include "server/package.h"
#include "server/package_units.h"
#include "server/password_hash.h"
#include "server/server.h"
#include "server/server_session.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

struct TSeen {
  int64_t Id;
  TQZLogLevel Level;
  std::string Node;
  std::string Text;
  bool operator==(const TSeen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TSeen& s) {
  return out << s.Id << " " << int(s.Level) << " [" << s.Node << "] " << s.Text;
}

std::vector<TSeen> Seen(IQZSessionLog* log, int64_t fromId, int64_t* lastId = nullptr) {
  int64_t last = -1;
  std::vector<TSeen> seen;
  for (const TQZSessionLogRecord& r : log->GetRecords(fromId, last))
    seen.push_back({r.Id, r.Level, r.Node, r.Text});
  if (lastId) *lastId = last;
  return seen;
}

// The log of a session as its client finds it: in the session's interface scope.
Ref<IQZSessionLog> LogOf(TQZOrmelinServerSession& session) {
  Ref<IQZSessionLog> log;
  ScopeFindObject(session.Scope(), log);
  return log;
}

class SessionLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fSavedIterations = TQZPasswordHash::Iterations();
    TQZPasswordHash::SetIterations(1000);
    fDir = fs::temp_directory_path() /
           ("tavrelo_session_log_" + std::to_string(std::random_device{}()));
    fs::create_directories(fDir / "home");
    fHome = std::make_unique<ScopedEnv>("HOME", (fDir / "home").c_str());
    TQZOrmelinServerOptions options;
    options.WorkFolder = (fDir / "work").string();
    fs::create_directories(options.WorkFolder);
    options.LocalUserName = "tester";
    options.SaveDelayMs = 60000;
    options.StartMemoryLog = false;
    options.ConfigurableComponents = [] { return std::vector<TGUID>{}; };
    fServer = TQZOrmelinServer::Create(std::move(options));
    fPrevious = GetCurrentContext();
  }
  void TearDown() override {
    SetCurrentContext(fPrevious);
    fServer.reset();
    fHome.reset();
    std::error_code ec;
    fs::remove_all(fDir, ec);
    TQZPasswordHash::SetIterations(fSavedIterations);
  }

  fs::path fDir;
  uint32_t fSavedIterations = 0;
  std::unique_ptr<ScopedEnv> fHome;
  std::unique_ptr<TQZOrmelinServer> fServer;
  TQZThreadContextRef fPrevious;
  // The records reach the session's log whatever logger is installed, none included.
  ScopedLogger fNoLogger{Ref<IQZLogger>(), llRelease};
};

// Each session's log holds what its own threads logged, from events up, and the node a
// record is about; another session's work is not in it.
TEST_F(SessionLogTest, ASessionKeepsWhatItsWorkLoggedWithTheNode) {
  Ref<TQZOrmelinServerSession> mine = fServer->Sessions().CreateSession();
  Ref<IQZSessionLog> log = LogOf(*mine);
  ASSERT_TRUE(log);
  int64_t last = -1;
  EXPECT_TRUE(Seen(log.get(), 0, &last).empty());
  EXPECT_EQ(last, 0);

  const TDateTime before = Now();
  LogInfo("an info line stays in the files");
  {
    TQZLogSubjectScope node("Import");
    LogWarningFmt("%d values of \"%s\" column could not be converted", 2, "N");
    Ref<IQZWorkItem> item = TQZThreadPool::GetGlobal()->QueueExecutable(
        [] { LogError("the node's queued work failed"); });
    item->WaitForAndRaise(kWaitInfinite);
  }
  LogHint("Package saved");

  Ref<TQZOrmelinServerSession> other;
  std::thread elsewhere([&] {
    other = fServer->Sessions().CreateSession();
    LogWarn("the other session's warning");
    ClearCurrentContext();
  });
  elsewhere.join();

  std::vector<TSeen> seen = Seen(log.get(), 0, &last);
  ASSERT_EQ(seen.size(), 3u);
  const int64_t first = seen[0].Id;
  const std::vector<TSeen> expected = {
      {first, llWarn, "Import", "2 values of \"N\" column could not be converted"},
      {first + 1, llError, "Import", "the node's queued work failed"},
      {first + 2, llHint, "", "Package saved"}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(last, first + 2);
  EXPECT_EQ(Seen(log.get(), first + 1), std::vector<TSeen>(expected.begin() + 2, expected.end()));
  int64_t dummy = 0;
  const std::vector<TQZSessionLogRecord> records = log->GetRecords(0, dummy);
  ASSERT_FALSE(records.empty());
  EXPECT_GE(records.front().Time, before);
  EXPECT_LE(records.back().Time, Now());
  // The other session's record, with an Id of its own.
  const std::vector<TSeen> others = Seen(LogOf(*other).get(), 0);
  ASSERT_EQ(others.size(), 1u);
  EXPECT_EQ(others[0], (TSeen{others[0].Id, llWarn, "", "the other session's warning"}));
  EXPECT_GT(others[0].Id, last);
  other = nullptr;
}

// The client finds the log from a workflow of the session's packages, as it finds the
// session's tracker.
TEST_F(SessionLogTest, TheSessionsPackagesFindItsLog) {
  Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
  Ref<IQZModelPackage> draft = session->CreatePackage();
  TQZModelPackage* package = PackageOfInterface(draft.get());
  package->ModelUnits()->AddDefaultUnitItem();
  TQZInterfacesScope* scope = package->ModelUnits()->UnitItem(0)->Unit()->WorkFlow()->GetScope();
  Ref<IQZSessionLog> found;
  ASSERT_TRUE(scope && ScopeFindObject(scope, found));
  EXPECT_EQ(found.get(), LogOf(*session).get());
}

// The latest records only, and a bounded text; a reader that lost some sees the ids jump.
TEST(SessionLog, KeepsTheLatestRecordsAndABoundedText) {
  Ref<TQZSessionLog> log = Make<TQZSessionLog>(3);
  log->Add(llDebug, "not kept", "");
  log->Add(llInfo, "not kept", "");
  for (int i = 1; i <= 5; ++i) log->Add(llWarn, "w" + std::to_string(i), "Node");
  int64_t last = 0;
  const std::vector<TSeen> kept = Seen(log.get(), 0, &last);
  ASSERT_EQ(kept.size(), 3u);
  const int64_t w3 = kept[0].Id;
  EXPECT_EQ(kept, (std::vector<TSeen>{{w3, llWarn, "Node", "w3"},
                                      {w3 + 1, llWarn, "Node", "w4"},
                                      {w3 + 2, llWarn, "Node", "w5"}}));
  EXPECT_EQ(last, w3 + 2);
  EXPECT_EQ(Seen(log.get(), w3 + 1), (std::vector<TSeen>{{w3 + 2, llWarn, "Node", "w5"}}));
  EXPECT_TRUE(Seen(log.get(), last, &last).empty());
  EXPECT_EQ(last, w3 + 2);

  // Cut at the limit, never inside a character: "ж" takes two bytes.
  std::string text(TQZSessionLog::kMaxTextBytes - 1, 'a');
  text += "жжж";
  log->Add(llError, text, "");
  const std::vector<TSeen> cut = Seen(log.get(), w3 + 2);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].Text, std::string(TQZSessionLog::kMaxTextBytes - 1, 'a'));
}

}  // namespace
}  // namespace qz
