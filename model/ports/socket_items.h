// The ports of a component: two named, GUID-identified collections of port items, the inputs
// and the outputs, each item owning one port made from one port definition item
// (model/ports/socket_def_items.h). The component builds them from its vendor's definitions,
// stores them under its own keys and loads them back; on the input side a multiple
// definition grows and shrinks at run time (AddSocket, DeleteSocket).
//
//     auto* inputs = New<TQZModelInputSocketItems>(component, scope, dynamic, customizable,
//                                                  ownerCallback);
//     inputs->BuildSockets(vendor->get_InputSocketDefs().get());
//     inputs->AddSocket(multipleDef.get());   // one more port of that definition
//
// A port vendor is found for a definition in the port mapping locator of the component's
// scope (by the GUID of the definition's vendor); each port's context is linked to that scope
// with its item's weak item reference, so a port can name its item.
//
// Stored form of an item: "Guid", "Name", "DisplayName", then the child "Socket" (the port's
// own configuration, typed with the port's scheme) and, for a port that a synchronised load
// replaces (one added at run time, or any port of a multiple definition on a customizable
// side), "SocketDefItemGuid" (the GUID of its definition item) from which loading makes it
// again.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "config/config_intf_forward.h"
#include "config/guided_collection.h"
#include "core/text/format.h"
#include "model/model_intf.h"
#include "model/ports/socket_def_items.h"

namespace qz {

inline constexpr TQZMessage<0> SPortNotFound = "Port not found in the list";
inline constexpr TQZMessage<0> SFailedAddNonMultiplePort =
    "Failed to add non-multiple port dynamically";
inline constexpr TQZMessage<0> SMaxMultiplePortCount = "Maximum multiple port count reached";
inline constexpr TQZMessage<0> SFailedDeleteNonDynamicPort = "Failed to delete non-dynamic port";

class TQZModelSocketItems;

// ---------------------------------------------------------------------------------------
// Items.

class TQZModelSocketItem : public TQZNamedGuidedCollectionItem {
  QZ_CLASS(TQZModelSocketItem, TQZNamedGuidedCollectionItem)
  QZ_PUBLISHED(TQZModelSocketItem)

 public:
  // The word the messages use.
  std::string_view ItemTypeName() const override { return "Port"; }
  TGUID GuidFromKey(std::string_view key) const override {
    return NameGuid(key, {coIdentifiers}, NameNamespace());
  }
  // The port (nil: none).
  virtual Ref<IQZModelSocket> GetSocket() const { return nullptr; }
  // The access reference the port's Initialize answered; kept for the item's life.
  const Ref<IQZModelSocketAccessReference>& SocketAccess() const noexcept { return fSocketAccess; }
  // The port was added at run time (or made again from a stored "SocketDefItemGuid").
  bool DynamicPort() const noexcept { return fDynamicPort; }
  void SetDynamicPort(bool value) noexcept { fDynamicPort = value; }
  // The port's parameters (empty without a port) and definition (nil).
  TQZSocketParameters SocketParameters() const;
  Ref<IQZModelSocketDef> SocketDef() const;
  TQZModelSocketItems* SocketItems() const noexcept;

  // "SocketDefItemGuid": written for a port with spDynamic and spMultiple (the ports a
  // synchronised load removes) whose definition item the owner finds; loading a GUID that is
  // not null makes the port again.
  TGUID GetSocketDefItemGuid() const;
  bool IsSocketDefItemGuidStored() const;
  void LoadSocketDefItemGuid(const TGUID& guid) { LoadSocketDef(guid); }
  // "Socket": the port's own configuration (nothing without a port).
  void LoadSocket(IQZConfigReaderElement* parent);
  void SaveSocket(IQZConfigWriterElement* parent);

 protected:
  virtual const TGUID& NameNamespace() const = 0;
  // Makes the port of a stored run-time item; nothing here (the output side has none).
  virtual void LoadSocketDef(const TGUID& /*defItemGuid*/) {}
  // The key; then an item without a port whose GUID is that of an item the running
  // synchronised load removed gets a port of the removed one's definition, before its
  // settings (and its port's) load.
  void LoadKey(IQZConfigReaderElement* reader, const TGUID& guid) override;
  // A port of def (of the item's direction) made through the collection's mapping locator.
  virtual void RestoreSocket(IQZModelSocketDef* def, bool dynamic) = 0;
  // Links a new port's context to the collection's scope with the item's weak item
  // reference in it.
  void InitializeSocketContext(IUnknown* socket);
  // Keeps the access reference of a new port; the previous port, if any, is disposed. The
  // item reports a change.
  void ReplaceSocketAccess(Ref<IQZModelSocketAccessReference> access);
  // What the items' CreateSocket does, for the port held in held: create makes the port from
  // the Vendor that locator answers for def's vendor.
  template <Interface Vendor, class Socket, class Def, class Locator, class Create>
  void CreateSocketWith(Ref<Socket>& held, Def* def, Locator* locator, bool dynamic,
                        Create&& create);
  void DoDispose() override;

 private:
  Ref<IQZModelSocketAccessReference> fSocketAccess;
  bool fDynamicPort = false;
};

class TQZModelInputSocketItem
    : public TQZImplementsForwarding<TQZModelSocketItem, TQZForwards<IQZNamedGuidedCollectionItem>,
                                     IQZModelInputSocketItem> {
  QZ_CLASS(TQZModelInputSocketItem, TQZModelSocketItem)

 public:
  Ref<IQZModelSocket> GetSocket() const override;
  Ref<IQZModelSocket> get_Socket() override { return GetSocket(); }
  Ref<IQZModelInputSocket> GetInputSocket() override { return fSocket; }
  // Nothing when the port's definition is def already. Otherwise the port vendor serving
  // def's vendor (from locator) creates a port, its context is linked, and it is initialised
  // with def (spDynamic added when dynamic or the collection is customizable). A nil def
  // leaves the item without a port.
  void CreateSocket(IQZModelInputSocketDef* def, IQZModelInputSocketMappingVendorsLocator* locator,
                    bool dynamic);

 protected:
  const TGUID& NameNamespace() const override { return kInputSocketItemNamespace; }
  // A GUID that is not null marks the item as a run-time port; the owner's definition item of
  // that GUID, when it holds a definition, gives it its port.
  void LoadSocketDef(const TGUID& defItemGuid) override;
  void RestoreSocket(IQZModelSocketDef* def, bool dynamic) override;
  void DoDispose() override;

 private:
  Ref<IQZModelInputSocket> fSocket;
};

class TQZModelOutputSocketItem
    : public TQZImplementsForwarding<TQZModelSocketItem, TQZForwards<IQZNamedGuidedCollectionItem>,
                                     IQZModelOutputSocketItem> {
  QZ_CLASS(TQZModelOutputSocketItem, TQZModelSocketItem)

 public:
  Ref<IQZModelSocket> GetSocket() const override;
  Ref<IQZModelSocket> get_Socket() override { return GetSocket(); }
  Ref<IQZModelOutputSocket> GetOutputSocket() override { return fSocket; }
  // As the input item's.
  void CreateSocket(IQZModelOutputSocketDef* def,
                    IQZModelOutputSocketMappingVendorsLocator* locator, bool dynamic);
  // The item keeps no port any more; the port goes as on a replacement.
  void ReleaseSocket();

 protected:
  const TGUID& NameNamespace() const override { return kOutputSocketItemNamespace; }
  void RestoreSocket(IQZModelSocketDef* def, bool dynamic) override;
  void DoDispose() override;

 private:
  Ref<IQZModelOutputSocket> fSocket;
};

// ---------------------------------------------------------------------------------------
// Collections.

class TQZModelSocketItems : public TQZNamedGuidedCollection {
  QZ_CLASS(TQZModelSocketItems, TQZNamedGuidedCollection)

 public:
  // scope: the component's (uncounted); dynamic: loading replaces the run-time ports and
  // puts the items in definition order; customizable: every port gets spDynamic; owner: the
  // component's callback (uncounted; the output side has none).
  TQZModelSocketItems(TQZObject* owner, TQZItemClass itemClass, IQZInterfacesScope* scope,
                      bool dynamic, bool customizable, IQZModelSocketItemsOwner* callback) noexcept
      : TQZNamedGuidedCollection(owner, itemClass),
        fScope(scope),
        fCallback(callback),
        fDynamic(dynamic),
        fCustomizable(customizable) {}

  // Names are valid identifiers; no uniqueness check, no name index.
  TQZCollectionOptions Options() const override { return {coIdentifiers}; }
  std::string ItemBaseName() const override { return "Socket"; }

  IQZInterfacesScope* Scope() const noexcept { return fScope; }
  bool Dynamic() const noexcept { return fDynamic; }
  bool Customizable() const noexcept { return fCustomizable; }
  IQZModelSocketItemsOwner* Callback() const noexcept { return fCallback; }

  TQZModelSocketItem* SocketItemObjectAt(int32_t index) const {
    return static_cast<TQZModelSocketItem*>(GetItem(index));
  }
  // The item holding that very port, nil when none does. With more than five items the
  // port's context names its item; otherwise (or when it names none of this collection) the
  // items are searched in order.
  TQZModelSocketItem* FindSocketItemObject(IQZModelSocket* socket) const;
  // Raises "Port not found in the list".
  TQZModelSocketItem* GetSocketItemObject(IQZModelSocket* socket) const;
  // Some item's port has every parameter given.
  bool ExistsSocketsWith(TQZSocketParameters params) const;
  // Whether AddSocket may add a port for def: a multiple definition that has a definition
  // item of the owner and whose maximum (negative: none) is above the number of its ports.
  // Answers true exactly where AddSocket succeeds (false on the output side, which has no
  // owner).
  bool AllowAdd(IQZModelSocketDef* def) const;
  // The definition items, through the owner (nil on the output side; on the input side only
  // for an input definition).
  virtual Ref<IQZModelSocketDefItem> FindSocketDefItem(IQZModelSocketDef* /*def*/) const {
    return nullptr;
  }
  virtual Ref<IQZModelSocketDefItem> FindSocketDefItemByGuid(const TGUID& /*guid*/) const {
    return nullptr;
  }
  virtual Ref<IQZModelSocketDefItems> GetSocketDefItems() const { return nullptr; }
  // Deletes, last first, every item whose port has both spDynamic and spMultiple.
  void DeleteDynamicSockets();

  // A plain load (LoadConfig) of a Dynamic collection synchronises: the ports with spDynamic
  // and spMultiple go, stored items are merged by GUID (an unknown GUID makes a new item at
  // its position, with a port from its "SocketDefItemGuid", else with a port of the definition
  // that the removed item of its GUID had) and the items are put in definition order, those
  // of a multiple definition keeping their stored order. Otherwise, or while the thread's execution
  // context holds an IQZLoadModelSocketsConfigurationContext for this collection that allows no
  // recreation, stored items load into the items of their GUID, else into the item at their
  // position when that item has the stored name; a stored item that fits no item is left out,
  // so the ports keep their names and a shorter list raises nothing (a node then finds the
  // component's ports do not match its own).
  void LoadItemsEx(IQZConfigReaderElement* reader, uint8_t mode) override;

 protected:
  TQZCustomCollectionItem* LoadItemByKey(IQZConfigReaderElement* element, bool matchOnly,
                                         int32_t position, bool& created) override;
  // The number of ports of def (those with spMultiple) and the index of the last (-1).
  int32_t CountSocketsOf(IQZModelSocketDef* def, int32_t& last) const;
  // What adding a port for a definition starts from.
  struct TAddition {
    Ref<IQZModelMultipleSocketDef> Multiple;
    Ref<IQZModelSocketDefItem> DefItem;
    int32_t Count = 0;  // the definition's ports
    int32_t Last = -1;  // the index of its last port
  };
  // The checks of AddSocket, in its order: def must be multiple, with a maximum above 0, have
  // a definition item of the owner, and have fewer ports than its maximum (negative: no
  // limit). Without raise a failing check answers false; with it, it raises its message
  // ("Failed to add non-multiple port dynamically", "Maximum multiple port count reached").
  bool CheckAddSocket(IQZModelSocketDef* def, bool raise, TAddition& addition) const;
  // The mapping locator of the scope (the scope's not-found error when absent).
  Ref<IUnknown> ScopeLocator(const TGUID& iid) const;

 private:
  friend class TQZModelSocketItem;
  // A port a synchronised load removed: its item's GUID, its definition, its run-time mark.
  struct TRemovedPort {
    TGUID Guid;
    Ref<IQZModelSocketDef> Def;
    bool Dynamic = false;
  };
  void PutInDefinitionOrder();
  // The removed port of that GUID while a synchronised load runs (nil: none).
  const TRemovedPort* FindRemovedPort(const TGUID& guid) const;

  std::vector<TRemovedPort> fRemovedPorts;
  IQZInterfacesScope* fScope;
  IQZModelSocketItemsOwner* fCallback;
  bool fDynamic;
  bool fCustomizable;
};

// The port items of Intf (a descendant of IQZModelSocketItems) on TQZModelSocketItems: the
// collection's members answered as the named guided collection's, IQZModelSocketItems' own
// here.
template <Interface Intf>
class TQZModelSocketItemsOf
    : public TQZImplementsForwarding<TQZModelSocketItems, TQZForwards<IQZNamedGuidedCollection>,
                                     Intf> {
  using Inherited =
      TQZImplementsForwarding<TQZModelSocketItems, TQZForwards<IQZNamedGuidedCollection>, Intf>;

 public:
  using Inherited::Inherited;

  QZ_NAMED_GUIDED_ITEM_LOOKUPS(IQZModelSocketItem, SocketItem, SocketItemObjectAt, IQZModelSocket,
                               FindSocketItemObject, GetSocketItemObject)
  bool ExistsSockets(TQZSocketParameters Parameters) override {
    return this->ExistsSocketsWith(Parameters);
  }
  bool AllowAddSocket(IQZModelSocketDef* SocketDef) override { return this->AllowAdd(SocketDef); }
};

class TQZModelInputSocketItems : public TQZModelSocketItemsOf<IQZModelInputSocketItems> {
  QZ_CLASS(TQZModelInputSocketItems, TQZModelSocketItems)
  QZ_PUBLISHED(TQZModelInputSocketItems)

 public:
  explicit TQZModelInputSocketItems(TQZObject* owner = nullptr, IQZInterfacesScope* scope = nullptr,
                                    bool dynamic = false, bool customizable = false,
                                    IQZModelSocketItemsOwner* callback = nullptr) noexcept
      : TQZModelSocketItemsOf(owner, ItemClassOf<TQZModelInputSocketItem>(), scope, dynamic,
                              customizable, callback) {}
  // The items of a kind of its own (a TQZModelInputSocketItem descendant).
  TQZModelInputSocketItems(TQZObject* owner, TQZItemClass itemClass, IQZInterfacesScope* scope,
                           bool dynamic, bool customizable,
                           IQZModelSocketItemsOwner* callback) noexcept
      : TQZModelSocketItemsOf(owner, itemClass, scope, dynamic, customizable, callback) {}

  TQZModelInputSocketItem* InputItemAt(int32_t index) const {
    return static_cast<TQZModelInputSocketItem*>(GetItem(index));
  }
  // Rebuilds every item from the definition items, in their order: one item per definition
  // (its GUID, name and display name), none for a multiple definition whose minimum is below
  // 1, and for a multiple one the minimum's further items.
  void BuildSockets(IQZModelInputSocketDefItems* defs);
  // One more port of a multiple definition (see docs/model.md); the owner hears SocketAdded.
  TQZModelInputSocketItem* AddSocket(IQZModelSocketDef* ASocketDef);
  // Deletes an item of this collection whose port has spDynamic and spMultiple; the owner
  // hears SocketDeleted with its former index.
  void DeleteSocket(IUnknown* socketItem);
  // A new item for def at position (appended below 1 or past the end): named and identified
  // as its definition item when maxOccurs is 1, else unnamed and shown as the definition
  // item's display name and its number.
  TQZModelInputSocketItem* CreateSocketItem(IQZModelInputSocketDef* def,
                                            IQZModelSocketDefItem* defItem, int32_t position,
                                            int32_t number, int32_t maxOccurs, bool dynamic);
  Ref<IQZModelInputSocketMappingVendorsLocator> MappingLocator() const;

  Ref<IQZModelSocketDefItem> FindSocketDefItem(IQZModelSocketDef* def) const override;
  Ref<IQZModelSocketDefItem> FindSocketDefItemByGuid(const TGUID& guid) const override;
  Ref<IQZModelSocketDefItems> GetSocketDefItems() const override;

  QZ_NAMED_GUIDED_ITEM_LOOKUPS(IQZModelInputSocketItem, InputSocketItem, InputItemAt,
                               IQZModelSocket, FindSocketItemObject, GetSocketItemObject)
};

class TQZModelOutputSocketItems : public TQZModelSocketItemsOf<IQZModelOutputSocketItems> {
  QZ_CLASS(TQZModelOutputSocketItems, TQZModelSocketItems)
  QZ_PUBLISHED(TQZModelOutputSocketItems)

 public:
  explicit TQZModelOutputSocketItems(TQZObject* owner = nullptr,
                                     IQZInterfacesScope* scope = nullptr, bool dynamic = false,
                                     bool customizable = false,
                                     IQZModelSocketItemsOwner* callback = nullptr) noexcept
      : TQZModelSocketItemsOf(owner, ItemClassOf<TQZModelOutputSocketItem>(), scope, dynamic,
                              customizable, callback) {}

  // The items of a kind of its own (a TQZModelOutputSocketItem descendant).
  TQZModelOutputSocketItems(TQZObject* owner, TQZItemClass itemClass, IQZInterfacesScope* scope,
                            bool dynamic, bool customizable) noexcept
      : TQZModelSocketItemsOf(owner, itemClass, scope, dynamic, customizable, nullptr) {}

  TQZModelOutputSocketItem* OutputItemAt(int32_t index) const {
    return static_cast<TQZModelOutputSocketItem*>(GetItem(index));
  }
  // One item per definition item (its GUID, name and display name), in their order.
  void BuildSockets(IQZModelOutputSocketDefItems* defs);
  Ref<IQZModelOutputSocketMappingVendorsLocator> MappingLocator() const;

  QZ_NAMED_GUIDED_ITEM_LOOKUPS(IQZModelOutputSocketItem, OutputSocketItem, OutputItemAt,
                               IQZModelSocket, FindSocketItemObject, GetSocketItemObject)
};

// ---------------------------------------------------------------------------------------
// The execution-context value that a loader of an inner component makes current (with
// TQZContextValueGuard under IQZLoadModelSocketsConfigurationContext::IID).
class TQZLoadModelSocketsConfigurationContext
    : public TQZImplements<TQZCustomInterfacedObject, IQZLoadModelSocketsConfigurationContext> {
  QZ_CLASS(TQZLoadModelSocketsConfigurationContext, TQZCustomInterfacedObject)

 public:
  TQZLoadModelSocketsConfigurationContext(Ref<IQZModelSocketItems> sockets,
                                          bool allowRecreate) noexcept
      : fSockets(std::move(sockets)), fAllowRecreate(allowRecreate) {}
  Ref<IQZModelSocketItems> get_Sockets() override { return fSockets; }
  bool get_AllowRecreate() override { return fAllowRecreate; }

 private:
  Ref<IQZModelSocketItems> fSockets;
  bool fAllowRecreate;
};

// Module initialisation: the configuration types of the item and collection classes; the
// finalisation releases them.
void RegisterModelSocketItems();
void FinalizeModelSocketItems() noexcept;

}  // namespace qz
