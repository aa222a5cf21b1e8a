/*
 * Implements an engine that reads a tune data source and offers a derived data source, and the
 * vendor that defines its sockets and couplers. The constructor creates the ports, and SyncPorts
 * connects them to change notifications, which DoDispose cuts again. A run fixes its input in
 * PrepareExecute, completes its progress in FinishExecute and lets the input go in ReleaseResults.
 * The vendor builds its definitions under the same port-name constant as the engine, and couplers
 * find their target by that name, so the two sides must change together.
 */
#include "model/engines/dataset_engine.h"

#include <algorithm>

#include "config/collection.h"
#include "core/errors/except_utils.h"
#include "core/threads/progress_process.h"
#include "core/threads/progress_types.h"
#include "model/ports/port_defs.h"
#include "model/vendors/model_vendors.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// The column-settings hook

TQZColumnDefsChangeHook::~TQZColumnDefsChangeHook() { Disarm(); }

// Wraps the collection's OnUpdate instead of replacing it. The wrapper shares ownership of the
// token and stays in OnUpdate after Disarm, so the token can outlive this hook; disarming it is
// what ends the calls to target.
void TQZColumnDefsChangeHook::InstallCall(TQZCustomCollection* collection, void* target,
                                          void (*call)(void*)) {
  // The address alone does not prove that this is the hooked collection, since a new one may be
  // allocated where a freed one was. The reference in fCollection must therefore still have a
  // target as well.
  if (fToken && fToken->Armed() && fToken->Collection == collection && fCollection &&
      fCollection->get_Target())
    return;  // hooked already: the handler is never chained to itself
  // Runs before the null test, so installing on null still drops the previous hook.
  Disarm();
  if (!collection) return;
  Ref<TQZColumnDefsChangeHookToken> token = Make<TQZColumnDefsChangeHookToken>(target, call);
  token->Collection = collection;
  TQZCustomCollection::TUpdateEvent kept = collection->OnUpdate;
  collection->OnUpdate = [kept = std::move(kept), token](TQZCustomCollection* sender,
                                                         TQZCustomCollectionItem* item) {
    // The handler that was there before runs first and may be unset; the token fires after it.
    if (kept) kept(sender, item);
    token->Fire();
  };
  fCollection = TryGetReference(ObjectToIUnknown(collection).get());
  fToken = std::move(token);
}

// Can be called repeatedly: the second call finds no token. The token is disarmed before it is
// released because the wrapper in OnUpdate may still hold it.
void TQZColumnDefsChangeHook::Disarm() noexcept {
  if (fToken) fToken->Disarm();
  fToken = nullptr;
  fCollection = nullptr;
}

bool TQZColumnDefsChangeHook::Armed() const noexcept { return fToken && fToken->Armed(); }

// ---------------------------------------------------------------------------------------
// Vendor helpers

namespace engines {

namespace {
// Looks the vendor up by the IID of V and then queries the found object for V, so the type asked
// for is also the registration key.
template <Interface V>
Ref<V> FindOutputDefVendor() {
  Ref<IQZModelOutputSocketDefVendor> found;
  ModelOutputSocketDefVendorsLocator()->GetObject(V::IID, found);
  return QueryInterfaceOrRaise<V>(found);
}
}  // namespace

// Takes the locator from the caller; the overload without arguments uses the global one.
Ref<IQZTuneDataSourceSocketDefVendor> TuneDataSourceSocketDefVendor(
    IQZModelInputSocketDefVendorsLocator* locator) {
  Ref<IQZModelInputSocketDefVendor> found;
  locator->GetObject(IQZTuneDataSourceSocketDefVendor::IID, found);
  return QueryInterfaceOrRaise<IQZTuneDataSourceSocketDefVendor>(found);
}

Ref<IQZTuneDataSourceSocketDefVendor> TuneDataSourceSocketDefVendor() {
  return TuneDataSourceSocketDefVendor(ModelInputSocketDefVendorsLocator().get());
}

Ref<IQZDerivedDataSourceOutputSocketDefVendor> DerivedDataSourceOutputSocketDefVendor() {
  return FindOutputDefVendor<IQZDerivedDataSourceOutputSocketDefVendor>();
}

// The name is the key by which AddVendorCouplerDef later finds the definition, while the caption
// is only set as the display name.
void AddInputDef(IQZModelInputSocketDefItemsBuilder* inputs, std::string_view name,
                 std::string_view caption, IQZModelInputSocketDef* def) {
  Ref<IQZModelInputSocketDefItemBuilder> item = inputs->get_Add();
  item->set_Name(name);
  item->set_DisplayName(caption);
  item->set_SocketDef(def);
}

void AddOutputDef(IQZModelOutputSocketDefItemsBuilder* outputs, std::string_view name,
                  std::string_view caption, IQZModelOutputSocketDef* def) {
  Ref<IQZModelOutputSocketDefItemBuilder> item = outputs->get_Add();
  item->set_Name(name);
  item->set_DisplayName(caption);
  item->set_SocketDef(def);
}

void AddSocketCoupler(IQZModelComponentSocketCouplerDefItemsBuilder* couplers,
                      IQZModelInputSocketDef* input, IQZModelOutputSocketDef* output) {
  if (!couplers) return;
  couplers->AddSocketCouplerDefItem()->GetComponentSocketCouplerDef()->CoupleComponentSocketDefs(
      input, output);
}

// An unknown name, or a null inputs, is not rejected here: the coupler is still added, with a null
// destination.
void AddVendorCouplerDef(IQZModelElementCouplerDefItemsBuilder* couplers, const TGUID& kind,
                         IUnknown* vendor, IQZModelInputSocketDefItems* inputs,
                         std::string_view name) {
  if (!couplers) return;
  Ref<IQZModelInputSocketDefItem> item =
      inputs ? inputs->FindInputSocketDefItemByName(name) : nullptr;
  Ref<IQZModelSocketDef> dest = item ? item->get_SocketDef() : nullptr;
  AddVendorCouplerDef(couplers, kind, vendor, dest.get());
}

void AddVendorCouplerDef(IQZModelElementCouplerDefItemsBuilder* couplers, const TGUID& kind,
                         IUnknown* vendor, IQZModelSocketDef* dest) {
  if (!couplers) return;
  // Queried before the item is added, so a vendor of the wrong kind leaves no unfinished coupler
  // in the list.
  Ref<IQZModelComponentEngineVendor> engineVendor =
      QueryInterfaceOrRaise<IQZModelComponentEngineVendor>(vendor);
  Ref<IQZModelElementCouplerDefItemBuilder> added = couplers->AddCouplerDefItem(kind);
  QueryInterfaceOrRaise<IQZModelEngineToSocketCouplerDef>(added->get_CouplerDef())
      ->CoupleEngineVendorToSocketDef(engineVendor.get(), dest);
}

}  // namespace engines

// ---------------------------------------------------------------------------------------
// TQZDataSourceModelComponentEngine

TQZDataSourceModelComponentEngine::TQZDataSourceModelComponentEngine(
    IQZModelComponentEngineVendor* vendor)
    : TQZDerivedOutputEngineOf(vendor) {
  // The members are plain pointers to ports that the inherited DoDispose frees; they own nothing
  // themselves.
  fInputPort = NewPort<TQZTuneDataSourceEngineInputPort>();
  fOutputPort = NewPort<TQZDerivedDataSourceMappingEngineOutputPort>();
  InputPortItems()->AddPortItem(kDataSourcePortName, kInputDataSourceCaption,
                                static_cast<IQZTuneDataSourceEngineInputPort*>(fInputPort));
  // The position of this call sets the order of the inputs: DataSource first, then
  // ControlVariables if the engine's mode has that port.
  CreateControlVariablesPort(true);
  OutputPortItems()->AddPortItem(
      kDataSourcePortName, kOutputDataSetCaption,
      static_cast<IQZDerivedDataSourceMappingEngineOutputPort*>(fOutputPort));
}

// Null while no data source is linked, so callers must test the result.
Ref<IQZTuneColumnDefs> TQZDataSourceModelComponentEngine::get_ColumnDefs() {
  Ref<IQZTuneDataSource> source = get_TuneDataSource();
  return source ? source->GetTuneColumnDefs() : nullptr;
}

Ref<IQZTuneDataSource> TQZDataSourceModelComponentEngine::get_TuneDataSource() {
  // The port pointer is null after disposal, and the getter then answers null as well.
  return fInputPort ? fInputPort->get_TuneDataSource() : nullptr;
}

// Can run again whenever the ports change, since each part replaces or reuses the connection of
// the previous run.
void TQZDataSourceModelComponentEngine::SyncPorts() {
  TQZControlVariablesModelComponentEngine::SyncPorts();
  // Without this return a disposed engine would take up again the connections that DoDispose has
  // cut.
  if (IsDisposed()) return;
  Ref<IQZDerivedDataSource> view = fOutputPort ? fOutputPort->get_DerivedDataSource() : nullptr;
  fOutputLink.Connect(view.get(), OutputEvents(), 0);

  // The old advice is dropped before the new input is looked at, so an engine whose input was
  // unlinked no longer listens to the former source.
  UnadviseCookie(fInputChangeCookie, true);
  Ref<IQZTuneDataSource> input = get_TuneDataSource();
  if (input) {
    // One sink serves every later input. It is given this engine, which is why DoDispose detaches
    // it.
    if (!fInputChangeSink) fInputChangeSink = Make<TInputChangeSink>(this);
    fInputChangeCookie = input->get_OnChange()->Advise(fInputChangeSink.get());
  }

  if (NeedsColumnDefsNotification()) {
    Ref<IQZTuneColumnDefs> defs = get_ColumnDefs();
    // The change event belongs to the collection class, not to the interface, so the object behind
    // the interface is needed. Column settings that are no TQZCustomCollection are left without a
    // hook.
    TQZObject* obj = nullptr;
    auto* collection = defs && TryGetInterfaceObject(defs.get(), obj)
                           ? dynamic_cast<TQZCustomCollection*>(obj)
                           : nullptr;
    if (collection)
      fColumnDefsHook.Install<TQZDataSourceModelComponentEngine,
                              &TQZDataSourceModelComponentEngine::ColumnDefsChanged>(collection,
                                                                                     this);
  }
}

void TQZDataSourceModelComponentEngine::ColumnDefsChanged() {
  // A change of the column settings invalidates the output only while GetChangePending() is true;
  // at other times it is passed over here.
  if (GetChangePending()) InvalidateOutput();
}

void TQZDataSourceModelComponentEngine::InvalidateOutput() {
  if (fOutputPort) fOutputPort->Invalidate();
}

void TQZDataSourceModelComponentEngine::PrepareExecute() {
  TQZControlVariablesModelComponentEngine::PrepareExecute();
  // Holds the input for the whole run, so that AdjustRowCount keeps reading the source the run
  // began with even if the port is linked to another.
  fInputDataSource = get_TuneDataSource();
  // Progress starts by default; CheckStartProgress receives the flag by reference and can clear
  // it. A run without an execution context starts no process either.
  bool start = true;
  CheckStartProgress(start);
  if (start)
    if (Ref<IQZProgressTrackerProcess> process = GetExecutionContext()) process->StartProcess(-1);
}

void TQZDataSourceModelComponentEngine::FinishExecute() {
  // Called whether or not PrepareExecute started the process, and also with a null context.
  CompleteUnlessEnded(GetExecutionContext().get());
}

void TQZDataSourceModelComponentEngine::ReleaseResults() {
  TQZControlVariablesModelComponentEngine::ReleaseResults();
  fInputDataSource = nullptr;
}

void TQZDataSourceModelComponentEngine::DoDispose() {
  // The hook and the sink lead back to this engine, so they are cut first, before the inherited
  // disposal frees the ports.
  fColumnDefsHook.Disarm();
  fOutputLink.Disconnect();
  UnadviseCookie(fInputChangeCookie, true);
  // Detached before the release, because someone else may still hold a reference to the sink.
  if (fInputChangeSink) fInputChangeSink->Detach();
  fInputChangeSink = nullptr;
  ReleaseDerivedOutput();
  TQZImplements::DoDispose();  // releases the results, frees the ports
  fInputDataSource = nullptr;
  // The ports are gone by now; clearing the pointers makes get_TuneDataSource and InvalidateOutput
  // do nothing instead of using freed objects.
  fInputPort = nullptr;
  fOutputPort = nullptr;
}

// ----- Columns of the output -----

void TQZDataSourceModelComponentEngine::ProxyColumnsBorn(IQZDeriveProxyColumnInfosBuilder* builder,
                                                         TQZGenerateProxyMode mode,
                                                         IProxyColumnInfoListBuilder* list,
                                                         bool& /*result*/) {
  // The result flag is not touched, so the caller's value stands.
  DoProxyColumnsBorn(builder, mode, list);
}

// The mode is ignored: the same proxy columns are added for each of them.
void TQZDataSourceModelComponentEngine::DoProxyColumnsBorn(
    IQZDeriveProxyColumnInfosBuilder* builder, TQZGenerateProxyMode /*mode*/,
    IProxyColumnInfoListBuilder* list) {
  AddProxyColumns(builder, list);
}

// ----- Reading the output -----

void TQZDataSourceModelComponentEngine::AdjustRowCount(int64_t& rowCount) {
  // During a run the held input counts, otherwise the one linked now. With an input of 3 rows, an
  // incoming count of 10 becomes 3; without an input it stays 10.
  Ref<IQZTuneDataSource> input = fInputDataSource ? fInputDataSource : get_TuneDataSource();
  if (input) rowCount = input->get_RowCount();
}

// ---------------------------------------------------------------------------------------
// TQZDataSourceModelComponentEngineVendor

void TQZDataSourceModelComponentEngineVendor::BuildDefinitions(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder* outputs,
    IQZModelElementCouplerDefItemsBuilder* couplers,
    IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) {
  // Has to come first: the coupler step below looks up the data source definition in inputs by
  // name and would otherwise find nothing to couple to.
  TQZControlVariablesModelComponentEngineVendor::BuildDefinitions(inputs, outputs, couplers,
                                                                  socketCouplers);
  engines::AddVendorCouplerDef(couplers, IQZTuneColumnDefsVendorCouplerDefVendor::IID,
                               static_cast<IQZModelComponentEngineVendor*>(this), inputs,
                               kDataSourcePortName);
  AddControlVariablesCouplerDef(inputs, couplers);
}

void TQZDataSourceModelComponentEngineVendor::BuildSocketDefs(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder* outputs,
    IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) {
  // Both definitions come back through reference parameters, because the socket coupler at the end
  // needs the very objects that were added to the lists.
  Ref<IQZModelInputSocketDef> input;
  BuildInputSocketDefs(inputs, input);
  Ref<IQZModelOutputSocketDef> output;
  BuildOutputSocketDefs(outputs, output);
  BuildSocketCouplerDefs(socketCouplers, input.get(), output.get());
}

void TQZDataSourceModelComponentEngineVendor::SetupInputSocketDef(
    IQZTuneDataSourceSocketDefBuilder* def) {
  def->set_ColumnDefsVendor(GetColumnDefsVendor().get());
}

void TQZDataSourceModelComponentEngineVendor::BuildInputSocketDefs(
    IQZModelInputSocketDefItemsBuilder* inputs, Ref<IQZModelInputSocketDef>& def) {
  Ref<IQZTuneDataSourceSocketDefBuilder> made = engines::TuneDataSourceSocketDefVendor()
                                                    ->GetTuneDataSourceSocketDefFactory()
                                                    ->CreateTuneDataSourceSocketDef();
  // The definition is set up while still in hand, before it is added to the inputs, so the item
  // receives it with its column-settings vendor set.
  SetupInputSocketDef(made.get());
  def = made.As<IQZModelInputSocketDef>();
  engines::AddInputDef(inputs, kDataSourcePortName, kInputDataSourceCaption, def.get());
  // Follows the data source definition, in the same order as the engine's constructor adds its
  // ports.
  AddControlVariablesSocketDef(inputs, ModelInputSocketDefVendorsLocator().get());
}

void TQZDataSourceModelComponentEngineVendor::SetupOutputSocketDef(
    IQZDerivedDataSourceOutputSocketDefBuilder* builder) {
  engines::SetupDerivedDataSourceOutputDef(builder, *this);
}

void TQZDataSourceModelComponentEngineVendor::BuildOutputSocketDefs(
    IQZModelOutputSocketDefItemsBuilder* outputs, Ref<IQZModelOutputSocketDef>& def) {
  // The lambda lets the shared helper call SetupOutputSocketDef of this vendor on the definition
  // it makes, so the setup can differ while the adding stays common.
  engines::AddDerivedDataSourceOutputDef(
      outputs,
      [this](IQZDerivedDataSourceOutputSocketDefBuilder* made) { SetupOutputSocketDef(made); },
      def);
}

void TQZDataSourceModelComponentEngineVendor::BuildSocketCouplerDefs(
    IQZModelComponentSocketCouplerDefItemsBuilder* couplers, IQZModelInputSocketDef* input,
    IQZModelOutputSocketDef* output) {
  // A null couplers is accepted; the helper then adds nothing.
  engines::AddSocketCoupler(couplers, input, output);
}

}  // namespace qz
