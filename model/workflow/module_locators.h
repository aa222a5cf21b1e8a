// The component-vendor locators of a module. A node finds the vendor of its kind by GUID in
// its scope chain; inside a module the five locators below, published in the module's scope,
// answer instead of the process-wide registry, each with its own set of vendors:
//
//   own    (IQZOwnModelComponentVendorsLocator)    the module's derived vendors
//   local  (IQZModelComponentVendorsLocator)       own, then the outer context's vendors that the
//                                                  module accepts, then the inner vendors
//                                                  registered by nested workflows
//   public (IQZPublicModelComponentVendorsLocator) the local set without own private vendors
//   inner  (IQZInnerModelComponentVendorsLocator)  own vendors except the mvProtected ones
//                                                  (a private vendor is the module's own, so
//                                                  its nested workflows use it), inner vendors
//   client (IQZClientModelComponentVendorsLocator) the local set through the outer context's
//                                                  IQZClientModelComponentVendorsLocatorFilter
//
// Each answers only its typed interface (and the untyped locator interfaces), so a scope that
// holds all five finds the one asked for. Lookups and enumerations follow the same rules;
// enumerations run lazily over their sources (the own registry in registration order).
// A node registers its nested workflow's vendors through a
// TQZInnerModelComponentVendorsLocatorWrapper, which hides them while the node is not visible
// outside its module.
// GetObject raises "%s does not exist in %s identifier list" with "component" ("local
// component" for the local locator). The module owns all five; the references between them
// are plain.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "core/base/reference.h"
#include "core/containers/enumerators.h"
#include "model/vendors/model_vendors.h"
#include "model/workflow/model_node.h"
#include "model/workflow/workflow_intf.h"

namespace qz {

// What a module tells its locators about its own vendors: the visibility of the vendor's item
// (false when the module holds no item for it).
using TQZVendorVisibilityOf = std::function<bool(IQZModelComponentVendor*, TQZMemberVisibility&)>;
// A vendor filter (the module's AcceptVendor, a client filter).
using TQZVendorAccept = std::function<bool(IQZModelComponentVendor*)>;
// The inner vendor locators that nested workflows registered, in registration order.
using TQZInnerVendorLocators = std::vector<Ref<IUnknown>>;

// Runs over a source enumerator, keeping the elements that are component vendors and that
// Accept admits.
class TQZFilterModelComponentVendorsEnumerator : public TQZCustomEnumerator {
  QZ_CLASS(TQZFilterModelComponentVendorsEnumerator, TQZCustomEnumerator)

 public:
  TQZFilterModelComponentVendorsEnumerator(Ref<IQZEnumerator> source, TQZVendorAccept accept)
      : fSource(std::move(source)), fAccept(std::move(accept)) {}
  Ref<IUnknown> get_Current() override;
  bool MoveNext() override;
  void Reset() override;

 protected:
  void DoDispose() override;

 private:
  Ref<IQZEnumerator> fSource;
  TQZVendorAccept fAccept;
  Ref<IUnknown> fCurrent;
};

// The base of the five: a keyed registry kept in registration order, the typed lookups, and
// the two steps each locator defines (FindEntry, GetEnumerator).
template <Interface Intf>
class TQZModuleVendorsLocatorOf
    : public TQZImplementsForwarding<TQZOrderedClassVendorsLocator,
                                     TQZForwards<IQZClassVendorsLocator>, Intf> {
  using Inherited = TQZImplementsForwarding<TQZOrderedClassVendorsLocator,
                                            TQZForwards<IQZClassVendorsLocator>, Intf>;

 public:
  TQZModuleVendorsLocatorOf() : Inherited(true) {}

  using Inherited::FindObject;
  using Inherited::GetObject;
  bool FindObject(const TGUID& guid, Ref<IQZModelComponentVendor>& vendor) override {
    vendor.reset();
    Ref<IUnknown> obj;
    if (!this->FindEntry(guid, obj)) return false;
    vendor = obj.template As<IQZModelComponentVendor>();
    return static_cast<bool>(vendor);
  }
  void GetObject(const TGUID& guid, Ref<IQZModelComponentVendor>& vendor) override {
    Ref<IUnknown> obj;
    TQZClassObjectsLocator::GetObject(guid, obj);
    vendor = QueryInterfaceOrRaise<IQZModelComponentVendor>(obj);
  }
  std::string_view ItemKindName() const override { return "component"; }

 protected:
  // The registry alone.
  bool RegistryEntry(const TGUID& guid, Ref<IUnknown>& obj) {
    return TQZClassObjectsLocator::FindEntry(guid, obj);
  }
  Ref<IQZEnumerator> RegistryEnumerator() { return TQZOrderedClassVendorsLocator::GetEnumerator(); }
};

class TQZOwnModelComponentVendorsLocator
    : public TQZModuleVendorsLocatorOf<IQZOwnModelComponentVendorsLocator> {
  QZ_CLASS(TQZOwnModelComponentVendorsLocator, TQZOrderedClassVendorsLocator)

 public:
  // Registers the vendor under guid in registration order; a known GUID raises "%s already
  // exists in %s identifier list". A vendor with a scope gets this registry's scope as parent.
  void RegisterVendor(const TGUID& guid, IQZModelComponentVendor* vendor);
  bool UnregisterVendor(const TGUID& guid);
  // Removes every vendor and the order.
  void ClearVendors();

 private:
  std::vector<TGUID> fGuids;
};

// Looks a vendor up in the inner vendor locators, in order.
bool FindInnerVendor(const TQZInnerVendorLocators& locators, const TGUID& guid, Ref<IUnknown>& obj);

class TQZLocalModelComponentVendorsLocator
    : public TQZModuleVendorsLocatorOf<IQZModelComponentVendorsLocator> {
  QZ_CLASS(TQZLocalModelComponentVendorsLocator, TQZOrderedClassVendorsLocator)

 public:
  // outerScope: the scope above the module's own (its parent chain reaches the owner's).
  TQZLocalModelComponentVendorsLocator(TQZOwnModelComponentVendorsLocator* own,
                                       const TQZInnerVendorLocators* inner,
                                       TQZInterfacesScope* outerScope, TQZVendorAccept accept)
      : fOwn(own), fInner(inner), fOuterScope(outerScope), fAccept(std::move(accept)) {}

  std::string_view ItemKindName() const override { return "local component"; }
  // The registry, the own locator, the outer context (its vendors that Accept admits), the
  // inner vendor locators.
  bool FindEntry(const TGUID& guid, Ref<IUnknown>& obj) override;
  Ref<IQZEnumerator> GetEnumerator() override;
  // The outer context's locator: IQZPublicModelComponentVendorsLocator when the outer scope
  // holds one, else IQZModelComponentVendorsLocator; nil without either.
  Ref<IQZClassObjectsLocator> OuterLocator() const;

 private:
  TQZOwnModelComponentVendorsLocator* fOwn;
  const TQZInnerVendorLocators* fInner;
  TQZInterfacesScope* fOuterScope;
  TQZVendorAccept fAccept;
};

class TQZPublicModelComponentVendorsLocator
    : public TQZModuleVendorsLocatorOf<IQZPublicModelComponentVendorsLocator> {
  QZ_CLASS(TQZPublicModelComponentVendorsLocator, TQZOrderedClassVendorsLocator)

 public:
  TQZPublicModelComponentVendorsLocator(TQZLocalModelComponentVendorsLocator* source,
                                        TQZVendorVisibilityOf visibilityOf)
      : fSource(source), fVisibilityOf(std::move(visibilityOf)) {}
  // A vendor without item, or whose item is not mvPrivate.
  bool Accept(IQZModelComponentVendor* vendor) const;
  bool FindEntry(const TGUID& guid, Ref<IUnknown>& obj) override;
  Ref<IQZEnumerator> GetEnumerator() override;

 private:
  TQZLocalModelComponentVendorsLocator* fSource;
  TQZVendorVisibilityOf fVisibilityOf;
};

class TQZInnerModelComponentVendorsLocator
    : public TQZModuleVendorsLocatorOf<IQZInnerModelComponentVendorsLocator> {
  QZ_CLASS(TQZInnerModelComponentVendorsLocator, TQZOrderedClassVendorsLocator)

 public:
  TQZInnerModelComponentVendorsLocator(TQZOwnModelComponentVendorsLocator* own,
                                       const TQZInnerVendorLocators* inner,
                                       TQZVendorVisibilityOf visibilityOf)
      : fOwn(own), fInner(inner), fVisibilityOf(std::move(visibilityOf)) {}
  // A vendor without item, or whose item is not mvProtected.
  bool Accept(IQZModelComponentVendor* vendor) const;
  // The registry, the own locator, the inner vendor locators; a found vendor only when Accept
  // admits it.
  bool FindEntry(const TGUID& guid, Ref<IUnknown>& obj) override;
  // The registry, the own vendors that Accept admits, the inner vendor locators unfiltered.
  Ref<IQZEnumerator> GetEnumerator() override;

 private:
  TQZOwnModelComponentVendorsLocator* fOwn;
  const TQZInnerVendorLocators* fInner;
  TQZVendorVisibilityOf fVisibilityOf;
};

// What a node offers of its nested workflow's vendors: the locator the nested workflow
// registered, seen only while the node itself may be seen from outside (mvInternal and above).
// While the node is mvPrivate or mvProtected the lookup finds nothing and the enumeration is
// empty. The visibility is read at every call; the node is named weakly (once it is gone
// nothing is offered).
class TQZInnerModelComponentVendorsLocatorWrapper
    : public TQZModuleVendorsLocatorOf<IQZInnerModelComponentVendorsLocator> {
  QZ_CLASS(TQZInnerModelComponentVendorsLocatorWrapper, TQZOrderedClassVendorsLocator)

 public:
  TQZInnerModelComponentVendorsLocatorWrapper(Ref<IUnknown> locator, TQZModelNode* node)
      : fLocator(std::move(locator)), fNode(node) {}
  IUnknown* Locator() const noexcept { return fLocator.get(); }
  // Whether the node lives and its visibility lets the wrapped vendors through.
  bool Offered() const;
  bool FindEntry(const TGUID& guid, Ref<IUnknown>& obj) override;
  Ref<IQZEnumerator> GetEnumerator() override;

 private:
  Ref<IUnknown> fLocator;
  TQZWeakObjectLink fNode;
};

class TQZClientModelComponentVendorsLocator
    : public TQZModuleVendorsLocatorOf<IQZClientModelComponentVendorsLocator> {
  QZ_CLASS(TQZClientModelComponentVendorsLocator, TQZOrderedClassVendorsLocator)

 public:
  TQZClientModelComponentVendorsLocator(TQZLocalModelComponentVendorsLocator* source,
                                        TQZInterfacesScope* outerScope)
      : fSource(source), fOuterScope(outerScope) {}
  // The outer scope's filter at the time of the call; nil without one.
  Ref<IQZClientModelComponentVendorsLocatorFilter> Filter() const;
  bool FindEntry(const TGUID& guid, Ref<IUnknown>& obj) override;
  Ref<IQZEnumerator> GetEnumerator() override;

 private:
  TQZLocalModelComponentVendorsLocator* fSource;
  TQZInterfacesScope* fOuterScope;
};

}  // namespace qz
