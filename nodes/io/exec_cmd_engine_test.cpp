#include "nodes/io/exec_cmd_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "core/errors/queued_exceptions.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_env.h"
#include "core/testing/scoped_logger.h"
#include "core/text/format.h"
#include "core/values/value_convert.h"
#include "model/testing/variables_port_fixtures.h"
#include "nodes/io/testing/config_text.h"
#include "nodes/io/testing/connection_fixtures.h"
#include "nodes/io/trusted_packages.h"
#include "storage/file_storage_engine.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::LoadConfigXml;
using testing::SaveConfigXml;
using testing::TScopeStorageResolver;
using testing::TTempFolder;

// The engine's own step, without a workflow around it.
class TBareExecEngine : public TQZExecCmdEngine {
  QZ_CLASS(TBareExecEngine, TQZExecCmdEngine)

 public:
  using TQZExecCmdEngine::TQZExecCmdEngine;
  void Run() { ExecuteEngine(); }
  // The input variables in place of the port's.
  Ref<IQZVariables> Variables;

 protected:
  Ref<IQZVariables> CommandVariables() override {
    return Variables ? Variables : TQZExecCmdEngine::CommandVariables();
  }
};

class ExecNode : public ::testing::Test {
 protected:
  ExecNode() {
    fRoot->SetRootPath(fFolder.Path());
    fRoot->Connect();
    fEngine->GetScope()->Add(static_cast<IQZRootFileStorage*>(fRoot.get()));
  }
  ~ExecNode() override { SetExecCmdTrustPolicy(fSavedPolicy); }
  void Trust(bool trusted) {
    SetExecCmdTrustPolicy([trusted](IUnknown*) { return trusted; });
  }
  std::string Probe(int exitCode, int sleepMs) {
    return "\"" + std::string(QZ_EXEC_PROBE) + "\" out " + std::to_string(exitCode) + " " +
           std::to_string(sleepMs);
  }
  // The raised message with its kind in front ("warning: …", "error: …").
  static std::string Warning(const std::function<void()>& f) {
    return testing::DescribedErrorOf<EQZException>(f, [](const EQZException& e) {
      return (e.ExceptionType() == etWarning ? "warning: " : "error: ") + e.Message();
    });
  }

  TScopeStorageResolver fResolver;
  TTempFolder fFolder;
  Ref<TQZSimpleRootFileStorage> fRoot = Make<TQZSimpleRootFileStorage>();
  Ref<TQZExecCmdEngineVendor> fVendor = Make<TQZExecCmdEngineVendor>();
  Ref<TBareExecEngine> fEngine = Make<TBareExecEngine>(static_cast<IQZModelComponentEngineVendor*>(
      static_cast<IQZExecCmdEngineVendor*>(fVendor.get())));
  TQZExecCmdTrustPolicy fSavedPolicy = SetExecCmdTrustPolicy(nullptr);
};

TEST_F(ExecNode, RunsOnlyWhereTrustedAndNotDisabled) {
  fEngine->set_CmdLine(Probe(0, 0));
  EXPECT_EQ(Warning([&] { fEngine->Run(); }),
            "warning: Node execution forbidden by security settings");
  EXPECT_FALSE(fFolder.Exists("out"));  // nothing was started
  Trust(true);
  fVendor->get_Settings().As<IQZComponentDisableSettings>()->set_Disabled(true);
  EXPECT_EQ(Warning([&] { fEngine->Run(); }),
            "warning: Node execution forbidden by security settings");
  EXPECT_FALSE(fFolder.Exists("out"));
  fVendor->get_Settings().As<IQZComponentDisableSettings>()->set_Disabled(false);
  fEngine->Run();
  EXPECT_TRUE(fFolder.Exists("out"));  // written in the storage's folder, the working folder
  EXPECT_EQ(fEngine->Outcome().ResultCode, 0);
}

// With the trusted-packages record as the policy: a package runs programs only while the
// record holds it with its current templates; the component setting still disables it.
TEST_F(ExecNode, TheTrustedPackagesRecordDecides) {
  const TGUID package = Guid("{6A0F5E3B-2C1D-4B8A-9E7F-0D1C2B3A4F51}");
  TTempFolder work;
  TQZTrustedPackages record(std::filesystem::path(work.Path()) / kTrustedPackagesFileName);
  SetExecCmdTrustPolicy(
      record.Policy([this, package](IUnknown* scope, TGUID& id, std::vector<std::string>& out) {
        if (scope != static_cast<IQZInterfacesScopeEx*>(fEngine->GetScope())) return false;
        id = package;
        out = {fEngine->get_CmdLine()};
        return true;
      }));
  fEngine->set_CmdLine(Probe(0, 0));
  EXPECT_EQ(Warning([&] { fEngine->Run(); }),
            "warning: Node execution forbidden by security settings");
  record.Trust(package, {Probe(0, 0)});
  fEngine->Run();
  EXPECT_TRUE(fFolder.Exists("out"));
  EXPECT_EQ(fEngine->Outcome().ResultCode, 0);
  // The template changed without the record knowing.
  fEngine->set_CmdLine(Probe(3, 0));
  EXPECT_EQ(Warning([&] { fEngine->Run(); }),
            "warning: Node execution forbidden by security settings");
  record.Trust(package, {Probe(3, 0)});
  fEngine->Run();
  EXPECT_EQ(fEngine->Outcome().ResultCode, 3);
  fVendor->get_Settings().As<IQZComponentDisableSettings>()->set_Disabled(true);
  EXPECT_EQ(Warning([&] { fEngine->Run(); }),
            "warning: Node execution forbidden by security settings");
  fVendor->get_Settings().As<IQZComponentDisableSettings>()->set_Disabled(false);
  SetExecCmdTrustPolicy(nullptr);
}

TEST_F(ExecNode, OutcomesAndTheirOutputs) {
  Trust(true);
  struct Case {
    std::string CmdLine;
    int32_t Timeout;
    bool Terminate;
    bool HasResult;
    int32_t Result;
    const char* Message;
  } cases[] = {
      {Probe(3, 0), -1, true, true, 3, ""},
      {Probe(0, 0), -1, true, true, 0, ""},
      {Probe(0, 300), -1, false, true, -258, "Execution time expired."},
      {Probe(0, 20000), 100, true, true, -258, "Execution time expired."},
      {Probe(4, 0), 10000, false, false, 4, ""},
      {"", -1, true, true, -1, "Empty command line."},
      {"   ", -1, true, true, -1, "Empty result command line."},
      {"\"unclosed", -1, true, true, -1, "Failed to determine executable file name."},
  };
  for (const Case& c : cases) {
    fEngine->set_CmdLine(c.CmdLine);
    fEngine->set_Timeout(c.Timeout);
    fEngine->set_TerminateByTimeout(c.Terminate);
    fEngine->Run();
    const TQZExecOutcome o = fEngine->Outcome();
    EXPECT_EQ(o.HasResult, c.HasResult) << c.CmdLine;
    if (c.HasResult) {
      EXPECT_EQ(o.ResultCode, c.Result) << c.CmdLine;
    }
    EXPECT_EQ(o.ErrorMessage, c.Message) << c.CmdLine;
  }
  // The outputs: null without a result; ErrMsg null for 0 without a message, "" for 3.
  TQZExecOutcome o;
  EXPECT_TRUE(TQZExecCmdEngine::OutputValue(o, false).IsNull());
  EXPECT_TRUE(TQZExecCmdEngine::OutputValue(o, true).IsNull());
  o.HasResult = true;
  EXPECT_EQ(VarToStr(TQZExecCmdEngine::OutputValue(o, false)), "0");
  EXPECT_TRUE(TQZExecCmdEngine::OutputValue(o, true).IsNull());
  o.ResultCode = 3;
  EXPECT_TRUE(TQZExecCmdEngine::OutputValue(o, true).IsString());
  EXPECT_EQ(VarToStr(TQZExecCmdEngine::OutputValue(o, true)), "");
  EXPECT_FALSE(TQZExecCmdEngine::OutputValue(o, true).IsNull());
}

// During a run each %NAME% of an input variable becomes its value inside one argument (a
// blank in the value adds no argument); verification before the values are there counts a
// known reference as empty, an unknown one stays as written.
TEST_F(ExecNode, TheInputVariablesFillTheCommandLine) {
  Trust(true);
  Owned<TQZVariables> vars =
      testing::NewVariables({{"City", dtString, Variant(std::string("New York"))},
                             {"Day", dtInteger, Variant(int64_t{3})}});
  fEngine->Variables = Ref<IQZVariables>(testing::Vars(vars));
  fEngine->set_CmdLine(Probe(0, 0) + " %City%-%Day% x%Other%");
  fEngine->Run();
  EXPECT_EQ(fEngine->Outcome().ResultCode, 0);
  const std::string out = fFolder.Read("out");  // the working folder, then the arguments
  EXPECT_EQ(out.substr(out.find('\n') + 1), "New York-3\nx%Other%\n");

  // A command line that is only a reference to an empty value.
  Owned<TQZVariables> empty = testing::NewVariables({{"Tool", dtString, Variant(std::string())}});
  fEngine->Variables = Ref<IQZVariables>(testing::Vars(empty));
  fEngine->set_CmdLine("%Tool%");
  fEngine->Run();
  EXPECT_EQ(fEngine->Outcome().ErrorMessage, "Empty result command line.");
  EXPECT_EQ(fEngine->Outcome().ResultCode, -1);

  // Verification without values: the known reference is empty, so the line is empty.
  Owned<TQZVariables> closed =
      testing::NewVariables({{"Tool", dtString, Variant(std::string("probe"))}}, false);
  fEngine->Variables = Ref<IQZVariables>(testing::Vars(closed));
  EXPECT_EQ(ErrorOf([&] { fEngine->Verify(); }), "Empty result command line.");
  fEngine->set_CmdLine(Probe(0, 0) + " %Tool%");
  EXPECT_EQ(ErrorOf([&] { fEngine->Verify(); }), testing::kNoError);
  fEngine->Variables = nullptr;
}

// The info records of the log: the message and the named values ("NAME=value").
class TInfoRecords : public TQZImplements<TQZCustomInterfacedObject, IQZLogger> {
  QZ_CLASS(TInfoRecords, TQZCustomInterfacedObject)

 public:
  TQZLogLevels get_LogLevels() override { return llAll; }
  void Log(TQZLogLevel, std::string_view) override {}
  void LogFmt(TQZLogLevel, std::string_view, TQZLogArgs) override {}
  void LogFmtEx(TQZLogLevel level, std::string_view fmt, TQZLogArgNames names,
                TQZLogArgs args) override {
    if (level != llInfo) return;
    std::string record = Format(fmt, args);
    for (size_t i = 0; i < names.size() && i < args.size(); ++i)
      record += " " + std::string(names[i]) + "=" + Format("%s", {args[i]});
    std::lock_guard g(fLock);
    fRecords.push_back(std::move(record));
  }
  void LogException(TQZLogLevel, std::string_view, const std::exception*) override {}
  void Flush() override {}
  std::vector<std::string> Records() {
    std::lock_guard g(fLock);
    return fRecords;
  }

 private:
  std::mutex fLock;
  std::vector<std::string> fRecords;
};

// What the program writes is the node's log, one info record a line (named by the node's
// caption and GUID: none here, the engine runs outside a workflow), never this process's output.
TEST_F(ExecNode, TheProgramsOutputIsTheNodesLog) {
  Trust(true);
  Ref<TInfoRecords> log = Make<TInfoRecords>();
  ScopedLogger scoped(static_cast<IQZLogger*>(log.get()), llRelease);
  fEngine->set_CmdLine("/bin/sh -c \"echo first line; echo second line >&2; exit 1\"");
  ::testing::internal::CaptureStdout();
  fEngine->Run();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(fEngine->Outcome().ResultCode, 1);
  EXPECT_EQ(log->Records(), (std::vector<std::string>{"first line NODE_CAPTION= NODE_GUID=",
                                                      "second line NODE_CAPTION= NODE_GUID="}));
}

// The program's lines are also kept for the page's console, each with the time it came (ms
// since 1970), the latest 1000 of the last run only.
TEST_F(ExecNode, TheProgramsLinesAreKeptWithTheirTimes) {
  Trust(true);
  EXPECT_TRUE(fEngine->get_OutputLines().empty());
  struct Case {
    const char* cmd;
    std::vector<std::string> first;  // the texts of the first and last lines kept
    size_t count;
  };
  const Case cases[] = {
      {"/bin/sh -c \"echo first line; echo second line >&2\"", {"first line", "second line"}, 2},
      {"/bin/sh -c \"echo only\"", {"only", "only"}, 1},
      {"/bin/sh -c \"i=0; while [ $i -lt 1005 ]; do echo line$i; i=$((i+1)); done\"",
       {"line5", "line1004"},
       1000},
      {"/bin/sh -c \"exit 0\"", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    fEngine->set_CmdLine(c.cmd);
    fEngine->Run();
    const std::vector<std::string> lines = fEngine->get_OutputLines();
    ASSERT_EQ(lines.size(), c.count);
    if (c.count == 0) continue;
    auto text = [](const std::string& l) { return l.substr(l.find('\t') + 1); };
    EXPECT_EQ(text(lines.front()), c.first[0]);
    EXPECT_EQ(text(lines.back()), c.first[1]);
    const long long at = std::stoll(lines.front().substr(0, lines.front().find('\t')));
    EXPECT_GE(at, before);
  }
}

// A variable's value goes into the command as it is: a value naming an environment variable is
// not expanded against the process environment (only the template's own references are).
TEST_F(ExecNode, AVariablesValueIsNotExpandedAgainstTheEnvironment) {
  Trust(true);
  ScopedEnv secret("QZ_EXEC_SECRET", "leaked");
  Owned<TQZVariables> vars =
      testing::NewVariables({{"Value", dtString, Variant(std::string("%QZ_EXEC_SECRET%"))},
                             {"Half", dtString, Variant(std::string("QZ_EXEC_"))}});
  fEngine->Variables = Ref<IQZVariables>(testing::Vars(vars));
  fEngine->set_CmdLine(Probe(0, 0) + " %Value% %%Half%SECRET% %QZ_EXEC_SECRET%");
  fEngine->Run();
  EXPECT_EQ(fEngine->Outcome().ResultCode, 0);
  const std::string out = fFolder.Read("out");  // the working folder, then the arguments
  EXPECT_EQ(out.substr(out.find('\n') + 1), "%QZ_EXEC_SECRET%\n%QZ_EXEC_SECRET%\nleaked\n");
  fEngine->Variables = nullptr;
}

TEST_F(ExecNode, WithoutAFolderThereIsNoWorkingFolder) {
  Trust(true);
  Ref<TBareExecEngine> bare = Make<TBareExecEngine>(nullptr);
  bare->set_CmdLine(Probe(0, 0));
  EXPECT_EQ(ErrorOf([&] { bare->Run(); }), "Failed to get current directory");
  // A storage that is not connected names no folder either.
  fEngine->set_CmdLine(Probe(0, 0));
  fRoot->Disconnect();
  EXPECT_EQ(ErrorOf([&] { fEngine->Run(); }), "Failed to get current directory");
  EXPECT_FALSE(fFolder.Exists("out"));
}

// Inside a queued-exception block (a verification of many nodes) the command line's error is
// collected, so the verification goes on; the block then raises it.
TEST_F(ExecNode, AVerificationErrorGoesToTheOpenBlock) {
  bool goesOn = false;
  try {
    RunQueued(qeaRaise, "Verification failed", [&] {
      fEngine->Verify();
      goesOn = true;
    });
    ADD_FAILURE() << "no error";
  } catch (const EQZPropertyException& e) {
    EXPECT_EQ(e.PropertyName(), "CmdLine");
    EXPECT_EQ(e.Message(), "Empty command line.");
  }
  EXPECT_TRUE(goesOn);
  EXPECT_FALSE(IsQueueExceptionBlockOpen());
}

TEST_F(ExecNode, VerificationAndSettings) {
  try {
    fEngine->Verify();
    ADD_FAILURE() << "no error";
  } catch (const EQZPropertyException& e) {
    EXPECT_EQ(e.PropertyName(), "CmdLine");
    EXPECT_EQ(e.Message(), "Empty command line.");
  }
  fEngine->set_CmdLine("run %b% %A% %a% 50%");
  EXPECT_EQ(fEngine->UsedVariables(), (std::vector<std::string>{"A", "b"}));
  EXPECT_EQ(fEngine->get_Timeout(), -1);
  EXPECT_TRUE(fEngine->get_TerminateByTimeout());

  // Stored as attributes; loading goes through the setters.
  fEngine->set_Timeout(2500);
  fEngine->set_TerminateByTimeout(false);
  const std::string saved = SaveConfigXml(static_cast<IQZConfigPersistEx*>(fEngine.get()));
  EXPECT_NE(saved.find("CmdLine=\"run %b% %A% %a% 50%\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("Timeout=\"2500\""), std::string::npos) << saved;
  Ref<TBareExecEngine> again = Make<TBareExecEngine>(nullptr);
  LoadConfigXml(static_cast<IQZConfigPersistEx*>(again.get()), saved);
  EXPECT_EQ(again->get_CmdLine(), "run %b% %A% %a% 50%");
  EXPECT_EQ(again->UsedVariables(), (std::vector<std::string>{"A", "b"}));
  EXPECT_EQ(again->get_Timeout(), 2500);
  EXPECT_FALSE(again->get_TerminateByTimeout());
}

// The input variables' vendor that the engine's plug hands to its port: the variables the
// command line refers to are used, the others not; it follows later changes of the line.
TEST_F(ExecNode, TheVariablesTheCommandLineUsesAreActive) {
  Ref<IUnknown> plug;
  ASSERT_TRUE(SupportsIntf(static_cast<IQZExecCmdEngine*>(fEngine.get()),
                           IQZTuneVariablesVendorCouplerPlug::IID, plug.put_void()));
  // The coupler takes its base interface from the plug, not the engine's other plugs.
  Ref<IQZCouplerPlug> asPlug = plug.As<IQZCouplerPlug>();
  ASSERT_TRUE(asPlug);
  Ref<IQZTuneVariablesVendor> vendor = asPlug->get_Output().As<IQZTuneVariablesVendor>();
  ASSERT_TRUE(vendor);
  Owned<TQZVariables> vars = testing::NewVariables(
      {{"City", dtString, Variant(std::string("Riga"))}, {"Day", dtInteger, Variant(int64_t{3})}});
  Ref<IQZVariables> set(testing::Vars(vars));
  Ref<IQZVariable> city = set->get_Elements()->FindVariableItem("City");
  Ref<IQZVariable> day = set->get_Elements()->FindVariableItem("Day");
  auto usage = [&](IQZVariable* v) {
    TQZUsageType u = utActive;
    vendor->AdjustUsageType(v, u);
    return u;
  };
  fEngine->set_CmdLine("run %city% 100%");
  EXPECT_EQ(usage(city.get()), utActive);  // names compared without case
  EXPECT_EQ(usage(day.get()), utUnspecified);
  fEngine->set_CmdLine("run %Day%");
  EXPECT_EQ(usage(city.get()), utUnspecified);
  EXPECT_EQ(usage(day.get()), utActive);

  // The port's rule book, that of the kind too, takes the six value types.
  TQZDataTypes types;
  vendor->GetVariableConstraints(utActive, types);
  EXPECT_EQ(types, (TQZDataTypes{dtBoolean, dtDateTime, dtFloat, dtInteger, dtString, dtVariant}));
  EXPECT_EQ(fVendor->GetVariablesVendor().get(), ExecCmdVariablesVendor().get());
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

TEST(ExecNodeKind, IsRegisteredWithItsSettings) {
  Ref<IQZModelComponentEngineVendor> vendor;
  ASSERT_TRUE(
      ModelComponentEngineVendorsLocator()->FindObject(IQZExecCmdEngineVendor::IID, vendor));
  EXPECT_EQ(vendor.As<IQZCaptionInfo>()->get_Caption(), "Program Execution");
  EXPECT_EQ(vendor.As<IQZDescriptionInfo>()->get_Description(), "External program execution");
  Ref<IQZComponentConfigurable> configurable = vendor.As<IQZComponentConfigurable>();
  ASSERT_TRUE(configurable);
  EXPECT_FALSE(configurable->get_Settings().As<IQZComponentDisableSettings>()->get_Disabled());
}

}  // namespace
}  // namespace qz
