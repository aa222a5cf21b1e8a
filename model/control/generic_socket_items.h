// User-defined port items: the ports of a supernode and of its inner input and output nodes,
// which the user adds, names, orders and types instead of taking them from a node kind.
//
//     auto* inputs = New<TQZModelGenericInputSocketItems>(component, scope, false);
//     auto* item = inputs->AddGenericInputItem();          // display name "Port1"
//     item->SetItemName("Data");                            // GUID of "Data"
//     item->SetInputSocketDefVendor(tableInputVendor);      // the port kind
//     item->ApplyPortKind(inputs->MappingLocator().get());  // the port of that kind
//
// A named port's GUID is the name-based GUID of its name in the input-port namespace (inputs)
// or the output-port namespace (outputs). The collections of an inner node (OwnerIsInner)
// swap the two, so the inner input node's output "X" has the GUID of the supernode's input
// "X" and the inner output node's input "X" that of the supernode's output "X".
//
// Stored form of an item, besides the ordinary port item's: "SocketDefVendorGuid" (the GUID of
// the port kind's vendor; only with a kind), for inputs "Optional" (sioDefault unless the flag
// was set explicitly) and "EmptyName", all of them the published table's lines; the port of a
// loaded kind is made before the port's own stored element loads into it. A collection's load
// clears it and reads every item back.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "core/base/forwarding.h"
#include "core/text/format.h"
#include "model/control/control_intf.h"
#include "model/control/generic_socket_types.h"
#include "model/model_intf_forward.h"
#include "model/ports/socket_items.h"

namespace qz {

inline constexpr TQZMessage<0> SOptionalityNotSupported =
    "The port related to this type does not support optionality flag change";

// ---------------------------------------------------------------------------------------
// Items.

// The component owning user-defined port items, told when the user edits one of them (through
// the items' interface setters; what the system itself changes is not an edit).
class IQZGenericSocketItemEditSink {
 public:
  virtual void SocketItemEditBegin(TQZModelSocketItem* item) = 0;
  // changed: the edit went through (false when it raised).
  virtual void SocketItemEditEnd(TQZModelSocketItem* item, bool changed) = 0;

 protected:
  ~IQZGenericSocketItemEditSink() = default;
};

// What both item kinds share: the declared absence of a name and the renaming rule.
class TQZModelGenericSocketItemCore {
 public:
  bool EmptyName() const noexcept { return fEmptyName; }

 protected:
  ~TQZModelGenericSocketItemCore() = default;
  // A user's edit of item: the owner of its collection, when it listens, hears the begin and
  // the end (also when the edit raises, then as an edit that changed nothing).
  template <class F>
  static void UserEdit(TQZModelSocketItem* item, F&& body) {
    TQZModelSocketItems* items = item->SocketItems();
    auto* sink = items ? dynamic_cast<IQZGenericSocketItemEditSink*>(items->Owner()) : nullptr;
    if (!sink) {
      body();
      return;
    }
    sink->SocketItemEditBegin(item);
    try {
      body();
    } catch (...) {
      sink->SocketItemEditEnd(item, false);
      throw;
    }
    sink->SocketItemEditEnd(item, true);
  }
  bool fEmptyName = false;
};

class TQZModelGenericInputSocketItem
    : public TQZImplementsForwarding<TQZModelInputSocketItem, TQZForwards<IQZModelInputSocketItem>,
                                     IQZModelSocketItemPublishInfo, IQZModelGenericSocketItem,
                                     IQZModelGenericInputSocketItem>,
      public TQZModelGenericSocketItemCore {
  QZ_CLASS(TQZModelGenericInputSocketItem, TQZModelInputSocketItem)
  QZ_PUBLISHED(TQZModelGenericInputSocketItem)

 public:
  // Renaming: nothing for the current name; else, inside an update of the collection, the
  // name is checked and stored with its GUID (a random one for an empty name) and a non-empty
  // name clears EmptyName.
  void SetItemName(std::string_view name);
  void SetEmptyName(bool value);
  // The definition the item carries (nil: none), else its port's.
  Ref<IQZModelInputSocketDef> EffectiveSocketDef() const;
  // The vendor of EffectiveSocketDef (nil without one).
  Ref<IQZModelInputSocketDefVendor> SocketDefVendor() const;
  // A new definition from the vendor's factory (nil: none); nothing for the current vendor.
  void SetSocketDefVendor(IQZModelInputSocketDefVendor* vendor);
  bool Optional() const;
  bool AllowChangeOptional() const;
  void SetOptional(bool value);
  bool OptionalDefined() const noexcept { return fOptionalDefined; }
  // The item's port becomes a port of EffectiveSocketDef (nothing without one, or when the
  // port already has it).
  void ApplyPortKind(IQZModelInputSocketMappingVendorsLocator* locator);

  // The stored keys.
  TGUID GetSocketDefVendorGuid() const;
  bool IsSocketDefVendorGuidStored() const;
  TQZModelGenericInputSocketItemOptional GetStoredOptional() const;
  // The table's loads of the kind and of the flag: the vendor of the GUID (none for the null
  // GUID) becomes the kind when it is not the kind already; the flag that follows then applies
  // to the new kind's definition, and the item gets the port of that kind. A kind that is not
  // replaced keeps its flag.
  void LoadSocketDefVendorGuid(const TGUID& vendorGuid);
  void LoadOptional(TQZModelGenericInputSocketItemOptional stored);
  bool GetEmptyNameValue() const { return fEmptyName; }
  // A loaded name that is not empty wins over a stored EmptyName.
  void LoadEmptyName(bool value) { fEmptyName = value && Name().empty(); }

  // IQZModelSocketItemPublishInfo, IQZModelGenericSocketItem, IQZModelGenericInputSocketItem
  // The setters of the interfaces are the user's edits (UserEdit).
  bool get_EmptyName() override { return fEmptyName; }
  void set_EmptyName(bool Value) override {
    UserEdit(this, [&] { SetEmptyName(Value); });
  }
  void set_DisplayName(std::string_view Value) override {
    UserEdit(this, [&] { SetDisplayName(Value); });
  }
  void set_Index(int32_t Value) override {
    UserEdit(this, [&] { SetIndex(Value); });
  }
  void set_Name(std::string_view Value) override {
    UserEdit(this, [&] { SetItemName(Value); });
  }
  Ref<IQZModelSocketDefVendor> get_SocketDefVendor() override;
  void set_SocketDefVendor(IQZModelSocketDefVendor* Value) override;
  Ref<IQZModelInputSocketDefVendor> GetInputSocketDefVendor() override { return SocketDefVendor(); }
  void SetInputSocketDefVendor(IQZModelInputSocketDefVendor* Value) override {
    UserEdit(this, [&] { SetSocketDefVendor(Value); });
  }
  bool get_Optional() override { return Optional(); }
  bool get_AllowChangeOptional() override { return AllowChangeOptional(); }
  void set_Optional(bool Value) override {
    UserEdit(this, [&] { SetOptional(Value); });
  }

 protected:
  const TGUID& NameNamespace() const override;
  void DoDispose() override;

 private:
  Ref<IQZModelInputSocketDefBuilder> fSocketDef;
  bool fOptionalDefined = false;
  bool fKindLoaded = false;  // the load's kind line replaced the kind; its flag line follows
};

class TQZModelGenericOutputSocketItem
    : public TQZImplementsForwarding<TQZModelOutputSocketItem,
                                     TQZForwards<IQZModelOutputSocketItem>,
                                     IQZModelSocketItemPublishInfo, IQZModelGenericSocketItem,
                                     IQZModelGenericOutputSocketItem>,
      public TQZModelGenericSocketItemCore {
  QZ_CLASS(TQZModelGenericOutputSocketItem, TQZModelOutputSocketItem)
  QZ_PUBLISHED(TQZModelGenericOutputSocketItem)

 public:
  void SetItemName(std::string_view name);
  void SetEmptyName(bool value);
  Ref<IQZModelOutputSocketDef> EffectiveSocketDef() const;
  Ref<IQZModelOutputSocketDefVendor> SocketDefVendor() const;
  void SetSocketDefVendor(IQZModelOutputSocketDefVendor* vendor);
  void ApplyPortKind(IQZModelOutputSocketMappingVendorsLocator* locator);

  TGUID GetSocketDefVendorGuid() const;
  bool IsSocketDefVendorGuidStored() const;
  // The table's load of the kind: the vendor of the GUID (none for the null GUID) becomes the
  // kind when it is not the kind already, and the item gets the port of that kind.
  void LoadSocketDefVendorGuid(const TGUID& vendorGuid);
  bool GetEmptyNameValue() const { return fEmptyName; }
  void LoadEmptyName(bool value) { fEmptyName = value && Name().empty(); }

  bool get_EmptyName() override { return fEmptyName; }
  void set_EmptyName(bool Value) override {
    UserEdit(this, [&] { SetEmptyName(Value); });
  }
  void set_DisplayName(std::string_view Value) override {
    UserEdit(this, [&] { SetDisplayName(Value); });
  }
  void set_Index(int32_t Value) override {
    UserEdit(this, [&] { SetIndex(Value); });
  }
  void set_Name(std::string_view Value) override {
    UserEdit(this, [&] { SetItemName(Value); });
  }
  Ref<IQZModelSocketDefVendor> get_SocketDefVendor() override;
  void set_SocketDefVendor(IQZModelSocketDefVendor* Value) override;
  Ref<IQZModelOutputSocketDefVendor> GetOutputSocketDefVendor() override {
    return SocketDefVendor();
  }
  void SetOutputSocketDefVendor(IQZModelOutputSocketDefVendor* Value) override {
    UserEdit(this, [&] { SetSocketDefVendor(Value); });
  }

 protected:
  const TGUID& NameNamespace() const override;
  void DoDispose() override;

 private:
  Ref<IQZModelOutputSocketDef> fSocketDef;
};

// ---------------------------------------------------------------------------------------
// Collections.

// What the two collections share (TItems: the port items base; TItem: the generic item class;
// TItemsIntf: the base's interface, answered again for the generic one TIntf). Items added
// without a display name and name are shown as "Port" and the collection's identifier plus
// one (identifiers are not reused). A load clears the collection first.
template <class TItems, class TItem, class TItemsIntf, class TIntf>
class TQZModelGenericSocketItemsOf
    : public TQZImplementsForwarding<TItems, TQZForwards<TItemsIntf, IQZCustomCollectionDef>,
                                     IQZModelGenericSocketItems, TIntf> {
  using TBase = TQZImplementsForwarding<TItems, TQZForwards<TItemsIntf, IQZCustomCollectionDef>,
                                        IQZModelGenericSocketItems, TIntf>;

 public:
  // The collection belongs to an inner node of a supernode (swapped GUID namespaces).
  bool OwnerIsInner() const noexcept { return fOwnerIsInner; }
  bool AutoDisplayNames() const override { return true; }
  TItem* GenericItemAt(int32_t index) const { return static_cast<TItem*>(this->GetItem(index)); }
  TItem* AddGenericItem() { return static_cast<TItem*>(this->CreateItem()); }
  // An item with that GUID and name (the GUID is not recomputed from the name).
  TItem* AddItemWithGuid(const TGUID& guid, std::string_view name) {
    return static_cast<TItem*>(this->AddItemWithGuidAndName(guid, name));
  }
  // Every item is read back from the configuration.
  void LoadItemsEx(IQZConfigReaderElement* reader, uint8_t mode) override {
    if (mode == clmReplace) this->Clear();
    TQZNamedGuidedCollection::LoadItemsEx(reader, mode);
  }

  // IQZModelGenericSocketItems' own members (Clear, Delete and Move answer as the collection
  // definition does).
  void DeleteGenericSocketItem(IQZModelGenericSocketItem* Item) override {
    this->DeleteItemIntf(Item);
  }
  Ref<IQZModelGenericSocketItem> AddGenericSocketItem() override {
    return QueryItemInterface<IQZModelGenericSocketItem>(AddGenericItem());
  }
  Ref<IQZModelGenericSocketItem> GenericSocketItemAt(int32_t Index) override {
    return QueryItemInterface<IQZModelGenericSocketItem>(this->GetItem(Index));
  }

 protected:
  template <class... A>
  explicit TQZModelGenericSocketItemsOf(bool ownerIsInner, A&&... args) noexcept
      : TBase(std::forward<A>(args)...), fOwnerIsInner(ownerIsInner) {}

 private:
  bool fOwnerIsInner;
};

class TQZModelGenericInputSocketItems
    : public TQZModelGenericSocketItemsOf<TQZModelInputSocketItems, TQZModelGenericInputSocketItem,
                                          IQZModelInputSocketItems,
                                          IQZModelGenericInputSocketItems> {
  QZ_CLASS(TQZModelGenericInputSocketItems, TQZModelInputSocketItems)
  QZ_PUBLISHED(TQZModelGenericInputSocketItems)

 public:
  explicit TQZModelGenericInputSocketItems(TQZObject* owner = nullptr,
                                           IQZInterfacesScope* scope = nullptr,
                                           bool ownerIsInner = false) noexcept;
  TQZModelGenericInputSocketItem* AddGenericInputItem() { return AddGenericItem(); }

  void DeleteGenericInputSocketItem(IQZModelGenericInputSocketItem* Item) override {
    DeleteItemIntf(Item);
  }
  Ref<IQZModelGenericInputSocketItem> AddGenericInputSocketItem() override {
    return QueryItemInterface<IQZModelGenericInputSocketItem>(AddGenericItem());
  }
  Ref<IQZModelGenericInputSocketItem> GenericInputSocketItemAt(int32_t Index) override {
    return QueryItemInterface<IQZModelGenericInputSocketItem>(GetItem(Index));
  }

 protected:
  // Items of a subclass of the generic item.
  TQZModelGenericInputSocketItems(TQZObject* owner, TQZItemClass itemClass,
                                  IQZInterfacesScope* scope, bool ownerIsInner) noexcept;
};

class TQZModelGenericOutputSocketItems
    : public TQZModelGenericSocketItemsOf<
          TQZModelOutputSocketItems, TQZModelGenericOutputSocketItem, IQZModelOutputSocketItems,
          IQZModelGenericOutputSocketItems> {
  QZ_CLASS(TQZModelGenericOutputSocketItems, TQZModelOutputSocketItems)
  QZ_PUBLISHED(TQZModelGenericOutputSocketItems)

 public:
  explicit TQZModelGenericOutputSocketItems(TQZObject* owner = nullptr,
                                            IQZInterfacesScope* scope = nullptr,
                                            bool ownerIsInner = false) noexcept;
  TQZModelGenericOutputSocketItem* AddGenericOutputItem() { return AddGenericItem(); }

  void DeleteGenericOutputSocketItem(IQZModelGenericOutputSocketItem* Item) override {
    DeleteItemIntf(Item);
  }
  Ref<IQZModelGenericOutputSocketItem> AddGenericOutputSocketItem() override {
    return QueryItemInterface<IQZModelGenericOutputSocketItem>(AddGenericItem());
  }
  Ref<IQZModelGenericOutputSocketItem> GenericOutputSocketItemAt(int32_t Index) override {
    return QueryItemInterface<IQZModelGenericOutputSocketItem>(GetItem(Index));
  }

 protected:
  TQZModelGenericOutputSocketItems(TQZObject* owner, TQZItemClass itemClass,
                                   IQZInterfacesScope* scope, bool ownerIsInner) noexcept;
};

// ---------------------------------------------------------------------------------------
// The check of a supernode's port items.

// One port as the check reads it.
struct TQZGenericPortInfo {
  std::string DisplayName;
  bool Typed = false;    // has a port kind
  bool Unnamed = false;  // EmptyName
};

// The message of the check, empty when the ports are valid. Each list is the display names
// joined by ", "; the non-empty ones follow one another after CR LF, in this order:
//   "The following input types are not specified: <inputs without kind>"
//   "The following output types are not specified: <outputs without kind>"
//   "No name of the following inputs specified: <unnamed inputs, only with two or more>"
//   "No name of the following outputs specified: <unnamed outputs, likewise>"
// and when either unnamed list is not empty, CR LF "Port name can be unspecified only if the
// port is single" last.
std::string GenericPortsCheckMessage(const std::vector<TQZGenericPortInfo>& inputs,
                                     const std::vector<TQZGenericPortInfo>& outputs);
// The ports of the two collections (either may be nil).
std::vector<TQZGenericPortInfo> GenericPortInfos(TQZModelGenericInputSocketItems* items);
std::vector<TQZGenericPortInfo> GenericPortInfos(TQZModelGenericOutputSocketItems* items);

// Module initialisation: the configuration types of the four classes.
void RegisterGenericSocketItems();
void FinalizeGenericSocketItems() noexcept;

}  // namespace qz
