// The program execution node in the server's packages: it runs in a package created here or
// trusted by the user, a template changed outside the program breaks the trust, and the
// component setting disables the node everywhere.
#include "server/trusted_exec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/component_settings.h"
#include "core/log/log.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_env.h"
#include "core/testing/scoped_logger.h"
#include "core/threads/progress_tracker.h"
#include "core/threads/thread_pool.h"
#include "core/threads/work_item.h"
#include "model/components/prop_binder.h"
#include "model/control/derived_component.h"
#include "model/control/exec_node.h"
#include "model/control/loop_component.h"
#include "model/control/supernode.h"
#include "model/vendors/model_vendors.h"
#include "model/workflow/module_vendors.h"
#include "model/workflow/package_context.h"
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

// A package of the server: its scope under the server's, where the node kinds are found.
TQZModelPackage* NewPackage(TQZOrmelinServer& server) {
  return CreatePackageObject(server.Scope());
}

// A package read from the server's storage.
TQZModelPackage* ReadPackage(TQZOrmelinServer& server, const std::string& fileName) {
  double time = 0;
  return OpenPackageFile(server.RootFileStorage(), fileName, server.LocalUserName(), time,
                         server.Scope());
}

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
  Ref<IQZModelComponent> component = node ? node->GetComponent() : nullptr;
  Ref<IQZModelComponentEngine> engine = component ? component->get_Engine() : nullptr;
  return engine ? engine.As<IQZExecCmdEngine>() : nullptr;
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

// The probe's command line: it writes its working folder, then each of args, one a line, into
// "out" of its working folder, and exits with exitCode.
std::string Probe(int exitCode, std::string_view args = "") {
  std::string line =
      "\"" + std::string(QZ_EXEC_PROBE) + "\" out " + std::to_string(exitCode) + " 0";
  if (!args.empty()) line += " " + std::string(args);
  return line;
}

// What the probe wrote into folder/out (taken away, so the next run writes anew); empty when
// it did not run there.
std::vector<std::string> TakeProbeOutput(const fs::path& folder) {
  std::vector<std::string> lines;
  std::ifstream in(folder / "out");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  in.close();
  std::error_code ec;
  fs::remove(folder / "out", ec);
  return lines;
}

std::string Canonical(const fs::path& folder) { return fs::canonical(folder).string(); }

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
    StartServer();
  }
  void TearDown() override {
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
    fSession = fServer->Sessions().CreateSession();
  }
  std::string Path(std::string_view name) const { return (fDir / "home" / name).string(); }
  // A draft of the session with one module, as the client makes it.
  Ref<IQZModelPackage> NewDraft() {
    Ref<IQZModelPackage> draft = fSession->CreatePackage();
    PackageOfInterface(draft.get())->ModelUnits()->AddDefaultUnitItem();
    return draft;
  }
  // The GUIDs the work folder's record holds, sorted.
  std::vector<std::string> Recorded() const {
    std::vector<std::string> guids;
    std::ifstream in(fDir / "work" / "TrustedPackages.cfg");
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line[0] == '{') guids.push_back(line.substr(0, line.find(' ')));
    return Sorted(std::move(guids));
  }
  static std::vector<std::string> Sorted(std::vector<std::string> values) {
    std::sort(values.begin(), values.end());
    return values;
  }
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
    EditOutside(file, cmdLine,
                [](IQZModelPackage* package) { return ExecEngine(ExecNodeOf(package)); });
  }
  // The same for the program execution node that engineOf finds in the package read.
  void EditOutside(const std::string& file, std::string_view cmdLine,
                   const std::function<Ref<IQZExecCmdEngine>(IQZModelPackage*)>& engineOf) {
    double time = 0;
    TQZModelPackage* package = ReadPackage(*fServer, file);
    Ref<IQZExecCmdEngine> engine = engineOf(static_cast<IQZModelPackage*>(package));
    if (!engine) {
      ADD_FAILURE() << "no program execution node to edit in " << file;
      package->ReleasePackageRef();
      return;
    }
    engine->set_CmdLine(cmdLine);
    TQZPackageSaveRequest request;
    request.FileName = file;
    Ref<TQZPackageEditLock> lock;
    SavePackageFile(package, fServer->RootFileStorage(), request, time, lock);
    package->ReleasePackageRef();
  }

  fs::path fDir;
  uint32_t fSavedIterations = 0;
  std::unique_ptr<ScopedEnv> fHome;
  std::unique_ptr<TQZOrmelinServer> fServer;
  Ref<TQZOrmelinServerSession> fSession;
};

// Created here: the draft runs its node, so does the saved file after a restart; a template
// edited in the program keeps the trust (the save records it); one edited outside breaks it.
TEST_F(TrustedExecTest, APackageCreatedHereRunsUntilATemplateChangesOutside) {
  Ref<IQZModelPackage> draft = NewDraft();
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

// From elsewhere: refused, and nothing started, until the user trusts it; then it runs in its
// folder, also after a restart, until its template is changed outside the program.
TEST_F(TrustedExecTest, APackageFromElsewhereRunsOnceTrusted) {
  const fs::path folder = fDir / "home" / "foreign";
  fs::create_directories(folder);
  const std::string file = Path("foreign/Foreign.tvp");
  WriteForeignPackage(file, Probe(1));
  Ref<IQZModelPackage> foreign = fSession->OpenPackage(file);
  TQZModelNode* node = ExecNodeOf(foreign.get());
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(RunNode(node), kForbidden);
  EXPECT_TRUE(TakeProbeOutput(folder).empty());
  EXPECT_FALSE(fServer->TrustedExec()->IsTrusted(PackageOfInterface(foreign.get())));
  fSession->TrustPackage(foreign.get());
  EXPECT_EQ(RunNode(node), "exit 1");
  EXPECT_EQ(TakeProbeOutput(folder), std::vector<std::string>{Canonical(folder)});
  foreign = nullptr;

  StartServer();
  Ref<IQZModelPackage> again = fSession->OpenPackage(file);
  EXPECT_EQ(RunNode(ExecNodeOf(again.get())), "exit 1");
  EXPECT_EQ(TakeProbeOutput(folder), std::vector<std::string>{Canonical(folder)});
  EXPECT_EQ(ErrorOf([&] { fSession->TrustPackage(nullptr); }),
            "APackage parameter of TQZOrmelinServerSession.TrustPackage method must be "
            "initialized");
  again = nullptr;

  StartServer();
  EditOutside(file, Probe(2));
  Ref<IQZModelPackage> changed = fSession->OpenPackage(file);
  EXPECT_EQ(RunNode(ExecNodeOf(changed.get())), kForbidden);
  EXPECT_TRUE(TakeProbeOutput(folder).empty());
}

// The component setting wins over the trust.
TEST_F(TrustedExecTest, TheComponentSettingDisablesTheNodeInTrustedPackages) {
  Ref<IQZModelPackage> draft = NewDraft();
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
  EXPECT_EQ(ErrorOf([&] { draft = NewDraft(); }), kNoError);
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
  Ref<IQZModelPackage> draft = NewDraft();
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

// The ways a supernode's inner workflow runs elsewhere: as a derived node of the supernode, and
// as the source of an execute node and of a loop that keep their own configuration.
enum class TReach { Derived, Execute, Loop };

std::string ReachName(TReach reach) {
  switch (reach) {
    case TReach::Derived:
      return "a derived supernode";
    case TReach::Execute:
      return "an execute node of a supernode";
    case TReach::Loop:
      return "a loop over a supernode";
  }
  return {};
}

// The program execution node inside the supernode a node of that reach runs.
TQZModelNode* InnerExecNode(TQZModelNode* runner, TReach reach) {
  if (!runner) return nullptr;
  Ref<IQZModelComponent> component = runner->GetComponent();
  Ref<IQZModelComponent> inner;
  if (reach == TReach::Derived) {
    if (auto* derived = dynamic_cast<TQZDerivedModelComponent*>(component.get()))
      inner = derived->InnerComponent();
  } else if (auto* exec = dynamic_cast<TQZExecNodeComponent*>(component.get())) {
    inner = exec->Internal();
  }
  auto* super = dynamic_cast<TQZModelGenericComponent*>(inner.get());
  if (!super) return nullptr;
  TQZModelNodes* nodes = super->InnerWorkFlow()->ModelNodes();
  for (int32_t i = 0; i < nodes->GetCount(); ++i)
    if (ExecEngine(nodes->ModelNodeAt(i))) return nodes->ModelNodeAt(i);
  return nullptr;
}

TQZModelNode* NodeNamed(TQZModelWorkFlow* flow, std::string_view name) {
  return static_cast<TQZModelNode*>(flow->FindNodeByName(name));
}

// A supernode's inner command changed outside the program where another node runs that inner
// workflow (a derived supernode, an execute node or a loop whose source is the supernode):
// the package is no longer trusted and the node runs nothing.
TEST_F(TrustedExecTest, ACommandChangedInsideAnyNodeThatRunsASupernodeBreaksTheTrust) {
  const fs::path folder = fDir / "home";
  Ref<IQZModelComponentVendor> generic, execute, loop;
  ModelComponentVendorsLocator()->GetObject(IQZModelGenericComponentVendor::IID, generic);
  ModelComponentVendorsLocator()->GetObject(IQZExecNodeComponentVendor::IID, execute);
  ModelComponentVendorsLocator()->GetObject(IQZLoopComponentVendor::IID, loop);
  ASSERT_TRUE(generic && execute && loop);
  for (TReach reach : {TReach::Derived, TReach::Execute, TReach::Loop}) {
    SCOPED_TRACE(ReachName(reach));
    StartServer();
    Ref<IQZModelPackage> draft = NewDraft();
    TQZModelUnit* unit = PackageOfInterface(draft.get())->ModelUnits()->UnitItem(0)->Unit();
    TQZModelWorkFlow* flow = unit->WorkFlow();
    Ref<IQZModelNode> base = flow->ModelNodes()->AddModelNodeOf(generic.get(), false);
    base->set_Name("Base");
    auto* super = dynamic_cast<TQZModelGenericComponent*>(base->get_Component().get());
    ASSERT_NE(super, nullptr);
    AddExecNode(super->InnerWorkFlow(), Probe(0));
    TQZModelComponentVendorItem* item =
        CreateReferringVendor(unit, dynamic_cast<TQZModelNode*>(base.get()), mvPublic, false);
    ASSERT_TRUE(item);
    DerivedVendorOf(item)->set_Targets(3);  // derived and execute nodes
    Ref<IQZModelNode> runner =
        flow->ModelNodes()->AddModelNodeOf(reach == TReach::Derived   ? item->Vendor().get()
                                           : reach == TReach::Execute ? execute.get()
                                                                      : loop.get(),
                                           false);
    ASSERT_TRUE(runner);
    runner->set_Name("Runner");
    if (reach != TReach::Derived) {
      Ref<IQZExecNodeComponent> exec = runner->get_Component().As<IQZExecNodeComponent>();
      ASSERT_TRUE(exec);
      exec->set_ReferencedVendor(item->Vendor().get());
      exec->set_SaveOwnConfiguration(true);
    }
    TQZModelNode* inner = InnerExecNode(NodeNamed(flow, "Runner"), reach);
    ASSERT_TRUE(inner);
    EXPECT_EQ(RunNode(inner), "exit 0");
    EXPECT_EQ(TakeProbeOutput(folder).size(), 1u);
    const std::string file = Path("Reach.tvp");
    fSession->SavePackageAs(draft.get(), file);
    draft = nullptr;

    StartServer();
    EditOutside(file, Probe(5), [reach](IQZModelPackage* package) {
      return ExecEngine(InnerExecNode(NodeNamed(FirstFlow(package), "Runner"), reach));
    });
    Ref<IQZModelPackage> changed = fSession->OpenPackage(file);
    TQZModelWorkFlow* opened = FirstFlow(changed.get());
    TQZModelNode* edited = InnerExecNode(NodeNamed(opened, "Runner"), reach);
    ASSERT_TRUE(edited);
    EXPECT_EQ(ExecEngine(edited)->get_CmdLine(), Probe(5));
    EXPECT_FALSE(fServer->TrustedExec()->IsTrusted(PackageOfInterface(changed.get())));
    EXPECT_EQ(RunNode(edited), kForbidden);
    EXPECT_TRUE(TakeProbeOutput(folder).empty());
    changed = nullptr;
  }
}

// A session's package runs its program in the package file's folder (a draft in the current
// directory of the user's storage), with its arguments as the template gives them, and its
// exit code as Result; the folder follows the file through a save under another name and a
// restart.
TEST_F(TrustedExecTest, ANodeOfASessionPackageRunsInThePackageFolder) {
  const fs::path home = fDir / "home";
  for (const char* sub : {"pkgs", "other"}) fs::create_directories(home / sub);
  Ref<IQZModelPackage> draft = NewDraft();
  TQZModelNode* node = AddExecNode(FirstFlow(draft.get()), Probe(3, "\"two words\" x"));
  auto* engine = dynamic_cast<TQZExecCmdEngine*>(ExecEngine(node).get());
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(RunNode(node), "exit 3");
  EXPECT_EQ(TakeProbeOutput(home), (std::vector<std::string>{Canonical(home), "two words", "x"}));
  EXPECT_EQ(VarToStr(TQZExecCmdEngine::OutputValue(engine->Outcome(), false)), "3");
  EXPECT_TRUE(TQZExecCmdEngine::OutputValue(engine->Outcome(), true).IsString());
  EXPECT_EQ(VarToStr(TQZExecCmdEngine::OutputValue(engine->Outcome(), true)), "");

  fSession->SavePackageAs(draft.get(), Path("pkgs/Exec.tvp"));
  EXPECT_EQ(RunNode(node), "exit 3");
  EXPECT_EQ(TakeProbeOutput(home / "pkgs"),
            (std::vector<std::string>{Canonical(home / "pkgs"), "two words", "x"}));
  fSession->SavePackageAs(draft.get(), Path("other/Exec.tvp"));
  EXPECT_EQ(RunNode(node), "exit 3");
  EXPECT_EQ(TakeProbeOutput(home / "other").at(0), Canonical(home / "other"));
  EXPECT_TRUE(TakeProbeOutput(home / "pkgs").empty());
  draft = nullptr;

  StartServer();
  Ref<IQZModelPackage> reopened = fSession->OpenPackage(Path("other/Exec.tvp"));
  EXPECT_EQ(RunNode(ExecNodeOf(reopened.get())), "exit 3");
  EXPECT_EQ(TakeProbeOutput(home / "other").at(0), Canonical(home / "other"));
}

// A bare program name in a trusted package's command is the PATH's program, never one lying
// beside the package; the package names its own tool "./tool".
TEST_F(TrustedExecTest, ABareNameRunsThePathsProgramNeverOneBesideThePackage) {
  const fs::path folder = fDir / "home" / "pkgs", bin = fDir / "bin";
  fs::create_directories(folder);
  fs::create_directories(bin);
  fs::copy_file(QZ_EXEC_PROBE, bin / "tavrelo-tool");
  {
    std::ofstream planted(folder / "tavrelo-tool");
    planted << "#!/bin/sh\nexit 42\n";
  }
  fs::permissions(folder / "tavrelo-tool", fs::perms::owner_all);
  const char* saved = std::getenv("PATH");
  ScopedEnv path("PATH", (bin.string() + ":" + (saved ? saved : "/usr/bin:/bin")).c_str());
  Ref<IQZModelPackage> draft = NewDraft();
  TQZModelNode* node = AddExecNode(FirstFlow(draft.get()), "tavrelo-tool out 3 0 bare");
  fSession->SavePackageAs(draft.get(), Path("pkgs/Tools.tvp"));
  EXPECT_EQ(RunNode(node), "exit 3");
  EXPECT_EQ(TakeProbeOutput(folder), (std::vector<std::string>{Canonical(folder), "bare"}));
  ExecEngine(node)->set_CmdLine("./tavrelo-tool out 3 0");
  EXPECT_EQ(RunNode(node), "exit 42");
}

// What a node of a session's package finds through its scope: the package as its context and
// base package, its module, the session's progress tracker, the server's services, and the
// package's own storage. A package no session attached has no storage: no working folder.
TEST_F(TrustedExecTest, ANodeFindsItsPackageSessionAndServerThroughItsScope) {
  Ref<IQZModelPackage> draft = NewDraft();
  TQZModelPackage* model = PackageOfInterface(draft.get());
  TQZModelNode* node = AddExecNode(FirstFlow(draft.get()), Probe(0));
  auto* engine = dynamic_cast<TQZExecCmdEngine*>(ExecEngine(node).get());
  ASSERT_NE(engine, nullptr);
  TQZInterfacesScope* scope = engine->GetScope();
  Ref<IQZModelPackageContext> context;
  ASSERT_TRUE(ScopeFindObject(scope, context));
  EXPECT_TRUE(SameInterfaceInstance(context.get(), draft.get()));
  Ref<IUnknown> base;
  EXPECT_TRUE(context->FindBasePackage(base));
  EXPECT_TRUE(SameInterfaceInstance(base.get(), draft.get()));
  Ref<IQZModelUnit> unit;
  ASSERT_TRUE(ScopeFindObject(scope, unit));
  EXPECT_EQ(unit.get(), static_cast<IQZModelUnit*>(model->ModelUnits()->UnitItem(0)->Unit()));
  Ref<IQZProgressTracker> tracker;
  ASSERT_TRUE(ScopeFindObject(scope, tracker));
  EXPECT_EQ(tracker.get(), static_cast<IQZProgressTracker*>(fSession->Tracker()));
  Ref<IQZSystemVariables> system;
  EXPECT_TRUE(ScopeFindObject(scope, system));
  Ref<IQZFileStorage> storage;
  ASSERT_TRUE(ScopeFindObject(scope, storage));
  EXPECT_EQ(storage->get_CurrentDirectory(), (fDir / "home").string());
  EXPECT_FALSE(storage->get_IsOwnCurrentDirectory());
  fSession->SavePackageAs(draft.get(), Path("Scoped.tvp"));
  EXPECT_EQ(storage->get_CurrentDirectory(), (fDir / "home").string());
  EXPECT_TRUE(storage->get_IsOwnCurrentDirectory());
  // What a component that keeps reaching its package's files holds: it follows the package.
  TQZDerivedFileStorageHolder holder;
  InitDerivedFileStorage(holder);
  UpdateDerivedFileStorage(holder, static_cast<IQZInterfacesScopeEx*>(scope));
  ASSERT_TRUE(GetDerivedFileStorage(holder));
  EXPECT_EQ(GetDerivedFileStorage(holder)->get_CurrentDirectory(), (fDir / "home").string());
  EXPECT_TRUE(holder.ContextRef);
  FreeDerivedFileStorage(holder);

  // Runs report to a tracker; the storage is what the package lacks.
  TQZModelPackage* loose = NewPackage(*fServer);
  loose->GetScope()->Add(static_cast<IQZProgressTracker*>(fSession->Tracker()));
  loose->ModelUnits()->AddDefaultUnitItem();
  TQZModelNode* looseNode =
      AddExecNode(loose->ModelUnits()->UnitItem(0)->Unit()->WorkFlow(), Probe(0));
  fServer->TrustedExec()->Trust(loose);
  EXPECT_EQ(RunNode(looseNode), "Failed to get current directory");
  fServer->TrustedExec()->Record().Revoke(loose->Info()->GetGuid());
  loose->ReleasePackageRef();
}

// A draft's entry in the record goes when the draft goes unsaved (seen at the next draft's
// creation), and at the server's end for the drafts still unsaved; a saved one stays.
TEST_F(TrustedExecTest, DraftsNeverSavedLeaveNothingInTheRecord) {
  Ref<IQZModelPackage> closed = NewDraft();
  const std::string closedGuid = GuidToString(closed->get_Name()->get_Guid());
  Ref<IQZModelPackage> open = NewDraft();
  const std::string openGuid = GuidToString(open->get_Name()->get_Guid());
  EXPECT_EQ(Recorded(), Sorted({closedGuid, openGuid}));
  ASSERT_TRUE(fSession->ClosePackage(closed));
  Ref<IQZModelPackage> saved = NewDraft();
  const std::string savedGuid = GuidToString(saved->get_Name()->get_Guid());
  EXPECT_EQ(Recorded(), Sorted({openGuid, savedGuid}));
  fSession->SavePackageAs(saved.get(), Path("Kept.tvp"));
  open = nullptr;
  saved = nullptr;

  StartServer();
  EXPECT_EQ(Recorded(), std::vector<std::string>{savedGuid});
}

// A run with variables of a session's package: the task that restores the values is the
// package's process from its start, while the run still goes on, so stopping the package waits
// for it and the previous values are back when the stop returns.
TEST_F(TrustedExecTest, StoppingAPackageWaitsForThePendingRestoreOfItsVariables) {
  Ref<IQZModelPackage> draft = NewDraft();
  TQZModelPackage* package = PackageOfInterface(draft.get());
  TQZPackageEditableVariables* variables = package->Variables();
  variables->Edit();
  variables->PackageItems()->AddPackageVariableInternal()->SetName("Limit");
  variables->Post();
  package->SetVariables({"Limit"}, {"10"}, {}, false);
  // The program sleeps far longer than the test waits: the stop ends it.
  AddExecNode(FirstFlow(draft.get()), "\"" + std::string(QZ_EXEC_PROBE) + "\" out 0 60000");
  auto active = [&](std::string_view caption) {
    for (const Ref<IQZProgressTrackerProcess>& p : fSession->Tracker()->GetActiveProcesses())
      if (p->get_Caption() == caption) return true;
    return false;
  };
  Ref<IQZWorkItem> item;
  draft->ActivateWithVariables(item, {"Limit"}, {Variant(std::string("99"))}, namDefault, 2);
  ASSERT_TRUE(item);
  EXPECT_EQ(variables->Items()->FindVariable("Limit")->get_AsString(), "99");
  while (!active("Restore Values of the Package Variables") && item->WaitFor(0) != wrSignaled)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(active("Activate nodes")) << "the restore shows only after the run";
  EXPECT_NE(item->WaitFor(0), wrSignaled);
  EXPECT_TRUE(fSession->StopPackage(draft.get(), -1));
  EXPECT_EQ(item->WaitFor(0), wrSignaled);
  EXPECT_EQ(variables->Items()->FindVariable("Limit")->get_AsString(), "10");
  EXPECT_FALSE(active("Restore Values of the Package Variables"));
}

// The node's "ControlVariables" take the package variables through a workflow-variables node,
// the package variable name holding value (of its type); the node's inputs are made active so
// that its binder offers them, as the client finds them when it binds.
void ControlWithPackageVariable(IQZModelPackage* draft, TQZModelNode* node, std::string_view name,
                                TQZDataType type, std::string_view value) {
  TQZModelPackage* package = PackageOfInterface(draft);
  TQZPackageEditableVariables* variables = package->Variables();
  variables->Edit();
  TQZPackageEditableVariable* variable = variables->PackageItems()->AddPackageVariableInternal();
  variable->SetName(name);
  variable->SetDataType(type);
  variables->Post();
  package->SetVariables({std::string(name)}, {std::string(value)}, {}, false);
  TQZModelWorkFlow* flow = FirstFlow(draft);
  Ref<IQZModelComponentVendor> variablesKind;
  ModelComponentVendorsLocator()->GetObject(IQZModelVariablesComponentVendor::IID, variablesKind);
  Ref<IQZModelNode> source = flow->ModelNodes()->AddModelNodeOf(variablesKind.get(), false);
  TQZWorkFlowLink* link = flow->LinksObject()->AddLink();
  link->SetSourcePort(
      static_cast<TQZWorkFlowOutputPort*>(dynamic_cast<TQZModelNode*>(source.get())
                                              ->ModelOutputPorts()
                                              ->FindItemByNameInternal("PackageVariables")));
  link->SetTargetPort(node->ServiceInputPorts()->FindInputPortByName("ControlVariables"));
  flow->ActivateNodeInputs(static_cast<IQZModelNode*>(node), nullptr, namSynchronous)
      ->WaitForAndRaise(kWaitInfinite);
}

// A program execution node controlled by the package variable as above.
TQZModelNode* AddControlledExecNode(IQZModelPackage* draft, std::string_view cmdLine,
                                    std::string_view name, TQZDataType type,
                                    std::string_view value) {
  TQZModelNode* node = AddExecNode(FirstFlow(draft), cmdLine);
  ControlWithPackageVariable(draft, node, name, type, value);
  return node;
}

Ref<IQZComponentPropBinder> BinderOf(TQZModelNode* node) {
  return node->GetComponent().As<IQZComponentPropBinderContainer>()->get_PropBinder();
}

// A node's setting bound to a workflow variable: the program execution node's Timeout is bound
// to the package variable "Limit". Saved and opened again, the run writes the variable's value
// (0 ms: the program, which would sleep 10 s and exit with 7, is stopped at once) over the
// stored setting (-1: no limit). A binding that cannot be applied fails the node, naming it.
TEST_F(TrustedExecTest, ASettingBoundToAVariableRunsWithTheVariablesValue) {
  Ref<IQZModelPackage> draft = NewDraft();
  TQZModelNode* node = AddControlledExecNode(
      draft.get(), "\"" + std::string(QZ_EXEC_PROBE) + "\" out 7 10000", "Limit", dtInteger, "0");
  Ref<IQZComponentPropBinder> binder = BinderOf(node);
  ASSERT_TRUE(binder && binder->get_Variables());
  Ref<IQZVariable> variable = binder->get_Variables()->FindVariableItem("Limit");
  ASSERT_TRUE(variable);
  Ref<IQZPropBind> bind = binder->FindBind(node->GetComponent().get(), "Engine.Timeout");
  ASSERT_TRUE(bind);
  bind->set_Variable(variable.get());
  EXPECT_EQ(ExecEngine(node)->get_Timeout(), -1);
  const std::string file = Path("Bound.tvp");
  fSession->SavePackageAs(draft.get(), file);
  draft = nullptr;

  StartServer();
  Ref<IQZModelPackage> reopened = fSession->OpenPackage(file);
  TQZModelNode* run = ExecNodeOf(reopened.get());
  ASSERT_TRUE(run);
  EXPECT_EQ(ExecEngine(run)->get_Timeout(), -1);
  EXPECT_EQ(RunNode(run), "exit " + std::to_string(kExecTimeExpiredCode));
  EXPECT_EQ(ExecEngine(run)->get_Timeout(), 0);

  // The variable renamed: the binding names a variable the port does not carry.
  TQZPackageEditableVariables* stored = PackageOfInterface(reopened.get())->Variables();
  stored->Edit();
  stored->Items()->FindVariable("Limit")->SetName("Other");
  stored->Post();
  EXPECT_EQ(RunNode(run), "Variable \"Limit\" bound to property \"Engine.Timeout\" not found");
  EXPECT_EQ(run->Status(), mnsInactiveError);
}

// The nodes that run another node's kind with settings of their own: an execute node of a
// program execution node, and a derived node of one.
enum class TRunner { Execute, Derived };

std::string RunnerName(TRunner runner) {
  return runner == TRunner::Execute ? "an execute node" : "a derived node";
}

// The component whose settings the runner's binder binds (the binder's root): the execute node
// itself, the derived node's inner component of the base kind.
Ref<IQZModelComponent> BoundComponentOf(TQZModelNode* runner, TRunner kind) {
  Ref<IQZModelComponent> component = runner->GetComponent();
  if (kind == TRunner::Derived)
    if (auto* derived = dynamic_cast<TQZDerivedModelComponent*>(component.get()))
      return derived->InnerComponent();
  return component;
}

// The engine of the program execution kind that the runner runs.
TQZExecCmdEngine* RunEngineOf(TQZModelNode* runner, TRunner kind) {
  Ref<IQZModelComponent> component = runner->GetComponent();
  if (kind == TRunner::Execute)
    if (auto* exec = dynamic_cast<TQZExecNodeComponent*>(component.get()))
      component = exec->Internal();
  return component ? dynamic_cast<TQZExecCmdEngine*>(component->get_Engine().get()) : nullptr;
}

// A binding of a node that runs another node's kind: the node "Runner" runs the kind of the
// program execution node "Base", whose command sleeps 2 s and exits with 7; the runner's
// control variables drive the Timeout of what it runs. Saved and opened again, its run writes
// the variable's value (0 ms: the program is stopped at once) into the component it runs
// before it runs; the base node keeps its own setting (no limit) and runs to its end.
TEST_F(TrustedExecTest, ABindingOfANodeThatRunsAnotherKindIsAppliedToWhatItRuns) {
  Ref<IQZModelComponentVendor> execKind;
  ModelComponentVendorsLocator()->GetObject(IQZExecNodeComponentVendor::IID, execKind);
  ASSERT_TRUE(execKind);
  for (TRunner kind : {TRunner::Execute, TRunner::Derived}) {
    SCOPED_TRACE(RunnerName(kind));
    StartServer();
    Ref<IQZModelPackage> draft = NewDraft();
    TQZModelWorkFlow* flow = FirstFlow(draft.get());
    TQZModelNode* sourceNode =
        AddExecNode(flow, "\"" + std::string(QZ_EXEC_PROBE) + "\" out 7 2000");
    sourceNode->set_Name("Base");
    TQZModelUnit* unit = PackageOfInterface(draft.get())->ModelUnits()->UnitItem(0)->Unit();
    Ref<IQZModelNode> added;
    if (kind == TRunner::Execute) {
      Ref<IQZModelComponentVendorItem> item = unit->GetOrCreateReferringVendor(
          static_cast<IQZModelNode*>(sourceNode), TQZDerivedModelComponentTargets{ctExecNode});
      ASSERT_TRUE(item && item->get_Vendor());
      added = flow->ModelNodes()->AddModelNodeOf(execKind.get(), false);
      ASSERT_TRUE(added);
      added->get_Component().As<IQZExecNodeComponent>()->set_ReferencedVendor(
          item->get_Vendor().get());
    } else {
      TQZModelComponentVendorItem* item = CreateReferringVendor(unit, sourceNode, mvPublic, false);
      ASSERT_TRUE(item);
      DerivedVendorOf(item)->set_Targets(3);  // derived and execute nodes
      added = flow->ModelNodes()->AddModelNodeOf(item->Vendor().get(), false);
      ASSERT_TRUE(added);
      ASSERT_TRUE(dynamic_cast<TQZDerivedModelComponent*>(added->get_Component().get()));
    }
    added->set_Name("Runner");
    auto* node = dynamic_cast<TQZModelNode*>(added.get());
    ASSERT_TRUE(node);
    ControlWithPackageVariable(draft.get(), node, "Limit", dtInteger, "0");
    Ref<IQZComponentPropBinder> binder = BinderOf(node);
    ASSERT_TRUE(binder && binder->get_Variables());
    Ref<IQZVariable> variable = binder->get_Variables()->FindVariableItem("Limit");
    ASSERT_TRUE(variable);
    Ref<IQZPropBind> bind = binder->FindBind(BoundComponentOf(node, kind).get(), "Engine.Timeout");
    ASSERT_TRUE(bind);
    bind->set_Variable(variable.get());
    const std::string file = Path("Runner.tvp");
    fSession->SavePackageAs(draft.get(), file);
    draft = nullptr;

    StartServer();
    Ref<IQZModelPackage> reopened = fSession->OpenPackage(file);
    TQZModelNode* run = NodeNamed(FirstFlow(reopened.get()), "Runner");
    ASSERT_TRUE(run);
    EXPECT_EQ(kind == TRunner::Derived,
              dynamic_cast<TQZDerivedModelComponent*>(run->GetComponent().get()) != nullptr);
    const std::string error = ErrorOf([&] { run->Activate(pmExecute, namSynchronous); });
    EXPECT_EQ(error, kNoError);
    TQZExecCmdEngine* engine = RunEngineOf(run, kind);
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->Outcome().ResultCode, kExecTimeExpiredCode);
    EXPECT_EQ(engine->get_Timeout(), 0);
    TQZModelNode* base = NodeNamed(FirstFlow(reopened.get()), "Base");
    ASSERT_TRUE(base);
    EXPECT_EQ(ExecEngine(base)->get_Timeout(), -1);
    // The runner's dependence ran the base node first, to its end.
    EXPECT_EQ(dynamic_cast<TQZExecCmdEngine*>(ExecEngine(base).get())->Outcome().ResultCode, 7);
    reopened = nullptr;
  }
}

// The command line takes no variable: the binder offers no bind of it, and a binding of it
// that a package file holds (written outside the program, where the trust of the package's
// commands does not see it) fails the run before anything runs; the command stays the one
// the trust covers.
TEST_F(TrustedExecTest, TheCommandLineIsNeverTakenFromAVariable) {
  const fs::path home = fDir / "home";
  Ref<IQZModelPackage> draft = NewDraft();
  const std::string trusted = Probe(7);
  TQZModelNode* node = AddControlledExecNode(draft.get(), trusted, "Cmd", dtString, Probe(5));
  Ref<IQZComponentPropBinder> binder = BinderOf(node);
  ASSERT_TRUE(binder && binder->get_Variables() &&
              binder->get_Variables()->FindVariableItem("Cmd"));
  EXPECT_FALSE(binder->FindBind(node->GetComponent().get(), "Engine.CmdLine"));
  EXPECT_TRUE(binder->FindBind(node->GetComponent().get(), "Engine.Timeout"));
  auto* stored = dynamic_cast<TQZCommonPropBinder*>(binder.get());
  ASSERT_TRUE(stored);
  binder->ClearBindTree();  // the stored pairs are all there is
  stored->Savers()->AddSaver("CmdLine.Engine.Root.", "Cmd", "CmdLine.Engine.Root.");
  const std::string file = Path("Command.tvp");
  fSession->SavePackageAs(draft.get(), file);
  draft = nullptr;

  StartServer();
  Ref<IQZModelPackage> reopened = fSession->OpenPackage(file);
  TQZModelNode* run = ExecNodeOf(reopened.get());
  ASSERT_TRUE(run);
  EXPECT_EQ(RunNode(run), "Property \"Engine.CmdLine\" cannot be bound to variable \"Cmd\"");
  EXPECT_TRUE(TakeProbeOutput(home).empty());
  EXPECT_EQ(ExecEngine(run)->get_CmdLine(), trusted);
}

// Every busy slot of the global pool held until Release: tasks queued meanwhile wait in the
// queue (the pool's manager starts one of them at most every half second).
class TPoolHolders {
 public:
  TPoolHolders() : fRelease(fPromise.get_future().share()) {
    TQZThreadPool* pool = TQZThreadPool::GetGlobal();
    std::atomic<int64_t> started{0};
    for (int64_t i = 0; pool->BusyCount() < pool->Threads() && i < 2 * pool->Threads(); ++i) {
      std::shared_future<void> release = fRelease;
      fItems.push_back(pool->QueueExecutable(
          [release, &started] {
            ++started;
            release.wait();
          },
          qmStart));
      while (started.load() <= i) std::this_thread::yield();
    }
  }
  ~TPoolHolders() { Release(); }
  bool Full() const {
    return TQZThreadPool::GetGlobal()->BusyCount() >= TQZThreadPool::GetGlobal()->Threads();
  }
  void Release() {
    if (fReleased) return;
    fReleased = true;
    fPromise.set_value();
    for (const Ref<IQZWorkItem>& item : fItems) item->WaitFor(kWaitInfinite);
  }

 private:
  std::promise<void> fPromise;
  std::shared_future<void> fRelease;
  std::vector<Ref<IQZWorkItem>> fItems;
  bool fReleased = false;
};

class TrustedExecRestoreTest : public TrustedExecTest {
 protected:
  void SetUp() override {
    TrustedExecTest::SetUp();
    fDraft = NewDraft();
    fVariables = PackageOfInterface(fDraft.get())->Variables();
    fVariables->Edit();
    fVariables->PackageItems()->AddPackageVariableInternal()->SetName("Limit");
    fVariables->Post();
    PackageOfInterface(fDraft.get())->SetVariables({"Limit"}, {"10"}, {}, false);
  }
  void TearDown() override {
    fDraft = nullptr;
    TrustedExecTest::TearDown();
  }
  std::string Limit() { return fVariables->Items()->FindVariable("Limit")->get_AsString(); }
  Ref<IQZProgressTrackerProcess> Restore() {
    for (const Ref<IQZProgressTrackerProcess>& p : fSession->Tracker()->GetActiveProcesses())
      if (p->get_Caption() == "Restore Values of the Package Variables") return p;
    return nullptr;
  }

  Ref<IQZModelPackage> fDraft;
  TQZPackageEditableVariables* fVariables = nullptr;
};

// The restore is the package's process from the moment its task is queued: a stop while the
// task still waits in the pool's queue waits for it, and the values are back when it returns.
TEST_F(TrustedExecRestoreTest, AStopBeforeTheRestoringTaskStartsWaitsForIt) {
  AddExecNode(FirstFlow(fDraft.get()), Probe(0));
  TPoolHolders holders;
  ASSERT_TRUE(holders.Full());
  Ref<IQZWorkItem> item;
  fDraft->ActivateWithVariables(item, {"Limit"}, {Variant(std::string("99"))}, namDefault, 0);
  ASSERT_TRUE(item);
  EXPECT_TRUE(Restore()) << "not listed while its task is queued";
  EXPECT_NE(item->WaitFor(0), wrSignaled);
  bool stopped = false;
  std::string limitAtStop;
  std::thread stopper([&] {
    stopped = fSession->StopPackage(fDraft.get(), -1);
    limitAtStop = Limit();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  holders.Release();
  stopper.join();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(limitAtStop, "10");
  EXPECT_EQ(item->WaitFor(0), wrSignaled);
  EXPECT_FALSE(Restore());
}

// Run from a task of the pool, the restore does not take the caller's work item, so a stop
// waits for the restore itself rather than for the caller's end.
TEST_F(TrustedExecRestoreTest, ARunStartedFromAPoolTaskLeavesTheCallersWorkItemAlone) {
  AddExecNode(FirstFlow(fDraft.get()), "\"" + std::string(QZ_EXEC_PROBE) + "\" out 0 60000");
  Ref<IQZWorkItem> item;
  Ref<IQZProgressTrackerProcess> restore;
  Ref<IUnknown> callerItem;
  Ref<IQZWorkItem> caller = TQZThreadPool::GetGlobal()->QueueExecutable([&] {
    fDraft->ActivateWithVariables(item, {"Limit"}, {Variant(std::string("99"))}, namDefault, 0);
    restore = Restore();
    callerItem = GetCurrentWorkItem();
  });
  caller->WaitForAndRaise(kWaitInfinite);
  ASSERT_TRUE(item);
  ASSERT_TRUE(restore) << "not listed when the run returned";
  ASSERT_TRUE(callerItem);
  EXPECT_NE(restore->get_WorkItem().get(), callerItem.get());
  EXPECT_TRUE(fSession->StopPackage(fDraft.get(), -1));
  EXPECT_EQ(Limit(), "10");
  EXPECT_EQ(item->WaitFor(0), wrSignaled);
  EXPECT_FALSE(Restore());
}

}  // namespace
}  // namespace qz
