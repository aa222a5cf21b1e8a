/*
 * Implements the proxy nodes a tree publishes, their lists and tree, and the builders that
 * describe new nodes. A proxy node does not store the definition mapped onto it: it asks the owner
 * of its tree through a locator interface whenever the target is wanted, and Satisfied rests on
 * that lookup. The list builder adds nodes as newborns, fills them through one common routine and
 * hands out cookies instead of the nodes themselves. A node definition builder creates its cookie
 * and its builder for sub nodes on first request and publishes them atomically, so threads that
 * race for them end up sharing one object.
 */
#include "data/tree/proxy_node_infos.h"

#include "core/base/interfaces.h"
#include "core/base/reference.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZProxyDataTreeNodeInfo

TQZProxyDataTreeNodeInfo* TQZProxyDataTreeNodeInfo::ProxyParent() const noexcept {
  // Null for a top node and also for a parent that is no proxy node; TQZProxyNodeDefMapping relies
  // on this to end its climb.
  return dynamic_cast<TQZProxyDataTreeNodeInfo*>(ParentInfo());
}

TQZProxyDataTreeNodeInfos* TQZProxyDataTreeNodeInfo::ProxySubNodeInfos() const noexcept {
  return dynamic_cast<TQZProxyDataTreeNodeInfos*>(SubNodeInfos());
}

// Walks down the required nodes and stops at the first one without a definition. An optional node
// counts as satisfied together with everything below it. Example: a required node with a target
// and two sub nodes without one, the first optional and the second required, passes the first and
// fails on the second.
bool TQZProxyDataTreeNodeInfo::Satisfied() {
  if (!Required()) return true;
  // Without a locator there is no target, so a required node in such a tree is not satisfied.
  if (!get_Target()) return false;
  if (TQZProxyDataTreeNodeInfos* subs = ProxySubNodeInfos()) {
    for (int32_t i = 0, n = subs->GetCount(); i < n; ++i)
      if (!subs->ProxyAt(i)->Satisfied()) return false;
  }
  return true;
}

void TQZProxyDataTreeNodeInfo::Initialize(TQZProxyDeriveType deriveType, std::string_view nameBase,
                                          std::string_view displayName, bool isArray,
                                          bool isContainer, TQZDataType dataType,
                                          TQZDataKind dataKind, TQZUsageType defaultUsageType,
                                          int32_t token, TQZProxyRequiredType requiredType) {
  // Here the name is derived from the base and the derive type; callers that already have the
  // final name use InitializeNamed.
  InitializeNamed(deriveType, nameBase, ProxyNameOfBase(deriveType, nameBase), displayName, isArray,
                  isContainer, dataType, dataKind, defaultUsageType, token, requiredType);
}

void TQZProxyDataTreeNodeInfo::InitializeNamed(TQZProxyDeriveType deriveType,
                                               std::string_view nameBase, std::string_view name,
                                               std::string_view displayName, bool isArray,
                                               bool isContainer, TQZDataType dataType,
                                               TQZDataKind dataKind, TQZUsageType defaultUsageType,
                                               int32_t token, TQZProxyRequiredType requiredType) {
  // The derive type goes first: the name check depends on it.
  SetDeriveTypeNotified(deriveType);
  // Stores the base without renaming the node, as the name arrives separately; SetNameBase would
  // set the name from the base.
  StoreNameBase(nameBase);
  // Checked against the derive type set above. If a setter raises, the values set before it stay,
  // which is why AddNewborn frees the node on failure.
  SetName(name);
  SetDisplayName(displayName);
  SetIsArray(isArray);
  SetIsContainer(isContainer);
  SetDataType(dataType);
  SetDataKind(dataKind);
  SetDefaultUsageType(defaultUsageType);
  SetToken(token);
  SetRequiredType(requiredType);
}

Ref<IQZProxyDataTreeNodeInfoCookie> TQZProxyDataTreeNodeInfo::GetProxyNodeInfoCookie() {
  // The static_cast below relies on the reference being of the class named in the template
  // argument; ask for another class and the cast has to change with it. The access reference below
  // follows the same rule.
  Ref<IQZReference> r = FindOrCreateReference<TQZProxyDataTreeNodeInfoCookie>(this);
  return r ? Ref<IQZProxyDataTreeNodeInfoCookie>(
                 static_cast<IQZProxyDataTreeNodeInfoCookie*>(r.get()))
           : nullptr;
}

Ref<IQZProxyDataTreeNodeInfoAccessReference>
TQZProxyDataTreeNodeInfo::GetProxyNodeInfoAccessReference() {
  Ref<IQZReference> r = FindOrCreateReference<TQZProxyDataTreeNodeInfoAccessReference>(this);
  return r ? Ref<IQZProxyDataTreeNodeInfoAccessReference>(
                 static_cast<IQZProxyDataTreeNodeInfoAccessReference*>(r.get()))
           : nullptr;
}

// Answers the proxy cookie under its base interface, so code that knows plain node infos gets the
// same kind of reference as code that knows proxy nodes.
Ref<IQZDataTreeNodeInfoReference> TQZProxyDataTreeNodeInfo::GetNodeInfoReference() {
  Ref<IQZProxyDataTreeNodeInfoCookie> r = GetProxyNodeInfoCookie();
  return r ? Ref<IQZDataTreeNodeInfoReference>(r.get()) : nullptr;
}

// As with the cookie, the proxy access reference also serves as the general one.
Ref<IQZDataTreeNodeInfoAccessReference> TQZProxyDataTreeNodeInfo::GetAccessReference() {
  Ref<IQZProxyDataTreeNodeInfoAccessReference> r = GetProxyNodeInfoAccessReference();
  return r ? Ref<IQZDataTreeNodeInfoAccessReference>(r.get()) : nullptr;
}

void TQZProxyDataTreeNodeInfo::GetOwnExtensionVendors(
    std::vector<Ref<IQZExtensionVendor>>& vendors) {
  // The inherited vendors go first and keep their order; the vendor for Required is appended
  // behind them.
  TQZDataTreeNodeInfo::GetOwnExtensionVendors(vendors);
  vendors.push_back(ProxyDataTreeNodeInfoRequiredExtensionVendor());
}

// The rule follows the current derive type, so the same name can be valid for a newborn and
// refused for another node, or the reverse. Set the derive type before the name.
bool TQZProxyDataTreeNodeInfo::IsValidProxyName(std::string_view name) const {
  return DeriveType() == pdtNewborn ? IsValidNewbornProxyName(name)
                                    : TQZCollection::IsValidName(name);
}

void TQZProxyDataTreeNodeInfo::SetDeriveTypeNotified(TQZProxyDeriveType value) {
  // Setting the same value again sends no notification, as when AddNewborn initialises a node that
  // AddNode has already made a newborn.
  if (DeriveType() == value) return;
  SetDeriveType(value);
  Changed(false);
}

void TQZProxyDataTreeNodeInfo::SetNameBase(std::string_view value) {
  // StoreNameBase answers the name that belongs to the new base, so base and name change together
  // here.
  SetName(StoreNameBase(value));
}

Ref<IQZProxyDataTreeNodeInfos> TQZProxyDataTreeNodeInfo::GetProxySubNodes() {
  TQZProxyDataTreeNodeInfos* subs = ProxySubNodeInfos();
  return subs ? Ref(subs->ProxyInfosIntf()) : nullptr;
}

Ref<IQZProxyDataTreeNodeInfo> TQZProxyDataTreeNodeInfo::GetProxyParentNode() {
  TQZProxyDataTreeNodeInfo* parent = ProxyParent();
  return parent ? Ref(parent->ProxyIntf()) : nullptr;
}

Ref<IQZProxyDataTreeNodeInfo> TQZProxyDataTreeNodeInfo::GetProxyRoot() {
  Ref<IQZDataTreeNodeInfo> root = get_Root();
  return root ? root.As<IQZProxyDataTreeNodeInfo>() : nullptr;
}

// Goes from the node to its tree, from there to the tree's owner as a locator, and lets that find
// the definition. Nothing is cached in the node, so the answer follows the owner's current
// mapping. A node outside a proxy tree, or one whose owner is no locator, has no target.
Ref<IQZDataTreeNodeDef> TQZProxyDataTreeNodeInfo::get_Target() {
  auto* tree = dynamic_cast<TQZProxyDataTreeNodeInfoTree*>(InfoTree());
  Ref<IQZProxyNodeDefLocator> locator = tree ? tree->NodeDefLocator() : nullptr;
  return locator ? locator->FindNodeDef(ProxyIntf()) : nullptr;
}

// ---------------------------------------------------------------------------------------
// TQZProxyDataTreeNodeInfos, TQZProxyDataTreeNodeInfoTree

bool TQZProxyDataTreeNodeInfos::IsValidItemName(TQZCollectionItem* item,
                                                std::string_view name) const {
  // Proxy nodes bring their own rule because it depends on the derive type; other items fall back
  // on the inherited check.
  if (auto* node = dynamic_cast<TQZProxyDataTreeNodeInfo*>(item))
    return node->IsValidProxyName(name);
  return TQZDataTreeNodeInfos::IsValidItemName(item, name);
}

TQZProxyDataTreeNodeInfo* TQZProxyDataTreeNodeInfos::AddNode(TQZProxyDeriveType deriveType) {
  // Named from the base name until the caller names it; a newborn's check accepts that name.
  auto* node = dynamic_cast<TQZProxyDataTreeNodeInfo*>(Add());
  // Covers both a refused Add and an added item of another class. Since Raise leaves the function,
  // the node below is not null.
  if (!node) CreateSenderError(this, SOnlyContainerHasSubNodes)->Raise();
  // Set directly, without the Changed call that SetDeriveTypeNotified makes.
  node->SetDeriveType(deriveType);
  return node;
}

// The search is the inherited one, here and in the two lookups by name below; they add the step
// from the general node interface to the proxy one.
Ref<IQZProxyDataTreeNodeInfo> TQZProxyDataTreeNodeInfos::ProxyNodeInfoAt(int32_t index) {
  Ref<IQZDataTreeNodeInfo> node = NodeInfoAt(index);
  return node ? node.As<IQZProxyDataTreeNodeInfo>() : nullptr;
}

Ref<IQZProxyDataTreeNodeInfo> TQZProxyDataTreeNodeInfos::FindProxyNodeInfo(std::string_view name) {
  Ref<IQZDataTreeNodeInfo> node = FindNodeInfo(name);
  return node ? node.As<IQZProxyDataTreeNodeInfo>() : nullptr;
}

Ref<IQZProxyDataTreeNodeInfo> TQZProxyDataTreeNodeInfos::ProxyNodeInfoByName(
    std::string_view name) {
  Ref<IQZDataTreeNodeInfo> node = NodeInfoByName(name);
  return node ? node.As<IQZProxyDataTreeNodeInfo>() : nullptr;
}

// The owner is asked anew at each call and nothing is stored, so the tree holds no lasting
// reference to its own owner through the locator.
Ref<IQZProxyNodeDefLocator> TQZProxyDataTreeNodeInfoTree::NodeDefLocator() const {
  Ref<IQZProxyNodeDefLocator> locator;
  if (!SupportsObject(Owner(), IQZProxyNodeDefLocator::IID, locator.put_void())) return nullptr;
  return locator;
}

// Works from the top down, one level of siblings at a time; a node without a sub node list passes
// null and ends its branch.
void NormalizeProxyDataTreeNodeNames(TQZProxyDataTreeNodeInfos* level) {
  if (!level) return;
  const int32_t count = level->GetCount();
  // Node names compare exactly: no optional postfixes take part (nameSetOptions unused).
  NormalizeProxyItemNames<TQZProxyDataTreeNodeInfo>(
      level, count, [level](int32_t i) { return level->ProxyAt(i); },
      [](int32_t, TQZProxyDataTreeNodeInfo* node) { return static_cast<uint32_t>(node->ID()); },
      level->ItemBaseName(), {});
  // The sub levels follow after the names of this level have been settled.
  for (int32_t i = 0; i < level->GetCount(); ++i)
    NormalizeProxyDataTreeNodeNames(level->ProxyAt(i)->ProxySubNodeInfos());
}

// ---------------------------------------------------------------------------------------
// Extensions

Ref<IQZProxyDataTreeNodeInfo> TQZProxyDataTreeNodeInfoExtension::GetProxyNodeInfoValue() {
  return OwnerAs<IQZProxyDataTreeNodeInfo>();
}

bool TQZProxyDataTreeNodeInfoRequiredExtension::get_Required() {
  // Asks the owning node at each call, so a later change of its required type shows without
  // touching the extension. The access reference further down uses the same helper, which keeps
  // both answers alike.
  return ProxyRequiredOf(GetProxyNodeInfoValue());
}

Ref<IUnknown> TQZProxyDataTreeNodeInfoExtensionVendor::DoCreateInstance(const TGUID& iid) {
  return NewExtensionAnswering<TQZProxyDataTreeNodeInfoExtension>(iid);
}

Ref<IUnknown> TQZProxyDataTreeNodeInfoRequiredExtensionVendor::DoCreateInstance(const TGUID& iid) {
  return NewExtensionAnswering<TQZProxyDataTreeNodeInfoRequiredExtension>(iid);
}

namespace {
// One slot for the program: GetOwnExtensionVendors lists the vendor kept here for the proxy nodes,
// so they need no vendor of their own. The null start value is a constant initialiser, so the slot
// is ready before dynamic initialisation runs.
std::atomic<IQZExtensionVendor*> gRequiredVendor{nullptr};  // counted
}  // namespace

Ref<IQZExtensionVendor> ProxyDataTreeNodeInfoRequiredExtensionVendor() {
  return SharedExtensionVendor<TQZProxyDataTreeNodeInfoRequiredExtensionVendor,
                               IQZProxyDataTreeNodeInfoRequiredExtensionVendor>(gRequiredVendor);
}

// Gives up the count held by the slot; a Ref handed out earlier still has its own.
void FinalizeProxyDataTreeNodeInfos() noexcept { ReleaseSharedExtensionVendor(gRequiredVendor); }

// ---------------------------------------------------------------------------------------
// References

bool TQZProxyDataTreeNodeInfoAccessReference::get_Required() {
  return ProxyRequiredOf(GetProxyNodeInfo());
}

// ---------------------------------------------------------------------------------------
// Builders

TQZProxyDataTreeNodeInfosBuilder::TQZProxyDataTreeNodeInfosBuilder(TQZProxyDataTreeNodeInfos* infos)
    : fHold(infos ? Ref(infos->ProxyInfosIntf()) : nullptr), fInfos(infos) {}

// The common path of the four AddNode methods below: append an empty newborn, fill it in, and take
// it out again if a value is refused. It needs a builder made over an existing list, as fInfos is
// used without a test.
TQZProxyDataTreeNodeInfo* TQZProxyDataTreeNodeInfosBuilder::AddNewborn(
    int32_t token, std::string_view name, std::string_view displayName, bool isArray,
    bool isContainer, TQZDataType dataType, TQZDataKind dataKind, TQZUsageType defaultUsageType,
    TQZProxyRequiredType requiredType) {
  TQZProxyDataTreeNodeInfo* node = fInfos->AddNode(pdtNewborn);
  try {
    // An empty display name is replaced by the name: name Id with an empty display name shows as
    // Id.
    node->Initialize(pdtNewborn, name, displayName.empty() ? name : displayName, isArray,
                     isContainer, dataType, dataKind, defaultUsageType, token, requiredType);
  } catch (...) {
    node->Free();  // a refused description leaves no half-made node behind
    // Rethrows the original exception with its type, so the caller sees the actual reason for the
    // refusal.
    throw;
  }
  return node;
}

// Unlike the AddNode methods, this answers a builder over a node that still has the name given by
// the list; the caller describes it afterwards.
Ref<IQZProxyDataTreeNodeDefBuilder> TQZProxyDataTreeNodeInfosBuilder::AddNodeDef() {
  TQZProxyDataTreeNodeInfo* node = fInfos->AddNode(pdtNewborn);
  // Makes the node required unless the caller changes it later through the builder.
  node->SetRequiredType(prtRequired);
  // The temporary from Make lives until the end of the statement, so the new Ref takes its own
  // count before the first one is released.
  return Ref<IQZProxyDataTreeNodeDefBuilder>(Make<TQZProxyDataTreeNodeDefBuilder>(node).get());
}

// The shortest form: the data kind is derived from the data type and the usage type stays
// unspecified. The node remains in the list; the caller gets its cookie.
Ref<IQZProxyDataTreeNodeInfoCookie> TQZProxyDataTreeNodeInfosBuilder::AddNode(
    int32_t token, std::string_view name, std::string_view displayName, bool isArray,
    bool isContainer, TQZDataType dataType, TQZProxyRequiredType requiredType) {
  return AddNewborn(token, name, displayName, isArray, isContainer, dataType,
                    DefaultDataKindOf(dataType), utUnspecified, requiredType)
      ->GetProxyNodeInfoCookie();
}

// The caller chooses the data kind, for cases where the default for the data type does not fit;
// the usage type stays unspecified.
Ref<IQZProxyDataTreeNodeInfoCookie> TQZProxyDataTreeNodeInfosBuilder::AddNodeKind(
    int32_t token, std::string_view name, std::string_view displayName, bool isArray,
    bool isContainer, TQZDataType dataType, TQZDataKind dataKind,
    TQZProxyRequiredType requiredType) {
  return AddNewborn(token, name, displayName, isArray, isContainer, dataType, dataKind,
                    utUnspecified, requiredType)
      ->GetProxyNodeInfoCookie();
}

// The caller chooses the usage type, while the data kind is still derived from the data type.
Ref<IQZProxyDataTreeNodeInfoCookie> TQZProxyDataTreeNodeInfosBuilder::AddNodeUsage(
    int32_t token, std::string_view name, std::string_view displayName, bool isArray,
    bool isContainer, TQZDataType dataType, TQZUsageType defaultUsageType,
    TQZProxyRequiredType requiredType) {
  return AddNewborn(token, name, displayName, isArray, isContainer, dataType,
                    DefaultDataKindOf(dataType), defaultUsageType, requiredType)
      ->GetProxyNodeInfoCookie();
}

// Nothing is derived here: data kind and usage type are both passed on as given.
Ref<IQZProxyDataTreeNodeInfoCookie> TQZProxyDataTreeNodeInfosBuilder::AddNodeKindUsage(
    int32_t token, std::string_view name, std::string_view displayName, bool isArray,
    bool isContainer, TQZDataType dataType, TQZDataKind dataKind, TQZUsageType defaultUsageType,
    TQZProxyRequiredType requiredType) {
  return AddNewborn(token, name, displayName, isArray, isContainer, dataType, dataKind,
                    defaultUsageType, requiredType)
      ->GetProxyNodeInfoCookie();
}

// The node must not be null, as it is dereferenced here. fNode keeps a reference to it, while
// fNodeObject is the plain pointer the methods work with.
TQZCustomProxyDataTreeNodeDefBuilder::TQZCustomProxyDataTreeNodeDefBuilder(
    TQZProxyDataTreeNodeInfo* node)
    : fNode(Ref(node->DefIntf())), fNodeObject(node) {}

TQZCustomProxyDataTreeNodeDefBuilder::~TQZCustomProxyDataTreeNodeDefBuilder() {
  // Exchanging the slot with null takes the pointer out, so the one count the slot owns is
  // released once; an empty slot means it was not asked for. The next line does the same for the
  // sub node builder.
  if (IQZProxyDataTreeNodeInfoCookie* c = fCookie.exchange(nullptr)) c->Release();
  if (IQZProxyDataTreeNodeInfosBuilder* b = fSubNodesBuilder.exchange(nullptr)) b->Release();
}

Ref<IQZProxyDataTreeNodeInfoCookie> TQZCustomProxyDataTreeNodeDefBuilder::get_Cookie() {
  // The acquire load makes the contents of a cookie published by another thread visible before it
  // is used. The answer gets its own count and the slot keeps the one it has.
  if (IQZProxyDataTreeNodeInfoCookie* c = fCookie.load(std::memory_order_acquire)) return Ref(c);
  Ref<IQZProxyDataTreeNodeInfoCookie> fresh = fNodeObject->GetProxyNodeInfoCookie();
  fresh->AddRef();  // the count the slot holds when published
  // Two threads may both get this far. The one that comes second finds the slot taken, and the
  // callback returns the count added above for the slot.
  PublishOnce(fCookie, fresh.get(),
              [](IQZProxyDataTreeNodeInfoCookie* loser) { loser->Release(); });
  // Read from the slot again instead of answering fresh, since after a lost race the slot holds
  // the other thread's cookie.
  return Ref(fCookie.load(std::memory_order_acquire));
}

Ref<IQZProxyDataTreeNodeInfosBuilder>
TQZCustomProxyDataTreeNodeDefBuilder::CreateSubNodesBuilder() {
  // Works on the node's own sub node list, so nodes added through this builder become children of
  // the node.
  return Ref<IQZProxyDataTreeNodeInfosBuilder>(
      Make<TQZProxyDataTreeNodeInfosBuilder>(fNodeObject->ProxySubNodeInfos()).get());
}

// Same scheme as get_Cookie, so repeated calls share one builder for the node's children.
Ref<IQZProxyDataTreeNodeInfosBuilder> TQZCustomProxyDataTreeNodeDefBuilder::get_SubNodesBuilder() {
  if (IQZProxyDataTreeNodeInfosBuilder* b = fSubNodesBuilder.load(std::memory_order_acquire))
    return Ref(b);
  Ref<IQZProxyDataTreeNodeInfosBuilder> fresh = CreateSubNodesBuilder();
  // Count for the slot. Traced: fresh holds 1, this makes 2 and the answered Ref 3; once fresh is
  // gone 2 remain, the slot's and the caller's. After a lost race the callback brings this builder
  // back to 1, and the end of fresh frees it.
  fresh->AddRef();
  PublishOnce(fSubNodesBuilder, fresh.get(),
              [](IQZProxyDataTreeNodeInfosBuilder* loser) { loser->Release(); });
  return Ref(fSubNodesBuilder.load(std::memory_order_acquire));
}

}  // namespace qz
