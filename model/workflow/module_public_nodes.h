// The nodes a module offers to references by their global identity (reference nodes, derived
// components): its own workflows' nodes by visibility, the public nodes of its supernodes, and
// last the owner's other modules (TQZModelUnit::FindOwnerNode).
//
//     TQZModelNode* node = FindModuleNode(unit, globalNodeID, false);   // FindAvailableNode
//
// A supernode is a node whose component answers IQZModelUnitPublicNodesHelper; it is asked only
// while its node is usable (mnsInactive, mnsInactiveError or mnsActive) and its own visibility is
// in the set.
#pragma once

#include <cstdint>
#include <vector>

#include "model/workflow/module.h"
#include "model/workflow/package_types.h"

namespace qz {

inline constexpr TQZMemberVisibilities kAllVisibilities{mvPrivate, mvProtected, mvInternal,
                                                        mvPublic, mvPublished};
inline constexpr TQZMemberVisibilities kProtectedVisibilities{mvProtected, mvInternal, mvPublic,
                                                              mvPublished};
inline constexpr TQZMemberVisibilities kInternalVisibilities{mvInternal, mvPublic, mvPublished};

// The first node of flow with that global identity when its visibility is in mask; nil when
// the first such node has another visibility (the first node decides) or there is none.
TQZModelNode* FindFlowNode(TQZModelWorkFlow* flow, const TGUID& globalNodeID,
                           TQZMemberVisibilities mask);

// The module's find: the primary workflow, the connections and the visualisers with any
// visibility; then the supernodes of the primary workflow (all five visibilities with
// anyVisibility, else mvInternal and above); then the owner.
TQZModelNode* FindModuleNode(TQZModelUnit* unit, const TGUID& globalNodeID, bool anyVisibility);

// IQZModelUnitPublicNodesHelper for a module.
TQZModelNode* FindModulePublicNode(TQZModelUnit* unit, const TGUID& globalNodeID,
                                   bool anyVisibility);
TQZModelNode* FindModulePublicNodeFrom(TQZModelUnit* unit, const TGUID& globalNodeID,
                                       IQZModelComponent* supernode, bool anyVisibility);
std::vector<Ref<IQZModelNode>> GetModulePublicNodes(TQZModelUnit* unit);

// Accepts a vendor when both delegates accept it; the second is asked only after the first
// accepted. A missing delegate accepts.
class TQZModelComponentVendorAcceptCombinedDelegate
    : public TQZImplements<TQZInterfacedObject, IQZModelComponentVendorAcceptDelegate> {
  QZ_CLASS(TQZModelComponentVendorAcceptCombinedDelegate, TQZInterfacedObject)

 public:
  TQZModelComponentVendorAcceptCombinedDelegate(Ref<IQZModelComponentVendorAcceptDelegate> first,
                                                Ref<IQZModelComponentVendorAcceptDelegate> second)
      : fFirst(std::move(first)), fSecond(std::move(second)) {}
  bool AcceptVendor(IQZModelComponentVendor* Vendor) override {
    return (!fFirst || fFirst->AcceptVendor(Vendor)) && (!fSecond || fSecond->AcceptVendor(Vendor));
  }

 private:
  Ref<IQZModelComponentVendorAcceptDelegate> fFirst;
  Ref<IQZModelComponentVendorAcceptDelegate> fSecond;
};

}  // namespace qz
