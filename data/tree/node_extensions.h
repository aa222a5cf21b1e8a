// Extensions of data-tree nodes: the bases of the extensions a node info, a node definition and
// an expected (tuned) definition carry, their vendors, the shared empty tuned extension with its
// vendor, and the weak access references of the extensions. A node hands its extensions its
// access reference (IQZDataTreeNodeInfoAccessReference) as their owner, so every getter answers
// nil once the node is gone.
//
//     class TFooExtension : public TQZImplements<TQZDataTreeNodeDefExtension, IQZFoo> {...};
//     using TFooVendor = TQZExtensionVendorOf<IQZFooVendor, IQZFoo, TFooExtension>;
//     Ref<IQZTuneDataTreeNodeDefExtensionVendor> none =
//     GetNullTuneDataTreeNodeDefExtensionVendor();
#pragma once

#include "data/data_intf.h"
#include "data/extensions/extensions.h"
#include "data/tree/node_infos.h"

namespace qz {

// Re-declares the extension members for a class that implements an interface derived from
// IQZExtension once more, answering as Base does.
#define QZ_DATA_TREE_NODE_EXTENSION_MEMBERS(Base)                                            \
  ::qz::Ref<::qz::IUnknown> GetOwnerValue() override { return Base::GetOwnerValue(); }       \
  ::qz::Ref<::qz::IQZExtensionAccessReference> Initialize(::qz::IUnknown* parent) override { \
    return Base::Initialize(parent);                                                         \
  }                                                                                          \
  void GetNodeInfo(::qz::Ref<::qz::IQZDataTreeNodeInfo>& node) override { Base::GetNodeInfo(node); }

#define QZ_DATA_TREE_NODE_DEF_EXTENSION_MEMBERS(Base) \
  QZ_DATA_TREE_NODE_EXTENSION_MEMBERS(Base)           \
  void GetNodeDef(::qz::Ref<::qz::IQZDataTreeNodeDef>& def) override { Base::GetNodeDef(def); }

// The extension of a node info; its owner is the node's access reference. Each extension class
// has a scheme type of its own (an empty table here).
class TQZDataTreeNodeInfoExtension
    : public TQZImplements<TQZCustomConfigPersistExtension, IQZDataTreeNodeInfoExtension> {
  QZ_CLASS(TQZDataTreeNodeInfoExtension, TQZCustomConfigPersistExtension)
  QZ_PUBLISHED(TQZDataTreeNodeInfoExtension)

 public:
  Ref<IUnknown> GetOwnerValue() override {
    return TQZCustomConfigPersistExtension::GetOwnerValue();
  }
  Ref<IQZExtensionAccessReference> Initialize(IUnknown* parent) override {
    return TQZCustomConfigPersistExtension::Initialize(parent);
  }
  // The owner node; nil before Initialize and once the node is gone.
  void GetNodeInfo(Ref<IQZDataTreeNodeInfo>& node) override;
  Ref<IQZExtensionAccessReference> GetExtensionAccessReference() override;

 protected:
  const TGUID& OwnerType() const noexcept override {
    return IQZDataTreeNodeInfoAccessReference::IID;
  }
};

class TQZDataTreeNodeDefExtension
    : public TQZImplements<TQZDataTreeNodeInfoExtension, IQZDataTreeNodeDefExtension> {
  QZ_CLASS(TQZDataTreeNodeDefExtension, TQZDataTreeNodeInfoExtension)
  QZ_PUBLISHED(TQZDataTreeNodeDefExtension)

 public:
  QZ_DATA_TREE_NODE_EXTENSION_MEMBERS(TQZDataTreeNodeInfoExtension)
  // The owner definition; nil before Initialize, once it is gone or when it is no definition.
  void GetNodeDef(Ref<IQZDataTreeNodeDef>& def) override;
};

class TQZTuneDataTreeNodeDefExtension
    : public TQZImplements<TQZDataTreeNodeDefExtension, IQZTuneDataTreeNodeDefExtension> {
  QZ_CLASS(TQZTuneDataTreeNodeDefExtension, TQZDataTreeNodeDefExtension)
  QZ_PUBLISHED(TQZTuneDataTreeNodeDefExtension)

 public:
  QZ_DATA_TREE_NODE_DEF_EXTENSION_MEMBERS(TQZDataTreeNodeDefExtension)
  // The owner as an expected definition; nil when it is none or gone.
  void GetTuneNodeDef(Ref<IQZTuneDataTreeNodeDef>& def) override;
  void InitTuneExtension() override { DoInitTuneExtension(); }
  Ref<IQZExtensionAccessReference> GetExtensionAccessReference() override;

 protected:
  // The hooks of the tuning extensions of node kinds: nothing here.
  virtual void DoInitTuneExtension() {}
  virtual void DoTuneExtensionChanged() {}
};

// The empty tuned extension: one shared instance, bound to no node; every getter answers nil.
class TQZNullTuneDataTreeNodeDefExtension
    : public TQZImplements<TQZCustomInterfacedObject, IQZNullTuneDataTreeNodeDefExtension> {
  QZ_CLASS(TQZNullTuneDataTreeNodeDefExtension, TQZCustomInterfacedObject)

 public:
  Ref<IUnknown> GetOwnerValue() override { return nullptr; }
  // Shared by every node: takes no owner and hands out no access reference.
  Ref<IQZExtensionAccessReference> Initialize(IUnknown* /*parent*/) override { return nullptr; }
  void GetNodeInfo(Ref<IQZDataTreeNodeInfo>& node) override { node = nullptr; }
  void GetNodeDef(Ref<IQZDataTreeNodeDef>& def) override { def = nullptr; }
  void GetTuneNodeDef(Ref<IQZTuneDataTreeNodeDef>& def) override { def = nullptr; }
  void InitTuneExtension() override {}
};

// The vendors of the three levels (their products are the plain bases).
class TQZDataTreeNodeInfoExtensionVendor
    : public TQZExtensionVendorOf<IQZDataTreeNodeInfoExtensionVendor, IQZDataTreeNodeInfoExtension,
                                  TQZDataTreeNodeInfoExtension> {
  QZ_CLASS(TQZDataTreeNodeInfoExtensionVendor, TQZExtensionVendor)
};

class TQZDataTreeNodeDefExtensionVendor
    : public TQZExtensionVendorOf<IQZDataTreeNodeDefExtensionVendor, IQZDataTreeNodeDefExtension,
                                  TQZDataTreeNodeDefExtension> {
  QZ_CLASS(TQZDataTreeNodeDefExtensionVendor, TQZExtensionVendor)
};

class TQZTuneDataTreeNodeDefExtensionVendor
    : public TQZExtensionVendorOf<IQZTuneDataTreeNodeDefExtensionVendor,
                                  IQZTuneDataTreeNodeDefExtension,
                                  TQZTuneDataTreeNodeDefExtension> {
  QZ_CLASS(TQZTuneDataTreeNodeDefExtensionVendor, TQZExtensionVendor)
};

// Hands out the shared empty tuned extension instead of creating one.
class TQZNullTuneDataTreeNodeDefExtensionVendor
    : public TQZExtensionVendorOf<IQZNullTuneDataTreeNodeDefExtensionVendor,
                                  IQZNullTuneDataTreeNodeDefExtension,
                                  TQZNullTuneDataTreeNodeDefExtension> {
  QZ_CLASS(TQZNullTuneDataTreeNodeDefExtensionVendor, TQZExtensionVendor)

 public:
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
};

// The access references of node extensions: weak; the target's extension interface only while
// it lives.
class TQZDataTreeNodeInfoExtensionAccessReference
    : public TImplements<TQZCustomReference, IQZDataTreeNodeInfoExtensionAccessReference> {
  QZ_CLASS(TQZDataTreeNodeInfoExtensionAccessReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZExtension> GetExtensionTarget() override { return TryGetTarget().As<IQZExtension>(); }
  void GetNodeInfoExtension(Ref<IQZDataTreeNodeInfoExtension>& extension) override {
    extension = TryGetTarget().As<IQZDataTreeNodeInfoExtension>();
  }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZDataTreeNodeInfoExtensionAccessReference*>(this));
  }
};

class TQZTuneDataTreeNodeDefExtensionAccessReference
    : public TImplements<TQZCustomReference, IQZTuneDataTreeNodeDefExtensionAccessReference> {
  QZ_CLASS(TQZTuneDataTreeNodeDefExtensionAccessReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZExtension> GetExtensionTarget() override { return TryGetTarget().As<IQZExtension>(); }
  void GetNodeInfoExtension(Ref<IQZDataTreeNodeInfoExtension>& extension) override {
    extension = TryGetTarget().As<IQZDataTreeNodeInfoExtension>();
  }
  void GetTuneExtension(Ref<IQZTuneDataTreeNodeDefExtension>& extension) override {
    extension = TryGetTarget().As<IQZTuneDataTreeNodeDefExtension>();
  }
  void InitTuneExtension() override {
    if (Ref<IQZTuneDataTreeNodeDefExtension> e =
            TryGetTarget().As<IQZTuneDataTreeNodeDefExtension>())
      e->InitTuneExtension();
  }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZTuneDataTreeNodeDefExtensionAccessReference*>(this));
  }
};

// The process-wide empty tuned extension and its vendor, created on first use.
Ref<IQZTuneDataTreeNodeDefExtensionVendor> GetNullTuneDataTreeNodeDefExtensionVendor();
Ref<IQZNullTuneDataTreeNodeDefExtension> GetNullTuneDataTreeNodeDefExtension();

// The single extension of a node supporting I; nil when the node carries none or several.
template <Interface I>
Ref<I> FindNodeExtension(IQZDataTreeNodeInfo* node) {
  return node ? FindExtensionAs<I>(node->get_Extensions().get()) : nullptr;
}
template <Interface I>
Ref<I> FindNodeExtension(TQZDataTreeNodeInfo* node) {
  return node ? FindExtensionAs<I>(node->GetExtensions().get()) : nullptr;
}
// As FindNodeExtension, raising "No extension for %s base identifier found" or "There are
// several extensions for %s base identifier".
template <Interface I>
Ref<I> GetNodeExtension(IQZExtensions* extensions) {
  Ref<IUnknown> e;
  extensions->GetExtension(I::IID, e);
  return e.As<I>();
}
template <Interface I>
Ref<I> GetNodeExtension(IQZDataTreeNodeInfo* node) {
  return GetNodeExtension<I>(node->get_Extensions().get());
}
template <Interface I>
Ref<I> GetNodeExtension(TQZDataTreeNodeInfo* node) {
  return GetNodeExtension<I>(node->GetExtensions().get());
}

// Module initialisation: the scheme types of the extension classes; finalisation releases the
// shared empty extension and its vendor.
void RegisterDataTreeNodeExtensions();
void FinalizeDataTreeNodeExtensions() noexcept;

}  // namespace qz
