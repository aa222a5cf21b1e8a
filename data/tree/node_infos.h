// Data-tree node infos and definitions: the description of a data tree's shape as a named tree.
// Every node has a name unique among its siblings (compared exactly, letter case included), a
// data type and kind, usage types, an origin and two flags: IsContainer (a record with sub nodes
// and no value of its own) and IsArray (a node that repeats). The root is always a container.
// The tree numbers its nodes densely (root 0, then the children of a node before their
// subtrees); readers and writers index per-node state by that number.
//
//     auto* tree = New<TQZDataTreeNodeDefTree>();         // root "Root", a container
//     auto* a = tree->RootDef()->SubNodeDefs()->AddDef();  // a value node
//     a->SetIsContainer(true);                             // now a record
//     a->NodeToken();                                      // 1
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_intf_forward.h"
#include "config/named_tree.h"
#include "core/containers/enumerators.h"
#include "data/data_intf.h"
#include "data/data_intf_forward.h"
#include "data/table/column_types.h"

namespace qz {

class TQZDataTreeNodeInfoTree;
class TQZDataTreeNodeDefTree;
class TQZDataTreeNodeInfos;
class TQZDataTreeNodeDefs;
class TQZDataTreeNodeDef;

inline constexpr TQZMessage<0> SNodeContainerDataType =
    "Failed to change the data type of the node that is a container";
inline constexpr TQZMessage<2> SNodeCannotBeContinuous =
    "\"%s\" node of \"%s\" type cannot be continuous";
inline constexpr TQZMessage<0> SNodeContainerDataKind =
    "Failed to change the data kind of the node that is a container";
inline constexpr TQZMessage<0> SNodeContainerFlag =
    "Failed to change the container indicator of a node that is a root node, or contains child "
    "nodes";
inline constexpr TQZMessage<0> SOnlyContainerHasSubNodes = "Only container node can have subnodes";
inline constexpr TQZMessage<0> SNodeInitContainerDiffers =
    "Failed to initialize the node from the source node which differs by the container flag "
    "value";

class TQZDataTreeNodeInfo
    : public TQZImplementsForwarding<TQZTreeNode, TQZForwards<IQZCollectionItem>,
                                     IQZDataTreeNodeInfo, IQZEnumerable> {
  QZ_CLASS(TQZDataTreeNodeInfo, TQZTreeNode)
  QZ_PUBLISHED(TQZDataTreeNodeInfo)

 public:
  // A node created without a parent (a root) is a container.
  void AfterCreate() override;

  TQZDataTreeNodeInfo* ParentInfo() const noexcept;
  TQZDataTreeNodeInfos* SubNodeInfos() const noexcept;
  TQZDataTreeNodeInfoTree* InfoTree() const noexcept;
  // The stored fields (DataType and DataKind also while the node is a container).
  TQZDataType DataType() const noexcept { return fDataType; }
  TQZDataKind DataKind() const noexcept { return fDataKind; }
  TQZUsageType DefaultUsageType() const noexcept { return fDefaultUsageType; }
  TQZUsageType UsageType() const noexcept { return fUsageType; }
  TQZItemOriginType OriginType() const noexcept { return fOriginType; }
  bool IsArray() const noexcept { return fIsArray; }
  bool IsContainer() const noexcept { return fIsContainer; }
  bool IsRootNode() const noexcept { return Parent() == nullptr; }
  bool HasSubNodes() const noexcept;
  // The node's number in the tree's dense numbering, renumbering first when needed; -1 outside
  // a tree.
  int32_t NodeToken();

  // The usage type a default usage type implies: itself.
  virtual TQZUsageType CorrectUsageType(TQZUsageType value) { return value; }
  // Extension vendors of this node kind, added after the tree vendor's: none.
  virtual void GetOwnExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& /*vendors*/) {}
  virtual Ref<IQZDataTreeNodeInfoReference> GetNodeInfoReference();
  virtual Ref<IQZDataTreeNodeInfoAccessReference> GetAccessReference();
  // The usage type; stored asks for the value to save (the same here).
  virtual TQZUsageType GetUsageTypeEx(bool /*stored*/) { return fUsageType; }
  // Setters: nothing when the value stays; else store and Changed(false), restoring the old
  // value (and notifying once more) when the notification raises.
  virtual void SetDefaultUsageType(TQZUsageType value);
  virtual void SetUsageType(TQZUsageType value);
  // The extension list, built on first use from the tree vendor's extension vendors and the
  // node's own.
  virtual Ref<IQZExtensionsEx> GetExtensions();
  // The extension list has been built (or loaded); asking this builds nothing.
  bool HasExtensionList() const noexcept { return fExtensions.load() != nullptr; }
  // Initialises the node from another node description (name, display name, container flag,
  // with recursive the whole subtree, type and kind, usage types, array flag).
  virtual void AssignNodeInfo(IQZDataTreeNodeInfo* source, bool resetUsageType, bool recursive);
  // How a sub node that a recursive AssignNodeInfo appended takes its source: a node that
  // carries a mapping extension initialises its mapping (which assigns and binds the source),
  // any other node is assigned.
  virtual void InitFromSourceNode(IQZDataTreeNodeInfo* source, bool resetUsageType, bool recursive);

  void SetDataType(TQZDataType value);
  void SetDataKind(TQZDataKind value);
  void SetOriginType(TQZItemOriginType value);
  void SetIsArray(bool value);
  void SetIsContainer(bool value);
  void SetUsable(bool value);

  std::string_view ItemTypeName() const override { return "Node"; }
  Ref<IQZReference> GetReference() override;
  // A move among siblings renumbers the tree.
  void SetIndex(int32_t value) override;

  // Interfaces.
  Ref<IQZDataTreeNodeInfos> get_SubNodes() override;
  Ref<IQZDataTreeNodeInfo> get_ParentNode() override;
  Ref<IQZDataTreeNodeInfo> get_Root() override;
  bool get_IsRoot() override { return IsRootNode(); }
  TQZDataType get_DataType() override { return fIsContainer ? dtNone : fDataType; }
  TQZDataKind get_DataKind() override { return fIsContainer ? dkUndefined : fDataKind; }
  TQZUsageType get_DefaultUsageType() override { return fDefaultUsageType; }
  TQZUsageType get_UsageType() override { return GetUsageTypeEx(false); }
  bool get_Usable() override { return get_UsageType() != utUnspecified; }
  TQZItemOriginType get_OriginType() override { return fOriginType; }
  bool get_IsArray() override { return fIsArray; }
  bool get_IsContainer() override { return fIsContainer; }
  Ref<IQZDataTreeNodeInfosVendor> get_Vendor() override;
  int32_t get_NodeToken() override { return NodeToken(); }
  Ref<IQZExtensionsEx> get_Extensions() override { return GetExtensions(); }
  Ref<IQZEnumerator> GetEnumerator() override;

  // Persistence: silent stores of the loaded attributes.
  TQZUsageType GetStoredUsageType() const {
    return const_cast<TQZDataTreeNodeInfo*>(this)->GetUsageTypeEx(true);
  }
  bool IsValueStored() const noexcept { return !fIsContainer; }
  void StoreDataType(TQZDataType value) noexcept { fDataType = value; }
  void StoreDataKind(TQZDataKind value) noexcept { fDataKind = value; }
  void StoreDefaultUsageType(TQZUsageType value) noexcept { fDefaultUsageType = value; }
  void StoreUsageType(TQZUsageType value) noexcept { fUsageType = value; }
  void StoreOriginType(TQZItemOriginType value) noexcept { fOriginType = value; }
  void StoreIsArray(bool value) noexcept { fIsArray = value; }
  void StoreIsContainer(bool value) noexcept { fIsContainer = value; }
  // The "SubNodes" element: cleared first, then the stored items. It is written with
  // SubNodesSchemeType, the declared type when nil, and only when a sub node is stored.
  void LoadSubNodes(IQZConfigReaderElement* parent);
  void SaveSubNodes(IQZConfigWriterElement* parent);
  // The type of the "SubNodes" element of node kinds that store more than the declared type
  // holds (nil: the declared type).
  virtual Ref<IQZConfigSchemeType> SubNodesSchemeType() const { return nullptr; }
  // The "Extensions" element: loaded into the list when present; when absent the list is
  // released (built again with its defaults on next use). Saved when the list stores settings.
  void LoadExtensions(IQZConfigReaderElement* parent);
  void SaveExtensions(IQZConfigWriterElement* parent);

 protected:
  // Runs once after the extension list was built.
  virtual void ExtensionsCreated() {}
  // Answers IQZDataTreeNodeInfoReference and IQZItemReference with the node reference.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  void DoDispose() override;
  template <class T>
  void SetNotified(T& field, T value);

 private:
  friend class TQZDataTreeNodeInfoTree;
  std::atomic<IQZExtensions*> fExtensions{nullptr};
  TQZDataType fDataType = dtNone;
  TQZDataKind fDataKind = dkUndefined;
  TQZUsageType fDefaultUsageType = utUnspecified;
  TQZUsageType fUsageType = utUnspecified;
  TQZItemOriginType fOriginType = iotUnspecified;
  bool fIsArray = false;
  bool fIsContainer = false;
  int32_t fNodeToken = -1;
};

class TQZDataTreeNodeInfos
    : public TQZImplementsForwarding<TQZTreeNodes, TQZForwards<IQZCollection>,
                                     IQZDataTreeNodeInfos> {
  QZ_CLASS(TQZDataTreeNodeInfos, TQZTreeNodes)
  QZ_PUBLISHED(TQZDataTreeNodeInfos)

 public:
  explicit TQZDataTreeNodeInfos(TQZObject* owner = nullptr, TQZItemClass itemClass = {}) noexcept
      : TQZForward(owner, itemClass) {}

  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZDataTreeNodeInfo>(); }
  // The tree's node class; outside a tree the collection's own kind of node.
  TQZItemClass DefaultItemClass(TQZObject* owner) const override;
  // Generated names (1) always and identifier names (2) while the tree asks for them, plus the
  // name index (4); outside a tree the name index alone. Names compare exactly.
  TQZCollectionOptions Options() const override;
  std::string ItemBaseName() const override { return "Node"; }
  bool IsValidItemName(TQZCollectionItem* item, std::string_view name) const override;
  // Exactly, letter case included, among the siblings.
  TQZCollectionItem* FindItemByNameInternal(std::string_view name) const override;
  // Siblings keep their own names: no index is shared across the tree.
  IQZNamedObjectList* NameIndex() const noexcept override { return TQZCollection::NameIndex(); }
  // The base name "Node" and the collection's rule.
  std::string GenerateItemName(TQZCollectionItem* item, std::string& displayName) override;

  TQZDataTreeNodeInfo* NodeInfoAtIndex(int32_t index) const {
    return static_cast<TQZDataTreeNodeInfo*>(GetItem(index));
  }
  TQZDataTreeNodeInfo* OwnerInfo() const noexcept;
  TQZDataTreeNodeInfoTree* InfoTree() const noexcept;

  // Interfaces.
  Ref<IQZDataTreeNodeInfo> NodeInfoAt(int32_t index) override;
  Ref<IQZDataTreeNodeInfo> FindNodeInfo(std::string_view name) override;
  Ref<IQZDataTreeNodeInfo> NodeInfoByName(std::string_view name) override;
  Ref<IQZDataTreeNodeInfo> GetOwnerNodeInfo() override;
  Ref<IQZDataTreeNodeInfo> GetRootNodeInfo() override;

 protected:
  Ref<IQZNamedObjectList> CreateNameIndex(TQZCollectionOptions options) override;
  // A node joins only the sub nodes of a container: "Only container node can have subnodes".
  void InsertItem(TQZBaseCollectionItem* item) override;
  void ItemNotify(TQZBaseCollectionItem* item, TCollectionNotification action) override;
};

class TQZDataTreeNodeDef
    : public TQZImplementsForwarding<TQZDataTreeNodeInfo, TQZForwards<IQZDataTreeNodeInfo>,
                                     IQZDataTreeNodeDef, IQZDataTreeXSDNodeDef> {
  QZ_CLASS(TQZDataTreeNodeDef, TQZDataTreeNodeInfo)
  QZ_PUBLISHED(TQZDataTreeNodeDef)

 public:
  TQZDataTreeNodeDefs* SubNodeDefs() const noexcept;
  TQZDataTreeNodeDefTree* DefTree() const noexcept;
  virtual Ref<IQZDataTreeNodeDefAccessReference> GetNodeDefAccessReference();
  Ref<IQZDataTreeNodeInfoAccessReference> GetAccessReference() override;

  void set_DisplayName(std::string_view value) override { SetDisplayName(value); }
  void set_Index(int32_t value) override { SetIndex(value); }
  void set_Name(std::string_view value) override { SetName(value); }
  Ref<IQZDataTreeNodeDefs> GetSubNodeDefs() override;
  Ref<IQZDataTreeNodeDef> GetParentNodeDef() override;
  Ref<IQZDataTreeNodeDef> GetRootNodeDef() override;
  void set_DataType(TQZDataType value) override { SetDataType(value); }
  void set_DataKind(TQZDataKind value) override { SetDataKind(value); }
  void set_DefaultUsageType(TQZUsageType value) override { SetDefaultUsageType(value); }
  void set_UsageType(TQZUsageType value) override { SetUsageType(value); }
  void set_Usable(bool value) override { SetUsable(value); }
  void set_OriginType(TQZItemOriginType value) override { SetOriginType(value); }
  void set_IsArray(bool value) override { SetIsArray(value); }
  void set_IsContainer(bool value) override { SetIsContainer(value); }
  Ref<IQZDataTreeNodeDefsVendor> GetNodeDefsVendor() override;
  // The installed builder hook's builder for this root definition; "Reference to %s function
  // must be initialized" without a hook.
  void GetBuilder(Ref<IQZDataTreeXSDNodeDefsBuilder>& builder) override;

 protected:
  // Only a root definition answers IQZDataTreeXSDNodeDef.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
};

class TQZDataTreeNodeDefs
    : public TQZImplementsForwarding<TQZDataTreeNodeInfos,
                                     TQZForwards<IQZDataTreeNodeInfos, IQZCustomCollectionDef>,
                                     IQZDataTreeNodeDefs> {
  QZ_CLASS(TQZDataTreeNodeDefs, TQZDataTreeNodeInfos)
  QZ_PUBLISHED(TQZDataTreeNodeDefs)

 public:
  explicit TQZDataTreeNodeDefs(TQZObject* owner = nullptr, TQZItemClass itemClass = {}) noexcept
      : TQZForward(owner, itemClass) {}
  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZDataTreeNodeDef>(); }
  TQZDataTreeNodeDef* NodeDefAtIndex(int32_t index) const {
    return static_cast<TQZDataTreeNodeDef*>(GetItem(index));
  }
  TQZDataTreeNodeDef* AddDef() { return static_cast<TQZDataTreeNodeDef*>(Add()); }
  // A new definition with the tree's defaults, in one update bracket.
  TQZDataTreeNodeDef* AddDefaultDef();

  // Interfaces.
  Ref<IQZDataTreeNodeDef> GetOwnerNodeDef() override;
  Ref<IQZDataTreeNodeDef> GetRootNodeDef() override;
  Ref<IQZDataTreeNodeDef> AddNodeDef() override;
  Ref<IQZDataTreeNodeDef> AddDefault() override;
  Ref<IQZDataTreeNodeDef> NodeDefAt(int32_t index) override;
  Ref<IQZDataTreeNodeDef> FindNodeDef(std::string_view name) override;
  Ref<IQZDataTreeNodeDef> NodeDefByName(std::string_view name) override;
  void DeleteNodeDef(IQZDataTreeNodeDef* item) override { DeleteItemIntf(item); }
};

// The tree of node infos: owns the root (a container named "Root"), the vendor of its nodes and
// the dense numbering.
class TQZDataTreeNodeInfoTree : public TQZTree {
  QZ_CLASS(TQZDataTreeNodeInfoTree, TQZTree)
  QZ_PUBLISHED(TQZDataTreeNodeInfoTree)

 public:
  explicit TQZDataTreeNodeInfoTree(TQZIntfComponent* owner = nullptr) : TQZTree(owner) {}
  void AfterConstruction() noexcept override;

  TQZItemClass GetNodeClass() const override { return ItemClassOf<TQZDataTreeNodeInfo>(); }
  TQZTreeNodesClass GetNodesClass() const override { return NodesClassOf<TQZDataTreeNodeInfos>(); }
  TQZDataTreeNodeInfo* RootInfo() const noexcept {
    return static_cast<TQZDataTreeNodeInfo*>(Root());
  }

  // When set (after construction), node names must be identifiers; cleared, only sibling
  // uniqueness applies.
  bool IdentifierNames() const noexcept { return fIdentifierNames; }
  void SetIdentifierNames(bool value) noexcept { fIdentifierNames = value; }
  IQZDataTreeNodeInfosVendor* Vendor() const noexcept { return fVendor.get(); }
  // Any interface: its IQZDataTreeNodeInfosVendor (nil when it lacks one). A changed vendor
  // also moves from the owner's interfaces scope to the new one.
  virtual void SetVendor(IUnknown* vendor);

  // The number of numbered nodes (root included), renumbering first when needed.
  int32_t NodeCount();
  bool NumberingValid() const noexcept { return fNumberingValid; }
  void InvalidateNumbering() noexcept { fNumberingValid = false; }
  // Root 0; then the items of each collection consecutively before their sub-node collections.
  void Renumber();

  void NodeNotify(TQZTreeNode* node, TQZTreeNodeAction action) override;

  // The "Root" element, written with RootSchemeType (the declared type when nil).
  void LoadRoot(IQZConfigReaderElement* parent);
  void SaveRoot(IQZConfigWriterElement* parent);
  virtual Ref<IQZConfigSchemeType> RootSchemeType() const { return nullptr; }

 protected:
  void StoreVendor(IQZDataTreeNodeInfosVendor* vendor);
  void DoDispose() override;

 private:
  bool fIdentifierNames = true;
  Ref<IQZDataTreeNodeInfosVendor> fVendor;
  int32_t fNodeCount = 0;
  bool fNumberingValid = false;
};

class TQZDataTreeNodeDefTree : public TQZDataTreeNodeInfoTree {
  QZ_CLASS(TQZDataTreeNodeDefTree, TQZDataTreeNodeInfoTree)
  QZ_PUBLISHED(TQZDataTreeNodeDefTree)

 public:
  explicit TQZDataTreeNodeDefTree(TQZIntfComponent* owner = nullptr)
      : TQZDataTreeNodeInfoTree(owner) {}

  TQZItemClass GetNodeClass() const override { return ItemClassOf<TQZDataTreeNodeDef>(); }
  TQZTreeNodesClass GetNodesClass() const override { return NodesClassOf<TQZDataTreeNodeDefs>(); }
  TQZDataTreeNodeDef* RootDef() const noexcept { return static_cast<TQZDataTreeNodeDef*>(Root()); }
  IQZDataTreeNodeDefsVendor* DefsVendor() const noexcept { return fDefsVendor.get(); }

  void SetVendor(IUnknown* vendor) override;
  virtual void SetNodeDefsVendor(IQZDataTreeNodeDefsVendor* vendor);
  // Nothing without a vendor; else unspecified default usage, the usage it implies, and a
  // discrete String value.
  virtual void InitNewNodeDef(TQZDataTreeNodeDef* nodeDef);

 protected:
  void DoDispose() override;

 private:
  Ref<IQZDataTreeNodeDefsVendor> fDefsVendor;
};

// Pre-order, depth first, over the subtree of the start node, the start node first.
class TQZDataTreeNodeEnumerator : public TQZCustomEnumerator {
  QZ_CLASS(TQZDataTreeNodeEnumerator, TQZCustomEnumerator)

 public:
  explicit TQZDataTreeNodeEnumerator(TQZDataTreeNodeInfo* startNode);
  Ref<IUnknown> get_Current() override;
  bool MoveNext() override;
  void Reset() override { fCurrent = nullptr; }
  TQZDataTreeNodeInfo* Current() const noexcept { return fCurrent; }

 private:
  // Held so that the start node outlives the enumeration.
  Ref<IQZDataTreeNodeInfo> fStartRef;
  TQZDataTreeNodeInfo* fStartNode;
  TQZDataTreeNodeInfo* fCurrent = nullptr;
};

// Weak references of nodes: the target is nil once the node is gone.
class TQZDataTreeNodeInfoReference
    : public TImplements<TQZCustomItemReference, IQZDataTreeNodeInfoReference> {
  QZ_CLASS(TQZDataTreeNodeInfoReference, TQZCustomItemReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZItem> GetItemTarget() override { return TryGetTarget().As<IQZItem>(); }
  Ref<IQZDataTreeNodeInfo> GetNodeInfoTarget() override {
    return TryGetTarget().As<IQZDataTreeNodeInfo>();
  }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZDataTreeNodeInfoReference*>(this));
  }

 protected:
  // IQZDataTreeNodeInfo through the live target.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
};

class TQZDataTreeNodeInfoAccessReference
    : public TImplements<TQZCustomReference, IQZDataTreeNodeInfoAccessReference> {
  QZ_CLASS(TQZDataTreeNodeInfoAccessReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  void GetNodeInfo(Ref<IQZDataTreeNodeInfo>& nodeInfo) override {
    nodeInfo = TryGetTarget().As<IQZDataTreeNodeInfo>();
  }
  void GetScope(Ref<IQZInterfacesScope>& scope) override;
  Ref<IQZInterfacesScope> get_Scope() override {
    Ref<IQZInterfacesScope> scope;
    GetScope(scope);
    return scope;
  }
  void NotifyChanged(bool allItems) override;
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZDataTreeNodeInfoAccessReference*>(this));
  }

 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
};

class TQZDataTreeNodeDefAccessReference
    : public TImplements<TQZCustomReference, IQZDataTreeNodeDefAccessReference> {
  QZ_CLASS(TQZDataTreeNodeDefAccessReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  void GetNodeInfo(Ref<IQZDataTreeNodeInfo>& nodeInfo) override {
    nodeInfo = TryGetTarget().As<IQZDataTreeNodeInfo>();
  }
  void GetScope(Ref<IQZInterfacesScope>& scope) override;
  Ref<IQZInterfacesScope> get_Scope() override {
    Ref<IQZInterfacesScope> scope;
    GetScope(scope);
    return scope;
  }
  void NotifyChanged(bool allItems) override;
  void GetNodeDef(Ref<IQZDataTreeNodeDef>& nodeDef) override {
    nodeDef = TryGetTarget().As<IQZDataTreeNodeDef>();
  }
  void AssignNodeInfo(IQZDataTreeNodeInfo* source, bool resetUsageType, bool recursive) override;
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZDataTreeNodeDefAccessReference*>(this));
  }

 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
};

// The node object behind an interface, nil when it is none.
TQZDataTreeNodeInfo* DataTreeNodeObjectOf(IUnknown* intf);

// The interfaces scope of the owner of the node's tree; nil without a tree or when the owner is
// no scope container.
Ref<IQZInterfacesScope> GetDataTreeNodeScope(TQZDataTreeNodeInfo* node);

// The names from the root down to the node, joined with "/". A nil node raises "%s parameter
// of %s method must be initialized".
std::string GetDataTreeNodePath(IQZDataTreeNodeInfo* node);
// The node a path names below root: the first segment must equal the root's name exactly,
// every further one names a sub node (exactly); nil when a segment is not found.
Ref<IQZDataTreeNodeInfo> FindDataTreeNodeByPath(IQZDataTreeNodeInfo* root, std::string_view path);
// Some ancestor of the node is an array.
bool HasArrayAncestor(IQZDataTreeNodeInfo* node);
// Whether target may be bound to source: compatible data types (equal, a Float target over an
// Integer source, Variant against anything but None), equal container flags, and equal array
// flags (for a root target over a non-root source: the source repeats or has a repeated
// ancestor).
bool IsNodeInfoCompatible(IQZDataTreeNodeInfo* source, IQZDataTreeNodeInfo* target);

// The builder of node definitions from an XML schema for a root definition, given the
// interfaces scope of the tree's owner.
using TQZCreateXSDNodeDefsBuilder = void (*)(Ref<IQZDataTreeXSDNodeDefsBuilder>& builder,
                                             IQZDataTreeNodeDef* rootDef,
                                             IQZInterfacesScope* context);
void SetCreateXSDNodeDefsBuilderHook(TQZCreateXSDNodeDefsBuilder hook) noexcept;
TQZCreateXSDNodeDefsBuilder GetCreateXSDNodeDefsBuilderHook() noexcept;

// Module initialisation: the published classes; finalisation disposes their scheme types,
// which refer to each other.
void RegisterDataTreeNodeInfos();
void FinalizeDataTreeNodeInfos() noexcept;

}  // namespace qz
