#include "config/config_module.h"

#include <mutex>

#include "config/derived_scheme.h"
#include "config/scheme_service.h"
#include "core/modules.h"

namespace qz {

void RegisterConfigModule() {
  static std::once_flag once;
  std::call_once(once, [] {
    InitializeModules();  // the layers below first
    RegisterConfigSchemes();  // predefined scheme types, the scheme service
    RegisterDerivedSchemes();  // resolver of derived scheme type names
  });
}

}  // namespace qz
