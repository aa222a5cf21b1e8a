// Derive-proxy node infos: proxy node infos of a derived data tree, described relative to the
// input tree. Each node remembers the input node (Source) it passes through (pdtOriginal,
// pdtParent) or derives from (pdtChild); newborns have none. A generation starts from a copy of
// the input tree (every node pdtOriginal, in input order); the transforming node then walks the
// copy through builders that mirror the input tree level by level:
//
//     Ref<IQZDeriveProxyDataTreeNodeInfosBuilder> level = root->get_SubNodesBuilder();
//     Ref<IQZDeriveProxyDataTreeNodeInfoBuilder> amount = level->FindNodeBuilder("Amount");
//     amount->AddChildNodeDef()->set_NamePostfix("Sum");   // "Amount#Sum", after Amount
//     level->NodeBuilderAt(0)->DeriveNodeDef();            // the first node, converted in place
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/data_intf_forward.h"
#include "data/tree/proxy_node_infos.h"

namespace qz {

class TQZDeriveProxyDataTreeNodeInfos;

class TQZDeriveProxyDataTreeNodeInfo
    : public TQZImplementsForwarding<TQZProxyDataTreeNodeInfo, TQZForwards<IQZProxyDataTreeNodeDef>,
                                     IQZDeriveProxyDataTreeNodeDef>,
      public TQZDeriveProxyItemAttributes<IQZDataTreeNodeInfo> {
  QZ_CLASS(TQZDeriveProxyDataTreeNodeInfo, TQZProxyDataTreeNodeInfo)

 public:
  IQZDeriveProxyDataTreeNodeInfo* DeriveIntf() noexcept {
    return static_cast<IQZDeriveProxyDataTreeNodeDef*>(this);
  }
  IQZDeriveProxyDataTreeNodeDef* DeriveDefIntf() noexcept {
    return static_cast<IQZDeriveProxyDataTreeNodeDef*>(this);
  }
  TQZDeriveProxyDataTreeNodeInfos* DeriveSubNodeInfos() const noexcept;
  // Stores the source and the postfixes without renaming (creation).
  void StoreDerivation(IQZDataTreeNodeInfo* source, std::string_view namePostfix,
                       std::string_view displayNamePostfix);

  // The name becomes the source's name, "#", the postfix (NameBase without a source).
  void SetNamePostfix(std::string_view value);
  // The display name becomes the source's display name followed by the postfix (NameBase
  // without a source).
  void SetDisplayNamePostfix(std::string_view value);
  // Children: an identifier before the first "#", letters, digits or "_" after it (or an
  // identifier without "#"); others as any proxy node.
  bool IsValidProxyName(std::string_view name) const override;
  Ref<IQZProxyDataTreeNodeInfoCookie> GetProxyNodeInfoCookie() override;
  virtual Ref<IQZDeriveProxyDataTreeNodeInfoCookie> GetDeriveProxyNodeInfoCookie();
  // Originals and parents with a source answer the source's extensions; others their own.
  Ref<IQZExtensionsEx> GetExtensions() override;

  // Interfaces.
  std::string get_NamePostfix() override { return NamePostfix(); }
  std::string get_DisplayNamePostfix() override { return DisplayNamePostfix(); }
  Ref<IQZDataTreeNodeInfo> get_Source() override { return Ref(Source()); }
  void set_NamePostfix(std::string_view v) override { SetNamePostfix(v); }
  void set_DisplayNamePostfix(std::string_view v) override { SetDisplayNamePostfix(v); }

 protected:
  void DoDispose() override;
};

class TQZDeriveProxyDataTreeNodeInfos
    : public TQZImplementsForwarding<TQZProxyDataTreeNodeInfos,
                                     TQZForwards<IQZProxyDataTreeNodeInfos>,
                                     IQZDeriveProxyDataTreeNodeInfos> {
  QZ_CLASS(TQZDeriveProxyDataTreeNodeInfos, TQZProxyDataTreeNodeInfos)

 public:
  explicit TQZDeriveProxyDataTreeNodeInfos(TQZObject* owner = nullptr,
                                           TQZItemClass itemClass = {}) noexcept
      : TQZForward(owner, itemClass) {}

  TQZItemClass ItemBaseClass() const override {
    return ItemClassOf<TQZDeriveProxyDataTreeNodeInfo>();
  }
  TQZDeriveProxyDataTreeNodeInfo* DeriveAt(int32_t index) const {
    return static_cast<TQZDeriveProxyDataTreeNodeInfo*>(GetItem(index));
  }
  IQZDeriveProxyDataTreeNodeInfos* DeriveInfosIntf() noexcept {
    return static_cast<IQZDeriveProxyDataTreeNodeInfos*>(this);
  }
  // A derive node at the end of the level. Base name and display name are the source's
  // (without a source namePostfix and displayNamePostfix); a child is named base + "#" +
  // namePostfix and displayed as the display name followed by displayNamePostfix; other nodes
  // are named base. Then the common initialisation of proxy nodes.
  TQZDeriveProxyDataTreeNodeInfo* AddDeriveNode(int32_t token, TQZProxyDeriveType deriveType,
                                                IQZDataTreeNodeInfo* source,
                                                std::string_view namePostfix,
                                                std::string_view displayNamePostfix, bool isArray,
                                                bool isContainer, TQZDataType dataType,
                                                TQZDataKind dataKind, TQZUsageType defaultUsageType,
                                                TQZProxyRequiredType requiredType);
  void SetSourceNodeInfos(IQZDataTreeNodeInfos* infos) { fSourceNodeInfos = Ref(infos); }

  Ref<IQZDeriveProxyDataTreeNodeInfo> DeriveProxyNodeInfoAt(int32_t index) override;
  Ref<IQZDataTreeNodeInfos> get_SourceNodeInfos() override { return fSourceNodeInfos; }

 protected:
  void DoDispose() override;

 private:
  Ref<IQZDataTreeNodeInfos> fSourceNodeInfos;
};

class TQZDeriveProxyDataTreeNodeInfoTree : public TQZProxyDataTreeNodeInfoTree {
  QZ_CLASS(TQZDeriveProxyDataTreeNodeInfoTree, TQZProxyDataTreeNodeInfoTree)

 public:
  explicit TQZDeriveProxyDataTreeNodeInfoTree(TQZIntfComponent* owner = nullptr)
      : TQZProxyDataTreeNodeInfoTree(owner) {}
  TQZItemClass GetNodeClass() const override {
    return ItemClassOf<TQZDeriveProxyDataTreeNodeInfo>();
  }
  TQZTreeNodesClass GetNodesClass() const override {
    return NodesClassOf<TQZDeriveProxyDataTreeNodeInfos>();
  }
  TQZDeriveProxyDataTreeNodeInfo* DeriveRoot() const noexcept {
    return static_cast<TQZDeriveProxyDataTreeNodeInfo*>(Root());
  }
};

// ---------------------------------------------------------------------------------------
// References

class TQZDeriveProxyDataTreeNodeInfoCookie
    : public TImplements<TQZProxyDataTreeNodeInfoCookie, IQZDeriveProxyDataTreeNodeInfoCookie> {
  QZ_CLASS(TQZDeriveProxyDataTreeNodeInfoCookie, TQZProxyDataTreeNodeInfoCookie)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZItem> GetItemTarget() override { return TryGetTarget().As<IQZItem>(); }
  Ref<IQZDataTreeNodeInfo> GetNodeInfoTarget() override {
    return TryGetTarget().As<IQZDataTreeNodeInfo>();
  }
  Ref<IQZProxyDataTreeNodeInfo> get_ProxyNodeInfo() override {
    return TryGetTarget().As<IQZProxyDataTreeNodeInfo>();
  }
  Ref<IQZDeriveProxyDataTreeNodeInfo> GetDeriveProxyNodeInfo() override {
    return TryGetTarget().As<IQZDeriveProxyDataTreeNodeInfo>();
  }
  IQZDeriveProxyDataTreeNodeInfoCookie* DeriveCookieIntf() noexcept {
    return static_cast<IQZDeriveProxyDataTreeNodeInfoCookie*>(this);
  }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(DeriveCookieIntf());
  }
};

// ---------------------------------------------------------------------------------------
// Builders (reference counted, created for one generation)

// A view on one derive node: its setters and its cookie.
class TQZCustomDeriveProxyDataTreeNodeDefBuilder
    : public TQZImplements<TQZCustomProxyDataTreeNodeDefBuilder,
                           IQZDeriveProxyDataTreeNodeDefBuilder> {
  QZ_CLASS(TQZCustomDeriveProxyDataTreeNodeDefBuilder, TQZCustomProxyDataTreeNodeDefBuilder)

 public:
  explicit TQZCustomDeriveProxyDataTreeNodeDefBuilder(TQZDeriveProxyDataTreeNodeInfo* node);

  QZ_FORWARD_PROXY_DATA_TREE_NODE_DEF(fDeriveNode)
  std::string get_NamePostfix() override { return fDeriveNode->get_NamePostfix(); }
  std::string get_DisplayNamePostfix() override { return fDeriveNode->get_DisplayNamePostfix(); }
  Ref<IQZDataTreeNodeInfo> get_Source() override { return fDeriveNode->get_Source(); }
  void set_NamePostfix(std::string_view v) override { fDeriveNode->set_NamePostfix(v); }
  void set_DisplayNamePostfix(std::string_view v) override {
    fDeriveNode->set_DisplayNamePostfix(v);
  }
  // The node's cookie, created on first use and kept.
  Ref<IQZDeriveProxyDataTreeNodeInfoCookie> GetDeriveCookie() override;

 private:
  Ref<IQZDeriveProxyDataTreeNodeDef> fDeriveNode;
};

class TQZDeriveProxyDataTreeNodeDefBuilder : public TQZCustomDeriveProxyDataTreeNodeDefBuilder {
  QZ_CLASS(TQZDeriveProxyDataTreeNodeDefBuilder, TQZCustomDeriveProxyDataTreeNodeDefBuilder)

 public:
  using TQZCustomDeriveProxyDataTreeNodeDefBuilder::TQZCustomDeriveProxyDataTreeNodeDefBuilder;
};

class TQZDeriveProxyDataTreeNodeInfosBuilder;

// The proxy root and the input root; the builder of the level below is created on first use.
class TQZDeriveProxyDataTreeRootNodeInfoBuilder
    : public TQZImplements<TQZInterfacedObject, IQZDeriveProxyDataTreeRootNodeInfoBuilder> {
  QZ_CLASS(TQZDeriveProxyDataTreeRootNodeInfoBuilder, TQZInterfacedObject)

 public:
  TQZDeriveProxyDataTreeRootNodeInfoBuilder(TQZDeriveProxyDataTreeNodeInfo* proxyNode,
                                            IQZDataTreeNodeInfo* source);
  ~TQZDeriveProxyDataTreeRootNodeInfoBuilder() override;
  TQZDeriveProxyDataTreeNodeInfo* ProxyNode() const noexcept { return fProxyObject; }

  Ref<IQZDataTreeNodeInfo> get_Source() override { return fSource; }
  Ref<IQZDeriveProxyDataTreeNodeInfosBuilder> get_SubNodesBuilder() override;

 private:
  Ref<IQZDeriveProxyDataTreeNodeInfo> fProxyHold;
  TQZDeriveProxyDataTreeNodeInfo* fProxyObject;
  Ref<IQZDataTreeNodeInfo> fSource;
  std::atomic<IQZDeriveProxyDataTreeNodeInfosBuilder*> fSubNodesBuilder{nullptr};  // counted
};

// The builder of one input node S paired with its proxy node X.
class TQZDeriveProxyDataTreeNodeInfoBuilder
    : public TQZImplementsForwarding<TQZDeriveProxyDataTreeRootNodeInfoBuilder,
                                     TQZForwards<IQZDeriveProxyDataTreeRootNodeInfoBuilder>,
                                     IQZDeriveProxyDataTreeNodeInfoBuilder> {
  QZ_CLASS(TQZDeriveProxyDataTreeNodeInfoBuilder, TQZDeriveProxyDataTreeRootNodeInfoBuilder)

 public:
  TQZDeriveProxyDataTreeNodeInfoBuilder(TQZDeriveProxyDataTreeNodeInfo* proxyNode,
                                        IQZDataTreeNodeInfo* source)
      : TQZForward(proxyNode, source) {}
  // The children this builder added.
  int32_t ChildCount() const noexcept { return fChildCount; }

  // A pdtChild of S (S's flags, type, kind and default usage type; Token 0; prtRequired; named
  // S's name + "#") placed after X and the children added before; X becomes pdtParent.
  Ref<IQZDeriveProxyDataTreeNodeDefBuilder> AddChildNodeDef() override;
  // X becomes pdtChild and prtRequired at its place, keeping its name.
  Ref<IQZDeriveProxyDataTreeNodeDefBuilder> DeriveNodeDef() override;

 private:
  int32_t fChildCount = 0;
};

// One node builder per input sub node, pairing input node i with proxy node i; created at once,
// before any node is inserted into the level. Newborns are added at the end of the level.
class TQZDeriveProxyDataTreeNodeInfosBuilder
    : public TQZImplementsForwarding<TQZProxyDataTreeNodeInfosBuilder,
                                     TQZForwards<IQZProxyDataTreeNodeInfosBuilder>,
                                     IQZDeriveProxyDataTreeNodeInfosBuilder> {
  QZ_CLASS(TQZDeriveProxyDataTreeNodeInfosBuilder, TQZProxyDataTreeNodeInfosBuilder)

 public:
  // Pairs up to the shorter of the two levels.
  TQZDeriveProxyDataTreeNodeInfosBuilder(TQZDeriveProxyDataTreeNodeInfos* infos,
                                         IQZDataTreeNodeInfos* sourceInfos);

  int32_t get_Count() override { return static_cast<int32_t>(fBuilders.size()); }
  // The index error for "Items" outside 0..count-1.
  Ref<IUnknown> getItem(int32_t index) override;
  Ref<IQZDeriveProxyDataTreeNodeInfoBuilder> NodeBuilderAt(int32_t index) override;
  Ref<IQZDataTreeNodeInfos> get_SourceNodeInfos() override { return fSourceInfos; }
  // The builder of the input sub node of that name (the input level's lookup); nil when none.
  Ref<IQZDeriveProxyDataTreeNodeInfoBuilder> FindNodeBuilder(std::string_view name) override;

 private:
  Ref<IQZDataTreeNodeInfos> fSourceInfos;
  std::vector<Ref<IQZDeriveProxyDataTreeNodeInfoBuilder>> fBuilders;
};

// ---------------------------------------------------------------------------------------
// Connection point (one delegate; firing without one raises "Connection point has no
// connection")

QZ_SINGLE_DELEGATE_POINT(TQZDeriveProxyDataTreeNodesBornConnectionPoint,
                         IQZDeriveProxyDataTreeNodesBornDelegate,
                         IQZDeriveProxyDataTreeNodesBornConnectionPoint)

}  // namespace qz
