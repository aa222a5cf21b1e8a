// The engine base of the export nodes (text, spreadsheet, XML, native data file, database and
// warehouse exports): two inputs, a connection (where to write) and a table (what to write),
// then an ordinary "ControlVariables" input, and no output. The base fixes those ports and the
// table to write; each export kind writes in its own Execute.
//
//     class TCsvExportEngine : public TQZExportModelComponentEngine {
//       void Execute() override {
//         Ref<IQZTuneDataSource> table = GetExportDataSource();  // fixed by PrepareExecute
//         ... write table to what GetConnection() names ...
//       }
//     };
//     class TCsvExportEngineVendor : public TQZExportModelComponentEngineVendor {
//       const TQZTypeInfo* GetConnectionSocketDefVendorType() const override {
//         return TypeInfoOf<IQZFileConnectionInputSocketDefVendor>();
//       }
//       Ref<TQZExportModelComponentEngine> ExportEngineClass() override {
//         return Make<TCsvExportEngine>(AsEngineVendor());
//       }
//     };
//
// The export data source is fixed from PrepareExecute to ReleaseResults: a data source a kind
// placed there beforehand (SetExportDataSource) stays, else the data-source port's tuned
// source is taken. Without a table on the port it is nil, which the export kind reports. An
// export node publishes nothing; its consumers see only its status.
#pragma once

#include <mutex>
#include <vector>

#include "model/engines/control_variables_engine.h"
#include "model/engines/dataset_engine_ports.h"
#include "model/engines/engine_ports.h"
#include "model/model_intf.h"
#include "model/model_intf_forward.h"
#include "model/vendors/model_vendors.h"

namespace qz {

inline constexpr std::string_view kExportConnectionPortName = "Connection";
inline constexpr std::string_view kExportDataSourcePortName = "DataSource";
inline constexpr std::string_view kExportDataSourcePortCaption = "Data source";

class TQZExportModelComponentEngine
    : public TQZImplementsForwarding<TQZControlVariablesModelComponentEngine,
                                     TQZForwards<IQZModelComponentEngine>,
                                     IQZExportModelComponentEngine> {
  QZ_CLASS(TQZExportModelComponentEngine, TQZControlVariablesModelComponentEngine)

 public:
  // An ordinary control-variables input; the engine keeps its variables during a run.
  QZ_CONTROL_VARIABLES_MODE(2)
  // The input port items "Connection", "DataSource" ("Data source") and "ControlVariables".
  explicit TQZExportModelComponentEngine(IQZModelComponentEngineVendor* vendor = nullptr);

  // The connection of the "Connection" port (nil without one).
  Ref<IQZConnection> GetConnection();
  // The export data source when one is set, else the tuned source of the "DataSource" port.
  Ref<IQZTuneDataSource> GetExportDataSource();
  // The column settings of GetExportDataSource; nil without a data source.
  Ref<IQZTuneColumnDefs> GetColumnDefs();

  TQZConnectionEngineInputPort* ConnectionPort() const noexcept { return fConnectionPort; }
  TQZTuneDataSourceEngineInputPort* DataSourcePort() const noexcept { return fDataSourcePort; }

 protected:
  // Places the data source to write before PrepareExecute (a kind's own); nil drops it.
  void SetExportDataSource(Ref<IQZTuneDataSource> value);
  // The control-variables step, then the export data source is fixed (GetExportDataSource).
  void PrepareExecute() override;
  // The control-variables release, then the export data source is dropped.
  void ReleaseResults() override;
  void DoDispose() override;

 private:
  TQZConnectionEngineInputPort* fConnectionPort;      // contained
  TQZTuneDataSourceEngineInputPort* fDataSourcePort;  // contained
  std::mutex fLock;                                   // fExportDataSource
  Ref<IQZTuneDataSource> fExportDataSource;
};

// The vendor base of the export node kinds.
class TQZExportModelComponentEngineVendor : public TQZControlVariablesModelComponentEngineVendor {
  QZ_CLASS(TQZExportModelComponentEngineVendor, TQZControlVariablesModelComponentEngineVendor)

 public:
  // A new engine of ExportEngineClass, answered for iid (an engine lacking it raises
  // "Interface with %s identifier not supported by the object").
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
  // The export group: every export kind is listed in the palette's export group.
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override;
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZExportModelComponentEngine>();
  }
  // The base's mode; a kind of another mode answers its own (TQZExportEngineVendorOf).
  uint8_t ControlVariablesMode() const override {
    return TQZExportModelComponentEngine::kControlVariablesMode;
  }

  // The input definition vendor interface of the connection the kind writes to.
  virtual const TQZTypeInfo* GetConnectionSocketDefVendorType() const = 0;
  // The column settings vendor of the "DataSource" input: the shared common tuned vendor of
  // the info columns (context usage types 8), usage types not configurable.
  virtual Ref<IQZTuneColumnDefsVendor> GetColumnDefsVendor();
  // A new engine of the kind, with this vendor.
  virtual Ref<TQZExportModelComponentEngine> ExportEngineClass() = 0;

  IQZModelComponentEngineVendor* AsEngineVendor() noexcept {
    return static_cast<IQZModelComponentEngineVendor*>(this);
  }

 protected:
  // The inherited definitions; then a tuned-column-settings coupler from this vendor to
  // "DataSource", then the control-variables coupler (a nil list gets nothing).
  void BuildDefinitions(IQZModelInputSocketDefItemsBuilder* inputs,
                        IQZModelOutputSocketDefItemsBuilder* outputs,
                        IQZModelElementCouplerDefItemsBuilder* couplers,
                        IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override;
  // Inputs only: "Connection" (of the vendor GetConnectionSocketDefVendorType names),
  // "DataSource" ("Data source", a tuned table with GetColumnDefsVendor), then
  // "ControlVariables" (an ordinary port), all of the process-wide input definition vendors.
  void BuildSocketDefs(IQZModelInputSocketDefItemsBuilder* inputs,
                       IQZModelOutputSocketDefItemsBuilder* outputs,
                       IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override;
};

// The vendor of an export kind whose engine class is Engine: its engines are made with the
// vendor, and its definitions follow Engine's control-variables mode.
template <class Engine, class Base = TQZExportModelComponentEngineVendor>
class TQZExportEngineVendorOf : public Base {
 public:
  uint8_t ControlVariablesMode() const override { return Engine::kControlVariablesMode; }
  Ref<TQZExportModelComponentEngine> ExportEngineClass() override {
    return Make<Engine>(this->AsEngineVendor());
  }
};

}  // namespace qz
