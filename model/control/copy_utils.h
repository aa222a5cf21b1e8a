// The copy utilities of a module (IQZModelItemsCopyUtils): copying, moving and force-moving a
// selection of nodes and annotations from a source module into a target module (the same one,
// another one of the package, or a supernode's inner module). A workflow hands one out for a
// source workflow:
//
//     Ref<IQZModelItemsCopyUtils> utils = target->GetModelItemsCopyUtils(source);
//     Ref<IQZModelWorkflowItems> pasted = utils->CopyItems(nodes, annotations, true);
//     // a paste after a cut:
//     try { utils->MoveItems(nodes, annotations, true); }
//     catch (...) { if (utils->get_AllowRepeat()) utils->ForceRepeatMoveItems(); }
//
// Every operation works on a copy graph (model/control/copy_graph.h): the selected nodes are
// saved, made again in the target from their stored configuration, bound to the nodes they
// reference, and linked again. A copy gives new nodes (fresh GlobalNodeID values, names made
// unique) and restores the links between copied nodes (a link keeps its GUID when the target
// workflow has it free) and the service links into them (from the source node's end). A move
// keeps the nodes' GUIDs and GlobalNodeID values (a supernode keeps its inner module as it
// stands) and deletes a source only once its copy is loaded and linked, so a node whose copy
// cannot be made stays where it was. A move that fails (not forced) is moved back and may then
// be repeated once by force. With CreateBackupPoint an operation is one undo point ("Nodes
// Copied", "Nodes Moved") holding what it added and deleted; one that changed nothing leaves
// none.
#pragma once

#include <vector>

#include "core/base/object.h"
#include "core/text/format.h"
#include "model/control/copy_graph.h"
#include "model/model_common.h"
#include "model/model_intf.h"
#include "model/workflow/workflow_intf.h"

namespace qz {

inline constexpr TQZMessage<0> SSourceModuleNotFound = "Source module not found";
inline constexpr TQZMessage<0> STargetModuleNotFound = "Target module not found";
inline constexpr TQZMessage<0> SNodesCopied = "Nodes Copied";
inline constexpr TQZMessage<0> SNodesMoved = "Nodes Moved";
inline constexpr TQZMessage<0> SErrorsWhileNodesMoving = "Errors occurred while nodes moving";
inline constexpr TQZMessage<0> SOperationCanceled = "Operation canceled";
inline constexpr TQZMessage<0> SMoveBackFailed = "Failed to move the nodes back";
inline constexpr TQZMessage<0> SRepeatedForcedMoveForbidden =
    "Repeated forced move operation is forbidden";
inline constexpr TQZMessage<1> SMoveNodeInsideItself = "Failed to move \"%s\" node inside itself";
inline constexpr TQZMessage<2> SMoveBaseInsideDerived =
    "Failed to move \"%s\" base component inside \"%s\" derived node.";
inline constexpr TQZMessage<2> SMoveDerivedInsideBase =
    "Failed to move \"%s\" derived node inside \"%s\" base node";
inline constexpr TQZMessage<2> SDerivedReferencedNotFound =
    "Derived component \"%s\" referenced by \"%s\" node not found. Perhaps, this component "
    "could be deleted.";
inline constexpr TQZMessage<1> SDerivedNotFound =
    "Derived component \"%s\" not found. Perhaps, this component could be deleted.";

// Held by the execution context while a move loads its nodes: what they load is moved, not
// copied (identities stay, references wait for the graph's binding).
class TQZModelNodesMoveContext
    : public TQZImplements<TQZCustomInterfacedObject, IQZModelNodesMoveContext> {
  QZ_CLASS(TQZModelNodesMoveContext, TQZCustomInterfacedObject)
};

class TQZModelWorkFlowItemList
    : public TQZImplements<TQZCustomInterfacedObject, IQZModelWorkflowItems> {
  QZ_CLASS(TQZModelWorkFlowItemList, TQZCustomInterfacedObject)

 public:
  TQZModelWorkFlowItemList(std::vector<Ref<IQZModelNode>> nodes,
                           std::vector<Ref<IQZModelAnnotation>> annotations);
  Ref<IQZModelNodeList> get_ModelNodeList() override { return fNodes; }
  Ref<IQZModelAnnotationList> get_ModelAnnotationList() override { return fAnnotations; }
  void set_ModelNodeList(IQZModelNodeList* Value) override {
    fNodes = Ref<IQZModelNodeList>(Value);
  }

 private:
  Ref<IQZModelNodeList> fNodes;
  Ref<IQZModelAnnotationList> fAnnotations;
};

// The nodes and the annotations of an answer (empty for nil).
std::vector<Ref<IQZModelNode>> NodesOf(IQZModelWorkflowItems* items);
std::vector<Ref<IQZModelAnnotation>> AnnotationsOf(IQZModelWorkflowItems* items);

class TQZModelItemsCopyUtils
    : public TQZImplements<TQZCustomInterfacedObject, IQZModelItemsCopyUtils> {
  QZ_CLASS(TQZModelItemsCopyUtils, TQZCustomInterfacedObject)

 public:
  // "Source module not found", then "Target module not found", for a nil or disposed module.
  TQZModelItemsCopyUtils(IQZModelUnit* source, IQZModelUnit* target);

  bool get_AllowRepeat() override { return fAllowRepeat; }
  Ref<IQZModelWorkflowItems> CopyItems(const std::vector<Ref<IQZModelNode>>& Nodes,
                                       const std::vector<Ref<IQZModelAnnotation>>& Annotations,
                                       bool CreateBackupPoint = false) override;
  // Within one module the nodes and annotations come back unchanged; otherwise the move is
  // refused before anything changes when the target lies inside a moved supernode ("Failed
  // to move "%s" node inside itself"), a moved derived vendor is one the target's supernode is
  // made of ("Failed to move "%s" base component inside "%s" derived node.") or a moved node
  // derives from a supernode around the target ("Failed to move "%s" derived node inside "%s"
  // base node"). A derived vendor goes along with its base node; a node left bound to a vendor
  // that cannot serve it where it ends up fails the move. Errors of the
  // execution move everything back and raise "Operation canceled" around them ("Errors
  // occurred while nodes moving" for several).
  Ref<IQZModelWorkflowItems> MoveItems(const std::vector<Ref<IQZModelNode>>& Nodes,
                                       const std::vector<Ref<IQZModelAnnotation>>& Annotations,
                                       bool CreateBackupPoint = false) override;
  // A move whose errors join the caller's queued-exception block (raised together without
  // one) and are never rolled back; AfterLoad is told once the moved items are loaded. With
  // MoveAllVendors every derived vendor of the source module goes along.
  Ref<IQZModelWorkflowItems> ForceMoveItems(const std::vector<Ref<IQZModelNode>>& Nodes,
                                            const std::vector<Ref<IQZModelAnnotation>>& Annotations,
                                            bool CreateBackupPoint, bool MoveAllVendors,
                                            IQZNotifyDelegate* AfterLoad) override;
  // Once after a rolled-back move; else "Repeated forced move operation is forbidden".
  Ref<IQZModelWorkflowItems> ForceRepeatMoveItems() override;

  // The maker the workflows use (set when the library initialises).
  static Ref<IQZModelItemsCopyUtils> Make(IQZModelUnit* source, IQZModelUnit* target);

 private:
  enum class TMode : uint8_t { Copy, Move, ForcedMove };
  Ref<IQZModelWorkflowItems> ProcessItems(const std::vector<Ref<IQZModelNode>>& nodes,
                                          const std::vector<Ref<IQZModelAnnotation>>& annotations,
                                          TMode mode, bool createBackupPoint);
  void RunCopy(const std::vector<Ref<IQZModelNode>>& nodes,
               const std::vector<Ref<IQZModelAnnotation>>& annotations);
  // False when the move changes nothing (one module).
  bool RunMove(const std::vector<Ref<IQZModelNode>>& nodes,
               const std::vector<Ref<IQZModelAnnotation>>& annotations);
  void MoveSteps();
  void PrepareMove();
  void CheckDestination();
  void ExecuteMove(bool rollback);
  void RegisterAdditions(const std::vector<Ref<IQZModelNode>>& nodes,
                         const std::vector<Ref<IQZModelAnnotation>>& annotations);
  // The deletions from the source, recorded just before the moved objects go.
  void RegisterDeletions(const std::vector<TQZCopyUtilsNodeInfo*>& moved,
                         const std::vector<TQZCopyUtilsDerivedVendorInfo*>& vendors);
  void RegisterAnnotationDeletions(const std::vector<Ref<IQZModelAnnotation>>& moved);
  Ref<IQZConfigBackupService> BackupServiceOf(IQZModelUnit* unit) const;

  bool fForced = false;
  bool fCreateBackupPoint = false;
  bool fRepeatPending = false;
  bool fAllowRepeat = false;
  bool fMoveAllVendors = false;
  Ref<IQZNotifyDelegate> fAfterLoad;
  TQZCopyUtilsContext fContext;
};

}  // namespace qz
