/*
 * Binds a link to one port of a component: beside the target's name the link keeps the port's
 * GUID, and both are needed to find the target. Reading goes from the GUID to the port, to the
 * list that port stands for, to the stored name. Setting goes backwards, from the value to its
 * collection to the first port carrying it. Both directions use the same two list helpers, so they
 * agree on what belongs to a port. The multi-link classes further down create such links per table
 * and find a variable's table through the same helpers.
 */
#include "model/control/socket_links.h"

#include <utility>

#include "config/published_props.h"
#include "core/errors/except_utils.h"

namespace qz {

namespace {

// A nil variable set and a set without elements both end as nil, so callers need a single test.
Ref<IQZVariableInfos> ElementsOf(const Ref<IQZVariables>& variables) {
  if (!variables) return nullptr;
  Ref<IQZVariableItems> items = variables->get_Elements();
  return items ? Ref<IQZVariableInfos>(items.get()) : nullptr;
}

// A socket that does not support the tuning interface is an ordinary case here and gives nil, not
// an error.
Ref<IQZVariableInfos> TunedElementsOf(IQZModelSocket* socket) {
  Ref<IQZTuneVariablesSocket> tuned = Ref<IUnknown>(socket).As<IQZTuneVariablesSocket>();
  if (!tuned) return nullptr;
  Ref<IQZTuneVariables> variables = tuned->get_Variables();
  return variables ? ElementsOf(Ref<IQZVariables>(variables.get())) : nullptr;
}

// Nil stays nil, so a result can be passed on without being tested first.
Ref<IQZCollection> AsCollection(const Ref<IQZVariableInfos>& infos) {
  return infos ? Ref<IQZCollection>(infos.get()) : nullptr;
}

Ref<IQZCollection> ColumnDefsOf(const Ref<IQZDataSource>& source) {
  if (!source) return nullptr;
  Ref<IQZColumnInfos> defs = source->get_ColumnDefs();
  return defs ? Ref<IQZCollection>(defs.get()) : nullptr;
}

// The port item of guid among the controller's ports; nil for a zero GUID or none.
template <class Controller>
Ref<IQZModelSocketItem> SocketItemOf(Controller* controller, const TGUID& guid) {
  // Clear leaves a zero GUID behind, so a cleared link is turned away before the controller is
  // asked for its ports.
  if (!controller || guid == TGUID{}) return nullptr;
  Ref<IQZModelSocketItems> items = controller->GetSocketItems();
  return items ? items->FindSocketItemByGuid(guid) : nullptr;
}

// The first port item whose list is the very collection, nil when none.
template <class Controller, class ListOf>
Ref<IQZModelSocketItem> CarryingSocketItem(Controller* controller, IUnknown* collection,
                                           ListOf listOf) {
  // A link without a controller matches no port, so its SetTarget refuses any value but nil.
  if (!controller || !collection) return nullptr;
  Ref<IQZModelSocketItems> items = controller->GetSocketItems();
  if (!items) return nullptr;
  for (int32_t i = 0, n = items->get_Count(); i < n; ++i) {
    Ref<IQZModelSocketItem> item = items->SocketItemAt(i);
    if (!item) continue;
    Ref<IUnknown> list = listOf(item.get());
    // The two sides are reached through different interfaces, so identity is tested with
    // SameInstance and not by comparing addresses. Equal contents do not count: another list
    // holding the same names is no match. If ports 0 and 2 carry one list, port 0 is returned.
    if (list && SameInstance(list.get(), collection)) return item;
  }
  return nullptr;
}

// The list that owns value, as a bare IUnknown ready for the identity test. An item that answers
// no collection still gets a second try through its column face. Nil from here makes SetTarget
// refuse the value.
Ref<IUnknown> CollectionOf(IUnknown* value) {
  if (Ref<IQZCollectionItem> item = Ref<IUnknown>(value).As<IQZCollectionItem>()) {
    Ref<IQZCollection> collection = item->get_Collection();
    if (collection) return Ref<IUnknown>(static_cast<IUnknown*>(collection.get()));
  }
  // A column answers its collection through its column face (an external definition too).
  if (Ref<IQZColumnInfo> column = Ref<IUnknown>(value).As<IQZColumnInfo>()) {
    Ref<IQZColumnInfos> infos = column->GetColumnInfos();
    if (infos) return Ref<IUnknown>(static_cast<IUnknown*>(infos.get()));
  }
  return nullptr;
}

// Serves the error texts of SetTarget. A value that is no collection item gives an empty name, so
// building the message does not fail on it.
std::string DisplayNameOf(IUnknown* value) {
  Ref<IQZCollectionItem> item = Ref<IUnknown>(value).As<IQZCollectionItem>();
  return item ? item->get_DisplayName() : std::string();
}

}  // namespace

// The socket type picks the interface: an output port stands for the variables it gives out, any
// other port for those it tunes. An output port without the variables interface ends as nil and is
// not tried as a tuning one. A nil item is accepted, which TableOfVariable relies on.
Ref<IQZVariableInfos> SocketVariableInfos(IQZModelSocketItem* item) {
  Ref<IQZModelSocket> socket = item ? item->get_Socket() : nullptr;
  if (!socket) return nullptr;
  if (socket->get_SocketType() == stOutput) {
    Ref<IQZCustomVariablesOutputSocket> output =
        Ref<IUnknown>(socket.get()).As<IQZCustomVariablesOutputSocket>();
    return output ? ElementsOf(output->get_Variables()) : nullptr;
  }
  return TunedElementsOf(socket.get());
}

// Columns or variables, whichever the port has, as a plain collection. The table interface is
// asked first for both directions of port; a port that has it but holds no data source gives nil
// and does not fall through to variables. SetTarget compares instances, so this must hand out the
// live list, not a copy built for the call.
Ref<IQZCollection> SocketFieldInfos(IQZModelSocketItem* item) {
  Ref<IQZModelSocket> socket = item ? item->get_Socket() : nullptr;
  if (!socket) return nullptr;
  if (socket->get_SocketType() == stOutput) {
    if (Ref<IQZCustomDataSourceOutputSocket> table =
            Ref<IUnknown>(socket.get()).As<IQZCustomDataSourceOutputSocket>())
      return ColumnDefsOf(table->get_DataSource());
    Ref<IQZCustomVariablesOutputSocket> output =
        Ref<IUnknown>(socket.get()).As<IQZCustomVariablesOutputSocket>();
    return output ? AsCollection(ElementsOf(output->get_Variables())) : nullptr;
  }
  if (Ref<IQZTuneDataSourceSocket> table =
          Ref<IUnknown>(socket.get()).As<IQZTuneDataSourceSocket>()) {
    Ref<IQZTuneDataSource> source = table->get_TuneDataSource();
    return source ? ColumnDefsOf(Ref<IQZDataSource>(source.get())) : nullptr;
  }
  return AsCollection(TunedElementsOf(socket.get()));
}

// ---------------------------------------------------------------------------------------
// What both socket-bound links do with their port.

namespace {

// The GUID narrows the search before the name is looked at: if ports P and Q both have a variable
// "x", a link with Q's GUID gets the one of Q. An unknown port, a port without a list and a port
// that is nil all give nil without raising.
template <class Link, class Controller, class ListOf>
Ref<IQZCollectionItem> FindInSocket(Link* link, Controller* controller, const TGUID& guid,
                                    ListOf listOf) {
  Ref<IQZModelSocketItem> item = SocketItemOf(controller, guid);
  if (!item) return nullptr;
  Ref<IQZCollection> list = listOf(item.get());
  return list ? list->FindCollectionItem(link->StoredName()) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------

TQZSocketVariableInfoLink::TQZSocketVariableInfoLink(
    IQZSocketVariableInfoLinkController* controller)
    : TQZForward(controller), fSocketController(controller) {}

// The GUID is wider than one machine word, so it is copied while the lock is held and returned by
// value.
TGUID TQZSocketVariableInfoLink::get_SocketGuid() {
  std::lock_guard guard(Lock());
  return fSocketGuid;
}

// The GUID comes through get_SocketGuid and not straight from the field, so the guard taken for
// the copy is gone before the search calls out to the controller.
Ref<IQZCollectionItem> TQZSocketVariableInfoLink::FindTarget() {
  return FindInSocket(this, fSocketController, get_SocketGuid(), [](IQZModelSocketItem* item) {
    return AsCollection(SocketVariableInfos(item));
  });
}

// The controller is told only when ChangeName reports a change. Notices belong to the setters;
// StoreSocketGuid and Clear change the link silently.
void TQZSocketVariableInfoLink::SetName(std::string_view value) {
  if (ChangeName(value)) ControllerChanged();
}

void TQZSocketVariableInfoLink::set_SocketGuid(const TGUID& Value) {
  if (ChangeSocketGuid(fSocketGuid, Value)) ControllerChanged();
}

// The setter used by the stored form, so loading a GUID sends no notice. The held reference is
// dropped because it may point into the former port's list; the name stays, and the next lookup
// searches it in the port now given.
void TQZSocketVariableInfoLink::StoreSocketGuid(const TGUID& value) {
  Mutate([&] {
    fReference = nullptr;
    fSocketGuid = value;
  });
}

// Derives the GUID from the value itself: its collection is matched against the list of each port
// in turn. Nil skips the search and passes an empty name, a zero GUID and no reference, which
// empties the link.
void TQZSocketVariableInfoLink::SetTarget(IUnknown* value) {
  Ref<IQZItemReference> reference = value ? ReferenceOf(value) : nullptr;
  TGUID guid{};
  std::string name;
  if (value) {
    Ref<IUnknown> collection = CollectionOf(value);
    Ref<IQZModelSocketItem> item =
        CarryingSocketItem(fSocketController, collection.get(), [](IQZModelSocketItem* i) {
          Ref<IQZVariableInfos> infos = SocketVariableInfos(i);
          return infos ? Ref<IUnknown>(static_cast<IUnknown*>(infos.get())) : nullptr;
        });
    // Raised before the link's fields are touched, so a refused value leaves the earlier target in
    // place. The lines below count on Raise not returning, since they use item unchecked.
    if (!item) CreateSenderErrorFmt(this, SVariableNotOfComponent, {DisplayNameOf(value)})->Raise();
    guid = item->get_Guid();
    if (Ref<IQZNamedItem> named = Ref<IUnknown>(value).As<IQZNamedItem>()) name = named->get_Name();
  }
  // Reference, name and GUID go over in one call, because a name paired with another port's GUID
  // would describe a different target.
  if (ChangeSocketTarget(fSocketGuid, std::move(reference), std::move(name), guid))
    ControllerChanged();
}

// The three fields are reset inside one Mutate, so the link is not left with a name but no port.
// The controller is not told.
void TQZSocketVariableInfoLink::Clear() {
  Mutate([&] {
    fReference = nullptr;
    fName.clear();
    fSocketGuid = TGUID{};
  });
}

// ---------------------------------------------------------------------------------------

TQZSocketFieldInfoLink::TQZSocketFieldInfoLink(IQZSocketFieldInfoLinkController* controller)
    : TQZForward(controller), fSocketController(controller) {}

TGUID TQZSocketFieldInfoLink::get_SocketGuid() {
  std::lock_guard guard(Lock());
  return fSocketGuid;
}

// Differs from the variable link in the list helper alone: SocketFieldInfos also accepts ports
// that carry a table, so the stored name may be that of a column.
Ref<IQZCollectionItem> TQZSocketFieldInfoLink::FindTarget() {
  return FindInSocket(this, fSocketController, get_SocketGuid(),
                      [](IQZModelSocketItem* item) { return SocketFieldInfos(item); });
}

void TQZSocketFieldInfoLink::SetName(std::string_view value) {
  if (ChangeName(value)) ControllerChanged();
}

void TQZSocketFieldInfoLink::set_SocketGuid(const TGUID& Value) {
  if (ChangeSocketGuid(fSocketGuid, Value)) ControllerChanged();
}

// As in the variable link, the reference goes and the name stays, so the target is looked up
// afresh under the new GUID.
void TQZSocketFieldInfoLink::StoreSocketGuid(const TGUID& value) {
  Mutate([&] {
    fReference = nullptr;
    fSocketGuid = value;
  });
}

// The ports are matched with SocketFieldInfos, the helper FindTarget uses too. Matching with
// another list would let a value be set whose name could not be found again under the GUID stored
// here.
void TQZSocketFieldInfoLink::SetTarget(IUnknown* value) {
  Ref<IQZItemReference> reference = value ? ReferenceOf(value) : nullptr;
  TGUID guid{};
  std::string name;
  if (value) {
    Ref<IUnknown> collection = CollectionOf(value);
    Ref<IQZModelSocketItem> item =
        CarryingSocketItem(fSocketController, collection.get(), [](IQZModelSocketItem* i) {
          Ref<IQZCollection> list = SocketFieldInfos(i);
          return list ? Ref<IUnknown>(static_cast<IUnknown*>(list.get())) : nullptr;
        });
    // Also reached when the value belongs to no collection at all, since CarryingSocketItem
    // answers nil for a nil collection.
    if (!item) CreateSenderErrorFmt(this, SFieldNotOfComponent, {DisplayNameOf(value)})->Raise();
    guid = item->get_Guid();
    if (Ref<IQZNamedItem> named = Ref<IUnknown>(value).As<IQZNamedItem>()) name = named->get_Name();
  }
  if (ChangeSocketTarget(fSocketGuid, std::move(reference), std::move(name), guid))
    ControllerChanged();
}

// Stores a port and target the caller has already paired: unlike SetTarget it does not search the
// ports, raises no error for a foreign target and sends no notice. The caller must pass the GUID
// of the port that carries target, or a later lookup by name will search the wrong list. A nil
// target leaves the GUID stored with an empty name.
void TQZSocketFieldInfoLink::StoreTarget(const TGUID& socketGuid, IUnknown* target) {
  Ref<IQZItemReference> reference = target ? ReferenceOf(target) : nullptr;
  std::string name;
  if (Ref<IQZNamedItem> named = target ? Ref<IUnknown>(target).As<IQZNamedItem>() : nullptr)
    name = named->get_Name();
  // Reference and name are worked out before Mutate, so the calls into the target are finished
  // when the fields change.
  Mutate([&] {
    fReference = std::move(reference);
    fName = std::move(name);
    fSocketGuid = socketGuid;
  });
}

void TQZSocketFieldInfoLink::Clear() {
  Mutate([&] {
    fReference = nullptr;
    fName.clear();
    fSocketGuid = TGUID{};
  });
}

// ---------------------------------------------------------------------------------------
// Stored forms: "Name" (the base's line), then "SocketGuid".

QZ_PUBLISHED_PROPERTIES(TQZSocketVariableInfoLink,
                        Prop<&TQZSocketVariableInfoLink::get_SocketGuid,
                             &TQZSocketVariableInfoLink::StoreSocketGuid>("SocketGuid")
                            .Caption("Guid сокета, содержащего переменную"))
QZ_PUBLISHED_PROPERTIES(TQZSocketFieldInfoLink,
                        Prop<&TQZSocketFieldInfoLink::get_SocketGuid,
                             &TQZSocketFieldInfoLink::StoreSocketGuid>("SocketGuid")
                            .Caption("Guid сокета, содержащего столбец или переменную"))

// ---------------------------------------------------------------------------------------
// Socket-bound multi-links.

namespace {
// The ports are known to the owning collection, not to the item. An item that is in no collection,
// or in one of another kind, gets nil.
Ref<IQZModelSocketItems> CollectionSocketItems(TQZVariablesMultiLink* item, int32_t tableIndex) {
  auto* links = dynamic_cast<TQZSocketVariablesMultiLinks*>(item->MultiLinks());
  return links ? links->GetSocketItems(tableIndex) : nullptr;
}
// Nil for a missing link as well as for a link that is not bound to a socket, since dynamic_cast
// gives nil in both cases.
Ref<IQZSocketVariableInfoLink> SocketLinkOf(TQZVariableInfoLink* link) {
  auto* socket = dynamic_cast<TQZSocketVariableInfoLink*>(link);
  return socket ? Ref<IQZSocketVariableInfoLink>(static_cast<IQZSocketVariableInfoLinkDef*>(socket))
                : nullptr;
}
}  // namespace

Ref<IQZModelSocketItems> TQZSocketVariablesMultiLink::TableSocketItems(int32_t tableIndex) {
  return CollectionSocketItems(this, tableIndex);
}
Ref<IQZSocketVariableInfoLink> TQZSocketVariablesMultiLink::SocketLinks(int32_t TableIndex) {
  return SocketLinkOf(GetLink(TableIndex));
}
// The links of this item must be socket-bound: SocketLinks answers nil for a link of another
// class. The helper's SocketFace supplies the controller through which the new link reaches its
// ports.
Owned<TQZVariableInfoLink> TQZSocketVariablesMultiLink::NewLink(
    TQZVariableMultiLinkControllerHelper* controller) {
  return NewOwned<TQZSocketVariableInfoLink>(controller->SocketFace());
}

Ref<IQZModelSocketItems> TQZSocketVariablesPairLink::TableSocketItems(int32_t tableIndex) {
  return CollectionSocketItems(this, tableIndex);
}
Ref<IQZSocketVariableInfoLink> TQZSocketVariablesPairLink::SocketLinks(int32_t TableIndex) {
  return SocketLinkOf(GetLink(TableIndex));
}
// The pair needs the same link class as the multi-link, for the same cast in SocketLinkOf.
Owned<TQZVariableInfoLink> TQZSocketVariablesPairLink::NewLink(
    TQZVariableMultiLinkControllerHelper* controller) {
  return NewOwned<TQZSocketVariableInfoLink>(controller->SocketFace());
}

// The ports come from the OnGetSocketItems callback, which must be set before the first lookup;
// calling an empty one is turned into a named error here. The callback may answer nil for a table
// without ports.
Ref<IQZModelSocketItems> TQZSocketVariablesMultiLinks::GetSocketItems(int32_t tableIndex) {
  if (!OnGetSocketItems) CreateAbstractError(this, "GetSocketItems")->Raise();
  return OnGetSocketItems(tableIndex);
}

// Index of the first table with a port carrying the variable's own list, or -1. The variable must
// not be nil, and cache needs at least TableCount() entries, since it is indexed unchecked. With a
// list carried by table 1 only, table 0 is searched in vain and 1 is returned; a list carried by
// both gives 0. Passing the same cache again saves asking for the ports anew, so it should not
// outlive a change of the tables' ports.
int32_t TQZSocketVariablesMultiLinks::TableOfVariable(
    IQZVariableInfo* variable, std::vector<std::pair<bool, Ref<IUnknown>>>& cache) {
  Ref<IQZVariableInfos> own = variable->GetVariableInfos();
  if (!own) return -1;
  for (int32_t t = 0; t < TableCount(); ++t) {
    auto& entry = cache[static_cast<size_t>(t)];
    // The flag means "already asked" and is separate from the pointer, so a table that answered
    // nil is remembered too and not asked again.
    if (!entry.first) {
      Ref<IQZModelSocketItems> items = GetSocketItems(t);
      entry = {true, items ? Ref<IUnknown>(static_cast<IUnknown*>(items.get())) : nullptr};
    }
    if (!entry.second) continue;
    // This cast back is valid because the entry was filled by converting this very interface to
    // IUnknown. An IUnknown obtained from another interface of the object must not be put into the
    // cache.
    auto* items = static_cast<IQZModelSocketItems*>(entry.second.get());
    for (int32_t i = 0, n = items->get_Count(); i < n; ++i) {
      Ref<IQZVariableInfos> carried = SocketVariableInfos(items->SocketItemAt(i).get());
      if (carried && SameInstance(carried.get(), own.get())) return t;
    }
  }
  return -1;
}

// The cast goes through IQZVariablesMultiLink to name one path to IUnknown, then the item is
// queried for its socket interface. Nil goes in and comes out as nil, so the finders below can
// pass on a miss directly.
Ref<IQZSocketVariablesMultiLink> TQZSocketVariablesMultiLinks::SocketFace(
    TQZVariablesMultiLink* item) {
  return item ? Ref<IUnknown>(static_cast<IUnknown*>(static_cast<IQZVariablesMultiLink*>(item)))
                    .As<IQZSocketVariablesMultiLink>()
              : nullptr;
}

Ref<IQZSocketVariablesMultiLink> TQZSocketVariablesMultiLinks::AddSocketMultiLink() {
  // Relies on the collection creating items derived from TQZVariablesMultiLink; the static_cast
  // does not check it.
  return SocketFace(static_cast<TQZVariablesMultiLink*>(Add()));
}
Ref<IQZSocketVariablesMultiLink> TQZSocketVariablesMultiLinks::SocketMultiLinkAt(int32_t Index) {
  return SocketFace(MultiLinkItemAt(Index));
}
Ref<IQZSocketVariablesMultiLink> TQZSocketVariablesMultiLinks::FindSocketMultiLinkByVariable(
    int32_t TableIndex, IQZVariableInfo* Variable) {
  return SocketFace(FindItem(TableIndex, Variable));
}
// Keeps the order and number of the base's matches. An item without the socket interface would
// show up as a nil entry, not be left out.
std::vector<Ref<IQZSocketVariablesMultiLink>>
TQZSocketVariablesMultiLinks::FindSocketMultiLinksByVariable(int32_t TableIndex,
                                                             IQZVariableInfo* Variable) {
  std::vector<Ref<IQZSocketVariablesMultiLink>> found;
  for (const Ref<IQZVariablesMultiLink>& item :
       TQZVariablesMultiLinks::FindItemsByVariable(TableIndex, Variable))
    found.push_back(item.As<IQZSocketVariablesMultiLink>());
  return found;
}

// Takes a bare IUnknown, so the pair methods can feed it whatever interface the base returns. The
// temporary Ref at each call lives until the call ends, and the returned Ref then holds the item.
Ref<IQZSocketVariablesPairLink> TQZSocketVariablesPairLinks::PairFace(IUnknown* item) {
  return item ? Ref<IUnknown>(item).As<IQZSocketVariablesPairLink>() : nullptr;
}
Ref<IQZSocketVariablesPairLink> TQZSocketVariablesPairLinks::AddSocketPairLink() {
  return PairFace(AddMultiLink().get());
}
Ref<IQZSocketVariablesPairLink> TQZSocketVariablesPairLinks::SocketPairLinkAt(int32_t Index) {
  return PairFace(MultiLinkAt(Index).get());
}
// TableType is passed on as the table index, so the enumerator values must match the order of the
// tables.
Ref<IQZSocketVariablesPairLink> TQZSocketVariablesPairLinks::FindSocketPairLinkByVariable(
    TQZPairLinkTableType TableType, IQZVariableInfo* Variable) {
  return PairFace(TQZVariablesMultiLinks::FindItemByVariable(TableType, Variable).get());
}
std::vector<Ref<IQZSocketVariablesPairLink>>
TQZSocketVariablesPairLinks::FindSocketPairLinksByVariable(TQZPairLinkTableType TableType,
                                                           IQZVariableInfo* Variable) {
  std::vector<Ref<IQZSocketVariablesPairLink>> found;
  for (const Ref<IQZVariablesMultiLink>& item :
       TQZVariablesMultiLinks::FindItemsByVariable(TableType, Variable))
    found.push_back(PairFace(item.get()));
  return found;
}
// The order in the list decides the side: Left is entry 0, Right is entry 1.
Ref<IQZSocketVariablesPairLink> TQZSocketVariablesPairLinks::SocketLink2(IQZVariableInfo* Left,
                                                                         IQZVariableInfo* Right) {
  return PairFace(Link({Ref<IQZVariableInfo>(Left), Ref<IQZVariableInfo>(Right)}).get());
}
Ref<IQZSocketVariablesPairLink> TQZSocketVariablesPairLinks::SocketAddLink2(
    IQZVariableInfo* Left, IQZVariableInfo* Right) {
  return PairFace(AddLink({Ref<IQZVariableInfo>(Left), Ref<IQZVariableInfo>(Right)}).get());
}

// Loading and saving stay with TQZVariablesMultiLink; the scheme type given here is that of the
// socket link, so a stored child has a "SocketGuid" beside its "Name". The element names belong to
// the stored form, and renaming one cuts off text saved under the old name.
QZ_PUBLISHED_PROPERTIES(
    TQZSocketVariablesMultiLink,
    ChildElement<&TQZVariablesMultiLink::LoadLinks, &TQZVariablesMultiLink::SaveLinks>(
        "Link", &TQZSocketVariableInfoLink::PublishedSchemeType, true, true)
        .Caption("Связь"))
QZ_PUBLISHED_PROPERTIES(
    TQZSocketVariablesPairLink,
    ChildElement<&TQZVariablesMultiLink::LoadLeft, &TQZVariablesMultiLink::SaveLeft>(
        "Left", &TQZSocketVariableInfoLink::PublishedSchemeType, false, true)
        .Caption("Главная"),
    ChildElement<&TQZVariablesMultiLink::LoadRight, &TQZVariablesMultiLink::SaveRight>(
        "Right", &TQZSocketVariableInfoLink::PublishedSchemeType, false, true)
        .Caption("Присоединяемая"))

namespace {
// The collection's scheme is built from its item class, so this must name the class the collection
// really creates.
void DefineSocketMultiLinkItems(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZSocketVariablesMultiLink::StaticClass());
}
void DefineSocketPairLinkItems(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZSocketVariablesPairLink::StaticClass());
}
}  // namespace

// The static is built on the first call, once even with several threads, and callers may keep the
// reference. The collection has no published properties of its own, hence the empty list; its
// content is described by the items function.
const TQZPublishedClass& TQZSocketVariablesMultiLinks::PublishedClass() {
  static const TQZPublishedClass cls(&TQZSocketVariablesMultiLinks::StaticClass, {},
                                     &DefineSocketMultiLinkItems);
  return cls;
}

const TQZPublishedClass& TQZSocketVariablesPairLinks::PublishedClass() {
  static const TQZPublishedClass cls(&TQZSocketVariablesPairLinks::StaticClass, {},
                                     &DefineSocketPairLinkItems);
  return cls;
}

// Items are registered along with the collections whose schemes refer to them. A new published
// link class has to be added to this list as well.
void RegisterSocketLinks() {
  RegisterPublishedClasses<TQZSocketVariableInfoLink, TQZSocketFieldInfoLink,
                           TQZSocketVariablesMultiLink, TQZSocketVariablesPairLink,
                           TQZSocketVariablesMultiLinks, TQZSocketVariablesPairLinks>();
}

}  // namespace qz
