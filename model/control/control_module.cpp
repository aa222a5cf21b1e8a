/*
 * Sets up and tears down the model control library through two entry points. Registration runs a
 * fixed list of register calls on top of the node model and, near its end, hands the workflow
 * layer a table of functions to call back into. Finalising withdraws that table and ends with the
 * node model, on which the rest was built.
 */
#include "model/control/control_module.h"

#include <mutex>

#include "model/control/backup_managers.h"
#include "model/control/column_link_items.h"
#include "model/control/composer.h"
#include "model/control/condition_component.h"
#include "model/control/copy_utils.h"
#include "model/control/data_input.h"
#include "model/control/derived_vendor_settings.h"
#include "model/control/exec_node.h"
#include "model/control/exec_node_parts.h"
#include "model/control/generic_socket_items.h"
#include "model/control/loop_component.h"
#include "model/control/loop_settings.h"
#include "model/control/multi_links.h"
#include "model/control/reference_links.h"
#include "model/control/socket_links.h"
#include "model/control/supernode.h"
#include "model/model_module.h"

namespace qz {

namespace {
// What the workflow layer asks of this library.
const TQZModelControlHooks kControlHooks{
    .CopyUtils = &TQZModelItemsCopyUtils::Make,
    .Composer = &TQZModelWorkFlowSubModelComposer::Make,
    .EnclosingSupernode = &EnclosingSupernodeNode,
    .SupernodeModule = &SupernodeInnerModule,
};
}  // namespace

void RegisterModelControlModule() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterModelModule();  // the node model first
    RegisterGenericSocketItems();
    RegisterReferenceLinks();
    RegisterColumnLinkItems();
    RegisterMultiLinks();
    RegisterSocketLinks();
    RegisterLoopSettings();
    RegisterSupernodeKinds();
    RegisterDataInputKind();
    RegisterDerivedVendorSettings();
    RegisterExecNodeSettings();
    RegisterExecNodeKind();
    RegisterConditionKind();
    // The table has static storage, so the pointer stays valid until FinalizeModelControlModule
    // sets it to null.
    SetModelControlHooks(&kControlHooks);
    RegisterLoopKind();
    RegisterBackupManagers();
  });
}

void FinalizeModelControlModule() noexcept {
  FinalizeLoopKind();
  SetModelControlHooks(nullptr);
  FinalizeExecNodeKind();
  FinalizeExecNodeSettings();
  FinalizeDerivedVendorSettings();
  FinalizeConditionKind();
  FinalizeDataInputKind();
  FinalizeSupernodeKinds();
  FinalizeGenericSocketItems();
  // The node model goes last because registration put it first. The once flag is not reset here,
  // so a later RegisterModelControlModule call does nothing.
  FinalizeModelModule();
}

}  // namespace qz
