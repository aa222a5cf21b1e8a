// Extensions of data-tree nodes: the bases of the extensions a node info, a node definition and
// an expected (tuned) definition carry, their vendors, the shared empty tuned extension with its
// vendor, and the weak access references of the extensions. A node hands its extensions its
// access reference (IQZDataTreeNodeInfoAccessReference) as their owner, so every getter answers
// nil once the node is gone.
//
//     class TFooExtension : public TQZImplements<TQZDataTreeNodeDefExtension, IQZFoo> {...};
//     // IQZFooVendor : IQZDataTreeNodeDefExtensionVendor
//     using TFooVendor = TQZDataTreeNodeDefExtensionVendorOf<IQZFooVendor, IQZFoo, TFooExtension>;
//     vendor->GetNodeDefExtensionFactory()->CreateNodeDefExtension();   // a TFooExtension
//     Ref<IQZTuneDataTreeNodeDefExtensionVendor> none =
//     GetNullTuneDataTreeNodeDefExtensionVendor();
//
// A vendor of one level is its own factory of that level and of every level below it: a
// definition vendor answers GetNodeInfoExtensionFactory and GetNodeDefExtensionFactory, each
// creating the vendor's product through the class-vendor creation of the level's interface.
#pragma once

#include "core/registry/class_factory_forward.h"
#include "data/data_intf.h"
#include "data/data_intf_forward.h"
#include "data/extensions/extensions.h"
#include "data/tree/node_infos.h"

namespace qz {

// The extension of a node info; its owner is the node's access reference. Each extension class
// has a scheme type of its own (an empty table here).
class TQZDataTreeNodeInfoExtension
    : public TQZImplementsForwarding<TQZCustomConfigPersistExtension, TQZForwards<IQZExtension>,
                                     IQZDataTreeNodeInfoExtension> {
  QZ_CLASS(TQZDataTreeNodeInfoExtension, TQZCustomConfigPersistExtension)
  QZ_PUBLISHED(TQZDataTreeNodeInfoExtension)

 public:
  // The owner node; nil before Initialize and once the node is gone.
  void GetNodeInfo(Ref<IQZDataTreeNodeInfo>& node) override;
  Ref<IQZExtensionAccessReference> GetExtensionAccessReference() override;

 protected:
  const TGUID& OwnerType() const noexcept override {
    return IQZDataTreeNodeInfoAccessReference::IID;
  }
};

class TQZDataTreeNodeDefExtension
    : public TQZImplementsForwarding<TQZDataTreeNodeInfoExtension,
                                     TQZForwards<IQZDataTreeNodeInfoExtension>,
                                     IQZDataTreeNodeDefExtension> {
  QZ_CLASS(TQZDataTreeNodeDefExtension, TQZDataTreeNodeInfoExtension)
  QZ_PUBLISHED(TQZDataTreeNodeDefExtension)

 public:
  // The owner definition; nil before Initialize, once it is gone or when it is no definition.
  void GetNodeDef(Ref<IQZDataTreeNodeDef>& def) override;
};

class TQZTuneDataTreeNodeDefExtension
    : public TQZImplementsForwarding<TQZDataTreeNodeDefExtension,
                                     TQZForwards<IQZDataTreeNodeDefExtension>,
                                     IQZTuneDataTreeNodeDefExtension> {
  QZ_CLASS(TQZTuneDataTreeNodeDefExtension, TQZDataTreeNodeDefExtension)
  QZ_PUBLISHED(TQZTuneDataTreeNodeDefExtension)

 public:
  // The owner as an expected definition; nil when it is none or gone.
  void GetTuneNodeDef(Ref<IQZTuneDataTreeNodeDef>& def) override;
  void InitTuneExtension() override { DoInitTuneExtension(); }
  Ref<IQZExtensionAccessReference> GetExtensionAccessReference() override;
  // The tuning extension's say on its owner's usage type, after the tree vendor's: nothing
  // here.
  virtual void AdjustUsageType(TQZUsageType& /*usage*/) {}

 protected:
  // The preparation of the tuning extensions of node kinds once their owner is set up:
  // nothing here.
  virtual void DoInitTuneExtension() {}
};

// The empty tuned extension: one shared instance, bound to no node; every getter answers nil,
// and its vendor is the null tuned extension vendor.
class TQZNullTuneDataTreeNodeDefExtension
    : public TQZCustomNullExtension<IQZNullTuneDataTreeNodeDefExtension> {
  QZ_CLASS(TQZNullTuneDataTreeNodeDefExtension,
           TQZCustomNullExtension<IQZNullTuneDataTreeNodeDefExtension>)

 public:
  // The null tuned extension vendor (GetNullTuneDataTreeNodeDefExtensionVendor).
  Ref<IQZClassVendor> get_Vendor() override;
  void GetNodeInfo(Ref<IQZDataTreeNodeInfo>& node) override { node = nullptr; }
  void GetNodeDef(Ref<IQZDataTreeNodeDef>& def) override { def = nullptr; }
  void GetTuneNodeDef(Ref<IQZTuneDataTreeNodeDef>& def) override { def = nullptr; }
  void InitTuneExtension() override {}
};

// ---------------------------------------------------------------------------------------
// Vendors of one level each. Factory is the factory interface of the vendor's level (it derives
// from the factories of the levels below); the vendor answers it and creates its product
// through the class-vendor creation of each level's interface.

namespace detail {

template <Interface Factory, Interface VendorIntf, Interface ObjectIntf, class Product,
          Interface... AlsoIntfs>
class TQZNodeInfoExtensionVendorLevel
    : public TQZClassFactoryForwarding<
          TQZExtensionVendorOf<VendorIntf, ObjectIntf, Product, Factory, AlsoIntfs...>> {
  QZ_CLASS(TQZNodeInfoExtensionVendorLevel, TQZExtensionVendor)

 public:
  Ref<IQZExtension> CreateExtension() override {
    return this->template CreateInstanceOf<IQZExtension>();
  }
  Ref<IQZDataTreeNodeInfoExtensionFactory> GetNodeInfoExtensionFactory() override {
    return Ref<IQZDataTreeNodeInfoExtensionFactory>(FactoryEntry());
  }
  Ref<IQZDataTreeNodeInfoExtension> CreateNodeInfoExtension() override {
    return this->template CreateInstanceOf<IQZDataTreeNodeInfoExtension>();
  }

 protected:
  // The one entry of the level's factory (the lower levels' factories are its ancestors).
  Factory* FactoryEntry() noexcept { return static_cast<Factory*>(this); }
};

template <Interface Factory, Interface VendorIntf, Interface ObjectIntf, class Product,
          Interface... AlsoIntfs>
class TQZNodeDefExtensionVendorLevel
    : public TQZNodeInfoExtensionVendorLevel<Factory, VendorIntf, ObjectIntf, Product,
                                             AlsoIntfs...> {
  QZ_CLASS(TQZNodeDefExtensionVendorLevel, TQZExtensionVendor)

 public:
  Ref<IQZDataTreeNodeDefExtensionFactory> GetNodeDefExtensionFactory() override {
    return Ref<IQZDataTreeNodeDefExtensionFactory>(this->FactoryEntry());
  }
  Ref<IQZDataTreeNodeDefExtension> CreateNodeDefExtension() override {
    return this->template CreateInstanceOf<IQZDataTreeNodeDefExtension>();
  }
};

template <Interface Factory, Interface VendorIntf, Interface ObjectIntf, class Product,
          Interface... AlsoIntfs>
class TQZTuneNodeDefExtensionVendorLevel
    : public TQZNodeDefExtensionVendorLevel<Factory, VendorIntf, ObjectIntf, Product,
                                            AlsoIntfs...> {
  QZ_CLASS(TQZTuneNodeDefExtensionVendorLevel, TQZExtensionVendor)

 public:
  Ref<IQZTuneDataTreeNodeDefExtensionFactory> GetTuneNodeDefExtensionFactory() override {
    return Ref<IQZTuneDataTreeNodeDefExtensionFactory>(this->FactoryEntry());
  }
  Ref<IQZTuneDataTreeNodeDefExtension> CreateTuneNodeDefExtension() override {
    return this->template CreateInstanceOf<IQZTuneDataTreeNodeDefExtension>();
  }
};

template <Interface Factory, Interface VendorIntf, Interface ObjectIntf, class Product,
          Interface... AlsoIntfs>
class TQZNodeDefMappingExtensionVendorLevel
    : public TQZNodeDefExtensionVendorLevel<Factory, VendorIntf, ObjectIntf, Product,
                                            AlsoIntfs...> {
  QZ_CLASS(TQZNodeDefMappingExtensionVendorLevel, TQZExtensionVendor)

 public:
  Ref<IQZDataTreeNodeDefMappingExtensionFactory> GetNodeDefMappingExtensionFactory() override {
    return Ref<IQZDataTreeNodeDefMappingExtensionFactory>(this->FactoryEntry());
  }
  Ref<IQZDataTreeNodeDefMappingExtension> CreateNodeDefMappingExtension() override {
    return this->template CreateInstanceOf<IQZDataTreeNodeDefMappingExtension>();
  }
};

}  // namespace detail

// A vendor of VendorIntf (an IQZDataTreeNodeInfoExtensionVendor) whose extensions are Products
// answering ObjectIntf; also the vendor interfaces AlsoIntfs.
template <Interface VendorIntf, Interface ObjectIntf, class Product, Interface... AlsoIntfs>
using TQZDataTreeNodeInfoExtensionVendorOf =
    detail::TQZNodeInfoExtensionVendorLevel<IQZDataTreeNodeInfoExtensionFactory, VendorIntf,
                                            ObjectIntf, Product, AlsoIntfs...>;
// The same for an IQZDataTreeNodeDefExtensionVendor.
template <Interface VendorIntf, Interface ObjectIntf, class Product, Interface... AlsoIntfs>
using TQZDataTreeNodeDefExtensionVendorOf =
    detail::TQZNodeDefExtensionVendorLevel<IQZDataTreeNodeDefExtensionFactory, VendorIntf,
                                           ObjectIntf, Product, AlsoIntfs...>;
// The same for an IQZTuneDataTreeNodeDefExtensionVendor.
template <Interface VendorIntf, Interface ObjectIntf, class Product, Interface... AlsoIntfs>
using TQZTuneDataTreeNodeDefExtensionVendorOf =
    detail::TQZTuneNodeDefExtensionVendorLevel<IQZTuneDataTreeNodeDefExtensionFactory, VendorIntf,
                                               ObjectIntf, Product, AlsoIntfs...>;
// The same for an IQZDataTreeNodeDefMappingExtensionVendor.
template <Interface VendorIntf, Interface ObjectIntf, class Product, Interface... AlsoIntfs>
using TQZDataTreeNodeDefMappingExtensionVendorOf =
    detail::TQZNodeDefMappingExtensionVendorLevel<IQZDataTreeNodeDefMappingExtensionFactory,
                                                  VendorIntf, ObjectIntf, Product, AlsoIntfs...>;

// The vendors of the three levels (their products are the plain bases).
class TQZDataTreeNodeInfoExtensionVendor
    : public TQZDataTreeNodeInfoExtensionVendorOf<IQZDataTreeNodeInfoExtensionVendor,
                                                  IQZDataTreeNodeInfoExtension,
                                                  TQZDataTreeNodeInfoExtension> {
  QZ_CLASS(TQZDataTreeNodeInfoExtensionVendor, TQZExtensionVendor)
};

class TQZDataTreeNodeDefExtensionVendor
    : public TQZDataTreeNodeDefExtensionVendorOf<IQZDataTreeNodeDefExtensionVendor,
                                                 IQZDataTreeNodeDefExtension,
                                                 TQZDataTreeNodeDefExtension> {
  QZ_CLASS(TQZDataTreeNodeDefExtensionVendor, TQZExtensionVendor)
};

class TQZTuneDataTreeNodeDefExtensionVendor
    : public TQZTuneDataTreeNodeDefExtensionVendorOf<IQZTuneDataTreeNodeDefExtensionVendor,
                                                     IQZTuneDataTreeNodeDefExtension,
                                                     TQZTuneDataTreeNodeDefExtension> {
  QZ_CLASS(TQZTuneDataTreeNodeDefExtensionVendor, TQZExtensionVendor)
};

// Hands out the shared empty tuned extension instead of creating one, on every level.
class TQZNullTuneDataTreeNodeDefExtensionVendor
    : public TQZTuneDataTreeNodeDefExtensionVendorOf<IQZNullTuneDataTreeNodeDefExtensionVendor,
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
