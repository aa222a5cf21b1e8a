// Package containers: the open counts by kind and their log lines, the edit lock a session
// container holds, and the package pool's trimming.
#include "server/package_containers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/log/log.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_logger.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Hints(TQZMemoryLogger* logger) {
  std::vector<std::string> result;
  for (const TQZLogRecord& r : logger->Records())
    if (r.Level == llHint) result.push_back(r.Message);
  return result;
}

TEST(PackageContainers, CountsByKindAndTheirLogLines) {
  TQZModelPackage* package = TQZModelPackage::Create();
  auto logger = Make<TQZMemoryLogger>(llTrace);
  {
    ScopedLogger scoped(logger.get());
    TQZModelPackageContainer draft(package);
    draft.Open(0);
    draft.Open(0);  // a repeated opening stays at 1
    EXPECT_EQ(draft.OpenCount(0), 1);
    draft.Open(1);
    draft.Open(1);
    EXPECT_EQ(draft.OpenCount(1), 2);
    draft.Close(0);
    EXPECT_FALSE(draft.Unused());
    draft.Close(1);
    draft.Close(1);
    EXPECT_TRUE(draft.Unused());
    package->SetFileName("/data/Sales.tvp");
    draft.Open(0);
    package->SetReadOnly(true);
    draft.Open(2);
    draft.Close(0);
  }
  const std::vector<std::string> expected = {
      "Package draft created",
      "Package draft created",
      "Package draft created",
      "Package draft created",
      "Package draft closed",
      "Package draft closed",
      "Package draft closed",
      "\"/data/Sales.tvp\" package opened in the edit mode",
      "\"/data/Sales.tvp\" package opened in the read-only mode",
      "\"/data/Sales.tvp\" package closed"};
  EXPECT_EQ(Hints(logger.get()), expected);
  package->ReleasePackageRef();
}

TEST(PackageContainers, ASessionContainerGivesItsEditLockUpWhenItGoes) {
  std::random_device rd;
  const fs::path dir = fs::temp_directory_path() / ("tavrelo_lock_" + std::to_string(rd()));
  fs::create_directories(dir);
  const std::string file = (dir / "A.tvp").string();
  TQZModelPackage* package = TQZModelPackage::Create();
  {
    Ref<TQZPackageEditLock> lock;
    ASSERT_TRUE(TryLockPackageFile(file, lock));
    TQZLockedModelPackageContainer container(package, 0, lock);
    EXPECT_EQ(container.LockFileName(), file + ".lck");
    lock = nullptr;
    Ref<TQZPackageEditLock> other;
    EXPECT_FALSE(TryLockPackageFile(file, other));
  }
  EXPECT_FALSE(fs::exists(file + ".lck"));
  Ref<TQZPackageEditLock> again;
  EXPECT_TRUE(TryLockPackageFile(file, again));
  again->Unlock();
  package->ReleasePackageRef();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST(PackageContainers, AServerContainerReleasesItsPackageUnlessDetached) {
  TQZModelPackage* package = TQZModelPackage::Create();
  package->AddPackageRef();
  {
    TQZServerModelPackageContainer shared(package, 1.0);
    int session = 0;
    auto* s = reinterpret_cast<IUnknown*>(&session);
    EXPECT_TRUE(shared.AddSession(s));
    EXPECT_FALSE(shared.AddSession(s));
    shared.AddReferrer();
    EXPECT_TRUE(shared.RemoveSession(s));
    EXPECT_FALSE(shared.Unused());
    shared.RemoveReferrer();
    EXPECT_TRUE(shared.Unused());
  }
  EXPECT_EQ(package->UseCount(), 1);
  {
    TQZServerModelPackageContainer shared(package, 1.0);
    EXPECT_EQ(shared.DetachPackage(), package);
  }
  EXPECT_EQ(package->ReleasePackageRef(), 0);
}

TEST(PackagePool, StartsEmptyWithCapacityTenAndTrimsOldestFirst) {
  std::map<std::string, double> times;
  TQZPackagePool pool({[&](const std::string& name) { return times[name]; },
                       [](TQZModelPackage*) { return true; }});
  EXPECT_EQ(pool.Capacity(), 10);
  EXPECT_EQ(pool.Count(), 0);
  int listed = 0;
  pool.EnumeratePackages([&](IQZModelPackage*, int32_t) { ++listed; });
  EXPECT_EQ(listed, 0);
  auto add = [&](const std::string& name, double time) {
    times[name] = time;
    TQZModelPackage* package = TQZModelPackage::Create();
    package->SetFileName("/p/" + name + ".tvp");
    pool.AddContainer(name, std::make_unique<TQZServerModelPackageContainer>(package, time));
  };
  add("a", 3);
  add("b", 1);
  add("c", 2);
  add("d", 4);
  pool.SetSize(3);  // one too many: the oldest ("b") goes
  EXPECT_EQ(pool.Count(), 3);
  auto pooled = [&] {
    std::vector<std::string> names;
    pool.EnumeratePackages([&](IQZModelPackage* p, int32_t) {
      names.push_back(PackageOfInterface(p)->GetPackageName());
    });
    return names;
  };
  EXPECT_EQ(pooled(), (std::vector<std::string>{"a", "c", "d"}));
  times["a"] = 9;  // "a" changed on disk: stale
  pool.SetSize(2);
  EXPECT_EQ(pool.Count(), 2);
  EXPECT_EQ(pool.Capacity(), 2);
  EXPECT_EQ(pooled(), (std::vector<std::string>{"c", "d"}));
  add("e", 0.5);
  pool.SetSize(1);  // more than one too many: the oldest up to the excess go
  EXPECT_EQ(pooled(), (std::vector<std::string>{"d"}));
  pool.Clear();
  EXPECT_EQ(pool.Count(), 0);
  EXPECT_EQ(pool.Capacity(), 1);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

TEST(PackageFileGuards, ASelfReferenceRaisesAndASecondOpenerWaits) {
  TQZPackageFileGuards guards;
  guards.Enter("/p/A.tvp");
  // The same thread meets the guard again: a package that references itself.
  EXPECT_EQ(testing::ErrorOf([&] { guards.Enter("/p/A.tvp"); }),
            "\"/p/A.tvp\" package contains circular reference to itself");
  guards.Enter("/p/B.tvp");  // other files are not held up
  std::atomic<bool> entered{false};
  std::thread other([&] {
    guards.Enter("/p/A.tvp");
    entered = true;
    guards.Leave("/p/A.tvp");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered.load());
  guards.Leave("/p/A.tvp");
  other.join();
  EXPECT_TRUE(entered.load());
  guards.Leave("/p/B.tvp");
}

// Two threads that each hold one file and wait for the other's: the second wait would close
// the circle, so it raises instead, and the first goes on once the second lets its file go.
TEST(PackageFileGuards, ACircleOfWaitsAcrossThreadsRaises) {
  TQZPackageFileGuards guards;
  std::atomic<int> holding{0};
  std::vector<std::string> errors(2);
  const auto open = [&](int i, const std::string& first, const std::string& second) {
    guards.Enter(first);
    ++holding;
    while (holding.load() < 2) std::this_thread::yield();
    errors[i] = testing::ErrorOf([&] {
      guards.Enter(second);
      guards.Leave(second);
    });
    guards.Leave(first);
  };
  std::thread a([&] { open(0, "/p/A.tvp", "/p/B.tvp"); });
  std::thread b([&] { open(1, "/p/B.tvp", "/p/A.tvp"); });
  a.join();
  b.join();
  const int raised = (errors[0] != testing::kNoError) + (errors[1] != testing::kNoError);
  EXPECT_EQ(raised, 1) << errors[0] << " / " << errors[1];
  for (const std::string& e : errors) {
    if (e == testing::kNoError) continue;
    EXPECT_NE(e.find("package contains circular reference to itself"), std::string::npos) << e;
  }
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

TEST(SharedPackages, TwoSessionsShareOneContainerAndAChangedFileIsNotReused) {
  std::map<std::string, double> times{{"/p/Lib.tvp", 10.0}};
  TQZSharedPackageList list([&](const std::string& name) {
    auto it = times.find(name);
    return it == times.end() ? std::nan("") : it->second;
  });
  int first = 0, second = 0;
  auto* s1 = reinterpret_cast<IUnknown*>(&first);
  auto* s2 = reinterpret_cast<IUnknown*>(&second);
  TQZModelPackage* lib = TQZModelPackage::Create();
  lib->SetFileName("/p/Lib.tvp");
  EXPECT_EQ(list.Find("/p/Lib.tvp", s1, true), nullptr);
  TQZServerModelPackageContainer* shared = list.Create(lib, s1, 10.0);
  EXPECT_TRUE(lib->GetReadOnly());
  // The second session finds the same container and joins its users.
  EXPECT_EQ(list.Find("/p/Lib.tvp", s2, true), shared);
  EXPECT_EQ(shared->Sessions().size(), 2u);
  EXPECT_EQ(list.Detach(shared, s1), nullptr);  // not the only user
  // The file changed on disk: the old instance is not reused.
  times["/p/Lib.tvp"] = 11.0;
  EXPECT_EQ(list.Find("/p/Lib.tvp", s1, true), nullptr);
  // It goes with its last user.
  list.RemoveSession(lib, s1);
  EXPECT_EQ(list.Count(), 1);
  list.RemoveSession(lib, s2);
  EXPECT_EQ(list.Count(), 0);
}

TEST(SharedPackages, AReferencedSharedPackageCountsItsReferrers) {
  std::map<std::string, double> times{{"/p/A.tvp", 1.0}, {"/p/B.tvp", 1.0}};
  TQZSharedPackageList list([&](const std::string& name) { return times[name]; });
  int session = 0;
  auto* s = reinterpret_cast<IUnknown*>(&session);
  TQZModelPackage* b = TQZModelPackage::Create();
  b->SetFileName("/p/B.tvp");
  TQZServerModelPackageContainer* sharedB = list.Create(b, s, 1.0);
  TQZModelPackage* a = TQZModelPackage::Create();
  a->SetFileName("/p/A.tvp");
  static_cast<TQZModelPackageLink*>(a->References()->Add())->SetPackage(b, false);
  TQZServerModelPackageContainer* sharedA = list.Create(a, s, 1.0);
  EXPECT_EQ(sharedB->Referrers(), 1);
  EXPECT_TRUE(list.SharedReferencesValid(a));
  times["/p/B.tvp"] = 2.0;  // B changed: A's links are stale, A is not reused
  EXPECT_FALSE(list.SharedReferencesValid(a));
  EXPECT_EQ(list.Find("/p/A.tvp", s, false), nullptr);
  list.RemoveSession(b, s);  // still referenced by A
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.FindContainer(a), sharedA);
  list.RemoveSession(a, s);  // A goes, and B with it: no user, no referrer left
  EXPECT_EQ(list.Count(), 0);
}

}  // namespace
}  // namespace qz
