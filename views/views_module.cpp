/*
 * Registers the view kinds once per process, after the layer they build on, and finalizes them in
 * the reverse order, so that each part goes while those registered before it still stand.
 */
#include "views/views_module.h"

#include <mutex>

#include "nodes/transform/transform_module.h"
#include "views/detailing/detailing.h"
#include "views/duplicates/duplicates_view.h"
#include "views/table/browse_view.h"
#include "views/tree/data_tree_view.h"

namespace qz {

void RegisterViewsModule() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterNodesTransformModule();  // the layers below first
    RegisterDetailing();
    RegisterBrowseView();
    RegisterDataTreeView();
    RegisterDuplicatesView();
  });
}

void FinalizeViewsModule() noexcept {
  FinalizeDuplicatesView();
  FinalizeDataTreeView();
  FinalizeBrowseView();
  FinalizeDetailing();
  FinalizeNodesTransformModule();
}

}  // namespace qz
