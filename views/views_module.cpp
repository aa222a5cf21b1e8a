#include "views/views_module.h"

#include <mutex>

#include "nodes/transform/transform_module.h"
#include "views/table/browse_view.h"

namespace qz {

void RegisterViewsModule() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterNodesTransformModule();  // the layers below first
    RegisterBrowseView();
  });
}

void FinalizeViewsModule() noexcept {
  FinalizeBrowseView();
  FinalizeNodesTransformModule();
}

}  // namespace qz
