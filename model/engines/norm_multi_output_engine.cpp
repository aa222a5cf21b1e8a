/*
 * Ties a training engine to the tuned normalised source on its input port. SyncPorts subscribes to
 * the source and hands it the engine's collaborators, Verify checks the partition column, and
 * PrepareExecute keeps the source in a field until ReleaseResults drops it. The getters ask the
 * port at the time of the call, so their answers follow the current connection. DoDispose undoes
 * the subscriptions while the port still exists, then lets the inherited step free it. The vendor
 * at the end builds the input definitions that correspond to the ports made in the constructor.
 */
#include "model/engines/norm_multi_output_engine.h"

#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "data/table/column_types.h"
#include "model/ports/port_defs.h"
#include "model/vendors/tune_norm_vendors.h"

namespace qz {

namespace {

constexpr std::string_view kPartitionColumnProperty = "LearnPartition.PartitionColumnName";
// The template argument is the number of values the text takes: 0 goes with an empty argument
// list, 1 with a single %s.
inline constexpr TQZMessage<0> SNoPartitionColumn = "No column for partition by column set";
inline constexpr TQZMessage<1> SPartitionColumnNotFound = "No %s column for partition by column";
inline constexpr TQZMessage<1> SPartitionColumnNotBoolean =
    "\"%s\" column for partition by column must be related to the logical data type";
inline constexpr TQZMessage<1> SPartitionColumnUsage =
    "Usage type was changed for \"%s\" column for partition by column";

}  // namespace

// The engine's learn partition and verifications, as IQZLearnPartitionProvider.
class TQZDataSourceMultiOutputNormModelComponentEngine::TQZNormDataLearnPartitionProviderProxy
    : public TQZImplements<TQZCustomContainedObject, IQZLearnPartitionProvider> {
  QZ_CLASS(TQZNormDataLearnPartitionProviderProxy, TQZCustomContainedObject)

 public:
  TQZNormDataLearnPartitionProviderProxy(
      IUnknown* controller, TQZDataSourceMultiOutputNormModelComponentEngine* engine) noexcept
      : TQZImplements(controller), fEngine(engine) {}
  Ref<IQZLearnPartition> get_LearnPartition() override {
    return fEngine ? fEngine->get_LearnPartition() : nullptr;
  }
  void VerifyPartitionParams() override {
    if (fEngine) fEngine->VerifyPartitionParams();
  }
  void VerifyValidationParams() override {
    if (fEngine) fEngine->VerifyValidationParams();
  }
  void Detach() noexcept { fEngine = nullptr; }

 private:
  // Plain pointer that keeps nothing alive. DoDispose clears it through Detach, after which
  // get_LearnPartition answers null and both verifications return without doing anything.
  TQZDataSourceMultiOutputNormModelComponentEngine* fEngine;
};

TQZDataSourceMultiOutputNormModelComponentEngine::TQZDataSourceMultiOutputNormModelComponentEngine(
    IQZModelComponentEngineVendor* vendor)
    : TCore(engines::OutputLayoutOf(vendor), vendor) {
  // Data source first, control variables second: the same order in which BuildInputSocketDefs adds
  // the definitions.
  fInputPort = NewPort<TQZTuneNormDataSourceEngineInputPort>();
  InputPortItems()->AddPortItem(kDataSourcePortName, kInputDataSourceCaption,
                                static_cast<IQZTuneNormDataSourceEngineInputPort*>(fInputPort));
  CreateControlVariablesPort(true);
  CreateOutputPorts();
  fProxy = New<TQZNormDataLearnPartitionProviderProxy>(GetUnknownEntry(), this);
}

void TQZDataSourceMultiOutputNormModelComponentEngine::AfterConstruction() noexcept {
  // The kind's own controllers: its overrides answer only once the engine is whole.
  CreateNormalDataOptionsController(fNormalOptions);
  // SyncPorts passes on whatever the two creators leave in these fields, so an override that
  // leaves its reference null hands the source a null controller.
  CreateLearnDataOptionsController(fLearnOptions);
  TCore::AfterConstruction();
}

void TQZDataSourceMultiOutputNormModelComponentEngine::CreateNormalDataOptionsController(
    Ref<IQZNormalDataOptionsController>& controller) {
  controller =
      Ref<IQZNormalDataOptionsController>(Make<TQZDefaultNormalDataOptionsController>().get());
}

void TQZDataSourceMultiOutputNormModelComponentEngine::CreateLearnDataOptionsController(
    Ref<IQZLearnDataOptionsController>& controller) {
  controller =
      Ref<IQZLearnDataOptionsController>(Make<TQZDefaultLearnDataOptionsController>().get());
}

// The inherited answer wins. The proxy is asked only for IQZLearnPartitionProvider, only when the
// base did not supply it, and no longer once the engine is disposed; in the other cases the base's
// result is returned unchanged.
HRESULT TQZDataSourceMultiOutputNormModelComponentEngine::DoQueryInterface(const TGUID& iid,
                                                                           void** obj) noexcept {
  const HRESULT hr = TCore::DoQueryInterface(iid, obj);
  if (hr == S_OK || iid != IQZLearnPartitionProvider::IID || !fProxy || IsDisposed()) return hr;
  return fProxy->QueryInterface(iid, obj);
}

void TQZDataSourceMultiOutputNormModelComponentEngine::DoDispose() {
  DisconnectOutputs();
  // Subscriptions go first, so that a change of the source during the rest of the teardown does
  // not call into a half-dismantled engine.
  UnadviseCookie(fInputChangeCookie, true);
  UnadviseCookie(fPartitionChangeCookie, true);
  if (fInputChangeSink) fInputChangeSink->Detach();
  if (fPartitionChangeSink) fPartitionChangeSink->Detach();
  fInputChangeSink = nullptr;
  fPartitionChangeSink = nullptr;
  // The source lets go of the engine as its missing-values controller.
  if (Ref<IQZTuneNormDataSourceControl> control =
          fInputPort ? fInputPort->GetTuneNormDataSourceControl() : nullptr) {
    // The slot is cleared only while it still holds this engine. If another controller has been
    // set on the source since, it stays in place.
    Ref<IQZAllowMissingValuesController> held = control->get_AllowMissingValuesController();
    if (held && SameInstance(held.get(), static_cast<IQZAllowMissingValuesController*>(this)))
      control->set_AllowMissingValuesController(nullptr);
  }
  if (fProxy) {
    fProxy->Detach();
    fProxy->Free();
    fProxy = nullptr;
  }
  // The control lookup above goes through fInputPort, so it has to run before this call frees the
  // port.
  TCore::DoDispose();  // releases the results, frees the ports
  fInputTuneNormDataSource = nullptr;
  fNormalDataProvider = nullptr;
  fNormalOptions = nullptr;
  fLearnOptions = nullptr;
  // The getters test this pointer, so once it is null they answer null instead of reaching for the
  // freed port.
  fInputPort = nullptr;
}

// ----- Input -----

Ref<IQZTuneNormDataSource>
TQZDataSourceMultiOutputNormModelComponentEngine::GetInputTuneNormDataSource() {
  return fInputPort ? fInputPort->GetTuneNormDataSource() : nullptr;
}

// The provider is the source itself seen through another interface, not a separate object to be
// created or configured.
Ref<IQZNormalDataProvider>
TQZDataSourceMultiOutputNormModelComponentEngine::GetNormalDataProvider() {
  Ref<IQZTuneNormDataSource> source = GetInputTuneNormDataSource();
  return source ? source.As<IQZNormalDataProvider>() : nullptr;
}

Ref<IQZTuneColumnDefs> TQZDataSourceMultiOutputNormModelComponentEngine::get_ColumnDefs() {
  Ref<IQZTuneNormDataSource> source = GetInputTuneNormDataSource();
  return source ? source->GetTuneColumnDefs() : nullptr;
}

Ref<IQZTuneDataSource> TQZDataSourceMultiOutputNormModelComponentEngine::get_TuneDataSource() {
  Ref<IQZTuneNormDataSource> source = GetInputTuneNormDataSource();
  return source ? Ref<IQZTuneDataSource>(source.get()) : nullptr;
}

Ref<IQZTuneNormColumnDefs>
TQZDataSourceMultiOutputNormModelComponentEngine::get_TuneNormColumnDefs() {
  return fInputPort ? fInputPort->GetTuneNormColumnDefs() : nullptr;
}

Ref<IQZLearnPartition> TQZDataSourceMultiOutputNormModelComponentEngine::get_LearnPartition() {
  Ref<IQZTuneNormDataSourceControl> control =
      fInputPort ? fInputPort->GetTuneNormDataSourceControl() : nullptr;
  return control ? control->get_LearnPartition() : nullptr;
}

// A learn partition converts directly to IQZPartition, so both getters answer the same object.
Ref<IQZPartition> TQZDataSourceMultiOutputNormModelComponentEngine::get_Partition() {
  Ref<IQZLearnPartition> partition = get_LearnPartition();
  return partition ? Ref<IQZPartition>(partition.get()) : nullptr;
}

// During a run the count comes from the source kept by PrepareExecute, otherwise from the one now
// on the port. The output index plays no part, and without a source rowCount keeps the caller's
// value.
void TQZDataSourceMultiOutputNormModelComponentEngine::AdjustRowCount(int32_t, int64_t& rowCount) {
  Ref<IQZTuneNormDataSource> input =
      fInputTuneNormDataSource ? fInputTuneNormDataSource : GetInputTuneNormDataSource();
  if (input) rowCount = input->get_RowCount();
}

// ----- Missing values -----

bool TQZDataSourceMultiOutputNormModelComponentEngine::get_AllowMissingValues() {
  switch (GetMissingValuesTreatment()) {
    case mvtAllow:
      return true;
    case mvtUserDefined:
      return fAllowMissingValues.load();
    default:
      return false;
  }
}

void TQZDataSourceMultiOutputNormModelComponentEngine::set_AllowMissingValues(bool Value) {
  if (GetMissingValuesTreatment() != mvtUserDefined) return;
  // The exchange stores and returns the old value in one atomic step. With false held, setting
  // true gets false back and announces the change; setting true again gets true back and stays
  // silent. If two threads both set true, only one of them announces it.
  if (fAllowMissingValues.exchange(Value) != Value) Changed();
}

// Loading comes through here. Under another treatment the loaded value is dropped and the flag
// keeps what it had.
void TQZDataSourceMultiOutputNormModelComponentEngine::StoreAllowMissingValues(bool value) {
  if (GetMissingValuesTreatment() == mvtUserDefined) fAllowMissingValues.store(value);
}

// ----- Ports and run -----

void TQZDataSourceMultiOutputNormModelComponentEngine::SyncPorts() {
  TQZControlVariablesModelComponentEngine::SyncPorts();
  // The inherited step may leave the engine disposed; subscribing after that would undo what
  // DoDispose has cleaned up.
  if (IsDisposed()) return;
  ConnectOutputs();
  // Runs before the source is looked up, so repeated calls do not pile up subscriptions, and an
  // engine whose input was disconnected returns below with none left.
  UnadviseCookie(fInputChangeCookie, true);
  UnadviseCookie(fPartitionChangeCookie, true);
  Ref<IQZTuneNormDataSource> source = GetInputTuneNormDataSource();
  Ref<IQZTuneNormDataSourceControl> control =
      source ? source.As<IQZTuneNormDataSourceControl>() : nullptr;
  if (!control) return;
  // The sinks are made once and reused by later calls; only the cookies are renewed.
  if (!fInputChangeSink) fInputChangeSink = Make<TInputChangeSink>(this);
  if (!fPartitionChangeSink) fPartitionChangeSink = Make<TPartitionChangeSink>(this);
  fInputChangeCookie = source->get_OnChange()->Advise(fInputChangeSink.get());
  if (Ref<IQZNotifyDelegateConnectionPoint> point = control->get_OnPartitionChange())
    fPartitionChangeCookie = point->Advise(fPartitionChangeSink.get());
  control->set_NormalDataOptionsController(fNormalOptions.get());
  control->set_LearnDataOptionsController(fLearnOptions.get());
  // DoDispose takes this registration back if the source still holds it.
  control->set_AllowMissingValuesController(static_cast<IQZAllowMissingValuesController*>(this));
  control->set_RandomConfigurator(get_Random().get());
}

void TQZDataSourceMultiOutputNormModelComponentEngine::Verify() {
  TQZControlVariablesModelComponentEngine::Verify();
  if (!GetSetupLearnPartition() || GetChangePending()) return;
  VerifyPartitionParams();
  VerifyValidationParams();
}

// The checks build on one another, so the first failure is the one reported. Without a partition,
// or with a method other than tsmByColumn, there is nothing to check.
void TQZDataSourceMultiOutputNormModelComponentEngine::VerifyPartitionParams() {
  Ref<IQZLearnPartition> partition = get_LearnPartition();
  if (!partition || partition->get_LearnPartitionMethod() != tsmByColumn) return;
  const std::string name = partition->get_PartitionColumnName();
  if (name.empty())
    CreatePropertyErrorFmtEx(this, kPartitionColumnProperty, SNoPartitionColumn, {})->Raise();
  Ref<IQZTuneNormColumnDefs> defs = get_TuneNormColumnDefs();
  // Missing column settings count as a missing column: with the name "Part" both cases report "No
  // Part column for partition by column".
  Ref<IQZTuneColumnDef> column = defs ? defs->FindTuneNormColumnDef(name) : nullptr;
  if (!column)
    CreatePropertyErrorFmtEx(this, kPartitionColumnProperty, SPartitionColumnNotFound, {name})
        ->Raise();
  // Reached only with a column, because Raise above leaves the method by exception. From here on
  // the messages show the column's own name, not the text of the setting.
  const std::string columnName = column->get_Name();
  if (column->get_DataType() != dtBoolean)
    CreatePropertyErrorFmtEx(this, kPartitionColumnProperty, SPartitionColumnNotBoolean,
                             {columnName})
        ->Raise();
  // A column can be found and be Boolean and still fail here: "Part" with dtBoolean and
  // utPredicted gives: Usage type was changed for "Part" column for partition by column.
  if (column->get_UsageType() != utGroup)
    CreatePropertyErrorFmtEx(this, kPartitionColumnProperty, SPartitionColumnUsage, {columnName})
        ->Raise();
}

void TQZDataSourceMultiOutputNormModelComponentEngine::PrepareExecute() {
  TQZControlVariablesModelComponentEngine::PrepareExecute();
  // Both fields are filled before BeforeNormalDataPreparation, so an override of that hook can
  // already use InputTuneNormDataSource and NormalDataProvider.
  fInputTuneNormDataSource = GetInputTuneNormDataSource();
  fNormalDataProvider = GetNormalDataProvider();
  BeforeNormalDataPreparation();
  if (Ref<IQZTuneNormDataSourceControl> control =
          fInputPort ? fInputPort->GetTuneNormDataSourceControl() : nullptr)
    control->PrepareRun();
  // Runs even when there was no control side to prepare. If PrepareRun raises, neither this hook
  // nor StartRunProgress is reached.
  AfterNormalDataPreparation();
  StartRunProgress();
}

void TQZDataSourceMultiOutputNormModelComponentEngine::ReleaseResults() {
  TQZControlVariablesModelComponentEngine::ReleaseResults();
  // Dropped after the inherited release, so that step still finds the run's source; afterwards
  // AdjustRowCount goes back to the port.
  fInputTuneNormDataSource = nullptr;
  fNormalDataProvider = nullptr;
}

// The published property reads the raw flag through GetAllowMissingValues, not the effective
// answer of get_AllowMissingValues, so what gets saved is the user's own choice.
QZ_PUBLISHED_PROPERTIES(
    TQZDataSourceMultiOutputNormModelComponentEngine,
    Prop<&TQZDataSourceMultiOutputNormModelComponentEngine::GetAllowMissingValues,
         &TQZDataSourceMultiOutputNormModelComponentEngine::StoreAllowMissingValues>(
        "AllowMissingValues")
        .StoredIf<&TQZDataSourceMultiOutputNormModelComponentEngine::IsAllowMissingValuesStored>()
        .Caption("Разрешить пропущенные значения во входном источнике"))

void RegisterDataSetEngines() {
  RegisterPublishedClass<TQZDataSourceMultiOutputNormModelComponentEngine>();
}

void FinalizeDataSetEngines() noexcept {
  ReleasePublishedClassTypes<TQZDataSourceMultiOutputNormModelComponentEngine>();
}

// ---------------------------------------------------------------------------------------
// TQZDataSourceMultiOutputNormModelComponentEngineVendor

Ref<IQZTuneColumnDefsVendor>
TQZDataSourceMultiOutputNormModelComponentEngineVendor::GetColumnDefsVendor() {
  Ref<IQZCommonTuneNormColumnDefsVendor> shared = FindTuneNormColumnDefsVendor(cutCommon, false);
  return shared ? Ref<IQZTuneColumnDefsVendor>(shared.get()) : nullptr;
}

// A definition that does not offer the tune-norm builder interface is left as it is.
void TQZDataSourceMultiOutputNormModelComponentEngineVendor::SetupInputSocketDef(
    IQZModelInputSocketDef* def) {
  if (Ref<IQZTuneNormDataSourceSocketDefBuilder> builder =
          Ref<IQZModelInputSocketDef>(def).As<IQZTuneNormDataSourceSocketDefBuilder>())
    builder->set_ColumnDefsVendor(GetColumnDefsVendor().As<IQZTuneNormColumnDefsVendor>().get());
}

void TQZDataSourceMultiOutputNormModelComponentEngineVendor::BuildInputSocketDefs(
    IQZModelInputSocketDefItemsBuilder* inputs, Ref<IQZModelInputSocketDef>& def) {
  Ref<IQZModelInputSocketDefVendor> found;
  ModelInputSocketDefVendorsLocator()->GetObject(IQZTuneNormDataSourceSocketDefVendor::IID, found);
  // If this chain raises, def has not been assigned and the input list is still unchanged.
  Ref<IQZTuneNormDataSourceSocketDefBuilder> made =
      QueryInterfaceOrRaise<IQZTuneNormDataSourceSocketDefVendor>(found)
          ->GetTuneNormDataSourceSocketDefFactory()
          ->CreateTuneNormDataSourceSocketDef();
  def = made.As<IQZModelInputSocketDef>();
  // The definition gets its column-settings vendor before it joins the list. The call is virtual,
  // so a node kind can adjust the definition here without rebuilding the inputs.
  SetupInputSocketDef(def.get());
  engines::AddInputDef(inputs, kDataSourcePortName, kInputDataSourceCaption, def.get());
  AddControlVariablesSocketDef(inputs, ModelInputSocketDefVendorsLocator().get());
}

// The kind is given as an interface identifier, and it has to suit the tune-norm vendor that
// GetColumnDefsVendor returns.
TGUID TQZDataSourceMultiOutputNormModelComponentEngineVendor::ColumnDefsCouplerKind() const {
  return IQZTuneNormColumnDefsVendorCouplerDefVendor::IID;
}

}  // namespace qz
