/*
 * Joins a data tree engine to the trees on its input and output ports, and builds the definitions
 * that describe those ports to the model. Tree events do not reach the engine directly: three
 * small sink objects receive them and forward through an atomic engine pointer that disposal
 * clears. SyncPorts makes the sinks once and renews their subscriptions on later calls. A run
 * shares fInputDataTree from PrepareExecute until ReleaseResults. The vendor methods build the
 * input and output sockets first, because the socket coupler needs both results.
 */
#include "model/engines/datatree_engine.h"

#include <atomic>

#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/events/delegates.h"
#include "core/threads/progress_process.h"
#include "core/threads/progress_types.h"
#include "model/engines/dataset_engine.h"
#include "model/ports/port_defs.h"

namespace qz {

// The engine's answers to the output tree's data events; holds the engine weakly (disarmed
// before the engine goes).
class TQZDataTreeModelComponentEngine::TDataEventsHelper
    : public TQZImplements<TQZInterfacedObject, IQZDerivedDataTreeDataEvents> {
  QZ_CLASS(TDataEventsHelper, TQZInterfacedObject)

 public:
  explicit TDataEventsHelper(TQZDataTreeModelComponentEngine* engine) : fEngine(engine) {}
  // The release store pairs with the acquire loads in the methods below. After it, a sink that
  // some tree still references answers with defaults: false, an empty Variant, or null.
  void Drop() noexcept { fEngine.store(nullptr, std::memory_order_release); }

  bool GetValueAsBoolean(int32_t Token, int64_t Row, bool& Value) override {
    auto* e = fEngine.load(std::memory_order_acquire);
    return e && e->GetValueAsBoolean(Token, Row, Value);
  }
  bool GetValueAsDateTime(int32_t Token, int64_t Row, double& Value) override {
    auto* e = fEngine.load(std::memory_order_acquire);
    return e && e->GetValueAsDateTime(Token, Row, Value);
  }
  bool GetValueAsFloat(int32_t Token, int64_t Row, double& Value) override {
    auto* e = fEngine.load(std::memory_order_acquire);
    return e && e->GetValueAsFloat(Token, Row, Value);
  }
  bool GetValueAsInteger(int32_t Token, int64_t Row, int64_t& Value) override {
    auto* e = fEngine.load(std::memory_order_acquire);
    return e && e->GetValueAsInteger(Token, Row, Value);
  }
  bool GetValueAsString(int32_t Token, int64_t Row, std::string& Value) override {
    // Cleared before the engine is checked, so a disarmed sink or an engine that answers false
    // without writing leaves an empty string. The other typed getters leave Value as the caller
    // passed it when disarmed.
    Value.clear();
    auto* e = fEngine.load(std::memory_order_acquire);
    return e && e->GetValueAsString(Token, Row, Value);
  }
  Variant AsVariant(int32_t Token, int64_t Row) override {
    auto* e = fEngine.load(std::memory_order_acquire);
    return e ? e->GetValueAsVariant(Token, Row) : Variant();
  }
  // The one answer that defaults to true: with no engine, !e short-circuits and the value counts
  // as null, in line with the getters reporting no value.
  bool IsNull(int32_t Token, int64_t Row) override {
    auto* e = fEngine.load(std::memory_order_acquire);
    return !e || e->IsValueNull(Token, Row);
  }
  // The tree's question about a container at a row is answered by the engine's IsValueAvailable.
  bool GetContainerExists(int32_t Token, int64_t Row) override {
    auto* e = fEngine.load(std::memory_order_acquire);
    return e && e->IsValueAvailable(Token, Row);
  }

 private:
  std::atomic<TQZDataTreeModelComponentEngine*> fEngine;
};

// Lets the engine take part when the output tree announces its nodes. It is nested in the engine
// class, which gives it access to the private output port and the protected virtual methods.
class TQZDataTreeModelComponentEngine::TNodesBornSink
    : public TQZImplements<TQZInterfacedObject, IQZDeriveProxyDataTreeNodesBornDelegate> {
  QZ_CLASS(TNodesBornSink, TQZInterfacedObject)

 public:
  explicit TNodesBornSink(TQZDataTreeModelComponentEngine* engine) : fEngine(engine) {}
  void Drop() noexcept { fEngine.store(nullptr, std::memory_order_release); }
  void Invoke(IQZDeriveProxyDataTreeRootNodeInfoBuilder* Builder, TQZGenerateProxyMode Mode,
              bool& Changed) override {
    auto* e = fEngine.load(std::memory_order_acquire);
    // A disarmed sink leaves Changed exactly as the caller set it.
    if (!e) return;
    // Seeds the answer before NodesBorn runs. DoNodesBorn does nothing by default, so this value
    // stands unless an override writes to the reference; with no overrides the tree gets false.
    Changed = e->GetNodesBornResult();
    // The option is set again on each event and ahead of NodesBorn, so an override of NodesBorn
    // runs with the port already configured.
    e->fOutputPort->SetOption(e->GetOutputPortOption());
    e->NodesBorn(Builder, Mode, Changed);
  }

 private:
  std::atomic<TQZDataTreeModelComponentEngine*> fEngine;
};

// Turns a change of the input tree into an invalidation of the output. The call goes through the
// virtual InvalidateOutput, so a derived engine can extend or replace the reaction.
class TQZDataTreeModelComponentEngine::TChangeSink
    : public TQZImplements<TQZInterfacedObject, IQZNotifyDelegate> {
  QZ_CLASS(TChangeSink, TQZInterfacedObject)

 public:
  explicit TChangeSink(TQZDataTreeModelComponentEngine* engine) : fEngine(engine) {}
  void Drop() noexcept { fEngine.store(nullptr, std::memory_order_release); }
  void Invoke() override {
    if (auto* e = fEngine.load(std::memory_order_acquire)) e->InvalidateOutput();
  }

 private:
  std::atomic<TQZDataTreeModelComponentEngine*> fEngine;
};

TQZDataTreeModelComponentEngine::TQZDataTreeModelComponentEngine(
    IQZModelComponentEngineVendor* vendor)
    : TQZForward(vendor),
      fInputPort(NewPort<TQZTuneDataTreeEngineInputPort>()),
      fOutputPort(NewPort<TQZDerivedDataTreeMappingEngineOutputPort>()) {
  InputPortItems()->AddPortItem(kDataTreePortName, kInputDataTreeCaption,
                                static_cast<IQZTuneDataTreeEngineInputPort*>(fInputPort));
  CreateControlVariablesPort(true);
  // The inner cast selects the mapping port interface and the outer one its output port base, so
  // the conversion follows one named path. Input and output items share the name "DataTree" but
  // live in separate collections.
  OutputPortItems()->AddPortItem(
      kDataTreePortName, kOutputDataTreeCaption,
      static_cast<IQZModelEngineOutputPort*>(
          static_cast<IQZDerivedDataTreeMappingEngineOutputPort*>(fOutputPort)));
}

// Asks the port afresh on each call, so the answer can differ from the tree held in fInputDataTree
// during a run.
Ref<IQZTuneDataTree> TQZDataTreeModelComponentEngine::get_TuneDataTree() {
  return fInputPort ? fInputPort->get_TuneDataTree() : nullptr;
}

// Ends whichever subscriptions exist. Clearing the cookies makes a repeated call do nothing, which
// matters because both SyncPorts and DoDispose call it.
void TQZDataTreeModelComponentEngine::Unsubscribe() noexcept {
  if (fDataEventsCookie) UnadviseCookie(fDataEventsCookie, true);
  if (fNodesBornCookie) UnadviseCookie(fNodesBornCookie, true);
  if (fInputChangeCookie) UnadviseCookie(fInputChangeCookie, true);
  fDataEventsCookie = nullptr;
  fNodesBornCookie = nullptr;
  fInputChangeCookie = nullptr;
}

void TQZDataTreeModelComponentEngine::SyncPorts() {
  TQZControlVariablesModelComponentEngine::SyncPorts();
  // Tested after the inherited step, so a disposed engine makes no new sinks and advises nothing.
  if (IsDisposed()) return;
  // Two members refer to one sink: the Ref keeps it alive, while the raw pointer gives access to
  // Drop, which the event interface does not declare. The same pattern serves the other two sinks.
  if (!fEventsHelper) {
    Ref<TDataEventsHelper> sink = Make<TDataEventsHelper>(this);
    fEventsHelper = sink.get();
    fEventsSink = Ref<IQZDerivedDataTreeDataEvents>(sink.get());
  }
  if (!fNodesBornSink) {
    Ref<TNodesBornSink> sink = Make<TNodesBornSink>(this);
    fNodesBornSink = sink.get();
    fNodesBornDelegate = Ref<IQZDeriveProxyDataTreeNodesBornDelegate>(sink.get());
  }
  if (!fChangeSink) {
    Ref<TChangeSink> sink = Make<TChangeSink>(this);
    fChangeSink = sink.get();
    fChangeDelegate = Ref<IQZNotifyDelegate>(sink.get());
  }
  // Must precede the Advise calls. Overwriting a live cookie would lose the means to end the old
  // subscription, and its events would keep arriving beside the new ones.
  Unsubscribe();
  // Each tree and each connection point may be absent; the matching cookie then stays null and the
  // remaining subscriptions are still made.
  if (Ref<IQZDerivedDataTree> tree = fOutputPort->get_DerivedDataTree()) {
    if (Ref<IQZDerivedDataTreeDataEventsConnectionPoint> point = tree->get_DataEvents())
      fDataEventsCookie = point->Advise(fEventsSink.get());
    if (Ref<IQZDeriveProxyDataTreeNodesBornConnectionPoint> born =
            tree->get_OnDeriveProxyNodesBorn())
      fNodesBornCookie = born->Advise(fNodesBornDelegate.get());
  }
  if (Ref<IQZTuneDataTree> input = get_TuneDataTree()) {
    if (Ref<IQZNotifyDelegateConnectionPoint> change = input->get_OnChange())
      fInputChangeCookie = change->Advise(fChangeDelegate.get());
  }
}

void TQZDataTreeModelComponentEngine::InvalidateOutput() {
  if (fOutputPort) fOutputPort->Invalidate();
}

// The result reference is passed down the whole chain, so a write in DoNodesBorn reaches the
// tree's Changed argument. A derived engine can override at whichever level it needs.
void TQZDataTreeModelComponentEngine::NodesBorn(IQZDeriveProxyDataTreeRootNodeInfoBuilder* infos,
                                                TQZGenerateProxyMode flag, bool& result) {
  DoNodesBornFlag(infos, flag, result);
}

void TQZDataTreeModelComponentEngine::DoNodesBornFlag(
    IQZDeriveProxyDataTreeRootNodeInfoBuilder* infos, TQZGenerateProxyMode flag, bool& result) {
  DoNodesBorn(infos, flag, result);
}

// Execute comes straight here, so even a kind that computes nothing has to override this with an
// empty body.
void TQZDataTreeModelComponentEngine::ExecuteEngine() {
  CreateAbstractError(this, "ExecuteEngine")->Raise();
}

// This and the value methods below have no return statement and depend on Raise not coming back.
// None falls back on another: overriding GetValueAsFloat, for example, does not make
// GetValueAsVariant or IsValueNull work.
bool TQZDataTreeModelComponentEngine::GetValueAsBoolean(int32_t, int64_t, bool&) {
  CreateAbstractError(this, "GetValueAsBoolean")->Raise();
}
bool TQZDataTreeModelComponentEngine::GetValueAsDateTime(int32_t, int64_t, double&) {
  CreateAbstractError(this, "GetValueAsDateTime")->Raise();
}
bool TQZDataTreeModelComponentEngine::GetValueAsFloat(int32_t, int64_t, double&) {
  CreateAbstractError(this, "GetValueAsFloat")->Raise();
}
bool TQZDataTreeModelComponentEngine::GetValueAsInteger(int32_t, int64_t, int64_t&) {
  CreateAbstractError(this, "GetValueAsInteger")->Raise();
}
bool TQZDataTreeModelComponentEngine::GetValueAsString(int32_t, int64_t, std::string&) {
  CreateAbstractError(this, "GetValueAsString")->Raise();
}
Variant TQZDataTreeModelComponentEngine::GetValueAsVariant(int32_t, int64_t) {
  CreateAbstractError(this, "GetValueAsVariant")->Raise();
}
bool TQZDataTreeModelComponentEngine::IsValueNull(int32_t, int64_t) {
  CreateAbstractError(this, "IsValueNull")->Raise();
}
bool TQZDataTreeModelComponentEngine::IsValueAvailable(int32_t, int64_t) {
  CreateAbstractError(this, "IsValueAvailable")->Raise();
}

void TQZDataTreeModelComponentEngine::PrepareExecute() {
  TQZControlVariablesModelComponentEngine::PrepareExecute();
  // Held for the run, so the engine keeps working on this tree even if the port later answers with
  // another one. It is null when the input has no tree.
  fInputDataTree = get_TuneDataTree();
  // Starts as true because the default CheckStartProgress leaves it alone; an override sets it to
  // false to keep the process from being started here.
  bool start = true;
  CheckStartProgress(start);
  if (start)
    if (Ref<IQZProgressTrackerProcess> process = GetExecutionContext()) process->StartProcess(-1);
}

void TQZDataTreeModelComponentEngine::FinishExecute() {
  // Runs whether or not PrepareExecute started the process. The temporary Ref lives until the full
  // expression ends, so the raw pointer stays valid during the call.
  CompleteUnlessEnded(GetExecutionContext().get());
}

void TQZDataTreeModelComponentEngine::ReleaseResults() {
  TQZControlVariablesModelComponentEngine::ReleaseResults();
  fInputDataTree = nullptr;
}

void TQZDataTreeModelComponentEngine::DoDispose() {
  // Disarming comes first, so an event raised while unsubscribing or during the inherited disposal
  // finds no engine to call. The raw pointers are still valid here because the Refs are released
  // further down.
  if (fEventsHelper) fEventsHelper->Drop();
  if (fNodesBornSink) fNodesBornSink->Drop();
  if (fChangeSink) fChangeSink->Drop();
  Unsubscribe();
  TQZImplements::DoDispose();
  fInputDataTree = nullptr;
  fEventsSink = nullptr;
  fNodesBornDelegate = nullptr;
  fChangeDelegate = nullptr;
  // Once the Refs are gone these pointers may dangle, so they are cleared too; a further DoDispose
  // would then skip the Drop calls.
  fEventsHelper = nullptr;
  fNodesBornSink = nullptr;
  fChangeSink = nullptr;
}

// ---------------------------------------------------------------------------------------
// Vendor

Ref<IUnknown> TQZDataTreeModelComponentEngineVendor::DoCreateInstance(const TGUID& iid) {
  // If the kind's factory gives null, the method returns null and the interface check is skipped.
  Ref<TQZDataTreeModelComponentEngine> engine = DataTreeEngineClass();
  Ref<IUnknown> result;
  // An engine lacking iid raises "Interface with %s identifier not supported by the object".
  if (engine) GetInterfaceOrRaise(engine.get(), iid, result.put_void());
  return result;
}

TQZUsageTypes TQZDataTreeModelComponentEngineVendor::GetValidUsageTypes() {
  return TQZUsageTypes{utUnspecified};
}

void TQZDataTreeModelComponentEngineVendor::SetupInputSocketDef(
    IQZTuneDataTreeSocketDefBuilder* def) {
  // With the default null vendor the builder is left untouched.
  if (Ref<IQZTuneDataTreeNodeDefsVendor> vendor = GetNodeDefsVendor())
    def->set_NodeDefsVendor(vendor.get());
}

void TQZDataTreeModelComponentEngineVendor::BuildInputSocketDefs(
    IQZModelInputSocketDefItemsBuilder* inputs, Ref<IQZModelInputSocketDef>& def) {
  Ref<IQZModelInputSocketDefVendorsLocator> locator = ModelInputSocketDefVendorsLocator();
  Ref<IQZModelInputSocketDefVendor> found;
  locator->GetObject(IQZTuneDataTreeSocketDefVendor::IID, found);
  Ref<IQZTuneDataTreeSocketDefBuilder> builder =
      QueryInterfaceOrRaise<IQZTuneDataTreeSocketDefVendor>(found)
          ->GetTuneDataTreeSocketDefFactory()
          ->CreateTuneDataTreeSocketDef();
  // Setup runs before the definition is handed to the item, so a derived vendor's settings are in
  // place when it is registered.
  SetupInputSocketDef(builder.get());
  // Returned through def so that BuildSocketDefs can couple this input with the output.
  def = builder.As<IQZModelInputSocketDef>();
  Ref<IQZModelInputSocketDefItemBuilder> item = inputs->get_Add();
  item->set_Name(kDataTreePortName);
  item->set_DisplayName(kInputDataTreeCaption);
  item->set_SocketDef(def.get());
  // Added after the tree item, which keeps "DataTree" ahead of the control variables input.
  AddControlVariablesSocketDef(inputs, locator.get());
}

// An override that does not call this version has to set the valid usage types itself.
void TQZDataTreeModelComponentEngineVendor::SetupOutputSocketDef(
    IQZDerivedDataTreeOutputSocketDefBuilder* builder) {
  builder->set_ValidUsageTypes(GetValidUsageTypes());
}

void TQZDataTreeModelComponentEngineVendor::BuildOutputSocketDefs(
    IQZModelOutputSocketDefItemsBuilder* outputs, Ref<IQZModelOutputSocketDef>& def) {
  Ref<IQZModelOutputSocketDefVendor> found;
  ModelOutputSocketDefVendorsLocator()->GetObject(IQZDerivedDataTreeOutputSocketDefVendor::IID,
                                                  found);
  Ref<IQZDerivedDataTreeOutputSocketDefBuilder> builder =
      QueryInterfaceOrRaise<IQZDerivedDataTreeOutputSocketDefVendor>(found)
          ->GetDerivedDataTreeOutputSocketDefFactory()
          ->CreateDerivedDataTreeOutputSocketDef();
  SetupOutputSocketDef(builder.get());
  def = builder.As<IQZModelOutputSocketDef>();
  Ref<IQZModelOutputSocketDefItemBuilder> item = outputs->get_Add();
  item->set_Name(kDataTreePortName);
  item->set_DisplayName(kOutputDataTreeCaption);
  item->set_SocketDef(def.As<IQZModelSocketDef>().get());
}

void TQZDataTreeModelComponentEngineVendor::BuildSocketCouplerDefs(
    IQZModelComponentSocketCouplerDefItemsBuilder* couplers, IQZModelInputSocketDef* input,
    IQZModelOutputSocketDef* output) {
  engines::AddSocketCoupler(couplers, input, output);
}

void TQZDataTreeModelComponentEngineVendor::BuildSocketDefs(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder* outputs,
    IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) {
  Ref<IQZModelInputSocketDef> input;
  Ref<IQZModelOutputSocketDef> output;
  // Both builders fill their Ref before the coupler step reads it. The locals own the definitions
  // meanwhile, and the coupler step receives plain pointers.
  BuildInputSocketDefs(inputs, input);
  BuildOutputSocketDefs(outputs, output);
  BuildSocketCouplerDefs(socketCouplers, input.get(), output.get());
}

void TQZDataTreeModelComponentEngineVendor::BuildDefinitions(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder* outputs,
    IQZModelElementCouplerDefItemsBuilder* couplers,
    IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) {
  TQZControlVariablesModelComponentEngineVendor::BuildDefinitions(inputs, outputs, couplers,
                                                                  socketCouplers);
  // The coupler finds its target by name in the inputs list. The output item is also called
  // "DataTree", so the list passed here decides which side is meant.
  engines::AddVendorCouplerDef(couplers, IQZTuneDataTreeNodeDefsVendorCouplerDefVendor::IID,
                               AsEngineVendor(), inputs, kDataTreePortName);
  AddControlVariablesCouplerDef(inputs, couplers);
}

}  // namespace qz
