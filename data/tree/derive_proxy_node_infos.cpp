/*
 * Maintains proxy nodes that mirror a source tree and can be turned into derived children, and
 * provides the builders that make such changes. A level builder pairs proxy and source nodes by
 * index, and get_SubNodesBuilder leads one level down, creating that level's builder on first
 * request. On a paired node, DeriveNodeDef turns the proxy itself into a child, while
 * AddChildNodeDef inserts a new child beside it and makes the proxy a parent. Both return a
 * definition builder for the child.
 */
#include "data/tree/derive_proxy_node_infos.h"

#include "core/base/reference.h"
#include "core/errors/except_utils.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZDeriveProxyDataTreeNodeInfo

TQZDeriveProxyDataTreeNodeInfos* TQZDeriveProxyDataTreeNodeInfo::DeriveSubNodeInfos()
    const noexcept {
  // Yields null when there is no sub-level or it is of another class. The level builder accepts
  // that null and then has no entries.
  return dynamic_cast<TQZDeriveProxyDataTreeNodeInfos*>(SubNodeInfos());
}

// Only records where the node comes from and changes no name. AddDeriveNode passes the finished
// names to InitializeNamed afterwards, while the two setters below rename at once.
void TQZDeriveProxyDataTreeNodeInfo::StoreDerivation(IQZDataTreeNodeInfo* source,
                                                     std::string_view namePostfix,
                                                     std::string_view displayNamePostfix) {
  SetSource(source);
  StoreNamePostfix(namePostfix);
  StoreDisplayNamePostfix(displayNamePostfix, NameBase());
}

void TQZDeriveProxyDataTreeNodeInfo::SetNamePostfix(std::string_view value) {
  StoreNamePostfix(value);
  // Starts from NameBase and not from the current name, so a new postfix replaces the former one
  // instead of being added to it.
  SetName(ChildName(NameBase(), false));
}

void TQZDeriveProxyDataTreeNodeInfo::SetDisplayNamePostfix(std::string_view value) {
  // The store call also returns the resulting display name, so postfix and display name change
  // together.
  SetDisplayName(StoreDisplayNamePostfix(value, NameBase()));
}

bool TQZDeriveProxyDataTreeNodeInfo::IsValidProxyName(std::string_view name) const {
  // A derived child follows the digit-postfix rule for its name, and the other derive types keep
  // the base rule. The answer for the same name can thus change with the derive type.
  if (DeriveType() == pdtChild) return IsValidChildProxyNameDigitPostfix(name);
  return TQZProxyDataTreeNodeInfo::IsValidProxyName(name);
}

Ref<IQZDeriveProxyDataTreeNodeInfoCookie>
TQZDeriveProxyDataTreeNodeInfo::GetDeriveProxyNodeInfoCookie() {
  Ref<IQZReference> r = FindOrCreateReference<TQZDeriveProxyDataTreeNodeInfoCookie>(this);
  return r ? Ref<IQZDeriveProxyDataTreeNodeInfoCookie>(
                 static_cast<IQZDeriveProxyDataTreeNodeInfoCookie*>(r.get()))
           : nullptr;
}

Ref<IQZProxyDataTreeNodeInfoCookie> TQZDeriveProxyDataTreeNodeInfo::GetProxyNodeInfoCookie() {
  // Returns the same cookie object as the derive getter, seen through its base interface, so one
  // node never has two cookies.
  Ref<IQZDeriveProxyDataTreeNodeInfoCookie> r = GetDeriveProxyNodeInfoCookie();
  return r ? Ref<IQZProxyDataTreeNodeInfoCookie>(r.get()) : nullptr;
}

Ref<IQZExtensionsEx> TQZDeriveProxyDataTreeNodeInfo::GetExtensions() {
  const TQZProxyDeriveType type = DeriveType();
  // Originals and parents share the extensions of their source. A derived child, or a node without
  // a source, has its own.
  if ((type == pdtOriginal || type == pdtParent) && Source()) return Source()->get_Extensions();
  return TQZProxyDataTreeNodeInfo::GetExtensions();
}

void TQZDeriveProxyDataTreeNodeInfo::DoDispose() {
  // Lets go of the source before the base class takes the node apart.
  ReleaseSource();
  TQZProxyDataTreeNodeInfo::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZDeriveProxyDataTreeNodeInfos

TQZDeriveProxyDataTreeNodeInfo* TQZDeriveProxyDataTreeNodeInfos::AddDeriveNode(
    int32_t token, TQZProxyDeriveType deriveType, IQZDataTreeNodeInfo* source,
    std::string_view namePostfix, std::string_view displayNamePostfix, bool isArray,
    bool isContainer, TQZDataType dataType, TQZDataKind dataKind, TQZUsageType defaultUsageType,
    TQZProxyRequiredType requiredType) {
  // Without a source the postfixes serve as the complete names.
  const std::string baseName = source ? source->get_Name() : std::string(namePostfix);
  std::string displayName = source ? source->get_DisplayName() : std::string(displayNamePostfix);
  std::string name = baseName;
  if (deriveType == pdtChild) {
    name = ChildProxyName(baseName, namePostfix, false);
    // With source display name "Price" and postfix " 2", a pdtChild node gets "Price 2", while the
    // other derive types keep "Price".
    displayName += displayNamePostfix;
  }
  auto* node = static_cast<TQZDeriveProxyDataTreeNodeInfo*>(AddNode(deriveType));
  try {
    // The derivation is stored first because InitializeNamed can refuse the description by
    // throwing, and it is the last step.
    node->StoreDerivation(source, namePostfix, displayNamePostfix);
    node->InitializeNamed(deriveType, baseName, name, displayName, isArray, isContainer, dataType,
                          dataKind, defaultUsageType, token, requiredType);
  } catch (...) {
    node->Free();  // a refused description leaves no half-made node behind
    throw;
  }
  return node;
}

Ref<IQZDeriveProxyDataTreeNodeInfo> TQZDeriveProxyDataTreeNodeInfos::DeriveProxyNodeInfoAt(
    int32_t index) {
  Ref<IQZDataTreeNodeInfo> node = NodeInfoAt(index);
  return node ? node.As<IQZDeriveProxyDataTreeNodeInfo>() : nullptr;
}

void TQZDeriveProxyDataTreeNodeInfos::DoDispose() {
  fSourceNodeInfos = nullptr;
  TQZProxyDataTreeNodeInfos::DoDispose();
}

// ---------------------------------------------------------------------------------------
// Definition builder

TQZCustomDeriveProxyDataTreeNodeDefBuilder::TQZCustomDeriveProxyDataTreeNodeDefBuilder(
    TQZDeriveProxyDataTreeNodeInfo* node)
    : TQZImplements(node), fDeriveNode(Ref(node->DeriveDefIntf())) {}

Ref<IQZDeriveProxyDataTreeNodeInfoCookie>
TQZCustomDeriveProxyDataTreeNodeDefBuilder::GetDeriveCookie() {
  // The node's cookie is the derive cookie; the one kept by the base view.
  Ref<IQZProxyDataTreeNodeInfoCookie> cookie = TQZCustomProxyDataTreeNodeDefBuilder::get_Cookie();
  return cookie ? cookie.As<IQZDeriveProxyDataTreeNodeInfoCookie>() : nullptr;
}

// ---------------------------------------------------------------------------------------
// Root and node builders

TQZDeriveProxyDataTreeRootNodeInfoBuilder::TQZDeriveProxyDataTreeRootNodeInfoBuilder(
    TQZDeriveProxyDataTreeNodeInfo* proxyNode, IQZDataTreeNodeInfo* source)
    : fProxyHold(proxyNode ? Ref(proxyNode->DeriveIntf()) : nullptr),
      fProxyObject(proxyNode),
      fSource(Ref(source)) {}

TQZDeriveProxyDataTreeRootNodeInfoBuilder::~TQZDeriveProxyDataTreeRootNodeInfoBuilder() {
  // Takes the pointer out of the slot and gives back the one count that the slot has held since
  // publication.
  if (IQZDeriveProxyDataTreeNodeInfosBuilder* b = fSubNodesBuilder.exchange(nullptr)) b->Release();
}

Ref<IQZDeriveProxyDataTreeNodeInfosBuilder>
TQZDeriveProxyDataTreeRootNodeInfoBuilder::get_SubNodesBuilder() {
  // The acquire load makes a builder published by another thread visible in full before it is
  // used.
  if (IQZDeriveProxyDataTreeNodeInfosBuilder* b = fSubNodesBuilder.load(std::memory_order_acquire))
    return Ref(b);
  Ref<IQZDataTreeNodeInfos> sourceSubs = fSource ? fSource->get_SubNodes() : nullptr;
  Ref<IQZDeriveProxyDataTreeNodeInfosBuilder> fresh(
      Make<TQZDeriveProxyDataTreeNodeInfosBuilder>(fProxyObject->DeriveSubNodeInfos(),
                                                   sourceSubs.get())
          .get());
  fresh->AddRef();  // the count the slot holds when published
  // If another thread has published first, the loser's slot count is released here and its last
  // reference goes with fresh.
  PublishOnce(fSubNodesBuilder, fresh.get(),
              [](IQZDeriveProxyDataTreeNodeInfosBuilder* loser) { loser->Release(); });
  // Reads the slot again, as the builder that won may not be the one made here.
  return Ref(fSubNodesBuilder.load(std::memory_order_acquire));
}

Ref<IQZDeriveProxyDataTreeNodeDefBuilder> TQZDeriveProxyDataTreeNodeInfoBuilder::AddChildNodeDef() {
  TQZDeriveProxyDataTreeNodeInfo* proxy = ProxyNode();
  // This is the level the proxy itself sits in, not its sub-level: the child becomes a sibling.
  auto* level = dynamic_cast<TQZDeriveProxyDataTreeNodeInfos*>(proxy->Collection());
  if (!level) CreateSenderError(this, SOnlyContainerHasSubNodes)->Raise();
  Ref<IQZDataTreeNodeInfo> source = get_Source();
  TQZDeriveProxyDataTreeNodeInfo* child = level->AddDeriveNode(
      0, pdtChild, source.get(), "", "", source->get_IsArray(), source->get_IsContainer(),
      source->get_DataType(), source->get_DataKind(), source->get_DefaultUsageType(), prtRequired);
  // Children follow their parent in the order of adding. With the proxy at index 3 the first child
  // goes to 4 and the second to 5.
  child->SetIndex(proxy->GetIndex() + fChildCount + 1);
  ++fChildCount;
  // Done last, so a failure while adding the child leaves the proxy's derive type unchanged.
  proxy->SetDeriveTypeNotified(pdtParent);
  return Ref<IQZDeriveProxyDataTreeNodeDefBuilder>(
      Make<TQZDeriveProxyDataTreeNodeDefBuilder>(child).get());
}

Ref<IQZDeriveProxyDataTreeNodeDefBuilder> TQZDeriveProxyDataTreeNodeInfoBuilder::DeriveNodeDef() {
  TQZDeriveProxyDataTreeNodeInfo* proxy = ProxyNode();
  // No node is added. From here on the proxy's names follow the child rule and its extensions are
  // its own.
  proxy->SetDeriveTypeNotified(pdtChild);
  proxy->SetRequiredType(prtRequired);
  return Ref<IQZDeriveProxyDataTreeNodeDefBuilder>(
      Make<TQZDeriveProxyDataTreeNodeDefBuilder>(proxy).get());
}

// ---------------------------------------------------------------------------------------
// TQZDeriveProxyDataTreeNodeInfosBuilder

TQZDeriveProxyDataTreeNodeInfosBuilder::TQZDeriveProxyDataTreeNodeInfosBuilder(
    TQZDeriveProxyDataTreeNodeInfos* infos, IQZDataTreeNodeInfos* sourceInfos)
    : TQZForward(infos), fSourceInfos(Ref(sourceInfos)) {
  const int32_t sourceCount = sourceInfos ? sourceInfos->get_Count() : 0;
  const int32_t proxyCount = infos ? infos->GetCount() : 0;
  // The shorter list sets the limit: five source nodes and three proxies give three builders. A
  // null list counts as empty.
  const int32_t count = sourceCount < proxyCount ? sourceCount : proxyCount;
  fBuilders.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    Ref<IQZDataTreeNodeInfo> source = sourceInfos->NodeInfoAt(i);
    // Pairs are fixed now by position, so both levels must list matching nodes in the same order.
    // Siblings inserted later shift indexes but not existing pairs.
    fBuilders.push_back(Ref<IQZDeriveProxyDataTreeNodeInfoBuilder>(
        Make<TQZDeriveProxyDataTreeNodeInfoBuilder>(infos->DeriveAt(i), source.get()).get()));
  }
}

Ref<IUnknown> TQZDeriveProxyDataTreeNodeInfosBuilder::getItem(int32_t index) {
  Ref<IQZDeriveProxyDataTreeNodeInfoBuilder> b = NodeBuilderAt(index);
  return Ref<IUnknown>(b.get());
}

Ref<IQZDeriveProxyDataTreeNodeInfoBuilder> TQZDeriveProxyDataTreeNodeInfosBuilder::NodeBuilderAt(
    int32_t index) {
  if (index < 0 || index >= get_Count())
    CreateIndexError(this, "Items", index, 0, get_Count() - 1)->Raise();
  return fBuilders[static_cast<size_t>(index)];
}

Ref<IQZDeriveProxyDataTreeNodeInfoBuilder> TQZDeriveProxyDataTreeNodeInfosBuilder::FindNodeBuilder(
    std::string_view name) {
  if (!fSourceInfos) return nullptr;
  // The name is looked up among the source nodes, so a renamed proxy is still found under its
  // source name.
  Ref<IQZDataTreeNodeInfo> source = fSourceInfos->FindNodeInfo(name);
  if (!source) return nullptr;
  const int32_t index = source->get_Index();
  // A source node beyond the paired range gives null here, whereas NodeBuilderAt raises an index
  // error.
  if (index < 0 || index >= get_Count()) return nullptr;
  return fBuilders[static_cast<size_t>(index)];
}

}  // namespace qz
