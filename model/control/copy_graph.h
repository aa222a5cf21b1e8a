// The copy graph of the copy and move operations (model/control/copy_utils.h): one info object
// for every node, derived vendor, link and annotation that an operation touches, each with the
// source object, the object made at the destination once there is one, the stored
// configuration it is made from and the infos it must wait for. The operations save, create,
// bind and resolve the infos in a fixed order:
//
//     TQZCopyUtilsContext graph(sourceUnit, targetUnit);
//     graph.Build(nodes, annotations, /*withInnerNodes=*/false, /*moveAllVendors=*/false);
//     graph.Prepare();
//     for (TQZCopyUtilsNodeInfo* info : graph.NodeInfos.SelectedTopLevel()) info->SaveToStorage();
//     ...  // create the copies (Copy), then
//     graph.ResolveAll();          // bind copies to vendors and referenced nodes, to a fixpoint
//     graph.ReportFailures();
//
// Resolution runs depth first (an info's owner, then its dependency, then the info itself),
// reports "Circular link between nodes detected!" for a cycle and repeats until a pass
// changes no info's processed flag. Failures go to the queued-exception block of the caller
// (core/errors/queued_exceptions.h). The infos are plain objects owned by their lists and
// live as long as the copy-utils object that built them.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/base/object.h"
#include "core/text/format.h"
#include "model/model_intf.h"
#include "model/workflow/node_activation.h"
#include "model/workflow/object_config_wrapper.h"
#include "model/workflow/workflow_intf.h"

namespace qz {

class TQZModelNode;
class TQZModelWorkFlow;
class TQZModelUnit;
class TQZModelComponentVendorItem;
class TQZCopyUtilsDerivedVendorInfo;

inline constexpr TQZMessage<0> SSourceNodesDeleted =
    "One or several source nodes have been deleted or moved";
inline constexpr TQZMessage<0> SSourceAnnotationsDeleted =
    "One or several source annotations were deleted or moved";
inline constexpr TQZMessage<0> SNodesAndAnnotationsNotSpecified =
    "Set of nodes and annotations not specified";
inline constexpr TQZMessage<2> SNodeCopyFailed =
    "Failed to create the node copy with the following name: \"%s\" and GUID: %s";
inline constexpr TQZMessage<1> SAnnotationCopyFailed =
    "Failed to create annotation copy with GUID: %s";
inline constexpr TQZMessage<1> SDerivedVendorCopyFailed =
    "Failed to move the derived component \"%s\"";
inline constexpr TQZMessage<0> SCircularNodeLink = "Circular link between nodes detected!";
inline constexpr TQZMessage<2> SDerivedUnavailableForMovedNode =
    "%s derived component is unavailable for moved %s node.";
inline constexpr TQZMessage<2> SMovedDerivedUnavailable =
    "Moved %s derived component is unavailable for %s node.";
inline constexpr TQZMessage<2> SReferenceNotRestored =
    "Failed to restore link from \"%s\" node. \"%s\" source node is not available at the "
    "required destination.";
inline constexpr TQZMessage<2> SLinkNotRestored =
    "Failed to restore link between \"%s\" and \"%s\" nodes";
inline constexpr TQZMessage<0> SUnknownNode = "Unknown node";
inline constexpr TQZMessage<0> SUnknownComponent = "Unknown component";

class TQZCopyUtilsContext;
class TQZCopyUtilsViewNodeInfo;

// What node and vendor infos share: the owner (the supernode info whose inner module holds the
// object), the dependency (the referenced node, the derived vendor, or the base node) and the
// state of the resolution.
class TQZCopyUtilsGraphNode {
 public:
  explicit TQZCopyUtilsGraphNode(TQZCopyUtilsContext* context) noexcept : fContext(context) {}
  virtual ~TQZCopyUtilsGraphNode() = default;
  TQZCopyUtilsGraphNode(const TQZCopyUtilsGraphNode&) = delete;
  TQZCopyUtilsGraphNode& operator=(const TQZCopyUtilsGraphNode&) = delete;

  TQZCopyUtilsGraphNode* Owner = nullptr;
  TQZCopyUtilsGraphNode* Dependency = nullptr;
  bool Visiting = false;
  bool Included = false;  // a copy is made of the object
  bool Done = false;      // the copy exists and its configuration was loaded
  bool Inner = false;     // inside a copied supernode: not created on its own
  std::string Caption;
  bool Processed = false;  // bound and ready

  // Owner first, then the dependency, then Process; a cycle is reported (queued) and answers
  // false.
  bool Resolve();
  virtual bool Process() = 0;
  virtual void MarkCopied() {
    Done = Included;
    Processed = false;
  }
  virtual void PrepareRepeat() {
    Done = false;
    Processed = false;
  }
  TQZCopyUtilsContext* Context() const noexcept { return fContext; }

 private:
  TQZCopyUtilsContext* fContext;
};

// One node. Its actual node is the copy once made and loaded, else the source. Its wanted
// vendor is the actual vendor of the derived vendor info it depends on (the moved vendor once
// made), else the vendor the source had.
class TQZCopyUtilsNodeInfo : public TQZCopyUtilsGraphNode {
 public:
  TQZCopyUtilsNodeInfo(TQZCopyUtilsContext* context, IQZModelNode* source, bool included);

  Ref<IQZModelNode> ReferencedNode;
  Ref<IQZModelNode> ResolvedReference;
  // For a node whose component refers to a derived vendor: that vendor, and the info of its
  // base node when the base is among the infos.
  Ref<IQZModelComponentVendor> ReferencedVendor;
  TQZCopyUtilsNodeInfo* BaseNodeInfo = nullptr;
  bool IsSupernode = false;
  bool ReferencesDerivedVendor = false;
  bool IsReferenceNode = false;
  std::vector<TQZCopyUtilsNodeInfo*> InnerNodes;
  // The visualisers this node feeds through view links: they go where the node goes.
  std::vector<TQZCopyUtilsViewNodeInfo*> Views;
  bool IsView = false;
  Ref<TQZObjectConfigWrapper> Storage;
  Ref<IQZModelNode> Source;
  Ref<IQZModelNode> Copy;
  Ref<IQZModelComponentVendor> SourceVendor;
  // The name and GUID the node had when the info was made: a copy takes them wherever they
  // are free, so a node renamed in one module gets them back when it returns.
  std::string OriginalName;
  TGUID OriginalGuid{};
  bool Renamed = false;
  bool VendorBound = true;
  // The node's workflow found the moved vendor's entry that still stands in the source: the
  // node is bound once that entry is gone, and reported only then.
  bool AwaitsMovedEntry = false;
  // The derived vendors defined in this supernode's inner module, and those whose base node
  // this node is: processed again whenever this node is bound anew.
  std::vector<TQZCopyUtilsDerivedVendorInfo*> OwnedVendors;
  std::vector<TQZCopyUtilsDerivedVendorInfo*> DerivedVendors;

  IQZModelNode* ActualNode() const noexcept { return Included && Done ? Copy.get() : Source.get(); }
  Ref<IQZModelComponentVendor> WantedVendor() const;
  // The source node's configuration (the node saves itself under its save lock); a node that
  // cannot be stored is reported.
  void SaveToStorage();
  // A new node of the target module's workflow.
  virtual void CreateCopy(IQZModelUnit* target);
  // Loads the stored configuration into the copy; a copy that cannot be loaded (or whose
  // component does not load although the source's did) is reported and answers false.
  virtual bool LoadCopy();
  bool Process() override;
  // The node must be bound to its wanted vendor again.
  void InvalidateVendor() {
    VendorBound = false;
    Processed = false;
  }
  // The inner nodes and inner vendors of a copied supernode came with it.
  void MarkCopied() override;
  // Also promotes a made copy to the source.
  void PrepareRepeat() override;
  // Queued: the vendor that stayed unbound, or the reference that is out of reach.
  void ReportFailure();
  // Binds a node that found a moved vendor's old entry again and reports it when it stays
  // unbound.
  void BindAfterMovedEntry();

 protected:
  // Attaches the node (or, for an execute node, its component) to the wanted vendor when the
  // node's workflow can use it.
  void BindVendor();
  void BindReferencedNode();
  // A copy whose source refers to a derived vendor of a base node copied with it refers to a
  // vendor of the base's copy (the target module's, made when it has none with those targets).
  void BindReferencedVendor();
  void InvalidateDependents();
};

// A node inside a supernode that has an info (moved with it, or consulted): found in the
// owner's actual supernode by its GUID, never created on its own.
class TQZCopyUtilsInnerNodeInfo : public TQZCopyUtilsNodeInfo {
 public:
  TQZCopyUtilsInnerNodeInfo(TQZCopyUtilsContext* context, IQZModelNode* source, bool included);
  TGUID NodeGuid{};
  bool Process() override;
};

// A connection node: it lives in its module's connections, is made there and goes from there.
// A moved one takes its vendor identity along (the module's entry for it, through which the
// nodes derived from it find it); a copy gets one of its own.
class TQZCopyUtilsConnectionNodeInfo : public TQZCopyUtilsNodeInfo {
 public:
  TQZCopyUtilsConnectionNodeInfo(TQZCopyUtilsContext* context, IQZModelNode* source);
  // The vendor identity of the source's entry (zero when it has none).
  TGUID ConnectionVendorGuid{};
  // A new connection node of the target module's connections.
  void CreateCopy(IQZModelUnit* target) override;
  // Then the copy gets its entry.
  bool LoadCopy() override;
  // The entry made from the node came with it.
  void MarkCopied() override;
};

// A visualiser fed by a copied node through a view link (Dependency: that node's info). It is
// made in the target module's views once its node is processed there, and loaded from what was
// stored of it; it is never selected on its own.
class TQZCopyUtilsViewNodeInfo : public TQZCopyUtilsNodeInfo {
 public:
  TQZCopyUtilsViewNodeInfo(TQZCopyUtilsContext* context, IQZModelNode* source,
                           TQZCopyUtilsNodeInfo* node);
  Ref<IQZModelUnit> PendingModule;
  // A new visualiser of the target's views when the node is processed; else the module is kept
  // for later.
  void CreateCopy(IQZModelUnit* target) override;
  // Done first, then the load (a visualiser whose copy is still to come is done already).
  bool LoadCopy() override;
  // Made now when it was put off; processed once it exists.
  bool Process() override;
};

// A node outside the set that the set links to or references: never copied.
class TQZCopyUtilsExternalNodeInfo : public TQZCopyUtilsInnerNodeInfo {
 public:
  TQZCopyUtilsExternalNodeInfo(TQZCopyUtilsContext* context, IQZModelNode* source)
      : TQZCopyUtilsInnerNodeInfo(context, source, false) {
    Inner = false;
  }
};

// One derived vendor of the source module or of a supernode's inner module. Its dependency is
// the info of its base node, its owner the info of the supernode that defines it. It is moved
// (included) when it has an entry and its base node or its supernode is moved, or when the
// move takes every vendor; a vendor of a moved supernode comes with the supernode's copy
// (inner). Its actual vendor is the one made at the destination once there is one.
class TQZCopyUtilsDerivedVendorInfo : public TQZCopyUtilsGraphNode {
 public:
  TQZCopyUtilsDerivedVendorInfo(TQZCopyUtilsContext* context, TQZModelComponentVendorItem* item,
                                Ref<IQZDerivedModelComponentVendor> vendor);

  Ref<IQZModelComponentVendorItem> VendorItem;
  Ref<IQZModelComponentVendorItem> NewVendorItem;
  Ref<IQZDerivedModelComponentVendor> Vendor;
  TGUID VendorGuid{};
  TGUID ItemGuid{};
  Ref<IQZDerivedModelComponentVendor> NewVendor;
  Ref<IQZModelUnit> TargetModule;
  Ref<TQZObjectConfigWrapper> Storage;
  // The base node as it was saved with the vendor, and its GlobalNodeID: the vendor made at the
  // destination takes its base configuration from it (also when the base stays behind).
  Ref<TQZObjectConfigWrapper> BaseStorage;
  TGUID BaseNodeID{};
  std::vector<TQZCopyUtilsNodeInfo*> DerivedNodes;

  IQZDerivedModelComponentVendor* ActualVendor() const noexcept {
    return Included && Done ? NewVendor.get() : Vendor.get();
  }
  TQZCopyUtilsNodeInfo* BaseInfo() const noexcept {
    return static_cast<TQZCopyUtilsNodeInfo*>(Dependency);
  }
  // The entry and its base node; an entry that cannot be stored is reported.
  void SaveToStorage();
  // A new entry of the target module made from the stored one (not for inner or done infos).
  void CreateCopy(IQZModelUnit* target);
  bool Process() override;
  // Also sends the nodes that use the vendor back to be bound.
  void MarkCopied() override;
  // Also promotes a made entry to the source.
  void PrepareRepeat() override;
  // The nodes that use the vendor: their own vendor, or the vendor their component refers to.
  void FillDerivedNodes();
};

// One end of a link: the node's info, the port's index in its list and whether the list is
// the service one; External when the node is not copied.
struct TQZCopyUtilsEndpoint {
  TQZCopyUtilsNodeInfo* Info = nullptr;
  int32_t Index = -1;
  bool ServicePort = false;
  bool External = false;
};

struct TQZCopyUtilsLinkInfo {
  TGUID LinkGuid{};
  std::string LinkName;
  TQZCopyUtilsEndpoint Target;
  TQZCopyUtilsEndpoint Source;
  bool IsServiceLink = false;
  bool Activatable = false;
  bool CreateOnInitNode = false;
  bool IsBaseLink = false;
};

struct TQZCopyUtilsAnnotationInfo {
  bool Done = false;
  bool Included = true;
  Ref<TQZObjectConfigWrapper> Storage;
  Ref<IQZModelAnnotation> Source;
  Ref<IQZModelAnnotation> Copy;

  IQZModelAnnotation* ActualAnnotation() const noexcept {
    return Included && Done ? Copy.get() : Source.get();
  }
  void SaveToStorage();
  void CreateCopy(IQZModelUnit* target);
  bool LoadCopy();
  void PrepareRepeat();
};

// The node infos, keyed by the source node.
class TQZCopyUtilsNodeInfoList {
 public:
  explicit TQZCopyUtilsNodeInfoList(TQZCopyUtilsContext* context) noexcept : fContext(context) {}
  // "One or several source nodes have been deleted or moved" for a nil or disposed node.
  void AddSelection(const std::vector<Ref<IQZModelNode>>& nodes, bool withInnerNodes);
  TQZCopyUtilsNodeInfo* AddNode(IQZModelNode* node, bool withInnerNodes);
  // The info of the visualiser a view link of a node info feeds (made when it has none).
  void AddViewNode(TQZModelNode* viewNode, TQZCopyUtilsNodeInfo* node);
  // The node's info, else a new external one (with the inner content of a supernode as
  // external children); nil for nil.
  TQZCopyUtilsNodeInfo* GetExternal(IQZModelNode* node);
  void AddReferencedNodes();
  // BaseNodeInfo of the infos that refer to a derived vendor whose base node has an info.
  void AddReferencedVendors();
  TQZCopyUtilsNodeInfo* Find(IQZModelNode* node) const;
  const std::vector<std::unique_ptr<TQZCopyUtilsNodeInfo>>& Items() const noexcept {
    return fItems;
  }
  // Included, not inner and no visualiser.
  std::vector<TQZCopyUtilsNodeInfo*> SelectedTopLevel() const;
  // The actual nodes of the selected infos that are done, in that order.
  std::vector<Ref<IQZModelNode>> CopiedNodes() const;

 private:
  void AddInnerNodes(TQZCopyUtilsNodeInfo* info, bool external);
  TQZCopyUtilsNodeInfo* Add(std::unique_ptr<TQZCopyUtilsNodeInfo> info);
  TQZCopyUtilsContext* fContext;
  std::vector<std::unique_ptr<TQZCopyUtilsNodeInfo>> fItems;
  std::unordered_map<const void*, TQZCopyUtilsNodeInfo*> fIndex;
};

class TQZCopyUtilsLinkInfoList {
 public:
  explicit TQZCopyUtilsLinkInfoList(TQZCopyUtilsContext* context) noexcept : fContext(context) {}
  // Every link of every port of every node info present now (each link once).
  void Collect();
  void AddLink(IQZWorkFlowLink* link);
  // IsBaseLink: a service link from the target's base node.
  void Prepare();
  const std::vector<std::unique_ptr<TQZCopyUtilsLinkInfo>>& Items() const noexcept {
    return fItems;
  }

 private:
  using TKey = std::tuple<const void*, int32_t, bool, const void*, int32_t, bool>;
  TQZCopyUtilsContext* fContext;
  std::vector<std::unique_ptr<TQZCopyUtilsLinkInfo>> fItems;
  std::set<TKey> fKeys;
};

class TQZCopyUtilsAnnotationInfoList {
 public:
  // "One or several source annotations were deleted or moved" for a nil or disposed one.
  void Build(const std::vector<Ref<IQZModelAnnotation>>& annotations);
  std::vector<Ref<IQZModelAnnotation>> CopiedAnnotations() const;
  const std::vector<std::unique_ptr<TQZCopyUtilsAnnotationInfo>>& Items() const noexcept {
    return fItems;
  }

 private:
  std::vector<std::unique_ptr<TQZCopyUtilsAnnotationInfo>> fItems;
};

// The derived-vendor infos of a move, keyed by the vendor.
class TQZCopyUtilsDerivedVendorInfoList {
 public:
  explicit TQZCopyUtilsDerivedVendorInfoList(TQZCopyUtilsContext* context) noexcept
      : fContext(context) {}
  // The source module's derived vendors (all of them with moveAllVendors, else those whose base
  // node has an info), those of the inner modules of the supernodes in the graph, and the
  // vendors of the nodes in the graph.
  void Collect(IQZModelUnit* source, bool moveAllVendors);
  // The vendors the execute nodes of the graph refer to.
  void AddReferencedVendors();
  // The vendor's info, else a new one without entry (consulted only); nil for nil.
  TQZCopyUtilsDerivedVendorInfo* GetVendorInfo(IQZDerivedModelComponentVendor* vendor);
  TQZCopyUtilsDerivedVendorInfo* Find(IUnknown* vendor) const;
  // The nodes that use a vendor depend on it.
  void Prepare();
  // Included and not inner.
  std::vector<TQZCopyUtilsDerivedVendorInfo*> SelectedTopLevel() const;
  const std::vector<std::unique_ptr<TQZCopyUtilsDerivedVendorInfo>>& Items() const noexcept {
    return fItems;
  }

 private:
  void Scan(TQZModelUnit* unit, bool force, TQZCopyUtilsNodeInfo* owner);
  TQZCopyUtilsDerivedVendorInfo* Add(std::unique_ptr<TQZCopyUtilsDerivedVendorInfo> info);
  TQZCopyUtilsContext* fContext;
  std::vector<std::unique_ptr<TQZCopyUtilsDerivedVendorInfo>> fItems;
  std::unordered_map<const void*, TQZCopyUtilsDerivedVendorInfo*> fIndex;
};

// The graph of one copy-utils object with its two modules and the links it made.
class TQZCopyUtilsContext {
 public:
  TQZCopyUtilsContext(Ref<IQZModelUnit> source, Ref<IQZModelUnit> target);
  TQZCopyUtilsContext(const TQZCopyUtilsContext&) = delete;
  TQZCopyUtilsContext& operator=(const TQZCopyUtilsContext&) = delete;

  TQZCopyUtilsNodeInfoList NodeInfos{this};
  TQZCopyUtilsLinkInfoList LinkInfos{this};
  TQZCopyUtilsDerivedVendorInfoList VendorInfos{this};
  TQZCopyUtilsAnnotationInfoList AnnotationInfos;
  Ref<IQZModelUnit> SourceModule;
  Ref<IQZModelUnit> TargetModule;
  // Set while a failed move is taken back: a node outside the move that lost its vendor to
  // the move gets the vendor back even where its workflow would not find it.
  bool Restoring = false;
  // Cleared while a move's vendors have their old entries in the source: the nodes outside
  // the move that use them are bound once those entries went (and were recorded as deleted
  // with their users).
  bool MovedEntriesGone = true;
  std::vector<Ref<IUnknown>> RestoredLinks;
  // Vendor items the copy made for copied base nodes (execute nodes following their copied
  // source): part of the copy, so its undo removes them too.
  std::vector<Ref<IQZModelComponentVendorItem>> GeneratedVendorItems;

  // "Set of nodes and annotations not specified" when both are empty and vendors are not
  // moved by force; then the selection, the links, the referenced nodes, with inner nodes (a
  // move) the derived vendors, then the referenced vendors and the annotations.
  void Build(const std::vector<Ref<IQZModelNode>>& nodes,
             const std::vector<Ref<IQZModelAnnotation>>& annotations, bool withInnerNodes,
             bool moveAllVendors);
  void Prepare();
  // CreateCopy, LoadCopy, MarkCopied and, with withProcess, Process; then the same for the
  // visualisers the node feeds.
  void CopyNode(TQZCopyUtilsNodeInfo* info, IQZModelUnit* target, bool withProcess);
  // Each selected node's engine hands its output ports' state on to what they feed, every node
  // in a queued-exception block of its own.
  void FinishPorts(const std::vector<TQZCopyUtilsNodeInfo*>& infos);
  void ResolveAll();
  void ReportFailures();
  // Binds the nodes that found a moved vendor's old entry again, now that the entries went,
  // and reports those that stay unbound.
  void BindAfterMovedEntries();
  // The link phases: service links (from the actual nodes), links between copied nodes,
  // links with exactly one end outside the set, and service links into copied nodes from
  // their source nodes.
  void RestoreServiceLinks() { RestoreLinks(kServicePhase); }
  void RestoreInnerLinks() { RestoreLinks(kInnerPhase); }
  void RestoreCrossingLinks() { RestoreLinks(kCrossingPhase); }
  void RestoreInboundServiceLinks() { RestoreLinks(kInboundServicePhase); }
  // Swaps the modules after every info was prepared for the reverse direction.
  void PrepareRepeat();

  // Whether node can be linked to or referenced from at: its module finds it, or both share
  // a workflow.
  static bool AvailableNode(IQZModelNode* node, IQZModelNode* at);
  // For a link: a link from the node's base node needs the vendor the node is to use to be
  // usable where the node is.
  static bool AvailableNode(IQZModelNode* node, IQZModelNode* at, const TQZCopyUtilsLinkInfo* link);
  // Whether vendor can be used in flow: a derived vendor must be found there by its GUID (the
  // one found replaces it); any other kind always can.
  static bool VendorAvailable(Ref<IQZModelComponentVendor>& vendor, IQZModelWorkFlow* flow);

 private:
  enum TPhase : uint8_t { kServicePhase, kInnerPhase, kCrossingPhase, kInboundServicePhase };
  void RestoreLinks(TPhase phase);
  void RestoreLink(const TQZCopyUtilsLinkInfo& link, bool fromSource);
};

// Helpers shared with the copy utilities and the composer.
// The module whose vendor list holds item (nil when it is in none).
TQZModelUnit* UnitOfVendorItem(IQZModelComponentVendorItem* item);
TQZModelNode* ModelNodeObject(IQZModelNode* node) noexcept;
TQZModelWorkFlow* ModelWorkFlowOf(IQZModelNode* node) noexcept;
Ref<IQZModelUnit> ModelUnitOf(IQZModelNode* node);
// The inner workflow of a supernode's component (nil for another kind).
TQZModelWorkFlow* SupernodeInnerWorkFlow(IQZModelNode* node);
bool NodeUsable(IQZModelNode* node);
// Whether node lives in its module's connections.
bool IsConnectionNode(IQZModelNode* node) noexcept;
// The connections of the module a node belongs to (nil for none).
TQZModelWorkFlow* ConnectionsOf(IQZModelUnit* unit) noexcept;

}  // namespace qz
