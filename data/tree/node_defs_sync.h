// Synchronisation of a tree of node definitions with a source tree: each definition stays bound
// to a source node through its mapping; a pass re-binds lost links by the recorded name (a path
// for the root), binds unbound definitions to same-named, same-typed sources, and with a full
// pass re-initialises bound definitions, appends definitions for unused sources and deletes
// definitions whose source is gone, reporting each decision.
//
//     SyncNodeDefs(tree, tree->NodeDefTree()->RootDef(), sourceRoot, false, true, onSync, {});
#pragma once

#include <cstdint>

#include "data/table/item_infos.h"
#include "data/tree/data_tree.h"
#include "data/tree/node_infos.h"

namespace qz {

// (kind, source, definition): sikAdded (source, appended definition), (source, nil) for a
// source nothing was appended for, (nil, nil) once when the root got its first sub nodes;
// sikUpdated (source, bound definition); sikRemoved (nil, definition whose source is gone).
using TQZSyncNodeDefEvent = TQZSyncItemEvent<TQZDataTreeNodeDef, IQZDataTreeNodeInfo>;
using TQZKeepNodeDefEvent = TQZKeepItemEvent<TQZDataTreeNodeDef>;

// Brings the definitions below rootDef (of tree; nil tree: no state update) in line with
// sourceRoot (nil: nothing to bind to) inside an update bracket of the definition tree.
// fullSync selects every option (sioAll: add missing, update linked, delete unlinked) and lets
// onSync hear the kinds; without it only bindings change. A definition that keep accepts, of
// custom or pattern origin or derived is neither re-initialised nor deleted. Every definition
// reached must carry a mapping ("No extension for %s base identifier found"). A closed tree
// recomputes its state afterwards.
void SyncNodeDefs(TQZCustomDataTree* tree, TQZDataTreeNodeDef* rootDef,
                  IQZDataTreeNodeInfo* sourceRoot, bool resetUsageType, bool fullSync,
                  const TQZSyncNodeDefEvent& onSync, const TQZKeepNodeDefEvent& keep);
// The same with the options chosen one by one: sioDeleteUnlinked
// alone binds the definitions and deletes those left without a source.
void SyncNodeDefsWith(TQZCustomDataTree* tree, TQZDataTreeNodeDef* rootDef,
                      IQZDataTreeNodeInfo* sourceRoot, bool resetUsageType,
                      TQZSyncItemsOptions options, const TQZSyncNodeDefEvent& onSync,
                      const TQZKeepNodeDefEvent& keep);

// The recursive step over one level: defs against sources (nil: none) with options;
// onSync hears only the kinds the options allow.
void SyncSubNodeDefs(TQZDataTreeNodeDefs* defs, IQZDataTreeNodeInfos* sources, bool resetUsageType,
                     TQZSyncItemsOptions options, const TQZSyncNodeDefEvent& onSync,
                     const TQZKeepNodeDefEvent& keep);

}  // namespace qz
