#include "config/named_tree.h"

#include <algorithm>

#include "core/errors/except_utils.h"
#include "core/platform/sysutils.h"

namespace qz {

namespace {
void Walk(TQZTreeNode* node, const std::function<void(TQZTreeNode*)>& f) {
  f(node);
  if (TQZTreeNodes* nodes = node->Nodes())
    for (int32_t i = 0; i < nodes->GetCount(); ++i) Walk(nodes->GetNode(i), f);
}

bool IsAncestorOrSelf(const TQZTreeNode* ancestor, const TQZTreeNode* node) noexcept {
  for (const TQZTreeNode* p = node; p; p = p->Parent())
    if (p == ancestor) return true;
  return false;
}

// One of the two lies on the other's path to its root: copying one into the other would
// destroy the source (or recurse forever) halfway.
bool Related(const TQZTreeNode* a, const TQZTreeNode* b) noexcept {
  return IsAncestorOrSelf(a, b) || IsAncestorOrSelf(b, a);
}

// References on a collection of nodes, the node that owns it and one node, taken while a
// handler of the tree may free any of them (through the parent, an ancestor or a collection
// further up): a freed one stays a disposed shell until the hold ends, so the code that sent
// the notice can finish on it.
struct TNodesHold {
  TNodesHold(TQZTreeNodes* nodes, TQZTreeNode* node)
      : Nodes(nodes), Parent(nodes ? nodes->OwnerNode() : nullptr), Node(node) {}
  Ref<TQZTreeNodes> Nodes;
  Ref<TQZTreeNode> Parent;
  Ref<TQZTreeNode> Node;
};
}  // namespace

// ---------------------------------------------------------------------------------------
// TQZTreeNode

int32_t TQZTreeNode::GetLevel() const noexcept {
  int32_t level = 0;
  for (TQZTreeNode* p = fParent; p; p = p->fParent) ++level;
  return level;
}

TQZTreeNode* TQZTreeNode::GetRoot() {
  if (fTree) return fTree->Root();
  if (fParent) return fParent->GetRoot();
  return this;
}

void TQZTreeNode::SetTree(TQZTree* tree) {
  fTree = tree;
  if (tree && fNodeID < 0) fNodeID = tree->NextNodeID();
}

TQZTreeNodesClass TQZTreeNode::GetNodesClass() const {
  if (fTree) return fTree->GetNodesClass();
  return NodesClassOf<TQZTreeNodes>();
}

TQZItemClass TQZTreeNode::GetNodeClass() const {
  if (fNodes && fNodes->ItemClass()) return fNodes->ItemClass();
  if (fParentNodes && fParentNodes->ItemClass()) return fParentNodes->ItemClass();
  if (fTree) return fTree->GetNodeClass();
  const TClassInfo* own = ClassType();
  return own == TQZTreeNode::StaticClass()
             ? ItemClassOf<TQZTreeNode>()
             : (fParentNodes ? fParentNodes->ItemClass() : ItemClassOf<TQZTreeNode>());
}

void TQZTreeNode::AfterCreate() {
  TQZCollectionItem::AfterCreate();
  if (!fNodes) fNodes = GetNodesClass()(this, GetNodeClass());
}

TQZTreeNode* TQZTreeNode::NewDetachedLike(TQZTreeNode* like) {
  TQZItemClass cls;
  if (like->fParentNodes) cls = like->fParentNodes->ItemClass();
  if (!cls && like->fTree) cls = like->fTree->GetNodeClass();
  if (!cls) cls = ItemClassOf<TQZTreeNode>();
  TQZBaseCollectionItem* created = cls.Construct();
  auto* node = dynamic_cast<TQZTreeNode*>(created);
  if (!node) {
    created->Free();
    node = New<TQZTreeNode>();
  }
  Owned<TQZTreeNode> owned(node);
  node->fNodes = like->GetNodesClass()(node, like->GetNodeClass());
  node->AfterCreate();
  return owned.detach();
}

void TQZTreeNode::Renumber() {
  if (!fTree) return;
  TQZTree* tree = fTree;
  Walk(this, [tree](TQZTreeNode* n) { n->fNodeID = tree->NextNodeID(); });
}

void TQZTreeNode::SetCollection(TQZBaseCollection* value) {
  auto* target = dynamic_cast<TQZTreeNodes*>(value);
  if (target && IsAncestorOrSelf(this, target->OwnerNode()))
    CreateSenderError(this, SNodeMoveIntoOwnSubtree)->Raise();
  // The notices of the move may free this node, its old or new parent: both collections and
  // their owners stay valid until the move is over.
  const TNodesHold leaving(fParentNodes, this);
  const TNodesHold arriving(target, nullptr);
  TQZTree* const oldTree = fTree;
  const bool sameTree = target && fTree && target->Tree() == fTree;
  const bool keep = fKeepNodeID;
  if (sameTree) fKeepNodeID = true;
  // Leaving the tree costs the subtree its numbers; a refused move gives them back.
  std::vector<int32_t> numbers;
  if (oldTree && !sameTree) Walk(this, [&](TQZTreeNode* n) { numbers.push_back(n->fNodeID); });
  try {
    TQZCollectionItem::SetCollection(value);
  } catch (...) {
    fKeepNodeID = keep;
    if (!numbers.empty() && fTree == oldTree) {
      size_t i = 0;
      Walk(this, [&](TQZTreeNode* n) {
        if (i < numbers.size()) n->fNodeID = numbers[i++];
      });
    }
    throw;
  }
  fKeepNodeID = keep;
}

void TQZTreeNode::ClearNodes() {
  if (fNodes) fNodes->Clear();
}

void TQZTreeNode::Assign(TQZObject* source) {
  if (source == this) return;
  if (auto* src = dynamic_cast<TQZTreeNode*>(source); src && Related(this, src)) {
    Owned<TQZTreeNode> copy(NewDetachedLike(src));
    copy->Assign(src);
    Assign(copy.get());
    return;
  }
  TQZBaseCollection* owning = Collection();
  // The notices about the old and the new children may free this node, its parent or its
  // child collection: they stay valid, as disposed shells, until the copy is over.
  const Ref<TQZBaseCollection> keepOwning(owning);
  const Ref<TQZTreeNode> keepThis(this);
  if (owning) owning->BeginUpdate();
  try {
    TQZCollectionItem::Assign(source);
    if (fNodes) {
      if (auto* src = dynamic_cast<TQZTreeNode*>(source); src && src->fNodes)
        fNodes->Assign(src->fNodes);
      else
        fNodes->Clear();
    }
  } catch (...) {
    if (owning) owning->EndUpdate();
    throw;
  }
  if (owning) owning->EndUpdate();
}

void TQZTreeNode::AssignUnique(TQZObject* source) {
  TQZBaseCollection* owning = Collection();
  TQZTree* const tree = fTree;
  IQZNamedObjectList* index = tree ? tree->NameIndex() : nullptr;
  // As in Assign: a notice handler may free this node, its parent or its child collection (the
  // node then leaves the tree, and only the brackets are closed).
  const Ref<TQZBaseCollection> keepOwning(owning);
  const Ref<TQZTreeNode> keepThis(this);
  if (owning) owning->BeginUpdate();
  if (index) index->BeginUpdate();
  try {
    Assign(source);
    if (fTree) fTree->MakeNamesUnique(this);
  } catch (...) {
    try {
      EndNameIndexUpdate(index, tree);
    } catch (...) {
    }
    if (owning) owning->EndUpdate();
    throw;
  }
  try {
    EndNameIndexUpdate(index, tree);
  } catch (...) {
    if (owning) owning->EndUpdate();
    throw;
  }
  if (owning) owning->EndUpdate();
}

void TQZTreeNode::CopyFrom(TQZObject* source, int32_t maxLevel, void* context) {
  if (auto* src = dynamic_cast<TQZTreeNode*>(source); src && Related(this, src)) {
    // Clearing this node's children would free a descendant source, and a source above this
    // node would grow while it is being copied: copy it aside first (the filter and the level
    // limit apply to the original nodes), then take the copy's structure and numbers.
    Owned<TQZTreeNode> copy(NewDetachedLike(src));
    TQZTree::CopyDetached(fTree, src, copy.get(), maxLevel, context);
    Assign(copy.get());
    if (fTree) {
      std::vector<TQZTreeNode*> mine, theirs;
      Walk(this, [&mine](TQZTreeNode* n) { mine.push_back(n); });
      Walk(copy.get(), [&theirs](TQZTreeNode* n) { theirs.push_back(n); });
      for (size_t i = 0; i < mine.size() && i < theirs.size(); ++i)
        fTree->CopyNodeID(theirs[i], mine[i]);
    }
    return;
  }
  TQZBaseCollection* owning = Collection();
  // As in Assign: a notice handler may free this node, its parent or its child collection.
  const Ref<TQZBaseCollection> keepOwning(owning);
  const Ref<TQZTreeNode> keepThis(this);
  if (owning) owning->BeginUpdate();
  try {
    TQZCollectionItem::Assign(source);
    ClearNodes();
    if (auto* src = dynamic_cast<TQZTreeNode*>(source)) {
      if (fTree) fTree->CopyNodeID(src, this);
      if (maxLevel == 0 || src->GetLevel() < maxLevel) {
        if (src->fNodes && fNodes) {
          // A handler may have freed the child collection (or this node) meanwhile.
          for (int32_t i = 0; fNodes && i < src->fNodes->GetCount(); ++i) {
            TQZTreeNode* child = src->fNodes->GetNode(i);
            if (fTree && !fTree->CanCopyNode(child, context)) continue;
            fNodes->AddNode()->CopyFrom(child, maxLevel, context);
          }
        }
      }
    }
  } catch (...) {
    if (owning) owning->EndUpdate();
    throw;
  }
  if (owning) owning->EndUpdate();
}

void TQZTreeNode::BeforeNameChange(std::string_view newName) {
  TQZCollectionItem::BeforeNameChange(newName);
  // The root is in no collection: the tree checks it directly.
  if (!fTree || fParentNodes || fTree->Root() != this) return;
  const TQZTreeOptions options = fTree->GetOptions();
  if (options.Contains(toIdentifiers) && !fTree->CheckNodeName(this, newName))
    CreateSenderErrorFmt(this, SInvalidIdentifier, {newName})->Raise();
  if (options.Contains(toNameIndex) && !fTree->InUpdate() && fTree->fIndexUpdateCount == 0) {
    TQZTreeNode* other = fTree->FindNode(newName);
    if (other && other != this)
      CreateSenderErrorFmt(this, SItemNameExists, {ItemTypeName(), newName})->Raise();
  }
}

void TQZTreeNode::AfterNameChange(std::string_view oldName) {
  TQZCollectionItem::AfterNameChange(oldName);
  if (!fTree || fParentNodes || fTree->Root() != this) return;
  if (IQZNamedObjectList* index = fTree->NameIndex()) {
    if (!index->RenameEntry(this, oldName, Name())) index->AddEntry(Name(), this);
  }
}

void TQZTreeNode::Changed(bool allItems) {
  TQZCollectionItem::Changed(allItems);
  if (fTree && !fParentNodes && !fParent && fTree->Root() == this) fTree->Changed(nullptr, this);
}

void TQZTreeNode::DoDispose() {
  if (TQZTreeNodes* nodes = std::exchange(fNodes, nullptr)) nodes->Free();
  // Leaving the collection notifies: a handler may free the parent meanwhile.
  const TNodesHold leaving(fParentNodes, nullptr);
  TQZCollectionItem::DoDispose();
  // A node held beyond its tree (the root) must not reach the freed tree.
  fTree = nullptr;
  fParent = nullptr;
  fParentNodes = nullptr;
}

// ---------------------------------------------------------------------------------------
// TQZTreeNodes

TQZTreeNodes::TQZTreeNodes(TQZObject* owner, TQZItemClass itemClass) noexcept
    : TQZCollection(owner, itemClass) {
  if (auto* node = dynamic_cast<TQZTreeNode*>(owner)) {
    fOwnerNode = node;
    fTree = node->Tree();
  }
}

TQZItemClass TQZTreeNodes::DefaultItemClass(TQZObject* owner) const {
  if (ItemClass()) return ItemClass();
  if (auto* node = dynamic_cast<TQZTreeNode*>(owner)) {
    if (node->Tree()) return node->Tree()->GetNodeClass();
  }
  if (fTree) return fTree->GetNodeClass();
  return ItemClassOf<TQZTreeNode>();
}

// Nodes of a tree are always named by the tree (MakeUniqueName) when added without a name.
// The nodes' collections answer the tree's options as their own bits.
static_assert(TQZTreeOptions{toIdentifiers}.Bits() == TQZCollectionOptions{coIdentifiers}.Bits() &&
              TQZTreeOptions{toNameIndex}.Bits() == TQZCollectionOptions{coNameIndex}.Bits() &&
              TQZTreeOptions{toCaseSensitive}.Bits() ==
                  TQZCollectionOptions{coCaseSensitive}.Bits());

TQZCollectionOptions TQZTreeNodes::Options() const {
  if (!fTree) return {};
  return TQZCollectionOptions::FromBits(fTree->GetOptions().Bits()) |
         TQZCollectionOptions{coAutoName};
}

std::string TQZTreeNodes::ItemBaseName() const {
  return fTree ? fTree->GetNodeBaseName(const_cast<TQZTreeNodes*>(this))
               : TQZCollection::ItemBaseName();
}

bool TQZTreeNodes::IsValidItemName(TQZCollectionItem* item, std::string_view name) const {
  if (!fTree) return TQZCollection::IsValidItemName(item, name);
  return fTree->CheckNodeName(dynamic_cast<TQZTreeNode*>(item), name);
}

TQZCollectionItem* TQZTreeNodes::FindItemByNameInternal(std::string_view name) const {
  // The index is shared by every level: names are unique in the whole tree.
  if (fTree && fTree->NameIndex())
    return dynamic_cast<TQZTreeNode*>(fTree->NameIndex()->FindObject(name));
  return TQZCollection::FindItemByNameInternal(name);
}

std::string TQZTreeNodes::GenerateItemName(TQZCollectionItem* item, std::string& displayName) {
  if (!fTree) return TQZCollection::GenerateItemName(item, displayName);
  std::string name;
  fTree->MakeUniqueName(name, dynamic_cast<TQZTreeNode*>(item), 0);
  return name;
}

void TQZTreeNodes::Update(TQZBaseCollectionItem* item) {
  TQZCollection::Update(item);
  if (fTree) fTree->Changed(this, item);
}

IQZNamedObjectList* TQZTreeNodes::NameIndex() const noexcept {
  return fTree ? fTree->NameIndex() : nullptr;
}

// The tree's index is looked up when needed (NameIndex): the collection keeps none of its own,
// so a subtree that leaves its tree holds on to nothing of it.
Ref<IQZNamedObjectList> TQZTreeNodes::CreateNameIndex(TQZCollectionOptions /*options*/) {
  return nullptr;
}

void TQZTreeNodes::ItemNotify(TQZBaseCollectionItem* base, TCollectionNotification action) {
  auto* node = dynamic_cast<TQZTreeNode*>(base);
  if (!node) {
    TQZCollection::ItemNotify(base, action);
    return;
  }
  // A node whose arrival was refused before the tree heard of it leaves without a word too.
  const bool unannounced = action == cnExtracting && node == fArriving;
  if (unannounced) fArriving = nullptr;
  if (action == cnDeleting && fTree) {
    // The tree's handler may free the node on this notice (it then leaves the tree by the
    // usual extracting steps). The reference held here keeps the memory until the Free that
    // always follows the deleting notice: that Free finds a disposed shell and drops this
    // reference, so the node goes once and nothing more is said about it. The handler may
    // also free the parent (and with it this collection and the node).
    const TNodesHold hold(this, nullptr);
    node->AddRef();
    try {
      fTree->NodeNotify(node, action);
    } catch (...) {
      node->Release();
      throw;
    }
    if (node->IsDisposed() || IsDisposed()) return;
    try {
      TQZCollection::ItemNotify(base, action);
    } catch (...) {
      node->Release();
      throw;
    }
    node->Release();
    return;
  }
  if (action == cnExtracting && fTree && !unannounced) {
    const TNodesHold hold(this, node);
    fTree->NodeNotify(node, action);
    // The handler freed the parent: disposing this collection took the node out already.
    if (IsDisposed()) return;
  }
  if (action == cnAdded) {
    fArriving = node;
    node->fParentNodes = this;
    node->fParent = fOwnerNode;
    node->fTree = fOwnerNode ? fOwnerNode->Tree() : fTree;
    if (node->fTree && !node->fKeepNodeID) node->Renumber();
    // The subtree follows into the tree.
    if (node->fNodes) {
      TQZTree* tree = node->fTree;
      Walk(node, [tree](TQZTreeNode* n) {
        n->fTree = tree;
        if (n->fNodes) n->fNodes->fTree = tree;
      });
    }
  }
  TQZCollection::ItemNotify(base, action);
  if (action == cnAdded) {
    // A subtree from elsewhere joins the index below its node (within one tree it never left).
    if (!node->fKeepNodeID && node->fNodes) {
      if (IQZNamedObjectList* index = node->fTree ? node->fTree->NameIndex() : nullptr) {
        node->fNodes->ForEachDescendant([index](TQZTreeNode* n) { index->AddEntry(n->Name(), n); });
      }
    }
    if (!node->fNodes) node->fNodes = node->GetNodesClass()(node, node->GetNodeClass());
    fArriving = nullptr;
    if (fTree) {
      const TNodesHold hold(this, node);
      fTree->NodeNotify(node, cnAdded);
    }
  } else if (action == cnExtracting) {
    // Leaving the tree (not moving within it): the whole subtree forgets it.
    if (!node->fKeepNodeID && node->fNodes) {
      IQZNamedObjectList* index = node->fTree ? node->fTree->NameIndex() : nullptr;
      node->fNodes->ForEachDescendant([index](TQZTreeNode* n) {
        if (index) index->TryRemove(n->Name(), n);
        n->fTree = nullptr;
      });
      Walk(node, [](TQZTreeNode* n) {
        if (n->fNodes) n->fNodes->fTree = nullptr;
      });
    }
    node->fParentNodes = nullptr;
    node->fParent = nullptr;
    node->fTree = nullptr;
    if (!node->fKeepNodeID) node->fNodeID = -1;
  }
}

void TQZTreeNodes::Clear() {
  const TNodesHold hold(this, nullptr);
  TQZCollection::Clear();
}

void TQZTreeNodes::Assign(TQZObject* source) {
  const TNodesHold hold(this, nullptr);
  TQZCollection::Assign(source);
}

void TQZTreeNodes::InsertItem(TQZBaseCollectionItem* item) {
  // A handler freed this collection while it was being filled (an assignment whose clearing
  // notices freed it): a shell takes no items, they would never be freed.
  if (IsDisposed()) CreateSenderError(this, SItemRemovedWhileAdding)->Raise();
  // The notices of the arrival may free this collection's owner (and the collection).
  const TNodesHold hold(this, dynamic_cast<TQZTreeNode*>(item));
  TQZCollection::InsertItem(item);
}

void TQZTreeNodes::RemoveItem(TQZBaseCollectionItem* item) {
  const TNodesHold hold(this, dynamic_cast<TQZTreeNode*>(item));
  TQZCollection::RemoveItem(item);
}

void TQZTreeNodes::DoDispose() {
  // Freed on its own (not by its node): the node is left without a child collection rather
  // than with a dangling one.
  if (fOwnerNode && fOwnerNode->fNodes == this) fOwnerNode->fNodes = nullptr;
  TQZCollection::DoDispose();
  fTree = nullptr;
  fOwnerNode = nullptr;
  fArriving = nullptr;
}

void TQZTreeNodes::ForEachDescendant(const std::function<void(TQZTreeNode*)>& f) const {
  for (int32_t i = 0; i < GetCount(); ++i) Walk(GetNode(i), f);
}

// ---------------------------------------------------------------------------------------
// TQZTree

Ref<IQZNamedObjectList> TQZTree::CreateIndex() const {
  const TQZTreeOptions options = GetOptions();
  Ref<TQZInterfacedNamedObjectList> index = Make<TQZInterfacedNamedObjectList>(false);
  index->set_CaseSensitive(options.Contains(toCaseSensitive));
  index->set_UseLocale(!options.Contains(toIdentifiers));
  return Ref<IQZNamedObjectList>(static_cast<IQZNamedObjectList*>(index.get()));
}

void TQZTree::AfterConstruction() noexcept {
  TQZComponent::AfterConstruction();
  if (GetOptions().Contains(toNameIndex)) fNameIndex = CreateIndex();
  fFlagA = false;
  fFlagB = true;
  fLastNodeID = -1;
  TQZBaseCollectionItem* item = GetNodeClass().Construct();
  fRoot = static_cast<TQZTreeNode*>(item);
  fRoot->SetTree(this);
  fRoot->SetName("Root");
  fRoot->AfterCreate();
}

void TQZTree::NodeNotify(TQZTreeNode* node, TQZTreeNodeAction action) {
  if (fUpdateCount > 0) {
    fPending = true;
    return;
  }
  if (OnNodeNotify) OnNodeNotify(node, action);
}

void TQZTree::Changed(TQZObject* first, TQZObject* second) {
  if (fUpdateCount > 0) {
    fPending = true;
    return;
  }
  if (OnChange) OnChange(first, second);
}

void TQZTree::CopyDetached(TQZTree* filter, TQZTreeNode* src, TQZTreeNode* dst, int32_t maxLevel,
                           void* context) {
  dst->TQZCollectionItem::Assign(src);
  dst->fNodeID = src->fNodeID;
  if (maxLevel != 0 && src->GetLevel() >= maxLevel) return;
  if (!src->fNodes || !dst->fNodes) return;
  for (int32_t i = 0; i < src->fNodes->GetCount(); ++i) {
    TQZTreeNode* child = src->fNodes->GetNode(i);
    if (filter && !filter->CanCopyNode(child, context)) continue;
    CopyDetached(filter, child, dst->fNodes->AddNode(), maxLevel, context);
  }
}

int32_t TQZTree::AssignNodes(TQZObject* source, int32_t maxLevel, void* context) {
  if (source == this) return fLastNodeID;
  if (auto* node = dynamic_cast<TQZTreeNode*>(source); node && Related(fRoot, node)) {
    // A node of this tree would go with the root's children: copy it aside first (what the
    // copy keeps is decided on the original nodes), then into the root with its numbers.
    const int32_t last = fLastNodeID;
    {
      Owned<TQZTreeNode> copy(TQZTreeNode::NewDetachedLike(node));
      CopyDetached(this, node, copy.get(), maxLevel, context);
      fRoot->Assign(copy.get());
      std::vector<TQZTreeNode*> mine, theirs;
      GetNodes(twAll, mine);
      Walk(copy.get(), [&theirs](TQZTreeNode* n) { theirs.push_back(n); });
      for (size_t i = 0; i < mine.size() && i < theirs.size(); ++i) CopyNodeID(theirs[i], mine[i]);
    }
    fLastNodeID = last;
    return fLastNodeID;
  }
  if (auto* tree = dynamic_cast<TQZTree*>(source)) {
    fRoot->CopyFrom(tree->fRoot, maxLevel, context);
    fLastNodeID = tree->fLastNodeID;
  } else if (auto* node = dynamic_cast<TQZTreeNode*>(source)) {
    fRoot->CopyFrom(node, maxLevel, context);
    if (node->Tree()) fLastNodeID = node->Tree()->fLastNodeID;
  }
  return fLastNodeID;
}

void TQZTree::MakeUniqueName(std::string& name, TQZTreeNode* node, int32_t offset) {
  TQZTreeNodes* coll = node ? node->ParentNodes() : nullptr;
  const std::string prefix = GetNodeNamePrefix(coll);
  const int32_t number = (node ? node->NodeID() : 0) + offset;
  const std::string base = GetNodeBaseName(coll);
  if (!prefix.empty()) {
    for (int32_t n = number;; ++n) {
      std::string candidate = prefix + "_" + base + std::to_string(n);
      TQZTreeNode* found = FindNode(candidate);
      if (!found || found == node) {
        name = candidate;
        return;
      }
    }
  }
  name = base + std::to_string(number);
  UniqueNodeName(name, node);
}

void TQZTree::UniqueNodeName(std::string& name, TQZTreeNode* node) {
  if (fNameIndex) name = fNameIndex->MakeUniqueNameFor(node, name);
}

bool TQZTree::IsValidNodeName(std::string_view name) const {
  if (name.empty()) return false;
  if (name[0] >= '0' && name[0] <= '9') return false;
  for (char ch : name) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                    (ch >= '0' && ch <= '9') || ch == '_';
    if (!ok) return false;
  }
  return true;
}

void TQZTree::Clear() {
  TQZTreeNodes* nodes = Nodes();
  if (!nodes || nodes->GetCount() == 0) return;
  BeginUpdate();
  try {
    nodes->Clear();
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TQZTree::BeginUpdate() {
  ++fUpdateCount;
  ++fIndexUpdateCount;
  if (fNameIndex) fNameIndex->BeginUpdate();
}

void TQZTree::EndUpdate(bool notify) {
  // Both counts close before anything can raise, so an error never leaves the tree inside a
  // bracket; equal names left in the index at the outermost end are the tree's error.
  --fIndexUpdateCount;
  const bool fire = --fUpdateCount == 0 && fPending;
  if (fire) fPending = false;
  try {
    if (fire && notify && OnChange) OnChange(nullptr, nullptr);
  } catch (...) {
    EndNameIndexUpdate(fNameIndex.get(), this);
    throw;
  }
  EndNameIndexUpdate(fNameIndex.get(), this);
}

TQZTreeNode* TQZTree::FindNode(std::string_view name) const {
  if (fNameIndex) return dynamic_cast<TQZTreeNode*>(fNameIndex->FindObject(name));
  TQZTreeNode* found = nullptr;
  if (!fRoot) return nullptr;
  std::function<bool(TQZTreeNode*)> search = [&](TQZTreeNode* n) -> bool {
    if (SameText(n->Name(), name)) {
      found = n;
      return true;
    }
    if (TQZTreeNodes* nodes = n->Nodes())
      for (int32_t i = 0; i < nodes->GetCount(); ++i)
        if (search(nodes->GetNode(i))) return true;
    return false;
  };
  search(fRoot);
  return found;
}

int32_t TQZTree::GetNodeCount() const {
  int32_t count = 0;
  if (fRoot) Walk(fRoot, [&count](TQZTreeNode*) { ++count; });
  return count;
}

void TQZTree::GetNodes(int32_t kind, std::vector<TQZTreeNode*>& nodes, TQZTreeNode* start) const {
  nodes.clear();
  if (kind == twPath && !start) kind = twAll;
  switch (kind) {
    case twAll:
    case twLeaves: {
      TQZTreeNode* from = start ? start : fRoot;
      if (!from) return;
      const bool leaves = kind == twLeaves;
      size_t n = 0;
      Walk(from, [&](TQZTreeNode* node) {
        if (!leaves || !node->Nodes() || node->Nodes()->GetCount() == 0) ++n;
      });
      nodes.reserve(n);
      Walk(from, [&](TQZTreeNode* node) {
        if (!leaves || !node->Nodes() || node->Nodes()->GetCount() == 0) nodes.push_back(node);
      });
      return;
    }
    case twPath: {
      nodes.resize(static_cast<size_t>(start->GetLevel()) + 1);
      size_t i = nodes.size();
      for (TQZTreeNode* n = start; n; n = n->Parent()) nodes[--i] = n;
      return;
    }
    default:
      CreateError(STreeWalkMissing)->Raise();
  }
}

void TQZTree::RecreateNameIndex() {
  const TQZTreeOptions options = GetOptions();
  const bool want = options.Contains(toNameIndex);
  if (fNameIndex && fIndexUpdateCount > 0) {
    CreateSenderError(this, SRecreateNameIndex)->Raise();
  }
  if (!want) {
    if (fNameIndex) fNameIndex->Clear();
    fNameIndex = nullptr;
    return;
  }
  if (fNameIndex) {
    fNameIndex->set_CaseSensitive(options.Contains(toCaseSensitive));
    fNameIndex->set_UseLocale(!options.Contains(toIdentifiers));
    return;
  }
  fNameIndex = CreateIndex();
  if (fRoot) Walk(fRoot, [this](TQZTreeNode* n) { fNameIndex->AddEntry(n->Name(), n); });
}

void TQZTree::MakeNamesUnique(TQZTreeNode* start) {
  if (!fRoot) return;
  Ref<IQZNamedObjectList> index = fNameIndex;
  if (!index) {
    index = CreateIndex();
    index->set_AllowDuplicates(true);
    Walk(fRoot, [&](TQZTreeNode* n) { index->AddEntry(n->Name(), n); });
  }
  auto below = [start](TQZTreeNode* n) {
    for (TQZTreeNode* p = n; p; p = p->Parent())
      if (p == start) return true;
    return false;
  };
  // Runs of equal names under the index's own comparison (its case and locale rules), in
  // index order. Without a start node the first of a run keeps its name; with one, every
  // member at or below the start node is a candidate.
  std::vector<TQZTreeNode*> candidates;
  const int32_t count = index->get_Count();
  for (int32_t i = 0; i < count;) {
    int32_t j = i + 1;
    while (j < count && index->CompareItems(i, j) == 0) ++j;
    if (j - i > 1) {
      for (int32_t k = start ? i : i + 1; k < j; ++k) {
        auto* n = dynamic_cast<TQZTreeNode*>(index->get_Objects(k));
        if (n && (!start || below(n))) candidates.push_back(n);
      }
    }
    i = j;
  }
  // In index order each candidate takes the name the index gives it: a candidate whose name
  // no other node holds any more (the last of a run of candidates) keeps it.
  for (TQZTreeNode* n : candidates) {
    const std::string old = n->Name();
    const std::string fresh = index->MakeUniqueNameFor(n, old);
    if (fresh == old) continue;
    n->SetName(fresh);
    if (index != fNameIndex) index->RenameEntry(n, old, fresh);
  }
}

void TQZTree::Assign(TQZObject* source) {
  if (source == this) return;
  auto* tree = dynamic_cast<TQZTree*>(source);
  if (!tree) {
    TQZComponent::Assign(source);
    return;
  }
  BeginUpdate();
  try {
    fRoot->Assign(tree->fRoot);
    std::vector<TQZTreeNode*> mine, theirs;
    GetNodes(twAll, mine);
    tree->GetNodes(twAll, theirs);
    for (size_t i = 0; i < mine.size() && i < theirs.size(); ++i)
      mine[i]->fNodeID = theirs[i]->fNodeID;
    fLastNodeID = tree->fLastNodeID;
    fPending = true;
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TQZTree::BeforeDispose() noexcept {
  if (!IsDisposed() && OnNodeNotify) {
    try {
      OnNodeNotify(nullptr, cnExtracting);
    } catch (...) {
    }
  }
  TQZComponent::BeforeDispose();
}

void TQZTree::DoDispose() {
  if (fNameIndex) {
    fNameIndex->Clear();
    fNameIndex = nullptr;
  }
  if (TQZTreeNode* root = std::exchange(fRoot, nullptr)) root->Free();
  TQZComponent::DoDispose();
}

}  // namespace qz
