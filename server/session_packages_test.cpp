// The session package registry over real package files: reuse in a session, sharing of
// referenced packages between sessions, the take-over of a shared instance, the close cascade,
// packages that reference themselves, and the sessions manager's shared node.
#include "server/session_packages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/log/log.h"
#include "core/registry/scopes.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_logger.h"
#include "core/threads/progress_tracker.h"
#include "core/threads/work_item.h"
#include "server/package.h"
#include "server/package_storage.h"
#include "server/package_units.h"
#include "server/server.h"
#include "server/sessions_manager.h"
#include "server/testing/package_files.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using qz::testing::ErrorOf;

class SessionPackagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fSavedIterations = TQZPasswordHash::Iterations();
    TQZPasswordHash::SetIterations(1000);
    fDir = fs::temp_directory_path() /
           ("tavrelo_registry_" + std::to_string(std::random_device{}()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(fDir);
    TQZOrmelinServerOptions options;
    options.WorkFolder = fDir.string();
    options.LocalUserName = "tester";
    options.SaveDelayMs = 60000;
    options.StartMemoryLog = false;
    options.ConfigurableComponents = [] { return std::vector<TGUID>{}; };
    fServer = TQZOrmelinServer::Create(std::move(options));
    fLogger = Make<TQZMemoryLogger>(llTrace);
    fLog = std::make_unique<ScopedLogger>(static_cast<IQZLogger*>(fLogger.get()));
  }
  void TearDown() override {
    fLog.reset();
    fServer.reset();
    std::error_code ec;
    fs::remove_all(fDir, ec);
    TQZPasswordHash::SetIterations(fSavedIterations);
  }

  std::string File(const std::string& name) const { return (fDir / name).string(); }
  IQZFileStorage* Storage() const { return fServer->RootFileStorage(); }
  TQZModelPackage* Read(const std::string& file) {
    double time = 0;
    return OpenPackageFile(Storage(), file, "tester", time, fServer->Scope());
  }
  void Write(TQZModelPackage* package, const std::string& file) {
    TQZPackageSaveRequest request;
    request.FileName = file;
    request.UserName = "tester";
    double time = 0;
    Ref<TQZPackageEditLock> lock;
    SavePackageFile(package, Storage(), request, time, lock);
    if (lock) lock->Unlock();
  }
  // A package file of one module that links the packages of the given files, written as the
  // server writes its packages (its scope under the server's).
  void MakeFile(const std::string& file, const std::vector<std::string>& links = {}) {
    TQZModelPackage* package = CreatePackageObject(fServer->Scope());
    package->ModelUnits()->AddDefaultUnitItem();
    std::vector<TQZModelPackage*> linked;
    for (const std::string& link : links) {
      linked.push_back(Read(link));
      static_cast<TQZModelPackageLink*>(package->References()->Add())
          ->SetPackage(linked.back(), true);
    }
    Write(package, file);
    package->ReleasePackageRef();
    for (TQZModelPackage* p : linked) p->ReleasePackageRef();
  }
  // Adds to a stored package (keeping its identity) a link to the package of another file.
  void AddLink(const std::string& file, const std::string& target) {
    TQZModelPackage* package = Read(file);
    TQZModelPackage* linked = Read(target);
    static_cast<TQZModelPackageLink*>(package->References()->Add())->SetPackage(linked, true);
    Write(package, file);
    package->ReleasePackageRef();
    linked->ReleasePackageRef();
  }
  static TQZSessionPackageRegistry& Registry(const Ref<TQZOrmelinServerSession>& session) {
    auto* registry = dynamic_cast<TQZSessionPackageRegistry*>(session->Packages());
    EXPECT_NE(registry, nullptr);
    return *registry;
  }
  static TQZModelPackage* LinkedOf(IQZModelPackage* package, int32_t index = 0) {
    return PackageOfInterface(package)->References()->Link(index)->Package();
  }
  TQZServerModelPackageContainer* SharedOf(TQZModelPackage* package) {
    return fServer->SharedPackages().FindContainer(package);
  }
  // The request-context variables as the package's workflows find them (the session variables
  // in its scope): "name=value" each, "name=null" for an unassigned one; a missing one is left
  // out.
  static std::vector<std::string> RequestContextOf(TQZModelPackage* package) {
    Ref<IQZSessionVariables> found;
    if (!ScopeFindObject(package->GetScope(), found) || !package->CustomVariables()) return {};
    EXPECT_EQ(found.As<IQZServiceVariables>().get(),
              package->CustomVariables()->ServiceVariablesIntf().get());
    TQZVariableItems* items = package->CustomVariables()->Items();
    EXPECT_EQ(items->get_Count(), 3);
    std::vector<std::string> result;
    for (const std::string name : {"UserName", "SessionGuid", "RequestId"})
      if (TQZVariable* v = items->FindVariable(name))
        result.push_back(name + "=" + (v->get_IsNull() ? "null" : v->get_AsString()));
    return result;
  }
  std::vector<std::string> Messages(TQZLogLevel level) {
    std::vector<std::string> result;
    for (const TQZLogRecord& r : fLogger->Records())
      if (r.Level == level) result.push_back(r.Message);
    return result;
  }

  fs::path fDir;
  uint32_t fSavedIterations = 0;
  std::unique_ptr<TQZOrmelinServer> fServer;
  Ref<TQZMemoryLogger> fLogger;
  std::unique_ptr<ScopedLogger> fLog;
};

// A file opened twice in a session is one package whose user opening counts once: one close
// closes it, and its edit lock goes with it. Drafts enter the same list.
TEST_F(SessionPackagesTest, AFileOpenedTwiceIsOnePackage) {
  const std::string file = File("Sales.tvp");
  MakeFile(file);
  Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
  TQZSessionPackageRegistry& registry = Registry(session);
  Ref<IQZModelPackage> first = session->OpenPackage(file);
  Ref<IQZModelPackage> second = session->OpenPackage(file, true);
  ASSERT_TRUE(first);
  EXPECT_EQ(first.get(), second.get());
  TQZModelPackage* model = PackageOfInterface(first.get());
  ASSERT_NE(registry.FindContainer(model), nullptr);
  EXPECT_EQ(registry.FindContainer(model)->OpenCount(0), 1);
  EXPECT_FALSE(model->GetReadOnly());
  EXPECT_TRUE(fs::exists(file + ".lck"));
  ASSERT_EQ(registry.OwnPackages().size(), 1u);
  EXPECT_EQ(registry.OwnPackages()[0].FileName, file);
  // The package finds the session's tracker and the user's storage in its scope.
  EXPECT_TRUE(model->GetScope()->Find<IQZProgressTracker>());
  EXPECT_TRUE(model->GetScope()->Find<IQZServerFileStorageProvider>());

  Ref<IQZModelPackage> draft = session->CreatePackage();
  EXPECT_EQ(registry.OwnPackages().size(), 2u);
  second = nullptr;
  EXPECT_TRUE(session->ClosePackage(first));
  EXPECT_FALSE(first);
  ASSERT_EQ(registry.OwnPackages().size(), 1u);
  EXPECT_EQ(registry.OwnPackages()[0].Name, "Package1");
  EXPECT_FALSE(fs::exists(file + ".lck"));
  const std::vector<std::string> hints = Messages(llHint);
  EXPECT_NE(
      std::find(hints.begin(), hints.end(), "\"" + file + "\" package opened in the edit mode"),
      hints.end());
  EXPECT_NE(std::find(hints.begin(), hints.end(), "\"" + file + "\" package closed"), hints.end());
  EXPECT_NE(std::find(hints.begin(), hints.end(), "Package draft created"), hints.end());
  EXPECT_TRUE(session->ClosePackage(draft));
  EXPECT_TRUE(registry.OwnPackages().empty());
  EXPECT_EQ(Messages(llHint).back(), "Package draft closed");
}

// The parts this server does not run stay inert while packages come and go: opening a package
// with a link in two sessions and closing them puts nothing into the pool of packages, the
// sessions offer no scheduler, and the maintenance state stays off however it is asked to change.
TEST_F(SessionPackagesTest, ThePoolTheSchedulerAndMaintenanceStayInert) {
  const std::string base = File("Base.tvp");
  const std::string sales = File("Sales.tvp");
  MakeFile(base);
  MakeFile(sales, {base});
  Ref<TQZOrmelinServerSession> first = fServer->Sessions().CreateSession();
  Ref<TQZOrmelinServerSession> second = fServer->Sessions().CreateSession();
  Ref<IQZModelPackage> a = first->OpenPackage(sales);
  Ref<IQZModelPackage> b = second->OpenPackage(sales, true);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(fServer->PackagePool().Count(), 0);
  EXPECT_FALSE(first->GetScheduler());
  fServer->SetMaintenanceState(true);
  EXPECT_FALSE(fServer->GetMaintenanceState());
  EXPECT_TRUE(first->ClosePackage(a));
  EXPECT_TRUE(second->ClosePackage(b));
  EXPECT_EQ(fServer->PackagePool().Count(), 0);
  EXPECT_FALSE(second->GetScheduler());
}

// An auto-save pass writes the copy of every writable own package with a file; read-only
// packages and drafts are left alone, and the packages keep their files.
TEST_F(SessionPackagesTest, AutoSaveWritesTheCopiesOfTheWritablePackages) {
  const std::string sales = File("Sales.tvp");
  const std::string stock = File("Stock.tvp");
  MakeFile(sales);
  MakeFile(stock);
  Ref<TQZPackageEditLock> held;
  ASSERT_TRUE(TryLockPackageFile(stock, held));
  Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
  Ref<IQZModelPackage> writable = session->OpenPackage(sales);
  Ref<IQZModelPackage> readOnly = session->OpenPackage(stock, false, true);
  Ref<IQZModelPackage> draft = session->CreatePackage();
  session->AutoSaveStep();
  EXPECT_TRUE(session->FailedAutoSaves().empty());
  EXPECT_TRUE(fs::exists(sales + ".autosave"));
  EXPECT_FALSE(fs::exists(stock + ".autosave"));
  EXPECT_EQ(writable->get_FileName(), sales);
  EXPECT_FALSE(session->IsPackageModified(writable.get()));
  held->Unlock();
}

// Another process's edit lock: the open fails, or opens read-only when that is allowed; a
// later writable open of the read-only instance takes the lock once it is free.
TEST_F(SessionPackagesTest, AFileLockedElsewhereOpensReadOnlyWhenAllowed) {
  const std::string file = File("Stock.tvp");
  MakeFile(file);
  Ref<TQZPackageEditLock> held;
  ASSERT_TRUE(TryLockPackageFile(file, held));
  Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
  EXPECT_EQ(ErrorOf([&] { session->OpenPackage(file); }),
            "Package with Stock name has already been used by another process and it cannot be "
            "opened for editing");
  EXPECT_TRUE(Registry(session).OwnPackages().empty());
  Ref<IQZModelPackage> package = session->OpenPackage(file, false, true);
  TQZModelPackage* model = PackageOfInterface(package.get());
  EXPECT_TRUE(model->GetReadOnly());
  held->Unlock();
  held = nullptr;
  EXPECT_EQ(session->OpenPackage(file).get(), package.get());
  EXPECT_FALSE(model->GetReadOnly());
  EXPECT_TRUE(fs::exists(file + ".lck"));
}

// A user who is not a designer opens packages with their variables locked and cannot save
// them; a designer's packages are not locked.
TEST_F(SessionPackagesTest, OnlyADesignerChangesVariablesAndSaves) {
  const std::string file = File("Sales.tvp");
  MakeFile(file);
  TQZOrmelinUser* viewer = nullptr;
  {
    TQZCurrentUserGuard admin(fServer->Users()->FindUser("tester"));
    Ref<IQZBaseOrmelinUser> added = fServer->Users()->Add("viewer");
    added.As<IQZOrmelinUser>()->set_IsViewer(true);
    viewer = fServer->Users()->FindUser("viewer");
  }
  ASSERT_TRUE(viewer);
  Ref<TQZOrmelinServerSession> session =
      Make<TQZOrmelinServerSession>(fServer->Sessions().Options(), true);
  viewer->IncSessionCount();
  session->Initialize(fServer.get(), Ref<TQZOrmelinUser>(viewer), amDesign, 9);
  Ref<IQZModelPackage> package = session->OpenPackage(file);
  TQZModelPackage* model = PackageOfInterface(package.get());
  EXPECT_TRUE(model->Variables()->PackageItems()->Restricted());
  EXPECT_EQ(ErrorOf([&] { session->SavePackage(package.get()); }),
            "No appropriate rights to save package with Sales name");
  EXPECT_TRUE(session->ClosePackage(package));

  Ref<TQZOrmelinServerSession> designer = fServer->Sessions().CreateSession();
  package = designer->OpenPackage(file);
  EXPECT_FALSE(PackageOfInterface(package.get())->Variables()->PackageItems()->Restricted());
  designer->SavePackage(package.get());
}

// An open that fails after the package's links were opened lets them go again.
TEST_F(SessionPackagesTest, AFailedOpenLetsItsReferencesGo) {
  const std::string base = File("Base.tvp");
  const std::string report = File("Report.tvp");
  MakeFile(base);
  MakeFile(report, {base});
  Ref<TQZPackageEditLock> held;
  ASSERT_TRUE(TryLockPackageFile(report, held));
  Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
  EXPECT_NE(ErrorOf([&] { session->OpenPackage(report); }), qz::testing::kNoError);
  EXPECT_EQ(fServer->SharedPackages().Count(), 0);
  EXPECT_TRUE(Registry(session).OwnPackages().empty());
  held->Unlock();
}

// A package referenced by packages of two sessions is read once and shared by the server: both
// sessions are users of one server container, which the sessions manager lists under "Shared
// packages" with its user count; it goes when neither session needs it.
TEST_F(SessionPackagesTest, TwoSessionsShareOneServerContainer) {
  const std::string base = File("Base.tvp");
  const std::string report = File("Report.tvp");
  const std::string summary = File("Summary.tvp");
  MakeFile(base);
  MakeFile(report, {base});
  MakeFile(summary, {base});
  Ref<TQZOrmelinServerSession> s1 = fServer->Sessions().CreateSession();
  Ref<TQZOrmelinServerSession> s2 = fServer->Sessions().CreateSession();
  Ref<IQZModelPackage> r1 = s1->OpenPackage(report);
  Ref<IQZModelPackage> r2 = s2->OpenPackage(summary);
  TQZModelPackage* shared = LinkedOf(r1.get());
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(LinkedOf(r2.get()), shared);
  EXPECT_TRUE(shared->GetReadOnly());
  EXPECT_EQ(fServer->SharedPackages().Count(), 1);
  ASSERT_NE(SharedOf(shared), nullptr);
  EXPECT_EQ(SharedOf(shared)->Sessions().size(), 2u);
  EXPECT_FALSE(fs::exists(base + ".lck"));
  TQZModelPackageContainer* counted = Registry(s1).FindShared(shared);
  ASSERT_NE(counted, nullptr);
  EXPECT_EQ(counted->OpenCount(0), 0);
  EXPECT_EQ(counted->OpenCount(1), 1);

  Ref<IQZOrmelinSessionsManager> manager = s1->GetSessionsManager();
  manager->UpdateSessionInfos();
  ASSERT_EQ(manager->get_Count(), 4);
  Ref<IQZManagedSessionInfo> node = manager->SessionInfo(2);
  EXPECT_EQ(node->get_Name(), "Shared packages");
  ASSERT_EQ(node->get_Count(), 1);
  EXPECT_EQ(node->PackageInfo(0)->get_Path(), base);
  EXPECT_EQ(node->PackageInfo(0)->get_Name(), "Base");
  EXPECT_EQ(node->PackageInfo(0)->get_ReferenceCount(), 2);
  // Each session node lists its own packages, not the shared ones.
  ASSERT_EQ(manager->SessionInfo(0)->get_Count(), 1);
  EXPECT_EQ(manager->SessionInfo(0)->PackageInfo(0)->get_Path(), report);

  EXPECT_TRUE(s1->ClosePackage(r1));
  EXPECT_EQ(SharedOf(shared)->Sessions().size(), 1u);
  EXPECT_EQ(Registry(s1).FindShared(shared), nullptr);
  manager->UpdateSessionInfos();
  EXPECT_EQ(manager->SessionInfo(2)->PackageInfo(0)->get_ReferenceCount(), 1);
  r2 = nullptr;
  s2 = nullptr;  // a session's end leaves the shared instances it used
  EXPECT_EQ(fServer->SharedPackages().Count(), 0);
  manager->UpdateSessionInfos();
  EXPECT_EQ(manager->SessionInfo(1)->get_Name(), "Shared packages");
  EXPECT_EQ(manager->SessionInfo(1)->get_Count(), 0);
}

// The sessions manager over real packages: a package node's progress comes from the processes
// whose target lies in the package's scope (10 % and 25 % give 18); the node of the asking
// session cannot be closed.
TEST_F(SessionPackagesTest, TheSessionsManagerFollowsTheProcessesOfRealPackages) {
  const std::string file = File("Sales.tvp");
  MakeFile(file);
  Ref<TQZOrmelinServerSession> own = fServer->Sessions().CreateSession();
  Ref<TQZOrmelinServerSession> worker = fServer->Sessions().CreateSession();
  Ref<IQZModelPackage> sales = worker->OpenPackage(file);
  Ref<IQZModelPackage> draft = worker->CreatePackage();
  Ref<IUnknown> target = ObjectToIUnknown(PackageOfInterface(sales.get()));
  Ref<IQZProgressTrackerProcess> p1, p2;
  worker->Tracker()->CreateProcess(p1, "One", target.get());
  worker->Tracker()->CreateProcess(p2, "Two", target.get());
  p1->StartProcess(100);
  p2->StartProcess(100);
  p1->Step(10);
  p2->Step(25);
  Ref<IQZOrmelinSessionsManager> manager = own->GetSessionsManager();
  manager->UpdateSessionInfos();
  ASSERT_EQ(manager->get_Count(), 4);
  Ref<IQZManagedSessionInfo> node = manager->SessionInfo(1);
  ASSERT_EQ(node->get_Count(), 2);
  Ref<IQZManagedPackageInfo> package = node->PackageInfo(0);
  EXPECT_EQ(package->get_Path(), file);
  EXPECT_FALSE(package->get_ReadOnly());
  ASSERT_TRUE(package->get_Progress());
  EXPECT_EQ(package->get_Progress()->get_Percent(), 18);
  EXPECT_FALSE(node->PackageInfo(1)->get_Progress());
  EXPECT_EQ(ErrorOf([&] { manager->CloseSession(manager->SessionInfo(0).get()); }),
            "tester:1 session closing forbidden");
  EXPECT_EQ(ErrorOf([&] { manager->CloseSession(manager->SessionInfo(3).get()); }),
            "Pool of packages session closing forbidden");
  p1->Complete(kNoStatuses);
  p2->Complete(kNoStatuses);
  // Stopping the package from the manager reaches the worker's package.
  EXPECT_TRUE(manager->StopPackage(package.get(), 0));
}

// Sessions that open packages at the same time on their own threads: the file guard lets one
// of them read a referenced file, the other finds that shared instance; a pair of packages
// that reference each other, opened from both ends at once, is reported rather than awaited.
TEST_F(SessionPackagesTest, ConcurrentOpeningsShareAndDoNotWaitForEachOther) {
  const std::string base = File("Base.tvp");
  MakeFile(base);
  const std::string a = File("A.tvp");
  const std::string b = File("B.tvp");
  MakeFile(a);
  MakeFile(b, {a});
  AddLink(a, b);
  constexpr int kSessions = 4;
  std::vector<std::string> reports;
  for (int i = 0; i < kSessions; ++i) {
    reports.push_back(File("Report" + std::to_string(i) + ".tvp"));
    MakeFile(reports.back(), {base});
  }
  std::vector<Ref<TQZOrmelinServerSession>> sessions;
  for (int i = 0; i < kSessions; ++i) sessions.push_back(fServer->Sessions().CreateSession());
  std::vector<Ref<IQZModelPackage>> opened(kSessions);
  std::vector<std::string> errors(kSessions);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kSessions; ++i)
    threads.emplace_back([&, i] {
      ++ready;
      while (ready.load() < kSessions) std::this_thread::yield();
      errors[i] = ErrorOf([&] {
        opened[i] = sessions[i]->OpenPackage(reports[i]);
        // Two of them also open the ends of the circle.
        if (i < 2) sessions[i]->OpenPackage(i == 0 ? a : b);
      });
    });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kSessions; ++i) EXPECT_EQ(errors[i], qz::testing::kNoError) << i;
  TQZModelPackage* shared = LinkedOf(opened[0].get());
  ASSERT_NE(shared, nullptr);
  for (int i = 1; i < kSessions; ++i) EXPECT_EQ(LinkedOf(opened[i].get()), shared) << i;
  ASSERT_NE(SharedOf(shared), nullptr);
  EXPECT_EQ(SharedOf(shared)->Sessions().size(), static_cast<size_t>(kSessions));
}

// A shared package used by two sessions and referenced by another shared package counts three
// users in the sessions manager; the referencing package counts its one session.
TEST_F(SessionPackagesTest, TheSharedNodeCountsSessionsAndReferrers) {
  const std::string base = File("Base.tvp");
  const std::string middle = File("Middle.tvp");
  const std::string report = File("Report.tvp");
  const std::string summary = File("Summary.tvp");
  MakeFile(base);
  MakeFile(middle, {base});
  MakeFile(report, {middle});
  MakeFile(summary, {base});
  Ref<TQZOrmelinServerSession> s1 = fServer->Sessions().CreateSession();
  Ref<TQZOrmelinServerSession> s2 = fServer->Sessions().CreateSession();
  Ref<IQZModelPackage> r = s1->OpenPackage(report);
  Ref<IQZModelPackage> m = s2->OpenPackage(summary);
  Ref<IQZOrmelinSessionsManager> manager = s1->GetSessionsManager();
  manager->UpdateSessionInfos();
  Ref<IQZManagedSessionInfo> node = manager->SessionInfo(2);
  ASSERT_EQ(node->get_Name(), "Shared packages");
  ASSERT_EQ(node->get_Count(), 2);
  std::map<std::string, int32_t> counts;
  for (int32_t i = 0; i < node->get_Count(); ++i)
    counts[node->PackageInfo(i)->get_Path()] = node->PackageInfo(i)->get_ReferenceCount();
  EXPECT_EQ(counts, (std::map<std::string, int32_t>{{base, 3}, {middle, 1}}));
  // Closing the report lets the middle package go, and with it its reference to the base.
  EXPECT_TRUE(s1->ClosePackage(r));
  manager->UpdateSessionInfos();
  node = manager->SessionInfo(2);
  ASSERT_EQ(node->get_Count(), 1);
  EXPECT_EQ(node->PackageInfo(0)->get_Path(), base);
  EXPECT_EQ(node->PackageInfo(0)->get_ReferenceCount(), 1);
}

// A session closed from the sessions manager at once stops being a user of the shared
// instances: "Shared packages" no longer counts it, and an instance only it used goes from the
// list. The packages of the closed session still reach what they link until they go.
TEST_F(SessionPackagesTest, ASessionClosedFromTheManagerLeavesTheSharedInstances) {
  const std::string base = File("Base.tvp");
  const std::string middle = File("Middle.tvp");
  const std::string report = File("Report.tvp");
  const std::string summary = File("Summary.tvp");
  MakeFile(base);
  MakeFile(middle, {base});
  MakeFile(report, {middle});
  MakeFile(summary, {base});
  Ref<TQZOrmelinServerSession> s1 = fServer->Sessions().CreateSession();
  Ref<TQZOrmelinServerSession> s2 = fServer->Sessions().CreateSession();
  Ref<IQZModelPackage> r = s1->OpenPackage(report);
  Ref<IQZModelPackage> m = s2->OpenPackage(summary);
  TQZModelPackage* middleShared = LinkedOf(r.get());
  ASSERT_NE(middleShared, nullptr);
  TQZModelPackage* baseShared = LinkedOf(m.get());
  ASSERT_EQ(middleShared->References()->Link(0)->Package(), baseShared);
  Ref<IQZOrmelinSessionsManager> manager = s2->GetSessionsManager();
  auto sharedCounts = [&] {
    manager->UpdateSessionInfos();
    std::map<std::string, int32_t> counts;
    for (int32_t i = 0; i < manager->get_Count(); ++i) {
      Ref<IQZManagedSessionInfo> node = manager->SessionInfo(i);
      if (node->get_Name() != "Shared packages") continue;
      for (int32_t j = 0; j < node->get_Count(); ++j)
        counts[node->PackageInfo(j)->get_Path()] = node->PackageInfo(j)->get_ReferenceCount();
    }
    return counts;
  };
  EXPECT_EQ(sharedCounts(), (std::map<std::string, int32_t>{{base, 3}, {middle, 1}}));

  manager->UpdateSessionInfos();
  Ref<IQZManagedSessionInfo> closed = manager->SessionInfo(0);
  ASSERT_EQ(closed->get_Count(), 1);
  ASSERT_EQ(closed->PackageInfo(0)->get_Path(), report);
  ASSERT_TRUE(manager->CloseSession(closed.get(), 5000));
  EXPECT_TRUE(s1->ClosedByManager());
  EXPECT_EQ(sharedCounts(), (std::map<std::string, int32_t>{{base, 1}}));
  EXPECT_EQ(fServer->SharedPackages().Count(), 1);
  EXPECT_EQ(SharedOf(middleShared), nullptr);
  ASSERT_NE(SharedOf(baseShared), nullptr);
  EXPECT_EQ(SharedOf(baseShared)->Sessions().size(), 1u);
  // The closed session's report still reaches the middle package and, through it, the base.
  EXPECT_EQ(LinkedOf(r.get()), middleShared);
  EXPECT_EQ(middleShared->Info()->GetName(), "Middle");
  EXPECT_EQ(middleShared->References()->Link(0)->Package(), baseShared);

  // The closed session's end gives its holds back and leaves the shared list as it was.
  r = nullptr;
  closed = nullptr;
  s1 = nullptr;
  EXPECT_EQ(sharedCounts(), (std::map<std::string, int32_t>{{base, 1}}));
  m = nullptr;
  s2 = nullptr;
  EXPECT_EQ(fServer->SharedPackages().Count(), 0);
}

// A shared instance whose file changed on disk since it was read is not reused: the next
// session reads the file anew.
TEST_F(SessionPackagesTest, AFileChangedOnDiskIsNotReused) {
  const std::string base = File("Base.tvp");
  const std::string report = File("Report.tvp");
  const std::string summary = File("Summary.tvp");
  MakeFile(base);
  MakeFile(report, {base});
  MakeFile(summary, {base});
  Ref<TQZOrmelinServerSession> s1 = fServer->Sessions().CreateSession();
  Ref<TQZOrmelinServerSession> s2 = fServer->Sessions().CreateSession();
  Ref<IQZModelPackage> r1 = s1->OpenPackage(report);
  TQZModelPackage* first = LinkedOf(r1.get());
  ASSERT_NE(first, nullptr);
  fs::last_write_time(base, fs::last_write_time(base) + std::chrono::seconds(10));
  Ref<IQZModelPackage> r2 = s2->OpenPackage(summary);
  TQZModelPackage* second = LinkedOf(r2.get());
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(fServer->SharedPackages().Count(), 2);
  EXPECT_EQ(SharedOf(first)->Sessions().size(), 1u);
  EXPECT_EQ(SharedOf(second)->Sessions().size(), 1u);
}

// A package that references itself, directly or through another, is reported with the
// circular-reference message instead of waiting for itself; the rest of it opens.
TEST_F(SessionPackagesTest, ASelfReferencingChainIsReportedNotAwaited) {
  const std::string self = File("Self.tvp");
  MakeFile(self);
  AddLink(self, self);
  const std::string a = File("A.tvp");
  const std::string b = File("B.tvp");
  MakeFile(a);
  MakeFile(b, {a});
  AddLink(a, b);
  struct TCase {
    std::string File;
    std::string Circular;  // the file whose guard the opening met again
  } cases[] = {{self, self}, {a, a}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    fLogger->Clear();
    Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
    Ref<IQZModelPackage> package;
    const std::string error = ErrorOf([&] { package = session->OpenPackage(c.File); });
    const std::string message =
        "\"" + c.Circular + "\" package contains circular reference to itself";
    const std::vector<std::string> errors = Messages(llError);
    EXPECT_TRUE(error == message ||
                std::find(errors.begin(), errors.end(), message) != errors.end())
        << error;
    if (package) {
      EXPECT_TRUE(session->ClosePackage(package));
    }
  }
}

// Opening a file that the session uses as a shared reference takes the shared instance over
// (it keeps its identity, becomes writable with its edit lock); closing it keeps it while the
// package that references it stays open, and the cascade removes it after that one.
TEST_F(SessionPackagesTest, ASharedInstanceIsTakenOverAndClosedThroughTheCascade) {
  const std::string base = File("Base.tvp");
  const std::string report = File("Report.tvp");
  MakeFile(base);
  MakeFile(report, {base});
  Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
  TQZSessionPackageRegistry& registry = Registry(session);
  Ref<IQZModelPackage> r = session->OpenPackage(report);
  TQZModelPackage* shared = LinkedOf(r.get());
  ASSERT_NE(shared, nullptr);
  Ref<IQZModelPackage> b = session->OpenPackage(base);
  EXPECT_EQ(PackageOfInterface(b.get()), shared);
  EXPECT_EQ(fServer->SharedPackages().Count(), 0);
  EXPECT_FALSE(shared->GetReadOnly());
  EXPECT_TRUE(fs::exists(base + ".lck"));
  TQZLockedModelPackageContainer* own = registry.FindContainer(shared);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->OpenCount(0), 1);
  EXPECT_EQ(own->OpenCount(1), 1);
  EXPECT_EQ(registry.FindContainer(PackageOfInterface(r.get()))->OpenCount(2), 1);
  EXPECT_EQ(registry.OwnPackages().size(), 2u);

  EXPECT_TRUE(session->ClosePackage(b));
  EXPECT_EQ(registry.OwnPackages().size(), 2u);  // still referenced
  EXPECT_TRUE(fs::exists(base + ".lck"));
  EXPECT_TRUE(session->ClosePackage(r));
  EXPECT_TRUE(registry.OwnPackages().empty());
  EXPECT_FALSE(fs::exists(base + ".lck"));
  EXPECT_FALSE(fs::exists(report + ".lck"));
}

// A package carries the context it serves in: none when made, the session's user and GUID
// (braced, upper case) in a session, "server" and the server's GUID while shared, the
// session's again once a session takes the shared instance over. A session's request id is
// empty; a package outside any session has none assigned.
TEST_F(SessionPackagesTest, PackagesCarryTheRequestContextTheyServe) {
  TQZModelPackage* made = CreatePackageObject(fServer->Scope());
  EXPECT_EQ(RequestContextOf(made),
            (std::vector<std::string>{"UserName=", "SessionGuid=", "RequestId=null"}));
  made->ReleasePackageRef();

  const std::string base = File("Base.tvp");
  const std::string report = File("Report.tvp");
  MakeFile(base);
  MakeFile(report, {base});
  Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
  const std::string sessionGuid = GuidToString(session->get_Guid());
  const std::string serverGuid = GuidToString(fServer->Guid());
  ASSERT_EQ(sessionGuid.size(), 38u);
  ASSERT_NE(sessionGuid, serverGuid);
  const std::vector<std::string> inSession{"UserName=tester", "SessionGuid=" + sessionGuid,
                                           "RequestId="};

  Ref<IQZModelPackage> r = session->OpenPackage(report);
  EXPECT_EQ(RequestContextOf(PackageOfInterface(r.get())), inSession);
  TQZModelPackage* shared = LinkedOf(r.get());
  ASSERT_NE(shared, nullptr);
  ASSERT_NE(SharedOf(shared), nullptr);
  EXPECT_EQ(
      RequestContextOf(shared),
      (std::vector<std::string>{"UserName=server", "SessionGuid=" + serverGuid, "RequestId=null"}));
  Ref<IQZModelPackage> b = session->OpenPackage(base);
  ASSERT_EQ(PackageOfInterface(b.get()), shared);
  EXPECT_EQ(RequestContextOf(shared), inSession);
  EXPECT_TRUE(session->ClosePackage(b));
  EXPECT_TRUE(session->ClosePackage(r));
}

// A reference to a package the session has open is that package (not a shared copy): it counts
// the reference and stays open, after the user closed it, until the referring package goes.
TEST_F(SessionPackagesTest, AReferenceToAnOwnPackageKeepsItOpen) {
  const std::string base = File("Base.tvp");
  const std::string report = File("Report.tvp");
  MakeFile(base);
  MakeFile(report, {base});
  Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
  TQZSessionPackageRegistry& registry = Registry(session);
  Ref<IQZModelPackage> b = session->OpenPackage(base);
  Ref<IQZModelPackage> r = session->OpenPackage(report);
  TQZModelPackage* model = PackageOfInterface(b.get());
  EXPECT_EQ(LinkedOf(r.get()), model);
  EXPECT_EQ(fServer->SharedPackages().Count(), 0);
  EXPECT_EQ(registry.FindContainer(model)->OpenCount(1), 1);
  EXPECT_EQ(registry.FindContainer(PackageOfInterface(r.get()))->OpenCount(2), 1);
  EXPECT_TRUE(session->ClosePackage(b));
  ASSERT_NE(registry.FindContainer(model), nullptr);
  EXPECT_EQ(registry.FindContainer(model)->OpenCount(0), 0);
  EXPECT_TRUE(fs::exists(base + ".lck"));
  EXPECT_TRUE(session->ClosePackage(r));
  EXPECT_TRUE(registry.OwnPackages().empty());
  EXPECT_FALSE(fs::exists(base + ".lck"));
}

// Removing a link releases what it held: a shared reference no other package of the session
// needs leaves the session (and the server, which no session uses it any more).
TEST_F(SessionPackagesTest, ALinkRemovedReleasesTheSharedReference) {
  const std::string base = File("Base.tvp");
  const std::string report = File("Report.tvp");
  MakeFile(base);
  MakeFile(report, {base});
  Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
  Ref<IQZModelPackage> r = session->OpenPackage(report);
  ASSERT_NE(LinkedOf(r.get()), nullptr);
  EXPECT_EQ(fServer->SharedPackages().Count(), 1);
  PackageOfInterface(r.get())->References()->DeleteLink(0);
  EXPECT_EQ(fServer->SharedPackages().Count(), 0);
  // A link the user adds opens its package as a reference.
  PackageOfInterface(r.get())->References()->AddModelPackageLink("Base.tvp");
  ASSERT_NE(LinkedOf(r.get()), nullptr);
  EXPECT_EQ(LinkedOf(r.get())->FileName(), base);
  EXPECT_EQ(fServer->SharedPackages().Count(), 1);
}

// Saving goes through the session's container: a package of another session is refused, a
// save under a new name moves the container to the new file's edit lock.
TEST_F(SessionPackagesTest, SavingMovesTheEditLock) {
  const std::string file = File("Plan.tvp");
  MakeFile(file);
  Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
  Ref<TQZOrmelinServerSession> other = fServer->Sessions().CreateSession();
  Ref<IQZModelPackage> plan = session->OpenPackage(file);
  EXPECT_EQ(ErrorOf([&] { other->SavePackageAs(plan.get(), File("Copy.tvp")); }),
            "Plan package does not belong to the current session");
  session->SavePackageAs(plan.get(), File("Copy.tvp"));
  EXPECT_EQ(plan->get_FileName(), File("Copy.tvp"));
  EXPECT_FALSE(fs::exists(file + ".lck"));
  EXPECT_TRUE(fs::exists(File("Copy.tvp") + ".lck"));
  EXPECT_EQ(Registry(session).FindContainer(PackageOfInterface(plan.get()))->LockFileName(),
            File("Copy.tvp") + ".lck");
  // The old file is free for another opener.
  Ref<IQZModelPackage> again = other->OpenPackage(file);
  EXPECT_FALSE(PackageOfInterface(again.get())->GetReadOnly());
}

// The server's own packages (read without a session) and its shared instances find the
// server's provider: the root storage, and the files they reference opened as shared instances
// of the server (user "server"), once per file; a shared package that references one counts as
// its referrer.
TEST_F(SessionPackagesTest, TheServersPackagesOpenTheirReferencesAsSharedInstances) {
  const std::string base = File("Base.tvp");
  const std::string report = File("Report.tvp");
  const std::string other = File("Other.tvp");
  MakeFile(base);
  MakeFile(other);
  MakeFile(report, {base});
  TQZModelPackage* own = Read(report);
  Ref<IQZServerFileStorageProvider> provider =
      own->GetScope()->Find<IQZServerFileStorageProvider>();
  ASSERT_TRUE(provider);
  EXPECT_EQ(provider->GetFileStorage().get(), static_cast<IQZFileStorage*>(Storage()));
  Ref<IQZModelPackage> found;
  ASSERT_TRUE(
      provider->OpenReferencedPackage(found, "Base.tvp", static_cast<IQZModelPackage*>(own)));
  TQZModelPackage* shared = PackageOfInterface(found.get());
  EXPECT_EQ(shared->FileName(), base);
  ASSERT_NE(SharedOf(shared), nullptr);
  EXPECT_TRUE(SharedOf(shared)->Sessions().empty());
  EXPECT_TRUE(shared->GetReadOnly());
  EXPECT_EQ(
      RequestContextOf(shared),
      (std::vector<std::string>{"UserName=server", "SessionGuid=" + GuidToString(fServer->Guid()),
                                "RequestId=null"}));
  Ref<IQZModelPackage> again;
  ASSERT_TRUE(provider->OpenReferencedPackage(again, base, nullptr));
  EXPECT_EQ(again.get(), found.get());
  // The base is no shared package and no session holds it: its link is the referrer.
  EXPECT_EQ(SharedOf(shared)->Referrers(), 1);
  EXPECT_FALSE(
      provider->OpenReferencedPackage(again, "Missing.tvp", static_cast<IQZModelPackage*>(own)));
  EXPECT_FALSE(again);

  // A shared instance of a session finds the server's provider too.
  Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
  Ref<IQZModelPackage> opened = session->OpenPackage(report);
  TQZModelPackage* linked = LinkedOf(opened.get());
  ASSERT_NE(SharedOf(linked), nullptr);
  EXPECT_EQ(linked->GetScope()->Find<IQZServerFileStorageProvider>().get(), provider.get());
  EXPECT_NE(
      PackageOfInterface(opened.get())->GetScope()->Find<IQZServerFileStorageProvider>().get(),
      provider.get());
  Ref<IQZModelPackage> fromShared;
  ASSERT_TRUE(provider->OpenReferencedPackage(fromShared, "Other.tvp",
                                              static_cast<IQZModelPackage*>(linked)));
  EXPECT_EQ(SharedOf(PackageOfInterface(fromShared.get()))->Referrers(), 1);
  own->ReleasePackageRef();
}

// A shared instance read by the server holds the shared instances its links opened once, as
// their referrer; when its reading fails after its links were resolved, those it opened go
// again when nothing else uses them.
TEST_F(SessionPackagesTest, ASharedReadThatFailsLeavesNoUnusedSharedInstances) {
  const std::string base = File("Base.tvp");
  const std::string report = File("Report.tvp");
  const std::string broken = File("Broken.tvp");
  MakeFile(base);
  MakeFile(report, {base});
  MakeFile(broken, {base});
  testing::TPackageParts parts = testing::ReadPackageParts(broken);
  ASSERT_TRUE(parts.count("Unit_0/Unit.bin"));
  parts["Unit_0/Unit.bin"] = "not a module";
  parts["Unit_0/Unit.xml"] = "not a module";
  testing::WritePackageParts(broken, parts);
  Ref<IQZServerFileStorageProvider> provider =
      fServer->Scope()->Find<IQZServerFileStorageProvider>();
  ASSERT_TRUE(provider);
  TQZSharedPackageList& shared = fServer->SharedPackages();

  Ref<IQZModelPackage> found;
  EXPECT_NE(ErrorOf([&] { provider->OpenReferencedPackage(found, broken, nullptr); }),
            qz::testing::kNoError);
  EXPECT_EQ(shared.Count(), 0);

  ASSERT_TRUE(provider->OpenReferencedPackage(found, report, nullptr));
  TQZModelPackage* opened = PackageOfInterface(found.get());
  ASSERT_EQ(shared.Count(), 2);
  TQZModelPackage* linked = LinkedOf(found.get());
  ASSERT_NE(linked, nullptr);
  EXPECT_EQ(SharedOf(linked)->Referrers(), 1);
  EXPECT_TRUE(SharedOf(opened)->Sessions().empty());
  // A failed read beside a shared base that others use leaves that one in place.
  EXPECT_NE(ErrorOf([&] { provider->OpenReferencedPackage(found, broken, nullptr); }),
            qz::testing::kNoError);
  EXPECT_EQ(shared.Count(), 2);
  EXPECT_EQ(SharedOf(linked)->Referrers(), 1);
}

// Saving under the name of a file the session holds: while that package holds its edit lock
// the lock fails as for another process; a read-only one (no lock) is named as open in the
// session. Nothing of the saved package changes either way.
TEST_F(SessionPackagesTest, SavingOntoAFileTheSessionHoldsIsRefused) {
  struct TCase {
    const char* Name;
    bool HeldReadOnly;
    const char* Tail;
  };
  for (const TCase& c :
       {TCase{"held for editing", false, "This file has already been used by another process"},
        TCase{"held read-only", true,
              "The package with such file has already been opened in the current session"}}) {
    SCOPED_TRACE(c.Name);
    const std::string plan = File("Plan.tvp");
    const std::string stock = File("Stock.tvp");
    MakeFile(plan);
    MakeFile(stock);
    Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
    Ref<IQZModelPackage> planned = session->OpenPackage(plan);
    Ref<IQZModelPackage> held = session->OpenPackage(stock, c.HeldReadOnly);
    ASSERT_EQ(PackageOfInterface(held.get())->GetReadOnly(), c.HeldReadOnly);
    const TGUID guid = PackageOfInterface(planned.get())->Info()->GetGuid();
    EXPECT_EQ(ErrorOf([&] { session->SavePackageAs(planned.get(), stock); }),
              "Failed to save package in \"" + stock + "\" file. " + c.Tail);
    EXPECT_EQ(planned->get_FileName(), plan);
    EXPECT_EQ(PackageOfInterface(planned.get())->Info()->GetGuid(), guid);
    EXPECT_TRUE(fs::exists(plan + ".lck"));
    EXPECT_EQ(fs::exists(stock + ".lck"), !c.HeldReadOnly);
    EXPECT_EQ(Registry(session).OwnPackages().size(), 2u);
    // The package's own rules come first.
    PackageOfInterface(planned.get())->Info()->SetEncrypted(true);
    EXPECT_EQ(ErrorOf([&] { session->SavePackageAs(planned.get(), stock); }),
              "Failed to save encrypted package with Plan name");
    PackageOfInterface(planned.get())->Info()->SetEncrypted(false);
    EXPECT_TRUE(session->ClosePackage(held));
    EXPECT_TRUE(session->ClosePackage(planned));
  }
}

// An encrypted package is not opened for viewing and editing in design mode, also when the
// session holds it already.
TEST_F(SessionPackagesTest, AnEncryptedPackageIsNotReopenedForEditing) {
  const std::string file = File("Secret.tvp");
  MakeFile(file);
  Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
  Ref<IQZModelPackage> package = session->OpenPackage(file);
  PackageOfInterface(package.get())->Info()->SetEncrypted(true);
  EXPECT_EQ(ErrorOf([&] { session->OpenPackage(file); }),
            "Encrypted package \"" + file + "\" cannot be opened to be viewed and edited");
  EXPECT_EQ(Registry(session).FindContainer(PackageOfInterface(package.get()))->OpenCount(0), 1);
}

// Entering a package of a file that an own package holds: refused with the duplicate check (the
// package let go, nothing added), added without it or as a secondary package.
TEST_F(SessionPackagesTest, TheDuplicateCheckRefusesASecondOwnPackageOfAFile) {
  struct TCase {
    const char* Name;
    bool Secondary;
    bool Check;
    bool Refused;
  };
  const std::vector<TCase> cases = {
      {"checked", false, true, true},
      {"not checked", false, false, false},
      {"secondary", true, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = File("Sales.tvp");
    MakeFile(file);
    Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
    TQZSessionPackageRegistry& registry = Registry(session);
    Ref<IQZModelPackage> first = session->OpenPackage(file);
    TQZModelPackage* second = Read(file);
    const std::string error = ErrorOf([&] {
      registry.AddPackageToSession(second, 0, true, c.Secondary, c.Check, nullptr, false);
    });
    EXPECT_EQ(error, c.Refused ? file + " package already open in the current session"
                               : std::string(testing::kNoError));
    EXPECT_EQ(registry.OwnPackages().size(), c.Refused || c.Secondary ? 1u : 2u);
    EXPECT_EQ(registry.SecondaryPackages().size(), c.Secondary ? 1u : 0u);
    if (!c.Refused) {
      EXPECT_NE(registry.FindContainer(second), nullptr);
    }
    // The first package keeps its edit lock.
    EXPECT_FALSE(PackageOfInterface(first.get())->GetReadOnly());
    EXPECT_TRUE(fs::exists(file + ".lck"));
  }
}

// A package in a session records its edits in the session's undo service (which keeps one
// point): its workflows find the package's backup service, which forwards to the session's; it
// finds the session's application and processing contexts in its scope too.
TEST_F(SessionPackagesTest, APackageRecordsItsEditsInTheSessionsUndoService) {
  Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
  EXPECT_EQ(session->UndoService()->Limit(), 1);
  Ref<IQZModelPackage> draft = session->CreatePackage();
  TQZModelPackage* package = PackageOfInterface(draft.get());
  EXPECT_EQ(package->BackupService().get(),
            static_cast<IQZConfigBackupService*>(session->UndoService()));
  Ref<IQZApplicationContext> app = package->GetScope()->Find<IQZApplicationContext>();
  ASSERT_TRUE(app);
  EXPECT_EQ(app->get_ApplicationMode(), amDesign);
  Ref<IQZProcessingContext> processing = package->GetScope()->Find<IQZProcessingContext>();
  ASSERT_TRUE(processing);
  EXPECT_EQ(processing->get_ProcessingState(), psNone);

  package->ModelUnits()->AddDefaultUnitItem();
  TQZModelWorkFlow* flow = package->ModelUnits()->UnitItem(0)->Unit()->WorkFlow();
  Ref<IQZConfigBackupService> found = flow->GetScope()->Find<IQZConfigBackupService>();
  ASSERT_TRUE(found);
  Ref<IQZBackupContainerCookie> container;
  found->StartBackupContainer("Edit", container);
  ASSERT_TRUE(container);
  found->FinishBackupContainer(container);
  EXPECT_TRUE(session->ClosePackage(draft));
}

// A run with variables in a session: the values come back after the run through a process of
// the session's own, and the session's undo history keeps no point of it.
TEST_F(SessionPackagesTest, ARunWithVariablesRestoresThemAsASessionProcess) {
  Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
  Ref<IQZModelPackage> draft = session->CreatePackage();
  TQZModelPackage* package = PackageOfInterface(draft.get());
  TQZPackageEditableVariables* variables = package->Variables();
  variables->Edit();
  variables->PackageItems()->AddPackageVariableInternal()->SetName("Limit");
  variables->Post();
  package->SetVariables({"Limit"}, {"10"}, {}, false);
  const int32_t undoPoints = session->UndoService()->get_UndoPointsCount();
  Ref<IQZWorkItem> item;
  draft->ActivateWithVariables(item, {"Limit"}, {Variant(std::string("99"))}, namDefault, 2);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->WaitFor(kWaitInfinite), wrSignaled);
  EXPECT_EQ(variables->Items()->FindVariable("Limit")->get_AsString(), "10");
  std::vector<std::string> captions;
  for (const auto& process : session->Tracker()->ListProcesses(kAllStatuses, 20))
    captions.push_back(process->get_Caption());
  EXPECT_NE(std::find(captions.begin(), captions.end(), "Restore Values of the Package Variables"),
            captions.end());
  EXPECT_EQ(session->UndoService()->get_UndoPointsCount(), undoPoints);
  item = nullptr;
  EXPECT_TRUE(session->ClosePackage(draft));
}

// A draft never saved has no file: saving it is refused by the save's own rule, and nothing is
// written or locked anywhere (not in the storage's root folder either).
TEST_F(SessionPackagesTest, SavingADraftWithoutAFileNameIsRefused) {
  Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
  Ref<IQZModelPackage> draft = session->CreatePackage();
  ASSERT_TRUE(draft);
  ASSERT_TRUE(draft->get_FileName().empty());
  EXPECT_EQ(ErrorOf([&] { session->SavePackage(draft.get()); }), "No file name specified");
  EXPECT_EQ(ErrorOf([&] { session->SavePackageAs(draft.get(), ""); }), "No file name specified");
  EXPECT_TRUE(draft->get_FileName().empty());
  EXPECT_TRUE(session->ClosePackage(draft));
}

// The lock of the package's variables follows the user and the mode of the session that holds
// the package: only a designer in the design mode may change them.
TEST_F(SessionPackagesTest, TheVariablesLockFollowsTheUserAndTheMode) {
  const std::string file = File("Sales.tvp");
  MakeFile(file);
  {
    TQZCurrentUserGuard admin(fServer->Users()->FindUser("tester"));
    fServer->Users()->Add("viewer").As<IQZOrmelinUser>()->set_IsViewer(true);
  }
  struct TCase {
    const char* User;
    TQZApplicationMode Mode;
    bool Locked;
  };
  const TCase cases[] = {{"viewer", amDesign, true},
                         {"viewer", amRun, true},
                         {"tester", amDesign, false},
                         {"tester", amRun, true}};
  int32_t number = 20;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.User) + (c.Mode == amRun ? " run" : " design"));
    TQZOrmelinUser* user = fServer->Users()->FindUser(c.User);
    ASSERT_TRUE(user);
    Ref<TQZOrmelinServerSession> session =
        Make<TQZOrmelinServerSession>(fServer->Sessions().Options(), true);
    user->IncSessionCount();
    session->Initialize(fServer.get(), Ref<TQZOrmelinUser>(user), c.Mode, ++number);
    Ref<IQZModelPackage> package = session->OpenPackage(file, false, true);
    EXPECT_EQ(PackageOfInterface(package.get())->Variables()->PackageItems()->Restricted(),
              c.Locked);
    EXPECT_TRUE(session->ClosePackage(package));
  }
}

// A package of a session names it in its scope (its first entry is the session's token); a
// shared instance and a package outside a session name none, nor does a package whose session
// has gone.
TEST_F(SessionPackagesTest, APackagesScopeNamesItsSession) {
  const std::string base = File("Base.tvp");
  const std::string report = File("Report.tvp");
  MakeFile(base);
  MakeFile(report, {base});
  Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
  Ref<IQZModelPackage> opened = session->OpenPackage(report);
  Ref<IQZModelPackage> draft = session->CreatePackage();
  for (IQZModelPackage* own : {opened.get(), draft.get()})
    EXPECT_EQ(SessionOfScope(PackageOfInterface(own)->GetScope()).get(), session.get());
  TQZModelPackage* shared = LinkedOf(opened.get());
  ASSERT_TRUE(shared);
  EXPECT_FALSE(SessionOfScope(shared->GetScope()));
  TQZModelPackage* outside = Read(base);
  EXPECT_FALSE(SessionOfScope(outside->GetScope()));
  outside->ReleasePackageRef();

  TQZModelPackage* kept = PackageOfInterface(draft.get());
  kept->AddPackageRef();
  opened = nullptr;
  draft = nullptr;
  session = nullptr;
  EXPECT_FALSE(SessionOfScope(kept->GetScope()));
  kept->ReleasePackageRef();
}

// A link that is not this program's own link object cannot be followed: both the session's and
// the server's providers refuse it, naming the link's package.
class TForeignLinkName : public TQZImplements<TQZInterfacedObject, IQZModelPackageLinkName> {
  QZ_CLASS(TForeignLinkName, TQZInterfacedObject)

 public:
  TGUID get_Guid() override { return {}; }
  std::string get_Name() override { return "Foreign"; }
  std::string get_VersionMask() override { return {}; }
  void set_VersionMask(std::string_view) override {}
};
class TForeignLink : public TQZImplements<TQZInterfacedObject, IQZModelPackageLink> {
  QZ_CLASS(TForeignLink, TQZInterfacedObject)

 public:
  Ref<IQZModelPackage> get_Package() override { return nullptr; }
  Ref<IQZModelPackageLinkName> get_PackageName() override {
    auto name = Make<TForeignLinkName>();
    return Ref<IQZModelPackageLinkName>(static_cast<IQZModelPackageLinkName*>(name.get()));
  }
  std::string get_HintPath() override { return "Base.tvp"; }
  void set_HintPath(std::string_view) override {}
};

TEST_F(SessionPackagesTest, AForeignLinkObjectIsRefused) {
  const std::string file = File("Sales.tvp");
  MakeFile(file);
  Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
  Ref<IQZModelPackage> package = session->OpenPackage(file);
  Ref<IQZServerFileStorageProvider> sessionProvider =
      PackageOfInterface(package.get())->GetScope()->Find<IQZServerFileStorageProvider>();
  Ref<IQZServerFileStorageProvider> serverProvider =
      fServer->Scope()->Find<IQZServerFileStorageProvider>();
  ASSERT_TRUE(sessionProvider);
  ASSERT_TRUE(serverProvider);
  ASSERT_NE(sessionProvider.get(), serverProvider.get());
  auto link = Make<TForeignLink>();
  for (IQZServerFileStorageProvider* provider : {sessionProvider.get(), serverProvider.get()}) {
    Ref<IQZModelPackage> found;
    EXPECT_EQ(ErrorOf([&] {
                provider->OpenLinkedPackage(found, static_cast<IQZModelPackageLink*>(link.get()));
              }),
              "Failed to get the object reference to the package link with Foreign name");
    EXPECT_FALSE(found);
  }
}

// A package outside the sessions whose link opens a shared instance through the server counts
// as its referrer: the instance goes when the link goes or the package ends; a package that
// enters a session afterwards keeps it reachable.
TEST_F(SessionPackagesTest, APackageOutsideTheSessionsKeepsASharedInstanceOnlyThroughItsLink) {
  const std::string base = File("Base.tvp");
  MakeFile(base);
  struct TCase {
    const char* Name;
    int Ending;  // 0: the link is deleted, 1: the package ends, 2: it enters a session first
  };
  for (const TCase& c :
       {TCase{"link deleted", 0}, TCase{"package ends", 1}, TCase{"handed to a session", 2}}) {
    SCOPED_TRACE(c.Name);
    TQZModelPackage* loose = CreatePackageObject(fServer->Scope());
    loose->ModelUnits()->AddDefaultUnitItem();
    static_cast<TQZModelPackageLink*>(loose->References()->Add())->set_HintPath(base);
    TQZModelPackage* linked = loose->References()->Link(0)->Package();
    ASSERT_TRUE(linked);
    ASSERT_NE(SharedOf(linked), nullptr);
    EXPECT_EQ(SharedOf(linked)->Referrers(), 1);
    if (c.Ending == 0) {
      loose->References()->DeleteLink(0);
      EXPECT_EQ(fServer->SharedPackages().Count(), 0);
      loose->ReleasePackageRef();
    } else if (c.Ending == 1) {
      loose->ReleasePackageRef();
      EXPECT_EQ(fServer->SharedPackages().Count(), 0);
    } else {
      Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
      session->Packages()->AddDraft(loose);
      loose->ReleasePackageRef();
      // The session does not use that instance itself, so the server's count stays and the
      // link still reaches it.
      ASSERT_NE(SharedOf(linked), nullptr);
      EXPECT_EQ(SharedOf(linked)->Referrers(), 1);
      ASSERT_EQ(loose->References()->Link(0)->Package(), linked);
      EXPECT_EQ(linked->GetPackageName(), "Base");
      session = nullptr;
    }
  }
}

}  // namespace
}  // namespace qz
