// Engines that read any number of tables, and optionally any number of variable sets, and fill
// one table of their own making: the code nodes and the other kinds whose result is not a view
// of an input. The node's ports follow its component's ports (a multiple-ports engine): tables
// "DataSource", "DataSource_2", … ("Input data source", "Input data source 2", …), then, for
// the variables form, "Variables", "Variables_2", … ("Input variables", …), then
// "ControlVariables"; one output "DataSet" ("Output data set"), a writable table.
//
//     class TQZMergeEngine : public TQZDataSourceMultiInputDataSetOutputModelComponentEngine {
//      public:
//       static int32_t GetDefaultInputCount() { return 2; }   // the vendor reads it
//      protected:
//       void Execute() override {
//         // read InputDataSources(), write OutputDataSet(), then
//         PublishOutput(3, false);
//       }
//     };
//     class TQZMergeEngineVendor
//         : public TQZMultiInputDataSetOutputEngineVendorOf<IQZMergeEngineVendor, TQZMergeEngine> {
//     };
//
// One run: PrepareExecute takes every table input's tuned source (InputDataSources, the first
// one also as FirstInputDataSource, nil without inputs) and the output's table, and starts the
// run's process as an open-ended one unless CheckStartProgress says otherwise; Execute is the
// kind's; FinishExecute completes the process unless it already ended (completed or
// cancelled); ReleaseResults (also after a failed step) drops what PrepareExecute took.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/engines/control_variables_engine.h"
#include "model/engines/dataset_engine.h"
#include "model/engines/dataset_engine_ports.h"
#include "model/engines/dataset_engines_intf.h"
#include "model/engines/dataset_engines_intf_forward.h"
#include "model/engines/multiple_ports_engine.h"
#include "model/model_intf.h"
#include "model/model_intf_forward.h"

namespace qz {

inline constexpr std::string_view kInputDataSourcesParam = "InputDataSources";
// The parameter name the variables index error gives, spelled as callers have always seen it.
inline constexpr std::string_view kInputVariablesParam = "InputVariabless";

// The name and caption of table input index: "DataSource" / "Input data source" for 0, else
// "DataSource_<index + 1>" / "Input data source <index + 1>".
std::string DataSourceInputPortName(int32_t index);
std::string DataSourceInputPortCaption(int32_t index);
// The same for variables inputs: "Variables" / "Input variables", "Variables_2" / ….
std::string VariablesInputPortName(int32_t index);
std::string VariablesInputPortCaption(int32_t index);

class TQZDataSourceMultiInputDataSetOutputModelComponentEngine
    : public TQZImplementsForwarding<TQZModelComponentMultiplePortsEngine,
                                     TQZForwards<IQZModelComponentEngine>,
                                     IQZDataSourceMultiInputDataSetOutputModelComponentEngine> {
  QZ_CLASS(TQZDataSourceMultiInputDataSetOutputModelComponentEngine,
           TQZModelComponentMultiplePortsEngine)

 public:
  using TQZForward::TQZForward;
  // The inherited step, then the engine listens to the output table's announced columns (the
  // new subscription replaces the previous one).
  void SyncPorts() override;

  // Class-level answers the vendor reads (a kind hides them with its own).
  static int32_t GetDefaultInputCount() { return 1; }
  static std::string GetInputPortName(int32_t index) { return DataSourceInputPortName(index); }
  static std::string GetInputPortCaption(int32_t index) {
    return DataSourceInputPortCaption(index);
  }

  // IQZDataSourceMultiInputDataSetOutputModelComponentEngine
  int32_t get_InputDataSourceCount() override;
  Ref<IQZTuneColumnDefs> ColumnDefs(int32_t Index) override;
  Ref<IQZTuneDataSource> TuneDataSource(int32_t Index) override;

  // The table input ports in the order of their port items.
  const std::vector<TQZTuneDataSourceEngineInputPort*>& InputDataSourcePorts() const noexcept {
    return fInputPorts;
  }
  TQZDataSetColumnsMappingEngineOutputPort* OutputPort() const noexcept { return fOutputPort; }
  // What PrepareExecute took (empty / nil outside a run).
  const std::vector<Ref<IQZTuneDataSource>>& InputDataSources() const noexcept {
    return fInputDataSources;
  }
  const Ref<IQZTuneDataSource>& FirstInputDataSource() const noexcept {
    return fFirstInputDataSource;
  }
  const Ref<IQZDataSet>& OutputDataSet() const noexcept { return fOutputDataSet; }

 protected:
  // Table inputs get tuned-table ports, the control-variables input the engine's control
  // port; a deleted item's port goes when the list is aligned (whole-list report).
  void SyncInputPort(int32_t index, TQZEnginePortAction action,
                     TQZEnginePortCallbackRecord& item) override;
  // The first output gets a table port (replacing the one before); other outputs none.
  void SyncOutputPort(int32_t index, TQZEnginePortAction action,
                      TQZEnginePortCallbackRecord& item) override;
  // Whether a port made for this input definition is the kind's own (the variables form
  // answers its variables inputs); it then makes the port in MakeOwnInputPort.
  virtual bool IsOwnInputDef(IQZModelSocketDef* /*def*/) { return false; }
  virtual IUnknown* MakeOwnInputPort(IQZModelSocketDef* /*def*/) { return nullptr; }
  virtual void AlignOwnPorts() {}

  void PrepareExecute() override;
  void FinishExecute() override;
  void ReleaseResults() override;
  void DoDispose() override;

  // The output table announced its columns: Result starts from GetProxyColumnsBornResult,
  // the output port keeps its column definitions when GetOutputPortOption says so, then
  // DoProxyColumnsBorn.
  virtual void DoProxyColumnsBorn(IQZProxyColumnInfosBuilder* /*infos*/,
                                  TQZGenerateProxyMode /*mode*/, bool& /*result*/) {}
  virtual bool GetProxyColumnsBornResult(IQZProxyColumnInfosBuilder* /*infos*/,
                                         TQZGenerateProxyMode /*mode*/) {
    return false;
  }
  virtual bool GetOutputPortOption() { return false; }
  // Clearing start keeps PrepareExecute from starting the run's process.
  virtual void CheckStartProgress(bool& /*start*/) {}
  // Invalidates the output port when invalidate is set, then hands the filled table to the
  // node's consumers (SyncToOutside(state)).
  void PublishOutput(uint8_t state, bool invalidate);
  // The index error of an input list.
  void CheckInputIndex(std::string_view param, int32_t index, size_t count) const;

 private:
  class TColumnsBornSink;
  void ColumnsBorn(IQZProxyColumnInfosBuilder* infos, TQZGenerateProxyMode mode, bool& result);
  void ReleaseColumnsBorn() noexcept;

  std::vector<TQZTuneDataSourceEngineInputPort*> fInputPorts;  // contained
  TQZDataSetColumnsMappingEngineOutputPort* fOutputPort = nullptr;
  Ref<IQZTuneDataSource> fFirstInputDataSource;
  std::vector<Ref<IQZTuneDataSource>> fInputDataSources;
  Ref<IQZDataSet> fOutputDataSet;
  Ref<IQZProxyColumnsBornDelegate> fColumnsBornSink;
  TColumnsBornSink* fColumnsBornTarget = nullptr;  // the sink above; dropped at disposal
  Ref<IQZDelegateConnectionCookie> fColumnsBornCookie;
};

// With variables inputs after the tables.
class TQZDataSourceVariablesMultiInputDataSetOutputModelComponentEngine
    : public TQZImplementsForwarding<
          TQZDataSourceMultiInputDataSetOutputModelComponentEngine,
          TQZForwards<IQZDataSourceMultiInputDataSetOutputModelComponentEngine>,
          IQZDataSourceVariablesMultiInputDataSetOutputModelComponentEngine> {
  QZ_CLASS(TQZDataSourceVariablesMultiInputDataSetOutputModelComponentEngine,
           TQZDataSourceMultiInputDataSetOutputModelComponentEngine)

 public:
  using TQZForward::TQZForward;

  static int32_t GetDefaultVariablesInputCount() { return 1; }
  static std::string GetVariablesPortName(int32_t index) { return VariablesInputPortName(index); }
  static std::string GetVariablesPortCaption(int32_t index) {
    return VariablesInputPortCaption(index);
  }

  // IQZDataSourceVariablesMultiInputDataSetOutputModelComponentEngine
  int32_t get_InputVariablesCount() override;
  Ref<IQZTuneVariables> TuneVariables(int32_t Index) override;

  const std::vector<TQZTuneVariablesEngineInputPort*>& VariablesPorts() const noexcept {
    return fVariablesPorts;
  }
  const std::vector<Ref<IQZVariables>>& InputVariables() const noexcept { return fInputVariables; }
  const Ref<IQZVariables>& FirstInputVariables() const noexcept { return fFirstInputVariables; }

 protected:
  // Variables inputs (tune-variables definitions other than the control-variables one) get
  // tune-variables ports; the control-variables input keeps the engine's control port.
  bool IsOwnInputDef(IQZModelSocketDef* def) override;
  IUnknown* MakeOwnInputPort(IQZModelSocketDef* def) override;
  void AlignOwnPorts() override;

  void PrepareExecute() override;
  void ReleaseResults() override;

 private:
  std::vector<TQZTuneVariablesEngineInputPort*> fVariablesPorts;  // contained
  std::vector<Ref<IQZVariables>> fInputVariables;
  Ref<IQZVariables> fFirstInputVariables;
};

// ---------------------------------------------------------------------------------------
// Vendors.

// What the multi-input vendor bases build alike (Base: the control-variables vendor base): the
// engine class's input count, names and captions, the column-settings vendor of every table
// input, BuildDefinitions and the order of BuildSocketDefs.
template <class Base>
class TQZMultiInputVendorBaseOf : public Base {
 public:
  // The engine class's answers (the kind's vendor template).
  virtual int32_t GetInputCount() const = 0;
  virtual std::string GetInputPortName(int32_t index) const = 0;
  virtual std::string GetInputPortCaption(int32_t index) const = 0;
  // The column-settings vendor of the table inputs; nil (the shared default) here.
  virtual Ref<IQZTuneColumnDefsVendor> GetColumnDefsVendor() { return nullptr; }
  virtual TQZUsageTypes GetValidUsageTypes() { return TQZUsageTypes{utUnspecified}; }

  // A column-settings coupler from this vendor to one input definition.
  void AddColumnDefsCouplerDef(IQZModelElementCouplerDefItemsBuilder* couplers,
                               IQZModelSocketDef* inputDef) {
    engines::AddVendorCouplerDef(couplers, IQZTuneColumnDefsVendorCouplerDefVendor::IID,
                                 static_cast<IQZModelComponentEngineVendor*>(this), inputDef);
  }

 protected:
  // The inherited step (BuildSocketDefs), then the control-variables coupler.
  void BuildDefinitions(IQZModelInputSocketDefItemsBuilder* inputs,
                        IQZModelOutputSocketDefItemsBuilder* outputs,
                        IQZModelElementCouplerDefItemsBuilder* couplers,
                        IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override {
    Base::BuildDefinitions(inputs, outputs, couplers, socketCouplers);
    this->AddControlVariablesCouplerDef(inputs, couplers);
  }
  // BuildInputSocketDefs, BuildOutputSocketDefs, BuildSocketCouplerDefs.
  void BuildSocketDefs(IQZModelInputSocketDefItemsBuilder* inputs,
                       IQZModelOutputSocketDefItemsBuilder* outputs,
                       IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override {
    BuildInputSocketDefs(inputs);
    Ref<IQZModelOutputSocketDef> output;
    BuildOutputSocketDefs(outputs, output);
    BuildSocketCouplerDefs(socketCouplers, inputs, output.get());
  }
  // Gives def the column-settings vendor.
  virtual void SetupInputSocketDef(IQZTuneDataSourceSocketDefBuilder* def, int32_t /*index*/) {
    def->set_ColumnDefsVendor(GetColumnDefsVendor().get());
  }
  virtual void NameInputSocketDef(IQZModelInputSocketDefItemBuilder* item, int32_t index) {
    item->set_Name(GetInputPortName(index));
    item->set_DisplayName(GetInputPortCaption(index));
  }
  virtual void BuildInputSocketDefs(IQZModelInputSocketDefItemsBuilder* inputs) = 0;
  virtual void BuildOutputSocketDefs(IQZModelOutputSocketDefItemsBuilder* outputs,
                                     Ref<IQZModelOutputSocketDef>& def) = 0;
  // Nothing here.
  virtual void BuildSocketCouplerDefs(IQZModelComponentSocketCouplerDefItemsBuilder* /*couplers*/,
                                      IQZModelInputSocketDefItems* /*inputs*/,
                                      IQZModelOutputSocketDef* /*output*/) {}
};

class TQZDataSourceMultiInputDataSetOutputModelComponentEngineVendor
    : public TQZMultiInputVendorBaseOf<TQZControlVariablesModelComponentEngineVendor> {
  QZ_CLASS(TQZDataSourceMultiInputDataSetOutputModelComponentEngineVendor,
           TQZControlVariablesModelComponentEngineVendor)

 protected:
  // One tuned-table definition per table input, then "ControlVariables".
  void BuildInputSocketDefs(IQZModelInputSocketDefItemsBuilder* inputs) override;
  // The table inputs alone.
  void BuildTableInputSocketDefs(IQZModelInputSocketDefItemsBuilder* inputs,
                                 IQZModelInputSocketDefVendorsLocator* locator);
  virtual void SetupOutputSocketDef(IQZDataSetOutputSocketDefBuilder* def);
  // "DataSet" ("Output data set"), a table output.
  void BuildOutputSocketDefs(IQZModelOutputSocketDefItemsBuilder* outputs,
                             Ref<IQZModelOutputSocketDef>& def) override;
};

class TQZDataSourceVariablesMultiInputDataSetOutputModelComponentEngineVendor
    : public TQZDataSourceMultiInputDataSetOutputModelComponentEngineVendor {
  QZ_CLASS(TQZDataSourceVariablesMultiInputDataSetOutputModelComponentEngineVendor,
           TQZDataSourceMultiInputDataSetOutputModelComponentEngineVendor)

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
  virtual void NameVariablesSocketDef(IQZModelInputSocketDefItemBuilder* item, int32_t index);
};

// The vendor of a kind whose engine class is Engine: the input counts, names and captions are
// Engine's class-level answers.
template <Interface Intf, class Engine,
          class Base = TQZDataSourceMultiInputDataSetOutputModelComponentEngineVendor>
class TQZMultiInputDataSetOutputEngineVendorOf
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

template <Interface Intf, class Engine,
          class Base = TQZDataSourceVariablesMultiInputDataSetOutputModelComponentEngineVendor>
class TQZVariablesMultiInputDataSetOutputEngineVendorOf
    : public TQZMultiInputDataSetOutputEngineVendorOf<Intf, Engine, Base> {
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
