// The variables-to-table node ("Variables to Table", palette group Variables): one set of
// variables as a table, in one of two forms (ResultTableKind): "To columns", one row with one
// column per variable, or "To rows", one row per variable with the columns "Name",
// "DisplayName" ("Caption") and "Value". The output is a derived table: the engine declares its
// columns, answers its row count and reads every cell from the input's variables on request;
// nothing is copied.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "model/engines/control_variables_engine.h"
#include "model/engines/dataset_engine.h"
#include "model/engines/dataset_engine_ports.h"
#include "model/engines/derived_output_engine.h"
#include "model/engines/derived_outputs.h"
#include "model/engines/engine_ports.h"
#include "model/model_intf_forward.h"
#include "nodes/transform/conversion/conversion_intf.h"
#include "nodes/transform/conversion/conversion_intf_forward.h"

namespace qz {

inline constexpr std::string_view kVariablesToDataCaption = "Variables to Table";

// The engine base: the input "Variables" ("Input variables"), the derived-table output
// "DataSource" ("Output data set"); the input's variables are held from PrepareExecute to
// ReleaseResults.
class TQZVariablesToDataModelComponentEngine
    : public TQZDerivedOutputEngineOf<TQZImplementsForwarding<
          TQZControlVariablesModelComponentEngine, TQZForwards<IQZModelComponentEngine>,
          IQZVariablesToDataModelComponentEngine>> {
  QZ_CLASS(TQZVariablesToDataModelComponentEngine, TQZControlVariablesModelComponentEngine)

 public:
  explicit TQZVariablesToDataModelComponentEngine(IQZModelComponentEngineVendor* vendor = nullptr);
  // The inherited step, then the output's events and the input's change are subscribed anew.
  void SyncPorts() override;

  // IQZVariablesToDataModelComponentEngine: the input port's variables (nil without them).
  Ref<IQZTuneVariables> get_TuneVariables() override;

  TQZDerivedDataSourceMappingEngineOutputPort* OutputPort() const noexcept { return fOutputPort; }

 protected:
  // What PrepareExecute took (nil outside a run).
  Ref<IQZTuneVariables> PreparedVariables();
  // One row when the prepared variables hold any, else none.
  void AdjustRowCount(int64_t& rowCount) override;
  void InvalidateOutput();

  void PrepareExecute() override;
  void FinishExecute() override;
  void ReleaseResults() override;
  void DoDispose() override;

  std::mutex fLock;

 private:
  void InputChanged() { InvalidateOutput(); }
  using TInputChangeSink =
      TQZDetachableNotifySink<TQZVariablesToDataModelComponentEngine,
                              &TQZVariablesToDataModelComponentEngine::InputChanged>;

  TQZTuneVariablesEngineInputPort* fInputPort = nullptr;
  TQZDerivedDataSourceMappingEngineOutputPort* fOutputPort = nullptr;
  Ref<IQZTuneVariables> fPrepared;
  TQZDerivedOutputLink fOutputLink;
  Ref<TInputChangeSink> fInputChangeSink;
  Ref<IQZDelegateConnectionCookie> fInputChangeCookie;
};

class TQZVariablesToDataEngine
    : public TQZImplementsForwarding<TQZVariablesToDataModelComponentEngine,
                                     TQZForwards<IQZVariablesToDataModelComponentEngine>,
                                     IQZVariablesToDataEngine> {
  QZ_CLASS(TQZVariablesToDataEngine, TQZVariablesToDataModelComponentEngine)
  QZ_PUBLISHED(TQZVariablesToDataEngine)

 public:
  QZ_CONTROL_VARIABLES_MODE(0)
  using TQZForward::TQZForward;

  TQZVariablesToDataResultTableKind get_ResultTableKind() override { return GetResultTableKind(); }
  void set_ResultTableKind(TQZVariablesToDataResultTableKind value) override {
    SetResultTableKind(value);
  }
  TQZVariablesToDataResultTableKind GetResultTableKind();
  // A change is reported (and the output's columns are built again) only when the form
  // differs.
  void SetResultTableKind(TQZVariablesToDataResultTableKind value);

  // The cells; outside a run's results (or outside the rows and columns) they are null.
  bool GetValueAsBoolean(int64_t row, int32_t token, bool& value) override;
  bool GetValueAsDateTime(int64_t row, int32_t token, double& value) override;
  bool GetValueAsFloat(int64_t row, int32_t token, double& value) override;
  bool GetValueAsInteger(int64_t row, int32_t token, int64_t& value) override;
  bool GetValueAsString(int64_t row, int32_t token, std::string& value) override;
  Variant GetValueAsVariant(int64_t row, int32_t token) override;
  bool IsValueNull(int64_t row, int32_t token) override;

 protected:
  void DoAddProxyColumns(IQZDeriveProxyColumnInfosBuilder* builder,
                         IProxyColumnInfoListBuilder* list) override;
  // The values (and in the rows form the variables) of the input; nothing is read yet.
  void ExecuteEngine(TQZDerivedProxyColumnInfoListReader* columns) override;
  // The rows form: one row per prepared variable (before the run, per input variable); the
  // columns form: one row.
  void AdjustRowCount(int64_t& rowCount) override;
  void ReleaseResults() override;

 private:
  // The value object and, for the "Name" / "DisplayName" columns of the rows form, the text
  // of a cell; false when the cell is outside the run's results.
  bool Cell(int64_t row, int32_t token, Ref<IQZValue>& value, std::string& text, bool& isText);

  TQZVariablesToDataResultTableKind fKind = vdtrColumns;
  TQZVariablesToDataResultTableKind fRunKind = vdtrColumns;
  std::vector<Ref<IQZValue>> fValues;
  std::vector<Ref<IQZVariable>> fVariables;
  bool fHasResults = false;
};

class TQZVariablesToDataModelComponentEngineVendor
    : public TQZControlVariablesModelComponentEngineVendor {
  QZ_CLASS(TQZVariablesToDataModelComponentEngineVendor,
           TQZControlVariablesModelComponentEngineVendor)

 public:
  virtual Ref<IQZTuneVariablesVendor> GetVariablesVendor() { return nullptr; }
  virtual TQZUsageTypes GetValidUsageTypes() { return TQZUsageTypes{utUnspecified}; }
  virtual TQZDerivedProxyProduceType GetDefaultProduceType() { return dptDefault; }
  virtual bool GetGenerateThroughColumns() { return true; }

 protected:
  // The inherited step (BuildSocketDefs), then the tune-variables coupler of "Variables" and
  // the control-variables coupler.
  void BuildDefinitions(IQZModelInputSocketDefItemsBuilder* inputs,
                        IQZModelOutputSocketDefItemsBuilder* outputs,
                        IQZModelElementCouplerDefItemsBuilder* couplers,
                        IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override;
  void BuildSocketDefs(IQZModelInputSocketDefItemsBuilder* inputs,
                       IQZModelOutputSocketDefItemsBuilder* outputs,
                       IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override;
};

class TQZVariablesToDataEngineVendor
    : public TQZControlVariablesEngineVendorOf<IQZVariablesToDataEngineVendor,
                                               TQZVariablesToDataEngine,
                                               TQZVariablesToDataModelComponentEngineVendor> {
  QZ_CLASS(TQZVariablesToDataEngineVendor, TQZVariablesToDataModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZVariablesToDataEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZVariablesToDataComponentVendor>();
  }
  std::string GetCaption() override { return std::string(kVariablesToDataCaption); }
  std::string GetDescription() override { return "Create data set from variables set"; }
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override;
};

void RegisterVariablesToDataNode();
void FinalizeVariablesToDataNode() noexcept;

}  // namespace qz
