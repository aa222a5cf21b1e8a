#include "server/server_session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/base/reference.h"
#include "core/log/log.h"
#include "core/platform/file_utils.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_logger.h"
#include "model/control/derived_vendor.h"
#include "model/vendors/model_vendors.h"
#include "model/workflow/module_vendors.h"
#include "server/package.h"
#include "server/package_storage.h"
#include "server/package_units.h"
#include "server/server.h"
#include "server/sessions_manager.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using qz::testing::ErrorOf;

// A package of the fake registry: only its identity matters (processes keep their targets
// weakly).
Ref<IUnknown> NewPackageObject() {
  Ref<TQZReferencedInterfacedObject> object = Make<TQZReferencedInterfacedObject>();
  return ObjectToIUnknown(object.get());
}

// What the sessions' fake package registries hold and record.
struct TPackageState {
  std::mutex Lock;
  std::vector<TQZSessionPackageInfo> Own;
  std::vector<std::string> Saved;  // file names written
  std::vector<std::thread::id> SaveThreads;
  std::vector<std::string> Failing;  // package files whose save raises
  std::vector<IUnknown*> Closed;
  bool RealSave = false;                 // SaveCopy writes through the server
  std::vector<TQZModelPackage*> Drafts;  // one use each
  std::vector<std::string> Opened;
  std::vector<std::string> SavedAs;
  ~TPackageState() {
    for (TQZModelPackage* p : Drafts) p->ReleasePackageRef();
  }
};

class TFakePackages : public TQZSessionPackages {
 public:
  explicit TFakePackages(TPackageState* state) : fState(state) {}
  std::vector<TQZSessionPackageInfo> OwnPackages() override {
    std::lock_guard guard(fState->Lock);
    return fState->Own;
  }
  Ref<IUnknown> PackageOfTarget(IUnknown* target) override {
    std::lock_guard guard(fState->Lock);
    for (const TQZSessionPackageInfo& p : fState->Own)
      if (p.Package.get() == target) return p.Package;
    return nullptr;
  }
  void SaveCopy(TQZOrmelinServerSession& session, const TQZSessionPackageInfo& package,
                const std::string& fileName) override {
    if (fState->RealSave) return TQZSessionPackages::SaveCopy(session, package, fileName);
    std::lock_guard guard(fState->Lock);
    for (const std::string& f : fState->Failing)
      if (f == package.FileName) CreateError("Disk full")->Raise();
    fState->Saved.push_back(fileName);
    fState->SaveThreads.push_back(std::this_thread::get_id());
  }
  void ClosePackage(IUnknown* package) override {
    std::lock_guard guard(fState->Lock);
    fState->Closed.push_back(package);
  }
  void AddDraft(TQZModelPackage* package) override {
    std::lock_guard guard(fState->Lock);
    package->AddPackageRef();
    fState->Drafts.push_back(package);
    TQZSessionPackageInfo info;
    info.Package = ObjectToIUnknown(package);
    info.Name = package->GetPackageName();
    fState->Own.push_back(std::move(info));
  }
  Ref<IQZModelPackage> OpenPackage(const std::string& fileName, bool, bool, bool) override {
    std::lock_guard guard(fState->Lock);
    fState->Opened.push_back(fileName);
    return nullptr;
  }
  void SavePackage(TQZModelPackage*, const std::string& fileName) override {
    std::lock_guard guard(fState->Lock);
    fState->SavedAs.push_back(fileName);
  }

 private:
  TPackageState* fState;
};

// The desktop host's session thread: runs what is posted to it, in order.
class TSessionThread {
 public:
  TSessionThread() : fThread([this] { Run(); }) {}
  ~TSessionThread() {
    {
      std::lock_guard guard(fLock);
      fStop = true;
    }
    fCv.notify_all();
    fThread.join();
  }
  bool Post(std::function<void()> proc) {
    {
      std::lock_guard guard(fLock);
      fQueue.push_back(std::move(proc));
    }
    fCv.notify_all();
    return true;
  }
  // Waits until everything posted so far has run.
  void Drain() {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    Post([&] {
      std::lock_guard guard(m);
      done = true;
      cv.notify_all();
    });
    std::unique_lock guard(m);
    cv.wait(guard, [&] { return done; });
  }
  std::thread::id Id() const { return fThread.get_id(); }

 private:
  void Run() {
    for (;;) {
      std::function<void()> proc;
      {
        std::unique_lock guard(fLock);
        fCv.wait(guard, [&] { return fStop || !fQueue.empty(); });
        if (fQueue.empty()) return;
        proc = std::move(fQueue.front());
        fQueue.pop_front();
      }
      proc();
    }
  }
  std::mutex fLock;
  std::condition_variable fCv;
  std::deque<std::function<void()>> fQueue;
  bool fStop = false;
  std::thread fThread;
};

// The auto-save worker's clock: a wait blocks until the event is set (signalled) or the test
// lets the time of the wait pass (Elapse: timed out). Every wait's time-out is recorded.
class TManualAutoSaveClock {
 public:
  TManualAutoSaveClock() { CreateEventHandle(fElapse, false, false); }
  ~TManualAutoSaveClock() { CloseHandleVar(fElapse); }
  TQZWaitResult Wait(TQZHandle event, uint32_t timeoutMs) {
    {
      std::lock_guard guard(fLock);
      fTimeouts.push_back(timeoutMs);
    }
    fCv.notify_all();
    const TQZHandle handles[] = {event, fElapse};
    int32_t index = -1;
    WaitForAnyHandle(handles, 2, index, kWaitInfinite);
    return index == 0 ? wrSignaled : wrTimeout;
  }
  void Elapse() { SetEventHandle(fElapse); }
  // Waits until the worker has begun its n-th wait; answers that wait's time-out.
  uint32_t WaitForWait(size_t n) {
    std::unique_lock guard(fLock);
    fCv.wait(guard, [&] { return fTimeouts.size() >= n; });
    return fTimeouts[n - 1];
  }
  size_t Waits() {
    std::lock_guard guard(fLock);
    return fTimeouts.size();
  }

 private:
  TQZHandle fElapse = nullptr;
  std::mutex fLock;
  std::condition_variable fCv;
  std::vector<uint32_t> fTimeouts;
};

class TFailedSink : public TQZImplements<TQZInterfacedObject, IQZAutoSavePackagesNotifyDelegate> {
  QZ_CLASS(TFailedSink, TQZInterfacedObject)

 public:
  void Invoke(const std::vector<std::string>& fileNames) override {
    {
      std::lock_guard guard(Lock);
      Calls.push_back(fileNames);
    }
    Cv.notify_all();
  }
  std::vector<std::vector<std::string>> WaitForCalls(size_t n) {
    std::unique_lock guard(Lock);
    Cv.wait(guard, [&] { return Calls.size() >= n; });
    return Calls;
  }
  std::mutex Lock;
  std::condition_variable Cv;
  std::vector<std::vector<std::string>> Calls;
};

class ServerSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fSavedIterations = TQZPasswordHash::Iterations();
    TQZPasswordHash::SetIterations(1000);
    fDir = fs::temp_directory_path() /
           ("tavrelo_session_" + std::to_string(std::random_device{}()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(fDir);
    StartServer();
    fLogger = Make<TQZMemoryLogger>();
    fLog = std::make_unique<ScopedLogger>(static_cast<IQZLogger*>(fLogger.get()));
  }
  // The server over the work folder, its sessions with the manual auto-save clock and fake
  // packages.
  void StartServer() {
    TQZOrmelinServerOptions options;
    options.WorkFolder = fDir.string();
    options.LocalUserName = "tester";
    options.SaveDelayMs = 60000;
    options.StartMemoryLog = false;
    options.ConfigurableComponents = [] { return std::vector<TGUID>{}; };
    options.ResolveSessionHost = [this](TQZOrmelinServerSession& session,
                                        std::string_view address) {
      return fResolve ? fResolve(session, address) : std::string();
    };
    fServer = TQZOrmelinServer::Create(std::move(options));
    TQZServerSessionOptions& o = fServer->Sessions().Options();
    o.AutoSaveWait = [this](TQZHandle event, uint32_t timeoutMs) {
      return fClock.Wait(event, timeoutMs);
    };
    o.Packages = [this](TQZOrmelinServerSession&) {
      fStates.push_back(std::make_unique<TPackageState>());
      return std::make_unique<TFakePackages>(fStates.back().get());
    };
  }
  void TearDown() override {
    fLog.reset();
    fServer.reset();
    std::error_code ec;
    fs::remove_all(fDir, ec);
    TQZPasswordHash::SetIterations(fSavedIterations);
  }
  std::function<std::string(TQZOrmelinServerSession&, std::string_view)> fResolve;
  void UseHostThread() {
    fServer->Sessions().SetHostProcedure(
        [this](TQZOrmelinServerSession&, std::function<void()> proc) {
          return fThread.Post(std::move(proc));
        });
  }
  std::vector<std::string> Messages(TQZLogLevel level) {
    std::vector<std::string> result;
    for (const TQZLogRecord& r : fLogger->Records())
      if (r.Level == level) result.push_back(r.Message);
    return result;
  }
  static TQZSessionPackageInfo Package(std::string name, std::string file, bool readOnly = false) {
    TQZSessionPackageInfo p;
    p.Package = NewPackageObject();
    p.Name = std::move(name);
    p.Version = "1.0.0";
    p.FileName = std::move(file);
    p.ReadOnly = readOnly;
    return p;
  }

  fs::path fDir;
  uint32_t fSavedIterations = 0;
  TManualAutoSaveClock fClock;
  TSessionThread fThread;
  std::vector<std::unique_ptr<TPackageState>> fStates;
  std::unique_ptr<TQZOrmelinServer> fServer;
  Ref<TQZMemoryLogger> fLogger;
  std::unique_ptr<ScopedLogger> fLog;
};

// Local sessions are numbered from 1, log their start with only the user and the session
// type, count as sessions of the user while they live and leave the server's list when they
// end.
TEST_F(ServerSessionTest, LocalSessionsAreNumberedAndListed) {
  Ref<TQZOrmelinServerSession> first = fServer->Sessions().CreateSession();
  Ref<TQZOrmelinServerSession> second = fServer->Sessions().CreateSession();
  EXPECT_EQ(first->Number(), 1);
  EXPECT_EQ(second->Number(), 2);
  EXPECT_EQ(first->GetName(), "tester:1");
  EXPECT_TRUE(first->get_LocalMode());
  EXPECT_NE(first->get_Guid(), second->get_Guid());
  EXPECT_EQ(first->GetRole(), srAdmin);
  EXPECT_EQ(first->get_CurrentUser()->get_Name(), "tester");
  TQZOrmelinUser* user = fServer->Users()->FindUser("tester");
  EXPECT_EQ(user->SessionCount(), 2);
  const std::vector<TQZLogRecord> records = fLogger->Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front().Message, "Initialized session for tester user");
  EXPECT_NE(records.front().Extra.find("USER_NAME"), std::string::npos);
  EXPECT_NE(records.front().Extra.find("Interactive session"), std::string::npos);
  EXPECT_EQ(records.front().Extra.find("CLIENT_IP"), std::string::npos);
  EXPECT_EQ(fServer->Sessions().List().size(), 2u);

  // The remote entry makes the next one.
  Ref<IQZLocalOrmelinServerSession> third;
  fServer->Sessions().LocalServer()->CreateSession(third);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->get_LocalMode());
  EXPECT_EQ(fServer->Sessions().List().back()->Number(), 3);

  first = nullptr;
  third = nullptr;
  EXPECT_EQ(fServer->Sessions().List().size(), 1u);
  EXPECT_EQ(user->SessionCount(), 1);
  EXPECT_EQ(Messages(llInfo).back(), "Closed session for tester user");
}

// QueueInSessionThread answers false until the host sets its procedure, then the host's
// answer.
TEST_F(ServerSessionTest, QueueInSessionThreadNeedsTheHostProcedure) {
  Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
  bool ran = false;
  EXPECT_FALSE(fServer->Sessions().QueueInSessionThread(*session, [&] { ran = true; }));
  UseHostThread();
  EXPECT_TRUE(fServer->Sessions().QueueInSessionThread(*session, [&] { ran = true; }));
  fThread.Drain();
  EXPECT_TRUE(ran);
  fServer->Sessions().SetHostProcedure(
      [](TQZOrmelinServerSession&, std::function<void()>) { return false; });
  EXPECT_FALSE(fServer->Sessions().QueueInSessionThread(*session, [] {}));
}

// Operations that need the server fail once the server has detached the session; the rights
// checks come first.
TEST_F(ServerSessionTest, ADetachedSessionNeedsItsServer) {
  Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
  EXPECT_TRUE(session->GetUsers());
  EXPECT_TRUE(session->get_Settings());
  EXPECT_EQ(session->get_Settings().get(), session->get_Settings().get());
  Ref<IQZOrmelinServerSettings> view = session->get_Settings();
  EXPECT_EQ(view->get_PackagePoolSize(), 10);
  fLog.reset();
  fServer.reset();
  EXPECT_EQ(ErrorOf([&] { session->GetUsers(); }), "Access denied");
  EXPECT_EQ(ErrorOf([&] { session->get_FileStorage(); }), "Tavrelo server session not initialized");
  EXPECT_EQ(ErrorOf([&] { session->StopSession(0); }),
            "Failed to stop execution of the active session processes, perhaps, the session has "
            "already been closed");
  Ref<IUnknown> package = NewPackageObject();
  EXPECT_EQ(ErrorOf([&] { session->StopPackage(package.get(), "Sales", 0); }),
            "Failed to stop the active processes in Sales package, perhaps, the session has "
            "already been closed");
  EXPECT_EQ(ErrorOf([&] { view->get_PackagePoolSize(); }), "Access denied");
  session = nullptr;
  // The view outlives its session without reaching it.
  EXPECT_EQ(ErrorOf([&] { view->get_PackagePoolSize(); }),
            "Tavrelo server session not initialized");
}

// The session's version information is the server's system variables: their ProductVersion
// is the program's version (the about box shows it); none once the server has gone.
TEST_F(ServerSessionTest, TheVersionInformationIsTheServersSystemVariables) {
  Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
  const Ref<IUnknown> info = session->get_Version();
  ASSERT_TRUE(info);
  const Ref<IQZVariables> variables = info.As<IQZVariables>();
  ASSERT_TRUE(variables);
  const Ref<IQZVariable> version = variables->get_Elements()->FindVariableItem("ProductVersion");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->get_Value()->get_AsString(), GetFileVersionValue(viProductVersion));
  EXPECT_FALSE(GetFileVersionValue(viProductVersion).empty());
  fLog.reset();
  fServer.reset();
  EXPECT_FALSE(session->get_Version());
}

// The derived vendors of every module of the session's own packages whose base is the vendor
// asked about, module by module; vendors derived from other kinds are left out.
TEST_F(ServerSessionTest, DerivedVendorsComeFromTheModulesOfTheOwnPackages) {
  Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
  TPackageState& state = *fStates.back();
  Ref<IQZModelComponentVendor> generic;
  ModelComponentVendorsLocator()->GetObject(IQZModelGenericComponentVendor::IID, generic);
  ASSERT_TRUE(generic);
  // The derived vendors are made by the factory the server offers in its scope.
  std::vector<TQZModelPackage*> models;
  std::vector<TQZModelComponentVendorItem*> derived;  // in the order the session lists them
  for (const char* name : {"Sales", "Stock"}) {
    TQZModelPackage* model = CreatePackageObject(fServer->Scope());
    models.push_back(model);
    for (int i = 0; i < 2; ++i) {
      TQZModelUnit* unit = model->ModelUnits()->AddDefaultUnitItem()->Unit();
      TQZModelNode* node = unit->WorkFlow()->ModelNodes()->AddModelNode();
      node->SetName(std::string(name) + std::to_string(i));
      node->Initialize(generic.get());
      node->SetGlobalNodeID(NewRandomGuid());
      TQZModelComponentVendorItem* item = CreateReferringVendor(unit, node, mvPublic, false);
      ASSERT_TRUE(item);
      derived.push_back(item);
    }
    TQZSessionPackageInfo info;
    info.Package = ObjectToIUnknown(model);
    info.Name = name;
    state.Own.push_back(info);
  }
  Ref<IQZDerivedModelComponentVendorUtils> utils =
      Ref<IUnknown>(ObjectToIUnknown(session.get())).As<IQZDerivedModelComponentVendorUtils>();
  ASSERT_TRUE(utils);
  auto infoOf = [](IQZModelComponentVendor* v) {
    return Ref<IUnknown>(v).As<IQZVendorInfo>().As<IQZModelComponentVendorInfo>();
  };
  const std::vector<Ref<IQZModelComponentVendorInfo>> found =
      utils->GetDerivedVendors(generic.get());
  ASSERT_EQ(found.size(), derived.size());
  for (size_t i = 0; i < found.size(); ++i)
    EXPECT_EQ(found[i].get(), infoOf(derived[i]->Vendor().get()).get()) << i;
  // Asked about one derived vendor: none derives from it.
  EXPECT_TRUE(utils->GetDerivedVendors(derived[0]->Vendor().get()).empty());
  // A package that is no longer the session's gives nothing.
  state.Own.erase(state.Own.begin());
  EXPECT_EQ(utils->GetDerivedVendors(generic.get()).size(), 2u);
  state.Own.clear();
  for (TQZModelPackage* model : models) model->ReleasePackageRef();
}

// Stopping cancels the selected processes and waits within the time-out: 0 answers false at
// once while they run; a package's stop touches only its own processes.
TEST_F(ServerSessionTest, StoppingCancelsAndWaits) {
  Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
  TPackageState& state = *fStates.back();
  state.Own = {Package("A", "/a.tvp"), Package("B", "/b.tvp")};
  Ref<IQZProgressTrackerProcess> a, b;
  session->Tracker()->CreateProcess(a, "Run A", state.Own[0].Package.get());
  session->Tracker()->CreateProcess(b, "Run B", state.Own[1].Package.get());
  a->StartProcess(100);
  b->StartProcess(100);
  auto* pa = dynamic_cast<TQZProgressTrackerProcess*>(a.get());
  auto* pb = dynamic_cast<TQZProgressTrackerProcess*>(b.get());
  ASSERT_TRUE(pa && pb);

  EXPECT_EQ(ErrorOf([&] { session->StopPackage(nullptr, "A", 0); }),
            "APackage parameter of TQZOrmelinServerSession.ClosePackage method must be "
            "initialized");
  EXPECT_FALSE(session->StopPackage(state.Own[0].Package.get(), "A", 0));
  EXPECT_TRUE(pa->CancelRequested());
  EXPECT_FALSE(pb->CancelRequested());
  a->Complete(kNoStatuses);
  EXPECT_TRUE(session->StopPackage(state.Own[0].Package.get(), "A", 0));

  EXPECT_FALSE(session->StopSession(0));
  EXPECT_TRUE(pb->CancelRequested());
  // A process that ends on another thread ends an unlimited wait.
  std::thread worker([&] { b->Complete(kNoStatuses); });
  EXPECT_TRUE(session->StopSession(-1));
  worker.join();
}

// Auto-save: a period of 5,000 ms wakes the worker every 10,000 ms; each pass writes
// "<file>.autosave" of every writable package with a file on the session's thread and tells
// the subscribers the failures as one array.
TEST_F(ServerSessionTest, AutoSaveWritesCopiesOnTheSessionThread) {
  UseHostThread();
  Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
  TPackageState& state = *fStates.back();
  state.Own = {Package("A", "/w/a.tvp"), Package("RO", "/w/ro.tvp", true), Package("Package1", ""),
               Package("B", "/w/b.tvp")};
  state.Failing = {"/w/b.tvp"};
  Ref<TFailedSink> sink = Make<TFailedSink>();
  Ref<IQZDelegateConnectionCookie> cookie = session->get_OnAutoSavePackages()->Advise(
      static_cast<IQZAutoSavePackagesNotifyDelegate*>(sink.get()));

  session->set_PackageAutoSavePeriod(5000);
  EXPECT_EQ(session->get_PackageAutoSavePeriod(), 5000);
  // The first wait sees the period's signal; the second waits for the interval.
  EXPECT_EQ(fClock.WaitForWait(2), 10000u);
  fClock.Elapse();
  EXPECT_EQ(sink->WaitForCalls(1)[0], std::vector<std::string>{"/w/b.tvp"});
  {
    std::lock_guard guard(state.Lock);
    EXPECT_EQ(state.Saved, std::vector<std::string>{"/w/a.tvp.autosave"});
    ASSERT_EQ(state.SaveThreads.size(), 1u);
    EXPECT_EQ(state.SaveThreads[0], fThread.Id());
    state.Failing.clear();
  }
  EXPECT_NE(Messages(llError).size(), 0u);
  EXPECT_EQ(Messages(llError).back(), "Error occurred while auto saving \"/w/b.tvp\" package");

  // All saved: an empty array. (Waits so far: the period's signal, the first pass's time-out,
  // its done signal.)
  EXPECT_EQ(fClock.WaitForWait(4), 10000u);
  fClock.Elapse();
  EXPECT_EQ(sink->WaitForCalls(2)[1], std::vector<std::string>{});

  // The same period again raises nothing, a negative one waits for the next signal only, and 0
  // after a positive one keeps 10,000 ms.
  EXPECT_EQ(fClock.WaitForWait(6), 10000u);
  session->set_PackageAutoSavePeriod(5000);
  session->set_PackageAutoSavePeriod(-1);
  EXPECT_EQ(fClock.WaitForWait(7), kWaitInfinite);
  session->set_PackageAutoSavePeriod(0);
  EXPECT_EQ(fClock.WaitForWait(8), 10000u);
  EXPECT_EQ(fClock.Waits(), 8u);
  cookie->Unadvise();
}

// Without a way into the session's thread a pass saves nothing and is logged.
TEST_F(ServerSessionTest, AutoSaveWithoutTheSessionThreadIsLogged) {
  Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
  TPackageState& state = *fStates.back();
  state.Own = {Package("A", "/w/a.tvp")};
  session->set_PackageAutoSavePeriod(20000);
  EXPECT_EQ(fClock.WaitForWait(2), 20000u);
  fClock.Elapse();
  fClock.WaitForWait(3);
  EXPECT_EQ(Messages(llError), std::vector<std::string>{"Packages auto save failed"});
  std::lock_guard guard(state.Lock);
  EXPECT_TRUE(state.Saved.empty());
}

// By default a process belongs to the package found in its target's interface scope.
TEST(SessionPackages, TheTargetsScopeNamesThePackage) {
  struct TDefault : TQZSessionPackages {
    std::vector<TQZSessionPackageInfo> OwnPackages() override { return {}; }
    void ClosePackage(IUnknown*) override {}
    void AddDraft(TQZModelPackage*) override {}
    Ref<IQZModelPackage> OpenPackage(const std::string&, bool, bool, bool) override {
      return nullptr;
    }
    void SavePackage(TQZModelPackage*, const std::string&) override {}
  } packages;
  TQZModelPackage* package = TQZModelPackage::Create();
  Ref<IUnknown> identity = ObjectToIUnknown(package);
  EXPECT_EQ(packages.PackageOfTarget(identity.get()).get(), identity.get());
  Ref<IUnknown> other = NewPackageObject();
  EXPECT_FALSE(packages.PackageOfTarget(other.get()));
  EXPECT_FALSE(packages.PackageOfTarget(nullptr));
  identity = nullptr;
  package->ReleasePackageRef();
}

// What the sessions manager asks of the server: the pool follows PackagePoolSize and is
// listed under "Pool of packages"; clearing it keeps its capacity; a package's read-only mark;
// host names only for a live session, through the resolver.
TEST_F(ServerSessionTest, ServerServicesForTheSessionsManager) {
  EXPECT_EQ(fServer->PackagePool().Capacity(), 10);
  fServer->Settings()->set_PackagePoolSize(3);
  EXPECT_EQ(fServer->PackagePool().Capacity(), 3);

  TQZModelPackage* pooled = TQZModelPackage::Create();
  pooled->SetFileName("/w/Pooled.tvp");
  pooled->SetReadOnly(true);
  fServer->PackagePool().AddContainer(
      "/w/Pooled.tvp", std::make_unique<TQZServerModelPackageContainer>(pooled, std::nan("")));
  Ref<TQZOrmelinServerSession> own = fServer->Sessions().CreateSession();
  Ref<IQZOrmelinSessionsManager> manager = own->GetSessionsManager();
  manager->UpdateSessionInfos();
  ASSERT_EQ(manager->get_Count(), 3);
  Ref<IQZManagedSessionInfo> pool = manager->SessionInfo(2);
  EXPECT_EQ(pool->get_Name(), "Pool of packages");
  EXPECT_EQ(pool->get_Capacity(), 3);
  ASSERT_EQ(pool->get_Count(), 1);
  EXPECT_EQ(pool->PackageInfo(0)->get_Path(), "/w/Pooled.tvp");
  EXPECT_EQ(pool->PackageInfo(0)->get_Name(), "Pooled");
  EXPECT_FALSE(pool->PackageInfo(0)->get_ReadOnly());  // only session nodes show the mark
  EXPECT_TRUE(fServer->IsPackageReadOnly(static_cast<IQZModelPackage*>(pooled)));
  EXPECT_EQ(ErrorOf([&] { fServer->IsPackageReadOnly(nullptr); }),
            "Failed to get the object reference to the package with  name");

  manager->ClearPackagePool();
  EXPECT_EQ(fServer->PackagePool().Count(), 0);
  EXPECT_EQ(fServer->PackagePool().Capacity(), 3);
  manager->UpdateSessionInfos();
  EXPECT_EQ(manager->SessionInfo(2)->get_Count(), 0);

  EXPECT_EQ(fServer->ResolveSessionHost(own->get_Guid(), "10.0.0.7"), "");
  std::vector<std::string> asked;
  fResolve = [&](TQZOrmelinServerSession& session, std::string_view address) {
    asked.push_back(session.GetName() + "@" + std::string(address));
    return std::string("host7");
  };
  EXPECT_EQ(fServer->ResolveSessionHost(own->get_Guid(), "10.0.0.7"), "host7");
  EXPECT_EQ(fServer->ResolveSessionHost(NewRandomGuid(), "10.0.0.8"), "");
  EXPECT_EQ(asked, std::vector<std::string>{"tester:1@10.0.0.7"});
}

// A pending database login of a test connection: records how it was answered.
class TFakeDatabaseLogin : public TQZImplements<TQZInterfacedObject, IQZDatabaseLogin> {
  QZ_CLASS(TFakeDatabaseLogin, TQZInterfacedObject)

 public:
  Ref<IQZConnectionVendor> get_Vendor() override { return nullptr; }
  std::string get_DatabaseTag() override { return "Sales"; }
  std::string get_DatabasePath() override { return "db://sales"; }
  std::string get_UserName() override { return "reader"; }
  bool HasUserName() override { return true; }
  void Login(std::string_view user, std::string_view password) override {
    Answers.push_back("Login " + std::string(user) + "/" + std::string(password));
  }
  void LoginIgnore() override { Answers.push_back("Ignore"); }
  std::vector<std::string> Answers;
};

class TDatabaseLoginSink : public TQZImplements<TQZInterfacedObject, IQZDatabaseLoginDelegate> {
  QZ_CLASS(TDatabaseLoginSink, TQZInterfacedObject)

 public:
  void Invoke(IQZDatabaseLogin* login) override {
    ++Calls;
    login->Login("alice", login->get_DatabaseTag());
  }
  int Calls = 0;
};

class TOtherDelegate : public TQZImplements<TQZInterfacedObject, IQZNotifyDelegate> {
  QZ_CLASS(TOtherDelegate, TQZInterfacedObject)

 public:
  void Invoke() override {}
};

// A login prompt goes to the session the calling thread works for: without a subscriber (or
// without a session: another thread, an ended session, no server) it is answered with
// LoginIgnore at once; a subscriber is given the request and answers it.
TEST_F(ServerSessionTest, DatabaseLoginPromptsReachTheCallingSession) {
  const auto prompt = [] {
    auto login = Make<TFakeDatabaseLogin>();
    PromptDatabaseLogin(static_cast<IQZDatabaseLogin*>(login.get()));
    return login->Answers;
  };
  const std::vector<std::string> ignored{"Ignore"};
  EXPECT_EQ(prompt(), ignored);  // no session on this thread yet
  Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
  EXPECT_EQ(prompt(), ignored);  // no point yet
  Ref<IQZDelegateConnectionPoint> untyped = session->get_OnDatabaseLoginPrompt();
  ASSERT_TRUE(untyped);
  EXPECT_EQ(untyped.get(), session->get_OnDatabaseLoginPrompt().get());
  auto* point = dynamic_cast<IQZDatabaseLoginDelegateConnectionPoint*>(untyped.get());
  ASSERT_NE(point, nullptr);
  EXPECT_EQ(point->get_ConnectionInterfaceGuid(), IQZDatabaseLoginDelegate::IID);
  EXPECT_EQ(prompt(), ignored);  // no subscriber
  auto other = Make<TOtherDelegate>();
  IQZConnectionPoint* asPoint = point;
  EXPECT_NE(ErrorOf([&] { asPoint->Advise(static_cast<IQZConnectionSink*>(other.get())); }),
            qz::testing::kNoError);
  auto sink = Make<TDatabaseLoginSink>();
  Ref<IQZDelegateConnectionCookie> cookie =
      point->Advise(static_cast<IQZDatabaseLoginDelegate*>(sink.get()));
  EXPECT_EQ(prompt(), std::vector<std::string>{"Login alice/Sales"});
  EXPECT_EQ(sink->Calls, 1);

  std::vector<std::string> elsewhere;
  std::thread([&] { elsewhere = prompt(); }).join();  // a thread of no session
  EXPECT_EQ(elsewhere, ignored);
  EXPECT_EQ(sink->Calls, 1);

  cookie->Unadvise();
  EXPECT_EQ(prompt(), ignored);
  cookie = point->Advise(static_cast<IQZDatabaseLoginDelegate*>(sink.get()));
  untyped = nullptr;
  fServer.reset();  // the server's handler goes with it
  EXPECT_EQ(prompt(), ignored);
  EXPECT_EQ(sink->Calls, 1);
}

TEST(SessionsManagerProgress, AverageRoundsHalvesToEven) {
  EXPECT_EQ(AveragePercent({10, 25}), 18);
  EXPECT_EQ(AveragePercent({10, 15}), 12);
  EXPECT_EQ(AveragePercent({1, 2}), 2);
  EXPECT_EQ(AveragePercent({}), 0);
  EXPECT_EQ(AveragePercent({33, 33, 34}), 33);
}

// The manager lists the sessions, then "Shared packages", then "Pool of packages"; a later
// session comes before the fixed nodes; its own node cannot be closed.
TEST_F(ServerSessionTest, SessionsManagerNodes) {
  Ref<TQZOrmelinServerSession> own = fServer->Sessions().CreateSession();
  Ref<TQZOrmelinServerSession> other = fServer->Sessions().CreateSession();
  Ref<IQZOrmelinSessionsManager> manager = own->GetSessionsManager();
  EXPECT_EQ(manager->get_Count(), 0);
  manager->UpdateSessionInfos();
  ASSERT_EQ(manager->get_Count(), 4);
  const char* names[] = {"tester:1", "tester:2", "Shared packages", "Pool of packages"};
  const TQZManagedSessionType types[] = {mstSelf, mstClient, mstShared, mstPool};
  const int32_t capacities[] = {-1, -1, -1, 10};
  for (int32_t i = 0; i < 4; ++i) {
    Ref<IQZManagedSessionInfo> node = manager->SessionInfo(i);
    EXPECT_EQ(node->get_Name(), names[i]);
    EXPECT_EQ(node->get_SessionType(), types[i]);
    EXPECT_EQ(node->get_Capacity(), capacities[i]);
    EXPECT_EQ(node->ResolveIP(), "");
  }
  EXPECT_EQ(manager->SessionInfo(0)->get_Role(), srAdmin);
  EXPECT_EQ(ErrorOf([&] { manager->SessionInfo(4); }),
            "Index value 4 of \"Items\" parameter is out of [0; 3] range");
  EXPECT_EQ(ErrorOf([&] { manager->CloseSession(manager->SessionInfo(0).get()); }),
            "tester:1 session closing forbidden");
  EXPECT_EQ(ErrorOf([&] { manager->CloseSession(manager->SessionInfo(2).get()); }),
            "Shared packages session closing forbidden");
  EXPECT_EQ(ErrorOf([&] { manager->CloseSession(nullptr); }),
            "ASession parameter of TQZOrmelinSessionsManager.CloseSession method must be "
            "initialized");

  Ref<TQZOrmelinServerSession> third = fServer->Sessions().CreateSession();
  manager->UpdateSessionInfos();
  ASSERT_EQ(manager->get_Count(), 5);
  EXPECT_EQ(manager->SessionInfo(2)->get_Name(), "tester:3");
  EXPECT_EQ(manager->SessionInfo(3)->get_Name(), "Shared packages");

  // Sending to the pool node does nothing and logs nothing.
  fLogger->Clear();
  manager->SendMessageToSession(manager->SessionInfo(4).get(), "hello");
  EXPECT_EQ(fLogger->RecordCount(), 0u);

  // Closing another session: it leaves the server's list and the manager's nodes.
  Ref<IQZManagedSessionInfo> node = manager->SessionInfo(1);
  EXPECT_TRUE(manager->CloseSession(node.get(), -1));
  EXPECT_EQ(manager->get_Count(), 4);
  EXPECT_EQ(fServer->Sessions().List().size(), 2u);
  EXPECT_TRUE(other->ClosedByManager());
  EXPECT_EQ(ErrorOf([&] { manager->CloseSession(node.get()); }),
            "The passed object is not a session node in Session Manager");
  EXPECT_EQ(Messages(llInfo).back(), "tester:2 session closed from Session Manager");

  // A session that ended is dropped at the next update.
  third = nullptr;
  manager->UpdateSessionInfos();
  EXPECT_EQ(manager->get_Count(), 3);
}

// A session whose user is shown messages (when it accepts them) and that has a client address.
class TMessagingSession : public TQZOrmelinServerSession {
  QZ_CLASS(TMessagingSession, TQZOrmelinServerSession)

 public:
  TMessagingSession(TQZServerSessionOptions options, bool localMode, bool accepts,
                    std::string address)
      : TQZOrmelinServerSession(std::move(options), localMode),
        fAccepts(accepts),
        fAddress(std::move(address)) {}
  bool SendMessage(std::string_view text) override {
    if (!fAccepts) return false;
    Received.emplace_back(text);
    return true;
  }
  std::string GetSessionIP() const override { return fAddress; }
  std::vector<std::string> Received;

 private:
  bool fAccepts;
  std::string fAddress;
};

// The manager stops a session and a package of one, and sends messages: each success is
// logged with its named values, a refused message logs nothing, and a node whose session or
// package has gone names what is missing.
TEST_F(ServerSessionTest, TheSessionsManagerStopsAndSendsMessages) {
  // Whether each new session accepts messages: the own one, two that do, one that does not.
  std::vector<bool> accepting{true, true, true, false};
  size_t made = 0;
  fServer->Sessions().Options().MakeSession = [&](const TQZServerSessionOptions& options,
                                                  bool local) -> Ref<TQZOrmelinServerSession> {
    const bool accepts = accepting.at(made++);
    return Make<TMessagingSession>(options, local, accepts, made == 4 ? "10.0.0.9" : "");
  };
  Ref<TQZOrmelinServerSession> own = fServer->Sessions().CreateSession();
  Ref<TQZOrmelinServerSession> a = fServer->Sessions().CreateSession();
  TPackageState& stateA = *fStates.back();
  stateA.Own = {Package("Sales", "")};
  Ref<TQZOrmelinServerSession> b = fServer->Sessions().CreateSession();
  Ref<TQZOrmelinServerSession> c = fServer->Sessions().CreateSession();
  UseHostThread();
  Ref<IQZOrmelinSessionsManager> manager = own->GetSessionsManager();
  manager->UpdateSessionInfos();
  ASSERT_EQ(manager->get_Count(), 6);
  auto lastInfo = [&] {
    const std::vector<TQZLogRecord> records = fLogger->Records();
    for (auto it = records.rbegin(); it != records.rend(); ++it)
      if (it->Level == llInfo) return it->Message + " " + it->Extra;
    return std::string();
  };
  auto contains = [](const std::string& text, std::initializer_list<std::string_view> parts) {
    for (std::string_view part : parts)
      if (text.find(part) == std::string::npos) return ::testing::AssertionFailure() << text;
    return ::testing::AssertionSuccess();
  };

  Ref<IQZManagedSessionInfo> nodeA = manager->SessionInfo(1);
  Ref<IQZManagedSessionInfo> nodeB = manager->SessionInfo(2);
  Ref<IQZManagedSessionInfo> nodeC = manager->SessionInfo(3);
  EXPECT_TRUE(manager->StopSession(nodeA.get(), 0));
  EXPECT_TRUE(contains(
      lastInfo(), {"tester:2 session stopped from Session Manager", "SESSION_NAME", "tester:2"}));
  EXPECT_EQ(ErrorOf([&] { manager->StopSession(nullptr); }),
            "ASession parameter of TQZOrmelinSessionsManager.StopSession method must be "
            "initialized");

  Ref<IQZManagedPackageInfo> sales = nodeA->PackageInfo(0);
  EXPECT_TRUE(manager->StopPackage(sales.get(), 0));
  EXPECT_TRUE(contains(lastInfo(),
                       {"Sales package stopped from Session Manager", "PACKAGE_NAME", "Sales"}));

  fLogger->Clear();
  manager->SendMessageToSession(nodeA.get(), "Saving in 5 minutes");
  EXPECT_EQ(dynamic_cast<TMessagingSession*>(a.get())->Received,
            std::vector<std::string>{"Saving in 5 minutes"});
  EXPECT_TRUE(contains(lastInfo(), {"Message sent to the user", "SESSION_NAME", "tester:2",
                                    "MESSAGE", "Saving in 5 minutes"}));
  fLogger->Clear();
  manager->SendMessageToSession(nodeC.get(), "refused");
  EXPECT_EQ(fLogger->RecordCount(), 0u);

  const struct {
    bool SkipOwn;
    const char* Names;
  } broadcasts[] = {{false, "tester:1, tester:2, tester:3"}, {true, "tester:2, tester:3"}};
  for (const auto& broadcast : broadcasts) {
    SCOPED_TRACE(broadcast.SkipOwn);
    fLogger->Clear();
    manager->SendMessageToAllActiveSessions("Restart at noon", broadcast.SkipOwn);
    ASSERT_EQ(fLogger->RecordCount(), 1u);
    EXPECT_TRUE(contains(lastInfo(), {"Message sent to all active users", "SESSION_NAMES",
                                      broadcast.Names, "MESSAGE", "Restart at noon"}));
  }
  EXPECT_EQ(dynamic_cast<TMessagingSession*>(own.get())->Received,
            std::vector<std::string>{"Restart at noon"});

  // An address the server cannot name: "Not available", asked once.
  int asked = 0;
  fResolve = [&](TQZOrmelinServerSession&, std::string_view) {
    ++asked;
    return std::string();
  };
  EXPECT_EQ(nodeC->ResolveIP(), "Not available");
  manager->ResolveSessionsIP();
  EXPECT_EQ(asked, 1);

  // The package has left its session, then the session has ended.
  stateA.Own.clear();
  EXPECT_EQ(ErrorOf([&] { manager->StopPackage(sales.get(), 0); }),
            "No Sales package found in tester:2 session. It may have already been closed");
  a = nullptr;
  EXPECT_EQ(ErrorOf([&] { manager->StopPackage(sales.get(), 0); }),
            "No session with Sales package found. It may have already been closed");
  b = nullptr;
  const std::string gone = "No tester:3 session found. It may have already been closed";
  EXPECT_EQ(ErrorOf([&] { manager->StopSession(nodeB.get(), 0); }), gone);
  EXPECT_EQ(ErrorOf([&] { manager->CloseSession(nodeB.get(), 0); }), gone);
  EXPECT_EQ(ErrorOf([&] { manager->SendMessageToSession(nodeB.get(), "x"); }), gone);
  fThread.Drain();
}

// The session lists the derived vendors of its own packages' modules for a vendor; what is
// asked about must be a vendor (its vendor information), and a package without modules that
// define any gives none.
TEST_F(ServerSessionTest, DerivedVendorsAreAskedOfAVendor) {
  Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
  TPackageState& state = *fStates.back();
  TQZModelPackage* model = TQZModelPackage::Create();
  model->ModelUnits()->AddDefaultUnitItem();
  model->ModelUnits()->AddDefaultUnitItem();
  TQZSessionPackageInfo sales;
  sales.Package = ObjectToIUnknown(model);
  sales.Name = "Sales";
  state.Own = {Package("Draft", ""), sales};
  Ref<IQZDerivedModelComponentVendorUtils> utils =
      Ref<IUnknown>(ObjectToIUnknown(session.get())).As<IQZDerivedModelComponentVendorUtils>();
  ASSERT_TRUE(utils);
  const std::string notAVendor = "Interface with " +
                                 GuidToString(IQZModelComponentVendorInfo::IID) +
                                 " identifier not supported by the object";
  EXPECT_EQ(ErrorOf([&] { utils->GetDerivedVendors(state.Own[0].Package.get()); }), notAVendor);
  Ref<IQZModelComponentVendor> generic;
  ModelComponentVendorsLocator()->GetObject(IQZModelGenericComponentVendor::IID, generic);
  ASSERT_TRUE(generic);
  EXPECT_TRUE(utils->GetDerivedVendors(generic.get()).empty());
  state.Own.clear();
  sales.Package = nullptr;
  model->ReleasePackageRef();
}

// A session object that cannot be made gives the user's session back and is logged as a
// failed login.
TEST_F(ServerSessionTest, ASessionThatCannotBeMadeIsAFailedLogin) {
  fServer->Sessions().Options().MakeSession = [](const TQZServerSessionOptions&,
                                                 bool) -> Ref<TQZOrmelinServerSession> {
    throw std::runtime_error("no room for a session");
  };
  EXPECT_EQ(ErrorOf([&] { fServer->Sessions().CreateSession(); }), "no room for a session");
  EXPECT_EQ(fServer->Users()->FindUser("tester")->SessionCount(), 0);
  EXPECT_TRUE(fServer->Sessions().List().empty());
  std::vector<std::string> warnings;
  for (const TQZLogRecord& r : fLogger->Records())
    if (r.Level == llWarn) warnings.push_back(r.Message);
  EXPECT_EQ(warnings, std::vector<std::string>{"Failed to log into tester account"});
}

// A package node's progress is the even-rounded average of its processes; a process that ends
// is dropped at the next refresh and the progress goes with the last one.
TEST_F(ServerSessionTest, SessionsManagerPackageProgress) {
  Ref<TQZOrmelinServerSession> own = fServer->Sessions().CreateSession();
  Ref<TQZOrmelinServerSession> worker = fServer->Sessions().CreateSession();
  TPackageState& state = *fStates.back();
  state.Own = {Package("Sales", ""), Package("Stock", "")};
  Ref<IQZProgressTrackerProcess> p1, p2;
  worker->Tracker()->CreateProcess(p1, "One", state.Own[0].Package.get());
  worker->Tracker()->CreateProcess(p2, "Two", state.Own[0].Package.get());
  p1->StartProcess(100);
  p2->StartProcess(100);
  p1->Step(10);
  p2->Step(25);
  Ref<IQZOrmelinSessionsManager> manager = own->GetSessionsManager();
  manager->UpdateSessionInfos();
  Ref<IQZManagedSessionInfo> node = manager->SessionInfo(1);
  ASSERT_EQ(node->get_Count(), 2);
  Ref<IQZManagedPackageInfo> sales = node->PackageInfo(0);
  EXPECT_EQ(sales->get_Name(), "Sales");
  EXPECT_EQ(sales->get_Version(), "1.0.0");
  EXPECT_EQ(sales->get_ReferenceCount(), -1);
  ASSERT_TRUE(sales->get_Progress());
  EXPECT_EQ(sales->get_Progress()->get_Percent(), 18);
  EXPECT_FALSE(node->PackageInfo(1)->get_Progress());

  p2->Complete(kNoStatuses);
  manager->UpdateSessionInfos();
  ASSERT_TRUE(sales->get_Progress());
  EXPECT_EQ(sales->get_Progress()->get_Percent(), 10);
  p1->Complete(kNoStatuses);
  manager->UpdateSessionInfos();
  EXPECT_FALSE(sales->get_Progress());

  // Stopping and closing a package from the manager reach the session.
  UseHostThread();
  EXPECT_TRUE(manager->StopPackage(sales.get(), 0));
  EXPECT_TRUE(manager->ClosePackage(sales.get(), 0));
  fThread.Drain();
  std::lock_guard guard(state.Lock);
  EXPECT_EQ(state.Closed, std::vector<IUnknown*>{state.Own[0].Package.get()});
}

// Calls OnWarn after recording a warning (on the logging thread).
class TWarnHookLogger : public TQZMemoryLogger {
  QZ_CLASS(TWarnHookLogger, TQZMemoryLogger)

 public:
  void LogFmtEx(TQZLogLevel level, std::string_view fmt, TQZLogArgNames argNames,
                TQZLogArgs args) override {
    TQZMemoryLogger::LogFmtEx(level, fmt, argNames, args);
    if (level == llWarn && OnWarn) OnWarn();
  }
  std::function<void()> OnWarn;
};

// A session that ends cancels its processes and waits for them within the server's stop
// time-out; past it the processes still running are logged and the end waits on.
TEST_F(ServerSessionTest, AnEndingSessionWaitsForItsProcesses) {
  fServer->Settings()->set_StopTimeout(0);
  Ref<TWarnHookLogger> hook = Make<TWarnHookLogger>();
  ScopedLogger scoped(static_cast<IQZLogger*>(hook.get()));
  Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
  Ref<IQZProgressTrackerProcess> import, read, write;
  session->Tracker()->CreateProcess(import, "Import", nullptr);
  import->StartProcess(2);
  import->CreateChildProcess(read, "Read file", 0, nullptr);
  import->CreateChildProcess(write, "Write, table", 0, nullptr);
  read->StartProcess(10);
  bool completed = false;
  hook->OnWarn = [&] {
    read->Complete(kNoStatuses);
    write->Complete(kNoStatuses);
    import->Complete(kNoStatuses);
    completed = true;
  };
  session = nullptr;
  EXPECT_TRUE(completed);
  std::vector<std::string> warnings;
  for (const TQZLogRecord& r : hook->Records())
    if (r.Level == llWarn) warnings.push_back(r.Message + " " + r.Extra);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].substr(0, warnings[0].find(" {")),
            "Failed to terminate tester user session for 0 milliseconds. Number of processes not "
            "completed: 1. List of active subprocesses: \"1.1. Read file\". List of not started "
            "subprocesses: \"1.2. Write, table\".");
  EXPECT_NE(warnings[0].find("NOT_STARTED_CHILD_PROCESS_CAPTIONS"), std::string::npos);
}

// A user without the administrator right is refused the administrators' services; its role
// follows its rights.
TEST_F(ServerSessionTest, NonAdministratorsAreRefused) {
  TQZOrmelinUser* viewer = nullptr;
  {
    TQZCurrentUserGuard admin(fServer->Users()->FindUser("tester"));
    Ref<IQZBaseOrmelinUser> added = fServer->Users()->Add("viewer");
    Ref<IQZOrmelinUser> user = added.As<IQZOrmelinUser>();
    user->set_IsViewer(true);
    viewer = fServer->Users()->FindUser("viewer");
  }
  ASSERT_TRUE(viewer);
  Ref<TQZOrmelinServerSession> session =
      Make<TQZOrmelinServerSession>(fServer->Sessions().Options(), true);
  viewer->IncSessionCount();
  session->Initialize(fServer.get(), Ref<TQZOrmelinUser>(viewer), amDesign, 7);
  EXPECT_EQ(session->GetRole(), srViewer);
  EXPECT_EQ(session->GetName(), "viewer:7");
  EXPECT_EQ(ErrorOf([&] { session->GetUsers(); }), "Access denied");
  EXPECT_EQ(ErrorOf([&] { session->GetSharedDirectories(); }), "Access denied");
  EXPECT_EQ(ErrorOf([&] { session->get_Settings(); }), "Access denied");
  EXPECT_EQ(ErrorOf([&] { session->GetSessionsManager(); }), "Access denied");
  EXPECT_TRUE(session->get_CurrentUser());
  session = nullptr;
  EXPECT_EQ(viewer->SessionCount(), 0);
}

// The auto-save copy of a package of this process is written through the server's storage
// beside the package file; the package keeps its file name and the original file is untouched.
TEST_F(ServerSessionTest, AutoSaveWritesThePackageCopyFile) {
  UseHostThread();
  Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
  TPackageState& state = *fStates.back();
  state.RealSave = true;
  const std::string file = (fDir / "Sales.tvp").string();
  TQZModelPackage* model = TQZModelPackage::Create();
  model->ModelUnits()->AddDefaultUnitItem();
  model->SetFileName(file);
  const TGUID guid = model->Info()->GetGuid();
  TQZSessionPackageInfo sales;
  sales.Package = ObjectToIUnknown(model);
  sales.Name = "Sales";
  sales.FileName = file;
  state.Own = {sales};
  Ref<TFailedSink> sink = Make<TFailedSink>();
  Ref<IQZDelegateConnectionCookie> cookie = session->get_OnAutoSavePackages()->Advise(
      static_cast<IQZAutoSavePackagesNotifyDelegate*>(sink.get()));
  session->set_PackageAutoSavePeriod(60000);
  EXPECT_EQ(fClock.WaitForWait(2), 60000u);
  fClock.Elapse();
  EXPECT_EQ(sink->WaitForCalls(1)[0], std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(file + ".autosave"));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(model->FileName(), file);
  EXPECT_EQ(model->Info()->GetGuid(), guid);
  cookie->Unadvise();
  state.Own.clear();
  sales.Package = nullptr;
  model->ReleasePackageRef();
}

// Drafts are named "Package<n>" after the first number no own package carries; a draft is
// modified unless it is untouched (one empty module, version "1.0.0"); read-only packages
// never are.
TEST_F(ServerSessionTest, DraftsAndTheirModifiedCheck) {
  Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
  TPackageState& state = *fStates.back();
  state.Own = {Package("Package1", "")};
  Ref<IQZModelPackage> first = session->CreatePackage();
  Ref<IQZModelPackage> second = session->CreatePackage();
  EXPECT_EQ(first->get_Name()->get_Name(), "Package2");
  EXPECT_EQ(second->get_Name()->get_Name(), "Package3");
  EXPECT_FALSE(session->IsPackageModified(nullptr));
  TQZModelPackage* model = PackageOfInterface(first.get());
  ASSERT_TRUE(model);
  EXPECT_TRUE(session->IsPackageModified(first.get()));  // no module yet
  model->ModelUnits()->AddDefaultUnitItem();
  EXPECT_FALSE(session->IsPackageModified(first.get()));
  PackageOfInterface(second.get())->ModelUnits()->AddDefaultUnitItem();
  EXPECT_TRUE(session->QueryModifiedPackages().empty());
  first->get_Name()->set_Version("1.0.1");
  EXPECT_TRUE(session->IsPackageModified(first.get()));
  const std::vector<Ref<IQZModelPackage>> modified = session->QueryModifiedPackages();
  ASSERT_EQ(modified.size(), 1u);
  EXPECT_EQ(modified[0].get(), first.get());
  model->SetReadOnly(true);
  EXPECT_FALSE(session->IsPackageModified(first.get()));
  EXPECT_EQ(model->Info()->GetLocale(), fServer->Settings()->get_Locale()->get_LocaleName());
  // The draft's nodes convert text with that locale.
  EXPECT_EQ(model->LocaleSettings()->get_LocaleName(), fServer->Locale()->get_LocaleName());

  // A package with a file is compared with its file.
  TQZModelPackage* stored = PackageOfInterface(second.get());
  TQZPackageSaveRequest request;
  request.FileName = (fDir / "Stock.tvp").string();
  request.UserName = "tester";
  double fileTime = 0;
  Ref<TQZPackageEditLock> lock;
  SavePackageFile(stored, fServer->RootFileStorage(), request, fileTime, lock);
  ASSERT_EQ(stored->FileName(), request.FileName);
  EXPECT_FALSE(session->IsPackageModified(second.get()));
  second->get_Name()->set_Version("2.0.0");
  EXPECT_TRUE(session->IsPackageModified(second.get()));
  // A stored file that cannot be read any more is a change, and the other packages are still
  // listed.
  model->SetReadOnly(false);
  second->get_Name()->set_Version("1.0.0");
  fs::remove(request.FileName);
  EXPECT_TRUE(session->IsPackageModified(second.get()));
  std::vector<Ref<IQZModelPackage>> listed;
  EXPECT_EQ(ErrorOf([&] { listed = session->QueryModifiedPackages(); }), qz::testing::kNoError);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].get(), first.get());
  EXPECT_EQ(listed[1].get(), second.get());
}

// Opening and saving resolve the path in the user's storage; closing stops the package's
// processes first and clears the caller's reference.
TEST_F(ServerSessionTest, OpeningSavingAndClosingPackages) {
  Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
  TPackageState& state = *fStates.back();
  std::string absolute;
  ASSERT_TRUE(session->get_FileStorage()->TryGetAbsolutePath("Sales.tvp", absolute));
  session->OpenPackage("Sales.tvp");
  Ref<IQZModelPackage> draft = session->CreatePackage();
  session->SavePackageAs(draft.get(), "Sales.tvp");
  {
    std::lock_guard guard(state.Lock);
    EXPECT_EQ(state.Opened, std::vector<std::string>{absolute});
    EXPECT_EQ(state.SavedAs, std::vector<std::string>{absolute});
  }
  EXPECT_EQ(ErrorOf([&] { session->SavePackageAs(nullptr, "x.tvp"); }),
            "APackage parameter of TQZOrmelinServerSession.SavePackageAs method must be "
            "initialized");
  const std::string nul("a\0b.tvp", 7);
  EXPECT_EQ(ErrorOf([&] { session->OpenPackage(nul); }), "Invalid file path: \"" + nul + "\"");
  Ref<IQZModelPackage> none;
  EXPECT_EQ(ErrorOf([&] { session->ClosePackage(none); }),
            "APackage parameter of TQZOrmelinServerSession.ClosePackage method must be "
            "initialized");
  Ref<IQZProgressTrackerProcess> run;
  session->Tracker()->CreateProcess(run, "Run",
                                    ObjectToIUnknown(PackageOfInterface(draft.get())).get());
  run->StartProcess(1);
  Ref<IQZModelPackage> kept = draft;
  EXPECT_FALSE(session->ClosePackage(kept, 0));
  EXPECT_TRUE(kept);
  run->Complete(kNoStatuses);
  EXPECT_TRUE(session->ClosePackage(kept, 0));
  EXPECT_FALSE(kept);
  std::lock_guard guard(state.Lock);
  EXPECT_EQ(state.Closed.size(), 1u);
}

class TClosedSink : public TQZImplements<TQZInterfacedObject, IQZManagedPackageNotifyDelegate> {
  QZ_CLASS(TClosedSink, TQZInterfacedObject)

 public:
  void Invoke(IQZModelPackage* package) override { Names.push_back(package->get_FileName()); }
  std::vector<std::string> Names;
};

// Closing a package from the manager first tells the session's subscribers, then closes it on
// the session's thread; without a way into that thread the close is refused and nothing is
// left queued.
TEST_F(ServerSessionTest, ClosingAPackageFromTheManager) {
  Ref<TQZOrmelinServerSession> own = fServer->Sessions().CreateSession();
  Ref<TQZOrmelinServerSession> other = fServer->Sessions().CreateSession();
  TPackageState& state = *fStates.back();
  TQZModelPackage* model = TQZModelPackage::Create();
  model->SetFileName("/w/Sales.tvp");
  TQZSessionPackageInfo sales;
  sales.Package = ObjectToIUnknown(model);
  sales.Name = "Sales";
  sales.FileName = "/w/Sales.tvp";
  state.Own = {sales};
  Ref<TClosedSink> sink = Make<TClosedSink>();
  Ref<IQZDelegateConnectionCookie> cookie = other->get_OnCloseManagedPackage()->Advise(
      static_cast<IQZManagedPackageNotifyDelegate*>(sink.get()));
  Ref<IQZOrmelinSessionsManager> manager = own->GetSessionsManager();
  manager->UpdateSessionInfos();
  Ref<IQZManagedPackageInfo> node = manager->SessionInfo(1)->PackageInfo(0);
  EXPECT_EQ(node->get_Path(), "/w/Sales.tvp");

  EXPECT_EQ(ErrorOf([&] { manager->ClosePackage(node.get(), 0); }),
            "Failed to close Sales package from Session Manager. Probably, the session has "
            "already been closed");
  EXPECT_EQ(sink->Names, std::vector<std::string>{"/w/Sales.tvp"});
  EXPECT_EQ(ErrorOf([&] { manager->ClosePackage(nullptr, 0); }),
            "APackage parameter of TQZOrmelinSessionsManager.ClosePackage method must be "
            "initialized");

  UseHostThread();
  EXPECT_TRUE(manager->ClosePackage(node.get(), 0));
  fThread.Drain();
  {
    std::lock_guard guard(state.Lock);
    // Only the accepted close ran.
    EXPECT_EQ(state.Closed, std::vector<IUnknown*>{sales.Package.get()});
  }
  EXPECT_EQ(manager->SessionInfo(1)->get_Count(), 0);
  EXPECT_EQ(Messages(llInfo).back(), "Sales package closed from Session Manager");
  EXPECT_EQ(ErrorOf([&] { manager->ClosePackage(node.get(), 0); }),
            "The passed object is not a package node in Session Manager");
  cookie->Unadvise();
  state.Own.clear();
  sales.Package = nullptr;
  model->ReleasePackageRef();
}

// A new session's scope holds its own services and lies under the server's before the
// SessionCreated hook sees it; only then does it join the server's list.
TEST_F(ServerSessionTest, TheSessionCreatedHookSeesTheSessionScopedUnderTheServer) {
  std::vector<int32_t> seen;
  size_t listedDuringHook = 99;
  fServer->Sessions().Options().SessionCreated = [&](TQZOrmelinServerSession& session) {
    seen.push_back(session.Number());
    listedDuringHook = fServer->Sessions().List().size();
    TQZInterfacesScope* scope = session.Scope();
    ASSERT_TRUE(scope);
    EXPECT_TRUE(scope->Find<IQZOrmelinServerModelLockHelper>()) << "the server's service";
    Ref<IQZProgressTracker> tracker = scope->Find<IQZProgressTracker>();
    EXPECT_EQ(tracker.get(), static_cast<IQZProgressTracker*>(session.Tracker()));
    EXPECT_EQ(scope->Find<IQZConfigBackupService>().get(),
              static_cast<IQZConfigBackupService*>(session.UndoService()));
    EXPECT_TRUE(scope->Find<IQZEditableApplicationContext>());
    EXPECT_TRUE(scope->Find<IQZEditableProcessingContext>());
  };
  Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
  EXPECT_EQ(seen, std::vector<int32_t>{1});
  EXPECT_EQ(listedDuringHook, 0u);
  EXPECT_EQ(fServer->Sessions().List().size(), 1u);
  // The session marks itself as a server session for the workflow code.
  Ref<IQZOrmelinServerSessionToken> token;
  EXPECT_TRUE(Supports(static_cast<IQZLocalOrmelinServerSession*>(session.get()), token));
}

// A failure after the login (making the session object, or the SessionCreated hook) gives the
// user's session back once, is logged as a failed login and lists no session; the next
// session still gets its own number.
TEST_F(ServerSessionTest, AFailureAfterTheLoginGivesTheSessionBack) {
  struct TCase {
    const char* Name;
    bool FailMake;
  };
  for (const TCase& c : {TCase{"make", true}, TCase{"hook", false}}) {
    SCOPED_TRACE(c.Name);
    fLogger->Clear();
    TQZServerSessionOptions& options = fServer->Sessions().Options();
    options.MakeSession = nullptr;
    options.SessionCreated = nullptr;
    if (c.FailMake)
      options.MakeSession = [](const TQZServerSessionOptions&,
                               bool) -> Ref<TQZOrmelinServerSession> {
        throw std::runtime_error("session refused");
      };
    else
      options.SessionCreated = [](TQZOrmelinServerSession&) {
        throw std::runtime_error("session refused");
      };
    EXPECT_EQ(ErrorOf([&] { fServer->Sessions().CreateSession(); }), "session refused");
    TQZOrmelinUser* user = fServer->Users()->FindUser("tester");
    EXPECT_EQ(user->SessionCount(), 0);
    EXPECT_TRUE(fServer->Sessions().List().empty());
    EXPECT_EQ(Messages(llWarn), std::vector<std::string>{"Failed to log into tester account"});
  }
  fServer->Sessions().Options().MakeSession = nullptr;
  fServer->Sessions().Options().SessionCreated = nullptr;
  Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
  EXPECT_EQ(session->Number(), 2) << "the hook's session took number 1";
  EXPECT_EQ(fServer->Users()->FindUser("tester")->SessionCount(), 1);
}

// A session that is already ending cannot be closed from the sessions manager: the close
// raises, and the ending goes on.
TEST_F(ServerSessionTest, ClosingAnEndingSessionFromTheManagerIsRefused) {
  struct TClosingPackages : TFakePackages {
    TClosingPackages(TPackageState* state, TQZOrmelinServerSession& session, std::string& error)
        : TFakePackages(state), fSession(session), fError(error) {}
    ~TClosingPackages() override {
      fError = ErrorOf([&] { fSession.CloseFromManager(0); });
    }
    TQZOrmelinServerSession& fSession;
    std::string& fError;
  };
  std::string error;
  fServer->Sessions().Options().Packages = [&](TQZOrmelinServerSession& session) {
    fStates.push_back(std::make_unique<TPackageState>());
    return std::make_unique<TClosingPackages>(fStates.back().get(), session, error);
  };
  Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
  session = nullptr;
  EXPECT_EQ(error,
            "Failed to close session from Session Manager. Probably, it has already been "
            "closed");
  EXPECT_TRUE(fServer->Sessions().List().empty());
  EXPECT_EQ(fServer->Users()->FindUser("tester")->SessionCount(), 0);
}

// A draft takes the server's locale; while the server's locale is one the system does not
// know, no draft is made and the draft numbers are not used up.
TEST_F(ServerSessionTest, NoDraftIsMadeWithAnUnsupportedServerLocale) {
  fServer.reset();
  {
    std::ofstream out(fDir / "Settings.cfg");
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings Locale=\"xx-YY\"/>\n";
  }
  StartServer();
  Ref<TQZOrmelinServerSession> session = fServer->Sessions().CreateSession();
  ASSERT_EQ(fServer->Settings()->get_LocaleName(), "xx_YY");
  EXPECT_EQ(ErrorOf([&] { session->CreatePackage(); }), "\"xx_YY\" locale not supported");
  EXPECT_TRUE(fStates.back()->Drafts.empty());
  fServer->Settings()->get_Locale()->set_LocaleName("");
  Ref<IQZModelPackage> draft = session->CreatePackage();
  ASSERT_TRUE(draft);
  EXPECT_EQ(PackageOfInterface(draft.get())->GetPackageName(), "Package1");
}

}  // namespace
}  // namespace qz
