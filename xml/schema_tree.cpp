/*
 * Builds a tree of nodes from an XML schema, finds nodes by path and keeps track of which are
 * selected. Rebuild fetches the schema through OnGetXSD and makes a node for each global element;
 * complex ones not asked for wait in fUnbuiltRoots until BuildLazyRoot fills them. References and
 * recursive types get no children while building; Expand later copies them from the target or from
 * the ancestor of the same type. Path is the key of the tree's tables, so names, namespaces and
 * node types are changed through the setters. Selection enters through set_Selected, which also
 * adjusts ancestors and descendants.
 */
#include "xml/schema_tree.h"

#include <algorithm>
#include <atomic>

#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"

namespace qz {
namespace {

// "Order" in "urn:a" gives "/Order{urn:a}". The braces are written for an empty namespace too, as
// in "/Order{}".
std::string RootPathOf(std::string_view name, std::string_view ns) {
  std::string p = "/";
  p += name;
  p += '{';
  p += ns;
  p += '}';
  return p;
}

Ref<IQZXMLSchemaTreeNode> NodeRef(TQZXMLSchemaTreeNode* node) {
  return Ref<IQZXMLSchemaTreeNode>(node);
}

TQZXMLSchemaTreeNode* NodeOf(IQZXMLSchemaTreeNode* intf) {
  return dynamic_cast<TQZXMLSchemaTreeNode*>(intf);
}

// A maximum of -1 counts as repeated just as 2 does. Without restrictions the element is taken to
// occur once.
bool IsRepeatedElement(IQZXSD_Element* e) {
  Ref<IQZXSD_ElementRestrictions> r = e->get_Restrictions();
  if (!r) return false;
  int32_t max = r->get_MaxOcc();
  return max > 1 || max == -1;
}

int32_t ElementMinOcc(IQZXSD_Element* e) {
  Ref<IQZXSD_ElementRestrictions> r = e->get_Restrictions();
  // 1 is also the XSD default for minOccurs.
  return r ? r->get_MinOcc() : 1;
}

// Looks through nested aggregators: a sequence that holds nothing but an empty choice is empty
// too, and so is one with a maximum of 0, whatever its children.
bool IsEmptyAggregator(IQZXSD_Aggregator* a) {
  if (a->get_MaxOcc() == 0) return true;
  int32_t n = a->get_ChildCount();
  for (int32_t i = 0; i < n; ++i) {
    Ref<IQZXSD_Element> e;
    Ref<IQZXSD_Aggregator> g;
    if (a->QueryChild(i, e, g) == arElement) {
      if (e) return false;
    } else if (g && !IsEmptyAggregator(g.get())) {
      return false;
    }
  }
  return true;
}

// A child aggregator gets a group node of its own unless it is a single sequence inside a
// sequence.
bool NeedsOwnGroup(IQZXSD_Aggregator* a, TQZXMLSchemaTreeNode* group) {
  // An optional sequence (minimum 0) or a choice inside a sequence keeps its node, since merging
  // it would lose that its members are optional or exclusive. BuildGroupContent asks this twice
  // for an aggregator, once to count and once to build, and relies on equal answers.
  return !(a->get_MinOcc() == 1 && a->get_MaxOcc() == 1 && a->get_AggregateType() == atSequence &&
           group->AggregateType == atSequence);
}

// The children of the node's collection interface.
class TQZXMLSchemaTreeNodes
    : public TQZImplements<TQZCustomInterfacedObject, IQZXMLSchemaTreeNodes> {
  QZ_CLASS(TQZXMLSchemaTreeNodes, TQZCustomInterfacedObject)

 public:
  explicit TQZXMLSchemaTreeNodes(TQZXMLSchemaTreeNode* owner) : fOwner(owner) {}
  Ref<IQZXMLSchemaTree> get_Tree() override { return fOwner->get_Tree(); }
  int32_t get_Count() override { return static_cast<int32_t>(fOwner->Children().size()); }
  Ref<IQZXMLSchemaTreeNode> getItem(int32_t index) override {
    // Read from the node at the time of the call, so the collection shows later changes to the
    // children.
    const auto& c = fOwner->Children();
    if (index < 0 || static_cast<size_t>(index) >= c.size()) RaiseListIndexError(index);
    return NodeRef(c[static_cast<size_t>(index)]);
  }

 private:
  // Holds a reference, as the collection may be kept longer than the caller's own reference to the
  // node.
  Ref<TQZXMLSchemaTreeNode> fOwner;
};

std::atomic<TBuildSchemaTreeFunc> gBuildSchemaTree{nullptr};

void DefaultBuildSchemaTree(Ref<IQZXMLSchemaTree>& tree, TQZXMLSchemaTree::TGetXSDEvent onGetXSD) {
  auto* t = New<TQZXMLSchemaTree>(false, false);
  // The caller's reference takes the tree before Rebuild runs, so an exception from there does not
  // lose it. No paths are passed, hence complex roots stay unbuilt until they are needed.
  tree = Ref<IQZXMLSchemaTree>::Adopt(static_cast<IQZXMLSchemaTree*>(t));
  t->OnGetXSD = std::move(onGetXSD);
  t->Rebuild({});
}

// Ends a selection update on every way out of a scope.
class TSelectionUpdate {
 public:
  TSelectionUpdate(TQZXMLSchemaTree* tree, bool notify) : fTree(tree), fNotify(notify) {
    fTree->BeginUpdateSelection();
  }
  // May raise, because ending the update can call the change handler; hence noexcept(false).
  ~TSelectionUpdate() noexcept(false) {
    // More exceptions in flight than at construction means that this scope is being unwound.
    // Comparing counts keeps the guard correct when it is itself used during the unwinding of
    // another exception.
    if (std::uncaught_exceptions() > fUncaught) {
      try {
        fTree->EndUpdateSelection(false);
      } catch (...) {  // the first error is the one that travels
      }
    } else {
      fTree->EndUpdateSelection(fNotify);
    }
  }
  TSelectionUpdate(const TSelectionUpdate&) = delete;
  TSelectionUpdate& operator=(const TSelectionUpdate&) = delete;

 private:
  TQZXMLSchemaTree* fTree;
  bool fNotify;
  int fUncaught = std::uncaught_exceptions();
};

}  // namespace

// Returns the first child with that display name; later ones of the same name are reached by
// index.
Ref<IQZXMLSchemaTreeNode> IQZXMLSchemaTreeNodes::getNode(std::string_view Name) {
  for (int32_t i = 0, n = get_Count(); i < n; ++i) {
    Ref<IQZXMLSchemaTreeNode> node = getItem(i);
    if (node && node->get_DisplayName() == Name) return node;
  }
  return nullptr;
}

// =======================================================================================
// Wildcard

bool TQZXMLSchemaWildcard::Match(std::string_view namespaceURI) const {
  // An empty set matches any namespace, even with Other set. With {"urn:a"} and Other true,
  // "urn:b" matches and "urn:a" does not.
  if (Namespaces.empty()) return true;
  bool found = Namespaces.count(std::string(namespaceURI)) > 0;
  return Other ? !found : found;
}

// =======================================================================================
// Node: structure

TQZXMLSchemaTreeNode::TQZXMLSchemaTreeNode(TQZXMLSchemaTree* tree,
                                           TQZXMLSchemaTreeNode* parent) noexcept
    : fTree(tree), fParent(parent) {}

// Children go first, while fTree is still set: ClearChildren needs the tree to take them out of
// its tables.
void TQZXMLSchemaTreeNode::DoDispose() {
  ClearChildren();
  fTree = nullptr;
  fParent = nullptr;
  Substitutes.clear();
  SubstitutionHead = nullptr;
  Wildcard.reset();
  ResetReadingLinks();
  Origin = nullptr;
  Duplicates.reset();
  Value.VariantValue = Variant();
  TQZObject::DoDispose();
}

bool TQZXMLSchemaTreeNode::IsTreeRoot() const noexcept { return fTree && fTree->fRoot == this; }

// Root nodes stand for the global elements of the schema. They hang below the tree root, the
// single node whose path is "/".
bool TQZXMLSchemaTreeNode::IsRootNode() const noexcept { return fParent && fParent->IsTreeRoot(); }

// Climbs from this node, itself included; gives null for the tree root.
TQZXMLSchemaTreeNode* TQZXMLSchemaTreeNode::RootNode() noexcept {
  TQZXMLSchemaTreeNode* n = this;
  while (n && !n->IsRootNode()) n = n->fParent;
  return n;
}

// Searches the parent's list, so the cost grows with the number of siblings. -1 means no parent.
int32_t TQZXMLSchemaTreeNode::Index() const noexcept {
  if (!fParent) return -1;
  const auto& c = fParent->fChildren;
  auto it = std::find(c.begin(), c.end(), this);
  return it == c.end() ? -1 : static_cast<int32_t>(it - c.begin());
}

// The search starts at the parent, so a node is not below itself.
bool TQZXMLSchemaTreeNode::IsBelow(const TQZXMLSchemaTreeNode* ancestor) const noexcept {
  for (const TQZXMLSchemaTreeNode* n = fParent; n; n = n->fParent)
    if (n == ancestor) return true;
  return false;
}

// An index that is negative or past the end appends. NodeAdding comes first because it raises at
// the node limit, before anything is allocated. The new node has no path entry until a setter
// gives it one.
TQZXMLSchemaTreeNode* TQZXMLSchemaTreeNode::NewChild(int32_t index) {
  if (!fTree) return nullptr;
  fTree->NodeAdding();
  auto* node = New<TQZXMLSchemaTreeNode>(fTree, this);
  if (index < 0 || static_cast<size_t>(index) >= fChildren.size())
    fChildren.push_back(node);
  else
    fChildren.insert(fChildren.begin() + index, node);
  return node;
}

TQZXMLSchemaTreeNode* TQZXMLSchemaTreeNode::AddChild() { return NewChild(-1); }

TQZXMLSchemaTreeNode* TQZXMLSchemaTreeNode::InsertChild(int32_t index) {
  // Clamped because NewChild would take a negative index as a request to append.
  return NewChild(std::max(index, 0));
}

// NodeRemoved runs before Free, while the child still knows its parent, tree and path, from which
// its table entries are found. Deeper levels follow in the same way when the child is disposed.
void TQZXMLSchemaTreeNode::ClearChildren() {
  while (!fChildren.empty()) {
    TQZXMLSchemaTreeNode* child = fChildren.back();
    fChildren.pop_back();
    if (fTree) fTree->NodeRemoved(child);
    child->Free();
  }
}

// Builds a root node that is still waiting before handing out its children. Code that reads
// fChildren directly sees such a root as empty.
const std::vector<TQZXMLSchemaTreeNode*>& TQZXMLSchemaTreeNode::SubNodes() {
  if (fTree && IsRootNode()) fTree->BuildLazyRoot(this);
  return fChildren;
}

// =======================================================================================
// Node: remote interface

Ref<IQZXMLSchemaTree> TQZXMLSchemaTreeNode::get_Tree() {
  return fTree ? Ref<IQZXMLSchemaTree>(fTree) : nullptr;
}

Ref<IQZXMLSchemaTreeNode> TQZXMLSchemaTreeNode::get_ParentNode() {
  // The tree root is not given out as a parent, so root nodes appear to have none.
  if (!fParent || fParent->IsTreeRoot()) return nullptr;
  return NodeRef(fParent);
}

Ref<IQZXMLSchemaTreeNodes> TQZXMLSchemaTreeNode::get_SubNodes() {
  SubNodes();
  return Make<TQZXMLSchemaTreeNodes>(this);
}

// The tree root has level 0 and a root node level 1; IsPathResolvable depends on this count.
int32_t TQZXMLSchemaTreeNode::get_Level() {
  int32_t level = 0;
  for (TQZXMLSchemaTreeNode* n = fParent; n; n = n->fParent) ++level;
  return level;
}

Ref<IQZXMLSchemaTreeNode> TQZXMLSchemaTreeNode::get_SubstitutionHead() {
  return SubstitutionHead ? NodeRef(SubstitutionHead) : nullptr;
}

Ref<IQZXMLSchemaTreeNode> TQZXMLSchemaTreeNode::get_Reference() {
  if (!IsReference || !fTree) return nullptr;
  // Root nodes sit in the path index from the start, so finding the target does not build it.
  TQZXMLSchemaTreeNode* r = fTree->FindNodeByPath(RootPathOf(Name, NamespaceURI));
  return r ? NodeRef(r) : nullptr;
}

// True for a node whose content has been left out. Recursive nodes qualify at once; a reference
// does so when its target has children or is yet to be built, so a reference to a plain value
// element gives false.
bool TQZXMLSchemaTreeNode::get_CanExpand() {
  if (!fTree || !fChildren.empty() || IsAbstract) return false;
  if (IsRecursive) return true;
  Ref<IQZXMLSchemaTreeNode> ref = get_Reference();
  if (!ref) return false;
  auto* r = NodeOf(ref.get());
  return !r->fChildren.empty() || fTree->IsUnbuiltRoot(r);
}

// A node with content left out has to be expanded before it can be selected. An abstract element
// counts through its substitutes and is not selectable without them.
bool TQZXMLSchemaTreeNode::get_Selectable() {
  if (!fTree) return false;
  return !get_CanExpand() && (!IsAbstract || !Substitutes.empty());
}

void TQZXMLSchemaTreeNode::EnsureRootElementExpanded() {
  if (fTree && IsRootNode()) fTree->BuildLazyRoot(this);
}

Ref<IQZEnumerator> TQZXMLSchemaTreeNode::GetEnumerator() {
  return Make<TQZXMLSchemaTreeNodeEnumerator>(this);
}

// =======================================================================================
// Node: naming and paths

void TQZXMLSchemaTreeNode::RemoveFromIndex() {
  if (!fTree) return;
  auto it = fTree->fPathIndex.find(Path);
  // Two nodes can share a path, and the entry may belong to the other one; it is erased only when
  // it points here.
  if (it != fTree->fPathIndex.end() && it->second == this) fTree->fPathIndex.erase(it);
}

void TQZXMLSchemaTreeNode::EnterIntoIndex() {
  if (!fTree || Name.empty()) return;
  fTree->fHasPathIndex = true;
  // The first node keeps the path. A later one with the same path stays in the tree but is not
  // found by it.
  fTree->fPathIndex.try_emplace(Path, this);
}

// The old entry must go while Path still holds its key; after UpdatePath it could no longer be
// found and would stay behind.
void TQZXMLSchemaTreeNode::SetName(std::string_view value) {
  if (Name == value) return;
  RemoveFromIndex();
  Name = value;
  UpdatePath();
  EnterIntoIndex();
}

void TQZXMLSchemaTreeNode::SetNamespaceURI(std::string_view value) {
  if (NamespaceURI == value) return;
  RemoveFromIndex();
  NamespaceURI = value;
  UpdatePath();
  EnterIntoIndex();
}

// Changes both parts in one step, so a root node does not pass through a half-changed path that
// might collide with another root.
void TQZXMLSchemaTreeNode::SetNameAndNamespace(std::string_view name,
                                               std::string_view namespaceURI) {
  if (Name == name && NamespaceURI == namespaceURI) return;
  RemoveFromIndex();
  Name = name;
  NamespaceURI = namespaceURI;
  UpdatePath();
  EnterIntoIndex();
}

// Composes Path from the parent's path and the node's own name. The index is not touched here:
// callers remove the old entry before and enter the new one after.
void TQZXMLSchemaTreeNode::UpdatePath() {
  std::string old = Path;
  if (!fTree) {
    Path.clear();
  } else if (IsTreeRoot()) {
    Path = "/";
  } else if (IsRootNode()) {
    auto& roots = fTree->fRootPaths;
    // The node's own path is released first, or it would collide with itself and receive a suffix.
    if (!Path.empty()) roots.erase(Path);
    std::string candidate = RootPathOf(Name, NamespaceURI);
    // Root paths are unique: a second "Order" in "urn:a" becomes "/Order_1{urn:a}", a third
    // "/Order_2{urn:a}".
    for (int32_t i = 1; roots.count(candidate); ++i)
      candidate = "/" + Name + "_" + std::to_string(i) + "{" + NamespaceURI + "}";
    roots.insert(candidate);
    Path = std::move(candidate);
  } else {
    std::string p = fParent->Path;
    p += '/';
    if (NodeType == TQZXMLSchemaTreeNodeType::ntAttribute) p += '@';
    p += Name;
    // The namespace is written where it differs from the parent's. Below "/Order{urn:a}" an
    // element Id of the same namespace is "/Order{urn:a}/Id", and an attribute Id without one is
    // "/Order{urn:a}/@Id{}".
    if (NamespaceURI != fParent->NamespaceURI) {
      p += '{';
      p += NamespaceURI;
      p += '}';
    }
    Path = std::move(p);
  }
  // Paths of descendants begin with this one, so they follow; an unchanged path ends the cascade.
  if (Path != old) {
    MoveColumnPath(old);
    UpdateDescendantPaths();
  }
}

// Handles the direct children; UpdatePath goes on to deeper levels for a child whose path changed.
void TQZXMLSchemaTreeNode::UpdateDescendantPaths() {
  for (TQZXMLSchemaTreeNode* child : fChildren) {
    child->RemoveFromIndex();
    child->UpdatePath();
    child->EnterIntoIndex();
  }
}

// Sets a path that need not follow from name and parent. It lasts until UpdatePath runs for this
// node and composes the path anew.
void TQZXMLSchemaTreeNode::SetPathRaw(std::string_view path) {
  if (Path == path) return;
  // The node is re-keyed with its path: a duplicate that takes a stored path must be found,
  // built and told apart from its origin under that path.
  std::string old = Path;
  RemoveFromIndex();
  Path = path;
  // The sets of root paths are keyed by path too, so an unbuilt or duplicate root keeps that state
  // under its new path.
  if (fTree && IsRootNode()) fTree->RootPathMoved(old, Path);
  EnterIntoIndex();
  MoveColumnPath(old);
  UpdateDescendantPaths();
}

void TQZXMLSchemaTreeNode::SetNodeType(TQZXMLSchemaTreeNodeType value) {
  if (NodeType == value) return;
  RemoveFromIndex();
  NodeType = value;
  switch (value) {
    case TQZXMLSchemaTreeNodeType::ntAttribute:
      // XML allows an attribute once per element.
      MaxOcc = 1;
      IsValueField = true;
      break;
    case TQZXMLSchemaTreeNodeType::ntGroup:
      if (fParent) {
        // A group has no name in the schema, so it takes one from its kind and the parent's
        // counter: the second choice below a parent is "Choice #2". AggregateType must be set
        // before the node type for this. Removing a group does not lower the counter, so numbers
        // are not reused.
        int32_t* counter = nullptr;
        std::string_view prefix;
        switch (AggregateType) {
          case atSequence:
            counter = &fParent->SequenceCount;
            prefix = "Sequence #";
            break;
          case atChoice:
            counter = &fParent->ChoiceCount;
            prefix = "Choice #";
            break;
          case atAll:
            counter = &fParent->AllCount;
            prefix = "All #";
            break;
        }
        if (counter) {
          // Assigned directly and not through SetName, since the path and the index are brought up
          // to date at the end of this method.
          Name = std::string(prefix) + std::to_string(*counter + 1);
          ++*counter;
        }
      }
      Comment.clear();
      Value.DataType = dtNone;
      break;
    case TQZXMLSchemaTreeNodeType::ntGroupIdx:
      Comment.clear();
      // An index node is an integer that occurs exactly once and is not a value field.
      Value.DataType = dtInteger;
      IsValueField = false;
      MinOcc = 1;
      MaxOcc = 1;
      break;
    case TQZXMLSchemaTreeNodeType::ntElement:
      break;
  }
  UpdatePath();
  EnterIntoIndex();
}

// Also detects recursion: a node whose type already occurs on an ancestor is marked, so a Part
// inside a Part is not built without end. The node must already hang in the tree with its
// ancestors' types set, and IsReference must be known, because references are left out.
void TQZXMLSchemaTreeNode::SetTypeName(std::string_view typeName) {
  int32_t index = fTree ? fTree->TypeIndexOf(typeName) : -1;
  if (index == TypeIndex) return;
  TypeIndex = index;
  if (IsReference || index < 0) return;
  for (TQZXMLSchemaTreeNode* a = fParent; a && !a->IsTreeRoot(); a = a->fParent) {
    if (a->TypeIndex == index) {
      IsRecursive = true;
      break;
    }
  }
}

void TQZXMLSchemaTreeNode::SetIsReference(bool value) {
  IsReference = value;
  // A reference is expanded from its target and not from an ancestor, so the two flags exclude
  // each other here.
  if (value) IsRecursive = false;
}

// Finds the nearest ancestor of the same type, whose children Expand copies and from which
// IsPathResolvable shortens a path.
TQZXMLSchemaTreeNode* TQZXMLSchemaTreeNode::RecursionSource() noexcept {
  for (TQZXMLSchemaTreeNode* a = fParent; a && !a->IsTreeRoot(); a = a->fParent)
    if (a->TypeIndex == TypeIndex) return a;
  return nullptr;
}

namespace {
// Passes the head's occurrence limits down through substitutes of substitutes. This matters
// because a member's own members are attached before the member gets its head.
void CopyOccurrences(TQZXMLSchemaTreeNode* node, const TQZXMLSchemaTreeNode* head) {
  node->MinOcc = head->MinOcc;
  node->MaxOcc = head->MaxOcc;
  for (TQZXMLSchemaTreeNode* s : node->Substitutes) CopyOccurrences(s, head);
}
}  // namespace

// Head and member must share a parent. When a node is copied, the head given belongs to the
// source's parent, so the sibling with the same name and namespace takes its place; without such a
// sibling the node ends up with no head.
void TQZXMLSchemaTreeNode::SetSubstitutionHead(TQZXMLSchemaTreeNode* head) {
  if (head == SubstitutionHead) return;
  // Leaves the former head's list first, so that the node is not listed under two heads.
  if (SubstitutionHead) {
    auto& list = SubstitutionHead->Substitutes;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  TQZXMLSchemaTreeNode* found = nullptr;
  if (head && fParent) {
    if (head->fParent == fParent) {
      found = head;
    } else {
      for (TQZXMLSchemaTreeNode* c : fParent->fChildren) {
        if (c != this && c->Name == head->Name && c->NamespaceURI == head->NamespaceURI) {
          found = c;
          break;
        }
      }
    }
  }
  if (found) {
    found->Substitutes.push_back(this);
    // Below the root level a member stands for a global element defined elsewhere and is expanded
    // like a reference. It also takes the head's occurrence limits, since it appears in the head's
    // place.
    IsReference = !IsRootNode();
    if (IsReference) CopyOccurrences(this, found);
  }
  SubstitutionHead = found;
}

void TQZXMLSchemaTreeNode::SetWildcard(const TQZXMLSchemaWildcard* source) {
  if (!source) {
    Wildcard.reset();
    return;
  }
  // The node gets a wildcard object of its own, so a later change to the source's does not reach
  // it.
  if (!Wildcard)
    Wildcard = std::make_unique<TQZXMLSchemaWildcard>(std::vector<std::string>{}, false);
  Wildcard->Other = source->Other;
  Wildcard->Namespaces = source->Namespaces;
}

// Drops the links between nodes that serve reading. Ownership is cut at both ends: the node leaves
// its owner's list and its owned elements forget it, so no pointer to it stays behind on either
// side.
void TQZXMLSchemaTreeNode::ResetReadingLinks() {
  AttributesByKey.clear();
  Attributes.clear();
  ChoiceChildren.clear();
  ChoiceSubstitutes.clear();
  AllChildren.clear();
  AllSubstitutes.clear();
  FirstElements.clear();
  FollowingElements.clear();
  AggregationStatus.Reset();
  AggregationStatus.RepeatedNode = nullptr;
  if (OwnerElement && OwnerElement->OwnedElements) {
    auto& list = *OwnerElement->OwnedElements;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  OwnerElement = nullptr;
  if (OwnedElements) {
    for (TQZXMLSchemaTreeNode* e : *OwnedElements) e->OwnerElement = nullptr;
    OwnedElements.reset();
  }
  EnclosingRepeatedGroup = nullptr;
  NestedRepeatedGroups.reset();
}

void TQZXMLSchemaTreeNode::Clear() {
  ClearChildren();
  SetName("");
  SetNamespaceURI("");
  Comment.clear();
  DefaultValue.clear();
  FixedValue.clear();
  Selected = IsValueField = IsAggregator = Nillable = ValueRequired = false;
  NodeType = TQZXMLSchemaTreeNodeType::ntElement;
  SequenceCount = ChoiceCount = AllCount = 0;
  ReaderTag = 0;
  TypeIndex = -1;
  Wildcard.reset();
  // The back pointers are cleared directly, since the list is dropped as a whole.
  for (TQZXMLSchemaTreeNode* s : Substitutes) s->SubstitutionHead = nullptr;
  Substitutes.clear();
  ResetReadingLinks();
  TextBuffer.clear();
  SetColumnIndex(-1);
  Value.IsNull = true;
}

// Copies the description of a node, not its selection or value. withValue detaches the column and
// sets the value to null; without it both are left as they are.
void TQZXMLSchemaTreeNode::CopyProps(TQZXMLSchemaTreeNode* source, bool withValue) {
  SetName(source->Name);
  SetNamespaceURI(source->NamespaceURI);
  Comment = source->Comment;
  set_Selected(false);
  // The kind of content model first: a group is named after it.
  AggregateType = source->AggregateType;
  // For a group this replaces the name copied above with one counted below the new parent.
  SetNodeType(source->NodeType);
  IsValueField = source->IsValueField;
  IsAggregator = source->IsAggregator;
  MinOcc = source->MinOcc;
  MaxOcc = source->MaxOcc;
  Value.DataType = source->Value.DataType;
  Value.Refinement = source->Value.Refinement;
  IsAbstract = source->IsAbstract;
  // This sets IsReference and the occurrence limits by itself, so the source's own flag is applied
  // after it. SetTypeName follows in turn, because it skips the search for recursion on
  // references.
  SetSubstitutionHead(source->SubstitutionHead);
  ValueRequired = source->ValueRequired;
  Nillable = source->Nillable;
  DefaultValue = source->DefaultValue;
  FixedValue = source->FixedValue;
  SetIsReference(source->IsReference);
  // Type indexes are numbers of one tree. The name is looked up again so that a source from
  // another tree works too.
  SetTypeName(source->fTree ? source->fTree->TypeNameOf(source->TypeIndex) : std::string());
  SetWildcard(source->Wildcard.get());
  if (withValue) {
    SetColumnIndex(-1);
    Value.IsNull = true;
  }
}

void TQZXMLSchemaTreeNode::CopyChildrenFrom(TQZXMLSchemaTreeNode* source) {
  ClearChildren();
  // Starts the group numbers again, so the copied groups are counted from 1.
  SequenceCount = ChoiceCount = AllCount = 0;
  std::vector<TQZXMLSchemaTreeNode*> children = source->fChildren;
  for (TQZXMLSchemaTreeNode* sc : children) {
    TQZXMLSchemaTreeNode* c = AddChild();
    c->Assign(sc);
  }
}

void TQZXMLSchemaTreeNode::Assign(TQZXMLSchemaTreeNode* source) {
  if (!source || source == this || !fTree) return;
  ResetReadingLinks();
  // Properties before children, so that the copied children see this node's type (recursion)
  // and path.
  CopyProps(source, true);
  CopyChildrenFrom(source);
}

void TQZXMLSchemaTreeNode::CopyNodeProps(TQZXMLSchemaTreeNode* source,
                                         TQZXMLSchemaTreeNode* target) {
  if (source && target && source != target) target->CopyProps(source, false);
}

// =======================================================================================
// Node: expansion

void TQZXMLSchemaTreeNode::ExpandCopy(TQZXMLSchemaTreeNode* source) {
  // Works on a snapshot, as nodes are added to the tree during the loop.
  std::vector<TQZXMLSchemaTreeNode*> children = source->fChildren;
  for (TQZXMLSchemaTreeNode* sc : children) {
    TQZXMLSchemaTreeNode* c = AddChild();
    CopyNodeProps(sc, c);
    // Stops at a copy that can be expanded itself, which keeps a recursive type finite. If Part
    // holds Name and a recursive Part, one call adds Name and one further Part without children.
    if (!c->get_CanExpand()) c->ExpandCopy(sc);
  }
}

// Fills in the content left out of a reference or recursive node. Returns null when there is
// nothing to expand or no source is found, otherwise an enumerator that starts at this node.
Ref<IQZXMLSchemaTreeNodeEnumerator> TQZXMLSchemaTreeNode::Expand() {
  if (!fTree || !get_CanExpand()) return nullptr;
  TQZXMLSchemaTreeNode* source = nullptr;
  if (IsReference) {
    Ref<IQZXMLSchemaTreeNode> r = get_Reference();
    source = NodeOf(r.get());
    // The target itself may still be unbuilt, and copying it then would yield nothing.
    if (source) fTree->BuildLazyRoot(source);
  } else if (IsRecursive) {
    source = RecursionSource();
  }
  if (!source) return nullptr;
  // Keeps the node alive while the change handler runs at the end of the update below.
  Ref<TQZXMLSchemaTreeNode> keep(this);
  {
    // Ends before the enumerator is made, so handlers are called once, after the copying is
    // complete.
    TSelectionUpdate update(fTree, true);
    ExpandCopy(source);
    // The copied children now lie directly below this node and follow the source's kind of content
    // model.
    AggregateType = source->AggregateType;
  }
  return Make<TQZXMLSchemaTreeNodeEnumerator>(this);
}

Ref<IQZXMLSchemaTreeNodeEnumeratorList> TQZXMLSchemaTreeNode::ExpandDeep(int32_t limit,
                                                                         bool& limitExceeded) {
  // Zero or a negative limit means 8192, and larger requests are cut: 100000 becomes 32768.
  int32_t max = limit > 0 ? limit : 8192;
  max = std::min(max, 32768);
  limitExceeded = false;
  auto list = Make<TQZXMLSchemaTreeNodeEnumeratorList>();
  int64_t added = 0;
  // Types being expanded between the start and the current node.
  std::unordered_multiset<int32_t> types;
  TQZXMLSchemaTreeNode* start = this;
  std::function<void(TQZXMLSchemaTreeNode*)> visit = [&](TQZXMLSchemaTreeNode* n) {
    if (limitExceeded) return;
    // A type already being expanded above ends this branch, including nodes below it; otherwise
    // recursive types would be unrolled until the limit.
    if (types.count(n->TypeIndex)) return;
    bool expanded = false;
    // Members of a substitution group are left unexpanded, except when the call began at one.
    if (n->get_CanExpand() && (!n->SubstitutionHead || n == start)) {
      // Tested before an expansion, so the total can pass the limit by the size of one expansion:
      // with a limit of 100 and 100 nodes added, one more still runs.
      if (added > max) {
        limitExceeded = true;
        return;
      }
      types.insert(n->TypeIndex);
      expanded = true;
      Ref<IQZXMLSchemaTreeNodeEnumerator> e = n->Expand();
      // The enumerator yields n first, and n is not new, so one node is skipped.
      if (e) added += list->AddFromEnumerator(e.get(), 1);
    }
    std::vector<TQZXMLSchemaTreeNode*> children = n->SubNodes();
    for (TQZXMLSchemaTreeNode* c : children) visit(c);
    // Released on the way back, so the same type may be expanded again in a sibling branch. One
    // entry is erased, not the whole key.
    if (expanded) types.erase(types.find(n->TypeIndex));
  };
  if (fTree) visit(this);
  return list;
}

// =======================================================================================
// Node: selection

void TQZXMLSchemaTreeNode::SetSelectedFlag(bool value) {
  // A node that is not selectable ignores the call, so callers must look at Selected and not
  // assume that the value was taken.
  if (!fTree || !get_Selectable()) return;
  Selected = value;
  TQZXMLSchemaTree* t = fTree;
  if (t->OnNodeSelectionChanged && !t->WatchedPaths.empty() && t->WatchedPaths.count(Path))
    t->OnNodeSelectionChanged(this);
  // The set keeps a node from being recorded twice, and the vector keeps the order in which flags
  // were set.
  if (t->fRegistering && t->fRegistered.insert(this).second) t->fRegister.push_back(this);
}

// Sets the flag and brings close relatives in line: repeated siblings of an index node, and the
// two sides of a substitution group. Ancestors and descendants are left to set_Selected.
void TQZXMLSchemaTreeNode::SetSelectedNode(bool value) {
  if (value == Selected) return;
  SetSelectedFlag(value);
  // Asks for the flag and not for value, since SetSelectedFlag may have refused.
  if (Selected) {
    // An index says nothing without what it counts, so choosing it also chooses the repeated
    // siblings that come after it.
    if (IsIndexNode() && fParent) {
      std::vector<TQZXMLSchemaTreeNode*> siblings = fParent->fChildren;
      bool after = false;
      for (TQZXMLSchemaTreeNode* s : siblings) {
        if (s == this) {
          after = true;
        } else if (after && s->IsRepeated()) {
          s->set_Selected(true);
        }
      }
    }
    if (IsAbstract && !Substitutes.empty()) {
      // A copy, because selecting a member runs handlers and further selection while the loop goes
      // on.
      std::vector<TQZXMLSchemaTreeNode*> subs = Substitutes;
      for (TQZXMLSchemaTreeNode* s : subs) s->set_Selected(true);
    }
  }
  if (!value) {
    SetColumnIndex(-1);
    // An abstract head has no instance of its own, so it loses its selection together with its
    // last selected member.
    if (SubstitutionHead && SubstitutionHead->IsAbstract) {
      bool other = false;
      for (TQZXMLSchemaTreeNode* s : SubstitutionHead->Substitutes)
        if (s != this && s->Selected) other = true;
      if (!other) SubstitutionHead->SetSelectedFlag(false);
    }
    // The index, if there is one, is the parent's first child; it is dropped with the repeated
    // node it counts.
    if (IsRepeated() && fParent && !fParent->fChildren.empty() &&
        fParent->fChildren.front()->IsIndexNode())
      fParent->fChildren.front()->SetSelectedFlag(false);
  }
}

namespace {
// Goes through SubNodes and therefore builds a waiting root. Nodes that still need expansion
// refuse the selection, so no recursive content is unrolled here.
void SelectDescendants(TQZXMLSchemaTreeNode* node, bool value) {
  std::vector<TQZXMLSchemaTreeNode*> children = node->SubNodes();
  for (TQZXMLSchemaTreeNode* c : children) {
    c->SetSelectedNode(value);
    SelectDescendants(c, value);
  }
}
}  // namespace

void TQZXMLSchemaTreeNode::set_Selected(bool value) {
  // The tree root is not selectable.
  if (!fTree || value == Selected || IsTreeRoot()) return;
  TQZXMLSchemaTree* t = fTree;
  Ref<TQZXMLSchemaTreeNode> keep(this);
  if (value) {
    if (!get_Selectable()) return;
    TQZXMLSchemaTreeNode* root = nullptr;
    // A selected node needs its whole chain of ancestors selected. The last node visited is the
    // root node, which is kept for the steps below.
    for (TQZXMLSchemaTreeNode* n = this; n && !n->IsTreeRoot(); n = n->fParent) {
      n->SetSelectedNode(true);
      root = n;
    }
    // With a single selected root, choosing a node in one root clears the others.
    if (!t->fMultiRootSelection) {
      std::vector<TQZXMLSchemaTreeNode*> roots = t->fRoot->fChildren;
      for (TQZXMLSchemaTreeNode* r : roots)
        if (r != root) r->set_Selected(false);
    }
    t->fSelectedRoot = t->fMultiRootSelection ? nullptr : root;
  } else {
    SetSelectedNode(false);
    if (IsRootNode()) t->fSelectedRoot = nullptr;
    // Going up, an ancestor without a value of its own loses its selection once none of its
    // children is selected. If Id was the last one in Lines, Lines goes, then Order if nothing
    // else is selected there; an ancestor with a data type ends the climb.
    for (TQZXMLSchemaTreeNode* a = fParent; a && !a->IsTreeRoot() && a->Value.DataType == dtNone;
         a = a->fParent) {
      bool hasSelected = std::any_of(a->fChildren.begin(), a->fChildren.end(),
                                     [](TQZXMLSchemaTreeNode* c) { return c->Selected; });
      if (hasSelected) break;
      a->SetSelectedNode(false);
      if (a->IsRootNode()) t->fSelectedRoot = nullptr;
    }
  }
  SelectDescendants(this, value);
  t->SelectionChanged();
}

// Returns the nodes whose flag was set on the way, not just this one, so a caller can refresh
// them.
Ref<IQZXMLSchemaTreeNodeEnumeratorList> TQZXMLSchemaTreeNode::ToggleSelection() {
  auto list = Make<TQZXMLSchemaTreeNodeEnumeratorList>();
  TQZXMLSchemaTree* t = fTree;
  if (!t) return list;
  Ref<TQZXMLSchemaTreeNode> keep(this);
  t->StartSelectionRegistering();
  try {
    set_Selected(!Selected);
  } catch (...) {
    // Without this an exception would leave the tree registering, and the next start would raise.
    t->StopSelectionRegistering();
    throw;
  }
  list->AddNodes(t->StopSelectionRegistering());
  return list;
}

// =======================================================================================
// Tree

TQZXMLSchemaTree::TQZXMLSchemaTree(bool sharedColumns, bool multiRootSelection)
    : fMultiRootSelection(multiRootSelection), fSharedColumns(sharedColumns) {
  // Made directly and not through NewChild, so it is not counted against the node limit, and being
  // nameless it is not in the path index.
  fRoot = New<TQZXMLSchemaTreeNode>(this, nullptr);
  fRoot->Path = "/";
}

void TQZXMLSchemaTree::DoDispose() {
  Clear();
  if (fRoot) {
    fRoot->Free();
    fRoot = nullptr;
  }
  OnGetXSD = nullptr;
  OnSelectionChanged = nullptr;
  OnNodeSelectionChanged = nullptr;
  TQZObject::DoDispose();
}

void TQZXMLSchemaTree::NodeAdding() {
  // Raised before the count goes up, so a refused node is not counted.
  if (fNodeCount >= kMaxSchemaTreeNodes)
    CreateSenderErrorFmt(this, STooManyTreeNodes, {kMaxSchemaTreeNodes})->Raise();
  ++fNodeCount;
}

// Takes a node out of every table and link that could still lead to it. It must run before the
// node is disposed, because its path, name and parent serve as keys here.
void TQZXMLSchemaTree::NodeRemoved(TQZXMLSchemaTreeNode* node) {
  node->SetColumnIndex(-1);
  node->RemoveFromIndex();
  WatchedPaths.erase(node->Path);
  if (node->IsRootNode()) {
    auto it = fRootsByKey.find(XSDItemKey(node->Name, node->NamespaceURI));
    if (it != fRootsByKey.end() && it->second == node) {
      fRootsByKey.erase(it);
    } else {
      // A root node renamed after it was keyed is keyed under its former name: no key may
      // outlive its node.
      std::erase_if(fRootsByKey, [node](const auto& entry) { return entry.second == node; });
    }
    fDuplicateRootPaths.erase(node->Path);
    fRootPaths.erase(node->Path);
    fUnbuiltRoots.erase(node->Path);
  }
  // A copy, since each call removes an entry from the list being walked.
  std::vector<TQZXMLSchemaTreeNode*> subs = node->Substitutes;
  for (TQZXMLSchemaTreeNode* s : subs) s->SetSubstitutionHead(nullptr);
  node->SetSubstitutionHead(nullptr);
  if (fSelectedRoot == node) fSelectedRoot = nullptr;
  // Duplicate links and the selection register never outlive the node.
  if (node->Origin && node->Origin->Duplicates) node->Origin->Duplicates->erase(node);
  node->Origin = nullptr;
  if (node->Duplicates) {
    for (TQZXMLSchemaTreeNode* d : *node->Duplicates) d->Origin = nullptr;
    node->Duplicates.reset();
  }
  if (fRegistered.erase(node))
    fRegister.erase(std::remove(fRegister.begin(), fRegister.end(), node), fRegister.end());
  --fNodeCount;
}

void TQZXMLSchemaTree::Clear() {
  // The nodes go while the tables still hold their entries; what remains is emptied below.
  if (fRoot) fRoot->ClearChildren();
  // Silent: a selection change inside this scope is dropped when the guard ends.
  TSelectionUpdate update(this, false);
  fSelectedRoot = nullptr;
  fColumnPaths.clear();
  fRootsByKey.clear();
  fUnbuiltRoots.clear();
  fDuplicateRootPaths.clear();
  fRootPaths.clear();
  fPathIndex.clear();
  fTypeNames.clear();
  fTypeIndexes.clear();
  WatchedPaths.clear();
  fNodeCount = 0;
  if (fRoot) fRoot->SequenceCount = fRoot->ChoiceCount = fRoot->AllCount = 0;
}

Ref<IQZXMLSchemaTreeNode> TQZXMLSchemaTree::GetRoot() { return fRoot ? NodeRef(fRoot) : nullptr; }

int32_t TQZXMLSchemaTree::get_RootNodesCount() {
  return fRoot ? static_cast<int32_t>(fRoot->fChildren.size()) : 0;
}

TQZXMLSchemaTreeNode* TQZXMLSchemaTree::RootNode(int32_t index) {
  int32_t count = get_RootNodesCount();
  if (index < 0 || index >= count) CreateRangeError(this, "Index", index, 0, count - 1)->Raise();
  return fRoot->fChildren[static_cast<size_t>(index)];
}

Ref<IQZXMLSchemaTreeNode> TQZXMLSchemaTree::RootNodes(int32_t index) {
  return NodeRef(RootNode(index));
}

std::string TQZXMLSchemaTree::Namespaces(int32_t index) {
  auto count = static_cast<int32_t>(fNamespaces.size());
  if (index < 0 || index >= count) CreateRangeError(this, "Index", index, 0, count - 1)->Raise();
  return fNamespaces[static_cast<size_t>(index)];
}

Ref<IQZXMLSchemaTreeNode> TQZXMLSchemaTree::get_SelectedRoot() {
  return fSelectedRoot ? NodeRef(fSelectedRoot) : nullptr;
}

// Looks up by the schema's name and namespace, so a duplicate root with a suffixed path does not
// hide the original.
Ref<IQZXMLSchemaTreeNode> TQZXMLSchemaTree::FindRootNode(std::string_view name,
                                                         std::string_view namespaceURI) {
  auto it = fRootsByKey.find(XSDItemKey(name, namespaceURI));
  return it == fRootsByKey.end() ? nullptr : NodeRef(it->second);
}

Ref<IQZEnumerator> TQZXMLSchemaTree::GetEnumerator() {
  return Make<TQZXMLSchemaTreeNodeEnumerator>(fRoot);
}

// Gives a name its number and adds it when new, so asking changes the tree. Numbers hold until
// Clear; an empty name is -1.
int32_t TQZXMLSchemaTree::TypeIndexOf(std::string_view typeName) {
  if (typeName.empty()) return -1;
  std::string key(typeName);
  auto it = fTypeIndexes.find(key);
  if (it != fTypeIndexes.end()) return it->second;
  auto index = static_cast<int32_t>(fTypeNames.size());
  fTypeNames.push_back(key);
  fTypeIndexes.emplace(std::move(key), index);
  return index;
}

// An unknown index gives an empty name, which TypeIndexOf turns back into -1, so a node without a
// type copies cleanly.
std::string TQZXMLSchemaTree::TypeNameOf(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= fTypeNames.size()) return {};
  return fTypeNames[static_cast<size_t>(index)];
}

bool TQZXMLSchemaTree::IsUnbuiltRoot(const TQZXMLSchemaTreeNode* node) const {
  return node && node->IsRootNode() && fUnbuiltRoots.count(node->Path) > 0;
}

bool TQZXMLSchemaTree::IsDuplicateRootPath(const std::string& path) const {
  return fDuplicateRootPaths.count(path) > 0;
}

void TQZXMLSchemaTree::RootPathMoved(const std::string& from, const std::string& to) {
  // Only a path that was in a set is moved within it.
  for (auto* set : {&fUnbuiltRoots, &fDuplicateRootPaths})
    if (set->erase(from)) set->insert(to);
  fRootPaths.erase(from);
  fRootPaths.insert(to);
}

// =======================================================================================
// Building

void TQZXMLSchemaTree::Rebuild(const std::vector<std::string>& selectedPaths) {
  if (!OnGetXSD) return;
  Ref<IQZXSD> xsd = OnGetXSD();
  // The schema is fetched before anything is cleared, so the present tree stays when none is
  // available.
  if (!xsd) return;
  TSelectionUpdate update(this, false);
  fSelectedRoot = nullptr;
  Clear();
  fNamespaces = xsd->get_Namespaces();
  BuildRoots(xsd.get(), selectedPaths);
}

void TQZXMLSchemaTree::BuildRoots(IQZXSD* xsd, const std::vector<std::string>& selectedPaths) {
  // Holds the roots to build at once, keyed with the schema's own name and namespace. A path deep
  // inside Order counts for Order as a whole.
  std::unordered_set<std::string> expand;
  for (const std::string& path : selectedPaths) {
    std::string name, ns;
    ParseRootPath(path, name, ns);
    if (Ref<IQZXSD_Element> e = xsd->ElementsByNameURI(name, ns))
      expand.insert(XSDItemKey(e->get_ItemName(), e->get_NamespaceURI()));
  }
  int32_t count = xsd->get_ElementsCount();
  for (int32_t i = 0; i < count; ++i) {
    Ref<IQZXSD_Element> e = xsd->Elements(i);
    if (!e) continue;
    TQZXMLSchemaTreeNode* node = fRoot->AddChild();
    BuildElementNode(e.get(), node,
                     expand.count(XSDItemKey(e->get_ItemName(), e->get_NamespaceURI())) > 0);
  }
}

namespace {

// Fills in what the schema item itself says; data types are set by the callers. The reference flag
// comes before the type name, because SetTypeName looks for recursion only on nodes that are not
// references.
void AssignFromXSDItem(TQZXMLSchemaTreeNode* node, IQZXSD_Common* item) {
  if (!item) {
    node->SetName("");
    node->SetNamespaceURI("");
    node->Comment.clear();
    return;
  }
  node->SetNameAndNamespace(item->get_ItemName(), item->get_NamespaceURI());
  node->Comment = item->get_Comment();
  Ref<IQZXSD_Common> ref(item);
  if (Ref<IQZXSD_Element> e = ref.As<IQZXSD_Element>()) {
    node->SetNodeType(TQZXMLSchemaTreeNodeType::ntElement);
    node->IsAbstract = e->get_IsAbstract();
    if (Ref<IQZXSD_ElementRestrictions> r = e->get_Restrictions()) {
      node->MinOcc = r->get_MinOcc();
      node->MaxOcc = r->get_MaxOcc();
      node->DefaultValue = r->get_DefaultValue();
      node->FixedValue = r->get_FixedValue();
      node->Nillable = r->get_Nillable();
    }
    node->SetIsReference(e->get_IsReference());
    if (Ref<IQZXSD_Type> t = e->get_XSDType())
      node->SetTypeName(t->get_ItemName() + "{" + t->get_NamespaceURI() + "}");
  } else if (Ref<IQZXSD_Attribute> a = ref.As<IQZXSD_Attribute>()) {
    node->SetNodeType(TQZXMLSchemaTreeNodeType::ntAttribute);
    if (Ref<IQZXSD_ValueRestrictions> r = a->get_Restrictions()) {
      node->DefaultValue = r->get_DefaultValue();
      node->FixedValue = r->get_FixedValue();
    }
    // A value must be supplied only when the attribute is required and the schema gives neither a
    // default nor a fixed value. A required attribute fixed to "1" therefore ends up with a
    // minimum of 0.
    node->ValueRequired =
        (!a->get_Required() || !node->DefaultValue.empty()) ? false : node->FixedValue.empty();
    node->MinOcc = node->ValueRequired ? 1 : 0;
  }
}

void BuildWildcardNode(TQZXMLSchemaTreeNode* node, IQZXSD_Wildcard* w) {
  node->SetNodeType(TQZXMLSchemaTreeNodeType::ntElement);
  AssignFromXSDItem(node, w);
  Ref<IQZXSD_SimpleType> st = w->get_XSDType().As<IQZXSD_SimpleType>();
  node->Value.DataType = st ? st->get_DataType() : dtNone;
  node->Value.Refinement = st ? st->get_DataTypeRefinement() : xmlAny;
  // Uses the minimum that AssignFromXSDItem has just set, so the order of the two matters.
  node->ValueRequired = node->Value.DataType != dtNone && node->MinOcc > 0;
  node->IsValueField = false;
  node->Wildcard = std::make_unique<TQZXMLSchemaWildcard>(w->get_Namespaces(), w->get_Other());
}

// The first child is the parent's one index node; it is made when missing.
TQZXMLSchemaTreeNode* EnsureIndexNode(TQZXMLSchemaTreeNode* parent, TQZXMLSchemaTreeNode* item) {
  const auto& c = parent->Children();
  if (!c.empty() && c.front()->IsIndexNode()) return c.front();
  // Placed in front because selection and this function look for the index node in the first
  // position only.
  TQZXMLSchemaTreeNode* index = parent->InsertChild(0);
  index->SetNodeType(TQZXMLSchemaTreeNodeType::ntGroupIdx);
  // Takes its name from the item, for example "(Line) index", so the item must have been named
  // before.
  index->SetName("(" + item->Name + ") index");
  return index;
}

}  // namespace

TQZXMLSchemaTreeNode* TQZXMLSchemaTree::AddGroupNode(TQZXMLSchemaTreeNode* parent,
                                                     TQZXSDAggregateType type, int64_t minOcc,
                                                     int64_t maxOcc) {
  TQZXMLSchemaTreeNode* group = parent->AddChild();
  group->MinOcc = minOcc;
  group->MaxOcc = maxOcc;
  group->IsAggregator = true;
  // Set ahead of the node type, which derives the group's name from it.
  group->AggregateType = type;
  group->SetNodeType(TQZXMLSchemaTreeNodeType::ntGroup);
  // The index of a repeated group stands beside the group, in the parent, not inside it.
  if (maxOcc > 1 || maxOcc == -1) EnsureIndexNode(parent, group);
  return group;
}

// Turns one schema element into a node. expand decides whether attributes and content are built
// now; a complex root built without it is noted for BuildLazyRoot, while references and recursive
// nodes wait for Expand.
void TQZXMLSchemaTree::BuildElementNode(IQZXSD_Element* item, TQZXMLSchemaTreeNode* node,
                                        bool expand) {
  Ref<IQZXSD_Element> ref(item);
  if (Ref<IQZXSD_Wildcard> w = ref.As<IQZXSD_Wildcard>()) {
    BuildWildcardNode(node, w.get());
    return;
  }
  bool isRoot = node->IsRootNode();
  // A duplicate built from the schema leaves the key of its original alone.
  if (isRoot && !fDuplicateRootPaths.count(node->Path))
    fRootsByKey[XSDItemKey(item->get_ItemName(), item->get_NamespaceURI())] = node;
  Ref<IQZXSD_Type> type = item->get_XSDType();
  if (!type) {
    node->SetNodeType(TQZXMLSchemaTreeNodeType::ntElement);
    AssignFromXSDItem(node, item);
    node->Value.DataType = dtNone;
    node->Value.Refinement = xmlNone;
    node->IsValueField = false;
  } else if (type->get_SimplicityRelation() == srSimple) {
    AssignFromXSDItem(node, item);
    Ref<IQZXSD_SimpleType> st = type.As<IQZXSD_SimpleType>();
    node->Value.DataType = st ? st->get_DataType() : dtNone;
    node->Value.Refinement = st ? st->get_DataTypeRefinement() : xmlNone;
    // Absence is acceptable for an optional, nillable or defaulted element. What remains must have
    // a value unless the schema fixes one.
    if (isRoot || node->Value.DataType == dtNone || node->Nillable || node->MinOcc < 1 ||
        !node->DefaultValue.empty())
      node->ValueRequired = false;
    else
      node->ValueRequired = node->FixedValue.empty();
    // A repeated simple element keeps its data type but is not a value field.
    node->IsValueField = node->MaxOcc == 1;
  } else {
    AssignFromXSDItem(node, item);
    node->ValueRequired = false;
    Ref<IQZXSD_ComplexType> ct = type.As<IQZXSD_ComplexType>();
    Ref<IQZXSD_Aggregator> agg = ct ? ct->get_Aggregator() : nullptr;
    // A type with attributes alone has no aggregator, or an empty one, and gets no group.
    node->IsAggregator = agg && !IsEmptyAggregator(agg.get());
    node->SetNodeType(TQZXMLSchemaTreeNodeType::ntElement);
    // Mixed content has text of its own beside the child elements, so the node carries a string
    // value as well.
    bool mixed = ct && ct->get_Mixed();
    node->Value.DataType = mixed ? dtString : dtNone;
    node->Value.Refinement = xmlNone;
    node->IsValueField = mixed;
    // This is where the descent through the schema stops: without it a type that contains itself
    // would be built without end.
    if (!node->IsReference && !node->IsRecursive && expand) {
      int32_t attrs = ct ? ct->get_AttributesCount() : 0;
      for (int32_t i = 0; i < attrs; ++i) {
        Ref<IQZXSD_Attribute> a = ct->Attribute(i);
        if (!a) continue;
        TQZXMLSchemaTreeNode* child = node->AddChild();
        AssignFromXSDItem(child, a.get());
        child->SetNodeType(TQZXMLSchemaTreeNodeType::ntAttribute);
        Ref<IQZXSD_SimpleType> at = a->get_XSDType();
        child->Value.DataType = at ? at->get_DataType() : dtNone;
        child->Value.Refinement = at ? at->get_DataTypeRefinement() : xmlNone;
      }
      if (node->IsAggregator) {
        int32_t min = agg->get_MinOcc(), max = agg->get_MaxOcc();
        TQZXMLSchemaTreeNode* group = node;
        // A content model that repeats as a whole needs a group node to count it. With (0, 1) or
        // (1, 1) the members go directly below the element.
        if (min > 1 || max != 1)
          group = AddGroupNode(node, agg->get_AggregateType(), min, max);
        else
          node->AggregateType = agg->get_AggregateType();
        BuildGroupContent(agg.get(), group);
      }
    }
  }
  if (!isRoot) {
    // Members of a substitution group become siblings placed after the head. They are built
    // without content, which Expand can fetch later.
    int32_t members = item->get_SubstitutesCount();
    for (int32_t i = 0; i < members; ++i) {
      Ref<IQZXSD_Element> m = item->Substitute(i);
      if (!m || !node->Parent()) continue;
      TQZXMLSchemaTreeNode* member = node->Parent()->AddChild();
      BuildElementNode(m.get(), member, false);
      // Comes after the build, as it overrides the occurrence limits and reference flag that the
      // schema item gave.
      member->SetSubstitutionHead(node);
    }
  } else if (!expand && (!type || type->get_SimplicityRelation() != srSimple)) {
    fUnbuiltRoots.insert(node->Path);
  }
}

// Works in two passes. The first flattens nested sequences that need no node and counts the
// complex parts, that is repeated elements and aggregators with a group of their own; the second
// adds nodes, whose arrangement depends on that count.
void TQZXMLSchemaTree::BuildGroupContent(IQZXSD_Aggregator* aggregator,
                                         TQZXMLSchemaTreeNode* group) {
  struct TEntry {
    Ref<IQZXSD_Element> Element;
    Ref<IQZXSD_Aggregator> Aggregator;
  };
  std::vector<TEntry> list;
  int32_t complexCount = 0;
  std::function<void(IQZXSD_Aggregator*)> flatten = [&](IQZXSD_Aggregator* a) {
    int32_t n = a->get_ChildCount();
    for (int32_t i = 0; i < n; ++i) {
      Ref<IQZXSD_Element> e;
      Ref<IQZXSD_Aggregator> g;
      if (a->QueryChild(i, e, g) == arElement) {
        if (!e) continue;
        if (IsRepeatedElement(e.get())) ++complexCount;
        list.push_back({e, nullptr});
      } else {
        if (!g) continue;
        // Entered even when it is flattened; its elements then follow in the list, and the second
        // pass passes over the entry itself.
        list.push_back({nullptr, g});
        if (IsEmptyAggregator(g.get())) continue;
        if (NeedsOwnGroup(g.get(), group))
          ++complexCount;
        else
          flatten(g.get());
      }
    }
  };
  flatten(aggregator);
  if (list.empty()) return;
  // Nothing repeats and nothing is nested, so the elements become direct children.
  if (complexCount == 0) {
    for (const TEntry& entry : list) {
      if (!entry.Element) continue;
      BuildElementNode(entry.Element.get(), group->AddChild(), true);
    }
    return;
  }
  for (const TEntry& entry : list) {
    if (entry.Element) {
      bool repeated = IsRepeatedElement(entry.Element.get());
      TQZXMLSchemaTreeNode* parent = group;
      // A parent has room for one index node. With repeated A and B, each gets a sequence with its
      // own index; with repeated A beside a plain Id, the group itself holds "(A) index", Id and
      // A.
      if (repeated && complexCount > 1)
        parent =
            AddGroupNode(group, atSequence, ElementMinOcc(entry.Element.get()) != 0 ? 1 : 0, 1);
      TQZXMLSchemaTreeNode* child = parent->AddChild();
      BuildElementNode(entry.Element.get(), child, true);
      // After the build, because the index is named after the finished child.
      if (repeated) EnsureIndexNode(parent, child);
    } else if (NeedsOwnGroup(entry.Aggregator.get(), group)) {
      TQZXMLSchemaTreeNode* sub =
          AddGroupNode(group, entry.Aggregator->get_AggregateType(), entry.Aggregator->get_MinOcc(),
                       entry.Aggregator->get_MaxOcc());
      BuildGroupContent(entry.Aggregator.get(), sub);
    }
  }
}

void TQZXMLSchemaTree::BuildLazyRoot(TQZXMLSchemaTreeNode* node) {
  if (!LazyBuild || !node || fUnbuiltRoots.empty()) return;
  auto it = fUnbuiltRoots.find(node->Path);
  if (it == fUnbuiltRoots.end()) return;
  // Removed before building, so a nested request for the same root returns at once. A root whose
  // element cannot be found stays empty and is not tried again.
  fUnbuiltRoots.erase(it);
  if (!OnGetXSD) return;
  Ref<IQZXSD> xsd = OnGetXSD();
  if (!xsd) return;
  // Searched by name and not by path, so a duplicate such as "/Order_1{urn:a}" finds the Order
  // element.
  if (Ref<IQZXSD_Element> e = xsd->ElementsByNameURI(node->Name, node->NamespaceURI))
    BuildElementNode(e.get(), node, true);
}

// =======================================================================================
// Look-ups

TQZXMLSchemaTreeNode* TQZXMLSchemaTree::FindNodeByPath(std::string_view path) {
  // Until a first node was entered there is no index to consult; afterwards (also once the
  // tree was cleared) the path is checked, and "/" names no indexed node.
  if (!fHasPathIndex) return nullptr;
  std::string key(path);
  auto it = fPathIndex.find(key);
  if (it != fPathIndex.end()) return it->second;
  std::string root = RootElementPath(path);
  // A root path missing from the index has no unbuilt parent that could supply it.
  if (root == path) return nullptr;
  // The node may be missing because its root was not built yet. For "/Order{urn:a}/Id" the root is
  // built once and the path looked up again.
  if (fUnbuiltRoots.count(root)) {
    auto r = fPathIndex.find(root);
    if (r == fPathIndex.end()) return nullptr;
    BuildLazyRoot(r->second);
    it = fPathIndex.find(key);
    if (it != fPathIndex.end()) return it->second;
  }
  return nullptr;
}

namespace {
// The nearest ancestor path of path that names a node; found receives that path.
TQZXMLSchemaTreeNode* NearestAncestor(TQZXMLSchemaTree* tree, std::string_view path,
                                      std::string& found) {
  // Above a root element lies just "/", which the index does not hold.
  if (IsRootElementPath(path)) return nullptr;
  std::string p(path);
  for (;;) {
    p = ParentPath(p);
    if (TQZXMLSchemaTreeNode* n = tree->FindNodeByPath(p)) {
      found = p;
      return n;
    }
    if (IsRootElementPath(p)) return nullptr;
  }
}
}  // namespace

TQZXMLSchemaTreeNode* TQZXMLSchemaTree::NearestExistingAncestor(std::string_view path) {
  std::string found;
  return NearestAncestor(this, path, found);
}

// Tells whether a path could be reached by expanding, without expanding anything. It rewrites the
// path as if the nearest existing ancestor were replaced by its source and then asks again, though
// looking up may still build a waiting root.
bool TQZXMLSchemaTree::IsPathResolvable(std::string_view path) {
  if (FindNodeByPath(path)) return true;
  std::string ancestorPath;
  TQZXMLSchemaTreeNode* n = NearestAncestor(this, path, ancestorPath);
  if (!n || !n->get_CanExpand()) return false;
  if (n->IsReference) {
    std::string next = RootPathOf(n->Name, n->NamespaceURI);
    // If "/Order{urn:a}/Item" refers to Item, then "/Order{urn:a}/Item/Id" is looked up as
    // "/Item{urn:a}/Id".
    next += path.substr(ancestorPath.size());
    return IsPathResolvable(next);
  }
  if (n->IsRecursive) {
    TQZXMLSchemaTreeNode* q = n->RecursionSource();
    if (!q) return false;
    // With Part at level 1 and a recursive Sub of the same type at level 2, "/Part{}/Sub/Id" loses
    // its second step and becomes "/Part{}/Id". The path gets shorter each time, so this branch
    // comes to an end.
    int32_t lq = q->get_Level(), ln = n->get_Level();
    if (lq >= ln) return false;
    std::vector<TQZXMLSchemaPathStep> steps = SplitPath(path);
    // Step i names the node at level i + 1: drop the levels below q down to n.
    if (static_cast<size_t>(ln) > steps.size()) return false;
    steps.erase(steps.begin() + lq, steps.begin() + ln);
    return IsPathResolvable(JoinPath(steps, 0));
  }
  return false;
}

// Unlike IsPathResolvable this changes the tree: it expands the nearest existing ancestor, looks
// again, and so moves down the path until the node exists or nothing more can be expanded.
TQZXMLSchemaTreeNode* TQZXMLSchemaTree::FindNodeExpanding(std::string_view path) {
  TQZXMLSchemaTreeNode* node = FindNodeByPath(path);
  while (!node) {
    TQZXMLSchemaTreeNode* n = NearestExistingAncestor(path);
    if (!n || !n->get_CanExpand()) break;
    n->Expand();
    if (n->Children().empty()) break;  // nothing to copy: it would never resolve
    node = FindNodeByPath(path);
  }
  return node;
}

bool TQZXMLSchemaTree::ArePathsResolvable(const std::vector<std::string>& paths) {
  for (const std::string& entry : paths) {
    // Stands for all roots and ends the check, so entries after it are not looked at.
    if (entry == "/*") return true;
    std::string_view p = entry;
    if (p.size() >= 2 && p.substr(p.size() - 2) == "/*") p.remove_suffix(2);
    if (!IsPathResolvable(p)) return false;
  }
  return true;
}

// =======================================================================================
// Selection

void TQZXMLSchemaTree::SelectionChanged() {
  if (fSelectionUpdateCount > 0)
    fSelectionChangePending = true;
  else if (OnSelectionChanged)
    OnSelectionChanged(this);
}

// Updates may be nested; the outermost one starts with no pending change.
void TQZXMLSchemaTree::BeginUpdateSelection() {
  if (fSelectionUpdateCount++ == 0) fSelectionChangePending = false;
}

// Must match a BeginUpdateSelection, otherwise it raises. Only the call that brings the count to 0
// can notify, so the notify value of an inner call has no effect.
void TQZXMLSchemaTree::EndUpdateSelection(bool notify) {
  if (fSelectionUpdateCount == 0) CreateSenderError(this, SEndUpdateSelection)->Raise();
  if (--fSelectionUpdateCount == 0 && fSelectionChangePending) {
    // Reset before the handler runs, so a change made by the handler is reported on its own.
    fSelectionChangePending = false;
    if (notify && OnSelectionChanged) OnSelectionChanged(this);
  }
}

void TQZXMLSchemaTree::ClearSelection() {
  TSelectionUpdate update(this, false);
  std::function<void(TQZXMLSchemaTreeNode*)> visit = [&](TQZXMLSchemaTreeNode* n) {
    n->SetColumnIndex(-1);
    n->set_Selected(false);
    // An unbuilt root has no children to visit.
    if (IsUnbuiltRoot(n)) return;
    std::vector<TQZXMLSchemaTreeNode*> children = n->Children();
    for (TQZXMLSchemaTreeNode* c : children) visit(c);
  };
  if (fRoot) visit(fRoot);
  fColumnPaths.clear();
}

void TQZXMLSchemaTree::SelectedPathsOf(TQZXMLSchemaTreeNode* node,
                                       std::vector<std::string>& paths) {
  // Does not look below an unselected node, relying on ancestors of a selected node being selected
  // too.
  if (!node->Selected) return;
  std::vector<TQZXMLSchemaTreeNode*> children = node->SubNodes();
  for (TQZXMLSchemaTreeNode* c : children) SelectedPathsOf(c, paths);
  // Children come before their parent. ApplySelectedPaths then expands ancestors on the way to the
  // deepest path, before it reaches the ancestors' own entries.
  paths.push_back(node->Path);
}

std::vector<std::string> TQZXMLSchemaTree::GetSelectedPaths() {
  std::vector<std::string> paths;
  if (!fRoot) return paths;
  std::vector<TQZXMLSchemaTreeNode*> roots = fRoot->Children();
  for (TQZXMLSchemaTreeNode* r : roots) SelectedPathsOf(r, paths);
  return paths;
}

// Restores a list as GetSelectedPaths gives it. As that list names ancestors too, a plain entry
// sets the flag of its own node alone; paths that cannot be found are skipped.
void TQZXMLSchemaTree::ApplySelectedPaths(const std::vector<std::string>& paths) {
  ClearSelection();
  for (const std::string& entry : paths) {
    if (entry == "/*") {
      std::vector<TQZXMLSchemaTreeNode*> roots = fRoot->Children();
      for (TQZXMLSchemaTreeNode* r : roots) r->set_Selected(true);
      break;
    }
    if (entry.size() >= 2 && entry.compare(entry.size() - 2, 2, "/*") == 0) {
      if (TQZXMLSchemaTreeNode* n = FindNodeExpanding(entry.substr(0, entry.size() - 2)))
        n->set_Selected(true);
      continue;
    }
    TQZXMLSchemaTreeNode* n = FindNodeExpanding(entry);
    if (!n) continue;
    // A node with content left out would refuse the flag, so it is expanded first.
    if (n->get_CanExpand()) n->Expand();
    n->SetSelectedFlag(true);
    // SetSelectedFlag does not record the selected root, so it is done here.
    if (n->IsRootNode() && !fMultiRootSelection) fSelectedRoot = n;
  }
}

void TQZXMLSchemaTree::StartSelectionRegistering() {
  // Registering cannot be nested, as both callers would share one list.
  if (fRegistering) CreateSenderError(this, SRegisteringOn)->Raise();
  fRegister.clear();
  fRegistered.clear();
  fRegistering = true;
}

std::vector<TQZXMLSchemaTreeNode*> TQZXMLSchemaTree::StopSelectionRegistering() {
  if (!fRegistering) CreateSenderError(this, SRegisteringOff)->Raise();
  std::vector<TQZXMLSchemaTreeNode*> nodes = std::move(fRegister);
  // A moved-from vector has no defined content, so it is cleared explicitly.
  fRegister.clear();
  fRegistered.clear();
  fRegistering = false;
  return nodes;
}

// =======================================================================================
// Enumeration

TQZXMLSchemaTreeNodeEnumerator::TQZXMLSchemaTreeNodeEnumerator(TQZXMLSchemaTreeNode* root) {
  if (!root)
    CreateParamNotInitializedError("ARoot", "TQZXMLSchemaTreeNodeEnumerator.Create")->Raise();
  fRoot = Ref<TQZXMLSchemaTreeNode>(root);
}

Ref<IUnknown> TQZXMLSchemaTreeNodeEnumerator::get_Current() {
  if (!fCurrent) return nullptr;
  return Ref<IUnknown>(static_cast<IQZXMLSchemaTreeNode*>(fCurrent.get()));
}

Ref<IQZXMLSchemaTreeNode> TQZXMLSchemaTreeNodeEnumerator::get_CurrentNode() {
  return fCurrent ? NodeRef(fCurrent.get()) : nullptr;
}

// Walks in document order, each node before its children, beginning with the start node itself: A
// with children B and C, and D below C, gives A, B, C, D. Past the end the current node stays and
// further calls return false.
bool TQZXMLSchemaTreeNodeEnumerator::MoveNext() {
  if (!fCurrent) {
    fCurrent = fRoot;
    return true;
  }
  TQZXMLSchemaTreeNode* cur = fCurrent.get();
  if (!cur->Children().empty()) {
    fCurrent = Ref<TQZXMLSchemaTreeNode>(cur->Children().front());
    return true;
  }
  if (cur == fRoot.get()) return false;
  // Climbs until some ancestor has a next sibling, but not beyond the start node, so siblings of
  // the start are not visited.
  for (TQZXMLSchemaTreeNode* n = cur; n && n != fRoot.get(); n = n->Parent()) {
    TQZXMLSchemaTreeNode* parent = n->Parent();
    if (!parent) return false;
    const auto& siblings = parent->Children();
    // The position is searched for and not stored, so children added during the walk do not upset
    // it.
    auto it = std::find(siblings.begin(), siblings.end(), n);
    if (it != siblings.end() && ++it != siblings.end()) {
      fCurrent = Ref<TQZXMLSchemaTreeNode>(*it);
      return true;
    }
  }
  return false;
}

Ref<IUnknown> TQZXMLSchemaTreeNodeEnumeratorList::getItem(int32_t index) {
  TQZXMLSchemaTreeNode* n = Node(index);
  return Ref<IUnknown>(static_cast<IQZXMLSchemaTreeNode*>(n));
}

Ref<IQZXMLSchemaTreeNode> TQZXMLSchemaTreeNodeEnumeratorList::getNode(int32_t index) {
  return NodeRef(Node(index));
}

TQZXMLSchemaTreeNode* TQZXMLSchemaTreeNodeEnumeratorList::Node(int32_t index) const {
  auto count = static_cast<int32_t>(fItems.size());
  if (index < 0 || index >= count) CreateRangeError(this, "Index", index, 0, count - 1)->Raise();
  return fItems[static_cast<size_t>(index)].get();
}

// Rewinds the enumerator and takes its nodes after the first skip ones. Returns how many were
// added; nodes of another implementation are passed over and not counted.
int32_t TQZXMLSchemaTreeNodeEnumeratorList::AddFromEnumerator(IQZXMLSchemaTreeNodeEnumerator* e,
                                                              int32_t skip) {
  if (!e) return 0;
  e->Reset();
  int32_t seen = 0, added = 0;
  while (e->MoveNext()) {
    if (seen++ < skip) continue;
    Ref<IQZXMLSchemaTreeNode> n = e->get_CurrentNode();
    if (auto* node = NodeOf(n.get())) {
      fItems.emplace_back(node);
      ++added;
    }
  }
  return added;
}

void TQZXMLSchemaTreeNodeEnumeratorList::AddNodes(const std::vector<TQZXMLSchemaTreeNode*>& nodes) {
  // The list keeps references, so its nodes stay valid when the tree drops them.
  for (TQZXMLSchemaTreeNode* n : nodes)
    if (n) fItems.emplace_back(n);
}

Ref<IQZXMLSchemaTreeNodeEnumerator> GetXMLSchemaTreeNodeEnumerator(IQZXMLSchemaTreeNode* node) {
  if (!node) CreateParamNotInitializedError("ANode", "GetXMLSchemaTreeNodeEnumerator")->Raise();
  Ref<IQZEnumerable> enumerable = Ref<IQZXMLSchemaTreeNode>(node).As<IQZEnumerable>();
  if (!enumerable) return nullptr;
  return enumerable->GetEnumerator().As<IQZXMLSchemaTreeNodeEnumerator>();
}

// =======================================================================================
// Hook

TBuildSchemaTreeFunc SetBuildSchemaTree(TBuildSchemaTreeFunc func) noexcept {
  // Hands back the previous function, so a caller can put it back later.
  return gBuildSchemaTree.exchange(func);
}

void BuildSchemaTree(Ref<IQZXMLSchemaTree>& tree, TQZXMLSchemaTree::TGetXSDEvent onGetXSD) {
  // Loaded once, so a replacement by another thread between the check and the call has no effect
  // on this call. Until a function is set, the call raises.
  TBuildSchemaTreeFunc f = gBuildSchemaTree.load();
  if (!f) CreateFuncNotInitializedError("BuildSchemaTree")->Raise();
  f(tree, std::move(onGetXSD));
}

void RegisterSchemaTreeModule() {
  static std::atomic<bool> done{false};
  // Registers once. A later call must not overwrite a function that was set in the meantime
  // through SetBuildSchemaTree.
  if (done.exchange(true)) return;
  SetBuildSchemaTree(&DefaultBuildSchemaTree);
}

}  // namespace qz
