// The program execution node in the server's packages: it runs in a package created here or
// trusted by the user, a template changed outside the program breaks the trust, and the
// component setting disables the node everywhere.
#include "server/trusted_exec.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "config/component_settings.h"
#include "core/log/log.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_env.h"
#include "core/testing/scoped_logger.h"
#include "model/control/supernode.h"
#include "model/model_vendors.h"
#include "nodes/io/exec_cmd_engine.h"
#include "server/package.h"
#include "server/package_storage.h"
#include "server/package_units.h"
#include "server/server.h"
#include "server/server_session.h"
#include "storage/file_storage_common.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using qz::testing::ErrorOf;
using qz::testing::kNoError;

constexpr std::string_view kForbidden = "Node execution forbidden by security settings";

// A package of this test: its scope under the server's, where the node kinds are found.
TQZModelPackage* NewPackage(TQZOrmelinServer& server) {
  TQZModelPackage* package = TQZModelPackage::Create();
  InitializeChildScope(server.Scope(), package->GetScope()->AsScope());
  return package;
}

// A package read from the server's storage, its scope under the server's.
TQZModelPackage* ReadPackage(TQZOrmelinServer& server, const std::string& fileName) {
  double fileTime = 0;
  return OpenPackageFile(server.RootFileStorage(), fileName, server.LocalUserName(), fileTime,
                         server.Scope());
}

// A session's packages read from and written to the server's storage, each held with one use.
class TFilePackages : public TQZSessionPackages {
 public:
  TFilePackages(TQZOrmelinServer& server, TQZOrmelinServerSession& session)
      : fServer(server), fSession(session) {}
  ~TFilePackages() override {
    for (TQZModelPackage* p : fHeld) p->ReleasePackageRef();
  }
  std::vector<TQZSessionPackageInfo> OwnPackages() override {
    std::vector<TQZSessionPackageInfo> own;
    for (TQZModelPackage* p : fHeld) {
      TQZSessionPackageInfo info;
      info.Package = ObjectToIUnknown(p);
      info.Name = p->GetPackageName();
      info.FileName = p->FileName();
      own.push_back(std::move(info));
    }
    return own;
  }
  void ClosePackage(IUnknown*) override {}
  void AddDraft(TQZModelPackage* package) override {
    package->AddPackageRef();
    InitializeChildScope(fServer.Scope(), package->GetScope()->AsScope());
    Hold(package);
    if (package->ModelUnits()->GetCount() == 0) package->ModelUnits()->AddDefaultUnitItem();
  }
  Ref<IQZModelPackage> OpenPackage(const std::string& fileName, bool, bool, bool) override {
    TQZModelPackage* package = ReadPackage(fServer, fileName);
    Hold(package);
    return Ref<IQZModelPackage>(static_cast<IQZModelPackage*>(package));
  }
  void SavePackage(TQZModelPackage* package, const std::string& fileName) override {
    TQZPackageSaveRequest request;
    request.FileName = fileName;
    request.UserName = fServer.LocalUserName();
    double time = 0;
    Ref<TQZPackageEditLock> lock;
    SavePackageFile(package, fServer.RootFileStorage(), request, time, lock);
    if (lock) lock->Unlock();
  }

 private:
  // Runs report to the session's progress tracker.
  void Hold(TQZModelPackage* package) {
    fHeld.push_back(package);
    package->GetScope()->Add(static_cast<IQZProgressTracker*>(fSession.Tracker()));
  }
  TQZOrmelinServer& fServer;
  TQZOrmelinServerSession& fSession;
  std::vector<TQZModelPackage*> fHeld;
};

// The exec node's kind as the workflows find it, and its switch.
Ref<IQZModelComponentVendor> ExecKind() {
  Ref<IQZModelComponentVendor> kind;
  ModelComponentVendorsLocator()->GetObject(IQZExecCmdComponentVendor::IID, kind);
  return kind;
}

Ref<IQZComponentDisableSettings> ExecSwitch() {
  Ref<IQZModelComponentEngineVendor> vendor;
  ModelComponentEngineVendorsLocator()->GetObject(IQZExecCmdEngineVendor::IID, vendor);
  return vendor.As<IQZComponentConfigurable>()->get_Settings().As<IQZComponentDisableSettings>();
}

TQZModelWorkFlow* FirstFlow(IQZModelPackage* package) {
  return PackageOfInterface(package)->ModelUnits()->UnitItem(0)->Unit()->WorkFlow();
}

TQZModelNode* AddExecNode(TQZModelWorkFlow* flow, std::string_view cmdLine) {
  Ref<IQZModelNode> node = flow->ModelNodes()->AddModelNodeOf(ExecKind().get(), false);
  node->get_Component()->get_Engine().As<IQZExecCmdEngine>()->set_CmdLine(cmdLine);
  return dynamic_cast<TQZModelNode*>(node.get());
}

Ref<IQZExecCmdEngine> ExecEngine(TQZModelNode* node) {
  return node->GetComponent()->get_Engine().As<IQZExecCmdEngine>();
}

// The first program execution node of the package's first module.
TQZModelNode* ExecNodeOf(IQZModelPackage* package) {
  TQZModelNodes* nodes = FirstFlow(package)->ModelNodes();
  for (int32_t i = 0; i < nodes->GetCount(); ++i)
    if (nodes->ModelNodeAt(i)->GetComponent()->get_Engine().As<IQZExecCmdEngine>())
      return nodes->ModelNodeAt(i);
  return nullptr;
}

// What a new run of the node gives: its error, else "exit <Result>".
std::string RunNode(TQZModelNode* node) {
  const std::string error = ErrorOf([&] {
    node->Deactivate(namSynchronous);  // a node that ran already runs again
    node->Activate(pmExecute, namSynchronous);
  });
  if (error != kNoError) return error;
  auto* engine = dynamic_cast<TQZExecCmdEngine*>(ExecEngine(node).get());
  return "exit " + std::to_string(engine->Outcome().ResultCode);
}

// The nodes' file storage: the server's own. A package of the server names no package context
// yet, through which the model's resolver would find it.
IQZFileStorage* gNodeStorage = nullptr;
void ServerStorageResolver(Ref<IQZFileStorage>& storage, IUnknown*) {
  storage = Ref<IQZFileStorage>(gNodeStorage);
}

class TrustedExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fSavedIterations = TQZPasswordHash::Iterations();
    TQZPasswordHash::SetIterations(1000);
    fDir = fs::temp_directory_path() /
           ("tavrelo_trust_" + std::to_string(std::random_device{}()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(fDir / "home");
    fHome = std::make_unique<ScopedEnv>("HOME", (fDir / "home").c_str());
    fSavedResolver = SetFileStorageResolver(&ServerStorageResolver);
    StartServer();
  }
  void TearDown() override {
    SetFileStorageResolver(fSavedResolver);
    gNodeStorage = nullptr;
    fSession = nullptr;
    fServer.reset();
    fHome.reset();
    std::error_code ec;
    fs::remove_all(fDir, ec);
    TQZPasswordHash::SetIterations(fSavedIterations);
  }
  void StartServer() {
    fSession = nullptr;
    fServer.reset();
    TQZOrmelinServerOptions options;
    options.WorkFolder = (fDir / "work").string();
    fs::create_directories(options.WorkFolder);
    options.LocalUserName = "tester";
    options.SaveDelayMs = 60000;
    options.StartMemoryLog = false;
    options.ConfigurableComponents = [] { return std::vector<TGUID>{}; };
    fServer = TQZOrmelinServer::Create(std::move(options));
    fServer->Sessions().Options().Packages = [this](TQZOrmelinServerSession& session) {
      return std::make_unique<TFilePackages>(*fServer, session);
    };
    fSession = fServer->Sessions().CreateSession();
    gNodeStorage = fServer->RootFileStorage();
  }
  std::string Path(std::string_view name) const { return (fDir / "home" / name).string(); }
  // A package written by another program: never through a session of this server.
  void WriteForeignPackage(const std::string& file, std::string_view cmdLine) {
    TQZModelPackage* package = NewPackage(*fServer);
    package->ModelUnits()->AddDefaultUnitItem();
    AddExecNode(package->ModelUnits()->UnitItem(0)->Unit()->WorkFlow(), cmdLine);
    TQZPackageSaveRequest request;
    request.FileName = file;
    double time = 0;
    Ref<TQZPackageEditLock> lock;
    SavePackageFile(package, fServer->RootFileStorage(), request, time, lock);
    if (lock) lock->Unlock();
    package->ReleasePackageRef();
  }
  // Changes the node's template in the saved file behind the program's back.
  void EditOutside(const std::string& file, std::string_view cmdLine) {
    double time = 0;
    TQZModelPackage* package = ReadPackage(*fServer, file);
    ExecEngine(ExecNodeOf(static_cast<IQZModelPackage*>(package)))->set_CmdLine(cmdLine);
    TQZPackageSaveRequest request;
    request.FileName = file;
    Ref<TQZPackageEditLock> lock;
    SavePackageFile(package, fServer->RootFileStorage(), request, time, lock);
    package->ReleasePackageRef();
  }

  fs::path fDir;
  uint32_t fSavedIterations = 0;
  std::unique_ptr<ScopedEnv> fHome;
  TQZFileStorageResolver fSavedResolver = nullptr;
  std::unique_ptr<TQZOrmelinServer> fServer;
  Ref<TQZOrmelinServerSession> fSession;
};

// Created here: the draft runs its node, so does the saved file after a restart; a template
// edited in the program keeps the trust (the save records it); one edited outside breaks it.
TEST_F(TrustedExecTest, APackageCreatedHereRunsUntilATemplateChangesOutside) {
  Ref<IQZModelPackage> draft = fSession->CreatePackage();
  TQZModelNode* node = AddExecNode(FirstFlow(draft.get()), "/bin/true");
  EXPECT_EQ(RunNode(node), "exit 0");
  const std::string file = Path("Created.tvp");
  fSession->SavePackageAs(draft.get(), file);
  EXPECT_EQ(RunNode(node), "exit 0");
  // Edited in the program: still trusted, before and after the save.
  ExecEngine(node)->set_CmdLine("/bin/false");
  EXPECT_EQ(RunNode(node), "exit 1");
  fSession->SavePackage(draft.get());
  draft = nullptr;

  StartServer();
  Ref<IQZModelPackage> reopened = fSession->OpenPackage(file);
  EXPECT_EQ(RunNode(ExecNodeOf(reopened.get())), "exit 1");
  EXPECT_EQ(PackageExecTemplates(PackageOfInterface(reopened.get())),
            std::vector<std::string>{"/bin/false"});
  reopened = nullptr;

  StartServer();
  EditOutside(file, "/bin/true");
  Ref<IQZModelPackage> changed = fSession->OpenPackage(file);
  EXPECT_EQ(RunNode(ExecNodeOf(changed.get())), kForbidden);
  // The program's own save does not make it trusted again.
  fSession->SavePackage(changed.get());
  EXPECT_EQ(RunNode(ExecNodeOf(changed.get())), kForbidden);
  // The record of the work folder: the saved package's GUID alone (the draft's first GUID went).
  std::ifstream in(fDir / "work" / "TrustedPackages.cfg");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find(GuidToString(changed->get_Name()->get_Guid())), std::string::npos);
  size_t entries = 0;
  for (std::string line; std::getline(text, line);) entries += !line.empty() && line[0] == '{';
  EXPECT_EQ(entries, 1u) << text.str();
}

// From elsewhere: refused until the user trusts it; then it runs, also after a restart.
TEST_F(TrustedExecTest, APackageFromElsewhereRunsOnceTrusted) {
  const std::string file = Path("Foreign.tvp");
  WriteForeignPackage(file, "/bin/false");
  Ref<IQZModelPackage> foreign = fSession->OpenPackage(file);
  TQZModelNode* node = ExecNodeOf(foreign.get());
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(RunNode(node), kForbidden);
  EXPECT_FALSE(fServer->TrustedExec()->IsTrusted(PackageOfInterface(foreign.get())));
  fSession->TrustPackage(foreign.get());
  EXPECT_EQ(RunNode(node), "exit 1");
  foreign = nullptr;

  StartServer();
  Ref<IQZModelPackage> again = fSession->OpenPackage(file);
  EXPECT_EQ(RunNode(ExecNodeOf(again.get())), "exit 1");
  EXPECT_EQ(ErrorOf([&] { fSession->TrustPackage(nullptr); }),
            "APackage parameter of TQZOrmelinServerSession.TrustPackage method must be "
            "initialized");
}

// The component setting wins over the trust.
TEST_F(TrustedExecTest, TheComponentSettingDisablesTheNodeInTrustedPackages) {
  Ref<IQZModelPackage> draft = fSession->CreatePackage();
  TQZModelNode* node = AddExecNode(FirstFlow(draft.get()), "/bin/true");
  ASSERT_TRUE(fServer->TrustedExec()->IsTrusted(PackageOfInterface(draft.get())));
  Ref<IQZComponentDisableSettings> setting = ExecSwitch();
  setting->set_Disabled(true);
  const std::string disabled = RunNode(node);
  setting->set_Disabled(false);
  EXPECT_EQ(disabled, kForbidden);
  EXPECT_EQ(RunNode(node), "exit 0");
}

// A record that cannot be written: the draft is made all the same and not trusted, the
// failure logged; the user's word raises it.
TEST_F(TrustedExecTest, ARecordThatCannotBeWrittenTrustsNothing) {
  fs::create_directories(fDir / "work" / "TrustedPackages.cfg");  // rename cannot replace it
  Ref<TQZMemoryLogger> logger = Make<TQZMemoryLogger>();
  ScopedLogger scoped(static_cast<IQZLogger*>(logger.get()));
  Ref<IQZModelPackage> draft;
  EXPECT_EQ(ErrorOf([&] { draft = fSession->CreatePackage(); }), kNoError);
  ASSERT_TRUE(draft);
  TQZModelNode* node = AddExecNode(FirstFlow(draft.get()), "/bin/true");
  EXPECT_EQ(RunNode(node), kForbidden);
  bool logged = false;
  for (const TQZLogRecord& r : logger->Records())
    logged |= r.Level == llError &&
              r.Message.find("Cannot write the trusted packages record") != std::string::npos;
  EXPECT_TRUE(logged);
  EXPECT_NE(ErrorOf([&] {
              fSession->TrustPackage(draft.get());
            }).find("Cannot write the trusted packages record"),
            std::string::npos);
  EXPECT_EQ(RunNode(node), kForbidden);
}

// The templates: every module's nodes and the inner nodes of supernodes; a run inside a
// supernode is judged by its package.
TEST_F(TrustedExecTest, TheTemplatesReachIntoSupernodes) {
  Ref<IQZModelPackage> draft = fSession->CreatePackage();
  TQZModelPackage* model = PackageOfInterface(draft.get());
  AddExecNode(FirstFlow(draft.get()), "/bin/true");
  Ref<IQZModelComponentVendor> generic;
  ModelComponentVendorsLocator()->GetObject(IQZModelGenericComponentVendor::IID, generic);
  Ref<IQZModelNode> super =
      FirstFlow(draft.get())->ModelNodes()->AddModelNodeOf(generic.get(), false);
  auto* component = dynamic_cast<TQZModelGenericComponent*>(super->get_Component().get());
  ASSERT_NE(component, nullptr);
  TQZModelNode* inner = AddExecNode(component->InnerWorkFlow(), "/bin/false");
  TQZModelUnitItem* second = model->ModelUnits()->AddDefaultUnitItem();
  AddExecNode(second->Unit()->WorkFlow(), "/bin/echo %X%");
  EXPECT_EQ(PackageExecTemplates(model),
            (std::vector<std::string>{"/bin/true", "/bin/false", "/bin/echo %X%"}));
  EXPECT_EQ(RunNode(inner), "exit 1");
  EXPECT_EQ(PackageOfScope(nullptr), nullptr);
}

}  // namespace
}  // namespace qz
