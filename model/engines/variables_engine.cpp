/*
 * Runs a variables node's engine and builds the definitions of its sockets and couplers. The
 * output's derived variables raise events that a small sink object forwards to the engine's
 * virtual hooks. SyncPorts subscribes the two hooks that shape the output, and Execute subscribes
 * the one that supplies values, after the engine's own work has succeeded. Disposal cuts the sink
 * off before the ports go. The vendor half describes the same ports as socket definitions, so
 * names and order there must match those the engine's constructor adds.
 */
#include "model/engines/variables_engine.h"

#include <atomic>
#include <utility>

#include "core/errors/except_utils.h"
#include "core/events/delegates.h"
#include "core/threads/progress_process.h"
#include "core/threads/progress_types.h"
#include "model/engines/dataset_engine.h"
#include "model/engines/multi_input_ports.h"
#include "model/ports/port_defs.h"

namespace qz {

namespace {

// Shared by the engine's port items and the vendor's socket items, and the key by which the
// tune-variables coupler is given its input.
constexpr std::string_view kVariablesPortName = "Variables";

}  // namespace

// The three delegates the output's derived variables hold: they reach the engine until the
// engine goes (Drop).
class TQZVariablesModelComponentEngine::TSink
    : public TQZImplements<TQZInterfacedObject, IQZDerivedVariableDelegate,
                           IQZDeriveProxyVariableDeriveDelegate,
                           IQZDeriveProxyVariablesBornDelegate> {
  QZ_CLASS(TSink, TQZInterfacedObject)

 public:
  explicit TSink(TQZVariablesModelComponentEngine* engine) : fEngine(engine) {}
  void Invoke(IQZVariable* Variable, int32_t Token) override {
    if (auto* e = fEngine.load(std::memory_order_acquire))
      e->GetDerivedVariableValue(Variable, Token);
  }
  void Invoke(IQZDeriveProxyVariableInfoItemBuilder* ItemBuilder) override {
    if (auto* e = fEngine.load(std::memory_order_acquire)) e->DeriveProxyVariable(ItemBuilder);
  }
  void Invoke(IQZDeriveProxyVariableInfosBuilder* Builder) override {
    if (auto* e = fEngine.load(std::memory_order_acquire)) e->ProxyVariablesBorn(Builder);
  }
  void Drop() noexcept { fEngine.store(nullptr, std::memory_order_release); }

 private:
  // Not a counted reference: the engine holds this sink through its three delegate fields, so
  // counting back would form a cycle. Null after Drop, when each Invoke returns without doing
  // anything.
  std::atomic<TQZVariablesModelComponentEngine*> fEngine;
};

TQZVariablesModelComponentEngine::TQZVariablesModelComponentEngine(
    IQZModelComponentEngineVendor* vendor)
    : TQZForward(vendor),
      fInputPort(NewPort<TQZTuneVariablesEngineInputPort>()),
      fOutputPort(NewPort<TQZDerivedVariablesMappingEngineOutputPort>()) {
  InputPortItems()->AddPortItem(
      kVariablesPortName, "Input variables",
      static_cast<IQZModelEngineInputPort*>(static_cast<IQZTuneVariablesEnginePort*>(fInputPort)));
  CreateControlVariablesPort(true);
  OutputPortItems()->AddPortItem(
      kVariablesPortName, "Output variables",
      static_cast<IQZModelEngineOutputPort*>(
          static_cast<IQZDerivedVariablesMappingEngineOutputPort*>(fOutputPort)));
}

Ref<IQZTuneVariables> TQZVariablesModelComponentEngine::get_TuneVariables() {
  // DoDispose clears the port pointer, so a disposed engine answers null.
  return fInputPort ? fInputPort->get_TuneVariables() : nullptr;
}

void TQZVariablesModelComponentEngine::MakeSinks() {
  // Repeated calls keep the same three delegates. ReleaseSubscriptions clears fSinkTarget, so a
  // call after disposal would build a new sink; both callers check IsDisposed first.
  if (fSinkTarget) return;
  Ref<TSink> sink = Make<TSink>(this);
  // A plain pointer that stays valid only while the delegate fields below hold the object, since
  // the local reference ends with this method.
  fSinkTarget = sink.get();
  fValueSink =
      Ref<IQZDerivedVariableDelegate>(static_cast<IQZDerivedVariableDelegate*>(sink.get()));
  fDeriveSink = Ref<IQZDeriveProxyVariableDeriveDelegate>(
      static_cast<IQZDeriveProxyVariableDeriveDelegate*>(sink.get()));
  fBornSink = Ref<IQZDeriveProxyVariablesBornDelegate>(
      static_cast<IQZDeriveProxyVariablesBornDelegate*>(sink.get()));
}

void TQZVariablesModelComponentEngine::SyncPorts() {
  TQZControlVariablesModelComponentEngine::SyncPorts();
  if (IsDisposed()) return;
  MakeSinks();
  Ref<IQZDerivedVariables> derived = fOutputPort ? fOutputPort->get_DerivedVariables() : nullptr;
  // The value event is not taken here but in Execute, so synchronising the ports alone does not
  // make the engine answer for values it has not computed yet.
  engines::Resubscribe(derived ? derived->get_OnProxyVariableDerive() : nullptr, fDeriveSink.get(),
                       fDeriveCookie);
  engines::Resubscribe(derived ? derived->get_OnProxyVariablesBorn() : nullptr, fBornSink.get(),
                       fBornCookie);
}

void TQZVariablesModelComponentEngine::GetDerivedVariableValue(IQZVariable* /*variable*/,
                                                               int32_t /*token*/) {
  // Reached through the sink when a value is read, so the error surfaces at the reader and not in
  // the run, which may already have completed.
  CreateAbstractError(this, "GetDerivedVariableValue")->Raise();
}

// Example with an engine that doubles "A": for A = 21 ExecuteEngine stores 42, and a later read of
// its variable fires the value event with token 1, which sets 42. Values are therefore fetched on
// reading, not pushed by the run.
void TQZVariablesModelComponentEngine::Execute() {
  Ref<IQZProgressTrackerProcess> process = GetExecutionContext();
  // A run without a process is allowed; it just reports no start.
  if (process) process->StartProcess(-1);
  ExecuteEngine();
  // From now on the output's derived values come from this run's results (a run without a
  // port synchronisation before it makes the sink here).
  Ref<IQZDerivedVariables> derived = fOutputPort ? fOutputPort->get_DerivedVariables() : nullptr;
  if (derived && !IsDisposed()) {
    MakeSinks();
    // Reusing fValueCookie keeps one subscription over many runs; a second one would make the
    // engine compute twice for one read.
    engines::Resubscribe(derived->get_OnDerivedVariable(), fValueSink.get(), fValueCookie);
  }
  // An engine that asked for a cancel and returned normally also gets here; its process ends as
  // cancelled, not completed.
  CompleteUnlessEnded(process.get());
}

void TQZVariablesModelComponentEngine::ReleaseSubscriptions() noexcept {
  // Drop comes first, while the delegate fields still keep the sink alive: an event fired during
  // the unadvising, or by a source that still holds a delegate, then finds no engine. The exchange
  // makes a second call harmless.
  if (TSink* sink = std::exchange(fSinkTarget, nullptr)) sink->Drop();
  for (Ref<IQZDelegateConnectionCookie>* cookie : {&fValueCookie, &fDeriveCookie, &fBornCookie}) {
    if (*cookie) UnadviseCookie(*cookie, true);
    *cookie = nullptr;
  }
  fValueSink = nullptr;
  fDeriveSink = nullptr;
  fBornSink = nullptr;
}

void TQZVariablesModelComponentEngine::DoDispose() {
  // Must precede the inherited step, because the cookies belong to events of variables reached
  // through the output port.
  ReleaseSubscriptions();
  TQZControlVariablesModelComponentEngine::DoDispose();  // frees the ports
  fInputPort = nullptr;
  fOutputPort = nullptr;
}

// ---------------------------------------------------------------------------------------
// Vendor

void TQZVariablesModelComponentEngineVendor::BuildDefinitions(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder* outputs,
    IQZModelElementCouplerDefItemsBuilder* couplers,
    IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) {
  // Runs first because it fills inputs, where the coupler below looks for "Variables".
  TQZControlVariablesModelComponentEngineVendor::BuildDefinitions(inputs, outputs, couplers,
                                                                  socketCouplers);
  engines::AddVendorCouplerDef(couplers, IQZTuneVariablesVendorCouplerDefVendor::IID,
                               static_cast<IQZModelComponentEngineVendor*>(this), inputs,
                               kVariablesPortName);
  AddControlVariablesCouplerDef(inputs, couplers);
}

void TQZVariablesModelComponentEngineVendor::BuildSocketDefs(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder* outputs,
    IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) {
  Ref<IQZModelInputSocketDef> input;
  BuildInputSocketDefs(inputs, input);
  Ref<IQZModelOutputSocketDef> output;
  BuildOutputSocketDefs(outputs, output);
  // Only the "Variables" pair is joined; the control variables input has no part in this coupler.
  BuildSocketCouplerDefs(socketCouplers, input.get(), output.get());
}

void TQZVariablesModelComponentEngineVendor::SetupInputSocketDef(
    IQZTuneVariablesSocketDefBuilder* def) {
  def->set_VariablesVendor(GetVariablesVendor().get());
  def->set_Minor(false);
}

void TQZVariablesModelComponentEngineVendor::BuildInputSocketDefs(
    IQZModelInputSocketDefItemsBuilder* inputs, Ref<IQZModelInputSocketDef>& def) {
  // The process-wide locator: a scope also holds the supernodes' definition mapping locators
  // under the same interface.
  Ref<IQZModelInputSocketDefVendorsLocator> locator = ModelInputSocketDefVendorsLocator();
  Ref<IQZModelInputSocketDefVendor> found;
  locator->GetObject(IQZTuneVariablesSocketDefVendor::IID, found);
  // Raises if the vendor found does not offer the tune-variables interface.
  Ref<IQZTuneVariablesSocketDefBuilder> made =
      QueryInterfaceOrRaise<IQZTuneVariablesSocketDefVendor>(found)
          ->GetTuneVariablesSocketDefFactory()
          ->CreateTuneVariablesSocketDef();
  // The hook runs before the definition enters the list, so an override configures it before it is
  // published there.
  SetupInputSocketDef(made.get());
  Ref<IQZModelInputSocketDefItemBuilder> item = inputs->AddInputSocketDefItem();
  item->set_Name(kVariablesPortName);
  item->set_DisplayName("Input variables");
  item->set_SocketDef(made.As<IQZModelSocketDef>().get());
  def = made.As<IQZModelInputSocketDef>();
  // Added after "Variables" to keep that input at index 0, the order the engine's ports have.
  AddControlVariablesSocketDef(inputs, locator.get());
}

void TQZVariablesModelComponentEngineVendor::SetupOutputSocketDef(
    IQZDerivedVariablesOutputSocketDefBuilder* def) {
  def->set_ValidUsageTypes(GetValidUsageTypes());
  def->set_DefaultProduceType(GetDefaultProduceType());
  // When true, input variables appear in the output beside the engine's own: an input "A" and an
  // added "Twice" give both names.
  def->set_GenerateThroughVariables(GetGenerateThroughVariables());
}

void TQZVariablesModelComponentEngineVendor::BuildOutputSocketDefs(
    IQZModelOutputSocketDefItemsBuilder* outputs, Ref<IQZModelOutputSocketDef>& def) {
  Ref<IQZModelOutputSocketDefVendor> found;
  ModelOutputSocketDefVendorsLocator()->GetObject(IQZDerivedVariablesOutputSocketDefVendor::IID,
                                                  found);
  Ref<IQZDerivedVariablesOutputSocketDefBuilder> made =
      QueryInterfaceOrRaise<IQZDerivedVariablesOutputSocketDefVendor>(found)
          ->GetDerivedVariablesOutputSocketDefFactory()
          ->CreateDerivedVariablesOutputSocketDef();
  SetupOutputSocketDef(made.get());
  Ref<IQZModelOutputSocketDefItemBuilder> item = outputs->get_Add();
  // The same name as the input's is no clash, since inputs and outputs are separate lists.
  item->set_Name(kVariablesPortName);
  item->set_DisplayName("Output variables");
  item->set_SocketDef(made.As<IQZModelSocketDef>().get());
  def = made.As<IQZModelOutputSocketDef>();
}

void TQZVariablesModelComponentEngineVendor::BuildSocketCouplerDefs(
    IQZModelComponentSocketCouplerDefItemsBuilder* couplers, IQZModelInputSocketDef* input,
    IQZModelOutputSocketDef* output) {
  // Null arguments are accepted and add nothing, unlike in the two socket builders above, which
  // need a real list.
  engines::AddSocketCoupler(couplers, input, output);
}

}  // namespace qz
