// Named trees: a component that owns one root node; every node owns a collection of child
// nodes. The tree adds a name index shared by all levels, identifier rules and uniqueness of
// names (by option bits), node numbers, deep copies, walks into node arrays and an update
// bracket with change events. Subclasses choose their node and collection classes through
// GetNodeClass / GetNodesClass.
//
//     auto* tree = New<TQZTree>(owner);            // root "Root", number 0
//     auto* a = tree->Nodes()->AddNode();          // number 1, name "N1"
//     auto* b = a->Nodes()->AddNode();             // number 2
//     std::vector<TQZTreeNode*> path;
//     tree->GetNodes(twPath, path, b);             // root, a, b
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/component.h"
#include "config/named_collection.h"
#include "core/text/format.h"
#include "core/values/sets.h"

namespace qz {

class TQZTree;
class TQZTreeNode;
class TQZTreeNodes;

inline constexpr TQZMessage<0> STreeWalkMissing = "This tree walk implementation is missing";
inline constexpr TQZMessage<0> SRecreateNameIndex = "Failed to recreate node name index";
inline constexpr TQZMessage<0> SNodeMoveIntoOwnSubtree =
    "A node cannot be moved into its own subtree";

// Options of a tree, as a set: bit n is the option of ordinal n, which is the ordinal of the
// collection option of the same meaning (coIdentifiers, coNameIndex, coCaseSensitive) that the
// nodes' collections answer beside automatic naming (coAutoName, ordinal 0, always theirs).
enum TQZTreeOption : uint8_t {
  toIdentifiers = 1,    // names must be identifiers
  toNameIndex = 2,      // unique names, kept in the shared index
  toCaseSensitive = 3,  // the index compares with regard to case
};
using TQZTreeOptions = TQZSet<TQZTreeOption, uint8_t>;

// Walk kinds of GetNodes.
enum TQZTreeWalk : int32_t { twAll = 0, twLeaves = 1, twPath = 2 };

// Node notification actions (those of the collections).
using TQZTreeNodeAction = TCollectionNotification;

// The child-collection class: constructs the collection of a node.
using TQZTreeNodesClass = TQZTreeNodes* (*)(TQZTreeNode* owner, TQZItemClass itemClass);
template <class T>
constexpr TQZTreeNodesClass NodesClassOf() noexcept {
  return [](TQZTreeNode* owner, TQZItemClass itemClass) -> TQZTreeNodes* {
    return New<T>(owner, itemClass);
  };
}

class TQZTreeNode : public TQZCollectionItem {
  QZ_CLASS(TQZTreeNode, TQZCollectionItem)

 public:
  TQZTreeNodes* Nodes() const noexcept { return fNodes; }
  TQZTreeNode* Parent() const noexcept { return fParent; }
  TQZTreeNode* GetParentNode() const noexcept { return fParent; }
  TQZTree* Tree() const noexcept { return fTree; }
  TQZTreeNodes* ParentNodes() const noexcept { return fParentNodes; }
  int32_t NodeID() const noexcept { return fNodeID; }
  // Number of parents (root 0).
  int32_t GetLevel() const noexcept;
  // The tree's root, else the parent's root, else this node.
  virtual TQZTreeNode* GetRoot();
  // Sets the tree; a node joining a tree without a number gets one.
  virtual void SetTree(TQZTree* tree);
  virtual TQZTreeNodesClass GetNodesClass() const;
  virtual TQZItemClass GetNodeClass() const;
  // Deep copy: name and display name, the source's number, then (below maxLevel, 0 for no
  // limit) every child the tree's CanCopyNode allows. Itself, an ancestor or a descendant is
  // copied aside first.
  virtual void CopyFrom(TQZObject* source, int32_t maxLevel, void* context);
  virtual void ClearNodes();
  // Name, display name and the whole structure of a node (no numbers); else the base refusal.
  // Itself: nothing; an ancestor or a descendant is copied aside first.
  void Assign(TQZObject* source) override;
  // Assign inside the brackets, then MakeNamesUnique below this node.
  void AssignUnique(TQZObject* source);
  std::string_view ItemTypeName() const override { return "Node"; }
  // Into a collection of this node or of one of its descendants raises "A node cannot be
  // moved into its own subtree" before anything moves.
  void SetCollection(TQZBaseCollection* value) override;
  void AfterCreate() override;
  // The root has no collection to report to: it tells its tree (nil, node).
  void Changed(bool allItems) override;

 protected:
  void BeforeNameChange(std::string_view newName) override;
  void AfterNameChange(std::string_view oldName) override;
  void DoDispose() override;

 private:
  friend class TQZTree;
  friend class TQZTreeNodes;
  void Renumber();
  // A node outside any tree, of like's class, with a child collection of like's kind.
  static TQZTreeNode* NewDetachedLike(TQZTreeNode* like);
  TQZTreeNodes* fNodes = nullptr;
  TQZTreeNode* fParent = nullptr;
  TQZTree* fTree = nullptr;
  TQZTreeNodes* fParentNodes = nullptr;
  int32_t fNodeID = -1;
  bool fKeepNodeID = false;
};

class TQZTreeNodes : public TQZCollection {
  QZ_CLASS(TQZTreeNodes, TQZCollection)

 public:
  explicit TQZTreeNodes(TQZObject* owner = nullptr, TQZItemClass itemClass = {}) noexcept;
  TQZTree* Tree() const noexcept { return fTree; }
  TQZTreeNode* OwnerNode() const noexcept { return fOwnerNode; }
  // Raises the list's index error.
  TQZTreeNode* GetNode(int32_t index) const { return static_cast<TQZTreeNode*>(GetItem(index)); }
  TQZTreeNode* AddNode() { return static_cast<TQZTreeNode*>(Add()); }

  TQZItemClass DefaultItemClass(TQZObject* owner) const override;
  TQZCollectionOptions Options() const override;
  std::string ItemBaseName() const override;
  bool IsValidItemName(TQZCollectionItem* item, std::string_view name) const override;
  TQZCollectionItem* FindItemByNameInternal(std::string_view name) const override;
  std::string GenerateItemName(TQZCollectionItem* item, std::string& displayName) override;
  void Update(TQZBaseCollectionItem* item) override;
  // The tree's current index (it may be recreated or dropped after the collection was made);
  // nil outside a tree.
  IQZNamedObjectList* NameIndex() const noexcept override;
  // Every node below this collection, in pre-order.
  void ForEachDescendant(const std::function<void(TQZTreeNode*)>& f) const;
  // A handler of the nodes' notices may free the owner node (and so this collection): the
  // clearing or assigning then ends, on a disposed shell that stays valid until it is over.
  void Clear() override;
  void Assign(TQZObject* source) override;

 protected:
  Ref<IQZNamedObjectList> CreateNameIndex(TQZCollectionOptions options) override;
  void ItemNotify(TQZBaseCollectionItem* item, TCollectionNotification action) override;
  // A handler of the tree's notices may free the owner node (and so this collection) or the
  // item: both stay valid, as disposed shells, until the insertion or removal is over. A
  // disposed collection refuses new items ("The new item was removed from its collection
  // while it was being added").
  void InsertItem(TQZBaseCollectionItem* item) override;
  void RemoveItem(TQZBaseCollectionItem* item) override;
  // A collection held beyond its node forgets the node and the tree.
  void DoDispose() override;

 private:
  TQZTree* fTree = nullptr;
  TQZTreeNode* fOwnerNode = nullptr;
  // The node being added until its tree has been told of it (nil otherwise).
  TQZTreeNode* fArriving = nullptr;
};

class TQZTree : public TQZComponent {
  QZ_CLASS(TQZTree, TQZComponent)

 public:
  using TNodeNotifyEvent = std::function<void(TQZTreeNode* node, TQZTreeNodeAction action)>;
  using TChangeEvent = std::function<void(TQZObject* first, TQZObject* second)>;

  explicit TQZTree(TQZIntfComponent* owner = nullptr) : TQZComponent(owner) {}
  // Creates the name index (option bit 4) and the root "Root".
  void AfterConstruction() noexcept override;

  TQZTreeNode* Root() const noexcept { return fRoot; }
  TQZTreeNodes* Nodes() const noexcept { return fRoot ? fRoot->Nodes() : nullptr; }
  IQZNamedObjectList* NameIndex() const noexcept { return fNameIndex.get(); }
  Ref<IQZNamedObjectList> NameIndexRef() const noexcept { return fNameIndex; }
  int32_t LastNodeID() const noexcept { return fLastNodeID; }
  int32_t NextNodeID() { return ++fLastNodeID; }

  virtual TQZItemClass GetNodeClass() const { return ItemClassOf<TQZTreeNode>(); }
  virtual TQZTreeNodesClass GetNodesClass() const { return NodesClassOf<TQZTreeNodes>(); }
  virtual void NodeNotify(TQZTreeNode* node, TQZTreeNodeAction action);
  virtual void Changed(TQZObject* first, TQZObject* second);
  virtual bool CanCopyNode(TQZTreeNode* /*sourceChild*/, void* /*context*/) { return true; }
  virtual void CopyNodeID(TQZTreeNode* source, TQZTreeNode* target) {
    target->fNodeID = source->fNodeID;
  }
  // Copies another tree's or a node's structure into the root; the new LastNodeID. This tree
  // itself changes nothing; a node of this tree is copied aside first.
  virtual int32_t AssignNodes(TQZObject* source, int32_t maxLevel, void* context);
  virtual void MakeUniqueName(std::string& name, TQZTreeNode* node, int32_t offset);
  virtual void UniqueNodeName(std::string& name, TQZTreeNode* node);
  virtual std::string GetNodeBaseName(TQZTreeNodes* /*collection*/) const { return "N"; }
  virtual std::string GetNodeNamePrefix(TQZTreeNodes* /*collection*/) const { return {}; }
  virtual TQZTreeOptions GetOptions() const { return {}; }
  virtual bool CheckNodeName(TQZTreeNode* /*node*/, std::string_view name) const {
    return IsValidNodeName(name);
  }
  // A non-empty run of ASCII letters, digits and "_" not starting with a digit.
  virtual bool IsValidNodeName(std::string_view name) const;
  // Removes every node below the root (inside an update bracket) when there are any.
  virtual void Clear();

  void BeginUpdate();
  // The outermost end calls OnChange(nil, nil) when a change was marked meanwhile and notify.
  void EndUpdate(bool notify = true);
  bool InUpdate() const noexcept { return fUpdateCount > 0; }
  int32_t IndexUpdateCount() const noexcept { return fIndexUpdateCount; }

  // Through the index when there is one, else a pre-order search ignoring ASCII case.
  TQZTreeNode* FindNode(std::string_view name) const;
  int32_t GetNodeCount() const;
  // twAll: the subtree of start (root when nil) in pre-order; twLeaves: its leaves; twPath:
  // root down to start (twAll from the root when start is nil). Other kinds raise "This tree
  // walk implementation is missing".
  void GetNodes(int32_t kind, std::vector<TQZTreeNode*>& nodes, TQZTreeNode* start = nullptr) const;
  // Applies GetOptions to the index; "Failed to recreate node name index" while it is in an
  // update.
  void RecreateNameIndex();
  // Renames clashing nodes (below start when given).
  void MakeNamesUnique(TQZTreeNode* start = nullptr);
  // From another tree: structure, names and numbers; else the component's refusal. Itself:
  // nothing.
  void Assign(TQZObject* source) override;

  // Told of nodes added, deleting and extracting. The handler may free the node, its parent,
  // the collection or an ancestor: the operation then ends on what is left (an add that lost
  // its new node raises "The new item was removed from its collection while it was being
  // added"); it must not free the tree.
  TNodeNotifyEvent OnNodeNotify;
  TChangeEvent OnChange;

 protected:
  void BeforeDispose() noexcept override;
  void DoDispose() override;
  Ref<IQZNamedObjectList> CreateIndex() const;

 private:
  // Copies src (names, display names, numbers) into the detached node dst as CopyFrom would,
  // asking filter's CanCopyNode (every child without a filter).
  static void CopyDetached(TQZTree* filter, TQZTreeNode* src, TQZTreeNode* dst, int32_t maxLevel,
                           void* context);
  friend class TQZTreeNode;
  friend class TQZTreeNodes;
  bool fFlagA = false;
  TQZTreeNode* fRoot = nullptr;
  int32_t fUpdateCount = 0;
  bool fPending = false;
  bool fFlagB = true;
  Ref<IQZNamedObjectList> fNameIndex;
  int32_t fIndexUpdateCount = 0;
  int32_t fLastNodeID = -1;
};

}  // namespace qz
