/*
 * Keeps the credentials of a web-service client for several ways of authentication and exposes the
 * set chosen by the mode. The authorisation creates one credentials object per mode and acts as
 * their controller: edits and requests for file storage go from the credentials to it, and it
 * passes storage requests on to its own controller. Switching the mode keeps the other sets in
 * memory, but only the chosen one is saved, and loading clears them all first. The password for a
 * user name is held encrypted in memory, whereas the token and the key password are held as text
 * and encrypted when written.
 */
#include "nodes/io/authorization.h"

#include <openssl/crypto.h>

#include "config/scheme_service.h"
#include "core/errors/except_utils.h"
#include "nodes/io/password_cipher.h"

namespace qz {

namespace {

// The captions are matched to the modes by position, from waAbsent to waFileCert, so a new mode
// needs its caption at the same place.
constexpr std::string_view kModeCaptions[] = {"Not required", "Username and password",
                                              "OAuth token", "Client certificate from storage",
                                              "Client certificate files"};

// clear() merely resets the length and leaves the characters in the buffer, and a plain memset
// before it could be optimised away; OPENSSL_cleanse is not. The wiping has to come first, while
// size() still covers the text.
void WipeText(std::string& text) noexcept {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

// Assigns a secret, wiping the text it replaces.
void ReplaceSecret(std::string& target, std::string value) noexcept {
  // Moving into the target first would release or hand over the old buffer with its text still
  // inside. The new value is taken by value, so any copy is made by the caller before the old
  // secret is touched.
  WipeText(target);
  target = std::move(value);
}

// Bytes of the cipher's old form are written sealed: decrypted under their key text and
// sealed again. Other bytes (sealed ones, also those of another user) are written as they are.
std::vector<uint8_t> StorableSecretBytes(std::string_view keyText,
                                         const std::vector<uint8_t>& bytes) {
  if (GetPasswordForm(bytes) != TQZPasswordForm::Legacy) return bytes;
  return UpgradePassword(keyText, bytes);
}

// The interface entry of an object that lists it once; nil for nil.
template <class I, class T>
Ref<I> EntryOf(T* object) {
  return object ? Ref<I>(static_cast<I*>(object)) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The controlled base.

void TQZControlledWSDLAuthObject::Changed() {
  // Without a controller, as after disposal, the change is simply not reported.
  if (fAuthController) fAuthController->Changed();
}

void TQZControlledWSDLAuthObject::DoDispose() {
  fAuthController = nullptr;
  TQZConfigPersistImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// User name and password.

void TQZWSDLNamePassAuthCredentials::Clear() {
  // The password is held as encrypted bytes, so emptying the vector is enough here, unlike the
  // token, which is wiped. Changed() is not called, since the method serves disposal and loading
  // and not an edit.
  fUserName.clear();
  fPassword.clear();
}

void TQZWSDLNamePassAuthCredentials::DoDispose() {
  Clear();
  TQZImplements::DoDispose();
}

std::vector<uint8_t> TQZWSDLNamePassAuthCredentials::Seal(std::string_view userName,
                                                          std::string_view password) const {
  // No password is represented by empty bytes and not by an encrypted empty text, so
  // fPassword.empty() tells whether there is one.
  if (password.empty()) return {};
  return EncryptPassword(userName, password);
}

void TQZWSDLNamePassAuthCredentials::set_UserName(std::string_view value) {
  if (value == fUserName) return;
  // The user name is the key text of the password, so a rename has to open the bytes under the old
  // name and encrypt them under the new one. Renaming "ann" to "bob" decrypts with "ann" and
  // encrypts with "bob"; changing the name alone would leave bytes that no longer open.
  std::string password = DecryptPassword(fUserName, fPassword);
  std::vector<uint8_t> bytes;
  try {
    // Sealing runs also for a password that did not open: when nothing can be sealed (no work
    // folder, an unusable key file) the rename is refused rather than the password dropped.
    if (!fPassword.empty()) bytes = EncryptPassword(value, password);
  } catch (...) {
    // The opened password is wiped on the failing path too, and neither field has been changed
    // yet, so the old name and password still belong together.
    WipeText(password);
    throw;
  }
  // An empty text means that there was no password or that it did not open. The bytes just made
  // from it are dropped, to keep empty bytes as the sign for no password.
  if (password.empty()) bytes.clear();
  WipeText(password);
  // Copying the name is the last step that can throw, and it comes before the bytes are moved in,
  // so the two fields change together.
  fUserName = std::string(value);
  fPassword = std::move(bytes);
  Changed();
}

void TQZWSDLNamePassAuthCredentials::set_Password(std::string_view value) {
  std::vector<uint8_t> bytes = Seal(fUserName, value);
  // Encrypted bytes are compared, not texts. Whether setting the same password again counts as a
  // change therefore depends on EncryptPassword() giving equal bytes for equal input; clearing an
  // absent password never does.
  if (bytes == fPassword) return;
  fPassword = std::move(bytes);
  Changed();
}

// Decrypts anew on each call and keeps no plain copy in the object; the returned text is the
// caller's to wipe.
std::string TQZWSDLNamePassAuthCredentials::GetPassword() {
  return DecryptPassword(fUserName, fPassword);
}

// Converts bytes of the old form for writing alone: the method is const, and fPassword keeps what
// it holds.
std::optional<std::vector<uint8_t>> TQZWSDLNamePassAuthCredentials::StoredPassword() const {
  return StorableSecretBytes(fUserName, fPassword);  // empty: no element
}

QZ_PUBLISHED_PROPERTIES(TQZWSDLNamePassAuthCredentials,
                        Prop<&TQZWSDLNamePassAuthCredentials::GetUserName,
                             &TQZWSDLNamePassAuthCredentials::StoreUserName>("Username")
                            .Caption("Имя пользователя"),
                        Bytes<&TQZWSDLNamePassAuthCredentials::StoredPassword,
                              &TQZWSDLNamePassAuthCredentials::LoadStoredPassword>("Password"))

// ---------------------------------------------------------------------------------------
// Token.

void TQZWSDLOAuthCredentials::Clear() { WipeText(fToken); }

void TQZWSDLOAuthCredentials::DoDispose() {
  Clear();
  TQZImplements::DoDispose();
}

void TQZWSDLOAuthCredentials::set_Token(std::string_view value) {
  if (value == fToken) return;
  ReplaceSecret(fToken, std::string(value));
  Changed();
}

// The route used by loading: it replaces the token without reporting a change, in contrast to
// set_Token().
void TQZWSDLOAuthCredentials::StoreToken(std::string value) {
  ReplaceSecret(fToken, std::move(value));
}

std::optional<std::vector<uint8_t>> TQZWSDLOAuthCredentials::SealedToken() const {
  // No value means that no element is written, so an absent token leaves no trace in the
  // configuration.
  if (fToken.empty()) return std::nullopt;
  // The key text here must stay the same as in UnsealToken(), or tokens already stored would no
  // longer open.
  return EncryptPassword("", fToken);
}

void TQZWSDLOAuthCredentials::UnsealToken(std::span<const uint8_t> bytes) {
  // Empty bytes leave the token alone, because the plain attribute may have set it a moment
  // earlier. With the attribute "abc" and no sealed element the token stays "abc"; with both, the
  // sealed one replaces it.
  if (!bytes.empty()) ReplaceSecret(fToken, DecryptPassword("", bytes));
}

// The plain attribute "Token" (configurations written without encryption), never written, then
// the sealed element "Token" over it.
QZ_PUBLISHED_PROPERTIES(
    TQZWSDLOAuthCredentials,
    Prop<&TQZWSDLOAuthCredentials::StoredPlainToken, &TQZWSDLOAuthCredentials::StoreToken>("Token")
        .Stored(false)
        .Caption("Токен OAuth"),
    Bytes<&TQZWSDLOAuthCredentials::SealedToken, &TQZWSDLOAuthCredentials::UnsealToken>("Token")
        .Caption("Токен OAuth"))

// ---------------------------------------------------------------------------------------
// Certificate from a store.

TQZWSDLCertAuthCredentials::TQZWSDLCertAuthCredentials(IQZWSDLAuthController* controller)
    : TQZImplements(controller) {
  fCertificates = CreateCertificateList(this);
  // The callback holds a bare pointer to this object, so DoDispose() has to take it off before the
  // list is let go.
  fCertificates->OnSelect = [this](int32_t index) { CertificateSelected(index); };
}

void TQZWSDLCertAuthCredentials::DoDispose() {
  if (fCertificates) {
    fCertificates->OnSelect = nullptr;
    // The field is emptied before the list is freed, so anything called back in the process finds
    // null, which the other methods check for.
    std::exchange(fCertificates, nullptr)->Free();
  }
  fStores = nullptr;
  TQZImplements::DoDispose();
}

void TQZWSDLCertAuthCredentials::Clear() {
  if (fCertificates) fCertificates->Reset();
}

void TQZWSDLCertAuthCredentials::CertificateSelected(int32_t index) {
  IQZWSDLAuthController* controller = AuthController();
  if (!controller) return;
  // Hearing about selections is optional for a controller; one without this interface is passed
  // over. TQZWSDLAuthorization has it and turns the selection into an ordinary change.
  if (Ref<IQZWSDLAuthCertController> certController =
          Ref<IQZWSDLAuthController>(controller).As<IQZWSDLAuthCertController>())
    certController->CertificateSelected(index);
}

Ref<IQZHTTPClientCertificateList> TQZWSDLCertAuthCredentials::get_Certificates() {
  return fCertificates ? Ref<IQZHTTPClientCertificateList>(
                             static_cast<IQZHTTPClientCertificateList*>(fCertificates))
                       : nullptr;
}

Ref<IQZCertificateStoreList> TQZWSDLCertAuthCredentials::AvailableStores() {
  // Asks for the stores on every call instead of reusing the previous list; the latest one is held
  // in the field until disposal.
  fStores = GetCertificateStores();
  return fStores;
}

Ref<IQZHTTPClientCertificate> TQZWSDLCertAuthCredentials::GetSelectedCertificate() {
  return fCertificates
             ? QueryItemInterface<IQZHTTPClientCertificate>(fCertificates->GetSelectedCertificate())
             : nullptr;
}

bool TQZWSDLCertAuthCredentials::GetSelectedCertificateRef(TQZStoreCertificateID& ref) {
  return fCertificates && fCertificates->GetSelectedCertificateRef(ref);
}

void TQZWSDLCertAuthCredentials::LoadCertificate(IQZConfigReaderElement* reader) {
  if (!fCertificates) return;
  // A missing element is not an error and leaves the list as it is, which after the
  // authorisation's LoadConfig() means reset.
  if (Ref<IQZConfigReaderElement> child = reader->get_Elements()->FindItem("HTTPClientCertificate"))
    fCertificates->LoadConfig(child.get());
}

void TQZWSDLCertAuthCredentials::SaveCertificate(IQZConfigWriterElement* writer) {
  // An index below zero means that nothing is selected. A pending hash still counts as a choice,
  // so a certificate that was not matched to an entry of the list is written back rather than
  // lost.
  if (!fCertificates ||
      (fCertificates->SelectedIndex() < 0 && fCertificates->PendingHash().empty()))
    return;
  Ref<IQZConfigSchemeType> type = TQZHTTPClientCertificateList::PublishedSchemeType();
  fCertificates->SaveConfig(writer->get_Elements()->Add("HTTPClientCertificate", type.get()).get());
}

QZ_PUBLISHED_PROPERTIES(TQZWSDLCertAuthCredentials,
                        ChildElement<&TQZWSDLCertAuthCredentials::LoadCertificate,
                                     &TQZWSDLCertAuthCredentials::SaveCertificate>(
                            "HTTPClientCertificate",
                            &TQZHTTPClientCertificateList::PublishedSchemeType, false, true)
                            .Caption("Сертификат клиента для HTTP-аутентификации"))

// ---------------------------------------------------------------------------------------
// Certificate files.

void TQZWSDLCertFileAuthCredentials::DoDispose() {
  WipeText(fSSLKeyPassword);
  TQZImplements::DoDispose();
}

void TQZWSDLCertFileAuthCredentials::set_SSLCert(std::string_view value) {
  if (value == fSSLCert) return;
  fSSLCert = std::string(value);
  Changed();
}

void TQZWSDLCertFileAuthCredentials::set_SSLKey(std::string_view value) {
  if (value == fSSLKey) return;
  // The key's path is also the key text for its stored password. The password is held as text and
  // encrypted only on saving, so a new path needs no re-encryption here, unlike a new user name.
  fSSLKey = std::string(value);
  Changed();
}

void TQZWSDLCertFileAuthCredentials::set_SSLKeyPassword(std::string_view value) {
  if (value == fSSLKeyPassword) return;
  ReplaceSecret(fSSLKeyPassword, std::string(value));
  Changed();
}

void TQZWSDLCertFileAuthCredentials::GetCertificateFiles(std::string& certFile,
                                                         std::string& keyFile,
                                                         std::string& keyPassword) {
  Ref<IQZFileStorage> storage;
  if (IQZWSDLAuthController* controller = AuthController()) controller->GetRootFileStorage(storage);
  // Storage is required even when both paths are empty: it is missing if there is no controller or
  // if the controller supplies none.
  if (!storage) CreateSenderError(this, SNoFileStorageReference)->Raise();
  // Turns a path in the storage into one on the local disk. An empty path gives an empty result,
  // so a certificate without a separate key passes. A file that does not exist and a file that has
  // no local path raise different errors.
  auto localFile = [&](const std::string& path) -> std::string {
    if (path.empty()) return {};
    if (!storage->FileExists(path)) CreateSenderErrorFmt(this, SAuthFileNotFound, {path})->Raise();
    std::string local;
    if (!storage->TryGetLocalPath(path, local))
      CreateSenderErrorFmt(this, SAuthFileUnavailable, {path})->Raise();
    return local;
  };
  // Both files are resolved into locals before any output is written. If the key fails after the
  // certificate succeeded, the caller's three strings are unchanged.
  std::string cert = localFile(fSSLCert);
  std::string key = localFile(fSSLKey);
  certFile = std::move(cert);
  keyFile = std::move(key);
  // Wipes what the caller's string held before. The caller receives the password as text and has
  // to wipe it after use.
  ReplaceSecret(keyPassword, fSSLKeyPassword);
}

std::optional<std::vector<uint8_t>> TQZWSDLCertFileAuthCredentials::StoredKeyPassword() const {
  if (fSSLKeyPassword.empty()) return std::nullopt;
  return EncryptPassword(fSSLKey, fSSLKeyPassword);
}

void TQZWSDLCertFileAuthCredentials::LoadStoredKeyPassword(std::span<const uint8_t> bytes) {
  // Needs fSSLKey to be loaded already, since it is the key text; the published properties below
  // therefore list SSLKey before the password. Empty bytes clear the password, whereas an empty
  // sealed token keeps the token.
  ReplaceSecret(fSSLKeyPassword, bytes.empty() ? std::string() : DecryptPassword(fSSLKey, bytes));
}

QZ_PUBLISHED_PROPERTIES(
    TQZWSDLCertFileAuthCredentials, QZ_PROP_INTF(SSLCert).Caption("Сертификат пользователя"),
    QZ_PROP_INTF(SSLKey).Caption("Приватный ключ"),
    Bytes<&TQZWSDLCertFileAuthCredentials::StoredKeyPassword,
          &TQZWSDLCertFileAuthCredentials::LoadStoredKeyPassword>("SSLKeyPassword"))

QZ_PUBLISHED_NO_PROPERTIES(TQZWSDLAuthCredentials)

// ---------------------------------------------------------------------------------------
// The authorisation.

TQZWSDLAuthorization::TQZWSDLAuthorization(IQZWSDLAuthController* controller)
    : TQZImplements(controller) {
  // The credentials get this object as their controller, so their notifications and storage
  // requests arrive here and not directly at the outer controller.
  IQZWSDLAuthController* self = static_cast<IQZWSDLAuthCertController*>(this);
  // The objects stay in owning locals until the last one has been made. If a constructor throws,
  // the locals free the earlier ones; the raw pointers in fCredentials would not, as the
  // destructor of a half-constructed object does not run.
  Owned<TQZWSDLAuthCredentials> absent = NewOwned<TQZWSDLAuthCredentials>(self);
  Owned<TQZWSDLNamePassAuthCredentials> namePass = NewOwned<TQZWSDLNamePassAuthCredentials>(self);
  Owned<TQZWSDLOAuthCredentials> oauth = NewOwned<TQZWSDLOAuthCredentials>(self);
  Owned<TQZWSDLCertAuthCredentials> cert = NewOwned<TQZWSDLCertAuthCredentials>(self);
  Owned<TQZWSDLCertFileAuthCredentials> files = NewOwned<TQZWSDLCertFileAuthCredentials>(self);
  // The slot number is the value of the mode. Credentials() and the casts in the typed getters
  // depend on each slot holding exactly this class.
  fCredentials[waAbsent] = absent.detach();
  fCredentials[waNamePass] = namePass.detach();
  fCredentials[waOAuth] = oauth.detach();
  fCredentials[waCert] = cert.detach();
  fCredentials[waFileCert] = files.detach();
}

void TQZWSDLAuthorization::DoDispose() {
  for (TQZWSDLAuthCredentials*& credentials : fCredentials)
    if (credentials) std::exchange(credentials, nullptr)->Free();
  TQZImplements::DoDispose();
}

TQZWSDLAuthCredentials* TQZWSDLAuthorization::Credentials(
    TQZWSDLAuthorizationMode mode) const noexcept {
  // A mode outside the array gives null instead of reading past its end; after disposal the slots
  // themselves are null.
  return static_cast<size_t>(mode) < std::size(fCredentials) ? fCredentials[mode] : nullptr;
}

TQZWSDLNamePassAuthCredentials* TQZWSDLAuthorization::NamePassCredentials() const noexcept {
  return static_cast<TQZWSDLNamePassAuthCredentials*>(fCredentials[waNamePass]);
}

TQZWSDLOAuthCredentials* TQZWSDLAuthorization::OAuthCredentials() const noexcept {
  return static_cast<TQZWSDLOAuthCredentials*>(fCredentials[waOAuth]);
}

TQZWSDLCertAuthCredentials* TQZWSDLAuthorization::CertCredentials() const noexcept {
  return static_cast<TQZWSDLCertAuthCredentials*>(fCredentials[waCert]);
}

TQZWSDLCertFileAuthCredentials* TQZWSDLAuthorization::CertFileCredentials() const noexcept {
  return static_cast<TQZWSDLCertFileAuthCredentials*>(fCredentials[waFileCert]);
}

void TQZWSDLAuthorization::set_Mode(TQZWSDLAuthorizationMode value) {
  // A caller can pass a number that is no mode: 7, for instance, is above waFileCert, which is 4,
  // and raises the range error. The type is unsigned, so the upper bound is enough.
  if (static_cast<uint8_t>(value) > waFileCert)
    CreateRangeError(this, "Mode", static_cast<int32_t>(value), waAbsent, waFileCert)->Raise();
  if (value == fMode) return;
  fMode = value;
  Changed();
}

Ref<IQZWSDLAuthCredentials> TQZWSDLAuthorization::get_Credentials() {
  return EntryOf<IQZWSDLAuthCredentials>(Credentials(fMode));
}

Ref<IQZWSDLNamePassAuthCredentials> TQZWSDLAuthorization::get_NamePassCredentials() {
  return EntryOf<IQZWSDLNamePassAuthCredentials>(NamePassCredentials());
}

Ref<IQZWSDLOAuthCredentials> TQZWSDLAuthorization::get_OAuthCredentials() {
  return EntryOf<IQZWSDLOAuthCredentials>(OAuthCredentials());
}

Ref<IQZWSDLCertAuthCredentials> TQZWSDLAuthorization::get_CertCredentials() {
  return EntryOf<IQZWSDLCertAuthCredentials>(CertCredentials());
}

Ref<IQZWSDLCertFileAuthCredentials> TQZWSDLAuthorization::get_CertFileCredentials() {
  return EntryOf<IQZWSDLCertFileAuthCredentials>(CertFileCredentials());
}

void TQZWSDLAuthorization::GetRootFileStorage(Ref<IQZFileStorage>& storage) {
  // The result is cleared first, so without a controller the caller gets null and not the storage
  // it passed in. GetCertificateFiles() then raises its error.
  storage = nullptr;
  if (IQZWSDLAuthController* controller = AuthController()) controller->GetRootFileStorage(storage);
}

// The index is of no use here: any selection counts as a change of the authorisation.
void TQZWSDLAuthorization::CertificateSelected(int32_t /*index*/) { Changed(); }

void TQZWSDLAuthorization::LoadConfig(IQZConfigReaderElement* reader) {
  // The configuration holds the credentials of one mode only. Without clearing all of them,
  // secrets from before the load would reappear when the user switches to another mode.
  for (TQZWSDLAuthCredentials* credentials : fCredentials)
    if (credentials) credentials->Clear();
  TQZImplements::LoadConfig(reader);
}

void TQZWSDLAuthorization::LoadCredentials(IQZConfigReaderElement* reader) {
  // Relies on the mode having been read already, which is why Mode is published ahead of the
  // Credentials element. With the element missing, the credentials stay cleared.
  TQZWSDLAuthCredentials* credentials = Credentials(fMode);
  if (!credentials) return;
  if (Ref<IQZConfigReaderElement> child = reader->get_Elements()->FindItem("Credentials"))
    credentials->LoadConfig(child.get());
}

void TQZWSDLAuthorization::SaveCredentials(IQZConfigWriterElement* writer) {
  TQZWSDLAuthCredentials* credentials = Credentials(fMode);
  if (!credentials) return;
  // Takes the scheme type of the actual class, as the element is declared with the base type,
  // which has no properties of its own. Credentials of the other modes are not written, so they do
  // not survive saving and loading.
  Ref<IQZConfigSchemeType> type = credentials->GetConfigSchemeType();
  credentials->SaveConfig(writer->get_Elements()->Add("Credentials", type.get()).get());
}

QZ_PUBLISHED_PROPERTIES(
    TQZWSDLAuthorization, QZ_PROP_INTF(Mode).Default(waAbsent).Caption("Authentication Type"),
    ChildElement<&TQZWSDLAuthorization::LoadCredentials, &TQZWSDLAuthorization::SaveCredentials>(
        "Credentials", &TQZWSDLAuthCredentials::PublishedSchemeType, false, true)
        .Caption("Credentials"))

void RegisterAuthorization() {
  RegisterEnumDescriptions(EnumInfoOf<TQZWSDLAuthorizationMode>(), "Authentication Type",
                           kModeCaptions);
  RegisterPublishedClasses<TQZWSDLAuthCredentials, TQZWSDLNamePassAuthCredentials,
                           TQZWSDLOAuthCredentials, TQZWSDLCertAuthCredentials,
                           TQZWSDLCertFileAuthCredentials, TQZWSDLAuthorization>();
}

void FinalizeAuthorization() noexcept {
  // An exception leaving a noexcept function would end the program, so it is swallowed. If
  // releasing the class types throws, the captions are not unregistered.
  try {
    ReleasePublishedClassTypes<TQZWSDLAuthCredentials, TQZWSDLNamePassAuthCredentials,
                               TQZWSDLOAuthCredentials, TQZWSDLCertAuthCredentials,
                               TQZWSDLCertFileAuthCredentials, TQZWSDLAuthorization>();
    UnregisterEnumDescriptions(EnumInfoOf<TQZWSDLAuthorizationMode>());
  } catch (...) {
  }
}

}  // namespace qz
