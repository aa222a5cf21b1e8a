// The REST request node: one HTTP request to the REST service of its connection for each row
// of its optional request table (one request without a table), the response bodies in
// "DataSet" and the status of every request in "AdditionalData".
//
//   inputs   RESTClientConnection ("Connection to REST service"), ControlVariables,
//            RequestDataSource (optional; GET and DELETE take the linked columns as query
//            parameters, POST, PUT and PATCH the column MessageBodyColumn as the body)
//   outputs  DataSet: RequestID (Integer), Response (String)
//            AdditionalData: RequestID, ErrorCode, ErrorDesc (with ProduceErrorDescs),
//            HttpStatusCode
//
// A run sends the rows one after another through one sending object and one kept-alive
// connection (nodes/io/rest_send.h). A failure while a request is being made (its address,
// values, body, headers, dump) ends the run; a failure after that (connecting, time-outs, TLS,
// the response's type or charset) is the row's: ErrorCode -1, no row in DataSet, and the error
// logged. A status outside 200..299 is ErrorCode 6 with the body still in DataSet.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "nodes/io/http_client_engine.h"
#include "nodes/io/http_client_intf_forward.h"
#include "nodes/io/rest_param_links.h"

namespace qz {

class TQZRESTClientConnection;

inline constexpr std::string_view kRESTClientCaption = "REST Request";
inline constexpr std::string_view kRESTClientDescription =
    "Request execution through REST service connection";
inline constexpr std::string_view kRESTClientConnectionPortName = "RESTClientConnection";
inline constexpr std::string_view kRESTClientConnectionPortCaption = "Connection to REST service";

inline constexpr TQZMessage<1> SRequiredPortLinkMissing =
    "Link to input port \"%s\" does not exist, the port contains required fields";
inline constexpr TQZMessage<2> SRESTRowRequestFailed =
    "Error executing request generated from row %d of the input data set:\r\n%s";

// The ErrorCode of a request answered with a status outside 200..299, and of one that failed.
inline constexpr int64_t kRESTStatusErrorCode = 6;
inline constexpr int64_t kRESTFailedErrorCode = -1;

class TQZRESTClient
    : public TQZImplementsForwarding<TQZHTTPClientBase, TQZForwards<IQZHTTPClientEngine>,
                                     IQZRESTClient> {
  QZ_CLASS(TQZRESTClient, TQZHTTPClientBase)
  QZ_PUBLISHED(TQZRESTClient)

 public:
  explicit TQZRESTClient(IQZModelComponentEngineVendor* vendor = nullptr);

  // IQZRESTClient: a different body column marks the engine changed, as does every change of
  // the links.
  std::string get_MessageBodyColumn() override { return GetMessageBodyColumn(); }
  void set_MessageBodyColumn(std::string_view value) override;
  Ref<IQZGetRequestParamLinks> get_RequestParamLinks() override;
  Ref<IQZRESTClientConnection> get_RESTClientConnection() override;

  // The stored value (loading does not mark a change).
  std::string GetMessageBodyColumn() const;
  void SetMessageBodyColumn(std::string_view value);
  TQZGetRequestParamLinks* RequestParamLinks() const noexcept { return fLinks; }
  // The "RequestParamLinks" element: written only with links; a configuration without it
  // empties them.
  void LoadRequestParamLinks(IQZConfigReaderElement* parent);
  void SaveRequestParamLinks(IQZConfigWriterElement* parent);

  // utActive for the body column and every linked column, else utUnspecified.
  TQZUsageType ColumnUsage(std::string_view column) override;

 protected:
  // "RequestID" and "Response".
  void DoCreateContext(IQZProxyColumnInfosBuilder* columns, TQZGenerateProxyMode mode,
                       IQZProgressTrackerProcess* process,
                       std::unique_ptr<TQZImportContext>& context, bool& result) override;
  // "RequestID", "ErrorCode", "ErrorDesc" (while ProduceErrorDescs is set), "HttpStatusCode".
  void DefineAdditionalDataColumns(IQZProxyColumnInfosBuilder* columns, TQZGenerateProxyMode mode,
                                   bool& result) override;
  // The inherited check, then the links and the body column against the connection and the
  // request table (when both are there).
  void VerifyPorts() override;
  // The requests, one per request row.
  void ReadData(IQZDataSet* dataSet, TQZImportContext& context,
                IQZProgressTrackerProcess* process) override;
  bool Eof(TQZImportContext& /*context*/) override { return true; }
  void DoDispose() override;

 private:
  TQZRESTClientConnection* RESTConnection();

  mutable std::mutex fBodyLock;
  std::string fMessageBodyColumn;
  TQZGetRequestParamLinks* fLinks;  // owned
};

class TQZRESTClientEngineVendor
    : public TQZModelComponentEngineVendorOf<TQZHTTPClientBaseVendor, IQZRESTClientEngineVendor> {
  QZ_CLASS(TQZRESTClientEngineVendor, TQZHTTPClientBaseVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<IQZRESTClient>(); }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZRESTClientComponentVendor>();
  }
  const TQZTypeInfo* GetConnectionInterfaceType() const override {
    return TypeInfoOf<IQZRESTClientConnectionInputSocketDefVendor>();
  }
  std::string_view ConnectionSocketName() const override { return kRESTClientConnectionPortName; }
  std::string_view ConnectionSocketCaption() const override {
    return kRESTClientConnectionPortCaption;
  }
  std::string GetCaption() override { return std::string(kRESTClientCaption); }
  std::string GetDescription() override { return std::string(kRESTClientDescription); }
  Ref<TQZImportModelComponentEngine> ImportEngineClass() override {
    return Make<TQZRESTClient>(AsEngineVendor());
  }
};

void RegisterRESTClientNode();
void FinalizeRESTClientNode() noexcept;

}  // namespace qz
