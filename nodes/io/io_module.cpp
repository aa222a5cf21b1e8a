#include "nodes/io/io_module.h"

#include <mutex>

#include "nodes/io/des.h"
#include "nodes/io/password_cipher.h"
#include "storage/storage_module.h"

namespace qz {

void RegisterNodesIoModule() {
  static std::once_flag once;
  std::call_once(once, [] { RegisterStorageModule(); });  // the layers below first
}

void FinalizeNodesIoModule() noexcept {
  FinalizeSecrets();
  FinalizeDES();
}

}  // namespace qz
