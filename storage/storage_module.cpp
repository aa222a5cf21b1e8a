#include "storage/storage_module.h"

#include <mutex>

#include "core/base/modules.h"
#include "storage/file_mask.h"

namespace qz {

void RegisterStorageModule() {
  static std::once_flag once;
  std::call_once(once, [] {
    InitializeModules();  // the layers below first
    RegisterStandardFileMasks();
  });
}

}  // namespace qz
