#include "config/config_module.h"

#include <mutex>

#include "core/modules.h"

namespace qz {

void RegisterConfigModule() {
  static std::once_flag once;
  std::call_once(once, [] {
    InitializeModules();  // the layers below first
  });
}

}  // namespace qz
