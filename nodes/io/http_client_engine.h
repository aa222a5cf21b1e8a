// The engine base of the HTTP client nodes (the REST request node is one): an import engine
// with the request table port "RequestDataSource" (one request per row), a second output
// "AdditionalData" for the status of every request, the error-description switch, the request
// dump and response stub settings (nodes/io/request_dump.h) and the user-defined headers sent
// with every request (nodes/io/http_headers.h).
//
//     class TQZRESTRequestEngine : public TQZHTTPClientBase {
//      protected:
//       TQZUsageType ColumnUsage(std::string_view column) override;  // utActive: used
//       ...the import engine's context, Eof and ReadRow...
//     };
//
// A run takes the request table of the port when it prepares (nil while the port has no
// link) and drops it when its results are released. The dump folder is a storage of its own,
// confined to DumpRequestFolder of the node's file storage (which must lie inside the folder
// of that storage: CheckOwnFileName); it is made on first use, kept,
// moved when the folder changes, made again over another root storage when the node's scope
// answers another one, and connected before a run that dumps.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "model/engines/import_engine.h"
#include "model/model_intf_forward.h"
#include "model/vendors/column_vendors.h"
#include "model/vendors/import_engine_vendor.h"
#include "nodes/io/http_client_intf.h"
#include "nodes/io/http_headers.h"
#include "storage/file_storage_engine.h"

namespace qz {

inline constexpr std::string_view kRequestDataSourcePortName = "RequestDataSource";
inline constexpr std::string_view kRequestDataSourcePortCaption = "Request data source";
inline constexpr std::string_view kAdditionalDataPortName = "AdditionalData";
inline constexpr std::string_view kAdditionalDataPortCaption = "Additional data";

class TQZHTTPClientBase
    : public TQZImplementsForwarding<
          TQZImportModelComponentEngine, TQZForwards<IQZImportModelComponentEngine>,
          IQZHTTPClientEngine, IQZWSDLRequestDebug, IQZCustomHeadersConfigurator> {
  QZ_CLASS(TQZHTTPClientBase, TQZImportModelComponentEngine)
  QZ_PUBLISHED(TQZHTTPClientBase)

 public:
  // The import engine's ports, then "RequestDataSource" and "AdditionalData"; the defaults.
  explicit TQZHTTPClientBase(IQZModelComponentEngineVendor* vendor = nullptr);
  // The same with the connection's input named and captioned as the kind's vendor names it.
  TQZHTTPClientBase(IQZModelComponentEngineVendor* vendor, std::string_view connectionName,
                    std::string_view connectionCaption);
  // The inherited step, then the engine defines the columns of "AdditionalData" when its
  // table announces them.
  void SyncPorts() override;

  // IQZHTTPClientEngine; the two configurators are the engine itself.
  Ref<IQZTuneDataSource> get_RequestDataSource() override { return RequestDataSource(); }
  Ref<IQZWSDLRequestDebug> get_RequestDebug() override {
    return Ref<IQZWSDLRequestDebug>(static_cast<IQZWSDLRequestDebug*>(this));
  }
  Ref<IQZCustomHeadersConfigurator> get_CustomHeadersConfigurator() override {
    return Ref<IQZCustomHeadersConfigurator>(static_cast<IQZCustomHeadersConfigurator*>(this));
  }
  // IQZCustomHeadersConfigurator
  Ref<IQZHTTPHeadersCollection> get_CustomHeaders() override;
  // IQZWSDLRequestDebug
  Ref<IQZFileStorage> get_RootFileStorage() override { return RootFileStorage(); }
  Ref<IQZFileStorage> get_DumpRequestFileStorage() override { return DumpRequestFileStorage(); }

  // The settings. A different value is stored and marks the engine changed; the stored
  // accessors below (loading) do not.
  bool get_ProduceErrorDescs() override;
  void set_ProduceErrorDescs(bool value) override;
  bool get_DumpRequest() override;
  void set_DumpRequest(bool value) override;
  std::string get_DumpRequestFolder() override;
  // Also moves an existing dump folder storage to the new folder.
  void set_DumpRequestFolder(std::string_view value) override;
  bool get_UseResponseStub() override;
  void set_UseResponseStub(bool value) override;
  std::string get_ResponseStub() override;
  void set_ResponseStub(std::string_view value) override;

  bool GetProduceErrorDescs() const;
  void SetProduceErrorDescs(bool value);
  bool GetDumpRequest() const;
  void SetDumpRequest(bool value);
  std::string GetDumpRequestFolder() const;
  void SetDumpRequestFolder(std::string_view value);
  bool GetUseResponseStub() const;
  void SetUseResponseStub(bool value);
  std::string GetResponseStub() const;
  void SetResponseStub(std::string_view value);

  // The headers added to every request; a change of them is a change of the engine.
  TQZHTTPHeadersCollection* CustomHeaders() const noexcept { return fHeaders; }
  // The request table: during a run the one the run took, outside a run the port's; nil
  // while the port has no link.
  Ref<IQZTuneDataSource> RequestDataSource();
  // The request table as the run reads it (RequestDataSource).
  virtual Ref<IQZDataSource> RequestTable();
  // The number of requests a run makes: the rows of the request table, 1 without one.
  int64_t RequestCount();
  // The table of "AdditionalData" (nil while the port has none).
  virtual Ref<IQZDataSet> GetAdditionalDataSet();
  // Raises "Invalid file path: "%s"" unless name (the response stub, the dump folder: names
  // a package gives) lies inside the folder of the node's storage, also once links are
  // resolved: a relative name without a ".." segment that leads nowhere else.
  void CheckOwnFileName(std::string_view name);
  // The file storage of the node's package (nil without one).
  Ref<IQZFileStorage> RootFileStorage();
  // The dump folder storage over the current root storage (made on first use and kept while
  // the root stays the same; nil without a root).
  Ref<IQZFileStorage> DumpRequestFileStorage();
  // The usage of a column of the request table (utActive: the node uses it). The request
  // port's column settings take it from the engine through its column-vendor coupler.
  virtual TQZUsageType ColumnUsage(std::string_view column) = 0;
  // The context of the columns of "AdditionalData" (nil before they are first defined).
  TQZImportContext* AdditionalContext() const noexcept { return fAdditionalContext.get(); }

  TQZTuneDataSourceEngineInputPort* RequestPort() const noexcept { return fRequestPort; }
  TQZDataSetColumnsMappingEngineOutputPort* AdditionalDataPort() const noexcept {
    return fAdditionalDataPort;
  }

  // The "CustomHeaders" element: written only with headers; a configuration without it
  // empties the headers.
  void LoadCustomHeaders(IQZConfigReaderElement* parent);
  void SaveCustomHeaders(IQZConfigWriterElement* parent);

 protected:
  // ProduceErrorDescs on.
  virtual void SetDefaults();
  // The kind's columns of "AdditionalData", added when its table announces its columns
  // (columns nil for a run that no announcement preceded).
  virtual void DefineAdditionalDataColumns(IQZProxyColumnInfosBuilder* /*columns*/,
                                           TQZGenerateProxyMode /*mode*/, bool& /*result*/) {}
  // The process counts the requests (RequestCount), then the inherited step.
  void BeginReadProgress(TQZImportContext& context, IQZProgressTrackerProcess* process) override;
  // The context of "AdditionalData" for a run: the one made when its columns were announced,
  // else one over the table's proxy column infos (nil without a table).
  TQZImportContext* EnsureAdditionalContext();
  // The column-vendor plug of the request port.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  // The inherited step, the request table of the port, and with DumpRequest the dump folder
  // storage connected (its errors propagate).
  void PrepareExecute() override;
  // The inherited step, then the request table is dropped.
  void ReleaseResults() override;
  void DoDispose() override;

 private:
  // The port's tuned table while the port has a link, else nil.
  Ref<IQZTuneDataSource> LinkedRequestSource();
  void AddPortItems();
  void SetChanged(bool changed) {
    if (changed) Changed();
  }

  class TAdditionalColumnsSink;
  class TColumnsPlug;
  void AdditionalColumnsBorn(IQZProxyColumnInfosBuilder* columns, TQZGenerateProxyMode mode,
                             bool& result);

  mutable std::mutex fLock;
  bool fProduceErrorDescs = true;
  bool fDumpRequest = false;
  std::string fDumpRequestFolder;
  bool fUseResponseStub = false;
  std::string fResponseStub;
  TQZHTTPHeadersCollection* fHeaders;                             // owned
  TQZTuneDataSourceEngineInputPort* fRequestPort;                 // contained
  TQZDataSetColumnsMappingEngineOutputPort* fAdditionalDataPort;  // contained
  Ref<IQZTuneDataSource> fRequestDataSource;
  bool fRunning = false;
  Ref<TQZRootDirectoryChildFileStorage> fDumpStorage;
  Ref<IQZProxyColumnsBornDelegate> fAdditionalSink;
  TAdditionalColumnsSink* fAdditionalTarget = nullptr;  // the sink above; dropped at disposal
  Ref<IQZDelegateConnectionCookie> fAdditionalCookie;
  std::unique_ptr<TQZImportContext> fAdditionalContext;
  std::atomic<TColumnsPlug*> fPlug{nullptr};  // owned, published once
};

// The column settings of the request port: the usage of each column is the engine's
// ColumnUsage of its name, over the vendor the port's definition has.
class TQZHTTPClientBaseColumnDefsControllerVendor : public TQZTuneColumnDefsControllerVendor {
  QZ_CLASS(TQZHTTPClientBaseColumnDefsControllerVendor, TQZTuneColumnDefsControllerVendor)

 public:
  using TQZTuneColumnDefsControllerVendor::TQZTuneColumnDefsControllerVendor;

 protected:
  void DoAdjustUsageType(IQZTuneColumnDef* def, TQZUsageType& usage) override;
};

// The engine vendor base of the HTTP client nodes.
class TQZHTTPClientBaseVendor : public TQZImportModelComponentEngineVendor {
  QZ_CLASS(TQZHTTPClientBaseVendor, TQZImportModelComponentEngineVendor)

 protected:
  // The inherited definitions, then the coupler that gives the request port the engine's
  // column settings (TQZHTTPClientBaseColumnDefsControllerVendor).
  void BuildDefinitions(IQZModelInputSocketDefItemsBuilder* inputs,
                        IQZModelOutputSocketDefItemsBuilder* outputs,
                        IQZModelElementCouplerDefItemsBuilder* couplers,
                        IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override;
  // The import engine's definitions, then the optional tuned table input "RequestDataSource"
  // and the table output "AdditionalData".
  void BuildSocketDefs(IQZModelInputSocketDefItemsBuilder* inputs,
                       IQZModelOutputSocketDefItemsBuilder* outputs,
                       IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override;
};

void RegisterHTTPClientBase();
void FinalizeHTTPClientBase() noexcept;

}  // namespace qz
