// The certificate stores of this platform: folders of certificate files, one folder per store
// name, under one folder per store collection:
//
//     cslCurrentUser    $XDG_DATA_HOME/Tavrelo/certs/   (~/.local/share/Tavrelo/certs/)
//     cslLocalMachine   /etc/Tavrelo/certs/
//     cslServices       none
//
// The store "My" of the current user is $XDG_DATA_HOME/Tavrelo/certs/My/. Each regular file
// ending in ".pem" or ".p12" (without regard to case) holds one client certificate (with its
// key and chain): a PEM file with the certificate, its chain and usually its private key, or a
// PKCS#12 archive without a password. The certificates of a store are listed in the order of
// their file names; a certificate is found again by the MD5 of its DER encoding, and the TLS
// layer gets the whole file as a blob. A file that cannot be read (a PKCS#12 archive with a
// password, no certificate, larger than 1 MiB) is left out with a warning in the log, and so
// is a file with a private key that others could read or change: in the current user's
// stores one that is not the user's own or that its group or others may access, in the
// machine's stores one owned by neither root nor the user or that others may access. A store
// name is one folder name: empty names, "." and "..", and names with "/" or NUL name no store.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "nodes/io/auth_types.h"
#include "nodes/io/certificate_data.h"
#include "nodes/io/client_certificates.h"

namespace qz {

inline constexpr TQZMessage<3> SStoreCertificateUnreadable =
    "The certificate file \"%s\" of the certificate store \"%s\" is left out: %s";
// The reasons a file with a private key is left out.
inline constexpr TQZMessage<0> SStoreKeyFileReadable = "it can be read by other users";
inline constexpr TQZMessage<0> SStoreKeyFileOtherOwner = "it belongs to another user";

// The folder of a collection's stores, with a trailing "/"; empty when the collection has none.
std::string CertificateStoreRoot(TQZCertStoreCollection collection);
// Replaces the folder of a collection (empty: the default above again).
void SetCertificateStoreRoot(TQZCertStoreCollection collection, std::string folder);
// One folder name: not empty, not "." or "..", without "/" and NUL.
bool IsValidCertificateStoreName(std::string_view name) noexcept;

// One certificate file of a store.
struct TQZStoreCertificateFile {
  std::string Path;
  TQZCertificateFields Fields;
  std::vector<uint8_t> Data;  // the file, wiped when the entry goes
  TQZStoreCertificateFile() = default;
  TQZStoreCertificateFile(TQZStoreCertificateFile&&) noexcept = default;
  TQZStoreCertificateFile& operator=(TQZStoreCertificateFile&&) noexcept = default;
  ~TQZStoreCertificateFile();
};

// The readable certificate files of a store in the order of their names; empty when the store
// does not exist or its name names none. With warn, each file left out is told in the log
// (SStoreCertificateUnreadable).
std::vector<TQZStoreCertificateFile> ReadCertificateStore(TQZCertStoreCollection collection,
                                                          std::string_view name, bool warn = true);

// The stores of every collection (collections in their order, stores by name).
Ref<IQZCertificateStoreList> EnumerateCertificateStores();

// The certificate a selection names, as the TLS layer takes it: the first file of the store
// whose certificate has the MD5 hash. False when the store has none (or the hash is not 16
// bytes long). Files left out are not told again (the list told them when it was read).
bool FindStoreCertificate(const TQZStoreCertificateID& id, TQZTLSClientCertificate& certificate);

// The certificate list of this platform: a new or reset list opens the store "My" of the
// current user.
class TQZHTTPClientFolderCertificateList : public TQZHTTPClientCertificateList {
  QZ_CLASS(TQZHTTPClientFolderCertificateList, TQZHTTPClientCertificateList)

 public:
  explicit TQZHTTPClientFolderCertificateList(TQZObject* owner = nullptr)
      : TQZHTTPClientCertificateList(owner, std::string(kDefaultCertificateStoreName)) {}

 protected:
  void LoadItems() override;
};

// Registers the list class and the store enumeration (module initialisation), and withdraws
// them.
void RegisterCertificateStores();
void FinalizeCertificateStores() noexcept;

}  // namespace qz
