// The reading state of schema-tree nodes: column bindings, values converted from XML text,
// the look-up structures of the XML reader, rows, occurrences and duplicate root nodes.
#include <algorithm>
#include <cmath>

#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"
#include "core/registry/prop_invoker.h"
#include "core/values/value_convert.h"
#include "xml/schema_tree.h"

namespace qz {
namespace {

std::string RefinementName(TQZXSDDataTypeRefinement r) {
  return std::string(EnumInfoOf<TQZXSDDataTypeRefinement>()->IdentifierOf(r));
}

std::string ResultName(TQZXMLStrTransformResult r) {
  return std::string(EnumInfoOf<TQZXMLStrTransformResult>()->IdentifierOf(r));
}

// The message quotes the offending text and the name of the type it could not become.
[[noreturn]] void RaiseConvert(std::string_view text, std::string_view target) {
  CreateErrorFmt(SConvertValue, {std::string(text), std::string(target)})->Raise();
}

// Besides the text, this names the refinement that set the limits and the result code, so a
// malformed number can be told from one out of range.
[[noreturn]] void RaiseNumber(std::string_view text, TQZXSDDataTypeRefinement r,
                              TQZXMLStrTransformResult result) {
  CreateErrorFmt(SConvertNumber, {std::string(text), RefinementName(r), ResultName(result)})
      ->Raise();
}

// Built from name and namespace just as FindAttribute builds its search key; the two must stay
// alike or look-ups miss.
std::string NodeKey(const TQZXMLSchemaTreeNode* n) { return XSDItemKey(n->Name, n->NamespaceURI); }

// Looks at the first child alone, so it depends on the index node standing ahead of its siblings.
bool HasIndexNode(const TQZXMLSchemaTreeNode* n) {
  return !n->Children().empty() && n->Children().front()->IsIndexNode();
}

// An ordered set of nodes: each node once, with the ordinal of its first entry.
struct TOrderedNodes {
  std::unordered_map<TQZXMLSchemaTreeNode*, int32_t> Ordinals;
  std::vector<TQZXMLSchemaTreeNode*> Nodes;
  // The map answers whether the node is already in, while the vector keeps the order of entry:
  // adding a, b, a leaves a, b.
  void Add(TQZXMLSchemaTreeNode* n) {
    if (Ordinals.try_emplace(n, static_cast<int32_t>(Nodes.size())).second) Nodes.push_back(n);
  }
  void Clear() {
    Ordinals.clear();
    Nodes.clear();
  }
};

// What one child contributes to a first set. Count includes elements that were already in the set,
// so it tells whether the child can begin with an element at all; Required says that a sequence
// cannot get past the child without one.
struct TFirst {
  int32_t Count = 0;
  bool Required = false;
};

int32_t FirstSet(TQZXMLSchemaTreeNode* g, TOrderedNodes& d, TQZXMLSchemaTreeNode* except);

// A substitute adds nothing itself, because its head stands for it in the set. A group contributes
// the first set of its own content.
TFirst ElementFirst(TQZXMLSchemaTreeNode* c, TOrderedNodes& d) {
  TFirst r;
  if (c->NodeType == TQZXMLSchemaTreeNodeType::ntElement) {
    if (!c->SubstitutionHead) {
      d.Add(c);
      r.Count = 1;
    }
    r.Required = c->MinOcc > 0;
  } else if (c->NodeType == TQZXMLSchemaTreeNodeType::ntGroup) {
    r.Count = FirstSet(c, d, nullptr);
    // A group without any possible first element must not end the scan of a sequence, whatever its
    // MinOcc. A required choice is still skippable if one branch is optional: for (a, b?) Count is
    // 2 but Required becomes false.
    r.Required = c->MinOcc > 0 && r.Count > 0;
    if (r.Required && c->AggregateType == atChoice)
      for (TQZXMLSchemaTreeNode* k : c->Children())
        if (k->MinOcc == 0) r.Required = false;
  }
  return r;
}

// Collects the elements that content of g can start with and returns how many were found. A
// sequence stops after its first required child, so (a?, b, c) yields a and b; a choice takes
// every branch. An "all" group takes its direct elements apart from except, which lets FollowSet
// leave out the element just read. A node that aggregates nothing yields 0.
int32_t FirstSet(TQZXMLSchemaTreeNode* g, TOrderedNodes& d, TQZXMLSchemaTreeNode* except) {
  if (!g->IsAggregator) return 0;
  int32_t count = 0;
  if (g->AggregateType == atAll) {
    for (TQZXMLSchemaTreeNode* c : g->Children()) {
      if (c->NodeType == TQZXMLSchemaTreeNodeType::ntElement && !c->SubstitutionHead &&
          c != except) {
        d.Add(c);
        ++count;
      }
    }
    return count;
  }
  for (TQZXMLSchemaTreeNode* c : g->Children()) {
    TFirst f = ElementFirst(c, d);
    count += f.Count;
    if (g->AggregateType == atSequence && f.Required) break;
  }
  return count;
}

// Collects the elements that may come after n. The search climbs from group to group and ends at
// the element holding them, since nothing beyond its content can follow inside it. A substitute is
// followed by whatever follows its head.
void FollowSet(TQZXMLSchemaTreeNode* n, TOrderedNodes& d) {
  if (n->SubstitutionHead) {
    FollowSet(n->SubstitutionHead, d);
    return;
  }
  TQZXMLSchemaTreeNode* p = n->Parent();
  if (!p || n->IsRootNode() || n->IsTreeRoot()) return;
  bool pIsGroup = p->NodeType == TQZXMLSchemaTreeNodeType::ntGroup;
  switch (p->AggregateType) {
    case atSequence: {
      const auto& siblings = p->Children();
      auto it = std::find(siblings.begin(), siblings.end(), n);
      bool stopped = false;
      if (it != siblings.end()) {
        // Later siblings are added up to the first required one. With (a, b?, c, d) the set after
        // a is b and c; if no sibling is required, what follows the enclosing group is added as
        // well.
        for (++it; it != siblings.end(); ++it) {
          if ((*it)->SubstitutionHead) continue;
          TFirst f = ElementFirst(*it, d);
          if (f.Count > 0 && f.Required) {
            stopped = true;
            break;
          }
        }
      }
      if (!stopped && pIsGroup) FollowSet(p, d);
      break;
    }
    // Taking one branch rules out the others, so nothing from the choice itself can follow.
    case atChoice:
      if (pIsGroup) FollowSet(p, d);
      break;
    case atAll:
      // Members of an "all" group come in any order, so every other member may follow, those
      // listed before n included.
      FirstSet(p, d, n);
      if (pIsGroup) FollowSet(p, d);
      break;
  }
}

// Substitutes stand in the place of their head, so the whole chain below it receives the same
// list.
void SetFollowing(TQZXMLSchemaTreeNode* n, const std::vector<TQZXMLSchemaTreeNode*>& following) {
  n->FollowingElements = following;
  for (TQZXMLSchemaTreeNode* s : n->Substitutes) SetFollowing(s, following);
}

// Substitutes are set along with their head, recursively, so either can be asked for its enclosing
// group.
void SetEnclosingGroup(TQZXMLSchemaTreeNode* n, TQZXMLSchemaTreeNode* group) {
  n->EnclosingRepeatedGroup = group;
  for (TQZXMLSchemaTreeNode* s : n->Substitutes) SetEnclosingGroup(s, group);
}

void AppendWithSubstitutes(std::vector<TQZXMLSchemaTreeNode*>& list, TQZXMLSchemaTreeNode* n) {
  list.push_back(n);
  for (TQZXMLSchemaTreeNode* s : n->Substitutes) AppendWithSubstitutes(list, s);
}

}  // namespace

// =======================================================================================
// Column bindings

void TQZXMLSchemaTreeNode::SetColumnIndex(int32_t value) {
  // Keeps fColumnPaths, which maps a column to the sorted paths of the nodes bound to it, in step
  // with the node. A negative index means no column. A node outside a tree just stores the number.
  if (value == Value.ColumnIndex) return;
  int32_t old = Value.ColumnIndex;
  Value.ColumnIndex = value;
  if (!fTree) return;
  auto& columns = fTree->fColumnPaths;
  if (old >= 0) {
    auto it = columns.find(old);
    if (it != columns.end()) {
      auto& list = it->second;
      // The lists are searched by halving, so they must stay sorted and free of repeats; each
      // insertion below preserves both.
      auto pos = std::lower_bound(list.begin(), list.end(), Path);
      if (pos != list.end() && *pos == Path) list.erase(pos);
    }
  }
  if (value < 0) return;
  auto it = columns.find(value);
  if (it == columns.end()) {
    columns.emplace(value, std::vector<std::string>{Path});
    return;
  }
  // Unless columns may be shared, a column serves one node per root element: binding it here takes
  // out the paths of other nodes under the same root. Nodes of other root elements keep theirs.
  if (!fTree->fSharedColumns) {
    // Runs from the end, so erasing entry i does not shift the entries still to be visited.
    for (size_t i = it->second.size(); i-- > 0;) {
      TQZXMLSchemaTreeNode* other = fTree->FindNodeByPath(it->second[i]);
      // (the look-up may not change the list: it only builds unbuilt root nodes)
      if (other && other != this && TQZXMLSchemaTree::SameRootElement(other, this))
        it->second.erase(it->second.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  auto& list = it->second;
  auto pos = std::lower_bound(list.begin(), list.end(), Path);
  if (pos == list.end() || *pos != Path) list.insert(pos, Path);
}

// To be called once Path holds the new value, with the old path in from. The entry is taken out
// and inserted again rather than overwritten, because the new path may sort elsewhere. Nothing
// happens for an unbound node or an unchanged path.
void TQZXMLSchemaTreeNode::MoveColumnPath(const std::string& from) {
  if (!fTree || Value.ColumnIndex < 0 || from == Path) return;
  auto it = fTree->fColumnPaths.find(Value.ColumnIndex);
  if (it == fTree->fColumnPaths.end()) return;
  auto& list = it->second;
  auto pos = std::lower_bound(list.begin(), list.end(), from);
  if (pos != list.end() && *pos == from) list.erase(pos);
  pos = std::lower_bound(list.begin(), list.end(), Path);
  if (pos == list.end() || *pos != Path) list.insert(pos, Path);
}

// Two different nodes that have no root element, such as detached ones, do not count as sharing
// one; a node always matches itself.
bool TQZXMLSchemaTree::SameRootElement(TQZXMLSchemaTreeNode* a, TQZXMLSchemaTreeNode* b) noexcept {
  if (a == b) return true;
  if (!a || !b) return false;
  TQZXMLSchemaTreeNode* ra = a->RootNode();
  return ra && ra == b->RootNode();
}

// Null means the column has no entry. An empty list is possible too, since unbinding the last node
// removes its path but leaves the entry.
const std::vector<std::string>* TQZXMLSchemaTree::ColumnPathList(int32_t column) const {
  auto it = fColumnPaths.find(column);
  return it == fColumnPaths.end() ? nullptr : &it->second;
}

// =======================================================================================
// Values

namespace {
void RequireType(const TQZXMLSchemaTreeNode* n) {
  if (n->Value.DataType == dtNone) CreateError(SNoneDataType)->Raise();
}
}  // namespace

// The typed setters check that the node has some data type, not that it is the matching one; each
// writes its own field and marks the value as present. Callers choose the setter by DataType.
void TQZXMLSchemaTreeNode::SetBooleanValue(bool v) {
  RequireType(this);
  Value.AsBoolean = v;
  Value.IsNull = false;
}
void TQZXMLSchemaTreeNode::SetFloatValue(double v) {
  RequireType(this);
  Value.AsFloat = v;
  Value.IsNull = false;
}
// Dates share AsFloat with floating-point values, so DataType is what tells the two apart.
void TQZXMLSchemaTreeNode::SetDateTimeValue(double v) {
  RequireType(this);
  Value.AsFloat = v;
  Value.IsNull = false;
}
void TQZXMLSchemaTreeNode::SetIntegerValue(int64_t v) {
  RequireType(this);
  Value.AsInteger = v;
  Value.IsNull = false;
}
void TQZXMLSchemaTreeNode::SetStringValue(std::string_view v) {
  RequireType(this);
  Value.Text = v;
  Value.IsNull = false;
}
void TQZXMLSchemaTreeNode::SetVariantValue(const Variant& v) {
  RequireType(this);
  Value.VariantValue = v;
  Value.IsNull = false;
}

// Converts XML text by the node's data type. The text is parsed before anything is stored, so a
// failed conversion leaves the former value in place. Dates and variants are refused here because
// their conversion needs a defaultOffset, which SetDateTimeAsString and SetVariantAsString accept.
void TQZXMLSchemaTreeNode::SetAsString(std::string_view text) {
  switch (Value.DataType) {
    case dtBoolean: {
      bool b = false;
      if (!TryParseXMLBoolean(text, b)) RaiseConvert(text, "dtBoolean");
      Value.Text = text;
      SetBooleanValue(b);
      break;
    }
    // Raise does not return, so control never falls through to the next case.
    case dtDateTime:
      CreateError(SAsStringDateTime)->Raise();
    case dtFloat: {
      double d = 0;
      if (!TryParseXMLFloat(text, d)) RaiseConvert(text, "dtFloat");
      Value.Text = text;
      SetFloatValue(d);
      break;
    }
    case dtInteger: {
      int64_t i = 0;
      // The refinement sets the accepted range, so digits that are fine for one integer type can
      // fail for another.
      TQZXMLStrTransformResult r = XMLStrToInt(text, Value.Refinement, i);
      if (r != trOk) RaiseNumber(text, Value.Refinement, r);
      Value.Text = text;
      SetIntegerValue(i);
      break;
    }
    case dtString:
      SetStringValue(text);
      break;
    case dtVariant:
      CreateError(SAsStringVariant)->Raise();
    default:
      CreateError(SNoneDataType)->Raise();
  }
}

// Stores nothing until the text has parsed; defaultOffset is handed to the parser along with the
// node's refinement.
void TQZXMLSchemaTreeNode::SetDateTimeAsString(std::string_view text, int32_t defaultOffset) {
  if (Value.DataType != dtDateTime) CreateError(SNotDateTimeNode)->Raise();
  TDateTime v = 0;
  if (!TryParseXMLDateTimeValue(text, Value.Refinement, v, defaultOffset))
    RaiseConvert(text, "dtDateTime");
  Value.Text = text;
  SetDateTimeValue(v);
}

void TQZXMLSchemaTreeNode::SetVariantAsString(std::string_view text, int32_t defaultOffset) {
  if (Value.DataType != dtVariant) CreateError(SNotVariantNode)->Raise();
  // VariantParseType, when it names a concrete type, fixes how the text is read, and text that
  // does not fit raises an error instead of falling back to a string. ResetRowState sets it back
  // to dtNone, so it applies to one row.
  switch (VariantParseType) {
    case dtBoolean: {
      bool b = false;
      if (!TryParseXMLBoolean(text, b)) RaiseConvert(text, "dtBoolean");
      SetVariantValue(Variant(b));
      break;
    }
    case dtDateTime: {
      TDateTime v = 0;
      if (!TryParseXMLDateTimeValue(text, VariantParseRefinement, v, defaultOffset))
        RaiseConvert(text, RefinementName(VariantParseRefinement));
      Value.Text = text;
      SetVariantValue(Variant::Date(v));
      break;
    }
    case dtFloat: {
      double d = 0;
      if (!TryParseXMLFloat(text, d)) RaiseConvert(text, "dtFloat");
      Value.Text = text;
      SetVariantValue(Variant(d));
      break;
    }
    case dtInteger: {
      int64_t i = 0;
      TQZXMLStrTransformResult r = XMLStrToInt(text, VariantParseRefinement, i);
      if (r != trOk) RaiseNumber(text, VariantParseRefinement, r);
      Value.Text = text;
      SetVariantValue(Variant(i));
      break;
    }
    case dtString:
      Value.Text = text;
      SetVariantValue(Variant(std::string(text)));
      break;
    // Tries integer, boolean, float and date in that order and ends with plain text, so this
    // branch raises no conversion error. The order decides ambiguous input: "1" becomes an integer
    // although it is also a valid XML boolean.
    default: {  // dtNone, dtVariant: the kind of value is detected
      int64_t i = 0;
      Variant v;
      TQZXMLStrTransformResult r = XMLStrToInt(text, Value.Refinement, i);
      if (r == trOk) {
        v = Variant(i);
      } else if (r == trRange) {
        v = Variant(std::string(text));
      } else {
        bool b = false;
        double d = 0;
        TDateTime dt = 0;
        if (TryParseXMLBoolean(text, b))
          v = Variant(b);
        else if (TryParseXMLFloat(text, d))
          v = Variant(d);
        else if (TryParseXMLDateTimeValue(text, Value.Refinement, dt, defaultOffset))
          v = Variant::Date(dt);
        else
          v = Variant(std::string(text));
      }
      Value.Text = text;
      SetVariantValue(v);
      break;
    }
  }
}

// Copies a value in the node's own data type, leaving the conversion to the source. Nil or a null
// source marks the node as null and leaves the stored fields as they were; this comes before the
// type check, so it raises nothing even on a node without a data type.
void TQZXMLSchemaTreeNode::AssignValue(IQZValue* value) {
  if (!value || value->get_IsNull()) {
    Value.IsNull = true;
    return;
  }
  switch (Value.DataType) {
    case dtBoolean:
      SetBooleanValue(value->get_AsBoolean());
      break;
    case dtDateTime:
      SetDateTimeValue(value->get_AsDateTime());
      break;
    case dtFloat:
      SetFloatValue(value->get_AsFloat());
      break;
    case dtInteger:
      SetIntegerValue(value->get_AsInteger());
      break;
    case dtString:
      SetStringValue(value->get_AsString());
      break;
    case dtVariant:
      SetVariantValue(value->get_AsVariant());
      break;
    default:
      CreateError(SNoneDataType)->Raise();
  }
}

// Returns -1, 0 or 1. Null sorts before every value and equals another null, and a node without a
// data type counts as null, so null against 5 gives -1 and 5 against null gives 1.
int32_t TQZXMLSchemaTreeNode::CompareValue(IQZValue* value) {
  bool otherNull = !value || value->get_IsNull();
  if (Value.IsNull || Value.DataType == dtNone) return otherNull ? 0 : -1;
  if (otherNull) return 1;
  auto sign = [](auto a, auto b) { return a > b ? 1 : a < b ? -1 : 0; };
  switch (Value.DataType) {
    case dtBoolean:
      return static_cast<int32_t>(Value.AsBoolean) - static_cast<int32_t>(value->get_AsBoolean());
    case dtDateTime:
      return sign(Value.AsFloat, value->get_AsDateTime());
    case dtFloat:
      return sign(Value.AsFloat, value->get_AsFloat());
    case dtInteger:
      return sign(Value.AsInteger, value->get_AsInteger());
    case dtString: {
      // compare may return any positive or negative number, hence the reduction to a sign.
      int c = Value.Text.compare(value->get_AsString());
      return c > 0 ? 1 : c < 0 ? -1 : 0;
    }
    default:
      return VarCompareValues(Value.VariantValue, value->get_AsVariant(), nullptr, dtVariant);
  }
}

// =======================================================================================
// Indexed access

TQZXMLSchemaTreeNode* TQZXMLSchemaTreeNode::FindAttribute(std::string_view name,
                                                          std::string_view namespaceURI) {
  // Finds the node's direct attributes, and those only after RegisterAttributes has filled the
  // map.
  auto it = AttributesByKey.find(XSDItemKey(name, namespaceURI));
  return it == AttributesByKey.end() ? nullptr : it->second;
}

TQZXMLSchemaTreeNode* TQZXMLSchemaTreeNode::Attribute(int32_t index) {
  if (index < 0 || index >= AttributeCount())
    CreateRangeError(this, "Index", index, 0, AttributeCount() - 1)->Raise();
  return Attributes[static_cast<size_t>(index)];
}

TQZXMLSchemaTreeNode* TQZXMLSchemaTreeNode::Substitute(int32_t index) {
  if (index < 0 || index >= SubstituteCount())
    CreateRangeError(this, "Index", index, 0, SubstituteCount() - 1)->Raise();
  return Substitutes[static_cast<size_t>(index)];
}

int32_t TQZXMLSchemaTreeNode::OwnedElementCount() const noexcept {
  return OwnedElements ? static_cast<int32_t>(OwnedElements->size()) : 0;
}

// Without a list the answer is nil for any index; with one, an index out of range raises an error.
// NestedGroup and ValueNode draw the same distinction.
TQZXMLSchemaTreeNode* TQZXMLSchemaTreeNode::OwnedElement(int32_t index) {
  if (!OwnedElements) return nullptr;
  if (index < 0 || index >= OwnedElementCount()) RaiseListIndexError(index);
  return (*OwnedElements)[static_cast<size_t>(index)];
}

int32_t TQZXMLSchemaTreeNode::NestedGroupCount() const noexcept {
  return NestedRepeatedGroups ? static_cast<int32_t>(NestedRepeatedGroups->size()) : 0;
}

TQZXMLSchemaTreeNode* TQZXMLSchemaTreeNode::NestedGroup(int32_t index) {
  if (!NestedRepeatedGroups) return nullptr;
  if (index < 0 || index >= NestedGroupCount()) RaiseListIndexError(index);
  return (*NestedRepeatedGroups)[static_cast<size_t>(index)];
}

int32_t TQZXMLSchemaTreeNode::ValueNodeCount() const noexcept {
  return IsAggregator ? static_cast<int32_t>(AggregationStatus.ValueNodes.size()) : 0;
}

TQZXMLSchemaTreeNode* TQZXMLSchemaTreeNode::ValueNode(int32_t index) {
  if (!IsAggregator) return nullptr;
  if (index < 0 || index >= ValueNodeCount())
    CreateRangeError(this, "Index", index, 0, ValueNodeCount() - 1)->Raise();
  return AggregationStatus.ValueNodes[static_cast<size_t>(index)];
}

// Returns a copy, so a caller can walk it while SetOrigin alters the set. The order is
// unspecified.
std::vector<TQZXMLSchemaTreeNode*> TQZXMLSchemaTreeNode::GetDuplicates() const {
  if (!Duplicates) return {};
  return {Duplicates->begin(), Duplicates->end()};
}

// =======================================================================================
// Occurrences and rows

TQZXMLSchemaTreeNode* TQZXMLSchemaTreeNode::OccurrenceNode() noexcept {
  // Counting and limit checks go through this node, so a head and its substitutes draw on one
  // allowance.
  TQZXMLSchemaTreeNode* n = this;
  // A substitute counts for its head (chains are short; the bound guards a cycle).
  for (int i = 0; n->SubstitutionHead && i < 1024; ++i) n = n->SubstitutionHead;
  return n;
}

void TQZXMLSchemaTreeNode::IncOccurrence() { ++OccurrenceNode()->OccurrenceCount; }

void TQZXMLSchemaTreeNode::ResetOccurrence() { OccurrenceNode()->OccurrenceCount = 0; }

// MaxOcc -1 stands for no limit. With MaxOcc 2, one head and one substitute make the count 2, and
// the limit is reached.
bool TQZXMLSchemaTreeNode::IsOccurrenceLimitReached() {
  TQZXMLSchemaTreeNode* n = OccurrenceNode();
  return n->MaxOcc != -1 && n->OccurrenceCount >= n->MaxOcc;
}

// Clears the counts of the children and of content nested in groups. It does not enter child
// elements, and this node's own count stays.
void TQZXMLSchemaTreeNode::ResetCounts() {
  for (TQZXMLSchemaTreeNode* c : fChildren) {
    c->OccurrenceCount = 0;
    if (c->NodeType == TQZXMLSchemaTreeNodeType::ntGroup) c->ResetCounts();
  }
}

// Prepares the node and its content for another row: counts, positions and assigned marks are
// cleared, and values become null unless the schema fixes them. Groups are entered at any time,
// but a child element is entered just when its Position shows that it was reached.
void TQZXMLSchemaTreeNode::ResetRowState() {
  Value.Assigned = false;
  Position = -1;
  for (TQZXMLSchemaTreeNode* c : fChildren) {
    c->OccurrenceCount = 0;
    c->Value.Assigned = false;
    if (c->NodeType == TQZXMLSchemaTreeNodeType::ntGroup ||
        (c->NodeType == TQZXMLSchemaTreeNodeType::ntElement && c->Position >= 0))
      c->ResetRowState();
    // Must come after the test above, which reads Position to decide whether to descend.
    c->Position = -1;
  }
  for (TQZXMLSchemaTreeNode* s : Substitutes) s->ResetRowState();
  // The remaining state concerns attributes and the node's own value, so groups are done here.
  if (NodeType == TQZXMLSchemaTreeNodeType::ntGroup) return;
  for (TQZXMLSchemaTreeNode* a : Attributes)
    if (a->FixedValue.empty()) a->Value.IsNull = true;
  if (FixedValue.empty()) Value.IsNull = true;
  ReaderFlag = false;
  TextBuffer.clear();
  VariantParseType = dtNone;
  VariantParseRefinement = xmlNone;
}

// Starts the row numbering of the parent at 0 and nulls those of its value nodes that lie below
// the given node, or below this one if none is given. Value nodes elsewhere, such as fields of
// outer elements, keep their values for the new rows. Does nothing unless the parent is an
// aggregator.
void TQZXMLSchemaTreeNode::StartRow(TQZXMLSchemaTreeNode* below) {
  if (!fParent || !fParent->IsAggregator) return;
  TQZXMLAggregationStatus& s = fParent->AggregationStatus;
  if (s.IndexNode) {
    s.IndexNode->Value.AsInteger = 0;
    s.IndexNode->Value.IsNull = false;
  }
  const TQZXMLSchemaTreeNode* limit = below ? below : this;
  for (TQZXMLSchemaTreeNode* v : s.ValueNodes)
    if (v->IsBelow(limit)) v->Value.IsNull = true;
}

// Covers elements and attributes; for other node types the call returns without an error.
void TQZXMLSchemaTreeNode::RaiseNoRequiredValue() {
  if (NodeType == TQZXMLSchemaTreeNodeType::ntElement)
    CreateSenderErrorFmt(this, SNoRequiredElement, {Name})->Raise();
  else if (NodeType == TQZXMLSchemaTreeNodeType::ntAttribute)
    CreateSenderErrorFmt(this, SNoRequiredAttribute, {Name})->Raise();
}

void TQZXMLAggregationStatus::Reset() {
  IndexNode = nullptr;
  ValueNodes.clear();
  ValuePaths.reset();
}

// Gathers the paths of value fields that lie outside the repeated node but belong to its rows:
// first those beside it under node, then those of the enclosing levels. Paths are stored instead
// of pointers, and ResolveRowValueNodes turns them into nodes later.
void TQZXMLAggregationStatus::BuildRowValuePaths(TQZXMLSchemaTreeNode* node) {
  IndexNode = nullptr;
  RepeatedNode = nullptr;
  ValueNodes.clear();
  ValuePaths = std::make_unique<std::unordered_set<std::string>>();
  auto& paths = *ValuePaths;
  std::function<void(TQZXMLSchemaTreeNode*, const std::unordered_set<std::string>*)> collect =
      [&](TQZXMLSchemaTreeNode* k, const std::unordered_set<std::string>* filter) {
        if (k->IsValueField && (!filter || !filter->count(k->Path))) paths.insert(k->Path);
        // What lies below a repeated node has rows of its own, so the walk stops there; the node's
        // own field has already been added.
        if (k->IsRepeated() || HasIndexNode(k)) return;
        const auto& children = k->Children();
        for (size_t i = children.size(); i-- > 0;) collect(children[i], filter);
      };
  for (TQZXMLSchemaTreeNode* k : node->Children()) {
    if (k->IsIndexNode())
      IndexNode = k;
    else if (k->IsRepeated() && !RepeatedNode)
      RepeatedNode = k;
    else if (!HasIndexNode(k))
      collect(k, nullptr);
  }
  // Climbs through the enclosing levels, leaving out the branch that contains node and siblings
  // whose MaxOcc is not 1, as those have no single value for the row. Paths already in an
  // ancestor's own set are left out too, which requires the ancestor's set to be built first.
  for (TQZXMLSchemaTreeNode* a = node->Parent(); a && !a->IsTreeRoot(); a = a->Parent()) {
    const std::unordered_set<std::string>* filter =
        a == node ? nullptr : a->AggregationStatus.ValuePaths.get();
    const auto& children = a->Children();
    for (size_t i = children.size(); i-- > 0;) {
      TQZXMLSchemaTreeNode* k = children[i];
      if (k == node || node->IsBelow(k) || k->IsIndexNode() || k->MaxOcc != 1) continue;
      collect(k, filter);
    }
  }
}

void TQZXMLAggregationStatus::ResolveRowValueNodes(TQZXMLSchemaTree* tree) {
  // Starts afresh on each call, so it can be repeated after nodes change. Paths that no longer
  // lead to a node are dropped, and the order follows the hash set, so it carries no meaning.
  ValueNodes.clear();
  if (!ValuePaths || !tree) return;
  for (const std::string& p : *ValuePaths)
    if (TQZXMLSchemaTreeNode* n = tree->FindNodeByPath(p)) ValueNodes.push_back(n);
}

int64_t TQZXMLAggregationStatus::CurrentRowIndex() const {
  return IndexNode ? IndexNode->Value.AsInteger : -1;
}

// Row indexes start at 0: with MaxOcc 2 the limit is reached at index 1, since 1 + 1 >= 2. Without
// a repeated node, or with MaxOcc -1, it is never reached.
bool TQZXMLAggregationStatus::IsRowLimitReached() const {
  return RepeatedNode && RepeatedNode->MaxOcc != -1 &&
         CurrentRowIndex() + 1 >= RepeatedNode->MaxOcc;
}

// Clears just the repeated node, so fields outside it carry over into the next row.
void TQZXMLAggregationStatus::NextRow() {
  if (IndexNode) {
    ++IndexNode->Value.AsInteger;
    IndexNode->Value.IsNull = false;
  }
  if (RepeatedNode) RepeatedNode->ResetRowState();
}

// =======================================================================================
// Preparing the look-ups

void TQZXMLSchemaTree::RegisterAttributes(TQZXMLSchemaTreeNode* node) {
  // Rebuilds the attribute list and map for the node and for each element or group below it.
  // Clearing first lets it run again after the tree has changed.
  node->AttributesByKey.clear();
  node->Attributes.clear();
  for (TQZXMLSchemaTreeNode* c : node->Children()) {
    if (c->NodeType == TQZXMLSchemaTreeNodeType::ntAttribute) {
      node->AttributesByKey[NodeKey(c)] = c;
      node->Attributes.push_back(c);
    } else {
      RegisterAttributes(c);
    }
  }
}

// Fills FirstElements and FollowingElements for the node and all elements and groups below it. One
// work set serves every level: its nodes are copied out before the recursion, which clears it.
void TQZXMLSchemaTree::BuildFirstFollow(TQZXMLSchemaTreeNode* node) {
  TOrderedNodes d;
  std::function<void(TQZXMLSchemaTreeNode*)> build = [&](TQZXMLSchemaTreeNode* n) {
    d.Clear();
    FirstSet(n, d, nullptr);
    n->FirstElements = d.Nodes;
    d.Clear();
    FollowSet(n, d);
    SetFollowing(n, d.Nodes);
    for (TQZXMLSchemaTreeNode* c : n->Children())
      if (c->NodeType == TQZXMLSchemaTreeNodeType::ntElement ||
          c->NodeType == TQZXMLSchemaTreeNodeType::ntGroup)
        build(c);
  };
  build(node);
}

// Keeps both sides of the link together: the node leaves the list of its former owner before
// joining the new one. Attributes and groups record their owner too, but the owner lists elements
// alone.
void TQZXMLSchemaTreeNode::SetOwner(TQZXMLSchemaTreeNode* owner) {
  if (OwnerElement == owner) return;
  if (OwnerElement && OwnerElement->OwnedElements) {
    auto& list = *OwnerElement->OwnedElements;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  if (NodeType == TQZXMLSchemaTreeNodeType::ntElement && owner) {
    if (!owner->OwnedElements)
      owner->OwnedElements = std::make_unique<std::vector<TQZXMLSchemaTreeNode*>>();
    owner->OwnedElements->push_back(this);
  }
  OwnerElement = owner;
}

void TQZXMLSchemaTree::AssignOwners(TQZXMLSchemaTreeNode* node, TQZXMLSchemaTreeNode* owner) {
  node->SetOwner(owner);
  // The list is emptied first so that it is refilled in tree order. SetOwner(nullptr) removes the
  // last entry on each pass, which ends the loop as long as every listed element names this node
  // as its owner.
  if (node->OwnedElements) {
    auto& list = *node->OwnedElements;
    while (!list.empty()) list.back()->SetOwner(nullptr);
  }
  // Groups pass their own owner on: for a root a holding "Sequence #1" with b inside, the owner of
  // b is a.
  TQZXMLSchemaTreeNode* childOwner =
      node->NodeType == TQZXMLSchemaTreeNodeType::ntElement ? node : owner;
  for (TQZXMLSchemaTreeNode* c : node->Children()) AssignOwners(c, childOwner);
}

void TQZXMLSchemaTree::BuildGroupLookups(TQZXMLSchemaTreeNode* node, TQZXMLSchemaTreeNode* group) {
  // A repeated group records the group around it, not itself; its children get the group itself
  // through childGroup.
  SetEnclosingGroup(node, group);
  // This discards the row value paths, so BuildRowValuePaths has to run after the look-ups are
  // prepared, not before.
  node->AggregationStatus.Reset();
  TQZXMLSchemaTreeNode* childGroup = group;
  if (node->IsAggregator) {
    // An index node as first child marks content that has rows of its own. It is added to the
    // enclosing group's list, and its own list is emptied before the recursion below fills it.
    if (HasIndexNode(node)) {
      if (group) {
        if (!group->NestedRepeatedGroups)
          group->NestedRepeatedGroups = std::make_unique<std::vector<TQZXMLSchemaTreeNode*>>();
        AppendWithSubstitutes(*group->NestedRepeatedGroups, node);
      }
      if (node->NestedRepeatedGroups)
        node->NestedRepeatedGroups->clear();
      else
        node->NestedRepeatedGroups = std::make_unique<std::vector<TQZXMLSchemaTreeNode*>>();
      childGroup = node;
    }
    auto fill = [&](auto& children, auto& substitutes) {
      children.clear();
      substitutes.clear();
      for (TQZXMLSchemaTreeNode* c : node->Children()) {
        // Children that cannot be selected are left out together with their substitutes, so the
        // reader does not find them by name.
        if (c->NodeType != TQZXMLSchemaTreeNodeType::ntElement || !c->get_Selectable()) continue;
        children[NodeKey(c)] = c;
        for (TQZXMLSchemaTreeNode* s : c->Substitutes) substitutes[NodeKey(s)] = s;
      }
    };
    // Choices and "all" groups get maps for finding a child by key; a sequence gets none.
    if (node->AggregateType == atChoice) fill(node->ChoiceChildren, node->ChoiceSubstitutes);
    if (node->AggregateType == atAll) fill(node->AllChildren, node->AllSubstitutes);
  }
  for (TQZXMLSchemaTreeNode* c : node->Children()) BuildGroupLookups(c, childGroup);
}

// Rebuilds the reader's look-ups. Nil means every selected root node that is built; unbuilt ones
// are skipped. A given node is prepared whatever its selection, provided it is a root node of this
// tree; otherwise the call does nothing.
void TQZXMLSchemaTree::PrepareReading(TQZXMLSchemaTreeNode* node) {
  auto prepare = [this](TQZXMLSchemaTreeNode* n) {
    RegisterAttributes(n);
    BuildFirstFollow(n);
    AssignOwners(n, nullptr);
    BuildGroupLookups(n, nullptr);
  };
  if (!node) {
    // Works on a copy of the list, so the loop does not depend on the root's child list staying
    // unchanged.
    std::vector<TQZXMLSchemaTreeNode*> roots = fRoot->Children();
    for (TQZXMLSchemaTreeNode* r : roots)
      if (r->Selected && !IsUnbuiltRoot(r)) prepare(r);
    return;
  }
  if (node->fTree == this && node->IsRootNode()) prepare(node);
}

// =======================================================================================
// Duplicate root nodes

void TQZXMLSchemaTree::SetOrigin(TQZXMLSchemaTreeNode* duplicate, TQZXMLSchemaTreeNode* origin) {
  // Makes the node a copy of origin and brings the links and root path sets up to date. Calls that
  // name the node itself, a node of another tree or the present origin are ignored.
  TQZXMLSchemaTreeNode* d = duplicate;
  if (!d || d == origin || !d->fTree || (origin && origin->fTree != d->fTree) ||
      d->Origin == origin)
    return;
  // The duplicate leaves the list of its former origin first, so that no list names a node
  // whose origin is elsewhere.
  if (d->Origin && d->Origin->Duplicates) d->Origin->Duplicates->erase(d);
  // Giving up the origin removes the link; name, path and content stay as they were copied.
  if (!origin) {
    d->Origin = nullptr;
    return;
  }
  d->Origin = origin;
  TQZXMLSchemaTreeNode* ultimate = origin;
  // Duplicates are listed at the end of the origin chain. If b copies a and c is to copy b, c
  // enters the list of a, and the nested call makes a its origin.
  for (int i = 0; ultimate->Origin && i < 1024; ++i) ultimate = ultimate->Origin;
  if (!ultimate->Duplicates)
    ultimate->Duplicates = std::make_unique<std::unordered_set<TQZXMLSchemaTreeNode*>>();
  ultimate->Duplicates->insert(d);
  if (ultimate != origin) SetOrigin(d, ultimate);
  if (d->Duplicates) {
    // Copied because each SetOrigin call erases its node from d's set, which would upset a loop
    // over the set itself. The duplicates move to the origin, so d is not left as a link in a
    // chain.
    std::vector<TQZXMLSchemaTreeNode*> own(d->Duplicates->begin(), d->Duplicates->end());
    for (TQZXMLSchemaTreeNode* x : own) SetOrigin(x, origin);
    d->Duplicates->clear();
  }
  // Assign may change Path, and the sets below are keyed by path, so the old one is needed to
  // remove its entries.
  std::string before = d->Path;
  bool isRoot = d->IsRootNode();
  if (isRoot) {
    // A root node that was found under its own name is no longer: it becomes a copy of the
    // origin, whose key stays with the origin.
    auto key = fRootsByKey.find(XSDItemKey(d->Name, d->NamespaceURI));
    // The key is removed only if it leads to d, since a duplicate can share its name and namespace
    // with the origin. It must happen before Assign, which may change both.
    if (key != fRootsByKey.end() && key->second == d) fRootsByKey.erase(key);
  }
  d->Assign(origin);
  if (!isRoot) return;
  // The copy may have taken another root path (the origin's name). It is a duplicate under the
  // path it has now, also when it was a plain root node before, and it is unbuilt exactly when
  // its origin is, so that it builds like the origin.
  fDuplicateRootPaths.erase(before);
  fDuplicateRootPaths.insert(d->Path);
  fUnbuiltRoots.erase(before);
  if (IsUnbuiltRoot(origin)) fUnbuiltRoots.insert(d->Path);
}

// Adds a root node that copies origin, such as "/one_1{}" for "/one{}", and returns it; the tree
// keeps it among its root nodes. Returns nil unless origin is a root node of this tree.
TQZXMLSchemaTreeNode* TQZXMLSchemaTree::CreateDuplicateRootNode(TQZXMLSchemaTreeNode* origin) {
  if (!origin || origin->fTree != this || !origin->IsRootNode()) return nullptr;
  TQZXMLSchemaTreeNode* d = fRoot->AddChild();
  SetOrigin(d, origin);
  // Comes after SetOrigin, since the look-ups are built from the content copied there.
  PrepareReading(d);
  fDuplicateRootPaths.insert(d->Path);
  // An unbuilt origin has no content to copy yet, so the duplicate is marked as unbuilt too and
  // gets its content when it is looked up.
  if (fUnbuiltRoots.count(origin->Path)) fUnbuiltRoots.insert(d->Path);
  return d;
}

}  // namespace qz
