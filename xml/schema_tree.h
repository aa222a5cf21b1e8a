// The XML schema tree: an XSD schema shown as a tree of named nodes (elements, attributes,
// sequence/choice/all groups and index nodes that count repetitions), each with a stable path
// (xml/schema_tree_paths.h). The XML import and export nodes map documents onto tables and
// data trees through it: users expand and select nodes, selected nodes are bound to columns,
// and while a document is read the nodes carry the values found and the reader's bookkeeping.
//
// Building is lazy: root nodes nobody asked for stay unbuilt until their children are needed,
// references to global elements and recursive elements stay collapsed until expanded.
//
// Ownership: the tree owns its nodes; a node owns its children. Interface references to a
// node that was removed keep a disposed shell that answers defaults.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/object.h"
#include "core/core_intf.h"
#include "core/text/format.h"
#include "core/values/enum_registry.h"
#include "core/values/variant.h"
#include "xml/schema_tree_paths.h"
#include "xml/xml_intf.h"
#include "xml/xml_types.h"
#include "xml/xml_values.h"
#include "xml/xsd_model.h"

namespace qz {

inline constexpr int32_t kMaxSchemaTreeNodes = 0x100000;
inline constexpr TQZMessage<1> STooManyTreeNodes =
    "Maximum allowable number of (%d) tree nodes exceeded";
inline constexpr TQZMessage<0> SEndUpdateSelection =
    "EndUpdateSelection method called without BeginUpdateSelection method";
inline constexpr TQZMessage<0> SRegisteringOn = "Node selection registering already on";
inline constexpr TQZMessage<0> SRegisteringOff = "Node selection registering off";
inline constexpr TQZMessage<0> SNoneDataType =
    "Attempt to set or get a value for the node with dtNone data type";
inline constexpr TQZMessage<2> SConvertValue = "Failed to convert \"%s\" string to \"%s\" value";
inline constexpr TQZMessage<3> SConvertNumber =
    "Failed to convert \"%s\" string to \"%s\" number: %s";
inline constexpr TQZMessage<0> SAsStringDateTime =
    "Attempt to set the SetAsString based value for the \"Date/time\" data type node";
inline constexpr TQZMessage<0> SAsStringVariant =
    "Attempt to set the SetAsString based value for the \"Variable\" data type node";
inline constexpr TQZMessage<0> SNotDateTimeNode =
    "Failed to set value via the SetDateTimeAsString function for the node with non "
    "\"Date/time\" data type";
inline constexpr TQZMessage<0> SNotVariantNode =
    "Failed to set value via the SetVariantAsString function for the node with non "
    "\"Variable\" data type";
inline constexpr TQZMessage<1> SNoRequiredElement = "No required value for %s element";
inline constexpr TQZMessage<1> SNoRequiredAttribute = "No required value for %s attribute";

// IQZXMLSchemaTreeNode, IQZXMLSchemaTree, IQZXMLSchemaTreeNodes,
// IQZXMLSchemaTreeNodeEnumerator (get_Current is get_CurrentNode) and
// IQZXMLSchemaTreeNodeEnumeratorList (getItem is getNode) are declared by the generated
// xml/xml_intf.h (described in xml/xml.idl); TQZXMLSchemaTreeNodeType by xml/xml_types.h.

class TQZXMLSchemaTree;
class TQZXMLSchemaTreeNode;

// The namespaces a wildcard admits: none listed means any; Other inverts the list.
class TQZXMLSchemaWildcard {
 public:
  TQZXMLSchemaWildcard(const std::vector<std::string>& namespaces, bool other)
      : Other(other), Namespaces(namespaces.begin(), namespaces.end()) {}
  bool Match(std::string_view namespaceURI) const;

  bool Other = false;
  std::unordered_set<std::string> Namespaces;
};

// The value a node carries while a document is read or written.
struct TQZXMLColumnValue {
  int32_t ColumnIndex = -1;  // -1: the node feeds no column
  TQZDataType DataType = dtNone;
  TQZXSDDataTypeRefinement Refinement = xmlAny;
  bool IsNull = true;
  bool Assigned = false;  // the reader's
  std::string Text;       // the XML text of the value; for dtString the value itself
  Variant VariantValue;
  bool AsBoolean = false;
  double AsFloat = 0;  // date-time (TDateTime) and float values
  int64_t AsInteger = 0;
};

// Where a repeated element or group starts rows, and which values a row collects.
struct TQZXMLAggregationStatus {
  TQZXMLSchemaTreeNode* IndexNode = nullptr;
  TQZXMLSchemaTreeNode* RepeatedNode = nullptr;
  std::vector<TQZXMLSchemaTreeNode*> ValueNodes;
  std::unique_ptr<std::unordered_set<std::string>> ValuePaths;

  void BuildRowValuePaths(TQZXMLSchemaTreeNode* node);
  void ResolveRowValueNodes(TQZXMLSchemaTree* tree);
  int64_t CurrentRowIndex() const;
  bool IsRowLimitReached() const;
  void NextRow();
  void Reset();
};

class TQZXMLSchemaTreeNode : public TQZImplements<TQZObject, IQZXMLSchemaTreeNode, IQZEnumerable> {
  QZ_CLASS(TQZXMLSchemaTreeNode, TQZObject)

 public:
  TQZXMLSchemaTreeNode(TQZXMLSchemaTree* tree, TQZXMLSchemaTreeNode* parent) noexcept;

  // ---- IQZXMLSchemaTreeNode
  Ref<IQZXMLSchemaTree> get_Tree() override;
  Ref<IQZXMLSchemaTreeNode> get_ParentNode() override;
  Ref<IQZXMLSchemaTreeNodes> get_SubNodes() override;
  int32_t get_Level() override;
  std::string get_DisplayName() override { return Name; }
  std::string get_Comment() override { return Comment; }
  std::string get_NamespaceURI() override { return NamespaceURI; }
  bool get_Selectable() override;
  bool get_Selected() override { return Selected; }
  void set_Selected(bool value) override;
  TQZXMLSchemaTreeNodeType get_NodeType() override { return NodeType; }
  TQZDataType get_ValueType() override { return Value.DataType; }
  TQZXSDDataTypeRefinement get_ValueTypeRefinement() override { return Value.Refinement; }
  bool get_ValueRequired() override { return ValueRequired; }
  int64_t get_MinOcc() override { return MinOcc; }
  int64_t get_MaxOcc() override { return MaxOcc; }
  bool get_IsAbstract() override { return IsAbstract; }
  bool get_CanExpand() override;
  Ref<IQZXMLSchemaTreeNode> get_Reference() override;
  bool get_HasSubstitutes() override { return !Substitutes.empty(); }
  Ref<IQZXMLSchemaTreeNode> get_SubstitutionHead() override;
  std::string get_DefaultValue() override { return DefaultValue; }
  std::string get_FixedValue() override { return FixedValue; }
  std::string get_Path() override { return Path; }
  void EnsureRootElementExpanded() override;
  Ref<IQZXMLSchemaTreeNodeEnumerator> Expand() override;
  Ref<IQZXMLSchemaTreeNodeEnumeratorList> ExpandDeep(int32_t limit, bool& limitExceeded) override;
  Ref<IQZXMLSchemaTreeNodeEnumeratorList> ToggleSelection() override;
  // ---- IQZEnumerable: the node's subtree, the node first.
  Ref<IQZEnumerator> GetEnumerator() override;

  // ---- Structure
  TQZXMLSchemaTree* Tree() const noexcept { return fTree; }
  TQZXMLSchemaTreeNode* Parent() const noexcept { return fParent; }
  // The children as they are (no lazy building).
  const std::vector<TQZXMLSchemaTreeNode*>& Children() const noexcept { return fChildren; }
  // The children, building an unbuilt root node first.
  const std::vector<TQZXMLSchemaTreeNode*>& SubNodes();
  int32_t Index() const noexcept;
  bool IsTreeRoot() const noexcept;
  bool IsRootNode() const noexcept;  // a child of the tree root
  // The root node above this node (itself for a root node), nil for the tree root.
  TQZXMLSchemaTreeNode* RootNode() noexcept;
  bool IsRepeated() const noexcept { return MaxOcc > 1 || MaxOcc == -1; }
  bool IsIndexNode() const noexcept { return NodeType == TQZXMLSchemaTreeNodeType::ntGroupIdx; }
  TQZXMLSchemaTreeNode* AddChild();
  TQZXMLSchemaTreeNode* InsertChild(int32_t index);
  void ClearChildren();

  // ---- Naming and paths
  void SetName(std::string_view value);
  void SetNamespaceURI(std::string_view value);
  void SetNameAndNamespace(std::string_view name, std::string_view namespaceURI);
  void SetNodeType(TQZXMLSchemaTreeNodeType value);
  void SetTypeName(std::string_view typeName);
  void SetIsReference(bool value);
  void SetSubstitutionHead(TQZXMLSchemaTreeNode* head);
  void SetWildcard(const TQZXMLSchemaWildcard* source);
  void UpdatePath();
  // Takes path as it is (a duplicate's stored path); the node stays findable, buildable and
  // known as a duplicate under it, and its descendants' paths follow.
  void SetPathRaw(std::string_view path);
  // The nearest ancestor below the tree root with the same type, for a recursive node.
  TQZXMLSchemaTreeNode* RecursionSource() noexcept;
  // Deep copy of source's subtree and properties.
  void Assign(TQZXMLSchemaTreeNode* source);
  // The properties of source without its children; column index and value stay.
  static void CopyNodeProps(TQZXMLSchemaTreeNode* source, TQZXMLSchemaTreeNode* target);
  // Back to the values of a new node (children removed).
  void Clear();

  // ---- Selection
  void SetSelectedNode(bool value);
  void SetSelectedFlag(bool value);

  // ---- Reading state
  void SetColumnIndex(int32_t value);
  void SetAsString(std::string_view text);
  void SetDateTimeAsString(std::string_view text, int32_t defaultOffset);
  void SetVariantAsString(std::string_view text, int32_t defaultOffset);
  void AssignValue(IQZValue* value);
  int32_t CompareValue(IQZValue* value);
  void SetNull() noexcept { Value.IsNull = true; }
  void SetBooleanValue(bool v);
  void SetFloatValue(double v);
  void SetDateTimeValue(double v);
  void SetIntegerValue(int64_t v);
  void SetStringValue(std::string_view v);
  void SetVariantValue(const Variant& v);
  TQZXMLSchemaTreeNode* FindAttribute(std::string_view name, std::string_view namespaceURI);
  int32_t AttributeCount() const noexcept { return static_cast<int32_t>(Attributes.size()); }
  TQZXMLSchemaTreeNode* Attribute(int32_t index);
  int32_t SubstituteCount() const noexcept { return static_cast<int32_t>(Substitutes.size()); }
  TQZXMLSchemaTreeNode* Substitute(int32_t index);
  int32_t OwnedElementCount() const noexcept;
  TQZXMLSchemaTreeNode* OwnedElement(int32_t index);
  int32_t NestedGroupCount() const noexcept;
  TQZXMLSchemaTreeNode* NestedGroup(int32_t index);
  int32_t ValueNodeCount() const noexcept;
  TQZXMLSchemaTreeNode* ValueNode(int32_t index);
  void IncOccurrence();
  void ResetOccurrence();
  bool IsOccurrenceLimitReached();
  void ResetRowState();
  void ResetCounts();
  void StartRow(TQZXMLSchemaTreeNode* below);
  void RaiseNoRequiredValue();
  std::vector<TQZXMLSchemaTreeNode*> GetDuplicates() const;
  // True when this node lies in the subtree of ancestor (ancestor itself excluded).
  bool IsBelow(const TQZXMLSchemaTreeNode* ancestor) const noexcept;

  // ---- Schema fields
  std::string Name;
  std::string Comment;
  std::string NamespaceURI;
  bool Selected = false;
  TQZXMLSchemaTreeNodeType NodeType = TQZXMLSchemaTreeNodeType::ntElement;
  bool IsRecursive = false;
  int32_t TypeIndex = -1;
  bool IsValueField = false;
  bool IsAggregator = false;
  TQZXSDAggregateType AggregateType = atSequence;
  bool IsAbstract = false;
  bool IsReference = false;
  int64_t MinOcc = 0;
  int64_t MaxOcc = 0;  // -1: unbounded
  bool Nillable = false;
  bool ValueRequired = false;
  std::string DefaultValue;
  std::string FixedValue;
  std::unique_ptr<TQZXMLSchemaWildcard> Wildcard;
  TQZXMLSchemaTreeNodePath Path;
  int32_t SequenceCount = 0, ChoiceCount = 0, AllCount = 0;
  std::vector<TQZXMLSchemaTreeNode*> Substitutes;
  TQZXMLSchemaTreeNode* SubstitutionHead = nullptr;

  // ---- Reading fields
  int32_t ReaderTag = 0;  // kept for the reader
  std::unordered_map<std::string, TQZXMLSchemaTreeNode*> AttributesByKey;
  std::vector<TQZXMLSchemaTreeNode*> Attributes;
  std::unordered_map<std::string, TQZXMLSchemaTreeNode*> ChoiceChildren, ChoiceSubstitutes;
  std::unordered_map<std::string, TQZXMLSchemaTreeNode*> AllChildren, AllSubstitutes;
  int64_t OccurrenceCount = 0;
  std::string TextBuffer;
  TQZDataType VariantParseType = dtNone;
  TQZXSDDataTypeRefinement VariantParseRefinement = xmlAny;
  TQZXMLColumnValue Value;
  bool ReaderFlag = false;  // kept for the reader; cleared by ResetRowState
  TQZXMLSchemaTreeNode* OwnerElement = nullptr;
  TQZXMLSchemaTreeNode* EnclosingRepeatedGroup = nullptr;
  std::unique_ptr<std::vector<TQZXMLSchemaTreeNode*>> OwnedElements;
  std::vector<TQZXMLSchemaTreeNode*> FirstElements;
  std::vector<TQZXMLSchemaTreeNode*> FollowingElements;
  TQZXMLAggregationStatus AggregationStatus;
  std::unique_ptr<std::vector<TQZXMLSchemaTreeNode*>> NestedRepeatedGroups;
  bool ReaderFlag2 = false;  // kept for the reader
  int64_t Position = 0;
  TQZXMLSchemaTreeNode* Origin = nullptr;
  std::unique_ptr<std::unordered_set<TQZXMLSchemaTreeNode*>> Duplicates;

 protected:
  void DoDispose() override;

 private:
  friend class TQZXMLSchemaTree;
  void RemoveFromIndex();
  void EnterIntoIndex();
  void UpdateDescendantPaths();
  // A bound node's column entry moves from its former path to the one it has now.
  void MoveColumnPath(const std::string& from);
  void CopyProps(TQZXMLSchemaTreeNode* source, bool withValue);
  void CopyChildrenFrom(TQZXMLSchemaTreeNode* source);
  void ResetReadingLinks();
  void SetOwner(TQZXMLSchemaTreeNode* owner);
  TQZXMLSchemaTreeNode* OccurrenceNode() noexcept;
  void ExpandCopy(TQZXMLSchemaTreeNode* source);
  TQZXMLSchemaTreeNode* NewChild(int32_t index);

  TQZXMLSchemaTree* fTree;
  TQZXMLSchemaTreeNode* fParent;
  std::vector<TQZXMLSchemaTreeNode*> fChildren;  // each holds its owner reference
};

class TQZXMLSchemaTree : public TQZImplements<TQZObject, IQZXMLSchemaTree, IQZEnumerable> {
  QZ_CLASS(TQZXMLSchemaTree, TQZObject)

 public:
  using TGetXSDEvent = std::function<Ref<IQZXSD>()>;
  using TTreeEvent = std::function<void(TQZXMLSchemaTree*)>;
  using TNodeEvent = std::function<void(TQZXMLSchemaTreeNode*)>;

  // Owner-held: end it with Free() (or hand it out as an interface that then owns it).
  TQZXMLSchemaTree(bool sharedColumns = false, bool multiRootSelection = false);

  // ---- IQZXMLSchemaTree
  Ref<IQZXMLSchemaTreeNode> GetRoot() override;
  int32_t get_RootNodesCount() override;
  Ref<IQZXMLSchemaTreeNode> RootNodes(int32_t index) override;
  int32_t get_NamespacesCount() override { return static_cast<int32_t>(fNamespaces.size()); }
  std::string Namespaces(int32_t index) override;
  Ref<IQZXMLSchemaTreeNode> get_SelectedRoot() override;
  Ref<IQZXMLSchemaTreeNode> FindRootNode(std::string_view name,
                                         std::string_view namespaceURI) override;
  // ---- IQZEnumerable: the whole tree from the tree root.
  Ref<IQZEnumerator> GetEnumerator() override;

  TQZXMLSchemaTreeNode* Root() const noexcept { return fRoot; }
  TQZXMLSchemaTreeNode* RootNode(int32_t index);
  TQZXMLSchemaTreeNode* SelectedRoot() const noexcept { return fSelectedRoot; }
  bool MultiRootSelection() const noexcept { return fMultiRootSelection; }
  bool SharedColumns() const noexcept { return fSharedColumns; }
  int32_t NodeCount() const noexcept { return fNodeCount; }
  const std::vector<std::string>& NamespaceList() const noexcept { return fNamespaces; }

  // ---- Life
  void Rebuild(const std::vector<std::string>& selectedPaths = {});
  void Clear();
  void BuildLazyRoot(TQZXMLSchemaTreeNode* node);
  bool IsUnbuiltRoot(const TQZXMLSchemaTreeNode* node) const;
  bool LazyBuild = true;

  // ---- Types
  int32_t TypeIndexOf(std::string_view typeName);
  std::string TypeNameOf(int32_t index) const;

  // ---- Look-ups
  // nil while no node was ever indexed; afterwards "/" and malformed paths raise.
  TQZXMLSchemaTreeNode* FindNodeByPath(std::string_view path);
  TQZXMLSchemaTreeNode* NearestExistingAncestor(std::string_view path);
  bool IsPathResolvable(std::string_view path);
  TQZXMLSchemaTreeNode* FindNodeExpanding(std::string_view path);
  bool ArePathsResolvable(const std::vector<std::string>& paths);

  // ---- Selection
  void BeginUpdateSelection();
  void EndUpdateSelection(bool notify);
  void ClearSelection();
  std::vector<std::string> GetSelectedPaths();
  void ApplySelectedPaths(const std::vector<std::string>& paths);
  void StartSelectionRegistering();
  std::vector<TQZXMLSchemaTreeNode*> StopSelectionRegistering();

  // ---- Reading state
  void PrepareReading(TQZXMLSchemaTreeNode* node);
  void SetOrigin(TQZXMLSchemaTreeNode* duplicate, TQZXMLSchemaTreeNode* origin);
  TQZXMLSchemaTreeNode* CreateDuplicateRootNode(TQZXMLSchemaTreeNode* origin);
  static bool SameRootElement(TQZXMLSchemaTreeNode* a, TQZXMLSchemaTreeNode* b) noexcept;
  // Paths bound to a column (sorted, no duplicates); nil when the column has none.
  const std::vector<std::string>* ColumnPathList(int32_t column) const;
  bool IsDuplicateRootPath(const std::string& path) const;

  TGetXSDEvent OnGetXSD;
  TTreeEvent OnSelectionChanged;
  TNodeEvent OnNodeSelectionChanged;
  std::unordered_set<std::string> WatchedPaths;

  // Tests only: the count of nodes the tree believes it holds.
  void SetNodeCountForTesting(int32_t count) noexcept { fNodeCount = count; }

 protected:
  void DoDispose() override;

 private:
  friend class TQZXMLSchemaTreeNode;
  friend struct TQZXMLAggregationStatus;
  void NodeAdding();
  void NodeRemoved(TQZXMLSchemaTreeNode* node);
  void SelectionChanged();
  // A root node's path changed without renaming (a stored path): its sets follow it.
  void RootPathMoved(const std::string& from, const std::string& to);
  void BuildRoots(IQZXSD* xsd, const std::vector<std::string>& selectedPaths);
  void BuildElementNode(IQZXSD_Element* item, TQZXMLSchemaTreeNode* node, bool expand);
  void BuildGroupContent(IQZXSD_Aggregator* aggregator, TQZXMLSchemaTreeNode* group);
  TQZXMLSchemaTreeNode* AddGroupNode(TQZXMLSchemaTreeNode* parent, TQZXSDAggregateType type,
                                     int64_t minOcc, int64_t maxOcc);
  void RegisterAttributes(TQZXMLSchemaTreeNode* node);
  void BuildFirstFollow(TQZXMLSchemaTreeNode* node);
  void AssignOwners(TQZXMLSchemaTreeNode* node, TQZXMLSchemaTreeNode* owner);
  void BuildGroupLookups(TQZXMLSchemaTreeNode* node, TQZXMLSchemaTreeNode* group);
  void SelectedPathsOf(TQZXMLSchemaTreeNode* node, std::vector<std::string>& paths);

  bool fMultiRootSelection;
  bool fSharedColumns;
  TQZXMLSchemaTreeNode* fRoot = nullptr;
  TQZXMLSchemaTreeNode* fSelectedRoot = nullptr;
  std::vector<std::string> fNamespaces;
  std::unordered_map<std::string, TQZXMLSchemaTreeNode*> fRootsByKey;
  std::unordered_set<std::string> fUnbuiltRoots;
  std::unordered_map<int32_t, std::vector<std::string>> fColumnPaths;
  int32_t fSelectionUpdateCount = 0;
  bool fSelectionChangePending = false;
  std::unordered_set<std::string> fDuplicateRootPaths;
  std::unordered_set<std::string> fRootPaths;
  std::unordered_map<std::string, TQZXMLSchemaTreeNode*> fPathIndex;
  bool fHasPathIndex = false;  // set by the first entry; clearing the tree empties the index
  bool fRegistering = false;
  std::vector<TQZXMLSchemaTreeNode*> fRegister;
  std::unordered_set<TQZXMLSchemaTreeNode*> fRegistered;
  std::vector<std::string> fTypeNames;
  std::unordered_map<std::string, int32_t> fTypeIndexes;
  int32_t fNodeCount = 0;
};

// Walks a subtree in pre-order, its root first; unbuilt root nodes are not built.
class TQZXMLSchemaTreeNodeEnumerator
    : public TQZImplements<TQZCustomInterfacedObject, IQZXMLSchemaTreeNodeEnumerator> {
  QZ_CLASS(TQZXMLSchemaTreeNodeEnumerator, TQZCustomInterfacedObject)

 public:
  // Raises the parameter-not-initialised error for a nil root.
  explicit TQZXMLSchemaTreeNodeEnumerator(TQZXMLSchemaTreeNode* root);
  Ref<IUnknown> get_Current() override;
  bool MoveNext() override;
  void Reset() override { fCurrent = nullptr; }
  Ref<IQZXMLSchemaTreeNode> get_CurrentNode() override;
  TQZXMLSchemaTreeNode* CurrentNode() const noexcept { return fCurrent.get(); }

 private:
  Ref<TQZXMLSchemaTreeNode> fRoot;
  Ref<TQZXMLSchemaTreeNode> fCurrent;
};

class TQZXMLSchemaTreeNodeEnumeratorList
    : public TQZImplements<TQZCustomInterfacedObject, IQZXMLSchemaTreeNodeEnumeratorList> {
  QZ_CLASS(TQZXMLSchemaTreeNodeEnumeratorList, TQZCustomInterfacedObject)

 public:
  int32_t get_Count() override { return static_cast<int32_t>(fItems.size()); }
  Ref<IUnknown> getItem(int32_t index) override;
  Ref<IQZXMLSchemaTreeNode> getNode(int32_t index) override;
  // Resets e and appends every node after the first skip ones; the number appended.
  int32_t AddFromEnumerator(IQZXMLSchemaTreeNodeEnumerator* e, int32_t skip);
  void AddNodes(const std::vector<TQZXMLSchemaTreeNode*>& nodes);
  TQZXMLSchemaTreeNode* Node(int32_t index) const;

 private:
  std::vector<Ref<TQZXMLSchemaTreeNode>> fItems;
};

// ANode's enumerator; raises "ANode parameter of GetXMLSchemaTreeNodeEnumerator method must be
// initialized" for nil.
Ref<IQZXMLSchemaTreeNodeEnumerator> GetXMLSchemaTreeNodeEnumerator(IQZXMLSchemaTreeNode* node);

// The schema-tree factory hook: a tree with both options false, owned by the interface
// reference it hands out, filled from onGetXSD. Raises "Reference to BuildSchemaTree function
// must be initialized" while unset.
using TBuildSchemaTreeFunc = void (*)(Ref<IQZXMLSchemaTree>& tree,
                                      TQZXMLSchemaTree::TGetXSDEvent onGetXSD);
// Installs func (nil uninstalls) and answers the function installed before.
TBuildSchemaTreeFunc SetBuildSchemaTree(TBuildSchemaTreeFunc func) noexcept;
void BuildSchemaTree(Ref<IQZXMLSchemaTree>& tree, TQZXMLSchemaTree::TGetXSDEvent onGetXSD);

// Module initialisation: installs the BuildSchemaTree hook. Once.
void RegisterSchemaTreeModule();

}  // namespace qz
