/*
 * Runs a condition node: a component with ports, an engine that evaluates the condition, and
 * controller vendors that tell table and variables inputs which fields the condition reads.
 * Outputs lie in groups, one per branch and a last one for "Otherwise"; a group has one output per
 * input that passes to the output. With p such inputs, output k belongs to group k / p and passing
 * input k % p. Port changes lead to Apply and condition edits to ConditionChanged; both rebuild
 * outputs and couplers and remember the layout, from which the next rebuild decodes the existing
 * outputs. A load ends in AfterLoadConfig, which does this work once for the whole node. fLoading
 * and fUpdating keep the notifications these steps cause from starting another rebuild.
 */
#include "model/control/condition_component.h"

#include <algorithm>
#include <utility>

#include "config/persist_helpers.h"
#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"
#include "core/events/delegates.h"
#include "core/registry/scopes.h"
#include "core/registry/service_wrappers.h"
#include "core/text/locale_format.h"
#include "core/threads/atomics.h"
#include "core/threads/progress_process.h"
#include "model/control/condition_config.h"
#include "model/control/condition_faces.h"
#include "model/couplers/coupler_defs.h"
#include "model/couplers/coupler_items.h"
#include "model/couplers/couplers.h"
#include "model/engines/generic_engine_ports.h"
#include "model/ports/port_defs.h"
#include "model/ports/tune_dataset_ports.h"
#include "model/ports/variables_ports.h"

namespace qz {

namespace {

// Input and output collections reach IQZModelSocketItems through different interfaces, so the
// class has to be found before the cast. A null argument fails both casts and gives nil. The
// pointer is not counted: the component's collection has to outlive its use.
IQZModelSocketItems* ItemsIntf(TQZModelSocketItems* items) {
  if (auto* inputs = dynamic_cast<TQZModelInputSocketItems*>(items))
    return static_cast<IQZModelInputSocketItems*>(inputs);
  if (auto* outputs = dynamic_cast<TQZModelOutputSocketItems*>(items))
    return static_cast<IQZModelOutputSocketItems*>(outputs);
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Port items

QZ_PUBLISHED_PROPERTIES(TQZConditionInputSocketItem,
                        Prop<&TQZConditionInputSocketItem::GetPassToOutput,
                             &TQZConditionInputSocketItem::SetPassToOutput>("PassToOutput")
                            .Default(true)
                            .Caption("Передавать на выход"))

TQZConditionInputSocketItems::TQZConditionInputSocketItems(TQZObject* owner,
                                                           IQZInterfacesScope* scope) noexcept
    : TQZForward(owner, ItemClassOf<TQZConditionInputSocketItem>(), scope, false) {}

Ref<IQZConditionInputSocketItem> TQZConditionInputSocketItems::AddConditionInputSocketItem() {
  return QueryItemInterface<IQZConditionInputSocketItem>(AddGenericInputItem());
}

Ref<IQZConditionInputSocketItem> TQZConditionInputSocketItems::ConditionInputSocketItemAt(
    int32_t Index) {
  return QueryItemInterface<IQZConditionInputSocketItem>(GetItem(Index));
}

TQZConditionOutputSocketItems::TQZConditionOutputSocketItems(TQZObject* owner,
                                                             IQZInterfacesScope* scope) noexcept
    : TQZModelGenericOutputSocketItems(owner, ItemClassOf<TQZConditionOutputSocketItem>(), scope,
                                       false) {}

namespace {
// The two collection classes publish no properties of their own, so their property lists are
// empty; these callbacks give the scheme builder the class of the items instead.
void DefineConditionInputSocketItems(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZConditionInputSocketItem::StaticClass());
}
void DefineConditionOutputSocketItems(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZConditionOutputSocketItem::StaticClass());
}
}  // namespace

// Built on the first call and kept until the program ends, so the returned reference stays valid;
// the language makes the first initialisation run once even when threads meet here.
const TQZPublishedClass& TQZConditionInputSocketItems::PublishedClass() {
  static const TQZPublishedClass cls(&TQZConditionInputSocketItems::StaticClass, {},
                                     &DefineConditionInputSocketItems);
  return cls;
}

const TQZPublishedClass& TQZConditionOutputSocketItems::PublishedClass() {
  static const TQZPublishedClass cls(&TQZConditionOutputSocketItems::StaticClass, {},
                                     &DefineConditionOutputSocketItems);
  return cls;
}

// ---------------------------------------------------------------------------------------
// The controller vendors

TQZConditionColumnDefsEngineVendor::TQZConditionColumnDefsEngineVendor(
    TQZConditionComponentEngine* engine)
    : TQZTuneColumnDefsControllerVendor(engine, nullptr) {}

// Gives the engine as a plain pointer while hold carries the reference that goes with it, so a
// caller has to keep hold in scope as long as it uses the pointer. The result is nil when there is
// no engine object or it is of another class.
TQZConditionComponentEngine* TQZConditionColumnDefsEngineVendor::LiveEngine(Ref<IUnknown>& hold) {
  TQZObject* object = nullptr;
  GetEngine(hold, object);
  return dynamic_cast<TQZConditionComponentEngine*>(object);
}

// The inherited choice runs first and stands when no engine is found. With an engine the condition
// alone decides: a column that some item compares is active, every other one is unspecified,
// whatever the base chose.
void TQZConditionColumnDefsEngineVendor::DoAdjustUsageType(IQZTuneColumnDef* def,
                                                           TQZUsageType& usage) {
  TQZTuneColumnDefsControllerVendor::DoAdjustUsageType(def, usage);
  Ref<IUnknown> hold;
  if (TQZConditionComponentEngine* engine = LiveEngine(hold))
    usage = engine->ReadsField(def) ? utActive : utUnspecified;
}

// Statistics are wanted for a single column, the one named in StatRequestColName, and only while
// the engine has a change pending. The kind of statistic asked for makes no difference.
bool TQZConditionColumnDefsEngineVendor::DoGetComputeStatistics(IQZTuneColumnDef* def,
                                                                uint8_t /*statistics*/) {
  Ref<IUnknown> hold;
  TQZConditionComponentEngine* engine = LiveEngine(hold);
  return engine && def && engine->GetChangePending() &&
         def->get_Name() == engine->get_StatRequestColName();
}

// Works with DoGetComputeStatistics: containers are created and computed by themselves only while
// a change is pending and a column has been named. Otherwise the empty set leaves both options
// off.
TQZStatContainerOptions TQZConditionColumnDefsEngineVendor::GetStatContainerOptions() {
  Ref<IUnknown> hold;
  TQZConditionComponentEngine* engine = LiveEngine(hold);
  if (engine && engine->GetChangePending() && !engine->get_StatRequestColName().empty())
    return {scoAutoCreate, scoAutoCompute};
  return {};
}

TQZConditionVariablesEngineVendor::TQZConditionVariablesEngineVendor(
    TQZConditionComponentEngine* engine)
    : TQZTuneVariablesControllerVendor(engine) {}

// The rule of the column vendor applied to variables: the engine's answer replaces the inherited
// one, which stays when the engine is gone.
void TQZConditionVariablesEngineVendor::AdjustUsageType(IQZVariable* variable,
                                                        TQZUsageType& usageType) {
  TQZTuneVariablesControllerVendor::AdjustUsageType(variable, usageType);
  Ref<IUnknown> hold;
  TQZObject* object = nullptr;
  GetEngine(hold, object);
  if (auto* engine = dynamic_cast<TQZConditionComponentEngine*>(object))
    usageType = engine->ReadsField(variable) ? utActive : utUnspecified;
}

// ---------------------------------------------------------------------------------------
// The engine

// The plug of one vendor coupler kind: a part of the engine whose output is a new controller
// vendor of that kind (the engine answers both kinds, so neither plug can be the engine
// itself).
template <Interface Plug>
class TQZConditionComponentEngine::TPlug : public TQZImplements<TQZContainedObject, Plug> {
  QZ_CLASS(TPlug, TQZContainedObject)

 public:
  // The plug is a contained object with the engine as its controller, so to clients both are one
  // object. fEngine is a second, uncounted way back, needed to call the vendor factories of the
  // engine class.
  explicit TPlug(TQZConditionComponentEngine* engine)
      : TQZImplements<TQZContainedObject, Plug>(engine->GetUnknownEntry()), fEngine(engine) {}
  // Each read makes a new vendor, its kind chosen at compile time from the plug interface. The
  // pointer is loaded once into a local, so the null check and the call use the same value. After
  // Detach the output is nil.
  Ref<IUnknown> get_Output() override {
    TQZConditionComponentEngine* engine = fEngine.load(std::memory_order_acquire);
    if (!engine) return nullptr;
    if constexpr (std::is_same_v<Plug, IQZTuneColumnDefsVendorCouplerPlug>)
      return Ref<IUnknown>(engine->NewColumnDefsVendor());
    else
      return Ref<IUnknown>(engine->NewVariablesVendor());
  }
  // DoDispose calls this before it frees the plug. The release store pairs with the acquire load
  // in get_Output.
  void Detach() noexcept { fEngine.store(nullptr, std::memory_order_release); }

 protected:
  // The plug interfaces are its own; every other one is the engine's.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override {
    // Both plug kinds share the base interfaces listed here, and the engine could not tell which
    // of its two plugs a request for one of them means, so the plug answers them itself.
    // Everything else, IUnknown included, goes to the controller, which keeps a single identity
    // for the engine and its plugs. A new interface between Plug and IQZPlug would have to be
    // added to this list.
    if (iid == Plug::IID || iid == IQZModelEngineToSocketCouplerPlug::IID ||
        iid == IQZModelElementCouplerPlug::IID || iid == IQZCouplerPlug::IID || iid == IQZPlug::IID)
      return TQZImplements<TQZContainedObject, Plug>::DoQueryInterface(iid, obj);
    return this->Controller() ? this->Controller()->QueryInterface(iid, obj) : E_NOINTERFACE;
  }

 private:
  std::atomic<TQZConditionComponentEngine*> fEngine;  // plain: the engine owns it
};

// The condition receives the engine as its owner while the engine is still under construction;
// this works because the TQZCondition constructor just stores the pointer and calls nothing on it.
TQZConditionComponentEngine::TQZConditionComponentEngine(TQZConditionComponent* component) noexcept
    : fComponent(component), fCondition(this) {}

// The factories make a fresh vendor per call, for the plugs above; the engine keeps no reference
// to it, so its life is up to whoever takes the result.
Ref<IQZTuneColumnDefsVendor> TQZConditionComponentEngine::NewColumnDefsVendor() {
  Ref<TQZConditionColumnDefsEngineVendor> vendor = Make<TQZConditionColumnDefsEngineVendor>(this);
  return Ref<IQZTuneColumnDefsVendor>(static_cast<IQZTuneColumnDefsVendor*>(vendor.get()));
}

Ref<IQZTuneVariablesVendor> TQZConditionComponentEngine::NewVariablesVendor() {
  Ref<TQZConditionVariablesEngineVendor> vendor = Make<TQZConditionVariablesEngineVendor>(this);
  return Ref<IQZTuneVariablesVendor>(static_cast<IQZTuneVariablesVendor*>(vendor.get()));
}

// Serves the two vendor plug interfaces from part objects made on first request; any other
// interface, and every request to a disposed engine, takes the inherited way, so no plug is made
// after disposal.
HRESULT TQZConditionComponentEngine::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  const bool columns = iid == IQZTuneColumnDefsVendorCouplerPlug::IID;
  if ((!columns && iid != IQZTuneVariablesVendorCouplerPlug::IID) || IsDisposed())
    return TQZImplements::DoQueryInterface(iid, obj);
  // The method is noexcept, so an exception from making a plug would end the program; it is turned
  // into an error code here.
  try {
    // Works for both slots: the plug class is taken from the slot's own type, so an atomic pointer
    // to TColumnsPlug gives P = TColumnsPlug.
    auto plugOf = [this](auto& slot) {
      using P = std::remove_pointer_t<typename std::remove_reference_t<decltype(slot)>::value_type>;
      P* plug = slot.load(std::memory_order_acquire);
      if (!plug) {
        // Two threads may both find the slot empty and both make a plug. One of them is published,
        // the other is freed by the callback, and the second load makes both threads go on with
        // the published one.
        PublishOnce(slot, New<P>(this), [](P* lost) { lost->Free(); });
        plug = slot.load(std::memory_order_acquire);
      }
      return plug;
    };
    if (columns) {
      TColumnsPlug* plug = plugOf(fColumnsPlug);
      return plug ? plug->QueryInterface(iid, obj) : E_NOINTERFACE;
    }
    TVariablesPlug* plug = plugOf(fVariablesPlug);
    return plug ? plug->QueryInterface(iid, obj) : E_NOINTERFACE;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Tells the vendors whether some item compares this very column or variable. The test is object
// identity, not the name, so equally named columns of two inputs are kept apart. RowCountOf is not
// compared, and a null field gives false.
bool TQZConditionComponentEngine::ReadsField(IUnknown* field) {
  if (!field) return false;
  for (int32_t b = 0; b < fCondition.BranchCount(); ++b) {
    TQZConditionBranch* branch = fCondition.Branch(b);
    for (int32_t i = 0; i < branch->ItemCount(); ++i) {
      // Field() may resolve a link anew on each call; one local copy makes the checks below see a
      // single result and holds its references meanwhile.
      const TQZConditionField linked = branch->Item(i)->Field();
      if ((linked.Column && SameInstance(linked.Column.get(), field)) ||
          (linked.Variable && SameInstance(linked.Variable.get(), field)))
        return true;
    }
  }
  return false;
}

// Looks the settings up once and caches them under fStatLock: first the scope's shared settings
// reference, then its settings object, then the shared defaults. A disposed engine does not touch
// its scope and takes the defaults.
const TQZLocaleSettings* TQZConditionComponentEngine::FormatSettings() {
  std::lock_guard lock(fStatLock);
  if (!fFormatSettings) {
    TQZInterfacesScope* scope = IsDisposed() ? nullptr : GetScope();
    Ref<IQZLocaleSettingsRef> shared;
    Ref<IQZLocaleSettings> settings;
    if (scope && ScopeFindObject(scope, shared))
      fFormatSettings = GetFormatSettings(shared.get());
    else if (scope && ScopeFindObject(scope, settings))
      fFormatSettings = GetFormatSettings(settings.get());
    else
      fFormatSettings = GetSharedDefaultSettings();
  }
  // The pointer leads into the object that fFormatSettings holds, so it is good while the engine
  // keeps that reference. If the lookup gave nothing, the global defaults serve this call and the
  // next call looks again.
  return fFormatSettings ? &fFormatSettings->Settings : &DefaultLocaleSettings();
}

void TQZConditionComponentEngine::Verify() { fCondition.Validate(); }

Ref<IQZCondition> TQZConditionComponentEngine::get_Condition() { return ConditionFace(fCondition); }

std::string TQZConditionComponentEngine::get_StatRequestColName() {
  std::lock_guard lock(fStatLock);
  return fStatRequestColName;
}

// A name set while no change is pending is dropped without an error, in line with the vendors,
// which consider the name only during a pending change.
void TQZConditionComponentEngine::set_StatRequestColName(std::string_view Value) {
  if (!GetChangePending()) return;
  std::lock_guard lock(fStatLock);
  fStatRequestColName = Value;
}

// The element name has to match the one in SaveCondition and in the published child element below;
// the three change together or stored conditions are no longer found.
void TQZConditionComponentEngine::LoadCondition(IQZConfigReaderElement* parent) {
  LoadConditionConfig(fCondition, parent, "Condition");
}

void TQZConditionComponentEngine::SaveCondition(IQZConfigWriterElement* parent) {
  SaveConditionConfig(fCondition, parent, "Condition");
}

QZ_PUBLISHED_PROPERTIES(TQZConditionComponentEngine,
                        ChildElement<&TQZConditionComponentEngine::LoadCondition,
                                     &TQZConditionComponentEngine::SaveCondition>(
                            "Condition", &ConditionConfigSchemeType, false, false)
                            .Caption("Условие"))

std::vector<TQZConditionInput> TQZConditionComponentEngine::Inputs() {
  // One entry per port item in port order, even for an item with no socket or with a port of
  // another kind. Such an entry has its GUID alone, so the condition still learns that the port
  // exists.
  std::vector<TQZConditionInput> inputs;
  TQZConditionInputSocketItems* items = fComponent ? fComponent->Inputs() : nullptr;
  for (int32_t k = 0; items && k < items->GetCount(); ++k) {
    TQZConditionInput input;
    input.ItemGuid = items->ConditionItemAt(k)->Guid();
    Ref<IQZModelSocket> socket = items->ConditionItemAt(k)->GetSocket();
    // A port is tried as a table first and as variables only if it is no table, so at most one of
    // the two references is set.
    if (Ref<IQZTuneDataSourceSocket> table =
            socket ? socket.As<IQZTuneDataSourceSocket>() : nullptr)
      input.Table = Ref<IQZDataSource>(table->get_TuneDataSource().get());
    else if (Ref<IQZTuneVariablesSocket> vars =
                 socket ? socket.As<IQZTuneVariablesSocket>() : nullptr)
      input.Variables = Ref<IQZVariables>(vars->get_Variables().get());
    inputs.push_back(std::move(input));
  }
  return inputs;
}

Ref<IQZModelSocketItems> TQZConditionComponentEngine::ConditionSocketItems() {
  TQZConditionInputSocketItems* items = fComponent ? fComponent->Inputs() : nullptr;
  return items ? Ref<IQZModelSocketItems>(ItemsIntf(items)) : nullptr;
}

// Evaluates the condition and passes the result on to the outputs. With 2 branches and 2 passing
// inputs there are 3 groups and 6 outputs; if the second branch holds, the branch flags are false,
// true, false, and outputs 2 and 3 are the active ones.
void TQZConditionComponentEngine::Execute() {
  TQZConditionOutputSocketItems* outputs = fComponent ? fComponent->Outputs() : nullptr;
  const int32_t count = outputs ? outputs->GetCount() : 0;
  // A layout that does not divide into the groups (a hand-edited configuration) raises here,
  // before any data is read or any output is marked.
  ConditionPassingCount(count, fCondition.BranchCount() + 1);
  // The evaluation reports no steps: its process is a finite one of 1000 steps, completed at
  // the end.
  if (Ref<IQZProgressTrackerProcess> process = GetExecutionContext()) process->StartProcess(1000);
  // This fills ActiveBranches, which the next line spreads over the outputs, so the two cannot
  // change places.
  fCondition.CalculateActiveBranches();
  const std::vector<bool> flags = ConditionOutputFlags(fCondition.ActiveBranches(), count);
  // Each output is marked through its own face; an item that has none raises.
  for (int32_t k = 0; k < count; ++k)
    QueryInterfaceOrRaise<IQZConditionOutputSocketItemDef>(outputs->GetItem(k)->GetUnknownEntry())
        ->set_IsActiveBranch(flags[static_cast<size_t>(k)]);
  CompleteUnlessEnded(GetExecutionContext().get());
}

// The condition calls this as its owner. The engine records its own change first, then the
// component gets the chance to rebuild the outputs if branches were added, removed or renamed.
void TQZConditionComponentEngine::ConditionChanged() {
  Changed();
  if (fComponent) fComponent->ConditionChanged();
}

const TQZLocaleSettings* TQZConditionComponentEngine::ConditionFormatSettings() {
  return FormatSettings();
}

// A nil collection leaves its side as it is, so one side can be synchronised alone.
void TQZConditionComponentEngine::SyncEnginePorts(IQZModelSocketItems* inputs,
                                                  IQZModelSocketItems* outputs) {
  if (inputs) SyncSide(inputs, InputPortItems(), fInputs, true);
  if (outputs) SyncSide(outputs, OutputPortItems(), fOutputs, false);
}

// side.Ports is the engine's record of the ports made for this side. It goes into each
// synchronisation again, and DoDispose frees what it lists.
void TQZConditionComponentEngine::SyncSide(IQZModelSocketItems* items,
                                           TQZModelEnginePortItems* portItems, TSide& side,
                                           bool inputs) {
  SyncGenericEnginePorts(GetUnknownEntry(), items, portItems, side.Ports, inputs);
}

// Each plug is taken out of its slot first, then cut off from the engine, then freed, so a slot
// does not point to a freed plug. The inherited disposal runs last, when plugs and ports are gone.
void TQZConditionComponentEngine::DoDispose() {
  if (TColumnsPlug* plug = fColumnsPlug.exchange(nullptr)) {
    plug->Detach();
    plug->Free();
  }
  if (TVariablesPlug* plug = fVariablesPlug.exchange(nullptr)) {
    plug->Detach();
    plug->Free();
  }
  for (TSide* side : {&fInputs, &fOutputs}) {
    // The list is moved out before the ports are freed, so the engine no longer lists them while
    // their disposal runs; empty entries are skipped.
    std::vector<TQZObject*> ports = std::move(side->Ports);
    for (TQZObject* p : ports)
      if (p) p->Free();
  }
  TQZModelBaseComponentEngine::DoDispose();
}

QZ_PUBLISHED_NO_PROPERTIES(TQZConditionOutputSocketItem)

// ---------------------------------------------------------------------------------------
// The component

TQZConditionComponent::TQZConditionComponent(IQZModelComponentVendor* vendor) : TQZForward(vendor) {
  // The cookie identifies this subscription; DoDispose needs it to end the notifications to this
  // component.
  AdviseMethod(get_OnInputSocketsChange().get(),
               MakeNotifyMethod<&TQZConditionComponent::InputSocketsChanged>(this), fInputsCookie);
}

// Three states make a notification void: a load, after which AfterLoadConfig lays everything out;
// a running rebuild, whose own edits would otherwise call Apply again; and a disposed component.
void TQZConditionComponent::InputSocketsChanged() {
  if (!fLoading && !fUpdating && !IsDisposed()) Apply();
}

// The subscription ends before the inherited disposal, so changes to the ports during that
// disposal do not call back into this component.
void TQZConditionComponent::DoDispose() {
  UnadviseCookie(fInputsCookie, true);
  TQZImplements::DoDispose();
}

TQZModelInputSocketItems* TQZConditionComponent::NewInputSocketItems(IQZInterfacesScope* scope,
                                                                     bool, bool) {
  return New<TQZConditionInputSocketItems>(this, scope);
}

TQZModelOutputSocketItems* TQZConditionComponent::NewOutputSocketItems(IQZInterfacesScope* scope,
                                                                       bool, bool) {
  return New<TQZConditionOutputSocketItems>(this, scope);
}

// fEngine keeps the class pointer beside the returned interface: Engine() uses it to reach methods
// of the class, and ConditionChanged to see whether an engine exists without making one.
Ref<IQZModelComponentEngine> TQZConditionComponent::CreateEngine() {
  Ref<TQZConditionComponentEngine> engine = Make<TQZConditionComponentEngine>(this);
  fEngine = engine.get();
  return Ref<IQZModelComponentEngine>(static_cast<IQZConditionComponentEngine*>(engine.get()));
}

// The getter is called for its effect, so that the collection exists before its object is fetched.
// The static cast relies on NewInputSocketItems making exactly this class; Outputs relies on
// NewOutputSocketItems in the same way.
TQZConditionInputSocketItems* TQZConditionComponent::Inputs() {
  get_InputSockets();
  return static_cast<TQZConditionInputSocketItems*>(InputSocketsObject());
}

TQZConditionOutputSocketItems* TQZConditionComponent::Outputs() {
  get_OutputSockets();
  return static_cast<TQZConditionOutputSocketItems*>(OutputSocketsObject());
}

// get_Engine goes first so that CreateEngine has had its chance to set fEngine. Code that must not
// bring an engine into being reads fEngine directly instead.
TQZConditionComponentEngine* TQZConditionComponent::Engine() {
  get_Engine();
  return fEngine.load();
}

Ref<IQZConditionInputSocketItems> TQZConditionComponent::GetConditionInputSockets() {
  return Ref<IQZConditionInputSocketItems>(static_cast<IQZConditionInputSocketItems*>(Inputs()));
}

Ref<IQZConditionComponentEngine> TQZConditionComponent::GetConditionEngine() {
  Ref<IQZModelComponentEngine> engine = get_Engine();
  return engine ? engine.As<IQZConditionComponentEngine>() : nullptr;
}

// Collects every input without a port type into one error instead of stopping at the first, so two
// untyped inputs appear as "A, B" after the message text. An input without a display name is
// listed by its name.
void TQZConditionComponent::Validate() {
  std::string list;
  TQZConditionInputSocketItems* inputs = Inputs();
  for (int32_t k = 0; k < inputs->GetCount(); ++k) {
    TQZConditionInputSocketItem* item = inputs->ConditionItemAt(k);
    if (item->SocketDefVendor()) continue;
    if (!list.empty()) list += ", ";
    const std::string name = item->GetDisplayName();
    list += name.empty() ? item->Name() : name;
  }
  if (!list.empty())
    CreateSenderError(this, std::string(SConditionInputTypesNotSpecified.Text()) + list)->Raise();
}

// The position in this list is the group number used by RebuildOutputs. The fixed GUID of
// "Otherwise" closes it, so the list has one entry even for a condition without branches.
std::vector<TGUID> TQZConditionComponent::GroupGuids() {
  TQZCondition& condition = Condition();
  std::vector<TGUID> groups;
  for (int32_t b = 0; b < condition.BranchCount(); ++b)
    groups.push_back(condition.Branch(b)->Guid());
  groups.push_back(kOtherwiseGroupGuid);
  return groups;
}

// Brings the whole node in line with its inputs, and the order matters: input ports get their
// kinds first, as the outputs copy them; engine ports and couplers need the finished sockets; the
// condition's row-count fields and links come last, from inputs read after all that. fUpdating is
// also cleared on an error, or later changes would be ignored for good.
void TQZConditionComponent::Apply() {
  if (fUpdating) return;
  fUpdating = true;
  try {
    TQZConditionInputSocketItems* inputs = Inputs();
    InCollectionUpdate(inputs, [&] {
      for (int32_t k = 0; k < inputs->GetCount(); ++k)
        inputs->GenericItemAt(k)->ApplyPortKind(inputs->MappingLocator().get());
    });
    RebuildOutputs();
    if (TQZConditionComponentEngine* engine = Engine()) {
      engine->SyncEnginePorts(ItemsIntf(inputs), ItemsIntf(Outputs()));
      SyncEngineCouplers();
      const std::vector<TQZConditionInput> tables = engine->Inputs();
      engine->Condition().UpdateRowCountFields(tables);
      engine->Condition().ClearStaleFieldLinks(tables);
    }
  } catch (...) {
    fUpdating = false;
    throw;
  }
  fUpdating = false;
}

// Lays the outputs out anew but keeps the existing item objects where it can: an old output is
// used again for the same group position and the same input GUID. Reordering the inputs therefore
// moves outputs instead of replacing them.
void TQZConditionComponent::RebuildOutputs() {
  // Both port-kind locators are needed to lay out outputs: a scope without one raises its
  // not-found error before anything changes.
  Ref<IQZModelOutsideOutputSocketDefMappingVendorsLocator> outsideKinds;
  ScopeGetObject(GetScope(), outsideKinds);
  Ref<IQZModelOutputSocketMappingVendorsLocator> outputKinds;
  ScopeGetObject(GetScope(), outputKinds);
  TQZConditionInputSocketItems* inputs = Inputs();
  TQZConditionOutputSocketItems* outputs = Outputs();
  TQZCondition& condition = Condition();
  const int32_t groupCount = condition.BranchCount() + 1;
  // The current outputs as the remembered layout describes them.
  const int32_t p = static_cast<int32_t>(fPassingInputGuids.size());
  struct TOld {
    TQZConditionOutputSocketItem* Item;
    TGUID Input;
    int32_t Group;
  };
  // The remembered input list is used because the inputs may already have changed while the
  // outputs still follow the old layout. With p = 2, output 3 belonged to passing input 1 (3 % 2)
  // and group 1 (3 / 2). With p = 0 nothing can be decoded, and the loop condition also prevents a
  // division by zero.
  std::vector<TOld> old;
  for (int32_t k = 0; p > 0 && k < outputs->GetCount(); ++k)
    old.push_back(
        {outputs->ConditionItemAt(k), fPassingInputGuids[static_cast<size_t>(k % p)], k / p});
  const std::vector<TGUID> groups = GroupGuids();
  InCollectionUpdate(outputs, [&] {
    // Counts the outputs placed so far. Each output is moved to this index, so old ones that found
    // no place end up behind it and are deleted after the loops.
    int32_t position = 0;
    for (int32_t g = 0; g < groupCount; ++g) {
      const std::string caption = g < condition.BranchCount() ? condition.Branch(g)->DisplayName()
                                                              : std::string(kOtherwiseCaption);
      for (int32_t k = 0; k < inputs->GetCount(); ++k) {
        TQZConditionInputSocketItem* input = inputs->ConditionItemAt(k);
        if (!input->PassToOutput()) continue;
        TQZConditionOutputSocketItem* output = nullptr;
        for (TOld& o : old) {
          if (o.Item && o.Group == g && o.Input == input->Guid()) {
            // Emptying the entry keeps one old item from being placed twice.
            output = std::exchange(o.Item, nullptr);
            break;
          }
        }
        if (!output) output = static_cast<TQZConditionOutputSocketItem*>(outputs->CreateItem());
        output->SetIndex(position);
        Ref<IQZModelSocket> socket = input->GetSocket();
        // An input without a socket says nothing about its type, so the output keeps the kind it
        // has.
        if (socket) {
          Ref<IQZModelOutputSocketDefVendor> kind;
          Ref<IQZModelSocketDef> def = socket->get_SocketDef();
          TGUID guid{};
          // The output kind is looked up by the GUID of the input's port kind. When none is found,
          // kind stays nil and both steps below are skipped.
          if (def && TryGetVendorGuid(def.get(), guid)) outsideKinds->FindObject(guid, kind);
          // The kind is applied when it differs, or when it is the same but the output has no
          // socket yet; an output that already fits keeps its socket.
          if (kind && output->SocketDefVendor().get() != kind.get()) {
            output->SetSocketDefVendor(kind.get());
            output->ApplyPortKind(outputs->MappingLocator().get());
          } else if (kind && !output->GetSocket()) {
            output->ApplyPortKind(outputs->MappingLocator().get());
          }
        }
        output->SetDisplayName(ConditionOutputCaption(caption, input->GetDisplayName()));
        // The GUID comes from the group and the input, not from the position, so it goes with the
        // branch when branches are moved, even though the item object is matched by position.
        const TGUID guid = ConditionOutputGuid(groups[static_cast<size_t>(g)], input->Guid());
        if (output->Guid() != guid) output->SetGuid(guid);
        ++position;
      }
    }
    while (outputs->GetCount() > position) outputs->Delete(outputs->GetCount() - 1);
  });
  // Has to come after the outputs are final and before the couplers, which take their sources from
  // the remembered indexes.
  RememberLayout();
  SyncOutputCouplers();
}

// Records what later steps compare with or decode from. GUIDs and indexes of the passing inputs
// run in parallel: if input 1 of three does not pass, the indexes are 0 and 2, and entry 1 of both
// lists describes input 2.
void TQZConditionComponent::RememberLayout() {
  TQZCondition& condition = Condition();
  fOutputGroupCount = condition.BranchCount() + 1;
  fBranchCaptions.clear();
  for (int32_t b = 0; b < condition.BranchCount(); ++b)
    fBranchCaptions.push_back(condition.Branch(b)->DisplayName());
  fPassingInputGuids.clear();
  fPassingInputIndexes.clear();
  TQZConditionInputSocketItems* inputs = Inputs();
  for (int32_t k = 0; k < inputs->GetCount(); ++k) {
    if (!inputs->ConditionItemAt(k)->PassToOutput()) continue;
    fPassingInputGuids.push_back(inputs->ConditionItemAt(k)->Guid());
    fPassingInputIndexes.push_back(k);
  }
}

// Keeps one coupler per output socket, leading from the input it passes on, in output order.
// Couplers are found by their destination, so an existing one is kept and, at most, given another
// source.
void TQZConditionComponent::SyncOutputCouplers() {
  auto* couplers = dynamic_cast<TQZModelComponentSocketCouplerItems*>(get_SocketCouplers().get());
  if (!couplers) return;
  TQZConditionInputSocketItems* inputs = Inputs();
  TQZConditionOutputSocketItems* outputs = Outputs();
  const int32_t p = static_cast<int32_t>(fPassingInputIndexes.size());
  InCollectionUpdate(couplers, [&] {
    int32_t position = 0;
    for (int32_t k = 0; p > 0 && k < outputs->GetCount(); ++k) {
      Ref<IQZModelOutputSocket> dest = outputs->ConditionItemAt(k)->GetOutputSocket();
      // An output without a socket cannot be coupled; it takes no position, so the couplers stay
      // without gaps.
      if (!dest) continue;
      // With remembered indexes 0 and 2, output 3 gives 3 % 2 = 1 and so input 2. The check that
      // follows covers an index beyond the present inputs.
      const int32_t inputIndex = fPassingInputIndexes[static_cast<size_t>(k % p)];
      Ref<IQZModelInputSocket> source = inputIndex < inputs->GetCount()
                                            ? inputs->ConditionItemAt(inputIndex)->GetInputSocket()
                                            : nullptr;
      TQZModelComponentSocketCouplerItem* found = nullptr;
      for (int32_t c = 0; c < couplers->GetCount() && !found; ++c) {
        Ref<IQZModelComponentSocketCoupler> coupler =
            couplers->ComponentSocketCouplerItem(c)->GetComponentSocketCoupler();
        Ref<IQZModelOutputSocket> end =
            coupler ? coupler->GetComponentSocketCouplerDest() : nullptr;
        if (end && SameInstance(end.get(), dest.get()))
          found = couplers->ComponentSocketCouplerItem(c);
      }
      if (!found) found = couplers->Add();
      Ref<IQZModelComponentSocketCoupler> coupler = found->GetComponentSocketCoupler();
      // Recoupling happens just for a real change of source; without a source the coupler stays as
      // it is.
      if (coupler && source &&
          !SameInstance(coupler->GetComponentSocketCouplerSource().get(), source.get()))
        coupler->Recouple(source.get(), dest.get());
      // Moving each coupler in use to the front leaves those without an output at the end, where
      // the loop below removes them.
      found->SetIndex(position++);
    }
    while (couplers->GetCount() > position) couplers->Delete(couplers->GetCount() - 1);
  });
}

// Keeps one coupler from the engine to each input socket that is a table or a variables set.
// Existing ones are found by their socket and keep their connection; the rest end up behind
// position and are deleted.
void TQZConditionComponent::SyncEngineCouplers() {
  auto* couplers = dynamic_cast<TQZModelElementCouplerItems*>(get_Couplers().get());
  TQZConditionComponentEngine* engine = Engine();
  if (!couplers || !engine) return;
  Ref<IQZModelComponentEngine> source(static_cast<IQZConditionComponentEngine*>(engine));
  TQZConditionInputSocketItems* inputs = Inputs();
  Ref<IQZModelElementCouplerDefVendorsLocator> locator;
  InCollectionUpdate(couplers, [&] {
    int32_t position = 0;
    for (int32_t k = 0; k < inputs->GetCount(); ++k) {
      Ref<IQZModelSocket> socket = inputs->ConditionItemAt(k)->GetSocket();
      if (!socket) continue;
      TQZModelElementCouplerItem* found = couplers->FindItemByDest(socket.get(), position);
      if (!found) {
        const TGUID* kind = nullptr;
        if (socket.As<IQZTuneDataSourceSocket>())
          kind = &IQZTuneColumnDefsVendorCouplerDefVendor::IID;
        else if (socket.As<IQZTuneVariablesSocket>())
          kind = &IQZTuneVariablesVendorCouplerDefVendor::IID;
        // A port of another kind gets no coupler, since the engine has vendor plugs for tables and
        // variables only.
        if (!kind) continue;
        // Looked up when the first new coupler is needed, so a pass that finds all couplers in
        // place does not depend on the scope having this locator.
        if (!locator) ScopeGetObject(GetScope(), locator);
        Ref<IQZModelElementCouplerDefVendor> vendor;
        locator->GetObject(*kind, vendor);
        Ref<IQZModelElementCouplerDef> def = vendor->GetCouplerDefFactory()->CreateCouplerDef();
        QueryInterfaceOrRaise<IQZModelEngineToSocketCouplerDef>(def)->CoupleEngineVendorToSocketDef(
            nullptr, socket->get_SocketDef().get());
        found = couplers->AddCoupler(def.get());
        // The definition is made from the socket's definition first; here the added coupler is
        // joined to the actual engine and socket.
        found->get_Coupler()->Couple(source.get(), socket.get());
      }
      found->SetIndex(position++);
    }
    while (couplers->GetCount() > position) couplers->Delete(couplers->GetCount() - 1);
  });
}

// Compares what the outputs show of the branches, their number and their captions in order. Edits
// to the items inside a branch do not count, so they cause no rebuild.
bool TQZConditionComponent::LayoutOutOfDate() {
  TQZCondition& condition = Condition();
  if (condition.BranchCount() + 1 != fOutputGroupCount) return true;
  // Keeps the index into fBranchCaptions in the loop below within range.
  if (condition.BranchCount() != static_cast<int32_t>(fBranchCaptions.size())) return true;
  for (int32_t b = 0; b < condition.BranchCount(); ++b)
    if (condition.Branch(b)->DisplayName() != fBranchCaptions[static_cast<size_t>(b)]) return true;
  return false;
}

// The smaller counterpart of Apply for edits of the condition: input ports, engine couplers and
// row-count fields do not depend on the branches and are left alone. It reads fEngine directly so
// that no engine is created from here.
void TQZConditionComponent::ConditionChanged() {
  if (fLoading || fUpdating || !fEngine.load()) return;
  if (!LayoutOutOfDate()) return;
  fUpdating = true;
  try {
    RebuildOutputs();
    if (TQZConditionComponentEngine* engine = fEngine.load())
      engine->SyncEnginePorts(ItemsIntf(Inputs()), ItemsIntf(Outputs()));
  } catch (...) {
    fUpdating = false;
    throw;
  }
  fUpdating = false;
}

// Puts loaded outputs into layout order and gives them the GUIDs that their groups and inputs call
// for. It needs the layout remembered for the loaded inputs, so RememberLayout has to run first.
void TQZConditionComponent::RestoreOutputGuids() {
  TQZConditionOutputSocketItems* outputs = Outputs();
  std::vector<TGUID> groups = GroupGuids();
  // The group list is brought to the remembered number of groups, and its last entry is the
  // "Otherwise" GUID whatever was cut or added. Right after RememberLayout the sizes agree already
  // and nothing changes.
  groups.resize(static_cast<size_t>(std::max(fOutputGroupCount, 0)), kOtherwiseGroupGuid);
  if (!groups.empty()) groups.back() = kOtherwiseGroupGuid;
  const std::vector<TGUID> expected = ConditionLayoutGuids(groups, fPassingInputGuids);
  std::vector<TGUID> loaded;
  std::vector<TQZConditionOutputSocketItem*> items;
  for (int32_t k = 0; k < outputs->GetCount(); ++k) {
    items.push_back(outputs->ConditionItemAt(k));
    loaded.push_back(items.back()->Guid());
  }
  const TQZConditionOutputOrder order = RestoreConditionOutputGuids(loaded, expected);
  InCollectionUpdate(outputs, [&] {
    // New GUIDs first go to temporary ones, so that no two items share one meanwhile.
    for (size_t n = 0; n < items.size(); ++n) {
      // Order[n] is the loaded position of the item that belongs at n. The lookup goes through the
      // items list, which keeps the loaded order while SetIndex moves items about: with the order
      // 1, 0 the second item goes to 0, then the first to 1.
      TQZConditionOutputSocketItem* item = items[static_cast<size_t>(order.Order[n])];
      item->SetIndex(static_cast<int32_t>(n));
      if (item->Guid() != order.Guids[n]) item->SetGuid(NewRandomGuid());
    }
    for (size_t n = 0; n < items.size(); ++n) {
      TQZConditionOutputSocketItem* item = items[static_cast<size_t>(order.Order[n])];
      if (item->Guid() != order.Guids[n]) item->SetGuid(order.Guids[n]);
    }
  });
}

// Port notifications during the inherited load would run Apply on a half-read node and change
// outputs still being read; the flag holds them off and is cleared on failure too.
void TQZConditionComponent::LoadConfig(IQZConfigReaderElement* reader) {
  fLoading = true;
  try {
    TQZBaseModelComponent::LoadConfig(reader);
  } catch (...) {
    fLoading = false;
    throw;
  }
  fLoading = false;
}

void TQZConditionComponent::AfterLoadConfig() {
  // The earlier value is put back at the end, on success and on error, so this method works alike
  // inside a load and on its own.
  const bool loading = fLoading;
  fLoading = true;
  try {
    TQZBaseModelComponent::AfterLoadConfig();
    TQZConditionInputSocketItems* inputs = Inputs();
    for (int32_t k = 0; k < inputs->GetCount(); ++k)
      inputs->GenericItemAt(k)->ApplyPortKind(inputs->MappingLocator().get());
    TQZConditionOutputSocketItems* outputs = Outputs();
    for (int32_t k = 0; k < outputs->GetCount(); ++k)
      outputs->GenericItemAt(k)->ApplyPortKind(outputs->MappingLocator().get());
    // The loaded outputs are taken to follow the loaded inputs and branches, so the layout is
    // remembered before anything decodes or compares them.
    RememberLayout();
    // With 2 passing inputs and 2 branches, 2 * 3 = 6 outputs are expected; a stored count of 5
    // leads to a rebuild. RebuildOutputs synchronises the output couplers itself, which is why the
    // other path does so explicitly.
    const int32_t p = static_cast<int32_t>(fPassingInputGuids.size());
    // A layout with no outputs is sound too (a node stored before its first Apply): it is kept.
    if (outputs->GetCount() != 0 && outputs->GetCount() != p * fOutputGroupCount) {
      RebuildOutputs();
    } else {
      RestoreOutputGuids();
      SyncOutputCouplers();
    }
    if (TQZConditionComponentEngine* engine = Engine()) {
      engine->SyncEnginePorts(ItemsIntf(inputs), ItemsIntf(outputs));
      SyncEngineCouplers();
      const std::vector<TQZConditionInput> tables = engine->Inputs();
      // The row-count columns have to exist for the present tables before the loaded items named
      // "*" can be tied to them again.
      engine->Condition().UpdateRowCountFields(tables);
      engine->Condition().RelinkRowCountFields(tables);
    }
  } catch (...) {
    fLoading = loading;
    throw;
  }
  fLoading = loading;
}

// ---------------------------------------------------------------------------------------
// The node kind

void TQZConditionComponentVendor::GetGroupTypes(std::vector<const TQZTypeInfo*>& types) {
  types.push_back(TypeInfoOf<IQZFlowControlModelComponentVendorGroup>());
}

// The requested interface is ignored: the result is the component as a plain IUnknown, from which
// the caller queries what it needs.
Ref<IUnknown> TQZConditionComponentVendor::DoCreateInstance(const TGUID& /*iid*/) {
  Ref<TQZConditionComponent> component = Make<TQZConditionComponent>(
      static_cast<IQZModelComponentVendor*>(static_cast<IQZConditionComponentVendor*>(this)));
  return Ref<IUnknown>(static_cast<IQZConditionComponent*>(component.get()));
}

namespace {
// Kept at file level because the same object that registered the vendor has to be given back when
// the registration is removed.
TQZRegisteredSingletonRegistration gConditionReg;
}  // namespace

// The condition's configuration is registered first, since the engine's published "Condition"
// element refers to its scheme type; the vendor, through which nodes can be created, comes last.
void RegisterConditionKind() {
  RegisterConditionConfig();
  RegisterPublishedClasses<TQZConditionComponentEngine, TQZConditionInputSocketItem,
                           TQZConditionOutputSocketItem, TQZConditionInputSocketItems,
                           TQZConditionOutputSocketItems>();
  RegisterVendorClass<TQZConditionComponentVendor>(ModelComponentVendors(), gConditionReg);
}

void FinalizeConditionKind() noexcept {
  ReleasePublishedClassTypes<TQZConditionComponentEngine, TQZConditionInputSocketItem,
                             TQZConditionOutputSocketItem, TQZConditionInputSocketItems,
                             TQZConditionOutputSocketItems>();
  // The function is noexcept and its last steps must run in any case, so an error while removing
  // the registration is swallowed here.
  try {
    ModelComponentVendors().RemoveRegistration(&gConditionReg);
  } catch (...) {
  }
  gConditionReg.Finalize();
  // Goes last, as the counterpart of the step RegisterConditionKind takes first.
  FinalizeConditionConfig();
}

}  // namespace qz
