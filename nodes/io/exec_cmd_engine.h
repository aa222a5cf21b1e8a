// The program execution node ("Program Execution", "External program execution"): starts an
// external program with a command line built from a template (nodes/io/exec_command.h: split
// into an argument vector first, the node's input variables %NAME% and the environment then
// fill single arguments; no shell), optionally waits for it with a time-out, and publishes the
// exit code and an error message as the output variables "Result" and "ErrMsg".
//
// Safety: the node runs only when the component setting does not disable it and the package it
// lives in is trusted (SetExecCmdTrustPolicy; without a policy nothing is trusted; the work
// folder's record of trusted packages, nodes/io/trusted_packages.h, is that policy); otherwise
// "Node execution forbidden by security settings". Both are checked at every execution.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/component_settings.h"
#include "model/engines/variables_engine.h"
#include "model/model_intf_forward.h"
#include "model/vendors/variable_vendors.h"
#include "nodes/io/exec_cmd_intf.h"
#include "nodes/io/exec_command.h"

namespace qz {

inline constexpr TQZMessage<0> SExecutionForbidden =
    "Node execution forbidden by security settings";
inline constexpr std::string_view kExecCmdCaption = "Program Execution";
inline constexpr std::string_view kExecCmdDescription = "External program execution";

// The lines a run's program wrote, each "<milliseconds since 1970>\t<text>", the latest
// kMaxExecOutputLines.
inline constexpr size_t kMaxExecOutputLines = 1000;
struct TQZExecOutputLines {
  std::mutex Lock;
  std::deque<std::string> Lines;
  void Add(std::string_view line);
  std::vector<std::string> Copy();
};

// Whether the package holding the node whose scope is given is trusted to run programs.
using TQZExecCmdTrustPolicy = std::function<bool(IUnknown* scope)>;
// Installs the policy (nil: nothing is trusted); answers the one installed before.
TQZExecCmdTrustPolicy SetExecCmdTrustPolicy(TQZExecCmdTrustPolicy policy);

// The command line is never bound to a variable: a trusted package runs the commands its trust
// covers, and a variable's value (stored in the package, or given with a run) is no command
// the user trusted. Values reach the command through its %NAME% references only.
class TQZExecCmdEngine : public TQZImplementsForwarding<TQZVariablesModelComponentEngine,
                                                        TQZForwards<IQZModelComponentEngine>,
                                                        IQZBindableProperties, IQZExecCmdEngine> {
  QZ_CLASS(TQZExecCmdEngine, TQZVariablesModelComponentEngine)
  QZ_PUBLISHED(TQZExecCmdEngine)

 public:
  explicit TQZExecCmdEngine(IQZModelComponentEngineVendor* vendor = nullptr);
  // Prepares the command line with empty values for references that have none yet; a failure
  // is a property error of "CmdLine".
  void Verify() override;

  // IQZExecCmdEngine
  std::string get_CmdLine() override;
  int32_t get_Timeout() override;
  bool get_TerminateByTimeout() override;
  Ref<IQZTuneVariables> get_Variables() override { return get_TuneVariables(); }
  void set_CmdLine(std::string_view value) override;
  void set_Timeout(int32_t value) override;
  void set_TerminateByTimeout(bool value) override;
  std::vector<std::string> get_OutputLines() override;
  // IQZBindableProperties: all but "CmdLine".
  bool IsBindable(std::string_view PropertyName) override;

  // The names of the variables the command line refers to (sorted without case).
  std::vector<std::string> UsedVariables();
  // Whether the command line refers to the variable (the name compared without case).
  bool UsesVariable(std::string_view name);
  // The outcome of the last run (no result before one).
  TQZExecOutcome Outcome();
  // What an outcome gives "Result" (errMsg false) or "ErrMsg": null without a result; ErrMsg
  // also null for 0 without a message.
  static Variant OutputValue(const TQZExecOutcome& outcome, bool errMsg);

 protected:
  void ProxyVariablesBorn(IQZDeriveProxyVariableInfosBuilder* builder) override;
  void GetDerivedVariableValue(IQZVariable* variable, int32_t token) override;
  void ExecuteEngine() override;
  void ReleaseResults() override;
  // The plug of the input variables' vendor coupler: its output is a
  // TQZExecCmdVariablesEngineVendor of this engine.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  void DoDispose() override;
  // The variables whose %NAME% references the command line takes: the input port's.
  virtual Ref<IQZVariables> CommandVariables();

 private:
  class TVariablesPlug;

  TQZExecCommand Prepare(bool verifying);
  std::string WorkingFolder();

  std::mutex fLock;
  std::string fCmdLine;
  int32_t fTimeout = -1;
  bool fTerminateByTimeout = true;
  std::vector<std::string> fUsedVariables;
  TQZExecOutcome fOutcome;
  // The lines of the last run: shared with the sink, which a program left running may still
  // write to after the run (or the engine) has gone.
  std::shared_ptr<TQZExecOutputLines> fOutput;
  std::atomic<TVariablesPlug*> fPlug{nullptr};  // owned, published once
};

// The rule book of the exec node's input variables: Boolean, DateTime, Float, Integer, String
// and Variant values.
class TQZExecCmdVariablesVendor : public TQZCommonTuneVariablesVendor {
  QZ_CLASS(TQZExecCmdVariablesVendor, TQZCommonTuneVariablesVendor)

 public:
  using TQZCommonTuneVariablesVendor::TQZCommonTuneVariablesVendor;
  void GetVariableConstraints(TQZUsageType usageType, TQZDataTypes& dataTypes) override;
};

// The input variables of one exec node: a variable the command line refers to is used
// (utActive), every other one utUnspecified.
class TQZExecCmdVariablesEngineVendor : public TQZTuneVariablesControllerVendor {
  QZ_CLASS(TQZExecCmdVariablesEngineVendor, TQZTuneVariablesControllerVendor)

 public:
  using TQZTuneVariablesControllerVendor::TQZTuneVariablesControllerVendor;
  void AdjustUsageType(IQZVariable* variable, TQZUsageType& usageType) override;

 protected:
  // The shared TQZExecCmdVariablesVendor.
  Ref<IQZTuneVariablesVendor> GetVariablesVendor() override;
};

// The shared TQZExecCmdVariablesVendor (context usage types cutCommon, not configurable).
Ref<IQZTuneVariablesVendor> ExecCmdVariablesVendor();

class TQZExecCmdEngineVendor
    : public TQZImplements<
          TQZControlVariablesEngineVendorOf<IQZExecCmdEngineVendor, TQZExecCmdEngine,
                                            TQZVariablesModelComponentEngineVendor>,
          IQZComponentConfigurable> {
  QZ_CLASS(TQZExecCmdEngineVendor, TQZVariablesModelComponentEngineVendor)

 public:
  TQZExecCmdEngineVendor();
  ~TQZExecCmdEngineVendor() override;

  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<IQZExecCmdEngine>(); }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZExecCmdComponentVendor>();
  }
  std::string GetCaption() override { return std::string(kExecCmdCaption); }
  std::string GetDescription() override { return std::string(kExecCmdDescription); }
  // The input's variables: ExecCmdVariablesVendor.
  Ref<IQZTuneVariablesVendor> GetVariablesVendor() override { return ExecCmdVariablesVendor(); }
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override {
    types.push_back(TypeInfoOf<IQZIntegrationModelComponentVendorGroup>());
  }
  // IQZComponentConfigurable: the switch that disables the node everywhere.
  Ref<IQZComponentSettings> get_Settings() override;
  bool Disabled() const { return fSettings && fSettings->get_Disabled(); }

 private:
  TQZComponentDisableSettings* fSettings;  // contained
};

void RegisterExecCmdNode();
void FinalizeExecCmdNode() noexcept;

}  // namespace qz
