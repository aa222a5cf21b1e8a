// Composing a selection of a module's workflow into a supernode and expanding a supernode
// again (the composer a module workflow makes for ComposeGenericModel and ExplodeGenericModel,
// model/workflow/workflow_editing.cpp):
//
//     Ref<IQZModelNode> s = flow->ComposeGenericModel(nodes, annotations, true);
//     Ref<IQZModelWorkflowItems> items = flow->ExplodeGenericModel(s.get(), true);
//
// Composing adds a supernode to the workflow, moves the selection into its inner module by
// force (the copy utilities, model/control/copy_utils.h; the moved nodes keep their
// GlobalNodeID) and gives the supernode one port per distinct outer endpoint of the links that
// crossed the border: two selected nodes fed by one outer output share one input, named by
// its port kind's caption and a number ("Table 1", then "Table 2"); a link from or to a
// synchronization port passes the supernode's synchronization port without a port item.
// Outside, the outer node is linked to the new port; inside, the inner Input Node's mirror
// port to the moved node (the Output Node likewise). Expanding moves the inner nodes and
// annotations out, deletes the supernode and makes one direct link for every path that ran
// from an outer node through a supernode port to an inner node (each inner continuation of a
// port gives its own link; a port not used inside gives none). Failures of single ports and
// links are collected and raised together at the end (or handed to the caller's block).
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/object.h"
#include "core/text/format.h"
#include "model/model_intf.h"
#include "model/workflow/workflow_intf.h"

namespace qz {

inline constexpr TQZMessage<0> SSupernodeNotCreated =
    "Failed to create the supernode component In the current context";
inline constexpr TQZMessage<1> SInputPortNotCreated = "Failed to create input port for \"%s\" port";
inline constexpr TQZMessage<1> SOutputPortNotCreated =
    "Failed to create output port for \"%s\" port";

// A port named independently of the port object: the GlobalNodeID of its node, its index in
// its list and whether the list is the service one.
struct TQZNodePortReference {
  TGUID NodeID{};
  int32_t Index = -1;
  bool IsService = false;
};

// One link across the border: Outgoing when its source is on the moved side.
struct TQZModelWorkFlowSubModelComposerExternalLinkInfo {
  TQZNodePortReference Source;
  TQZNodePortReference Target;
  bool Outgoing = false;
  // The link's identity, handed on to the link that stands for it on the other side.
  TGUID LinkGuid{};
};

class TQZModelWorkFlowSubModelComposer
    : public TQZImplements<TQZCustomInterfacedObject, IQZModelWorkFlowSubModelComposer> {
  QZ_CLASS(TQZModelWorkFlowSubModelComposer, TQZCustomInterfacedObject)

 public:
  explicit TQZModelWorkFlowSubModelComposer(IQZModelUnit* module) : fModule(module) {}
  // "Failed to create the supernode component In the current context" before anything
  // changes when the module's scope has no supernode kind; nil for an empty selection.
  Ref<IQZModelNode> Compose(const std::vector<Ref<IQZModelNode>>& Nodes,
                            const std::vector<Ref<IQZModelAnnotation>>& Annotations) override;
  // Nil (nothing changes) for nil or a node that is not a supernode.
  Ref<IQZModelWorkflowItems> Expand(IQZModelNode* Supernode) override;
  bool CanExpand(IQZModelNode* Supernode) override;
  bool get_Changed() override { return fChanged; }

  // The maker the workflows use (set when the library initialises).
  static Ref<IQZModelWorkFlowSubModelComposer> Make(IQZModelUnit* module);

 private:
  using TLinks = std::vector<TQZModelWorkFlowSubModelComposerExternalLinkInfo>;
  Ref<IQZModelUnit> fModule;
  bool fChanged = false;
};

}  // namespace qz
