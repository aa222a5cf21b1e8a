// The engine base of the nodes that train a model on normalised learner data (regressions,
// clustering, self-organising networks, the neural network, forecasting), and its vendor base.
//
// The outputs are those of the multi-output base (TQZMultiOutputEngineOf); the input
// "DataSource" ("Input data source") carries a tuned normalised source: the input seen through
// column settings that also say how each column is normalised and how rows split into parts.
// SyncPorts hands that source the engine's collaborators (the normal-data and learn-data
// options controllers, the engine as missing-values controller, the random configurator) and
// subscribes to its changes (a change of the table invalidates every output, a change of the
// partition settings is a change of the engine). Before a run, with GetSetupLearnPartition and
// no configuration change pending, the partition settings are verified; at the start of every
// run the source prepares its normalisation (between BeforeNormalDataPreparation and
// AfterNormalDataPreparation).
//
// "AllowMissingValues" is the user's choice only under mvtUserDefined
// (GetMissingValuesTreatment): only then is it set, saved and loaded; under mvtAllow the engine
// allows missing values whatever it holds, under mvtThrowError never.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "model/engines/control_variables_engine.h"
#include "model/engines/dataset_engines_intf.h"
#include "model/engines/learn_data.h"
#include "model/engines/multi_output_core.h"
#include "model/engines/multi_output_engine.h"
#include "model/engines/norm_engine_ports.h"
#include "model/model_intf_forward.h"

namespace qz {

class TQZDataSourceMultiOutputNormModelComponentEngine
    : public TQZMultiOutputEngineOf<TQZImplementsForwarding<
          TQZControlVariablesModelComponentEngine, TQZForwards<IQZModelComponentEngine>,
          IQZPartitionProvider, IQZAllowMissingValuesController,
          IQZDataSourceMultiOutputNormModelComponentEngine,
          IQZNormalDataSourceModelComponentEngine>> {
  QZ_CLASS(TQZDataSourceMultiOutputNormModelComponentEngine,
           TQZControlVariablesModelComponentEngine)
  QZ_PUBLISHED(TQZDataSourceMultiOutputNormModelComponentEngine)
  using TCore = TQZMultiOutputEngineOf<TQZImplementsForwarding<
      TQZControlVariablesModelComponentEngine, TQZForwards<IQZModelComponentEngine>,
      IQZPartitionProvider, IQZAllowMissingValuesController,
      IQZDataSourceMultiOutputNormModelComponentEngine, IQZNormalDataSourceModelComponentEngine>>;

 public:
  // One output (what the vendor template answers unless the kind declares its own); the
  // engine makes one output port per output its vendor answers (engines::OutputLayoutOf).
  static TQZOutputLayout OutputLayout() { return TQZOutputLayout::Numbered(1); }
  explicit TQZDataSourceMultiOutputNormModelComponentEngine(
      IQZModelComponentEngineVendor* vendor = nullptr);
  // The options controllers (CreateNormalDataOptionsController, CreateLearnDataOptionsController
  // of the kind), then the inherited step.
  void AfterConstruction() noexcept override;

  // The outputs' subscriptions, then the source's: its change, its partition change, and the
  // collaborators handed to it.
  void SyncPorts() override;
  // With GetSetupLearnPartition and no change pending: VerifyPartitionParams, then
  // VerifyValidationParams.
  void Verify() override;

  // IQZDataSourceModelComponentEngine, IQZNormalDataSourceModelComponentEngine,
  // IQZDataSourceMultiOutputNormModelComponentEngine
  Ref<IQZTuneColumnDefs> get_ColumnDefs() override;
  Ref<IQZTuneDataSource> get_TuneDataSource() override;
  Ref<IQZTuneNormColumnDefs> get_TuneNormColumnDefs() override;
  Ref<IQZTuneNormDataSource> get_TuneNormDataSource() override {
    return GetInputTuneNormDataSource();
  }
  bool get_SetupNormalization() override { return GetSetupNormalization(); }
  bool get_SetupLearnPartition() override { return GetSetupLearnPartition(); }
  Ref<IQZLearnPartition> get_LearnPartition() override;
  bool get_SetupMissingValuesTreatment() override {
    return GetMissingValuesTreatment() == mvtUserDefined;
  }
  // IQZAllowMissingValuesController too: mvtAllow, or mvtUserDefined and the user's choice.
  bool get_AllowMissingValues() override;
  // Only under mvtUserDefined: a different value is stored and announced (Changed).
  void set_AllowMissingValues(bool Value) override;
  // IQZPartitionProvider: the learn partition.
  Ref<IQZPartition> get_Partition() override;

  // The stored form: written, and read, only under mvtUserDefined (loading stores silently).
  bool GetAllowMissingValues() const noexcept { return fAllowMissingValues.load(); }
  void StoreAllowMissingValues(bool value);
  bool IsAllowMissingValuesStored() const { return GetMissingValuesTreatment() == mvtUserDefined; }

  // The random generator is prepared before every run; AlwaysRandomize starts false.
  bool UsesRandom(bool& alwaysRandomize) const override {
    alwaysRandomize = false;
    return true;
  }

  virtual Ref<IQZTuneNormDataSource> GetInputTuneNormDataSource();
  virtual Ref<IQZNormalDataProvider> GetNormalDataProvider();
  virtual bool GetSetupNormalization() const { return false; }
  virtual bool GetSetupLearnPartition() const { return false; }
  virtual TQZNormalDataMissingValuesTreatment GetMissingValuesTreatment() const {
    return mvtThrowError;
  }
  // With a partition by column: its column is named, exists, is Boolean and of the group usage
  // type; each failure is a property error of "LearnPartition.PartitionColumnName".
  virtual void VerifyPartitionParams();
  virtual void VerifyValidationParams() {}

  TQZTuneNormDataSourceEngineInputPort* InputPort() const noexcept { return fInputPort; }
  // Held from PrepareExecute to ReleaseResults.
  const Ref<IQZTuneNormDataSource>& InputTuneNormDataSource() const noexcept {
    return fInputTuneNormDataSource;
  }
  const Ref<IQZNormalDataProvider>& NormalDataProvider() const noexcept {
    return fNormalDataProvider;
  }
  IQZNormalDataOptionsController* NormalDataOptionsController() const noexcept {
    return fNormalOptions.get();
  }
  IQZLearnDataOptionsController* LearnDataOptionsController() const noexcept {
    return fLearnOptions.get();
  }

 protected:
  virtual void CreateNormalDataOptionsController(Ref<IQZNormalDataOptionsController>& controller);
  virtual void CreateLearnDataOptionsController(Ref<IQZLearnDataOptionsController>& controller);
  virtual void BeforeNormalDataPreparation() {}
  virtual void AfterNormalDataPreparation() {}
  // A change of the partition settings: the engine's change notification.
  virtual void PartitionChanged() { Changed(); }

  // Random numbers and control variables (inherited), the source and its data provider kept,
  // the source's run preparation, the run's process started.
  void PrepareExecute() override;
  void ReleaseResults() override;
  void DoDispose() override;
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  // Every output: the row count of the input's tuned normalised source.
  void AdjustRowCount(int32_t output, int64_t& rowCount) override;

 private:
  class TQZNormDataLearnPartitionProviderProxy;
  void InputChanged() { InvalidateOutputs(); }
  void OnPartitionChange() { PartitionChanged(); }
  using TInputChangeSink =
      TQZDetachableNotifySink<TQZDataSourceMultiOutputNormModelComponentEngine,
                              &TQZDataSourceMultiOutputNormModelComponentEngine::InputChanged>;
  using TPartitionChangeSink =
      TQZDetachableNotifySink<TQZDataSourceMultiOutputNormModelComponentEngine,
                              &TQZDataSourceMultiOutputNormModelComponentEngine::OnPartitionChange>;

  TQZNormDataLearnPartitionProviderProxy* fProxy = nullptr;  // contained
  TQZTuneNormDataSourceEngineInputPort* fInputPort;
  Ref<IQZNormalDataOptionsController> fNormalOptions;
  Ref<IQZLearnDataOptionsController> fLearnOptions;
  Ref<IQZTuneNormDataSource> fInputTuneNormDataSource;
  Ref<IQZNormalDataProvider> fNormalDataProvider;
  Ref<TInputChangeSink> fInputChangeSink;
  Ref<IQZDelegateConnectionCookie> fInputChangeCookie;
  Ref<TPartitionChangeSink> fPartitionChangeSink;
  Ref<IQZDelegateConnectionCookie> fPartitionChangeCookie;
  std::atomic<bool> fAllowMissingValues{false};
};

// ---------------------------------------------------------------------------------------
// The vendor base: the multi-output vendor's definitions with a tuned normalised input, whose
// column settings are the shared tune-norm vendor of [utUnspecified, utPredicted] (17), not
// configurable, carried by a tune-norm column-settings coupler.

class TQZDataSourceMultiOutputNormModelComponentEngineVendor
    : public TQZDataSourceMultiOutputModelComponentEngineVendor {
  QZ_CLASS(TQZDataSourceMultiOutputNormModelComponentEngineVendor,
           TQZDataSourceMultiOutputModelComponentEngineVendor)

 public:
  // The shared tune-norm column-settings vendor (17, false); a node kind returns its own
  // (a tune-norm column-settings vendor).
  Ref<IQZTuneColumnDefsVendor> GetColumnDefsVendor() override;

 protected:
  // "DataSource" (a tune-norm definition given to SetupInputSocketDef), then
  // "ControlVariables".
  void BuildInputSocketDefs(IQZModelInputSocketDefItemsBuilder* inputs,
                            Ref<IQZModelInputSocketDef>& def) override;
  // Gives the tune-norm definition the column-settings vendor of GetColumnDefsVendor (nil
  // unless that is a tune-norm one).
  void SetupInputSocketDef(IQZModelInputSocketDef* def) override;
  TGUID ColumnDefsCouplerKind() const override;
};

template <Interface Intf, class Engine,
          class Base = TQZDataSourceMultiOutputNormModelComponentEngineVendor>
using TQZDataSourceMultiOutputNormEngineVendorOf =
    TQZDataSourceMultiOutputEngineVendorOf<Intf, Engine, Base>;

// Module initialisation: the configuration type of the normalising engines; the finaliser
// releases it.
void RegisterDataSetEngines();
void FinalizeDataSetEngines() noexcept;

}  // namespace qz
