/*
 * Implements the nodes of a data tree with their collections, trees, enumerator and references,
 * plus path lookup, compatibility checks and storage. Node setters store a value, report it
 * through Changed and put the old value back if that raises. Structural changes merely mark the
 * tree's numbering as stale, and NodeToken or NodeCount rebuilds it when asked. Copying from
 * another node runs through InitFromSourceNode and AssignNodeInfo, which call each other for sub
 * nodes. The definition classes give definition-typed access to the same nodes, and references
 * reach a node only while it lives.
 */
#include "data/tree/node_infos.h"

#include <string>
#include <vector>

#include "config/item_refs.h"
#include "config/persist_helpers.h"
#include "config/published_props.h"
#include "core/base/interfaces.h"
#include "core/base/reference.h"
#include "core/errors/except_utils.h"
#include "data/extensions/extensions.h"
#include "data/table/item_infos.h"

namespace qz {

namespace {

// Null until a hook is set; GetBuilder raises in that state.
std::atomic<TQZCreateXSDNodeDefsBuilder> gCreateXSDNodeDefsBuilder{nullptr};

Ref<IQZDataTreeNodeInfo> InfoIntf(TQZDataTreeNodeInfo* node) {
  return node ? Ref<IQZDataTreeNodeInfo>(static_cast<IQZDataTreeNodeInfo*>(node)) : nullptr;
}

// Null comes back for a null node and also for a node that is a plain info rather than a
// definition.
Ref<IQZDataTreeNodeDef> DefIntf(TQZDataTreeNodeInfo* node) {
  auto* def = dynamic_cast<TQZDataTreeNodeDef*>(node);
  return def ? Ref<IQZDataTreeNodeDef>(static_cast<IQZDataTreeNodeDef*>(def)) : nullptr;
}

// Answers the target's interface of the reference's kind through the live target.
HRESULT QueryTargetInterface(TQZCustomReference* ref, const TGUID& iid, void** obj) noexcept {
  // The function is noexcept, so an exception leaving it would end the program; each one becomes
  // E_NOINTERFACE instead. The local reference keeps the target alive during the query.
  try {
    Ref<IUnknown> target = ref->TryGetTarget();
    if (!target) return E_NOINTERFACE;
    return target->QueryInterface(iid, obj);
  } catch (...) {
    return E_NOINTERFACE;
  }
}

}  // namespace

// Gets the implementing object behind an interface, or null when the interface is null or belongs
// to some other implementation. The count added by QueryInterface is given back before returning,
// so the result owns nothing and the caller must keep its own reference for as long as it uses the
// node.
TQZDataTreeNodeInfo* DataTreeNodeObjectOf(IUnknown* intf) {
  if (!intf) return nullptr;
  void* p = nullptr;
  if (intf->QueryInterface(IQZDataTreeNodeInfo::IID, &p) != S_OK || !p) return nullptr;
  auto* i = static_cast<IQZDataTreeNodeInfo*>(p);
  auto* node = dynamic_cast<TQZDataTreeNodeInfo*>(i);
  i->Release();
  return node;
}

// The scope comes from the tree's owner, not from the tree. Null means no node, a node outside a
// tree, or an owner that holds no scope, so callers have to accept null.
Ref<IQZInterfacesScope> GetDataTreeNodeScope(TQZDataTreeNodeInfo* node) {
  TQZTree* tree = node ? node->Tree() : nullptr;
  if (!tree) return nullptr;
  Ref<IQZInterfacesScopeContainer> container;
  if (!SupportsObject(tree->Owner(), IQZInterfacesScopeContainer::IID, container.put_void()))
    return nullptr;
  return container->get_Scope();
}

// ---------------------------------------------------------------------------------------
// TQZDataTreeNodeInfo

void TQZDataTreeNodeInfo::AfterCreate() {
  TQZImplements::AfterCreate();
  // A node without a parent starts as a container, so a root can take sub nodes at once;
  // SetIsContainer later refuses to change this flag for a root.
  fIsContainer = Parent() == nullptr;
}

TQZDataTreeNodeInfo* TQZDataTreeNodeInfo::ParentInfo() const noexcept {
  // The cast is unchecked and relies on the parent of an info node being an info node as well.
  return static_cast<TQZDataTreeNodeInfo*>(Parent());
}

TQZDataTreeNodeInfos* TQZDataTreeNodeInfo::SubNodeInfos() const noexcept {
  // Null when the node has no collection and also when the collection is of another kind.
  return dynamic_cast<TQZDataTreeNodeInfos*>(Nodes());
}

TQZDataTreeNodeInfoTree* TQZDataTreeNodeInfo::InfoTree() const noexcept {
  return dynamic_cast<TQZDataTreeNodeInfoTree*>(Tree());
}

bool TQZDataTreeNodeInfo::HasSubNodes() const noexcept {
  return Nodes() && Nodes()->GetCount() > 0;
}

// Gives the node's number in the tree's current order, or -1 outside an info tree. A change of
// structure can renumber every node, so a token should not be kept across one.
int32_t TQZDataTreeNodeInfo::NodeToken() {
  TQZDataTreeNodeInfoTree* tree = InfoTree();
  if (!tree) return -1;
  if (!tree->NumberingValid()) tree->Renumber();
  return fNodeToken;
}

// Stores a value, reports it and undoes it when a listener refuses by raising. After the old value
// is back, the second Changed reports it again, so listeners that had already taken the new value
// can follow. An unchanged value is not reported.
template <class T>
void TQZDataTreeNodeInfo::SetNotified(T& field, T value) {
  if (field == value) return;
  const T old = field;
  field = value;
  try {
    Changed(false);
  } catch (...) {
    field = old;
    Changed(false);
    throw;
  }
}

void TQZDataTreeNodeInfo::SetDefaultUsageType(TQZUsageType value) {
  SetNotified(fDefaultUsageType, value);
}

void TQZDataTreeNodeInfo::SetUsageType(TQZUsageType value) { SetNotified(fUsageType, value); }

void TQZDataTreeNodeInfo::SetOriginType(TQZItemOriginType value) {
  SetNotified(fOriginType, value);
}

void TQZDataTreeNodeInfo::SetIsArray(bool value) { SetNotified(fIsArray, value); }

// Type and kind change as a pair, since KindAfterDataType may replace a kind that does not fit the
// new type. Both are saved and restored together, which SetNotified cannot do for two fields.
void TQZDataTreeNodeInfo::SetDataType(TQZDataType value) {
  if (fDataType == value) return;
  // A container holds no value of its own, so dtNone is the one type it accepts.
  if (fIsContainer && value != dtNone) CreateSenderError(this, SNodeContainerDataType)->Raise();
  const TQZDataType oldType = fDataType;
  const TQZDataKind oldKind = fDataKind;
  fDataType = value;
  fDataKind = KindAfterDataType(value, fDataKind);
  try {
    Changed(false);
  } catch (...) {
    fDataType = oldType;
    fDataKind = oldKind;
    Changed(false);
    throw;
  }
}

void TQZDataTreeNodeInfo::SetDataKind(TQZDataKind value) {
  // Checked before the equality test: a continuous Boolean or String node is always refused.
  if (KindRefused(fDataType, value))
    CreateSenderErrorFmt(this, SNodeCannotBeContinuous,
                         {GetDisplayName(), GetEnumValueCaption(fDataType)})
        ->Raise();
  if (fDataKind == value) return;
  if (fIsContainer && value != dkUndefined)
    CreateSenderError(this, SNodeContainerDataKind)->Raise();
  SetNotified(fDataKind, value);
}

void TQZDataTreeNodeInfo::SetIsContainer(bool value) {
  if (fIsContainer == value) return;
  // InsertItem admits sub nodes just below containers, so a node that has some cannot give up the
  // flag, and a root has to keep its own. Setting the value already present returns earlier and
  // raises nothing.
  if (IsRootNode() || HasSubNodes()) CreateSenderError(this, SNodeContainerFlag)->Raise();
  SetNotified(fIsContainer, value);
}

// Acts only when the answer would change, so a node that is already usable keeps its exact usage
// type instead of being set to utActive.
void TQZDataTreeNodeInfo::SetUsable(bool value) {
  if (get_Usable() != value) SetUsageType(value ? utActive : utUnspecified);
}

void TQZDataTreeNodeInfo::SetIndex(int32_t value) {
  // Tokens follow the index order, so moving a node among its siblings makes the numbering stale.
  if (TQZDataTreeNodeInfoTree* tree = InfoTree()) tree->InvalidateNumbering();
  TQZImplements::SetIndex(value);
}

// Copies name, flags, value type and usage from source, and its sub nodes too when recursive. The
// two checks come before the first change, so a refusal there leaves this node as it was. The
// container flag has to be settled before sub nodes are added and before a data type is set,
// because both setters and InsertItem test it.
void TQZDataTreeNodeInfo::AssignNodeInfo(IQZDataTreeNodeInfo* source, bool resetUsageType,
                                         bool recursive) {
  if (!source) return;
  Ref<IQZDataTreeNodeInfos> sourceSubs = source->get_SubNodes();
  const int32_t sourceSubCount = sourceSubs ? sourceSubs->get_Count() : 0;
  const bool sourceContainer = source->get_IsContainer();
  if (!sourceContainer && sourceSubCount > 0)
    CreateSenderError(this, SOnlyContainerHasSubNodes)->Raise();
  // A copy that is not recursive keeps this node's own sub nodes, so the flag cannot follow the
  // source if there are any. A root is refused likewise: copying a plain value node onto a root
  // raises here, but passes when recursive, with the root staying a container.
  if (!recursive && sourceContainer != fIsContainer && (HasSubNodes() || IsRootNode()))
    CreateSenderError(this, SNodeInitContainerDiffers)->Raise();
  TQZCollection* collection = NamedCollection();
  TQZCollectionUpdateBracket bracket(collection);
  const std::string name = source->get_Name();
  // The source's name is taken only if it is still free among the siblings. If the collection
  // already has an "A", this node keeps its present name and takes just the display name. If the
  // "A" found is this node itself, skipping the call changes nothing.
  if (IsRootNode() || !collection || !collection->FindItemByNameInternal(name)) SetName(name);
  SetDisplayName(source->get_DisplayName());
  // Old sub nodes have to go first, because SetIsContainer raises while there are any.
  if (recursive && Nodes()) Nodes()->Clear();
  if (!HasSubNodes() && !IsRootNode()) SetIsContainer(sourceContainer);
  if (recursive && sourceSubCount > 0) {
    for (int32_t i = 0; i < sourceSubCount; ++i) {
      Ref<IQZDataTreeNodeInfo> sub = sourceSubs->NodeInfoAt(i);
      auto* added = static_cast<TQZDataTreeNodeInfo*>(Nodes()->Add());
      // Goes through InitFromSourceNode, not AssignNodeInfo, so that a new sub node with a mapping
      // extension is set up by its mapping.
      added->InitFromSourceNode(sub.get(), resetUsageType, recursive);
    }
  }
  if (!fIsContainer) {
    // The type goes first: setting it may alter the kind, and SetDataKind checks the kind against
    // the type already stored.
    SetDataType(source->get_DataType());
    SetDataKind(source->get_DataKind());
  }
  SetDefaultUsageType(source->get_DefaultUsageType());
  // Without resetUsageType the node keeps its own usage type, although the default has just been
  // replaced.
  if (resetUsageType) SetUsageType(CorrectUsageType(fDefaultUsageType));
  // A source taken from inside a tree loses its ancestors when it is copied onto a root, so an
  // array above it is folded into the root's own flag. A plain value below an array node gives
  // source false and ancestor true, hence an array root.
  const bool array = IsRootNode() && !source->get_IsRoot()
                         ? source->get_IsArray() || HasArrayAncestor(source)
                         : source->get_IsArray();
  SetIsArray(array);
}

void TQZDataTreeNodeInfo::InitFromSourceNode(IQZDataTreeNodeInfo* source, bool resetUsageType,
                                             bool recursive) {
  // A mapping extension on this node takes over the whole copy, and AssignNodeInfo is then not
  // called from here.
  if (Ref<IQZDataTreeNodeDefMappingExtension> e =
          FindExtensionAs<IQZDataTreeNodeDefMappingExtension>(GetExtensions().get())) {
    e->get_Mapping()->Init(source, resetUsageType, recursive);
    return;
  }
  AssignNodeInfo(source, resetUsageType, recursive);
}

Ref<IQZDataTreeNodeInfoReference> TQZDataTreeNodeInfo::GetNodeInfoReference() {
  return ItemReferenceAs<IQZDataTreeNodeInfoReference, TQZDataTreeNodeInfoReference>(this);
}

Ref<IQZDataTreeNodeInfoAccessReference> TQZDataTreeNodeInfo::GetAccessReference() {
  return ItemReferenceAs<IQZDataTreeNodeInfoAccessReference, TQZDataTreeNodeInfoAccessReference>(
      this);
}

Ref<IQZReference> TQZDataTreeNodeInfo::GetReference() {
  Ref<IQZDataTreeNodeInfoReference> r = GetNodeInfoReference();
  return r ? Ref<IQZReference>(r.get()) : nullptr;
}

HRESULT TQZDataTreeNodeInfo::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  // The item reference of a node is its node reference.
  if (iid != IQZDataTreeNodeInfoReference::IID && iid != IQZItemReference::IID)
    return TQZImplements::DoQueryInterface(iid, obj);
  return QueryItemReference<IQZDataTreeNodeInfoReference>(
      iid, obj, [this] { return GetNodeInfoReference(); });
}

namespace {
// The stored form of a node's extension list.
TQZExtensionListScheme& NodeExtensionListScheme() {
  // Built at the first call and shared by all nodes; both the extension list and the published
  // "Extensions" element use this one scheme.
  static TQZExtensionListScheme scheme("TQZDataTreeNodeInfoExtensionsEx");
  return scheme;
}
Ref<IQZConfigSchemeType> NodeExtensionListType() { return NodeExtensionListScheme().ListType(); }
}  // namespace

Ref<IQZExtensionsEx> TQZDataTreeNodeInfo::GetExtensions() {
  // A disposed node (one deleted from its tree, still heard of while the tree reports the
  // deletion) builds no list again: its disposal released the last one.
  if (IsDisposed()) return nullptr;
  // The pointer is a plain one, since the node holds the list in fExtensions until disposal; the
  // return statement wraps it in a counted reference for the caller.
  IQZExtensions* list = EnsureItemExtensions(
      fExtensions, &NodeExtensionListScheme(), InfoTree(),
      [this](std::vector<Ref<IQZExtensionVendor>>& own) { GetOwnExtensionVendors(own); },
      [this] { return GetAccessReference(); }, [this] { ExtensionsCreated(); });
  return Ref<IUnknown>(list).As<IQZExtensionsEx>();
}

Ref<IQZDataTreeNodeInfos> TQZDataTreeNodeInfo::get_SubNodes() {
  TQZDataTreeNodeInfos* subs = SubNodeInfos();
  return subs ? Ref<IQZDataTreeNodeInfos>(static_cast<IQZDataTreeNodeInfos*>(subs)) : nullptr;
}

Ref<IQZDataTreeNodeInfo> TQZDataTreeNodeInfo::get_ParentNode() { return InfoIntf(ParentInfo()); }

Ref<IQZDataTreeNodeInfo> TQZDataTreeNodeInfo::get_Root() {
  return InfoIntf(dynamic_cast<TQZDataTreeNodeInfo*>(GetRoot()));
}

Ref<IQZDataTreeNodeInfosVendor> TQZDataTreeNodeInfo::get_Vendor() {
  TQZDataTreeNodeInfoTree* tree = InfoTree();
  return tree ? Ref(tree->Vendor()) : nullptr;
}

Ref<IQZEnumerator> TQZDataTreeNodeInfo::GetEnumerator() {
  // The enumeration starts with this node itself and then covers everything below it.
  return Ref<IQZEnumerator>(Make<TQZDataTreeNodeEnumerator>(this).get());
}

void TQZDataTreeNodeInfo::DoDispose() {
  // The pointer is taken out before the release, so a second disposal, or a call coming in during
  // the release, finds null and the list is released once.
  if (IQZExtensions* list = fExtensions.exchange(nullptr)) list->Release();
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZDataTreeNodeInfos

TQZItemClass TQZDataTreeNodeInfos::DefaultItemClass(TQZObject* owner) const {
  // An explicitly set item class wins. Otherwise the tree decides, whether it is reached through
  // the owner or through the collection itself.
  if (ItemClass()) return ItemClass();
  auto* node = dynamic_cast<TQZTreeNode*>(owner);
  if ((node && node->Tree()) || Tree()) return TQZTreeNodes::DefaultItemClass(owner);
  // Outside a tree: the collection's own kind of node.
  return ItemBaseClass();
}

// Outside an info tree names are indexed and case-sensitive, so "a" and "A" are two names, but
// none are generated. Inside one, new items get automatic names, and the tree's IdentifierNames
// adds the check made by IsValidItemName.
TQZCollectionOptions TQZDataTreeNodeInfos::Options() const {
  TQZDataTreeNodeInfoTree* tree = InfoTree();
  if (!tree) return {coNameIndex, coCaseSensitive};
  TQZCollectionOptions options{coAutoName, coNameIndex, coCaseSensitive};
  if (tree->IdentifierNames()) options.Include(coIdentifiers);
  return options;
}

bool TQZDataTreeNodeInfos::IsValidItemName(TQZCollectionItem* /*item*/,
                                           std::string_view name) const {
  // Asked only while the options ask for identifiers.
  return IsValidName(name);
}

TQZCollectionItem* TQZDataTreeNodeInfos::FindItemByNameInternal(std::string_view name) const {
  // This override and the next two name TQZCollection explicitly, so they use the plain
  // collection's handling of names even where a class in between has its own.
  return TQZCollection::FindItemByNameInternal(name);
}

std::string TQZDataTreeNodeInfos::GenerateItemName(TQZCollectionItem* item,
                                                   std::string& displayName) {
  return TQZCollection::GenerateItemName(item, displayName);
}

Ref<IQZNamedObjectList> TQZDataTreeNodeInfos::CreateNameIndex(TQZCollectionOptions options) {
  return TQZCollection::CreateNameIndex(options);
}

TQZDataTreeNodeInfo* TQZDataTreeNodeInfos::OwnerInfo() const noexcept {
  return dynamic_cast<TQZDataTreeNodeInfo*>(OwnerNode());
}

TQZDataTreeNodeInfoTree* TQZDataTreeNodeInfos::InfoTree() const noexcept {
  return dynamic_cast<TQZDataTreeNodeInfoTree*>(Tree());
}

// The owner is checked before the base inserts anything, so a refused item leaves the collection
// unchanged. A collection with no owning info node takes items freely.
void TQZDataTreeNodeInfos::InsertItem(TQZBaseCollectionItem* item) {
  if (TQZDataTreeNodeInfo* owner = OwnerInfo(); owner && !owner->IsContainer())
    CreateSenderError(this, SOnlyContainerHasSubNodes)->Raise();
  TQZImplements::InsertItem(item);
}

void TQZDataTreeNodeInfos::ItemNotify(TQZBaseCollectionItem* item, TCollectionNotification action) {
  // Marked stale before the notification is passed on, so a listener that asks for a token
  // meanwhile is not given one from the old numbering.
  if (TQZDataTreeNodeInfoTree* tree = InfoTree()) tree->InvalidateNumbering();
  TQZImplements::ItemNotify(item, action);
}

Ref<IQZDataTreeNodeInfo> TQZDataTreeNodeInfos::NodeInfoAt(int32_t index) {
  return InfoIntf(NodeInfoAtIndex(index));
}

// An unknown name gives null, which InfoIntf passes through.
Ref<IQZDataTreeNodeInfo> TQZDataTreeNodeInfos::FindNodeInfo(std::string_view name) {
  return InfoIntf(static_cast<TQZDataTreeNodeInfo*>(FindItemByNameInternal(name)));
}

Ref<IQZDataTreeNodeInfo> TQZDataTreeNodeInfos::NodeInfoByName(std::string_view name) {
  return InfoIntf(static_cast<TQZDataTreeNodeInfo*>(GetItemByName(name)));
}

Ref<IQZDataTreeNodeInfo> TQZDataTreeNodeInfos::GetOwnerNodeInfo() { return InfoIntf(OwnerInfo()); }

Ref<IQZDataTreeNodeInfo> TQZDataTreeNodeInfos::GetRootNodeInfo() {
  TQZDataTreeNodeInfoTree* tree = InfoTree();
  return tree ? InfoIntf(tree->RootInfo()) : nullptr;
}

// ---------------------------------------------------------------------------------------
// TQZDataTreeNodeDef

TQZDataTreeNodeDefs* TQZDataTreeNodeDef::SubNodeDefs() const noexcept {
  return dynamic_cast<TQZDataTreeNodeDefs*>(Nodes());
}

TQZDataTreeNodeDefTree* TQZDataTreeNodeDef::DefTree() const noexcept {
  return dynamic_cast<TQZDataTreeNodeDefTree*>(Tree());
}

Ref<IQZDataTreeNodeDefAccessReference> TQZDataTreeNodeDef::GetNodeDefAccessReference() {
  return ItemReferenceAs<IQZDataTreeNodeDefAccessReference, TQZDataTreeNodeDefAccessReference>(
      this);
}

// Hands out the definition reference under its info interface, so both getters of a definition
// lead to the same kind of reference.
Ref<IQZDataTreeNodeInfoAccessReference> TQZDataTreeNodeDef::GetAccessReference() {
  Ref<IQZDataTreeNodeDefAccessReference> r = GetNodeDefAccessReference();
  return r ? Ref<IQZDataTreeNodeInfoAccessReference>(r.get()) : nullptr;
}

Ref<IQZDataTreeNodeDefs> TQZDataTreeNodeDef::GetSubNodeDefs() {
  TQZDataTreeNodeDefs* subs = SubNodeDefs();
  return subs ? Ref<IQZDataTreeNodeDefs>(static_cast<IQZDataTreeNodeDefs*>(subs)) : nullptr;
}

// Null for a root and also when the parent is not a definition.
Ref<IQZDataTreeNodeDef> TQZDataTreeNodeDef::GetParentNodeDef() { return DefIntf(ParentInfo()); }

Ref<IQZDataTreeNodeDef> TQZDataTreeNodeDef::GetRootNodeDef() {
  return DefIntf(dynamic_cast<TQZDataTreeNodeInfo*>(GetRoot()));
}

Ref<IQZDataTreeNodeDefsVendor> TQZDataTreeNodeDef::GetNodeDefsVendor() {
  TQZDataTreeNodeDefTree* tree = DefTree();
  return tree ? Ref(tree->DefsVendor()) : nullptr;
}

void TQZDataTreeNodeDef::GetBuilder(Ref<IQZDataTreeXSDNodeDefsBuilder>& builder) {
  // Cleared first, so a caller is not left with an earlier builder if the missing hook raises
  // below.
  builder = nullptr;
  TQZCreateXSDNodeDefsBuilder hook = GetCreateXSDNodeDefsBuilderHook();
  if (!hook) CreateFuncNotInitializedError(this, "CreateXSDNodeDefsBuilder")->Raise();
  // The scope may be null, for instance for a node outside a tree, and is passed to the hook as it
  // is.
  Ref<IQZInterfacesScope> scope = GetDataTreeNodeScope(this);
  hook(builder, static_cast<IQZDataTreeNodeDef*>(this), scope.get());
}

HRESULT TQZDataTreeNodeDef::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  // Just the root answers the XSD interface. The test stands before the base call so that the base
  // cannot answer it for a node further down.
  if (iid == IQZDataTreeXSDNodeDef::IID && !IsRootNode()) return E_NOINTERFACE;
  return TQZImplements::DoQueryInterface(iid, obj);
}

// ---------------------------------------------------------------------------------------
// TQZDataTreeNodeDefs

TQZDataTreeNodeDef* TQZDataTreeNodeDefs::AddDefaultDef() {
  // The bracket spans both the adding and the first property changes, making them one update of
  // the collection.
  TQZCollectionUpdateBracket bracket(this);
  TQZDataTreeNodeDef* def = AddDef();
  if (auto* tree = dynamic_cast<TQZDataTreeNodeDefTree*>(Tree())) tree->InitNewNodeDef(def);
  return def;
}

Ref<IQZDataTreeNodeDef> TQZDataTreeNodeDefs::GetOwnerNodeDef() { return DefIntf(OwnerInfo()); }

Ref<IQZDataTreeNodeDef> TQZDataTreeNodeDefs::GetRootNodeDef() {
  TQZDataTreeNodeInfoTree* tree = InfoTree();
  return tree ? DefIntf(tree->RootInfo()) : nullptr;
}

Ref<IQZDataTreeNodeDef> TQZDataTreeNodeDefs::AddNodeDef() { return DefIntf(AddDef()); }

Ref<IQZDataTreeNodeDef> TQZDataTreeNodeDefs::AddDefault() { return DefIntf(AddDefaultDef()); }

Ref<IQZDataTreeNodeDef> TQZDataTreeNodeDefs::NodeDefAt(int32_t index) {
  return DefIntf(NodeInfoAtIndex(index));
}

Ref<IQZDataTreeNodeDef> TQZDataTreeNodeDefs::FindNodeDef(std::string_view name) {
  return DefIntf(static_cast<TQZDataTreeNodeInfo*>(FindItemByNameInternal(name)));
}

Ref<IQZDataTreeNodeDef> TQZDataTreeNodeDefs::NodeDefByName(std::string_view name) {
  return DefIntf(static_cast<TQZDataTreeNodeInfo*>(GetItemByName(name)));
}

// ---------------------------------------------------------------------------------------
// Trees

void TQZDataTreeNodeInfoTree::AfterConstruction() noexcept {
  TQZTree::AfterConstruction();
  fIdentifierNames = true;
  if (TQZTreeNode* root = Root()) {
    root->SetName("Root");
    root->SetDisplayName("Root");
  }
}

void TQZDataTreeNodeInfoTree::StoreVendor(IQZDataTreeNodeInfosVendor* vendor) {
  if (fVendor.get() == vendor) return;
  // The old vendor is kept in a local because MoveVendorInOwnerScope needs both sides; its
  // reference is dropped when the function ends.
  Ref<IQZDataTreeNodeInfosVendor> old = std::move(fVendor);
  fVendor = Ref(vendor);
  MoveVendorInOwnerScope(Owner(), old.get(), fVendor.get());
}

void TQZDataTreeNodeInfoTree::SetVendor(IUnknown* vendor) {
  // An object that lacks the node vendor interface turns into null here, so passing one clears the
  // vendor instead of raising.
  Ref<IQZDataTreeNodeInfosVendor> v = Ref<IUnknown>(vendor).As<IQZDataTreeNodeInfosVendor>();
  StoreVendor(v.get());
}

int32_t TQZDataTreeNodeInfoTree::NodeCount() {
  if (!fNumberingValid) Renumber();
  // The count includes the root, so a tree holding just its root gives 1.
  return fNodeCount;
}

// Numbers the root 0, then whole sibling groups, going down below the first item before the next.
// With A and B under the root, A1 and A2 under A, X under A1 and B1 under B, the order is A 1, B
// 2, A1 3, A2 4, X 5, B1 6, and the count is 7. Siblings thus have adjacent tokens, but a subtree
// need not be one unbroken range.
void TQZDataTreeNodeInfoTree::Renumber() {
  auto* root = RootInfo();
  if (!root) {
    fNodeCount = 0;
    fNumberingValid = true;
    return;
  }
  root->fNodeToken = 0;
  int32_t counter = 1;
  // The items of one collection consecutively, then each item's sub nodes in index order (the
  // collection of the first item is taken next, so a stack holds the collections waiting).
  std::vector<TQZTreeNodes*> pending;
  if (root->Nodes()) pending.push_back(root->Nodes());
  while (!pending.empty()) {
    TQZTreeNodes* nodes = pending.back();
    pending.pop_back();
    const int32_t count = nodes->GetCount();
    for (int32_t i = 0; i < count; ++i)
      static_cast<TQZDataTreeNodeInfo*>(nodes->GetNode(i))->fNodeToken = counter++;
    // Pushed from last to first, so the first item's collection lies on top of the stack and is
    // taken next. Empty collections are left out, as they number nothing.
    for (int32_t i = count - 1; i >= 0; --i)
      if (TQZTreeNodes* subs = nodes->GetNode(i)->Nodes(); subs && subs->GetCount() > 0)
        pending.push_back(subs);
  }
  // The counter stands one past the last token, and since the root took 0 this equals the number
  // of nodes.
  fNodeCount = counter;
  fNumberingValid = true;
}

void TQZDataTreeNodeInfoTree::NodeNotify(TQZTreeNode* node, TQZTreeNodeAction action) {
  fNumberingValid = false;
  TQZTree::NodeNotify(node, action);
}

void TQZDataTreeNodeInfoTree::DoDispose() {
  // Cleared through StoreVendor rather than by just dropping the reference, so that the owner's
  // scope is updated too, and before the base disposes the tree.
  if (fVendor) StoreVendor(nullptr);
  TQZTree::DoDispose();
}

void TQZDataTreeNodeDefTree::SetVendor(IUnknown* vendor) {
  Ref<IQZDataTreeNodeDefsVendor> v = Ref<IUnknown>(vendor).As<IQZDataTreeNodeDefsVendor>();
  SetNodeDefsVendor(v.get());
}

// The vendor is held twice, once as a definitions vendor and once in the base as an info vendor.
// Both must be set together, or the nodes' two vendor getters would disagree.
void TQZDataTreeNodeDefTree::SetNodeDefsVendor(IQZDataTreeNodeDefsVendor* vendor) {
  fDefsVendor = Ref(vendor);
  StoreVendor(vendor);
}

void TQZDataTreeNodeDefTree::InitNewNodeDef(TQZDataTreeNodeDef* nodeDef) {
  // Without a vendor a new definition keeps the values it was created with.
  if (!Vendor() || !nodeDef) return;
  nodeDef->SetDefaultUsageType(utUnspecified);
  nodeDef->SetUsageType(nodeDef->CorrectUsageType(utUnspecified));
  // The type is set before the kind, because SetDataType may adjust the kind and SetDataKind tests
  // the kind against the type.
  nodeDef->SetDataType(dtString);
  nodeDef->SetDataKind(dkDiscrete);
}

void TQZDataTreeNodeDefTree::DoDispose() {
  // This second reference is dropped here; the base then clears its own through StoreVendor.
  fDefsVendor = nullptr;
  TQZDataTreeNodeInfoTree::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZDataTreeNodeEnumerator

TQZDataTreeNodeEnumerator::TQZDataTreeNodeEnumerator(TQZDataTreeNodeInfo* startNode)
    : fStartRef(InfoIntf(startNode)), fStartNode(startNode) {}

Ref<IUnknown> TQZDataTreeNodeEnumerator::get_Current() {
  return fCurrent ? Ref<IUnknown>(static_cast<IQZDataTreeNodeInfo*>(fCurrent)) : nullptr;
}

// Walks depth first, each node before its sub nodes. For a root with A (holding A1) and B it gives
// the root, A, A1, B; started at A it gives A and A1. At the end the position stays on the last
// node, so further calls return false again.
bool TQZDataTreeNodeEnumerator::MoveNext() {
  if (!fStartNode) return false;
  // No current node means the walk has not begun, and the first step lands on the start node
  // itself.
  if (!fCurrent) {
    fCurrent = fStartNode;
    return true;
  }
  if (fCurrent->HasSubNodes()) {
    fCurrent = static_cast<TQZDataTreeNodeInfo*>(fCurrent->Nodes()->GetNode(0));
    return true;
  }
  if (fCurrent == fStartNode) return false;
  TQZDataTreeNodeInfo* node = fCurrent;
  // Climbs until some level has a next sibling. Stopping at the start node keeps the walk from
  // running on into that node's own siblings.
  while (node && node != fStartNode) {
    TQZTreeNodes* siblings = node->ParentNodes();
    const int32_t next = node->GetIndex() + 1;
    if (siblings && next < siblings->GetCount()) {
      fCurrent = static_cast<TQZDataTreeNodeInfo*>(siblings->GetNode(next));
      return true;
    }
    node = node->ParentInfo();
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// References

HRESULT TQZDataTreeNodeInfoReference::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  HRESULT hr = TImplements::DoQueryInterface(iid, obj);
  if (hr == S_OK || iid != IQZDataTreeNodeInfo::IID) return hr;
  return QueryTargetInterface(this, iid, obj);
}

void TQZDataTreeNodeInfoAccessReference::GetScope(Ref<IQZInterfacesScope>& scope) {
  // The temporary target reference lasts to the end of the statement, so the node stays alive
  // while its scope is read. With the target gone, the null runs through both helpers and the
  // scope is null.
  scope = GetDataTreeNodeScope(DataTreeNodeObjectOf(TryGetTarget().get()));
}

void TQZDataTreeNodeInfoAccessReference::NotifyChanged(bool allItems) {
  if (TQZDataTreeNodeInfo* node = DataTreeNodeObjectOf(TryGetTarget().get()))
    node->Changed(allItems);
}

HRESULT TQZDataTreeNodeInfoAccessReference::DoQueryInterface(const TGUID& iid,
                                                             void** obj) noexcept {
  HRESULT hr = TImplements::DoQueryInterface(iid, obj);
  if (hr == S_OK || iid != IQZDataTreeNodeInfo::IID) return hr;
  return QueryTargetInterface(this, iid, obj);
}

void TQZDataTreeNodeDefAccessReference::GetScope(Ref<IQZInterfacesScope>& scope) {
  scope = GetDataTreeNodeScope(DataTreeNodeObjectOf(TryGetTarget().get()));
}

void TQZDataTreeNodeDefAccessReference::NotifyChanged(bool allItems) {
  if (TQZDataTreeNodeInfo* node = DataTreeNodeObjectOf(TryGetTarget().get()))
    node->Changed(allItems);
}

void TQZDataTreeNodeDefAccessReference::AssignNodeInfo(IQZDataTreeNodeInfo* source,
                                                       bool resetUsageType, bool recursive) {
  if (TQZDataTreeNodeInfo* node = DataTreeNodeObjectOf(TryGetTarget().get()))
    node->AssignNodeInfo(source, resetUsageType, recursive);
}

HRESULT TQZDataTreeNodeDefAccessReference::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  HRESULT hr = TImplements::DoQueryInterface(iid, obj);
  // A definition reference passes on both node interfaces, since its target can be asked for
  // either.
  if (hr == S_OK || (iid != IQZDataTreeNodeDef::IID && iid != IQZDataTreeNodeInfo::IID)) return hr;
  return QueryTargetInterface(this, iid, obj);
}

// ---------------------------------------------------------------------------------------
// Module routines

std::string GetDataTreeNodePath(IQZDataTreeNodeInfo* node) {
  if (!node) CreateParamNotInitializedError("ANode", "GetDataTreeNodePath")->Raise();
  // Names are gathered from the node up to the root and then written in reverse, giving for
  // example "Root/A/B". The node's own name is always there, so the path of a root is just its
  // name.
  std::vector<std::string> names{node->get_Name()};
  for (Ref<IQZDataTreeNodeInfo> p = node->get_ParentNode(); p; p = p->get_ParentNode())
    names.push_back(p->get_Name());
  std::string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (it != names.rbegin()) path += '/';
    path += *it;
  }
  return path;
}

// Reverses GetDataTreeNodePath, with root's own name as the first part. For "Root/A/B" the slash
// is at 4 and "Root" is compared; the rest "A/B" has its slash at 1, so "A" is looked up, and then
// "B", which has no slash and ends the loop. A part that is not found gives null.
Ref<IQZDataTreeNodeInfo> FindDataTreeNodeByPath(IQZDataTreeNodeInfo* root, std::string_view path) {
  if (!root) return nullptr;
  size_t slash = path.find('/');
  // Without a slash the position is npos and substr returns the whole path, so "Root" alone gives
  // the root itself.
  if (path.substr(0, slash) != root->get_Name()) return nullptr;
  Ref<IQZDataTreeNodeInfo> node(root);
  while (slash != std::string_view::npos && node) {
    path.remove_prefix(slash + 1);
    slash = path.find('/');
    Ref<IQZDataTreeNodeInfos> subs = node->get_SubNodes();
    node = subs ? subs->FindNodeInfo(path.substr(0, slash)) : nullptr;
  }
  return node;
}

bool HasArrayAncestor(IQZDataTreeNodeInfo* node) {
  if (!node) return false;
  // Starts at the parent, so the node's own array flag is not counted; callers that need it add it
  // themselves.
  for (Ref<IQZDataTreeNodeInfo> p = node->get_ParentNode(); p; p = p->get_ParentNode())
    if (p->get_IsArray()) return true;
  return false;
}

bool IsNodeInfoCompatible(IQZDataTreeNodeInfo* source, IQZDataTreeNodeInfo* target) {
  if (!source || !target) return false;
  // The rule of derived columns and variables.
  if (!DerivedTypesPass(target->get_DataType(), source->get_DataType(), false)) return false;
  if (source->get_IsContainer() != target->get_IsContainer()) return false;
  // Follows the same rule as AssignNodeInfo: a value below an array node fits an array root,
  // although its own flag is false. In the other cases the two flags have to be equal.
  if (target->get_IsRoot() && !source->get_IsRoot())
    return target->get_IsArray() == (source->get_IsArray() || HasArrayAncestor(source));
  return target->get_IsArray() == source->get_IsArray();
}

void SetCreateXSDNodeDefsBuilderHook(TQZCreateXSDNodeDefsBuilder hook) noexcept {
  // Pairs with the acquire load in the getter: a thread that reads the hook also sees what was
  // written before the hook was set.
  gCreateXSDNodeDefsBuilder.store(hook, std::memory_order_release);
}

TQZCreateXSDNodeDefsBuilder GetCreateXSDNodeDefsBuilderHook() noexcept {
  return gCreateXSDNodeDefsBuilder.load(std::memory_order_acquire);
}

// ---------------------------------------------------------------------------------------
// Persistence

void TQZDataTreeNodeInfo::LoadSubNodes(IQZConfigReaderElement* parent) {
  TQZTreeNodes* nodes = Nodes();
  if (!nodes) return;
  // Cleared before the element is looked for. SaveSubNodes leaves the element out when there is
  // nothing to store, and the old sub nodes must not survive such a load.
  nodes->Clear();
  TryLoadObject(parent, static_cast<IQZConfigPersist*>(nodes), "SubNodes");
}

void TQZDataTreeNodeInfo::SaveSubNodes(IQZConfigWriterElement* parent) {
  if (!HasSubNodes()) return;
  // Sub nodes rebuilt from their source are not stored: without one that is, the element is
  // left out, as it is for a node that has none, so a save reads the same before and after a
  // load.
  TQZTreeNodes* nodes = Nodes();
  bool stored = false;
  for (int32_t i = 0; i < nodes->GetCount() && !stored; ++i)
    stored = nodes->GetNode(i)->StoreItem();
  if (!stored) return;
  Ref<IQZConfigSchemeType> type = SubNodesSchemeType();
  Ref<IQZConfigWriterElement> child = parent->get_Elements()->Add("SubNodes", type.get());
  static_cast<IQZConfigPersist*>(Nodes())->Save(child.get());
}

void TQZDataTreeNodeInfo::LoadExtensions(IQZConfigReaderElement* parent) {
  Ref<IQZDataTreeNodeInfoAccessReference> access = GetAccessReference();
  // The list is passed as a callback, so LoadItemExtensions can fetch it through GetExtensions
  // when it needs one.
  LoadItemExtensions(
      fExtensions, [this] { return Ref<IQZExtensions>(GetExtensions()); },
      access ? Ref<IUnknown>(access.get()) : nullptr, parent);
}

void TQZDataTreeNodeInfo::SaveExtensions(IQZConfigWriterElement* parent) {
  // Passes the field as it stands instead of calling GetExtensions, so this method does not itself
  // build a list just to save it.
  SaveItemExtensions(fExtensions, parent);
}

void TQZDataTreeNodeInfoTree::LoadRoot(IQZConfigReaderElement* parent) {
  // Each path out of the load must reach exactly one EndUpdate, or the tree would stay in its
  // updating state. The stored data goes into the existing root, which is not replaced.
  BeginUpdate();
  try {
    if (Root()) TryLoadObject(parent, static_cast<IQZConfigPersist*>(Root()), "Root");
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TQZDataTreeNodeInfoTree::SaveRoot(IQZConfigWriterElement* parent) {
  if (!Root()) return;
  Ref<IQZConfigSchemeType> type = RootSchemeType();
  Ref<IQZConfigWriterElement> child = parent->get_Elements()->Add("Root", type.get());
  static_cast<IQZConfigPersist*>(Root())->Save(child.get());
}

// Stored in this order after "Name" and "DisplayName": "ID", the sub nodes, the value's type and
// kind, the usage types, the origin, the flags, the extensions. The attributes are assigned
// before the child elements load, so the container flag is in place for the sub nodes.
QZ_PUBLISHED_PROPERTIES(
    TQZDataTreeNodeInfo, QZ_PROP(ID).Caption("ID").Priority(kItemIDPriority),
    ChildElement<&TQZDataTreeNodeInfo::LoadSubNodes, &TQZDataTreeNodeInfo::SaveSubNodes>(
        "SubNodes", &TQZDataTreeNodeInfos::PublishedSchemeType, false, true)
        .Caption("Подузлы"),
    Prop<&TQZDataTreeNodeInfo::DataType, &TQZDataTreeNodeInfo::StoreDataType>("DataType")
        .Caption("Тип данных")
        .StoredIf<&TQZDataTreeNodeInfo::IsValueStored>(),
    Prop<&TQZDataTreeNodeInfo::DataKind, &TQZDataTreeNodeInfo::StoreDataKind>("DataKind")
        .Caption("Вид данных")
        .StoredIf<&TQZDataTreeNodeInfo::IsValueStored>(),
    Prop<&TQZDataTreeNodeInfo::DefaultUsageType, &TQZDataTreeNodeInfo::StoreDefaultUsageType>(
        "DefaultUsageType")
        .Caption("Назначение по умолчанию"),
    Prop<&TQZDataTreeNodeInfo::GetStoredUsageType, &TQZDataTreeNodeInfo::StoreUsageType>(
        "UsageType")
        .Caption("Назначение"),
    Prop<&TQZDataTreeNodeInfo::OriginType, &TQZDataTreeNodeInfo::StoreOriginType>("OriginType")
        .Caption("Происхождение"),
    Prop<&TQZDataTreeNodeInfo::IsArray, &TQZDataTreeNodeInfo::StoreIsArray>("IsArray").Caption(
        "Признак массива"),
    Prop<&TQZDataTreeNodeInfo::IsContainer, &TQZDataTreeNodeInfo::StoreIsContainer>("IsContainer")
        .Caption("Признак контейнера"),
    ChildElement<&TQZDataTreeNodeInfo::LoadExtensions, &TQZDataTreeNodeInfo::SaveExtensions>(
        "Extensions", &NodeExtensionListType, false, true)
        .Caption("Расширения"))

const TQZPublishedClass& TQZDataTreeNodeDef::PublishedClass() {
  // The empty list means a definition publishes no properties of its own.
  static const TQZPublishedClass cls(&TQZDataTreeNodeDef::StaticClass, {}, nullptr);
  return cls;
}

// The root is the tree's one published entry. The element name here has to match the "Root" that
// LoadRoot and SaveRoot use.
QZ_PUBLISHED_PROPERTIES(
    TQZDataTreeNodeInfoTree,
    ChildElement<&TQZDataTreeNodeInfoTree::LoadRoot, &TQZDataTreeNodeInfoTree::SaveRoot>(
        "Root", &TQZDataTreeNodeInfo::PublishedSchemeType)
        .Caption("Корневой узел"))

const TQZPublishedClass& TQZDataTreeNodeDefTree::PublishedClass() {
  static const TQZPublishedClass cls(&TQZDataTreeNodeDefTree::StaticClass, {}, nullptr);
  return cls;
}

namespace {
// The two define functions differ just in the item class, which makes the items of each collection
// typed as infos or as definitions.
void DefineNodeInfos(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZDataTreeNodeInfo::StaticClass());
}
void DefineNodeDefs(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZDataTreeNodeDef::StaticClass());
}
}  // namespace

const TQZPublishedClass& TQZDataTreeNodeInfos::PublishedClass() {
  static const TQZPublishedClass cls(&TQZDataTreeNodeInfos::StaticClass, {}, &DefineNodeInfos);
  return cls;
}

const TQZPublishedClass& TQZDataTreeNodeDefs::PublishedClass() {
  static const TQZPublishedClass cls(&TQZDataTreeNodeDefs::StaticClass, {}, &DefineNodeDefs);
  return cls;
}

namespace {
// Filled during start-up by calling the getters. Those written out above hold their object in a
// local static, built at the first call, so this table does not depend on the order in which
// globals are set up.
const TQZPublishedClass* const kPublishedNodeClasses[] = {
    &TQZDataTreeNodeInfo::PublishedClass(),     &TQZDataTreeNodeInfos::PublishedClass(),
    &TQZDataTreeNodeDef::PublishedClass(),      &TQZDataTreeNodeDefs::PublishedClass(),
    &TQZDataTreeNodeInfoTree::PublishedClass(), &TQZDataTreeNodeDefTree::PublishedClass()};
}  // namespace

void FinalizeDataTreeNodeInfos() noexcept {
  // A node's type holds its sub-node collection's type, which holds the node's type again.
  for (const TQZPublishedClass* cls : kPublishedNodeClasses) {
    // Reference counts alone would never free such a ring, so each type is disposed explicitly to
    // let go of the others. The local reference keeps the type alive until its disposal is done,
    // and the cell gives up its own afterwards.
    if (Ref<IQZConfigSchemeType> t = cls->Cell.Get()) DisposeObject(t.get(), false);
    cls->Cell.Clear();
  }
}

void RegisterDataTreeNodeInfos() {
  // These are the same six classes as in kPublishedNodeClasses; a class added here needs an entry
  // there too, or its type is not disposed at the end.
  RegisterPublishedClasses<TQZDataTreeNodeInfo, TQZDataTreeNodeInfos, TQZDataTreeNodeDef,
                           TQZDataTreeNodeDefs, TQZDataTreeNodeInfoTree, TQZDataTreeNodeDefTree>();
}

}  // namespace qz
