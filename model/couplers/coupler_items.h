// A component's lists of runtime couplers: one for the couplers made from its vendor's coupler
// definitions, one for the couplers between its input and output ports. Each item holds one
// coupler (model/couplers/couplers.h).
//
// The element list makes an item for a definition: the coupler vendor that serves the
// definition's vendor is found in the coupler mapping locator of the list's scope (the owning
// component's), creates the coupler and initialises it with the definition:
//
//     auto* couplers = New<TQZModelElementCouplerItems>(component, component->GetScope());
//     couplers->AddCoupler(def)->get_Coupler()->Couple(engine, port);
//
// An item without a coupler (one added with Add) makes its kind's default coupler on the
// first get_Coupler, with its list's owner and scope: the coupler vendor of the kind, found in
// the scope's IQZModelElementCouplerVendorsLocator, creates it. It is published once, so
// concurrent first reads get the same coupler.
// The Find forms look for the item whose coupler has the given end (the same object): the item
// at the hint index first, then the others in order; nil for a nil end or no match.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/named_collection.h"
#include "model/couplers/couplers.h"
#include "model/model_intf.h"
#include "model/model_intf_forward.h"

namespace qz {

class TQZModelElementCouplerItems;

inline constexpr std::string_view kCouplerItemDisplayName = "Coupler";

// ---------------------------------------------------------------------------------------
// Items

class TQZModelElementCouplerItem
    : public TQZImplementsForwarding<TQZCollectionItem, TQZForwards<IQZCollectionItem>,
                                     IQZModelElementCouplerItem> {
  QZ_CLASS(TQZModelElementCouplerItem, TQZCollectionItem)

 public:
  // "Coupler" until a name or display name is given.
  std::string GetDisplayName() const override;
  // The coupler; an item without one makes its default coupler (CreateDefaultCoupler, with
  // the list's owner and scope) and publishes it once. Nil once the item is disposed. Raises,
  // holding none, when the list has no scope ("Scope field must be initialized") or the scope
  // no coupler vendors locator ("Context does not contain the object with %s identifier").
  Ref<IQZModelElementCoupler> get_Coupler() override;
  // The coupler held, without making one.
  Ref<IQZModelElementCoupler> HeldCoupler() const;
  TQZModelElementCouplerItems* CouplerItems() const noexcept;

 protected:
  // The coupler of an item that was added without one, made with the item's owner (its list's
  // owner, the component) and scope: the vendor of DefaultCouplerVendorGuid in the scope's
  // coupler vendors locator creates it, so it answers that vendor as a coupler AddCoupler made
  // does. The coupler kinds take nothing of the owner (yet); it is there for a kind that needs
  // its component.
  virtual Ref<IQZModelElementCoupler> CreateDefaultCoupler(TQZObject* owner,
                                                           IQZInterfacesScope* scope);
  // The vendor of the default coupler: a plain element coupler's.
  virtual const TGUID& DefaultCouplerVendorGuid() const {
    return IQZModelElementCouplerVendor::IID;
  }
  void DoDispose() override;
  ~TQZModelElementCouplerItem() override;

 private:
  friend class TQZModelElementCouplerItems;
  // Stores coupler when the item holds none (else releases it); answers the one held.
  Ref<IQZModelElementCoupler> PublishCoupler(Ref<IQZModelElementCoupler> coupler);

  std::atomic<IQZModelElementCoupler*> fCoupler{nullptr};  // counted
};

// An item of a list of couplers between ports.
class TQZModelSocketCouplerItem
    : public TQZImplementsForwarding<TQZModelElementCouplerItem,
                                     TQZForwards<IQZModelElementCouplerItem>,
                                     IQZModelSocketCouplerItem> {
  QZ_CLASS(TQZModelSocketCouplerItem, TQZModelElementCouplerItem)

 public:
  // The coupler as a socket coupler; nil when it is none (the default coupler of this level
  // is a plain element coupler).
  Ref<IQZModelSocketCoupler> GetSocketCoupler() override;
};

// An item of a component's list of couplers between its input and output ports.
class TQZModelComponentSocketCouplerItem
    : public TQZImplementsForwarding<TQZModelSocketCouplerItem,
                                     TQZForwards<IQZModelSocketCouplerItem>,
                                     IQZModelComponentSocketCouplerItem> {
  QZ_CLASS(TQZModelComponentSocketCouplerItem, TQZModelSocketCouplerItem)

 public:
  Ref<IQZModelComponentSocketCoupler> GetComponentSocketCoupler() override;

 protected:
  // A component-socket coupler (not yet initialised or coupled).
  const TGUID& DefaultCouplerVendorGuid() const override {
    return IQZModelComponentSocketCouplerVendor::IID;
  }
};

// ---------------------------------------------------------------------------------------
// Collections

class TQZModelElementCouplerItems
    : public TQZImplementsForwarding<TQZCollection, TQZForwards<IQZCollection>,
                                     IQZModelElementCouplerItems> {
  QZ_CLASS(TQZModelElementCouplerItems, TQZCollection)

 public:
  // scope: the owner's interfaces scope, where AddCoupler finds the coupler mapping locator
  // (may be nil; AddCoupler raises then).
  TQZModelElementCouplerItems(TQZObject* owner, IQZInterfacesScope* scope) noexcept
      : TQZModelElementCouplerItems(owner, scope, ItemClassOf<TQZModelElementCouplerItem>()) {}

  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZModelElementCouplerItem>(); }
  const Ref<IQZInterfacesScope>& Scope() const noexcept { return fScope; }

  // A new item holding a coupler for couplerDef, initialised with it: the coupler vendor
  // registered for the definition's vendor in the scope's
  // IQZModelElementCouplerMappingVendorsLocator creates it. Raises, adding nothing, when couplerDef
  // is nil ("%s parameter of %s method must be initialized"), when the scope has no mapping locator
  // ("Context does not contain the object with %s identifier"), when no coupler vendor serves the
  // definition's vendor ("%s does not exist in %s identifier list") or when the coupler refuses the
  // definition.
  TQZModelElementCouplerItem* AddCoupler(IQZModelElementCouplerDef* couplerDef);
  // The item whose coupler's destination is dest (see the header comment).
  TQZModelElementCouplerItem* FindItemByDest(IUnknown* dest, int32_t hintIndex) const;
  // Raises "List index (%d) out of bounds".
  TQZModelElementCouplerItem* CouplerItem(int32_t index) const {
    return static_cast<TQZModelElementCouplerItem*>(GetItem(index));
  }

  Ref<IQZModelElementCouplerItem> ElementCouplerItemAt(int32_t Index) override;

 protected:
  TQZModelElementCouplerItems(TQZObject* owner, IQZInterfacesScope* scope,
                              TQZItemClass itemClass) noexcept
      : TQZForward(owner, itemClass), fScope(scope) {}
  // The item whose coupler has end as its source (source true) or destination.
  TQZModelElementCouplerItem* FindItemByEnd(IUnknown* end, int32_t hintIndex, bool source) const;
  void DoDispose() override;

 private:
  Ref<IQZInterfacesScope> fScope;
};

class TQZModelSocketCouplerItems
    : public TQZImplementsForwarding<TQZModelElementCouplerItems,
                                     TQZForwards<IQZModelElementCouplerItems>,
                                     IQZModelSocketCouplerItems> {
  QZ_CLASS(TQZModelSocketCouplerItems, TQZModelElementCouplerItems)

 public:
  TQZModelSocketCouplerItems(TQZObject* owner, IQZInterfacesScope* scope) noexcept
      : TQZModelSocketCouplerItems(owner, scope, ItemClassOf<TQZModelSocketCouplerItem>()) {}

  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZModelSocketCouplerItem>(); }
  // A new item; its coupler is made on its first get_Coupler.
  TQZModelSocketCouplerItem* Add() override {
    return static_cast<TQZModelSocketCouplerItem*>(TQZModelElementCouplerItems::Add());
  }
  TQZModelSocketCouplerItem* SocketCouplerItem(int32_t index) const {
    return static_cast<TQZModelSocketCouplerItem*>(GetItem(index));
  }

  Ref<IQZModelSocketCouplerItem> SocketCouplerItemAt(int32_t Index) override;

 protected:
  TQZModelSocketCouplerItems(TQZObject* owner, IQZInterfacesScope* scope,
                             TQZItemClass itemClass) noexcept
      : TQZForward(owner, scope, itemClass) {}
};

// A component's couplers between its input and output ports.
class TQZModelComponentSocketCouplerItems
    : public TQZImplementsForwarding<TQZModelSocketCouplerItems,
                                     TQZForwards<IQZModelSocketCouplerItems>,
                                     IQZModelComponentSocketCouplerItems> {
  QZ_CLASS(TQZModelComponentSocketCouplerItems, TQZModelSocketCouplerItems)

 public:
  TQZModelComponentSocketCouplerItems(TQZObject* owner, IQZInterfacesScope* scope) noexcept
      : TQZForward(owner, scope, ItemClassOf<TQZModelComponentSocketCouplerItem>()) {}

  TQZItemClass ItemBaseClass() const override {
    return ItemClassOf<TQZModelComponentSocketCouplerItem>();
  }
  // A new item; its component-socket coupler is made on its first get_Coupler.
  TQZModelComponentSocketCouplerItem* Add() override {
    return static_cast<TQZModelComponentSocketCouplerItem*>(TQZModelSocketCouplerItems::Add());
  }
  TQZModelComponentSocketCouplerItem* ComponentSocketCouplerItem(int32_t index) const {
    return static_cast<TQZModelComponentSocketCouplerItem*>(GetItem(index));
  }
  // The item whose coupler joins the input port source (or the output port dest); see the
  // header comment.
  TQZModelComponentSocketCouplerItem* FindItemBySource(IQZModelInputSocket* source,
                                                       int32_t hintIndex) const;
  TQZModelComponentSocketCouplerItem* FindItemByDest(IQZModelOutputSocket* dest,
                                                     int32_t hintIndex) const;

  Ref<IQZModelComponentSocketCouplerItem> ComponentSocketCouplerItemAt(int32_t Index) override;
};

}  // namespace qz
