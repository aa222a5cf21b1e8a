// How a web-service client proves who it is: not at all, by user name and password, by an
// OAuth bearer token, by a client certificate from a certificate store, or by certificate and
// key files of the file storage. An authorisation owns one credentials object per mode, so
// switching the mode back and forth keeps what was entered for each; only the current mode's
// credentials are stored.
//
//     TQZWSDLAuthorization* auth = New<TQZWSDLAuthorization>(controller);  // the owner's end
//     auth->set_Mode(waNamePass);
//     auth->get_NamePassCredentials()->set_UserName("alice");
//     auth->get_NamePassCredentials()->set_Password("secret");  // kept sealed
//     ...
//     auth->Free();
//
// Secrets: the user-name password is kept (and stored) only as bytes of the password cipher
// (nodes/io/password_cipher.h) under the user name; the token and the key password are kept
// in memory as they are and stored sealed, under the empty text and under the key file's
// path. Bytes of the cipher's old form are sealed again when they are saved. The remote
// getters of passwords answer "********"; the plain values reach only the in-process access
// interfaces of the request sending. Every setter stores only a changed value and then tells
// the controller (Changed), which disconnects the owning connection.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/persist_object.h"
#include "nodes/io/auth_types.h"
#include "nodes/io/client_certificates.h"
#include "nodes/io/http_intf.h"

namespace qz {

// What the remote getters of passwords answer.
inline constexpr std::string_view kHiddenPassword = "********";

inline constexpr TQZMessage<0> SNoFileStorageReference = "No reference to file storage";
inline constexpr TQZMessage<1> SAuthFileNotFound = "\"%s\" file not found";
inline constexpr TQZMessage<1> SAuthFileUnavailable = "\"%s\" file unavailable";

// A part of an authorisation: a contained object that tells its controller (the object that
// owns it) of every change. While it has outside references it keeps its controller alive.
class TQZControlledWSDLAuthObject
    : public TQZConfigPersistImplements<TQZCustomConfigPersistHybridObject> {
  QZ_CLASS(TQZControlledWSDLAuthObject, TQZCustomConfigPersistHybridObject)

 public:
  explicit TQZControlledWSDLAuthObject(IQZWSDLAuthController* controller) noexcept
      : TQZConfigPersistImplements(controller), fAuthController(controller) {}

  IQZWSDLAuthController* AuthController() const noexcept { return fAuthController; }

 protected:
  // Tells the controller that a setting changed.
  void Changed();
  void DoDispose() override;

 private:
  IQZWSDLAuthController* fAuthController;
};

// The credentials of the mode waAbsent, and the base of the others: nothing to hold.
class TQZWSDLAuthCredentials
    : public TQZImplements<TQZControlledWSDLAuthObject, IQZWSDLAuthCredentials> {
  QZ_CLASS(TQZWSDLAuthCredentials, TQZControlledWSDLAuthObject)
  QZ_PUBLISHED(TQZWSDLAuthCredentials)

 public:
  explicit TQZWSDLAuthCredentials(IQZWSDLAuthController* controller) noexcept
      : TQZImplements(controller) {}
  // Forgets the entered values (before a load); nothing here. Tells nobody.
  virtual void Clear() {}
};

// User name and password (HTTP Basic).
class TQZWSDLNamePassAuthCredentials
    : public TQZImplements<TQZWSDLAuthCredentials, IQZWSDLNamePassAuthCredentials,
                           IQZWSDLAuthCredentialsNamePassAccess> {
  QZ_CLASS(TQZWSDLNamePassAuthCredentials, TQZWSDLAuthCredentials)
  QZ_PUBLISHED(TQZWSDLNamePassAuthCredentials)

 public:
  explicit TQZWSDLNamePassAuthCredentials(IQZWSDLAuthController* controller) noexcept
      : TQZImplements(controller) {}

  // The password's bytes as they are kept and stored (the cipher's, under the user name).
  const std::vector<uint8_t>& PasswordBytes() const noexcept { return fPassword; }
  void Clear() override;

  std::string get_UserName() override { return fUserName; }
  // The password is decrypted under the old name and sealed again under the new one.
  void set_UserName(std::string_view value) override;
  std::string get_Password() override { return std::string(kHiddenPassword); }
  // Empty: no bytes; otherwise sealed under the user name. Notifies only when the bytes
  // change (the sealed form of one value under one name is always the same).
  void set_Password(std::string_view value) override;
  std::string GetUserName() override { return fUserName; }
  std::string GetPassword() override;

 protected:
  void DoDispose() override;

 private:
  void StoreUserName(std::string value) { fUserName = std::move(value); }
  // The element "Password": the sealed bytes as kept (an old form sealed again under the user
  // name when saved), loaded as stored.
  std::optional<std::vector<uint8_t>> StoredPassword() const;
  void LoadStoredPassword(std::span<const uint8_t> bytes) {
    fPassword.assign(bytes.begin(), bytes.end());
  }
  std::vector<uint8_t> Seal(std::string_view userName, std::string_view password) const;

  std::string fUserName;
  std::vector<uint8_t> fPassword;
};

// An OAuth bearer token.
class TQZWSDLOAuthCredentials
    : public TQZImplements<TQZWSDLAuthCredentials, IQZWSDLOAuthCredentials> {
  QZ_CLASS(TQZWSDLOAuthCredentials, TQZWSDLAuthCredentials)
  QZ_PUBLISHED(TQZWSDLOAuthCredentials)

 public:
  explicit TQZWSDLOAuthCredentials(IQZWSDLAuthController* controller) noexcept
      : TQZImplements(controller) {}

  void Clear() override;
  std::string get_Token() override { return fToken; }
  void set_Token(std::string_view value) override;

 protected:
  void DoDispose() override;

 private:
  // Stored sealed under the empty key text as the element "Token"; a plain attribute "Token"
  // (configurations written without encryption) is read as it stands.
  void StoreToken(std::string value);
  std::string StoredPlainToken() const { return {}; }
  std::optional<std::vector<uint8_t>> SealedToken() const;  // none: no token
  void UnsealToken(std::span<const uint8_t> bytes);         // empty: the plain one kept

  std::string fToken;
};

// A client certificate chosen from a certificate store.
class TQZWSDLCertAuthCredentials
    : public TQZImplements<TQZWSDLAuthCredentials, IQZWSDLCertAuthCredentials> {
  QZ_CLASS(TQZWSDLCertAuthCredentials, TQZWSDLAuthCredentials)
  QZ_PUBLISHED(TQZWSDLCertAuthCredentials)

 public:
  // Creates the certificate list of the registered platform implementation ("Certificate
  // list implementation not registered" without one).
  explicit TQZWSDLCertAuthCredentials(IQZWSDLAuthController* controller);

  TQZHTTPClientCertificateList* Certificates() const noexcept { return fCertificates; }
  // The list back to its defaults.
  void Clear() override;

  Ref<IQZHTTPClientCertificateList> get_Certificates() override;
  // Raises "Reference to %s function must be initialized" (CertificateStoresFunc) without a
  // registered store enumeration.
  Ref<IQZCertificateStoreList> AvailableStores() override;
  Ref<IQZHTTPClientCertificate> GetSelectedCertificate() override;
  bool GetSelectedCertificateRef(TQZStoreCertificateID& ref) override;

 protected:
  void DoDispose() override;

 private:
  // The element "HTTPClientCertificate": saved only while a certificate is selected or a
  // stored selection is pending.
  void LoadCertificate(IQZConfigReaderElement* reader);
  void SaveCertificate(IQZConfigWriterElement* writer);
  void CertificateSelected(int32_t index);

  TQZHTTPClientCertificateList* fCertificates = nullptr;
  Ref<IQZCertificateStoreList> fStores;
};

// A certificate file and a private-key file of the file storage with the key's password.
class TQZWSDLCertFileAuthCredentials
    : public TQZImplements<TQZWSDLAuthCredentials, IQZWSDLCertFileAuthCredentials,
                           IQZWSDLCertFileAuthAccess> {
  QZ_CLASS(TQZWSDLCertFileAuthCredentials, TQZWSDLAuthCredentials)
  QZ_PUBLISHED(TQZWSDLCertFileAuthCredentials)

 public:
  explicit TQZWSDLCertFileAuthCredentials(IQZWSDLAuthController* controller) noexcept
      : TQZImplements(controller) {}

  std::string get_SSLCert() override { return fSSLCert; }
  std::string get_SSLKey() override { return fSSLKey; }
  std::string get_SSLKeyPassword() override { return std::string(kHiddenPassword); }
  void set_SSLCert(std::string_view value) override;
  // The key password stays as it is (it is sealed under the key file's path when saved).
  void set_SSLKey(std::string_view value) override;
  void set_SSLKeyPassword(std::string_view value) override;
  // The local files of SSLCert and SSLKey (empty paths give empty names, still with a root
  // file storage) and the plain key password.
  void GetCertificateFiles(std::string& certFile, std::string& keyFile,
                           std::string& keyPassword) override;

 protected:
  void DoDispose() override;

 private:
  // The element "SSLKeyPassword", sealed under the SSLKey text (its line comes after SSLKey's,
  // so a load opens it under the loaded key); written only for a password that is not empty,
  // and a configuration without it loads an empty password.
  std::optional<std::vector<uint8_t>> StoredKeyPassword() const;
  void LoadStoredKeyPassword(std::span<const uint8_t> bytes);

  std::string fSSLCert;
  std::string fSSLKey;
  std::string fSSLKeyPassword;
};

// The mode and the five credentials objects.
class TQZWSDLAuthorization : public TQZImplements<TQZControlledWSDLAuthObject, IQZWSDLAuthorization,
                                                  IQZWSDLAuthCertController> {
  QZ_CLASS(TQZWSDLAuthorization, TQZControlledWSDLAuthObject)
  QZ_PUBLISHED(TQZWSDLAuthorization)

 public:
  // controller: the owner's end (the REST connection). Starts in mode waAbsent.
  explicit TQZWSDLAuthorization(IQZWSDLAuthController* controller);

  TQZWSDLAuthCredentials* Credentials(TQZWSDLAuthorizationMode mode) const noexcept;
  TQZWSDLNamePassAuthCredentials* NamePassCredentials() const noexcept;
  TQZWSDLOAuthCredentials* OAuthCredentials() const noexcept;
  TQZWSDLCertAuthCredentials* CertCredentials() const noexcept;
  TQZWSDLCertFileAuthCredentials* CertFileCredentials() const noexcept;

  // Every credentials object forgets its values, then the table: the mode (through
  // set_Mode) and the current mode's credentials from the element "Credentials".
  void LoadConfig(IQZConfigReaderElement* reader) override;

  TQZWSDLAuthorizationMode get_Mode() override { return fMode; }
  // A value outside the enumeration raises the range error and changes nothing.
  void set_Mode(TQZWSDLAuthorizationMode value) override;
  Ref<IQZWSDLAuthCredentials> get_Credentials() override;
  Ref<IQZWSDLNamePassAuthCredentials> get_NamePassCredentials() override;
  Ref<IQZWSDLOAuthCredentials> get_OAuthCredentials() override;
  Ref<IQZWSDLCertAuthCredentials> get_CertCredentials() override;
  Ref<IQZWSDLCertFileAuthCredentials> get_CertFileCredentials() override;

  // The credentials' controller: both forwarded to this object's controller; a selected
  // certificate counts as a change.
  void Changed() override { TQZControlledWSDLAuthObject::Changed(); }
  void GetRootFileStorage(Ref<IQZFileStorage>& storage) override;
  void CertificateSelected(int32_t index) override;

 protected:
  void DoDispose() override;

 private:
  void LoadCredentials(IQZConfigReaderElement* reader);
  void SaveCredentials(IQZConfigWriterElement* writer);

  TQZWSDLAuthorizationMode fMode = waAbsent;
  TQZWSDLAuthCredentials* fCredentials[5] = {};
};

// Registers the enumeration captions and the stored forms (module initialisation), and
// withdraws them.
void RegisterAuthorization();
void FinalizeAuthorization() noexcept;

}  // namespace qz
