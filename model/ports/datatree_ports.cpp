/*
 * Gives model ports their data trees: definitions choose a node definitions vendor, and sockets
 * hold a tree built by a factory function passed to their constructor. When a socket is
 * initialized, it copies settings from its definition into its tree: a vendor, a generate-through
 * flag or a sync flag, depending on the socket. Inputs then reach the tree through the setters,
 * while verification, invalidation and persistence are forwarded to it. A null tree is a normal
 * state in the sockets, so accessors answer null or a default and the other operations skip the
 * tree. Registration and finalization at the end must stay paired, because vendors and published
 * types registered by one are released by the other.
 */
#include "model/ports/datatree_ports.h"

#include <tuple>
#include <utility>

#include "config/persist_helpers.h"
#include "core/base/interfaces.h"
#include "core/registry/registries.h"
#include "core/registry/shared_vendors.h"
#include "core/registry/vendors.h"
#include "core/threads/atomics.h"
#include "data/tree/node_def_mappings.h"

namespace qz {

namespace {

// The tree's verification, then the vendor of its root definitions verifies them.
void VerifyTree(TQZCustomDataTree* tree, IUnknown* owner) {
  // The tree is checked first with the port as owner. The vendor check that follows covers the
  // root definition and is skipped when the definition tree, its vendor or the root is null.
  VerifyDataTree(tree, nullptr, owner, false);
  TQZDataTreeNodeDefTree* defs = tree->GetNodeDefTree();
  IQZDataTreeNodeDefsVendor* vendor = defs ? defs->DefsVendor() : nullptr;
  Ref<IQZDataTreeNodeDef> root = tree->GetRootNodeDef();
  if (vendor && root) vendor->Verify(root.get());
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Output definitions

Ref<IQZDataTreeNodeDefsVendor> TQZDataTreeOutputSocketDef::get_NodeDefsVendor() {
  // A stored vendor wins. Without one, a vendor is requested from the current defaults on each
  // call and not stored here, so reading this property never fixes the definition to those
  // defaults.
  if (Ref<IQZDataTreeNodeDefsVendor> stored = fVendor.Get()) return stored;
  return CreateNodeDefsVendor(DefaultValidUsageTypes());
}

TQZUsageTypes TQZDataTreeOutputSocketDef::get_ValidUsageTypes() {
  // The usage types are read back from the vendor rather than from a field, so the two can't
  // disagree. A null vendor gives the empty set.
  Ref<IQZDataTreeNodeDefsVendor> vendor = get_NodeDefsVendor();
  return vendor ? vendor->get_ValidUsageTypes() : TQZUsageTypes{};
}

void TQZDataTreeOutputSocketDef::set_ValidUsageTypes(TQZUsageTypes Value) {
  // Changing the usage types means replacing the vendor; the virtual-style factory of the concrete
  // definition decides the rest of its settings.
  fVendor.Set(CreateNodeDefsVendor(Value));
}

void TQZDataTreeOutputSocketDef::Initialize(IUnknown* AObject) {
  TQZCustomDataTreeOutputSocketDef::Initialize(AObject);
  Ref<IQZDataTreeOutputSocketDef> source =
      QueryInterfaceOrRaise<IQZDataTreeOutputSocketDef>(AObject);
  // Copies the usage types, not the source's vendor. This definition builds its own through
  // CreateNodeDefsVendor, so a derived definition initialized from a cached one still gets a
  // vendor made with false as the second argument.
  if (source) set_ValidUsageTypes(source->get_ValidUsageTypes());
}

void TQZDataTreeOutputSocketDef::DoDispose() {
  // Drops the stored reference before the base disposal. A later get_NodeDefsVendor would take the
  // default path again.
  fVendor.Set(nullptr);
  TQZImplements::DoDispose();
}

Ref<IQZDataTreeNodeDefsVendor> TQZCachedDataTreeOutputSocketDef::CreateNodeDefsVendor(
    TQZUsageTypes usageTypes) {
  // The configurable flag is loaded when the vendor is requested. A vendor already held in fVendor
  // isn't touched by a later change of the flag until something sets it again.
  return GetOutputDataTreeNodeDefsVendor(usageTypes, fDefaultUsageTypeConfigurable.load())
      .As<IQZDataTreeNodeDefsVendor>();
}

Ref<IQZDataTreeNodeDefsVendor> TQZDerivedDataTreeOutputSocketDef::CreateNodeDefsVendor(
    TQZUsageTypes usageTypes) {
  // The flag is fixed to false here, whereas the cached definition above takes it from a field.
  return GetOutputDataTreeNodeDefsVendor(usageTypes, false).As<IQZDataTreeNodeDefsVendor>();
}

// ---------------------------------------------------------------------------------------
// Input definitions

Ref<IQZTuneDataTreeNodeDefsVendor> TQZTuneDataTreeSocketDef::get_NodeDefsVendor() {
  // Same rule as for the output definitions: the stored vendor first, otherwise the common vendor
  // for the current defaults, which is returned without being stored.
  if (Ref<IQZTuneDataTreeNodeDefsVendor> stored = fVendor.Get()) return stored;
  return GetCommonTuneDataTreeNodeDefsVendor(DefaultValidContextUsageTypes(),
                                             DefaultUsageTypeConfigurable())
      .As<IQZTuneDataTreeNodeDefsVendor>();
}

void TQZTuneDataTreeSocketDef::Initialize(IUnknown* AObject) {
  TQZTuneInputSocketDef::Initialize(AObject);
  Ref<IQZTuneDataTreeSocketDef> source = QueryInterfaceOrRaise<IQZTuneDataTreeSocketDef>(AObject);
  if (!source) return;
  // Unlike the output definitions, this takes over the source's vendor itself, so both definitions
  // refer to one object. A source with nothing stored hands over its default vendor, which then
  // becomes an explicit one here.
  fVendor.Set(source->get_NodeDefsVendor());
  SetAutoSync(source->get_AutoSyncTreeNodes());
}

void TQZTuneDataTreeSocketDef::DoDispose() {
  fVendor.Set(nullptr);
  TQZImplements::DoDispose();
}

void TQZInputDataTreeNodeDefsVendor::GetNodeConstraints(TQZUsageType usageType,
                                                        TQZDataTypes& dataTypes,
                                                        TQZDataKinds& dataKinds) {
  // An unspecified usage type keeps the constraints of the common vendor. Any other usage type is
  // opened up to dtValid and dkAll, overwriting whatever the caller passed in.
  if (usageType == utUnspecified) {
    TQZCommonTuneDataTreeNodeDefsVendor::GetNodeConstraints(usageType, dataTypes, dataKinds);
    return;
  }
  dataTypes = dtValid;
  dataKinds = dkAll;
}

namespace {

using TInputNodeVendorKey = std::tuple<uint16_t, bool>;

TQZSharedVendors<IQZCommonTuneDataTreeNodeDefsVendor, TInputNodeVendorKey>& InputNodeVendors() {
  // Created on the first call, which avoids depending on the initialization order of other static
  // objects. Later calls return the same instance, and FinalizeDataTreeSockets empties it.
  static TQZSharedVendors<IQZCommonTuneDataTreeNodeDefsVendor, TInputNodeVendorKey> vendors;
  return vendors;
}

}  // namespace

Ref<IQZTuneDataTreeNodeDefsVendor> FindInputDataTreeNodeDefsVendor(
    TQZContextUsageTypes validContextUsageTypes, bool usageTypeConfigurable) {
  // The key is the usage bits cut to 16 plus the flag, so the set has to fit in 16 bits. Bits
  // 0x0001 and 0x10001 would both become 1 and be looked up as the same vendor.
  const TInputNodeVendorKey key{static_cast<uint16_t>(validContextUsageTypes.Bits()),
                                usageTypeConfigurable};
  // The lambda captures the arguments by reference, so it must not outlive this call.
  Ref<IQZCommonTuneDataTreeNodeDefsVendor> vendor = InputNodeVendors().Get(key, [&] {
    // The temporary returned by Make lives until the end of the full expression, so the object is
    // still held while the outer Ref is built from the raw pointer.
    return Ref<IQZCommonTuneDataTreeNodeDefsVendor>(
        static_cast<IQZCommonTuneDataTreeNodeDefsVendor*>(
            Make<TQZInputDataTreeNodeDefsVendor>(validContextUsageTypes, usageTypeConfigurable)
                .get()));
  });
  return Ref<IQZTuneDataTreeNodeDefsVendor>(vendor.get());
}

TQZInputDataTreeSocketDef::TQZInputDataTreeSocketDef(IQZModelInputSocketDefVendor* vendor,
                                                     IQZInterfacesScope* context)
    : TQZForward(vendor, context) {
  // Stores a vendor at construction, so get_NodeDefsVendor doesn't reach its default path until
  // the stored one is cleared. Definitions built here all ask for the same key, cutCommon with
  // true.
  set_NodeDefsVendor(FindInputDataTreeNodeDefsVendor(cutCommon, true).get());
}

// ---------------------------------------------------------------------------------------
// TQZCustomDataTreeOutputSocket

Ref<IQZDataTree> TQZCustomDataTreeOutputSocket::get_DataTree() {
  TQZCustomDataTree* tree = DataTreeObject();
  return tree ? Ref<IQZDataTree>(tree->DataTreeIntf()) : nullptr;
}

void TQZCustomDataTreeOutputSocket::DoVerify() {
  if (TQZCustomDataTree* tree = DataTreeObject()) VerifyTree(tree, GetUnknownEntry());
}

// ---------------------------------------------------------------------------------------
// TQZDataTreeOutputSocket

void TQZDataTreeOutputSocket::AfterInitialize() {
  TQZImplements::AfterInitialize();
  Ref<IQZDataTreeOutputSocketDef> def =
      QueryInterfaceOrRaise<IQZDataTreeOutputSocketDef>(get_SocketDef());
  TQZDataTree* tree = OwnedDataTree();
  TQZDataTreeNodeDefTree* defs = tree ? tree->NodeDefTree() : nullptr;
  if (!def || !defs) return;
  // The local Ref keeps the vendor alive while its raw pointer is handed to the definition tree.
  // Base initialization has already run, and a missing definition, tree or definition tree leaves
  // the vendor as it was.
  Ref<IQZDataTreeNodeDefsVendor> vendor = def->get_NodeDefsVendor();
  defs->SetNodeDefsVendor(vendor.get());
}

void TQZDataTreeOutputSocket::LoadDataTree(IQZConfigReaderElement* parent) {
  TQZDataTree* tree = OwnedDataTree();
  if (!tree) return;  // disposed
  // The element name must equal the one in SaveDataTree, or saved trees would not be found on
  // loading.
  LoadObject(parent, static_cast<IQZConfigPersist*>(tree), "DataTree");
}

void TQZDataTreeOutputSocket::SaveDataTree(IQZConfigWriterElement* parent) {
  if (TQZDataTree* tree = OwnedDataTree()) {
    SaveObjectEx(parent, static_cast<IQZConfigPersistEx*>(tree), "DataTree");
  }
}

namespace {

// Instantiations are passed as function pointers to the socket constructors. The return type is
// the common base so that different tree classes fit one pointer type.
template <class Tree>
TQZCustomDataTree* CreateContainedTree(IUnknown* controller) {
  return New<Tree>(controller, nullptr);
}

// Separate from the template because the tune socket's factory returns TQZTuneDataTree rather than
// the common base, and function pointer types must match exactly.
TQZTuneDataTree* CreateContainedTuneTree(IUnknown* controller) {
  return New<TQZTuneDataTree>(controller, nullptr);
}

// The cached tree is stored with the type of the writable tree (the materialised tree declares
// nothing of its own).
Ref<IQZConfigSchemeType> CachedTreeElementType() {
  return TQZWritableDataTree::PublishedSchemeType();
}
Ref<IQZConfigSchemeType> DerivedTreeElementType() {
  return TQZDerivedDataTree::PublishedSchemeType();
}
Ref<IQZConfigSchemeType> TuneTreeElementType() { return TQZTuneDataTree::PublishedSchemeType(); }

// Russian for "data tree"; shared by the three published tree elements below.
constexpr std::string_view kDataTreeCaption = "Дерево данных";

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZCachedDataTreeOutputSocket

TQZCachedDataTreeOutputSocket::TQZCachedDataTreeOutputSocket(IQZModelOutputSocketVendor* vendor)
    : TQZForward(vendor, &CreateContainedTree<TQZVariantCachedDataTree>) {}

Ref<IQZWritableDataTree> TQZCachedDataTreeOutputSocket::GetWritableDataTree() {
  TQZVariantCachedDataTree* tree = CachedTree();
  return tree ? Ref<IQZWritableDataTree>(static_cast<IQZWritableDataTree*>(tree)) : nullptr;
}

bool TQZCachedDataTreeOutputSocket::get_AutoMapping() {
  TQZVariantCachedDataTree* tree = CachedTree();
  // Without a tree, automatic mapping is reported as on. The derived and tune sockets use the same
  // default.
  return tree ? tree->GetSyncTreeNodes() : true;
}

void TQZCachedDataTreeOutputSocket::DoInvalidate() {
  if (TQZVariantCachedDataTree* tree = CachedTree()) tree->InvalidateProxyNodeInfos(true);
}

Ref<IUnknown> TQZCachedDataTreeOutputSocket::OutputOf(TQZCustomDataTree* tree) {
  // The downcast is unchecked and relies on the tree coming from the factory given in the
  // constructor. The second cast chooses the interface through which IUnknown is reached.
  return Ref<IUnknown>(
      static_cast<IQZWritableDataTree*>(static_cast<TQZVariantCachedDataTree*>(tree)));
}

QZ_PUBLISHED_PROPERTIES(
    TQZCachedDataTreeOutputSocket,
    ChildElement<&TQZCachedDataTreeOutputSocket::LoadCachedTree,
                 &TQZCachedDataTreeOutputSocket::SaveCachedTree>("DataTree", &CachedTreeElementType)
        .Caption(kDataTreeCaption))

// ---------------------------------------------------------------------------------------
// TQZDerivedDataTreeOutputSocket

TQZDerivedDataTreeOutputSocket::TQZDerivedDataTreeOutputSocket(IQZModelOutputSocketVendor* vendor)
    : TQZForward(vendor, &CreateContainedTree<TQZDerivedDataTree>) {
  // Gives the tree the field's initial value, so the two agree even if AfterInitialize finds no
  // definition.
  WriteGenerateThroughNodes();
}

// Copies one way, from the socket's field to the tree. Callers changing the field must store it
// first and then call this.
void TQZDerivedDataTreeOutputSocket::WriteGenerateThroughNodes() {
  if (TQZDerivedDataTree* tree = DerivedTree()) {
    tree->SetGenerateThroughNodes(fGenerateThroughNodes.load());
  }
}

Ref<IQZDerivedDataTree> TQZDerivedDataTreeOutputSocket::GetDerivedDataTree() {
  TQZDerivedDataTree* tree = DerivedTree();
  return tree ? Ref<IQZDerivedDataTree>(static_cast<IQZDerivedDataTree*>(tree)) : nullptr;
}

bool TQZDerivedDataTreeOutputSocket::get_AutoMapping() {
  TQZDerivedDataTree* tree = DerivedTree();
  return tree ? tree->GetSyncTreeNodes() : true;
}

void TQZDerivedDataTreeOutputSocket::set_Input(IUnknown* AInput) {
  Ref<IQZDataTree> input = QueryInterfaceOrRaise<IQZDataTree>(AInput);
  if (TQZDerivedDataTree* tree = DerivedTree()) tree->SetInputDataTree(input.get());
}

void TQZDerivedDataTreeOutputSocket::AfterInitialize() {
  TQZImplements::AfterInitialize();
  Ref<IQZDerivedDataTreeOutputSocketDef> def =
      QueryInterfaceOrRaise<IQZDerivedDataTreeOutputSocketDef>(get_SocketDef());
  if (!def) return;
  // The store comes before the write because WriteGenerateThroughNodes reads the field. With true
  // in the definition, the field becomes true and then the tree receives true.
  fGenerateThroughNodes.store(def->get_GenerateThroughNodes());
  WriteGenerateThroughNodes();
}

void TQZDerivedDataTreeOutputSocket::DoInvalidate() {
  if (TQZDerivedDataTree* tree = DerivedTree()) tree->InvalidateProxyNodeInfos(true);
}

Ref<IUnknown> TQZDerivedDataTreeOutputSocket::OutputOf(TQZCustomDataTree* tree) {
  // Requires a tree made by this socket's own factory, since the downcast to TQZDerivedDataTree
  // isn't checked.
  return Ref<IUnknown>(static_cast<IQZDerivedDataTree*>(static_cast<TQZDerivedDataTree*>(tree)));
}

QZ_PUBLISHED_PROPERTIES(TQZDerivedDataTreeOutputSocket,
                        ChildElement<&TQZDerivedDataTreeOutputSocket::LoadDerivedTree,
                                     &TQZDerivedDataTreeOutputSocket::SaveDerivedTree>(
                            "DataTree", &DerivedTreeElementType)
                            .Caption(kDataTreeCaption))

// ---------------------------------------------------------------------------------------
// TQZOutputDataTreeSocket

TQZOutputDataTreeSocket::TQZOutputDataTreeSocket(IQZModelOutputSocketVendor* vendor)
    : TQZBoundaryOutputSocket(vendor, &CreateContainedTree<TQZReferencedDataTree>) {}

// ---------------------------------------------------------------------------------------
// TQZTuneDataTreeSocket

TQZTuneDataTreeSocket::TQZTuneDataTreeSocket(IQZModelInputSocketVendor* vendor)
    : TQZTunedInputSocket(vendor, &CreateContainedTuneTree) {}

Ref<IQZTuneDataTreeNodeDefsVendor> TQZTuneDataTreeSocket::get_NodeDefsVendor() {
  // Answers from the tree, not the definition, so a vendor supplied through SetVendorInput is what
  // callers see afterwards.
  TQZTuneDataTree* tree = TuneDataTree();
  return tree ? Ref<IQZTuneDataTreeNodeDefsVendor>(tree->NodeDefsVendor()) : nullptr;
}

Ref<IQZTuneDataTree> TQZTuneDataTreeSocket::get_TuneDataTree() {
  TQZTuneDataTree* tree = TuneDataTree();
  return tree ? Ref<IQZTuneDataTree>(static_cast<IQZTuneDataTree*>(tree)) : nullptr;
}

bool TQZTuneDataTreeSocket::get_AutoMapping() {
  TQZTuneDataTree* tree = TuneDataTree();
  return tree ? tree->SyncTreeNodes() : true;
}

void TQZTuneDataTreeSocket::SetVendorInput(IUnknown* AInput) {
  Ref<IQZTuneDataTreeNodeDefsVendor> vendor =
      QueryInterfaceOrRaise<IQZTuneDataTreeNodeDefsVendor>(AInput);
  // Replaces the vendor that AfterInitialize took from the definition.
  if (TQZTuneDataTree* tree = TuneDataTree()) tree->SetNodeDefsVendor(vendor.get());
}

void TQZTuneDataTreeSocket::AfterInitialize() {
  TQZTunedInputSocket::AfterInitialize();
  Ref<IQZTuneDataTreeSocketDef> def =
      QueryInterfaceOrRaise<IQZTuneDataTreeSocketDef>(get_SocketDef());
  TQZTuneDataTree* tree = TuneDataTree();
  if (!def || !tree) return;
  // The temporary Ref from the definition lives until the end of this statement, which covers the
  // call using its raw pointer.
  tree->SetNodeDefsVendor(def->get_NodeDefsVendor().get());
  tree->SetSyncTreeNodesSilently(def->get_AutoSyncTreeNodes());
}

void TQZTuneDataTreeSocket::SetInputInternal(IUnknown* AInput) {
  Ref<IQZDataTree> input = QueryInterfaceOrRaise<IQZDataTree>(AInput);
  TQZTuneDataTree* tree = TuneDataTree();
  if (!tree) return;
  // Must run before SetInputDataTree, because it is given the tree's previous input together with
  // the new one.
  const bool replaced = NoteInput(tree->InputTree(), input.get());
  tree->SetInputDataTree(input.get());
  // For a non-virgin port with a replaced input, the order is set input, FollowReplacedInput,
  // SyncWithSource. A virgin port skips the follow step even when the input was replaced and goes
  // to SynchronizeSource(true, true).
  if (replaced && !GetVirgin()) tree->FollowReplacedInput();
  if (GetVirgin()) {
    tree->SynchronizeSource(true, true);
  } else {
    tree->SyncWithSource();
  }
}

bool TQZTuneDataTreeSocket::IsConfigEmpty() {
  TQZTuneDataTree* tree = TuneDataTree();
  if (!tree) return true;
  TQZTuneDataTreeNodeDef* root = tree->RootTuneDef();
  TQZTuneDataTreeNodeDefs* subs = root ? root->TuneSubNodes() : nullptr;
  // Empty means no input and no sub nodes under the root; a missing root or list counts as no sub
  // nodes. No input with 0 sub nodes gives true, no input with 2 gives false, and a connected
  // input gives false even with 0.
  return !tree->HasInput() && (!subs || subs->GetCount() == 0);
}

void TQZTuneDataTreeSocket::DoVerify() {
  if (TQZTuneDataTree* tree = TuneDataTree()) VerifyTree(tree, GetUnknownEntry());
}

QZ_PUBLISHED_PROPERTIES(
    TQZTuneDataTreeSocket,
    ChildElement<&TQZTuneDataTreeSocket::LoadDataTree, &TQZTuneDataTreeSocket::SaveDataTree>(
        "DataTree", &TuneTreeElementType)
        .Caption(kDataTreeCaption))

// The boundary input stores what the tune port stores.
const TQZPublishedClass& TQZInputDataTreeSocket::PublishedClass() {
  // Built once on the first call, so the returned reference stays valid for later callers. Its own
  // property list is empty.
  static const TQZPublishedClass cls(&TQZInputDataTreeSocket::StaticClass, {}, nullptr);
  return cls;
}

// ---------------------------------------------------------------------------------------
// Registration

namespace {

// The argument equals the number of Register calls below, so change both together.
TQZPortVendorRegistrations<12> gVendorRegs;

}  // namespace

void RegisterDataTreeSockets() {
  // Keep this type list the same as the one in FinalizeDataTreeSockets, which releases the
  // published types.
  RegisterPublishedClasses<TQZCachedDataTreeOutputSocket, TQZDerivedDataTreeOutputSocket,
                           TQZTuneDataTreeSocket, TQZInputDataTreeSocket>();
  // Definition vendors are registered first, then port vendors, then couplers, the reverse of the
  // withdrawal order described in FinalizeDataTreeSockets. Put a new vendor in its group to keep
  // that relation.
  gVendorRegs.Register<TQZCachedDataTreeOutputSocketDefVendor>(ModelOutputSocketDefVendors());
  gVendorRegs.Register<TQZDerivedDataTreeOutputSocketDefVendor>(ModelOutputSocketDefVendors());
  gVendorRegs.Register<TQZOutputDataTreeSocketDefVendor>(ModelOutputSocketDefVendors());
  gVendorRegs.Register<TQZTuneDataTreeSocketDefVendor>(ModelInputSocketDefVendors());
  gVendorRegs.Register<TQZInputDataTreeSocketDefVendor>(ModelInputSocketDefVendors());
  gVendorRegs.Register<TQZCachedDataTreeOutputSocketVendor>(ModelOutputSocketVendors());
  gVendorRegs.Register<TQZDerivedDataTreeOutputSocketVendor>(ModelOutputSocketVendors());
  gVendorRegs.Register<TQZOutputDataTreeSocketVendor>(ModelOutputSocketVendors());
  gVendorRegs.Register<TQZTuneDataTreeSocketVendor>(ModelInputSocketVendors());
  gVendorRegs.Register<TQZInputDataTreeSocketVendor>(ModelInputSocketVendors());
  gVendorRegs.Register<TQZTuneDataTreeNodeDefsVendorCouplerDefVendor>(
      ModelElementCouplerDefVendors());
  gVendorRegs.Register<TQZTuneDataTreeNodeDefsVendorCouplerVendor>(ModelElementCouplerVendors());
}

// Being noexcept, an exception escaping from any step would end the program.
void FinalizeDataTreeSockets() noexcept {
  // Couplers first, then the port vendors (out of the mapping locators too), then the
  // definition vendors (out of the boundary mapping locators too).
  gVendorRegs.Withdraw();
  // Cleared after the withdrawal, because constructing an input definition looks up a vendor here
  // and could fill the cache again.
  InputNodeVendors().Clear();
  ReleasePublishedClassTypes<TQZCachedDataTreeOutputSocket, TQZDerivedDataTreeOutputSocket,
                             TQZTuneDataTreeSocket, TQZInputDataTreeSocket>();
}

}  // namespace qz
