// The REST service connection: one web-service endpoint for the REST request node — the URL,
// the HTTP method, the request and acceptable response content types, the connection and
// exchange time-outs, whether certificate errors are ignored and the authentication. The
// connection sends no request itself: it keeps and checks the settings, and its test opens a
// TCP connection to the service (at most 3000 ms) and, for https, completes the TLS handshake
// with the host as server name, verified unless certificate errors are ignored.
//
// Stored as attributes TimeOut, ExchangeTimeOut, IgnoreCertificateErrors, Verb, URL,
// RequestContentType, ResponseContentType, RemoveURLQueryString and the children "Params"
// (only with parameters) and "ClientAuth" (only when the mode is not waAbsent). A load restores the
// defaults first and then applies the stored values through the setters, so they pass the same
// checks.
#pragma once

#include <mutex>
#include <string>

#include "model/ports/connection_types.h"
#include "nodes/io/authorization.h"
#include "nodes/io/connection.h"
#include "nodes/io/rest_request_params.h"

namespace qz {

inline constexpr TQZMessage<0> SServiceURLNotSpecified = "Service URL not specified";
inline constexpr TQZMessage<0> SInvalidServiceURLFormat = "Invalid service URL format";
inline constexpr TQZMessage<1> SInvalidContentTypeFormat = "Invalid Content-Type value format: %s";
inline constexpr TQZMessage<0> SRequestContentTypeNotSet =
    "Data request Content-Type must be explicitly set";
inline constexpr TQZMessage<2> SFailedToConnectWithin =
    "Failed to establish connection within %d ms. Reason: %s";
inline constexpr TQZMessage<1> SFailedToConnect = "Failed to establish connection. Reason: %s";
inline constexpr TQZMessage<1> SFailedSecureConnection =
    "Failed to establish secure connection. Reason: %s";
// The longest the test waits for the connection.
inline constexpr int32_t kRESTTestConnectTimeout = 3000;

class TQZRESTClientConnection
    : public TQZImplementsForwarding<TQZConnection,
                                     TQZForwards<IQZConnection, IQZConnectionConfigurator>,
                                     IQZWSDLAuthController, IQZConnectionLocation,
                                     IQZRESTClientConnection, IQZRESTClientConnectionConfigurator> {
  QZ_CLASS(TQZRESTClientConnection, TQZConnection)
  QZ_PUBLISHED(TQZRESTClientConnection)

 public:
  explicit TQZRESTClientConnection(IQZClassVendor* vendor);

  // An empty URL: "Service URL not specified"; no host, or a scheme other than "http" and
  // "https": "Invalid service URL format" (both about the property "URL").
  void Verify() override;

  // IQZWSDLAuthController: a change of the authentication is a change of the connection.
  void Changed() override { TQZConnection::Changed(); }
  void GetRootFileStorage(Ref<IQZFileStorage>& storage) override {
    storage = get_RootFileStorage();
  }
  // IQZConnectionLocation
  std::string get_ServerLocation() override { return get_URL(); }
  // IQZRESTClientConnection and the configurator
  TQZHTTPVerb get_Verb() override;
  void set_Verb(TQZHTTPVerb value) override;
  std::string get_URL() override;
  void set_URL(std::string_view value) override;
  std::string get_RequestContentType() override;
  void set_RequestContentType(std::string_view value) override;
  std::string get_ResponseContentType() override;
  void set_ResponseContentType(std::string_view value) override;
  Ref<IUnknown> GetClientAuthObject() override;
  Ref<IUnknown> GetParamsObject() override;
  Ref<IQZGetRequestParamsCollection> get_Params() override;
  Ref<IQZWSDLAuthorization> get_ClientAuth() override;
  int32_t get_TimeOut() override;
  void set_TimeOut(int32_t value) override;
  int32_t get_ExchangeTimeOut() override;
  void set_ExchangeTimeOut(int32_t value) override;
  bool get_IgnoreCertificateErrors() override;
  void set_IgnoreCertificateErrors(bool value) override;
  std::string GetPreparedURL() override;
  Ref<IQZFileStorage> get_RootFileStorage() override;

  bool get_RemoveURLQueryString() override { return GetRemoveURLQueryString(); }
  void set_RemoveURLQueryString(bool value) override { SetRemoveURLQueryString(value); }

  bool GetRemoveURLQueryString();
  void SetRemoveURLQueryString(bool value);
  TQZWSDLAuthorization* Authorization() const noexcept { return fAuth.get(); }
  // The declared request parameters; a change of them is a change of the connection.
  TQZGetRequestParamsCollection* Params() const noexcept { return fParams; }
  // Where the test connects (tests and special set-ups: the sender's ConnectTo entries, a PEM
  // bundle of authorities to verify with instead of the system's).
  std::vector<std::string> TestConnectTo;
  std::string TestCABundle;

  // Restores the defaults, then the table.
  void LoadConfig(IQZConfigReaderElement* reader) override;
  void LoadAuth(IQZConfigReaderElement* parent);
  void LoadParams(IQZConfigReaderElement* parent);
  void SaveParams(IQZConfigWriterElement* parent);
  void SaveAuth(IQZConfigWriterElement* parent);

 protected:
  void DoConnect() override {}
  void DoDisconnect() override {}
  void DoTestConnection() override;
  void DoDispose() override;

 private:
  void RestoreDefaults();
  std::string CheckedContentType(std::string_view value, std::string_view property, bool request);

  std::mutex fLock;  // the settings against a test on a pool thread
  int32_t fTimeOut = 60000;
  int32_t fExchangeTimeOut = 0;
  bool fIgnoreCertificateErrors = false;
  TQZHTTPVerb fVerb = httpGET;
  std::string fURL;
  std::string fRequestContentType = "text/plain";
  std::string fResponseContentType = "application/json";
  bool fRemoveURLQueryString = false;
  Owned<TQZWSDLAuthorization> fAuth;
  TQZGetRequestParamsCollection* fParams;  // owned
  std::mutex fRootLock;
  Ref<IQZFileStorage> fRoot;
};

void RegisterRESTClientConnection();
void FinalizeRESTClientConnection() noexcept;

}  // namespace qz
