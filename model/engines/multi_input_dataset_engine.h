// The engine base of table nodes that read several tables and give one derived table (join,
// union, enrich, column union, replace columns, binning, coarse classes), and its vendor base.
// The ports follow the component's ports (a multiple-ports engine): tables "DataSource",
// "DataSource_2", … ("Input data source", "Input data source 2", …), then "ControlVariables";
// one output "DataSource" ("Output data set"), a derived view. As with the single-input base
// (model/engines/dataset_engine.h) the output is never copied: it asks the engine for its
// computed columns (DeriveProxyColumn, ProxyColumnsBorn) and reads them through the engine's
// typed value operations, cell by cell or in blocks.
//
//     class TQZAppendEngine : public TQZDataSourceMultiInputModelComponentEngine {
//      public:
//       static int32_t GetDefaultInputCount() { return 2; }
//       bool GetValueAsInteger(int64_t row, int32_t column, int64_t& v) override;
//       bool IsValueNull(int64_t row, int32_t column) override;
//      protected:
//       void DoAddProxyColumns(IQZDeriveProxyColumnInfosBuilder* b,
//                              IProxyColumnInfoListBuilder*) override;
//       void ExecuteEngine(TQZDerivedProxyColumnInfoListReader*) override;
//       void AdjustRowCount(int64_t& rowCount) override;
//     };
//     class TQZAppendEngineVendor
//         : public TQZMultiInputDataSourceEngineVendorOf<IQZAppendEngineVendor,
//                                                        TQZAppendEngine> {};
//
// One run: PrepareExecute takes every input's tuned source (InputDataSources, the first also as
// FirstInputDataSource; nil without inputs); Execute hands RunExecuteEngine / ExecuteEngine the
// proxy columns the output built last; FinishExecute completes the run's process unless it was
// completed or cancelled; ReleaseResults (a failed step, Deactivate, disposal) drops the
// sources. The base starts no progress of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/engines/control_variables_engine.h"
#include "model/engines/dataset_engine.h"
#include "model/engines/dataset_engine_ports.h"
#include "model/engines/dataset_engines_intf.h"
#include "model/engines/dataset_engines_intf_forward.h"
#include "model/engines/derived_column_readers.h"
#include "model/engines/derived_output_engine.h"
#include "model/engines/derived_outputs.h"
#include "model/engines/multi_input_table_engine.h"
#include "model/engines/multiple_ports_engine.h"
#include "model/model_intf_forward.h"

namespace qz {

class TQZDataSourceMultiInputModelComponentEngine
    : public TQZDerivedOutputEngineOf<TQZImplementsForwarding<
          TQZModelComponentMultiplePortsEngine, TQZForwards<IQZModelComponentEngine>,
          IQZDataSourceMultiInputModelComponentEngine>> {
  QZ_CLASS(TQZDataSourceMultiInputModelComponentEngine, TQZModelComponentMultiplePortsEngine)

 public:
  using TQZDerivedOutputEngineOf::TQZDerivedOutputEngineOf;
  // The inherited step, then the output's events and the inputs' changes are subscribed anew.
  void SyncPorts() override;

  // Class-level answers the vendor reads (a kind hides them with its own).
  static int32_t GetDefaultInputCount() { return 1; }
  static std::string GetInputPortName(int32_t index) { return DataSourceInputPortName(index); }
  static std::string GetInputPortCaption(int32_t index) {
    return DataSourceInputPortCaption(index);
  }

  // IQZDataSourceMultiInputModelComponentEngine; an index outside the inputs raises the index
  // error naming "InputDataSources".
  Ref<IQZTuneColumnDefs> ColumnDefs(int32_t Index) override;
  Ref<IQZTuneDataSource> TuneDataSource(int32_t Index) override;
  int32_t InputDataSourceCount() const noexcept { return static_cast<int32_t>(fInputPorts.size()); }

  const std::vector<TQZTuneDataSourceEngineInputPort*>& InputDataSourcePorts() const noexcept {
    return fInputPorts;
  }
  TQZDerivedDataSourceMappingEngineOutputPort* OutputPort() const noexcept { return fOutputPort; }
  // What PrepareExecute took (empty / nil outside a run).
  const std::vector<Ref<IQZTuneDataSource>>& InputDataSources() const noexcept {
    return fInputDataSources;
  }
  const Ref<IQZTuneDataSource>& FirstInputDataSource() const noexcept {
    return fFirstInputDataSource;
  }
  // The typed value operations of the computed columns, the readers and the proxy-column
  // hooks: TQZDerivedOutputEngineOf.

 protected:
  // Table inputs get tuned-table ports, the control-variables input the engine's control
  // port; the list follows the port items after every change.
  void SyncInputPort(int32_t index, TQZEnginePortAction action,
                     TQZEnginePortCallbackRecord& item) override;
  // The first output gets a derived-table port (replacing the one before); other outputs none.
  void SyncOutputPort(int32_t index, TQZEnginePortAction action,
                      TQZEnginePortCallbackRecord& item) override;
  // The change of every input's tuned source invalidates the output (subscribed anew).
  void InputPortsSynced() override;

  void PrepareExecute() override;
  void FinishExecute() override;
  void ReleaseResults() override;
  void DoDispose() override;

  // Whether a port made for this input definition is the kind's own (the variables form
  // answers its variables inputs; the control-variables input is never asked); it then makes
  // the port in MakeOwnInputPort, and AlignOwnPorts puts its list in the items' order.
  virtual bool IsOwnInputDef(IQZModelSocketDef* /*def*/) { return false; }
  virtual IUnknown* MakeOwnInputPort(IQZModelSocketDef* /*def*/) { return nullptr; }
  virtual void AlignOwnPorts() {}

  // Invalidates the output port.
  virtual void InvalidateOutput();
  // The row count of the first input's tuned source when there is one (held during a run,
  // else the port's); otherwise the count stays.
  void AdjustRowCount(int64_t& rowCount) override;

 private:
  void InputChanged() { InvalidateOutput(); }
  void RenewInputSubscriptions();
  void ReleaseInputSubscriptions() noexcept;

  using TInputChangeSink =
      TQZDetachableNotifySink<TQZDataSourceMultiInputModelComponentEngine,
                              &TQZDataSourceMultiInputModelComponentEngine::InputChanged>;

  std::vector<TQZTuneDataSourceEngineInputPort*> fInputPorts;  // contained
  TQZDerivedDataSourceMappingEngineOutputPort* fOutputPort = nullptr;
  Ref<IQZTuneDataSource> fFirstInputDataSource;
  std::vector<Ref<IQZTuneDataSource>> fInputDataSources;
  TQZDerivedOutputLink fOutputLink;
  Ref<TInputChangeSink> fInputChangeSink;
  std::vector<Ref<IQZDelegateConnectionCookie>> fInputChangeCookies;
};

// ---------------------------------------------------------------------------------------
// The vendor base

class TQZDataSourceMultiInputModelComponentEngineVendor
    : public TQZMultiInputVendorBaseOf<TQZControlVariablesModelComponentEngineVendor> {
  QZ_CLASS(TQZDataSourceMultiInputModelComponentEngineVendor,
           TQZControlVariablesModelComponentEngineVendor)

 public:
  virtual TQZDerivedProxyProduceType GetDefaultProduceType() { return dptDefault; }
  // Whether the output passes columns through (false; the single-input base says true).
  virtual bool GetGenerateThroughColumns() { return false; }

  // For node vendors, for the inputs whose columns flow through to the output: a socket
  // coupler joining an input definition to the output definition (the column-settings
  // coupler: AddColumnDefsCouplerDef).
  static void AddSocketCouplerDef(IQZModelComponentSocketCouplerDefItemsBuilder* couplers,
                                  IQZModelInputSocketDef* inputDef,
                                  IQZModelOutputSocketDef* outputDef);
  // The same for the input definition named inputName (nothing when there is none): the
  // socket-link hook of the nodes whose output follows their main table.
  static void AddSocketCouplerDef(IQZModelComponentSocketCouplerDefItemsBuilder* couplers,
                                  IQZModelInputSocketDefItems* inputs, std::string_view inputName,
                                  IQZModelOutputSocketDef* outputDef);

 protected:
  // One tuned-table definition per input, then "ControlVariables".
  void BuildInputSocketDefs(IQZModelInputSocketDefItemsBuilder* inputs) override;
  // The valid usage types, the produce type, the through columns, in this order.
  virtual void SetupOutputSocketDef(IQZDerivedDataSourceOutputSocketDefBuilder* builder);
  // "DataSource" ("Output data set", a derived table).
  void BuildOutputSocketDefs(IQZModelOutputSocketDefItemsBuilder* outputs,
                             Ref<IQZModelOutputSocketDef>& def) override;
};

// The vendor of a kind whose engine class is Engine: the input count, names and captions are
// Engine's class-level answers.
template <Interface Intf, class Engine,
          class Base = TQZDataSourceMultiInputModelComponentEngineVendor>
class TQZMultiInputDataSourceEngineVendorOf
    : public TQZControlVariablesEngineVendorOf<Intf, Engine, Base> {
 public:
  int32_t GetInputCount() const override { return Engine::GetDefaultInputCount(); }
  std::string GetInputPortName(int32_t index) const override {
    return Engine::GetInputPortName(index);
  }
  std::string GetInputPortCaption(int32_t index) const override {
    return Engine::GetInputPortCaption(index);
  }
};

// ---------------------------------------------------------------------------------------
// With variables inputs after the tables: "Variables", "Variables_2", … ("Input variables",
// "Input variables 2", …) between the tables and "ControlVariables". The variables inputs are
// counted with the control variables last (TuneVariables, InputVariables); a change of any of
// them invalidates the output.

class TQZDataSourceVariablesMultiInputModelComponentEngine
    : public TQZImplementsForwarding<TQZDataSourceMultiInputModelComponentEngine,
                                     TQZForwards<IQZDataSourceMultiInputModelComponentEngine>,
                                     IQZDataSourceVariablesMultiInputModelComponentEngine> {
  QZ_CLASS(TQZDataSourceVariablesMultiInputModelComponentEngine,
           TQZDataSourceMultiInputModelComponentEngine)

 public:
  using TQZForward::TQZForward;
  void SyncPorts() override;

  static int32_t GetDefaultVariablesInputCount() { return 1; }
  static std::string GetVariablesPortName(int32_t index) { return VariablesInputPortName(index); }
  static std::string GetVariablesPortCaption(int32_t index) {
    return VariablesInputPortCaption(index);
  }

  // IQZDataSourceVariablesMultiInputModelComponentEngine: outside 0 … InputVariablesCount - 1
  // the index error naming "InputVariabless".
  Ref<IQZTuneVariables> TuneVariables(int32_t Index) override;
  // The variables inputs and the control variables.
  int32_t InputVariablesCount() const noexcept;
  const std::vector<TQZTuneVariablesEngineInputPort*>& VariablesPorts() const noexcept {
    return fVariablesPorts;
  }
  // What PrepareExecute took, the control variables last (empty / nil outside a run).
  const std::vector<Ref<IQZTuneVariables>>& InputVariables() const noexcept {
    return fInputVariables;
  }
  const Ref<IQZTuneVariables>& FirstInputVariables() const noexcept { return fFirstInputVariables; }

 protected:
  bool IsOwnInputDef(IQZModelSocketDef* def) override;
  IUnknown* MakeOwnInputPort(IQZModelSocketDef* def) override;
  void AlignOwnPorts() override;
  void InputPortsSynced() override;
  void PrepareExecute() override;
  void ReleaseResults() override;
  void DoDispose() override;

 private:
  void VariablesChanged() { InvalidateOutput(); }
  void RenewVariablesSubscriptions();
  using TVariablesChangeSink = TQZDetachableNotifySink<
      TQZDataSourceVariablesMultiInputModelComponentEngine,
      &TQZDataSourceVariablesMultiInputModelComponentEngine::VariablesChanged>;

  std::vector<TQZTuneVariablesEngineInputPort*> fVariablesPorts;  // contained
  std::vector<Ref<IQZTuneVariables>> fInputVariables;
  Ref<IQZTuneVariables> fFirstInputVariables;
  Ref<TVariablesChangeSink> fVariablesChangeSink;
  std::vector<Ref<IQZDelegateConnectionCookie>> fVariablesCookies;
};

class TQZDataSourceVariablesMultiInputModelComponentEngineVendor
    : public TQZDataSourceMultiInputModelComponentEngineVendor {
  QZ_CLASS(TQZDataSourceVariablesMultiInputModelComponentEngineVendor,
           TQZDataSourceMultiInputModelComponentEngineVendor)

 public:
  virtual int32_t GetVariablesInputCount() const = 0;
  virtual std::string GetVariablesPortName(int32_t index) const = 0;
  virtual std::string GetVariablesPortCaption(int32_t index) const = 0;
  // The variables vendor of the variables inputs; nil (the shared default) here.
  virtual Ref<IQZTuneVariablesVendor> GetVariablesVendor() { return nullptr; }
  // A tune-variables coupler from this vendor to one variables input definition.
  void AddVariablesCouplerDef(IQZModelElementCouplerDefItemsBuilder* couplers,
                              IQZModelSocketDef* inputDef);

 protected:
  // The tables, the variables inputs, then "ControlVariables".
  void BuildInputSocketDefs(IQZModelInputSocketDefItemsBuilder* inputs) override;
  virtual void SetupVariablesSocketDef(IQZTuneVariablesSocketDefBuilder* def, int32_t index);
};

template <Interface Intf, class Engine,
          class Base = TQZDataSourceVariablesMultiInputModelComponentEngineVendor>
class TQZVariablesMultiInputDataSourceEngineVendorOf
    : public TQZMultiInputDataSourceEngineVendorOf<Intf, Engine, Base> {
 public:
  int32_t GetVariablesInputCount() const override {
    return Engine::GetDefaultVariablesInputCount();
  }
  std::string GetVariablesPortName(int32_t index) const override {
    return Engine::GetVariablesPortName(index);
  }
  std::string GetVariablesPortCaption(int32_t index) const override {
    return Engine::GetVariablesPortCaption(index);
  }
};

}  // namespace qz
