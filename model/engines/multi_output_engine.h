// The engine base of the nodes that take one table and give one derived table or several
// without normalising their input (row filter, partition, association rules, data quality
// ...), and its vendor base.
//
// The table engine base with one output widened to N outputs: the input "DataSource" ("Input
// data source", a tuned table), "ControlVariables", and N derived outputs whose number, names
// and captions the engine class fixes (OutputLayout): one output "DataSource" ("Output data
// set"), or "DataSource_1" … "DataSource_N" ("Output data set 1" …). The vendor answers them
// (GetOutputCount / GetOutputName / GetOutputCaption) and builds the output definitions from
// them, and an engine made with the vendor makes its output ports from the same answers, so
// the two cannot differ; an engine made without a multi-output vendor has one output. Every
// output's view calls back with its index; the kind answers all of them through one set of
// typed value operations taking the output index first:
//
//     class TSplitEngine : public TQZDataSourceMultiOutputModelComponentEngine {
//      public:
//       using TQZDataSourceMultiOutputModelComponentEngine::
//           TQZDataSourceMultiOutputModelComponentEngine;
//       static TQZOutputLayout OutputLayout() { return TQZOutputLayout::Numbered(3); }
//       bool GetValueAsInteger(int32_t output, int64_t row, int32_t column, int64_t& v) override;
//       ...
//     };
//     class TSplitVendor : public TQZDataSourceMultiOutputEngineVendorOf<IQZSplitVendor,
//                                                                         TSplitEngine> { ... };
//
// The run is the single-output base's: PrepareExecute keeps the input's tuned source and
// starts the run's process with an open total (unless CheckStartProgress clears Start),
// Execute hands RunExecuteEngine / ExecuteEngine the proxy columns an output built last,
// FinishExecute completes the process unless it was completed or cancelled. A column build of
// any output makes one list builder per output; the derive and born hooks of every output get
// the first one, and after the build its cookies are kept for the whole engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/engines/control_variables_engine.h"
#include "model/engines/dataset_engine.h"
#include "model/engines/dataset_engine_ports.h"
#include "model/engines/dataset_engines_intf.h"
#include "model/engines/derived_column_readers.h"
#include "model/engines/derived_outputs.h"
#include "model/engines/multi_output_core.h"
#include "model/model_intf_forward.h"

namespace qz {

namespace engines {
// The outputs the vendor answers when it is a multi-output vendor (the normalising one too);
// one output otherwise.
TQZOutputLayout OutputLayoutOf(IQZModelComponentEngineVendor* vendor);
}  // namespace engines

class TQZDataSourceMultiOutputModelComponentEngine
    : public TQZMultiOutputEngineOf<TQZImplementsForwarding<
          TQZControlVariablesModelComponentEngine, TQZForwards<IQZModelComponentEngine>,
          IQZDataSourceMultiOutputModelComponentEngine>> {
  QZ_CLASS(TQZDataSourceMultiOutputModelComponentEngine, TQZControlVariablesModelComponentEngine)
  using TCore =
      TQZMultiOutputEngineOf<TQZImplementsForwarding<TQZControlVariablesModelComponentEngine,
                                                     TQZForwards<IQZModelComponentEngine>,
                                                     IQZDataSourceMultiOutputModelComponentEngine>>;

 public:
  // One output (what the vendor template answers unless the kind declares its own).
  static TQZOutputLayout OutputLayout() { return TQZOutputLayout::Numbered(1); }
  // The input items "DataSource" and "ControlVariables", one output item per output the
  // vendor answers (engines::OutputLayoutOf).
  explicit TQZDataSourceMultiOutputModelComponentEngine(
      IQZModelComponentEngineVendor* vendor = nullptr);

  // The inherited step, then every output's subscriptions and the input's change are renewed.
  void SyncPorts() override;

  // IQZDataSourceMultiOutputModelComponentEngine: nil without a tuned source on the input.
  Ref<IQZTuneColumnDefs> get_ColumnDefs() override;
  Ref<IQZTuneDataSource> get_TuneDataSource() override;

  // The input port's tuned source (nil without one).
  Ref<IQZTuneDataSource> GetInputTuneDataSource();
  TQZTuneDataSourceEngineInputPort* InputPort() const noexcept { return fInputPort; }
  // The input's tuned source, held from PrepareExecute to ReleaseResults.
  const Ref<IQZTuneDataSource>& InputDataSource() const noexcept { return fInputDataSource; }

 protected:
  // Random numbers and control variables (inherited), the input's tuned source kept, the run's
  // process started.
  void PrepareExecute() override;
  void ReleaseResults() override;
  void DoDispose() override;
  // Every output: the row count of the input's tuned source.
  void AdjustRowCount(int32_t output, int64_t& rowCount) override;

 private:
  void InputChanged() { InvalidateOutputs(); }
  using TInputChangeSink =
      TQZDetachableNotifySink<TQZDataSourceMultiOutputModelComponentEngine,
                              &TQZDataSourceMultiOutputModelComponentEngine::InputChanged>;

  TQZTuneDataSourceEngineInputPort* fInputPort;
  Ref<IQZTuneDataSource> fInputDataSource;
  Ref<TInputChangeSink> fInputChangeSink;
  Ref<IQZDelegateConnectionCookie> fInputChangeCookie;
};

// ---------------------------------------------------------------------------------------
// The vendor base

class TQZDataSourceMultiOutputModelComponentEngineVendor
    : public TQZControlVariablesModelComponentEngineVendor {
  QZ_CLASS(TQZDataSourceMultiOutputModelComponentEngineVendor,
           TQZControlVariablesModelComponentEngineVendor)

 public:
  // The outputs of the engine class (TQZDataSourceMultiOutputEngineVendorOf answers them);
  // the vendor's engines make their output ports from these answers.
  virtual int32_t GetOutputCount() = 0;
  virtual std::string GetOutputName(int32_t index) = 0;
  virtual std::string GetOutputCaption(int32_t index) = 0;
  virtual Ref<IQZTuneColumnDefsVendor> GetColumnDefsVendor() { return nullptr; }
  virtual TQZUsageTypes GetValidUsageTypes(int32_t /*index*/) {
    return TQZUsageTypes{utUnspecified};
  }
  virtual TQZDerivedProxyProduceType GetDefaultProduceType(int32_t /*index*/) { return dptDefault; }
  // Only the first output passes the input's columns through.
  virtual bool GetGenerateThroughColumns(int32_t index) { return index == 0; }

 protected:
  // The inherited definitions, then the column-settings coupler tied to "DataSource", then the
  // control-variables coupler.
  void BuildDefinitions(IQZModelInputSocketDefItemsBuilder* inputs,
                        IQZModelOutputSocketDefItemsBuilder* outputs,
                        IQZModelElementCouplerDefItemsBuilder* couplers,
                        IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override;
  void BuildSocketDefs(IQZModelInputSocketDefItemsBuilder* inputs,
                       IQZModelOutputSocketDefItemsBuilder* outputs,
                       IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override;
  // Gives the input definition being built the column-settings vendor of GetColumnDefsVendor.
  virtual void SetupInputSocketDef(IQZModelInputSocketDef* def);
  // "DataSource" ("Input data source"), then "ControlVariables"; def is the first.
  virtual void BuildInputSocketDefs(IQZModelInputSocketDefItemsBuilder* inputs,
                                    Ref<IQZModelInputSocketDef>& def);
  virtual void SetupOutputSocketDef(IQZDerivedDataSourceOutputSocketDefBuilder* builder,
                                    int32_t index);
  virtual void SetupOutputSocketDefItem(IQZModelOutputSocketDefItemBuilder* item, int32_t index);
  // One derived definition per output.
  virtual void BuildOutputSocketDefs(IQZModelOutputSocketDefItemsBuilder* outputs);
  // One socket coupler per output, joining the input to it.
  virtual void BuildSocketCouplerDefs(IQZModelComponentSocketCouplerDefItemsBuilder* couplers,
                                      IQZModelInputSocketDef* input,
                                      IQZModelOutputSocketDefItems* outputs);
  // The kind of the column-settings coupler (the tune kind here).
  virtual TGUID ColumnDefsCouplerKind() const;
};

// The vendor of a kind whose engine class is Engine (its OutputLayout gives the outputs) and
// whose vendor interface is Intf.
template <Interface Intf, class Engine,
          class Base = TQZDataSourceMultiOutputModelComponentEngineVendor>
class TQZDataSourceMultiOutputEngineVendorOf
    : public TQZDataSourceEngineVendorOf<Intf, Engine, Base> {
 public:
  int32_t GetOutputCount() override { return Engine::OutputLayout().Count(); }
  std::string GetOutputName(int32_t index) override {
    return Engine::OutputLayout().Names.at(static_cast<size_t>(index));
  }
  std::string GetOutputCaption(int32_t index) override {
    return Engine::OutputLayout().Captions.at(static_cast<size_t>(index));
  }
};

}  // namespace qz
