#include "nodes/transform/transform_module.h"

#include <mutex>

#include "model/control/control_module.h"
#include "model/model_module.h"
#include "nodes/transform/filter/filter_columns.h"
#include "nodes/transform/replace/replace_vendors.h"

namespace qz {

void RegisterNodesTransformModule() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterModelModule();  // the layers below first
    RegisterModelControlModule();
    RegisterFilterColumns();
    RegisterReplaceNodes();
  });
}

void FinalizeNodesTransformModule() noexcept {
  FinalizeReplaceNodes();
  FinalizeFilterColumns();
  FinalizeModelControlModule();
  FinalizeModelModule();
}

}  // namespace qz
