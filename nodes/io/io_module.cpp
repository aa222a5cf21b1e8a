#include "nodes/io/io_module.h"

#include <mutex>

#include "config/config_module.h"
#include "nodes/io/authorization.h"
#include "nodes/io/certificate_stores.h"
#include "nodes/io/client_certificates.h"
#include "nodes/io/des.h"
#include "nodes/io/password_cipher.h"
#include "nodes/io/uri.h"

namespace qz {

void RegisterNodesIoModule() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterConfigModule();  // the layers below first
    RegisterClientCertificates();
    RegisterCertificateStores();  // this platform's certificate stores
    RegisterAuthorization();
  });
}

void FinalizeNodesIoModule() noexcept {
  FinalizeAuthorization();
  FinalizeCertificateStores();
  FinalizeClientCertificates();
  FinalizeIDNA();
  FinalizeSecrets();
  FinalizeDES();
}

}  // namespace qz
