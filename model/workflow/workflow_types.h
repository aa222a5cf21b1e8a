// The enumerations of workflows: what a model link is and the parameters of a node port.
#pragma once

#include <cstdint>

#include "core/registry/service_wrappers.h"
#include "core/values/enum_registry.h"
#include "core/values/sets.h"

namespace qz {

// Deleted together with what it joins; takes part in the execution order of the nodes it
// joins; created when the node it is connected to is initialised.
QZ_ENUM(QZ_ModelWorkFlowIntf, TQZModelNodeLinkBehavior, uint8_t, lbAutoDelete, lbActivatable,
        lbCreateOnInitNode)
using TQZModelNodeLinkBehaviors = TQZSet<TQZModelNodeLinkBehavior, uint8_t>;

// The parameters of a node port, copied from its socket.
QZ_ENUM(QZ_ModelWorkFlowIntf, TQZModelNodePortParameter, uint8_t, ppService, ppHidden,
        ppLinkReadOnly, ppDependenceLink)
using TQZModelNodePortParameters = TQZSet<TQZModelNodePortParameter, uint8_t>;

// The kinds of change a synchronisation or annotation event reports.
QZ_ENUM(QZ_ModelWorkFlowIntf, TQZItemSyncType, uint8_t, istAdd, istChange, istDelete)
using TQZItemSyncTypes = TQZSet<TQZItemSyncType, uint8_t>;
// The sides of a node whose links a synchronisation event reports.
QZ_ENUM(QZ_ModelWorkFlowIntf, TQZPortType, uint8_t, ptInput, ptOutput)
using TQZPortTypes = TQZSet<TQZPortType, uint8_t>;

// How an activation or deactivation request starts its run: in the calling thread when the
// application runs unattended (default), in the calling thread, or on the thread pool.
QZ_ENUM(QZ_ModelWorkFlowIntf, TQZNodeActivateMode, uint8_t, namDefault, namSynchronous,
        namAsynchronous)

// The processing modes a node admits in unattended runs, and its own fixed mode there.
using TQZProcessingModes = TQZSet<TQZProcessingMode, uint8_t>;
QZ_ENUM(QZ_ModelWorkFlowIntf, TQZProcessingOverrideMode, uint8_t, omDefault, omAlwaysExecute,
        omAlwaysTeach)

// Visibility of nodes and of a module's derived vendors.
QZ_ENUM(QZ_ModelWorkFlowIntf, TQZMemberVisibility, uint8_t, mvPrivate, mvProtected, mvInternal,
        mvPublic, mvPublished)

// The workflows of a module whose nodes an available-items tree lists.
QZ_ENUM(QZ_ModelUnitIntf, TQZModelWorkFlowKind, uint8_t, mwfkPrimary, mwfkConnections, mwfkViews)
using TQZModelWorkFlowKinds = TQZSet<TQZModelWorkFlowKind, uint8_t>;
// How an available-items tree is built: a first entry for the asking module, empty branches
// pruned (by the owner), supernodes' items listed beside their node instead of below it.
QZ_ENUM(QZ_ModelUnitIntf, TQZModelItemTreeOption, uint8_t, mitoAddNodeForCurrentModelUnit,
        mitoRemoveEmptyBranches, mitoFlattenModelHierarchy)
using TQZModelItemTreeOptions = TQZSet<TQZModelItemTreeOption, uint8_t>;
// What an entry of an available-items tree stands for.
QZ_ENUM(QZ_ModelUnitIntf, TQZModelItemTreeNodeType, uint8_t, ntRoot, ntPackage, ntModelUnit,
        ntCurrentModelUnit, ntModelItem, ntExcludedModelItem)

// What restoring one side of a loaded link gave.
enum TQZWorkFlowLinkRestoreResult : uint8_t {
  lrrRestored = 0,       // the side is attached
  lrrNotApplicable = 1,  // the side does not refer to the given node, or names no node
  lrrFailed = 2,         // node or port not found, port refused, or attaching refused
  lrrFailedDelete = 3,   // failed, and the link must be deleted at once
};

// A point of the canvas.
struct TQZPointFloat {
  double X = 0;
  double Y = 0;
  friend bool operator==(const TQZPointFloat&, const TQZPointFloat&) = default;
};

}  // namespace qz
