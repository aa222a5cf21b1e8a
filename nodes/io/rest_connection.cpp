/*
 * Keeps the settings of a REST endpoint, checks them, loads and stores them, and probes whether
 * the service can be reached. Setters clean or check a value, store it under fLock and call
 * Changed() only when it differs and the lock is free again. The authentication and the request
 * parameters are owned objects whose changes also end in Changed(). Loading first restores the
 * defaults and then applies the stored values, with the URL ahead of the query removal switch. The
 * test verifies the URL, then connects over plain TCP and, for https, once more with TLS.
 */
#include "nodes/io/rest_connection.h"

#include <algorithm>

#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "nodes/io/client_auth.h"
#include "nodes/io/http_send.h"
#include "storage/file_storage_common.h"
#include "xml/uri.h"

namespace qz {

namespace {

constexpr std::string_view kVerbCaptions[] = {"GET", "POST", "PUT", "DELETE", "PATCH"};

// Cuts every byte from 0 to 32 off both ends, so tabs and line breaks go as well as spaces. The
// unsigned cast matters where char is signed: a UTF-8 byte such as 0xD0 would be negative there
// and be cut too. The result points into the argument, so callers copy it into a string.
std::string_view TrimControls(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return s;
}

// Returns true only when the field really changed. The guard ends with the function, so callers
// run Changed() unlocked and a listener may read the properties back; fLock is not recursive.
template <class T, class V>
bool Store(std::mutex& lock, T& field, const V& value) {
  std::lock_guard guard(lock);
  if (field == value) return false;
  field = value;
  return true;
}

// Returns by value, so the copy is made before the guard releases the lock and a concurrent setter
// cannot alter it.
template <class T>
T Read(std::mutex& lock, const T& field) {
  std::lock_guard guard(lock);
  return field;
}

}  // namespace

TQZRESTClientConnection::TQZRESTClientConnection(IQZClassVendor* vendor)
    : TQZForward(vendor),
      fAuth(NewOwned<TQZWSDLAuthorization>(static_cast<IQZWSDLAuthController*>(this))),
      fParams(New<TQZGetRequestParamsCollection>(this)) {
  // Adding, editing or removing a request parameter thereby counts as a change of the connection.
  fParams->OnUpdate = [this](TQZCustomCollection*, TQZCustomCollectionItem*) { Changed(); };
}

void TQZRESTClientConnection::DoDispose() {
  TQZImplements::DoDispose();
  fAuth = nullptr;
  // The field is emptied before the collection is freed, so get_Params() gives null from here on,
  // and the callback is cleared so that nothing done while freeing can call Changed() on a
  // connection being disposed.
  if (TQZGetRequestParamsCollection* p = std::exchange(fParams, nullptr)) {
    p->OnUpdate = nullptr;
    p->Free();
  }
  std::lock_guard guard(fRootLock);
  fRoot = nullptr;
}

Ref<IQZGetRequestParamsCollection> TQZRESTClientConnection::get_Params() {
  return fParams ? Ref<IQZGetRequestParamsCollection>(
                       static_cast<IQZGetRequestParamsCollection*>(fParams))
                 : nullptr;
}

Ref<IUnknown> TQZRESTClientConnection::GetParamsObject() { return get_Params(); }

TQZHTTPVerb TQZRESTClientConnection::get_Verb() { return Read(fLock, fVerb); }
std::string TQZRESTClientConnection::get_URL() { return Read(fLock, fURL); }
std::string TQZRESTClientConnection::get_RequestContentType() {
  return Read(fLock, fRequestContentType);
}
std::string TQZRESTClientConnection::get_ResponseContentType() {
  return Read(fLock, fResponseContentType);
}
int32_t TQZRESTClientConnection::get_TimeOut() { return Read(fLock, fTimeOut); }
int32_t TQZRESTClientConnection::get_ExchangeTimeOut() { return Read(fLock, fExchangeTimeOut); }
bool TQZRESTClientConnection::get_IgnoreCertificateErrors() {
  return Read(fLock, fIgnoreCertificateErrors);
}
bool TQZRESTClientConnection::GetRemoveURLQueryString() {
  return Read(fLock, fRemoveURLQueryString);
}

void TQZRESTClientConnection::set_Verb(TQZHTTPVerb value) {
  if (Store(fLock, fVerb, value)) Changed();
}
void TQZRESTClientConnection::set_TimeOut(int32_t value) {
  if (Store(fLock, fTimeOut, value)) Changed();
}
void TQZRESTClientConnection::set_ExchangeTimeOut(int32_t value) {
  if (Store(fLock, fExchangeTimeOut, value)) Changed();
}
void TQZRESTClientConnection::set_IgnoreCertificateErrors(bool value) {
  if (Store(fLock, fIgnoreCertificateErrors, value)) Changed();
}
void TQZRESTClientConnection::SetRemoveURLQueryString(bool value) {
  if (Store(fLock, fRemoveURLQueryString, value)) Changed();
}

// Store() does not fit here, because the new URL and the cleared switch must appear under one
// lock. Setting the same URL again, after trimming, returns early and leaves the switch as it was.
void TQZRESTClientConnection::set_URL(std::string_view value) {
  const std::string url(TrimControls(value));
  {
    std::lock_guard guard(fLock);
    if (fURL == url) return;
    fURL = url;
    fRemoveURLQueryString = false;
  }
  Changed();
}

std::string TQZRESTClientConnection::CheckedContentType(std::string_view value,
                                                        std::string_view property, bool request) {
  const std::string type(TrimControls(value));
  if (type.size() < 3 || type.find('/') == std::string::npos || type.find(' ') != std::string::npos)
    CreatePropertyErrorFmtEx(this, property, SInvalidContentTypeFormat.Text(), {type})->Raise();
  if (request && type == "*/*")
    CreatePropertyErrorFmt(this, property, SRequestContentTypeNotSet)->Raise();
  return type;
}

void TQZRESTClientConnection::set_RequestContentType(std::string_view value) {
  const std::string type = CheckedContentType(value, "RequestContentType", true);
  if (Store(fLock, fRequestContentType, type)) Changed();
}

void TQZRESTClientConnection::set_ResponseContentType(std::string_view value) {
  const std::string type = CheckedContentType(value, "ResponseContentType", false);
  if (Store(fLock, fResponseContentType, type)) Changed();
}

Ref<IQZWSDLAuthorization> TQZRESTClientConnection::get_ClientAuth() {
  return fAuth ? Ref<IQZWSDLAuthorization>(static_cast<IQZWSDLAuthorization*>(fAuth.get()))
               : nullptr;
}

Ref<IUnknown> TQZRESTClientConnection::GetClientAuthObject() { return get_ClientAuth(); }

std::string TQZRESTClientConnection::GetPreparedURL() {
  std::lock_guard guard(fLock);
  if (fRemoveURLQueryString) {
    const size_t q = fURL.find('?');
    if (q != std::string::npos && q > 0) return fURL.substr(0, q);
  }
  return fURL;
}

// The lookup runs without the lock, so two threads may both perform it; the second check keeps the
// first stored result and both return that one. A lookup that yields null is not remembered and is
// repeated on the next call.
Ref<IQZFileStorage> TQZRESTClientConnection::get_RootFileStorage() {
  {
    std::lock_guard guard(fRootLock);
    if (fRoot) return fRoot;
  }
  Ref<IQZFileStorage> root;
  GetFileStorage(root, static_cast<IQZInterfacesScopeEx*>(Scope()));
  std::lock_guard guard(fRootLock);
  if (!fRoot) fRoot = std::move(root);
  return fRoot;
}

void TQZRESTClientConnection::Verify() {
  const std::string url = get_URL();
  if (url.empty()) CreatePropertyErrorFmt(this, "URL", SServiceURLNotSpecified)->Raise();
  const TURIPartsEx parts = ParseURIEx(url);
  if (parts.Host.empty() || (parts.Scheme != "http" && parts.Scheme != "https"))
    CreatePropertyErrorFmt(this, "URL", SInvalidServiceURLFormat)->Raise();
}

void TQZRESTClientConnection::DoTestConnection() {
  Verify();
  TURIPartsEx parts = ParseURIEx(get_URL());
  NormalizeURIEx(parts, {}, kHTTPDefaultPorts, true);
  const bool secure = parts.Scheme == "https";
  // An explicit port wins; otherwise the scheme decides between 443 and 80.
  const std::string port = !parts.Port.empty() ? parts.Port : secure ? "443" : "80";
  const int32_t configured = get_TimeOut();
  // The default 60000 becomes 3000 and 1500 stays 1500. Zero or less becomes 0, which also selects
  // the error text without a duration.
  const int32_t timeout = configured > 0 ? std::min(configured, kRESTTestConnectTimeout) : 0;

  TQZHTTPSend send;
  send.ConnectTo = TestConnectTo;
  send.TLS.CABundle = TestCABundle;
  send.ConnectTimeout = timeout;
  // Plain "http" is used even for an https URL, so an unreachable host is reported apart from a
  // failed TLS handshake.
  if (!send.ConnectOnly("http", parts.Host, port)) {
    if (timeout > 0)
      CreateSenderErrorFmt(this, SFailedToConnectWithin, {timeout, send.LastErrorDesc()})->Raise();
    CreateSenderErrorFmt(this, SFailedToConnect, {send.LastErrorDesc()})->Raise();
  }
  if (!secure) return;
  const TQZWSDLAuthorizationMode mode = fAuth ? fAuth->get_Mode() : waAbsent;
  // Only the certificate modes matter to a handshake; other credentials would travel in a request,
  // and none is sent here.
  if (mode == waCert || mode == waFileCert) {
    TQZHTTPClientAuth auth = GetHTTPClientAuth(fAuth.get());
    send.TLS.ClientCertificate = std::move(auth.Certificate);
  }
  send.TLS.IgnoreCertificateErrors = get_IgnoreCertificateErrors();
  if (!send.ConnectOnly("https", parts.Host, port))
    CreateSenderErrorFmt(this, SFailedSecureConnection, {send.LastErrorDesc()})->Raise();
}

// Raises no change and leaves the authentication and parameters alone; LoadAuth() and LoadParams()
// reset those when their child element is absent. Keep the values equal to the defaults in the
// published list below.
void TQZRESTClientConnection::RestoreDefaults() {
  std::lock_guard guard(fLock);
  fTimeOut = 60000;
  fExchangeTimeOut = 0;
  fIgnoreCertificateErrors = false;
  fVerb = httpGET;
  fURL.clear();
  fRequestContentType = "text/plain";
  fResponseContentType = "*/*";
  fRemoveURLQueryString = false;
}

void TQZRESTClientConnection::LoadConfig(IQZConfigReaderElement* reader) {
  RestoreDefaults();
  TQZImplements::LoadConfig(reader);
}

void TQZRESTClientConnection::LoadAuth(IQZConfigReaderElement* parent) {
  if (!fAuth) return;
  // A missing element means no authentication, matching SaveAuth(), which writes nothing for
  // waAbsent. Without the reset, a reload would keep the previous mode.
  if (Ref<IQZConfigReaderElement> child = parent->get_Elements()->FindItem("ClientAuth"))
    fAuth->LoadConfig(child.get());
  else
    fAuth->set_Mode(waAbsent);
}

void TQZRESTClientConnection::LoadParams(IQZConfigReaderElement* parent) {
  if (!fParams) return;
  // An absent element clears the collection, because SaveParams() writes none when it is empty.
  if (Ref<IQZConfigReaderElement> child = parent->get_Elements()->FindItem("Params"))
    fParams->LoadConfig(child.get());
  else
    fParams->Clear();
}

void TQZRESTClientConnection::SaveParams(IQZConfigWriterElement* parent) {
  if (!fParams || fParams->GetCount() == 0) return;
  Ref<IQZConfigSchemeType> type = TQZGetRequestParamsCollection::PublishedSchemeType();
  fParams->SaveConfig(parent->get_Elements()->Add("Params", type.get()).get());
}

void TQZRESTClientConnection::SaveAuth(IQZConfigWriterElement* parent) {
  if (!fAuth || fAuth->get_Mode() == waAbsent) return;
  Ref<IQZConfigSchemeType> type = fAuth->GetConfigSchemeType();
  fAuth->SaveConfig(parent->get_Elements()->Add("ClientAuth", type.get()).get());
}

// RemoveURLQueryString must stay after URL: set_URL() clears the switch, so the opposite order
// would lose a stored "true" on loading.
QZ_PUBLISHED_PROPERTIES(
    TQZRESTClientConnection, QZ_PROP_INTF(TimeOut).Default(60000).Caption("Тайм-аут подключения"),
    QZ_PROP_INTF(ExchangeTimeOut).Default(0).Caption("Тайм-аут обмена данными"),
    QZ_PROP_INTF(IgnoreCertificateErrors)
        .Default(false)
        .Caption("Игнорировать ошибки проверки SSL сертификата"),
    QZ_PROP_INTF(Verb).Default(httpGET).Caption("Метод"), QZ_PROP_INTF(URL).Caption("URL сервиса"),
    QZ_PROP_INTF(RequestContentType).Default("text/plain").Caption("Content-Type запроса"),
    QZ_PROP_INTF(ResponseContentType).Default("*/*").Caption("Допустимый Content-Type ответа"),
    Prop<&TQZRESTClientConnection::GetRemoveURLQueryString,
         &TQZRESTClientConnection::SetRemoveURLQueryString>("RemoveURLQueryString")
        .Default(false)
        .Caption("Удалять параметры запроса из URL"),
    ChildElement<&TQZRESTClientConnection::LoadParams, &TQZRESTClientConnection::SaveParams>(
        "Params", &TQZGetRequestParamsCollection::PublishedSchemeType, false, true)
        .Caption("Параметры запроса"),
    ChildElement<&TQZRESTClientConnection::LoadAuth, &TQZRESTClientConnection::SaveAuth>(
        "ClientAuth", &TQZWSDLAuthorization::PublishedSchemeType, false, true)
        .Caption("Аутентификация для выполнения запроса"))

void RegisterRESTClientConnection() {
  RegisterRESTRequestParams();
  RegisterEnumDescriptions(EnumInfoOf<TQZHTTPVerb>(), "HTTP Method", kVerbCaptions);
  RegisterPublishedClass<TQZRESTClientConnection>();
}

// Undoes the registration in reverse order. Exceptions are swallowed because one leaving a
// noexcept function would end the process, and the request parameters are finalized outside the
// try block so that this happens even after a failure.
void FinalizeRESTClientConnection() noexcept {
  try {
    ReleasePublishedClassTypes<TQZRESTClientConnection>();
    UnregisterEnumDescriptions(EnumInfoOf<TQZHTTPVerb>());
  } catch (...) {
  }
  FinalizeRESTRequestParams();
}

}  // namespace qz
