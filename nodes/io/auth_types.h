// The enumerations and the record of the credentials and client certificates, apart from
// their classes so that the generated interface declarations can use them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/values/enum_registry.h"
#include "core/values/sets.h"

namespace qz {

// Where a certificate store lives (captions "Certificate Store Collections").
QZ_ENUM(QZ_HTTPClientCertificates, TQZCertStoreCollection, uint8_t, cslCurrentUser, cslLocalMachine,
        cslServices)

// How a web-service client proves who it is (captions "Authentication Type").
QZ_ENUM(QZ_WSDLAuthorization, TQZWSDLAuthorizationMode, uint8_t, waAbsent, waNamePass, waOAuth,
        waCert, waFileCert)
// The modes a user of an authorisation supports.
using TQZWSDLAuthorizationModes = TQZSet<TQZWSDLAuthorizationMode, uint8_t>;

// A certificate chosen from a store: the store and the MD5 of the certificate's DER encoding.
struct TQZStoreCertificateID {
  TQZCertStoreCollection StoreCollection = cslCurrentUser;
  std::string StoreName;
  std::vector<uint8_t> MD5Hash;  // 16 bytes
};

}  // namespace qz
