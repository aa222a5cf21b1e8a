// Proxy node infos: the description of the nodes that a producing node promises to deliver,
// before any data exists. Each node has the attributes of any node info plus how it came about
// (DeriveType), how strongly it must be used (RequiredType, Required), a priority for contested
// names and a Token by which the producing node recognises it later. They form a tree of their
// own (TQZProxyDataTreeNodeInfoTree), owned by a writable or derived data tree, which maps its
// output node definitions onto them (IQZProxyNodeDefLocator).
//
// The producing node adds newborn nodes through builders during a generation:
//
//     // The born delegate receives the definition builder of the proxy root:
//     Ref<IQZProxyDataTreeNodeInfosBuilder> level = rootBuilder->get_SubNodesBuilder();
//     level->AddNode(1, "Order", "", false, true, dtNone, prtRequired);   // "Order#"
//
// After the generation NormalizeProxyDataTreeNodeNames makes the provisional names ("#" between
// base name and postfix) final and unique on every level.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_intf_forward.h"
#include "data/data_intf.h"
#include "data/data_intf_forward.h"
#include "data/extensions/extensions.h"
#include "data/proxy_items.h"
#include "data/table/output_column_defs.h"
#include "data/table/proxy_column_infos.h"
#include "data/tree/node_extensions.h"
#include "data/tree/node_infos.h"

namespace qz {

class TQZProxyDataTreeNodeInfos;
class TQZProxyDataTreeNodeInfoTree;

// ---------------------------------------------------------------------------------------
// Nodes

class TQZProxyDataTreeNodeInfo
    : public TQZImplementsForwarding<TQZDataTreeNodeInfo, TQZForwards<IQZDataTreeNodeInfo>,
                                     IQZProxyDataTreeNodeDef>,
      public TQZProxyItemAttributes {
  QZ_CLASS(TQZProxyDataTreeNodeInfo, TQZDataTreeNodeInfo)

 public:
  TQZProxyDataTreeNodeInfo* ProxyParent() const noexcept;
  TQZProxyDataTreeNodeInfos* ProxySubNodeInfos() const noexcept;
  IQZProxyDataTreeNodeInfo* ProxyIntf() noexcept {
    return static_cast<IQZProxyDataTreeNodeDef*>(this);
  }
  IQZProxyDataTreeNodeDef* DefIntf() noexcept {
    return static_cast<IQZProxyDataTreeNodeDef*>(this);
  }

  // Not required, or it has a target and all its sub nodes are satisfied.
  bool Satisfied();

  // The common initialisation of every add, in this order: the derive type, the name (NameBase
  // + "#" for children and newborns), display name, array and container flags, data type, data
  // kind, default usage type, Token and RequiredType (Required follows).
  void Initialize(TQZProxyDeriveType deriveType, std::string_view nameBase,
                  std::string_view displayName, bool isArray, bool isContainer,
                  TQZDataType dataType, TQZDataKind dataKind, TQZUsageType defaultUsageType,
                  int32_t token, TQZProxyRequiredType requiredType);
  // The same with the name given (NameBase stays nameBase).
  void InitializeNamed(TQZProxyDeriveType deriveType, std::string_view nameBase,
                       std::string_view name, std::string_view displayName, bool isArray,
                       bool isContainer, TQZDataType dataType, TQZDataKind dataKind,
                       TQZUsageType defaultUsageType, int32_t token,
                       TQZProxyRequiredType requiredType);

  // The cookie (the node's item reference) and the access reference its extensions get.
  virtual Ref<IQZProxyDataTreeNodeInfoCookie> GetProxyNodeInfoCookie();
  virtual Ref<IQZProxyDataTreeNodeInfoAccessReference> GetProxyNodeInfoAccessReference();
  Ref<IQZDataTreeNodeInfoReference> GetNodeInfoReference() override;
  Ref<IQZDataTreeNodeInfoAccessReference> GetAccessReference() override;
  // The required-extension vendor.
  void GetOwnExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& vendors) override;
  // Newborns: IsValidNewbornProxyName; others: an identifier.
  virtual bool IsValidProxyName(std::string_view name) const;
  void SetDeriveTypeNotified(TQZProxyDeriveType value);

  // Also renames the node: NameBase + "#" for children and newborns, NameBase otherwise.
  void SetNameBase(std::string_view value);
  void SetPriority(int32_t value) {
    if (StorePriority(value)) Changed(false);
  }
  // RequiredType := prtRequired for true, prtOptional for false.
  void SetRequired(bool value) { SetRequiredType(RequiredTypeOf(value)); }
  // Required := (value = prtRequired).
  void SetRequiredType(TQZProxyRequiredType value) {
    if (StoreRequiredType(value)) Changed(false);
  }
  void SetToken(int32_t value) {
    if (StoreToken(value)) Changed(false);
  }

  // Interfaces.
  Ref<IQZProxyDataTreeNodeInfos> GetProxySubNodes() override;
  Ref<IQZProxyDataTreeNodeInfo> GetProxyParentNode() override;
  Ref<IQZProxyDataTreeNodeInfo> GetProxyRoot() override;
  std::string get_NameBase() override { return NameBase(); }
  TQZProxyDeriveType get_DeriveType() override { return DeriveType(); }
  int32_t get_Priority() override { return Priority(); }
  TQZProxyRequiredType get_RequiredType() override { return RequiredType(); }
  bool get_Required() override { return Required(); }
  int32_t get_Token() override { return Token(); }
  // Asked from the owner of the tree (IQZProxyNodeDefLocator); nil without one.
  Ref<IQZDataTreeNodeDef> get_Target() override;

  void set_DisplayName(std::string_view value) override { SetDisplayName(value); }
  void set_Index(int32_t value) override { SetIndex(value); }
  void set_Name(std::string_view value) override { SetName(value); }
  void set_DataType(TQZDataType value) override { SetDataType(value); }
  void set_DataKind(TQZDataKind value) override { SetDataKind(value); }
  void set_DefaultUsageType(TQZUsageType value) override { SetDefaultUsageType(value); }
  void set_UsageType(TQZUsageType value) override { SetUsageType(value); }
  void set_IsArray(bool value) override { SetIsArray(value); }
  void set_IsContainer(bool value) override { SetIsContainer(value); }
  void set_NameBase(std::string_view value) override { SetNameBase(value); }
  void set_Priority(int32_t value) override { SetPriority(value); }
  void set_RequiredType(TQZProxyRequiredType value) override { SetRequiredType(value); }
  void set_Required(bool value) override { SetRequired(value); }
  void set_Token(int32_t value) override { SetToken(value); }
};

// ---------------------------------------------------------------------------------------
// Collection and tree

class TQZProxyDataTreeNodeInfos
    : public TQZImplementsForwarding<TQZDataTreeNodeInfos, TQZForwards<IQZDataTreeNodeInfos>,
                                     IQZProxyDataTreeNodeInfos> {
  QZ_CLASS(TQZProxyDataTreeNodeInfos, TQZDataTreeNodeInfos)

 public:
  explicit TQZProxyDataTreeNodeInfos(TQZObject* owner = nullptr,
                                     TQZItemClass itemClass = {}) noexcept
      : TQZForward(owner, itemClass) {}

  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZProxyDataTreeNodeInfo>(); }
  // As any node level, but without the name index: provisional names may repeat until the
  // names are made final (NormalizeProxyDataTreeNodeNames).
  TQZCollectionOptions Options() const override {
    return TQZDataTreeNodeInfos::Options() - TQZCollectionOptions{coNameIndex};
  }
  // The node's own check (TQZProxyDataTreeNodeInfo::IsValidProxyName).
  bool IsValidItemName(TQZCollectionItem* item, std::string_view name) const override;
  TQZProxyDataTreeNodeInfo* ProxyAt(int32_t index) const {
    return static_cast<TQZProxyDataTreeNodeInfo*>(GetItem(index));
  }
  IQZProxyDataTreeNodeInfos* ProxyInfosIntf() noexcept {
    return static_cast<IQZProxyDataTreeNodeInfos*>(this);
  }
  // A new node at the end with the given derive type (set before it is named).
  TQZProxyDataTreeNodeInfo* AddNode(TQZProxyDeriveType deriveType);

  Ref<IQZProxyDataTreeNodeInfo> ProxyNodeInfoAt(int32_t index) override;
  Ref<IQZProxyDataTreeNodeInfo> FindProxyNodeInfo(std::string_view name) override;
  Ref<IQZProxyDataTreeNodeInfo> ProxyNodeInfoByName(std::string_view name) override;
};

class TQZProxyDataTreeNodeInfoTree : public TQZDataTreeNodeInfoTree {
  QZ_CLASS(TQZProxyDataTreeNodeInfoTree, TQZDataTreeNodeInfoTree)

 public:
  explicit TQZProxyDataTreeNodeInfoTree(TQZIntfComponent* owner = nullptr)
      : TQZDataTreeNodeInfoTree(owner) {}
  TQZItemClass GetNodeClass() const override { return ItemClassOf<TQZProxyDataTreeNodeInfo>(); }
  TQZTreeNodesClass GetNodesClass() const override {
    return NodesClassOf<TQZProxyDataTreeNodeInfos>();
  }
  TQZProxyDataTreeNodeInfo* ProxyRoot() const noexcept {
    return static_cast<TQZProxyDataTreeNodeInfo*>(Root());
  }
  // The owner's locator of output node definitions; nil without one.
  Ref<IQZProxyNodeDefLocator> NodeDefLocator() const;
};

// Makes the provisional names of every level final and unique, from the root's sub nodes
// downwards: "#" separator, default name "Node"; a child whose NameBase is exactly the name of
// the last parent node before it is that parent's child for the naming. Renames go through the
// tree's name check.
void NormalizeProxyDataTreeNodeNames(TQZProxyDataTreeNodeInfos* level);

// ---------------------------------------------------------------------------------------
// Extensions: node-info extensions whose owner is a proxy node (its proxy access reference).

class TQZProxyDataTreeNodeInfoExtension
    : public TQZImplementsForwarding<TQZDataTreeNodeInfoExtension,
                                     TQZForwards<IQZDataTreeNodeInfoExtension>,
                                     IQZProxyDataTreeNodeInfoExtension> {
  QZ_CLASS(TQZProxyDataTreeNodeInfoExtension, TQZDataTreeNodeInfoExtension)

 public:
  // The owner node; nil once it is gone (or before Initialize).
  Ref<IQZProxyDataTreeNodeInfo> GetProxyNodeInfoValue() override;

 protected:
  const TGUID& OwnerType() const noexcept override {
    return IQZProxyDataTreeNodeInfoAccessReference::IID;
  }
};

// Answers IQZDataTreeNodeInfoRequiredExtension too: whoever asks a node whether it must be
// mapped finds the proxy node's Required.
class TQZProxyDataTreeNodeInfoRequiredExtension
    : public TQZImplementsForwarding<
          TQZProxyDataTreeNodeInfoExtension,
          TQZForwards<IQZDataTreeNodeInfoExtension, IQZProxyDataTreeNodeInfoExtension>,
          IQZProxyDataTreeNodeInfoRequiredExtension, IQZDataTreeNodeInfoRequiredExtension> {
  QZ_CLASS(TQZProxyDataTreeNodeInfoRequiredExtension, TQZProxyDataTreeNodeInfoExtension)

 public:
  // The owner's Required; False once it is gone.
  bool get_Required() override;
};

// The base vendor of proxy node extensions; its factory creates TQZProxyDataTreeNodeInfoExtension.
class TQZProxyDataTreeNodeInfoExtensionVendor
    : public TQZForwarding<
          TQZImplements<TQZExtensionVendor, IQZProxyDataTreeNodeInfoExtensionFactory,
                        IQZProxyDataTreeNodeInfoExtensionVendor>,
          TQZForwardTo<TQZExtensionVendor, IQZExtensionVendor>,
          TQZForwardTo<TQZClassVendor, IQZClassFactory>> {
  QZ_CLASS(TQZProxyDataTreeNodeInfoExtensionVendor, TQZExtensionVendor)

 public:
  Ref<IQZClassFactory> get_ClassFactory() override { return GetClassFactory(); }
  Ref<IQZProxyDataTreeNodeInfoExtensionFactory> GetProxyNodeInfoExtensionFactory() override {
    return Ref<IQZProxyDataTreeNodeInfoExtensionFactory>(
        static_cast<IQZProxyDataTreeNodeInfoExtensionFactory*>(this));
  }
  Ref<IQZExtension> CreateExtension() override { return CreateInstanceOf<IQZExtension>(); }
  // A new proxy node extension (raises when the created object is none).
  Ref<IQZProxyDataTreeNodeInfoExtension> CreateProxyNodeInfoExtension() override {
    return CreateInstanceOf<IQZProxyDataTreeNodeInfoExtension>();
  }
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZProxyDataTreeNodeInfoExtensionVendor>();
  }
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZProxyDataTreeNodeInfoExtension>();
  }
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
};

class TQZProxyDataTreeNodeInfoRequiredExtensionVendor
    : public TQZForwarding<TQZImplements<TQZProxyDataTreeNodeInfoExtensionVendor,
                                         IQZProxyDataTreeNodeInfoRequiredExtensionVendor>,
                           TQZForwardTo<TQZProxyDataTreeNodeInfoExtensionVendor,
                                        IQZProxyDataTreeNodeInfoExtensionVendor>,
                           TQZForwardTo<TQZExtensionVendor, IQZExtensionVendor>,
                           TQZForwardTo<TQZClassVendor, IQZClassFactory>> {
  QZ_CLASS(TQZProxyDataTreeNodeInfoRequiredExtensionVendor, TQZProxyDataTreeNodeInfoExtensionVendor)

 public:
  Ref<IQZClassFactory> get_ClassFactory() override { return GetClassFactory(); }
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZProxyDataTreeNodeInfoRequiredExtensionVendor>();
  }
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZProxyDataTreeNodeInfoRequiredExtension>();
  }
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
};

// The process-wide required-extension vendor, created on first use.
Ref<IQZExtensionVendor> ProxyDataTreeNodeInfoRequiredExtensionVendor();

// ---------------------------------------------------------------------------------------
// References (weak: nil or False once the node is gone)

class TQZProxyDataTreeNodeInfoAccessReference
    : public TQZForwarding<
          TImplements<TQZDataTreeNodeInfoAccessReference, IQZProxyDataTreeNodeInfoAccessReference>,
          TQZForwardTo<TQZDataTreeNodeInfoAccessReference, IQZDataTreeNodeInfoAccessReference>> {
  QZ_CLASS(TQZProxyDataTreeNodeInfoAccessReference, TQZDataTreeNodeInfoAccessReference)

 public:
  Ref<IQZProxyDataTreeNodeInfo> GetProxyNodeInfo() override {
    return TryGetTarget().As<IQZProxyDataTreeNodeInfo>();
  }
  bool get_Required() override;
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZProxyDataTreeNodeInfoAccessReference*>(this));
  }
};

class TQZProxyDataTreeNodeInfoCookie
    : public TImplements<TQZDataTreeNodeInfoReference, IQZProxyDataTreeNodeInfoCookie> {
  QZ_CLASS(TQZProxyDataTreeNodeInfoCookie, TQZDataTreeNodeInfoReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZItem> GetItemTarget() override { return TryGetTarget().As<IQZItem>(); }
  Ref<IQZDataTreeNodeInfo> GetNodeInfoTarget() override {
    return TryGetTarget().As<IQZDataTreeNodeInfo>();
  }
  Ref<IQZProxyDataTreeNodeInfo> get_ProxyNodeInfo() override {
    return TryGetTarget().As<IQZProxyDataTreeNodeInfo>();
  }
  IQZProxyDataTreeNodeInfoCookie* CookieIntf() noexcept {
    return static_cast<IQZProxyDataTreeNodeInfoCookie*>(this);
  }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(CookieIntf());
  }
};

// ---------------------------------------------------------------------------------------
// Builders (reference counted, created for one generation)

// Adds newborn nodes at the end of one level, which it keeps alive while it lives.
class TQZProxyDataTreeNodeInfosBuilder
    : public TQZImplements<TQZInterfacedObject, IQZProxyDataTreeNodeInfosBuilder> {
  QZ_CLASS(TQZProxyDataTreeNodeInfosBuilder, TQZInterfacedObject)

 public:
  explicit TQZProxyDataTreeNodeInfosBuilder(TQZProxyDataTreeNodeInfos* infos);
  TQZProxyDataTreeNodeInfos* Infos() const noexcept { return fInfos; }

  // An empty newborn with RequiredType prtRequired.
  Ref<IQZProxyDataTreeNodeDefBuilder> AddNodeDef() override;
  Ref<IQZProxyDataTreeNodeInfoCookie> AddNode(int32_t token, std::string_view name,
                                              std::string_view displayName, bool isArray,
                                              bool isContainer, TQZDataType dataType,
                                              TQZProxyRequiredType requiredType) override;
  Ref<IQZProxyDataTreeNodeInfoCookie> AddNodeKind(int32_t token, std::string_view name,
                                                  std::string_view displayName, bool isArray,
                                                  bool isContainer, TQZDataType dataType,
                                                  TQZDataKind dataKind,
                                                  TQZProxyRequiredType requiredType) override;
  Ref<IQZProxyDataTreeNodeInfoCookie> AddNodeUsage(int32_t token, std::string_view name,
                                                   std::string_view displayName, bool isArray,
                                                   bool isContainer, TQZDataType dataType,
                                                   TQZUsageType defaultUsageType,
                                                   TQZProxyRequiredType requiredType) override;
  Ref<IQZProxyDataTreeNodeInfoCookie> AddNodeKindUsage(int32_t token, std::string_view name,
                                                       std::string_view displayName, bool isArray,
                                                       bool isContainer, TQZDataType dataType,
                                                       TQZDataKind dataKind,
                                                       TQZUsageType defaultUsageType,
                                                       TQZProxyRequiredType requiredType) override;

 protected:
  // A newborn: display name Name when empty, NameBase Name, name Name + "#".
  TQZProxyDataTreeNodeInfo* AddNewborn(int32_t token, std::string_view name,
                                       std::string_view displayName, bool isArray, bool isContainer,
                                       TQZDataType dataType, TQZDataKind dataKind,
                                       TQZUsageType defaultUsageType,
                                       TQZProxyRequiredType requiredType);

 private:
  Ref<IQZProxyDataTreeNodeInfos> fHold;
  TQZProxyDataTreeNodeInfos* fInfos;
};

// Forwards the members of IQZProxyDataTreeNodeDef (and the interfaces below it) to node, a
// counted reference to an interface that has them.
#define QZ_FORWARD_PROXY_DATA_TREE_NODE_DEF(node)                                                  \
  int32_t get_Index() override { return node->get_Index(); }                                       \
  ::qz::Ref<::qz::IQZItems> GetItemParent() override { return node->GetItemParent(); }             \
  std::string get_Name() override { return node->get_Name(); }                                     \
  ::qz::Ref<::qz::IQZNamedItems> GetNamedParent() override { return node->GetNamedParent(); }      \
  ::qz::Ref<::qz::IQZCollection> get_Collection() override { return node->get_Collection(); }      \
  std::string get_DisplayName() override { return node->get_DisplayName(); }                       \
  int32_t get_ID() override { return node->get_ID(); }                                             \
  ::qz::Ref<::qz::IQZDataTreeNodeInfos> get_SubNodes() override { return node->get_SubNodes(); }   \
  ::qz::Ref<::qz::IQZDataTreeNodeInfo> get_ParentNode() override {                                 \
    return node->get_ParentNode();                                                                 \
  }                                                                                                \
  ::qz::Ref<::qz::IQZDataTreeNodeInfo> get_Root() override { return node->get_Root(); }            \
  bool get_IsRoot() override { return node->get_IsRoot(); }                                        \
  ::qz::TQZDataType get_DataType() override { return node->get_DataType(); }                       \
  ::qz::TQZDataKind get_DataKind() override { return node->get_DataKind(); }                       \
  ::qz::TQZUsageType get_DefaultUsageType() override { return node->get_DefaultUsageType(); }      \
  ::qz::TQZUsageType get_UsageType() override { return node->get_UsageType(); }                    \
  bool get_Usable() override { return node->get_Usable(); }                                        \
  ::qz::TQZItemOriginType get_OriginType() override { return node->get_OriginType(); }             \
  bool get_IsArray() override { return node->get_IsArray(); }                                      \
  bool get_IsContainer() override { return node->get_IsContainer(); }                              \
  ::qz::Ref<::qz::IQZDataTreeNodeInfosVendor> get_Vendor() override { return node->get_Vendor(); } \
  int32_t get_NodeToken() override { return node->get_NodeToken(); }                               \
  ::qz::Ref<::qz::IQZExtensionsEx> get_Extensions() override { return node->get_Extensions(); }    \
  ::qz::Ref<::qz::IQZProxyDataTreeNodeInfos> GetProxySubNodes() override {                         \
    return node->GetProxySubNodes();                                                               \
  }                                                                                                \
  ::qz::Ref<::qz::IQZProxyDataTreeNodeInfo> GetProxyParentNode() override {                        \
    return node->GetProxyParentNode();                                                             \
  }                                                                                                \
  ::qz::Ref<::qz::IQZProxyDataTreeNodeInfo> GetProxyRoot() override {                              \
    return node->GetProxyRoot();                                                                   \
  }                                                                                                \
  std::string get_NameBase() override { return node->get_NameBase(); }                             \
  ::qz::TQZProxyDeriveType get_DeriveType() override { return node->get_DeriveType(); }            \
  int32_t get_Priority() override { return node->get_Priority(); }                                 \
  ::qz::TQZProxyRequiredType get_RequiredType() override { return node->get_RequiredType(); }      \
  bool get_Required() override { return node->get_Required(); }                                    \
  int32_t get_Token() override { return node->get_Token(); }                                       \
  ::qz::Ref<::qz::IQZDataTreeNodeDef> get_Target() override { return node->get_Target(); }         \
  void set_DisplayName(std::string_view v) override { node->set_DisplayName(v); }                  \
  void set_Index(int32_t v) override { node->set_Index(v); }                                       \
  void set_Name(std::string_view v) override { node->set_Name(v); }                                \
  void set_DataType(::qz::TQZDataType v) override { node->set_DataType(v); }                       \
  void set_DataKind(::qz::TQZDataKind v) override { node->set_DataKind(v); }                       \
  void set_DefaultUsageType(::qz::TQZUsageType v) override { node->set_DefaultUsageType(v); }      \
  void set_UsageType(::qz::TQZUsageType v) override { node->set_UsageType(v); }                    \
  void set_IsArray(bool v) override { node->set_IsArray(v); }                                      \
  void set_IsContainer(bool v) override { node->set_IsContainer(v); }                              \
  void set_Priority(int32_t v) override { node->set_Priority(v); }                                 \
  void set_RequiredType(::qz::TQZProxyRequiredType v) override { node->set_RequiredType(v); }      \
  void set_Required(bool v) override { node->set_Required(v); }                                    \
  void set_Token(int32_t v) override { node->set_Token(v); }

// A view on one proxy node: its setters, plus its cookie and the builder of its sub nodes,
// each created on first use and kept. It keeps the node alive.
class TQZCustomProxyDataTreeNodeDefBuilder
    : public TQZImplements<TQZInterfacedObject, IQZProxyDataTreeNodeDefBuilder> {
  QZ_CLASS(TQZCustomProxyDataTreeNodeDefBuilder, TQZInterfacedObject)

 public:
  explicit TQZCustomProxyDataTreeNodeDefBuilder(TQZProxyDataTreeNodeInfo* node);
  ~TQZCustomProxyDataTreeNodeDefBuilder() override;
  TQZProxyDataTreeNodeInfo* Node() const noexcept { return fNodeObject; }

  QZ_FORWARD_PROXY_DATA_TREE_NODE_DEF(fNode)
  void set_NameBase(std::string_view v) override { fNode->set_NameBase(v); }
  Ref<IQZProxyDataTreeNodeInfoCookie> get_Cookie() override;
  Ref<IQZProxyDataTreeNodeInfosBuilder> get_SubNodesBuilder() override;

 protected:
  // The builder of the node's sub nodes.
  virtual Ref<IQZProxyDataTreeNodeInfosBuilder> CreateSubNodesBuilder();

 private:
  Ref<IQZProxyDataTreeNodeDef> fNode;
  TQZProxyDataTreeNodeInfo* fNodeObject;
  std::atomic<IQZProxyDataTreeNodeInfoCookie*> fCookie{nullptr};             // counted
  std::atomic<IQZProxyDataTreeNodeInfosBuilder*> fSubNodesBuilder{nullptr};  // counted
};

class TQZProxyDataTreeNodeDefBuilder : public TQZCustomProxyDataTreeNodeDefBuilder {
  QZ_CLASS(TQZProxyDataTreeNodeDefBuilder, TQZCustomProxyDataTreeNodeDefBuilder)

 public:
  using TQZCustomProxyDataTreeNodeDefBuilder::TQZCustomProxyDataTreeNodeDefBuilder;
};

// ---------------------------------------------------------------------------------------
// Connection point (one delegate; firing without one raises "Connection point has no
// connection")

QZ_SINGLE_DELEGATE_POINT(TQZProxyDataTreeNodesBornConnectionPoint,
                         IQZProxyDataTreeNodesBornDelegate,
                         IQZProxyDataTreeNodesBornConnectionPoint)

// Finalisation: releases the required-extension vendor.
void FinalizeProxyDataTreeNodeInfos() noexcept;

}  // namespace qz
