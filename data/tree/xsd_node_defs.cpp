/*
 * Unfolds one global element of an XML schema into node definitions and walks those that can still
 * be unfolded. Loading builds a schema tree and its list of roots; generation then runs through
 * Fill and AddChildDefs, which call each other down the schema. fExpandableDefs ties a folded
 * definition to its schema node, and CanExpandDef, Expand and the enumerator rely on it. A load
 * must come before a generation, and either one empties that table, so definitions folded earlier
 * stop being expandable.
 */
#include "data/tree/xsd_node_defs.h"

#include <utility>

#include "core/errors/except_utils.h"
#include "storage/file_storage_common.h"
#include "xml/identifiers.h"
#include "xml/xsd_model.h"

namespace qz {

namespace {

using NT = TQZXMLSchemaTreeNodeType;

constexpr char kNameSeparator = '#';
constexpr std::string_view kDefaultNodeName = "Node";
constexpr std::string_view kValueName = "Value";
// Priorities of the name list: elements name first, then attributes, then values.
constexpr int32_t kValuePriority = 1;
constexpr int32_t kAttributePriority = 2;
constexpr int32_t kElementPriority = 3;

Ref<IQZDataTreeNodeDef> DefIntf(TQZDataTreeNodeDef* def) {
  return def ? Ref<IQZDataTreeNodeDef>(static_cast<IQZDataTreeNodeDef*>(def)) : nullptr;
}

TQZXMLSchemaTreeNode* SchemaNodeOf(IQZXMLSchemaTreeNode* node) {
  return dynamic_cast<TQZXMLSchemaTreeNode*>(node);
}

// Content that leads back to a type being unfolded above it: a recursive element, or a
// reference to a global element whose type an ancestor has.
bool IsRecursiveNode(TQZXMLSchemaTreeNode* node) {
  if (node->IsRecursive) return true;
  // A reference counts only when it leads back to an ancestor's type: inside node, a reference to
  // node is recursive while one to price unfolds at any depth.
  return node->IsReference && node->TypeIndex >= 0 && node->RecursionSource() != nullptr;
}

void CreateBuilder(Ref<IQZDataTreeXSDNodeDefsBuilder>& builder, IQZDataTreeNodeDef* rootDef,
                   IQZInterfacesScope* context) {
  builder = Make<TQZDataTreeXSDNodeDefsBuilder>(rootDef, context);
}

}  // namespace

TQZDataKind XSDDefaultDataKind(TQZDataType dataType) noexcept {
  switch (dataType) {
    case dtBoolean:
    case dtString:
      return dkDiscrete;
    case dtDateTime:
    case dtFloat:
    case dtInteger:
      return dkContinuous;
    default:
      return dkUndefined;
  }
}

// ---------------------------------------------------------------------------------------
// Builder

TQZDataTreeXSDNodeDefsBuilder::TQZDataTreeXSDNodeDefsBuilder(IQZDataTreeNodeDef* rootDef,
                                                             IUnknown* context)
    : fRootDefRef(rootDef),
      fRootDef(dynamic_cast<TQZDataTreeNodeDef*>(DataTreeNodeObjectOf(rootDef))),
      fContext(context) {
  if (!fRootDef) CreateSenderParamNotInitializedError(this, "RootDef", "Create")->Raise();
}

void TQZDataTreeXSDNodeDefsBuilder::DoDispose() {
  ClearSchema();
  TQZImplements::DoDispose();
}

// Definitions already generated stay in their tree; they only lose their entries here, and with
// them the chance to be unfolded.
void TQZDataTreeXSDNodeDefsBuilder::ClearSchema() {
  fExpandableDefs.clear();
  fRootDescs.clear();
  fTree = nullptr;
  fSchema = nullptr;
}

Ref<IQZFileStorage> TQZDataTreeXSDNodeDefsBuilder::GetFileStorage() {
  Ref<IQZFileStorage> storage;
  // The qualifier is needed: an unqualified name would find this member function and not the free
  // one.
  qz::GetFileStorage(storage, fContext.get());
  return storage;
}

Ref<IQZDataTreeXSDElementDesc> TQZDataTreeXSDNodeDefsBuilder::RootNodes(int32_t index) {
  if (index < 0 || index >= get_RootNodeCount())
    CreateIndexError(this, "Index", index, 0, get_RootNodeCount() - 1)->Raise();
  return fRootDescs[static_cast<size_t>(index)];
}

void TQZDataTreeXSDNodeDefsBuilder::LoadXSDFile(std::string_view fileName) {
  // Comes first because the steps below may throw: the new objects sit in locals until the end,
  // and a failure leaves the builder empty.
  ClearSchema();
  Ref<IQZFileStorage> storage = GetFileStorage();
  Ref<IQZXSD> schema = CreateXSD();
  schema->LoadFromFile(storage.get(), fileName, nullptr);
  Ref<IQZXMLSchemaTree> tree;
  BuildSchemaTree(tree, [schema] { return schema; });
  std::vector<Ref<TQZDataTreeXSDElementDesc>> descs;
  const int32_t count = tree->get_RootNodesCount();
  for (int32_t i = 0; i < count; ++i) {
    Ref<IQZXMLSchemaTreeNode> root = tree->RootNodes(i);
    TQZXMLSchemaTreeNode* node = SchemaNodeOf(root.get());
    if (node && !node->get_IsAbstract()) descs.push_back(Make<TQZDataTreeXSDElementDesc>(node));
  }
  // Only a schema that loaded completely is kept.
  fSchema = std::move(schema);
  fTree = std::move(tree);
  fRootDescs = std::move(descs);
}

void TQZDataTreeXSDNodeDefsBuilder::GenerateDataTreeNodes(int32_t rootNodeIndex,
                                                          int32_t recursionDepth,
                                                          bool useComments) {
  if (rootNodeIndex < 0 || rootNodeIndex >= get_RootNodeCount())
    CreateIndexError(this, "AXSDRootNodeIndex", rootNodeIndex, 0, get_RootNodeCount() - 1)->Raise();
  if (recursionDepth > kMaxXSDRecursionDepth)
    CreateIndexError(this, "RecursionDepth", recursionDepth, 1, kMaxXSDRecursionDepth)->Raise();
  TQZXMLSchemaTreeNode* node = fRootDescs[static_cast<size_t>(rootNodeIndex)]->Node();
  fExpandableDefs.clear();
  // The root definition goes with its tree; the reference kept here leaves a disposed shell.
  if (fRootDef->IsDisposed() || !fRootDef->SubNodeDefs())
    CreateFieldNotInitializedError(this, "RootDef")->Raise();
  fRootDef->SubNodeDefs()->Clear();
  fUseComments = useComments;
  fMadeDefs = 0;
  // A RecursionDepth of 3 becomes a budget of 2: with a folder type that holds itself, two nested
  // folders unfold and the third is left folded.
  try {
    // Below 1 no recursive content unfolds, as at 1.
    Fill(fRootDef, node, recursionDepth > 1 ? recursionDepth - 1 : 0, false, 0);
  } catch (...) {
    // Nothing of a refused generation stays.
    fExpandableDefs.clear();
    fMadeExpandable.clear();
    fRootDef->SubNodeDefs()->Clear();
    throw;
  }
  fMadeExpandable.clear();
  // Fill does not name the definition it is given; the parent's pass does that, and the root has
  // no parent.
  fRootDef->SetName(StrToIdentifier(node->get_DisplayName(), kDefaultNodeName));
}

TQZDataTreeNodeDef* TQZDataTreeXSDNodeDefsBuilder::AddDef(TQZDataTreeNodeDef* def) {
  // Checked before the definition is made: with a maximum of 1 the second request raises.
  // GenerateDataTreeNodes and Expand set the count back to 0, so it bounds one call, not the whole
  // tree.
  if (fMadeDefs >= fMaxNodeDefs)
    CreateSenderErrorFmt(this, STooManyTreeNodes, {fMaxNodeDefs})->Raise();
  ++fMadeDefs;
  return def->SubNodeDefs()->AddDef();
}

std::string TQZDataTreeXSDNodeDefsBuilder::DisplayNameOf(TQZXMLSchemaTreeNode* node) const {
  if (fUseComments) {
    std::string comment = node->get_Comment();
    if (!comment.empty()) return comment;
  }
  return node->get_DisplayName();
}

// Gives def everything but its name and expects it to have no sub-definitions yet. depth is the
// number of recursive nodes that may still unfold on this branch; it is passed by value, so
// siblings each get the full remainder.
void TQZDataTreeXSDNodeDefsBuilder::Fill(TQZDataTreeNodeDef* def, TQZXMLSchemaTreeNode* node,
                                         int32_t depth, bool forceArray, int32_t level) {
  if (level > kMaxXSDNodeDefsNesting)
    CreateSenderErrorFmt(this, SXSDNodeDefsTooDeep, {kMaxXSDNodeDefsNesting})->Raise();
  bool unfold = true;
  if (IsRecursiveNode(node)) {
    unfold = depth > 0;
    if (unfold) --depth;
  }
  // A folded definition is listed with its schema node. Only a key new to the table is noted in
  // fMadeExpandable, so that undoing an Expand removes no entry made by an earlier call.
  if (unfold)
    node->Expand();
  else if (fExpandableDefs
               .try_emplace(def, TExpandable{DefIntf(def), Ref<TQZXMLSchemaTreeNode>(node)})
               .second)
    fMadeExpandable.push_back(def);

  def->SetDisplayName(DisplayNameOf(node));
  // Apart from the root and folded definitions, each starts as a plain value; AddChildDefs turns
  // it into a container at its first element or attribute.
  def->SetIsContainer(def->IsRootNode() || !unfold);
  def->SetIsArray(node->IsRepeated() || forceArray);

  TQZProxyItemInfoList names;
  if (unfold) AddChildDefs(def, node, names, depth, false, level);
  // Text of structured content; a folded definition gets it when it is unfolded, so that it
  // stays empty (and expandable) until then.
  const TQZDataType valueType = node->get_ValueType();
  // Has to follow AddChildDefs, which decides whether def is a container. A root of simple type
  // arrives here without children and gets its type through this one definition.
  if (def->IsContainer() && valueType != dtNone && unfold) {
    TQZDataTreeNodeDef* value = AddDef(def);
    value->SetDisplayName(kValueName);
    value->SetDataType(valueType);
    value->SetDataKind(XSDDefaultDataKind(valueType));
    value->SetIsContainer(false);
    value->SetIsArray(false);
    names.Add(std::string(kValueName) + kNameSeparator, static_cast<uint32_t>(value->GetID()),
              kValuePriority, pdtNewborn, nullptr, value);
  }
  // Names are settled once all siblings exist, as each has to differ from the others. Data leads
  // from an entry back to its definition, whatever the order of the list.
  names.Normalize(kNameSeparator, kDefaultNodeName);
  TQZDataTreeNodeDefs* subDefs = def->SubNodeDefs();
  for (int32_t i = 0; i < names.Count(); ++i) {
    TQZProxyItemInfo* info = names.Items(i);
    auto* sub = static_cast<TQZDataTreeNodeDef*>(info->Data);
    if (sub->Name() == info->Name) continue;
    // A sibling still named by the collection may hold the final name: it moves aside (its
    // own final name comes later, the final names being unique).
    if (Ref<IQZDataTreeNodeDef> holder = subDefs->FindNodeDef(info->Name)) {
      auto* other = dynamic_cast<TQZDataTreeNodeDef*>(DataTreeNodeObjectOf(holder.get()));
      if (other && other != sub) {
        // If the definition due to become Node2 finds a sibling holding that name, the sibling
        // becomes Node2_1, or Node2_2 when that is taken too.
        std::string aside = info->Name;
        for (int32_t n = 1; subDefs->FindNodeDef(aside); ++n)
          aside = info->Name + "_" + std::to_string(n);
        other->SetName(aside);
      }
    }
    sub->SetName(info->Name);
  }

  if (!def->IsContainer()) {
    def->SetDataType(valueType);
    def->SetDataKind(XSDDefaultDataKind(valueType));
  }
}

// Adds a definition to def for each element and attribute under node and puts its proposed name in
// names; the renaming is left to Fill. A group makes no definition of its own: its members go to
// the same def at the same level.
void TQZDataTreeXSDNodeDefsBuilder::AddChildDefs(TQZDataTreeNodeDef* def,
                                                 TQZXMLSchemaTreeNode* node,
                                                 TQZProxyItemInfoList& names, int32_t depth,
                                                 bool forceArray, int32_t level) {
  // A copy: unfolding a child must not disturb the walk.
  const std::vector<TQZXMLSchemaTreeNode*> children = node->SubNodes();
  for (TQZXMLSchemaTreeNode* child : children) {
    switch (child->get_NodeType()) {
      case NT::ntGroupIdx:
        break;
      case NT::ntGroup:
        // The members of a sequence, choice or all are siblings; of a repeating group, arrays.
        AddChildDefs(def, child, names, depth, forceArray || child->IsRepeated(), level);
        break;
      case NT::ntElement:
      case NT::ntAttribute: {
        if (!def->IsContainer()) def->SetIsContainer(true);
        TQZDataTreeNodeDef* sub = AddDef(def);
        Fill(sub, child, depth, forceArray, level + 1);
        names.Add(StrToIdentifier(child->get_DisplayName(), kDefaultNodeName) + kNameSeparator,
                  static_cast<uint32_t>(sub->GetID()),
                  child->get_NodeType() == NT::ntElement ? kElementPriority : kAttributePriority,
                  pdtNewborn, nullptr, sub);
        break;
      }
    }
  }
}

TQZDataTreeNodeDef* TQZDataTreeXSDNodeDefsBuilder::DefOf(IQZDataTreeNodeDef* def,
                                                         std::string_view methodName) const {
  if (!def) CreateParamNotInitializedError("AGeneratedNode", methodName)->Raise();
  return dynamic_cast<TQZDataTreeNodeDef*>(DataTreeNodeObjectOf(def));
}

bool TQZDataTreeXSDNodeDefsBuilder::CanExpandDef(TQZDataTreeNodeDef* def) const {
  // An entry can outlast a change to its definition: one that was disposed or given
  // sub-definitions by hand may still be listed, so its state is tested as well.
  return def && !def->IsDisposed() && def->SubNodeDefs() && !def->HasSubNodes() &&
         fExpandableDefs.count(def) > 0;
}

bool TQZDataTreeXSDNodeDefsBuilder::CanExpand(IQZDataTreeNodeDef* generatedNode) {
  return CanExpandDef(DefOf(generatedNode, "CanExpand"));
}

void TQZDataTreeXSDNodeDefsBuilder::Expand(IQZDataTreeNodeDef* generatedNode) {
  TQZDataTreeNodeDef* def = DefOf(generatedNode, "Expand");
  if (!CanExpandDef(def)) return;
  auto it = fExpandableDefs.find(def);
  // Both are copied out because Fill adds entries, which may rehash the table and invalidate the
  // iterator, and the final erase drops the table's references.
  Ref<TQZXMLSchemaTreeNode> node = it->second.Node;
  Ref<IQZDataTreeNodeDef> keep = it->second.Def;
  // The members of a repeating group repeat.
  bool forceArray = false;
  // The table does not record the group flag, so it is worked out again from the groups directly
  // above the node, up to the first parent that is no group.
  for (TQZXMLSchemaTreeNode* p = node->Parent(); p && p->get_NodeType() == NT::ntGroup;
       p = p->Parent())
    if (p->IsRepeated()) forceArray = true;
  int32_t level = 0;
  // A definition directly below the root gets 1, the same level that Fill had when it was made.
  for (TQZDataTreeNodeInfo* p = def; p && p != fRootDef; p = p->ParentInfo()) ++level;
  node->Expand();
  fMadeDefs = 0;
  fMadeExpandable.clear();
  try {
    // def itself uses up the depth of 1, so recursive content below it is folded again and one
    // level appears.
    Fill(def, node.get(), 1, forceArray, level);
  } catch (...) {
    // Refused: the definition is as it was, empty and expandable.
    for (TQZDataTreeNodeInfo* made : fMadeExpandable) fExpandableDefs.erase(made);
    fMadeExpandable.clear();
    def->SubNodeDefs()->Clear();
    // Fill may have marked def as a value before it failed.
    def->SetIsContainer(true);
    throw;
  }
  fMadeExpandable.clear();
  // Removed even when nothing was found to unfold, so an empty definition is not offered again.
  fExpandableDefs.erase(def);
}

Ref<IQZDataTreeNodeDefEnumerator> TQZDataTreeXSDNodeDefsBuilder::GetExpandableNodesEnumerator(
    IQZDataTreeNodeDef* generatedNode) {
  TQZDataTreeNodeDef* start = fRootDef;
  if (generatedNode) start = dynamic_cast<TQZDataTreeNodeDef*>(DataTreeNodeObjectOf(generatedNode));
  if (!start)
    CreateParamNotInitializedError("AGeneratedNode", "GetExpandableNodesEnumerator")->Raise();
  return Make<TQZDataTreeExpandableNodeEnumerator>(this, start);
}

// ---------------------------------------------------------------------------------------
// Enumerator

TQZDataTreeExpandableNodeEnumerator::TQZDataTreeExpandableNodeEnumerator(
    TQZDataTreeXSDNodeDefsBuilder* builder, TQZDataTreeNodeDef* start)
    : fBuilder(builder), fStartRef(DefIntf(start)), fStart(start) {}

Ref<IUnknown> TQZDataTreeExpandableNodeEnumerator::get_Current() {
  return fCurrent ? Ref<IUnknown>(static_cast<IQZDataTreeNodeDef*>(fCurrent)) : nullptr;
}

Ref<IQZDataTreeNodeDef> TQZDataTreeExpandableNodeEnumerator::get_CurrentNodeDef() {
  return DefIntf(fCurrent);
}

void TQZDataTreeExpandableNodeEnumerator::Reset() {
  fCurrent = nullptr;
  fCurrentRef = nullptr;
}

// Returns the first expandable definition of the subtree, def included, or null. It can stop at an
// expandable one because such a definition has no sub-definitions.
TQZDataTreeNodeDef* TQZDataTreeExpandableNodeEnumerator::Find(TQZDataTreeNodeDef* def) const {
  if (fBuilder->CanExpandDef(def)) return def;
  TQZDataTreeNodeDefs* subs = def->SubNodeDefs();
  const int32_t count = subs ? subs->GetCount() : 0;
  for (int32_t i = 0; i < count; ++i)
    if (TQZDataTreeNodeDef* found = Find(subs->NodeDefAtIndex(i))) return found;
  return nullptr;
}

// Searches afresh from fCurrent and keeps no stack, so definitions added by an Expand between two
// calls are found. A search without result sets fCurrent to null, the same state as after Reset.
bool TQZDataTreeExpandableNodeEnumerator::MoveNext() {
  TQZDataTreeNodeDef* found = nullptr;
  if (!fCurrent) {
    found = Find(fStart);
  } else {
    if (TQZDataTreeNodeDefs* subs = fCurrent->SubNodeDefs())
      for (int32_t i = 0; !found && i < subs->GetCount(); ++i)
        found = Find(subs->NodeDefAtIndex(i));
    // Climbs from the current definition and tries the later siblings at each step; stopping at
    // fStart keeps the walk inside the chosen subtree.
    for (TQZDataTreeNodeDef* node = fCurrent; !found && node && node != fStart;
         node = static_cast<TQZDataTreeNodeDef*>(node->ParentInfo())) {
      TQZDataTreeNodeDef* parent = static_cast<TQZDataTreeNodeDef*>(node->ParentInfo());
      if (!parent) break;
      TQZDataTreeNodeDefs* siblings = parent->SubNodeDefs();
      const int32_t count = siblings ? siblings->GetCount() : 0;
      for (int32_t i = node->GetIndex() + 1; !found && i < count; ++i)
        found = Find(siblings->NodeDefAtIndex(i));
    }
  }
  fCurrent = found;
  fCurrentRef = DefIntf(found);
  return found != nullptr;
}

void RegisterXSDNodeDefsBuilder() { SetCreateXSDNodeDefsBuilderHook(&CreateBuilder); }

}  // namespace qz
