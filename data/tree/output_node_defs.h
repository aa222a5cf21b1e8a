// Output node definitions: the definitions of a tree a node writes. Each is bound to the node of
// the producing side it stands for through its output mapping, takes over that node's default
// usage type unless the user set its own, lets its extensions follow the source's, and is saved
// only when it carries something that cannot be rebuilt from its source.
//
//     Owned<TQZOutputDataTreeNodeDefTree> tree = NewOwned<TQZOutputDataTreeNodeDefTree>();
//     tree->SetVendor(GetOutputDataTreeNodeDefsVendor(usages, true).get());
//     def->GetOutputAccessReference()->AdoptDefaultUsageType(source, false);
#pragma once

#include "data/data_intf.h"
#include "data/tree/node_infos.h"

namespace qz {

class TQZOutputDataTreeNodeDefTree;

class TQZOutputDataTreeNodeDef : public TQZDataTreeNodeDef {
  QZ_CLASS(TQZOutputDataTreeNodeDef, TQZDataTreeNodeDef)

 public:
  TQZOutputDataTreeNodeDefTree* OutputTree() const noexcept;
  // Saved for a custom or pattern origin; otherwise not when the extensions store nothing, else
  // only when they hold something beside the mapping extension (whose lookup raises when it is
  // missing).
  bool StoreItem() const override;
  // The inherited assignment, then the chained extensions follow the source's (mode 1).
  void AssignNodeInfo(IQZDataTreeNodeInfo* source, bool resetUsageType, bool recursive) override;
  // The output access reference.
  Ref<IQZDataTreeNodeDefAccessReference> GetNodeDefAccessReference() override;
  virtual Ref<IQZOutputDataTreeNodeDefAccessReference> GetOutputAccessReference();
  // The source's default usage type (notified or stored silently), unless the tree's vendor
  // keeps a user-set one and the origin is set. Nothing for a nil source.
  void AdoptDefaultUsageType(IQZDataTreeNodeInfo* source, bool notify);

 protected:
  // A chained extension is saved only when it asks to be.
  void ExtensionsCreated() override;
};

class TQZOutputDataTreeNodeDefs : public TQZDataTreeNodeDefs {
  QZ_CLASS(TQZOutputDataTreeNodeDefs, TQZDataTreeNodeDefs)

 public:
  explicit TQZOutputDataTreeNodeDefs(TQZObject* owner = nullptr,
                                     TQZItemClass itemClass = {}) noexcept
      : TQZDataTreeNodeDefs(owner, itemClass) {}
  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZOutputDataTreeNodeDef>(); }
};

class TQZOutputDataTreeNodeDefTree : public TQZDataTreeNodeDefTree {
  QZ_CLASS(TQZOutputDataTreeNodeDefTree, TQZDataTreeNodeDefTree)

 public:
  explicit TQZOutputDataTreeNodeDefTree(TQZIntfComponent* owner = nullptr)
      : TQZDataTreeNodeDefTree(owner) {}
  TQZItemClass GetNodeClass() const override { return ItemClassOf<TQZOutputDataTreeNodeDef>(); }
  TQZTreeNodesClass GetNodesClass() const override {
    return NodesClassOf<TQZOutputDataTreeNodeDefs>();
  }
  // Keeps the vendor only as IQZOutputDataTreeNodeDefsVendor (nil when it lacks that).
  void SetNodeDefsVendor(IQZDataTreeNodeDefsVendor* vendor) override;
  IQZOutputDataTreeNodeDefsVendor* OutputVendor() const noexcept { return fOutputVendor.get(); }

 protected:
  void DoDispose() override;

 private:
  Ref<IQZOutputDataTreeNodeDefsVendor> fOutputVendor;
};

class TQZOutputDataTreeNodeDefAccessReference
    : public TImplements<TQZCustomReference, IQZOutputDataTreeNodeDefAccessReference> {
  QZ_CLASS(TQZOutputDataTreeNodeDefAccessReference, TQZCustomReference)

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
  void AdoptDefaultUsageType(IQZDataTreeNodeInfo* source, bool notify) override;
  void GetExtensionsHelper(Ref<IQZChainedExtensionsAccess>& helper) override;
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZOutputDataTreeNodeDefAccessReference*>(this));
  }

 private:
  TQZOutputDataTreeNodeDef* LiveDef(Ref<IUnknown>& hold);
};

}  // namespace qz
