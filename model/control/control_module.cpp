#include "model/control/control_module.h"

#include <mutex>

#include "model/control/generic_socket_items.h"
#include "model/model_module.h"

namespace qz {

void RegisterModelControlModule() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterModelModule();  // the node model first
    RegisterGenericSocketItems();
  });
}

void FinalizeModelControlModule() noexcept {
  FinalizeGenericSocketItems();
  FinalizeModelModule();
}

}  // namespace qz
