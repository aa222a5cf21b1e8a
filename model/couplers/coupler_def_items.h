// The coupler definitions of a node kind: the element coupler definitions (any coupler
// definition kind, made by its vendor) and the component socket coupler definitions (input
// port definition to output port definition), in two GUID-identified collections that an
// engine vendor fills through builder wrappers while it builds its definitions
// (model/vendors/model_vendors.h):
//
//     Ref<IQZModelComponentSocketCouplerDefItemBuilder> item = socketCouplers->get_Add();
//     item->GetComponentSocketCouplerDef()->CoupleComponentSocketDefs(input, output);
//
// A definition's context is linked to the collection's scope (the vendor's) with the item's
// weak item reference, so the definition finds its owner's port definitions by GUID.
#pragma once

#include <atomic>
#include <string_view>

#include "config/config_intf_forward.h"
#include "config/guided_collection.h"
#include "model/model_intf.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Items.

class TQZModelCouplerDefItems;

// One coupler definition (unnamed; known by its GUID).
class TQZModelCouplerDefItem : public TQZGuidedCollectionItem {
  QZ_CLASS(TQZModelCouplerDefItem, TQZGuidedCollectionItem)

 public:
  // The word the messages use.
  std::string_view ItemTypeName() const override { return "Coupler"; }
  // The definition; nil while there is none.
  virtual Ref<IQZModelElementCouplerDef> GetCouplerDef() = 0;
  TQZModelCouplerDefItems* CouplerDefItems() const noexcept;

 protected:
  // Links the definition's context to the collection's scope with the item's weak item
  // reference in it.
  void InitializeDefContext(IUnknown* def);
};

// An item whose definition its vendor made (AddCouplerDef of the collection).
class TQZModelElementCouplerDefItem
    : public TQZImplementsForwarding<TQZModelCouplerDefItem, TQZForwards<IQZItem>,
                                     IQZModelElementCouplerDefItem> {
  QZ_CLASS(TQZModelElementCouplerDefItem, TQZModelCouplerDefItem)

 public:
  int32_t get_Index() override { return GetIndex(); }
  Ref<IQZModelElementCouplerDef> get_CouplerDef() override { return GetCouplerDef(); }
  Ref<IQZModelElementCouplerDef> GetCouplerDef() override { return fCouplerDef; }
  // Keeps the definition and links its context.
  void SetCouplerDef(Ref<IQZModelElementCouplerDef> def);

 protected:
  void DoDispose() override;

 private:
  Ref<IQZModelElementCouplerDef> fCouplerDef;
};

// An item whose component socket coupler definition is made on first use and published once:
// of several threads asking at once, all get the same definition.
class TQZModelComponentSocketCouplerDefItem
    : public TQZImplementsForwarding<TQZModelCouplerDefItem, TQZForwards<IQZItem>,
                                     IQZModelComponentSocketCouplerDefItem> {
  QZ_CLASS(TQZModelComponentSocketCouplerDefItem, TQZModelCouplerDefItem)

 public:
  ~TQZModelComponentSocketCouplerDefItem() override;

  int32_t get_Index() override { return GetIndex(); }
  Ref<IQZModelElementCouplerDef> get_CouplerDef() override { return GetCouplerDef(); }
  Ref<IQZModelSocketCouplerDef> GetSocketCouplerDef() override;
  Ref<IQZModelComponentSocketCouplerDef> GetComponentSocketCouplerDef() override;
  Ref<IQZModelElementCouplerDef> GetCouplerDef() override;

 protected:
  void DoDispose() override;

 private:
  std::atomic<IQZModelComponentSocketCouplerDef*> fCouplerDef{nullptr};  // counted
};

// ---------------------------------------------------------------------------------------
// Collections.

class TQZModelCouplerDefItems : public TQZGuidedCollection {
  QZ_CLASS(TQZModelCouplerDefItems, TQZGuidedCollection)

 public:
  using TQZGuidedCollection::TQZGuidedCollection;

  // The owning vendor's scope (uncounted), set right after creation.
  IQZInterfacesScope* Scope() const noexcept { return fScope; }
  void SetScope(IQZInterfacesScope* scope) noexcept { fScope = scope; }
  TQZModelCouplerDefItem* CouplerDefItemObjectAt(int32_t index) const {
    return static_cast<TQZModelCouplerDefItem*>(GetItem(index));
  }

 private:
  IQZInterfacesScope* fScope = nullptr;
};

class TQZModelElementCouplerDefItems
    : public TQZImplementsForwarding<TQZModelCouplerDefItems, TQZForwards<IQZItems>,
                                     IQZModelElementCouplerDefItems> {
  QZ_CLASS(TQZModelElementCouplerDefItems, TQZModelCouplerDefItems)

 public:
  explicit TQZModelElementCouplerDefItems(TQZObject* owner = nullptr, TQZItemClass = {}) noexcept
      : TQZForward(owner, ItemClassOf<TQZModelElementCouplerDefItem>()) {}

  // Appends an item whose definition the class factory of the coupler-definition vendor of
  // vendorGuid creates; the vendor is looked up in the IQZModelElementCouplerDefVendorsLocator
  // of the scope (the scope's or the locator's not-found error when absent).
  TQZModelElementCouplerDefItem* AddCouplerDef(const TGUID& vendorGuid);
  TQZModelElementCouplerDefItem* ElementItemAt(int32_t index) const {
    return static_cast<TQZModelElementCouplerDefItem*>(GetItem(index));
  }

  using TQZGuidedCollection::IndexOfItem;
  Ref<IQZModelElementCouplerDefItem> CouplerDefItemAt(int32_t Index) override;
};

class TQZModelComponentSocketCouplerDefItems
    : public TQZImplementsForwarding<TQZModelCouplerDefItems, TQZForwards<IQZItems>,
                                     IQZModelComponentSocketCouplerDefItems> {
  QZ_CLASS(TQZModelComponentSocketCouplerDefItems, TQZModelCouplerDefItems)

 public:
  explicit TQZModelComponentSocketCouplerDefItems(TQZObject* owner = nullptr,
                                                  TQZItemClass = {}) noexcept
      : TQZForward(owner, ItemClassOf<TQZModelComponentSocketCouplerDefItem>()) {}

  TQZModelComponentSocketCouplerDefItem* SocketItemAt(int32_t index) const {
    return static_cast<TQZModelComponentSocketCouplerDefItem*>(GetItem(index));
  }

  using TQZGuidedCollection::IndexOfItem;
  Ref<IQZModelElementCouplerDefItem> CouplerDefItemAt(int32_t Index) override;
  Ref<IQZModelSocketCouplerDefItem> SocketCouplerDefItemAt(int32_t Index) override;
  Ref<IQZModelComponentSocketCouplerDefItem> ComponentSocketCouplerDefItemAt(
      int32_t Index) override;
};

// ---------------------------------------------------------------------------------------
// Builders (handed out only while the vendor builds).

class TQZModelElementCouplerDefItemBuilder
    : public TQZImplements<TQZCustomInterfacedObject, IQZModelElementCouplerDefItemBuilder> {
  QZ_CLASS(TQZModelElementCouplerDefItemBuilder, TQZCustomInterfacedObject)

 public:
  explicit TQZModelElementCouplerDefItemBuilder(TQZModelElementCouplerDefItem* item)
      : fItem(item), fKeep(QueryItemInterface<IQZModelElementCouplerDefItem>(item)) {}
  int32_t get_Index() override { return fItem->get_Index(); }
  Ref<IQZItems> GetItemParent() override { return fItem->GetItemParent(); }
  Ref<IQZModelElementCouplerDef> get_CouplerDef() override { return fItem->GetCouplerDef(); }

 private:
  TQZModelElementCouplerDefItem* fItem;
  Ref<IQZModelElementCouplerDefItem> fKeep;
};

class TQZModelComponentSocketCouplerDefItemBuilder
    : public TQZImplements<TQZCustomInterfacedObject,
                           IQZModelComponentSocketCouplerDefItemBuilder> {
  QZ_CLASS(TQZModelComponentSocketCouplerDefItemBuilder, TQZCustomInterfacedObject)

 public:
  explicit TQZModelComponentSocketCouplerDefItemBuilder(TQZModelComponentSocketCouplerDefItem* item)
      : fItem(item), fKeep(QueryItemInterface<IQZModelComponentSocketCouplerDefItem>(item)) {}
  int32_t get_Index() override { return fItem->get_Index(); }
  Ref<IQZItems> GetItemParent() override { return fItem->GetItemParent(); }
  Ref<IQZModelElementCouplerDef> get_CouplerDef() override { return fItem->GetCouplerDef(); }
  Ref<IQZModelSocketCouplerDef> GetSocketCouplerDef() override {
    return fItem->GetSocketCouplerDef();
  }
  Ref<IQZModelComponentSocketCouplerDef> GetComponentSocketCouplerDef() override {
    return fItem->GetComponentSocketCouplerDef();
  }

 private:
  TQZModelComponentSocketCouplerDefItem* fItem;
  Ref<IQZModelComponentSocketCouplerDefItem> fKeep;
};

// The members of IQZItems that a builder answers by forwarding to its collection.
#define QZ_MODEL_COUPLER_DEF_ITEMS_BUILDER_MEMBERS                                             \
  int32_t get_Count() override { return fItems->get_Count(); }                                 \
  ::qz::Ref<::qz::IUnknown> getItem(int32_t index) override { return fItems->getItem(index); } \
  bool Contains(::qz::IUnknown* item) override { return fItems->Contains(item); }              \
  int32_t IndexOf(::qz::IUnknown* item) override { return fItems->IndexOf(item); }             \
  int32_t GetListItemIndex(::qz::IUnknown* item) override {                                    \
    return fItems->GetListItemIndex(item);                                                     \
  }                                                                                            \
  ::qz::Ref<::qz::IQZItem> ItemAt(int32_t index) override { return fItems->ItemAt(index); }    \
  bool ContainsItem(::qz::IQZItem* item) override { return fItems->ContainsItem(item); }       \
  int32_t IndexOfItem(::qz::IQZItem* item) override { return fItems->IndexOfItem(item); }      \
  int32_t GetItemIndex(::qz::IQZItem* item) override { return fItems->GetItemIndex(item); }

class TQZModelElementCouplerDefItemsBuilder
    : public TQZImplements<TQZCustomInterfacedObject, IQZModelElementCouplerDefItemsBuilder> {
  QZ_CLASS(TQZModelElementCouplerDefItemsBuilder, TQZCustomInterfacedObject)

 public:
  explicit TQZModelElementCouplerDefItemsBuilder(TQZModelElementCouplerDefItems* items) noexcept
      : fItems(items) {}
  QZ_MODEL_COUPLER_DEF_ITEMS_BUILDER_MEMBERS
  Ref<IQZModelElementCouplerDefItem> CouplerDefItemAt(int32_t Index) override {
    return fItems->CouplerDefItemAt(Index);
  }
  Ref<IQZModelElementCouplerDefItemBuilder> CouplerDefItemBuilderAt(int32_t Index) override;
  Ref<IQZModelElementCouplerDefItemBuilder> AddCouplerDefItem(const TGUID& VendorGuid) override;

 private:
  TQZModelElementCouplerDefItems* fItems;
};

class TQZModelComponentSocketCouplerDefItemsBuilder
    : public TQZImplements<TQZCustomInterfacedObject,
                           IQZModelComponentSocketCouplerDefItemsBuilder> {
  QZ_CLASS(TQZModelComponentSocketCouplerDefItemsBuilder, TQZCustomInterfacedObject)

 public:
  explicit TQZModelComponentSocketCouplerDefItemsBuilder(
      TQZModelComponentSocketCouplerDefItems* items) noexcept
      : fItems(items) {}
  QZ_MODEL_COUPLER_DEF_ITEMS_BUILDER_MEMBERS
  Ref<IQZModelElementCouplerDefItem> CouplerDefItemAt(int32_t Index) override {
    return fItems->CouplerDefItemAt(Index);
  }
  Ref<IQZModelSocketCouplerDefItem> SocketCouplerDefItemAt(int32_t Index) override {
    return fItems->SocketCouplerDefItemAt(Index);
  }
  Ref<IQZModelComponentSocketCouplerDefItem> ComponentSocketCouplerDefItemAt(
      int32_t Index) override {
    return fItems->ComponentSocketCouplerDefItemAt(Index);
  }
  // Appends an item (its definition is made on first use).
  Ref<IQZModelComponentSocketCouplerDefItemBuilder> AddSocketCouplerDefItem() override;
  Ref<IQZModelComponentSocketCouplerDefItemBuilder> SocketCouplerDefItemBuilderAt(
      int32_t Index) override;

 private:
  TQZModelComponentSocketCouplerDefItems* fItems;
};

}  // namespace qz
