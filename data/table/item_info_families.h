// The shape the families of described items share (column infos, variable infos), written
// once: a family names its classes and interfaces and writes only what differs.
//
//   TQZItemInfoOf<Self, Reference, kDataType, Intfs...>      an item: its data type (kDataType
//                                                             at first), default usage, usage,
//                                                             origin and extension list, and
//                                                             its weak reference (Reference)
//   TQZItemInfosOf<Self, Item, Info, VendorIntf, Intfs...>    their collection: its vendor and
//                                                             the queries by usage and type
//
// Self is the family's class (a friend of its base), which gives the template:
//   an item:        static TQZExtensionListScheme& ExtensionListScheme();  the list's stored form
//                   ItemInfos() const           its collection (with Vendor()), nil without one
//                   Ref<Reference> TypedReference();   the weak reference the item answers
//                   ExtensionAccess()           the access reference its extensions are given
//   a collection:   static constexpr kUsageNotFound   ItemByUsage's message ("%s": the usage)
//                   static TQZUsageType UsageOf(Item* item)   the usage the queries by usage see
//
// A class that implements an interface derived from a family's once more answers the inherited
// members through the forwarding mixin (TQZForwards<IQZColumnInfo>, core/base/forwarding.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config_intf_forward.h"
#include "config/named_collection.h"
#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/values/enum_registry.h"
#include "data/data_intf.h"
#include "data/table/item_infos.h"

namespace qz {

template <class Self, Interface Reference, TQZDataType kDataType, Interface... Intfs>
class TQZItemInfoOf
    : public TQZImplementsForwarding<TQZCollectionItem, TQZForwards<IQZCollectionItem>, Intfs...> {
  using Inherited =
      TQZImplementsForwarding<TQZCollectionItem, TQZForwards<IQZCollectionItem>, Intfs...>;

 public:
  using Inherited::Inherited;
  // A disposed item still held (by a client's proxy, say) builds its list anew when asked: that
  // list goes with the memory.
  ~TQZItemInfoOf() override { DropExtensions(); }

  TQZDataType DataType() const noexcept { return fDataType; }
  TQZUsageType DefaultUsageType() const noexcept { return fDefaultUsageType; }
  TQZUsageType UsageType() const noexcept { return fUsageType; }
  TQZItemOriginType OriginType() const noexcept { return fOriginType; }

  // The usage type a default usage type implies: itself.
  virtual TQZUsageType DefaultUsageToUsage(TQZUsageType value) { return value; }
  // Extension vendors the item class adds to the collection vendor's: none.
  virtual void GetClassExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& /*vendors*/) {}
  // The extension list, built on first use from the collection vendor's extension vendors and
  // the class ones.
  Ref<IQZExtensions> GetExtensions() {
    Self* self = static_cast<Self*>(this);
    return Ref(EnsureItemExtensions(
        fExtensions, &Self::ExtensionListScheme(), self->ItemInfos(),
        [this](std::vector<Ref<IQZExtensionVendor>>& own) { GetClassExtensionVendors(own); },
        [self] { return self->ExtensionAccess(); }, [this] { ExtensionsCreated(); }));
  }
  // The "Extensions" element: loaded into the list when present; when absent the list is
  // dropped (built with its defaults on next use). Saved when the list holds settings.
  void LoadExtensions(IQZConfigReaderElement* parent) {
    auto access = static_cast<Self*>(this)->ExtensionAccess();
    LoadItemExtensions(
        fExtensions, [this] { return GetExtensions(); },
        access ? Ref<IUnknown>(access.get()) : nullptr, parent);
  }
  void SaveExtensions(IQZConfigWriterElement* parent) { SaveItemExtensions(fExtensions, parent); }
  // The usage type; forStore asks for the value to save (the same here).
  virtual TQZUsageType GetUsageTypeEx(bool /*forStore*/) { return fUsageType; }

  // Setters: nothing when the value stays; else store and Changed(false), restoring the old
  // value when the notification raises.
  virtual void SetDataType(TQZDataType value) { SetNotified(fDataType, value); }
  virtual void SetDefaultUsageType(TQZUsageType value) { SetNotified(fDefaultUsageType, value); }
  virtual void SetUsageType(TQZUsageType value) { SetNotified(fUsageType, value); }
  void SetOriginType(TQZItemOriginType value) { SetNotified(fOriginType, value); }

  Ref<IQZReference> GetReference() override {
    Ref<Reference> r = static_cast<Self*>(this)->TypedReference();
    return r ? Ref<IQZReference>(r.get()) : nullptr;
  }

  // The stored usage (bound to silent stores).
  TQZUsageType GetStoredUsageType() const {
    return const_cast<TQZItemInfoOf*>(this)->GetUsageTypeEx(true);
  }
  bool Usable() const noexcept { return fUsageType != utUnspecified; }

  // Interfaces.
  TQZDataType get_DataType() override { return fDataType; }
  TQZUsageType get_DefaultUsageType() override { return fDefaultUsageType; }
  TQZUsageType get_UsageType() override { return GetUsageTypeEx(false); }
  bool get_Usable() override { return get_UsageType() != utUnspecified; }
  TQZItemOriginType get_OriginType() override { return fOriginType; }
  Ref<IQZExtensions> get_Extensions() override { return GetExtensions(); }

 protected:
  // Runs once after the extension list was built.
  virtual void ExtensionsCreated() {}
  // The item reference of an item is its typed reference, not the collection item's plain one.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override {
    if (iid != Reference::IID && iid != IQZItemReference::IID)
      return Inherited::DoQueryInterface(iid, obj);
    return QueryItemReference<Reference>(
        iid, obj, [this] { return static_cast<Self*>(this)->TypedReference(); });
  }
  void DoDispose() override {
    DropExtensions();
    Inherited::DoDispose();
  }
  void DropExtensions() noexcept {
    if (IQZExtensions* list = fExtensions.exchange(nullptr)) list->Release();
  }
  template <class T>
  void SetNotified(T& field, T value) {
    if (field == value) return;
    const T old = field;
    field = value;
    try {
      this->Changed(false);
    } catch (...) {
      field = old;
      throw;
    }
  }

  std::atomic<IQZExtensions*> fExtensions{nullptr};
  TQZDataType fDataType = kDataType;
  TQZUsageType fDefaultUsageType = utUnspecified;
  TQZUsageType fUsageType = utUnspecified;
  TQZItemOriginType fOriginType = iotUnspecified;
};

template <class Self, class Item, Interface Info, Interface VendorIntf, Interface... Intfs>
class TQZItemInfosOf
    : public TQZImplementsForwarding<TQZCollection, TQZForwards<IQZCollection>, Intfs...> {
  using Inherited = TQZImplementsForwarding<TQZCollection, TQZForwards<IQZCollection>, Intfs...>;

 public:
  using Inherited::Inherited;

  // The base name and the item's ID plus one, made unique.
  std::string GenerateItemName(TQZCollectionItem* item, std::string& /*displayName*/) override {
    return this->MakeUniqueItemName(item, AppendNumber(this->ItemBaseName(), item->ID() + 1));
  }
  Item* InfoItemAt(int32_t index) const { return static_cast<Item*>(this->GetItem(index)); }
  VendorIntf* Vendor() const noexcept { return fVendor.get(); }
  // A changed vendor also moves from the owner's interfaces scope to the new one.
  virtual void SetVendor(VendorIntf* vendor) {
    if (fVendor.get() == vendor) return;
    Ref<VendorIntf> old = std::move(fVendor);
    fVendor = Ref(vendor);
    MoveVendorInOwnerScope(this->Owner(), old.get(), fVendor.get());
  }
  virtual Item* FindItemByUsageInternal(TQZUsageType usage) const {
    for (int32_t i = 0, n = this->GetCount(); i < n; ++i) {
      Item* item = InfoItemAt(i);
      if (Self::UsageOf(item) == usage) return item;
    }
    return nullptr;
  }

  // Interfaces.
  TQZUsageTypes get_PresentUsageTypes() override { return ItemsUsageTypes(this->GetCount(), At()); }
  Ref<Info> FindItemByUsage(TQZUsageType usageType) override {
    return InfoOf(FindItemByUsageInternal(usageType));
  }
  Ref<Info> ItemByUsage(TQZUsageType usageType) override {
    Item* item = FindItemByUsageInternal(usageType);
    if (!item)
      CreateSenderErrorFmt(this, Self::kUsageNotFound, {GetEnumValueCaption(usageType)})->Raise();
    return InfoOf(item);
  }
  std::vector<int32_t> ItemsIndexByUsage(TQZUsageTypes usageTypes) override {
    return ItemIndexesWhere(this->GetCount(), At(),
                            [&](Item* item) { return usageTypes.Contains(item->get_UsageType()); });
  }
  std::vector<int32_t> ItemsIndexByDataType(TQZDataTypes dataTypes) override {
    return ItemIndexesWhere(this->GetCount(), At(),
                            [&](Item* item) { return dataTypes.Contains(item->get_DataType()); });
  }
  std::vector<TQZDataType> GetDataTypes() override {
    return ItemsDataTypes(this->GetCount(), At());
  }
  std::vector<TQZDataType> GetDataTypesByIndexes(const std::vector<int32_t>& indexes) override {
    return ItemsDataTypesAt(indexes, At());
  }
  int32_t FindItemIndexByUsage(TQZUsageType usageType) override {
    Item* item = FindItemByUsageInternal(usageType);
    return item ? item->GetIndex() : -1;
  }
  int32_t GetItemIndexByUsage(TQZUsageType usageType) override {
    return ItemObjectOf<Item, Info>(ItemByUsage(usageType).get())->GetIndex();
  }

 protected:
  // The members the family names its own way.
  Ref<Info> InfoAt(int32_t index) { return InfoOf(InfoItemAt(index)); }
  int32_t CountOfUsage(TQZUsageTypes usageTypes) {
    return CountItemsOfUsage(this->GetCount(), At(), usageTypes);
  }
  Ref<Info> FindInfo(std::string_view name) {
    return InfoOf(static_cast<Item*>(this->FindItemByNameInternal(name)));
  }
  Ref<Info> InfoByName(std::string_view name) {
    return InfoOf(static_cast<Item*>(this->GetItemByName(name)));
  }
  Ref<VendorIntf> VendorRef() const { return fVendor; }

  void DoDispose() override {
    fVendor = nullptr;
    Inherited::DoDispose();
  }

 private:
  static Ref<Info> InfoOf(Item* item) {
    return item ? Ref<Info>(static_cast<Info*>(item)) : nullptr;
  }
  auto At() const {
    return [this](int32_t i) { return InfoItemAt(i); };
  }

  Ref<VendorIntf> fVendor;
};

}  // namespace qz
