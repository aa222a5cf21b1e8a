#include "nodes/io/io_module.h"

#include <mutex>

#include "nodes/io/des.h"
#include "nodes/io/password_cipher.h"
#include "storage/storage_module.h"
#include "xml/xml_module.h"

namespace qz {

void RegisterNodesIoModule() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterStorageModule();  // the layers below first
    RegisterXmlModule();
  });
}

void FinalizeNodesIoModule() noexcept {
  FinalizeSecrets();
  FinalizeDES();
  FinalizeXmlModule();  // the layers below, top first: libcurl, the IDNA converter, libxml2
}

}  // namespace qz
