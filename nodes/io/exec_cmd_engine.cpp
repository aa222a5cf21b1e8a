/*
 * Turns a command line template into a program run and publishes its outcome as two output
 * variables. ExecuteEngine checks permission, prepares the command with the input variables'
 * values, runs it and stores the outcome, which GetDerivedVariableValue reads later. Settings,
 * outcome and the pointer to the output lines share fLock, which is released before calls that may
 * come back to the engine or take long. The variable vendors decide which input variables count as
 * used, from names collected whenever the command line changes.
 */
#include "nodes/io/exec_cmd_engine.h"

#include <chrono>

#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "core/errors/queued_exceptions.h"
#include "core/log/log.h"
#include "core/platform/sysutils.h"
#include "core/registry/registries.h"
#include "core/threads/atomics.h"
#include "data/variables/substitute.h"
#include "model/ports/variables_ports.h"
#include "model/workflow/node_activation.h"
#include "model/workflow/workflow_intf.h"
#include "storage/file_storage_common.h"

namespace qz {

namespace {

// ProxyVariablesBorn hands these tokens out and GetDerivedVariableValue gets them back, so both
// must use the same values.
constexpr int32_t kResultToken = 1;
constexpr int32_t kErrMsgToken = 2;

std::mutex gPolicyLock;
TQZExecCmdTrustPolicy gPolicy;

// The policy is copied under the lock and called outside it, so a policy may take its time or even
// install another one without a deadlock. With no policy installed the answer is false.
bool Trusted(IUnknown* scope) {
  TQZExecCmdTrustPolicy policy;
  {
    std::lock_guard guard(gPolicyLock);
    policy = gPolicy;
  }
  return policy && policy(scope);
}

TQZRegisteredSingletonRegistration gVendorReg;

// The program's output: every line is a log line of the node, named by its caption and GUID as
// the activation's lines are, and the latest one is the status text of the node's process in
// the run (the process of the engine's, or of one around it, whose target is the node). The
// sink keeps copies only: a program left running may write after the engine has gone.
std::function<void(std::string_view)> OutputOfNode(const Ref<IQZProgressTrackerProcess>& process,
                                                   std::shared_ptr<TQZExecOutputLines> kept) {
  static constexpr std::string_view kNames[] = {kLogNodeCaption, kLogNodeGuid};
  TQZRunNode run = FindRunNode(process.get());
  // The sink takes the caption, GUID and process out of the run node and holds no pointer to the
  // engine, so it stays usable after the engine is destroyed.
  return [caption = std::move(run.Caption), guid = std::move(run.Guid),
          nodeProcess = std::move(run.Process), kept = std::move(kept)](std::string_view line) {
    const TVarRec args[] = {TVarRec(caption), TVarRec(guid), TVarRec(line)};
    // Index 2 selects the program's line as the message text; the caption and GUID before it are
    // the values for kNames and must keep that order.
    LogInfoFmtEx("%2:s", kNames, args);
    if (nodeProcess) nodeProcess->SetStatusText(line);
    if (kept) kept->Add(line);
  };
}

}  // namespace

// The text is built before the lock is taken, to hold it briefly. Once 1000 lines are kept, adding
// another drops the oldest.
void TQZExecOutputLines::Add(std::string_view line) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  std::string text = std::to_string(ms);
  text += '\t';
  text += line;
  std::lock_guard guard(Lock);
  Lines.push_back(std::move(text));
  while (Lines.size() > kMaxExecOutputLines) Lines.pop_front();
}

// Returns a snapshot, since a program may still be adding lines while the caller walks through
// them.
std::vector<std::string> TQZExecOutputLines::Copy() {
  std::lock_guard guard(Lock);
  return {Lines.begin(), Lines.end()};
}

// The old policy is handed back so that a caller can put it in place again afterwards.
TQZExecCmdTrustPolicy SetExecCmdTrustPolicy(TQZExecCmdTrustPolicy policy) {
  std::lock_guard guard(gPolicyLock);
  return std::exchange(gPolicy, std::move(policy));
}

// ---------------------------------------------------------------------------------------
// TQZExecCmdEngine

TQZExecCmdEngine::TQZExecCmdEngine(IQZModelComponentEngineVendor* vendor) : TQZForward(vendor) {}

std::string TQZExecCmdEngine::get_CmdLine() {
  std::lock_guard guard(fLock);
  return fCmdLine;
}

int32_t TQZExecCmdEngine::get_Timeout() {
  std::lock_guard guard(fLock);
  return fTimeout;
}

bool TQZExecCmdEngine::get_TerminateByTimeout() {
  std::lock_guard guard(fLock);
  return fTerminateByTimeout;
}

std::vector<std::string> TQZExecCmdEngine::UsedVariables() {
  std::lock_guard guard(fLock);
  return fUsedVariables;
}

// Takes fLock itself, and the mutex is not recursive, so it must not be called with the lock held.
bool TQZExecCmdEngine::UsesVariable(std::string_view name) {
  std::lock_guard guard(fLock);
  for (const std::string& used : fUsedVariables)
    if (SameText(used, name)) return true;
  return false;
}

// The plug of the input variables' vendor coupler: a part of the engine whose output is a new
// controller vendor of the engine.
class TQZExecCmdEngine::TVariablesPlug
    : public TQZImplements<TQZContainedObject, IQZTuneVariablesVendorCouplerPlug> {
  QZ_CLASS(TVariablesPlug, TQZContainedObject)

 public:
  explicit TVariablesPlug(TQZExecCmdEngine* engine)
      : TQZImplements(engine->GetUnknownEntry()), fEngine(engine) {}
  Ref<IUnknown> get_Output() override {
    // Null once the engine has been disposed: a plug that a client still holds then gives no
    // output instead of reaching a dead engine.
    TQZExecCmdEngine* engine = fEngine.load(std::memory_order_acquire);
    if (!engine) return nullptr;
    Ref<TQZExecCmdVariablesEngineVendor> vendor = Make<TQZExecCmdVariablesEngineVendor>(engine);
    return Ref<IUnknown>(static_cast<IQZTuneVariablesVendor*>(vendor.get()));
  }
  void Detach() noexcept { fEngine.store(nullptr, std::memory_order_release); }

 protected:
  // The plug interfaces are its own; every other one is the engine's.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override {
    if (iid == IQZTuneVariablesVendorCouplerPlug::IID ||
        iid == IQZModelEngineToSocketCouplerPlug::IID || iid == IQZModelElementCouplerPlug::IID ||
        iid == IQZCouplerPlug::IID || iid == IQZPlug::IID)
      return TQZImplements::DoQueryInterface(iid, obj);
    // Forwarding the rest to the controller makes the plug look like a part of the engine to its
    // clients.
    return Controller() ? Controller()->QueryInterface(iid, obj) : E_NOINTERFACE;
  }

 private:
  std::atomic<TQZExecCmdEngine*> fEngine;  // plain: the engine owns it
};

// The plug is created on the first request for its interface. A disposed engine goes straight to
// the base class, so it makes no new plug that nobody would free.
HRESULT TQZExecCmdEngine::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  if (iid != IQZTuneVariablesVendorCouplerPlug::IID || IsDisposed())
    return TQZImplements::DoQueryInterface(iid, obj);
  try {
    TVariablesPlug* plug = fPlug.load(std::memory_order_acquire);
    if (!plug) {
      // Two threads may both build a plug; one is published and the loser's is freed, hence the
      // second load to pick up the winner.
      PublishOnce(fPlug, New<TVariablesPlug>(this), [](TVariablesPlug* lost) { lost->Free(); });
      plug = fPlug.load(std::memory_order_acquire);
    }
    return plug ? plug->QueryInterface(iid, obj) : E_NOINTERFACE;
  } catch (...) {
    // The method is noexcept, so an exception from creating the plug has to end here as an error
    // code.
    return E_UNEXPECTED;
  }
}

void TQZExecCmdEngine::DoDispose() {
  // The exchange lets just one caller take the plug. Detach comes before Free because outside
  // references may keep the plug alive beyond this point.
  if (TVariablesPlug* plug = fPlug.exchange(nullptr)) {
    plug->Detach();
    plug->Free();
  }
  TQZImplements::DoDispose();
}

void TQZExecCmdVariablesEngineVendor::AdjustUsageType(IQZVariable* variable,
                                                      TQZUsageType& usageType) {
  // The base class decides first, and its choice stands when the controller is no exec engine or
  // there is no variable. Otherwise it is replaced: with the command "tool %A%", variable A
  // becomes utActive and B utUnspecified.
  TQZTuneVariablesControllerVendor::AdjustUsageType(variable, usageType);
  Ref<IUnknown> hold;
  TQZObject* object = nullptr;
  GetEngine(hold, object);
  if (auto* engine = dynamic_cast<TQZExecCmdEngine*>(object); engine && variable)
    usageType = engine->UsesVariable(variable->get_Name()) ? utActive : utUnspecified;
}

Ref<IQZTuneVariablesVendor> TQZExecCmdVariablesEngineVendor::GetVariablesVendor() {
  return ExecCmdVariablesVendor();
}

void TQZExecCmdVariablesVendor::GetVariableConstraints(TQZUsageType /*usageType*/,
                                                       TQZDataTypes& dataTypes) {
  dataTypes = TQZDataTypes{dtBoolean, dtDateTime, dtFloat, dtInteger, dtString, dtVariant};
}

Ref<IQZTuneVariablesVendor> ExecCmdVariablesVendor() {
  // Looks up the shared vendor by class and context; when the lookup finds none, the result is
  // null.
  Ref<IQZCommonTuneVariablesVendor> shared =
      FindTuneVariablesVendorOf<TQZExecCmdVariablesVendor>(cutCommon, false);
  return shared ? Ref<IQZTuneVariablesVendor>(shared.get()) : nullptr;
}

TQZExecOutcome TQZExecCmdEngine::Outcome() {
  std::lock_guard guard(fLock);
  return fOutcome;
}

void TQZExecCmdEngine::set_CmdLine(std::string_view value) {
  {
    std::lock_guard guard(fLock);
    if (fCmdLine == value) return;
    fCmdLine = std::string(value);
    // Updated under the same lock as the text, so a reader of the names never sees those of an
    // earlier command line.
    fUsedVariables = ExecCommandVariableNames(fCmdLine);
  }
  // Called after the lock is released, because whoever hears of the change may read the
  // properties, and the getters take fLock. Setting an equal value returns earlier and reports
  // nothing.
  Changed();
}

bool TQZExecCmdEngine::IsBindable(std::string_view PropertyName) {
  return !SameText(PropertyName, "CmdLine");
}

void TQZExecCmdEngine::set_Timeout(int32_t value) {
  {
    std::lock_guard guard(fLock);
    if (fTimeout == value) return;
    fTimeout = value;
  }
  Changed();
}

void TQZExecCmdEngine::set_TerminateByTimeout(bool value) {
  {
    std::lock_guard guard(fLock);
    if (fTerminateByTimeout == value) return;
    fTerminateByTimeout = value;
  }
  Changed();
}

void TQZExecCmdEngine::ProxyVariablesBorn(IQZDeriveProxyVariableInfosBuilder* builder) {
  builder->AddVariable(kResultToken, "Result", "Execution result", dtInteger, prtOptional);
  builder->AddVariable(kErrMsgToken, "ErrMsg", "Error message", dtString, prtOptional);
}

// Code 0 without a message gives Result 0 and a null ErrMsg. Code 3 without a message gives Result
// 3 and an empty string, not null, so a nonzero code always comes with a text value.
Variant TQZExecCmdEngine::OutputValue(const TQZExecOutcome& o, bool errMsg) {
  if (!o.HasResult) return Variant::Null();
  if (!errMsg) return Variant(static_cast<int64_t>(o.ResultCode));
  if (o.ResultCode != 0 || !o.ErrorMessage.empty()) return Variant(o.ErrorMessage);
  return Variant::Null();
}

void TQZExecCmdEngine::GetDerivedVariableValue(IQZVariable* variable, int32_t token) {
  Ref<IQZEditableVariable> editable = Ref<IQZVariable>(variable).As<IQZEditableVariable>();
  if (!editable) return;
  Ref<IQZEditableValue> value = editable->GetEditableValue();
  // Works on a copy of the outcome, so fLock is free again before the variable is touched.
  const Variant v = OutputValue(Outcome(), token == kErrMsgToken);
  if (v.IsNull())
    value->Clear();
  else
    value->set_AsVariant(v);
}

Ref<IQZVariables> TQZExecCmdEngine::CommandVariables() {
  Ref<IQZTuneVariables> variables = get_TuneVariables();
  return variables ? Ref<IQZVariables>(variables.get()) : nullptr;
}

// Shared by Verify and ExecuteEngine, so a template is checked by the same code that later builds
// the real command. The two differ just in where values come from while the variables are
// inactive.
TQZExecCommand TQZExecCmdEngine::Prepare(bool verifying) {
  const std::string commandLine = get_CmdLine();
  Ref<IQZVariables> variables;
  // Without a percent sign there can be no reference, so the input port is not asked and the
  // substitution stays empty.
  if (commandLine.find('%') != std::string::npos) variables = CommandVariables();
  TQZExecSubstitute substitute;
  if (variables) {
    if (verifying && !variables->get_Active()) {
      // No values yet: a reference to a known variable stands for an empty text.
      substitute = [variables](std::string_view name, std::string& value) {
        value.clear();
        return static_cast<bool>(variables->get_Elements()->FindVariableItem(name));
      };
    } else {
      // The value as the variables' own substitution gives it ("Variables not active" and all).
      substitute = [variables](std::string_view name, std::string& value) {
        // Substitute works on text with references in it, so the bare name gets its percent signs
        // back: "A" is looked up as "%A%". The returned flag tells separately whether such a
        // variable exists, as an empty value alone could not.
        const std::string reference = "%" + std::string(name) + "%";
        value = variables->Substitute(reference);
        return static_cast<bool>(variables->get_Elements()->FindVariableItem(name));
      };
    }
  }
  return PrepareExecCommand(commandLine, substitute);
}

void TQZExecCmdEngine::Verify() {
  TQZVariablesModelComponentEngine::Verify();
  try {
    // The prepared command is discarded; only an exception matters here, and its message becomes
    // the property error.
    Prepare(true);
  } catch (const Exception& e) {
    // Collected by an open queued-exception block (a verification of many nodes), else raised.
    QueueOrRaise(*CreatePropertyErrorFmt(this, "CmdLine", e.Message()), true);
  }
}

// Raises an error when the scope has no connected storage, or its current directory has no local
// path, so a normal return is never empty.
std::string TQZExecCmdEngine::WorkingFolder() {
  Ref<IQZFileStorage> storage;
  GetFileStorage(storage, static_cast<IQZInterfacesScopeEx*>(GetScope()));
  std::string local;
  // A storage that is not connected (a package's storage without its base) names no folder.
  if (!storage || !storage->get_Connected() ||
      !storage->TryGetLocalPath(storage->get_CurrentDirectory(), local) || local.empty())
    CreateSenderError(this, SFailedToGetCurrentDirectory)->Raise();
  return local;
}

void TQZExecCmdEngine::ExecuteEngine() {
  // The component setting of the vendor disables the node everywhere.
  bool disabled = false;
  if (Ref<IQZComponentConfigurable> configurable = Vendor().As<IQZComponentConfigurable>())
    if (Ref<IQZComponentDisableSettings> settings =
            configurable->get_Settings().As<IQZComponentDisableSettings>())
      disabled = settings->get_Disabled();
  // Comes before the command is prepared or the folder looked up, so a forbidden node reads no
  // variable values. A vendor without disable settings counts as enabled, and the policy still
  // decides.
  if (disabled || !Trusted(static_cast<IQZInterfacesScopeEx*>(GetScope())))
    CreateSenderError(this, SExecutionForbidden, etWarning)->Raise();

  TQZExecOutcome outcome;
  TQZExecCommand command;
  // A command that cannot be prepared ends the run normally with Result -1 and the reason in
  // ErrMsg, so the workflow can react to it. A forbidden run or a missing working folder raises an
  // error instead.
  try {
    command = Prepare(false);
  } catch (const Exception& e) {
    outcome.HasResult = true;
    outcome.ResultCode = -1;
    outcome.ErrorMessage = e.Message();
    std::lock_guard guard(fLock);
    fOutcome = std::move(outcome);
    return;
  }
  TQZExecOptions options;
  options.Timeout = get_Timeout();
  options.TerminateByTimeout = get_TerminateByTimeout();
  options.WorkingFolder = WorkingFolder();
  Ref<IQZProgressTrackerProcess> process = GetExecutionContext();
  // The callback owns a reference to the process, keeping it alive as long as the options do.
  // Without an execution context it stays unset.
  if (process) options.Continue = [process] { return process->Step(1); };
  // Each run gets a fresh buffer, so a program left over from an earlier run goes on writing to
  // its own and cannot mix its lines into this one.
  auto kept = std::make_shared<TQZExecOutputLines>();
  {
    std::lock_guard guard(fLock);
    // Stored before the program starts, so get_OutputLines can show lines while it is still
    // running.
    fOutput = kept;
  }
  options.Output = OutputOfNode(process, std::move(kept));
  // Runs without fLock, so the getters do not block for the length of the program.
  outcome = RunExecCommand(command, options);
  std::lock_guard guard(fLock);
  // A cancelled run stores an outcome without a result, which makes both output variables null.
  fOutcome = outcome.Cancelled ? TQZExecOutcome{} : std::move(outcome);
}

void TQZExecCmdEngine::ReleaseResults() {
  TQZVariablesModelComponentEngine::ReleaseResults();
  std::lock_guard guard(fLock);
  // Frees the texts but keeps the exit code, so Result can still be read. The sink has its own
  // reference to the lines, so a program still writing does not lose its buffer.
  fOutcome.ErrorMessage.clear();
  fOutput.reset();
}

std::vector<std::string> TQZExecCmdEngine::get_OutputLines() {
  std::shared_ptr<TQZExecOutputLines> kept;
  {
    std::lock_guard guard(fLock);
    // Only the pointer is copied under fLock; the lines are copied under their own lock, so the
    // two are never held together.
    kept = fOutput;
  }
  return kept ? kept->Copy() : std::vector<std::string>{};
}

// The defaults given here must agree with the initial values of fTimeout and fTerminateByTimeout
// in the class, -1 and true.
QZ_PUBLISHED_PROPERTIES(
    TQZExecCmdEngine, QZ_PROP_INTF(CmdLine).Caption("Командная строка"),
    QZ_PROP_INTF(Timeout).Default(-1).Caption("Тайм-аут выполнения (мс)"),
    QZ_PROP_INTF(TerminateByTimeout).Default(true).Caption("Завершить программу по тайм-ауту"))

// ---------------------------------------------------------------------------------------
// TQZExecCmdEngineVendor

TQZExecCmdEngineVendor::TQZExecCmdEngineVendor()
    : fSettings(New<TQZComponentDisableSettings>(GetUnknownEntry(), std::string(kExecCmdCaption))) {
}

TQZExecCmdEngineVendor::~TQZExecCmdEngineVendor() {
  // The settings object is held by a plain pointer, so it must be freed here explicitly.
  if (fSettings) fSettings->Free();
}

Ref<IQZComponentSettings> TQZExecCmdEngineVendor::get_Settings() {
  return Ref<IQZComponentSettings>(static_cast<IQZComponentSettings*>(fSettings));
}

void RegisterExecCmdNode() {
  RegisterPublishedClass<TQZExecCmdEngine>();
  RegisterVendorClass<TQZExecCmdEngineVendor>(ModelComponentEngineVendors(), gVendorReg);
}

// Undoes RegisterExecCmdNode in reverse: the vendor leaves the registry before the published types
// are released. Each step has its own try block, so a failure in the first neither skips the rest
// nor escapes this noexcept function.
void FinalizeExecCmdNode() noexcept {
  try {
    ModelComponentEngineVendors().RemoveRegistration(&gVendorReg);
  } catch (...) {
  }
  gVendorReg.Finalize();
  try {
    ReleasePublishedClassTypes<TQZExecCmdEngine>();
  } catch (...) {
  }
}

}  // namespace qz
