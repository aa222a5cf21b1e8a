// The port definitions of a node kind: two named, GUID-identified collections (inputs and
// outputs) that an engine vendor fills once, through builder wrappers, while it builds its
// definitions (model/vendors/model_vendors.h); components build their port items from them
// (model/ports/socket_items.h) and the web client reads them.
//
//     void TFooEngineVendor::BuildSocketDefs(IQZModelInputSocketDefItemsBuilder* inputs, ...) {
//       Ref<IQZModelInputSocketDefItemBuilder> item = inputs->get_Add();
//       item->set_Name("DataSource");          // the name-based GUID of "DATASOURCE"
//       item->set_DisplayName("Data source");
//       item->set_SocketDef(def.get());        // def: made by its definition vendor
//     }
//
// An item's GUID is the RFC 4122 version 3 GUID of its name in ASCII upper case, in the
// namespace of its direction, so two vendors that name a port alike give it one GUID; the port
// items of a component take their definition item's GUID.
#pragma once

#include <string_view>
#include <vector>

#include "config/config_intf_forward.h"
#include "config/guided_collection.h"
#include "core/text/format.h"
#include "model/model_intf.h"

namespace qz {

inline constexpr TQZMessage<0> SSocketDefNotFound = "Socket definition not found in the list";

// The namespaces of the name-based GUIDs of port and port-definition items, and of a
// definition of the independent "BaseNode" port.
inline constexpr TGUID kInputSocketItemNamespace = Guid("{73EE55B3-5DA1-3ED1-825C-EB44995D75F5}");
inline constexpr TGUID kOutputSocketItemNamespace = Guid("{D2DEFA2E-DE04-348E-8953-B5B9F17D1C08}");
inline constexpr TGUID kIndependentSocketDefNamespace =
    Guid("{788EAFF0-2204-354D-B04E-6CB9F5D6566B}");

// ---------------------------------------------------------------------------------------
// Items.

class TQZModelSocketDefItems;

// A port definition under a name: the name options of the collection make names valid
// identifiers, without a uniqueness check.
class TQZModelSocketDefItem : public TQZNamedGuidedCollectionItem {
  QZ_CLASS(TQZModelSocketDefItem, TQZNamedGuidedCollectionItem)

 public:
  // The word the messages use.
  std::string_view ItemTypeName() const override { return "Port"; }
  TGUID GuidFromKey(std::string_view key) const override {
    return NameGuid(key, {coIdentifiers}, NameNamespace());
  }
  // The definition (nil: none), as the direction's definition interface.
  virtual Ref<IQZModelSocketDef> GetSocketDef() const { return nullptr; }
  // Keeps a definition of the item's direction (another kind is kept as nil) and links its
  // context to the collection's scope, with the item's weak item reference in it, so that the
  // definition can name its item.
  virtual void SetSocketDef(IQZModelSocketDef* def) = 0;
  TQZModelSocketDefItems* SocketDefItems() const noexcept;

 protected:
  virtual const TGUID& NameNamespace() const = 0;
  // Links a definition's context as SetSocketDef describes.
  void InitializeDefContext(IUnknown* def);
};

// An item of one direction: it keeps a definition of that direction, as DefIntf.
template <Interface ItemIntf, Interface DefIntf>
class TQZModelSocketDefItemOf
    : public TQZImplementsForwarding<TQZModelSocketDefItem,
                                     TQZForwards<IQZNamedGuidedCollectionItem>, ItemIntf> {
  QZ_CLASS(TQZModelSocketDefItemOf, TQZModelSocketDefItem)

 public:
  Ref<IQZModelSocketDef> GetSocketDef() const override {
    return fSocketDef ? Ref<IQZModelSocketDef>(fSocketDef.get()) : nullptr;
  }
  void SetSocketDef(IQZModelSocketDef* def) override {
    Ref<DefIntf> typed = def ? Ref<IQZModelSocketDef>(def).As<DefIntf>() : nullptr;
    if (typed) this->InitializeDefContext(typed.get());
    fSocketDef = std::move(typed);
  }
  Ref<IQZModelSocketDef> get_SocketDef() override { return GetSocketDef(); }

 protected:
  const Ref<DefIntf>& TypedSocketDef() const noexcept { return fSocketDef; }
  void DoDispose() override {
    fSocketDef.reset();
    TQZImplements<TQZModelSocketDefItem, ItemIntf>::DoDispose();
  }

 private:
  Ref<DefIntf> fSocketDef;
};

class TQZModelInputSocketDefItem
    : public TQZModelSocketDefItemOf<IQZModelInputSocketDefItem, IQZModelInputSocketDef> {
  QZ_CLASS(TQZModelInputSocketDefItem, TQZModelSocketDefItem)

 public:
  Ref<IQZModelInputSocketDef> GetInputSocketDef() override { return TypedSocketDef(); }

 protected:
  const TGUID& NameNamespace() const override { return kInputSocketItemNamespace; }
};

class TQZModelOutputSocketDefItem
    : public TQZModelSocketDefItemOf<IQZModelOutputSocketDefItem, IQZModelOutputSocketDef> {
  QZ_CLASS(TQZModelOutputSocketDefItem, TQZModelSocketDefItem)

 public:
  Ref<IQZModelOutputSocketDef> GetOutputSocketDef() override { return TypedSocketDef(); }

 protected:
  const TGUID& NameNamespace() const override { return kOutputSocketItemNamespace; }
};

// ---------------------------------------------------------------------------------------
// Collections.

class TQZModelSocketDefItems : public TQZNamedGuidedCollection {
  QZ_CLASS(TQZModelSocketDefItems, TQZNamedGuidedCollection)

 public:
  using TQZNamedGuidedCollection::TQZNamedGuidedCollection;

  // Names are valid identifiers; no uniqueness check, no name index.
  TQZCollectionOptions Options() const override { return {coIdentifiers}; }
  std::string ItemBaseName() const override { return "Socket"; }

  // The owning vendor's scope (uncounted), set right after creation; the definitions'
  // contexts are linked to it.
  IQZInterfacesScope* Scope() const noexcept { return fScope; }
  void SetScope(IQZInterfacesScope* scope) noexcept { fScope = scope; }

  TQZModelSocketDefItem* DefItemAt(int32_t index) const {
    return static_cast<TQZModelSocketDefItem*>(GetItem(index));
  }
  // The item holding that very definition, nil when none does. With more than five items the
  // definition's context names its item; otherwise (or when it names none of this collection)
  // the items are searched in order.
  TQZModelSocketDefItem* FindDefItem(IQZModelSocketDef* def) const;
  // Raises "Socket definition not found in the list".
  TQZModelSocketDefItem* GetDefItem(IQZModelSocketDef* def) const;
  // The ascending indexes of the items whose definition has every parameter given.
  std::vector<int32_t> IndexesByParams(TQZSocketParameters params) const;
  bool ExistsDefs(TQZSocketParameters params) const;

 private:
  IQZInterfacesScope* fScope = nullptr;
};

// The definition items of Intf (a descendant of IQZModelSocketDefItems) on
// TQZModelSocketDefItems: the collection's members answered as the named guided collection's,
// IQZModelSocketDefItems' own here.
template <Interface Intf>
class TQZModelSocketDefItemsOf
    : public TQZImplementsForwarding<TQZModelSocketDefItems, TQZForwards<IQZNamedGuidedCollection>,
                                     Intf> {
  using Inherited =
      TQZImplementsForwarding<TQZModelSocketDefItems, TQZForwards<IQZNamedGuidedCollection>, Intf>;

 public:
  using Inherited::Inherited;

  QZ_NAMED_GUIDED_ITEM_LOOKUPS(IQZModelSocketDefItem, SocketDefItem, DefItemAt, IQZModelSocketDef,
                               FindDefItem, GetDefItem)
  std::vector<int32_t> ItemsIndexByParams(TQZSocketParameters Parameters) override {
    return this->IndexesByParams(Parameters);
  }
  bool ExistsSocketDefs(TQZSocketParameters Parameters) override {
    return this->ExistsDefs(Parameters);
  }
};

class TQZModelInputSocketDefItems : public TQZModelSocketDefItemsOf<IQZModelInputSocketDefItems> {
  QZ_CLASS(TQZModelInputSocketDefItems, TQZModelSocketDefItems)

 public:
  explicit TQZModelInputSocketDefItems(TQZObject* owner = nullptr, TQZItemClass = {}) noexcept
      : TQZModelSocketDefItemsOf(owner, ItemClassOf<TQZModelInputSocketDefItem>()) {}

  // Appends an item named name (a valid identifier) holding def. Its GUID is the name-based
  // GUID of the name in the "BaseNode" namespace when useParameters is set and def has
  // spIndependent, else in the input namespace.
  TQZModelInputSocketDefItem* AddSocketDef(std::string_view name, std::string_view displayName,
                                           IQZModelSocketDef* def, bool useParameters);
  TQZModelInputSocketDefItem* InputDefItemAt(int32_t index) const {
    return static_cast<TQZModelInputSocketDefItem*>(GetItem(index));
  }

  QZ_NAMED_GUIDED_ITEM_LOOKUPS(IQZModelInputSocketDefItem, InputSocketDefItem, DefItemAt,
                               IQZModelSocketDef, FindDefItem, GetDefItem)
};

class TQZModelOutputSocketDefItems : public TQZModelSocketDefItemsOf<IQZModelOutputSocketDefItems> {
  QZ_CLASS(TQZModelOutputSocketDefItems, TQZModelSocketDefItems)

 public:
  explicit TQZModelOutputSocketDefItems(TQZObject* owner = nullptr, TQZItemClass = {}) noexcept
      : TQZModelSocketDefItemsOf(owner, ItemClassOf<TQZModelOutputSocketDefItem>()) {}

  TQZModelOutputSocketDefItem* OutputDefItemAt(int32_t index) const {
    return static_cast<TQZModelOutputSocketDefItem*>(GetItem(index));
  }

  QZ_NAMED_GUIDED_ITEM_LOOKUPS(IQZModelOutputSocketDefItem, OutputSocketDefItem, DefItemAt,
                               IQZModelSocketDef, FindDefItem, GetDefItem)
};

// ---------------------------------------------------------------------------------------
// Builders: separate objects over an item or a collection, handed out only while the vendor
// builds, so the collections themselves answer no editing interface.

// Holds its item; answers every read member by forwarding and adds the three setters.
template <class Item, Interface ItemIntf, Interface BuilderIntf>
class TQZModelSocketDefItemBuilderOf
    : public TQZImplements<TQZCustomInterfacedObject, IQZModelSocketDefItemBuilder, BuilderIntf> {
  QZ_CLASS(TQZModelSocketDefItemBuilderOf, TQZCustomInterfacedObject)

 public:
  using TargetItem = Item;
  explicit TQZModelSocketDefItemBuilderOf(Item* item)
      : fItem(item), fKeep(QueryItemInterface<ItemIntf>(item)) {}

  int32_t get_Index() override { return fItem->get_Index(); }
  Ref<IQZItems> GetItemParent() override { return fItem->GetItemParent(); }
  Ref<IQZCustomCollection> GetCustomCollection() override { return fItem->GetCustomCollection(); }
  std::string get_DisplayName() override { return fItem->get_DisplayName(); }
  Ref<IQZGuidedCollection> GetGuidedCollection() override { return fItem->GetGuidedCollection(); }
  TGUID get_Guid() override { return fItem->get_Guid(); }
  std::string get_Name() override { return fItem->get_Name(); }
  Ref<IQZNamedGuidedCollection> GetNamedGuidedCollection() override {
    return fItem->GetNamedGuidedCollection();
  }
  Ref<IQZModelSocketDef> get_SocketDef() override { return fItem->GetSocketDef(); }
  void set_DisplayName(std::string_view Value) override { fItem->SetDisplayName(Value); }
  // The name and its name-based GUID (an empty name: a random GUID).
  void set_Name(std::string_view Value) override { fItem->SetName(Value); }
  void set_SocketDef(IQZModelSocketDef* Value) override { fItem->SetSocketDef(Value); }
  Item* Target() const noexcept { return fItem; }

 private:
  Item* fItem;
  Ref<ItemIntf> fKeep;
};

class TQZModelInputSocketDefItemBuilder
    : public TQZModelSocketDefItemBuilderOf<TQZModelInputSocketDefItem, IQZModelInputSocketDefItem,
                                            IQZModelInputSocketDefItemBuilder> {
  QZ_CLASS(TQZModelInputSocketDefItemBuilder, TQZCustomInterfacedObject)

 public:
  using TQZModelSocketDefItemBuilderOf::TQZModelSocketDefItemBuilderOf;
  Ref<IQZModelInputSocketDef> GetInputSocketDef() override { return Target()->GetInputSocketDef(); }
};

class TQZModelOutputSocketDefItemBuilder
    : public TQZModelSocketDefItemBuilderOf<TQZModelOutputSocketDefItem,
                                            IQZModelOutputSocketDefItem,
                                            IQZModelOutputSocketDefItemBuilder> {
  QZ_CLASS(TQZModelOutputSocketDefItemBuilder, TQZCustomInterfacedObject)

 public:
  using TQZModelSocketDefItemBuilderOf::TQZModelSocketDefItemBuilderOf;
  Ref<IQZModelOutputSocketDef> GetOutputSocketDef() override {
    return Target()->GetOutputSocketDef();
  }
};

// Wraps a collection without owning it; answers every read member by forwarding and adds
// get_Add, getItem (an item builder) and Delete. ItemBuilder wraps one of its items and is
// handed out as ItemBuilderIntf.
template <class Items, Interface BuilderIntf, class ItemBuilder, Interface ItemBuilderIntf>
class TQZModelSocketDefItemsBuilderOf
    : public TQZImplements<TQZCustomInterfacedObject, IQZModelSocketDefItemsBuilder, BuilderIntf> {
  QZ_CLASS(TQZModelSocketDefItemsBuilderOf, TQZCustomInterfacedObject)

 public:
  explicit TQZModelSocketDefItemsBuilderOf(Items* items) noexcept : fItems(items) {}

  int32_t get_Count() override { return fItems->get_Count(); }
  Ref<IUnknown> getItem(int32_t index) override { return fItems->getItem(index); }
  Ref<IQZCustomCollectionItem> CustomItemAt(int32_t index) override {
    return fItems->CustomItemAt(index);
  }
  Ref<IQZGuidedCollectionItem> GuidedCollectionItemAt(int32_t index) override {
    return fItems->GuidedCollectionItemAt(index);
  }
  Ref<IQZGuidedCollectionItem> FindItemByGuid(const TGUID& guid) override {
    return fItems->FindItemByGuid(guid);
  }
  Ref<IQZGuidedCollectionItem> ItemByGuid(const TGUID& guid) override {
    return fItems->ItemByGuid(guid);
  }
  Ref<IQZNamedGuidedCollectionItem> NamedGuidedItemAt(int32_t index) override {
    return fItems->NamedGuidedItemAt(index);
  }
  Ref<IQZNamedGuidedCollectionItem> FindItemByName(std::string_view name) override {
    return fItems->FindItemByName(name);
  }
  Ref<IQZNamedGuidedCollectionItem> ItemByName(std::string_view name) override {
    return fItems->ItemByName(name);
  }
  bool Exists(std::string_view name) override { return fItems->Exists(name); }
  int32_t IndexByName(std::string_view name) override { return fItems->IndexByName(name); }
  int32_t GetItemIndexByName(std::string_view name) override {
    return fItems->GetItemIndexByName(name);
  }
  QZ_NAMED_GUIDED_ITEM_LOOKUPS_VIA(IQZModelSocketDefItem, SocketDefItem, IQZModelSocketDef, fItems)
  std::vector<int32_t> ItemsIndexByParams(TQZSocketParameters Parameters) override {
    return fItems->ItemsIndexByParams(Parameters);
  }
  bool ExistsSocketDefs(TQZSocketParameters Parameters) override {
    return fItems->ExistsSocketDefs(Parameters);
  }
  void Delete(int32_t Index) override { fItems->Delete(Index); }
  Ref<IQZModelSocketDefItemBuilder> AddSocketDefItem() override {
    return AddItemBuilder().template As<IQZModelSocketDefItemBuilder>();
  }
  Ref<IQZModelSocketDefItemBuilder> SocketDefItemBuilderAt(int32_t Index) override {
    return ItemBuilderAt(Index).template As<IQZModelSocketDefItemBuilder>();
  }
  Items* Target() const noexcept { return fItems; }

 protected:
  // A builder over a new item, and over the item at Index.
  Ref<ItemBuilderIntf> AddItemBuilder() {
    using Item = typename ItemBuilder::TargetItem;
    return Make<ItemBuilder>(static_cast<Item*>(fItems->CreateItem()))
        .template As<ItemBuilderIntf>();
  }
  Ref<ItemBuilderIntf> ItemBuilderAt(int32_t Index) {
    using Item = typename ItemBuilder::TargetItem;
    return Make<ItemBuilder>(static_cast<Item*>(fItems->DefItemAt(Index)))
        .template As<ItemBuilderIntf>();
  }

 private:
  Items* fItems;
};

class TQZModelInputSocketDefItemsBuilder
    : public TQZModelSocketDefItemsBuilderOf<
          TQZModelInputSocketDefItems, IQZModelInputSocketDefItemsBuilder,
          TQZModelInputSocketDefItemBuilder, IQZModelInputSocketDefItemBuilder> {
  QZ_CLASS(TQZModelInputSocketDefItemsBuilder, TQZCustomInterfacedObject)

 public:
  using TQZModelSocketDefItemsBuilderOf::TQZModelSocketDefItemsBuilderOf;
  QZ_NAMED_GUIDED_ITEM_LOOKUPS_VIA(IQZModelInputSocketDefItem, InputSocketDefItem,
                                   IQZModelSocketDef, Target())
  Ref<IQZModelInputSocketDefItemBuilder> AddInputSocketDefItem() override {
    return AddItemBuilder();
  }
  Ref<IQZModelInputSocketDefItemBuilder> InputSocketDefItemBuilderAt(int32_t Index) override {
    return ItemBuilderAt(Index);
  }
};

class TQZModelOutputSocketDefItemsBuilder
    : public TQZModelSocketDefItemsBuilderOf<
          TQZModelOutputSocketDefItems, IQZModelOutputSocketDefItemsBuilder,
          TQZModelOutputSocketDefItemBuilder, IQZModelOutputSocketDefItemBuilder> {
  QZ_CLASS(TQZModelOutputSocketDefItemsBuilder, TQZCustomInterfacedObject)

 public:
  using TQZModelSocketDefItemsBuilderOf::TQZModelSocketDefItemsBuilderOf;
  QZ_NAMED_GUIDED_ITEM_LOOKUPS_VIA(IQZModelOutputSocketDefItem, OutputSocketDefItem,
                                   IQZModelSocketDef, Target())
  Ref<IQZModelOutputSocketDefItemBuilder> AddOutputSocketDefItem() override {
    return AddItemBuilder();
  }
  Ref<IQZModelOutputSocketDefItemBuilder> OutputSocketDefItemBuilderAt(int32_t Index) override {
    return ItemBuilderAt(Index);
  }
};

}  // namespace qz
